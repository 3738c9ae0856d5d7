// Photos of the motor entry window: the file kinds by extension, the fit to
// the 801 × 313 area, the colours of a TIFF, the bytes FOTO keeps, damaged
// files, the display toggles, and the screenshots of a filled motor.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// libjpeg needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <tiffio.h>

#include "app/motors/PhotoFiles.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Jpeg.h"
#include "tests/app/motors/MotorFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TBitmap;
using tvl::ui::TColor;

// The split is the integer Width / 2, so an odd width gives its spare column to Right. The same
// colour passed twice makes a plain picture.
void Paint(TBitmap& Picture, int Width, int Height, TColor Left, TColor Right) {
  Picture.SetSize(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      Picture.SetPixel(x, y, x < Width / 2 ? Left : Right);
}

// The stream closes when the function returns, so the file is complete before a test loads it.
// Binary mode keeps the bytes as SaveToStream wrote them.
void WriteBmp(const std::string& Path, const TBitmap& Picture) {
  std::ofstream out(Path, std::ios::binary);
  Picture.SaveToStream(out);
}

// Writes an uncompressed RGB file row by row. ASSERT_NE returns from this helper only, which must
// therefore be void; the calling test runs on after a failure.
void WriteTiff(const std::string& Path, const TBitmap& Picture) {
  TIFF* tiff = TIFFOpen(Path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(Picture.Width()));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(Picture.Height()));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // Contiguous planes match the rows of ScanLine, where the three samples of a pixel lie side by
  // side. The tags have to be set before the first scanline is written.
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  for (int y = 0; y < Picture.Height(); ++y)
    TIFFWriteScanline(tiff, const_cast<uint8_t*>(Picture.ScanLine(y)), static_cast<uint32_t>(y), 0);
  // Closing writes the tag directory behind the pixel data; without it the file could not be read
  // back.
  TIFFClose(tiff);
}

void WriteJpeg(const std::string& Path, const TBitmap& Picture) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  FILE* file = std::fopen(Path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(Picture.Width());
  info.image_height = static_cast<JDIMENSION>(Picture.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults are derived from in_color_space, so that field and the component count are set
  // first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(Picture.ScanLine(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Finishing writes the buffered rest of the image to the file, so it comes before fclose.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

class PhotoFiles : public MotorFixture {
 protected:
  std::u16string PathOf(const std::string& Name) {
    return std::filesystem::path(DataPath(Name)).u16string();
  }
  tvl::ui::TDBImage& Photo() { return Form().Control<tvl::ui::TDBImage>(u"DBImage1"); }
  // "Betöltés fájlból" with Name chosen in the dialog.
  void LoadFile(const std::string& Name) {
    // The answer is queued first because the click opens the dialog and takes it.
    Script.QueueFile(PathOf(Name));
    Click(u"BitBtn8");
  }
  // Stores the shown motor as Number and returns its FOTO bytes.
  std::vector<uint8_t> StoredPhoto(std::u16string_view Number) {
    // Storing empties the window, so a test loads a picture again before each further call.
    // FindMotor then makes the stored record current, and FOTO is read from that record, not from
    // the window.
    Type(u"Edit1", Number);
    Store();
    EXPECT_TRUE(FindMotor(Number));
    return dynamic_cast<tvl::db::TBlobField&>(FData->tbl(u"Motor").FieldByName(u"FOTO")).AsBytes();
  }
};

TEST_F(PhotoFiles, APictureIsFittedToThePhotoArea) {
  struct Case {
    int Width, Height, FitWidth, FitHeight;
  };
  // A size within 801 × 313, limits included, is kept; otherwise the longer side becomes 313. For
  // 802 × 100 the height is 100 × 313 / 802 = 39.03, so 39. For 600 × 800 the width 234.75 becomes
  // 235, while 156.5 for 1000 × 500 goes to the even 156. The last two cases keep the short side
  // at 1 instead of 0, with products such as 7000000 × 313 that exceed a 32-bit int.
  const Case cases[] = {
      {400, 300, 400, 300}, {801, 313, 801, 313}, {802, 100, 313, 39},  {1000, 500, 313, 156},
      {600, 800, 235, 313}, {500, 500, 313, 313}, {1000, 200, 313, 63}, {100, 314, 100, 313},
      {7000000, 2, 313, 1}, {2, 9000000, 1, 313},
  };
  for (const Case& c : cases) {
    int width = 0;
    int height = 0;
    tvl::app::FitPhotoSize(c.Width, c.Height, width, height);
    EXPECT_EQ(width, c.FitWidth) << c.Width << "x" << c.Height;
    EXPECT_EQ(height, c.FitHeight) << c.Width << "x" << c.Height;
  }

  TBitmap wide;
  Paint(wide, 802, 100, tvl::ui::clRed, tvl::ui::clBlue);
  WriteBmp(DataPath("wide.bmp"), wide);
  Run([&](tvl::app::TForm13&) {
    LoadFile("wide.bmp");
    EXPECT_EQ(Photo().Picture().Width(), 313);
    EXPECT_EQ(Photo().Picture().Height(), 39);
    // The seam lies near column 156 after scaling, so both probes are far from any pixel where the
    // colours could mix.
    EXPECT_EQ(Photo().Picture().Pixel(10, 20), tvl::ui::clRed);
    EXPECT_EQ(Photo().Picture().Pixel(300, 20), tvl::ui::clBlue);
  });
}

TEST_F(PhotoFiles, ARedTiffStaysRedInTheStoredPhoto) {
  TBitmap red;
  Paint(red, 40, 30, tvl::ui::clRed, tvl::ui::clRed);
  WriteTiff(DataPath("red.tif"), red);
  Run([&](tvl::app::TForm13&) {
    LoadFile("red.tif");
    ASSERT_EQ(Photo().Picture().Width(), 40);
    // Red tells the channel order: with red and blue swapped the pixel would be blue.
    EXPECT_EQ(Photo().Picture().Pixel(5, 5), tvl::ui::clRed);
    const std::vector<uint8_t> bytes = StoredPhoto(u"T-1");
    // The two bitmap headers take 14 + 40 = 54 bytes, so more than that means pixels follow. The
    // assertion also guards the indexing below; offset 28 is the bit count.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[28], 24) << "a 24-bit bitmap";
    TBitmap stored;
    stored.LoadFromBytes(bytes);
    EXPECT_EQ(stored.Pixel(5, 5), tvl::ui::clRed);
    EXPECT_TRUE(Photo().Picture().Empty()) << "the store empties the window";
  });
}

TEST_F(PhotoFiles, AJpegAndItsBitmapStoreTheSameBytes) {
  TBitmap picture;
  Paint(picture, 64, 48, tvl::ui::clRed, 0x00C000);
  WriteJpeg(DataPath("photo.JPG"), picture);
  // JPEG loses detail, so the bitmap is made from the decoded file and not from the painted
  // picture. Only then can both stored photos be equal byte for byte. The capital extension must
  // be recognised too.
  TBitmap decoded;
  tvl::ui::LoadJpegFromFile(DataPath("photo.JPG"), decoded);
  WriteBmp(DataPath("photo.bmp"), decoded);
  Run([&](tvl::app::TForm13&) {
    LoadFile("photo.JPG");
    const std::vector<uint8_t> fromJpeg = StoredPhoto(u"J-1");
    LoadFile("photo.bmp");
    const std::vector<uint8_t> fromBmp = StoredPhoto(u"J-2");
    // Two empty photos would also compare equal, so this rules them out.
    EXPECT_FALSE(fromJpeg.empty());
    EXPECT_EQ(fromJpeg, fromBmp);
  });
}

TEST_F(PhotoFiles, OtherExtensionsAndDamagedTiffs) {
  TBitmap picture;
  Paint(picture, 20, 20, tvl::ui::clBlue, tvl::ui::clBlue);
  WriteBmp(DataPath("keep.bmp"), picture);
  WriteJpeg(DataPath("four.jpeg"), picture);
  WriteTiff(DataPath("whole.tif"), picture);
  {
    std::ifstream in(DataPath("whole.tif"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Twelve bytes keep the 8-byte TIFF header but not the directory it points to, which lies
    // behind the pixels. The temporary stream is closed at the end of the statement.
    std::ofstream(DataPath("cut.tif"), std::ios::binary) << bytes.substr(0, 12);
  }
  Run([&](tvl::app::TForm13&) {
    LoadFile("keep.bmp");
    ASSERT_FALSE(Photo().Picture().Empty());
    LoadFile("four.jpeg");
    EXPECT_EQ(Photo().Picture().Width(), 20) << "a four-letter extension changes nothing";
    Script.QueueFileCancel();
    Click(u"BitBtn8");
    EXPECT_EQ(Photo().Picture().Width(), 20);
    EXPECT_EQ(Script.FileDialogs().back().FilterIndex, 1);
    EXPECT_EQ(Script.FileDialogs().back().Filter,
              u"JPEG állományok|*.jpg|TIFF állományok|*.tif|Bitmap állományok|*.bmp|"
              u"Minden fotó állomány|*.bmp; *.jpg; *.tif|Minden állomány|*.*");

    // A picture is showing at this point, so the empty area proves that a failed load also removes
    // the previous one.
    LoadFile("cut.tif");
    EXPECT_TRUE(Photo().Picture().Empty()) << "an unreadable TIFF leaves the area empty";
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_TRUE(StoredPhoto(u"C-1").empty()) << "no picture, no FOTO";

    LoadFile("keep.bmp");
    Click(u"BitBtn11");
    EXPECT_TRUE(Photo().Center());
    // The first click turns stretching on and the second turns it off again.
    Click(u"BitBtn12");
    EXPECT_TRUE(Photo().Stretch());
    Click(u"BitBtn12");
    EXPECT_FALSE(Photo().Stretch());
    Click(u"BitBtn10");
    EXPECT_TRUE(Photo().Picture().Empty());
  });
}

TEST_F(PhotoFiles, ScreenshotsOfAFilledMotor) {
  TBitmap picture;
  Paint(picture, 600, 300, 0x3366CC, 0xCCCCCC);
  WriteBmp(DataPath("motor.bmp"), picture);
  Run([&](tvl::app::TForm13& form) {
    Type(u"Edit1", u"K340061450-123456789");
    Choose(u"DBLookupComboBox1", u"Kiss Motor");
    Type(u"Edit2", u"GY-2014-001");
    Type(u"MaskEdit2", u"3");
    Type(u"MaskEdit3", u" 400");
    Type(u"MaskEdit6", u"00005,50");
    Type(u"MaskEdit8", u" 1450");
    Type(u"Edit11", u"RAL 5015 kék");
    Type(u"Edit32", u"Dinamólemez");
    Type(u"Edit38", u"Főtekercs");
    Type(u"MaskEdit22", u" 120");
    Type(u"MaskEdit23", u" 1,5 ");
    Click(u"BitBtn4");
    Type(u"Edit50", u"Kalickás");
    Type(u"MaskEdit33", u"  2");
    Click(u"BitBtn6");
    Type(u"Edit63", u"Gyáregység 1");
    Type(u"MaskEdit39", u"2014.03.05");
    LoadFile("motor.bmp");
    auto& pages = form.Control<tvl::ui::TPageControl>(u"PageControl1");
    // Each page is made active before its picture is taken, and the file names count from 1.
    for (int page = 0; page < pages.PageCount(); ++page) {
      pages.SetActivePageIndex(page);
      EXPECT_TRUE(
          tvl::ui::test::SaveScreenshot(form, "motors", "TForm13-p" + std::to_string(page + 1)));
    }
    EXPECT_EQ(pages.PageCount(), 7);
    // Storing comes last because it empties the fields the screenshots show.
    Store();
    EXPECT_TRUE(Script.Boxes().empty());
  });
  EXPECT_EQ(MotorCount(), 1);
}

}  // namespace
}  // namespace tvl_test
