// Assembling a scan from the frames that a SANE device sends.
//
// A scan is one frame of grey or interleaved red-green-blue samples, or three
// frames of one colour each (three-pass). sane_get_parameters announces each
// frame: its format, the bits per sample (1, 8 or 16), the pixels and bytes
// of a line and the number of lines (-1 while the device does not know it).
// Samples of 16 bits are in the machine's byte order; lines of 1-bit samples
// start at the most significant bit, and a grey bit 1 is black. The frames are
// converted line by line into 24-bit pixels; padding bytes at a line's end
// and bytes past the announced lines are ignored.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace tvl::scanner {

class TSaneFrame {
 public:
  // The most pixels a scan may have: 2^28, a page of A4 at 1200 dpi fits.
  static constexpr int64_t MaxPixels = int64_t{1} << 28;
  // The most pixels of a line: 2^16, 27 inches at 2400 dpi.
  static constexpr int32_t MaxWidth = 1 << 16;

  // Starts a frame as P announces it. Returns "" or why the frame is refused
  // (a format or depth not known, lines too short for their pixels or far
  // longer, a size past MaxWidth or MaxPixels, a later frame of another
  // width).
  std::string Begin(const SANE_Parameters& P);
  // Takes the bytes read. Returns "" or why the scan is refused (a frame of
  // unknown height that outgrows MaxPixels).
  std::string Feed(std::span<const uint8_t> Bytes);
  // All the announced lines of the frame are in (never for unknown height).
  bool Complete() const;
  // Lines of the scan received so far.
  int Lines() const { return FRows; }
  // The scan as far as it came, cut to the lines received; nullptr when no
  // line came.
  std::unique_ptr<ui::TBitmap> Take();

 private:
  void PutLine(int Row);

  SANE_Parameters FParams{};
  int FWidth = 0;                // pixels of a line, fixed by the first frame
  int FRows = 0;                 // rows in FPixels
  int FFrameRow = 0;             // lines of the current frame received
  std::vector<uint8_t> FPixels;  // FRows × FWidth × 3, red green blue
  std::vector<uint8_t> FLine;    // the line being received
  size_t FLineFill = 0;
};

}  // namespace tvl::scanner
