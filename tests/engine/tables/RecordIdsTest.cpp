#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

class RecordIds : public BaseTableWritesFixture {
 protected:
  int32_t IdOf(TTdbBaseTable& Table, std::span<const uint8_t> Rec) {
    int32_t id = 0;
    Table.GetRecordId(Rec, id);
    return id;
  }
};

TEST_F(RecordIds, DrawnCancelledAndAdjusted) {
  auto table = OpenMotors(FSession, DefineMotors());
  std::vector<uint8_t> a(static_cast<size_t>(table->RecordSize())), b(a);
  ASSERT_EQ(table->SetAutoNum(a), 0);
  ASSERT_EQ(table->SetAutoNum(b), 0);
  EXPECT_EQ(IdOf(*table, b), IdOf(*table, a) + 1);
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b) + 1);
  // Only the id handed out last goes back.
  table->CancelAutoNum(IdOf(*table, a));
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b) + 1);
  table->CancelAutoNum(IdOf(*table, b));
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b));

  ASSERT_EQ(table->SetNextRecordId(50), 0);
  const struct {
    int32_t Id;
    int32_t Next;
  } cases[] = {{40, 50}, {50, 51}, {100, 101}, {7, 101}};
  ASSERT_EQ(table->BeginWrite(true), 0);
  for (const auto& c : cases) {
    table->SetRecordId(a, c.Id);
    EXPECT_EQ(table->AdjustRecordId(a), 0);
    EXPECT_EQ(table->ReadNextRecordId(), c.Next) << c.Id;
  }
  table->EndWrite();
}

// A link column shows the linked record by its key in the Id index.
TEST_F(RecordIds, LinkStringIsTheKeyOfTheRecordWithTheId) {
  auto table = OpenMotors(FSession, DefineMotors());
  ASSERT_EQ(Append(*table, {"Alpha", 10, "A1", "", ""}), 1);
  ASSERT_EQ(Append(*table, {"Beta", 20, "B2", "", ""}), 2);
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
  ASSERT_EQ(table->ReadRecord(2, rec), 0);
  std::u16string text = u"left over";
  EXPECT_EQ(table->DoGetLinkString(IdOf(*table, rec), text), 0);
  EXPECT_EQ(text, u"Beta");
  text = u"left over";
  FSession.Services.ClearLastError();
  EXPECT_EQ(table->DoGetLinkString(IdOf(*table, rec) + 10, text), -98);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(FSession.Services.LastErrorCode(), 0);
}

TEST_F(RecordIds, CounterRecalculatedFromTheLargestId) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (const char* code : {"a", "b", "c"})
    ASSERT_GT(Append(*table, {"M", 1, code, "", ""}), 0);
  const int32_t next = table->ReadNextRecordId();
  ASSERT_EQ(table->SetNextRecordId(1), 0);
  table->RecalcAutoInc();
  EXPECT_EQ(table->ReadNextRecordId(), next);
}

TEST_F(RecordIds, TableWithoutRecordIdHasNoneToGive) {
  auto table = OpenOnClock(FSession, DefineTable(u"plain.tdbt", {{u"Name", 1, 20}}));
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
  EXPECT_EQ(table->SetAutoNum(rec), -64);
  EXPECT_EQ(table->InitRecord(rec, true), 0);
  ASSERT_EQ(table->Close(), 0);

  auto readOnly = Table(FSession, DefineMotors(), 2);
  ASSERT_EQ(readOnly->Open(false), 0);
  std::vector<uint8_t> motor(static_cast<size_t>(readOnly->RecordSize()));
  EXPECT_EQ(readOnly->SetAutoNum(motor), -160);
}

}  // namespace
}  // namespace tdb::basetable_test
