#!/usr/bin/env bash
# Builds the release preset's benchmarks, runs every benchmark that does the
# same work through SQLite and prints one table of the engine's time beside
# SQLite's, medians of several runs.
#   scripts/bench-ratios.sh [--runs N] [--register-rows "10000 100000"]
#                           [--memory-rows "100000 1000000"]
#                           [--only REGEX] [--no-build] [--keep DIR]
#   scripts/bench-ratios.sh --report DIR   (the table of runs kept in DIR)
# --runs: runs of each program (3); the table shows the median of each
#   figure over them.
# --register-rows: the sizes of the register workload (tdb_bench_sqlregister,
#   its TDB_BENCH_ROWS), each run as often as the others.
# --memory-rows: sizes at which the register workload also measures the
#   memory each database takes (its TDB_BENCH_MEMORY; none by default); the
#   table adds the peak growth of both processes in MB and their ratio.
# --only: only the programs whose name (tdb_bench_...) matches REGEX.
# --keep: the runs' JSON and console output go to DIR instead of a
#   temporary directory that is removed at the end; --report prints their
#   table again without running anything.
# A program that fails (the register workload does when the two sides'
# answers differ) stops the script with its output. Benchmarks run on the
# cores of TDB_BENCH_CPUS (2-7: cores 0 and 1 are kept for CI's timing).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
register_rows="10000 100000"
memory_rows=""
only=""
build=1
keep=""
report=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --register-rows) register_rows=$2; shift 2 ;;
    --memory-rows) memory_rows=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --keep) keep=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive count" >&2; exit 2; }

# The table of the runs kept in Dir: every paired row's medians.
print_table() {
  python3 - "$1" <<'EOF'
import glob, json, os, re, statistics, sys

out = sys.argv[1]
rows = {}    # (label, benchmark) -> {"engine": [], "sqlite": [], "ratio": []}
order = []
totals = {}  # register label -> the same, in ms per run
memory = {}  # memory label -> {"engine": [], "sqlite": [], "ratio": []}, MB
runs = set()
def order_of(path):
    label, run = os.path.basename(path).rsplit(".", 2)[:2]
    name, _, size = label.partition("@")
    return int(run), name, int(size or 0)

for path in sorted(glob.glob(os.path.join(out, "*.json")), key=order_of):
    label, run = os.path.basename(path).rsplit(".", 2)[:2]
    runs.add(run)
    with open(path) as f:
        data = json.load(f)
    engine_ms = sqlite_ms = 0.0
    for b in data.get("benchmarks", []):
        if "mb_vs_sqlite" in b:
            m = memory.setdefault(label, {"engine": [], "sqlite": [], "ratio": []})
            m["engine"].append(b["engine_mb"])
            m["sqlite"].append(b["sqlite_mb"])
            m["ratio"].append(b["mb_vs_sqlite"])
            continue
        if "vs_sqlite" not in b or "sqlite_us" not in b:
            continue
        name = re.sub(r"/(iterations:\d+|real_time|manual_time)", "", b["name"]).replace("BM_", "")
        key = (label, name)
        if key not in rows:
            rows[key] = {"engine": [], "sqlite": [], "ratio": []}
            order.append(key)
        rows[key]["engine"].append(b["engine_us"])
        rows[key]["sqlite"].append(b["sqlite_us"])
        rows[key]["ratio"].append(b["vs_sqlite"])
        engine_ms += b["engine_us"] * b.get("rows", 0) / 1e3
        sqlite_ms += b["sqlite_us"] * b.get("rows", 0) / 1e3
    if label.startswith("register@") and sqlite_ms > 0:
        t = totals.setdefault(label, {"engine": [], "sqlite": [], "ratio": []})
        t["engine"].append(engine_ms)
        t["sqlite"].append(sqlite_ms)
        t["ratio"].append(engine_ms / sqlite_ms)

med = statistics.median
print("\nEngine beside SQLite, medians of %d run(s); us per item (per row for the register "
      "workload, its totals in ms)" % len(runs))
print("%-50s %12s %12s %8s" % ("benchmark", "engine", "SQLite", "ratio"))
for key in order:
    r = rows[key]
    print("%-50s %12.3f %12.3f %8.2f" % ("%s: %s" % key, med(r["engine"]), med(r["sqlite"]),
                                         med(r["ratio"])))
for label, t in sorted(totals.items(), key=lambda kv: int(kv[0].split("@")[1])):
    print("%-50s %12.1f %12.1f %8.2f" % ("%s: total (ms)" % label, med(t["engine"]),
                                         med(t["sqlite"]), med(t["ratio"])))
for label, m in sorted(memory.items(), key=lambda kv: int(kv[0].split("@")[1])):
    print("%-50s %12.1f %12.1f %8.2f" % ("%s: peak growth (MB)" % label, med(m["engine"]),
                                         med(m["sqlite"]), med(m["ratio"])))
EOF
}

if [[ -n "$report" ]]; then
  print_table "$report"
  exit 0
fi

# The paired programs: every benchmark source that uses the shared SQLite
# pairing.
programs=()
for src in $(grep -l '"bench/SqliteRatio.h"' bench/*Bench.cpp | sort); do
  name=$(basename "$src" Bench.cpp | tr '[:upper:]' '[:lower:]')
  program="tdb_bench_$name"
  [[ -z "$only" || "$program" =~ $only ]] && programs+=("$program")
done
[[ ${#programs[@]} -gt 0 ]] || { echo "no benchmark matches $only" >&2; exit 2; }

if [[ $build -eq 1 ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${JOBS:-2}" --target "${programs[@]}"
fi

out=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/bench-ratios.XXXXXX")}
mkdir -p "$out"
[[ -n "$keep" ]] || trap 'rm -rf "$out"' EXIT
cpus=${TDB_BENCH_CPUS:-2-7}

# One run of Program (with the environment given before it) into
# $out/Label.Run.json; its console output beside it.
run_one() {
  local label=$1 run=$2
  shift 2
  local json="$out/$label.$run.json" log="$out/$label.$run.log"
  echo "  $label, run $run" >&2
  if ! taskset -c "$cpus" "$@" --benchmark_out="$json" --benchmark_out_format=json \
      >"$log" 2>&1; then
    cat "$log" >&2
    echo "$label failed in run $run" >&2
    exit 1
  fi
}

for ((run = 1; run <= runs; ++run)); do
  for program in "${programs[@]}"; do
    binary="build/release/bench/$program"
    if [[ "$program" == tdb_bench_sqlregister ]]; then
      for rows in $register_rows; do
        run_one "register@$rows" "$run" env TDB_BENCH_ROWS="$rows" "$binary"
      done
      for rows in $memory_rows; do
        run_one "memory@$rows" "$run" env TDB_BENCH_MEMORY=1 TDB_BENCH_ROWS="$rows" "$binary"
      done
    else
      run_one "${program#tdb_bench_}" "$run" "$binary"
    fi
  done
done


print_table "$out"
