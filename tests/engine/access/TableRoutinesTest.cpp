/*
 * Drives the TdbTable and TdbRltn routines through their integer handles and compares the numbers
 * they return, error codes included. The fixture opens a session on a database in the test's own
 * directory, makes the motors table if its file is missing and opens it as relation FRltn. The
 * cursor on it, FHandle, comes into being at the first call of Handle or Relation, so a test
 * decides when the first handle is taken. Most tests append rows with Build, move the cursor and
 * read back what it shows. Others bring in a second party: another session, a fake server peer, or
 * a separate process working on the same files.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "platform/os/Clock.h"
#include "tests/TestProcess.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/engine/query/remote/FakePeer.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

// POSIX leaves the declaration of environ to the program. RunChild copies this list to hand the
// child a complete environment.
extern char** environ;

namespace tdb {
namespace {

using cursor_test::kName;
using cursor_test::kNotes;
using cursor_test::kPhoto;
using cursor_test::kQty;
using cursor_test::kRemark;

// Names the database directory to the child of the multi-process tests.
constexpr const char* kChildEnv = "TDB_TABLE_ROUTINES_CHILD";

// A session with the motors database open and its table as a relation.
class TableRoutines : public session_test::InterfaceFixture {
 protected:
  // Leaves FHandle at 0 on purpose: no cursor exists yet when a test body starts, which the
  // handle-counting test needs. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    InterfaceFixture::SetUp();
    FSess = OpenMotors();
    ASSERT_GT(FSess, 0);
    FRltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    ASSERT_GT(FRltn, 0);
  }

  // A new session on the test's directory, with the motors table made when
  // it is missing.
  int16_t OpenMotors() {
    // Returns -1 when the database or the table cannot be made, so callers check for a session
    // greater than 0.
    const int16_t sess = NewSession();
    if (TdbSessOpenDb(sess, Path(""), u"", u"", 1024, 0) != kTdbrOk) return -1;
    // A second call in one test finds the file and just opens the database, so both sessions work
    // on the same table.
    if (!Exists("motors.tdbt") && cursor_test::CreateMotorsTable(GetLocalSessionOf(sess)->Catalog(),
                                                                 Path("motors.tdbt")) != 0)
      return -1;
    return sess;
  }

  // Goes through the cursor, so the first call also creates the handle. It needs that cursor to be
  // alive: after its session is deleted or its database closed there is nothing to dereference.
  TTdbRelation& Relation() { return TdbGetCursor(Handle())->Relation(); }
  // Creates the cursor once and returns the same number from then on. 0 can stand for "not made
  // yet" because handles start at 1. The number stays in FHandle even when the engine has given
  // the handle up, which the session test uses to probe a dead handle.
  int16_t Handle() {
    if (FHandle == 0) FHandle = TdbTableCreate(FRltn, u"test").Value();
    return FHandle;
  }
  // Appends motors through the interface.
  void Build(const std::vector<int32_t>& Quantities) {
    // Names start again at "a" with each call: Build({1, 2}) gives a and b, and a later Build({3})
    // gives a second row named a.
    char16_t name = u'a';
    for (int32_t qty : Quantities) {
      ASSERT_EQ(TdbTableAppend(Handle()), kTdbrOk);
      TTdbCursor& cursor = *TdbGetCursor(Handle());
      const std::u16string text(1, name++);
      ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", text), 0);
      // Written straight into the cursor's record buffer, so it must stand between Append and
      // AppendConfirm, which stores the row.
      Relation().SetInt32(cursor.GetRecordPtr(), kQty, qty, false);
      ASSERT_EQ(TdbTableAppendConfirm(Handle()), kTdbrOk);
    }
  }
  // Joins the names of the rows in the cursor's current access order, so one string checks order,
  // selection and content together. An empty table gives an empty string, since First then returns
  // a negative code.
  std::u16string Walk(int16_t TableHdl) {
    std::u16string names;
    // The size comes from TableHdl but the bytes are decoded with the fixture's relation, so the
    // handle passed must belong to a cursor on the motors layout.
    std::vector<uint8_t> record(static_cast<size_t>(TdbTableGetRecordSize(TableHdl).Value()));
    // A negative result, such as -11 past the last row, ends the loop; zero and above mean a row
    // was reached.
    for (int32_t r = TdbTableFirst(TableHdl); r >= 0; r = TdbTableMoveBy(TableHdl, 1)) {
      EXPECT_EQ(TdbTableGetRecord(TableHdl, record, static_cast<int32_t>(record.size())), kTdbrOk);
      std::u16string name;
      Relation().GetAsStringW(record, kName, name);
      names += name;
    }
    return names;
  }

  // 0 is no valid handle, so it marks these three as not opened.
  int16_t FSess = 0;
  int16_t FRltn = 0;
  int16_t FHandle = 0;
};

// Counts on being the first to create a cursor: a call of Handle or Relation before the loop would
// take number 1 and shift the expected values.
TEST_F(TableRoutines, TheTwoHundredFiftySixthHandleIsRefusedAndSlotsAreReused) {
  for (int16_t expected = 1; expected <= 255; ++expected)
    ASSERT_EQ(TdbTableCreate(FRltn, u"many").Value(), expected);
  EXPECT_EQ(TdbTableCreate(FRltn, u"one too many"), kTdbrOutOfMemory);
  EXPECT_EQ(TdbTableFirst(255), -11);  // the first 255 keep working
  EXPECT_EQ(TdbTableDelete(100), kTdbrOk);
  // Routines that answer with a number report a dead handle as -101, those that answer with a
  // result as kTdbrInvalidTable. An empty table gives -11 instead, so the two cases stay apart.
  EXPECT_EQ(TdbTableFirst(100), -101);
  EXPECT_EQ(TdbTableDelete(100), kTdbrInvalidTable);
  // Handle 100 is the one free slot among 255, so success here shows that deleting returned it.
  EXPECT_EQ(TdbTableCreate(FRltn, u"again").Value(), 100);
  EXPECT_EQ(TdbTableCreate(0, u"no relation"), kTdbrInvalidRelation);
  // Covers both ends of the range. By the scheme of the server test below, session * 256 + handle,
  // 300 would read as handle 44 of session 1; it is refused as well.
  for (int16_t bad : {0, -1, 256, 300})
    EXPECT_EQ(TdbTableGetRecNo(bad), -101) << bad;
}

// Handles live and die with their session: deleting one session must end its cursors and relations
// and leave those of the other alone.
TEST_F(TableRoutines, DeletingASessionReleasesExactlyItsHandles) {
  const int16_t mine = Handle();
  const int16_t other = OpenMotors();
  ASSERT_GT(other, 0);
  const int16_t otherRltn = TdbSessOpenTable(other, u"motors", u"", 15, false, false).Value();
  ASSERT_GT(otherRltn, 0);
  const int16_t theirs = TdbTableCreate(otherRltn, u"theirs").Value();
  ASSERT_GT(theirs, 0);
  EXPECT_EQ(TdbSessDelete(other), kTdbrOk);
  EXPECT_EQ(TdbTableGetRecNo(theirs), -101);
  // -1 means a live cursor that stands on no record, since nothing was positioned yet; a dead
  // handle would give -101.
  EXPECT_EQ(TdbTableGetRecNo(mine), -1);
  // Closing the database is enough to end the cursor and the relation, although the session itself
  // still exists.
  EXPECT_EQ(TdbSessCloseDb(FSess), kTdbrOk);
  EXPECT_EQ(TdbTableGetRecNo(mine), -101);
  EXPECT_EQ(TdbTableCreate(FRltn, u"closed"), kTdbrInvalidRelation);
  EXPECT_EQ(TdbTableCreate(otherRltn, u"deleted"), kTdbrInvalidRelation);
}

TEST_F(TableRoutines, RecordIdsAndUsage) {
  Build({1, 2});
  const int16_t h = Handle();
  // The 1 that Last returns is not the record id: the row it lands on has id 2, as the next line
  // shows.
  ASSERT_EQ(TdbTableLast(h), 1);
  EXPECT_EQ(TdbTableGetAutoNo(h), 2);
  EXPECT_EQ(TdbTableSetNextRecordId(h, 1, 40), kTdbrOk);
  // The appended row takes the number just set, 40, instead of following on from 2.
  Build({3});
  EXPECT_EQ(TdbTableGetAutoNo(h), 40);
  // The id is changed inside an edit and read back after the confirm, so the 77 comes from the
  // stored record.
  ASSERT_EQ(TdbTableEdit(h), kTdbrOk);
  EXPECT_EQ(TdbTableSetAutoNo(h, 77), kTdbrOk);
  ASSERT_EQ(TdbTableEditConfirm(h), kTdbrOk);
  EXPECT_EQ(TdbTableGetAutoNo(h), 77);
  EXPECT_EQ(TdbTableGetAutoNo(999), -101);

  auto usage = std::make_unique<api::TTdbTableUsage>();
  ASSERT_EQ(TdbTableGetUsage(h, *usage), kTdbrOk);
  // A lower bound is enough: this session has the table open itself.
  EXPECT_GE(usage->UserCount, 1);
}

// Comparing two bookmarks may need the engine to look at other rows, so each case also checks that
// the cursor's own record number is the same afterwards.
TEST_F(TableRoutines, CompareBookmarksKeepsThePosition) {
  Build({3, 1, 2, 1});  // a..d
  const int16_t h = Handle();
  TTdbCursor& cursor = *TdbGetCursor(h);
  struct Case {
    const char* What;
    const char16_t* Index;  // for SetIndex; nullptr record order, u"*" the marks
    const char16_t* Named;  // the IndexName argument
    int32_t Bookmark1, Bookmark2;
    // 0 when the first bookmark comes before the second, 1 when they are the same record, 2 when
    // it comes after; negative values are error codes.
    int16_t Result;
  };
  // The quantities are a=3, b=1, c=2, d=1, so ByQty runs through records 2, 4, 3, 1. Record 1
  // against 2 is 3 against 1, hence 2; records 2 and 4 share the key 1, so the lower record number
  // comes first, hence 0. Record 9 does not exist and ranks before an existing one: 9 against 2
  // gives 0, 2 against 9 gives 2.
  for (const Case& c : {
           Case{"record order, before", nullptr, u"", 1, 2, 0},
           Case{"record order, same", nullptr, u"", 2, 2, 1},
           Case{"record order, after", nullptr, u"", 3, 2, 2},
           Case{"index, by key", u"ByQty", u"", 1, 2, 2},
           Case{"index, equal keys by record number", u"ByQty", u"", 2, 4, 0},
           Case{"index, same record", u"ByQty", u"", 3, 3, 1},
           Case{"index named in the call", nullptr, u"ByName", 1, 2, 0},  // record order wins
           Case{"index, first record gone", u"ByQty", u"", 9, 2, 0},
           Case{"index, second record gone", u"ByQty", u"", 2, 9, 2},
           Case{"index unknown", u"ByQty", u"Missing", 1, 2, -16},
           Case{"marks, by position", u"*", u"", 4, 1, 0},
           Case{"marks, after", u"*", u"", 1, 4, 2},
       }) {
    SCOPED_TRACE(c.What);
    // The access chosen by one case would carry over to the next, so each case sets its own,
    // record order included.
    if (c.Index == nullptr) {
      ASSERT_EQ(TdbTableSetIndex(h, u"", false), kTdbrOk);
    } else if (std::u16string_view(c.Index) == u"*") {
      // Cleared first so that a second round with marks again holds exactly 4 and 1. The order of
      // adding is the order of the access: 4 stands before 1 although its record number is higher.
      cursor.ClearMarks();
      cursor.AddMark(4);
      cursor.AddMark(1);
      ASSERT_EQ(cursor.SetAccess(u"Markierung", true), 0);
    } else {
      ASSERT_EQ(TdbTableSetIndex(h, c.Index, false), kTdbrOk);
    }
    // Puts the cursor on a real row, so the comparison with "before" has a position that could be
    // lost.
    ASSERT_GT(TdbTableFirst(h), 0);
    const int32_t before = TdbTableGetRecNo(h);
    EXPECT_EQ(TdbTableCompareBookmarks(h, c.Named, c.Bookmark1, c.Bookmark2).Value(), c.Result);
    EXPECT_EQ(TdbTableGetRecNo(h), before);
    // Leaves the marks before the next case sets its index. The inner test is needed because a
    // string_view must not be built from a null pointer.
    if (std::u16string_view(c.Index ? c.Index : u"") == u"*") cursor.SetAccess(u"", true);
  }
}

// Two lengths count for a record buffer: that of the span and the size the caller states. Either
// one below the record size is refused, and the calls below shorten them in turn.
TEST_F(TableRoutines, ShortBuffersAreRefused) {
  Build({1});
  const int16_t h = Handle();
  const int32_t size = TdbTableGetRecordSize(h).Value();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> record(static_cast<size_t>(size));
  std::vector<uint8_t> small(static_cast<size_t>(size - 1));
  ASSERT_EQ(TdbTableFirst(h), 1);
  EXPECT_EQ(TdbTableGetRecord(h, small, size - 1), kTdbrBufferTooSmall);
  EXPECT_EQ(TdbTableGetRecord(h, record, size - 1), kTdbrBufferTooSmall);  // as the caller says
  EXPECT_EQ(TdbTableGetRecord(h, record, size), kTdbrOk);
  // Here the stated size is right and the span is one byte short, so trusting the number alone
  // would read past the buffer's end.
  EXPECT_EQ(TdbTableSetRecord(h, small, size), kTdbrBufferTooSmall);
  EXPECT_EQ(TdbTableSetRecord(h, record, size), kTdbrOk);
  ASSERT_EQ(TdbTableSetIndex(h, u"ByQty", false), kTdbrOk);
  // Both ends of the range are checked: first the second buffer is too short, then the stated
  // size.
  EXPECT_EQ(TdbTableSetRange(h, record, small, size, 0, 0), kTdbrBufferTooSmall);
  EXPECT_EQ(TdbTableSetRange(h, record, record, size - 1, 0, 0), kTdbrBufferTooSmall);
  EXPECT_EQ(TdbTableSetRange(h, record, record, size, 0, 0), kTdbrOk);
  bool exact = false;
  EXPECT_EQ(TdbTableLocateRec2(h, u"ByQty", small, 1, exact), -103);
  // The buffer still holds record 1 from the GetRecord above, so the search finds that very row:
  // the result is its number and the match is exact.
  EXPECT_EQ(TdbTableLocateRec2(h, u"ByQty", record, 9, exact), 1);
  EXPECT_TRUE(exact);
  EXPECT_EQ(TdbTableLocateRec2(h, u"Missing", record, 1, exact), -16);
}

// A move and the read of the row it lands on in one call give what
// TdbTableMoveBy, TdbTableGetRecord and TdbTableGetRecNo give one by one; a
// move that finds no row reads nothing, and a short buffer refuses the read
// but not the move.
TEST_F(TableRoutines, MoveAndReadInOneCallReadTheRowTheMoveLandsOn) {
  Build({3, 1, 2, 1});  // a..d
  const int16_t h = Handle();
  ASSERT_EQ(TdbTableSetIndex(h, u"ByQty", false), kTdbrOk);  // b d c a
  const int32_t size = TdbTableGetRecordSize(h).Value();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> record(static_cast<size_t>(size));
  ASSERT_GT(TdbTableFirst(h), 0);
  // The cases build on one another and must keep their order: from b, 0 stays on b, 1 goes to d, 2
  // more pass c and reach a, and -1 comes back to c.
  struct Case {
    const char* What;
    int32_t Delta;
    const char16_t* Name;
    int32_t RecNo;
  };
  for (const Case& c : {Case{"stay", 0, u"b", 2}, Case{"next", 1, u"d", 4},
                        Case{"two on", 2, u"a", 1}, Case{"back", -1, u"c", 3}}) {
    SCOPED_TRACE(c.What);
    // -77 and -5 are values the routine would not deliver here, so they show whether the two
    // outputs were written.
    TTdbResult read(-77);
    int32_t recNo = -5;
    EXPECT_GE(TdbTableMoveByAndGetRecord(h, c.Delta, record, size, read, recNo), 0);
    EXPECT_EQ(read, kTdbrOk);
    EXPECT_EQ(recNo, c.RecNo);
    EXPECT_EQ(TdbTableGetRecNo(h), c.RecNo);
    std::u16string name;
    Relation().GetAsStringW(record, kName, name);
    EXPECT_EQ(name, c.Name);
  }

  // Starting from c, five steps run past the last row. Both outputs must keep their start values,
  // which tells "no row, nothing read" from a read that failed.
  TTdbResult read(-77);
  int32_t recNo = -5;
  EXPECT_EQ(TdbTableMoveByAndGetRecord(h, 5, record, size, read, recNo), kTdbrNoSuchRecord.Value());
  EXPECT_EQ(read, TTdbResult(-77));
  EXPECT_EQ(recNo, -5);

  ASSERT_GT(TdbTableFirst(h), 0);
  // From b, record 2, one step leads to d, record 4. The move counts although the read is refused,
  // so a caller that repeats the whole call with a larger buffer would move twice.
  EXPECT_GE(TdbTableMoveByAndGetRecord(h, 1, record, size - 1, read, recNo), 0);
  EXPECT_EQ(read, kTdbrBufferTooSmall);
  EXPECT_EQ(TdbTableGetRecNo(h), 4);
}

// Some time after a session's last write the catalog's unlock thread
// flushes the table and gives its lock up. Reads of the session's routines
// go on meanwhile (a range read takes no table lock of its own): the thread
// must wait for the routine, or ThreadSanitizer sees both in the index.
TEST_F(TableRoutines, TheUnlockThreadNeverWorksBesideARoutine) {
  Build({5, 1, 3});
  const int16_t h = Handle();
  const int32_t size = TdbTableGetRecordSize(h).Value();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> record(static_cast<size_t>(size));
  ASSERT_EQ(TdbTableSetIndex(h, u"ByQty", false), kTdbrOk);
  // Each round writes once and then reads for 30 ms without a pause, to give the flush that
  // follows a write a chance to fall into a running routine. Twenty rounds raise that chance; a
  // single pass proves little without ThreadSanitizer.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(TdbTableAppend(h), kTdbrOk);
    Relation().SetInt32(TdbGetCursor(h)->GetRecordPtr(), kQty, 10 + round, false);
    ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);
    // Fetches the new row as both ends of the range, so the range covers just its quantity: 10 in
    // the first round, 29 in the last, none of them among 5, 1 and 3.
    ASSERT_EQ(TdbTableGetRecord(h, record, size), kTdbrOk);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until)
      ASSERT_EQ(TdbTableSetRange(h, record, record, size, 0, 0), kTdbrOk);
  }
  // The first cursor still has its range set and would count just the rows inside it, so a fresh
  // one counts the whole table: 3 built and 20 appended.
  const int16_t whole = TdbTableCreate(FRltn, u"whole").Value();
  ASSERT_GT(whole, 0);
  EXPECT_EQ(TdbTableGetRowCount(whole), 23);
}

TEST_F(TableRoutines, ReplaceRunsProceduralStatementsOnTheSelection) {
  Build({3, 7, 1});
  // The callback captures nothing and has to count in a static. That outlives the test, so it is
  // set to 0 before use in case the test is repeated in one run.
  static int32_t reports;
  reports = 0;
  api::TTdbProgressFunc progress = [](int32_t, int32_t) -> int16_t {
    ++reports;
    return 0;
  };
  EXPECT_EQ(TdbTableCheckReplacement(Handle(), u"Name := 'z';"), kTdbrOk);
  // Quantities 3 and 7 pass the condition and 1 does not, so two rows are changed and the names
  // abc become zzc. The progress function is called once for the two.
  EXPECT_EQ(TdbTableReplace(Handle(), u"Qty > 2", u"Name := 'z';", progress, false), 2);
  EXPECT_EQ(Walk(Handle()), u"zzc");
  EXPECT_EQ(reports, 1);
  // A failing replacement changes nothing, keeps its reason and leaves the
  // table free.
  EXPECT_EQ(TdbTableReplace(Handle(), u"", u"Name := 'y'; Qty := Qty / 0;", nullptr, false), -60);
  // Setting the name to 'y' would have worked by itself; the division by zero after it makes the
  // whole replacement void, so no y appears.
  EXPECT_EQ(Walk(Handle()), u"zzc");
  int16_t code = 0;
  std::vector<char16_t> text(256);
  // The routine itself returned the general -60. The particular reason, -178, has to be fetched
  // from the session, and that before another failure can replace it.
  ASSERT_EQ(TdbSessGetLastError(FSess, code, text, 200), kTdbrOk);
  EXPECT_EQ(code, -178);
  EXPECT_EQ(TdbTableLock(Handle(), 2, 0), kTdbrOk);
  EXPECT_EQ(TdbTableUnlock(Handle(), 2), kTdbrOk);
  // 200 lies within the range of handles but was never created in this test.
  EXPECT_EQ(TdbTableReplace(200, u"", u"Name := 'y';", nullptr, false), -101);
  EXPECT_EQ(TdbTableCheckReplacement(200, u""), kTdbrInvalidTable);
}

// A view of the text, not a copy, so the text must outlive it. The length comes from the
// string_view, which keeps zero bytes inside the value.
std::span<const uint8_t> AsBytes(std::string_view Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

// Long column FieldNo of the handle's record as the data-access components
// read it: the size first, then the value.
std::string ReadLong(int16_t TableHdl, int16_t FieldNo, uint16_t& BlobType) {
  // InitGetBlob chooses the column and tells the size, PerformGetBlob then fetches the value
  // through the same handle; the second call names no column and depends on the first.
  const int32_t size = TdbTableInitGetBlob(TableHdl, FieldNo, -1, BlobType);
  // Failures and empty values come back as text, such as "size -100" or "size 0", so the caller
  // checks value and error with one string comparison.
  if (size <= 0) return "size " + std::to_string(size);
  std::vector<uint8_t> value(static_cast<size_t>(size));
  const TTdbResult result = TdbTablePerformGetBlob(TableHdl, value, size);
  if (result != kTdbrOk) return "result " + std::to_string(result.Value());
  return std::string(value.begin(), value.end());
}

TEST_F(TableRoutines, LongValuesAndDuplicates) {
  const int16_t h = Handle();
  ASSERT_EQ(TdbTableAppend(h), kTdbrOk);
  ASSERT_EQ(TdbGetCursor(h)->SetFieldAsStringW({}, u"Name", u"m"), 0);
  // A two-byte type, 5 with the low byte first, followed by the four bytes of the value. The
  // length 6 is given because the zero byte would otherwise end the string after one character.
  // The literal is split because "\x00b" would be read as a single hex escape that swallows the b.
  const std::string photo(
      "\x05\x00"
      "bmp!",
      6);
  // Size is passed apart from the bytes, so a case can state more or less than it has: 5 of
  // "notes, cut" stores "notes", while 4 of "abc" is refused.
  struct Case {
    const char* What;
    int16_t FieldNo;
    std::string_view Blob;
    int32_t Size;
    int16_t Result;
  };
  // All cases run inside the one pending append. The refused ones must leave no trace, which the
  // empty remark column shows after the confirm. Three bytes are refused there because wide
  // characters take two bytes each.
  for (const Case& c :
       {Case{"a size past the buffer", kNotes, "abc", 4, -103},
        Case{"a negative size", kNotes, "abc", -1, -103},
        Case{"a wide memo of an odd size", kRemark, "abc", 3, -10},
        Case{"no such column", 9, "abc", 3, -10}, Case{"the memo", kNotes, "notes, cut", 5, 0},
        Case{"the blob", kPhoto, photo, 6, 0}}) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(TdbTableSetBlob(h, c.FieldNo, AsBytes(c.Blob), c.Size).Value(), c.Result);
  }
  ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);

  ASSERT_EQ(TdbTableFirst(h), 1);
  // Copies the current record into a new pending one, so the cursor must stand on a row first and
  // a confirm must follow.
  ASSERT_EQ(TdbTableAppendDuplicate(h), kTdbrOk);
  ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);
  EXPECT_EQ(TdbRltnRecordCount(FRltn), 2);
  // Both records must give the same long values, which shows that the duplicate takes them along
  // and not just the fixed fields.
  for (int32_t recNo : {1, 2}) {
    SCOPED_TRACE(recNo);
    ASSERT_EQ(TdbTableSetRecNo(h, recNo), recNo);
    uint16_t type = 0;
    EXPECT_EQ(ReadLong(h, kNotes, type), "notes");
    EXPECT_EQ(ReadLong(h, kPhoto, type), "bmp!");
    // The type stored in front of the value comes back through BlobType and is no longer part of
    // the value, which is why the photo reads as "bmp!".
    EXPECT_EQ(type, 5);
    EXPECT_EQ(ReadLong(h, kRemark, type), "size 0");
    // Qty is an ordinary number column, which has no long value to read.
    EXPECT_EQ(ReadLong(h, kQty, type), "size -100");
  }
  uint16_t type = 0;
  std::vector<uint8_t> buffer(4);
  EXPECT_EQ(TdbTableInitGetBlob(999, kNotes, -1, type), -101);
  EXPECT_EQ(TdbTablePerformGetBlob(999, buffer, 4), kTdbrInvalidTable);
  EXPECT_EQ(TdbTableSetBlob(999, kNotes, buffer, 4), kTdbrInvalidTable);
  EXPECT_EQ(TdbTableAppendDuplicate(999), kTdbrInvalidTable);
}

TEST_F(TableRoutines, LongValuesOfAServerTableGoToItsSession) {
  using namespace remote_test;
  tvl_test::PipeDirectoryScope pipes(FDir.Path());
  // The table handle stands in bytes 4 and 5 of a request, low byte first: 4 and 0 give 4.
  const auto handleOf = [](const Bytes& Request) {
    return static_cast<int16_t>(Request.at(4) | Request.at(5) << 8);
  };
  // One answer for each of the nine requests, used up in order: the session's number, then size 3
  // and type 7, then result 0 with the bytes xyz, and plain zeros for the remaining six. A change
  // in what the routines send means changing this list and the expected codes together.
  FakePeer peer({Answer16(1),
                 AnswerWith({Final(3500,
                                   [](TTdbFormatter& F) {
                                     F.WriteInt32(3);
                                     F.WriteWord(7);
                                   })}),
                 AnswerWith({Final(3501,
                                   [](TTdbFormatter& F) {
                                     F.WriteInt16(0);
                                     for (uint8_t b : {'x', 'y', 'z'})
                                       F.WriteByte(b);
                                   })}),
                 Answer16(0), Answer16(0), Answer16(0), Answer16(0), Answer16(0), Answer16(0)});
  const int16_t sess = TdbCreateSession(u"db@.").Value();
  ASSERT_GT(sess, 0);
  // A handle of a server table holds the session in the high byte and the server's own handle in
  // the low one: session 2 and handle 4 would give 516. The routine sends the low part alone.
  const auto h = static_cast<int16_t>(sess * 256 + 4);
  uint16_t type = 0;
  EXPECT_EQ(TdbTableInitGetBlob(h, kPhoto, -1, type), 3);
  EXPECT_EQ(type, 7);
  std::vector<uint8_t> value(3);
  EXPECT_EQ(TdbTablePerformGetBlob(h, value, 3), kTdbrOk);
  EXPECT_EQ(std::string(value.begin(), value.end()), "xyz");
  EXPECT_EQ(TdbTableSetBlob(h, kNotes, value, 4), kTdbrBufferTooSmall);  // nothing sent
  EXPECT_EQ(TdbTableSetBlob(h, kNotes, value, 2), kTdbrOk);
  EXPECT_EQ(TdbTableAppendDuplicate(h), kTdbrOk);
  // Deleted before the requests are read, so that the closing request is in the list too.
  EXPECT_EQ(TdbSessDelete(sess), kTdbrOk);

  const std::vector<Bytes> requests = peer.Requests();
  ASSERT_EQ(peer.RequestCodes(),
            (std::vector<int16_t>{1, 3500, 3501, 3502, 3503, 3504, 3505, 3075, 1003}));
  // The first and the last request belong to making and deleting the session, so just the seven
  // between them are checked for the table handle.
  for (size_t i = 1; i < 8; ++i)
    EXPECT_EQ(handleOf(requests[i]), 4) << i;  // the server's own handle
}

// Column numbers start at 1. The search by name ignores case and answers 0 for a name it does not
// find, while a number outside 1 to 6 gives -10.
TEST_F(TableRoutines, ColumnsAccessAndRelation) {
  const int16_t h = Handle();
  EXPECT_EQ(TdbTableGetNumFields(h).Value(), 6);
  EXPECT_EQ(TdbTableGetFieldNo(h, u"qty").Value(), kQty);
  EXPECT_EQ(TdbTableGetFieldNo(h, u"motors.Qty").Value(), 0);  // qualified
  EXPECT_EQ(TdbTableGetFieldNo(h, u"Missing").Value(), 0);
  EXPECT_EQ(TdbTableGetDataType(h, kQty).Value(), kTdbColLongInt);
  EXPECT_EQ(TdbTableGetDataType(h, 9).Value(), -10);
  api::TTdbFieldSpec spec{};
  ASSERT_EQ(TdbTableGetFieldSpec(h, kName, spec), kTdbrOk);
  EXPECT_EQ(TdbFieldText(spec.Name), u"Name");
  EXPECT_EQ(spec.FldType, kTdbColString);
  EXPECT_EQ(spec.Param, 20);
  EXPECT_EQ(TdbTableGetFieldSpec(h, 0, spec).Value(), -10);
  EXPECT_EQ(TdbTableGetRltnHdl(h).Value(), FRltn);
  EXPECT_EQ(TdbTableGetRltnVersion(h).Value(), 6);
  EXPECT_EQ(TdbTableCanModify(h).Value(), 1);
  EXPECT_EQ(TdbTableIsSequenced(h).Value(), 1);

  char16_t text[64];
  struct Case {
    const char16_t* Index;
    const char16_t* Access;
  };
  // Without an index the access still has a name, "Nummer", so the caller never gets an empty text
  // for record order.
  for (const Case& c : {Case{u"", u"Nummer"}, Case{u"ByName", u"ByName"}}) {
    ASSERT_EQ(TdbTableSetIndex(h, c.Index, false), kTdbrOk);
    // The size states the characters without the closing zero, hence 63 for an array of 64.
    ASSERT_EQ(TdbTableGetAccess(h, text, 63), kTdbrOk);
    EXPECT_EQ(std::u16string(text), c.Access);
  }
  ASSERT_EQ(TdbGetCursor(h)->SetAccess(u"Markierung", true), 0);
  // A text that does not fit is cut, not refused: 4 leaves "Mark" of "Markierung", with the
  // closing zero after it.
  ASSERT_EQ(TdbTableGetAccess(h, text, 4), kTdbrOk);
  EXPECT_EQ(std::u16string(text), u"Mark");
  ASSERT_EQ(TdbTableGetRltnName(h, text, 63, false), kTdbrOk);
  EXPECT_EQ(std::u16string(text), u"motors");
}

TEST_F(TableRoutines, RelationReadingRoutines) {
  Build({1, 2});
  char16_t text[256];
  EXPECT_EQ(TdbRltnRecordCount(FRltn), 2);
  EXPECT_EQ(TdbRltnRecordCount(0), -101);
  ASSERT_EQ(TdbRltnGetIndexNames(FRltn, text, 255), kTdbrOk);
  const std::u16string names(text);
  EXPECT_NE(names.find(u"ByName"), std::u16string::npos);
  EXPECT_NE(names.find(u"ByQty"), std::u16string::npos);
  struct Case {
    const char16_t* Index;
    int16_t Result;
  };
  for (const Case& c : {Case{u"ByName", 0}, Case{u"Missing", -16}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Index));
    EXPECT_EQ(TdbRltnGetIndexDesc(FRltn, c.Index, text, 255, true, false).Value(), c.Result);
  }
  // The primary index by its name in the list.
  const TTdbIndexNo primary = Relation().PrimIndexNo();
  ASSERT_GE(primary, 0);
  const std::u16string primaryName = Relation().GetIndexFile(primary)->Name();
  // Emptied first, because text still holds the description of an earlier index and the check
  // below would pass without anything being written.
  text[0] = u'\0';
  // Success is not just 0 here: the primary index gives 2 where ByName gave 0, so a caller must
  // not take a positive result for an error.
  EXPECT_EQ(TdbRltnGetIndexDesc(FRltn, primaryName, text, 255, false, false).Value(), 2);
  EXPECT_NE(std::u16string(text), u"");
  EXPECT_EQ(TdbRltnGetCheckCount(FRltn).Value(), 0);
  api::TTdbCheckSpec check{};
  // With a count of 0 even the first number is out of range. Checks report this as -16, integrity
  // rules as -10.
  EXPECT_EQ(TdbRltnGetCheckSpec(FRltn, 0, check).Value(), -16);
  EXPECT_EQ(TdbRltnGetIntegrityRuleCount(FRltn).Value(), 0);
  api::TTdbIntegrityRuleSpec rule{};
  EXPECT_EQ(TdbRltnGetIntegrityRuleSpec(FRltn, 0, rule).Value(), -10);
  api::TTdbTableInfo info{};
  ASSERT_EQ(TdbRltnGetTableInfo(FRltn, info), kTdbrOk);
  EXPECT_EQ(info.Level, 6);
  EXPECT_NE(TdbFieldText(info.FileName).find(u"motors"), std::u16string::npos);
  EXPECT_EQ(TdbRltnGetName(FRltn, text, 3, false), kTdbrOk);
  EXPECT_EQ(std::u16string(text), u"mot");
  // A user index is stored under the name it is given; no name has none.
  for (const Case& c : {Case{u"ByName", 0}, Case{u"", -16}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Index));
    // Emptied so that the refused case can expect an empty text: nothing may be written when the
    // index is not found.
    text[0] = u'\0';
    EXPECT_EQ(TdbRltnGetRealIndexName(FRltn, c.Index, text, 255).Value(), c.Result);
    EXPECT_EQ(std::u16string(text), c.Index);
  }
  EXPECT_EQ(TdbRltnActivateEditLocks(FRltn, false), kTdbrOk);
  EXPECT_EQ(TdbRltnActivateEditLocks(FRltn, true), kTdbrOk);
  // This routine reports handle 0 as an invalid session, where TdbRltnGetName below reports an
  // invalid relation.
  EXPECT_EQ(TdbRltnActivateEditLocks(0, true), kTdbrInvalidSession);
  EXPECT_EQ(TdbRltnGetName(0, text, 3, false), kTdbrInvalidRelation);
}

TEST_F(TableRoutines, FullTextIndexCountAndSpecification) {
  Build({1});
  TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
  EXPECT_EQ(TdbRltnGetFullTextIndexCount(FRltn).Value(), 0);
  ASSERT_EQ(
      cursor_test::CreateFullTextIndex(catalog, Relation(), Path("words.tdbt"), u"name, Notes"), 0);
  EXPECT_EQ(TdbRltnGetFullTextIndexCount(FRltn).Value(), 1);
  api::TTdbFullTextIndexSpec spec{};
  ASSERT_EQ(TdbRltnGetFulltextIndexSpec(FRltn, 1, spec), kTdbrOk);
  EXPECT_EQ(TdbFieldText(spec.Name), u"Text");
  EXPECT_EQ(TdbFieldText(spec.Fields), u"Name,Notes");  // as the columns spell them
  EXPECT_EQ(TdbFieldText(spec.Dictionary), u"words");
  EXPECT_EQ(TdbFieldText(spec.Separators), u" -");
  // Full-text indexes are counted from 1, so with a single index 0 and 2 are the nearest numbers
  // on either side.
  for (int16_t no : {0, 2})
    EXPECT_EQ(TdbRltnGetFulltextIndexSpec(FRltn, no, spec).Value(), -16) << no;

  // Base tables only; an invalid handle names none.
  const int16_t alias = catalog.OpenVirtualRelation(u"alias", Relation());
  ASSERT_GT(alias, 0);
  // The catalog works with its own relation index; the interface routines need the handle that
  // CalcRltnHdl makes from it.
  const int16_t aliasHdl = catalog.CalcRltnHdl(static_cast<TTdbRltnIdx>(alias));
  for (int16_t hdl : {aliasHdl, int16_t{0}}) {
    SCOPED_TRACE(hdl);
    EXPECT_EQ(TdbRltnGetFullTextIndexCount(hdl), kTdbrInvalidRelation);
    EXPECT_EQ(TdbRltnGetFulltextIndexSpec(hdl, 1, spec), kTdbrInvalidRelation);
  }

  // Another session whose index cannot open without its dictionary still
  // learns the index's name.
  for (const std::string& name : Listing(""))
    if (name.starts_with("words")) std::filesystem::remove(Disk(name));
  // Opened after the dictionary's files are removed. The first session would not do, since it
  // created the index while they were there.
  const int16_t other = OpenMotors();
  ASSERT_GT(other, 0);
  const int16_t otherRltn = TdbSessOpenTable(other, u"motors", u"", 15, false, false).Value();
  ASSERT_GT(otherRltn, 0);
  EXPECT_EQ(TdbRltnGetFullTextIndexCount(otherRltn).Value(), 1);
  // A fresh structure, so that the name found below cannot be left over from the successful call.
  // The failed call fills in the name and leaves the fields empty.
  api::TTdbFullTextIndexSpec closed{};
  EXPECT_EQ(TdbRltnGetFulltextIndexSpec(otherRltn, 1, closed).Value(), -32);
  EXPECT_EQ(TdbFieldText(closed.Name), u"Text");
  EXPECT_EQ(TdbFieldText(closed.Fields), u"");
}

TEST_F(TableRoutines, DeletingACursorOnATemporaryRelationClosesIt) {
  TTdbCatalog& catalog = GetLocalSessionOf(FSess)->Catalog();
  GetLocalSessionOf(FSess)->Services().SetPrivateDir(Path(""));
  TTdbColumnDefs columns;
  columns.Add(
      TTdbColumnDef::CreateColumnDef(u"N", TTdbDataType::GetDataType(kTdbColLongInt, false, 6), 0));
  const int16_t idx = catalog.CreateAndOpenTempTable(u"Result", columns);
  ASSERT_GT(idx, 0);
  // This cursor is what keeps the temporary relation open: the relation can be found before the
  // cursor is deleted and is gone right after.
  const int16_t h = TdbTableCreate(catalog.CalcRltnHdl(idx), u"result").Value();
  ASSERT_GT(h, 0);
  EXPECT_NE(catalog.GetRelation(idx), nullptr);
  EXPECT_EQ(TdbTableDelete(h), kTdbrOk);
  EXPECT_EQ(catalog.GetRelation(idx), nullptr);
  EXPECT_NE(catalog.GetRelation(TRelationList::GetRltnIdx(FRltn)), nullptr);  // not temporary
}

TEST_F(TableRoutines, ChangeCallbackNeedsALocalHandle) {
  Build({1, 2});
  // The callback captures nothing, so it records in a static, which is cleared because it outlives
  // the test.
  static std::vector<int32_t> calls;
  calls.clear();
  const api::TTdbTableCallback callback = [](int16_t, int16_t TableHdl, int32_t Deleted,
                                             int32_t Moved) {
    calls.insert(calls.end(), {TableHdl, Deleted, Moved});
  };
  EXPECT_EQ(TdbTableSetChangeCallback(300, callback), kTdbrInvalidTable);
  ASSERT_EQ(TdbTableSetChangeCallback(Handle(), callback), kTdbrOk);
  ASSERT_EQ(TdbTableFirst(Handle()), 1);
  EXPECT_EQ(TdbTableDeleteRecord(Handle()), kTdbrOk);
  // One call with three values: the cursor's handle, the deleted record 1, and record 2, to which
  // the cursor moved.
  EXPECT_EQ(calls, (std::vector<int32_t>{Handle(), 1, 2}));
}

// ---------------------------------------------------------------------------
// Other processes.

// Runs the child test of this program in a process of its own on the test's
// database; true when it passed.
bool RunChild(const std::string& Directory) {
  // On Linux this link leads to the running program, so the child is the same test binary wherever
  // it lies.
  std::string program = "/proc/self/exe";
  // Must match the suite and test name below exactly. With a filter that matches nothing, gtest
  // runs no test and still exits with 0, and this function would return true.
  std::string filter = "--gtest_filter=TableRoutinesMultiProcessChild.AppendsOneMotor";
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.push_back(std::string(kChildEnv) + "=" + Directory);
  // The pointers are collected once env is complete. Taken earlier they could dangle, since a
  // growing vector moves its strings.
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return false;
  int status = 0;
  // A signal can interrupt the wait; without another try the child would be left behind and its
  // status lost.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stands outside the fixture, so it starts and stops the interface itself, and it expects the
// parent to have made the table. In an ordinary run the variable is not set and the test is
// skipped.
TEST(TableRoutinesMultiProcessChild, AppendsOneMotor) {
  const char* directory = std::getenv(kChildEnv);
  if (directory == nullptr) GTEST_SKIP() << "runs as the child of another test";
  TdbStartInterface();
  const int16_t sess = TdbCreateSession(u"").Value();
  ASSERT_GT(sess, 0);
  ASSERT_EQ(TdbSessOpenDb(sess, dwUtf8ToUtf16(directory), u"", u"", 1024, 0), kTdbrOk);
  const int16_t rltn = TdbSessOpenTable(sess, u"motors", u"", 15, false, false).Value();
  ASSERT_GT(rltn, 0);
  const int16_t h = TdbTableCreate(rltn, u"child").Value();
  ASSERT_GT(h, 0);
  ASSERT_EQ(TdbTableAppend(h), kTdbrOk);
  // "z" sorts after the parent's a and b, so by name the new row is the one a step beyond the
  // parent's last row.
  ASSERT_EQ(TdbGetCursor(h)->SetFieldAsStringW({}, u"Name", u"z"), 0);
  ASSERT_EQ(TdbTableAppendConfirm(h), kTdbrOk);
  EXPECT_EQ(TdbTableDelete(h), kTdbrOk);
  EXPECT_EQ(TdbSessDelete(sess), kTdbrOk);
  TdbStopInterface();
}

TEST_F(TableRoutines, AnotherProcessesAppendIsSeenAfterFirstNotAfterNextMultiProcess) {
  Build({1, 2});
  const int16_t h = Handle();
  TTdbCursor& cursor = *TdbGetCursor(h);
  // An active static list of every record, walked by name.
  GetLocalSessionOf(FSess)->Services().OnCreateCondition =
      [](TTdbExpressionSyntax, std::u16string_view) -> std::unique_ptr<TTdbCondition> {
    static int32_t evaluations = 0;
    static TTdbPrepareOptions options = 0;
    return std::make_unique<cursor_test::TestCondition>(
        u"all", [](std::span<const uint8_t>) { return true; }, evaluations, options);
  };
  // The condition accepts all records, so a missing row can only come from a list or an index that
  // is out of date, not from the filter. The factory above has to be in place before the filter is
  // set.
  cursor.SetUserSqlFilter(u"all", tesZidarAZE, 1, false);
  ASSERT_EQ(TdbTableSetIndex(h, u"ByName", false), kTdbrOk);  // the rebuild walks the list
  EXPECT_EQ(Walk(h), u"ab");
  ASSERT_EQ(TdbTableLast(h), 1);

  ASSERT_TRUE(RunChild(FDir.Path()));
  // The cursor stands on b and z is already stored behind it, yet the step reports the end with
  // -11.
  EXPECT_EQ(TdbTableMoveBy(h, 1), -11);  // Next does not refresh
  EXPECT_EQ(TdbTableRefresh(h, false).Value(), 0);
  EXPECT_EQ(Walk(h), u"abz");  // First does
}

TEST_F(TableRoutines, LockWithoutTimeOutIsRefusedAtOnceMultiProcess) {
  const int16_t h = Handle();
  {
    tdb_test::LockSessionProcess writer(Disk("motors"), 77);
    ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
    // Waits until this session's lazily kept read lock has been let go.
    ASSERT_EQ(writer.Ask("lock 0 3 0"), "granted");
    // Type 1 is the read lock and type 2 the write lock; the last argument is the time-out, here
    // none. The other process's lock bars both.
    EXPECT_EQ(TdbTableLock(h, 1, 0).Value(), -47);
    EXPECT_EQ(TdbTableLock(h, 2, 0).Value(), -47);
    ASSERT_EQ(writer.Ask("unlock 3 0"), "ok");
    EXPECT_EQ(TdbTableLock(h, 1, 0), kTdbrOk);
    // The count goes up with the granted lock and back to 0 with the unlock, so neither refused
    // attempt has left one behind.
    EXPECT_EQ(Relation().CountReadLocks(), 1);
    EXPECT_EQ(TdbTableUnlock(h, 1), kTdbrOk);
    EXPECT_EQ(Relation().CountReadLocks(), 0);
    EXPECT_EQ(TdbTableUnlock(h, 2), kTdbrOk);  // nothing held: nothing happens
  }
}

// A lock asked for with a time-out is refused once that many milliseconds
// have passed, not after the lock file's own wait of thousands of pauses,
// a quarter of a minute that would keep the user waiting for the question
// whether to try again; the session's locking time-out does not shorten
// it. The test's clock adds up the pauses; a lock that is free is had at
// the first try.
TEST_F(TableRoutines, LockWithTimeOutWaitsThatLongMultiProcess) {
  const int16_t h = Handle();
  tdb_test::LockSessionProcess writer(Disk("motors"), 79);
  ASSERT_TRUE(writer.Ready()) << writer.FirstLine();
  // Waits until this session's lazily kept read lock has been let go.
  ASSERT_EQ(writer.Ask("lock 0 3 0"), "granted");
  // Far below the 100 ms asked for: if the session's setting decided, the wait would end too early
  // and the lower bound below would fail.
  GetLocalSessionOf(FSess)->Services().SetLockingTimeout(10);
  {
    // Put in place after the talk with the other process, so just the lock attempts run on it. The
    // clock is declared before its scope so that it outlives the scope.
    tvl::os::ManualClock clock(5000);
    tvl::os::ScopedClock scoped(clock);
    for (const int16_t type : {1, 2}) {
      SCOPED_TRACE(type == 1 ? "read lock" : "write lock");
      const uint32_t before = clock.TickCount();
      EXPECT_EQ(TdbTableLock(h, type, 100).Value(), -47);
      const uint32_t waited = clock.TickCount() - before;
      EXPECT_GE(waited, 100u);
      // The wait goes in pauses and may overshoot the 100 a little; the upper limit still rules
      // out the lock file's own long wait.
      EXPECT_LT(waited, 200u);
      EXPECT_EQ(Relation().CountReadLocks() + Relation().CountWriteLocks(), 0);
    }
    ASSERT_EQ(writer.Ask("unlock 3 0"), "ok");
    const uint32_t before = clock.TickCount();
    EXPECT_EQ(TdbTableLock(h, 2, 100), kTdbrOk);
    // No tick has passed, so the free lock was had without a single pause.
    EXPECT_EQ(clock.TickCount(), before);
    EXPECT_EQ(Relation().CountWriteLocks(), 1);
    EXPECT_EQ(TdbTableUnlock(h, 2), kTdbrOk);
  }
}

TEST_F(TableRoutines, TotalLockIsRefusedWhileAnotherSessionEditsARecordMultiProcess) {
  Build({1, 2});
  const int16_t h = Handle();
  tdb_test::LockSessionProcess editor(Disk("motors"), 78);
  ASSERT_TRUE(editor.Ready()) << editor.FirstLine();
  ASSERT_EQ(editor.Ask("record 1"), "granted");
  EXPECT_EQ(TdbTableLock(h, 2, 0).Value(), -47);
  // A refused write lock must not stay counted as held.
  EXPECT_EQ(Relation().CountWriteLocks(), 0);
  EXPECT_EQ(TdbTableLock(h, 1, 0), kTdbrOk);  // reading does not touch the edit
  EXPECT_EQ(TdbTableUnlock(h, 1), kTdbrOk);

  ASSERT_EQ(editor.Ask("unrecord 1"), "ok");
  // The same call as before now succeeds, so the edit of record 1 was what stood in its way.
  ASSERT_EQ(TdbTableLock(h, 2, 0), kTdbrOk);
  // Held, it keeps new edits out.
  EXPECT_EQ(editor.Ask("record 2"), "refused");
  EXPECT_EQ(TdbTableUnlock(h, 2), kTdbrOk);
}

}  // namespace
}  // namespace tdb
