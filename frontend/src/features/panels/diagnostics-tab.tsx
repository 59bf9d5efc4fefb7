import { useState } from 'react';
import { SettingsSection } from '../../components/ui';
import { errorMessage } from '../../native/errors';
import type { HealthCheck, SettingsPanelProps } from './types';
import './diagnostics-tab.css';

/** The right-hand text of a health row: status, detail and, when timed, the milliseconds. */
export function healthCheckSummary(check: HealthCheck): string {
  const parts = [check.status, check.detail];
  if (check.ms !== undefined && check.ms !== 0) {
    parts.push(`${check.ms}ms`);
  }
  return parts.join(' · ');
}

async function copyText(text: string): Promise<void> {
  // The clipboard API is missing outside a secure context; say so rather than fail silently.
  if (navigator.clipboard === undefined) {
    throw new Error('the clipboard is not available here');
  }
  await navigator.clipboard.writeText(text);
}

/** Health check rows, the last error and the diagnostics export. */
export function DiagnosticsTab({
  settings,
  healthChecks,
  healthRunning,
  onRunHealthCheck,
  onExportDiagnostics,
}: SettingsPanelProps) {
  const [copyFailure, setCopyFailure] = useState('');
  const lastError = settings.lastError;

  const copyError = async (text: string) => {
    setCopyFailure('');
    try {
      await copyText(text);
    } catch (failure) {
      setCopyFailure(`Could not copy the error: ${errorMessage(failure)}`);
    }
  };

  return (
    <SettingsSection title="Diagnostics">
      <div className="diagnostics">
        <div>
          <button
            type="button"
            className="panel-button panel-button--primary"
            disabled={healthRunning}
            onClick={() => void onRunHealthCheck()}
          >
            {healthRunning ? 'Running...' : 'Run Health Check'}
          </button>
        </div>
        {healthChecks.length > 0 && (
          <ul className="health-rows">
            {healthChecks.map((check, index) => (
              <li key={`${check.id}-${index}`} className="health-row">
                <span className="health-row__label">{check.label}</span>
                <span className={`health-row__result health-row__result--${check.status}`}>
                  {healthCheckSummary(check)}
                </span>
              </li>
            ))}
          </ul>
        )}
        <div className="last-error">
          <div className="last-error__head">
            <span className="last-error__title">Last error</span>
            {lastError !== null && lastError !== '' && (
              <button type="button" className="panel-link" onClick={() => void copyError(lastError)}>
                Copy error
              </button>
            )}
          </div>
          <p className="last-error__text">{lastError || 'No recent errors'}</p>
          {copyFailure !== '' && (
            <p className="last-error__copy-failure" role="alert">
              {copyFailure}
            </p>
          )}
        </div>
        <div>
          <button type="button" className="panel-button" onClick={() => void onExportDiagnostics()}>
            Export diagnostics
          </button>
        </div>
      </div>
    </SettingsSection>
  );
}
