// Whole SQL queries as a statement runs them: the text is parsed into
// commands, prepared against two tiny tables, executed twice with a
// parameter that changes in between, and at most 1,000 rows of its result
// are read. A statement that opens more than kMaxRelations relations is
// not run: a cross join of a dozen tiny tables is a result of millions of
// rows, which the statement rightly builds whole before the first is read.
// Input: the text as UTF-8; ":P" and ":Q" are declared parameters (untyped,
// set to "1" and "b", then "2" and "a"); T has a full-text index over K and
// M for CONTAINS. Texts with a command other than a query are left alone,
// so the tables stay as they are. Every relation the statement made must be
// gone and every lock it took released once it is destroyed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlSelect.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "fuzz/FuzzDatabase.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

// Four rows a table: at most 4^8 rows for the widest cross join run.
constexpr TTdbRltnIdx kMaxRelations = 8;

struct TWorld {
  TWorld();
  TTdbLocalSession Session;
  TTdbRelation* T = nullptr;
  TTdbRelation* U = nullptr;
  TTdbRltnIdx Relations = 0;
};

TWorld& World() {
  static TWorld world;
  return world;
}

TWorld::TWorld() {
  tdb_fuzz::OpenScratchDatabase(Session, "tdb_fuzz_sqlstatement");
  TTdbCatalog& catalog = Session.Catalog();
  tdb_fuzz::RunSql(
      catalog,
      {
          u"CREATE TABLE T (K VARCHAR(10), N INTEGER, D DOUBLE, M LONGVARCHAR)",
          u"CREATE TABLE U (K VARCHAR(10), C VARCHAR(20))",
          u"CREATE INDEX TK ON T (K)",
          // CONTAINS searches the words of K and M.
          u"CREATE TABLE W (Word VARCHAR(30))",
          u"CREATE INDEX WW ON W (Word)",
          u"CREATE FULLTEXTINDEX TW ON T (K, M) DICTIONARY W",
          u"INSERT INTO T VALUES ('b', 1, 1.5, 'x'); INSERT INTO T VALUES ('a', 2, NULL, NULL);"
          u"INSERT INTO T VALUES ('b', NULL, 2, 'y'); INSERT INTO T VALUES (NULL, 4, -1, 'z');"
          u"INSERT INTO U VALUES ('a', 'Pécs'); INSERT INTO U VALUES ('b', 'Győr');"
          u"INSERT INTO U VALUES ('c', NULL)",
      });
  T = catalog.FindRelation(u"T");
  U = catalog.FindRelation(u"U");
  Relations = catalog.MaxRltnIdx();
}

void ReadResult(TTdbCatalog& Catalog, TTdbStatement& Statement) {
  TTdbRelation* result = Catalog.GetRelation(Statement.ResultRltnIdx());
  if (result == nullptr) return;
  TTdbAccessor reader(*result, u"FuzzRead");
  const int16_t index = Statement.ResultIndexNo();
  if (index >= 0 && index < 128) reader.SetAccess(tatIndex, static_cast<TTdbIndexNo>(index), false);
  std::u16string text;
  int32_t rows = 0;
  for (int16_t r = reader.First(); r == 0 && rows < 1000; r = reader.Next(), ++rows) {
    reader.UpdateRecBuf();
    for (int16_t c = 1; c <= result->ColumnCount(); ++c)
      reader.GetAsString(c, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 600) return 0;
  TWorld& w = World();
  TTdbCatalog& catalog = w.Session.Catalog();
  const std::u16string text =
      dwUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data), Size));
  {
    TTdbStatement statement(catalog);
    if (statement.SetText(text) < 0) return 0;
    for (int32_t i = 0; i < statement.Commands().CommandCount(); ++i)
      if (dynamic_cast<TTdbQuery*>(statement.Commands().GetCommand(i)) == nullptr) return 0;
    statement.AddParameter(u"P", 0, 0);
    statement.AddParameter(u"Q", 0, 0);
    tdb_fuzz::Tolerate([&] {
      if (statement.Prepare() < 0) return;
      if (catalog.MaxRltnIdx() - w.Relations > kMaxRelations) return;
      const char16_t* values[2][2] = {{u"1", u"b"}, {u"2", u"a"}};
      for (const auto& run : values) {
        statement.SetParamValue(u"P", run[0], 1);
        statement.SetParamValue(u"Q", run[1], 1);
        if (statement.Execute() < 0) continue;
        ReadResult(catalog, statement);
      }
    });
  }
  if (catalog.MaxRltnIdx() != w.Relations)
    tdb_fuzz::Fail("a relation of the statement was left behind");
  for (TTdbRelation* table : {w.T, w.U})
    if (table->CountReadLocks() != 0 || table->CountWriteLocks() != 0)
      tdb_fuzz::Fail("a lock of the statement was left behind");
  if (w.T->RecordCount() != 4 || w.U->RecordCount() != 3) tdb_fuzz::Fail("a query changed a table");
  return 0;
}
