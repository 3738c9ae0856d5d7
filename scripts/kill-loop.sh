#!/usr/bin/env bash
# The long run of the kill loops: writers killed with SIGKILL hundreds of
# times while they write, with every acknowledged write looked up after each
# kill. KILLS (default 300) kills of each kind of application writer (posts,
# SQL inserts, transactions over two tables and statements whose rule writes
# a second table, whose tables must agree after each kill) and of a writer
# killed while a restructure or rename moves the table's files (in
# turn a plain table, one with a relation table and one of a managed
# database with its catalog rows);
# TDB_TABLE_LOAD=full gives the base-table writers 1,000 kills.
#
#   scripts/kill-loop.sh [BUILD_DIR]      (default build/asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
kills=${KILLS:-300}
cmake --build "$build" --target tdb_tables_tests tdb_query_catalog_tests app_shell_tests \
  tdb_tableload tvl_appender
TDB_TABLE_LOAD=full "$build/tests/engine/tables/tdb_tables_tests" \
  --gtest_filter='TableUnderLoad.MultiProcessKilled*'
TVL_KILL_LOOP=$kills QT_QPA_PLATFORM=offscreen "$build/tests/app/shell/app_shell_tests" \
  --gtest_filter='AcknowledgedWrites.*'
TDB_MOVES_KILLS=$kills "$build/tests/engine/query/catalog/tdb_query_catalog_tests" \
  --gtest_filter='TableMoves.ChangesKilledAtRandom*'
