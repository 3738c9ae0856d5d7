/*
 * Decodes a TIFF straight into the memory of one QImage, reorders it there and moves it into a new
 * TBitmap. The open options, the libtiff handle and the raster each have an owner, so a throw at
 * any step releases what was taken before it. The loader for an image control runs the throwing
 * loader and turns its failure into a cleared picture.
 */
#include "platform/ui/TiffImage.h"

#include <QImage>
#include <QString>

#include <cstdarg>

#include <tiffio.h>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/ExtCtrls.h"

namespace tvl::ui {

namespace {

// Strips and tiles larger than this are refused by libtiff itself.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t{256} << 20;

extern "C" int QuietTiffHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // handled: nothing reaches the standard error stream
}

struct TTiffCloser {
  void operator()(TIFF* Tiff) const { TIFFClose(Tiff); }
};

struct TOptionsFree {
  void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

[[noreturn]] void CannotOpen(const std::string& FileName) {
  throw db::Exception(u"Unable to open file '" + QString::fromStdString(FileName).toStdU16String() +
                      u"'");
}

}  // namespace

void SwapRedBlue(int Width, int Height, uint32_t* Pixels) {
  // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits. Neither side may be
  // negative, as the cast would make it a huge count.
  const uint64_t Count = static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height);
  for (uint64_t I = 0; I < Count; ++I) {
    const uint32_t P = Pixels[I];
    // 0xFF112233 becomes 0xFF332211: the mask keeps 0xFF and 0x22 in place while the shifts trade
    // 0x11 and 0x33.
    Pixels[I] = (P & 0xFF00FF00u) | ((P >> 16) & 0xFFu) | ((P & 0xFFu) << 16);
  }
}

std::unique_ptr<TBitmap> LoadTiffToBitmap(const std::string& FileName, uint64_t MaxPixels) {
  std::unique_ptr<TIFFOpenOptions, TOptionsFree> Options(TIFFOpenOptionsAlloc());
  if (!Options) CannotOpen(FileName);
  TIFFOpenOptionsSetMaxSingleMemAlloc(Options.get(), kMaxTiffAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), QuietTiffHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), QuietTiffHandler, nullptr);
  std::unique_ptr<TIFF, TTiffCloser> Tiff(TIFFOpenExt(FileName.c_str(), "r", Options.get()));
  if (!Tiff) CannotOpen(FileName);

  // A tag the file lacks leaves its zero here, which the size check then refuses.
  uint32_t Width = 0, Height = 0;
  TIFFGetField(Tiff.get(), TIFFTAG_IMAGEWIDTH, &Width);
  TIFFGetField(Tiff.get(), TIFFTAG_IMAGELENGTH, &Height);
  const uint64_t Pixels = uint64_t{Width} * Height;
  if (Pixels == 0 || Pixels > MaxPixels || Width > INT32_MAX || Height > INT32_MAX)
    throw db::Exception(u"Unable to create TBitmap buffer");
  QImage Raster(static_cast<int>(Width), static_cast<int>(Height), QImage::Format_ARGB32);
  // libtiff writes the rows back to back, so a line must be exactly Width * 4 bytes, without
  // padding. A null image means its buffer could not be allocated.
  if (Raster.isNull() || Raster.bytesPerLine() != static_cast<qsizetype>(Width) * 4)
    throw db::Exception(u"Unable to create TBitmap buffer");

  auto* Bits = reinterpret_cast<uint32_t*>(Raster.bits());
  // A raster that libtiff cannot produce at all (an unsupported layout) is
  // an unreadable file, not a white picture.
  if (!TIFFReadRGBAImage(Tiff.get(), Width, Height, Bits, 0)) CannotOpen(FileName);
  Tiff.reset();
  // Bits points into Raster's buffer, so the swap has to come before the flip replaces that image.
  SwapRedBlue(static_cast<int>(Width), static_cast<int>(Height), Bits);
  Raster = std::move(Raster).mirrored(false, true);  // bottom row first → top row first

  auto Bitmap = std::make_unique<TBitmap>();
  Bitmap->SetImage(std::move(Raster), TPixelFormat::pf32bit);
  return Bitmap;
}

void LoadTiffToImage(const std::string& FileName, TImage& Image) {
  try {
    std::unique_ptr<TBitmap> Bitmap = LoadTiffToBitmap(FileName);
    Image.SetPicture(*Bitmap);
  } catch (const std::exception&) {
    Image.ClearPicture();
  }
}

}  // namespace tvl::ui
