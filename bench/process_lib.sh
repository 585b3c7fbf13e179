# Sourced by the whole-process benchmark scripts (not run on its own), from the top of the tree.
# They build into a tree's build folder (DURE_BUILD_DIR, default build) with the benchmarks
# switched on; a folder configured before keeps its own settings.
build_dir="${DURE_BUILD_DIR:-build}"

# build_in TREE TARGET...: builds the targets in TREE's build folder.
build_in() {
  local tree="$1"; shift
  cmake -S "$tree" -B "$tree/$build_dir" -G Ninja -DDURE_BENCH=ON >/dev/null
  cmake --build "$tree/$build_dir" -j 4 --target "$@" >/dev/null
}

median() { sort -n | awk '{a[NR]=$1} END{m=(NR+1)/2; printf "%s", (NR%2)?a[m]:(a[m-0.5]+a[m+0.5])/2}'; }

# measure RUNS OUT COMMAND...: runs the command RUNS times and prints "SECONDS MIB", the median
# wall time and the largest peak resident memory (/usr/bin/time); OUT gets the last run's output.
measure() {
  local runs="$1" out="$2"; shift 2
  local times rss one
  times="$(mktemp)"; rss="$(mktemp)"; one="$(mktemp)"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$one" "$@" >"$out" 2>/dev/null || true
    awk '{print $1}' "$one" >>"$times"
    awk '{print $2}' "$one" >>"$rss"
  done
  printf "%s %d" "$(median <"$times")" "$(( $(sort -n "$rss" | tail -1) / 1024 ))"
  rm -f "$times" "$rss" "$one"
}
