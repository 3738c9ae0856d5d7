// The header shared by the data files of levels 5 and 6: prefix positions,
// index-name area, the padded and enciphered definition block and the
// definition stream with every column type, keys, checks and foreign keys.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include "tests/engine/core/DataFileFixture.h"

namespace tdb::datafile_test {
namespace {

using tdb_test::FakeCalculation;
using tdb_test::FakeCondition;

// A table with every column type the definition stream knows.
void FillEveryColumnType(TSchema& S, int16_t Level) {
  S.Collation = u"DuzudOZ_CS";
  // The last argument is the first record id the table will hand out; the round trip expects 100
  // from NextRecordId() both after creation and after reopening.
  AddRecordId(S, u"_XXX", Level, u"_XXX", 100);
  // Works on Columns[0], so the record-id column has to stay the first one added.
  static_cast<TTdbRecordIdColumnDef*>(S.Columns[0])->SetUniqueIdInfo(true);
  Add(S, u"Code", TTdbDataType::GetDataType(kTdbColChar, false, Level));
  AddString(S, u"Name", kTdbColString, 20, u"DuzudOZ_CS", true, Level);
  AddString(S, u"WName", kTdbColWideString, 10, u"", false, Level);
  Add(S, u"Small", TTdbDataType::GetDataType(kTdbColInt16, true, Level), kTdbColOptNullable);
  Add(S, u"Price", TTdbDataType::GetFloatType(kTdbColFloat, true, 3, Level), kTdbColOptNullable);
  Add(S, u"Flags", TTdbDataType::GetDataType(kTdbColByte, false, Level));
  Add(S, u"Ok", TTdbDataType::GetDataType(kTdbColBoolean, false, Level));
  Add(S, u"Day", TTdbDataType::GetDataType(kTdbColDate, true, Level), kTdbColOptNullable);
  Add(S, u"At", TTdbDataType::GetDateTimeType(kTdbColTime, true, 3, Level), kTdbColOptNullable);
  Add(S, u"Stamp", TTdbDataType::GetDataType(kTdbColDateTime, false, Level));
  AddString(S, u"Note", kTdbColMemo, 0, u"GERMAN", true, Level);
  AddString(S, u"WNote", kTdbColWideMemo, 0, u"", true, Level);
  Add(S, u"Color", TTdbDataType::GetEnumType(false, false, u"Red,Green,Blue", u',', 0, Level));
  // "@" stands for the table itself. Opening replaces it with the table's own name, which is why
  // ExpectSameSchema leaves this one link out of its comparison.
  AddLink(S, u"Self", kTdbColLink, u"@", Level);
  AddLink(S, u"Rel", kTdbColRelation, u"Other", Level);
  Add(S, u"Photo", TTdbDataType::GetDataType(kTdbColBlob, true, Level), kTdbColOptNullable);
  Add(S, u"Qty", TTdbDataType::GetDataType(kTdbColLongInt, true, Level),
      kTdbColOptNullable | kTdbColOptComputed);
  // Count() - 1 reaches the column just added, so a calculation has to be attached before the next
  // Add. Qty and Big use different syntax kinds, which the stream stores differently: "Small+1" as
  // it is, "Price*2" with a leading "@".
  S.Columns[S.Columns.Count() - 1]->SetCalculation(
      std::make_unique<FakeCalculation>(tesZidarAZE, u"Small+1"));
  Add(S, u"Big", TTdbDataType::GetDataType(kTdbColInt64, false, Level),
      kTdbColOptComputed | kTdbColOptAppendOnly);
  S.Columns[S.Columns.Count() - 1]->SetCalculation(
      std::make_unique<FakeCalculation>(tesVuzezIV, u"Price*2"));
  Add(S, u"Uid", TTdbDataType::GetDataType(kTdbColGuid, true, Level), kTdbColOptNullable);

  S.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"PK", u"_XXX", true));
  S.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"NameCode", u"Name,Code", false));
  // As with the calculations, there is one condition of each syntax kind, so both written forms
  // also pass through the checks.
  S.Checks.Add(std::make_unique<TTdbCheckDef>(
      u"Positive", std::make_unique<FakeCondition>(tesZidarAZE, u"Price > 0")));
  S.Checks.Add(std::make_unique<TTdbCheckDef>(
      u"Named", std::make_unique<FakeCondition>(tesVuzezIV, u"Name <> ''")));
  // The column lists are comma-separated and pair up by position, Small with A and Flags with B.
  // Together the two foreign keys use four different actions, so an update action swapped with a
  // delete action shows up in the comparison.
  S.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(u"ToOther", u"Small,Flags", u"Other", u"A,B",
                                                 traCascade, traSetNull));
  S.ForeignKeys.Add(
      TTdbForeignKeyDef::CreateStr(u"ToMore", u"Code", u"More", u"Id", traSetDefault, traNone));
  S.Capacity = 123456;
  S.Columns.ColumnDefChanged();
}

// Compares two schemas item by item and in order. The ASSERTs on the counts guard the indexing
// that follows; in a void helper a failed ASSERT returns from this function only, and the calling
// test goes on.
void ExpectSameSchema(const TSchema& A, const TSchema& B, bool WithTypes) {
  EXPECT_EQ(A.Capacity, B.Capacity);
  EXPECT_EQ(A.Collation, B.Collation);
  ASSERT_EQ(A.Columns.Count(), B.Columns.Count());
  EXPECT_EQ(A.Columns.RecordSize(), B.Columns.RecordSize());
  for (int32_t i = 0; i < A.Columns.Count(); ++i) {
    const TTdbColumnDef* a = A.Columns[i];
    const TTdbColumnDef* b = B.Columns[i];
    // Copies the UTF-16 name unit by unit into narrow characters, which is enough for the ASCII
    // column names used here.
    SCOPED_TRACE(std::string(a->Name().begin(), a->Name().end()));
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->ColumnType(), b->ColumnType());
    EXPECT_EQ(a->DataType(), b->DataType());
    EXPECT_EQ(a->Options(), b->Options());
    EXPECT_EQ(a->Size(), b->Size());
    EXPECT_EQ(a->Position(), b->Position());
    EXPECT_EQ(a->CalculationSource(), b->CalculationSource());
    // The ASSERT leaves the helper before a missing calculation on the read side would be
    // dereferenced.
    if (a->Calculation()) {
      ASSERT_NE(b->Calculation(), nullptr);
      EXPECT_EQ(a->Calculation()->Kind(), b->Calculation()->Kind());
    }
    // The class found for a decides which extra properties are compared. The static_cast of b
    // relies on both columns having the same class, so the two schemas must list the same kinds of
    // column in the same order.
    if (auto* text = dynamic_cast<const TTdbTextColumnDef*>(a)) {
      EXPECT_EQ(text->CollationName(), static_cast<const TTdbTextColumnDef*>(b)->CollationName());
    }
    // A link to "@" cannot be compared directly: the written schema still holds "@" while the read
    // one holds the table name, "Orders" in the round trip.
    if (auto* link = dynamic_cast<const TTdbAdlColumnDef*>(a);
        link && link->LinkedTable() != u"@") {
      EXPECT_EQ(link->LinkedTable(), static_cast<const TTdbAdlColumnDef*>(b)->LinkedTable());
    }
    if (auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(a)) {
      EXPECT_EQ(id->IndexSpec(), static_cast<const TTdbRecordIdColumnDef*>(b)->IndexSpec());
      EXPECT_EQ(id->UniqueIdInfo(), static_cast<const TTdbRecordIdColumnDef*>(b)->UniqueIdInfo());
    }
  }
  ASSERT_EQ(A.Keys.Count(), B.Keys.Count());
  for (int32_t i = 0; i < A.Keys.Count(); ++i) {
    const auto* a = static_cast<const TTdbCandidateKeyDef*>(A.Keys[i]);
    const auto* b = static_cast<const TTdbCandidateKeyDef*>(B.Keys[i]);
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->IsPrimaryKey(), b->IsPrimaryKey());
    EXPECT_EQ(a->ColumnNamesStr(), b->ColumnNamesStr());
  }
  ASSERT_EQ(A.Checks.Count(), B.Checks.Count());
  for (int32_t i = 0; i < A.Checks.Count(); ++i) {
    const auto* a = static_cast<const TTdbCheckDef*>(A.Checks[i]);
    const auto* b = static_cast<const TTdbCheckDef*>(B.Checks[i]);
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->Condition()->Source(), b->Condition()->Source());
    EXPECT_EQ(a->Condition()->Syntax(), b->Condition()->Syntax());
  }
  ASSERT_EQ(A.ForeignKeys.Count(), B.ForeignKeys.Count());
  for (int32_t i = 0; i < A.ForeignKeys.Count(); ++i) {
    const auto* a = static_cast<const TTdbForeignKeyDef*>(A.ForeignKeys[i]);
    const auto* b = static_cast<const TTdbForeignKeyDef*>(B.ForeignKeys[i]);
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->GetColumnNamesStr(), b->GetColumnNamesStr());
    EXPECT_EQ(a->ParentTableName(), b->ParentTableName());
    EXPECT_EQ(a->GetParentColumnNamesStr(), b->GetParentColumnNamesStr());
    EXPECT_EQ(a->UpdateAction(), b->UpdateAction());
    EXPECT_EQ(a->DeleteAction(), b->DeleteAction());
  }
  // Type definitions are added only for the B+ round trip, so the caller decides whether they take
  // part.
  if (!WithTypes) return;
  ASSERT_EQ(A.Types.Count(), B.Types.Count());
  for (int32_t i = 0; i < A.Types.Count(); ++i) {
    const auto* a = static_cast<const TTdbTypeDef*>(A.Types[i]);
    const auto* b = static_cast<const TTdbTypeDef*>(B.Types[i]);
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->TypeCode(), b->TypeCode());
    EXPECT_EQ(a->SuperTypeCode(), b->SuperTypeCode());
  }
}

// Adds nothing to the fixture; it gives these tests their suite name and serves as base for the
// parameterised suite below.
class TableHeader : public DataFileFixture {};

// One combination of file variant, level and cipher. Key is used both for writing and for
// reopening, so every case is expected to open.
struct TRoundTripCase {
  TVariant Variant;
  int16_t Level;
  TdwEncryptionMethod Method;
  const char16_t* Key;
};

class TableHeaderRoundTrip : public TableHeader,
                             public ::testing::WithParamInterface<TRoundTripCase> {};

// Writes a table with every column type, drops the file object, then opens the same name with a
// new one and an empty schema. Whatever ExpectSameSchema finds in the second schema has therefore
// come from the stored header.
TEST_P(TableHeaderRoundTrip, DefinitionComesBackAsWritten) {
  const TRoundTripCase c = GetParam();
  TSchema written;
  FillEveryColumnType(written, c.Level);
  // The extra types go in for the B+ variant only, matching the WithTypes argument passed to
  // ExpectSameSchema further down.
  if (c.Variant == TVariant::BPlus) {
    written.Types.Add(std::make_unique<TTdbTypeDef>(u"Money", 300, 3));
    written.Types.Add(std::make_unique<TTdbTypeDef>(u"Label", 301, 1));
  }
  auto cryptor = MakeCryptor(c.Method, c.Key);
  {
    // The inner scope ends this object's life before the second MakeFile opens the same file.
    // Flush has to succeed first, or the later checks would have nothing complete to read.
    auto file = MakeFile(c.Variant, u"Orders.tdbt");
    file->IndexNames().Add(u"sys_Primary");
    // U+0151 does not fit in one Latin-1 byte, so the name comes back intact only if the
    // index-name area keeps full UTF-16 units.
    file->IndexNames().Add(u"Name\u0151");
    // The message is UTF-16 text, which a narrow test stream cannot print, so only its length is
    // shown on failure.
    ASSERT_EQ(Create(*file, c.Level, *cryptor, written), 0) << FServices.LastErrorMsg().size();
    ASSERT_EQ(file->NextRecordId(), 100);
    ASSERT_EQ(file->Flush(), 0);
  }
  // The opener knows the key but starts with emNone. The cipher has to be learned from the header,
  // and the check of EncryptionMethod() below shows that opening has set it.
  auto opener = MakeCryptor(emNone, c.Key);
  auto file = MakeFile(c.Variant, u"Orders.tdbt");
  TSchema read;
  Open(*file, *opener, read);
  EXPECT_EQ(opener->EncryptionMethod(), c.Method == emClassic1 ? emClassic5 : c.Method);
  EXPECT_EQ(file->Version(), c.Level);
  EXPECT_EQ(file->NextRecordId(), 100);
  EXPECT_EQ(file->RecordSize(), written.Columns.RecordSize());
  ExpectSameSchema(written, read, c.Variant == TVariant::BPlus);
  ASSERT_EQ(file->IndexNames().Count(), 2);
  EXPECT_EQ(file->IndexNames()[1], u"Name\u0151");
  // A link to "@" names the table's own file without its extension.
  EXPECT_EQ(static_cast<TTdbAdlColumnDef*>(read.Columns[read.Columns.Find(u"Self")])->LinkedTable(),
            u"Orders");
}

// The heap variant runs at levels 5 and 6, the B+ variant at 6 only, because creating it at level
// 5 is refused with 117. Empty keys appear only together with emNone, since a cipher without a key
// is refused with 186. "anything" with emNone shows that a key does no harm to a plain table.
INSTANTIATE_TEST_SUITE_P(
    Variants, TableHeaderRoundTrip,
    ::testing::Values(TRoundTripCase{TVariant::Heap, 5, emNone, u""},
                      TRoundTripCase{TVariant::Heap, 5, emProtection, u"Jelsz\u00f3"},
                      TRoundTripCase{TVariant::Heap, 5, emProtection, u"wog|~\u0151"},
                      TRoundTripCase{TVariant::Heap, 5, emRijndael, u"pass phrase"},
                      TRoundTripCase{TVariant::Heap, 6, emNone, u"anything"},
                      TRoundTripCase{TVariant::Heap, 6, emProtection, u"Secret"},
                      TRoundTripCase{TVariant::Heap, 6, emBlowfish, u"pass phrase"},
                      TRoundTripCase{TVariant::Heap, 6, emFast, u"k"},
                      TRoundTripCase{TVariant::BPlus, 6, emNone, u""},
                      TRoundTripCase{TVariant::BPlus, 6, emBlowfish, u"pass phrase"}));

// A small plain table: the stream is short, so record 1 starts at 16384.
void FillSmall(TSchema& S, int16_t Level) {
  // 41 becomes the next record id, which the layout tests look for as bytes in the file; the index
  // specification stays empty.
  AddRecordId(S, u"_XXX", Level, {}, 41);
  Add(S, u"N", TTdbDataType::GetDataType(kTdbColLongInt, false, Level));
}

// Checks the layout twice, through the position methods of the open file and then byte by byte on
// disk. After the name count at 23 come 50 slots of 90 bytes from position 25, so the block length
// lies at 25 + 50 * 90 = 4525 and the block itself starts at 4529.
TEST_F(TableHeader, HeapHeaderPositionsAreExact) {
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emNone);
  {
    auto file = MakeFile(TVariant::Heap);
    file->IndexNames().Add(u"sys_Id");
    file->IndexNames().Add(u"Second");
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    EXPECT_EQ(static_cast<TTdbHeapDataFile&>(*file).FileOffset(), 16384);
    EXPECT_EQ(file->IndexNamesPos(), 23);
    EXPECT_EQ(file->RecordCountPos(), 7);
    EXPECT_EQ(file->NextRecordIdPos(), 15);
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::string d = Disk();
  // Has to be an ASSERT: the substr calls below throw when their start lies past the end of a
  // shorter file.
  ASSERT_GE(d.size(), 16384u);
  EXPECT_EQ(d.substr(0, 4), std::string("\x64\xAA\x57\xFF", 4));
  EXPECT_EQ(ReadLe(d, 4, 2), 6);
  EXPECT_EQ(ReadLe(d, 6, 1), 1);  // temNone
  EXPECT_EQ(ReadLe(d, 7, 4), 0);
  EXPECT_EQ(ReadLe(d, 11, 4), 0);
  EXPECT_EQ(ReadLe(d, 15, 4), 41);
  EXPECT_EQ(ReadLe(d, 19, 4), 0);
  // The count of names is followed by the slots. A slot has a 2-byte length in characters and 88
  // bytes of text, so "sys_Id" has length 6 at 25 and its 12 bytes start at 27; the second slot
  // begins 90 bytes later.
  EXPECT_EQ(ReadLe(d, 23, 2), 2);
  EXPECT_EQ(ReadLe(d, 25, 2), 6);
  EXPECT_EQ(d.substr(27, 12), Utf16(u"sys_Id"));
  EXPECT_EQ(ReadLe(d, 25 + 90, 2), 6);
  EXPECT_EQ(d.substr(27 + 90, 12), Utf16(u"Second"));
  // Everything behind the names up to the block is zero.
  EXPECT_EQ(d.substr(27 + 12, 88 - 12), std::string(88 - 12, '\0'));
  // The two used slots end at 25 + 180 = 205. The remaining 4320 bytes are the 48 unused slots of
  // 90 bytes.
  EXPECT_EQ(d.substr(25 + 180, 4525 - 205), std::string(4525 - 205, '\0'));
  // The length does not count its own 4 bytes: 4529 + 11855 = 16384, which is the position where
  // the records start.
  const int64_t length = ReadLe(d, 4525, 4);
  EXPECT_EQ(length, 11855);
  // More than 8192 bytes of zero padding close the block.
  EXPECT_EQ(d.substr(static_cast<size_t>(16384 - 8193), 8193), std::string(8193, '\0'));
}

// For growing streams, checks that the block ends on an 8192-byte boundary and that its zero
// padding stays between a lower and an upper limit. The largest case, 1000 columns, is also the
// most a header accepts.
TEST_F(TableHeader, DefinitionBlockEndsAtMultipleOf8192WithBoundedPadding) {
  // Enough columns to push the stream across a few 8192-byte steps.
  for (int32_t columns : {1, 150, 400, 1000}) {
    SCOPED_TRACE(columns);
    TSchema s;
    for (int32_t i = 0; i < columns; ++i)
      Add(s, u"Column_with_a_long_name_" + dwIntToStr(i),
          TTdbDataType::GetDataType(kTdbColByte, false, 6));
    auto cryptor = MakeCryptor(emNone);
    // Each round gets its own file name, because creation refuses a file that already exists.
    const std::u16string name = u"b" + dwIntToStr(columns) + u".tdbt";
    auto file = MakeFile(TVariant::Heap, name);
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    ASSERT_EQ(file->Flush(), 0);
    const std::string d = Disk(std::string(name.begin(), name.end()));
    const int64_t length = ReadLe(d, 4525, 4);
    // 4529 is where the block starts, behind its 4-byte length at 4525. The end of the block is
    // also the offset of the first record.
    const int64_t first = 4529 + length;
    EXPECT_EQ(first % 8192, 0);
    EXPECT_EQ(static_cast<TTdbHeapDataFile&>(*file).FileOffset(), first);
    // The stream's own bytes end before the last 8193 bytes and after the
    // last 16384 of the block.
    const std::string block = d.substr(4529, static_cast<size_t>(length));
    // One past the last non-zero byte. Zero bytes at the end of the stream itself cannot be told
    // from padding and are counted with it. This works because the table is written with emNone;
    // enciphered padding would not be zero.
    const size_t streamEnd = block.find_last_not_of('\0') + 1;
    EXPECT_GT(length - static_cast<int64_t>(streamEnd), 8192);
    EXPECT_LE(length - static_cast<int64_t>(streamEnd), 16384 + 1);
  }
}

// The same kind of check for the B+ header, whose name area starts at 33 instead of 23. With a
// name count of 2 bytes and 50 slots of 90 bytes the block length falls at 35 + 4500 = 4535, and
// the block starts at 4539.
TEST_F(TableHeader, BPlusHeaderPositionsAreExact) {
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emBlowfish, u"key");
  {
    auto file = MakeFile(TVariant::BPlus);
    file->IndexNames().Add(u"sys_Id");
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    EXPECT_EQ(file->IndexNamesPos(), 33);
    EXPECT_EQ(file->NextRecordIdPos(), 6);
    // The header fills whole pages: 16384 bytes are 4 pages of 4096, the page size stored at
    // position 25.
    EXPECT_EQ(static_cast<TTdbBPlusDataFile&>(*file).HeaderPageCount(), 4);
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::string d = Disk();
  EXPECT_EQ(ReadLe(d, 0, 4), 20012002);
  EXPECT_EQ(ReadLe(d, 4, 2), 6);
  EXPECT_EQ(ReadLe(d, 6, 4), 41);
  EXPECT_EQ(ReadLe(d, 10, 1), 5);  // temBlowfish
  EXPECT_EQ(ReadLe(d, 11, 4), 4);  // the tree's pages start behind the header
  EXPECT_EQ(ReadLe(d, 11 + 14, 4), 4096);
  EXPECT_EQ(ReadLe(d, 33, 2), 1);
  // The text starts at 37, behind the name count at 33 and the length of the first name at 35.
  EXPECT_EQ(d.substr(37, 12), Utf16(u"sys_Id"));
  EXPECT_EQ(ReadLe(d, 4535, 4) + 4539, 16384);
}

// Where the items of a plain level-6 stream with FillSmall's columns lie
// (file positions): stamp at 4529, password 4611, collation 4693, capacity
// 4695, record size 4703, record-id key 4707, type count 4709, column count
// 4711, first column type 4713.
struct TDamageCase {
  const char* What;
  // File position at which Bytes overwrites a header that was valid before.
  int64_t Pos;
  std::string Bytes;
  // The engine error that opening the damaged file must report.
  int16_t Code;
};

// Damages one item of a good header at a time and checks which error opening gives. A foreign
// magic gives 124, a bad stamp or password field gives 38 like a wrong key, and impossible
// lengths, counts, sizes or levels give 134.
TEST_F(TableHeader, DamagedHeadersGiveTheEnginesError) {
  // The values sit just outside the limits where there is one: 51 names for 50 slots, 45
  // characters where a slot holds 44, 1001 columns where 1000 are allowed, 3 columns where 2 are
  // stored. The stamp is a 2-byte count and 40 UTF-16 letters, so 4529 + 2 + 80 leads to the
  // password at 4611.
  const TDamageCase cases[] = {
      {"block length past the file", 4525, Le(0x7FFFFFF0, 4), 134},
      {"block length zero", 4525, Le(0, 4), 134},
      {"block length negative", 4525, Le(-5, 4), 134},
      {"stamp too short", 4529, Le(39, 2), 38},
      {"stamp letter upper case", 4531, Utf16(u"Q"), 38},
      {"stamp count huge", 4529, Le(30000, 2), 38},
      {"password differs", 4611, Le(1, 2), 38},
      {"collation count past the block", 4693, Le(32000, 2), 134},
      {"collation count negative", 4693, Le(-2, 2), 134},
      {"capacity zero", 4695, Le(0, 4), 134},
      {"record size zero", 4703, Le(0, 2), 134},
      {"record size negative", 4703, Le(-8, 2), 134},
      {"record size wrong", 4703, Le(9, 2), 134},
      {"no columns", 4711, Le(0, 2), 134},
      {"too many columns", 4711, Le(1001, 2), 134},
      {"more columns than stored", 4711, Le(3, 2), 134},
      {"unknown column type", 4713, Le(14, 1), 134},
      {"negative type count", 4709, Le(-1, 2), 134},
      {"index name count above 50", 23, Le(51, 2), 134},
      {"index name too long", 25, Le(45, 2), 134},
      {"level 7", 4, Le(7, 2), 134},
      {"level 1 with a magic", 4, Le(1, 2), 134},
      {"other magic", 0, "\x65\xAA\x57\xFF", 124},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The file of the previous round must go first, since Create refuses an existing one with -72.
    std::filesystem::remove(DiskPath("t.tdbt"));
    TSchema s;
    FillSmall(s, 6);
    // With emNone the definition block lies in the file unenciphered, so a patch at a fixed
    // position changes exactly the intended item.
    auto cryptor = MakeCryptor(emNone);
    {
      auto file = MakeFile(TVariant::Heap);
      // At least one name is needed: the case "index name too long" patches the length in the
      // first slot, which has to be in use.
      file->IndexNames().Add(u"A");
      ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
      ASSERT_EQ(file->Flush(), 0);
    }
    // Patching comes after the scope above has closed the file object, so nothing it holds can
    // overwrite the damage.
    Patch(c.Pos, c.Bytes);
    EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), c.Code);
  }
}

// Opens empty files, plain text and tables of the other variant. The heap variant answers a
// foreign start with 124, the B+ variant with 134.
TEST_F(TableHeader, FilesOfOtherFormatsAreRefused) {
  auto cryptor = MakeCryptor(emNone);
  WriteDisk("empty.tdbt", "");
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor, u"empty.tdbt"), 124);
  EXPECT_EQ(OpenError(TVariant::BPlus, *cryptor, u"empty.tdbt"), 134);
  // 20000 bytes are more than the 16384 of a small header, so here the content causes the refusal
  // and not a short file.
  WriteDisk("text.tdbt", std::string(20000, 'x'));
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor, u"text.tdbt"), 124);
  EXPECT_EQ(OpenError(TVariant::BPlus, *cryptor, u"text.tdbt"), 134);

  TSchema s;
  FillSmall(s, 6);
  {
    // No Flush is needed here, because creating a tree already writes its first state to disk.
    auto file = MakeFile(TVariant::BPlus, u"tree.tdbt");
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
  }
  // Each variant refuses the other's file.
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor, u"tree.tdbt"), 124);
  {
    auto file = MakeFile(TVariant::Heap, u"heap.tdbt");
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  EXPECT_EQ(OpenError(TVariant::BPlus, *cryptor, u"heap.tdbt"), 134);
}

// The 40 letters of the stamp are checked for being lowercase, not for particular values. An
// upper-case letter at the same position 4531 is one of the damaged headers above and gives 38.
TEST_F(TableHeader, StampAcceptsAnyLowercaseCheckLetters) {
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emNone);
  {
    auto file = MakeFile(TVariant::Heap);
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  // Another writer's letters everywhere: still a table with the right key.
  Patch(4531, Utf16(std::u16string(40, u'z')));
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), 0);
}

// Key enciphers the table and OpenKey is tried on it; Code is the expected result of opening, 0
// for success.
struct TKeyCase {
  const char* What;
  TVariant Variant;
  TdwEncryptionMethod Method;
  const char16_t* Key;
  const char16_t* OpenKey;
  int16_t Code;
};

// A wrong key has to be recognised from the start of the definition block, before any column is
// built. The factories are taken away for the refused cases, so reading on as far as a computed
// column would end in 187 instead of 38.
TEST_F(TableHeader, WrongKeyOrPasswordIsRefusedBeforeColumnsAreRead) {
  // Keys and passwords are case-sensitive, as "right" against "Right" and "pw" against "pW" show.
  // A plain table opens with any key.
  const TKeyCase cases[] = {
      {"Blowfish, other key", TVariant::Heap, emBlowfish, u"right", u"wrong", 38},
      {"Blowfish, no key", TVariant::Heap, emBlowfish, u"right", u"", 38},
      {"Rijndael, other key", TVariant::BPlus, emRijndael, u"right", u"Right", 38},
      {"fast, other key", TVariant::Heap, emFast, u"right", u"left", 38},
      {"protection, other password", TVariant::Heap, emProtection, u"pw", u"pW", 38},
      {"protection, no password", TVariant::BPlus, emProtection, u"pw", u"", 38},
      {"plain, any key", TVariant::Heap, emNone, u"", u"whatever", 0},
      {"Blowfish, right key", TVariant::BPlus, emBlowfish, u"right", u"right", 0},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(DiskPath("t.tdbt"));
    TSchema s;
    // The full schema is needed because it has computed columns and checks, which cannot be read
    // without the factories.
    FillEveryColumnType(s, 6);
    auto cryptor = MakeCryptor(c.Method, c.Key);
    {
      auto file = MakeFile(c.Variant);
      ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
      ASSERT_EQ(file->Flush(), 0);
    }
    // Without factories a computed column could not be read: a wrong key
    // must be told before that.
    if (c.Code != 0) {
      FServices.OnCreateCalculation = nullptr;
      FServices.OnCreateCondition = nullptr;
    }
    auto opener = MakeCryptor(emNone, c.OpenKey);
    EXPECT_EQ(OpenError(c.Variant, *opener), c.Code);
    // Puts the factories back for the next round, since the cases expecting 0 have to build
    // calculations and conditions.
    InstallFactories();
  }
}

// Opens the same table first without the calculation factory and then without the condition
// factory; both give 187.
TEST_F(TableHeader, MissingFactoryIsTheEnginesError) {
  TSchema s;
  FillEveryColumnType(s, 6);
  auto cryptor = MakeCryptor(emNone);
  {
    auto file = MakeFile(TVariant::Heap);
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  FServices.OnCreateCalculation = nullptr;
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), 187);
  // The count is taken after the first failed open and still includes the fakes owned by s.
  // Calculations built during the second open, before the missing condition factory stops it, must
  // be gone again for the counts to match.
  const int live = tdb_test::gLiveFakes;
  // Restores both factories, so that the 187 below can come only from the condition factory
  // removed next.
  InstallFactories();
  FServices.OnCreateCondition = nullptr;
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), 187);
  EXPECT_EQ(tdb_test::gLiveFakes, live);  // nothing made on the way leaks
}

// Looks at the stored text of the expressions and then reads them back. The table is plain, so the
// UTF-16 sources can be searched for directly in the file.
TEST_F(TableHeader, ExpressionsCarryTheirSyntaxMark) {
  TSchema s;
  FillEveryColumnType(s, 6);
  auto cryptor = MakeCryptor(emNone);
  {
    auto file = MakeFile(TVariant::Heap);
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::string d = Disk();
  // Procedural sources get "@"; SQL ones stay as they are.
  EXPECT_NE(d.find(Utf16(u"@Price*2")), std::string::npos);
  EXPECT_NE(d.find(Utf16(u"Small+1")), std::string::npos);
  // Needed beside the line above, because a search for "Small+1" would also succeed inside
  // "@Small+1".
  EXPECT_EQ(d.find(Utf16(u"@Small+1")), std::string::npos);
  EXPECT_NE(d.find(Utf16(u"@Name <> ''")), std::string::npos);
  EXPECT_EQ(d.find(Utf16(u"@Price > 0")), std::string::npos);

  auto file = MakeFile(TVariant::Heap);
  TSchema read;
  Open(*file, *cryptor, read);
  // On reading, the mark is turned back into the syntax kind and taken off the source: "@Price*2"
  // becomes tesVuzezIV with "Price*2". Qty has no mark and becomes tesZidarAZE.
  const TTdbCalculation* big = read.Columns[read.Columns.Find(u"Big")]->Calculation();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Kind(), tesVuzezIV);
  EXPECT_EQ(big->Source(), u"Price*2");
  EXPECT_EQ(read.Columns[read.Columns.Find(u"Qty")]->Calculation()->Kind(), tesZidarAZE);
}

// Follows the record-id counter of both variants through handing out, taking back and the end of
// the int32 range.
TEST_F(TableHeader, RecordIdCounterHandsOutAndTakesBack) {
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emNone);
  for (TVariant v : {TVariant::Heap, TVariant::BPlus}) {
    // Each variant has its own file name, as the second Create would otherwise meet the first
    // one's file.
    const std::u16string name = v == TVariant::Heap ? u"h.tdbt" : u"b.tdbt";
    auto file = MakeFile(v, name);
    ASSERT_EQ(Create(*file, 6, *cryptor, s), 0);
    // Returns the stored id and moves the counter one on, from 41 to 42.
    EXPECT_EQ(file->ObtainNewRecordId(), 41);
    EXPECT_EQ(file->ReadNextRecordId(), 42);
    // 30 is not the id handed out last, so the counter stays at 42. Revoking 41, the one directly
    // below the counter, steps it back so that 41 is given out again.
    file->RevokeRecordId(30);
    EXPECT_EQ(file->ReadNextRecordId(), 42);
    file->RevokeRecordId(41);
    EXPECT_EQ(file->ReadNextRecordId(), 41);
    // The last id there is is handed out again and again, never past it.
    constexpr int32_t kLast = std::numeric_limits<int32_t>::max();
    file->WriteNextRecordId(kLast);
    EXPECT_EQ(file->ObtainNewRecordId(), kLast);
    EXPECT_EQ(file->ReadNextRecordId(), kLast);
  }
}

struct TCreateCase {
  const char* What;
  TVariant Variant;
  int16_t Level;
  TdwEncryptionMethod Method;
  const char16_t* Key;
  // The positive engine code; Create answers with its negative, or with -9999 for the tree's own
  // refusals.
  int16_t Code;
  const char16_t* Feature;  // in the message of 117
};

// Creation must fail before it leaves anything on disk. 117 stands for a feature the level does
// not have, 186 for a key or password that cannot be used.
TEST_F(TableHeader, CreationRefusesWhatTheLevelCannotHold) {
  // A classic key has the form password;number, so "pw;12" is well formed and "pw;x" is not.
  // "elevenchars" has 11 characters, more than the header's password field takes.
  const TCreateCase cases[] = {
      {"strong cipher below level 4", TVariant::Heap, 3, emBlowfish, u"k", 117,
       u"Strong encryption"},
      {"classic cipher at level 6", TVariant::Heap, 6, emClassic1, u"pw;12", 117,
       u"Classic encryption"},
      {"classic cipher at level 4", TVariant::Heap, 4, emClassic5, u"pw;12", 117,
       u"Classic encryption"},
      {"level 1", TVariant::Heap, 1, emNone, u"", 117, u"Table level 1"},
      {"B+ below level 6", TVariant::BPlus, 5, emNone, u"", 117, nullptr},
      {"cipher without key", TVariant::Heap, 6, emBlowfish, u"", 186, nullptr},
      {"password longer than the header holds", TVariant::Heap, 6, emProtection, u"elevenchars",
       186, nullptr},
      {"old password longer than the header holds", TVariant::Heap, 3, emClassic1, u"elevenchars;5",
       186, nullptr},
      {"classic code not a number", TVariant::Heap, 3, emClassic1, u"pw;x", 186, nullptr},
      {"password outside the ANSI code page", TVariant::Heap, 5, emProtection, u"\u4e2d", 186,
       nullptr},
  };
  for (const TCreateCase& c : cases) {
    SCOPED_TRACE(c.What);
    TSchema s;
    FillSmall(s, c.Level);
    auto cryptor = MakeCryptor(c.Method, c.Key);
    // One name serves all cases without clean-up, because no refused creation leaves a file
    // behind.
    auto file = MakeFile(c.Variant, u"new.tdbt");
    // The tree's own refusals answer -9999 with the code recorded.
    const int16_t result = c.Variant == TVariant::BPlus && c.Code == 117 ? -9999 : -c.Code;
    EXPECT_EQ(Create(*file, c.Level, *cryptor, s), result);
    // The code is checked here as well, since the tree's return value of -9999 does not tell the
    // reason.
    EXPECT_EQ(FServices.LastErrorCode(), c.Code);
    if (c.Feature) {
      EXPECT_NE(FServices.LastErrorMsg().find(c.Feature), std::u16string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(DiskPath("new.tdbt")));
  }
}

// 1001 columns are one more than the limit, which holds at level 3 as well as at level 6.
TEST_F(TableHeader, CreationRefusesMoreColumnsThanAHeaderHolds) {
  for (int16_t level : {3, 6}) {
    SCOPED_TRACE(level);
    TSchema s;
    for (int32_t i = 0; i < 1001; ++i)
      Add(s, u"C" + dwIntToStr(i), Type(kTdbColByte, false, level));
    auto cryptor = MakeCryptor(emNone);
    auto file = MakeFile(TVariant::Heap, u"wide.tdbt");
    EXPECT_EQ(Create(*file, level, *cryptor, s), -59);
    EXPECT_FALSE(std::filesystem::exists(DiskPath("wide.tdbt")));
  }
}

TEST_F(TableHeader, CreationKeepsAnExistingFile) {
  // The same name that MakeFile uses when none is given, so both creations below meet this file.
  WriteDisk("t.tdbt", "keep me");
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emNone);
  for (TVariant v : {TVariant::Heap, TVariant::BPlus}) {
    auto file = MakeFile(v);
    // The refusal has to come before the file is opened for writing; otherwise the old content
    // would already be lost when -72 is returned.
    EXPECT_EQ(Create(*file, 6, *cryptor, s), -72);
    EXPECT_EQ(Disk(), "keep me");
  }
}

// When writing fails in the middle of creation, the file that was already begun has to be removed
// again.
TEST_F(TableHeader, FailedCreationLeavesNoFile) {
  TSchema s;
  FillSmall(s, 6);
  auto cryptor = MakeCryptor(emNone);
  auto file = MakeFile(TVariant::BPlus);
  FFs.FailWrites = true;  // the tree writes its first state through
  EXPECT_LT(Create(*file, 6, *cryptor, s), 0);
  // Writing is allowed again before the check and before file is destroyed at the end of the test.
  FFs.FailWrites = false;
  EXPECT_FALSE(std::filesystem::exists(DiskPath("t.tdbt")));
}

}  // namespace
}  // namespace tdb::datafile_test
