#!/usr/bin/env bash
# Installs the dependencies, builds and starts the program. Without a display
# it runs the demo: a fake CMS on this machine and a demo site through every stage.
# The build is the one scripts/test.sh uses (scripts/build.sh), so the tests
# after it build nothing again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build=${BUILD_DIR:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/app/vexor" ]; then
  exec "$build/app/vexor" "$@"
elif [ -x scripts/demo.sh ]; then
  exec scripts/demo.sh
else
  echo "Built. Nothing to start yet."
fi
