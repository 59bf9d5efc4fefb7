export {
  type HealthCheck,
  type HealthCheckDeps,
  type HealthCheckId,
  type HealthCheckNative,
  type HealthStatus,
  describeAudioFormat,
  localModelRow,
  runHealthCheck,
  startingHealthChecks,
} from './health-check';
export {
  type DiagnosticsInputs,
  type DiagnosticsReport,
  type DownloadEnvironment,
  buildDiagnosticsReport,
  diagnosticsFileName,
  exportDiagnostics,
} from './diagnostics';
export { type HealthCheckControls, type HealthCheckInputs, useHealthCheck } from './use-health-check';
