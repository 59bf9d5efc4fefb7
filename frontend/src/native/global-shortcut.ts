// The host's global-shortcut plug-in: system-wide shortcuts whose events arrive on a channel.

import { createChannel, invoke, pluginCommand } from './bridge';

export interface ShortcutEvent {
  /** The shortcut text as registered. */
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}

/**
 * Registers shortcut texts ("Ctrl+Space") with one handler for their events. The host registers
 * all or none and rejects with a text that names the refused shortcut.
 */
export async function registerShortcuts(
  shortcuts: string[],
  handler: (event: ShortcutEvent) => void,
): Promise<void> {
  await invoke(pluginCommand('global-shortcut', 'register'), {
    shortcuts,
    handler: createChannel<ShortcutEvent>(handler),
  });
}

/** Releases shortcut texts; ones that are not registered are skipped by the host. */
export async function unregisterShortcuts(shortcuts: string[]): Promise<void> {
  await invoke(pluginCommand('global-shortcut', 'unregister'), { shortcuts });
}
