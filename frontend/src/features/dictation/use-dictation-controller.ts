// Wires the dictation controller to the page: one controller for the page's life, reading the
// latest settings and session at every action, and re-registering the shortcuts whenever one of
// their inputs changes.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Settings } from '../settings/settings-model';
import type { SetSetting } from '../settings/use-settings';
import { type DictationDeps, DictationController, type DictationSnapshot } from './dictation-controller';

export interface DictationInputs extends Omit<DictationDeps, 'getSettings' | 'settingsReady' | 'hasSession'> {
  settings: Settings;
  ready: boolean;
  setSetting: SetSetting;
  /** The access token of the sign-in session, or null without a session. */
  sessionToken: string | null;
  /** The shell's online flag. */
  online: boolean;
}

export interface DictationControls extends DictationSnapshot {
  controller: DictationController;
}

export function useDictationController(inputs: DictationInputs): DictationControls {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [controller] = useState(
    () =>
      new DictationController({
        native: inputs.native,
        isDesktopShell: inputs.isDesktopShell,
        clock: inputs.clock,
        log: inputs.log,
        getSettings: () => latest.current.settings,
        settingsReady: () => latest.current.ready,
        hasSession: () => latest.current.sessionToken !== null,
        setSetting: (key, value) => latest.current.setSetting(key, value),
        cloudPrecheck: (engine, signedIn) => latest.current.cloudPrecheck(engine, signedIn),
        warmUpCloudConnection: () => latest.current.warmUpCloudConnection(),
        syncAuthToken: () => latest.current.syncAuthToken(),
        clearAuthError: () => latest.current.clearAuthError(),
        getBearerToken: () => latest.current.getBearerToken(),
        finishTranscription: (text, result, scope) => latest.current.finishTranscription(text, result, scope),
      }),
  );
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  const { settings, ready, online } = inputs;
  const hasSession = inputs.sessionToken !== null;
  const modelDownloaded = snapshot.modelStatus?.downloaded === true;
  useEffect(() => {
    void controller.registerDictationHotkeys();
    return () => {
      void controller.unregisterDictationHotkeys();
    };
  }, [
    controller,
    online,
    hasSession,
    modelDownloaded,
    ready,
    settings.recordHotkey,
    settings.cancelHotkey,
    settings.replayHotkey,
    settings.recordingMode,
    settings.inputDeviceId,
    settings.language,
    settings.formatterEnabled,
    settings.tone,
    settings.insertMode,
    settings.transcriptionEngine,
    settings.formatterTiming,
  ]);

  // A recording must not outlive the session: without one the page shows the sign-in screen and
  // holds no shortcut, so nothing could end it.
  useEffect(() => {
    if (!hasSession) {
      void controller.sessionEnded();
    }
  }, [controller, hasSession]);

  return { ...snapshot, controller };
}
