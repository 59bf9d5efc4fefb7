// The host's global-shortcut plug-in: system-wide shortcuts whose events arrive on a channel.

import { type BridgeChannel, createChannel, invoke, pluginCommand } from './bridge';

export interface ShortcutEvent {
  /** The shortcut text as registered. */
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}

/** The channel of each registered shortcut text; a channel is closed when its last text goes. */
const channelOf = new Map<string, BridgeChannel>();

/**
 * Registers shortcut texts ("Ctrl+Space") with one handler for their events. The host registers
 * all or none and rejects with a text that names the refused shortcut.
 */
export async function registerShortcuts(
  shortcuts: string[],
  handler: (event: ShortcutEvent) => void,
): Promise<void> {
  const channel = createChannel<ShortcutEvent>(handler);
  try {
    await invoke(pluginCommand('global-shortcut', 'register'), { shortcuts, handler: channel });
  } catch (failure) {
    channel.close();
    throw failure;
  }
  for (const text of shortcuts) {
    channelOf.set(text, channel);
  }
}

/** Releases shortcut texts; ones that are not registered are skipped by the host. */
export async function unregisterShortcuts(shortcuts: string[]): Promise<void> {
  await invoke(pluginCommand('global-shortcut', 'unregister'), { shortcuts });
  for (const text of shortcuts) {
    const channel = channelOf.get(text);
    channelOf.delete(text);
    if (channel !== undefined && ![...channelOf.values()].includes(channel)) {
      channel.close();
    }
  }
}

const MODIFIER_ALIASES: Record<string, string> = {
  ctrl: 'ctrl',
  control: 'ctrl',
  commandorcontrol: 'ctrl',
  cmdorctrl: 'ctrl',
  alt: 'alt',
  option: 'alt',
  shift: 'shift',
  super: 'super',
  meta: 'super',
  win: 'super',
  cmd: 'super',
  command: 'super',
};
const MODIFIER_ORDER = ['ctrl', 'alt', 'shift', 'super'];
const KEY_ALIASES: Record<string, string> = { esc: 'escape', return: 'enter', del: 'delete' };

/**
 * The chord a shortcut text names, the way the host tells two registrations apart: case, the order
 * of the modifiers and their other spellings ("Control", "Meta") do not count.
 */
export function shortcutChord(text: string): string {
  let rest = text.trim();
  // "+" is a key too: "Ctrl++" and a lone "+" end in it.
  let key: string | null = null;
  if (rest === '+' || rest.endsWith('++')) {
    key = '+';
    rest = rest.slice(0, -1);
  }
  const parts = rest
    .split('+')
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part !== '');
  key ??= parts.pop() ?? '';
  const held = new Set(parts.map((part) => MODIFIER_ALIASES[part] ?? part));
  const modifiers = [
    ...MODIFIER_ORDER.filter((name) => held.has(name)),
    ...[...held].filter((name) => !MODIFIER_ORDER.includes(name)).sort(),
  ];
  return [...modifiers, KEY_ALIASES[key] ?? key.replace(/^arrow(?=.)/, '')].join('+');
}

/** True when two non-empty shortcut texts name the same chord at the host. */
export function sameShortcut(a: string, b: string): boolean {
  return a.trim() !== '' && b.trim() !== '' && shortcutChord(a) === shortcutChord(b);
}
