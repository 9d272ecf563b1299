// Shared pieces of the zivra-mcp tests: the server under test, an official SDK client connected
// to it, and a raw line-level session for what a well-behaved client never sends.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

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
