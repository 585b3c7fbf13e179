#!/usr/bin/env bash
# Thumbnails of four 2048 x 2048 pictures (PNG, RGBA PNG, JPEG, WebP) as the image tool makes
# them, side by side with `vipsthumbnail -s 768 -o out.jpg[Q=80]`: wall time and peak memory of a
# whole process per thumbnail (median of RUNS runs), the thumbnail's own time inside ours, and the
# ratios ours / vips.
#
#   bench/image_thumbnails.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
dir="${DURE_BUILD_DIR:-build}"
command -v vipsthumbnail >/dev/null || {
  apt-get install -y libvips-tools >/dev/null || sudo apt-get install -y libvips-tools >/dev/null
}
cmake -S . -B "$dir" -G Ninja -DDURE_BENCH=ON >/dev/null
cmake --build "$dir" -j 4 --target image_thumb >/dev/null
thumb="$dir/bench/image/image_thumb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$thumb" --make "$work"
vips copy "$work/picture.ppm" "$work/png.png"
vips bandjoin_const "$work/picture.ppm" "$work/rgba.png" 200

median() { sort -n | awk '{a[NR]=$1} END{m=(NR+1)/2; printf "%s", (NR%2)?a[m]:(a[m-0.5]+a[m+0.5])/2}'; }

# measure <label> <command...>: median wall seconds and largest peak RSS (KiB) over the runs
measure() {
  local times="$work/times" rss="$work/rss"
  : >"$times"; : >"$rss"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/one" "$@" >"$work/inner" 2>/dev/null
    awk '{print $1}' "$work/one" >>"$times"
    awk '{print $2}' "$work/one" >>"$rss"
    cat "$work/inner" >>"$work/inner_all"
  done
  printf "%s %s" "$(median <"$times")" "$(sort -n "$rss" | tail -1)"
}

printf "%-10s %9s %9s %9s %10s %10s %9s %11s\n" picture ours_s vips_s time_x ours_KiB vips_KiB mem_x ours_in_ms
for name in png.png rgba.png jpeg.jpg webp.webp; do
  : >"$work/inner_all"
  read -r ot orss <<<"$(measure "$thumb" "$work/$name" "$work/ours.jpg")"
  inner="$(median <"$work/inner_all")"
  read -r vt vrss <<<"$(measure vipsthumbnail "$work/$name" -s 768 -o "$work/vips.jpg[Q=80]")"
  awk -v n="${name%%.*}" -v ot="$ot" -v vt="$vt" -v orss="$orss" -v vrss="$vrss" -v inner="$inner" \
    'BEGIN{printf "%-10s %9.3f %9.3f %9.2f %10d %10d %9.2f %11.1f\n", n, ot, vt, (vt>0?ot/vt:0), orss, vrss, orss/vrss, inner}'
done
echo "time_x and mem_x are ours / vips; ours_in_ms is the thumbnail alone inside our process."
