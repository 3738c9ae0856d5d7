// Headers of table levels 2 to 4: fixed column records, the cipher field,
// the key check and the repairs made while reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbOldTableHeader.h"
#include "tests/engine/core/DataFileFixture.h"

namespace tdb::datafile_test {
namespace {

using tdb_test::FakeCalculation;
using tdb_test::FakeCondition;

// Writes a table of an old level, lets a test look at or alter the bytes on disk, and opens the
// file again. The file name is fixed as t.tdbt, so the loops that write several tables remove it
// before the next one.
class OldTableHeaders : public DataFileFixture {
 protected:
  // The cast is unchecked: File must have been made as TVariant::Heap.
  static TTdbHeapDataFile& Heap(TTdbDataFile& File) { return static_cast<TTdbHeapDataFile&>(File); }

  // Creates t.tdbt at Level from S and flushes it.
  void Write(int16_t Level, TSchema& S, TdwCryptor& Cryptor, int32_t Records = 0,
             int32_t RecordSize = 0) {
    // The file object ends with this method, so the caller works on what reached the disk. The
    // ASSERT lines return only from here; a test goes on after a failure in Write.
    auto file = MakeFile(TVariant::Heap);
    ASSERT_EQ(Create(*file, Level, Cryptor, S), 0) << Text(FServices.LastErrorMsg());
    // Record numbers begin at 1 while the fill value begins at 0, so record 2 carries the pattern
    // for 1. RecordSize must be given whenever Records is not 0.
    for (int32_t i = 0; i < Records; ++i)
      ASSERT_EQ(file->InsertRecord(Record(RecordSize, static_cast<uint8_t>(i))), i + 1);
    ASSERT_EQ(file->Flush(), 0);
  }
  static std::string Text(const std::u16string& S) { return std::string(S.begin(), S.end()); }
};

// Columns every old level knows; level 4 adds its own types, keys, checks
// and foreign keys.
void FillOldTable(TSchema& S, int16_t Level) {
  AddRecordId(S, u"_XXX", Level, u"_XXX", 500);
  Add(S, u"Code", Type(kTdbColChar, false, Level));
  AddString(S, u"Name", kTdbColString, 30, u"", false, Level);
  Add(S, u"Small", Type(kTdbColInt16, false, Level));
  Add(S, u"Price", TTdbDataType::GetFloatType(kTdbColFloat, false, 2, Level));
  Add(S, u"Flags", Type(kTdbColByte, false, Level));
  Add(S, u"Ok", Type(kTdbColBoolean, false, Level));
  Add(S, u"Day", Type(kTdbColDate, true, Level), kTdbColOptNullable);
  AddString(S, u"Note", kTdbColMemo, 0, u"", true, Level);
  Add(S, u"Color", TTdbDataType::GetEnumType(true, false, u"Red,Green,Blue", u',', 0, Level),
      kTdbColOptNullable);
  // Links of old levels hold NULL without an indicator: always nullable.
  AddLink(S, u"Owner", kTdbColLink, u"People", Level, true);
  Add(S, u"Photo", Type(kTdbColBlob, true, Level), kTdbColOptNullable);
  Add(S, u"At", TTdbDataType::GetDateTimeType(kTdbColTime, false, 2, Level));
  Add(S, u"Twice", Type(kTdbColInt16, false, Level), kTdbColOptComputed);
  S.Columns[S.Columns.Count() - 1]->SetCalculation(
      std::make_unique<FakeCalculation>(tesVuzezIV, u"Small*2"));
  if (Level >= 4) {
    Add(S, u"Count", Type(kTdbColLongInt, true, Level), kTdbColOptNullable);
    Add(S, u"When", Type(kTdbColDateTime, true, Level), kTdbColOptNullable);
    AddString(S, u"Wide", kTdbColWideString, 12, u"", true, Level);
    AddString(S, u"WNote", kTdbColWideMemo, 0, u"", true, Level);
    S.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"PK", u"_XXX", true));
    S.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"ByName", u"Name,Code", false));
    S.Checks.Add(std::make_unique<TTdbCheckDef>(
        u"Positive", std::make_unique<FakeCondition>(tesVuzezIV, u"Price > 0")));
    S.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(u"ToPeople", u"Owner", u"People", u"Id",
                                                   traCascade, traSetNull));
    S.Capacity = 4321;
  }
  S.Columns.ColumnDefChanged();
}

class OldTableHeadersRoundTrip : public OldTableHeaders,
                                 public ::testing::WithParamInterface<int16_t> {};

// Writes the full definition with one file object and reads it with another into an empty TSchema,
// so that what is compared has to come from the disk.
TEST_P(OldTableHeadersRoundTrip, DefinitionComesBack) {
  const int16_t level = GetParam();
  TSchema written;
  FillOldTable(written, level);
  // The name comes back as its first three letters, GERMAN as GER. Level 2 is written without a
  // collation.
  written.Collation = level >= 3 ? u"GERMAN" : u"";
  auto cryptor = MakeCryptor(emNone);
  {
    auto file = MakeFile(TVariant::Heap);
    file->IndexNames().Add(u"sys_Id");
    file->IndexNames().Add(u"Name");
    ASSERT_EQ(Create(*file, level, *cryptor, written), 0) << Text(FServices.LastErrorMsg());
    for (int32_t i = 0; i < 3; ++i)
      file->InsertRecord(Record(written.Columns.RecordSize(), static_cast<uint8_t>(i)));
    // Taking an id raises the next one from 500 to 501, and that has to survive the flush.
    EXPECT_EQ(file->ObtainNewRecordId(), 500);
    ASSERT_EQ(file->Flush(), 0);
  }
  auto file = MakeFile(TVariant::Heap);
  TSchema read;
  Open(*file, *cryptor, read);
  EXPECT_EQ(file->Version(), level);
  EXPECT_EQ(file->RecordCount(), 3);
  EXPECT_EQ(file->NextRecordId(), 501);
  EXPECT_EQ(read.Capacity, level >= 4 ? 4321 : kTdbDefaultCapacity);
  EXPECT_EQ(read.Collation, level >= 3 ? u"GER" : u"");
  ASSERT_EQ(file->IndexNames().Count(), 2);
  EXPECT_EQ(file->IndexNames()[1], u"Name");
  ASSERT_EQ(read.Columns.Count(), written.Columns.Count());
  for (int32_t i = 0; i < read.Columns.Count(); ++i) {
    const TTdbColumnDef* a = written.Columns[i];
    const TTdbColumnDef* b = read.Columns[i];
    SCOPED_TRACE(Text(a->Name()));
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->ColumnType(), b->ColumnType());
    EXPECT_EQ(a->Size(), b->Size());
    EXPECT_EQ(a->Position(), b->Position());
    EXPECT_EQ(a->Nullable(), b->Nullable());
    EXPECT_EQ(a->CalculationSource(), b->CalculationSource());
  }
  const auto* color = static_cast<TTdbEnumColumnDef*>(read.Columns[read.Columns.Find(u"Color")]);
  EXPECT_EQ(color->CalcEnumValueList(u','), u"Red,Green,Blue");
  const auto* price = static_cast<TTdbNumberColumnDef*>(read.Columns[read.Columns.Find(u"Price")]);
  EXPECT_EQ(price->Scale(), 2);
  const auto* owner = static_cast<TTdbAdlColumnDef*>(read.Columns[read.Columns.Find(u"Owner")]);
  EXPECT_EQ(owner->LinkedTable(), u"People");
  const auto* id = static_cast<TTdbRecordIdColumnDef*>(read.Columns[0]);
  EXPECT_NE(id->IndexSpec().find(u"_XXX"), std::u16string::npos);
  // Keys, checks, foreign keys and the columns' full options are checked from level 4 on; for
  // levels 2 and 3 the loop above has compared just Nullable().
  if (level < 4) return;
  ASSERT_EQ(read.Keys.Count(), 2);
  EXPECT_TRUE(static_cast<TTdbCandidateKeyDef*>(read.Keys[0])->IsPrimaryKey());
  EXPECT_EQ(static_cast<TTdbCandidateKeyDef*>(read.Keys[1])->ColumnNamesStr(), u"Name,Code");
  ASSERT_EQ(read.Checks.Count(), 1);
  EXPECT_EQ(static_cast<TTdbCheckDef*>(read.Checks[0])->Condition()->Source(), u"Price > 0");
  ASSERT_EQ(read.ForeignKeys.Count(), 1);
  const auto* fk = static_cast<TTdbForeignKeyDef*>(read.ForeignKeys[0]);
  EXPECT_EQ(fk->GetColumnNamesStr(), u"Owner");
  EXPECT_EQ(fk->ParentTableName(), u"People");
  EXPECT_EQ(fk->GetParentColumnNamesStr(), u"Id");
  EXPECT_EQ(fk->UpdateAction(), traCascade);
  EXPECT_EQ(fk->DeleteAction(), traSetNull);
  for (int32_t i = 0; i < read.Columns.Count(); ++i)
    EXPECT_EQ(read.Columns[i]->Options(), written.Columns[i]->Options()) << i;
}

INSTANTIATE_TEST_SUITE_P(Levels, OldTableHeadersRoundTrip, ::testing::Values(2, 3, 4));

// Pins the byte layout, so that writer and reader cannot drift together unnoticed, as a round trip
// would allow. A column record takes 46 bytes: the name with its length byte at 2, the size minus
// one at 43, the type in the low half of byte 45.
TEST_F(OldTableHeaders, Level2ColumnRecordsSitAtFixedPlaces) {
  TSchema s;
  Add(s, u"Num", Type(kTdbColInt16, false, 2));
  AddString(s, u"Text", kTdbColString, 10, u"", false, 2);
  AddLink(s, u"Ref", kTdbColLink, u"Other", 2);
  auto cryptor = MakeCryptor(emProtection, u"pw");
  Write(2, s, *cryptor);
  const std::string d = Disk();
  EXPECT_EQ(ReadLe(d, 4, 2), 2);
  EXPECT_EQ(ReadLe(d, 6, 4), 0);
  EXPECT_EQ(ReadLe(d, 10, 2), s.Columns.RecordSize());
  EXPECT_EQ(ReadLe(d, 12, 2), 3);
  // Columns at 691, 737 and 783.
  EXPECT_EQ(d.substr(691, 6), std::string("\0\0\x03Num", 6));
  EXPECT_EQ(ReadLe(d, 691 + 43, 1), 1);  // size - 1
  EXPECT_EQ(ReadLe(d, 691 + 45, 1) & 0x0F, kTdbColInt16);
  EXPECT_EQ(d.substr(737 + 2, 5), std::string("\x04Text", 5));
  EXPECT_EQ(ReadLe(d, 737 + 43, 1), 10);  // 11 bytes: length and 10 characters
  // The linked table is appended to the column name in brackets and counted in its length, which
  // makes 10 characters.
  EXPECT_EQ(d.substr(783 + 2, 11), std::string("\x0ARef(Other)", 11));
  EXPECT_EQ(ReadLe(d, 783 + 45, 1) & 0x0F, kTdbColLink);
  // The cipher field at 829: "PW" scrambled.
  EXPECT_EQ(d.substr(829, 3), std::string("\x02\xA8\xAF", 3));
  EXPECT_EQ(d.substr(832, 8), std::string(8, '\0'));
}

// One table written with Method and Key and opened with OpenKey. Code is the expected error, 0 for
// success; Opened is compared only after a success.
struct TCipherCase {
  const char* What;
  int16_t Level;
  TdwEncryptionMethod Method;
  const char16_t* Key;
  const char16_t* OpenKey;
  int16_t Code;
  TdwEncryptionMethod Opened;
};

TEST_F(OldTableHeaders, CipherFieldSelectsTheMethodAndChecksThePassword) {
  // Letter case does not count in the protection password at level 2 but does at level 4. The
  // plain table opens although a password is given.
  const TCipherCase cases[] = {
      {"plain", 2, emNone, u"", u"any", 0, emNone},
      {"protection, same letters", 2, emProtection, u"pw", u"PW", 0, emProtection},
      {"protection, other password", 3, emProtection, u"pw", u"px", 38, emNone},
      {"classic", 3, emClassic1, u"abc;123", u"abc;123", 0, emClassic1},
      {"classic, other password", 3, emClassic1, u"abc;123", u"abd;123", 38, emNone},
      {"level 4 protection is case-sensitive", 4, emProtection, u"Secret", u"secret", 38, emNone},
      {"level 4 protection", 4, emProtection, u"Secret", u"Secret", 0, emProtection},
      {"Blowfish, right key", 4, emBlowfish, u"pass", u"pass", 0, emBlowfish},
      {"Blowfish, wrong key fails the key check", 4, emBlowfish, u"pass", u"past", 38, emNone},
      {"Rijndael, no key", 4, emRijndael, u"pass", u"", 38, emNone},
      {"fast", 4, emFast, u"pass", u"pass", 0, emFast},
  };
  for (const TCipherCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(DiskPath("t.tdbt"));
    TSchema s;
    Add(s, u"N", Type(kTdbColInt16, false, c.Level));
    AddString(s, u"S", kTdbColString, 20, u"", false, c.Level);
    auto cryptor = MakeCryptor(c.Method, c.Key);
    Write(c.Level, s, *cryptor, 2, s.Columns.RecordSize());
    // The opener knows the password alone; Open has to find the method in the file's cipher field
    // and set it here.
    auto opener = MakeCryptor(emNone, c.OpenKey);
    auto file = MakeFile(TVariant::Heap);
    TSchema read;
    EXPECT_EQ(ErrorCodeOf([&] { Open(*file, *opener, read); }), c.Code);
    if (c.Code != 0) continue;
    EXPECT_EQ(opener->EncryptionMethod(), c.Opened);
    std::vector<uint8_t> buffer(static_cast<size_t>(s.Columns.RecordSize()));
    // Reading a record shows that the key really decrypts the data, beyond passing the check.
    // Record 2 was filled with pattern 1.
    ASSERT_EQ(file->ReadRecord(2, buffer), 0);
    EXPECT_EQ(buffer, Record(s.Columns.RecordSize(), 1));
  }
}

// The pass phrase does not show in the field: it holds the cipher's mark, with the bytes reversed
// and inverted, behind a length byte of 7.
TEST_F(OldTableHeaders, BlowfishCipherFieldNamesTheCipher) {
  TSchema s;
  Add(s, u"N", Type(kTdbColInt16, false, 4));
  auto cryptor = MakeCryptor(emBlowfish, u"any pass phrase");
  Write(4, s, *cryptor);
  std::string scrambled = "_en:bf_";
  std::reverse(scrambled.begin(), scrambled.end());
  for (char& ch : scrambled)
    ch = static_cast<char>(~ch);
  // One column record of level 4: name, size, type, options.
  const int64_t field = 2274 + 2 + 1 + 2 + 1 + 4;
  // The field lies at 2284: the first column record starts at 2274 and takes 10 bytes, of which
  // the name uses 2 for its length and 1 for N.
  const std::string d = Disk();
  EXPECT_EQ(d.substr(static_cast<size_t>(field), 8), "\x07" + scrambled);
}

TEST_F(OldTableHeaders, FileCutShortKeepsItsWholeRecords) {
  TSchema s;
  AddString(s, u"S", kTdbColString, 99, u"", false, 3);  // 100-byte records
  auto cryptor = MakeCryptor(emNone);
  Write(3, s, *cryptor, 200, 100);
  int64_t offset = 0;
  {
    auto file = MakeFile(TVariant::Heap);
    TSchema read;
    Open(*file, *cryptor, read);
    offset = Heap(*file).FileOffset();
  }
  // Cut at a tile boundary inside the records.
  const int64_t cut = 16384;
  ASSERT_LT(cut, offset + 200 * 100);
  std::filesystem::resize_file(DiskPath("t.tdbt"), cut);
  // Integer division drops a record that the cut splits. With an offset of 1000, for example,
  // 15384 bytes would remain, giving 153 records.
  const int32_t whole = static_cast<int32_t>((cut - offset) / 100);

  // Read-only: lowered in memory, the file keeps its count.
  {
    auto file = MakeFile(TVariant::Heap);
    TSchema read;
    Open(*file, *cryptor, read, true);
    EXPECT_EQ(file->RecordCount(), whole);
  }
  // At level 3 the record count sits at 10, not at 6 as in level 2.
  EXPECT_EQ(ReadLe(Disk(), 10, 4), 200);
  {
    auto file = MakeFile(TVariant::Heap);
    TSchema read;
    Open(*file, *cryptor, read);
    EXPECT_EQ(file->RecordCount(), whole);
    ASSERT_EQ(file->Flush(), 0);
  }
  EXPECT_EQ(ReadLe(Disk(), 10, 4), whole);
}

// Bad column names do not keep a table from opening; they are replaced while reading. The patches
// hit the second, third and fourth column records, 46 bytes apart, at the length byte of the name.
TEST_F(OldTableHeaders, ColumnNamesAreRepaired) {
  TSchema s;
  Add(s, u"Name", Type(kTdbColInt16, false, 2));
  Add(s, u"Other", Type(kTdbColInt16, false, 2));
  Add(s, u"Third", Type(kTdbColInt16, false, 2));
  Add(s, u"Trail", Type(kTdbColInt16, false, 2));
  auto cryptor = MakeCryptor(emNone);
  Write(2, s, *cryptor);
  Patch(737 + 2, std::string("\x04Name", 5));        // a second "Name"
  Patch(783 + 2, std::string("\x00", 1));            // no name at all
  Patch(829 + 2, std::string("\x09Trail__ x", 10));  // junk behind the name
  auto file = MakeFile(TVariant::Heap);
  TSchema read;
  Open(*file, *cryptor, read);
  ASSERT_EQ(read.Columns.Count(), 4);
  EXPECT_EQ(read.Columns[0]->Name(), u"Name");
  EXPECT_EQ(read.Columns[1]->Name(), u"Name_2");
  EXPECT_EQ(read.Columns[2]->Name(), u"Column4");
  EXPECT_EQ(read.Columns[3]->Name(), u"Trail");
}

// Changes one header field of a good table per case and expects an error on opening. Most of the
// damage gives 134, but the wrong memo size has a code of its own, 124.
TEST_F(OldTableHeaders, DamagedHeadersGiveTheEnginesError) {
  // Pos is a byte offset in the file: 4 holds the level, 6 the record count, 10 the record size,
  // 12 the column count; 737 is the second column record, whose byte 43 is the size minus one.
  struct {
    const char* What;
    int64_t Pos;
    std::string Bytes;
    int16_t Code;
  } cases[] = {
      {"no columns", 12, Le(0, 2), 134},
      {"too many columns", 12, Le(1001, 2), 134},
      {"record size not the columns'", 10, Le(99, 2), 134},
      {"record size zero", 10, Le(0, 2), 134},
      {"negative record count", 6, Le(-3, 4), 134},
      {"index names beyond the area", 14, Le(16, 2), 134},
      {"memo of another size", 737 + 43, Le(7, 1), 124},
      {"level above 6", 4, Le(9, 2), 134},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(DiskPath("t.tdbt"));
    TSchema s;
    Add(s, u"N", Type(kTdbColInt16, false, 2));
    AddString(s, u"M", kTdbColMemo, 0, u"", true, 2);
    auto cryptor = MakeCryptor(emNone);
    Write(2, s, *cryptor);
    Patch(c.Pos, c.Bytes);
    EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), c.Code);
  }
}

// At level 4 a column name is preceded by a two-byte length, the first one at 2274. A length that
// runs past the end of the file gives 2, a negative one 134.
TEST_F(OldTableHeaders, Level4LengthsAreCheckedAgainstTheFile) {
  TSchema s;
  Add(s, u"N", Type(kTdbColInt16, false, 4));
  auto cryptor = MakeCryptor(emNone);
  Write(4, s, *cryptor);
  const std::string d = Disk();
  Patch(2274, Le(30000, 2));  // a name longer than the file
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), 2);
  Patch(2274, Le(-4, 2));
  EXPECT_EQ(OpenError(TVariant::Heap, *cryptor), 134);
}

// In both cases one column breaks a limit and the other is valid: 16 enum values with scale 2,
// then one enum value with scale 16.
TEST_F(OldTableHeaders, CreationRefusesWhatCannotBeReadBack) {
  struct {
    const char* What;
    int16_t Level;
    const char16_t* EnumNames;
    int16_t Scale;
  } cases[] = {
      {"16 enum values", 3, u"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p", 2},
      {"scale above 15", 4, u"a", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSchema s;
    Add(s, u"E", TTdbDataType::GetEnumType(false, false, c.EnumNames, u',', 0, c.Level));
    Add(s, u"F", TTdbDataType::GetFloatType(kTdbColFloat, false, c.Scale, c.Level));
    auto cryptor = MakeCryptor(emNone);
    auto file = MakeFile(TVariant::Heap);
    EXPECT_EQ(Create(*file, c.Level, *cryptor, s), -117);
    EXPECT_FALSE(std::filesystem::exists(DiskPath("t.tdbt")));
  }
}

// Columns count from 1, so Name is 2, and the text may give that number in place of the name. A
// leading minus sorts descending, brackets make the definition a calculated one, and an empty text
// gives no levels at all.
TEST_F(OldTableHeaders, RecordIdKeyTextBecomesSortDefinition) {
  TSchema s;
  AddRecordId(s, u"Id", 4);
  AddString(s, u"Name", kTdbColString, 10, u"", false, 4);
  auto def = RecordIdSortDef(u"-Name:5,Id", s.Columns);
  ASSERT_EQ(def->LevelCount(), 2);
  EXPECT_TRUE(def->Items(0).Descending);
  EXPECT_EQ(def->Items(0).ColumnNo, 2);
  EXPECT_EQ(def->Items(1).ColumnNo, 1);
  EXPECT_EQ(RecordIdSortDef(u"", s.Columns)->LevelCount(), 0);
  EXPECT_TRUE(RecordIdSortDef(u"(Name)", s.Columns)->IsCalculated());
  EXPECT_EQ(RecordIdSortDef(u"2", s.Columns)->Items(0).ColumnNo, 2);
  EXPECT_EQ(ErrorCodeOf([&] { RecordIdSortDef(u"Missing", s.Columns); }), kTdbeBadTableHeader);
}

}  // namespace
}  // namespace tdb::datafile_test
