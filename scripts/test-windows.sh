#!/usr/bin/env bash
# Builds the Windows program and its suites with mingw-w64 (preset "windows"), checks that the
# program imports only system DLLs and nothing Windows 7 lacks, and runs them under wine64 in a
# throwaway prefix on a private X display: the engine's Win32 platform checks against a peer on
# 127.0.0.1 outside wine, the Schannel TLS session against TLS peers there (a CA made per run with
# openssl, put into the prefix's root store), then the window's suite under a Chinese locale (code
# page 936), again under a Western one, and once more as on Windows 7. Fails, with a message, when
# wine, the display or the peer cannot start. Every wine run is bounded in time.
# Usage: scripts/test-windows.sh   (scripts/setup.sh test installs the compiler, wine, python3 and
# openssl)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$source/build/windows
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

echo "=== windows: cross-compile with mingw-w64"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "blockupload.exe: $(stat -c %s "$build/blockupload.exe") bytes; DLLs it loads:"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/blockupload.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
echo "$dlls" | sed 's/^/  /'
# A static program needs the system's DLLs alone: no mingw runtime beside it.
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|ole32|oleaut32|ws2_32|mswsock|advapi32|msvcrt|shlwapi|uxtheme|psapi|bcrypt|crypt32|secur32|iphlpapi|dnsapi|rpcrt4)\.dll$'
if echo "$dlls" | grep -Evq "$system_dlls"; then
  echo "test-windows.sh: blockupload.exe needs a DLL that Windows does not have:" >&2
  echo "$dlls" | grep -Ev "$system_dlls" >&2
  exit 1
fi
# Windows 7's loader refuses an exe that imports a function it lacks before the program runs: no
# function of tests/windows/NewerThanWindows7.txt may be in the import table.
imports=$(x86_64-w64-mingw32-objdump -p "$build/blockupload.exe" | sed -n '/^The Import Tables/,/^The /p' |
  awk '/DLL Name:/ {dll = tolower($3)} /^\t[0-9a-f]+\t/ && dll {print dll, $NF}' | sort -u)
newer=$(awk '!/^[[:space:]]*(#|$)/ {print tolower($1), $2}' tests/windows/NewerThanWindows7.txt | sort -u)
if ! echo "$imports" | grep -qx 'user32.dll CreateWindowExW'; then
  echo "test-windows.sh: could not read blockupload.exe's import table with objdump" >&2
  exit 1
fi
too_new=$(comm -12 <(echo "$imports") <(echo "$newer"))
if [ -n "$too_new" ]; then
  echo "test-windows.sh: blockupload.exe imports functions that Windows 7 lacks:" >&2
  echo "$too_new" | sed 's/^/  /' >&2
  exit 1
fi
echo "blockupload.exe imports $(echo "$imports" | wc -l) functions, none of the $(echo "$newer" | wc -l) newer than Windows 7 listed"

echo "=== windows: the reference upload server, built for Linux"
cmake --preset program >/dev/null
cmake --build --preset program -j "$jobs" --target blockupload-server

source scripts/wine-session.sh
peer=
tls_peer=
tls_folder=
server=
https_server=
server_root=
cleanup() {
  [ -z "$peer" ] || kill "$peer" 2>/dev/null || true
  [ -z "$tls_peer" ] || kill "$tls_peer" 2>/dev/null || true
  [ -z "$tls_folder" ] || rm -rf "$tls_folder"
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$https_server" ] || kill "$https_server" 2>/dev/null || true
  [ -z "$server_root" ] || rm -rf "$server_root" "$server_root.log" "$server_root.https.log"
  wine_session_stop
}
trap cleanup EXIT

echo "=== windows: make a wine prefix and run the checks under wine64"
wine_session_start

# Runs a Windows test program under wine with a bound; passes when it ends with status 0.
run_bounded() {
  local seconds=$1 log=$2
  shift 2
  set +e
  timeout "$seconds" "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  set -e
  return "$status"
}

# The exchanges go from wine's sockets to the host's loopback; the peer prints its two ports.
exec {peer_output}< <(exec python3 -B tests/windows/RecordingPeer.py)
peer=$!
if ! read -r -t 30 -u "$peer_output" peer_port refused_port; then
  echo "test-windows.sh: the exchange checks' peer (python3) did not start" >&2
  exit 1
fi
export UPLOAD_TEST_PEER_PORT=$peer_port UPLOAD_TEST_REFUSED_PORT=$refused_port
if ! run_bounded 300 "$build/WindowsTest.log" "$wine" "$build/tests/windows/WindowsTest.exe" --gtest_brief=1; then
  echo "test-windows.sh: the Windows platform checks did not all pass" >&2
  exit 1
fi

# The Schannel session against TLS peers outside wine: a CA made for this run, trusted by the
# prefix's root store alone (never the host's).
echo "=== windows: the TLS session against TLS peers on 127.0.0.1"
tls_folder=$(mktemp -d "${TMPDIR:-/tmp}/upload-tls.XXXXXX")
tests/windows/MakeTlsCertificates.sh "$tls_folder"
if ! LANG=C.UTF-8 timeout 60 "$wine" "$build/tests/windows/TrustRootCertificate.exe" \
  "$(LANG=C.UTF-8 "$wine" winepath -w "$tls_folder/ca.der" 2>/dev/null | tr -d '\r')"; then
  echo "test-windows.sh: the run's CA could not be put into the wine prefix's root store" >&2
  exit 1
fi
exec {tls_output}< <(exec python3 -B tests/windows/TlsPeer.py "$tls_folder")
tls_peer=$!
if ! read -r -t 30 -u "$tls_output" tls_ports; then
  echo "test-windows.sh: the TLS checks' peers (python3) did not start" >&2
  exit 1
fi
export UPLOAD_TEST_TLS_PORTS=$tls_ports
if ! run_bounded 300 "$build/WindowsTlsTest.log" "$wine" "$build/tests/windows/WindowsTlsTest.exe" --gtest_brief=1; then
  echo "test-windows.sh: the Windows TLS checks did not all pass" >&2
  exit 1
fi

# The window's uploads go to the reference server on 127.0.0.1, its root seen from wine as Z:.
server_root=$(mktemp -d "${TMPDIR:-/tmp}/upload-root.XXXXXX")
# Starts the reference server over $server_root on a free port, with `$@` after its log file $1;
# sets started_pid and started_address (its address line), or fails with its log.
start_server() {
  local log=$1 output
  shift
  exec {output}< <(exec build/program/server/blockupload-server --root "$server_root" --port 0 \
    "$@" 2>"$log")
  started_pid=$!
  if ! read -r -t 30 -u "$output" started_address; then
    echo "test-windows.sh: the reference upload server did not start ($*):" >&2
    cat "$log" >&2
    exit 1
  fi
}
start_server "$server_root.log"
server=$started_pid
server_address=$started_address
export UPLOAD_TEST_SERVER_ADDRESS=$server_address
# Its https twin on the same root, with a certificate from the run's CA for 127.0.0.1.
start_server "$server_root.https.log" --tls-cert "$tls_folder/trusted.crt" \
  --tls-key "$tls_folder/trusted.key"
https_server=$started_pid
https_server_address=$started_address
export UPLOAD_TEST_HTTPS_SERVER_ADDRESS=$https_server_address
UPLOAD_TEST_SERVER_ROOT=$(LANG=C.UTF-8 "$wine" winepath -w "$server_root" 2>/dev/null | tr -d '\r')
export UPLOAD_TEST_SERVER_ROOT

for locale in zh_CN.UTF-8 C.UTF-8; do
  echo "=== windows: the window's suite under $locale"
  if ! run_bounded 600 "$build/Win32WindowTest-$locale.log" \
    env LANG="$locale" LC_ALL="$locale" "$wine" "$build/Win32WindowTest.exe" --gtest_brief=1; then
    echo "test-windows.sh: the window's suite failed under $locale" >&2
    exit 1
  fi
done

# At 144 dpi the per-monitor aware window scales its layout and font by 1.5.
echo "=== windows: the window's layout at 144 dpi under zh_CN.UTF-8"
LANG=C.UTF-8 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
if ! run_bounded 300 "$build/Win32WindowTest-144dpi.log" env LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
  "$wine" "$build/Win32WindowTest.exe" --gtest_brief=1 --gtest_filter='WindowLayoutTest.*:LogListTest.*:DpiFunctionsTest.*'; then
  echo "test-windows.sh: the window's layout failed at 144 dpi" >&2
  exit 1
fi

# As on Windows 7: the window finds none of the dpi calls Windows 7 lacks and takes Windows 7's
# ways (the screen's LOGPIXELSX, SystemParametersInfoW); at 144 dpi, so that a way that missed
# the system's dpi would show.
echo "=== windows: the window's suite as on Windows 7, at 144 dpi under zh_CN.UTF-8"
if ! run_bounded 600 "$build/Win32WindowTest-windows7.log" env UPLOAD_TEST_AS_WINDOWS7=1 \
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$wine" "$build/Win32WindowTest.exe" --gtest_brief=1 ||
  ! grep -q "dpi calls that Windows 7 lacks are hidden" "$build/Win32WindowTest-windows7.log"; then
  echo "test-windows.sh: the window's suite failed as on Windows 7" >&2
  exit 1
fi
LANG=C.UTF-8 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

echo "=== windows: the real window under wine, driven with xdotool"
timeout 300 scripts/check-windows-window.sh "$server_address" "$server_root" "$server_root.log" \
  ${UPLOAD_WINDOWS_SCREENSHOT:+"$UPLOAD_WINDOWS_SCREENSHOT"}
