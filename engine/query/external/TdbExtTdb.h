// Another table file of the engine as external table: the import and
// export drivers walk or fill it through the catalog's accessor of it, its
// columns travelling as wide strings.
//
// Writing creates the table from the column definitions given with
// AddColumnDef (at TableLevel, capacity 10000000, no keys, checks or
// indexes). A file that exists already is refused (ETable 72) instead of
// being overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/query/external/TdbExtTable.h"

namespace tdb {

class TTdbAccessor;
class TTdbCatalog;

// An empty text stands for null in a column that holds no text: that is
// how the external tables write a null number, date or flag.
bool TdbExtTextIsNull(int16_t ColumnType, std::u16string_view Text);

class TExtTdbTable : public TExternalTable {
 public:
  static constexpr int32_t kCapacity = 10000000;

  // requires: Catalog outlives the table.
  explicit TExtTdbTable(TTdbCatalog& Catalog);
  ~TExtTdbTable() override;

  const std::u16string& Key() const { return FKey; }
  void SetKey(std::u16string_view Value) { FKey = Value; }
  int16_t TableLevel() const { return FTableLevel; }
  void SetTableLevel(int16_t Value) { FTableLevel = Value; }
  // A copy of ColumnDef for creating the table.
  void AddColumnDef(const TTdbColumnDef& ColumnDef);
  void AddColumn(std::u16string_view, int32_t, int32_t) override {}

  // Writing: ETable 72 when the file exists, else "Could not create
  // DuzudOZ table "%s"." with the catalog's error code. Then ETable "Could
  // not open DuzudOZ table "%s"." with the catalog's error code.
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  int32_t ColumnCount() override;
  std::u16string GetColumnName(int32_t Index) override;
  int32_t GetColumnType(int32_t Index) override;
  int32_t GetColumnWidth(int32_t Index) override;
  std::u16string GetFieldString(int32_t ColumnIdx) override;
  // ETable "Could not append to table "%s"." with the error code.
  void Append() override;
  // Record-id columns keep the id the table gives; an empty text is null
  // where the column holds no text.
  void SetFieldString(int32_t ColumnIdx, std::u16string_view Str) override;
  // ETable "Could not post to table "%s"." with the error code.
  void Post() override;
  void Flush() override;
  int64_t GetSize() override;
  int64_t Position() override;

  TTdbRltnIdx RltnIdx() const { return FRltnIdx; }

 private:
  TTdbAccessor& Accessor();
  [[noreturn]] void Fail(std::u16string_view Msg, int16_t Result) const;

  TTdbCatalog& FCatalog;
  TTdbRltnIdx FRltnIdx = 0;
  TTdbAccessor* FAccessor = nullptr;
  std::u16string FKey;
  int16_t FTableLevel = 6;
  TTdbColumnDefs FColumnDefs;
};

}  // namespace tdb
