#include "engine/core/TdbPageRedo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#include "engine/core/TdbCommitMarker.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbStream.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

constexpr uint8_t kRedoFileMode = kFmOpenReadWrite | kFmShareDenyNone;
constexpr size_t kRedoFileHead = kTdbPageRedoFileHead;
constexpr size_t kRedoRecordHead = kTdbPageRedoRecordHead;
constexpr size_t kRedoChecksumSize = 4;
// What tells whether a file holds records: its head and the first one's.
constexpr size_t kRedoFirstBytes = kRedoFileHead + kRedoRecordHead + kRedoChecksumSize;
constexpr size_t kRedoNameHead = 2;    // name length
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
// Used where the processor has no instruction for the sum.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeCrcTables() {
  TCrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (size_t k = 1; k < 8; ++k)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}

constexpr TCrcTables kCrcTables = MakeCrcTables();

uint32_t Crc32cByTables(const uint8_t* P, size_t N, uint32_t C) {
  const TCrcTables& t = kCrcTables;
  for (; N >= 8; N -= 8, P += 8) {
    // Assembled from bytes: the same on every byte order, and one load to
    // the compiler.
    const uint32_t lo =
        (uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24) ^ C;
    C = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][P[4]] ^ t[2][P[5]] ^ t[1][P[6]] ^ t[0][P[7]];
  }
  for (; N > 0; --N, ++P)
    C = t[0][(C ^ *P) & 0xFF] ^ (C >> 8);
  return C;
}

#if defined(__x86_64__)
// The processor's own instruction for the same sum. One instruction waits
// for the one before it, so three lanes of a block are summed side by side
// and joined: a record's checksum then costs less than its copy.
constexpr size_t kCrcLane = 1024;

// A times B modulo the polynomial, both bit-reflected as the register is.
uint32_t MultiplyModPolynomial(uint32_t A, uint32_t B) {
  uint32_t product = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if ((A & bit) != 0) product ^= B;
    B = (B & 1) != 0 ? 0x82F63B78u ^ (B >> 1) : B >> 1;
  }
  return product;
}

// x^(8 * kCrcLane) modulo the polynomial: moves a register over one lane.
uint32_t LaneShift() {
  uint32_t power = 0x80000000u;  // x^0
  for (size_t bit = 0; bit < 8 * kCrcLane; ++bit)
    power = (power & 1) != 0 ? 0x82F63B78u ^ (power >> 1) : power >> 1;
  return power;
}

__attribute__((target("sse4.2"))) uint32_t Crc32cByInstruction(const uint8_t* P, size_t N,
                                                               uint32_t C) {
  static const uint32_t shift = LaneShift();
  uint64_t c = C;
  auto word = [](const uint8_t* At) {
    uint64_t w;
    std::memcpy(&w, At, sizeof w);  // little-endian, as the sum reads bytes
    return w;
  };
  for (; N >= 3 * kCrcLane; N -= 3 * kCrcLane, P += 3 * kCrcLane) {
    uint64_t c1 = 0;
    uint64_t c2 = 0;
    for (size_t i = 0; i < kCrcLane; i += 8) {
      c = __builtin_ia32_crc32di(c, word(P + i));
      c1 = __builtin_ia32_crc32di(c1, word(P + kCrcLane + i));
      c2 = __builtin_ia32_crc32di(c2, word(P + 2 * kCrcLane + i));
    }
    // The register is linear in its input: the sum of a lane from c is the
    // sum from 0 plus c moved over the lane.
    c = MultiplyModPolynomial(shift, static_cast<uint32_t>(c)) ^ c1;
    c = MultiplyModPolynomial(shift, static_cast<uint32_t>(c)) ^ c2;
  }
  for (; N >= 8; N -= 8, P += 8)
    c = __builtin_ia32_crc32di(c, word(P));
  auto c32 = static_cast<uint32_t>(c);
  for (; N > 0; --N, ++P)
    c32 = __builtin_ia32_crc32qi(c32, *P);
  return c32;
}
#endif

// Numbers for what redo files hold, unique in the process.
uint64_t NewContents() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// The length of the record whose head begins Head when it is record
// Sequence of epoch Epoch; 0 when it is not (the records end there).
uint32_t RecordLength(std::span<const uint8_t> Head, uint64_t Epoch, uint64_t Sequence) {
  if (Head.size() < kRedoRecordHead + kRedoChecksumSize) return 0;
  const uint8_t* p = Head.data();
  const auto length = static_cast<uint32_t>(TdwMemory::ReadInt32(p, 4));
  const auto magic = static_cast<uint32_t>(TdwMemory::ReadInt32(p, 0));
  if ((magic != kTdbPageRedoMagic && magic != kTdbPageRedoTiedMagic &&
       magic != kTdbPageRedoSettledMagic) ||
      length < kRedoRecordHead + kRedoChecksumSize ||
      static_cast<uint64_t>(TdwMemory::ReadInt64(p, 8)) != Epoch ||
      static_cast<uint64_t>(TdwMemory::ReadInt64(p, 16)) != Sequence)
    return 0;
  return length;
}

// True when the file's first bytes Head (its head and a record's) begin a
// first record: the file holds something to replay.
bool StartsRecords(std::span<const uint8_t> Head) {
  const uint64_t epoch = TTdbPageRedo::EpochOf(Head);
  return epoch != 0 && Head.size() >= kRedoFileHead &&
         RecordLength(Head.subspan(kRedoFileHead), epoch, 1) != 0;
}

}  // namespace

uint32_t TdbCrc32c(std::span<const uint8_t> Data, uint32_t Crc) {
#if defined(__x86_64__)
  static const bool hasInstruction = __builtin_cpu_supports("sse4.2");
  if (hasInstruction) return ~Crc32cByInstruction(Data.data(), Data.size(), ~Crc);
#endif
  return ~Crc32cByTables(Data.data(), Data.size(), ~Crc);
}

TTdbPageRedo::TTdbPageRedo(TdwFileSystem& FileSystem, std::u16string_view TableName,
                           int32_t TableLevel, bool IsRel)
    : FFileSystem(&FileSystem),
      FFile(std::make_unique<TdwFileSystemTdbStream>(FileSystem)),
      FName(TableName, TableLevel, IsRel, TTdbSideFile::Redo),
      FContents(NewContents()) {}

TTdbPageRedo::~TTdbPageRedo() {
  CloseFile();
}

bool TTdbPageRedo::IsOpen() const {
  return FMapping.IsOpen() || FFile->IsOpen();
}

void TTdbPageRedo::CloseFile() {
  FMapping.Close();
  FFile->Close();
}

bool TTdbPageRedo::IsAtName() const {
  return FMapping.IsOpen() ? FMapping.Handle().IsAt(FDiskPath) : FFile->IsAtName();
}

bool TTdbPageRedo::OpenFile(bool Create) {
  if (!Create && !Exists()) return false;
  // Only a file of the operating system's can be mapped. Looked up at the
  // first open, not for every table that only asks whether one is there.
  if (FMapUse == TMapUse::Unknown) {
    auto* os = dynamic_cast<TdwOSFileSystem*>(FFileSystem);
    FMapUse = os != nullptr && tvl::os::ResolveNameCase(
                                   dwUtf16ToUtf8(os->ExpandFileName(FName.Path())), FDiskPath)
                  ? TMapUse::Try
                  : TMapUse::Never;
  }
  if (FMapUse == TMapUse::Try) {
    if (FMapping.Open(FDiskPath)) return true;
    // Never here: written through the file system from now on. A mapping
    // refused for another reason (a full disk) is tried again next time.
    if (tvl::os::GetLastError() == tvl::os::kErrorNotSupported) FMapUse = TMapUse::Never;
  }
  // Opened as it is when it exists: emptying it could cut it under another
  // process's mapping.
  if (Exists() && FFile->Reset(FName.Path(), kRedoFileMode) == 0) return true;
  return Create && FFile->Rewrite(FName.Path(), kRedoFileMode, 0) == 0;
}

bool TTdbPageRedo::ReadAt(int64_t Pos, std::span<uint8_t> Bytes) {
  if (FMapping.IsOpen()) return FMapping.Read(Pos, std::as_writable_bytes(Bytes));
  return FFile->Size() >= Pos + static_cast<int64_t>(Bytes.size()) &&
         FFile->ReadNBytes(Pos, std::as_writable_bytes(Bytes), false) == 0;
}

bool TTdbPageRedo::WriteAt(int64_t Pos, std::span<const uint8_t> Bytes) {
  if (FMapping.IsOpen())
    return FMapping.Reserve(Pos + static_cast<int64_t>(Bytes.size())) &&
           FMapping.Write(Pos, std::as_bytes(Bytes));
  return FFile->WriteNBytes(Pos, std::as_bytes(Bytes), false) == 0;
}

bool TTdbPageRedo::WriteHead() {
  std::array<uint8_t, kRedoFileHead> head{};
  TdwMemory::WriteInt32(head.data(), 0, static_cast<int32_t>(kTdbPageRedoFileMagic));
  TdwMemory::WriteInt64(head.data(), 8, static_cast<int64_t>(FEpoch));
  return WriteAt(0, head);
}

uint64_t TTdbPageRedo::EpochOf(std::span<const uint8_t> Head) {
  if (Head.size() < kRedoFileHead ||
      static_cast<uint32_t>(TdwMemory::ReadInt32(Head.data(), 0)) != kTdbPageRedoFileMagic)
    return 0;
  return static_cast<uint64_t>(TdwMemory::ReadInt64(Head.data(), 8));
}

bool TTdbPageRedo::StartRecords() {
  // The file stays open from one lock period to the next; another process
  // may have removed it at its close meanwhile, and records written into a
  // file without a name would be lost.
  if (IsOpen() && !IsAtName()) CloseFile();
  if (!IsOpen() && !OpenFile(true)) return false;
  std::array<uint8_t, kRedoFileHead> head{};
  FEpoch = ReadAt(0, head) ? EpochOf(head) : 0;
  FPosition = kRedoFileHead;
  if (FEpoch != 0) return true;
  FEpoch = 1;
  return WriteHead();
}

void TTdbPageRedo::Begin() {
  FUsed = 0;
  FLastLength = 0;
  // The first record of a lock period opens the file (and learns where
  // records go): it is built aside.
  FInPlace = FMapping.IsOpen() && FSequence > 0;
  Grow(kRedoRecordHead);
  FFiles = 0;
  FPages = 0;
}

uint8_t* TTdbPageRedo::RecordBytes() {
  if (!FInPlace) return FBuffer.data();
  return reinterpret_cast<uint8_t*>(FMapping.WritableBytes().data()) + FPosition;
}

size_t TTdbPageRedo::Grow(size_t Bytes) {
  const size_t at = FUsed;
  const size_t used = at + Bytes;
  // Room for the whole record, its checksum too, in the mapped front of
  // the file. Without it (a full disk, a record reaching past the front)
  // the record goes on aside, and writing it reports any failure.
  const int64_t end = FPosition + static_cast<int64_t>(used + kRedoChecksumSize);
  if (FInPlace && (!FMapping.Reserve(end) || end > std::ssize(FMapping.WritableBytes()))) {
    if (FBuffer.size() < at) FBuffer.resize(at);
    if (at > 0) std::memcpy(FBuffer.data(), RecordBytes(), at);
    FInPlace = false;
  }
  if (!FInPlace && FBuffer.size() < used) FBuffer.resize(std::max(used, 2 * FBuffer.size()));
  FUsed = used;
  return at;
}

const std::u16string& TTdbPageRedo::CachedStoredName(const std::u16string& Name) {
  for (const auto& [name, stored] : FStoredNames)
    if (name == Name) return stored;
  return FStoredNames.emplace_back(Name, StoredName(Name)).second;
}

void TTdbPageRedo::AddFileSize(TTdbClientStorage& Storage, int64_t NewFileSize) {
  const std::u16string& name = CachedStoredName(Storage.Name());
  if (name.size() > kRedoMaxName || FFiles == std::numeric_limits<uint16_t>::max())
    throw EdwPreconditionFailed(u"Too many or too long file names for the redo file");
  if (FFiles > 0) TdwMemory::WriteInt32(RecordBytes(), static_cast<int32_t>(FCountAt), FPages);
  const size_t at = Grow(kRedoNameHead + name.size() * 2 + kRedoFileTail);
  uint8_t* record = RecordBytes();
  TdwMemory::WriteWPWideString(record, static_cast<int32_t>(at), name,
                               static_cast<int32_t>(kRedoMaxName));
  const size_t tail = at + kRedoNameHead + name.size() * 2;
  TdwMemory::WriteInt64(record, static_cast<int32_t>(tail), NewFileSize);
  FCountAt = tail + 8;
  FPages = 0;
  ++FFiles;
}

std::span<uint8_t> TTdbPageRedo::AddAfterImage(int64_t Pos, int32_t Length) {
  const size_t at = Grow(kRedoPageHead + static_cast<size_t>(Length));
  uint8_t* record = RecordBytes();
  TdwMemory::WriteInt64(record, static_cast<int32_t>(at), Pos);
  TdwMemory::WriteInt32(record, static_cast<int32_t>(at + 8), Length);
  ++FPages;
  // Filled before the record grows again (which may move the mapping).
  return {record + at + kRedoPageHead, static_cast<size_t>(Length)};
}

int16_t TTdbPageRedo::Append(bool Sync) {
  if (FFiles == 0) return 0;
  TdwMemory::WriteInt32(RecordBytes(), static_cast<int32_t>(FCountAt), FPages);
  return WriteRecord(Sync);
}

int16_t TTdbPageRedo::AppendFlushed(bool Sync) {
  if (FTieId == 0) throw EdwPreconditionFailed(u"An untied flush record for the redo file");
  Begin();
  return WriteRecord(Sync);
}

int16_t TTdbPageRedo::WriteRecord(bool Sync) {
  const uint16_t files = FFiles;
  FFiles = 0;
  // The tie holds for this record alone, whether or not it is written.
  const uint64_t tie = std::exchange(FTieId, 0);
  FLastTied = false;
  if (tie != 0) {
    const size_t at = Grow(8 + kRedoNameHead + FTieMarker.size() * 2);
    uint8_t* record = RecordBytes();
    TdwMemory::WriteInt64(record, static_cast<int32_t>(at), static_cast<int64_t>(tie));
    TdwMemory::WriteWPWideString(record, static_cast<int32_t>(at + 8), FTieMarker,
                                 static_cast<int32_t>(kRedoMaxName));
  }
  Grow(kRedoChecksumSize);
  if (FUsed > std::numeric_limits<uint32_t>::max())
    throw EdwPreconditionFailed(u"Redo record too large");
  // A record that could not be withdrawn stays until the file is replayed:
  // a record after it would be lost with it.
  if (FCutAt > 0) return TdbFailure(kTdbeFileWriteError);
  if (FSequence == 0 && !StartRecords()) return TdbFailure(kTdbeFileWriteError);
  // Built in place, the record's body is in the file already; without its
  // head it is no record, and the head is written only once the write may
  // happen.
  if (FInPlace && !FMapping.WriteInPlace()) return TdbFailure(kTdbeFileWriteError);
  uint8_t* p = RecordBytes();
  const std::span<const uint8_t> record(p, FUsed);
  TdwMemory::WriteInt32(p, 0,
                        static_cast<int32_t>(tie != 0 ? kTdbPageRedoTiedMagic : kTdbPageRedoMagic));
  TdwMemory::WriteInt32(p, 4, static_cast<int32_t>(FUsed));
  TdwMemory::WriteInt64(p, 8, static_cast<int64_t>(FEpoch));
  TdwMemory::WriteInt64(p, 16, static_cast<int64_t>(FSequence + 1));
  TdwMemory::WriteInt16(p, 24, static_cast<int16_t>(files));
  const size_t body = FUsed - kRedoChecksumSize;
  TdwMemory::WriteInt32(p, static_cast<int32_t>(body),
                        static_cast<int32_t>(TdbCrc32c(record.first(body))));
  if (!FInPlace && !WriteAt(FPosition, record)) return TdbFailure(kTdbeFileWriteError);
  const bool synced = !Sync || (FMapping.IsOpen() ? FMapping.Sync(FPosition, std::ssize(record))
                                                  : FFile->Sync() == 0);
  if (!synced) {
    // Not on the disk, and never acknowledged: a replay must not find it.
    const std::array<uint8_t, 4> none{};
    WriteAt(FPosition, none);
    return TdbFailure(kTdbeFileWriteError);
  }
  FPosition += std::ssize(record);
  FLastLength = std::ssize(record);
  FLastTied = tie != 0;
  ++FSequence;
  return 0;
}

void TTdbPageRedo::TieNext(uint64_t Id, std::u16string_view Marker) {
  FTieId = Id;
  FTieMarker = Id == 0 ? std::u16string() : StoredName(Marker);
  if (FTieMarker.size() > kRedoMaxName)
    throw EdwPreconditionFailed(u"Too long a marker name for the redo file");
}

int16_t TTdbPageRedo::Settle(bool Sync) {
  if (!LastTied()) return 0;
  const int64_t at = FPosition - FLastLength;
  std::array<uint8_t, 4> magic{};
  TdwMemory::WriteInt32(magic.data(), 0, static_cast<int32_t>(kTdbPageRedoSettledMagic));
  const bool settled =
      WriteAt(at, magic) &&
      (!Sync || (FMapping.IsOpen() ? FMapping.Sync(at, std::ssize(magic)) : FFile->Sync() == 0));
  if (!settled) return TdbFailure(kTdbeFileWriteError);
  FLastTied = false;
  return 0;
}

int16_t TTdbPageRedo::Withdraw(bool Sync) {
  if (FLastLength == 0) return 0;
  const int64_t at = FPosition - FLastLength;
  FLastLength = 0;
  FLastTied = false;
  FPosition = at;
  --FSequence;
  const std::array<uint8_t, 4> none{};
  const bool cleared =
      WriteAt(at, none) &&
      (!Sync || (FMapping.IsOpen() ? FMapping.Sync(at, std::ssize(none)) : FFile->Sync() == 0));
  if (cleared) return 0;
  FCutAt = at;
  return TdbFailure(kTdbeFileWriteError);
}

int16_t TTdbPageRedo::Drop(bool Remove) {
  FUsed = 0;
  FFiles = 0;
  FLastLength = 0;
  FLastTied = false;
  FCutAt = 0;
  FContents = NewContents();
  if (FSequence > 0) {
    // A new epoch instead of a cut: one write, and the file keeps its
    // length under whoever else maps it.
    ++FEpoch;
    if (!WriteHead()) {
      --FEpoch;
      // Its records are older than the pages flushed since: replayed, they
      // would write old bytes over what no record carries (a change too
      // large for one). The file goes instead, which writes nothing; it is
      // closed first, as a file in use is not deleted. One no longer at the
      // name is nobody's to replay.
      const bool atName = IsAtName();
      CloseFile();
      if (atName && Exists() && !FFileSystem->DeleteFile(FName.Path()))
        return TdbFailure(kTdbeFileWriteError);
    }
    FSequence = 0;
    FPosition = kRedoFileHead;
  }
  if (Remove) {
    CloseFile();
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
  std::array<uint8_t, kRedoFirstBytes> head{};
  const bool read = probe.Size() >= std::ssize(head) &&
                    probe.ReadNBytes(0, std::as_writable_bytes(std::span(head)), false) == 0;
  probe.Close();
  return read && StartsRecords(head);
}

int16_t TTdbPageRedo::Replay(const TTarget& Target, TTdbPageJournal* Journal) {
  // Kept open from an earlier lock period: the file at the name may be
  // another one by now (removed at another process's close, then made anew
  // by a writer that died).
  if (IsOpen() && FSequence == 0 && !IsAtName()) CloseFile();
  if (!IsOpen() && !OpenFile(false)) return 0;
  // Without a first record, as it is between lock periods: nothing to do,
  // not even to read the rest.
  std::array<uint8_t, kRedoFirstBytes> head{};
  if (!ReadAt(0, head) || !StartsRecords(head)) {
    FCutAt = 0;
    FSequence = 0;
    FPosition = kRedoFileHead;
    FContents = NewContents();
    return 0;
  }
  std::vector<uint8_t> bytes = ReadAll();
  // A record this object wrote and could not withdraw was never
  // acknowledged.
  if (FCutAt > 0 && std::ssize(bytes) > FCutAt) bytes.resize(static_cast<size_t>(FCutAt));
  std::vector<TTie> ties;
  std::vector<TRecord> records = Parse(bytes, FName.Path(), &ties);
  const std::vector<std::u16string> markers = CutUnmarked(records, ties);
  const size_t parsed = records.size();
  SkipFlushed(records);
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
  // Emptied (the records' epoch ends) even when it cannot be removed.
  FEpoch = EpochOf(bytes);
  FSequence = std::max<uint64_t>(parsed, 1);
  // Removed: records replayed are left over from a failure, seldom enough
  // to make the file anew at the next record.
  if (Drop(true) != 0) TdbRaise(kTdbeFileWriteError, FName.Path());
  SettleMarkers(markers);
  return records.empty() ? 0 : 1;
}

namespace {

std::u16string FileNamePart(std::u16string_view Name) {
  std::u16string dir, base, ext;
  dwSplitFileName(Name, dir, base, ext);
  return base + ext;
}

// True when the marker Name stands with the number Id and names the redo
// file Redo among its files.
bool MarkerStands(TdwFileSystem& Fs, std::u16string_view Name, uint64_t Id,
                  std::u16string_view Redo) {
  std::vector<uint8_t> data;
  TTdbCommitMarker marker;
  if (!TdbReadCommitFile(Fs, Name, data) || !TdbDecodeCommitMarker(data, marker) || marker.Id != Id)
    return false;
  const std::u16string own = FileNamePart(Redo);
  return std::any_of(marker.Logs.begin(), marker.Logs.end(),
                     [&own](const std::u16string& Log) { return FileNamePart(Log) == own; });
}

// The records that the first End bytes of a redo file hold, told apart from
// any others: their length and checksum (the head with its epoch included).
uint64_t RecordsMark(std::span<const uint8_t> Bytes) {
  return (static_cast<uint64_t>(Bytes.size()) << 32) ^ TdbCrc32c(Bytes);
}

}  // namespace

std::vector<std::u16string> TTdbPageRedo::CutUnmarked(std::vector<TRecord>& Records,
                                                      const std::vector<TTie>& Ties) {
  return CutUnmarked(*FFileSystem, FName.Path(), Records, Ties);
}

std::vector<std::u16string> TTdbPageRedo::CutUnmarked(TdwFileSystem& Fs, std::u16string_view Name,
                                                      std::vector<TRecord>& Records,
                                                      const std::vector<TTie>& Ties) {
  std::vector<std::u16string> stood;
  const std::u16string dir = dwExtractFileDir(Name);
  for (const TTie& tie : Ties) {
    const std::u16string marker = TdbCommitResolvedName(dir, tie.Marker);
    if (!MarkerStands(Fs, marker, tie.Id, Name)) {
      // The call that wrote it was killed before all of its tables had
      // their records: none of them stands, and nothing after it.
      Records.resize(std::min(Records.size(), tie.Record));
      break;
    }
    if (std::find(stood.begin(), stood.end(), marker) == stood.end()) stood.push_back(marker);
  }
  return stood;
}

void TTdbPageRedo::SkipFlushed(std::vector<TRecord>& Records) {
  const auto flushed = std::find_if(Records.rbegin(), Records.rend(),
                                    [](const TRecord& Record) { return Record.empty(); });
  if (flushed != Records.rend()) Records.erase(Records.begin(), flushed.base());
}

bool TTdbPageRedo::FlushedThrough(TdwFileSystem& Fs, std::u16string_view Name) {
  if (!Fs.FileExists(Name)) return false;
  TdwFileSystemTdbStream probe(Fs);
  if (probe.Reset(Name, static_cast<uint8_t>(kFmOpenRead | kFmShareDenyNone)) != 0) return false;
  const int64_t size = probe.Size();
  if (size < 0 || size > kRedoMaxFileBytes) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const bool read = probe.ReadNBytes(0, std::as_writable_bytes(std::span(bytes)), false) == 0;
  probe.Close();
  if (!read) return false;
  std::vector<TTie> ties;
  std::vector<TRecord> records;
  try {
    records = Parse(bytes, Name, &ties);
  } catch (const ETdbEngine&) {
    // Damaged: its replay reports it; the journal is not passed over for it.
    return false;
  }
  CutUnmarked(Fs, Name, records, ties);
  return std::any_of(records.begin(), records.end(),
                     [](const TRecord& Record) { return Record.empty(); });
}

void TTdbPageRedo::SettleMarkers(const std::vector<std::u16string>& Markers) {
  const std::u16string own = FileNamePart(FName.Path());
  for (const std::u16string& name : Markers) {
    std::vector<uint8_t> data;
    TTdbCommitMarker marker;
    if (!TdbReadCommitFile(*FFileSystem, name, data) || !TdbDecodeCommitMarker(data, marker))
      continue;
    // Another table's record still waiting on it keeps it.
    const std::u16string dir = dwExtractFileDir(name);
    bool needed = false;
    for (const std::u16string& stored : marker.Logs) {
      const std::u16string other = TdbCommitResolvedName(dir, stored);
      if (FileNamePart(other) == own && dwExtractFileDir(other) == dwExtractFileDir(FName.Path()))
        continue;
      if (!FFileSystem->FileExists(other)) continue;
      TdwFileSystemTdbStream probe(*FFileSystem);
      if (probe.Reset(other, static_cast<uint8_t>(kFmOpenRead | kFmShareDenyNone)) != 0) {
        needed = true;
        break;
      }
      const int64_t size = probe.Size();
      std::vector<uint8_t> bytes(
          static_cast<size_t>(std::clamp<int64_t>(size, 0, kRedoMaxFileBytes)));
      const bool read = size >= 0 && size <= kRedoMaxFileBytes &&
                        probe.ReadNBytes(0, std::as_writable_bytes(std::span(bytes)), false) == 0;
      probe.Close();
      std::vector<TTie> ties;
      try {
        if (read) Parse(bytes, other, &ties);
      } catch (const ETdbEngine&) {
        // Damaged: whoever replays it decides, with the marker there.
        needed = true;
        break;
      }
      if (!read || std::any_of(ties.begin(), ties.end(),
                               [&marker](const TTie& T) { return T.Id == marker.Id; })) {
        needed = true;
        break;
      }
    }
    if (!needed) FFileSystem->DeleteFile(name);
  }
}

bool TTdbPageRedo::Hold(const TTarget& Target) {
  if (IsOpen() && FSequence == 0 && !IsAtName()) CloseFile();
  if (!IsOpen() && !OpenFile(false)) return false;
  std::vector<uint8_t> bytes = ReadAll();
  if (FCutAt > 0 && std::ssize(bytes) > FCutAt) bytes.resize(static_cast<size_t>(FCutAt));
  size_t end = 0;
  std::vector<TTie> ties;
  std::vector<TRecord> records = Parse(bytes, FName.Path(), &ties, &end);
  // Records of a scope whose marker never stood were never acknowledged:
  // the replay drops them, so reads must not show them either.
  CutUnmarked(records, ties);
  SkipFlushed(records);
  if (records.empty()) return false;
  const uint64_t mark = RecordsMark(std::span(bytes).first(end));
  // As Replay writes them: each record sets its files' sizes, then writes
  // its ranges.
  std::vector<std::pair<TTdbClientStorage*, std::shared_ptr<TTdbHeldImage>>> images;
  for (const TRecord& record : records)
    for (const TFile& file : record) {
      TTdbClientStorage* storage = Target(file.Name);
      // A file that nobody reads through the cache would miss its part.
      if (storage == nullptr || !storage->IsOpen()) return false;
      auto it = std::find_if(images.begin(), images.end(),
                             [storage](const auto& I) { return I.first == storage; });
      if (it == images.end()) {
        // Held already: the same records, and the cache reads them.
        if (const auto held = storage->HeldImage(); held && held->Mark == mark) return false;
        auto image = std::make_shared<TTdbHeldImage>();
        image->Mark = mark;
        image->Size = storage->FileSizeDirect();
        it = images.insert(images.end(), {storage, std::move(image)});
      }
      TTdbHeldImage& image = *it->second;
      if (file.Size < image.Size) {
        image.ZeroFrom = std::min(image.ZeroFrom, file.Size);
        for (TTdbHeldImage::TRange& range : image.Ranges)
          if (range.Pos + std::ssize(range.Bytes) > file.Size)
            range.Bytes.resize(static_cast<size_t>(std::max<int64_t>(file.Size - range.Pos, 0)));
      }
      image.Size = file.Size;
      for (const TFile::TPage& page : file.Pages)
        image.Ranges.push_back({page.Pos, {page.Bytes.begin(), page.Bytes.end()}});
    }
  for (auto& [storage, image] : images)
    storage->HoldImage(std::move(image));
  return true;
}

bool TTdbPageRedo::StillHolds(uint64_t Mark) const {
  const auto length = static_cast<int64_t>(Mark >> 32);
  TdwFileSystemTdbStream probe(*FFileSystem);
  if (!Exists() ||
      probe.Reset(FName.Path(), static_cast<uint8_t>(kFmOpenRead | kFmShareDenyNone)) != 0)
    return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const bool read = probe.Size() >= length &&
                    probe.ReadNBytes(0, std::as_writable_bytes(std::span(bytes)), false) == 0;
  probe.Close();
  return read && RecordsMark(bytes) == Mark;
}

std::vector<uint8_t> TTdbPageRedo::ReadAll() {
  const int64_t size = FMapping.IsOpen() ? FMapping.Handle().Size() : FFile->Size();
  if (size < 0 || size > kRedoMaxFileBytes) TdbRaise(kTdbeFileReadError, FName.Path());
  // Another writer may have made the file longer than this one maps it.
  if (FMapping.IsOpen() && !FMapping.Reserve(size)) TdbRaise(kTdbeFileReadError, FName.Path());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!ReadAt(0, bytes)) TdbRaise(kTdbeFileReadError, FName.Path());
  return bytes;
}

std::vector<TTdbPageRedo::TRecord> TTdbPageRedo::Parse(std::span<const uint8_t> Bytes,
                                                       std::u16string_view Name,
                                                       std::vector<TTie>* Ties, size_t* End) {
  const TdwDamage damage{kTdbeFileReadError, Name};
  std::vector<TRecord> records;
  if (End != nullptr) *End = 0;
  const uint64_t epoch = EpochOf(Bytes);
  if (epoch == 0) return records;
  uint64_t sequence = 0;
  size_t at = kRedoFileHead;
  if (End != nullptr) *End = at;
  for (;;) {
    const uint32_t length = RecordLength(Bytes.subspan(at), epoch, sequence + 1);
    if (length == 0 || length > Bytes.size() - at) break;
    const uint8_t* head = Bytes.data() + at;
    const std::span<const uint8_t> record = Bytes.subspan(at, length);
    const size_t body = length - kRedoChecksumSize;
    const auto magic = static_cast<uint32_t>(TdwMemory::ReadInt32(head, 0));
    uint32_t crc = 0;
    if (magic == kTdbPageRedoSettledMagic) {
      // Summed while it was tied.
      std::array<uint8_t, 4> tied{};
      TdwMemory::WriteInt32(tied.data(), 0, static_cast<int32_t>(kTdbPageRedoTiedMagic));
      crc = TdbCrc32c(record.subspan(4, body - 4), TdbCrc32c(tied));
    } else {
      crc = TdbCrc32c(record.first(body));
    }
    if (static_cast<uint32_t>(TdwMemory::ReadInt32(head, static_cast<int32_t>(body))) != crc) break;
    // Whole and summed right: whatever it says must make sense.
    const std::span<const uint8_t> in = record.first(body);
    const auto files = static_cast<uint16_t>(TdwMemory::ReadInt16(head, 24));
    TRecord out;
    size_t pos = kRedoRecordHead;
    for (uint16_t f = 0; f < files; ++f) {
      TFile file;
      file.Name = TdwMemory::ReadWPWideStringChecked(in, static_cast<int64_t>(pos), damage);
      if (file.Name.empty() || file.Name.size() > kRedoMaxName) damage.Raise();
      pos += kRedoNameHead + file.Name.size() * 2;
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
    if (magic != kTdbPageRedoMagic) {
      TTie tie{records.size(), 0, {}};
      tie.Id =
          static_cast<uint64_t>(TdwMemory::ReadInt64Checked(in, static_cast<int64_t>(pos), damage));
      tie.Marker = TdwMemory::ReadWPWideStringChecked(in, static_cast<int64_t>(pos + 8), damage);
      if (tie.Id == 0 || tie.Marker.empty() || tie.Marker.size() > kRedoMaxName) damage.Raise();
      pos += 8 + kRedoNameHead + tie.Marker.size() * 2;
      if (magic == kTdbPageRedoTiedMagic && Ties != nullptr) Ties->push_back(std::move(tie));
    }
    if (pos != body) damage.Raise();
    records.push_back(std::move(out));
    sequence += 1;
    at += length;
    if (End != nullptr) *End = at;
  }
  return records;
}

}  // namespace tdb
