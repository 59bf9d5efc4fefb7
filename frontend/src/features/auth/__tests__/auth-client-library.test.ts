// The real sign-in library, made as the page makes it, against a stubbed fetch: what it sends for
// a password sign-in, and that what it answers fits the page's reading of sessions.

import { createClient } from '@supabase/supabase-js';
import { afterEach, expect, it, vi } from 'vitest';
import type { AuthClient, AuthSession } from '../auth-client';
import { accessTokenOf } from '../auth-tokens';

const BASE = 'https://auth.tallowquill.test';
const KEY = 'anon-key-for-tests';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

it('signs in with a password at <base>/auth/v1/token with the anonymous key, and keeps the session', async () => {
  const requests: { url: string; init: RequestInit }[] = [];
  const answers = [
    json(400, { error: 'invalid_grant', error_description: 'Invalid login credentials' }),
    json(200, {
      access_token: 'header.payload.signature',
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      refresh_token: 'refresh-1',
      user: { id: 'user-1', email: 'ada@example.com', aud: 'authenticated', app_metadata: {}, user_metadata: {} },
    }),
  ];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url: String(url), init });
      return answers.shift() ?? json(500, {});
    }),
  );
  const library = createClient(BASE, KEY);
  const client: AuthClient = library;
  const events: [string, AuthSession | null][] = [];
  const { data } = client.auth.onAuthStateChange((event, session) => events.push([event, session]));
  try {
    const refused = await client.auth.signInWithPassword({ email: 'ada@example.com', password: 'wrong' });
    expect(refused.error?.message).toBe('Invalid login credentials');
    expect(accessTokenOf(await client.auth.getSession())).toBeNull();

    const accepted = await client.auth.signInWithPassword({ email: 'ada@example.com', password: 'right' });
    expect(accepted.error).toBeNull();
    const answer = await client.auth.getSession();
    expect(accessTokenOf(answer)).toBe('header.payload.signature');
    expect(answer.data?.session?.user?.email).toBe('ada@example.com');
    expect(events.map(([event, session]) => [event, session?.access_token ?? null])).toEqual([
      ['INITIAL_SESSION', null],
      ['SIGNED_IN', 'header.payload.signature'],
    ]);

    expect(requests).toHaveLength(2);
    const { url, init } = requests[1];
    expect(url).toBe(`${BASE}/auth/v1/token?grant_type=password`);
    expect(init.method).toBe('POST');
    expect(new Headers(init.headers).get('apikey')).toBe(KEY);
    expect(JSON.parse(String(init.body))).toMatchObject({ email: 'ada@example.com', password: 'right' });
    // The library's default keeps the session in the web view's local storage.
    expect(Object.keys(localStorage).some((key) => key.startsWith('sb-') && key.endsWith('-auth-token'))).toBe(true);
  } finally {
    data.subscription.unsubscribe();
    await library.auth.stopAutoRefresh();
  }
});
