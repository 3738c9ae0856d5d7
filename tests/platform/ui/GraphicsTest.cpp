// Bitmaps: pixels, rows and the BMP stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/ui/Graphics.h"

namespace tvl::ui {
namespace {

// Writes bitmaps to a stream in memory and reads them back, then feeds unusable streams to the
// loader, which must throw and leave its bitmap's size alone.
TEST(Graphics, BitmapPixelsSurviveABmpStream) {
  TBitmap Bitmap;
  EXPECT_TRUE(Bitmap.Empty());
  Bitmap.SetSize(3, 2);
  ASSERT_EQ(Bitmap.Width(), 3);
  ASSERT_EQ(Bitmap.Height(), 2);
  EXPECT_EQ(Bitmap.Pixel(2, 1), clWhite) << "a new bitmap is white";
  Bitmap.SetPixel(0, 0, clRed);
  Bitmap.SetPixel(2, 1, 0x123456);
  // At three bytes a pixel, column 2 starts at offset 6. Red is the colour's low byte, so 0x123456
  // puts 0x56 there and its blue, 0x12, at 8.
  EXPECT_EQ(Bitmap.ScanLine(1)[6], 0x56) << "rows hold red, green, blue";
  EXPECT_EQ(Bitmap.ScanLine(1)[8], 0x12);

  std::stringstream Stream;
  Bitmap.SaveToStream(Stream);
  EXPECT_EQ(Stream.str().substr(0, 2), "BM");
  TBitmap Read;
  Read.LoadFromStream(Stream);
  ASSERT_EQ(Read.Width(), 3);
  ASSERT_EQ(Read.Height(), 2);
  EXPECT_EQ(Read.Pixel(0, 0), clRed);
  EXPECT_EQ(Read.Pixel(2, 1), 0x123456u);
  EXPECT_EQ(Read.Pixel(1, 0), clWhite);

  TBitmap Copy;
  Copy.Assign(Read);
  Read.SetPixel(0, 0, clBlue);
  EXPECT_EQ(Copy.Pixel(0, 0), clRed) << "an assigned bitmap has pixels of its own";
}

TEST(Graphics, StreamWithoutABitmapLeavesTheBitmapAsItWas) {
  TBitmap Bitmap;
  Bitmap.SetSize(2, 2);
  std::stringstream Whole;
  Bitmap.SaveToStream(Whole);
  const std::string Bytes = Whole.str();
  // The last two are a file cut off after 20 bytes and one of full length whose first six bytes
  // are replaced.
  for (const std::string& Bad : {std::string(), std::string("BM"), Bytes.substr(0, 20),
                                 std::string("GIF89a") + Bytes.substr(6)}) {
    SCOPED_TRACE(Bad.size());
    std::stringstream Stream(Bad);
    TBitmap Target;
    // The target is 1 wide and the saved bitmap 2, so a size taken over before the failure would
    // show.
    Target.SetSize(1, 1);
    EXPECT_THROW(Target.LoadFromStream(Stream), EInvalidGraphic);
    EXPECT_EQ(Target.Width(), 1);
  }
}

}  // namespace
}  // namespace tvl::ui
