/*
 * Checks a cursor over one small table through the calls a caller makes: moving, choosing an
 * order, filtering, editing, long values, ranges, marks and deletion. The tests share a fixture
 * that fills the table and opens cursors, and their numbers are the Qty values of the rows, which
 * are named a, b, c and so on in record order. A walk returns those names as one string, so an
 * expected string gives both the order and the rows left out. Results are status codes, negative
 * on failure, and a long value passes through a prepare, transfer and finish sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb::cursor_test {
namespace {

using TableCursor = CursorFixture;

// The move calls answer differently on success: First and Last give 1, Next and MoveBy give 0, and
// SetRecordNo gives the number it reached. All of them answer -11 when there is no record to go
// to.
TEST_F(TableCursor, WalksRecordOrderAndMapsMoveResults) {
  Build({3, 1, 2});
  TTdbCursor& cursor = Open();
  EXPECT_EQ(cursor.GetRecordNo(), -1);
  EXPECT_EQ(Walk(cursor), u"abc");
  EXPECT_EQ(cursor.MoveBy(1), -11);  // past the end
  EXPECT_EQ(cursor.Last(), 1);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"c");
  EXPECT_EQ(cursor.MoveBy(-2), 0);
  EXPECT_EQ(cursor.GetRecordNo(), 1);

  // Of the numbers below 1, only -1 is accepted here: it names the place before the first record
  // and answers 0. A refused number leaves the position alone, which is why record 3 is still
  // current after the attempt at 9.
  EXPECT_EQ(cursor.SetRecordNo(-2), -11);
  EXPECT_EQ(cursor.SetRecordNo(3), 3);
  EXPECT_EQ(cursor.SetRecordNo(9), -11);
  EXPECT_EQ(cursor.GetRecordNo(), 3);  // kept
  EXPECT_EQ(cursor.SetRecordNo(-1), 0);
  EXPECT_EQ(cursor.GetRecordNo(), -1);
  EXPECT_EQ(cursor.SetSequenceNo(2), 2);
  EXPECT_EQ(cursor.GetRecordNo(), 2);
  EXPECT_EQ(cursor.SetSequenceNo(7), -11);
  EXPECT_EQ(cursor.GetRowCount(), 3);
}

TEST_F(TableCursor, EmptyTableAnswersNoRecord) {
  TTdbCursor& cursor = Open();
  EXPECT_EQ(cursor.First(), -11);
  EXPECT_EQ(cursor.Last(), -11);
  EXPECT_EQ(cursor.Next(), -11);
}

// Runs one cursor through the cases in turn, so each starts from the path the previous one left.
// The two refused names follow a case that chose record order, and the walk is still abc after
// them.
TEST_F(TableCursor, SetAccessChoosesThePath) {
  Build({3, 1, 2});
  TTdbCursor& cursor = Open();
  struct Case {
    const char16_t* Name;
    bool SwitchMarks;
    int16_t Result;
    const char16_t* Walk;
  };
  // Record 3 is marked before record 1 on purpose: the bookmark path gives ca, so it follows the
  // order of marking and not the record numbers.
  cursor.AddMark(3);
  cursor.AddMark(1);
  for (const Case& c : {Case{u"byqty", false, 0, u"bca"}, Case{u"Nummer", false, 0, u"abc"},
                        Case{u"NoSuchIndex", false, -15, u"abc"},
                        Case{u"Markierung", false, -15, u"abc"},  // needs SwitchMarks
                        Case{u"Markierung", true, 0, u"ca"}, Case{u"", true, 0, u"abc"}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Name));
    EXPECT_EQ(cursor.SetAccess(c.Name, c.SwitchMarks), c.Result);
    EXPECT_EQ(Walk(cursor), c.Walk);
  }
  // The marks came back from the accessor when it left the bookmark path.
  EXPECT_EQ(Marks(cursor), u"ca");
}

// Choosing the order already in use, in any letter case, must cost nothing and keep the position,
// while a change of direction has to build the order again.
TEST_F(TableCursor, SameIndexTwiceDoesNotRebuild) {
  Build({3, 1, 2});
  TTdbCursor& cursor = Open();
  // With true as the last argument the filter does not narrow the walk before ActivateFilter is
  // called. That is why the row a with Qty 3 still appears in bca, although a new order already
  // evaluates the condition.
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
  EXPECT_EQ(cursor.SetIndex(u"ByQty", false), 0);
  EXPECT_EQ(Walk(cursor), u"bca");
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  const int32_t evaluations = Evaluations;
  EXPECT_EQ(cursor.SetIndex(u"byqty", false), 0);
  EXPECT_EQ(Evaluations, evaluations);  // the marks were not recomputed
  EXPECT_EQ(cursor.GetRecordNo(), 2);
  EXPECT_EQ(cursor.SetIndex(u"ByQty", true), 0);
  EXPECT_EQ(Walk(cursor), u"acb");
  EXPECT_GT(Evaluations, evaluations);
  // An unknown index answers -16 here, whereas SetAccess answers -15 for an unknown name.
  EXPECT_EQ(cursor.SetIndex(u"Missing", false), -16);
  EXPECT_EQ(cursor.SetIndex(u"", false), 0);
  EXPECT_EQ(Walk(cursor), u"abc");
}

// An unknown column gives -18 at once. A known column whose order cannot be built gives -55, with
// the cause left in the last error code of the services.
TEST_F(TableCursor, SetSortOrderAnswersTheResultOfSetIndex) {
  Build({3, 1, 2});
  TTdbCursor& cursor = Open();
  EXPECT_EQ(cursor.SetSortOrder(u"Name"), 0);
  EXPECT_EQ(cursor.SetSortOrder(u"NoSuchColumn"), -18);
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
  FailEvaluation = true;  // the rebuild of the new order fails
  EXPECT_EQ(cursor.SetSortOrder(u"Qty"), -55);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeNumberExpected);
  FailEvaluation = false;
  EXPECT_EQ(cursor.SetSortOrder(u""), 0);
  EXPECT_EQ(Walk(cursor), u"abc");
}

// Refresh(false) answers 0 when nothing has changed and 1 when it had to renew the list, and it
// clears the dirty flag. Only a and c pass Qty<3 at the start.
TEST_F(TableCursor, FirstRefreshesTheDirtyStaticListNextDoesNot) {
  Build({1, 5, 2});
  TTdbCursor& cursor = Open();
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, false);
  EXPECT_EQ(cursor.SetIndex(u"ByName", false), 0);
  EXPECT_EQ(Walk(cursor), u"ac");
  EXPECT_EQ(cursor.Refresh(false), 0);

  // A delete through another accessor marks the cursor dirty.
  TTdbAccessor other(Relation(), u"other");
  // The table fills the hole with its last record, so the records are now c and b. As b has Qty 5,
  // the renewed walk shows c alone.
  ASSERT_EQ(other.GotoRecord(1), 0);
  ASSERT_EQ(other.DeleteRecord(), 0);  // "c" moves into record 1
  EXPECT_TRUE(cursor.DirtyFlag());
  EXPECT_EQ(cursor.Refresh(false), 1);
  EXPECT_FALSE(cursor.DirtyFlag());
  EXPECT_EQ(Walk(cursor), u"c");
}

TEST_F(TableCursor, PostsKeepTheActiveStaticListInOrder) {
  Build({1, 5, 2});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.SetIndex(u"ByName", false), 0);
  cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
  ASSERT_EQ(cursor.ActivateFilter(), 0);
  EXPECT_EQ(Walk(cursor), u"ac");

  // A new record the filter accepts goes to its place by name.
  ASSERT_EQ(cursor.Append(), 0);
  // Qty 0 passes the filter, so this b is listed, while the older b with Qty 5 stays out. The
  // cursor remains on the new row after the post, and the step to c proves that it was placed by
  // name and not at the end.
  SetRow(cursor.GetRecordPtr(), u"b", 0);
  ASSERT_EQ(cursor.AppendConfirm(), 0);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"b");
  EXPECT_EQ(cursor.Next(), 0);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"c");
  EXPECT_EQ(Walk(cursor), u"abc");

  // An edited record the filter rejects leaves the list; the cursor goes
  // to the following entry.
  ASSERT_EQ(cursor.First(), 1);
  ASSERT_EQ(cursor.Edit(), 0);
  Relation().SetInt32(cursor.GetRecordPtr(), kQty, 9, false);
  ASSERT_EQ(cursor.EditConfirm(), 0);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"b");
  EXPECT_EQ(Walk(cursor), u"bc");
  // With no append or edit open, confirming and cancelling both answer -57.
  EXPECT_EQ(cursor.AppendConfirm(), -57);
  EXPECT_EQ(cursor.EditConfirm(), -57);
  EXPECT_EQ(cursor.AppendCancel(), -57);
}

// The filter decides only what the cursor can stand on, not what is stored: the row z with Qty 9
// is added in both cases, as the record count shows. With rows 1 and 2 there is a valid record to
// land on, with the single row 7 there is none.
TEST_F(TableCursor, ARejectedAppendLandsOnANeighbourOrBeforeTheFirst) {
  struct Case {
    const char* What;
    std::vector<int32_t> Rows;
    bool OnARecord;  // else before the first record
  };
  for (const Case& c : {Case{"a neighbour", {1, 2}, true}, Case{"no valid record", {7}, false}}) {
    SCOPED_TRACE(c.What);
    // Both cases use the same table, so the cursors of the previous case are dropped before the
    // table is emptied and filled again.
    FCursors.clear();
    FFill.reset();
    ASSERT_GE(Relation().ClearDat(), 0);
    Build(c.Rows);
    TTdbCursor& cursor = Open();
    cursor.SetUserSqlFilter(u"Qty<3", tesZidarAZE, 1, true);
    ASSERT_EQ(cursor.ActivateFilter(), 0);
    // The result is not checked because in the second case the filter leaves no record to go to.
    cursor.Last();
    ASSERT_EQ(cursor.Append(), 0);
    SetRow(cursor.GetRecordPtr(), u"z", 9);
    ASSERT_EQ(cursor.AppendConfirm(), 0);
    if (c.OnARecord) {
      EXPECT_GE(cursor.GetRecordNo(), 1);
      EXPECT_LE(cursor.GetRecordNo(), 2);
      EXPECT_TRUE(cursor.Accessor().IsValidRecord());
    } else {
      EXPECT_EQ(cursor.GetRecordNo(), -1);
    }
    EXPECT_EQ(Relation().RecordCount(), static_cast<int32_t>(c.Rows.size()) + 1);
  }
}

// A long value that has been set but not yet posted has no stored place, so the copy handed to the
// caller shows -1 in its slot. SetRecord must turn that marker back into 0 and not let it reach
// the cursor's own record.
TEST_F(TableCursor, PendingLongValuesShowMinusOneUntilSetRecord) {
  Build({1});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.Append(), 0);
  cursor.Accessor().PendingBlobs().push_back({kNotes, "a memo", {}});
  TTdbRelation& relation = Relation();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.GetRecord(record), 0);
  // Reads the slot of the Notes column as a number. It takes the record as an argument so that the
  // caller's copy and the cursor's own buffer are read the same way.
  const auto slot = [&](std::span<const uint8_t> Record) {
    int32_t value = 0;
    TdbGetFieldInt32(Record, relation.GetFieldPos(kNotes), relation.GetFieldSize(kNotes),
                     relation.GetHasNullByte(kNotes), 6, value);
    return value;
  };
  EXPECT_EQ(slot(record), -1);
  ASSERT_EQ(cursor.SetRecord(record), 0);
  EXPECT_EQ(slot(cursor.GetRecordPtr()), 0);
  cursor.AppendCancel();

  // Browsing shows the stored slot as it is.
  ASSERT_EQ(cursor.First(), 1);
  ASSERT_EQ(cursor.GetRecord(record), 0);
  EXPECT_EQ(slot(record), 0);
}

// The result only points into the text, so the text must live until the call that uses it is over.
std::span<const uint8_t> Bytes(std::string_view Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

// The long value of column FieldNo of the cursor's record, read through
// InitGetBlob and PerformGetBlob; its size or status in Size.
std::string ReadLong(TTdbCursor& Cursor, int16_t FieldNo, int32_t& Size, uint16_t& BlobType) {
  Size = Cursor.InitGetBlob(FieldNo, -1, BlobType);
  // An empty value and a failure both return an empty string; the caller tells them apart by Size,
  // which is 0 for the first and negative for the second.
  if (Size <= 0) return {};
  std::string value(static_cast<size_t>(Size), '#');
  const int16_t result =
      Cursor.PerformGetBlob({reinterpret_cast<uint8_t*>(value.data()), value.size()}, Size);
  EXPECT_EQ(result, 0);
  return value;
}

// Stores long values into the cursor's current record through an edit.
void StoreLong(TTdbCursor& Cursor,
               std::initializer_list<std::pair<int16_t, std::string_view>> Values) {
  // A failed assertion returns from this helper only, so the calling test goes on and may still
  // have the edit open.
  ASSERT_EQ(Cursor.Edit(), 0);
  for (const auto& [fieldNo, value] : Values)
    ASSERT_EQ(Cursor.SetBlob(fieldNo, Bytes(value)), 0) << fieldNo;
  ASSERT_EQ(Cursor.EditConfirm(), 0);
}

// Drops the size and type, so a failed read looks like an empty value here. Use the longer form
// where the difference matters.
std::string ReadLong(TTdbCursor& Cursor, int16_t FieldNo) {
  int32_t size = 0;
  uint16_t type = 0;
  return ReadLong(Cursor, FieldNo, size, type);
}

// Follows long values from the refused calls through writing in chunks or in one call to reading
// them back. Writing needs an open append or edit; reading works on the posted record.
TEST_F(TableCursor, LongValuesTravelAsByteBlocks) {
  Build({1});
  TTdbCursor& cursor = Open();
  const std::u16string wide = u"wide é";
  // Six characters of two bytes each make 12 bytes, the size expected when the wide memo is read
  // back. Sizes count bytes, so an odd size is refused for a wide column.
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  ASSERT_EQ(cursor.First(), 1);
  EXPECT_EQ(cursor.SetBlob(kNotes, Bytes("x")), -57);  // not appending or editing
  ASSERT_EQ(cursor.Append(), 0);
  SetRow(cursor.GetRecordPtr(), u"n", 2);
  struct SetCase {
    const char* What;
    int16_t FieldNo;
    int32_t Size;
    int16_t Result;
  };
  for (const SetCase& c : {SetCase{"no column 0", 0, 2, -10}, SetCase{"no column 7", 7, 2, -10},
                           SetCase{"not a long column", kQty, 2, -10},
                           SetCase{"wide memo of an odd size", kRemark, 3, -10},
                           SetCase{"negative size", kNotes, -1, -100}}) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(cursor.InitSetBlob(c.FieldNo, c.Size), c.Result);
  }
  // In chunks, out of order; a chunk past the value is refused.
  ASSERT_EQ(cursor.InitSetBlob(kNotes, 6), 0);
  // The chunks fill offsets 3 to 5 and 0 to 2 of the six bytes. Two bytes at offset 5 would end at
  // 7, so that chunk is refused.
  EXPECT_EQ(cursor.SetBlobChunk(3, Bytes("emo")), 0);
  EXPECT_EQ(cursor.SetBlobChunk(0, Bytes("a m")), 0);
  EXPECT_EQ(cursor.SetBlobChunk(5, Bytes("xy")), -100);
  cursor.DoneSetBlob();
  // The first two bytes of a blob carry its type, low byte first: 07 00 is type 7 and the
  // remaining three bytes are the content. The length is given explicitly because the zero byte
  // would otherwise end the text.
  EXPECT_EQ(cursor.SetBlob(kPhoto, Bytes(std::string_view("\x07\x00xyz", 5))), 0);
  EXPECT_EQ(cursor.SetBlob(kRemark, Bytes(wideBytes)), 0);
  ASSERT_EQ(cursor.AppendConfirm(), 0);

  ASSERT_EQ(cursor.Last(), 1);
  struct GetCase {
    const char* What;
    int16_t FieldNo;
    int32_t Size;
    uint16_t BlobType;
    std::string Value;
  };
  for (const GetCase& c :
       {GetCase{"memo", kNotes, 6, 0, "a memo"},
        GetCase{"blob without its type", kPhoto, 3, 7, "xyz"},
        GetCase{"wide memo", kRemark, 12, 0, wideBytes}, GetCase{"no column 0", 0, -10, 0, ""},
        GetCase{"no column 7", 7, -10, 0, ""}, GetCase{"not a long column", kQty, -100, 0, ""}}) {
    SCOPED_TRACE(c.What);
    int32_t size = 0;
    // Starting from 99 shows that the type is written even when the read is refused, as the cases
    // expecting 0 require.
    uint16_t type = 99;
    EXPECT_EQ(ReadLong(cursor, c.FieldNo, size, type), c.Value);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(type, c.BlobType);
  }
  // This depends on the order of the cases above: the column that is not long must stay the last
  // one, since its error is the one still recorded.
  EXPECT_EQ(Services().LastErrorCode(),
            kTdbeBlobFieldExpected);  // the accessor's reason behind -100

  // Chunks of a prepared value; none past it.
  uint16_t blobType = 0;
  ASSERT_EQ(cursor.InitGetBlob(kNotes, -1, blobType), 6);
  std::string chunk(3, '#');
  // Three bytes from offset 2 of "a memo" are "mem". From offset 4 the same length would end at 7,
  // past the six bytes of the value.
  EXPECT_EQ(cursor.GetBlobChunk(2, {reinterpret_cast<uint8_t*>(chunk.data()), 3}), 0);
  EXPECT_EQ(chunk, "mem");
  EXPECT_EQ(cursor.GetBlobChunk(4, {reinterpret_cast<uint8_t*>(chunk.data()), 3}), -100);
  cursor.DoneGetBlob();

  // Editing to an empty value leaves nothing to read.
  StoreLong(cursor, {{kNotes, ""}});
  int32_t size = 0;
  uint16_t type = 0;
  EXPECT_EQ(ReadLong(cursor, kNotes, size, type), "");
  EXPECT_EQ(size, 0);
}

// The number of bytes copied is the smallest of the claimed size, the buffer and the value. A
// claim of 100 with a buffer of 9 copies 6 and leaves three fill characters, and a negative size
// copies nothing yet still answers 0.
TEST_F(TableCursor, PerformGetBlobCopiesAtMostThePreparedValue) {
  Build({1});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.First(), 1);
  StoreLong(cursor, {{kNotes, "abcdef"}});
  struct Case {
    const char* What;
    int32_t Size;   // as the caller claims
    size_t Buffer;  // bytes the caller's buffer really holds
    int16_t Result;
    std::string After;  // the buffer afterwards
  };
  for (const Case& c :
       {Case{"the value", 6, 6, 0, "abcdef"}, Case{"a size past the value", 100, 9, 0, "abcdef###"},
        Case{"a buffer shorter than the size", 6, 4, 0, "abcd"},
        Case{"the first bytes", 2, 6, 0, "ab####"}, Case{"a negative size", -1, 3, 0, "###"}}) {
    SCOPED_TRACE(c.What);
    uint16_t type = 0;
    // Each case has to prepare the value anew because PerformGetBlob ends the read.
    ASSERT_EQ(cursor.InitGetBlob(kNotes, -1, type), 6);
    std::vector<uint8_t> buffer(c.Buffer, '#');
    EXPECT_EQ(cursor.PerformGetBlob(buffer, c.Size), c.Result);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.After);
  }
  // The read ended: nothing is prepared any more.
  std::vector<uint8_t> buffer(4, '#');
  EXPECT_EQ(cursor.PerformGetBlob(buffer, 4), -100);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "####");
}

// A prepared value belongs to the record it was prepared on. Moving away must not let it answer a
// later read, nor let an edit elsewhere store it.
TEST_F(TableCursor, AReadLeftOpenNeverStandsForAnotherRecord) {
  Build({1, 2});
  TTdbCursor& cursor = Open();
  for (const char* memo : {"one", "two"}) {
    ASSERT_EQ(cursor.Next(), 0);
    StoreLong(cursor, {{kNotes, memo}});
  }
  uint16_t type = 0;
  ASSERT_EQ(cursor.SetRecordNo(1), 1);
  ASSERT_EQ(cursor.InitGetBlob(kNotes, -1, type), 3);  // never performed
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  EXPECT_EQ(ReadLong(cursor, kNotes), "two");

  // Nor is it written with the next edit of another record.
  ASSERT_EQ(cursor.SetRecordNo(1), 1);
  ASSERT_EQ(cursor.InitGetBlob(kNotes, -1, type), 3);
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  // The edit changes Qty only. If the memo prepared on record 1 were taken for a pending value,
  // record 2 would now hold "one".
  ASSERT_EQ(cursor.Edit(), 0);
  Relation().SetInt32(cursor.GetRecordPtr(), kQty, 5, false);
  ASSERT_EQ(cursor.EditConfirm(), 0);
  EXPECT_EQ(ReadLong(cursor, kNotes), "two");
  ASSERT_EQ(cursor.SetRecordNo(1), 1);
  EXPECT_EQ(ReadLong(cursor, kNotes), "one");
}

TEST_F(TableCursor, AppendDuplicateCopiesTheRecordWithItsLongValues) {
  Build({4});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.First(), 1);
  StoreLong(cursor, {{kNotes, "memo"}, {kPhoto, std::string_view("\x03\x00jpg", 5)}});

  // The long values of the source become pending values of the new record. The copy is then passed
  // out and back through GetRecord and SetRecord, which must not lose them before the post.
  ASSERT_EQ(cursor.AppendDuplicate(), 0);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.GetRecord(record), 0);
  int32_t slot = 0;
  TTdbRelation& relation = Relation();
  TdbGetFieldInt32(record, relation.GetFieldPos(kNotes), relation.GetFieldSize(kNotes),
                   relation.GetHasNullByte(kNotes), 6, slot);
  EXPECT_EQ(slot, -1);  // the copied memo waits for the post
  ASSERT_EQ(cursor.SetRecord(record), 0);
  ASSERT_EQ(cursor.AppendConfirm(), 0);

  EXPECT_EQ(relation.RecordCount(), 2);
  ASSERT_EQ(cursor.Last(), 1);
  EXPECT_EQ(cursor.GetRecordNo(), 2);
  EXPECT_EQ(NameOf(cursor.GetRecordPtr()), u"a");
  EXPECT_EQ(QtyOf(cursor.GetRecordPtr()), 4);
  EXPECT_EQ(ReadLong(cursor, kNotes), "memo");
  int32_t size = 0;
  uint16_t type = 0;
  EXPECT_EQ(ReadLong(cursor, kPhoto, size, type), "jpg");
  EXPECT_EQ(type, 3);
  // Everything is copied except the record id: the duplicate gets one of its own.
  int32_t id1 = 0, id2 = 0;
  relation.GetRecordId(cursor.GetRecordPtr(), id2);
  ASSERT_EQ(cursor.First(), 1);
  relation.GetRecordId(cursor.GetRecordPtr(), id1);
  EXPECT_NE(id1, id2);
}

TEST_F(TableCursor, FieldSpecDescribesTheColumns) {
  TTdbCursor& cursor = Open();
  EXPECT_EQ(cursor.GetCountFields(), 6);
  TTdbFieldSpec spec;
  ASSERT_EQ(cursor.GetFieldSpec(kName, spec), 0);
  EXPECT_EQ(spec.No, kName);
  EXPECT_EQ(std::u16string(spec.Name), u"Name");
  EXPECT_EQ(spec.FldType, kTdbColString);
  EXPECT_EQ(spec.Param, 20);
  EXPECT_EQ(spec.InternalPosition, Relation().GetFieldPos(kName));
  EXPECT_EQ(spec.InternalSize, Relation().GetFieldSize(kName));
  EXPECT_EQ(spec.Options & 0x20, 0x20);
  // For the memo columns Param must be 0; for the blob column it is left unchecked.
  for (const auto& [no, type] :
       {std::pair{kNotes, kTdbColMemo}, std::pair{kRemark, kTdbColWideMemo},
        std::pair{kPhoto, kTdbColBlob}}) {
    ASSERT_EQ(cursor.GetFieldSpec(no, spec), 0);
    EXPECT_EQ(spec.FldType, type);
    if (type != kTdbColBlob) {
      EXPECT_EQ(spec.Param, 0) << no;  // no length of its own
    }
  }
  for (int16_t bad : {0, 7, -1})
    EXPECT_EQ(cursor.GetFieldSpec(bad, spec), -10) << bad;
  EXPECT_TRUE(cursor.CanModify());
  EXPECT_EQ(cursor.GetDataType(kQty), kTdbColLongInt);
}

// Range bounds are compared by the key of the chosen index, so only Qty is filled in and the order
// has to be set first. Both ends belong to the range: 2 to 3 takes c and a.
TEST_F(TableCursor, UserRangeNeedsAnIndex) {
  Build({3, 1, 2, 5});
  TTdbCursor& cursor = Open();
  std::vector<uint8_t> lower(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> upper(lower.size());
  SetRow(lower, u"", 2);
  SetRow(upper, u"", 3);
  EXPECT_EQ(cursor.SetUserRange(lower, upper, 0, 0), -15);  // record order
  ASSERT_EQ(cursor.SetIndex(u"ByQty", false), 0);
  EXPECT_EQ(cursor.SetUserRange(lower, upper, 0, 0), 0);
  EXPECT_EQ(Walk(cursor), u"ca");
  // The range stays through a new order on the same index.
  ASSERT_EQ(cursor.SetIndex(u"ByQty", true), 0);
  EXPECT_EQ(Walk(cursor), u"ac");
  cursor.ClearUserRange();
  // Clearing the range keeps the descending order: 5, 3, 2, 1 gives dacb.
  EXPECT_EQ(Walk(cursor), u"dacb");
}

TEST_F(TableCursor, MarksStayUniqueAndAreCheckedAgainstTheTable) {
  Build({1, 2, 3});
  TTdbCursor& cursor = Open();
  cursor.AddMark(2);
  cursor.AddMark(2);
  EXPECT_EQ(cursor.CountMarks(), 1);
  EXPECT_EQ(cursor.UserFilterKind(), tfkBookmarks);
  // The table has three records, so 4 and 0 are out of range. AddMark throws for them instead of
  // answering a code, whereas IsMarked simply answers false for -1.
  EXPECT_THROW(cursor.AddMark(4), ETdbEngine);
  EXPECT_THROW(cursor.AddMark(0), ETdbEngine);
  EXPECT_EQ(cursor.ToggleMark(3), 0);
  EXPECT_EQ(cursor.ToggleMark(2), 0);
  EXPECT_TRUE(cursor.IsMarked(3));
  EXPECT_FALSE(cursor.IsMarked(2));
  EXPECT_FALSE(cursor.IsMarked(-1));
  EXPECT_EQ(cursor.Mark(u"Qty<3", 7, {}), -19);
  EXPECT_EQ(cursor.Unmark(), 0);
  EXPECT_EQ(cursor.CountMarks(), 0);
}

// Marks are visited along the cursor's path and not in the order they were set: 3 was marked
// first, but 1 is reached first.
TEST_F(TableCursor, GotoMarkWalksToTheNextReachableMark) {
  Build({1, 2, 3, 4});
  TTdbCursor& cursor = Open();
  EXPECT_EQ(cursor.GotoMark(1, true), -11);  // no marks
  cursor.AddMark(3);
  cursor.AddMark(1);
  EXPECT_EQ(cursor.GotoMark(1, true), 1);
  EXPECT_EQ(cursor.GetRecordNo(), 1);
  EXPECT_EQ(cursor.GotoMark(1, false), 1);
  EXPECT_EQ(cursor.GetRecordNo(), 3);
  EXPECT_EQ(cursor.GotoMark(1, false), -11);
  // A negative count together with true searches from the end. It exceeds the two marks there are,
  // yet the call succeeds on record 3, the last marked one.
  EXPECT_EQ(cursor.GotoMark(-5, true), 1);
  EXPECT_EQ(cursor.GetRecordNo(), 3);

  // Marks off the current path cannot be reached.
  cursor.SetUserSqlFilter(u"Qty>3", tesZidarAZE, 15, false);
  // The filter leaves only the record with Qty 4, so neither mark is on the path. The failed
  // search must still give back its read lock.
  EXPECT_EQ(cursor.GotoMark(1, true), -11);
  EXPECT_EQ(Relation().CountReadLocks(), 0);
}

int32_t GProgressCalls = 0;
// Any answer other than 0 asks the deletion to stop. The count is global because a plain function
// has nowhere else to keep it.
int16_t StopAlways(int32_t, int32_t) {
  ++GProgressCalls;
  return 1;
}

TEST_F(TableCursor, DeleteMarkedRecordsStopsAtTheFirstReport) {
  std::vector<int32_t> rows(300, 1);
  Build(rows);
  TTdbCursor& cursor = Open();
  for (int32_t no = 1; no <= 250; ++no)
    cursor.AddMark(no);
  GProgressCalls = 0;
  // The answer to the opening report does not stop the run, so one of the 300 records is gone
  // before the second report ends it. Stopping early still counts as success.
  EXPECT_EQ(cursor.DeleteMarkedRecords(StopAlways, false), 0);
  EXPECT_EQ(Relation().RecordCount(), 299);
  EXPECT_EQ(GProgressCalls, 2);  // the opening report, then the one before the second mark
  EXPECT_EQ(Relation().CountWriteLocks(), 0);
}

TEST_F(TableCursor, DeleteMarkedRecordsFollowsRecordsMovedIntoHoles) {
  Build({1, 2, 3, 4, 5});  // a..e
  TTdbCursor& cursor = Open();
  // Marks b and e; deleting b moves e into record 2, which the marks follow.
  cursor.AddMark(2);
  cursor.AddMark(5);
  std::vector<std::pair<int32_t, int32_t>> reports;
  const TTdbProgressFunc progress = [&](int32_t Done, int32_t Total) -> int16_t {
    reports.emplace_back(Done, Total);
    return 0;
  };
  // After b is deleted, e sits in record 2 and its mark changes from 5 to 2. Deleting that record
  // moves d into it, which leaves a, d, c. A mark still at 5 would point past the four records
  // left.
  EXPECT_EQ(cursor.DeleteMarkedRecords(progress, false), 0);
  EXPECT_EQ(Relation().RecordCount(), 3);
  TTdbCursor& check = Open(2);
  EXPECT_EQ(Walk(check), u"adc");
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(cursor.CountMarks(), 0);
}

TEST_F(TableCursor, DeletionsReachTheChangeCallback) {
  Build({1, 2, 3});
  TTdbCursor& cursor = Open(7);
  // Static so that the callback can reach it without a capture; it is cleared because it outlives
  // a single run of the test.
  static std::vector<int32_t> calls;
  calls.clear();
  cursor.SetOnChangeProc([](int16_t SessHdl, int16_t TableHdl, int32_t Deleted, int32_t Moved) {
    calls.insert(calls.end(), {SessHdl, TableHdl, Deleted, Moved});
  });
  ASSERT_EQ(cursor.SetRecordNo(1), 1);
  EXPECT_EQ(cursor.DeleteRecord(), 0);
  // Session, table, deleted record and moved record: the last record, 3, took the place of record
  // 1.
  EXPECT_EQ(calls, (std::vector<int32_t>{FSessHdl, 7, 1, 3}));
}

}  // namespace
}  // namespace tdb::cursor_test

namespace tdb::cursor_test {
namespace {

// A clone shares the relation but has its own handle, order and position, so choosing an index on
// it leaves the source in record order on record 2.
TEST_F(TableCursor, ACloneWalksTheSameRelationOnItsOwn) {
  Build({2, 1});
  TTdbCursor& cursor = Open();
  ASSERT_EQ(cursor.SetRecordNo(2), 2);
  FCursors.push_back(TTdbCursor::CreateClone(9, cursor));
  TTdbCursor& clone = *FCursors.back();
  clone.Open();
  EXPECT_EQ(clone.TableHdl(), 9);
  EXPECT_EQ(clone.RltnIdx(), cursor.RltnIdx());
  EXPECT_EQ(clone.DFNo(), cursor.DFNo());
  ASSERT_EQ(clone.SetIndex(u"ByQty", false), 0);
  EXPECT_EQ(Walk(clone), u"ba");
  EXPECT_EQ(cursor.GetRecordNo(), 2);  // the source stays where it was
  EXPECT_EQ(Walk(cursor), u"ab");
}

}  // namespace
}  // namespace tdb::cursor_test
