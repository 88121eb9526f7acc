#!/usr/bin/env bash
# scripts/run.sh's own part: it refuses to run without a display; under Xvfb it starts the server
# on 127.0.0.1 (over https with --https, the program trusting a throwaway CA), hands the address
# to the program (printed and on the clipboard), and stops the server when the program ends. A
# stand-in program takes the window's place.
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

# The stand-in program: reads the address from the clipboard, notes the CA it is told to trust
# and fetches the status page through the address (over https with that CA alone).
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
set -euo pipefail
address=$(xclip -o -selection clipboard)
echo "$address" >"$STANDIN_RESULT"
echo "trusts ${SSL_CERT_FILE:-nothing}" >>"$STANDIN_RESULT"
if [[ $address = https://* ]]; then
  curl -sS --cacert "$SSL_CERT_FILE" "$address" >>"$STANDIN_RESULT"
  exit
fi
hostport=${address#http://}; hostport=${hostport%/}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
printf 'GET / HTTP/1.0\r\n\r\n' >&3
cat <&3 >>"$STANDIN_RESULT"
PROGRAM
chmod +x "$work/program"

# Plain run.sh: http, and the program trusts what the environment says, as before; --https: a CA
# made under the build folder that the program alone is told to trust.
while read -r mode scheme trusts; do
  rm -rf "$work/uploads" "$work/result"
  STANDIN_RESULT=$work/result RUN_PROGRAM=$work/program RUN_SKIP_BUILD=1 RUN_BUILD_DIR=$build_dir \
    RUN_UPLOADS=$work/uploads xvfb-run -a "$source_dir/scripts/run.sh" ${mode#plain} \
    >"$work/out" 2>&1 || fail "run.sh $mode failed: $(cat "$work/out")"

  address=$(head -n 1 "$work/result")
  [[ $address =~ ^$scheme://127\.0\.0\.1:[0-9]+/$ ]] || fail "$mode: not an upload address: $address"
  grep -q "Upload server: $address" "$work/out" || fail "$mode: address not printed: $(cat "$work/out")"
  grep -qx "trusts $trusts" "$work/result" || fail "$mode: the program trusts $(sed -n 2p "$work/result")"
  grep -q "<h1>Uploads</h1>" "$work/result" || fail "$mode: no status page: $(cat "$work/result")"
  [ -d "$work/uploads" ] || fail "$mode: no uploads folder"
  hostport=${address#*://}; hostport=${hostport%/}
  if (exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}") 2>/dev/null; then
    fail "$mode: the server still runs after the program ended"
  fi
done <<TABLE
plain http ${SSL_CERT_FILE:-nothing}
--https https $(cd "$build_dir" && pwd)/run-https/ca.pem
TABLE
[ ! -e "$build_dir/run-https" ] || fail "the throwaway CA and its certificate were kept"
if "$source_dir/scripts/run.sh" --no-such-option >"$work/out" 2>&1; then
  fail "run.sh took an unknown argument"
fi
echo "run.sh: all checks passed"
