// The update flow of the Control Center: automatic and manual checks, the automatic download when
// the user allows automatic updates, and the install. Framework-free; the page keeps the state.

import type { UpdateState, UpdateStep } from '../features/panels';
import { errorMessage } from '../native/errors';
import type { FoundUpdate } from '../native/updater';

export type { UpdateState, UpdateStep };

export interface Updater {
  check: () => Promise<FoundUpdate | null>;
  download: (update: FoundUpdate) => Promise<unknown>;
  install: (update: FoundUpdate) => Promise<unknown>;
}

export interface UpdateFlowDeps {
  updater: Updater;
  inShell: () => boolean;
  /** Whether updates may be downloaded without asking: the stored choice, and only when it was read. */
  autoDownloadAllowed: () => boolean;
  getState: () => UpdateState;
  setState: (state: UpdateState) => void;
}

export class UpdateFlow {
  /** The update found by the last check that found one; a later empty check leaves it. */
  private pending: FoundUpdate | null = null;

  constructor(private readonly deps: UpdateFlowDeps) {}

  async checkForUpdates(manual: boolean): Promise<void> {
    const { deps } = this;
    if (!deps.inShell()) {
      if (manual) {
        deps.setState({ status: 'none' });
      }
      return;
    }
    deps.setState({ status: 'checking' });
    let step: UpdateStep = 'check';
    try {
      const update = await deps.updater.check();
      if (update === null) {
        deps.setState({ status: 'none' });
        return;
      }
      this.pending = update;
      deps.setState({ status: 'available', version: update.version });
      if (!manual && deps.autoDownloadAllowed()) {
        step = 'download';
        await deps.updater.download(update);
        deps.setState({ status: 'ready', version: update.version });
      }
    } catch (failure) {
      deps.setState({ status: 'error', message: errorMessage(failure), step });
    }
  }

  async installUpdate(): Promise<void> {
    const { deps } = this;
    const update = this.pending;
    if (update === null) {
      await this.checkForUpdates(true);
      return;
    }
    const before = deps.getState();
    deps.setState({ status: 'checking', version: before.version });
    // A package not yet downloaded is fetched first, as its own step, so a failure names the step
    // it happened in without reading the updater's text.
    let step: UpdateStep = before.status === 'ready' ? 'install' : 'download';
    try {
      if (step === 'download') {
        await deps.updater.download(update);
        step = 'install';
      }
      await deps.updater.install(update);
    } catch (failure) {
      deps.setState({ status: 'error', message: errorMessage(failure), step });
    }
  }
}
