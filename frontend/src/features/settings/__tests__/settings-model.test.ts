import { describe, expect, it } from 'vitest';
import { ALL_NULL, WRONG_KINDS } from '../../../test/stored-settings';
import { resolveInsertMode } from '../../finishing/insert-mode';
import {
  DEFAULT_APP_OVERRIDES,
  DEFAULT_SETTINGS,
  DEFAULT_USAGE_STATS,
  SETTING_CHOICES,
  type Settings,
  type TranscriptionEngine,
  engineFlags,
  engineFromSettings,
  normalizeSettings,
} from '../settings-model';

const overrideOfMine = { id: 'mine', matchOn: 'exe', matchValue: 'vim.exe', insertMode: 'type', label: 'Vim' };

describe('normalizeSettings', () => {
  // Stored record -> the fields of the normalised record that must hold.
  it.each<[string, unknown, Partial<Settings>]>([
    ['nothing stored', undefined, DEFAULT_SETTINGS],
    ['a stored value that is not a record', 'garbage', DEFAULT_SETTINGS],
    ['stored values are laid over the defaults', { language: 'fr', insertMode: 'type' }, { language: 'fr', insertMode: 'type', tone: 'normal' }],
    [
      'speed mode of an older version means local',
      { speedModeEnabled: true, transcriptionMode: 'streaming' },
      { transcriptionEngine: 'local', speedModeEnabled: true, transcriptionMode: 'batch' },
    ],
    [
      'streaming mode of an older version means streaming',
      { transcriptionMode: 'streaming' },
      { transcriptionEngine: 'streaming', speedModeEnabled: false, transcriptionMode: 'streaming' },
    ],
    [
      'the engine wins over stale flags',
      { transcriptionEngine: 'batch', speedModeEnabled: true, transcriptionMode: 'streaming' },
      { transcriptionEngine: 'batch', speedModeEnabled: false, transcriptionMode: 'batch' },
    ],
    [
      'an empty engine text falls back to the flags',
      { transcriptionEngine: '', speedModeEnabled: true },
      { transcriptionEngine: 'local', speedModeEnabled: true, transcriptionMode: 'batch' },
    ],
    ['an empty override list brings back the defaults', { appOverrides: [] }, { appOverrides: [...DEFAULT_APP_OVERRIDES] }],
    ['a non-list of overrides brings back the defaults', { appOverrides: 'x' }, { appOverrides: [...DEFAULT_APP_OVERRIDES] }],
    ['stored overrides are kept as they are', { appOverrides: [overrideOfMine] }, { appOverrides: [overrideOfMine] } as Partial<Settings>],
    [
      'damaged override entries are left out, the good ones kept in order',
      {
        appOverrides: [
          null,
          overrideOfMine,
          { ...overrideOfMine, id: 'number', matchValue: 42 },
          'wt.exe',
          [],
          { ...overrideOfMine, id: 'no-mode', insertMode: null },
          { id: 'no-label', matchOn: 'exe', matchValue: 'x.exe', insertMode: 'type' },
          { ...overrideOfMine, id: 'object-label', label: { text: 'Vim' } },
          { ...overrideOfMine, id: 'odd-match', matchOn: 'title' },
        ],
      },
      { appOverrides: [overrideOfMine, { ...overrideOfMine, id: 'odd-match', matchOn: 'title' }] } as Partial<Settings>,
    ],
    ['a list of damaged overrides only brings back the defaults', { appOverrides: [null, 7] }, { appOverrides: [...DEFAULT_APP_OVERRIDES] }],
    ['a null vocabulary is the empty list', { customVocabulary: null }, { customVocabulary: [] }],
    ['a stored vocabulary is kept', { customVocabulary: ['Tallowquill'] }, { customVocabulary: ['Tallowquill'] }],
    [
      'vocabulary items that are not texts are left out',
      { customVocabulary: [7, 'Tallowquill', null, { word: 'x' }, ['y'], '', true] },
      { customVocabulary: ['Tallowquill', ''] },
    ],
    [
      'missing audio counters read 0 and the empty text',
      { usageStats: { totalWordsTranscribed: 120, wordsTodayDate: '2025-03-04' } },
      { usageStats: { ...DEFAULT_USAGE_STATS, totalWordsTranscribed: 120, wordsTodayDate: '2025-03-04' } },
    ],
    ['null usage counters are the defaults', { usageStats: null }, { usageStats: DEFAULT_USAGE_STATS }],
  ])('%s', (_name, stored, expected) => {
    expect(normalizeSettings(stored)).toMatchObject(expected);
  });

  it.each<[string, unknown]>([
    ['every field of another kind', WRONG_KINDS],
    ['every field null', ALL_NULL],
  ])('%s reads as the defaults', (_name, stored) => {
    expect(normalizeSettings(stored)).toEqual(DEFAULT_SETTINGS);
  });

  it.each<[string, Partial<Record<keyof Settings, unknown>>, Partial<Settings>]>([
    ['an object where a list belongs', { customVocabulary: { 0: 'a' }, appOverrides: { 0: overrideOfMine } }, { customVocabulary: [], appOverrides: [...DEFAULT_APP_OVERRIDES] }],
    ['a number as text', { silenceAutoStopMs: '500', recordHotkey: 'Alt+Q' }, { silenceAutoStopMs: 0, recordHotkey: 'Alt+Q' }],
    ['a text or null field keeps its text', { inputDeviceId: 'USB Mic', lastError: 'Error: boom' }, { inputDeviceId: 'USB Mic', lastError: 'Error: boom' }],
    [
      'a number of the right kind that this version does not expect is kept',
      { silenceAutoStopMs: -1, batchProvider: 'future-provider' },
      { silenceAutoStopMs: -1, batchProvider: 'future-provider' },
    ],
    [
      'usage counters of another kind read 0 or the empty text; the others are kept',
      { usageStats: { totalWordsTranscribed: '12', wordsTodayDate: 5, totalRequestsCount: 3, lastUsedDate: '2025-03-04', audioSecondsToday: null } as never },
      { usageStats: { ...DEFAULT_USAGE_STATS, totalRequestsCount: 3, lastUsedDate: '2025-03-04' } },
    ],
  ])('%s', (_name, stored, expected) => {
    expect(normalizeSettings(stored)).toMatchObject(expected);
  });

  // Every closed choice: a text this version does not offer reads as the default, so the drop-down
  // shows what every start and stop sends; an offered one is kept.
  it.each(Object.entries(SETTING_CHOICES))('%s outside its options reads as the default', (key, options) => {
    const settingKey = key as keyof Settings;
    expect(normalizeSettings({ [key]: 'not-offered' })[settingKey]).toBe(DEFAULT_SETTINGS[settingKey]);
    expect(normalizeSettings({ [key]: ` ${options[0]}` })[settingKey]).toBe(DEFAULT_SETTINGS[settingKey]);
    const other = options.find((option) => option !== DEFAULT_SETTINGS[settingKey]);
    expect(normalizeSettings({ [key]: other })[settingKey]).toBe(other);
  });

  it('an override whose insert mode is not offered keeps its match and reads the default insert mode', () => {
    const settings = normalizeSettings({ insertMode: 'type', appOverrides: [{ ...overrideOfMine, insertMode: 'dictate' }] });
    expect(settings.appOverrides).toEqual([{ ...overrideOfMine, insertMode: 'paste' }]);
    expect(resolveInsertMode({ name: 'Vim', className: 'vim', exe: 'vim.exe' }, settings)).toBe('paste');
  });

  it('carries unknown keys of any kind, in the record and in the usage counters', () => {
    const normalised = normalizeSettings({ futureNull: null, futureList: [1], usageStats: { futureCounter: 'x', wordsToday: 4 } });
    expect(normalised).toMatchObject({ futureNull: null, futureList: [1] });
    expect(normalised.usageStats).toEqual({ ...DEFAULT_USAGE_STATS, wordsToday: 4, futureCounter: 'x' });
  });

  it('a record with a damaged override still resolves the insert mode of every window', () => {
    const settings = normalizeSettings({ insertMode: 'paste', appOverrides: [null, { ...overrideOfMine, matchValue: null }, overrideOfMine] });
    const app = { name: 'notes.txt - Vim', className: 'vim', exe: 'vim.exe' };
    expect(resolveInsertMode(app, settings)).toBe('type');
    expect(resolveInsertMode({ ...app, exe: 'gedit' }, settings)).toBe('paste');
  });

  it('carries unknown keys after the known ones, in the default key order', () => {
    const normalised = normalizeSettings({ futureKey: { nested: 1 }, language: 'de', recordHotkey: 'Alt+Q' });

    expect(Object.keys(normalised)).toEqual([...Object.keys(DEFAULT_SETTINGS), 'futureKey']);
    expect(normalised).toMatchObject({ futureKey: { nested: 1 }, language: 'de', recordHotkey: 'Alt+Q' });
  });

  it('hands out fresh default lists, so changing one record leaves the defaults alone', () => {
    const first = normalizeSettings(undefined);
    first.appOverrides.pop();
    first.usageStats.totalRequestsCount = 9;

    expect(normalizeSettings(undefined).appOverrides).toHaveLength(4);
    expect(DEFAULT_SETTINGS.usageStats.totalRequestsCount).toBe(0);
  });
});

describe('engine fields', () => {
  it.each([
    ['local', { transcriptionEngine: 'local', speedModeEnabled: true, transcriptionMode: 'batch' }],
    ['streaming', { transcriptionEngine: 'streaming', speedModeEnabled: false, transcriptionMode: 'streaming' }],
    ['batch', { transcriptionEngine: 'batch', speedModeEnabled: false, transcriptionMode: 'batch' }],
  ] as const)('%s', (engine, flags) => {
    expect(engineFlags(engine)).toEqual(flags);
  });

  // The native side reads an engine it does not offer through the older fields; so does the page.
  it.each<[string, unknown, string]>([
    ['a newer engine with the batch flags', { transcriptionEngine: 'hybrid', speedModeEnabled: false, transcriptionMode: 'batch' }, 'batch'],
    ['a newer engine with speed mode', { transcriptionEngine: 'hybrid', speedModeEnabled: true }, 'local'],
    ['a newer engine with streaming mode', { transcriptionEngine: 'hybrid', transcriptionMode: 'streaming' }, 'streaming'],
    ['an engine in another case', { transcriptionEngine: 'Local', transcriptionMode: 'streaming' }, 'streaming'],
    ['an engine with white space around it', { transcriptionEngine: ' local ', transcriptionMode: 'streaming' }, 'local'],
  ])('%s', (_name, stored, engine) => {
    expect(engineFromSettings(stored)).toBe(engine);
    expect(normalizeSettings(stored)).toMatchObject(engineFlags(engine as TranscriptionEngine));
  });

  it('reads "batch" from a missing record', () => {
    expect(engineFromSettings(undefined)).toBe('batch');
    expect(engineFromSettings(null)).toBe('batch');
  });
});
