#!/usr/bin/env bash
# zivra-mcp over HTTP against the same server over stdio, on a private Xvfb desktop
# (bench/mcp_http.mjs): the added cost per call (target under 1 ms), 8 clients x 50 calls with
# nothing lost or answered twice, resident memory after 1,000 calls within 10 % of after 100; then
# the same 8 x 50 calls under 1,100 slow connections against without them
# (bench/mcp_http_attack.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != "--on-desktop" ]]; then
  scripts/install-deps
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build zivra zivra-mcp >/dev/null
  exec scripts/with-desktop -- "$0" --on-desktop
fi
ZIVRA_MCP=build/zivra-mcp node bench/mcp_http.mjs "${ROUNDS:-5}" "${RUNS:-100}"
echo "4. the server's own share of the added cost"
bench/mcp_http_raw.py build/zivra-mcp "${RUNS:-300}"
echo "5. 8 clients x 50 calls under 1,100 slow connections from another address, against without"
ZIVRA_MCP=build/zivra-mcp node bench/mcp_http_attack.mjs "${ATTACK_ROUNDS:-3}"
