// What the Control Center hands every settings panel, and the row and update records it shows.

import type { AudioFormatInfo, FocusedApp, ModelStatus, SessionMetrics } from '../../native/commands';
import type { Settings } from '../settings/settings-model';
import type { SetSetting } from '../settings/use-settings';

/** The five tabs drawn by `SettingsPanel`. */
export type SettingsPanelId = 'settings' | 'audio' | 'transcription' | 'insert' | 'diagnostics';

export type HealthStatus = 'running' | 'pass' | 'warn' | 'fail';

/** One result row of the health check. */
export interface HealthCheck {
  id: string;
  label: string;
  status: HealthStatus;
  detail: string;
  /** Whole milliseconds the probe took; only some checks time themselves. */
  ms?: number;
}

export type UpdateStatus = 'idle' | 'checking' | 'none' | 'available' | 'ready' | 'error';

/** The step of the update flow that failed. */
export type UpdateStep = 'check' | 'download' | 'install';

/** The update flow as the page shows it (page memory only). */
export interface UpdateState {
  status: UpdateStatus;
  /** Version of the found update, kept while installing. */
  version?: string;
  /** Failure text when `status` is "error". */
  message?: string;
  /** The step that failed when `status` is "error". */
  step?: UpdateStep;
}

/** The shortcut fields of the settings that a capture control writes. */
export type HotkeyField = 'recordHotkey' | 'cancelHotkey' | 'replayHotkey';

export interface SettingsPanelProps {
  panel: SettingsPanelId;
  settings: Settings;
  onSettingChange: SetSetting;
  audioDevices: readonly string[];
  audioFormat: AudioFormatInfo | null;
  hotkeyError: string;
  settingsError: string | null;
  onToggleAutostart: (on: boolean) => void | Promise<void>;
  onResetDefaults: () => void | Promise<void>;
  healthChecks: readonly HealthCheck[];
  healthRunning: boolean;
  onRunHealthCheck: () => void | Promise<void>;
  onExportDiagnostics: () => void | Promise<void>;
  onCheckForUpdates: () => void | Promise<void>;
  updateState: UpdateState;
  onInstallUpdate: () => void | Promise<void>;
  /** The window a dictation would paste into, or null outside the desktop host or on failure. */
  onDetectFocusedApp: () => Promise<FocusedApp | null>;
  appVersion: string;
  modelStatus: ModelStatus | null;
  onModelStatusChange: (status: ModelStatus | null) => void;
  lastSessionMetrics: SessionMetrics | null;
  /**
   * Called when a shortcut field starts capturing keys, and `onCaptureEnd` when it stops (also when
   * the panel goes away mid-capture). The owner suspends the global shortcuts in between: while they
   * are registered the system hands their chords to the shortcut handler instead of the page, so
   * pressing the current record chord would start a dictation rather than be captured.
   */
  onCaptureStart?: () => void;
  onCaptureEnd?: () => void;
}
