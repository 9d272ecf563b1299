// Shared pieces of the zivra-mcp tests: the server under test, an official SDK client connected
// to it over stdio or HTTP, and a raw line-level session for what a well-behaved client never
// sends.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, connect as netConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

export const serverPath = process.env.ZIVRA_MCP;
if (!serverPath) throw new Error('ZIVRA_MCP must name the built zivra-mcp');

// Connects the SDK client to a fresh server started with `args` and environment `env`.
export async function connect(args = [], env = {}) {
  const transport = new StdioClientTransport({
    command: serverPath,
    args,
    env: { ...process.env, ...env },
    stderr: 'inherit',
  });
  const client = new Client({ name: 'zivra-mcp-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// A scratch directory removed by the returned function.
export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'zivra-mcp-test-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The server on raw pipes: send(line) writes one line; next() resolves to the next parsed line
// it writes; close() ends its input and resolves to its exit code.
export function rawSession(args = [], env = {}) {
  const child = spawn(serverPath, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const parsed = JSON.parse(line);
    const waiter = waiters.shift();
    if (waiter) waiter(parsed);
    else lines.push(parsed);
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  return {
    send: (line) => child.stdin.write(line + '\n'),
    next: () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiters.push(resolve))),
    close: () => {
      child.stdin.end();
      return exited;
    },
    exited,
  };
}

// The parsed JSON of a result's first text content.
export function responseOf(result) {
  return JSON.parse(result.content.find((c) => c.type === 'text').text);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The server serving HTTP on a free loopback port (unless `args` name another address), started
// with `args` and `env`, and with at most `fileLimit` open descriptors when given. Resolves once
// it listens to { url, stop(signal) -> exit code, exited }; rejects with what it wrote to
// standard error when it exits first.
export function startHttp(args = [], env = {}, { fileLimit } = {}) {
  const full = args.includes('--http') ? args : ['--http', '127.0.0.1:0', ...args];
  const [command, commandArgs] = fileLimit
    ? ['/bin/sh', ['-c', 'ulimit -n "$0" && exec "$@"', String(fileLimit), serverPath, ...full]]
    : [serverPath, full];
  const child = spawn(command, commandArgs, { env: { ...process.env, ...env }, stdio: ['ignore', 'inherit', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  return new Promise((resolve, reject) => {
    let err = '';
    let listening = false;
    child.stderr.on('data', (chunk) => {
      if (listening) {
        process.stderr.write(chunk);
        return;
      }
      err += chunk;
      const match = /serving (\S+)/.exec(err);
      if (match) {
        listening = true;
        resolve({
          url: match[1],
          pid: child.pid,
          exited,
          stop: (signal = 'SIGTERM') => {
            child.kill(signal);
            return exited;
          },
        });
      }
    });
    exited.then((code) => { if (!listening) reject(Object.assign(new Error(err), { code })); });
  });
}

// The SDK client connected to an HTTP server at `url`, sending `headers` with every request;
// `options` go to the SDK transport (a `fetch` of its own, say).
export async function connectHttp(url, headers = {}, options = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers }, ...options });
  const client = new Client({ name: 'zivra-mcp-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Whether a connection to a listening socket on 127.0.0.1 succeeds: not on a machine whose
// loopback interface is down (a network namespace of its own, as a fresh machine's offline test
// step has), where the HTTP tests skip, saying why.
export async function loopbackReachable() {
  const server = createServer((socket) => socket.end());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const reached = await new Promise((resolve) => {
    const socket = netConnect(server.address().port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
  server.close();
  return reached;
}
