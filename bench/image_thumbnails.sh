#!/usr/bin/env bash
# Thumbnails of four 2048 x 2048 pictures (PNG, RGBA PNG, JPEG, WebP) as the image tool makes
# them, side by side with `vipsthumbnail -s 768 -o out.jpg[Q=80]`: wall time and peak memory of a
# whole process per thumbnail (median of RUNS runs), the thumbnail's own time inside ours, and the
# ratios ours / vips.
#
#   bench/image_thumbnails.sh [--quick] [RUNS]
#
# `--quick`: one run of the PNG alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
pictures=(png.png rgba.png jpeg.jpg webp.webp)
if [[ "${1:-}" == "--quick" ]]; then pictures=(png.png); set -- 1; fi
runs="${1:-7}"
command -v vipsthumbnail >/dev/null || {
  apt-get install -y libvips-tools >/dev/null || sudo apt-get install -y libvips-tools >/dev/null
}
build_in . image_thumb
thumb="$build_dir/bench/image/image_thumb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$thumb" --make "$work"
vips copy "$work/picture.ppm" "$work/png.png"
vips bandjoin_const "$work/picture.ppm" "$work/rgba.png" 200

# measure_kib <command...>: median wall seconds and largest peak RSS (KiB) over the runs
measure_kib() {
  local times="$work/times" rss="$work/rss"
  : >"$times"; : >"$rss"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/one" "$@" >"$work/inner" || { echo "failed: $*" >&2; return 1; }
    awk '{print $1}' "$work/one" >>"$times"
    awk '{print $2}' "$work/one" >>"$rss"
    cat "$work/inner" >>"$work/inner_all"
  done
  printf "%s %s" "$(median <"$times")" "$(sort -n "$rss" | tail -1)"
}

printf "%-10s %9s %9s %9s %10s %10s %9s %11s\n" picture ours_s vips_s time_x ours_KiB vips_KiB mem_x ours_in_ms
for name in "${pictures[@]}"; do
  : >"$work/inner_all"
  ours="$(measure_kib "$thumb" "$work/$name" "$work/ours.jpg")"
  read -r ot orss <<<"$ours"
  inner="$(median <"$work/inner_all")"
  vips="$(measure_kib vipsthumbnail "$work/$name" -s 768 -o "$work/vips.jpg[Q=80]")"
  read -r vt vrss <<<"$vips"
  awk -v n="${name%%.*}" -v ot="$ot" -v vt="$vt" -v orss="$orss" -v vrss="$vrss" -v inner="$inner" \
    'BEGIN{printf "%-10s %9.3f %9.3f %9.2f %10d %10d %9.2f %11.1f\n", n, ot, vt, (vt>0?ot/vt:0), orss, vrss, orss/vrss, inner}'
done
echo "time_x and mem_x are ours / vips; ours_in_ms is the thumbnail alone inside our process."
