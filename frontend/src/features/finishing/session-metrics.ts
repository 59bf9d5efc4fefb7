// The timing record of one dictation, handed to the native side and shown in the panels.

import type { SessionMetrics } from '../../native/commands';

/** Monotonic milliseconds (performance.now()) of the moments a dictation's metrics span. */
export interface DictationTimes {
  /** When the stop began; null when no stop was timed. */
  stopStartedAt: number | null;
  /** Just before the focused-application lookup. */
  pasteStartedAt: number;
  pasteEndedAt: number;
  /** When this record is built. */
  builtAt: number;
}

export function buildSessionMetrics(
  result: { source: string; transcription_ms: number },
  times: DictationTimes,
  cleanedBeforePaste: boolean,
  now: Date = new Date(),
): SessionMetrics {
  const pasteMs = Math.round(times.pasteEndedAt - times.pasteStartedAt);
  const since = (moment: number) =>
    times.stopStartedAt === null ? pasteMs : Math.round(moment - times.stopStartedAt);
  return {
    source: result.source,
    transcription_ms: result.transcription_ms,
    paste_ms: pasteMs,
    // Spans transcription, clean-up and paste: what the user waited for because of the clean-up.
    format_ms: cleanedBeforePaste ? since(times.builtAt) : null,
    total_to_paste_ms: since(times.pasteEndedAt),
    recorded_at: now.toISOString(),
  };
}

export function sessionMetricsLine(metrics: SessionMetrics): string {
  return (
    `[TQ] Session metrics: total_to_paste=${metrics.total_to_paste_ms}ms ` +
    `transcription=${metrics.transcription_ms}ms paste=${metrics.paste_ms}ms source=${metrics.source}`
  );
}
