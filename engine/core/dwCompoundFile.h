// The compound database file: every file of a single-file database inside
// one container file, shared by the clients of one process and by several
// processes.
//
// Container format (little-endian). The container is cut into tiles of 8192
// bytes; tile n occupies bytes n*8192 up to (n+1)*8192, and the last tile may
// be short on disk. Tile 0 begins with the header:
//   0  int32  magic 0x39E47581
//   4  int32  format version, 1
//   8  int32  tile size, written as 8192 (not read back)
//   12 int32  tile count: tiles described by the allocation table
//   16 int32  size in bytes of the root directory's content
//   20 int32  first tile of the free-tile chain; negative when none
//   24 int32  change counter, raised by one whenever a process takes the
//             write lock
// Bytes 28 to 1023 are reserved and zero; bytes 768 to 777 are the lock bytes
// below, so a reader of tile 0 never reads bytes 768 to 1023 from disk. From
// byte 1024 on lies the allocation table, one int32 per tile: entry n holds
// the next tile of tile n's chain, a negative value ends a chain, and a tile
// taken out of the middle of the free chain holds 0x80000000. Header and
// table form the master file (first tile 0, length 1024 + 4 * tile count),
// which continues in further tiles chained from entry 0 once it outgrows
// tile 0. Tile 1 is the first tile of the root directory.
//
// A directory is a stored file of 109-byte entries, entry i at 109*i:
//   0   80 bytes  name, Windows-1250, zero-terminated, at most 79 characters;
//                 empty for a free entry
//   80  uint8     flags: bit 0 for a directory
//   81  int64     size of the stored file in bytes
//   89  double    creation time (days since 1899-12-30)
//   97  double    time of the last change
//   105 int32     first tile; -1 without tiles, 0x80000000 in a cleared entry
// Directories never shrink: a deleted entry is cleared and reused by the next
// new entry of its directory. A new container has tiles 0 and 1, table
// entries 0 and 1 both -1, no free tiles and a root of one free entry.
//
// Locking between processes. A process holds at most one physical lock on
// the container: a read lock on one of the ten lock bytes 768..777, or a
// write lock on all ten; so up to ten processes read at once and a writer
// excludes everyone. Inside the process, each file system opened on the
// container is a client with its own counts of read and write brackets, and
// the implementation's recursive critical section is held from every granted
// Begin to its End, so one thread at a time works on the container. Physical
// locks are taken at the first bracket and kept after the last one ends,
// until the release thread (every 50 ms) gives them up; giving up the write
// lock is when changed tiles are written. A process that sees the change
// counter on disk differ from its cached header drops its cached tiles.
//
// Damage. Every tile number, chain and directory read from the container is
// checked: a tile outside the table, a chain longer than the container or
// running into the header, and a header that does not fit the container
// raise ETdbEngine 2 ("Error while reading from file") with the container's
// name, never a crash or an endless walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwUtils.h"

namespace tvl::os {
class File;
}

namespace tdb {

inline constexpr int32_t kdwCompoundMagic = 0x39E47581;
inline constexpr int32_t kdwCompoundVersion = 1;
inline constexpr int32_t kdwTileSize = 8192;
inline constexpr int32_t kdwDirEntrySize = 109;
inline constexpr int32_t kdwMaxEntryName = 79;
inline constexpr int32_t kdwNoTile = INT32_MIN;  // 0x80000000
inline constexpr int32_t kdwLockBytePosition = 768;
inline constexpr int32_t kdwLockByteCount = 10;
// Header offsets.
inline constexpr int32_t kdwHdrTileCount = 12;
inline constexpr int32_t kdwHdrRootSize = 16;
inline constexpr int32_t kdwHdrFreeHead = 20;
inline constexpr int32_t kdwHdrChangeCounter = 24;
inline constexpr int32_t kdwMasterHeaderSize = 1024;

class EdwCompoundFileError : public Exception {
 public:
  EdwCompoundFileError(int16_t ACode, std::u16string Msg)
      : Exception(std::move(Msg)), FCode(ACode) {}
  // Msg formatted with Args.
  static EdwCompoundFileError CreateTdbFmt(int16_t ACode, std::u16string_view Msg,
                                           std::initializer_list<FormatArg> Args);
  int16_t Code() const { return FCode; }

 private:
  int16_t FCode;
};

enum class TdwPhysicalLockType : uint8_t { pltNone, pltRead, pltWrite };

// Flags of a cached tile.
inline constexpr uint8_t fpfNew = 1;       // allocated in memory only
inline constexpr uint8_t fpfModified = 2;  // to be written
inline constexpr uint8_t fpfLocked = 4;    // never released from the cache

class TdwCompoundFileImpl;
class TdwVirtualDirectory;

// One cached tile of a stored file.
struct TdwTileSlot {
  int32_t TileNo = -1;   // -1 for a tile not yet allocated
  int64_t StartPos = 0;  // offset of the tile within its file
  uint8_t Flags = 0;
  std::unique_ptr<uint8_t[]> Data;  // kdwTileSize bytes
};

// A byte range taken through a file system's LockFile on one file object.
struct TdwRangeLock {
  const void* Owner;  // the file system
  int32_t Handle;
  int64_t Start;
  int64_t End;  // not part of the range
};

// One stored file or directory in memory. Used only inside the
// implementation's critical section.
class TdwVirtualFile {
 public:
  TdwVirtualFile(TdwCompoundFileImpl& ACompoundFile, TdwVirtualDirectory* ADirectory,
                 int32_t ADirIndex, int32_t AStartPageNo, int64_t ASize);
  virtual ~TdwVirtualFile();
  TdwVirtualFile(const TdwVirtualFile&) = delete;
  TdwVirtualFile& operator=(const TdwVirtualFile&) = delete;

  virtual bool IsDirectory() const { return false; }
  TdwVirtualDirectory* Directory() const { return FDirectory; }
  int32_t DirIndex() const { return FDirIndex; }
  int32_t RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  void Release() { --FRefCount; }
  // Ranges locked through handles of this process; guarded by the
  // implementation's critical section.
  std::vector<TdwRangeLock> RangeLocks;

  // The size in bytes, read again from the entry when marked stale.
  int64_t Size();
  int32_t StartPageNo();
  // Up to Data.size() bytes at Pos; the number read (0 at or past the end
  // and for a negative Pos).
  int32_t FileRead(int64_t Pos, std::span<uint8_t> Data);
  // Writes Data at Pos; a Pos past the end first fills the gap with zero
  // bytes. The number written; 0 for a negative Pos.
  int32_t FileWrite(int64_t Pos, std::span<const uint8_t> Data);

 protected:
  friend class TdwCompoundFileImpl;

  // The tile number of tile Index of the chain; raises on damage.
  int32_t TileOf(int64_t Index);
  // The whole chain (allocated tiles) as far as it goes.
  const std::vector<int32_t>& WholeChain();
  TdwTileSlot& SlotFor(int64_t Pos, bool ForWriting);
  TdwTileSlot& MakeSlot(int64_t Index, int32_t TileNo, uint8_t Flags);
  void DropSlots(int64_t FromIndex);
  void ReloadFromEntry();
  // Forgets the cached chain, tiles and (for files with an entry) the size.
  void Invalidate();

  TdwCompoundFileImpl& FCompoundFile;
  TdwVirtualDirectory* FDirectory;  // holds the entry; null for master and root
  int32_t FDirIndex;                // -1 without an entry
  int32_t FStartPageNo;             // -1 without tiles
  int64_t FSize;                    // -1: read it again from the entry
  std::unordered_map<int64_t, std::unique_ptr<TdwTileSlot>> FSlots;  // by tile index
  std::vector<int32_t> FChain;  // tile numbers of the chain known so far
  bool FChainComplete = false;  // FChain reaches the chain's end
  bool FCommitting = false;
  int32_t FRefCount = 0;
};

class TdwVirtualDirectory : public TdwVirtualFile {
 public:
  using TdwVirtualFile::TdwVirtualFile;
  bool IsDirectory() const override { return true; }
};

class TdwMasterFile : public TdwVirtualFile {
 public:
  using TdwVirtualFile::TdwVirtualFile;
  // The tile holding byte Pos of the chain that starts at StartTileNo.
  int32_t CalcTileNo(int32_t StartTileNo, int64_t Pos);
};

// What a directory entry says, in memory.
struct TdwDirEntry {
  std::u16string Name;
  uint8_t Flags = 0;
  int64_t Size = 0;
  double Created = 0;
  double Changed = 0;
  int32_t FirstTile = kdwNoTile;
  bool IsDirectory() const { return (Flags & 1) != 0; }
};

using TdwCompoundFileDefectEvent =
    std::function<void(const std::u16string& FilePath, const std::u16string& Message)>;

// The release thread: every 50 ms, when the critical section is free, gives
// up the physical locks no client needs any more.
class TdwCompoundFileThread {
 public:
  explicit TdwCompoundFileThread(TdwCompoundFileImpl& ACompoundFile);
  ~TdwCompoundFileThread();
  TdwCompoundFileThread(const TdwCompoundFileThread&) = delete;
  TdwCompoundFileThread& operator=(const TdwCompoundFileThread&) = delete;
  // Asks the thread to end and waits for it. Raises EdwCompoundFileError
  // with the message of the exception the thread ended with, if any.
  void Stop();

 private:
  void Execute();

  TdwCompoundFileImpl& FCompoundFile;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::u16string FFatalMessage;  // set when the thread ended by an exception
  std::thread FThread;
};

// One open container in the process. Thread-safe: every operation that
// takes a client number runs inside that client's bracket (opening it
// itself); the others require the caller to hold a bracket or the critical
// section.
class TdwCompoundFileImpl {
 public:
  TdwCompoundFileImpl();
  // Closes the container when still open; errors are swallowed.
  ~TdwCompoundFileImpl();
  TdwCompoundFileImpl(const TdwCompoundFileImpl&) = delete;
  TdwCompoundFileImpl& operator=(const TdwCompoundFileImpl&) = delete;

  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  int32_t PageSize() const { return FTileSize; }
  bool IsOpen() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  char16_t Delimiter() const { return u'\\'; }
  // Read-only access 0 or read-write 2, plus sharing 0x40 unless exclusive.
  int32_t FileMode() const;
  // Header field 12; requires a bracket.
  int32_t TileCount();
  // Length of the free chain; requires a bracket.
  int32_t FreePagesCount();
  int32_t FreeListHead();
  // The allocation-table entry of Tile; requires a bracket.
  int32_t GetEntry(int32_t Tile);
  // The physical lock this process holds on the container (taken under the
  // critical section, so any thread may ask).
  TdwPhysicalLockType PhysicalLockType() {
    std::lock_guard guard(FCriticalSection);
    return FPhysicalLockType;
  }

  // Creates a new, empty container under FileName (an existing file is
  // replaced). Raises EInOutError "Cannot create file %s.".
  void NewFile();
  // Opens the container for client ClientHdl (registered already) and starts
  // the release thread. Raises EInOutError "Cannot open file %s.", "Cannot
  // lock file %s.", "File %s is not a valid vazudid Compound file.", "Do not
  // support vazudid Compound file version %d (%s)." or the damage error; the
  // container then stays closed.
  void Open(int32_t ClientHdl);
  // Stops the release thread, runs the release step and closes. Raises
  // EInOutError "Closing compound file with active lock." when a bracket is
  // still open (the container is closed all the same).
  void Close();

  // Client registration (Part of the locking protocol): a client number
  // from 1, and its removal. Removing the last client closes the container;
  // the result tells whether it was the last.
  int32_t AddClient();
  bool RemoveClient(int32_t ClientHdl);

  // Brackets. A granted Begin leaves the calling thread inside the critical
  // section until the matching End; a refused one leaves it outside. End
  // without Begin raises EdwCompoundFileError.
  bool BeginRead(int32_t ClientHdl) { return OpenBracket(ClientHdl, false); }
  bool BeginWrite(int32_t ClientHdl) { return OpenBracket(ClientHdl, true); }
  void EndRead(int32_t ClientHdl) { CloseBracket(ClientHdl, false); }
  void EndWrite(int32_t ClientHdl) { CloseBracket(ClientHdl, true); }
  void Enter() { FCriticalSection.Enter(); }
  void Leave() { FCriticalSection.Leave(); }
  bool TryEnter() { return FCriticalSection.TryEnter(); }
  // BasicLockable over the critical section.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  // One round of the release thread's work; requires the critical section.
  void LockReleaseStep();

  // Name operations; 0 or a negated error number (2, 3, 32, 183, 1 as each
  // says). requires: open; the changing ones also not read-only.
  int32_t CreateFile(int32_t ClientHdl, std::u16string_view FilePath);
  int32_t CreateDir(int32_t ClientHdl, std::u16string_view DirPath);
  int32_t DeleteFile(int32_t ClientHdl, std::u16string_view FileName);
  int32_t RemoveDir(int32_t ClientHdl, std::u16string_view DirPath);
  int32_t RenameFile(int32_t ClientHdl, std::u16string_view OldName, std::u16string_view NewName);
  // Listing: 1 found, 0 nothing found, or a negated error number. Mask
  // follows dwMatchesFileMask; Attr filters directories as the file systems
  // do (kFaDirectory).
  int32_t FindFirstFile(int32_t ClientHdl, std::u16string_view Path, int32_t Attr,
                        TdwFindFileRec& FindFileRec);
  int32_t FindNextFile(int32_t ClientHdl, TdwFindFileRec& FindFileRec);
  std::u16string ExpandFileName(std::u16string_view FileName) const;
  // Some object besides the master file and the root is in memory.
  bool HasOpenFiles() const;

  // The file (or directory) object of Path, made from its entry when not in
  // memory; null when missing. requires: a bracket.
  TdwVirtualFile* ObjectOfPath(std::u16string_view Path);
  // The directory object of Path's directory part; null when missing.
  TdwVirtualDirectory* DirectoryOfPath(std::u16string_view Path);
  // Counts one handle less on File; the last one commits the file, runs the
  // release step and drops the object. requires: the critical section.
  void ReleaseObject(TdwVirtualFile* File);
  // Resizes File (growing or shrinking its chain); requires a write bracket.
  void SetFileSize(TdwVirtualFile& File, int64_t Size);
  void FlushAll();

  // Maintenance. Checks the chains against the directory tree on a
  // container that this object opens exclusively itself; the number of
  // defects, each also given to OnDefect when set.
  int32_t PerformCheck(const TdwCompoundFileDefectEvent& OnDefect);
  // Writes stored file FilePath to the operating-system file Target, reading
  // its tiles from disk. requires: a bracket held by the caller.
  void ExportFile(std::u16string_view FilePath, std::u16string_view Target);
  // Tile PageNo as on disk (bytes 768..1023 of tile 0 left zero).
  void GetPageData(int32_t PageNo, std::vector<uint8_t>& Data);

  // Raises the damage error.
  [[noreturn]] void Damaged() const;

 private:
  friend class TdwVirtualFile;
  friend class TdwMasterFile;
  friend class TdwCompoundFileThread;

  struct TLockSlot {
    int16_t ReadLocks = -1;
    int16_t WriteLocks = -1;
  };

  bool OpenBracket(int32_t ClientHdl, bool Write);
  void CloseBracket(int32_t ClientHdl, bool Write);
  bool GrantRead(TLockSlot& Slot);
  bool GrantWrite(TLockSlot& Slot, int32_t ClientHdl);
  void CheckOpen() const;
  void CheckWritable() const;
  int32_t OthersHold(bool Readers, bool Writers, int32_t ExcludeClient) const;
  // 0, -32 (refused) or -1000 (the lock routine failed).
  int32_t TakePhysicalLock(bool Write);
  void ReleasePhysicalLock();
  void ChangeCheck();
  void ReloadAfterChange();
  void LoadHeaderTile();
  void ValidateHeader(const uint8_t* Header, int64_t ContainerSize) const;
  void StopThread();
  void CloseContainer();

  // Tile i/o.
  void ReadTile(int32_t TileNo, uint8_t* Data) const;
  void WriteTile(int32_t TileNo, const uint8_t* Data, int32_t FileStart) const;
  void Commit(TdwVirtualFile& File, bool Release);
  void Flush(TdwVirtualFile& File);

  // Allocation table and header.
  void SetEntry(int32_t Tile, int32_t Next);
  int32_t HeaderField(int32_t Offset);
  void SetHeaderField(int32_t Offset, int32_t Value);
  // Appends Count tiles to the chain ending at Last (-1: the file has none;
  // the first new tile is returned through First).
  void AllocateTiles(int32_t Last, int32_t Count, std::vector<int32_t>& NewTiles);
  void TakeOutOfFreeChain(int32_t Tile);

  // Directories.
  TdwDirEntry ReadEntry(TdwVirtualFile& Dir, int32_t Index);
  void WriteEntry(TdwVirtualFile& Dir, int32_t Index, const TdwDirEntry& Entry);
  void ClearEntry(TdwVirtualFile& Dir, int32_t Index);
  int32_t EntryCount(TdwVirtualFile& Dir);
  // The entry number of Name in Dir from entry From on; -1 when none. An
  // empty name finds the first free entry.
  int32_t FindEntry(TdwVirtualFile& Dir, std::u16string_view Name, int32_t From = 0);
  // A new entry of Name (flags 1 for a directory) without tiles, in the
  // first free entry or appended.
  int32_t NewEntry(TdwVirtualFile& Dir, std::u16string_view Name, uint8_t Flags);
  // Frees File's tiles, drops its object and clears its entry.
  void Erase(TdwVirtualFile& File);
  TdwVirtualFile* ObjectOf(TdwVirtualDirectory* Dir, int32_t Index);
  TdwVirtualFile* Register(std::unique_ptr<TdwVirtualFile> File);
  void Drop(TdwVirtualFile* File);
  void UpdateEntry(TdwVirtualFile& File);

  std::u16string FFileName;
  int32_t FTileSize = kdwTileSize;
  std::unique_ptr<tvl::os::File> FHandle;
  TdwMasterFile* FMasterFile = nullptr;
  TdwVirtualDirectory* FRootDir = nullptr;
  std::vector<std::unique_ptr<TdwVirtualFile>> FVirtualFiles;  // null: a free position
  std::vector<int32_t> FMasterTiles;  // tile numbers of the master file's chain
  std::vector<std::unique_ptr<uint8_t[]>> FSpareBuffers;
  std::vector<TLockSlot> FLocks;
  TdwPhysicalLockType FPhysicalLockType = TdwPhysicalLockType::pltNone;
  int32_t FLockPosition = kdwLockBytePosition;
  bool FReadOnly = false;
  bool FExclusive = false;
  TdwCriticalSection FCriticalSection;
  std::unique_ptr<TdwCompoundFileThread> FCompoundFileThread;
};

// Opens a read or write bracket of one client for the scope and ends it at
// scope exit when it was granted.
class TdwCompoundBracket {
 public:
  TdwCompoundBracket(TdwCompoundFileImpl& Impl, int32_t ClientHdl, bool Write)
      : FImpl(Impl), FClient(ClientHdl), FWrite(Write) {
    FGranted = Write ? Impl.BeginWrite(ClientHdl) : Impl.BeginRead(ClientHdl);
  }
  ~TdwCompoundBracket() {
    if (!FGranted) return;
    if (FWrite)
      FImpl.EndWrite(FClient);
    else
      FImpl.EndRead(FClient);
  }
  TdwCompoundBracket(const TdwCompoundBracket&) = delete;
  TdwCompoundBracket& operator=(const TdwCompoundBracket&) = delete;
  bool Granted() const { return FGranted; }

 private:
  TdwCompoundFileImpl& FImpl;
  int32_t FClient;
  bool FWrite;
  bool FGranted;
};

}  // namespace tdb
