/*
 * Pins the exact bytes that the TdwMemory accessors, the dwStream functions and the WP string
 * routines produce and accept. Much of it is table-driven: a row holds a value, its golden bytes
 * and the calls to run, and a loop writes into a sentinel-filled buffer, compares the bytes and
 * their neighbours, then reads the value back. Unchecked reads take a pointer and an offset;
 * checked reads take a span and raise the error described by a TdwDamage if the form does not fit.
 * Stream helpers signal a short transfer with EReadError or EWriteError. The last tests cover
 * allocation, copying and filling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwUtils.h"

using namespace tdb;

namespace {

using Bytes = std::vector<uint8_t>;

// Buffers start filled with this byte, so that a write outside its form
// shows.
constexpr uint8_t kSentinel = 0xCC;

// The left operand is taken by value, so it can be extended and returned without changing the
// caller's bytes. Golden rows use this to join a length prefix and its payload.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies each char as one byte with no conversion, so code page text keeps its stored values.
Bytes AnsiBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Splits each unit by shifting, low byte first, so the expected bytes do not depend on the byte
// order of the host: 0x0151 gives 51 01.
Bytes WideBytes(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// There is no range check: from + count must not exceed the size of b. Callers allocate their
// buffers with room for the slices they take.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + from, b.begin() + from + count);
}

// ---------------------------------------------------------------------------
// Numbers

struct NumberCase {
  const char* Name;
  std::function<void(void*, int32_t)> Write;
  // Its length also sets the buffer size and the place where the trailing sentinels are expected.
  Bytes Golden;
  // Reads the value back unchecked at Ptr + Offset and checked from Buffer.
  std::function<bool(const void* Ptr, int32_t Offset, std::span<const uint8_t> Buffer)> ReadsBack;
};

// Builds the ReadsBack closure of a row from a pair of readers. Capture by copy is needed because
// the closure outlives this call. Comparing doubles with == works here because the chosen values,
// 1.0 and -2.5, are exact in binary.
template <typename T, typename Unchecked, typename Checked>
auto Reads(T expected, Unchecked unchecked, Checked checked) {
  return [=](const void* p, int32_t o, std::span<const uint8_t> b) {
    return unchecked(p, o) == expected && checked(b, o, TdwDamage{}) == expected;
  };
}

TEST(ByteCodec, NumbersAreLittleEndianAtAnyOffset) {
  // The first three fields are stored low byte first, so 0x00112233 becomes 33 22 11 00, while the
  // last eight bytes keep their order. Distinct byte values make any swap visible.
  const TGUID guid{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  const NumberCase cases[] = {
      {"Int8",
       [](void* p, int32_t o) { TdwMemory::WriteInt8(p, o, -2); },
       {0xFE},
       Reads(int8_t{-2}, TdwMemory::ReadInt8, TdwMemory::ReadInt8Checked)},
      {"UInt8",
       [](void* p, int32_t o) { TdwMemory::WriteUInt8(p, o, 200); },
       {0xC8},
       Reads(uint8_t{200}, TdwMemory::ReadUInt8, TdwMemory::ReadUInt8Checked)},
      {"Int16",
       [](void* p, int32_t o) { TdwMemory::WriteInt16(p, o, 0x1234); },
       {0x34, 0x12},
       Reads(int16_t{0x1234}, TdwMemory::ReadInt16, TdwMemory::ReadInt16Checked)},
      {"Int16 negative",
       [](void* p, int32_t o) { TdwMemory::WriteInt16(p, o, -2); },
       {0xFE, 0xFF},
       Reads(int16_t{-2}, TdwMemory::ReadInt16, TdwMemory::ReadInt16Checked)},
      {"Int32",
       [](void* p, int32_t o) { TdwMemory::WriteInt32(p, o, 0x12345678); },
       {0x78, 0x56, 0x34, 0x12},
       Reads(int32_t{0x12345678}, TdwMemory::ReadInt32, TdwMemory::ReadInt32Checked)},
      {"Int32 min",
       [](void* p, int32_t o) { TdwMemory::WriteInt32(p, o, INT32_MIN); },
       {0x00, 0x00, 0x00, 0x80},
       Reads(int32_t{INT32_MIN}, TdwMemory::ReadInt32, TdwMemory::ReadInt32Checked)},
      {"Int64",
       [](void* p, int32_t o) { TdwMemory::WriteInt64(p, o, 0x0102030405060708); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
       Reads(int64_t{0x0102030405060708}, TdwMemory::ReadInt64, TdwMemory::ReadInt64Checked)},
      {"Int64 negative",
       [](void* p, int32_t o) { TdwMemory::WriteInt64(p, o, -2); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       Reads(int64_t{-2}, TdwMemory::ReadInt64, TdwMemory::ReadInt64Checked)},
      {"Double",
       [](void* p, int32_t o) { TdwMemory::WriteDouble(p, o, 1.0); },
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
       Reads(1.0, TdwMemory::ReadDouble, TdwMemory::ReadDoubleChecked)},
      {"Double negative",
       [](void* p, int32_t o) { TdwMemory::WriteDouble(p, o, -2.5); },
       {0, 0, 0, 0, 0, 0, 0x04, 0xC0},
       Reads(-2.5, TdwMemory::ReadDouble, TdwMemory::ReadDoubleChecked)},
      {"GUID",
       [&](void* p, int32_t o) { TdwMemory::WriteGuid(p, o, guid); },
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF},
       Reads(guid, TdwMemory::ReadGuid, TdwMemory::ReadGuidChecked)},
  };
  for (const NumberCase& c : cases) {
    // Offsets 1 and 3 make the wider values unaligned, so an accessor must not rely on alignment.
    for (int32_t offset : {0, 1, 3}) {
      SCOPED_TRACE(std::string(c.Name) + " at offset " + std::to_string(offset));
      // Two extra bytes after the form catch a write that runs too far. At offset 0 there is
      // nothing in front, so the check of the leading bytes passes trivially there.
      Bytes buf(offset + c.Golden.size() + 2, kSentinel);
      c.Write(buf.data(), offset);
      EXPECT_EQ(Slice(buf, offset, c.Golden.size()), c.Golden);
      EXPECT_TRUE(
          std::all_of(buf.begin(), buf.begin() + offset, [](uint8_t b) { return b == kSentinel; }));
      EXPECT_EQ(Slice(buf, offset + c.Golden.size(), 2), Bytes(2, kSentinel));
      EXPECT_TRUE(c.ReadsBack(buf.data(), offset, buf));
    }
  }
}

// Byte 0 is the exponent with a bias of 129, the top bit of byte 5 is the sign, and the other 39
// bits are the fraction after an implied 1, with byte 5 the most significant. For 82 00 00 00 00
// 20 the exponent is 130 - 129 = 1 and the fraction is 0x20 / 0x80 = 0.25, so the value is 1.25 *
// 2 = 2.5.
TEST(ByteCodec, Real48DecodesExponentMantissaAndSign) {
  struct Case {
    Bytes Stored;
    // A 39-bit fraction fits into the 52 bits of a double, so decoding loses nothing and exact
    // comparison is right.
    double Value;
  } const cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0.0},
      {{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0},  // exponent 0 means 0 whatever follows
      {{0x81, 0, 0, 0, 0, 0}, 1.0},
      {{0x81, 0, 0, 0, 0, 0x80}, -1.0},
      {{0x80, 0, 0, 0, 0, 0}, 0.5},
      {{0x82, 0, 0, 0, 0, 0x20}, 2.5},
      {{0x84, 0, 0, 0, 0, 0x20}, 10.0},
      {{0x84, 0, 0, 0, 0, 0xA0}, -10.0},
      {{0x81, 0, 0, 0, 0x80, 0}, 1.0 + std::ldexp(1.0, -8)},   // top bit of byte 4
      {{0x81, 0x01, 0, 0, 0, 0}, 1.0 + std::ldexp(1.0, -39)},  // lowest mantissa bit
      {{0x82, 0x21, 0xA2, 0xDA, 0x0F, 0x49}, 3.1415926535883045},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::ldexp(2.0 - std::ldexp(1.0, -39), 126)},
      {{0x01, 0, 0, 0, 0, 0}, std::ldexp(1.0, -128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    Bytes buf(1, kSentinel);
    // The form sits at offset 1 between two sentinels, eight bytes in all, the same shape as the
    // buffer written below.
    buf = buf + c.Stored + Bytes{kSentinel};
    EXPECT_EQ(TdwMemory::ReadReal48(buf.data(), 1), c.Value);
    EXPECT_EQ(TdwMemory::ReadReal48Checked(buf, 1), c.Value);

    // WriteReal48 takes the six stored bytes, not a double, so this checks that they are copied
    // unchanged, even for a zero with stray mantissa bytes.
    TdwReal48 r;
    std::memcpy(r.Bytes, c.Stored.data(), 6);
    Bytes out(8, kSentinel);
    TdwMemory::WriteReal48(out.data(), 1, r);
    EXPECT_EQ(out, buf);
  }
  // Index 10 is the row for pi, so inserting a row above it means changing this index. At this
  // exponent the lowest mantissa bit is worth 2^-38, about 3.6e-12, which is why the tolerance is
  // 1e-11.
  EXPECT_NEAR(TdwMemory::ReadReal48(cases[10].Stored.data(), 0), std::numbers::pi, 1e-11);
}

// ---------------------------------------------------------------------------
// Strings

enum class Form { BP, WPAnsi, WPWide, ZTAnsi, ZTWide };

const char* FormName(Form f) {
  switch (f) {
    case Form::BP:
      return "BP";
    case Form::WPAnsi:
      return "WP ANSI";
    case Form::WPWide:
      return "WP wide";
    case Form::ZTAnsi:
      return "ZT ANSI";
    case Form::ZTWide:
      return "ZT wide";
  }
  // Reached only if f holds a value that is none of the enumerators.
  return "?";
}

// Decides which text field of a row counts and which family of readers may be called.
bool IsWide(Form f) {
  return f == Form::WPWide || f == Form::ZTWide;
}

struct StringCase {
  // Selects the layout. BP is one length byte and the characters, WP is a two-byte count of
  // characters and then the characters, and ZT has no count but ends in a zero character, two
  // bytes wide in the wide form.
  Form F;
  std::string Ansi;     // the text for ANSI forms
  std::u16string Wide;  // the text for wide forms
  // For BP and WP, -1 means no limit beyond what the count can hold, 255 or 65535. For ZT, -1
  // stores an empty string, and the terminator comes on top of MaxLen.
  int32_t MaxLen;
  size_t Stored;  // characters kept after cutting
  Bytes Golden;
};

// Passes on the text field that suits the form; the other one is left empty in the table.
void WriteForm(const StringCase& c, void* p, int32_t o) {
  switch (c.F) {
    case Form::BP:
      return TdwMemory::WriteBPAnsiString(p, o, c.Ansi, c.MaxLen);
    case Form::WPAnsi:
      return TdwMemory::WriteWPAnsiString(p, o, c.Ansi, c.MaxLen);
    case Form::WPWide:
      return TdwMemory::WriteWPWideString(p, o, c.Wide, c.MaxLen);
    case Form::ZTAnsi:
      return TdwMemory::WriteZTAnsiString(p, o, c.Ansi, c.MaxLen);
    case Form::ZTWide:
      return TdwMemory::WriteZTWideString(p, o, c.Wide, c.MaxLen);
  }
}

// Any form but BP and WPAnsi ends up at the ZT reader, so callers must sort out wide forms with
// IsWide first.
std::string ReadAnsi(Form f, const void* p, int32_t o) {
  return f == Form::BP       ? TdwMemory::ReadBPAnsiString(p, o)
         : f == Form::WPAnsi ? TdwMemory::ReadWPAnsiString(p, o)
                             : TdwMemory::ReadZTAnsiString(p, o);
}

std::string ReadAnsiChecked(Form f, std::span<const uint8_t> b, int64_t o, const TdwDamage& d) {
  return f == Form::BP       ? TdwMemory::ReadBPAnsiStringChecked(b, o, d)
         : f == Form::WPAnsi ? TdwMemory::ReadWPAnsiStringChecked(b, o, d)
                             : TdwMemory::ReadZTAnsiStringChecked(b, o, d);
}

// Here too the last branch takes everything else, so an ANSI form passed in would be read as
// zero-terminated wide text.
std::u16string ReadWide(Form f, const void* p, int32_t o) {
  return f == Form::WPWide ? TdwMemory::ReadWPWideString(p, o) : TdwMemory::ReadZTWideString(p, o);
}

std::u16string ReadWideChecked(Form f, std::span<const uint8_t> b, int64_t o, const TdwDamage& d) {
  return f == Form::WPWide ? TdwMemory::ReadWPWideStringChecked(b, o, d)
                           : TdwMemory::ReadZTWideStringChecked(b, o, d);
}

std::vector<StringCase> StringCases() {
  // 300 is more than a length byte can hold. The count must be cut to 255 along with the text;
  // keeping only the low byte would give 44.
  const std::string x300(300, 'x');
  // 40000 is above 32767, so it shows that the two-byte count is unsigned: 0x9C40 is stored as 40
  // 9C.
  const std::string y40000(40000, 'y');
  // 70000 does not fit into 16 bits. Both count and text are cut to 65535, where plain truncation
  // would store 4464.
  const std::string y70000(70000, 'y');
  const std::u16string z40000(40000, u'z');
  const std::u16string z70000(70000, u'z');
  // These are 22 single-byte characters, several of them above 0x7F, so the bytes must pass
  // through without conversion or sign trouble.
  const std::string hungarian = "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";  // cp1250
  return {
      {Form::BP, "abc", {}, -1, 3, {3, 'a', 'b', 'c'}},
      {Form::BP, "abc", {}, 2, 2, {2, 'a', 'b'}},
      {Form::BP, "abc", {}, 0, 0, {0}},
      {Form::BP, "", {}, -1, 0, {0}},
      {Form::BP, hungarian, {}, -1, hungarian.size(), Bytes{22} + AnsiBytes(hungarian)},
      {Form::BP, x300, {}, -1, 255, Bytes{255} + Bytes(255, 'x')},
      // A MaxLen above the form's limit still keeps the length byte true.
      {Form::BP, x300, {}, 1000, 255, Bytes{255} + Bytes(255, 'x')},

      {Form::WPAnsi, "abc", {}, -1, 3, {3, 0, 'a', 'b', 'c'}},
      {Form::WPAnsi, "abc", {}, 1, 1, {1, 0, 'a'}},
      {Form::WPAnsi, "", {}, 5, 0, {0, 0}},
      {Form::WPAnsi, y40000, {}, -1, 40000, Bytes{0x40, 0x9C} + Bytes(40000, 'y')},
      {Form::WPAnsi, y70000, {}, -1, 65535, Bytes{0xFF, 0xFF} + Bytes(65535, 'y')},

      {Form::WPWide, {}, u"ab", -1, 2, {2, 0, 'a', 0, 'b', 0}},
      {Form::WPWide, {}, u"ab", 0, 0, {0, 0}},
      {Form::WPWide, {}, u"ab", 1, 1, {1, 0, 'a', 0}},
      {Form::WPWide, {}, u"ab", 5, 2, {2, 0, 'a', 0, 'b', 0}},
      {Form::WPWide, {}, u"\u0151\u20AC", -1, 2, {2, 0, 0x51, 0x01, 0xAC, 0x20}},
      {Form::WPWide, {}, z40000, -1, 40000, Bytes{0x40, 0x9C} + WideBytes(z40000)},
      {Form::WPWide,
       {},
       z70000,
       -1,
       65535,
       Bytes{0xFF, 0xFF} + WideBytes(std::u16string(65535, u'z'))},

      {Form::ZTAnsi, "abc", {}, 10, 3, {'a', 'b', 'c', 0}},
      {Form::ZTAnsi, "abc", {}, 2, 2, {'a', 'b', 0}},
      {Form::ZTAnsi, "abc", {}, 0, 0, {0}},
      {Form::ZTAnsi, "abc", {}, -1, 0, {0}},

      {Form::ZTWide, {}, u"abc", 2, 2, {'a', 0, 'b', 0, 0, 0}},
      {Form::ZTWide, {}, u"abc", 10, 3, {'a', 0, 'b', 0, 'c', 0, 0, 0}},
      {Form::ZTWide, {}, u"", 5, 0, {0, 0}},
      {Form::ZTWide, {}, u"\u0151", 5, 1, {0x51, 0x01, 0, 0}},
  };
}

TEST(ByteCodec, StringFormsAreCutAndStoredExactly) {
  for (const StringCase& c : StringCases()) {
    SCOPED_TRACE(std::string(FormName(c.F)) + " of " +
                 std::to_string(IsWide(c.F) ? c.Wide.size() : c.Ansi.size()) +
                 " characters, MaxLen " + std::to_string(c.MaxLen));
    const int32_t offset = 1;  // odd, so wide units sit unaligned
    Bytes buf(offset + c.Golden.size() + 2, kSentinel);
    WriteForm(c, buf.data(), offset);
    // ASSERT leaves the test at the first mismatch, because the unchecked reads below trust the
    // stored length or terminator and could run past the buffer if it were wrong.
    ASSERT_EQ(Slice(buf, offset, c.Golden.size()), c.Golden);
    EXPECT_EQ(buf[0], kSentinel);
    EXPECT_EQ(Slice(buf, offset + c.Golden.size(), 2), Bytes(2, kSentinel));

    // Read back unchecked, checked in the whole buffer, and checked in a
    // buffer that ends exactly with the form.
    std::span<const uint8_t> exact(buf.data() + offset, c.Golden.size());
    if (IsWide(c.F)) {
      // substr stops at the end of the text, and Stored is the length after cutting, so this is
      // the prefix that must survive.
      std::u16string expected = c.Wide.substr(0, c.Stored);
      EXPECT_EQ(ReadWide(c.F, buf.data(), offset), expected);
      EXPECT_EQ(ReadWideChecked(c.F, buf, offset, {}), expected);
      // With no byte to spare behind the form, a bounds check that is one byte too strict fails
      // here although it passes in the larger buffer.
      EXPECT_EQ(ReadWideChecked(c.F, exact, 0, {}), expected);
    } else {
      std::string expected = c.Ansi.substr(0, c.Stored);
      EXPECT_EQ(ReadAnsi(c.F, buf.data(), offset), expected);
      EXPECT_EQ(ReadAnsiChecked(c.F, buf, offset, {}), expected);
      EXPECT_EQ(ReadAnsiChecked(c.F, exact, 0, {}), expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Checked reads

struct DamageCase {
  const char* Name;
  Bytes Buffer;
  // Being 64 bits wide, it can carry negative and huge offsets to the reader without narrowing.
  int64_t Offset;
  std::function<void(std::span<const uint8_t>, int64_t, const TdwDamage&)> Read;
};

// The readers return different types; the wrapper drops the result so that one function type in
// DamageCase fits them all.
template <typename F>
auto Call(F f) {
  return [f](std::span<const uint8_t> b, int64_t o, const TdwDamage& d) { (void)f(b, o, d); };
}

TEST(ByteCodec, CheckedReadsRefuseDamagedOffsetsAndLengths) {
  // The rows sit close to the limits. An Int32 at offset 3 of 6 bytes needs bytes 3 to 6, one too
  // many. With INT64_MAX, offset plus size no longer fits into int64, so a check that adds the two
  // would overflow. In 'a', 0, 0, 'b' the two zeros belong to the units 0x0061 and 0x6200, so they
  // are no terminator.
  const DamageCase cases[] = {
      {"Int32 across the end", Bytes(6), 3, Call(TdwMemory::ReadInt32Checked)},
      {"Int64 at a negative offset", Bytes(16), -1, Call(TdwMemory::ReadInt64Checked)},
      {"Int16 far beyond the end", Bytes(4), 100, Call(TdwMemory::ReadInt16Checked)},
      {"Int8 at the end", Bytes(4), 4, Call(TdwMemory::ReadInt8Checked)},
      {"UInt8 in an empty buffer", Bytes(), 0, Call(TdwMemory::ReadUInt8Checked)},
      {"Double at the largest offset", Bytes(16), INT64_MAX, Call(TdwMemory::ReadDoubleChecked)},
      {"Real48 across the end", Bytes(6), 1, Call(TdwMemory::ReadReal48Checked)},
      {"GUID in 15 bytes", Bytes(15), 0, Call(TdwMemory::ReadGuidChecked)},
      {"BP length beyond the end", {5, 'a', 'b'}, 0, Call(TdwMemory::ReadBPAnsiStringChecked)},
      {"BP without its length byte", {1}, 1, Call(TdwMemory::ReadBPAnsiStringChecked)},
      {"WP ANSI length beyond the end",
       {4, 0, 'a', 'b', 'c'},
       0,
       Call(TdwMemory::ReadWPAnsiStringChecked)},
      {"WP ANSI with half a prefix", {4}, 0, Call(TdwMemory::ReadWPAnsiStringChecked)},
      {"WP ANSI at a negative offset", {0, 0}, -2, Call(TdwMemory::ReadWPAnsiStringChecked)},
      {"WP wide missing half a unit",
       {2, 0, 'a', 0, 'b'},
       0,
       Call(TdwMemory::ReadWPWideStringChecked)},
      {"WP wide count 65535", {0xFF, 0xFF, 'a', 0}, 0, Call(TdwMemory::ReadWPWideStringChecked)},
      {"ZT ANSI without terminator", {'a', 'b', 'c'}, 0, Call(TdwMemory::ReadZTAnsiStringChecked)},
      {"ZT ANSI at the end", {'a', 0}, 2, Call(TdwMemory::ReadZTAnsiStringChecked)},
      {"ZT ANSI beyond the end", {'a', 0}, 3, Call(TdwMemory::ReadZTAnsiStringChecked)},
      {"ZT wide without terminator", {'a', 0, 'b', 0}, 0, Call(TdwMemory::ReadZTWideStringChecked)},
      {"ZT wide ending in a lone zero byte",
       {'a', 0, 'b', 0, 0},
       0,
       Call(TdwMemory::ReadZTWideStringChecked)},
      {"ZT wide with zero bytes straddling two units",
       {'a', 0, 0, 'b'},
       0,
       Call(TdwMemory::ReadZTWideStringChecked)},
      {"ZT wide at a negative offset", {0, 0}, -1, Call(TdwMemory::ReadZTWideStringChecked)},
  };
  // This code differs from the default read error, so the test proves that the caller's code and
  // name reach the exception.
  const TdwDamage damage{kTdbeIndexCorrupt, u"Motor.NYSZAM"};
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A try block is used because the code and message are compared as well as the type.
    try {
      c.Read(c.Buffer, c.Offset, damage);
      ADD_FAILURE() << "no error raised";
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeIndexCorrupt);
      EXPECT_EQ(e.Message(), u"Index \"Motor.NYSZAM\" is corrupt and must be deleted");
    }
  }
}

TEST(ByteCodec, CheckedReadsReportReadErrorByDefault) {
  // The braces make a two-byte buffer, a length byte of 9 and one character; parentheses would
  // make nine copies of 'a'. Two bytes are also too few for the Int32 read below.
  const Bytes buf{9, 'a'};
  try {
    (void)TdwMemory::ReadBPAnsiStringChecked(buf, 0);
    ADD_FAILURE() << "no error raised";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeFileReadError);
  }
  try {
    (void)TdwMemory::ReadInt32Checked(buf, 0, {kTdbeFileReadError, u"Motor.dat"});
    ADD_FAILURE() << "no error raised";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Message(), u"Error while reading from file \"Motor.dat\"");
  }
}

// ---------------------------------------------------------------------------
// Streams

Bytes StreamBytes(TdwMemoryStream& s) {
  // Reads the stream's block directly, so the result covers the whole size whatever the position
  // is, and the position does not move.
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return Bytes(p, p + s.GetSize());
}

void Load(TdwMemoryStream& s, const Bytes& b) {
  // Dropping the old contents first keeps a longer earlier load from leaving bytes at the end. The
  // final SetPosition is needed because writing leaves the position behind the data.
  s.SetSize(0);
  s.WriteBuffer(b.data(), static_cast<int32_t>(b.size()));
  s.SetPosition(0);
}

TEST(ByteCodec, FixedWideFieldTakesTwoPlusTwiceItsWidth) {
  TdwMemoryStream s;
  // Width 10 means 2 + 2 * 10 = 22 bytes. The count and "abc" use 8 of them and 14 zero bytes fill
  // the rest; the word written next shows where the field ends.
  dwStreamWriteFixedStr(s, u"abc", 10);
  dwStreamWriteWord(s, 0x1234);
  EXPECT_EQ(StreamBytes(s),
            (Bytes{3, 0, 'a', 0, 'b', 0, 'c', 0} + Bytes(14, 0) + Bytes{0x34, 0x12}));

  s.SetPosition(0);
  EXPECT_EQ(dwStreamReadFixedStr(s, 10), u"abc");
  EXPECT_EQ(s.GetPosition(), 22);
  EXPECT_EQ(dwStreamReadWord(s), 0x1234);
}

TEST(ByteCodec, FixedWideFieldLongerThanItsWidthIsWrittenWholeWithoutPadding) {
  TdwMemoryStream s;
  // Four units in a field of width 2 take 2 + 8 = 10 bytes, and the next word follows directly.
  // The reader goes by the stored count, so it finds that word too.
  dwStreamWriteFixedStr(s, u"abcd", 2);
  dwStreamWriteWord(s, 7);
  EXPECT_EQ(StreamBytes(s), (Bytes{4, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 7, 0}));
  s.SetPosition(0);
  EXPECT_EQ(dwStreamReadFixedStr(s, 2), u"abcd");
  EXPECT_EQ(dwStreamReadWord(s), 7);
}

TEST(ByteCodec, StreamFormsHaveTheirGoldenBytes) {
  TdwMemoryStream s;
  dwStreamWriteByte(s, 0xAB);
  dwStreamWriteWord(s, -2);
  dwStreamWriteInt32(s, 0x01020304);
  // The short form has a two-byte count and the long form a four-byte one. Both count UTF-16
  // units, not bytes.
  dwStreamWriteShortStr(s, u"a\u0151");
  dwStreamWriteLongStr(s, u"bc");
  dwStreamWriteLongStr(s, u"");
  dwStreamWriteShortStr(s, u"");
  EXPECT_EQ(StreamBytes(s), (Bytes{0xAB, 0xFE, 0xFF, 4, 3,   2, 1,   2, 0, 'a', 0, 0x51, 1,  //
                                   2,    0,    0,    0, 'b', 0, 'c', 0, 0, 0,   0, 0,    0, 0}));

  s.SetPosition(1);
  // The word was written as -2 but reads back as 65534, because the reader returns it unsigned.
  EXPECT_EQ(dwStreamReadWord(s), 0xFFFE);
  // Offset 7 skips the byte, the word and the int32: 1 + 2 + 4. The four strings then follow each
  // other without gaps, so the last read must end exactly at the size.
  s.SetPosition(7);
  EXPECT_EQ(dwStreamReadShortStr(s), u"a\u0151");
  EXPECT_EQ(dwStreamReadLongStr(s), u"bc");
  EXPECT_EQ(dwStreamReadLongStr(s), u"");
  EXPECT_EQ(dwStreamReadShortStr(s), u"");
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(ByteCodec, LongStringWithNegativeCountReadsEmptyAndTakesOnlyTheCount) {
  TdwMemoryStream s;
  // The four 0xFF bytes are -1 as a signed count. The bytes after them stay unread, so the
  // position ends at 4.
  Load(s, {0xFF, 0xFF, 0xFF, 0xFF, 'x', 0});
  EXPECT_EQ(dwStreamReadLongStr(s), u"");
  EXPECT_EQ(s.GetPosition(), 4);
}

TEST(ByteCodec, ShortStringOfMoreThan65535UnitsKeepsCountAndUnitsInStep) {
  TdwMemoryStream s;
  // If only the count were cut, the surplus units would be taken for the next item in the stream.
  // The size shows that both are cut to 65535.
  dwStreamWriteShortStr(s, std::u16string(70000, u'q'));
  EXPECT_EQ(s.GetSize(), 2 + 2 * 65535);
  s.SetPosition(0);
  EXPECT_EQ(dwStreamReadShortStr(s), std::u16string(65535, u'q'));
}

TEST(ByteCodec, StreamThatEndsEarlyRaisesReadError) {
  struct Case {
    const char* Name;
    // Each stream stops inside the part its row names. The padding row has one character in a
    // field of 10, which needs 18 bytes of padding, and supplies 17.
    Bytes Stream;
    std::function<void(TStream&)> Read;
  } const cases[] = {
      {"word", {1}, [](TStream& s) { dwStreamReadWord(s); }},
      {"short string count", {3}, [](TStream& s) { dwStreamReadShortStr(s); }},
      {"short string units", {3, 0, 'a', 0, 'b', 0}, [](TStream& s) { dwStreamReadShortStr(s); }},
      {"long string count", {3, 0, 0}, [](TStream& s) { dwStreamReadLongStr(s); }},
      {"long string units",
       {3, 0, 0, 0, 'a', 0, 'b', 0},
       [](TStream& s) { dwStreamReadLongStr(s); }},
      // A damaged count must fail without reserving gigabytes for it.
      {"long string count 0x7FFFFFFF",
       {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},
       [](TStream& s) { dwStreamReadLongStr(s); }},
      {"fixed field padding", Bytes{1, 0, 'a', 0} + Bytes(2 * 9 - 1, 0),
       [](TStream& s) { dwStreamReadFixedStr(s, 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TdwMemoryStream s;
    Load(s, c.Stream);
    EXPECT_THROW(c.Read(s), EReadError);
  }
}

// A stream that takes at most Room bytes in all.
class TFullStream : public TdwMemoryStream {
 public:
  explicit TFullStream(int32_t room) : FRoom(room) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // The room left is measured from the current position, and it can be zero or negative once the
    // stream is full.
    int32_t n = std::min<int32_t>(Count, FRoom - static_cast<int32_t>(GetPosition()));
    // A partial write returns the smaller count and raises nothing itself, so the error expected
    // below has to come from the dwStreamWrite helpers comparing counts.
    return n > 0 ? TdwMemoryStream::Write(Buffer, n) : 0;
  }

 private:
  int32_t FRoom;
};

TEST(ByteCodec, StreamThatTakesFewerBytesRaisesWriteError) {
  struct Case {
    const char* Name;
    // One byte less than the form needs, so the very last byte is the one refused: a long string
    // of two units takes 4 + 4 = 8 bytes and gets 7.
    int32_t Room;
    std::function<void(TStream&)> Write;
  } const cases[] = {
      {"byte", 0, [](TStream& s) { dwStreamWriteByte(s, 1); }},
      {"word", 1, [](TStream& s) { dwStreamWriteWord(s, 1); }},
      {"int32", 3, [](TStream& s) { dwStreamWriteInt32(s, 1); }},
      {"short string", 5, [](TStream& s) { dwStreamWriteShortStr(s, u"ab"); }},
      {"long string", 7, [](TStream& s) { dwStreamWriteLongStr(s, u"ab"); }},
      {"fixed field padding", 7, [](TStream& s) { dwStreamWriteFixedStr(s, u"a", 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFullStream s(c.Room);
    EXPECT_THROW(c.Write(s), EWriteError);
  }
}

// ---------------------------------------------------------------------------
// WP strings in memory

TEST(ByteCodec, WPStringRoutinesCutAndCopyExactly) {
  // Odd offsets: WP strings in record buffers are not aligned.
  Bytes src(1 + 2 + 10 + 2, kSentinel);
  // The limit 100 is above the length, so nothing is cut, and the destination pointer comes back.
  // The form takes 2 + 10 bytes with no terminator, which leaves byte 13 untouched.
  EXPECT_EQ(TdbStrToWPStr(src.data() + 1, u"hello", 100), src.data() + 1);
  EXPECT_EQ(Slice(src, 1, 12), (Bytes{5, 0} + WideBytes(u"hello")));
  EXPECT_EQ(src[13], kSentinel);
  const void* wp = src.data() + 1;
  EXPECT_EQ(TdbWPStrLength(wp), 5);
  EXPECT_EQ(TdbWPStrToStr(wp), u"hello");

  Bytes cut(8, kSentinel);
  TdbStrToWPStr(cut.data() + 1, u"hello", 2);
  EXPECT_EQ(Slice(cut, 1, 7), (Bytes{2, 0, 'h', 0, 'e', 0, kSentinel}));
  // Here -1 stores an empty string, unlike WriteWPWideString, where -1 means no cut.
  TdbStrToWPStr(cut.data() + 1, u"hello", -1);
  EXPECT_EQ(TdbWPStrLength(cut.data() + 1), 0);

  char16_t z[8];
  // The filler shows both the terminator and the first unit left alone after it.
  std::fill(std::begin(z), std::end(z), u'#');
  // The limit does not include the terminator, so the target needs one unit more than the limit
  // when the source is that long.
  TdbWPStrToPWideChar(z, wp, 2);
  EXPECT_EQ(std::u16string_view(z, 4), std::u16string_view(u"he\0#", 4));
  // A limit above the length copies just the five units and the terminator; the rest of the target
  // is not padded.
  TdbWPStrToPWideChar(z, wp, 10);
  EXPECT_EQ(std::u16string_view(z, 7), std::u16string_view(u"hello\0#", 7));
  TdbWPStrToPWideChar(z, nullptr, 10);
  EXPECT_EQ(z[0], 0);

  Bytes dst(15, kSentinel);
  // This copy takes no limit: the source count decides how much is written, here 12 bytes, so the
  // destination must have room for it.
  TdbCopyWPStr(dst.data() + 1, wp);
  EXPECT_EQ(Slice(dst, 1, 12), Slice(src, 1, 12));
  EXPECT_EQ(dst[13], kSentinel);

  Bytes lcopy(10, kSentinel);
  // The count written is the cut one, 3, so the copy is a valid string of its own.
  TdbWPStrLCopy(lcopy.data() + 1, wp, 3);
  EXPECT_EQ(Slice(lcopy, 1, 9), (Bytes{3, 0, 'h', 0, 'e', 0, 'l', 0, kSentinel}));

  // A null pointer and a zero count both read as an empty string.
  const Bytes empty{0, 0};
  EXPECT_EQ(TdbWPStrToStr(nullptr), u"");
  EXPECT_EQ(TdbWPStrToStr(empty.data()), u"");
  EXPECT_EQ(TdbWPStrLength(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Allocator and raw copies

TEST(ByteCodec, AllocatorBlocksAreMallocBlocks) {
  // The second argument asks for zeroed memory.
  void* p = TdwMemory::AllocMemory(64, true);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 64,
                          [](uint8_t b) { return b == 0; }));
  TdwMemory::Fill(p, 0, 64, 0x5A);
  // The pointer is passed by reference because the block may move. Bytes already stored survive
  // the growth, and a new size of 0 frees the block and sets the pointer to null.
  TdwMemory::ReallocMemory(p, 4096);
  EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0x5A);
  TdwMemory::ReallocMemory(p, 0);
  EXPECT_EQ(p, nullptr);

  // Size 0 gives null without an error, while a negative size raises EOutOfMemory.
  EXPECT_EQ(TdwMemory::AllocMemory(0, true), nullptr);
  EXPECT_THROW(TdwMemory::AllocMemory(-1, false), EOutOfMemory);

  // The memory stream frees a block it takes over with std::free.
  void* block = TdwMemory::AllocMemory(16, true);
  { TdwMemoryStream s(block, 16); }

  void* q = TdwMemory::AllocMemory(8, false);
  // Freeing also clears the caller's pointer, so it no longer refers to the old block.
  TdwMemory::FreeMemory(q);
  EXPECT_EQ(q, nullptr);
}

TEST(ByteCodec, CopyHandlesOverlapAndFillStaysInItsRange) {
  Bytes b{0, 1, 2, 3, 4, 5, 6, 7};
  // Source 0 to 4 and target 2 to 6 overlap with the target ahead. A plain forward byte loop would
  // reread bytes it had just written and give 0 1 0 1 0 1 0 7.
  TdwMemory::Copy(b.data(), 0, b.data(), 2, 5);
  EXPECT_EQ(b, (Bytes{0, 1, 0, 1, 2, 3, 4, 7}));
  // The opposite overlap, with the target behind the source, where copying backwards would do the
  // damage.
  TdwMemory::Copy(b.data(), 3, b.data(), 1, 4);
  EXPECT_EQ(b, (Bytes{0, 1, 2, 3, 4, 3, 4, 7}));

  const Bytes src{9, 8, 7, 6};
  // This overload takes the source as a whole buffer with an offset, and the target as a plain
  // pointer. Bytes 8 and 7 land in the last two places of b.
  TdwMemory::Copy(src, 1, b.data() + 6, 2);
  EXPECT_EQ(b, (Bytes{0, 1, 2, 3, 4, 3, 8, 7}));

  // The arguments are offset, count and value: positions 2 to 4 change and both neighbours stay.
  TdwMemory::Fill(b.data(), 2, 3, 0xEE);
  EXPECT_EQ(b, (Bytes{0, 1, 0xEE, 0xEE, 0xEE, 3, 8, 7}));
}

}  // namespace
