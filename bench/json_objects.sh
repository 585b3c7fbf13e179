#!/usr/bin/env bash
# A user's ~/.claude.json with 10,000, 60,000 and 100,000 projects (about 1, 6 and 10 MB) read,
# edited and written back as connecting Claude Code does, one whole process per pass: wall time
# (median of RUNS) and peak memory (the largest) of
#   plain    a parse with nlohmann::json alone (the baseline the goal is set against),
#   before   parse + edit + write with nlohmann::ordered_json, the program's JSON type until now
#            (member order kept, members found by walking the object),
#   after    parse + edit + write with the program's JSON type (member order kept, indexed).
# Goals: after within 2 x plain, and after growing no faster than the bytes from 1 to 10 MB.
#
#   bench/json_objects.sh [--quick] [RUNS]
# `--quick`: one run of the smallest file.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/process_lib.sh
sizes=(10000 60000 100000)
if [[ "${1:-}" == "--quick" ]]; then sizes=(10000); set -- 1; fi
runs="${1:-3}"
build_in . json_objects
program="$build_dir/bench/json_objects/json_objects"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf "%-9s %6s %9s %9s %10s %10s %9s %9s %11s\n" projects MB plain_s before_s after_s \
  after/plain plain_MiB before_MiB after_MiB
declare -A after_time
for n in "${sizes[@]}"; do
  "$program" --make "$work/claude.json" "$n"
  mb=$(awk -v b="$(stat -c %s "$work/claude.json")" 'BEGIN{printf "%.1f", b/1048576}')
  plain="$(measure "$runs" /dev/null "$program" plain "$work/claude.json")"
  ordered="$(measure "$runs" /dev/null "$program" ordered "$work/claude.json")"
  ours="$(measure "$runs" /dev/null "$program" program "$work/claude.json")"
  read -r pt pm <<<"$plain"
  read -r bt bm <<<"$ordered"
  read -r at am <<<"$ours"
  after_time[$n]="$at"
  awk -v n="$n" -v mb="$mb" -v pt="$pt" -v bt="$bt" -v at="$at" -v pm="$pm" -v bm="$bm" -v am="$am" \
    'BEGIN{printf "%-9s %6s %9.2f %9.2f %10.2f %10.2f %9d %9d %11d\n", n, mb, pt, bt, at, (pt>0?at/pt:0), pm, bm, am}'
done
if [[ -n "${after_time[100000]:-}" ]]; then
  awk -v a="${after_time[10000]}" -v b="${after_time[100000]}" \
    'BEGIN{printf "after: 10 MB / 1 MB = %.1f (10 x the bytes)\n", (a>0?b/a:0)}'
fi
echo "seconds: median wall time of a whole process (reading the file included); MiB: peak memory."
