/*
 * Stores a tree of files and directories inside one container file divided into equal tiles. Tile
 * 0 begins the master file, which holds the header and an allocation table with one 4-byte link
 * per tile; tile 1 begins the root directory. Paths resolve through directory entries to
 * TdwVirtualFile objects, whose reads and writes go through cached tile slots that Commit and
 * Flush carry to disk. Clients work inside read or write brackets, which count per client and
 * share one physical file lock per process. LockReleaseStep flushes and gives that lock back
 * later, and a change counter in the header tells other processes to reload.
 */
#include "engine/core/dwCompoundFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

// Kept in 64 bits so that products such as TileNo * kTile are computed in 64 bits although tile
// numbers have 32.
constexpr int64_t kTile = kdwTileSize;
// Bounds the waiting in TakePhysicalLock: a writer makes one first attempt and up to 100 more, a
// reader goes up to 100 times over the lock bytes.
constexpr int32_t kRetries = 100;
// Entry field offsets.
constexpr int32_t kEntName = 0;
// The fields follow one another without padding: one flag byte at 80, the 8-byte size at 81, two
// doubles at 89 and 97 and the 4-byte tile number at 105. Most are therefore unaligned and are
// read through TdwMemory instead of through a cast pointer.
constexpr int32_t kEntFlags = 80;
constexpr int32_t kEntSize = 81;
constexpr int32_t kEntCreated = 89;
constexpr int32_t kEntChanged = 97;
constexpr int32_t kEntFirstTile = 105;
constexpr int32_t kEntNameBytes = 80;

bool IsDelim(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Everything before the last delimiter or colon; a root keeps its delimiter.
std::u16string_view DirPart(std::u16string_view Path) {
  // Scans from the end, so the last separator decides. "\a\b" gives "\a", and "c:a" gives "c:".
  for (size_t i = Path.size(); i-- > 0;) {
    if (IsDelim(Path[i]) || Path[i] == u':') {
      // The separator stays when cutting it off would change the meaning: "\a" gives "\" and
      // "c:\a" gives "c:\".
      if (i == 0 || Path[i] == u':' || Path[i - 1] == u':') return Path.substr(0, i + 1);
      return Path.substr(0, i);
    }
  }
  // No separator at all gives an empty part, which IsRootPath takes for the root, so a bare name
  // belongs to the root directory.
  return {};
}

// Returns an empty name for a path that ends in a separator, which is why paths go through
// StripTrailingDelims before they come here.
std::u16string_view LastName(std::u16string_view Path) {
  for (size_t i = Path.size(); i-- > 0;)
    if (IsDelim(Path[i]) || Path[i] == u':') return Path.substr(i + 1);
  return Path;
}

// Stops at one character, so that "\" and "\\" both end as "\" and are still recognised as the
// root.
std::u16string_view StripTrailingDelims(std::u16string_view Path) {
  while (Path.size() > 1 && IsDelim(Path.back()))
    Path.remove_suffix(1);
  return Path;
}

bool IsRootPath(std::u16string_view Path) {
  return Path.empty() || (Path.size() == 1 && IsDelim(Path[0]));
}

// The name as an entry stores it: at most 79 characters of Windows-1250.
std::string StoredName(std::u16string_view Name) {
  // The conversion is the one WriteEntry uses, with the same length limit, so a name looked up by
  // FindEntry is cut and converted just as it was when it was stored.
  char buffer[kEntNameBytes] = {};
  dwStrToPAnsiBuf(buffer, Name, kdwMaxEntryName);
  return std::string(buffer);
}

std::u16string AnsiToWide(std::string_view Ansi) {
  // The result is copied into a string of its own before the local text object goes out of scope.
  TdwWideText text;
  return std::u16string(text.LoadAnsi(reinterpret_cast<const uint8_t*>(Ansi.data()),
                                      static_cast<int32_t>(Ansi.size())));
}

// The key under which the platform compared names: case ignored.
std::string NameKey(std::string_view Ansi) {
  return tvl::os::NameCaseKey(dwUtf16ToUtf8(AnsiToWide(Ansi)));
}

// Local date-time (days since 1899-12-30) in the packed form of the find
// record: date in the high word, time in the low word.
int32_t PackedDateTime(double Time) {
  // Month 1 and day 1 with year offset 0, the earliest valid date of the packed form; it also
  // stands in for dates that cannot be packed.
  constexpr int32_t k1980 = (1 << 5) | 1;  // 1980-01-01 00:00:00
  // Day 29221 is 1980-01-01 and day 2958465 is 9999-12-31. The finite test comes first because NaN
  // would pass both comparisons and then reach the integer conversions.
  if (!std::isfinite(Time) || Time < 29221 || Time > 2958465) return k1980 << 16;
  using namespace std::chrono;
  double day = std::floor(Time);
  // Rounding can reach a full day: a fraction of 0.999995 is 86399.57 seconds and becomes 86400.
  // The next lines turn that into 00:00:00 of the following day, since hour 24 has no place in the
  // packed time.
  auto seconds = static_cast<int32_t>(std::llround((Time - day) * 86400.0));
  if (seconds >= 86400) {
    day += 1;
    seconds -= 86400;
  }
  year_month_day ymd{sys_days{year{1899} / 12 / 30} + days{static_cast<int32_t>(day)}};
  int32_t y = static_cast<int32_t>(ymd.year()) - 1980;
  // The year has seven bits, so 1980 to 2107 can be expressed.
  if (y < 0 || y > 127) return k1980 << 16;
  // For 2000-02-03 this gives 20 * 512 + 2 * 32 + 3 = 10307.
  uint32_t date =
      (static_cast<uint32_t>(y) << 9) | (unsigned(ymd.month()) << 5) | unsigned(ymd.day());
  // Seconds are stored halved to fit five bits, so odd seconds lose one. For 13:30:10 this gives
  // 13 * 2048 + 30 * 32 + 5 = 27589.
  uint32_t time = (static_cast<uint32_t>(seconds / 3600) << 11) |
                  (static_cast<uint32_t>(seconds / 60 % 60) << 5) |
                  static_cast<uint32_t>(seconds % 60 / 2);
  // From 2044 on the year's top bit lands in the sign bit and the result is negative, so packed
  // values order correctly only as unsigned numbers.
  return static_cast<int32_t>((date << 16) | time);
}

std::string DiskName(std::u16string_view FileName) {
  return dwUtf16ToUtf8(FileName);
}

}  // namespace

// Builds the exception and returns it; the caller has to throw it.
EdwCompoundFileError EdwCompoundFileError::CreateTdbFmt(int16_t ACode, std::u16string_view Msg,
                                                        std::initializer_list<FormatArg> Args) {
  return EdwCompoundFileError(ACode, Format(Msg, Args));
}

// ---------------------------------------------------------------------------
// TdwVirtualFile

TdwVirtualFile::TdwVirtualFile(TdwCompoundFileImpl& ACompoundFile, TdwVirtualDirectory* ADirectory,
                               int32_t ADirIndex, int32_t AStartPageNo, int64_t ASize)
    : FCompoundFile(ACompoundFile),
      FDirectory(ADirectory),
      FDirIndex(ADirIndex),
      FStartPageNo(AStartPageNo),
      FSize(ASize) {}

TdwVirtualFile::~TdwVirtualFile() = default;

// A negative FSize marks an object whose cached state was thrown away by Invalidate. Reading the
// entry goes through the parent directory's FileRead, which reloads the parent first if needed,
// and so on up to the root. The root and the master file have no directory; ReloadAfterChange
// restores them.
void TdwVirtualFile::ReloadFromEntry() {
  if (FSize >= 0 || FDirectory == nullptr) return;
  TdwDirEntry entry = FCompoundFile.ReadEntry(*FDirectory, FDirIndex);
  // The different negative values an entry may hold for "no tile" are reduced to -1.
  FStartPageNo = entry.FirstTile < 0 ? -1 : entry.FirstTile;
  FSize = entry.Size;
  if (FSize < 0) FCompoundFile.Damaged();
}

// Reloads first, so that a caller does not take the -1 of an invalidated object for a size.
int64_t TdwVirtualFile::Size() {
  ReloadFromEntry();
  return FSize;
}

int32_t TdwVirtualFile::StartPageNo() {
  ReloadFromEntry();
  return FStartPageNo;
}

// Slots are dropped without being written, so changes still in them are lost; call this only when
// nothing unwritten matters. The buffers go to the shared spare list, and the object itself
// survives, so pointers held to it stay valid.
void TdwVirtualFile::Invalidate() {
  for (auto& [index, slot] : FSlots)
    FCompoundFile.FSpareBuffers.push_back(std::move(slot->Data));
  FSlots.clear();
  FChain.clear();
  FChainComplete = false;
  // An object without a directory keeps its size, because there is no entry to read it back from.
  if (FDirectory != nullptr) FSize = -1;
}

// Maps a tile index within the file to a tile number in the container. FChain caches the known
// beginning of the chain and is extended only as far as Index asks.
int32_t TdwVirtualFile::TileOf(int64_t Index) {
  if (Index < static_cast<int64_t>(FChain.size())) return FChain[static_cast<size_t>(Index)];
  TdwCompoundFileImpl& cf = FCompoundFile;
  const int32_t tileCount = cf.TileCount();
  const bool master = this == cf.FMasterFile;
  if (FChain.empty()) {
    int32_t start = StartPageNo();
    // The header's and the root's tiles belong to them alone: a file there
    // would write over them.
    if (start < 0 || start >= tileCount || (start == 0 && !master) ||
        (start == 1 && this != cf.FRootDir))
      cf.Damaged();
    FChain.push_back(start);
  }
  while (static_cast<int64_t>(FChain.size()) <= Index) {
    int32_t last = FChain.back();
    // The master file's chain is read from the master file itself: the entry
    // of its last known tile must lie in a tile already known.
    if (master &&
        (kdwMasterHeaderSize + 4 * int64_t{last}) / kTile >= static_cast<int64_t>(FChain.size()))
      cf.Damaged();
    int32_t next = cf.GetEntry(last);
    // Here the end of the chain counts as damage too, since the caller asks for a tile the file's
    // size says it has. Tiles 0 and 1 cannot be reached by a link, and a chain as long as the
    // container has tiles must contain a loop.
    if (next <= 1 || next >= tileCount || next == last ||
        static_cast<int64_t>(FChain.size()) >= tileCount)
      cf.Damaged();
    FChain.push_back(next);
  }
  return FChain[static_cast<size_t>(Index)];
}

// Follows the table to the end marker and remembers that it did. The reference is to the live
// cache: code that goes on to change the chain while it still needs the old one takes a copy, as
// AllocateTiles and SetFileSize do.
const std::vector<int32_t>& TdwVirtualFile::WholeChain() {
  if (FChainComplete) return FChain;
  TdwCompoundFileImpl& cf = FCompoundFile;
  if (FChain.empty()) {
    if (StartPageNo() < 0) {
      FChainComplete = true;
      return FChain;
    }
    // Fetches the first tile through TileOf for the sake of its checks on the start tile.
    TileOf(0);
  }
  const int32_t tileCount = cf.TileCount();
  for (;;) {
    int32_t next = cf.GetEntry(FChain.back());
    // Any negative link ends the chain, unlike in TileOf, where it is an error.
    if (next < 0) break;
    if (next <= 1 || next >= tileCount || next == FChain.back() ||
        static_cast<int64_t>(FChain.size()) >= tileCount)
      cf.Damaged();
    FChain.push_back(next);
  }
  FChainComplete = true;
  return FChain;
}

// Creates the cached copy of one tile. With a tile number the contents come from disk; with -1 the
// tile has no contents yet and starts as zeros.
TdwTileSlot& TdwVirtualFile::MakeSlot(int64_t Index, int32_t TileNo, uint8_t Flags) {
  auto slot = std::make_unique<TdwTileSlot>();
  slot->TileNo = TileNo;
  slot->StartPos = Index * kTile;
  slot->Flags = Flags;
  auto& spares = FCompoundFile.FSpareBuffers;
  if (!spares.empty()) {
    slot->Data = std::move(spares.back());
    spares.pop_back();
  } else {
    slot->Data = std::make_unique<uint8_t[]>(kTile);
  }
  if (TileNo >= 0) {
    FCompoundFile.ReadTile(TileNo, slot->Data.get());
  } else {
    // A recycled buffer must not carry another tile's bytes to disk.
    std::memset(slot->Data.get(), 0, kTile);
  }
  TdwTileSlot& result = *slot;
  // Entered into the map only after the read succeeded, so a failing read leaves no half-filled
  // slot behind. The returned reference stays valid when the map changes, as the slot lives on the
  // heap, until that slot is dropped.
  FSlots[Index] = std::move(slot);
  return result;
}

// Returns the cached tile that covers Pos and loads it if needed. The reference must be used at
// once, because a later call that grows the file may release the slot.
TdwTileSlot& TdwVirtualFile::SlotFor(int64_t Pos, bool ForWriting) {
  const int64_t index = Pos / kTile;
  // The file grows by a tile only when Pos is its end and lies on a tile boundary. If the end is
  // within a tile, that tile already exists and the normal lookup below finds it.
  if (Pos == Size() && Pos % kTile == 0 && !FSlots.contains(index)) {
    if (!ForWriting) throw EInOutError(u"Invalid file position.", 0);
    // The file grows by a tile: what it has cached goes to disk first, so
    // that an appending writer keeps one tile in memory.
    FCompoundFile.Commit(*this, true);
    // No tile number is assigned yet; Commit allocates one when the slot is written.
    return MakeSlot(index, -1, fpfNew);
  }
  auto it = FSlots.find(index);
  if (it != FSlots.end()) return *it->second;
  return MakeSlot(index, TileOf(index), 0);
}

// Forgets cached tiles from FromIndex on without writing them, for use when the file is cut there.
void TdwVirtualFile::DropSlots(int64_t FromIndex) {
  for (auto it = FSlots.begin(); it != FSlots.end();) {
    if (it->first >= FromIndex) {
      FCompoundFile.FSpareBuffers.push_back(std::move(it->second->Data));
      it = FSlots.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns the number of bytes read, which is less than asked when the range passes the end of the
// file and 0 when Pos is outside it.
int32_t TdwVirtualFile::FileRead(int64_t Pos, std::span<uint8_t> Data) {
  const int64_t size = Size();
  if (Pos < 0 || Pos >= size) return 0;
  int64_t count = std::min<int64_t>(static_cast<int64_t>(Data.size()), size - Pos);
  int64_t done = 0;
  while (done < count) {
    TdwTileSlot& slot = SlotFor(Pos + done, false);
    int64_t offset = (Pos + done) % kTile;
    // Each round stops at a tile boundary. Reading 30 bytes from kTile - 10 takes 10 bytes at the
    // end of one tile and then 20 from the start of the next.
    int64_t n = std::min(count - done, kTile - offset);
    std::memcpy(Data.data() + done, slot.Data.get() + offset, static_cast<size_t>(n));
    done += n;
  }
  return static_cast<int32_t>(done);
}

// Changes cached slots only. The data reaches disk with a Commit, which SlotFor itself starts when
// the file grows by a tile.
int32_t TdwVirtualFile::FileWrite(int64_t Pos, std::span<const uint8_t> Data) {
  if (Pos < 0) return 0;
  // A write past the end first fills the gap, so that pages written out of
  // order (as a page cache flushes them) are never dropped.
  static const uint8_t kZeros[kdwTileSize] = {};
  while (Size() < Pos) {
    // Each step fills at most the rest of the current tile. With a size of 100 and Pos at kTile +
    // 50, the first step writes kTile - 100 zeros and the second 50. The inner call starts exactly
    // at the end of the file, so it does not fill again.
    int64_t gap = std::min<int64_t>(Pos - Size(), kTile - Size() % kTile);
    FileWrite(Size(), std::span(kZeros, static_cast<size_t>(gap)));
  }
  const int64_t count = static_cast<int64_t>(Data.size());
  int64_t done = 0;
  while (done < count) {
    TdwTileSlot& slot = SlotFor(Pos + done, true);
    int64_t offset = (Pos + done) % kTile;
    int64_t n = std::min(count - done, kTile - offset);
    std::memcpy(slot.Data.get() + offset, Data.data() + done, static_cast<size_t>(n));
    slot.Flags |= fpfModified;
    done += n;
    // Raised after each piece and not once at the end, because SlotFor recognises the next new
    // tile by comparing its position with the current size.
    if (Pos + done > FSize) FSize = Pos + done;
  }
  return static_cast<int32_t>(done);
}

// Finds the tile for Pos by stepping through the allocation table from StartTileNo, one link per
// full tile, without using the cached chain. A number outside the table, the end marker included,
// is damage.
int32_t TdwMasterFile::CalcTileNo(int32_t StartTileNo, int64_t Pos) {
  int32_t tile = StartTileNo;
  const int32_t tileCount = FCompoundFile.TileCount();
  for (int64_t steps = Pos / kTile; steps > 0; --steps) {
    if (tile < 0 || tile >= tileCount) FCompoundFile.Damaged();
    tile = FCompoundFile.GetEntry(tile);
  }
  if (tile < 0 || tile >= tileCount) FCompoundFile.Damaged();
  return tile;
}

// ---------------------------------------------------------------------------
// TdwCompoundFileThread

TdwCompoundFileThread::TdwCompoundFileThread(TdwCompoundFileImpl& ACompoundFile)
    : FCompoundFile(ACompoundFile), FThread([this] { Execute(); }) {}

// Ends the thread like Stop, but without throwing the message of a failed round, as a destructor
// must not throw.
TdwCompoundFileThread::~TdwCompoundFileThread() {
  {
    std::lock_guard guard(FMutex);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

// Every 50 ms tries to run LockReleaseStep, which writes changes and gives back the physical lock
// once no bracket needs it. An exception ends the thread; its text waits in FFatalMessage until
// Stop.
void TdwCompoundFileThread::Execute() {
  try {
    std::unique_lock guard(FMutex);
    while (!FTerminated) {
      FWake.wait_for(guard, std::chrono::milliseconds(50), [this] { return FTerminated; });
      if (FTerminated) break;
      // The mutex is not held during file work, so that setting FTerminated does not have to wait
      // for a flush.
      guard.unlock();
      // Never wait for the container: a round is skipped while it is busy.
      if (FCompoundFile.TryEnter()) {
        // Leaves the container also when LockReleaseStep throws; otherwise the section would stay
        // entered by a thread that has ended.
        struct TLeave {
          TdwCompoundFileImpl& Impl;
          ~TLeave() { Impl.Leave(); }
        } leave{FCompoundFile};
        FCompoundFile.LockReleaseStep();
      }
      guard.lock();
    }
  } catch (const Exception& e) {
    // The lock taken inside the try block is gone by now through unwinding, so the mutex can be
    // taken again here.
    std::lock_guard guard(FMutex);
    FFatalMessage = e.Message();
  } catch (const std::exception& e) {
    std::lock_guard guard(FMutex);
    FFatalMessage = dwUtf8ToUtf16(e.what());
  }
}

void TdwCompoundFileThread::Stop() {
  {
    std::lock_guard guard(FMutex);
    FTerminated = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  // Read without the mutex, which is sound only because the join above has ended the thread that
  // writes it.
  if (!FFatalMessage.empty()) throw EdwCompoundFileError(0, FFatalMessage);
}

// ---------------------------------------------------------------------------
// TdwCompoundFileImpl: state, header and allocation table

TdwCompoundFileImpl::TdwCompoundFileImpl() = default;

TdwCompoundFileImpl::~TdwCompoundFileImpl() {
  if (!IsOpen()) return;
  // A destructor never throws: what is still open is closed quietly.
  try {
    Close();
  } catch (...) {
  }
}

bool TdwCompoundFileImpl::IsOpen() const {
  return FHandle != nullptr && FHandle->IsOpen();
}

// Rebuilds the mode flags that correspond to how Open opens the container.
int32_t TdwCompoundFileImpl::FileMode() const {
  int32_t mode = FReadOnly ? kFmOpenRead : kFmOpenReadWrite;
  return FExclusive ? mode : mode | kFmShareDenyNone;
}

// Callers go straight on with the value they have just tested, for instance as an index, so this
// must not return.
void TdwCompoundFileImpl::Damaged() const {
  TdwDamage{kTdbeFileReadError, FFileName}.Raise();
}

void TdwCompoundFileImpl::CheckOpen() const {
  if (!IsOpen()) throw EInOutError(Format(u"Compound file \"%s\" not open.", {FFileName}), 0);
}

void TdwCompoundFileImpl::CheckWritable() const {
  CheckOpen();
  if (FReadOnly)
    throw EInOutError(Format(u"Compound file \"%s\" not open for writing.", {FFileName}), 5);
}

// Reads from disk past the cache. A part for which Read returns 0 bytes, as past the end of the
// container, comes back as zeros.
void TdwCompoundFileImpl::ReadTile(int32_t TileNo, uint8_t* Data) const {
  const int64_t pos = TileNo * kTile;
  auto readPart = [&](int64_t From, int64_t Count) {
    int32_t n = FHandle->Read(pos + From, std::span(reinterpret_cast<std::byte*>(Data + From),
                                                    static_cast<size_t>(Count)));
    if (n < 0)
      throw EInOutError(Format(u"Cannot read compound file \"%s\".", {FFileName}),
                        tvl::os::GetLastError());
    // The last tile may be short on disk.
    std::memset(Data + From + n, 0, static_cast<size_t>(Count - n));
  };
  if (TileNo == 0) {
    // Other processes hold locks on the lock bytes; that part of the buffer
    // stays as it is.
    readPart(0, kdwLockBytePosition);
    readPart(kdwMasterHeaderSize, kTile - kdwMasterHeaderSize);
  } else {
    readPart(0, kTile);
  }
}

// Writes a whole tile and throws if that fails; FileStart serves only the message.
void TdwCompoundFileImpl::WriteTile(int32_t TileNo, const uint8_t* Data, int32_t FileStart) const {
  if (FTileSize < kdwTileSize)
    throw EdwCompoundFileError(
        0, u"Fatal compound file error: Memory corruption on variable FTileSize detected.");
  // Keeps a zeroed buffer from replacing the header, which begins with the magic number.
  if (TileNo == 0 && Data[0] == 0)
    throw EdwCompoundFileError(0, u"Fatal compound file error: Writing corrupted header tile.");
  int32_t n =
      FHandle->Write(TileNo * kTile, std::span(reinterpret_cast<const std::byte*>(Data), kTile));
  if (n != kTile) {
    // A short write without an error code is reported as a full disk.
    int32_t error = n < 0 ? tvl::os::GetLastError() : tvl::os::kErrorDiskFull;
    throw EdwCompoundFileError::CreateTdbFmt(
        0, u"Fatal compound file error: Cannot commit page %d for file starting at page %d: %s",
        {TileNo, FileStart, dwUtf8ToUtf16(tvl::os::ErrorMessage(error))});
  }
}

// Relies on the master file's slot 0 being in memory from LoadHeaderTile on. Its fpfLocked flag
// keeps Commit from releasing it.
int32_t TdwCompoundFileImpl::HeaderField(int32_t Offset) {
  return TdwMemory::ReadInt32(FMasterFile->FSlots.at(0)->Data.get(), Offset);
}

// Changes the cached header and marks its tile, so the value gets to disk with the next flush of
// the master file.
void TdwCompoundFileImpl::SetHeaderField(int32_t Offset, int32_t Value) {
  TdwTileSlot& slot = *FMasterFile->FSlots.at(0);
  TdwMemory::WriteInt32(slot.Data.get(), Offset, Value);
  slot.Flags |= fpfModified;
}

int32_t TdwCompoundFileImpl::TileCount() {
  CheckOpen();
  return HeaderField(kdwHdrTileCount);
}

int32_t TdwCompoundFileImpl::FreeListHead() {
  CheckOpen();
  return HeaderField(kdwHdrFreeHead);
}

// Returns the tile that follows Tile, or a negative value at the end of a chain. The link of tile
// 5 lies 20 bytes after the master header and is read through the master file's own cache.
int32_t TdwCompoundFileImpl::GetEntry(int32_t Tile) {
  if (Tile < 0 || Tile >= TileCount()) Damaged();
  uint8_t bytes[4];
  if (FMasterFile->FileRead(kdwMasterHeaderSize + 4 * int64_t{Tile}, bytes) != 4) Damaged();
  return TdwMemory::ReadInt32(bytes, 0);
}

// Changes the cached table only; the table tile is written by the next flush of the master file.
void TdwCompoundFileImpl::SetEntry(int32_t Tile, int32_t Next) {
  if (Tile < 0 || Tile >= TileCount()) Damaged();
  uint8_t bytes[4];
  TdwMemory::WriteInt32(bytes, 0, Next);
  if (FMasterFile->FileWrite(kdwMasterHeaderSize + 4 * int64_t{Tile}, bytes) != 4) Damaged();
}

int32_t TdwCompoundFileImpl::FreePagesCount() {
  const int32_t tileCount = TileCount();
  int32_t count = 0;
  // Counting more free tiles than the container has tiles means the list loops.
  for (int32_t tile = FreeListHead(); tile >= 0; tile = GetEntry(tile))
    if (++count > tileCount) Damaged();
  return count;
}

// Appends Count tiles to the chain that ends in Last, or starts a new chain when Last is -1, and
// adds their numbers to NewTiles. Free tiles are used up first; the container grows for the rest.
// The caller must update the file's own chain and start tile.
void TdwCompoundFileImpl::AllocateTiles(int32_t Last, int32_t Count,
                                        std::vector<int32_t>& NewTiles) {
  int32_t prev = Last;
  std::unordered_set<int32_t> taken;
  auto link = [&](int32_t Tile) {
    if (prev >= 0) SetEntry(prev, Tile);
    prev = Tile;
    NewTiles.push_back(Tile);
  };
  while (Count > 0) {
    int32_t head = FreeListHead();
    if (head < 0) break;
    // Besides the range check, a tile met twice shows that the free list loops and would be handed
    // out again.
    if (head <= 1 || head >= TileCount() || !taken.insert(head).second) Damaged();
    // Read now because the next link overwrites this tile's table entry, which until then
    // continues the free list.
    int32_t next = GetEntry(head);
    link(head);
    SetHeaderField(kdwHdrFreeHead, next);
    --Count;
  }
  if (Count > 0) {
    // The container grows: first the master file gets the tiles its larger
    // table needs, then the file gets its own.
    int32_t tileCount = TileCount();
    const int64_t length = kdwMasterHeaderSize + 4 * int64_t{tileCount};
    // Number of tiles the master file needs when its table gets x more entries, rounded up.
    auto tiles = [length](int64_t x) { return (length + 4 * x + kTile - 1) / kTile; };
    std::vector<int32_t> masterChain = FMasterFile->WholeChain();
    // The master file's chain may be longer than its length needs (after
    // the container shrank); those tiles are used first.
    const int64_t have = static_cast<int64_t>(masterChain.size());
    // Each tile added to the master file needs a table entry itself, so j is raised until table
    // and tiles fit, with one entry to spare. If the last master tile has room for 4 more entries,
    // Count = 3 gives j = 0, while Count = 4 gives j = 1.
    int32_t j = 0;
    while (have + j < tiles(Count + j + 1))
      ++j;
    // Size and tile count are raised before any entry is written, since SetEntry and FileRead
    // refuse what lies beyond them.
    FMasterFile->FSize = length + 4 * int64_t{j + Count};
    SetHeaderField(kdwHdrTileCount, tileCount + j + Count);
    for (int32_t i = 0; i < j; ++i) {
      int32_t tile = tileCount + i;
      // The new master tiles enter the chain and the cache before the table is changed, because
      // the entries written below may lie in these very tiles.
      FMasterFile->FChain.push_back(tile);
      // Passing -1 gives a zeroed buffer without reading from a place the container does not reach
      // yet; the real number is set right after.
      TdwTileSlot& slot =
          FMasterFile->MakeSlot(static_cast<int64_t>(FMasterFile->FChain.size()) - 1, -1, 0);
      slot.TileNo = tile;
      slot.Flags = fpfModified;
    }
    if (j > 0) {
      int32_t masterPrev = masterChain.back();
      for (int32_t i = 0; i < j; ++i) {
        SetEntry(masterPrev, tileCount + i);
        masterPrev = tileCount + i;
      }
      SetEntry(masterPrev, -1);
    }
    // The file's tiles come after those of the master file. With 10 tiles, j = 1 and Count = 2,
    // tile 10 goes to the master file, tiles 11 and 12 to the file, and the new count is 13.
    for (int32_t i = 0; i < Count; ++i)
      link(tileCount + j + i);
  }
  if (prev >= 0 && !NewTiles.empty()) SetEntry(prev, -1);
}

// Unlinks one tile wherever it stands in the free list, by joining its neighbours, or by moving
// the head when it is first. If the tile is not in the list, nothing changes.
void TdwCompoundFileImpl::TakeOutOfFreeChain(int32_t Tile) {
  const int32_t tileCount = TileCount();
  int32_t prev = -1;
  int32_t steps = 0;
  for (int32_t tile = FreeListHead(); tile >= 0; prev = tile, tile = GetEntry(tile)) {
    if (++steps > tileCount) Damaged();
    if (tile != Tile) continue;
    int32_t next = GetEntry(tile);
    if (prev < 0)
      SetHeaderField(kdwHdrFreeHead, next);
    else
      SetEntry(prev, next);
    SetEntry(tile, kdwNoTile);
    return;
  }
}

// ---------------------------------------------------------------------------
// Committing and flushing

void TdwCompoundFileImpl::Commit(TdwVirtualFile& File, bool Release) {
  // Clears FCommitting even when a write throws, since Flush skips the commit of a file that has
  // the flag set.
  struct TCommitting {
    TdwVirtualFile& F;
    ~TCommitting() { F.FCommitting = false; }
  } committing{File};
  File.FCommitting = true;
  // The pointers stay valid although AllocateTiles may add slots to a map, because the slots
  // themselves do not move.
  std::vector<TdwTileSlot*> dirty;
  for (auto& [index, slot] : File.FSlots)
    if ((slot->Flags & (fpfNew | fpfModified)) != 0) dirty.push_back(slot.get());
  const bool master = &File == FMasterFile;
  std::sort(dirty.begin(), dirty.end(), [master](const TdwTileSlot* a, const TdwTileSlot* b) {
    // The master file's header goes last, so that it never claims tiles
    // that are not on disk yet.
    return master ? a->StartPos > b->StartPos : a->StartPos < b->StartPos;
  });
  for (TdwTileSlot* slot : dirty) {
    // A new slot gets its tile only now. Files are processed in ascending position, so each new
    // tile is appended to the chain in the order of the data.
    if ((slot->Flags & fpfNew) != 0) {
      const std::vector<int32_t>& chain = File.WholeChain();
      std::vector<int32_t> tiles;
      AllocateTiles(chain.empty() ? -1 : chain.back(), 1, tiles);
      // Tested before the push below, as chain refers to the very vector that grows there.
      if (chain.empty()) File.FStartPageNo = tiles[0];
      File.FChain.push_back(tiles[0]);
      slot->TileNo = tiles[0];
      slot->Flags &= ~fpfNew;
    }
    slot->Flags &= ~fpfModified;
    WriteTile(slot->TileNo, slot->Data.get(), File.FStartPageNo);
  }
  if (Release) {
    // Locked slots stay; for the master file this keeps the header tile in memory.
    for (auto it = File.FSlots.begin(); it != File.FSlots.end();) {
      if ((it->second->Flags & fpfLocked) == 0) {
        FSpareBuffers.push_back(std::move(it->second->Data));
        it = File.FSlots.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Copies size and start tile into the file's directory entry, which only changes the directory's
// cache; the directory has to be flushed after it. An invalidated object is skipped, as then the
// entry is the one that holds the truth.
void TdwCompoundFileImpl::UpdateEntry(TdwVirtualFile& File) {
  if (File.FDirectory == nullptr || File.FSize < 0) return;
  TdwVirtualFile& dir = *File.FDirectory;
  uint8_t bytes[kdwDirEntrySize];
  // The whole entry is read first, so that name, flags and creation time are written back
  // unchanged.
  if (dir.FileRead(int64_t{File.FDirIndex} * kdwDirEntrySize, bytes) != kdwDirEntrySize) Damaged();
  int32_t first = File.FStartPageNo;
  // Nothing differs, so the directory is not marked as changed and the change time stays.
  // Overwriting data without altering size or start tile does not move that time.
  if (TdwMemory::ReadInt64(bytes, kEntSize) == File.FSize &&
      TdwMemory::ReadInt32(bytes, kEntFirstTile) == first)
    return;
  TdwMemory::WriteInt64(bytes, kEntSize, File.FSize);
  TdwMemory::WriteDouble(bytes, kEntChanged, TdbNow());
  TdwMemory::WriteInt32(bytes, kEntFirstTile, first);
  dir.FileWrite(int64_t{File.FDirIndex} * kdwDirEntrySize, bytes);
}

// Writes the changed tiles of one object and then records its size where it belongs: in the header
// for the root, in the directory entry for the others.
void TdwCompoundFileImpl::Flush(TdwVirtualFile& File) {
  if (&File == FMasterFile) {
    // Twice: the first pass may change table entries of tiles it wrote.
    Commit(File, false);
    Commit(File, false);
    return;
  }
  if (&File == FRootDir) {
    // The root has no directory entry. The new size lies in the master file's cache until that is
    // flushed.
    if (HeaderField(kdwHdrRootSize) != File.Size())
      SetHeaderField(kdwHdrRootSize, static_cast<int32_t>(File.Size()));
    Commit(File, false);
    return;
  }
  if (!File.FCommitting) Commit(File, false);
  // After the commit, because committing the first tile of an empty file sets the start tile the
  // entry must name.
  UpdateEntry(File);
}

void TdwCompoundFileImpl::FlushAll() {
  // Deepest first, so that every entry a flush changes is written by the
  // flush of its directory after it.
  std::vector<std::pair<int32_t, TdwVirtualFile*>> files;
  for (auto& file : FVirtualFiles) {
    if (!file || file.get() == FMasterFile || file.get() == FRootDir) continue;
    int32_t depth = 0;
    // Counts the directories above the object: something directly in the root has depth 1,
    // something in "\a" has depth 2.
    for (TdwVirtualFile* d = file->FDirectory; d != nullptr; d = d->FDirectory)
      ++depth;
    files.emplace_back(depth, file.get());
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [depth, file] : files)
    Flush(*file);
  // The root follows the objects whose entries it holds, and the master file comes last because
  // the flushes before it may allocate tiles and change header fields.
  Flush(*FRootDir);
  Flush(*FMasterFile);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TdwCompoundFileImpl::NewFile() {
  tvl::os::File file;
  // Exclusive, so that a container open anywhere is never emptied.
  if (!file.Open(DiskName(FFileName), tvl::os::FileAccess::ReadWrite,
                 tvl::os::FileCreate::CreateAlways, tvl::os::FileShare::Exclusive))
    throw EInOutError(Format(u"Cannot create file %s.", {FFileName}), tvl::os::GetLastError());
  // A full first tile and one empty directory entry, which is the whole second tile on disk;
  // ReadTile supplies the rest as zeros.
  std::vector<uint8_t> bytes(kTile + kdwDirEntrySize, 0);
  uint8_t* p = bytes.data();
  TdwMemory::WriteInt32(p, 0, kdwCompoundMagic);
  TdwMemory::WriteInt32(p, 4, kdwCompoundVersion);
  TdwMemory::WriteInt32(p, 8, kdwTileSize);
  TdwMemory::WriteInt32(p, kdwHdrTileCount, 2);
  TdwMemory::WriteInt32(p, kdwHdrRootSize, kdwDirEntrySize);
  TdwMemory::WriteInt32(p, kdwHdrFreeHead, kdwNoTile);
  TdwMemory::WriteInt32(p, kdwHdrChangeCounter, 0);
  // The master file and the root directory are one tile long each, so both table entries are end
  // marks. The count of 2 above covers just these two.
  TdwMemory::WriteInt32(p, kdwMasterHeaderSize, -1);
  TdwMemory::WriteInt32(p, kdwMasterHeaderSize + 4, -1);
  // The root's only entry has an empty name and so counts as free; the first NewEntry takes it.
  TdwMemory::WriteInt32(p, kTile + kEntFirstTile, -1);
  // The lock bytes belong to other processes' locks; they are left out.
  auto write = [&](int64_t From, int64_t To) {
    return file.Write(From, std::as_bytes(std::span(bytes.data() + From, To - From))) == To - From;
  };
  if (!write(0, kdwLockBytePosition) ||
      !write(kdwMasterHeaderSize, static_cast<int64_t>(bytes.size())))
    throw EInOutError(Format(u"Cannot create file %s.", {FFileName}), tvl::os::GetLastError());
}

void TdwCompoundFileImpl::ValidateHeader(const uint8_t* Header, int64_t ContainerSize) const {
  if (TdwMemory::ReadInt32(Header, 0) != kdwCompoundMagic)
    throw EInOutError(Format(u"File %s is not a valid vazudid Compound file.", {FFileName}), 0);
  int32_t version = TdwMemory::ReadInt32(Header, 4);
  // Lower version numbers are accepted; only newer ones are refused.
  if (version > kdwCompoundVersion)
    throw EInOutError(
        Format(u"Do not support vazudid Compound file version %d (%s).", {version, FFileName}), 0);
  // The container's size is rounded up to whole tiles. A new container has kTile + kdwDirEntrySize
  // bytes, which counts as the 2 tiles its header names.
  int32_t tileCount = TdwMemory::ReadInt32(Header, kdwHdrTileCount);
  // The table never describes more tiles than the container holds.
  if (tileCount < 2 || tileCount > (ContainerSize + kTile - 1) / kTile ||
      TdwMemory::ReadInt32(Header, kdwHdrRootSize) < 0)
    Damaged();
}

// Rereads tile 0 and resets what the master file object derives from it. It is used both for
// opening and for reloading after another process wrote.
void TdwCompoundFileImpl::LoadHeaderTile() {
  auto it = FMasterFile->FSlots.find(0);
  TdwTileSlot& slot =
      it != FMasterFile->FSlots.end() ? *it->second : FMasterFile->MakeSlot(0, 0, fpfLocked);
  // Sets the flags anew, which also clears fpfModified: the buffer is about to equal the disk.
  slot.Flags = fpfLocked;
  ReadTile(0, slot.Data.get());
  ValidateHeader(slot.Data.get(), FHandle->Size());
  // The master file has no stored size; it follows from the tile count at 4 bytes a tile. With 2
  // tiles it is the master header plus 8 bytes.
  FMasterFile->FSize = kdwMasterHeaderSize + 4 * int64_t{HeaderField(kdwHdrTileCount)};
  // Only tile 0 is known at first; the rest of the chain is read from the table when needed.
  FMasterFile->FChain.assign(1, 0);
  FMasterFile->FChainComplete = false;
}

// Opens the container, loads header and root under a read lock, releases that lock and starts the
// thread. Later access takes its lock in a bracket, where ChangeCheck notices what others wrote in
// between. Calling it on an open container does nothing.
void TdwCompoundFileImpl::Open(int32_t ClientHdl) {
  if (IsOpen()) return;
  auto file = std::make_unique<tvl::os::File>();
  if (!file->Open(DiskName(FFileName),
                  FReadOnly ? tvl::os::FileAccess::Read : tvl::os::FileAccess::ReadWrite,
                  tvl::os::FileCreate::OpenExisting,
                  FExclusive ? tvl::os::FileShare::Exclusive : tvl::os::FileShare::DenyNone))
    throw EInOutError(Format(u"Cannot open file %s.", {FFileName}), tvl::os::GetLastError());
  std::lock_guard guard(FCriticalSection);
  FHandle = std::move(file);
  // Client handles start at 1, list positions at 0.
  TLockSlot& slot = FLocks.at(static_cast<size_t>(ClientHdl - 1));
  try {
    if (TakePhysicalLock(false) != 0)
      throw EInOutError(Format(u"Cannot lock file %s.", {FFileName}), 32);
    FPhysicalLockType = TdwPhysicalLockType::pltRead;
    ++slot.ReadLocks;
    // The start of the header is checked before any object is built on it.
    uint8_t header[28] = {};
    if (FHandle->Read(0, std::as_writable_bytes(std::span(header))) != 28)
      throw EInOutError(Format(u"File %s is not a valid vazudid Compound file.", {FFileName}), 0);
    ValidateHeader(header, FHandle->Size());
    auto master = std::make_unique<TdwMasterFile>(*this, nullptr, -1, 0, 0);
    // FMasterFile and FRootDir are plain pointers; FVirtualFiles owns both objects. The master
    // file comes first, as the root's size is read from the header tile it caches.
    FMasterFile = master.get();
    FVirtualFiles.push_back(std::move(master));
    LoadHeaderTile();
    auto root =
        std::make_unique<TdwVirtualDirectory>(*this, nullptr, -1, 1, HeaderField(kdwHdrRootSize));
    FRootDir = root.get();
    FVirtualFiles.push_back(std::move(root));
    --slot.ReadLocks;
    ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
    FCompoundFileThread = std::make_unique<TdwCompoundFileThread>(*this);
  } catch (...) {
    slot.ReadLocks = 0;
    // ReleasePhysicalLock looks at the type to know what to unlock, so the type is reset only
    // afterwards.
    if (FPhysicalLockType != TdwPhysicalLockType::pltNone) ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
    CloseContainer();
    throw;
  }
  std::this_thread::yield();
}

// Discards the objects and their slots without writing anything; flushing is the caller's
// business. Without the handle, IsOpen is false.
void TdwCompoundFileImpl::CloseContainer() {
  FVirtualFiles.clear();
  FMasterFile = nullptr;
  FRootDir = nullptr;
  FSpareBuffers.clear();
  FHandle.reset();
}

void TdwCompoundFileImpl::StopThread() {
  if (!FCompoundFileThread) return;
  // Taken out of the member first, so the thread object is destroyed here even when Stop throws.
  std::unique_ptr<TdwCompoundFileThread> thread = std::move(FCompoundFileThread);
  thread->Stop();
}

// Closes the container even when steps on the way fail; the first failure is kept and thrown at
// the end.
void TdwCompoundFileImpl::Close() {
  if (!IsOpen()) return;
  std::exception_ptr failure;
  try {
    StopThread();
  } catch (...) {
    failure = std::current_exception();
  }
  bool held = false;
  {
    std::lock_guard guard(FCriticalSection);
    try {
      // With the thread gone, this does the last flush and unlock, provided no client has a
      // bracket open.
      LockReleaseStep();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // A lock that is still there after a successful step belongs to an open bracket. It is
    // released all the same and reported once the container is closed.
    held = FPhysicalLockType != TdwPhysicalLockType::pltNone;
    if (held) ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
    CloseContainer();
  }
  if (failure) std::rethrow_exception(failure);
  if (held) throw EInOutError(u"Closing compound file with active lock.", 0);
}

// ---------------------------------------------------------------------------
// Locking

int32_t TdwCompoundFileImpl::AddClient() {
  // Hands out a slot in FLocks and returns its position plus 1. A ReadLocks of -1 marks a slot as
  // free, while 0 means a client without open brackets.
  std::lock_guard guard(FCriticalSection);
  for (size_t i = 0; i < FLocks.size(); ++i) {
    if (FLocks[i].ReadLocks == -1) {
      FLocks[i] = {0, 0};
      return static_cast<int32_t>(i) + 1;
    }
  }
  size_t first = FLocks.size();
  // Grows by ten at once; only the first new slot is taken here.
  FLocks.resize(first + 10);
  FLocks[first] = {0, 0};
  return static_cast<int32_t>(first) + 1;
}

// Frees the client's slot and closes the container when no other client is left. Returns whether
// it closed it.
bool TdwCompoundFileImpl::RemoveClient(int32_t ClientHdl) {
  std::lock_guard guard(FCriticalSection);
  bool others = false;
  for (size_t i = 0; i < FLocks.size(); ++i)
    if (static_cast<int32_t>(i) + 1 != ClientHdl && FLocks[i].ReadLocks >= 0) others = true;
  if (ClientHdl >= 1 && static_cast<size_t>(ClientHdl) <= FLocks.size())
    FLocks[static_cast<size_t>(ClientHdl) - 1] = {-1, -1};
  if (others) return false;
  // Runs with the section held. Stopping the thread cannot block on that, because the thread only
  // tries to enter and skips its round otherwise.
  Close();
  return true;
}

// Returns the first client with a matching open bracket, or 0. As handles start at 1, an
// ExcludeClient of 0 excludes nobody.
int32_t TdwCompoundFileImpl::OthersHold(bool Readers, bool Writers, int32_t ExcludeClient) const {
  for (size_t i = 0; i < FLocks.size(); ++i) {
    int32_t client = static_cast<int32_t>(i) + 1;
    if (client == ExcludeClient) continue;
    if ((Readers && FLocks[i].ReadLocks > 0) || (Writers && FLocks[i].WriteLocks > 0))
      return client;
  }
  return 0;
}

// Locks a range of bytes in the container against other processes. A reader locks one byte of the
// range and a writer the whole of it, so several readers can coexist while a writer has to wait
// for them. Returns 0 or a negative error code.
int32_t TdwCompoundFileImpl::TakePhysicalLock(bool Write) {
  // An exclusively opened container has no other users, so no byte locks are needed.
  if (FExclusive) return 0;
  // The random part keeps competing processes from retrying in step.
  auto pause = [] { dwSleep(10 + tvl::os::Random(10)); };
  if (Write) {
    for (int32_t attempt = 0; attempt <= kRetries; ++attempt) {
      if (attempt > 0) pause();
      if (dwLockFile(*FHandle, kdwLockBytePosition, kdwLockBytePosition + kdwLockByteCount, true)) {
        FLockPosition = kdwLockBytePosition;
        return 0;
      }
      // Only a conflict with another lock is worth a retry; other errors mean that locking does
      // not work here.
      if (dwGetLastError() != tvl::os::kErrorLockViolation) return -kdwErrorNoLockingSupport;
    }
    return -tvl::os::kErrorSharingViolation;
  }
  // Starts with the byte that worked last time, and with the first one if that position is out of
  // range.
  int32_t position = FLockPosition;
  if (position < kdwLockBytePosition || position >= kdwLockBytePosition + kdwLockByteCount)
    position = kdwLockBytePosition;
  for (int32_t round = 0; round < kRetries;) {
    if (dwLockFile(*FHandle, position, position + 1, false)) {
      FLockPosition = position;
      return 0;
    }
    if (dwGetLastError() != tvl::os::kErrorLockViolation) return -kdwErrorNoLockingSupport;
    if (position < kdwLockBytePosition + kdwLockByteCount - 1) {
      ++position;
      continue;
    }
    // A round ends after the last byte has failed, so moving from byte to byte costs no pause;
    // only a full pass does.
    ++round;
    if (round < kRetries) pause();
    position = kdwLockBytePosition;
  }
  return -tvl::os::kErrorSharingViolation;
}

// Unlocks exactly the range TakePhysicalLock locked, told by FPhysicalLockType and FLockPosition.
// The caller sets the type to pltNone afterwards, not before.
void TdwCompoundFileImpl::ReleasePhysicalLock() {
  if (FExclusive) return;
  if (FPhysicalLockType == TdwPhysicalLockType::pltWrite)
    dwUnlockFile(*FHandle, kdwLockBytePosition, kdwLockBytePosition + kdwLockByteCount, true);
  else if (FPhysicalLockType == TdwPhysicalLockType::pltRead)
    dwUnlockFile(*FHandle, FLockPosition, FLockPosition + 1, false);
}

// Another process has changed the container, so the cached tiles and chains are thrown away. The
// objects stay, and files read size and start tile again from their entries on the next use.
void TdwCompoundFileImpl::ReloadAfterChange() {
  for (auto& file : FVirtualFiles)
    if (file) file->Invalidate();
  FMasterFile->FSize = kdwMasterHeaderSize;
  LoadHeaderTile();
  // The root has no entry to reload from: its start tile is fixed and its size stands in the
  // header.
  FRootDir->FStartPageNo = 1;
  FRootDir->FSize = HeaderField(kdwHdrRootSize);
}

// Compares the change counter on disk, read past the cache, with the cached one and reloads if
// they differ. It must run right after a physical lock is taken, before cached data is used.
void TdwCompoundFileImpl::ChangeCheck() {
  uint8_t bytes[4];
  if (FHandle->Read(kdwHdrChangeCounter, std::as_writable_bytes(std::span(bytes))) != 4) Damaged();
  int32_t onDisk = TdwMemory::ReadInt32(bytes, 0);
  if (onDisk != HeaderField(kdwHdrChangeCounter)) ReloadAfterChange();
  // Taken over without marking the tile changed.
  TdwMemory::WriteInt32(FMasterFile->FSlots.at(0)->Data.get(), kdwHdrChangeCounter, onDisk);
}

bool TdwCompoundFileImpl::GrantRead(TLockSlot& Slot) {
  if (Slot.ReadLocks > 0 || Slot.WriteLocks > 0) {
    // A failed write-lock attempt may have left the process without a
    // physical lock: reads never go on without one.
    if (FPhysicalLockType != TdwPhysicalLockType::pltNone) return true;
  } else {
    // Within the process, another client's open write bracket keeps new readers out.
    if (OthersHold(false, true, 0) != 0) return false;
    // The physical lock belongs to the process, so one taken for another client serves this one
    // too.
    if (FPhysicalLockType != TdwPhysicalLockType::pltNone) return true;
  }
  if (TakePhysicalLock(false) != 0) return false;
  FPhysicalLockType = TdwPhysicalLockType::pltRead;
  ChangeCheck();
  return true;
}

// Grants a write only when no other client of this process has a bracket open, and then takes the
// lock against other processes. The client's own read brackets do not stand in the way.
bool TdwCompoundFileImpl::GrantWrite(TLockSlot& Slot, int32_t ClientHdl) {
  if (Slot.WriteLocks > 0) return true;
  if (OthersHold(true, true, ClientHdl) != 0) return false;
  if (FPhysicalLockType == TdwPhysicalLockType::pltWrite) return true;
  if (FPhysicalLockType == TdwPhysicalLockType::pltRead) {
    // The write lock covers the byte this process itself has locked for reading, so that byte is
    // freed first. Another process may write in between, which is why ChangeCheck follows below.
    ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
  }
  if (TakePhysicalLock(true) == 0) {
    FPhysicalLockType = TdwPhysicalLockType::pltWrite;
    ChangeCheck();
    // Raised once for each physical write lock, not for each bracket. If disk and cache say 7, the
    // next flush writes 8, and a process still holding 7 reloads at its next lock.
    SetHeaderField(kdwHdrChangeCounter, HeaderField(kdwHdrChangeCounter) + 1);
    return true;
  }
  // The write failed, but the read lock was given up for it. It is taken back for brackets that
  // are still open, and the result stays false.
  if (Slot.ReadLocks > 0 && TakePhysicalLock(false) == 0) {
    // The client's reads keep their lock.
    FPhysicalLockType = TdwPhysicalLockType::pltRead;
    ChangeCheck();
  }
  return false;
}

// On success the critical section stays entered until CloseBracket, so the same thread must close
// what it opened. On refusal or exception it is left here.
bool TdwCompoundFileImpl::OpenBracket(int32_t ClientHdl, bool Write) {
  FCriticalSection.Enter();
  bool granted = false;
  try {
    CheckOpen();
    TLockSlot& slot = FLocks.at(static_cast<size_t>(ClientHdl - 1));
    granted = Write ? GrantWrite(slot, ClientHdl) : GrantRead(slot);
    // Brackets nest: the count goes up with each one, and the grant functions pass a client that
    // already has one.
    if (granted) ++(Write ? slot.WriteLocks : slot.ReadLocks);
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
  if (!granted) FCriticalSection.Leave();
  return granted;
}

// A handle that is out of range is treated like a bracket that was never opened.
void TdwCompoundFileImpl::CloseBracket(int32_t ClientHdl, bool Write) {
  std::lock_guard guard(FCriticalSection);
  TLockSlot* slot = ClientHdl >= 1 && static_cast<size_t>(ClientHdl) <= FLocks.size()
                        ? &FLocks[static_cast<size_t>(ClientHdl) - 1]
                        : nullptr;
  int16_t* count = slot == nullptr ? nullptr : Write ? &slot->WriteLocks : &slot->ReadLocks;
  if (count == nullptr || *count <= 0)
    throw EdwCompoundFileError(
        0, Write ? u"EndWrite without BeginWrite called." : u"EndRead without BeginRead called.");
  --*count;
  // Leaves the section entered by OpenBracket; the guard's own entry ends with the function. The
  // physical lock is kept, so that brackets in quick succession do not lock and unlock the file
  // each time.
  FCriticalSection.Leave();
}

// Must run inside the critical section. When the last write bracket is closed it flushes and then
// releases the lock, in that order, so that other processes do not read a half-written state. A
// read lock goes once no bracket is open.
void TdwCompoundFileImpl::LockReleaseStep() {
  if (!IsOpen()) return;
  if (FPhysicalLockType == TdwPhysicalLockType::pltWrite && OthersHold(false, true, 0) == 0) {
    FlushAll();
    ChangeCheck();
    ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
    // Read brackets are still open, so the write lock becomes a read lock. Between releasing and
    // taking it another process may have written, hence the second ChangeCheck.
    if (OthersHold(true, false, 0) != 0) {
      if (TakePhysicalLock(false) != 0)
        throw EdwCompoundFileError(0, u"Could not downgrade compound file locking");
      FPhysicalLockType = TdwPhysicalLockType::pltRead;
      ChangeCheck();
    }
  } else if (FPhysicalLockType == TdwPhysicalLockType::pltRead && OthersHold(true, true, 0) == 0) {
    ReleasePhysicalLock();
    FPhysicalLockType = TdwPhysicalLockType::pltNone;
  }
}

// ---------------------------------------------------------------------------
// Directories and objects

TdwDirEntry TdwCompoundFileImpl::ReadEntry(TdwVirtualFile& Dir, int32_t Index) {
  // Turns the packed bytes of one entry into a TdwDirEntry. The name ends at its first zero byte
  // or at the length limit; an empty name means the entry is free.
  uint8_t bytes[kdwDirEntrySize];
  if (Dir.FileRead(int64_t{Index} * kdwDirEntrySize, bytes) != kdwDirEntrySize) Damaged();
  TdwDirEntry entry;
  size_t length = 0;
  while (length < kdwMaxEntryName && bytes[kEntName + length] != 0)
    ++length;
  entry.Name = AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), length));
  entry.Flags = bytes[kEntFlags];
  entry.Size = TdwMemory::ReadInt64(bytes, kEntSize);
  entry.Created = TdwMemory::ReadDouble(bytes, kEntCreated);
  entry.Changed = TdwMemory::ReadDouble(bytes, kEntChanged);
  entry.FirstTile = TdwMemory::ReadInt32(bytes, kEntFirstTile);
  return entry;
}

void TdwCompoundFileImpl::WriteEntry(TdwVirtualFile& Dir, int32_t Index, const TdwDirEntry& Entry) {
  // Starts from zeros, so that bytes no field covers, and the rest of a short name, have a defined
  // value on disk.
  uint8_t bytes[kdwDirEntrySize] = {};
  dwStrToPAnsiBuf(reinterpret_cast<char*>(bytes), Entry.Name, kdwMaxEntryName);
  bytes[kEntFlags] = Entry.Flags;
  TdwMemory::WriteInt64(bytes, kEntSize, Entry.Size);
  TdwMemory::WriteDouble(bytes, kEntCreated, Entry.Created);
  TdwMemory::WriteDouble(bytes, kEntChanged, Entry.Changed);
  TdwMemory::WriteInt32(bytes, kEntFirstTile, Entry.FirstTile);
  Dir.FileWrite(int64_t{Index} * kdwDirEntrySize, bytes);
}

void TdwCompoundFileImpl::ClearEntry(TdwVirtualFile& Dir, int32_t Index) {
  // An empty name makes the position available to NewEntry. The directory does not get shorter.
  TdwDirEntry cleared;
  cleared.FirstTile = kdwNoTile;
  WriteEntry(Dir, Index, cleared);
}

// Counts positions, free ones included, so callers have to skip entries with empty names.
int32_t TdwCompoundFileImpl::EntryCount(TdwVirtualFile& Dir) {
  int64_t count = Dir.Size() / kdwDirEntrySize;
  if (count > INT32_MAX) Damaged();
  return static_cast<int32_t>(count);
}

// Returns the index of the first entry from From on with this name, case ignored, or -1. An empty
// Name finds the first free entry, which NewEntry relies on.
int32_t TdwCompoundFileImpl::FindEntry(TdwVirtualFile& Dir, std::u16string_view Name,
                                       int32_t From) {
  const std::string stored = StoredName(Name);
  const std::string key = stored.empty() ? std::string() : NameKey(stored);
  const int32_t count = EntryCount(Dir);
  char bytes[kEntNameBytes];
  for (int32_t i = std::max(From, 0); i < count; ++i) {
    if (Dir.FileRead(int64_t{i} * kdwDirEntrySize,
                     std::span(reinterpret_cast<uint8_t*>(bytes), kEntNameBytes)) != kEntNameBytes)
      Damaged();
    std::string_view name(bytes, strnlen(bytes, kdwMaxEntryName));
    // A free entry matches only a search for a free entry, and a used one only a search by name.
    if (name.empty() != stored.empty()) continue;
    // Equal bytes are tested first, as building the key converts the name twice.
    if (stored.empty() || name == stored || NameKey(name) == key) return i;
  }
  return -1;
}

// Does not look for an existing entry of the same name; the caller has to do that first. The
// object starts without tiles and gets its first when data is committed.
int32_t TdwCompoundFileImpl::NewEntry(TdwVirtualFile& Dir, std::u16string_view Name,
                                      uint8_t Flags) {
  TdwDirEntry entry;
  entry.Name = Name;
  entry.Flags = Flags;
  entry.Created = entry.Changed = TdbNow();
  entry.FirstTile = -1;
  int32_t index = FindEntry(Dir, u"");
  // No free position: writing at the index just past the last entry makes the directory longer.
  if (index < 0) index = EntryCount(Dir);
  WriteEntry(Dir, index, entry);
  return index;
}

void TdwCompoundFileImpl::Erase(TdwVirtualFile& File) {
  SetFileSize(File, 0);
  // Directory and index are copied before Drop destroys File. The tiles are released first, while
  // the object still knows its chain.
  TdwVirtualDirectory* dir = File.FDirectory;
  int32_t index = File.FDirIndex;
  Drop(&File);
  ClearEntry(*dir, index);
}

// Takes over the object and puts it in a position that Drop left empty, if there is one.
TdwVirtualFile* TdwCompoundFileImpl::Register(std::unique_ptr<TdwVirtualFile> File) {
  TdwVirtualFile* result = File.get();
  for (auto& position : FVirtualFiles) {
    if (!position) {
      position = std::move(File);
      return result;
    }
  }
  FVirtualFiles.push_back(std::move(File));
  return result;
}

TdwVirtualFile* TdwCompoundFileImpl::ObjectOf(TdwVirtualDirectory* Dir, int32_t Index) {
  // One entry has at most one object, so that everybody who opens the file shares the same cached
  // tiles and size.
  for (auto& file : FVirtualFiles)
    if (file && file->FDirectory == Dir && file->FDirIndex == Index) return file.get();
  TdwDirEntry entry = ReadEntry(*Dir, Index);
  if (entry.Size < 0) Damaged();
  int32_t first = entry.FirstTile < 0 ? -1 : entry.FirstTile;
  if (entry.IsDirectory())
    return Register(std::make_unique<TdwVirtualDirectory>(*this, Dir, Index, first, entry.Size));
  return Register(std::make_unique<TdwVirtualFile>(*this, Dir, Index, first, entry.Size));
}

// Destroys the object without writing its slots and without looking at its reference count; both
// are up to the caller.
void TdwCompoundFileImpl::Drop(TdwVirtualFile* File) {
  // Objects below a directory go with it, so that none keeps a dangling
  // directory.
  for (auto& file : FVirtualFiles)
    if (file && file->FDirectory == File) Drop(file.get());
  for (auto& file : FVirtualFiles) {
    if (file.get() == File) {
      for (auto& [index, slot] : file->FSlots)
        FSpareBuffers.push_back(std::move(slot->Data));
      // The position is emptied and not erased, because an outer Drop may be iterating over the
      // same list.
      file.reset();
      return;
    }
  }
}

// Returns the directory that contains the last name of Path, not the object Path names. For
// "\a\b\c" it finds "\a" by calling itself with "\a\b" and then looks up "b" there. Gives null
// when a part is missing or is a file.
TdwVirtualDirectory* TdwCompoundFileImpl::DirectoryOfPath(std::u16string_view Path) {
  std::u16string_view path = StripTrailingDelims(Path);
  if (IsRootPath(path)) return FRootDir;
  std::u16string_view dir = DirPart(path);
  // Happens for a path that ends in a colon, such as "c:", which has no part in front to go on
  // with.
  if (dir == path)
    throw EInOutError(Format(u"\"%s\" is an invalid directory name", {std::u16string(Path)}), 0);
  // The directory named by the directory part.
  std::u16string_view dirPath = StripTrailingDelims(dir);
  if (IsRootPath(dirPath)) return FRootDir;
  TdwVirtualDirectory* parent = DirectoryOfPath(dirPath);
  if (parent == nullptr) return nullptr;
  int32_t index = FindEntry(*parent, LastName(dirPath));
  if (index < 0) return nullptr;
  TdwVirtualFile* object = ObjectOf(parent, index);
  return object->IsDirectory() ? static_cast<TdwVirtualDirectory*>(object) : nullptr;
}

// Returns the object Path names, creating it from its entry if needed, or null if it does not
// exist. The root has no entry and is answered directly.
TdwVirtualFile* TdwCompoundFileImpl::ObjectOfPath(std::u16string_view Path) {
  std::u16string_view path = StripTrailingDelims(Path);
  if (IsRootPath(path)) return FRootDir;
  TdwVirtualDirectory* dir = DirectoryOfPath(path);
  if (dir == nullptr) return nullptr;
  std::u16string_view name = LastName(path);
  if (name.empty()) return nullptr;
  int32_t index = FindEntry(*dir, name);
  return index < 0 ? nullptr : ObjectOf(dir, index);
}

bool TdwCompoundFileImpl::HasOpenFiles() const {
  for (const auto& file : FVirtualFiles)
    if (file && file->FRefCount > 0) return true;
  return false;
}

// A bare name is placed in the root: "a.txt" becomes "\a.txt". Anything with a separator or colon
// stays as it is.
std::u16string TdwCompoundFileImpl::ExpandFileName(std::u16string_view FileName) const {
  for (char16_t c : FileName)
    if (IsDelim(c) || c == u':') return std::u16string(FileName);
  return u"\\" + std::u16string(FileName);
}

void TdwCompoundFileImpl::ReleaseObject(TdwVirtualFile* File) {
  std::lock_guard guard(FCriticalSection);
  File->Release();
  if (File->RefCount() > 0) return;
  // With no write bracket open this already flushes the changes, so the test below finds something
  // only while the write lock is kept.
  LockReleaseStep();
  // Someone still writes: the file's changed tiles go to disk now rather
  // than being lost with the object.
  bool dirty = false;
  for (auto& [index, slot] : File->FSlots)
    if ((slot->Flags & (fpfNew | fpfModified)) != 0) dirty = true;
  if (dirty) Flush(*File);
  // The root and the master file live as long as the container is open.
  if (File != FRootDir && File != FMasterFile) Drop(File);
}

// ---------------------------------------------------------------------------
// Resizing

void TdwCompoundFileImpl::SetFileSize(TdwVirtualFile& File, int64_t Size) {
  CheckWritable();
  // Rounded up: a size of 0 needs no tile, 1 and kTile need one, kTile + 1 needs two.
  const int64_t need = (Size + kTile - 1) / kTile;
  File.DropSlots(need);
  // A copy, as File.FChain is changed below while the old chain is still needed.
  std::vector<int32_t> chain = File.WholeChain();
  if (static_cast<int64_t>(chain.size()) > need) {
    const size_t keep = static_cast<size_t>(need);
    // Puts the cut-off end of the chain in front of the free list as a whole. With chain 4, 7, 9,
    // free head 3 and one tile kept, tile 9 now links to 3, the head becomes 7 and tile 4 ends the
    // file; the free list is 7, 9, 3.
    SetEntry(chain.back(), FreeListHead());
    SetHeaderField(kdwHdrFreeHead, chain[keep]);
    if (keep > 0)
      SetEntry(chain[keep - 1], -1);
    else
      File.FStartPageNo = -1;
    File.FChain.resize(keep);
    // Free tiles at the end of the container are given back.
    std::unordered_set<int32_t> free;
    const int32_t tileCount = TileCount();
    for (int32_t tile = FreeListHead(); tile >= 0; tile = GetEntry(tile))
      if (!free.insert(tile).second || static_cast<int32_t>(free.size()) > tileCount) Damaged();
    // Works down from the last tile while that one is free. With 10 tiles and 7, 9 and 3 free,
    // tile 9 goes and the count becomes 9; tile 8 is in use, so 7 and 3 stay in the list.
    for (int32_t last = TileCount() - 1; free.contains(last); --last) {
      // Done before the count is lowered, because the table functions refuse tiles beyond it.
      TakeOutOfFreeChain(last);
      free.erase(last);
      SetHeaderField(kdwHdrTileCount, last);
      FMasterFile->FSize = kdwMasterHeaderSize + 4 * int64_t{last};
    }
  } else if (static_cast<int64_t>(chain.size()) < need) {
    std::vector<int32_t> tiles;
    AllocateTiles(chain.empty() ? -1 : chain.back(),
                  static_cast<int32_t>(need - static_cast<int64_t>(chain.size())), tiles);
    if (chain.empty()) File.FStartPageNo = tiles[0];
    File.FChain.insert(File.FChain.end(), tiles.begin(), tiles.end());
    for (auto& [index, slot] : File.FSlots) {
      // A cached slot that was still waiting for a tile takes the one just allocated. Without
      // clearing fpfNew, Commit would allocate a second one for it.
      if ((slot->Flags & fpfNew) != 0 && index < static_cast<int64_t>(File.FChain.size())) {
        slot->TileNo = File.FChain[static_cast<size_t>(index)];
        slot->Flags = static_cast<uint8_t>((slot->Flags & ~fpfNew) | fpfModified);
      }
    }
  }
  // The container's length on disk always becomes whole tiles here, whether the file grew or
  // shrank.
  if (!dwSetFileSize(*FHandle, int64_t{TileCount()} * kTile))
    throw EInOutError(u"Cannot set end of of file", tvl::os::GetLastError());
  Flush(*FMasterFile);
  File.FSize = Size;
  if (Size == 0) File.FStartPageNo = -1;
  // Comes after FSize and the start tile are final, since it copies both into the entry.
  UpdateEntry(File);
  if (&File != FRootDir) Flush(*FRootDir);
}

// ---------------------------------------------------------------------------
// Name operations

int32_t TdwCompoundFileImpl::CreateFile(int32_t ClientHdl, std::u16string_view FilePath) {
  // Creates an empty file, or empties an existing one that nobody has open. Returns 0 or a
  // negative error code; the file is not opened.
  CheckWritable();
  TdwCompoundBracket bracket(*this, ClientHdl, true);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  TdwVirtualFile* file = ObjectOfPath(FilePath);
  if (file == nullptr) {
    // The lookup fails alike for a missing file and a missing directory; this tells the two apart.
    TdwVirtualDirectory* dir = DirectoryOfPath(FilePath);
    std::u16string_view name = LastName(StripTrailingDelims(FilePath));
    if (dir == nullptr || name.empty()) return -tvl::os::kErrorPathNotFound;
    NewEntry(*dir, name, 0);
    return 0;
  }
  // A directory's entries would be lost with its content.
  if (file->IsDirectory()) return -tvl::os::kErrorAccessDenied;
  if (file->RefCount() > 0) return -tvl::os::kErrorSharingViolation;
  SetFileSize(*file, 0);
  return 0;
}

int32_t TdwCompoundFileImpl::CreateDir(int32_t ClientHdl, std::u16string_view DirPath) {
  CheckWritable();
  TdwCompoundBracket bracket(*this, ClientHdl, true);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  std::u16string_view path = StripTrailingDelims(DirPath);
  if (IsRootPath(path)) return -tvl::os::kErrorAlreadyExists;
  TdwVirtualDirectory* parent = DirectoryOfPath(path);
  std::u16string_view name = LastName(path);
  if (parent == nullptr || name.empty()) return -tvl::os::kErrorPathNotFound;
  if (FindEntry(*parent, name) >= 0) return -tvl::os::kErrorAlreadyExists;
  // Flag 1 makes the entry a directory. It starts without tiles; the first entry written into it
  // brings the first one.
  NewEntry(*parent, name, 1);
  return 0;
}

int32_t TdwCompoundFileImpl::DeleteFile(int32_t ClientHdl, std::u16string_view FileName) {
  CheckWritable();
  TdwCompoundBracket bracket(*this, ClientHdl, true);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  TdwVirtualFile* file = ObjectOfPath(FileName);
  if (file == nullptr) return -tvl::os::kErrorFileNotFound;
  if (file->IsDirectory()) return -tvl::os::kErrorAccessDenied;
  if (file->RefCount() > 0) return -tvl::os::kErrorSharingViolation;
  Erase(*file);
  return 0;
}

int32_t TdwCompoundFileImpl::RemoveDir(int32_t ClientHdl, std::u16string_view DirPath) {
  CheckWritable();
  TdwCompoundBracket bracket(*this, ClientHdl, true);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  std::u16string_view path = StripTrailingDelims(DirPath);
  if (IsRootPath(path)) return -tvl::os::kErrorFileNotFound;
  TdwVirtualFile* dir = ObjectOfPath(path);
  if (dir == nullptr || !dir->IsDirectory()) return -tvl::os::kErrorFileNotFound;
  const int32_t count = EntryCount(*dir);
  // Free positions do not count, so a directory whose files were deleted can be removed although
  // its size is not 0.
  for (int32_t i = 0; i < count; ++i)
    if (!ReadEntry(*dir, i).Name.empty()) return -tvl::os::kErrorFileNotFound;
  for (const auto& file : FVirtualFiles)
    if (file && file->FDirectory == dir && file->FRefCount > 0)
      return -tvl::os::kErrorSharingViolation;
  // Objects below the directory that nobody has open are dropped along with it.
  Erase(*dir);
  return 0;
}

int32_t TdwCompoundFileImpl::RenameFile(int32_t ClientHdl, std::u16string_view OldName,
                                        std::u16string_view NewName) {
  CheckWritable();
  std::u16string_view oldPath = StripTrailingDelims(OldName);
  std::u16string_view newPath = StripTrailingDelims(NewName);
  // Makes the directory parts comparable: case is ignored, and "a" and "\a" both give an empty key
  // for the root. Names in different directories are refused, since an entry is changed only in
  // place.
  auto dirKey = [](std::u16string_view Path) {
    std::u16string_view dir = StripTrailingDelims(DirPart(Path));
    return tvl::os::NameCaseKey(dwUtf16ToUtf8(IsRootPath(dir) ? std::u16string_view() : dir));
  };
  if (dirKey(oldPath) != dirKey(newPath)) return -1;
  TdwCompoundBracket bracket(*this, ClientHdl, true);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  TdwVirtualFile* file = ObjectOfPath(oldPath);
  if (file == nullptr || file == FRootDir) return -tvl::os::kErrorFileNotFound;
  if (file->RefCount() > 0) return -tvl::os::kErrorSharingViolation;
  std::u16string_view name = LastName(newPath);
  if (name.empty()) return -tvl::os::kErrorFileNotFound;
  TdwVirtualDirectory* dir = file->FDirectory;
  // A second entry of the same name would hide one of the two.
  int32_t existing = FindEntry(*dir, name);
  // Finding the file's own entry is allowed, so a rename that only changes case, such as "readme"
  // to "README", works.
  if (existing >= 0 && existing != file->FDirIndex) return -tvl::os::kErrorAlreadyExists;
  // Only the name is replaced; size, times and start tile are written back as read.
  TdwDirEntry entry = ReadEntry(*dir, file->FDirIndex);
  entry.Name = name;
  WriteEntry(*dir, file->FDirIndex, entry);
  // A directory keeps its object: files below it may be open.
  if (!file->IsDirectory()) Drop(file);
  return 0;
}

namespace {

// Copies an entry into the caller's record. The index and directory stored there are what
// FindNextFile continues from.
bool FillFound(TdwCompoundFileImpl& Impl, TdwVirtualFile& Dir, int32_t Index,
               const TdwDirEntry& Entry, TdwFindFileRec& Rec) {
  (void)Impl;
  Rec.Time = PackedDateTime(Entry.Changed);
  Rec.Size = Entry.Size;
  Rec.Attr = Entry.IsDirectory() ? kFaDirectory : 0;
  Rec.Name = Entry.Name;
  Rec.DirIndex = Index;
  Rec.VirtDir = &Dir;
  return true;
}

}  // namespace

// Returns 1 when something was found, 0 when not and a negative error code on failure. It prepares
// the record and leaves the search itself to FindNextFile.
int32_t TdwCompoundFileImpl::FindFirstFile(int32_t ClientHdl, std::u16string_view Path,
                                           int32_t Attr, TdwFindFileRec& FindFileRec) {
  CheckOpen();
  TdwCompoundBracket bracket(*this, ClientHdl, false);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  FindFileRec.VirtDir = nullptr;
  // Leaves the directory bit set only if the caller did not ask for directories.
  FindFileRec.ExcludeAttr = ~Attr & kFaDirectory;
  if (IsRootPath(Path)) {
    if ((Attr & kFaDirectory) == 0) return 0;
    // The root has no entry, so its record is filled in by hand. VirtDir stays null, and a
    // following FindNextFile ends the search.
    FindFileRec.Time = 0;
    FindFileRec.Size = FRootDir->Size();
    FindFileRec.Attr = kFaDirectory;
    FindFileRec.Name = u"\\";
    return 1;
  }
  TdwVirtualDirectory* dir = DirectoryOfPath(Path);
  if (dir == nullptr) return -tvl::os::kErrorPathNotFound;
  std::u16string_view pattern = LastName(StripTrailingDelims(Path));
  FindFileRec.PathPattern = pattern.substr(0, 255);
  FindFileRec.VirtDir = dir;
  // FindNextFile starts one position further, thus at entry 0.
  FindFileRec.DirIndex = -1;
  return FindNextFile(ClientHdl, FindFileRec);
}

int32_t TdwCompoundFileImpl::FindNextFile(int32_t ClientHdl, TdwFindFileRec& FindFileRec) {
  CheckOpen();
  TdwCompoundBracket bracket(*this, ClientHdl, false);
  if (!bracket.Granted()) return -tvl::os::kErrorSharingViolation;
  // The directory may have gone since the search began.
  TdwVirtualFile* dir = nullptr;
  // The stored pointer is only compared with the living objects and not followed, as its object
  // may have been dropped.
  for (auto& file : FVirtualFiles)
    if (file && file.get() == FindFileRec.VirtDir && file->IsDirectory()) dir = file.get();
  if (dir == nullptr) return 0;
  const int32_t count = EntryCount(*dir);
  for (int32_t i = FindFileRec.DirIndex + 1; i < count; ++i) {
    TdwDirEntry entry = ReadEntry(*dir, i);
    if (entry.Name.empty()) continue;
    if (entry.IsDirectory() && (FindFileRec.ExcludeAttr & kFaDirectory) != 0) continue;
    // The second test compares names as entries store them, so that a pattern longer than the
    // stored name allows still finds its entry.
    if (!dwMatchesFileMask(FindFileRec.PathPattern, entry.Name) &&
        NameKey(StoredName(FindFileRec.PathPattern)) != NameKey(StoredName(entry.Name)))
      continue;
    return FillFound(*this, *dir, i, entry, FindFileRec) ? 1 : 0;
  }
  // Marks the search as finished, so that further calls do not start over.
  FindFileRec.DirIndex = count;
  return 0;
}

// ---------------------------------------------------------------------------
// Maintenance

void TdwCompoundFileImpl::ExportFile(std::u16string_view FilePath, std::u16string_view Target) {
  // Copies the tiles as they stand on disk, not the cached slots, so changes have to be flushed
  // before they show up in the target.
  TdwVirtualFile* file = ObjectOfPath(FilePath);
  if (file == nullptr)
    throw EInOutError(Format(u"File %s not found.", {std::u16string(FilePath)}), 2);
  tvl::os::File target;
  if (!target.Open(DiskName(Target), tvl::os::FileAccess::ReadWrite,
                   tvl::os::FileCreate::CreateAlways))
    throw EInOutError(Format(u"Cannot create file %s.", {std::u16string(Target)}),
                      tvl::os::GetLastError());
  std::vector<uint8_t> tile(kTile);
  const int64_t size = file->Size();
  for (int64_t pos = 0; pos < size; pos += kTile) {
    std::fill(tile.begin(), tile.end(), 0);
    ReadTile(file->TileOf(pos / kTile), tile.data());
    // The last tile is written only as far as the file's size reaches.
    int64_t n = std::min(kTile, size - pos);
    if (target.Write(pos, std::as_bytes(std::span(tile.data(), static_cast<size_t>(n)))) != n)
      throw EInOutError(Format(u"Cannot write file %s.", {std::u16string(Target)}),
                        tvl::os::GetLastError());
  }
}

void TdwCompoundFileImpl::GetPageData(int32_t PageNo, std::vector<uint8_t>& Data) {
  if (PageNo < 0 || PageNo >= TileCount()) Damaged();
  // Cleared first because ReadTile leaves the lock bytes of tile 0 as they are in the buffer.
  Data.assign(kTile, 0);
  ReadTile(PageNo, Data.data());
}

// Opens the container exclusively and compares the directory tree with the allocation table. It
// reports each defect to OnDefect, if given, and returns their number; nothing is repaired. Owners
// are collected first, then the links, and then both are compared.
int32_t TdwCompoundFileImpl::PerformCheck(const TdwCompoundFileDefectEvent& OnDefect) {
  if (IsOpen())
    throw EInOutError(
        Format(u"Compound file %s must not be open in order to perform check.", {FFileName}), 0);
  // Open reads this flag, so it is set before; it also makes the byte locks unnecessary.
  FExclusive = true;
  int32_t client = AddClient();
  try {
    Open(client);
  } catch (...) {
    RemoveClient(client);
    throw;
  }
  int32_t defects = 0;
  auto report = [&](const std::u16string& Path, const std::u16string& Message) {
    ++defects;
    if (OnDefect) OnDefect(Path, Message);
  };
  // One record per tile. Next stays kdwNoTile until the table entry is read, and Prev until
  // another tile is found that links here. Owner and Size are filled only for tiles where
  // something is known to start.
  struct TRecord {
    int32_t Next = kdwNoTile;
    int32_t Prev = kdwNoTile;
    std::u16string Owner;
    int64_t Size = -1;
  };
  std::exception_ptr failure;
  if (!BeginRead(client)) {
    RemoveClient(client);
    throw EInOutError(Format(u"Cannot lock file %s.", {FFileName}), 32);
  }
  try {
    const int32_t tileCount = TileCount();
    std::vector<TRecord> tiles(static_cast<size_t>(tileCount));
    tiles[0].Owner = u"<FAT>";
    tiles[0].Size = kdwMasterHeaderSize + 4 * int64_t{tileCount};
    tiles[1].Owner = u"\\";
    tiles[1].Size = FRootDir->Size();
    const int32_t freeHead = FreeListHead();
    if (freeHead >= 0 && freeHead < tileCount) {
      // Named so that the free list is not reported as a chain without an entry.
      tiles[static_cast<size_t>(freeHead)].Owner = u"<Free list>";
      tiles[static_cast<size_t>(freeHead)].Size = 0;
    }
    // An unreadable link counts as the end of the chain, so that the check can go on.
    auto entryOf = [&](int32_t Tile) {
      try {
        return GetEntry(Tile);
      } catch (const ETdbEngine&) {
        return -1;
      }
    };
    // Owners from the directory tree. A directory whose start tile is owned
    // already is not walked again, so a looping tree ends.
    std::function<void(TdwVirtualDirectory*, const std::u16string&)> walk =
        [&](TdwVirtualDirectory* Dir, const std::u16string& Name) {
          int32_t count = 0;
          try {
            count = EntryCount(*Dir);
            for (int32_t i = 0; i < count; ++i) {
              TdwDirEntry entry = ReadEntry(*Dir, i);
              // Free entries and empty files own no tiles.
              if (entry.Name.empty() || entry.FirstTile < 0) continue;
              std::u16string full = Name + entry.Name + u"\\";
              if (entry.FirstTile >= tileCount) {
                report(full, Format(u"Start tile %d lies beyond the file.", {entry.FirstTile}));
                continue;
              }
              TRecord& record = tiles[static_cast<size_t>(entry.FirstTile)];
              if (!record.Owner.empty()) {
                report(u"", u"Two directory entries use the same start page.");
                continue;
              }
              record.Owner = full;
              record.Size = entry.Size;
              if (entry.IsDirectory()) {
                TdwVirtualFile* object = ObjectOf(Dir, i);
                walk(static_cast<TdwVirtualDirectory*>(object), full);
              }
            }
          } catch (const ETdbEngine& e) {
            report(Name, e.Message());
          }
        };
    walk(FRootDir, u"\\");
    // Chains.
    for (int32_t t = 0; t < tileCount; ++t) {
      // Already read as part of an earlier chain.
      if (tiles[static_cast<size_t>(t)].Next != kdwNoTile) continue;
      int32_t cur = t;
      tiles[static_cast<size_t>(cur)].Next = entryOf(cur);
      for (int32_t next = tiles[static_cast<size_t>(cur)].Next;
           next >= 0 && next < tileCount && tiles[static_cast<size_t>(next)].Prev == kdwNoTile;
           next = tiles[static_cast<size_t>(cur)].Next) {
        // The first tile found to link to another becomes its predecessor. If 5 and 6 both link to
        // 7, Prev of 7 is 5; the chain from 6 stops there, and the comparison below reports the
        // sharing.
        tiles[static_cast<size_t>(next)].Prev = cur;
        cur = next;
        tiles[static_cast<size_t>(cur)].Next = entryOf(cur);
      }
    }
    auto chainOwner = [&](int32_t Tile) {
      // Walks back to the start of the chain, where the owner is noted. The step limit ends the
      // walk when the links form a loop.
      for (int32_t steps = 0; tiles[static_cast<size_t>(Tile)].Prev >= 0 && steps <= tileCount;
           ++steps)
        Tile = tiles[static_cast<size_t>(Tile)].Prev;
      return tiles[static_cast<size_t>(Tile)].Owner;
    };
    int32_t unassigned = 0;
    for (int32_t t = 0; t < tileCount; ++t) {
      TRecord& start = tiles[static_cast<size_t>(t)];
      // A tile with a predecessor lies inside a chain and is covered from that chain's start.
      if (start.Prev != kdwNoTile) continue;
      if (start.Owner.empty()) {
        start.Owner = Format(u"<UnassignedFile%d>", {++unassigned});
        report(start.Owner,
               Format(u"Tile chain starting at tile no %d has no corresponding directory entry.",
                      {t}));
      }
      int64_t length = kTile;
      int32_t cur = t;
      // The limit ends a chain that runs back into itself.
      for (int32_t steps = 0; steps < tileCount; ++steps) {
        int32_t next = tiles[static_cast<size_t>(cur)].Next;
        if (next < 0 || next >= tileCount) break;
        if (tiles[static_cast<size_t>(next)].Prev != cur)
          report(start.Owner,
                 Format(u"File shares tile %d with file %s.", {next, chainOwner(next)}));
        length += kTile;
        cur = next;
      }
      // The size must end within the last tile: with three tiles, from 2 * kTile + 1 to 3 * kTile.
      // The free list has no size of its own and is left out.
      if (t != freeHead && (start.Size > length || start.Size <= length - kTile))
        report(start.Owner, Format(u"File size is different for directory (%d) and FAT (%d).",
                                   {start.Size, length}));
    }
    for (int32_t t = 0; t < tileCount; ++t) {
      const TRecord& record = tiles[static_cast<size_t>(t)];
      // An entry points to a tile that another chain runs through.
      if (!record.Owner.empty() && record.Prev >= 0)
        report(record.Owner, Format(u"File starts within file %s.", {chainOwner(record.Prev)}));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // The bracket is closed before the client goes, because closing the container with a bracket
    // open is an error. A failure from the check itself takes precedence over one from here.
    EndRead(client);
    RemoveClient(client);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  return defects;
}

}  // namespace tdb
