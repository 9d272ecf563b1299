// Slow clients for the HTTP limits' test and benchmark: connections that send a request line and
// then one header line every interval, never finishing their headers, from given local addresses.
// With `reopen`, a connection the server closes is opened again at the next interval, so the
// pressure stays.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';

// Opens `perAddress` connections from each of `addresses` to `host`:`port`. Resolves, once every
// first attempt has connected or been closed, to { connected, closed, quiet(), stop() }: the
// connections open now, those the server has closed so far, a wait until the server has closed
// none for half a second (it has dealt with the connections opened so far), and a function
// that ends them all.
export async function slowClients({ port, host = '127.0.0.1', addresses = ['127.0.0.2'], perAddress = 1100,
  intervalMs = 4000, reopen: reopening = true }) {
  const open = new Set();
  const sockets = new Set();  // open or still connecting
  const reopen = [];
  let closed = 0;
  let stopped = false;
  let line = 0;
  const attempt = (localAddress) => new Promise((settled) => {
    const socket = connect({ port, host, localAddress });
    sockets.add(socket);
    socket.setNoDelay(true);
    socket.on('connect', () => {
      open.add(socket);
      socket.write('POST /mcp HTTP/1.1\r\nHost: slow.example\r\n');
      settled();
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      open.delete(socket);
      sockets.delete(socket);
      ++closed;
      if (!stopped && reopening) reopen.push(localAddress);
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
    quiet: async () => {
      for (let last = -1; last !== closed;) {
        last = closed;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    },
    stop: () => {
      stopped = true;
      clearInterval(timer);
      for (const socket of sockets) socket.destroy();
    },
  };
}

// The soft limit on this process's open descriptors (node raises it to the hard limit as it
// starts).
export function openFileLimit() {
  const limits = readFileSync('/proc/self/limits', 'utf8');
  return Number(/Max open files\s+(\d+)/.exec(limits)?.[1] ?? 1024);
}
