// zivra-mcp --record against a fake zivra (fake_zivra.sh), driven by the official SDK client over
// stdio and HTTP: what each step leaves in the folder, a folder continued, the size bound and a
// full disk (recording stops, saying why, while the server keeps serving), and a server killed
// with SIGKILL in the middle of recording (only whole lines).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { connect, connectHttp, scratch, serverPath, sleep, startHttp } from './harness.mjs';

const fake = join(dirname(fileURLToPath(import.meta.url)), 'fake_zivra.sh');
// The fake's picture, as every acting call's answer carries it.
const fakePicture = Buffer.from('iVBORw0KGgo=', 'base64');

// The folder's steps.jsonl as parsed lines; every line must parse.
function stepLines(dir) {
  const text = readFileSync(join(dir, 'steps.jsonl'), 'utf8');
  assert.ok(text === '' || text.endsWith('\n'), 'steps.jsonl ends with a whole line');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// What the trace viewer gets from trace.js, by running it as the page does.
function traceEntries(dir) {
  const context = { zivraTrace: [] };
  vm.runInNewContext(readFileSync(join(dir, 'trace.js'), 'utf8'), context);
  // Objects of another realm: compared as plain data.
  return JSON.parse(JSON.stringify(context.zivraTrace));
}

// A server on the fake helper recording into `dir`, its standard error collected.
async function recordingServer(dir, args = [], env = {}) {
  const { dir: fakeDir, remove } = scratch();
  const fakeEnv = { FAKE_ZIVRA_LOG: join(fakeDir, 'requests'), FAKE_ZIVRA_MODE_FILE: join(fakeDir, 'mode'), ...env };
  const client = await connect(['--helper', fake, '--record', dir, ...args], fakeEnv);
  return { client, done: async () => { await client.close(); remove(); } };
}

test('every call of every session is a whole line with its picture beside it, and the viewer is written', async () => {
  const { dir, remove } = scratch();
  const folder = join(dir, 'run');
  try {
    // Over stdio ...
    const s = await recordingServer(folder);
    await s.client.callTool({ name: 'click', arguments: { x: 640, y: 360 } });
    await s.client.callTool({ name: 'type', arguments: { text: 'hello' } });
    await s.client.callTool({ name: 'displays', arguments: {} });
    const refused = await s.client.callTool({ name: 'click', arguments: { x: 'left' } });
    assert.equal(refused.isError, true);
    await s.done();

    const steps = stepLines(folder);
    assert.deepEqual(steps.map((l) => [l.step, l.tool, l.session, l.source, l.ok]), [
      [1, 'click', 'stdio', 'agent', true], [2, 'type', 'stdio', 'agent', true], [3, 'displays', 'stdio', 'agent', true],
      [4, 'click', 'stdio', 'agent', false]]);
    const [click, type, displays, bad] = steps;
    assert.deepEqual(click.arguments, { x: 640, y: 360 });
    // Read in the default frame, the 1920x1080 main display at 1280x720.
    assert.deepEqual(click.points, [{ x: 960, y: 540 }]);
    assert.equal(click.answer.op, 'click');
    assert.equal(click.answer.screenshot.data, undefined, 'no image data in the answer');
    assert.equal(click.picture, 'step-000001.png');
    assert.deepEqual(click.picture_size, { width: 1280, height: 800 });
    assert.deepEqual(click.picture_bounds, { x: 1920, y: 0, width: 1440, height: 900 });
    assert.match(click.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(click.duration_ms >= 0);
    assert.ok('settled' in click);
    assert.deepEqual(readFileSync(join(folder, click.picture)), fakePicture);
    assert.deepEqual(type.arguments, { text: 'hello' });
    assert.equal(displays.picture, undefined, 'a call without a picture names none');
    assert.match(bad.error, /^bad arguments: /);
    assert.deepEqual(readdirSync(folder).sort(),
      ['index.html', 'step-000001.png', 'step-000002.png', 'steps.jsonl', 'trace.js']);

    // ... and over HTTP, two sessions, continuing the same folder.
    const server = await startHttp(['--helper', fake, '--record', folder],
      { FAKE_ZIVRA_LOG: join(dir, 'requests'), FAKE_ZIVRA_MODE_FILE: join(dir, 'mode') });
    const first = await connectHttp(server.url);
    const second = await connectHttp(server.url);
    await first.callTool({ name: 'screenshot', arguments: {} });
    await second.callTool({ name: 'scroll', arguments: { x: 10, y: 20, dy: -3 } });
    await first.close();
    await second.close();
    assert.equal(await server.stop(), 0);

    const all = stepLines(folder);
    assert.deepEqual(all.slice(0, 4), steps, 'the earlier steps are kept as they were');
    assert.deepEqual(all.slice(4).map((l) => [l.step, l.tool, l.session]), [[5, 'screenshot', '1'], [6, 'scroll', '2']]);
    assert.ok(existsSync(join(folder, 'step-000005.png')));
    // The viewer's data holds the same steps.
    assert.deepEqual(traceEntries(folder).filter((e) => e.step).map((e) => e.step), all);
    assert.match(readFileSync(join(folder, 'index.html'), 'utf8'), /<script src="trace.js"><\/script>/);
  } finally {
    remove();
  }
});

test('a folder continued after a server that died mid-line drops the half line and numbers on', async () => {
  const { dir, remove } = scratch();
  try {
    const earlier = { step: 7, tool: 'click', time: '2025-01-01T00:00:00.000Z' };
    writeFileSync(join(dir, 'steps.jsonl'), JSON.stringify(earlier) + '\n{"step":8,"tool":"cli');
    writeFileSync(join(dir, 'trace.js'), `zivraTrace.push(${JSON.stringify({ step: earlier })});\nzivraTrace.push({"st`);
    writeFileSync(join(dir, 'step-000009.png.Ab12Cd'), 'half a picture');
    // A picture whose line never came: its number is taken.
    writeFileSync(join(dir, 'step-000008.png'), 'a picture');
    const s = await recordingServer(dir);
    await s.client.callTool({ name: 'move', arguments: { x: 1, y: 1 } });
    await s.done();
    const steps = stepLines(dir);
    assert.deepEqual(steps.map((l) => l.step), [7, 9]);
    assert.equal(traceEntries(dir).filter((e) => e.step).length, 2);
    assert.ok(!existsSync(join(dir, 'step-000009.png.Ab12Cd')), 'the half-written picture is gone');
    assert.deepEqual(readFileSync(join(dir, 'step-000008.png'), 'utf8'), 'a picture');
  } finally {
    remove();
  }
});

// Runs `count` calls, then one more once recording has stopped, and checks that the server
// answered them all and that the folder says why recording stopped, as its last line.
async function recordUntilStopped(folder, args, why) {
  const { dir: fakeDir, remove } = scratch();
  const transport = new StdioClientTransport({
    command: serverPath, args: ['--helper', fake, '--record', folder, ...args], stderr: 'pipe',
    env: { ...process.env, FAKE_ZIVRA_LOG: join(fakeDir, 'requests'), FAKE_ZIVRA_MODE_FILE: join(fakeDir, 'mode') },
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'zivra-mcp-tests', version: '1.0.0' });
  await client.connect(transport);
  try {
    // Long arguments make long lines: the bound is reached in a few calls.
    const text = 'x'.repeat(20000);
    let answered = 0;
    for (let i = 0; i < 60 && !/stopped/.test(stderr); i++) {
      const result = await client.callTool({ name: 'type', arguments: { text } });
      assert.notEqual(result.isError, true);
      answered++;
    }
    assert.match(stderr, new RegExp(`recording to \\S+ stopped: ${why}`));
    const before = readFileSync(join(folder, 'steps.jsonl'), 'utf8');
    const after = await client.callTool({ name: 'click', arguments: { x: 5, y: 5 } });
    assert.notEqual(after.isError, true, 'the server keeps serving');
    assert.equal(readFileSync(join(folder, 'steps.jsonl'), 'utf8'), before, 'nothing is recorded after the stop');
    return { answered, lines: stepLines(folder) };
  } finally {
    await client.close();
    remove();
  }
}

test('past --record-max-mb recording stops with a line saying why, within the bound, while the server serves', async () => {
  const { dir, remove } = scratch();
  try {
    // 1 MiB, of which a filler takes all but 120 KiB: a few 20 KB steps fit.
    writeFileSync(join(dir, 'filler'), Buffer.alloc((1 << 20) - 120 * 1024));
    const { answered, lines } = await recordUntilStopped(dir, ['--record-max-mb', '1'], 'the folder reached its bound of 1 MB');
    const last = lines.at(-1);
    assert.match(last.stopped, /bound of 1 MB \(--record-max-mb\)/);
    assert.ok(lines.length >= 3 && lines.length - 1 < answered, `${lines.length - 1} steps of ${answered}`);
    const total = readdirSync(dir).reduce((sum, name) => sum + readFileSync(join(dir, name)).length, 0);
    assert.ok(total <= 1 << 20, `the folder holds ${total} bytes`);
    assert.deepEqual(traceEntries(dir).at(-1).stopped, last.stopped);
  } finally {
    remove();
  }
});

test('a full disk stops recording with a line saying why while the server serves', async (t) => {
  const { dir, remove } = scratch();
  const disk = join(dir, 'disk');
  mkdirSync(disk);
  try {
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', disk], { stdio: 'ignore' });
    } catch {
      t.skip('cannot mount a tmpfs here (not root?)');
      return;
    }
    try {
      const { lines } = await recordUntilStopped(join(disk, 'run'), [], 'the disk is full');
      // Every line there is whole; the reason made it in when the last block had room.
      assert.ok(lines.filter((l) => l.step).length >= 3);
    } finally {
      execFileSync('umount', ['-l', disk]);
    }
  } finally {
    remove();
  }
});

test('a server killed with SIGKILL while recording leaves only whole lines, and its line writer ends', async () => {
  const { dir, remove } = scratch();
  const folder = join(dir, 'run');
  try {
    const server = await startHttp(['--helper', fake, '--record', folder],
      { FAKE_ZIVRA_LOG: join(dir, 'requests'), FAKE_ZIVRA_MODE_FILE: join(dir, 'mode') });
    // The process that appends the lines is the server's one child while no call runs zivra.
    const writer = Number(readFileSync(`/proc/${server.pid}/task/${server.pid}/children`, 'utf8').trim().split(' ')[0]);
    assert.ok(writer > 0);
    const clients = await Promise.all([0, 1, 2].map(() => connectHttp(server.url)));
    let running = true;
    // Lines of 4 KB to 200 KB, which the kernel copies page by page.
    const loops = clients.map(async (client, i) => {
      for (let n = 1; running; n++) {
        await client.callTool({ name: 'type', arguments: { text: String(i).repeat(4000 * ((n % 50) + 1)) } }).catch(() => {});
      }
    });
    await sleep(3000);
    server.stop('SIGKILL');
    await server.exited;
    running = false;
    await Promise.all(loops);
    for (let i = 0; i < 100 && existsSync(`/proc/${writer}`); i++) await sleep(50);
    assert.ok(!existsSync(`/proc/${writer}`), 'the line writer ended with the server');
    const lines = stepLines(folder);
    assert.ok(lines.length >= 3, `${lines.length} steps recorded`);
    lines.forEach((line, i) => assert.equal(line.step, i + 1));
    // The server may have died between a step's two lines.
    const traced = traceEntries(folder).filter((e) => e.step).length;
    assert.ok(traced === lines.length || traced === lines.length - 1, `${traced} traced of ${lines.length}`);
  } finally {
    remove();
  }
});
