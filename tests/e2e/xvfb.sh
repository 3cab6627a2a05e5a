# Sourced by scripts that need a screen: starts a private Xvfb display,
# exports DISPLAY, and stops it (and any process whose id the caller adds to
# `pids`) when the calling script exits. LOGS names a folder for its log.
# The helpers find windows by title through xwininfo and xprop, which print
# it in the locale's character set: in the POSIX locale the Chinese title
# comes out as an error text. What runs on this display runs in UTF-8.
export LC_ALL=C.UTF-8
unset LANGUAGE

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
