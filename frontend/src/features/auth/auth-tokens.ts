// Handing the sign-in session's access token to the native side, and finding a valid token on
// demand for the cloud services. The native side keeps its own copy of the token and sends it
// with its requests; every hand-over replaces that copy, and null clears it.

import type { AuthClient, SessionAnswer } from './auth-client';

export const NOT_AUTHENTICATED = 'Not authenticated';
export const NOT_AUTHENTICATED_TRANSCRIPTION = 'Not authenticated — sign in to use cloud transcription';
export const NOT_AUTHENTICATED_SERVICES = 'Not authenticated — sign in to use cloud services';

export interface TokenDeps {
  /** The sign-in client; null when the build has none (then no token is ever found). */
  client: AuthClient | null;
  isDesktopShell: () => boolean;
  isOnline: () => boolean;
  /** The native set_auth_token command. */
  setAuthToken: (token: string | null) => Promise<unknown>;
}

/** The access token of an answer, or null when it has none (a failed lookup has none either). */
export function accessTokenOf(answer: SessionAnswer | null | undefined): string | null {
  const token = answer?.data?.session?.access_token;
  return typeof token === 'string' && token !== '' ? token : null;
}

/** Asks the client; a lookup that throws counts as one without a session. */
async function lookUp(ask: () => Promise<SessionAnswer>): Promise<string | null> {
  try {
    return accessTokenOf(await ask());
  } catch {
    return null;
  }
}

/** The current session's token, else (only while online) a refreshed session's, else null. */
async function findToken(deps: TokenDeps): Promise<string | null> {
  const client = deps.client;
  if (client === null) {
    return null;
  }
  const current = await lookUp(() => client.auth.getSession());
  if (current !== null || !deps.isOnline()) {
    return current;
  }
  return lookUp(() => client.auth.refreshSession());
}

/** In the desktop shell hands `token` (null clears it) to the native side; elsewhere nothing. */
export async function pushAuthToken(deps: TokenDeps, token: string | null): Promise<void> {
  if (deps.isDesktopShell()) {
    await deps.setAuthToken(token);
  }
}

/** Hands a valid access token to the native side, or fails; outside the desktop shell nothing. */
export async function syncAuthToken(deps: TokenDeps): Promise<void> {
  if (!deps.isDesktopShell()) {
    return;
  }
  const token = await findToken(deps);
  if (token === null) {
    throw new Error(NOT_AUTHENTICATED_TRANSCRIPTION);
  }
  await pushAuthToken(deps, token);
}

/** A valid access token for a request of the page's own or of the native side, or a failure. */
export async function getBearerToken(deps: TokenDeps): Promise<string> {
  const token = await findToken(deps);
  if (token === null) {
    throw new Error(NOT_AUTHENTICATED_SERVICES);
  }
  return token;
}

/** Whether a stored last error is one that a valid token makes obsolete. */
export function isAuthError(lastError: string | null): boolean {
  return lastError !== null && lastError.includes(NOT_AUTHENTICATED);
}
