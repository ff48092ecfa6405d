#!/usr/bin/env bash
# A long fuzzing campaign: every target of tests/fuzz (or those named) for
# SECONDS each, PARALLEL at a time, one process each. Prints, per target, the
# executions, the coverage (edges and features) and what was found; the
# inputs found go to build/fuzz/campaign/<target>/corpus, failures to
# build/fuzz/campaign/<target>/ (copy a failure into
# tests/fuzz/regressions/<target>/ once it is mended). Never part of pass/fail.
#
#   bench/fuzz/campaign.sh [--seconds N] [--parallel N] [target...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=300
parallel=4
targets=()
while (($#)); do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --parallel) parallel=$2; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
bin="$root/build/fuzz/tests/fuzz"
if ((${#targets[@]} == 0)); then
    for exe in "$bin"/*_fuzz; do targets+=("$(basename "$exe")"); done
fi
((${#targets[@]})) || { echo "build the fuzz preset first: cmake --preset fuzz && cmake --build --preset fuzz"; exit 1; }

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/fuzz/ubsan.supp"
max_len() {
    case $1 in
        bridge_request_fuzz) echo 4194304 ;;
        version_endpoint_fuzz) echo 65536 ;;
        *) echo 4096 ;;
    esac
}

run_one() {
    local target=$1 out="$root/build/fuzz/campaign/$1"
    mkdir -p "$out/corpus"
    local dirs=("$out/corpus" "$root/tests/fuzz/corpus/$target")
    [[ -d "$root/tests/fuzz/regressions/$target" ]] && dirs+=("$root/tests/fuzz/regressions/$target")
    "$bin/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=30 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/" "${dirs[@]}" \
        >"$out/log" 2>&1
    echo $? >"$out/rc"
}

for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
    run_one "$target" &
done
wait

printf '%-24s %12s %8s %8s %7s  %s\n' target executions edges features corpus findings
for target in "${targets[@]}"; do
    out="$root/build/fuzz/campaign/$target"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
    last=$(grep -E '^#[0-9]+' "$out/log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*')
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*')
    corp=$(grep -o 'corp: [0-9]*' <<<"$last" | grep -o '[0-9]*')
    found=$(find "$out" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
    printf '%-24s %12s %8s %8s %7s  %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
        "$([[ $(cat "$out/rc") == 0 ]] && echo none || echo "$found input(s), see $out/log")"
done
