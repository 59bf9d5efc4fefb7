import { vi } from 'vitest';
import { type Settings, defaultSettings } from '../../settings/settings-model';
import type { SetSetting } from '../../settings/use-settings';
import type { SettingsPanelProps } from '../types';

/** Props of a settings panel with spies for every callback; `settings` may be partly overridden. */
export function panelProps(
  panel: SettingsPanelProps['panel'],
  overrides: Partial<Omit<SettingsPanelProps, 'settings' | 'onSettingChange'>> & { settings?: Partial<Settings> } = {},
) {
  const { settings, ...rest } = overrides;
  return {
    panel,
    settings: { ...defaultSettings(), ...settings },
    onSettingChange: vi.fn<SetSetting>(async () => {}),
    audioDevices: [],
    audioFormat: null,
    hotkeyError: '',
    settingsError: null,
    onToggleAutostart: vi.fn(),
    onResetDefaults: vi.fn(),
    healthChecks: [],
    healthRunning: false,
    onRunHealthCheck: vi.fn(),
    onExportDiagnostics: vi.fn(),
    onCheckForUpdates: vi.fn(),
    updateState: { status: 'idle' },
    onInstallUpdate: vi.fn(),
    onDetectFocusedApp: vi.fn(async () => null),
    appVersion: '1.2.3',
    modelStatus: null,
    onModelStatusChange: vi.fn(),
    lastSessionMetrics: null,
    onCaptureStart: vi.fn(),
    onCaptureEnd: vi.fn(),
    ...rest,
  } satisfies SettingsPanelProps;
}
