// One line above every view while settings.json could not be used as it was: what was wrong, and
// either where the file was kept before the defaults replaced it, or that nothing is saved until
// "Reset to defaults" keeps a copy and starts a new file.

import { SETTINGS_STORE_FILE, type SettingsFileProblem } from '../features/settings/use-settings';

export function settingsFileNotice({ reason, copy, copyFailure }: SettingsFileProblem): string {
  if (copy !== null) {
    // The host's "it was left as it is" held only until the copy was kept and a new file started.
    const kept = reason.replace(/(; it was left as it is)?\.?$/, '');
    return `${SETTINGS_STORE_FILE} could not be used: ${kept}. A copy of it as it was is kept as ${copy}; your settings start again from the defaults.`;
  }
  const head = `${SETTINGS_STORE_FILE} could not be used: ${reason.replace(/\.$/, '')}.`;
  const failure = copyFailure === null ? '' : ` A copy of it could not be kept (${copyFailure}).`;
  return `${head}${failure} The defaults are in use and changes are not saved; "Reset to defaults" under Settings keeps a copy of the file and starts a new one.`;
}

export function SettingsFileNotice({ problem }: { problem: SettingsFileProblem | null }) {
  if (problem === null) {
    return null;
  }
  return (
    <p className="settings-file-notice" role="alert">
      {settingsFileNotice(problem)}
    </p>
  );
}
