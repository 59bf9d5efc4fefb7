import type { SettingsPanelProps } from './types';

// Stand-in until the Transcription tab lands; that file replaces this one.
export function TranscriptionSettingsTab(_props: SettingsPanelProps) {
  return null;
}
