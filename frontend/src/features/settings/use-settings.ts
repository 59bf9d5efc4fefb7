// The settings holder: loads the record once, shows it, and writes every change through an
// ordered queue. Every change starts from the latest record, not from the last drawn one, so
// changes made before the page redraws all survive.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell } from '../../native/bridge';
import { errorMessage } from '../../native/errors';
import { type KeyValueStore, loadStore, setAsideStore } from '../../native/key-value-store';
import {
  type SettingKey,
  type Settings,
  type TranscriptionEngine,
  defaultSettings,
  defaultsKeepingUsage,
  engineFlags,
  isSettingsRecord,
  normalizeSettings,
  unknownKeys,
} from './settings-model';
import { createWriteQueue } from './write-queue';

export const SETTINGS_STORE_FILE = 'settings.json';
export const SETTINGS_STORE_KEY = 'settings';

/**
 * Why settings.json could not be used as it was: the file would not load (it does not parse, or is
 * not an object), or its "settings" entry is not a settings record. `copy` is where the file was
 * kept as it was before anything replaced it; `copyFailure` why that copy could not be made.
 */
export interface SettingsFileProblem {
  reason: string;
  copy: string | null;
  copyFailure: string | null;
}

export type SetSetting = <K extends SettingKey>(key: K, value: Settings[K]) => Promise<void>;
/** Changes one setting from its value in the latest record at the moment of the change. */
export type UpdateSetting = <K extends SettingKey>(key: K, update: (current: Settings[K]) => Settings[K]) => Promise<void>;

export interface SettingsHolder {
  settings: Settings;
  /** False until the load has ended (at once outside the desktop host). */
  ready: boolean;
  /** The last load or write failure; a later successful write clears it. */
  error: string | null;
  /**
   * True when the stored record could not be read or used at start: the defaults are in use, not
   * the user's choices, so nothing may act on them as if they were (start at login, update
   * downloads). A "Reset to defaults" that reaches the file makes them the user's own.
   */
  loadFailed: boolean;
  /** Set when settings.json could not be used as it was; the shell says so on every view. */
  fileProblem: SettingsFileProblem | null;
  // The operations below resolve when their write has ended and never reject.
  setSetting: SetSetting;
  updateSetting: UpdateSetting;
  replaceSettings: (next: Settings) => Promise<void>;
  resetToDefaults: () => Promise<void>;
  /** The setter the panels use: keeps clean-up off for other languages and the engine fields agreeing. */
  handleSettingChange: SetSetting;
}

function describeValue(value: unknown): string {
  if (value === null) {
    return 'null';
  }
  if (Array.isArray(value)) {
    return 'a list';
  }
  return typeof value === 'string' ? 'a text' : `a ${typeof value}`;
}

export function useSettings(): SettingsHolder {
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const [ready, setReady] = useState(() => !isDesktopShell());
  const [error, setError] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [fileProblem, setFileProblem] = useState<SettingsFileProblem | null>(null);
  const setAside = useRef<Promise<void> | null>(null);
  const latest = useRef(settings);
  const store = useRef<KeyValueStore | null>(null);
  const [enqueue] = useState(createWriteQueue);

  useEffect(() => {
    if (!isDesktopShell()) {
      return;
    }
    let live = true;
    void (async () => {
      const refused = (failure: unknown, problem: SettingsFileProblem | null) => {
        if (live) {
          setError(errorMessage(failure));
          setFileProblem(problem);
          setLoadFailed(true);
          setReady(true);
        }
      };
      let opened: KeyValueStore;
      let stored: unknown;
      try {
        opened = await loadStore(SETTINGS_STORE_FILE);
      } catch (failure) {
        // A file that does not parse stays as it is; "Reset to defaults" keeps a copy and starts anew.
        refused(failure, { reason: errorMessage(failure), copy: null, copyFailure: null });
        return;
      }
      try {
        stored = await opened.get(SETTINGS_STORE_KEY);
      } catch (failure) {
        refused(failure, null);
        return;
      }
      let problem: SettingsFileProblem | null = null;
      if (stored !== undefined && !isSettingsRecord(stored)) {
        // The defaults replace the entry below, but only once the file is kept as it was.
        const reason = `its "${SETTINGS_STORE_KEY}" entry is ${describeValue(stored)}, not a settings record`;
        try {
          problem = { reason, copy: (await setAsideStore(SETTINGS_STORE_FILE)).copy, copyFailure: null };
        } catch (failure) {
          refused(failure, { reason, copy: null, copyFailure: errorMessage(failure) });
          return;
        }
      }
      const loaded = normalizeSettings(stored);
      let writeFailure: string | null = null;
      try {
        // Written back at once: the first start creates the file and older records are upgraded.
        await opened.set(SETTINGS_STORE_KEY, loaded);
        await opened.save();
      } catch (failure) {
        // What was read is still the user's choice (a full disk must not swap their engine for the
        // default one); later writes try again.
        writeFailure = errorMessage(failure);
      }
      if (!live) {
        return;
      }
      store.current = opened;
      latest.current = loaded;
      setSettings(loaded);
      setError(writeFailure);
      setFileProblem(problem);
      // Defaults in place of an unusable entry are no more the user's choice than an unreadable file's.
      setLoadFailed(problem !== null);
      setReady(true);
    })();
    return () => {
      live = false;
    };
  }, []);

  const replaceSettings = useCallback(
    async (next: Settings) => {
      latest.current = next;
      setSettings(next);
      const opened = store.current;
      if (opened === null || !isDesktopShell()) {
        return;
      }
      await enqueue(async () => {
        try {
          await opened.set(SETTINGS_STORE_KEY, next);
          await opened.save();
          setError(null);
        } catch (failure) {
          setError(errorMessage(failure));
        }
      });
    },
    [enqueue],
  );

  const updateSetting = useCallback<UpdateSetting>(
    (key, update) => replaceSettings({ ...latest.current, [key]: update(latest.current[key]) }),
    [replaceSettings],
  );

  const setSetting = useCallback<SetSetting>(
    (key, value) => updateSetting(key, () => value),
    [updateSetting],
  );

  // Without a handle because settings.json could not be used, the reset first keeps the file as it
  // was, then starts a new one; a second reset meanwhile waits for the same copy.
  const openAfterCopy = useCallback(async () => {
    const problem = fileProblem;
    if (store.current !== null || problem === null || !isDesktopShell()) {
      return;
    }
    setAside.current ??= (async () => {
      try {
        const kept = await setAsideStore(SETTINGS_STORE_FILE);
        store.current = kept.store;
        setFileProblem(kept.copy === null ? null : { ...problem, copy: kept.copy, copyFailure: null });
      } catch (failure) {
        setFileProblem({ ...problem, copyFailure: errorMessage(failure) });
      } finally {
        setAside.current = null;
      }
    })();
    await setAside.current;
  }, [fileProblem]);

  const resetToDefaults = useCallback(async () => {
    await openAfterCopy();
    if (store.current !== null) {
      setLoadFailed(false); // the defaults are now the user's own choice
    }
    const { usageStats, appVersion } = latest.current;
    // Keys of a newer version are not ours to reset; they stay as stored.
    await replaceSettings({ ...defaultsKeepingUsage(usageStats, appVersion), ...unknownKeys(latest.current) });
  }, [openAfterCopy, replaceSettings]);

  const handleSettingChange = useCallback<SetSetting>(
    async (key, value) => {
      if (key === 'transcriptionEngine') {
        await replaceSettings({ ...latest.current, ...engineFlags(value as TranscriptionEngine) });
        return;
      }
      const writes = [setSetting(key, value)];
      if (key === 'language' && value !== 'en' && latest.current.formatterEnabled) {
        writes.push(setSetting('formatterEnabled', false));
      }
      await Promise.all(writes);
    },
    [replaceSettings, setSetting],
  );

  return useMemo(
    () => ({
      settings,
      ready,
      error,
      loadFailed,
      fileProblem,
      setSetting,
      updateSetting,
      replaceSettings,
      resetToDefaults,
      handleSettingChange,
    }),
    [settings, ready, error, loadFailed, fileProblem, setSetting, updateSetting, replaceSettings, resetToDefaults, handleSettingChange],
  );
}
