export { SettingsPanel } from './settings-panel';
export { HotkeyCaptureButton, type HotkeyCaptureButtonProps } from './hotkey-capture-button';
export { comboFromKeyEvent, hotkeyKeyName, splitHotkey } from './hotkey-capture';
export { formatAudioFormat } from './audio-format';
export type * from './types';
