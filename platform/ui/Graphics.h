// Bitmaps: a picture of whole pixels held in memory, readable and writable
// pixel by pixel, row by row and as a Windows BMP stream.
//
// Two pixel formats. pf24bit (the default): a row (ScanLine) is Width × 3
// bytes in the order red, green, blue. pf32bit: a row is Width 32-bit pixels
// in host order 0xAARRGGBB, so its bytes run blue, green, red, alpha as in a
// Windows 32-bit bitmap. Rows run from the top in both.
//
// Saving writes an uncompressed BMP file image; loading takes any BMP that
// the Qt image reader understands and turns it into the 24-bit form. A BMP
// whose header declares more than kMaxPicturePixels pixels is refused before
// any pixel memory is taken, so a hostile header cannot ask for gigabytes;
// so is one whose uncompressed rows run past the end of the file.
// Everything runs on one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "platform/ui/Controls.h"

class QImage;

namespace tvl::ui {

inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;

// The largest picture any reader of this layer decodes (width × height,
// computed in 64 bits): 64 Mi pixels, some 256 MB at 32 bits.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;

// A stream that does not hold a valid bitmap.
class EInvalidGraphic : public std::exception {
 public:
  const char* what() const noexcept override { return "Bitmap image is not valid"; }
};

enum class TPixelFormat { pf24bit, pf32bit };

// A rectangle of pixels: Left and Top inside, Right and Bottom just outside.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

class TBitmap {
 public:
  // An empty bitmap (0 × 0), 24 bits.
  TBitmap();
  // The picture of Image in 24 bits.
  explicit TBitmap(const QImage& Image);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const;
  int Height() const;
  bool Empty() const;
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Converts the pixels already held; an empty bitmap only remembers it.
  void SetPixelFormat(TPixelFormat Value);
  // Resizes to AWidth × AHeight white pixels of the current format (0 in
  // either: empty). Raises std::bad_alloc when the pixels cannot be had or
  // exceed kMaxPicturePixels.
  void SetSize(int AWidth, int AHeight);
  // Copies Source's pixels and format.
  void Assign(const TBitmap& Source);
  // Empties the bitmap.
  void Clear();

  // requires: 0 <= X < Width, 0 <= Y < Height.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  // Row Y in the layout of the pixel format (see the top).
  // requires: 0 <= Y < Height.
  uint8_t* ScanLine(int Y);
  const uint8_t* ScanLine(int Y) const;

  // Draws Source scaled to fill Dest (smoothly), clipped to this bitmap.
  void StretchDraw(const TRect& Dest, const TBitmap& Source);

  // Writes the bitmap as a BMP file image at the stream's position; an empty
  // bitmap writes nothing.
  void SaveToStream(std::ostream& Stream) const;
  // Reads a BMP file image from the stream's position to its end. Raises
  // EInvalidGraphic when it holds none; the bitmap is then unchanged.
  void LoadFromStream(std::istream& Stream);
  // The same over bytes in memory.
  void LoadFromBytes(std::span<const uint8_t> Bytes);
  // Reads a BMP file; raises tvl::db::Exception "Cannot open file "%s"" when
  // it cannot be read, EInvalidGraphic when it holds no bitmap.
  void LoadFromFile(const std::string& FileName);

  // The pixels, for the window layer and tests.
  const QImage& Image() const { return *FImage; }
  // Takes Image over as the bitmap's pixels in the given format's layout.
  void SetImage(QImage Image, TPixelFormat Format);

 private:
  std::unique_ptr<QImage> FImage;
  TPixelFormat FPixelFormat = TPixelFormat::pf24bit;
};

// The whole content of a file; raises tvl::db::Exception "Cannot open file
// "%s"" when it cannot be read. For the picture readers.
std::string ReadPictureFile(const std::string& FileName);

}  // namespace tvl::ui
