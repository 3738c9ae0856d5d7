#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in the debug build;
# all but the multi-process tests under Address and UndefinedBehavior
# sanitizers; the tests that run several threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for preset in debug asan tsan; do
  echo "== $preset"
  # ThreadSanitizer's runtime cannot map its shadow memory under the large
  # address randomisation of newer kernels; its programs (also the test
  # discovery during the build) run without randomisation.
  run=()
  [ "$preset" = tsan ] && command -v setarch >/dev/null && run=(setarch "$(uname -m)" -R)
  # ThreadSanitizer builds only the test programs that hold tests of several
  # threads, as the debug build's test list names them.
  targets=()
  if [ "$preset" = tsan ]; then
    for t in $(ctest --preset debug -N -L threads --show-only=json-v1 |
      grep -oE '"/[^"]*_tests"' | tr -d '"' | xargs -n1 basename | sort -u); do
      targets+=(--target "$t")
    done
  fi
  cmake --preset "$preset" >/dev/null
  "${run[@]}" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
  select=()
  [ "$preset" = asan ] && select=(-LE multiprocess)
  [ "$preset" = tsan ] && select=(-L threads)
  "${run[@]}" ctest --preset "$preset" -j "$jobs" "${select[@]}"
done
