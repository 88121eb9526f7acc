#!/usr/bin/env bash
# scripts/run.sh's own part: it refuses to run without a display; under Xvfb it starts the server
# on 127.0.0.1, hands the address to the program (printed and on the clipboard), and stops the
# server when the program ends. A stand-in program takes the window's place.
# Usage: RunScriptTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# No display: a clear message and a non-zero exit, before anything is built.
if env -u DISPLAY -u WAYLAND_DISPLAY "$source_dir/scripts/run.sh" >"$work/out" 2>&1; then
  fail "run.sh succeeded without a display"
fi
grep -q "no display" "$work/out" || fail "no message about the display: $(cat "$work/out")"

# The stand-in program: reads the address from the clipboard, fetches the status page through it.
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
set -euo pipefail
address=$(xclip -o -selection clipboard)
echo "$address" >"$STANDIN_RESULT"
hostport=${address#http://}; hostport=${hostport%/}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
printf 'GET / HTTP/1.0\r\n\r\n' >&3
cat <&3 >>"$STANDIN_RESULT"
PROGRAM
chmod +x "$work/program"

STANDIN_RESULT=$work/result RUN_PROGRAM=$work/program RUN_SKIP_BUILD=1 RUN_BUILD_DIR=$build_dir \
  RUN_UPLOADS=$work/uploads xvfb-run -a "$source_dir/scripts/run.sh" >"$work/out" 2>&1 ||
  fail "run.sh failed: $(cat "$work/out")"

address=$(head -n 1 "$work/result")
[[ $address =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "not an upload address: $address"
grep -q "Upload server: $address" "$work/out" || fail "address not printed: $(cat "$work/out")"
grep -q "<h1>Uploads</h1>" "$work/result" || fail "no status page: $(cat "$work/result")"
[ -d "$work/uploads" ] || fail "no uploads folder"
hostport=${address#http://}; hostport=${hostport%/}
if (exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}") 2>/dev/null; then
  fail "the server still runs after the program ended"
fi
echo "run.sh: all checks passed"
