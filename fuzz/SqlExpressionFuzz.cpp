// SQL conditions and calculations as a table stores them (checks, computed
// columns, filters): read from text, prepared against a real table,
// evaluated on its current record and on a record handed in, and the
// condition's index choice. Input: one byte of modes (bit 0: a calculation,
// else a condition; bit 1: a context without the table's accessor, as a
// table's own expressions have; bit 2: local number formats), then the text
// as UTF-8. The accessor's record must be back after every evaluation on a
// foreign record, and no accessor may be left on the table.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbBaseTable.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempDir.h"

using namespace tdb;

namespace {

// One table (Id, Name, Qty, Price, Day; indexes on Name and on Qty) of a
// database in the run's scratch directory, three records, and a context
// whose accessor stands on the second.
struct TWorld {
  TWorld();
  TTdbLocalSession Session;
  TTdbBaseTable* Table = nullptr;
  TTdbRltnIdx RltnIdx = 0;
  std::unique_ptr<TTdbAccessorSet> Accessors;
  std::unique_ptr<TTplContext> Context;
  std::unique_ptr<TTplContext> Bare;
  std::unique_ptr<TTplDbEnvironment> Environment;
  std::vector<uint8_t> Foreign;
};

void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

// Made once; destroyed at exit before the engine's own registries, so
// that the catalog's thread is stopped by then.
TWorld& World() {
  static TWorld world;
  return world;
}

TWorld::TWorld() {
  const std::string dir = tdb_fuzz::TempDirectory("tdb_fuzz_sqlexpr") + "/db";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (Session.Initialize(1) != 0) Fail("session");
  TTdbServices& services = Session.Services();
  services.SetAutoCreateIndexes(false);
  TTdbCatalog& catalog = Session.Catalog();
  catalog.SetLocation(dwUtf8ToUtf16(dir));
  if (Session.OpenDb() != 0) Fail("open database");

  TTdbColumnDefs columns;
  auto id = std::make_unique<TTdbRecordIdColumnDef>(
      u"Id", TTdbDataType::GetDataType(kTdbColRecordId, false, 6), 0, u"");
  columns.Add(std::move(id));
  columns.Add(TTdbColumnDef::CreateStringColumnDef(
      u"Name", TTdbDataType::GetStringType(kTdbColString, true, 40, u"", 6), kTdbColOptNullable,
      u""));
  for (auto [name, type] : {std::pair{u"Qty", kTdbColLongInt}, std::pair{u"Price", kTdbColFloat},
                            std::pair{u"Day", kTdbColDate}})
    columns.Add(TTdbColumnDef::CreateColumnDef(name, TTdbDataType::GetDataType(type, true, 6),
                                               kTdbColOptNullable));
  TTdbNamedDefs none, indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByQty", u"Qty", false, false));
  const std::u16string path = dwUtf8ToUtf16(dir + "/parts.tdbt");
  if (catalog.CreateTable(path, u"", temNone, u"", 6, 100, columns, none, none, none, indexes) != 0)
    Fail("create table");
  RltnIdx = Session.AddTable(u"parts", u"", 15, false);
  if (RltnIdx <= 0) Fail("open table");
  Table = dynamic_cast<TTdbBaseTable*>(catalog.GetRelation(RltnIdx));
  const char16_t* rows[][4] = {{u"Kovács", u"5", u"1.5", u"2020-01-02"},
                               {u"Nagy", u"-3", nullptr, nullptr},
                               {nullptr, u"2147483647", u"1e300", u"1899-12-30"}};
  for (const auto& row : rows) {
    std::vector<uint8_t> rec(size_t(Table->RecordSize()), 0);
    Table->InitRecord(rec, true);
    for (int16_t c = 0; c < 4; ++c)
      Table->SetAsStringW(rec, int16_t(c + 2), row[c] == nullptr, row[c] ? row[c] : u"");
    Table->SetAutoNum(rec);
    if (Table->AppendRecord(rec, nullptr) <= 0) Fail("append");
    Foreign = rec;
  }
  Accessors = std::make_unique<TTdbAccessorSet>(&catalog, false);
  Accessors->AddAccessor(std::make_unique<TTdbAccessor>(*Table, u"fuzz"));
  if (Accessors->GetAccessor(RltnIdx)->GotoRecord(2) != 0) Fail("position");
  Context = std::make_unique<TTplContext>(&GetSystemLibrary(), Accessors.get());
  Bare = std::make_unique<TTplContext>(&GetSystemLibrary(), nullptr);
  Environment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), &catalog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1024) return 0;
  TWorld& w = World();
  const bool calculation = (Data[0] & 1) != 0;
  TTplContext* context = (Data[0] & 2) != 0 ? w.Bare.get() : w.Context.get();
  const TTdbPrepareOptions options =
      (Data[0] & 4) != 0 ? TdbOptionBit(tpoLocalFormats) : TTdbPrepareOptions{0};
  const std::u16string text =
      dwUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1));

  TTdbAccessor& accessor = *w.Accessors->GetAccessor(w.RltnIdx);
  const std::vector<uint8_t> own(accessor.RecordPtr().begin(), accessor.RecordPtr().end());
  // The fuzz accessor and the catalog's own.
  const int32_t accessors = w.Table->GetCountAccessors();
  auto check = [&] {
    if (!std::equal(own.begin(), own.end(), accessor.RecordPtr().begin()))
      Fail("the accessor's record was not restored");
    if (w.Table->GetCountAccessors() != accessors) Fail("an accessor was left on the table");
    if (w.Bare->AccessorSet() != nullptr) Fail("the context kept a private accessor set");
  };

  if (calculation) {
    TTdbSqlCalculation calc(text, w.Environment.get(), context);
    tdb_fuzz::Tolerate([&] { calc.Prepare(w.RltnIdx, options); });
    check();
    for (int pass = 0; pass < 2; ++pass) {
      tdb_fuzz::Tolerate([&] {
        TTdbDataValue value;
        calc.Calculate(w.RltnIdx, w.Foreign, value);
        if (calc.ResultType()) calc.ResultType()->DoneValue(value);
      });
      check();
    }
    return 0;
  }
  TTdbSqlCondition condition(text, w.Environment.get(), context);
  tdb_fuzz::Tolerate([&] { condition.Prepare(TTdbRltnIdxSet{}, w.RltnIdx, options); });
  check();
  tdb_fuzz::Tolerate([&] { condition.Evaluate(); });
  tdb_fuzz::Tolerate([&] { condition.Evaluate(w.RltnIdx, w.Foreign); });
  check();
  tdb_fuzz::Tolerate([&] {
    auto lower = TTdbLongIndexInfo::Create();
    auto upper = TTdbLongIndexInfo::Create();
    condition.FindBestIndexAndBounds(w.RltnIdx, lower->Bytes, upper->Bytes);
  });
  check();
  return 0;
}
