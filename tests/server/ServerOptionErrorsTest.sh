#!/usr/bin/env bash
# Every wrong command line of blockupload-server is refused the same way: status 2, a line naming
# the fault and the usage on standard error, nothing on standard output, and no server started.
# Usage: ServerOptionErrorsTest.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/root"
printf 'secret\n' >"$work/token"
failures=0

# One bad command line a line: the arguments, after a --root that exists.
while IFS= read -r line; do
  [ -z "$line" ] && continue
  read -r -a arguments <<<"$line"
  timeout 10 "$program" --root "$work/root" "${arguments[@]}" >"$work/out" 2>"$work/err"
  got=$?
  if [ "$got" -ne 2 ] || [ -s "$work/out" ] || ! grep -q '^blockupload-server: ' "$work/err" ||
    ! grep -q '^usage: blockupload-server' "$work/err"; then
    echo "FAIL: $line: status $got (wanted 2), stdout '$(cat "$work/out")'," \
      "stderr '$(cat "$work/err")'" >&2
    failures=$((failures + 1))
  fi
done <<'TABLE'
--listen 1.2.3
--listen 256.1.1.1
--listen localhost
--listen ::1
--port x
--port 65536
--port -1
--health-port 0
--health-port 65536
--port 8080 --health-port 8080
--threads 0
--max-connections 0
--connections-per-address x
--idle-timeout 0
--request-timeout 86401
--expire-after 7w
--no-such-option 1
--port
--token-file /nonexistent/token
--tls-cert /etc/hostname
--tls-key /etc/hostname
--tls-cert
TABLE
[ "$failures" -eq 0 ] || exit 1
echo "blockupload-server: every bad option exits 2 with the usage"
