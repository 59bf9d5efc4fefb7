import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_USAGE_STATS, type UsageStats } from '../../settings/settings-model';
import { formatAudioDuration, formatTimeSaved, minutesSaved } from '../usage-format';
import { UsageView } from '../usage-view';

describe('formatters', () => {
  it.each([
    [0, '0 minutes'],
    [1, '1 minutes'],
    [59.4, '59 minutes'],
    [59.6, '60 minutes'],
    [minutesSaved(2399), '60 minutes'],
    [minutesSaved(2400), '1.0 hours'],
    [90, '1.5 hours'],
    [Number.NaN, '0 minutes'],
  ])('time saved of %s minutes is %s', (minutes, text) => {
    expect(formatTimeSaved(minutes)).toBe(text);
  });

  it.each([
    [0, '0s'],
    [59.6, '60s'],
    [60, '1.0 min'],
    [90, '1.5 min'],
    [3599, '60.0 min'],
    [3600, '1.0 hr'],
    [5400, '1.5 hr'],
    [Number.NaN, '0s'],
  ])('audio of %s seconds is %s', (seconds, text) => {
    expect(formatAudioDuration(seconds)).toBe(text);
  });
});

const card = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
const line = (start: string) => screen.getByText(new RegExp(`^${start}`)).textContent;

describe('UsageView', () => {
  it('shows zeros and the first-use texts on a fresh installation', () => {
    render(<UsageView usageStats={DEFAULT_USAGE_STATS} />);

    expect(line("You've saved")).toBe("You've saved ~0 minutes of typing.");
    expect(['Words today', 'Words this week', 'Words all time'].map(card)).toEqual(['0', '0', '0']);
    expect(['Audio today', 'Audio this week', 'Audio all time'].map(card)).toEqual(['0s', '0s', '0s']);
    expect(line('Total transcriptions')).toBe('Total transcriptions: 0');
    expect(line('Member since')).toBe('Member since: After your first transcription');
    expect(line('Last used')).toBe('Last used: Not yet');
  });

  it.each<[string, Partial<UsageStats>, Record<string, string>]>([
    [
      'counted use',
      {
        totalWordsTranscribed: 12345,
        wordsToday: 2400,
        wordsThisWeek: 4000,
        totalRequestsCount: 1500,
        firstUsedDate: '2025-01-02',
        lastUsedDate: '2025-03-04',
        totalAudioSeconds: 7200,
        audioSecondsToday: 45,
        audioSecondsThisWeek: 600,
      },
      {
        saved: "You've saved ~5.1 hours of typing.",
        'Words today': (2400).toLocaleString(),
        'Words all time': (12345).toLocaleString(),
        'Audio today': '45s',
        'Audio this week': '10.0 min',
        'Audio all time': '2.0 hr',
        total: `Total transcriptions: ${(1500).toLocaleString()}`,
        since: 'Member since: 2025-01-02',
        last: 'Last used: 2025-03-04',
      },
    ],
    [
      'an older record without the audio counters',
      { totalWordsTranscribed: 2399, wordsToday: 10, firstUsedDate: '2024-12-31', lastUsedDate: '2024-12-31' },
      {
        saved: "You've saved ~60 minutes of typing.",
        'Audio today': '0s',
        'Audio this week': '0s',
        'Audio all time': '0s',
        total: 'Total transcriptions: 0',
      },
    ],
    [
      'a damaged record',
      { totalWordsTranscribed: null, wordsToday: 'many', totalRequestsCount: undefined, lastUsedDate: null } as unknown as Partial<UsageStats>,
      { saved: "You've saved ~0 minutes of typing.", 'Words today': '0', total: 'Total transcriptions: 0', last: 'Last used: Not yet' },
    ],
  ])('shows %s as stored', (_, usageStats, expected) => {
    const { container } = render(<UsageView usageStats={usageStats} />);

    const shown: Record<string, string | null | undefined> = {
      saved: line("You've saved"),
      total: line('Total transcriptions'),
      since: line('Member since'),
      last: line('Last used'),
    };
    for (const [key, text] of Object.entries(expected)) {
      expect(shown[key] ?? card(key), key).toBe(text);
    }
    expect(container.textContent).not.toMatch(/NaN|undefined|null/);
  });
});
