#!/bin/sh
# Test certificates and signed programs, made at build time; no key is ever
# committed. Usage: make_fixtures.sh <out dir> <child exe> <publisher>
set -eu
out=$1
child=$2
publisher=$3
mkdir -p "$out"
cd "$out"
days=30

ca() {  # name, subject
    openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$1.key" -out "$1.pem" 2>/dev/null
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
signer() {  # name, ca, subject[, extended key usage, "" for none]
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' >"$1.ext"
    eku=${4-codeSigning}
    [ -z "$eku" ] || printf 'extendedKeyUsage=%s\n' "$eku" >>"$1.ext"
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$3" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    cat "$1.pem" "$2.pem" >"$1-chain.pem"
}
sign() {  # signer, in, out
    rm -f "$3"
    osslsigncode sign -certs "$1-chain.pem" -key "$1.key" -h sha256 -n "Plivora test" \
        -in "$2" -out "$3" >/dev/null
}

ca untrusted-root "Plivora Test Untrusted Root"
ca trusted-root "Plivora Test Trusted Root"
signer untrusted-signer untrusted-root "$publisher"
signer trusted-signer trusted-root "$publisher"
# Chained to the trusted root and naming the publisher, but for other purposes
# (or, with no extended key usage at all, for every purpose).
signer server-auth-signer trusted-root "$publisher" serverAuth
signer any-usage-signer trusted-root "$publisher" ""
signer mixed-usage-signer trusted-root "$publisher" "serverAuth,codeSigning"
# A valid code-signing certificate under the trusted root, of someone else.
signer other-publisher-signer trusted-root "Other Publisher"

cp "$child" unsigned.exe
sign untrusted-signer "$child" signed-untrusted.exe
sign trusted-signer "$child" signed-trusted.exe
sign server-auth-signer "$child" signed-server-auth.exe
sign any-usage-signer "$child" signed-any-usage.exe
sign mixed-usage-signer "$child" signed-mixed-usage.exe
# One byte of the signed code changed after signing.
cp signed-trusted.exe altered.exe
printf 'Z' | dd of=altered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null

# HTTPS: a self-signed server certificate the prefix never trusts, and one
# for https://localhost that the WinHTTP test trusts.
mkdir -p tls-untrusted tls-trusted
for kind in untrusted trusted; do
    openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "tls-$kind/key.pem" -out "tls-$kind/cert.pem" 2>/dev/null
    openssl x509 -in "tls-$kind/cert.pem" -outform DER -out "tls-$kind/cert.der"
done
touch stamp
