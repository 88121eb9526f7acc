#!/usr/bin/env bash
# The Windows program's real window under wine, driven as a user drives it: wine64 runs
# blockupload.exe on an X display under openbox; the address is typed and the path of a file
# whose folder and name are Chinese with a space is pasted through the clipboard into the open
# dialog; Select file, Start, Pause and Start are clicked with xdotool. The file must arrive at
# the reference server byte for byte (SHA-256), continued after the pause rather than sent again
# from its start, and closing the window must end the process; so must closing it while a failed
# request's retry prompt is open, that upload started with Space on the focus Select file passed
# on.
# Usage (from scripts/test-windows.sh, inside its wine session and with its server running):
#   scripts/check-windows-window.sh ADDRESS SERVER_ROOT SERVER_LOG [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
address=$1 root=$2 server_log=$3 screenshot=${4:-}
: "${WINEPREFIX:?run inside scripts/test-windows.sh}" "${DISPLAY:?needs the session display}"
source scripts/wine-session.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/upload-window.XXXXXX")
folder="$work/上传 文件"
name="窗口 测试.bin"
mkdir -p "$folder"
# Big enough under wine that the upload is still running when Pause is clicked.
head -c $((30 * 1024 * 1024 + 12345)) /dev/urandom >"$folder/$name"
window_manager= program= clipboard=
finish() {
  [ -z "$clipboard" ] || kill "$clipboard" 2>/dev/null || true
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$window_manager" ] || kill "$window_manager" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "check-windows-window.sh: $*" >&2
  # What the screen showed, for the one who reads the failure.
  import -window root "${TMPDIR:-/tmp}/check-windows-window-failure.png" 2>/dev/null &&
    echo "check-windows-window.sh: the screen is in ${TMPDIR:-/tmp}/check-windows-window-failure.png" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
await() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
window_named() { xdotool search --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }

openbox >"$work/openbox.log" 2>&1 &
window_manager=$!

# Starts the program and waits for its window: $main.
start_program() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$wine" build/windows/blockupload.exe >>"$work/program.log" 2>&1 &
  program=$!
  await 300 has_window '^断点续传\[上传\]$' || fail "the window did not appear"
  main=$(window_named '^断点续传\[上传\]$')
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  # Mapped is not yet ready for input under wine: give it a moment.
  sleep 1
}

# Client coordinates of the controls (96 dpi): the address box, Select file, Start, Pause.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep 0.3; }

# Types the address, then picks the file through Select file's open dialog, its path pasted.
address_and_file() {
  click 200 18
  xdotool type --delay 20 "$1"
  click 116 84
  await 200 has_window '^打开$' || fail "Select file showed no open dialog"
  local dialog
  dialog=$(window_named '^打开$')
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  [ -z "$clipboard" ] || kill "$clipboard" 2>/dev/null || true
  printf '%s' "$windows_path" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  clipboard=$!
  sleep 0.3
  # Alt+N is the dialog's name box; the path is pasted, as a user would.
  xdotool key --clearmodifiers alt+n ctrl+a ctrl+v
  sleep 0.5
  xdotool key Return
  await 100 bash -c "! xdotool search --name '^打开$' >/dev/null 2>&1" || fail "the open dialog did not close"
  sleep 0.5
}

# Closes the window through the window manager; the process must end at once.
close_and_await_end() {
  wmctrl -i -c "$main"
  await 150 bash -c "! kill -0 $program 2>/dev/null" || fail "closing the window did not end the program ($1)"
  program=
  echo "closing the window ended the program ($1)"
}

windows_path=$(LANG=C.UTF-8 "$wine" winepath -w "$folder/$name" 2>/dev/null | tr -d '\r')
start_program
address_and_file "$address"

part="$root/$name.part"
click 200 84
await 300 test -s "$part" || fail "Start sent nothing"
sleep 0.5
click 272 84
# Paused: the part file stops growing short of the whole file.
held=-1
for _ in $(seq 50); do
  sleep 0.3
  now=$(stat -c %s "$part" 2>/dev/null || echo gone)
  [ "$now" = "$held" ] && break
  held=$now
done
[ "$held" != gone ] && [ "$held" -lt "$(stat -c %s "$folder/$name")" ] ||
  fail "Pause did not stop the upload before its end (held: $held)"
echo "paused at $held bytes"

click 200 84
await 1200 test -f "$root/$name" || fail "the upload did not complete after Start"
[ "$(sha256sum <"$root/$name")" = "$(sha256sum <"$folder/$name")" ] ||
  fail "the file at the server differs from the one sent"
starts=$(grep -c "\"$name\" position 0 " "$server_log" || true)
[ "$starts" -eq 1 ] || fail "the upload was started $starts times from position 0, not continued"
echo "the file arrived whole (SHA-256 identical), continued after the pause"

if [ -n "$screenshot" ]; then
  sleep 0.5
  import -window "$main" "$screenshot"
fi

close_and_await_end "after the upload"

# Against a port that refuses, the retry prompt opens on the worker's thread (a second window of
# the same caption); closing the main window then ends the process all the same. Start comes from
# the keyboard this time: the choice disabled Select file, which passed the focus on to Start, so
# Space clicks it.
start_program
address_and_file "http://127.0.0.1:1/"
xdotool key --clearmodifiers space
await 300 bash -c "[ \$(xdotool search --name '^断点续传\\[上传\\]\$' 2>/dev/null | wc -l) -ge 2 ]" ||
  fail "no retry prompt after a refused request"
close_and_await_end "with the retry prompt open"
