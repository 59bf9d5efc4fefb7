import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SETTING_CHOICES } from '../../settings/settings-model';
import { INSERT_MODE_OPTIONS } from '../app-overrides';
import { NOISE_OPTIONS } from '../audio-tab';
import { formatAudioFormat } from '../audio-format';
import { RECORDING_MODE_OPTIONS } from '../settings-tab';
import {
  APPLY_MODE_OPTIONS,
  LANGUAGE_OPTIONS,
  PROVIDER_OPTIONS,
  TIMING_OPTIONS,
  TONES,
} from '../transcription-settings-tab';
import { SettingsPanel } from '../settings-panel';
import type { HealthCheck } from '../types';
import { panelProps } from './panel-props';

// A stored choice outside these reads as the default, so each control offers exactly the values the
// settings can hold: what it shows is what the program uses.
it.each<[string, readonly { value: string }[]]>([
  ['recordingMode', RECORDING_MODE_OPTIONS],
  ['noiseHandling', NOISE_OPTIONS],
  ['language', LANGUAGE_OPTIONS],
  ['formatterTiming', TIMING_OPTIONS],
  ['tone', TONES],
  ['formatterApplyMode', APPLY_MODE_OPTIONS],
  ['streamingProvider', PROVIDER_OPTIONS],
  ['insertMode', INSERT_MODE_OPTIONS],
])('the %s control offers exactly the values a record keeps', (key, options) => {
  expect(options.map(({ value }) => value)).toEqual(SETTING_CHOICES[key as keyof typeof SETTING_CHOICES]);
});

describe('panel frame', () => {
  it.each([
    ['insert', 'Paste Preferences', '', 'Version 0.1.0'],
    ['audio', 'Audio', '2.0.0', 'Version 2.0.0'],
  ] as const)('%s: title and version chip', (panel, title, appVersion, chip) => {
    render(<SettingsPanel {...panelProps(panel, { appVersion })} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(screen.getByText(chip)).toBeTruthy();
  });

  it.each([
    ['Shortcut Ctrl+Space is taken', 'Store failed', 'Shortcut Ctrl+Space is taken'],
    ['', 'Store failed', 'Store failed'],
  ])('shows the shortcut error before the store error (%j, %j)', (hotkeyError, settingsError, shown) => {
    render(<SettingsPanel {...panelProps('diagnostics', { hotkeyError, settingsError })} />);
    expect(screen.getByRole('alert').textContent).toBe(shown);
  });

  it('shows a failure right under the header, above the sections', () => {
    render(<SettingsPanel {...panelProps('settings', { settingsError: 'Could not save settings: disk full' })} />);
    const header = screen.getByRole('heading', { level: 1 }).closest('header');
    expect(header?.nextElementSibling).toBe(screen.getByRole('alert'));
  });

  it('shows no error box without errors', () => {
    render(<SettingsPanel {...panelProps('settings')} />);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Settings tab', () => {
  it('writes the recording mode and passes the start-at-login switch to its owner', () => {
    const props = panelProps('settings');
    render(<SettingsPanel {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Hold-to-talk' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Launch at startup' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-update' }));

    expect(props.onSettingChange.mock.calls).toEqual([
      ['recordingMode', 'hold'],
      ['autoUpdate', false],
    ]);
    expect(props.onToggleAutostart).toHaveBeenCalledExactlyOnceWith(false);
  });

  it.each([
    ['idle', 'Check for updates', false],
    ['checking', 'Checking...', false],
    ['available', 'Check for updates', true],
    ['ready', 'Check for updates', true],
    ['error', 'Check for updates', false],
  ] as const)('update status %s', (status, checkLabel, installShown) => {
    const props = panelProps('settings', { updateState: { status, version: '2.0.0' } });
    render(<SettingsPanel {...props} />);
    const check = screen.getByRole('button', { name: checkLabel });
    fireEvent.click(check);
    expect(props.onCheckForUpdates).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Update & Restart' }) !== null).toBe(installShown);
  });
});

describe('Audio tab', () => {
  it.each([
    [{ sample_rate: 16000, channels: 1, sample_format: 'i16' }, '16000 Hz · Mono · I16'],
    [{ sample_rate: 44100, channels: 2, sample_format: 'F32' }, '44100 Hz · Stereo · F32'],
    [{ sample_rate: 48000, channels: 6, sample_format: 'f32' }, '48000 Hz · 6ch · F32'],
    [null, 'No recording format captured yet'],
  ])('formatAudioFormat(%j)', (format, text) => {
    expect(formatAudioFormat(format)).toBe(text);
  });

  const deviceSelect = () => screen.getByRole('combobox', { name: 'Input device' }) as HTMLSelectElement;

  it.each([
    ['a listed device', 'USB Mic', 'USB Mic'],
    ['no stored device', null, ''],
    ['a stored device that is not listed', 'Unplugged Headset', ''],
  ])('shows %s', (_name, inputDeviceId, shown) => {
    const props = panelProps('audio', { settings: { inputDeviceId }, audioDevices: ['Built-in', 'USB Mic'] });
    render(<SettingsPanel {...props} />);
    expect(deviceSelect().value).toBe(shown);
    expect([...deviceSelect().options].map((option) => option.text)).toEqual(['System Default', 'Built-in', 'USB Mic']);
    // Showing the fallback writes nothing: the stored name stays for when the device returns.
    expect(props.onSettingChange).not.toHaveBeenCalled();
  });

  it('writes the chosen device by name, and System Default as null', () => {
    const props = panelProps('audio', { settings: { inputDeviceId: 'USB Mic' }, audioDevices: ['USB Mic'] });
    render(<SettingsPanel {...props} />);
    fireEvent.change(deviceSelect(), { target: { value: '' } });
    expect(props.onSettingChange).toHaveBeenLastCalledWith('inputDeviceId', null);
  });
});

describe('Diagnostics tab', () => {
  const checks: HealthCheck[] = [
    { id: 'microphone', label: 'Microphone', status: 'pass', detail: '2 input device(s) found', ms: 12 },
    { id: 'groq', label: 'Groq API', status: 'fail', detail: 'Endpoint failed', ms: 0 },
    { id: 'auth', label: 'Supabase Auth', status: 'warn', detail: 'No active session' },
    { id: 'local-model', label: 'Local model', status: 'running', detail: 'Checking Speed Mode model...' },
  ];

  it('draws one coloured line per check, with the time only when there is one', () => {
    render(<SettingsPanel {...panelProps('diagnostics', { healthChecks: checks })} />);
    const rows = screen.getAllByRole('listitem').map((row) => {
      const [label, result] = row.children;
      return [label.textContent, result.textContent, result.className];
    });
    expect(rows).toEqual([
      ['Microphone', 'pass · 2 input device(s) found · 12ms', 'health-row__result health-row__result--pass'],
      ['Groq API', 'fail · Endpoint failed', 'health-row__result health-row__result--fail'],
      ['Supabase Auth', 'warn · No active session', 'health-row__result health-row__result--warn'],
      ['Local model', 'running · Checking Speed Mode model...', 'health-row__result health-row__result--running'],
    ]);
  });

  it.each([
    [false, 'Run Health Check', false],
    [true, 'Running...', true],
  ])('health check button while running=%s', (healthRunning, label, disabled) => {
    const props = panelProps('diagnostics', { healthRunning });
    render(<SettingsPanel {...props} />);
    const button = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    fireEvent.click(screen.getByRole('button', { name: 'Export diagnostics' }));
    expect(props.onRunHealthCheck).toHaveBeenCalledTimes(disabled ? 0 : 1);
    expect(props.onExportDiagnostics).toHaveBeenCalledTimes(1);
  });

  describe('last error', () => {
    const clipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    const setClipboard = (writeText: ((text: string) => Promise<void>) | undefined) =>
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: writeText === undefined ? undefined : { writeText },
      });
    afterEach(() => {
      if (clipboard === undefined) {
        delete (navigator as { clipboard?: unknown }).clipboard;
      } else {
        Object.defineProperty(navigator, 'clipboard', clipboard);
      }
    });

    it('reads "No recent errors" without an error and offers no copy', () => {
      render(<SettingsPanel {...panelProps('diagnostics')} />);
      expect(screen.getByText('No recent errors')).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Copy error' })).toBeNull();
    });

    it('copies the error text to the clipboard', async () => {
      const writeText = vi.fn(async () => {});
      setClipboard(writeText);
      render(<SettingsPanel {...panelProps('diagnostics', { settings: { lastError: 'Error: paste failed' } })} />);
      expect(screen.getByText('Error: paste failed')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Copy error' }));
      await waitFor(() => expect(writeText).toHaveBeenCalledExactlyOnceWith('Error: paste failed'));
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it.each([
      ['refused', () => Promise.reject(new Error('Write permission denied.')), 'Could not copy the error: Write permission denied.'],
      ['missing', undefined, 'Could not copy the error: the clipboard is not available here'],
    ])('says so when the clipboard is %s', async (_name, writeText, shown) => {
      setClipboard(writeText);
      render(<SettingsPanel {...panelProps('diagnostics', { settings: { lastError: 'boom' } })} />);
      fireEvent.click(screen.getByRole('button', { name: 'Copy error' }));
      expect((await screen.findByRole('alert')).textContent).toBe(shown);
    });
  });
});
