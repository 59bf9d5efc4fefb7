// The in-memory history of recent dictations, newest first.

import { countWords } from './word-count';

export const HISTORY_LIMIT = 50;

export interface HistoryEntry {
  /** Milliseconds since the epoch when the entry was made; a later clean-up finds its entry by it. */
  id: string;
  /** The text as inserted; after a background clean-up, the cleaned-up text. */
  text: string;
  /** Local hour and minute in the user's locale's time format. */
  timestamp: string;
  wordCount: number;
}

export function createHistoryEntry(text: string, now: Date = new Date()): HistoryEntry {
  return {
    id: String(now.getTime()),
    text,
    timestamp: now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
    wordCount: countWords(text),
  };
}

/** The history with `entry` in front; the oldest ones beyond the limit drop off. */
export function addHistoryEntry(entries: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...entries].slice(0, HISTORY_LIMIT);
}

/** The history with the entry `id` showing `text`; unchanged when the entry has dropped off. */
export function replaceHistoryText(entries: readonly HistoryEntry[], id: string, text: string): HistoryEntry[] {
  const index = entries.findIndex((entry) => entry.id === id);
  if (index < 0) {
    return [...entries];
  }
  return entries.map((entry, i) => (i === index ? { ...entry, text, wordCount: countWords(text) } : entry));
}
