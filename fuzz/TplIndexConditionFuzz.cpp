// The index a procedural condition chooses: the part of its compiled code
// that an index can serve, read back as SQL text. The first byte chooses
// the input: odd, the rest is raw code read for the table T; even, the
// rest is condition source (one character per byte) compiled for T and
// prepared with the case bit (2) and the joker bit (4). When the condition
// chooses an index, every record it accepts must lie in the index's range:
// a record outside would be lost to a filter, Locate or row loop.
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbRelation.h"
#include "fuzz/FuzzDatabase.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

struct TWorld {
  TWorld();
  TTdbLocalSession Session;
  TTdbRelation* T = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

TWorld::TWorld() {
  tdb_fuzz::OpenScratchDatabase(Session, "tdb_fuzz_tplindexcondition");
  TTdbCatalog& catalog = Session.Catalog();
  // Indexes are the ones made here: none is made per input.
  Session.Services().SetAutoCreateIndexes(false);
  tdb_fuzz::RunSql(
      catalog,
      {
          u"CREATE TABLE T (K VARCHAR(10), N INTEGER, D DOUBLE, W VARWCHAR(10))",
          u"CREATE INDEX TK ON T (K)",
          u"CREATE INDEX TN ON T (N)",
          u"CREATE INDEX TD ON T (D)",
          u"CREATE INDEX TW ON T (W, N)",
          u"INSERT INTO T VALUES ('b', 1, 1.5, 'x'); INSERT INTO T VALUES ('a', 2, NULL, NULL);"
          u"INSERT INTO T VALUES ('B', NULL, 2, 'Xy'); INSERT INTO T VALUES (NULL, -4, -1, 'z');"
          u"INSERT INTO T VALUES ('ab', 0, 0, ''); INSERT INTO T VALUES ('', 7, 3.25, 'á');"
          u"INSERT INTO T VALUES ('b*', 2147483647, 1E300, 'x*')",
      });
  T = catalog.FindRelation(u"T");
  if (T == nullptr) tdb_fuzz::Fail("table T");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 300) return 0;
  TWorld& w = World();
  TTdbCatalog& catalog = w.Session.Catalog();
  const TTdbRltnIdx t = w.T->RltnIdx();
  const uint8_t options = Data[0];
  TTdbPrepareOptions prepare = 0;
  if (options & 2) prepare |= TdbOptionBit(tpoCaseInsensitive);
  if (options & 4) prepare |= TdbOptionBit(tpoUseJokers);
  if (options & 1) {
    tdb_fuzz::Tolerate([&] { TplIndexCondition({Data + 1, Size - 1}, catalog, t, prepare); });
    return 0;
  }
  std::u16string source;
  for (size_t i = 1; i < Size; ++i)
    source.push_back(static_cast<char16_t>(Data[i]));
  std::unique_ptr<TTdbCondition> condition =
      w.Session.Services().CreateCondition(tesVuzezIV, source);
  if (!condition) tdb_fuzz::Fail("no procedural condition");
  TTdbRltnIdxSet only;
  TdbSingleRltnIdxSet(t, only);
  bool prepared = false;
  tdb_fuzz::Tolerate([&] {
    condition->Prepare(only, t, prepare);
    prepared = true;
  });
  if (!prepared) return 0;
  auto lower = TTdbLongIndexInfo::Create();
  auto upper = TTdbLongIndexInfo::Create();
  TTdbIndexNo index = -1;
  tdb_fuzz::Tolerate(
      [&] { index = condition->FindBestIndexAndBounds(t, lower->Bytes, upper->Bytes); });
  if (index < 0) return 0;
  std::set<int32_t> inRange;
  {
    TTdbAccessor range(*w.T, u"FuzzRange");
    range.SetAccess(TTdbSortNo{index}, false);
    range.SetRange(index, lower.get(), upper.get());
    for (int16_t r = range.First(); r == 0; r = range.Next())
      inRange.insert(range.RecordNo());
  }
  TTdbAccessor all(*w.T, u"FuzzAll");
  for (int16_t r = all.First(); r == 0; r = all.Next()) {
    bool accepted = false;
    tdb_fuzz::Tolerate([&] { accepted = condition->Evaluate(t, all.RecordPtrExc()); });
    if (accepted && inRange.count(all.RecordNo()) == 0)
      tdb_fuzz::Fail("a record the condition accepts lies outside the index range it chose");
  }
  return 0;
}
