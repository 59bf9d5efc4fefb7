import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type Json, type StandInHost, installStandInHost, removeStandInHost } from '../../test/stand-in-host';
import { getAppVersion } from '../app-info';
import * as commands from '../commands';
import { listenAudioFormatInfo } from '../events';
import { type ShortcutEvent, registerShortcuts, unregisterShortcuts } from '../global-shortcut';
import { loadStore } from '../key-value-store';
import { type FoundUpdate, downloadUpdate } from '../updater';

let host: StandInHost;
beforeEach(() => {
  host = installStandInHost();
});
afterEach(removeStandInHost);

const update: FoundUpdate = { rid: 7, currentVersion: '1.0.0', version: '1.1.0', date: null, body: null };

const engine = {
  language: 'en',
  speedModeEnabled: false,
  transcriptionMode: 'streaming',
  transcriptionEngine: 'streaming',
  customVocabulary: ['Kubernetes'],
  authTokenParam: 'tok',
};
const metrics = {
  source: 'cloud',
  transcription_ms: 812,
  paste_ms: 40,
  format_ms: null,
  total_to_paste_ms: 900,
  recorded_at: '2025-03-04T10:11:12.345Z',
};

// Each wrapper, the command identifier it must send, and the JSON arguments the host must receive
// (key order included: the dispatcher takes arguments in the command's declared order).
const cases: [string, () => Promise<unknown>, string, Json][] = [
  ['pasteText', () => commands.pasteText('hi', 'type'), 'paste_text', { text: 'hi', insertMode: 'type' }],
  ['pasteText no mode', () => commands.pasteText('hi', null), 'paste_text', { text: 'hi', insertMode: null }],
  ['setTrayIcon', () => commands.setTrayIcon(true), 'set_tray_icon', { recording: true }],
  [
    'startRecording',
    () => commands.startRecording({ ...engine, streamingProvider: 'deepgram' }),
    'start_recording',
    {
      language: 'en',
      speedModeEnabled: false,
      transcriptionMode: 'streaming',
      transcriptionEngine: 'streaming',
      streamingProvider: 'deepgram',
      customVocabulary: ['Kubernetes'],
      authTokenParam: 'tok',
    },
  ],
  [
    'stopRecording drops extra keys',
    () => commands.stopRecording({ ...engine, streamingProvider: 'deepgram' } as commands.StopRecordingArgs),
    'stop_recording',
    engine,
  ],
  ['cancelRecording', () => commands.cancelRecording(), 'cancel_recording', {}],
  ['setLastError', () => commands.setLastError('Error: boom'), 'set_last_error', { message: 'Error: boom' }],
  ['setAuthToken', () => commands.setAuthToken(null), 'set_auth_token', { token: null }],
  ['downloadModel', () => commands.downloadModel(() => {}), 'download_model', { onProgress: { __tqChannel: 1 } }],
  ['getFocusedApp', () => commands.getFocusedApp(), 'get_focused_app', {}],
  ['setAudioDevice', () => commands.setAudioDevice('USB Mic'), 'set_audio_device', { name: 'USB Mic' }],
  [
    'transcribeLocal',
    () => commands.transcribeLocal(new Uint8Array([0, 255, 7]), 'en'),
    'transcribe_local',
    { audioBytes: [0, 255, 7], language: 'en' },
  ],
  ['warmLocalModel', () => commands.warmLocalModel(), 'warm_local_model', {}],
  ['getModelStatus', () => commands.getModelStatus(), 'get_model_status', {}],
  ['getAudioDevices', () => commands.getAudioDevices(), 'get_audio_devices', {}],
  ['saveLastRecording', () => commands.saveLastRecording(), 'save_last_recording', {}],
  ['getHealthSnapshot', () => commands.getHealthSnapshot(), 'get_health_snapshot', {}],
  ['setIndicatorStatus', () => commands.setIndicatorStatus('processing'), 'set_indicator_status', { status: 'processing' }],
  ['getAudioFormatInfo', () => commands.getAudioFormatInfo(), 'get_audio_format_info', {}],
  ['getLastTranscription', () => commands.getLastTranscription(), 'get_last_transcription', {}],
  ['setLastSessionMetrics', () => commands.setLastSessionMetrics(metrics), 'set_last_session_metrics', { metrics }],
  ['getLastSessionMetrics', () => commands.getLastSessionMetrics(), 'get_last_session_metrics', {}],
  [
    'registerShortcuts',
    () => registerShortcuts(['Ctrl+Space'], () => {}),
    'plugin:global-shortcut|register',
    { shortcuts: ['Ctrl+Space'], handler: { __tqChannel: 1 } },
  ],
  [
    'unregisterShortcuts',
    () => unregisterShortcuts(['Ctrl+Space', 'Escape']),
    'plugin:global-shortcut|unregister',
    { shortcuts: ['Ctrl+Space', 'Escape'] },
  ],
  ['getAppVersion', () => getAppVersion(), 'plugin:app|version', {}],
];

describe('native wrappers', () => {
  it.each(cases)('%s sends its command and arguments', async (_name, call, cmd, args) => {
    await call();
    expect(host.calls).toEqual([{ cmd, args }]);
    expect(Object.keys(host.calls[0].args as object)).toEqual(Object.keys(args as object));
  });

  it('covers each of the 21 program commands', () => {
    const names = new Set(cases.map(([, , cmd]) => cmd).filter((cmd) => !cmd.startsWith('plugin:')));
    expect(names.size).toBe(21);
  });

  it('passes the native error text through unchanged', async () => {
    host.handle('paste_text', () => Promise.reject('No target window to paste into'));
    await expect(commands.pasteText('x', 'paste')).rejects.toBe('No target window to paste into');
  });
});

describe('channels and events', () => {
  it('delivers download progress and shortcut events to the page handlers', async () => {
    const progress: number[] = [];
    const shortcuts: ShortcutEvent[] = [];
    let finishDownload!: () => void;
    host.beforeNext('download_model', () => new Promise<void>((resolve) => (finishDownload = resolve)));
    const download = commands.downloadModel((percent) => progress.push(percent));
    await registerShortcuts(['Ctrl+Space'], (event) => shortcuts.push(event));
    const [downloadArgs, register] = host.calls.map((call) => call.args as { [key: string]: { __tqChannel: number } });

    host.sendOnChannel(downloadArgs.onProgress.__tqChannel, 42);
    host.sendOnChannel(register.handler.__tqChannel, { shortcut: 'Ctrl+Space', id: 3, state: 'Released' });
    finishDownload();
    await download;

    expect(progress).toEqual([42]);
    expect(shortcuts).toEqual([{ shortcut: 'Ctrl+Space', id: 3, state: 'Released' }]);
  });

  it.each([
    ['download_model', () => commands.downloadModel(() => {})],
    ['plugin:updater|download', () => downloadUpdate(update)],
  ])('closes the progress channel of %s once the call has answered or failed', async (cmd, call) => {
    await call();
    expect(host.openChannels()).toBe(0);
    host.handle(cmd, () => Promise.reject('the connection was reset'));
    await expect(call()).rejects.toBe('the connection was reset');
    expect(host.openChannels()).toBe(0);
  });

  it('forgets a shortcut channel once all its shortcuts are released, and one the host refused', async () => {
    const events: ShortcutEvent[] = [];
    await registerShortcuts(['Ctrl+Space', 'Ctrl+Shift+V'], (event) => events.push(event));
    const channel = (host.calls[0].args as { handler: { __tqChannel: number } }).handler.__tqChannel;
    const press = { shortcut: 'Ctrl+Shift+V', id: 1, state: 'Pressed' } as const;

    await unregisterShortcuts(['Ctrl+Space']);
    host.sendOnChannel(channel, press);
    expect(events).toEqual([press]);
    await unregisterShortcuts(['Ctrl+Shift+V']);
    expect(() => host.sendOnChannel(channel, press)).toThrow(`no channel ${channel}`);

    host.handle('plugin:global-shortcut|register', () => Promise.reject('Shortcut "Escape" is already registered'));
    await expect(registerShortcuts(['Escape'], () => {})).rejects.toBe('Shortcut "Escape" is already registered');
    expect(host.openChannels()).toBe(0);
  });

  it('keeps no channel of a shortcut registered and released again and again', async () => {
    // What every dictation does with the cancel shortcut, and every settings change with the others.
    for (let round = 0; round < 100; round++) {
      await registerShortcuts(['Escape'], () => {});
      await unregisterShortcuts(['Escape']);
    }
    expect(host.openChannels()).toBe(0);
  });

  it('hands the audio format payload to the listener until it stops listening', async () => {
    const formats: commands.AudioFormatInfo[] = [];
    const stop = await listenAudioFormatInfo((format) => formats.push(format));
    const format = { sample_rate: 48000, channels: 2, sample_format: 'f32' };

    host.emitEvent('audio-format-info', format);
    await stop();
    host.emitEvent('audio-format-info', { ...format, channels: 1 });

    expect(formats).toEqual([format]);
  });
});

describe('key-value store', () => {
  it('opens by path and addresses every later call by the resource id', async () => {
    const store = await loadStore('settings.json');
    await store.set('settings', { language: 'fr' });
    await store.save();

    const rid = 1; // the stand-in's first resource id
    expect(host.calls).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'settings.json' } },
      { cmd: 'plugin:store|set', args: { rid, key: 'settings', value: { language: 'fr' } } },
      { cmd: 'plugin:store|save', args: { rid } },
    ]);
  });

  it('reads a present value and undefined for an absent key', async () => {
    host = installStandInHost({ 'settings.json': { settings: { language: 'de' }, empty: null } });
    const store = await loadStore('settings.json');

    await expect(store.get('settings')).resolves.toEqual({ language: 'de' });
    await expect(store.get('empty')).resolves.toBeNull();
    await expect(store.get('missing')).resolves.toBeUndefined();
    expect(host.callsTo('plugin:store|get')).toEqual([
      { rid: 1, key: 'settings' },
      { rid: 1, key: 'empty' },
      { rid: 1, key: 'missing' },
    ]);
  });
});
