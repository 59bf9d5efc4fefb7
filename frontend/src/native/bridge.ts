// The only module that touches the host's page bridge. The desktop host injects
// `window.__TALLOWQUILL__` before any page script runs; in a plain browser (a preview of the page)
// it is absent and every call here rejects instead of pretending to succeed.

/** Arguments of a command: a JSON object (channels inside it serialise themselves) or raw bytes. */
export type InvokeArgs = object | ArrayBuffer | Uint8Array;

/** What a channel turns into inside the JSON of a command's arguments. */
export interface ChannelReference {
  __tqChannel: number;
}

/** A channel created by the page on which the native side sends messages (e.g. progress). */
export interface BridgeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): ChannelReference;
  /** Forgets the channel once nothing sends on it any more; later messages are dropped. */
  close(): void;
}

/** One delivery of a native event to a listener. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

/** The object that the host injects as `window.__TALLOWQUILL__`. */
export interface TallowquillBridge {
  /** Resolves with the parsed JSON result; rejects with the host's error text (a string). */
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  Channel: new () => BridgeChannel;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn>;
  unlisten(event: string, eventId: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TALLOWQUILL__?: TallowquillBridge;
  }
}

export const NOT_IN_DESKTOP_SHELL = 'not running inside the desktop host';

/** True when the page runs inside the desktop host, i.e. the host's bridge object is present. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__TALLOWQUILL__ != null;
}

function requireBridge(): TallowquillBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.__TALLOWQUILL__;
  if (bridge == null) {
    throw new Error(NOT_IN_DESKTOP_SHELL);
  }
  return bridge;
}

/**
 * Runs a native command. `T` is what the command's result is documented to be; it is not checked.
 * A host failure rejects with the host's error text exactly as the host gave it, so the page can
 * show it unchanged; outside the desktop host it rejects with an Error.
 */
export async function invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  const bridge = requireBridge();
  return (await bridge.invoke(cmd, args)) as T;
}

/** Listens to a native event; resolves with the function that removes the listener. */
export async function listen<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = requireBridge();
  return bridge.listen(event, (delivered) => handler(delivered as BridgeEvent<T>));
}

/** Creates a channel to pass inside a command's arguments; throws outside the desktop host. */
export function createChannel<T>(onMessage: (message: T) => void): BridgeChannel {
  const bridge = requireBridge();
  const channel = new bridge.Channel();
  channel.onmessage = (message) => onMessage(message as T);
  return channel;
}

/**
 * Runs a command that reports on a channel of its own (progress, for one): the channel is made for
 * the call and closed once the call has answered or failed, as nothing sends on it after that.
 */
export async function invokeWithChannel<T, M>(
  onMessage: (message: M) => void,
  run: (channel: BridgeChannel) => Promise<T>,
): Promise<T> {
  const channel = createChannel(onMessage);
  try {
    return await run(channel);
  } finally {
    channel.close();
  }
}

/** The command identifier under which a host plug-in's command is invoked. */
export function pluginCommand(plugin: string, command: string): string {
  for (const [what, name] of [
    ['plugin', plugin],
    ['command', command],
  ] as const) {
    if (name === '' || name.includes('|')) {
      throw new Error(`invalid ${what} name ${JSON.stringify(name)}: it must be non-empty without "|"`);
    }
  }
  return `plugin:${plugin}|${command}`;
}
