/*
 * Creates tables from column, key, check, foreign key and index definitions, and builds clones,
 * temporary tables and check reports on top of that. CreateTable checks its arguments, registers a
 * half-built relation in the catalog, writes its files, unregisters it and then calls itself for
 * the tables behind relation columns. The new table is left closed, so a caller that wants to use
 * it must open it, as CreateAndOpenTempTable does. Failures come back as negative codes with the
 * detail in the last error of FServices, which cleanup work saves and puts back.
 */
#include "engine/core/TdbErrorCodes.h"
#include "engine/query/catalog/TdbCatalog.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalogInternal.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbBaseTable.h"

namespace tdb {

namespace {

// The text and number AddColumn takes for a column definition.
void ColumnArguments(const TTdbColumnDef& Def, std::u16string& Text, int32_t& Number) {
  // Cleared first, so that a type without arguments, or a definition of an unexpected class,
  // yields an empty text and 0.
  Text.clear();
  Number = 0;
  // The meaning of Number depends on the type: maximum length for strings, scale for floats, start
  // value for record ids, precision for times. Text likewise carries a collation, a label list, an
  // index specification or a linked table.
  switch (Def.ColumnType()) {
    case kTdbColString:
    case kTdbColWideString:
      if (const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&Def)) {
        Text = text->CollationName();
        Number = text->MaxLen();
      }
      break;
    case kTdbColMemo:
    case kTdbColWideMemo:
      if (const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&Def))
        Text = text->CollationName();
      break;
    case kTdbColFloat:
      if (const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&Def))
        Number = number->Scale();
      break;
    case kTdbColEnum:
      if (const auto* labels = dynamic_cast<const TTdbEnumColumnDef*>(&Def))
        Text = labels->CalcEnumValueList(u',');
      break;
    case kTdbColRecordId:
      if (const auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(&Def)) {
        Text = id->IndexSpec();
        // A table read from its files knows no start value; its ids carry on
        // from the records anyway.
        Number = std::max(id->StartValue(), 1);
      }
      break;
    case kTdbColLink:
    case kTdbColRelation:
      if (const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&Def))
        Text = link->LinkedTable();
      break;
    case kTdbColTime:
      if (const auto* time = dynamic_cast<const TTdbTimeColumnDef*>(&Def))
        Number = time->Precision();
      break;
    default:
      break;
  }
}

}  // namespace

using catalog_internal::Extension;

namespace {

// Copies of Defs in which an unnamed entry is named Pattern (when given) with its
// 1-based position; 71 for a name an earlier entry has.
int16_t NameDefs(TTdbServices& Services, const TTdbNamedDefs& Defs, const char16_t* Pattern,
                 TTdbNamedDefs& Named) {
  for (int32_t i = 0; i < Defs.Count(); ++i) {
    // Works on a clone, so the caller's definitions keep their empty names.
    std::unique_ptr<TTdbNamedDef> def = Defs.GetNamedDef(i)->Clone();
    // The position counts named entries too: "", "Limit", "" with the pattern "Check" become
    // Check1, Limit, Check3. A generated name can clash as well: after an entry named Check2, an
    // unnamed second entry is refused.
    if (def->Name().empty() && Pattern != nullptr)
      def->SetName(std::u16string(Pattern) + dwUtf8ToUtf16(std::to_string(i + 1)));
    // Unnamed candidate keys stay unnamed: the table names them when it
    // sets them up (sys_Primary, sys_Unique<i>).
    if (!def->Name().empty() && Named.FindByName(def->Name()) >= 0)
      return Services.SetLastError(kTdbeDuplicateIdentifier, {FormatArg(def->Name())});
    Named.Add(std::move(def));
  }
  return 0;
}

// The column types a table can hold.
bool IsCreatableColumnType(int16_t Type) {
  return Type != 14 && Type != 15 && Type < 22;
}

}  // namespace

// Everything up to OpenForTranslate only checks and collects, so those returns leave no file and
// no catalog entry behind. BaseRelation, when given, supplies the owner name for relation tables
// and tells which of them exist already.
int16_t TTdbCatalog::CreateTable(std::u16string_view StoragePath, std::u16string_view Collation,
                                 TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key,
                                 int16_t Level, int32_t Capacity, const TTdbColumnDefs& ColumnDefs,
                                 const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs,
                                 const TTdbNamedDefs& ForeignKeyDefs,
                                 const TTdbNamedDefs& IndexDefs, TRelFieldsMode RelFieldsMode,
                                 TTdbBaseTable* BaseRelation) {
  // An out-of-range level is not an error: 0 and 9 both become 6.
  if (Level < 1 || Level > 6) Level = 6;
  if (ColumnDefs.Count() == 0)
    return FServices.SetLastError(kTdbeNotSupportedByLevel,
                                  {FormatArg(StoragePath), FormatArg(u"No columns")});
  const std::u16string ext = Extension(StoragePath);
  // Level 6 accepts only .tdbt, lower levels .dat or .rel, regardless of case. A path without an
  // extension passes at any level.
  if (!ext.empty() &&
      (Level >= 6 ? dwCompareText(ext, u".tdbt") != 0
                  : dwCompareText(ext, u".dat") != 0 && dwCompareText(ext, u".rel") != 0))
    return FServices.SetLastError(kTdbeInvalidTableOrIndexName, {FormatArg(StoragePath)});
  const std::u16string baseName = dwExtractFileBaseName(StoragePath);
  // The test for an empty name comes first because front() needs a character. Up to level 3 the
  // name must be a plain identifier unless it starts with a tilde.
  if (baseName.empty() ||
      (Level <= 3 && !TTPlScanner::IsValidIdentifier(baseName) && baseName.front() != u'~'))
    return FServices.SetLastError(kTdbeInvalidIdentifier, {FormatArg(baseName)});
  if (FindRltnIdx(StoragePath) > 0)
    return FServices.SetLastError(kTdbeTableAlreadyOpen, {FormatArg(baseName)});
  if (!Collation.empty() && !TTdbStringType::IsSupportedCollation(Collation))
    return FServices.SetLastError(kTdbeUnknownCollation, {FormatArg(Collation)});
  const bool isRelFile = dwCompareText(ext, u".rel") == 0;
  const std::u16string fileName = CalcTableFileName(StoragePath, Level, isRelFile);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(fileName));
  if (fs == nullptr) return FServices.SetLastError(kTdbeFileNotFoundOrDenied, StoragePath);
  // Making a table over an existing one would destroy its rows.
  if (fs->FileExists(fileName))
    return FServices.SetLastError(kTdbeFileExists, {FormatArg(fileName)});

  auto created = std::make_unique<TTdbBaseTable>(FServices);
  // Stays valid when the pointer is moved to the catalog below, since the object itself does not
  // move. It ends with FreeRelation.
  TTdbBaseTable& table = *created;
  table.SetLevel(Level);
  table.SetCapacity(Capacity);
  table.SetCollationName(std::u16string(Collation));
  table.SetFileName(fileName);
  table.SetTickSource(FTicks);
  table.SetCatalog(this);
  // A relation column needs a table of its own, which can be made only after this one is complete;
  // what that takes is collected here.
  struct TRelColumn {
    std::u16string Name;
    std::u16string LinkedTable;
  };
  std::vector<TRelColumn> relColumns;
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    const TTdbColumnDef& def = *ColumnDefs[i];
    const int16_t type = def.ColumnType();
    // Leaving the column out would lose its data on a restructure.
    if (!IsCreatableColumnType(type))
      return FServices.SetLastError(kTdbeNotSupportedByLevel,
                                    {FormatArg(def.Name()), FormatArg(u"Column type")});
    if (type == kTdbColRelation) {
      if (relColumns.size() >= 10) return FServices.SetLastError(kTdbeTooManyLinkFields, u"");
      const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(&def);
      const std::u16string owner(BaseRelation != nullptr ? BaseRelation->FileName() : StoragePath);
      // A relation table that the base relation already has is kept, so its column is not queued
      // for creation.
      if (BaseRelation == nullptr || !BaseRelation->HasRelTable(TTdbRelation::CalcRelTableFileName(
                                         dwExtractFileBaseName(owner), def.Name(), Level)))
        relColumns.push_back({def.Name(), adl != nullptr ? adl->LinkedTable() : u""});
    }
    std::u16string text;
    int32_t number = 0;
    ColumnArguments(def, text, number);
    const std::u16string formula = TTdbServices::GetCalculationDef(def.Calculation(), Level);
    const int16_t added = table.AddColumn(def.Name(), static_cast<int8_t>(type), number,
                                          def.Options() & 0xFFFF, text, formula);
    // Nothing is registered yet, so returning here simply destroys the table object.
    if (added < 0) return static_cast<int16_t>(-FServices.LastErrorCode());
  }
  table.OpenForTranslate();
  std::unique_ptr<TTdbRelation> relation = std::move(created);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;

  // With the relation registered, no path may return before FreeRelation. Failures are therefore
  // gathered in result, and later steps are skipped while it is not 0.
  int16_t result = 0;
  // Keeps the first failure and ignores later ones. A bare "already set" code is replaced by the
  // negated last error, so with 71 recorded the result is -71.
  auto step = [&](int16_t R) {
    if (result == 0 && R < 0)
      result = R == kTdbErrorAlreadySet && FServices.LastErrorCode() > 0
                   ? static_cast<int16_t>(-FServices.LastErrorCode())
                   : R;
  };
  if (!relColumns.empty() && !table.HasRecordId())
    step(FServices.SetLastError(kTdbeNoRecordIdColumn, baseName));
  TTdbNamedDefs keys, checks, foreignKeys;
  if (result == 0) step(NameDefs(FServices, KeyDefs, nullptr, keys));
  if (result == 0) step(NameDefs(FServices, CheckDefs, u"Check", checks));
  if (result == 0) step(NameDefs(FServices, ForeignKeyDefs, u"FK", foreignKeys));
  // With temDefault both the method and the key come from the database, and the Key argument is
  // ignored.
  table.SetEncryptionMethod(EncryptionMethod == temDefault ? DbEncryptionMethod()
                                                           : EncryptionMethod);
  table.SetKey(std::u16string(EncryptionMethod == temDefault ? std::u16string_view(FKey) : Key));
  bool filesMade = false;
  if (result == 0) {
    step(table.NewFile(*fs, checks, keys, foreignKeys));
    // Set even when NewFile fails, because it may have written some files before failing, and
    // those must be removed too.
    filesMade = true;
  }
  // Entries that are not sort definitions are passed over. CalcIndexDefinition gets only the
  // source text and the uniqueness, so the name has to be carried over afterwards.
  for (int32_t i = 0; result == 0 && i < IndexDefs.Count(); ++i)
    if (const auto* def = dynamic_cast<const TTdbSortDef*>(IndexDefs.GetNamedDef(i))) {
      std::unique_ptr<TTdbSortDef> completed;
      step(table.CalcIndexDefinition(def->Source(), def->IsUnique(), completed));
      if (result != 0) break;
      completed->SetName(def->Name());
      step(table.AddIndex(*completed));
    }
  // Uses the table's own key definitions rather than the local list, because the table has by now
  // named the keys that came without a name.
  if (result == 0) step(table.InitSystemIndexes(table.KeyDefs()));
  // Gives storage to each index that has none so far, with a page size chosen for the expected
  // number of rows. A capacity of 0 or less counts as 1.
  for (int16_t i = table.FirstIndexNo(); result == 0 && i <= table.LastIndexNo(); ++i) {
    TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i));
    if (file == nullptr || file->IsOpen()) continue;
    if (file->NewStorage(static_cast<uint16_t>(Level),
                         file->CalcPageSizeForCapacity(Capacity > 0 ? Capacity : 1)) < 0)
      step(FServices.SetLastError(FServices.LastErrorCode() > 0 ? FServices.LastErrorCode() : 4,
                                  file->Name()));
  }
  if (result == 0) step(table.WriteIndNames(true));
  // Named while every index is still attached: a failure below removes them,
  // with what a refused flush left beside them once the table lets it go.
  TStringList madeFiles;
  TStringList sideFiles;
  if (filesMade) table.GetFileNames(madeFiles);
  if (filesMade) table.GetSideFileNames(sideFiles);
  table.CloseForTranslate();
  if (table.Active()) {
    const int16_t closed = table.Close();
    // A failed close matters only when nothing failed before it; otherwise the earlier cause is
    // kept.
    if (result == 0) result = closed;
  }
  // A half-made table would be taken for a real one by the next open.
  if (result < 0 && filesMade) {
    // Saved because deleting the files may overwrite the last error, and the caller should see why
    // the creation failed.
    const int16_t code = FServices.LastErrorCode();
    const std::u16string message = FServices.LastErrorMsg();
    for (int32_t i = 0; i < madeFiles.Count(); ++i)
      if (fs->FileExists(madeFiles[i])) fs->DeleteFile(madeFiles[i]);
    FServices.SetLastErrorMsgPos(code, message, 0, u"");
  }
  // Ends the life of table, which is why both file lists had to be filled earlier.
  FreeRelation(idx);
  if (result < 0)
    for (int32_t i = 0; i < sideFiles.Count(); ++i)
      if (fs->FileExists(sideFiles[i])) fs->DeleteFile(sideFiles[i]);
  CheckFiles(1);

  // The relation tables of the relation columns, beside the table.
  const std::u16string owner = BaseRelation != nullptr ? std::u16string(BaseRelation->FileName())
                                                       : std::u16string(StoragePath);
  // Tells a failure in the loop below from an earlier one, whose files are already gone.
  const bool tableMade = result == 0;
  std::vector<std::u16string> madeRelTables;
  for (size_t i = 0; result == 0 && RelFieldsMode != rfmNone && i < relColumns.size(); ++i) {
    const std::u16string path = dwExpandRelativePath(
        dwExtractFileDir(fileName), TTdbRelation::CalcRelTableFileName(dwExtractFileBaseName(owner),
                                                                       relColumns[i].Name, Level));
    // The path is not entered in madeRelTables, which is what spares the existing file during the
    // cleanup.
    if (fs->FileExists(path)) {
      result = FServices.SetLastError(kTdbeFileExists, {FormatArg(path)});
      break;
    }
    // "@" stands for the table itself, a relation between its own records.
    const std::u16string target =
        relColumns[i].LinkedTable == u"@" ? owner : relColumns[i].LinkedTable;
    // A relation table has two link columns: for owner Orders and target Items they are O-Orders
    // and R-Items. The prefixes keep them apart when a table is related to itself.
    TTdbColumnDefs links;
    links.Add(std::make_unique<TTdbAdlColumnDef>(
        u"O-" + dwExtractFileBaseName(owner), TTdbDataType::GetDataType(kTdbColLink, false, Level),
        0, dwExtractFileBaseName(owner)));
    links.Add(std::make_unique<TTdbAdlColumnDef>(
        u"R-" + dwExtractFileBaseName(target), TTdbDataType::GetDataType(kTdbColLink, false, Level),
        0, dwExtractFileBaseName(target)));
    const TTdbNamedDefs none;
    // The recursion ends after one level, because the inner table has only link columns and so
    // queues nothing. Ten times the rows are expected, 1000000 becoming 10000000, but from
    // 214748364 on the capacity is passed unchanged, since the product could overflow.
    result = CreateTable(path, Collation, temNone, u"", Level,
                         Capacity > 0 && Capacity < INT32_MAX / 10 ? Capacity * 10 : Capacity,
                         links, none, none, none, none, rfmAll, nullptr);
    if (result == 0) madeRelTables.push_back(path);
  }
  // A relation table that could not be made takes the table and the
  // relation tables made before it along: a table without its relation
  // tables would not open. A relation table found in place stays.
  if (result < 0 && tableMade) {
    // DeleteTable and DeleteFile can both change the last error, so the cause is put back once
    // they are done.
    const int16_t code = FServices.LastErrorCode();
    const std::u16string message = FServices.LastErrorMsg();
    for (const std::u16string& rel : madeRelTables)
      DeleteTable(rel, u"", rfmNone, {});
    for (int32_t i = 0; i < madeFiles.Count(); ++i)
      if (fs->FileExists(madeFiles[i])) fs->DeleteFile(madeFiles[i]);
    FServices.SetLastErrorMsgPos(code, message, 0, u"");
  }
  return result;
}

// Makes an empty table with the columns of R. Rows, keys, checks, foreign keys and indexes are not
// carried over, and the new table is not opened.
int16_t TTdbCatalog::CloneRelation(TTdbRltnIdx R, std::u16string_view FN, int32_t,
                                   int16_t Version) {
  TTdbRelation* relation = GetRelation(R);
  if (relation == nullptr) return FServices.SetLastError(kTdbeNoBaseTable, u"");
  // A Version of 0 or less means the relation's own level, and anything above 6 is cut to 6.
  const int16_t level = std::min<int16_t>(Version > 0 ? Version : relation->Level(), 6);
  const auto* base = dynamic_cast<const TTdbBaseTable*>(relation);
  // Another relation keeps no collation: the clone takes the default one
  // (a name "*" would be refused as unknown).
  const std::u16string collation = base != nullptr ? base->GetCollationName() : u"";
  const int32_t capacity = base != nullptr ? base->Capacity() : 1000000;
  TTdbColumnDefs columns;
  // Column numbers start at 1. The definitions are cloned because the list owns its entries while
  // the relation keeps its own.
  for (int16_t col = 1; col <= relation->ColumnCount(); ++col)
    columns.Add(relation->GetColumnDef(col)->Clone());
  const TTdbNamedDefs none;
  return CreateTable(FN, collation, temNone, Key(), level, capacity, columns, none, none, none,
                     none, rfmAll);
}

// Returns the relation number of the open table, or a negative code. The random suffix lets
// several tables with the same TableName exist side by side.
int16_t TTdbCatalog::CreateAndOpenTempTable(std::u16string_view TableName,
                                            const TTdbColumnDefs& ColumnDefs) {
  std::random_device seed;
  std::uniform_int_distribution<int> letter(0, 25);
  const TTdbNamedDefs none;
  // In memory: nobody else reads these tables, and a result that fits its
  // bound needs no file on disk (past it the table spills into the private
  // directory).
  const std::u16string& dir = FServices.MemoryFileSystem().Directory();
  std::u16string path;
  int16_t result = 0;
  // Another name while the name may be the reason, but a fault that stays
  // (a directory that takes no file) fails every attempt and ends the
  // tries.
  constexpr int kNameAttempts = 16;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Gives names such as CheckResults_ followed by eight letters. With 26 choices for each there
    // are about 209 billion suffixes, so a second attempt is rarely due to a clash.
    std::u16string name(TableName);
    name += u'_';
    for (int i = 0; i < 8; ++i)
      name += static_cast<char16_t>(u'a' + letter(seed));
    path = dwComposeFileName(dir, name, u".tdbt");
    result =
        CreateTable(path, u"", temDefault, u"", 6, 1000000, ColumnDefs, none, none, none, none);
    // Any other result leaves the loop at once, success included. After the last attempt result
    // still holds the failure and is returned below.
    if (result != TdbFailure(kTdbeFileExists) && result != TdbFailure(kTdbeTableAlreadyOpen) &&
        result != TdbFailure(kTdbeFileWriteError))
      break;
  }
  if (result < 0) return result;
  // Needed because CreateTable unregisters the table it has made.
  const int16_t idx = OpenTable(path, u"", 0x109, true, true, true);
  if (idx < 1) return FServices.SetLastError(kTdbeExpressionTooComplex, path);
  // The mark also keeps the table out of BackupDatabase, which neither flushes nor copies
  // temporary tables.
  GetRelation(idx)->Temporary = true;
  return idx;
}

// Checks one relation, or all of them when RltnIdx is 0, and returns the number of an open report
// table that the caller has to close. A negative value is a failure, and 0 means that no such
// relation exists.
int16_t TTdbCatalog::CheckTable(TTdbRltnIdx RltnIdx, const TTdbProgressFunc& ProgFun) {
  if (RltnIdx != 0 && GetRelation(RltnIdx) == nullptr) return 0;
  constexpr int16_t kLevel = 6;
  TTdbColumnDefs columns;
  // Nullability has to be stated twice for a column, once in its data type and once in its
  // options.
  auto text = [&](const char16_t* Name, int32_t Length, bool Nullable) {
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        Name, TTdbDataType::GetStringType(kTdbColString, Nullable, Length, u"", kLevel),
        Nullable ? kTdbColOptNullable : 0, u""));
  };
  text(u"TableName", 40, true);
  columns.Add(
      std::make_unique<TTdbEnumColumnDef>(u"ObjectType", u"Meta,Table,Index,Blob", 0, kLevel));
  text(u"ObjectName", 40, true);
  columns.Add(TTdbColumnDef::CreateColumnDef(
      u"Severity", TTdbDataType::GetDataType(kTdbColByte, false, kLevel), 0));
  text(u"Description", 255, false);
  const int16_t report = CreateAndOpenTempTable(u"CheckResults", columns);
  if (report < 0) return report;
  TTdbRelation& results = *GetRelation(report);
  if (RltnIdx != 0) {
    // A failed check hands back no report: close it rather than leave it
    // registered with nobody to close it.
    if (const int16_t checked = GetRelation(RltnIdx)->Check(results, ProgFun); checked < 0) {
      CloseKeepingLastError(report);
      return checked;
    }
    return report;
  }
  // Starts as the report's number, so that a run without failures returns it unchanged.
  int16_t result = report;
  // The report is itself a registered relation and is skipped, or it would be checked while it is
  // being filled. A failure does not stop the loop: the remaining tables are still checked, and
  // the last failing code is returned.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TTdbRelation* relation = GetRelation(i); relation != nullptr && i != report)
      if (const int16_t checked = relation->Check(results, ProgFun); checked < 0) result = checked;
  if (result < 0) CloseKeepingLastError(report);
  return result;
}

// Closing may set an error of its own, so code and message are read before it and put back after
// it.
void TTdbCatalog::CloseKeepingLastError(TTdbRltnIdx RltnIdx) {
  const int16_t code = FServices.LastErrorCode();
  const std::u16string message = FServices.LastErrorMsg();
  TryCloseRelation(RltnIdx, true, true);
  FServices.SetLastErrorMsgPos(code, message, 0, u"");
}

}  // namespace tdb
