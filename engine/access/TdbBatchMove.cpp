#include "engine/access/TdbBatchMove.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngExport.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/access/TdbFieldDefs.h"
#include "engine/access/TdbTable.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIdentifiers.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwTextUtils.h"
#include "engine/tables/TdbWriteScope.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Variant.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

// The move whose progress the engine's call-backs on this thread report.
thread_local TTdbBatchMove* CurrentBatchMove = nullptr;

// Makes Move the thread's current move until the scope ends.
class TCurrentMoveScope {
 public:
  explicit TCurrentMoveScope(TTdbBatchMove* Move) : FPrevious(CurrentBatchMove) {
    CurrentBatchMove = Move;
  }
  TCurrentMoveScope(const TCurrentMoveScope&) = delete;
  TCurrentMoveScope& operator=(const TCurrentMoveScope&) = delete;
  ~TCurrentMoveScope() { CurrentBatchMove = FPrevious; }

 private:
  TTdbBatchMove* FPrevious;
};

std::u16string Trim(std::u16string_view Text) {
  size_t first = 0, last = Text.size();
  while (first < last && Text[first] <= u' ')
    ++first;
  while (last > first && Text[last - 1] <= u' ')
    --last;
  return std::u16string(Text.substr(first, last - first));
}

// The number after a leading "$", or 0 when Text is not of that form.
int32_t DollarNumber(std::u16string_view Text) {
  int32_t number = 0;
  if (Text.size() < 2 || Text[0] != u'$' || !dwTryStrToInt(Text.substr(1), number)) return 0;
  return number > 0 ? number : 0;
}

// A mapping line split at its first "=": without one the whole line is the
// name and the value is empty.
std::pair<std::u16string, std::u16string> SplitMapping(std::u16string_view Line) {
  const size_t eq = Line.find(u'=');
  if (eq == std::u16string_view::npos) return {std::u16string(Line), {}};
  return {std::u16string(Line.substr(0, eq)), std::u16string(Line.substr(eq + 1))};
}

// The pair of a data-set move's mapping: target and source name, an empty
// source meaning the target's name.
std::pair<std::u16string, std::u16string> MappingPair(std::u16string_view Line) {
  auto [target, source] = SplitMapping(Line);
  if (source.empty()) source = target;
  return {target, source};
}

// The field a mapping names: a field name, else "$" and a 1-based number.
db::TField* MappedField(db::TDataSet& DataSet, std::u16string_view Name) {
  if (db::TField* field = DataSet.FindField(Name)) return field;
  const int32_t number = DollarNumber(Name);
  if (number >= 1 && number <= DataSet.FieldCount()) return DataSet.Fields().Fields(number - 1);
  return nullptr;
}

TTdbDataType EngineTypeOf(db::TField& Field) {
  auto* dataSet = dynamic_cast<TTdbDataSet*>(Field.DataSet());
  if (dataSet == nullptr) return TTdbDataType::dtUnknown;
  TTdbFieldDef* def = dataSet->TdbDefOf(Field);
  return def != nullptr ? def->DataTypeTdb() : TTdbDataType::dtUnknown;
}

bool IsTextType(TTdbDataType Type) {
  return Type == TTdbDataType::dtString || Type == TTdbDataType::dtMemo ||
         Type == TTdbDataType::dtWideString || Type == TTdbDataType::dtWideMemo;
}

std::u16string DataSetTableName(const TTdbDataSet& DataSet) {
  if (auto* table = dynamic_cast<const TTdbTable*>(&DataSet)) return table->TableName();
  return DataSet.Name();
}

// What a target field of tbmCopy will be: its name and whether it is an
// automatic number.
struct TPlannedField {
  std::u16string Name;
  bool AutoInc;
};

}  // namespace

TTdbBatchMove::TTdbBatchMove(db::TComponent* AOwner) : TComponent(AOwner) {}

TTdbBatchMove::~TTdbBatchMove() {
  SetTdbDataSet(nullptr);
  SetDataSet(nullptr);
}

void TTdbBatchMove::SetTdbDataSet(TTdbDataSet* Value) {
  if (FTdbDataSet == Value) return;
  if (FTdbDataSet != nullptr && FTdbDataSet != FDataSet) FTdbDataSet->RemoveFreeNotification(this);
  FTdbDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTdbBatchMove::SetDataSet(db::TDataSet* Value) {
  if (FDataSet == Value) return;
  if (FDataSet != nullptr && FDataSet != FTdbDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTdbBatchMove::Notification(db::TComponent* AComponent, db::TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != db::TOperation::opRemove) return;
  if (AComponent == FTdbDataSet) FTdbDataSet = nullptr;
  if (AComponent == FDataSet) FDataSet = nullptr;
}

void TTdbBatchMove::SetMappings(const db::TStringList& Value) {
  FMappings.Clear();
  for (int32_t i = 0; i < Value.Count(); ++i)
    FMappings.Add(Value.Strings(i));
}

void TTdbBatchMove::SetMappings(const std::vector<std::u16string>& Value) {
  FMappings.Clear();
  for (const std::u16string& line : Value)
    FMappings.Add(line);
}

int16_t TTdbBatchMove::ProgressCallback(int32_t Achieved, int32_t Total) {
  if (Total == 0) Total = Achieved == 0 ? 100 : Achieved;
  TTdbBatchMove* move = CurrentBatchMove;
  if (move == nullptr || !move->OnProgress) return 0;
  const double percent =
      dwRoundHalfEven(static_cast<double>(Achieved) * 100.0 / static_cast<double>(Total));
  bool stop = false;
  move->OnProgress(*move,
                   static_cast<uint8_t>(percent < 0     ? 0
                                        : percent > 255 ? 255
                                                        : percent),
                   stop);
  return stop ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Execute

void TTdbBatchMove::Execute() {
  if (FTdbDataSet == nullptr)
    db::DatabaseErrorFmt(u"No DuzudOZ data set defined for batch move %s.", {Name()});
  if (!FTdbDataSet->Active() && FTdbDataSet->DatabaseName().empty())
    db::DatabaseErrorFmt(u"DuzudOZ data set %s must be open or have database set.",
                         {FTdbDataSet->Name()});
  if (FFileName.empty() && FDataSet == nullptr)
    db::DatabaseErrorFmt(u"%s: Either FileName or DataSet must be set for batch move.", {Name()});

  TCurrentMoveScope current(this);
  TTdbDataSet& engineSet = *FTdbDataSet;
  engineSet.DisableControls();
  // The deferred rows are stored, or taken back, under the session's work
  // lock, as a routine's are: its unlock thread, which flushes the tables
  // the session has let go, must not work on them beside the store, nor
  // leave its errors in the session's last error meanwhile. Taken at the
  // store only: the move's own calls take it one by one, and between them
  // the session's idle tables are let go as usual. Made before the writes,
  // it is given up after them, whichever way they end.
  TTdbWorkScope work;
  auto holdWork = [&] {
    TTdbDatabase* database = engineSet.Database();
    TTdbLocalSession* session =
        database != nullptr ? GetLocalSessionOf(database->Handle()) : nullptr;
    if (session != nullptr && !work.owns_lock()) work = TdbWorkOf(*session);
  };
  // The rows reach the files once, at the end of the move.
  TTdbWriteScope writes;
  try {
    if (FDataSet != nullptr)
      MoveDataSets();
    else
      MoveFile();
    holdWork();
    if (writes.Close() < 0)
      RaiseEngineErrorFmt(engineSet.Database() ? engineSet.Database()->Handle() : 0,
                          u"Writing the rows of batch move %s", {Name()}, kTdbrEngineError.Value());
  } catch (...) {
    holdWork();
    try {
      if (FDirection == TBatchMoveDirection::bmdImport && engineSet.Active()) engineSet.Refresh();
    } catch (...) {
      // The move's own error is the one to report.
    }
    engineSet.EnableControls();
    throw;
  }
  try {
    if (FDirection == TBatchMoveDirection::bmdImport && engineSet.Active()) engineSet.Refresh();
  } catch (...) {
    engineSet.EnableControls();
    throw;
  }
  engineSet.EnableControls();
}

// ---------------------------------------------------------------------------
// File moves

void TTdbBatchMove::MoveFile() {
  if (!FTdbDataSet->Active()) db::DatabaseError(u"DuzudOZ data set for batch move is not open.");
  if (FDirection == TBatchMoveDirection::bmdExport)
    ExportToFile();
  else
    ImportFromFile();
}

void TTdbBatchMove::ExportToFile() {
  if (FTableType > api::tffTdb) db::DatabaseError(u"Cannot export to this data format.");
  TTdbDataSet& dataSet = *FTdbDataSet;
  const int16_t handle = dataSet.Handle();
  const int16_t count = std::max<int16_t>(TdbTableGetNumFields(handle).Value(), 0);
  std::vector<int16_t> columns(static_cast<size_t>(count));
  for (int16_t i = 0; i < count; ++i)
    columns[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  int32_t result = 0;
  switch (FTableType) {
    case api::tffDBase:
      result =
          TdbTableExportToDBase(handle, FFileName, FCharSet, columns, FFilter, ProgressCallback);
      break;
    case api::tffSDF:
      result = TdbTableExportToText(handle, FFileName, FQuote, FSeparator, FColumnNames, FCharSet,
                                    columns, FFilter, ProgressCallback);
      break;
    case api::tffMyBase:
      result = TdbTableExportToXml(handle, FFileName, columns, FFilter, ProgressCallback);
      break;
    case api::tffTdb:
      result = TdbTableExportToTdb(handle, FFileName, columns, FFilter, ProgressCallback);
      break;
  }
  FMovedCount = result;
  if (result == kTdbrInvalidTable.Value())
    db::DatabaseErrorFmt(
        u"%s: \"%s\" must be an open database table (not a result set and not a detail table).",
        {Name(), dataSet.Name()});
  if (result < 0)
    RaiseEngineErrorFmt(dataSet.Database() ? dataSet.Database()->Handle() : 0,
                        u"Exporting from data set component \"%s\" into file \"%s\"",
                        {dataSet.Name(), FFileName}, static_cast<int16_t>(result));
}

std::vector<int16_t> TTdbBatchMove::ImportColumns() {
  const int16_t handle = FTdbDataSet->Handle();
  const int16_t count = std::max<int16_t>(TdbTableGetNumFields(handle).Value(), 0);
  std::vector<int16_t> columns(static_cast<size_t>(count), 0);
  auto isRecordId = [&](int16_t FieldNo) {
    return TdbTableGetDataType(handle, FieldNo).Value() == kTdbColRecordId;
  };
  if (FMappings.Count() == 0) {
    for (int16_t i = 1; i <= count; ++i)
      if (!isRecordId(i)) columns[static_cast<size_t>(i - 1)] = i;
    return columns;
  }
  for (int32_t m = 0; m < FMappings.Count(); ++m) {
    auto [targetText, sourceText] = SplitMapping(FMappings.Strings(m));
    const std::u16string target = Trim(targetText);
    int32_t fieldNo = TdbTableGetFieldNo(handle, target).Value();
    if (fieldNo <= 0) fieldNo = DollarNumber(target);
    if (fieldNo <= 0 || fieldNo > count)
      db::DatabaseErrorFmt(u"Wrong target column name '%s'", {target});
    const std::u16string source = Trim(sourceText);
    const int32_t sourceNo = DollarNumber(source);
    if (sourceNo <= 0 || sourceNo > 32767)
      db::DatabaseErrorFmt(u"Wrong source column name '%s'", {source});
    if (FRecalcAutoInc && isRecordId(static_cast<int16_t>(fieldNo)))
      db::DatabaseErrorFmt(
          u"Must not import into AutoInc field \"%s\" if property RecalcAutoInc "
          u"is set",
          {target});
    columns[static_cast<size_t>(fieldNo - 1)] = static_cast<int16_t>(sourceNo);
  }
  return columns;
}

void TTdbBatchMove::ImportFromFile() {
  if (FTableType == api::tffMyBase || FTableType > api::tffTdb)
    db::DatabaseError(u"Cannot import from this table format.");
  TTdbDataSet& dataSet = *FTdbDataSet;
  const std::vector<int16_t> columns = ImportColumns();
  const int16_t handle = dataSet.Handle();
  const bool keepIds = !FRecalcAutoInc;
  FProblemCount = 0;
  int32_t result = 0;
  switch (FTableType) {
    case api::tffDBase:
      result = TdbTableImportFromDBase(handle, FFileName, FMode, FCharSet, columns, FFilter, u"",
                                       keepIds, ProgressCallback, FProblemCount);
      break;
    case api::tffSDF:
      result = TdbTableImportFromText(handle, FFileName, FMode, FQuote, FSeparator, FColumnNames,
                                      FCharSet, columns, FFilter, u"", keepIds, ProgressCallback,
                                      FProblemCount);
      break;
    default:
      result = TdbTableImportFromTdb(handle, FFileName, u"", u"", FMode, columns, FFilter, u"",
                                     keepIds, ProgressCallback, FProblemCount);
      break;
  }
  FMovedCount = result;
  if (result < 0)
    RaiseEngineErrorFmt(dataSet.Database() ? dataSet.Database()->Handle() : 0,
                        u"Importing from file %s into table %s",
                        {FFileName, DataSetTableName(dataSet)}, static_cast<int16_t>(result));
}

// ---------------------------------------------------------------------------
// Moves between data sets

void TTdbBatchMove::MoveDataSets() {
  db::TDataSet& engineSet = *FTdbDataSet;
  db::TDataSet& other = *FDataSet;
  const bool exporting = FDirection == TBatchMoveDirection::bmdExport;
  db::TDataSet& source = exporting ? engineSet : other;
  db::TDataSet& target = exporting ? other : engineSet;
  if (FMode != api::tbmAppend && dynamic_cast<TTdbTable*>(&target) == nullptr)
    db::DatabaseError(u"Export to non-DuzudOZ table only works in append mode");
  if (!source.Active()) db::DatabaseError(u"Source data set must be open for the batch move");

  other.DisableControls();
  try {
    if (FMode == api::tbmCopy) RecreateTarget(source, target);
    MoveRows(source, target);
  } catch (...) {
    other.EnableControls();
    throw;
  }
  other.EnableControls();
}

std::vector<TTdbBatchMove::TFieldPair> TTdbBatchMove::BuildFieldMap(db::TDataSet& Source,
                                                                    db::TDataSet& Target) {
  std::vector<TFieldPair> pairs;
  if (FMappings.Count() > 0) {
    for (int32_t m = 0; m < FMappings.Count(); ++m) {
      auto [targetName, sourceName] = MappingPair(FMappings.Strings(m));
      db::TField* targetField = MappedField(Target, targetName);
      if (targetField == nullptr)
        db::DatabaseErrorFmt(u"Unknown target column name \"%s\".", {targetName});
      db::TField* sourceField = MappedField(Source, sourceName);
      if (sourceField == nullptr)
        db::DatabaseErrorFmt(u"Unknown source column name \"%s\".", {sourceName});
      if (FRecalcAutoInc && targetField->DataType() == db::TFieldType::ftAutoInc)
        db::DatabaseErrorFmt(
            u"TdbBatchMove cannot assign to AutoInc field \"%s\", if property "
            u"RecalcAutoInc is set",
            {targetField->FieldName()});
      pairs.push_back(PairOf(*targetField, *sourceField));
    }
  } else {
    for (int32_t i = 0; i < Target.FieldCount() && i < Source.FieldCount(); ++i) {
      db::TField* targetField = Target.Fields().Fields(i);
      if (FRecalcAutoInc && targetField->DataType() == db::TFieldType::ftAutoInc) continue;
      pairs.push_back(PairOf(*targetField, *Source.Fields().Fields(i)));
    }
  }
  for (const TFieldPair& pair : pairs)
    pair.Target->SetReadOnly(false);
  return pairs;
}

void TTdbBatchMove::RecreateTarget(db::TDataSet& Source, db::TDataSet& Target) {
  auto& table = dynamic_cast<TTdbTable&>(Target);
  auto* engineSource = dynamic_cast<TTdbDataSet*>(&Source);
  const int32_t level = engineSource != nullptr ? engineSource->TableLevel() : 6;

  // The source definitions the target takes, in the target's order.
  struct TTaken {
    std::u16string Name;
    int32_t SourceIndex;
  };
  std::vector<TTaken> taken;
  const int32_t sourceDefCount =
      engineSource != nullptr ? engineSource->FieldDefsTdb().Count() : Source.FieldDefs().Count();
  auto sourceIndexOf = [&](std::u16string_view Name) {
    return engineSource != nullptr ? engineSource->FieldDefsTdb().IndexOf(Name)
                                   : Source.FieldDefs().IndexOf(Name);
  };
  if (FMappings.Count() > 0) {
    for (int32_t m = 0; m < FMappings.Count(); ++m) {
      auto [name, value] = MappingPair(FMappings.Strings(m));
      const int32_t index = sourceIndexOf(value);
      if (index < 0) db::DatabaseErrorFmt(u"Unknown source column name \"%s\".", {value});
      taken.push_back({name, index});
    }
  } else {
    for (int32_t i = 0; i < sourceDefCount; ++i)
      taken.push_back({u"", i});
  }
  auto sourceDefName = [&](int32_t Index) -> std::u16string {
    return engineSource != nullptr ? engineSource->FieldDefsTdb().FieldDefs(Index).Name()
                                   : Source.FieldDefs().Items(Index)->Name();
  };
  auto sourceDefIsAutoInc = [&](int32_t Index) {
    return engineSource != nullptr
               ? engineSource->FieldDefsTdb().FieldDefs(Index).DataTypeTdb() ==
                     TTdbDataType::dtAutoInc
               : Source.FieldDefs().Items(Index)->DataType() == db::TFieldType::ftAutoInc;
  };
  std::vector<TPlannedField> planned;
  for (TTaken& t : taken) {
    if (t.Name.empty()) t.Name = sourceDefName(t.SourceIndex);
    if (level <= 3 && TdbCheckIdentifier(t.Name) != 0) t.Name = TdbMakeIdentifier(t.Name);
    planned.push_back({t.Name, sourceDefIsAutoInc(t.SourceIndex)});
  }

  // The field map of the new table, checked before the old one goes.
  auto plannedIndex = [&](std::u16string_view Name) -> int32_t {
    for (size_t i = 0; i < planned.size(); ++i)
      if (db::SameText(planned[i].Name, Name)) return static_cast<int32_t>(i);
    const int32_t number = DollarNumber(Name);
    return number >= 1 && number <= static_cast<int32_t>(planned.size()) ? number - 1 : -1;
  };
  for (int32_t m = 0; m < FMappings.Count(); ++m) {
    auto [targetName, sourceName] = MappingPair(FMappings.Strings(m));
    const int32_t index = plannedIndex(targetName);
    if (index < 0) db::DatabaseErrorFmt(u"Unknown target column name \"%s\".", {targetName});
    if (MappedField(Source, sourceName) == nullptr)
      db::DatabaseErrorFmt(u"Unknown source column name \"%s\".", {sourceName});
    if (FRecalcAutoInc && planned[static_cast<size_t>(index)].AutoInc)
      db::DatabaseErrorFmt(
          u"TdbBatchMove cannot assign to AutoInc field \"%s\", if property "
          u"RecalcAutoInc is set",
          {planned[static_cast<size_t>(index)].Name});
  }

  // The definitions of the new table; a field they cannot describe raises
  // while the old table is still there.
  table.Close();
  const std::u16string oldFile = table.TableFileName();
  RecoverTarget(table, oldFile);
  const bool existed = table.Exists();
  table.SetTableLevel(level);
  table.IndexDefs().Clear();
  table.FulltextIndexDefs().Clear();
  table.ForeignKeyDefs().Clear();
  table.Constraints().Clear();
  TTdbFieldDefs& defs = table.FieldDefsTdb();
  defs.ClearAll();
  for (const TTaken& t : taken) {
    if (engineSource != nullptr) {
      TTdbFieldDef& from = engineSource->FieldDefsTdb().FieldDefs(t.SourceIndex);
      TTdbFieldDef& def = defs.Add(t.Name, from.DataTypeTdb(), from.Required(), from.Size());
      def.SetPrecision(from.Precision());
      def.SetSpecification(from.Specification());
      def.SetIsSpecial(from.IsSpecial());
    } else {
      const db::TFieldDef& from = *Source.FieldDefs().Items(t.SourceIndex);
      TTdbFieldDef& def =
          defs.Add(t.Name, TdbFieldTypeToDataType(from.DataType()), from.Required(), from.Size());
      def.SetPrecision(from.Precision());
    }
  }
  // Each field's spec record is made while the old table is still there: a field the engine cannot
  // take raises before anything is lost.
  for (int32_t i = 0; i < defs.Count(); ++i)
    TTdbTable::FieldSpecOf(defs.FieldDefs(i), level);

  if (!existed) {
    table.CreateTable();
    return;
  }
  ReplaceTarget(table, oldFile);
}

namespace {

// The names under which a copy makes the new table while the old one still
// stands, and keeps the old one while the new one takes its name: beside
// the table, as its session finds them.
struct TSpareNames {
  std::u16string Name;  // the table's own file name alone
  std::u16string Fresh;
  std::u16string Kept;
};

TSpareNames SpareNames(const std::u16string& TableName, const std::u16string& File) {
  std::u16string dir, base, ext, ignored;
  dwSplitFileName(TableName, dir, ignored, ignored);
  dwSplitFileName(File, ignored, base, ext);
  TSpareNames names;
  names.Name = base + ext;
  names.Fresh = dir + u"~new~" + names.Name;
  names.Kept = dir + u"~old~" + names.Name;
  return names;
}

bool TableExists(int16_t Session, const std::u16string& Name) {
  return TdbSessExistsTable(Session, Name) == TTdbResult(1);
}

}  // namespace

void TTdbBatchMove::RecoverTarget(TTdbTable& Table, const std::u16string& OldFile) {
  const int16_t session = Table.GetDatabase().Handle();
  const TSpareNames names = SpareNames(Table.TableName(), OldFile);
  // An old table that a copy failing among its renames left under its
  // spare name, with nothing under its own and no list of moves that its
  // open would take back: its rows are nowhere else.
  if (TableExists(session, Table.TableName()) || !TableExists(session, names.Kept)) return;
  TdbSessCloseUnneededTables(session);
  CheckEngineResult(TdbSessRenameTable(session, names.Kept, names.Name, Table.Password()).Value(),
                    session, u"Renaming table %s", {names.Kept});
}

void TTdbBatchMove::ReplaceTarget(TTdbTable& Table, const std::u16string& OldFile) {
  // The new table is made beside the old one under a name of its own and
  // takes the old one's name in one change of file names, which the old
  // table's next open completes or takes back: a disk that fails while the
  // new one is made or renamed, or a process killed among the renames,
  // leaves the table under its name wholly the old one or wholly the new.
  const int16_t session = Table.GetDatabase().Handle();
  const std::u16string name = Table.TableName();
  const std::u16string password = Table.Password();
  const TSpareNames names = SpareNames(name, OldFile);
  TdbSessCloseUnneededTables(session);
  // Left by a copy that failed on the way.
  CheckEngineResult(
      TdbSessClearSpareTables(session, OldFile, names.Fresh, names.Kept, password).Value(), session,
      u"Renaming table %s", {name});
  const auto dropFresh = [&] {
    TdbSessCloseUnneededTables(session);
    TdbSessClearSpareTables(session, OldFile, names.Fresh, u"", password);
  };
  Table.SetTableName(names.Fresh);
  try {
    Table.CreateTable();
  } catch (...) {
    Table.SetTableName(name);
    dropFresh();
    throw;
  }
  Table.SetTableName(name);
  TdbSessCloseUnneededTables(session);
  try {
    CheckEngineResult(
        TdbSessReplaceTable(session, OldFile, names.Fresh, names.Kept, password).Value(), session,
        u"Renaming table %s", {name});
  } catch (...) {
    // Taken back, the new table is only a spare; moves left to the old
    // table's next open keep it, which then goes with the next copy.
    dropFresh();
    throw;
  }
}

TTdbBatchMove::TFieldPair TTdbBatchMove::PairOf(db::TField& Target, db::TField& Source) const {
  TFieldPair pair{&Target, &Source, EngineTypeOf(Target), EngineTypeOf(Source)};
  auto* engineTarget = dynamic_cast<TTdbDataSet*>(Target.DataSet());
  pair.EngineTarget = engineTarget != nullptr;
  pair.NullAsEmpty =
      pair.EngineTarget && IsTextType(pair.TargetType) && engineTarget->TableLevel() < 4;
  // Text and floating-point values read as they are stored; links and
  // relations are read and written by their own rules.
  const db::TFieldType type = Target.DataType();
  auto special = [](TTdbDataType Type) {
    return Type == TTdbDataType::dtLink || Type == TTdbDataType::dtRelation;
  };
  pair.Native = (type == db::TFieldType::ftString || type == db::TFieldType::ftWideString ||
                 type == db::TFieldType::ftFloat) &&
                Source.DataType() == type && Source.DataSize() == Target.DataSize() &&
                !Source.IsBlob() && !Target.IsBlob() && !special(pair.TargetType) &&
                !special(pair.SourceType);
  auto* engineSource = dynamic_cast<TTdbDataSet*>(Source.DataSet());
  pair.Stored = engineTarget != nullptr && engineSource != nullptr && !pair.NullAsEmpty &&
                engineTarget->CanCopyStoredValue(Target, *engineSource, Source);
  return pair;
}

db::TVariant TTdbBatchMove::ReadValue(const TFieldPair& Pair) const {
  if (FAdlBatchMode == TTdbAdlBatchMode::tamRecordId) {
    if (Pair.SourceType == TTdbDataType::dtLink) return db::TVariant(Pair.Source->AsInteger());
    if (Pair.SourceType == TTdbDataType::dtRelation) return db::TVariant();
  }
  return Pair.Source->AsVariant();
}

void TTdbBatchMove::WriteValue(const TFieldPair& Pair, const db::TVariant& Value) const {
  db::TField& field = *Pair.Target;
  if (Pair.EngineTarget) {
    if (Pair.NullAsEmpty && Value.IsClear()) {
      field.SetAsString(u"");
      return;
    }
    if (FAdlBatchMode == TTdbAdlBatchMode::tamRecordId) {
      if (Pair.TargetType == TTdbDataType::dtLink) {
        field.SetAsInteger(Value.AsInteger());
        return;
      }
      if (Pair.TargetType == TTdbDataType::dtRelation) {
        field.Clear();
        return;
      }
    }
  }
  field.SetAsVariant(Value);
}

void TTdbBatchMove::AssignField(const TFieldPair& Pair) {
  if (Pair.Stored) {
    static_cast<TTdbDataSet*>(Pair.Target->DataSet())
        ->CopyStoredValue(*Pair.Target, *static_cast<TTdbDataSet*>(Pair.Source->DataSet()),
                          *Pair.Source);
    return;
  }
  if (Pair.Native) {
    FValue.assign(static_cast<size_t>(Pair.Target->DataSize()), 0);
    if (Pair.Source->GetData(FValue.data())) {
      // A text ends at its first zero, and at the latest in the last place
      // of the field's room: what follows is not part of the value.
      const size_t unit = Pair.Target->DataType() == db::TFieldType::ftWideString ? 2 : 1;
      if (Pair.Target->DataType() != db::TFieldType::ftFloat && FValue.size() >= unit) {
        size_t end = FValue.size() - unit;
        for (size_t at = 0; at < end; at += unit)
          if (FValue[at] == 0 && (unit == 1 || FValue[at + 1] == 0)) end = at;
        std::fill(FValue.begin() + static_cast<std::ptrdiff_t>(end), FValue.end(), 0);
      }
      Pair.Target->SetData(FValue.data());
      return;
    }
    WriteValue(Pair, db::TVariant());
    return;
  }
  // Blob to blob goes byte for byte: a variant would carry binary data
  // through the code page.
  if (Pair.Source->IsBlob() && Pair.Target->IsBlob() &&
      Pair.Source->DataType() == Pair.Target->DataType() &&
      Pair.SourceType != TTdbDataType::dtRelation) {
    // An empty value still goes through the write stream, which empties
    // the target's value.
    static_cast<db::TBlobField*>(Pair.Target)
        ->SetAsBytes(static_cast<db::TBlobField*>(Pair.Source)->AsBytes());
    return;
  }
  WriteValue(Pair, ReadValue(Pair));
}

bool TTdbBatchMove::ReportRows(int32_t Percent) {
  bool stop = false;
  if (OnProgress) OnProgress(*this, static_cast<uint8_t>(Percent), stop);
  return stop;
}

void TTdbBatchMove::MoveRows(db::TDataSet& Source, db::TDataSet& Target) {
  Target.Open();
  const std::u16string savedFilter = Source.Filter();
  const bool savedFiltered = Source.Filtered();
  auto restoreFilter = [&] {
    Source.SetFilterText(savedFilter);
    Source.SetFiltered(savedFiltered);
  };
  TTdbDataSet* direct = nullptr;
  // The source whose rows such appends read straight through its cursor.
  TTdbDataSet* walked = nullptr;
  try {
    const std::vector<TFieldPair> pairs = BuildFieldMap(Source, Target);
    Source.SetFilterText(FFilter);
    Source.SetFiltered(true);
    FMovedCount = 0;
    ReportRows(0);  // a Stop here does not stop the move
    Source.First();
    const int32_t total = Source.RecordCount();
    auto* table = dynamic_cast<TTdbTable*>(&Target);
    const bool byKey =
        FMode == api::tbmUpdate || FMode == api::tbmAppendUpdate || FMode == api::tbmDelete;
    // Appended rows of stored values need not pass through the target's
    // window and state one by one when nothing watches them there.
    std::vector<TTdbDataSet::TStoredCopy> copies;
    for (const TFieldPair& pair : pairs)
      if (pair.Stored)
        copies.push_back(
            {pair.Target, static_cast<TTdbDataSet*>(pair.Source->DataSet()), pair.Source});
    if (auto* engineTarget = dynamic_cast<TTdbDataSet*>(&Target);
        engineTarget != nullptr && !byKey && copies.size() == pairs.size() &&
        engineTarget->CanAppendStoredRows(copies))
      direct = engineTarget;
    // Such a source need not move its window and state row by row either
    // when nothing watches them there, a progress handler included, which
    // may look at the row just moved; its last step is Next's again.
    if (direct != nullptr && !OnProgress && copies.front().Source->CanReadStoredRows()) {
      walked = copies.front().Source;
      walked->BeginStoredRead(FRow);
    }
    bool stop = false;
    int32_t handled = 0;
    while (!stop && !Source.Eof() && handled < total) {
      if (direct != nullptr) {
        direct->AppendStoredRow(copies, walked != nullptr ? std::span<const uint8_t>(FRow)
                                                          : std::span<const uint8_t>());
        ++FMovedCount;
      } else if (byKey) {
        table->SetKey();
        for (const TFieldPair& pair : pairs)
          if (!pair.Target->IsBlob()) AssignField(pair);
        if (table->GotoKey()) {
          if (FMode == api::tbmDelete)
            table->Delete();
          else
            table->Edit();
        } else if (FMode == api::tbmAppendUpdate) {
          table->Append();
        }
      } else {
        Target.Append();
      }
      if (direct == nullptr && (Target.State() == db::TDataSetState::dsEdit ||
                                Target.State() == db::TDataSetState::dsInsert)) {
        for (const TFieldPair& pair : pairs)
          AssignField(pair);
        Target.Post();
        ++FMovedCount;
      }
      ++handled;
      stop = ReportRows(static_cast<int32_t>(int64_t{handled} * 100 / total));
      if (walked != nullptr) {
        if (!stop && handled < total && walked->ReadStoredRow(FRow)) continue;
        std::exchange(walked, nullptr)->EndStoredRead();
      }
      Source.Next();
    }
    if (direct != nullptr) direct->EndStoredRows();
    if (!FRecalcAutoInc)
      if (auto* engineTable = dynamic_cast<TTdbTable*>(&Target))
        TdbRltnRecalcAutoInc(engineTable->RltnHdl());
  } catch (...) {
    try {
      // The source stands on the row that failed, as Next left it there.
      if (walked != nullptr) walked->EndStoredRead();
      if (direct != nullptr) direct->EndStoredRows();
      if (Target.State() == db::TDataSetState::dsEdit ||
          Target.State() == db::TDataSetState::dsInsert)
        Target.Cancel();
      restoreFilter();
    } catch (...) {
      // The move's own error is the one to report.
    }
    throw;
  }
  restoreFilter();
}

// ---------------------------------------------------------------------------
// The data-set and table methods that run a batch move

namespace {

// A batch move reporting to the data set's own progress handler.
void ForwardProgress(TTdbBatchMove& Move, TTdbDataSet& DataSet) {
  if (!DataSet.OnProgress) return;
  Move.OnProgress = [&DataSet](TTdbBatchMove&, uint8_t Percent, bool& Stop) {
    DataSet.OnProgress(DataSet, Percent, Stop);
  };
}

}  // namespace

int32_t TTdbDataSet::SaveToFile(std::u16string_view FileName, api::TTdbTableFormat Format) {
  TTdbBatchMove move(nullptr);
  move.SetTdbDataSet(this);
  move.SetFileName(FileName);
  move.SetDirection(TBatchMoveDirection::bmdExport);
  move.SetFileType(Format);
  move.SetMode(api::tbmCopy);
  ForwardProgress(move, *this);
  move.Execute();
  return move.MovedCount();
}

int32_t TTdbTable::BatchMove(db::TDataSet& ASource, api::TTdbBatchMode AMode) {
  TTdbBatchMove move(nullptr);
  move.SetTdbDataSet(this);
  move.SetDataSet(&ASource);
  move.SetDirection(TBatchMoveDirection::bmdImport);
  move.SetMode(AMode);
  ForwardProgress(move, *this);
  move.Execute();
  return move.MovedCount();
}

}  // namespace tdb::components
