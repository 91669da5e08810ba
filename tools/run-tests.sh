#!/usr/bin/env bash
# Runs the CTest suites of the given build folders one after the other and fails when any fails.
set -uo pipefail
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for dir in "$@"; do
  [ -f "$dir/CTestTestfile.cmake" ] || continue
  echo "== tests in $dir"
  ctest --test-dir "$dir" -j "${CTEST_JOBS:-$(nproc)}" --output-on-failure --timeout 600 || status=1
done
exit $status
