#!/usr/bin/env bash
# Builds the threaded tests of a ThreadSanitizer build folder and runs them: the win32 waits and
# COM ports, the window layer's message core, the serial link, the kernel substitute and the USB
# driver, the 9x substitute and its drivers, Quillhaven, the X11 back end losing its server.
# Reports that are false positives of the substitutes' design are suppressed in
# tools/tsan.supp, one reason per entry.
#   usage: tools/run-tsan.sh <build folder>
set -euo pipefail
dir=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
# Test names (= targets) of the threaded groups; a group that does not exist yet is skipped.
pattern='^(win32_(sync|comm|process)_test|ui_(messages|input|remote|dialog)_test|ui_x11_lost_server_test|afx_core_test|comm_port_test|command_exchange_test|settings_and_port_search_test|faults_test|usbvcom_.*_test|vcomm9x_.*_test|quillhaven_.*test)$'
mapfile -t tests < <(ctest --test-dir "$dir" -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' | grep -E "$pattern" || true)
if [ ${#tests[@]} -eq 0 ]; then
  echo "no threaded tests found in $dir" >&2
  exit 1
fi
echo "== ThreadSanitizer: ${tests[*]}"
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "${tests[@]}"
export TSAN_OPTIONS="suppressions=$root/tools/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$dir" -R "$regex" -j "${CTEST_JOBS:-$(nproc)}" --output-on-failure --timeout 900
