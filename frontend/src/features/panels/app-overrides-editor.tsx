import { useRef, useState } from 'react';
import { SelectBox } from '../../components/ui';
import type { FocusedApp, InsertMode } from '../../native/commands';
import type { AppOverride } from '../settings/settings-model';
import {
  INSERT_MODE_OPTIONS,
  MATCH_ON_OPTIONS,
  blankOverride,
  newOverrideId,
  overrideFromFocusedApp,
  overrideRefusal,
  removeAppOverride,
  saveAppOverride,
} from './app-overrides';
import './app-overrides-editor.css';

export interface AppOverridesEditorProps {
  overrides: readonly AppOverride[];
  defaultInsertMode: InsertMode;
  onChange: (next: AppOverride[]) => void;
  onDetectFocusedApp: () => Promise<FocusedApp | null>;
}

/** The per-application overrides: the stored list and an editor for one entry at a time. */
export function AppOverridesEditor({ overrides, defaultInsertMode, onChange, onDetectFocusedApp }: AppOverridesEditorProps) {
  // The entry under edit is a copy: the stored list changes only on save.
  const [draft, setDraft] = useState<AppOverride | null>(null);
  // Every action that sets the draft bumps this, so a detection answering late does not overwrite
  // what the user has started editing since.
  const generation = useRef(0);

  const edit = (entry: AppOverride | null) => {
    generation.current += 1;
    setDraft(entry);
  };

  const detectCurrentApp = async () => {
    const asked = ++generation.current;
    let app: FocusedApp | null = null;
    try {
      app = await onDetectFocusedApp();
    } catch {
      // Counts as no answer, as outside the desktop host.
    }
    if (asked === generation.current) {
      setDraft(overrideFromFocusedApp(app, newOverrideId(overrides)));
    }
  };

  const update = (fields: Partial<AppOverride>) => setDraft((current) => (current === null ? null : { ...current, ...fields }));

  const refusal = draft === null ? null : overrideRefusal(draft);

  return (
    <div className="app-overrides">
      <div className="app-overrides__actions">
        <button type="button" className="panel-button panel-button--primary" onClick={() => void detectCurrentApp()}>
          Detect current app
        </button>
        <button
          type="button"
          className="panel-button"
          onClick={() => edit(blankOverride(defaultInsertMode, newOverrideId(overrides)))}
        >
          Add override
        </button>
      </div>

      {draft !== null && (
        <form
          className="override-editor"
          aria-label="Override"
          onSubmit={(event) => {
            event.preventDefault();
            if (refusal === null) {
              onChange(saveAppOverride(overrides, draft));
              edit(null);
            }
          }}
        >
          <div className="override-editor__fields">
            <input
              className="override-editor__input"
              aria-label="Display label"
              placeholder="Display label"
              value={draft.label}
              onChange={(event) => update({ label: event.target.value })}
            />
            <SelectBox
              label="Insert mode"
              value={draft.insertMode}
              options={INSERT_MODE_OPTIONS}
              onChange={(value) => update({ insertMode: value as InsertMode })}
            />
            <SelectBox
              label="Match on"
              value={draft.matchOn}
              options={MATCH_ON_OPTIONS}
              onChange={(value) => update({ matchOn: value as AppOverride['matchOn'] })}
            />
            <input
              className="override-editor__input"
              aria-label="Match value"
              placeholder="Match value"
              value={draft.matchValue}
              onChange={(event) => update({ matchValue: event.target.value })}
            />
          </div>
          {refusal !== null && <p className="override-editor__refusal">{refusal}</p>}
          <div className="override-editor__buttons">
            <button type="button" className="panel-button" onClick={() => edit(null)}>
              Cancel
            </button>
            <button type="submit" className="panel-button panel-button--primary" disabled={refusal !== null}>
              Save override
            </button>
          </div>
        </form>
      )}

      <ul className="override-list">
        {overrides.map((entry, index) => (
          <li key={`${entry.id}-${index}`} className="override-list__item">
            <div className="override-list__text">
              <div className="override-list__label">{entry.label}</div>
              <div className="override-list__match">
                {entry.matchOn}: {entry.matchValue}
              </div>
            </div>
            <span className="override-list__mode">{entry.insertMode}</span>
            <button type="button" className="panel-link" onClick={() => edit({ ...entry })}>
              Edit
            </button>
            <button
              type="button"
              className="panel-link panel-link--danger"
              onClick={() => onChange(removeAppOverride(overrides, entry.id))}
            >
              Delete
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
