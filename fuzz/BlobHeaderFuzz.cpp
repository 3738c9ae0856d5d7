// The header of a stored blob value read from arbitrary bytes: the data
// never starts past the value, a linked name never comes from past it, the
// format is one the system knows, and an embedded value has no name.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/access/TdbBlobHeader.h"

using namespace tdb::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const uint8_t> value(Data, Size);
  const TTdbBlobHeader header = TdbReadBlobHeader(value);
  if (header.StartPos < 0 || static_cast<size_t>(header.StartPos) > Size) std::abort();
  if (header.Format > TTdbBlobFormat::tbfPNG) std::abort();
  if (header.Embedded && !header.LinkedName.empty()) std::abort();
  if (!header.Embedded && header.LinkedName.size() > Size - 4) std::abort();
  return 0;
}
