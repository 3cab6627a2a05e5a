#!/usr/bin/env bash
# Runs the end-to-end tests: a private Xvfb display, WebKitWebDriver on a
# free port, and Node's test runner over tests/e2e/*.test.mjs.
#   tests/e2e/run.sh BUILD_DIR [TEST_FILE...]   (all *.test.mjs when none are named)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [TEST_FILE...]}" && pwd)"
shift
files=("$@")
# shellcheck source=../../scripts/node-env.sh
source "$here/../../scripts/node-env.sh"
export KAVO_E2E_BIN="$build/kavo"
export KAVO_E2E_SHOTS="$build/e2e-screenshots"
export KAVO_E2E_X11="$build/kavo-e2e-x11"
export KAVO_E2E_ENGINES="$build/engines"
export KAVO_E2E_FAKE_ENGINE="$build/tests/kavo-fake-engine"
rm -rf "$KAVO_E2E_SHOTS"

LOGS="$build"
# shellcheck source=display.sh
source "$here/display.sh"

cd "$here"
((${#files[@]})) || files=(./*.test.mjs)
node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
