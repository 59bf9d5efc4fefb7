// Root component of the Control Center page: decides what the window shows (the not-configured
// message, nothing yet, the sign-in screen, or the layout), and holds the page-wide state the tabs
// share: settings, the sign-in session, the dictation controller, the finishing step with its
// history and timing record, the start-up work, the update flow and start at login.

import { type ReactNode, useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { type AuthClient, SignInScreen, useAuth } from '../features/auth';
import { exportDiagnostics, useHealthCheck } from '../features/health';
import { HelpPage } from '../features/help';
import { type SettingsPanelId, type SettingsPanelProps, SettingsPanel } from '../features/panels';
import { DictionaryView } from '../features/views/dictionary-view';
import { HistoryView } from '../features/views/history-view';
import { UsageView } from '../features/views/usage-view';
import { cloudPrecheck, isOnline } from '../features/cleanup/cloud-precheck';
import { browserCloudService, formatText, warmUpCloudConnection } from '../features/cleanup/cloud-service';
import type { DictationController } from '../features/dictation/dictation-controller';
import { useDictationController } from '../features/dictation/use-dictation-controller';
import { FinishingStore, createFinisher } from '../features/finishing/finish-transcription';
import type { Settings } from '../features/settings/settings-model';
import { useSettings } from '../features/settings/use-settings';
import { getAppVersion } from '../native/app-info';
import { disableAutostart, enableAutostart, isAutostartEnabled } from '../native/autostart';
import { isDesktopShell } from '../native/bridge';
import {
  type AudioFormatInfo,
  getAudioDevices,
  getAudioFormatInfo,
  getLastSessionMetrics,
  setAudioDevice,
  warmLocalModel,
} from '../native/commands';
import { errorMessage } from '../native/errors';
import { listenAudioFormatInfo } from '../native/events';
import { checkForUpdate, downloadUpdate, installUpdate } from '../native/updater';
import { NotConfiguredScreen } from './not-configured-screen';
import { PieceBoundary } from './piece-boundary';
import { SessionBar } from './session-bar';
import { SettingsFileNotice } from './settings-file-notice';
import { Sidebar, type TabId } from './sidebar';
import { StatusStrip, hotkeysState } from './status-strip';
import { UpdateBanner } from './update-banner';
import { UpdateFlow, type UpdateState } from './update-flow';

const DEFAULT_VERSION = '0.1.0';

/** The tabs drawn by the settings panel, and which of its panels each one is. */
const PANEL_OF_TAB: Partial<Record<TabId, SettingsPanelId>> = {
  settings: 'settings',
  audio: 'audio',
  'transcription-settings': 'transcription',
  paste: 'insert',
  diagnostics: 'diagnostics',
};

/** The web view's online flag, followed through its "online" and "offline" events. */
function useOnline(): boolean {
  const [online, setOnline] = useState(isOnline);
  useEffect(() => {
    const follow = () => setOnline(isOnline());
    follow();
    window.addEventListener('online', follow);
    window.addEventListener('offline', follow);
    return () => {
      window.removeEventListener('online', follow);
      window.removeEventListener('offline', follow);
    };
  }, []);
  return online;
}

export interface ControlCenterAppProps {
  /** The sign-in client; the build's own when left out (tests hand in a stand-in). */
  authClient?: AuthClient | null;
}

export function ControlCenterApp({ authClient }: ControlCenterAppProps = {}) {
  const holder = useSettings();
  const { settings, ready, setSetting, updateSetting, handleSettingChange } = holder;
  const online = useOnline();
  const latestSettings = useRef<Settings>(settings);
  latestSettings.current = settings;
  const latestHolder = useRef(holder);
  latestHolder.current = holder;
  const controllerRef = useRef<DictationController | null>(null);

  const auth = useAuth({
    settings,
    ready,
    setSetting,
    clearStatusError: () => controllerRef.current?.clearStatusError(),
    ...(authClient === undefined ? {} : { client: authClient }),
  });
  const latestAuth = useRef(auth);
  latestAuth.current = auth;

  const [activeTab, setActiveTab] = useState<TabId>('usage');
  const [shownVersion, setShownVersion] = useState('');
  const [audioDevices, setAudioDevices] = useState<string[]>([]);
  const [audioFormat, setAudioFormat] = useState<AudioFormatInfo | null>(null);
  const [updateState, setUpdateState] = useState<UpdateState>({ status: 'idle' });
  const latestUpdateState = useRef(updateState);
  latestUpdateState.current = updateState;

  // ---- the dictation: clean-up service, finishing step, controller ----
  const [cloud] = useState(browserCloudService);
  const [store] = useState(() => new FinishingStore());
  const [finisher] = useState(() =>
    createFinisher({
      store,
      getSettings: () => latestSettings.current,
      updateSetting,
      formatText: (text) =>
        formatText(
          text,
          {
            tone: latestSettings.current.tone,
            signedIn: latestAuth.current.accessToken !== null,
            getBearerToken: () => latestAuth.current.getBearerToken(),
          },
          cloud,
        ),
      confirm: (question) => window.confirm(question),
    }),
  );
  const finishing = useSyncExternalStore(store.subscribe, store.getSnapshot);

  const dictation = useDictationController({
    settings,
    ready,
    setSetting,
    sessionToken: auth.accessToken,
    online,
    cloudPrecheck: (engine, signedIn) => cloudPrecheck(engine, signedIn),
    warmUpCloudConnection: () => warmUpCloudConnection(latestSettings.current.transcriptionEngine, cloud),
    syncAuthToken: auth.syncAuthToken,
    clearAuthError: auth.clearAuthError,
    getBearerToken: auth.getBearerToken,
    finishTranscription: finisher.finishTranscription,
  });
  const { controller } = dictation;
  controllerRef.current = controller;

  const health = useHealthCheck({
    settings,
    getBearerToken: auth.getBearerToken,
    getSession: async () => {
      const client = latestAuth.current.client;
      return client === null ? null : ((await client.auth.getSession()).data?.session ?? null);
    },
    onAudioDevices: setAudioDevices,
    onAudioFormat: setAudioFormat,
    onModelStatus: (status) => controller.setModelStatus(status),
  });

  // ---- updates ----
  const [updates] = useState(
    () =>
      new UpdateFlow({
        updater: {
          check: checkForUpdate,
          download: downloadUpdate,
          install: installUpdate,
        },
        inShell: isDesktopShell,
        // Defaults in place of an unreadable record are not the user's consent to downloads.
        autoDownloadAllowed: () => latestSettings.current.autoUpdate && !latestHolder.current.loadFailed,
        getState: () => latestUpdateState.current,
        setState: (next) => {
          latestUpdateState.current = next;
          setUpdateState(next);
        },
      }),
  );

  // ---- start at login ----
  const toggleAutostart = useCallback(
    async (on: boolean) => {
      await setSetting('launchAtStartup', on);
      if (!isDesktopShell()) {
        return;
      }
      try {
        await (on ? enableAutostart() : disableAutostart());
      } catch (failure) {
        // Shown and the switch flipped back at once; the writes queue behind each other.
        void controller.setLastError(`Autostart error: ${errorMessage(failure)}`);
        await setSetting('launchAtStartup', !on);
      }
    },
    [setSetting, controller],
  );

  const restoreDefaults = useCallback(async () => {
    await holder.resetToDefaults();
    if (!isDesktopShell()) {
      return;
    }
    try {
      await enableAutostart();
    } catch (failure) {
      void controller.setLastError(`Autostart error after reset: ${errorMessage(failure)}`);
    }
  }, [holder, controller]);

  // ---- effects, in order ----
  // Start-up loading, once, when the settings are there.
  const started = useRef(false);
  useEffect(() => {
    if (!ready || started.current) {
      return;
    }
    started.current = true;
    if (!isDesktopShell()) {
      return;
    }
    getAppVersion().then(
      (version) => {
        setShownVersion(version);
        if (latestSettings.current.appVersion === '') {
          void setSetting('appVersion', version);
        }
      },
      () => {},
    );
    // The stored choice wins over the entry; defaults in place of an unreadable record do not.
    if (!latestHolder.current.loadFailed) {
      isAutostartEnabled().then(
        (enabled) => {
          const wanted = latestSettings.current.launchAtStartup;
          if (wanted && !enabled) {
            enableAutostart().catch(() => {});
          } else if (!wanted && enabled) {
            disableAutostart().catch(() => {});
          }
        },
        () => {},
      );
    }
    getAudioDevices().then(setAudioDevices, () => setAudioDevices([]));
    getAudioFormatInfo().then(setAudioFormat, () => {});
    void controller.refreshModelStatus().then((status) => (status === null ? controller.refreshModelStatus() : status));
    getLastSessionMetrics().then(
      (metrics) => {
        if (metrics !== null && store.getSnapshot().lastSessionMetrics === null) {
          store.update({ lastSessionMetrics: metrics });
        }
      },
      () => {},
    );
  }, [ready, controller, store, setSetting]);

  // The local model is loaded ahead of the first local dictation.
  const modelDownloaded = dictation.modelStatus?.downloaded === true;
  useEffect(() => {
    if (ready && isDesktopShell() && settings.transcriptionEngine === 'local' && modelDownloaded) {
      warmLocalModel().catch(() => {});
    }
  }, [ready, settings.transcriptionEngine, modelDownloaded]);

  // The automatic update check, again whenever the automatic-update choice changes.
  useEffect(() => {
    if (ready) {
      void updates.checkForUpdates(false);
    }
  }, [ready, settings.autoUpdate, updates]);

  // The chosen microphone, again on every change.
  useEffect(() => {
    if (!ready || !isDesktopShell()) {
      return;
    }
    setAudioDevice(settings.inputDeviceId).catch((failure) => console.error('[TQ] set_audio_device failed:', failure));
  }, [ready, settings.inputDeviceId]);

  // The recording format of every capture start.
  useEffect(() => {
    if (!isDesktopShell()) {
      return;
    }
    let live = true;
    let unlisten: (() => void) | null = null;
    listenAudioFormatInfo((format) => {
      if (live) {
        setAudioFormat(format);
      }
    }).then(
      (stop) => {
        if (live) {
          unlisten = stop;
        } else {
          stop();
        }
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  // ---- what the window shows ----
  if (!auth.configured || auth.client === null) {
    return <NotConfiguredScreen />;
  }
  if (!auth.sessionChecked || !ready) {
    return null;
  }
  if (auth.session === null) {
    return <SignInScreen client={auth.client} onLogin={auth.onLogin} />;
  }

  const version = shownVersion || settings.appVersion || DEFAULT_VERSION;
  const panel = PANEL_OF_TAB[activeTab];
  const panelProps: SettingsPanelProps | null =
    panel === undefined
      ? null
      : {
          panel,
          settings,
          onSettingChange: handleSettingChange,
          audioDevices,
          audioFormat,
          hotkeyError: dictation.hotkeyError,
          settingsError: holder.error,
          onToggleAutostart: toggleAutostart,
          onResetDefaults: restoreDefaults,
          healthChecks: health.healthChecks,
          healthRunning: health.healthRunning,
          onRunHealthCheck: health.runHealthCheck,
          onExportDiagnostics: () =>
            exportDiagnostics({
              settings,
              shownVersion,
              audioFormat,
              modelStatus: dictation.modelStatus,
              lastSessionMetrics: finishing.lastSessionMetrics,
              online,
              healthChecks: health.healthChecks,
            }),
          onCheckForUpdates: () => updates.checkForUpdates(true),
          updateState,
          onInstallUpdate: () => updates.installUpdate(),
          onDetectFocusedApp: () => controller.lookupFocusedApp(),
          appVersion: version,
          modelStatus: dictation.modelStatus,
          onModelStatusChange: (status) => controller.setModelStatus(status),
          lastSessionMetrics: finishing.lastSessionMetrics,
          // Shortcuts are suspended while one is captured, so the current chord can be recorded.
          onCaptureStart: () => void controller.suspendShortcuts(),
          onCaptureEnd: () => void controller.resumeShortcuts(),
        };
  let content: ReactNode;
  if (panelProps !== null) {
    content = <SettingsPanel {...panelProps} />;
  } else if (activeTab === 'usage') {
    content = <UsageView usageStats={settings.usageStats} />;
  } else if (activeTab === 'dictionary') {
    content = <DictionaryView />;
  } else if (activeTab === 'transcriptions') {
    content = <HistoryView entries={finishing.historyEntries} recordHotkey={settings.recordHotkey} />;
  } else {
    content = <HelpPage />;
  }

  return (
    <div className="layout">
      {/* Each piece fails alone: the dictation controller and its shortcuts live above them all. */}
      <PieceBoundary what="The sidebar" className="piece-failure--sidebar">
        <Sidebar
          active={activeTab}
          onChange={setActiveTab}
          email={auth.email}
          recording={dictation.state === 'recording'}
          version={version}
        />
      </PieceBoundary>
      <main className="layout__main">
        <PieceBoundary what="The update banner" className="piece-failure--bar">
          <UpdateBanner state={updateState} onInstall={() => void updates.installUpdate()} />
        </PieceBoundary>
        <PieceBoundary what="The status strip" className="piece-failure--bar">
          <StatusStrip
            online={online}
            engine={settings.transcriptionEngine}
            modelStatus={dictation.modelStatus}
            hotkeys={hotkeysState(dictation.hotkeysRegistered, dictation.hotkeyError)}
            onUseLocal={() => void handleSettingChange('transcriptionEngine', 'local')}
          />
        </PieceBoundary>
        <PieceBoundary what="The session bar" className="piece-failure--bar">
          <SessionBar
            state={dictation.state}
            recordHotkey={settings.recordHotkey}
            statusError={dictation.statusError}
            isRecording={dictation.isRecording}
            onRecord={() => void controller.startRecording()}
            onStop={() => void controller.stopRecording()}
          />
        </PieceBoundary>
        <SettingsFileNotice problem={holder.fileProblem} />
        <section className="layout__content">
          <PieceBoundary key={activeTab} what="This panel">
            {content}
          </PieceBoundary>
        </section>
      </main>
    </div>
  );
}
