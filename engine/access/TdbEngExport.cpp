/*
 * Copies rows between a cursor's relation and an external table: Tdb, text, dBase or XML going
 * out, the first three coming in. The routine for a format sets up a driver object and hands it to
 * ExportToExternalTable or ImportFromExternalTable, which run the row loop with its locks,
 * condition, progress and cancelling. Both answer a count of rows or a negative interface code,
 * with the details in the last error of the services. A column map has one entry per relation
 * column, in relation order, holding the external column's number from 1, or 0 for none. The
 * session's CtrlU is the cancel flag, cleared before the rows are visited and again afterwards.
 */
#include "engine/access/TdbEngExport.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/external/TdbDBase.h"
#include "engine/query/external/TdbExtTable.h"
#include "engine/query/external/TdbExtTdb.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Exported rows between two flushes of the target. Only rows written count, so rows the condition
// refuses do not bring a flush nearer.
constexpr int32_t kFlushEvery = 100;

// Index counts from 0. A map shorter than the relation leaves the remaining columns out: with {2,
// 1} and three columns, index 2 gives 0. An empty map therefore names no column at all.
int16_t MapEntry(TColumnList Map, int32_t Index) {
  return Index < static_cast<int32_t>(Map.size()) ? Map[static_cast<size_t>(Index)] : int16_t{0};
}

// The cursor of a local handle; Result names why there is none.
TTdbCursor* LocalCursor(int16_t TableHdl, int32_t& Result) {
  switch (TableHdlKind(TableHdl)) {
    case THdlKind::Remote:
      Result = kTdbrNotSupportedRemote.Value();
      return nullptr;
    case THdlKind::Invalid:
      Result = kTdbrInvalidTable.Value();
      return nullptr;
    case THdlKind::Local:
      break;
  }
  TTdbCursor* cursor = TdbGetCursor(TableHdl);
  if (cursor == nullptr) Result = kTdbrInvalidTable.Value();
  return cursor;
}

// An exception caught by a driver as the last error: an engine error keeps
// its code, a table error its own code (52 when it has none), anything else
// becomes Code with its message.
void StoreException(TTdbServices& Services, const std::exception& E, int16_t Code,
                    std::u16string_view Argument) {
  if (const auto* engine = dynamic_cast<const ETdbEngine*>(&E)) {
    Services.SetLastError(*engine);
  } else if (const auto* table = dynamic_cast<const ETable*>(&E)) {
    Services.SetLastErrorMsgPos(
        table->ErrorCode() > 0 ? static_cast<TdbErrorCode>(table->ErrorCode()) : kTdbeUnknownError,
        table->Message(), 0, u"");
  } else if (Code == kTdbeUnknownError) {
    const auto* plain = dynamic_cast<const Exception*>(&E);
    const std::u16string text = plain != nullptr ? plain->Message() : dwUtf8ToUtf16(E.what());
    Services.SetLastError(kTdbeUnknownError, text);
  } else {
    // The text of E is dropped here; Argument, such as a file name, goes with Code instead.
    Services.SetLastError(Code, Argument);
  }
}

// The stored failure with Line as its line text and position 0.
void SetFailureLine(TTdbServices& Services, std::u16string_view Line) {
  // A failure for which no error was stored still gets a code this way.
  const int16_t code = Services.LastErrorCode() > 0
                           ? static_cast<TdbErrorCode>(Services.LastErrorCode())
                           : kTdbeUnknownError;
  // Copied into its own string first, so that the store below does not depend on the text it
  // replaces.
  const std::u16string message = Services.LastErrorMsg();
  Services.SetLastErrorMsgPos(code, message, 0, Line);
}

// The digits and a minus sign are ASCII, so widening each char gives valid UTF-16.
std::u16string Number(int32_t Value) {
  const std::string digits = std::to_string(Value);
  return {digits.begin(), digits.end()};
}

// Makes a condition over a single relation: the set given to Prepare holds this relation's index
// alone, and Evaluate is later called with that same index. Syntax that yields no condition raises
// an error, so the result is never null.
std::unique_ptr<TTdbCondition> PrepareCondition(TTdbRelation& Relation,
                                                std::u16string_view Condition) {
  std::unique_ptr<TTdbCondition> condition =
      Relation.Services().CreateCondition(Condition, Relation.Level());
  if (!condition) TdbRaise(kTdbeNonCritical, u"No condition of this syntax");
  TTdbRltnIdxSet relations;
  TdbSingleRltnIdxSet(Relation.RltnIdx(), relations);
  condition->Prepare(relations, Relation.RltnIdx(), 0);
  return condition;
}

// The types whose text CopyRowToExternalTable strips of leading blanks.
bool IsNumeric(int16_t Type) {
  return Type == kTdbColInt16 || Type == kTdbColFloat || Type == kTdbColByte ||
         Type == kTdbColLongInt;
}

// The current record of the cursor into a new row of Table. Text is the
// room each value's text is made in, kept from row to row so that a row
// allocates nothing once the longest value has been seen.
void CopyRowToExternalTable(TTdbCursor& Cursor, TExternalTable& Table, TColumnList Map,
                            std::u16string& Text) {
  TTdbRelation& relation = Cursor.Relation();
  TTdbAccessor& accessor = Cursor.Accessor();
  for (int16_t n = 1; n <= relation.ColumnCount(); ++n) {
    const int16_t m = MapEntry(Map, n - 1);
    // An unmapped column is skipped before its text is made. With the map {0, 1} column 1 is left
    // out and column 2 goes to field 0 of the target.
    if (m <= 0) continue;
    const int16_t type = relation.GetDataType(n);
    Text.clear();
    // A blob column that is mapped is written as empty text.
    if (type != kTdbColBlob) {
      const int16_t status = accessor.GetAsString(n, Text);
      if (status < 0) return;
      // A status of 0 counts as no value, whatever the accessor may have left in Text.
      if (status == 0) Text.clear();
      // Turns "  12" into "12". A text of blanks only has no first other character, so all of it
      // is erased instead of passing npos on as a length.
      if (IsNumeric(type))
        Text.erase(0, Text.find_first_not_of(u' ') == std::u16string::npos
                          ? Text.size()
                          : Text.find_first_not_of(u' '));
    }
    Table.SetFieldString(m - 1, Text);
  }
}

}  // namespace

// The steps are map check, read lock, condition, opening the target, rows, close, unlock. The
// first two can fail without anything to undo; every later exit has to give the read lock back.
int32_t ExportToExternalTable(TTdbCursor& Cursor, TExternalTable& Table, int32_t TargetColumnCount,
                              TColumnList Columns, std::u16string_view Condition,
                              api::TTdbProgressFunc ProgFun) {
  TTdbLocalSession& session = Cursor.Session();
  TTdbServices& services = Cursor.Relation().Services();
  TTdbCatalog& catalog = Cursor.Catalog();
  int32_t written = 0;
  // Reads written at the moment of the call: if row 251 fails after 250 were posted, the line text
  // says 250. The error itself must be stored before fail is called, since SetFailureLine only
  // adds the line to it.
  const auto fail = [&]() {
    SetFailureLine(services, u"Erfolgreich exportiert: " + Number(written));
    return kTdbrExportFailed.Value();
  };

  // A map entry past the target's columns would write nowhere; refuse it
  // before the target exists.
  for (int32_t i = 0; i < Cursor.Relation().ColumnCount(); ++i) {
    const int16_t m = MapEntry(Columns, i);
    if (m > TargetColumnCount) {
      services.SetLastError(kTdbeNotADataField, Number(m));
      return fail();
    }
  }

  TTdbRltnIdxSet locked;
  TdbSingleRltnIdxSet(Cursor.RltnIdx(), locked);
  // Held until the last row is written and the target is closed.
  if (catalog.WaitReadFiles(locked) < 0) return fail();

  std::unique_ptr<TTdbCondition> condition;
  if (!Condition.empty()) {
    try {
      condition = PrepareCondition(Cursor.Relation(), Condition);
    } catch (const ETdbEngine& E) {
      services.SetLastError(E);
      // The lock is already held here, and this exit does not pass the EndReadFiles at the end.
      catalog.EndReadFiles(locked);
      return fail();
    }
  }

  const int32_t total = Cursor.GetRowCount();
  // Progress is reported about a hundred times: 2500 rows give a step of 25. With 40 rows the
  // division gives 0, which is raised to 1, as the remainder by 0 below would be undefined.
  const int32_t step = std::max(total / 100, 1);
  int32_t visited = 0;
  std::u16string text;
  bool failed = false;
  if (ProgFun != nullptr) ProgFun(0, total);
  try {
    // Stands outside the inner try, so a target that could not be opened is not closed.
    Table.Open();
    try {
      // A cancel left over from earlier work would otherwise end the loop before its first row.
      session.CtrlU = false;
      // A negative answer from First or Next ends the walk, and so does a cancel.
      for (int32_t r = Cursor.First(); r >= 0 && !session.CtrlU; r = Cursor.Next()) {
        if (!condition || condition->Evaluate(Cursor.RltnIdx(), Cursor.Accessor().RecordPtr())) {
          Table.Append();
          CopyRowToExternalTable(Cursor, Table, Columns, text);
          Table.Post();
          if (++written % kFlushEvery == 0) Table.Flush();
        }
        // The increment stands first in the condition so that rows are counted even without
        // ProgFun. visited counts every row of the walk, written only those that passed the
        // condition. Since ProgFun is asked once per step, its answer of 1 cancels only there.
        if (++visited % step == 0 && ProgFun != nullptr)
          session.CtrlU = ProgFun(visited, total) == 1;
      }
      Table.Close();
    } catch (...) {
      try {
        Table.Close();
      } catch (...) {
        // The first failure is the one to report.
      }
      // Passes on the exception that broke the loop, not one from the Close above.
      throw;
    }
  } catch (const std::exception& E) {
    StoreException(services, E, kTdbeUnknownError, u"");
    failed = true;
  }

  if (ProgFun != nullptr) ProgFun(visited, total);
  catalog.EndReadFiles(locked);
  // A cancelled export still answers the number of rows written; the cancel shows only in the last
  // error. ImportFromExternalTable treats a cancel as a failure.
  if (session.CtrlU) services.SetLastError(kTdbeOperationCanceled, u"");
  session.CtrlU = false;
  return failed ? fail() : written;
}

// Builds each source row in an accessor of its own and then appends, replaces, deletes or skips,
// depending on Mode and on whether a matching record was found. The first row that fails ends the
// import, so ProblemCount ends as 0 or 1. It is not set when the handle is refused or the cursor
// cannot modify.
int32_t ImportFromExternalTable(int16_t TableHdl, TExternalTable& Table, api::TTdbBatchMode Mode,
                                TColumnList ColumnMap, std::u16string_view Condition, bool KeepIds,
                                api::TTdbProgressFunc ProgFun, int32_t& ProblemCount) {
  int32_t result = 0;
  TTdbCursor* cursor = LocalCursor(TableHdl, result);
  // A missing cursor has no session to lock, so the scope then owns nothing. It is declared before
  // the test so that the lock lasts until the function returns.
  const TTdbWorkScope work = cursor != nullptr ? TdbWorkOf(cursor->Session()) : TTdbWorkScope();
  if (cursor == nullptr) return result;
  TTdbRelation& relation = cursor->Relation();
  TTdbServices& services = relation.Services();
  TTdbLocalSession& session = cursor->Session();
  if (!cursor->CanModify()) {
    services.SetLastError(kTdbePermissionDenied, u"");
    return kTdbrReadOnly.Value();
  }

  int32_t imported = 0;
  // The text of the value read last, not a column name; it goes into the failure line to show
  // where the import stopped.
  std::u16string lastField;
  bool failed = false;
  const auto fail = [&]() {
    SetFailureLine(services,
                   u"Erfolgreich importiert: " + Number(imported) + u", Feld: " + lastField);
    return kTdbrImportFailed.Value();
  };

  ProblemCount = 0;
  TTdbAccessor accessor(relation, u"Import");
  std::unique_ptr<TTdbCondition> condition;
  if (!Condition.empty()) {
    try {
      condition = PrepareCondition(relation, Condition);
    } catch (const ETdbEngine& E) {
      services.SetLastError(E);
      return fail();
    }
  }
  accessor.TakeOver(cursor->Accessor(), tomCopy);
  session.CtrlU = false;
  // One record's room, reused for the stored version of every row that is replaced or deleted.
  std::vector<uint8_t> old(static_cast<size_t>(cursor->GetRecordSize()));
  try {
    // The source is opened before the write lock is asked for, so a file that cannot be opened
    // never holds up other users of the relation. Its own error is replaced by one that names the
    // file.
    Table.Open();
  } catch (const std::exception&) {
    services.SetLastError(kTdbeCannotOpenFile, Table.TableName());
    return fail();
  }

  const auto size = static_cast<int32_t>(Table.GetSize());
  if (ProgFun != nullptr) ProgFun(0, size);
  if (relation.WaitWrite() < 0) {
    try {
      Table.Close();
    } catch (const std::exception&) {
      // The lock's refusal is the failure to report.
    }
    return fail();
  }
  bool complete = false;
  try {
    // A table that cannot be emptied keeps the error of its refusal.
    if (Mode == api::tbmCopy && relation.ClearDat() < 0) failed = true;
    const int32_t sourceColumns = Table.ColumnCount();
    // When ClearDat was refused, failed is already set and not a single row is read.
    for (Table.First(); !Table.Eof() && !failed && !session.CtrlU; Table.Next()) {
      try {
        // The new row may hold a number of its own, seen as WorkRecordId() above 0. The paths
        // below that drop the row give it back through CancelAutoNum.
        int16_t status = accessor.InitRecord(!KeepIds);
        // The status test ends the columns at the first value that cannot be stored, which leaves
        // lastField at that value.
        for (int16_t j = 1; status >= 0 && j <= relation.ColumnCount(); ++j) {
          const int16_t m = MapEntry(ColumnMap, j - 1);
          // An entry past the source's columns is passed over here and the column stays as
          // InitRecord left it, whereas the export refuses such a map.
          if (m < 1 || m > sourceColumns) continue;
          // Ids from the source are taken over only with KeepIds, even if the map names the id
          // column.
          if (relation.GetDataType(j) == kTdbColRecordId && !KeepIds) continue;
          lastField = Table.GetFieldString(m - 1);
          try {
            status = accessor.SetAsStringW(j, lastField,
                                           TdbExtTextIsNull(relation.GetDataType(j), lastField));
          } catch (const ETdbEngine& E) {
            // Turned into a status, so that the test after the loop handles a raised and a
            // returned failure alike.
            status = services.SetLastError(E);
          }
        }
        if (status < 0) {
          ++ProblemCount;
          failed = true;
          break;
        }
        const std::span<uint8_t> record = accessor.RecordPtr();
        if (condition && !condition->Evaluate(relation.RltnIdx(), record)) {
          if (accessor.WorkRecordId() > 0) relation.CancelAutoNum(accessor.WorkRecordId());
          // Reported here as well, because the continue jumps over the report at the end of the
          // pass.
          if (ProgFun != nullptr) ProgFun(static_cast<int32_t>(Table.Position()), size);
          continue;
        }
        services.ClearLastError();
        // Stays 0 when the accessor does not work by index. tbmAppendUpdate then appends every
        // row, while tbmUpdate and tbmDelete change nothing.
        int32_t found = 0;
        if ((Mode == api::tbmUpdate || Mode == api::tbmAppendUpdate || Mode == api::tbmDelete) &&
            accessor.AccessType() == tatIndex)
          found = relation.LocateRecord(record, accessor.CurrentIndexNo());
        bool counted = true;
        // With tbmAppendUpdate a found of 17 replaces record 17 and a found of 0 appends. With
        // tbmUpdate or tbmDelete a found of 0 falls through to the last branch.
        if (Mode == api::tbmCopy || Mode == api::tbmAppend ||
            (Mode == api::tbmAppendUpdate && found <= 0)) {
          status = accessor.AppendRecord();
        } else if (found > 0 && (Mode == api::tbmUpdate || Mode == api::tbmAppendUpdate)) {
          // The stored record is needed for its id and as the old version given to ReplaceRecord.
          status = relation.ReadRecord(found, old);
          // A replaced record keeps the id it had: the number given to the new row is cancelled
          // and the stored id is written in its place. With KeepIds the id from the source stands
          // instead.
          if (status >= 0 && relation.HasAuto() && !KeepIds) {
            int32_t id = 0;
            relation.GetRecordId(old, id);
            if (accessor.WorkRecordId() > 0) relation.CancelAutoNum(accessor.WorkRecordId());
            relation.SetRecordId(record, id);
          }
          // Runs once the id is settled and before the record is stored, so it works on the record
          // as it will be written.
          if (status >= 0) status = relation.BerechneFormeln(record, 4);
          if (status >= 0)
            status = relation.ReplaceRecord(record, old, &accessor.PendingBlobs(), found);
        } else if (found > 0 && Mode == api::tbmDelete) {
          if (accessor.WorkRecordId() > 0) relation.CancelAutoNum(accessor.WorkRecordId());
          // DeleteRecord is given the record as stored, not the row built from the source, which
          // may hold only some of the columns.
          status = relation.ReadRecord(found, old);
          if (status >= 0) status = relation.DeleteRecord(old, found);
        } else {
          // Nothing matched, or nothing was to be done: the row counts neither as imported nor as
          // a problem.
          if (accessor.WorkRecordId() > 0) relation.CancelAutoNum(accessor.WorkRecordId());
          counted = false;
        }
        if (status < 0) {
          ++ProblemCount;
          failed = true;
          break;
        }
        if (counted) ++imported;
      } catch (const ETdbEngine& E) {
        services.SetLastError(E);
        failed = true;
        break;
      }
      if (ProgFun != nullptr) ProgFun(static_cast<int32_t>(Table.Position()), size);
    }
    // Reached only when no exception left the loop; it decides whether the closing progress of 100
    // out of 100 is sent.
    complete = !failed && !session.CtrlU;
  } catch (const std::exception&) {
    services.SetLastError(kTdbeFileReadError, Table.TableName());
    failed = true;
  }

  // With KeepIds the ids came from the source and not from the relation's own numbering, so that
  // numbering is recalculated. A relation that is not a TTdbBaseTable is left as it is.
  if (KeepIds && relation.HasRecordId())
    if (auto* base = dynamic_cast<TTdbBaseTable*>(&relation)) base->RecalcAutoInc();
  // The rows written under the import's lock stand only once flushed: a
  // flush that the disk refuses takes them back, and the import has failed
  // with none of them counted (a row that a release of the lock stored
  // midway may stand uncounted; a counted one that is lost would not).
  if (relation.Flush(false) < 0) {
    failed = true;
    imported = 0;
  }
  // A failed or cancelled import may have emptied the relation or stored rows too, so the cursor
  // is told even when imported is 0.
  if (failed || session.CtrlU || imported > 0) cursor->RelationChanged();
  if (complete && ProgFun != nullptr) ProgFun(100, 100);
  // The lock is given back only after the flush, whose outcome decides what is counted.
  relation.EndWrite();
  try {
    Table.Close();
  } catch (const std::exception& E) {
    // An earlier failure keeps its error. If closing is the only thing that fails, the import
    // still answers a failure, although the rows are flushed; their count stands in the line text.
    if (!failed) StoreException(services, E, kTdbeFileReadError, Table.TableName());
    failed = true;
  }
  // Saved before the flag is cleared. A cancel takes precedence over an earlier error and over the
  // count: the answer is kTdbrImportFailed, with the rows imported so far in the line text.
  const bool broken = session.CtrlU;
  session.CtrlU = false;
  if (broken) {
    services.SetLastError(kTdbeOperationCanceled, u"");
    return fail();
  }
  return failed ? fail() : imported;
}

// ---------------------------------------------------------------------------

namespace {

// The common frame of the exports from a local cursor: it finds the cursor, holds the session's
// work lock while Work runs and turns an exception into a result. Failures in the row loop are
// handled by ExportToExternalTable itself; those that arrive here come from around it, chiefly the
// setting up of the driver, hence the fixed count of 0.
template <typename TWork>
int32_t ExportRoutine(int16_t TableHdl, TWork&& Work) {
  int32_t result = 0;
  TTdbCursor* cursor = LocalCursor(TableHdl, result);
  const TTdbWorkScope work = cursor != nullptr ? TdbWorkOf(cursor->Session()) : TTdbWorkScope();
  if (cursor == nullptr) return result;
  try {
    return Work(*cursor);
  } catch (const std::exception& E) {
    StoreException(cursor->Relation().Services(), E, kTdbeUnknownError, u"");
    // Must follow StoreException, as it reads the stored error back to add the line.
    SetFailureLine(cursor->Relation().Services(), u"Erfolgreich exportiert: 0");
    return kTdbrExportFailed.Value();
  }
}

// Any value other than the OEM one is taken as ANSI.
tdb::TTdbCharSet CharSetOf(api::TTdbCharSet Value) {
  return Value == api::tcsOem ? tdb::tcsOem : tdb::tcsAnsi;
}

}  // namespace

int32_t TdbTableExportToTdb(int16_t TableHdl, std::u16string_view PathName,
                            TColumnList TargetColumns, std::u16string_view Condition,
                            api::TTdbProgressFunc ProgFun) {
  // The only format that a remote table can be exported to; the others answer
  // kTdbrNotSupportedRemote through LocalCursor. Handle 515 leads to session 2, and the server
  // session is given the whole handle. ProgFun is not passed on.
  if (TableHdlKind(TableHdl) == THdlKind::Remote) {
    TTdbRemoteSession* remote = GetRemoteSession(static_cast<int16_t>(TableHdl / 256));
    if (remote == nullptr) return kTdbrInvalidTable.Value();
    return remote->TableExportToTdb(TableHdl, PathName, TargetColumns, Condition);
  }
  return ExportRoutine(TableHdl, [&](TTdbCursor& Cursor) {
    TTdbRelation& relation = Cursor.Relation();
    TExtTdbTable table(Cursor.Catalog());
    table.SetTableName(PathName);
    table.SetWriting(true);
    table.SetTableLevel(relation.Level());
    for (int32_t i = 0; i < relation.ColumnCount(); ++i) {
      // Works on a clone, because a computed column becomes a plain one in the target, holding the
      // value and not the formula. The relation's own definition must stay unchanged.
      std::unique_ptr<TTdbColumnDef> def = relation.ColumnDefs()[i]->Clone();
      if ((def->Options() & kTdbColOptComputed) != 0) {
        def->SetCalculation(nullptr);
        def->SetOptions(def->Options() & ~kTdbColOptComputed);
      }
      table.AddColumnDef(*def);
    }
    // The target gets every column of the relation, mapped or not, so map entries may run up to
    // the relation's column count.
    return ExportToExternalTable(Cursor, table, relation.ColumnCount(), TargetColumns, Condition,
                                 ProgFun);
  });
}

int32_t TdbTableExportToText(int16_t TableHdl, std::u16string_view FileName, char Quote,
                             char Separator, bool ColumnRow, api::TTdbCharSet CharSet,
                             TColumnList Columns, std::u16string_view Condition,
                             api::TTdbProgressFunc ProgFun) {
  return ExportRoutine(TableHdl, [&](TTdbCursor& Cursor) {
    TPlainTextTable table;
    table.SetTableName(FileName);
    table.SetWriting(true);
    // char may be signed; the cast keeps a character above 127 as its byte value instead of a
    // negative number.
    table.SetQuote(static_cast<uint8_t>(Quote));
    table.SetSeparator(static_cast<uint8_t>(Separator));
    table.SetColumnRow(ColumnRow);
    table.SetCharSet(CharSetOf(CharSet));
    for (int16_t n = 1; n <= Cursor.GetCountFields(); ++n) {
      // Only mapped columns are added, so the target has as many columns as the map has entries
      // above 0. The map {1, 0, 2} fits its two columns, while {1, 0, 3} is refused by
      // ExportToExternalTable because 3 is more than 2.
      if (MapEntry(Columns, n - 1) <= 0) continue;
      TTdbFieldSpec spec;
      Cursor.GetFieldSpec(n, spec);
      table.AddColumn(Cursor.GetFieldName(n), Cursor.GetDataType(n), spec.Param);
    }
    return ExportToExternalTable(Cursor, table, table.ColumnCount(), Columns, Condition, ProgFun);
  });
}

int32_t TdbTableExportToDBase(int16_t TableHdl, std::u16string_view FileName,
                              api::TTdbCharSet CharSet, TColumnList Columns,
                              std::u16string_view Condition, api::TTdbProgressFunc ProgFun) {
  return ExportRoutine(TableHdl, [&](TTdbCursor& Cursor) {
    TdwFileSystem* fs = Cursor.Relation().Services().LockFileSystem();
    // Raised and not returned, so that ExportRoutine stores the error and answers
    // kTdbrExportFailed.
    if (fs == nullptr) TdbRaise(kTdbeCannotOpenFile, FileName);
    TDBaseTable table(*fs);
    table.SetTableName(FileName);
    table.SetWriting(true);
    table.SetCharSet(CharSetOf(CharSet));
    // The structure must be copied before the export starts, since the column count passed below
    // is read from the finished table.
    table.CopyTdbStructure(Cursor.Relation(), Cursor.Relation().ColumnCount());
    return ExportToExternalTable(Cursor, table, table.ColumnCount(), Columns, Condition, ProgFun);
  });
}

int32_t TdbTableExportToXml(int16_t TableHdl, std::u16string_view FileName, TColumnList Columns,
                            std::u16string_view Condition, api::TTdbProgressFunc ProgFun) {
  return ExportRoutine(TableHdl, [&](TTdbCursor& Cursor) {
    TXmlTable table;
    table.SetTableName(FileName);
    table.SetWriting(true);
    // Unlike the text export, this adds every column, so map entries count over all fields of the
    // cursor.
    for (int16_t n = 1; n <= Cursor.GetCountFields(); ++n) {
      TTdbFieldSpec spec;
      Cursor.GetFieldSpec(n, spec);
      const int16_t type = Cursor.GetDataType(n);
      // A GUID is declared as a string column with the parameter 38 in place of the one in its
      // field spec.
      if (type == kTdbColGuid)
        table.AddColumn(Cursor.GetFieldName(n), kTdbColString, 38);
      else
        table.AddColumn(Cursor.GetFieldName(n), type, spec.Param);
    }
    return ExportToExternalTable(Cursor, table, table.ColumnCount(), Columns, Condition, ProgFun);
  });
}

int32_t TdbTableImportFromTdb(int16_t TableHdl, std::u16string_view FileName,
                              std::u16string_view Key, std::u16string_view /*Reserved*/,
                              api::TTdbBatchMode Mode, TColumnList ColumnMap,
                              std::u16string_view Condition, std::u16string_view /*Reserved2*/,
                              bool KeepIds, api::TTdbProgressFunc ProgFun, int32_t& ProblemCount) {
  int32_t result = 0;
  TTdbCursor* cursor = LocalCursor(TableHdl, result);
  // The cursor is needed here for its catalog. ImportFromExternalTable resolves the handle and
  // takes the work lock a second time, which the recursive mutex allows.
  const TTdbWorkScope work = cursor != nullptr ? TdbWorkOf(cursor->Session()) : TTdbWorkScope();
  if (cursor == nullptr) return result;
  TExtTdbTable table(cursor->Catalog());
  table.SetTableName(FileName);
  table.SetKey(Key);
  return ImportFromExternalTable(TableHdl, table, Mode, ColumnMap, Condition, KeepIds, ProgFun,
                                 ProblemCount);
}

int32_t TdbTableImportFromText(int16_t TableHdl, std::u16string_view FileName,
                               api::TTdbBatchMode Mode, char Quote, char Separator, bool ColumnRow,
                               api::TTdbCharSet CharSet, TColumnList ColumnMap,
                               std::u16string_view Condition, std::u16string_view /*Reserved2*/,
                               bool KeepIds, api::TTdbProgressFunc ProgFun, int32_t& ProblemCount) {
  // The driver needs nothing from the cursor, so the handle is first checked in
  // ImportFromExternalTable.
  TPlainTextTable table;
  table.SetTableName(FileName);
  table.SetQuote(static_cast<uint8_t>(Quote));
  table.SetSeparator(static_cast<uint8_t>(Separator));
  table.SetColumnRow(ColumnRow);
  table.SetCharSet(CharSetOf(CharSet));
  return ImportFromExternalTable(TableHdl, table, Mode, ColumnMap, Condition, KeepIds, ProgFun,
                                 ProblemCount);
}

int32_t TdbTableImportFromDBase(int16_t TableHdl, std::u16string_view FileName,
                                api::TTdbBatchMode Mode, api::TTdbCharSet CharSet,
                                TColumnList ColumnMap, std::u16string_view Condition,
                                std::u16string_view /*Reserved2*/, bool KeepIds,
                                api::TTdbProgressFunc ProgFun, int32_t& ProblemCount) {
  int32_t result = 0;
  TTdbCursor* cursor = LocalCursor(TableHdl, result);
  const TTdbWorkScope work = cursor != nullptr ? TdbWorkOf(cursor->Session()) : TTdbWorkScope();
  if (cursor == nullptr) return result;
  TdwFileSystem* fs = cursor->Relation().Services().LockFileSystem();
  // No frame like ExportRoutine catches exceptions here, so the error is stored directly and the
  // result returned. ProblemCount is not set on this path.
  if (fs == nullptr) {
    cursor->Relation().Services().SetLastError(kTdbeCannotOpenFile, FileName);
    return kTdbrImportFailed.Value();
  }
  TDBaseTable table(*fs);
  table.SetTableName(FileName);
  table.SetCharSet(CharSetOf(CharSet));
  return ImportFromExternalTable(TableHdl, table, Mode, ColumnMap, Condition, KeepIds, ProgFun,
                                 ProblemCount);
}

}  // namespace tdb
