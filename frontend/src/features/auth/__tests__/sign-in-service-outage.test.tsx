// The real sign-in library, made as the page makes it, against a sign-in service that stalls,
// refuses connections or fails, on a fake clock: the library retries a failed refresh for about
// 25 s and then answers the cached failure for a minute without sending anything. Each press of
// the page must end within its limit with a text that says what is true, and once the service
// answers again a later press must work without a restart.

import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../../settings/settings-model';
import { TimeLimitError } from '../../cleanup/cloud-service';
import { AUTH_LOOKUP_TIMEOUT_MS, SIGN_IN_TIMEOUT_MS, createSignInClient } from '../auth-client';
import {
  NOT_AUTHENTICATED_SERVICES,
  NOT_AUTHENTICATED_TRANSCRIPTION,
  SIGN_IN_UNREACHABLE,
  type TokenDeps,
  getBearerToken,
  syncAuthToken,
} from '../auth-tokens';
import { SIGN_IN_NO_ANSWER, SignInScreen } from '../sign-in-screen';
import { GET_SESSION_FAILED, useAuth } from '../use-auth';
import { type SignInService, signInService } from '../../../test/sign-in-service';

const KEY = 'anon-key-for-tests';
// A project of its own per test: the library's storage key and its cross-tab channel follow the host.
let project = 0;
let base: string;

let service: SignInService;
let library: ReturnType<typeof createSignInClient>;
let handedOver: (string | null)[];

function deps(): TokenDeps {
  return {
    client: library,
    isDesktopShell: () => true,
    isOnline: () => true,
    setAuthToken: async (token) => handedOver.push(token),
  };
}

type Outcome<T> = { state: 'pending' } | { state: 'resolved'; value: T } | { state: 'rejected'; reason: unknown };

/** Moves the fake clock by `ms` and tells how `promise` stands then. */
async function after<T>(ms: number, promise: Promise<T>): Promise<Outcome<T>> {
  let outcome: Outcome<T> = { state: 'pending' };
  promise.then(
    (value) => (outcome = { state: 'resolved', value }),
    (reason: unknown) => (outcome = { state: 'rejected', reason }),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return outcome;
}

const failedWith = (text: string) => ({ state: 'rejected', reason: new Error(text) });

/** Signs in while the service answers, then lets the access token expire without any timer running. */
async function signedInWithExpiredToken() {
  const { error } = await library.auth.signInWithPassword({ email: 'ada@example.com', password: 'right' });
  expect(error).toBeNull();
  vi.setSystemTime(Date.now() + 3600_000);
}

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2025-03-01T09:00:00Z') });
  // The library writes every failed request and its retries to the console.
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  service = signInService();
  handedOver = [];
  base = `https://auth${++project}.tallowquill.test`;
  library = createSignInClient(base, KEY, service.send);
  await library.auth.initialize();
  // The library's own 30 s refresh ticker would add requests of its own; these tests count them.
  await library.auth.stopAutoRefresh();
});

afterEach(async () => {
  await library.auth.stopAutoRefresh();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('a signed-in user whose refresh cannot reach the service', () => {
  it.each<[string, SignInService['mode']]>([
    ['the service holds the connection and never answers', 'stall'],
    ['the connection is refused', 'down'],
    ['the service fails with 503', 'server-error'],
  ])('%s: told so within the limit; once it answers again a press works', async (_name, mode) => {
    await signedInWithExpiredToken();
    service.mode = mode;

    const press = syncAuthToken(deps());
    expect(await after(AUTH_LOOKUP_TIMEOUT_MS, press)).toEqual(failedWith(SIGN_IN_UNREACHABLE));

    // The library gives up its own refresh within its retry window: every request it sent ended.
    await vi.advanceTimersByTimeAsync(25_000);
    const sent = service.refreshes();
    expect(sent.length).toBeGreaterThan(1);
    expect(sent.every((request) => mode !== 'stall' || request.signal?.aborted === true)).toBe(true);

    // Back, but the library keeps the failure for a minute and sends nothing meanwhile.
    service.mode = 'answer';
    expect(await after(0, syncAuthToken(deps()))).toEqual(failedWith(SIGN_IN_UNREACHABLE));
    expect(await after(0, getBearerToken(deps()))).toEqual(failedWith(SIGN_IN_UNREACHABLE));
    expect(service.refreshes()).toHaveLength(sent.length);

    await vi.advanceTimersByTimeAsync(60_000);
    expect(await after(0, syncAuthToken(deps()))).toEqual({ state: 'resolved', value: undefined });
    expect(handedOver).toEqual([service.lastToken]);
    expect(await after(0, getBearerToken(deps()))).toEqual({ state: 'resolved', value: service.lastToken });
  });
});

describe('a user without a session is still told to sign in', () => {
  it.each<[string, () => Promise<void>]>([
    ['never signed in', async () => {}],
    [
      'the service refuses the refresh token of an expired session',
      async () => {
        await signedInWithExpiredToken();
        service.mode = 'refuse-token';
      },
    ],
  ])('%s', async (_name, arrange) => {
    await arrange();
    expect(await after(0, syncAuthToken(deps()))).toEqual(failedWith(NOT_AUTHENTICATED_TRANSCRIPTION));
    expect(await after(0, getBearerToken(deps()))).toEqual(failedWith(NOT_AUTHENTICATED_SERVICES));
    expect(handedOver).toEqual([]);
  });
});

describe('page start with a kept session while the service stalls', () => {
  it('shows the window within the limit, and takes the session up once the service answers again', async () => {
    await signedInWithExpiredToken();
    service.mode = 'stall';
    // The program starts again: a new client finds the kept session and tries to refresh it, with
    // its own 30 s refresh ticker running as in the page.
    const restarted = createSignInClient(base, KEY, service.send);
    const log = { error: vi.fn(), warn: vi.fn() };
    const setAuthToken = vi.fn(async () => null);
    const { result, unmount } = renderHook(() =>
      useAuth({
        settings: defaultSettings(),
        ready: true,
        setSetting: async () => {},
        clearStatusError: () => {},
        client: restarted,
        isDesktopShell: () => true,
        setAuthToken,
        log,
      }),
    );
    try {
      await act(() => vi.advanceTimersByTimeAsync(AUTH_LOOKUP_TIMEOUT_MS - 1));
      expect(result.current.sessionChecked).toBe(false);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(result.current).toMatchObject({ sessionChecked: true, session: null });
      expect(log.warn).toHaveBeenCalledWith(GET_SESSION_FAILED, expect.any(TimeLimitError));

      service.mode = 'answer';
      await act(() => vi.advanceTimersByTimeAsync(3 * 60_000));
      expect(result.current.accessToken).toBe(service.lastToken);
      expect(setAuthToken).toHaveBeenLastCalledWith(service.lastToken);
    } finally {
      unmount();
      await restarted.auth.stopAutoRefresh();
    }
  });
});

describe('password sign-in while the service stalls', () => {
  it('ends "Signing in…" at the limit with a text, and the request is ended too', async () => {
    service.mode = 'stall';
    const onLogin = vi.fn();
    render(<SignInScreen client={library} onLogin={onLogin} />);
    fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: 'ada@example.com' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'right' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    await act(() => vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS - 1));
    expect(screen.getByRole('button', { name: 'Signing in…' })).toHaveProperty('disabled', true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('alert').textContent).toBe(SIGN_IN_NO_ANSWER);
    expect(screen.getByRole('button', { name: 'Sign In' })).toHaveProperty('disabled', false);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(service.requests.map((request) => [request.grant, request.signal?.aborted])).toEqual([['password', true]]);

    // The service answers again: the next try signs in.
    service.mode = 'answer';
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(onLogin).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
