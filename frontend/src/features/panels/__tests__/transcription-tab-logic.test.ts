import { describe, expect, it } from 'vitest';
import type { SessionMetrics } from '../../../native/commands';
import {
  latencySubtitle,
  latencyValue,
  modelSizeMb,
  parseVocabulary,
  progressLine,
  progressPercent,
  remainingSeconds,
} from '../transcription-tab-logic';

describe('download figures', () => {
  it.each([
    // progress, ms since start, seconds left
    [0, 5_000, null],
    [25, 10_000, 30],
    [50, 10_000, 10],
    [99, 99_000, 1],
    [100, 60_000, 0],
    [10, 0, 0],
  ])('at %s%% after %sms, %s seconds remain', (progress, elapsed, seconds) => {
    expect(remainingSeconds(progress, 1_000_000, 1_000_000 + elapsed)).toBe(seconds);
  });

  it('knows no remaining time without a start time', () => {
    expect(remainingSeconds(40, null, 5_000)).toBeNull();
  });

  it.each([
    [0, null, '0% complete'],
    [25, 30, '25% complete · ~30s remaining'],
    [100, 0, '100% complete · ~0s remaining'],
  ])('progress line at %s%%', (progress, remaining, text) => {
    expect(progressLine(progress, remaining)).toBe(text);
  });

  it.each([
    [42, 42],
    [42.6, 43],
    [-3, 0],
    [140, 100],
    ['50', null],
    [Number.NaN, null],
    [null, null],
  ])('progress message %s gives %s', (message, percent) => {
    expect(progressPercent(message)).toBe(percent);
  });

  it.each([
    [null, 141],
    [{ downloaded: false, path: '', bytes: 0, expected_bytes: 147_951_465 }, 141],
    [{ downloaded: true, path: '', bytes: 0, expected_bytes: 487_601_967 }, 465],
    [{ downloaded: false, path: '', bytes: 0, expected_bytes: 0 }, 141],
  ])('model size of %j is %s MB', (status, mb) => {
    expect(modelSizeMb(status)).toBe(mb);
  });
});

it.each([
  ['Tallowquill, Groq', ['Tallowquill', 'Groq']],
  ['  New York ,, Boston , ', ['New York', 'Boston']],
  [',,', []],
  ['', []],
])('vocabulary text %j is stored as %j', (text, terms) => {
  expect(parseVocabulary(text)).toEqual(terms);
});

describe('latency of the last dictation', () => {
  const base: SessionMetrics = {
    source: 'cloud',
    transcription_ms: 812,
    paste_ms: 301,
    total_to_paste_ms: 1113,
    recorded_at: '2025-01-01T00:00:00.000Z',
  };

  it.each<[string, Partial<SessionMetrics>, string, string]>([
    ['without format time', base, 'cloud · transcription 812ms · paste 301ms', '1113ms to paste'],
    ['with format time null', { ...base, format_ms: null }, 'cloud · transcription 812ms · paste 301ms', '1113ms to paste'],
    ['with format time 0', { ...base, format_ms: 0 }, 'cloud · transcription 812ms · paste 301ms · format 0ms', '1113ms to paste'],
    ['with missing figures', { source: 'local', paste_ms: 20 }, 'local · transcription — · paste 20ms', '— to paste'],
    ['with nothing usable', { source: '', transcription_ms: Number.NaN }, '— · transcription — · paste —', '— to paste'],
  ])('%s', (_, metrics, subtitle, value) => {
    expect(latencySubtitle(metrics)).toBe(subtitle);
    expect(latencyValue(metrics)).toBe(value);
  });
});
