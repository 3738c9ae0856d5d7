#!/usr/bin/env bash
# Sets up, builds and runs every test once: the whole suite under Address and
# UndefinedBehavior sanitizers (the benchmarks are built there too, not run),
# then the tests that run several threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in asan tsan; do
  echo "== $preset"
  # ThreadSanitizer's runtime cannot map its shadow memory under the large
  # address randomisation of newer kernels; its programs (also the test
  # discovery during the build) run without randomisation.
  run=()
  [ "$preset" = tsan ] && command -v setarch >/dev/null && run=(setarch "$(uname -m)" -R)
  # ThreadSanitizer builds only the test programs that hold tests of several
  # threads, as the first build's test list names them.
  targets=()
  select=()
  if [ "$preset" = tsan ]; then
    for t in $(ctest --preset asan -N -L threads --show-only=json-v1 |
      grep -oE '"/[^"]*_tests"' | tr -d '"' | xargs -n1 basename | sort -u); do
      targets+=(--target "$t")
    done
    select=(-L threads)
  fi
  cmake --preset "$preset" >/dev/null
  "${run[@]}" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
  "${run[@]}" ctest --preset "$preset" -j "$jobs" "${select[@]}"
done
