import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { sameShortcut } from '../../native/global-shortcut';
import { AudioTab } from './audio-tab';
import { DiagnosticsTab } from './diagnostics-tab';
import { PastePreferencesTab } from './paste-preferences-tab';
import { FALLBACK_VERSION, type HotkeyCaptureState, SettingsTab } from './settings-tab';
import { TranscriptionSettingsTab } from './transcription-settings-tab';
import type { HotkeyField, SettingsPanelId, SettingsPanelProps } from './types';
import './settings-panel.css';

const PANEL_HEADERS: Record<SettingsPanelId, { title: string; subtitle: string }> = {
  settings: { title: 'Settings', subtitle: 'Configure hotkeys, recording mode, startup and updates.' },
  audio: { title: 'Audio', subtitle: 'Choose your microphone and inspect captured audio quality.' },
  transcription: { title: 'Transcription', subtitle: 'Tune language detection, formatter behavior and tone.' },
  insert: { title: 'Paste Preferences', subtitle: 'Choose how Tallowquill inserts text into other apps.' },
  diagnostics: { title: 'Diagnostics', subtitle: 'Run health checks and export troubleshooting details.' },
};

/**
 * The Settings, Audio, Transcription, Paste Preferences and Diagnostics tabs. Keyed by `panel`, so
 * a tab's own state (a running capture, an override under edit) never carries into another tab.
 */
export function SettingsPanel(props: SettingsPanelProps) {
  return <PanelFrame key={props.panel} {...props} />;
}

const HOTKEY_NAMES: Record<HotkeyField, string> = {
  recordHotkey: 'record',
  cancelHotkey: 'cancel',
  replayHotkey: 'replay',
};

/** The other shortcut field that already holds `combo`, or null. */
function fieldHolding(settings: SettingsPanelProps['settings'], field: HotkeyField, combo: string): HotkeyField | null {
  const others = (Object.keys(HOTKEY_NAMES) as HotkeyField[]).filter((other) => other !== field);
  return others.find((other) => sameShortcut(settings[other], combo)) ?? null;
}

const usedByText = (holder: HotkeyField) => `Already used by the ${HOTKEY_NAMES[holder]} shortcut`;

/**
 * A stored cancel shortcut that is also the record or replay one (a file from an earlier version, or
 * edited by hand): it is not registered, and the note beside the cancel field asks for another.
 */
function storedCancelClash(settings: SettingsPanelProps['settings']): string | null {
  const holder = fieldHolding(settings, 'cancelHotkey', settings.cancelHotkey);
  return holder === null ? null : usedByText(holder);
}

/** Which shortcut field captures keys; the owner's shortcuts are suspended for as long as one does. */
function useHotkeyCapture(props: SettingsPanelProps): HotkeyCaptureState {
  const [capturing, setCapturing] = useState<HotkeyField | null>(null);
  const [refusal, setRefusal] = useState<HotkeyCaptureState['refusal']>(null);
  const callbacks = useRef(props);
  useLayoutEffect(() => {
    callbacks.current = props;
  });

  // A refusal answers the shortcuts as they were: once one changes, it no longer applies.
  const { recordHotkey, cancelHotkey, replayHotkey } = props.settings;
  useEffect(() => setRefusal(null), [recordHotkey, cancelHotkey, replayHotkey]);

  const active = capturing !== null;
  useEffect(() => {
    if (!active) {
      return;
    }
    callbacks.current.onCaptureStart?.();
    // Also runs when the panel goes away mid-capture, so the shortcuts always come back.
    return () => callbacks.current.onCaptureEnd?.();
  }, [active]);

  return {
    capturing,
    refusal,
    storedClash: storedCancelClash(props.settings),
    start: (field) => {
      setRefusal(null);
      setCapturing(field);
    },
    end: (field, combo) => {
      setCapturing((current) => (current === field ? null : current));
      if (combo === null || combo === props.settings[field]) {
        return;
      }
      // One chord cannot be two shortcuts: the host would refuse the second registration.
      const holder = fieldHolding(props.settings, field, combo);
      if (holder !== null) {
        setRefusal({ field, text: usedByText(holder) });
        return;
      }
      void props.onSettingChange(field, combo);
    },
  };
}

function PanelFrame(props: SettingsPanelProps) {
  const capture = useHotkeyCapture(props);
  const header = PANEL_HEADERS[props.panel];
  const failure = props.hotkeyError || props.settingsError || '';

  return (
    <div className="settings-panel">
      <header className="panel-card settings-panel__header">
        <div>
          <div className="settings-panel__eyebrow">Tallowquill</div>
          <h1 className="settings-panel__title">{header.title}</h1>
          <p className="settings-panel__subtitle">{header.subtitle}</p>
        </div>
        <span className="settings-panel__version">Version {props.appVersion || FALLBACK_VERSION}</span>
      </header>
      {/* Under the header, not below the sections: a change near the top must not fail out of sight. */}
      {failure !== '' && (
        <div className="settings-panel__error" role="alert">
          {failure}
        </div>
      )}
      <div className="panel-card settings-panel__body">
        {props.panel === 'settings' && <SettingsTab props={props} capture={capture} />}
        {props.panel === 'audio' && <AudioTab {...props} />}
        {props.panel === 'transcription' && <TranscriptionSettingsTab {...props} />}
        {props.panel === 'insert' && <PastePreferencesTab {...props} />}
        {props.panel === 'diagnostics' && <DiagnosticsTab {...props} />}
      </div>
    </div>
  );
}
