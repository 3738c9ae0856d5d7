#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "platform/os/Clock.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using namespace tdb_test;

// Removes records for real: the last one fills the hole.
class EditTable : public MemoryRelation {
 public:
  using MemoryRelation::MemoryRelation;
  bool CanRealDelete() override { return true; }
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override {
    return ReadResult < 0 ? ReadResult : MemoryRelation::ReadRecord(RecNo, RecBuffer);
  }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    ++EditAttempts;
    if (EditFailure != 0) return Services().SetLastError(EditFailure, std::span<const FormatArg>());
    return MemoryRelation::CheckEdit(RecordNo, ExcludedAccessor);
  }
  int16_t ReadResult = 0;
  int16_t EditFailure = 0;  // the engine error every edit lock fails with; 0 none
  int EditAttempts = 0;
};

// A memory table of three records (Name String(12)) with all rights, and
// an accessor on it.
class AccessorEdit : public ::testing::Test {
 protected:
  AccessorEdit() {
    table.Schema.Add(TextColumn(u"Name", kTdbColString, 12, 6, true));
    EXPECT_EQ(table.Open(false), 0);
    table.SetRights(15);
    for (const char16_t* name : {u"a", u"b", u"c"}) {
      std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
      EXPECT_EQ(table.SetAsStringW(record, 1, false, name), 0);
      table.Records.push_back(record);
    }
    accessor = std::make_unique<TTdbAccessor>(table, u"edit");
  }
  std::u16string Name(TTdbAccessor& Accessor) {
    std::u16string text;
    table.GetAsStringW(Accessor.RecordPtr(), 1, text);
    return text;
  }
  void SetName(TTdbAccessor& Accessor, const char16_t* Text) {
    ASSERT_EQ(table.SetAsStringW(Accessor.RecordPtr(), 1, false, Text), 0);
  }

  TTdbServices Services{1};
  EditTable table{Services, u"Edit.dat"};
  std::unique_ptr<TTdbAccessor> accessor;
};

TEST_F(AccessorEdit, AppendThenCancelOrPost) {
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Append(), 0);
  EXPECT_EQ(accessor->EditState(), esAppend);
  EXPECT_EQ(accessor->RecordNo(), 0);
  accessor->Cancel();
  EXPECT_EQ(accessor->EditState(), esBrowse);
  EXPECT_EQ(accessor->RecordNo(), 2);  // the position comes back
  EXPECT_EQ(accessor->WorkRecordNo(), -1);

  // Past the end during an append is the new record; before it the last.
  ASSERT_EQ(accessor->Append(), 0);
  SetName(*accessor, u"d");
  ASSERT_EQ(accessor->GotoRecord(3), 0);
  EXPECT_EQ(accessor->Next(), 0);
  EXPECT_EQ(accessor->RecordNo(), 0);
  EXPECT_EQ(Name(*accessor), u"d");  // the work record serves its own position
  EXPECT_EQ(accessor->Next(), -19);
  EXPECT_EQ(accessor->RecordNo(), 0);
  EXPECT_EQ(accessor->Prior(), 0);
  EXPECT_EQ(accessor->RecordNo(), 3);
  ASSERT_EQ(accessor->GotoRecord(0), 0);
  EXPECT_EQ(accessor->Post(), 0);
  EXPECT_EQ(accessor->RecordNo(), 4);
  EXPECT_EQ(Name(*accessor), u"d");
  EXPECT_EQ(accessor->Post(), -19);  // nothing pending
}

TEST_F(AccessorEdit, RightsAreChecked) {
  table.SetRights(0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  // The append goes on with 34 recorded; its post is refused.
  EXPECT_EQ(accessor->Append(), 0);
  EXPECT_EQ(Services.LastErrorCode(), kTdbePermissionDenied);
  EXPECT_EQ(accessor->Post(), -34);
  EXPECT_EQ(accessor->EditState(), esAppend);
  accessor->Cancel();
  EXPECT_EQ(accessor->Edit(), -160);
  EXPECT_EQ(accessor->EditState(), esBrowse);
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(AccessorEdit, EditPostsOrTimesOutAgainstAnotherEditor) {
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  ASSERT_EQ(accessor->Edit(), 0);
  EXPECT_EQ(accessor->EditState(), esEdit);
  SetName(*accessor, u"B");
  EXPECT_TRUE(accessor->IsRecordEdited(2));

  // Another accessor polls every 100 ms until the time-out.
  tvl::os::ManualClock clock(5000);
  tvl::os::ScopedClock scoped(clock);
  Services.SetLockingTimeout(1000);
  TTdbAccessor other(table, u"other");
  ASSERT_EQ(other.GotoRecord(2), 0);
  EXPECT_EQ(other.Edit(), -105);
  EXPECT_EQ(clock.TickCount(), 6000u);
  EXPECT_EQ(other.EditState(), esBrowse);
  EXPECT_EQ(other.Edit(), -105);

  EXPECT_EQ(accessor->Post(), 0);
  EXPECT_EQ(accessor->EditState(), esBrowse);
  EXPECT_EQ(Name(*accessor), u"B");
  EXPECT_EQ(Name(other), u"B");
  EXPECT_EQ(other.Edit(), 0);  // free again
  other.Cancel();
  EXPECT_EQ(other.EditState(), esBrowse);
}

// A lock that its holder may give up is asked for again every 100 ms until
// the time-out; any other failure (a lock file on a full or failing disk)
// answers the same at every attempt, and comes back at once.
TEST_F(AccessorEdit, OnlyALockRefusalIsWaitedFor) {
  struct TCase {
    int16_t Error;
    bool Waited;
  };
  const TCase cases[] = {
      {kTdbeRecordLocked, true},    {kTdbeTableLocked, true},    {kTdbeTableInUse, true},
      {kTdbeFileWriteError, false}, {kTdbeFileReadError, false}, {kTdbeLockingError, false},
  };
  tvl::os::ManualClock clock(5000);
  tvl::os::ScopedClock scoped(clock);
  Services.SetLockingTimeout(1000);
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    table.EditFailure = c.Error;
    table.EditAttempts = 0;
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(accessor->Edit(), -c.Error);
    EXPECT_EQ(Services.LastErrorCode(), c.Error);
    EXPECT_EQ(accessor->EditState(), esBrowse);
    EXPECT_EQ(clock.TickCount() - start, c.Waited ? 1000u : 0u);
    EXPECT_EQ(table.EditAttempts, c.Waited ? 10 : 1);
  }
  table.EditFailure = 0;
  EXPECT_EQ(accessor->Edit(), 0);
  EXPECT_EQ(accessor->EditState(), esEdit);
}

TEST_F(AccessorEdit, DeleteShowsTheRecordMovedIntoTheHole) {
  TTdbAccessor other(table, u"other");
  ASSERT_EQ(other.GotoRecord(3), 0);
  ASSERT_EQ(accessor->GotoRecord(1), 0);
  EXPECT_EQ(accessor->DeleteRecord(), 0);
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(accessor->RecordNo(), 1);
  EXPECT_EQ(Name(*accessor), u"c");
  EXPECT_EQ(other.RecordNo(), 1);  // renumbered with its record
  EXPECT_EQ(Name(other), u"c");
}

TEST_F(AccessorEdit, AFailedReadAfterTheLockGivesTheLockBack) {
  ASSERT_EQ(accessor->GotoRecord(2), 0);
  table.ReadResult = -28;
  EXPECT_EQ(accessor->Edit(), -28);
  EXPECT_EQ(accessor->EditState(), esBrowse);
  EXPECT_EQ(table.Log.Last(), "EndEdit(2)");
}

}  // namespace

namespace {

// A number transferred into a link column is linked by its text, which
// needs the linked table open (88 without it); the number is not taken as a
// record id.
TEST(AccessorTransfer, ANumberGoesIntoALinkAsText) {
  TTdbServices services{1};
  MemoryRelation source(services, u"Source.dat");
  source.Schema.Add(LevelColumn(u"Big", kTdbColInt64, 6, true));
  ASSERT_EQ(source.Open(false), 0);
  std::vector<uint8_t> record(static_cast<size_t>(source.RecordSize()), 0);
  ASSERT_EQ(source.SetAsStringW(record, 1, false, u"12345"), 0);
  source.Records.push_back(record);
  MemoryRelation target(services, u"Target.dat");
  auto part = std::make_unique<TTdbAdlColumnDef>(
      u"Part", TTdbDataType::GetDataType(kTdbColLink, false, 6), 0, u"Parts");
  part->SetTableLevel(6);
  target.Schema.Add(std::move(part));
  ASSERT_EQ(target.Open(false), 0);
  target.SetRights(15);

  TTdbAccessor from(source, u"from");
  TTdbAccessor to(target, u"to");
  ASSERT_EQ(from.GotoRecord(1), 0);
  ASSERT_EQ(to.InitRecord(false), 0);
  TTdbTransferVector map;
  map.Size = 1;
  map.FieldNos[0][0] = 1;
  map.FieldNos[1][0] = 1;
  EXPECT_EQ(to.TransferRecordFrom(from, map), -88);
  EXPECT_EQ(services.LastErrorCode(), kTdbeTableNotFound);
}

}  // namespace
