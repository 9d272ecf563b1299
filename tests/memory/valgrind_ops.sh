#!/usr/bin/env bash
# Runs a few operations of the built helper under valgrind's memcheck on a private desktop and
# fails on any memory error or leak that valgrind attributes to a definite loss.
#   valgrind_ops.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${2:-}" != "--on-desktop" ]]; then
  exec "$here/../../scripts/with-desktop" --size 1280x800 -- "$0" "$build" --on-desktop
fi

"$build/tests/desktop/zivra-fixture" --title "memcheck" --geometry 400x300+50+50 --color 336699 &
fixture=$!
trap 'kill $fixture 2>/dev/null || true' EXIT
sleep 0.5

requests=(
  '{"op":"displays"}'
  '{"op":"windows","bundle_id":""}'
  '{"op":"probe","x":100,"y":100}'
  '{"op":"click","x":100,"y":100,"settle_ms":0}'
  '{"op":"type","text":"é€中😀 ok","settle_ms":0}'
  '{"op":"key","keys":"ctrl+shift+t","settle_ms":0}'
  '{"op":"screenshot","settle_ms":0,"capture":{"max_long_side":640}}'
  '{"op":"screenshot","settle_ms":0,"capture":{"format":"png","exclude_window_ids":[1]}}'
  '{"op":"resolve_app","app":"nothing-here"}'
  'not json'
)
status=0
for request in "${requests[@]}"; do
  log=$(mktemp)
  if ! valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      --suppressions="$here/xcb.supp" \
      --log-file="$log" "$build/zivra" "$request" >/dev/null; then
    echo "memcheck failed for $request:"
    cat "$log"
    status=1
  fi
  if grep -q "definitely lost: [1-9]" "$log"; then
    echo "definite leak for $request:"
    cat "$log"
    status=1
  fi
  rm -f "$log"
done
exit $status
