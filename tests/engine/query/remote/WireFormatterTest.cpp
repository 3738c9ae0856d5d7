/*
 * Pins down the message encoding from both directions. Written turns formatter calls into bytes,
 * and Reader sets up a formatter over given bytes. Together they check the exact layout, the round
 * trip, reads limited by a maximum length, and reads that run out of message. Several tests put a
 * marker value behind a block, so that a wrong stream position shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/dwUtils.h"
#include "engine/query/remote/TdbFormatter.h"

namespace {

using tdb::ETdbFormatter;
using tdb::TdwMemoryStream;
using tdb::TTdbFormatter;
using Bytes = std::vector<uint8_t>;

Bytes Written(const std::function<void(TTdbFormatter&)>& Write) {
  TdwMemoryStream stream;
  TTdbFormatter formatter(stream);
  Write(formatter);
  // The bytes are copied out because the stream ends with this function.
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return Bytes(p, p + stream.GetSize());
}

// A stream holding Message, positioned at its start.
struct Reader {
  explicit Reader(const Bytes& Message) {
    stream.WriteBuffer(Message.data(), static_cast<int32_t>(Message.size()));
    // Writing leaves the position behind the last byte, so without this step the first read would
    // find nothing.
    stream.SetPosition(0);
  }
  // The stream has to come before the formatter, which is built on it.
  TdwMemoryStream stream;
  TTdbFormatter f{stream};
};

TEST(WireFormatter, EncodingsAreByteExact) {
  struct Case {
    const char* Name;
    std::function<void(TTdbFormatter&)> Write;
    Bytes Expected;
  };
  // The counts are int32 and count characters, not bytes: abc as a wide string has count 3
  // followed by six bytes. The terminated forms have no count and end with a zero as wide as one
  // character, so an empty wide string still takes two bytes.
  const Case cases[] = {
      {"lw abc",
       [](TTdbFormatter& F) { F.WriteLPWideString(u"abc"); },
       {3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"zw abc",
       [](TTdbFormatter& F) { F.WriteZTWideString(u"abc"); },
       {0x61, 0, 0x62, 0, 0x63, 0, 0, 0}},
      {"zw empty", [](TTdbFormatter& F) { F.WriteZTWideString(u""); }, {0, 0}},
      {"la abc",
       [](TTdbFormatter& F) { F.WriteLPAnsiString("abc"); },
       {3, 0, 0, 0, 0x61, 0x62, 0x63}},
      {"za abc", [](TTdbFormatter& F) { F.WritePAnsiChar("abc"); }, {0x61, 0x62, 0x63, 0}},
      {"ld", [](TTdbFormatter& F) { F.WriteLPData("\x01\x02", 2); }, {2, 0, 0, 0, 1, 2}},
      {"data", [](TTdbFormatter& F) { F.WriteData("\x09", 1); }, {9}},
      {"numbers",
       [](TTdbFormatter& F) {
         // Numbers lie low byte first: -2 is FE FF, and -16777216, which is 0xFF000000, is 00 00
         // 00 FF.
         F.WriteBool(true);
         F.WriteByte(0xAB);
         F.WriteInt16(-2);
         F.WriteWord(0x1234);
         F.WriteInt32(-16777216);
         F.WriteInt64(0x0102030405060708);
       },
       {1, 0xAB, 0xFE, 0xFF, 0x34, 0x12, 0, 0, 0, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Written(c.Write), c.Expected) << c.Name;
}

TEST(WireFormatter, ValuesReadBackInOrder) {
  // The values sit where a wrong width or sign would show: 65000 is negative as a signed 16-bit
  // number, and -5000000000 does not fit in 32 bits.
  const Bytes message = Written([](TTdbFormatter& F) {
    F.WriteBool(true);
    F.WriteInt16(-300);
    F.WriteWord(65000);
    F.WriteInt32(-70000);
    F.WriteInt64(-5000000000);
    F.WriteZTWideString(u"zw");
    F.WriteLPWideString(u"lw");
    F.WriteLPAnsiString("la");
    F.WritePAnsiChar("za");
  });
  Reader r(message);
  EXPECT_TRUE(r.f.ReadBool());
  EXPECT_EQ(r.f.ReadInt16(), -300);
  EXPECT_EQ(r.f.ReadWord(), 65000);
  EXPECT_EQ(r.f.ReadInt32(), -70000);
  EXPECT_EQ(r.f.ReadInt64(), -5000000000);
  EXPECT_EQ(r.f.GetPWideChar(), u"zw");
  EXPECT_EQ(r.f.ReadWideString(), u"lw");
  EXPECT_EQ(r.f.ReadAnsiString(), "la");
  EXPECT_EQ(r.f.GetPAnsiChar(), "za");
  // Nothing is left over, so the reads have also consumed the terminators.
  EXPECT_TRUE(r.f.Rest().empty());

  Reader any(Bytes{7});
  EXPECT_TRUE(any.f.ReadBool());  // any non-zero byte
}

// A block read in part is skipped whole; the value after it comes from its
// own place. A negative count is an empty value followed by nothing.
TEST(WireFormatter, CountedBlocksDeliverAtMostMaxLenAndAreSkippedWhole) {
  {
    Reader r(Written([](TTdbFormatter& F) {
      F.WriteLPWideString(u"abc");
      F.WriteInt16(77);
    }));
    char16_t value[8];
    // With the filler in place, a missing terminator would show up as extra # characters in the
    // comparison.
    std::fill(std::begin(value), std::end(value), u'#');
    EXPECT_EQ(r.f.ReadLPWideString(value, 2), 2);
    EXPECT_EQ(std::u16string(value), u"ab");
    // The c that was not delivered has been skipped too; otherwise its two bytes would be read
    // here in place of 77.
    EXPECT_EQ(r.f.ReadInt16(), 77);
  }
  {
    Reader r(Written([](TTdbFormatter& F) {
      F.WriteLPAnsiString("abcdef");
      F.WriteLPData("\x01\x02\x03", 3);
      F.WriteInt16(78);
    }));
    char text[3];  // smaller than MaxLen: the buffer bounds the copy
    // Three chars hold two characters and the terminator, so 2 is returned and the other four
    // characters are passed over.
    EXPECT_EQ(r.f.ReadLPAnsiString(text, 10), 2);
    EXPECT_EQ(std::string(text), "ab");
    uint8_t data[3] = {};
    EXPECT_EQ(r.f.ReadLPData(data, 1), 1);
    EXPECT_EQ(data[0], 1);
    // Raw data gets no terminator: the byte after the one delivered keeps its value.
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(r.f.ReadInt16(), 78);
  }
  {
    Reader r(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 0});  // count -1, then int16 5
    char16_t value[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(r.f.ReadLPWideString(value, 3), 0);
    EXPECT_EQ(value[0], u'\0');
    EXPECT_EQ(r.f.ReadInt16(), 5);
  }
  {
    Reader r(Written([](TTdbFormatter& F) { F.WriteZTWideString(u"abcdef"); }));
    char16_t value[8];
    // The limit of 3 applies to the copy only. Reading goes on to the terminator, which is why
    // nothing remains.
    r.f.ReadZTWideString(value, 3);
    EXPECT_EQ(std::u16string(value), u"abc");
    EXPECT_TRUE(r.f.Rest().empty());
  }
  {
    Reader r(Bytes{5});
    uint8_t data[1];
    // A count of zero or less reads nothing and leaves the position alone, so the 5 is still there
    // for the third call.
    EXPECT_EQ(r.f.ReadData(data, 0), 0);
    EXPECT_EQ(r.f.ReadData(data, -3), 0);
    EXPECT_EQ(r.f.ReadData(data, 1), 1);
    EXPECT_EQ(data[0], 5);
  }
}

// Every read that reaches past the message raises and moves nothing.
TEST(WireFormatter, ReadsPastTheMessageRaiseEndOfStream) {
  struct Case {
    const char* Name;
    Bytes Message;
    std::function<void(TTdbFormatter&)> Read;
  };
  // Destinations shared by the cases that capture them; their contents are not checked.
  char16_t wide[8];
  char ansi[8];
  uint8_t data[8];
  // A counted block must be there in full even if the caller wants less of it: in the count-only
  // case one character is asked for, but the missing three raise the error. The huge count is
  // 2147483647, and for wide characters its size in bytes no longer fits an int32.
  const Case cases[] = {
      {"int32 with three bytes", {1, 2, 3}, [](TTdbFormatter& F) { F.ReadInt32(); }},
      {"int16 with one byte", {1}, [](TTdbFormatter& F) { F.ReadInt16(); }},
      {"int64 with seven bytes", Bytes(7), [](TTdbFormatter& F) { F.ReadInt64(); }},
      {"byte of nothing", {}, [](TTdbFormatter& F) { F.ReadByte(); }},
      {"lw count only", {3, 0, 0, 0}, [&](TTdbFormatter& F) { F.ReadLPWideString(wide, 1); }},
      {"lw short by one byte",
       {2, 0, 0, 0, 0x61, 0, 0x62},
       [&](TTdbFormatter& F) { F.ReadLPWideString(wide, 8); }},
      {"la huge count",
       {0xFF, 0xFF, 0xFF, 0x7F, 1},
       [&](TTdbFormatter& F) { F.ReadLPAnsiString(ansi, 8); }},
      {"ld short", {4, 0, 0, 0, 1, 2, 3}, [&](TTdbFormatter& F) { F.ReadLPData(data, 8); }},
      {"lw whole, huge count",
       {0xFF, 0xFF, 0xFF, 0x7F},
       [](TTdbFormatter& F) { F.ReadWideString(); }},
      {"la whole short", {2, 0, 0, 0, 1}, [](TTdbFormatter& F) { F.ReadAnsiString(); }},
      {"zw without terminator", {0x61, 0, 0x62, 0}, [](TTdbFormatter& F) { F.GetPWideChar(); }},
      {"zw with an odd byte", {0x61, 0, 0}, [&](TTdbFormatter& F) { F.ReadZTWideString(wide, 4); }},
      {"za without terminator", {0x61, 0x62}, [](TTdbFormatter& F) { F.GetPAnsiChar(); }},
      {"data short", {1, 2}, [&](TTdbFormatter& F) { F.ReadData(data, 3); }},
      {"skip past the end", {1, 2}, [](TTdbFormatter& F) { F.Skip(3); }},
      {"skip before the start", {1, 2}, [](TTdbFormatter& F) { F.Skip(-1); }},
  };
  for (const Case& c : cases) {
    Reader r(c.Message);
    try {
      c.Read(r.f);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const ETdbFormatter& E) {
      EXPECT_EQ(E.Message(), u"Formatter found end of stream") << c.Name;
    }
    // The position is back at the start even where the count itself could be read, so a failed
    // read gives back what it had consumed.
    EXPECT_EQ(r.stream.GetPosition(), 0) << c.Name;
  }
}

}  // namespace
