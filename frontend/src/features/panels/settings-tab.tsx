import { SettingRow, SettingsSection, ToggleSwitch } from '../../components/ui';
import type { RecordingMode } from '../settings/settings-model';
import { HotkeyCaptureButton } from './hotkey-capture-button';
import type { HotkeyField, SettingsPanelProps } from './types';

/** Which shortcut field is capturing keys, and how a capture starts and ends. */
export interface HotkeyCaptureState {
  capturing: HotkeyField | null;
  /**
   * Why the last captured chord was not taken, shown beside its field until the next capture or a
   * change of the shortcuts.
   */
  refusal: { field: HotkeyField; text: string } | null;
  /** Why the stored cancel shortcut is not registered (it is also the record or replay one), or null. */
  storedClash: string | null;
  start: (field: HotkeyField) => void;
  end: (field: HotkeyField, combo: string | null) => void;
}

const HOTKEY_ROWS: readonly { field: HotkeyField; title: string; subtitle: string }[] = [
  { field: 'recordHotkey', title: 'Record hotkey', subtitle: 'Recommended: Ctrl+Space — start and stop recording' },
  { field: 'cancelHotkey', title: 'Cancel hotkey', subtitle: 'Discard active recording without transcription' },
  { field: 'replayHotkey', title: 'Replay hotkey', subtitle: 'Paste the last successful transcription again' },
];

export const RECORDING_MODE_OPTIONS: readonly { value: RecordingMode; label: string }[] = [
  { value: 'toggle', label: 'Toggle' },
  { value: 'hold', label: 'Hold-to-talk' },
];

export const FALLBACK_VERSION = '0.1.0';

/** Shortcuts, recording mode, start at login and updates. */
export function SettingsTab({ props, capture }: { props: SettingsPanelProps; capture: HotkeyCaptureState }) {
  const { settings, onSettingChange, updateState } = props;
  const updateWaiting = updateState.status === 'available' || updateState.status === 'ready';
  return (
    <>
      <SettingsSection title="Hotkeys">
        {HOTKEY_ROWS.map(({ field, title, subtitle }) => (
          <SettingRow
            key={field}
            title={title}
            subtitle={subtitle}
            control={
              <div className="hotkey-field">
                {capture.refusal?.field === field ? (
                  <span className="hotkey-field__refusal" role="alert">
                    {capture.refusal.text}
                  </span>
                ) : (
                  field === 'cancelHotkey' &&
                  capture.storedClash !== null && (
                    <span className="hotkey-field__refusal" role="status">
                      {capture.storedClash}
                    </span>
                  )
                )}
                <HotkeyCaptureButton
                  label={title}
                  value={settings[field]}
                  capturing={capture.capturing === field}
                  onCapture={() => capture.start(field)}
                  onCaptureEnd={(combo) => capture.end(field, combo)}
                />
              </div>
            }
          />
        ))}
        <SettingRow
          title="Recording mode"
          subtitle="Toggle or hold-to-talk"
          control={
            <div className="segmented" role="group" aria-label="Recording mode">
              {RECORDING_MODE_OPTIONS.map(({ value, label }) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={settings.recordingMode === value}
                  className={`segmented__option${settings.recordingMode === value ? ' segmented__option--chosen' : ''}`}
                  onClick={() => void onSettingChange('recordingMode', value)}
                >
                  {label}
                </button>
              ))}
            </div>
          }
        />
      </SettingsSection>
      <SettingsSection title="General">
        <SettingRow
          title="Launch at startup"
          subtitle="Recommended: On — Tallowquill ready when you log in"
          control={
            <ToggleSwitch
              label="Launch at startup"
              checked={settings.launchAtStartup}
              onChange={(on) => void props.onToggleAutostart(on)}
            />
          }
        />
        <SettingRow
          title="Auto-update"
          subtitle="Recommended: On — stay on the latest fixes and improvements"
          control={
            <ToggleSwitch
              label="Auto-update"
              checked={settings.autoUpdate}
              onChange={(on) => void onSettingChange('autoUpdate', on)}
            />
          }
        />
        <SettingRow
          title="Current version"
          subtitle="Check manually for a new Tallowquill release"
          control={
            <div className="panel-actions">
              <span className="panel-version">v{props.appVersion || FALLBACK_VERSION}</span>
              {/* Stays clickable while a check runs: a manual check may overlap another one. */}
              <button type="button" className="panel-button" onClick={() => void props.onCheckForUpdates()}>
                {updateState.status === 'checking' ? 'Checking...' : 'Check for updates'}
              </button>
              {updateWaiting && (
                <button
                  type="button"
                  className="panel-button panel-button--primary"
                  onClick={() => void props.onInstallUpdate()}
                >
                  Update &amp; Restart
                </button>
              )}
            </div>
          }
        />
        <SettingRow
          title="Restore defaults"
          subtitle="Reset recommended settings while keeping your usage stats"
          control={
            <button type="button" className="panel-button" onClick={() => void props.onResetDefaults()}>
              Reset to defaults
            </button>
          }
        />
      </SettingsSection>
    </>
  );
}
