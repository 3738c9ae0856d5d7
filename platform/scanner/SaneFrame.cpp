/*
 * Turns the byte stream of a scan into rows of 24-bit pixels. Begin checks a frame's parameters
 * and sets up a line buffer, Feed fills that buffer from chunks of any size and passes each full
 * line to PutLine, and Take copies the rows into a bitmap. Begin must come before the Feed calls
 * of each frame. The pixels outlive a frame, so three single-colour frames fill the same rows one
 * channel at a time.
 */
#include "platform/scanner/SaneFrame.h"

#include <algorithm>
#include <cstring>

namespace tvl::scanner {

namespace {

int Channels(SANE_Frame Format) {
  return Format == SANE_FRAME_RGB ? 3 : 1;
}

// Sample I of a line scaled to 0..255.
uint8_t Sample(const uint8_t* Line, int Depth, int64_t I) {
  // For depth 1, sample 10 is in byte 1, shifted right by 5. For 16 bits the high byte is kept, so
  // 0xABCD gives 0xAB; memcpy avoids an unaligned read.
  switch (Depth) {
    case 1:
      return ((Line[I >> 3] >> (7 - (I & 7))) & 1) != 0 ? 255 : 0;
    case 8:
      return Line[I];
    default: {
      uint16_t V;
      std::memcpy(&V, Line + I * 2, 2);
      return static_cast<uint8_t>(V >> 8);
    }
  }
}

}  // namespace

// Members change only after every check has passed, so a refused frame leaves the earlier state as
// it was.
std::string TSaneFrame::Begin(const SANE_Parameters& P) {
  switch (P.format) {
    case SANE_FRAME_GRAY:
    case SANE_FRAME_RGB:
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
      break;
    default:
      return "Unsupported frame format";
  }
  if (P.depth != 1 && P.depth != 8 && P.depth != 16) return "Unsupported sample depth";
  if (P.pixels_per_line <= 0 || P.bytes_per_line <= 0 || P.lines == 0 || P.lines < -1)
    return "Invalid frame size";
  // Every product below is checked: the parameters come from a driver.
  int64_t Bits = 0;
  int64_t Pixels = 0;
  if (P.pixels_per_line > MaxWidth) return "Frame too large";
  if (__builtin_mul_overflow(int64_t{P.pixels_per_line}, int64_t{Channels(P.format)} * P.depth,
                             &Bits) ||
      Bits > int64_t{P.bytes_per_line} * 8)
    return "Invalid frame size";
  // Padding past the samples is allowed, but not a line buffer that the
  // samples do not explain.
  if (int64_t{P.bytes_per_line} > (Bits + 7) / 8 * 2 + 64) return "Invalid frame size";
  // An unknown height (-1) counts as one line here; Feed checks the limit again as rows are added.
  if (__builtin_mul_overflow(int64_t{P.pixels_per_line}, int64_t{std::max(P.lines, 1)}, &Pixels) ||
      Pixels > MaxPixels)
    return "Frame too large";
  if (FWidth != 0 && P.pixels_per_line != FWidth) return "Frames of different sizes";
  FParams = P;
  FWidth = P.pixels_per_line;
  // Each frame starts again at the top row, over the pixels of the frame before.
  FFrameRow = 0;
  FLine.assign(static_cast<size_t>(P.bytes_per_line), 0);
  FLineFill = 0;
  // Rows are only ever added, and the fixed width keeps earlier rows in place. New pixels are zero
  // until a frame writes them.
  if (P.lines > FRows) {
    FPixels.resize(static_cast<size_t>(P.lines) * static_cast<size_t>(FWidth) * 3, 0);
    FRows = P.lines;
  }
  return "";
}

bool TSaneFrame::Complete() const {
  return FParams.lines > 0 && FFrameRow >= FParams.lines;
}

std::string TSaneFrame::Feed(std::span<const uint8_t> Bytes) {
  while (!Bytes.empty() && !Complete()) {
    // A chunk may end inside a line: with lines of 10 bytes, 25 bytes give two rows and leave 5
    // for the next call.
    const size_t Take = std::min(Bytes.size(), FLine.size() - FLineFill);
    std::memcpy(FLine.data() + FLineFill, Bytes.data(), Take);
    FLineFill += Take;
    Bytes = Bytes.subspan(Take);
    if (FLineFill < FLine.size()) break;
    FLineFill = 0;
    if (FFrameRow >= FRows) {
      // Height unknown: the frame grows a line at a time.
      if (int64_t{FRows + 1} * FWidth > MaxPixels) return "Frame too large";
      FPixels.resize(FPixels.size() + static_cast<size_t>(FWidth) * 3, 0);
      ++FRows;
    }
    PutLine(FFrameRow++);
  }
  return "";
}

void TSaneFrame::PutLine(int Row) {
  uint8_t* Out = FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FWidth) * 3;
  const uint8_t* In = FLine.data();
  const int Depth = FParams.depth;
  switch (FParams.format) {
    case SANE_FRAME_GRAY:
      for (int X = 0; X < FWidth; ++X) {
        uint8_t V = Sample(In, Depth, X);
        // Sample gives 255 for a set bit, but in grey a set bit is black, so it is inverted.
        // Colour samples are not.
        if (Depth == 1) V = static_cast<uint8_t>(255 - V);
        Out[X * 3] = Out[X * 3 + 1] = Out[X * 3 + 2] = V;
      }
      break;
    case SANE_FRAME_RGB:
      for (int64_t I = 0; I < int64_t{FWidth} * 3; ++I)
        Out[I] = Sample(In, Depth, I);
      break;
    // Begin admits only the three single-colour formats besides those above. One byte of each
    // pixel is written, leaving the other passes' channels alone.
    default: {
      const int Channel = FParams.format == SANE_FRAME_RED     ? 0
                          : FParams.format == SANE_FRAME_GREEN ? 1
                                                               : 2;
      for (int X = 0; X < FWidth; ++X)
        Out[X * 3 + Channel] = Sample(In, Depth, X);
      break;
    }
  }
}

std::unique_ptr<ui::TBitmap> TSaneFrame::Take() {
  // A frame that ended early leaves rows that no line reached: cut them.
  int Rows = FRows;
  // With 100 lines announced and 40 received, 40 rows remain. In a three-pass scan the current
  // frame decides, so rows lacking its colour go too.
  if (FParams.lines > 0 && FFrameRow < FParams.lines) Rows = std::min(Rows, FFrameRow);
  if (Rows <= 0 || FWidth <= 0) return nullptr;
  auto Bitmap = std::make_unique<ui::TBitmap>();
  Bitmap->SetSize(FWidth, Rows);
  const size_t RowBytes = static_cast<size_t>(FWidth) * 3;
  for (int Y = 0; Y < Rows; ++Y)
    std::memcpy(Bitmap->ScanLine(Y), FPixels.data() + static_cast<size_t>(Y) * RowBytes, RowBytes);
  return Bitmap;
}

}  // namespace tvl::scanner
