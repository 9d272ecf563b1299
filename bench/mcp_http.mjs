// zivra-mcp over the streamable HTTP transport against the same server over stdio, both driven by
// the official MCP client from one node process on the same desktop:
//   1. the added cost of one call over HTTP (a ping, which runs no zivra, and a displays call):
//      the calls alternate between the transports, so that both see the same load, and the
//      figure is the median of the differences of neighbouring pairs. The SDK client sends
//      through a fetch of node:http with kept-alive connections, and through node's built-in
//      fetch, whose own cost per POST is shown against a node:http server's canned answer;
//   2. 8 clients x 50 calls at once: every request answered exactly once;
//   3. the server's resident memory after 1,000 screenshot calls against after 100.
//   ZIVRA_MCP=build/zivra-mcp node bench/mcp_http.mjs [rounds] [runs]
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { concurrentCalls } from './concurrent_calls.mjs';
import { median, timeEach } from './timing.mjs';
import { connect, connectHttp, startHttp } from '../tests/mcp/harness.mjs';

const [rounds = '5', runs = '100'] = process.argv.slice(2);
async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(JSON.stringify(result));
  return result;
}

// A fetch for the SDK transport on node:http, over connections kept alive.
const agent = new http.Agent({ keepAlive: true });
function nodeHttpFetch(url, init = {}) {
  return new Promise((resolve, reject) => {
    const headers = Object.fromEntries(new Headers(init.headers ?? {}));
    const request = http.request(url, { method: init.method ?? 'GET', headers, agent, signal: init.signal }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('error', reject);
      response.on('end', () => {
        const answerHeaders = new Headers();
        for (const [name, value] of Object.entries(response.headers)) answerHeaders.set(name, [].concat(value).join(', '));
        const body = [202, 204, 304].includes(response.statusCode) ? null : Buffer.concat(chunks);
        resolve(new Response(body, { status: response.statusCode, headers: answerHeaders }));
      });
    });
    request.on('error', reject);
    request.end(init.body);
  });
}

const args = ['--settle-ms', '0'];
const stdio = await connect(args);
const server = await startHttp(args);
const overNodeHttp = await connectHttp(server.url, {}, { fetch: nodeHttpFetch });
const overFetch = await connectHttp(server.url);

console.log('1. the added cost of a call over HTTP (target under 1 ms)');
const cases = [
  { label: 'ping (no zivra run)', run: (client) => client.ping() },
  { label: 'displays', run: (client) => call(client, 'displays') },
];
for (const [label, httpClient] of [['node:http', overNodeHttp], ['built-in fetch', overFetch]]) {
  for (const c of cases) {
    const overStdio = [], overHttp = [], added = [];
    await timeEach(10, () => c.run(stdio));
    await timeEach(10, () => c.run(httpClient));
    for (let i = 0; i < Number(rounds) * Number(runs); ++i) {
      const pair = i % 2 ? [httpClient, stdio] : [stdio, httpClient];
      const times = new Map();
      for (const client of pair) times.set(client, await timeEach(1, () => c.run(client)));
      overStdio.push(times.get(stdio));
      overHttp.push(times.get(httpClient));
      added.push(times.get(httpClient) - times.get(stdio));
    }
    const s = median(overStdio), h = median(overHttp);
    console.log(`  ${c.label}, SDK client on ${label}: stdio ${s.toFixed(3)} ms, HTTP ${h.toFixed(3)} ms: added ${median(added).toFixed(3)} ms, ratio ${(h / s).toFixed(3)}`);
  }
}
await stdio.close();
await overFetch.close();

// The peer: node's own HTTP server answering every POST with a canned ping answer, in a process
// of its own as zivra-mcp is.
const peer = spawn(process.execPath, ['-e', `
  const http = require('node:http');
  const server = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      response.setHeader('content-type', 'application/json');
      response.end('{"id":1,"jsonrpc":"2.0","result":{}}');
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));`], { stdio: ['ignore', 'pipe', 'inherit'] });
const peerPort = await new Promise((resolve) => peer.stdout.once('data', (data) => resolve(Number(data))));
const peerUrl = `http://127.0.0.1:${peerPort}/mcp`;
const session = overNodeHttp.transport.sessionId;
const pingBody = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
const headers = { 'content-type': 'application/json', accept: 'application/json, text/event-stream', 'mcp-session-id': session };
const fetchPing = (url) => async () => { const r = await fetch(url, { method: 'POST', headers, body: pingBody }); await r.text(); };
const ours = [], theirs = [];
for (let r = 0; r < Number(rounds); ++r) {
  ours.push(await timeEach(Number(runs), fetchPing(server.url)));
  theirs.push(await timeEach(Number(runs), fetchPing(peerUrl)));
}
console.log(`  a ping POSTed with built-in fetch: zivra-mcp ${median(ours).toFixed(3)} ms against node:http's canned answer ${median(theirs).toFixed(3)} ms, ratio ${(median(ours) / median(theirs)).toFixed(3)}`);
peer.kill();
const httpClient = overNodeHttp;

console.log('2. 8 clients x 50 calls at once');
const run = await concurrentCalls(server.url);
console.log(`  ${run.good}/400 answered ok, ${run.missing} lost, ${run.twice} answered twice, in ${(run.elapsed / 1000).toFixed(1)} s (${(run.elapsed / 400).toFixed(1)} ms per call)`);

console.log('3. resident memory after 1,000 screenshot calls against after 100');
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, 'utf8'))[1]);
for (let i = 0; i < 100; ++i) await call(httpClient, 'screenshot');
const after100 = rss();
for (let i = 100; i < 1000; ++i) await call(httpClient, 'screenshot');
const after1000 = rss();
console.log(`  after 100: ${after100} KiB, after 1000: ${after1000} KiB, ratio ${(after1000 / after100).toFixed(3)} (target within 10 %)`);
await httpClient.close();
agent.destroy();
await server.stop();
