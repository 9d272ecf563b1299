#!/usr/bin/env bash
# Memory and CPU of one agent desktop container (deploy/), for the cluster's requests and limits:
# idle; under a loop of full-screen screenshots run back to back inside it (harder than any agent
# drives it: a model takes seconds between pictures); and under screenshots called back to back
# through its MCP server over HTTP by one client. Reads the container's cgroup through
# `podman stats`: CPU as cores used over the window, memory as the largest of one sample a second.
#   bench/desktop_resources.sh [IMAGE [SECONDS]]
# IMAGE defaults to the one the container test builds (localhost/zivra-desktop:test); the loop over
# HTTP needs an image whose zivra-mcp serves --http.
set -euo pipefail
cd "$(dirname "$0")/.."
image=${1:-localhost/zivra-desktop:test}
seconds=${2:-30}
export CONTAINERS_CONF=${CONTAINERS_CONF:-$PWD/tests/deploy/containers.conf}
name=zivra-bench-$$
secret=$(mktemp -d)
cleanup() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$secret"
}
trap cleanup EXIT
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$secret/token"
chown -R 1000:1000 "$secret"
chmod 0400 "$secret/token"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
podman run -d --name "$name" -p "127.0.0.1:$port:8080" -v "$secret/token:/run/secrets/zivra/token:ro" "$image" >/dev/null
desktop() { podman exec -e DISPLAY=:0 "$name" "$@"; }
for _ in $(seq 120); do
  desktop zivra '{"op":"displays"}' 2>/dev/null | grep -q '"ok":true' && break
  sleep 0.5
done
sleep 10  # start-up work (fonts, the accessibility bus) done

stats() { podman stats --no-stream --format '{{.ContainerStats.CPUNano}} {{.ContainerStats.MemUsage}}' "$name"; }
# Prints "cores peak_MiB" over the next $seconds.
measure() {
  local cpu0 cpu1 mem peak=0 start=$SECONDS
  read -r cpu0 _ < <(stats)
  local t0; t0=$(date +%s%N)
  while ((SECONDS - start < seconds)); do
    read -r _ mem < <(stats)
    ((mem > peak)) && peak=$mem
    sleep 1
  done
  read -r cpu1 _ < <(stats)
  local t1; t1=$(date +%s%N)
  awk -v c=$((cpu1 - cpu0)) -v t=$((t1 - t0)) -v m="$peak" 'BEGIN { printf "%.3f %.0f\n", c / t, m / 1048576 }'
}

read -r idle_cpu idle_mem < <(measure)
desktop bash -c 'rm -f /tmp/shots; n=0; while :; do zivra "{\"op\":\"screenshot\",\"settle_ms\":0,\"capture\":{\"max_long_side\":1280}}" >/dev/null; n=$((n + 1)); echo $n >/tmp/shots; done' &
loop=$!
sleep 5
shots0=$(desktop cat /tmp/shots)
read -r busy_cpu busy_mem < <(measure)
shots1=$(desktop cat /tmp/shots)
kill "$loop" 2>/dev/null || true
desktop pkill -f 'while :; do zivra' || true

# The same through the MCP server over HTTP from one client on this machine: each call waits the
# server's settle pause before its picture, as agents get it.
ZIVRA_BUILD=$PWD/build node bench/desktop_http_loop.mjs "$port" "$secret/token" $((seconds + 5)) >"$secret/http-shots" &
client=$!
sleep 3
read -r http_cpu http_mem < <(measure)
wait "$client"
printf '%-34s %8s %10s\n' "one desktop, default screen" "CPU cores" "peak MiB"
printf '%-34s %8s %10s\n' "idle" "$idle_cpu" "$idle_mem"
printf '%-34s %8s %10s\n' "screenshots back to back" "$busy_cpu" "$busy_mem"
printf '%-34s %8s %10s\n' "screenshots over MCP HTTP" "$http_cpu" "$http_mem"
awk -v n=$((shots1 - shots0)) -v h="$(cat "$secret/http-shots")" -v s="$seconds" 'BEGIN {
  printf "%-34s %8.1f\n", "back to back, per second", n / s
  printf "%-34s %8.1f\n", "over MCP HTTP, per second", h / (s + 5)
}'
