// The import and export routines of the procedural interface: a table
// handle's rows go out to, or come in from, another engine table file,
// delimited text, dBase files and (out only) XML data packets.
//
// Column maps read in opposite directions. Exporting, entry i belongs to
// source column i + 1 and names the target column (1-based) that receives
// its value; importing, entry j belongs to target column j + 1 and names the
// source column (1-based) it takes. An entry of 0 or less, and a column the
// map does not reach, moves nothing. An export whose map names a column the
// target lacks is refused before anything is written.
//
// Exports answer the number of rows written, or -204 with the failure as
// the session's last error, whose line text reads "Erfolgreich exportiert:
// n". Imports answer the number of rows imported, or -205 with the line
// text "Erfolgreich importiert: n, Feld: x" (x the last field text read);
// ProblemCount counts the rows that failed. Both stop between two rows when
// the session's break flag is set: an export sets it when its progress
// call-back answers 1 and leaves engine error 114; a broken import answers
// -205 with error 114. Rows flagged deleted in a dBase file are not
// imported.
//
// -101 for a handle that names no cursor. Of a server handle only the
// export into an engine table has a server form (its progress is not
// reported); the others answer -107.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/access/TdbEngRecords.h"

namespace tdb {

class TExternalTable;
class TTdbCursor;

using TColumnList = std::span<const int16_t>;

// The export every export routine runs: the cursor's rows that meet
// Condition (SQL, or "@" and the procedural language, from table level 5)
// into Table, which is described but not open. TargetColumnCount is the
// number of columns Table will have.
int32_t ExportToExternalTable(TTdbCursor& Cursor, TExternalTable& Table, int32_t TargetColumnCount,
                              TColumnList Columns, std::u16string_view Condition,
                              api::TTdbProgressFunc ProgFun);
// The import every import routine runs, from Table (described, not open).
int32_t ImportFromExternalTable(int16_t TableHdl, TExternalTable& Table, api::TTdbBatchMode Mode,
                                TColumnList ColumnMap, std::u16string_view Condition, bool KeepIds,
                                api::TTdbProgressFunc ProgFun, int32_t& ProblemCount);

// A new table file at PathName, at the level of the cursor's relation, with
// its columns (computed ones as plain columns). A file that exists already
// is refused with engine error 72.
int32_t TdbTableExportToTdb(int16_t TableHdl, std::u16string_view PathName,
                            TColumnList TargetColumns, std::u16string_view Condition,
                            api::TTdbProgressFunc ProgFun);
// One text column for every source column whose entry is positive, in
// source order.
int32_t TdbTableExportToText(int16_t TableHdl, std::u16string_view FileName, char Quote,
                             char Separator, bool ColumnRow, api::TTdbCharSet CharSet,
                             TColumnList Columns, std::u16string_view Condition,
                             api::TTdbProgressFunc ProgFun);
// The structure of the cursor's relation as dBase III.
int32_t TdbTableExportToDBase(int16_t TableHdl, std::u16string_view FileName,
                              api::TTdbCharSet CharSet, TColumnList Columns,
                              std::u16string_view Condition, api::TTdbProgressFunc ProgFun);
// Every source column, Guid columns as strings of 38.
int32_t TdbTableExportToXml(int16_t TableHdl, std::u16string_view FileName, TColumnList Columns,
                            std::u16string_view Condition, api::TTdbProgressFunc ProgFun);

// Reserved and Reserved2 are not used.
int32_t TdbTableImportFromTdb(int16_t TableHdl, std::u16string_view FileName,
                              std::u16string_view Key, std::u16string_view Reserved,
                              api::TTdbBatchMode Mode, TColumnList ColumnMap,
                              std::u16string_view Condition, std::u16string_view Reserved2,
                              bool KeepIds, api::TTdbProgressFunc ProgFun, int32_t& ProblemCount);
int32_t TdbTableImportFromText(int16_t TableHdl, std::u16string_view FileName,
                               api::TTdbBatchMode Mode, char Quote, char Separator, bool ColumnRow,
                               api::TTdbCharSet CharSet, TColumnList ColumnMap,
                               std::u16string_view Condition, std::u16string_view Reserved2,
                               bool KeepIds, api::TTdbProgressFunc ProgFun, int32_t& ProblemCount);
int32_t TdbTableImportFromDBase(int16_t TableHdl, std::u16string_view FileName,
                                api::TTdbBatchMode Mode, api::TTdbCharSet CharSet,
                                TColumnList ColumnMap, std::u16string_view Condition,
                                std::u16string_view Reserved2, bool KeepIds,
                                api::TTdbProgressFunc ProgFun, int32_t& ProblemCount);

}  // namespace tdb
