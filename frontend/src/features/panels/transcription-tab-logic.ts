// Pure pieces of the Transcription tab: the vocabulary text, the model download figures and the
// latency line of the last dictation.

import type { ModelStatus, SessionMetrics } from '../../native/commands';

/** Size of the expected local model, shown until the native side reports its own figure. */
export const DEFAULT_MODEL_SIZE_MB = 141;

/** Shown in place of a figure that a stored record lacks. */
export const MISSING_FIGURE = '—';

/** The stored form of the vocabulary: the comma-separated pieces, trimmed, empty ones dropped. */
export function parseVocabulary(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function joinVocabulary(terms: readonly string[]): string {
  return terms.join(', ');
}

export function sameTerms(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((term, i) => term === b[i]);
}

/** The model's size in whole MB, from the native status when there is one. */
export function modelSizeMb(status: ModelStatus | null): number {
  const bytes = status?.expected_bytes;
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) {
    return DEFAULT_MODEL_SIZE_MB;
  }
  return Math.round(bytes / 1_048_576);
}

/**
 * Seconds a download still needs at the pace it has kept since `startedAt`; null while nothing
 * can be told (no progress yet or no start time).
 */
export function remainingSeconds(progress: number, startedAt: number | null, now: number): number | null {
  if (startedAt === null || !(progress > 0)) {
    return null;
  }
  const elapsedMs = now - startedAt;
  return Math.max(0, Math.round(((elapsedMs / progress) * (100 - progress)) / 1000));
}

/** "42% complete", with " · ~12s remaining" once a remaining time is known. */
export function progressLine(progress: number, remaining: number | null): string {
  const done = `${progress}% complete`;
  return remaining === null ? done : `${done} · ~${remaining}s remaining`;
}

/** A whole percentage from a progress message; null for anything that is not a number. */
export function progressPercent(message: unknown): number | null {
  const value = typeof message === 'number' ? message : Number.NaN;
  if (!Number.isFinite(value)) {
    return null;
  }
  return Math.min(100, Math.max(0, Math.round(value)));
}

function milliseconds(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? `${value}ms` : MISSING_FIGURE;
}

/** "cloud · transcription 812ms · paste 301ms", with " · format 950ms" when clean-up was timed. */
export function latencySubtitle(metrics: Partial<SessionMetrics>): string {
  const source = typeof metrics.source === 'string' && metrics.source !== '' ? metrics.source : MISSING_FIGURE;
  let line = `${source} · transcription ${milliseconds(metrics.transcription_ms)} · paste ${milliseconds(metrics.paste_ms)}`;
  if (metrics.format_ms !== null && metrics.format_ms !== undefined) {
    line += ` · format ${milliseconds(metrics.format_ms)}`;
  }
  return line;
}

/** "1113ms to paste". */
export function latencyValue(metrics: Partial<SessionMetrics>): string {
  return `${milliseconds(metrics.total_to_paste_ms)} to paste`;
}
