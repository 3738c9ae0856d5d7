// The accessor over real level-6 tables: navigation on the three paths,
// editing under edit locks (also against another process), long values and
// copying records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/tables/TdbAliasRelation.h"
#include "platform/os/Clock.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/query/catalog/AccessorTestCondition.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

// Column 7 of the motors here: a wide memo.
constexpr int16_t kRemark = 7;

// Motors 1 "d" 4, 2 "b" 2, 3 "e" 5, 4 "a" 1, 5 "c" 3 (Name, Power) in a
// heap table with a record id, a unique code, a memo, a blob and a wide
// memo, indexed by name.
class AccessorOnTable : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    TTableDefs defs;
    defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", false));
    defs.Indexes.emplace_back(u"ByName", u"Name");
    FPath = DefineTable(u"motors.tdbt",
                        {{u"Id", 9, 1, 0, u"Name"},
                         {u"Name", 1, 40},
                         {u"Power", 16, 0, kTdbColOptNullable},
                         {u"Code", 1, 10},
                         {u"Notes", 7},
                         {u"Photo", 11, 0, kTdbColOptNullable},
                         {u"Remark", 19}},
                        defs);
    table = OpenMotors(FSession, FPath);
    const char* names[] = {"d", "b", "e", "a", "c"};
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(Append(*table, {names[i], kPowers[i], "K" + std::to_string(i + 1), "", ""}), i + 1);
    byName = static_cast<TTdbIndexNo>(table->GetIndexNo(u"ByName"));
    ASSERT_GE(byName, 0);
    accessor = std::make_unique<TTdbAccessor>(*table, u"test");
  }
  void TearDown() override {
    accessor.reset();  // before the table it listens to
    table.reset();
  }

  std::string Name(TTdbAccessor& Accessor) {
    std::string text;
    Accessor.GetAsString(kName, text);
    return text;
  }
  std::vector<int32_t> Forwards() { return tdb_accessor_test::Forwards(*accessor); }
  std::vector<int32_t> Backwards() { return tdb_accessor_test::Backwards(*accessor); }
  std::unique_ptr<TTdbLongIndexInfo> NameKey(std::u16string_view Text, int32_t RecordNo) {
    auto key = TTdbLongIndexInfo::Create();
    EXPECT_EQ(table->StringToIndex(byName, Text, RecordNo, u',',
                                   std::span<uint8_t>(key->Data(), accessor->GetIndexInfoSize())),
              0);
    return key;
  }
  std::string LockBase() { return dwUtf16ToUtf8(table->PhysicalDirectory() + table->Name()); }

  static constexpr int32_t kPowers[] = {4, 2, 5, 1, 3};
  std::u16string FPath;
  std::unique_ptr<TTdbBaseTable> table;
  TTdbIndexNo byName = -1;
  std::unique_ptr<TTdbAccessor> accessor;
};

// ---------------------------------------------------------------------------
// Navigation.

class AccessorNavOnTable : public AccessorOnTable {};

TEST_F(AccessorNavOnTable, ThreePathsBothWays) {
  struct Case {
    const char* Path;
    TTdbSortNo AccessId;
    bool Reverse;
    std::vector<int32_t> Order;
  };
  const std::vector<Case> cases = {
      {"record order", 100, false, {1, 2, 3, 4, 5}},
      {"record order reversed", 100, true, {5, 4, 3, 2, 1}},
      {"bookmarks", 101, false, {3, 1, 5}},
      {"bookmarks reversed", 101, true, {5, 1, 3}},
      {"index", TTdbSortNo{byName}, false, {4, 2, 5, 1, 3}},
      {"index reversed", TTdbSortNo{byName}, true, {3, 1, 5, 2, 4}},
  };
  for (int32_t no : {3, 1, 5})
    accessor->Bookmarks().Append(no);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    accessor->SetAccess(c.AccessId, c.Reverse);
    EXPECT_EQ(Forwards(), c.Order);
    std::vector<int32_t> back = c.Order;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(Backwards(), back);
    EXPECT_EQ(accessor->RecordCount(), static_cast<int32_t>(c.Order.size()));

    // Next from before the first record is First, once.
    accessor->ToBoT();
    ASSERT_EQ(accessor->Next(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order.front());
    EXPECT_EQ(accessor->SequenceNo(), 1);
    ASSERT_EQ(accessor->Next(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order[1]);

    // Past the end during an append is the new record.
    ASSERT_EQ(accessor->Append(), 0);
    ASSERT_EQ(accessor->GotoRecord(c.Order.back()), 0);
    EXPECT_EQ(accessor->Next(), 0);
    EXPECT_EQ(accessor->RecordNo(), 0);
    EXPECT_EQ(accessor->Next(), -19);
    accessor->Cancel();
    EXPECT_EQ(accessor->RecordNo(), c.Order[1]);  // where the append started

    // A filter that rejects everything finds nothing and counts 0.
    accessor->SetFilter(std::make_unique<tdb_accessor_test::TestCondition>(
        [](std::span<const uint8_t>) { return false; }));
    EXPECT_EQ(accessor->First(), -19);
    EXPECT_EQ(accessor->Last(), -19);
    EXPECT_EQ(accessor->RecordCount(), 0);
    accessor->SetFilter(nullptr);

    // Push and Pop restore path and position around another walk.
    ASSERT_EQ(accessor->GotoRecord(c.Order[1]), 0);
    accessor->Push();
    accessor->SetAccess(TTdbSortNo{100}, c.Reverse);  // the direction is not pushed
    ASSERT_EQ(accessor->Last(), 0);
    accessor->Pop();
    EXPECT_EQ(accessor->RecordNo(), c.Order[1]);
    EXPECT_EQ(accessor->AccessType(), c.AccessId == 100   ? tatRecordNo
                                      : c.AccessId == 101 ? tatBookmarks
                                                          : tatIndex);
    ASSERT_EQ(accessor->Next(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Order[2]);
  }
}

TEST_F(AccessorNavOnTable, AnAllRejectingFilterCountsUpToTheLimit) {
  // The fixture's five and more up to one below the counting limit.
  const int32_t limit = TTdbAccessor::kMaxCountedRecords;
  for (int32_t i = 6; i < limit; ++i)
    ASSERT_EQ(Append(*table, {"n" + std::to_string(i), i, "C" + std::to_string(i), "", ""}), i);
  accessor->SetAccess(TTdbSortNo{byName}, false);
  accessor->SetFilter(std::make_unique<tdb_accessor_test::TestCondition>(
      [](std::span<const uint8_t>) { return false; }));
  EXPECT_EQ(accessor->First(), -19);
  EXPECT_EQ(accessor->Last(), -19);
  EXPECT_EQ(accessor->RecordCount(), 0);
  // At the limit the walk gives up counting.
  ASSERT_EQ(Append(*table, {"z", 0, "C" + std::to_string(limit), "", ""}), limit);
  EXPECT_EQ(accessor->First(), -19);
  EXPECT_EQ(accessor->RecordCount(), -1);
}

TEST_F(AccessorNavOnTable, EmptyRelationAndALowerBoundAboveEveryKey) {
  accessor->SetAccess(TTdbSortNo{byName}, false);
  auto above = NameKey(u"z", 1);
  accessor->SetRange(byName, above.get(), nullptr);
  EXPECT_EQ(accessor->First(), -19);
  EXPECT_EQ(accessor->Last(), -19);
  EXPECT_EQ(accessor->RecordCount(), 0);
  accessor->ClearRange();
  ASSERT_EQ(accessor->First(), 0);
  EXPECT_EQ(Name(*accessor), "a");

  for (int32_t no = 5; no >= 1; --no)
    ASSERT_EQ(Delete(*table, no), 0);
  for (TTdbSortNo path : {TTdbSortNo{100}, TTdbSortNo{101}, TTdbSortNo{byName}}) {
    SCOPED_TRACE(path);
    accessor->SetAccess(path, false);
    EXPECT_EQ(accessor->First(), -19);
    EXPECT_EQ(accessor->Last(), -19);
    EXPECT_EQ(accessor->Next(), -19);
    EXPECT_EQ(accessor->RecordCount(), 0);
  }
}

// A step by the index that finds nothing, past the index's end or the
// range's, leaves the accessor on its record with that record's key: the
// step back from there is the record before it, and the name read from the
// key is its own.
TEST_F(AccessorNavOnTable, AStepThatFindsNothingStaysOnItsRecordAndKey) {
  struct Case {
    const char* Label;
    bool Reverse;
    const char16_t* Lower;
    const char16_t* Upper;
    int32_t Last;    // where the walk ends
    int32_t Before;  // the step back from there
    const char* LastName;
  };
  const Case cases[] = {
      {"whole index", false, u"", u"", 3, 1, "e"},
      {"whole index reversed", true, u"", u"", 4, 2, "a"},
      {"range", false, u"b", u"d", 1, 5, "d"},
      {"range reversed", true, u"b", u"d", 2, 5, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    accessor->SetAccess(TTdbSortNo{byName}, c.Reverse);
    if (*c.Lower != 0) {
      ASSERT_EQ(accessor->SetRange(byName, c.Lower, c.Upper, u','), 0);
    }
    ASSERT_EQ(accessor->Last(), 0);
    EXPECT_EQ(accessor->Next(), -19);
    EXPECT_EQ(accessor->Next(), -19);
    EXPECT_EQ(accessor->RecordNo(), c.Last);
    TTdbDataValue name;
    EXPECT_EQ(accessor->GetFieldValue(0, kName, name), 0);  // from the key
    EXPECT_EQ(accessor->GetDataType(kName)->GetAnsiString(name), c.LastName);
    accessor->GetDataType(kName)->DoneValue(name);
    ASSERT_EQ(accessor->Prior(), 0);
    EXPECT_EQ(accessor->RecordNo(), c.Before);
    // And at the other end.
    ASSERT_EQ(accessor->First(), 0);
    const int32_t first = accessor->RecordNo();
    EXPECT_EQ(accessor->Prior(), -19);
    EXPECT_EQ(accessor->RecordNo(), first);
    ASSERT_EQ(accessor->Next(), 0);
    ASSERT_EQ(accessor->Prior(), 0);
    EXPECT_EQ(accessor->RecordNo(), first);
    EXPECT_EQ(table->CountReadLocks(), 0);
  }
}

// Deleting the current record on a bookmark path moves to the following
// bookmark (here the record moved into the hole), the last bookmark's to the
// one before it.
TEST_F(AccessorNavOnTable, DeletesOnABookmarkPath) {
  for (int32_t no : {3, 1, 5})
    accessor->Bookmarks().Append(no);
  accessor->SetAccess(TTdbSortNo{101}, false);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->DeleteRecord(), 0);
  EXPECT_EQ(accessor->RecordNo(), 1);  // record 5 ("c") now lies in 1
  EXPECT_EQ(Name(*accessor), "c");
  EXPECT_EQ(accessor->Bookmarks().Count(), 2);
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{3, 1}));

  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->DeleteRecord(), 0);
  EXPECT_EQ(accessor->RecordNo(), 3);
  EXPECT_EQ(Name(*accessor), "e");
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{3}));
}

TEST_F(AccessorNavOnTable, TheMovedRecordIsShownAfterAHoleFillingDelete) {
  TTdbAccessor other(*table, u"other");
  ASSERT_EQ(other.GotoRecord(5), 0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->DeleteRecord(), 0);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(Name(*accessor), "c");
  EXPECT_EQ(other.RecordNo(), 1);
  EXPECT_EQ(Name(other), "c");
  EXPECT_EQ(IndexFault(*table), "");
}

// Another process deletes record 1 and moves record 5 into the hole; the
// change detection tells the accessors, which follow their records.
TEST_F(AccessorNavOnTable, AnotherProcessesDeleteIsFollowedMultiProcess) {
  TTdbAccessor onDeleted(*table, u"deleted");
  ASSERT_EQ(onDeleted.GotoRecord(1), 0);
  ASSERT_EQ(accessor->GotoRecord(5), 0);
  for (int32_t no : {1, 5, 3})
    accessor->Bookmarks().Append(no);
  Release(*table);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    {
      TSession session(3, 12);
      auto other = Table(session, FPath);
      if (other->Open(false) == 0 && other->Setup(false) == 0 && Delete(*other, 1) == 0)
        status = other->Close() == 0 ? 0 : 3;
    }
    _exit(::testing::Test::HasFailure() ? 4 : status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(Name(*accessor), "c");
  EXPECT_EQ(onDeleted.RecordNo(), 1);
  EXPECT_EQ(Name(onDeleted), "c");
  accessor->SetAccess(TTdbSortNo{101}, false);
  EXPECT_EQ(Forwards(), (std::vector<int32_t>{1, 3}));
}

// A walk reads each record under a read lock of its own. At read committed
// the lock goes back between two records once the walk idles, and a write
// of another process then is there for the next record: its delete of
// record 3 moved record 5 into the hole, its append came last. At
// repeatable read the walk keeps its lock and the writer is refused.
TEST_F(AccessorNavOnTable, AnotherProcessWritesBetweenTwoRecordsOfAWalkMultiProcess) {
  struct Case {
    TTdbIsolationLevel Level;
    bool Written;
    std::vector<std::string> Walked;
  };
  // Repeatable read first: it leaves the table as it was.
  for (const Case& c : {Case{tilRepeatableRead, false, {"d", "b", "e", "a", "c"}},
                        Case{tilReadCommited, true, {"d", "b", "c", "a", "f"}}}) {
    SCOPED_TRACE(c.Level);
    FSession.Services.SetIsolationLevel(c.Level);
    accessor->SetAccess(tatRecordNo, -1, false);
    std::vector<std::string> walked;
    ASSERT_EQ(accessor->First(), 0);
    walked.push_back(Name(*accessor));
    ASSERT_EQ(accessor->Next(), 0);
    walked.push_back(Name(*accessor));
    Release(*table);  // the walk idles

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 1;
      {
        // A refusal comes after a few short tries, not after the usual wait.
        TTdbLockFile::SetTimings(1, 5);
        TSession session(3, 12);
        auto other = Table(session, FPath);
        if (other->Open(false) == 0 && other->Setup(false) == 0) {
          const int16_t deleted = Delete(*other, 3);
          if (deleted == 0 && Append(*other, {"f", 6, "K6", "", ""}) == 5)
            status = 0;
          else if (deleted < 0 && session.Services.LastErrorCode() == kTdbeTableLocked)
            status = 5;
          other->Close();
        }
      }
      _exit(::testing::Test::HasFailure() ? 4 : status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.Written ? 0 : 5);

    while (accessor->Next() == 0)
      walked.push_back(Name(*accessor));
    EXPECT_EQ(walked, c.Walked);
    FSession.Services.SetIsolationLevel(tilNone);
    while (table->CountReadLocks() > 0)
      table->EndRead();
  }
  EXPECT_EQ(IndexFault(*table), "");
}

// ---------------------------------------------------------------------------
// Editing.

class AccessorEditOnTable : public AccessorOnTable {};

TEST_F(AccessorEditOnTable, AppendAndCancelGiveBackIdAndPosition) {
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Append(), 0);
  const int32_t reserved = accessor->WorkRecordId();
  EXPECT_GT(reserved, 5);
  accessor->Cancel();
  EXPECT_EQ(accessor->RecordNo(), 2);
  EXPECT_EQ(accessor->EditState(), esBrowse);

  ASSERT_EQ(accessor->Append(), 0);
  EXPECT_EQ(accessor->WorkRecordId(), reserved);  // given back, reserved again
  ASSERT_EQ(accessor->SetAsStringW(kName, u"f", false), 0);
  ASSERT_EQ(accessor->SetAsStringW(kCode, u"K6", false), 0);
  ASSERT_EQ(accessor->SetAsStringA(kPower, "6", false), 0);
  ASSERT_EQ(accessor->SetMemo(kNotes, "new notes"), 0);
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(accessor->RecordNo(), 6);
  EXPECT_EQ(accessor->GetRecordId(), reserved);
  EXPECT_EQ(Read(*table, 6), (TMotor{"f", 6, "K6", "new notes", ""}));
  EXPECT_EQ(IndexFault(*table), "");
}

// The table under a second name, whose lock the catalog's unlock thread
// lets go as soon as an append has returned: so it does when the clerk's
// process is held up for its 10 ms right there.
class TReleasedAfterAppend : public TTdbVirtualRelation {
 public:
  TReleasedAfterAppend(TTdbBaseTable& Base, std::function<void()> Release)
      : TTdbVirtualRelation(Base.Services(), u"alias.tdbt", Base), FRelease(std::move(Release)) {}
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override {
    const int32_t result = TTdbVirtualRelation::AppendRecord(RecBuffer, Blobs);
    FRelease();
    return result;
  }

 private:
  std::function<void()> FRelease;
};

// A record posted with an id of its own above the counter: the counter has
// moved past the id before the append's lock went. Moved afterwards, the
// other session drew the ids below it again, up to that very one, and the
// header this session wrote without the lock would take the other's
// drawing back at its next write.
TEST_F(AccessorEditOnTable, AnIdAboveTheCounterMovesItBeforeTheLockGoes) {
  Release(*table);
  TSession second(3, 12);
  auto other = OpenMotors(second, FPath);
  Release(*other);
  TReleasedAfterAppend alias(*table, [&] { Release(*table); });
  ASSERT_EQ(alias.Open(false), 0);
  TTdbAccessor clerk(alias, u"clerk");
  const auto post = [&](int32_t Id, const char16_t* Name, const char16_t* Code) {
    ASSERT_EQ(clerk.Append(), 0);
    if (Id > 0) alias.SetRecordId(clerk.RecordPtr(), Id);
    ASSERT_EQ(clerk.SetAsStringW(kName, Name, false), 0);
    ASSERT_EQ(clerk.SetAsStringW(kCode, Code, false), 0);
    ASSERT_EQ(clerk.Post(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    Release(*table);
  };
  post(100, u"f", u"K6");

  TTdbBlobDataList blobs;
  std::vector<uint8_t> rec = Record(*other, {"g", 7, "K7", "", ""}, blobs);
  ASSERT_EQ(other->SetAutoNum(rec), 0);
  int32_t drawn = 0;
  other->GetRecordId(rec, drawn);
  EXPECT_EQ(drawn, 101) << "the other session draws past the id given";
  ASSERT_GT(other->AppendRecord(rec, &blobs), 0);
  Release(*other);

  post(0, u"h", u"K8");
  EXPECT_EQ(clerk.GetRecordId(), 102) << "this session keeps the other's drawing";
  Release(*table);
  std::vector<int32_t> ids;
  for (int32_t r = 1; r <= other->RecordCount(); ++r) {
    std::vector<uint8_t> read(static_cast<size_t>(other->RecordSize()), 0);
    ASSERT_EQ(other->ReadRecord(r, read), 0);
    other->GetRecordId(read, ids.emplace_back());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 100, 101, 102}));
  EXPECT_EQ(other->ReadNextRecordId(), 103);
}

// Without the append right a new record starts on a table without record
// ids, and its post is refused; reserving an id already needs the right.
TEST_F(AccessorEditOnTable, PostWithoutTheAppendRightIsRefused) {
  const std::u16string plain = DefineTable(u"plain.tdbt", {{u"Name", 1, 40}});
  auto open = OpenOnClock(FSession, plain, 0);
  ASSERT_EQ(open->Setup(false), 0);
  {
    TTdbAccessor other(*open, u"plain");
    ASSERT_EQ(other.Append(), 0);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbePermissionDenied);
    EXPECT_EQ(other.Post(), -34);
    EXPECT_EQ(other.EditState(), esAppend);
    other.Cancel();
    EXPECT_EQ(open->RecordCount(), 0);
  }

  accessor.reset();
  table.reset();
  table = OpenOnClock(FSession, FPath, 0);
  ASSERT_EQ(table->Setup(false), 0);
  accessor = std::make_unique<TTdbAccessor>(*table, u"test");
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  EXPECT_EQ(accessor->Append(), -160);
  EXPECT_EQ(accessor->EditState(), esBrowse);
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(accessor->Edit(), -160);
  EXPECT_EQ(table->RecordCount(), 5);
}

TEST_F(AccessorEditOnTable, EditTimesOutAgainstAnotherAccessor) {
  table->ActivateEditLocks(true);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetAsStringW(kName, u"B", false), 0);

  tvl::os::ManualClock clock(5000);
  tvl::os::ScopedClock scoped(clock);
  FSession.Services.SetLockingTimeout(1000);
  TTdbAccessor other(*table, u"other");
  ASSERT_EQ(other.GotoRecord(2), 0);
  EXPECT_EQ(other.Edit(), -105);
  EXPECT_EQ(clock.TickCount(), 6000u);  // ten attempts 100 ms apart
  EXPECT_EQ(other.EditState(), esBrowse);

  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Name(other), "B");
  EXPECT_EQ(other.Edit(), 0);
  other.Cancel();
}

TEST_F(AccessorEditOnTable, EditTimesOutAgainstAnotherProcessMultiProcess) {
  table->ActivateEditLocks(true);
  Release(*table);  // the write lock kept from the appends
  tdb_test::LockSessionProcess holder(LockBase(), 41, "holder");
  ASSERT_TRUE(holder.Ready()) << holder.FirstLine();
  ASSERT_EQ(holder.Ask("record 2"), "granted");

  tvl::os::ManualClock clock(5000);
  tvl::os::ScopedClock scoped(clock);
  FSession.Services.SetLockingTimeout(500);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_EQ(accessor->Edit(), -105);
  // Attempts 100 ms apart until the time-out; the lock file's own short
  // pauses between its tries come on top.
  EXPECT_GE(clock.TickCount(), 5500u);
  EXPECT_LT(clock.TickCount(), 5600u);
  EXPECT_EQ(accessor->EditState(), esBrowse);
  // Another record is free, and the lock is given back on post.
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->Post(), 0);
  Release(*table);
  ASSERT_EQ(holder.Ask("unrecord 2"), "ok");
  EXPECT_EQ(holder.Ask("record 3"), "granted");
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_EQ(accessor->Edit(), 0);
  accessor->Cancel();
}

TEST_F(AccessorEditOnTable, DuplicateWriteToAndCopies) {
  // A duplicate takes every value but the id; its unique code must change.
  ASSERT_EQ(Replace(*table, 1, {"d", 4, "K1", "notes of d", std::string("\x07\x00PIC", 5)}), 0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->AppendDuplicate(), 0);
  EXPECT_LT(accessor->Post(), 0);  // the code is taken
  EXPECT_EQ(accessor->EditState(), esAppend);
  ASSERT_EQ(accessor->SetAsStringW(kCode, u"K9", false), 0);
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Read(*table, 6), (TMotor{"d", 4, "K9", "notes of d", std::string("\x07\x00PIC", 5)}));
  EXPECT_NE(accessor->GetRecordId(), table->ReadRecordId(1));

  // WriteTo stores the record as it stands, without an edit state.
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->SetAsStringW(kName, u"bb", false), 0);
  EXPECT_EQ(accessor->WriteTo(2), 0);
  EXPECT_EQ(Read(*table, 2).Name, "bb");
  EXPECT_EQ(accessor->WriteTo(-1), -19);
  EXPECT_EQ(accessor->WriteTo(99), -19);

  // Copies between accessors: a column that cannot take the value is -44
  // with both type names; text transfers convert.
  TTdbAccessor target(*table, u"target");
  ASSERT_EQ(target.Append(), 0);
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  TTdbTransferVector map;
  map.Size = 1;
  map.FieldNos[0][0] = kName;
  map.FieldNos[1][0] = kPower;
  EXPECT_EQ(target.AssignRecordFrom(*accessor, map, false), -44);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTypeMismatch);
  EXPECT_NE(FSession.Services.LastErrorMsg().find(u"->"), std::u16string::npos);
  map.FieldNos[0][0] = kPower;
  map.FieldNos[1][0] = kName;
  EXPECT_EQ(target.TransferRecordFrom(*accessor, map), 0);
  EXPECT_EQ(Name(target), "5");
  EXPECT_EQ(target.AssignRecordFrom(*accessor, false), 0);
  EXPECT_EQ(Name(target), "e");
  EXPECT_NE(target.GetRecordId(), table->ReadRecordId(3));  // the id is kept
  target.Cancel();
}

// Values from the current key where the index holds them, integer slots,
// and an outside buffer standing in for the record.
TEST_F(AccessorEditOnTable, KeyValuesIntegerSlotsAndSwitchedBuffers) {
  accessor->SetAccess(TTdbSortNo{byName}, false);
  ASSERT_EQ(accessor->First(), 0);
  const TTdbDataType* nameType = accessor->GetDataType(kName);
  TTdbDataValue value;
  EXPECT_EQ(accessor->GetFieldValue(0, kName, value), 0);  // from the key
  EXPECT_EQ(nameType->GetAnsiString(value), "a");
  nameType->DoneValue(value);
  EXPECT_EQ(accessor->GetFieldValue(3, kName, value), 0);  // read from the record
  EXPECT_EQ(nameType->GetAnsiString(value), "a");
  nameType->DoneValue(value);
  TTdbDataValue power;
  EXPECT_EQ(accessor->GetFieldValue(0, kPower, power), 1);
  EXPECT_EQ(accessor->GetDataType(kPower)->GetInteger(power), 1);

  // While the record is edited the key is no longer its value.
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetAsStringW(kName, u"aa", false), 0);
  EXPECT_EQ(accessor->GetFieldValue(0, kName, value), 1);
  EXPECT_EQ(nameType->GetAnsiString(value), "aa");
  nameType->DoneValue(value);
  int32_t number = 0;
  ASSERT_TRUE(accessor->ReadInt32(kPower, number));
  EXPECT_EQ(number, 1);
  accessor->WriteInt32(kPower, 7, false);
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Read(*table, 4), (TMotor{"aa", 7, "K4", "", ""}));
  ASSERT_EQ(accessor->Edit(), 0);
  accessor->WriteInt32(kPower, 0, true);
  EXPECT_FALSE(accessor->ReadInt32(kPower, number));
  accessor->Cancel();

  std::vector<uint8_t> outside(static_cast<size_t>(table->RecordSize()), 0);
  table->SetAnsiString(outside, kName, "zz", false);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_TRUE(accessor->SwitchRecBuffer(std::span<uint8_t>(outside).first(4)).empty());
  const std::span<uint8_t> own = accessor->SwitchRecBuffer(outside);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(Name(*accessor), "zz");
  accessor->UnswitchRecBuffer(own);
  EXPECT_EQ(Name(*accessor), "b");  // read again into its own buffer
}

// A walk reads each record once, straight into the caller's buffer: the
// walk still goes on from each record's key, the accessor's own copy
// answers when asked, another writer's change between two reads is seen,
// and an edited record gives its work record.
TEST_F(AccessorEditOnTable, RecordsAreReadStraightIntoAnOutsideBuffer) {
  std::vector<uint8_t> outside(static_cast<size_t>(table->RecordSize()), 0);
  auto nameIn = [&](const std::vector<uint8_t>& Record) {
    std::string text;
    table->GetAnsiString(Record, kName, text);
    return text;
  };
  accessor->SetAccess(TTdbSortNo{byName}, false);
  std::vector<std::string> walked;
  for (int16_t r = accessor->First(); r == 0; r = accessor->Next()) {
    accessor->GetRecord(outside);
    walked.push_back(nameIn(outside));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  ASSERT_EQ(accessor->First(), 0);
  accessor->GetRecord(outside);
  EXPECT_EQ(Name(*accessor), "a");
  ASSERT_EQ(accessor->Next(), 0);  // "b", record 2
  ASSERT_EQ(Replace(*table, 2, {"bb", 2, "K2", "", ""}), 0);
  accessor->GetRecord(outside);
  EXPECT_EQ(nameIn(outside), "bb");
  EXPECT_EQ(Name(*accessor), "bb");

  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetAsStringW(kName, u"bx", false), 0);
  accessor->GetRecord(outside);
  EXPECT_EQ(nameIn(outside), "bx");
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Read(*table, 2).Name, "bx");
  EXPECT_EQ(Read(*table, 2).Power, 2);

  // A buffer of another size gets what fits of the record.
  std::vector<uint8_t> shorter(outside.size() - 1, 0);
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  accessor->GetRecord(shorter);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), accessor->RecordPtr().begin()));
  EXPECT_EQ(Name(*accessor), "e");
}

// A nullable text indexed on its own, at the level that puts the indicator
// before the characters and at one that puts it after them.
class AccessorKeyTexts : public BaseTableWritesFixture,
                         public testing::WithParamInterface<int16_t> {};

// A text read from the current key is the record's own value: null, empty,
// full width, code page letters, and a short one after a longer one read
// into the same value.
TEST_P(AccessorKeyTexts, TextsFromTheKeyAreTheRecordsTexts) {
  constexpr int16_t kLabel = 1;
  TTableDefs defs;
  defs.Indexes.emplace_back(u"ByLabel", u"Label");
  const std::u16string path =
      DefineTable(u"labels.tdbt", {{u"Label", 1, 12, kTdbColOptNullable}}, defs, GetParam());
  std::unique_ptr<TTdbBaseTable> labels = OpenMotors(FSession, path);
  TTdbAccessor writer(*labels, u"writer");
  const struct {
    std::string Text;
    bool Null;
  } rows[] = {
      {"", true},   {"", false}, {"abc", false}, {"\xC1rv\xEDz", false}, {"123456789012", false},
      {"ab", false}};
  for (const auto& row : rows) {
    ASSERT_EQ(writer.Append(), 0);
    ASSERT_EQ(writer.SetAsStringA(kLabel, row.Text, row.Null), 0);
    ASSERT_EQ(writer.Post(), 0);
  }
  TTdbAccessor reader(*labels, u"reader");
  reader.SetAccess(TTdbSortNo{static_cast<TTdbIndexNo>(labels->GetIndexNo(u"ByLabel"))}, false);
  const TTdbDataType* type = reader.GetDataType(kLabel);
  TTdbDataValue fromKey, fromRecord;
  int nulls = 0;
  std::vector<std::string> texts;
  for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
    ASSERT_EQ(reader.GetFieldValue(0, kLabel, fromKey), 0);  // from the key
    reader.GetFieldValue(3, kLabel, fromRecord);
    SCOPED_TRACE(type->GetAnsiString(fromRecord));
    ASSERT_EQ(type->IsNull(fromKey), type->IsNull(fromRecord));
    if (type->IsNull(fromKey)) {
      ++nulls;
      continue;
    }
    EXPECT_EQ(type->GetAnsiString(fromKey), type->GetAnsiString(fromRecord));
    texts.push_back(type->GetAnsiString(fromKey));
  }
  type->DoneValue(fromKey);
  type->DoneValue(fromRecord);
  EXPECT_EQ(nulls, 1);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"", "123456789012", "ab", "abc", "\xC1rv\xEDz"}));
}

INSTANTIATE_TEST_SUITE_P(IndicatorFirstAndLast, AccessorKeyTexts,
                         testing::Values(int16_t{6}, int16_t{5}));

// One accessor reads a column from the keys of index after index: where the
// key holds it is the index's own, also when a new index with another first
// level takes the slot of one the accessor walked before.
class AccessorKeyValues : public BaseTableWritesFixture {};

TEST_F(AccessorKeyValues, KeyValuesFollowTheIndexWalked) {
  constexpr int16_t kLabel = 1;
  constexpr int16_t kPower = 2;
  TTableDefs defs;
  defs.Indexes.emplace_back(u"ByLabel", u"Label");
  defs.Indexes.emplace_back(u"ByPowerLabel", u"Power,Label");
  const std::u16string path =
      DefineTable(u"labels.tdbt", {{u"Label", 1, 12}, {u"Power", 16, 0}}, defs);
  std::unique_ptr<TTdbBaseTable> labels = OpenMotors(FSession, path);
  {
    TTdbAccessor writer(*labels, u"writer");
    const std::pair<const char*, int32_t> rows[] = {{"beta", 7}, {"alpha", 9}, {"gamma", 1}};
    for (const auto& [label, power] : rows) {
      ASSERT_EQ(writer.Append(), 0);
      ASSERT_EQ(writer.SetAsStringA(kLabel, label, false), 0);
      writer.WriteInt32(kPower, power, false);
      ASSERT_EQ(writer.Post(), 0);
    }
  }
  TTdbAccessor reader(*labels, u"reader");
  const TTdbDataType* type = reader.GetDataType(kLabel);
  // The labels in the index's order, each read from the key and checked
  // against the record's.
  auto walk = [&](TTdbIndexNo Index) {
    reader.SetAccess(TTdbSortNo{Index}, false);
    std::vector<std::string> texts;
    TTdbDataValue fromKey, fromRecord;
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      EXPECT_EQ(reader.GetFieldValue(0, kLabel, fromKey), 0);  // from the key
      reader.GetFieldValue(3, kLabel, fromRecord);
      EXPECT_EQ(type->GetAnsiString(fromKey), type->GetAnsiString(fromRecord));
      texts.push_back(type->GetAnsiString(fromKey));
    }
    type->DoneValue(fromKey);
    type->DoneValue(fromRecord);
    return texts;
  };
  const auto byLabel = static_cast<TTdbIndexNo>(labels->GetIndexNo(u"ByLabel"));
  const auto byPower = static_cast<TTdbIndexNo>(labels->GetIndexNo(u"ByPowerLabel"));
  ASSERT_GE(byLabel, 0);
  ASSERT_GE(byPower, 0);
  const std::vector<std::string> alphabetical{"alpha", "beta", "gamma"};
  const std::vector<std::string> byPowers{"gamma", "beta", "alpha"};
  EXPECT_EQ(walk(byLabel), alphabetical);
  EXPECT_EQ(walk(byPower), byPowers);
  EXPECT_EQ(walk(byLabel), alphabetical);

  // The label's index gives way to one that keys the power first, in the
  // same slot.
  reader.SetAccess(TTdbSortNo{100}, false);
  ASSERT_EQ(labels->DeleteIndex(byLabel), 0);
  ASSERT_EQ(labels->CreateIndex(u"ByPowerAgain", u"Power,Label", false, 0, {}), 0);
  ASSERT_EQ(labels->GetIndexNo(u"ByPowerAgain"), byLabel);
  EXPECT_EQ(walk(byLabel), byPowers);
}

// ---------------------------------------------------------------------------
// Long values.

class AccessorBlobsOnTable : public AccessorOnTable {};

TEST_F(AccessorBlobsOnTable, PrefixEmptyBlobAndWideMemoCaps) {
  const std::string photo("\x07\x00JPEGDATA", 10);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetBlob(kPhoto, photo), 0);
  ASSERT_EQ(accessor->SetWideMemo(kRemark, u"0123456789"), 0);
  EXPECT_TRUE(accessor->HasPendingBlob(kPhoto));
  EXPECT_EQ(accessor->GetBlobType(kPhoto), 7);
  EXPECT_EQ(accessor->GetBlobSize(kRemark), 20);
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_FALSE(accessor->HasPendingBlob(kPhoto));

  // Read back from the table: the blob starts with its type.
  std::string data;
  ASSERT_EQ(accessor->GetBlob(kPhoto, data, -1), 0);
  EXPECT_EQ(data, photo);
  ASSERT_EQ(accessor->GetBlob(kPhoto, data, 4), 0);
  EXPECT_EQ(data, photo.substr(0, 4));
  EXPECT_EQ(accessor->GetBlobType(kPhoto), 7);
  EXPECT_EQ(accessor->GetBlobSize(kPhoto), 10);
  std::u16string wide;
  ASSERT_EQ(accessor->GetWideMemo(kRemark, wide, 3), 0);
  EXPECT_EQ(wide, u"012");
  EXPECT_EQ(accessor->GetAsString(kRemark, wide), 1);
  EXPECT_EQ(wide, u"0123456789");
  EXPECT_EQ(accessor->GetBlobSize(kPower), -144);

  // An empty blob reads as empty text and as null.
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  EXPECT_EQ(accessor->GetBlob(kPhoto, data, -1), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(accessor->GetAsString(kPhoto, data), 0);
  TTdbDataValue value;
  const TTdbDataType* type = accessor->GetDataType(kPhoto);
  ASSERT_EQ(accessor->GetValue(kPhoto, value, type), 0);
  EXPECT_TRUE(type->IsNull(value));
  uint16_t blobType = 99;
  EXPECT_EQ(accessor->InitGetBlob(kPhoto, 0, blobType), 0);
  EXPECT_EQ(blobType, 0);
  EXPECT_EQ(accessor->InitGetBlob(kPower, 0, blobType), -168);
}

// Chunks outside the value are refused instead of copied; the refusal
// leaves the transfer usable.
TEST_F(AccessorBlobsOnTable, ChunksOutsideTheValueAreRefused) {
  ASSERT_EQ(Replace(*table, 1, {"d", 4, "K1", "abcdef", std::string("\x07\x00PIC", 5)}), 0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  uint16_t blobType = 0;
  ASSERT_EQ(accessor->InitGetBlob(kPhoto, 0, blobType), 3);
  EXPECT_EQ(blobType, 7);
  char out[16] = {};
  struct Case {
    int32_t Start, Size;
    int16_t Result;
  };
  for (const Case& c : std::vector<Case>{{-2, 5, 0},
                                         {0, 3, 0},
                                         {-3, 1, -43},
                                         {0, 4, -43},
                                         {2, 2, -43},
                                         {0, -1, -43},
                                         {2147483647, 1, -43}}) {
    SCOPED_TRACE(std::to_string(c.Start) + "," + std::to_string(c.Size));
    EXPECT_EQ(accessor->GetBlobChunk(c.Start, c.Size, out), c.Result);
  }
  EXPECT_EQ(std::string(out, 3), "PIC");
  accessor->DoneGetBlob();
  EXPECT_EQ(accessor->GetBlobChunk(0, 1, out), -43);  // no transfer any more
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeValueOutOfRange);

  ASSERT_EQ(accessor->InitGetBlob(kNotes, 0, blobType), 6);
  EXPECT_EQ(accessor->GetBlobChunk(5, 2, out), -43);
  EXPECT_EQ(accessor->GetBlobChunk(4, 2, out), 0);
  accessor->DoneGetBlob();

  ASSERT_EQ(accessor->Edit(), 0);
  EXPECT_EQ(accessor->InitSetBlob(kNotes, -1), -43);
  ASSERT_EQ(accessor->InitSetBlob(kNotes, 4), 0);
  EXPECT_EQ(accessor->SetBlobChunk(2, 3, "xyz"), -43);
  EXPECT_EQ(accessor->SetBlobChunk(-1, 1, "x"), -43);
  EXPECT_EQ(accessor->SetBlobChunk(0, 4, "wxyz"), 0);
  accessor->DoneSetBlob();
  ASSERT_EQ(accessor->InitSetBlob(kRemark, 4), 0);
  EXPECT_EQ(accessor->SetBlobChunk(2, 4, "abcd"), -43);
  EXPECT_EQ(accessor->SetBlobChunk(0, 4, "h\0i\0"), 0);
  accessor->DoneSetBlob();
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Read(*table, 1).Notes, "wxyz");
  std::u16string wide;
  ASSERT_EQ(accessor->GetWideMemo(kRemark, wide, -1), 0);
  EXPECT_EQ(wide, u"hi");
}

// A value read for a transfer frees its slot at the end; setting a column
// that has a later slot must not take that free one and leave the column
// with two values (the relation would write the older one last).
TEST_F(AccessorBlobsOnTable, AFreedSlotDoesNotGiveAColumnTwoValues) {
  ASSERT_EQ(Replace(*table, 1, {"d", 4, "K1", "old notes", ""}), 0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  uint16_t blobType = 0;
  ASSERT_EQ(accessor->InitGetBlob(kNotes, 0, blobType), 9);  // loaded for the transfer
  ASSERT_EQ(accessor->SetWideMemo(kRemark, u"one"), 0);
  accessor->DoneGetBlob();
  ASSERT_EQ(accessor->SetWideMemo(kRemark, u"two"), 0);
  ASSERT_EQ(accessor->Post(), 0);
  std::u16string wide;
  ASSERT_EQ(accessor->GetWideMemo(kRemark, wide, -1), 0);
  EXPECT_EQ(wide, u"two");
  EXPECT_EQ(Read(*table, 1).Notes, "old notes");
}

// The pending values of an edit survive a visit before the first record;
// there, no edit starts.
TEST_F(AccessorBlobsOnTable, PendingValuesSurviveMovesAndNoEditStartsWithoutARecord) {
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetMemo(kNotes, "kept"), 0);
  ASSERT_EQ(accessor->GotoRecord(-1), 0);
  std::string name;
  accessor->GetAsString(kName, name);  // reads the empty record there
  EXPECT_EQ(accessor->Edit(), -19);    // cancels the edit first
  EXPECT_EQ(accessor->EditState(), esBrowse);

  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  ASSERT_EQ(accessor->SetMemo(kNotes, "kept"), 0);
  ASSERT_EQ(accessor->GotoRecord(-1), 0);
  accessor->GetAsString(kName, name);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Post(), 0);
  EXPECT_EQ(Read(*table, 2).Notes, "kept");
}

}  // namespace
}  // namespace tdb::basetable_test
