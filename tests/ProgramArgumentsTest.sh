#!/usr/bin/env bash
# Both programs' command lines, with no display at hand: --help and --version answer on standard
# output with status 0, and any other argument is refused on standard error with status 2. A
# program that tried to open its window here would abort instead.
# Usage: ProgramArgumentsTest.sh PROGRAM NAME VERSION
set -uo pipefail
program=$1
name=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the program with the arguments after the expected status and output stream.
expect() {
  local status=$1 stream=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  local quiet=err
  [ "$stream" = err ] && quiet=out
  if [ "$got" -ne "$status" ] || [ ! -s "$work/$stream" ] || [ -s "$work/$quiet" ]; then
    echo "FAIL: $name $*: status $got (wanted $status), stdout '$(cat "$work/out")'," \
      "stderr '$(cat "$work/err")'" >&2
    failures=$((failures + 1))
  fi
}

expect 0 out --help
grep -q "^usage: $name" "$work/out" || { echo "FAIL: $name --help: no usage line" >&2; failures=$((failures + 1)); }
expect 0 out --version
grep -qx "$name $version" "$work/out" || { echo "FAIL: $name --version: '$(cat "$work/out")'" >&2; failures=$((failures + 1)); }
expect 2 err --no-such-option
expect 2 err --help extra
[ "$failures" -eq 0 ] || exit 1
echo "$name: --help, --version and a refused argument answer as they should"
