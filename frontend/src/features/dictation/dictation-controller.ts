// Drives every dictation of the page: the global shortcuts, start, stop, cancel and replay through
// the native commands, the shown dictation state and the reporting of failures. Framework-free: the
// page hands in everything it needs, tests hand in fakes and a clock they move by hand.
//
// Three guards sit beside `isRecording`:
// - a start that is still waiting for `start_recording` blocks every other start (the native side has
//   no guard against a second one); a hold-mode release during that wait stops once the start answers;
// - a stop that is still waiting for its token blocks every start until its `stop_recording` or
//   `cancel_recording` has gone out: a start sent before it would be the recording that call ends.
//   A press meanwhile is dropped, as one during a slow start is;
// - every dictation gets a number, and its state changes, popup changes and timers only show while it
//   is still the latest, so an earlier dictation never overwrites a later one.

import { isDesktopShell as bridgeIsDesktopShell } from '../../native/bridge';
import * as commands from '../../native/commands';
import type { FocusedApp, IndicatorStatus, ModelStatus } from '../../native/commands';
import { errorMessage } from '../../native/errors';
import { type ShortcutEvent, registerShortcuts, sameShortcut, unregisterShortcuts } from '../../native/global-shortcut';
import type { DictationScope, DictationState, FinishResult, FinishTranscription } from '../finishing/dictation-scope';
import { resolveInsertMode } from '../finishing/insert-mode';
import type { SetSetting } from '../settings/use-settings';
import { type Settings, isCloudEngine } from '../settings/settings-model';

export const LOCAL_MODEL_MISSING =
  'Local model is not downloaded. Download Speed Mode in Transcription settings, or switch to a cloud engine.';
export const NO_TEXT = 'API returned no text';
export const PREVIEW_TEXT = 'This is a local preview transcription.';
export const START_FAILED = 'Failed to start recording';
export const SHORTCUT_FAILED = 'Shortcut registration failed: ';

export const INDICATOR_ERROR_MS = 2200;
export const START_ERROR_IDLE_MS = 3000;
export const STOP_ERROR_IDLE_MS = 8000;

export interface Clock {
  /** Monotonic milliseconds. */
  now(): number;
  setTimeout(run: () => void, ms: number): void;
}

export const systemClock: Clock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => {
    setTimeout(run, ms);
  },
};

/** The native commands and shortcut plug-in operations the controller uses. */
export interface DictationNative {
  startRecording: typeof commands.startRecording;
  stopRecording: typeof commands.stopRecording;
  cancelRecording: typeof commands.cancelRecording;
  getLastTranscription: typeof commands.getLastTranscription;
  getFocusedApp: typeof commands.getFocusedApp;
  pasteText: typeof commands.pasteText;
  setIndicatorStatus: typeof commands.setIndicatorStatus;
  setLastError: typeof commands.setLastError;
  getModelStatus: typeof commands.getModelStatus;
  registerShortcuts: typeof registerShortcuts;
  unregisterShortcuts: typeof unregisterShortcuts;
}

export const hostNative: DictationNative = {
  startRecording: commands.startRecording,
  stopRecording: commands.stopRecording,
  cancelRecording: commands.cancelRecording,
  getLastTranscription: commands.getLastTranscription,
  getFocusedApp: commands.getFocusedApp,
  pasteText: commands.pasteText,
  setIndicatorStatus: commands.setIndicatorStatus,
  setLastError: commands.setLastError,
  getModelStatus: commands.getModelStatus,
  registerShortcuts,
  unregisterShortcuts,
};

export interface DictationDeps {
  native?: DictationNative;
  isDesktopShell?: () => boolean;
  getSettings: () => Settings;
  settingsReady: () => boolean;
  setSetting: SetSetting;
  hasSession: () => boolean;
  /** A refusal text for a cloud engine (offline, not signed in), or null. */
  cloudPrecheck: (engine: string, signedIn: boolean) => string | null;
  warmUpCloudConnection: () => void;
  syncAuthToken: () => Promise<void>;
  /** Clears a stale sign-in error; never waited for, so the token step holds no stop. */
  clearAuthError: () => void;
  getBearerToken: () => Promise<string>;
  finishTranscription: FinishTranscription;
  clock?: Clock;
  log?: Pick<Console, 'error' | 'warn'>;
}

export interface DictationSnapshot {
  state: DictationState;
  isRecording: boolean;
  /** True while a start waits for its answer. */
  starting: boolean;
  /** True while a stop has not yet sent its native stop or cancel. */
  stopping: boolean;
  statusError: string;
  hotkeyError: string;
  /** True while the record and replay shortcuts are registered without a failure. */
  hotkeysRegistered: boolean;
  modelStatus: ModelStatus | null;
  stopStartedAt: number | null;
}

/** A start failure's text: native commands fail with plain texts, page code with errors. */
function startFailureText(failure: unknown): string {
  if (typeof failure === 'string') {
    return failure;
  }
  return failure instanceof Error ? failure.message : START_FAILED;
}

export class DictationController {
  private readonly native: DictationNative;
  private readonly inShell: () => boolean;
  private readonly clock: Clock;
  private readonly log: Pick<Console, 'error' | 'warn'>;
  private snapshot: DictationSnapshot = {
    state: 'idle',
    isRecording: false,
    starting: false,
    stopping: false,
    statusError: '',
    hotkeyError: '',
    hotkeysRegistered: false,
    modelStatus: null,
    stopStartedAt: null,
  };
  private readonly listeners = new Set<() => void>();
  /** Number of the latest dictation; bumped by every start. */
  private dictation = 0;
  private stopWhenStarted = false;
  /** The session ended while a start was waiting: its recording is cancelled once it runs. */
  private cancelWhenStarted = false;
  /** Shortcut registration: whether it is in force, its number, and what it holds at the host. */
  private shortcutsActive = false;
  private registration = 0;
  /** While a shortcut field captures keys, nothing is registered, whatever else changes. */
  private suspended = false;
  /** The record and replay texts whose registration the host accepted. */
  private noted: string[] = [];
  /** The cancel text, only while the host holds it for this controller. */
  private cancelRegistered: string | null = null;
  /** Plug-in calls run one after another, so an unregister never overtakes a register. */
  private shortcutQueue: Promise<void> = Promise.resolve();

  constructor(private readonly deps: DictationDeps) {
    this.native = deps.native ?? hostNative;
    this.inShell = deps.isDesktopShell ?? bridgeIsDesktopShell;
    this.clock = deps.clock ?? systemClock;
    this.log = deps.log ?? console;
  }

  getSnapshot = (): DictationSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<DictationSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of this.listeners) {
      listener();
    }
  }

  setModelStatus(modelStatus: ModelStatus | null): void {
    this.update({ modelStatus });
  }

  /** Empties the shown error, e.g. once a sign-in has brought a token back. */
  clearStatusError(): void {
    if (this.snapshot.statusError !== '') {
      this.update({ statusError: '' });
    }
  }

  private isCurrent(dictation: number): boolean {
    return dictation === this.dictation;
  }

  private scope(dictation: number, stopStartedAt: number): DictationScope {
    return {
      stopStartedAt,
      setState: (state) => {
        if (this.isCurrent(dictation)) {
          this.update({ state });
        }
      },
      reportIndicatorStatus: (status) => {
        if (this.isCurrent(dictation)) {
          this.reportIndicatorStatus(status);
        }
      },
      setLastError: (message) => this.setLastError(message, dictation),
      after: (ms, run) => this.clock.setTimeout(run, ms),
    };
  }

  // ---- shortcuts ----

  private enqueueShortcuts(work: () => Promise<void>): Promise<void> {
    this.shortcutQueue = this.shortcutQueue.then(work, work);
    return this.shortcutQueue;
  }

  private registrationFailed(failure: unknown): void {
    this.log.error('Shortcut registration failed:', failure);
    this.update({ hotkeyError: SHORTCUT_FAILED + errorMessage(failure) });
  }

  /**
   * Releases every shortcut the host holds for this controller (one call each, failures ignored).
   * A refused registration is not released: the host answers an unregister by the chord, so it
   * would drop whichever registration holds that chord.
   */
  private releaseNoted(): Promise<void> {
    const texts = this.cancelRegistered === null ? this.noted : [...this.noted, this.cancelRegistered];
    this.noted = [];
    this.cancelRegistered = null;
    return Promise.allSettled(texts.map((text) => this.native.unregisterShortcuts([text]))).then(() => {});
  }

  /**
   * (Re-)registers the record and replay shortcuts when a session exists, the settings are ready and
   * the page runs in the desktop shell; the cancel shortcut joins them only while a recording runs.
   */
  registerDictationHotkeys(): Promise<void> {
    const registration = ++this.registration;
    const settings = this.deps.getSettings();
    this.shortcutsActive = !this.suspended && this.deps.hasSession() && this.deps.settingsReady() && this.inShell();
    const active = this.shortcutsActive;
    return this.enqueueShortcuts(async () => {
      await this.releaseNoted();
      if (registration !== this.registration) {
        return;
      }
      if (!active) {
        this.update({ hotkeysRegistered: false });
        return;
      }
      const current = (run: (event: ShortcutEvent) => void) => (event: ShortcutEvent) => {
        if (registration === this.registration) {
          run(event);
        }
      };
      const wanted: [string, (event: ShortcutEvent) => void][] = [
        [settings.recordHotkey, current(this.recordHandler(settings.recordingMode))],
        [settings.replayHotkey, current((event) => this.onReplayShortcut(event))],
      ];
      const registrations = wanted
        .filter(([text]) => text !== '')
        .map(([text, handler]) =>
          this.native.registerShortcuts([text], handler).then(() => {
            this.noted.push(text);
          }),
        );
      if (this.snapshot.isRecording) {
        registrations.push(this.registerCancel());
      }
      const outcomes = await Promise.allSettled(registrations);
      const failed = outcomes.find((outcome) => outcome.status === 'rejected');
      if (failed === undefined) {
        this.update({ hotkeyError: '', hotkeysRegistered: true });
      } else {
        this.registrationFailed(failed.reason);
        this.update({ hotkeysRegistered: false });
      }
    });
  }

  /**
   * Takes every shortcut away while a shortcut field captures keys (the system would otherwise hand
   * the current chords to the shortcut handler instead of the page). Registrations asked for in the
   * meantime, e.g. on a change of the online flag, register nothing until `resumeShortcuts`.
   */
  suspendShortcuts(): Promise<void> {
    this.suspended = true;
    return this.unregisterDictationHotkeys();
  }

  resumeShortcuts(): Promise<void> {
    this.suspended = false;
    return this.registerDictationHotkeys();
  }

  /** Releases every shortcut (the page ends or the session is gone). */
  unregisterDictationHotkeys(): Promise<void> {
    this.registration++;
    this.shortcutsActive = false;
    return this.enqueueShortcuts(async () => {
      await this.releaseNoted();
      this.update({ hotkeysRegistered: false });
    });
  }

  private recordHandler(mode: Settings['recordingMode']): (event: ShortcutEvent) => void {
    if (mode === 'hold') {
      return (event) => {
        if (event.state === 'Pressed' && !this.snapshot.isRecording) {
          // Held again before the start answered: the earlier release no longer counts.
          this.stopWhenStarted = false;
          void this.startRecording();
        } else if (event.state === 'Released') {
          if (this.snapshot.isRecording) {
            void this.stopRecording();
          } else if (this.snapshot.starting) {
            this.stopWhenStarted = true;
          }
        }
      };
    }
    return (event) => {
      if (event.state === 'Pressed') {
        void this.toggleRecording();
      }
    };
  }

  private onCancelShortcut(event: ShortcutEvent): void {
    if (event.state === 'Pressed' && this.snapshot.isRecording) {
      void this.cancelRecording();
    }
  }

  private onReplayShortcut(event: ShortcutEvent): void {
    if (event.state === 'Pressed') {
      this.replayLastTranscription().catch(() => {});
    }
  }

  /**
   * Issues the cancel shortcut's registration; called inside the shortcut queue. A cancel chord that
   * is also the record or replay chord (a file from an earlier version, or edited by hand) is left
   * out: the host would refuse it at every recording, and the Shortcuts panel shows the clash.
   */
  private registerCancel(): Promise<void> {
    const { cancelHotkey: text, recordHotkey, replayHotkey } = this.deps.getSettings();
    const clashes = [recordHotkey, replayHotkey].some((held) => sameShortcut(held, text));
    if (text === '' || this.cancelRegistered !== null || clashes) {
      return Promise.resolve();
    }
    const registration = this.registration;
    return this.native
      .registerShortcuts([text], (event) => {
        if (registration === this.registration) {
          this.onCancelShortcut(event);
        }
      })
      .then(() => {
        this.cancelRegistered = text;
      });
  }

  private grabCancelShortcut(): void {
    if (!this.shortcutsActive) {
      return;
    }
    void this.enqueueShortcuts(async () => {
      if (!this.snapshot.isRecording || !this.shortcutsActive) {
        return;
      }
      try {
        await this.registerCancel();
      } catch (failure) {
        this.registrationFailed(failure);
      }
    });
  }

  private releaseCancelShortcut(): void {
    void this.enqueueShortcuts(async () => {
      const text = this.cancelRegistered;
      if (text === null || this.snapshot.isRecording) {
        return;
      }
      this.cancelRegistered = null;
      // The host releases by chord: never take the record or replay shortcut with it.
      if (this.noted.some((noted) => sameShortcut(noted, text))) {
        return;
      }
      await this.native.unregisterShortcuts([text]).catch(() => {});
    });
  }

  // ---- dictation ----

  /** What the shell's Record button does. */
  toggleRecording(): Promise<void> {
    return this.snapshot.isRecording ? this.stopRecording() : this.startRecording();
  }

  private async engineArgs(engine: string): Promise<string | null> {
    const refusal = this.deps.cloudPrecheck(engine, this.deps.hasSession());
    if (refusal !== null) {
      throw refusal;
    }
    if (!isCloudEngine(engine)) {
      return null;
    }
    await this.deps.syncAuthToken();
    this.deps.clearAuthError();
    return this.deps.getBearerToken();
  }

  async startRecording(): Promise<void> {
    if (this.snapshot.isRecording || this.snapshot.starting || this.snapshot.stopping) {
      return;
    }
    const dictation = ++this.dictation;
    this.stopWhenStarted = false;
    this.cancelWhenStarted = false;
    if (!this.inShell()) {
      this.update({ state: 'recording', isRecording: true });
      return;
    }
    this.update({ starting: true });
    let engine: string | null = null;
    try {
      const settings = this.deps.getSettings();
      engine = settings.transcriptionEngine;
      const token = await this.engineArgs(engine);
      if (!isCloudEngine(engine) && this.snapshot.modelStatus?.downloaded !== true) {
        const status = await this.refreshModelStatus();
        if (status?.downloaded !== true) {
          throw LOCAL_MODEL_MISSING;
        }
      }
      this.deps.warmUpCloudConnection();
      await this.native.startRecording({
        language: settings.language,
        speedModeEnabled: settings.speedModeEnabled,
        transcriptionMode: settings.transcriptionMode,
        transcriptionEngine: settings.transcriptionEngine,
        streamingProvider: settings.streamingProvider,
        customVocabulary: settings.customVocabulary,
        authTokenParam: token ?? null,
      });
    } catch (failure) {
      this.update({ starting: false });
      this.stopWhenStarted = false;
      this.cancelWhenStarted = false;
      if (engine !== null && !isCloudEngine(engine)) {
        // The model file may have changed on disk since the page last looked (removed, or
        // replaced by a damaged copy): what the panels show must offer the download again.
        void this.refreshModelStatus();
      }
      this.reportFailure(startFailureText(failure), dictation, START_ERROR_IDLE_MS);
      return;
    }
    this.update({ starting: false, isRecording: true, state: 'recording' });
    if (this.cancelWhenStarted) {
      this.cancelWhenStarted = false;
      this.stopWhenStarted = false;
      await this.cancelRecording();
      return;
    }
    this.grabCancelShortcut();
    if (this.stopWhenStarted) {
      this.stopWhenStarted = false;
      await this.stopRecording();
    }
  }

  /**
   * Shows a failure at once, then stores it without waiting: a slow settings store must not keep
   * the page on "Transcribing…" or the popup from saying ERROR.
   */
  private reportFailure(message: string, dictation: number, idleAfterMs: number): void {
    this.showFailure(message, dictation, idleAfterMs);
    void this.storeLastError(message);
  }

  private showFailure(message: string, dictation: number, idleAfterMs: number): void {
    if (!this.isCurrent(dictation)) {
      return;
    }
    this.update({ state: 'error', statusError: message });
    this.reportIndicatorStatus('error');
    this.clock.setTimeout(() => {
      if (this.isCurrent(dictation)) {
        this.reportIndicatorStatus('idle');
      }
    }, INDICATOR_ERROR_MS);
    this.clock.setTimeout(() => {
      if (this.isCurrent(dictation)) {
        this.update({ state: 'idle' });
      }
    }, idleAfterMs);
  }

  async stopRecording(): Promise<void> {
    if (!this.snapshot.isRecording) {
      return;
    }
    const dictation = this.dictation;
    const stopStartedAt = this.clock.now();
    const inShell = this.inShell();
    this.update({ isRecording: false, stopping: inShell, state: 'transcribing', statusError: '', stopStartedAt });
    this.releaseCancelShortcut();
    const scope = this.scope(dictation, stopStartedAt);
    if (!inShell) {
      // Stop never fails towards its caller, not even in a preview.
      await this.finish(PREVIEW_TEXT, { source: 'preview', transcription_ms: 0, audio_duration_seconds: null }, scope).catch(
        (failure: unknown) => this.reportStopFailure(failure, dictation),
      );
      return;
    }
    const settings = this.deps.getSettings();
    let token: string | null;
    try {
      token = await this.engineArgs(settings.transcriptionEngine);
    } catch (failure) {
      // The native recording is still running: end it so the microphone is not left open.
      await this.sendStopCall(() => this.native.cancelRecording()).catch((cancelFailure) => {
        this.log.error('[TQ] cancel_recording error:', cancelFailure);
      });
      this.reportStopFailure(failure, dictation);
      return;
    }
    const stopped = this.sendStopCall(() =>
      this.native.stopRecording({
        language: settings.language,
        speedModeEnabled: settings.speedModeEnabled,
        transcriptionMode: settings.transcriptionMode,
        transcriptionEngine: settings.transcriptionEngine,
        customVocabulary: settings.customVocabulary,
        authTokenParam: token ?? null,
      }),
    );
    try {
      const result = await stopped;
      if (result?.text == null || result.text === '') {
        throw NO_TEXT;
      }
      await this.finish(result.text, result, scope);
    } catch (failure) {
      this.reportStopFailure(failure, dictation);
    }
  }

  /**
   * Sends a stop's native stop or cancel and lets starts through again: the host runs commands in
   * the order they arrive, so a start sent from now on comes after this call.
   */
  private sendStopCall<T>(send: () => Promise<T>): Promise<T> {
    let sent: Promise<T>;
    try {
      sent = send();
    } catch (failure) {
      sent = Promise.reject(failure);
    }
    this.update({ stopping: false });
    return sent;
  }

  private finish(text: string, result: FinishResult, scope: DictationScope): Promise<void> {
    const { source, transcription_ms, audio_duration_seconds } = result;
    return this.deps.finishTranscription(text, { source, transcription_ms, audio_duration_seconds }, scope);
  }

  private reportStopFailure(failure: unknown, dictation: number): void {
    const message = errorMessage(failure);
    this.log.error('[TQ] stopRecording error:', message);
    this.reportFailure(`Error: ${message}`, dictation, STOP_ERROR_IDLE_MS);
  }

  async cancelRecording(): Promise<void> {
    if (!this.snapshot.isRecording) {
      return;
    }
    this.update({ isRecording: false, state: 'idle', statusError: '' });
    this.releaseCancelShortcut();
    if (!this.inShell()) {
      return;
    }
    try {
      await this.native.cancelRecording();
    } catch (failure) {
      this.log.error('[TQ] cancel_recording error:', failure);
    }
  }

  /**
   * The sign-in session has ended: the sign-in screen takes the page and the shortcuts go, so
   * nothing could stop a recording any more. A running one is cancelled, a waiting start once it runs.
   */
  async sessionEnded(): Promise<void> {
    if (this.snapshot.starting) {
      this.cancelWhenStarted = true;
    }
    await this.cancelRecording();
  }

  /** Pastes the last text again into the focused window; rejects only when the paste fails. */
  async replayLastTranscription(): Promise<void> {
    if (!this.inShell()) {
      return;
    }
    const text = await this.native.getLastTranscription().catch(() => null);
    if (text == null || text === '') {
      return;
    }
    const app = await this.lookupFocusedApp();
    await this.native.pasteText(text, resolveInsertMode(app, this.deps.getSettings()));
  }

  /**
   * Shows an error at once and stores it; `dictation` limits the shown text to a dictation still
   * current. The promise ends when both writes have; callers that report a failure do not wait.
   */
  setLastError(message: string, dictation: number = this.dictation): Promise<void> {
    if (this.isCurrent(dictation)) {
      this.update({ statusError: message });
    }
    return this.storeLastError(message);
  }

  /** The stored copy and the native side's copy, written side by side: neither waits for the other. */
  private async storeLastError(message: string): Promise<void> {
    const native = this.inShell() ? this.native.setLastError(message).catch(() => {}) : undefined;
    await Promise.all([this.deps.setSetting('lastError', message).catch(() => {}), native]);
  }

  reportIndicatorStatus(status: IndicatorStatus): void {
    if (!this.inShell()) {
      return;
    }
    this.native.setIndicatorStatus(status).catch((failure) => {
      this.log.warn('[TQ] set_indicator_status failed:', failure);
    });
  }

  async refreshModelStatus(): Promise<ModelStatus | null> {
    if (!this.inShell()) {
      return null;
    }
    try {
      const status = await this.native.getModelStatus();
      this.update({ modelStatus: status });
      return status;
    } catch (failure) {
      this.log.warn('[TQ] get_model_status failed:', failure);
      return null;
    }
  }

  async lookupFocusedApp(): Promise<FocusedApp | null> {
    if (!this.inShell()) {
      return null;
    }
    return this.native.getFocusedApp().catch(() => null);
  }
}
