import { act, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { DEFAULT_USAGE_STATS, type UsageStats } from '../../settings/settings-model';
import { useSettings } from '../../settings/use-settings';
import { recordUsage, todayIso, updateUsageStats, weekStartIso } from '../usage-stats';

// Auckland is ahead of UTC, so its local date and the UTC date differ for part of every day.
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Pacific/Auckland';
});
afterAll(() => {
  process.env.TZ = savedTz;
});

// 2025-03-02 is a Sunday; 2025-03-03 a Monday. Auckland is UTC+13 in March.
const at = (iso: string) => new Date(iso);

describe('todayIso and weekStartIso', () => {
  it.each([
    ['Sunday evening UTC is Monday morning in Auckland', '2025-03-02T20:00:00Z', '2025-03-02', '2025-03-03'],
    ['Sunday local belongs to the week of the Monday before', '2025-03-01T20:00:00Z', '2025-03-01', '2025-02-24'],
    ['Monday local starts a week', '2025-03-03T10:00:00Z', '2025-03-03', '2025-03-03'],
    ['across a month and year end', '2024-12-31T12:00:00Z', '2024-12-31', '2024-12-30'],
  ])('%s', (_name, now, today, week) => {
    expect(todayIso(at(now))).toBe(today);
    expect(weekStartIso(at(now))).toBe(week);
  });
});

describe('updateUsageStats', () => {
  const used: UsageStats = {
    totalWordsTranscribed: 100,
    totalRequestsCount: 4,
    wordsToday: 30,
    wordsTodayDate: '2025-03-03',
    wordsThisWeek: 60,
    wordsWeekStartDate: '2025-03-03',
    firstUsedDate: '2025-01-10',
    lastUsedDate: '2025-03-03',
    totalAudioSeconds: 50.5,
    audioSecondsToday: 10.25,
    audioSecondsTodayDate: '2025-03-03',
    audioSecondsThisWeek: 20.5,
    audioSecondsWeekStartDate: '2025-03-03',
  };

  it.each<[string, UsageStats, string, Partial<UsageStats>]>([
    [
      'the same UTC day and local week add up, keeping fractions',
      used,
      '2025-03-03T10:00:00Z',
      {
        totalWordsTranscribed: 110,
        totalRequestsCount: 5,
        wordsToday: 40,
        wordsThisWeek: 70,
        totalAudioSeconds: 52,
        audioSecondsToday: 11.75,
        audioSecondsThisWeek: 22,
        firstUsedDate: '2025-01-10',
        lastUsedDate: '2025-03-03',
      },
    ],
    [
      'a new UTC day restarts the day counters, the week goes on',
      used,
      '2025-03-04T10:00:00Z',
      { wordsToday: 10, wordsTodayDate: '2025-03-04', audioSecondsToday: 1.5, wordsThisWeek: 70, audioSecondsThisWeek: 22 },
    ],
    [
      'a new local week restarts the week counters',
      used,
      '2025-03-09T20:00:00Z',
      { wordsThisWeek: 10, wordsWeekStartDate: '2025-03-10', audioSecondsThisWeek: 1.5, audioSecondsWeekStartDate: '2025-03-10' },
    ],
    [
      'the first dictation sets the first and last day',
      { ...DEFAULT_USAGE_STATS },
      '2025-03-03T10:00:00Z',
      { firstUsedDate: '2025-03-03', lastUsedDate: '2025-03-03', wordsToday: 10, totalRequestsCount: 1, totalAudioSeconds: 1.5 },
    ],
    [
      'counters without audio fields judge the audio day and week by the word dates',
      {
        ...used,
        totalAudioSeconds: 0,
        audioSecondsToday: 0,
        audioSecondsTodayDate: '',
        audioSecondsThisWeek: 0,
        audioSecondsWeekStartDate: '',
      },
      '2025-03-03T10:00:00Z',
      { audioSecondsToday: 1.5, audioSecondsTodayDate: '2025-03-03', audioSecondsThisWeek: 1.5, audioSecondsWeekStartDate: '2025-03-03' },
    ],
  ])('%s', (_name, old, now, expected) => {
    const updated = updateUsageStats(old, 10, 1.5, at(now));
    expect(updated).toMatchObject(expected);
    expect(updated.lastUsedDate).toBe(todayIso(at(now)));
  });

  it('counts no audio when the duration is unknown', () => {
    expect(updateUsageStats(used, 3, undefined, at('2025-03-03T10:00:00Z')).totalAudioSeconds).toBe(50.5);
  });
});

describe('recordUsage', () => {
  afterEach(removeStandInHost);

  it('counts two dictations finishing before a redraw, in the store too', async () => {
    const host = installStandInHost();
    const { result } = renderHook(() => useSettings());
    await waitFor(() => expect(result.current.ready).toBe(true));
    const { updateSetting, setSetting } = result.current;
    const now = at('2025-03-03T10:00:00Z');

    await act(() =>
      Promise.all([
        recordUsage(updateSetting, 12, 2.5, now),
        setSetting('tone', 'casual'),
        recordUsage(updateSetting, 8, null, now),
      ]),
    );

    const stored = host.files.get('settings.json')?.settings as unknown as { tone: string; usageStats: UsageStats };
    expect(stored.tone).toBe('casual');
    expect(stored.usageStats).toMatchObject({ totalRequestsCount: 2, totalWordsTranscribed: 20, wordsToday: 20, totalAudioSeconds: 2.5 });
    expect(result.current.settings.usageStats).toEqual(stored.usageStats);
  });
});
