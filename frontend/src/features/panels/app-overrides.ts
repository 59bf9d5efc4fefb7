// Building, saving and deleting per-application insert-mode overrides.

import type { FocusedApp, InsertMode } from '../../native/commands';
import type { AppOverride } from '../settings/settings-model';

export const INSERT_MODE_OPTIONS: readonly { value: InsertMode; label: string }[] = [
  { value: 'paste', label: 'Paste' },
  { value: 'plain_text', label: 'Plain Text' },
  { value: 'type', label: 'Type' },
];

export const MATCH_ON_OPTIONS: readonly { value: AppOverride['matchOn']; label: string }[] = [
  { value: 'name', label: 'Window name' },
  { value: 'exe', label: 'Executable' },
  { value: 'class', label: 'Window class' },
];

/**
 * "override-" and the time in milliseconds; bumped past any id already in the list, since saving
 * under an existing id would replace that entry.
 */
export function newOverrideId(existing: readonly AppOverride[], now: number = Date.now()): string {
  const taken = new Set(existing.map((entry) => entry.id));
  let stamp = now;
  while (taken.has(`override-${stamp}`)) {
    stamp += 1;
  }
  return `override-${stamp}`;
}

/** An override for the detected window, typed in by keystrokes; any field of the answer may be empty. */
export function overrideFromFocusedApp(app: FocusedApp | null, id: string): AppOverride {
  const name = app?.name ?? '';
  const exe = app?.exe ?? '';
  const className = app?.className ?? '';
  return {
    id,
    label: name || exe || className || 'Current App',
    matchOn: exe ? 'exe' : className ? 'class' : 'name',
    matchValue: exe || className || name,
    insertMode: 'type',
  };
}

export function blankOverride(insertMode: InsertMode, id: string): AppOverride {
  return { id, label: 'New App', matchOn: 'name', matchValue: '', insertMode };
}

/**
 * Why an override cannot be saved, or null when it can: a blank match value would never match a
 * window (empty texts never match). The label may stay empty.
 */
export function overrideRefusal(entry: AppOverride): string | null {
  if (entry.matchValue.trim() === '') {
    return 'Enter a match value: an override without one matches no window.';
  }
  return null;
}

/** The list with the entry saved: in place of the entry with its id, else at the end. */
export function saveAppOverride(list: readonly AppOverride[], entry: AppOverride): AppOverride[] {
  const index = list.findIndex((candidate) => candidate.id === entry.id);
  if (index === -1) {
    return [...list, entry];
  }
  return list.map((candidate, position) => (position === index ? entry : candidate));
}

export function removeAppOverride(list: readonly AppOverride[], id: string): AppOverride[] {
  return list.filter((entry) => entry.id !== id);
}
