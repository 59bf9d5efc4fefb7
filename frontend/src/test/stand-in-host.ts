// A stand-in for the desktop host's page bridge: records every call as the host would receive it
// (the JSON of the arguments), answers the program's commands from per-test handlers, and keeps a
// small in-memory key-value store plug-in whose files change only on "save".

import type { BridgeChannel, BridgeEvent, InvokeArgs, TallowquillBridge } from '../native/bridge';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface RecordedCall {
  cmd: string;
  args: Json;
}

/** Answers one command; throwing or rejecting (with a string, as the host does) fails the call. */
export type CommandHandler = (args: { [key: string]: Json }) => unknown;

export interface StandInHost {
  calls: RecordedCall[];
  /** Each store file's content as of its last save. */
  files: Map<string, { [key: string]: Json }>;
  /**
   * The copies "set_aside" kept, by the path it answered: a file's content, or the reason a file
   * that cannot be read was refused.
   */
  copies: Map<string, { [key: string]: Json } | string>;
  /** Makes loads of the file fail with `reason` (as a file that does not parse does) until it is saved. */
  breakFile(path: string, reason: string): void;
  /** Replaces or adds the answer of one command from now on. */
  handle(cmd: string, handler: CommandHandler): void;
  /**
   * Runs `before` ahead of the next call to `cmd` only: a rejection fails that call (use a string,
   * as the host does), a pending promise holds it back until it settles.
   */
  beforeNext(cmd: string, before: () => unknown): void;
  /** Sends a message on a channel the page passed in a command's arguments. */
  sendOnChannel(id: number, message: unknown): void;
  /** How many channels the page has made and not closed. */
  openChannels(): number;
  emitEvent(event: string, payload: unknown): void;
  callsTo(cmd: string): Json[];
}

export function installStandInHost(files: { [path: string]: { [key: string]: Json } } = {}): StandInHost {
  const calls: RecordedCall[] = [];
  const savedFiles = new Map(Object.entries(files).map(([path, data]) => [path, structuredClone(data)]));
  const openStores = new Map<number, { path: string; data: { [key: string]: Json } }>();
  const brokenFiles = new Map<string, string>();
  const copies = new Map<string, { [key: string]: Json } | string>();
  const channels = new Map<number, BridgeChannel>();
  const listeners = new Map<string, Map<number, (event: BridgeEvent) => void>>();
  let nextId = 1;
  const pendingBefore = new Map<string, (() => unknown)[]>();

  const handlers = new Map<string, CommandHandler>([
    [
      'plugin:store|load',
      (args) => {
        const path = String(args.path);
        const broken = brokenFiles.get(path);
        if (broken !== undefined) {
          throw broken;
        }
        const rid = nextId++;
        openStores.set(rid, { path, data: structuredClone(savedFiles.get(path) ?? {}) });
        return rid;
      },
    ],
    [
      'plugin:store|set_aside',
      (args) => {
        const path = String(args.path);
        const content = brokenFiles.get(path) ?? savedFiles.get(path);
        const copy = content === undefined ? null : `/data/${path}.unusable-${copies.size + 1}`;
        if (copy !== null) {
          copies.set(copy, structuredClone(content!));
        }
        const open = [...openStores].find(([, store]) => store.path === path);
        if (open !== undefined) {
          return { copy, rid: open[0] };
        }
        const rid = nextId++;
        openStores.set(rid, { path, data: {} });
        return { copy, rid };
      },
    ],
    [
      'plugin:store|get',
      (args) => {
        const data = openStoreOf(args).data;
        const key = String(args.key);
        return Object.hasOwn(data, key) ? [data[key], true] : [null, false];
      },
    ],
    [
      'plugin:store|set',
      (args) => {
        openStoreOf(args).data[String(args.key)] = args.value;
        return null;
      },
    ],
    [
      'plugin:store|save',
      (args) => {
        const open = openStoreOf(args);
        savedFiles.set(open.path, structuredClone(open.data));
        brokenFiles.delete(open.path);
        return null;
      },
    ],
  ]);

  function openStoreOf(args: { [key: string]: Json }) {
    const open = openStores.get(Number(args.rid));
    if (open === undefined) {
      throw `unknown store resource id ${JSON.stringify(args.rid)}`;
    }
    return open;
  }

  class StandInChannel implements BridgeChannel {
    readonly id = nextId++;
    onmessage: (message: unknown) => void = () => {};
    constructor() {
      channels.set(this.id, this);
    }
    toJSON() {
      return { __tqChannel: this.id };
    }
    close() {
      channels.delete(this.id);
    }
  }

  const bridge: TallowquillBridge = {
    async invoke(cmd: string, args?: InvokeArgs) {
      const json = JSON.parse(JSON.stringify(args ?? {})) as Json;
      calls.push({ cmd, args: json });
      const before = pendingBefore.get(cmd)?.shift();
      if (before !== undefined) {
        await before();
      }
      const handler = handlers.get(cmd);
      return handler === undefined ? null : await handler(json as { [key: string]: Json });
    },
    Channel: StandInChannel,
    async listen(event, handler) {
      const id = nextId++;
      const forEvent = listeners.get(event) ?? new Map();
      forEvent.set(id, handler);
      listeners.set(event, forEvent);
      return async () => {
        forEvent.delete(id);
      };
    },
    async unlisten(event, eventId) {
      listeners.get(event)?.delete(eventId);
    },
    async emit() {},
  };
  window.__TALLOWQUILL__ = bridge;

  return {
    calls,
    files: savedFiles,
    copies,
    breakFile: (path, reason) => brokenFiles.set(path, reason),
    handle: (cmd, handler) => handlers.set(cmd, handler),
    beforeNext(cmd, before) {
      pendingBefore.set(cmd, [...(pendingBefore.get(cmd) ?? []), before]);
    },
    sendOnChannel(id, message) {
      const channel = channels.get(id);
      if (channel === undefined) {
        throw new Error(`no channel ${id}`);
      }
      channel.onmessage(message);
    },
    openChannels: () => channels.size,
    emitEvent(event, payload) {
      for (const [id, handler] of listeners.get(event) ?? []) {
        handler({ event, id, payload });
      }
    },
    callsTo: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
}

export function removeStandInHost(): void {
  delete window.__TALLOWQUILL__;
}
