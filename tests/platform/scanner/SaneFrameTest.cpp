// Assembling scans from the frames a device announces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/scanner/SaneFrame.h"

namespace tvl::scanner {
namespace {

// Drives TSaneFrame with hand-made frame parameters and bytes, without a device, and compares the
// bitmap it builds pixel by pixel. Params describes one frame, and a test passes it to Begin,
// hands over the samples with Feed, asks Complete whether the announced lines are filled, and
// collects the bitmap with Take. A scan in three passes repeats Begin and Feed on the same object
// before the one Take. Refused announcements are checked at Begin alone.
SANE_Parameters Params(SANE_Frame Format, int Depth, int Pixels, int BytesPerLine, int Lines,
                       bool Last = true) {
  SANE_Parameters P{};
  P.format = Format;
  P.last_frame = Last ? SANE_TRUE : SANE_FALSE;
  P.depth = Depth;
  P.pixels_per_line = Pixels;
  P.bytes_per_line = BytesPerLine;
  P.lines = Lines;
  return P;
}

// Copies the values in the machine's own byte order, which is what the 16-bit cases need, so they
// hold on little and big endian machines alike.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> Values) {
  std::vector<uint8_t> Bytes(Values.size() * 2);
  std::memcpy(Bytes.data(), std::data(Values), Bytes.size());
  return Bytes;
}

std::vector<ui::TColor> Row(const ui::TBitmap& B, int Y) {
  std::vector<ui::TColor> Out;
  for (int X = 0; X < B.Width(); ++X)
    Out.push_back(B.Pixel(X, Y));
  return Out;
}

// One line of two pixels in each layout a device may send; TColor is
// 0x00BBGGRR.
TEST(ScannerDeviceFrames, FramesOfEveryLayoutBecomeTheSamePixels) {
  struct Case {
    const char* Name;
    SANE_Parameters P;
    std::vector<uint8_t> Bytes;
    std::vector<ui::TColor> Expected;
  };
  // Sixteen-bit samples keep their high byte: 0x12FF gives 0x12. In 1-bit grey, 0x80 is one black
  // and one white pixel, and the 0xFF after it is padding to be ignored. In 1-bit colour a set bit
  // means full intensity: 100 is red, 0x0000FF, and 011 is green with blue, 0xFFFF00.
  const Case Cases[] = {
      {"grey 8", Params(SANE_FRAME_GRAY, 8, 2, 2, 1), {0x10, 0xF0}, {0x101010, 0xF0F0F0}},
      {"grey 16 in machine order",
       Params(SANE_FRAME_GRAY, 16, 2, 4, 1),
       Words({0x12FF, 0xAB00}),
       {0x121212, 0xABABAB}},
      {"grey 1, bit set is black, padded line",
       Params(SANE_FRAME_GRAY, 1, 2, 2, 1),
       {0x80, 0xFF},
       {0x000000, 0xFFFFFF}},
      {"colour 8", Params(SANE_FRAME_RGB, 8, 2, 6, 1), {1, 2, 3, 4, 5, 6}, {0x030201, 0x060504}},
      {"colour 16",
       Params(SANE_FRAME_RGB, 16, 2, 12, 1),
       Words({0x0100, 0x0200, 0x0300, 0xFF00, 0x8000, 0x0000}),
       {0x030201, 0x0080FF}},
      {"colour 1", Params(SANE_FRAME_RGB, 1, 2, 1, 1), {0b10001100}, {0x0000FF, 0xFFFF00}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSaneFrame Frame;
    // Asserted rather than expected, as feeding a refused frame would tell nothing.
    ASSERT_EQ(Frame.Begin(C.P), "");
    EXPECT_EQ(Frame.Feed(C.Bytes), "");
    EXPECT_TRUE(Frame.Complete());
    auto Bitmap = Frame.Take();
    ASSERT_NE(Bitmap, nullptr);
    ASSERT_EQ(Bitmap->Height(), 1);
    EXPECT_EQ(Row(*Bitmap, 0), C.Expected);
  }
}

TEST(ScannerDeviceFrames, ThreePassFramesFillTheirOwnChannel) {
  TSaneFrame Frame;
  const SANE_Frame Order[] = {SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE};
  const uint8_t Samples[3][4] = {
      {0x11, 0x12, 0x13, 0x14}, {0x21, 0x22, 0x23, 0x24}, {0x31, 0x32, 0x33, 0x34}};
  // Only the third frame is marked as the last. Three of the four bytes end in the middle of the
  // second line, so the frame has to remember its position between calls.
  for (int I = 0; I < 3; ++I) {
    ASSERT_EQ(Frame.Begin(Params(Order[I], 8, 2, 2, 2, I == 2)), "");
    // Split across reads at odd places, as a driver may deliver them.
    EXPECT_EQ(Frame.Feed(std::span(Samples[I], 3)), "");
    EXPECT_FALSE(Frame.Complete());
    EXPECT_EQ(Frame.Feed(std::span(Samples[I] + 3, 1)), "");
    // Complete speaks of the current frame, not of the scan: it is true after red and false again
    // once green has begun.
    EXPECT_TRUE(Frame.Complete());
  }
  auto Bitmap = Frame.Take();
  ASSERT_NE(Bitmap, nullptr);
  // Each pixel takes one sample from every pass: 0x11 red, 0x21 green and 0x31 blue make 0x312111.
  EXPECT_EQ(Row(*Bitmap, 0), (std::vector<ui::TColor>{0x312111, 0x322212}));
  EXPECT_EQ(Row(*Bitmap, 1), (std::vector<ui::TColor>{0x332313, 0x342414}));
}

TEST(ScannerDeviceFrames, FrameEndsAtItsAnnouncedLinesOrWhereTheDataStopped) {
  TSaneFrame Frame;
  ASSERT_EQ(Frame.Begin(Params(SANE_FRAME_GRAY, 8, 2, 2, 2)), "");
  // At two bytes a line these are three lines, set against frames announcing two, ten and an
  // unknown number.
  const std::vector<uint8_t> Six = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Frame.Feed(Six), "") << "bytes past the frame are dropped";
  EXPECT_TRUE(Frame.Complete());
  EXPECT_EQ(Frame.Take()->Height(), 2);

  TSaneFrame Short;
  ASSERT_EQ(Short.Begin(Params(SANE_FRAME_GRAY, 8, 2, 2, 10)), "");
  EXPECT_EQ(Short.Feed(Six), "");
  EXPECT_FALSE(Short.Complete());
  auto Cut = Short.Take();
  ASSERT_NE(Cut, nullptr);
  EXPECT_EQ(Cut->Height(), 3) << "rows that no data reached are cut";

  TSaneFrame Unknown;
  ASSERT_EQ(Unknown.Begin(Params(SANE_FRAME_GRAY, 8, 2, 2, -1)), "");
  EXPECT_EQ(Unknown.Feed(Six), "");
  EXPECT_EQ(Unknown.Take()->Height(), 3) << "a hand scanner's frame grows with its data";

  TSaneFrame Nothing;
  ASSERT_EQ(Nothing.Begin(Params(SANE_FRAME_GRAY, 8, 2, 2, 4)), "");
  EXPECT_EQ(Nothing.Take(), nullptr);
}

TEST(ScannerDeviceFrames, AnnouncedFramesThatCannotBeHeldAreRefused) {
  struct Case {
    const char* Name;
    SANE_Parameters P;
  };
  // Each entry breaks one rule or has sizes that overflow 32-bit arithmetic. A line of 100 pixels
  // with three 16-bit samples needs 600 bytes, so 599 is one short; 65536 by 65536 is 2^32 pixels.
  // Of the negative line counts only -1 has a meaning, so -5 is refused.
  const Case Cases[] = {
      {"unknown format", Params(static_cast<SANE_Frame>(7), 8, 2, 2, 1)},
      {"depth 4", Params(SANE_FRAME_GRAY, 4, 2, 2, 1)},
      {"no pixels", Params(SANE_FRAME_GRAY, 8, 0, 2, 1)},
      {"no lines", Params(SANE_FRAME_GRAY, 8, 2, 2, 0)},
      {"negative lines", Params(SANE_FRAME_GRAY, 8, 2, 2, -5)},
      {"line shorter than its pixels", Params(SANE_FRAME_RGB, 16, 100, 599, 1)},
      {"line far longer than its samples", Params(SANE_FRAME_RGB, 16, 2, 0x4000000C, 2)},
      {"past the width limit", Params(SANE_FRAME_GRAY, 8, 65537, 65537, 1)},
      {"past the pixel limit", Params(SANE_FRAME_GRAY, 8, 65536, 65536, 65536)},
      {"widest lines", Params(SANE_FRAME_RGB, 16, INT32_MAX, INT32_MAX, INT32_MAX)},
  };
  for (const Case& C : Cases) {
    TSaneFrame Frame;
    EXPECT_NE(Frame.Begin(C.P), "") << C.Name;
  }

  TSaneFrame Mixed;
  ASSERT_EQ(Mixed.Begin(Params(SANE_FRAME_RED, 8, 2, 2, 1, false)), "");
  EXPECT_NE(Mixed.Begin(Params(SANE_FRAME_GREEN, 8, 3, 3, 1, false)), "")
      << "the frames of one scan share one width";
}

}  // namespace
}  // namespace tvl::scanner
