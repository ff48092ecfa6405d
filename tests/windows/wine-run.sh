#!/bin/sh
# CTest's emulator for the cross-built tests: runs a Windows program under
# Wine in the private prefix that scripts/windows-tests.sh prepares.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../../build/windows-x64/wine-prefix}"
export WINEPREFIX
# A test that needs a prepared prefix (another DPI) is skipped without it,
# rather than making a fresh prefix of the default kind.
if [ -n "${PLIVORA_REQUIRE_PREFIX:-}" ] && [ ! -d "$WINEPREFIX" ]; then
    echo "skipped: $WINEPREFIX is not prepared (scripts/windows-tests.sh makes it)"
    exit 77
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# winedbg off: a crashing test exits non-zero instead of hanging in the
# debugger; no Mono or Gecko installs.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
exec wine "$@"
