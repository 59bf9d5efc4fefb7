import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  type BridgeChannel,
  type BridgeEvent,
  type TallowquillBridge,
  NOT_IN_DESKTOP_SHELL,
  createChannel,
  invoke,
  isDesktopShell,
  listen,
  pluginCommand,
} from '../bridge';

// A stand-in for the object the host injects; channel ids count up like the host's do.
function installBridge(overrides: Partial<TallowquillBridge> = {}): TallowquillBridge {
  let nextChannelId = 1;
  class StandInChannel implements BridgeChannel {
    readonly id = nextChannelId++;
    onmessage: (message: unknown) => void = () => {};
    toJSON() {
      return { __tqChannel: this.id };
    }
    close() {}
  }
  const bridge: TallowquillBridge = {
    invoke: vi.fn(async () => null),
    Channel: StandInChannel,
    listen: vi.fn(async () => async () => {}),
    unlisten: vi.fn(async () => {}),
    emit: vi.fn(async () => {}),
    ...overrides,
  };
  window.__TALLOWQUILL__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__TALLOWQUILL__;
});

describe('outside the desktop host', () => {
  it('is not the desktop shell and every bridge call fails clearly', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('get_audio_devices')).rejects.toThrow(NOT_IN_DESKTOP_SHELL);
    await expect(listen('audio-format-info', () => {})).rejects.toThrow(NOT_IN_DESKTOP_SHELL);
    expect(() => createChannel(() => {})).toThrow(NOT_IN_DESKTOP_SHELL);
  });
});

describe('inside the desktop host', () => {
  it('is the desktop shell once the host object exists', () => {
    installBridge();
    expect(isDesktopShell()).toBe(true);
  });

  it('passes command and arguments through and resolves with the result', async () => {
    const bridge = installBridge({ invoke: vi.fn(async () => ['Mic A', 'Mic B']) });
    const bytes = new Uint8Array([1, 2, 3]);

    await expect(invoke<string[]>('get_audio_devices')).resolves.toEqual(['Mic A', 'Mic B']);
    await invoke('set_audio_device', { name: null });
    await invoke('echo_bytes', bytes);

    expect(bridge.invoke).toHaveBeenNthCalledWith(1, 'get_audio_devices', undefined);
    expect(bridge.invoke).toHaveBeenNthCalledWith(2, 'set_audio_device', { name: null });
    expect(vi.mocked(bridge.invoke).mock.calls[2][1]).toBe(bytes);
  });

  it('rejects with the host error text unchanged', async () => {
    const text = 'Input device "USB Mic" was not found';
    installBridge({ invoke: vi.fn(() => Promise.reject(text)) });

    await expect(invoke('set_audio_device')).rejects.toBe(text);
  });

  it('listens through the host and hands back its unlisten', async () => {
    const unlisten = vi.fn(async () => {});
    let deliver: (event: BridgeEvent) => void = () => {};
    const bridge = installBridge({
      listen: vi.fn(async (_event: string, handler: (event: BridgeEvent) => void) => {
        deliver = handler;
        return unlisten;
      }),
    });
    const received: BridgeEvent<{ sampleRate: number }>[] = [];

    const stop = await listen<{ sampleRate: number }>('audio-format-info', (e) => received.push(e));
    deliver({ event: 'audio-format-info', id: 7, payload: { sampleRate: 48000 } });
    await stop();

    expect(bridge.listen).toHaveBeenCalledWith('audio-format-info', expect.any(Function));
    expect(received).toEqual([{ event: 'audio-format-info', id: 7, payload: { sampleRate: 48000 } }]);
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('creates channels that serialise to their id and deliver messages', () => {
    installBridge();
    const messages: number[] = [];

    const first = createChannel<number>((m) => messages.push(m));
    const second = createChannel<number>(() => {});
    first.onmessage(42);

    expect(JSON.parse(JSON.stringify({ onProgress: first, other: second }))).toEqual({
      onProgress: { __tqChannel: first.id },
      other: { __tqChannel: second.id },
    });
    expect(first.id).not.toBe(second.id);
    expect(messages).toEqual([42]);
  });
});

describe('pluginCommand', () => {
  it('builds the plug-in command identifier', () => {
    expect(pluginCommand('autostart', 'is_enabled')).toBe('plugin:autostart|is_enabled');
  });

  it.each([
    ['', 'version', /invalid plugin name ""/],
    ['app', '', /invalid command name ""/],
    ['app|x', 'version', /invalid plugin name "app\|x"/],
    ['app', 'a|b', /invalid command name "a\|b"/],
  ])('refuses plugin %j with command %j', (plugin, command, message) => {
    expect(() => pluginCommand(plugin, command)).toThrow(message);
  });
});
