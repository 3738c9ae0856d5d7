#include "engine/core/TdbRedoLog.h"

#include <algorithm>
#include <array>
#include <climits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

constexpr int64_t kFirstEntry = 8;
constexpr int64_t kScanWindowSize = 65536;
constexpr int32_t kEntryHead = 5;  // kind and number
constexpr int32_t kBackLength = 4;
constexpr uint8_t kLogMode = kFmOpenReadWrite | kFmShareExclusive;
// Actions wait in memory until this many bytes of them are unwritten: a
// write of the file for each of a long run of small actions costs more
// than the actions.
constexpr size_t kLogBufferSize = 65536;
// Unsealed actions up to this size are kept in memory too, so that sealing
// them rewrites them in one write instead of one write per action. Not
// more: a long transaction's copy would take fresh memory again and again
// as it grows, each page of it first written at the cost of a fault, and
// sealing reads back what it no longer holds a window at a time.
constexpr size_t kMaxSealCopy = kLogBufferSize;

bool IsValueKind(uint8_t Kind) {
  return Kind == takBlob || Kind == takWideMemo;
}

void PutEntryHead(std::vector<uint8_t>& Buffer, uint8_t Kind, int32_t Number) {
  size_t at = Buffer.size();
  Buffer.resize(at + kEntryHead);
  Buffer[at] = Kind;
  TdwMemory::WriteInt32(Buffer.data(), static_cast<int32_t>(at + 1), Number);
}

void PutBackLength(std::vector<uint8_t>& Buffer, size_t EntryStart) {
  size_t at = Buffer.size();
  int64_t length = static_cast<int64_t>(at - EntryStart);
  if (length > INT32_MAX - kBackLength) throw EdwPreconditionFailed(u"Log entry too large");
  Buffer.resize(at + kBackLength);
  TdwMemory::WriteInt32(Buffer.data(), static_cast<int32_t>(at), static_cast<int32_t>(length));
}

}  // namespace

TTdbSideFileName::TTdbSideFileName(std::u16string_view TableName, int32_t TableLevel, bool IsRel,
                                   TTdbSideFile Kind) {
  // Per kind: level 6 and up, a relation table of an older level, any other.
  static constexpr std::u16string_view kExtensions[3][3] = {
      {u".tdbr", u".rtr", u".tra"}, {u".tdbj", u".rtj", u".trj"}, {u".tdbw", u".rtw", u".trw"}};
  std::u16string base, ext;
  dwSplitFileName(TableName, FDirectory, base, ext);
  FPath = FDirectory + base;
  FPath += kExtensions[static_cast<size_t>(Kind)][TableLevel >= 6 ? 0 : IsRel ? 1 : 2];
}

std::u16string TTdbSideFileName::StoredName(std::u16string_view Name) const {
  std::u16string dir, base, ext;
  dwSplitFileName(Name, dir, base, ext);
  return dir == FDirectory ? base + ext : std::u16string(Name);
}

TTdbRedoLog::TTdbRedoLog(TdwFileSystem& FileSystem, std::u16string_view TableName,
                         int32_t TableLevel, bool IsRel, int32_t RecordSize)
    : FLogFile(std::make_unique<TdwFileSystemTdbStream>(FileSystem)),
      FRecordSize(std::max(0, RecordSize)),
      FLastActionRecBuffer(static_cast<size_t>(std::max(0, RecordSize))) {
  FFileName = TTdbSideFileName(TableName, TableLevel, IsRel, TTdbSideFile::Log).Path();
}

TTdbRedoLog::~TTdbRedoLog() {
  Close();
}

void TTdbRedoLog::RaiseDamaged() {
  TdbRaise(kTdbeFileReadError, FFileName);
}

int16_t TTdbRedoLog::NewFile(bool AsWritten) {
  int16_t result =
      AsWritten ? FLogFile->RewriteAsWritten(FFileName) : FLogFile->Rewrite(FFileName, kLogMode, 0);
  if (result != 0) return result;
  std::array<uint8_t, kFirstEntry> head{};
  TdwMemory::WriteInt32(head.data(), 0, static_cast<int32_t>(kTdbRedoLogMagic));
  result = FLogFile->WriteNBytes(0, std::as_bytes(std::span(head)), false);
  FPosition = kFirstEntry;
  ForgetTail();
  FSynced = false;
  return result;
}

int16_t TTdbRedoLog::Open() {
  ForgetTail();
  FSynced = true;
  int16_t result = FLogFile->Reset(FFileName, kLogMode);
  if (result != 0) return result;
  const int64_t size = FLogFile->Size();
  std::array<uint8_t, kFirstEntry> head{};
  if (size < kFirstEntry ||
      FLogFile->ReadNBytes(0, std::as_writable_bytes(std::span(head)), false) != 0 ||
      static_cast<uint32_t>(TdwMemory::ReadInt32(head.data(), 0)) != kTdbRedoLogMagic) {
    FLogFile->Close();
    return -1;
  }
  // A crash while an action was appended leaves part of it at the end, and
  // one before the table's last flush leaves unsealed actions: the log ends
  // at the last position from which whole sealed actions read back to the
  // start. The zero at 4 makes 8 always such a position.
  FPosition = size;
  // Trying each end position reads a few bytes near it: they come from a
  // window of the file, not a read each.
  FScanWindow.assign(1, 0);
  FScanStart = -1;
  while (FPosition > kFirstEntry && !IsWholeLog(FPosition))
    --FPosition;
  FScanWindow.clear();
  FScanWindow.shrink_to_fit();
  if (FPosition < size) {
    result = FLogFile->Cut(FPosition);
    if (result != 0) return result;
  }
  ForgetTail();
  return 0;
}

void TTdbRedoLog::Close() {
  // Unsealed, whatever of them reaches the file is cut off at the next
  // open; written, they show what a process that died here leaves.
  if (FLogFile->IsOpen()) WritePending();
  ForgetTail();
  FLogFile->Close();
}

bool TTdbRedoLog::Erase() {
  // As Close leaves it, but a log this object made goes while it is held.
  if (FLogFile->IsOpen()) WritePending();
  ForgetTail();
  return FLogFile->EraseHeld() == 0;
}

int16_t TTdbRedoLog::CutAtPosition() {
  ForgetTail();
  return FLogFile->Cut(FPosition);
}

int16_t TTdbRedoLog::Restart() {
  FPosition = kFirstEntry;
  ForgetTail();
  FSynced = false;
  // Never shorter than its start, which NewFile wrote: cut without asking
  // its size.
  return FLogFile->CutLonger(kFirstEntry);
}

void TTdbRedoLog::ForgetTail() {
  FUnsealed.clear();
  FTail.clear();
  FTailStart = FWrittenEnd = FPosition;
}

int16_t TTdbRedoLog::WritePending() {
  if (FWrittenEnd >= FPosition) return 0;
  const std::span<const uint8_t> pending =
      std::span(FTail).subspan(static_cast<size_t>(FWrittenEnd - FTailStart));
  if (const int16_t r = FLogFile->WriteNBytes(FWrittenEnd, std::as_bytes(pending), false); r != 0)
    return r;
  FWrittenEnd = FPosition;
  // Past its bound the copy of the unsealed actions goes; sealing then
  // reads them back from the file.
  if (FTail.size() > kMaxSealCopy) {
    FTail.clear();
    FTailStart = FPosition;
  }
  return 0;
}

void TTdbRedoLog::Append(TTdbTableActionKind Kind, int32_t RecordNo, std::span<const uint8_t> Image,
                         const TTdbBlobDataList* Blobs) {
  // The action is built at the end of the bytes not yet written, which
  // start with the first unsealed action while they are kept for sealing.
  if (FUnsealed.empty()) {
    FTail.clear();
    FTailStart = FPosition;
  }
  std::vector<uint8_t>& b = FTail;
  const size_t actionStart = b.size();
  struct TTaken {
    std::vector<uint8_t>& Bytes;
    size_t At;
    bool Kept = false;
    ~TTaken() {
      if (!Kept) Bytes.resize(At);
    }
  } taken{b, actionStart};
  PutEntryHead(b, Kind, RecordNo);
  if (Kind != takInsert) {
    if (Image.size() < static_cast<size_t>(FRecordSize))
      throw EdwPreconditionFailed(u"Record buffer smaller than the record");
    b.insert(b.end(), Image.begin(), Image.begin() + FRecordSize);
  }
  PutBackLength(b, actionStart);
  if (Blobs != nullptr) {
    for (const TTdbBlobData& blob : *Blobs) {
      if (blob.FieldNo <= 0) continue;
      const size_t start = b.size();
      const bool wide = !blob.WideData.empty();
      PutEntryHead(b, wide ? takWideMemo : takBlob, blob.FieldNo);
      if (wide) {
        const size_t at = b.size();
        b.resize(at + blob.WideData.size() * 2);
        for (size_t i = 0; i < blob.WideData.size(); ++i) {
          b[at + 2 * i] = static_cast<uint8_t>(blob.WideData[i]);
          b[at + 2 * i + 1] = static_cast<uint8_t>(blob.WideData[i] >> 8);
        }
      } else {
        b.insert(b.end(), blob.AnsiData.begin(), blob.AnsiData.end());
      }
      PutBackLength(b, start);
    }
  }
  const uint8_t kind = b[actionStart];
  b[actionStart] = kTdbRedoLogUnfinished;
  FSynced = false;
  const int64_t start = FPosition;
  FPosition += static_cast<int64_t>(b.size() - actionStart);
  if (static_cast<size_t>(FPosition - FWrittenEnd) >= kLogBufferSize && WritePending() != 0) {
    // This action fails; the ones before it wait for the next write.
    FPosition = start;
    TdbRaise(kTdbeFileWriteError, FFileName);
  }
  taken.Kept = true;
  FUnsealed.emplace_back(start, kind);
}

int16_t TTdbRedoLog::Sync() {
  if (const int16_t r = WritePending(); r != 0) return r;
  if (FSynced) return 0;
  const int16_t result = FLogFile->Sync();
  FSynced = result == 0;
  return result;
}

int16_t TTdbRedoLog::Seal() {
  if (FUnsealed.empty()) return 0;
  if (const int16_t r = WritePending(); r != 0) return r;
  const int64_t first = FUnsealed.front().Position();
  if (FTailStart == first) {
    // All of them in memory: every kind but the first goes in with one
    // rewrite of their bytes. A single one is in the file but for its kind.
    for (size_t i = 1; i < FUnsealed.size(); ++i)
      FTail[static_cast<size_t>(FUnsealed[i].Position() - first)] = FUnsealed[i].Kind();
    if (FUnsealed.size() > 1)
      if (const int16_t r =
              FLogFile->WriteNBytes(first + 1, std::as_bytes(std::span(FTail).subspan(1)), false);
          r != 0)
        return r;
  } else {
    // In the file only: the bytes from one kind to the last within a
    // window are read back, given their kinds and written again, a few
    // writes for a long transaction instead of one for each action.
    std::vector<uint8_t> window;
    for (size_t i = 1; i < FUnsealed.size();) {
      const int64_t from = FUnsealed[i].Position();
      size_t end = i + 1;
      while (end < FUnsealed.size() &&
             FUnsealed[end].Position() - from < static_cast<int64_t>(kLogBufferSize))
        ++end;
      window.resize(static_cast<size_t>(FUnsealed[end - 1].Position() - from + 1));
      if (window.size() > 1)
        if (const int16_t r =
                FLogFile->ReadNBytes(from, std::as_writable_bytes(std::span(window)), false);
            r != 0)
          return r;
      for (; i < end; ++i)
        window[static_cast<size_t>(FUnsealed[i].Position() - from)] = FUnsealed[i].Kind();
      if (const int16_t r = FLogFile->WriteNBytes(from, std::as_bytes(std::span(window)), false);
          r != 0)
        return r;
    }
  }
  // The first one last: until it is sealed, opening cuts the log before it.
  const uint8_t firstKind = FUnsealed.front().Kind();
  if (const int16_t r =
          FLogFile->WriteNBytes(first, std::as_bytes(std::span(&firstKind, 1)), false);
      r != 0)
    return r;
  ForgetTail();
  FSynced = false;
  return 0;
}

int16_t TTdbRedoLog::DropUnsealed() {
  if (FUnsealed.empty()) return 0;
  FPosition = FUnsealed.front().Position();
  ForgetTail();
  return FLogFile->Cut(FPosition);
}

void TTdbRedoLog::LogInsert(int32_t RecordNo) {
  Append(takInsert, RecordNo, {}, nullptr);
}

void TTdbRedoLog::LogUpdate(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                            const TTdbBlobDataList& BlobDataList) {
  Append(takUpdate, RecordNo, RecBuffer, &BlobDataList);
}

void TTdbRedoLog::LogDelete(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                            const TTdbBlobDataList& BlobData) {
  Append(takDelete, RecordNo, RecBuffer, &BlobData);
}

void TTdbRedoLog::ReadExact(int64_t Pos, std::span<uint8_t> Data) {
  if (FLogFile->ReadNBytes(Pos, std::as_writable_bytes(Data), false) != 0) RaiseDamaged();
}

bool TTdbRedoLog::ReadHead(int64_t Pos, std::span<uint8_t> Data) {
  if (FScanWindow.empty())
    return FLogFile->ReadNBytes(Pos, std::as_writable_bytes(Data), false) == 0;
  const int64_t end = Pos + static_cast<int64_t>(Data.size());
  // A length read at a position that is no entry's end points anywhere
  // before it: such a head is read alone, and the window stays where the
  // scan is. Moved there, the window was read again at the next position,
  // twice a position over a long unsealed tail.
  if (FScanStart >= 0 && end <= FScanStart - kScanWindowSize)
    return FLogFile->ReadNBytes(Pos, std::as_writable_bytes(Data), false) == 0;
  if (Pos < FScanStart || end > FScanStart + static_cast<int64_t>(FScanWindow.size())) {
    // The scan goes backwards: the window ends where this read ends.
    const int64_t start = std::max<int64_t>(0, end - kScanWindowSize);
    FScanWindow.resize(static_cast<size_t>(end - start));
    if (FLogFile->ReadNBytes(start, std::as_writable_bytes(std::span(FScanWindow)), false) != 0) {
      FScanWindow.assign(1, 0);
      FScanStart = -1;
      return false;
    }
    FScanStart = start;
  }
  std::copy_n(FScanWindow.begin() + (Pos - FScanStart), Data.size(), Data.begin());
  return true;
}

int64_t TTdbRedoLog::EntrySizeAt(int64_t End, uint8_t& Kind, int32_t& Number) {
  if (End < kFirstEntry + kEntryHead + kBackLength) return -1;
  std::array<uint8_t, kBackLength> tail;
  if (!ReadHead(End - kBackLength, tail)) return -1;
  const int64_t length = TdwMemory::ReadInt32(tail.data(), 0);
  if (length < kEntryHead || length > End - kBackLength - kFirstEntry) return -1;
  std::array<uint8_t, kEntryHead> head;
  if (!ReadHead(End - kBackLength - length, head)) return -1;
  Kind = head[0];
  Number = TdwMemory::ReadInt32(head.data(), 1);
  switch (Kind) {
    case takInsert:
      return length == kEntryHead && Number >= 1 ? length : -1;
    case takUpdate:
    case takDelete:
      return length == kEntryHead + FRecordSize && Number >= 1 ? length : -1;
    case takWideMemo:
      if ((length - kEntryHead) % 2 != 0) return -1;
      [[fallthrough]];
    case takBlob:
      return Number >= 1 && Number <= kTdbRedoLogMaxColumn ? length : -1;
    default:
      return -1;
  }
}

bool TTdbRedoLog::IsWholeLog(int64_t End) {
  bool valuesPending = false;  // value entries seen, their record entry not yet
  while (End > kFirstEntry) {
    uint8_t kind;
    int32_t number;
    const int64_t length = EntrySizeAt(End, kind, number);
    if (length < 0) return false;
    if (!IsValueKind(kind) && valuesPending && kind == takInsert) return false;
    valuesPending = IsValueKind(kind);
    End -= length + kBackLength;
  }
  return End == kFirstEntry && !valuesPending;
}

bool TTdbRedoLog::ReadPriorAction() {
  if (WritePending() != 0) RaiseDamaged();
  // Only this action's values: a value of a later action must never be
  // taken back into this action's record.
  FLastActionBlobs.clear();
  bool valuesRead = false;
  for (;;) {
    if (FPosition <= kFirstEntry) {
      if (valuesRead) RaiseDamaged();  // values without their record entry
      return false;
    }
    uint8_t kind;
    int32_t number;
    const int64_t length = EntrySizeAt(FPosition, kind, number);
    if (length < 0) RaiseDamaged();
    const int64_t start = FPosition - kBackLength - length;
    const int64_t dataSize = length - kEntryHead;
    FLastActionKind = static_cast<TTdbTableActionKind>(kind);
    FLastActionRecordNo = number;
    if (IsValueKind(kind)) {
      if (FLastActionBlobs.size() < static_cast<size_t>(number))
        FLastActionBlobs.resize(static_cast<size_t>(number));
      TTdbBlobData& blob = FLastActionBlobs[static_cast<size_t>(number) - 1];
      blob.FieldNo = number;
      std::vector<uint8_t> data(static_cast<size_t>(dataSize));
      if (!data.empty()) ReadExact(start + kEntryHead, data);
      if (kind == takBlob) {
        blob.AnsiData.assign(reinterpret_cast<const char*>(data.data()), data.size());
        blob.WideData.clear();
      } else {
        blob.AnsiData.clear();
        blob.WideData.resize(data.size() / 2);
        for (size_t i = 0; i < blob.WideData.size(); ++i)
          blob.WideData[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
      }
      valuesRead = true;
    } else {
      if (valuesRead && kind == takInsert) RaiseDamaged();
      if (dataSize > 0) ReadExact(start + kEntryHead, FLastActionRecBuffer);
    }
    FPosition = start;
    // Read back: later actions go where the reading stopped.
    if (FWrittenEnd > FPosition) {
      FTail.clear();
      FTailStart = FWrittenEnd = FPosition;
    }
    if (!IsValueKind(kind)) return true;
  }
}

}  // namespace tdb

// ---------------------------------------------------------------------------
// Page journal

namespace tdb {

namespace {

constexpr uint32_t kPageJournalMagic = 0xE1D1C1B1;
constexpr int64_t kJournalHead = 13;
constexpr uint8_t kRecordFile = 1;
constexpr uint8_t kRecordPage = 2;
constexpr uint8_t kRecordEnd = 3;
constexpr int64_t kEndRecordSize = 17;
constexpr int64_t kFileRecordHead = 3;   // tag, name length
constexpr int64_t kPageRecordHead = 13;  // tag, position, length
constexpr int32_t kMaxPageRecord = 1 << 20;
constexpr size_t kJournalBufferSize = 1 << 18;
constexpr int32_t kMaxJournalName = 4096;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

template <size_t N>
void PutLE(std::array<uint8_t, N>& Out, size_t At, uint64_t Value, size_t Width) {
  for (size_t i = 0; i < Width; ++i)
    Out[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

uint64_t GetLE(std::span<const uint8_t> In, size_t At, size_t Width) {
  uint64_t v = 0;
  for (size_t i = 0; i < Width; ++i)
    v |= static_cast<uint64_t>(In[At + i]) << (8 * i);
  return v;
}

}  // namespace

TTdbPageJournal::TTdbPageJournal(TdwFileSystem& FileSystem, std::u16string_view TableName,
                                 int32_t TableLevel, bool IsRel)
    : FFileSystem(&FileSystem),
      FFile(std::make_unique<TdwFileSystemTdbStream>(FileSystem)),
      FName(TableName, TableLevel, IsRel, TTdbSideFile::Journal),
      FRedoName(TableName, TableLevel, IsRel, TTdbSideFile::Redo) {}

TTdbPageJournal::~TTdbPageJournal() {
  FFile->Close();
}

void TTdbPageJournal::RaiseDamaged() {
  TdbRaise(kTdbeFileReadError, FName.Path());
}

std::u16string TTdbPageJournal::StoredName(std::u16string_view Name) const {
  return FName.StoredName(Name);
}

void TTdbPageJournal::Begin(TCommitRule Rule, int64_t LogPosition, bool Continue) {
  FNewSpans.clear();
  FNewFiles.clear();
  if (Continue && FKept && FWritten && (FRule == jcrNever || FRule == jcrRedoEmptied) &&
      (Rule == jcrNever || Rule == jcrRedoEmptied)) {
    // The part goes after the last end record, its checksum going on from
    // there: a part cut short leaves the ones before it whole.
    FBuffer.clear();
    FPartStart = FPosition;
    FPartHash = FHash;
    return;
  }
  FRule = Rule;
  FLogPosition = LogPosition;
  FWritten = false;
  FEndRecord = -1;
  FBuffer.clear();
  FKept = false;
  FFirstEnd = -1;
  FParts = 0;
  FKeptFiles.clear();
}

void TTdbPageJournal::Keep() {
  if (FWritten && FEndRecord >= 0) FKept = true;
}

void TTdbPageJournal::THash::Add(std::span<const uint8_t> Data) {
  size_t i = 0;
  while (Bytes != 0 && i < Data.size()) {
    Word |= static_cast<uint64_t>(Data[i++]) << (8 * Bytes);
    if (++Bytes == 8) {
      Value = (Value ^ Word) * kFnvPrime;
      Word = 0;
      Bytes = 0;
    }
  }
  // Whole words through a local: the bytes may alias Value, which would
  // otherwise be stored back after every word.
  uint64_t value = Value;
  for (; i + 8 <= Data.size(); i += 8)
    value = (value ^ static_cast<uint64_t>(TdwMemory::ReadInt64(Data.data() + i, 0))) * kFnvPrime;
  Value = value;
  for (; i < Data.size(); ++i)
    Word |= static_cast<uint64_t>(Data[i]) << (8 * Bytes++);
}

uint64_t TTdbPageJournal::THash::End() const {
  return Bytes == 0 ? Value : (Value ^ Word) * kFnvPrime;
}

void TTdbPageJournal::Put(std::span<const uint8_t> Data) {
  FHash.Add(Data);
  while (!Data.empty()) {
    const size_t n = MakeRoom(Data.size());
    FBuffer.insert(FBuffer.end(), Data.begin(), Data.begin() + static_cast<ptrdiff_t>(n));
    Data = Data.subspan(n);
    WriteFull();
  }
}

size_t TTdbPageJournal::MakeRoom(size_t Wanted) {
  // Grown as a batch needs it, never past its bound: a vector's doubling
  // would leave its old blocks behind in the heap, and a flush of a whole
  // cache would take megabytes the process keeps after the batch.
  const size_t room = std::min(Wanted, kJournalBufferSize - FBuffer.size());
  if (FBuffer.size() + room > FBuffer.capacity())
    FBuffer.reserve(
        std::min(std::max(2 * FBuffer.capacity(), FBuffer.size() + room), kJournalBufferSize));
  return room;
}

int16_t TTdbPageJournal::WriteBuffer() {
  const int16_t result = FFile->WriteNBytes(FPosition, std::as_bytes(std::span(FBuffer)), false);
  if (result == 0) {
    FPosition += static_cast<int64_t>(FBuffer.size());
    FFileEnd = std::max(FFileEnd, FPosition);
  }
  FBuffer.clear();
  return result;
}

void TTdbPageJournal::WriteFull() {
  if (FBuffer.size() < kJournalBufferSize) return;
  if (WriteBuffer() != 0) TdbRaise(kTdbeFileWriteError, FName.Path());
}

void TTdbPageJournal::PutFile(std::u16string_view Name, int64_t Size) {
  if (Name.size() > static_cast<size_t>(kMaxJournalName))
    throw EdwPreconditionFailed(u"File name too long for the page journal");
  std::array<uint8_t, kFileRecordHead> head{};
  PutLE(head, 0, kRecordFile, 1);
  PutLE(head, 1, Name.size(), 2);
  Put(head);
  std::vector<uint8_t> name(Name.size() * 2);
  for (size_t i = 0; i < Name.size(); ++i) {
    name[2 * i] = static_cast<uint8_t>(Name[i]);
    name[2 * i + 1] = static_cast<uint8_t>(Name[i] >> 8);
  }
  Put(name);
  std::array<uint8_t, 8> size{};
  PutLE(size, 0, static_cast<uint64_t>(Size), 8);
  Put(size);
}

void TTdbPageJournal::PutPage(TTdbClientStorage& Storage, int64_t Pos, int64_t Length) {
  while (Length > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(Length, kMaxPageRecord));
    std::array<uint8_t, kPageRecordHead> head{};
    PutLE(head, 0, kRecordPage, 1);
    PutLE(head, 1, static_cast<uint64_t>(Pos), 8);
    PutLE(head, 9, static_cast<uint64_t>(n), 4);
    Put(head);
    // Read straight into the buffer, as much at a time as it has room for.
    for (int32_t done = 0; done < n;) {
      const size_t piece = MakeRoom(static_cast<size_t>(n - done));
      const size_t at = FBuffer.size();
      FBuffer.resize(at + piece);
      const std::span<uint8_t> bytes = std::span(FBuffer).subspan(at);
      // The bytes are not zeroed first: nothing of a failed read may stay.
      int32_t read = -1;
      try {
        read = Storage.ReadFileBytes(Pos + done, std::as_writable_bytes(bytes));
      } catch (...) {
        FBuffer.resize(at);
        throw;
      }
      if (read != static_cast<int32_t>(piece)) {
        FBuffer.resize(at);
        TdbRaise(kTdbeFileReadError, Storage.Name());
      }
      FHash.Add(bytes);
      WriteFull();
      done += static_cast<int32_t>(piece);
    }
    Pos += n;
    Length -= n;
  }
}

void TTdbPageJournal::AddPreImages(TTdbClientStorage& Storage, int64_t FileSize,
                                   int64_t NewFileSize, std::span<const TTdbFileRange> Ranges) {
  if (!FWritten) {
    // Held since the last batch, the file holds nothing to take back: it is
    // written from its start. A file made here may have been there already.
    if (!FFile->IsOpen()) {
      if (FFile->Rewrite(FName.Path(), kLogMode, 0) != 0)
        TdbRaise(kTdbeFileWriteError, FName.Path());
      FFileEnd = FFile->Size();
      if (FFileEnd < 0) TdbRaise(kTdbeFileWriteError, FName.Path());
    }
    FWritten = true;
    FEndRecord = -1;
    FFirstEnd = -1;
    FParts = 0;
    FKeptFiles.clear();
    FPosition = 0;
    FPartStart = 0;
    FHash = THash{kFnvBasis};
    FBuffer.clear();
    std::array<uint8_t, kJournalHead> head{};
    PutLE(head, 0, kPageJournalMagic, 4);
    PutLE(head, 4, FRule, 1);
    PutLE(head, 5, static_cast<uint64_t>(FLogPosition), 8);
    Put(head);
  }
  std::u16string name = StoredName(Storage.Name());
  // A file an earlier part of the batch holds goes back to its size at the
  // batch's start, and needs only the bytes no part kept yet: the file
  // holds those as at that start, since no flush of the batch wrote them.
  // Bytes past that size need none, and neither do those past the file's
  // size now: a part before kept them when the file lost them.
  const TKeptFile* kept = nullptr;
  int64_t startSize = FileSize;
  if (const auto it = FKeptFiles.find(name); it != FKeptFiles.end()) {
    kept = &it->second;
    startSize = it->second.StartSize;
  }
  const int64_t limit = std::min(FileSize, startSize);
  // The ranges inside the file and what a shrinking file loses, in order and
  // joined where they meet: few reads, few records.
  FRanges.clear();
  for (const TTdbFileRange& r : Ranges)
    if (r.Pos < limit && r.Length > 0)
      FRanges.push_back({r.Pos, std::min(r.Length, limit - r.Pos)});
  if (NewFileSize < limit) FRanges.push_back({NewFileSize, limit - NewFileSize});
  std::sort(FRanges.begin(), FRanges.end(),
            [](const TTdbFileRange& A, const TTdbFileRange& B) { return A.Pos < B.Pos; });
  std::vector<TTdbFileRange> spans;
  auto add = [&spans](int64_t Start, int64_t End) {
    if (Start < End) spans.push_back({Start, End - Start});
  };
  for (size_t i = 0; i < FRanges.size();) {
    int64_t start = FRanges[i].Pos;
    int64_t end = start + FRanges[i].Length;
    for (++i; i < FRanges.size() && FRanges[i].Pos <= end; ++i)
      end = std::max(end, FRanges[i].Pos + FRanges[i].Length);
    if (kept == nullptr) {
      add(start, end);
      continue;
    }
    // Less the spans kept, which lie apart from each other in order.
    auto k = kept->Spans.upper_bound(start);
    if (k != kept->Spans.begin() && std::prev(k)->second > start) --k;
    for (; k != kept->Spans.end() && k->first < end && start < end; ++k) {
      add(start, k->first);
      start = std::max(start, k->second);
    }
    add(start, end);
  }
  // A file the batch holds already keeps its size from there.
  if (kept != nullptr && spans.empty()) return;
  PutFile(name, startSize);
  for (const TTdbFileRange& r : spans) {
    PutPage(Storage, r.Pos, r.Length);
    FNewSpans.push_back({name, r});
  }
  if (kept == nullptr) FNewFiles.push_back({std::move(name), startSize});
}

int16_t TTdbPageJournal::Finish() {
  if (!FWritten) return 0;
  // A part that added nothing needs no end record of its own.
  if (FKept && FPosition == FPartStart && FBuffer.empty()) return 0;
  std::array<uint8_t, kEndRecordSize> end{};
  PutLE(end, 0, kRecordEnd, 1);
  PutLE(end, 1, static_cast<uint64_t>(FPosition + static_cast<int64_t>(FBuffer.size())), 8);
  PutLE(end, 9, FHash.End(), 8);
  // The buffer keeps its bound: without room the end record goes after it.
  int16_t result = 0;
  if (MakeRoom(end.size()) < end.size()) result = WriteBuffer();
  if (result != 0) return result;
  FBuffer.insert(FBuffer.end(), end.begin(), end.end());
  result = WriteBuffer();
  if (result != 0) return result;
  // A longer batch dropped before this one left its spoilt end past this
  // one's: cut off, or this batch would not count as whole. The held
  // file's length is known: it is not asked again.
  if (FFileEnd > FPosition) {
    result = FFile->CutLonger(FPosition);
    if (result != 0) return result;
    FFileEnd = FPosition;
  }
  FEndRecord = FPosition - kEndRecordSize;
  if (FFirstEnd < 0) FFirstEnd = FEndRecord;
  ++FParts;
  // A later part's checksum covers this end record too.
  FHash.Add(end);
  // What the batch holds now, for the parts a kept batch adds.
  for (auto& [name, size] : FNewFiles)
    FKeptFiles[name].StartSize = size;
  for (const auto& [name, r] : FNewSpans) {
    std::map<int64_t, int64_t>& spans = FKeptFiles[name].Spans;
    int64_t start = r.Pos;
    int64_t stop = r.Pos + r.Length;
    // Joined with the spans it meets, which a part never overlaps.
    auto k = spans.upper_bound(start);
    if (k != spans.begin() && std::prev(k)->second >= start) --k;
    while (k != spans.end() && k->first <= stop) {
      start = std::min(start, k->first);
      stop = std::max(stop, k->second);
      k = spans.erase(k);
    }
    spans.emplace(start, stop);
  }
  FNewSpans.clear();
  FNewFiles.clear();
  return 0;
}

void TTdbPageJournal::Drop() {
  // A failed write may have closed the stream already.
  const bool made = FWritten || FFile->IsOpen();
  // The first end record: every reader needs it, whichever part it takes.
  const int64_t endRecord = !FWritten ? -1 : FFirstEnd >= 0 ? FFirstEnd : FEndRecord;
  FWritten = false;
  FEndRecord = -1;
  FKept = false;
  FFirstEnd = -1;
  FParts = 0;
  FKeptFiles.clear();
  FNewSpans.clear();
  FNewFiles.clear();
  FBuffer.clear();
  if (!made) return;
  // Without its end record, or emptied, it holds nothing to take back: kept
  // for the next batch, which writes it from its start.
  if (FFile->IsOpen()) {
    constexpr std::array<uint8_t, 1> spoilt{};
    if (endRecord >= 0 &&
        FFile->WriteNBytes(endRecord, std::as_bytes(std::span(spoilt)), false) == 0) {
      // Later parts go: their end records hold, and the next batch, written
      // over the first part alike, would make them whole again.
      const int64_t first = endRecord + kEndRecordSize;
      if (FFileEnd <= first) return;
      if (FFile->CutLonger(first) == 0) {
        FFileEnd = first;
        return;
      }
    }
    if (FFile->Cut(0) == 0) {
      FFileEnd = 0;
      return;
    }
  }
  // Neither spoilt nor emptied: a whole journal left there would take back
  // a flush that is done. It goes instead; a file in use is not deleted, so it is closed
  // first.
  FFile->Close();
  FFileSystem->DeleteFile(FName.Path());
}

void TTdbPageJournal::DropPart() {
  if (!FKept || !FWritten || !FFile->IsOpen()) {
    // Without its stream the kept batch stays on the disk for Recover,
    // which the table's next journal or lock runs.
    if (FKept && !FFile->IsOpen()) {
      FWritten = false;
      FKept = false;
      FBuffer.clear();
      return;
    }
    Drop();
    return;
  }
  FBuffer.clear();
  FNewSpans.clear();
  FNewFiles.clear();
  if (FFileEnd > FPartStart && FFile->CutLonger(FPartStart) == 0) FFileEnd = FPartStart;
  FPosition = FPartStart;
  FHash = FPartHash;
}

bool TTdbPageJournal::Held() const {
  return FFile->IsOpen();
}

void TTdbPageJournal::Release() {
  if (FWritten || !FFile->IsOpen()) return;
  // Dropped while still held: whoever opens it between the close and the
  // delete finds nothing to take back.
  FFile->Close();
  FFileSystem->DeleteFile(FName.Path());
}

bool TTdbPageJournal::ReadEntries(TCommitRule& Rule, int64_t& LogPosition,
                                  std::vector<TFileEntry>& Entries) {
  Entries.clear();
  const int64_t size = FFile->Size();
  if (size < kJournalHead + kEndRecordSize) return false;
  std::array<uint8_t, kEndRecordSize> end{};
  if (FFile->ReadNBytes(size - kEndRecordSize, std::as_writable_bytes(std::span(end)), false) != 0)
    return false;
  int64_t body = size - kEndRecordSize;
  if (end[0] != kRecordEnd || static_cast<int64_t>(GetLE(end, 1, 8)) != body) body = -1;
  // Every byte before the end record, read once: for the checksum, then
  // for the records.
  if (body >= 0) {
    THash hash{kFnvBasis};
    std::vector<uint8_t> chunk;
    for (int64_t at = 0; at < body;) {
      chunk.resize(static_cast<size_t>(std::min<int64_t>(body - at, kMaxPageRecord)));
      if (FFile->ReadNBytes(at, std::as_writable_bytes(std::span(chunk)), false) != 0) return false;
      hash.Add(chunk);
      at += static_cast<int64_t>(chunk.size());
    }
    if (hash.End() != GetLE(end, 9, 8)) body = -1;
  }
  // A kept batch whose last part was cut short: the parts before it.
  if (body < 0) body = LastWholePart(size);
  if (body < 0) return false;

  std::array<uint8_t, kJournalHead> head{};
  if (FFile->ReadNBytes(0, std::as_writable_bytes(std::span(head)), false) != 0) RaiseDamaged();
  if (GetLE(head, 0, 4) != kPageJournalMagic || head[4] > jcrRedoEmptied) RaiseDamaged();
  Rule = static_cast<TCommitRule>(head[4]);
  LogPosition = static_cast<int64_t>(GetLE(head, 5, 8));
  if (LogPosition < 0) RaiseDamaged();
  auto read = [&](int64_t At, std::span<uint8_t> Data) {
    if (At < 0 || At > body - static_cast<int64_t>(Data.size()) ||
        FFile->ReadNBytes(At, std::as_writable_bytes(Data), false) != 0)
      RaiseDamaged();
  };
  for (int64_t at = kJournalHead; at < body;) {
    std::array<uint8_t, kPageRecordHead> rec{};
    read(at, std::span(rec).first(1));
    if (rec[0] == kRecordFile) {
      read(at, std::span(rec).first(kFileRecordHead));
      const auto n = static_cast<int64_t>(GetLE(rec, 1, 2));
      if (n == 0 || n > kMaxJournalName) RaiseDamaged();
      std::vector<uint8_t> name(static_cast<size_t>(n * 2));
      read(at + kFileRecordHead, name);
      std::array<uint8_t, 8> fileSize{};
      read(at + kFileRecordHead + n * 2, fileSize);
      TFileEntry entry;
      for (int64_t i = 0; i < n; ++i)
        entry.Name += static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
      entry.Size = static_cast<int64_t>(GetLE(fileSize, 0, 8));
      if (entry.Size < 0) RaiseDamaged();
      Entries.push_back(std::move(entry));
      at += kFileRecordHead + n * 2 + 8;
    } else if (rec[0] == kRecordPage) {
      read(at, rec);
      const auto pos = static_cast<int64_t>(GetLE(rec, 1, 8));
      const auto length = static_cast<int64_t>(GetLE(rec, 9, 4));
      // A page belongs to the file named before it and lies inside its size.
      if (Entries.empty() || length < 1 || length > kMaxPageRecord || pos < 0 ||
          pos > Entries.back().Size - length || at + kPageRecordHead > body - length)
        RaiseDamaged();
      Entries.back().Pages.emplace_back(pos, at + kPageRecordHead);
      Entries.back().Lengths.push_back(static_cast<int32_t>(length));
      at += kPageRecordHead + length;
    } else if (rec[0] == kRecordEnd) {
      // The end of an earlier part of a kept batch.
      std::array<uint8_t, kEndRecordSize> part{};
      read(at, part);
      if (static_cast<int64_t>(GetLE(part, 1, 8)) != at) RaiseDamaged();
      at += kEndRecordSize;
    } else {
      RaiseDamaged();
    }
  }
  return true;
}

int64_t TTdbPageJournal::LastWholePart(int64_t Size) {
  // The records walked from the start up to the first that cannot be one,
  // each end record checked against the bytes before it. Nothing here was
  // checked before: every length is bounded before it is followed.
  std::array<uint8_t, kJournalHead> head{};
  if (FFile->ReadNBytes(0, std::as_writable_bytes(std::span(head)), false) != 0 ||
      GetLE(head, 0, 4) != kPageJournalMagic)
    return -1;
  THash hash{kFnvBasis};
  int64_t hashed = 0;
  std::vector<uint8_t> chunk;
  auto hashTo = [&](int64_t To) {
    while (hashed < To) {
      chunk.resize(static_cast<size_t>(std::min<int64_t>(To - hashed, kMaxPageRecord)));
      if (FFile->ReadNBytes(hashed, std::as_writable_bytes(std::span(chunk)), false) != 0)
        return false;
      hash.Add(chunk);
      hashed += static_cast<int64_t>(chunk.size());
    }
    return true;
  };
  auto read = [&](int64_t At, std::span<uint8_t> Data) {
    return At + static_cast<int64_t>(Data.size()) <= Size &&
           FFile->ReadNBytes(At, std::as_writable_bytes(Data), false) == 0;
  };
  int64_t last = -1;
  for (int64_t at = kJournalHead; at < Size;) {
    std::array<uint8_t, kEndRecordSize> rec{};
    if (!read(at, std::span(rec).first(1))) break;
    if (rec[0] == kRecordFile) {
      if (!read(at, std::span(rec).first(kFileRecordHead))) break;
      const auto n = static_cast<int64_t>(GetLE(rec, 1, 2));
      if (n == 0 || n > kMaxJournalName) break;
      at += kFileRecordHead + n * 2 + 8;
    } else if (rec[0] == kRecordPage) {
      if (!read(at, std::span(rec).first(kPageRecordHead))) break;
      const auto length = static_cast<int64_t>(GetLE(rec, 9, 4));
      if (length < 1 || length > kMaxPageRecord) break;
      at += kPageRecordHead + length;
    } else if (rec[0] == kRecordEnd) {
      if (!read(at, rec) || static_cast<int64_t>(GetLE(rec, 1, 8)) != at || !hashTo(at) ||
          hash.End() != GetLE(rec, 9, 8))
        break;
      last = at;
      at += kEndRecordSize;
    } else {
      break;
    }
  }
  return last;
}

bool TTdbPageJournal::IsFlushDone(TCommitRule Rule, int64_t LogPosition,
                                  std::u16string_view LogFileName) {
  // A flush of a call over several tables stands with the call's marker:
  // its redo file's record of the flush tells.
  if (Rule == jcrNever) return TTdbPageRedo::FlushedThrough(*FFileSystem, FRedoName.Path());
  if (Rule == jcrRedoEmptied) {
    // Emptied by a new epoch in its head, or removed.
    const std::u16string& redoName = FRedoName.Path();
    TdwFileSystemTdbStream redo(*FFileSystem);
    if (!FFileSystem->FileExists(redoName) ||
        redo.Reset(redoName, kFmOpenRead | kFmShareDenyNone) != 0)
      return true;
    std::array<uint8_t, kTdbPageRedoFileHead> head{};
    if (redo.ReadNBytes(0, std::as_writable_bytes(std::span(head)), false) != 0) return true;
    if (TTdbPageRedo::EpochOf(head) != static_cast<uint64_t>(LogPosition)) return true;
    redo.Close();
    return TTdbPageRedo::FlushedThrough(*FFileSystem, redoName);
  }
  TdwFileSystemTdbStream log(*FFileSystem);
  const bool exists = FFileSystem->FileExists(LogFileName) &&
                      log.Reset(LogFileName, kFmOpenRead | kFmShareDenyNone) == 0;
  const int64_t size = exists ? log.Size() : -1;
  if (Rule == jcrCut) return !exists || (size >= 0 && size <= LogPosition);
  // Sealed: the first action of the flush carries its kind.
  std::array<uint8_t, 1> kind{};
  return exists && size > LogPosition &&
         log.ReadNBytes(LogPosition, std::as_writable_bytes(std::span(kind)), false) == 0 &&
         kind[0] <= takDelete;
}

int16_t TTdbPageJournal::WriteBack(const std::vector<TFileEntry>& Entries, const TTarget& Target) {
  std::vector<uint8_t> data;
  for (const TFileEntry& entry : Entries) {
    TTdbClientStorage* storage = Target(entry.Name);
    if (storage == nullptr || !storage->IsOpen()) continue;
    // A file grows back at most by the bytes it lost, which are here.
    int64_t kept = 0;
    for (const int32_t length : entry.Lengths)
      kept += length;
    if (entry.Size > storage->FileSizeDirect() + kept) RaiseDamaged();
    for (size_t i = 0; i < entry.Pages.size(); ++i) {
      data.resize(static_cast<size_t>(entry.Lengths[i]));
      if (FFile->ReadNBytes(entry.Pages[i].second, std::as_writable_bytes(std::span(data)),
                            false) != 0)
        RaiseDamaged();
      storage->WriteDirect(entry.Pages[i].first, std::as_bytes(std::span(data)));
    }
    storage->SetFileSizeDirect(entry.Size);
    storage->SyncDirect();
  }
  return 1;
}

int16_t TTdbPageJournal::Recover(std::u16string_view LogFileName, const TTarget& Target) {
  if (FFile->IsOpen() || !FFileSystem->FileExists(FName.Path())) return 0;
  if (FFile->Reset(FName.Path(), kLogMode) != 0) return 0;
  TCommitRule rule = jcrNever;
  int64_t logPosition = 0;
  std::vector<TFileEntry> entries;
  try {
    if (ReadEntries(rule, logPosition, entries) && !IsFlushDone(rule, logPosition, LogFileName)) {
      WriteBack(entries, Target);
      Drop();
      return 1;
    }
  } catch (...) {
    FFile->Close();
    throw;
  }
  Drop();
  return 0;
}

int16_t TTdbPageJournal::Restore(const TTarget& Target) {
  if (!FWritten || !FFile->IsOpen()) return 0;
  TCommitRule rule = jcrNever;
  int64_t logPosition = 0;
  std::vector<TFileEntry> entries;
  try {
    if (!ReadEntries(rule, logPosition, entries)) {
      Drop();
      return 0;
    }
    WriteBack(entries, Target);
  } catch (...) {
    // Kept for Recover, which a later writer or this one runs.
    FWritten = false;
    FFile->Close();
    throw;
  }
  Drop();
  return 1;
}

}  // namespace tdb
