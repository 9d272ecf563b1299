#!/usr/bin/env bash
# The cost per tool call of going through zivra-mcp instead of running zivra directly, side by
# side on the same private Xvfb desktop (bench/mcp_overhead.mjs). Target: under 2 ms added.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps --bench
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build zivra zivra-mcp >/dev/null
  exec scripts/with-desktop -- "$0" --on-desktop
fi
# zivra alone, launched without node in the way.
json=$(mktemp)
hyperfine -N --style none --warmup 10 --runs "${RUNS:-60}" --export-json "$json" \
  "build/zivra '{\"op\":\"displays\"}'" \
  "build/zivra '{\"op\":\"screenshot\",\"settle_ms\":0,\"capture\":{\"max_long_side\":1280}}'" >/dev/null
baselines=$(jq -c '{displays: (.results[0].median * 1000), screenshot: (.results[1].median * 1000)}' "$json")
rm -f "$json"
ZIVRA_MCP=build/zivra-mcp node bench/mcp_overhead.mjs build/zivra "${ROUNDS:-5}" "${RUNS:-60}" "$baselines"
