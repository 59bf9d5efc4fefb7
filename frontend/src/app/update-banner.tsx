import type { UpdateState } from './update-flow';

const NAMED_STEP = /^the update (check|download|install) failed: /i;

/**
 * The banner's failure line. The host's texts often name the step that failed already ("the update
 * check failed: ..."); the banner then says it once instead of putting its own prefix before it.
 */
export function updateFailureText(message: string): string {
  const named = NAMED_STEP.exec(message);
  if (named === null) {
    return `Update check failed: ${message}`;
  }
  return `Update ${named[1].toLowerCase()} failed: ${message.slice(named[0].length)}`;
}

/** The line above the status strip while an update is found, ready, or its check failed. */
export function UpdateBanner({ state, onInstall }: { state: UpdateState; onInstall: () => void }) {
  let text: string;
  switch (state.status) {
    case 'error':
      text = updateFailureText(state.message ?? '');
      break;
    case 'ready':
      text = `Version ${state.version ?? ''} is ready to install.`;
      break;
    case 'available':
      text = `Version ${state.version ?? ''} is available.`;
      break;
    default:
      return null;
  }
  return (
    <div className="update-banner" role="status">
      <span>{text}</span>
      {state.status !== 'error' && (
        <button type="button" className="update-banner__button" onClick={onInstall}>
          Update &amp; Restart
        </button>
      )}
    </div>
  );
}
