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

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number into a file.
dfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dfile" >"$build/e2e-xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$dfile" ] && break
  sleep 0.1
done
display="$(tr -d '[:space:]' <"$dfile")"
rm -f "$dfile"
if [ -z "$display" ]; then
  echo "e2e: Xvfb did not start (see $build/e2e-xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" >"$build/e2e-webdriver.log" 2>&1 &
pids+=($!)
export KAVO_E2E_DRIVER="http://127.0.0.1:$port"
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]+"/status").then(()=>process.exit(0),()=>process.exit(1))' "$KAVO_E2E_DRIVER" && break
  sleep 0.1
done

cd "$here"
run() { node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs; }
# These tests drive a real X server, window manager and web engine; on a
# loaded machine one of their timings can still slip. A failure is printed in
# full and the suite runs once more: a fault fails both times.
if ! run; then
  echo "e2e: the run above failed; running the end-to-end tests once more" >&2
  run
fi
