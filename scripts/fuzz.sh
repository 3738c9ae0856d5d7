#!/usr/bin/env bash
# Runs every fuzz target (or those named) under libFuzzer for a while.
#   scripts/fuzz.sh [seconds] [name ...]      default: 60 seconds each
# New inputs go to build/fuzz/work/<name>, findings to build/fuzz/findings/;
# copy the inputs worth keeping into fuzz/corpus/<name>/ by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
scripts/setup.sh
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
    [ "$(id -u)" -ne 0 ] && sudo=sudo || sudo=
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
    break
  }
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*Fuzz.cpp; do
    n=$(basename "$f" Fuzz.cpp)
    names+=("${n,,}")
  done
fi
mkdir -p build/fuzz/findings
for n in "${names[@]}"; do
  mkdir -p "build/fuzz/work/$n"
  echo "== $n ($seconds s)"
  build/fuzz/fuzz/tdb_fuzz_"$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz/findings/$n-" -print_final_stats=1 \
    "build/fuzz/work/$n" "fuzz/corpus/$n" 2>&1 | grep -E '^(stat::number_of_executed_units|==|SUMMARY|#[0-9]+ *DONE)' || true
done
