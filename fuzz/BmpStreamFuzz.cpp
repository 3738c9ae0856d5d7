// The BMP stream reader over arbitrary bytes: it either yields a bitmap
// within the pixel limit or raises EInvalidGraphic; it never crashes, reads
// outside the input or takes memory for a size the header merely claims.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/ui/Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvl::ui::TBitmap Bitmap;
  try {
    Bitmap.LoadFromBytes(std::span<const uint8_t>(Data, Size));
  } catch (const tvl::ui::EInvalidGraphic&) {
    return 0;
  }
  const uint64_t Pixels = uint64_t(Bitmap.Width()) * uint64_t(Bitmap.Height());
  if (Bitmap.Empty() || Pixels > tvl::ui::kMaxPicturePixels) std::abort();
  return 0;
}
