#include "engine/core/TdbPageRedo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"

namespace tdb {

namespace {

constexpr uint8_t kRedoFileMode = kFmOpenReadWrite | kFmShareDenyNone;
constexpr size_t kRedoRecordHead = 18;  // magic, length, sequence, file count
constexpr size_t kRedoChecksumSize = 4;
constexpr size_t kRedoFileHead = 2;    // name length
constexpr size_t kRedoFileTail = 12;   // size, page count
constexpr size_t kRedoPageHead = 12;   // position, length
constexpr size_t kRedoMaxName = 4096;  // units
constexpr int64_t kRedoMaxFileSize = int64_t{1} << 40;
constexpr int64_t kRedoMaxGap = int64_t{16} << 20;
// A leftover redo file is read whole; one larger than this is damage (a
// writer flushes long before its file grows so far).
constexpr int64_t kRedoMaxFileBytes = int64_t{1} << 30;

// Slicing by eight: table k gives the remainder of a byte followed by k zero
// bytes, so that eight bytes are folded in with eight independent look-ups.
// A byte at a time, the sum over a record's pages cost more than the rest
// of a write.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeCrcTables() {
  TCrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (size_t k = 1; k < 8; ++k)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}

constexpr TCrcTables kCrcTables = MakeCrcTables();

// Numbers for what redo files hold, unique in the process.
uint64_t NewContents() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

uint32_t TdbCrc32(std::span<const uint8_t> Data, uint32_t Crc) {
  uint32_t c = ~Crc;
  const uint8_t* p = Data.data();
  size_t n = Data.size();
  const TCrcTables& t = kCrcTables;
  for (; n >= 8; n -= 8, p += 8) {
    // Assembled from bytes: the same on every byte order, and one load to
    // the compiler.
    const uint32_t lo =
        (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) ^ c;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p)
    c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

TTdbPageRedo::TTdbPageRedo(TdwFileSystem& FileSystem, std::u16string_view TableName,
                           int32_t TableLevel, bool IsRel)
    : FFileSystem(&FileSystem),
      FFile(std::make_unique<TdwFileSystemTdbStream>(FileSystem)),
      FName(TableName, TableLevel, IsRel, TTdbSideFile::Redo),
      FContents(NewContents()) {}

TTdbPageRedo::~TTdbPageRedo() {
  FFile->Close();
}

void TTdbPageRedo::Begin() {
  FBuffer.assign(kRedoRecordHead, 0);
  FFiles = 0;
  FPages = 0;
}

void TTdbPageRedo::AddFileSize(TTdbClientStorage& Storage, int64_t NewFileSize) {
  const std::u16string name = StoredName(Storage.Name());
  if (name.size() > kRedoMaxName || FFiles == std::numeric_limits<uint16_t>::max())
    throw EdwPreconditionFailed(u"Too many or too long file names for the redo file");
  if (FFiles > 0) TdwMemory::WriteInt32(FBuffer.data(), static_cast<int32_t>(FCountAt), FPages);
  const size_t at = FBuffer.size();
  FBuffer.resize(at + kRedoFileHead + name.size() * 2 + kRedoFileTail);
  TdwMemory::WriteWPWideString(FBuffer.data(), static_cast<int32_t>(at), name,
                               static_cast<int32_t>(kRedoMaxName));
  const size_t tail = at + kRedoFileHead + name.size() * 2;
  TdwMemory::WriteInt64(FBuffer.data(), static_cast<int32_t>(tail), NewFileSize);
  FCountAt = tail + 8;
  FPages = 0;
  ++FFiles;
}

std::span<uint8_t> TTdbPageRedo::AddAfterImage(int64_t Pos, int32_t Length) {
  const size_t at = FBuffer.size();
  FBuffer.resize(at + kRedoPageHead + static_cast<size_t>(Length));
  TdwMemory::WriteInt64(FBuffer.data(), static_cast<int32_t>(at), Pos);
  TdwMemory::WriteInt32(FBuffer.data(), static_cast<int32_t>(at + 8), Length);
  ++FPages;
  return std::span(FBuffer).subspan(at + kRedoPageHead, static_cast<size_t>(Length));
}

int16_t TTdbPageRedo::Append(bool Sync) {
  if (FFiles == 0) return 0;
  TdwMemory::WriteInt32(FBuffer.data(), static_cast<int32_t>(FCountAt), FPages);
  FBuffer.resize(FBuffer.size() + kRedoChecksumSize);
  if (FBuffer.size() > std::numeric_limits<uint32_t>::max())
    throw EdwPreconditionFailed(u"Redo record too large");
  uint8_t* p = FBuffer.data();
  TdwMemory::WriteInt32(p, 0, static_cast<int32_t>(kTdbPageRedoMagic));
  TdwMemory::WriteInt32(p, 4, static_cast<int32_t>(FBuffer.size()));
  TdwMemory::WriteInt64(p, 8, static_cast<int64_t>(FSequence + 1));
  TdwMemory::WriteInt16(p, 16, static_cast<int16_t>(FFiles));
  const size_t body = FBuffer.size() - kRedoChecksumSize;
  TdwMemory::WriteInt32(p, static_cast<int32_t>(body),
                        static_cast<int32_t>(TdbCrc32(std::span(FBuffer).first(body))));
  FFiles = 0;
  // The file stays open from one lock period to the next; another process
  // may have removed it at its close meanwhile, and records written into a
  // file without a name would be lost.
  if (FPosition == 0 && FFile->IsOpen() && !FFile->IsAtName()) FFile->Close();
  if (!FFile->IsOpen() && FFile->Rewrite(FName.Path(), kRedoFileMode, 0) != 0)
    return TdbFailure(kTdbeFileWriteError);
  if (FFile->WriteNBytes(FPosition, std::as_bytes(std::span(FBuffer)), false) != 0)
    return TdbFailure(kTdbeFileWriteError);
  if (Sync && FFile->Sync() != 0) {
    // Not on the disk: a later record must not follow this one.
    FFile->Cut(FPosition);
    return TdbFailure(kTdbeFileWriteError);
  }
  FPosition += static_cast<int64_t>(FBuffer.size());
  ++FSequence;
  return 0;
}

int16_t TTdbPageRedo::Drop(bool Remove) {
  FBuffer.clear();
  FFiles = 0;
  if (FFile->IsOpen() || FPosition > 0) {
    // Emptied first: a file that cannot be deleted holds no records to
    // replay.
    if (FFile->Cut(0) != 0) return TdbFailure(kTdbeFileWriteError);
    FPosition = 0;
    FSequence = 0;
    FContents = NewContents();
  }
  if (Remove) {
    FFile->Close();
    if (Exists()) FFileSystem->DeleteFile(FName.Path());
  }
  return 0;
}

bool TTdbPageRedo::Exists() const {
  return FFileSystem->FileExists(FName.Path());
}

bool TTdbPageRedo::HasRecords() const {
  if (!Exists()) return false;
  TdwFileSystemTdbStream probe(*FFileSystem);
  if (probe.Reset(FName.Path(), static_cast<uint8_t>(kFmOpenRead | kFmShareDenyNone)) != 0)
    return false;
  const bool any = probe.Size() > 0;
  probe.Close();
  return any;
}

int16_t TTdbPageRedo::Replay(const TTarget& Target, TTdbPageJournal* Journal) {
  // Kept open from an earlier lock period: the file at the name may be
  // another one by now (removed at another process's close, then made anew
  // by a writer that died).
  if (FFile->IsOpen() && FPosition == 0 && !FFile->IsAtName()) FFile->Close();
  if (!FFile->IsOpen() && (!Exists() || FFile->Reset(FName.Path(), kRedoFileMode) != 0)) return 0;
  const std::vector<uint8_t> bytes = ReadAll();
  // Empty, as it is between lock periods: nothing to do, not even to empty it.
  if (bytes.empty()) {
    FPosition = 0;
    FSequence = 0;
    FContents = NewContents();
    return 0;
  }
  const auto size = static_cast<int64_t>(bytes.size());
  const std::vector<TRecord> records = Parse(bytes, FName.Path());
  // Each file the records write: its smallest size on the way and the
  // ranges written, for the journal; a file grows by its pages and at most
  // one tile group past them.
  struct TTouched {
    TTdbClientStorage* Storage;
    int64_t Size;
    int64_t MinSize;
    int64_t End;
    std::vector<TTdbFileRange> Ranges;
  };
  std::vector<TTouched> touched;
  for (const TRecord& record : records)
    for (const TFile& file : record) {
      TTdbClientStorage* storage = Target(file.Name);
      if (storage == nullptr || !storage->IsOpen()) continue;
      auto it = std::find_if(touched.begin(), touched.end(),
                             [storage](const TTouched& T) { return T.Storage == storage; });
      if (it == touched.end()) {
        const int64_t now = storage->FileSizeDirect();
        it = touched.insert(touched.end(), {storage, now, now, now, {}});
      }
      it->MinSize = std::min(it->MinSize, file.Size);
      for (const TFile::TPage& page : file.Pages) {
        const auto length = static_cast<int64_t>(page.Bytes.size());
        it->End = std::max(it->End, page.Pos + length);
        it->Ranges.push_back({page.Pos, length});
      }
      if (file.Size > it->End + kRedoMaxGap) TdbRaise(kTdbeFileReadError, FName.Path());
      it->End = std::max(it->End, file.Size);
    }
  if (Journal != nullptr && !touched.empty()) {
    Journal->Begin(TTdbPageJournal::jcrNever, 0);
    try {
      for (TTouched& t : touched)
        Journal->AddPreImages(*t.Storage, t.Size, t.MinSize, t.Ranges);
    } catch (...) {
      Journal->Drop();
      throw;
    }
    if (Journal->Finish() != 0) {
      Journal->Drop();
      TdbRaise(kTdbeFileWriteError, Journal->FileName());
    }
  }
  try {
    for (const TRecord& record : records)
      for (const TFile& file : record) {
        TTdbClientStorage* storage = Target(file.Name);
        if (storage == nullptr || !storage->IsOpen()) continue;
        storage->SetFileSizeDirect(file.Size);
        for (const TFile::TPage& page : file.Pages)
          storage->WriteDirect(page.Pos, std::as_bytes(page.Bytes));
      }
  } catch (const ETdbEngine&) {
    if (Journal != nullptr && Journal->Written()) Journal->Restore(Target);
    throw;
  }
  // The journal goes first: a crash between the two replays the records
  // again over pages that hold them already.
  if (Journal != nullptr) Journal->Drop();
  FPosition = size;
  // Removed: records replayed are left over from a failure, seldom enough
  // to make the file anew at the next record.
  if (Drop(true) != 0) TdbRaise(kTdbeFileWriteError, FName.Path());
  return records.empty() ? 0 : 1;
}

std::vector<uint8_t> TTdbPageRedo::ReadAll() {
  const int64_t size = FFile->Size();
  if (size < 0 || size > kRedoMaxFileBytes) TdbRaise(kTdbeFileReadError, FName.Path());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && FFile->ReadNBytes(0, std::as_writable_bytes(std::span(bytes)), false) != 0)
    TdbRaise(kTdbeFileReadError, FName.Path());
  return bytes;
}

std::vector<TTdbPageRedo::TRecord> TTdbPageRedo::Parse(std::span<const uint8_t> Bytes,
                                                       std::u16string_view Name) {
  const TdwDamage damage{kTdbeFileReadError, Name};
  std::vector<TRecord> records;
  uint64_t sequence = 0;
  size_t at = 0;
  while (Bytes.size() - at >= kRedoRecordHead + kRedoChecksumSize) {
    const uint8_t* head = Bytes.data() + at;
    const auto length = static_cast<uint32_t>(TdwMemory::ReadInt32(head, 4));
    if (static_cast<uint32_t>(TdwMemory::ReadInt32(head, 0)) != kTdbPageRedoMagic ||
        length < kRedoRecordHead + kRedoChecksumSize || length > Bytes.size() - at ||
        static_cast<uint64_t>(TdwMemory::ReadInt64(head, 8)) != sequence + 1)
      break;
    const std::span<const uint8_t> record = Bytes.subspan(at, length);
    const size_t body = length - kRedoChecksumSize;
    if (static_cast<uint32_t>(TdwMemory::ReadInt32(head, static_cast<int32_t>(body))) !=
        TdbCrc32(record.first(body)))
      break;
    // Whole and summed right: whatever it says must make sense.
    const std::span<const uint8_t> in = record.first(body);
    const auto files = static_cast<uint16_t>(TdwMemory::ReadInt16(head, 16));
    TRecord out;
    size_t pos = kRedoRecordHead;
    for (uint16_t f = 0; f < files; ++f) {
      TFile file;
      file.Name = TdwMemory::ReadWPWideStringChecked(in, static_cast<int64_t>(pos), damage);
      if (file.Name.empty() || file.Name.size() > kRedoMaxName) damage.Raise();
      pos += kRedoFileHead + file.Name.size() * 2;
      file.Size = TdwMemory::ReadInt64Checked(in, static_cast<int64_t>(pos), damage);
      const auto pages = static_cast<uint32_t>(
          TdwMemory::ReadInt32Checked(in, static_cast<int64_t>(pos + 8), damage));
      pos += kRedoFileTail;
      if (file.Size < 0 || file.Size > kRedoMaxFileSize) damage.Raise();
      // Each page takes at least its head: a count beyond that is damage.
      if (pages > (body - pos) / kRedoPageHead) damage.Raise();
      for (uint32_t p = 0; p < pages; ++p) {
        const int64_t pagePos = TdwMemory::ReadInt64Checked(in, static_cast<int64_t>(pos), damage);
        const auto pageLength = static_cast<uint32_t>(
            TdwMemory::ReadInt32Checked(in, static_cast<int64_t>(pos + 8), damage));
        pos += kRedoPageHead;
        if (pageLength == 0 || pageLength > body - pos || pagePos < 0 ||
            pagePos > file.Size - static_cast<int64_t>(pageLength))
          damage.Raise();
        file.Pages.push_back({pagePos, in.subspan(pos, pageLength)});
        pos += pageLength;
      }
      out.push_back(std::move(file));
    }
    if (pos != body) damage.Raise();
    records.push_back(std::move(out));
    sequence += 1;
    at += length;
  }
  return records;
}

}  // namespace tdb
