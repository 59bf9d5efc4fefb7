import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AudioFormatInfo, ModelStatus } from '../../../native/commands';
import type { CloudService } from '../../cleanup/cloud-service';
import type { TranscriptionEngine } from '../../settings/settings-model';
import { type HealthCheck, type HealthCheckDeps, runHealthCheck } from '../health-check';

const BASE = 'https://api.example.test';
const NOT_AUTHENTICATED = 'Not authenticated — sign in to use cloud services';
const MONO_16K: AudioFormatInfo = { sample_rate: 16000, channels: 1, sample_format: 'i16' };
const MODEL: ModelStatus = { downloaded: true, path: '/models/base.en.bin', bytes: 10, expected_bytes: 10 };

type Answer = (init: RequestInit) => Promise<Response>;
const status = (code: number): Answer => async () => new Response(null, { status: code });
const refused: Answer = async () => {
  throw new TypeError('Failed to fetch');
};
/** Never answers; fails once its signal aborts, as the web view's fetch does. */
const stall: Answer = (init) =>
  new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal?.reason)));

interface Stage {
  transcribe?: Answer;
  format?: Answer;
  /** Milliseconds the stand-in clock moves while the transcription probe waits. */
  transcribeTakesMs?: number;
  desktop?: boolean;
  devices?: () => Promise<string[]>;
  audioFormat?: () => Promise<AudioFormatInfo>;
  modelStatus?: () => Promise<ModelStatus>;
  token?: () => Promise<string>;
  session?: () => Promise<unknown>;
  engine?: TranscriptionEngine;
}

function stage(options: Stage = {}) {
  let clock = 1000;
  const fetch = vi.fn<CloudService['fetch']>(async (url, init) => {
    if (url === `${BASE}/transcribe`) {
      clock += options.transcribeTakesMs ?? 120;
      return (options.transcribe ?? status(405))(init);
    }
    return (options.format ?? status(200))(init);
  });
  const updates: HealthCheck[][] = [];
  const deps: HealthCheckDeps = {
    native: {
      getAudioDevices: vi.fn(options.devices ?? (async () => ['Built-in Microphone', 'USB Headset'])),
      getAudioFormatInfo: vi.fn(options.audioFormat ?? (async () => MONO_16K)),
      getModelStatus: vi.fn(options.modelStatus ?? (async () => ({ ...MODEL, downloaded: false }))),
    },
    isDesktopShell: () => options.desktop ?? true,
    service: { fetch, apiBase: BASE, isOnline: () => true },
    getBearerToken: options.token ?? (async () => 'access-token'),
    getSession: options.session ?? (async () => ({ user: { email: 'a@example.test' } })),
    getSettings: () => ({ transcriptionEngine: options.engine ?? 'batch' }),
    now: () => clock,
    onRows: (rows) => updates.push(rows),
    onAudioDevices: vi.fn(),
    onAudioFormat: vi.fn(),
    onModelStatus: vi.fn(),
  };
  return { deps, fetch, updates };
}

const rowOf = (rows: HealthCheck[], id: string) => rows.find((row) => row.id === id);
const shown = (row: HealthCheck | undefined) => row && [row.status, row.detail];

afterEach(() => {
  vi.useRealTimers();
});

describe('runHealthCheck', () => {
  it('starts with six running rows and ends with every row settled, in the fixed order', async () => {
    const { deps, fetch, updates } = stage({ modelStatus: async () => MODEL });
    const rows = await runHealthCheck(deps);

    expect(updates[0].map((row) => [row.id, row.label, row.status, row.detail])).toEqual([
      ['microphone', 'Microphone', 'running', 'Checking input devices...'],
      ['groq', 'Groq API', 'running', 'Checking transcription endpoint...'],
      ['format', 'Format API', 'running', 'Checking formatter...'],
      ['auth', 'Supabase Auth', 'running', 'Checking session...'],
      ['audio-format', 'Audio format', 'running', 'Checking negotiated format...'],
      ['local-model', 'Local model', 'running', 'Checking Speed Mode model...'],
    ]);
    expect(rows).toEqual([
      { id: 'microphone', label: 'Microphone', status: 'pass', detail: '2 input device(s) found', ms: 0 },
      { id: 'groq', label: 'Groq API', status: 'pass', detail: 'Endpoint reachable', ms: 120 },
      { id: 'format', label: 'Format API', status: 'pass', detail: 'Formatter reachable', ms: 0 },
      { id: 'auth', label: 'Supabase Auth', status: 'pass', detail: 'Logged in' },
      { id: 'audio-format', label: 'Audio format', status: 'pass', detail: '16000 Hz · Mono · I16' },
      {
        id: 'local-model',
        label: 'Local model',
        status: 'pass',
        detail: 'Cloud engine active (batch); local model available as backup',
      },
    ]);
    expect(updates.at(-1)).toBe(rows);
    expect(deps.onAudioDevices).toHaveBeenCalledWith(['Built-in Microphone', 'USB Headset']);
    expect(deps.onAudioFormat).toHaveBeenCalledWith(MONO_16K);
    expect(deps.onModelStatus).toHaveBeenCalledWith(MODEL);

    const [[transcribeUrl, options], [formatUrl, post]] = fetch.mock.calls;
    expect([transcribeUrl, options.method, options.headers, options.body]).toEqual([
      `${BASE}/transcribe`,
      'OPTIONS',
      undefined,
      undefined,
    ]);
    expect([formatUrl, post.method, post.headers, post.body]).toEqual([
      `${BASE}/format`,
      'POST',
      { Authorization: 'Bearer access-token', 'Content-Type': 'application/json' },
      '{"text":"health check","tone":"normal"}',
    ]);
  });

  it.each([
    ['404 within the limit', status(404), 120, 'pass', 'Endpoint reachable'],
    ['405 within the limit', status(405), 2999, 'pass', 'Endpoint reachable'],
    ['a reachable but slow service', status(405), 3000, 'fail', 'Endpoint reachable'],
    ['500', status(500), 120, 'fail', 'Endpoint failed'],
    ['503', status(503), 120, 'fail', 'Endpoint failed'],
    ['a refused connection', refused, 5, 'fail', 'Endpoint failed'],
  ])('judges the transcription service answering %s', async (_case, transcribe, takes, result, detail) => {
    const { deps } = stage({ transcribe, transcribeTakesMs: takes });
    const row = rowOf(await runHealthCheck(deps), 'groq');
    expect(row).toMatchObject({ status: result, detail, ms: takes });
  });

  it.each([
    ['200', {}, 'pass', 'Formatter reachable'],
    ['401', { format: status(401) }, 'fail', 'Formatter failed (HTTP 401)'],
    ['500', { format: status(500) }, 'fail', 'Formatter failed (HTTP 500)'],
    ['a refused connection', { format: refused }, 'fail', 'Formatter failed'],
    [
      'a token step that fails otherwise',
      { token: async () => Promise.reject(new Error('refresh failed: HTTP 502')) },
      'fail',
      'Formatter failed',
    ],
  ] as [string, Stage, string, string][])('judges the clean-up service with %s', async (_case, options, result, detail) => {
    const { deps } = stage(options);
    expect(shown(rowOf(await runHealthCheck(deps), 'format'))).toEqual([result, detail]);
  });

  it('shows a signed-out user why the clean-up service fails and that no session exists', async () => {
    const { deps, fetch } = stage({
      token: async () => Promise.reject(new Error(NOT_AUTHENTICATED)),
      session: async () => null,
    });
    const rows = await runHealthCheck(deps);

    expect(shown(rowOf(rows, 'format'))).toEqual(['fail', NOT_AUTHENTICATED]);
    expect(shown(rowOf(rows, 'auth'))).toEqual(['warn', 'No active session']);
    expect(fetch.mock.calls.map(([url]) => url)).toEqual([`${BASE}/transcribe`]);
  });

  const format = (sample_rate: number, channels: number, sample_format: string) => async () => ({
    sample_rate,
    channels,
    sample_format,
  });
  const MISSING = 'Local engine selected but model missing — switch to Batch or Streaming';
  const UNREADABLE = 'Local engine selected but the model status could not be read';
  it.each([
    ['an empty microphone list', { devices: async () => [] }, 'microphone', 'fail', 'No microphone found'],
    ['a failing microphone list', { devices: () => Promise.reject('no sound') }, 'microphone', 'fail', 'No microphone found'],
    ['a failing session lookup', { session: () => Promise.reject(new Error('x')) }, 'auth', 'warn', 'No active session'],
    ['three channels', { audioFormat: format(48000, 3, 'f32') }, 'audio-format', 'pass', '48000 Hz · 3ch · F32'],
    ['two channels', { audioFormat: format(44100, 2, 'i16') }, 'audio-format', 'pass', '44100 Hz · Stereo · I16'],
    ['no captured format', { audioFormat: () => Promise.reject('none') }, 'audio-format', 'warn', 'No recording format captured yet'],
    ['the local engine without its model', { engine: 'local' }, 'local-model', 'warn', MISSING],
    ['the local engine with its model', { engine: 'local', modelStatus: async () => MODEL }, 'local-model', 'pass', 'Local engine ready for offline transcription'],
    ['the local engine, model unreadable', { engine: 'local', modelStatus: () => Promise.reject('io') }, 'local-model', 'warn', UNREADABLE],
    ['a cloud engine without the model', { engine: 'streaming' }, 'local-model', 'pass', 'Cloud engine active (streaming)'],
  ] as [string, Stage, string, string, string][])('shows %s', async (_case, options, id, result, detail) => {
    const { deps } = stage(options);
    expect(shown(rowOf(await runHealthCheck(deps), id))).toEqual([result, detail]);
  });

  it('skips the native steps outside the desktop host but still probes the services and session', async () => {
    const { deps, fetch } = stage({ desktop: false });
    const rows = await runHealthCheck(deps);

    expect(rows.map((row) => [row.id, row.status, row.detail])).toEqual([
      ['microphone', 'fail', 'No microphone found'],
      ['groq', 'pass', 'Endpoint reachable'],
      ['format', 'pass', 'Formatter reachable'],
      ['auth', 'pass', 'Logged in'],
      ['audio-format', 'warn', 'No recording format captured yet'],
      ['local-model', 'pass', 'Cloud engine active (batch)'],
    ]);
    expect(Object.values(deps.native).flatMap((call) => vi.mocked(call).mock.calls)).toEqual([]);
    expect(deps.onAudioDevices).toHaveBeenCalledWith([]);
    expect(deps.onAudioFormat).not.toHaveBeenCalled();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('ends every stalled step with its failure row after the probe limit', async () => {
    vi.useFakeTimers();
    const never = () => new Promise<never>(() => {});
    const { deps, updates } = stage({
      transcribe: stall,
      format: stall,
      session: never,
      devices: never,
      audioFormat: never,
      modelStatus: never,
    });
    let finished: HealthCheck[] | undefined;
    void runHealthCheck(deps).then((rows) => {
      finished = rows;
    });

    await vi.advanceTimersByTimeAsync(4999);
    expect(updates.at(-1)?.every((row) => row.status === 'running')).toBe(true);
    await vi.advanceTimersByTimeAsync(6 * 5000);

    expect(finished?.map((row) => [row.id, row.status, row.detail])).toEqual([
      ['microphone', 'fail', 'No microphone found'],
      ['groq', 'fail', 'Endpoint failed'],
      ['format', 'fail', 'Formatter failed'],
      ['auth', 'warn', 'No active session'],
      ['audio-format', 'warn', 'No recording format captured yet'],
      ['local-model', 'pass', 'Cloud engine active (batch)'],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
