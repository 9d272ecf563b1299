// Runs a list of tool calls through zivra-mcp with the official SDK client, for the desktop
// tests written in C++ (which check the fixture windows' logs). Usage:
//   node run_calls.mjs '{"args":[server args],"calls":[{"name":..,"arguments":{..}},..]}'
//   node run_calls.mjs '{"args":[..],"raw":["line",..]}'   one line each, its answer read back
// With "http":true the calls go over the streamable HTTP transport to a server on a loopback port;
// with "url" to the server already serving there.
// Prints one JSON line: {"tools":[names], "results":[{"isError","texts","images"}..]} or, raw,
// {"answers":[..]}. $ZIVRA_MCP names the server.
import { connect, connectHttp, rawSession, startHttp } from './harness.mjs';

const spec = JSON.parse(process.argv[2]);
const out = {};
if (spec.raw) {
  const session = rawSession(spec.args ?? []);
  out.answers = [];
  for (const line of spec.raw) {
    session.send(line);
    out.answers.push(await session.next());
  }
  out.exit = await session.close();
} else {
  const server = spec.http ? await startHttp(spec.args ?? []) : null;
  const url = spec.url ?? server?.url;
  const client = url ? await connectHttp(url) : await connect(spec.args ?? []);
  out.tools = (await client.listTools()).tools.map((t) => t.name);
  out.results = [];
  for (const call of spec.calls) {
    const result = await client.callTool(call, undefined, { timeout: 120000 });
    out.results.push({
      isError: result.isError === true,
      texts: result.content.filter((c) => c.type === 'text').map((c) => c.text),
      images: result.content.filter((c) => c.type === 'image').map((c) => ({ mimeType: c.mimeType, data: c.data })),
    });
  }
  await client.close();
  if (server) out.exit = await server.stop();
}
process.stdout.write(JSON.stringify(out) + '\n');
