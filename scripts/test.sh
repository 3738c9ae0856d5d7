#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, then the same suite
# under Address and UndefinedBehavior sanitizers, then under ThreadSanitizer.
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
  cmake --preset "$preset" >/dev/null
  "${run[@]}" cmake --build --preset "$preset" -j "$jobs"
  "${run[@]}" ctest --preset "$preset" -j "$jobs"
done
