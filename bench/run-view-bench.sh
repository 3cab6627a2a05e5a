#!/usr/bin/env bash
# Times the image view in the real window (Xvfb, WebKitWebDriver) on results
# of 2048², 4096² and 8192² pixels: the first frame after the result arrives,
# and frame times while wheel-zooming and panning.
#   bench/run-view-bench.sh [BUILD_DIR]   (default: build; needs kavo and kavo-e2e-x11)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/node-env.sh
source "$here/scripts/node-env.sh"
build=$(cd "${1:-$here/build}" && pwd)
export KAVO_E2E_BIN="$build/kavo" KAVO_E2E_X11="$build/kavo-e2e-x11" KAVO_E2E_SHOTS="$build/bench-screenshots"
LOGS="$build"
source "$here/tests/e2e/display.sh"
node "$here/bench/view/view-bench.mjs" 2048 4096 8192
