// Running the agent desktop image with podman for the deployment tests: why the tests cannot run
// on this machine (if so), the image build, containers and kube play pods named after this
// process, and MCP clients over HTTP.
import { execFile, execFileSync } from 'node:child_process';
import { chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const sdk = (path) => new URL(`../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url).href;
const { Client } = await import(sdk('client/index.js'));
const { StreamableHTTPClientTransport } = await import(sdk('client/streamableHttp.js'));

export const build = process.env.ZIVRA_BUILD;
if (!build) throw new Error('ZIVRA_BUILD must name the release build directory');
// runc and ulimits root may set: crun cannot start containers on some hosts (see README).
process.env.CONTAINERS_CONF ??= join(here, 'containers.conf');

const execFileAsync = promisify(execFile);
export const podman = async (...args) => (await execFileAsync('podman', args, { encoding: 'utf8', maxBuffer: 1 << 26 })).stdout;
export const podmanSync = (...args) => execFileSync('podman', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// The image's user: the token file must be readable by it and by nobody else.
export const desktopUid = 1000;

// The Debian release the image is built on: this machine's (deploy/base-image chooses it so, for
// the package's dependencies are those of the machine that built it).
export const debianRelease = (() => {
  const name = execFileSync(join(here, '../../deploy/base-image'), ['--release'], { encoding: 'utf8' }).trim();
  return { name, version: { bookworm: 12, trixie: 13 }[name] ?? name };
})();

// Why a desktop cannot serve over HTTP from this build, or undefined when it can.
export function whyNoHttp() {
  const help = execFileSync(join(build, 'zivra-mcp'), ['--help'], { encoding: 'utf8' });
  return /--http\b/.test(help) ? undefined : 'zivra-mcp of this build has no --http transport';
}

// Why containers cannot be built and run here, or undefined when they can.
export async function whyNoContainers() {
  // Building the image installs packages from Debian's repositories.
  let sources = '';
  try {
    sources = readFileSync('/etc/apt/sources.list.d/debian.sources', 'utf8');
  } catch {
    // the default mirror below
  }
  const mirror = /^URIs:\s*(\S+)/m.exec(sources)?.[1] ?? 'http://deb.debian.org/debian';
  try {
    const answer = await fetch(`${mirror.replace(/\/$/, '')}/dists/${debianRelease.name}/InRelease`, { method: 'HEAD', signal: AbortSignal.timeout(15000) });
    if (!answer.ok) return `the Debian repository ${mirror} answers ${answer.status}`;
  } catch {
    return `the Debian repository ${mirror} cannot be reached`;
  }
  try {
    execFileSync('podman', ['info'], { stdio: 'ignore', timeout: 120000 });
  } catch (error) {
    return error.code === 'ENOENT' ? 'podman is not installed' : `podman does not work here (podman info: ${error.message.split('\n')[0]})`;
  }
  return undefined;
}

// A scratch directory with a package from this build and a token file for the desktop's user.
export function prepare() {
  const dir = mkdtempSync(join(tmpdir(), 'zivra-deploy-test-'));
  execFileSync('cpack', ['-G', 'DEB', '--config', join(build, 'CPackConfig.cmake'), '-B', join(dir, 'package')], { stdio: 'ignore' });
  const deb = execFileSync('sh', ['-c', `ls "${dir}"/package/zivra_*.deb`], { encoding: 'utf8' }).trim();
  const token = randomBytes(32).toString('hex');
  // A directory of its own, mounted in place of the cluster's Secret by the kube play test.
  const secretDir = join(dir, 'secret');
  mkdirSync(secretDir, { mode: 0o500 });
  const tokenFile = join(secretDir, 'token');
  writeFileSync(tokenFile, token + '\n', { mode: 0o400 });
  chownSync(tokenFile, desktopUid, desktopUid);
  chownSync(secretDir, desktopUid, desktopUid);
  return { dir, deb, token, tokenFile, secretDir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Makes sure the base image is there (deploy/base-image).
export async function baseImage() {
  await execFileAsync(join(here, '../../deploy/base-image'), ['podman'], { maxBuffer: 1 << 26 });
}

// Builds the image from deploy/ with the package; resolves to its tag.
export async function buildImage(deb, tag) {
  await execFileAsync(join(here, '../../deploy/build-image'), [deb, tag], { maxBuffer: 1 << 26 });
  return tag;
}

// A TCP port free on loopback right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` (resolving to a value, or undefined to go on) every half second until it gives a
// value or `seconds` pass; then throws with `what`.
export async function pollFor(what, seconds, check) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} after ${seconds} s`);
    await pause(500);
  }
}

// The status of GET /healthz on a loopback port, or undefined when nothing answers.
export async function health(port) {
  const answer = await fetch(`http://127.0.0.1:${port}/healthz`, { signal: AbortSignal.timeout(5000) });
  return answer.status;
}

// An SDK client connected over the streamable HTTP transport.
export async function connect(port, token) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'zivra-deploy-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Calls a tool; resolves to {response, image}: zivra's response JSON and the image content.
export async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = result.content.find((c) => c.type === 'text')?.text;
  const response = JSON.parse(text);
  if (result.isError) throw new Error(`${name} failed: ${text}`);
  return { response, image: result.content.find((c) => c.type === 'image') };
}
