// Figures of the Usage tab. Stored counters come from older versions too, so every reader here
// treats a missing or non-numeric value as 0 rather than printing NaN.

/** Typing speed assumed when estimating the time a dictation saved. */
export const TYPING_WORDS_PER_MINUTE = 40;

/** A stored counter as a number: anything missing or not finite counts as 0. */
export function counterValue(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Minutes of typing that `words` dictated words saved. */
export function minutesSaved(words: unknown): number {
  return counterValue(words) / TYPING_WORDS_PER_MINUTE;
}

/** "12 minutes" below an hour (rounded), else hours with one decimal ("1.5 hours"). */
export function formatTimeSaved(minutes: number): string {
  const value = counterValue(minutes);
  if (value < 60) {
    return `${Math.round(value)} minutes`;
  }
  return `${(value / 60).toFixed(1)} hours`;
}

/** "42s" below a minute, "3.5 min" below an hour, else "1.2 hr". */
export function formatAudioDuration(seconds: number): string {
  const value = counterValue(seconds);
  const minutes = value / 60;
  if (minutes < 1) {
    return `${Math.round(value)}s`;
  }
  if (minutes < 60) {
    return `${minutes.toFixed(1)} min`;
  }
  return `${(minutes / 60).toFixed(1)} hr`;
}

/** A counter with the digit grouping of the user's locale. */
export function formatCount(value: unknown): string {
  return counterValue(value).toLocaleString();
}

/** A stored day (ISO year-month-day text), or `whenEmpty` when none is stored. */
export function dayOrElse(value: unknown, whenEmpty: string): string {
  return typeof value === 'string' && value !== '' ? value : whenEmpty;
}
