#!/usr/bin/env bash
# The README's main job as a new user meets it: from a fresh clone of this checkout,
# `xvfb-run -a scripts/run.sh` builds the program, starts the upload server, and opens the
# program's real window; closing that window (through the window manager, as its close box does)
# ends the program, the server and run.sh. Needs the committed state: a clone sees nothing else.
# Usage: scripts/check-run-window.sh [REPOSITORY]   (default: this checkout)
# CHECK_SCREENSHOT=FILE keeps a screenshot of the window.
set -euo pipefail
repository=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if ! git -C "$repository" rev-parse --verify -q HEAD >/dev/null; then
  echo "check-run-window.sh: $repository is no git checkout with a commit: nothing to clone; skipped"
  exit 77
fi
"$repository/scripts/setup.sh" test run
# The window must be a real one on the virtual display, whatever platform the caller's tests use.
unset QT_QPA_PLATFORM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$repository" "$work/clone"

# Runs inside the virtual display.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
clone=$1 work=$2
fail() { echo "FAIL: $*" >&2; cat "$work/out" >&2 || true; exit 1; }
caption='断点续传[上传]'
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT

"$clone/scripts/run.sh" >"$work/out" 2>&1 &
run=$!
# The build comes first: the window may take minutes to appear.
window=
for _ in $(seq 1800); do
  window=$(xdotool search --name '^断点续传\[上传\]$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$run" 2>/dev/null || fail "run.sh ended before the window opened"
  sleep 0.5
done
[ -n "$window" ] || fail "no window captioned $caption"
[ "$(xdotool getwindowname "$window")" = "$caption" ] || fail "caption: $(xdotool getwindowname "$window")"
program=$(xdotool getwindowpid "$window")

address=$(sed -n 's/^Upload server: \(http:[^ ]*\).*/\1/p' "$work/out")
[[ $address =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "no upload address printed"
hostport=${address#http://}; hostport=${hostport%/}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}" || fail "the server does not answer at $address"
printf 'GET / HTTP/1.0\r\n\r\n' >&3
grep -q "<h1>Uploads</h1>" <&3 || fail "no status page at $address"
exec 3<&-

# Mapped and drawn before the screenshot; openbox gives the frame.
xdotool search --sync --onlyvisible --name '^断点续传\[上传\]$' >/dev/null
if [ -n "${CHECK_SCREENSHOT:-}" ]; then
  sleep 1  # the first paint; only for the picture
  import -window root "$CHECK_SCREENSHOT"
fi

wmctrl -c "$caption"
for _ in $(seq 100); do
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$run" 2>/dev/null && fail "run.sh still runs 10 s after the window closed"
wait "$run" || fail "run.sh ended with status $?"
kill -0 "$program" 2>/dev/null && fail "the program still runs"
if (exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}") 2>/dev/null; then
  fail "the server still answers after the window closed"
fi
echo "run.sh with the real window: all checks passed ($address)"
INSIDE

CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6} \
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/inside.sh" "$work/clone" "$work"
