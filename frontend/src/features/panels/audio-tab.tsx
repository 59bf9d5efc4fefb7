import { SelectBox, SettingRow, SettingsSection } from '../../components/ui';
import type { Settings } from '../settings/settings-model';
import { formatAudioFormat } from './audio-format';
import type { SettingsPanelProps } from './types';

const SYSTEM_DEFAULT = '';

export const NOISE_OPTIONS = [
  { value: 'accuracy', label: 'Accuracy' },
  { value: 'speed', label: 'Speed' },
] as const;

/**
 * The option to show for the stored device: a name that is not listed (unplugged, renamed) shows
 * as System Default, which is what a recording then uses. The stored name itself is kept, so the
 * device is chosen again once it comes back.
 */
export function shownInputDevice(inputDeviceId: string | null, audioDevices: readonly string[]): string {
  return inputDeviceId !== null && audioDevices.includes(inputDeviceId) ? inputDeviceId : SYSTEM_DEFAULT;
}

/** Microphone choice, the negotiated capture format and noise handling. */
export function AudioTab({ settings, onSettingChange, audioDevices, audioFormat }: SettingsPanelProps) {
  const deviceOptions = [
    { value: SYSTEM_DEFAULT, label: 'System Default' },
    ...[...new Set(audioDevices)].filter((name) => name !== SYSTEM_DEFAULT).map((name) => ({ value: name, label: name })),
  ];
  return (
    <SettingsSection title="Audio">
      <SettingRow
        title="Input device"
        subtitle="Recommended: System Default — works for most microphones"
        control={
          <SelectBox
            label="Input device"
            value={shownInputDevice(settings.inputDeviceId, audioDevices)}
            options={deviceOptions}
            onChange={(value) => void onSettingChange('inputDeviceId', value === SYSTEM_DEFAULT ? null : value)}
          />
        }
      />
      <SettingRow
        title="Audio format"
        subtitle="Actual negotiated format from last recording"
        control={<span className="panel-value">{formatAudioFormat(audioFormat)}</span>}
      />
      <SettingRow
        title="Noise handling"
        subtitle="Recommended: Accuracy — best transcription quality"
        control={
          <SelectBox
            label="Noise handling"
            value={settings.noiseHandling}
            options={NOISE_OPTIONS}
            onChange={(value) => void onSettingChange('noiseHandling', value as Settings['noiseHandling'])}
          />
        }
      />
    </SettingsSection>
  );
}
