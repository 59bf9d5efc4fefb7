import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installStandInHost, removeStandInHost } from '../../../test/stand-in-host';
import { type Settings, defaultSettings } from '../../settings/settings-model';
import { type DictationInputs, useDictationController } from '../use-dictation-controller';

afterEach(removeStandInHost);

function inputs(settings: Settings, sessionToken: string | null): DictationInputs {
  return {
    settings,
    ready: true,
    setSetting: async () => {},
    sessionToken,
    online: true,
    cloudPrecheck: () => null,
    warmUpCloudConnection: () => {},
    syncAuthToken: async () => {},
    clearAuthError: () => {},
    getBearerToken: async () => 'tok',
    finishTranscription: async () => {},
  };
}

it('registers with a session, re-registers on a mode change and releases everything at the end', async () => {
  const host = installStandInHost();
  const shortcutCalls = () =>
    host.calls
      .filter((call) => call.cmd.startsWith('plugin:global-shortcut|'))
      .map((call) => `${call.cmd.split('|')[1]} ${(call.args as { shortcuts: string[] }).shortcuts}`);
  const settings = defaultSettings();
  const view = renderHook((props: DictationInputs) => useDictationController(props), {
    initialProps: inputs(settings, null),
  });
  await act(async () => {});
  expect(shortcutCalls()).toEqual([]);

  view.rerender(inputs(settings, 'tok'));
  await waitFor(() => expect(shortcutCalls()).toEqual(['register Ctrl+Space', 'register Ctrl+Shift+V']));

  view.rerender(inputs({ ...settings, recordingMode: 'hold' }, 'tok'));
  await waitFor(() => expect(shortcutCalls()).toHaveLength(6));
  expect(shortcutCalls().slice(2)).toEqual([
    'unregister Ctrl+Space',
    'unregister Ctrl+Shift+V',
    'register Ctrl+Space',
    'register Ctrl+Shift+V',
  ]);

  await act(() => view.result.current.controller.startRecording());
  expect(view.result.current).toMatchObject({ state: 'recording', isRecording: true });

  view.unmount();
  await waitFor(() => expect(shortcutCalls()).toHaveLength(10));
  expect(shortcutCalls().slice(7).sort()).toEqual(['unregister Ctrl+Shift+V', 'unregister Ctrl+Space', 'unregister Escape']);
});

it('keeps the shortcuts away through a network flap while a shortcut is captured', async () => {
  const host = installStandInHost();
  const registers = () => host.callsTo('plugin:global-shortcut|register').length;
  const settings = defaultSettings();
  const view = renderHook((props: DictationInputs) => useDictationController(props), {
    initialProps: inputs(settings, 'tok'),
  });
  await waitFor(() => expect(registers()).toBe(2));

  await act(() => view.result.current.controller.suspendShortcuts());
  view.rerender({ ...inputs(settings, 'tok'), online: false });
  await act(async () => {});
  view.rerender({ ...inputs(settings, 'tok'), online: true });
  await act(async () => {});
  expect(registers()).toBe(2);
  expect(view.result.current.hotkeysRegistered).toBe(false);

  await act(() => view.result.current.controller.resumeShortcuts());
  expect(registers()).toBe(4);
  view.unmount();
});

it('cancels the recording when the session ends', async () => {
  const host = installStandInHost();
  const settings = defaultSettings();
  const view = renderHook((props: DictationInputs) => useDictationController(props), {
    initialProps: inputs(settings, 'tok'),
  });
  await act(() => view.result.current.controller.startRecording());
  expect(view.result.current.isRecording).toBe(true);
  view.rerender(inputs(settings, 'tok-refreshed'));
  await act(async () => {});
  expect(host.callsTo('cancel_recording')).toEqual([]);
  view.rerender(inputs(settings, null));
  await waitFor(() => expect(host.callsTo('cancel_recording')).toHaveLength(1));
  expect(view.result.current).toMatchObject({ state: 'idle', isRecording: false });
  view.unmount();
});
