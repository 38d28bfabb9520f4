#!/usr/bin/env bash
# Makes the testbed's certificate authority and the certificates issued from it
# into OUTDIR (the build tree; keys are never committed). See README.md beside
# this script for the file names.
#
#   make-test-ca.sh OUTDIR        (env OPENSSL: the openssl program to use)
#
# Idempotent: when OUTDIR holds a complete set made by this version of the
# script, nothing is done. Otherwise the whole set is made afresh in a temporary
# folder beside OUTDIR and moved into place, so a half-made set is never seen.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
OUT=$1
OPENSSL=${OPENSSL:-openssl}
SCRIPT=$(readlink -f "$0")

FILES=(
  root-ca.pem root-ca.key
  signing-ca.pem signing-ca.key
  maker-signing.pem maker-signing.key maker-signing-chain.pem
  other-signing.pem other-signing.key other-signing-chain.pem
  maker-self-signed.pem maker-self-signed.key
  server.pem server.key
  server-expired.pem server-expired.key
  server-self-signed.pem server-self-signed.key
  unknown-ca.pem unknown-ca.key
  server-unknown-ca.pem server-unknown-ca.key
)
STAMP=.complete

complete() {
  [ -f "$OUT/$STAMP" ] && [ "$OUT/$STAMP" -nt "$SCRIPT" ] || return 1
  local f
  for f in "${FILES[@]}"; do [ -s "$OUT/$f" ] || return 1; done
}
if complete; then exit 0; fi

mkdir -p "$(dirname "$OUT")"
WORK=$(mktemp -d "$OUT.tmp.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

cat > openssl.cnf <<'CNF'
[ req ]
distinguished_name = dn
prompt = no
[ dn ]

[ root_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ signing_ca_ext ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[ code_signing_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[ self_signed_code_signing_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash

[ server_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[ self_signed_server_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash

# "openssl ca" is only used for the expired certificate: it is the one that
# can set a validity period in the past.
[ ca ]
default_ca = root_ca
[ root_ca ]
dir = .
database = ./index.txt
new_certs_dir = ./issued
certificate = ./root-ca.pem
private_key = ./root-ca.key
default_md = sha256
rand_serial = yes
unique_subject = no
policy = any_policy
[ any_policy ]
commonName = supplied
organizationName = optional
CNF

DAYS=3650
# Runs an openssl command, showing its chatter only when it fails.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    echo "make-test-ca: failed: $*" >&2
    echo "$out" >&2
    return 1
  fi
}
newkey() { quiet "$OPENSSL" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
serial() { echo "0x$("$OPENSSL" rand -hex 16)"; }
# issue NAME SUBJECT EXTENSIONS ISSUER
issue() {
  newkey "$1.key"
  quiet "$OPENSSL" req -new -config openssl.cnf -key "$1.key" -subj "$2" -out "$1.csr"
  quiet "$OPENSSL" x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -set_serial "$(serial)" \
    -days "$DAYS" -sha256 -extfile openssl.cnf -extensions "$3" -out "$1.pem"
}
# selfsign NAME SUBJECT EXTENSIONS
selfsign() {
  newkey "$1.key"
  quiet "$OPENSSL" req -new -x509 -config openssl.cnf -key "$1.key" -subj "$2" -set_serial "$(serial)" \
    -days "$DAYS" -sha256 -extensions "$3" -out "$1.pem"
}

selfsign root-ca "/O=Testbed Certificate Authority/CN=Testbed Root CA" root_ext
issue signing-ca "/O=Testbed Certificate Authority/CN=Testbed Code Signing CA" signing_ca_ext root-ca
issue maker-signing "/O=Testbed Signing Co/CN=Testbed Signing Co" code_signing_ext signing-ca
cat maker-signing.pem signing-ca.pem > maker-signing-chain.pem
issue other-signing "/O=Testbed Other Software Ltd/CN=Testbed Other Software Ltd" code_signing_ext signing-ca
cat other-signing.pem signing-ca.pem > other-signing-chain.pem
selfsign maker-self-signed "/O=Testbed Signing Co/CN=Testbed Signing Co" self_signed_code_signing_ext

issue server "/O=Testbed Certificate Authority/CN=localhost" server_ext root-ca

newkey server-expired.key
quiet "$OPENSSL" req -new -config openssl.cnf -key server-expired.key \
  -subj "/O=Testbed Certificate Authority/CN=localhost" -out server-expired.csr
mkdir issued
: > index.txt
quiet "$OPENSSL" ca -batch -config openssl.cnf -notext -in server-expired.csr \
  -startdate 20200101000000Z -enddate 20200201000000Z \
  -extfile openssl.cnf -extensions server_ext -out server-expired.pem

selfsign server-self-signed "/O=Testbed Self-Signed Server/CN=localhost" self_signed_server_ext

selfsign unknown-ca "/O=Untrusted Testbed Authority/CN=Testbed Unknown Root CA" root_ext
issue server-unknown-ca "/O=Untrusted Testbed Authority/CN=localhost" server_ext unknown-ca

rm -rf ./*.csr issued index.txt* openssl.cnf
chmod 600 ./*.key
chmod 644 ./*.pem
for f in "${FILES[@]}"; do [ -s "$f" ] || { echo "make-test-ca: $f was not made" >&2; exit 1; }; done
touch "$STAMP"
chmod 755 .

cd /
rm -rf "$OUT"
mv "$WORK" "$OUT"
trap - EXIT
echo "make-test-ca: test certificates in $OUT"
