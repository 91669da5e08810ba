#!/usr/bin/env bash
# What `make run` starts: grows as the system does.
set -euo pipefail
build=${1:-build/release}
echo "Built into $build. Nothing interactive to start yet."
