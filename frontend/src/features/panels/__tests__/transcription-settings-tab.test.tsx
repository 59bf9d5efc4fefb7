import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelStatus, SessionMetrics } from '../../../native/commands';
import { type Json, type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import type { Settings } from '../../settings/settings-model';
import { type SettingsHolder, useSettings } from '../../settings/use-settings';
import { TranscriptionSettingsTab } from '../transcription-settings-tab';

const MISSING: ModelStatus = { downloaded: false, path: '/models/m.bin', bytes: 0, expected_bytes: 147_951_465 };
const PRESENT: ModelStatus = { ...MISSING, downloaded: true, bytes: 147_951_465 };

let holder: SettingsHolder;
let shownStatus: ModelStatus | null;

/** The tab as the settings panel mounts it: the real settings holder and the shell's model status. */
function Harness({ metrics = null }: { metrics?: SessionMetrics | null }) {
  holder = useSettings();
  const [modelStatus, setModelStatus] = useState<ModelStatus | null>(null);
  shownStatus = modelStatus;
  if (!holder.ready) {
    return null;
  }
  return (
    <TranscriptionSettingsTab
      settings={holder.settings}
      onSettingChange={holder.handleSettingChange}
      modelStatus={modelStatus}
      onModelStatusChange={setModelStatus}
      lastSessionMetrics={metrics}
    />
  );
}

async function renderTab(metrics: SessionMetrics | null = null) {
  const view = render(<Harness metrics={metrics} />);
  await waitFor(() => expect(holder.ready).toBe(true));
  await act(async () => {});
  return view;
}

const storedSettings = (host: StandInHost) => host.files.get('settings.json')?.settings as unknown as Settings;
const setSetting = <K extends keyof Settings>(key: K, value: Settings[K]) =>
  act(() => holder.handleSettingChange(key, value));

afterEach(() => {
  removeStandInHost();
  vi.restoreAllMocks();
});

describe('rows', () => {
  it('Burmese switches the texts, turns clean-up off and hides its rows; English leaves it off', async () => {
    await renderTab();
    await setSetting('language', 'en');
    expect(screen.getByRole('group', { name: 'Tone' })).toBeTruthy();

    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'my' } });
    await act(async () => {});

    expect(holder.settings).toMatchObject({ language: 'my', formatterEnabled: false });
    expect(screen.getByText(/^Batch only\. Output must be Myanmar Unicode/)).toBeTruthy();
    expect(screen.getByText(/sent to ElevenLabs as keyterms/)).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Custom vocabulary' }).getAttribute('placeholder')).toBe(
      'ရန်ကုန်, Tallowquill, family names…',
    );
    expect(screen.queryByRole('combobox', { name: 'Formatter timing' })).toBeNull();
    expect(screen.getByRole('switch', { name: 'AI Formatting' }).getAttribute('aria-disabled')).toBe('true');

    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'en' } });
    await act(async () => {});
    expect(screen.getByRole('switch', { name: 'AI Formatting' }).getAttribute('aria-checked')).toBe('false');
    expect(screen.queryByRole('group', { name: 'Tone' })).toBeNull();
  });

  it('choosing an engine stores the three engine fields; streaming shows its provider', async () => {
    await renderTab();

    fireEvent.change(screen.getByRole('combobox', { name: 'Transcription engine' }), { target: { value: 'streaming' } });
    await act(async () => {});

    expect(holder.settings).toMatchObject({
      transcriptionEngine: 'streaming',
      transcriptionMode: 'streaming',
      speedModeEnabled: false,
    });
    expect(screen.getByRole('combobox', { name: 'Streaming provider' })).toBeTruthy();
  });

  it('shows the latency of the last dictation, and placeholders for missing figures', async () => {
    await renderTab({ source: 'cloud', paste_ms: 301 } as SessionMetrics);

    expect(screen.getByText('cloud · transcription — · paste 301ms')).toBeTruthy();
    expect(screen.getByText('— to paste')).toBeTruthy();
  });
});

describe('custom vocabulary', () => {
  const field = () => screen.getByRole('textbox', { name: 'Custom vocabulary' }) as HTMLInputElement;

  function typeInto(input: HTMLInputElement, text: string) {
    for (let end = input.value.length + 1; end <= text.length; end++) {
      fireEvent.change(input, { target: { value: text.slice(0, end) } });
    }
  }

  it('keeps the text as typed while focused, stores the list on each edit and rebuilds it on blur', async () => {
    const host = installStandInHost();
    await renderTab();
    const input = field();
    act(() => input.focus());

    const typed = 'New York, Boston';
    for (let end = 1; end <= typed.length; end++) {
      fireEvent.change(input, { target: { value: typed.slice(0, end) } });
      expect(input.value).toBe(typed.slice(0, end));
    }
    await act(async () => {});
    expect(holder.settings.customVocabulary).toEqual(['New York', 'Boston']);
    expect(storedSettings(host).customVocabulary).toEqual(['New York', 'Boston']);

    typeInto(input, 'New York, Boston,, ');
    expect(input.value).toBe('New York, Boston,, ');
    act(() => input.blur());
    expect(input.value).toBe('New York, Boston');
  });

  it('tidies a pasted text on blur', async () => {
    await renderTab();
    const input = field();
    act(() => input.focus());

    fireEvent.change(input, { target: { value: ' Groq ,,  Deepgram  ,' } });
    expect(input.value).toBe(' Groq ,,  Deepgram  ,');
    act(() => input.blur());

    expect(input.value).toBe('Groq, Deepgram');
    expect(holder.settings.customVocabulary).toEqual(['Groq', 'Deepgram']);
  });

  it('rebuilds the text while focused when the list changes elsewhere', async () => {
    await renderTab();
    const input = field();
    act(() => input.focus());
    typeInto(input, 'Alpha, ');

    await act(() => holder.resetToDefaults());

    expect(input.value).toBe('');
    typeInto(input, 'Beta');
    expect(holder.settings.customVocabulary).toEqual(['Beta']);
  });
});

describe('model download', () => {
  let host: StandInHost;
  let finish: { resolve: () => void; reject: (message: string) => void };

  beforeEach(() => {
    host = installStandInHost();
    host.handle('get_model_status', () => MISSING);
    host.handle(
      'download_model',
      () =>
        new Promise((resolve, reject) => {
          finish = { resolve: () => resolve(null), reject };
        }),
    );
  });

  const progressChannel = () => (host.callsTo('download_model').at(-1) as { onProgress: { __tqChannel: number } }).onProgress.__tqChannel;
  const send = (percent: number) => act(() => host.sendOnChannel(progressChannel(), percent));
  const downloadButton = () => screen.getByRole('button', { name: /^Download(ing\.\.\.| Now)$/ }) as HTMLButtonElement;

  async function start() {
    await renderTab();
    await act(async () => fireEvent.click(downloadButton()));
  }

  it('shows progress from the channel and ends on the local engine without undoing changes made meanwhile', async () => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
    await renderTab();
    await setSetting('transcriptionEngine', 'local');
    expect(screen.getByText('Model not downloaded')).toBeTruthy();
    expect(screen.getByText('Download: 141MB · One-time only · Never re-downloads on update')).toBeTruthy();

    await act(async () => fireEvent.click(downloadButton()));
    await setSetting('transcriptionEngine', 'batch');
    await send(0);
    expect(screen.getByText('0% complete')).toBeTruthy();
    expect(downloadButton().textContent).toBe('Downloading...');
    expect(downloadButton().disabled).toBe(true);

    now.mockReturnValue(1_010_000);
    await send(25);
    expect(screen.getByText('25% complete · ~30s remaining')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');

    // Changed while the download runs: must survive the engine write at the end.
    await setSetting('language', 'fr');
    host.handle('get_model_status', () => PRESENT);
    await send(100);
    await act(async () => finish.resolve());

    expect(shownStatus).toEqual(PRESENT);
    expect(storedSettings(host)).toMatchObject({
      language: 'fr',
      formatterEnabled: false,
      transcriptionEngine: 'local',
      speedModeEnabled: true,
      transcriptionMode: 'batch',
    });
    expect(screen.getByText('Active engine')).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(screen.queryByText('Model not downloaded')).toBeNull();
  });

  it('a download failing half-way shows the native text, keeps the engine and can be started again', async () => {
    await start();
    await send(40);

    await act(async () => finish.reject('Download stream error: connection reset by peer'));

    expect(screen.getByRole('alert').textContent).toBe('Download stream error: connection reset by peer');
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(holder.settings.transcriptionEngine).toBe('batch');
    expect(downloadButton().disabled).toBe(false);

    await act(async () => fireEvent.click(downloadButton()));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(host.callsTo('download_model')).toHaveLength(2);
  });

  it('starts one download for two quick clicks, and shows the refusal of a second one already running', async () => {
    const first = await renderTab();
    const button = downloadButton();
    await act(async () => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect(host.callsTo('download_model')).toHaveLength(1);

    // The tab left and opened again while the first download still runs: the new panel knows
    // nothing of it.
    first.unmount();
    host.handle('download_model', () => Promise.reject('A model download is already running'));
    await renderTab();
    await act(async () => fireEvent.click(downloadButton()));

    expect(screen.getByRole('alert').textContent).toBe('A model download is already running');
  });

  it('a model found complete reports 100 at once, reads the status again and chooses the local engine', async () => {
    host.handle('get_model_status', () => Promise.reject('status unavailable'));
    await renderTab();
    expect(shownStatus).toBeNull();

    host.handle('get_model_status', () => PRESENT);
    host.handle('download_model', (args: { [key: string]: Json }) => {
      host.sendOnChannel((args.onProgress as { __tqChannel: number }).__tqChannel, 100);
      return null;
    });
    await act(async () => fireEvent.click(downloadButton()));

    expect(shownStatus).toEqual(PRESENT);
    expect(holder.settings.transcriptionEngine).toBe('local');
    expect(screen.getByText('Active engine')).toBeTruthy();
  });
});
