#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb_test;

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* P, size_t N) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ' ';
    out += digits[P[i] >> 4];
    out += digits[P[i] & 15];
  }
  return out;
}

// A table of the test's columns and level over real index files.
class IndexKeys : public pagecache_test::PageCacheFixture {
 protected:
  void Open(int16_t Level, std::vector<std::unique_ptr<TTdbColumnDef>> Columns) {
    Table.FLevel = Level;
    Table.Schema.Clear();
    for (auto& c : Columns)
      Table.Schema.Add(std::move(c));
    Table.Close();
    ASSERT_EQ(Table.Open(false), 0);
    Table.MakeIndexFile = [this, Level](const std::u16string& FileName) {
      return std::make_unique<TTdbIndexFile>(&Services, Client(FileName),
                                             static_cast<uint16_t>(Level));
    };
  }
  const TTdbColumnDef& Col(int16_t No) { return *Table.ColumnDefs()[No - 1]; }
  Bytes NewRecord() { return Bytes(static_cast<size_t>(Table.RecordSize()), 0); }
  void SetInt32(Bytes& R, int16_t No, int32_t V, bool Null = false) {
    TdbSetFieldInt32(R, Col(No).Position(), Col(No).Size(), Col(No).HasNullByte(), Table.Level(), V,
                     Null);
  }
  void SetInt16(Bytes& R, int16_t No, int16_t V, bool Null = false) {
    TdbSetFieldInt16(R, Col(No).Position(), Col(No).Size(), Col(No).HasNullByte(), Table.Level(), V,
                     Null);
  }
  void SetText(Bytes& R, int16_t No, std::u16string_view V, bool Null = false) {
    if (Col(No).ColumnType() == kTdbColWideString)
      TdbSetFieldWideString(R, Col(No).Position(), Col(No).Size(), Col(No).HasNullByte(),
                            Table.Level(), V, Null);
    else
      TdbSetFieldAnsiString(R, Col(No).Position(), Col(No).Size(), Col(No).HasNullByte(),
                            Table.Level(), V, Null);
  }
  std::unique_ptr<TTdbSortDef> Def(std::u16string_view Spec) {
    std::unique_ptr<TTdbSortDef> def;
    EXPECT_EQ(Table.CalcIndexDefinition(Spec, false, def), 0) << Text(Spec);
    return def;
  }
  // The stored key of R for Def as hex, record number first.
  std::string KeyHex(const Bytes& R, const TTdbSortDef& D, int32_t RecNo,
                     int16_t* Length = nullptr) {
    Bytes key(static_cast<size_t>(D.Size()), 0xEE);
    const int16_t length = Table.CalcIndexInfo(R, D, RecNo, key);
    if (Length) *Length = length;
    return Hex(key.data(), key.size());
  }
  Bytes Key(const Bytes& R, const TTdbSortDef& D, int32_t RecNo) {
    Bytes key(static_cast<size_t>(D.Size()), 0);
    Table.CalcIndexInfo(R, D, RecNo, key);
    return key;
  }
  bool Less(const Bytes& X, const Bytes& Y, const TTdbSortDef& D) {
    bool unique = true;
    return Table.IndexLess(X.data(), Y.data(), D, 0, unique);
  }

  // Every pair of Words in a text column of Collation and Length on a
  // level-6 table, nullable and not (with a null), ascending and
  // descending, orders by IndexLess as the generic comparison of the two
  // stored levels says; equal values by the record number.
  void ExpectTextOrderAsGeneric(const char16_t* Collation, int32_t Length,
                                const std::vector<std::u16string>& Words) {
    for (bool nullable : {false, true}) {
      for (const char16_t* order : {u"S", u"-S"}) {
        SCOPED_TRACE(Text(Collation) + " " + std::to_string(Length) +
                     (nullable ? " nullable " : " ") + Text(order));
        std::vector<std::unique_ptr<TTdbColumnDef>> cols;
        cols.push_back(TTdbColumnDef::CreateStringColumnDef(
            u"S", TTdbDataType::GetStringType(kTdbColString, nullable, Length, Collation, 6),
            nullable ? kTdbColOptNullable : 0, Collation));
        cols.back()->SetTableLevel(6);
        Open(6, std::move(cols));
        auto def = Def(order);
        const TTdbSortLevel& lv = def->Items(0);
        const TTdbStringType* text = Col(1).DataType()->AsStringType();
        ASSERT_NE(text, nullptr);
        std::vector<Bytes> keys;
        for (const std::u16string& word : Words) {
          Bytes r = NewRecord();
          SetText(r, 1, word);
          keys.push_back(Key(r, *def, 2));
        }
        if (nullable) {
          Bytes r = NewRecord();
          SetText(r, 1, u"", true);
          keys.push_back(Key(r, *def, 2));
        }
        const auto room = static_cast<size_t>(def->Size() - 4);
        auto size = [&](const Bytes& K) {
          return static_cast<int16_t>(TdbKeyLevelSize({K.data() + 4, room}, *def, 0,
                                                      Col(1).HasNullByte(), 6, Col(1).Size()));
        };
        for (const Bytes& x : keys) {
          for (const Bytes& y : keys) {
            // Y under a smaller record number: equal values order Y first.
            Bytes ky = y;
            TdwMemory::WriteInt32(ky.data(), 0, 1);
            int32_t generic = TTdbRelation::CompareFieldsAt(
                6, x.data() + 4, ky.data() + 4, lv.Type, size(x), size(ky), Col(1).Size(),
                Col(1).HasNullByte(), text->LocaleId(), text->StrCmpOptions());
            if (lv.Descending) generic = -generic;
            ASSERT_EQ(Less(x, ky, *def), generic < 0)
                << Hex(x.data(), x.size()) << " / " << Hex(y.data(), y.size());
            ASSERT_EQ(Less(ky, x, *def), generic >= 0)
                << Hex(x.data(), x.size()) << " / " << Hex(y.data(), y.size());
          }
        }
      }
    }
  }

  TTdbServices Services{1};
  IndexedRelation Table{Services, u"Stock.tdbt"};
};

// Int16 A, String(5) B, LongInt C, all but C nullable; the key A, B, C of
// record 9 with A = 0x0102, B = "ab", C = 7.
TEST_F(IndexKeys, ColumnKeyBytesByTableLevel) {
  const struct {
    int16_t Level;
    int16_t Length;
    std::string Key;
  } cases[] = {
      // Level 6: indicator first; the string level takes its stored length
      // only, so C follows "ab" directly.
      {6, 11, "09 00 00 00 01 02 01 01 02 61 62 07 00 00 00 00 00 00"},
      // Levels 4 and 5: full slots, indicator last.
      {5, 14, "09 00 00 00 02 01 01 02 61 62 00 00 00 01 07 00 00 00"},
      // Levels 1 to 3: the indicator byte is written as 0 in keys.
      {3, 14, "09 00 00 00 02 01 00 02 61 62 00 00 00 00 07 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    std::vector<std::unique_ptr<TTdbColumnDef>> cols;
    cols.push_back(LevelColumn(u"A", kTdbColInt16, c.Level, true));
    cols.push_back(TextColumn(u"B", kTdbColString, 5, c.Level, true));
    cols.push_back(LevelColumn(u"C", kTdbColLongInt, c.Level));
    Open(c.Level, std::move(cols));
    Bytes r = NewRecord();
    SetInt16(r, 1, 0x0102);
    SetText(r, 2, u"ab");
    SetInt32(r, 3, 7);
    auto def = Def(u"A,B,C");
    int16_t length = 0;
    // Bytes behind the key data are cleared; a level-6 key keeps what the
    // variable-size levels leave.
    EXPECT_EQ(KeyHex(r, *def, 9, &length), c.Key);
    EXPECT_EQ(length, c.Length);
  }
}

TEST_F(IndexKeys, PrefixLevelCapsTheStoredLength) {
  std::vector<std::unique_ptr<TTdbColumnDef>> cols;
  cols.push_back(TextColumn(u"Name", kTdbColString, 20, 5));
  cols.push_back(TextColumn(u"Wide", kTdbColWideString, 20, 5));
  Open(5, std::move(cols));
  Bytes r = NewRecord();
  SetText(r, 1, u"abcdefgh");
  SetText(r, 2, u"xyzw");
  auto def = Def(u"Name,Wide");
  def->Items(0).Size = 4;  // three characters behind the length byte
  def->Items(1).Size = 6;  // two units behind the count
  def->SetSize(TdbSortKeySize(*def, 5));
  ASSERT_TRUE(Table.CheckIndexDefinition(*def));
  EXPECT_EQ(KeyHex(r, *def, 1), "01 00 00 00 03 61 62 63 02 00 78 00 79 00");
}

TEST_F(IndexKeys, CalculatedKeyHoldsTheResultInItsStorageForm) {
  InstallValueCalculations(Services);
  std::vector<std::unique_ptr<TTdbColumnDef>> cols;
  cols.push_back(LevelColumn(u"A", kTdbColLongInt, 6));
  Open(6, std::move(cols));
  auto text = Def(u"(text:abc)");
  text->Calculation()->Prepare(0, 0);
  text->Calculation()->ForceResultType(
      TTdbDataType::GetStringType(kTdbColString, true, 255, kBuiltInCollationName, 6));
  Bytes key(static_cast<size_t>(text->Size()), 0xEE);
  EXPECT_EQ(Table.CalcIndexInfo(NewRecord(), *text, 4, key), 257);
  EXPECT_EQ(Hex(key.data(), 9), "04 00 00 00 01 03 61 62 63");

  auto num = Def(u"(int:-2)");
  num->Calculation()->Prepare(0, 0);
  Bytes numKey(static_cast<size_t>(num->Size()), 0xEE);
  EXPECT_EQ(Table.CalcIndexInfo(NewRecord(), *num, 5, numKey), 5);
  EXPECT_EQ(Hex(numKey.data(), numKey.size()), "05 00 00 00 01 FE FF FF FF");
}

TEST_F(IndexKeys, NullSortsBeforeEveryValue) {
  for (int16_t level : {4, 5, 6}) {
    SCOPED_TRACE(level);
    std::vector<std::unique_ptr<TTdbColumnDef>> cols;
    cols.push_back(LevelColumn(u"N", kTdbColLongInt, level, true));
    Open(level, std::move(cols));
    auto def = Def(u"N");
    Bytes nullRec = NewRecord(), minRec = NewRecord(), zeroRec = NewRecord();
    SetInt32(nullRec, 1, 0, true);
    SetInt32(minRec, 1, INT32_MIN);
    SetInt32(zeroRec, 1, 0);
    const Bytes nullKey = Key(nullRec, *def, 2), minKey = Key(minRec, *def, 1),
                zeroKey = Key(zeroRec, *def, 1);
    EXPECT_TRUE(Less(nullKey, minKey, *def));
    EXPECT_FALSE(Less(minKey, nullKey, *def));
    EXPECT_TRUE(Less(minKey, zeroKey, *def));
    EXPECT_TRUE(Less(nullKey, zeroKey, *def));
    // Two nulls are equal: the record numbers decide.
    EXPECT_TRUE(Less(Key(nullRec, *def, 1), nullKey, *def));
    EXPECT_FALSE(Table.IsSortInfoNull(minRec, *def));
    EXPECT_TRUE(Table.IsSortInfoNull(nullRec, *def));
  }
}

TEST_F(IndexKeys, OrderByTypeAndDirection) {
  std::vector<std::unique_ptr<TTdbColumnDef>> cols;
  cols.push_back(LevelColumn(u"I", kTdbColInt16, 6));
  cols.push_back(TextColumn(u"S", kTdbColString, 20, 6, true));
  cols.push_back(TextColumn(u"W", kTdbColWideString, 20, 6));
  cols.push_back(LevelColumn(u"F", kTdbColFloat, 6));
  cols.push_back(LevelColumn(u"L", kTdbColInt64, 6));
  cols.push_back(LevelColumn(u"B", kTdbColByte, 6));
  Open(6, std::move(cols));
  const struct {
    const char16_t* Spec;
    std::function<void(Bytes&, Bytes&)> Fill;  // X, Y
    bool XBeforeY;
  } cases[] = {
      {u"I", [this](Bytes& X, Bytes& Y) { SetInt16(X, 1, -5), SetInt16(Y, 1, 3); }, true},
      {u"-I", [this](Bytes& X, Bytes& Y) { SetInt16(X, 1, -5), SetInt16(Y, 1, 3); }, false},
      {u"-I", [this](Bytes& X, Bytes& Y) { SetInt16(X, 1, 9), SetInt16(Y, 1, 3); }, true},
      // The built-in collation ignores case; "Ab" is a prefix of "abc".
      {u"S", [this](Bytes& X, Bytes& Y) { SetText(X, 2, u"Ab"), SetText(Y, 2, u"abc"); }, true},
      {u"S", [this](Bytes& X, Bytes& Y) { SetText(X, 2, u"b"), SetText(Y, 2, u"ABC"); }, false},
      {u"W", [this](Bytes& X, Bytes& Y) { SetText(X, 3, u"árvíz"), SetText(Y, 3, u"b"); }, true},
      {u"F",
       [this](Bytes& X, Bytes& Y) {
         TdbSetFieldDouble(X, Col(4).Position(), 8, false, 6, -0.5, false);
         TdbSetFieldDouble(Y, Col(4).Position(), 8, false, 6, 0.25, false);
       },
       true},
      {u"L",
       [this](Bytes& X, Bytes& Y) {
         TdbSetFieldInt64(X, Col(5).Position(), 8, false, 6, INT64_MAX, false);
         TdbSetFieldInt64(Y, Col(5).Position(), 8, false, 6, -1, false);
       },
       false},
      // A byte is unsigned.
      {u"B",
       [this](Bytes& X, Bytes& Y) {
         TdbSetFieldUInt8(X, Col(6).Position(), 1, false, 6, 200, false);
         TdbSetFieldUInt8(Y, Col(6).Position(), 1, false, 6, 100, false);
       },
       false},
      // Keys of numbers only: the second level lies behind the first's
      // whole size, and its direction holds.
      {u"I,-L",
       [this](Bytes& X, Bytes& Y) {
         SetInt16(X, 1, 4), SetInt16(Y, 1, 4);
         TdbSetFieldInt64(X, Col(5).Position(), 8, false, 6, 1, false);
         TdbSetFieldInt64(Y, Col(5).Position(), 8, false, 6, 2, false);
       },
       false},
      {u"F,I",
       [this](Bytes& X, Bytes& Y) {
         TdbSetFieldDouble(X, Col(4).Position(), 8, false, 6, 1.5, false);
         TdbSetFieldDouble(Y, Col(4).Position(), 8, false, 6, 1.5, false);
         SetInt16(X, 1, -9), SetInt16(Y, 1, 1);
       },
       true},
      // The first level decides before a later one is looked at.
      {u"S,-I",
       [this](Bytes& X, Bytes& Y) {
         SetText(X, 2, u"a"), SetInt16(X, 1, 1);
         SetText(Y, 2, u"a"), SetInt16(Y, 1, 2);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.Spec));
    auto def = Def(c.Spec);
    Bytes x = NewRecord(), y = NewRecord();
    SetText(x, 2, u""), SetText(y, 2, u"");
    c.Fill(x, y);
    // The larger record number on X: only the values decide.
    const Bytes kx = Key(x, *def, 2), ky = Key(y, *def, 1);
    EXPECT_EQ(Less(kx, ky, *def), c.XBeforeY);
    EXPECT_EQ(Less(ky, kx, *def), !c.XBeforeY);
    EXPECT_EQ(Table.FindSortKeyDiff(kx.data(), ky.data(), *def), def->LevelCount() == 2 ? 1 : 0);
  }
}

// Number levels of a level-6 table are compared without the generic
// dispatch: every pair of a table of values, null included, in both
// directions, orders as the generic comparison of the stored levels says.
TEST_F(IndexKeys, NumberLevelsOrderAsTheGenericComparison) {
  using TSet = std::function<void(Bytes&, const TTdbColumnDef&, int32_t, bool)>;
  const struct {
    int16_t Type;
    TSet Set;  // from a value of the table below
  } types[] = {
      {kTdbColInt16,
       [](Bytes& R, const TTdbColumnDef& C, int32_t V, bool Null) {
         TdbSetFieldInt16(R, C.Position(), C.Size(), C.HasNullByte(), 6,
                          static_cast<int16_t>(std::clamp(V, INT16_MIN, INT16_MAX)), Null);
       }},
      {kTdbColLongInt,
       [](Bytes& R, const TTdbColumnDef& C, int32_t V, bool Null) {
         TdbSetFieldInt32(R, C.Position(), C.Size(), C.HasNullByte(), 6, V, Null);
       }},
      {kTdbColFloat,
       [](Bytes& R, const TTdbColumnDef& C, int32_t V, bool Null) {
         // Halves, and a negative zero for zero.
         const double d = V == 0 ? -0.0 : V / 2.0;
         TdbSetFieldDouble(R, C.Position(), C.Size(), C.HasNullByte(), 6, d, Null);
       }},
      {kTdbColInt64,
       [](Bytes& R, const TTdbColumnDef& C, int32_t V, bool Null) {
         TdbSetFieldInt64(R, C.Position(), C.Size(), C.HasNullByte(), 6,
                          int64_t{V} * 0x100000000LL + (V & 1), Null);
       }},
      {kTdbColByte,
       [](Bytes& R, const TTdbColumnDef& C, int32_t V, bool Null) {
         // Unsigned: the bytes above 127 sort after those below.
         TdbSetFieldUInt8(R, C.Position(), C.Size(), C.HasNullByte(), 6,
                          static_cast<uint8_t>(V % 256), Null);
       }},
  };
  // And null, where the column has a null byte.
  const int32_t values[] = {INT32_MIN, -70000, -256, -1, 0, 1, 255, 256, 70000, INT32_MAX};
  for (const auto& t : types) {
    for (bool nullable : {false, true}) {
      for (const char16_t* order : {u"N", u"-N"}) {
        SCOPED_TRACE(std::to_string(t.Type) + (nullable ? " nullable " : " ") + Text(order));
        std::vector<std::unique_ptr<TTdbColumnDef>> cols;
        cols.push_back(LevelColumn(u"N", t.Type, 6, nullable));
        Open(6, std::move(cols));
        auto def = Def(order);
        const TTdbSortLevel& lv = def->Items(0);
        std::vector<Bytes> keys;
        for (bool null : {true, false}) {
          if (null && !Col(1).HasNullByte()) continue;
          for (int32_t v : values) {
            Bytes r = NewRecord();
            t.Set(r, Col(1), v, null);
            keys.push_back(Key(r, *def, 2));
            if (null) break;
          }
        }
        // The one function a tree's search compares with answers as the
        // comparison, the record numbers and the Unique flag included.
        const TTdbSortDef* param = def.get();
        const TCompareFunction::Direct direct = Table.DirectIndexLess(&param);
        ASSERT_NE(direct, nullptr);
        for (const Bytes& x : keys) {
          for (const Bytes& y : keys) {
            // Y under a smaller record number: equal values order Y first.
            Bytes ky = y;
            TdwMemory::WriteInt32(ky.data(), 0, 1);
            int32_t generic =
                TTdbRelation::CompareFieldsAt(6, x.data() + 4, ky.data() + 4, lv.Type, lv.Size,
                                              lv.Size, Col(1).Size(), Col(1).HasNullByte(), 0, 0);
            if (lv.Descending) generic = -generic;
            ASSERT_EQ(Less(x, ky, *def), generic < 0) << Hex(x.data(), x.size());
            ASSERT_EQ(Less(ky, x, *def), generic >= 0) << Hex(x.data(), x.size());
            bool unique = true;
            ASSERT_EQ(direct(x.data(), ky.data(), unique), generic < 0) << Hex(x.data(), x.size());
            ASSERT_EQ(unique, generic != 0) << Hex(x.data(), x.size());
            ASSERT_EQ(direct(ky.data(), x.data(), unique), generic >= 0) << Hex(x.data(), x.size());
          }
        }
      }
    }
  }
}

TEST_F(IndexKeys, EqualKeysAreOrderedByRecordNumber) {
  std::vector<std::unique_ptr<TTdbColumnDef>> cols;
  cols.push_back(LevelColumn(u"A", kTdbColLongInt, 6));
  Open(6, std::move(cols));
  auto def = Def(u"A");
  Bytes r = NewRecord();
  SetInt32(r, 1, 42);
  const Bytes k1 = Key(r, *def, 1), k2 = Key(r, *def, 2), k0 = Key(r, *def, 0);
  bool unique = true;
  EXPECT_TRUE(Table.IndexLess(k1.data(), k2.data(), *def, 0, unique));
  EXPECT_FALSE(unique);
  unique = true;
  EXPECT_FALSE(Table.IndexLess(k1.data(), k1.data(), *def, 0, unique));
  EXPECT_FALSE(unique);
  // Keys that differ leave Unique alone.
  SetInt32(r, 1, 43);
  const Bytes other = Key(r, *def, 1);
  unique = true;
  EXPECT_TRUE(Table.IndexLess(k2.data(), other.data(), *def, 0, unique));
  EXPECT_TRUE(unique);

  EXPECT_TRUE(Table.IsSameIndexKey(k1.data(), k2.data(), *def));
  EXPECT_TRUE(Table.IsSameIndexInfo(k0.data(), k2.data(), *def));
  EXPECT_FALSE(Table.IsSameIndexInfo(k2.data(), k0.data(), *def));  // names no record
  EXPECT_FALSE(Table.IsSameIndexKey(k1.data(), other.data(), *def));
}

// Text levels of a level-6 table: ANSI text of the built-in collation takes
// a direct path chosen once per index; every pair of Hungarian words in
// mixed case, with and without accents, a terminated search key and null
// orders as the generic comparison of the stored levels says, under the
// built-in collation and under the platform's Hungarian one (where "cs"
// follows "cz", unlike in the built-in order), in both directions.
TEST_F(IndexKeys, TextLevelsOrderAsTheGenericComparison) {
  using namespace std::string_literals;
  const std::vector<std::u16string> words = {
      u"",       u"árvíztűrő", u"Árvíztűrő", u"ÁRVÍZTŰRŐ",    u"arvizturo", u"Arvizturo",
      u"árvíz",  u"arvíz",     u"tükörfúró", u"Tükörfúrógép", u"öt",        u"Öt",
      u"ő",      u"Őz",        u"ötödik",    u"oz",           u"csak",      u"Cukor",
      u"cukor",  u"Czakó",     u"dzsungel",  u"szőlő",        u"Szolo",     u"SZŐLŐ",
      u"árv\0"s, u"Árv\0"s,    u"sz\0"s};
  for (const char16_t* collation : {u"DuzudOZ", u"Hungarian", u"Hungarian_CS_AI"})
    for (int32_t length : {30, 300})
      ExpectTextOrderAsGeneric(collation, length, words);
}

// The built-in collation's text levels under each set of options, with the
// characters whose order is not that of their bytes: lower case (before or
// after the signs between the two cases), the caret (a blank), DEL (after
// everything), sharp s (ss, or s), accented letters and Latin-1 signs that
// fold to themselves; texts that differ only after a long common start, or
// in length, or in the place of their first accent. Then random texts of
// those characters, many sharing their start. The counts of one and two
// bytes meet at slots of 256 and 257 bytes.
TEST_F(IndexKeys, BuiltInTextLevelsOrderAsTheGenericComparison) {
  std::vector<std::u16string> words = {u"",
                                       u" ",
                                       u"a",
                                       u"A",
                                       u"b",
                                       u"_",
                                       u"^",
                                       u"~",
                                       u"\x7F",
                                       u"a b",
                                       u"a^b",
                                       u"a  b",
                                       u"ab",
                                       u"ab ",
                                       u"ab\x7F",
                                       u"abz",
                                       u"abc",
                                       u"ABC",
                                       u"abC",
                                       u"Ab_",
                                       u"AbZ",
                                       u"M0001234",
                                       u"M0001235",
                                       u"m0001234",
                                       u"Elektromotor",
                                       u"elektromotorok",
                                       u"ELEKTROMOTOR1",
                                       u"Elektromotor_",
                                       u"straße",
                                       u"STRASSE",
                                       u"strasse",
                                       u"stras",
                                       u"strasze",
                                       u"ß",
                                       u"s",
                                       u"ss",
                                       u"st",
                                       u"café",
                                       u"cafè",
                                       u"cafe",
                                       u"CAFÉ",
                                       u"cafés",
                                       u"Müller",
                                       u"Muller",
                                       u"Mullers",
                                       u"×",
                                       u"µ",
                                       u"ª",
                                       u"Ž",
                                       u"ž",
                                       u"Œuvre",
                                       u"oeuvre",
                                       u"ÿ",
                                       u"Ÿ",
                                       u"y",
                                       u"Þ"};
  std::mt19937 random(20261215);
  const std::u16string alphabet = u"aAbBzZ ^_~\x7F0ßáÁéÉöÖőŐüÿ×µ";
  auto pick = [&] { return alphabet[random() % alphabet.size()]; };
  for (int32_t i = 0; i < 120; ++i) {
    // Half of them grow from an earlier one: long shared starts.
    std::u16string w = i % 2 == 1 ? words[words.size() - 1 - random() % 8] : u"";
    w.resize(std::min<size_t>(w.size(), random() % 24));
    for (size_t n = random() % 12; n > 0; --n)
      w += pick();
    words.push_back(w);
  }
  for (const char16_t* collation : {u"DuzudOZ", u"DuzudOZ_CS", u"DuzudOZ_CI_AI"})
    for (int32_t length : {40, 255, 256})
      ExpectTextOrderAsGeneric(collation, length, words);
}

// How an index compares is worked out once and kept: a definition compared
// again after its column took another collation (the table defined anew)
// orders by the new one.
TEST_F(IndexKeys, AKeptComparisonFollowsAChangedCollation) {
  auto column = [](const char16_t* Collation) {
    std::vector<std::unique_ptr<TTdbColumnDef>> cols;
    cols.push_back(TTdbColumnDef::CreateStringColumnDef(
        u"S", TTdbDataType::GetStringType(kTdbColString, false, 20, Collation, 6), 0, Collation));
    cols.back()->SetTableLevel(6);
    return cols;
  };
  Open(6, column(u"DuzudOZ"));
  auto def = Def(u"S");
  auto keys = [&] {
    Bytes a = NewRecord(), b = NewRecord();
    SetText(a, 1, u"csak");
    SetText(b, 1, u"cukor");
    return std::pair{Key(a, *def, 1), Key(b, *def, 2)};
  };
  auto [csak, cukor] = keys();
  EXPECT_TRUE(Less(csak, cukor, *def));  // the built-in order: s before u
  Open(6, column(u"Hungarian"));
  std::tie(csak, cukor) = keys();
  EXPECT_TRUE(Less(cukor, csak, *def));  // Hungarian: "cs" is a letter after "c"
  Open(6, column(u"DuzudOZ"));
  std::tie(csak, cukor) = keys();
  EXPECT_TRUE(Less(csak, cukor, *def));
}

// Keys of every column type at the table levels with different key forms,
// on random definitions of up to three levels in both directions, compare
// as their levels compared one by one through the generic comparison of
// the stored levels: the first level that differs decides, its direction
// applied, and the levels that agree are counted. Values come from small
// sets, null among them, so that earlier levels tie often and later ones
// decide; text takes the built-in collation, Hungarian, an accent-blind
// case-sensitive one, two-byte lengths and wide characters, and a caller's
// case-sensitive option on top. Definitions are compared in turn, so that
// a comparison kept for one index must not answer for another.
// A column's value from a set of values: the Pick-th of them (cycling), or
// null, through the field writer of their type.
using TPickedValue =
    std::function<void(Bytes&, const TTdbColumnDef&, int16_t Level, int32_t Pick, bool Null)>;
template <typename T, typename TArg>
TPickedValue Picking(void (*Setter)(std::span<uint8_t>, int32_t, int32_t, bool, int16_t, TArg,
                                    bool),
                     std::vector<T> Values) {
  return [Setter, Values](Bytes& R, const TTdbColumnDef& C, int16_t L, int32_t Pick, bool Null) {
    Setter(R, C.Position(), C.Size(), C.HasNullByte(), L,
           Values[static_cast<size_t>(Pick) % Values.size()], Null);
  };
}

TEST_F(IndexKeys, KeysOfEveryTypeOrderAsTheirLevelsOneByOne) {
  using TSet = TPickedValue;
  struct TColumnKind {
    int16_t Type;
    const char16_t* Collation;  // text: its collation; nullptr: a number type
    int32_t Length;             // text: characters
    TSet Set;                   // from the Pick-th value of the kind's set
  };
  const std::u16string words[] = {u"",      u"árvíz", u"Árvíz", u"arviz", u"ARVIZ", u"cs",
                                  u"Cukor", u"cz",    u"ő",     u"Öt",    u"öt",    u"sz",
                                  u"szőlő", u"Szolo", u"tükör", u"a",     u"ab",    u"Ab"};
  auto text = [&](Bytes& R, const TTdbColumnDef& C, int16_t L, int32_t Pick, bool Null) {
    const std::u16string& w = words[static_cast<size_t>(Pick) % std::size(words)];
    if (C.ColumnType() == kTdbColWideString)
      TdbSetFieldWideString(R, C.Position(), C.Size(), C.HasNullByte(), L, w, Null);
    else
      TdbSetFieldAnsiString(R, C.Position(), C.Size(), C.HasNullByte(), L, w, Null);
  };
  const TColumnKind kinds[] = {
      {kTdbColInt16, nullptr, 0,
       Picking<int16_t>(TdbSetFieldInt16, {INT16_MIN, -300, -1, 0, 1, 300, INT16_MAX})},
      {kTdbColLongInt, nullptr, 0,
       Picking<int32_t>(TdbSetFieldInt32, {INT32_MIN, -70000, -1, 0, 1, 70000, INT32_MAX})},
      {kTdbColDate, nullptr, 0, Picking<int32_t>(TdbSetFieldInt32, {545, 546, 1000000, 1000001})},
      {kTdbColTime, nullptr, 0,
       Picking<int64_t>(TdbSetFieldTicks, {0, 10000, 600000000, 600010000, 863990000000})},
      {kTdbColDateTime, nullptr, 0,
       Picking<TTdbTimeStamp>(TdbSetFieldTimeStamp,
                              {{545, 0}, {545, 1}, {545, 86399999}, {1000000, 0}, {-1, 5}})},
      {kTdbColFloat, nullptr, 0,
       Picking<double>(TdbSetFieldDouble, {-1e300, -0.5, -0.0, 0.0, 0.25, 1e300})},
      {kTdbColInt64, nullptr, 0,
       Picking<int64_t>(TdbSetFieldInt64,
                        {INT64_MIN, -0x100000000LL, -1, 0, 0xFFFFFFFFLL, INT64_MAX})},
      {kTdbColByte, nullptr, 0, Picking<uint8_t>(TdbSetFieldUInt8, {0, 1, 127, 128, 255})},
      // The first field signed or not, the last byte: both decide.
      {kTdbColGuid, nullptr, 0,
       Picking<TGUID>(TdbSetFieldGuid, {{1, 0, 0, {}},
                                        {0x80000000u, 0, 0, {}},
                                        {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x50}},
                                        {0x80000000u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA0}}})},
      {kTdbColString, u"DuzudOZ", 12, text},
      {kTdbColString, u"Hungarian", 300, text},
      {kTdbColString, u"Hungarian_CS_AI", 12, text},
      {kTdbColWideString, u"DuzudOZ", 12, text},
  };
  auto Name = [](size_t No) {
    const std::string digits = std::to_string(No);
    return u"C" + std::u16string(digits.begin(), digits.end());
  };
  std::mt19937 random(20261214);
  auto below = [&](int32_t N) { return static_cast<int32_t>(random() % static_cast<uint32_t>(N)); };
  for (int16_t level : {3, 5, 6}) {
    SCOPED_TRACE(level);
    // Every kind twice, nullable and not, where the level has the type.
    std::vector<const TColumnKind*> columnKinds;
    std::vector<std::unique_ptr<TTdbColumnDef>> cols;
    for (const TColumnKind& kind : kinds) {
      for (bool nullable : {false, true}) {
        const std::u16string name = Name(cols.size() + 1);
        const uint16_t options = nullable ? kTdbColOptNullable : 0;
        if (kind.Collation != nullptr) {
          const TTdbStringType* type =
              TTdbDataType::GetStringType(kind.Type, nullable, kind.Length, kind.Collation, level);
          if (type == nullptr) continue;
          cols.push_back(TTdbColumnDef::CreateStringColumnDef(name, type, options, kind.Collation));
        } else {
          const TTdbDataType* type = TTdbDataType::GetDataType(kind.Type, nullable, level);
          if (type == nullptr) continue;
          cols.push_back(TTdbColumnDef::CreateColumnDef(name, type, options));
        }
        cols.back()->SetTableLevel(level);
        columnKinds.push_back(&kind);
      }
    }
    const auto columns = static_cast<int32_t>(cols.size());
    Open(level, std::move(cols));
    std::vector<Bytes> records;
    for (int32_t i = 0; i < 24; ++i) {
      Bytes r = NewRecord();
      for (int16_t c = 1; c <= columns; ++c)
        columnKinds[static_cast<size_t>(c - 1)]->Set(r, Col(c), level, below(64),
                                                     Col(c).Nullable() && below(5) == 0);
      records.push_back(std::move(r));
    }
    // The order of X and Y by their levels one by one; Agreeing the levels
    // that compare equal before the first that does not.
    auto expected = [&](const Bytes& X, const Bytes& Y, const TTdbSortDef& D,
                        TStrCmpOptions Options, int32_t& Agreeing) {
      Agreeing = 0;
      size_t ox = 4, oy = 4;
      for (int32_t i = 0; i < D.LevelCount(); ++i) {
        const TTdbSortLevel& lv = D.Items(i);
        const TTdbColumnDef& col = Col(lv.ColumnNo);
        const TTdbStringType* collated = col.DataType()->AsStringType();
        const auto sx = static_cast<int16_t>(TdbKeyLevelSize({X.data() + ox, X.size() - ox}, D, i,
                                                             col.HasNullByte(), level, col.Size()));
        const auto sy = static_cast<int16_t>(TdbKeyLevelSize({Y.data() + oy, Y.size() - oy}, D, i,
                                                             col.HasNullByte(), level, col.Size()));
        const int16_t r = TTdbRelation::CompareFieldsAt(
            level, X.data() + ox, Y.data() + oy, lv.Type, sx, sy, col.Size(), col.HasNullByte(),
            collated != nullptr ? collated->LocaleId() : 0,
            static_cast<TStrCmpOptions>((collated != nullptr ? collated->StrCmpOptions() : 0) |
                                        Options));
        if (r != 0) return lv.Descending ? -r : r;
        ++Agreeing;
        ox += static_cast<size_t>(sx);
        oy += static_cast<size_t>(sy);
      }
      return 0;
    };
    std::vector<std::unique_ptr<TTdbSortDef>> defs;
    for (int32_t d = 0; d < 24; ++d) {
      std::u16string spec;
      for (int32_t n = 1 + below(3); n > 0; --n) {
        if (!spec.empty()) spec += u',';
        if (below(2) == 0) spec += u'-';
        spec += Name(static_cast<size_t>(1 + below(columns)));
      }
      auto def = Def(spec);
      ASSERT_NE(def, nullptr);
      defs.push_back(std::move(def));
    }
    for (const Bytes& x : records) {
      for (const Bytes& y : records) {
        for (const auto& owned : defs) {
          const TTdbSortDef& def = *owned;
          SCOPED_TRACE(Text(def.CalcSpecification(Table.ColumnDefs(), true, false, 0, false)));
          // Y under the smaller record number: equal keys order Y first.
          const Bytes kx = Key(x, def, 2), ky = Key(y, def, 1);
          for (TStrCmpOptions options : {0, scoCaseSensitive | scoAccentSensitive}) {
            int32_t agreeing = 0;
            const int32_t order = expected(kx, ky, def, options, agreeing);
            bool unique = true;
            ASSERT_EQ(Table.IndexLess(kx.data(), ky.data(), def, options, unique), order < 0)
                << Hex(kx.data(), kx.size()) << " / " << Hex(ky.data(), ky.size());
            ASSERT_EQ(Table.IndexLess(ky.data(), kx.data(), def, options, unique), order >= 0)
                << Hex(kx.data(), kx.size()) << " / " << Hex(ky.data(), ky.size());
            if (options == 0) {
              ASSERT_EQ(Table.FindSortKeyDiff(kx.data(), ky.data(), def), agreeing)
                  << Hex(kx.data(), kx.size()) << " / " << Hex(ky.data(), ky.size());
            }
          }
        }
      }
    }
  }
}

// A definition whose level is changed in place (its direction turned, a
// level added) is compared by what it says now, not by what was worked out
// for it before.
TEST_F(IndexKeys, AKeptComparisonFollowsALevelChangedInPlace) {
  std::vector<std::unique_ptr<TTdbColumnDef>> cols;
  cols.push_back(LevelColumn(u"A", kTdbColLongInt, 6));
  cols.push_back(LevelColumn(u"B", kTdbColLongInt, 6));
  Open(6, std::move(cols));
  auto def = Def(u"A");
  Bytes one = NewRecord(), two = NewRecord();
  SetInt32(one, 1, 1), SetInt32(one, 2, 9);
  SetInt32(two, 1, 2), SetInt32(two, 2, 8);
  const TTdbSortDef* param = def.get();
  // A tree's search asks for its one function afresh each time: after the
  // change it is the descending one, and a key of two levels has none.
  auto directLess = [&](const Bytes& X, const Bytes& Y) {
    bool unique = true;
    return Table.DirectIndexLess(&param)(X.data(), Y.data(), unique);
  };
  EXPECT_TRUE(Less(Key(one, *def, 1), Key(two, *def, 2), *def));
  EXPECT_TRUE(directLess(Key(one, *def, 1), Key(two, *def, 2)));
  def->Items(0).Descending = true;
  EXPECT_FALSE(Less(Key(one, *def, 1), Key(two, *def, 2), *def));
  EXPECT_FALSE(directLess(Key(one, *def, 1), Key(two, *def, 2)));
  // A level added decides between equal first levels.
  TTdbSortLevel second = std::as_const(*def).Items(0);
  second.ColumnNo = 2;
  second.Descending = false;
  def->AddLevel(second);
  def->SetSize(TdbSortKeySize(*def, 6));
  EXPECT_EQ(Table.DirectIndexLess(&param), nullptr);
  SetInt32(two, 1, 1);
  EXPECT_FALSE(Less(Key(one, *def, 1), Key(two, *def, 2), *def));
  EXPECT_TRUE(Less(Key(two, *def, 1), Key(one, *def, 2), *def));
}

// A full-text key: uint16 length, the UTF-16 units, an int32.
Bytes FtKey(size_t Offset, std::u16string_view Text, int32_t Number) {
  Bytes key(Offset + 2 + 2 * Text.size() + 4, 0xEE);
  TdwMemory::WriteInt16(key.data(), static_cast<int32_t>(Offset),
                        static_cast<int16_t>(Text.size()));
  for (size_t i = 0; i < Text.size(); ++i)
    TdwMemory::WriteInt16(key.data(), static_cast<int32_t>(Offset + 2 + 2 * i),
                          static_cast<int16_t>(Text[i]));
  TdwMemory::WriteInt32(key.data(), static_cast<int32_t>(Offset + 2 + 2 * Text.size()), Number);
  return key;
}

TEST(IndexKeyCompare, FullTextKeysIgnoreCaseThenOrderByNumber) {
  const struct {
    std::u16string A;
    int32_t NA;
    std::u16string B;
    int32_t NB;
    int16_t Result;
  } cases[] = {
      {u"Motor", 1, u"MOTOR", 1, 0},    {u"motor", 2, u"MOTOR", 1, 1},
      {u"motor", -5, u"Motor", 3, -1},  {u"alma", 9, u"körte", 1, -1},
      {u"motorház", 1, u"motor", 9, 1}, {u"", 1, u"a", 0, -1},
      {u"Árvíz", 1, u"árvíz", 1, 0},
  };
  for (const auto& c : cases) {
    // Unaligned, different offsets: the texts are found where the offsets say.
    const Bytes a = FtKey(3, c.A, c.NA), b = FtKey(6, c.B, c.NB);
    EXPECT_EQ(TTdbRelation::CompareFTKeys(a.data(), 3, b.data(), 6), c.Result)
        << Text(c.A) << " / " << Text(c.B);
    EXPECT_EQ(TTdbRelation::CompareFTKeys(b.data(), 6, a.data(), 3), -c.Result);
  }
  // Accents still count: only case is ignored.
  const Bytes a = FtKey(0, u"arviz", 1), b = FtKey(0, u"árvíz", 1);
  EXPECT_NE(TTdbRelation::CompareFTKeys(a.data(), 0, b.data(), 0), 0);
}

// Name String(10), Id LongInt: an index "Name, Id" over real files.
class IndexRanges : public IndexKeys {
 protected:
  void SetUp() override {
    IndexKeys::SetUp();
    std::vector<std::unique_ptr<TTdbColumnDef>> cols;
    cols.push_back(TextColumn(u"Name", kTdbColString, 10, 6));
    cols.push_back(LevelColumn(u"Id", kTdbColLongInt, 6));
    Open(6, std::move(cols));
    ASSERT_EQ(Table.CreateIndex(u"ByName", u"Name,Id", false, 0, {}), 0);
    ASSERT_TRUE(Table.CheckIndexOpen(0, false));  // a built index is left closed
    Def = Table.GetIndexFile(0)->IndexDef();
  }
  Bytes Info() { return Bytes(static_cast<size_t>(TTdbLongIndexInfo::kSize), 0); }
  Bytes Record(std::u16string_view Name, int32_t Id) {
    Bytes r = NewRecord();
    SetText(r, 1, Name);
    SetInt32(r, 2, Id);
    return r;
  }

  const TTdbSortDef* Def = nullptr;
};

TEST_F(IndexRanges, MissingLevelsGetTheirTypesBoundByRecordNumber) {
  Bytes upper = Info(), lower = Info();
  ASSERT_EQ(Table.StringToIndex(0, u"abc", 2147483647, u',', upper), 0);
  ASSERT_EQ(Table.StringToIndex(0, u" abc ", 1, u',', lower), 0);
  EXPECT_EQ(TdwMemory::ReadInt32(upper.data(), 0), 2147483647);
  EXPECT_EQ(TdwMemory::ReadInt32(lower.data(), 0), 1);
  // The bounds are the keys of "abc" with the largest and the smallest Id.
  EXPECT_TRUE(
      Table.IsSameIndexKey(upper.data(), Key(Record(u"abc", INT32_MAX), *Def, 1).data(), *Def));
  EXPECT_TRUE(
      Table.IsSameIndexKey(lower.data(), Key(Record(u"abc", INT32_MIN), *Def, 1).data(), *Def));
  const Bytes same = Key(Record(u"abc", 5), *Def, 3);
  bool unique = true;
  EXPECT_TRUE(Table.IndexLess(lower.data(), same.data(), *Def, 0, unique));
  EXPECT_TRUE(Table.IndexLess(same.data(), upper.data(), *Def, 0, unique));
}

TEST_F(IndexRanges, FilterRangeBoundsAreInclusive) {
  Bytes lower = Info(), upper = Info();
  ASSERT_EQ(Table.CalcRangeInfo(tatIndex, 0, u"b", lower, u',', true), 0);
  ASSERT_EQ(Table.CalcRangeInfo(tatIndex, 0, u"d,5", upper, u',', false), 0);
  const struct {
    std::u16string Name;
    int32_t Id;
    int16_t Outside;
  } cases[] = {{u"a", 9, 1}, {u"b", INT32_MIN, 0}, {u"c", 0, 0},
               {u"d", 5, 0}, {u"d", 6, 1},         {u"e", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.Name) + std::to_string(c.Id));
    const Bytes test = Key(Record(c.Name, c.Id), *Def, 7);
    EXPECT_EQ(Table.TestFilterRange(0, lower.data(), upper.data(), test.data(), 0), c.Outside);
  }
  const Bytes beyond = Key(Record(u"z", 0), *Def, 1);
  EXPECT_EQ(Table.TestFilterRange(0, lower.data(), nullptr, beyond.data(), 0), 0);
}

TEST_F(IndexRanges, RangeByRecordNumberOrByKeyReportsFailures) {
  Bytes info = Info();
  Services.ClearLastError();
  EXPECT_EQ(Table.CalcRangeInfo(tatRecordNo, 0, u"12x", info, u',', true), 46);
  EXPECT_EQ(Services.LastErrorCode(), 0);
  EXPECT_EQ(Table.CalcRangeInfo(tatRecordNo, 0, u"12", info, u',', true), 0);
  EXPECT_EQ(TdwMemory::ReadInt32(info.data(), 0), 12);

  // A bound that does not convert, or an index that is not there, is no
  // open range.
  EXPECT_LT(Table.CalcRangeInfo(tatIndex, 0, u"b,x12", info, u',', true), 0);
  EXPECT_NE(Services.LastErrorCode(), 0);
  EXPECT_EQ(Table.CalcRangeInfo(tatIndex, 7, u"b", info, u',', true), -28);
}

TEST_F(IndexRanges, KeysBackToValuesAndText) {
  const Bytes key = Key(Record(u"abc", 5), *Def, 3);
  TTdbDataValue value;
  const TTdbDataType* idType = Table.ColumnDefs()[1]->DataType();
  ASSERT_TRUE(Table.GetValueFromIndex(0, key, value, 2));  // behind the packed "abc"
  EXPECT_EQ(idType->GetInteger(value), 5);
  std::u16string text;
  Table.IndString(Record(u"  abc", 5), 0, text);
  EXPECT_EQ(text, u"abc, 5");

  Bytes partial = Info();
  ASSERT_EQ(Table.StringToIndex(0, u"abc", 1, u',', partial), 0);
  Table.CompleteIndexInfo(partial, 0, 1, true);
  EXPECT_TRUE(
      Table.IsSameIndexKey(partial.data(), Key(Record(u"abc", INT32_MAX), *Def, 1).data(), *Def));
  Table.CompleteIndexInfo(partial, 0, 1, false);
  EXPECT_TRUE(
      Table.IsSameIndexKey(partial.data(), Key(Record(u"abc", INT32_MIN), *Def, 1).data(), *Def));
}

TEST_F(IndexRanges, IndexFieldPositions) {
  int16_t pos = 0;
  EXPECT_EQ(Table.FindIndexField(2, 0, pos), 2);
  EXPECT_EQ(pos, 11);
  EXPECT_EQ(Table.FindIndexField(1, 0, pos), 1);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(Table.FindIndexField(3, 0, pos), -1);
  EXPECT_EQ(pos, -1);
}

}  // namespace
