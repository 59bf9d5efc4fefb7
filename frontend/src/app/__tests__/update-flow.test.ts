import { describe, expect, it } from 'vitest';
import type { FoundUpdate } from '../../native/updater';
import { UpdateFlow, type UpdateState } from '../update-flow';

const found: FoundUpdate = { rid: 7, currentVersion: '0.1.92', version: '0.2.0', date: null, body: null };
const REFUSED = "the update's signature does not match the package";

function rig(
  options: {
    answer?: FoundUpdate | null | string;
    autoDownload?: boolean;
    inShell?: boolean;
    /** Fails the downloads from this one on (1: the first). */
    downloadFailureFrom?: number;
    installFailure?: string;
  } = {},
) {
  const calls: string[] = [];
  const states: UpdateState[] = [];
  let state: UpdateState = { status: 'idle' };
  const fail = (what: string) => (typeof options.answer === 'string' && options.answer.startsWith(what) ? options.answer : null);
  const flow = new UpdateFlow({
    updater: {
      check: async () => {
        calls.push('check');
        if (fail('check') !== null) throw fail('check');
        return (options.answer === undefined ? found : options.answer) as FoundUpdate | null;
      },
      download: async () => {
        calls.push('download');
        if (fail('download') !== null) throw fail('download');
        if (calls.filter((call) => call === 'download').length >= (options.downloadFailureFrom ?? Infinity)) throw REFUSED;
      },
      install: async () => {
        calls.push('install');
        if (options.installFailure !== undefined) throw options.installFailure;
      },
    },
    inShell: () => options.inShell ?? true,
    autoDownloadAllowed: () => options.autoDownload ?? true,
    getState: () => state,
    setState: (next) => {
      state = next;
      states.push(next);
    },
  });
  return { flow, calls, states, state: () => state };
}

describe('update checks', () => {
  it.each<[string, Parameters<typeof rig>[0], boolean, string[], string[]]>([
    ['automatic, allowed: found, then downloaded', {}, false, ['check', 'download'], ['checking', 'available', 'ready']],
    ['manual: found, not downloaded', {}, true, ['check'], ['checking', 'available']],
    ['automatic, not allowed (off, or settings not read): not downloaded', { autoDownload: false }, false, ['check'], ['checking', 'available']],
    ['nothing found', { answer: null }, false, ['check'], ['checking', 'none']],
    ['a failing check', { answer: 'check: no route to host' }, false, ['check'], ['checking', 'error']],
    ['a failing download', { answer: 'download: signature mismatch' }, false, ['check', 'download'], ['checking', 'available', 'error']],
    ['outside the desktop shell, manual', { inShell: false }, true, [], ['none']],
    ['outside the desktop shell, automatic', { inShell: false }, false, [], []],
  ])('%s', async (_name, options, manual, calls, statuses) => {
    const r = rig(options);
    await r.flow.checkForUpdates(manual);
    expect(r.calls).toEqual(calls);
    expect(r.states.map((s) => s.status)).toEqual(statuses);
    if (r.state().status === 'error') {
      expect(r.state()).toEqual({ status: 'error', message: options?.answer, step: calls.at(-1) });
    }
  });
});

describe('installUpdate', () => {
  it('installs the downloaded package when it is ready, keeping the version shown', async () => {
    const r = rig();
    await r.flow.checkForUpdates(false);
    await r.flow.installUpdate();
    expect(r.calls).toEqual(['check', 'download', 'install']);
    expect(r.state()).toEqual({ status: 'checking', version: '0.2.0' });
  });

  it('downloads, then installs, when only found', async () => {
    const r = rig({ autoDownload: false });
    await r.flow.checkForUpdates(false);
    await r.flow.installUpdate();
    expect(r.calls).toEqual(['check', 'download', 'install']);
    expect(r.state()).toEqual({ status: 'checking', version: '0.2.0' });
  });

  // The step comes from the call that failed, whatever the updater's text says.
  it.each<[string, Parameters<typeof rig>[0], string[], string, string]>([
    ['the install of a downloaded package', { installFailure: 'the program file cannot be replaced' }, ['install'], 'the program file cannot be replaced', 'install'],
    ['a package only found, refused at its download (a text an install could give too)', { autoDownload: false, downloadFailureFrom: 1 }, ['download'], REFUSED, 'download'],
    ['a package only found, downloaded, then refused at the install', { autoDownload: false, installFailure: REFUSED }, ['download', 'install'], REFUSED, 'install'],
  ])('names the step that failed: %s', async (_name, options, installCalls, message, step) => {
    const r = rig(options);
    await r.flow.checkForUpdates(false);
    const before = r.calls.length;
    await r.flow.installUpdate();
    expect(r.calls.slice(before)).toEqual(installCalls);
    expect(r.state()).toEqual({ status: 'error', message, step });
  });

  it('checks manually when nothing was found yet', async () => {
    const r = rig({ answer: null });
    await r.flow.installUpdate();
    expect(r.calls).toEqual(['check']);
    expect(r.state().status).toBe('none');
  });
});
