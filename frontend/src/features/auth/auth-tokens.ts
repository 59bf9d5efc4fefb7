// Handing the sign-in session's access token to the native side, and finding a valid token on
// demand for the cloud services. The native side keeps its own copy of the token and sends it
// with its requests; every hand-over replaces that copy, and null clears it.
//
// Each lookup or refresh has a time limit. A lookup that cannot reach the sign-in service (the
// library's network failure, or no answer in time) says so, instead of telling a signed-in user to
// sign in; its text keeps the "Not authenticated" prefix that clears stale errors.

import { isAuthRetryableFetchError } from '@supabase/supabase-js';
import { TimeLimitError, withTimeLimit } from '../cleanup/cloud-service';
import { AUTH_LOOKUP_TIMEOUT_MS, type AuthClient, type SessionAnswer } from './auth-client';

export const NOT_AUTHENTICATED = 'Not authenticated';
export const NOT_AUTHENTICATED_TRANSCRIPTION = 'Not authenticated — sign in to use cloud transcription';
export const NOT_AUTHENTICATED_SERVICES = 'Not authenticated — sign in to use cloud services';
/** The library caches a failed refresh for a minute and sends nothing meanwhile; hence the advice. */
export const SIGN_IN_UNREACHABLE = 'Not authenticated — the sign-in service cannot be reached; try again in a minute';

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

/** A token, or none and whether that is because the sign-in service could not be reached. */
interface Lookup {
  token: string | null;
  unreachable: boolean;
}

/** Whether a failure of the library or of the page's wait means the service was not reached. */
export function isUnreachable(failure: unknown): boolean {
  return failure instanceof TimeLimitError || isAuthRetryableFetchError(failure);
}

/** Asks the client within the limit; a lookup that throws or stalls counts as one without a session. */
async function lookUp(ask: () => Promise<SessionAnswer>): Promise<Lookup> {
  try {
    const answer = await withTimeLimit(AUTH_LOOKUP_TIMEOUT_MS, () => ask());
    return { token: accessTokenOf(answer), unreachable: isUnreachable(answer?.error) };
  } catch (failure) {
    return { token: null, unreachable: isUnreachable(failure) };
  }
}

/**
 * The current session's token, else (only while online) a refreshed session's. A lookup only goes to
 * the service to refresh the session, so when it could not reach it, a refresh is not tried again:
 * it would wait on the same service (in the library, on the same refresh) for a second limit.
 */
async function findToken(deps: TokenDeps): Promise<Lookup> {
  const client = deps.client;
  if (client === null) {
    return { token: null, unreachable: false };
  }
  const current = await lookUp(() => client.auth.getSession());
  if (current.token !== null || current.unreachable || !deps.isOnline()) {
    return current;
  }
  return lookUp(() => client.auth.refreshSession());
}

function notAuthenticated(lookup: Lookup, withoutSession: string): Error {
  return new Error(lookup.unreachable ? SIGN_IN_UNREACHABLE : withoutSession);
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
  const lookup = await findToken(deps);
  if (lookup.token === null) {
    throw notAuthenticated(lookup, NOT_AUTHENTICATED_TRANSCRIPTION);
  }
  await pushAuthToken(deps, lookup.token);
}

/** A valid access token for a request of the page's own or of the native side, or a failure. */
export async function getBearerToken(deps: TokenDeps): Promise<string> {
  const lookup = await findToken(deps);
  if (lookup.token === null) {
    throw notAuthenticated(lookup, NOT_AUTHENTICATED_SERVICES);
  }
  return lookup.token;
}

/** Whether a stored last error is one that a valid token makes obsolete. */
export function isAuthError(lastError: string | null): boolean {
  return lastError !== null && lastError.includes(NOT_AUTHENTICATED);
}
