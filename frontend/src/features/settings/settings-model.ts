// The settings record kept whole under the key "settings" of the page's store file, its defaults,
// the engine fields derived from the chosen engine, and the normalisation of a stored record.

import type { InsertMode } from '../../native/commands';

export const TRANSCRIPTION_ENGINES = ['local', 'streaming', 'batch'] as const;
export const RECORDING_MODES = ['toggle', 'hold'] as const;
export const LANGUAGES = ['auto', 'en', 'af', 'fr', 'es', 'de', 'pt', 'my', 'zh', 'ja', 'ar'] as const;
export const INSERT_MODES = ['paste', 'plain_text', 'type'] as const satisfies readonly InsertMode[];

export type TranscriptionEngine = (typeof TRANSCRIPTION_ENGINES)[number];
export type RecordingMode = (typeof RECORDING_MODES)[number];
export type Language = (typeof LANGUAGES)[number];

export interface AppOverride {
  id: string;
  /** Which field of the focused application is compared; any other value compares `exe`. */
  matchOn: 'name' | 'exe' | 'class';
  /** Compared without regard to case. */
  matchValue: string;
  insertMode: InsertMode;
  label: string;
}

export interface UsageStats {
  totalWordsTranscribed: number;
  totalRequestsCount: number;
  wordsToday: number;
  /** YYYY-MM-DD (UTC day) that `wordsToday` belongs to. */
  wordsTodayDate: string;
  wordsThisWeek: number;
  /** YYYY-MM-DD of the local Monday that starts the week of `wordsThisWeek`. */
  wordsWeekStartDate: string;
  firstUsedDate: string;
  lastUsedDate: string;
  totalAudioSeconds: number;
  audioSecondsToday: number;
  audioSecondsTodayDate: string;
  audioSecondsThisWeek: number;
  audioSecondsWeekStartDate: string;
}

export interface Settings {
  recordHotkey: string;
  cancelHotkey: string;
  replayHotkey: string;
  recordingMode: RecordingMode;
  /** A device name; null is the system's default microphone. */
  inputDeviceId: string | null;
  noiseHandling: 'accuracy' | 'speed';
  language: Language;
  formatterEnabled: boolean;
  formatterTiming: 'immediate' | 'before_paste';
  tone: 'normal' | 'casual' | 'very_casual';
  /** Derived: true exactly when the engine is "local". */
  speedModeEnabled: boolean;
  transcriptionEngine: TranscriptionEngine;
  /** Derived: "streaming" exactly when the engine is "streaming". */
  transcriptionMode: 'batch' | 'streaming';
  customVocabulary: string[];
  formatterApplyMode: 'history_only' | 'prompt_replace';
  silenceAutoStopMs: number;
  streamingProvider: 'deepgram' | 'assemblyai';
  batchProvider: string;
  localStreamingEnabled: boolean;
  insertMode: InsertMode;
  appOverrides: AppOverride[];
  launchAtStartup: boolean;
  autoUpdate: boolean;
  lastError: string | null;
  appVersion: string;
  usageStats: UsageStats;
}

export type SettingKey = keyof Settings;

export const DEFAULT_APP_OVERRIDES: readonly AppOverride[] = [
  { id: 'windows-terminal', matchOn: 'exe', matchValue: 'wt.exe', insertMode: 'type', label: 'Windows Terminal' },
  { id: 'command-prompt', matchOn: 'exe', matchValue: 'cmd.exe', insertMode: 'type', label: 'Command Prompt' },
  { id: 'linux-terminal', matchOn: 'name', matchValue: 'Terminal', insertMode: 'type', label: 'Linux Terminal' },
  { id: 'konsole', matchOn: 'class', matchValue: 'konsole', insertMode: 'type', label: 'Konsole' },
];

export const DEFAULT_USAGE_STATS: Readonly<UsageStats> = {
  totalWordsTranscribed: 0,
  totalRequestsCount: 0,
  wordsToday: 0,
  wordsTodayDate: '',
  wordsThisWeek: 0,
  wordsWeekStartDate: '',
  firstUsedDate: '',
  lastUsedDate: '',
  totalAudioSeconds: 0,
  audioSecondsToday: 0,
  audioSecondsTodayDate: '',
  audioSecondsThisWeek: 0,
  audioSecondsWeekStartDate: '',
};

/** The defaults, in the order a normalised record keeps its keys. Nested values are fresh copies. */
export function defaultSettings(): Settings {
  return {
    recordHotkey: 'Ctrl+Space',
    cancelHotkey: 'Escape',
    replayHotkey: 'Ctrl+Shift+V',
    recordingMode: 'toggle',
    inputDeviceId: null,
    noiseHandling: 'accuracy',
    language: 'auto',
    formatterEnabled: true,
    formatterTiming: 'immediate',
    tone: 'normal',
    speedModeEnabled: false,
    transcriptionEngine: 'batch',
    transcriptionMode: 'batch',
    customVocabulary: [],
    formatterApplyMode: 'history_only',
    silenceAutoStopMs: 0,
    streamingProvider: 'deepgram',
    batchProvider: 'groq',
    localStreamingEnabled: false,
    insertMode: 'paste',
    appOverrides: DEFAULT_APP_OVERRIDES.map((entry) => ({ ...entry })),
    launchAtStartup: true,
    autoUpdate: true,
    lastError: null,
    appVersion: '',
    usageStats: { ...DEFAULT_USAGE_STATS },
  };
}

export const DEFAULT_SETTINGS: Readonly<Settings> = defaultSettings();

type StoredRecord = { [key: string]: unknown };

function isRecord(value: unknown): value is StoredRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Whether a stored "settings" entry is a record at all (a list or a text cannot be read as one). */
export const isSettingsRecord = isRecord;

const isOneOf = <T extends string>(options: readonly T[], value: unknown): value is T =>
  typeof value === 'string' && (options as readonly string[]).includes(value);

/**
 * The engine of a stored record, which may come from a version that only had the speed-mode and
 * transcription-mode fields. A `transcriptionEngine` this version does not offer ("hybrid") falls
 * through to those fields, as the native side's choice of engine does, so both run the same engine.
 */
export function engineFromSettings(stored: unknown): TranscriptionEngine {
  if (!isRecord(stored)) {
    return 'batch';
  }
  const engine = typeof stored.transcriptionEngine === 'string' ? stored.transcriptionEngine.trim() : undefined;
  if (isOneOf(TRANSCRIPTION_ENGINES, engine)) {
    return engine;
  }
  if (stored.speedModeEnabled === true) {
    return 'local';
  }
  return stored.transcriptionMode === 'streaming' ? 'streaming' : 'batch';
}

/** The three engine fields, which must always agree: the native side chooses its engine from them. */
export function engineFlags(
  engine: TranscriptionEngine,
): Pick<Settings, 'transcriptionEngine' | 'speedModeEnabled' | 'transcriptionMode'> {
  return {
    transcriptionEngine: engine,
    speedModeEnabled: engine === 'local',
    transcriptionMode: engine === 'streaming' ? 'streaming' : 'batch',
  };
}

export const isCloudEngine = (engine: string): boolean => engine === 'streaming' || engine === 'batch';
export const isLocalEngine = (engine: string): boolean => engine === 'local';

const OVERRIDE_TEXT_FIELDS = ['id', 'matchOn', 'matchValue', 'insertMode', 'label'] as const;

/**
 * Whether a stored override can be used: an object whose five fields are texts. A damaged entry
 * (null, a number where a text belongs) would break every paste and the panel that lists it.
 */
function isAppOverride(entry: unknown): entry is AppOverride {
  return isRecord(entry) && OVERRIDE_TEXT_FIELDS.every((field) => typeof entry[field] === 'string');
}

/** The kinds of value a stored field can hold, as JSON tells them apart. */
type ValueKind = 'text' | 'number' | 'flag' | 'list' | 'object' | 'null';

function kindOf(value: unknown): ValueKind | null {
  if (value === null) {
    return 'null';
  }
  if (Array.isArray(value)) {
    return 'list';
  }
  switch (typeof value) {
    case 'string':
      return 'text';
    case 'number':
      return 'number';
    case 'boolean':
      return 'flag';
    case 'object':
      return 'object';
    default:
      return null;
  }
}

/**
 * The settings that take one of a fixed set of texts. A stored text this version does not offer
 * reads as the default, as a value of another kind does: the panels show only offered values, and
 * what they show must be what every start and stop sends.
 */
export const SETTING_CHOICES = {
  recordingMode: RECORDING_MODES,
  noiseHandling: ['accuracy', 'speed'],
  language: LANGUAGES,
  formatterTiming: ['immediate', 'before_paste'],
  tone: ['normal', 'casual', 'very_casual'],
  formatterApplyMode: ['history_only', 'prompt_replace'],
  streamingProvider: ['deepgram', 'assemblyai'],
  insertMode: INSERT_MODES,
} as const satisfies { [K in SettingKey]?: readonly Settings[K][] };

/** Fields whose default is null and that otherwise hold a text. */
const TEXT_OR_NULL: ReadonlySet<string> = new Set(['inputDeviceId', 'lastError']);

function kindsOf(key: string, defaultValue: unknown): ReadonlyArray<ValueKind | null> {
  return TEXT_OR_NULL.has(key) ? ['text', 'null'] : [kindOf(defaultValue)];
}

/**
 * The stored values of the known keys that have their default's kind (text, number, flag, list,
 * object), and every key the defaults lack, as they are. A value of the right kind is kept even when
 * this version does not offer it: a newer version may have written it.
 */
function valuesOfTheirKind(stored: StoredRecord, defaults: object): StoredRecord {
  return Object.fromEntries(
    Object.entries(stored).filter(
      ([key, value]) =>
        !Object.hasOwn(defaults, key) ||
        kindsOf(key, (defaults as StoredRecord)[key]).includes(kindOf(value)),
    ),
  );
}

/** The stored closed choices that this version offers; the others are left out (they read as the default). */
function offeredChoices(stored: StoredRecord): StoredRecord {
  return Object.fromEntries(
    Object.entries(stored).filter(([key, value]) => {
      const options: readonly string[] | undefined = (SETTING_CHOICES as { [key: string]: readonly string[] })[key];
      return options === undefined || isOneOf(options, value);
    }),
  );
}

/**
 * A complete record from whatever was stored (absent on first start). Stored values of the kind
 * their default has are laid over the defaults; one of another kind (a file edited by hand or
 * written by another version) reads as the default, so no panel meets a number where a shortcut
 * text belongs, and so does a closed choice this version does not offer. Keys this version does not know follow the known ones and are written back as they
 * are. Damaged override entries and vocabulary items that are not texts are left out, and the
 * default overrides come back when no usable one is left.
 */
export function normalizeSettings(stored: unknown): Settings {
  const record = isRecord(stored) ? stored : {};
  const settings = {
    ...defaultSettings(),
    ...offeredChoices(valuesOfTheirKind(record, DEFAULT_SETTINGS)),
    ...engineFlags(engineFromSettings(stored)),
  } as Settings;
  // An override's insert mode that is not offered reads as the default one, as the record's own does.
  const overrides = Array.isArray(record.appOverrides)
    ? record.appOverrides
        .filter(isAppOverride)
        .map((entry) => (isOneOf(INSERT_MODES, entry.insertMode) ? entry : { ...entry, insertMode: DEFAULT_SETTINGS.insertMode }))
    : [];
  settings.appOverrides = overrides.length > 0 ? overrides : DEFAULT_APP_OVERRIDES.map((entry) => ({ ...entry }));
  const usage = isRecord(record.usageStats) ? record.usageStats : {};
  settings.usageStats = { ...DEFAULT_USAGE_STATS, ...valuesOfTheirKind(usage, DEFAULT_USAGE_STATS) };
  // Only texts: the native side refuses a whole start or stop whose vocabulary holds anything else.
  settings.customVocabulary = Array.isArray(record.customVocabulary)
    ? record.customVocabulary.filter((word): word is string => typeof word === 'string')
    : [];
  return settings;
}

/** The defaults, keeping the usage counters and the cached version; the last error is cleared. */
export function defaultsKeepingUsage(usageStats: UsageStats, appVersion: string): Settings {
  return { ...defaultSettings(), usageStats, appVersion, lastError: null };
}

/** Keys of a record that this version does not know (carried from a newer version's store). */
export function unknownKeys(record: Settings): StoredRecord {
  return Object.fromEntries(Object.entries(record).filter(([key]) => !Object.hasOwn(DEFAULT_SETTINGS, key)));
}
