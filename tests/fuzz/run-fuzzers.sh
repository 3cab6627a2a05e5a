#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 300) in parallel, each on its
# own corpus (seeded by make-seeds.sh); crashes land in DIR/crashes/.
set -euo pipefail
build=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS]}
secs=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
mkdir -p "$work/crashes"
[ -d "$work/seeds" ] || "$here/make-seeds.sh" "$work/seeds"
pids=()
for t in png jpeg webp bmp dib exif json; do
  mkdir -p "$work/corpus/$t"
  "$build/tests/fuzz/fuzz_$t" "$work/corpus/$t" "$work/seeds/$t" \
    -max_total_time="$secs" -rss_limit_mb=3072 -max_len=65536 -timeout=20 \
    -artifact_prefix="$work/crashes/$t-" -print_final_stats=1 \
    >"$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in png jpeg webp bmp dib exif json; do echo "== $t: $(grep -E 'stat::number_of_executed_units|Done' "$work/$t.log" | tr '\n' ' ')"; done
ls "$work/crashes"
exit $status
