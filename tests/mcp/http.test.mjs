// zivra-mcp over the streamable HTTP transport against a fake zivra (fake_zivra.sh): the official
// SDK client's StreamableHTTPClientTransport on loopback, and raw requests for what it never
// sends (wrong tokens, foreign origins, large bodies, half a request).
import { test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect as netConnect } from 'node:net';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { connectHttp, loopbackReachable, responseOf, scratch, serverPath, sleep, startHttp } from './harness.mjs';
import { openFileLimit, slowClients } from './slow_clients.mjs';


const skip = (await loopbackReachable()) ? false : 'loopback (127.0.0.1) cannot be reached on this machine';
const test = (name, fn) => nodeTest(name, { skip }, fn);

const fake = join(dirname(fileURLToPath(import.meta.url)), 'fake_zivra.sh');

// A server on the fake helper serving HTTP, with the requests the fake receives and a switch for
// its behaviour.
async function fakeHttpServer(args = [], mode = 'ok', spawnOptions = {}) {
  const { dir, remove } = scratch();
  const log = join(dir, 'requests');
  const modeFile = join(dir, 'mode');
  const hanging = join(dir, 'hanging');
  writeFileSync(modeFile, mode + '\n');
  const server = await startHttp(['--helper', fake, ...args],
    { FAKE_ZIVRA_LOG: log, FAKE_ZIVRA_MODE_FILE: modeFile, FAKE_ZIVRA_HANGING: hanging }, spawnOptions);
  return {
    ...server,
    dir,
    setMode: (m) => writeFileSync(modeFile, m + '\n'),
    requests: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : [])
      .map((line) => (line === 'TERM' ? line : JSON.parse(line))),
    // Resolves once `n` runs hang, each ready to log its SIGTERM.
    hanging: async (n) => {
      const count = () => (existsSync(hanging) ? readFileSync(hanging, 'utf8').trim().split('\n').length : 0);
      for (let i = 0; i < 300 && count() < n; ++i) await sleep(50);
      assert.equal(count(), n, 'hanging runs');
    },
    done: async () => {
      await server.stop();
      remove();
    },
  };
}

const initialize = { jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } };

// One POST to the endpoint with the headers a well-behaved client sends, `headers` on top (a
// null value leaves that header out). Resolves to { status, headers, text }.
async function post(url, body, headers = {}) {
  const all = { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers };
  for (const [name, value] of Object.entries(all)) if (value === null) delete all[name];
  const response = await fetch(url, { method: 'POST', headers: all, body: typeof body === 'string' ? body : JSON.stringify(body) });
  return { status: response.status, headers: response.headers, text: await response.text() };
}

// A session opened by a raw initialize: its id.
async function openSession(url, headers = {}) {
  const answer = await post(url, initialize, headers);
  assert.equal(answer.status, 200, answer.text);
  const id = answer.headers.get('mcp-session-id');
  assert.match(id, /^[0-9a-f]{32}$/);
  return id;
}

test('over HTTP the SDK client lists the tools, and positions are read in the last picture', async () => {
  const s = await fakeHttpServer();
  try {
    const client = await connectHttp(s.url);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 20);
    assert.ok(tools.some((t) => t.name === 'click'));
    // No picture yet: the main display (1920x1080) at 1280 pixels.
    const result = await client.callTool({ name: 'click', arguments: { x: 640, y: 360 } });
    const lastOf = (op) => s.requests().filter((r) => r.op === op).at(-1);
    assert.deepEqual(lastOf('click'), { op: 'click', x: 960, y: 540, capture: { max_long_side: 1280 }, settle: 'auto' });
    assert.deepEqual(result.content[1], { type: 'image', data: 'iVBORw0KGgo=', mimeType: 'image/png' });
    assert.deepEqual(responseOf(result).cursor, { x: 128, y: 80 });
    // That picture showed the second monitor (1440x900 at 1920,0) in 1280x800 pixels.
    await client.callTool({ name: 'drag', arguments: { path: [{ x: 0, y: 0 }, { x: 1279, y: 799 }] } });
    assert.deepEqual(lastOf('drag').path, [{ x: 1920, y: 0 }, { x: 3359, y: 899 }]);
    await client.close();
  } finally {
    await s.done();
  }
});

test('two clients at once each keep the frame of the picture they were sent', async () => {
  const s = await fakeHttpServer(['--no-auto-screenshot']);
  try {
    const [shown, unshown] = await Promise.all([connectHttp(s.url), connectHttp(s.url)]);
    // One client sees the second monitor; the other has seen no picture, so the main display.
    await shown.callTool({ name: 'screenshot', arguments: {} });
    for (let round = 0; round < 3; ++round) {
      const before = s.requests().length;
      await Promise.all([
        shown.callTool({ name: 'click', arguments: { x: 640, y: 400 } }),
        unshown.callTool({ name: 'click', arguments: { x: 640, y: 400 } }),
      ]);
      const clicks = s.requests().slice(before).filter((r) => r.op === 'click').map(({ x, y }) => `${x},${y}`).sort();
      assert.deepEqual(clicks, ['2640,450', '960,600'], `round ${round}`);
    }
    await Promise.all([shown.close(), unshown.close()]);
  } finally {
    await s.done();
  }
});

test('the bearer token: missing or wrong gets 401, the right one works, the health probe needs none', async () => {
  const { dir, remove } = scratch();
  const tokenFile = join(dir, 'token');
  // An editor's trailing blanks are not part of the token.
  writeFileSync(tokenFile, 's3cret-token \t\r\nsecond line is not part of it\n');
  const s = await fakeHttpServer(['--token-file', tokenFile]);
  try {
    const cases = [
      [null, 401],
      ['Bearer wrong-token', 401],
      ['Bearer s3cret-toke', 401],
      ['Bearer s3cret-token-and-more', 401],
      ['Basic s3cret-token', 401],
      ['s3cret-token', 401],
      ['Bearer s3cret-token', 200],
      ['bearer  s3cret-token', 200],
    ];
    for (const [authorization, status] of cases) {
      const answer = await post(s.url, initialize, { authorization });
      assert.equal(answer.status, status, String(authorization));
      if (status === 401) assert.equal(answer.headers.get('www-authenticate'), 'Bearer');
    }
    const client = await connectHttp(s.url, { Authorization: 'Bearer s3cret-token' });
    assert.equal((await client.callTool({ name: 'type', arguments: { text: 'a' } })).isError, undefined);
    await client.close();
    await assert.rejects(connectHttp(s.url, { Authorization: 'Bearer nope' }), /401|Unauthorized/);
    assert.equal((await fetch(s.url.replace('/mcp', '/healthz'))).status, 200);
  } finally {
    await s.done();
    remove();
  }
});

test('serving beyond loopback needs a usable token file; the options are checked', () => {
  const { dir, remove } = scratch();
  try {
    writeFileSync(join(dir, 'empty'), '\n');
    writeFileSync(join(dir, 'blank'), ' \t\r\n');
    writeFileSync(join(dir, 'control'), 's3cret\u0007token\n');
    writeFileSync(join(dir, 'indented'), '  s3cret-token\n');
    const cases = [
      [['--http', '0.0.0.0:0'], /not a loopback address, needs --token-file/],
      [['--http', '[::]:0'], /not a loopback address, needs --token-file/],
      [['--http', '127.0.0.1:0', '--token-file', join(dir, 'missing')], /cannot read the token file/],
      [['--http', '127.0.0.1:0', '--token-file', join(dir, 'empty')], /token in .*empty \(its first line\) cannot be used: it is empty/],
      [['--http', '127.0.0.1:0', '--token-file', join(dir, 'blank')], /cannot be used: it is empty/],
      [['--http', '127.0.0.1:0', '--token-file', join(dir, 'control')], /cannot be used: character 7 \(byte 0x07\) cannot be sent in an HTTP header/],
      [['--http', '127.0.0.1:0', '--token-file', join(dir, 'indented')], /cannot be used: it begins with a space or tab/],
      [['--http', '127.0.0.1:99999'], /bad value for --http/],
      [['--http', '::1:80'], /bad value for --http/],
      [['--token-file', join(dir, 'empty')], /--token-file needs --http/],
    ];
    for (const [args, message] of cases) {
      const run = spawnSync(serverPath, ['--helper', fake, ...args], { encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 2, args.join(' '));
      assert.equal(run.stdout, '', args.join(' '));
      assert.match(run.stderr, message, args.join(' '));
    }
  } finally {
    remove();
  }
});

test('an Origin that is neither ours nor allowed gets 403', async () => {
  const s = await fakeHttpServer(['--allow-origin', 'https://agent.example', '--allow-origin', 'http://other.example:8080']);
  try {
    const port = new URL(s.url).port;
    const cases = [
      [null, 200],
      [`http://127.0.0.1:${port}`, 200],
      [`http://localhost:${port}`, 200],
      ['https://agent.example', 200],
      ['http://other.example:8080', 200],
      ['http://evil.example', 403],
      [`http://localhost:${port}.evil.example`, 403],
      ['https://agent.example.evil', 403],
      ['http://agent.example', 403],
      [`http://127.0.0.1:${Number(port) + 1}`, 403],
      ['null', 403],
    ];
    for (const [origin, status] of cases) {
      const answer = await post(s.url, initialize, { origin });
      assert.equal(answer.status, status, String(origin));
    }
  } finally {
    await s.done();
  }
});

// A raw POST of `size` bytes (a ping padded with spaces), with its length announced or sent in
// chunks. Resolves to the status. An announced body waits for "100 Continue", as a client that
// expects a refusal does; otherwise the server's closing a connection with a body still arriving
// could reset it before the status is read. A chunked body is answered once it has all arrived.
function postOfSize(url, sessionId, size, chunked) {
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
  const body = Buffer.alloc(size, ' ');
  body.write(ping);
  return new Promise((resolve, reject) => {
    const headers = { 'content-type': 'application/json', accept: 'application/json', 'mcp-session-id': sessionId };
    if (!chunked) Object.assign(headers, { 'content-length': String(size), expect: '100-continue' });
    const req = httpRequest(url, { method: 'POST', headers }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    req.on('error', reject);
    const send = () => {
      for (let sent = 0; sent < size; sent += 256 * 1024) req.write(body.subarray(sent, Math.min(size, sent + 256 * 1024)));
      req.end();
    };
    if (chunked) send();
    else req.on('continue', send);
  });
}

test('bodies over 4 MiB get 413, announced or not; 4 MiB is served', async () => {
  const s = await fakeHttpServer();
  try {
    const session = await openSession(s.url);
    const cases = [
      [4 * 1024 * 1024, false, 200],
      [4 * 1024 * 1024, true, 200],
      [4 * 1024 * 1024 + 1, false, 413],
      [4 * 1024 * 1024 + 1, true, 413],
      [16 * 1024 * 1024, true, 413],
    ];
    for (const [size, chunked, status] of cases) {
      const got = await postOfSize(s.url, session, size, chunked).catch((e) => e.code);
      assert.equal(got, status, `${size} ${chunked ? 'chunked' : 'announced'}`);
    }
    assert.equal((await post(s.url, { jsonrpc: '2.0', id: 2, method: 'ping' }, { 'mcp-session-id': session })).status, 200);
  } finally {
    await s.done();
  }
});

test('sessions, methods and headers are checked as the transport requires', async () => {
  const s = await fakeHttpServer();
  try {
    const session = await openSession(s.url);
    const ping = { jsonrpc: '2.0', id: 7, method: 'ping' };
    const withSession = { 'mcp-session-id': session };
    const cases = [
      ['ping in the session', ping, withSession, 200, /"id":7,"jsonrpc":"2.0","result":\{\}/],
      ['no session', ping, {}, 400, /Mcp-Session-Id/],
      ['unknown session', ping, { 'mcp-session-id': 'f'.repeat(32) }, 404, /Session not found/],
      ['known protocol version', ping, { ...withSession, 'mcp-protocol-version': '2025-06-18' }, 200, /"id":7/],
      ['unknown protocol version', ping, { ...withSession, 'mcp-protocol-version': '1999-01-01' }, 400, /1999-01-01/],
      ['not JSON', 'this is not json', withSession, 400, /Parse error/],
      ['a notification', { jsonrpc: '2.0', method: 'notifications/initialized' }, withSession, 202, /^$/],
      ['text body', ping, { ...withSession, 'content-type': 'text/plain' }, 415, /Content-Type/],
      ['accepts neither', ping, { ...withSession, accept: 'text/html' }, 406, /Accept/],
      ['accepts only events', ping, { ...withSession, accept: 'text/event-stream' }, 200,
        /^event: message\ndata: \{"id":7,"jsonrpc":"2.0","result":\{\}\}\n\n$/],
    ];
    for (const [label, body, headers, status, text] of cases) {
      const answer = await post(s.url, body, headers);
      assert.equal(answer.status, status, label);
      assert.match(answer.text, text, label);
    }
    assert.equal((await fetch(s.url, { headers: withSession })).status, 405);
    assert.equal((await fetch(s.url.replace('/mcp', '/other'), { method: 'POST' })).status, 404);

    // DELETE ends a session, the SDK client's and a raw one: later requests with it are refused.
    const client = await connectHttp(s.url);
    await client.listTools();
    const sdkSession = client.transport.sessionId;
    await client.transport.terminateSession();
    assert.equal(client.transport.sessionId, undefined);
    assert.equal((await fetch(s.url, { method: 'DELETE', headers: withSession })).status, 200);
    for (const id of [sdkSession, session]) {
      assert.equal((await post(s.url, ping, { 'mcp-session-id': id })).status, 404);
      assert.equal((await fetch(s.url, { method: 'DELETE', headers: { 'mcp-session-id': id } })).status, 404);
    }
    assert.equal((await fetch(s.url, { method: 'DELETE' })).status, 400);
  } finally {
    await s.done();
  }
});

test('a client that sends half a request and stalls holds no other back and is cut off', async () => {
  // Every run of the fake hangs: a tool call is answered only at the 12 s deadline, after its
  // connection has been quiet longer than a stalled one may be.
  const s = await fakeHttpServer(['--deadline-ms', '12000'], 'hang');
  try {
    const { port } = new URL(s.url);
    const stalled = netConnect(Number(port), '127.0.0.1');
    const started = Date.now();
    const closed = new Promise((resolve) => stalled.on('close', () => resolve(Date.now() - started)));
    stalled.on('error', () => {});
    stalled.write('POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"jsonrpc":');

    const caller = await connectHttp(s.url);
    const slowCall = caller.callTool({ name: 'wait', arguments: {} }, undefined, { timeout: 60000 });
    for (let i = 0; i < 3; ++i) {
      const other = await connectHttp(s.url);
      assert.equal((await other.listTools()).tools.length, 20);
      await other.close();
    }
    const quietFor = await closed;
    assert.ok(quietFor >= 9000, `cut off after ${quietFor} ms`);
    const result = await slowCall;
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /did not answer within 12 s/);
    await caller.close();
  } finally {
    await s.done();
  }
});

test('a cancelled call stops its child; SIGTERM or SIGINT stops the running child and exits 0', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const s = await fakeHttpServer([], 'hang');
    try {
      const client = await connectHttp(s.url);
      const controller = new AbortController();
      const cancelled = client.callTool({ name: 'key', arguments: { keys: 'a' } }, undefined, { signal: controller.signal });
      await s.hanging(1);
      controller.abort('changed my mind');
      await assert.rejects(cancelled);
      for (let i = 0; i < 100 && !s.requests().includes('TERM'); ++i) await sleep(100);
      assert.ok(s.requests().includes('TERM'), 'the cancelled child got SIGTERM');

      const running = client.callTool({ name: 'key', arguments: { keys: 'b' } }).catch(() => 'no answer');
      await s.hanging(2);
      assert.equal(await s.stop(signal), 0, signal);
      assert.equal(s.requests().filter((r) => r === 'TERM').length, 2, `${signal} stopped the running child`);
      assert.equal(await running, 'no answer');
    } finally {
      await s.done();
    }
  }
});

test('a cancellation reaches only the call of its own session', async () => {
  const s = await fakeHttpServer(['--deadline-ms', '3000'], 'hang');
  try {
    const [mine, other] = [await openSession(s.url), await openSession(s.url)];
    const call = { jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'wait', arguments: {} } };
    const answer = post(s.url, call, { 'mcp-session-id': mine });
    await s.hanging(1);
    const cancel = { jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 5 } };
    assert.equal((await post(s.url, cancel, { 'mcp-session-id': other })).status, 202);
    // Not cancelled: the call runs to its deadline and is answered.
    const { status, text } = await answer;
    assert.equal(status, 200);
    assert.equal(JSON.parse(text).id, 5);
    assert.match(JSON.parse(text).result.content[0].text, /did not answer within 3 s/);
  } finally {
    await s.done();
  }
});

test('the health probe answers 200 while zivra reaches the X server and 503 when it does not', async () => {
  const s = await fakeHttpServer();
  try {
    const health = s.url.replace('/mcp', '/healthz');
    const cases = [['ok', 200], ['fail', 503], ['crash', 503], ['ok', 200]];
    for (const [mode, status] of cases) {
      s.setMode(mode);
      // A result is reused for a second; poll until the new one shows.
      let got;
      for (let i = 0; i < 100 && (got = (await fetch(health)).status) !== status; ++i) await sleep(100);
      assert.equal(got, status, mode);
    }
    assert.equal((await fetch(health, { method: 'POST' })).status, 405);
  } finally {
    await s.done();
  }
});

// Resolves to how long `promise` took; rejects, naming `label`, when it takes longer than `ms`.
async function within(ms, label, promise) {
  const started = performance.now();
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${label} took longer than ${ms} ms`)), ms); });
  try {
    await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
  return performance.now() - started;
}

// The status of a GET on a connection of its own, as a cluster's probe makes it.
function freshStatus(url) {
  return new Promise((resolve, reject) => {
    httpRequest(url, { agent: false }, (response) => {
      response.resume();
      resolve(response.statusCode);
    }).on('error', reject).end();
  });
}

// For `ms`, rounds of a health probe and a newly connected SDK client's tool call, each of which
// must be answered within 1 s, while slow clients hold what they can of the server.
async function servedMeanwhile(s, ms, headers = {}) {
  const health = s.url.replace('/mcp', '/healthz');
  let rounds = 0;
  for (const started = Date.now(); Date.now() - started < ms; ++rounds) {
    let status;
    await within(1000, `health probe ${rounds}`, freshStatus(health).then((got) => { status = got; }));
    assert.equal(status, 200, `health probe ${rounds}`);
    let client;
    await within(1000, `connecting ${rounds}`, connectHttp(s.url, headers).then((c) => { client = c; }));
    let result;
    await within(1000, `call ${rounds}`, client.callTool({ name: 'type', arguments: { text: 'x' } }).then((r) => { result = r; }));
    assert.equal(result.isError, undefined, `call ${rounds}`);
    await client.close();
    await sleep(300);
  }
  return rounds;
}

// One health probe and one SDK client's call, unbounded: what is slow the first time (loading the
// client's modules, the first check) is not counted against the slow clients.
async function warmUp(s, headers = {}) {
  assert.equal(await freshStatus(s.url.replace('/mcp', '/healthz')), 200);
  const client = await connectHttp(s.url, headers);
  await client.callTool({ name: 'type', arguments: { text: 'x' } });
  await client.close();
}

test('1,100 slow connections from one address leave every other client and the health probe served', async (t) => {
  if (openFileLimit() < 1500) {
    t.skip(`this process may open only ${openFileLimit()} descriptors, too few for 1,100 connections`);
    return;
  }
  const { dir, remove } = scratch();
  const tokenFile = join(dir, 'token');
  writeFileSync(tokenFile, 'honest-token\n');
  const s = await fakeHttpServer(['--token-file', tokenFile]);
  let attack;
  try {
    await warmUp(s, { Authorization: 'Bearer honest-token' });
    attack = await slowClients({ port: Number(new URL(s.url).port), addresses: ['127.0.0.2'], perAddress: 1100,
      intervalMs: 4000, reopen: false });
    await attack.quiet();
    // Over two of their header lines: a bound that only waits out a silence would not show.
    assert.ok(await servedMeanwhile(s, 9000, { Authorization: 'Bearer honest-token' }) >= 3);
    // The connections past the address's bound were closed, not left waiting.
    assert.ok(attack.closed >= 1000, `${attack.closed} closed`);
  } finally {
    attack?.stop();
    await s.done();
    remove();
  }
});

test('slow connections from many addresses, more than the descriptors allow, leave room for quick requests', async () => {
  // About 120 connections fit in 200 descriptors; 16 addresses hold 16 each.
  const s = await fakeHttpServer([], 'ok', { fileLimit: 200 });
  const addresses = Array.from({ length: 16 }, (_, i) => `127.0.0.${i + 2}`);
  let attack;
  try {
    await warmUp(s);
    attack = await slowClients({ port: Number(new URL(s.url).port), addresses, perAddress: 16, intervalMs: 1000,
      reopen: false });
    await attack.quiet();
    assert.ok(await servedMeanwhile(s, 4000) >= 2);
  } finally {
    attack?.stop();
    await s.done();
  }
});

// A raw connection that sends `first`, then one piece of `trickle` every 400 ms. Resolves to the
// time from `first` to the server closing it, or to null when it is still open after 6 s. With
// `afterAnswer`, `first` is a whole request: once it is answered, `afterAnswer` is sent and the
// time counts from then.
function trickling(url, first, trickle, { afterAnswer } = {}) {
  return new Promise((resolve) => {
    const { port } = new URL(url);
    const socket = netConnect(Number(port), '127.0.0.1');
    let from = performance.now();
    let timer;
    let received = '';
    const start = () => { timer = setInterval(() => socket.write(trickle), 400); };
    socket.on('connect', () => {
      socket.write(first);
      if (!afterAnswer) start();
    });
    socket.on('data', (data) => {
      received += data;
      if (afterAnswer && !timer && /\r\n\r\n[\s\S]*\}/.test(received)) {
        from = performance.now();
        socket.write(afterAnswer);
        start();
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      resolve(performance.now() - from);
    });
    setTimeout(() => {
      clearInterval(timer);
      socket.destroy();
      resolve(null);
    }, 6000);
  });
}

test('a request whose headers or body trickle in is cut at its deadline; one waiting for its answer is not', async () => {
  const s = await fakeHttpServer(['--header-deadline-s', '2', '--body-deadline-s', '2', '--deadline-ms', '4000']);
  try {
    const session = await openSession(s.url);
    const head = (length) => `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
      `Accept: application/json\r\nMcp-Session-Id: ${session}\r\nContent-Length: ${length}\r\n\r\n`;
    const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
    const cases = [
      ['header lines, one at a time', 'POST /mcp HTTP/1.1\r\n', 'X-Slow: 1\r\n'],
      ['the request line, a byte at a time', 'POST /mcp HT', 'T'],
      ['the body, a byte at a time', head(100), ' '],
      ['the next request on a kept-alive connection', head(ping.length) + ping, 'X-Slow: 1\r\n',
        { afterAnswer: 'POST /mcp HTTP/1.1\r\n' }],
    ];
    s.setMode('hang');
    // The call waits longer than both deadlines for its answer, on a connection of its own.
    const call = { jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'wait', arguments: {} } };
    const [answered, ...cut] = await Promise.all([
      post(s.url, call, { 'mcp-session-id': session }),
      ...cases.map(([, first, trickle, options]) => trickling(s.url, first, trickle, options)),
    ]);
    cases.forEach(([label], i) => {
      assert.ok(cut[i] !== null, `${label}: still open after 6 s`);
      assert.ok(cut[i] >= 1500 && cut[i] < 4000, `${label}: closed after ${Math.round(cut[i])} ms`);
    });
    assert.equal(answered.status, 200);
    assert.match(JSON.parse(answered.text).result.content[0].text, /did not answer within 4 s/);
  } finally {
    await s.done();
  }
});

test('an unused session expires and answers 404 as an ended one; the SDK client then opens another', async () => {
  const s = await fakeHttpServer(['--session-idle-s', '1']);
  try {
    const client = await connectHttp(s.url);
    assert.equal((await client.callTool({ name: 'type', arguments: { text: 'a' } })).isError, undefined);
    const expired = client.transport.sessionId;
    await sleep(1500);
    await assert.rejects(client.callTool({ name: 'type', arguments: { text: 'b' } }), (error) => error.code === 404);
    for (const method of ['POST', 'DELETE']) {
      const answer = method === 'POST'
        ? await post(s.url, { jsonrpc: '2.0', id: 1, method: 'ping' }, { 'mcp-session-id': expired })
        : await fetch(s.url, { method, headers: { 'mcp-session-id': expired } });
      assert.equal(answer.status, 404, method);
    }
    const again = await connectHttp(s.url);
    assert.notEqual(again.transport.sessionId, expired);
    assert.equal((await again.callTool({ name: 'type', arguments: { text: 'c' } })).isError, undefined);
    await Promise.all([client.close(), again.close()]);
  } finally {
    await s.done();
  }
});

test('at the session cap the session unused longest ends; when every one is in use, 503 with Retry-After', async () => {
  const s = await fakeHttpServer(['--max-sessions', '3', '--deadline-ms', '2000']);
  try {
    const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
    const status = async (id) => (await post(s.url, ping, { 'mcp-session-id': id })).status;
    const [first, second, third] = [await openSession(s.url), await openSession(s.url), await openSession(s.url)];
    assert.equal(await status(first), 200);  // second is now the one unused longest
    const fourth = await openSession(s.url);
    const cases = [[first, 200], [second, 404], [third, 200], [fourth, 200]];
    for (const [id, expected] of cases) assert.equal(await status(id), expected, id);

    // A call under way in each session: none may be ended for a new one.
    s.setMode('hang');
    const wait = (id) => post(s.url, { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'wait', arguments: {} } },
      { 'mcp-session-id': id });
    const calls = [first, third, fourth].map(wait);
    await s.hanging(1);
    const refused = await post(s.url, initialize);
    assert.equal(refused.status, 503, refused.text);
    assert.equal(refused.headers.get('retry-after'), '5');
    assert.match(refused.text, /every session has a request under way/);
    for (const id of [first, third, fourth]) assert.equal(await status(id), 200, id);
    s.setMode('ok');
    await Promise.all(calls);
  } finally {
    await s.done();
  }
});

test('a session may have a few calls waiting, more are refused at once, and sessions take turns', async () => {
  const s = await fakeHttpServer(['--max-queued-calls', '4'], 'hang');
  try {
    const [a, b, c] = [await openSession(s.url), await openSession(s.url), await openSession(s.url)];
    const type = (session, text) => post(s.url,
      { jsonrpc: '2.0', id: text, method: 'tools/call', params: { name: 'type', arguments: { text } } },
      { 'mcp-session-id': session });
    const running = type(a, 'a0');
    await s.hanging(1);
    // One at a time, so that they reach the queue in this order.
    const inTurn = async (calls) => {
      const answers = [];
      for (const [session, text] of calls) {
        answers.push(type(session, text));
        await sleep(100);
      }
      return answers;
    };
    const waiting = await inTurn([[a, 'a1'], [a, 'a2'], [a, 'a3'], [a, 'a4']]);
    // The fifth waiting call of a session is answered at once, while a0 still runs.
    let over;
    await within(1000, 'the call past the bound', type(a, 'a5').then((answer) => { over = answer; }));
    assert.equal(over.status, 200);
    const result = JSON.parse(over.text).result;
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /too many calls waiting: this client has 4 calls queued already/);
    const others = await inTurn([[b, 'b1'], [b, 'b2'], [c, 'c1']]);
    s.setMode('ok');
    const cancel = { jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'a0' } };
    assert.equal((await post(s.url, cancel, { 'mcp-session-id': a })).status, 202);
    for (const answer of await Promise.all([...waiting, ...others])) assert.equal(answer.status, 200);
    await running;
    const order = s.requests().filter((r) => r !== 'TERM' && r.op === 'type').map((r) => r.text);
    // a0 had its turn: one call of each other session comes before each further call of a's.
    assert.deepEqual(order, ['a0', 'b1', 'c1', 'a1', 'b2', 'a2', 'a3', 'a4']);
  } finally {
    await s.done();
  }
});
