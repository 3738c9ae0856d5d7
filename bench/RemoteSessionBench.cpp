// Reading through a server session against reading through a local one:
// 10,000 records walked in record-number order (each fetched whole with
// TdbTableGetRecord) and 200 blobs of 64 KB read with TdbTableInitGetBlob
// and TdbTablePerformGetBlob. The server is the test server in a process of
// its own on the same directory database, reached over its local socket.
//
// The server's work happens in another process, so these rows measure wall
// time; each server row carries "vs_local", its time per item over the
// local row's (the local rows run first).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"
#include "platform/pipe/Pipe.h"
#include "tests/TempDir.h"
#include "tests/engine/access/TestServerProcess.h"

namespace {

using namespace tdb;

// Measures what reading costs when it crosses to a server process, by running the same two reading
// functions over two handles of one table. TFixture builds the database, the server and both
// handles once, and keeps the local time per item for the server row to divide by. Each benchmark
// picks its handle by the template flag, calls ReadRecords or ReadBlobs once per iteration and
// checks the count at the end. A server row that runs without its local row before it reports no
// ratio.
constexpr int32_t kRecordCount = 10000;
constexpr int32_t kBlobCount = 200;
constexpr int32_t kBlobSize = 64 * 1024;
constexpr int16_t kNameColumn = 2;
constexpr int16_t kPhotoColumn = 3;

class TWallWatch {
 public:
  // Time runs from the watch's construction, so a watch is created just before the measured loop.
  // No items gives 0 instead of a division by zero.
  double PerItem(int64_t Items) const {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - FStart;
    return Items > 0 ? spent.count() / static_cast<double>(Items) : 0;
  }

 private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// The database with its table filled through a local session, the server,
// and a table handle on each side.
class TFixture {
 public:
  // The order matters: the local session creates, fills and commits the table before the server
  // starts, so the remote handle opens a finished table. A failing step aborts, as no row could be
  // measured without it.
  TFixture() {
    if (FDir.Path().empty()) std::abort();
    tvl::pipe::SetPipeDirectory(FDir.Path());
    TdbStartInterface();
    FLocal = TdbCreateSession(u"").Value();
    if (FLocal < 1 ||
        TdbSessOpenDb(FLocal, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    CreateTable();
    LocalTable = Open(FLocal);
    Fill();
    FServer = std::make_unique<tvl_test::ServerProcess>(
        std::string(TDB_TOOLS_DIR) + "/tdb_testserver", FDir.Path());
    if (!FServer->Ready()) std::abort();
    FRemote = TdbCreateSession(dwUtf8ToUtf16(FDir.Path()) + u"@.").Value();
    if (FRemote < 1 ||
        TdbSessOpenDb(FRemote, dwUtf8ToUtf16(FDir.Path()), u"", u"", 262144, 0) != kTdbrOk)
      std::abort();
    RemoteTable = Open(FRemote);
    RecordSize = TdbTableGetRecordSize(LocalTable).Value();
  }
  // Each table handle goes before its session, and both sessions before the interface stops. The
  // members follow in reverse order of declaration, so FServer is destroyed while FDir still
  // exists.
  ~TFixture() {
    TdbTableDelete(RemoteTable);
    TdbSessDelete(FRemote);
    TdbTableDelete(LocalTable);
    TdbSessDelete(FLocal);
    TdbStopInterface();
  }
  TFixture(const TFixture&) = delete;
  TFixture& operator=(const TFixture&) = delete;

  int16_t LocalTable = 0;
  int16_t RemoteTable = 0;
  int32_t RecordSize = 0;
  // Seconds per item from the latest local run; at 0, not measured yet, the server rows leave out
  // their ratio.
  double LocalRecord = 0;
  double LocalBlob = 0;

 private:
  // The order of the columns must match kNameColumn and kPhotoColumn: Id is 1, Name 2 and Photo 3.
  // Photo is nullable because only the first 200 records get a blob.
  void CreateTable() {
    TTdbColumnDefs columns;
    auto id = std::make_unique<TTdbRecordIdColumnDef>(
        u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
    id->SetStartValue(1);
    columns.Add(std::move(id));
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        u"Name", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", 6), 0, u""));
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"Photo", TTdbDataType::GetDataType(kTdbColBlob, true, 6), kTdbColOptNullable));
    const TTdbNamedDefs none;
    TTdbCatalog& catalog = GetLocalSessionOf(FLocal)->Catalog();
    if (catalog.CreateTable(dwUtf8ToUtf16(FDir.Path() + "/motors.tdbt"), u"", temNone, u"", 6,
                            kRecordCount, columns, none, none, none, none) != 0)
      std::abort();
  }
  static int16_t Open(int16_t Sess) {
    const int16_t rltn = TdbSessOpenTable(Sess, u"motors", u"", 15, false, false).Value();
    // A failed open passes its code on as the table, so the one check below catches both failures.
    const int16_t table = rltn > 0 ? TdbTableCreate(rltn, u"bench").Value() : rltn;
    if (table < 1) std::abort();
    return table;
  }
  void Fill() {
    TTdbCursor& cursor = *TdbGetCursor(LocalTable);
    TTdbRelation& relation = cursor.Relation();
    // A blob value starts with its 16-bit type.
    std::vector<uint8_t> blob(kBlobSize);
    // Without i / 251 the pattern would repeat every 256 bytes. At i = 251 the sum is 7781 + 1 =
    // 7782, stored as 102.
    for (size_t i = 0; i < blob.size(); ++i)
      blob[i] = static_cast<uint8_t>(i * 31 + i / 251);
    blob[0] = 1;
    blob[1] = 0;
    if (TdbSessBeginTransaction(FLocal) != kTdbrOk) std::abort();
    for (int32_t i = 1; i <= kRecordCount; ++i) {
      if (TdbTableAppend(LocalTable) != kTdbrOk) std::abort();
      const std::string name = "Motor " + std::to_string(i);
      relation.SetAsStringA(cursor.GetRecordPtr(), kNameColumn, false, name.c_str());
      // The blob belongs to the record being appended, so it is set before the append is
      // confirmed.
      if (i <= kBlobCount && TdbTableSetBlob(LocalTable, kPhotoColumn, blob, kBlobSize) != kTdbrOk)
        std::abort();
      if (TdbTableAppendConfirm(LocalTable) != kTdbrOk) std::abort();
    }
    if (TdbSessEndTransaction(FLocal) != kTdbrOk) std::abort();
  }

  tvl_test::TempDir FDir{"tdb_remote"};
  int16_t FLocal = 0;
  int16_t FRemote = 0;
  std::unique_ptr<tvl_test::ServerProcess> FServer;
};

// Built on the first call and shared by the benchmarks, which call this before starting their
// watch, so the set-up stays out of their figures.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// Every record once: the number read.
int64_t ReadRecords(int16_t Table, std::vector<uint8_t>& Record) {
  int64_t items = 0;
  for (int32_t r = TdbTableFirst(Table); r >= 0; r = TdbTableMoveBy(Table, 1)) {
    // A failed read ends the walk early; the caller notices the short count.
    if (TdbTableGetRecord(Table, Record, static_cast<int32_t>(Record.size())) != kTdbrOk) break;
    benchmark::DoNotOptimize(Record.data());
    ++items;
  }
  return items;
}

// The blob of each of the first records: the number read whole.
int64_t ReadBlobs(int16_t Table, std::vector<uint8_t>& Blob) {
  int64_t items = 0;
  for (int32_t r = 1; r <= kBlobCount; ++r) {
    uint16_t type = 0;
    // Relies on Fill having given the blobs to the first records appended, numbers 1 to 200.
    if (TdbTableSetRecNo(Table, r) != r) break;
    const int32_t size = TdbTableInitGetBlob(Table, kPhotoColumn, -1, type);
    // The size reported leaves out the two type bytes: 65536 - 2 = 65534.
    if (size != kBlobSize - 2 || TdbTablePerformGetBlob(Table, Blob, size) != kTdbrOk) break;
    benchmark::DoNotOptimize(Blob.data());
    ++items;
  }
  return items;
}

template <bool Remote>
void BM_ReadRecords(benchmark::State& State) {
  TFixture& fixture = Fixture();
  const int16_t table = Remote ? fixture.RemoteTable : fixture.LocalTable;
  std::vector<uint8_t> record(static_cast<size_t>(fixture.RecordSize));
  TWallWatch watch;
  int64_t items = 0;
  for (auto _ : State)
    items += ReadRecords(table, record);
  // Three iterations, for example, must have read 30,000 records.
  if (items != State.iterations() * kRecordCount) State.SkipWithError("records missed");
  const double perItem = watch.PerItem(items);
  if (Remote && fixture.LocalRecord > 0) State.counters["vs_local"] = perItem / fixture.LocalRecord;
  if (!Remote) fixture.LocalRecord = perItem;
  State.SetItemsProcessed(items);
}

template <bool Remote>
void BM_ReadBlobs(benchmark::State& State) {
  TFixture& fixture = Fixture();
  const int16_t table = Remote ? fixture.RemoteTable : fixture.LocalTable;
  std::vector<uint8_t> blob(kBlobSize);
  TWallWatch watch;
  int64_t items = 0;
  for (auto _ : State)
    items += ReadBlobs(table, blob);
  if (items != State.iterations() * kBlobCount) State.SkipWithError("blobs missed");
  const double perItem = watch.PerItem(items);
  if (Remote && fixture.LocalBlob > 0) State.counters["vs_local"] = perItem / fixture.LocalBlob;
  if (!Remote) fixture.LocalBlob = perItem;
  State.SetItemsProcessed(items);
  State.SetBytesProcessed(items * kBlobSize);
}

// Registration order puts each local row ahead of its server row. Real time also governs how many
// iterations are run.
BENCHMARK(BM_ReadRecords<false>)
    ->Name("BM_LocalReadRecords")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords<true>)
    ->Name("BM_RemoteReadRecords")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlobs<false>)
    ->Name("BM_LocalReadBlobs")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlobs<true>)
    ->Name("BM_RemoteReadBlobs")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
