// The sign-in project this build talks to, and the one client of the sign-in library for the page.
// The client keeps the session between runs in the web view's own storage and refreshes it by
// itself; the page only asks it for the current session and listens to its changes.

import { createClient } from '@supabase/supabase-js';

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

function makeClient(): AuthClient | null {
  if (AUTH_BASE === '' || AUTH_ANON_KEY === '') {
    return null;
  }
  try {
    return createClient(AUTH_BASE, AUTH_ANON_KEY);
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
