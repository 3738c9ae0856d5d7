// Pictures: 32-bit bitmaps, stretched drawing, the BMP stream's size check,
// JPEG through libjpeg and TIFF through libtiff, their damage and limits.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Jpeg.h"
#include "platform/ui/TiffImage.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

// A picture with structure in both directions: red left of blue on top,
// green over white below, and a soft gradient so that JPEG has work to do.
void Paint(TBitmap& B, int W, int H) {
  B.SetSize(W, H);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      // The halves are whole numbers: with 20 × 10 pixels, X 0 to 9 is left and Y 0 to 4 is top.
      // Tests that read single pixels rely on these borders.
      const bool Top = Y < H / 2, Left = X < W / 2;
      TColor C = Top ? (Left ? clRed : clBlue) : (Left ? 0x00C000 : clWhite);
      // The same amount is taken from each channel, so the quadrant runs from light to darker
      // grey. At W = 64 the amount is 20 at X = 32 and 39 at X = 63, which gives 0xD8D8D8. No
      // pixel here is pure white.
      if (!Top && !Left) C = 0xFFFFFF - static_cast<TColor>((X * 40 / W) * 0x010101);
      B.SetPixel(X, Y, C);
    }
}

int Channel(TColor C, int Shift) {
  // A TColor has red in its lowest byte, so Shift is 0 for red, 8 for green and 16 for blue. In
  // 0x123456 red is 0x56 and blue is 0x12.
  return static_cast<int>((C >> Shift) & 0xFF);
}

// The largest and the mean difference of one colour channel between two
// bitmaps of one size.
struct TDifference {
  int Max = 0;
  double Mean = 0;
};
// The loops run over the size of A, so B must have the same size; tests assert that first. The
// bitmaps must not be empty either, as the mean divides by the pixel count.
TDifference Difference(const TBitmap& A, const TBitmap& B) {
  TDifference D;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X)
      for (int Shift : {0, 8, 16}) {
        const int Delta = std::abs(Channel(A.Pixel(X, Y), Shift) - Channel(B.Pixel(X, Y), Shift));
        D.Max = std::max(D.Max, Delta);
        D.Mean += Delta;
      }
  // Until here Mean holds the plain sum. Each pixel gave three differences, so 64 × 48 pixels
  // divide it by 9216.
  D.Mean /= 3.0 * A.Width() * A.Height();
  return D;
}

// Encodes a 24-bit bitmap as JPEG with libjpeg (the fixture writer).
std::vector<uint8_t> EncodeJpeg(const TBitmap& B, int Quality) {
  jpeg_compress_struct Info;
  jpeg_error_mgr Err;
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it. The standard handler ends the process on a fatal error.
  Info.err = jpeg_std_error(&Err);
  jpeg_create_compress(&Info);
  unsigned char* Out = nullptr;
  unsigned long Size = 0;
  // With a null buffer libjpeg allocates the memory with malloc and enlarges it as needed. Out and
  // Size are final after jpeg_finish_compress.
  jpeg_mem_dest(&Info, &Out, &Size);
  Info.image_width = static_cast<JDIMENSION>(B.Width());
  Info.image_height = static_cast<JDIMENSION>(B.Height());
  Info.input_components = 3;
  // The colour space must be set before jpeg_set_defaults, which derives its settings from it.
  // Rows are passed on as they lie in memory, so the bitmap has to be 24-bit, with red, green and
  // blue in that order.
  Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, Quality, TRUE);
  jpeg_start_compress(&Info, TRUE);
  // jpeg_write_scanlines moves next_scanline on itself, so the loop needs no counter of its own.
  while (Info.next_scanline < Info.image_height) {
    JSAMPROW Row = const_cast<uint8_t*>(B.ScanLine(static_cast<int>(Info.next_scanline)));
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  std::vector<uint8_t> Bytes(Out, Out + Size);
  // Destroying the compressor does not release this buffer. It came from malloc, so it goes back
  // with free, after its bytes have been copied.
  std::free(Out);
  return Bytes;
}

// Writes a 24-bit bitmap as an RGB TIFF with libtiff (the fixture writer).
void WriteTiff(const std::string& Path, const TBitmap& B) {
  TIFF* Tiff = TIFFOpen(Path.c_str(), "w");
  // A fatal assertion needs a function returning void, and it leaves this helper alone: the
  // calling test goes on.
  ASSERT_NE(Tiff, nullptr);
  TIFFSetField(Tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(B.Width()));
  TIFFSetField(Tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(B.Height()));
  TIFFSetField(Tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(Tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(Tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(Tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(Tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // One row for each strip lets every scan line be written as a strip of its own. The tags must be
  // complete before the first row is written.
  TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, 1);
  for (int Y = 0; Y < B.Height(); ++Y)
    TIFFWriteScanline(Tiff, const_cast<uint8_t*>(B.ScanLine(Y)), static_cast<uint32_t>(Y), 0);
  // Closing writes the directory, which ends up behind the rows. A file cut at its end therefore
  // loses part of the directory first.
  TIFFClose(Tiff);
}

std::string ReadAll(const std::string& Path) {
  // Binary mode keeps the bytes as they are; text mode could change line ends or stop early on
  // some platforms.
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& Path, const std::string& Bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read right after.
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::span<const uint8_t> AsBytes(const std::string& S) {
  // The span points into the string and owns nothing, so the string must outlive its use.
  return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

using UiImages = GuiTest;

TEST_F(UiImages, ThirtyTwoBitRowsRunBlueGreenRedAlphaAndConvertBothWays) {
  TBitmap B;
  B.SetPixelFormat(TPixelFormat::pf32bit);
  B.SetSize(2, 2);
  B.SetPixel(1, 0, 0x123456);
  const uint8_t* Row = B.ScanLine(0);
  // Pixel 1 starts at byte 4, with four bytes to a pixel. The colour 0x123456 has blue in its high
  // byte, so 0x12 comes first in the row.
  EXPECT_EQ(Row[4], 0x12) << "blue";
  EXPECT_EQ(Row[5], 0x34) << "green";
  EXPECT_EQ(Row[6], 0x56) << "red";
  EXPECT_EQ(Row[7], 0xFF) << "opaque";
  // SetSize fills new pixels with white; this one was not painted.
  EXPECT_EQ(B.Pixel(0, 1), clWhite);

  B.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(B.Pixel(1, 0), 0x123456u);
  // Here pixel 1 starts at byte 3, and its first byte is red. Code that works on raw rows has to
  // look at the pixel format, as the two orders are opposite.
  EXPECT_EQ(B.ScanLine(0)[3], 0x56) << "24-bit rows run red, green, blue";
  B.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(B.Pixel(1, 0), 0x123456u);

  std::stringstream Stream;
  B.SaveToStream(Stream);
  TBitmap Read;
  Read.LoadFromStream(Stream);
  EXPECT_EQ(Read.Width(), 2);
  EXPECT_EQ(Read.Pixel(1, 0), 0x123456u) << "a 32-bit bitmap survives the BMP stream";
}

TEST_F(UiImages, StretchDrawScalesTheWholeSourceIntoTheRectangle) {
  TBitmap Source;
  Paint(Source, 8, 8);
  TBitmap Target;
  Target.SetSize(40, 20);
  Target.StretchDraw({0, 0, 40, 20}, Source);
  // Each source pixel becomes 5 wide and 2.5 high, so the borders between the quadrants lie at X =
  // 20 and Y = 10. The points read are far from both, where smoothing cannot mix the colours.
  EXPECT_EQ(Target.Pixel(2, 2), clRed);
  EXPECT_EQ(Target.Pixel(37, 2), clBlue);
  EXPECT_EQ(Target.Pixel(2, 17), 0x00C000u);

  TBitmap Part;
  Part.SetSize(10, 10);
  Part.StretchDraw({5, 5, 10, 10}, Source);
  EXPECT_EQ(Part.Pixel(2, 2), clWhite) << "outside the rectangle nothing is drawn";
  // The first pixel inside the rectangle takes the top left of the source. Ignoring the
  // rectangle's origin would have made (2, 2) red as well.
  EXPECT_EQ(Part.Pixel(5, 5), clRed);
}

TEST_F(UiImages, BmpHeaderDeclaringAHugePictureIsRefusedBeforeDecoding) {
  TBitmap Small;
  Small.SetSize(2, 2);
  std::stringstream Stream;
  Small.SaveToStream(Stream);
  std::string Bytes = Stream.str();
  // 100000 × 100000 pixels: far above the limit, whatever the rest says.
  const uint32_t Huge = 100000;
  // A BMP header keeps the width at byte 18 and the height at byte 22, low byte first. 100000 is
  // 0x186A0, so the bytes written are A0, 86, 01 and 00.
  for (int Offset : {18, 22})
    for (int I = 0; I < 4; ++I)
      Bytes[static_cast<size_t>(Offset + I)] = static_cast<char>((Huge >> (8 * I)) & 0xFF);
  TBitmap Target;
  EXPECT_THROW(Target.LoadFromBytes(AsBytes(Bytes)), EInvalidGraphic);
  EXPECT_TRUE(Target.Empty());
  // Asking for the same size directly fails in another way, with bad_alloc. The product is
  // 10,000,000,000 pixels, more than 32 bits can count.
  EXPECT_THROW(Target.SetSize(100000, 100000), std::bad_alloc);
}

// Uncompressed rows have a fixed size: a file that ends before its last row
// is damaged and refused, however few bytes it holds and however many
// pixels it claims. Bytes after the rows do no harm.
TEST_F(UiImages, BmpWhoseRowsRunPastTheFileEndIsRefused) {
  TBitmap Small;
  Small.SetSize(2, 2);
  Small.SetPixel(1, 0, 0x123456);
  std::stringstream Stream;
  Small.SaveToStream(Stream);
  const std::string Sound = Stream.str();
  // The headers take 54 bytes and each row is padded to a multiple of 4, so the file has 70 bytes.
  // The cases below count on this layout.
  ASSERT_EQ(Sound.size(), 54u + 2 * 8) << "two 24-bit rows of 6 pixel and 2 padding bytes";
  auto Put32 = [](std::string& B, size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I)
      B[At + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
  };
  // 64 bytes claiming 16711688 × 2 pixels at one bit, rows right after the
  // header and a two-colour palette.
  std::string Claiming = Sound.substr(0, 54) + std::string(10, '\0');
  // The offsets are 2 for the file size, 10 for the start of the rows, 18 for the width, 22 for
  // the height and 28 for the bits of a pixel. Rows start at 62, after 54 header bytes and two
  // palette entries of 4. One row would need 2088964 bytes, and 2 are left.
  Put32(Claiming, 2, 64);
  Put32(Claiming, 10, 62);
  Put32(Claiming, 18, 16711688);
  Put32(Claiming, 22, 2);
  Claiming[28] = 1;
  std::string TopDownShort = Sound.substr(0, Sound.size() - 8);
  // A negative height means that the rows run from the top down. The size check must count two
  // rows for it, while one has been cut off.
  Put32(TopDownShort, 22, static_cast<uint32_t>(-2));
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Loads;
  };
  const std::vector<Case> Cases = {
      {"sound", Sound, true},
      {"bytes after the rows", Sound + "tail", true},
      {"header claiming millions of pixels", Claiming, false},
      {"last row without its padding", Sound.substr(0, Sound.size() - 2), false},
      {"one row missing, top-down", TopDownShort, false},
      {"pixel data beyond the end",
       [&] {
         std::string B = Sound;
         // Moving the start from 54 to 60 makes the 16 bytes of rows end at 76, beyond the 70 the
         // file has.
         Put32(B, 10, 60);
         return B;
       }(),
       false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBitmap Target;
    // A size of 1 × 1 differs from the 2 × 2 in the files, so the width tells whether a refused
    // load touched the bitmap.
    Target.SetSize(1, 1);
    if (C.Loads) {
      Target.LoadFromBytes(AsBytes(C.Bytes));
      EXPECT_EQ(Target.Width(), 2);
      EXPECT_EQ(Target.Pixel(1, 0), 0x123456u);
    } else {
      EXPECT_THROW(Target.LoadFromBytes(AsBytes(C.Bytes)), EInvalidGraphic);
      EXPECT_EQ(Target.Width(), 1) << "the bitmap is left as it was";
    }
  }
}

TEST_F(UiImages, JpegDecodesAtFullSizeAndAgreesWithItsBmpWithinJpegError) {
  QTemporaryDir Dir;
  TBitmap Original;
  Paint(Original, 64, 48);
  const std::vector<uint8_t> Jpeg = EncodeJpeg(Original, 95);
  const std::string Path = Dir.filePath("photo.jpg").toStdString();
  WriteAll(Path, std::string(Jpeg.begin(), Jpeg.end()));

  TBitmap FromJpeg;
  LoadJpegFromFile(Path, FromJpeg);
  // Both sizes are fatal checks, because Difference below reads both bitmaps at the size of the
  // first.
  ASSERT_EQ(FromJpeg.Width(), 64);
  ASSERT_EQ(FromJpeg.Height(), 48);
  EXPECT_EQ(FromJpeg.PixelFormat(), TPixelFormat::pf24bit);

  std::stringstream Bmp;
  Original.SaveToStream(Bmp);
  TBitmap FromBmp;
  FromBmp.LoadFromStream(Bmp);
  // Colour edges blur under chroma subsampling; on the whole the picture
  // agrees (a swapped channel or a flipped picture would not).
  EXPECT_LE(Difference(FromJpeg, FromBmp).Mean, 4.0) << "within the error of quality 95";
  // Both points lie well inside their quadrants, which meet at X = 32 and Y = 24, so the blur at
  // the edges does not reach them.
  EXPECT_GT(Channel(FromJpeg.Pixel(4, 4), 0), 200) << "top left stays red";
  EXPECT_GT(Channel(FromJpeg.Pixel(60, 4), 16), 200) << "top right stays blue";
}

TEST_F(UiImages, DamagedOrOversizedJpegRaisesAndLeavesTheBitmap) {
  TBitmap Original;
  Paint(Original, 32, 32);
  const std::vector<uint8_t> Jpeg = EncodeJpeg(Original, 90);
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    uint64_t Limit;
  };
  std::vector<uint8_t> Garbled = Jpeg;
  // The first two bytes, the marker that starts a JPEG, stay as they were. The data still looks
  // like a JPEG at first and fails later, in its headers.
  for (size_t I = 2; I < 40 && I < Garbled.size(); ++I)
    Garbled[I] = 0xFF;
  // The last two bytes of a JPEG are its end marker. libjpeg itself merely warns when it is
  // missing, so the loader has to treat the warning as damage. The last case allows 1023 pixels
  // for a picture of 1024.
  const Case Cases[] = {
      {"empty", {}, kMaxPicturePixels},
      {"not a JPEG", {'B', 'M', 1, 2, 3, 4}, kMaxPicturePixels},
      {"header only", {Jpeg.begin(), Jpeg.begin() + 20}, kMaxPicturePixels},
      {"cut in the middle", {Jpeg.begin(), Jpeg.begin() + Jpeg.size() / 2}, kMaxPicturePixels},
      {"last bytes missing", {Jpeg.begin(), Jpeg.end() - 2}, kMaxPicturePixels},
      {"markers garbled", Garbled, kMaxPicturePixels},
      {"above the pixel limit", Jpeg, 32 * 32 - 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TBitmap Target;
    Target.SetSize(3, 3);
    EXPECT_THROW(LoadJpegFromBytes(C.Bytes, Target, C.Limit), EJPEG);
    EXPECT_EQ(Target.Width(), 3);
  }
  TBitmap Exact;
  EXPECT_NO_THROW(LoadJpegFromBytes(Jpeg, Exact, 32 * 32)) << "the limit itself is allowed";
}

TEST_F(UiImages, RedTiffStaysRedAndUpright) {
  QTemporaryDir Dir;
  TBitmap Original;
  Paint(Original, 20, 10);
  const std::string Path = Dir.filePath("photo.tif").toStdString();
  WriteTiff(Path, Original);

  std::unique_ptr<TBitmap> Read = LoadTiffToBitmap(Path);
  ASSERT_EQ(Read->Width(), 20);
  ASSERT_EQ(Read->Height(), 10);
  EXPECT_EQ(Read->PixelFormat(), TPixelFormat::pf32bit);
  // The three points lie in three different quadrants. A swap of red and blue, a picture upside
  // down or a mirrored one would each change the first of them.
  EXPECT_EQ(Read->Pixel(1, 1), clRed) << "red, not blue: the channels are swapped back";
  EXPECT_EQ(Read->Pixel(18, 1), clBlue);
  EXPECT_EQ(Read->Pixel(1, 8), 0x00C000u) << "the bottom-up raster is turned top-down";
  // Difference compares colours through Pixel, so it does not matter that one bitmap has 32 bits
  // and the other 24. A maximum of 0 means that each channel of each pixel agrees.
  EXPECT_EQ(Difference(*Read, Original).Max, 0) << "TIFF is lossless";

  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Image = Form.Create<TImage>(u"Image1");
  LoadTiffToImage(Path, Image);
  EXPECT_EQ(Image.Picture().Pixel(1, 1), clRed);
}

TEST_F(UiImages, UnreadableTiffRaisesAndEmptiesThePictureControl) {
  QTemporaryDir Dir;
  TBitmap Original;
  Paint(Original, 16, 16);
  const std::string Good = Dir.filePath("good.tif").toStdString();
  WriteTiff(Good, Original);
  const std::string Bytes = ReadAll(Good);
  struct Case {
    const char* What;
    std::string Content;  // nullopt-like: "-" means no file at all
  };
  // The first 8 bytes of a TIFF are its header, which points to a directory that is then missing.
  // The last case keeps all the rows but loses the end of the directory, which libtiff wrote last.
  const Case Cases[] = {
      {"missing", "-"},
      {"empty", ""},
      {"not a TIFF", "GIF89a not a tiff at all"},
      {"header only", Bytes.substr(0, 8)},
      {"cut in the middle", Bytes.substr(0, Bytes.size() / 2)},
      {"directory cut", Bytes.substr(0, Bytes.size() - 10)},
  };
  auto& Form = Application().CreateForm<TForm>(u"Form15");
  auto& Image = Form.Create<TImage>(u"Image1");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Path = Dir.filePath(QString("bad-%1.tif").arg(C.What)).toStdString();
    if (std::string(C.Content) != "-") WriteAll(Path, C.Content);
    // The message is compared as well as the type, so the exception is caught by hand. The failure
    // line is reached when nothing was raised.
    try {
      LoadTiffToBitmap(Path);
      ADD_FAILURE() << "no exception";
    } catch (const db::Exception& E) {
      EXPECT_EQ(E.Message(),
                u"Unable to open file '" + QString::fromStdString(Path).toStdU16String() + u"'");
    }
    // The control gets a picture first, so that an empty one afterwards shows it was cleared.
    // Unlike LoadTiffToBitmap, this call must not raise: an exception would end the test.
    Image.SetPicture(Original);
    LoadTiffToImage(Path, Image);
    EXPECT_TRUE(Image.Picture().Empty());
  }
}

TEST_F(UiImages, TiffAboveThePixelLimitCannotHaveItsBuffer) {
  QTemporaryDir Dir;
  TBitmap Original;
  Paint(Original, 16, 16);
  const std::string Path = Dir.filePath("big.tif").toStdString();
  WriteTiff(Path, Original);
  try {
    // The limit of 255 is one below the 256 pixels of the picture. The file itself is sound, and
    // the message differs from the one for a file that cannot be read.
    LoadTiffToBitmap(Path, 16 * 16 - 1);
    ADD_FAILURE() << "no exception";
  } catch (const db::Exception& E) {
    EXPECT_EQ(E.Message(), u"Unable to create TBitmap buffer");
  }
}

TEST_F(UiImages, SwapRedBlueKeepsGreenAndAlpha) {
  struct Case {
    uint32_t In, Out;
  };
  // The lowest and the third byte change places: 0x80123456 becomes 0x80563412, while 0x34 and the
  // top byte 0x80 stay.
  const Case Cases[] = {
      {0xFF0000FFu, 0xFFFF0000u}, {0x80123456u, 0x80563412u}, {0x0000FF00u, 0x0000FF00u}, {0u, 0u}};
  std::vector<uint32_t> Pixels;
  for (const Case& C : Cases)
    Pixels.push_back(C.In);
  // The function works in place on a bare pointer, so width times height must equal the number of
  // cases, here 2 × 2 for four. A case added to the table needs a larger size here.
  SwapRedBlue(2, 2, Pixels.data());
  for (size_t I = 0; I < Pixels.size(); ++I)
    EXPECT_EQ(Pixels[I], Cases[I].Out) << std::hex << Cases[I].In;
}

}  // namespace
}  // namespace tvl::ui::test
