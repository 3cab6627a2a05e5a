#!/usr/bin/env bash
# Start-up budget: times kavo from its exec to the first frame of its started
# page (engines listed) against a bare WebKitGTK window showing a static page,
# alternating, on a private Xvfb display; prints medians and spread, their
# ratio (goal: kavo within 1.2× of the bare window), the page's script and
# style sizes raw and brotli-compressed, and the idle resident memory of both
# programs and of their web engine processes. Neither program carries a hook:
# a preloaded probe (bench/startup/startup_probe.c) observes them the same way.
#   bench/run-startup-bench.sh [BUILD_DIR] [--runs N] [--settle MS] [--profile N] [--kavo BIN]
# BUILD_DIR (default build) needs kavo and the engine pack in BUILD_DIR/engines
# (scripts/fetch-engines BUILD_DIR/engines); the bench's own programs are built
# here when missing. --profile N adds N runs each with the page's own marks
# and prints where the time goes; --kavo BIN times another build of the
# program (copied in beside the engines) against the same bare window. For a
# 2-core machine:
#   taskset -c 0,1 bench/run-startup-bench.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/node-env.sh
source "$here/scripts/node-env.sh"
build=$here/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)
if [ ! -d "$build/engines" ]; then
  echo "no engine pack in $build/engines (scripts/fetch-engines $build/engines)" >&2
  exit 1
fi
cmake --build "$build" --target kavo kavo-startup-probe kavo-startup-launch kavo-bare-window >/dev/null

LOGS="$build"
# shellcheck source=../tests/e2e/xvfb.sh
source "$here/tests/e2e/xvfb.sh"

node "$here/bench/startup/startup-bench.mjs" "$build" "$@"
