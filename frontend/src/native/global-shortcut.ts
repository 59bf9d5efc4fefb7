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
