// A fresh directory with an operating-system file system that can be told to
// fail, and a page manager of the test's own, for the page cache and page
// site suites.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"

namespace tdb::pagecache_test {

// Counts reads and writes and fails reads or writes on demand (error 1117, an I/O
// device error on the original platform).
class TFaultyFileSystem : public TdwOSFileSystem {
 public:
  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override {
    if (FailReads) {
      SetLastError(1117);
      return -1;
    }
    ++Reads;
    return TdwOSFileSystem::FileRead(Handle, Pos, Data);
  }
  int32_t FileReadScattered(int32_t Handle, int64_t Pos,
                            std::span<const std::span<std::byte>> Parts) override {
    if (FailReads) {
      SetLastError(1117);
      return -1;
    }
    ++Reads;
    return TdwOSFileSystem::FileReadScattered(Handle, Pos, Parts);
  }
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override {
    if (FailWrites) {
      SetLastError(1117);
      return -1;
    }
    if (BeforeChange) BeforeChange();
    ++Writes;
    WrittenBytes += static_cast<int64_t>(Data.size());
    return TdwOSFileSystem::FileWrite(Handle, Pos, Data);
  }
  bool SyncFile(int32_t Handle) override { return !FailSyncs && TdwOSFileSystem::SyncFile(Handle); }
  bool IsNetworkFile(int32_t Handle) override {
    return OnNetwork || TdwOSFileSystem::IsNetworkFile(Handle);
  }
  void SetFileSize(int32_t Handle, int64_t Size) override {
    if (BeforeChange) BeforeChange();
    RefuseCut();
    TdwOSFileSystem::SetFileSize(Handle, Size);
  }
  void CutLongerFile(int32_t Handle, int64_t Size) override {
    if (BeforeChange) BeforeChange();
    RefuseCut();
    TdwOSFileSystem::CutLongerFile(Handle, Size);
  }
  bool DeleteFile(std::u16string_view FileName) override {
    if (BeforeChange) BeforeChange();
    if (BeforeNameChange) BeforeNameChange();
    return !Refused(FileName) && TdwOSFileSystem::DeleteFile(FileName);
  }
  bool DeleteHeldFile(int32_t Handle, std::u16string_view FileName) override {
    if (BeforeChange) BeforeChange();
    if (BeforeNameChange) BeforeNameChange();
    if (!Refused(FileName)) return TdwOSFileSystem::DeleteHeldFile(Handle, FileName);
    CloseFile(Handle);
    SetLastError(32);
    return false;
  }
  bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) override {
    if (BeforeNameChange) BeforeNameChange();
    return TdwOSFileSystem::RenameFile(OldName, NewName);
  }
  bool RenameHeldFile(int32_t& Handle, std::u16string_view OldName,
                      std::u16string_view NewName) override {
    if (BeforeNameChange) BeforeNameChange();
    return TdwOSFileSystem::RenameHeldFile(Handle, OldName, NewName);
  }
  bool SyncDirectory(std::u16string_view DirPath) override {
    if (BeforeNameChange) BeforeNameChange();
    return TdwOSFileSystem::SyncDirectory(DirPath);
  }
  // Every look for a name, and every open or create of one.
  bool FileExists(std::u16string_view FileName) override {
    ++Lookups;
    return TdwOSFileSystem::FileExists(FileName);
  }
  bool FindFirstFile(std::u16string_view Path, int32_t Attr, TdwFindFileRec& Rec) override {
    ++Lookups;
    return TdwOSFileSystem::FindFirstFile(Path, Attr, Rec);
  }
  int32_t OpenFile(std::u16string_view FilePath, int32_t Mode) override {
    ++Lookups;
    return TdwOSFileSystem::OpenFile(FilePath, Mode);
  }
  int32_t CreateFile(std::u16string_view FilePath) override {
    ++Lookups;
    return TdwOSFileSystem::CreateFile(FilePath);
  }

  // A delete of this name (as given) is refused as one of a file open
  // elsewhere is.
  std::u16string RefuseToDelete;
  bool Refused(std::u16string_view FileName) {
    if (RefuseToDelete.empty() || FileName != RefuseToDelete) return false;
    SetLastError(32);
    return true;
  }

  // The next this many changes of a file's length fail, as the system's
  // refusal makes them fail.
  std::atomic<int32_t> FailCuts{0};
  void RefuseCut() {
    if (FailCuts.load() <= 0) return;
    --FailCuts;
    throw EInOutError(u"Cannot set end of file", 1117);
  }

  std::atomic<bool> FailReads{false};
  std::atomic<bool> FailWrites{false};
  std::atomic<bool> FailSyncs{false};
  // Every file claims to lie on a network file system (asked as a table's
  // files open).
  std::atomic<bool> OnNetwork{false};
  std::atomic<int32_t> Writes{0};
  std::atomic<int64_t> WrittenBytes{0};
  std::atomic<int32_t> Reads{0};  // calls, whatever their length
  std::atomic<int32_t> Lookups{0};
  // Called before each write, each change of a file's length and each
  // delete.
  std::function<void()> BeforeChange;
  // Called before each delete and rename of a file and each sync of a
  // directory: the steps that change which name a file has.
  std::function<void()> BeforeNameChange;
};

class PageCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FDir.empty());
    FFs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
    FPm.RegisterClient(1, 40960);
  }

  // A client of the test's manager and file system, named Name.
  std::unique_ptr<TTdbClientStorage> Client(std::u16string_view Name, TdwCryptor* Cryptor = nullptr,
                                            int32_t ClientHdl = 1) {
    auto client = std::make_unique<TTdbClientStorage>(FPm, FFs, ClientHdl, Cryptor);
    client->SetName(Name);
    return client;
  }
  // A new file Name of PageSize-byte pages, flushed with PageCount pages whose
  // int32 at offset o of page p is p * 100000 + o (o a multiple of 4).
  void MakeFile(std::u16string_view Name, int32_t PageSize, int32_t PageCount,
                TdwCryptor* Cryptor = nullptr) {
    auto client = Client(Name, Cryptor);
    client->SetPageSize(PageSize);
    client->NewStorage();
    auto site = client->CreatePageSite();
    for (int32_t p = 0; p < PageCount; ++p) {
      site->InitPage(p);
      for (int32_t o = 0; o < PageSize; o += 4)
        site->WriteInt32(o, Expected(p, o));
    }
    site.reset();
    client->Flush();
  }
  static int32_t Expected(int32_t Page, int32_t Offset) { return Page * 100000 + Offset; }

  std::string DiskPath(std::string_view Name) const { return FDir + "/" + std::string(Name); }
  // Read in one piece: the tree tests compare whole files after every few
  // changes, and a character at a time took a minute in the sanitizer build.
  std::string DiskBytes(std::string_view Name) const {
    std::ifstream in(DiskPath(Name), std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  void WriteDisk(std::string_view Name, std::string_view Bytes) const {
    std::ofstream(DiskPath(Name), std::ios::binary) << Bytes;
  }
  int64_t DiskSize(std::string_view Name) const {
    return static_cast<int64_t>(std::filesystem::file_size(DiskPath(Name)));
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tdb_cache"};
  const std::string FDir = FTemp.Path();
  TFaultyFileSystem FFs;
  TTdbPageManager FPm;
};

}  // namespace tdb::pagecache_test
