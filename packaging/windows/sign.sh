#!/bin/sh
# Signs a Windows program in place with Authenticode (SHA-256) through osslsigncode.
#   sign.sh --cert <PEM chain | PKCS#12> [--key <PEM key>] [--timestamp <RFC 3161 URL>] <file>
# A PKCS#12 file (.p12, .pfx) carries its key; its password, if any, is read
# from the file named by PLIVORA_SIGN_PASSWORD_FILE. With --timestamp the
# signature is time-stamped, so that it stays valid after the certificate expires.
set -eu
cert="" key="" timestamp=""
while [ $# -gt 1 ]; do
    case $1 in
        --cert) cert=$2; shift 2 ;;
        --key) key=$2; shift 2 ;;
        --timestamp) timestamp=$2; shift 2 ;;
        *) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -eq 1 ] && [ -n "$cert" ] || { echo "usage: sign.sh --cert C [--key K] [--timestamp U] FILE" >&2; exit 2; }
file=$1
set -- sign -h sha256 -n "Plivora Desktop" -i "https://plivora.com/"
case $cert in
    *.p12|*.pfx)
        set -- "$@" -pkcs12 "$cert"
        [ -z "${PLIVORA_SIGN_PASSWORD_FILE:-}" ] || set -- "$@" -readpass "$PLIVORA_SIGN_PASSWORD_FILE" ;;
    *) set -- "$@" -certs "$cert" -key "$key" ;;
esac
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
signed="$file.signing"
rm -f "$signed"
osslsigncode "$@" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
