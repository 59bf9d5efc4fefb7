// The host's updater: a check answers the update it found (kept by the host under a resource id),
// then a download, and an install of the downloaded package.

import { invoke, invokeWithChannel, pluginCommand } from './bridge';

export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** The update the host found, or null when there is none. */
export function checkForUpdate(): Promise<FoundUpdate | null> {
  return invoke<FoundUpdate | null>(pluginCommand('updater', 'check'), {});
}

/** Downloads and keeps the package with the update; progress events are not used by the page. */
export function downloadUpdate(update: FoundUpdate): Promise<null> {
  return invokeWithChannel(
    () => {},
    (onEvent) => invoke<null>(pluginCommand('updater', 'download'), { rid: update.rid, onEvent }),
  );
}

/** Installs the package that `downloadUpdate` kept. */
export function installUpdate(update: FoundUpdate): Promise<null> {
  return invoke<null>(pluginCommand('updater', 'install'), { rid: update.rid });
}
