// Patches of the headers of one member of a ZIP archive held in memory, to
// make damaged and lying archives from good ones. Header-only: every test
// suite may include it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tvl_test {

// Calls Patch with the position of the field at LocalField of Member's local
// header and with that of the field at CentralField of its central
// directory entry.
inline void PatchZipMember(std::string& Archive, const std::string& Member, size_t LocalField,
                           size_t CentralField, const std::function<void(size_t)>& Patch) {
  const auto u16 = [&](size_t At) {
    return static_cast<size_t>(static_cast<uint8_t>(Archive[At])) |
           static_cast<size_t>(static_cast<uint8_t>(Archive[At + 1])) << 8;
  };
  int patched = 0;
  for (size_t at = 0; at + 46 <= Archive.size(); ++at) {
    if (Archive.compare(at, 4, std::string("PK\3\4", 4)) == 0 &&
        Archive.compare(at + 30, u16(at + 26), Member) == 0) {
      Patch(at + LocalField);
      ++patched;
    } else if (Archive.compare(at, 4, std::string("PK\1\2", 4)) == 0 &&
               Archive.compare(at + 46, u16(at + 28), Member) == 0) {
      Patch(at + CentralField);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2);
}

// Sets bit 0 of Member's CRC, as a damaged archive would carry it.
inline void DamageZipCrc(std::string& Archive, const std::string& Member) {
  PatchZipMember(Archive, Member, 14, 16, [&](size_t At) { Archive[At] ^= 1; });
}

// Makes Member declare Size bytes when expanded, whatever its data yield.
inline void DeclareZipSize(std::string& Archive, const std::string& Member, uint32_t Size) {
  PatchZipMember(Archive, Member, 22, 24, [&](size_t At) {
    for (int i = 0; i < 4; ++i)
      Archive[At + static_cast<size_t>(i)] = static_cast<char>(Size >> (8 * i));
  });
}

}  // namespace tvl_test
