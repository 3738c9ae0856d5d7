// Page sites: cursors on one page of a client storage (TdbPageMan.h). A site
// binds its page to the cached tile that holds it and keeps that tile pinned
// until it moves, unloads or is destroyed, so cache trimming never takes a
// page a caller holds. Undo, Invalidate and SetPageCount may still make the
// tile stale; the site then binds the page afresh at its next access.
//
// Values in pages are little-endian at byte offsets within the page. "WP"
// strings: a 16-bit length n, then n ANSI bytes or n UTF-16 code units.
//
// Threads: a site is used by one thread at a time. Reading and writing a bound
// page, Modify of an already modified tile, and UnloadPage take no lock and
// allocate nothing; binding another tile, the first Modify of a clean tile,
// MovePage and destruction take the cache's lock. Keeping two sessions from
// writing one page at once is the business of the table locks.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/TdbPageMan.h"
#include "engine/core/dwMemory.h"

namespace tdb {

class TTdbStoragePageSite {
 public:
  // Unbound (PageNo -1). requires: ClientStorage outlives the site.
  explicit TTdbStoragePageSite(TTdbClientStorage& ClientStorage);
  // Unpins its tile.
  ~TTdbStoragePageSite();
  TTdbStoragePageSite(const TTdbStoragePageSite&) = delete;
  TTdbStoragePageSite& operator=(const TTdbStoragePageSite&) = delete;

  // A new unbound site of the same client storage.
  std::unique_ptr<TTdbStoragePageSite> CreateSibling() const;

  // Makes the existing page PageNo current. Raises ETdbPageManager "Loading
  // page <n> of storage "<name>": Page no is invalid" when PageNo is negative
  // or not below PageCount (the site keeps its page), ETdbEngine 2 when the
  // file cannot be read (the site is left without a tile).
  void LoadPage(int32_t PageNo) {
    if (Holds(PageNo)) return;
    LoadPageSlow(PageNo);
  }
  // Whether PageNo is current and bound, so that reading it needs no load.
  bool Holds(int32_t PageNo) const { return PageNo == FPageNo && IsBound(); }
  // Makes PageNo current for writing a new page: a page at or beyond the end
  // of the file gets a zero-filled tile and the storage grows to hold it; a
  // page inside the file is read as by LoadPage. Raises as LoadPage for a
  // negative PageNo.
  void InitPage(int32_t PageNo);
  // Unpins the tile; PageNo becomes -1.
  void UnloadPage();
  // Makes PageNo current with the bytes of the current page (as InitPage,
  // then a copy); the old page keeps its bytes. Nothing when PageNo is the
  // current page.
  void MovePage(int32_t PageNo);

  // Flags the tile as modified by the client's session, so that Flush
  // writes it, and Length bytes from Offset of the page as written, so that
  // the next redo record carries them. The writers below see to it; a
  // caller that writes through GetAddress or Memory calls it itself,
  // without bounds for the whole page. Such a write kept no old bytes: the
  // tile keeps none until it is clean again (TTdbOldBytes).
  void Modify(int32_t Offset, int32_t Length) {
    TTdbStoragePage* tile = FStorageTile;
    if (tile == nullptr) return;
    if (tile->FOldBytes.State != TTdbOldBytes::kNone) [[unlikely]]
      tile->FOldBytes.State = TTdbOldBytes::kNone;
    Modified(Offset, Length);
  }
  void Modify() { Modify(0, PageSize()); }
  // Modify for a caller that is about to write Length bytes from Offset
  // through the page's memory, and writes no others: their old bytes are
  // kept first, as the writers below keep theirs.
  void ModifyBefore(int32_t Offset, int32_t Length) {
    assert(InPage(Offset, Length));
    Memory();
    KeepOld(Offset, Length);
    Modified(Offset, Length);
  }
  void ModifyBefore() { ModifyBefore(0, PageSize()); }

  int32_t PageNo() const { return FPageNo; }
  int32_t PageSize() const { return FClientStorage->PageSize(); }
  // The page's first byte. A stale tile is bound afresh first; a site
  // without a page raises as LoadPage. Inlined: a walk's step reads it
  // for every item.
  [[gnu::always_inline]] uint8_t* Memory() {
    TTdbStoragePage* tile = FStorageTile;
    if (tile == nullptr || tile->FClientHdl.load(std::memory_order_relaxed) == kTdbStaleTile)
        [[unlikely]]
      return Rebind();
    return FPageMemory;
  }
  uint8_t* GetAddress(int32_t Offset) { return Memory() + Offset; }

  // Offsets are the caller's to keep inside the page.
  int8_t ReadInt8(int32_t Offset) {
    assert(InPage(Offset, 1));
    return TdwMemory::ReadInt8(Memory(), Offset);
  }
  int16_t ReadInt16(int32_t Offset) {
    assert(InPage(Offset, 2));
    return TdwMemory::ReadInt16(Memory(), Offset);
  }
  int32_t ReadInt32(int32_t Offset) {
    assert(InPage(Offset, 4));
    return TdwMemory::ReadInt32(Memory(), Offset);
  }
  // The stored length is checked against the page: a string that would end
  // beyond it raises ETdbEngine 2 with the file's name.
  std::string ReadWPAnsiString(int32_t Offset);
  std::u16string ReadWPWideString(int32_t Offset);
  // Copies Count bytes of the page from OffsetFrom to Dest + OffsetTo.
  void CopyTo(int32_t OffsetFrom, void* Dest, int32_t OffsetTo, int32_t Count) {
    assert(InPage(OffsetFrom, Count));
    if (Count > 0)
      std::memcpy(static_cast<uint8_t*>(Dest) + OffsetTo, Memory() + OffsetFrom, Count);
  }

  void WriteInt8(int32_t Offset, int8_t Value) {
    assert(InPage(Offset, 1));
    uint8_t* page = Memory();
    KeepOld(Offset, 1);
    TdwMemory::WriteInt8(page, Offset, Value);
    Modified(Offset, 1);
  }
  void WriteInt16(int32_t Offset, int16_t Value) {
    assert(InPage(Offset, 2));
    uint8_t* page = Memory();
    KeepOld(Offset, 2);
    TdwMemory::WriteInt16(page, Offset, Value);
    Modified(Offset, 2);
  }
  void WriteInt32(int32_t Offset, int32_t Value) {
    assert(InPage(Offset, 4));
    uint8_t* page = Memory();
    KeepOld(Offset, 4);
    TdwMemory::WriteInt32(page, Offset, Value);
    Modified(Offset, 4);
  }
  // Value is cut to 65535 bytes or units.
  void WriteWPAnsiString(int32_t Offset, std::string_view Value);
  void WriteWPWideString(int32_t Offset, std::u16string_view Value);
  // The same at Offset, which then moves past the string (2 + n bytes for
  // ANSI, 2 + 2n for wide).
  void WriteWPAnsiString(std::string_view Value, int32_t& Offset);
  void WriteWPWideString(std::u16string_view Value, int32_t& Offset);
  // Whether the Count bytes of the page at Offset are those at Source.
  bool Equals(int32_t Offset, const void* Source, int32_t Count) {
    assert(InPage(Offset, Count));
    return Count <= 0 || std::memcmp(Memory() + Offset, Source, static_cast<size_t>(Count)) == 0;
  }
  // Moves Count bytes within the page; the ranges may overlap.
  void Copy(int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  // Copies Count bytes from Source + OffsetFrom into the page at OffsetTo.
  void CopyFrom(const void* Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);
  // The same from the page of another site (or of this one).
  void CopyFrom(TTdbStoragePageSite& Source, int32_t OffsetFrom, int32_t OffsetTo, int32_t Count);

  // The pinned tile, or null.
  TTdbStoragePage* StorageTile() const { return FStorageTile; }
  TTdbClientStorage& ClientStorage() const { return *FClientStorage; }

 private:
  friend class TTdbClientStorage;

  bool IsBound() const {
    const TTdbStoragePage* tile = FStorageTile;
    return tile != nullptr && tile->FClientHdl.load(std::memory_order_relaxed) != kTdbStaleTile &&
           tile->FStorageHdl == FClientStorage->FStorageHdl &&
           FBoundPageSize == FClientStorage->PageSize();
  }
  bool InPage(int64_t Offset, int64_t Count) const {
    return Offset >= 0 && Count >= 0 && Offset + Count <= FClientStorage->PageSize();
  }

  // Before a writer changes Length bytes from Offset of the page: keeps
  // them where the tile keeps its file's bytes (TTdbOldBytes), or starts
  // that on a clean tile. The page's memory is bound already (Memory).
  void KeepOld(int32_t Offset, int32_t Length) {
    TTdbStoragePage* tile = FStorageTile;
    if (tile == nullptr) return;
    TTdbOldBytes& old = tile->FOldBytes;
    const int32_t hdl = tile->FClientHdl.load(std::memory_order_relaxed);
    if (hdl == 0) {
      // Whether its memory is the file's, MarkModified decides.
      old.Restart();
    } else if (hdl < 0 || old.State != TTdbOldBytes::kKeeping) {
      return;
    }
    old.Add(FTileOffset + Offset, FPageMemory + Offset, Length,
            static_cast<size_t>(tile->FMemorySize), FClientStorage->PageManager().OldBytesBeyond());
  }
  // Modify for the writers below, which kept the old bytes.
  void Modified(int32_t Offset, int32_t Length) {
    TTdbStoragePage* tile = FStorageTile;
    if (tile == nullptr) return;
    tile->FWritten.Note(FTileOffset + Offset, FTileOffset + Offset + Length);
    // A tile already in a redo record must go into the next one again.
    if (tile->FClientHdl.load(std::memory_order_relaxed) == 0 ||
        tile->FLogged.load(std::memory_order_relaxed)) [[unlikely]]
      ModifySlow();
  }
  void LoadPageSlow(int32_t PageNo);
  // Binds FPageNo to its tile group; with Create a missing group is made.
  // requires: the cache's lock, or none when the binding may still hold.
  void BindTile(bool Create);
  // Releases the pin of the current tile. requires: the cache's lock.
  void LeaveTile();
  uint8_t* Rebind();
  void ModifySlow();
  [[noreturn]] void RaiseInvalidPage(std::u16string_view Context, int32_t PageNo);

  TTdbClientStorage* FClientStorage;  // not owned
  int32_t FPageNo = -1;
  int32_t FTileOffset = 0;                  // of the page inside its tile group
  int32_t FBoundPageSize = 0;               // the page size the binding was made with
  TTdbStoragePage* FStorageTile = nullptr;  // pinned
  uint8_t* FPageMemory = nullptr;           // tile memory + FTileOffset
};

}  // namespace tdb
