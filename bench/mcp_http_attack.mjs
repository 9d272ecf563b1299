// zivra-mcp over HTTP under the slow-connection attack: the 8 clients x 50 calls of
// bench/mcp_http.mjs (authenticated SDK clients on 127.0.0.1), alone and while 1,100 connections
// from 127.0.0.2 each send a request line and then one header line every 4 s (reopened when the
// server closes them), in alternating rounds against the same server. Reports the honest
// clients' call times under attack against those without (median, 90th percentile, slowest),
// and the health probe's times under attack.
//   ZIVRA_MCP=build/zivra-mcp node bench/mcp_http_attack.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { concurrentCalls } from './concurrent_calls.mjs';
import { startHttp } from '../tests/mcp/harness.mjs';
import { openFileLimit, slowClients } from '../tests/mcp/slow_clients.mjs';

const rounds = Number(process.argv[2] ?? 3);
if (openFileLimit() < 1500) throw new Error(`this process may open only ${openFileLimit()} descriptors; 1,100 connections need more`);
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor(q * (values.length - 1))];

const dir = mkdtempSync(join(tmpdir(), 'zivra-bench-'));
writeFileSync(join(dir, 'token'), 'bench-token\n');
const server = await startHttp(['--settle-ms', '0', '--token-file', join(dir, 'token')]);
const headers = { Authorization: 'Bearer bench-token' };
const port = Number(new URL(server.url).port);
const health = server.url.replace('/mcp', '/healthz');

// A health probe on a connection of its own, as a cluster makes it: its time in ms, or Infinity
// when it is not answered 200 within 10 s.
const probe = () => new Promise((resolve) => {
  const start = performance.now();
  const req = request(health, { agent: false, timeout: 10000 }, (response) => {
    response.resume();
    resolve(response.statusCode === 200 ? performance.now() - start : Infinity);
  });
  req.on('timeout', () => req.destroy());
  req.on('error', () => resolve(Infinity));
  req.end();
});

const alone = [], attacked = [], probes = [];
for (let round = 0; round < rounds; ++round) {
  // Alternating which goes first, so that neither always runs on a warmer machine.
  for (const underAttack of round % 2 ? [true, false] : [false, true]) {
    let attack, probing = true, prober;
    if (underAttack) {
      attack = await slowClients({ port, addresses: ['127.0.0.2'], perAddress: 1100, intervalMs: 4000 });
      prober = (async () => {
        while (probing) {
          probes.push(await probe());
          await new Promise((resolve) => setTimeout(resolve, 500));
        }
      })();
    }
    const run = await concurrentCalls(server.url, { headers, timeoutMs: 30000 }).catch((error) => error);
    probing = false;
    await prober;
    attack?.stop();
    if (run instanceof Error) {
      console.log(`  round ${round + 1}, ${underAttack ? 'under attack' : 'alone'}: ${run.message}`);
      await server.stop();
      process.exit(1);
    }
    (underAttack ? attacked : alone).push(...run.times);
    console.log(`  round ${round + 1}, ${underAttack ? 'under attack' : 'alone       '}: ${run.good}/400 answered ok, ` +
      `${run.missing} lost, ${run.twice} answered twice, in ${(run.elapsed / 1000).toFixed(1)} s` +
      (underAttack ? `; the server closed ${attack.closed} slow connections` : ''));
  }
}
const line = (label, f) => console.log(`  ${label.padEnd(16)} alone ${f(alone).toFixed(1)} ms, under attack ${f(attacked).toFixed(1)} ms, ratio ${(f(attacked) / f(alone)).toFixed(2)}`);
console.log(`the honest clients' ${alone.length} + ${attacked.length} calls:`);
line('median', (t) => quantile(t, 0.5));
line('90th percentile', (t) => quantile(t, 0.9));
line('slowest', (t) => Math.max(...t));
console.log(`health probes under attack: ${probes.length}, median ${quantile(probes, 0.5).toFixed(1)} ms, slowest ${Math.max(...probes).toFixed(1)} ms`);
await server.stop();
rmSync(dir, { recursive: true, force: true });
