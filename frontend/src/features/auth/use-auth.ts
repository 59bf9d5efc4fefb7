// The page's sign-in session: looked up once at page start, then followed through the client's
// change events; every change hands the new token (or null) to the native side. The page keeps
// no copy of its own: the client library keeps the session between runs.

import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktopShell as bridgeIsDesktopShell } from '../../native/bridge';
import { setAuthToken as nativeSetAuthToken } from '../../native/commands';
import { isOnline as browserIsOnline } from '../cleanup/cloud-precheck';
import type { Settings } from '../settings/settings-model';
import type { SetSetting } from '../settings/use-settings';
import { withTimeLimit } from '../cleanup/cloud-service';
import { AUTH_LOOKUP_TIMEOUT_MS, type AuthClient, type AuthSession, authClient } from './auth-client';
import {
  type TokenDeps,
  accessTokenOf,
  getBearerToken as findBearerToken,
  isAuthError,
  pushAuthToken,
  syncAuthToken as pushValidToken,
} from './auth-tokens';

export const GET_SESSION_FAILED = '[TQ] getSession failed (offline?):';
export const SYNC_FAILED = '[TQ] Failed to sync auth token:';

export interface AuthInputs {
  settings: Settings;
  ready: boolean;
  setSetting: SetSetting;
  /** Empties the error text that the session bar shows (the dictation controller's). */
  clearStatusError: () => void;
  /** The sign-in client; the page's own when left out. Read once, at the first render. */
  client?: AuthClient | null;
  isDesktopShell?: () => boolean;
  isOnline?: () => boolean;
  setAuthToken?: (token: string | null) => Promise<unknown>;
  log?: Pick<Console, 'error' | 'warn'>;
}

export interface Auth {
  /** False when the build has no sign-in project: nothing else here then runs. */
  configured: boolean;
  /** The client, for the sign-in screen; null when not configured. */
  client: AuthClient | null;
  /** True once the first session lookup has ended, successfully or not. */
  sessionChecked: boolean;
  session: AuthSession | null;
  /** The session user's e-mail, or null (also when the session has none, or one that is not a text). */
  email: string | null;
  /** The session's access token, or null without a session. */
  accessToken: string | null;
  /** Hands a valid token to the native side (desktop shell only), or fails with the sign-in text. */
  syncAuthToken: () => Promise<void>;
  /** A valid access token, or a failure with the sign-in text. */
  getBearerToken: () => Promise<string>;
  /**
   * Empties the shown error, and the stored last error when it is an authentication one. The stored
   * one is cleared without waiting for its write (the settings holder shows a failed write as its own
   * error), so a dictation's token step never waits on the settings store.
   */
  clearAuthError: () => void;
  /** After a successful sign-in: reads the session, hands its token over and clears lastError. Never rejects. */
  onLogin: () => Promise<void>;
}

/** The session user's e-mail when it is a text; the service may answer it in another shape. */
function emailOf(session: AuthSession | null): string | null {
  const email: unknown = session?.user?.email;
  return typeof email === 'string' && email !== '' ? email : null;
}

export function useAuth(inputs: AuthInputs): Auth {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [client] = useState(() => (inputs.client === undefined ? authClient : inputs.client));
  const [session, setSession] = useState<AuthSession | null>(null);
  const [sessionChecked, setSessionChecked] = useState(false);

  const log = useCallback(() => latest.current.log ?? console, []);
  const inShell = useCallback(() => (latest.current.isDesktopShell ?? bridgeIsDesktopShell)(), []);
  const [deps] = useState<TokenDeps>(() => ({
    client,
    isDesktopShell: inShell,
    isOnline: () => (latest.current.isOnline ?? browserIsOnline)(),
    setAuthToken: (token) => (latest.current.setAuthToken ?? nativeSetAuthToken)(token),
  }));

  const syncAuthToken = useCallback(() => pushValidToken(deps), [deps]);
  const getBearerToken = useCallback(() => findBearerToken(deps), [deps]);

  const clearAuthError = useCallback(() => {
    const { clearStatusError, settings, setSetting } = latest.current;
    clearStatusError();
    if (isAuthError(settings.lastError)) {
      void setSetting('lastError', null);
    }
  }, []);

  const onLogin = useCallback(async () => {
    if (client === null) {
      return;
    }
    try {
      const answer = await withTimeLimit(AUTH_LOOKUP_TIMEOUT_MS, () => client.auth.getSession());
      if (answer.error !== null) {
        log().warn(GET_SESSION_FAILED, answer.error);
        return;
      }
      setSession(answer.data?.session ?? null);
      const token = accessTokenOf(answer);
      if (token !== null) {
        await pushAuthToken(deps, token);
        await latest.current.setSetting('lastError', null);
      }
    } catch (failure) {
      log().error(SYNC_FAILED, failure);
    }
  }, [client, deps, log]);

  // Page start: one lookup, and the subscription to every later change. A lookup that stalls (a
  // refresh the service never answers) ends at the limit like a failed one, so the window shows.
  useEffect(() => {
    if (client === null) {
      return;
    }
    let live = true;
    let changed = false;
    void withTimeLimit(AUTH_LOOKUP_TIMEOUT_MS, () => client.auth.getSession())
      .then(
        (answer) => {
          if (answer.error !== null) {
            log().warn(GET_SESSION_FAILED, answer.error);
          } else if (live && !changed) {
            // A change reported meanwhile is newer than this answer.
            setSession(answer.data?.session ?? null);
          }
        },
        (failure: unknown) => log().warn(GET_SESSION_FAILED, failure),
      )
      .finally(() => {
        if (live) {
          setSessionChecked(true);
        }
      });
    const { data } = client.auth.onAuthStateChange((_event, next) => {
      if (!live) {
        return;
      }
      changed = true;
      setSession(next);
      const token = next?.access_token || null;
      pushAuthToken(deps, token)
        .then(() => {
          if (token !== null) {
            latest.current.clearStatusError();
          }
        })
        .catch((failure: unknown) => log().error(SYNC_FAILED, failure));
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [client, deps, log]);

  // A new token, or settings that just became ready: hand the token over and drop a stale error.
  const accessToken = session?.access_token || null;
  const ready = inputs.ready;
  useEffect(() => {
    if (accessToken === null || !ready || !inShell()) {
      return;
    }
    pushAuthToken(deps, accessToken)
      .then(clearAuthError)
      .catch((failure: unknown) => log().error(SYNC_FAILED, failure));
  }, [accessToken, ready, deps, inShell, clearAuthError, log]);

  return {
    configured: client !== null,
    client,
    sessionChecked,
    session,
    email: emailOf(session),
    accessToken,
    syncAuthToken,
    getBearerToken,
    clearAuthError,
    onLogin,
  };
}
