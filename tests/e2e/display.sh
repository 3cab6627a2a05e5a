# Sourced by scripts that drive the real window: a private Xvfb display
# (xvfb.sh) and WebKitWebDriver on a free port; exports DISPLAY and
# KAVO_E2E_DRIVER and stops both when the calling script exits. LOGS names a
# folder for their logs.
# shellcheck source=xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" >"$LOGS/e2e-webdriver.log" 2>&1 &
pids+=($!)
export KAVO_E2E_DRIVER="http://127.0.0.1:$port"
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]+"/status").then(()=>process.exit(0),()=>process.exit(1))' "$KAVO_E2E_DRIVER" && break
  sleep 0.1
done
