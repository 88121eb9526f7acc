#!/usr/bin/env bash
# Makes the TLS checks' certificates for one run with the openssl command, in FOLDER: a root CA
# (ca.pem, and ca.der for the wine prefix's root store), an intermediate under it, a second CA that
# nobody trusts, and the servers' keys and certificates (*.pem holding key, certificate and any
# intermediate), all for the name upload.test:
#   trusted       under the root; DNS upload.test and IP 127.0.0.1
#   chained       under the intermediate, which it carries
#   dns-only      under the root; DNS upload.test alone, no IP address
#   expired       under the root; valid only in 2020
#   self-signed   its own issuer
#   unknown-ca    under the untrusted CA
# Usage: tests/windows/MakeTlsCertificates.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
cd "$folder"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca_extensions='basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash'
server_extensions() {
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    'extendedKeyUsage=serverAuth' 'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' \
    "subjectAltName=$1"
}

# A self-signed CA: KEY CERT NAME
make_root() {
  new_key "$1"
  openssl req -x509 -new -key "$1" -out "$2" -subj "/CN=$3" -days 2 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >/dev/null 2>&1
}
# A certificate issued by a CA: NAME ISSUER_KEY ISSUER_CERT EXTENSIONS
issue() {
  new_key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3" -CAkey "$2" -CAcreateserial -days 2 -sha256 \
    -extfile <(echo "$4") -out "$1.crt" 2>/dev/null
}

make_root ca.key ca.pem "Upload Test Root"
openssl x509 -in ca.pem -outform DER -out ca.der
make_root other-ca.key other-ca.pem "Untrusted Test Root"
issue intermediate ca.key ca.pem "$ca_extensions"

issue trusted ca.key ca.pem "$(server_extensions 'DNS:upload.test,IP:127.0.0.1')"
issue chained intermediate.key intermediate.crt "$(server_extensions 'DNS:upload.test')"
issue dns-only ca.key ca.pem "$(server_extensions 'DNS:upload.test')"
issue unknown-ca other-ca.key other-ca.pem "$(server_extensions 'DNS:upload.test,IP:127.0.0.1')"

new_key self-signed.key
openssl req -x509 -new -key self-signed.key -out self-signed.crt -subj /CN=upload.test -days 2 \
  -sha256 -addext "subjectAltName=DNS:upload.test,IP:127.0.0.1" >/dev/null 2>&1

# Dates in the past need openssl ca, which takes them as given.
mkdir -p expired-ca
: >expired-ca/index.txt
echo 01 >expired-ca/serial
cat >expired-ca/config <<EOF
[ca]
default_ca = expired
[expired]
database = expired-ca/index.txt
serial = expired-ca/serial
new_certs_dir = expired-ca
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
[server]
$(server_extensions 'DNS:upload.test,IP:127.0.0.1')
EOF
new_key expired.key
openssl req -new -key expired.key -out expired.csr -subj /CN=expired 2>/dev/null
openssl ca -batch -config expired-ca/config -extensions server -cert ca.pem -keyfile ca.key \
  -startdate 20200101000000Z -enddate 20201231000000Z -notext -in expired.csr -out expired.crt \
  2>/dev/null

for name in trusted dns-only expired self-signed unknown-ca; do
  cat "$name.key" "$name.crt" >"$name.pem"
done
cat chained.key chained.crt intermediate.crt >chained.pem
