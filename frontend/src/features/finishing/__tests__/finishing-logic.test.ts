import { describe, expect, it } from 'vitest';
import type { FocusedApp } from '../../../native/commands';
import { type AppOverride, DEFAULT_APP_OVERRIDES, DEFAULT_SETTINGS } from '../../settings/settings-model';
import { planCleanup } from '../cleanup-plan';
import { HISTORY_LIMIT, addHistoryEntry, createHistoryEntry, replaceHistoryText } from '../history';
import { resolveInsertMode } from '../insert-mode';
import { buildSessionMetrics, sessionMetricsLine } from '../session-metrics';
import { countWords } from '../word-count';

describe('countWords', () => {
  it.each([
    ['', 0],
    ['   \n\t ', 0],
    ['one', 1],
    ['  leading and trailing  ', 3],
    ['tabs\tand\nnew\r\nlines', 4],
    ['no-break\u00a0space', 2],
    ['punctuation , counts', 3],
  ])('%j has %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

describe('planCleanup', () => {
  const en = { formatterEnabled: true, language: 'en', formatterTiming: 'before_paste' } as const;
  it.each([
    ['8 words are never cleaned up', en, 8, 'none'],
    ['9 words before the paste', en, 9, 'before_paste'],
    ['immediate timing cleans up in the background', { ...en, formatterTiming: 'immediate' }, 9, 'background'],
    ['switched off', { ...en, formatterEnabled: false }, 20, 'none'],
    ['automatic language', { ...en, language: 'auto' }, 20, 'none'],
    ['another language', { ...en, language: 'fr' }, 20, 'none'],
  ] as const)('%s', (_name, settings, words, plan) => {
    expect(planCleanup(settings, words)).toBe(plan);
  });
});

describe('resolveInsertMode', () => {
  const app = (fields: Partial<FocusedApp>): FocusedApp => ({ name: '', className: '', exe: '', ...fields });
  const withDefaults = { insertMode: 'plain_text', appOverrides: [...DEFAULT_APP_OVERRIDES] } as const;
  const entry = (fields: Partial<AppOverride>): AppOverride => ({
    id: 'e',
    matchOn: 'exe',
    matchValue: '',
    insertMode: 'type',
    label: '',
    ...fields,
  });

  it.each([
    ['no application', null, withDefaults, 'plain_text'],
    ['executable in capitals', app({ exe: 'WT.EXE' }), withDefaults, 'type'],
    ['title containing terminal in any case', app({ name: 'bash — GNOME TERMINAL' }), withDefaults, 'type'],
    ['title that is part of the value', app({ name: 'Term' }), withDefaults, 'type'],
    ['class compared for a class entry', app({ className: 'Konsole', exe: 'bash' }), withDefaults, 'type'],
    ['empty class never matches a class entry', app({ name: 'Editor', exe: 'code.exe' }), withDefaults, 'plain_text'],
    ['no entry matches', app({ name: 'Notes', className: 'Notepad', exe: 'notepad.exe' }), withDefaults, 'plain_text'],
    [
      'the first match in list order wins',
      app({ exe: 'code.exe' }),
      { insertMode: 'paste', appOverrides: [entry({ matchValue: 'code', insertMode: 'plain_text' }), entry({ matchValue: 'code.exe' })] },
      'plain_text',
    ],
    [
      'an unknown matchOn compares the executable',
      app({ name: 'code.exe', exe: 'vim' }),
      { insertMode: 'paste', appOverrides: [entry({ matchOn: 'title' as AppOverride['matchOn'], matchValue: 'vim' })] },
      'type',
    ],
    [
      'an entry without a mode gives the settings mode',
      app({ exe: 'vim' }),
      { insertMode: 'paste', appOverrides: [entry({ matchValue: 'vim', insertMode: '' as AppOverride['insertMode'] })] },
      'paste',
    ],
    [
      'an empty match value never matches',
      app({ exe: 'vim' }),
      { insertMode: 'paste', appOverrides: [entry({ matchValue: '' })] },
      'paste',
    ],
  ] as const)('%s', (_name, focused, settings, mode) => {
    expect(resolveInsertMode(focused, settings)).toBe(mode);
  });

  it('uses the settings mode by default', () => {
    expect(resolveInsertMode(null, DEFAULT_SETTINGS)).toBe('paste');
  });
});

describe('history', () => {
  it('makes an entry with the time as id and its word count', () => {
    const now = new Date(2025, 2, 4, 9, 5, 0);
    expect(createHistoryEntry('hello there world', now)).toEqual({
      id: String(now.getTime()),
      text: 'hello there world',
      timestamp: now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
      wordCount: 3,
    });
  });

  it('keeps the newest 50, newest first', () => {
    let entries = addHistoryEntry([], createHistoryEntry('first', new Date(1000)));
    for (let i = 2; i <= HISTORY_LIMIT + 1; i++) {
      entries = addHistoryEntry(entries, createHistoryEntry(`entry ${i}`, new Date(i * 1000)));
    }

    expect(entries).toHaveLength(HISTORY_LIMIT);
    expect(entries[0].text).toBe('entry 51');
    expect(entries.at(-1)?.text).toBe('entry 2');
  });

  it('puts a cleaned-up text into its entry only, and ignores an entry that has dropped off', () => {
    const older = createHistoryEntry('um so hello', new Date(1000));
    const newer = createHistoryEntry('other text', new Date(2000));
    const entries = [newer, older];

    expect(replaceHistoryText(entries, older.id, 'So, hello.')).toEqual([
      newer,
      { ...older, text: 'So, hello.', wordCount: 2 },
    ]);
    expect(replaceHistoryText(entries, '999', 'gone')).toEqual(entries);
    expect(entries[1].text).toBe('um so hello');
  });
});

describe('buildSessionMetrics', () => {
  const result = { source: 'cloud', transcription_ms: 700 };
  const times = { stopStartedAt: 1000, pasteStartedAt: 1800.4, pasteEndedAt: 1850.2, builtAt: 1851.6 };
  const now = new Date('2025-03-04T10:11:12.345Z');

  it('times the paste and the wait from the stop, without a clean-up before the paste', () => {
    expect(buildSessionMetrics(result, times, false, now)).toEqual({
      source: 'cloud',
      transcription_ms: 700,
      paste_ms: 50,
      format_ms: null,
      total_to_paste_ms: 850,
      recorded_at: '2025-03-04T10:11:12.345Z',
    });
  });

  it('spans the clean-up from the stop to the record, and falls back to the paste without a stop time', () => {
    expect(buildSessionMetrics(result, times, true, now).format_ms).toBe(852);
    expect(buildSessionMetrics(result, { ...times, stopStartedAt: null }, false, now).total_to_paste_ms).toBe(50);
  });

  it('writes the console line', () => {
    const metrics = buildSessionMetrics(result, times, false, now);
    expect(sessionMetricsLine(metrics)).toBe(
      '[TQ] Session metrics: total_to_paste=850ms transcription=700ms paste=50ms source=cloud',
    );
  });
});
