#!/bin/bash
# Makes a throw-away certificate authority and server certificates for the TLS tests.
#
# Usage: make_test_certs.sh FOLDER ADDRESS
# In FOLDER: ca.pem (the authority the tests trust), server.key (the key of every server
# certificate) and, each naming ADDRESS and "localhost" unless said otherwise:
#   good.pem        signed by ca.pem, valid for 30 days
#   wrong-host.pem  signed by ca.pem, naming 127.0.0.254 and other.example only
#   expired.pem     signed by ca.pem, valid in January 2020
#   unknown-ca.pem  signed by an authority that nobody trusts
#   self-signed.pem signed by its own key
set -euo pipefail
folder=$1
address=$2
cd "$folder"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
authority() { openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" 2>/dev/null; }
request() { openssl req -new -key server.key -subj "/CN=$1" -addext "subjectAltName=$2" -out "$1.csr" 2>/dev/null; }
# sign NAME ALT-NAMES AUTHORITY
sign() {
  request "$1" "$2"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 30 -copy_extensions copy \
    -out "$1.pem" 2>/dev/null
}

key ca.key
authority ca "dz test authority"
key other-ca.key
authority other-ca "dz unknown authority"
key server.key

names="IP:$address,DNS:localhost"
sign good "$names" ca
sign wrong-host "IP:127.0.0.254,DNS:other.example" ca
sign unknown-ca "$names" other-ca
openssl req -x509 -new -key server.key -days 30 -subj "/CN=self-signed" -addext "subjectAltName=$names" \
  -out self-signed.pem 2>/dev/null

# `openssl x509` cannot date a certificate back; `openssl ca` can.
mkdir -p ca-db
: >ca-db/index.txt
echo 1000 >ca-db/serial
cat >ca.cnf <<END
[ca]
default_ca = dz
[dz]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
END
request expired "$names"
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem -notext \
  -startdate 20200101000000Z -enddate 20200201000000Z 2>/dev/null
