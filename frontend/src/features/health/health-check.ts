// The Diagnostics tab's health check: six probes run one after another (microphone list,
// transcription service, clean-up service, sign-in session, recording format, local model), each
// turning its own result or failure into one row. Framework-free: the page hands in the native
// calls, the service, the token and session lookups and a clock; tests hand in stand-ins.
//
// Every step has a time limit, so a stalled service or command ends as that step's failure row
// instead of leaving the run (and its disabled button) "running" for good.

import type { AudioFormatInfo, ModelStatus } from '../../native/commands';
import {
  type CloudService,
  PROBE_TIMEOUT_MS,
  probeFormatService,
  probeTranscriptionService,
  withTimeLimit,
} from '../cleanup/cloud-service';
import { type Settings, isLocalEngine } from '../settings/settings-model';

export type HealthStatus = 'running' | 'pass' | 'warn' | 'fail';

export type HealthCheckId = 'microphone' | 'groq' | 'format' | 'auth' | 'audio-format' | 'local-model';

/** One result row of the health check; keys in the order the diagnostics report writes them. */
export interface HealthCheck {
  id: HealthCheckId;
  label: string;
  status: HealthStatus;
  detail: string;
  /** Whole milliseconds the probe took; only the microphone and the two service checks set it. */
  ms?: number;
}

/** The rows a run starts with, in their fixed order. */
export function startingHealthChecks(): HealthCheck[] {
  return [
    { id: 'microphone', label: 'Microphone', status: 'running', detail: 'Checking input devices...' },
    { id: 'groq', label: 'Groq API', status: 'running', detail: 'Checking transcription endpoint...' },
    { id: 'format', label: 'Format API', status: 'running', detail: 'Checking formatter...' },
    { id: 'auth', label: 'Supabase Auth', status: 'running', detail: 'Checking session...' },
    { id: 'audio-format', label: 'Audio format', status: 'running', detail: 'Checking negotiated format...' },
    { id: 'local-model', label: 'Local model', status: 'running', detail: 'Checking Speed Mode model...' },
  ];
}

/** A reachable transcription service slower than this fails its row. */
export const SLOW_ENDPOINT_MS = 3000;

export const NO_MICROPHONE = 'No microphone found';
export const NO_SESSION = 'No active session';
export const NO_FORMAT = 'No recording format captured yet';

/** The native commands the health check invokes. */
export interface HealthCheckNative {
  getAudioDevices: () => Promise<string[]>;
  getAudioFormatInfo: () => Promise<AudioFormatInfo>;
  getModelStatus: () => Promise<ModelStatus>;
}

export interface HealthCheckDeps {
  native: HealthCheckNative;
  /** Whether the page runs inside the desktop host; outside it the native steps are skipped. */
  isDesktopShell: () => boolean;
  service: CloudService;
  /** A valid access token; fails (with a text containing "Not authenticated") without a session. */
  getBearerToken: () => Promise<string>;
  /** The sign-in client's current session, or null. */
  getSession: () => Promise<unknown>;
  getSettings: () => Pick<Settings, 'transcriptionEngine'>;
  /** High-resolution milliseconds. */
  now: () => number;
  /** Receives the whole row list after every change. */
  onRows: (rows: HealthCheck[]) => void;
  onAudioDevices: (devices: string[]) => void;
  onAudioFormat: (format: AudioFormatInfo) => void;
  onModelStatus: (status: ModelStatus) => void;
}

/** "16000 Hz · Mono · I16". */
export function describeAudioFormat(format: AudioFormatInfo): string {
  const channels =
    format.channels === 1 ? 'Mono' : format.channels === 2 ? 'Stereo' : `${format.channels}ch`;
  return `${format.sample_rate} Hz · ${channels} · ${String(format.sample_format).toUpperCase()}`;
}

/** The local-model row for the engine setting and the status read (null when none could be read). */
export function localModelRow(engine: string, status: ModelStatus | null): Pick<HealthCheck, 'status' | 'detail'> {
  const downloaded = status?.downloaded === true;
  if (isLocalEngine(engine)) {
    if (status === null) {
      // Nothing tells whether the model is there: say so rather than claim a cloud engine.
      return { status: 'warn', detail: 'Local engine selected but the model status could not be read' };
    }
    return downloaded
      ? { status: 'pass', detail: 'Local engine ready for offline transcription' }
      : { status: 'warn', detail: 'Local engine selected but model missing — switch to Batch or Streaming' };
  }
  return downloaded
    ? { status: 'pass', detail: `Cloud engine active (${engine}); local model available as backup` }
    : { status: 'pass', detail: `Cloud engine active (${engine})` };
}

/**
 * Runs the six checks in order and resolves with the final rows once all have ended; never
 * rejects. Rows are reported through `onRows` as they change.
 */
export async function runHealthCheck(deps: HealthCheckDeps): Promise<HealthCheck[]> {
  const limitMs = PROBE_TIMEOUT_MS;
  let rows = startingHealthChecks();
  deps.onRows(rows);

  const update = (id: HealthCheckId, change: Pick<HealthCheck, 'status' | 'detail'> & { ms?: number }) => {
    rows = rows.map((row) => (row.id === id ? { ...row, ...change } : row));
    deps.onRows(rows);
  };
  const elapsed = (since: number) => Math.round(deps.now() - since);
  /** A native answer within the limit, or null: outside the host, on failure or when it stalls. */
  const nativeAnswer = async <T>(call: () => Promise<T>): Promise<T | null> => {
    if (!deps.isDesktopShell()) {
      return null;
    }
    try {
      return await withTimeLimit(limitMs, () => call());
    } catch {
      return null;
    }
  };

  // Microphone.
  let started = deps.now();
  const answered = await nativeAnswer(deps.native.getAudioDevices);
  const devices = Array.isArray(answered) ? answered : [];
  deps.onAudioDevices(devices);
  update(
    'microphone',
    devices.length > 0
      ? { status: 'pass', detail: `${devices.length} input device(s) found`, ms: elapsed(started) }
      : { status: 'fail', detail: NO_MICROPHONE, ms: elapsed(started) },
  );

  // Transcription service: reachable is any answer below 500; slow answers still fail.
  started = deps.now();
  const reachable = await probeTranscriptionService(deps.service);
  const groqMs = elapsed(started);
  update('groq', {
    status: reachable && groqMs < SLOW_ENDPOINT_MS ? 'pass' : 'fail',
    detail: reachable ? 'Endpoint reachable' : 'Endpoint failed',
    ms: groqMs,
  });

  // Clean-up service, the token step included in its time.
  started = deps.now();
  const format = await probeFormatService(deps.getBearerToken, deps.service);
  update('format', { status: format.pass ? 'pass' : 'fail', detail: format.detail, ms: elapsed(started) });

  // Sign-in session: a failed or stalled lookup counts as no session.
  let session: unknown = null;
  try {
    session = await withTimeLimit(limitMs, () => deps.getSession());
  } catch {
    session = null;
  }
  update('auth', session != null ? { status: 'pass', detail: 'Logged in' } : { status: 'warn', detail: NO_SESSION });

  // Recording format.
  const audioFormat = await nativeAnswer(deps.native.getAudioFormatInfo);
  if (audioFormat != null) {
    deps.onAudioFormat(audioFormat);
    update('audio-format', { status: 'pass', detail: describeAudioFormat(audioFormat) });
  } else {
    update('audio-format', { status: 'warn', detail: NO_FORMAT });
  }

  // Local model.
  const modelStatus = await nativeAnswer(deps.native.getModelStatus);
  if (modelStatus != null) {
    deps.onModelStatus(modelStatus);
  }
  update('local-model', localModelRow(deps.getSettings().transcriptionEngine, modelStatus ?? null));

  return rows;
}
