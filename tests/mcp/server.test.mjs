// zivra-mcp against a fake zivra (fake_zivra.sh), driven by the official MCP TypeScript SDK
// client: the protocol, the requests each tool call becomes, the coordinate frame, and every way
// a child run can go wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import Ajv from 'ajv';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { connect, rawSession, responseOf, scratch, serverPath, sleep } from './harness.mjs';

const fake = join(dirname(fileURLToPath(import.meta.url)), 'fake_zivra.sh');

// A server on the fake helper, with the requests it receives and a switch for its behaviour.
async function fakeServer(args = []) {
  const { dir, remove } = scratch();
  const log = join(dir, 'requests');
  const modeFile = join(dir, 'mode');
  const env = { FAKE_ZIVRA_LOG: log, FAKE_ZIVRA_MODE_FILE: modeFile };
  const client = await connect(['--helper', fake, ...args], env);
  return {
    client,
    env,
    setMode: (mode) => writeFileSync(modeFile, mode + '\n'),
    // Every line the fake got so far: requests as objects, "TERM" when it was stopped.
    requests: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : [])
      .map((line) => (line === 'TERM' ? line : JSON.parse(line))),
    done: async () => {
      await client.close();
      remove();
    },
  };
}

test('tools/list offers every tool with a schema that compiles and checks arguments', async () => {
  const s = await fakeServer();
  try {
    const { tools } = await s.client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), ['activate', 'click', 'cursor_position', 'displays', 'drag', 'key',
      'mouse_down', 'mouse_up', 'move', 'open_app', 'probe', 'resolve_app', 'screenshot', 'scroll', 'type', 'wait',
      'windows', 'elements', 'element_at', 'element_action'].sort());
    const ajv = new Ajv({ strict: true, strictTypes: false });
    const validators = {};
    for (const tool of tools) {
      assert.ok(tool.description.length > 40, tool.name);
      validators[tool.name] = ajv.compile(tool.inputSchema);
    }
    const cases = [
      ['click', { x: 1, y: 2, button: 'middle', count: 3, modifiers: 'ctrl+shift' }, true],
      ['click', { x: 1, y: 2, modifiers: ['ctrl', 'shift'] }, true],
      ['click', { x: 1 }, false],
      ['click', { x: 1, y: 2, count: 4 }, false],
      ['click', { x: 1, y: 2, button: 'fourth' }, false],
      ['drag', { path: [{ x: 1, y: 2 }, { x: 3, y: 4 }] }, true],
      ['drag', { path: [{ x: 1, y: 2 }] }, false],
      ['screenshot', { region: { x: 0, y: 0, width: 10, height: 10 }, enlarge: true, display_id: 3 }, true],
      ['screenshot', { region: { x: 0, y: 0, width: 0, height: 10 } }, false],
      ['key', { keys: 'ctrl+c', hold_ms: 100 }, true],
      ['key', { keys: 'a', hold_ms: 20000 }, false],
      ['type', {}, false],
      ['displays', {}, true],
      ['activate', { pid: 'x' }, false],
      ['windows', {}, true],
      ['windows', { bundle_id: 'org.example.App' }, true],
    ];
    for (const [name, args, valid] of cases) {
      assert.equal(validators[name](args), valid, `${name} ${JSON.stringify(args)}`);
    }
    // The whole list sits in the model's context on every turn: it stays within its budget.
    const bytes = Buffer.byteLength(JSON.stringify(tools));
    assert.ok(bytes < 9 * 1024, `the tool list takes ${bytes} bytes`);
  } finally {
    await s.done();
  }
});

test('initialize answers the client revision when we speak it, else our newest', async () => {
  const session = rawSession(['--helper', fake]);
  try {
    for (const version of [...SUPPORTED_PROTOCOL_VERSIONS, '1999-01-01']) {
      session.send(JSON.stringify({ jsonrpc: '2.0', id: version, method: 'initialize',
        params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 't', version: '1' } } }));
      const answer = await session.next();
      assert.equal(answer.id, version);
      // 2025-03-26 asks receivers to take batches, which this server refuses: it is not offered.
      const ours = SUPPORTED_PROTOCOL_VERSIONS.filter((v) => v !== '2025-03-26');
      const expected = ours.includes(version) ? version : LATEST_PROTOCOL_VERSION;
      assert.equal(answer.result.protocolVersion, expected);
      assert.deepEqual(Object.keys(answer.result.capabilities), ['tools']);
    }
  } finally {
    assert.equal(await session.close(), 0);
  }
});

test('positions are read in the last picture and the cursor is reported in it', async () => {
  const s = await fakeServer();
  try {
    // No picture yet: the frame is the main display (1920x1080) at 1280 pixels.
    let result = await s.client.callTool({ name: 'click', arguments: { x: 640, y: 360 } });
    let [displays, click] = s.requests();
    assert.equal(displays.op, 'displays');
    assert.deepEqual(click, { op: 'click', x: 960, y: 540, capture: { max_long_side: 1280 }, settle: 'auto' });
    // The answer's picture shows the second monitor (1440x900 at 1920,0) in 1280x800 pixels.
    assert.equal(result.isError, undefined);
    assert.deepEqual(result.content[1], { type: 'image', data: 'iVBORw0KGgo=', mimeType: 'image/png' });
    const text = responseOf(result);
    assert.equal(text.screenshot.data, undefined);
    assert.equal(text.screenshot.width, 1280);
    assert.deepEqual(text.cursor, { x: 128, y: 80 });  // global 2064,90 in that picture

    // The last pixel of the picture is the picture's last: its centre is global 3359.4, 899.4.
    result = await s.client.callTool({ name: 'drag', arguments: { path: [{ x: 0, y: 0 }, { x: 1279, y: 799 }] } });
    const drag = s.requests().at(-1);
    assert.deepEqual(drag.path, [{ x: 1920, y: 0 }, { x: 3359, y: 899 }]);

    await s.client.callTool({ name: 'screenshot', arguments: { region: { x: 128, y: 80, width: 256, height: 160 } } });
    assert.deepEqual(s.requests().at(-1).capture.region, { x: 2064, y: 90, width: 288, height: 180 });
    assert.equal(s.requests().filter((r) => r.op === 'displays').length, 1, 'the default frame is read once');
  } finally {
    await s.done();
  }
});

test('activate is followed by a screenshot; information tools take none', async () => {
  const s = await fakeServer(['--settle-ms', '0']);
  try {
    const result = await s.client.callTool({ name: 'activate', arguments: { pid: 42 } });
    const [activate, shot] = s.requests();
    assert.deepEqual(activate, { op: 'activate', pid: 42 });
    assert.deepEqual(shot, { op: 'screenshot', capture: { max_long_side: 1280 }, settle_ms: 0 });
    assert.equal(result.content[1].type, 'image');
    assert.equal(responseOf(result).activated, true);
    assert.equal(responseOf(result).screenshot.height, 800);

    for (const name of ['windows', 'displays', 'resolve_app', 'cursor_position', 'probe']) {
      const before = s.requests().length;
      const info = await s.client.callTool({ name, arguments: name === 'windows' ? { bundle_id: 'x' } : {} });
      assert.ok(info.content.every((c) => c.type === 'text'), name);
      assert.equal(s.requests().slice(before).filter((r) => r.capture).length, 0, name);
    }
  } finally {
    await s.done();
  }
});

test('--no-auto-screenshot: acting tools answer without a picture, screenshot still takes one', async () => {
  const s = await fakeServer(['--no-auto-screenshot', '--max-long-side', '960', '--format', 'png',
    '--exclude-app', 'xterm', '--exclude-app', 'overlay']);
  try {
    const click = await s.client.callTool({ name: 'click', arguments: { x: 480, y: 270 } });
    assert.equal(click.content.length, 1);
    // 1920 / 960 = 2: the centre of picture pixel 480 is global 961.0.
    assert.deepEqual(s.requests().at(-1), { op: 'click', x: 961, y: 541 });
    const activate = await s.client.callTool({ name: 'activate', arguments: { pid: 1 } });
    assert.equal(activate.content.length, 1);
    assert.equal(s.requests().at(-1).op, 'activate');
    const shot = await s.client.callTool({ name: 'screenshot', arguments: {} });
    assert.equal(shot.content[1].type, 'image');
    assert.deepEqual(s.requests().at(-1).capture, { max_long_side: 960, format: 'png', exclude_apps: ['xterm', 'overlay'] });
  } finally {
    await s.done();
  }
});

test('a failure, a crash, garbage and a hang each become that call\'s error; the next call works', async () => {
  const s = await fakeServer(['--deadline-ms', '500']);
  try {
    const cases = [
      ['fail', /bad_request: x and y are required/],
      ['crash', /ended by signal 11/],
      ['garbage', /not one JSON object.*this is not json/],
      ['silent', /not one JSON object/],
      ['hang', /did not answer within 500 ms/],
    ];
    for (const [mode, message] of cases) {
      s.setMode(mode);
      const result = await s.client.callTool({ name: 'type', arguments: { text: 'a' } });
      assert.equal(result.isError, true, mode);
      assert.match(result.content[0].text, message, mode);
      s.setMode('ok');
      const next = await s.client.callTool({ name: 'type', arguments: { text: 'b' } });
      assert.equal(next.isError, undefined, `after ${mode}`);
    }
    assert.ok(s.requests().includes('TERM'), 'the hanging child got SIGTERM');
  } finally {
    await s.done();
  }
});

test('a cancelled call stops its child with SIGTERM and gets no answer; the server goes on', async () => {
  const s = await fakeServer();
  try {
    s.setMode('hang');
    const controller = new AbortController();
    const call = s.client.callTool({ name: 'key', arguments: { keys: 'shift' } }, undefined, { signal: controller.signal });
    await sleep(300);
    controller.abort('changed my mind');
    await assert.rejects(call);
    for (let i = 0; i < 50 && !s.requests().includes('TERM'); ++i) await sleep(100);
    assert.ok(s.requests().includes('TERM'), 'the child got SIGTERM');
    s.setMode('ok');
    assert.equal((await s.client.callTool({ name: 'type', arguments: { text: 'x' } })).isError, undefined);
  } finally {
    await s.done();
  }
});

// A server speaking raw lines to a fake zivra whose runs hang until the mode file says
// otherwise; `log` receives the requests (and TERM when a run is stopped); hanging() resolves once
// a run hangs, ready to log its SIGTERM.
function hangingSession() {
  const { dir, remove } = scratch();
  const log = join(dir, 'requests');
  const modeFile = join(dir, 'mode');
  const hangingFile = join(dir, 'hanging');
  writeFileSync(modeFile, 'hang\n');
  const session = rawSession(['--helper', fake],
    { FAKE_ZIVRA_LOG: log, FAKE_ZIVRA_MODE_FILE: modeFile, FAKE_ZIVRA_HANGING: hangingFile });
  const hanging = async () => {
    for (let i = 0; i < 300 && !existsSync(hangingFile); ++i) await sleep(50);
  };
  return { session, log, modeFile, hanging, remove };
}

test('a call cancelled while its frame is being read gets no answer either', async () => {
  const { session, log, modeFile, hanging, remove } = hangingSession();
  try {
    // No picture yet: the position needs the displays, whose child hangs.
    session.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"click","arguments":{"x":10,"y":10}}}');
    await hanging();
    assert.match(readFileSync(log, 'utf8'), /"op":"displays"/);
    session.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}');
    for (let i = 0; i < 50 && !/TERM/.test(readFileSync(log, 'utf8')); ++i) await sleep(100);
    writeFileSync(modeFile, 'ok\n');
    session.send('{"jsonrpc":"2.0","id":2,"method":"ping"}');
    assert.equal((await session.next()).id, 2);
  } finally {
    assert.equal(await session.close(), 0);
    remove();
  }
});

test('malformed lines get JSON-RPC errors and the next request still works', async () => {
  const session = rawSession(['--helper', fake]);
  try {
    const cases = [
      ['this is not json', null, -32700],
      ['{"jsonrpc":"2.0","id":1,"method":', null, -32700],
      ['[{"jsonrpc":"2.0","id":2,"method":"ping"}]', null, -32600],
      ['{"id":3,"method":"ping"}', 3, -32600],
      ['{"jsonrpc":"2.0","id":4,"method":"resources/list"}', 4, -32601],
      ['{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"fly","arguments":{}}}', 5, -32602],
      ['{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":{}}}', 6, -32602],
      ['{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"click","arguments":[1]}}', 7, -32602],
    ];
    for (const [line, id, code] of cases) {
      session.send(line);
      const answer = await session.next();
      assert.equal(answer.id, id, line);
      assert.equal(answer.error.code, code, line);
      session.send(JSON.stringify({ jsonrpc: '2.0', id: 'ping', method: 'ping' }));
      assert.deepEqual(await session.next(), { jsonrpc: '2.0', id: 'ping', result: {} });
    }
    // Notifications are never answered: the next line out is the ping's.
    session.send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
    session.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}}');
    session.send('{"jsonrpc":"2.0","id":8,"method":"ping"}');
    assert.equal((await session.next()).id, 8);
  } finally {
    assert.equal(await session.close(), 0);
  }
});

test('end of input stops the running child and the server exits 0', async () => {
  const { session, log, hanging, remove } = hangingSession();
  try {
    session.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait","arguments":{}}}');
    await hanging();
    const started = Date.now();
    assert.equal(await session.close(), 0);
    assert.ok(Date.now() - started < 5000);
    assert.match(readFileSync(log, 'utf8'), /TERM/);
  } finally {
    remove();
  }
});

test('--help lists the options; a bad option is refused', () => {
  const help = spawnSync(serverPath, ['--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  for (const option of ['--max-long-side', '--format', '--quality', '--max-image-bytes', '--settle-ms', '--still-ms',
    '--exclude-app', '--helper', '--no-auto-screenshot']) {
    assert.ok(help.stdout.includes(option), option);
  }
  const bad = spawnSync(serverPath, ['--quality', '7'], { encoding: 'utf8' });
  assert.equal(bad.status, 2);
  assert.equal(bad.stdout, '');
  assert.match(bad.stderr, /--quality/);
});

test('revision 2025-03-26 is not offered, so batches are never owed', async () => {
  const session = rawSession(['--helper', fake]);
  try {
    session.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 't', version: '1' } } }));
    const answer = await session.next();
    assert.notEqual(answer.result.protocolVersion, '2025-03-26');
    assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(answer.result.protocolVersion));
    session.send('[{"jsonrpc":"2.0","id":2,"method":"ping"}]');
    assert.equal((await session.next()).error.code, -32600);
  } finally {
    assert.equal(await session.close(), 0);
  }
});

test('deeply nested lines are refused before parsing, with their id, and the server keeps serving', async () => {
  const { dir, remove } = scratch();
  const log = join(dir, 'requests');
  const session = rawSession(['--helper', fake], { FAKE_ZIVRA_LOG: log, FAKE_ZIVRA_MODE_FILE: join(dir, 'mode') });
  const nested = (n) => '['.repeat(n) + ']'.repeat(n);
  try {
    const cases = [
      ['a ping with deep params', `{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":${nested(150000)}}}`, 1, -32600],
      ['a type call with deep text', `{"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"type","arguments":{"text":${nested(80000)}}}}`, 't', -32602],
      ['the id after the depth', `{"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"text":${nested(600)}}},"id":3}`, 3, -32602],
      ['deep and unparsable', `{"jsonrpc":"2.0","id":4,"method":"ping","params":${nested(1000)}`, 4, -32600],
    ];
    for (const [label, line, id, code] of cases) {
      session.send(line);
      const answer = await session.next();
      assert.equal(answer.id, id, label);
      assert.equal(answer.error.code, code, label);
      assert.match(answer.error.message, /nested deeper than 512/, label);
      session.send('{"jsonrpc":"2.0","id":"ping","method":"ping"}');
      assert.deepEqual(await session.next(), { jsonrpc: '2.0', id: 'ping', result: {} }, label);
    }
    // Nesting up to the limit is served as usual.
    session.send(`{"jsonrpc":"2.0","id":5,"method":"ping","params":{"a":${nested(500)}}}`);
    assert.deepEqual(await session.next(), { jsonrpc: '2.0', id: 5, result: {} });
    assert.ok(!existsSync(log), 'no zivra was run');
  } finally {
    assert.equal(await session.close(), 0);
    remove();
  }
});

test('a child that floods its output or writes past its first line is stopped at once; the next call works', async () => {
  // The deadline is long: stopping must come from the output, not from the clock.
  const s = await fakeServer(['--deadline-ms', '120000']);
  try {
    const cases = [
      ['flood', /zivra wrote more than \d+ bytes and was stopped/],
      ['trailing', /zivra wrote more than one line and was stopped/],
    ];
    for (const [mode, message] of cases) {
      s.setMode(mode);
      const result = await s.client.callTool({ name: 'type', arguments: { text: 'a' } }, undefined, { timeout: 100000 });
      assert.equal(result.isError, true, mode);
      assert.match(result.content[0].text, message, mode);
      s.setMode('ok');
      const next = await s.client.callTool({ name: 'type', arguments: { text: 'b' } });
      assert.equal(next.isError, undefined, `after ${mode}`);
    }
  } finally {
    await s.done();
  }
});

test('arguments of the wrong kind are refused naming the field and what it must be; zivra is not run', async () => {
  const s = await fakeServer();
  try {
    const cases = [
      ['click', { x: 'abc', y: 10 }, 'x must be a number'],
      ['click', { x: 10 }, 'y is required'],
      ['click', { x: 1, y: 2, count: 4 }, 'count must be an integer from 1 to 3'],
      ['click', { x: 1, y: 2, count: '2' }, 'count must be an integer from 1 to 3'],
      ['click', { x: 1, y: 2, button: 'fourth' }, 'button must be one of left, middle, right, back, forward'],
      ['click', { x: 1, y: 2, modifiers: 5 }, 'modifiers must be a string or an array of strings'],
      ['click', { x: 1, y: 2, z: 3 }, 'unknown argument z'],
      ['type', { text: 5 }, 'text must be a string'],
      ['key', { keys: '' }, 'keys must not be empty'],
      ['key', { keys: 'a', hold_ms: 1.5 }, 'hold_ms must be an integer from 0 to 10000'],
      ['drag', { path: [{ x: 1, y: 2 }] }, 'path must hold at least 2 items'],
      ['drag', { path: [{ x: 1, y: 2 }, { x: 'a', y: 1 }] }, 'path[1].x must be a number'],
      ['screenshot', { region: { x: 0, y: 0, width: 0, height: 1 } }, 'region.width must be a number above 0'],
      ['screenshot', { region: { x: 0, y: 0, width: 5 } }, 'region.height is required'],
      ['activate', { pid: 'x' }, 'pid must be an integer of at least 1'],
    ];
    for (const [name, args, message] of cases) {
      const before = s.requests().length;
      const result = await s.client.callTool({ name, arguments: args });
      const label = `${name} ${JSON.stringify(args)}`;
      assert.equal(result.isError, true, label);
      assert.equal(result.content[0].text, `bad arguments: ${message}`, label);
      assert.equal(s.requests().length, before, label);
    }
  } finally {
    await s.done();
  }
});

test('points outside the picture are refused with its size; inside, a pixel maps through its centre', async () => {
  const s = await fakeServer();
  try {
    // Before any picture: the main display, 1920x1080, shown at 1280x720.
    const outside = [
      [{ x: 1280, y: 10 }, /x, y = \(1280, 10\) lies outside the picture, which is 1280x720 pixels: x must be from 0 to 1279 and y from 0 to 719/],
      [{ x: 10, y: -1 }, /\(10, -1\) lies outside the picture, which is 1280x720/],
      [{ x: 10, y: 720.5 }, /\(10, 720.5\) lies outside/],
    ];
    for (const [args, message] of outside) {
      const result = await s.client.callTool({ name: 'move', arguments: args });
      assert.equal(result.isError, true, JSON.stringify(args));
      assert.match(result.content[0].text, message, JSON.stringify(args));
      assert.ok(!s.requests().some((r) => r.op === 'move'), 'nothing moved');
    }
    await s.client.callTool({ name: 'move', arguments: { x: 1279, y: 719.9 } });
    assert.deepEqual([s.requests().at(-1).x, s.requests().at(-1).y], [1919, 1079]);

    // The answer's picture shows the 1440x900 monitor at 1280x800: 1.125 screen pixels each.
    const cases = [
      [{ x: 311, y: 311 }, [1920 + 350, 350]],
      [{ x: 0, y: 0 }, [1920, 0]],
      [{ x: 1279, y: 799 }, [1920 + 1439, 899]],
    ];
    for (const [args, global] of cases) {
      await s.client.callTool({ name: 'move', arguments: args });
      const move = s.requests().at(-1);
      assert.deepEqual([move.x, move.y], global, JSON.stringify(args));
    }
    const shot = await s.client.callTool({ name: 'move', arguments: { x: 1280, y: 0 } });
    assert.match(shot.content[0].text, /outside the picture, which is 1280x800 pixels/);
    const region = await s.client.callTool({ name: 'screenshot', arguments: { region: { x: 1300, y: 0, width: 10, height: 10 } } });
    assert.match(region.content[0].text, /region.x, region.y = \(1300, 0\) lies outside the picture/);
  } finally {
    await s.done();
  }
});

test('before any picture the default frame is read afresh, so a resolution change is seen', async () => {
  const s = await fakeServer(['--no-auto-screenshot']);
  try {
    await s.client.callTool({ name: 'click', arguments: { x: 640, y: 360 } });
    assert.deepEqual([s.requests().at(-1).x, s.requests().at(-1).y], [960, 540]);
    // The main display is now 2560x1440: the default picture still 1280x720, 2 pixels each.
    s.setMode('wide');
    await s.client.callTool({ name: 'click', arguments: { x: 640, y: 360 } });
    const click = s.requests().at(-1);
    assert.equal(click.op, 'click');
    assert.deepEqual([click.x, click.y], [1281, 721]);
  } finally {
    await s.done();
  }
});

test('a child killed after ignoring SIGTERM is followed by a release run before the next call', async () => {
  const s = await fakeServer(['--deadline-ms', '300']);
  try {
    s.setMode('stubborn');
    const stalled = await s.client.callTool({ name: 'key', arguments: { keys: 'shift' } });
    assert.equal(stalled.isError, true);
    s.setMode('ok');
    const before = s.requests().length;
    assert.equal((await s.client.callTool({ name: 'type', arguments: { text: 'x' } })).isError, undefined);
    assert.deepEqual(s.requests().slice(before).map((r) => r.op), ['release', 'type']);
    // Once released, later calls run alone.
    const after = s.requests().length;
    await s.client.callTool({ name: 'type', arguments: { text: 'y' } });
    assert.deepEqual(s.requests().slice(after).map((r) => r.op), ['type']);
    // A child that ends on SIGTERM released what it held itself.
    s.setMode('hang');
    await s.client.callTool({ name: 'key', arguments: { keys: 'shift' } });
    s.setMode('ok');
    const last = s.requests().length;
    await s.client.callTool({ name: 'type', arguments: { text: 'z' } });
    assert.deepEqual(s.requests().slice(last).filter((r) => r !== 'TERM').map((r) => r.op), ['type']);
  } finally {
    await s.done();
  }
});

test('windows without an application asks zivra for every window', async () => {
  const s = await fakeServer();
  try {
    await s.client.callTool({ name: 'windows', arguments: {} });
    assert.deepEqual(s.requests().filter((r) => r.op === 'windows'), [{ op: 'windows', all: true }]);
    await s.client.callTool({ name: 'windows', arguments: { bundle_id: 'org.example.App' } });
    assert.deepEqual(s.requests().at(-1), { op: 'windows', bundle_id: 'org.example.App' });
  } finally {
    await s.done();
  }
});
