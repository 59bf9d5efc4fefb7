import type { DictationState } from '../features/finishing/dictation-scope';

export function sessionStatusText(state: DictationState, recordHotkey: string, statusError: string): string {
  switch (state) {
    case 'idle':
      return `Press ${recordHotkey} to speak`;
    case 'recording':
      return 'Recording…';
    case 'transcribing':
      return 'Transcribing…';
    case 'formatting':
      return 'Formatting…';
    case 'done':
      return 'Done — text inserted';
    case 'error':
      return statusError;
  }
}

export interface SessionBarProps {
  state: DictationState;
  recordHotkey: string;
  statusError: string;
  isRecording: boolean;
  onRecord: () => void;
  onStop: () => void;
}

/** The dictation's status on the left, one Record / Stop button on the right. */
export function SessionBar({ state, recordHotkey, statusError, isRecording, onRecord, onStop }: SessionBarProps) {
  const recording = state === 'recording';
  return (
    <section className="session-bar" aria-label="Dictation">
      <span className={`session-bar__status session-bar__status--${state}`} role="status">
        {sessionStatusText(state, recordHotkey, statusError)}
      </span>
      <button
        type="button"
        className={recording ? 'session-bar__button session-bar__button--stop' : 'session-bar__button'}
        onClick={isRecording ? onStop : onRecord}
      >
        {recording ? 'Stop' : 'Record'}
      </button>
    </section>
  );
}
