#!/usr/bin/env bash
# Peak memory and wall time of whole processes making thumbnails as the image tool does: a picture
# bomb (a 1 x 1 PNG whose 1 MB of data inflate to 1 GiB), the largest picture decoded (11585 x
# 11585 RGBA, just under 512 MiB of samples), and that picture three times at once (three image
# calls). Medians of RUNS runs, the largest peak.
#
#   bench/picture_bombs.sh [--quick] [--before TREE] [RUNS]
#
# `--quick`: one run of the picture bomb alone.
# With --before, the same runner is built from TREE (another checkout, e.g. an older commit) and
# both columns are printed side by side. The runner uses only make_thumbnail, so this benchmark's
# folder is copied into TREE first.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
before=""
rows=("bomb.png 1" "large.png 1" "large.png 3")
make=()
if [[ "${1:-}" == "--quick" ]]; then rows=("bomb.png 1"); make=(bomb); set -- 1; fi
if [[ "${1:-}" == "--before" ]]; then before="$(cd "$2" && pwd)"; shift 2; fi
runs="${1:-3}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build_in . picture_bombs picture_bombs_make
"$build_dir/bench/picture_bombs/picture_bombs_make" "$work" "${make[@]}"
sides=(after)
if [[ -n "$before" ]]; then
  mkdir -p "$before/bench/picture_bombs"
  cp bench/picture_bombs/CMakeLists.txt bench/picture_bombs/run.cpp "$before/bench/picture_bombs/"
  build_in "$before" picture_bombs
  sides=(before after)
fi

printf "%-14s" picture
for s in "${sides[@]}"; do printf "%10s %10s %5s" "${s}_s" "${s}_MiB" made; done
echo
for row in "${rows[@]}"; do
  read -r picture at_once <<<"$row"
  printf "%-14s" "$picture x$at_once"
  for s in "${sides[@]}"; do
    tree=.; [[ "$s" == before ]] && tree="$before"
    figures="$(measure "$runs" "$work/out" "$(tree_build_dir "$tree")/bench/picture_bombs/picture_bombs" \
      "$work/$picture" "$at_once")"
    read -r t m <<<"$figures"
    printf "%10s %10s %5s" "$t" "$m" "$(awk '{print $1}' "$work/out")"
  done
  echo
done
echo "s: median wall time of a whole process; MiB: its largest peak resident memory;"
echo "made: thumbnails that came out."
