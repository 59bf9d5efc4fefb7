import { useState } from 'react';
import type { HistoryEntry } from '../finishing/history';
import './history-view.css';

export interface HistoryViewProps {
  /** Newest first, as the dictation controller keeps them. */
  entries: readonly HistoryEntry[];
  /** The record shortcut as set, named in the empty list's hint. */
  recordHotkey: string;
}

/** Puts `text` on the clipboard; rejects when the web view gives no clipboard access. */
async function copyText(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || navigator.clipboard === undefined) {
    throw new Error('no clipboard access');
  }
  await navigator.clipboard.writeText(text);
}

function HistoryCard({ entry }: { entry: HistoryEntry }) {
  // A copy that did not reach the clipboard says so: the user would otherwise paste stale text.
  const [copyFailed, setCopyFailed] = useState(false);
  const copy = async () => {
    try {
      await copyText(entry.text);
      setCopyFailed(false);
    } catch {
      setCopyFailed(true);
    }
  };
  return (
    <li className="history-view__card">
      <div className="history-view__meta">
        <span>
          {entry.timestamp}
          {' · '}
          {entry.wordCount}
          {' words'}
        </span>
        <button type="button" className="history-view__copy" onClick={() => void copy()}>
          {copyFailed ? 'Copy failed' : 'Copy'}
        </button>
      </div>
      {/* Transcripts are outside text: always a text node, never markup. */}
      <p className="history-view__text">{entry.text}</p>
    </li>
  );
}

/** The History tab: this run's recent dictations, newest first, each with a copy action. */
export function HistoryView({ entries, recordHotkey }: HistoryViewProps) {
  return (
    <div className="history-view">
      <h2 className="history-view__heading">Recent Transcriptions</h2>
      {entries.length === 0 ? (
        <p className="history-view__empty">
          {'Press '}
          {recordHotkey}
          {' to start.'}
        </p>
      ) : (
        <ul className="history-view__list">
          {entries.map((entry) => (
            <HistoryCard key={entry.id} entry={entry} />
          ))}
        </ul>
      )}
    </div>
  );
}
