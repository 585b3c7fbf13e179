# Sourced by the scripts that run the desktop app (not run on its own), from the top of the tree.
# The programs come from the build folder $dir (DURE_BUILD_DIR, default build), which is built
# with the tests (they make the helper windows and clipboard owners) when one is missing. With
# DURE_BENCH_BUILT=1 they are taken as they are from $DURE_BENCH_DIR (the test suite's build,
# which has them all), nothing configured or built.
if [[ "${DURE_BENCH_BUILT:-}" == 1 ]]; then
  dir="$DURE_BENCH_DIR"
else
  dir="${DURE_BUILD_DIR:-build}"
fi

# need PROGRAM...: the programs, paths inside the build folder, built first when one is missing.
need() {
  local p
  for p in "$@"; do
    [[ -x "$dir/$p" ]] && continue
    if [[ "${DURE_BENCH_BUILT:-}" == 1 ]]; then
      echo "$dir/$p is missing from the build" >&2
      exit 1
    fi
    DURE_BUILD_DIR="$dir" ./scripts/build -DDURE_TESTS=ON -DDURE_UNIT_TESTS=OFF
    return
  done
}
