import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  API_BASE,
  type CloudService,
  browserCloudService,
  formatText,
  probeFormatService,
  probeTranscriptionService,
  warmUpCloudConnection,
} from '../cloud-service';

const BASE = 'https://api.example.test';
const SAID = 'so this is what i said and it must not be lost ok';

type StandInFetch = ReturnType<typeof vi.fn<CloudService['fetch']>>;

function service(fetch: StandInFetch, online = true): CloudService {
  return { fetch, apiBase: BASE, isOnline: () => online };
}

const answer = (status: number, body: string) => async () => new Response(body, { status });
const json = (status: number, body: unknown) => answer(status, JSON.stringify(body));
const networkError = () => async () => {
  throw new TypeError('Failed to fetch');
};
/** A request that never answers but, as the web view's fetch does, fails once its signal aborts. */
const stall = () => (_url: string, init: RequestInit) =>
  new Promise<Response>((_resolve, reject) => {
    init.signal?.addEventListener('abort', () => reject(init.signal?.reason));
  });

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('formatText', () => {
  const context = (fields: Partial<Parameters<typeof formatText>[1]> = {}) => ({
    tone: 'casual' as const,
    signedIn: true,
    getBearerToken: vi.fn(async () => 'tok-123'),
    ...fields,
  });

  it('posts the text and tone with the bearer token to /format', async () => {
    const fetch: StandInFetch = vi.fn(json(200, { text: 'Cleaned.' }));
    await expect(formatText('hello "there"', context(), service(fetch))).resolves.toBe('Cleaned.');

    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${BASE}/format`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: 'Bearer tok-123', 'Content-Type': 'application/json' });
    expect(init.body).toBe('{"text":"hello \\"there\\"","tone":"casual"}');
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  // Only a 2xx with a non-blank "text" replaces what the user said; nothing else may be pasted.
  it.each([
    ['200 with text', json(200, { text: 'So this is what I said.' }), 'So this is what I said.', false],
    ['201 with text', json(201, { text: 'Kept as cleaned.' }), 'Kept as cleaned.', false],
    ['200 with empty text', json(200, { text: '' }), SAID, false],
    ['200 with blank text', json(200, { text: ' \n\t\u00a0' }), SAID, false],
    ['200 without text', json(200, { formatted: 'x' }), SAID, false],
    ['200 with null text', json(200, { text: null }), SAID, false],
    ['200 with a number as text', json(200, { text: 42 }), SAID, false],
    ['200 with an array body', json(200, ['text']), SAID, false],
    ['200 with a null body', json(200, null), SAID, false],
    ['200 with a body that is not JSON', answer(200, '<html>proxy</html>'), SAID, true],
    ['401 with an error body', json(401, { error: 'Unauthorized' }), SAID, true],
    ['401 whose body has a text', json(401, { text: 'Invalid token' }), SAID, true],
    ['500 whose body has a text', json(500, { text: 'Internal server error' }), SAID, true],
    ['a network error', networkError(), SAID, true],
  ])('%s', async (_name, respond, expected, warns) => {
    const fetch: StandInFetch = vi.fn(respond);
    await expect(formatText(SAID, context(), service(fetch))).resolves.toBe(expected);
    if (warns) {
      expect(warn).toHaveBeenCalledWith('[TQ] Cloud formatter unavailable:', expect.anything());
    } else {
      expect(warn).not.toHaveBeenCalled();
    }
  });

  it('offline: warns and never touches the network or the token', async () => {
    const fetch: StandInFetch = vi.fn(json(200, { text: 'x' }));
    const ctx = context();
    await expect(formatText(SAID, ctx, service(fetch, false))).resolves.toBe(SAID);
    expect(warn).toHaveBeenCalledExactlyOnceWith('[TQ] Offline — skipping cloud formatter');
    expect(fetch).not.toHaveBeenCalled();
    expect(ctx.getBearerToken).not.toHaveBeenCalled();
  });

  it('signed out: gives the text back silently without a request', async () => {
    const fetch: StandInFetch = vi.fn(json(200, { text: 'x' }));
    const ctx = context({ signedIn: false });
    await expect(formatText(SAID, ctx, service(fetch))).resolves.toBe(SAID);
    expect(fetch).not.toHaveBeenCalled();
    expect(ctx.getBearerToken).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it('a failed token step keeps the text and sends nothing', async () => {
    const fetch: StandInFetch = vi.fn(json(200, { text: 'x' }));
    const failure = new Error('Not authenticated — sign in to use cloud services');
    const ctx = context({ getBearerToken: vi.fn(async () => Promise.reject(failure)) });
    await expect(formatText(SAID, ctx, service(fetch))).resolves.toBe(SAID);
    expect(fetch).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('[TQ] Cloud formatter unavailable:', failure);
  });

  describe('a stalled service', () => {
    beforeEach(() => vi.useFakeTimers());

    async function settleAfter(result: Promise<string>, ms: number) {
      let settled: string | undefined;
      void result.then((text) => (settled = text));
      await vi.advanceTimersByTimeAsync(ms - 1);
      const early = settled;
      await vi.advanceTimersByTimeAsync(1);
      return { early, settled };
    }

    it('aborts the request after 10 s and keeps the text', async () => {
      const fetch: StandInFetch = vi.fn(stall());
      const { early, settled } = await settleAfter(formatText(SAID, context(), service(fetch)), 10_000);
      expect(early).toBeUndefined();
      expect(settled).toBe(SAID);
      expect(fetch.mock.calls[0][1].signal?.aborted).toBe(true);
      expect(warn).toHaveBeenCalledWith('[TQ] Cloud formatter unavailable:', expect.any(Error));
    });

    it.each([
      ['a body that never ends', vi.fn(async () => ({ status: 200, json: () => new Promise(() => {}) }) as Response)],
      ['a request that ignores its signal', vi.fn(() => new Promise<Response>(() => {}))],
    ])('also gives up on %s', async (_name, fetch) => {
      const { settled } = await settleAfter(formatText(SAID, context(), service(fetch)), 10_000);
      expect(settled).toBe(SAID);
    });

    it('counts a stalled token refresh against the same limit', async () => {
      const fetch: StandInFetch = vi.fn(json(200, { text: 'x' }));
      const ctx = context({ getBearerToken: () => new Promise<string>(() => {}) });
      const { settled } = await settleAfter(formatText(SAID, ctx, service(fetch)), 10_000);
      expect(settled).toBe(SAID);
      expect(fetch).not.toHaveBeenCalled();
    });
  });
});

describe('warmUpCloudConnection', () => {
  it('sends a bare OPTIONS to /transcribe for a cloud engine and returns at once', () => {
    const fetch: StandInFetch = vi.fn(() => new Promise<Response>(() => {}));
    expect(warmUpCloudConnection('streaming', service(fetch))).toBeUndefined();
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${BASE}/transcribe`);
    expect(init.method).toBe('OPTIONS');
    expect(init.headers).toBeUndefined();
    expect(init.body).toBeUndefined();
  });

  it('sends nothing for the local engine, even offline', () => {
    const fetch: StandInFetch = vi.fn(json(200, {}));
    warmUpCloudConnection('local', service(fetch, false));
    expect(fetch).not.toHaveBeenCalled();
  });

  it('swallows a failure and aborts a stalled request after 5 s', async () => {
    vi.useFakeTimers();
    const failing: StandInFetch = vi.fn(networkError());
    warmUpCloudConnection('batch', service(failing));
    const stalled: StandInFetch = vi.fn(stall());
    warmUpCloudConnection('batch', service(stalled));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(stalled.mock.calls[0][1].signal?.aborted).toBe(true);
  });
});

describe('probeTranscriptionService', () => {
  it.each([
    ['200', json(200, {}), true],
    ['404', answer(404, 'not found'), true],
    ['405', answer(405, ''), true],
    ['499', answer(499, ''), true],
    ['500', answer(500, ''), false],
    ['503', answer(503, ''), false],
    ['a network error', networkError(), false],
  ])('%s: reachable %s', async (_name, respond, reachable) => {
    const fetch: StandInFetch = vi.fn(respond);
    await expect(probeTranscriptionService(service(fetch))).resolves.toBe(reachable);
    const [url, init] = fetch.mock.calls[0];
    expect([url, init.method, init.headers, init.body]).toEqual([`${BASE}/transcribe`, 'OPTIONS', undefined, undefined]);
  });

  it('counts a service that stalls for 5 s as not reachable', async () => {
    vi.useFakeTimers();
    const fetch: StandInFetch = vi.fn(stall());
    const result = probeTranscriptionService(service(fetch));
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(result).resolves.toBe(false);
    expect(fetch.mock.calls[0][1].signal?.aborted).toBe(true);
  });
});

describe('probeFormatService', () => {
  const token = async () => 'tok-9';

  it('posts the health-check text with the bearer token', async () => {
    const fetch: StandInFetch = vi.fn(json(200, { text: 'Health check.' }));
    await expect(probeFormatService(token, service(fetch))).resolves.toEqual({
      pass: true,
      detail: 'Formatter reachable',
    });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${BASE}/format`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ Authorization: 'Bearer tok-9', 'Content-Type': 'application/json' });
    expect(init.body).toBe('{"text":"health check","tone":"normal"}');
  });

  const notAuthenticated = 'Not authenticated — sign in to use cloud services';
  it.each([
    ['401', token, json(401, {}), 'Formatter failed (HTTP 401)'],
    ['500', token, answer(500, 'oops'), 'Formatter failed (HTTP 500)'],
    ['a network error', token, networkError(), 'Formatter failed'],
    ['signed out', async () => Promise.reject(new Error(notAuthenticated)), json(200, {}), notAuthenticated],
    ['another token failure', async () => Promise.reject('refresh failed'), json(200, {}), 'Formatter failed'],
  ])('%s', async (_name, getToken, respond, detail) => {
    const fetch: StandInFetch = vi.fn(respond);
    await expect(probeFormatService(getToken, service(fetch))).resolves.toEqual({ pass: false, detail });
  });

  it('fails a service that stalls for 5 s', async () => {
    vi.useFakeTimers();
    const fetch: StandInFetch = vi.fn(stall());
    const result = probeFormatService(token, service(fetch));
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(result).resolves.toEqual({ pass: false, detail: 'Formatter failed' });
  });
});

describe('browserCloudService', () => {
  it('calls the global fetch with the build-time base', async () => {
    const globalFetch = vi.fn(json(200, { text: 'Cleaned.' }));
    vi.stubGlobal('fetch', globalFetch);
    const cloud = browserCloudService();
    expect(cloud.apiBase).toBe(API_BASE);
    expect(API_BASE).not.toMatch(/\/$/);
    await formatText(SAID, { tone: 'normal', signedIn: true, getBearerToken: async () => 't' }, cloud);
    expect(globalFetch).toHaveBeenCalledWith(`${API_BASE}/format`, expect.anything());
  });
});
