// The cost one tool call adds by going through zivra-mcp instead of running zivra directly, both
// driven from the same node process with the official MCP client: "direct" spawns build/zivra with
// the request on its standard input and waits for its answer, as an agent's own wrapper would;
// "server" calls the matching tool. Rounds alternate which goes first; prints per-call medians.
// A third figure compares the server's calls with zivra launched from C by hyperfine (median ms
// per case passed in as JSON), which has no launcher cost of node's own.
//   ZIVRA_MCP=build/zivra-mcp node bench/mcp_overhead.mjs build/zivra [rounds] [runs] ['{"displays":ms,..}']
import { spawn } from 'node:child_process';
import { median, timeEach } from './timing.mjs';
import { connect } from '../tests/mcp/harness.mjs';

const [zivra, rounds = '5', runs = '60', baselines = '{}'] = process.argv.slice(2);
const fromC = JSON.parse(baselines);

function runDirect(request) {
  return new Promise((resolve, reject) => {
    const child = spawn(zivra, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('close', () => {
      const response = JSON.parse(out);
      if (response.ok !== true) reject(new Error(out));
      resolve(response);
    });
    child.stdin.end(JSON.stringify(request));
  });
}

const cases = [
  { label: 'displays', key: 'displays', tool: 'displays', args: {}, request: { op: 'displays' } },
  { label: 'screenshot (JPEG 1280)', key: 'screenshot', tool: 'screenshot', args: {},
    request: { op: 'screenshot', settle_ms: 0, capture: { max_long_side: 1280 } } },
];

const client = await connect(['--settle-ms', '0']);
for (const c of cases) {
  const direct = [], server = [];
  await timeEach(5, () => runDirect(c.request));
  await timeEach(5, () => client.callTool({ name: c.tool, arguments: c.args }));
  for (let r = 0; r < Number(rounds); ++r) {
    const measureDirect = async () => direct.push(await timeEach(Number(runs), () => runDirect(c.request)));
    const measureServer = async () => server.push(await timeEach(Number(runs), async () => {
      const result = await client.callTool({ name: c.tool, arguments: c.args });
      if (result.isError) throw new Error(JSON.stringify(result));
    }));
    if (r % 2) { await measureServer(); await measureDirect(); } else { await measureDirect(); await measureServer(); }
  }
  const d = median(direct), s = median(server);
  console.log(`${c.label}: through the server ${s.toFixed(2)} ms per call`);
  console.log(`  against zivra spawned by node:    ${d.toFixed(2)} ms, added ${(s - d).toFixed(2)} ms (target < 2), ratio ${(s / d).toFixed(3)}`);
  if (fromC[c.key]) {
    const h = fromC[c.key];
    console.log(`  against zivra run from C (hyperfine): ${h.toFixed(2)} ms, added ${(s - h).toFixed(2)} ms (target < 2), ratio ${(s / h).toFixed(3)}`);
  }
}
await client.close();
