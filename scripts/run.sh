#!/usr/bin/env bash
# Builds Plivora Desktop (production sites) and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
exec build/default/src/hosts/webkitgtk/plivora-desktop
