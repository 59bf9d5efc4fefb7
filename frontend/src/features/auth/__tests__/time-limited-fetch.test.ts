// @vitest-environment node
// The sign-in client's fetch against a real loopback server: a request the server never answers,
// and one whose body stops half way, end at the limit and close the connection; an answer passes
// through whole; the caller's own abort still works.

import { once } from 'node:events';
import { type IncomingMessage, type Server, type ServerResponse, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TimeLimitError } from '../../cleanup/cloud-service';
import { AUTH_LOOKUP_TIMEOUT_MS, SIGN_IN_TIMEOUT_MS, requestLimitMs, timeLimitedFetch } from '../auth-client';

const LIMIT_MS = 150;

let server: Server;
let base: string;
/** Resolves when the server sees the client close the connection of the latest request. */
let closed: Promise<void>;
/** Resolves when the next request has reached the server. */
let arrived: Promise<void>;
let arrive: () => void;
function expectRequest() {
  arrived = new Promise((resolve) => (arrive = resolve));
}

beforeAll(async () => {
  expectRequest();
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    closed = once(request.socket, 'close').then(() => {});
    arrive();
    if (request.url === '/hold') {
      return; // accepted, never answered
    }
    if (request.url === '/half-body') {
      response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' });
      response.write('{"access_token":');
      return;
    }
    response.writeHead(201, { 'Content-Type': 'application/json', 'X-Kind': 'whole' });
    response.end('{"access_token":"tok-1"}');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => {
  server.closeAllConnections();
  server.close();
});

const limited = timeLimitedFetch(undefined, () => LIMIT_MS);

describe('timeLimitedFetch', () => {
  it.each(['/hold', '/half-body'])('%s: fails at the limit and ends the connection', async (path) => {
    expectRequest();
    await expect(limited(`${base}${path}`, { method: 'POST', body: '{}' })).rejects.toBeInstanceOf(TimeLimitError);
    await closed;
  });

  it('passes a whole answer on with its status and headers', async () => {
    const response = await limited(`${base}/token`, { method: 'POST', body: '{}' });
    expect([response.status, response.headers.get('X-Kind'), await response.json()]).toEqual([
      201,
      'whole',
      { access_token: 'tok-1' },
    ]);
  });

  it("keeps the caller's own abort", async () => {
    const caller = new AbortController();
    expectRequest();
    const request = limited(`${base}/hold`, { signal: caller.signal });
    await arrived;
    caller.abort(new Error('page closed'));
    await expect(request).rejects.toThrow('page closed');
    await closed;
  });
});

it.each([
  ['/auth/v1/token?grant_type=password', SIGN_IN_TIMEOUT_MS],
  ['/auth/v1/token?grant_type=refresh_token', AUTH_LOOKUP_TIMEOUT_MS],
  ['/auth/v1/user', AUTH_LOOKUP_TIMEOUT_MS],
])('a request to %s gets %i ms', (path, ms) => {
  expect(requestLimitMs(`https://auth.tallowquill.test${path}`)).toBe(ms);
  expect(requestLimitMs(new URL(`https://auth.tallowquill.test${path}`))).toBe(ms);
});
