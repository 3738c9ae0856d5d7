/*
 * Checks the life of record ids: drawing one for a new record, giving it back, moving the next-id
 * counter past an id set by hand and recalculating it from the stored records. Link columns are
 * tested on top of this, since a link holds the id of a record in another table and is shown or
 * set by that record's key. Each test opens its own tables through the fixture's session and
 * compares the counter with ids read from record buffers.
 */
#include "engine/core/dwUnicode.h"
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
  // If a draws n, b draws n + 1 and the counter stands at n + 2. Cancelling a leaves it there,
  // while cancelling b takes it back to n + 1.
  EXPECT_EQ(IdOf(*table, b), IdOf(*table, a) + 1);
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b) + 1);
  // Only the id handed out last goes back.
  table->CancelAutoNum(IdOf(*table, a));
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b) + 1);
  table->CancelAutoNum(IdOf(*table, b));
  EXPECT_EQ(table->ReadNextRecordId(), IdOf(*table, b));

  ASSERT_EQ(table->SetNextRecordId(50), 0);
  // The rows build on one another. With the counter at 50, id 40 lies below it and changes
  // nothing, 50 moves it to 51, 100 to 101, and 7 leaves it at 101.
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
  // The text is filled beforehand so that a call which leaves it untouched shows up.
  std::u16string text = u"left over";
  EXPECT_EQ(table->DoGetLinkString(IdOf(*table, rec), text), 0);
  EXPECT_EQ(text, u"Beta");
  text = u"left over";
  FSession.Services.ClearLastError();
  // Only two records exist, so no record has this id. The call reports that by its result alone:
  // the text is emptied and no last error is stored.
  EXPECT_EQ(table->DoGetLinkString(IdOf(*table, rec) + 10, text), -98);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(FSession.Services.LastErrorCode(), 0);
}

// A link column set from text finds the record with exactly that Id key in
// the linked base table, or appends one with a new record id.
TEST_F(RecordIds, LinkFromTextFindsOrAppendsTheLinkedRecord) {
  auto makers = OpenMotors(
      FSession, DefineTable(u"makers.tdbt", {{u"Id", 9, 1, 0, u"Name"}, {u"Name", 1, 40}}));
  for (const char* name : {"Alpha", "Gamma"}) {
    std::vector<uint8_t> rec(static_cast<size_t>(makers->RecordSize()));
    ASSERT_EQ(makers->InitRecord(rec, true), 0);
    makers->SetAnsiString(rec, 2, name, false);
    ASSERT_GT(makers->AppendRecord(rec, nullptr), 0);
  }
  constexpr TTdbRltnIdx kMakers = 7;
  makers->SetRltnIdx(kMakers);
  const int16_t handle = TRelationList::CalcRltnHdl(FSession.Services.SessionHdl(), kMakers);
  GlobalRelationList.SetRelation(handle, makers.get());
  // Takes the relation out of the global list at scope end, even when an ASSERT leaves the test
  // early. It is declared after makers, so it runs before that table is destroyed.
  struct TUnregister {
    int16_t Handle;
    ~TUnregister() { GlobalRelationList.RemoveRelation(Handle); }
  } unregister{handle};
  tdb_test::StubRelation stock(FSession.Services, u"stock.tdbt");
  auto maker = std::make_unique<TTdbAdlColumnDef>(
      u"Maker", TTdbDataType::GetDataType(kTdbColLink, false, 6), 0, u"makers");
  maker->SetTableLevel(6);
  maker->SetLinkedRltnIdx(kMakers);
  stock.Schema.Add(std::move(maker));
  ASSERT_EQ(stock.Open(false), 0);

  // Gamma is found under id 2 and the count stays at 2. The first Beta is appended as 3, the
  // second finds that record, and Zeta becomes 4.
  const struct {
    std::u16string Text;
    int32_t Id;
    int32_t Makers;
  } cases[] = {{u"Gamma", 2, 2}, {u"Beta", 3, 3}, {u"Beta", 3, 3}, {u"Zeta", 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Text));
    std::vector<uint8_t> rec(static_cast<size_t>(stock.RecordSize()));
    EXPECT_EQ(stock.SetLinkFromText(rec, 1, c.Text), c.Id)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(makers->RecordCount(), c.Makers);
    std::u16string text;
    EXPECT_EQ(stock.GetLinkInfo(1, c.Id, text), 0);
    EXPECT_EQ(text, c.Text);
  }
  EXPECT_EQ(IndexFault(*makers), "");
  EXPECT_EQ(CheckRows(*makers, FSession.Services), std::vector<std::string>{});
}

TEST_F(RecordIds, CounterRecalculatedFromTheLargestId) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (const char* code : {"a", "b", "c"})
    ASSERT_GT(Append(*table, {"M", 1, code, "", ""}), 0);
  const int32_t next = table->ReadNextRecordId();
  // Sets the counter below the ids in use, so only a scan for the largest id can bring back the
  // old value.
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
  // This table has a record id column, so the refusal carries another code than the -64 above.
  EXPECT_EQ(readOnly->SetAutoNum(motor), -160);
}

}  // namespace
}  // namespace tdb::basetable_test
