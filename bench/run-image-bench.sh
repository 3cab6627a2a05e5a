#!/usr/bin/env bash
# Times the image work of this program against libvips (vips) and
# ImageMagick (convert) on the same machine, in one run:
#   1. the alpha round trip of one engine run: a 1024x1024 RGBA source whose
#      engine result is 4096x4096 RGB (decode the source, write the RGB copy,
#      decode the result, resample the alpha 4x with Lanczos3, write the final
#      RGBA PNG with the fast preset);
#   2. save_result re-encodes of a 4096x4096 RGBA image: PNG fast/default/best,
#      JPEG quality 90, lossless WebP.
# Prints wall time, CPU time (user + system) and peak memory (max RSS) per
# task and tool, and each peer's ratio to ours (above 1: we are faster).
#
# usage: bench/run-image-bench.sh [BUILD_DIR]   (default: build-bench, built here)
# needs: vips (libvips-tools), ImageMagick (imagemagick), /usr/bin/time
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The configure step looks for npm (the window program's page).
# shellcheck source=../scripts/node-env.sh
source "$here/scripts/node-env.sh"
build=${1:-$here/build-bench}
if [ ! -x "$build/bench/kavo-image-bench" ] || [ ! -x "$build/kavo-cmd" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_TESTS=OFF >/dev/null
  ninja -C "$build" kavo-image-bench kavo-cmd >/dev/null
fi
bench="$build/bench/kavo-image-bench"
cmd="$build/kavo-cmd"
vips=$(command -v vips)
# The real ImageMagick binary, not a wrapper that may shadow it in PATH.
im=$(ls /usr/bin/convert-im6.q16 2>/dev/null || command -v convert)
for t in "$vips" "$im" /usr/bin/time; do [ -x "$t" ] || { echo "missing: $t" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/engines"
"$bench" inputs "$work"
src="$work/src.png" result="$work/result.png" big="$work/big.png"
runs=${RUNS:-3}

# measure NAME -- COMMAND...   (each step of a task is one call; a task's
# figures are the sums of its steps' wall and CPU times and the largest
# peak). The best of $runs runs is kept.
declare -A WALL CPU MEM
measure() {
  local key=$1; shift; shift
  local best_w="" best_c="" best_m=""
  for ((r = 0; r < runs; r++)); do
    local w=0 c=0 m=0
    local IFS=$'\n'
    local step
    for step in "$@"; do
      IFS=' ' read -r -a argv <<<"$step"
      argv=("${argv[@]//|/ }")  # "|" stands for a blank inside one argument
      /usr/bin/time -f "%e %U %S %M" -o "$work/t" "${argv[@]}" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
      IFS=" " read -r sw su ss sm <"$work/t"
      w=$(echo "$w + $sw" | bc -l); c=$(echo "$c + $su + $ss" | bc -l)
      ((sm > m)) && m=$sm
    done
    if [ -z "$best_w" ] || (($(echo "$w < $best_w" | bc -l))); then best_w=$w best_c=$c best_m=$m; fi
  done
  WALL[$key]=$best_w CPU[$key]=$best_c MEM[$key]=$best_m
}

save_req() { # src dest format quality pngCompression
  printf '{"req":{"src":"%s","dest":"%s","format":"%s","quality":%s,"pngCompression":%s}}' "$@"
}

# 1. Alpha round trip.
measure "roundtrip kavo" -- "$bench roundtrip $src $result $work/k-final.png"
measure "roundtrip vips" -- \
  "$vips extract_band $src $work/v-rgbin.png[compression=1,filter=all,strip] 0 --n 3" \
  "$vips extract_band $src $work/v-alpha.v 3" \
  "$vips resize $work/v-alpha.v $work/v-alpha4.v 4 --kernel lanczos3" \
  "$vips bandjoin $result|$work/v-alpha4.v $work/v-final.png[compression=1,filter=all,strip]"
measure "roundtrip magick" -- \
  "$im $src -alpha off -define png:compression-level=1 -define png:compression-filter=5 -strip PNG24:$work/m-rgbin.png" \
  "$im $result ( $src -alpha extract -filter Lanczos -resize 4096x4096! ) -alpha off -compose CopyOpacity -composite -define png:compression-level=1 -define png:compression-filter=5 -strip PNG32:$work/m-final.png"

# 2. Saves of the 4096x4096 RGBA picture.
for preset in "fast 1 0" "default 6 1" "best 9 2"; do
  read -r name level choice <<<"$preset"
  measure "png-$name kavo" -- "$cmd --root $work/root save_result $(save_req "$big" "$work/k.png" png 90 "$choice")"
  measure "png-$name vips" -- "$vips pngsave $big $work/v.png --compression $level --filter all --strip"
  measure "png-$name magick" -- "$im $big -define png:compression-level=$level -define png:compression-filter=5 -strip PNG32:$work/m.png"
done
measure "jpeg-90 kavo" -- "$cmd --root $work/root save_result $(save_req "$big" "$work/k.jpg" jpg 90 0)"
measure "jpeg-90 vips" -- "$vips jpegsave $big $work/v.jpg --Q 90 --strip"
measure "jpeg-90 magick" -- "$im $big -alpha off -quality 90 -strip $work/m.jpg"
measure "webp-lossless kavo" -- "$cmd --root $work/root save_result $(save_req "$big" "$work/k.webp" webp 90 0)"
measure "webp-lossless vips" -- "$vips webpsave $big $work/v.webp --lossless --strip"
measure "webp-lossless magick" -- "$im $big -define webp:lossless=true -strip $work/m.webp"

printf '\n%-15s %-7s %9s %9s %10s %11s %10s\n' task tool "wall s" "cpu s" "peak MiB" "wall ratio" "mem ratio"
for task in roundtrip png-fast png-default png-best jpeg-90 webp-lossless; do
  for tool in kavo vips magick; do
    k="$task $tool" o="$task kavo"
    printf '%-15s %-7s %9.3f %9.3f %10.1f %11.2f %10.2f\n' "$task" "$tool" "${WALL[$k]}" "${CPU[$k]}" \
      "$(echo "${MEM[$k]} / 1024" | bc -l)" "$(echo "${WALL[$k]} / ${WALL[$o]}" | bc -l)" \
      "$(echo "${MEM[$k]} / ${MEM[$o]}" | bc -l)"
  done
done
echo
echo "files: ours $(stat -c %s "$work/k-final.png") B, vips $(stat -c %s "$work/v-final.png") B, ImageMagick $(stat -c %s "$work/m-final.png") B (round trip result)"
echo "machine: $(nproc) cores; ratios are peer / ours"
