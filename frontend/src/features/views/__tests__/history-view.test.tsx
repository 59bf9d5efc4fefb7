import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type HistoryEntry, createHistoryEntry } from '../../finishing/history';
import { DictionaryView } from '../dictionary-view';
import { HistoryView } from '../history-view';

afterEach(() => {
  vi.unstubAllGlobals();
});

function stubClipboard(writeText: (text: string) => Promise<void>) {
  vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: vi.fn(writeText) } });
  return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
}

const entry = (id: string, text: string, timestamp = '09:05'): HistoryEntry => ({
  ...createHistoryEntry(text),
  id,
  timestamp,
});

describe('HistoryView', () => {
  it.each([
    ['Ctrl+Space', 'Press Ctrl+Space to start.'],
    ['Alt+Shift+D', 'Press Alt+Shift+D to start.'],
  ])('with no entries names the record shortcut that is set (%s)', (recordHotkey, hint) => {
    render(<HistoryView entries={[]} recordHotkey={recordHotkey} />);

    expect(screen.getByRole('heading', { name: 'Recent Transcriptions' })).toBeTruthy();
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.queryAllByRole('listitem')).toHaveLength(0);
  });

  it('lists the entries in order with time and word count, and copies an entry’s text', async () => {
    const writeText = stubClipboard(async () => {});
    render(
      <HistoryView
        entries={[entry('2', 'second one here', '10:15'), entry('1', 'Hello')]}
        recordHotkey="Ctrl+Space"
      />,
    );

    const cards = screen.getAllByRole('listitem');
    expect(cards.map((card) => card.textContent)).toEqual([
      '10:15 · 3 wordsCopysecond one here',
      '09:05 · 1 wordsCopyHello',
    ]);
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Copy' })[1]));
    expect(writeText).toHaveBeenCalledWith('Hello');
  });

  it('says so when the copy did not reach the clipboard', async () => {
    stubClipboard(() => Promise.reject(new Error('denied')));
    render(<HistoryView entries={[entry('1', 'Hello')]} recordHotkey="Ctrl+Space" />);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));

    expect(screen.getByRole('button', { name: 'Copy failed' })).toBeTruthy();
  });

  it('shows markup in a transcript as text', () => {
    const text = '<img src=x onerror="alert(1)"><b>bold</b> & <script>x()</script>';
    const { container } = render(<HistoryView entries={[entry('1', text)]} recordHotkey="Ctrl+Space" />);

    expect(screen.getByText(text)).toBeTruthy();
    expect(container.querySelector('img, b, script')).toBeNull();
  });
});

it('DictionaryView points to the vocabulary in the Transcription tab', () => {
  render(<DictionaryView />);

  expect(screen.getByText('Custom vocabulary for streaming transcription lives under Transcription settings.')).toBeTruthy();
  expect(
    screen.getByText('Add names, product terms, and jargon as comma-separated keywords for Deepgram boost.'),
  ).toBeTruthy();
});
