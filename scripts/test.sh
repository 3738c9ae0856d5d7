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
# Many tests wait on other processes or on lock time-outs; two tests a core
# keep the processors busy meanwhile.
test_jobs=$((jobs * 2))

# Runs a step and prints its name, its seconds and the processor seconds of
# its programs (on a machine others share, the latter shows the work).
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
step() {
  local name=$1 start cpu_before cpu_after
  shift
  start=$(date +%s)
  times >"$cpu_file"
  cpu_before=$(tail -1 "$cpu_file")
  "$@"
  times >"$cpu_file"
  cpu_after=$(tail -1 "$cpu_file")
  echo "== $name: $(($(date +%s) - start)) s, processor $(echo "$cpu_before $cpu_after" |
    awk '{ for (i = 1; i <= 4; i++) { split($i, t, /[ms]/); v[i] = t[1] * 60 + t[2] }
           printf "%.0f", v[3] + v[4] - v[1] - v[2] }') s"
}

cmake --preset asan -DTDB_PCH=ON >/dev/null
step "build asan" cmake --build --preset asan -j "$jobs"
step "test asan" ctest --preset asan -j "$test_jobs"

# ThreadSanitizer's runtime cannot map its shadow memory under the large
# address randomisation of newer kernels; its programs (also the test
# discovery during the build) run without randomisation.
run=()
command -v setarch >/dev/null && run=(setarch "$(uname -m)" -R)
cmake --preset tsan >/dev/null
step "build tsan" "${run[@]}" cmake --build --preset tsan -j "$jobs" --target tdb_threads_tests
step "test tsan" "${run[@]}" ctest --preset tsan -j "$test_jobs" -L threads
