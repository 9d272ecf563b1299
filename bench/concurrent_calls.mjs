// Several SDK clients calling a served desktop at once: each connects, then makes its calls one
// after another, all clients together. Shared by the HTTP benchmarks.
import { performance } from 'node:perf_hooks';
import { connectHttp } from '../tests/mcp/harness.mjs';

// `clients` SDK clients of `url` (sending `headers`) make `calls` `displays` calls each, at once.
// Resolves to { times, good, missing, twice, elapsed }: each call's time in ms, the answers that
// were ok, the request ids no answer came for or that were answered more than once, and the whole
// run's time in ms. A call that takes longer than `timeoutMs` counts as failed; rejects when the
// clients cannot connect within it.
export async function concurrentCalls(url, { clients = 8, calls = 50, headers = {}, timeoutMs = 60000 } = {}) {
  // Every JSON-RPC answer each client receives, counted by request id.
  const answers = [];
  const countingFetch = (counts) => async (target, init) => {
    const response = await fetch(target, init);
    if (init?.method === 'POST' && (response.headers.get('content-type') ?? '').startsWith('application/json')) {
      for (const message of [].concat(JSON.parse(await response.clone().text()))) {
        if (message.id !== undefined) counts.set(message.id, (counts.get(message.id) ?? 0) + 1);
      }
    }
    return response;
  };
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the clients could not connect within ${timeoutMs} ms`)), timeoutMs);
  });
  const connected = await Promise.race([late, Promise.all(Array.from({ length: clients }, () => {
    const counts = new Map();
    answers.push(counts);
    return connectHttp(url, headers, { fetch: countingFetch(counts) });
  }))]).finally(() => clearTimeout(timer));
  const times = [];
  let good = 0;
  const started = performance.now();
  await Promise.all(connected.map(async (client) => {
    for (let i = 0; i < calls; ++i) {
      const start = performance.now();
      try {
        const result = await client.callTool({ name: 'displays', arguments: {} }, undefined, { timeout: timeoutMs });
        if (!result.isError && JSON.parse(result.content[0].text).ok === true) ++good;
      } catch {
        // Counted as missing below.
      }
      times.push(performance.now() - start);
    }
  }));
  const elapsed = performance.now() - started;
  // Each client's initialize (id 0), then its calls: ids 1..calls.
  let missing = 0, twice = 0;
  for (const counts of answers) {
    for (let id = 1; id <= calls; ++id) {
      const n = counts.get(id) ?? 0;
      if (n === 0) ++missing;
      if (n > 1) ++twice;
    }
  }
  await Promise.all(connected.map((client) => client.close()));
  return { times, good, missing, twice, elapsed };
}
