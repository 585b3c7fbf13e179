# Sourced by the whole-process benchmark scripts (not run on its own), from the top of the tree.
# They build into a tree's build folder (DURE_BUILD_DIR, default build) with the benchmarks
# switched on; a folder configured before keeps its own settings. With DURE_BENCH_BUILT=1 this
# tree's programs are taken as they are from $DURE_BENCH_DIR (the test suite's build, which has
# them), nothing configured or built.
if [[ "${DURE_BENCH_BUILT:-}" == 1 ]]; then
  build_dir="$DURE_BENCH_DIR"
else
  build_dir="${DURE_BUILD_DIR:-build}"
fi

# The build folder of TREE.
tree_build_dir() {
  if [[ "$build_dir" == /* ]]; then echo "$build_dir"; else echo "$1/$build_dir"; fi
}

# build_in TREE TARGET...: builds the targets in TREE's build folder.
build_in() {
  local tree="$1"; shift
  [[ "${DURE_BENCH_BUILT:-}" == 1 && "$tree" == . ]] && return 0
  # The compiler cache keys on paths below the tree, so that another clone of it hits the cache.
  # A new folder gets scripts/build's optimization, not CMake's none.
  local base dir="$tree/${DURE_BUILD_DIR:-build}" new=()
  base="$(cd "$tree" && pwd)"
  [[ -f "$dir/CMakeCache.txt" ]] || new=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  CCACHE_BASEDIR="$base" CCACHE_NOHASHDIR=1 cmake -S "$tree" -B "$dir" -G Ninja -DDURE_BENCH=ON \
    "${new[@]}" >/dev/null
  CCACHE_BASEDIR="$base" CCACHE_NOHASHDIR=1 cmake --build "$dir" -j 4 --target "$@" >/dev/null
}

median() { sort -n | awk '{a[NR]=$1} END{m=(NR+1)/2; printf "%s", (NR%2)?a[m]:(a[m-0.5]+a[m+0.5])/2}'; }

# measure RUNS OUT COMMAND...: runs the command RUNS times and prints "SECONDS MIB", the median
# wall time and the largest peak resident memory (/usr/bin/time); OUT gets the last run's output.
# The command's messages go to the terminal; a run that fails fails the measure, saying so (take
# its figures with `figures="$(measure ...)"`, so that the script stops there).
measure() {
  local runs="$1" out="$2"; shift 2
  local times rss one
  times="$(mktemp)"; rss="$(mktemp)"; one="$(mktemp)"
  for _ in $(seq "$runs"); do
    if ! /usr/bin/time -f "%e %M" -o "$one" "$@" >"$out"; then
      echo "failed: $*" >&2
      rm -f "$times" "$rss" "$one"
      return 1
    fi
    awk '{print $1}' "$one" >>"$times"
    awk '{print $2}' "$one" >>"$rss"
  done
  printf "%s %d" "$(median <"$times")" "$(( $(sort -n "$rss" | tail -1) / 1024 ))"
  rm -f "$times" "$rss" "$one"
}
