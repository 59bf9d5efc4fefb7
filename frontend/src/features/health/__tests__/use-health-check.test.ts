import { act, renderHook } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { CloudService } from '../../cleanup/cloud-service';
import { defaultSettings } from '../../settings/settings-model';
import { type HealthCheckInputs, useHealthCheck } from '../use-health-check';

afterEach(() => {
  vi.useRealTimers();
});

it('holds "running" while a stalled service is probed, ignores a second run meanwhile, and frees the button at the limit', async () => {
  vi.useFakeTimers();
  const fetch = vi.fn<CloudService['fetch']>(
    (_url, init) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal?.reason))),
  );
  const inputs: HealthCheckInputs = {
    settings: defaultSettings(),
    isDesktopShell: () => false,
    service: { fetch, apiBase: 'https://api.example.test', isOnline: () => true },
    getBearerToken: async () => 'access-token',
    getSession: async () => null,
    onAudioDevices: vi.fn(),
    onAudioFormat: vi.fn(),
    onModelStatus: vi.fn(),
  };
  const { result } = renderHook(() => useHealthCheck(inputs));
  expect(result.current).toMatchObject({ healthChecks: [], healthRunning: false });

  let first!: Promise<void>;
  await act(async () => {
    first = result.current.runHealthCheck();
    await vi.advanceTimersByTimeAsync(1000);
  });
  expect(result.current.healthRunning).toBe(true);
  expect(result.current.healthChecks.find((row) => row.id === 'groq')?.status).toBe('running');

  await act(async () => {
    await result.current.runHealthCheck();
  });
  expect(fetch).toHaveBeenCalledTimes(1);

  await act(async () => {
    await vi.advanceTimersByTimeAsync(10_000);
    await first;
  });
  expect(result.current.healthRunning).toBe(false);
  expect(result.current.healthChecks.map((row) => [row.id, row.status])).toEqual([
    ['microphone', 'fail'],
    ['groq', 'fail'],
    ['format', 'fail'],
    ['auth', 'warn'],
    ['audio-format', 'warn'],
    ['local-model', 'pass'],
  ]);
  expect(inputs.onAudioDevices).toHaveBeenCalledWith([]);
});
