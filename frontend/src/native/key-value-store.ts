// The host's JSON key-value store plug-in. A store is opened by file name and addressed by the
// resource id the host hands back; values are plain JSON.

import { invoke, pluginCommand } from './bridge';

const store = (command: string) => pluginCommand('store', command);

export interface KeyValueStore {
  /** The stored value, or undefined when the key is absent. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  /** Writes the store's file. */
  save(): Promise<void>;
}

function storeWithId(rid: number): KeyValueStore {
  return {
    async get(key) {
      const [value, exists] = await invoke<[unknown, boolean]>(store('get'), { rid, key });
      return exists ? value : undefined;
    },
    async set(key, value) {
      await invoke(store('set'), { rid, key, value });
    },
    async save() {
      await invoke(store('save'), { rid });
    },
  };
}

/** Opens (or creates on first save) the store file `path` in the application's data directory. */
export async function loadStore(path: string): Promise<KeyValueStore> {
  return storeWithId(await invoke<number>(store('load'), { path }));
}

/**
 * Keeps the store file `path` as it is, byte for byte, in a new file beside it, and answers that
 * file's path (null when there was no file) with the store: the open one, or a new empty one when
 * the file could not be loaded, which a save then replaces. Fails, opening nothing, when no copy
 * could be made.
 */
export async function setAsideStore(path: string): Promise<{ copy: string | null; store: KeyValueStore }> {
  const { copy, rid } = await invoke<{ copy: string | null; rid: number }>(store('set_aside'), { path });
  return { copy, store: storeWithId(rid) };
}
