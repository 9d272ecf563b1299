// Slow clients for the HTTP limits' test and benchmark: connections that send a request line and
// then one header line every interval, never finishing their headers, from given local addresses.
// A connection the server closes is opened again at the next interval, so the pressure stays.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';

// Opens `perAddress` connections from each of `addresses` to `host`:`port`. Resolves, once every
// first attempt has connected or been closed, to { connected, closed, stop() }: the connections
// open now, those the server has closed so far, and a function that ends them all.
export async function slowClients({ port, host = '127.0.0.1', addresses = ['127.0.0.2'], perAddress = 1100,
  intervalMs = 4000 }) {
  const open = new Set();
  const reopen = [];
  let closed = 0;
  let stopped = false;
  let line = 0;
  const attempt = (localAddress) => new Promise((settled) => {
    const socket = connect({ port, host, localAddress });
    socket.setNoDelay(true);
    socket.on('connect', () => {
      open.add(socket);
      socket.write('POST /mcp HTTP/1.1\r\nHost: slow.example\r\n');
      settled();
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      open.delete(socket);
      ++closed;
      if (!stopped) reopen.push(localAddress);
      settled();
    });
  });
  await Promise.all(addresses.flatMap((address) => Array.from({ length: perAddress }, () => attempt(address))));
  const timer = setInterval(() => {
    ++line;
    for (const socket of open) socket.write(`X-Slow-${line}: ${line}\r\n`);
    for (const address of reopen.splice(0)) attempt(address);
  }, intervalMs);
  return {
    get connected() { return open.size; },
    get closed() { return closed; },
    stop: () => {
      stopped = true;
      clearInterval(timer);
      for (const socket of open) socket.destroy();
    },
  };
}

// The soft limit on this process's open descriptors (node raises it to the hard limit as it
// starts).
export function openFileLimit() {
  const limits = readFileSync('/proc/self/limits', 'utf8');
  return Number(/Max open files\s+(\d+)/.exec(limits)?.[1] ?? 1024);
}
