// What the finishing step receives from the dictation that hands it a text, and what it may change
// on that dictation's behalf. The dictation controller builds these; the finishing step needs nothing
// else of it.

import type { IndicatorStatus, TranscriptionResult } from '../../native/commands';

export type DictationState = 'idle' | 'recording' | 'transcribing' | 'formatting' | 'done' | 'error';

export type FinishResult = Pick<TranscriptionResult, 'source' | 'transcription_ms' | 'audio_duration_seconds'>;

/**
 * What the finishing step may change on behalf of one dictation. State and popup changes are dropped
 * once a later dictation has begun; errors are always stored.
 */
export interface DictationScope {
  readonly stopStartedAt: number;
  setState(state: DictationState): void;
  reportIndicatorStatus(status: IndicatorStatus): void;
  /** Shows the error at once; the promise ends when its stored copies are written. */
  setLastError(message: string): Promise<void>;
  /** Runs `run` after `ms` through the controller's clock. */
  after(ms: number, run: () => void): void;
}

/** Inserts the text and ends the dictation; rejects after reporting its own failure. */
export type FinishTranscription = (text: string, result: FinishResult, scope: DictationScope) => Promise<void>;
