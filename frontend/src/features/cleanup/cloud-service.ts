// The page's own requests to the vendor's transcription service: the English clean-up ("/format"),
// the warm-up before a cloud recording and the two reachability probes of the health check
// (OPTIONS "/transcribe" and a small "/format" request). Each takes the fetch function and the
// service base from a `CloudService`, so tests hand in a stand-in.
//
// Every exchange has a time limit: a stalled service must never hold back the paste of a
// dictation, and a probe row must not stay "running" for ever.

import { isCloudEngine } from '../settings/settings-model';
import type { Settings } from '../settings/settings-model';
import { isOnline } from './cloud-precheck';

export type Tone = Settings['tone'];

export const CLEANUP_TIMEOUT_MS = 10_000;
export const PROBE_TIMEOUT_MS = 5_000;

export interface CloudService {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  /** Scheme and host without a trailing slash; paths are appended to it. */
  apiBase: string;
  isOnline: () => boolean;
}

/** Build-time base of the vendor API (TQ_VENDOR_API_BASE), without a trailing slash. */
export const API_BASE: string = String(import.meta.env.VITE_TQ_API_BASE ?? '').replace(/\/+$/, '');

/** The web view's own fetch, the build's service base and the live online flag. */
export function browserCloudService(): CloudService {
  return {
    // Called through globalThis: the web view's fetch refuses to run with another `this`.
    fetch: (url, init) => globalThis.fetch(url, init),
    apiBase: API_BASE,
    isOnline: () => isOnline(),
  };
}

export class TimeLimitError extends Error {
  constructor(ms: number) {
    super(`no answer within ${ms} ms`);
    this.name = 'TimeLimitError';
  }
}

/**
 * Runs `work` with a signal that aborts after `ms`, and fails with `TimeLimitError` at that moment
 * even when the work does not watch its signal (a token refresh, a body that never ends).
 */
export async function withTimeLimit<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => {
      const error = new TimeLimitError(ms);
      controller.abort(error);
      reject(error);
    }, ms);
  });
  try {
    return await Promise.race([work(controller.signal), expired]);
  } finally {
    clearTimeout(timer);
  }
}

const isBlank = (text: string): boolean => text.trim() === '';
const isSuccess = (status: number): boolean => status >= 200 && status <= 299;

function formatRequest(token: string, text: string, tone: Tone, signal: AbortSignal): RequestInit {
  return {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ text, tone }),
    signal,
  };
}

export interface CleanupContext {
  tone: Tone;
  /** Whether a sign-in session exists now. */
  signedIn: boolean;
  /** A valid access token, refreshing the session when needed; fails when there is none. */
  getBearerToken: () => Promise<string>;
}

/**
 * The cleaned-up text, or the same text whenever the service cannot be used; never fails. The
 * answer replaces the text only when it is a 2xx with a non-blank "text": an error body or an
 * empty answer must not be pasted over what the user said.
 */
export async function formatText(text: string, context: CleanupContext, service: CloudService): Promise<string> {
  if (!service.isOnline()) {
    console.warn('[TQ] Offline — skipping cloud formatter');
    return text;
  }
  if (!context.signedIn) {
    return text;
  }
  try {
    return await withTimeLimit(CLEANUP_TIMEOUT_MS, async (signal) => {
      const token = await context.getBearerToken();
      const response = await service.fetch(
        `${service.apiBase}/format`,
        formatRequest(token, text, context.tone, signal),
      );
      if (!isSuccess(response.status)) {
        console.warn('[TQ] Cloud formatter unavailable:', `HTTP ${response.status}`);
        return text;
      }
      const answer: unknown = await response.json();
      const cleaned = typeof answer === 'object' && answer !== null ? (answer as { text?: unknown }).text : null;
      return typeof cleaned === 'string' && !isBlank(cleaned) ? cleaned : text;
    });
  } catch (error) {
    console.warn('[TQ] Cloud formatter unavailable:', error);
    return text;
  }
}

/**
 * Reaches the service once from the page before a cloud recording, so the native requests that
 * follow find it awake. Returns at once; the answer and any failure are ignored.
 */
export function warmUpCloudConnection(engine: string, service: CloudService): void {
  if (!isCloudEngine(engine)) {
    return;
  }
  void withTimeLimit(PROBE_TIMEOUT_MS, (signal) =>
    service.fetch(`${service.apiBase}/transcribe`, { method: 'OPTIONS', signal }),
  ).catch(() => {});
}

/** Whether the transcription endpoint answers with a status below 500 within the probe limit. */
export async function probeTranscriptionService(service: CloudService): Promise<boolean> {
  try {
    const response = await withTimeLimit(PROBE_TIMEOUT_MS, (signal) =>
      service.fetch(`${service.apiBase}/transcribe`, { method: 'OPTIONS', signal }),
    );
    return response.status < 500;
  } catch {
    return false;
  }
}

export interface FormatProbe {
  pass: boolean;
  detail: string;
}

/**
 * Sends a small clean-up request. A 2xx passes with "Formatter reachable"; another status gives
 * "Formatter failed (HTTP <status>)"; a token failure that says "Not authenticated" gives its own
 * message; anything else, the time limit included, gives "Formatter failed".
 */
export async function probeFormatService(
  getBearerToken: () => Promise<string>,
  service: CloudService,
): Promise<FormatProbe> {
  try {
    return await withTimeLimit(PROBE_TIMEOUT_MS, async (signal) => {
      let token: string;
      try {
        token = await getBearerToken();
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        return { pass: false, detail: message.includes('Not authenticated') ? message : 'Formatter failed' };
      }
      const response = await service.fetch(
        `${service.apiBase}/format`,
        formatRequest(token, 'health check', 'normal', signal),
      );
      return isSuccess(response.status)
        ? { pass: true, detail: 'Formatter reachable' }
        : { pass: false, detail: `Formatter failed (HTTP ${response.status})` };
    });
  } catch {
    return { pass: false, detail: 'Formatter failed' };
  }
}
