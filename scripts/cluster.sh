#!/usr/bin/env bash
# Several upload servers behind a load balancer over one replicated store, on this machine:
# three server hosts and a balancer host, each a network namespace on one bridge.
#
#   host1..host3: glusterd with one brick of the replica-3 volume, the volume mounted over FUSE,
#                 blockupload-server with its --root on the mount (uploads/ on the volume)
#   balancer:     HAProxy, round robin with no stickiness, checks on the servers' /health
#
# Each glusterd runs in a mount namespace of its own, with its own /var/lib/glusterd,
# /var/log/glusterfs and /run, so the three never share state; its bricks and helpers inherit it.
# The volume mounts and the servers live in this machine's mount namespace (the FUSE clients use
# their host's network), so the shell that ran "up" can read every host's view of the volume.
# The bridge has an address here, so the balancer's address is reachable from this shell; no
# namespace has a route beyond the bridge.
#
# Usage (as root):
#   scripts/cluster.sh up        brings it all up, prints the balancer's upload address
#   scripts/cluster.sh down      ends what "up" started (by process id), removes mounts, namespaces
#   scripts/cluster.sh status    each host, its address, its server's process id, its brick's state
# and, for the tests' faults: kill-server N, start-server N, kill-brick N, start-bricks,
# heal-wait, cut N, join N, server-address N, mount N, brick N.
#
# Environment: CLUSTER_STATE (default /var/tmp/blockupload-cluster), BLOCKUPLOAD_SERVER (the
# server program, default build/default/server/blockupload-server), CLUSTER_SERVER_THREADS.
set -euo pipefail
cd "$(dirname "$0")/.."

state=${CLUSTER_STATE:-/var/tmp/blockupload-cluster}
server_program=$(realpath -m "${BLOCKUPLOAD_SERVER:-build/default/server/blockupload-server}")
server_threads=${CLUSTER_SERVER_THREADS:-8}
tag=bucl
bridge=$tag-br
subnet=10.232.20
bridge_address=$subnet.1
balancer_address=$subnet.10
port=8080
volume=uploads
hosts=(1 2 3)

host_namespace() { echo "$tag-h$1"; }
host_address() { echo "$subnet.1$1"; }
host_state() { echo "$state/host$1"; }
mount_point() { echo "$(host_state "$1")/mount"; }
brick_folder() { echo "$(host_state "$1")/brick"; }
balancer_namespace=$tag-lb

fail() { echo "cluster.sh: $*" >&2; exit 1; }

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

glusterd_pid() { cat "$(host_state "$1")/glusterd.pid" 2>/dev/null; }
# The gluster command line of host $1, inside its glusterd's namespaces.
gluster_on() {
  local host=$1
  shift
  nsenter --target "$(glusterd_pid "$host")" --mount --net gluster --mode=script "$@"
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

start_glusterd() {
  local host=$1 folder
  folder=$(host_state "$host")
  mkdir -p "$folder/lib" "$folder/log" "$(brick_folder "$host")"
  cp -a /var/lib/glusterd/. "$folder/lib/"
  # No --fork: unshare and sh exec, so the id recorded is glusterd's own.
  nsenter --net="/run/netns/$(host_namespace "$host")" \
    unshare --mount --propagation slave sh -c '
      mount --bind "$1/lib" /var/lib/glusterd
      mount --bind "$1/log" /var/log/glusterfs
      mount -t tmpfs -o mode=0755 tmpfs /run
      exec glusterd -N --pid-file "$1/glusterd.pid.own" --log-file "$1/log/glusterd.log"' \
    sh "$folder" >"$folder/glusterd.out" 2>&1 &
  echo $! >"$folder/glusterd.pid"
}

start_server() {
  local host=$1 folder
  folder=$(host_state "$host")
  # Every connection comes from the balancer's one address: no cap per address.
  ip netns exec "$(host_namespace "$host")" "$server_program" --root "$(mount_point "$host")/$volume" \
    --listen "$(host_address "$host")" --port $port --threads "$server_threads" \
    --connections-per-address 0 \
    >"$folder/server.address" 2>>"$folder/server.log" </dev/null &
  echo $! >"$folder/server.pid"
  wait_until 20 grep -q http "$folder/server.address" ||
    fail "the server of host $host did not start (see $folder/server.log)"
}

# Ends the processes $@: SIGTERM, then SIGKILL for those still there after 10 s.
stop_processes() {
  local pids=() pid
  for pid in "$@"; do alive "$pid" && pids+=("$pid"); done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  local deadline=$((SECONDS + 10))
  for pid in "${pids[@]}"; do
    while alive "$pid" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    alive "$pid" && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# The brick process of host $1 (glusterfsd), from the pid file its glusterd keeps.
brick_pid() {
  local file
  for file in "$(host_state "$1")"/run-vols/*.pid; do
    [ -f "$file" ] && cat "$file"
  done
}

# glusterd keeps its brick pid files under its private /run; this copies their ids out.
refresh_brick_pids() {
  local host=$1 folder pid
  folder=$(host_state "$host")
  pid=$(glusterd_pid "$host")
  mkdir -p "$folder/run-vols"
  rm -f "$folder/run-vols/"*.pid
  alive "$pid" || return 0
  for file in /proc/"$pid"/root/run/gluster/vols/"$volume"/*.pid; do
    [ -f "$file" ] && cp "$file" "$folder/run-vols/"
  done
  return 0
}

up() {
  [ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces, FUSE mounts)"
  [ -c /dev/fuse ] || fail "this kernel offers no FUSE (/dev/fuse)"
  [ -x "$server_program" ] || fail "no server program at $server_program (build it first)"
  for tool in glusterd gluster haproxy nft ip mount.glusterfs; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh cluster)"
  done
  [ ! -e "$state/up" ] || fail "already up ($state/up); run 'scripts/cluster.sh down' first"
  ip link show "$bridge" >/dev/null 2>&1 && fail "the bridge $bridge exists already"

  # Whatever way "up" fails, what it made is taken down again.
  trap 'if [ $? -ne 0 ]; then echo "cluster.sh: up failed; taking down what was made" >&2
    [ -n "${CLUSTER_KEEP_FAILED:-}" ] || down >/dev/null 2>&1; fi' EXIT
  rm -rf "$state"
  mkdir -p "$state"
  chmod 0700 "$state"
  touch "$state/up"

  ip link add "$bridge" type bridge
  ip address add "$bridge_address/24" dev "$bridge"
  ip link set "$bridge" up
  local namespaces=("$balancer_namespace")
  for host in "${hosts[@]}"; do namespaces+=("$(host_namespace "$host")"); done
  local index=0 address
  for namespace in "${namespaces[@]}"; do
    if [ "$namespace" = "$balancer_namespace" ]; then
      address=$balancer_address
    else
      address=$(host_address "${hosts[$((index - 1))]}")
    fi
    ip netns add "$namespace"
    ip -n "$namespace" link set lo up
    ip link add "$namespace" type veth peer name eth0 netns "$namespace"
    ip link set "$namespace" master "$bridge" up
    ip -n "$namespace" address add "$address/24" dev eth0
    ip -n "$namespace" link set eth0 up
    index=$((index + 1))
  done

  for host in "${hosts[@]}"; do start_glusterd "$host"; done
  for host in "${hosts[@]}"; do
    wait_until 20 gluster_on "$host" peer status || fail "glusterd of host $host did not answer"
  done
  for host in "${hosts[@]:1}"; do gluster_on 1 peer probe "$(host_address "$host")" >/dev/null; done
  wait_until 30 sh -c "[ \$(nsenter --target $(glusterd_pid 1) --mount --net gluster --mode=script \
    peer status | grep -c 'Peer in Cluster (Connected)') -eq 2 ]" ||
    fail "the peers did not join"
  local bricks=()
  for host in "${hosts[@]}"; do bricks+=("$(host_address "$host"):$(brick_folder "$host")"); done
  # "force": the bricks lie on this machine's root file system, which gluster warns about.
  wait_until 20 gluster_on 1 volume create "$volume" replica 3 "${bricks[@]}" force ||
    fail "the volume could not be made"
  # A dead peer is noticed after 5 s, not the default 42 s, so writes go on with the other two.
  gluster_on 1 volume set "$volume" network.ping-timeout 5 >/dev/null
  # The server takes "bytes held" from the part file's size under its lock, so every mount must
  # see another mount's writes at once. Two caches keep sizes per mount: md-cache
  # (stat-prefetch) in the volume and FUSE's attribute cache in the kernel (the mount's time-outs
  # of 0 below); with either one on, round-robin uploads are refused as gaps. The other
  # translators cache data or delay writes, which the lock does not cover either.
  # CLUSTER_DEFAULT_CACHES=1 and CLUSTER_MOUNT_OPTIONS= leave them as Debian ships them, to measure.
  for option in performance.stat-prefetch performance.write-behind performance.read-ahead \
    performance.io-cache performance.quick-read performance.open-behind \
    performance.readdir-ahead; do
    [ -z "${CLUSTER_DEFAULT_CACHES:-}" ] || break
    gluster_on 1 volume set "$volume" "$option" off >/dev/null
  done
  # Four threads each for the clients' and the bricks' network: about 1.5 times the blocks a
  # second of one thread at 100 clients here.
  gluster_on 1 volume set "$volume" client.event-threads 4 >/dev/null
  gluster_on 1 volume set "$volume" server.event-threads 4 >/dev/null
  gluster_on 1 volume start "$volume" >/dev/null

  for host in "${hosts[@]}"; do
    local point
    point=$(mount_point "$host")
    mkdir -p "$point"
    wait_until 20 nsenter --net="/run/netns/$(host_namespace "$host")" mount -t glusterfs \
      -o "${CLUSTER_MOUNT_OPTIONS-attribute-timeout=0,entry-timeout=0,negative-timeout=0,}log-file=$(host_state "$host")/log/mount.log" \
      "$(host_address "$host"):/$volume" "$point" || fail "host $host could not mount the volume"
    refresh_brick_pids "$host"
  done
  mkdir -p "$(mount_point 1)/$volume"
  for host in "${hosts[@]}"; do
    wait_until 10 test -d "$(mount_point "$host")/$volume" || fail "host $host does not see $volume/"
    start_server "$host"
  done

  start_balancer
  wait_until 20 balancer_answers || fail "the balancer does not answer"
  trap - EXIT
  echo "http://$balancer_address:$port/"
}

# GET /health through the balancer with bash's own TCP, so no other client is needed.
balancer_answers() {
  local reply
  reply=$(timeout 5 bash -c "exec 3<>/dev/tcp/$balancer_address/$port &&
    printf 'GET /health HTTP/1.0\r\n\r\n' >&3 && cat <&3") || return 1
  [[ $reply == "HTTP/1."?" 200"* ]]
}

start_balancer() {
  local configuration=$state/haproxy.cfg
  {
    cat <<EOF
global
  maxconn 4000

defaults
  mode http
  option httplog
  timeout connect 1s
  timeout client 90s
  timeout server 90s
  timeout check 2s
  # A server that refuses the connection costs one attempt: the next goes to another server.
  retries 2
  retry-on conn-failure
  option redispatch 1

frontend upload
  bind $balancer_address:$port
  default_backend servers

backend servers
  balance roundrobin
  # The health path touches no file, so a busy volume never makes a server look dead.
  option httpchk GET /health
  http-check expect status 200
  default-server check inter 1s fall 2 rise 1 maxconn 1000
EOF
    for host in "${hosts[@]}"; do
      echo "  server host$host $(host_address "$host"):$port"
    done
  } >"$configuration"
  chmod 0600 "$configuration"
  ip netns exec "$balancer_namespace" haproxy -db -f "$configuration" \
    >"$state/haproxy.log" 2>&1 </dev/null &
  echo $! >"$state/haproxy.pid"
}

down() {
  set +e
  [ -d "$state" ] || return 0
  local namespace namespaces=("$balancer_namespace")
  for host in "${hosts[@]}"; do namespaces+=("$(host_namespace "$host")"); done
  # A cut host's rules go first, so that what is ended below can close its connections.
  for host in "${hosts[@]}"; do
    ip netns exec "$(host_namespace "$host")" nft delete table inet cut 2>/dev/null
  done
  local servers=("$(cat "$state/haproxy.pid" 2>/dev/null)")
  for host in "${hosts[@]}"; do servers+=("$(cat "$(host_state "$host")/server.pid" 2>/dev/null)"); done
  stop_processes "${servers[@]}"
  for host in "${hosts[@]}"; do
    local point
    point=$(mount_point "$host")
    if mountpoint -q "$point"; then umount "$point" 2>/dev/null || umount -l "$point"; fi
  done
  # What is left in a host's namespace is this script's: glusterd, its brick and self-heal
  # daemon, the FUSE client of the mount. All at once: each one ended takes a while to be reaped.
  local leftovers=()
  for namespace in "${namespaces[@]}"; do
    # shellcheck disable=SC2207
    leftovers+=($(ip netns pids "$namespace" 2>/dev/null))
  done
  stop_processes "${leftovers[@]}"
  for namespace in "${namespaces[@]}"; do
    # A namespace outlives its name while sockets of it still wait to close (minutes, for one
    # whose peers stopped answering), and its end of the link with it: each link is deleted from
    # this side, which takes both ends at once.
    ip link delete "$namespace" 2>/dev/null
    ip netns delete "$namespace" 2>/dev/null
  done
  ip link delete "$bridge" 2>/dev/null
  rm -rf "$state"
  return 0
}

status() {
  [ -e "$state/up" ] || { echo "cluster: down"; return 0; }
  local balancer_pid
  balancer_pid=$(cat "$state/haproxy.pid" 2>/dev/null)
  printf 'balancer  %-12s haproxy pid %s%s  upload address http://%s:%s/\n' "$balancer_address" \
    "$balancer_pid" "$(alive "$balancer_pid" || echo ' (dead)')" "$balancer_address" "$port"
  # One line per brick, "ADDRESS:FOLDER STATUS PID", from the XML form (the plain one wraps).
  local bricks
  bricks=$( (gluster_on 1 --xml volume status "$volume" || gluster_on 2 --xml volume status "$volume") \
    2>/dev/null | sed -n 's:.*<\(hostname\|path\|status\|pid\)>\(.*\)</.*:\2:p' | paste - - - - |
    awk '{ print $1 ":" $2, $3, $4 }')
  for host in "${hosts[@]}"; do
    local pid brick
    pid=$(cat "$(host_state "$host")/server.pid" 2>/dev/null)
    brick=$(echo "$bricks" | awk -v brick="$(host_address "$host"):$(brick_folder "$host")" \
      '$1 == brick { print ($2 == 1 ? "online, pid " $3 : "offline") }')
    printf 'host%s     %-12s server pid %s%s  brick %s\n' "$host" "$(host_address "$host")" \
      "$pid" "$(alive "$pid" || echo ' (dead)')" "${brick:-unknown}"
  done
}

# Waits until every brick answers and lists no entry still to heal. The self-heal daemon looks on
# its own only every 10 minutes after a peer comes back, so each round asks it to heal now.
heal_wait() {
  local bound=${1:-60}
  local deadline=$((SECONDS + bound))
  until gluster_on 1 volume heal "$volume" info 2>/dev/null | awk '/^Number of entries:/ \
    { seen++; if ($4 != "0") pending = 1 } END { exit seen == 3 && !pending ? 0 : 1 }'; do
    [ $SECONDS -lt $deadline ] || return 1
    gluster_on 1 volume heal "$volume" >/dev/null 2>&1 || true
    sleep 1
  done
}

command=${1:-}
case "$command" in
  up) up ;;
  down) down ;;
  status) status ;;
  kill-server) kill -9 "$(cat "$(host_state "$2")/server.pid")" ;;
  start-server) start_server "$2" ;;
  kill-brick)
    refresh_brick_pids "$2"
    kill -9 "$(brick_pid "$2")"
    ;;
  start-bricks)
    gluster_on 1 volume start "$volume" force >/dev/null
    for host in "${hosts[@]}"; do refresh_brick_pids "$host"; done
    ;;
  heal-wait) heal_wait "${2:-60}" ;;
  # Drops every packet of host N but its own loopback: its peers, its balancer, its clients.
  cut)
    ip netns exec "$(host_namespace "$2")" nft -f - <<EOF
table inet cut {
  chain input { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain output { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
EOF
    ;;
  join) ip netns exec "$(host_namespace "$2")" nft delete table inet cut ;;
  server-address) echo "http://$(host_address "$2"):$port/" ;;
  mount) mount_point "$2" ;;
  brick) brick_folder "$2" ;;
  *)
    echo "usage: scripts/cluster.sh up|down|status" >&2
    exit 2
    ;;
esac
