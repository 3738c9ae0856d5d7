/*
 * Caches the memo and blob values of a data set's records in memory and serves them as streams. A
 * record buffer holds only a slot number; the slot leads to one entry per field number, filled
 * from the table on first use. A stream works directly on the bytes of such an entry, so a write
 * changes the cache and marks the entry modified, and the table sees it only when WriteBlobs runs
 * for the active buffer. In blob columns the entry keeps the stored header in front of the data,
 * and for a linked file also the file's contents behind the name; memo columns have no header.
 */
#include "engine/access/TdbBlobStream.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"
#include "platform/os/FileSystem.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TDataSetState;

namespace {

// Column types whose stored form differs from a memo's (type 7).
constexpr int16_t kColBlob = 11, kColWideMemo = 19;

// Low byte first, the order TdbBlobWord reads: 0x0105 becomes 05 01. Data must already reach At +
// 2 bytes, as nothing is resized here.
void PutUInt16(std::vector<uint8_t>& Data, size_t At, uint16_t Value) {
  Data[At] = static_cast<uint8_t>(Value & 0xFF);
  Data[At + 1] = static_cast<uint8_t>(Value >> 8);
}

std::u16string LinkedName(const std::vector<uint8_t>& Data) {
  return TdbReadBlobHeader(Data).LinkedName;
}

}  // namespace

// ---- The data set's blob cache.

TBlobInfo& TTdbDataSet::BlobInfo(db::TRecordBuffer Buffer, const db::TField& Field) {
  // The slot number is copied out with memcpy, so FBlobCacheOfs needs no alignment. A number that
  // is negative, out of range or points to an empty slot means this buffer has no cache yet.
  int32_t slot = -1;
  std::memcpy(&slot, Buffer + FBlobCacheOfs, sizeof slot);
  if (slot < 0 || static_cast<size_t>(slot) >= FBlobInfoList.size() ||
      !FBlobInfoList[static_cast<size_t>(slot)]) {
    // Takes the first empty slot, or grows the list by 100. The slot number is worked out before
    // the resize, which invalidates the iterator; with 100 slots in use it is 100, the first of
    // the new ones.
    const auto free = std::find(FBlobInfoList.begin(), FBlobInfoList.end(), nullptr);
    slot = static_cast<int32_t>(free - FBlobInfoList.begin());
    if (free == FBlobInfoList.end()) FBlobInfoList.resize(FBlobInfoList.size() + 100);
    FBlobInfoList[static_cast<size_t>(slot)] = std::make_unique<std::vector<TBlobInfo>>();
    std::memcpy(Buffer + FBlobCacheOfs, &slot, sizeof slot);
  }
  std::vector<TBlobInfo>& infos = *FBlobInfoList[static_cast<size_t>(slot)];
  const auto index = static_cast<size_t>(std::max(Field.FieldNo() - 1, 0));
  if (infos.size() <= index) infos.resize(index + 1);
  TBlobInfo& info = infos[index];
  if (!info.Loaded) LoadBlob(Buffer, Field, info);
  return info;
}

// Looks up the buffer's entries without creating a slot or loading anything; null when the buffer
// has none.
std::vector<TBlobInfo>* TTdbDataSet::CachedBlobs(db::TRecordBuffer Buffer) {
  int32_t slot = -1;
  std::memcpy(&slot, Buffer + FBlobCacheOfs, sizeof slot);
  if (slot < 0 || static_cast<size_t>(slot) >= FBlobInfoList.size()) return nullptr;
  return FBlobInfoList[static_cast<size_t>(slot)].get();
}

// Null means the value has not been loaded for this buffer, which differs from a loaded entry
// whose Data is empty.
const TBlobInfo* TTdbDataSet::CachedBlobInfo(db::TRecordBuffer Buffer, const db::TField& Field) {
  const std::vector<TBlobInfo>* cached = CachedBlobs(Buffer);
  if (cached == nullptr) return nullptr;
  const std::vector<TBlobInfo>& infos = *cached;
  const auto index = static_cast<size_t>(std::max(Field.FieldNo() - 1, 0));
  return index < infos.size() && infos[index].Loaded ? &infos[index] : nullptr;
}

// LoadBlob resolves linked names against this directory and LinkBlob strips it from them, so both
// have to use the same one. For a single-file database the location is the file itself, hence its
// directory is taken.
std::u16string TTdbDataSet::BlobDirectory() {
  if (FDatabase == nullptr) return TTdbDatabase::DataSetDirectory(nullptr, FDatabaseName);
  if (FDatabase->DatabaseType() == TTdbDatabaseType::dbtSingleFile)
    return dwExtractFileDir(FDatabase->Location());
  return FDatabase->Location();
}

void TTdbDataSet::LoadBlob(db::TRecordBuffer Buffer, const db::TField& Field, TBlobInfo& Info) {
  Info.Data.clear();
  Info.Loaded = true;
  const int32_t recordNo = RecordNoOf(Buffer);
  // A row not yet in the table has nothing stored.
  if (recordNo <= 0 || FTableHdl <= 0) return;
  // Reading a blob needs the table cursor on the buffer's record. The guard puts the cursor back
  // on every way out, the raised errors included, but only if it was moved and had stood on a
  // record.
  const int32_t saved = TdbTableGetRecNo(FTableHdl);
  const bool move = saved != recordNo;
  struct TRestore {
    int16_t Handle;
    int32_t RecNo;
    bool Active;
    ~TRestore() {
      if (Active) TdbTableSetRecNo(Handle, RecNo);
    }
  } restore{FTableHdl, saved, move && saved > 0};
  if (move) TdbTableSetRecNo(FTableHdl, recordNo);
  const auto fieldNo = static_cast<int16_t>(Field.FieldNo());
  uint16_t header = 0;
  const int32_t size = TdbTableInitGetBlob(FTableHdl, fieldNo, -1, header);
  if (size < 0) RaiseError(u"Reading blob", size);
  if (size == 0) return;
  const int16_t column = TdbTableGetDataType(FTableHdl, fieldNo).Value();
  // Room for the header word is left only in blob columns: 10 stored bytes give 12 in Data there,
  // and 10 in a memo column.
  const size_t start = column == kColBlob ? 2 : 0;
  Info.Data.resize(start + static_cast<size_t>(size));
  if (start == 2) PutUInt16(Info.Data, 0, header);
  const int32_t read =
      TdbTablePerformGetBlob(FTableHdl, std::span<uint8_t>(Info.Data.data() + start, size), size)
          .Value();
  if (read < 0) {
    Info.Data.clear();
    RaiseError(column == kColBlob ? u"Reading blob" : u"Reading memo", read);
  }
  // An odd header word marks a linked file. What the table returned is then just name length and
  // name, and the file's bytes are appended below, where TdbReadBlobHeader puts StartPos: 9 for a
  // five-byte name.
  if (column != kColBlob || (header & 1) == 0) return;
  const std::u16string name = LinkedName(Info.Data);
  const std::u16string path = dwExpandRelativePath(BlobDirectory(), name);
  std::string native;
  std::ifstream file;
  if (tvl::os::ToNativePath(dwUtf16ToUtf8(path), native)) file.open(native, std::ios::binary);
  if (!dwIsExistingFile(path) || !file) {
    Info.Data.clear();
    db::DatabaseErrorFmt(u"Linked blob file \"%s\" does not exist.", {path});
  }
  Info.Data.insert(Info.Data.end(), std::istreambuf_iterator<char>(file),
                   std::istreambuf_iterator<char>());
}

// Entry i belongs to field number i + 1, the reverse of the index used in BlobInfo. Entries that
// were only read are skipped.
void TTdbDataSet::WriteBlobs() {
  std::vector<TBlobInfo>* cached = CachedBlobs(ActiveBuffer());
  if (cached == nullptr) return;
  std::vector<TBlobInfo>& infos = *cached;
  for (size_t i = 0; i < infos.size(); ++i) {
    TBlobInfo& info = infos[i];
    if (!info.Modified) continue;
    const auto fieldNo = static_cast<int16_t>(i + 1);
    const int16_t column = TdbTableGetDataType(FTableHdl, fieldNo).Value();
    // The even-length check comes before this entry is written, so an odd wide memo never reaches
    // the table. The message names the field component, or the column if the component has no
    // name.
    if (column == kColWideMemo && info.Data.size() % 2 != 0) {
      std::u16string name;
      for (int32_t f = 0; f < FieldCount(); ++f)
        if (Fields().Fields(f)->FieldNo() == fieldNo) {
          name = Fields().Fields(f)->Name();
          if (name.empty()) name = Fields().Fields(f)->FieldName();
        }
      db::DatabaseErrorFmt(u"Wide memo \"%s\" is invalid, must have even number of bytes.", {name});
    }
    // A linked blob keeps only its header and name in the table.
    size_t length = info.Data.size();
    // With a five-byte name, 9 bytes are stored, however much of the file LoadBlob appended.
    if (column == kColBlob && length > 4 && (TdbBlobWord(info.Data, 0) & 1) != 0)
      length = std::min<size_t>(length, 4 + TdbBlobWord(info.Data, 2));
    const int32_t result =
        TdbTableSetBlob(FTableHdl, fieldNo, std::span<const uint8_t>(info.Data.data(), length),
                        static_cast<int32_t>(length))
            .Value();
    if (result < 0) RaiseError(u"Writing blob", result);
    // Cleared only after a successful write, so when an error ends the loop, this entry and the
    // later modified ones stay marked.
    info.Modified = false;
  }
}

std::unique_ptr<db::TStream> TTdbDataSet::CreateBlobStream(db::TField& Field,
                                                           db::TBlobStreamMode Mode) {
  if (Mode != db::TBlobStreamMode::bmRead && !TTdbDataSet::IsWritableState(State()))
    db::DatabaseError(u"Dataset not in edit or insert mode");
  return std::make_unique<TTdbBlobStream>(Field, Mode);
}

// Replaces the field's cached value with a link header and the name, without reading the file. The
// row must be in a writable state; the table is changed later by WriteBlobs.
void TTdbDataSet::LinkBlob(db::TField& Field, std::u16string_view FileName) {
  if (FileName.empty()) db::DatabaseError(u"Blob file name to link must not be empty");
  db::TRecordBuffer buffer = GetActiveRecBuf();
  if (buffer == nullptr || !TTdbDataSet::IsWritableState(State()))
    db::DatabaseError(u"Dataset not in edit or insert mode");
  std::u16string name(FileName);
  std::u16string directory = BlobDirectory();
  if (!directory.empty() && directory.back() != u'\\' && directory.back() != u'/')
    directory += u'/';
  // A file below the database directory is stored by its relative name. The last character is
  // compared apart so that either slash matches: with directory "/data/", "/data/pic.bmp" has its
  // first 5 characters compared, then the slash, and becomes "pic.bmp".
  if (!directory.empty() && name.size() > directory.size() &&
      dwSameText(std::u16string_view(name).substr(0, directory.size() - 1),
                 std::u16string_view(directory).substr(0, directory.size() - 1)) &&
      (name[directory.size() - 1] == u'/' || name[directory.size() - 1] == u'\\'))
    name.erase(0, directory.size());
  const std::string ansi = tvl::locale::ToSystemAnsi(name);
  TBlobInfo& info = BlobInfo(buffer, Field);
  // The name length is a 16-bit field, so a longer name is cut at 65535 bytes. The word 1 below is
  // odd and thus marks a link.
  const size_t length = std::min<size_t>(ansi.size(), 0xFFFF);
  info.Data.assign(4 + length, 0);
  PutUInt16(info.Data, 0, 1);
  PutUInt16(info.Data, 2, static_cast<uint16_t>(length));
  std::memcpy(info.Data.data() + 4, ansi.data(), length);
  info.Modified = true;
  if (auto* blob = dynamic_cast<db::TBlobField*>(&Field)) blob->SetModified(true);
  DataEvent(db::TDataEvent::deFieldChange, 0, &Field);
}

// Empty for an embedded value or without an active record. A value not cached yet is loaded in
// full, which raises an error if its linked file is gone.
std::u16string TTdbDataSet::GetLinkedBlobFileName(db::TField& Field) {
  db::TRecordBuffer buffer = GetActiveRecBuf();
  if (buffer == nullptr) return {};
  return LinkedName(BlobInfo(buffer, Field).Data);
}

// ---- The stream.

TTdbBlobStream::TTdbBlobStream(db::TField& Field, db::TBlobStreamMode Mode)
    : FDataSet(static_cast<TTdbDataSet&>(*Field.DataSet())), FField(Field) {
  // The field must belong to an engine data set, since the cast is unchecked. Without an active
  // record the stream stays unopened, and reads and writes return 0.
  db::TRecordBuffer buffer = FDataSet.GetActiveRecBuf();
  if (buffer == nullptr) return;
  FInfo = &FDataSet.BlobInfo(buffer, Field);
  FOpened = true;
  // Any mode but bmRead starts from an empty value, bmReadWrite too. FModified is set at once, so
  // opening and closing the stream without a write still empties the field.
  if (Mode != db::TBlobStreamMode::bmRead) {
    FEmbedded = true;
    FFormat = TTdbBlobFormat::tbfUnknown;
    FInfo->Data.clear();
    FInfo->Loaded = true;
    if (Field.ReadOnly())
      db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
    if (FDataSet.State() != TDataSetState::dsEdit && FDataSet.State() != TDataSetState::dsInsert)
      db::DatabaseError(u"Dataset not in edit or insert mode");
    FReadOnly = false;
    FModified = true;
    return;
  }
  if (IsBlobColumn() && FInfo->Data.size() >= 2) {
    const TTdbBlobHeader header = TdbReadBlobHeader(FInfo->Data);
    FFormat = header.Format;
    FEmbedded = header.Embedded;
    FStartPos = header.StartPos;
  }
  // Positions are kept as offsets into Data, header included, so reading begins behind the header.
  FPosition = FStartPos;
}

TTdbBlobStream::~TTdbBlobStream() {
  if (!FModified || !FOpened) return;
  if (auto* blob = dynamic_cast<db::TBlobField*>(&FField)) blob->SetModified(true);
  try {
    FDataSet.DataEvent(db::TDataEvent::deFieldChange, 0, &FField);
  } catch (...) {
    // A destructor must not throw; the change is still recorded below.
  }
  // Needed for a stream that was opened for writing but never written to, as Write sets this mark
  // itself.
  FInfo->Modified = true;
}

bool TTdbBlobStream::IsBlobColumn() const {
  return FField.DataType() != db::TFieldType::ftMemo &&
         FField.DataType() != db::TFieldType::ftWideMemo;
}

int64_t TTdbBlobStream::Size() {
  if (!FOpened) return 0;
  return static_cast<int64_t>(FInfo->Data.size()) - FStartPos;
}

int64_t TTdbBlobStream::Read(void* Buffer, int64_t Count) {
  if (!FOpened || Count <= 0) return 0;
  const auto size = static_cast<int64_t>(FInfo->Data.size());
  // A position at or past the end yields 0 bytes. With 12 bytes in Data and position 2, a request
  // for 100 returns 10.
  const int64_t n = std::clamp<int64_t>(size - FPosition, 0, Count);
  if (n > 0) std::memcpy(Buffer, FInfo->Data.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// Count is in bytes, rounded up to whole code units, while the result counts code units: 5 bytes
// ask for 3, and a 4-byte value gives 2. The stream position is neither used nor moved.
int64_t TTdbBlobStream::ReadWideString(std::u16string& Text, int64_t Count) {
  Text.clear();
  if (!FOpened || Count <= 0) return 0;
  // From the start of the visible value: a blob's header is no text.
  const int64_t available = (static_cast<int64_t>(FInfo->Data.size()) - FStartPos) / 2;
  const int64_t n = std::clamp<int64_t>((Count + 1) / 2, 0, available);
  Text.resize(static_cast<size_t>(n));
  std::memcpy(Text.data(), FInfo->Data.data() + FStartPos, static_cast<size_t>(n) * 2);
  return n;
}

int64_t TTdbBlobStream::Write(const void* Buffer, int64_t Count) {
  if (!FOpened || FReadOnly || Count < 0) return 0;
  std::vector<uint8_t>& data = FInfo->Data;
  // A write at position 0 of a blob column puts the header first. Format number 3 gives 6 when
  // embedded and 5 when linked, the form TdbReadBlobHeader decodes.
  if (FPosition == 0 && IsBlobColumn()) {
    data.resize(2);
    PutUInt16(data, 0,
              static_cast<uint16_t>(2 * static_cast<int>(FFormat) - 1 + (FEmbedded ? 1 : 0)));
    FPosition = 2;
  }
  // The value ends where the write ends: 5 bytes written at position 10 of 100 leave 15. If the
  // position lies past the end, the gap is filled with zeros.
  data.resize(static_cast<size_t>(FPosition + Count));
  if (Count > 0) std::memcpy(data.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  FModified = true;
  FInfo->Modified = true;
  if (auto* blob = dynamic_cast<db::TBlobField*>(&FField)) blob->SetModified(true);
  return Count;
}

// Callers count from the start of the visible value, FPosition from the start of Data. With a
// 2-byte header and 12 bytes in Data, seeking to the end sets FPosition to 12 and returns 10.
int64_t TTdbBlobStream::Seek(int64_t Offset, db::TSeekOrigin Origin) {
  const int64_t size = FOpened ? static_cast<int64_t>(FInfo->Data.size()) : 0;
  switch (Origin) {
    case db::TSeekOrigin::soBeginning:
      FPosition = FStartPos + Offset;
      break;
    case db::TSeekOrigin::soCurrent:
      FPosition += Offset;
      break;
    case db::TSeekOrigin::soEnd:
      FPosition = size + Offset;
      break;
  }
  FPosition = std::max<int64_t>(FPosition, 0);
  return FPosition - FStartPos;
}

}  // namespace tdb::components
