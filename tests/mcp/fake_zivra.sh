#!/bin/sh
# Stands in for zivra in the server tests: records each request it gets in $FAKE_ZIVRA_LOG and
# behaves as the first word of $FAKE_ZIVRA_MODE_FILE says: ok (a canned answer for the op), fail,
# crash, garbage, silent, hang, stubborn (hangs and ignores SIGTERM), flood (one endless line),
# trailing (a good line, then more, then hangs), wide (as ok, with a 2560x1440 main display).
# Set before the request is logged: a test that stops the run as soon as it sees the request
# still finds TERM in the log. A hanging run adds a line to $FAKE_ZIVRA_HANGING (when set) once
# it is ready to log its SIGTERM.
sleeper=
trap 'echo TERM >>"$FAKE_ZIVRA_LOG"; [ -n "$sleeper" ] && kill $sleeper 2>/dev/null; exit 143' TERM
request=$(cat)
mode=ok
[ -s "$FAKE_ZIVRA_MODE_FILE" ] && read -r mode <"$FAKE_ZIVRA_MODE_FILE"
printf '%s\n' "$request" >>"$FAKE_ZIVRA_LOG"
op=$(printf '%s' "$request" | sed -n 's/.*"op":"\([a-z_]*\)".*/\1/p')

# Display 2 is the second monitor right of the main one; pictures show it at 1280x800.
main='{"bounds":{"height":1080.0,"width":1920.0,"x":0.0,"y":0.0},"id":1,"index":0,"is_main":true,"pixel_height":1080,"pixel_width":1920}'
[ "$mode" = wide ] && main='{"bounds":{"height":1440.0,"width":2560.0,"x":0.0,"y":0.0},"id":1,"index":0,"is_main":true,"pixel_height":1440,"pixel_width":2560}'
second='{"bounds":{"height":900.0,"width":1440.0,"x":1920.0,"y":0.0},"id":2,"index":1,"is_main":false,"pixel_height":900,"pixel_width":1440}'
shot='"screenshot":{"data":"iVBORw0KGgo=","height":800,"media_type":"image/png","quality":1,"width":1280}'
snapshot="\"cursor\":{\"x\":2064.0,\"y\":90.0},\"display\":$second,\"ok\":true,\"op\":\"$op\",\"version\":\"3\""

case "$mode" in
  fail) echo '{"error":"bad_request: x and y are required","ok":false}' ;;
  crash) kill -SEGV $$ ;;
  garbage) echo 'this is not json' ;;
  silent) ;;
  stubborn)
    # Ignored signals stay ignored across exec: only SIGKILL ends it.
    trap '' TERM
    exec sleep 30
    ;;
  flood) exec cat /dev/zero ;;
  trailing)
    echo '{"ok":true}'
    echo 'and more'
    sleep 30 &
    sleeper=$!
    wait $sleeper
    ;;
  hang)
    sleep 30 &
    sleeper=$!
    [ -n "$FAKE_ZIVRA_HANGING" ] && echo "$op" >>"$FAKE_ZIVRA_HANGING"
    wait $sleeper
    ;;
  *)
    case "$op" in
      displays) echo "{\"displays\":[$main,$second],\"ok\":true,\"op\":\"displays\"}" ;;
      activate) echo "{\"activated\":true,$snapshot}" ;;
      *)
        case "$request" in
          *'"capture"'*) echo "{$snapshot,$shot}" ;;
          *) echo "{$snapshot}" ;;
        esac
        ;;
    esac
    ;;
esac
