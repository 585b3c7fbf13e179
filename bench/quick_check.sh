#!/usr/bin/env bash
# Benchmark scripts in quick mode, on the programs of an existing build (the test suite's): each
# must run to its end and print its figures; no time is judged. A benchmark that aborts or
# reports an error fails this check with its message.
#   bench/quick_check.sh BUILD_DIR SCRIPT...   (SCRIPT: a name under bench/ without .sh)
set -euo pipefail
cd "$(dirname "$0")/.."
export DURE_BENCH_BUILT=1 DURE_BENCH_DIR
DURE_BENCH_DIR="$(cd "$1" && pwd)"
shift
failed=0
for script in "$@"; do
  start=$SECONDS
  echo "== bench/$script.sh --quick"
  if ! out="$(bench/"$script".sh --quick)"; then
    printf '%s\n' "$out"
    echo "bench/$script.sh failed" >&2
    failed=1
    continue
  fi
  printf '%s\n' "$out"
  # A figure: a number with a decimal point, or a time with its unit (the machine's load, which
  # some print first, is none).
  if ! grep -v 'load average' <<<"$out" | grep -Eq '[0-9]+\.[0-9]+|[0-9]+ (us|ms)'; then
    echo "bench/$script.sh printed no figures" >&2
    failed=1
  fi
  echo "($((SECONDS - start)) s)"
done
exit "$failed"
