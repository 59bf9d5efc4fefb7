import type { ModelStatus } from '../native/commands';
import { isCloudEngine } from '../features/settings/settings-model';

export const OFFLINE_HINT = 'You are offline — switch to Local engine in Transcription settings';

/** The dictation shortcuts: all registered, a registration refused, or none registered. */
export type HotkeysState = 'active' | 'failed' | 'off';

const HOTKEYS: Record<HotkeysState, { text: string; tone: string }> = {
  active: { text: 'Active', tone: 'good' },
  failed: { text: 'Failed', tone: 'warn' },
  off: { text: 'Off', tone: 'muted' },
};

export function hotkeysState(registered: boolean, hotkeyError: string): HotkeysState {
  if (hotkeyError !== '') {
    return 'failed';
  }
  return registered ? 'active' : 'off';
}

export interface StatusStripProps {
  online: boolean;
  hotkeys: HotkeysState;
  engine: string;
  modelStatus: ModelStatus | null;
  onUseLocal: () => void;
}

export function StatusStrip({ online, hotkeys, engine, modelStatus, onUseLocal }: StatusStripProps) {
  const cloud = isCloudEngine(engine);
  const model =
    modelStatus === null
      ? { text: 'Checking…', tone: 'muted' }
      : modelStatus.downloaded
        ? { text: 'Ready', tone: 'good' }
        : { text: 'Not installed', tone: 'warn' };
  return (
    <section className="status-strip" aria-label="Status">
      <span>
        Network: <b className={online ? 'tone-good' : 'tone-warn'}>{online ? 'Online' : 'Offline'}</b>
      </span>
      <span>
        Engine: <b>{engine}</b>
      </span>
      <span>
        Local model: <b className={`tone-${model.tone}`}>{model.text}</b>
      </span>
      <span>
        Hotkeys: <b className={`tone-${HOTKEYS[hotkeys].tone}`}>{HOTKEYS[hotkeys].text}</b>
      </span>
      {cloud && !online && <span className="tone-warn">→ {OFFLINE_HINT}</span>}
      {cloud && modelStatus?.downloaded === true && (
        <button type="button" className="status-strip__use-local" onClick={onUseLocal}>
          Use Local now
        </button>
      )}
    </section>
  );
}
