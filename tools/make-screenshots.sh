#!/usr/bin/env bash
# The user guide's pictures (docs/images/), made by the headless tour of the panel against the
# simulated projector: `make screenshots`, or `bash tools/make-screenshots.sh BUILD`.
# Everything runs in a temporary folder (COM links, settings, home); nothing of the user's is
# touched and no display is needed. KEEP=1 leaves the temporary folder (every tour picture).
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
images=${GUIDE_IMAGES:-$top/docs/images}  # the build's test writes them elsewhere
for p in tools/projector-sim/projector-sim tools/panel-tour/panel-tour tools/picture-tool/picture-tool; do
  [ -x "$build/$p" ] || { echo "make-screenshots: $build/$p is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/corvane-shots.XXXXXX)
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  if [ -n "${KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
export CORVANE_DOSDEVICES=$work/dosdevices XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp HOME=$work/home
mkdir -p "$CORVANE_DOSDEVICES" "$XDG_CONFIG_HOME" "$TMPDIR" "$HOME/Pictures"
chmod 700 "$TMPDIR"
unset DISPLAY

"$build/tools/picture-tool/picture-tool" card "$HOME/Pictures/test-card.bmp" >/dev/null
"$build/tools/projector-sim/projector-sim" --link "$CORVANE_DOSDEVICES/com1" --no-window \
  --time-limit 600 >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q serving "$work/sim.log" && break; sleep 0.1; done
grep -q serving "$work/sim.log" || { cat "$work/sim.log" >&2; exit 1; }

"$build/tools/panel-tour/panel-tour" "$work/tour" test-card.bmp >"$work/tour.log"
# Once more with the projector gone: showing the panel meets the communication error message.
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=
"$build/tools/panel-tour/panel-tour" "$work/gone" >"$work/gone.log"

# Tour picture (by the name after its step number) -> guide picture.
mkdir -p "$images"
pick() {
  local from
  from=$(ls "$work/tour/"[0-9][0-9]-"$1" 2>/dev/null | head -n 1)
  [ -n "$from" ] || { echo "make-screenshots: the tour made no $1" >&2; exit 1; }
  cp "$from" "$images/$2"
}
pick shown.png panel-strip.png
pick settings-dialog.png settings-dialog.png
pick adjustment-page.png adjustment-page.png
pick image-page.png image-page.png
pick file-dialog.png file-dialog.png
pick picture-chosen.png image-page-picture.png
pick sending-dialog.png sending.png
pick tray-menu.png tray-menu.png
pick power-off-question-dialog.png power-off-question.png
cp "$work/gone/00-show-dialog.png" "$images/communication-error.png"
ls -l "$images"
