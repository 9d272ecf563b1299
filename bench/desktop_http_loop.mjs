// Screenshots through a desktop container's MCP server over HTTP, one after another from one SDK
// client for the given seconds, as an agent that never pauses to think would take them.
//   node bench/desktop_http_loop.mjs PORT TOKEN_FILE SECONDS
// Prints how many it took.
import { readFileSync } from 'node:fs';
import { call, connect } from '../tests/deploy/containers.mjs';

const [port, tokenFile, seconds] = process.argv.slice(2);
const client = await connect(Number(port), readFileSync(tokenFile, 'utf8').split('\n')[0]);
const end = Date.now() + Number(seconds) * 1000;
let shots = 0;
while (Date.now() < end) {
  await call(client, 'screenshot');
  shots++;
}
await client.close();
console.log(shots);
