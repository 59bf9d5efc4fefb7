// The last stretch of a dictation: the optional clean-up before the paste, the history entry, the
// paste into the application that had the focus, the timing record, the usage counters and the
// popup's return to idle; and the clean-up that runs after the paste when the user chose so.
// Framework-free like the controller: the page hands in the services, tests hand in fakes.

import { isDesktopShell as bridgeIsDesktopShell } from '../../native/bridge';
import * as commands from '../../native/commands';
import type { FocusedApp, SessionMetrics } from '../../native/commands';
import { errorMessage } from '../../native/errors';
import type { Settings } from '../settings/settings-model';
import type { UpdateSetting } from '../settings/use-settings';
import { planCleanup } from './cleanup-plan';
import type { DictationScope, FinishResult } from './dictation-scope';
import { type HistoryEntry, addHistoryEntry, createHistoryEntry, replaceHistoryText } from './history';
import { resolveInsertMode } from './insert-mode';
import { buildSessionMetrics, sessionMetricsLine } from './session-metrics';
import { recordUsage } from './usage-stats';
import { countWords } from './word-count';

export const APPLY_FORMATTED_QUESTION = 'Apply formatted version to your text field?';
export const DONE_TO_IDLE_MS = 2000;

/** The history and the latest timing record, kept for the page's life; React reads it as a store. */
export interface FinishingSnapshot {
  historyEntries: HistoryEntry[];
  lastSessionMetrics: SessionMetrics | null;
}

export class FinishingStore {
  private snapshot: FinishingSnapshot = { historyEntries: [], lastSessionMetrics: null };
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): FinishingSnapshot => this.snapshot;

  update(change: Partial<FinishingSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of this.listeners) {
      listener();
    }
  }
}

export interface FinishingNative {
  getFocusedApp: typeof commands.getFocusedApp;
  pasteText: typeof commands.pasteText;
  setLastSessionMetrics: typeof commands.setLastSessionMetrics;
}

const hostNative: FinishingNative = {
  getFocusedApp: commands.getFocusedApp,
  pasteText: commands.pasteText,
  setLastSessionMetrics: commands.setLastSessionMetrics,
};

export interface FinishingDeps {
  store: FinishingStore;
  getSettings: () => Settings;
  updateSetting: UpdateSetting;
  /** The clean-up: the cleaned-up text, or the same text when the service cannot be used; never fails. */
  formatText: (text: string) => Promise<string>;
  /** The page's standard confirmation dialog. */
  confirm: (question: string) => boolean;
  native?: FinishingNative;
  isDesktopShell?: () => boolean;
  /** Monotonic milliseconds on the same clock as the controller's `stopStartedAt`. */
  now?: () => number;
  date?: () => Date;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export interface Finisher {
  finishTranscription: (text: string, result: FinishResult, scope: DictationScope) => Promise<void>;
  applyBackgroundFormat: (id: string, text: string) => Promise<void>;
}

export function createFinisher(deps: FinishingDeps): Finisher {
  const native = deps.native ?? hostNative;
  const inShell = deps.isDesktopShell ?? bridgeIsDesktopShell;
  const now = deps.now ?? (() => performance.now());
  const date = deps.date ?? (() => new Date());
  const log = deps.log ?? console;
  const { store } = deps;

  /** Pastes into the window saved at the start, in the mode of the application that has the focus. */
  async function paste(text: string): Promise<void> {
    const app: FocusedApp | null = await native.getFocusedApp().catch(() => null);
    await native.pasteText(text, resolveInsertMode(app, deps.getSettings()));
  }

  async function applyBackgroundFormat(id: string, text: string): Promise<void> {
    try {
      const startedAt = now();
      const cleaned = await deps.formatText(text);
      const took = Math.round(now() - startedAt);
      const { historyEntries, lastSessionMetrics } = store.getSnapshot();
      store.update({
        historyEntries: replaceHistoryText(historyEntries, id, cleaned),
        lastSessionMetrics: lastSessionMetrics === null ? null : { ...lastSessionMetrics, format_ms: took },
      });
      if (deps.getSettings().formatterApplyMode === 'prompt_replace' && inShell()) {
        if (deps.confirm(APPLY_FORMATTED_QUESTION)) {
          await paste(cleaned);
        }
      }
    } catch (failure) {
      log.warn('[TQ] Background format failed:', failure);
    }
  }

  async function finishTranscription(text: string, result: FinishResult, scope: DictationScope): Promise<void> {
    try {
      const settings = deps.getSettings();
      const plan = planCleanup(settings, countWords(text));
      let finalText = text;
      if (plan === 'before_paste') {
        scope.setState('formatting');
        finalText = await deps.formatText(text);
      }

      const entry = createHistoryEntry(finalText, date());
      store.update({ historyEntries: addHistoryEntry(store.getSnapshot().historyEntries, entry) });

      const pasteStartedAt = now();
      if (inShell()) {
        await paste(finalText);
      }
      const pasteEndedAt = now();

      const metrics = buildSessionMetrics(
        result,
        { stopStartedAt: scope.stopStartedAt, pasteStartedAt, pasteEndedAt, builtAt: now() },
        plan === 'before_paste',
        date(),
      );
      store.update({ lastSessionMetrics: metrics });
      if (inShell()) {
        await native.setLastSessionMetrics(metrics).catch(() => {});
      }
      log.log(sessionMetricsLine(metrics));

      await recordUsage(deps.updateSetting, countWords(finalText), result.audio_duration_seconds, date());

      if (plan === 'background') {
        void applyBackgroundFormat(entry.id, text);
      }
      scope.setState('done');
      scope.reportIndicatorStatus('idle');
      scope.after(DONE_TO_IDLE_MS, () => scope.setState('idle'));
    } catch (failure) {
      const message = errorMessage(failure);
      log.error('[TQ] finishTranscription error:', message);
      // Shown at once; the stored copy is written behind it.
      void scope.setLastError(`Error: ${message}`);
      scope.reportIndicatorStatus('error');
      throw failure;
    }
  }

  return { finishTranscription, applyBackgroundFormat };
}
