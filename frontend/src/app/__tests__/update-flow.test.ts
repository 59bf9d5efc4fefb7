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

/**
 * An updater that behaves as the host's: a check that finds the update replaces every entry with a
 * new resource id, a download keeps the package with its entry, an install takes that package. Calls
 * named in `hold` wait until the test settles them.
 */
function hostRig(hold: string[], autoDownload = false) {
  const calls: string[] = [];
  const statuses: string[] = [];
  let state: UpdateState = { status: 'idle' };
  let nextRid = 1;
  let entry: { rid: number; package: boolean } | null = null;
  const waiting = new Map<string, { go: () => void; fail: (text: string) => void }>();
  const held = async (name: string) => {
    if (hold.includes(name)) {
      await new Promise<void>((go, reject) => waiting.set(name, { go, fail: reject }));
    }
  };
  const entryOf = (rid: number) => {
    if (entry?.rid !== rid) throw `there is no update with resource id ${rid}`;
    return entry;
  };
  const flow = new UpdateFlow({
    updater: {
      check: async () => {
        const rid = nextRid++;
        calls.push(`check→${rid}`);
        await held('check');
        entry = { rid, package: false };
        return { ...found, rid };
      },
      download: async (update) => {
        calls.push(`download ${update.rid}`);
        await held('download');
        entryOf(update.rid).package = true;
      },
      install: async (update) => {
        calls.push(`install ${update.rid}`);
        const kept = entryOf(update.rid);
        if (!kept.package) throw 'the update has not been downloaded yet';
        kept.package = false;
        await held('install');
      },
    },
    inShell: () => true,
    autoDownloadAllowed: () => autoDownload,
    getState: () => state,
    setState: (next) => {
      state = next;
      statuses.push(next.status);
    },
  });
  const settle = async (name: string, failure?: string) => {
    const call = waiting.get(name);
    waiting.delete(name);
    if (failure === undefined) call?.go();
    else call?.fail(failure);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { flow, calls, statuses, state: () => state, settle };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('one update action at a time', () => {
  // The update was found and not downloaded; "Update & Restart" downloads it, and while that runs
  // something else asks: the install still gets the package it downloaded.
  it.each<[string, (flow: UpdateFlow) => Promise<void>]>([
    ['"Check for updates"', (flow) => flow.checkForUpdates(true)],
    ['the automatic check, run again by the Auto-update switch', (flow) => flow.checkForUpdates(false)],
    ['a second "Update & Restart"', (flow) => flow.installUpdate()],
  ])('during the install\'s download, %s leaves it its package', async (_name, meanwhile) => {
    const r = hostRig(['download']);
    await r.flow.checkForUpdates(true);
    const install = r.flow.installUpdate();
    await flush();
    const asked = meanwhile(r.flow);
    await r.settle('download');
    await Promise.all([install, asked]);
    expect(r.calls).toEqual(['check→1', 'download 1', 'install 1']);
    expect(r.statuses).toEqual(['checking', 'available', 'checking']);
    expect(r.state()).toEqual({ status: 'checking', version: '0.2.0' });
  });

  it('"Update & Restart" during the automatic download waits for it, downloads nothing twice, and never shows "ready" meanwhile', async () => {
    const r = hostRig(['download'], true);
    const automatic = r.flow.checkForUpdates(false);
    await flush();
    expect(r.state().status).toBe('available');
    const install = r.flow.installUpdate();
    await flush();
    const checked = r.flow.checkForUpdates(true);
    await r.settle('download');
    await Promise.all([automatic, install, checked]);
    expect(r.calls).toEqual(['check→1', 'download 1', 'install 1']);
    expect(r.statuses).toEqual(['checking', 'available', 'checking']);
  });

  it('an automatic download that fails while the install waits for it fails the install at its download', async () => {
    const r = hostRig(['download'], true);
    const automatic = r.flow.checkForUpdates(false);
    await flush();
    const install = r.flow.installUpdate();
    await r.settle('download', REFUSED);
    await Promise.all([automatic, install]);
    expect(r.calls).toEqual(['check→1', 'download 1']);
    expect(r.statuses).toEqual(['checking', 'available', 'checking', 'error']);
    expect(r.state()).toEqual({ status: 'error', message: REFUSED, step: 'download' });
  });

  it('a check asked for while another runs joins it; an automatic one lets it download what it finds', async () => {
    const r = hostRig(['check'], true);
    const manual = r.flow.checkForUpdates(true);
    const again = r.flow.checkForUpdates(true);
    const automatic = r.flow.checkForUpdates(false);
    await r.settle('check');
    await Promise.all([manual, again, automatic]);
    expect(r.calls).toEqual(['check→1', 'download 1']);
    expect(r.state()).toEqual({ status: 'ready', version: '0.2.0' });
  });

  it('"Update & Restart" before the check has answered joins the check and installs nothing', async () => {
    const r = hostRig(['check']);
    const checked = r.flow.checkForUpdates(true);
    const install = r.flow.installUpdate();
    await r.settle('check');
    await Promise.all([checked, install]);
    expect(r.calls).toEqual(['check→1']);
    expect(r.state()).toEqual({ status: 'available', version: '0.2.0' });
  });

  it('after an install ends, the next install downloads the package anew, and a check runs again', async () => {
    const r = hostRig(['install'], true);
    await r.flow.checkForUpdates(false);
    const install = r.flow.installUpdate();
    await flush();
    await r.settle('install', 'the program file cannot be replaced');
    await install;
    expect(r.state()).toEqual({ status: 'error', message: 'the program file cannot be replaced', step: 'install' });
    const retry = r.flow.installUpdate();
    await flush();
    await r.settle('install');
    await retry;
    await r.flow.checkForUpdates(false);
    expect(r.calls).toEqual(['check→1', 'download 1', 'install 1', 'download 1', 'install 1', 'check→2', 'download 2']);
  });
});
