#!/usr/bin/env bash
# Runs COMMAND... in a client network namespace whose only link, to a server namespace, is
# delayed by ROUND_TRIP_MS in all (half each way). This kernel has no netem, so the delay comes
# from a vde hub and wirefilter between two tap devices, in a third namespace of their own:
#
#   client [wan0] -- veth -- [bridge: tapc] hub == wirefilter -d == [tapd: bridge] -- veth -- [wan0] server
#
# Before COMMAND runs, SERVER... is started in the server namespace with "--listen ADDRESS"
# appended and standard input from a pipe that this script holds; its first line of output, an
# address, is appended to COMMAND as "--address URL". Everything made here is undone on every way out, only the processes started here
# are ended, and every packet stays inside the namespaces: the client's one route is the link.
#
# WAN_SYSCTL, when set, holds settings (NAME=VALUE, separated by spaces) made in the client's and
# the server's namespaces alone, before anything runs there: for instance
# "net.ipv4.tcp_congestion_control=reno" (a namespace other than the first may choose only from
# the system's allowed list). Nothing outside the namespaces changes.
#
# Usage (as root): [WAN_SYSCTL=...] bench/wan-link.sh ROUND_TRIP_MS SECONDS SERVER... -- COMMAND...
set -euo pipefail

round_trip=$1
bound=$2
shift 2
server=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do server+=("$1"); shift; done
[ $# -gt 0 ] || { echo "wan-link.sh: usage: ROUND_TRIP_MS SECONDS SERVER... -- COMMAND..." >&2; exit 2; }
shift
[ "$(id -u)" -eq 0 ] || { echo "wan-link.sh: network namespaces need root" >&2; exit 2; }

tag=bu$$
client=$tag-client
link=$tag-link
host=$tag-server
client_address=10.231.0.1
server_address=10.231.0.2
work=$(mktemp -d)
started=()

teardown() {
  set +e
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for file in "$work"/*.pid; do [ -f "$file" ] && kill "$(cat "$file")" 2>/dev/null; done
  wait 2>/dev/null
  for namespace in "$client" "$link" "$host"; do ip netns delete "$namespace" 2>/dev/null; done
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 130' INT TERM

in_link() { ip netns exec "$link" "$@"; }

for namespace in "$client" "$link" "$host"; do
  ip netns add "$namespace"
  ip -n "$namespace" link set lo up
done

# One veth pair per end host, its far side in the link namespace.
ip link add wan0 netns "$client" type veth peer name cli netns "$link"
ip link add wan0 netns "$host" type veth peer name srv netns "$link"
ip -n "$client" address add "$client_address/24" dev wan0
ip -n "$host" address add "$server_address/24" dev wan0

# The delay: a hub on one tap, wirefilter between the hub and the other tap.
in_link ip tuntap add tapc mode tap
in_link ip tuntap add tapd mode tap
in_link vde_switch --daemon --hub --tap tapc --sock "$work/hub" --pidfile "$work/hub.pid" \
  </dev/null >"$work/hub.log" 2>&1
in_link wirefilter --daemon --pidfile "$work/wirefilter.pid" -v "$work/hub:tap://tapd" \
  -d "$((round_trip / 2))" </dev/null >"$work/wirefilter.log" 2>&1
for side in "cli tapc" "srv tapd"; do
  read -r veth tap <<<"$side"
  in_link ip link add "br$tap" type bridge
  in_link ip link set "$veth" master "br$tap"
  in_link ip link set "$tap" master "br$tap"
  for device in "br$tap" "$veth" "$tap"; do in_link ip link set "$device" up; done
done
ip -n "$client" link set wan0 up
ip -n "$host" link set wan0 up
for setting in ${WAN_SYSCTL:-}; do
  for namespace in "$client" "$host"; do ip netns exec "$namespace" sysctl -q -w "$setting"; done
done

# Static neighbours: no ARP has to cross the delay first.
client_mac=$(ip -n "$client" -o link show wan0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
server_mac=$(ip -n "$host" -o link show wan0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
ip -n "$client" neigh replace "$server_address" lladdr "$server_mac" dev wan0 nud permanent
ip -n "$host" neigh replace "$client_address" lladdr "$client_mac" dev wan0 nud permanent

# The server, fed from a pipe that lives as long as this script.
mkfifo "$work/server.in"
sleep "$bound" >"$work/server.in" &
started+=($!)
ip netns exec "$host" "${server[@]}" --listen "$server_address" <"$work/server.in" \
  >"$work/server.out" 2>"$work/server.log" &
started+=($!)
for _ in $(seq 100); do
  [ -s "$work/server.out" ] && break
  sleep 0.1
done
[ -s "$work/server.out" ] || { echo "wan-link.sh: the server printed no address" >&2; cat "$work/server.log" >&2; exit 1; }

status=0
timeout --kill-after=10 "$bound" ip netns exec "$client" "$@" --address "$(head -n1 "$work/server.out")" ||
  status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "| WAN $round_trip ms | $(basename "$1"): did not end within $bound s; ended | - | - | - | - | - | **no** |"
  status=0
fi
exit "$status"
