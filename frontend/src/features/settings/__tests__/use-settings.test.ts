import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { type Json, type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { DEFAULT_APP_OVERRIDES, DEFAULT_SETTINGS, type Settings, normalizeSettings } from '../settings-model';
import { useSettings } from '../use-settings';

afterEach(removeStandInHost);

const storedRecord = (host: StandInHost) => host.files.get('settings.json')?.settings as { [key: string]: Json };

async function renderLoaded() {
  const view = renderHook(() => useSettings());
  await waitFor(() => expect(view.result.current.ready).toBe(true));
  return view;
}

describe('loading', () => {
  it('writes the defaults at once on first start', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();

    expect(result.current.error).toBeNull();
    expect(result.current.loadFailed).toBe(false);
    expect(result.current.settings).toEqual(DEFAULT_SETTINGS);
    expect(storedRecord(host)).toEqual(DEFAULT_SETTINGS);
  });

  it('upgrades an older record in the file and keeps keys it does not know', async () => {
    const host = installStandInHost({
      'settings.json': { settings: { speedModeEnabled: true, appOverrides: [], futureKey: [1, 2] } },
    });
    const { result } = await renderLoaded();

    expect(result.current.settings).toMatchObject({ transcriptionEngine: 'local', appOverrides: [...DEFAULT_APP_OVERRIDES] });
    expect(storedRecord(host)).toEqual(result.current.settings);
    expect(storedRecord(host).futureKey).toEqual([1, 2]);
  });

  it('runs on the defaults and keeps the failure when the store cannot be read', async () => {
    const host = installStandInHost({ 'settings.json': { settings: { language: 'fr' } } });
    host.beforeNext('plugin:store|get', () => Promise.reject('settings.json is not valid JSON'));
    const { result } = await renderLoaded();
    expect(result.current.loadFailed).toBe(true);

    await act(() => result.current.setSetting('language', 'de'));

    expect(result.current.error).toBe('settings.json is not valid JSON');
    expect(result.current.settings.language).toBe('de');
    expect(host.callsTo('plugin:store|set')).toEqual([]);
  });

  it.each(['plugin:store|set', 'plugin:store|save'])(
    'keeps and uses the record it read when the write-back fails at %s, and a later change is written',
    async (failing) => {
      const stored = { ...normalizeSettings({ transcriptionEngine: 'local', recordHotkey: 'Alt+R' }), futureKey: 1 };
      stored.usageStats.totalRequestsCount = 5;
      const host = installStandInHost({ 'settings.json': { settings: stored as unknown as Json } });
      host.beforeNext(failing, () => Promise.reject('No space left on device (os error 28)'));
      const { result } = await renderLoaded();

      expect(result.current.settings).toEqual(stored);
      expect(result.current.error).toBe('No space left on device (os error 28)');
      expect(result.current.loadFailed).toBe(false);
      expect(result.current.fileProblem).toBeNull();

      await act(() => result.current.setSetting('tone', 'casual'));
      expect(result.current.error).toBeNull();
      expect(storedRecord(host)).toEqual({ ...stored, tone: 'casual' });
    },
  );

  it('outside the desktop host is ready at once on the defaults and writes nothing', async () => {
    const { result } = renderHook(() => useSettings());
    expect(result.current.ready).toBe(true);

    await act(() => result.current.setSetting('tone', 'casual'));

    expect(result.current.settings).toEqual({ ...DEFAULT_SETTINGS, tone: 'casual' });
    expect(window.__TALLOWQUILL__).toBeUndefined();
  });
});

describe('a settings file that cannot be used', () => {
  const REFUSED = 'the store file /data/settings.json is not valid JSON (parse error); it was left as it is';

  it('is kept as it was when "Reset to defaults" starts a new file, to which later changes are saved', async () => {
    const host = installStandInHost();
    host.breakFile('settings.json', REFUSED);
    const { result } = await renderLoaded();
    expect(result.current).toMatchObject({
      loadFailed: true,
      error: REFUSED,
      fileProblem: { reason: REFUSED, copy: null, copyFailure: null },
      settings: DEFAULT_SETTINGS,
    });
    await act(() => result.current.setSetting('tone', 'casual'));
    expect(host.callsTo('plugin:store|set')).toEqual([]);

    // Two presses: one copy, one new file.
    await act(() => Promise.all([result.current.resetToDefaults(), result.current.resetToDefaults()]));
    expect([...host.copies.values()]).toEqual([REFUSED]);
    expect(storedRecord(host)).toEqual(DEFAULT_SETTINGS);
    expect(result.current).toMatchObject({
      loadFailed: false,
      error: null,
      fileProblem: { reason: REFUSED, copy: '/data/settings.json.unusable-1', copyFailure: null },
    });

    await act(() => result.current.setSetting('language', 'de'));
    expect(storedRecord(host).language).toBe('de');
  });

  it.each<[string, Json, string]>([
    ['a list', [{ language: 'fr' }], 'a list'],
    ['a text', 'settings', 'a text'],
    ['a number', 7, 'a number'],
    ['null', null, 'null'],
  ])('a "settings" entry that is %s: the file is kept as it was, then the defaults are written', async (_name, entry, described) => {
    const file = { settings: entry, otherKey: 'kept' };
    const host = installStandInHost({ 'settings.json': file });
    const { result } = await renderLoaded();

    expect([...host.copies.entries()]).toEqual([['/data/settings.json.unusable-1', file]]);
    const order = host.calls.map((call) => call.cmd).filter((cmd) => /set_aside|\|set$/.test(cmd));
    expect(order).toEqual(['plugin:store|set_aside', 'plugin:store|set']);
    expect(host.files.get('settings.json')).toEqual({ settings: DEFAULT_SETTINGS, otherKey: 'kept' });
    expect(result.current).toMatchObject({
      error: null,
      loadFailed: true,
      fileProblem: { reason: `its "settings" entry is ${described}, not a settings record`, copy: '/data/settings.json.unusable-1' },
    });
  });

  it('a "settings" entry that cannot be kept is not replaced; "Reset to defaults" tries the copy again', async () => {
    const host = installStandInHost({ 'settings.json': { settings: [1] } });
    host.beforeNext('plugin:store|set_aside', () => Promise.reject('no copy of the store file could be kept: No space left on device'));
    const { result } = await renderLoaded();

    expect(result.current.fileProblem).toMatchObject({ copy: null, copyFailure: 'no copy of the store file could be kept: No space left on device' });
    expect(host.callsTo('plugin:store|set')).toEqual([]);
    expect(host.files.get('settings.json')).toEqual({ settings: [1] });

    await act(() => result.current.resetToDefaults());
    expect([...host.copies.values()]).toEqual([{ settings: [1] }]);
    expect(storedRecord(host)).toEqual(DEFAULT_SETTINGS);
    expect(result.current.fileProblem).toMatchObject({ copy: '/data/settings.json.unusable-1', copyFailure: null });
  });

  it('a file that reads fine has no problem to tell', async () => {
    installStandInHost({ 'settings.json': { settings: { language: 'fr' } } });
    const { result } = await renderLoaded();
    expect(result.current.fileProblem).toBeNull();
  });
});

describe('writes', () => {
  it('keeps two changes made before a redraw, written in order, the second holding the first', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    const { setSetting } = result.current;

    await act(() => Promise.all([setSetting('tone', 'casual'), setSetting('insertMode', 'type')]));

    const written = host.callsTo('plugin:store|set').slice(1).map((args) => (args as unknown as { value: Settings }).value);
    expect(written.map(({ tone, insertMode }) => [tone, insertMode])).toEqual([
      ['casual', 'paste'],
      ['casual', 'type'],
    ]);
    expect(storedRecord(host)).toMatchObject({ tone: 'casual', insertMode: 'type' });
    expect(result.current.settings).toMatchObject({ tone: 'casual', insertMode: 'type' });
  });

  it('a failed write sets the error, the next write still runs and clears it', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    let release = () => {};
    host.beforeNext('plugin:store|save', () => Promise.reject('disk full'));
    host.beforeNext('plugin:store|save', () => new Promise<void>((resolve) => (release = resolve)));
    const { setSetting } = result.current;

    let second: Promise<void> = Promise.resolve();
    await act(async () => {
      const first = setSetting('tone', 'casual');
      second = setSetting('tone', 'very_casual');
      await first;
    });
    expect(result.current.error).toBe('disk full');

    await act(async () => {
      release();
      await second;
    });
    expect(result.current.error).toBeNull();
    expect(storedRecord(host).tone).toBe('very_casual');
  });

  it('shows a failed write as the error while the change stays on screen', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    host.beforeNext('plugin:store|set', () => Promise.reject('store closed'));

    await act(() => result.current.setSetting('autoUpdate', false));

    expect(result.current.error).toBe('store closed');
    expect(result.current.settings.autoUpdate).toBe(false);
    expect(storedRecord(host).autoUpdate).toBe(true);
  });
});

describe('handleSettingChange', () => {
  it('turns clean-up off for other languages and leaves it off when English comes back', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    await act(() => result.current.handleSettingChange('language', 'en'));
    expect(result.current.settings.formatterEnabled).toBe(true);

    await act(() => result.current.handleSettingChange('language', 'fr'));
    await act(() => result.current.handleSettingChange('language', 'en'));

    expect(storedRecord(host)).toMatchObject({ language: 'en', formatterEnabled: false });
  });

  it('changes the three engine fields in one write', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    const writesBefore = host.callsTo('plugin:store|set').length;

    await act(() => result.current.handleSettingChange('transcriptionEngine', 'local'));

    expect(host.callsTo('plugin:store|set')).toHaveLength(writesBefore + 1);
    expect(storedRecord(host)).toMatchObject({ transcriptionEngine: 'local', speedModeEnabled: true, transcriptionMode: 'batch' });
  });

  it('starts from the latest record, so a change right after another keeps both', async () => {
    const host = installStandInHost();
    const { result } = await renderLoaded();
    const { handleSettingChange } = result.current;

    await act(() =>
      Promise.all([handleSettingChange('transcriptionEngine', 'streaming'), handleSettingChange('tone', 'casual')]),
    );

    expect(storedRecord(host)).toMatchObject({ transcriptionEngine: 'streaming', transcriptionMode: 'streaming', tone: 'casual' });
  });
});

describe('resetToDefaults', () => {
  it('keeps usage, version and unknown keys, clears the last error and brings back the overrides', async () => {
    const stored = {
      ...normalizeSettings({ language: 'fr', appOverrides: [{ id: 'x', matchOn: 'exe', matchValue: 'a', insertMode: 'paste', label: 'A' }] }),
      lastError: 'Error: boom',
      appVersion: '0.1.92',
      usageStats: { ...DEFAULT_SETTINGS.usageStats, totalRequestsCount: 7 },
      futureKey: 'kept',
    };
    const host = installStandInHost({ 'settings.json': { settings: stored as unknown as Json } });
    const { result } = await renderLoaded();

    await act(() => result.current.resetToDefaults());

    expect(storedRecord(host)).toEqual({
      ...DEFAULT_SETTINGS,
      appVersion: '0.1.92',
      usageStats: stored.usageStats,
      futureKey: 'kept',
    });
  });
});
