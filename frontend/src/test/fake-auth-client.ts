// A stand-in for the sign-in library's client: a session held in memory, change events sent by
// the test (or by a successful sign-in, as the library does), and every call recorded by vi.fn.

import { vi } from 'vitest';
import type { AuthClient, AuthSession, SessionAnswer } from '../features/auth/auth-client';

export const RIGHT_PASSWORD = 'correct horse';
export const WRONG_PASSWORD_MESSAGE = 'Invalid login credentials';

type Listener = (event: string, session: AuthSession | null) => void;

export function sessionWith(token: string, email: string | null = 'ada@example.com'): AuthSession {
  return { access_token: token, user: { email } };
}

const answer = (session: AuthSession | null): SessionAnswer => ({ data: { session }, error: null });

export function fakeAuthClient(initial: AuthSession | null = null) {
  const listeners = new Set<Listener>();
  const fake = {
    session: initial,
    /** What refreshSession answers with (and then keeps as the session). */
    refreshed: null as AuthSession | null,
    /** The session a successful sign-in makes. */
    signedIn: sessionWith('tok-signed-in'),
    listeners,
    emit(event: string, session: AuthSession | null) {
      fake.session = session;
      for (const listener of [...listeners]) {
        listener(event, session);
      }
    },
    auth: {
      signInWithPassword: vi.fn(async ({ password }: { email: string; password: string }) => {
        if (password !== RIGHT_PASSWORD) {
          return { error: { message: WRONG_PASSWORD_MESSAGE } };
        }
        fake.emit('SIGNED_IN', fake.signedIn);
        return { error: null };
      }),
      getSession: vi.fn(async (): Promise<SessionAnswer> => answer(fake.session)),
      refreshSession: vi.fn(async (): Promise<SessionAnswer> => {
        if (fake.refreshed !== null) {
          fake.session = fake.refreshed;
        }
        return answer(fake.refreshed);
      }),
      onAuthStateChange: vi.fn((callback: Listener) => {
        listeners.add(callback);
        return { data: { subscription: { unsubscribe: () => listeners.delete(callback) } } };
      }),
    },
  };
  const client: AuthClient = fake;
  return Object.assign(fake, { client });
}

export type FakeAuthClient = ReturnType<typeof fakeAuthClient>;
