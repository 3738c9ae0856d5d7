// The record stream over a file of arbitrary bytes, driven by operations
// whose positions and lengths come from the input: reads, writes, cuts and
// range locks at any position, negative ones included. Every operation
// answers with a result (0, a count or a negated error), never an exception,
// and a successful read hands back exactly the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/TdbStream.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzTempDir.h"

using namespace tdb;

namespace {

// One operation: kind, access byte, position (int32), length (uint16).
constexpr size_t kOpBytes = 8;
constexpr size_t kMaxOps = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const size_t ops = std::min<size_t>(Data[0] % (kMaxOps + 1), (Size - 1) / kOpBytes);
  const uint8_t* op = Data + 1;
  const uint8_t* file = op + ops * kOpBytes;
  const size_t fileSize = Size - 1 - ops * kOpBytes;
  static const std::string dir = tdb_fuzz::TempDirectory("recordstreamfuzz");
  std::ofstream(dir + "/f.rmv", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(fileSize));
  static TdwOSFileSystem fileSystem;
  fileSystem.SetBaseDirectory(dwUtf8ToUtf16(dir));
  // The file as the stream should see it; writes keep it in step.
  std::vector<uint8_t> model(file, file + fileSize);
  try {
    TdwFileSystemTdbStream stream(fileSystem);
    if (stream.Reset(u"f.rmv", kFmOpenReadWrite) != 0) std::abort();
    std::vector<std::byte> buffer;
    for (size_t i = 0; i < ops; ++i, op += kOpBytes) {
      int32_t pos32;
      std::memcpy(&pos32, op + 2, 4);
      const int64_t pos = pos32;
      const int32_t length = op[6] | (op[7] << 8);
      buffer.assign(static_cast<size_t>(length), std::byte{op[1]});
      switch (op[0] % 8) {
        case 0: {
          const int16_t r = stream.ReadNBytes(pos, buffer, (op[1] & 1) != 0);
          // Reading nothing succeeds or fails by the position alone.
          const bool inside = pos >= 0 && pos + length <= static_cast<int64_t>(model.size());
          if (length > 0 && (r == 0) != inside) std::abort();
          if (r == 0 && length > 0 && std::memcmp(buffer.data(), model.data() + pos, length) != 0)
            std::abort();
          break;
        }
        case 1:
          // Writes stay near the file: a huge position would only fill the disk.
          if (pos >= 0 && pos <= static_cast<int64_t>(model.size()) + 4096 &&
              stream.WriteNBytes(pos, buffer, false) == 0) {
            // Writing nothing does not make the file longer.
            if (length > 0) {
              if (model.size() < static_cast<size_t>(pos + length)) model.resize(pos + length);
              std::memset(model.data() + pos, op[1], static_cast<size_t>(length));
            }
          }
          break;
        case 2:
          if (stream.Size() != static_cast<int64_t>(model.size())) std::abort();
          break;
        case 3:
          if (pos >= 0 && pos <= static_cast<int64_t>(model.size()) && stream.Cut(pos) == 0)
            model.resize(static_cast<size_t>(pos));
          break;
        case 4:
          if (stream.LockRange(pos, length, (op[1] & 1) != 0))
            stream.UnlockRange(pos, length, (op[1] & 1) != 0);
          break;
        case 5:
          stream.IsRangeLocked(pos, length);
          break;
        case 6:
          if (stream.Lock() >= 0) stream.Unlock();
          break;
        default:
          // The handle is lost; the next access opens the file again.
          stream.Close();
          break;
      }
    }
    stream.Close();
  } catch (const Exception& e) {
    std::fprintf(stderr, "the record stream raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
