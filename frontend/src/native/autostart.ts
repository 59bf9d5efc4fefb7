// The host's start-at-login entry.

import { invoke, pluginCommand } from './bridge';

export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>(pluginCommand('autostart', 'is_enabled'), {});
}

export function enableAutostart(): Promise<null> {
  return invoke<null>(pluginCommand('autostart', 'enable'), {});
}

export function disableAutostart(): Promise<null> {
  return invoke<null>(pluginCommand('autostart', 'disable'), {});
}
