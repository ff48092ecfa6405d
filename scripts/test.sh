#!/usr/bin/env bash
# Builds and runs every test suite: unit tests under ASan+UBSan and TSan, the
# fuzz targets' regression runs (clang, libFuzzer), the Windows build under
# Wine (when dotnet is present), then the full build's
# unit, network, page (headless Chromium) and end-to-end (Xvfb) suites.
# Ends with CTest's summary of that last run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh --tests || exit 1

failed=()
timings=()
run() {
  local name=$1; shift
  local start=$SECONDS
  echo "==> $name ($(date +%T))"
  if ! "$@"; then failed+=("$name"); fi
  timings+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
}

jobs=$(nproc)
for preset in asan tsan fuzz test; do
  run "configure $preset" cmake --preset "$preset" --log-level=WARNING
  run "build $preset" cmake --build --preset "$preset" -j "$jobs"
done

# Sanitizer builds: unit tests only.
run "tests under ASan+UBSan" ctest --preset asan -j "$jobs"
run "tests under TSan" ctest --preset tsan -j "$jobs"
# The fuzz targets over their corpora and kept failures, a few thousand runs each.
run "fuzz regression" ctest --preset fuzz -j "$jobs"

if ! command -v dotnet >/dev/null; then
  echo "==> Windows build skipped: dotnet is not installed"
else
  run "Windows build and tests under Wine" scripts/windows-tests.sh
fi

run "all suites" ctest --preset test -j "$jobs"

echo "==> phase times (total $SECONDS s)"
printf '%s\n' "${timings[@]}"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
