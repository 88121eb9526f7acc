#!/usr/bin/env bash
# Cross-compiles the engine's Windows code with mingw-w64 and runs the Windows checks under wine64
# in a throwaway wine prefix, headless, with a peer on 127.0.0.1 outside wine for their exchanges.
# Fails, with a message, when wine or the peer cannot start.
# Usage: scripts/test-windows.sh   (scripts/setup.sh test installs the compiler, wine and python3)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$source/build/windows

echo "=== windows: cross-compile with mingw-w64"
# The build machine's header-only Asio, Debian's llhttp and GoogleTest sources, all built by mingw.
cmake -S . -B "$build" --toolchain "$source/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Debug \
  -DASIO_INCLUDE_DIR=/usr/include -DLLHTTP_SOURCE_DIR=/usr/share/llhttp \
  -DLLHTTP_INCLUDE_DIR=/usr/share/include/llhttp -DGOOGLETEST_SOURCE_DIR=/usr/src/googletest \
  -DUPLOAD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Debian's wine64 keeps its programs in the package's library folder, not on PATH.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
  echo "test-windows.sh: wine64 is not installed (scripts/setup.sh test installs it)" >&2
  exit 1
fi

prefix=$(mktemp -d "${TMPDIR:-/tmp}/upload-wine.XXXXXX")
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No display: a console program needs none, and without one nothing can wait for a window (the
# offer to install Mono or Gecko when the prefix is made included). mshtml stays enabled: it
# registers the MIME database the checks read.
unset DISPLAY WAYLAND_DISPLAY
peer=
cleanup() {
  [ -z "$peer" ] || kill "$peer" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

echo "=== windows: make a wine prefix and run the checks under wine64"
started=$SECONDS
if ! timeout 300 "$wine" wineboot --init >"$prefix.log" 2>&1 ||
  ! timeout 300 "$wineserver" --wait; then
  echo "test-windows.sh: wine cannot start (wineboot failed or took over 300 s):" >&2
  cat "$prefix.log" >&2
  rm -f "$prefix.log"
  exit 1
fi
rm -f "$prefix.log"
echo "wine prefix ready in $((SECONDS - started)) s"

# The exchanges go from wine's sockets to the host's loopback; the peer prints its two ports.
exec {peer_output}< <(exec python3 tests/windows/RecordingPeer.py)
peer=$!
if ! read -r -t 30 -u "$peer_output" peer_port refused_port; then
  echo "test-windows.sh: the exchange checks' peer (python3) did not start" >&2
  exit 1
fi
export UPLOAD_TEST_PEER_PORT=$peer_port UPLOAD_TEST_REFUSED_PORT=$refused_port

checks=$build/tests/windows/WindowsTest.exe
set +e
timeout 300 "$wine" "$checks" | tee "$build/WindowsTest.log"
status=${PIPESTATUS[0]}
set -e
if ! grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.' "$build/WindowsTest.log" ||
  grep -q '^\[  FAILED  \]' "$build/WindowsTest.log"; then
  echo "test-windows.sh: the Windows checks did not all pass (exit status $status)" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "test-windows.sh: exit status $status" >&2; exit 1; }
