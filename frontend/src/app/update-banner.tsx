import type { UpdateState } from './update-flow';

/** The line above the status strip while an update is found, ready, or its check failed. */
export function UpdateBanner({ state, onInstall }: { state: UpdateState; onInstall: () => void }) {
  let text: string;
  switch (state.status) {
    case 'error':
      text = `Update check failed: ${state.message ?? ''}`;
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
