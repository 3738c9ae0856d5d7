// The table routines of the procedural interface: opening and releasing
// table handles, moving through and changing records, the cursor's order,
// range and columns. A table handle is an open table cursor
// (engine/query/catalog/TdbCursor.h) in a slot of the cursor table (TdbEng.h).
//
// Every routine first classifies its table handle: one that names no cursor
// gives -101 (as a 32-bit value for the 32-bit routines). A server table
// handle (256 and above) goes to its server session, which answers with
// the server's result; TdbTableSetChangeCallback has no server form (-101).
// A server's failure leaves the caller's buffers and records as they were. TdbTableCreate
// classifies a relation handle instead (-17).
//
// The cursor's own results pass through unchanged; where a routine maps
// something itself it says so. Exceptions a routine does not catch reach
// the caller. Record buffers are checked against the relation's record
// size: a shorter one gives -103.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"

namespace tdb {

class TTdbCursor;

// The cursor of a local table handle; nullptr for any other handle.
TTdbCursor* TdbGetCursor(int16_t TableHdl);

// ---- Opening and releasing.

// Opens a cursor named Name on the relation and answers its handle 1..255;
// -2 when all 255 are in use. A cursor whose opening raises keeps no slot.
TTdbResult TdbTableCreate(int16_t RltnHdl, std::u16string_view Name);
// Closes and frees the cursor; on a query result (a temporary relation) the
// catalog then closes the temporary tables nobody needs. 0.
TTdbResult TdbTableDelete(int16_t TableHdl);

// ---- Navigation. 32-bit results.

int32_t TdbTableFirst(int16_t TableHdl);
int32_t TdbTableLast(int16_t TableHdl);
int32_t TdbTableMoveBy(int16_t TableHdl, int32_t Delta);
int32_t TdbTableGetRecNo(int16_t TableHdl);
int32_t TdbTableSetRecNo(int16_t TableHdl, int32_t RecNo);
int32_t TdbTableGetSequenceNo(int16_t TableHdl);
int32_t TdbTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo);
int32_t TdbTableGetRowCount(int16_t TableHdl);
TTdbResult TdbTableIsSequenced(int16_t TableHdl);
TTdbResult TdbTableRefresh(int16_t TableHdl, bool CheckNet);
// 0 when Bookmark1 comes before Bookmark2 in the cursor's order, 1 at the
// same place, 2 after. On an index (IndexName, else the current one; -16
// unknown) the keys of both records decide: a first record that cannot be
// reached gives 0, a second one 2. The position is kept. -16 for any other
// path.
TTdbResult TdbTableCompareBookmarks(int16_t TableHdl, std::u16string_view IndexName,
                                    int32_t Bookmark1, int32_t Bookmark2);

// ---- Locks.

// LockType 1 a read lock, any other a write lock on the cursor's relation;
// TimeOut 0 (or less) tries once, a positive one tries again until that many
// milliseconds have passed. -47 when it cannot be had, else 0.
TTdbResult TdbTableLock(int16_t TableHdl, int16_t LockType, int16_t TimeOut);
// Ends one read lock (LockType 1) or one write lock, when held. 0.
TTdbResult TdbTableUnlock(int16_t TableHdl, int16_t LockType);

// ---- Searching.

// From the key of RecordBuffer in index IndexName (-16 unknown), the first
// valid record; IndexItemCount (cut to the index's levels) leading levels
// must agree for ExactMatch. The record number, 0, or a negative status.
int32_t TdbTableLocateRec2(int16_t TableHdl, std::u16string_view IndexName,
                           std::span<const uint8_t> RecordBuffer, int32_t IndexItemCount,
                           bool& ExactMatch);

// ---- Records.

// The record id of the current record; 0 without a record-id column.
int32_t TdbTableGetAutoNo(int16_t TableHdl);
// Writes AutoNo as the record id of the current record buffer (base tables
// only, else -101). 0.
TTdbResult TdbTableSetAutoNo(int16_t TableHdl, int32_t AutoNo);
// Base tables only (-17): the record id the next new record gets.
TTdbResult TdbTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t RecordId);
// Copies the current record into Buffer: 0; -103 for a buffer shorter than
// the record; an engine exception is stored as last error and gives -100.
TTdbResult TdbTableGetRecord(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t RecBufSize);
// TdbTableGetRecord and, when it gives 0, RecNo := TdbTableGetRecNo, in
// one pass through the frame: a data set reads both for every row.
TTdbResult TdbTableGetRecordAndNo(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t RecBufSize,
                                  int32_t& RecNo);
// TdbTableMoveBy and, when the move gives 0 or more, TdbTableGetRecordAndNo
// with its result in Read, in one pass through the frame: a data set moves
// and reads for every row. The move's result.
int32_t TdbTableMoveByAndGetRecord(int16_t TableHdl, int32_t Delta, std::span<uint8_t> Buffer,
                                   int32_t RecBufSize, TTdbResult& Read, int32_t& RecNo);
// Copies Buffer over the cursor's record: 0 or -103.
TTdbResult TdbTableSetRecord(int16_t TableHdl, std::span<const uint8_t> Buffer, int32_t RecBufSize);
// Local handles only (-101 otherwise).
TTdbResult TdbTableSetChangeCallback(int16_t TableHdl, api::TTdbTableCallback Callback);

// ---- Editing: the cursor's operations and results.

// A cursor opened on a relation column's pairs (TdbTableCreateRelTable)
// appends as TdbTableAppendLinked with the cursor it was opened from.
TTdbResult TdbTableAppend(int16_t TableHdl);
// Appends to LinkedHdl and fills the new record's link columns from the
// current record of PrimaryHdl when the automatic links make PrimaryHdl's
// table the parent of LinkedHdl's; a PrimaryHdl of another session appends
// plainly. 0, -25 when the append is refused.
TTdbResult TdbTableAppendLinked(int16_t LinkedHdl, int16_t PrimaryHdl);
// Appends a copy of the current record (its long values included) without
// its record id.
TTdbResult TdbTableAppendDuplicate(int16_t TableHdl);
TTdbResult TdbTableAppendConfirm(int16_t TableHdl);
// TdbTableAppend, Fill on the new record (its defaults and record id in
// place; RecBufSize bytes of it), then TdbTableSetRecord and
// TdbTableAppendConfirm with what Fill left there, in one pass through the
// frame: a data set that copies rows appends one for every row. 0, or the
// result of the step that failed; Started tells whether the append was
// begun. After a failure once begun, or an exception of Fill, the append
// stays open for the caller to cancel.
TTdbResult TdbTableAppendFilled(int16_t TableHdl, int32_t RecBufSize,
                                const std::function<void(std::span<uint8_t>)>& Fill, bool& Started);
TTdbResult TdbTableAppendCancel(int16_t TableHdl);
TTdbResult TdbTableEdit(int16_t TableHdl);
TTdbResult TdbTableEditConfirm(int16_t TableHdl);
TTdbResult TdbTableEditCancel(int16_t TableHdl);
TTdbResult TdbTableDeleteRecord(int16_t TableHdl);
// 1 when the cursor may append, edit or delete, else 0.
TTdbResult TdbTableCanModify(int16_t TableHdl);

// ---- Long values (memo, blob, wide memo) as byte blocks.

// Prepares column FieldNo of the current record for reading: the size of
// the value that PerformGetBlob delivers (a blob's 2-byte type not counted;
// it comes back in BlobType), 0 for an empty value, or a negative status.
int32_t TdbTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, uint16_t& BlobType);
// Copies the value prepared by TdbTableInitGetBlob into Blob, at most Size
// bytes and never more than the value or Blob holds, and ends the read.
TTdbResult TdbTablePerformGetBlob(int16_t TableHdl, std::span<uint8_t> Blob, int32_t Size);
// Sets column FieldNo of the record being appended or edited to the first
// Size bytes of Blob (a blob's 2-byte type first): -103 when Size is
// negative or more than Blob holds; else the cursor's status.
TTdbResult TdbTableSetBlob(int16_t TableHdl, int16_t FieldNo, std::span<const uint8_t> Blob,
                           int32_t Size);

// ---- Columns.

TTdbResult TdbTableGetNumFields(int16_t TableHdl);
// The column number of Name (case-insensitive); 0 when there is none and
// for a qualified name ("table.column").
TTdbResult TdbTableGetFieldNo(int16_t TableHdl, std::u16string_view Name);
TTdbResult TdbTableGetDataType(int16_t TableHdl, int16_t FieldNo);
// -10 for a column outside 1..count.
TTdbResult TdbTableGetFieldSpec(int16_t TableHdl, int16_t Index, api::TTdbFieldSpec& FieldSpec);
TTdbResult TdbTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, std::u16string_view EnumStr);
TTdbResult TdbTableGetRecordSize(int16_t TableHdl);

// ---- The relation behind the cursor.

TTdbResult TdbTableGetRltnHdl(int16_t TableHdl);
TTdbResult TdbTableGetRltnName(int16_t TableHdl, std::span<char16_t> RltnName, int16_t MaxLen,
                               bool FullName);
TTdbResult TdbTableGetRltnVersion(int16_t TableHdl);
// Base tables only (-17); the counters of the table's lock file.
TTdbResult TdbTableGetUsage(int16_t TableHdl, api::TTdbTableUsage& TableUsage);

// ---- Order and range.

TTdbResult TdbTableSetIndex(int16_t TableHdl, std::u16string_view IndexName, bool Reverse);
// "Nummer" by record number, "Markierung" by marks, the index's name by
// index. 0.
TTdbResult TdbTableGetAccess(int16_t TableHdl, std::span<char16_t> AccessName, int16_t TextLen);
TTdbResult TdbTableSetSortOrder(int16_t TableHdl, std::u16string_view SortOrder);
// Both buffers hold a record (BufferSize bytes each; -103 when shorter
// than the record).
TTdbResult TdbTableSetRange(int16_t TableHdl, std::span<const uint8_t> RangeLower,
                            std::span<const uint8_t> RangeUpper, int32_t BufferSize,
                            int16_t FieldCountStart, int16_t FieldCountEnd);
TTdbResult TdbTableClearRange(int16_t TableHdl);

// ---- Search and replace.

// Runs the procedural statements Replacement on every record the
// procedural condition Selection accepts (all when empty); Prog hears of
// the progress and stops the run by answering 1. Answers the records
// changed; an engine failure is kept as the session's last error and
// gives -60, any other failure as error 123 with -102.
int32_t TdbTableReplace(int16_t TableHdl, std::u16string_view Selection,
                        std::u16string_view Replacement, api::TTdbProgressFunc Prog, bool DoTrans);
// 0: a local table takes every replacement text; it is compiled when the
// replacement runs.
TTdbResult TdbTableCheckReplacement(int16_t TableHdl, std::u16string_view Replacement);
// ---- Filters, marks, links and relation tables. Remote handles go to the
// server where it has the routine; TdbTableFindLinkedRecordId answers -107
// there, the mark changes do nothing. A master of TdbTableLink must be a
// cursor of the same server session (-50 otherwise).

// Active: the background filter becomes the active one (its result);
// else the active filter goes into the background (0).
TTdbResult TdbTableActivateFilter(int16_t TableHdl, bool Active);
// A condition in SQL as user filter (Mode as the cursor's); an empty text
// removes it. 0, or -44 with the engine error recorded.
TTdbResult TdbTableSetSQLFilter(int16_t TableHdl, std::u16string_view SQLFilter, int16_t Mode,
                                bool Background);
// A word filter, in the background exactly when no filter is active. 0 or
// -44. FulltextIndexName serves the server only.
TTdbResult TdbTableSetWordFilter(int16_t TableHdl, std::u16string_view FulltextIndexName,
                                 std::u16string_view Words, int16_t Mode);
// TdbTableSetWordFilter with the search's Expression; the other fields,
// AndMarks and ProgressFunc serve the server only.
int32_t TdbTableMarkFullText(int16_t TableHdl, const api::TTdbFullTextSearch& FullTextSearch,
                             bool AndMarks, api::TTdbProgressFunc ProgressFunc);
// The cursor's Locate with an SQL condition: 1 found, 0 none, -44.
TTdbResult TdbTableLocateRec3(int16_t TableHdl, std::u16string_view SearchCondition, int16_t Mode);

TTdbResult TdbTableAddMark(int16_t TableHdl, int32_t RecordNo);
TTdbResult TdbTableRemoveMark(int16_t TableHdl, int32_t RecordNo);
TTdbResult TdbTableIsMarked(int16_t TableHdl, int32_t RecNo);
TTdbResult TdbTableUnmark(int16_t TableHdl);
int32_t TdbTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart);
TTdbResult TdbTableDeleteMarkedRecs(int16_t TableHdl, api::TTdbProgressFunc Prog, bool DoTrans);

// The cursor shows the details of record RecNo of the master cursor: 0, or
// -50 when the link cannot be made (the cause as last error). With
// KeepRecNo > 0 and Kept given, a local cursor stays on record KeepRecNo
// where that is among the details and sets Kept to whether it is (where
// not, the cursor stands on any row); a remote one leaves Kept empty.
TTdbResult TdbTableLink(int16_t TableHdl, int16_t MasterTableHdl, int32_t RecNo,
                        std::u16string_view AStaticLink, std::u16string_view ASortBy,
                        int32_t KeepRecNo = 0, std::optional<bool>* Kept = nullptr);
// The text of linked record RecordId of column FieldNo into LinkInfo (at
// most MaxLen characters) when the status is 0.
TTdbResult TdbTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId,
                                std::span<char16_t> LinkInfo, int16_t MaxLen);
int32_t TdbTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, std::u16string_view IdInfo,
                                   int16_t& MatchKind);
// A cursor "RelTable_Access" on the relation table of relation column
// AFieldName, ranged to the pairs of the record RecordBuf (the current
// record when empty): its handle; -22 without a record-id column, -10 for
// an unknown column.
TTdbResult TdbTableCreateRelTable(int16_t TableHdl, std::span<const uint8_t> RecordBuf,
                                  std::u16string_view AFieldName);
// On a relation-table cursor: OldAutoNo > 0 replaces the pair
// (PrimAutoNo, OldAutoNo) by (PrimAutoNo, NewAutoNo), deleting it when
// NewAutoNo < 1 (-11 when there is no such pair); else appends the pair.
TTdbResult TdbTableChangeRelEntry(int16_t TableHdl, int32_t PrimAutoNo, int32_t OldAutoNo,
                                  int32_t NewAutoNo);
// Deletes every record of the table: -30 when the handle cannot modify it,
// -100 with the cause recorded.
TTdbResult TdbTableEmpty(int16_t TableHdl);

}  // namespace tdb
