#!/usr/bin/env bash
# The main job: installs what is missing, builds the program and the server, starts the reference
# upload server on 127.0.0.1 with a free port over the folder uploads/, shows its upload address
# (and puts it on the clipboard), opens the program, and stops the server when the program ends.
# Usage: scripts/run.sh
# For the script's own test: RUN_PROGRAM replaces the program, RUN_SKIP_BUILD=1 uses the build
# already in RUN_BUILD_DIR (default build/program), RUN_UPLOADS replaces the uploads folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the program needs a" \
    "desktop session; run this from one, or under xvfb-run." >&2
  exit 1
fi

build_dir=${RUN_BUILD_DIR:-build/program}
if [ "${RUN_SKIP_BUILD:-0}" != 1 ]; then
  scripts/setup.sh build run
  # The program and the server alone: neither the tests' nor the benchmarks' packages are needed.
  cmake --preset program >/dev/null
  cmake --build --preset program -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target blockupload-server blockupload
fi

server=$build_dir/server/blockupload-server
program=${RUN_PROGRAM:-$build_dir/src/ui/blockupload}
if [ ! -x "$server" ]; then
  echo "run.sh: the server was not built: $server is missing" >&2
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "run.sh: the program was not built: $program is missing" >&2
  exit 1
fi

uploads=${RUN_UPLOADS:-$PWD/uploads}
mkdir -p "$uploads"
log=$build_dir/blockupload-server.log
address_file=$(mktemp)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -f "$address_file"
}
trap stop_server EXIT

"$server" --root "$uploads" --port 0 >"$address_file" 2>>"$log" &
server_pid=$!
address=
for _ in $(seq 100); do
  address=$(head -n 1 "$address_file")
  if [ -n "$address" ]; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "run.sh: the upload server did not start; see $log" >&2
  exit 1
fi

echo "Upload server: $address  (uploads land in $uploads, its log is $log)"
if [ -n "${DISPLAY:-}" ] && command -v xclip >/dev/null; then
  printf '%s' "$address" | xclip -selection clipboard 2>/dev/null &&
    echo "The address is on the clipboard: paste it into the program's address box."
fi

status=0
"$program" || status=$?
exit "$status"
