#!/bin/sh
# CTest's emulator for the cross-built tests: runs a Windows program under
# Wine in the private prefix that scripts/windows-tests.sh prepares.
here=$(cd "$(dirname "$0")" && pwd)
# A test of what the user's input allows runs on the X server and in the
# prefix kept for those tests, or not at all: elsewhere other tests' windows
# count as input (scripts/windows-tests.sh).
if [ -n "${PLIVORA_PRIVATE_INPUT:-}" ]; then
    if [ -z "${PLIVORA_INPUT_DISPLAY:-}" ] || [ ! -d "${PLIVORA_INPUT_PREFIX:-}" ]; then
        echo "skipped: the input tests' X server and prefix are not prepared (scripts/windows-tests.sh makes them)"
        exit 77
    fi
    DISPLAY=$PLIVORA_INPUT_DISPLAY
    WINEPREFIX=$PLIVORA_INPUT_PREFIX
    export DISPLAY
fi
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
