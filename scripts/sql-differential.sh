#!/usr/bin/env bash
# Runs the SQL engine against SQLite on many seeds and more data than CI does.
#   scripts/sql-differential.sh [seeds] [statements] [rows] [preset]
#   default: seeds 1-20, 2000 statements per seed, 20000 rows, preset release
# seeds is a count n (seeds 1..n) or "first-last". Every difference is
# printed with its seed, statement and both answers; the exit status is the
# test's.
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-1-20}
statements=${2:-2000}
rows=${3:-20000}
preset=${4:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${JOBS:-$(nproc)}" --target tdb_query_sql_tests
TDB_SQL_DIFF_SEEDS=$seeds TDB_SQL_DIFF_STATEMENTS=$statements TDB_SQL_DIFF_ROWS=$rows \
  "build/$preset/tests/engine/query/sql/tdb_query_sql_tests" --gtest_filter='SqlDifferential.*'
