// Which insert mode a text gets in the application that receives it.

import type { FocusedApp, InsertMode } from '../../native/commands';
import type { AppOverride, Settings } from '../settings/settings-model';

function comparedField(app: FocusedApp, matchOn: AppOverride['matchOn']): string {
  switch (matchOn) {
    case 'name':
      return app.name;
    case 'class':
      return app.className;
    default:
      return app.exe;
  }
}

/**
 * Matches loosely on purpose: equal, or either contains the other, ignoring case, so "Terminal"
 * matches any title with "terminal" in it. Empty texts never match, or every entry would.
 */
function overrideMatches(app: FocusedApp, entry: AppOverride): boolean {
  const field = (comparedField(app, entry.matchOn) ?? '').toLowerCase();
  const value = (entry.matchValue ?? '').toLowerCase();
  return field !== '' && value !== '' && (field.includes(value) || value.includes(field));
}

/** The first matching override's mode in list order, else the settings' mode. */
export function resolveInsertMode(
  app: FocusedApp | null | undefined,
  settings: { insertMode: Settings['insertMode']; appOverrides: readonly AppOverride[] },
): InsertMode {
  if (app == null) {
    return settings.insertMode;
  }
  const entry = settings.appOverrides.find((candidate) => overrideMatches(app, candidate));
  return entry?.insertMode || settings.insertMode;
}
