#!/usr/bin/env bash
# What `make run` starts: the simulated projector on a pseudo-terminal linked as COM1 of a demo
# folder, and Corvane with demo settings, its panel brought up by a second start. Without a
# display: a headless tour of the panel against the simulator, with a picture after each click.
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/out
mkdir -p "$out"
# Folders of the demo's own, so a user's COM links, settings and running Corvane are never
# touched: the COM links, the settings file, and the private folder of windows and mutexes.
export CORVANE_DOSDEVICES=$out/dosdevices
export XDG_CONFIG_HOME=$out/config
export TMPDIR=$out/tmp
mkdir -p "$CORVANE_DOSDEVICES" "$XDG_CONFIG_HOME" "$TMPDIR"
chmod 700 "$TMPDIR"

display=
if [ -n "${DISPLAY:-}" ] && [ "${CORVANE_BACKEND:-}" != headless ]; then display=yes; fi

sim_args=(--link "$CORVANE_DOSDEVICES/com1" --screen "$out/screen.png"
          --transcript "$out/projector-transcript.jsonl" --time-limit 3600)
[ -n "$display" ] || sim_args+=(--no-window)
: >"$out/projector-transcript.jsonl"
"$build/tools/projector-sim/projector-sim" "${sim_args[@]}" >"$out/projector-sim.log" 2>&1 &
sim=$!
pids=("$sim")
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop EXIT
for _ in $(seq 100); do grep -q serving "$out/projector-sim.log" && break; sleep 0.1; done
echo "Simulated projector on COM1 ($CORVANE_DOSDEVICES/com1); its screen: $out/screen.png"
# A picture to send: a test card of the projector's size.
mkdir -p "$out/pictures"
"$build/tools/picture-tool/picture-tool" card "$out/pictures/test-card.bmp" >/dev/null

if [ -z "$display" ]; then
  echo "No display: a headless tour of the panel. Each strip button is clicked in turn:"
  rm -rf "$out/tour"
  "$build/tools/panel-tour/panel-tour" "$out/tour"
  echo
  echo "Pictures of the panel after each click: $out/tour/"
  echo "A picture sent from the shell, as the panel's send button sends it (the projector is"
  echo "switched on first: in standby it takes no pictures):"
  echo "  projectorctl --port 1 PWR \" ON\"; projectorctl --port 1 send $out/pictures/test-card.bmp"
  "$build/tools/projectorctl/projectorctl" --port 1 PWR " ON"
  "$build/tools/projectorctl/projectorctl" --port 1 send "$out/pictures/test-card.bmp"
  for _ in $(seq 50); do grep -q '"picture"' "$out/projector-transcript.jsonl" && break; sleep 0.1; done
  sleep 0.5  # the screen is written after the picture is noted
  echo "The projector's screen, showing it: $out/screen.png; what it received: $out/projector-transcript.jsonl"
  exit 0
fi

corvane=$build/corvane/app/corvane
"$corvane" &
pids+=("$!")
first=$!
# The first start has taken its mutex and titled its panel once it searches for the projector.
for _ in $(seq 300); do grep -q '"PWR?"' "$out/projector-transcript.jsonl" && break; sleep 0.1; done
sleep 0.5
"$corvane"  # the second start brings the running panel up and ends
cat <<EOF

Corvane runs (pid $first) with its panel in the bottom-right corner of the desktop, the
simulated projector's screen in a window of its own. Click the panel's buttons; drag the panel
by its grip or its logo. To show a picture: the power button (a projector in standby takes
none), the image page button, the folder button, pick
$out/pictures/test-card.bmp (or a BMP or JPEG of your own), then Send; the picture appears in
the projector's window. The hide button (small cross) hides the panel (and frees COM1, so
  $build/tools/projectorctl/projectorctl --port 1 send PICTURE
sends from a shell meanwhile); start
  CORVANE_DOSDEVICES=$CORVANE_DOSDEVICES XDG_CONFIG_HOME=$XDG_CONFIG_HOME TMPDIR=$TMPDIR $corvane
again to bring it back. Press Ctrl+C here to stop both: the panel saves its place and page in
$XDG_CONFIG_HOME/corvane/corvane.ini.
EOF
wait "$first" || true
