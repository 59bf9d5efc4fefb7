// Settings records as a file edited by hand or written by another version may hold them: every
// known field with a value of another kind than its default's, and every field null.

import { DEFAULT_SETTINGS, type Settings } from '../features/settings/settings-model';

export const WRONG_KINDS: Record<keyof Settings, unknown> = {
  recordHotkey: 42,
  cancelHotkey: 7,
  replayHotkey: true,
  recordingMode: ['toggle'],
  inputDeviceId: 5,
  noiseHandling: false,
  language: { code: 'en' },
  formatterEnabled: 'yes',
  formatterTiming: 0,
  tone: ['normal'],
  speedModeEnabled: 'no',
  transcriptionEngine: 3,
  transcriptionMode: false,
  customVocabulary: { word: 'Tallowquill' },
  formatterApplyMode: 2,
  silenceAutoStopMs: '500',
  streamingProvider: 1,
  batchProvider: 9,
  localStreamingEnabled: 'false',
  insertMode: 4,
  appOverrides: { id: 'mine' },
  launchAtStartup: 'true',
  autoUpdate: 1,
  lastError: 12,
  appVersion: 1.2,
  usageStats: { totalWordsTranscribed: '12', wordsTodayDate: 5, totalAudioSeconds: null, firstUsedDate: [] },
};

export const ALL_NULL: Record<keyof Settings, null> = Object.fromEntries(
  Object.keys(DEFAULT_SETTINGS).map((key) => [key, null]),
) as Record<keyof Settings, null>;
