// The live view's paths of zivra-mcp over HTTP, with the real zivra and zivra-frames on an Xvfb
// of the test's own and fixture windows that record their input: the token, Origin and Host
// rules on every path, the frames (a first one at once, then only on a change, the latest to
// each of eight viewers while one never reads), the events of each call, and a person's taking
// over (refusals, input through the call queue, coalesced moves, the hand-back on idle and when
// the page goes).
import { test as nodeTest, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect as netConnect } from 'node:net';
import { join } from 'node:path';
import { connectHttp, loopbackReachable, scratch, sleep, startHttp } from './harness.mjs';

const fixturePath = process.env.ZIVRA_FIXTURE;
if (!fixturePath) throw new Error('ZIVRA_FIXTURE must name the built zivra-fixture');

const skip = (await loopbackReachable()) ? false : 'loopback (127.0.0.1) cannot be reached on this machine';
const test = (name, fn) => nodeTest(name, { skip, timeout: 120000 }, fn);

// ---- the desktop: an Xvfb that picks its own display number, stopped by its process id
const SIZE = { width: 1600, height: 900 };
const FRAME = { width: 1280, height: 720 };
let xvfb;
let display;
let dir;
let removeDir;

before(async () => {
  if (skip) return;
  ({ dir, remove: removeDir } = scratch());
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SIZE.width}x${SIZE.height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
  });
});
after(() => {
  xvfb?.kill('SIGTERM');
  removeDir?.();
});

// A fixture window on the desktop at (x, y) of size w x h, recording its input.
async function fixture(name, { x, y, w, h }, args = []) {
  const log = join(dir, name + '.log');
  const child = spawn(fixturePath, ['--geometry', `${w}x${h}+${x}+${y}`, '--log', log, ...args],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  const events = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  await waitFor('the fixture window', () => events().some((e) => e.event === 'ready'));
  return { events, stop: () => { child.kill('SIGTERM'); return new Promise((r) => child.on('exit', r)); } };
}

async function waitFor(what, condition, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) assert.fail('timed out waiting for ' + what);
    await sleep(25);
  }
}

// A server with the real zivra on the test's desktop; `token` sets a token file.
async function viewServer(args = [], token = null) {
  const full = [...args];
  if (token) {
    const file = join(dir, 'token-' + Math.random().toString(16).slice(2));
    writeFileSync(file, token + '\n');
    full.push('--token-file', file);
  }
  const s = await startHttp(full, { DISPLAY: display });
  const base = s.url.replace(/\/mcp$/, '');
  return { ...s, base, port: Number(new URL(s.url).port) };
}

const viewerId = () => Math.random().toString(16).slice(2).padEnd(12, '0');
const auth = (token) => (token ? { authorization: 'Bearer ' + token } : {});

// A stream of the view: its response and a reader of its body, closed by close(). Received
// bytes are kept as a list of chunks and joined only once a whole part is there, so that large
// frames cost one copy.
async function openStream(base, path, headers = {}) {
  const controller = new AbortController();
  const response = await fetch(base + path, { headers, signal: controller.signal });
  const reader = response.body.getReader();
  let chunks = [];
  let length = 0;
  const joined = () => {
    if (chunks.length !== 1) chunks = [Buffer.concat(chunks)];
    return chunks[0];
  };
  const more = async (ms) => {
    const chunk = await Promise.race([reader.read(), sleep(ms).then(() => null)]);
    if (!chunk) return false;
    if (chunk.done) throw new Error('the stream ended');
    chunks.push(Buffer.from(chunk.value));
    length += chunk.value.length;
    return true;
  };
  const consume = (n) => {
    const all = joined();
    chunks = [all.subarray(n)];
    length -= n;
    return all.subarray(0, n);
  };
  return {
    response,
    // The next multipart part ({ head, fields, jpeg }), or null when none comes within `ms`.
    async part(ms = 5000) {
      const end = Date.now() + ms;
      let part = null;
      for (;;) {
        if (!part && length) {
          const headEnd = joined().indexOf('\r\n\r\n');
          if (headEnd >= 0) {
            const head = joined().subarray(0, headEnd).toString();
            const fields = Object.fromEntries(head.split('\r\n').filter((l) => l.includes(':'))
              .map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
            part = { head, fields, start: headEnd + 4, end: headEnd + 4 + Number(fields['content-length']) };
          }
        }
        if (part && length >= part.end) {
          const bytes = consume(part.end);
          return { head: part.head, fields: part.fields, jpeg: bytes.subarray(part.start) };
        }
        if (!(await more(Math.max(1, end - Date.now())))) return null;
      }
    },
    // The next server-sent event ({ type, data }), or null when none comes within `ms`.
    async event(ms = 5000) {
      const end = Date.now() + ms;
      for (;;) {
        const blockEnd = length ? joined().indexOf('\n\n') : -1;
        if (blockEnd >= 0) {
          const block = consume(blockEnd + 2).subarray(0, blockEnd).toString();
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim()).join('');
          if (!data) continue;
          const type = (block.split('\n').find((l) => l.startsWith('event:')) ?? 'event: message').slice(6).trim();
          return { type, data: JSON.parse(data) };
        }
        if (!(await more(Math.max(1, end - Date.now())))) return null;
      }
    },
    // Events until `done(event)`; fails after `ms`.
    async until(done, ms = 10000) {
      const seen = [];
      const end = Date.now() + ms;
      for (;;) {
        const e = await this.event(Math.max(1, end - Date.now()));
        if (!e) assert.fail('no such event among ' + JSON.stringify(seen));
        seen.push(e);
        if (done(e)) return seen;
      }
    },
    close: () => controller.abort(),
  };
}

async function post(base, path, body, headers = {}) {
  const response = await fetch(base + path, {
    method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

// A request with a Host header of our choosing (fetch always sends the URL's); its status.
function statusWithHost(port, method, path, host) {
  return new Promise((resolve, reject) => {
    const request = httpRequest({ host: '127.0.0.1', port, method, path, headers: { host, 'content-type': 'application/json' } },
      (response) => { resolve(response.statusCode); response.destroy(); });
    request.on('error', reject);
    request.end(method === 'POST' ? '{"take":false}' : undefined);
  });
}

// The frame pixel that shows global point (x, y), and back, by the MCP coordinate rule.
const toFrame = (x, y) => ({ x: Math.floor(((x + 0.5) * FRAME.width) / SIZE.width), y: Math.floor(((y + 0.5) * FRAME.height) / SIZE.height) });
const toGlobal = (p) => ({ x: Math.floor(((p.x + 0.5) * SIZE.width) / FRAME.width), y: Math.floor(((p.y + 0.5) * SIZE.height) / FRAME.height) });

test('every view path but the page needs the token and an allowed Origin; without a token, a loopback Host', async () => {
  const token = 'view-token-' + viewerId();
  const s = await viewServer(['--allow-origin', 'https://ops.example'], token);
  try {
    const own = `http://127.0.0.1:${s.port}`;
    const paths = [['GET', '/view/frames'], ['GET', '/view/events'], ['POST', '/view/control'], ['POST', '/view/input']];
    const cases = [
      ['no token', {}, 401],
      ['a wrong token', { authorization: 'Bearer nope' }, 401],
      ['the token from a foreign page', { ...auth(token), origin: 'http://evil.example' }, 403],
      ['the token from our own page', { ...auth(token), origin: own }, 'admitted'],
      ['the token from an allowed origin', { ...auth(token), origin: 'https://ops.example' }, 'admitted'],
      ['the token, no Origin', auth(token), 'admitted'],
    ];
    for (const [method, path] of paths) {
      for (const [what, headers, expected] of cases) {
        const controller = new AbortController();
        const response = await fetch(s.base + path, {
          method, headers: { ...headers, 'zivra-viewer': viewerId(), 'content-type': 'application/json' },
          body: method === 'POST' ? '{"take":false}' : undefined, signal: controller.signal,
        });
        controller.abort();
        // Admitted: what the path itself answers (input without control: 409).
        if (expected === 'admitted') assert.ok([200, 409].includes(response.status), `${method} ${path} with ${what}: ${response.status}`);
        else assert.equal(response.status, expected, `${method} ${path} with ${what}`);
      }
    }
    // The page holds no secret: anyone gets it, and it names no token.
    const page = await fetch(s.base + '/view', { headers: { origin: 'http://evil.example' } });
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /^text\/html/);
    const html = await page.text();
    assert.ok(!html.includes(token));
    assert.ok(!/<script[^>]+src=|<link[^>]+href=|https?:\/\//.test(html.replace(/http:\/\/www\.w3\.org[^"]*/g, '')), 'the page loads nothing from elsewhere');
    assert.equal((await fetch(s.base + '/view/nothing', { headers: auth(token) })).status, 404);
  } finally {
    await s.stop();
  }
  // Without a token, a page under another name (DNS rebinding) sends that name as Host.
  const open = await viewServer();
  try {
    for (const [method, path] of [['GET', '/view/events'], ['POST', '/view/control'], ['GET', '/view/frames']]) {
      assert.equal(await statusWithHost(open.port, method, path, `rebound.example:${open.port}`), 403, path);
      assert.ok(await statusWithHost(open.port, method, path, `localhost:${open.port}`) < 500, path);
    }
    assert.equal(await statusWithHost(open.port, 'GET', '/view', `rebound.example:${open.port}`), 200);
  } finally {
    await open.stop();
  }
});

test('frames: the first at once, then one only when the screen changed, each a JPEG of the size it announces', async () => {
  const s = await viewServer(['--view-fps', '10']);
  try {
    const stream = await openStream(s.base, '/view/frames', { 'zivra-viewer': viewerId() });
    assert.equal(stream.response.status, 200);
    assert.match(stream.response.headers.get('content-type'), /^multipart\/x-mixed-replace; boundary=zivra-frame$/);
    const first = await stream.part(5000);
    assert.ok(first, 'a first frame at once');
    assert.match(first.head, /^--zivra-frame\r\n/);
    assert.equal(first.fields['content-type'], 'image/jpeg');
    assert.equal(first.fields['x-frame-width'], String(FRAME.width));
    assert.equal(first.fields['x-frame-height'], String(FRAME.height));
    assert.equal(first.fields['x-frame-bounds'], `0,0,${SIZE.width},${SIZE.height}`);
    assert.deepEqual([...first.jpeg.subarray(0, 2)], [0xff, 0xd8]);
    assert.deepEqual([...first.jpeg.subarray(-2)], [0xff, 0xd9]);
    // A static screen sends nothing.
    assert.equal(await stream.part(1200), null, 'no frame while nothing changes');
    const window = await fixture('frames', { x: 100, y: 100, w: 300, h: 200 }, ['--color', 'ff8000']);
    const changed = await stream.part(5000);
    assert.ok(changed, 'a frame once the screen changed');
    assert.ok(Number(changed.fields['x-frame-number']) > Number(first.fields['x-frame-number']));
    stream.close();
    await window.stop();
  } finally {
    await s.stop();
  }
});

// A viewer that reads frames as fast as they come and only counts them (node's own HTTP client,
// no copies): { frames, bytes, close() }.
function countingViewer(port) {
  const counted = { frames: 0, bytes: 0 };
  const marker = Buffer.from('X-Frame-Number:');
  const request = httpRequest({ host: '127.0.0.1', port, path: '/view/frames', headers: { 'zivra-viewer': viewerId() } }, (response) => {
    response.on('data', (chunk) => {
      counted.bytes += chunk.length;
      for (let at = chunk.indexOf(marker); at >= 0; at = chunk.indexOf(marker, at + 1)) counted.frames++;
    });
    response.on('error', () => {});
  });
  request.on('error', () => {});
  request.end();
  counted.close = () => request.destroy();
  return counted;
}

test('eight viewers at once, one never reading: the others get the latest frames, and memory stays flat', async () => {
  const s = await viewServer(['--view-fps', '10', '--view-max-long-side', '1600']);
  // A window that repaints all the time, in noise, so that frames are large.
  const busy = await fixture('busy', { x: 0, y: 0, w: SIZE.width, h: SIZE.height }, ['--animate', '--noise']);
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${s.pid}/status`, 'utf8'))[1]) * 1024;
  const stalled = netConnect(s.port, '127.0.0.1');
  const connected = new Promise((resolve) => stalled.once('connect', resolve));
  const readers = Array.from({ length: 7 }, () => countingViewer(s.port));
  try {
    await waitFor('frames for every reader', () => readers.every((r) => r.frames > 0));
    // The eighth asks for frames and reads none of them.
    await connected;
    stalled.write(`GET /view/frames HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nZivra-Viewer: stalled0viewer\r\n\r\n`);
    stalled.pause();
    await sleep(500);
    const before = { rss: rss(), frames: readers.map((r) => r.frames), bytes: readers[0].bytes };
    await sleep(6000);
    const grown = rss() - before.rss;
    const sent = readers[0].bytes - before.bytes;
    // Frames kept coming to every reader while the eighth read nothing.
    for (const [i, r] of readers.entries()) {
      assert.ok(r.frames - before.frames[i] >= 6, `viewer ${i} got ${r.frames - before.frames[i]} frames in 6 s`);
    }
    // Far more was sent to each reader meanwhile than the server's memory grew by: nothing piled
    // up for the one that never read.
    assert.ok(sent > 3 * 12e6, `frames large enough to show a pile-up (${sent} bytes in 6 s)`);
    assert.ok(grown < 12e6, `the server grew by ${grown} bytes`);
  } finally {
    readers.forEach((r) => r.close());
    stalled.destroy();
    await busy.stop();
    await s.stop();
  }
});

test('events: each call as it starts and ends, its point in frame pixels; a person\'s text only counted', async () => {
  const s = await viewServer(['--settle-ms', '0']);
  const window = await fixture('events', { x: 400, y: 300, w: 400, h: 300 });
  const viewer = viewerId();
  try {
    const frames = await openStream(s.base, '/view/frames', { 'zivra-viewer': viewer });
    await frames.part();
    const events = await openStream(s.base, '/view/events', { 'zivra-viewer': viewer });
    assert.equal(events.response.status, 200);
    assert.match(events.response.headers.get('content-type'), /^text\/event-stream/);
    const control = await events.event();
    assert.deepEqual(control, { type: 'control', data: { control: 'agent', yours: false } });

    const client = await connectHttp(s.url);
    const at = toFrame(600, 450);
    const result = await client.callTool({ name: 'click', arguments: at });
    assert.equal(result.isError, undefined, JSON.stringify(result));
    const [start, end] = await events.until((e) => e.data.phase === 'end');
    assert.equal(start.data.phase, 'start');
    assert.equal(start.data.tool, 'click');
    assert.equal(start.data.source, 'agent');
    assert.equal(start.data.session, '1');
    assert.deepEqual(start.data.arguments, at);
    assert.deepEqual(start.data.point, at, 'the point where the click landed, in the frame');
    assert.match(start.data.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(end.data.call, start.data.call);
    assert.equal(end.data.ok, true);
    assert.equal(end.data.error, null);
    assert.ok(end.data.duration_ms >= 0);
    const press = window.events().filter((e) => e.event === 'button_press').at(-1);
    assert.deepEqual({ x: press.x_root, y: press.y_root }, toGlobal(at));

    // A person's typing: the events say how many characters, never which.
    assert.equal((await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': viewer })).status, 200);
    await events.until((e) => e.type === 'control' && e.data.yours);
    const typed = await post(s.base, '/view/input', { op: 'type', text: 'pässwörd' }, { 'zivra-viewer': viewer });
    assert.equal(typed.status, 200);
    assert.equal(typed.body.ok, true, JSON.stringify(typed.body));
    const [personStart] = await events.until((e) => e.data.phase === 'start');
    assert.equal(personStart.data.source, 'person');
    assert.equal(personStart.data.tool, 'type');
    assert.deepEqual(personStart.data.arguments, { text: { characters: 8 } });
    assert.match(personStart.data.session, /^view \d+$/);
    await client.close();
    events.close();
    frames.close();
  } finally {
    await window.stop();
    await s.stop();
  }
});

test('taking over: the agent\'s acting tools are refused, looking tools work, the person\'s input acts; 409 without control', async () => {
  const s = await viewServer(['--settle-ms', '0']);
  const window = await fixture('takeover', { x: 200, y: 200, w: 600, h: 400 });
  const person = viewerId();
  const other = viewerId();
  const frames = await openStream(s.base, '/view/frames', { 'zivra-viewer': person });
  try {
    await frames.part();
    const client = await connectHttp(s.url);
    const inside = toFrame(500, 400);
    assert.equal((await post(s.base, '/view/input', { op: 'click', ...inside }, { 'zivra-viewer': person })).status, 409);

    assert.deepEqual((await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': person })).body,
      { control: 'person', yours: true });
    // One person at a time.
    assert.equal((await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': other })).status, 409);
    assert.equal((await post(s.base, '/view/input', { op: 'click', ...inside }, { 'zivra-viewer': other })).status, 409);

    const presses = () => window.events().filter((e) => e.event === 'button_press');
    const before = presses().length;
    for (const [name, args] of [['click', inside], ['type', { text: 'x' }], ['key', { keys: 'Return' }], ['drag', { ...inside, to_x: 10, to_y: 10 }]]) {
      const refused = await client.callTool({ name, arguments: args });
      assert.equal(refused.isError, true, name);
      assert.match(refused.content[0].text, /^a person has control of the desktop/, name);
    }
    for (const name of ['screenshot', 'displays', 'cursor_position']) {
      assert.equal((await client.callTool({ name, arguments: {} })).isError, undefined, name);
    }
    assert.equal(presses().length, before, 'the agent did not act');

    // The person's click lands where the frame showed it, through the call queue.
    const clicked = await post(s.base, '/view/input', { op: 'click', ...inside, button: 'right' }, { 'zivra-viewer': person });
    assert.equal(clicked.status, 200);
    assert.equal(clicked.body.ok, true, JSON.stringify(clicked.body));
    const press = presses().at(-1);
    assert.deepEqual({ x: press.x_root, y: press.y_root, button: press.button }, { ...toGlobal(inside), button: 3 });
    const badInputs = [[{ op: 'launch' }, 400], [{ op: 'click', x: 5000, y: 1 }, 200], ['not json', 400]];
    for (const [body, status] of badInputs) {
      const answer = await post(s.base, '/view/input', body, { 'zivra-viewer': person });
      assert.equal(answer.status, status, JSON.stringify(body));
      if (status === 200) assert.equal(answer.body.ok, false, 'a point outside the frame is refused by the call');
    }

    assert.deepEqual((await post(s.base, '/view/control', { take: false }, { 'zivra-viewer': person })).body,
      { control: 'agent', yours: false });
    assert.equal((await client.callTool({ name: 'click', arguments: inside })).isError, undefined);
    assert.equal(presses().length, before + 2);
    await client.close();
  } finally {
    frames.close();
    await window.stop();
    await s.stop();
  }
});

test('control returns to the agent after --takeover-idle-s without input, and when the page that took it is gone', async () => {
  const s = await viewServer(['--settle-ms', '0', '--takeover-idle-s', '1']);
  try {
    const client = await connectHttp(s.url);
    const refused = async () => (await client.callTool({ name: 'move', arguments: { x: 10, y: 10 } })).isError === true;
    const viewer = viewerId();
    const events = await openStream(s.base, '/view/events', { 'zivra-viewer': viewer });
    await events.event();
    await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': viewer });
    assert.equal(await refused(), true);
    // Input keeps control; a second without it gives control back, and the page is told.
    await sleep(600);
    assert.equal((await post(s.base, '/view/input', { op: 'press', keys: 'shift' }, { 'zivra-viewer': viewer })).status, 200);
    await sleep(600);
    assert.equal(await refused(), true, 'input restarted the idle time');
    const seen = await events.until((e) => e.type === 'control' && e.data.control === 'agent', 5000);
    assert.ok(seen.some((e) => e.type === 'control' && e.data.yours), 'the page learned it had control');
    assert.equal(await refused(), false);

    // The taking page closes: its streams end, and control returns.
    const page = viewerId();
    const pageEvents = await openStream(s.base, '/view/events', { 'zivra-viewer': page });
    await pageEvents.event();
    await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': page });
    assert.equal(await refused(), true);
    pageEvents.close();
    await waitFor('control back after the page went', async () => !(await refused()), 5000);
    events.close();
    await client.close();
  } finally {
    await s.stop();
  }
});

test('a person\'s pointer moves are coalesced: while the queue is busy the latest position waits, the others go', async () => {
  const s = await viewServer(['--settle-ms', '0']);
  const window = await fixture('moves', { x: 0, y: 0, w: SIZE.width, h: SIZE.height });
  const viewer = viewerId();
  try {
    const frames = await openStream(s.base, '/view/frames', { 'zivra-viewer': viewer });
    await frames.part();
    const events = await openStream(s.base, '/view/events', { 'zivra-viewer': viewer });
    await events.event();
    await post(s.base, '/view/control', { take: true }, { 'zivra-viewer': viewer });
    // The agent's looking call holds the queue for three seconds.
    const client = await connectHttp(s.url);
    let waited = false;
    const waiting = client.callTool({ name: 'wait', arguments: { settle_ms: 3000 } }).then(() => { waited = true; });
    await events.until((e) => e.data.tool === 'wait' && e.data.phase === 'start');
    const points = Array.from({ length: 30 }, (_, i) => ({ x: 100 + i * 20, y: 100 + i * 10 }));
    for (const p of points) {
      assert.equal((await post(s.base, '/view/input', { op: 'move', ...p }, { 'zivra-viewer': viewer })).status, 202);
    }
    assert.equal(waited, false, 'every move was sent while the queue was busy');
    await waiting;
    const last = toGlobal(points.at(-1));
    await waitFor('the pointer at the last point', () => {
      const motion = window.events().filter((e) => e.event === 'motion').at(-1);
      return motion && motion.x_root === last.x && motion.y_root === last.y;
    });
    const seen = await events.until((e) => e.data.phase === 'end' && e.data.tool === 'move' && e.data.point?.x === points.at(-1).x);
    const runs = seen.filter((e) => e.data.phase === 'start' && e.data.tool === 'move');
    // The first move waited in the queue; of the rest only the last was kept.
    assert.deepEqual(runs.map((e) => e.data.point), [points[0], points.at(-1)]);
    await client.close();
    frames.close();
    events.close();
  } finally {
    await window.stop();
    await s.stop();
  }
});
