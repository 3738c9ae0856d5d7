// TIFF pictures read through libtiff into 32-bit bitmaps.
//
// The whole image is read with TIFFReadRGBAImage (stop-on-error off, so a
// damaged strip leaves its rows as far as they could be read). libtiff hands
// back a raster whose first row is the bottom one and whose pixels carry red
// in their lowest byte; the reader turns it top-down and swaps red and blue
// into the bitmap's order. libtiff's messages are kept off the standard error
// stream. The declared size is checked in 64 bits against a pixel limit before
// the raster is taken, and libtiff's own buffers are capped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

namespace tvl::ui {

class TImage;

// A new pf32bit bitmap holding the TIFF file FileName (UTF-8). Raises
// tvl::db::Exception "Unable to open file '<FileName>'" when libtiff cannot
// open the file or read its picture, "Unable to create TBitmap buffer" when
// the declared size is empty or more than MaxPixels.
std::unique_ptr<TBitmap> LoadTiffToBitmap(const std::string& FileName,
                                          uint64_t MaxPixels = kMaxPicturePixels);
// Puts the TIFF file's picture into Image; never fails: an unreadable file
// leaves Image empty.
void LoadTiffToImage(const std::string& FileName, TImage& Image);
// Exchanges the lowest and the third byte (red and blue) of Width × Height
// 32-bit pixels in place; alpha and green stay.
void SwapRedBlue(int Width, int Height, uint32_t* Pixels);

}  // namespace tvl::ui
