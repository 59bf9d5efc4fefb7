// A cloud dictation while the sign-in service stalls, with the real sign-in library, the page's
// token steps and the controller on a fake clock: a press ends within the limit with a text and
// leaves the controller ready; a stop ends the native recording; once the service answers again
// a dictation works without a restart.

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setAuthToken } from '../../../native/commands';
import { type SignInService, signInService } from '../../../test/sign-in-service';
import { type StandInHost, installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { AUTH_LOOKUP_TIMEOUT_MS, createSignInClient } from '../../auth/auth-client';
import { SIGN_IN_UNREACHABLE, type TokenDeps, getBearerToken, syncAuthToken } from '../../auth/auth-tokens';
import { defaultSettings, engineFlags } from '../../settings/settings-model';
import { DictationController } from '../dictation-controller';

let project = 0;
let host: StandInHost;
let service: SignInService;
let library: ReturnType<typeof createSignInClient>;
let controller: DictationController;

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2025-03-01T09:00:00Z') });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = installStandInHost();
  host.handle('stop_recording', () => ({ text: 'hello', source: 'cloud', transcription_ms: 90, audio_duration_seconds: 1 }));
  service = signInService();
  library = createSignInClient(`https://auth-dictation${++project}.tallowquill.test`, 'anon-key', service.send);
  await library.auth.initialize();
  await library.auth.stopAutoRefresh();
  expect((await library.auth.signInWithPassword({ email: 'ada@example.com', password: 'right' })).error).toBeNull();

  const tokens: TokenDeps = { client: library, isDesktopShell: () => true, isOnline: () => true, setAuthToken };
  const settings = { ...defaultSettings(), ...engineFlags('batch') };
  controller = new DictationController({
    isDesktopShell: () => true,
    getSettings: () => settings,
    settingsReady: () => true,
    setSetting: async () => {},
    hasSession: () => true,
    cloudPrecheck: () => null,
    warmUpCloudConnection: () => {},
    syncAuthToken: () => syncAuthToken(tokens),
    clearAuthError: () => {},
    getBearerToken: () => getBearerToken(tokens),
    finishTranscription: async (_text, _result, scope) => scope.setState('done'),
    log: { error: () => {}, warn: () => {} },
  });
});

afterEach(async () => {
  await library.auth.stopAutoRefresh();
  removeStandInHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

/** The access token expires and the service stops answering its refresh. */
function stallAtTheNextRefresh() {
  vi.setSystemTime(Date.now() + 3600_000);
  service.mode = 'stall';
}

const calls = (cmd: string) => host.callsTo(cmd).length;

it('a press at a stalled refresh fails within the limit; once the service answers, the next press records', async () => {
  stallAtTheNextRefresh();
  void controller.startRecording();
  await vi.advanceTimersByTimeAsync(AUTH_LOOKUP_TIMEOUT_MS);
  expect(controller.getSnapshot()).toMatchObject({
    starting: false,
    isRecording: false,
    state: 'error',
    statusError: SIGN_IN_UNREACHABLE,
  });
  expect(host.callsTo('set_indicator_status')).toEqual([{ status: 'error' }]);
  expect(calls('start_recording')).toBe(0);

  // The library's own retries end, its cached failure runs out, and the service is back.
  service.mode = 'answer';
  await vi.advanceTimersByTimeAsync(90_000);
  void controller.startRecording();
  await vi.advanceTimersByTimeAsync(0);
  expect(controller.getSnapshot()).toMatchObject({ isRecording: true, state: 'recording' });
  expect(host.callsTo('start_recording')).toEqual([expect.objectContaining({ authTokenParam: service.lastToken })]);
});

it('a stop at a stalled refresh ends the native recording and shows the failure', async () => {
  await controller.startRecording();
  expect(controller.getSnapshot().isRecording).toBe(true);
  stallAtTheNextRefresh();
  void controller.stopRecording();
  await vi.advanceTimersByTimeAsync(AUTH_LOOKUP_TIMEOUT_MS);
  expect([calls('stop_recording'), calls('cancel_recording')]).toEqual([0, 1]);
  const shown = `Error: ${SIGN_IN_UNREACHABLE}`;
  expect(controller.getSnapshot()).toMatchObject({ isRecording: false, state: 'error', statusError: shown });
  expect(host.callsTo('set_last_error')).toEqual([{ message: shown }]);
  expect(host.callsTo('set_indicator_status')).toEqual([{ status: 'error' }]);

  service.mode = 'answer';
  await vi.advanceTimersByTimeAsync(90_000);
  await controller.startRecording();
  await controller.stopRecording();
  expect(controller.getSnapshot().state).toBe('done');
  expect(host.callsTo('stop_recording')).toEqual([expect.objectContaining({ authTokenParam: service.lastToken })]);
});
