import { SelectBox, SettingRow, SettingsSection } from '../../components/ui';
import type { InsertMode } from '../../native/commands';
import { AppOverridesEditor } from './app-overrides-editor';
import { INSERT_MODE_OPTIONS } from './app-overrides';
import type { SettingsPanelProps } from './types';

/** The default insert mode and the per-application overrides. */
export function PastePreferencesTab({ settings, onSettingChange, onDetectFocusedApp }: SettingsPanelProps) {
  return (
    <>
      <SettingsSection title="Insert Behavior">
        <SettingRow
          title="Default insert mode"
          subtitle="How Tallowquill delivers text into apps"
          control={
            <SelectBox
              label="Default insert mode"
              value={settings.insertMode}
              options={INSERT_MODE_OPTIONS}
              onChange={(value) => void onSettingChange('insertMode', value as InsertMode)}
            />
          }
        />
      </SettingsSection>
      <SettingsSection title="App Overrides">
        <AppOverridesEditor
          overrides={settings.appOverrides}
          defaultInsertMode={settings.insertMode}
          onChange={(next) => void onSettingChange('appOverrides', next)}
          onDetectFocusedApp={onDetectFocusedApp}
        />
      </SettingsSection>
    </>
  );
}
