// The page side of the host bridge: window.__TALLOWQUILL__. Injected before any page script runs,
// inside one function together with qwebchannel.js, so nothing else leaks into the page's globals.
// Calls made before the web channel is ready wait in a queue. documentKey (defined by the host in
// front of this script) is the key of the program's own documents, or null elsewhere: every call
// carries it, and the host runs only calls with the right key.

if (window.__TALLOWQUILL__) return;

const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
let native = null;
const outbox = [];
const calls = new Map();
let nextCall = 1;
const channels = new Map();
let nextChannel = 1;
const handlers = new Map();
const handlerOfEvent = new Map();
let nextHandler = 1;

function describe(error) {
  return error && typeof error.message === 'string' ? error.message : String(error);
}

// An exception of a page callback must not stop the delivery loop; report it as uncaught.
function runCallback(fn, value) {
  try {
    fn(value);
  } catch (error) {
    setTimeout(() => {
      throw error;
    });
  }
}

function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function post(message) {
  const text = JSON.stringify(message);
  if (native) native.post(text);
  else outbox.push(text);
}

function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    if (typeof cmd !== 'string') {
      reject('invalid call: the command name must be text');
      return;
    }
    const message = { doc, id: nextCall++, cmd };
    if (documentKey !== null) message.key = documentKey;
    try {
      if (args instanceof ArrayBuffer) {
        message.raw = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        const text = JSON.stringify(args === undefined ? {} : args);
        if (text === undefined) throw new Error('they cannot be written as JSON');
        message.args = text;
      }
    } catch (error) {
      reject('invalid arguments for command ' + cmd + ': ' + describe(error));
      return;
    }
    calls.set(message.id, { resolve, reject });
    post(message);
  });
}

class Channel {
  constructor() {
    Object.defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
    this.onmessage = () => {};
    channels.set(this.id, this);
  }

  toJSON() {
    return { __tqChannel: this.id };
  }

  // Forgets the channel: messages still sent on it are dropped.
  close() {
    channels.delete(this.id);
  }
}

async function listen(event, handler) {
  if (typeof handler !== 'function') throw 'the event handler must be a function';
  const handlerId = nextHandler++;
  handlers.set(handlerId, handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler: handlerId });
  } catch (error) {
    handlers.delete(handlerId);
    throw error;
  }
  handlerOfEvent.set(eventId, handlerId);
  return () => unlisten(event, eventId);
}

async function unlisten(event, eventId) {
  handlers.delete(handlerOfEvent.get(eventId));
  handlerOfEvent.delete(eventId);
  await invoke('plugin:event|unlisten', { event, eventId });
}

async function emit(event, payload) {
  await invoke('plugin:event|emit', { event, payload });
}

function onResponse(from, id, ok, text) {
  const call = from === doc ? calls.get(id) : undefined;
  if (!call) return;
  calls.delete(id);
  if (!ok) {
    call.reject(text);
    return;
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    call.reject('the answer to the call is not JSON: ' + describe(error));
    return;
  }
  call.resolve(value);
}

function onChannelMessage(from, id, text) {
  const channel = from === doc ? channels.get(id) : undefined;
  if (!channel) return;
  let message;
  try {
    message = JSON.parse(text);
  } catch (error) {
    console.error('channel ' + id + ': a message that is not JSON was dropped: ' + describe(error));
    return;
  }
  runCallback((value) => channel.onmessage(value), message);
}

function onEvent(from, handlerId, text) {
  const handler = from === doc ? handlers.get(handlerId) : undefined;
  if (!handler) return;
  runCallback(handler, JSON.parse(text));
}

new QWebChannel(qt.webChannelTransport, (channel) => {
  const bridge = channel.objects.tallowquill;
  bridge.response.connect(onResponse);
  bridge.channelMessage.connect(onChannelMessage);
  bridge.eventMessage.connect(onEvent);
  native = bridge;
  for (const text of outbox.splice(0)) native.post(text);
});

Object.defineProperty(window, '__TALLOWQUILL__', {
  value: Object.freeze({ invoke, Channel, listen, unlisten, emit }),
  enumerable: false,
  configurable: false,
  writable: false,
});
