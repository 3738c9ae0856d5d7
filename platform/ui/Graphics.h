// Bitmaps: a picture of whole pixels held in memory, readable and writable
// pixel by pixel and as a Windows BMP stream.
//
// The pixels are 24-bit colour; a row (ScanLine) is Width × 3 bytes in the
// order red, green, blue, rows from the top. Saving writes an uncompressed
// BMP; loading takes any BMP that the Qt image reader understands and turns
// it into the same 24-bit form. Everything runs on one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "platform/ui/Controls.h"

class QImage;

namespace tvl::ui {

inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;

// A stream that does not hold a valid bitmap.
class EInvalidGraphic : public std::exception {
 public:
  const char* what() const noexcept override { return "Bitmap image is not valid"; }
};

class TBitmap {
 public:
  // An empty bitmap (0 × 0).
  TBitmap();
  explicit TBitmap(const QImage& Image);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const;
  int Height() const;
  bool Empty() const;
  // Resizes to AWidth × AHeight white pixels (0 in either: empty). Raises
  // std::bad_alloc when the pixels cannot be had.
  void SetSize(int AWidth, int AHeight);
  // Copies Source's pixels.
  void Assign(const TBitmap& Source);

  // requires: 0 <= X < Width, 0 <= Y < Height.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  // Row Y, Width × 3 bytes (red, green, blue). requires: 0 <= Y < Height.
  uint8_t* ScanLine(int Y);
  const uint8_t* ScanLine(int Y) const;

  // Writes the bitmap as a BMP file image at the stream's position; an empty
  // bitmap writes nothing.
  void SaveToStream(std::ostream& Stream) const;
  // Reads a BMP file image from the stream's position to its end. Raises
  // EInvalidGraphic when it holds none; the bitmap is then unchanged.
  void LoadFromStream(std::istream& Stream);

  // The pixels, for the window layer and tests.
  const QImage& Image() const { return *FImage; }

 private:
  std::unique_ptr<QImage> FImage;
};

}  // namespace tvl::ui
