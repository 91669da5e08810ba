#!/usr/bin/env bash
# Starts the simulated projector as the demo's COM1: linked in the dosdevices folder, its
# screen written to out/screen.png (and shown in a window when DISPLAY is set).
# Usage: tools/projector-sim/demo.sh BUILD_DIR [more projector-sim options]
set -euo pipefail
build=${1:?build folder}
shift
dosdevices=${CORVANE_DOSDEVICES:-${HOME:-/root}/.config/corvane/dosdevices}
mkdir -p out
exec "$build/tools/projector-sim/projector-sim" --link "$dosdevices/com1" --screen out/screen.png \
  --transcript out/projector-transcript.jsonl "$@"
