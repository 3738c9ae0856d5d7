// The JPEG reader over arbitrary bytes: a picture within the limit or EJPEG;
// never a process exit (libjpeg's default on an error), a crash or a
// buffer for a size the header merely claims. The limit is kept small here
// so that each input is cheap.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/ui/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  constexpr uint64_t kLimit = 1 << 20;
  tvl::ui::TBitmap Bitmap;
  try {
    tvl::ui::LoadJpegFromBytes(std::span<const uint8_t>(Data, Size), Bitmap, kLimit);
  } catch (const tvl::ui::EJPEG&) {
    return 0;
  }
  if (uint64_t(Bitmap.Width()) * uint64_t(Bitmap.Height()) > kLimit) std::abort();
  return 0;
}
