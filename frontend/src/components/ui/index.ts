export { SettingRow, SettingsSection } from './settings-section';
export { type SelectOption, SelectBox, type SelectBoxProps } from './select-box';
export { ToggleSwitch, type ToggleSwitchProps } from './toggle-switch';
