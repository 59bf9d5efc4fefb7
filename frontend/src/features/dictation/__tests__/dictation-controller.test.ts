import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FocusedApp } from '../../../native/commands';
import { shortcutChord } from '../../../native/global-shortcut';
import type { FinishTranscription } from '../../finishing/dictation-scope';
import { type Json, type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { type Settings, defaultSettings, engineFlags } from '../../settings/settings-model';
import {
  type Clock,
  DictationController,
  LOCAL_MODEL_MISSING,
  PREVIEW_TEXT,
} from '../dictation-controller';

class FakeClock implements Clock {
  time = 0;
  private timers: { at: number; run: () => void }[] = [];
  now() {
    return this.time;
  }
  setTimeout(run: () => void, ms: number) {
    this.timers.push({ at: this.time + ms, run });
  }
  async advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = this.timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at)[0];
      if (due === undefined) {
        break;
      }
      this.timers.splice(this.timers.indexOf(due), 1);
      this.time = due.at;
      due.run();
      await settle();
    }
    this.time = end;
  }
}

/** Lets every pending promise chain run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const REGISTER = 'plugin:global-shortcut|register';
const UNREGISTER = 'plugin:global-shortcut|unregister';

let host: StandInHost;
let clock: FakeClock;
let settings: Settings;
let refusal: string | null;
let signedIn: boolean;
let ready: boolean;
let getBearerToken: () => Promise<string>;
let finishTranscription: ReturnType<typeof vi.fn<FinishTranscription>>;
let setSetting: ReturnType<typeof vi.fn>;
let log: { error: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };

function makeController(inShell = true) {
  return new DictationController({
    isDesktopShell: () => inShell,
    getSettings: () => settings,
    settingsReady: () => ready,
    setSetting,
    hasSession: () => signedIn,
    cloudPrecheck: () => refusal,
    warmUpCloudConnection: () => {},
    syncAuthToken: async () => {},
    clearAuthError: () => {},
    getBearerToken: () => getBearerToken(),
    finishTranscription,
    clock,
    log,
  });
}

/** The shortcut plug-in calls in the order the host received them ("register Escape"). */
function shortcutCalls(): string[] {
  return host.calls
    .filter((call) => call.cmd === REGISTER || call.cmd === UNREGISTER)
    .map((call) => {
      const args = call.args as { shortcuts: string[] };
      return `${call.cmd === REGISTER ? 'register' : 'unregister'} ${args.shortcuts.join(',')}`;
    });
}

/** Sends a shortcut event to the handler of the latest registration of `text`. */
async function shortcut(text: string, state: 'Pressed' | 'Released') {
  const registration = host
    .callsTo(REGISTER)
    .filter((args) => (args as { shortcuts: string[] }).shortcuts[0] === text)
    .at(-1) as { handler: { __tqChannel: number } } | undefined;
  if (registration === undefined) {
    throw new Error(`${text} was never registered`);
  }
  host.sendOnChannel(registration.handler.__tqChannel, { shortcut: text, id: 0, state });
  await settle();
}

const nativeCalls = (cmd: string) => host.callsTo(cmd).length;
const indicator = () => host.callsTo('set_indicator_status').map((args) => (args as { status: string }).status);

/** A native answer held back until the test lets it go. */
function holdNext(cmd: string) {
  let release!: (value?: unknown) => void;
  let fail!: (reason: unknown) => void;
  host.beforeNext(cmd, () => new Promise((resolve, reject) => ((release = resolve), (fail = reject))));
  return { release: () => release(), fail: (reason: unknown) => fail(reason) };
}

beforeEach(() => {
  host = installStandInHost();
  host.handle('stop_recording', () => ({ text: 'hello there', source: 'cloud', transcription_ms: 120, audio_duration_seconds: 1.5 }));
  clock = new FakeClock();
  settings = defaultSettings();
  refusal = null;
  signedIn = true;
  ready = true;
  getBearerToken = async () => 'tok';
  setSetting = vi.fn(async () => {});
  log = { error: vi.fn(), warn: vi.fn() };
  finishTranscription = vi.fn<FinishTranscription>(async (_text, _result, scope) => {
    scope.setState('done');
    scope.reportIndicatorStatus('idle');
    scope.after(2000, () => scope.setState('idle'));
  });
});
afterEach(removeStandInHost);

async function registered(inShell = true) {
  const controller = makeController(inShell);
  await controller.registerDictationHotkeys();
  return controller;
}

describe('shortcut registration', () => {
  it('registers record and replay with a session, but not the cancel shortcut while idle', async () => {
    await registered();
    expect(shortcutCalls()).toEqual(['register Ctrl+Space', 'register Ctrl+Shift+V']);
  });

  it.each([
    ['no session', () => (signedIn = false)],
    ['settings not ready', () => (ready = false)],
  ])('registers nothing with %s', async (_name, arrange) => {
    arrange();
    await registered();
    expect(shortcutCalls()).toEqual([]);
  });

  it('holds the cancel shortcut only from a successful start until stop, cancel or the end', async () => {
    const controller = await registered();
    await shortcut('Ctrl+Space', 'Pressed');
    expect(controller.getSnapshot().isRecording).toBe(true);
    expect(shortcutCalls().slice(2)).toEqual(['register Escape']);

    await shortcut('Ctrl+Space', 'Pressed');
    await settle();
    expect(shortcutCalls().slice(3)).toEqual(['unregister Escape']);

    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Escape', 'Pressed');
    expect(nativeCalls('cancel_recording')).toBe(1);
    expect(controller.getSnapshot()).toMatchObject({ state: 'idle', isRecording: false });
    expect(shortcutCalls().slice(4)).toEqual(['register Escape', 'unregister Escape']);
    expect(settings.cancelHotkey).toBe('Escape');

    // A failed start never takes the key.
    refusal = 'You are offline';
    await shortcut('Ctrl+Space', 'Pressed');
    expect(shortcutCalls()).toHaveLength(6);
  });

  it('releases the old texts before registering anew, the cancel shortcut too while recording', async () => {
    const controller = await registered();
    await controller.startRecording();
    await settle();
    settings = { ...settings, recordingMode: 'hold', recordHotkey: 'Alt+R' };
    await controller.registerDictationHotkeys();
    expect(shortcutCalls()).toEqual([
      'register Ctrl+Space',
      'register Ctrl+Shift+V',
      'register Escape',
      'unregister Ctrl+Space',
      'unregister Ctrl+Shift+V',
      'unregister Escape',
      'register Alt+R',
      'register Ctrl+Shift+V',
      'register Escape',
    ]);
    // The new registration is in hold mode: the release stops.
    await shortcut('Alt+R', 'Released');
    expect(nativeCalls('stop_recording')).toBe(1);

    expect(controller.getSnapshot().hotkeysRegistered).toBe(true);
    await controller.unregisterDictationHotkeys();
    expect(shortcutCalls().slice(9)).toEqual(['unregister Escape', 'unregister Alt+R', 'unregister Ctrl+Shift+V']);
    expect(controller.getSnapshot().hotkeysRegistered).toBe(false);
  });

  it('shows a refused registration and keeps the shortcuts that were accepted', async () => {
    host.handle(REGISTER, (args) => {
      if ((args.shortcuts as string[])[0] === 'Ctrl+Shift+V') {
        throw 'Ctrl+Shift+V is taken by another program';
      }
      return null;
    });
    const controller = await registered();
    expect(controller.getSnapshot().hotkeyError).toBe('Shortcut registration failed: Ctrl+Shift+V is taken by another program');
    // A partial registration is not reported as working.
    expect(controller.getSnapshot().hotkeysRegistered).toBe(false);
    expect(setSetting).not.toHaveBeenCalled();
    await shortcut('Ctrl+Space', 'Pressed');
    expect(controller.getSnapshot().isRecording).toBe(true);
  });
});

describe('a cancel shortcut that is also the record or replay shortcut', () => {
  /** Answers like the host: one registration per chord, released by chord. */
  function hostHoldingChords() {
    const held = new Map<string, number>();
    host.handle(REGISTER, (args) => {
      const text = (args.shortcuts as string[])[0];
      if (held.has(shortcutChord(text))) {
        throw `Shortcut "${text}" is already registered`;
      }
      held.set(shortcutChord(text), (args.handler as { __tqChannel: number }).__tqChannel);
      return null;
    });
    host.handle(UNREGISTER, (args) => {
      held.delete(shortcutChord((args.shortcuts as string[])[0]));
      return null;
    });
    return {
      holds: (text: string) => held.has(shortcutChord(text)),
      async press(text: string) {
        const channel = held.get(shortcutChord(text));
        if (channel === undefined) {
          throw new Error(`the host holds no ${text}`);
        }
        host.sendOnChannel(channel, { shortcut: text, id: 0, state: 'Pressed' });
        await settle();
      },
    };
  }

  it.each([
    ['record', 'Ctrl+Space'],
    ['replay', 'ctrl+shift+v'],
  ])('never registers it nor releases the %s shortcut, and shows no failure', async (_name, cancelHotkey) => {
    settings.cancelHotkey = cancelHotkey;
    const chords = hostHoldingChords();
    const controller = await registered();
    const registeredAtFirst = shortcutCalls().length;

    // Start and stop by the record shortcut (re-registered while it records), then start and cancel
    // by the Record button.
    await chords.press('Ctrl+Space');
    await controller.registerDictationHotkeys();
    await chords.press('Ctrl+Space');
    await controller.startRecording();
    await controller.cancelRecording();
    // A stop whose precheck fails takes the same release.
    await controller.startRecording();
    refusal = 'You are offline';
    await controller.stopRecording();
    await settle();

    // Only the re-registration: the cancel chord is never registered, and never released.
    expect(shortcutCalls().slice(registeredAtFirst)).toEqual([
      'unregister Ctrl+Space',
      'unregister Ctrl+Shift+V',
      'register Ctrl+Space',
      'register Ctrl+Shift+V',
    ]);
    expect(chords.holds('Ctrl+Space') && chords.holds('Ctrl+Shift+V')).toBe(true);
    expect(controller.getSnapshot()).toMatchObject({ hotkeyError: '', hotkeysRegistered: true });
    expect(settings.cancelHotkey).toBe(cancelHotkey);
    refusal = null;
    await chords.press('Ctrl+Space');
    expect(controller.getSnapshot().isRecording).toBe(true);
    expect(nativeCalls('start_recording')).toBe(4);
  });

  it('releases a cancel shortcut the host accepted, and only that once', async () => {
    const chords = hostHoldingChords();
    const controller = await registered();
    await chords.press('Ctrl+Space');
    expect(chords.holds('Escape')).toBe(true);
    await chords.press('Escape');
    await settle();
    expect(chords.holds('Escape')).toBe(false);
    await controller.unregisterDictationHotkeys();
    expect(shortcutCalls().filter((call) => call === 'unregister Escape')).toHaveLength(1);
  });
});

describe('suspended while a shortcut is captured', () => {
  it('registers nothing until resumed, whatever asks for a registration meanwhile', async () => {
    const controller = await registered();
    await controller.suspendShortcuts();
    const suspendedAt = shortcutCalls().length;
    // A network flap or a session refresh re-runs the registration.
    await controller.registerDictationHotkeys();
    await controller.registerDictationHotkeys();
    // A recording started by the Record button takes no cancel shortcut either.
    await controller.startRecording();
    await settle();
    expect(shortcutCalls().slice(suspendedAt).filter((call) => call.startsWith('register'))).toEqual([]);
    expect(controller.getSnapshot().hotkeysRegistered).toBe(false);

    await controller.resumeShortcuts();
    expect(shortcutCalls().slice(suspendedAt)).toEqual(['register Ctrl+Space', 'register Ctrl+Shift+V', 'register Escape']);
    expect(controller.getSnapshot().hotkeysRegistered).toBe(true);
  });
});

describe('record shortcut', () => {
  // Events on the record shortcut and how many native starts and stops they must cause.
  const cases: [string, Settings['recordingMode'], ('Pressed' | 'Released')[], number, number][] = [
    ['toggle: press starts', 'toggle', ['Pressed'], 1, 0],
    ['toggle: release does nothing', 'toggle', ['Pressed', 'Released'], 1, 0],
    ['toggle: next press stops', 'toggle', ['Pressed', 'Released', 'Pressed'], 1, 1],
    ['hold: release stops', 'hold', ['Pressed', 'Released'], 1, 1],
    ['hold: second press while recording does nothing', 'hold', ['Pressed', 'Pressed'], 1, 0],
    ['hold: release while idle does nothing', 'hold', ['Released'], 0, 0],
  ];
  it.each(cases)('%s', async (_name, mode, events, starts, stops) => {
    settings.recordingMode = mode;
    await registered();
    for (const state of events) {
      await shortcut('Ctrl+Space', state);
    }
    expect([nativeCalls('start_recording'), nativeCalls('stop_recording')]).toEqual([starts, stops]);
  });
});

describe('a start that has not answered yet', () => {
  it('ignores further presses and Record clicks: one start_recording only', async () => {
    const controller = await registered();
    const start = holdNext('start_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Ctrl+Space', 'Pressed');
    await controller.toggleRecording();
    expect(controller.getSnapshot()).toMatchObject({ starting: true, isRecording: false });
    start.release();
    await settle();
    expect(nativeCalls('start_recording')).toBe(1);
    expect(nativeCalls('stop_recording')).toBe(0);
    expect(controller.getSnapshot()).toMatchObject({ starting: false, isRecording: true, state: 'recording' });
  });

  it('in hold mode, stops as soon as the start answers when the key was released meanwhile', async () => {
    settings.recordingMode = 'hold';
    const controller = await registered();
    const start = holdNext('start_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Ctrl+Space', 'Released');
    expect(nativeCalls('stop_recording')).toBe(0);
    start.release();
    await settle();
    expect(nativeCalls('stop_recording')).toBe(1);
    expect(controller.getSnapshot().state).toBe('done');
  });

  it('in hold mode, forgets the release when the start fails', async () => {
    settings.recordingMode = 'hold';
    const controller = await registered();
    const start = holdNext('start_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Ctrl+Space', 'Released');
    start.fail('No microphone found');
    await settle();
    await controller.startRecording();
    await settle();
    expect(controller.getSnapshot().isRecording).toBe(true);
    expect(nativeCalls('stop_recording')).toBe(0);
  });
});

describe('a press while a stop waits for its token', () => {
  // The stop of a cloud recording waits for its token while the user switches to the local engine,
  // which needs none, and presses again. Events: press or release of the record shortcut, a click on
  // Record, the cancel (session end or shortcut). The press is dropped, so the native side sees the
  // stop's own call and nothing else until the wait is over.
  type Event = 'press' | 'release' | 'click' | 'cancel';
  const cases: [string, Settings['recordingMode'], Event[], 'arrives' | 'fails', string[]][] = [
    ['toggle: a press, the token arrives', 'toggle', ['press'], 'arrives', ['start', 'stop']],
    ['toggle: a press, the token step fails', 'toggle', ['press'], 'fails', ['start', 'cancel']],
    ['a click on Record, the token step fails', 'toggle', ['click', 'click'], 'fails', ['start', 'cancel']],
    ['hold: press and release, the token arrives', 'hold', ['press', 'release'], 'arrives', ['start', 'stop']],
    ['hold: press, still held, the token step fails', 'hold', ['press'], 'fails', ['start', 'cancel']],
    ['a cancel, the token arrives', 'toggle', ['cancel'], 'arrives', ['start', 'stop']],
    ['a cancel, the token step fails', 'toggle', ['cancel', 'press'], 'fails', ['start', 'cancel']],
  ];
  const order = () =>
    host.calls
      .map((call) => call.cmd)
      .filter((cmd) => ['start_recording', 'stop_recording', 'cancel_recording'].includes(cmd))
      .map((cmd) => cmd.replace('_recording', ''));

  it.each(cases)('%s', async (_name, mode, events, token, expected) => {
    settings.recordingMode = mode;
    const controller = await registered();
    controller.setModelStatus({ downloaded: true, path: '/m', bytes: 1, expected_bytes: 1 });
    await shortcut('Ctrl+Space', 'Pressed');
    let answer!: { resolve: (token: string) => void; reject: (failure: unknown) => void };
    getBearerToken = () => new Promise((resolve, reject) => (answer = { resolve, reject }));
    await shortcut('Ctrl+Space', mode === 'hold' ? 'Released' : 'Pressed');
    expect(controller.getSnapshot()).toMatchObject({ state: 'transcribing', isRecording: false, stopping: true });

    settings = { ...settings, ...engineFlags('local') };
    for (const event of events) {
      if (event === 'click') {
        await controller.toggleRecording();
      } else if (event === 'cancel') {
        await controller.sessionEnded();
      } else {
        await shortcut('Ctrl+Space', event === 'press' ? 'Pressed' : 'Released');
      }
    }
    expect(order()).toEqual(['start']);
    if (token === 'arrives') {
      answer.resolve('tok');
    } else {
      answer.reject(new Error('the sign-in service cannot be reached'));
    }
    await settle();
    expect(order()).toEqual(expected);
    expect(controller.getSnapshot()).toMatchObject({
      state: token === 'arrives' ? 'done' : 'error',
      isRecording: false,
      starting: false,
      stopping: false,
    });

    // Once the stop's call has gone out, the next press records, and the page says so.
    if (mode === 'hold') {
      await shortcut('Ctrl+Space', 'Released');
    }
    await shortcut('Ctrl+Space', 'Pressed');
    expect(order()).toEqual([...expected, 'start']);
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', isRecording: true });
  });

  it('lets a start through as soon as the stop call is sent, before it answers', async () => {
    const controller = await registered();
    await shortcut('Ctrl+Space', 'Pressed');
    const stop = holdNext('stop_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    expect(controller.getSnapshot().stopping).toBe(false);
    await shortcut('Ctrl+Space', 'Pressed');
    expect(order()).toEqual(['start', 'stop', 'start']);
    stop.release();
    await settle();
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', isRecording: true });
  });
});

describe('start', () => {
  it('sends the engine settings and the bearer token', async () => {
    settings = { ...settings, language: 'en', customVocabulary: ['Kubernetes'], ...engineFlags('streaming') };
    const controller = makeController();
    await controller.startRecording();
    expect(host.callsTo('start_recording')).toEqual([
      {
        language: 'en',
        speedModeEnabled: false,
        transcriptionMode: 'streaming',
        transcriptionEngine: 'streaming',
        streamingProvider: 'deepgram',
        customVocabulary: ['Kubernetes'],
        authTokenParam: 'tok',
      },
    ]);
  });

  const failures: [string, () => void, string, boolean][] = [
    ['cloud precheck refuses', () => (refusal = 'You are offline'), 'You are offline', false],
    ['token missing', () => (getBearerToken = () => Promise.reject(new Error('Not authenticated'))), 'Not authenticated', false],
    [
      'local model missing',
      () => {
        settings = { ...settings, ...engineFlags('local') };
        host.handle('get_model_status', () => ({ downloaded: false, path: '', bytes: 0, expected_bytes: 1 }));
      },
      LOCAL_MODEL_MISSING,
      false,
    ],
    [
      'native start fails',
      () => host.handle('start_recording', () => Promise.reject('No microphone found')),
      'No microphone found',
      true,
    ],
    ['non-text failure', () => host.handle('start_recording', () => Promise.reject(42)), 'Failed to start recording', true],
  ];
  it('a local start refused by the native side looks at the model file again', async () => {
    // The page last saw the model present; since then the file was damaged on disk.
    settings = { ...settings, ...engineFlags('local') };
    host.handle('start_recording', () => Promise.reject('Local model is not downloaded.'));
    host.handle('get_model_status', () => ({ downloaded: false, path: '/m', bytes: 5, expected_bytes: 9 }));
    const controller = makeController();
    controller.setModelStatus({ downloaded: true, path: '/m', bytes: 9, expected_bytes: 9 });
    await controller.startRecording();
    await settle();
    expect(controller.getSnapshot()).toMatchObject({
      statusError: 'Local model is not downloaded.',
      modelStatus: { downloaded: false, bytes: 5 },
    });
  });

  it('a cloud start that fails leaves the model status alone', async () => {
    host.handle('start_recording', () => Promise.reject('No microphone found'));
    const controller = makeController();
    await controller.startRecording();
    await settle();
    expect(nativeCalls('get_model_status')).toBe(0);
  });

  it.each(failures)('%s: reported as it is, popup error for 2.2 s, idle after 3 s', async (_name, arrange, message, called) => {
    arrange();
    const controller = makeController();
    await controller.startRecording();
    expect(nativeCalls('start_recording') > 0).toBe(called);
    expect(controller.getSnapshot()).toMatchObject({ state: 'error', statusError: message, isRecording: false });
    expect(setSetting).toHaveBeenCalledWith('lastError', message);
    expect(host.callsTo('set_last_error')).toEqual([{ message }]);
    expect(indicator()).toEqual(['error']);
    await clock.advance(2200);
    expect(indicator()).toEqual(['error', 'idle']);
    expect(controller.getSnapshot().state).toBe('error');
    await clock.advance(800);
    expect(controller.getSnapshot().state).toBe('idle');
  });

  it('a shown start error can be cleared from outside, leaving the stored one and the state alone', async () => {
    refusal = 'You are offline';
    const controller = makeController();
    await controller.startRecording();
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.getSnapshot().statusError));
    controller.clearStatusError();
    controller.clearStatusError();
    expect(controller.getSnapshot()).toMatchObject({ state: 'error', statusError: '' });
    expect(seen).toEqual(['']);
    expect(setSetting).toHaveBeenLastCalledWith('lastError', 'You are offline');
  });

  it('uses a downloaded local model without a token and without asking for its status', async () => {
    settings = { ...settings, ...engineFlags('local') };
    const controller = makeController();
    controller.setModelStatus({ downloaded: true, path: '/m', bytes: 1, expected_bytes: 1 });
    await controller.startRecording();
    expect(nativeCalls('get_model_status')).toBe(0);
    expect((host.callsTo('start_recording')[0] as { authTokenParam: Json }).authTokenParam).toBeNull();
  });
});

describe('stop', () => {
  async function recording() {
    const controller = await registered();
    await controller.startRecording();
    await settle();
    return controller;
  }

  it('hands the answer to the finishing step with the stop time', async () => {
    const controller = await recording();
    clock.time = 500;
    await controller.stopRecording();
    expect(host.callsTo('stop_recording')).toEqual([
      {
        language: 'auto',
        speedModeEnabled: false,
        transcriptionMode: 'batch',
        transcriptionEngine: 'batch',
        customVocabulary: [],
        authTokenParam: 'tok',
      },
    ]);
    expect(finishTranscription).toHaveBeenCalledWith(
      'hello there',
      { source: 'cloud', transcription_ms: 120, audio_duration_seconds: 1.5 },
      expect.objectContaining({ stopStartedAt: 500 }),
    );
    expect(controller.getSnapshot()).toMatchObject({ state: 'done', stopStartedAt: 500 });
    await clock.advance(2000);
    expect(controller.getSnapshot().state).toBe('idle');
  });

  const failures: [string, () => void, string, number, number][] = [
    // name, arrangement, stored message, stop_recording calls, cancel_recording calls
    ['empty text', () => host.handle('stop_recording', () => ({ text: '', source: 'cloud' })), 'Error: API returned no text', 1, 0],
    ['native stop fails', () => host.handle('stop_recording', () => Promise.reject('Upload failed')), 'Error: Upload failed', 1, 0],
    [
      'finishing fails',
      () => finishTranscription.mockRejectedValueOnce(new Error('Paste failed')),
      'Error: Paste failed',
      1,
      0,
    ],
    ['precheck refuses', () => (refusal = 'You are offline'), 'Error: You are offline', 0, 1],
    [
      'token fails',
      () => (getBearerToken = () => Promise.reject(new Error('Not authenticated — sign in'))),
      'Error: Not authenticated — sign in',
      0,
      1,
    ],
  ];
  it.each(failures)('%s: reported with "Error: ", idle after 8 s', async (_name, arrange, message, stops, cancels) => {
    const controller = await recording();
    arrange();
    await controller.stopRecording();
    expect([nativeCalls('stop_recording'), nativeCalls('cancel_recording')]).toEqual([stops, cancels]);
    expect(controller.getSnapshot()).toMatchObject({ state: 'error', statusError: message });
    expect(setSetting).toHaveBeenCalledWith('lastError', message);
    expect(indicator()).toEqual(['error']);
    await clock.advance(7999);
    expect(controller.getSnapshot().state).toBe('error');
    expect(indicator()).toEqual(['error', 'idle']);
    await clock.advance(1);
    expect(controller.getSnapshot().state).toBe('idle');
  });

  it('ends the native recording before a precheck failure is reported, even when the cancel fails', async () => {
    const controller = await recording();
    refusal = 'You are offline';
    host.handle('cancel_recording', () => Promise.reject('nothing to cancel'));
    await controller.stopRecording();
    const order = host.calls.map((call) => call.cmd).filter((cmd) => cmd === 'cancel_recording' || cmd === 'set_last_error');
    expect(order).toEqual(['cancel_recording', 'set_last_error']);
    expect(log.error).toHaveBeenCalledWith('[TQ] cancel_recording error:', 'nothing to cancel');
  });

  it('a second stop or a cancel during a stop does nothing', async () => {
    const controller = await recording();
    const stop = holdNext('stop_recording');
    const first = controller.stopRecording();
    await controller.stopRecording();
    await controller.cancelRecording();
    await settle();
    stop.release();
    await first;
    expect([nativeCalls('stop_recording'), nativeCalls('cancel_recording')]).toEqual([1, 0]);
  });
});

describe('a settings store that does not answer', () => {
  it.each<[string, () => void, (controller: DictationController) => Promise<void>, string]>([
    ['a failed start', () => (refusal = 'You are offline'), (controller) => controller.startRecording(), 'You are offline'],
    [
      'a failed stop',
      () => host.handle('stop_recording', () => Promise.reject('Upload failed')),
      async (controller) => {
        await controller.startRecording();
        await controller.stopRecording();
      },
      'Error: Upload failed',
    ],
  ])('%s is shown, the popup says so and the native slot has it before the store answers', async (_name, arrange, run, message) => {
    setSetting.mockImplementation(() => new Promise(() => {}));
    arrange();
    const controller = makeController();
    await run(controller);
    expect(controller.getSnapshot()).toMatchObject({ state: 'error', statusError: message });
    expect(indicator()).toEqual(['error']);
    expect(host.callsTo('set_last_error')).toEqual([{ message }]);
    expect(setSetting).toHaveBeenCalledWith('lastError', message);
  });
});

describe('an earlier dictation never overwrites a later one', () => {
  it('drops the return-to-idle timers of a failed start once a new recording runs', async () => {
    const controller = await registered();
    refusal = 'You are offline';
    await controller.startRecording();
    refusal = null;
    await clock.advance(1000);
    await controller.startRecording();
    await settle();
    await clock.advance(10_000);
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', isRecording: true });
    expect(indicator()).toEqual(['error']);
  });

  it('drops the finish of a dictation still transcribing when the next recording has begun', async () => {
    const controller = await registered();
    await shortcut('Ctrl+Space', 'Pressed');
    const stop = holdNext('stop_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    expect(controller.getSnapshot().state).toBe('transcribing');
    await shortcut('Ctrl+Space', 'Pressed');
    stop.release();
    await settle();
    await clock.advance(3000);
    // The text was still handed on for insertion, but the state and popup belong to the new recording.
    expect(finishTranscription).toHaveBeenCalledTimes(1);
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', isRecording: true });
    expect(indicator()).toEqual([]);
  });

  it('keeps a late stop failure out of the new recording, yet stores it', async () => {
    const controller = await registered();
    await shortcut('Ctrl+Space', 'Pressed');
    const stop = holdNext('stop_recording');
    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Ctrl+Space', 'Pressed');
    stop.fail('Upload failed');
    await settle();
    await clock.advance(10_000);
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', statusError: '' });
    expect(setSetting).toHaveBeenCalledWith('lastError', 'Error: Upload failed');
    expect(indicator()).toEqual([]);
  });
});

describe('cancel and replay', () => {
  it('cancel while recording discards without text; its native failure is only logged', async () => {
    const controller = makeController();
    await controller.startRecording();
    host.handle('cancel_recording', () => Promise.reject('already stopped'));
    await controller.cancelRecording();
    expect(controller.getSnapshot()).toMatchObject({ state: 'idle', isRecording: false, statusError: '' });
    expect(finishTranscription).not.toHaveBeenCalled();
    expect(log.error).toHaveBeenCalledWith('[TQ] cancel_recording error:', 'already stopped');
    await controller.cancelRecording();
    expect(nativeCalls('cancel_recording')).toBe(1);
  });

  const terminal: FocusedApp = { name: 'bash', className: 'x', exe: 'wt.exe' };
  const replays: [string, unknown, FocusedApp | null, Json[]][] = [
    ['into the focused app with its mode', 'hello', terminal, [{ text: 'hello', insertMode: 'type' }]],
    ['with the default mode when no app is known', 'hello', null, [{ text: 'hello', insertMode: 'paste' }]],
    ['nothing without a last text', null, terminal, []],
    ['nothing with an empty last text', '', terminal, []],
  ];
  it.each(replays)('replay pastes %s, also while recording', async (_name, last, app, pastes) => {
    host.handle('get_last_transcription', () => last);
    host.handle('get_focused_app', () => (app === null ? Promise.reject('no window') : app));
    const controller = await registered();
    await shortcut('Ctrl+Space', 'Pressed');
    await shortcut('Ctrl+Shift+V', 'Pressed');
    expect(host.callsTo('paste_text')).toEqual(pastes);
    expect(controller.getSnapshot().isRecording).toBe(true);
  });

  it('replay passes on a failed paste, and the shortcut swallows it', async () => {
    host.handle('get_last_transcription', () => 'hello');
    host.handle('paste_text', () => Promise.reject('paste refused'));
    const controller = await registered();
    await expect(controller.replayLastTranscription()).rejects.toBe('paste refused');
    await shortcut('Ctrl+Shift+V', 'Pressed');
    expect(nativeCalls('paste_text')).toBe(2);
  });
});

describe('the session ends', () => {
  it('cancels a running recording, and a start still waiting once it runs; idle does nothing', async () => {
    const controller = makeController();
    await controller.sessionEnded();
    expect(nativeCalls('cancel_recording')).toBe(0);

    await controller.startRecording();
    await controller.sessionEnded();
    expect(nativeCalls('cancel_recording')).toBe(1);
    expect(controller.getSnapshot()).toMatchObject({ state: 'idle', isRecording: false });

    const start = holdNext('start_recording');
    const starting = controller.startRecording();
    await settle();
    await controller.sessionEnded();
    expect(nativeCalls('cancel_recording')).toBe(1);
    start.release();
    await starting;
    expect(nativeCalls('cancel_recording')).toBe(2);
    expect(controller.getSnapshot()).toMatchObject({ state: 'idle', isRecording: false, starting: false });

    // The next start is not cancelled.
    await controller.startRecording();
    expect(controller.getSnapshot().isRecording).toBe(true);
    expect(nativeCalls('cancel_recording')).toBe(2);
  });
});

describe('outside the desktop shell', () => {
  it('previews a dictation without any native call', async () => {
    const controller = await registered(false);
    await controller.toggleRecording();
    expect(controller.getSnapshot()).toMatchObject({ state: 'recording', isRecording: true });
    await controller.toggleRecording();
    expect(finishTranscription).toHaveBeenCalledWith(
      PREVIEW_TEXT,
      { source: 'preview', transcription_ms: 0, audio_duration_seconds: null },
      expect.anything(),
    );
    expect(host.calls).toEqual([]);
  });
});
