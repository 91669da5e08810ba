#!/usr/bin/env bash
# What `make run` starts. Until the panel exists: the simulated projector on a pseudo-terminal
# linked as COM1 of a demo folder, then projectorctl finds it and runs a short sequence.
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/out
mkdir -p "$out"
# A folder of its own, so a user's own COM links are never touched by the demo.
export CORVANE_DOSDEVICES=$out/dosdevices
mkdir -p "$CORVANE_DOSDEVICES"
ctl=$build/tools/projectorctl/projectorctl

"$build/tools/projector-sim/projector-sim" --link "$CORVANE_DOSDEVICES/com1" \
  --screen "$out/screen.png" --transcript "$out/projector-transcript.jsonl" \
  --time-limit 600 --no-window >"$out/projector-sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q serving "$out/projector-sim.log" && break; sleep 0.1; done

run() {
  printf '%-34s' "projectorctl $*"
  local answer status=0
  answer=$("$ctl" "$@" 2>&1) || status=$?
  case $status in
    0) echo "-> ${answer:-accepted}" ;;
    1) echo "-> refused" ;;
    2) echo "-> no answer in time" ;;
    *) echo "-> $answer (status $status)" ;;
  esac
}

echo "Simulated projector on COM1 ($CORVANE_DOSDEVICES/com1)"
run --probe
run --port 1 PWR " ON"
for _ in $(seq 60); do [ "$("$ctl" --port 1 PWR? 2>/dev/null)" = 1 ] && break; sleep 0.5; done
run --port 1 PWR?
run --port 1 MUTE " ON"
run --port 1 MUTE?
run --port 1 MUTE " OFF"
run --port 1 SOURCE " 20"
run --port 1 SOURCE?
run --port 1 BRIGHT " INC"
run --port 1 BRIGHT?
sleep 0.3
echo
echo "The projector's screen: $out/screen.png"
echo "Its transcript:         $out/projector-transcript.jsonl"
