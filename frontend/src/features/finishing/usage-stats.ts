// Usage counters, advanced once per finished dictation. The day is the UTC calendar day and the
// week the local Monday-to-Sunday week, as the counters have always been stored.

import type { UsageStats } from '../settings/settings-model';
import type { UpdateSetting } from '../settings/use-settings';

/** Today's UTC date as YYYY-MM-DD. */
export function todayIso(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The local date, as YYYY-MM-DD, of the Monday that starts the current local week. */
export function weekStartIso(now: Date = new Date()): string {
  const daysSinceMonday = (now.getDay() + 6) % 7;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysSinceMonday);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${monday.getFullYear()}-${pad(monday.getMonth() + 1)}-${pad(monday.getDate())}`;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function updateUsageStats(old: UsageStats, words: number, seconds = 0, now: Date = new Date()): UsageStats {
  const today = todayIso(now);
  const week = weekStartIso(now);
  // Counters stored before the audio fields existed judge their day and week by the word dates.
  const audioDay = old.audioSecondsTodayDate || old.wordsTodayDate;
  const audioWeek = old.audioSecondsWeekStartDate || old.wordsWeekStartDate;
  return {
    ...old,
    totalWordsTranscribed: count(old.totalWordsTranscribed) + words,
    totalRequestsCount: count(old.totalRequestsCount) + 1,
    wordsToday: words + (old.wordsTodayDate === today ? count(old.wordsToday) : 0),
    wordsTodayDate: today,
    wordsThisWeek: words + (old.wordsWeekStartDate === week ? count(old.wordsThisWeek) : 0),
    wordsWeekStartDate: week,
    firstUsedDate: old.firstUsedDate || today,
    lastUsedDate: today,
    totalAudioSeconds: count(old.totalAudioSeconds) + seconds,
    audioSecondsToday: seconds + (audioDay === today ? count(old.audioSecondsToday) : 0),
    audioSecondsTodayDate: today,
    audioSecondsThisWeek: seconds + (audioWeek === week ? count(old.audioSecondsThisWeek) : 0),
    audioSecondsWeekStartDate: week,
  };
}

/**
 * Adds one dictation to the stored counters. The counters are read from the latest record when
 * the write is made, so two dictations finishing close together both count.
 */
export function recordUsage(
  updateSetting: UpdateSetting,
  words: number,
  audioSeconds: number | null | undefined,
  now: Date = new Date(),
): Promise<void> {
  return updateSetting('usageStats', (old) => updateUsageStats(old, words, audioSeconds ?? 0, now));
}
