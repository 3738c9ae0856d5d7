/*
 * Exercises how a relation moves values between typed data values, text and the slots of a raw
 * record buffer. The first fixture opens one stub table with a column of each tested kind and
 * checks conversion, range errors, null handling, block indexes and field specs. The second adds a
 * linked table with an index, so that text can be turned into a record id, and the third adds a
 * table of id pairs between an owner and the linked table. These tables find each other by
 * relation index through the process-wide GlobalRelationList, so the fixtures register them in
 * SetUp and must take them out again in TearDown.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb_test;

using Bytes = std::vector<uint8_t>;

// Columns at level 6: 1 B Byte?, 2 S Int16, 3 E Enum? (kicsi, közepes,
// nagy), 4 R Enum (the same, not nullable), 5 M Memo, 6 T String(20)?,
// 7 F Float, 8 G Guid?, 9 C Char (? = nullable).
class ColumnValues : public ::testing::Test {
 protected:
  // The order of these calls gives the columns their field numbers 1 to 9, which the tests use as
  // bare numbers. A column added anywhere but at the end shifts them. The schema has to be
  // complete before Open, as the tests take record size and positions from the opened table.
  void SetUp() override {
    Table.Schema.Add(LevelColumn(u"B", kTdbColByte, 6, true));
    Table.Schema.Add(LevelColumn(u"S", kTdbColInt16, 6));
    Table.Schema.Add(
        std::make_unique<TTdbEnumColumnDef>(u"E", u"kicsi,közepes,nagy", kTdbColOptNullable, 6));
    Table.Schema.Add(std::make_unique<TTdbEnumColumnDef>(u"R", u"kicsi,közepes,nagy", 0, 6));
    Table.Schema.Add(LevelColumn(u"M", kTdbColMemo, 6));
    Table.Schema.Add(TextColumn(u"T", kTdbColString, 20, 6, true));
    Table.Schema.Add(LevelColumn(u"F", kTdbColFloat, 6));
    Table.Schema.Add(LevelColumn(u"G", kTdbColGuid, 6, true));
    Table.Schema.Add(LevelColumn(u"C", kTdbColChar, 6));
    ASSERT_EQ(Table.Open(false), 0);
  }

  // Declared before the table that is built on it, so it is constructed first and destroyed last.
  TTdbServices Services{1};
  StubRelation Table{Services, u"Stock.tdbt"};
};

const TTdbDataType* IntType() {
  return TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
}
const TTdbDataType* TextType() {
  return TTdbDataType::GetStringType(kTdbColString, true, 50, kBuiltInCollationName, 6);
}

// A value given as a recipe: the type, and a function that fills a value of that type. A case
// table can then hold values of different types side by side, while the value itself is made and
// released inside the loop by the same type.
struct Given {
  const TTdbDataType* Type;
  std::function<void(const TTdbDataType*, TTdbDataValue&)> Set;
};

// The number is captured by copy because the function runs long after this call has returned. The
// other makers below do the same with their arguments.
Given Int(int64_t X) {
  return {IntType(), [X](const TTdbDataType* T, TTdbDataValue& V) { T->SetInteger(V, X); }};
}
Given Txt(std::u16string S) {
  return {TextType(), [S](const TTdbDataType* T, TTdbDataValue& V) { T->SetWideString(V, S); }};
}
Given Real(double X) {
  return {TTdbDataType::GetDataType(kTdbColFloat, true, 6),
          [X](const TTdbDataType* T, TTdbDataValue& V) { T->SetDouble(V, X); }};
}
Given Null() {
  return {TTdbDataType::GetDataType(kTdbColNull, true, 6),
          [](const TTdbDataType* T, TTdbDataValue& V) { T->SetNull(V); }};
}

// Each case puts one value into a fresh record and checks the answer, the recorded error and the
// text read back. A value out of range answers -81 but leaves the last error at 0, so that
// recording is up to the caller; the other refusals record their code and answer its negative,
// such as 44 and -44.
TEST_F(ColumnValues, PutValueIntoEveryKindOfColumn) {
  // Enum numbers count from 1, so 3 is "nagy". Empty text means null to an enum: column 3 takes
  // it, column 4 is not nullable and refuses with -47. Text too long for its column is cut without
  // an error: the Hungarian sample has 22 characters and String(20) keeps the first 20. A memo
  // answers 0 yet stays empty.
  const struct {
    const char* Name;
    int16_t FieldNo;
    Given Value;
    int16_t Result;
    int32_t LastError;
    std::string Text;  // the column as text afterwards; "-" untouched
  } cases[] = {
      {"byte 255", 1, Int(255), 0, 0, "255"},
      {"byte 300 out of range", 1, Int(300), -81, 0, "-"},
      {"byte -1 out of range", 1, Int(-1), -81, 0, "-"},
      {"byte null", 1, Null(), 0, 0, ""},
      {"int16 from text", 2, Txt(u"42"), 0, 0, "42"},
      {"int16 from no number", 2, Txt(u"abc"), -44, 44, "-"},
      {"int16 70000 out of range", 2, Int(70000), -81, 0, "-"},
      {"int16 null refused", 2, Null(), -47, 47, "-"},
      {"enum by name", 3, Txt(u"közepes"), 0, 0, "közepes"},
      {"enum unknown name", 3, Txt(u"óriás"), -50, 50, "-"},
      {"enum empty text nullable", 3, Txt(u""), 0, 0, ""},
      {"enum empty text not nullable", 4, Txt(u""), -47, 47, "-"},
      {"enum by number", 4, Int(3), 0, 0, "nagy"},
      {"memo takes nothing", 5, Int(99), 0, 0, ""},
      {"string from a number", 6, Int(-12), 0, 0, "-12"},
      {"string Hungarian", 6, Txt(u"Árvíztűrő tükörfúrógép"), 0, 0, "Árvíztűrő tükörfúróg"},
      {"float from integer", 7, Int(3), 0, 0, "3"},
      {"float from text", 7, Txt(u"2.5"), 0, 0, "2.5"},
      {"guid from text", 8, Txt(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"), 0, 0,
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"char Hungarian letter", 9, Txt(u"őz"), 0, 0, "ő"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
    // Columns 1 and 6, the byte and the string, start out as "7" instead of zero bytes. A refused
    // byte must leave that 7 standing, and a null put into column 1 must really remove it to read
    // back as empty text.
    for (int16_t f : {1, 6})
      Table.SetAsStringW(rec, f, false, u"7");
    // The copy covers the whole record, so a refusal that disturbs a neighbouring column fails
    // too.
    const Bytes before = rec;
    Services.ClearLastError();
    TTdbDataValue value;
    c.Value.Set(c.Value.Type, value);
    EXPECT_EQ(Table.PutValue(rec, c.FieldNo, c.Value.Type, value), c.Result);
    EXPECT_EQ(Services.LastErrorCode(), c.LastError);
    // Released ahead of the branch below, whose continue would otherwise skip it for the refused
    // cases.
    c.Value.Type->DoneValue(value);
    if (c.Text == "-") {
      EXPECT_EQ(rec, before);
      continue;
    }
    std::u16string text;
    Table.GetAsStringW(rec, c.FieldNo, text);
    EXPECT_EQ(Text(text), c.Text);
  }
}

// 256 is the first number a byte cannot hold. SetValue answers the same -81 as PutValue does for
// such a number, but also records the error, which PutValue leaves at 0.
TEST_F(ColumnValues, SetValueRecordsTheRangeError) {
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  TTdbDataValue value;
  IntType()->SetInteger(value, 256);
  Services.ClearLastError();
  EXPECT_EQ(Table.SetValue(rec, 1, IntType(), value), -81);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeValueExceedsRange);
}

TEST_F(ColumnValues, RecordIdsWithoutARecordIdColumn) {
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  // A start value that is neither a failure mark nor an id: without a record-id column GetRecordId
  // must still overwrite it, with INT32_MIN.
  int32_t id = 5;
  EXPECT_EQ(Table.GetRecordId(rec, id), -1);
  EXPECT_EQ(id, INT32_MIN);
  EXPECT_EQ(Table.SetRecordId(rec, 3), -1);
  // Ids of zero or below name no record and are answered with 0, not with an error code.
  EXPECT_EQ(Table.FindRecordId(0), 0);
  EXPECT_EQ(Table.FindRecordId(-5), 0);
  // Valid enum numbers here are 1 to 3, so 0 and 4 lie just outside and give empty text. The way
  // back ignores case, and a name not in the list gives 0, the number that stands for no entry.
  EXPECT_EQ(Table.GetEnumString(3, 0), u"");
  EXPECT_EQ(Table.GetEnumString(3, 3), u"nagy");
  EXPECT_EQ(Table.GetEnumString(3, 4), u"");
  EXPECT_EQ(Table.GetEnumValue(3, u"KICSI"), 1);
  EXPECT_EQ(Table.GetEnumValue(3, u"x"), 0);
}

TEST_F(ColumnValues, NullFlagIsReadWhereTheLevelKeepsIt) {
  // Level 6 keeps the indicator first: a value whose last byte is 0 is
  // still a value, and a null slot whose last byte is not 0 is still null.
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  Table.SetInt16(rec, 2, 0x0100, false);  // last byte 0x01, first 0x00 in the value bytes
  int16_t v = 0;
  EXPECT_TRUE(Table.GetInt16(rec, 2, v));
  EXPECT_EQ(v, 0x0100);
  Table.SetUInt8(rec, 1, 0, false);  // Byte? slot [1][0]
  // Starts at 9 so that the 0 checked below must have come out of the slot.
  uint8_t b = 9;
  EXPECT_TRUE(Table.GetUInt8(rec, 1, b));
  EXPECT_EQ(b, 0);
  // The value is 0 as in the write before, so the null flag alone makes the read answer false this
  // time.
  Table.SetUInt8(rec, 1, 0, true);
  EXPECT_FALSE(Table.GetUInt8(rec, 1, b));
}

// The answer depends on the order of the two types: Float with LongInt is compatible, LongInt with
// Float is not. Equal types are no guarantee either, since Relation is not compatible with itself.
TEST_F(ColumnValues, CompatibleColumnTypes) {
  const struct {
    int16_t A, B;
    bool Compatible;
  } cases[] = {
      {kTdbColChar, kTdbColWideMemo, true}, {kTdbColInt16, kTdbColInt64, true},
      {kTdbColEnum, kTdbColLink, true},     {kTdbColFloat, kTdbColLongInt, true},
      {kTdbColFloat, kTdbColEnum, false},   {kTdbColLongInt, kTdbColFloat, false},
      {kTdbColDate, kTdbColDate, true},     {kTdbColDate, kTdbColDateTime, false},
      {kTdbColGuid, kTdbColString, false},  {kTdbColRelation, kTdbColRelation, false},
      {kTdbColBoolean, kTdbColByte, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TTdbRelation::IsCompatibleColumnType(c.A, c.B), c.Compatible) << c.A << "," << c.B;
}

// Block indexes that name no chain never reach the storage.
TEST_F(ColumnValues, MemoAndBlobOfARecordByItsBlockIndex) {
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  // A memo slot holds its block index as a four-byte integer at the column's position, so the test
  // can plant any index by writing there. The cut record at the end stops two bytes into that
  // integer.
  const int32_t pos = Table.GetColumnDef(5)->Position();
  // Both texts start with content, so the empty results below prove that a read without a block
  // clears its output instead of leaving it alone.
  std::string text = "stale";
  std::u16string wide = u"stale";
  for (const int32_t block : {0, -3}) {
    TdwMemory::WriteInt32(rec.data(), pos, block);
    // Cleared in each round, so the count at the end of the loop covers this block index alone.
    Table.Log.Calls.clear();
    EXPECT_EQ(Table.GetRecordBlobLength(rec, 5), 0);
    EXPECT_EQ(Table.GetRecordBlobType(rec, 5), 0);
    EXPECT_EQ(Table.ReadRecordBlobData(rec, 5, text), 0);
    EXPECT_EQ(Table.ReadRecordBlobDataWide(rec, 5, wide), 0);
    EXPECT_EQ(Table.ReadRecordMemoString(rec, 5, text, 10, true), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(wide, u"");
    Table.GetRecordMemoLength(rec, 5);
    // Only the memo length asks for block 0.
    EXPECT_EQ(Table.Log.Calls.size(), block == 0 ? 1u : 0u) << block;
  }
  // A positive index does reach the storage. The log then shows what was passed on: column 5,
  // block 7, and for the memo also the 10 and the true, written as 1.
  TdwMemory::WriteInt32(rec.data(), pos, 7);
  Table.Log.Calls.clear();
  Table.ReadRecordMemoString(rec, 5, text, 10, true);
  EXPECT_EQ(Table.Log.Last(), "ReadMemoString(5,7,10,1)");
  EXPECT_EQ(text, "memo");
  Table.ReadRecordBlobDataWide(rec, 5, wide);
  EXPECT_EQ(Table.Log.Last(), "ReadBlobDataWide(5,7)");
  Table.GetRecordBlobLength(rec, 5);
  EXPECT_EQ(Table.Log.Last(), "GetBlobLength(5,7)");
  // A record cut short before the slot is damage, not a read past its end.
  EXPECT_THROW(Table.GetRecordBlobLength(std::span(rec).first(static_cast<size_t>(pos) + 2), 5),
               ETdbEngine);
}

// Reads up to the first null character, so comparing its result also checks that the array in the
// spec was terminated in the right place.
std::u16string SpecText(const char16_t* Text) {
  return std::u16string(Text);
}

// Param depends on the type: the declared length 20 for the string, 2 for the float, 0 for the
// memo, and nothing written for byte and enum. SelectOrLink carries the enum's names or the
// string's collation.
TEST_F(ColumnValues, FieldSpecDescribesEachColumnByType) {
  const struct {
    int16_t FieldNo;
    int16_t FldType;
    int32_t Param;  // 77: left as the caller had it
    std::u16string SelectOrLink;
  } cases[] = {
      {1, kTdbColByte, 77, u""},
      {3, kTdbColEnum, 77, u"kicsi,közepes,nagy"},
      {5, kTdbColMemo, 0, u""},  // no collation of its own
      {6, kTdbColString, 20, std::u16string(kBuiltInCollationName)},
      {7, kTdbColFloat, 2, u""},
      {9, 1, 1, u""},  // Char is reported as 1
  };
  for (const auto& c : cases) {
    TTdbFieldSpec spec;
    // A marker that no conversion here writes, so finding it afterwards shows that the type left
    // Param alone.
    spec.Param = 77;
    ASSERT_TRUE(Table.GetFieldSpec(c.FieldNo, spec)) << c.FieldNo;
    const TTdbColumnDef& col = *Table.GetColumnDef(c.FieldNo);
    EXPECT_EQ(spec.No, c.FieldNo);
    EXPECT_EQ(SpecText(spec.Name), col.Name()) << c.FieldNo;
    EXPECT_EQ(spec.FldType, c.FldType) << c.FieldNo;
    EXPECT_EQ(spec.Param, c.Param) << c.FieldNo;
    EXPECT_EQ(SpecText(spec.SelectOrLink), c.SelectOrLink) << c.FieldNo;
    EXPECT_EQ(SpecText(spec.RangeOrFormula), u"") << c.FieldNo;
    EXPECT_EQ(spec.Options, static_cast<uint8_t>(col.Options())) << c.FieldNo;
    EXPECT_EQ(spec.InternalPosition, col.Position()) << c.FieldNo;
    EXPECT_EQ(spec.InternalSize, col.Size()) << c.FieldNo;
  }
  // Field numbers run from 1 to 9, so 0 and 10 are the nearest wrong ones. They must answer false
  // without touching the caller's spec, which the 99 shows.
  TTdbFieldSpec untouched;
  untouched.No = 99;
  EXPECT_FALSE(Table.GetFieldSpec(0, untouched));
  EXPECT_FALSE(Table.GetFieldSpec(10, untouched));
  EXPECT_EQ(untouched.No, 99);
}

// Converts column definitions built on the spot, with no table behind them. One spec is reused
// throughout, so each conversion has to replace what the one before it left in the fields checked.
TEST_F(ColumnValues, FieldSpecOfIdsLinksFormulasAndLongTexts) {
  TTdbFieldSpec spec;
  TTdbRecordIdColumnDef id(u"No", Simple(kTdbColRecordId), 0, u"Code");
  TTdbRelation::ConvertColumnDefToFieldSpec(1, id, 6, spec);
  EXPECT_EQ(spec.Param, 1);
  EXPECT_EQ(SpecText(spec.SelectOrLink), u"Code");

  TTdbTextColumnDef notes(u"Notes", TTdbDataType::GetDataType(kTdbColMemo, false, 6), 0,
                          u"Hungarian");
  spec.Param = 77;
  TTdbRelation::ConvertColumnDefToFieldSpec(2, notes, 6, spec);
  EXPECT_EQ(spec.Param, 0);
  EXPECT_EQ(SpecText(spec.SelectOrLink), u"Hungarian");

  TTdbAdlColumnDef link(u"Part", TTdbDataType::GetDataType(kTdbColLink, false, 6), 0, u"Parts");
  TTdbRelation::ConvertColumnDefToFieldSpec(2, link, 6, spec);
  EXPECT_EQ(spec.FldType, kTdbColLink);
  EXPECT_EQ(SpecText(spec.SelectOrLink), u"Parts");

  // The procedural kind is marked from level 5 only; the other kind never.
  const struct {
    TTdbExpressionSyntax Kind;
    int16_t Level;
    std::u16string Formula;
  } formulas[] = {
      {tesVuzezIV, 5, u"@int:7"},
      {tesVuzezIV, 4, u"int:7"},
      {tesZidarAZE, 6, u"int:7"},
  };
  // The same formula text is given each time; the "@" in front comes from the conversion, and
  // depends on both the kind of expression and the level passed in, not on the level the column
  // was made with.
  for (const auto& f : formulas) {
    auto computed = LevelColumn(u"Calc", kTdbColLongInt, 6);
    computed->SetCalculation(std::make_unique<ValueCalculation>(f.Kind, u"int:7"));
    TTdbRelation::ConvertColumnDefToFieldSpec(3, *computed, f.Level, spec);
    EXPECT_EQ(SpecText(spec.RangeOrFormula), f.Formula) << f.Level;
  }

  // Texts longer than their arrays are cut and still terminated.
  auto wide = LevelColumn(std::u16string(60, u'n'), kTdbColLongInt, 6);
  // The arrays take 40 characters for a name, 255 for a formula and 2000 for the selection, each
  // with a terminator after them. The inputs of 60, 300 and 2500 characters exceed them.
  wide->SetCalculation(std::make_unique<ValueCalculation>(tesZidarAZE, std::u16string(300, u'x')));
  TTdbRelation::ConvertColumnDefToFieldSpec(4, *wide, 6, spec);
  EXPECT_EQ(SpecText(spec.Name), std::u16string(40, u'n'));
  EXPECT_EQ(SpecText(spec.RangeOrFormula), std::u16string(255, u'x'));
  TTdbEnumColumnDef many(u"E", std::u16string(2500, u'a'), 0, 6);
  TTdbRelation::ConvertColumnDefToFieldSpec(5, many, 6, spec);
  EXPECT_EQ(SpecText(spec.SelectOrLink).size(), 2000u);
}

// ---------------------------------------------------------------------------
// Link columns set from text, against a linked table with an Id index.

// Id RecordId, Code String(10); Id index on Code. Appending gives the next
// record id.
class LinkedTable : public IndexedRelation {
 public:
  using IndexedRelation::IndexedRelation;
  // The id goes into the buffer before the record is stored, so the stored copy carries it. The
  // index is then rebuilt from the records, without which a later lookup by Code would miss the
  // new one.
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override {
    SetRecordId(RecBuffer, ++LastId);
    const int32_t recNo = MemoryRelation::AppendRecord(RecBuffer, Blobs);
    ErzeugeIndexFile(0, 0, true, {});  // the memory table keeps no index itself
    return recNo;
  }
  // Ignores the flag and blanks the buffer, so a record made from text starts with no leftovers of
  // an earlier one.
  int16_t InitRecord(std::span<uint8_t> RecBuffer, bool) override {
    std::fill(RecBuffer.begin(), RecBuffer.end(), uint8_t{0});
    return 0;
  }
  // The last id given out; it is raised before use, so the first record gets 1.
  int32_t LastId = 0;
};

class LinkColumns : public pagecache_test::PageCacheFixture {
 protected:
  // The base fixture goes first because the index files take their clients from it. MakeIndexFile
  // must be set before CreateIndex, and the index has to exist before the records are appended,
  // since each append rebuilds slot 0.
  void SetUp() override {
    PageCacheFixture::SetUp();
    Linked.Schema.Add(LevelColumn(u"Id", kTdbColRecordId, 6));
    Linked.Schema.Add(TextColumn(u"Code", kTdbColString, 10, 6));
    ASSERT_EQ(Linked.Open(false), 0);
    Linked.MakeIndexFile = [this](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name), 6);
    };
    ASSERT_EQ(Linked.CreateIndex(u"ByCode", u"Code", true, 0, {}), 0);
    // Slot 0 is the ByCode index made just above; here it is named as the Id index.
    Linked.SetSystemSlots(-1, 0, -1);
    // A10 becomes id 1 and C30 id 2. The gap between the two codes is what lets a test look for
    // B20 and land on a neighbouring key.
    for (const char16_t* code : {u"A10", u"C30"}) {
      Bytes r(static_cast<size_t>(Linked.RecordSize()), 0);
      TdbSetFieldAnsiString(r, Linked.ColumnDefs()[1]->Position(), 11, false, 6,
                            std::u16string_view(code), false);
      Linked.AppendRecord(r, nullptr);
    }
    // The handle is made from 1, the number Services was built with, and the relation index 5. A
    // link column that is given index 5 finds this table through the list.
    Linked.SetRltnIdx(5);
    GlobalRelationList.SetRelation(TRelationList::CalcRltnHdl(1, 5), &Linked);

    auto part = std::make_unique<TTdbAdlColumnDef>(
        u"Part", TTdbDataType::GetDataType(kTdbColLink, false, 6), 0, u"Parts");
    part->SetTableLevel(6);
    Table.Schema.Add(std::move(part));
    ASSERT_EQ(Table.Open(false), 0);
  }
  // The list holds a plain pointer to a member of this fixture, so the entry must go before the
  // fixture does, or later tests would find a dangling table.
  void TearDown() override {
    GlobalRelationList.RemoveRelation(TRelationList::CalcRltnHdl(1, 5));
    PageCacheFixture::TearDown();
  }
  // Kept out of SetUp so that a test can also look at a link column whose table is not open yet.
  void Connect() { static_cast<TTdbAdlColumnDef*>(Table.ColumnDefs()[0])->SetLinkedRltnIdx(5); }

  TTdbServices Services{1};
  LinkedTable Linked{Services, u"Parts.tdbt"};
  StubRelation Table{Services, u"Stock.tdbt"};
};

TEST_F(LinkColumns, TextLinksOnlyAnExactIdOrMakesTheRecord) {
  Connect();
  // The order of the cases matters, because the linked table keeps its records from one to the
  // next: the first B20 makes record 3, Z99 makes record 4, and the second B20 must find 3 without
  // adding a fifth.
  const struct {
    std::u16string Text;
    int32_t Result;
    int32_t Link;  // 0: null
    size_t LinkedRecords;
  } cases[] = {
      {u"A10", 1, 1, 2}, {u"c30", 2, 2, 2},  // the collation ignores case: the same key
      {u"B20", 3, 3, 3},                     // between two keys: a new record, not C30's
      {u"Z99", 4, 4, 4},                     // beyond every key
      {u"B20", 3, 3, 4},                     // made before, found now
      {u"", 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.Text));
    // Filled with 0xFF, so the null link for empty text has to be written; a zeroed record would
    // pass without it.
    Bytes rec(static_cast<size_t>(Table.RecordSize()), 0xFF);
    EXPECT_EQ(Table.SetLinkFromText(rec, 1, c.Text), c.Result);
    // Starts at -1 because GetLink must set 0 for a null link even though it answers false.
    int32_t link = -1;
    EXPECT_EQ(Table.GetLink(rec, 1, link), c.Link != 0);
    EXPECT_EQ(link, c.Link);
    EXPECT_EQ(Linked.Records.size(), c.LinkedRecords);
  }
}

TEST_F(LinkColumns, LinkedTableNotOpenIsReported) {
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  // Part is the first column and not nullable, and its link id lies at offset 0. The 77 planted
  // there must survive the failed call.
  TdwMemory::WriteInt32(rec.data(), 0, 77);
  Services.ClearLastError();
  EXPECT_EQ(Table.SetLinkFromText(rec, 1, u"A10"), -88);
  EXPECT_EQ(Services.LastErrorCode(), kTdbeTableNotFound);
  EXPECT_EQ(TdwMemory::ReadInt32(rec.data(), 0), 77);  // unchanged
  TTdbDataValue value;
  TextType()->SetWideString(value, u"A10");
  // Text put through PutValue ends in the same error as the direct call.
  EXPECT_EQ(Table.PutValue(rec, 1, TextType(), value), -88);
  TextType()->DoneValue(value);
}

TEST_F(LinkColumns, LinkInfoAndRecordIdsOfTheLinkedTable) {
  std::u16string info = u"x";
  Services.ClearLastError();
  EXPECT_EQ(Table.GetLinkInfo(1, 2, info), -88);  // not connected yet
  Connect();
  EXPECT_EQ(Table.GetLinkInfo(1, 2, info), 0);
  EXPECT_EQ(info, u"link");
  // The text is supplied by the linked table, which is asked for id 2; the column's own table just
  // passes the request on.
  EXPECT_EQ(Linked.Log.Last(), "DoGetLinkString(2)");
  EXPECT_EQ(Linked.GetLinkInfo(2, 1, info), -162);  // Code is no link column
  // The name comes from the column definition, and a column that is no link gives an empty one.
  EXPECT_EQ(Table.GetLinkedTableName(1), u"Parts");
  EXPECT_EQ(Linked.GetLinkedTableName(2), u"");

  EXPECT_EQ(Linked.ReadRecordId(2), 2);
  EXPECT_EQ(Table.ReadRecordId(1), -64);  // no record-id column
  EXPECT_TRUE(Linked.RecordFieldsEqual(Linked.Records[0], Linked.Records[0]));
  EXPECT_FALSE(Linked.RecordFieldsEqual(Linked.Records[0], Linked.Records[1]));
}

TEST_F(LinkColumns, PutValueLinksNumbersAndText) {
  Connect();
  Bytes rec(static_cast<size_t>(Table.RecordSize()), 0);
  TTdbDataValue value;
  // A number is taken as the link id itself: the linked table holds ids 1 and 2 alone, yet 6 is
  // stored without complaint. Text, further down, is looked up instead, so C30 becomes 2.
  Real(6.5).Set(Real(6.5).Type, value);
  EXPECT_EQ(Table.PutValue(rec, 1, Real(0).Type, value), 0);
  EXPECT_EQ(TdwMemory::ReadInt32(rec.data(), 0), 6);  // half to even
  TTdbDataValue text;
  TextType()->SetWideString(text, u"C30");
  EXPECT_EQ(Table.PutValue(rec, 1, TextType(), text), 0);
  EXPECT_EQ(TdwMemory::ReadInt32(rec.data(), 0), 2);
  TextType()->DoneValue(text);
}

// The relation table: Owner and Part link ids, Kind a byte; slot 3 holds
// "Kind,Owner,Part" and is rebuilt on every append, as the memory table
// keeps no index itself.
class PairTable : public IndexedRelation {
 public:
  using IndexedRelation::IndexedRelation;
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override {
    const int32_t recNo = MemoryRelation::AppendRecord(RecBuffer, Blobs);
    // Records may be appended before the fourth index exists, and then there is no slot 3 to
    // rebuild. Once it exists, the rebuild lets the next search see the pair just added.
    if (Slots.size() > 3) ErzeugeIndexFile(3, 0, true, {});
    return recNo;
  }
};

class RelationColumns : public LinkColumns {
 protected:
  void SetUp() override {
    LinkColumns::SetUp();
    Pairs.Schema.Add(LevelColumn(u"Owner", kTdbColLink, 6));
    Pairs.Schema.Add(LevelColumn(u"Part", kTdbColLink, 6));
    Pairs.Schema.Add(LevelColumn(u"Kind", kTdbColByte, 6));
    ASSERT_EQ(Pairs.Open(false), 0);
    Pairs.MakeIndexFile = [this](const std::u16string& Name) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(Name), 6);
    };
    // Three filler indexes take slots 0 to 2 so that ByPair lands in slot 3, where existing pairs
    // are looked up.
    for (const char16_t* name : {u"I0", u"I1", u"I2"})
      ASSERT_EQ(Pairs.CreateIndex(name, u"Owner", false, 0, {}), 0);
    ASSERT_EQ(Pairs.CreateIndex(u"ByPair", u"Kind,Owner,Part", false, 0, {}), 0);
    Pairs.SetRltnIdx(6);
    GlobalRelationList.SetRelation(TRelationList::CalcRltnHdl(1, 6), &Pairs);

    Owner.Schema.Add(LevelColumn(u"Id", kTdbColRecordId, 6));
    auto parts = std::make_unique<TTdbAdlColumnDef>(
        u"Parts", TTdbDataType::GetDataType(kTdbColRelation, false, 6), 0, u"Parts");
    parts->SetTableLevel(6);
    // The linked index 6 names the table of pairs, the related index 5 the table the items live
    // in. Swapping them would look up item texts among the pairs.
    parts->SetLinkedRltnIdx(6);
    parts->SetRelatedRltnIdx(5);
    Owner.Schema.Add(std::move(parts));
    ASSERT_EQ(Owner.Open(false), 0);
    // The owner id 42 is set in the table's own record buffer. The tests pass a zeroed record
    // instead, so the 42 in the pairs shows that the id is taken from this buffer.
    Owner.SetRecordId(Owner.RecBuffer(), 42);
  }
  void TearDown() override {
    GlobalRelationList.RemoveRelation(TRelationList::CalcRltnHdl(1, 6));
    LinkColumns::TearDown();
  }
  // The rows as (Owner, Part) in the order they were appended; Kind is left out.
  std::vector<std::pair<int32_t, int32_t>> PairRows() {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (const Bytes& r : Pairs.Records) {
      int32_t a = 0, b = 0;
      Pairs.GetLink(r, 1, a);
      Pairs.GetLink(r, 2, b);
      rows.emplace_back(a, b);
    }
    return rows;
  }

  PairTable Pairs{Services, u"Owner_Parts.tdbt"};
  StubRelation Owner{Services, u"Owner.tdbt"};
};

TEST_F(RelationColumns, ItemsRelateToExactIdsOrNewRecordsOnce) {
  Bytes rec(static_cast<size_t>(Owner.RecordSize()), 0);
  // A10 exists (id 1); B20 lies between two keys and is made (id 3); the
  // second A10 finds its pair in slot 3; empty items are skipped.
  EXPECT_EQ(Owner.SetRelationFromText(rec, 2, u"  A10 / B20 // a10 "), 0);
  // The text splits at slashes and blanks around an item are dropped, giving A10, B20, an empty
  // item and a10. The last matches id 1 because case is ignored, so two rows come out of four
  // items.
  EXPECT_EQ(PairRows(), (std::vector<std::pair<int32_t, int32_t>>{{42, 1}, {42, 3}}));
  EXPECT_EQ(Linked.Records.size(), 3u);

  // PutValue takes the same path; a null value relates nothing.
  TTdbDataValue text;
  TextType()->SetWideString(text, u"C30");
  EXPECT_EQ(Owner.PutValue(rec, 2, TextType(), text), 0);
  TextType()->DoneValue(text);
  EXPECT_EQ(PairRows().back(), (std::pair<int32_t, int32_t>{42, 2}));
  EXPECT_EQ(Pairs.Records.size(), 3u);

  // Either table not open: nothing happens.
  static_cast<TTdbAdlColumnDef*>(Owner.ColumnDefs()[1])->SetRelatedRltnIdx(0);
  // The answer 0 is the same as for success, so the unchanged record counts carry this check:
  // neither a pair nor a record for Z99 may appear.
  EXPECT_EQ(Owner.SetRelationFromText(rec, 2, u"Z99"), 0);
  EXPECT_EQ(Pairs.Records.size(), 3u);
  EXPECT_EQ(Linked.Records.size(), 3u);
}

}  // namespace
