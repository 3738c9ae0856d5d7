#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "tests/engine/core/ValueTestHelpers.h"

using namespace tdb;
using namespace tdb::valuetest;

namespace {

using T = TTdbDataType;

// The Windows-1250 bytes of kHungarian.
const std::string kHungarianAnsi = "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";

// The first N bytes of an inline value's image.
Bytes Image(const TTdbDataValue& V, int32_t N) {
  const auto* p = static_cast<const uint8_t*>(V.DataPtr());
  return Bytes(p, p + N);
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes out;
  for (const Bytes& p : Parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------
// Images.

TEST(StringValues, ImagesFollowTheSlotLayoutOfTheLevel) {
  struct Case {
    const char* Name;
    const TTdbStringType* Type;
    std::u16string Text;
    Bytes Expected;  // the leading bytes of the image
    int16_t DataSize;
  };
  const Bytes room17(17, 0);
  const Case cases[] = {
      {"String(20) nullable level 6", Str(20, true, 6), u"abc",
       Concat({{1, 3, 'a', 'b', 'c'}, room17}), 22},
      {"String(20) nullable level 4", Str(20, true, 4), u"abc",
       Concat({{3, 'a', 'b', 'c'}, room17, {1}}), 22},
      {"String(5) level 6", Str(5, false, 6), u"abc", {3, 'a', 'b', 'c', 0, 0}, 6},
      {"String(300) level 6", Str(300, false, 6), u"abc", {3, 0, 'a', 'b', 'c'}, 302},
      {"WideString(3) nullable level 6",
       WStr(3, true, 6),
       u"\u0151",
       {1, 1, 0, 0x51, 0x01, 0, 0, 0, 0},
       9},
      {"WideString(3) nullable level 5",
       WStr(3, true, 5),
       u"\u0151",
       {1, 0, 0x51, 0x01, 0, 0, 0, 0, 1},
       9},
      // Unbounded images carry the indicator first at every level.
      {"Memo nullable level 4",
       T::GetStringType(kTdbColMemo, true, 0, u"", 4),
       u"ab",
       {1, 2, 0, 0, 0, 'a', 'b'},
       32767},
      {"WideMemo level 2",
       T::GetStringType(kTdbColWideMemo, false, 0, u"", 2),
       u"\u00E9",
       {1, 0, 0, 0, 0xE9, 0},
       32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwnedValue v;
    c.Type->SetWideString(v, c.Text);
    EXPECT_EQ(v.ColumnType, c.Type->ColumnType());
    EXPECT_EQ(Image(v, static_cast<int32_t>(c.Expected.size())), c.Expected);
    EXPECT_EQ(c.Type->DataSize(), c.DataSize);
    EXPECT_EQ(c.Type->GetLength(v), static_cast<int32_t>(c.Text.size()));
    EXPECT_EQ(c.Type->GetLength(v.DataPtr()), static_cast<int32_t>(c.Text.size()));
    EXPECT_EQ(c.Type->GetWideString(v), c.Text);
    if (c.Type->Nullable()) {
      c.Type->SetNull(v);
      EXPECT_TRUE(c.Type->IsNull(v));
      EXPECT_EQ(c.Type->GetWideString(v), u"");
      // Only the indicator changed: the characters are still there.
      c.Type->SetLength(v, static_cast<int32_t>(c.Text.size()));
      EXPECT_TRUE(c.Type->IsNull(v));
    }
  }
}

TEST(StringValues, TextIsCutToTheMaximumLength) {
  const TTdbStringType* s = Str(20);
  TOwnedValue v;
  const std::string thirty(30, 'x');
  s->SetAnsiString(v, thirty);
  EXPECT_EQ(s->GetLength(v), 20);
  EXPECT_EQ(s->GetAnsiString(v), std::string(20, 'x'));
  EXPECT_EQ(s->GetSize(v), 1 + 1 + 20);
  const TTdbStringType* w = WStr(4);
  TOwnedValue wv;
  w->SetWideString(wv, kHungarian);
  EXPECT_EQ(w->GetWideString(wv), kHungarian.substr(0, 4));
  EXPECT_EQ(w->GetSize(wv), 1 + 2 + 8);
}

TEST(StringValues, DefaultsMinimaAndMaxima) {
  const TTdbStringType* s = Str(20, true, 6);
  TOwnedValue v;
  s->GetDefault(v);
  EXPECT_FALSE(s->IsNull(v));
  EXPECT_EQ(s->GetLength(v), 0);
  s->GetMinimum(v);
  EXPECT_TRUE(s->IsNull(v));
  Str(20, true, 3)->GetMinimum(v);
  EXPECT_FALSE(Str(20, true, 3)->IsNull(v));
  s->GetMaximum(v);
  EXPECT_EQ(s->GetAnsiString(v), std::string(1, '\0'));
  // A full value has no room for the fill character.
  s->SetAnsiString(v, std::string(20, 'z'));
  s->GetMaximumFill(v);
  EXPECT_EQ(s->GetAnsiString(v), std::string(20, 'z'));
  const TTdbStringType* w = WStr(3, false);
  TOwnedValue wv;
  w->SetWideString(wv, u"ab");
  w->GetMaximumFill(wv);
  EXPECT_EQ(w->GetWideString(wv), std::u16string(u"ab\0", 3));
}

TEST(StringValues, NullNeedsANullableType) {
  std::u16string msg;
  TOwnedValue v;
  EXPECT_EQ(ErrorCode([&] { Str(10, false)->SetNull(v); }, &msg), 47);
  EXPECT_EQ(msg, u"\"VARCHAR(10)\" does not accept NULL values");
  EXPECT_EQ(ErrorCode([&] { Type(kTdbColBlob, false)->SetNull(v); }), 47);
  // A fresh value of a nullable type gets its buffer and is null.
  Str(10)->SetNull(v);
  EXPECT_TRUE(Str(10)->IsNull(v));
  EXPECT_EQ(v.ColumnType, kTdbColString);
  // A value without image is the empty string, not null.
  TTdbDataValue empty;
  EXPECT_FALSE(Str(10)->IsNull(empty));
  EXPECT_EQ(Str(10)->GetLength(empty), 0);
  EXPECT_EQ(std::string(Str(10)->GetAnsiString(empty)), "");
}

// ---------------------------------------------------------------------------
// Ansi and wide text.

TEST(StringValues, HungarianTextRoundTripsThroughAnsiAndWideValues) {
  for (int16_t level : {1, 4, 6}) {
    SCOPED_TRACE(level);
    const auto* ansi = static_cast<const TTdbAnsiStringType*>(Str(40, true, level));
    const TTdbStringType* wide = WStr(40, true, level);
    TOwnedValue a, w, back;
    // Wide text into an Ansi value: Windows-1250 bytes, every letter kept.
    ansi->SetWideString(a, kHungarian);
    EXPECT_EQ(ansi->GetAnsiString(a), kHungarianAnsi);
    EXPECT_EQ(ansi->GetWideString(a), kHungarian);
    // Ansi bytes into a wide value.
    wide->SetAnsiString(w, kHungarianAnsi);
    EXPECT_EQ(wide->GetWideString(w), kHungarian);
    EXPECT_EQ(wide->GetAnsiString(w), kHungarianAnsi);
    // Assignments both ways.
    ansi->Assign(back, w, wide);
    EXPECT_EQ(ansi->GetAnsiString(back), kHungarianAnsi);
    wide->Assign(back, a, ansi);
    EXPECT_EQ(wide->GetWideString(back), kHungarian);
    // The composing conversion takes decomposed accents as one letter.
    ansi->SetAsWideString(a, u"o\u030B \u00E1");
    EXPECT_EQ(ansi->GetAnsiString(a), "\xF5 \xE1");
    EXPECT_EQ(ansi->GetLength(a), 3);
  }
}

TEST(StringValues, CharactersTheCodePageLacksBecomeQuestionMarks) {
  const TTdbStringType* ansi = Str(10);
  TOwnedValue v;
  ansi->SetWideString(v, u"a\u4E2Db\U0001F600c");
  EXPECT_EQ(ansi->GetAnsiString(v), "a?b?c");
  const TTdbStringType* wide = WStr(10);
  TOwnedValue w;
  wide->SetWideString(w, u"\u4E2D\u0151");
  EXPECT_EQ(wide->GetAnsiString(w), "?\xF5");
}

TEST(StringValues, AssignCopiesAndCopyToSharesReferences) {
  const TTdbStringType* s = Str(20);
  TOwnedValue a, b, empty;
  s->SetAnsiString(a, std::string_view("alma"));
  s->CopyTo(a, b);
  s->SetAnsiString(b, std::string_view("korte"));
  EXPECT_EQ(s->GetAnsiString(a), "alma");
  // Assigning a value to itself keeps it.
  s->Assign(a, a, s);
  EXPECT_EQ(s->GetAnsiString(a), "alma");
  // An empty other empties the value, a null one makes it null.
  s->Assign(b, empty, s);
  EXPECT_TRUE(T::IsEmpty(b));
  TOwnedValue n;
  s->SetNull(n);
  s->Assign(b, n, s);
  EXPECT_TRUE(s->IsNull(b));
  // Other kinds through their text.
  TOwnedValue c;
  Type(kTdbColChar)->SetAnsiString(c, std::string_view("\xF5"));
  s->Assign(b, c, Type(kTdbColChar));
  EXPECT_EQ(s->GetAnsiString(b), "\xF5");

  Bytes slot(s->DataSize(), 0);
  TOwnedValue ref, copy;
  s->SetReference(ref, slot.data());
  s->SetAnsiString(ref, std::string_view("ref"));
  s->CopyTo(ref, copy);
  EXPECT_TRUE(T::IsReference(copy));
  s->SetAnsiString(copy, std::string_view("slot"));
  EXPECT_EQ(s->GetAnsiString(ref), "slot");
}

TEST(StringValues, AnInlineBufferOnlyGrows) {
  const TTdbStringType* s = Str(100);
  TOwnedValue v;
  s->SetAnsiString(v, std::string_view("a"));
  const void* buffer = v.DataPtr();
  EXPECT_GE(v.YSize(), s->DataSize());
  s->SetAnsiString(v, std::string(100, 'b'));
  s->SetAnsiString(v, std::string_view("c"));
  EXPECT_EQ(v.DataPtr(), buffer);

  // Unbounded values start with room for 80 characters.
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, true, 0, u"", 6);
  TOwnedValue m;
  memo->SetAnsiString(m, std::string_view("x"));
  EXPECT_EQ(m.YSize(), 1 + 4 + 80);
  const std::string longText(5000, 'y');
  memo->SetAnsiString(m, longText);
  EXPECT_EQ(memo->GetAnsiString(m), longText);
  const void* grown = m.DataPtr();
  memo->SetAnsiString(m, std::string_view("short"));
  EXPECT_EQ(m.DataPtr(), grown);
  EXPECT_EQ(memo->GetAnsiString(m), "short");
}

// A value of a type with a large room starts small and grows with its text:
// every length it takes in turn, shrinking and growing again, past its
// first room and up to the longest allowed text (and beyond, which is cut),
// reads back whole; null and the text after it, comparison, concatenation
// and the maximum fill behave as with a whole image. A nullable type below
// level 6 keeps its indicator after the room and so its whole image.
TEST(StringValues, TextsGrowAndShrinkWithinTheirRoom) {
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, true, 0, u"", 6);
  const TTdbStringType* types[] = {
      Str(TTdbStringType::kMaxAnsiLength / 2),  // the language's text types
      WStr(TTdbStringType::kMaxWideLength),
      Str(TTdbStringType::kMaxAnsiLength, false),
      Str(2000, true, 4),
      WStr(1000, true, 5),
      memo,
  };
  const int32_t lengths[] = {1, 0, 79, 80, 81, 700, 3, 40000, 5, 16382, 0, 200};
  for (const TTdbStringType* t : types) {
    SCOPED_TRACE(dwUtf16ToUtf8(t->GetSqlName()) + " level " + std::to_string(t->Level()));
    const bool bounded = !t->IsUnbounded();
    TOwnedValue v;
    t->SetWideString(v, u"x");
    if (bounded && t->Level() == 6) {
      EXPECT_LT(v.YSize(), 512);
    }
    int32_t step = 0;
    for (int32_t asked : lengths) {
      SCOPED_TRACE(asked);
      const char16_t c = static_cast<char16_t>(u'a' + step++ % 26);
      t->SetWideString(v, std::u16string(static_cast<size_t>(asked), c));
      const int32_t kept = std::min(asked, t->MaxLength());
      EXPECT_EQ(t->GetLength(v), kept);
      EXPECT_EQ(t->GetWideString(v), std::u16string(static_cast<size_t>(kept), c));
      EXPECT_FALSE(t->IsNull(v));
      if (bounded) {
        EXPECT_LE(v.YSize(), t->DataSize());
      }
      if (t->Nullable()) {
        t->SetNull(v);
        EXPECT_TRUE(t->IsNull(v));
        t->SetWideString(v, std::u16string(static_cast<size_t>(asked), c));
        EXPECT_FALSE(t->IsNull(v));
        EXPECT_EQ(t->GetLength(v), kept);
      }
    }
    // Texts that differ only past their first room compare by it.
    TOwnedValue a, b;
    std::u16string text(500, u'm');
    t->SetWideString(a, text);
    text.back() = u'n';
    t->SetWideString(b, text);
    EXPECT_EQ(T::Compare(a, b, t, t, TStrCmpOptions{}), TTdbCompareResult::crLess);
    // A concatenation fills the longest text of its type.
    const TTdbDataType* joined = T::GetResultDataType(dboPlus, t, t);
    ASSERT_NE(joined, nullptr);
    TOwnedValue sum;
    T::Calculate(dboPlus, a, b, sum, t, t, joined);
    EXPECT_EQ(joined->GetWideString(sum).size(),
              std::min<size_t>(1000, size_t(joined->AsStringType()->MaxLength())));
    if (bounded) {
      // The maximum fill appends to a text that fills all but one character.
      t->SetWideString(a, std::u16string(size_t(t->MaxLength() - 1), u'q'));
      t->GetMaximumFill(a);
      EXPECT_EQ(t->GetLength(a), t->MaxLength());
      EXPECT_EQ(t->GetWideString(a).back(), u'\0');
    }
  }
}

// Ansi text written again and again into one value, as a walk reads a column
// of every row, reads back as the same text written into a fresh value: the
// prefix of each width, the indicator before and after the room (also after
// a null), texts cut to the maximum, the empty text and a text taken from
// the value's own characters.
TEST(StringValues, TextRewrittenIntoOneValueIsTheTextOfAFreshOne) {
  const TTdbStringType* types[] = {
      Str(40),         Str(40, false),    Str(12, true, 5),
      Str(300, false), Str(600, true, 6), T::GetStringType(kTdbColMemo, true, 0, u"", 6),
  };
  const std::string texts[] = {"motor-1",          "",     std::string(700, 'w'), "ab",
                               "motor-999999 xyz", "\xC1", std::string(12, 'z'),  "c"};
  for (const TTdbStringType* t : types) {
    SCOPED_TRACE(dwUtf16ToUtf8(t->GetSqlName()) + " level " + std::to_string(t->Level()));
    TOwnedValue reused;
    int step = 0;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.size());
      if (t->Nullable() && step++ % 2 == 1) t->SetNull(reused);
      t->SetAnsiString(reused, text.data(), static_cast<int32_t>(text.size()));
      TOwnedValue fresh;
      t->SetAnsiString(fresh, text.data(), static_cast<int32_t>(text.size()));
      EXPECT_FALSE(t->IsNull(reused));
      EXPECT_EQ(t->GetLength(reused), t->GetLength(fresh));
      EXPECT_EQ(t->GetAnsiString(reused), t->GetAnsiString(fresh));
      EXPECT_EQ(T::Compare(reused, fresh, t, t, TStrCmpOptions{}), TTdbCompareResult::crEqual);
    }
    // The value's own characters, one on.
    t->SetAnsiString(reused, std::string_view("0123456789"));
    t->SetAnsiString(reused, t->GetPAnsiChar(reused) + 1, 9);
    EXPECT_EQ(t->GetAnsiString(reused), "123456789");
  }
}

// A reference to another value may be written up to the other type's
// longest text, however short the text the other value held.
TEST(StringValues, AReferenceToAShortTextHasItsTypesWholeRoom) {
  for (const TTdbStringType* t :
       {Str(TTdbStringType::kMaxAnsiLength / 2), WStr(TTdbStringType::kMaxWideLength)}) {
    SCOPED_TRACE(t->MaxLength());
    TOwnedValue owner, ref;
    t->SetWideString(owner, u"ab");
    t->SetReference(ref, owner, t);
    t->SetWideString(ref, std::u16string(size_t(t->MaxLength()) + 10, u'r'));
    EXPECT_EQ(t->GetLength(owner), t->MaxLength());
    EXPECT_EQ(t->GetWideString(owner), std::u16string(size_t(t->MaxLength()), u'r'));
  }
}

TEST(StringValues, TextFromTheValuesOwnBufferSurvivesALargerLayout) {
  const TTdbStringType* s10 = Str(10);
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, true, 0, u"", 6);
  TOwnedValue v;
  s10->SetAnsiString(v, std::string_view("0123456789"));
  // The memo layout needs a larger buffer, which moves the text handed in.
  memo->SetAnsiString(v, s10->GetPAnsiChar(v), 10);
  EXPECT_EQ(memo->GetAnsiString(v), "0123456789");
  // Wide units from an image where they lie at an odd offset.
  const auto* wmemo =
      static_cast<const TTdbWideStringType*>(T::GetStringType(kTdbColWideMemo, true, 0, u"", 6));
  TOwnedValue w, a;
  wmemo->SetWideString(w, std::u16string(79, u'\u0151'));
  EXPECT_EQ(wmemo->GetCharPtr(w), static_cast<const uint8_t*>(w.DataPtr()) + 5);
  memo->Assign(a, w, wmemo);
  EXPECT_EQ(memo->GetAnsiString(a), std::string(79, '\xF5'));
  wmemo->SetWideString(w, u"x");
  wmemo->Assign(w, a, memo);
  EXPECT_EQ(wmemo->GetWideString(w), std::u16string(79, u'\u0151'));
}

// ---------------------------------------------------------------------------
// References.

// A reference into a record slot reads and writes what the record codec
// reads and writes, for both string kinds at every level that has them.
TEST(StringValues, ReferencesAgreeWithTheRecordCodec) {
  constexpr int32_t off = 3;
  for (int16_t level = 1; level <= 6; ++level) {
    for (bool nullable : {false, true}) {
      // Levels 1 to 3 have no indicator for strings.
      if (nullable && level <= 3) continue;
      for (int32_t length : {30, 255, 300}) {
        for (bool wide : {false, true}) {
          if (wide && length > 30) continue;
          SCOPED_TRACE(std::to_string(level) + (nullable ? " nullable " : " ") +
                       std::to_string(length) + (wide ? " wide" : ""));
          const TTdbStringType* t =
              wide ? WStr(length, nullable, level) : Str(length, nullable, level);
          const int32_t size = t->DataSize();
          const bool hasNull = t->HasNullByte();
          Bytes rec(off + size + 2, 0xCC);
          TOwnedValue ref;
          t->SetReference(ref, rec.data() + off);
          t->SetWideString(ref, kHungarian);
          std::u16string read;
          if (wide)
            EXPECT_TRUE(TdbGetFieldWideString(rec, off, size, hasNull, level, read));
          else
            EXPECT_TRUE(TdbGetFieldAnsiString(rec, off, size, hasNull, level, read));
          EXPECT_EQ(read, kHungarian);
          if (wide)
            TdbSetFieldWideString(rec, off, size, hasNull, level, u"T\u00FCk\u00F6r", false);
          else
            TdbSetFieldAnsiString(rec, off, size, hasNull, level, u"T\u00FCk\u00F6r", false);
          EXPECT_EQ(t->GetWideString(ref), u"T\u00FCk\u00F6r");
          if (nullable) {
            t->SetNull(ref);
            EXPECT_TRUE(TdbIsFieldNull(rec, t->ColumnType(), off, size, hasNull, level));
            TdbSetFieldAnsiString(rec, off, size, hasNull, level, std::string_view("x"), false);
            EXPECT_FALSE(t->IsNull(ref));
          }
          // Too long a text stays in the slot.
          t->SetWideString(ref, std::u16string(400, u'w'));
          EXPECT_EQ(t->GetLength(ref), length);
          EXPECT_EQ(rec[off - 1], 0xCC);
          EXPECT_EQ(rec[off + size], 0xCC);
          // An inline copy holds the record's image.
          TOwnedValue copy;
          t->Assign(copy, ref, t);
          EXPECT_FALSE(T::IsReference(copy));
          EXPECT_EQ(Image(copy, size), Bytes(rec.begin() + off, rec.begin() + off + size));
        }
      }
    }
  }
}

TEST(StringValues, AReferenceToAnotherValueStaysWithinItsImage) {
  // An unbounded owner has room for 80 characters; a longer text written
  // through a reference to it is cut there.
  const TTdbStringType* memo = T::GetStringType(kTdbColMemo, true, 0, u"", 6);
  TOwnedValue owner, ref;
  memo->SetReference(ref, owner, memo);  // the empty owner gets its buffer
  EXPECT_EQ(owner.ColumnType, kTdbColMemo);
  memo->SetAnsiString(ref, std::string(500, 'r'));
  EXPECT_EQ(memo->GetLength(owner), 80);
  EXPECT_EQ(memo->GetAnsiString(owner), std::string(80, 'r'));

  // A shorter type may look at a longer image of the same layout.
  const TTdbStringType* s20 = Str(20, false);
  const TTdbStringType* s10 = Str(10, false);
  TOwnedValue long20, short10;
  s20->SetAnsiString(long20, std::string_view("0123456789abc"));
  s10->SetReference(short10, long20, s20);
  EXPECT_EQ(s10->GetAnsiString(short10), "0123456789");
  s10->SetAnsiString(short10, std::string_view("xy"));
  EXPECT_EQ(s20->GetAnsiString(long20), "xy");
  // A reference to a reference keeps the room of the slot.
  TOwnedValue second;
  s20->SetReference(second, short10, s10);
  s20->SetAnsiString(second, std::string(20, 'z'));
  EXPECT_EQ(s20->GetLength(long20), 20);

  // Layouts that differ are refused.
  std::u16string msg;
  TOwnedValue other;
  EXPECT_EQ(ErrorCode([&] { WStr(20, false)->SetReference(other, long20, s20); }, &msg), 44);
  EXPECT_EQ(msg, u"Type mismatch: String->String");
  TOwnedValue last;
  Str(10, true, 5)->SetAnsiString(last, std::string_view("a"));
  EXPECT_EQ(ErrorCode([&] { Str(20, true, 5)->SetReference(other, last, Str(10, true, 5)); }), 44);
  EXPECT_EQ(ErrorCode([&] { Str(20, true, 6)->SetReference(other, long20, s20); }), 44);
}

// ---------------------------------------------------------------------------
// Matching.

TEST(StringValues, MatchingUnderTheBuiltInCollation) {
  struct Case {
    const TTdbStringType* Type;
    std::u16string Text;
    std::u16string Pattern;
    char16_t Escape;
    bool Matches;
  };
  const Case cases[] = {
      {Str(40), u"k\u00F6rte", u"K%", 0, true},
      {Str(40), u"k\u00F6rte", u"k_rte", 0, true},
      // Accents count, case does not.
      {Str(40), u"k\u00F6rte", u"KORTE", 0, false},
      {Str(40), u"K\u00D6RTE", u"k\u00F6rte", 0, true},
      {Str(40), u"100%", u"100\\%", u'\\', true},
      {Str(40), u"1000", u"100\\%", u'\\', false},
      {WStr(40), kHungarian, u"%T\u0170R\u0150%", 0, false},
      {WStr(40), kHungarian, u"%t\u0171r\u0151%", 0, true},
      {Str(40), kHungarian, u"%t\u0171r\u0151%", 0, true},
      {Str(40, true, 6, u"Hungarian"), kHungarian, u"%T\u0170R\u0150%", 0, true},
      {WStr(40, true, 6, u"Hungarian"), kHungarian, u"%T\u0170R\u0150 T\u00DC%", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Text + u" LIKE " + c.Pattern));
    TOwnedValue text;
    c.Type->SetWideString(text, c.Text);
    // The pattern as Ansi and as wide value.
    for (const TTdbStringType* pt : {Str(40), WStr(40)}) {
      TOwnedValue pattern;
      pt->SetWideString(pattern, c.Pattern);
      EXPECT_EQ(c.Type->Matches(text, pattern, pt, u'%', u'_', c.Escape), c.Matches);
    }
  }
  // Null on either side matches nothing.
  TOwnedValue text, pattern;
  Str(10)->SetAnsiString(text, std::string_view("a"));
  Str(10)->SetNull(pattern);
  EXPECT_FALSE(Str(10)->Matches(text, pattern, Str(10), u'%', u'_', 0));
  EXPECT_FALSE(Str(10)->Matches(pattern, text, Str(10), u'%', u'_', 0));
}

// ---------------------------------------------------------------------------
// Class operations.

TEST(StringValues, MaximumLengthFromSlotSizeAndCollations) {
  struct Case {
    int16_t Code;
    bool Nullable;
    int32_t Size;
    int32_t MaxLength;
  };
  for (const Case& c : {Case{kTdbColString, false, 21, 20}, Case{kTdbColString, true, 22, 20},
                        Case{kTdbColString, false, 256, 255}, Case{kTdbColString, false, 302, 300},
                        Case{kTdbColString, true, 303, 300}, Case{kTdbColWideString, false, 42, 20},
                        Case{kTdbColWideString, true, 43, 20}, Case{kTdbColString, false, 0, 0}}) {
    EXPECT_EQ(TTdbStringType::CalcMaxLength(c.Code, c.Nullable, c.Size, 6), c.MaxLength) << c.Size;
    if (c.MaxLength > 0 && c.Code == kTdbColString) {
      EXPECT_EQ(Str(c.MaxLength, c.Nullable)->DataSize(), c.Size);
    }
  }
  EXPECT_TRUE(TTdbStringType::IsSupportedCollation(u""));
  EXPECT_TRUE(TTdbStringType::IsSupportedCollation(u"DuzudOZ"));
  EXPECT_TRUE(TTdbStringType::IsSupportedCollation(u"Hungarian_CS_AI"));
  EXPECT_FALSE(TTdbStringType::IsSupportedCollation(u"Klingon"));
}

// ---------------------------------------------------------------------------
// Binary values.

TEST(StringValues, BinaryValuesHoldTheirBytes) {
  const TTdbDataType* blob = Type(kTdbColBlob, false);
  TOwnedValue v;
  EXPECT_TRUE(blob->IsNull(v));  // length 0 is null, nullable or not
  blob->SetBytes(v, "abc", "de", 3, 2);
  EXPECT_EQ(v.ColumnType, kTdbColBlob);
  EXPECT_EQ(blob->GetBytes(v), "abcde");
  EXPECT_EQ(blob->GetAnsiString(v), "abcde");
  EXPECT_EQ(blob->GetSize(v), 5);
  EXPECT_FALSE(blob->IsNull(v));
  // Pieces of the value's own bytes, in either order.
  const auto* own = static_cast<const char*>(v.BinaryValue().Blob);
  blob->SetBytes(v, own + 3, own, 2, 5);
  EXPECT_EQ(blob->GetBytes(v), "deabcde");
  std::string big(1000, 'b');
  own = static_cast<const char*>(v.BinaryValue().Blob);
  blob->SetBytes(v, own, big.data(), 7, 1000);
  EXPECT_EQ(blob->GetBytes(v), "deabcde" + big);
  blob->SetAnsiString(v, std::string_view("\0\x01", 2));
  EXPECT_EQ(blob->GetBytes(v), std::string("\0\x01", 2));

  // Copies are independent; other kinds leave the value alone.
  TOwnedValue copy;
  blob->CopyTo(v, copy);
  blob->SetBytes(copy, "z", nullptr, 1, 0);
  EXPECT_EQ(blob->GetBytes(v), std::string("\0\x01", 2));
  TOwnedValue number;
  Type(kTdbColInt16)->SetInteger(number, 5);
  blob->Assign(v, number, Type(kTdbColInt16));
  EXPECT_EQ(blob->GetBytes(v), std::string("\0\x01", 2));

  const TTdbDataType* nullableBlob = Type(kTdbColBlob, true);
  nullableBlob->SetNull(v);
  EXPECT_TRUE(nullableBlob->IsNull(v));
  EXPECT_EQ(nullableBlob->GetBytes(v), "");
  blob->DoneValue(v);
  EXPECT_TRUE(T::IsEmpty(v));

  EXPECT_EQ(T::GetSuperType(blob, nullableBlob), nullableBlob);
  EXPECT_TRUE(T::CanConvert(nullableBlob, blob, false));
  TOwnedValue converted;
  T::Convert(copy, converted, blob, nullableBlob, false);
  EXPECT_EQ(nullableBlob->GetBytes(converted), "z");
}

}  // namespace
