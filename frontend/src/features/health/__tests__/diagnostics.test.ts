import { describe, expect, it, vi } from 'vitest';
import type { SessionMetrics } from '../../../native/commands';
import { defaultSettings } from '../../settings/settings-model';
import {
  type DiagnosticsInputs,
  type DownloadEnvironment,
  diagnosticsFileName,
  exportDiagnostics,
} from '../diagnostics';
import type { HealthCheck } from '../health-check';

const EPOCH_MS = Date.UTC(2025, 2, 4, 5, 6, 7, 89);
const USER_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.8.2';
const METRICS: SessionMetrics = {
  source: 'cloud',
  transcription_ms: 812,
  paste_ms: 40,
  total_to_paste_ms: 900,
  recorded_at: '2025-03-04T05:00:00.000Z',
};

function inputs(fields: Partial<DiagnosticsInputs> = {}): DiagnosticsInputs {
  return {
    settings: defaultSettings(),
    shownVersion: '',
    audioFormat: null,
    modelStatus: null,
    lastSessionMetrics: null,
    online: true,
    healthChecks: [],
    ...fields,
  };
}

/** jsdom's Blob has no text(); its FileReader reads it. */
function readText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

/** Runs the export against stand-ins and answers what was offered for download. */
async function exported(from: DiagnosticsInputs, now = EPOCH_MS) {
  const blobs = new Map<string, Blob>();
  const revoked: string[] = [];
  const clicks: { href: string; download: string; attached: boolean }[] = [];
  const environment: DownloadEnvironment = {
    now: () => now,
    userAgent: () => USER_AGENT,
    document,
    createObjectURL: (blob) => {
      const url = `blob:tallowquill/${blobs.size + 1}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => revoked.push(url),
  };
  const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push({ href: this.getAttribute('href') ?? '', download: this.download, attached: this.isConnected });
  });
  try {
    exportDiagnostics(from, environment);
  } finally {
    click.mockRestore();
  }
  expect(clicks).toHaveLength(1);
  const [{ href, download, attached }] = clicks;
  const blob = blobs.get(href);
  expect(blob?.type).toBe('application/json');
  expect(attached).toBe(false);
  expect(revoked).toEqual([href]);
  const text = await readText(blob!);
  return { text, report: JSON.parse(text), download };
}

describe('exportDiagnostics', () => {
  it('writes the report keys in their order, with two-space indentation, under the timed file name', async () => {
    const rows: HealthCheck[] = [
      { id: 'microphone', label: 'Microphone', status: 'pass', detail: '1 input device(s) found', ms: 3 },
      { id: 'auth', label: 'Supabase Auth', status: 'running', detail: 'Checking session...' },
    ];
    const settings = { ...defaultSettings(), inputDeviceId: 'USB Headset', lastError: 'Microphone busy' };
    const { text, report, download } = await exported(
      inputs({
        settings,
        shownVersion: '0.1.92',
        audioFormat: { sample_rate: 16000, channels: 1, sample_format: 'i16' },
        modelStatus: { downloaded: true, path: '/m/base.bin', bytes: 5, expected_bytes: 5 },
        lastSessionMetrics: METRICS,
        healthChecks: rows,
      }),
    );

    expect(download).toBe(`tallowquill-diagnostics-${EPOCH_MS}.json`);
    expect(Object.keys(report)).toEqual([
      'generatedAt',
      'appVersion',
      'os',
      'selectedAudioDevice',
      'audioFormat',
      'speedModeEnabled',
      'transcriptionEngine',
      'transcriptionMode',
      'streamingProvider',
      'batchProvider',
      'formatterTiming',
      'usageStats',
      'modelStatus',
      'lastSessionMetrics',
      'lastError',
      'offline',
      'healthChecks',
    ]);
    expect(report).toMatchObject({
      generatedAt: '2025-03-04T05:06:07.089Z',
      appVersion: '0.1.92',
      os: USER_AGENT,
      selectedAudioDevice: 'USB Headset',
      speedModeEnabled: false,
      transcriptionEngine: 'batch',
      transcriptionMode: 'batch',
      streamingProvider: 'deepgram',
      batchProvider: 'groq',
      formatterTiming: 'immediate',
      usageStats: settings.usageStats,
      lastSessionMetrics: METRICS,
      lastError: 'Microphone busy',
      offline: false,
    });
    expect(Object.keys(report.usageStats)).toEqual(Object.keys(settings.usageStats));
    expect(Object.keys(report.audioFormat)).toEqual(['sample_rate', 'channels', 'sample_format']);
    expect(report.healthChecks).toEqual(rows);
    expect(report.healthChecks.map(Object.keys)).toEqual([
      ['id', 'label', 'status', 'detail', 'ms'],
      ['id', 'label', 'status', 'detail'],
    ]);
    expect(text).toBe(JSON.stringify(report, null, 2));
  });

  it('reports the state before any check, version or device choice, offline', async () => {
    const { report } = await exported(inputs({ online: false }));

    expect(report).toMatchObject({
      appVersion: '',
      selectedAudioDevice: 'System Default',
      audioFormat: null,
      modelStatus: null,
      lastSessionMetrics: null,
      lastError: null,
      offline: true,
      healthChecks: [],
    });
  });

  it('leaves every secret of a signed-in session out of the report', async () => {
    const secrets = {
      access_token: 'eyJhbGciOiJIUzI1NiJ9.access-secret',
      refresh_token: 'refresh-secret-0a1b2c',
      password: 'hunter2-correct-horse',
      provider_token: 'provider-secret-xyz',
    };
    // The shell's state may carry more than the report asks for; none of it may leak through.
    const crowded = {
      ...inputs(),
      session: { ...secrets, user: { email: 'user@example.test' } },
      authToken: secrets.access_token,
      settings: { ...defaultSettings(), password: secrets.password, authToken: secrets.access_token },
      healthChecks: [
        { id: 'format', label: 'Format API', status: 'pass', detail: 'Formatter reachable', ms: 2, token: secrets.refresh_token },
      ],
    } as unknown as DiagnosticsInputs;
    const { text } = await exported(crowded);

    for (const secret of Object.values(secrets)) {
      expect(text).not.toContain(secret);
    }
    expect(text).not.toMatch(/token|password/i);
  });

  it('names two exports in the same millisecond alike', () => {
    expect(diagnosticsFileName(EPOCH_MS)).toBe(diagnosticsFileName(EPOCH_MS));
    expect(diagnosticsFileName(1700000000123)).toBe('tallowquill-diagnostics-1700000000123.json');
  });
});
