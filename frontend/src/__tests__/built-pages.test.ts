// @vitest-environment node
// esbuild refuses to run under jsdom's globals, so this build runs in plain Node.
import { JSDOM } from 'jsdom';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// The built pages become the program's asset table, and the host serves exactly what they link:
// build once into a scratch folder and look at what came out.
const projectRoot = fileURLToPath(new URL('../..', import.meta.url));
let outDir = '';

function page(name: string): Document {
  return new JSDOM(readFileSync(join(outDir, name), 'utf8')).window.document;
}

function referencedPaths(doc: Document): string[] {
  return [...doc.querySelectorAll('[src], [href]')].map(
    (el) => el.getAttribute('src') ?? el.getAttribute('href') ?? '',
  );
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'tallowquill-pages-'));
  await build({ root: projectRoot, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
}, 120_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe('built pages', () => {
  it('gives index.html the document shape the host expects', () => {
    const doc = page('index.html');

    expect(doc.documentElement.lang).toBe('en');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toMatch(/^utf-8$/i);
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    );
    expect(doc.title).toBe('Tallowquill');
    const body = doc.body;
    expect(body.children).toHaveLength(1);
    expect(body.firstElementChild?.id).toBe('root');
    expect(body.firstElementChild?.childNodes).toHaveLength(0);
  });

  it('links exactly one module script and one style sheet from /assets/, both built', () => {
    const doc = page('index.html');
    const scripts = [...doc.querySelectorAll('script')];
    const sheets = [...doc.querySelectorAll('link[rel="stylesheet"]')];

    expect(scripts.map((s) => s.type)).toEqual(['module']);
    expect(sheets).toHaveLength(1);
    const scriptPath = scripts[0].getAttribute('src') ?? '';
    const sheetPath = sheets[0].getAttribute('href') ?? '';
    expect(scriptPath).toMatch(/^\/assets\/[^/]+\.js$/);
    expect(sheetPath).toMatch(/^\/assets\/[^/]+\.css$/);

    // Nothing else is emitted for the Control Center: every built asset is one of these two.
    const assets = readdirSync(join(outDir, 'assets')).map((f) => `/assets/${f}`);
    expect(assets.sort()).toEqual([scriptPath, sheetPath].sort());
  });

  it('keeps indicator.html self-contained', () => {
    const doc = page('indicator.html');

    expect(doc.title).toBe('Tallowquill Indicator');
    expect(referencedPaths(doc).filter((p) => p.startsWith('/'))).toEqual([]);

    // Its inline script survives the build: loaded as a window would, it answers a host's calls.
    const win = new JSDOM(readFileSync(join(outDir, 'indicator.html'), 'utf8'), { runScripts: 'dangerously' })
      .window as unknown as Window & { setIndicatorStatus(status: string): void };
    win.setIndicatorStatus('processing');
    expect(win.document.getElementById('label')?.textContent).toBe('Processing');
    expect(win.document.querySelectorAll('#waveform > *')).toHaveLength(12);
  });

  it('ships two SVG images at the root: the linked icon and an unreferenced logo', () => {
    const svgs = readdirSync(outDir).filter((f) => f.endsWith('.svg'));
    const icon = page('index.html').querySelector('link[rel="icon"]');
    const referenced = ['index.html', 'indicator.html'].flatMap((p) => referencedPaths(page(p)));

    expect(svgs).toHaveLength(2);
    expect(icon?.getAttribute('type')).toBe('image/svg+xml');
    const iconFile = (icon?.getAttribute('href') ?? '').replace(/^\//, '');
    expect(svgs).toContain(iconFile);
    const unreferenced = svgs.filter((f) => !referenced.includes(`/${f}`));
    expect(unreferenced).toHaveLength(1);
    expect(readFileSync(join(outDir, unreferenced[0]), 'utf8')).toContain('<svg');
  });
});
