// The catalog's managed-database tables (sys_UserTables, sys_UserColumns)
// and the eight read-only virtual system tables of an unmanaged database.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbFullText.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

namespace {

constexpr int16_t kSysLevel = 6;
constexpr uint32_t kColOptKey = 16;

// In the order CloseVirtualSystemTables closes them; the last two are the
// real tables of a managed database.
constexpr std::array<const char16_t*, 8> kVirtualNames = {
    u"sys_UserIndexColumns",     u"sys_UserIndexes",    u"sys_UserReferentialConstraints",
    u"sys_UserCheckConstraints", u"sys_UserKeyColumns", u"sys_UserTableConstraints",
    u"sys_UserColumns",          u"sys_UserTables"};

// sys_UserTables of a managed database.
constexpr int16_t kTablesName = 1, kTablesFileName = 2, kTablesKey = 3;
// sys_UserColumns of a managed database.
constexpr int16_t kColumnsTable = 1, kColumnsName = 2, kColumnsDataType = 3;

void AddWide(TTdbColumnDefs& Defs, const char16_t* Name, int32_t Length, bool Nullable,
             uint32_t Options = 0) {
  Defs.Add(TTdbColumnDef::CreateStringColumnDef(
      Name, TTdbDataType::GetStringType(kTdbColWideString, Nullable, Length, u"", kSysLevel),
      static_cast<uint16_t>(Options | (Nullable ? kTdbColOptNullable : 0)), u""));
}

void AddNumber(TTdbColumnDefs& Defs, const char16_t* Name, int16_t Type, bool Nullable) {
  Defs.Add(TTdbColumnDef::CreateColumnDef(Name,
                                          TTdbDataType::GetDataType(Type, Nullable, kSysLevel),
                                          Nullable ? kTdbColOptNullable : 0));
}

void AddEnum(TTdbColumnDefs& Defs, const char16_t* Name, const char16_t* Labels) {
  Defs.Add(std::make_unique<TTdbEnumColumnDef>(Name, Labels, 0, kSysLevel));
}

// The columns of a virtual table, in the order of kVirtualNames' reverse.
void DefineColumns(int32_t Kind, TTdbColumnDefs& Defs) {
  switch (Kind) {
    case 7:  // sys_UserTables
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"FileName", 255, false);
      AddWide(Defs, u"Key", 40, false, kColOptKey);
      break;
    case 6:  // sys_UserColumns
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"ColumnName", 40, false);
      AddNumber(Defs, u"Ordinal", kTdbColInt16, false);
      AddNumber(Defs, u"DataType", kTdbColByte, false);
      AddNumber(Defs, u"Nullable", kTdbColBoolean, false);
      AddNumber(Defs, u"Precision", kTdbColInt16, true);
      AddNumber(Defs, u"ExpressionType", kTdbColByte, false);
      AddWide(Defs, u"Expression", 255, true);
      AddWide(Defs, u"Specification", 255, true);
      break;
    case 5:  // sys_UserTableConstraints
      AddWide(Defs, u"ConstraintName", 40, false);
      AddWide(Defs, u"TableName", 40, false);
      AddEnum(Defs, u"ConstraintType", u"PrimaryKey,Unique,ForeignKey,Check");
      break;
    case 4:  // sys_UserKeyColumns
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"IndexName", 40, false);
      AddWide(Defs, u"ColumnName", 40, false);
      AddNumber(Defs, u"Ordinal", kTdbColInt16, false);
      break;
    case 3:  // sys_UserCheckConstraints
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"ConstraintName", 40, false);
      AddWide(Defs, u"CheckClause", 1000, false);
      break;
    case 2:  // sys_UserReferentialConstraints
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"ConstraintName", 40, false);
      AddWide(Defs, u"ReferencedTableName", 40, false);
      AddWide(Defs, u"UniqueConstraintName", 40, false);
      AddEnum(Defs, u"UpdateRule", u"NoAction,Cascade");
      AddEnum(Defs, u"DeleteRule", u"NoAction,Cascade");
      break;
    case 1:  // sys_UserIndexes
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"IndexName", 40, false);
      AddEnum(Defs, u"IndexKind", u"Hierarchical,Calculated");
      AddNumber(Defs, u"IsUnique", kTdbColBoolean, false);
      break;
    default:  // sys_UserIndexColumns
      AddWide(Defs, u"TableName", 40, false);
      AddWide(Defs, u"IndexName", 40, false);
      AddWide(Defs, u"ColumnName", 40, false);
      AddNumber(Defs, u"Ordinal", kTdbColInt16, false);
      AddEnum(Defs, u"SortDirection", u"Ascending,Descending");
      break;
  }
}

int32_t VirtualKind(std::u16string_view Name) {
  for (size_t i = 0; i < kVirtualNames.size(); ++i)
    if (dwCompareText(Name, kVirtualNames[i]) == 0) return static_cast<int32_t>(i);
  return -1;
}

// Enumeration values: the 1-based label position, 0 for none.
uint8_t MapReferentialAction(TTdbReferentialAction Action) {
  switch (Action) {
    case traNone:
      return 1;
    case traCascade:
      return 2;
    default:
      return 0;
  }
}

// One row of a virtual table under construction. A value left unset is
// null; Post answers the append's result.
class TRowWriter {
 public:
  TRowWriter(TTdbRelation& Target, TTdbAccessor& Accessor) : FTarget(Target), FAcc(Accessor) {}
  bool Begin() { return FAcc.Append() == 0; }
  void Text(int16_t Col, std::u16string_view Value) {
    FTarget.SetWideString(FAcc.RecordPtr(), Col, Value, false);
  }
  void Int16(int16_t Col, int16_t Value) { FTarget.SetInt16(FAcc.RecordPtr(), Col, Value, false); }
  void Byte(int16_t Col, uint8_t Value) { FTarget.SetUInt8(FAcc.RecordPtr(), Col, Value, false); }
  void Bool(int16_t Col, bool Value) { FTarget.SetBoolean(FAcc.RecordPtr(), Col, Value, false); }
  bool Post() {
    if (FAcc.Post() == 0) return true;
    FAcc.Cancel();
    return false;
  }

 private:
  TTdbRelation& FTarget;
  TTdbAccessor& FAcc;
};

// The definition of an index slot (opened on demand); none for an empty
// slot or one that does not open.
const TTdbSortDef* IndexDefOf(TTdbRelation& T, TTdbIndexNo No) {
  const TTdbIndexFile* file = T.GetIndexFile(No);
  if (file == nullptr) return nullptr;
  if (file->IndexDef() == nullptr && !T.CheckIndexOpen(No, false)) return nullptr;
  return file->IndexDef();
}

template <typename Visit>
void ForEachIndex(TTdbRelation& T, Visit&& Call) {
  for (int16_t n = T.FirstIndexNo(); n >= 0 && n <= T.LastIndexNo(); ++n) {
    const auto no = static_cast<TTdbIndexNo>(n);
    const TTdbIndexFile* file = T.GetIndexFile(no);
    if (file == nullptr) continue;
    const TTdbSortDef* def = IndexDefOf(T, no);
    if (def == nullptr) continue;
    if (!Call(*file, *def)) return;
  }
}

template <typename Visit>
void ForEachFullTextIndex(TTdbRelation& T, Visit&& Call) {
  auto* table = dynamic_cast<TTdbBaseTable*>(&T);
  if (table == nullptr) return;
  for (int16_t n = 1; n <= table->FullTextIndexCount(); ++n) {
    if (table->GetFullTextIndex(n) == nullptr || !table->CheckFullTextIndexOpen(n)) continue;
    if (!Call(*table->GetFullTextIndex(n))) return;
  }
}

std::u16string FileNameOf(TTdbRelation& T) {
  if (const auto* table = dynamic_cast<const TTdbBaseTable*>(&T)) return table->FileName();
  return T.FullName();
}

std::u16string KeyOf(TTdbRelation& T) {
  if (const auto* table = dynamic_cast<const TTdbBaseTable*>(&T)) return table->Key();
  return {};
}

void FillTables(TTdbRelation& T, TRowWriter& W) {
  if (!W.Begin()) return;
  W.Text(1, T.StdName());
  W.Text(2, FileNameOf(T));
  W.Text(3, KeyOf(T));
  W.Post();
}

void FillColumns(TTdbRelation& T, TRowWriter& W) {
  for (int16_t c = 1; c <= T.ColumnCount(); ++c) {
    const TTdbColumnDef& def = *T.GetColumnDef(c);
    const int16_t type = def.ColumnType();
    if (!W.Begin()) return;
    W.Text(1, T.StdName());
    W.Text(2, def.Name());
    W.Int16(3, c);
    W.Byte(4, static_cast<uint8_t>(type));
    W.Bool(5, def.Nullable());
    if (const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&def);
        text != nullptr && (type == kTdbColString || type == kTdbColWideString))
      W.Int16(6, static_cast<int16_t>(text->MaxLen()));
    else if (const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&def);
             number != nullptr && type == kTdbColFloat)
      W.Int16(6, number->Scale());
    else if (const auto* time = dynamic_cast<const TTdbTimeColumnDef*>(&def);
             time != nullptr && type == kTdbColTime)
      W.Int16(6, time->Precision());
    if ((def.Options() & kTdbColOptComputed) != 0) {
      W.Byte(7, def.CalculationPurposes());
      W.Text(8, def.CalculationSource());
    } else {
      W.Byte(7, 0);
    }
    switch (type) {
      case kTdbColString:
      case kTdbColMemo:
      case kTdbColWideString:
      case kTdbColWideMemo:
        W.Text(9, def.Collation());
        break;
      case kTdbColEnum:
        if (const auto* e = dynamic_cast<const TTdbEnumColumnDef*>(&def))
          W.Text(9, e->CalcEnumValueList(u','));
        break;
      case kTdbColRecordId:
        if (const auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(&def))
          W.Text(9, id->IndexSpec());
        break;
      case kTdbColLink:
      case kTdbColRelation:
        if (const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(&def))
          W.Text(9, adl->LinkedTable());
        break;
      default:
        break;
    }
    if (!W.Post()) return;
  }
}

bool IsConstraintIndex(const TTdbIndexFile& File, const TTdbSortDef& Def) {
  return File.Unique() && !Def.IsCalculated();
}

void FillTableConstraints(TTdbRelation& T, TRowWriter& W) {
  bool ok = true;
  auto row = [&](std::u16string_view Name, uint8_t Type) {
    if (!ok || !W.Begin()) return ok = false;
    W.Text(1, Name);
    W.Text(2, T.StdName());
    W.Byte(3, Type);
    return ok = W.Post();
  };
  ForEachIndex(T, [&](const TTdbIndexFile& File, const TTdbSortDef& Def) {
    if (!IsConstraintIndex(File, Def)) return true;
    return row(File.Name(), dwCompareText(File.Name(), u"sys_Primary") == 0 ? 1 : 2);
  });
  for (int32_t i = 0; ok && i < T.ConstraintCount(); ++i)
    if (const TTdbCheckDef* check = T.GetConstraint(i)) row(check->Name(), 4);
  for (int32_t i = 0; ok && i < T.IntegrityRuleCount(); ++i)
    if (const TTdbForeignKeyDef* key = T.GetIntegrityRule(i)) row(key->Name(), 3);
}

void FillKeyColumns(TTdbRelation& T, TRowWriter& W) {
  auto row = [&](std::u16string_view Index, int16_t ColumnNo) {
    if (!W.Begin()) return false;
    W.Text(1, T.StdName());
    W.Text(2, Index);
    W.Text(3, T.GetFieldName(ColumnNo));
    W.Int16(4, ColumnNo);
    return W.Post();
  };
  if (T.HasRecordId() && !row(u"sys_Inr", T.RecordIdFieldNo())) return;
  ForEachIndex(T, [&](const TTdbIndexFile& File, const TTdbSortDef& Def) {
    if (!IsConstraintIndex(File, Def)) return true;
    for (int32_t l = 0; l < Def.LevelCount(); ++l) {
      const int16_t col = Def.Items(l).ColumnNo;
      if (col < 1 || col > T.ColumnCount()) continue;
      if (!row(File.Name(), col)) return false;
    }
    return true;
  });
}

void FillCheckConstraints(TTdbRelation& T, TRowWriter& W) {
  for (int32_t i = 0; i < T.ConstraintCount(); ++i) {
    const TTdbCheckDef* check = T.GetConstraint(i);
    if (check == nullptr) continue;
    if (!W.Begin()) return;
    W.Text(1, T.StdName());
    W.Text(2, check->Name());
    W.Text(3, check->Condition() != nullptr ? check->Condition()->Source() : std::u16string());
    if (!W.Post()) return;
  }
}

void FillReferentialConstraints(TTdbRelation& T, TRowWriter& W) {
  for (int32_t i = 0; i < T.IntegrityRuleCount(); ++i) {
    const TTdbForeignKeyDef* key = T.GetIntegrityRule(i);
    if (key == nullptr) continue;
    if (!W.Begin()) return;
    W.Text(1, T.StdName());
    W.Text(2, key->Name());
    W.Text(3, key->ParentTableName());
    W.Text(4, u"sys_Primary");
    W.Byte(5, MapReferentialAction(key->UpdateAction()));
    W.Byte(6, MapReferentialAction(key->DeleteAction()));
    if (!W.Post()) return;
  }
}

void FillIndexes(TTdbRelation& T, TRowWriter& W) {
  bool ok = true;
  auto row = [&](std::u16string_view Name, uint8_t Kind, bool Unique) {
    if (!ok || !W.Begin()) return ok = false;
    W.Text(1, T.StdName());
    W.Text(2, Name);
    W.Byte(3, Kind);
    W.Bool(4, Unique);
    return ok = W.Post();
  };
  ForEachIndex(T, [&](const TTdbIndexFile& File, const TTdbSortDef& Def) {
    return row(File.Name(), Def.IsCalculated() ? 2 : 1, File.Unique());
  });
  if (ok)
    ForEachFullTextIndex(T, [&](const TTdbFulltextIndex& F) { return row(F.Name(), 3, false); });
}

void FillIndexColumns(TTdbRelation& T, TRowWriter& W) {
  bool ok = true;
  auto row = [&](std::u16string_view Index, int16_t ColumnNo, int16_t Ordinal, uint8_t Direction) {
    if (!ok || !W.Begin()) return ok = false;
    W.Text(1, T.StdName());
    W.Text(2, Index);
    W.Text(3, T.GetFieldName(ColumnNo));
    W.Int16(4, Ordinal);
    W.Byte(5, Direction);
    return ok = W.Post();
  };
  ForEachIndex(T, [&](const TTdbIndexFile& File, const TTdbSortDef& Def) {
    if (Def.IsCalculated()) return true;
    for (int32_t l = 0; l < Def.LevelCount(); ++l) {
      const TTdbSortLevel& level = Def.Items(l);
      if (level.ColumnNo < 1 || level.ColumnNo > T.ColumnCount()) continue;
      if (!row(File.Name(), level.ColumnNo, static_cast<int16_t>(l + 1), level.Descending ? 2 : 1))
        return false;
    }
    return true;
  });
  if (!ok) return;
  ForEachFullTextIndex(T, [&](const TTdbFulltextIndex& F) {
    int16_t ordinal = 0;
    for (const int16_t col : F.Columns()) {
      ++ordinal;
      if (col < 1 || col > T.ColumnCount()) continue;
      if (!row(F.Name(), col, ordinal, 0)) return false;
    }
    return true;
  });
}

using TFiller = void (*)(TTdbRelation&, TRowWriter&);
constexpr std::array<TFiller, 8> kFillers = {
    FillIndexColumns,     FillIndexes,    FillReferentialConstraints,
    FillCheckConstraints, FillKeyColumns, FillTableConstraints,
    FillColumns,          FillTables};

// Holds a waiting read or write lock of a catalog table until the end of
// the scope; the write lock covers a check followed by a write.
template <bool Write>
class TRelationLock {
 public:
  explicit TRelationLock(TTdbRelation& Table)
      : FTable(Table), FResult(Write ? Table.WaitWrite() : Table.WaitRead()) {}
  ~TRelationLock() {
    if (FResult < 0) return;
    if (Write)
      FTable.EndWrite();
    else
      FTable.EndRead();
  }
  TRelationLock(const TRelationLock&) = delete;
  TRelationLock& operator=(const TRelationLock&) = delete;
  int16_t Result() const { return FResult; }

 private:
  TTdbRelation& FTable;
  int16_t FResult;
};
using TWriteLock = TRelationLock<true>;

// Record numbers from the last down: a deletion may move the last record
// into the gap, which then has been looked at already. A number without a
// record (-19) is passed over; any other failure to read is damage and ends
// the walk with its error, where a damaged count would send it on through
// every number up to that count.
template <typename Visit>
int16_t ForEachRecordBackwards(TTdbRelation& Table, Visit&& Call) {
  // The read lock brings the table up to what other sessions wrote.
  const TRelationLock<false> lock(Table);
  if (lock.Result() < 0) return lock.Result();
  std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
  for (int32_t r = Table.RecordCount(); r >= 1; --r) {
    if (const int16_t read = Table.ReadRecord(r, rec); read < 0) {
      if (read == TdbFailure(kTdbeRecordNotFound)) continue;
      return read;
    }
    const int16_t result = Call(r, std::span<uint8_t>(rec));
    if (result != 0) return result;
  }
  return 0;
}

// The column as wide text; empty for null.
std::u16string WideOf(TTdbRelation& Table, std::span<const uint8_t> Rec, int16_t Col) {
  std::u16string value;
  Table.GetAsStringW(Rec, Col, value);
  return value;
}

// Deletes every row of Table whose column Col holds Name (built-in
// collation, as the catalog compares table names).
int16_t DeleteRowsOf(TTdbRelation& Table, int16_t Col, std::u16string_view Name) {
  TWriteLock lock(Table);
  if (lock.Result() < 0) return lock.Result();
  const int16_t result =
      ForEachRecordBackwards(Table, [&](int32_t RecNo, std::span<uint8_t> Rec) -> int16_t {
        if (dwCompareText(WideOf(Table, Rec, Col), Name) != 0) return 0;
        return Table.DeleteRecord(Rec, RecNo);
      });
  return result < 0 ? result : int16_t{0};
}

// A change of a table's rows in both catalog tables: its row in the table
// list and its column rows are stored together, all or none, at the end.
// Written one table after the other, a process killed or a disk failing in
// between left a table listed without its columns, or the columns of a
// table no longer listed.
class TCatalogChange {
 public:
  TCatalogChange(TTdbRelation& Tables, TTdbRelation& Columns)
      : FTables(Tables), FColumns(Columns) {}
  TCatalogChange(const TCatalogChange&) = delete;
  TCatalogChange& operator=(const TCatalogChange&) = delete;

  // Before the change's first write.
  void Writing() { FWrote = true; }
  // Ends the change, its write locks given up already: 0 when both tables'
  // rows are stored; Result, or the failure to store, when none are.
  int16_t End(int16_t Result) {
    // Part of the change must not stand: what the scope holds is dropped,
    // and the scope of the caller, which holds it too, fails.
    if (Result < 0 && FWrote) TTdbWriteScope::Fail();
    // Now rather than at the end of a caller's scope: what follows, files
    // made, renamed or deleted, counts on the rows.
    int16_t stored = 0;
    for (TTdbRelation* table : {&FTables, &FColumns})
      if (auto* base = dynamic_cast<TTdbBaseTable*>(table))
        if (const int16_t r = TTdbWriteScope::StoreBefore(*base); r < 0 && stored == 0) stored = r;
    const int16_t closed = FScope.Close();
    if (Result < 0) return Result;
    if (stored < 0) return stored;
    return closed < 0 ? closed : int16_t{0};
  }

 private:
  TTdbWriteScope FScope;
  TTdbRelation& FTables;
  TTdbRelation& FColumns;
  bool FWrote = false;
};

}  // namespace

std::u16string TTdbCatalog::DataDirectory() const {
  TdwFileSystem* fs = FServices.DataFileSystem();
  if (fs == nullptr) return {};
  return IsSingleFile() ? u"\\" : fs->GetBaseDirectory();
}

std::u16string TTdbCatalog::Key() {
  if (FOpen && FManagementLevel == tmlManaged)
    if (TTdbRelation* tables = GetRelation(1)) return KeyOf(*tables);
  return FKey;
}

bool TTdbCatalog::IsVirtualSystemTableName(std::u16string_view Name) {
  return VirtualKind(Name) >= 0;
}

void TTdbCatalog::CloseVirtualSystemTables() {
  const bool managed = FManagementLevel == tmlManaged;
  for (size_t i = 0; i < kVirtualNames.size(); ++i) {
    if (managed && i >= kVirtualNames.size() - 2) break;
    const TTdbRltnIdx idx = FindRltnIdx(kVirtualNames[i]);
    if (idx > 0 && GetRelation(idx)->Temporary) TryCloseRelation(idx, true, true);
  }
}

int16_t TTdbCatalog::OpenVirtualSystemTable(std::u16string_view Name) {
  const int32_t kind = VirtualKind(Name);
  if (kind < 0) return FServices.SetLastError(kTdbeFileNotFoundOrDenied, {FormatArg(Name)});
  const std::u16string name = kVirtualNames[static_cast<size_t>(kind)];
  // Built once until the next change of the catalog.
  if (const TTdbRltnIdx open = FindRltnIdx(name); open > 0) return open;
  TTdbColumnDefs defs;
  DefineColumns(kind, defs);
  const int16_t idx = CreateAndOpenTempTable(name, defs);
  if (idx < 0) return idx;
  TTdbRelation& target = *GetRelation(idx);
  // The file keeps its random suffix; the relation answers to the plain
  // name so that the next open finds it.
  target.SetStdName(name);
  target.ClearDat();
  TTdbAccessor accessor(target, name + u"_Temp");
  TRowWriter writer(target, accessor);
  std::vector<std::u16string> names;
  GetTableNames(names);
  const std::u16string base = DataDirectory();
  for (const std::u16string& table : names) {
    if (IsSystemTableName(table)) continue;
    TTdbRltnIdx source = FindRltnIdx(table);
    bool opened = false;
    if (source <= 0) {
      const int16_t r = TryOpenTable(base.empty() ? table : dwExpandRelativePath(base, table), u"",
                                     0, false, false);
      if (r <= 0) continue;
      source = r;
      opened = true;
    }
    // A table opened for the fill only is closed again on every path.
    struct TCloseAfterFill {
      TTdbCatalog& Catalog;
      TTdbRltnIdx Source;
      bool Opened;
      ~TCloseAfterFill() {
        if (!Opened) return;
        try {
          Catalog.TryCloseRelation(Source, false, true);
        } catch (const ETdbEngine&) {
        }
      }
    } closer{*this, source, opened};
    try {
      kFillers[static_cast<size_t>(kind)](*GetRelation(source), writer);
    } catch (const ETdbEngine&) {
      // A table that cannot be described is left out, like one that does
      // not open.
    }
  }
  return idx;
}

// ---- Managed databases

void TTdbCatalog::GetCatalogTableNames(std::vector<std::u16string>& TableNames) {
  TTdbRelation* tables = GetRelation(1);
  if (tables == nullptr) return;
  std::vector<std::u16string> names;
  ForEachRecordBackwards(*tables, [&](int32_t, std::span<uint8_t> Rec) -> int16_t {
    names.push_back(WideOf(*tables, Rec, kTablesName));
    return 0;
  });
  TableNames.insert(TableNames.end(), names.rbegin(), names.rend());
}

int16_t TTdbCatalog::FindInCatalog(std::u16string_view Name) {
  if (FManagementLevel != tmlManaged) return 0;
  TTdbRelation* tables = GetRelation(1);
  if (tables == nullptr) return 0;
  return ForEachRecordBackwards(*tables, [&](int32_t, std::span<uint8_t> Rec) -> int16_t {
    return dwCompareText(WideOf(*tables, Rec, kTablesName), Name) == 0 ? 1 : 0;
  });
}

int16_t TTdbCatalog::RegisterInCatalog(TTdbRelation& Table) {
  CloseVirtualSystemTables();
  if (FManagementLevel != tmlManaged) return 0;
  const std::u16string name = Table.StdName();
  if (IsSystemTableName(name)) return 0;
  TTdbRelation* tables = GetRelation(1);
  TTdbRelation* columns = GetRelation(2);
  if (tables == nullptr || columns == nullptr)
    return FServices.SetLastError(kTdbeFileNotFoundOrDenied, u"sys_UserTables");
  // Through the catalog's accessors, which refuse a table without the
  // append right.
  TTdbAccessor* tablesAcc = GetAccessor(1);
  TTdbAccessor* columnsAcc = GetAccessor(2);
  if (tablesAcc == nullptr || columnsAcc == nullptr)
    return FServices.SetLastError(kTdbeFileNotFoundOrDenied, u"sys_UserTables");
  TCatalogChange change(*tables, *columns);
  const auto post = [](TTdbAccessor& Acc) -> int16_t {
    const int16_t posted = Acc.Post();
    if (posted < 0) Acc.Cancel();
    return posted;
  };
  const auto registered = [&]() -> int16_t {
    // The check and the append under one write lock, so that two sessions
    // adding the same table register it once.
    TWriteLock lock(*tables);
    if (lock.Result() < 0) return lock.Result();
    // A look that failed tells nothing: taken for "not listed", it would
    // list the table twice.
    if (const int16_t listed = FindInCatalog(name); listed != 0) return listed < 0 ? listed : 0;
    change.Writing();
    // Column rows of a table the list does not hold are what a change that
    // an older version left half done kept: the table registered now
    // would take them for its own.
    if (const int16_t r = DeleteRowsOf(*columns, kColumnsTable, name); r < 0) return r;
    if (const int16_t r = tablesAcc->Append(); r < 0) return r;
    tables->SetWideString(tablesAcc->RecordPtr(), kTablesName, name, false);
    tables->SetWideString(tablesAcc->RecordPtr(), kTablesFileName, FileNameOf(Table), false);
    tables->SetWideString(tablesAcc->RecordPtr(), kTablesKey, KeyOf(Table), false);
    if (const int16_t r = post(*tablesAcc); r < 0) return r;
    for (int16_t c = 1; c <= Table.ColumnCount(); ++c) {
      if (const int16_t r = columnsAcc->Append(); r < 0) return r;
      const std::span<uint8_t> col = columnsAcc->RecordPtr();
      columns->SetWideString(col, kColumnsTable, name, false);
      columns->SetWideString(col, kColumnsName, Table.GetFieldName(c), false);
      const std::u16string type = dwIntToStr(Table.GetDataType(c));
      if (const int16_t r = columns->SetAsStringW(col, kColumnsDataType, false, type.c_str());
          r < 0) {
        columnsAcc->Cancel();
        return r;
      }
      if (const int16_t r = post(*columnsAcc); r < 0) return r;
    }
    return 0;
  };
  return change.End(registered());
}

int16_t TTdbCatalog::RemoveFromCatalog(std::u16string_view Name) {
  CloseVirtualSystemTables();
  if (FManagementLevel != tmlManaged) return 0;
  TTdbRelation* tables = GetRelation(1);
  TTdbRelation* columns = GetRelation(2);
  if (tables == nullptr || columns == nullptr)
    return FServices.SetLastError(kTdbeFileNotFoundOrDenied, u"sys_UserTables");
  TCatalogChange change(*tables, *columns);
  const auto removed = [&]() -> int16_t {
    // The table list's lock first, as every change of both takes them.
    TWriteLock lock(*tables);
    if (lock.Result() < 0) return lock.Result();
    change.Writing();
    if (const int16_t r = DeleteRowsOf(*tables, kTablesName, Name); r < 0) return r;
    return DeleteRowsOf(*columns, kColumnsTable, Name);
  };
  return change.End(removed());
}

int16_t TTdbCatalog::RenameInCatalog(std::span<const TTdbFileMoves::TCatalogNames> Renames) {
  CloseVirtualSystemTables();
  if (FManagementLevel != tmlManaged || Renames.empty()) return 0;
  TTdbRelation* tables = GetRelation(1);
  TTdbRelation* columns = GetRelation(2);
  if (tables == nullptr || columns == nullptr)
    return FServices.SetLastError(kTdbeFileNotFoundOrDenied, u"sys_UserTables");
  std::vector<std::pair<std::u16string, std::u16string>> names;
  for (const TTdbFileMoves::TCatalogNames& pair : Renames)
    names.emplace_back(TTdbRelation::CalcStdTableName(pair.Old),
                       TTdbRelation::CalcStdTableName(pair.New));
  const auto pairOf = [&](std::u16string_view Name) -> size_t {
    for (size_t i = 0; i < names.size(); ++i)
      if (dwCompareText(Name, names[i].first) == 0) return i;
    return names.size();
  };
  // FirstOnly: a table has one row there.
  auto rename = [&](TTdbRelation& Table, int16_t Col, bool FirstOnly) -> int16_t {
    TWriteLock lock(Table);
    if (lock.Result() < 0) return lock.Result();
    // The last pair's old name goes in the same flush as every other: with
    // none of its rows left, the table has been renamed already, and a
    // name that an earlier pair freed may hold another table's rows now.
    const int16_t pending =
        ForEachRecordBackwards(Table, [&](int32_t, std::span<uint8_t> Rec) -> int16_t {
          return dwCompareText(WideOf(Table, Rec, Col), names.back().first) == 0 ? 1 : 0;
        });
    if (pending <= 0) return pending;
    // Rows under the first pair's new name tell that the renames never
    // stood here: asked to take back renames that were not made (moves
    // taken back before the rows followed them), that name is the old
    // table's own, whose rows stay.
    const int16_t taken =
        ForEachRecordBackwards(Table, [&](int32_t, std::span<uint8_t> Rec) -> int16_t {
          return dwCompareText(WideOf(Table, Rec, Col), names.front().second) == 0 ? 1 : 0;
        });
    if (taken != 0) return taken < 0 ? taken : int16_t{0};
    std::vector<bool> renamed(names.size(), false);
    size_t left = names.size();
    std::vector<uint8_t> old;
    const int16_t r =
        ForEachRecordBackwards(Table, [&](int32_t RecNo, std::span<uint8_t> Rec) -> int16_t {
          const size_t pair = pairOf(WideOf(Table, Rec, Col));
          if (pair == names.size() || (FirstOnly && renamed[pair])) return 0;
          old.assign(Rec.begin(), Rec.end());
          Table.SetWideString(Rec, Col, names[pair].second, false);
          if (const int16_t replaced = Table.ReplaceRecord(Rec, old, nullptr, RecNo); replaced < 0)
            return replaced;
          if (!renamed[pair]) {
            renamed[pair] = true;
            --left;
          }
          return FirstOnly && left == 0 ? 1 : 0;
        });
    return r < 0 ? r : 0;
  };
  // Both tables' renames are stored together, all or none. Stored one table
  // after the other, or the columns part way through their walk (a release
  // of the lock the cache asked for), a stop in between left rows under the
  // new name on one side only; the check above then took the rename as made,
  // and the old table's columns stayed listed beside the new one's.
  TCatalogChange change(*tables, *columns);
  const auto renamed = [&]() -> int16_t {
    // The table list's lock first, as every change of both takes them.
    TWriteLock lock(*tables);
    if (lock.Result() < 0) return lock.Result();
    change.Writing();
    if (const int16_t r = rename(*tables, kTablesName, true); r < 0) return r;
    return rename(*columns, kColumnsTable, false);
  };
  return change.End(renamed());
}

int16_t TTdbCatalog::AddTable(std::u16string_view TableFileName, std::u16string_view Key,
                              uint16_t Rights, bool Force) {
  const int16_t idx = OpenTable(TableFileName, Key, Rights, true, Force, false);
  if (idx <= 0) return idx;
  if (const int16_t registered = RegisterInCatalog(*GetRelation(idx)); registered < 0) {
    CloseKeepingLastError(static_cast<TTdbRltnIdx>(idx));
    return registered;
  }
  return idx;
}

int16_t TTdbCatalog::RemoveTable(std::u16string_view TableName) {
  int16_t result = RemoveFromCatalog(TTdbRelation::CalcStdTableName(TableName));
  if (const TTdbRltnIdx idx = FindRltnIdx(TableName); idx > 0)
    if (const int16_t closed = TryCloseRelation(idx, true, true); closed < 0 && result == 0)
      result = closed;
  return result;
}

}  // namespace tdb
