/*
 * Resolves names for the catalog: fields to a relation and column, enum names to values, table
 * names to file names, and whether a table's files are there. Searches over relations run upwards
 * from index 1, so the lowest index with a match wins. A few settings are passed straight through
 * to the session's services.
 */
#include "engine/query/catalog/TdbCatalog.h"

#include <filesystem>
#include <random>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalogInternal.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbFileMoves.h"

namespace tdb {

using catalog_internal::Extension;

// ---------------------------------------------------------------------------
// Names and columns

bool TTdbCatalog::FindField(std::u16string_view FieldName, const TTdbRltnIdxSet& RltnIdxSet,
                            bool CaseSensitive, TTdbRltnIdx& RltnIdx, int16_t& FieldNo) {
  // Only the first dot divides table from column: a.b.c asks table a for the column b.c. Without a
  // dot a column found in relations 2 and 5 of the set is reported for 2, and the outputs are
  // written only on success.
  const size_t dot = FieldName.find(u'.');
  if (dot == std::u16string_view::npos) {
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      if (!TdbRltnIdxInSet(RltnIdxSet, i)) continue;
      TTdbRelation* relation = GetRelation(i);
      if (relation == nullptr) continue;
      if (const int16_t col = relation->FindColumn(FieldName, CaseSensitive); col > 0) {
        RltnIdx = i;
        FieldNo = col;
        return true;
      }
    }
    return false;
  }
  const TTdbRltnIdx table = FindRltnIdx(FieldName.substr(0, dot));
  if (table <= 0 || !TdbRltnIdxInSet(RltnIdxSet, table)) return false;
  const int16_t col = GetRelation(table)->FindColumn(FieldName.substr(dot + 1), CaseSensitive);
  if (col <= 0) return false;
  RltnIdx = table;
  FieldNo = col;
  return true;
}

// The primary relation is asked first, whether or not it is in AllowedRltnIdxs, then the set in
// ascending order. 0 is also the answer when nothing is found, so a caller cannot tell an enum
// value of 0 from a miss.
int32_t TTdbCatalog::GetEnumValue(std::u16string_view Name, const TTdbRltnIdxSet& AllowedRltnIdxs,
                                  TTdbRltnIdx PrimaryRltnIdx) {
  auto search = [&](TTdbRltnIdx Idx, int32_t& Value) {
    TTdbRelation* relation = GetRelation(Idx);
    if (relation == nullptr) return false;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
      const TTdbColumnDef* def = relation->GetColumnDef(col);
      if (def->ColumnType() != kTdbColEnum) continue;
      if (const auto* type = dynamic_cast<const TTdbEnumType*>(def->DataType()))
        if (type->TryFindEnumValue(Name, Value)) return true;
    }
    return false;
  };
  int32_t value = 0;
  if (PrimaryRltnIdx >= 1 && search(PrimaryRltnIdx, value)) return value;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TdbRltnIdxInSet(AllowedRltnIdxs, i) && search(i, value)) return value;
  return 0;
}

bool TTdbCatalog::ExistsTable(std::u16string_view TablePath) {
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(TablePath));
  if (fs == nullptr) return false;
  // The list of moves and the table's extensions: one listing for the misses.
  const TdwNameLookups lookups;
  // Files that a dead process left half moved are the table's still: they
  // get their names back. Those that another moves now are its too.
  if (TTdbFileMoves::MendTable(*fs, TablePath, CatalogRowsRenamer(TablePath)) != 0) return true;
  // A path with an extension names exactly one file. Without one the table exists when either of
  // the two extensions is found.
  if (!Extension(TablePath).empty()) return fs->FileExists(TablePath);
  for (const char16_t* ext : {u".tdbt", u".dat"})
    if (fs->FileExists(std::u16string(TablePath) + ext)) return true;
  return false;
}

bool TTdbCatalog::IsTableNameEqual(std::u16string_view TableName1, std::u16string_view TableName2) {
  return dwCompareText(TTdbRelation::CalcStdTableName(TableName1),
                       TTdbRelation::CalcStdTableName(TableName2)) == 0;
}

bool TTdbCatalog::IsSystemTableName(std::u16string_view Name) {
  const std::u16string file = dwExtractFileBaseName(Name);
  // Only the base name counts, so the directory has no say; a name shorter than the four
  // characters of the prefix is never a system table.
  return file.size() >= 4 && dwCompareText(std::u16string_view(file).substr(0, 4), u"sys_") == 0;
}

std::u16string TTdbCatalog::CalcTableFileName(std::u16string_view Name, int16_t Level,
                                              bool IsRelFile) {
  std::u16string base;
  if (IsSingleFile())
    base = u"\\";
  else if (!FLocation.empty())
    base = FLocation;
  else
    base = std::filesystem::current_path().u16string();
  std::u16string result = dwExpandRelativePath(base, Name);
  // An extension in Name is kept. Otherwise Orders becomes Orders.tdbt from level 6 on; below that
  // it is Orders.rel with IsRelFile and Orders.dat without.
  if (Extension(Name).empty()) result += Level >= 6 ? u".tdbt" : IsRelFile ? u".rel" : u".dat";
  return result;
}

std::u16string TTdbCatalog::CalcTemporaryTableName(std::u16string_view BaseName) {
  std::u16string name(BaseName);
  // A free base name is used as it is; only a taken one gets a random number appended, drawn again
  // until no relation has the name.
  if (FindRltnIdx(name) == 0) return name;
  std::random_device seed;
  std::uniform_int_distribution<int32_t> number(0, 2147483646);
  do {
    name = std::u16string(BaseName) + dwIntToStr(number(seed));
  } while (FindRltnIdx(name) != 0);
  return name;
}

TTdbEncryptionMethod TTdbCatalog::DbEncryptionMethod() {
  // The method of a managed database is read from relation 1. Without a base table there, or with
  // temDefault, the answer is temNone, so callers never get temDefault.
  if (FManagementLevel != tmlManaged) return temNone;
  const auto* tables = dynamic_cast<const TTdbBaseTable*>(GetRelation(1));
  const TTdbEncryptionMethod method = tables != nullptr ? tables->EncryptionMethod() : temNone;
  return method == temDefault ? temNone : method;
}

char16_t TTdbCatalog::GetDecimalChar() const {
  return FServices.DecimalChar();
}

void TTdbCatalog::SetDecimalChar(char16_t ADecimalChar) {
  FServices.SetDecimalChar(ADecimalChar);
}

bool TTdbCatalog::IsSingleFile() const {
  return FServices.DatabaseType() == dbtSingleFile;
}

int16_t TTdbCatalog::Handle() const {
  return FServices.SessionHdl();
}

}  // namespace tdb
