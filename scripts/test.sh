#!/usr/bin/env bash
# Sets up, builds and runs every test once: the whole suite under Address and
# UndefinedBehavior sanitizers, then the tests labelled "threads" (their own
# code starts threads, or they work beside the engine's background threads)
# under ThreadSanitizer, whose build makes only the programs of these tests
# (the target tdb_threads_tests). Each step prints how long it took, so that
# a run pinned to few cores shows where the time goes:
#   CCACHE_DISABLE=1 taskset -c 0,1 bash .ci/run
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

# Runs a step and prints its name and seconds.
step() {
  local name=$1 start
  shift
  start=$(date +%s)
  "$@"
  echo "== $name: $(($(date +%s) - start)) s"
}

cmake --preset asan >/dev/null
step "build asan" cmake --build --preset asan -j "$jobs"
step "test asan" ctest --preset asan -j "$jobs"

# ThreadSanitizer's runtime cannot map its shadow memory under the large
# address randomisation of newer kernels; its programs (also the test
# discovery during the build) run without randomisation.
run=()
command -v setarch >/dev/null && run=(setarch "$(uname -m)" -R)
cmake --preset tsan >/dev/null
step "build tsan" "${run[@]}" cmake --build --preset tsan -j "$jobs" --target tdb_threads_tests
step "test tsan" "${run[@]}" ctest --preset tsan -j "$jobs" -L threads
