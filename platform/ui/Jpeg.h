// JPEG pictures decoded with libjpeg at full size into 24-bit bitmaps.
//
// libjpeg ends a failing decode by calling its error handler, whose default
// exits the process; the reader installs its own, which unwinds to the
// reader (no C++ frame is skipped) so that the failure becomes EJPEG. A
// corrupt-data warning (a truncated file, bytes missing before a marker) is
// an error here too: a damaged photo is refused rather than stored half
// grey. The declared size is checked in 64 bits against a pixel limit before
// any pixel memory is taken, and a progressive file of absurdly many scans
// is refused, so a hostile file costs neither gigabytes nor minutes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/Graphics.h"

namespace tvl::ui {

// A JPEG image that cannot be decoded; the message is libjpeg's.
class EJPEG : public db::Exception {
 public:
  using Exception::Exception;
};

// Decodes the JPEG file image in Bytes into Target (24 bits, top row first).
// Raises EJPEG for damage, for an unsupported colour space and for a picture
// of more than MaxPixels pixels; Target is then unchanged.
void LoadJpegFromBytes(std::span<const uint8_t> Bytes, TBitmap& Target,
                       uint64_t MaxPixels = kMaxPicturePixels);
// The same for a file; raises tvl::db::Exception when it cannot be read.
void LoadJpegFromFile(const std::string& FileName, TBitmap& Target,
                      uint64_t MaxPixels = kMaxPicturePixels);

}  // namespace tvl::ui
