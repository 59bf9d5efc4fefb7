import type { AudioFormatInfo } from '../../native/commands';

/** "16000 Hz · Mono · I16": the format the recorder negotiated with the device. */
export function formatAudioFormat(format: AudioFormatInfo | null | undefined): string {
  if (format == null) {
    return 'No recording format captured yet';
  }
  const channels =
    format.channels === 1 ? 'Mono' : format.channels === 2 ? 'Stereo' : `${format.channels}ch`;
  return `${format.sample_rate} Hz · ${channels} · ${format.sample_format.toUpperCase()}`;
}
