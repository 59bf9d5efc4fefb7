// The settings holder: loads the record once, shows it, and writes every change through an
// ordered queue. Every change starts from the latest record, not from the last drawn one, so
// changes made before the page redraws all survive.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell } from '../../native/bridge';
import { errorMessage } from '../../native/errors';
import { type KeyValueStore, loadStore } from '../../native/key-value-store';
import {
  type SettingKey,
  type Settings,
  type TranscriptionEngine,
  defaultSettings,
  defaultsKeepingUsage,
  engineFlags,
  normalizeSettings,
  unknownKeys,
} from './settings-model';
import { createWriteQueue } from './write-queue';

export const SETTINGS_STORE_FILE = 'settings.json';
export const SETTINGS_STORE_KEY = 'settings';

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
   * True when the stored record could not be read at start: the defaults are in use, not the
   * user's choices, so nothing may act on them as if they were (start at login, update downloads).
   */
  loadFailed: boolean;
  // The operations below resolve when their write has ended and never reject.
  setSetting: SetSetting;
  updateSetting: UpdateSetting;
  replaceSettings: (next: Settings) => Promise<void>;
  resetToDefaults: () => Promise<void>;
  /** The setter the panels use: keeps clean-up off for other languages and the engine fields agreeing. */
  handleSettingChange: SetSetting;
}

export function useSettings(): SettingsHolder {
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const [ready, setReady] = useState(() => !isDesktopShell());
  const [error, setError] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const latest = useRef(settings);
  const store = useRef<KeyValueStore | null>(null);
  const [enqueue] = useState(createWriteQueue);

  useEffect(() => {
    if (!isDesktopShell()) {
      return;
    }
    let live = true;
    void (async () => {
      try {
        const opened = await loadStore(SETTINGS_STORE_FILE);
        const loaded = normalizeSettings(await opened.get(SETTINGS_STORE_KEY));
        // Written back at once: the first start creates the file and older records are upgraded.
        await opened.set(SETTINGS_STORE_KEY, loaded);
        await opened.save();
        if (!live) {
          return;
        }
        store.current = opened;
        latest.current = loaded;
        setSettings(loaded);
        setError(null);
      } catch (failure) {
        if (!live) {
          return;
        }
        setError(errorMessage(failure));
        setLoadFailed(true);
      }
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

  const resetToDefaults = useCallback(() => {
    const { usageStats, appVersion } = latest.current;
    // Keys of a newer version are not ours to reset; they stay as stored.
    return replaceSettings({ ...defaultsKeepingUsage(usageStats, appVersion), ...unknownKeys(latest.current) });
  }, [replaceSettings]);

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
      setSetting,
      updateSetting,
      replaceSettings,
      resetToDefaults,
      handleSettingChange,
    }),
    [settings, ready, error, loadFailed, setSetting, updateSetting, replaceSettings, resetToDefaults, handleSettingChange],
  );
}
