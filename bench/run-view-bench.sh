#!/usr/bin/env bash
# Times the image view in the real window (Xvfb, WebKitWebDriver) on results
# of 2048², 4096² and 8192² pixels: the first frame after the result arrives,
# and frame times while wheel-zooming and panning.
#   bench/run-view-bench.sh [BUILD_DIR]   (default: build; needs kavo and kavo-e2e-x11)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
export KAVO_E2E_BIN="$build/kavo" KAVO_E2E_X11="$build/kavo-e2e-x11" KAVO_E2E_SHOTS="$build/bench-screenshots"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
dfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' <"$dfile")"
rm -f "$dfile"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" >/dev/null 2>&1 &
pids+=($!)
export KAVO_E2E_DRIVER="http://127.0.0.1:$port"
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]+"/status").then(()=>process.exit(0),()=>process.exit(1))' "$KAVO_E2E_DRIVER" && break
  sleep 0.1
done
node "$here/bench/view/view-bench.mjs" 2048 4096 8192
