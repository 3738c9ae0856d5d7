/*
 * Checks how page sites reach the pages of a client storage through tiles that several sites can
 * share. A site is bound to a page, reads and writes at offsets within it, and holds a lock on the
 * tile underneath. Here a tile is 8192 bytes, so two pages of 4096 share one, along with its
 * modified state. Writes stay in memory until Flush carries modified tiles to disk, while Undo
 * drops them and makes a bound site read the file again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "tests/engine/core/PageCacheFixture.h"

using namespace tdb;
using namespace tdb::pagecache_test;

namespace {

// A storage of two pages of 4096 bytes, open for writing.
class PageSites : public PageCacheFixture {
 protected:
  void SetUp() override {
    PageCacheFixture::SetUp();
    MakeFile(u"t.dat", 4096, 2);
    FClient = Client(u"t.dat");
    FClient->SetPageSize(4096);
    FClient->Open(false, false);
  }
  void TearDown() override {
    // The client goes before the base fixture is torn down, the reverse of the order in SetUp.
    FClient.reset();
    PageCacheFixture::TearDown();
  }

  std::unique_ptr<TTdbClientStorage> FClient;
};

TEST_F(PageSites, LoadPageStaysInsideTheFileAndInitPageGrowsIt) {
  auto site = FClient->ReadPage(1);
  // With pages 0 and 1 in the file, 2 is the first number past the end and -1 lies below the
  // range.
  for (int32_t pageNo : {2, -1}) {
    try {
      site->LoadPage(pageNo);
      FAIL() << pageNo;
    } catch (const ETdbPageManager& e) {
      EXPECT_EQ(std::string(e.what()), "Loading page " + std::to_string(pageNo) +
                                           " of storage \"t.dat\": Page no is invalid");
    }
    EXPECT_EQ(site->PageNo(), 1);  // the site keeps its page
    EXPECT_EQ(site->ReadInt32(40), Expected(1, 40));
  }
  EXPECT_THROW(site->InitPage(-1), ETdbPageManager);

  site->InitPage(2);  // a new tile: two more pages of 4096 bytes
  EXPECT_EQ(FClient->PageCount(), 4);
  // Growth goes by whole tiles: asking for page 2 also brings page 3, giving 4 * 4096 = 16384
  // bytes.
  EXPECT_EQ(FClient->Size(), 2 * 8192);
  EXPECT_EQ(site->ReadInt32(0), 0);
  site->LoadPage(3);
  // Page 3 is the second page of its tile: 3 / 2 = 1.
  EXPECT_EQ(site->StorageTile()->TileNo(), 1);
}

TEST_F(PageSites, TwoPagesOfOneTileShareItAndModifyItOnce) {
  auto first = FClient->ReadPage(0);
  auto second = FClient->ReadPage(1);
  ASSERT_EQ(first->StorageTile(), second->StorageTile());
  TTdbStoragePage* tile = first->StorageTile();
  // Each bound site holds one lock, so two sites on one tile give 2.
  EXPECT_EQ(tile->Locks(), 2);
  EXPECT_EQ(tile->ClientHdl(), 0);
  // -2 is 0xFFFE as a 16-bit value, which the disk check below finds as FE, FF at bytes 2 and 3.
  first->WriteInt16(2, -2);
  second->WriteInt8(4095, 3);
  EXPECT_EQ(tile->ClientHdl(), 1);
  // Moving within the tile keeps the pin.
  first->LoadPage(1);
  EXPECT_EQ(first->StorageTile(), tile);
  EXPECT_EQ(tile->Locks(), 2);
  EXPECT_EQ(first->ReadInt8(4095), 3);

  // Counted as a difference, because earlier writes may already be in the counter. One write
  // carries the changes of both pages.
  const int32_t writes = FFs.Writes;
  FClient->Flush();
  EXPECT_EQ(FFs.Writes - writes, 1);
  EXPECT_EQ(tile->ClientHdl(), 0);
  const std::string disk = DiskBytes("t.dat");
  EXPECT_EQ(static_cast<uint8_t>(disk[2]), 0xFE);  // little-endian
  EXPECT_EQ(static_cast<uint8_t>(disk[3]), 0xFF);
  EXPECT_EQ(disk[4096 + 4095], 3);

  // Unloading gives back only this site's lock; the second site still pins the tile.
  first->UnloadPage();
  EXPECT_EQ(first->PageNo(), -1);
  EXPECT_EQ(tile->Locks(), 1);
  EXPECT_THROW(first->ReadInt32(0), ETdbPageManager);
}

TEST_F(PageSites, WritesThroughAnAddressNeedModify) {
  auto site = FClient->ReadPage(0);
  // A raw store bypasses the site, so the tile isn't marked as modified and Flush leaves the old
  // value on disk. The 77 stays in memory, and Modify alone is enough for the next Flush to write
  // it.
  TdwMemory::WriteInt32(site->GetAddress(8), 0, 77);
  FClient->Flush();
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 8), Expected(0, 8));
  site->Modify();
  FClient->Flush();
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 8), 77);
  EXPECT_EQ(site->Memory(), site->GetAddress(0));
}

TEST_F(PageSites, WordPrefixedStrings) {
  auto site = FClient->ReadPage(1);
  int32_t offset = 10;
  // A 2-byte count precedes the characters, and the offset is advanced past both: 10 + 2 + 3 * 2 =
  // 18. The ANSI string below takes 2 + 5 bytes, ending at 25.
  site->WriteWPWideString(u"abc", offset);
  EXPECT_EQ(offset, 18);
  EXPECT_EQ(site->ReadInt16(10), 3);
  EXPECT_EQ(site->ReadInt16(12), 'a');
  EXPECT_EQ(site->ReadInt16(16), 'c');
  site->WriteWPAnsiString("\xE1rv\xEDz", offset);  // Windows-1250 bytes
  EXPECT_EQ(offset, 25);
  EXPECT_EQ(site->ReadWPWideString(10), u"abc");
  EXPECT_EQ(site->ReadWPAnsiString(18), "\xE1rv\xEDz");
  site->WriteWPAnsiString(100, "");
  EXPECT_EQ(site->ReadWPAnsiString(100), "");
  site->WriteWPWideString(200, u"\u0151");
  EXPECT_EQ(site->ReadWPWideString(200), u"\u0151");

  // A damaged length never reads beyond the page.
  site->WriteInt16(4090, 100);
  // Only 4 bytes (4092 to 4095) follow the prefix at 4090, far fewer than a length of 100 needs in
  // either width. The unary plus turns both lambdas into the same function pointer type, which the
  // braced list requires.
  for (auto read : {+[](TTdbStoragePageSite& s) { s.ReadWPAnsiString(4090); },
                    +[](TTdbStoragePageSite& s) { s.ReadWPWideString(4090); }}) {
    try {
      read(*site);
      FAIL() << "no error";
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeFileReadError);
      EXPECT_STREQ(e.what(), "Error while reading from file \"t.dat\"");
    }
  }
}

TEST_F(PageSites, CopiesWithinAndBetweenPages) {
  auto site = FClient->ReadPage(0);
  auto other = site->CreateSibling();
  other->LoadPage(1);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  site->CopyFrom(bytes, 1, 100, 5);  // 2..6 at 100
  // Source and target share bytes 102 to 104. A plain forward byte copy would reread what it had
  // just written and leave 2 3 2 3 2 3 2.
  site->Copy(100, 102, 5);           // overlapping: 2 3 2 3 4 5 6
  uint8_t out[8] = {};
  site->CopyTo(100, out, 1, 7);
  const uint8_t expected[] = {0, 2, 3, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);

  other->CopyFrom(*site, 100, 0, 7);
  EXPECT_EQ(other->ReadInt8(6), 6);
  site->CopyFrom(*site, 100, 200, 7);  // a site from itself
  EXPECT_EQ(site->ReadInt8(203), 3);
  EXPECT_EQ(other->StorageTile()->ClientHdl(), 1);
}

TEST_F(PageSites, MovePageCopiesTheBytesToTheNewPage) {
  auto site = FClient->ReadPage(1);
  site->WriteInt32(0, -9);
  site->MovePage(1);  // its own page: nothing
  EXPECT_EQ(FClient->PageCount(), 2);
  // Page 5 lies in tile 2, so the file grows to three tiles, or 6 pages.
  site->MovePage(5);
  EXPECT_EQ(site->PageNo(), 5);
  EXPECT_EQ(FClient->PageCount(), 6);
  EXPECT_EQ(site->ReadInt32(0), -9);
  EXPECT_EQ(site->ReadInt32(4092), Expected(1, 4092));
  EXPECT_EQ(FClient->ReadPage(1)->ReadInt32(0), -9);  // the old page keeps its bytes

  FClient->Flush();  // the new page is written without a further write
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 5 * 4096 + 4092), Expected(1, 4092));

  // A site without a page has nothing to copy, so the move throws.
  auto unbound = FClient->CreatePageSite();
  EXPECT_THROW(unbound->MovePage(0), ETdbPageManager);
}

TEST_F(PageSites, BoundSiteSeesTheFileAfterUndo) {
  auto site = FClient->ReadPage(1);
  site->WriteInt32(16, 1234);
  EXPECT_EQ(site->ReadInt32(16), 1234);
  FClient->Undo();
  // Undo only marks the pinned tile stale; the next read through the site fetches the file's bytes
  // and clears that state.
  EXPECT_TRUE(site->StorageTile()->IsStale());
  EXPECT_EQ(site->ReadInt32(16), Expected(1, 16));
  EXPECT_FALSE(site->StorageTile()->IsStale());
  site->WriteInt32(16, 4321);  // the fresh tile is modified again
  FClient->Flush();
  EXPECT_EQ(TdwMemory::ReadInt32(DiskBytes("t.dat").data(), 4096 + 16), 4321);
}

}  // namespace
