import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeAuthClient, RIGHT_PASSWORD, WRONG_PASSWORD_MESSAGE, fakeAuthClient, sessionWith } from '../../../test/fake-auth-client';
import type { AuthSession } from '../auth-client';
import { type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { type Settings, defaultSettings, engineFlags } from '../../settings/settings-model';
import { SignInScreen } from '../sign-in-screen';
import { DictationController } from '../../dictation/dictation-controller';
import { type AuthInputs, GET_SESSION_FAILED, SYNC_FAILED, useAuth } from '../use-auth';

const AUTH_ERROR = 'Error: Not authenticated — sign in to use cloud transcription';

let host: StandInHost;
let fake: FakeAuthClient;
let settings: Settings;
let setSetting: ReturnType<typeof vi.fn>;
let clearStatusError: ReturnType<typeof vi.fn>;
let log: { error: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };

function inputs(overrides: Partial<AuthInputs> = {}): AuthInputs {
  return { settings, ready: true, setSetting, clearStatusError, client: fake.client, log, ...overrides };
}

const handedOver = () => host.callsTo('set_auth_token');
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  host = installStandInHost();
  fake = fakeAuthClient();
  settings = defaultSettings();
  setSetting = vi.fn(async () => {});
  clearStatusError = vi.fn();
  log = { error: vi.fn(), warn: vi.fn() };
});
afterEach(removeStandInHost);

describe('page start', () => {
  it('hands a session kept by the client over without any user action, and drops a stale sign-in error', async () => {
    fake.session = sessionWith('tok-kept', 'ada@example.com');
    settings = { ...settings, lastError: AUTH_ERROR };
    const { result } = renderHook(() => useAuth(inputs()));
    expect(result.current.sessionChecked).toBe(false);
    await settle();
    expect(result.current).toMatchObject({ sessionChecked: true, accessToken: 'tok-kept', email: 'ada@example.com' });
    expect(handedOver()).toEqual([{ token: 'tok-kept' }]);
    expect(setSetting).toHaveBeenCalledWith('lastError', null);
    expect(clearStatusError).toHaveBeenCalled();
  });

  it('waits for the settings before handing the token over', async () => {
    fake.session = sessionWith('tok-kept');
    const { rerender } = renderHook((props: AuthInputs) => useAuth(props), { initialProps: inputs({ ready: false }) });
    await settle();
    expect(handedOver()).toEqual([]);
    rerender(inputs({ ready: true }));
    await settle();
    expect(handedOver()).toEqual([{ token: 'tok-kept' }]);
  });

  it.each([
    ['answers an error', () => fake.auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: { message: 'Failed to fetch' } })],
    ['throws', () => fake.auth.getSession.mockRejectedValueOnce(new TypeError('Failed to fetch'))],
  ])('a first lookup that %s is written to the console; the page goes on signed out', async (_name, arrange) => {
    arrange();
    const { result } = renderHook(() => useAuth(inputs()));
    await settle();
    expect(result.current).toMatchObject({ sessionChecked: true, session: null });
    expect(log.warn).toHaveBeenCalledWith(GET_SESSION_FAILED, expect.anything());
    act(() => fake.emit('SIGNED_IN', sessionWith('tok-later')));
    await settle();
    expect(result.current.accessToken).toBe('tok-later');
  });

  it('without a sign-in client does nothing at all', async () => {
    const { result } = renderHook(() => useAuth(inputs({ client: null })));
    await settle();
    expect(result.current).toMatchObject({ configured: false, sessionChecked: false, session: null });
    await expect(result.current.syncAuthToken()).rejects.toThrow('Not authenticated — sign in to use cloud transcription');
    expect(host.calls).toEqual([]);
  });
});

describe('session changes', () => {
  it('hands every new token over, and null when the session ends', async () => {
    fake.session = sessionWith('tok-1');
    const { result } = renderHook(() => useAuth(inputs()));
    await settle();
    clearStatusError.mockClear();
    act(() => fake.emit('TOKEN_REFRESHED', sessionWith('tok-2')));
    await settle();
    expect(clearStatusError).toHaveBeenCalled();
    clearStatusError.mockClear();
    act(() => fake.emit('SIGNED_OUT', null));
    await settle();
    expect(result.current).toMatchObject({ session: null, accessToken: null, email: null });
    expect(clearStatusError).not.toHaveBeenCalled();
    // tok-2 twice: once from the event, once from the hand-over on change.
    expect(handedOver()).toEqual([{ token: 'tok-1' }, { token: 'tok-2' }, { token: 'tok-2' }, { token: null }]);
  });

  it('writes a failed hand-over to the console only', async () => {
    host.handle('set_auth_token', () => Promise.reject('poisoned lock: another task failed inside'));
    renderHook(() => useAuth(inputs()));
    await settle();
    act(() => fake.emit('SIGNED_IN', sessionWith('tok-1')));
    await settle();
    expect(log.error).toHaveBeenCalledWith(SYNC_FAILED, 'poisoned lock: another task failed inside');
    expect(setSetting).not.toHaveBeenCalled();
  });

  it('ends the subscription with the page', async () => {
    const { unmount } = renderHook(() => useAuth(inputs()));
    await settle();
    expect(fake.listeners.size).toBe(1);
    unmount();
    expect(fake.listeners.size).toBe(0);
  });

  // The service may answer a user of another shape; only a text is an e-mail to show.
  it.each<[string, unknown, string | null]>([
    ['a text', 'ada@example.com', 'ada@example.com'],
    ['none', null, null],
    ['an empty text', '', null],
    ['an object', { address: 'ada@example.com', verified: true }, null],
    ['a number', 42, null],
    ['a list', ['ada@example.com'], null],
  ])('a session whose e-mail is %s shows %j', async (_name, email, shown) => {
    fake.session = { access_token: 'tok-1', user: { email } } as unknown as AuthSession;
    const { result } = renderHook(() => useAuth(inputs()));
    await settle();
    expect(result.current).toMatchObject({ accessToken: 'tok-1', email: shown });
  });
});

describe('clearAuthError', () => {
  it.each<[string | null, boolean]>([
    [AUTH_ERROR, true],
    ['Not authenticated — sign in to use cloud services', true],
    ['Error: API returned no text', false],
    ['Autostart error: access denied', false],
    [null, false],
  ])('stored %j: cleared %s; the shown error always', async (lastError, cleared) => {
    settings = { ...settings, lastError };
    const { result } = renderHook(() => useAuth(inputs()));
    await settle();
    act(() => result.current.clearAuthError());
    expect(clearStatusError).toHaveBeenCalledTimes(1);
    expect(setSetting.mock.calls).toEqual(cleared ? [['lastError', null]] : []);
  });

  it('a stop after a sign-in failure reaches the native side while the settings store never answers', async () => {
    // The stored error is a sign-in one and every settings write hangs (a stalled store).
    settings = { ...settings, ...engineFlags('batch'), lastError: AUTH_ERROR };
    setSetting.mockImplementation(() => new Promise(() => {}));
    host.handle('start_recording', () => null);
    host.handle('stop_recording', () => ({ text: 'hello', source: 'cloud', transcription_ms: 90, audio_duration_seconds: 1 }));
    fake = fakeAuthClient(sessionWith('tok-1'));
    const { result } = renderHook(() => useAuth(inputs()));
    await settle();
    const auth = () => result.current;
    const controller = new DictationController({
      isDesktopShell: () => true,
      getSettings: () => settings,
      settingsReady: () => true,
      setSetting,
      hasSession: () => true,
      cloudPrecheck: () => null,
      warmUpCloudConnection: () => {},
      syncAuthToken: () => auth().syncAuthToken(),
      clearAuthError: () => auth().clearAuthError(),
      getBearerToken: () => auth().getBearerToken(),
      finishTranscription: async (_text, _result, scope) => scope.setState('done'),
      log,
    });

    for (const round of [1, 2]) {
      await act(() => controller.startRecording());
      expect(controller.getSnapshot()).toMatchObject({ isRecording: true, starting: false });
      await act(() => controller.stopRecording());
      expect(controller.getSnapshot()).toMatchObject({ isRecording: false, stopping: false, state: 'done' });
      expect(host.callsTo('stop_recording')).toHaveLength(round);
    }
  });
});

function SignInHarness(props: { onLogin?: () => unknown }) {
  const auth = useAuth(inputs());
  if (auth.client === null || auth.session !== null) {
    return <p>Control Center</p>;
  }
  return <SignInScreen client={auth.client} onLogin={props.onLogin ?? auth.onLogin} />;
}

async function submit(email: string, password: string) {
  fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: email } });
  fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
}

describe('SignInScreen', () => {
  it('shows the refusal in red under the fields, keeps them, and hands nothing over', async () => {
    const onLogin = vi.fn();
    render(<SignInHarness onLogin={onLogin} />);
    await settle();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Email')); // typing goes in at once
    await submit('ada@example.com', 'wrong');
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', WRONG_PASSWORD_MESSAGE);
    expect(screen.getByRole('button', { name: 'Sign In' })).toHaveProperty('disabled', false);
    expect(screen.getByPlaceholderText('Email')).toHaveProperty('value', 'ada@example.com');
    expect(screen.getByPlaceholderText('Password')).toHaveProperty('value', 'wrong');
    expect(fake.auth.signInWithPassword).toHaveBeenCalledWith({ email: 'ada@example.com', password: 'wrong' });
    expect(onLogin).not.toHaveBeenCalled();
    expect(handedOver()).toEqual([]);
  });

  it('reads "Signing in…" and cannot be pressed while the service answers; a new try clears the old error', async () => {
    render(<SignInHarness />);
    await settle();
    await submit('ada@example.com', 'wrong');
    await screen.findByRole('alert');
    let answer!: (value: { error: null }) => void;
    fake.auth.signInWithPassword.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
    const button = screen.getByRole('button', { name: 'Signing in…' });
    expect(button).toHaveProperty('disabled', true);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.submit(button.closest('form')!);
    expect(fake.auth.signInWithPassword).toHaveBeenCalledTimes(2);
    await act(async () => answer({ error: null }));
    expect(screen.getByRole('button', { name: 'Sign In' })).toHaveProperty('disabled', false);
  });

  it('after a sign-in hands the token over, clears the stored error and leaves the screen', async () => {
    settings = { ...settings, lastError: 'Error: API returned no text' };
    render(<SignInHarness />);
    await settle();
    await submit('ada@example.com', RIGHT_PASSWORD);
    expect(await screen.findByText('Control Center')).toBeTruthy();
    await settle();
    expect(new Set(handedOver().map((args) => JSON.stringify(args)))).toEqual(new Set(['{"token":"tok-signed-in"}']));
    expect(setSetting).toHaveBeenCalledWith('lastError', null);
  });

  it('shows a client that throws as a refusal', async () => {
    fake.auth.signInWithPassword.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    render(<SignInHarness />);
    await settle();
    await submit('ada@example.com', RIGHT_PASSWORD);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Failed to fetch');
  });
});
