#include "engine/core/TdbRedoLog.h"

#include <algorithm>
#include <array>
#include <climits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"

namespace tdb {

namespace {

constexpr int64_t kFirstEntry = 8;
constexpr int64_t kScanWindowSize = 65536;
constexpr int32_t kEntryHead = 5;  // kind and number
constexpr int32_t kBackLength = 4;
constexpr uint8_t kLogMode = kFmOpenReadWrite | kFmShareExclusive;
constexpr int16_t kErrorReading = 2;
constexpr int16_t kErrorWriting = 3;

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

TTdbRedoLog::TTdbRedoLog(TdwFileSystem& FileSystem, std::u16string_view TableName,
                         int32_t TableLevel, bool IsRel, int32_t RecordSize)
    : FLogFile(std::make_unique<TdwFileSystemTdbStream>(FileSystem)),
      FRecordSize(std::max(0, RecordSize)),
      FLastActionRecBuffer(static_cast<size_t>(std::max(0, RecordSize))) {
  std::u16string dir, base, ext;
  dwSplitFileName(TableName, dir, base, ext);
  FFileName = dir + base + (TableLevel >= 6 ? u".tdbr" : IsRel ? u".rtr" : u".tra");
}

TTdbRedoLog::~TTdbRedoLog() {
  Close();
}

void TTdbRedoLog::RaiseDamaged() {
  TdbRaise(kErrorReading, FFileName);
}

int16_t TTdbRedoLog::NewFile() {
  int16_t result = FLogFile->Rewrite(FFileName, kLogMode, 0);
  if (result != 0) return result;
  std::array<uint8_t, kFirstEntry> head{};
  TdwMemory::WriteInt32(head.data(), 0, static_cast<int32_t>(kTdbRedoLogMagic));
  result = FLogFile->WriteNBytes(0, std::as_bytes(std::span(head)), false);
  FPosition = kFirstEntry;
  FUnsealed.clear();
  FSynced = false;
  return result;
}

int16_t TTdbRedoLog::Open() {
  FUnsealed.clear();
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
  return 0;
}

void TTdbRedoLog::Close() {
  FUnsealed.clear();
  FLogFile->Close();
}

void TTdbRedoLog::Erase() {
  Close();
  FLogFile->Erase();
}

int16_t TTdbRedoLog::CutAtPosition() {
  return FLogFile->Cut(FPosition);
}

void TTdbRedoLog::Append(TTdbTableActionKind Kind, int32_t RecordNo, std::span<const uint8_t> Image,
                         const TTdbBlobDataList* Blobs) {
  std::vector<uint8_t>& b = FWriteBuffer;
  b.clear();
  PutEntryHead(b, Kind, RecordNo);
  if (Kind != takInsert) {
    if (Image.size() < static_cast<size_t>(FRecordSize))
      throw EdwPreconditionFailed(u"Record buffer smaller than the record");
    b.insert(b.end(), Image.begin(), Image.begin() + FRecordSize);
  }
  PutBackLength(b, 0);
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
  const uint8_t kind = b[0];
  b[0] = kTdbRedoLogUnfinished;
  FSynced = false;
  if (FLogFile->WriteNBytes(FPosition, std::as_bytes(std::span(b)), false) != 0) {
    FLogFile->Cut(FPosition);
    TdbRaise(kErrorWriting, FFileName);
  }
  FUnsealed.push_back({FPosition, kind});
  FPosition += static_cast<int64_t>(b.size());
}

int16_t TTdbRedoLog::Sync() {
  if (FSynced) return 0;
  const int16_t result = FLogFile->Sync();
  FSynced = result == 0;
  return result;
}

int16_t TTdbRedoLog::Seal() {
  if (FUnsealed.empty()) return 0;
  // The first one last: until it is sealed, opening cuts the log before it.
  for (size_t i = FUnsealed.size(); i-- > 0;) {
    const TUnsealed& u = FUnsealed[i];
    if (const int16_t r =
            FLogFile->WriteNBytes(u.Position, std::as_bytes(std::span(&u.Kind, 1)), false);
        r != 0)
      return r;
  }
  FUnsealed.clear();
  FSynced = false;
  return 0;
}

int16_t TTdbRedoLog::DropUnsealed() {
  if (FUnsealed.empty()) return 0;
  FPosition = FUnsealed.front().Position;
  FUnsealed.clear();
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
    if (!IsValueKind(kind)) return true;
  }
}

}  // namespace tdb
