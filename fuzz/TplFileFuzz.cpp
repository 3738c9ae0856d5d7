// File objects of the procedural language reading arbitrary bytes: the
// first byte chooses the file kind and whether characters or lines are
// read, the rest is the file. Every read ends in text or in the engine's
// error 2, never past the bytes, and the walk reaches the end of the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/core/TdbError.h"
#include "engine/core/dwUtils.h"
#include "engine/query/tpl/TplFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const auto kind = static_cast<tdb::TTplFileKind>(Data[0] % 5);
  const bool byChar = (Data[0] & 0x80) != 0;
  auto stream = std::make_unique<tdb::TdwMemoryStream>();
  if (Size > 1) stream->WriteBuffer(Data + 1, static_cast<int32_t>(Size - 1));
  stream->SetPosition(0);
  tdb::TTplFileObject file(nullptr, kind, std::move(stream));
  // Every read takes at least one byte, so the bytes bound the reads.
  int64_t reads = 0;
  bool failed = false;
  while (!failed && !file.IsEndOfFile()) {
    tdb_fuzz::Bound(++reads, static_cast<int64_t>(Size), "reads");
    try {
      if (byChar)
        file.ReadChar();
      else
        file.ReadLine();
    } catch (const tdb::ETdbEngine& e) {
      if (e.Code() != 2) {
        std::fprintf(stderr, "engine error %d\n", e.Code());
        std::abort();
      }
      failed = true;
    }
  }
  if (kind == tdb::tfkAuto && Size > 1 && !failed) std::abort();
  return 0;
}
