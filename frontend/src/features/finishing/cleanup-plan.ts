// When a transcribed text is cleaned up: only English, only when switched on, and only texts of
// more than eight words; before the paste or in the background after it, as the user chose.

import type { Settings } from '../settings/settings-model';

export const CLEANUP_MIN_WORDS = 9;

export type CleanupPlan = 'none' | 'before_paste' | 'background';

export function planCleanup(
  settings: Pick<Settings, 'formatterEnabled' | 'language' | 'formatterTiming'>,
  words: number,
): CleanupPlan {
  if (!settings.formatterEnabled || settings.language !== 'en' || words < CLEANUP_MIN_WORDS) {
    return 'none';
  }
  return settings.formatterTiming === 'before_paste' ? 'before_paste' : 'background';
}
