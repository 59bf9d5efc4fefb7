// @vitest-environment node
// The page runs in a JSDOM of its own, with its inline script, as a web-view window would load it.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const source = readFileSync(fileURLToPath(new URL('../../indicator.html', import.meta.url)), 'utf8');

interface IndicatorWindow extends Window {
  setLiveTranscript(text: unknown): void;
  setIndicatorStatus(status: unknown): void;
  setAudioLevel(level: unknown): void;
}

function load() {
  const dom = new JSDOM(source, { runScripts: 'dangerously' });
  const win = dom.window as unknown as IndicatorWindow & typeof globalThis;
  const doc = win.document;
  const byId = (id: string) => doc.getElementById(id)!;
  return {
    win,
    doc,
    status: () => doc.body.getAttribute('data-status'),
    label: () => byId('label').textContent,
    transcript: () => byId('liveTranscript'),
    heights: () => [...byId('waveform').children].map((bar) => (bar as HTMLElement).style.height),
    shown: (id: string) => {
      const style = win.getComputedStyle(byId(id));
      return style.display === 'none' ? 'removed' : style.opacity === '0' ? 'invisible' : 'shown';
    },
    /** Runs the page's level animation at a fixed wall-clock time. */
    levelAt: (t: number, level: unknown) => {
      win.Date.now = () => t;
      win.setAudioLevel(level);
    },
  };
}

describe('indicator page', () => {
  it('starts recording with twelve bars at their resting heights and an empty transcript', () => {
    const page = load();

    expect(page.doc.title).toBe('Tallowquill Indicator');
    expect([page.status(), page.label(), page.transcript().textContent]).toEqual(['recording', 'Recording', '']);
    expect(page.heights()).toEqual(['6px', '9px', '12px', '15px', '6px', '9px', '12px', '15px', '6px', '9px', '12px', '15px']);
    expect(page.doc.getElementById('waveform')?.getAttribute('aria-hidden')).toBe('true');
    expect(page.transcript().getAttribute('aria-live')).toBe('polite');
  });

  it('shows transcript text, markup included, as text', () => {
    const page = load();
    const pushed = '<img src=x onerror="window.pwned=1"><b>bold</b> & "quoted"';
    page.win.eval(`window.setLiveTranscript && window.setLiveTranscript(${JSON.stringify(pushed)});`);

    expect(page.transcript().textContent).toBe(pushed);
    expect(page.transcript().children).toHaveLength(0);
    expect((page.win as unknown as { pwned?: number }).pwned).toBeUndefined();

    for (const empty of [null, undefined, '']) {
      page.win.setLiveTranscript('words');
      page.win.setLiveTranscript(empty);
      expect(page.transcript().textContent).toBe('');
    }
  });

  it.each([
    ['recording', 'Recording', 'shown', 'shown', 'kept'],
    ['processing', 'Processing', 'shown', 'invisible', 'kept'],
    ['error', 'Error', 'removed', 'invisible', 'cleared'],
    ['cancelled', 'Cancelled', 'removed', 'invisible', 'cleared'],
    ['idle', 'Ready', 'removed', 'invisible', 'cleared'],
    ['<i>listening</i>', 'Recording', 'invisible', 'invisible', 'kept'],
    ['constructor', 'Recording', 'invisible', 'invisible', 'kept'],
  ])('shows status %s as label %s, waveform %s, transcript %s and %s', (status, label, waveform, line, text) => {
    const page = load();
    page.win.setLiveTranscript('hello there');
    page.win.setIndicatorStatus(status);

    expect(page.status()).toBe(status);
    expect(page.label()).toBe(label);
    expect(page.doc.getElementById('label')?.children).toHaveLength(0);
    expect([page.shown('waveform'), page.shown('liveTranscript')]).toEqual([waveform, line]);
    expect(page.transcript().textContent).toBe(text === 'kept' ? 'hello there' : '');
  });

  it('does not bring an old transcript back at the next recording', () => {
    const page = load();
    page.win.setLiveTranscript('first dictation');
    page.win.setIndicatorStatus('idle');
    page.win.setIndicatorStatus('recording');

    expect(page.transcript().textContent).toBe('');
  });

  it.each([
    ['silence', 0, [5]],
    ['a text that is not a number', 'loud', [5]],
    ['null', null, [5]],
    ['a negative level', -0.4, [5]],
    ['full level', 1, [23, 30]],
    ['a level above 1', 7, [23, 30]],
  ])('draws %s as bars within their range', (_case, level, [low, high = low]) => {
    const page = load();
    for (const t of [0, 1234, 98765]) {
      page.levelAt(t, level);
      for (const height of page.heights().map((h) => parseFloat(h))) {
        expect(height).toBeGreaterThanOrEqual(low);
        expect(height).toBeLessThanOrEqual(high);
      }
    }
  });

  it('ripples the bars with the level and the time', () => {
    const page = load();
    page.levelAt(0, 0.5);
    const first = page.heights();
    page.levelAt(45, 0.5);

    expect(new Set(first).size).toBeGreaterThan(1);
    expect(page.heights()).not.toEqual(first);
    // Bar 0 at t = 0: 5 + 0.5 x (0.75 + 0.5 x 0.55) x 24.
    expect(parseFloat(first[0])).toBeCloseTo(17.3, 5);
  });

  it.each(['processing', 'error', 'idle', 'something else'])('ignores levels while %s', (status) => {
    const page = load();
    page.win.setIndicatorStatus(status);
    const before = page.heights();
    page.levelAt(500, 1);

    expect(page.heights()).toEqual(before);
  });
});
