#!/usr/bin/env bash
# projectorctl against simulated projectors on pseudo-terminals: COM2 as it comes (standby),
# COM3 with the scenario of the status report, COM4 one that never answers.
set -uo pipefail
ctl=$1
sim=$2
scenarios=$(dirname "$0")/scenarios
work=$(mktemp -d)
sim_pids=()
trap 'kill "${sim_pids[@]}" 2>/dev/null; wait "${sim_pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
export CORVANE_DOSDEVICES=$work/dosdevices
mkdir -p "$CORVANE_DOSDEVICES"
"$sim" --link "$CORVANE_DOSDEVICES/com2" --no-window --time-limit 100 >"$work/sim2.log" 2>&1 &
sim_pids+=($!)
"$sim" --link "$CORVANE_DOSDEVICES/com3" --no-window --time-limit 100 \
  --scenario "$scenarios/status.json" >"$work/sim3.log" 2>&1 &
sim_pids+=($!)
echo '{"silent": true}' >"$work/silent.json"
"$sim" --link "$CORVANE_DOSDEVICES/com4" --no-window --time-limit 100 \
  --scenario "$work/silent.json" >"$work/sim4.log" 2>&1 &
sim_pids+=($!)
for log in "$work"/sim[234].log; do
  for _ in $(seq 100); do grep -q serving "$log" && break; sleep 0.1; done
done

failures=0
checks=0
check() {  # check "what" expected_status expected_output -- command...
  local what=$1 want_status=$2 want_out=$3
  shift 4
  local out status
  checks=$((checks + 1))
  out=$("$@" 2>"$work/err")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $what: status $status (want $want_status), output '$out' (want '$want_out'), stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

check "probe finds both"          0 "COM2 PWR=00
COM3 PWR=01" -- "$ctl" --probe
check "power query in standby"    0 "0"  -- "$ctl" --port 2 PWR?
check "standby refuses mute"      1 ""   -- "$ctl" --port 2 MUTE " ON"
check "absent port"               3 ""   -- "$ctl" --port 7 PWR?
check "bad port number"           64 ""  -- "$ctl" --port 12 PWR?
check "no command"                64 ""  -- "$ctl" --port 2
check "send takes no --json"      64 ""  -- "$ctl" --port 2 --json send "$work/none.jpg"
check "status takes no argument"  64 ""  -- "$ctl" --port 2 status PWR?

# For scripts: one JSON object on standard output, whatever the outcome.
check "json: a query's value"     0 '{"port":2,"command":"PWR?","arguments":[],"outcome":"accepted","value":0}' \
  -- "$ctl" --port 2 --json PWR?
check "json: a refusal"           1 '{"port":2,"command":"MUTE","arguments":[" ON"],"outcome":"refused"}' \
  -- "$ctl" --port 2 --json MUTE " ON"
check "json: a port that is not there" 3 '{"port":7,"command":"PWR?","arguments":[],"outcome":"port-not-open"}' \
  -- "$ctl" --json --port 7 PWR?
check "json: a string escaped"    1 '{"port":2,"command":"A\"B\\\u0009","arguments":[],"outcome":"refused"}' \
  -- "$ctl" --port 2 --json "$(printf 'A"B\\\t')"
check "json: probe"               0 '{"ports":[{"port":2,"power":0},{"port":3,"power":1}]}' \
  -- "$ctl" --probe --json

# The whole state. In standby every query but PWR? is refused: answers all the same.
check "status in standby"         0 "power=0
source=refused
mute=refused
brightness=refused
contrast=refused
volume=refused
sharpness=refused
horizontal_keystone=refused
vertical_keystone=refused
image=no" -- "$ctl" --port 2 status
check "status of an absent port"  3 '{"port":7,"outcome":"port-not-open","power":null,"source":null,"mute":null,"brightness":null,"contrast":null,"volume":null,"sharpness":null,"horizontal_keystone":null,"vertical_keystone":null,"image":null,"unanswered":[]}' \
  -- "$ctl" --port 7 --json status
# COM3's first MUTE? goes unanswered: named, and the rest still asked.
check "status with a silent query" 2 '{"port":3,"outcome":"timeout","power":1,"source":48,"mute":null,"brightness":12,"contrast":20,"volume":null,"sharpness":5,"horizontal_keystone":30,"vertical_keystone":31,"image":false,"unanswered":["MUTE?"]}' \
  -- "$ctl" --port 3 --timeout 3000 --json status
check "status in full"            0 '{"port":3,"outcome":"answered","power":1,"source":48,"mute":false,"brightness":12,"contrast":20,"volume":null,"sharpness":5,"horizontal_keystone":30,"vertical_keystone":31,"image":false,"unanswered":[]}' \
  -- "$ctl" --port 3 --json status
check "mute shows in status"      0 ""   -- "$ctl" --port 3 MUTE " ON"
check "status as text"            0 "power=1
source=48
mute=on
brightness=12
contrast=20
volume=refused
sharpness=5
horizontal_keystone=30
vertical_keystone=31
image=no" -- "$ctl" --port 3 status
check "power on"                  0 ""   -- "$ctl" --port 2 PWR " ON"
# No projector on the line: nothing asked after PWR?.
check "status without an answer"  2 "power=timeout
source=not-asked
mute=not-asked
brightness=not-asked
contrast=not-asked
volume=not-asked
sharpness=not-asked
horizontal_keystone=not-asked
vertical_keystone=not-asked
image=not-asked" -- "$ctl" --port 4 --timeout 200 status
if ! "$ctl" --help | grep -q "usage: projectorctl"; then echo "FAIL help"; failures=$((failures + 1)); fi

echo "$((checks + 1 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
