// A table file Motor.tdbt in a fresh directory, open through a storage of a
// cache of its own, for the files the engine keeps beside a table: each
// names the table's file "Motor.tdbt". And the writes a test makes to it
// between the records or the flushes it looks at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"

namespace tdb_test {

class TableFileFixture : public testing::Test {
 protected:
  explicit TableFileFixture(std::string_view DirPrefix) : FDir(DirPrefix) {}

  // Writes Bytes as the table file and opens it; PageSize 0 keeps the
  // storage's own.
  void OpenTable(const std::vector<uint8_t>& Bytes, int32_t PageSize = 0) {
    FPm.RegisterClient(1, 4096);
    Write(Path("Motor.tdbt"), Bytes);
    FStorage = std::make_unique<tdb::TTdbClientStorage>(FPm, FFs, 1);
    FStorage->SetName(Table());
    if (PageSize > 0) FStorage->SetPageSize(PageSize);
    FStorage->Open(false, false);
  }

  // Writes Bytes as the table file and opens it again afresh, through
  // Cipher when one is given, whatever the storage held.
  void ReopenTable(const std::vector<uint8_t>& Bytes, int32_t PageSize,
                   tdb::TdwCryptor* Cipher = nullptr) {
    FStorage->Undo();
    FStorage->Close();
    Write(Path("Motor.tdbt"), Bytes);
    FStorage = std::make_unique<tdb::TTdbClientStorage>(FPm, FFs, 1, Cipher);
    FStorage->SetName(Table());
    FStorage->SetPageSize(PageSize);
    FStorage->Open(false, false);
  }
  // A cipher whose files keep whole blocks where a plain file keeps bytes.
  static void InitCipher(tdb::TdwCryptor& Cryptor) {
    Cryptor.SetEncryptionMethod(tdb::emRijndael);
    Cryptor.SetKey(u"motor;kulcs");
    ASSERT_TRUE(Cryptor.Initialize());
  }

  // A write to the open table's storage.
  using TStep = std::function<void(tdb::TTdbClientStorage&)>;
  // Bytes written at At of a page read from the file.
  static TStep Poke(int32_t PageNo, int32_t At, std::vector<uint8_t> Bytes) {
    return [=](tdb::TTdbClientStorage& S) {
      auto site = S.ReadPage(PageNo);
      site->Modify(At, static_cast<int32_t>(Bytes.size()));
      std::copy(Bytes.begin(), Bytes.end(), site->GetAddress(At));
    };
  }
  // The same through the site's own writer, which keeps the bytes it
  // overwrites for the flush's page journal.
  static TStep Put(int32_t PageNo, int32_t At, std::vector<uint8_t> Bytes) {
    return [=](tdb::TTdbClientStorage& S) {
      S.ReadPage(PageNo)->CopyFrom(Bytes.data(), 0, At, static_cast<int32_t>(Bytes.size()));
    };
  }
  // The same through the page's memory, said before it is written, as the
  // trees write their items.
  static TStep Announce(int32_t PageNo, int32_t At, std::vector<uint8_t> Bytes) {
    return [=](tdb::TTdbClientStorage& S) {
      auto site = S.ReadPage(PageNo);
      site->ModifyBefore(At, static_cast<int32_t>(Bytes.size()));
      std::copy(Bytes.begin(), Bytes.end(), site->GetAddress(At));
    };
  }
  // Bytes written to the file at Pos past the cache.
  static TStep Direct(int64_t Pos, std::vector<uint8_t> Bytes) {
    return [=](tdb::TTdbClientStorage& S) { S.WriteDirect(Pos, std::as_bytes(std::span(Bytes))); };
  }
  // A new page, filled with Fill throughout.
  static TStep Grow(int32_t PageNo, uint8_t Fill) {
    return [=](tdb::TTdbClientStorage& S) {
      auto site = S.NewPage(PageNo);
      site->Modify();
      std::fill_n(site->GetAddress(0), S.PageSize(), Fill);
    };
  }
  // The file's size set to Bytes past the cache.
  static TStep Resize(int64_t Bytes) {
    return [=](tdb::TTdbClientStorage& S) { S.SetFileSizeDirect(Bytes); };
  }
  // The file cut, or grown, to Pages pages.
  static TStep Cut(int64_t Pages) {
    return [=](tdb::TTdbClientStorage& S) { S.SetPageCount(Pages); };
  }

  std::string Path(const char* Name) const { return FDir.Path() + "/" + Name; }
  std::u16string Table() const { return tdb::dwUtf8ToUtf16(Path("Motor.tdbt")); }
  static void Write(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  // In one read: byte by byte, the files of several megabytes some tests
  // compare took over a minute under the address sanitizer.
  static std::vector<uint8_t> Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  // The table's storage under the name the side files keep it by.
  std::function<tdb::TTdbClientStorage*(std::u16string_view StoredName)> Target() {
    return [this](std::u16string_view Name) {
      return Name == u"Motor.tdbt" ? FStorage.get() : nullptr;
    };
  }

  tvl_test::TempDir FDir;
  tdb::TdwOSFileSystem FFs;
  tdb::TTdbPageManager FPm;
  std::unique_ptr<tdb::TTdbClientStorage> FStorage;
};

}  // namespace tdb_test
