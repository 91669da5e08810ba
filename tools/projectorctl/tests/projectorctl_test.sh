#!/usr/bin/env bash
# projectorctl against the simulated projector on a pseudo-terminal linked as COM2.
set -uo pipefail
ctl=$1
sim=$2
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
export CORVANE_DOSDEVICES=$work/dosdevices
mkdir -p "$CORVANE_DOSDEVICES"
"$sim" --link "$CORVANE_DOSDEVICES/com2" --no-window --time-limit 100 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q serving "$work/sim.log" && break; sleep 0.1; done

failures=0
check() {  # check "what" expected_status expected_output -- command...
  local what=$1 want_status=$2 want_out=$3
  shift 4
  local out status
  out=$("$@" 2>"$work/err")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $what: status $status (want $want_status), output '$out' (want '$want_out'), stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

check "probe finds COM2"          0 "COM2 PWR=00" -- "$ctl" --probe
check "power query in standby"    0 "0"  -- "$ctl" --port 2 PWR?
check "standby refuses mute"      1 ""   -- "$ctl" --port 2 MUTE " ON"
check "power on"                  0 ""   -- "$ctl" --port 2 PWR " ON"
check "absent port"               3 ""   -- "$ctl" --port 7 PWR?
check "bad port number"           64 ""  -- "$ctl" --port 12 PWR?
check "no command"                64 ""  -- "$ctl" --port 2
if ! "$ctl" --help | grep -q "usage: projectorctl"; then echo "FAIL help"; failures=$((failures + 1)); fi

echo "$((7 + 1 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
