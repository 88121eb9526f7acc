#!/bin/sh
# Makes the suites' private certificates in folder $1 with the openssl command: a root CA the tests
# trust (ca.pem), an intermediate under it, a CA nobody trusts, and one server certificate (a .pem
# with its .key) per way a certificate can be good or bad.
set -eu
folder=$1
mkdir -p "$folder/issued"
cd "$folder"
: > index.txt
echo 1000 > serial
cat > ca.cnf <<'EOF'
[ca]
default_ca = issuer
[issuer]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
[anything]
commonName = supplied
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
EOF

newkey() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

# A self-signed CA: name
authority() {
  newkey "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=Test $1" -days 30 -sha256 \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem"
}

# name issuer extensions subjectAltName start end
issue() {
  newkey "$1"
  openssl req -new -key "$1.key" -subj "/CN=$1" ${4:+-addext "subjectAltName=$4"} -out "$1.csr"
  openssl ca -batch -notext -config ca.cnf -extensions "$3" -cert "$2.pem" -keyfile "$2.key" \
    -startdate "$5" -enddate "$6" -in "$1.csr" -out "$1.pem" 2>/dev/null
}

now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)
names="DNS:localhost,IP:127.0.0.1"

authority ca
authority unknown-ca
issue intermediate ca authority "" "$now" "$later"
issue good ca leaf "$names" "$now" "$later"
issue chained intermediate leaf "$names" "$now" "$later"
cat chained.pem intermediate.pem > chained-chain.pem
issue unknown unknown-ca leaf "$names" "$now" "$later"
issue wrong-name ca leaf "DNS:elsewhere.test,IP:127.0.0.2" "$now" "$later"
issue expired ca leaf "$names" 20200101000000Z 20210101000000Z
issue not-yet-valid ca leaf "$names" 20900101000000Z 20910101000000Z
issue no-ip ca leaf "DNS:localhost" "$now" "$later"
newkey self-signed
openssl req -x509 -new -key self-signed.key -subj "/CN=localhost" -days 30 -sha256 \
  -addext "subjectAltName=$names" -out self-signed.pem
