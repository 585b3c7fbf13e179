# Sourced by the Google Benchmark scripts (not run on its own), from the top of the tree.
# Benchmarks build into a Release tree of their own, without tests and without the desktop shell.
# With DURE_BENCH_BUILT=1 the programs are taken as they are from $DURE_BENCH_DIR (the test
# suite's build, which has them), nothing configured or built.
# `--quick` among the script's arguments (gbench_options reads it): each benchmark once at its
# smallest size, one round (the test suite's check that the benchmark runs to its end).
bench_dir="${DURE_BENCH_DIR:-build-bench}"
rounds=5

# Reads the script's arguments: --quick, and --before TREE into $before.
gbench_options() {
  before=""
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --quick) export DURE_BENCH_QUICK=1; rounds=1; shift ;;
      --before) before="$2"; shift 2 ;;
      *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
  done
}

# The benchmarks' build folder of TREE.
tree_bench_dir() {
  if [[ "$bench_dir" == /* ]]; then echo "$bench_dir"; else echo "$1/$bench_dir"; fi
}

# Configures and builds TARGET in TREE's own Release tree, unless the programs are given.
gbench_build() {
  local tree="$1" target="$2"
  [[ "${DURE_BENCH_BUILT:-}" == 1 && "$tree" == . ]] && return 0
  local dir
  dir="$(tree_bench_dir "$tree")"
  # The compiler cache keys on paths below the tree, so that another clone of it hits the cache.
  CCACHE_BASEDIR="$(cd "$tree" && pwd)" CCACHE_NOHASHDIR=1 cmake -S "$tree" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DDURE_BENCH=ON -DDURE_TESTS=OFF -DDURE_GTK=OFF >/dev/null
  CCACHE_BASEDIR="$(cd "$tree" && pwd)" CCACHE_NOHASHDIR=1 cmake --build "$dir" -j 4 \
    --target "$target" >/dev/null
}

# Runs PROGRAM with the arguments after it; its messages go to the terminal, and a benchmark
# that fails or reports an error fails the script, saying so.
gbench_run() {
  local program="$1" json
  shift
  if ! json="$("$program" --benchmark_format=json "$@")"; then
    echo "$program failed" >&2
    return 1
  fi
  if ! python3 -c '
import json, sys
bad = [b["name"] + ": " + b.get("error_message", "") for b in json.load(sys.stdin)["benchmarks"]
       if b.get("error_occurred")]
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)' <<<"$json"; then
    echo "$program reported an error" >&2
    return 1
  fi
  printf '%s\n' "$json"
}

# Builds the benchmark program TARGET and prints its JSON report: the aggregates of five runs
# (the machine may be busy with other work, so the scripts read medians).
gbench_json() {
  local target="$1"
  gbench_build . "$target"
  gbench_run "$bench_dir/bench/$target" --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true
}

# Builds the benchmark TARGET in TREE's own Release tree and prints the JSON report of one run of
# PROGRAM (its path inside that build tree).
gbench_tree_json() {
  local tree="$1" target="$2" program="$3"
  gbench_build "$tree" "$target"
  gbench_run "$(tree_bench_dir "$tree")/$program"
}

# $rounds rounds of gbench_tree_json from this tree into OUT/after-N.json and, given a BEFORE
# tree, from that one in turn into OUT/before-N.json, so both see the same load.
gbench_alternate() {
  local target="$1" program="$2" out="$3" before="${4:-}"
  for ((round = 1; round <= rounds; round++)); do
    gbench_tree_json . "$target" "$program" >"$out/after-$round.json"
    if [[ -n "$before" ]]; then
      gbench_tree_json "$before" "$target" "$program" >"$out/before-$round.json"
    fi
  done
}
