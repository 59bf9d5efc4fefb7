// Checks the loopback vendor service stand-in (tq_vendor_service) against the page's own sign-in
// client, @supabase/supabase-js, and plain HTTPS requests as the page and the program make them.
//
//   node vendor_service_check.mjs SERVICE FRONTEND_DIR
//
// Starts the service on ports the system picks, with a certificate trusted only by this check
// (NODE_EXTRA_CA_CERTS of a second node process), and exits non-zero on the first failed check.
// Exits 77 (skipped) when the frontend has no @supabase/supabase-js installed.

import { spawn, spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ORIGIN = 'tallowquill://localhost';
const SECRET = 'check-secret-9d1e';
const EMAIL = 'user@tallowquill.invalid';
const PASSWORD = 'right-password';
const TRANSCRIPT = 'the words that were spoken';

const b64url = (data) => Buffer.from(data).toString('base64url');
function jwt(claims, secret = SECRET) {
  const signed = `${b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))}.${b64url(JSON.stringify(claims))}`;
  return `${signed}.${createHmac('sha256', secret).update(signed).digest('base64url')}`;
}
const later = Math.floor(Date.now() / 1000) + 3600;
const ANON_KEY = jwt({ iss: 'supabase', ref: 'check', role: 'anon', iat: 1700000000, exp: later });

if (process.argv[2] !== '--client') {
  const [service, frontend] = process.argv.slice(2);
  if (!existsSync(join(frontend, 'node_modules/@supabase/supabase-js/package.json'))) {
    console.log('SKIP: @supabase/supabase-js is not installed in the frontend');
    process.exit(77);
  }
  const dir = mkdtempSync(join(tmpdir(), 'tq-vendor-check-'));
  const cert = join(dir, 'ca.pem');
  const log = join(dir, 'requests.log');
  const child = spawn(service, ['--api-port', '0', '--auth-port', '0', '--cert', cert, '--origin', ORIGIN,
    '--jwt-secret', SECRET, '--transcript', TRANSCRIPT, '--log', log, '--email', EMAIL, '--password', PASSWORD],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  let ports = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      ports += chunk;
      if (ports.split('\n').length > 2) resolve();
    });
    child.on('exit', (code) => reject(new Error(`the service ended with ${code}`)));
  });
  const [api, auth] = ports.trim().split('\n');
  const client = spawnSync(process.execPath, [process.argv[1], '--client', frontend, api, auth], {
    stdio: 'inherit', env: { ...process.env, NODE_EXTRA_CA_CERTS: cert },
  });
  child.kill('SIGTERM');
  await new Promise((resolve) => child.on('exit', resolve));
  let status = client.status ?? 1;
  const logged = readFileSync(log, 'utf8');
  console.log(logged);
  for (const secret of [PASSWORD, ANON_KEY, SECRET, 'eyJ']) {
    if (logged.includes(secret)) {
      console.log(`FAIL the request log holds a secret (${secret.slice(0, 3)}...)`);
      status = 1;
    }
  }
  rmSync(dir, { recursive: true, force: true });
  process.exit(status);
}

// --- the client half, which trusts the service's certificate ------------------------------------
const [, , , frontend, apiPort, authPort] = process.argv;
const { createClient } = createRequire(join(resolve(frontend), 'package.json'))('@supabase/supabase-js');
const api = `https://127.0.0.1:${apiPort}`;
const authBase = `https://127.0.0.1:${authPort}`;

let failures = 0;
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures += 1;
}

function wav(amplitude, seconds = 1) {
  const samples = 16000 * seconds;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    data.writeInt16LE(Math.round(amplitude * Math.sin((2 * Math.PI * 300 * i) / 16000)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

const supabase = createClient(authBase, ANON_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  // Never connected here; Node 20 has no WebSocket of its own for the client to find.
  realtime: { transport: class NoSocket {} },
});

const wrong = await supabase.auth.signInWithPassword({ email: EMAIL, password: 'wrong-password' });
check('a wrong password is refused with the service\'s message', wrong.error?.message === 'Invalid login credentials',
  JSON.stringify(wrong.error));
check('a wrong password gives no session', wrong.data.session === null);
const unknown = await supabase.auth.signInWithPassword({ email: 'nobody@tallowquill.invalid', password: PASSWORD });
check('an unknown e-mail is refused the same way', unknown.error?.message === 'Invalid login credentials');

const signedIn = await supabase.auth.signInWithPassword({ email: EMAIL.toUpperCase(), password: PASSWORD });
const session = signedIn.data.session;
check('the right password signs in', !signedIn.error && !!session?.access_token, JSON.stringify(signedIn.error));
check('the session names the user', signedIn.data.user?.email === EMAIL && session?.user?.aud === 'authenticated');
check('the session expires in an hour', session?.expires_in === 3600 && session.expires_at > Date.now() / 1000);

const user = await supabase.auth.getUser();
check('getUser answers the signed-in user', user.data.user?.email === EMAIL, JSON.stringify(user.error));

const refreshed = await supabase.auth.refreshSession();
check('the session refreshes', !refreshed.error && !!refreshed.data.session?.access_token,
  JSON.stringify(refreshed.error));
check('a refresh rotates the refresh token', refreshed.data.session?.refresh_token !== session?.refresh_token);
const reused = await fetch(`${authBase}/auth/v1/token?grant_type=refresh_token`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ refresh_token: session?.refresh_token }),
});
check('a used refresh token is refused', reused.status === 400);

const badKey = await fetch(`${authBase}/auth/v1/user`, {
  headers: { apikey: jwt({ role: 'anon', exp: later }, 'other-secret'), authorization: `Bearer ${session?.access_token}` },
});
check('a key signed with another secret is refused', badKey.status === 401 &&
  (await badKey.json()).message === 'Invalid API key');
const serviceKey = await fetch(`${authBase}/auth/v1/user`, {
  headers: { apikey: jwt({ role: 'service_role', exp: later }) },
});
check('a key of another role is refused', serviceKey.status === 401);

const preflight = await fetch(`${authBase}/auth/v1/token?grant_type=password`, {
  method: 'OPTIONS',
  headers: { origin: ORIGIN, 'access-control-request-method': 'POST',
    'access-control-request-headers': 'apikey,authorization,content-type,x-client-info,x-supabase-api-version' },
});
const allowed = preflight.headers.get('access-control-allow-headers') ?? '';
check('the sign-in preflight allows the page\'s origin and headers',
  preflight.status === 204 && preflight.headers.get('access-control-allow-origin') === ORIGIN &&
  ['apikey', 'authorization', 'content-type', 'x-client-info', 'x-supabase-api-version']
    .every((h) => allowed.includes(h)), `${preflight.status} ${allowed}`);

const token = refreshed.data.session?.access_token ?? '';
const format = await fetch(`${api}/format`, {
  method: 'POST', headers: { origin: ORIGIN, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
  body: JSON.stringify({ text: '  hello   there\n world ', tone: 'neutral' }),
});
check('/format cleans up the text for the signed-in user', format.status === 200 &&
  (await format.json()).text === 'Hello there world.');
check('/format answers the page\'s origin', format.headers.get('access-control-allow-origin') === ORIGIN &&
  /origin/i.test(format.headers.get('vary') ?? ''));
const foreign = await fetch(`${api}/format`, {
  method: 'POST', headers: { origin: 'https://elsewhere.example', authorization: `Bearer ${token}` },
  body: JSON.stringify({ text: 'x' }),
});
check('another origin gets no CORS header', foreign.headers.get('access-control-allow-origin') === null);
const apiPreflight = await fetch(`${api}/format`, {
  method: 'OPTIONS',
  headers: { origin: ORIGIN, 'access-control-request-method': 'POST',
    'access-control-request-headers': 'authorization,content-type' },
});
check('the /format preflight needs no token', apiPreflight.status === 204 &&
  apiPreflight.headers.get('access-control-allow-origin') === ORIGIN);
const warmUp = await fetch(`${api}/transcribe`, { method: 'OPTIONS' });
check('the warm-up OPTIONS /transcribe answers below 500', warmUp.status < 500);

const anonAsUser = await fetch(`${api}/transcribe/stream-token`, { headers: { authorization: `Bearer ${ANON_KEY}` } });
check('the anonymous key is no access token', anonAsUser.status === 401 &&
  typeof (await anonAsUser.json()).message === 'string');
const expired = await fetch(`${api}/transcribe/stream-token`, {
  headers: { authorization: `Bearer ${jwt({ role: 'authenticated', exp: 1700000000 })}` },
});
check('an expired token is refused', expired.status === 401);
const streamToken = await fetch(`${api}/transcribe/stream-token`, { headers: { authorization: `Bearer ${token}` } });
check('the stream token check passes for the signed-in user', streamToken.status === 204);

async function transcribe(audio) {
  const form = new FormData();
  form.append('audio', new Blob([audio], { type: 'audio/wav' }), 'audio.wav');
  form.append('sample_rate', '16000');
  const answer = await fetch(`${api}/transcribe`, {
    method: 'POST', headers: { authorization: `Bearer ${token}` }, body: form,
  });
  return [answer.status, await answer.json()];
}
const [spokenStatus, spoken] = await transcribe(wav(8000));
check('a recording with sound is transcribed', spokenStatus === 200 && spoken.text === TRANSCRIPT, JSON.stringify(spoken));
const [silentStatus, silent] = await transcribe(wav(0));
check('a silent recording gives no text', silentStatus === 200 && silent.text === '', JSON.stringify(silent));
const pcm = wav(8000).subarray(44);
const raw = new FormData();
raw.append('audio', new Blob([pcm], { type: 'application/octet-stream' }), 'audio.pcm');
raw.append('audio_format', 'pcm_s16le');
raw.append('sample_rate', '16000');
raw.append('channels', '1');
const rawAnswer = await fetch(`${api}/transcribe`, { method: 'POST', headers: { authorization: `Bearer ${token}` }, body: raw });
check('raw PCM as the program uploads it is transcribed', (await rawAnswer.json()).text === TRANSCRIPT);

// Misbehaviour on request, for the whole-program failure checks.
const control = (body, secret = SECRET) => fetch(`${api}/test/control`, {
  method: 'POST', headers: { 'x-test-secret': secret, 'content-type': 'application/json' }, body: JSON.stringify(body),
});
check('the control route needs the secret', (await control({ route: '/format', status: 500 }, 'guess')).status === 403);
check('a route fault is taken', (await control({ route: '/format', status: 500 })).status === 204);
const faulty = await fetch(`${api}/format`, {
  method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
  body: JSON.stringify({ text: 'x' }),
});
check('... and the route answers that status', faulty.status === 500);
const faultyPreflight = await fetch(`${api}/format`, {
  method: 'OPTIONS', headers: { origin: ORIGIN, 'access-control-request-method': 'POST' },
});
check('... while its CORS preflight still passes', faultyPreflight.status === 204);
await control({ route: '/format', stall: true });
const held = fetch(`${api}/format`, { method: 'POST', headers: { authorization: `Bearer ${token}` }, body: '{}' });
const early = await Promise.race([held.then(() => 'answered'), new Promise((r) => setTimeout(() => r('held'), 300))]);
check('a stalled route holds its request', early === 'held');
await control({ clear: true });
check('... until the faults are cleared', (await held).status === 503);
await control({ transcript: '<b>marked</b> up' });
check('a transcript override answers the next recording', (await transcribe(wav(8000)))[1].text === '<b>marked</b> up');
check('... once', (await transcribe(wav(8000)))[1].text === TRANSCRIPT);
const healed = await fetch(`${api}/format`, {
  method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
  body: JSON.stringify({ text: 'x' }),
});
check('after clearing the route behaves again', healed.status === 200);
await control({ route: '/auth/v1/token', drop: true });
const dropped = await fetch(`${authBase}/auth/v1/token?grant_type=password`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
}).then(() => 'answered', () => 'dropped');
check('a dropped sign-in route closes the connection without an answer', dropped === 'dropped');
await control({ clear: true });

// A stalled sign-in route reads its requests and holds them, connections open, until the stall is
// lifted; a held refresh uses no refresh token, and the service's other routes answer meanwhile.
const signIn = async () => (await fetch(`${authBase}/auth/v1/token?grant_type=password`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
})).json();
const other = await signIn();
const refreshWith = (refreshToken, signal) => fetch(`${authBase}/auth/v1/token?grant_type=refresh_token`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ refresh_token: refreshToken }), signal,
});
const stillHeld = (request) => Promise.race([request.then(() => 'answered', () => 'failed'),
  new Promise((r) => setTimeout(() => r('held'), 400))]);
await control({ route: '/auth/v1/token', stall: true });
const givingUp = new AbortController();
const abandoned = refreshWith(other.refresh_token, givingUp.signal).then(() => 'answered', (e) => e.name);
const heldRefresh = refreshWith(other.refresh_token);
check('a stalled sign-in route holds token refreshes', await stillHeld(heldRefresh) === 'held');
const lookup = await fetch(`${authBase}/auth/v1/user`, {
  headers: { apikey: ANON_KEY, authorization: `Bearer ${other.access_token}` },
});
check('... while the user lookup answers', lookup.status === 200);
givingUp.abort();
check('... a client that gives up ends its own request', await abandoned === 'AbortError');
await control({ route: '/auth/v1/token', stall: true });
check('... a stall given again keeps holding', await stillHeld(heldRefresh) === 'held');
await control({ route: '/auth/v1/token', status: 500 });
const soon = (request) => Promise.race([request.then((r) => r.status),
  new Promise((r) => setTimeout(() => r('still held'), 2000))]);
check('... another fault lifts it: the held refresh gets a 503 at once', await soon(heldRefresh) === 503);
check('... and new requests the new fault', (await refreshWith(other.refresh_token)).status === 500);
await control({ route: '/auth/v1/user', stall: true });
const heldLookup = fetch(`${authBase}/auth/v1/user`, {
  headers: { apikey: ANON_KEY, authorization: `Bearer ${other.access_token}` },
});
check('a stalled user lookup is held too', await stillHeld(heldLookup) === 'held');
await control({ clear: true });
check('... until the faults are cleared', await soon(heldLookup) === 503);
const afterStall = await refreshWith(other.refresh_token);
check('the held refreshes used no refresh token: it refreshes once the service answers again',
  afterStall.status === 200 && typeof (await afterStall.json()).access_token === 'string');
check('a token lifetime is taken', (await control({ token_lifetime: 40 })).status === 204);
check('... and refused when it is no number of seconds', (await control({ token_lifetime: 0 })).status === 400);
const shortLived = await (await fetch(`${authBase}/auth/v1/token?grant_type=password`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
})).json();
check('... for the tokens issued from then on', shortLived.expires_in === 40);
await control({ clear: true });

const signedOut = await supabase.auth.signOut();
check('signing out succeeds', !signedOut.error, JSON.stringify(signedOut.error));
const afterLogout = await fetch(`${authBase}/auth/v1/token?grant_type=refresh_token`, {
  method: 'POST', headers: { apikey: ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ refresh_token: refreshed.data.session?.refresh_token }),
});
check('after signing out the refresh token is refused', afterLogout.status === 400);

console.log(failures === 0 ? 'all checks passed' : `${failures} checks failed`);
process.exit(failures === 0 ? 0 : 1);
