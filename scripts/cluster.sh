#!/usr/bin/env bash
# Several upload servers behind a load balancer over one replicated store, on this machine:
# three server hosts and two balancer hosts, each a network namespace on one bridge.
#
#   host1..host3: glusterd with one brick of the replica-3 volume, the volume mounted over FUSE,
#                 blockupload-server with its --root on the mount (uploads/ on the volume)
#   balancer1, balancer2:
#                 HAProxy, ending the clients' TLS, round robin with no stickiness, checks on
#                 the servers' /health; and
#                 keepalived, which gives the upload address to one of the two by VRRP (unicast
#                 adverts every 0.5 s between the two): the other takes it over when the holder's
#                 adverts stop (its host died) or its HAProxy no longer answers (a track script)
#
# Each glusterd runs in a mount namespace of its own, with its own /var/lib/glusterd,
# /var/log/glusterfs and /run, so the three never share state; its bricks and helpers inherit it.
# The volume mounts and the servers live in this machine's mount namespace (the FUSE clients use
# their host's network), so the shell that ran "up" can read every host's view of the volume.
# The bridge has an address here, so the upload address is reachable from this shell; no
# namespace has a route beyond the bridge.
#
# Usage (as root):
#   scripts/cluster.sh up        brings it all up, prints the https upload address and, on a
#                                line "trust: FILE", the CA file its clients need (SSL_CERT_FILE)
#   scripts/cluster.sh down      ends what "up" started (by process id), removes mounts, namespaces
#   scripts/cluster.sh status    which balancer holds the upload address, each balancer's process
#                                ids; each host, its address, its server's process id, its brick
# and, for the tests' faults: kill-server N, start-server N, kill-brick N, start-bricks,
# heal-wait, cut N, join N, server-address N, ca-file, mount N, brick N, state; holder (the number of the
# balancer that holds the upload address), answers (/health answers 200 through it),
# kill-balancer N (its host dies), start-balancer N (it starts again), kill-haproxy N,
# start-haproxy N; cut-peers N (host N reaches its peers no more, the balancers still reach its
# server), kill-mount N (its FUSE client dies), stall-mount N and resume-mount N (its FUSE client
# stopped and continued), remount N (mounts the volume again and restarts its server);
# in-rotation N and out-of-rotation N (whether the holder's HAProxy sends host N's server
# requests), metrics N (balancer N's HAProxy metrics).
#
# Environment: CLUSTER_STATE (default /var/tmp/blockupload-cluster), BLOCKUPLOAD_SERVER (the
# server program, default build/default/server/blockupload-server), CLUSTER_SERVER_THREADS.
# What it set lies in the state folder: volume-options (each "OPTION VALUE"), mount-options,
# each balancer's haproxy.cfg and keepalived.conf.
set -euo pipefail
cd "$(dirname "$0")/.."

state=${CLUSTER_STATE:-/var/tmp/blockupload-cluster}
server_program=$(realpath -m "${BLOCKUPLOAD_SERVER:-build/default/server/blockupload-server}")
server_threads=${CLUSTER_SERVER_THREADS:-8}
tag=bucl
bridge=$tag-br
subnet=10.232.20
bridge_address=$subnet.1
# The address the two balancers share: the clients' upload address, https on the default port.
upload_address=$subnet.10
upload_port=443
# The servers' port, plain http on the private network behind the balancers; each balancer's
# monitor page is on the next port of its loopback.
port=8080
# Each server's health port: its checks, answered by a thread that never waits for the store.
health_port=8082
# HAProxy's Prometheus exporter, on each balancer's own address.
metrics_port=8405
volume=uploads
hosts=(1 2 3)
balancers=(1 2)
# VRRP: the higher priority takes the address first; neither takes it back from the other
# ("nopreempt"), so a balancer that comes back costs the clients nothing. A backup takes over
# 3 adverts plus its skew ((256 - priority) / 256 of one advert) after the last it heard.
advert_interval=0.5
router_id=20

host_namespace() { echo "$tag-h$1"; }
host_address() { echo "$subnet.1$1"; }
host_state() { echo "$state/host$1"; }
mount_point() { echo "$(host_state "$1")/mount"; }
brick_folder() { echo "$(host_state "$1")/brick"; }
balancer_namespace() { echo "$tag-lb$1"; }
balancer_address() { echo "$subnet.2$1"; }
balancer_state() { echo "$state/balancer$1"; }
balancer_priority() { echo $((200 - 50 * $1)); }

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
# Alive and not a zombie that waits to be reaped.
running() { alive "$1" && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

# Sets volume option $1 to $2 and notes it in volume-options, which the tests hold the operator's
# page to.
volume_set() {
  gluster_on 1 volume set "$volume" "$1" "$2" >/dev/null
  echo "$1 $2" >>"$state/volume-options"
}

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
    --listen "$(host_address "$host")" --port $port --health-port $health_port \
    --threads "$server_threads" \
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
  for tool in glusterd gluster haproxy keepalived nft ip mount.glusterfs; do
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
  for balancer in "${balancers[@]}"; do
    add_host "$(balancer_namespace "$balancer")" "$(balancer_address "$balancer")"
  done
  for host in "${hosts[@]}"; do add_host "$(host_namespace "$host")" "$(host_address "$host")"; done

  make_certificate
  # The balancers first: their election runs while the store and the servers come up.
  for balancer in "${balancers[@]}"; do start_balancer "$balancer"; done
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
  # Writes need two of the three bricks (GlusterFS's own choice for replica 3, said here so the
  # operator's page can show it): with two gone the volume refuses every call, so no file is
  # written on one brick alone.
  volume_set cluster.quorum-type auto
  # A dead peer is noticed after 5 s, not the default 42 s, so writes go on with the other two.
  volume_set network.ping-timeout 5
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
    volume_set "$option" off
  done
  # Four threads each for the clients' and the bricks' network: about 1.5 times the blocks a
  # second of one thread at 100 clients here.
  volume_set client.event-threads 4
  volume_set server.event-threads 4
  gluster_on 1 volume start "$volume" >/dev/null

  local mount_options=${CLUSTER_MOUNT_OPTIONS-attribute-timeout=0,entry-timeout=0,negative-timeout=0}
  echo "$mount_options" >"$state/mount-options"
  for host in "${hosts[@]}"; do
    mount_volume "$host"
    refresh_brick_pids "$host"
  done
  mkdir -p "$(mount_point 1)/$volume"
  for host in "${hosts[@]}"; do
    wait_until 10 test -d "$(mount_point "$host")/$volume" || fail "host $host does not see $volume/"
    start_server "$host"
  done

  wait_until 20 holder || fail "no balancer took the upload address"
  wait_until 20 answers || fail "the balancer does not answer"
  trap - EXIT
  echo "https://$upload_address/"
  echo "trust: $(ca_file)"
}

# The balancers' certificate: a CA made for this cluster alone and a certificate from it for the
# upload address, which HAProxy reads as one file with its key. Clients trust the CA through
# SSL_CERT_FILE, for their own processes only.
ca_file() { echo "$state/tls/ca.pem"; }
make_certificate() {
  local folder=$state/tls
  mkdir -p "$folder"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=blockupload cluster CA" -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$upload_address" \
    -keyout "$folder/balancer.key" -out "$folder/balancer.csr" 2>/dev/null
  openssl x509 -req -in "$folder/balancer.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
    -CAcreateserial -days 2 -extfile <(echo "subjectAltName=IP:$upload_address") \
    -out "$folder/balancer.crt" 2>/dev/null
  cat "$folder/balancer.crt" "$folder/balancer.key" >"$folder/balancer.pem"
  chmod 0600 "$folder"/*.key "$folder/balancer.pem"
}

# A host: namespace $1 with address $2 on the bridge.
add_host() {
  local namespace=$1 address=$2
  ip netns add "$namespace"
  ip -n "$namespace" link set lo up
  ip link add "$namespace" type veth peer name eth0 netns "$namespace"
  ip link set "$namespace" master "$bridge" up
  ip -n "$namespace" address add "$address/24" dev eth0
  ip -n "$namespace" link set eth0 up
}

# GET /health through the upload address with bash's own TCP, so no other client is needed.
answers() {
  local reply
  curl --silent --fail --max-time 2 --cacert "$(ca_file)" -o /dev/null \
    "https://$upload_address/health"
}

# The number of the balancer whose host holds the upload address; fails when none does. A host
# whose link is down holds nothing, whatever address its killed keepalived left behind.
holder() {
  local balancer namespace
  for balancer in "${balancers[@]}"; do
    namespace=$(balancer_namespace "$balancer")
    if ip -n "$namespace" -o link show dev eth0 2>/dev/null | grep -q LOWER_UP &&
      ip -n "$namespace" -4 -o address show dev eth0 2>/dev/null | grep -q " $upload_address/"; then
      echo "$balancer"
      return 0
    fi
  done
  return 1
}

# Balancer $1: its HAProxy, and its keepalived with the track script that asks HAProxy.
start_balancer() {
  local balancer=$1 folder peer
  folder=$(balancer_state "$balancer")
  mkdir -p "$folder"
  # HAProxy listens on the upload address on both balancers, also while the address is held by
  # the other.
  ip netns exec "$(balancer_namespace "$balancer")" sysctl -qw net.ipv4.ip_nonlocal_bind=1
  write_haproxy_configuration "$balancer" >"$folder/haproxy.cfg"
  chmod 0600 "$folder/haproxy.cfg"
  start_haproxy "$balancer"
  cat >"$folder/haproxy-answers" <<EOF
#!/bin/bash
# HAProxy answers its monitor page on this host's loopback.
exec 3<>/dev/tcp/127.0.0.1/$((port + 1)) && printf 'GET /alive HTTP/1.0\r\n\r\n' >&3 &&
  [[ \$(head -c 12 <&3) == "HTTP/1."?" 200" ]]
EOF
  chmod 0700 "$folder/haproxy-answers"
  for peer in "${balancers[@]}"; do [ "$peer" = "$balancer" ] || break; done
  cat >"$folder/keepalived.conf" <<EOF
global_defs {
  router_id balancer$balancer
  vrrp_version 3
  script_user root
}
vrrp_script haproxy_answers {
  script "$folder/haproxy-answers"
  interval 1
  timeout 1
  fall 1
  rise 1
}
vrrp_instance upload {
  state BACKUP
  nopreempt
  interface eth0
  virtual_router_id $router_id
  priority $(balancer_priority "$balancer")
  advert_int $advert_interval
  unicast_src_ip $(balancer_address "$balancer")
  unicast_peer {
    $(balancer_address "$peer")
  }
  virtual_ipaddress {
    $upload_address/24 dev eth0
  }
  track_script {
    haproxy_answers
  }
}
EOF
  # -P: VRRP only; -n: in the foreground, so the id recorded is keepalived's own; its pid files
  # the balancer's own, as two keepalived run on this machine.
  ip netns exec "$(balancer_namespace "$balancer")" keepalived -P -n -l -D -G \
    -f "$folder/keepalived.conf" -p "$folder/keepalived.own.pid" -r "$folder/vrrp.pid" \
    >>"$folder/keepalived.log" 2>&1 </dev/null &
  echo $! >"$folder/keepalived.pid"
}

start_haproxy() {
  local folder
  folder=$(balancer_state "$1")
  ip netns exec "$(balancer_namespace "$1")" haproxy -db -f "$folder/haproxy.cfg" \
    >>"$folder/haproxy.log" 2>&1 </dev/null &
  echo $! >"$folder/haproxy.pid"
}

# The host of balancer $1 dies: its link goes down first, so that nothing it does while it is
# ended reaches the bridge (no last advert, no reset), then every process in it is killed.
kill_balancer() {
  local namespace
  namespace=$(balancer_namespace "$1")
  ip link set "$namespace" down
  # shellcheck disable=SC2046
  kill -9 $(ip netns pids "$namespace") 2>/dev/null || true
}

# Balancer $1 starts again as a host does after a restart: with only its own address, then its
# link up, then HAProxy and keepalived; done once keepalived has taken a side (stands by, or holds
# the address when no other does).
restart_balancer() {
  local namespace folder
  namespace=$(balancer_namespace "$1")
  folder=$(balancer_state "$1")
  # Those killed are gone once reaped; keepalived does not start while its pid file names a
  # process that is still there.
  # shellcheck disable=SC2046
  stop_processes $(ip netns pids "$namespace") "$(cat "$folder/haproxy.pid")" \
    "$(cat "$folder/keepalived.pid")"
  rm -f "$folder/keepalived.own.pid" "$folder/vrrp.pid"
  ip -n "$namespace" address del "$upload_address/24" dev eth0 2>/dev/null || true
  ip link set "$namespace" up
  local sides
  sides=$(sides_taken "$1")
  start_balancer "$1"
  wait_until 20 test_more_sides "$1" "$sides" ||
    fail "the keepalived of balancer $1 did not start (see $folder/keepalived.log)"
}

# How often keepalived of balancer $1 has stood by or taken the address, from its log.
sides_taken() {
  grep -c 'Entering \(BACKUP\|MASTER\) STATE' "$(balancer_state "$1")/keepalived.log" || true
}
test_more_sides() { [ "$(sides_taken "$1")" -gt "$2" ]; }

write_haproxy_configuration() {
  cat <<EOF
global
  maxconn 4000
  # A buffer that holds a whole block request, so that a request answered 503 can go again to
  # another server (retry-on below).
  tune.bufsize 131072

defaults
  mode http
  option httplog
  timeout connect 1s
  timeout client 90s
  timeout server 90s
  timeout check 2s
  # A server that refuses the connection, or answers 503 (its store out of reach or full),
  # costs one attempt: the next goes to another server. The block protocol takes a re-send, and
  # the request is read whole first (it fits the buffer set above), so it can go again.
  retries 2
  retry-on conn-failure 503
  option http-buffer-request
  option redispatch 1

# TLS ends here; the servers behind are plain http on the private network.
frontend upload
  bind $upload_address:$upload_port ssl crt $state/tls/balancer.pem ssl-min-ver TLSv1.2 alpn http/1.1
  default_backend servers

# keepalived's track script asks here whether HAProxy answers.
frontend alive
  bind 127.0.0.1:$((port + 1))
  monitor-uri /alive

# HAProxy's own metrics, for Prometheus.
frontend metrics
  bind $(balancer_address "$1"):$metrics_port
  http-request use-service prometheus-exporter if { path /metrics }

backend servers
  balance roundrobin
  # The health path answers the server's last store probe at once: a server whose store fails
  # or stalls leaves rotation. Asked on the server's health port, whose thread never waits for the
  # store, so store calls that hang every upload thread never hold a check up.
  option httpchk GET /health
  http-check expect status 200
  default-server check port $health_port inter 500ms fall 2 rise 1 maxconn 1000
  # Each server once more, unchecked, taken only while every checked one is out: when the store
  # stalls for every server at once (a lost peer, until network.ping-timeout), requests wait for
  # it as they would without the checks, rather than each try getting a 503 from the balancer.
  option allbackups
EOF
  for host in "${hosts[@]}"; do
    echo "  server host$host $(host_address "$host"):$port"
  done
  for host in "${hosts[@]}"; do
    echo "  server host$host-last $(host_address "$host"):$port backup no-check"
  done
}

down() {
  set +e
  [ -d "$state" ] || return 0
  local namespace namespaces=()
  for balancer in "${balancers[@]}"; do namespaces+=("$(balancer_namespace "$balancer")"); done
  for host in "${hosts[@]}"; do namespaces+=("$(host_namespace "$host")"); done
  # A cut host's rules go first, so that what is ended below can close its connections.
  for host in "${hosts[@]}"; do
    ip netns exec "$(host_namespace "$host")" nft delete table inet cut 2>/dev/null
  done
  # A stopped FUSE client goes on, so that its server and its mount can end.
  local fuse
  for host in "${hosts[@]}"; do
    fuse=$(mount_pid "$host") && kill -CONT "$fuse" 2>/dev/null
  done
  local servers=()
  for balancer in "${balancers[@]}"; do
    servers+=("$(cat "$(balancer_state "$balancer")/haproxy.pid" 2>/dev/null)")
  done
  for host in "${hosts[@]}"; do servers+=("$(cat "$(host_state "$host")/server.pid" 2>/dev/null)"); done
  stop_processes "${servers[@]}"
  for host in "${hosts[@]}"; do
    local point
    point=$(mount_point "$host")
    # A mount whose FUSE client died is no mount point to mountpoint(1), but still listed.
    if mountpoint -q "$point" || grep -qsF " $point fuse" /proc/mounts; then
      umount "$point" 2>/dev/null || umount -l "$point"
    fi
  done
  # What is left in a host's namespace is this script's: keepalived, or glusterd, its brick and
  # self-heal daemon, the FUSE client of the mount. All at once: each one ended takes a while to
  # be reaped.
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

# Balancer $1's side: it holds the address (held by $2), stands by for it (its HAProxy $3 and
# its keepalived $4 run), or is down.
balancer_side() {
  if [ "$1" = "$2" ]; then
    echo "holds $upload_address"
  elif running "$3" && running "$4"; then
    echo "backup"
  else
    echo "down"
  fi
}

# GET of $2 from $1 (ADDRESS:PORT) with bash's own TCP: the reply, headers and all.
http_get() {
  timeout 2 bash -c "exec 3<>/dev/tcp/${1%:*}/${1#*:} &&
    printf 'GET $2 HTTP/1.0\r\n\r\n' >&3 && cat <&3"
}

# Balancer $1's HAProxy metrics.
metrics() { http_get "$(balancer_address "$1"):$metrics_port" /metrics; }

# True when the HAProxy of the balancer holding the upload address has host $1's server up.
in_rotation() {
  local balancer
  balancer=$(holder) || return 1
  metrics "$balancer" |
    grep -qxF "haproxy_server_status{proxy=\"servers\",server=\"host$1\",state=\"UP\"} 1"
}

# True when the holder's HAProxy has host $1's server out of rotation; false also when its metrics
# do not arrive.
out_of_rotation() {
  local balancer
  balancer=$(holder) || return 1
  metrics "$balancer" |
    grep -qxF "haproxy_server_status{proxy=\"servers\",server=\"host$1\",state=\"UP\"} 0"
}

# The process id of host $1's FUSE client: the glusterfs whose last argument is its mount point.
mount_pid() {
  local point process words
  point=$(mount_point "$1")
  for process in /proc/[0-9]*; do
    words=$(tr '\0' '\n' 2>/dev/null <"$process/cmdline") || continue
    if [ "$(tail -n 1 <<<"$words")" = "$point" ] && head -n 1 <<<"$words" | grep -q glusterfs; then
      echo "${process#/proc/}"
      return 0
    fi
  done
  return 1
}

mount_volume() {
  local host=$1 point mount_options
  point=$(mount_point "$host")
  mount_options=$(cat "$state/mount-options")
  mkdir -p "$point"
  wait_until 20 nsenter --net="/run/netns/$(host_namespace "$host")" mount -t glusterfs \
    -o "${mount_options:+$mount_options,}log-file=$(host_state "$host")/log/mount.log" \
    "$(host_address "$host"):/$volume" "$point" || fail "host $host could not mount the volume"
}

# Host $1 mounts the volume afresh and its server starts again on it: a server keeps the folder
# it opened at start, which a dead mount leaves dead.
remount() {
  local host=$1 pid
  pid=$(cat "$(host_state "$host")/server.pid" 2>/dev/null)
  alive "$pid" && kill -9 "$pid" 2>/dev/null
  umount -l "$(mount_point "$host")" 2>/dev/null || true
  mount_volume "$host"
  wait_until 10 test -d "$(mount_point "$host")/$volume" || fail "host $host does not see $volume/"
  start_server "$host"
}

status() {
  [ -e "$state/up" ] || { echo "cluster: down"; return 0; }
  local balancer held_by haproxy_pid keepalived_pid
  held_by=$(holder) || held_by=
  echo "upload address http://$upload_address:$port/ held by ${held_by:+balancer}${held_by:-none}"
  for balancer in "${balancers[@]}"; do
    haproxy_pid=$(cat "$(balancer_state "$balancer")/haproxy.pid" 2>/dev/null)
    keepalived_pid=$(cat "$(balancer_state "$balancer")/keepalived.pid" 2>/dev/null)
    printf 'balancer%s %-12s haproxy pid %s%s  keepalived pid %s%s  %s\n' "$balancer" \
      "$(balancer_address "$balancer")" \
      "$haproxy_pid" "$(running "$haproxy_pid" || echo ' (dead)')" \
      "$keepalived_pid" "$(running "$keepalived_pid" || echo ' (dead)')" \
      "$(balancer_side "$balancer" "$held_by" "$haproxy_pid" "$keepalived_pid")"
  done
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
# Waits until every brick answers and none lists an entry to heal, at most $1 s. The servers' store probes make and
# remove a file in .store-probe.part.part twice a second, so that folder is nearly always being
# changed on some brick while the heal is asked about: its entries are not counted. On a time-out
# the last answer is printed.
heal_wait() {
  local bound=${1:-60}
  local deadline=$((SECONDS + bound)) info
  while true; do
    info=$(gluster_on 1 volume heal "$volume" info 2>/dev/null || true)
    awk '/^Number of entries:/ { seen++; if ($4 == "-") pending++ }
      /^(\/|<gfid:)/ && !/\.store-probe\.part\.part/ { pending++ }
      END { exit seen == 3 && !pending ? 0 : 1 }' <<<"$info" && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "$info" >&2
      return 1
    fi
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
  # Drops every packet of host N but its own loopback and its server's: the balancers still reach
  # the server, the server no longer reaches the store's peers.
  cut-peers)
    ip netns exec "$(host_namespace "$2")" nft -f - <<EOF
table inet cut {
  chain input { type filter hook input priority 0; policy drop; iifname "lo" accept; tcp dport { $port, $health_port } accept; }
  chain output { type filter hook output priority 0; policy drop; oifname "lo" accept; tcp sport { $port, $health_port } accept; }
}
EOF
    ;;
  join) ip netns exec "$(host_namespace "$2")" nft delete table inet cut ;;
  kill-mount) kill -9 "$(mount_pid "$2")" ;;
  stall-mount) kill -STOP "$(mount_pid "$2")" ;;
  resume-mount) kill -CONT "$(mount_pid "$2")" ;;
  remount) remount "$2" ;;
  in-rotation) in_rotation "$2" ;;
  out-of-rotation) out_of_rotation "$2" ;;
  metrics) metrics "$2" ;;
  server-address) echo "http://$(host_address "$2"):$port/" ;;
  ca-file) ca_file ;;
  state) echo "$state" ;;
  holder) holder ;;
  answers) answers ;;
  kill-balancer) kill_balancer "$2" ;;
  start-balancer) restart_balancer "$2" ;;
  kill-haproxy) kill -9 "$(cat "$(balancer_state "$2")/haproxy.pid")" ;;
  start-haproxy) start_haproxy "$2" ;;
  mount) mount_point "$2" ;;
  brick) brick_folder "$2" ;;
  *)
    echo "usage: scripts/cluster.sh up|down|status" >&2
    exit 2
    ;;
esac
