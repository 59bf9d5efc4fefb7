import { describe, expect, it, vi } from 'vitest';
import type { FocusedApp, InsertMode, SessionMetrics } from '../../../native/commands';
import type { DictationScope, DictationState } from '../dictation-scope';
import { type Settings, defaultSettings } from '../../settings/settings-model';
import { APPLY_FORMATTED_QUESTION, FinishingStore, createFinisher } from '../finish-transcription';

const EIGHT = 'one two three four five six seven eight';
const NINE = `${EIGHT} nine`;
const cleanedOf = (text: string) => `${text.toUpperCase()}.`;

interface Rig {
  settings: Settings;
  store: FinishingStore;
  pastes: Array<[string, InsertMode | null]>;
  states: DictationState[];
  indicator: string[];
  errors: string[];
  sentMetrics: SessionMetrics[];
  formatCalls: string[];
  confirmAnswer: boolean;
  questions: string[];
  logs: string[];
  timers: Array<[number, () => void]>;
  finisher: ReturnType<typeof createFinisher>;
  scope: DictationScope;
  failPaste: string | null;
  focusedApp: FocusedApp | null;
}

function rig(change: Partial<Settings> = {}, inShell = true): Rig {
  const r = {
    settings: { ...defaultSettings(), ...change },
    store: new FinishingStore(),
    pastes: [],
    states: [],
    indicator: [],
    errors: [],
    sentMetrics: [],
    formatCalls: [],
    confirmAnswer: true,
    questions: [],
    logs: [],
    timers: [],
    failPaste: null,
    focusedApp: { name: 'notes — Terminal', className: 'xterm', exe: 'xterm' },
  } as unknown as Rig;
  let clock = 1000;
  r.finisher = createFinisher({
    store: r.store,
    getSettings: () => r.settings,
    updateSetting: async (key, update) => {
      r.settings = { ...r.settings, [key]: update(r.settings[key]) };
    },
    formatText: async (text) => {
      r.formatCalls.push(text);
      clock += 40;
      return cleanedOf(text);
    },
    confirm: (question) => {
      r.questions.push(question);
      return r.confirmAnswer;
    },
    native: {
      getFocusedApp: async () => {
        if (r.focusedApp === null) throw 'no focused window';
        return r.focusedApp;
      },
      pasteText: async (text, mode) => {
        clock += 5;
        if (r.failPaste !== null) throw r.failPaste;
        r.pastes.push([text, mode]);
        return null;
      },
      setLastSessionMetrics: async (metrics) => {
        r.sentMetrics.push(metrics);
        return null;
      },
    },
    isDesktopShell: () => inShell,
    now: () => clock,
    date: () => new Date('2025-03-04T10:00:00Z'),
    log: { log: (line: string) => r.logs.push(line), warn: vi.fn(), error: vi.fn() },
  });
  r.scope = {
    stopStartedAt: 900,
    setState: (state) => r.states.push(state),
    reportIndicatorStatus: (status) => r.indicator.push(status),
    setLastError: async (message) => {
      r.errors.push(message);
    },
    after: (ms, run) => r.timers.push([ms, run]),
  };
  return r;
}

const result = { source: 'cloud', transcription_ms: 80, audio_duration_seconds: 2.5 };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('finishTranscription', () => {
  it.each<[string, Partial<Settings>, string, string, boolean]>([
    ['eight words are pasted unchanged before_paste', { formatterEnabled: true, language: 'en', formatterTiming: 'before_paste' }, EIGHT, EIGHT, false],
    ['nine words are cleaned up before the paste', { formatterEnabled: true, language: 'en', formatterTiming: 'before_paste' }, NINE, cleanedOf(NINE), true],
    ['another language is never cleaned up', { formatterEnabled: true, language: 'de', formatterTiming: 'before_paste' }, NINE, NINE, false],
    ['"auto" is never cleaned up', { formatterEnabled: true, language: 'auto', formatterTiming: 'before_paste' }, NINE, NINE, false],
    ['clean-up switched off', { formatterEnabled: false, language: 'en', formatterTiming: 'before_paste' }, NINE, NINE, false],
  ])('%s', async (_name, change, text, pasted, cleanedFirst) => {
    const r = rig(change);
    await r.finisher.finishTranscription(text, result, r.scope);
    expect(r.pastes).toEqual([[pasted, 'type']]);
    expect(r.states).toEqual(cleanedFirst ? ['formatting', 'done'] : ['done']);
    const metrics = r.store.getSnapshot().lastSessionMetrics!;
    expect(metrics.format_ms === null).toBe(!cleanedFirst);
    expect(r.sentMetrics).toEqual([metrics]);
    expect(r.store.getSnapshot().historyEntries.map((e) => e.text)).toEqual([pasted]);
    expect(r.indicator).toEqual(['idle']);
    expect(r.timers.map(([ms]) => ms)).toEqual([2000]);
    r.timers[0][1]();
    expect(r.states.at(-1)).toBe('idle');
  });

  it('times the paste and the whole stop, and counts the words as inserted', async () => {
    const r = rig({ formatterEnabled: true, language: 'en', formatterTiming: 'before_paste' });
    await r.finisher.finishTranscription(NINE, result, r.scope);
    const metrics = r.store.getSnapshot().lastSessionMetrics!;
    // Clock: stop at 900, clean-up ends at 1040, paste 1040 -> 1045.
    expect(metrics).toMatchObject({ source: 'cloud', transcription_ms: 80, paste_ms: 5, total_to_paste_ms: 145, format_ms: 145 });
    expect(metrics.recorded_at).toBe('2025-03-04T10:00:00.000Z');
    expect(r.logs).toEqual(['[TQ] Session metrics: total_to_paste=145ms transcription=80ms paste=5ms source=cloud']);
    expect(r.settings.usageStats).toMatchObject({ totalWordsTranscribed: 9, totalRequestsCount: 1, totalAudioSeconds: 2.5 });
  });

  it('resolves the insert mode from the application that has the focus, or the default without one', async () => {
    const r = rig({ insertMode: 'paste' });
    await r.finisher.finishTranscription('hello there', result, r.scope);
    r.focusedApp = null;
    await r.finisher.finishTranscription('hello again', result, r.scope);
    // The default overrides type into terminals.
    expect(r.pastes).toEqual([
      ['hello there', 'type'],
      ['hello again', 'paste'],
    ]);
  });

  it('a failed paste keeps the history entry, reports the error and changes neither metrics nor usage', async () => {
    const r = rig();
    r.failPaste = 'Could not paste: the window is gone';
    // A settings store that never answers does not hold the failure back.
    r.scope.setLastError = (message) => {
      r.errors.push(message);
      return new Promise(() => {});
    };
    await expect(r.finisher.finishTranscription('hello there', result, r.scope)).rejects.toBe(r.failPaste);
    expect(r.errors).toEqual(['Error: Could not paste: the window is gone']);
    expect(r.indicator).toEqual(['error']);
    expect(r.store.getSnapshot().historyEntries.map((e) => e.text)).toEqual(['hello there']);
    expect(r.store.getSnapshot().lastSessionMetrics).toBeNull();
    expect(r.sentMetrics).toEqual([]);
    expect(r.settings.usageStats.totalRequestsCount).toBe(0);
    expect(r.states).toEqual([]);
  });

  it('outside the desktop shell: no native call, the metrics line and usage in memory still happen', async () => {
    const r = rig({}, false);
    await r.finisher.finishTranscription('preview text', { source: 'preview', transcription_ms: 0, audio_duration_seconds: null }, r.scope);
    expect(r.pastes).toEqual([]);
    expect(r.sentMetrics).toEqual([]);
    expect(r.logs[0]).toMatch(/source=preview$/);
    expect(r.settings.usageStats.totalWordsTranscribed).toBe(2);
  });

  it('the 51st dictation pushes the oldest entry out', async () => {
    const r = rig();
    for (let i = 1; i <= 51; i += 1) {
      await r.finisher.finishTranscription(`dictation ${i}`, result, r.scope);
    }
    const texts = r.store.getSnapshot().historyEntries.map((e) => e.text);
    expect(texts).toHaveLength(50);
    expect(texts[0]).toBe('dictation 51');
    expect(texts.at(-1)).toBe('dictation 2');
  });
});

describe('clean-up after the paste', () => {
  const immediate = { formatterEnabled: true, language: 'en', formatterTiming: 'immediate' } as const;

  it.each<[string, Settings['formatterApplyMode'], boolean, string[]]>([
    ['history only: the history changes, nothing is asked', 'history_only', true, [NINE]],
    ['prompt, OK: the cleaned-up text is pasted too', 'prompt_replace', true, [NINE, cleanedOf(NINE)]],
    ['prompt, Cancel: nothing more is pasted', 'prompt_replace', false, [NINE]],
  ])('%s', async (_name, applyMode, answer, pasted) => {
    const r = rig({ ...immediate, formatterApplyMode: applyMode });
    r.confirmAnswer = answer;
    await r.finisher.finishTranscription(NINE, result, r.scope);
    // The native side keeps the record as it was at the paste.
    expect(r.sentMetrics.map((m) => m.format_ms)).toEqual([null]);
    await settle();
    expect(r.formatCalls).toEqual([NINE]);
    expect(r.store.getSnapshot().historyEntries[0]).toMatchObject({ text: cleanedOf(NINE), wordCount: 9 });
    expect(r.store.getSnapshot().lastSessionMetrics!.format_ms).toBe(40);
    expect(r.questions).toEqual(applyMode === 'prompt_replace' ? [APPLY_FORMATTED_QUESTION] : []);
    expect(r.pastes.map(([text]) => text)).toEqual(pasted);
    // Usage counts the words as first inserted, once.
    expect(r.settings.usageStats.totalRequestsCount).toBe(1);
  });

  it('eight words are never cleaned up afterwards', async () => {
    const r = rig({ ...immediate, formatterApplyMode: 'prompt_replace' });
    await r.finisher.finishTranscription(EIGHT, result, r.scope);
    await settle();
    expect(r.formatCalls).toEqual([]);
    expect(r.questions).toEqual([]);
  });

  it('updates only its own entry when later dictations came in between', async () => {
    const r = rig();
    await r.finisher.finishTranscription('first entry', result, r.scope);
    const id = r.store.getSnapshot().historyEntries[0].id;
    r.store.update({ historyEntries: [{ id: 'later', text: 'later one', timestamp: '10:01', wordCount: 2 }, ...r.store.getSnapshot().historyEntries] });
    await r.finisher.applyBackgroundFormat(id, 'first entry');
    expect(r.store.getSnapshot().historyEntries.map((e) => e.text)).toEqual(['later one', cleanedOf('first entry')]);
  });

  it('a failing paste of the cleaned-up text is only a warning', async () => {
    const r = rig({ formatterApplyMode: 'prompt_replace' });
    r.failPaste = 'paste failed';
    await expect(r.finisher.applyBackgroundFormat('missing', 'some text')).resolves.toBeUndefined();
    expect(r.errors).toEqual([]);
  });
});
