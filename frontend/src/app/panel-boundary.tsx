// Keeps a tab whose view fails to render in its own place: the sidebar, the status strip and the
// dictation controller above it stay mounted, so the shortcuts keep working and another tab can be
// chosen. The owner keys it by tab, so choosing a tab again tries that view afresh. React itself
// writes the caught error to the console.

import { Component, type ReactNode } from 'react';
import { errorMessage } from '../native/errors';

export const PANEL_FAILED = 'This panel could not be shown: ';

interface PanelBoundaryState {
  failure: string | null;
}

export class PanelBoundary extends Component<{ children: ReactNode }, PanelBoundaryState> {
  override state: PanelBoundaryState = { failure: null };

  static getDerivedStateFromError(failure: unknown): PanelBoundaryState {
    return { failure: errorMessage(failure) };
  }

  override render(): ReactNode {
    if (this.state.failure !== null) {
      return (
        <p className="panel-failure" role="alert">
          {PANEL_FAILED}
          {this.state.failure}
        </p>
      );
    }
    return this.props.children;
  }
}
