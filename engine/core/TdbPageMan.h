// The process-wide page cache. Every paged file of the engine (data, index,
// memo, blob and full-text files) is read and written through it.
//
// The cache holds tiles: blocks of memory covering whole file-system pages
// (T bytes each, the file system's page size; 8192 for the operating-system
// and the compound file systems). A client storage sees its file as an array
// of pages of P bytes; P divides T or is a multiple of T (at most 16 MB).
// With k = 1 when P <= T, else P / T, page n lives in the tile group that
// starts at tile ((n * P) div T div k) * k, and a tile object covers k * T
// bytes of the file from there. Pages smaller than a tile share it.
//
// Stored form: the file is the tiles one after another, tile t at byte t * T.
// Where the storage has a cipher each T-byte block is enciphered on its own
// (a fresh cipher call per block); in memory tiles are always plain. A flushed
// file is exactly tile count * T bytes long; blocks the cache never wrote hold
// the enciphered form of zeros, so they read back as zeros.
//
// Threads: one re-entrant critical section guards the manager, its storages
// and its tiles. Reading and writing the bytes of a page that a site has bound
// (TdbPageSite.h) takes no lock; see there.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/TdbTileMemory.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUtils.h"

namespace tdb {

class TdwCryptor;
class TdwFileSystem;
class TdwLog;
class TTdbEncryption;
class TTdbClientStorage;
class TTdbPageManager;
class TTdbStoragePageSite;
class TTdbPreImageSink;
class TTdbAfterImageSink;

// A storage's handle: its slot in the manager's storage list + 1; 0 = none.
using TTdbStorageHdl = int32_t;

// The cache's own failures; text only. Failures of the file system while
// tiles are read or written are the engine's errors 2 and 3 (ETdbEngine) with
// the file's name instead.
class ETdbPageManager : public Exception {
 public:
  using Exception::Exception;
};
class ETdbPMStorageNotFound : public ETdbPageManager {
 public:
  using ETdbPageManager::ETdbPageManager;
};
class ETdbPMStorageAccessDenied : public ETdbPageManager {
 public:
  using ETdbPageManager::ETdbPageManager;
};

// Client handle of a stale tile: its memory no longer matches the file.
inline constexpr int32_t kTdbStaleTile = -1;

// The bytes of a tile written since some point: at most two runs (offsets
// in the tile, the lower one first), so that the change of a slotted page
// (its items, and its slots at the far end) does not take in the free space
// between them. A write that touches neither run widens the nearer one.
struct TTdbWrittenRuns {
  static constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
  // Run k is From[k] to To[k]; none when From[k] is not below To[k].
  std::array<int32_t, 2> From{kNone, kNone};
  std::array<int32_t, 2> To{0, 0};

  void Note(int32_t F, int32_t T) {
    if (From[0] >= To[0]) {
      From[0] = F;
      To[0] = T;
      return;
    }
    if (From[1] >= To[1] && T < From[0]) {
      From[1] = From[0];
      To[1] = To[0];
      From[0] = F;
      To[0] = T;
      return;
    }
    if (From[1] >= To[1] && F > To[0]) {
      From[1] = F;
      To[1] = T;
      return;
    }
    // Widens the run it touches, or the nearer one.
    const int k = From[1] >= To[1] || T <= To[0] || F - To[0] <= From[1] - T ? 0 : 1;
    From[k] = std::min(From[k], F);
    To[k] = std::max(To[k], T);
    if (From[1] < To[1] && To[0] >= From[1]) {
      From[0] = std::min(From[0], From[1]);
      To[0] = std::max(To[0], To[1]);
      From[1] = kNone;
      To[1] = 0;
    }
  }
  void Forget() { *this = {}; }
  void Add(const TTdbWrittenRuns& Other) {
    for (size_t k = 0; k < 2; ++k)
      if (Other.From[k] < Other.To[k]) Note(Other.From[k], Other.To[k]);
  }
};

// What the file holds under the bytes that writers changed in a tile since
// it was last clean: each write's old bytes, kept by the site's writers just
// before they write (TTdbStoragePageSite::KeepOld), so that the page journal
// of a flush takes the flush's pre-images from memory instead of reading
// every tile's bytes back from the file, one read each (a flush after
// scattered updates of a large table overwrites thousands of tiles).
// Only a tile that was clean and its file's bytes when the first of its
// writes kept them, in a plain file without an image held over it, keeps
// them; a write through the page's memory that did not say so before it
// wrote (TTdbStoragePageSite::Modify) or a change of the file outside a
// flush (its epoch) ends that, and the journal reads the file as before.
struct TTdbOldBytes {
  enum TState : uint8_t {
    kNone,      // nothing kept: the file is read
    kStarting,  // the first write of a clean tile kept its bytes
    kKeeping    // every write since the tile was last clean kept its bytes
  };
  // Kept bytes beyond this make the tile go without: the memory they take
  // would cost more than the read they spare.
  static constexpr size_t kMostBytes = 1024;
  // Beyond kMostBytes, up to its tile's own size, a tile keeps more while
  // the tiles of one page manager together keep at most this much more: the
  // items an insert shifts in the index pages of a short transaction, each
  // of which would cost a read of its tile, not a long write's share of the
  // cache, whose memory would double.
  static constexpr int64_t kSharedBytes = int64_t{1} << 20;
  // Per write, in memory only: its offset in the tile and its length (an
  // int32_t each, as the machine holds them), then the old bytes.
  static constexpr size_t kPieceHead = 2 * sizeof(int32_t);

  TTdbOldBytes() = default;
  TTdbOldBytes(const TTdbOldBytes&) = delete;
  TTdbOldBytes& operator=(const TTdbOldBytes&) = delete;
  ~TTdbOldBytes() { Release(); }

  TState State = kNone;
  uint64_t Epoch = 0;  // TTdbStorage::FFileEpoch when it started keeping
  std::vector<uint8_t> Pieces;
  // What the pieces hold beyond kMostBytes, taken from kSharedBytes of
  // the page manager's allowance Allowance.
  size_t Charged = 0;
  std::atomic<int64_t>* Allowance = nullptr;

  // Keeps the Length bytes at Old, which lie at Offset in the tile; past
  // kMostBytes, past Most (the tile's size) or past the shared allowance
  // InUse (what the tiles of its page manager keep beyond kMostBytes), the
  // tile keeps nothing.
  void Add(int32_t Offset, const uint8_t* Old, int32_t Length, size_t Most,
           std::atomic<int64_t>& InUse) {
    const size_t need = Pieces.size() + kPieceHead + static_cast<size_t>(Length);
    if (need > kMostBytes && !Charge(need, Most, InUse)) {
      Drop();
      return;
    }
    const size_t at = Pieces.size();
    Pieces.resize(need);
    std::memcpy(Pieces.data() + at, &Offset, sizeof Offset);
    std::memcpy(Pieces.data() + at + sizeof Offset, &Length, sizeof Length);
    std::memcpy(Pieces.data() + at + kPieceHead, Old, static_cast<size_t>(Length));
  }
  // The offset (k = 0) or the length (k = 1) of the piece at P.
  int32_t Head(size_t P, size_t K) const {
    int32_t value;
    std::memcpy(&value, Pieces.data() + P + K * sizeof value, sizeof value);
    return value;
  }
  // Starts keeping afresh for the first write of a clean tile.
  void Restart() {
    Release();
    // Memory of the larger pieces goes back; the small is used again.
    if (Pieces.capacity() > kMostBytes)
      std::vector<uint8_t>().swap(Pieces);
    else
      Pieces.clear();
    State = kStarting;
  }
  // Forgets everything kept, and gives the memory back.
  void Drop() {
    State = kNone;
    Release();
    std::vector<uint8_t>().swap(Pieces);
  }

 private:
  // Takes what Need bytes of pieces hold beyond kMostBytes and beyond what
  // the tile was charged before from the shared allowance; false when
  // Need passes Most or the allowance.
  bool Charge(size_t Need, size_t Most, std::atomic<int64_t>& InUse) {
    if (Need > Most) return false;
    const size_t beyond = Need - kMostBytes;
    if (beyond <= Charged) return true;
    const auto more = static_cast<int64_t>(beyond - Charged);
    if (InUse.fetch_add(more, std::memory_order_relaxed) + more > kSharedBytes) {
      InUse.fetch_sub(more, std::memory_order_relaxed);
      return false;
    }
    Charged = beyond;
    Allowance = &InUse;
    return true;
  }
  void Release() {
    if (Charged == 0) return;
    Allowance->fetch_sub(static_cast<int64_t>(Charged), std::memory_order_relaxed);
    Charged = 0;
  }
};

// A tile. Its identity fields change only while no site pins it, under the
// cache's lock; the client handle and the pin count are atomic so that sites
// test and drop them without the lock.
class TTdbStoragePage {
 public:
  // MemorySize bytes from Pool where its blocks suit the size, else from the
  // engine's allocator.
  TTdbStoragePage(int32_t MemorySize, TTdbTileMemory& Pool);
  TTdbStoragePage(const TTdbStoragePage&) = delete;
  TTdbStoragePage& operator=(const TTdbStoragePage&) = delete;
  ~TTdbStoragePage();

  uint8_t* Memory() const { return FMemory.get(); }
  int32_t MemorySize() const { return FMemorySize; }
  // 0 clean, > 0 modified by that session, kTdbStaleTile stale.
  int32_t ClientHdl() const { return FClientHdl.load(std::memory_order_relaxed); }
  bool IsStale() const { return ClientHdl() == kTdbStaleTile; }
  TTdbStorageHdl StorageHdl() const { return FStorageHdl; }
  int64_t TileNo() const { return FTileNo; }
  // The number of sites bound to the tile.
  int32_t Locks() const { return FLocks.load(std::memory_order_acquire); }

 private:
  friend class TTdbPageManager;
  friend class TTdbStoragePageSite;
  friend class TTdbReleasedTiles;

  // Gives the memory back to its pool, or without one to the engine's
  // allocator (TdwMemory::AllocMemory).
  struct TReleaseMemory {
    TTdbTileMemory* Pool;  // null: the allocator's
    void operator()(uint8_t* Memory) const noexcept;
  };

  std::unique_ptr<uint8_t, TReleaseMemory> FMemory;
  int32_t FMemorySize;
  // Its memory was never used: all zeros. Only a new tile is; taking it
  // from the free list or for a load ends that.
  bool FZeroed = false;
  std::atomic<int32_t> FClientHdl{0};
  TTdbStorageHdl FStorageHdl = 0;
  int64_t FTileNo = 0;                           // the first file tile it covers
  std::unique_ptr<TTdbStoragePage> FNextInHash;  // the rest of its hash chain
  TTdbStoragePage* FNextModified = nullptr;      // next in the modified list
  std::atomic<int32_t> FLocks{0};                // pin count
  // Handed to a redo record since its last change: the next record need
  // not carry it again.
  std::atomic<bool> FLogged{false};
  // Not 0: since the tile was last clean, a record of the redo file whose
  // contents have this number (TTdbAfterImageSink::Contents) carried it,
  // so that the next record carries only the bytes written since.
  // Under the cache's lock.
  uint64_t FImageContents = 0;
  // Its bytes when it was last clean are the file's: it was read from the
  // file or written to it, not made as a new part of it. Under the lock.
  bool FFileHolds = false;
  // The bytes written since the tile last went into a redo record, was read
  // from its file or flushed. Told by the sites that write, without a lock:
  // only the session holding the table's write lock writes the tile and
  // reads them.
  TTdbWrittenRuns FWritten;
  // What FWritten held each time a redo record took it since the tile was
  // last read from its file or flushed: with FWritten, the bytes in which
  // the tile differs from the file where the file holds it. Under the lock.
  TTdbWrittenRuns FWrittenSinceClean;
  // The file's bytes under the writes since the tile was last clean, where
  // its writers kept them. Written by the session that writes the tile,
  // read by its flush, as FWritten.
  TTdbOldBytes FOldBytes;
  // Free, yet still holding its file's bytes at FTileNo of FStorageHdl
  // (TTdbStorage::FReleased): its neighbours in the free list that keeps
  // such tiles, oldest released first.
  TTdbStoragePage* FPrevKept = nullptr;
  TTdbStoragePage* FNextKept = nullptr;
  TTdbStoragePage* FNextReleased = nullptr;  // its chain in TTdbReleasedTiles
  // The pages of the group that sites bound since it was read, a bit each
  // for the first eight (TTdbPageManager::ReadCounts); 0 for a group not
  // read from its file.
  std::atomic<uint8_t> FPagesUsed{0};
  // Read from its file since its memory was taken, holding several pages.
  // Under the lock.
  bool FLoadedShared = false;
  // When a site last bound it or left it, by TTdbPageManager::FUseClock:
  // a recount lets the tiles used longest ago go first. Under the lock.
  uint64_t FUsedAt = 0;
  // When its memory last took its group's bytes (a read or a new group), by
  // the same clock: a tile used again long after (TTdbPageManager::
  // kReuseTicks) has proved worth keeping. Under the lock.
  uint64_t FLoadedAt = 0;
};

// The slot of a tile group in a hash of 2^Bits slots (Bits 1 to 63). Group
// numbers are multiples of the tiles per page: mixed, they spread over every
// slot, where their remainder by the slot count would leave most slots empty.
inline size_t TileHashSlot(int64_t TileNo, int32_t Bits) {
  return static_cast<size_t>((static_cast<uint64_t>(TileNo) * 0x9E3779B97F4A7C15ULL) >>
                             (64 - Bits));
}

// The released tiles of one storage that still hold its file's bytes, by
// first tile number: a hash whose chains run through the tiles themselves
// (FNextReleased), as every load that misses the cache asks it first and
// every tile the cache lets go enters it. Under the cache's lock.
class TTdbReleasedTiles {
 public:
  bool Empty() const { return FCount == 0; }
  TTdbStoragePage* Find(int64_t TileNo) const {
    if (FCount == 0) return nullptr;
    TTdbStoragePage* tile = FSlots[Slot(TileNo)];
    while (tile != nullptr && tile->TileNo() != TileNo)
      tile = tile->FNextReleased;
    return tile;
  }
  // Asks for the slot of TileNo ahead of a Find, an Insert or an Erase:
  // the slots lie far apart, and a miss overlaps others this way.
  void Prefetch(int64_t TileNo) const {
    if (!FSlots.empty()) __builtin_prefetch(&FSlots[Slot(TileNo)]);
  }
  // requires: no tile of its number is in.
  void Insert(TTdbStoragePage* Tile);
  // requires: Tile is in.
  void Erase(TTdbStoragePage* Tile);
  // Takes out every tile for which Pred answers true and hands it to Take.
  template <class TPred, class TTake>
  void EraseIf(TPred Pred, TTake Take) {
    for (TTdbStoragePage*& head : FSlots)
      for (TTdbStoragePage** link = &head; *link != nullptr;) {
        TTdbStoragePage* tile = *link;
        if (!Pred(*tile)) {
          link = &tile->FNextReleased;
          continue;
        }
        *link = tile->FNextReleased;
        tile->FNextReleased = nullptr;
        --FCount;
        Take(tile);
      }
  }

 private:
  size_t Slot(int64_t TileNo) const { return TileHashSlot(TileNo, FBits); }

  std::vector<TTdbStoragePage*> FSlots;  // 2^FBits chains, none before the first
  int32_t FBits = 0;
  size_t FCount = 0;
};

// What a file will hold once the redo records that wait for it are
// replayed, over what it holds now: while a full disk refuses the replay,
// reads of the file find the acknowledged writes here (see
// TTdbClientStorage::HoldImage). Bytes as the file holds them (enciphered
// where the file is).
struct TTdbHeldImage {
  // The file's bytes from here on read as zeros: a record cut the file
  // there and later ones grew it again.
  int64_t ZeroFrom = std::numeric_limits<int64_t>::max();
  int64_t Size = 0;  // the file's size
  struct TRange {
    int64_t Pos;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TRange> Ranges;  // in the records' order: later over earlier
  // The records it was made of (TTdbPageRedo::Hold).
  uint64_t Mark = 0;
};

// One open file, shared by every client that opened it. Fields without a note
// are guarded by the manager's lock; the atomic ones are also read without it.
class TTdbStorage {
 public:
  TTdbStorage() = default;
  TTdbStorage(const TTdbStorage&) = delete;
  TTdbStorage& operator=(const TTdbStorage&) = delete;
  ~TTdbStorage();

  int32_t TilesPerPage() const {
    int32_t p = FPageSize.load(std::memory_order_relaxed);
    return p <= FTileSize ? 1 : p / FTileSize;
  }

 private:
  friend class TTdbPageManager;
  friend class TTdbClientStorage;
  friend class TTdbStoragePageSite;

  std::u16string FName;                  // as given by the first opener
  TdwFileSystem* FFileSystem = nullptr;  // not owned
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FFileHdl = -1;
  int32_t FTileSize = 0;                        // T, fixed at opening
  std::unique_ptr<TTdbEncryption> FEncryption;  // none for a plain file
  std::atomic<int64_t> FTileCount{0};
  std::atomic<int32_t> FPageSize{0};
  int32_t FRefCounter = 0;
  // Hash chains by TileHashSlot, a power of two of them; each slot owns its
  // chain.
  std::vector<std::unique_ptr<TTdbStoragePage>> FCachedPages;
  int64_t FCachedTileCount = 0;                   // tiles in the chains
  TTdbStoragePage* FFirstModifiedPage = nullptr;  // newest first
  // The tile count changed since the file's size was last set: a flush
  // must set it even without a modified tile.
  bool FSizePending = false;
  // The tile count that the file and the redo records written since its
  // last flush give it.
  int64_t FLoggedTileCount = 0;
  // A tile was modified, or the tile count changed, since the last
  // LogChanges: the next one has something to tell. Without it a write
  // need not walk the modified list, which grows over a lock period.
  bool FLogPending = false;
  // The modified tiles not logged since their last change, and the tile
  // count the modified tiles reach (0 without any): kept as the modified
  // list changes, so that a write's record and a flush's size need not walk
  // the list.
  std::vector<TTdbStoragePage*> FUnlogged;
  int64_t FModifiedEnd = 0;
  // What a replay of the redo records finds in the file before the first
  // record that carries a tile (see LogChanges): the tiles below
  // FBaseTileCount hold what the file held when it was last read or
  // flushed, unless the records of FStaleContents are replayed, which
  // carried tiles the cache dropped without writing them (or were followed
  // by a flush). FBaseTileCount is the file's tile count then, lowered by
  // every cut since: a replay cuts the file there and grows it with zeros.
  int64_t FBaseTileCount = 0;
  uint64_t FLogContents = 0;    // of the last record that carried the storage
  uint64_t FStaleContents = 0;  // none when 0
  // Clients that said no cursor of theirs uses the file. When every client
  // has, its clean tiles that no site pins serve as new tiles before fresh
  // memory does. The search for them goes on from FReclaimSlot, and after
  // one found none (FReclaimDone) waits until the file becomes idle again.
  int32_t FIdleClients = 0;
  size_t FReclaimSlot = 0;
  bool FReclaimDone = false;
  // The tile after the last group read from the file, -1 after a failed
  // read; and how many loads in a row came there: a pass in file order,
  // which reads ahead.
  int64_t FNextLoad = -1;
  int32_t FLoadsInOrder = 0;
  // Redo records the file does not hold yet, read over it; none mostly.
  std::shared_ptr<const TTdbHeldImage> FHeld;
  // Counts the changes of the file outside a flush of its tiles (direct
  // writes, a cut, a failed flush): bytes a tile kept under an earlier one
  // are no longer the file's (TTdbOldBytes).
  uint64_t FFileEpoch = 0;
  // The file's size as the storage last read it or a flush left it, -1
  // when not known; it holds only while FFileEpoch is FKnownSizeEpoch.
  // A flush and its page journal take it instead of asking the system,
  // twice for every file a write touched: the file changes otherwise only
  // through the storage (which counts the epoch) or, in another process,
  // outside the table's write lock, after which the storage is read again
  // (Invalidate) before it flushes.
  int64_t FKnownSize = -1;
  uint64_t FKnownSizeEpoch = 0;
  // Clean tiles released to the free lists whose memory still holds what a
  // load of their tile group would read, by first tile: a load takes one
  // back instead of reading the file. Every step that may change the file
  // under one, or what a load makes of it, forgets it (ForgetReleased), as
  // it would drop or stale the tile had it stayed cached.
  TTdbReleasedTiles FReleased;
  // The tile groups the current pass in file order read, oldest first,
  // while the file is larger than the whole cache (see RecyclePassTiles).
  std::deque<int64_t> FPassTiles;
};

// The cache. One instance serves the process (TdbGetPageManager); tests may
// make their own.
class TTdbPageManager {
 public:
  TTdbPageManager();
  // Frees every tile and file-system entry. Storages still open are
  // forgotten without closing their files. requires: no site is bound.
  ~TTdbPageManager();
  TTdbPageManager(const TTdbPageManager&) = delete;
  TTdbPageManager& operator=(const TTdbPageManager&) = delete;
  // The allowance the tiles' kept file bytes share (TTdbOldBytes::Add).
  std::atomic<int64_t>& OldBytesBeyond() { return FOldBytesBeyond; }

  // Adds CacheSize KB to the cache limit (each open database registers its
  // cache size). The handle is not used.
  void RegisterClient(int32_t ClientHdl, int32_t CacheSize);
  // Takes CacheSize KB off the limit (not below 0), then trims the cache.
  void UnregisterClient(int32_t ClientHdl, int32_t CacheSize);

  // Registers FileSystem under Name (compared by dwCompareText) with no
  // reference yet and answers true. False when the name is taken; FileSystem
  // is then destroyed and the existing entry is left as it was.
  bool AddFileSystem(std::u16string_view Name, std::unique_ptr<TdwFileSystem> FileSystem);
  // The file system registered under Name with one more reference, or null.
  // Pair every non-null result with ReleaseFileSystem.
  TdwFileSystem* GetFileSystem(std::u16string_view Name);
  // Drops one reference; at the last the file system is closed and freed.
  // Raises ETdbPageManager when FileSystem is not registered.
  void ReleaseFileSystem(TdwFileSystem* FileSystem);

  // The cached tile group of TileCount tiles from TileNo, read from the file
  // when not cached. Not pinned: the caller pins it under the lock it holds.
  // Raises ETdbEngine 2 (the file's name) when the file cannot be read.
  // requires: StorageHdl is open; TileNo is a multiple of TileCount.
  TTdbStoragePage* ReadStorageTile(int32_t ClientHdl, TTdbStorageHdl StorageHdl, int64_t TileNo,
                                   int32_t TileCount);
  // A zero-filled tile group for a part of the file that does not exist
  // yet; the tile count grows to cover it. Same requirements.
  TTdbStoragePage* NewStorageTile(int32_t ClientHdl, TTdbStorageHdl StorageHdl, int64_t TileNo,
                                  int32_t TileCount);
  // Closes the storage's file and opens it again by its name, with the
  // storage's own flags. Raises ETdbPMStorageAccessDenied when it cannot.
  void UpdateStorageDir(TTdbStorageHdl StorageHdl);

  // The diagnostic log (not owned; null for none).
  void SetLog(TdwLog* Log);

  // Bytes of tile memory held (cached and free tiles) and the limit.
  int64_t CacheSize();
  int64_t CacheLimit();
  // Tiles on the free lists.
  int32_t FreeTileCount();
  // How many times making room for a tile found the cache over its limit
  // even after a recount released the clean tiles nobody pins (all but
  // those used again that it keeps): its modified tiles hold it there, and
  // only a flush lets it shrink. Read without the lock.
  uint64_t OverLimitCount() const { return FOverLimitCount.load(std::memory_order_relaxed); }

  // What the cache has read from files since it was made, for measuring
  // what a piece of work costs in reads.
  struct TReadCounts {
    uint64_t Loads = 0;      // tile groups asked for that were not cached
    uint64_t TakenBack = 0;  // of them, served by a released group without a read
    uint64_t Reads = 0;      // file reads
    uint64_t BytesRead = 0;
    // Groups of several pages read from a file whose memory went to other
    // use since, and of them those on which more than one page was used:
    // how often a group's pages beyond the one first asked for serve.
    uint64_t Retired = 0;
    uint64_t RetiredSeveralUsed = 0;
  };
  TReadCounts ReadCounts();
  // ReadCounts().Loads without the lock: what a single record operation
  // costs is measured around it, and a lock for each reading would cost
  // more than the operation's own work.
  uint64_t LoadCount() const { return FLoadCount.load(std::memory_order_relaxed); }

  TdwCriticalSection& CriticalSection() { return FCriticalSection; }

 private:
  friend class TTdbClientStorage;
  friend class TTdbStoragePageSite;

  struct TTdbFileSystemEntry;
  struct TTdbTileCache;  // free tiles of one memory size

  TTdbStorage& Storage(TTdbStorageHdl StorageHdl);

  // Storages. All below require the lock.
  TTdbStorageHdl OpenStorage(TTdbClientStorage& Client, bool ReadOnly, bool Exclusive);
  TTdbStorageHdl CreateStorage(TTdbClientStorage& Client);
  TTdbStorageHdl AddStorage(std::unique_ptr<TTdbStorage> Storage);
  void ReleaseStorage(TTdbStorageHdl StorageHdl);
  std::unique_ptr<TTdbStorage> MakeStorage(TTdbClientStorage& Client, int32_t FileHdl);
  int64_t ReadTileCount(TTdbStorage& St);
  // The file's size: the one known while nothing changed the file outside
  // a flush, else asked of the system and known from then on. Raises
  // EInOutError as TdwFileSystem::GetFileSize.
  static int64_t FileSize(TTdbStorage& St);
  // Puts Held over Tile, just read from the file; the bytes of it that the
  // file's size then covers, in whole blocks.
  static int32_t ApplyHeldImage(const TTdbHeldImage& Held, TTdbStoragePage& Tile, int32_t TileSize);

  // Tiles.
  TTdbStoragePage* FindTile(TTdbStorage& St, int64_t TileNo);
  // The head of the hash chain that holds TileNo's group.
  static std::unique_ptr<TTdbStoragePage>& HashHead(TTdbStorage& St, int64_t TileNo);
  TTdbStoragePage* LoadTile(TTdbStorageHdl StorageHdl, int64_t TileNo, int32_t TileCount,
                            bool Reloading);
  // A free tile of Size bytes, else fresh memory: free tiles that hold no
  // file's bytes go first, newest first; then those that do, oldest
  // released first, as the least likely to be asked for again.
  std::unique_ptr<TTdbStoragePage> TakeTile(int32_t Size);
  // To the free lists. With Owner (its storage) a clean tile that holds its
  // file's bytes keeps them there for TakeBack.
  void ReleaseTile(std::unique_ptr<TTdbStoragePage> Tile, TTdbStorage* Owner = nullptr);
  TTdbTileCache& TileCacheOf(int32_t Size);  // made when missing
  // The free tile of Cache that TakeTile hands out (or destroys) first.
  std::unique_ptr<TTdbStoragePage> PopFreeTile(TTdbTileCache& Cache);
  // A tile's memory goes to other use: ReadCounts learns how many of its
  // pages served.
  void CountRetired(TTdbStoragePage& Tile);
  // The released tile group of St at TileNo back in the cache, clean, when
  // it still holds the file's bytes and has Size bytes; else null.
  TTdbStoragePage* TakeBack(TTdbStorage& St, int64_t TileNo, int32_t Size);
  // A pass in file order through a file larger than the cache finds none
  // of the groups it read again: the next pass has pushed them out of any
  // cache this size before it comes back to them. Kept, they only cycle the
  // pass through every tile of the cache, so that each read lands in memory
  // long out of the processor's caches, and push out the groups other work
  // asks for again (an index's upper levels, the other tables). So the
  // pass's groups more than a ring's bytes behind its newest go back to the
  // free lists, where the next read takes them first: the pass reads into
  // the same few tiles. Groups pinned or changed since are left cached.
  void RecyclePassTiles(TTdbStorage& St, int32_t Size);
  // Released tile groups of St that overlap tiles From to To (excluded)
  // stay free but no longer stand for the file's bytes.
  void ForgetReleased(TTdbStorage& St, int64_t From = 0,
                      int64_t To = std::numeric_limits<int64_t>::max());
  void AppendToHash(TTdbStorage& St, std::unique_ptr<TTdbStoragePage> Tile);
  std::unique_ptr<TTdbStoragePage> UnlinkFromHash(TTdbStorage& St, TTdbStoragePage* Tile);
  // Tile is in use now (see TTdbStoragePage::FUsedAt).
  void Touch(TTdbStoragePage& Tile) { Tile.FUsedAt = ++FUseClock; }
  // Binds and leaves of tiles after a tile's load from which on a use of it
  // is no longer part of the work that loaded it: a few operations' worth
  // (a search binds and leaves each tile of its path once).
  static constexpr uint64_t kReuseTicks = 512;
  // A recount keeps cached, instead of releasing, the clean tiles used
  // again long after their load, the latest used first, up to this share
  // of the limit (see RecountCache).
  static constexpr int64_t kKeptShare = 4;
  // The place of a released tile in the order in which its memory is taken
  // again (lowest first; see RecountCache).
  static uint64_t ReleaseRank(const TTdbStoragePage& Tile) {
    const bool reused = Tile.FUsedAt - Tile.FLoadedAt >= kReuseTicks;
    return Tile.FUsedAt | (reused ? kReusedBit : 0);
  }
  static constexpr uint64_t kReusedBit = uint64_t{1} << 63;
  // The tile of that rank was used again long after its load.
  static bool ReusedRank(uint64_t Rank) { return (Rank & kReusedBit) != 0; }
  // Frees a tile that is stale or orphaned once no site pins it.
  void DropUnpinnedTile(TTdbStoragePage* Tile);
  void RemoveFromModified(TTdbStorage& St, TTdbStoragePage* Tile);
  void MarkModified(TTdbStorage& St, TTdbStoragePage* Tile, int32_t ClientHdl);
  // Copies the file's bytes at Pos into Buffer from the modified tiles over
  // them that kept them (TTdbOldBytes); false, Buffer undefined, where a
  // tile did not.
  bool CopyKeptFileBytes(TTdbStorage& St, int64_t Pos, std::span<std::byte> Buffer);

  enum class TVisitRule { Recount, Drop, Invalidate, Undo, Cut };
  void VisitTiles(TTdbStorage& St, TVisitRule Rule, int64_t Count = 0);

  // Before a new tile of Size bytes: a free tile of that size is taken as
  // it is; without one the cache at its limit releases the clean,
  // unpinned tiles (RecountCache) and destroys free tiles only as far as
  // the new tile would take it past the limit.
  void MakeRoomForTile(int32_t Size);
  // After a recount: when the cache is still Over its limit, the size at
  // which the next one runs (Released: the recount freed memory).
  void NextRecount(bool Over, bool Released);
  TTdbTileCache* FreeTilesOf(int32_t Size) const;  // null when it has none
  // Releases to the free lists one clean, unpinned tile of Size bytes of a
  // file whose clients are all idle; false when there is none.
  bool ReclaimIdleTile(int32_t Size);
  static bool IsIdle(const TTdbStorage& St) {
    return St.FRefCounter > 0 && St.FIdleClients >= St.FRefCounter;
  }
  // After the limit fell: free tiles and then the clean, unpinned tiles
  // (RecountCache) go until the cache is well under it.
  void TrimCache();
  void ShrinkFreeTiles();
  // Releases every clean, unpinned tile but the tiles used again that it
  // keeps (kKeptShare), and counts the cache's size afresh.
  void RecountCache();

  // The tiles a flush makes the file hold.
  int64_t FlushTileCount(const TTdbStorage& St) const;
  // True when a flush of St has nothing to write.
  static bool IsFlushed(const TTdbStorage& St);
  void Flush(TTdbStorage& St);
  void CollectPreImages(TTdbStorage& St, TTdbClientStorage& Client, TTdbPreImageSink& Sink);
  void LogChanges(TTdbStorage& St, TTdbClientStorage& Client, TTdbAfterImageSink& Sink);
  static int64_t UnloggedBytes(const TTdbStorage& St, int64_t Enough);
  static int64_t ModifiedBytes(const TTdbStorage& St, int64_t Enough);
  // Tiles of St modified by a client other than ClientHdl.
  bool HasOthersChanges(const TTdbStorage& St, int32_t ClientHdl) const;
  // Writes Size bytes at file position Pos; an enciphered file's whole
  // blocks (Pos and Size multiples of the tile size) are enciphered first.
  void WriteRange(TTdbStorage& St, int64_t Pos, const uint8_t* Data, int32_t Size);
  // The bytes of a modified Tile that differ from what its file holds: the
  // runs written since it was last clean where the file holds the rest of
  // it as then, within its first FileSize bytes; else the whole tile.
  static TTdbWrittenRuns ChangedRuns(const TTdbStorage& St, const TTdbStoragePage& Tile,
                                     int64_t FileSize);
  void Undo(TTdbStorage& St);
  void Invalidate(TTdbStorage& St);
  void SetPageCount(TTdbStorage& St, int64_t PageCount);
  // The tiles St covers with PageCount pages.
  static int64_t TileCountOf(const TTdbStorage& St, int64_t PageCount);
  void SetPageSize(TTdbStorage& St, int32_t PageSize);

  [[noreturn]] void RaisePageManagerError(std::u16string_view Context, std::u16string_view Reason);
  [[noreturn]] void RaiseFileError(int16_t Code, std::u16string_view Context,
                                   const TTdbStorage& St);
  // Writes Msg (formatted by the caller) when a log is attached.
  void WriteLog(int16_t Severity, std::u16string_view Msg);

  TdwCriticalSection FCriticalSection;
  // What the tiles keep of their file's bytes beyond TTdbOldBytes::kMostBytes;
  // each tile gives its share back as it goes.
  std::atomic<int64_t> FOldBytesBeyond{0};
  // Before every member that holds tiles: it outlives them.
  TTdbTileMemory FTileMemory;
  std::vector<std::unique_ptr<TTdbFileSystemEntry>> FFileSystems;
  std::vector<std::unique_ptr<TTdbStorage>> FStorages;      // null = empty slot
  std::vector<std::unique_ptr<TTdbTileCache>> FTileCaches;  // by ascending size
  // Tiles of closed storages that sites still pin; freed once unpinned.
  std::vector<std::unique_ptr<TTdbStoragePage>> FOrphanTiles;
  std::vector<std::unique_ptr<TTdbStoragePage>> FVisitReleased;  // VisitTiles' work list
  std::vector<std::pair<uint64_t, size_t>> FReleaseOrder;        // RecountCache's work list
  // LoadTile's tiles of one read and their memory, kept to be reused.
  std::vector<std::unique_ptr<TTdbStoragePage>> FLoadRun;
  std::vector<std::span<std::byte>> FLoadParts;
  // Flush's modified tiles in file order, and the bytes of a run of them
  // written at once (at most kMaxFlushRun: a few writes more cost less than
  // the memory a longer run holds while the cache is full).
  static constexpr int32_t kMaxFlushRun = 1 << 18;
  // Changed bytes this close are written in one write with the unchanged
  // ones between: copying them costs less than a write more. A tile's
  // changes thus go as one span, and neighbouring tiles join.
  static constexpr int64_t kFlushGap = 8192;
  std::vector<TTdbStoragePage*> FFlushOrder;
  // Every tile of the modified list, as Flush found it.
  std::vector<TTdbStoragePage*> FFlushList;
  // How many tiles ahead Flush asks for the next ones' bytes.
  static constexpr size_t kFlushPrefetch = 4;
  std::vector<uint8_t> FFlushRun;
  std::vector<uint8_t> FScratch;    // enciphering happens here, never in a tile
  std::vector<size_t> FKeptPieces;  // CopyKeptFileBytes' work list
  std::vector<uint8_t> FZeroBlock;  // one plain tile of zeros
  TdwLog* FLog = nullptr;
  int64_t FCacheLimit = 0;
  int64_t FCacheSize = 0;
  int64_t FRecountAt = 0;                    // TrimCache recounts from this size on
  int64_t FRecountStep = 0;                  // FRecountAt's distance from the size after a recount
  std::atomic<uint64_t> FOverLimitCount{0};  // see OverLimitCount
  uint64_t FUseClock = 0;                    // see TTdbStoragePage::FUsedAt
  TReadCounts FReadCounts;                   // under the lock, but Loads
  std::atomic<uint64_t> FLoadCount{0};       // written under the lock
};

// The process-wide cache, made on first use (thread-safe) and freed when the
// process ends.
TTdbPageManager& TdbGetPageManager();

// A byte range of a file.
struct TTdbFileRange {
  int64_t Pos;
  int64_t Length;
};

// Told, in place of a flush, what the flush would overwrite: the file's size
// now, its size after the flush and the ranges it would write (the bytes
// between the two sizes excepted). See TTdbClientStorage::SetPreImageSink.
class TTdbPreImageSink {
 public:
  virtual void AddPreImages(TTdbClientStorage& Storage, int64_t FileSize, int64_t NewFileSize,
                            std::span<const TTdbFileRange> Ranges) = 0;

 protected:
  ~TTdbPreImageSink() = default;
};

// Told, without a flush, what changed since the file was last flushed or
// the sink last told: the file's size after a flush, then each changed byte
// range, whose bytes as the file would hold them (enciphered where the file
// is) the sink receives into the span it returns. See
// TTdbClientStorage::LogChanges.
class TTdbAfterImageSink {
 public:
  // A number for what the sink holds, never 0: another once the sink was
  // emptied (or replayed), and another for every other sink. A page logged
  // under another number goes whole into the next record.
  virtual uint64_t Contents() const = 0;
  virtual void AddFileSize(TTdbClientStorage& Storage, int64_t NewFileSize) = 0;
  virtual std::span<uint8_t> AddAfterImage(int64_t Pos, int32_t Length) = 0;

 protected:
  ~TTdbAfterImageSink() = default;
};

// One client's handle on one file: a session's view with its page size, its
// cipher key and its session handle, which marks the tiles it modifies.
class TTdbClientStorage {
 public:
  // Not open. ClientHdl must be positive; Cryptor (not owned, may be null)
  // must be initialised when the file is enciphered.
  // requires: PageManager, FileSystem and Cryptor outlive the object.
  TTdbClientStorage(TTdbPageManager& PageManager, TdwFileSystem& FileSystem, int32_t ClientHdl,
                    TdwCryptor* Cryptor = nullptr);
  // A client with Storage's manager, file system, handle and cryptor, not
  // open, without a name.
  static std::unique_ptr<TTdbClientStorage> CreateSibling(const TTdbClientStorage& Storage);
  // Closes when open. requires: the client's sites are destroyed already.
  ~TTdbClientStorage();
  TTdbClientStorage(const TTdbClientStorage&) = delete;
  TTdbClientStorage& operator=(const TTdbClientStorage&) = delete;

  // Creates the file Name (an existing one is emptied) and opens it.
  // Raises ETdbPageManager "Cannot create storage <name>: Error <code>".
  void NewStorage();
  // Opens the existing file Name, sharing the storage when this process has
  // it open already; a shared storage keeps the flags of its first opener.
  // Raises ETdbPMStorageNotFound, or ETdbPMStorageAccessDenied when the
  // file cannot be opened, when either opener is exclusive, or when the
  // cipher differs from the open storage's.
  void Open(bool ReadOnly, bool Exclusive);
  // Leaves the storage; the last client frees it with every tile, so flush
  // first. Sites still bound keep their tiles alive until they leave them.
  void Close();
  bool IsOpen() const { return FStorageHdl != 0; }
  // Idle: no cursor of the client's owner uses the file now. A client
  // starts busy (and is again after Open or NewStorage); the tiles of a
  // file whose every client is idle are the first the cache reuses.
  void SetIdle(bool Idle);
  bool Idle() const { return FIdle; }

  // All of the following require: open.
  // Writes every modified tile of the storage and makes the file exactly
  // Size() bytes long. Raises ETdbEngine 3 (the file's name) when a write
  // fails; the tiles not yet written stay modified.
  void Flush();
  // True when another client (another session of this process) holds
  // changes of the file not yet written: a flush now would write them
  // before that session's transaction log and page journal cover them.
  bool HasOthersChanges() const;
  // True when Flush has nothing to write: no modified tile and the file's
  // size as the cache has it.
  bool IsFlushed() const;
  // While a sink is set (not owned; null for none), Flush writes nothing
  // and tells the sink what it would overwrite, when anything.
  void SetPreImageSink(TTdbPreImageSink* Sink) { FPreImageSink = Sink; }
  // Tells Sink the tiles modified since their last flush or their last
  // time here, and the file's size when it differs from what the file and
  // Sink were last told; nothing when neither changed. A tile goes as the
  // bytes written since, or whole where a replay of Sink's records over the
  // file may find other bytes around them (see TdbPageRedo.h). The tiles
  // stay modified.
  void LogChanges(TTdbAfterImageSink& Sink);
  // The bytes of the tiles modified since their last flush or their last
  // time in LogChanges (0 when none was): the most the next LogChanges
  // carries of them. The count stops once it reaches Enough.
  int64_t UnloggedBytes(int64_t Enough = std::numeric_limits<int64_t>::max()) const;
  // The bytes of the tiles modified since their last flush; the count
  // stops once it reaches Enough.
  int64_t ModifiedBytes(int64_t Enough = std::numeric_limits<int64_t>::max()) const;
  // Drops every unsaved change; sites bound to changed pages see the file's
  // bytes at their next access.
  void Undo();
  // Forgets every cached tile of the storage, modified or not (another
  // process changed the file).
  void Invalidate();
  // Closes the file and opens it again (the directory entry catches up).
  void UpdateDir();
  // From now on the file reads as Image says over its bytes, for every
  // client of the storage: tiles read from the file then hold what a replay
  // of the redo records would write, and are never taken for the file's
  // own bytes. Tiles cached already keep what they hold (the owner reloads
  // them). A flush is refused while an image is held: it would store the
  // tiles it writes without the rest of the records.
  void HoldImage(std::shared_ptr<const TTdbHeldImage> Image);
  // Drops the image held (the file holds the records now, or another
  // process put them there); true when there was one. Cached tiles keep
  // what they hold.
  bool DropHeldImage();
  // The image held over the file; null for none.
  std::shared_ptr<const TTdbHeldImage> HeldImage() const;
  // The storage covers PageCount pages (at least one tile); pages beyond are
  // dropped. The file follows at the next Flush.
  void SetPageCount(int64_t PageCount);

  // Sets the page size; when open, the storage's too, and a change of tiles
  // per page forgets every cached tile (unsaved changes are lost). Raises
  // ETdbPageManager when PageSize neither divides the tile size nor is a
  // multiple of it, or exceeds 16 MB.
  void SetPageSize(int32_t PageSize);

  // A new unbound site; NewPage and ReadPage return one on page PageNo made
  // with InitPage or LoadPage.
  std::unique_ptr<TTdbStoragePageSite> CreatePageSite();
  std::unique_ptr<TTdbStoragePageSite> NewPage(int32_t PageNo);
  std::unique_ptr<TTdbStoragePageSite> ReadPage(int32_t PageNo);

  // Bytes at a file position straight through the file system, bypassing
  // cache and cipher. The number transferred (a read past the end gives
  // fewer); raises ETdbEngine 2 / 3 (the file's name) on failure.
  int32_t ReadDirect(int64_t Pos, std::span<std::byte> Buffer);
  // The file's bytes at a position, as ReadDirect reads them: from the
  // modified tiles over them where each kept what the file holds under its
  // changes (TTdbOldBytes), else read. Raises as ReadDirect.
  int32_t ReadFileBytes(int64_t Pos, std::span<std::byte> Buffer);
  int32_t WriteDirect(int64_t Pos, std::span<const std::byte> Buffer);
  // The file's length and forcing it to the disk, straight through the file
  // system as above. Raise ETdbEngine 2 / 3 (the file's name) on failure.
  int64_t FileSizeDirect();
  void SetFileSizeDirect(int64_t Size);
  void SyncDirect();
  // False once the open file is no longer the one its name leads to: it was
  // deleted or replaced under the storage.
  bool IsAtName() const;
  // True when the file lies on a network file system.
  bool IsOnNetwork() const;

  // The storage's flags (false when not open).
  bool ReadOnly() const;
  bool Exclusive() const;
  // Tile count * T; 0 when not open. Inline: a walk's record read checks
  // it for every record.
  int64_t Size() const {
    if (FStorage == nullptr) return 0;
    return FStorage->FTileCount.load(std::memory_order_relaxed) * FStorage->FTileSize;
  }
  // The storage's page size when open (clients of one storage share it).
  int32_t PageSize() const {
    return FStorage != nullptr ? FStorage->FPageSize.load(std::memory_order_relaxed) : FPageSize;
  }
  // Size / PageSize rounded up.
  int64_t PageCount() const;
  TTdbPageManager& PageManager() const { return *FPageManager; }
  TdwFileSystem& FileSystem() const { return *FFileSystem; }
  int32_t ClientHdl() const { return FPageManClientHdl; }
  TTdbStorageHdl StorageHdl() const { return FStorageHdl; }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  TdwCryptor* Cryptor() const { return FCryptor; }

 private:
  friend class TTdbPageManager;
  friend class TTdbStoragePageSite;

  void CheckOpen() const;
  void AfterOpen();

  TTdbPageManager* FPageManager;
  TdwFileSystem* FFileSystem;
  TdwCryptor* FCryptor;
  int32_t FPageSize = 0;
  int32_t FPageManClientHdl;
  TTdbStorageHdl FStorageHdl = 0;
  TTdbStorage* FStorage = nullptr;  // the open storage; stable while open
  std::u16string FName;
  std::unique_ptr<TTdbStoragePageSite> FWorkPage;
  TTdbPreImageSink* FPreImageSink = nullptr;
  bool FIdle = false;  // counted in the open storage's FIdleClients
};

}  // namespace tdb
