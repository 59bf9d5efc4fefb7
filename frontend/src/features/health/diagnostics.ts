// The diagnostics report: the settings that shape a dictation, the state the shell holds and the
// last health-check rows, saved as a JSON file through the web view's download. The report is
// built from a fixed list of fields, so no token, password or other sign-in secret can reach it.

import type { AudioFormatInfo, ModelStatus, SessionMetrics } from '../../native/commands';
import type { Settings, UsageStats } from '../settings/settings-model';
import type { HealthCheck } from './health-check';

export interface DiagnosticsReport {
  generatedAt: string;
  appVersion: string;
  os: string;
  selectedAudioDevice: string;
  audioFormat: AudioFormatInfo | null;
  speedModeEnabled: boolean;
  transcriptionEngine: Settings['transcriptionEngine'];
  transcriptionMode: Settings['transcriptionMode'];
  streamingProvider: Settings['streamingProvider'];
  batchProvider: string;
  formatterTiming: Settings['formatterTiming'];
  usageStats: UsageStats;
  modelStatus: ModelStatus | null;
  lastSessionMetrics: SessionMetrics | null;
  lastError: string | null;
  offline: boolean;
  healthChecks: HealthCheck[];
}

/** What the shell holds at the moment of export. */
export interface DiagnosticsInputs {
  settings: Settings;
  /** The version the host reported; empty until it has. */
  shownVersion: string;
  audioFormat: AudioFormatInfo | null;
  modelStatus: ModelStatus | null;
  lastSessionMetrics: SessionMetrics | null;
  online: boolean;
  healthChecks: HealthCheck[];
}

/** How the export reaches the user; the web view's own unless a test hands in stand-ins. */
export interface DownloadEnvironment {
  /** Milliseconds since the Unix epoch. */
  now: () => number;
  userAgent: () => string;
  document: Document;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
}

export function browserDownloadEnvironment(): DownloadEnvironment {
  return {
    now: () => Date.now(),
    userAgent: () => globalThis.navigator?.userAgent ?? '',
    document: globalThis.document,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
  };
}

export const SYSTEM_DEFAULT_DEVICE = 'System Default';

/** "tallowquill-diagnostics-<ms since the epoch>.json". */
export function diagnosticsFileName(epochMs: number): string {
  return `tallowquill-diagnostics-${Math.trunc(epochMs)}.json`;
}

export function buildDiagnosticsReport(
  inputs: DiagnosticsInputs,
  epochMs: number,
  userAgent: string,
): DiagnosticsReport {
  const { settings } = inputs;
  return {
    generatedAt: new Date(epochMs).toISOString(),
    appVersion: inputs.shownVersion,
    os: userAgent,
    selectedAudioDevice: settings.inputDeviceId ?? SYSTEM_DEFAULT_DEVICE,
    audioFormat: inputs.audioFormat ?? null,
    speedModeEnabled: settings.speedModeEnabled,
    transcriptionEngine: settings.transcriptionEngine,
    transcriptionMode: settings.transcriptionMode,
    streamingProvider: settings.streamingProvider,
    batchProvider: settings.batchProvider,
    formatterTiming: settings.formatterTiming,
    usageStats: settings.usageStats,
    modelStatus: inputs.modelStatus ?? null,
    lastSessionMetrics: inputs.lastSessionMetrics ?? null,
    lastError: settings.lastError ?? null,
    offline: !inputs.online,
    healthChecks: inputs.healthChecks.map(({ id, label, status, detail, ms }) => ({ id, label, status, detail, ms })),
  };
}

/**
 * Writes the report as JSON with two-space indentation and starts its download at once through an
 * unattached <a download> link; the temporary address is released right after the click.
 */
export function exportDiagnostics(
  inputs: DiagnosticsInputs,
  environment: DownloadEnvironment = browserDownloadEnvironment(),
): void {
  const epochMs = environment.now();
  const report = buildDiagnosticsReport(inputs, epochMs, environment.userAgent());
  const file = new Blob([JSON.stringify(report, null, 2)], { type: 'application/json' });
  const url = environment.createObjectURL(file);
  const link = environment.document.createElement('a');
  link.href = url;
  link.download = diagnosticsFileName(epochMs);
  link.click();
  environment.revokeObjectURL(url);
}
