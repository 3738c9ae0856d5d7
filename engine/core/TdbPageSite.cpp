/*
 * Moves a page cursor over the cache's tiles and carries out the page writes that are not inlined.
 * LoadPageSlow, InitPage and Rebind check the page number and leave the rest to BindTile, which
 * turns it into a tile group and an offset. FLocks pins that group until UnloadPage or LeaveTile
 * lowers it. Writers keep one order: Memory binds the page, KeepOld saves the bytes about to go,
 * the write follows, and Modified records it, through ModifySlow when the tile is clean or already
 * logged.
 */
#include "engine/core/TdbPageSite.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwFormat.h"

namespace tdb {

TTdbStoragePageSite::TTdbStoragePageSite(TTdbClientStorage& ClientStorage)
    : FClientStorage(&ClientStorage) {}

TTdbStoragePageSite::~TTdbStoragePageSite() {
  if (FStorageTile == nullptr) return;
  try {
    std::lock_guard lock(FClientStorage->FPageManager->FCriticalSection);
    LeaveTile();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destructors never throw
  }
}

std::unique_ptr<TTdbStoragePageSite> TTdbStoragePageSite::CreateSibling() const {
  return std::make_unique<TTdbStoragePageSite>(*FClientStorage);
}

void TTdbStoragePageSite::RaiseInvalidPage(std::u16string_view Context, int32_t PageNo) {
  FClientStorage->FPageManager->RaisePageManagerError(
      Format(Context, {PageNo, FClientStorage->FName}), u"Page no is invalid");
}

void TTdbStoragePageSite::LoadPageSlow(int32_t PageNo) {
  if (PageNo < 0 || PageNo >= FClientStorage->PageCount())
    RaiseInvalidPage(u"Loading page %d of storage \"%s\"", PageNo);
  // Set after the check, so a refused number leaves the old page current, and before BindTile,
  // which works from FPageNo.
  FPageNo = PageNo;
  BindTile(false);
}

// There is no upper bound, since the page may lie past the end. Whether a tile is made depends on
// the tile, not the page: with 4096-byte pages in 8192-byte tiles, a new page 3 whose tile 1
// already exists is read, so page 2 beside it keeps its bytes.
void TTdbStoragePageSite::InitPage(int32_t PageNo) {
  if (PageNo < 0 || !FClientStorage->IsOpen())
    RaiseInvalidPage(u"Initialising page %d of storage \"%s\"", PageNo);
  FPageNo = PageNo;
  BindTile(true);
}

// Takes no lock, so unlike LeaveTile it does not drop a stale tile when its pin was the last.
void TTdbStoragePageSite::UnloadPage() {
  if (TTdbStoragePage* tile = FStorageTile) {
    FStorageTile = nullptr;
    // Release order: the bytes this thread touched are done with before a
    // trimming thread may recycle the tile.
    tile->FLocks.fetch_sub(1, std::memory_order_release);
  }
  FPageMemory = nullptr;
  FPageNo = -1;
}

// Requires a bound tile. FPageNo stays as it is, because BindTile calls this midway through a move
// to that page.
void TTdbStoragePageSite::LeaveTile() {
  TTdbStoragePage* tile = FStorageTile;
  FStorageTile = nullptr;
  FPageMemory = nullptr;
  // A stale tile has no use once nobody holds it; a fresh one stays cached.
  if (tile->FLocks.fetch_sub(1, std::memory_order_acq_rel) == 1 && tile->IsStale())
    FClientStorage->FPageManager->DropUnpinnedTile(tile);
}

void TTdbStoragePageSite::BindTile(bool Create) {
  TTdbClientStorage& client = *FClientStorage;
  TTdbStorage* st = client.FStorage;
  if (st == nullptr) RaiseInvalidPage(u"Loading page %d of storage \"%s\"", FPageNo);
  const int32_t pageSize = st->FPageSize.load(std::memory_order_relaxed);
  const int32_t tileSize = st->FTileSize;
  // Small pages share a tile, large ones span several. With 8192-byte tiles, page 3 of 4096 bytes
  // starts at 12288: tile 1, offset 4096. Page 3 of 16384 bytes starts at 49152: the group of two
  // from tile 6, offset 0.
  const int32_t tilesPerPage = pageSize <= tileSize ? 1 : pageSize / tileSize;
  const int64_t pos = int64_t{FPageNo} * pageSize;
  const int64_t firstTile = pos / tileSize / tilesPerPage * tilesPerPage;
  const int32_t memorySize = tilesPerPage * tileSize;
  const auto offset = static_cast<int32_t>(pos - firstTile * tileSize);

  // The memory size is compared too, since a changed page size can give the same first tile with a
  // group of another length.
  auto holds = [&](const TTdbStoragePage* tile) {
    return tile != nullptr && !tile->IsStale() && tile->FTileNo == firstTile &&
           tile->FMemorySize == memorySize && tile->FStorageHdl == client.FStorageHdl;
  };
  // A page of the tile the site already holds costs no lock and no lookup.
  if (!holds(FStorageTile)) {
    TTdbPageManager& pm = *client.FPageManager;
    std::lock_guard lock(pm.FCriticalSection);
    if (FStorageTile != nullptr && !holds(FStorageTile)) {
      // Touched while still pinned: LeaveTile may hand the tile over to be dropped.
      pm.Touch(*FStorageTile);
      LeaveTile();
    }
    if (FStorageTile == nullptr) {
      TTdbStoragePage* tile = nullptr;
      if (firstTile < st->FTileCount.load(std::memory_order_relaxed))
        tile = pm.ReadStorageTile(client.FPageManClientHdl, client.FStorageHdl, firstTile,
                                  tilesPerPage);
      else if (Create)
        tile = pm.NewStorageTile(client.FPageManClientHdl, client.FStorageHdl, firstTile,
                                 tilesPerPage);
      else
        return;
      // Pinned under the same lock that found the tile, so trimming cannot take it in between.
      tile->FLocks.fetch_add(1, std::memory_order_relaxed);
      FStorageTile = tile;
    }
  }
  FTileOffset = offset;
  FBoundPageSize = pageSize;
  FPageMemory = FStorageTile->Memory() + offset;
  // One bit for each page of the tile up to the seventh; the eighth and later ones share bit 7.
  // The plain load below spares an atomic write when the bit is already set.
  const auto used = static_cast<uint8_t>(1U << std::min(offset / pageSize, 7));
  if ((FStorageTile->FPagesUsed.load(std::memory_order_relaxed) & used) == 0)
    FStorageTile->FPagesUsed.fetch_or(used, std::memory_order_relaxed);
}

uint8_t* TTdbStoragePageSite::Rebind() {
  if (FPageNo < 0 || !FClientStorage->IsOpen())
    RaiseInvalidPage(u"Loading page %d of storage \"%s\"", FPageNo);
  BindTile(false);
  // The page was cut off the storage meanwhile.
  if (FStorageTile == nullptr) RaiseInvalidPage(u"Loading page %d of storage \"%s\"", FPageNo);
  return FPageMemory;
}

// Modified tests the tile without the lock, so its state is read again here. A clean tile joins
// the modified list under this client's handle; one already logged is queued for the next redo
// record.
void TTdbStoragePageSite::ModifySlow() {
  TTdbPageManager& pm = *FClientStorage->FPageManager;
  std::lock_guard lock(pm.FCriticalSection);
  // Linking into the modified list needs the lock: Flush walks it.
  TTdbStoragePage* tile = FStorageTile;
  if (tile == nullptr) return;
  TTdbStorage& st = pm.Storage(tile->FStorageHdl);
  if (tile->ClientHdl() == 0) {
    pm.MarkModified(st, tile, FClientStorage->FPageManClientHdl);
  } else {
    // Queued just when the flag was set, so that repeated writes do not list the tile twice.
    if (tile->FLogged.load(std::memory_order_relaxed)) st.FUnlogged.push_back(tile);
    tile->FLogged.store(false, std::memory_order_relaxed);
    st.FLogPending = true;
  }
}

void TTdbStoragePageSite::MovePage(int32_t PageNo) {
  if (PageNo == FPageNo) return;
  TTdbClientStorage& client = *FClientStorage;
  // Guards the work page, which the client's sites share. BindTile and ModifySlow enter this lock
  // again, so it must allow that to the thread holding it.
  std::lock_guard lock(client.FPageManager->FCriticalSection);
  if (!client.FWorkPage) RaiseInvalidPage(u"Loading page %d of storage \"%s\"", FPageNo);
  TTdbStoragePageSite& work = *client.FWorkPage;
  // Declared after the lock and so destroyed before it is released, as LeaveTile requires, also
  // when a load raises.
  struct TUnloadWork {
    TTdbStoragePageSite& Site;
    ~TUnloadWork() {
      if (Site.FStorageTile != nullptr) Site.LeaveTile();
      Site.FPageNo = -1;
    }
  } unloadWork{work};
  // The work site pins the old page first, because InitPage may release this site's tile. A site
  // without a page raises here, before anything changes.
  work.LoadPage(FPageNo);
  InitPage(PageNo);
  std::memmove(Memory(), work.Memory(), static_cast<size_t>(PageSize()));
  // The copy is a change of the new page like any other write.
  Modify();
}

std::string TTdbStoragePageSite::ReadWPAnsiString(int32_t Offset) {
  // The span ends with the page, not the tile, so a damaged length cannot run into a neighbouring
  // page.
  std::span<const uint8_t> page(Memory(), static_cast<size_t>(PageSize()));
  return TdwMemory::ReadWPAnsiStringChecked(page, Offset,
                                            TdwDamage{kTdbeFileReadError, FClientStorage->FName});
}

std::u16string TTdbStoragePageSite::ReadWPWideString(int32_t Offset) {
  std::span<const uint8_t> page(Memory(), static_cast<size_t>(PageSize()));
  return TdwMemory::ReadWPWideStringChecked(page, Offset,
                                            TdwDamage{kTdbeFileReadError, FClientStorage->FName});
}

void TTdbStoragePageSite::WriteWPAnsiString(int32_t Offset, std::string_view Value) {
  assert(InPage(Offset, 2 + static_cast<int64_t>(std::min<size_t>(Value.size(), 65535))));
  // Cut as the stored length is: "abc" takes 5 bytes, and 70000 bytes take 65537.
  const auto length = 2 + static_cast<int32_t>(std::min<size_t>(Value.size(), 65535));
  uint8_t* page = Memory();
  // Must come before Modified, which gives a clean tile its client handle: KeepOld starts keeping
  // old bytes on seeing handle 0.
  KeepOld(Offset, length);
  TdwMemory::WriteWPAnsiString(page, Offset, Value, -1);
  Modified(Offset, length);
}

void TTdbStoragePageSite::WriteWPWideString(int32_t Offset, std::u16string_view Value) {
  assert(InPage(Offset, 2 + 2 * static_cast<int64_t>(std::min<size_t>(Value.size(), 65535))));
  const auto length = 2 + 2 * static_cast<int32_t>(std::min<size_t>(Value.size(), 65535));
  uint8_t* page = Memory();
  KeepOld(Offset, length);
  TdwMemory::WriteWPWideString(page, Offset, Value, -1);
  Modified(Offset, length);
}

void TTdbStoragePageSite::WriteWPAnsiString(std::string_view Value, int32_t& Offset) {
  WriteWPAnsiString(Offset, Value);
  // Moves by the cut length, and not at all if the write raised: "abc" at 10 leaves Offset at 15,
  // the wide form at 18.
  Offset += 2 + static_cast<int32_t>(std::min<size_t>(Value.size(), 65535));
}

void TTdbStoragePageSite::WriteWPWideString(std::u16string_view Value, int32_t& Offset) {
  WriteWPWideString(Offset, Value);
  Offset += 2 + 2 * static_cast<int32_t>(std::min<size_t>(Value.size(), 65535));
}

void TTdbStoragePageSite::Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count) {
  assert(InPage(OffsetFrom, Count) && InPage(OffsetTo, Count));
  if (Count <= 0) return;
  uint8_t* page = Memory();
  // The target range alone changes: Copy(10, 14, 8) keeps and records bytes 14 to 21.
  KeepOld(OffsetTo, Count);
  std::memmove(page + OffsetTo, page + OffsetFrom, static_cast<size_t>(Count));
  Modified(OffsetTo, Count);
}

void TTdbStoragePageSite::CopyFrom(const void* Source, int32_t OffsetFrom, int32_t OffsetTo,
                                   int32_t Count) {
  assert(InPage(OffsetTo, Count));
  if (Count <= 0) return;
  uint8_t* page = Memory();
  KeepOld(OffsetTo, Count);
  // Source may be this same page, through the overload below, so the ranges can overlap.
  std::memmove(page + OffsetTo, static_cast<const uint8_t*>(Source) + OffsetFrom,
               static_cast<size_t>(Count));
  Modified(OffsetTo, Count);
}

void TTdbStoragePageSite::CopyFrom(TTdbStoragePageSite& Source, int32_t OffsetFrom,
                                   int32_t OffsetTo, int32_t Count) {
  assert(Source.InPage(OffsetFrom, Count));
  CopyFrom(Source.Memory(), OffsetFrom, OffsetTo, Count);
}

}  // namespace tdb
