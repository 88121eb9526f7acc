#!/usr/bin/env bash
# Runs inside the fresh Debian 12 tree of scripts/test-packages.sh, after apt-get install of both
# packages, in a network namespace with only loopback: checks the server's version, the unit, the
# desktop entry and icons where a desktop looks for them, an upload to the server started with the
# unit's own command line (as the unit's user would run it), and the program's window under Xvfb.
# Usage: check-installed-packages.sh VERSION    (check-installed-packages.sh window: the window
# part, which xvfb-run calls; check-installed-packages.sh service: the check of the running
# service in the booted tree, run by a unit there)
set -euo pipefail

caption='断点续传[上传]'

fail() {
  echo "check-installed-packages.sh: $*" >&2
  exit 1
}

# Waits up to about 20 s for the command to succeed.
wait_for() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

if [ "${1:-}" = window ]; then
  # The window part, with DISPLAY set by xvfb-run.
  blockupload &
  program=$!
  trap 'kill "$program" 2>/dev/null || true' EXIT
  # xdotool matches the caption as a regular expression: its brackets are escaped.
  find_window() { xdotool search --name '^断点续传\[上传\]$' >"$window_file" 2>/dev/null; }
  window_file=$(mktemp)
  wait_for find_window || fail "no window captioned $caption appeared"
  window=$(head -n 1 "$window_file")
  rm -f "$window_file"
  # The window's icon is set (xprop says "not found" for a window without one), and the window
  # is the program's: WM_CLASS names it.
  icon=$(xprop -id "$window" _NET_WM_ICON)
  [[ $icon == "_NET_WM_ICON(CARDINAL) = "* ]] || fail "the window has no icon: $icon"
  class=$(xprop -id "$window" WM_CLASS)
  [[ $class == *'"blockupload"'* ]] || fail "the window's class is not blockupload: $class"
  echo "installed program: window '$caption' ($window) with its icon"
  exit 0
fi

if [ "${1:-}" = service ]; then
  # The service as systemd runs it, with the test's drop-in: loopback, port 8080, the token.
  # What it says goes to a log that test-packages.sh shows: the container's console is not kept.
  exec >/root/packages/service-check.log 2>&1
  export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes
  unit=blockupload-server.service
  address=http://127.0.0.1:8080/
  token=$(head -n 1 /etc/blockupload-server/token)
  # The reply's status, 000 for none (curl fails then).
  status() {
    curl --silent --noproxy '*' --max-time 60 --output /dev/null --write-out '%{http_code}' "$@" ||
      true
  }
  main_pid() { systemctl show --property=MainPID --value "$unit"; }
  # The first request after a start that returned, with no wait: the unit is started only once
  # the server listens.
  answers_at_once() {
    local reply
    reply=$(status "$address")
    [ "$reply" = 403 ] || fail "$1: the first request got '$reply', not 403"
  }
  # This unit is ordered after the server's.
  answers_at_once "the start at boot"
  [ "$(status "$address?token=$token")" = 200 ] || fail "the service refuses its own token"
  dd if=/dev/urandom of=/root/service-upload.bin bs=5000 count=1 status=none
  reply=$(curl --silent --show-error --noproxy '*' --max-time 60 -F Command=Upload -F Size=5000 \
    -F Position=0 -F Block=5000 -F 'FileData=filename="service-upload.bin"' \
    -F "FileData=@/root/service-upload.bin;filename=service-upload.bin" "$address?token=$token")
  [ "$reply" = 0 ] || fail "the upload was answered '$reply'"
  wait_for test -f /var/lib/blockupload-server/service-upload.bin || fail "the upload was not completed"
  cmp /root/service-upload.bin /var/lib/blockupload-server/service-upload.bin
  # The files belong to the service's dynamic user, not root.
  [ "$(stat -c %u /var/lib/private/blockupload-server/service-upload.bin)" != 0 ] ||
    fail "the service stored its upload as root"
  # Three restarts: with the start at boot, within systemd's limit of 5 starts in 10 s.
  for round in 1 2 3; do
    systemctl restart "$unit"
    answers_at_once "restart $round"
  done
  echo "installed service: sandboxed, token required, upload stored by its dynamic user," \
    "answers at once after each start"

  # A start that cannot listen or lacks its token fails "systemctl start" itself, for that cause
  # (the server's exit status, the credentials' 243). Restart=on-failure tries again until
  # systemd's start limit; reset-failed clears that count before each case.
  fails_to_start() {
    local cause=$1 expected=$2 exit_status
    systemctl reset-failed "$unit"
    if systemctl start "$unit" 2>/dev/null; then fail "systemctl start succeeded $cause"; fi
    exit_status=$(systemctl show --property=ExecMainStatus --value "$unit")
    [ "$exit_status" = "$expected" ] ||
      fail "the failed start $cause ended with status $exit_status, not $expected"
  }
  systemctl stop "$unit"
  blockupload-server --root "$(mktemp -d)" --listen 127.0.0.1 --port 8080 >/dev/null 2>&1 &
  holder=$!
  listening() { [ "$(status "$address")" != 000 ]; }
  wait_for listening || fail "the server holding port 8080 did not start"
  fails_to_start "with port 8080 taken" 1
  kill "$holder"
  wait "$holder" || true
  mv /etc/blockupload-server/token /etc/blockupload-server/token.aside
  fails_to_start "without the token's credential" 243
  mv /etc/blockupload-server/token.aside /etc/blockupload-server/token
  systemctl reset-failed "$unit"
  systemctl start "$unit"
  answers_at_once "the start after the failed ones"
  echo "installed service: systemctl start fails with the port taken and without the token"

  # Reinstalling the package restarts a running server on the new binary and leaves a stopped one
  # stopped.
  server_deb=$(ls /root/packages/blockupload-server_*_amd64.deb)
  before=$(main_pid)
  apt-get install --reinstall -y -q "$server_deb" >/dev/null
  after=$(main_pid)
  if [ "$after" = 0 ] || [ "$after" = "$before" ]; then
    fail "after a reinstall the service's main process is $after, before it was $before"
  fi
  [[ $(readlink "/proc/$after/exe") != *"(deleted)" ]] ||
    fail "the restarted server runs a deleted binary"
  answers_at_once "the restart by the reinstall"
  systemctl stop "$unit"
  apt-get install --reinstall -y -q "$server_deb" >/dev/null
  if systemctl is-active --quiet "$unit"; then fail "a reinstall started the stopped service"; fi
  echo "installed service: a reinstall restarts it when running (process $before, then $after)," \
    "and leaves it stopped when stopped"

  # https as docs/server.md sets it up: the key as a credential, the chain by its path; a renewed
  # chain with the same key is taken by "systemctl reload", by the same process.
  cat >/etc/systemd/system/blockupload-server.service.d/https.conf <<'DROPIN'
[Service]
LoadCredential=tls-key:/etc/blockupload-server/tls.key
Environment="BLOCKUPLOAD_TLS=--tls-cert /etc/ssl/blockupload-server/fullchain.pem --tls-key %d/tls-key"
DROPIN
  systemctl daemon-reload
  systemctl start "$unit"
  secure=(--cacert /root/packages/ca.pem "https://127.0.0.1:8080/?token=$token")
  [ "$(status "${secure[@]}")" = 200 ] || fail "the service does not answer over https"
  [ "$(status "$address?token=$token")" = 000 ] || fail "the https service answered plain http"
  before=$(main_pid)
  cp /etc/ssl/blockupload-server/renewed.pem /etc/ssl/blockupload-server/fullchain.pem
  systemctl reload "$unit"
  reloaded() {
    journalctl -u blockupload-server --no-pager | grep -q 'TLS certificate reloaded: .*serial 02'
  }
  wait_for reloaded || fail "systemctl reload did not bring the renewed certificate"
  [ "$(main_pid)" = "$before" ] || fail "the reload replaced the process"
  [ "$(status "${secure[@]}")" = 200 ] || fail "the service does not answer over https after reload"
  systemctl stop "$unit"
  echo "installed service: https with the key as a credential; a renewal taken by systemctl reload"

  if journalctl -u blockupload-server --no-pager | grep -qF "$token"; then
    fail "the service's log holds the token"
  fi
  echo passed >/root/packages/service-check
  exit 0
fi

version=$1
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(blockupload-server --version)" = "blockupload-server $version" ] ||
  fail "blockupload-server --version says '$(blockupload-server --version)', not $version"
# The window program answers its two options without a display, as the server does.
[ "$(env -u DISPLAY blockupload --version)" = "blockupload $version" ] ||
  fail "blockupload --version says '$(env -u DISPLAY blockupload --version 2>&1)', not $version"
env -u DISPLAY blockupload --help | grep -q '^usage: blockupload' || fail "blockupload --help"
blockupload-server --help | grep -q '^usage: blockupload-server' || fail "blockupload-server --help"
[ -s /usr/share/doc/blockupload-server/README.Debian ] ||
  fail "blockupload-server ships no README.Debian"

unit=/usr/lib/systemd/system/blockupload-server.service
systemd-analyze verify "$unit"
# The exposure level stays where docs/packaging.md says (1.1 of 10: "OK"); 15 is 1.5.
systemd-analyze security --offline=yes --threshold=15 blockupload-server.service | tail -n 1

# The desktop entry and its icon where desktops look for them.
entry=/usr/share/applications/org.example.blockupload.desktop
[ -f "$entry" ] || fail "no desktop entry $entry"
exec_name=$(sed -n 's/^Exec=//p' "$entry")
command -v "$exec_name" >/dev/null || fail "the desktop entry's Exec=$exec_name is not on PATH"
icon_name=$(sed -n 's/^Icon=//p' "$entry")
for icon in scalable/apps/$icon_name.svg 48x48/apps/$icon_name.png 256x256/apps/$icon_name.png; do
  [ -f "/usr/share/icons/hicolor/$icon" ] || fail "no icon hicolor/$icon for Icon=$icon_name"
done

# The server as the unit starts it: its Environment= defaults and its ExecStart, expanded as
# systemd does (${NAME} is one word, $NAME splits into zero or more), in the state directory
# systemd makes for a dynamic user, run as an unprivileged user in its place.
install -d -m 0755 /var/lib/private
install -d -m 0700 -o nobody -g nogroup /var/lib/private/blockupload-server
ln -s private/blockupload-server /var/lib/blockupload-server
export STATE_DIRECTORY=/var/lib/blockupload-server
for assignment in $(sed -n 's/^Environment=//p' "$unit"); do
  export "${assignment?}"
done
command_line=()
for word in $(sed -n 's/^ExecStart=//p' "$unit"); do
  if [[ $word =~ ^\$\{([A-Za-z_]+)\}$ ]]; then
    command_line+=("${!BASH_REMATCH[1]}")
  elif [[ $word =~ ^\$([A-Za-z_]+)$ ]]; then
    # shellcheck disable=SC2206 # split as systemd splits an unbraced variable
    command_line+=(${!BASH_REMATCH[1]})
  else
    command_line+=("$word")
  fi
done
echo "installed server: ${command_line[*]}"
setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs -- "${command_line[@]}" \
  >"$work/address" 2>"$work/server.log" &
server=$!
wait_for test -s "$work/address" || fail "the server printed no address: $(cat "$work/server.log")"
address=$(head -n 1 "$work/address")
[ "$address" = "http://127.0.0.1:8080/" ] || fail "the server listens on $address, not the unit's default"

# One file of one whole block and a part of the next, posted block by block as the program does.
dd if=/dev/urandom of="$work/upload.bin" bs=150000 count=1 status=none
size=$(stat -c %s "$work/upload.bin")
for position in 0 102400; do
  length=$(( size - position < 102400 ? size - position : 102400 ))
  dd if="$work/upload.bin" of="$work/block" bs=102400 skip=$(( position / 102400 )) count=1 \
    status=none
  reply=$(curl --silent --show-error --noproxy '*' --max-time 60 \
    -F Command=Upload -F Size="$size" -F Position="$position" -F Block="$length" \
    -F 'FileData=filename="upload.bin"' -F "FileData=@$work/block;filename=upload.bin" "$address")
  [ "$reply" = 0 ] || fail "the block at $position was answered '$reply'"
done
wait_for test -f /var/lib/blockupload-server/upload.bin || fail "the upload was not completed"
cmp "$work/upload.bin" /var/lib/blockupload-server/upload.bin
echo "installed server: stored an upload of $size bytes in $STATE_DIRECTORY"
kill "$server"
wait "$server" || true
server=
# The service makes its own state directory when systemd starts it later.
rm -rf /var/lib/private/blockupload-server /var/lib/blockupload-server

xvfb-run -a -s "-screen 0 1024x768x24" "$0" window
