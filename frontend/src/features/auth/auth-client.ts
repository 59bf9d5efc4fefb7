// The sign-in project this build talks to, and the one client of the sign-in library for the page.
// The client keeps the session between runs in the web view's own storage and refreshes it by
// itself; the page only asks it for the current session and listens to its changes.
//
// Every request the library sends has a time limit of its own. The library runs one token refresh
// at a time and every later lookup waits for it: a refresh that never gets an answer would hold
// every lookup for the life of the page, even after the service answers again.

import { createClient } from '@supabase/supabase-js';
import { withTimeLimit } from '../cleanup/cloud-service';

/** A session as the page reads it: its access token, and its user's e-mail for the sidebar. */
export interface AuthSession {
  access_token: string;
  user?: { email?: string | null } | null;
}

export interface AuthFailure {
  message: string;
}

/** The answer of a session lookup or refresh. */
export interface SessionAnswer {
  data: { session: AuthSession | null } | null;
  error: AuthFailure | null;
}

/** The part of the sign-in library's client that the page uses; tests hand in a stand-in. */
export interface AuthClient {
  auth: {
    signInWithPassword(credentials: { email: string; password: string }): Promise<{ error: AuthFailure | null }>;
    getSession(): Promise<SessionAnswer>;
    refreshSession(): Promise<SessionAnswer>;
    onAuthStateChange(callback: (event: string, session: AuthSession | null) => void): {
      data: { subscription: { unsubscribe(): void } };
    };
  };
}

/** Base URL of the sign-in project (TQ_AUTH_BASE at build time). */
export const AUTH_BASE: string = String(import.meta.env.VITE_TQ_AUTH_BASE ?? '').trim();
/** Anonymous-role key of the sign-in project (TQ_AUTH_ANON_KEY at build time). */
export const AUTH_ANON_KEY: string = String(import.meta.env.VITE_TQ_AUTH_ANON_KEY ?? '').trim();
/** The build-time variable that supplies the anonymous key, named in the not-configured message. */
export const AUTH_ANON_KEY_VARIABLE = 'TQ_AUTH_ANON_KEY';

/** Limit of one session lookup or refresh, of the page's wait and of the library's request. */
export const AUTH_LOOKUP_TIMEOUT_MS = 10_000;
/** Limit of a password sign-in: the user waits on the button, and the service checks a password. */
export const SIGN_IN_TIMEOUT_MS = 20_000;

export type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** Called through globalThis: the web view's fetch refuses to run with another `this`. */
const browserFetch: Fetch = (input, init) => globalThis.fetch(input, init);

/** Statuses whose response may carry no body at all. */
const NULL_BODY_STATUSES = new Set([101, 204, 205, 304]);

function urlOf(input: RequestInfo | URL): string {
  if (input instanceof URL) {
    return input.href;
  }
  return typeof input === 'string' ? input : input.url;
}

/** The password sign-in gets the longer limit; every other request of the library the shorter. */
export function requestLimitMs(input: RequestInfo | URL): number {
  try {
    const grant = new URL(urlOf(input)).searchParams.get('grant_type');
    return grant === 'password' ? SIGN_IN_TIMEOUT_MS : AUTH_LOOKUP_TIMEOUT_MS;
  } catch {
    return AUTH_LOOKUP_TIMEOUT_MS;
  }
}

/** A signal that aborts when either of the two does, with the reason of the first. */
function eitherSignal(first: AbortSignal, second: AbortSignal | null | undefined): AbortSignal {
  if (second == null) {
    return first;
  }
  const controller = new AbortController();
  for (const source of [first, second]) {
    if (source.aborted) {
      controller.abort(source.reason);
      break;
    }
    source.addEventListener('abort', () => controller.abort(source.reason), { once: true });
  }
  return controller.signal;
}

/**
 * `send` with a time limit on the whole exchange, body included: the body is read within the limit
 * and handed on in full, so a service that sends its headers and then stalls is cut off too. The
 * library turns the abort into a failed request, which it treats as a network failure.
 */
export function timeLimitedFetch(
  send: Fetch = browserFetch,
  limitMs: (input: RequestInfo | URL) => number = requestLimitMs,
): Fetch {
  return (input, init) =>
    withTimeLimit(limitMs(input), async (signal) => {
      const response = await send(input, { ...init, signal: eitherSignal(signal, init?.signal) });
      const body = NULL_BODY_STATUSES.has(response.status) ? null : await response.arrayBuffer();
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    });
}

/** The sign-in library's client as the page makes it; tests hand in the service's stand-in as `send`. */
export function createSignInClient(base: string, key: string, send?: Fetch) {
  return createClient(base, key, { global: { fetch: timeLimitedFetch(send) } });
}

function makeClient(): AuthClient | null {
  if (AUTH_BASE === '' || AUTH_ANON_KEY === '') {
    return null;
  }
  try {
    return createSignInClient(AUTH_BASE, AUTH_ANON_KEY);
  } catch (failure) {
    // A malformed base URL makes the library throw; the page then says the build is not configured
    // instead of failing to load at all.
    console.error('[TQ] Sign-in client could not be created:', failure);
    return null;
  }
}

/** The page's sign-in client, made once at page load; null when the build lacks its settings. */
export const authClient: AuthClient | null = makeClient();
/** True when the build names a sign-in project (base URL and key) and its client exists. */
export const authConfigured: boolean = authClient !== null;
