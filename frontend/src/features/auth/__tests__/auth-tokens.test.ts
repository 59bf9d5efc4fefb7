import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAuthToken } from '../../../native/commands';
import { type FakeAuthClient, fakeAuthClient, sessionWith } from '../../../test/fake-auth-client';
import { type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import {
  NOT_AUTHENTICATED_SERVICES,
  NOT_AUTHENTICATED_TRANSCRIPTION,
  type TokenDeps,
  getBearerToken,
  pushAuthToken,
  syncAuthToken,
} from '../auth-tokens';

let host: StandInHost;
let fake: FakeAuthClient;
let inShell: boolean;
let online: boolean;

function deps(): TokenDeps {
  return { client: fake.client, isDesktopShell: () => inShell, isOnline: () => online, setAuthToken };
}

const handedOver = () => host.callsTo('set_auth_token');

beforeEach(() => {
  host = installStandInHost();
  fake = fakeAuthClient();
  inShell = true;
  online = true;
});
afterEach(removeStandInHost);

type Case = [name: string, session: string | null, refreshed: string | null, online: boolean, token: string | null, refreshes: boolean];
const cases: Case[] = [
  ['a session with a token', 'tok-a', 'tok-r', true, 'tok-a', false],
  ['no session, online, the refresh brings one', null, 'tok-r', true, 'tok-r', true],
  ['no session, online, the refresh brings none', null, null, true, null, true],
  ['no session, offline: no refresh is tried', null, 'tok-r', false, null, false],
  ['a session while offline', 'tok-a', null, false, 'tok-a', false],
];

describe('syncAuthToken', () => {
  it.each(cases)('%s', async (_name, session, refreshed, isOnline, token, refreshes) => {
    fake.session = session === null ? null : sessionWith(session);
    fake.refreshed = refreshed === null ? null : sessionWith(refreshed);
    online = isOnline;
    const result = syncAuthToken(deps());
    if (token === null) {
      await expect(result).rejects.toThrow(new Error(NOT_AUTHENTICATED_TRANSCRIPTION));
      expect(handedOver()).toEqual([]);
    } else {
      await result;
      expect(handedOver()).toEqual([{ token }]);
    }
    expect(fake.auth.refreshSession).toHaveBeenCalledTimes(refreshes ? 1 : 0);
  });

  it('outside the desktop shell asks nothing and hands nothing over', async () => {
    inShell = false;
    await syncAuthToken(deps());
    expect(fake.auth.getSession).not.toHaveBeenCalled();
    expect(fake.auth.refreshSession).not.toHaveBeenCalled();
    expect(host.calls).toEqual([]);
  });

  it('passes a failing hand-over on to the caller', async () => {
    fake.session = sessionWith('tok-a');
    host.handle('set_auth_token', () => Promise.reject('poisoned lock: another task failed inside'));
    await expect(syncAuthToken(deps())).rejects.toBe('poisoned lock: another task failed inside');
  });

  it('counts a lookup that throws as no session', async () => {
    fake.auth.getSession.mockRejectedValueOnce(new Error('storage unavailable'));
    fake.refreshed = sessionWith('tok-r');
    await syncAuthToken(deps());
    expect(handedOver()).toEqual([{ token: 'tok-r' }]);
  });
});

describe('getBearerToken', () => {
  it.each(cases)('%s', async (_name, session, refreshed, isOnline, token, refreshes) => {
    fake.session = session === null ? null : sessionWith(session);
    fake.refreshed = refreshed === null ? null : sessionWith(refreshed);
    online = isOnline;
    const result = getBearerToken(deps());
    if (token === null) {
      await expect(result).rejects.toThrow(new Error(NOT_AUTHENTICATED_SERVICES));
    } else {
      await expect(result).resolves.toBe(token);
    }
    expect(fake.auth.refreshSession).toHaveBeenCalledTimes(refreshes ? 1 : 0);
    expect(handedOver()).toEqual([]);
  });

  it('works the same outside the desktop shell', async () => {
    inShell = false;
    fake.session = sessionWith('tok-a');
    await expect(getBearerToken(deps())).resolves.toBe('tok-a');
  });

  it('fails without a sign-in client', async () => {
    await expect(getBearerToken({ ...deps(), client: null })).rejects.toThrow(NOT_AUTHENTICATED_SERVICES);
  });
});

describe('pushAuthToken', () => {
  it('hands a token or null over in the desktop shell only', async () => {
    await pushAuthToken(deps(), 'tok-a');
    await pushAuthToken(deps(), null);
    inShell = false;
    const setToken = vi.fn(async () => null);
    await pushAuthToken({ ...deps(), setAuthToken: setToken }, 'tok-b');
    expect(handedOver()).toEqual([{ token: 'tok-a' }, { token: null }]);
    expect(setToken).not.toHaveBeenCalled();
  });
});
