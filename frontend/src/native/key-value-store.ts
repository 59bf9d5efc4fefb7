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

/** Opens (or creates on first save) the store file `path` in the application's data directory. */
export async function loadStore(path: string): Promise<KeyValueStore> {
  const rid = await invoke<number>(store('load'), { path });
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
