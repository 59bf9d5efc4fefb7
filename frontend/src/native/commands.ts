// Typed wrappers for the program's own commands. Argument keys are the camelCase keys the native
// dispatcher reads; result types mirror the JSON the native side answers with (snake_case fields,
// except `className`). Every wrapper rejects with the native error text unchanged.

import { invoke, invokeWithChannel } from './bridge';

export type InsertMode = 'paste' | 'plain_text' | 'type';

/** The popup's status words; any other text shows "RECORDING" natively, so the page sends only these. */
export type IndicatorStatus = 'idle' | 'recording' | 'processing' | 'error' | 'cancelled';

export interface TranscriptionResult {
  text: string;
  /** "stream", "cloud" or "local". */
  source: string;
  transcription_ms: number;
  /** Null when the native duration was not finite. */
  audio_duration_seconds: number | null;
}

export interface FocusedApp {
  /** Window title. */
  name: string;
  /** Window class. */
  className: string;
  /** Executable file name. */
  exe: string;
}

export interface ModelStatus {
  downloaded: boolean;
  path: string;
  bytes: number;
  expected_bytes: number;
}

export interface AudioFormatInfo {
  sample_rate: number;
  channels: number;
  sample_format: string;
}

export interface HealthSnapshot {
  audio_devices: string[];
  audio_format: AudioFormatInfo;
  last_error: string | null;
}

export interface SessionMetrics {
  source: string;
  transcription_ms: number;
  paste_ms: number;
  /** The native side answers without this key when it holds no value; the page may send null. */
  format_ms?: number | null;
  total_to_paste_ms: number;
  /** ISO 8601 in UTC with milliseconds and "Z". */
  recorded_at: string;
}

/** Engine settings that both start and stop send (null means absent to the native side). */
export interface StopRecordingArgs {
  language: string | null;
  speedModeEnabled: boolean | null;
  transcriptionMode: string | null;
  transcriptionEngine: string | null;
  customVocabulary: string[] | null;
  /** Bearer token for a cloud engine, null otherwise. */
  authTokenParam: string | null;
}

export interface StartRecordingArgs extends StopRecordingArgs {
  streamingProvider: string | null;
}

export function pasteText(text: string, insertMode: InsertMode | null): Promise<null> {
  return invoke('paste_text', { text, insertMode });
}

export function setTrayIcon(recording: boolean): Promise<null> {
  return invoke('set_tray_icon', { recording });
}

export function startRecording(args: StartRecordingArgs): Promise<null> {
  // Keys in the order the command declares them.
  const {
    language,
    speedModeEnabled,
    transcriptionMode,
    transcriptionEngine,
    streamingProvider,
    customVocabulary,
    authTokenParam,
  } = args;
  return invoke('start_recording', {
    language,
    speedModeEnabled,
    transcriptionMode,
    transcriptionEngine,
    streamingProvider,
    customVocabulary,
    authTokenParam,
  });
}

export function stopRecording(args: StopRecordingArgs): Promise<TranscriptionResult> {
  const { language, speedModeEnabled, transcriptionMode, transcriptionEngine, customVocabulary, authTokenParam } =
    args;
  return invoke('stop_recording', {
    language,
    speedModeEnabled,
    transcriptionMode,
    transcriptionEngine,
    customVocabulary,
    authTokenParam,
  });
}

export function cancelRecording(): Promise<null> {
  return invoke('cancel_recording', {});
}

export function setLastError(message: string | null): Promise<null> {
  return invoke('set_last_error', { message });
}

export function setAuthToken(token: string | null): Promise<null> {
  return invoke('set_auth_token', { token });
}

/** Downloads the local model; `onProgress` receives whole percentages from 0 to 100. */
export function downloadModel(onProgress: (percent: number) => void): Promise<null> {
  return invokeWithChannel(onProgress, (channel) => invoke('download_model', { onProgress: channel }));
}

export function getFocusedApp(): Promise<FocusedApp> {
  return invoke('get_focused_app', {});
}

/** Chooses the input device by name; null goes back to the system's default microphone. */
export function setAudioDevice(name: string | null): Promise<null> {
  return invoke('set_audio_device', { name });
}

/** Transcribes 16 kHz mono 16-bit PCM with the local engine. */
export function transcribeLocal(audioBytes: Uint8Array, language: string | null): Promise<string> {
  // The command takes a JSON array of byte values; a typed array would serialise as an object.
  return invoke('transcribe_local', { audioBytes: Array.from(audioBytes), language });
}

export function warmLocalModel(): Promise<null> {
  return invoke('warm_local_model', {});
}

export function getModelStatus(): Promise<ModelStatus> {
  return invoke('get_model_status', {});
}

export function getAudioDevices(): Promise<string[]> {
  return invoke('get_audio_devices', {});
}

/** Writes the last recording's raw PCM to a file; resolves with its path. */
export function saveLastRecording(): Promise<string> {
  return invoke('save_last_recording', {});
}

export function getHealthSnapshot(): Promise<HealthSnapshot> {
  return invoke('get_health_snapshot', {});
}

export function setIndicatorStatus(status: IndicatorStatus): Promise<null> {
  return invoke('set_indicator_status', { status });
}

export function getAudioFormatInfo(): Promise<AudioFormatInfo> {
  return invoke('get_audio_format_info', {});
}

/** The text of the last successful stop, or null. */
export function getLastTranscription(): Promise<string | null> {
  return invoke('get_last_transcription', {});
}

export function setLastSessionMetrics(metrics: SessionMetrics): Promise<null> {
  return invoke('set_last_session_metrics', { metrics });
}

export function getLastSessionMetrics(): Promise<SessionMetrics | null> {
  return invoke('get_last_session_metrics', {});
}
