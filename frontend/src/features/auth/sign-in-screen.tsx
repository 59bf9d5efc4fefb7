// The screen the page shows while no one is signed in: e-mail and password, one button, and the
// sign-in service's own message when it refuses. There is no sign-up or sign-out here.

import { type FormEvent, useRef, useState } from 'react';
import { errorMessage } from '../../native/errors';
import { TimeLimitError, withTimeLimit } from '../cleanup/cloud-service';
import { type AuthClient, SIGN_IN_TIMEOUT_MS } from './auth-client';
import './sign-in-screen.css';

export const SIGN_IN_NO_ANSWER = 'The sign-in service did not answer — try again';

export interface SignInScreenProps {
  client: AuthClient;
  /** Runs after a successful sign-in; not waited for. */
  onLogin: () => unknown;
}

export function SignInScreen({ client, onLogin }: SignInScreenProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // The button is disabled while busy, but a form can still be submitted from a field.
  const inFlight = useRef(false);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (inFlight.current) {
      return;
    }
    inFlight.current = true;
    setBusy(true);
    setError('');
    try {
      const { error: refusal } = await withTimeLimit(SIGN_IN_TIMEOUT_MS, () =>
        client.auth.signInWithPassword({ email, password }),
      );
      if (refusal) {
        setError(refusal.message || 'Sign-in failed');
      } else {
        void onLogin();
      }
    } catch (failure) {
      setError(failure instanceof TimeLimitError ? SIGN_IN_NO_ANSWER : errorMessage(failure) || 'Sign-in failed');
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  }

  return (
    <div className="sign-in-screen">
      <div className="sign-in-column">
        <div className="sign-in-heading">
          <span className="sign-in-dot" aria-hidden="true" />
          <h1 className="sign-in-title">Tallowquill</h1>
        </div>
        <form className="sign-in-form" onSubmit={(event) => void submit(event)}>
          <input
            className="sign-in-input"
            type="email"
            placeholder="Email"
            aria-label="Email"
            autoComplete="username"
            autoFocus
            required
            value={email}
            onChange={(event) => setEmail(event.target.value)}
          />
          <input
            className="sign-in-input"
            type="password"
            placeholder="Password"
            aria-label="Password"
            autoComplete="current-password"
            required
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          {error !== '' && (
            <p className="sign-in-error" role="alert">
              {error}
            </p>
          )}
          <button className="sign-in-submit" type="submit" disabled={busy}>
            {busy ? 'Signing in…' : 'Sign In'}
          </button>
        </form>
      </div>
    </div>
  );
}
