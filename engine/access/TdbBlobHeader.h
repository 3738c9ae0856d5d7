// The header of a blob value as rows store it: a 16-bit little-endian word,
// 2 x format for embedded data, 2 x format - 1 for a linked file, whose
// 16-bit name length and ANSI name follow. Reading never goes past the
// value: a cut name is cut to what is there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/access/TdbEngRecords.h"
#include "platform/locale/CodePages.h"

namespace tdb::components {

using TTdbBlobFormat = api::TTdbBlobFormat;

struct TTdbBlobHeader {
  TTdbBlobFormat Format = TTdbBlobFormat::tbfUnknown;
  bool Embedded = true;
  // Where the data starts in the value.
  int64_t StartPos = 0;
  // The linked file's name; empty when embedded.
  std::u16string LinkedName;
};

inline uint16_t TdbBlobWord(std::span<const uint8_t> Value, size_t At) {
  return At + 2 <= Value.size() ? static_cast<uint16_t>(Value[At] | (Value[At + 1] << 8)) : 0;
}

// A value shorter than the header is taken as empty and embedded. A format
// number the system does not know reads as tbfUnknown.
inline TTdbBlobHeader TdbReadBlobHeader(std::span<const uint8_t> Value) {
  TTdbBlobHeader header;
  if (Value.size() < 2) return header;
  const uint16_t word = TdbBlobWord(Value, 0);
  const int32_t format = (word + 1) / 2;
  header.Format = format <= static_cast<int32_t>(TTdbBlobFormat::tbfPNG)
                      ? static_cast<TTdbBlobFormat>(format)
                      : TTdbBlobFormat::tbfUnknown;
  header.Embedded = word % 2 == 0;
  header.StartPos = 2;
  if (header.Embedded || Value.size() < 4) return header;
  const size_t length = std::min<size_t>(TdbBlobWord(Value, 2), Value.size() - 4);
  header.StartPos = static_cast<int64_t>(4 + length);
  header.LinkedName = tvl::locale::FromSystemAnsi(
      std::string_view(reinterpret_cast<const char*>(Value.data()) + 4, length));
  return header;
}

}  // namespace tdb::components
