// The TIFF reader over arbitrary bytes (written to a scratch file, since it
// reads files): a 32-bit picture within the limit or the reader's exception;
// never a crash or a buffer for a size the directory merely claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/dwExceptions.h"
#include "fuzz/FuzzTempDir.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/TiffImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  constexpr uint64_t kLimit = 1 << 20;
  const std::string Path = tdb_fuzz::TempDirectory("tiff_fuzz") + "/input.tif";
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) return 0;
  if (Size > 0) std::fwrite(Data, 1, Size, File);
  std::fclose(File);
  try {
    std::unique_ptr<tvl::ui::TBitmap> Bitmap = tvl::ui::LoadTiffToBitmap(Path, kLimit);
    if (uint64_t(Bitmap->Width()) * uint64_t(Bitmap->Height()) > kLimit) std::abort();
  } catch (const tvl::db::Exception&) {
  }
  return 0;
}
