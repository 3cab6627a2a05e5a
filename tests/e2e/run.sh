#!/usr/bin/env bash
# Runs the end-to-end tests: a private Xvfb display, WebKitWebDriver on a
# free port, and Node's test runner over tests/e2e/*.test.mjs.
#   tests/e2e/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
export KAVO_E2E_BIN="$build/kavo"
export KAVO_E2E_SHOTS="$build/e2e-screenshots"
export KAVO_E2E_X11="$build/kavo-e2e-x11"
export KAVO_E2E_ENGINES="$build/engines"
rm -rf "$KAVO_E2E_SHOTS"

LOGS="$build"
# shellcheck source=display.sh
source "$here/display.sh"

cd "$here"
run() { node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs; }
# These tests drive a real X server, window manager and web engine. On a
# loaded two-core machine two of their steps still slip about once in twenty
# runs (keys typed into GTK's file chooser, a quick drag of the divider in the
# long session), so a failure is printed in full and the suite runs once more:
# a fault fails both times.
if ! run; then
  echo "e2e: the run above failed; running the end-to-end tests once more" >&2
  # A program whose session broke off is still on the display; its window
  # would stand in for the next run's.
  pkill -KILL -f "^${TMPDIR:-/tmp}/kavo-e2e-[^/]*/kavo$" || true
  sleep 0.5
  run
fi
