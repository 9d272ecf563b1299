// The agent desktop image end to end: built from deploy/ with this build's package, three
// containers at once on their own loopback ports, each driven by the official MCP SDK client over
// streamable HTTP, then stopped with SIGTERM; and the cluster's pod template run by podman kube play.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chownSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { stringify } from 'yaml';
import { only, readManifests, validate } from './manifests.mjs';
import { baseImage, buildImage, call, connect, debianRelease, desktopUid, freePort, health, podman, podmanSync, pollFor, prepare, whyNoContainers, whyNoHttp } from './containers.mjs';

const noContainers = await whyNoContainers();
const skip = noContainers ?? whyNoHttp();
const tag = 'localhost/zivra-desktop:test';
const prefix = `zivra-test-${process.pid}`;
let scratch;

before(async () => {
  if (noContainers) return;
  scratch = prepare();
  await baseImage();
  if (!skip) await buildImage(scratch.deb, tag);
});
after(() => {
  if (noContainers) return;
  // Whatever a failed test left behind, by the names this run gave it.
  const names = podmanSync('ps', '-a', '--format', '{{.Names}}').split('\n').filter((n) => n.startsWith(prefix));
  if (names.length) podmanSync('rm', '-f', '-t', '0', ...names);
  const pods = podmanSync('pod', 'ps', '--format', '{{.Name}}').split('\n').filter((n) => n.startsWith(prefix));
  if (pods.length) podmanSync('pod', 'rm', '-f', '-t', '0', ...pods);
  scratch?.remove();
});

test(`the package installs with apt-get on a brand-new Debian ${debianRelease.version} and answers`, { skip: noContainers }, async () => {
  // The base image is a minimal root of the release this build was made on, as a new machine has it.
  const deb = scratch.deb.split('/').pop();
  const out = await podman('run', '--rm', '--name', `${prefix}-fresh`, '-v', `${scratch.deb}:/root/${deb}:ro`, '-w', '/root',
    `debian:${debianRelease.name}-slim`, 'bash', '-c',
    `apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./${deb} >/dev/null && zivra '{"op":"version"}' && command -v zivra zivra-mcp`);
  const [answer, ...paths] = out.trim().split('\n');
  const version = JSON.parse(answer);
  assert.equal(version.ok, true);
  assert.equal(version.op, 'version');
  assert.deepEqual(paths, ['/usr/bin/zivra', '/usr/bin/zivra-mcp']);
});

// Waits until the desktop on `port` reports healthy; fails early, with its log, if `container`
// ends first.
async function healthy(container, port) {
  const state = await pollFor(`${container} to serve /healthz`, 180, async () => {
    const status = (await podman('inspect', '--format', '{{.State.Status}}', container)).trim();
    if (status !== 'running') return status;
    return (await health(port)) === 200 ? status : undefined;
  });
  if (state !== 'running') assert.fail(`${container} is ${state}; log:\n${await podman('logs', container)}`);
}

// Drives one desktop: a screenshot of its own screen, a click on its xterm, and a command typed
// into the xterm whose output file is then read inside the container.
async function driveDesktop({ container, port, size }, token) {
  const client = await connect(port, token);
  try {
    const [width, height] = size.split('x').map(Number);
    // The server may answer before the xterm the desktop starts with has its window.
    const shot = await pollFor(`${container}'s xterm to show`, 120, async () => {
      const taken = await call(client, 'screenshot');
      return taken.response.frontmost?.pid ? taken : undefined;
    });
    assert.equal(shot.response.display.pixel_width, width, `${container}: its own screen`);
    assert.equal(shot.response.display.pixel_height, height, `${container}: its own screen`);
    assert.equal(shot.image?.mimeType, 'image/jpeg');
    const picture = shot.response.screenshot;
    assert.equal(Math.max(picture.width, picture.height), Math.min(1280, Math.max(width, height)));

    // The xterm is the frontmost application.
    const xterm = shot.response.frontmost;
    assert.match(xterm.name, /xterm/i, `${container}: frontmost ${JSON.stringify(xterm)}`);
    const { response: listing } = await call(client, 'windows', { bundle_id: xterm.bundle_id });
    const bounds = listing.windows[0].bounds;
    const toPicture = (x, y) => ({ x: Math.round(((x - picture.bounds.x) * picture.width) / picture.bounds.width),
      y: Math.round(((y - picture.bounds.y) * picture.height) / picture.bounds.height) });
    const target = toPicture(bounds.x + bounds.width / 2, bounds.y + bounds.height / 2);
    const { response: clicked } = await call(client, 'click', target);
    assert.deepEqual(clicked.cursor, target, `${container}: the pointer is where the click was asked`);
    assert.equal(clicked.frontmost.pid, xterm.pid);

    const word = `typed-into-${container}`;
    await call(client, 'type', { text: `echo ${word} > typed.txt` });
    await call(client, 'key', { keys: 'Return' });
    const written = await pollFor(`${container}'s xterm to run the typed command`, 60, async () => {
      const text = await podman('exec', container, 'cat', '/home/desktop/typed.txt');
      return text.trim() === word ? text.trim() : undefined;
    });
    assert.equal(written, word);

    // The live view on the same port: the page for anyone, frames of this screen with the token.
    const page = await fetch(`http://127.0.0.1:${port}/view`);
    assert.equal(page.status, 200, `${container}: the view's page`);
    assert.match(await page.text(), /<canvas id="frame"/);
    const controller = new AbortController();
    const frames = await fetch(`http://127.0.0.1:${port}/view/frames`,
      { headers: { Authorization: `Bearer ${token}`, 'Zivra-Viewer': `container${port}` }, signal: controller.signal });
    assert.equal(frames.status, 200, `${container}: the view's frames`);
    const reader = frames.body.getReader();
    let head = '';
    while (!head.includes('\r\n\r\n')) head += Buffer.from((await reader.read()).value).toString('latin1');
    controller.abort();
    const shown = Math.max(width, height) > 1280 ? 1280 : Math.max(width, height);
    assert.match(head, new RegExp(`X-Frame-Bounds: 0,0,${width},${height}`), `${container}: a frame of its own screen`);
    assert.match(head, new RegExp(`X-Frame-(Width|Height): ${shown}\r`), `${container}: at the view's size`);
  } finally {
    await client.close();
  }
}

test('three desktops at once, each serving its own screen over HTTP, stop cleanly', { skip }, async () => {
  // Different screen sizes, so that each answer shows whose screen it is; the first keeps the
  // image's default.
  const desktops = [];
  const recording = join(scratch.dir, 'recording');
  for (const size of ['1920x1080', '1280x1024', '1024x768']) {
    const container = `${prefix}-${desktops.length}`;
    const port = await freePort();
    const env = size === '1920x1080' ? [] : ['-e', `ZIVRA_SCREEN_SIZE=${size}`];
    // The first desktop records onto a volume, as its user.
    if (desktops.length === 0) {
      mkdirSync(recording, { mode: 0o700 });
      chownSync(recording, desktopUid, desktopUid);
      env.push('-v', `${recording}:/recording`, '-e', 'ZIVRA_RECORD_DIR=/recording');
    }
    await podman('run', '-d', '--name', container, '-p', `127.0.0.1:${port}:8080`,
      '-v', `${scratch.tokenFile}:/run/secrets/zivra/token:ro`, ...env, tag);
    desktops.push({ container, port, size });
  }
  await Promise.all(desktops.map((d) => healthy(d.container, d.port)));

  // The token guards every desktop.
  const refused = await fetch(`http://127.0.0.1:${desktops[0].port}/mcp`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  assert.equal(refused.status, 401);

  // Only the desktop's own processes reach its X server. A sidecar shares the pod's network
  // namespace (and with it any abstract socket) but not the container's files; a process started
  // in the container is not one of the desktop's and lacks its X cookie. Both see no display; the
  // same request with the desktop's cookie sees the screen, so the refusals are the server's.
  const ask = '{"op":"displays"}';
  const { container } = desktops[0];
  const cookie = `XAUTHORITY=/tmp/runtime-${desktopUid}/xauthority`;
  const outsiders = [
    ['a sidecar in the network namespace', ['run', '--rm', '--name', `${prefix}-sidecar`, '--network', `container:${container}`,
      '-e', 'DISPLAY=:0', '--entrypoint', 'zivra', tag, ask], 0],
    ['a process in the container without the cookie', ['exec', '-e', 'DISPLAY=:0', container, 'zivra', ask], 0],
    ['a process in the container with the cookie', ['exec', '-e', 'DISPLAY=:0', '-e', cookie, container, 'zivra', ask], 1],
  ];
  for (const [label, args, expected] of outsiders) {
    const answer = JSON.parse(await podman(...args));
    assert.equal(answer.displays?.length ?? 0, expected, `${label}: ${JSON.stringify(answer)}`);
  }

  await Promise.all(desktops.map((d) => driveDesktop(d, scratch.token)));

  // SIGTERM stops every desktop's processes and the entry point exits 0; podman would kill it
  // after the timeout (exit 137) if any of them held on.
  await Promise.all(desktops.map((d) => podman('stop', '-t', '60', d.container)));
  for (const { container } of desktops) {
    const code = (await podman('inspect', '--format', '{{.State.ExitCode}}', container)).trim();
    assert.equal(code, '0', `${container} exit status; log:\n${await podman('logs', container)}`);
  }
  await podman('rm', ...desktops.map((d) => d.container));

  // The recording on the volume: a whole line for each call, their pictures, the viewer, and
  // the screen as video, which ffmpeg decodes (where it is installed).
  const steps = readFileSync(join(recording, 'steps.jsonl'), 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  const tools = steps.map((step) => step.tool);
  for (const tool of ['screenshot', 'windows', 'click', 'type', 'key']) assert.ok(tools.includes(tool), `${tool} in ${tools}`);
  for (const step of steps) if (step.picture) assert.ok(existsSync(join(recording, step.picture)), step.picture);
  assert.ok(existsSync(join(recording, 'index.html')));
  assert.match(readFileSync(join(recording, 'actions.vtt'), 'utf8'), /^WEBVTT\n\n[\s\S]*\nclick /);
  let ffprobe = true;
  try { execFileSync('ffprobe', ['-version'], { stdio: 'ignore' }); } catch { ffprobe = false; }
  if (ffprobe) {
    const frames = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
      'stream=codec_name,nb_read_frames', '-of', 'csv=p=0', join(recording, 'screen.webm')], { encoding: 'utf8' }).trim();
    const [codec, count] = frames.split(',');
    assert.equal(codec, 'vp8');
    assert.ok(Number(count) >= 1, frames);
  }
});

test('the pod template of the StatefulSet runs under podman kube play, unprivileged', { skip }, async () => {
  const documents = readManifests();
  const template = only(documents, 'StatefulSet').spec.template;
  const port = await freePort();
  const name = `${prefix}-kube`;
  const pod = {
    apiVersion: 'v1',
    kind: 'Pod',
    metadata: { name, labels: template.metadata.labels },
    spec: {
      ...template.spec,
      containers: template.spec.containers.map((c) => ({
        ...c,
        image: tag,
        imagePullPolicy: 'Never',
        ports: c.ports.map((p) => ({ ...p, hostIP: '127.0.0.1', hostPort: port })),
      })),
      // This machine's token file stands in for the cluster's Secret.
      volumes: template.spec.volumes.map((v) => (v.secret ? { name: v.name, hostPath: { path: scratch.secretDir, type: 'Directory' } } : v)),
    },
  };
  validate(pod);
  const file = join(scratch.dir, 'pod.yaml');
  writeFileSync(file, stringify(pod));
  await podman('kube', 'play', file);
  const container = `${name}-desktop`;
  await healthy(container, port);

  // Its own screen, and a command typed into its xterm writes a file in the desktop's home: the
  // desktop works on the read-only image with its scratch volumes.
  const env = Object.fromEntries(template.spec.containers[0].env.map((e) => [e.name, e.value]));
  await driveDesktop({ container, port, size: env.ZIVRA_SCREEN_SIZE }, scratch.token);
  await assert.rejects(podman('exec', container, 'touch', '/usr/local/bin/written'), /Read-only file system/);
  // The security context took hold: the desktop's user, no capabilities, no privilege gain.
  const status = await podman('exec', container, 'cat', '/proc/1/status');
  const field = (key) => new RegExp(`^${key}:\\s*(.*)$`, 'm').exec(status)[1];
  assert.equal(field('Uid').split(/\s+/)[0], String(template.spec.securityContext.runAsUser));
  assert.equal(BigInt(`0x${field('CapEff')}`), 0n);
  assert.equal(BigInt(`0x${field('CapPrm')}`), 0n);
  assert.equal(field('NoNewPrivs'), '1');

  await podman('pod', 'stop', '-t', '60', name);
  const code = (await podman('inspect', '--format', '{{.State.ExitCode}}', container)).trim();
  assert.equal(code, '0', `exit status; log:\n${await podman('logs', container)}`);
  await podman('pod', 'rm', name);
});
