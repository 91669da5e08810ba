#!/usr/bin/env bash
# Runs the whole suite of the given build folders N times in a row (SOAK_RUNS, default 5), the
# tests in parallel at twice the core count and a CPU hog beside them, and prints each test
# that failed with how often. Exits non-zero when any failed.
#   tools/soak.sh build/asan build/asan32
set -uo pipefail
runs=${SOAK_RUNS:-5}
cores=$(nproc)
jobs=${SOAK_JOBS:-$((2 * cores))}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

dirs=()
for d in "$@"; do [ -f "$d/CTestTestfile.cmake" ] && dirs+=("$d"); done
if [ ${#dirs[@]} -eq 0 ]; then echo "soak: no build folder with tests given" >&2; exit 2; fi

log=$(mktemp -d "${TMPDIR:-/tmp}/corvane-soak.XXXXXX")
hog=
if command -v stress-ng >/dev/null 2>&1; then
  stress-ng --cpu "$cores" --cpu-load 100 --quiet &
  hog=$!
else
  echo "soak: stress-ng is not installed; running without the CPU hog" >&2
fi
trap '[ -n "$hog" ] && kill "$hog" 2>/dev/null; wait 2>/dev/null' EXIT

declare -A failures
any_failed=0
started=$(date +%s)
for ((i = 1; i <= runs; i++)); do
  for d in "${dirs[@]}"; do
    name=$(basename "$d")
    failed="$d/Testing/Temporary/LastTestsFailed.log"
    rm -f "$failed"  # ctest leaves the last failing run's list when all pass
    ctest --test-dir "$d" -j "$jobs" --timeout 900 --output-on-failure >"$log/run$i-$name.log" 2>&1
    n=0
    if [ -s "$failed" ]; then
      while IFS=: read -r _ test; do
        failures["$name/$test"]=$((${failures["$name/$test"]:-0} + 1))
        n=$((n + 1))
        any_failed=1
      done <"$failed"
      cp "$failed" "$log/run$i-$name.failed"
    fi
    echo "soak: run $i/$runs $name: $(grep -Eo '[0-9]+% tests passed.*' "$log/run$i-$name.log" | tail -n 1) ($n failed)"
  done
done
echo "soak: $runs runs in $(( ($(date +%s) - started) / 60 )) min, $jobs tests at a time${hog:+, CPU hog on $cores cores}; logs in $log"
if [ "$any_failed" -eq 0 ]; then  # (an empty array counts as unset under set -u)
  echo "soak: no test failed"
  exit 0
fi
echo "soak: failed tests (times failed of $runs):"
for t in "${!failures[@]}"; do printf '  %3d  %s\n' "${failures[$t]}" "$t"; done | sort -rn
exit 1
