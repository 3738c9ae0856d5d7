// Index text of any form against a table of every indexable kind of column:
// the first byte picks the table level, the rest is the text. Parsing,
// checking, the key text and the key of a record must end in a result or the
// engine's error, never a crash, a hang or a read beyond the key.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;

std::unique_ptr<tdb_test::StubRelation> MakeTable(TTdbServices& Services, int16_t Level) {
  auto table = std::make_unique<tdb_test::StubRelation>(Services, u"Stock.tdbt");
  table->FLevel = Level;
  table->Schema.Add(tdb_test::LevelColumn(u"Id", kTdbColLongInt, Level, true));
  table->Schema.Add(tdb_test::TextColumn(u"Name", kTdbColString, 20, Level, true));
  table->Schema.Add(tdb_test::TextColumn(u"Wide", kTdbColWideString, 30, Level));
  table->Schema.Add(tdb_test::LevelColumn(u"When", kTdbColDate, Level));
  table->Schema.Add(tdb_test::LevelColumn(u"Notes", kTdbColMemo, Level));
  table->Schema.Add(tdb_test::LevelColumn(u"Price", kTdbColFloat, Level, true));
  table->Schema.Add(tdb_test::TextColumn(u"Title", kTdbColString, 300, Level));
  table->Open(false);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const auto level = static_cast<int16_t>(1 + Data[0] % 6);
  std::u16string text;
  for (size_t i = 1; i < Size; ++i)
    text.push_back(static_cast<char16_t>(Data[i]));
  TTdbServices services(1);
  tdb_test::InstallValueCalculations(services);
  auto table = MakeTable(services, level);
  std::unique_ptr<TTdbSortDef> def;
  if (table->CalcIndexDefinition(text, (Data[0] & 0x80) != 0, def) < 0 || def == nullptr) return 0;
  (void)table->CalcIndexSpecification(*def, true, false, 1, false);
  if (!table->CheckIndexDefinition(*def) || def->IsCalculated()) return 0;
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), 0);
  std::vector<uint8_t> key(static_cast<size_t>(def->Size()), 0);
  try {
    table->CalcIndexInfo(record, *def, 1, key);
    bool unique = true;
    (void)table->IndexLess(key.data(), key.data(), *def, 0, unique);
    (void)table->FindSortKeyDiff(key.data(), key.data(), *def);
  } catch (const ETdbEngine&) {
  }
  return 0;
}
