// Turning a key press into a shortcut text ("Ctrl+Shift+V") the global-shortcut host accepts.

/** The parts of a key event that a shortcut is made of. */
export interface HotkeyKeyEvent {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const NAMED_KEYS = new Set(['Backspace', 'Enter', 'Tab', 'Delete']);
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/**
 * The shortcut name of a key value, or null when the key cannot be captured. Names come from the
 * key value the browser reports, so a shifted digit gives its shifted symbol ("!" on a US layout).
 */
export function hotkeyKeyName(key: string): string | null {
  if (key === ' ') {
    return 'Space';
  }
  // Counted by code point so a character outside the basic plane still counts as one.
  if ([...key].length === 1) {
    return key.toUpperCase();
  }
  if (key === 'Escape') {
    return 'Esc';
  }
  if (key.startsWith('Arrow') && key.length > 'Arrow'.length) {
    return key.slice('Arrow'.length);
  }
  if (NAMED_KEYS.has(key) || /^F\d+$/.test(key)) {
    return key;
  }
  return null;
}

/**
 * The shortcut of a key press: its modifiers in the fixed order Ctrl, Alt, Shift, Super, then the
 * key. Null for a lone modifier, a key outside the table, or a key without any modifier, so a
 * captured shortcut never swallows a plain key everywhere on the system.
 */
export function comboFromKeyEvent(event: HotkeyKeyEvent): string | null {
  const name = hotkeyKeyName(event.key);
  if (name === null || MODIFIER_KEYS.has(event.key)) {
    return null;
  }
  const modifiers = [
    event.ctrlKey && 'Ctrl',
    event.altKey && 'Alt',
    event.shiftKey && 'Shift',
    event.metaKey && 'Super',
  ].filter((part): part is string => part !== false);
  return modifiers.length === 0 ? null : [...modifiers, name].join('+');
}

/** A shortcut text as its key names, for drawing key caps. */
export function splitHotkey(value: string): string[] {
  return value.split('+').filter((part) => part !== '');
}
