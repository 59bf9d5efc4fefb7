// The shell's hold on the health check: the rows and the running flag as React state, and one
// `runHealthCheck` that reads the latest inputs at each run and ignores a click while a run is
// under way.

import { useCallback, useRef, useState } from 'react';
import { isDesktopShell } from '../../native/bridge';
import * as commands from '../../native/commands';
import { browserCloudService } from '../cleanup/cloud-service';
import type { Settings } from '../settings/settings-model';
import { type HealthCheck, type HealthCheckDeps, runHealthCheck } from './health-check';

export interface HealthCheckInputs
  extends Pick<HealthCheckDeps, 'getBearerToken' | 'getSession' | 'onAudioDevices' | 'onAudioFormat' | 'onModelStatus'>,
    Partial<Pick<HealthCheckDeps, 'native' | 'isDesktopShell' | 'service' | 'now'>> {
  settings: Settings;
}

export interface HealthCheckControls {
  healthChecks: HealthCheck[];
  healthRunning: boolean;
  runHealthCheck: () => Promise<void>;
}

const nativeCommands: HealthCheckDeps['native'] = {
  getAudioDevices: commands.getAudioDevices,
  getAudioFormatInfo: commands.getAudioFormatInfo,
  getModelStatus: commands.getModelStatus,
};

export function useHealthCheck(inputs: HealthCheckInputs): HealthCheckControls {
  const latest = useRef(inputs);
  latest.current = inputs;
  const running = useRef(false);
  const [healthChecks, setHealthChecks] = useState<HealthCheck[]>([]);
  const [healthRunning, setHealthRunning] = useState(false);

  const run = useCallback(async () => {
    if (running.current) {
      return;
    }
    running.current = true;
    setHealthRunning(true);
    const current = latest.current;
    try {
      await runHealthCheck({
        native: current.native ?? nativeCommands,
        isDesktopShell: current.isDesktopShell ?? isDesktopShell,
        service: current.service ?? browserCloudService(),
        now: current.now ?? (() => performance.now()),
        getBearerToken: () => latest.current.getBearerToken(),
        getSession: () => latest.current.getSession(),
        getSettings: () => latest.current.settings,
        onRows: setHealthChecks,
        onAudioDevices: (devices) => latest.current.onAudioDevices(devices),
        onAudioFormat: (format) => latest.current.onAudioFormat(format),
        onModelStatus: (status) => latest.current.onModelStatus(status),
      });
    } finally {
      running.current = false;
      setHealthRunning(false);
    }
  }, []);

  return { healthChecks, healthRunning, runHealthCheck: run };
}
