// The plain refusal a cloud recording gets before it starts or stops: no network, or no one
// signed in. The offline test comes first, so an offline user without a session sees that text.

import { isCloudEngine } from '../settings/settings-model';

export const OFFLINE_TEXT =
  'You are offline. Switch to Local in Transcription settings, or connect to the internet for cloud transcription.';
export const SIGN_IN_TEXT = 'Sign in to use cloud transcription.';

/** The web view's online flag; true when the page has none. */
export function isOnline(nav: { onLine?: unknown } | undefined = globalThis.navigator): boolean {
  return typeof nav?.onLine === 'boolean' ? nav.onLine : true;
}

/** A refusal text for a cloud engine, or null when the recording may go ahead. */
export function cloudPrecheck(engine: string, signedIn: boolean, online: boolean = isOnline()): string | null {
  if (!isCloudEngine(engine)) {
    return null;
  }
  if (!online) {
    return OFFLINE_TEXT;
  }
  return signedIn ? null : SIGN_IN_TEXT;
}
