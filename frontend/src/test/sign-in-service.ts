// A stand-in for the sign-in service behind the real sign-in library: it answers password sign-ins
// and token refreshes with fresh sessions, or, as the test sets it, holds every request without an
// answer until the client gives up on it, refuses the connection, fails with a server error, or
// refuses the refresh token. Every request is recorded with whether the client ended it.

import type { Fetch } from '../features/auth/auth-client';

export type ServiceMode = 'answer' | 'stall' | 'down' | 'server-error' | 'refuse-token';

export interface ServiceRequest {
  grant: string | null;
  signal: AbortSignal | null;
}

const json = (status: number, body: unknown): Response =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

export interface SignInService {
  mode: ServiceMode;
  requests: ServiceRequest[];
  /** The access token of the latest session the service gave out. */
  lastToken: string;
  /** The token refresh requests received so far. */
  refreshes(): ServiceRequest[];
  /** The fetch the sign-in client is made with. */
  send: Fetch;
}

export function signInService(): SignInService {
  let issued = 0;
  const service: SignInService = {
    mode: 'answer',
    requests: [],
    lastToken: '',
    refreshes: () => service.requests.filter((request) => request.grant === 'refresh_token'),
    send: (input, init) => {
      const url = new URL(input instanceof Request ? input.url : String(input));
      const signal = init?.signal ?? null;
      service.requests.push({ grant: url.searchParams.get('grant_type'), signal });
      switch (service.mode) {
        case 'stall':
          return new Promise<Response>((_resolve, reject) => {
            signal?.addEventListener('abort', () => reject(signal.reason), { once: true });
          });
        case 'down':
          return Promise.reject(new TypeError('Failed to fetch'));
        case 'server-error':
          return Promise.resolve(json(503, { message: 'upstream unavailable' }));
        case 'refuse-token':
          return Promise.resolve(
            json(400, { code: 'refresh_token_not_found', message: 'Invalid Refresh Token: Refresh Token Not Found' }),
          );
        case 'answer': {
          issued += 1;
          service.lastToken = `tok-${issued}`;
          return Promise.resolve(
            json(200, {
              access_token: service.lastToken,
              token_type: 'bearer',
              expires_in: 3600,
              expires_at: Math.floor(Date.now() / 1000) + 3600,
              refresh_token: `refresh-${issued}`,
              user: { id: 'user-1', email: 'ada@example.com', aud: 'authenticated', app_metadata: {}, user_metadata: {} },
            }),
          );
        }
      }
    },
  };
  return service;
}
