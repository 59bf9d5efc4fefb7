import type { UpdateState, UpdateStep } from './update-flow';

/**
 * The banner's failure line, named by the step that failed. The host's texts often name that step
 * already ("the update download failed: ...", "the update download was cut short: ..."); the banner
 * then says it once: the first loses its opening, the second reads "the download was cut short".
 */
export function updateFailureText(step: UpdateStep, message: string): string {
  const named = `the update ${step} `;
  let rest = message;
  if (message.toLowerCase().startsWith(`${named}failed: `)) {
    rest = message.slice(`${named}failed: `.length);
  } else if (message.toLowerCase().startsWith(named)) {
    rest = `the ${step} ${message.slice(named.length)}`;
  }
  return `Update ${step} failed: ${rest}`;
}

/** The line above the status strip while an update is found, ready, or its check failed. */
export function UpdateBanner({ state, onInstall }: { state: UpdateState; onInstall: () => void }) {
  let text: string;
  switch (state.status) {
    case 'error':
      text = updateFailureText(state.step ?? 'check', state.message ?? '');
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
