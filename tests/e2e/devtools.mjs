// Talks to the program's page over the DevTools protocol (QTWEBENGINE_REMOTE_DEBUGGING) and runs
// one expression in it. Usage: node --experimental-websocket devtools.mjs PORT 'EXPRESSION'
// Prints the JSON of {ok, value} or {ok: false, error}; awaits promises.
// With the expression --heap: collects the page's garbage, then prints its JavaScript heap in use
// (bytes) as the value.
const [port, expression] = process.argv.slice(2);

async function pageTarget() {
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('tallowquill://'));
      if (page) return page;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('no page of the program found on the DevTools port');
}

const target = await pageTarget();
const socket = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = reject;
});
let lastId = 0;
function send(method, params = {}) {
  const id = ++lastId;
  socket.send(JSON.stringify({ id, method, params }));
  return new Promise((resolve) => {
    socket.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.id === id) resolve(msg);
    };
  });
}
let reply;
if (expression === '--heap') {
  await send('HeapProfiler.collectGarbage');
  const usage = await send('Runtime.getHeapUsage');
  reply = { result: { result: { value: usage.result?.usedSize ?? null } } };
} else {
  reply = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
}
socket.close();
const result = reply.result ?? {};
if (result.exceptionDetails) {
  const ex = result.exceptionDetails.exception;
  console.log(JSON.stringify({ ok: false, error: ex?.value ?? ex?.description ?? result.exceptionDetails.text }));
} else {
  console.log(JSON.stringify({ ok: true, value: result.result?.value ?? null }));
}
