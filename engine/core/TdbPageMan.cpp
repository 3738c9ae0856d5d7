#include "engine/core/TdbPageMan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwLog.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

constexpr int32_t kMinHashSlots = 64;
// A hash of tiles keeps at least two slots a tile and doubles its slots
// when it would hold more: a look-up walks its chain through the tiles
// themselves, and where the files are far larger than the processor's
// caches each tile it passes is a visit to memory (a look-up that misses
// passes every tile of its chain). With up to two tiles a chain, as before,
// those visits took about a tenth of the time of look-ups and ranges in a
// table of a million rows over a cache half its size.
constexpr size_t kSlotsPerTile = 2;
constexpr int32_t kMaxPageSize = 16777216;
constexpr std::u16string_view kSubSystem = u"Page Manager";
// The most a pass in file order reads at once.
constexpr int64_t kReadAheadBytes = 256 * 1024;
// The bytes of its groups a pass through a file larger than the cache keeps
// behind its newest read (see RecyclePassTiles): a few reads' worth, as
// records that cross a group's end and a cursor's step back reach behind.
constexpr int64_t kPassRingBytes = 4 * kReadAheadBytes;
// A range of released groups up to this many tiles wide is looked up tile
// by tile; a wider one walks every released group of the storage.
constexpr int64_t kForgetLookups = 16;

int32_t StorageOpenMode(bool ReadOnly, bool Exclusive) {
  if (Exclusive) return ReadOnly ? 16 : 18;
  return ReadOnly ? 64 : 66;
}

// Names of one file: the same ignoring case, as the file systems look them
// up. Accents, ligatures and the like stay significant: they name other
// files, which must never share a storage.
bool SameStorageName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && dwUpCaseCharW(A[i]) != dwUpCaseCharW(B[i])) return false;
  return true;
}

// A page must lie inside one tile group: it divides the tile or is made of
// whole tiles.
bool ValidPageSize(int32_t PageSize, int32_t TileSize) {
  if (PageSize <= 0 || PageSize > kMaxPageSize || TileSize <= 0) return false;
  return PageSize <= TileSize ? TileSize % PageSize == 0 : PageSize % TileSize == 0;
}

int32_t TilesPerPage(int32_t PageSize, int32_t TileSize) {
  return PageSize <= TileSize ? 1 : PageSize / TileSize;
}

std::span<std::byte> AsBytes(uint8_t* Data, int32_t Size) {
  return std::as_writable_bytes(std::span(Data, static_cast<size_t>(Size)));
}

std::span<const std::byte> AsBytes(const uint8_t* Data, int32_t Size) {
  return std::as_bytes(std::span(Data, static_cast<size_t>(Size)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Tiles and storages

TTdbStoragePage::TTdbStoragePage(int32_t MemorySize, TTdbTileMemory& Pool)
    : FMemory(nullptr, TReleaseMemory{nullptr}), FMemorySize(MemorySize) {
  const TTdbTileMemory::TPiece piece = Pool.Take(MemorySize);
  if (piece.Memory != nullptr) {
    FMemory = {piece.Memory, TReleaseMemory{&Pool}};
    FZeroed = piece.Zeroed;
  } else {
    FMemory.reset(static_cast<uint8_t*>(TdwMemory::AllocMemory(MemorySize, false)));
  }
}

void TTdbStoragePage::TReleaseMemory::operator()(uint8_t* Memory) const noexcept {
  if (Pool != nullptr)
    Pool->Give(Memory);
  else
    std::free(Memory);
}

TTdbStoragePage::~TTdbStoragePage() {
  // Unlinks the rest of the chain one tile at a time, so that a long chain
  // does not recurse.
  std::unique_ptr<TTdbStoragePage> next = std::move(FNextInHash);
  while (next)
    next = std::move(next->FNextInHash);
}

TTdbStorage::~TTdbStorage() = default;

struct TTdbPageManager::TTdbFileSystemEntry {
  std::u16string FName;
  std::unique_ptr<TdwFileSystem> FFileSystem;
  int32_t FReferenceCounter = 0;
};

struct TTdbPageManager::TTdbTileCache {
  TTdbTileCache() = default;
  TTdbTileCache(const TTdbTileCache&) = delete;
  TTdbTileCache& operator=(const TTdbTileCache&) = delete;
  ~TTdbTileCache() {
    while (TTdbStoragePage* tile = FKeptFirst) {
      FKeptFirst = tile->FNextKept;
      delete tile;
    }
  }
  size_t Count() const { return FTiles.size() + FKeptCount; }
  // Unlinks Tile from the kept ones; the caller owns it then.
  void Unkeep(TTdbStoragePage* Tile) {
    (Tile->FPrevKept != nullptr ? Tile->FPrevKept->FNextKept : FKeptFirst) = Tile->FNextKept;
    (Tile->FNextKept != nullptr ? Tile->FNextKept->FPrevKept : FKeptLast) = Tile->FPrevKept;
    Tile->FPrevKept = nullptr;
    Tile->FNextKept = nullptr;
    --FKeptCount;
  }

  int32_t FSize = 0;  // memory size of its tiles
  // Tiles that hold nothing of use, newest last.
  std::vector<std::unique_ptr<TTdbStoragePage>> FTiles;
  // Tiles that still hold their file's bytes (TTdbStorage::FReleased),
  // oldest released first; owned through these links.
  TTdbStoragePage* FKeptFirst = nullptr;
  TTdbStoragePage* FKeptLast = nullptr;
  size_t FKeptCount = 0;
};

void TTdbReleasedTiles::Insert(TTdbStoragePage* Tile) {
  if (FCount * kSlotsPerTile >= FSlots.size()) {
    std::vector<TTdbStoragePage*> old(std::max<size_t>(kMinHashSlots, FSlots.size() * 2), nullptr);
    old.swap(FSlots);
    FBits = std::countr_zero(FSlots.size());
    for (TTdbStoragePage* tile : old)
      while (tile != nullptr) {
        TTdbStoragePage* next = tile->FNextReleased;
        TTdbStoragePage*& head = FSlots[Slot(tile->FTileNo)];
        tile->FNextReleased = head;
        head = tile;
        tile = next;
      }
  }
  TTdbStoragePage*& head = FSlots[Slot(Tile->FTileNo)];
  Tile->FNextReleased = head;
  head = Tile;
  ++FCount;
}

void TTdbReleasedTiles::Erase(TTdbStoragePage* Tile) {
  TTdbStoragePage** link = &FSlots[Slot(Tile->FTileNo)];
  while (*link != Tile)
    link = &(*link)->FNextReleased;
  *link = Tile->FNextReleased;
  Tile->FNextReleased = nullptr;
  --FCount;
}

TTdbPageManager& TdbGetPageManager() {
  // Never destroyed: sessions left open close at the process's end, after
  // the function-local statics (TSessionList).
  static TTdbPageManager* Instance = new TTdbPageManager;
  return *Instance;
}

TTdbPageManager::TTdbPageManager() = default;
TTdbPageManager::~TTdbPageManager() = default;

// ---------------------------------------------------------------------------
// Limit and file systems

void TTdbPageManager::RegisterClient(int32_t, int32_t CacheSize) {
  std::lock_guard lock(FCriticalSection);
  FCacheLimit = std::max<int64_t>(0, FCacheLimit + int64_t{CacheSize} * 1024);
  FRecountAt = 0;
  FRecountStep = 0;
}

void TTdbPageManager::UnregisterClient(int32_t, int32_t CacheSize) {
  std::lock_guard lock(FCriticalSection);
  FCacheLimit = std::max<int64_t>(0, FCacheLimit - int64_t{CacheSize} * 1024);
  FRecountAt = 0;
  FRecountStep = 0;
  TrimCache();
}

bool TTdbPageManager::AddFileSystem(std::u16string_view Name,
                                    std::unique_ptr<TdwFileSystem> FileSystem) {
  std::lock_guard lock(FCriticalSection);
  if (!FileSystem) return false;
  for (const auto& entry : FFileSystems)
    if (dwCompareText(entry->FName, Name) == 0) return false;
  auto entry = std::make_unique<TTdbFileSystemEntry>();
  entry->FName = Name;
  entry->FFileSystem = std::move(FileSystem);
  FFileSystems.push_back(std::move(entry));
  return true;
}

TdwFileSystem* TTdbPageManager::GetFileSystem(std::u16string_view Name) {
  std::lock_guard lock(FCriticalSection);
  for (const auto& entry : FFileSystems)
    if (dwCompareText(entry->FName, Name) == 0) {
      ++entry->FReferenceCounter;
      return entry->FFileSystem.get();
    }
  return nullptr;
}

void TTdbPageManager::ReleaseFileSystem(TdwFileSystem* FileSystem) {
  std::lock_guard lock(FCriticalSection);
  auto it = std::find_if(FFileSystems.begin(), FFileSystems.end(),
                         [&](const auto& entry) { return entry->FFileSystem.get() == FileSystem; });
  if (it == FFileSystems.end())
    RaisePageManagerError(u"Releasing file system",
                          Format(u"File system \"%s\" not fond",
                                 {FileSystem ? FileSystem->GetBaseDirectory() : u""}));
  if (--(*it)->FReferenceCounter >= 1) return;
  std::unique_ptr<TTdbFileSystemEntry> entry = std::move(*it);
  FFileSystems.erase(it);
  entry->FFileSystem->Close();
}

void TTdbPageManager::SetLog(TdwLog* Log) {
  std::lock_guard lock(FCriticalSection);
  FLog = Log;
}

int64_t TTdbPageManager::CacheSize() {
  std::lock_guard lock(FCriticalSection);
  return FCacheSize;
}

int64_t TTdbPageManager::CacheLimit() {
  std::lock_guard lock(FCriticalSection);
  return FCacheLimit;
}

int32_t TTdbPageManager::FreeTileCount() {
  std::lock_guard lock(FCriticalSection);
  size_t count = 0;
  for (const auto& cache : FTileCaches)
    count += cache->Count();
  return static_cast<int32_t>(count);
}

// ---------------------------------------------------------------------------
// Errors and log

void TTdbPageManager::RaisePageManagerError(std::u16string_view Context,
                                            std::u16string_view Reason) {
  WriteLog(3, Context);
  std::u16string message(Context);
  message += u": ";
  message += Reason;
  throw ETdbPageManager(std::move(message));
}

void TTdbPageManager::RaiseFileError(int16_t Code, std::u16string_view Context,
                                     const TTdbStorage& St) {
  WriteLog(3, Context);
  throw ETdbEngine(Code, St.FName);
}

void TTdbPageManager::WriteLog(int16_t Severity, std::u16string_view Msg) {
  if (FLog != nullptr) FLog->Log(Severity, kSubSystem, u"%s", {FormatArg(Msg)});
}

// ---------------------------------------------------------------------------
// Storages

TTdbStorage& TTdbPageManager::Storage(TTdbStorageHdl StorageHdl) {
  if (StorageHdl < 1 || StorageHdl > static_cast<int32_t>(FStorages.size()) ||
      !FStorages[StorageHdl - 1])
    RaisePageManagerError(Format(u"Accessing storage %d", {StorageHdl}), u"Storage is not open");
  return *FStorages[StorageHdl - 1];
}

std::unique_ptr<TTdbStorage> TTdbPageManager::MakeStorage(TTdbClientStorage& Client,
                                                          int32_t FileHdl) {
  auto st = std::make_unique<TTdbStorage>();
  st->FName = Client.FName;
  st->FFileSystem = Client.FFileSystem;
  st->FFileHdl = FileHdl;
  st->FTileSize = Client.FFileSystem->GetPageSize();
  if (st->FTileSize <= 0)
    RaisePageManagerError(Format(u"Cannot open storage \"%s\"", {Client.FName}),
                          Format(u"Tile size %d is invalid", {st->FTileSize}));
  if (Client.FCryptor != nullptr) {
    st->FEncryption = Client.FCryptor->CreateEncryption();
    // A cryptor without a usable key must not leave the file plain.
    if (!st->FEncryption) throw ETdbPMStorageAccessDenied(u"Wrong encryption");
  }
  return st;
}

int64_t TTdbPageManager::FileSize(TTdbStorage& St) {
  if (St.FKnownSize >= 0 && St.FKnownSizeEpoch == St.FFileEpoch) return St.FKnownSize;
  const int64_t size = St.FFileSystem->GetFileSize(St.FFileHdl);
  St.FKnownSize = size;
  St.FKnownSizeEpoch = St.FFileEpoch;
  return size;
}

int64_t TTdbPageManager::ReadTileCount(TTdbStorage& St) {
  int64_t size = 0;
  try {
    // Asked anew: a file read again may have been changed by anyone.
    St.FKnownSize = -1;
    size = FileSize(St);
  } catch (const EInOutError&) {
    RaiseFileError(kTdbeFileReadError, u"Reading storage size", St);
  }
  // The size the redo records held over the file give it.
  if (St.FHeld) size = St.FHeld->Size;
  return (std::max<int64_t>(size, 0) + St.FTileSize - 1) / St.FTileSize;
}

TTdbStorageHdl TTdbPageManager::AddStorage(std::unique_ptr<TTdbStorage> Storage) {
  // The highest empty slot is reused, so that opening and closing files
  // does not grow the list without end.
  for (size_t i = FStorages.size(); i-- > 0;)
    if (!FStorages[i]) {
      FStorages[i] = std::move(Storage);
      return static_cast<TTdbStorageHdl>(i + 1);
    }
  FStorages.push_back(std::move(Storage));
  if (FLog != nullptr)
    WriteLog(2, Format(u"There are %d open storages", {static_cast<int32_t>(FStorages.size())}));
  return static_cast<TTdbStorageHdl>(FStorages.size());
}

TTdbStorageHdl TTdbPageManager::OpenStorage(TTdbClientStorage& Client, bool ReadOnly,
                                            bool Exclusive) {
  for (size_t i = 0; i < FStorages.size(); ++i) {
    TTdbStorage* st = FStorages[i].get();
    if (st == nullptr || st->FFileSystem != Client.FFileSystem ||
        !SameStorageName(st->FName, Client.FName))
      continue;
    if (Exclusive || st->FExclusive)
      throw ETdbPMStorageAccessDenied(
          Format(u"Cannot open storage \"%s\": May not be opened twice if one is exclusive",
                 {Client.FName}));
    const bool hasCryptor = Client.FCryptor != nullptr;
    if (hasCryptor != (st->FEncryption != nullptr) ||
        (hasCryptor && !Client.FCryptor->IsCorrectEncryption(st->FEncryption.get())))
      throw ETdbPMStorageAccessDenied(u"Wrong encryption");
    ++st->FRefCounter;
    return static_cast<TTdbStorageHdl>(i + 1);
  }

  TdwFileSystem& fs = *Client.FFileSystem;
  if (!fs.FileExists(Client.FName))
    throw ETdbPMStorageNotFound(Format(u"Storage \"%s\" not found", {Client.FName}));
  const int32_t handle = fs.OpenFile(Client.FName, StorageOpenMode(ReadOnly, Exclusive));
  if (!TdwFileSystem::IsValidHandle(handle))
    throw ETdbPMStorageAccessDenied(Format(u"Cannot open storage \"%s\": %s",
                                           {Client.FName, fs.GetErrorMessage(fs.GetLastError())}));
  std::unique_ptr<TTdbStorage> st;
  try {
    st = MakeStorage(Client, handle);
    st->FReadOnly = ReadOnly;
    st->FExclusive = Exclusive;
    st->FTileCount.store(ReadTileCount(*st), std::memory_order_relaxed);
    st->FLoggedTileCount = st->FTileCount.load(std::memory_order_relaxed);
    st->FBaseTileCount = st->FLoggedTileCount;
  } catch (...) {
    fs.CloseFile(handle);
    throw;
  }
  const int64_t slots = std::max<int64_t>(kMinHashSlots, st->FTileCount.load() / 10);
  st->FCachedPages.resize(std::bit_ceil(static_cast<size_t>(std::min<int64_t>(slots, 1 << 24))));
  st->FRefCounter = 1;
  TTdbStorageHdl hdl = AddStorage(std::move(st));
  if (FLog != nullptr) WriteLog(1, Format(u"Storage \"%s\" opened.", {Client.FName}));
  return hdl;
}

TTdbStorageHdl TTdbPageManager::CreateStorage(TTdbClientStorage& Client) {
  TdwFileSystem& fs = *Client.FFileSystem;
  const int32_t handle = fs.CreateFile(Client.FName);
  if (!TdwFileSystem::IsValidHandle(handle))
    RaisePageManagerError(u"Cannot create storage " + Client.FName,
                          u"Error " + dwUtf8ToUtf16(std::to_string(fs.GetLastError())));
  std::unique_ptr<TTdbStorage> st;
  try {
    st = MakeStorage(Client, handle);
  } catch (...) {
    fs.CloseFile(handle);
    throw;
  }
  st->FCachedPages.resize(kMinHashSlots);
  st->FRefCounter = 1;
  return AddStorage(std::move(st));
}

void TTdbPageManager::ReleaseStorage(TTdbStorageHdl StorageHdl) {
  TTdbStorage& st = Storage(StorageHdl);
  if (--st.FRefCounter > 0) return;
  VisitTiles(st, TVisitRule::Drop);
  ForgetReleased(st);
  st.FFirstModifiedPage = nullptr;
  st.FFileSystem->CloseFile(st.FFileHdl);
  FStorages[StorageHdl - 1].reset();
}

void TTdbPageManager::UpdateStorageDir(TTdbStorageHdl StorageHdl) {
  std::lock_guard lock(FCriticalSection);
  TTdbStorage& st = Storage(StorageHdl);
  TdwFileSystem& fs = *st.FFileSystem;
  // The name may lead to another file now.
  ForgetReleased(st);
  ++st.FFileEpoch;
  fs.CloseFile(st.FFileHdl);
  // Opened again as the first opener asked: shared and writable would let
  // another process into an exclusive file.
  st.FFileHdl = fs.OpenFile(st.FName, StorageOpenMode(st.FReadOnly, st.FExclusive));
  if (!TdwFileSystem::IsValidHandle(st.FFileHdl))
    throw ETdbPMStorageAccessDenied(Format(u"Cannot open storage \"%s\": %s",
                                           {st.FName, fs.GetErrorMessage(fs.GetLastError())}));
}

// ---------------------------------------------------------------------------
// Tiles

std::unique_ptr<TTdbStoragePage>& TTdbPageManager::HashHead(TTdbStorage& St, int64_t TileNo) {
  return St.FCachedPages[TileHashSlot(TileNo, std::countr_zero(St.FCachedPages.size()))];
}

TTdbStoragePage* TTdbPageManager::FindTile(TTdbStorage& St, int64_t TileNo) {
  for (TTdbStoragePage* tile = HashHead(St, TileNo).get(); tile != nullptr;
       tile = tile->FNextInHash.get())
    if (tile->FTileNo == TileNo && !tile->IsStale()) return tile;
  return nullptr;
}

void TTdbPageManager::AppendToHash(TTdbStorage& St, std::unique_ptr<TTdbStoragePage> Tile) {
  // The chains stay short when a file grows far beyond its size at opening.
  if (static_cast<size_t>(St.FCachedTileCount) * kSlotsPerTile >= St.FCachedPages.size()) {
    std::vector<std::unique_ptr<TTdbStoragePage>> old(St.FCachedPages.size() * 2);
    old.swap(St.FCachedPages);
    St.FCachedTileCount = 0;
    for (auto& slot : old)
      while (slot) {
        std::unique_ptr<TTdbStoragePage> tile = std::move(slot);
        slot = std::move(tile->FNextInHash);
        AppendToHash(St, std::move(tile));
      }
  }
  std::unique_ptr<TTdbStoragePage>* link = &HashHead(St, Tile->FTileNo);
  while (*link)
    link = &(*link)->FNextInHash;
  *link = std::move(Tile);
  ++St.FCachedTileCount;
}

std::unique_ptr<TTdbStoragePage> TTdbPageManager::UnlinkFromHash(TTdbStorage& St,
                                                                 TTdbStoragePage* Tile) {
  std::unique_ptr<TTdbStoragePage>* link = &HashHead(St, Tile->FTileNo);
  while (*link && link->get() != Tile)
    link = &(*link)->FNextInHash;
  if (!*link) return nullptr;
  std::unique_ptr<TTdbStoragePage> owned = std::move(*link);
  *link = std::move(owned->FNextInHash);
  --St.FCachedTileCount;
  return owned;
}

std::unique_ptr<TTdbStoragePage> TTdbPageManager::TakeTile(int32_t Size) {
  if (TTdbTileCache* cache = FreeTilesOf(Size)) {
    std::unique_ptr<TTdbStoragePage> tile = PopFreeTile(*cache);
    tile->FClientHdl.store(0, std::memory_order_relaxed);
    return tile;
  }
  auto tile = std::make_unique<TTdbStoragePage>(Size, FTileMemory);
  FCacheSize += Size;
  return tile;
}

TTdbPageManager::TTdbTileCache& TTdbPageManager::TileCacheOf(int32_t Size) {
  auto it = std::lower_bound(FTileCaches.begin(), FTileCaches.end(), Size,
                             [](const auto& cache, int32_t size) { return cache->FSize < size; });
  if (it == FTileCaches.end() || (*it)->FSize != Size) {
    auto cache = std::make_unique<TTdbTileCache>();
    cache->FSize = Size;
    it = FTileCaches.insert(it, std::move(cache));
  }
  return **it;
}

std::unique_ptr<TTdbStoragePage> TTdbPageManager::PopFreeTile(TTdbTileCache& Cache) {
  if (!Cache.FTiles.empty()) {
    std::unique_ptr<TTdbStoragePage> tile = std::move(Cache.FTiles.back());
    Cache.FTiles.pop_back();
    return tile;
  }
  std::unique_ptr<TTdbStoragePage> tile(Cache.FKeptFirst);
  TTdbReleasedTiles& released = Storage(tile->FStorageHdl).FReleased;
  released.Prefetch(tile->FTileNo);
  // The tile after the next, whose links the next take rewrites.
  if (tile->FNextKept != nullptr) __builtin_prefetch(tile->FNextKept->FNextKept);
  Cache.Unkeep(tile.get());
  CountRetired(*tile);
  released.Erase(tile.get());
  tile->FStorageHdl = 0;
  tile->FTileNo = 0;
  return tile;
}

void TTdbPageManager::ReleaseTile(std::unique_ptr<TTdbStoragePage> Tile, TTdbStorage* Owner) {
  // Only a tile as a load would make it now: clean, the file's bytes, no
  // image held over them, the size the storage's pages take.
  const bool keep = Owner != nullptr && Tile->ClientHdl() == 0 && Tile->FFileHolds &&
                    !Owner->FHeld && Tile->FMemorySize == Owner->TilesPerPage() * Owner->FTileSize;
  const int64_t tileNo = Tile->FTileNo;
  if (!keep) CountRetired(*Tile);
  Tile->FClientHdl.store(0, std::memory_order_relaxed);
  Tile->FStorageHdl = keep ? Tile->FStorageHdl : 0;
  Tile->FTileNo = keep ? tileNo : 0;
  Tile->FFileHolds = false;
  Tile->FZeroed = false;
  Tile->FNextInHash.reset();
  Tile->FNextModified = nullptr;
  Tile->FLocks.store(0, std::memory_order_relaxed);
  // A write through the memory ends the keeping but leaves the pieces.
  if (Tile->FOldBytes.State != TTdbOldBytes::kNone || Tile->FOldBytes.Charged != 0)
    Tile->FOldBytes.Drop();
  TTdbTileCache& cache = TileCacheOf(Tile->FMemorySize);
  if (!keep) {
    cache.FTiles.push_back(std::move(Tile));
    return;
  }
  // One tile per group: a cached group never has a released twin.
  ForgetReleased(*Owner, tileNo, tileNo + 1);
  Owner->FReleased.Insert(Tile.get());
  TTdbStoragePage* tile = Tile.release();
  tile->FPrevKept = cache.FKeptLast;
  (cache.FKeptLast != nullptr ? cache.FKeptLast->FNextKept : cache.FKeptFirst) = tile;
  cache.FKeptLast = tile;
  ++cache.FKeptCount;
}

TTdbStoragePage* TTdbPageManager::TakeBack(TTdbStorage& St, int64_t TileNo, int32_t Size) {
  TTdbStoragePage* released = St.FReleased.Find(TileNo);
  if (released == nullptr) return nullptr;
  St.FReleased.Erase(released);
  std::unique_ptr<TTdbStoragePage> tile(released);
  TTdbTileCache& cache = TileCacheOf(tile->FMemorySize);
  cache.Unkeep(tile.get());
  if (tile->FMemorySize != Size) {
    CountRetired(*tile);
    tile->FStorageHdl = 0;
    tile->FTileNo = 0;
    cache.FTiles.push_back(std::move(tile));
    return nullptr;
  }
  // As LoadTile leaves a tile it read.
  tile->FClientHdl.store(0, std::memory_order_relaxed);
  tile->FFileHolds = true;
  tile->FWritten.Forget();
  tile->FWrittenSinceClean.Forget();
  TTdbStoragePage* result = tile.get();
  AppendToHash(St, std::move(tile));
  return result;
}

void TTdbPageManager::CountRetired(TTdbStoragePage& Tile) {
  if (Tile.FLoadedShared) {
    ++FReadCounts.Retired;
    if (std::popcount(Tile.FPagesUsed.load(std::memory_order_relaxed)) > 1)
      ++FReadCounts.RetiredSeveralUsed;
  }
  Tile.FLoadedShared = false;
  Tile.FPagesUsed.store(0, std::memory_order_relaxed);
}

TTdbPageManager::TReadCounts TTdbPageManager::ReadCounts() {
  std::lock_guard lock(FCriticalSection);
  TReadCounts counts = FReadCounts;
  counts.Loads = LoadCount();
  return counts;
}

void TTdbPageManager::ForgetReleased(TTdbStorage& St, int64_t From, int64_t To) {
  if (St.FReleased.Empty() || From >= To) return;
  auto overlaps = [&](const TTdbStoragePage& Tile) {
    return Tile.FTileNo < To && Tile.FTileNo + Tile.FMemorySize / St.FTileSize > From;
  };
  auto forget = [&](TTdbStoragePage* Tile) {
    TTdbTileCache& cache = TileCacheOf(Tile->FMemorySize);
    cache.Unkeep(Tile);
    CountRetired(*Tile);
    Tile->FStorageHdl = 0;
    Tile->FTileNo = 0;
    cache.FTiles.emplace_back(Tile);
  };
  // A group starts at most its tile count before a tile it covers. A few
  // groups are looked up one by one; a wide range walks them all.
  const int64_t span = St.TilesPerPage();
  const int64_t first = From > span ? From - span + 1 : 0;
  if (To - first > kForgetLookups) {
    St.FReleased.EraseIf(overlaps, forget);
    return;
  }
  for (int64_t tileNo = first; tileNo < To; ++tileNo)
    if (TTdbStoragePage* tile = St.FReleased.Find(tileNo); tile != nullptr && overlaps(*tile)) {
      St.FReleased.Erase(tile);
      forget(tile);
    }
}

void TTdbPageManager::DropUnpinnedTile(TTdbStoragePage* Tile) {
  auto orphan = std::find_if(FOrphanTiles.begin(), FOrphanTiles.end(),
                             [&](const auto& tile) { return tile.get() == Tile; });
  if (orphan != FOrphanTiles.end()) {
    std::unique_ptr<TTdbStoragePage> owned = std::move(*orphan);
    FOrphanTiles.erase(orphan);
    ReleaseTile(std::move(owned));
    return;
  }
  TTdbStorage& st = Storage(Tile->FStorageHdl);
  RemoveFromModified(st, Tile);
  if (std::unique_ptr<TTdbStoragePage> owned = UnlinkFromHash(st, Tile))
    ReleaseTile(std::move(owned));
}

void TTdbPageManager::RemoveFromModified(TTdbStorage& St, TTdbStoragePage* Tile) {
  for (TTdbStoragePage** link = &St.FFirstModifiedPage; *link != nullptr;
       link = &(*link)->FNextModified)
    if (*link == Tile) {
      *link = Tile->FNextModified;
      Tile->FNextModified = nullptr;
      return;
    }
}

void TTdbPageManager::MarkModified(TTdbStorage& St, TTdbStoragePage* Tile, int32_t ClientHdl) {
  if (Tile->ClientHdl() != 0) return;
  // The old bytes of the write that modifies it are the file's only where
  // its memory was: clean, read from the file or written to it, and no
  // image of redo records over it. A write that kept none leaves nothing.
  TTdbOldBytes& old = Tile->FOldBytes;
  if (old.State == TTdbOldBytes::kStarting && Tile->FFileHolds && !St.FHeld &&
      (!St.FEncryption || St.FEncryption->KeepsBytes()) &&
      Tile->FTileNo + Tile->FMemorySize / St.FTileSize <= St.FBaseTileCount) {
    old.State = TTdbOldBytes::kKeeping;
    old.Epoch = St.FFileEpoch;
  } else if (old.State != TTdbOldBytes::kNone) {
    old.Drop();
  }
  Tile->FNextModified = St.FFirstModifiedPage;
  St.FFirstModifiedPage = Tile;
  Tile->FLogged.store(false, std::memory_order_relaxed);
  // Clean until now: its file holds it, no redo record since its last
  // flush does.
  Tile->FImageContents = 0;
  St.FLogPending = true;
  St.FUnlogged.push_back(Tile);
  St.FModifiedEnd = std::max(St.FModifiedEnd, Tile->FTileNo + Tile->FMemorySize / St.FTileSize);
  Tile->FClientHdl.store(ClientHdl, std::memory_order_relaxed);
}

int32_t TTdbPageManager::ApplyHeldImage(const TTdbHeldImage& Held, TTdbStoragePage& Tile,
                                        int32_t TileSize) {
  const int64_t start = Tile.FTileNo * TileSize;
  const int32_t size = Tile.FMemorySize;
  uint8_t* memory = Tile.Memory();
  // As a replay leaves the file: cut, grown with zeros, then the ranges in
  // their order.
  if (Held.ZeroFrom < start + size) {
    const int64_t from = std::max<int64_t>(Held.ZeroFrom - start, 0);
    std::memset(memory + from, 0, static_cast<size_t>(size - from));
  }
  for (const TTdbHeldImage::TRange& range : Held.Ranges) {
    const int64_t first = std::max(range.Pos, start);
    const int64_t end = std::min(range.Pos + std::ssize(range.Bytes), start + size);
    if (first < end)
      std::memcpy(memory + (first - start), range.Bytes.data() + (first - range.Pos),
                  static_cast<size_t>(end - first));
  }
  // Not the file's bytes: a redo record or the page journal takes it whole.
  Tile.FFileHolds = false;
  // Whole blocks of the file's size are the file's; past it zeros.
  const int64_t inFile = std::clamp<int64_t>(Held.Size - start, 0, size);
  return static_cast<int32_t>((inFile + TileSize - 1) / TileSize * TileSize);
}

bool TTdbPageManager::CopyKeptFileBytes(TTdbStorage& St, int64_t Pos, std::span<std::byte> Buffer) {
  if (St.FHeld) return false;
  const int32_t tileSize = St.FTileSize;
  const int32_t tilesPerPage = St.TilesPerPage();
  const int64_t end = Pos + static_cast<int64_t>(Buffer.size());
  for (int64_t at = Pos; at < end;) {
    const int64_t block = at / tileSize;
    const TTdbStoragePage* tile = FindTile(St, block - block % tilesPerPage);
    // Inside what the file holds: a cut since lowers the base.
    if (tile == nullptr || tile->ClientHdl() <= 0 ||
        tile->FOldBytes.State != TTdbOldBytes::kKeeping || tile->FOldBytes.Epoch != St.FFileEpoch ||
        tile->FTileNo + tile->FMemorySize / tileSize > St.FBaseTileCount)
      return false;
    const int64_t start = tile->FTileNo * tileSize;
    const int64_t stop = std::min(end, start + tile->FMemorySize);
    std::byte* out = Buffer.data() + (at - Pos);
    std::memcpy(out, tile->Memory() + (at - start), static_cast<size_t>(stop - at));
    // The oldest write's bytes last: they are what the file holds where
    // later writes changed the same bytes again.
    const TTdbOldBytes& old = tile->FOldBytes;
    FKeptPieces.clear();
    for (size_t p = 0; p < old.Pieces.size();
         p += TTdbOldBytes::kPieceHead + static_cast<size_t>(old.Head(p, 1)))
      FKeptPieces.push_back(p);
    for (auto p = FKeptPieces.rbegin(); p != FKeptPieces.rend(); ++p) {
      const int64_t from = start + old.Head(*p, 0);
      const int64_t a = std::max(from, at);
      const int64_t b = std::min(from + old.Head(*p, 1), stop);
      if (a < b)
        std::memcpy(out + (a - at), old.Pieces.data() + *p + TTdbOldBytes::kPieceHead + (a - from),
                    static_cast<size_t>(b - a));
    }
    at = stop;
  }
  return true;
}

TTdbStoragePage* TTdbPageManager::LoadTile(TTdbStorageHdl StorageHdl, int64_t TileNo,
                                           int32_t TileCount, bool Reloading) {
  TTdbStorage& st = Storage(StorageHdl);
  const int32_t tileSize = st.FTileSize;
  const int32_t size = TileCount * tileSize;
  // A released group that still holds the file's bytes costs neither a
  // read nor room: its memory is counted already.
  FLoadCount.store(FLoadCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  st.FLoadsInOrder = TileNo == st.FNextLoad ? st.FLoadsInOrder + 1 : 0;
  if (TTdbStoragePage* tile = TakeBack(st, TileNo, size)) {
    ++FReadCounts.TakenBack;
    st.FNextLoad = TileNo + TileCount;
    return tile;
  }
  // A pass (see below) through a file the cache cannot hold reads into a
  // ring of its own groups. The ring outlives a break of the pass (a read
  // elsewhere, the pass started again): the next pass takes its groups
  // first, where a fresh ring left them cached beside its own.
  const bool ring = st.FLoadsInOrder >= 2 &&
                    st.FTileCount.load(std::memory_order_relaxed) * tileSize > FCacheLimit;
  if (ring) RecyclePassTiles(st, size);
  MakeRoomForTile(size);
  // Tiles a failure left behind (none but after running out of memory).
  for (auto& tile : FLoadRun)
    if (tile) ReleaseTile(std::move(tile));
  FLoadRun.clear();
  auto take = [&](int64_t No) {
    FLoadRun.push_back(TakeTile(size));
    TTdbStoragePage& tile = *FLoadRun.back();
    tile.FStorageHdl = StorageHdl;
    tile.FTileNo = No;
    tile.FFileHolds = true;
    tile.FZeroed = false;
    tile.FLoadedShared = st.FPageSize.load(std::memory_order_relaxed) < size;
    tile.FPagesUsed.store(0, std::memory_order_relaxed);
    // Read ahead of a pass that asks for it next.
    tile.FUsedAt = FUseClock;
    tile.FLoadedAt = FUseClock;
    tile.FWritten.Forget();
    tile.FWrittenSinceClean.Forget();
  };
  take(TileNo);
  // A pass through the file in order gets the groups after this one in the
  // same read: as far as none of them is cached (a cached group may hold
  // changes the file has not), they lie inside the file and free tiles or
  // room under the limit hold them. They are cached clean tiles like any
  // other; a recount releases them with the rest. Two neighbours are no
  // pass (a record across a tile's end is read from both); from the third
  // load in a row on, each read doubles, up to its most.
  if (st.FLoadsInOrder >= 2) {
    const int64_t most =
        std::min<int64_t>(int64_t{1} << std::min(st.FLoadsInOrder, 16),
                          std::max<int64_t>(1, std::min(kReadAheadBytes, FCacheLimit / 8) / size));
    const int64_t tileCount = st.FTileCount.load(std::memory_order_relaxed);
    for (int64_t next = TileNo + TileCount;
         static_cast<int64_t>(FLoadRun.size()) < most && next < tileCount; next += TileCount) {
      if (FindTile(st, next) != nullptr || st.FReleased.Find(next) != nullptr) break;
      if (FreeTilesOf(size) == nullptr && FCacheSize + size > FCacheLimit) break;
      take(next);
    }
  }
  FLoadParts.clear();
  for (const auto& tile : FLoadRun)
    FLoadParts.push_back(AsBytes(tile->Memory(), size));
  const int64_t pos = TileNo * tileSize;
  int32_t read = FLoadParts.size() == 1
                     ? st.FFileSystem->FileRead(st.FFileHdl, pos, FLoadParts.front())
                     : st.FFileSystem->FileReadScattered(st.FFileHdl, pos, FLoadParts);
  if (read < 0) {
    for (auto& tile : FLoadRun)
      ReleaseTile(std::move(tile));
    FLoadRun.clear();
    st.FNextLoad = -1;
    st.FLoadsInOrder = 0;
    RaiseFileError(kTdbeFileReadError, Reloading ? u"Reloading tile" : u"Loading tile", st);
  }
  ++FReadCounts.Reads;
  FReadCounts.BytesRead += static_cast<uint64_t>(read);
  TTdbStoragePage* result = FLoadRun.front().get();
  for (auto& tile : FLoadRun) {
    uint8_t* memory = tile->Memory();
    int32_t filled = std::min(read, size);
    read -= filled;
    // Beyond the end of the file a page reads as zeros, never as what the
    // recycled memory held.
    if (filled < size) std::memset(memory + filled, 0, static_cast<size_t>(size - filled));
    if (st.FHeld) filled = ApplyHeldImage(*st.FHeld, *tile, tileSize);
    if (st.FEncryption)
      for (int32_t offset = 0; offset < filled; offset += tileSize)
        st.FEncryption->DecryptBlock(memory + offset, tileSize);
    st.FNextLoad = tile->FTileNo + TileCount;
    if (ring) st.FPassTiles.push_back(tile->FTileNo);
    AppendToHash(st, std::move(tile));
  }
  FLoadRun.clear();
  return result;
}

void TTdbPageManager::RecyclePassTiles(TTdbStorage& St, int32_t Size) {
  const auto keep = static_cast<size_t>(std::max<int64_t>(1, kPassRingBytes / Size));
  while (St.FPassTiles.size() > keep) {
    const int64_t tileNo = St.FPassTiles.front();
    St.FPassTiles.pop_front();
    // A file with changes not yet written keeps its tiles: a writer is at
    // work on it and may come back to any of them.
    if (St.FFirstModifiedPage != nullptr) continue;
    TTdbStoragePage* tile = FindTile(St, tileNo);
    if (tile == nullptr || tile->FMemorySize != Size || tile->ClientHdl() != 0 ||
        tile->Locks() != 0)
      continue;
    if (!St.FUnlogged.empty()) std::erase(St.FUnlogged, tile);
    if (std::unique_ptr<TTdbStoragePage> owned = UnlinkFromHash(St, tile))
      ReleaseTile(std::move(owned));
  }
}

TTdbStoragePage* TTdbPageManager::ReadStorageTile(int32_t, TTdbStorageHdl StorageHdl,
                                                  int64_t TileNo, int32_t TileCount) {
  std::lock_guard lock(FCriticalSection);
  TTdbStorage& st = Storage(StorageHdl);
  bool reloading = false;
  // A group not cached is looked for among the released ones next.
  st.FReleased.Prefetch(TileNo);
  if (TTdbStoragePage* tile = FindTile(st, TileNo)) {
    if (tile->FMemorySize == TileCount * st.FTileSize) {
      // A pass in file order that finds its next group cached goes on past
      // it: its next load still reads ahead as far as before, where a fresh
      // start would read a group at a time again.
      if (TileNo == st.FNextLoad) st.FNextLoad = TileNo + TileCount;
      Touch(*tile);
      return tile;
    }
    // A group of another size never serves: its bytes would be cut short.
    // Changing the page size invalidates such tiles, so this is a safeguard.
    // Its changes are lost, and so is what the redo records made of it.
    if (tile->ClientHdl() > 0) st.FStaleContents = st.FLogContents;
    RemoveFromModified(st, tile);
    tile->FClientHdl.store(kTdbStaleTile, std::memory_order_relaxed);
    if (tile->Locks() == 0)
      if (std::unique_ptr<TTdbStoragePage> owned = UnlinkFromHash(st, tile))
        ReleaseTile(std::move(owned));
    reloading = true;
  }
  TTdbStoragePage* tile = LoadTile(StorageHdl, TileNo, TileCount, reloading);
  Touch(*tile);
  return tile;
}

TTdbStoragePage* TTdbPageManager::NewStorageTile(int32_t, TTdbStorageHdl StorageHdl, int64_t TileNo,
                                                 int32_t TileCount) {
  std::lock_guard lock(FCriticalSection);
  TTdbStorage& st = Storage(StorageHdl);
  // The group becomes zeros: a released twin no longer holds it.
  ForgetReleased(st, TileNo, TileNo + TileCount);
  MakeRoomForTile(TileCount * st.FTileSize);
  std::unique_ptr<TTdbStoragePage> tile = TakeTile(TileCount * st.FTileSize);
  // A new page is zeros; fresh memory is already (and not touching it
  // spares its fault until the page is written).
  if (!tile->FZeroed) std::memset(tile->Memory(), 0, static_cast<size_t>(tile->FMemorySize));
  tile->FZeroed = false;
  CountRetired(*tile);
  Touch(*tile);
  tile->FLoadedAt = tile->FUsedAt;
  tile->FStorageHdl = StorageHdl;
  tile->FTileNo = TileNo;
  tile->FFileHolds = false;
  tile->FWritten.Forget();
  tile->FWrittenSinceClean.Forget();
  TTdbStoragePage* result = tile.get();
  AppendToHash(st, std::move(tile));
  if (TileNo >= st.FTileCount.load(std::memory_order_relaxed)) {
    st.FTileCount.store(TileNo + TileCount, std::memory_order_relaxed);
    st.FSizePending = true;
    st.FLogPending = true;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Visiting and trimming

void TTdbPageManager::VisitTiles(TTdbStorage& St, TVisitRule Rule, int64_t Count) {
  enum TFate { Keep, Release, Orphan };
  auto fate = [&](TTdbStoragePage& tile) -> TFate {
    const int32_t hdl = tile.ClientHdl();
    const bool pinned = tile.Locks() != 0;
    switch (Rule) {
      case TVisitRule::Recount:
        // A stale tile is worth nothing once no site holds it.
        if (hdl <= 0 && !pinned) return Release;
        FCacheSize += tile.FMemorySize;
        return Keep;
      case TVisitRule::Drop:
        return pinned ? Orphan : Release;
      case TVisitRule::Invalidate:
        if (!pinned) return Release;
        tile.FClientHdl.store(kTdbStaleTile, std::memory_order_relaxed);
        return Keep;
      case TVisitRule::Undo:
        if (hdl > 0) {
          if (!pinned) return Release;
          tile.FClientHdl.store(kTdbStaleTile, std::memory_order_relaxed);
        } else if (hdl == kTdbStaleTile && !pinned) {
          return Release;
        }
        return Keep;
      case TVisitRule::Cut:
        if (tile.FTileNo < Count) return Keep;
        if (!pinned) return Release;
        tile.FClientHdl.store(kTdbStaleTile, std::memory_order_relaxed);
        return Keep;
    }
    return Keep;
  };

  // Released tiles keep their modified links until the list is cleaned.
  // A recount gathers those of every storage (RecountCache).
  if (Rule != TVisitRule::Recount) FVisitReleased.clear();
  // The first tiles of the slots ahead are asked for while this one's are
  // visited: each lies elsewhere in memory, long unused.
  constexpr size_t kAhead = 8;
  const size_t slots = St.FCachedPages.size();
  for (size_t s = 0; s < slots; ++s) {
    if (s + kAhead < slots) __builtin_prefetch(St.FCachedPages[s + kAhead].get());
    std::unique_ptr<TTdbStoragePage>* link = &St.FCachedPages[s];
    while (*link) {
      TTdbStoragePage& tile = **link;
      const TFate f = fate(tile);
      if (f == Keep) {
        link = &tile.FNextInHash;
        continue;
      }
      std::unique_ptr<TTdbStoragePage> owned = std::move(*link);
      *link = std::move(owned->FNextInHash);
      --St.FCachedTileCount;
      if (f == Release) {
        // Only a clean tile holds the file's bytes: a stale or a modified
        // one does not.
        if (owned->ClientHdl() != 0) owned->FFileHolds = false;
        owned->FClientHdl.store(0, std::memory_order_relaxed);
        FVisitReleased.push_back(std::move(owned));
      } else {
        // Sites still pin it: it lives on, stale, until the last one leaves.
        owned->FClientHdl.store(kTdbStaleTile, std::memory_order_relaxed);
        FOrphanTiles.push_back(std::move(owned));
      }
    }
  }
  // The list keeps exactly the modified tiles.
  St.FUnlogged.clear();
  St.FModifiedEnd = 0;
  for (TTdbStoragePage** link = &St.FFirstModifiedPage; *link != nullptr;) {
    TTdbStoragePage* tile = *link;
    if (tile->ClientHdl() > 0) {
      if (!tile->FLogged.load(std::memory_order_relaxed)) St.FUnlogged.push_back(tile);
      St.FModifiedEnd = std::max(St.FModifiedEnd, tile->FTileNo + tile->FMemorySize / St.FTileSize);
      link = &tile->FNextModified;
    } else {
      *link = tile->FNextModified;
      tile->FNextModified = nullptr;
    }
  }
  if (Rule == TVisitRule::Recount) return;
  // The other rules drop tiles because the file changed or the tile no
  // longer exists: none keeps the file's bytes.
  for (auto& tile : FVisitReleased)
    ReleaseTile(std::move(tile));
  FVisitReleased.clear();
}

void TTdbPageManager::TrimCache() {
  if (FCacheSize >= FCacheLimit) ShrinkFreeTiles();
  // A recount visits every cached tile. When one could not bring the cache
  // under its limit (every tile bound, as while a new file is written), the
  // next waits until the cache has grown further (see NextRecount) or the
  // limit changes: a walk per new tile made filling a full cache quadratic.
  if (FCacheSize >= FCacheLimit && FCacheSize >= FRecountAt) {
    const int64_t before = FCacheSize;
    RecountCache();
    ShrinkFreeTiles();
    NextRecount(FCacheSize >= FCacheLimit, FCacheSize < before);
    if (FCacheSize >= FCacheLimit && FLog != nullptr)
      WriteLog(2, Format(u"Cache size is over limit (%d) but cannot be reduced", {FCacheLimit}));
  }
}

TTdbPageManager::TTdbTileCache* TTdbPageManager::FreeTilesOf(int32_t Size) const {
  for (const auto& cache : FTileCaches)
    if (cache->FSize == Size) return cache->Count() == 0 ? nullptr : cache.get();
  return nullptr;
}

bool TTdbPageManager::ReclaimIdleTile(int32_t Size) {
  for (const auto& owner : FStorages) {
    // A file with changes not yet written is left alone: a transaction or a
    // deferred write is still at work on it.
    if (!owner || !IsIdle(*owner) || owner->FReclaimDone || owner->FFirstModifiedPage != nullptr)
      continue;
    TTdbStorage& st = *owner;
    for (; st.FReclaimSlot < st.FCachedPages.size(); ++st.FReclaimSlot)
      for (TTdbStoragePage* tile = st.FCachedPages[st.FReclaimSlot].get(); tile != nullptr;
           tile = tile->FNextInHash.get()) {
        // What a recount would release: a clean tile holds the file's bytes.
        if (tile->ClientHdl() != 0 || tile->Locks() != 0 || tile->FMemorySize != Size) continue;
        std::erase(st.FUnlogged, tile);
        if (std::unique_ptr<TTdbStoragePage> owned = UnlinkFromHash(st, tile)) {
          ReleaseTile(std::move(owned), &st);
          return true;
        }
      }
    st.FReclaimDone = true;
  }
  return false;
}

void TTdbPageManager::MakeRoomForTile(int32_t Size) {
  // Tiles of files nobody reads now go before fresh memory: the system
  // zeroes every new page on its first touch, and a program that fills
  // one new table after another would otherwise grow to the limit with
  // pages of tables it closed.
  if (FreeTilesOf(Size) == nullptr) ReclaimIdleTile(Size);
  // A free tile of the size costs no memory: the cache stays at its limit
  // by taking it. Destroying free tiles at every trim only to make the same
  // number again churned the allocator (and the memory's pages) on every
  // pass over a file larger than the cache.
  auto over = [&] {
    const int64_t after = FCacheSize + (FreeTilesOf(Size) != nullptr ? 0 : Size);
    return after >= FCacheLimit + Size;
  };
  // Memory beyond the limit goes back: free tiles of other sizes first,
  // from the fullest list, newest first; those of Size only when even the
  // tile about to be taken is too many.
  auto winBack = [&] {
    while (over()) {
      TTdbTileCache* own = FreeTilesOf(Size);
      TTdbTileCache* victim = nullptr;
      for (const auto& cache : FTileCaches)
        if (cache.get() != own && cache->Count() != 0 &&
            (victim == nullptr || cache->Count() > victim->Count()))
          victim = cache.get();
      if (victim == nullptr) victim = own;
      if (victim == nullptr) return;
      FCacheSize -= victim->FSize;
      PopFreeTile(*victim);
    }
  };
  winBack();
  // At the limit without a free tile of the size: the clean tiles nobody
  // pins are released at once (RecountCache). When that cannot bring the cache under its
  // limit (every tile bound, as while a new file is written), the next
  // recount waits until the cache has grown further (see NextRecount) or
  // the limit changes: a walk per new tile made filling a full cache
  // quadratic.
  if (over() && FCacheSize >= FRecountAt) {
    const int64_t before = FCacheSize;
    RecountCache();
    winBack();
    if (over()) FOverLimitCount.fetch_add(1, std::memory_order_relaxed);
    NextRecount(over(), FCacheSize < before);
  }
  if (over() && FLog != nullptr)
    WriteLog(2, Format(u"Cache size is over limit (%d) but cannot be reduced", {FCacheLimit}));
}

void TTdbPageManager::NextRecount(bool Over, bool Released) {
  if (!Over) {
    FRecountAt = 0;
    FRecountStep = 0;
    return;
  }
  // A recount that released something waits for an eighth of the limit.
  // One that released nothing found every tile modified or pinned (a long
  // write lock filling new files): each such recount walked more tiles for
  // nothing, so the wait doubles, up to a quarter of what the cache holds.
  // A flush, which makes the modified tiles clean, ends the wait.
  const int64_t least = FCacheLimit / 8;
  FRecountStep = Released ? least : std::max(least, std::min(2 * FRecountStep, FCacheSize / 4));
  FRecountAt = FCacheSize + FRecountStep;
}

void TTdbPageManager::ShrinkFreeTiles() {
  while (static_cast<double>(FCacheSize) >= 0.7 * static_cast<double>(FCacheLimit)) {
    TTdbTileCache* fullest = nullptr;
    for (const auto& cache : FTileCaches)
      if (fullest == nullptr || cache->Count() > fullest->Count()) fullest = cache.get();
    if (fullest == nullptr || fullest->Count() == 0) return;
    for (size_t n = (fullest->Count() + 1) / 2; n > 0; --n) {
      FCacheSize -= fullest->FSize;
      PopFreeTile(*fullest);
    }
  }
}

void TTdbPageManager::RecountCache() {
  FCacheSize = 0;
  FVisitReleased.clear();
  for (const auto& st : FStorages)
    if (st) VisitTiles(*st, TVisitRule::Recount);
  // What a recount releases is what the file holds: released in the order
  // of their last use, the free list hands out the tiles used longest ago
  // first, and the pages every search passes (an index's upper levels)
  // come back without a read. Tiles used only by the work that loaded them
  // go before every tile used again later: in a file far larger than the
  // cache most groups read are never asked for again (a record, a leaf of a
  // key in random order), and by their last use alone they pushed out the
  // few that are (inner pages, the leaf where a group of keys grows, the
  // end of a heap) between two of their uses.
  // Sorted by their stamps beside them, not through the tiles: a visit to
  // each tile's memory at every comparison cost more than the order won.
  FReleaseOrder.clear();
  for (size_t i = 0; i < FVisitReleased.size(); ++i)
    FReleaseOrder.emplace_back(ReleaseRank(*FVisitReleased[i]), i);
  std::sort(FReleaseOrder.begin(), FReleaseOrder.end());
  // Released, even those would go round the free lists within a few
  // operations while a long write's modified tiles hold most of the cache
  // (each insert or delete of a large table changes a leaf of every index
  // and the record's page): the free lists are all a recount leaves, and
  // the next recount comes once they are used up. So the tiles used again
  // stay cached, the latest used first, up to a share of the limit; when
  // the modified tiles leave no room beside them, the cache is over its
  // limit, and the writer flushes (OverLimitCount) instead of reading them
  // again and again.
  int64_t room = FCacheLimit / kKeptShare;
  size_t kept = FReleaseOrder.size();
  for (; kept > 0; --kept) {
    const auto& [rank, i] = FReleaseOrder[kept - 1];
    const TTdbStoragePage& tile = *FVisitReleased[i];
    // Only a clean tile holds the file's bytes (see VisitTiles).
    if (!ReusedRank(rank) || !tile.FFileHolds || tile.FMemorySize > room) break;
    room -= tile.FMemorySize;
  }
  for (size_t k = kept; k < FReleaseOrder.size(); ++k) {
    std::unique_ptr<TTdbStoragePage>& tile = FVisitReleased[FReleaseOrder[k].second];
    FCacheSize += tile->FMemorySize;
    TTdbStorage& owner = Storage(tile->FStorageHdl);
    AppendToHash(owner, std::move(tile));
  }
  FReleaseOrder.resize(kept);
  // In that order the tiles lie all over memory: each is asked for a few
  // releases ahead, and its slot among the released once it is there.
  constexpr size_t kAhead = 8;
  const size_t count = FReleaseOrder.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + kAhead < count)
      __builtin_prefetch(FVisitReleased[FReleaseOrder[k + kAhead].second].get());
    if (k + kAhead / 2 < count) {
      const TTdbStoragePage& soon = *FVisitReleased[FReleaseOrder[k + kAhead / 2].second];
      Storage(soon.FStorageHdl).FReleased.Prefetch(soon.FTileNo);
    }
    std::unique_ptr<TTdbStoragePage>& tile = FVisitReleased[FReleaseOrder[k].second];
    TTdbStorage& owner = Storage(tile->FStorageHdl);
    ReleaseTile(std::move(tile), &owner);
  }
  FVisitReleased.clear();
  for (size_t i = FOrphanTiles.size(); i-- > 0;) {
    if (FOrphanTiles[i]->Locks() != 0) {
      FCacheSize += FOrphanTiles[i]->FMemorySize;
      continue;
    }
    std::unique_ptr<TTdbStoragePage> tile = std::move(FOrphanTiles[i]);
    FOrphanTiles.erase(FOrphanTiles.begin() + static_cast<ptrdiff_t>(i));
    ReleaseTile(std::move(tile));
  }
  for (const auto& cache : FTileCaches)
    FCacheSize += int64_t{cache->FSize} * static_cast<int64_t>(cache->Count());
}

// ---------------------------------------------------------------------------
// Storage operations

void TTdbPageManager::WriteRange(TTdbStorage& St, int64_t Pos, const uint8_t* Data, int32_t Size) {
  const int32_t tileSize = St.FTileSize;
  const uint8_t* out = Data;
  // A cipher that keeps every byte (a file without a key) needs no copy.
  if (St.FEncryption && !St.FEncryption->KeepsBytes()) {
    // The cached bytes stay plain: other threads may be reading them.
    FScratch.resize(static_cast<size_t>(Size));
    for (int32_t offset = 0; offset < Size; offset += tileSize)
      St.FEncryption->EncryptTo(std::span(Data + offset, static_cast<size_t>(tileSize)),
                                std::span(FScratch.data() + offset, static_cast<size_t>(tileSize)));
    out = FScratch.data();
  }
  if (St.FFileSystem->FileWrite(St.FFileHdl, Pos, AsBytes(out, Size)) != Size)
    RaiseFileError(kTdbeFileWriteError, u"Saving tile", St);
}

int64_t TTdbPageManager::FlushTileCount(const TTdbStorage& St) const {
  // A tile group may reach past the tile count (a file of an odd number of
  // tiles read with two tiles per page); the file then grows to hold it.
  return std::max(St.FTileCount.load(std::memory_order_relaxed), St.FModifiedEnd);
}

TTdbWrittenRuns TTdbPageManager::ChangedRuns(const TTdbStorage& St, const TTdbStoragePage& Tile,
                                             int64_t FileSize) {
  // Where the file holds a tile as it was when last clean, only the bytes
  // written since differ from it. Everything else is whole: a tile the
  // file does not hold (new, past a cut, or reaching past the file's end)
  // and those of an enciphered file, where a changed byte changes its whole
  // block.
  TTdbWrittenRuns whole;
  whole.Note(0, Tile.FMemorySize);
  const bool plain = !St.FEncryption || St.FEncryption->KeepsBytes();
  const int64_t tileEnd = Tile.FTileNo + Tile.FMemorySize / St.FTileSize;
  if (!plain || !Tile.FFileHolds || tileEnd > St.FBaseTileCount ||
      tileEnd > FileSize / St.FTileSize)
    return whole;
  TTdbWrittenRuns runs = Tile.FWrittenSinceClean;
  runs.Add(Tile.FWritten);
  // Inside the tile whatever a writer claimed.
  TTdbWrittenRuns inside;
  for (size_t k = 0; k < 2; ++k) {
    const int32_t first = std::max(runs.From[k], 0);
    const int32_t end = std::min(runs.To[k], Tile.FMemorySize);
    if (first < end) inside.Note(first, end);
  }
  // A tile modified without a written byte noted goes whole.
  return inside.From[0] < inside.To[0] ? inside : whole;
}

void TTdbPageManager::CollectPreImages(TTdbStorage& St, TTdbClientStorage& Client,
                                       TTdbPreImageSink& Sink) {
  if (St.FReadOnly || IsFlushed(St)) return;
  // The flush writes only the bytes of a tile that differ from the file
  // (ChangedRuns): those are what needs keeping. Bytes between the two runs
  // that a write of both together covers are the file's own, written as
  // they are: a torn write leaves them so, and they need no keeping (an
  // index page changes in its header and in a leaf far from it).
  std::vector<TTdbFileRange> ranges;
  for (TTdbStoragePage* tile = St.FFirstModifiedPage; tile != nullptr; tile = tile->FNextModified) {
    if (tile->ClientHdl() <= 0) continue;
    const TTdbWrittenRuns runs = ChangedRuns(St, *tile, std::numeric_limits<int64_t>::max());
    for (size_t k = 0; k < 2; ++k)
      if (runs.From[k] < runs.To[k])
        ranges.push_back({tile->FTileNo * St.FTileSize + runs.From[k], runs.To[k] - runs.From[k]});
  }
  const int64_t newSize = FlushTileCount(St) * St.FTileSize;
  int64_t fileSize = 0;
  try {
    fileSize = FileSize(St);
  } catch (const EInOutError&) {
    RaiseFileError(kTdbeFileReadError, u"Reading storage size", St);
  }
  if (!ranges.empty() || newSize != fileSize) Sink.AddPreImages(Client, fileSize, newSize, ranges);
}

void TTdbPageManager::LogChanges(TTdbStorage& St, TTdbClientStorage& Client,
                                 TTdbAfterImageSink& Sink) {
  if (St.FReadOnly || !St.FLogPending) return;
  const int64_t tileCount = FlushTileCount(St);
  bool changed = tileCount != St.FLoggedTileCount || UnloggedBytes(St, 1) > 0;
  if (!changed) {
    St.FLogPending = false;
    return;
  }
  const int32_t tileSize = St.FTileSize;
  // A replay cuts the file to its new end and later records grow it with
  // zeros: a tile across the end no longer holds what it was last logged
  // with, and goes whole into the next record.
  if (tileCount < St.FLoggedTileCount)
    for (TTdbStoragePage* tile = St.FFirstModifiedPage; tile != nullptr; tile = tile->FNextModified)
      if (tile->FTileNo + tile->FMemorySize / tileSize > tileCount) tile->FImageContents = 0;
  Sink.AddFileSize(Client, tileCount * tileSize);
  // A changed byte of an enciphered file changes its whole block: such a
  // file's records carry whole blocks. A cipher that keeps every byte (the
  // one of a file without a key) is copied as a plain file is.
  const bool plain = !St.FEncryption || St.FEncryption->KeepsBytes();
  auto put = [&](int64_t TileNo, const uint8_t* Data, int32_t Size) {
    const std::span<uint8_t> out = Sink.AddAfterImage(TileNo * tileSize, Size);
    if (plain) {
      std::memcpy(out.data(), Data, static_cast<size_t>(Size));
      return;
    }
    for (int32_t offset = 0; offset < Size; offset += tileSize)
      St.FEncryption->EncryptTo(std::span(Data + offset, static_cast<size_t>(tileSize)),
                                out.subspan(static_cast<size_t>(offset), tileSize));
  };
  if (!plain && St.FLoggedTileCount < tileCount) {
    // Blocks of the new end that no tile covers must hold enciphered zeros,
    // as a flush writes them; a plain file's gaps read as zeros anyway.
    const int32_t tilesPerPage = St.TilesPerPage();
    // Only ever read: made once for the tile size.
    if (FZeroBlock.size() != static_cast<size_t>(tileSize))
      FZeroBlock.assign(static_cast<size_t>(tileSize), 0);
    for (int64_t block = St.FLoggedTileCount; block < tileCount; ++block) {
      const TTdbStoragePage* tile = FindTile(St, block - block % tilesPerPage);
      if (tile != nullptr && tile->ClientHdl() > 0 &&
          tile->FTileNo + tile->FMemorySize / tileSize > block)
        continue;
      put(block, FZeroBlock.data(), tileSize);
    }
  }
  // A record carries only the bytes of a tile written since it was last
  // clean or last carried, where a replay finds the rest in the file as
  // the tile has it: a tile carried by an earlier record of the sink, or
  // one the file holds (read from it or flushed to it) below the tiles a
  // replay may have cut or grown. Everything else goes whole: new tiles,
  // tiles past the file's end or a cut, those of an enciphered file (a
  // cipher block changes whole with any of its bytes), and all while the
  // file no longer is what the sink's records were written over.
  const uint64_t contents = Sink.Contents();
  const bool fileBase = plain && contents != St.FStaleContents;
  for (TTdbStoragePage* tile : St.FUnlogged) {
    if (tile->ClientHdl() <= 0 || tile->FLogged.load(std::memory_order_relaxed)) continue;
    const uint8_t* now = tile->Memory();
    const bool inFile = fileBase && tile->FImageContents == 0 && tile->FFileHolds &&
                        tile->FTileNo + tile->FMemorySize / tileSize <= St.FBaseTileCount;
    if (tile->FImageContents != contents && !inFile) {
      put(tile->FTileNo, now, tile->FMemorySize);
    } else {
      // Blocks of an enciphered tile carried already: the second run may
      // start in the first one's last block.
      int32_t blocksDone = 0;
      for (int k = 0; k < 2; ++k) {
        // Inside the tile whatever a writer claimed.
        const int32_t first = std::max(tile->FWritten.From[k], 0);
        const int32_t end = std::min(tile->FWritten.To[k], tile->FMemorySize);
        if (first < end && plain) {
          const std::span<uint8_t> out =
              Sink.AddAfterImage(tile->FTileNo * tileSize + first, end - first);
          std::memcpy(out.data(), now + first, static_cast<size_t>(end - first));
        } else if (first < end) {
          for (int32_t block = std::max(first / tileSize, blocksDone);
               block <= (end - 1) / tileSize; ++block)
            put(tile->FTileNo + block, now + static_cast<ptrdiff_t>(block) * tileSize, tileSize);
          blocksDone = (end - 1) / tileSize + 1;
        }
      }
    }
    tile->FImageContents = contents;
    tile->FWrittenSinceClean.Add(tile->FWritten);
    tile->FWritten.Forget();
    tile->FLogged.store(true, std::memory_order_relaxed);
  }
  St.FUnlogged.clear();
  St.FLoggedTileCount = tileCount;
  St.FLogContents = contents;
  St.FLogPending = false;
}

int64_t TTdbPageManager::UnloggedBytes(const TTdbStorage& St, int64_t Enough) {
  int64_t bytes = 0;
  for (const TTdbStoragePage* tile : St.FUnlogged)
    if (tile->ClientHdl() > 0 && !tile->FLogged.load(std::memory_order_relaxed) &&
        (bytes += tile->FMemorySize) >= Enough)
      break;
  return bytes;
}

int64_t TTdbPageManager::ModifiedBytes(const TTdbStorage& St, int64_t Enough) {
  int64_t bytes = 0;
  for (const TTdbStoragePage* tile = St.FFirstModifiedPage; tile != nullptr;
       tile = tile->FNextModified)
    if (tile->ClientHdl() > 0 && (bytes += tile->FMemorySize) >= Enough) break;
  return bytes;
}

bool TTdbPageManager::IsFlushed(const TTdbStorage& St) {
  return St.FFirstModifiedPage == nullptr && !St.FSizePending;
}

void TTdbPageManager::Flush(TTdbStorage& St) {
  // Nothing to write: the file's size and every tile are as the cache has
  // them. Writers flush after each write, so most files of a table are
  // untouched at most flushes.
  if (IsFlushed(St)) return;
  // The tiles read over the redo records held would reach the file, the
  // rest of the records not: the records go first, by their replay.
  if (St.FHeld) RaiseFileError(kTdbeFileWriteError, u"Saving tile", St);
  const int32_t tileSize = St.FTileSize;
  const int64_t tileCount = FlushTileCount(St);
  St.FTileCount.store(tileCount, std::memory_order_relaxed);
  // The file no longer is what the records written so far were written
  // over; the flush normally empties the redo file after it anyway.
  St.FStaleContents = St.FLogContents;

  // The file's size before the flush; 0 for a read-only one, whose tiles
  // go whole.
  int64_t fileSize = 0;
  if (!St.FReadOnly) {
    try {
      // One look at the size; the file is cut only when it is too long.
      fileSize = FileSize(St);
      // Not known again until the flush is done: a write that fails may
      // have grown the file by part of its bytes.
      St.FKnownSize = -1;
      if (fileSize > tileCount * tileSize) {
        ++St.FFileEpoch;
        St.FFileSystem->SetFileSize(St.FFileHdl, tileCount * tileSize);
        fileSize = St.FFileSystem->GetFileSize(St.FFileHdl);
      }
    } catch (const EInOutError&) {
      RaiseFileError(kTdbeFileWriteError, u"Saving tile", St);
    }
    // Released groups past the old end read as zeros; the file grows under
    // them now.
    ForgetReleased(St, fileSize / tileSize, tileCount);
    // Tiles the cache never wrote between the old end and the new one: a
    // plain file needs only its last block to reach its length (the rest
    // reads as zeros); an enciphered one needs the enciphered zeros in every
    // block, or they would decipher to noise.
    const int32_t tilesPerPage = St.TilesPerPage();
    bool zerosReady = false;
    for (int64_t block = (fileSize + tileSize - 1) / tileSize; block < tileCount; ++block) {
      if (!St.FEncryption && block != tileCount - 1) continue;
      const TTdbStoragePage* tile = FindTile(St, block - block % tilesPerPage);
      if (tile != nullptr && tile->ClientHdl() > 0 &&
          tile->FTileNo + tile->FMemorySize / tileSize > block)
        continue;
      if (!zerosReady) {
        FZeroBlock.assign(static_cast<size_t>(tileSize), 0);
        zerosReady = true;
      }
      WriteRange(St, block * tileSize, FZeroBlock.data(), tileSize);
    }
  }

  // In file order, and changes that lie close to each other in one write:
  // a flush inside a long lock period finds most tiles of a file it changed
  // modified, and a write per tile cost more than the bytes. A tile the
  // file holds goes as the bytes written since it was last clean (an index
  // leaf changes in a part of one of its pages): where they lie apart, the
  // bytes between are the file's own and are written only when that costs
  // less than another write.
  //
  // The list is walked once, into an array: a walk of a list is one miss of
  // the processor's cache after the other once a flush's tiles outgrow it
  // (a flush after scattered updates of a large table), where the misses of
  // an array's tiles overlap.
  FFlushList.clear();
  FFlushOrder.clear();
  for (TTdbStoragePage* tile = St.FFirstModifiedPage; tile != nullptr; tile = tile->FNextModified) {
    FFlushList.push_back(tile);
    if (tile->ClientHdl() > 0) FFlushOrder.push_back(tile);
  }
  std::sort(
      FFlushOrder.begin(), FFlushOrder.end(),
      [](const TTdbStoragePage* A, const TTdbStoragePage* B) { return A->FTileNo < B->FTileNo; });
  St.FUnlogged.clear();
  // The write being gathered: file bytes From to To of the tiles First to
  // Last of the order; tiles before Clean are written.
  size_t clean = 0;
  size_t first = 0;
  size_t last = 0;
  int64_t from = 0;
  int64_t to = 0;
  auto markClean = [&](size_t Below) {
    // Written whatever its size, and marked clean only once written.
    for (; clean < Below; ++clean) {
      TTdbStoragePage* tile = FFlushOrder[clean];
      tile->FClientHdl.store(0, std::memory_order_relaxed);
      tile->FFileHolds = true;
      tile->FWritten.Forget();
      tile->FWrittenSinceClean.Forget();
      tile->FOldBytes.Drop();
    }
  };
  auto write = [&] {
    const TTdbStoragePage* head = FFlushOrder[first];
    const int64_t headPos = head->FTileNo * tileSize;
    const auto bytes = static_cast<int32_t>(to - from);
    if (first == last) {
      WriteRange(St, from, head->Memory() + (from - headPos), bytes);
      return;
    }
    // Taken at its bound once: growing it run by run would leave the
    // smaller blocks behind in the heap.
    FFlushRun.reserve(static_cast<size_t>(kMaxFlushRun));
    FFlushRun.resize(static_cast<size_t>(bytes));
    for (size_t k = first; k <= last; ++k) {
      const TTdbStoragePage* tile = FFlushOrder[k];
      const int64_t start = tile->FTileNo * tileSize;
      const int64_t a = std::max(from, start);
      const int64_t b = std::min(to, start + tile->FMemorySize);
      std::memcpy(FFlushRun.data() + (a - from), tile->Memory() + (a - start),
                  static_cast<size_t>(b - a));
    }
    WriteRange(St, from, FFlushRun.data(), bytes);
  };
  try {
    bool gathering = false;
    for (size_t k = 0; k < FFlushOrder.size(); ++k) {
      // The writes between take the tiles out of the processor's cache.
      if (k + kFlushPrefetch < FFlushOrder.size())
        __builtin_prefetch(FFlushOrder[k + kFlushPrefetch]);
      const TTdbStoragePage* tile = FFlushOrder[k];
      const int64_t start = tile->FTileNo * tileSize;
      const TTdbWrittenRuns runs = ChangedRuns(St, *tile, fileSize);
      for (size_t r = 0; r < 2; ++r) {
        if (runs.From[r] >= runs.To[r]) continue;
        const int64_t a = start + runs.From[r];
        const int64_t b = start + runs.To[r];
        // The bytes between lie in tiles at hand: this one, or the one
        // before when it ends where this one starts.
        const TTdbStoragePage* prev = FFlushOrder[last];
        const bool joins =
            gathering && a - to <= kFlushGap && b - from <= kMaxFlushRun &&
            (last == k || (last + 1 == k && prev->FTileNo * tileSize + prev->FMemorySize == start));
        if (joins) {
          to = b;
          last = k;
          continue;
        }
        if (gathering) {
          write();
          markClean(k);
        }
        gathering = true;
        first = last = k;
        from = a;
        to = b;
      }
    }
    if (gathering) write();
    markClean(FFlushOrder.size());
  } catch (...) {
    // A write that failed may have stored part of its bytes: the file no
    // longer holds what the tiles kept under their changes.
    ++St.FFileEpoch;
    // The written tiles leave the list; the unlogged ones of the rest are
    // told again.
    TTdbStoragePage** link = &St.FFirstModifiedPage;
    while (TTdbStoragePage* tile = *link) {
      if (tile->ClientHdl() > 0) {
        if (!tile->FLogged.load(std::memory_order_relaxed)) St.FUnlogged.push_back(tile);
        link = &tile->FNextModified;
      } else {
        *link = tile->FNextModified;
        tile->FNextModified = nullptr;
      }
    }
    throw;
  }
  for (TTdbStoragePage* tile : FFlushList)
    tile->FNextModified = nullptr;
  St.FFirstModifiedPage = nullptr;
  St.FModifiedEnd = 0;
  St.FSizePending = false;
  St.FLoggedTileCount = tileCount;
  St.FBaseTileCount = tileCount;
  // The size the flush left: a file that was cut or that the tiles fill
  // has the size read; one the tiles passed grew to their end (its last
  // block was written). One that ends inside its last tile grew only as far
  // as a changed run reached: asked again.
  if (!St.FReadOnly) {
    const int64_t end = tileCount * tileSize;
    St.FKnownSize = fileSize >= end                                    ? fileSize
                    : (fileSize + tileSize - 1) / tileSize < tileCount ? end
                                                                       : -1;
    St.FKnownSizeEpoch = St.FFileEpoch;
  }
  // The tiles written are clean now: a cache over its limit releases them
  // at its next new tile instead of after the wait of a futile recount.
  if (!FFlushOrder.empty()) {
    FRecountAt = 0;
    FRecountStep = 0;
  }
}

bool TTdbPageManager::HasOthersChanges(const TTdbStorage& St, int32_t ClientHdl) const {
  for (const TTdbStoragePage* tile = St.FFirstModifiedPage; tile != nullptr;
       tile = tile->FNextModified)
    if (const int32_t owner = tile->ClientHdl(); owner > 0 && owner != ClientHdl) return true;
  return false;
}

void TTdbPageManager::Undo(TTdbStorage& St) {
  VisitTiles(St, TVisitRule::Undo);
  // The file may have been put back under them (the page journal).
  ForgetReleased(St);
  St.FFirstModifiedPage = nullptr;
  St.FUnlogged.clear();
  St.FModifiedEnd = 0;
  const int64_t tileCount = ReadTileCount(St);
  St.FTileCount.store(tileCount, std::memory_order_relaxed);
  St.FSizePending = false;
  St.FLoggedTileCount = tileCount;
  St.FBaseTileCount = tileCount;
  St.FStaleContents = St.FLogContents;
  // New tiles that were never written lie beyond the file again: they go,
  // or a later new tile of the same number would find the old one first.
  VisitTiles(St, TVisitRule::Cut, tileCount);
}

void TTdbPageManager::Invalidate(TTdbStorage& St) {
  ++St.FFileEpoch;
  VisitTiles(St, TVisitRule::Invalidate);
  ForgetReleased(St);
  St.FTileCount.store(ReadTileCount(St), std::memory_order_relaxed);
  St.FSizePending = false;
  St.FLoggedTileCount = St.FTileCount.load(std::memory_order_relaxed);
  St.FBaseTileCount = St.FLoggedTileCount;
  St.FStaleContents = St.FLogContents;
}

int64_t TTdbPageManager::TileCountOf(const TTdbStorage& St, int64_t PageCount) {
  const int64_t pageSize = St.FPageSize.load(std::memory_order_relaxed);
  const int64_t pages =
      std::clamp<int64_t>(PageCount, 0, std::numeric_limits<int64_t>::max() / pageSize);
  return (pages * pageSize - 1) / St.FTileSize + 1;
}

void TTdbPageManager::SetPageCount(TTdbStorage& St, int64_t PageCount) {
  const int64_t tileCount = TileCountOf(St, PageCount);
  if (tileCount == St.FTileCount.load(std::memory_order_relaxed)) return;
  St.FTileCount.store(tileCount, std::memory_order_relaxed);
  St.FSizePending = true;
  St.FLogPending = true;
  // Tiles above the cut are read from the file again only once the file
  // grew past them: a replay has cut it and grown it with zeros there.
  St.FBaseTileCount = std::min(St.FBaseTileCount, tileCount);
  VisitTiles(St, TVisitRule::Cut, tileCount);
  ForgetReleased(St, tileCount);
}

void TTdbPageManager::SetPageSize(TTdbStorage& St, int32_t PageSize) {
  if (TilesPerPage(PageSize, St.FTileSize) != St.TilesPerPage()) {
    VisitTiles(St, TVisitRule::Invalidate);
    ForgetReleased(St);
  }
  St.FPageSize.store(PageSize, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// TTdbClientStorage

TTdbClientStorage::TTdbClientStorage(TTdbPageManager& PageManager, TdwFileSystem& FileSystem,
                                     int32_t ClientHdl, TdwCryptor* Cryptor)
    : FPageManager(&PageManager),
      FFileSystem(&FileSystem),
      FCryptor(Cryptor),
      FPageManClientHdl(ClientHdl) {
  // Handle 0 means clean and -1 stale: a tile must tell its writer apart.
  dwRequire(ClientHdl > 0, u"A client storage needs a positive client handle");
}

std::unique_ptr<TTdbClientStorage> TTdbClientStorage::CreateSibling(
    const TTdbClientStorage& Storage) {
  // The sibling opens the same file, so it needs the same cipher key: a
  // storage refuses a client whose cipher differs from its own.
  return std::make_unique<TTdbClientStorage>(*Storage.FPageManager, *Storage.FFileSystem,
                                             Storage.FPageManClientHdl, Storage.FCryptor);
}

TTdbClientStorage::~TTdbClientStorage() {
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destructors never throw
  }
}

void TTdbClientStorage::AfterOpen() {
  try {
    FWorkPage = std::make_unique<TTdbStoragePageSite>(*this);
  } catch (...) {
    Close();
    throw;
  }
}

void TTdbClientStorage::NewStorage() {
  Close();
  {
    std::lock_guard lock(FPageManager->FCriticalSection);
    FStorageHdl = FPageManager->CreateStorage(*this);
    FStorage = &FPageManager->Storage(FStorageHdl);
    if (FPageSize == 0) FPageSize = FStorage->FTileSize;
    FStorage->FPageSize.store(FPageSize, std::memory_order_relaxed);
  }
  AfterOpen();
}

void TTdbClientStorage::Open(bool ReadOnly, bool Exclusive) {
  Close();
  {
    std::lock_guard lock(FPageManager->FCriticalSection);
    FStorageHdl = FPageManager->OpenStorage(*this, ReadOnly, Exclusive);
    FStorage = &FPageManager->Storage(FStorageHdl);
    const int32_t shared = FStorage->FPageSize.load(std::memory_order_relaxed);
    if (shared > 0)
      FPageSize = shared;
    else if (FPageSize <= 0)
      FPageSize = FStorage->FTileSize;
    FStorage->FPageSize.store(FPageSize, std::memory_order_relaxed);
  }
  AfterOpen();
}

void TTdbClientStorage::SetIdle(bool Idle) {
  if (FIdle == Idle) return;
  FIdle = Idle;
  if (!IsOpen()) return;
  std::lock_guard lock(FPageManager->FCriticalSection);
  FStorage->FIdleClients += Idle ? 1 : -1;
  if (Idle && TTdbPageManager::IsIdle(*FStorage)) {
    FStorage->FReclaimSlot = 0;
    FStorage->FReclaimDone = false;
  }
}

void TTdbClientStorage::Close() {
  FWorkPage.reset();
  if (!IsOpen()) {
    FIdle = false;
    return;
  }
  std::lock_guard lock(FPageManager->FCriticalSection);
  if (std::exchange(FIdle, false)) --FStorage->FIdleClients;
  const TTdbStorageHdl hdl = FStorageHdl;
  FStorageHdl = 0;
  FStorage = nullptr;
  FPageManager->ReleaseStorage(hdl);
}

void TTdbClientStorage::CheckOpen() const {
  if (!IsOpen())
    FPageManager->RaisePageManagerError(Format(u"Accessing storage \"%s\"", {FName}),
                                        u"Storage is not open");
}

void TTdbClientStorage::Flush() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  if (FPreImageSink != nullptr)
    FPageManager->CollectPreImages(*FStorage, *this, *FPreImageSink);
  else
    FPageManager->Flush(*FStorage);
}

void TTdbClientStorage::LogChanges(TTdbAfterImageSink& Sink) {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  FPageManager->LogChanges(*FStorage, *this, Sink);
}

int64_t TTdbClientStorage::UnloggedBytes(int64_t Enough) const {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  return TTdbPageManager::UnloggedBytes(*FStorage, Enough);
}

int64_t TTdbClientStorage::ModifiedBytes(int64_t Enough) const {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  return TTdbPageManager::ModifiedBytes(*FStorage, Enough);
}

bool TTdbClientStorage::HasOthersChanges() const {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  return FPageManager->HasOthersChanges(*FStorage, FPageManClientHdl);
}

bool TTdbClientStorage::IsFlushed() const {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  return TTdbPageManager::IsFlushed(*FStorage);
}

void TTdbClientStorage::Undo() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  FPageManager->Undo(*FStorage);
}

void TTdbClientStorage::Invalidate() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  FPageManager->Invalidate(*FStorage);
}

void TTdbClientStorage::HoldImage(std::shared_ptr<const TTdbHeldImage> Image) {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  // A load reads the image over the file from now on.
  FPageManager->ForgetReleased(*FStorage);
  FStorage->FHeld = std::move(Image);
}

bool TTdbClientStorage::DropHeldImage() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  FPageManager->ForgetReleased(*FStorage);
  // The file holds the records now, written outside a flush.
  ++FStorage->FFileEpoch;
  return std::exchange(FStorage->FHeld, nullptr) != nullptr;
}

std::shared_ptr<const TTdbHeldImage> TTdbClientStorage::HeldImage() const {
  if (!IsOpen()) return nullptr;
  std::lock_guard lock(FPageManager->FCriticalSection);
  return FStorage->FHeld;
}

void TTdbClientStorage::UpdateDir() {
  CheckOpen();
  FPageManager->UpdateStorageDir(FStorageHdl);
}

void TTdbClientStorage::SetPageCount(int64_t PageCount) {
  CheckOpen();
  // A record append stores the count the storage mostly has already: with
  // nothing to cut or grow the work page may keep its tile. The count
  // changes only under the table's write lock, which the caller holds.
  if (TTdbPageManager::TileCountOf(*FStorage, PageCount) ==
      FStorage->FTileCount.load(std::memory_order_relaxed))
    return;
  std::lock_guard lock(FPageManager->FCriticalSection);
  if (FWorkPage) FWorkPage->UnloadPage();
  FPageManager->SetPageCount(*FStorage, PageCount);
}

void TTdbClientStorage::SetPageSize(int32_t PageSize) {
  const int32_t tileSize = IsOpen() ? FStorage->FTileSize : FFileSystem->GetPageSize();
  if (!ValidPageSize(PageSize, tileSize))
    FPageManager->RaisePageManagerError(Format(u"Setting the page size of storage \"%s\"", {FName}),
                                        Format(u"Page size %d is invalid", {PageSize}));
  if (IsOpen()) {
    std::lock_guard lock(FPageManager->FCriticalSection);
    FPageManager->SetPageSize(*FStorage, PageSize);
  }
  FPageSize = PageSize;
}

std::unique_ptr<TTdbStoragePageSite> TTdbClientStorage::CreatePageSite() {
  return std::make_unique<TTdbStoragePageSite>(*this);
}

std::unique_ptr<TTdbStoragePageSite> TTdbClientStorage::NewPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->InitPage(PageNo);
  return site;
}

std::unique_ptr<TTdbStoragePageSite> TTdbClientStorage::ReadPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->LoadPage(PageNo);
  return site;
}

int32_t TTdbClientStorage::ReadDirect(int64_t Pos, std::span<std::byte> Buffer) {
  CheckOpen();
  // Under the lock: UpdateDir may be replacing the file handle meanwhile.
  std::lock_guard lock(FPageManager->FCriticalSection);
  const int32_t read = FStorage->FFileSystem->FileRead(FStorage->FFileHdl, Pos, Buffer);
  if (read < 0) FPageManager->RaiseFileError(kTdbeFileReadError, u"Reading storage", *FStorage);
  return read;
}

int32_t TTdbClientStorage::ReadFileBytes(int64_t Pos, std::span<std::byte> Buffer) {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  if (FPageManager->CopyKeptFileBytes(*FStorage, Pos, Buffer))
    return static_cast<int32_t>(Buffer.size());
  return ReadDirect(Pos, Buffer);
}

int32_t TTdbClientStorage::WriteDirect(int64_t Pos, std::span<const std::byte> Buffer) {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  ++FStorage->FFileEpoch;
  // Released groups under the bytes no longer hold the file's (cached ones
  // are the caller's business: the redo replay writes what they hold).
  const int32_t tileSize = FStorage->FTileSize;
  FPageManager->ForgetReleased(
      *FStorage, Pos / tileSize,
      (Pos + static_cast<int64_t>(Buffer.size()) + tileSize - 1) / tileSize);
  const int32_t written = FStorage->FFileSystem->FileWrite(FStorage->FFileHdl, Pos, Buffer);
  if (written < 0 || static_cast<size_t>(written) != Buffer.size())
    FPageManager->RaiseFileError(kTdbeFileWriteError, u"Writing storage", *FStorage);
  return written;
}

int64_t TTdbClientStorage::FileSizeDirect() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  try {
    return FStorage->FFileSystem->GetFileSize(FStorage->FFileHdl);
  } catch (const EInOutError&) {
    FPageManager->RaiseFileError(kTdbeFileReadError, u"Reading storage size", *FStorage);
  }
}

void TTdbClientStorage::SetFileSizeDirect(int64_t Size) {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  FPageManager->ForgetReleased(*FStorage, Size / FStorage->FTileSize);
  ++FStorage->FFileEpoch;
  try {
    FStorage->FFileSystem->SetFileSize(FStorage->FFileHdl, Size);
  } catch (const EInOutError&) {
    FPageManager->RaiseFileError(kTdbeFileWriteError, u"Writing storage", *FStorage);
  }
}

void TTdbClientStorage::SyncDirect() {
  CheckOpen();
  std::lock_guard lock(FPageManager->FCriticalSection);
  if (!FStorage->FFileSystem->SyncFile(FStorage->FFileHdl))
    FPageManager->RaiseFileError(kTdbeFileWriteError, u"Writing storage", *FStorage);
}

bool TTdbClientStorage::IsAtName() const {
  CheckOpen();
  return FStorage->FFileSystem->IsSameFile(FStorage->FFileHdl, FStorage->FName);
}

bool TTdbClientStorage::IsOnNetwork() const {
  CheckOpen();
  return FStorage->FFileSystem->IsNetworkFile(FStorage->FFileHdl);
}

bool TTdbClientStorage::ReadOnly() const {
  return FStorage != nullptr && FStorage->FReadOnly;
}

bool TTdbClientStorage::Exclusive() const {
  return FStorage != nullptr && FStorage->FExclusive;
}

int64_t TTdbClientStorage::PageCount() const {
  const int64_t pageSize = PageSize();
  return pageSize > 0 ? (Size() + pageSize - 1) / pageSize : 0;
}

}  // namespace tdb
