# Sourced by scripts that drive the real window: starts a private Xvfb display
# and WebKitWebDriver on a free port, exports DISPLAY and KAVO_E2E_DRIVER, and
# stops both when the calling script exits. LOGS names a folder for their logs.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number into a file.
dfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$dfile" >"$LOGS/e2e-xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$dfile" ] && break
  sleep 0.1
done
display="$(tr -d '[:space:]' <"$dfile")"
rm -f "$dfile"
if [ -z "$display" ]; then
  echo "Xvfb did not start (see $LOGS/e2e-xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" >"$LOGS/e2e-webdriver.log" 2>&1 &
pids+=($!)
export KAVO_E2E_DRIVER="http://127.0.0.1:$port"
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]+"/status").then(()=>process.exit(0),()=>process.exit(1))' "$KAVO_E2E_DRIVER" && break
  sleep 0.1
done
