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
  /** `pending` once its package is downloaded and kept by the host. */
  private fetched: FoundUpdate | null = null;
  /** The download in flight, of which update; an install of that update waits for it. */
  private downloading: { update: FoundUpdate; done: Promise<void> } | null = null;
  /** The check in flight (with the automatic download that may follow it); a later one joins it. */
  private checking: Promise<void> | null = null;
  /** Whether the check in flight is automatic, or was joined by an automatic one. */
  private automatic = false;
  /** Whether its check step has answered: from then on an install may take over. */
  private answered = false;
  /** The install in flight. It owns the banner, and every other request joins it. */
  private installing: Promise<void> | null = null;

  constructor(private readonly deps: UpdateFlowDeps) {}

  /**
   * One update action runs at a time, so a check never replaces the host's entry of an update that
   * is being downloaded or installed: a check asked for while another runs joins it (an automatic
   * one lets it download what it finds), and one asked for during an install does nothing.
   */
  checkForUpdates(manual: boolean): Promise<void> {
    const { deps } = this;
    if (!deps.inShell()) {
      if (manual) {
        deps.setState({ status: 'none' });
      }
      return Promise.resolve();
    }
    if (this.installing !== null) {
      return this.installing;
    }
    if (this.checking !== null) {
      this.automatic ||= !manual;
      return this.checking;
    }
    this.automatic = !manual;
    this.answered = false;
    const run = this.check();
    this.checking = run;
    void run.finally(() => {
      if (this.checking === run) {
        this.checking = null;
      }
    });
    return run;
  }

  private async check(): Promise<void> {
    const { deps } = this;
    // An install that took over meanwhile shows its own step; this check's outcome is not shown.
    const show = (state: UpdateState) => {
      if (this.installing === null) {
        deps.setState(state);
      }
    };
    show({ status: 'checking' });
    let step: UpdateStep = 'check';
    try {
      const update = await deps.updater.check();
      this.answered = true;
      if (update === null) {
        show({ status: 'none' });
        return;
      }
      this.pending = update;
      this.fetched = null;
      show({ status: 'available', version: update.version });
      if (this.automatic && deps.autoDownloadAllowed() && this.installing === null) {
        step = 'download';
        await this.download(update);
        show({ status: 'ready', version: update.version });
      }
    } catch (failure) {
      show({ status: 'error', message: errorMessage(failure), step });
    }
  }

  /** Downloads `update`, or joins its download already in flight. */
  private download(update: FoundUpdate): Promise<void> {
    if (this.downloading?.update !== update) {
      const done = Promise.resolve()
        .then(() => this.deps.updater.download(update))
        .then(() => {
          if (this.pending === update) {
            this.fetched = update;
          }
        });
      const downloading = { update, done };
      this.downloading = downloading;
      const clear = () => {
        if (this.downloading === downloading) {
          this.downloading = null;
        }
      };
      done.then(clear, clear);
    }
    return this.downloading.done;
  }

  /**
   * Installs the update found last, downloading it first (or waiting for its automatic download)
   * when its package is not kept yet. A second press, and any check meanwhile, joins the install; a
   * press while a check has not answered yet joins that check.
   */
  installUpdate(): Promise<void> {
    if (this.installing !== null) {
      return this.installing;
    }
    if (this.checking !== null && !this.answered) {
      return this.checking;
    }
    if (this.pending === null) {
      return this.checkForUpdates(true);
    }
    const run = this.install(this.pending);
    this.installing = run;
    void run.finally(() => {
      this.installing = null;
    });
    return run;
  }

  private async install(update: FoundUpdate): Promise<void> {
    const { deps } = this;
    deps.setState({ status: 'checking', version: deps.getState().version ?? update.version });
    let step: UpdateStep = 'download';
    try {
      if (this.fetched !== update) {
        await this.download(update);
      }
      step = 'install';
      // Installed or refused, the host keeps no package after this call.
      this.fetched = null;
      await deps.updater.install(update);
    } catch (failure) {
      deps.setState({ status: 'error', message: errorMessage(failure), step });
    }
  }
}
