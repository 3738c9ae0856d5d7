#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwLog.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/PageCacheFixture.h"

using namespace tdb;
using namespace tdb::pagecache_test;

namespace {

class PageCache : public PageCacheFixture {
 protected:
  // An initialised cryptor of Method with Key.
  static std::unique_ptr<TdwCryptor> Cryptor(TdwEncryptionMethod Method, std::u16string Key) {
    auto cryptor = std::make_unique<TdwCryptor>();
    cryptor->SetEncryptionMethod(Method);
    cryptor->SetKey(std::move(Key));
    EXPECT_TRUE(cryptor->Initialize());
    return cryptor;
  }
};

template <typename E>
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const E& e) {
    return e.what();
  }
  return "<nothing raised>";
}

TEST_F(PageCache, TwoClientsOfOneFileShareStorageAndBytes) {
  MakeFile(u"t.dat", 4096, 4);
  auto a = Client(u"t.dat", nullptr, 1);
  auto b = Client(u"T.DAT", nullptr, 2);  // the same file in another case
  a->SetPageSize(4096);
  a->Open(false, false);
  b->Open(false, false);
  EXPECT_EQ(a->StorageHdl(), b->StorageHdl());
  EXPECT_EQ(b->PageSize(), 4096);  // adopted from the open storage

  auto siteA = a->ReadPage(3);
  auto siteB = b->ReadPage(3);
  EXPECT_EQ(siteA->StorageTile(), siteB->StorageTile());
  siteA->WriteInt32(8, 4711);
  EXPECT_EQ(siteB->ReadInt32(8), 4711);  // at once, before any flush
  EXPECT_EQ(siteB->StorageTile()->ClientHdl(), 1);

  // The first close keeps the storage and its tiles for the other client.
  siteA.reset();
  a->Close();
  EXPECT_TRUE(b->IsOpen());
  EXPECT_EQ(siteB->ReadInt32(8), 4711);
  b->Flush();
  siteB.reset();
  const int32_t freeBefore = FPm.FreeTileCount();
  b->Close();
  EXPECT_GT(FPm.FreeTileCount(), freeBefore);  // the last close releases them

  auto c = Client(u"t.dat");
  c->SetPageSize(4096);
  c->Open(true, false);
  EXPECT_EQ(c->ReadPage(3)->ReadInt32(8), 4711);
}

TEST_F(PageCache, NamesThatDifferBeyondCaseAreOtherStorages) {
  MakeFile(u"nev.dat", 4096, 1);
  MakeFile(u"n\u00E9v.dat", 4096, 1);
  auto a = Client(u"nev.dat");
  auto b = Client(u"n\u00E9v.dat");
  a->Open(false, false);
  b->Open(false, false);
  EXPECT_NE(a->StorageHdl(), b->StorageHdl());
  a->ReadPage(0)->WriteInt32(0, 1);
  EXPECT_EQ(b->ReadPage(0)->ReadInt32(0), Expected(0, 0));
}

TEST_F(PageCache, OpeningFailures) {
  MakeFile(u"t.dat", 4096, 1);
  auto open = Client(u"t.dat");
  auto second = Client(u"t.dat");
  struct Case {
    bool FirstExclusive, SecondExclusive;
  } const exclusiveCases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case& c : exclusiveCases) {
    open->Open(false, c.FirstExclusive);
    EXPECT_EQ(MessageOf<ETdbPMStorageAccessDenied>([&] { second->Open(false, c.SecondExclusive); }),
              "Cannot open storage \"t.dat\": May not be opened twice if one is exclusive");
    EXPECT_FALSE(second->IsOpen());
    open->Close();
  }

  auto missing = Client(u"none.dat");
  EXPECT_EQ(MessageOf<ETdbPMStorageNotFound>([&] { missing->Open(false, false); }),
            "Storage \"none.dat\" not found");

  auto uncreatable = Client(u"no\\dir\\x.dat");
  EXPECT_EQ(MessageOf<ETdbPageManager>([&] { uncreatable->NewStorage(); }),
            "Cannot create storage no\\dir\\x.dat: Error 3");
  EXPECT_FALSE(uncreatable->IsOpen());

  // The operating system's own refusal, from a second file system object:
  // the storage is not shared, so the file's exclusive open decides.
  TdwOSFileSystem otherFs;
  otherFs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
  TTdbClientStorage other(FPm, otherFs, 1);
  other.SetName(u"t.dat");
  open->Open(false, true);
  EXPECT_EQ(MessageOf<ETdbPMStorageAccessDenied>([&] { other.Open(false, false); }),
            "Cannot open storage \"t.dat\": " + dwUtf16ToUtf8(otherFs.GetErrorMessage(32)));
}

TEST_F(PageCache, CipherMustMatchTheOpenStorage) {
  auto key1 = Cryptor(emBlowfish, u"first key");
  auto key1Again = Cryptor(emBlowfish, u"first key");
  auto key2 = Cryptor(emBlowfish, u"second key");
  MakeFile(u"plain.dat", 4096, 1);
  MakeFile(u"ciph.dat", 4096, 1, key1.get());

  struct Case {
    std::u16string_view Name;
    TdwCryptor* Second;
    bool Shares;
  } const cases[] = {
      {u"plain.dat", key1.get(), false},
      {u"ciph.dat", nullptr, false},
      {u"ciph.dat", key2.get(), false},
      {u"ciph.dat", key1Again.get(), true},
  };
  for (const Case& c : cases) {
    auto first = Client(c.Name, c.Name == u"plain.dat" ? nullptr : key1.get());
    first->Open(false, false);
    auto second = Client(c.Name, c.Second);
    if (c.Shares) {
      second->Open(false, false);
      EXPECT_EQ(second->ReadPage(0)->ReadInt32(40), Expected(0, 40));
    } else {
      EXPECT_EQ(MessageOf<ETdbPMStorageAccessDenied>([&] { second->Open(false, false); }),
                "Wrong encryption")
          << dwUtf16ToUtf8(c.Name);
    }
  }

  // A cryptor that cannot make a cipher never leaves a new file plain.
  TdwCryptor noKey;
  noKey.SetEncryptionMethod(emRijndael);
  auto client = Client(u"nokey.dat", &noKey);
  EXPECT_EQ(MessageOf<ETdbPMStorageAccessDenied>([&] { client->NewStorage(); }),
            "Wrong encryption");
  EXPECT_FALSE(client->IsOpen());
}

// Each 8192-byte block on disk is the block's plain bytes enciphered on their
// own; the cache keeps plain bytes all along.
TEST_F(PageCache, EncipheredFilesRoundTripBlockByBlock) {
  struct Case {
    TdwEncryptionMethod Method;
    int32_t PageSize;
  } const cases[] = {{emBlowfish, 16384}, {emRijndael, 4096}, {emFast, 16384}, {emClassic5, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int{c.Method} << ", page " << c.PageSize);
    auto cryptor = Cryptor(c.Method, u"pass;123");
    const std::u16string name = u"c" + dwUtf8ToUtf16(std::to_string(c.Method)) + u".dat";
    const int32_t pages = 65536 / c.PageSize;
    auto client = Client(name, cryptor.get());
    client->SetPageSize(c.PageSize);
    client->NewStorage();
    auto site = client->CreatePageSite();
    for (int32_t p = 0; p < pages; ++p) {
      site->InitPage(p);
      for (int32_t o = 0; o < c.PageSize; o += 4)
        site->WriteInt32(o, Expected(p, o));
    }
    client->Flush();
    // The site's page stays plain through the flush.
    EXPECT_EQ(site->ReadInt32(c.PageSize - 4), Expected(pages - 1, c.PageSize - 4));

    const std::string disk = DiskBytes(dwUtf16ToUtf8(name));
    ASSERT_EQ(disk.size(), 65536u);
    std::unique_ptr<TTdbEncryption> cipher = cryptor->CreateEncryption();
    for (size_t block = 0; block < 8; ++block) {
      std::vector<uint8_t> bytes(disk.begin() + block * 8192, disk.begin() + (block + 1) * 8192);
      const int32_t page = static_cast<int32_t>(block * 8192 / c.PageSize);
      const int32_t offset = static_cast<int32_t>(block * 8192 % c.PageSize);
      EXPECT_NE(TdwMemory::ReadInt32(bytes.data(), 4), Expected(page, offset + 4));
      cipher->DecryptBlock(bytes.data(), 8192);
      EXPECT_EQ(TdwMemory::ReadInt32(bytes.data(), 4), Expected(page, offset + 4)) << block;
    }
    site.reset();
    client->Close();

    // A fresh cache deciphers it again.
    TTdbPageManager fresh;
    TTdbClientStorage reader(fresh, FFs, 1, cryptor.get());
    reader.SetName(name);
    reader.SetPageSize(c.PageSize);
    reader.Open(true, false);
    EXPECT_EQ(reader.PageCount(), pages);
    for (int32_t p = 0; p < pages; ++p)
      EXPECT_EQ(reader.ReadPage(p)->ReadInt32(c.PageSize - 8), Expected(p, c.PageSize - 8));
  }
}

TEST_F(PageCache, PagesOfHalfATileShareOneTile) {
  MakeFile(u"t.dat", 4096, 4);
  auto client = Client(u"t.dat");
  client->SetPageSize(4096);
  client->Open(false, false);
  auto site = client->ReadPage(3);
  EXPECT_EQ(site->StorageTile()->TileNo(), 1);
  EXPECT_EQ(site->StorageTile()->MemorySize(), 8192);
  site->WriteInt32(0, -1);
  const int32_t writes = FFs.Writes;
  client->Flush();
  EXPECT_EQ(FFs.Writes - writes, 1);  // one write of the tile's change
  const std::string disk = DiskBytes("t.dat");
  EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), 3 * 4096), -1);
  EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), 2 * 4096 + 4), Expected(2, 4));
}

// A tile the file holds goes to it as the span of the bytes written since
// it was last clean, neighbouring tiles in one write: changes at both ends
// of a page, in both pages of a tile, across a tile's border, and before
// and after a redo record took some of them all reach the file, the bytes
// around them stay the file's, and far less than the tiles is written.
TEST_F(PageCache, FlushWritesTheChangedSpanOfEachTile) {
  // Told to the redo record when Logged, else written after it.
  struct TChange {
    int32_t Page, Offset, Length;
    bool Logged = false;
  };
  struct TCase {
    const char* Name;
    std::vector<TChange> Changes;
    int32_t Writes;
    int64_t MostBytes;
  };
  const TCase cases[] = {
      {"an item and the page's end", {{3, 100, 8}, {3, 4090, 6}}, 1, 4096},
      {"both pages of a tile", {{2, 10, 4}, {3, 4000, 4}}, 1, 8192},
      {"across a tile's border, and apart", {{1, 4092, 4}, {2, 0, 4}, {6, 40, 4}}, 2, 64},
      {"before and after a redo record", {{4, 20, 4, true}, {4, 3000, 4}}, 1, 4096},
  };
  class TRecord final : public TTdbAfterImageSink {
   public:
    uint64_t Contents() const override { return 1; }
    void AddFileSize(TTdbClientStorage&, int64_t) override {}
    std::span<uint8_t> AddAfterImage(int64_t, int32_t Length) override {
      FBytes.assign(static_cast<size_t>(Length), 0);
      return FBytes;
    }

   private:
    std::vector<uint8_t> FBytes;
  };
  int32_t fileNo = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = u"t" + dwUtf8ToUtf16(std::to_string(++fileNo)) + u".dat";
    const std::string diskName = dwUtf16ToUtf8(name);
    MakeFile(name, 4096, 8);
    std::string expected = DiskBytes(diskName);
    auto client = Client(name);
    client->SetPageSize(4096);
    client->Open(false, false);
    auto site = client->CreatePageSite();
    auto change = [&](const TChange& Change, uint8_t Value) {
      site->LoadPage(Change.Page);
      const std::string bytes(static_cast<size_t>(Change.Length), static_cast<char>(Value));
      site->CopyFrom(bytes.data(), 0, Change.Offset, Change.Length);
      expected.replace(static_cast<size_t>(Change.Page * 4096 + Change.Offset), bytes.size(),
                       bytes);
    };
    uint8_t value = 0xA0;
    for (const TChange& ch : c.Changes)
      if (ch.Logged) change(ch, value++);
    TRecord record;
    client->LogChanges(record);
    for (const TChange& ch : c.Changes)
      if (!ch.Logged) change(ch, value++);
    site.reset();
    FFs.Writes = 0;
    FFs.WrittenBytes = 0;
    client->Flush();
    EXPECT_EQ(FFs.Writes, c.Writes);
    EXPECT_LE(FFs.WrittenBytes, c.MostBytes);
    const std::string disk = DiskBytes(diskName);
    ASSERT_EQ(disk.size(), expected.size());
    EXPECT_EQ(std::mismatch(disk.begin(), disk.end(), expected.begin()).first - disk.begin(),
              std::ssize(disk))
        << "the first byte the file holds wrong";
    client->Flush();
    EXPECT_EQ(FFs.Writes, c.Writes) << "every tile is clean";
  }
}

TEST_F(PageCache, PagesOfTwoTilesAreOneTileObjectAtAnEvenTile) {
  MakeFile(u"t.dat", 16384, 3);
  auto client = Client(u"t.dat");
  client->SetPageSize(16384);
  client->Open(false, false);
  EXPECT_EQ(client->PageCount(), 3);
  for (int32_t p = 0; p < 3; ++p) {
    auto site = client->ReadPage(p);
    EXPECT_EQ(site->StorageTile()->TileNo(), 2 * p);
    EXPECT_EQ(site->StorageTile()->MemorySize(), 16384);
    EXPECT_EQ(site->ReadInt32(16380), Expected(p, 16380));
  }
}

// A file of an odd number of tiles read with two tiles per page: its last
// page reaches past the end, and the flush keeps all of it.
TEST_F(PageCache, LastPageReachingPastAnOddFileGrowsTheFile) {
  WriteDisk("t.dat", std::string(3 * 8192, '\x11'));
  auto client = Client(u"t.dat");
  client->SetPageSize(16384);
  client->Open(false, false);
  EXPECT_EQ(client->PageCount(), 2);
  auto site = client->ReadPage(1);
  EXPECT_EQ(site->ReadInt8(0), 0x11);
  EXPECT_EQ(site->ReadInt32(16380), 0);  // beyond the end: zeros
  site->WriteInt32(16380, 99);
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 4 * 8192);
  client->Flush();  // and the next flush does not cut it again
  EXPECT_EQ(DiskSize("t.dat"), 4 * 8192);
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 4 * 8192 - 4), 99);
}

TEST_F(PageCache, FlushMakesTheFileExactlyTheTileCountLong) {
  auto client = Client(u"t.dat");
  client->SetPageSize(4096);
  client->NewStorage();
  client->NewPage(0)->WriteInt32(0, 1);
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 8192);

  client->SetPageCount(5);  // grows: three tiles, none of them written
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 3 * 8192);
  EXPECT_EQ(client->ReadPage(4)->ReadInt32(100), 0);

  client->SetPageCount(0);  // one tile stays
  EXPECT_EQ(client->PageCount(), 2);
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 8192);
}

// The size a flush found or left the file at holds for the next flush only
// while nothing changed the file past the cache: grown, cut or written
// beyond its end since, the file ends at its tiles after the next flush,
// and a tile that lay past the cut goes to it whole.
TEST_F(PageCache, FlushFindsTheFileAsChangesPastTheCacheLeftIt) {
  constexpr int64_t kTiles = 4;
  const struct {
    const char* Name;
    std::function<void(TTdbClientStorage&)> Change;
  } cases[] = {
      {"grown", [](TTdbClientStorage& C) { C.SetFileSizeDirect((kTiles + 1) * 8192 + 100); }},
      {"cut below a changed page",
       [](TTdbClientStorage& C) { C.SetFileSizeDirect(2 * 8192 + 100); }},
      {"written past its end",
       [](TTdbClientStorage& C) {
         const std::string bytes(10, 'x');
         C.WriteDirect(kTiles * 8192 + 50, std::as_bytes(std::span(bytes)));
       }},
  };
  int32_t fileNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = u"s" + dwUtf8ToUtf16(std::to_string(++fileNo)) + u".dat";
    const std::string diskName = dwUtf16ToUtf8(name);
    MakeFile(name, 4096, 2 * kTiles);
    auto client = Client(name);
    client->SetPageSize(4096);
    client->Open(false, false);
    // Read whole, then a flush that knows the size from then on.
    std::string expected = DiskBytes(diskName);
    for (int32_t p = 0; p < 2 * kTiles; ++p)
      client->ReadPage(p);
    auto put = [&](int32_t Page, int32_t Offset, int32_t Value) {
      client->ReadPage(Page)->WriteInt32(Offset, Value);
      std::memcpy(expected.data() + Page * 4096 + Offset, &Value, sizeof Value);
    };
    put(6, 40, 7);
    client->Flush();
    c.Change(*client);
    put(6, 80, 8);
    client->Flush();
    EXPECT_EQ(DiskSize(diskName), kTiles * 8192);
    const std::string disk = DiskBytes(diskName);
    ASSERT_EQ(disk.size(), expected.size());
    // The changed tile, pages 6 and 7, as the cache holds it.
    EXPECT_EQ(disk.substr(3 * 8192), expected.substr(3 * 8192));
  }
}

// Blocks the cache never wrote hold enciphered zeros, so they read as zeros.
TEST_F(PageCache, GapsOfAnEncipheredFileReadAsZeros) {
  auto cryptor = Cryptor(emBlowfish, u"key");
  auto client = Client(u"t.dat", cryptor.get());
  client->SetPageSize(8192);
  client->NewStorage();
  client->NewPage(0)->WriteInt32(0, 7);
  client->NewPage(5)->WriteInt32(0, 8);  // pages 1 to 4 are never written
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 6 * 8192);
  client->Close();

  auto reader = Client(u"t.dat", cryptor.get());
  reader->Open(true, false);
  EXPECT_EQ(reader->PageCount(), 6);
  for (int32_t p = 1; p < 5; ++p)
    EXPECT_EQ(reader->ReadPage(p)->ReadInt32(400), 0) << p;
  EXPECT_EQ(reader->ReadPage(5)->ReadInt32(0), 8);
}

TEST_F(PageCache, ShortFileReadsZerosBeyondItsEnd) {
  // Fill the free lists with tiles full of another file's bytes first.
  MakeFile(u"full.dat", 8192, 8);
  {
    auto full = Client(u"full.dat");
    full->Open(true, false);
    auto site = full->CreatePageSite();
    for (int32_t p = 0; p < 8; ++p)
      site->LoadPage(p);
    site.reset();
    full->Invalidate();
  }
  ASSERT_GT(FPm.FreeTileCount(), 0);

  WriteDisk("short.dat", std::string(100, 'x'));
  auto client = Client(u"short.dat");
  client->Open(false, false);
  std::vector<uint8_t> page(8192);
  client->ReadPage(0)->CopyTo(0, page.data(), 0, 8192);
  EXPECT_EQ(page[99], 'x');
  EXPECT_EQ(std::count(page.begin() + 100, page.end(), 0), 8192 - 100);
  // A new page gets a zero-filled tile, whatever its memory held before.
  client->NewPage(7)->CopyTo(0, page.data(), 0, 8192);
  EXPECT_EQ(std::count(page.begin(), page.end(), 0), 8192);
}

TEST_F(PageCache, NewPagesAreZerosWhereverTheirTilesMemoryCameFrom) {
  // A new page is zeros only because its tile is filled, unless its memory
  // was never used: memory of a tile that is gone, and a tile of the free
  // list that was itself new once, hold the bytes last written there.
  enum TReuse { Fresh, FreeList, Destroyed };
  const struct {
    const char* Name;
    TReuse Reuse;
  } cases[] = {
      {"fresh memory", Fresh},
      {"tiles released to the free list", FreeList},
      {"memory of destroyed tiles", Destroyed},
  };
  const int32_t pages = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTdbPageManager pm;
    pm.RegisterClient(1, 256);
    TTdbClientStorage client(pm, FFs, 1);
    client.SetName(u"t.dat");
    client.NewStorage();
    auto fill = [&](int32_t From, int32_t Byte) {
      auto site = client.CreatePageSite();
      for (int32_t p = From; p < From + pages; ++p) {
        site->InitPage(p);
        std::vector<uint8_t> page(8192);
        site->CopyTo(0, page.data(), 0, 8192);
        ASSERT_EQ(std::count(page.begin(), page.end(), 0), 8192) << p;
        for (int32_t o = 0; o < 8192; o += 4)
          site->WriteInt32(o, Byte * 0x01010101);
      }
    };
    int32_t from = 0;
    if (c.Reuse != Fresh) {
      fill(0, 0x55);
      if (HasFatalFailure()) return;
      client.Flush();
      client.Invalidate();  // every tile goes to the free list
      EXPECT_EQ(pm.FreeTileCount(), pages);
      if (c.Reuse == Destroyed) {
        pm.UnregisterClient(1, 256);  // and from there back to the pool
        EXPECT_EQ(pm.FreeTileCount(), 0);
        pm.RegisterClient(1, 256);
      }
      from = pages;
    }
    fill(from, 0x66);
    if (HasFatalFailure()) return;
    client.Flush();
    const std::string disk = DiskBytes("t.dat");
    ASSERT_EQ(disk.size(), size_t{8192} * static_cast<size_t>(from + pages));
    EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), from * 8192 + 8188), 0x66666666);
  }
}

TEST_F(PageCache, CleanTilesOfIdleFilesServeBeforeNewMemory) {
  // The pages of a file whose clients are all idle make room for another
  // file's new pages; what a client still needs of them stays: pages
  // another client of the file is busy with (also after the idle one has
  // closed), changes not yet flushed, pages a site is bound to.
  enum TKeep { Nothing, BusyClient, IdleClientClosed, Modified, Bound };
  const struct {
    const char* Name;
    TKeep Keep;
  } cases[] = {
      {"every client idle", Nothing},
      {"another client busy", BusyClient},
      {"the idle client closed, the busy one open", IdleClientClosed},
      {"modified pages", Modified},
      {"bound pages", Bound},
  };
  const int32_t pages = 4;
  const int64_t bytes = int64_t{pages} * 8192;
  MakeFile(u"a.dat", 8192, pages);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(DiskPath("b.dat"));
    TTdbPageManager pm;
    pm.RegisterClient(1, 1024);
    auto client = [&](std::u16string_view Name, int32_t Hdl) {
      auto made = std::make_unique<TTdbClientStorage>(pm, FFs, Hdl);
      made->SetName(Name);
      made->SetPageSize(8192);
      return made;
    };
    auto a = client(u"a.dat", 1);
    auto other = client(u"a.dat", 2);
    a->Open(false, false);
    if (c.Keep == BusyClient || c.Keep == IdleClientClosed) other->Open(false, false);
    std::vector<std::unique_ptr<TTdbStoragePageSite>> sites;
    for (int32_t p = 0; p < pages; ++p) {
      sites.push_back(a->ReadPage(p));
      ASSERT_EQ(sites.back()->ReadInt32(12), Expected(p, 12));
      if (c.Keep == Modified) sites.back()->WriteInt32(12, -p);
    }
    if (c.Keep != Bound) sites.clear();
    a->SetIdle(true);
    if (c.Keep == IdleClientClosed) a->Close();
    ASSERT_EQ(pm.CacheSize(), bytes);

    auto b = client(u"b.dat", 1);
    b->NewStorage();
    for (int32_t p = 0; p < pages; ++p)
      b->NewPage(p)->WriteInt32(4, 7000 + p);
    b->Flush();
    EXPECT_EQ(pm.CacheSize(), c.Keep == Nothing ? bytes : 2 * bytes);
    EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("b.dat").data(), 3 * 8192 + 4), 7003);

    // Whatever was taken is read again from the file; changes are kept.
    sites.clear();
    TTdbClientStorage& reader = c.Keep == IdleClientClosed ? *other : *a;
    for (int32_t p = 0; p < pages; ++p)
      EXPECT_EQ(reader.ReadPage(p)->ReadInt32(12), c.Keep == Modified ? -p : Expected(p, 12));
    for (int32_t p = 0; p < pages; ++p)
      EXPECT_EQ(b->ReadPage(p)->ReadInt32(4), 7000 + p);
  }
}

TEST_F(PageCache, UndoDropsChangesAndNewPages) {
  MakeFile(u"t.dat", 8192, 2);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto bound = client->ReadPage(0);
  bound->WriteInt32(0, -5);                // a pinned modified tile
  client->ReadPage(1)->WriteInt32(0, -6);  // an unpinned one
  client->NewPage(2)->WriteInt32(0, -7);   // a page beyond the file
  // And one beyond it that stays clean (written without Modify).
  TdwMemory::WriteInt32(client->NewPage(3)->GetAddress(0), 0, 9);
  EXPECT_EQ(client->PageCount(), 4);

  client->Undo();
  EXPECT_EQ(client->PageCount(), 2);
  EXPECT_EQ(bound->ReadInt32(0), Expected(0, 0));  // the site sees the file again
  EXPECT_EQ(client->ReadPage(1)->ReadInt32(0), Expected(1, 0));
  // Dropped new pages do not come back behind new ones.
  auto again = client->NewPage(3);
  again->WriteInt32(0, 10);
  EXPECT_EQ(client->ReadPage(3)->ReadInt32(0), 10);
  EXPECT_EQ(client->ReadPage(2)->ReadInt32(0), 0);
  client->Flush();
  EXPECT_EQ(DiskSize("t.dat"), 4 * 8192);
  const std::string disk = DiskBytes("t.dat");
  EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), 0), Expected(0, 0));
  EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), 2 * 8192), 0);
}

TEST_F(PageCache, InvalidateForgetsEveryTileAndRereadsTheFile) {
  MakeFile(u"t.dat", 8192, 2);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto bound = client->ReadPage(0);
  bound->WriteInt32(0, 1);
  EXPECT_EQ(client->ReadPage(1)->ReadInt32(8), Expected(1, 8));

  // Another process writes the file and makes it longer.
  const int32_t changed[2] = {111, 222};
  client->WriteDirect(8192 + 8, std::as_bytes(std::span(changed, 1)));
  client->WriteDirect(2 * 8192, std::as_bytes(std::span(changed + 1, 1)));
  EXPECT_EQ(client->ReadPage(1)->ReadInt32(8), Expected(1, 8));  // still cached
  client->Invalidate();
  EXPECT_EQ(client->PageCount(), 3);
  EXPECT_EQ(client->ReadPage(1)->ReadInt32(8), 111);
  EXPECT_EQ(client->ReadPage(2)->ReadInt32(0), 222);
  EXPECT_EQ(bound->ReadInt32(0), Expected(0, 0));  // the modified page is forgotten
  int32_t direct = 0;
  EXPECT_EQ(client->ReadDirect(8192 + 8, std::as_writable_bytes(std::span(&direct, 1))), 4);
  EXPECT_EQ(direct, 111);
}

TEST_F(PageCache, CutPagesLeaveTheModifiedList) {
  MakeFile(u"t.dat", 8192, 4);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto pinned = client->ReadPage(3);
  pinned->WriteInt32(0, -3);
  client->ReadPage(2)->WriteInt32(0, -2);  // two consecutive modified tiles
  client->ReadPage(0)->WriteInt32(0, -1);
  client->SetPageCount(2);
  EXPECT_TRUE(pinned->StorageTile()->IsStale());
  EXPECT_EQ(MessageOf<ETdbPageManager>([&] { pinned->ReadInt32(0); }),
            "Loading page 3 of storage \"t.dat\": Page no is invalid");
  const int32_t writes = FFs.Writes;
  client->Flush();
  EXPECT_EQ(FFs.Writes - writes, 1);  // only page 0
  EXPECT_EQ(DiskSize("t.dat"), 2 * 8192);
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 0), -1);
}

TEST_F(PageCache, ReadFailureIsErrorTwoWithTheFileName) {
  MakeFile(u"t.dat", 8192, 2);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto site = client->CreatePageSite();
  FFs.FailReads = true;
  try {
    site->LoadPage(1);
    FAIL() << "no error";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeFileReadError);
    EXPECT_STREQ(e.what(), "Error while reading from file \"t.dat\"");
  }
  EXPECT_EQ(site->StorageTile(), nullptr);
  int32_t direct = 0;
  EXPECT_THROW(client->ReadDirect(0, std::as_writable_bytes(std::span(&direct, 1))), ETdbEngine);
  FFs.FailReads = false;
  EXPECT_EQ(site->ReadInt32(4), Expected(1, 4));  // the next access binds the page again
}

TEST_F(PageCache, WriteFailureIsErrorThreeAndTilesStayModified) {
  MakeFile(u"t.dat", 8192, 3);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto site = client->CreatePageSite();
  for (int32_t p = 0; p < 3; ++p) {
    site->LoadPage(p);
    site->WriteInt32(0, -p - 1);
  }
  FFs.FailWrites = true;
  try {
    client->Flush();
    FAIL() << "no error";
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeFileWriteError);
    EXPECT_STREQ(e.what(), "Error while writing to file \"t.dat\"");
  }
  EXPECT_GT(site->StorageTile()->ClientHdl(), 0);
  FFs.FailWrites = false;
  client->Flush();
  EXPECT_EQ(site->StorageTile()->ClientHdl(), 0);
  const std::string disk = DiskBytes("t.dat");
  for (int32_t p = 0; p < 3; ++p)
    EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), p * 8192), -p - 1);
}

// A flush writes the modified tiles in file order, neighbours together (up
// to 256 KB at once) and nothing between them. A write that fails
// leaves its tiles and the later ones modified for the next flush.
TEST_F(PageCache, FlushJoinsNeighbouringTilesAndKeepsWhatAFailedWriteMissed) {
  constexpr int32_t kPages = 300;
  MakeFile(u"t.dat", 8192, kPages);
  auto client = Client(u"t.dat");
  client->Open(false, false);
  auto site = client->CreatePageSite();
  // First page and count, not in file order; 298 to 301 cross the end.
  const std::pair<int32_t, int32_t> runs[] = {{250, 3}, {0, 2},     {298, 4},
                                              {5, 1},   {100, 140}, {8, 2}};
  std::set<int32_t> changed;
  for (const auto& [first, count] : runs)
    for (int32_t p = first; p < first + count; ++p) {
      if (p < kPages)
        site->LoadPage(p);
      else
        site->InitPage(p);
      site->WriteInt32(0, -p - 1);
      changed.insert(p);
    }
  site.reset();
  auto expectOnDisk = [&](const std::set<int32_t>& Written) {
    const std::string disk = DiskBytes("t.dat");
    for (int32_t p = 0; p < kPages + 2; ++p) {
      SCOPED_TRACE(p);
      const bool old = p < kPages && !Written.contains(p);
      if (p >= kPages && !Written.contains(p)) continue;
      ASSERT_GE(disk.size(), static_cast<size_t>(p + 1) * 8192);
      EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), p * 8192), old ? Expected(p, 0) : -p - 1);
      EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), p * 8192 + 8188),
                p < kPages ? Expected(p, 8188) : 0);
    }
  };

  // The write after the second fails: the runs 0-1 and 5 are written.
  int32_t writes = 0;
  FFs.BeforeChange = [&] {
    if (++writes == 2) FFs.FailWrites = true;
  };
  EXPECT_THROW(client->Flush(), ETdbEngine);
  FFs.BeforeChange = nullptr;
  FFs.FailWrites = false;
  expectOnDisk({0, 1, 5});

  // 8-9, 100-239 in runs of 32 tiles (256 KB) at most, 250-252, 298-301.
  FFs.Writes = 0;
  client->Flush();
  EXPECT_EQ(FFs.Writes, 8);
  expectOnDisk(changed);
  FFs.Writes = 0;
  client->Flush();
  EXPECT_EQ(FFs.Writes, 0) << "every tile is clean";
}

TEST_F(PageCache, CacheStaysNearItsLimit) {
  TTdbPageManager pm;  // limit 0 until registered
  MakeFile(u"t.dat", 8192, 64);
  TTdbClientStorage client(pm, FFs, 1);
  client.SetName(u"t.dat");
  client.Open(true, false);
  auto scan = [&] {
    auto site = client.CreatePageSite();
    for (int32_t p = 0; p < 64; ++p) {
      site->LoadPage(p);
      ASSERT_EQ(site->ReadInt32(12), Expected(p, 12));
    }
  };

  pm.RegisterClient(1, 128);  // 16 tiles
  pm.RegisterClient(2, 128);
  EXPECT_EQ(pm.CacheLimit(), 256 * 1024);
  scan();
  EXPECT_LE(pm.CacheSize(), 256 * 1024 + 8192);
  EXPECT_GE(pm.CacheSize(), 8192);

  pm.UnregisterClient(2, 128);
  EXPECT_LT(pm.CacheSize(), 128 * 1024);
  pm.UnregisterClient(1, 1000000);  // never below 0
  EXPECT_EQ(pm.CacheLimit(), 0);
  EXPECT_EQ(pm.CacheSize(), 0);  // nothing is pinned, so nothing stays

  // At limit 0 every new tile trims and warns, and the work goes on.
  TdwLog log;
  log.SetFilePath(dwUtf8ToUtf16(FDir + "/Log.txt"));
  log.SetSeverityThreshold(3);
  pm.SetLog(&log);
  scan();
  pm.SetLog(nullptr);
  log.SetSeverityThreshold(-1);
  size_t warnings = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FDir))
    if (entry.path().filename().string().starts_with("Log")) {
      const std::string text = DiskBytes(entry.path().filename().string());
      for (size_t at = text.find("over limit (0)"); at != std::string::npos;
           at = text.find("over limit (0)", at + 1))
        ++warnings;
    }
  EXPECT_EQ(warnings, 64u);
  EXPECT_LE(pm.CacheSize(), 8192);
}

TEST_F(PageCache, ModifiedTilesOverTheLimitGoAtTheFirstNewTileAfterTheirFlush) {
  // A long write fills new files past the limit: every tile is modified, so
  // recounts release nothing and come ever more seldom. Once flushed, the
  // tiles are clean, and the next new tile must bring the cache back to its
  // limit rather than wait for the cache to grow further.
  TTdbPageManager pm;
  pm.RegisterClient(1, 1024);  // 128 tiles
  const int64_t limit = 1024 * 1024;
  TTdbClientStorage client(pm, FFs, 1);
  client.SetName(u"t.dat");
  client.NewStorage();
  auto write = [&](int32_t From, int32_t Count) {
    auto site = client.CreatePageSite();
    for (int32_t p = From; p < From + Count; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p + 1);
    }
  };
  write(0, 200);
  EXPECT_GE(pm.CacheSize(), 200 * 8192) << "modified tiles stay";
  client.Flush();
  write(200, 1);
  EXPECT_LE(pm.CacheSize(), limit + 8192);
  client.Flush();
  const std::string disk = DiskBytes("t.dat");
  ASSERT_EQ(disk.size(), size_t{8192} * 201);
  for (int32_t p : {0, 127, 199, 200})
    EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), p * 8192), p + 1) << p;
}

TEST_F(PageCache, PassesOverFilesLargerThanTheCacheRecycleItsTiles) {
  TTdbPageManager pm;
  pm.RegisterClient(1, 128);  // 16 tiles of 8192 bytes
  const int64_t limit = 128 * 1024;
  MakeFile(u"small.dat", 8192, 64);
  MakeFile(u"large.dat", 16384, 32);
  // Each file in turn, twice: once full, the cache keeps its memory at the
  // limit, neither giving tiles back nor making more, until pages of
  // another size need tiles of their own.
  for (const auto& [name, pageSize] :
       {std::pair{u"small.dat", 8192}, {u"large.dat", 16384}, {u"small.dat", 8192}}) {
    TTdbClientStorage client(pm, FFs, 1);
    client.SetName(name);
    client.SetPageSize(pageSize);
    client.Open(true, false);
    auto site = client.CreatePageSite();
    bool full = false;
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t p = 0; p < client.PageCount(); ++p) {
        site->LoadPage(p);
        ASSERT_EQ(site->ReadInt32(pageSize - 4), Expected(p, pageSize - 4)) << p;
        ASSERT_LE(pm.CacheSize(), limit + pageSize) << p;
        full = full || pm.CacheSize() >= limit;
        if (full) {
          ASSERT_GE(pm.CacheSize(), limit - pageSize) << p;
        }
      }
  }
}

TEST_F(PageCache, APassThroughAFileTheCacheCannotHoldLeavesTheOtherPagesCached) {
  // A pass in file order through a file larger than the cache finds none of
  // its pages again at its next pass. Cycled through the whole cache, it
  // pushed out the pages other work asks for again (here those of a small
  // file read before it); it reads into a few tiles of its own instead. A
  // file the cache can hold stays cached for its next pass.
  constexpr int32_t kLimitTiles = 512;
  constexpr int32_t kHotPages = 8;
  const struct {
    const char* Name;
    int32_t Pages;
    bool Held;  // the second pass reads nothing
  } cases[] = {
      {"twice the cache", 2 * kLimitTiles, false},
      {"half the cache", kLimitTiles / 2, true},
  };
  MakeFile(u"hot.dat", 8192, kHotPages);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = dwUtf8ToUtf16(std::string(c.Name) + ".dat");
    MakeFile(name, 8192, c.Pages);
    TTdbPageManager pm;
    pm.RegisterClient(1, kLimitTiles * 8);
    TTdbClientStorage hot(pm, FFs, 1), large(pm, FFs, 1);
    hot.SetName(u"hot.dat");
    hot.Open(true, false);
    large.SetName(name);
    large.Open(true, false);
    for (int32_t p = 0; p < kHotPages; ++p)
      ASSERT_EQ(hot.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
    auto site = large.CreatePageSite();
    int32_t secondPassReads = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const int32_t reads = FFs.Reads;
      for (int32_t p = 0; p < c.Pages; ++p) {
        site->LoadPage(p);
        ASSERT_EQ(site->ReadInt32(8), Expected(p, 8)) << p;
        ASSERT_EQ(site->ReadInt32(8188), Expected(p, 8188)) << p;
      }
      secondPassReads = FFs.Reads - reads;
    }
    EXPECT_EQ(secondPassReads == 0, c.Held) << secondPassReads;
    if (!c.Held) {
      EXPECT_LT(pm.CacheSize(), int64_t{kLimitTiles} * 8192 / 2);
    }
    const int32_t reads = FFs.Reads;
    for (int32_t p = 0; p < kHotPages; ++p)
      ASSERT_EQ(hot.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
    EXPECT_EQ(FFs.Reads, reads) << "the small file's pages stayed cached";
  }
}

TEST_F(PageCache, PassesInFileOrderReadAheadAndKeepWhatTheCacheHolds) {
  auto cryptor = Cryptor(emRijndael, u"pass;123");
  struct Case {
    const char* Name;
    int32_t PageSize;
    TdwCryptor* Cipher;
    int32_t ChangedPage;  // written and not flushed before the pass; -1 none
    int64_t FileBytes;    // the file cut to this length first; 0 whole
  } const cases[] = {
      {"plain", 8192, nullptr, -1, 0},
      {"a changed page is not read over", 8192, nullptr, 21, 0},
      {"pages of two tiles", 16384, nullptr, 9, 0},
      {"enciphered block by block", 8192, cryptor.get(), 30, 0},
      {"the file ends inside a tile", 8192, nullptr, -1, 39 * 8192 + 100},
  };
  constexpr int32_t kPages = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = dwUtf8ToUtf16(std::string(c.Name) + ".dat");
    MakeFile(name, c.PageSize, kPages, c.Cipher);
    if (c.FileBytes > 0) std::filesystem::resize_file(DiskPath(dwUtf16ToUtf8(name)), c.FileBytes);
    auto client = Client(name, c.Cipher);
    client->SetPageSize(c.PageSize);
    client->Open(false, false);
    auto writer = client->CreatePageSite();
    if (c.ChangedPage >= 0) {
      writer->LoadPage(c.ChangedPage);
      writer->WriteInt32(8, -7);
    }
    const int32_t readsBefore = FFs.Reads;
    auto site = client->CreatePageSite();
    for (int32_t p = 0; p < client->PageCount(); ++p) {
      site->LoadPage(p);
      const int64_t at = int64_t{p} * c.PageSize;
      auto expected = [&](int32_t Offset) {
        return c.FileBytes > 0 && at + Offset >= c.FileBytes ? 0 : Expected(p, Offset);
      };
      ASSERT_EQ(site->ReadInt32(8), p == c.ChangedPage ? -7 : expected(8)) << p;
      ASSERT_EQ(site->ReadInt32(c.PageSize - 4), expected(c.PageSize - 4)) << p;
    }
    // Far fewer reads than tile groups: the pass reads ahead.
    EXPECT_LT(FFs.Reads - readsBefore, client->PageCount() / 3);
  }
}

TEST_F(PageCache, APassThatMeetsACachedPageReadsAheadAsFarAsBefore) {
  // The pass over the second file finds page 20 cached (read on its own
  // before): past it, it reads on in reads as large as the pass over the
  // first file, where a fresh start would read page by page again.
  constexpr int32_t kPages = 64, kCached = 20;
  MakeFile(u"plain.dat", 8192, kPages);
  MakeFile(u"cached.dat", 8192, kPages);
  int32_t readsPast[2] = {0, 0};
  for (int f = 0; f < 2; ++f) {
    auto client = Client(f == 0 ? u"plain.dat" : u"cached.dat");
    client->Open(true, false);
    if (f == 1) {
      ASSERT_EQ(client->ReadPage(kCached)->ReadInt32(8), Expected(kCached, 8));
    }
    auto site = client->CreatePageSite();
    int32_t reads = 0;
    for (int32_t p = 0; p < kPages; ++p) {
      site->LoadPage(p);
      ASSERT_EQ(site->ReadInt32(8188), Expected(p, 8188)) << p;
      if (p == kCached) reads = FFs.Reads;
    }
    readsPast[f] = FFs.Reads - reads;
  }
  EXPECT_LE(readsPast[1], readsPast[0]);
}

TEST_F(PageCache, ReleasedTilesServeAgainOnlyWhileTheyHoldTheFilesBytes) {
  // A cache at its limit releases every clean tile at once. A released tile
  // whose memory no other tile took since still holds its file's bytes and
  // serves the next load of its page without a read, unless the file may
  // have changed under it or a load would make other bytes of it: then the
  // load must read the file.
  auto cryptor = Cryptor(emRijndael, u"pass;123");
  constexpr int32_t kPages = 9;  // one more than the cache holds
  constexpr int32_t kChanged = -12345;
  constexpr int64_t kAt = 3 * 8192 + 8;  // page 3, offset 8
  auto patchDisk = [&](std::string_view Name) {
    std::fstream file(DiskPath(Name), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kAt);
    file.write(reinterpret_cast<const char*>(&kChanged), sizeof kChanged);
  };
  const struct {
    const char* Name;
    bool Enciphered;
    std::function<void(TTdbClientStorage&)> Change;
    int32_t Page3;  // what offset 8 of page 3 then reads
  } cases[] = {
      {"nothing changed", false, [](TTdbClientStorage&) {}, Expected(3, 8)},
      {"nothing changed, enciphered", true, [](TTdbClientStorage&) {}, Expected(3, 8)},
      {"another process wrote the file, seen by its change count", false,
       [&](TTdbClientStorage& C) {
         patchDisk("t.dat");
         C.Invalidate();
       },
       kChanged},
      {"written around the cache", false,
       [&](TTdbClientStorage& C) { C.WriteDirect(kAt, std::as_bytes(std::span(&kChanged, 1))); },
       kChanged},
      {"another file renamed to its name", false,
       [&](TTdbClientStorage& C) {
         std::filesystem::copy_file(DiskPath("t.dat"), DiskPath("u.dat"));
         patchDisk("u.dat");
         std::filesystem::rename(DiskPath("u.dat"), DiskPath("t.dat"));
         C.UpdateDir();
       },
       kChanged},
      {"redo records held over the file", false,
       [&](TTdbClientStorage& C) {
         auto image = std::make_shared<TTdbHeldImage>();
         image->Size = C.Size();
         image->Ranges.push_back({kAt, std::vector<uint8_t>(4)});
         TdwMemory::WriteInt32(image->Ranges.back().Bytes.data(), 0, kChanged);
         C.HoldImage(std::move(image));
       },
       kChanged},
      {"cut by a flush and grown again", false,
       [](TTdbClientStorage& C) {
         C.SetPageCount(3);
         C.Flush();
         C.SetPageCount(kPages);
       },
       0},
      {"closed, written by another process, opened again", false,
       [&](TTdbClientStorage& C) {
         C.Close();
         patchDisk("t.dat");
         C.Open(false, false);
       },
       kChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TdwCryptor* cipher = c.Enciphered ? cryptor.get() : nullptr;
    std::filesystem::remove(DiskPath("t.dat"));
    MakeFile(u"t.dat", 8192, kPages, cipher);
    TTdbPageManager pm;
    pm.RegisterClient(1, 64);  // 8 tiles
    TTdbClientStorage client(pm, FFs, 1, cipher);
    client.SetName(u"t.dat");
    client.Open(false, false);
    for (int32_t p = 0; p < kPages - 1; ++p)
      ASSERT_EQ(client.ReadPage(p)->ReadInt32(8), Expected(p, 8));
    // The ninth tile finds the cache full: all eight are released, and the
    // memory of the first of them now holds page 8.
    ASSERT_EQ(client.ReadPage(kPages - 1)->ReadInt32(8), Expected(kPages - 1, 8));
    ASSERT_EQ(pm.FreeTileCount(), kPages - 2);

    c.Change(client);
    const int32_t reads = FFs.Reads;
    EXPECT_EQ(client.ReadPage(3)->ReadInt32(8), c.Page3);
    if (c.Page3 == Expected(3, 8)) {
      EXPECT_EQ(FFs.Reads, reads) << "taken back";
      for (int32_t p = 1; p < kPages; ++p)
        EXPECT_EQ(client.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
      EXPECT_EQ(FFs.Reads, reads);
      // Its memory went to another page: read again.
      EXPECT_EQ(client.ReadPage(0)->ReadInt32(8), Expected(0, 8));
      EXPECT_EQ(FFs.Reads, reads + 1);
    } else if (c.Page3 == kChanged) {
      EXPECT_EQ(client.ReadPage(2)->ReadInt32(8), Expected(2, 8));
    }
  }
}

TEST_F(PageCache, AFullCacheHandsOutTheTilesUsedLongestAgoFirst) {
  // Enough tiles that the released ones outgrow the first table that finds
  // them, read out of file order, the first page once more at the end: it
  // is the newest in use though the first in the file.
  constexpr int32_t kTiles = 200;
  MakeFile(u"t.dat", 8192, kTiles + 1);
  TTdbPageManager pm;
  pm.RegisterClient(1, kTiles * 8);
  TTdbClientStorage client(pm, FFs, 1);
  client.SetName(u"t.dat");
  client.Open(false, false);
  std::vector<int32_t> order;
  for (int32_t first : {0, 1})
    for (int32_t p = first; p < kTiles; p += 2)
      order.push_back(p);
  order.push_back(0);
  for (int32_t p : order)
    ASSERT_EQ(client.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
  // The cache is full: every tile is released, and the memory of page 2,
  // the one used longest ago, takes the new page.
  ASSERT_EQ(client.ReadPage(kTiles)->ReadInt32(8), Expected(kTiles, 8));
  const int32_t reads = FFs.Reads;
  const TTdbPageManager::TReadCounts counts = pm.ReadCounts();
  for (int32_t p = kTiles - 1; p >= 0; --p)
    if (p != 2) {
      ASSERT_EQ(client.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
    }
  EXPECT_EQ(FFs.Reads, reads) << "every other page taken back";
  EXPECT_EQ(client.ReadPage(2)->ReadInt32(8), Expected(2, 8));
  EXPECT_EQ(FFs.Reads, reads + 1);
  const TTdbPageManager::TReadCounts after = pm.ReadCounts();
  EXPECT_EQ(after.Reads - counts.Reads, 1U);
  EXPECT_EQ(after.TakenBack - counts.TakenBack, uint64_t{kTiles - 1});
  EXPECT_EQ(after.BytesRead - counts.BytesRead, 8192U);
}

TEST_F(PageCache, AFullCacheKeepsTilesUsedAgainLongerThanTilesReadOnce) {
  // A page asked for again long after its read (an index's upper page)
  // against pages read once and never again (records, leaves of keys in
  // random order), some of them used after it. Pages are read out of file
  // order, so that nothing is read ahead.
  constexpr int32_t kTiles = 800;
  constexpr int32_t kHot = 0;
  constexpr int32_t kBefore = 600;  // read once between the hot page's two uses
  MakeFile(u"t.dat", 8192, 2 * kTiles);
  TTdbPageManager pm;
  pm.RegisterClient(1, kTiles * 8);
  TTdbClientStorage client(pm, FFs, 1);
  client.SetName(u"t.dat");
  client.Open(false, false);
  const auto readOutOfOrder = [&](int32_t From, int32_t To) {
    for (int32_t first : {From + 1, From})
      for (int32_t p = first; p < To; p += 2)
        ASSERT_EQ(client.ReadPage(p)->ReadInt32(8), Expected(p, 8)) << p;
  };
  ASSERT_EQ(client.ReadPage(kHot)->ReadInt32(8), Expected(kHot, 8));
  readOutOfOrder(1, kBefore + 1);
  ASSERT_EQ(client.ReadPage(kHot)->ReadInt32(8), Expected(kHot, 8));
  readOutOfOrder(kBefore + 1, kTiles);
  // The cache is full: new pages take the memory of every page read once
  // before the hot one's last use, and of one more, the first read once
  // after it; by the last use alone that one would have been the hot page.
  readOutOfOrder(kTiles, kTiles + kBefore + 1);
  const int32_t reads = FFs.Reads;
  EXPECT_EQ(client.ReadPage(kHot)->ReadInt32(8), Expected(kHot, 8));
  EXPECT_EQ(FFs.Reads, reads) << "the hot page taken back";
  EXPECT_EQ(client.ReadPage(kBefore + 2)->ReadInt32(8), Expected(kBefore + 2, 8));
  EXPECT_EQ(FFs.Reads, reads + 1) << "the page read once after it read again";
}

TEST_F(PageCache, TilesUsedAgainStayCachedWhileModifiedTilesFillMostOfIt) {
  // A long write's modified tiles hold most of the cache, so each recount
  // leaves only a few free tiles, and the next comes once they are used:
  // a page asked for again now and then (an index's upper page) must not
  // go round with the pages read once between its uses (records, leaves).
  constexpr int32_t kLimitTiles = 64;
  constexpr int32_t kModified = 40;
  constexpr int32_t kTiles = 800;
  constexpr int32_t kHot = 0;
  TTdbPageManager pm;
  pm.RegisterClient(1, kLimitTiles * 8);
  TTdbClientStorage writer(pm, FFs, 1);
  writer.SetName(u"w.dat");
  writer.NewStorage();
  {
    auto site = writer.CreatePageSite();
    for (int32_t p = 0; p < kModified; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p + 1);
    }
  }
  MakeFile(u"t.dat", 8192, kTiles + 1);
  TTdbClientStorage client(pm, FFs, 2);
  client.SetName(u"t.dat");
  client.Open(false, false);
  // Pages 1 to kTiles out of file order, so that nothing is read ahead.
  std::vector<int32_t> once;
  for (int32_t first : {1, 2})
    for (int32_t p = first; p <= kTiles; p += 2)
      once.push_back(p);
  ASSERT_EQ(client.ReadPage(kHot)->ReadInt32(8), Expected(kHot, 8));
  // Used often at first, the hot page is taken back each time; after
  // three quarters of the pages (more reads than TTdbPageManager::
  // kReuseTicks) it has proved to be used again long after its read. From
  // then on more pages are read between its uses than a recount leaves
  // free.
  const size_t often = once.size() * 3 / 4;
  for (size_t i = 0; i < once.size(); ++i) {
    ASSERT_EQ(client.ReadPage(once[i])->ReadInt32(8), Expected(once[i], 8)) << once[i];
    if (i < often ? i % 4 == 3 : i % 50 == 49) {
      const int32_t reads = FFs.Reads;
      ASSERT_EQ(client.ReadPage(kHot)->ReadInt32(8), Expected(kHot, 8));
      if (i >= often) {
        EXPECT_EQ(FFs.Reads, reads) << "hot page read again after page " << once[i];
      }
    }
  }
  EXPECT_LE(pm.CacheSize(), int64_t{kLimitTiles + 1} * 8192);
  client.Close();
  writer.Close();
}

TEST_F(PageCache, SitesStillBoundAtTheLastCloseKeepTheirTileAlive) {
  MakeFile(u"a.dat", 8192, 1);
  MakeFile(u"b.dat", 8192, 1);
  auto a = Client(u"a.dat");
  a->Open(false, false);
  auto site = a->ReadPage(0);
  TTdbStoragePage* tile = site->StorageTile();
  a->Close();
  EXPECT_TRUE(tile->IsStale());
  // Another file's pages never land in the tile the site still holds.
  auto b = Client(u"b.dat");
  b->Open(false, false);
  auto other = b->ReadPage(0);
  EXPECT_NE(other->StorageTile(), tile);
  EXPECT_THROW(site->ReadInt32(0), ETdbPageManager);
  site.reset();
  EXPECT_EQ(other->ReadInt32(4), Expected(0, 4));
}

TEST_F(PageCache, PageSizeMustFitTheTiles) {
  auto client = Client(u"t.dat");
  for (int32_t size : {0, -4096, 5000, 12288, 33554432})
    EXPECT_THROW(client->SetPageSize(size), ETdbPageManager) << size;
  for (int32_t size : {512, 4096, 8192, 16384, 65536})
    EXPECT_NO_THROW(client->SetPageSize(size)) << size;

  // Changing the tiles per page forgets the cached tiles, pinned ones too.
  MakeFile(u"t.dat", 8192, 4);
  client->SetPageSize(8192);
  client->Open(false, false);
  auto site = client->ReadPage(1);
  client->SetPageSize(16384);
  EXPECT_TRUE(site->StorageTile()->IsStale());
  site->LoadPage(1);
  EXPECT_EQ(site->StorageTile()->TileNo(), 2);
  EXPECT_EQ(site->ReadInt32(8192 + 4), Expected(3, 4));

  // Smaller pages on the same tiles: the site finds its page's new place.
  client->SetPageSize(2048);
  site->LoadPage(1);
  EXPECT_EQ(site->ReadInt32(4), Expected(0, 2048 + 4));
  client->SetPageSize(4096);  // one tile per page still: nothing is forgotten
  EXPECT_FALSE(site->StorageTile()->IsStale());
  site->LoadPage(1);
  EXPECT_EQ(site->ReadInt32(4), Expected(0, 4096 + 4));
}

TEST_F(PageCache, UpdateDirKeepsTheFileExclusive) {
  MakeFile(u"t.dat", 8192, 1);
  auto client = Client(u"t.dat");
  client->Open(false, true);
  client->UpdateDir();
  TdwOSFileSystem otherFs;
  otherFs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
  EXPECT_EQ(otherFs.OpenFile(u"t.dat", kFmOpenReadWrite | kFmShareDenyNone), -1);
  auto site = client->ReadPage(0);
  site->WriteInt32(0, 5);
  client->Flush();  // through the new handle
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 0), 5);
}

// A file system that tells when it is closed and destroyed.
class TTracedFileSystem : public TdwOSFileSystem {
 public:
  TTracedFileSystem(bool* Closed, bool* Destroyed) : FClosed(Closed), FDestroyed(Destroyed) {}
  ~TTracedFileSystem() override { *FDestroyed = true; }
  void Close() override { *FClosed = true; }

 private:
  bool* FClosed;
  bool* FDestroyed;
};

TEST_F(PageCache, FileSystemsAreCountedByReference) {
  bool closed = false, destroyed = false;
  EXPECT_EQ(FPm.GetFileSystem(u"data"), nullptr);
  ASSERT_TRUE(FPm.AddFileSystem(u"data", std::make_unique<TTracedFileSystem>(&closed, &destroyed)));

  // A refused file system is destroyed and adds no reference.
  bool refusedClosed = false, refusedDestroyed = false;
  EXPECT_FALSE(FPm.AddFileSystem(
      u"DATA", std::make_unique<TTracedFileSystem>(&refusedClosed, &refusedDestroyed)));
  EXPECT_TRUE(refusedDestroyed);

  TdwFileSystem* fs = FPm.GetFileSystem(u"Data");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(FPm.GetFileSystem(u"data"), fs);
  FPm.ReleaseFileSystem(fs);
  EXPECT_FALSE(closed);
  FPm.ReleaseFileSystem(fs);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(FPm.GetFileSystem(u"data"), nullptr);

  TdwOSFileSystem stranger;
  stranger.SetBaseDirectory(u"/nowhere");
  EXPECT_EQ(MessageOf<ETdbPageManager>([&] { FPm.ReleaseFileSystem(&stranger); }),
            "Releasing file system: File system \"/nowhere\" not fond");
}

TEST_F(PageCache, ProcessWideInstanceIsOneForAllThreads) {
  std::vector<TTdbPageManager*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &TdbGetPageManager(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(std::set<TTdbPageManager*>(seen.begin(), seen.end()).size(), 1u);
}

// One thread reads pages while another marks their tiles modified and
// flushes an enciphered file again and again, and churns the cache with a
// second file so that trimming and reloading run too. The reader must see
// its plain bytes throughout (ThreadSanitizer watches the rest).
TEST_F(PageCache, ReaderThreadRunsBesideFlushingThread) {
  auto cryptor = Cryptor(emBlowfish, u"concurrent");
  auto readerCryptor = Cryptor(emBlowfish, u"concurrent");
  MakeFile(u"shared.dat", 4096, 16, cryptor.get());
  MakeFile(u"churn.dat", 8192, 24);
  TTdbPageManager pm;
  pm.RegisterClient(1, 96);  // 12 tiles: the churn file does not fit

  TTdbClientStorage writer(pm, FFs, 1, cryptor.get());
  writer.SetName(u"shared.dat");
  writer.SetPageSize(4096);
  writer.Open(false, false);
  TTdbClientStorage reader(pm, FFs, 2, readerCryptor.get());
  reader.SetName(u"shared.dat");
  reader.Open(true, false);
  TTdbClientStorage churn(pm, FFs, 1);
  churn.SetName(u"churn.dat");
  churn.Open(true, false);

  std::atomic<bool> stop{false};
  std::atomic<int32_t> mismatches{0}, reads{0};
  std::thread readerThread([&] {
    // Four sites stay on the four tiles, so most reads take no lock at all;
    // every round one of them leaves its tile and binds it again.
    std::unique_ptr<TTdbStoragePageSite> sites[4];
    try {
      for (int32_t i = 0; i < 4; ++i)
        sites[i] = reader.ReadPage(2 * i);
      for (int32_t round = 0; !stop; ++round) {
        for (int32_t i = 0; i < 4; ++i)
          for (int32_t o = 0; o < 4096; o += 4)
            if (sites[i]->ReadInt32(o) != Expected(2 * i, o)) ++mismatches;
        TTdbStoragePageSite& moving = *sites[round % 4];
        moving.UnloadPage();
        moving.LoadPage(2 * (round % 4) + 1);
        for (int32_t o = 0; o < 4096; o += 1020)
          if (moving.ReadInt32(o) != Expected(moving.PageNo(), o)) ++mismatches;
        moving.LoadPage(2 * (round % 4));
        ++reads;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      ++mismatches;
    }
  });
  struct TJoin {
    std::atomic<bool>& Stop;
    std::thread& Thread;
    ~TJoin() {
      Stop = true;
      if (Thread.joinable()) Thread.join();
    }
  } join{stop, readerThread};

  auto site = writer.CreatePageSite();
  auto churnSite = churn.CreatePageSite();
  for (int32_t round = 0; round < 150 || reads < 20; ++round) {
    for (int32_t p = 8; p < 16; ++p) {  // tiles the reader never reads
      site->LoadPage(p);
      site->WriteInt32(0, round);
    }
    for (int32_t p = 0; p < 8; p += 2) {  // tiles it reads: flagged only
      site->LoadPage(p);
      site->Modify();
    }
    site->UnloadPage();
    writer.Flush();
    churnSite->LoadPage(round % 24);
  }
  stop = true;
  readerThread.join();
  EXPECT_EQ(mismatches, 0);
  site.reset();
  churnSite.reset();
  writer.Close();
  reader.Close();
  churn.Close();

  TTdbClientStorage check(FPm, FFs, 1, cryptor.get());
  check.SetName(u"shared.dat");
  check.SetPageSize(4096);
  check.Open(true, false);
  EXPECT_EQ(check.ReadPage(3)->ReadInt32(2040), Expected(3, 2040));
  EXPECT_GT(check.ReadPage(15)->ReadInt32(0), 0);
}

}  // namespace
