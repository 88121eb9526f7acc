#!/usr/bin/env bash
# The main job: installs what is missing, builds the program and the server, starts the reference
# upload server on 127.0.0.1 with a free port over the folder uploads/, shows its upload address
# (and puts it on the clipboard), opens the program, and stops the server when the program ends.
# Usage: scripts/run.sh [--https]
# --https: the server serves https with a certificate for 127.0.0.1 from a throwaway CA made
# afresh under the build folder, and the program trusts that CA, for its own process only.
# For the script's own test: RUN_PROGRAM replaces the program, RUN_SKIP_BUILD=1 uses the build
# already in RUN_BUILD_DIR (default build/program), RUN_UPLOADS replaces the uploads folder.
set -euo pipefail
cd "$(dirname "$0")/.."

https=0
for argument in "$@"; do
  case "$argument" in
    --https) https=1 ;;
    *) echo "run.sh: unknown argument '$argument' (usage: scripts/run.sh [--https])" >&2
      exit 2 ;;
  esac
done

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

# A CA and a certificate for 127.0.0.1, made afresh and removed when the script ends: the keys
# never leave the build folder and the CA is trusted by nothing but the program started below.
tls=
tls_options=()
program_environment=()
if [ "$https" = 1 ]; then
  if ! command -v openssl >/dev/null; then
    echo "run.sh: --https needs the openssl command (scripts/setup.sh run installs it)" >&2
    exit 1
  fi
  tls=$build_dir/run-https
  rm -rf "$tls"
  mkdir -p "$tls"
  chmod 0700 "$tls"
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$tls/server.ext"
  if ! { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 7 -subj "/CN=blockupload run.sh CA" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" \
      -out "$tls/server.csr" -subj "/CN=127.0.0.1" &&
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -set_serial "0x$(openssl rand -hex 8)" -days 7 -extfile "$tls/server.ext" \
      -out "$tls/server.pem"; } 2>"$tls/openssl.log"; then
    echo "run.sh: openssl could not make the certificate; see $tls/openssl.log" >&2
    exit 1
  fi
  # Nothing more is signed with the CA's key.
  rm -f "$tls/ca.key" "$tls/server.csr"
  tls_options=(--tls-cert "$tls/server.pem" --tls-key "$tls/server.key")
  program_environment=(SSL_CERT_FILE="$(cd "$tls" && pwd)/ca.pem")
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
  if [ -n "$tls" ]; then rm -rf "$tls"; fi
}
trap stop_server EXIT

"$server" --root "$uploads" --port 0 "${tls_options[@]}" >"$address_file" 2>>"$log" &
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
if [ "$https" = 1 ]; then
  echo "It serves https with a certificate from a throwaway CA, $tls/ca.pem, which the program" \
    "trusts through SSL_CERT_FILE (its own process only)."
fi
if [ -n "${DISPLAY:-}" ] && command -v xclip >/dev/null; then
  printf '%s' "$address" | xclip -selection clipboard 2>/dev/null &&
    echo "The address is on the clipboard: paste it into the program's address box."
fi

status=0
env "${program_environment[@]}" "$program" || status=$?
exit "$status"
