#!/usr/bin/env bash
# blockupload-server over https as a program on 127.0.0.1, with a CA that openssl makes for this
# run: a whole upload with curl, pairs refused at start, a reload on SIGHUP under an upload in
# flight, reloads that keep the pair in use, sessions resumed by ticket, and the token, the
# per-address cap, the pages and the health port.
# Usage: HttpsServerTest.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
holders=()
servers=()
cleanup() {
  for pid in "${holders[@]}" "${servers[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits, within a bound far past what it needs, for `$1` (a command) to succeed.
soon() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# The CA, and pairs it issues for 127.0.0.1: issue NAME SERIAL ec|rsa.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj "/CN=Test CA" 2>/dev/null || fail "openssl cannot make the CA"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >leaf.ext
# issue NAME SERIAL ec|rsa [ISSUER]: the issuer is the CA, or an intermediate made below.
issue() {
  local key_options=(-newkey ec -pkeyopt ec_paramgen_curve:P-256) issuer=${4:-ca}
  if [ "$3" = rsa ]; then key_options=(-newkey rsa:2048); fi
  openssl req "${key_options[@]}" -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=127.0.0.1" \
    2>/dev/null &&
    openssl x509 -req -in "$1.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "0x$2" \
      -days 2 -extfile leaf.ext -out "$1.pem" 2>/dev/null || fail "openssl cannot issue $1"
}
issue first 1A ec
issue second 2B rsa
issue third 3C ec
# A certificate under an intermediate, in one file with it as a CA's full chain comes: clients
# that trust the root alone accept it only if the server sends the intermediate too.
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n' >middle.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout middle.key -out middle.csr \
  -subj "/CN=Test intermediate" 2>/dev/null &&
  openssl x509 -req -in middle.csr -CA ca.pem -CAkey ca.key -set_serial 0x77 -days 2 \
    -extfile middle.ext -out middle.pem 2>/dev/null || fail "openssl cannot make the intermediate"
issue chained 4D ec middle
cat chained.pem middle.pem >fullchain.pem

# Starts the server with `$@` after its root, on a free port: sets address and port, and adds
# it to the servers stopped at the end. Its log goes to $log.
start() {
  local root=$1
  shift
  mkdir -p "$root"
  : >address
  "$program" --root "$root" --port 0 "$@" >address 2>"$log" &
  servers+=($!)
  soon '[ -s address ]' || fail "the server printed no address: $(cat "$log")"
  address=$(head -n 1 address)
  port=${address##*:}
  port=${port%/}
}

# The serial number of the certificate a new handshake on 127.0.0.1:$port gets, checked against
# the CA.
served_serial() {
  openssl s_client -connect "127.0.0.1:$port" -CAfile ca.pem -verify_return_error </dev/null \
    2>/dev/null | openssl x509 -noout -serial 2>/dev/null
}

# curl's arguments for one block of the file $1 (its path as the client sends it: $2) at $3.
block_arguments() {
  local size position=$3 length
  size=$(stat -c %s "$1")
  dd if="$1" of="block$position" bs=102400 skip=$((position / 102400)) count=1 status=none
  length=$(stat -c %s "block$position")
  arguments+=(-F Command=Upload -F "Size=$size" -F "Position=$position" -F "Block=$length"
    --form-string "FileData=filename=\"$2\""
    -F "FileData=@block$position;filename=$2;type=application/octet-stream")
}

# Every block of the file $1 in one curl run, one transfer after another on one connection: curl
# prints each one's status, connections made and reply; $2 is the target, the rest go to curl.
upload() {
  local file=$1 target=$2 position=0 size
  shift 2
  size=$(stat -c %s "$file")
  arguments=()
  while [ "$position" -lt "$size" ]; do
    [ "$position" -gt 0 ] && arguments+=(--next)
    arguments+=(--cacert ca.pem -sS -w '%{http_code} %{num_connects}\n' -o /dev/null "$@")
    block_arguments "$file" "/home/user/$(basename "$file")" "$position"
    arguments+=("$target")
    position=$((position + 102400))
  done
  curl "${arguments[@]}"
}

# --- A whole upload over https, and the address line.
log=$work/upload.log
start uploads --tls-cert fullchain.pem --tls-key chained.key
[[ $address =~ ^https://127\.0\.0\.1:[0-9]+/$ ]] || fail "not an https address: $address"
head -c 250000 /dev/urandom >three.bin
replies=$(upload three.bin "$address") || fail "curl failed: $replies"
[ "$replies" = $'200 1\n200 0\n200 0' ] ||
  fail "three blocks on one connection, each 200: $replies; $(cat "$log")"
soon 'cmp -s three.bin uploads/three.bin' || fail "the uploaded file differs from the sent one"
grep -q "serving https with the certificate fullchain.pem: subject CN=127.0.0.1, serial 4D" "$log" ||
  fail "no line naming the certificate: $(cat "$log")"

# --- Pairs that cannot serve are refused at start: status 2, one line naming the fault.
printf 'not a certificate\n' >garbage.pem
head -c 300 first.pem >truncated.pem
printf 'not a key\n' >garbage.key
openssl pkey -in first.key -aes256 -passout pass:secret -out encrypted.key 2>/dev/null
log=$work/refused.log
while read -r certificate key wanted; do
  [ -z "$certificate" ] && continue
  mkdir -p refused
  timeout 10 "$program" --root refused --port 0 --tls-cert "$certificate" --tls-key "$key" \
    >refused.out 2>"$log"
  status=$?
  [ "$status" -eq 2 ] && [ ! -s refused.out ] && [ "$(wc -l <"$log")" -eq 1 ] &&
    grep -q "^blockupload-server: .*$wanted" "$log" ||
    fail "$certificate with $key: status $status (wanted 2), out '$(cat refused.out)'," \
      "log '$(cat "$log")' (wanted one line with '$wanted')"
done <<'TABLE'
first.pem second.key the TLS key second.key does not match the TLS certificate first.pem
garbage.pem first.key the TLS certificate garbage.pem holds no PEM certificate chain
truncated.pem first.key the TLS certificate truncated.pem holds no PEM certificate chain
first.pem garbage.key the TLS key garbage.key holds no unencrypted PEM private key
first.pem encrypted.key the TLS key encrypted.key holds no unencrypted PEM private key
missing.pem first.key cannot read the TLS certificate missing.pem
first.pem missing.key cannot read the TLS key missing.key
TABLE

# --- SIGHUP with a new pair: new handshakes get it, an upload in flight goes on.
log=$work/reload.log
cp first.pem served.pem
cp first.key served.key
start reloaded --tls-cert served.pem --tls-key served.key
server=${servers[-1]}
[ "$(served_serial)" = "serial=1A" ] || fail "not the first certificate: $(served_serial)"
head -c 300000 /dev/urandom >slow.bin
# About a second a block, so the reload comes while the connection still has blocks to send.
upload slow.bin "$address" --limit-rate 100k >slow.replies 2>&1 &
uploader=$!
soon 'grep -q "\"slow.bin\" position 0 length 102400: stored" "$log"' ||
  fail "the slow upload's first block did not arrive: $(cat "$log")"
# As certbot renews: the new files take the old names whole.
cp second.pem next.pem && mv next.pem served.pem
cp second.key next.key && mv next.key served.key
kill -HUP "$server"
soon 'grep -q "TLS certificate reloaded: subject CN=127.0.0.1, serial 2B" "$log"' ||
  fail "no reload line: $(cat "$log")"
[ "$(served_serial)" = "serial=2B" ] || fail "a new handshake got $(served_serial), not 2B"
wait "$uploader" || fail "the upload in flight failed: $(cat slow.replies)"
[ "$(cat slow.replies)" = $'200 1\n200 0\n200 0' ] ||
  fail "the upload in flight did not go on on its connection: $(cat slow.replies)"
soon 'cmp -s slow.bin reloaded/slow.bin' || fail "the file uploaded across the reload differs"
# The last block came over the connection made before the reload, after it.
reloaded_at=$(grep -n "TLS certificate reloaded" "$log" | head -n 1 | cut -d: -f1)
last_at=$(grep -n '"slow.bin" position 204800' "$log" | cut -d: -f1)
[ -n "$last_at" ] && [ "$last_at" -gt "$reloaded_at" ] ||
  fail "the reload did not come while the upload was in flight: $(cat "$log")"

# --- SIGHUP with files that cannot serve: a line says so and the pair in use stays.
kept=0
while read -r certificate key wanted; do
  [ -z "$certificate" ] && continue
  cp "$certificate" served.pem 2>/dev/null || rm -f served.pem
  cp "$key" served.key 2>/dev/null || rm -f served.key
  kill -HUP "$server"
  kept=$((kept + 1))
  soon '[ "$(grep -c "TLS certificate not reloaded, the one in use kept: " "$log")" -eq "$kept" ]' ||
    fail "$certificate with $key: no line saying the pair is kept: $(cat "$log")"
  grep "TLS certificate not reloaded" "$log" | tail -n 1 | grep -q -- "$wanted" ||
    fail "$certificate with $key: the line does not say '$wanted': $(cat "$log")"
  [ "$(served_serial)" = "serial=2B" ] || fail "$certificate with $key: $(served_serial) served"
done <<'TABLE'
garbage.pem second.key holds no PEM certificate chain
truncated.pem second.key holds no PEM certificate chain
third.pem second.key does not match
second.pem garbage.key holds no unencrypted PEM private key
second.pem missing.key cannot read the TLS key
TABLE
# And a good pair after them is taken.
cp third.pem served.pem
cp third.key served.key
kill -HUP "$server"
soon 'grep -q "TLS certificate reloaded: subject CN=127.0.0.1, serial 3C" "$log"' ||
  fail "the good pair after the bad ones was not taken: $(cat "$log")"
[ "$(served_serial)" = "serial=3C" ] || fail "a new handshake got $(served_serial), not 3C"

# --- The handshake's rules: TLS 1.3, and 1.2 with ECDHE and AEAD ciphers only. The client is let
# offer what it would refuse itself (security level 0), so a refusal is the server's.
while read -r wanted options; do
  [ -z "$wanted" ] && continue
  read -r -a words <<<"$options"
  got=refused
  if openssl s_client -connect "127.0.0.1:$port" -CAfile ca.pem -verify_return_error \
    "${words[@]}" </dev/null >handshake.out 2>&1; then
    got=taken
  fi
  [ "$got" = "$wanted" ] || fail "a handshake with $options was $got: $(tail -n 5 handshake.out)"
done <<'TABLE'
taken -tls1_3
taken -tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256
taken -tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384
taken -tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256
taken -tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305
refused -tls1_2 -cipher ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0
refused -tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384:@SECLEVEL=0
refused -tls1_1 -cipher DEFAULT:@SECLEVEL=0
refused -tls1 -cipher DEFAULT:@SECLEVEL=0
TABLE

# --- The token, the per-address cap and the pages over https.
log=$work/pages.log
printf 'secret\n' >token
start pages --tls-cert first.pem --tls-key first.key --token-file token \
  --connections-per-address 2
fetch() {
  curl --cacert ca.pem -sS -o fetched -w '%{http_code}' --max-time 10 "$@" 2>/dev/null
}
head -c 5000 /dev/urandom >small.bin
while read -r from target wanted_status wanted_body; do
  [ -z "$from" ] && continue
  if [ "$target" = upload ]; then
    arguments=()
    block_arguments small.bin /home/user/small.bin 0
    status=$(fetch --interface "$from" "${arguments[@]}" "${address}?token=secret")
  else
    status=$(fetch --interface "$from" "${address}${target}")
  fi
  [ "$status" = "$wanted_status" ] && grep -q -- "$wanted_body" fetched ||
    fail "$target from $from: $status '$(head -c 200 fetched)' (wanted $wanted_status," \
      "'$wanted_body')"
done <<'TABLE'
127.0.0.1 ?token=secret 200 <h1>Uploads</h1>
127.0.0.1 ?token=wrong 403 forbidden
127.0.0.1 health 403 forbidden
127.0.0.1 health?token=secret 200 ok
127.0.0.1 metrics?token=secret 200 blockupload_open_connections
127.0.0.1 upload 200 ^0$
127.0.0.1 ?token=secret 200 small.bin
TABLE
cmp -s small.bin pages/small.bin || fail "the one-block upload over https differs"
# Plain http on the https port gets no reply.
status=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 \
  "http://127.0.0.1:$port/health?token=secret" 2>/dev/null)
[ "$status" = 000 ] || fail "plain http on the https port was answered $status"

# A second handshake resumes the first one's session by the server's ticket, under 1.3 and 1.2.
for version in -tls1_3 -tls1_2; do
  for use in "-sess_out session$version" "-sess_in session$version"; do
    # shellcheck disable=SC2086
    handshake=$(printf 'GET /health?token=secret HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' |
      timeout 10 openssl s_client -connect "127.0.0.1:$port" "$version" -CAfile ca.pem -ign_eof \
        $use 2>/dev/null | grep -E '^(New|Reused),')
  done
  [[ $handshake == Reused,* ]] || fail "no session resumed under $version: $handshake"
done

# The health port serves https with the same pair, so a check's token is never sent in clear.
health_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
pages_address=$address pages_port=$port
log=$work/health.log
start health --tls-cert first.pem --tls-key first.key --token-file token \
  --health-port "$health_port"
status=$(fetch "https://127.0.0.1:$health_port/health?token=secret")
[ "$status" = 200 ] && grep -qx ok fetched ||
  fail "the health port over https answered $status '$(head -c 200 fetched)'"
status=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 \
  "http://127.0.0.1:$health_port/health?token=secret" 2>/dev/null)
[ "$status" = 000 ] || fail "plain http on the https health port was answered $status"
log=$work/pages.log address=$pages_address port=$pages_port

# Two connections held from 127.0.0.1 take its share; 127.0.0.2 still gets in. The holders read
# a pipe that stays open and empty.
mkfifo hold
exec 7<>hold
for _ in 1 2; do
  openssl s_client -connect "127.0.0.1:$port" -CAfile ca.pem -quiet <hold >/dev/null 2>&1 &
  holders+=($!)
done
soon 'fetch --interface 127.0.0.2 "${address}metrics?token=secret" >/dev/null &&
  grep -q "^blockupload_open_connections 3$" fetched' ||
  fail "the two held connections are not open: $(cat fetched)"
status=$(fetch --interface 127.0.0.1 "${address}health?token=secret")
[ "$status" = 000 ] || fail "a third connection from 127.0.0.1 was answered $status"
status=$(fetch --interface 127.0.0.2 "${address}health?token=secret")
[ "$status" = 200 ] || fail "127.0.0.2 was not let in past 127.0.0.1's cap: $status"
for pid in "${holders[@]}"; do
  kill "$pid" 2>/dev/null
done
soon '[ "$(fetch --interface 127.0.0.1 "${address}health?token=secret")" = 200 ]' ||
  fail "127.0.0.1 was not let in again once its connections closed"

echo "blockupload-server: https serves uploads, refuses bad pairs, reloads on SIGHUP"
