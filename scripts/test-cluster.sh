#!/usr/bin/env bash
# The cluster step of the test command: three upload servers behind HAProxy over one GlusterFS
# replica-3 volume (scripts/cluster.sh), driven by the real engine's block exchange
# (tests/cluster/ClusterClients). Root only; skips with one line when not root or when this
# kernel offers no FUSE or network namespaces. Everything it makes is taken down on every way out.
#
#  0. Up, a host cut off, down, up again: nothing of the first is left in the way of the second.
#     The operator's page (docs/cluster.md) shows the volume options, the mount options and the
#     balancers' configurations the cluster runs.
#  1. One client, blocks back to back, against one server on local disk and through the
#     balancer: what the replicated store adds per block.
#  2. 300 clients, 30 blocks each with the pause: on local disk, through the balancer to three
#     servers, and straight to one server on the volume. Every file identical.
#  3. Faults, each on its own during a run of clients, nothing lost after each: a server killed
#     with SIGKILL (the retry prompt answered Yes), a brick killed and restarted (the volume heals),
#     a host cut off from its peers with nftables for 10 s, a server's mount killed, a server's
#     mount stalled for 15 s: each of these servers leaves rotation within 3 s (its /health on
#     its health port reports the store), no client answers more than 2 prompts, and a dead or
#     stalled mount takes no other server out; the host of the balancer that holds the upload address dies, and the
#     other balancer's HAProxy dies: each time the other balancer holds the address within 3 s.
#     The servers' and the balancers' metrics answer.
#  4. Two clients upload one name through two servers, in lockstep and at the same moment:
#     decided as on one server, one of them finishes, never a mix.
#  5. A part file left whole, its last block sent again through three servers at once: completed
#     once, every re-send answered "0".
# After every run: no complete file with wrong bytes or without its last block answered, no
# stray file in the root, nothing on the volume or a brick outside the root.
# The figures go to build/default/cluster-figures.txt (docs/cluster.md quotes them).
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo "=== cluster: skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, FUSE mounts)"
[ -c /dev/fuse ] && grep -qw fuse /proc/filesystems || skip "this kernel offers no FUSE"
probe=bucl-probe-$$
ip netns add "$probe" 2>/dev/null || skip "this kernel offers no network namespaces"
ip netns delete "$probe"

echo "=== cluster: build, three servers behind a balancer over a replicated volume"
scripts/setup.sh cluster
cmake --preset default >/dev/null
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" \
  --target blockupload-server ClusterClients >/dev/null
clients=build/default/tests/cluster/ClusterClients
server=build/default/server/blockupload-server
figures=build/default/cluster-figures.txt
: >"$figures"

local_root=$(mktemp -d)
local_pid=
finish() {
  local status=$?
  set +e
  [ -n "$local_pid" ] && kill "$local_pid" 2>/dev/null && wait "$local_pid" 2>/dev/null
  rm -rf "$local_root"
  # A failed run shows what the servers logged last, and every block they answered 500 (a
  # storage fault, with its errno text), which CI keeps only as printed.
  if [ $status -ne 0 ]; then
    for log in "${CLUSTER_STATE:-/var/tmp/blockupload-cluster}"/host*/server.log; do
      [ -f "$log" ] || continue
      echo "--- $log"
      tail -15 "$log"
      echo "--- $log: storage faults (500)"
      grep -F 'storage failure' "$log" | head -20
    done
  fi
  # CLUSTER_LOGS=DIR keeps every host's logs there, for a look at a run that passed too.
  if [ -n "${CLUSTER_LOGS:-}" ]; then
    mkdir -p "$CLUSTER_LOGS"
    for host in 1 2 3; do
      cp -r "${CLUSTER_STATE:-/var/tmp/blockupload-cluster}/host$host/server.log" \
        "$CLUSTER_LOGS/server$host.log" 2>/dev/null
      cp -r "${CLUSTER_STATE:-/var/tmp/blockupload-cluster}/host$host/log" \
        "$CLUSTER_LOGS/gluster$host" 2>/dev/null
    done
  fi
  scripts/cluster.sh down
  [ $status -eq 0 ] || echo "=== cluster: FAILED" >&2
  exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM

started=$SECONDS
# Taken down while a host is cut off, the cluster leaves nothing behind that stops the next up.
scripts/cluster.sh up >/dev/null
scripts/cluster.sh cut 3
scripts/cluster.sh down
echo "up, host 3 cut off, down: $((SECONDS - started)) s"
up_started=$SECONDS
up_lines=$(scripts/cluster.sh up)
balancer=$(head -1 <<<"$up_lines")
# The clients trust the cluster's CA, in their own processes alone.
SSL_CERT_FILE=$(sed -n 's/^trust: //p' <<<"$up_lines")
export SSL_CERT_FILE
echo "balancer: $balancer (up in $((SECONDS - up_started)) s), trusting $SSL_CERT_FILE"
scripts/cluster.sh status

# The operator's page shows what this cluster runs: each volume option set here as a "gluster
# volume set" command and no other, the mount's options in its fstab line, and each line of the
# balancers' HAProxy and keepalived configurations that names no address, path, host or
# priority (those differ between machines).
check_page() {
  local page=docs/cluster.md state wrong=0 shown ran fstab option file line lines
  state=$(scripts/cluster.sh state)
  shown=$(sed -n 's/^ *gluster volume set uploads \([^ ]*\) \([^ ]*\)$/\1 \2/p' "$page" | sort)
  ran=$(sort "$state/volume-options")
  if [ "$shown" != "$ran" ]; then
    echo "volume options: set here, shown on the page"
    diff <(echo "$ran") <(echo "$shown")
    wrong=1
  fi
  fstab=$(awk '$3 == "glusterfs" && $1 ~ /:\/uploads$/ { print $4 }' "$page")
  for option in $(tr , ' ' <"$state/mount-options"); do
    [[ ",$fstab," == *",$option,"* ]] || { echo "the page's fstab line lacks $option"; wrong=1; }
  done
  lines=$(sed 's/^ *//; s/ *$//' "$page")
  for file in "$state/balancer1/haproxy.cfg" "$state/balancer1/keepalived.conf"; do
    while read -r line; do
      grep -qxF -- "$line" <<<"$lines" || { echo "not on the page: $line"; wrong=1; }
    done < <(sed 's/^ *//; s/ *$//' "$file" | grep -v -e '^$' -e '^#' -e '[0-9]\.[0-9]*\.[0-9]' \
      -e / -e '^router_id ' -e '^priority ' -e '^server ')
  done
  return $wrong
}
check_page || { echo "=== cluster: docs/cluster.md does not show what the cluster runs"; exit 1; }
echo "docs/cluster.md: the volume options, the mount options, the balancers' configurations"
volume=$(scripts/cluster.sh mount 1)
root=$volume/uploads

# One server on local disk, for comparison; its address line tells the port.
"$server" --root "$local_root" --port 0 --connections-per-address 0 >"$local_root.address" 2>/dev/null </dev/null &
local_pid=$!
for _ in $(seq 100); do grep -q http "$local_root.address" 2>/dev/null && break; sleep 0.1; done
local_address=$(cat "$local_root.address")
rm -f "$local_root.address"

# Empties root $1, but for the servers' store probe folder, which a probe may be using.
empty_root() {
  find "$1" -mindepth 1 ! -path "$1/.store-probe.part.part" ! -path "$1/.store-probe.part.part/*" \
    -delete
}

# What may lie on the volume and in a brick: the root, and in a brick gluster's own .glusterfs*.
check_outside_root() {
  local entries
  entries=$(ls -A "$volume")
  [ "$entries" = uploads ] || { echo "stray entries on the volume: $entries"; return 1; }
  for host in 1 2 3; do
    entries=$(ls -A "$(scripts/cluster.sh brick "$host")" | grep -v '^\.glusterfs' || true)
    [ "$entries" = uploads ] || { echo "stray entries in brick $host: $entries"; return 1; }
  done
}

# Runs the clients with the arguments given, keeps their summary line, empties the root after.
# $1: a label for the figures; $2: the root the clients check.
run() {
  local label=$1 checked=$2
  shift 2
  local output
  if ! output=$("$clients" "$@" "$checked" "${extra[@]}" 2>&1); then
    echo "$output" | tail -20
    echo "=== cluster: $label failed"
    return 1
  fi
  echo "$label: $(echo "$output" | tail -1)" | tee -a "$figures"
  if [ "$checked" = "$root" ]; then
    check_outside_root
  fi
  empty_root "$checked"
}

# ClusterClients takes its root after the address: these wrap the argument order.
blocks() { extra=(200 "$3"); run "$1" "$4" blocks "$2"; }
load() { extra=("$3" 30 "$4"); run "$1" "$5" load "$2"; }

blocks "per block, one server on local disk" "$local_address" one.bin "$local_root"
blocks "per block, through the balancer to the volume" "$balancer" one.bin "$root"
load "300 clients, one server on local disk" "$local_address" 300 local "$local_root"
load "300 clients, through the balancer to three servers" "$balancer" 300 three "$root"
load "300 clients, straight to one server on the volume" "$(scripts/cluster.sh server-address 1)" \
  300 one "$root"

# A fault while 60 clients upload through the balancer: $2 is run once 20 uploads are under way,
# $3 (if any) 10 s after that.
fault() {
  local label=$1 fault=$2 mend=${3:-}
  extra=(60 30 fault)
  ("$clients" load "$balancer" "$root" "${extra[@]}" >"$local_root.fault" 2>&1) &
  local pid=$!
  for _ in $(seq 600); do
    [ "$(find "$root" -name 'fault-*.part' 2>/dev/null | wc -l)" -ge 20 ] && break
    sleep 0.1
  done
  eval "$fault"
  if [ -n "$mend" ]; then
    sleep 10
    eval "$mend"
  fi
  if ! wait "$pid"; then
    tail -20 "$local_root.fault"
    echo "=== cluster: $label failed"
    return 1
  fi
  echo "$label: $(tail -1 "$local_root.fault")" | tee -a "$figures"
  rm -f "$local_root.fault"
  check_outside_root
  empty_root "$root"
}

fault "a server killed (SIGKILL) mid-run" "scripts/cluster.sh kill-server 2"
scripts/cluster.sh start-server 2
fault "a brick killed mid-run, restarted 10 s later" "scripts/cluster.sh kill-brick 3" \
  "scripts/cluster.sh start-bricks"
scripts/cluster.sh heal-wait 300 || { echo "=== cluster: the volume did not heal"; exit 1; }
scripts/cluster.sh status | grep -c "brick online" | grep -qx 3 ||
  { scripts/cluster.sh status; echo "=== cluster: a brick is not back"; exit 1; }
# Watches for $2 s whether the holder's HAProxy takes host $1 out of rotation: sets left_ms (from
# the call until it was out; "none" when it stayed) and others_left (the other hosts it took out).
# A look whose metrics do not arrive counts for nothing.
watch_rotation() {
  local host=$1 started other now
  started=$(date +%s%N)
  left_ms=none
  others_left=
  while now=$(date +%s%N) && [ $((now - started)) -lt $(($2 * 1000000000)) ]; do
    if [ "$left_ms" = none ] && scripts/cluster.sh out-of-rotation "$host"; then
      left_ms=$((($(date +%s%N) - started) / 1000000))
    fi
    for other in 1 2 3; do
      if [ "$other" != "$host" ] && [[ " $others_left " != *" $other "* ]] &&
        scripts/cluster.sh out-of-rotation "$other"; then
        others_left="$others_left $other"
      fi
    done
    sleep 0.1
  done
}
# After a fault on one server's store: it left rotation within $2 ms, no client answered more than
# 2 prompts, and, unless $3 is "others", no other server left rotation meanwhile.
check_left() {
  local label=$1 bound=$2 most
  most=$(grep -o 'most by one client [0-9]*' "$figures" | tail -1 | grep -o '[0-9]*$')
  echo "$label: left rotation after $left_ms ms; other servers out meanwhile:" \
    "${others_left:- none}; most prompts for one client $most" | tee -a "$figures"
  if [ "$left_ms" = none ] || [ "$left_ms" -gt "$bound" ] || [ "$most" -gt 2 ] ||
    { [ "${3:-}" != others ] && [ -n "$others_left" ]; }; then
    scripts/cluster.sh status
    for host in 1 2 3; do
      echo "host $host: $(grep -c 'store failing' "$(scripts/cluster.sh state)/host$host/server.log")" \
        "lines 'store failing', last: $(grep 'store failing' "$(scripts/cluster.sh state)/host$host/server.log" | tail -1)"
    done
    echo "=== cluster: $label: the server did not leave rotation alone in time, or cost more prompts"
    exit 1
  fi
}
# Waits until host $1 is back in rotation, at most $2 s.
back_in_rotation() {
  local deadline=$((SECONDS + $2))
  until scripts/cluster.sh in-rotation "$1"; do
    [ $SECONDS -lt $deadline ] || { echo "=== cluster: host $1 did not come back in rotation"; exit 1; }
    sleep 0.2
  done
}
# Host 3, cut off from its peers but not from the balancers: its mount fails or stalls, and its
# /health says so. The clients check the files through host 1's mount.
# The whole volume waits for the lost peer until network.ping-timeout (5 s), and so do the other
# servers' probes: they may leave rotation meanwhile (the balancer's unchecked entries then take
# the requests). The cut host's checks go to its health port, which its stalled calls never hold.
fault "a host cut off from its peers with nftables for 10 s" \
  "scripts/cluster.sh cut-peers 3; watch_rotation 3 8" "scripts/cluster.sh join 3"
check_left "the host cut off from its peers" 3000 others
scripts/cluster.sh heal-wait 300 || { echo "=== cluster: the volume did not heal"; exit 1; }
back_in_rotation 3 60
# Host 2's FUSE client killed: its server's store answers ENOTCONN until it mounts again.
fault "a server's mount killed" "scripts/cluster.sh kill-mount 2; watch_rotation 2 5"
check_left "the server whose mount was killed" 3000
scripts/cluster.sh remount 2
back_in_rotation 2 20
# Host 2's FUSE client stopped for 15 s: every call of its server to the store hangs meanwhile.
# Its server's threads may all be held by calls that hang; its health port answers all the same.
fault "a server's mount stalled for 15 s" "scripts/cluster.sh stall-mount 2; watch_rotation 2 8" \
  "scripts/cluster.sh resume-mount 2"
check_left "the server whose mount stalled" 3000
back_in_rotation 2 20

# The metrics: a server's own, and its balancer's from HAProxy's exporter.
metrics_file=build/default/cluster-metrics.txt
server_metrics=$(timeout 2 bash -c "exec 3<>/dev/tcp/$(scripts/cluster.sh server-address 1 |
  sed 's|http://||; s|/$||; s|:|/|') && printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3 && cat <&3")
balancer_metrics=$(scripts/cluster.sh metrics "$(scripts/cluster.sh holder)")
{
  echo "$server_metrics"
  echo "$balancer_metrics"
} >"$metrics_file"
grep -q '^blockupload_requests_total{outcome="accepted"} [1-9]' <<<"$server_metrics" ||
  { echo "=== cluster: server 1's metrics count no accepted block"; exit 1; }
for host in 1 2 3; do
  grep -qxF "haproxy_server_status{proxy=\"servers\",server=\"host$host\",state=\"UP\"} 1" \
    <<<"$balancer_metrics" || { echo "=== cluster: HAProxy's metrics lack host $host up"; exit 1; }
done
echo "metrics: server 1's and the balancer's answer (in $metrics_file)"
# The heal may bring back names removed during the cut (GlusterFS merges a folder's names when
# its copies disagree); the next runs start on an empty root.
empty_root "$root"

# The balancer that holds the upload address fails by `scripts/cluster.sh $1`; sets moved_from,
# moved_ms (until the other balancer holds the address; "none" after 20 s) and answered_ms
# (until /health answers through it).
balancer_fails() {
  local started new
  moved_from=$(scripts/cluster.sh holder)
  moved_ms=none
  answered_ms=none
  started=$(date +%s%N)
  scripts/cluster.sh "$1" "$moved_from"
  until new=$(scripts/cluster.sh holder) && [ "$new" != "$moved_from" ]; do
    [ $(($(date +%s%N) - started)) -lt 20000000000 ] || return 0
    sleep 0.05
  done
  moved_ms=$((($(date +%s%N) - started) / 1000000))
  until scripts/cluster.sh answers; do
    [ $(($(date +%s%N) - started)) -lt 20000000000 ] || return 0
    sleep 0.05
  done
  answered_ms=$((($(date +%s%N) - started) / 1000000))
}
# The address must have moved within 3 s.
check_moved() {
  echo "$1: the upload address moved from balancer $moved_from in $moved_ms ms, answered" \
    "through the other after $answered_ms ms" | tee -a "$figures"
  if [ "$moved_ms" = none ] || [ "$moved_ms" -gt 3000 ] || [ "$answered_ms" = none ]; then
    scripts/cluster.sh status
    echo "=== cluster: the upload address did not move in 3 s"
    exit 1
  fi
}
# Its host dies: the link first, so nothing more leaves it, then every process in it. A client
# whose whole request the dead host had taken hears nothing more: it waits for the engine's reply
# time-out (60 s) before its prompt, so this run takes about a minute.
fault "the host of the balancer holding the address killed mid-run" "balancer_fails kill-balancer"
check_moved "the balancer's host killed"
scripts/cluster.sh start-balancer "$moved_from"
# Only HAProxy dies: keepalived's track script sees it and gives the address up.
fault "the HAProxy of the balancer holding the address killed mid-run" \
  "balancer_fails kill-haproxy"
check_moved "the balancer's HAProxy killed"
scripts/cluster.sh start-haproxy "$moved_from"

# Two uploads of one name: the outcome through two servers is the outcome on one server.
one_server=$("$clients" same-name "$local_address" "$local_address" "$local_root" same.bin)
two_servers=$("$clients" same-name "$(scripts/cluster.sh server-address 1)" \
  "$(scripts/cluster.sh server-address 2)" "$root" same.bin)
echo "one name, one server: $one_server" | tr '\n' ' '
echo
if [ "$one_server" != "$two_servers" ]; then
  echo "one name through two servers: $two_servers"
  echo "=== cluster: two servers decided otherwise than one"
  exit 1
fi
check_outside_root
empty_root "$root"
if ! race=$("$clients" same-name-race "$(scripts/cluster.sh server-address 1)" \
  "$(scripts/cluster.sh server-address 2)" "$root" race.bin 10); then
  echo "$race"
  echo "=== cluster: two uploads of one name at once were not decided cleanly"
  exit 1
fi
echo "one name through two servers at once: $race"
check_outside_root
empty_root "$root"

# A part file left whole, its last block sent again through all three servers at once.
if ! whole=$("$clients" whole-part "$(scripts/cluster.sh server-address 1)" \
  "$(scripts/cluster.sh server-address 2)" "$(scripts/cluster.sh server-address 3)" "$root" \
  whole.bin); then
  echo "$whole"
  echo "=== cluster: a part file left whole was not completed exactly once"
  exit 1
fi
echo "a part file left whole, its last block through three servers at once: all answered 0"
check_outside_root
empty_root "$root"

# A completed file whose old name NAME.part came back as a second name, as the volume's heal
# brings it back after a host was cut off.
if ! second=$("$clients" second-name "$(scripts/cluster.sh server-address 1)" \
  "$(scripts/cluster.sh server-address 2)" "$root" second.bin); then
  echo "$second"
  echo "=== cluster: a completed file's second name was not removed"
  exit 1
fi
echo "a completed file's second name NAME.part, the next request through another server: removed"
check_outside_root

echo "=== cluster: passed in $((SECONDS - started)) s; figures in $figures"
