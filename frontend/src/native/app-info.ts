import { invoke, pluginCommand } from './bridge';

/** The program's version as packaged ("0.1.92"). */
export function getAppVersion(): Promise<string> {
  return invoke<string>(pluginCommand('app', 'version'), {});
}
