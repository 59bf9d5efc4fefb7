// The update flow of the Control Center: automatic and manual checks, the automatic download when
// the user allows automatic updates, and the install. Framework-free; the page keeps the state.

import type { UpdateState, UpdateStep } from '../features/panels';
import { errorMessage } from '../native/errors';
import type { FoundUpdate } from '../native/updater';

export type { UpdateState, UpdateStep };

/**
 * The step a download-and-install in one call failed at: the host names a failed download in its
 * text ("the update download failed: ..."); anything else refused the install.
 */
function combinedStep(message: string): UpdateStep {
  return /^the update download\b/i.test(message) ? 'download' : 'install';
}

export interface Updater {
  check: () => Promise<FoundUpdate | null>;
  download: (update: FoundUpdate) => Promise<unknown>;
  install: (update: FoundUpdate) => Promise<unknown>;
  downloadAndInstall: (update: FoundUpdate) => Promise<unknown>;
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
    const downloaded = before.status === 'ready';
    try {
      if (downloaded) {
        await deps.updater.install(update);
      } else {
        await deps.updater.downloadAndInstall(update);
      }
    } catch (failure) {
      const message = errorMessage(failure);
      deps.setState({ status: 'error', message, step: downloaded ? 'install' : combinedStep(message) });
    }
  }
}
