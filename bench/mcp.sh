#!/usr/bin/env bash
# The cost per tool call of going through zivra-mcp instead of running zivra directly, side by
# side on the same private Xvfb desktop (bench/mcp_overhead.mjs). Target: under 2 ms added.
# Also the size of the tool list, which a model carries in its context on every turn: compact
# JSON of the tools/list result's "tools", as a client receives it. Budget: 9 KiB.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps --bench
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build zivra zivra-mcp >/dev/null
  exec scripts/with-desktop -- "$0" --on-desktop
fi
tools=$(printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' | build/zivra-mcp | sed -n 2p | jq -c '.result.tools' | tr -d '\n' | wc -c)
echo "tool list: $tools bytes of 9216"
# zivra alone, launched without node in the way.
json=$(mktemp)
hyperfine -N --style none --warmup 10 --runs "${RUNS:-60}" --export-json "$json" \
  "build/zivra '{\"op\":\"displays\"}'" \
  "build/zivra '{\"op\":\"screenshot\",\"settle_ms\":0,\"capture\":{\"max_long_side\":1280}}'" >/dev/null
baselines=$(jq -c '{displays: (.results[0].median * 1000), screenshot: (.results[1].median * 1000)}' "$json")
rm -f "$json"
ZIVRA_MCP=build/zivra-mcp node bench/mcp_overhead.mjs build/zivra "${ROUNDS:-5}" "${RUNS:-60}" "$baselines"
