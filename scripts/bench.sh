#!/usr/bin/env bash
# The benchmark command: builds the optimised tree and prints one Markdown table, every figure
# measured in this run. Over loopback: one block request of the engine, libcurl and a bare socket
# against a sink; whole uploads against the sink and the reference server; peak memory for a
# sparse file beyond 4 GiB; the reference server against a bare libmicrohttpd sink, one block
# and many clients at once, also on kept connections. Over emulated WAN links of 20 ms and 80 ms
# round trip (root only: network namespaces): the engine and libcurl side by side, on fresh and on
# kept connections. Then the same rows over https (HttpsComparison): the engine beside itself over
# http and libcurl over https.
# Usage: scripts/bench.sh [--quick]   (--quick: fewer rounds and smaller files, for a look)
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=64,512 rounds=3000 wan_rounds=(20 10) wan_blocks=(120 40) server_blocks=2000
kept_clients=400,600,800
if [ "${1:-}" = "--quick" ]; then
  sizes=8 rounds=500 wan_rounds=(5 3) wan_blocks=(10 6) server_blocks=400 kept_clients=100
fi

scripts/setup.sh test bench >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target UploadComparison ServerBench >&2
if cmake --build --preset release -j "$(nproc)" --target blockupload-server >/dev/null 2>&1; then
  server=(--server build/release/server/blockupload-server)
else
  server=()
  echo "bench.sh: no reference server in this tree; its rows are left out" >&2
fi
program=build/release/bench/UploadComparison

# Runs COMMAND... for at most SECONDS; one that has not ended by then is ended (TERM, then KILL)
# and its row says so, never waited for.
bounded() {
  local seconds=$1 status=0
  shift
  timeout --kill-after=10 "$seconds" "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "| - | $(basename "$1") ${2:-}: did not end within $seconds s; ended | - | - | - | - | - | **no** |"
    return 0
  fi
  return "$status"
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r), load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg) at the start; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| Link | Measure | Engine | libcurl | Floor / peer | Ratio | Target | Met |"
echo "|---|---|---|---|---|---|---|---|"
bounded 3600 "$program" local --sizes "$sizes" --rounds "$rounds" "${server[@]}"
# The reference server beside bare libmicrohttpd sinks (draining, storing) with the same threads,
# the engine as client.
# Each of its runs has a bound of its own; this one is for the whole ladder.
bounded 7200 build/release/bench/ServerBench "$server_blocks" 30
# The same many clients keeping their connections, as the worker does where the peer allows it.
bounded 7200 build/release/bench/ServerBench 0 30 0 "$kept_clients" kept
if [ "$(id -u)" -eq 0 ]; then
  # A block with its pause against libcurl's: the handshake hidden whole bounds it at about 20 %
  # at 20 ms and 19 % at 80 ms (a connection opened beforehand plus the pause against libcurl's).
  wan_faster=(18 15)
  # On a kept connection a block is one round trip and the pause: at 20 ms at most 45 ms, and at
  # least 2.5 x faster than libcurl on fresh connections; at 80 ms within 1.3 x the bound.
  wan_kept=("--kept-most 45 --kept-faster 2.5" "")
  for index in 0 1; do
    round_trip=$((20 + 60 * index))
    # shellcheck disable=SC2086  # the kept options are words
    bench/wan-link.sh "$round_trip" 900 "$program" sink -- \
      "$program" wan --label "WAN $round_trip ms" --rounds "${wan_rounds[$index]}" \
      --blocks "${wan_blocks[$index]}" --faster "${wan_faster[$index]}" ${wan_kept[$index]}
    # The machine's congestion control, BBR, paces a flight that starts after an idle at what it
    # has measured, and a block a round trip never lets it measure more: each block leaves over
    # about half a round trip, for every client alike. The same kept rows with Reno in the link's
    # own namespaces (Reno is on the allowed list; the machine's setting stays as it is) show the
    # link without that pacing.
    # shellcheck disable=SC2086  # the kept options are words
    WAN_SYSCTL=net.ipv4.tcp_congestion_control=reno bench/wan-link.sh "$round_trip" 900 \
      "$program" sink -- "$program" wan --label "WAN $round_trip ms, Reno in the namespaces" \
      --kept-only yes --blocks "${wan_blocks[$index]}" ${wan_kept[$index]}
  done
else
  echo "bench.sh: the WAN rows need root (network namespaces); left out" >&2
fi

# HTTPS: the engine over https beside itself over http and libcurl over https (HttpsComparison),
# against libmicrohttpd's GnuTLS sinks and the reference server, with a CA and a server
# certificate the program makes for the run (openssl) under build/release/bench.
https_sizes=(--rounds 200 --batches 5 --size 64 --turns 3) https_clients=(--clients 200 --turns 2)
https_wan=("--blocks 60 --turns 2" "--blocks 40 --turns 2")
if [ "${1:-}" = "--quick" ]; then
  https_sizes=(--rounds 30 --batches 2 --size 8 --turns 1) https_clients=(--clients 20 --turns 1)
  https_wan=("--blocks 10 --turns 1" "--blocks 6 --turns 1")
fi
cmake --build --preset release -j "$(nproc)" --target HttpsComparison >&2
https_program=build/release/bench/HttpsComparison
certs=$PWD/build/release/bench/https-certs
bounded 1800 "$https_program" local --certs "$certs" "${https_sizes[@]}"
if [ ${#server[@]} -gt 0 ]; then
  bounded 1800 "$https_program" server --certs "$certs" "${server[@]}" "${https_clients[@]}" --blocks 30
fi
if [ "$(id -u)" -eq 0 ]; then
  for index in 0 1; do
    round_trip=$((20 + 60 * index))
    # The sink makes the certificate for its own address; the client reads the CA beside it.
    # shellcheck disable=SC2086  # the sizes are words
    bench/wan-link.sh "$round_trip" 900 "$https_program" sink --certs "$certs-wan" -- \
      "$https_program" wan --certs "$certs-wan" --label "WAN $round_trip ms" ${https_wan[$index]}
  done
fi
