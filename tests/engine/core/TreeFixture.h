// A fresh directory and page cache with one index-like file for the tree
// suites: the owner's 6 bytes (magic and version) at the start of page 0,
// the tree header behind them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/core/TestUtil.h"

namespace tdb::tree_test {

inline constexpr uint16_t kTreeOffset = 6;

class TreeFixture : public pagecache_test::PageCacheFixture {
 protected:
  void TearDown() override {
    FClient.reset();
    PageCacheFixture::TearDown();
  }

  // A new file of PageSize-byte pages with the owner's magic in page 0.
  void NewFile(int32_t PageSize, TdwCryptor* Cryptor = nullptr) {
    FClient = Client(u"t.idx", Cryptor);
    FClient->SetPageSize(PageSize);
    FClient->NewStorage();
    auto site = FClient->NewPage(0);
    site->WriteInt32(0, 0x00E537AF);
    site->WriteInt16(4, 6);
  }
  // Opens the file again, as an owner does: page size 4096 until the tree
  // says otherwise.
  void OpenFile(TdwCryptor* Cryptor = nullptr) {
    FClient = Client(u"t.idx", Cryptor);
    FClient->SetPageSize(4096);
    FClient->Open(false, false);
  }
  // Writes Bytes at byte Offset of page PageNo of the closed file on disk.
  void DamageOnDisk(int32_t PageSize, int32_t PageNo, int32_t Offset, std::string_view Bytes) {
    std::fstream f(DiskPath("t.idx"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(int64_t{PageNo} * PageSize + Offset);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  // Little-endian bytes of an integer of Width bytes.
  static std::string Le(int64_t Value, int32_t Width) {
    std::string bytes(static_cast<size_t>(Width), '\0');
    for (int32_t i = 0; i < Width; ++i)
      bytes[i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
    return bytes;
  }

  std::unique_ptr<TTdbClientStorage> FClient;
};

using tdb_test::ErrorCodeOf;

}  // namespace tdb::tree_test
