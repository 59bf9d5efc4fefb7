// Keeps a piece of the layout that fails to render in its own place: one short line stands where it
// would be, while the rest of the window, and above all the dictation controller with its shortcuts
// (which live in the root component), stays mounted. The owner keys the tab's view by tab, so
// choosing a tab again tries that view afresh. React itself writes the caught error to the console.

import { Component, type ReactNode } from 'react';
import { errorMessage } from '../native/errors';

/** The opening of the line that stands in place of `what`. */
export function couldNotShow(what: string): string {
  return `${what} could not be shown: `;
}

export const PANEL_FAILED = couldNotShow('This panel');

interface PieceBoundaryProps {
  /** What the piece is, as the line names it: "This panel", "The sidebar"... */
  what: string;
  /** Extra class of the line, so it takes the piece's place in the layout. */
  className?: string;
  children: ReactNode;
}

interface PieceBoundaryState {
  failure: string | null;
}

export class PieceBoundary extends Component<PieceBoundaryProps, PieceBoundaryState> {
  override state: PieceBoundaryState = { failure: null };

  static getDerivedStateFromError(failure: unknown): PieceBoundaryState {
    return { failure: errorMessage(failure) };
  }

  override render(): ReactNode {
    if (this.state.failure !== null) {
      const { className } = this.props;
      return (
        <p className={className === undefined ? 'piece-failure' : `piece-failure ${className}`} role="alert">
          {couldNotShow(this.props.what)}
          {this.state.failure}
        </p>
      );
    }
    return this.props.children;
  }
}
