#!/usr/bin/env bash
# Measures the Windows program under wine beside the Linux build, in one run: one whole 64 MiB
# upload by the engine against the same sink (the reference server on 127.0.0.1, its root in
# memory), three times each, alternating; the Win32 log list at a thousand and a million lines;
# the size of blockupload.exe. Prints the figures that docs/benchmarks.md holds for the Windows
# build and the Win32 log list.
# Usage: scripts/bench-windows.sh   (scripts/setup.sh test installs what it needs)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target WholeUploadTiming blockupload-server
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target WholeUploadTiming Win32LogListBench blockupload

source scripts/wine-session.sh
server=
root=$(mktemp -d /dev/shm/upload-bench-root.XXXXXX)
work=$(mktemp -d "${TMPDIR:-/tmp}/upload-bench.XXXXXX")
finish() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$root" "$work"
  wine_session_stop
}
trap finish EXIT
wine_session_start

exec {server_output}< <(exec build/release/server/blockupload-server --root "$root" --port 0 2>/dev/null)
server=$!
read -r -t 30 -u "$server_output" address || { echo "bench-windows.sh: the server did not start" >&2; exit 1; }
file=$work/upload-64MiB.bin
head -c $((64 * 1024 * 1024)) /dev/urandom >"$file"
windows_file=$(LANG=C.UTF-8 "$wine" winepath -w "$file" 2>/dev/null | tr -d '\r')

for round in 1 2 3; do
  rm -f "$root"/upload-64MiB.bin*
  echo "linux round $round: $(timeout --kill-after=10 300 build/release/bench/WholeUploadTiming "$address" "$file" ||
    echo "did not end within 300 s; ended")"
  rm -f "$root"/upload-64MiB.bin*
  echo "wine  round $round: $( (timeout --kill-after=10 300 "$wine" build/windows/WholeUploadTiming.exe "$address" "$windows_file" ||
    echo "did not end within 300 s; ended") | tr -d '\r')"
done
# The log list's memory as Linux counts it: the resident size of the process running the benchmark
# when it says so, before and after the million lines.
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
before=0
while IFS= read -r line; do
  line=${line%$'\r'}
  echo "$line"
  case "$line" in
  "memory: "*)
    bench_pid=$(pgrep -n -f 'Win32LogListBench.exe' || true)
    sleep 0.5
    now=$(resident_kib "$bench_pid")
    if [ "$line" = "memory: before" ]; then
      before=$now
    else
      echo "log list, resident memory added by a million lines under wine: $(((now - before) / 1024)) MiB"
    fi
    ;;
  esac
done < <(timeout --kill-after=10 900 "$wine" build/windows/Win32LogListBench.exe ||
  echo "Win32LogListBench: did not end within 900 s; ended")
echo "blockupload.exe: $(stat -c %s build/windows/blockupload.exe) bytes"
