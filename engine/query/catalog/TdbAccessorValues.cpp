// Column values of the accessor's record: plain columns in the record
// buffer, long columns (memo, blob, wide memo) as pending values of the work
// record and in chunks, and records copied between accessors.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// A blob value starts with its 2-byte type.
constexpr int32_t kBlobTypeSize = 2;

// A value of fewer than two bytes has no type and counts as type 0. The unsigned result keeps a
// type above 0x7FFF from turning negative.
uint16_t BlobTypeOf(std::string_view Bytes) {
  if (Bytes.size() < kBlobTypeSize) return 0;
  return static_cast<uint16_t>(TdwMemory::ReadInt16(Bytes.data(), 0));
}

// A value that may own memory, released at the end of the scope.
struct HeldValue {
  explicit HeldValue(const TTdbDataType* Type) : Type(Type) {}
  // The value has to be released by the type that filled it, so the holder keeps both together.
  // The type itself is not owned and must outlive the holder.
  ~HeldValue() { Type->DoneValue(Value); }
  // A copy would release the same memory a second time, hence no copying.
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
  const TTdbDataType* Type;
  TTdbDataValue Value;
};

// Pairs of bytes become UTF-16 units; an odd last byte is dropped, so 5 bytes give 2 units.
std::u16string WideFromBytes(std::string_view Bytes) {
  std::u16string text(Bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(
        static_cast<uint16_t>(TdwMemory::ReadInt16(Bytes.data(), static_cast<int32_t>(2 * i))));
  return text;
}

}  // namespace

// ---- Plain columns.

int16_t TTdbAccessor::SetValue(int16_t FieldNo, const TTdbDataValue& DataValue,
                               const TTdbDataType* DataType) {
  // Long columns have no room in the record buffer: their value goes into the pending list. Other
  // columns are converted straight into the buffer that RecordPtr() gives.
  if (TdbIsLongColumn(FRelation->GetDataType(FieldNo)))
    return SetLongValue(FieldNo, DataValue, DataType);
  return FRelation->SetValue(RecordPtr(), FieldNo, DataType, DataValue);
}

// Takes the same two ways as SetValue, but plain columns go through the relation's PutValue.
// TransferColumn uses it to fill link and relation columns from text.
int16_t TTdbAccessor::PutFieldValue(int16_t FieldNo, const TTdbDataValue& Value,
                                    const TTdbDataType* DataType) {
  if (TdbIsLongColumn(FRelation->GetDataType(FieldNo)))
    return SetLongValue(FieldNo, Value, DataType);
  return FRelation->PutValue(RecordPtr(), FieldNo, DataType, Value);
}

// Tells where in the current index's key a column's value lies, or null if the key does not give
// it. Answers are cached per column: State 0 is not looked up yet, 1 found, -1 not found, so a
// failed search is not repeated either. The returned pointer leads into the cache and holds until
// the cache is next built anew, that is, until the index or the definitions change.
const TTdbRelation::TKeyValueSource* TTdbAccessor::LookUpKeyValueSource(int16_t FieldNo) {
  if (FKeyValueIndexNo != FCurrentIndexNo || FKeyValueChanges != FRelation->DefinitionChanges()) {
    // A negative column count would become a huge size after the cast, so it is raised to 0 first.
    FKeyValueColumns.assign(static_cast<size_t>(std::max<int32_t>(FRelation->ColumnCount(), 0)),
                            {});
    FKeyValueIndexNo = FCurrentIndexNo;
    FKeyValueChanges = FRelation->DefinitionChanges();
  }
  // Columns count from 1, so column 1 is entry 0 of the cache. Numbers outside the relation have
  // no source.
  if (FieldNo < 1 || static_cast<size_t>(FieldNo) > FKeyValueColumns.size()) return nullptr;
  if (FKeyValueColumns[static_cast<size_t>(FieldNo - 1)].State == 0) {
    TKeyValueColumn found;
    found.State = FRelation->FindKeyValueSource(FCurrentIndexNo, FieldNo, found.Source) ? 1 : -1;
    // Opening the index for the look-up stamps the definitions anew: what
    // was found before holds no longer.
    if (const uint64_t changes = FRelation->DefinitionChanges(); changes != FKeyValueChanges) {
      // The whole cache is emptied, and then just the answer found under the new definitions is
      // entered. The other columns are searched again when asked for.
      FKeyValueColumns.assign(static_cast<size_t>(std::max<int32_t>(FRelation->ColumnCount(), 0)),
                              {});
      FKeyValueChanges = changes;
      // The new definitions may have fewer columns than the old ones, so the number is tested
      // again before it is used as a position.
      if (static_cast<size_t>(FieldNo) > FKeyValueColumns.size()) return nullptr;
    }
    FKeyValueColumns[static_cast<size_t>(FieldNo - 1)] = found;
  }
  const TKeyValueColumn& column = FKeyValueColumns[static_cast<size_t>(FieldNo - 1)];
  return column.State > 0 ? &column.Source : nullptr;
}

// Reading from the key saves reading the record, but needs all four conditions: access by index, a
// stored record as the current one, no editing of it, and an index entry that belongs to that very
// record. The last one fails when the record was changed without the index entry following.
bool TTdbAccessor::KeyIsCurrentRecords() const {
  // The current key holds the stored record's values only: not those of a
  // work record being edited. Read as it stands: no key is made for it.
  return FCurrentAccessType == tatIndex && FCurrentRecordNo > 0 &&
         FCurrentRecordNo != FWorkRecordNo && FCurrentIndexInfo->DateiVerweis() == FCurrentRecordNo;
}

// Reads a column as cheaply as it can: from the index key if the value lies there at a known
// position, else by FieldValueBeyondKey. The result is 0 for a value taken from the key and 1 for
// one from the record. Test 3 leaves the key out and passes on the result of GetValue instead.
int16_t TTdbAccessor::GetFieldValue(int16_t Test, int16_t FieldNo, TTdbDataValue& Value) {
  if (Test != 3 && KeyIsCurrentRecords())
    if (const TTdbRelation::TKeyValueSource* source = KeyValueSource(FieldNo);
        source != nullptr && source->Pos >= 0 &&
        TTdbRelation::ReadKeyValue(
            *source,
            {std::as_const(FCurrentIndexInfo)->Data(), static_cast<size_t>(FIndexInfoSize)}, Value))
      return 0;
  return FieldValueBeyondKey(Test, FieldNo, Value);
}

// Second step of GetFieldValue. A source with a negative Pos cannot be read at a fixed place, so
// the relation works the value out of the key; if that fails too, the record is read. With Test
// other than 3, the result 1 tells the caller that the key did not supply the value.
int16_t TTdbAccessor::FieldValueBeyondKey(int16_t Test, int16_t FieldNo, TTdbDataValue& Value) {
  if (Test != 3 && KeyIsCurrentRecords())
    if (const TTdbRelation::TKeyValueSource* source = KeyValueSource(FieldNo);
        source != nullptr && source->Pos < 0 &&
        FRelation->GetValueFromIndex(
            FCurrentIndexNo,
            {std::as_const(FCurrentIndexInfo)->Data(), static_cast<size_t>(FIndexInfoSize)}, Value,
            FieldNo))
      return 0;
  const int16_t result = GetValue(FieldNo, Value, GetDataType(FieldNo));
  return Test == 3 ? result : int16_t{1};
}

// Gives a column as ANSI text: negative for an error, 0 for empty text, 1 for text. TransferColumn
// relies on the 0 to pass the column on as undefined.
int16_t TTdbAccessor::GetAsString(int16_t FieldNo, std::string& S) {
  int16_t result = 0;
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo:
      // A length of -1 sets no limit, as ReadWhole applies MaxLen from 0 upwards.
      result = GetMemo(FieldNo, S, -1);
      break;
    case kTdbColBlob:
      // The bytes include the two type bytes at the start. SetAsStringA stores them unchanged, so
      // a blob copied as a string keeps its type.
      result = GetBlob(FieldNo, S, -1);
      break;
    case kTdbColWideMemo: {
      std::u16string text;
      result = GetWideMemo(FieldNo, text, -1);
      S = tvl::locale::ToSystemAnsi(text);
      break;
    }
    default:
      return FRelation->GetAsStringA(RecordPtr(), FieldNo, S) ? int16_t{1} : int16_t{0};
  }
  if (result < 0) return result;
  return S.empty() ? int16_t{0} : int16_t{1};
}

// The wide counterpart, with the same meaning of the result. Memo and blob bytes are read first
// and then converted from the system code page, while a wide memo needs no conversion.
int16_t TTdbAccessor::GetAsString(int16_t FieldNo, std::u16string& S) {
  int16_t result = 0;
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo:
    case kTdbColBlob: {
      std::string text;
      result = FRelation->GetDataType(FieldNo) == kTdbColMemo ? GetMemo(FieldNo, text, -1)
                                                              : GetBlob(FieldNo, text, -1);
      S = tvl::locale::FromSystemAnsi(text);
      break;
    }
    case kTdbColWideMemo:
      result = GetWideMemo(FieldNo, S, -1);
      break;
    default:
      return FRelation->GetAsStringW(RecordPtr(), FieldNo, S) > 0 ? int16_t{1} : int16_t{0};
  }
  if (result < 0) return result;
  return S.empty() ? int16_t{0} : int16_t{1};
}

// For a long column the text becomes the pending value and Undefined is not looked at: an empty
// text is stored as an empty value. For a blob S must begin with the two type bytes, because
// pending blobs are held with them.
int16_t TTdbAccessor::SetAsStringA(int16_t FieldNo, std::string_view S, bool Undefined) {
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo:
    case kTdbColBlob: {
      TTdbBlobData& slot = TakePending(FieldNo);
      slot.AnsiData = S;
      return 0;
    }
    case kTdbColWideMemo:
      TakePending(FieldNo).WideData = tvl::locale::FromSystemAnsi(S);
      return 0;
    default: {
      // A string view need not end in a zero, but the relation is given a bare pointer. The copy
      // supplies the terminator; with a zero inside the text, the pointer alone cannot show that
      // more follows.
      const std::string text(S);
      return FRelation->SetAsStringA(RecordPtr(), FieldNo, Undefined, text.c_str());
    }
  }
}

// Mirrors SetAsStringA: here the memo and blob are the ones converted, and the wide memo takes the
// text as it is.
int16_t TTdbAccessor::SetAsStringW(int16_t FieldNo, std::u16string_view S, bool Undefined) {
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo:
    case kTdbColBlob:
      TakePending(FieldNo).AnsiData = tvl::locale::ToSystemAnsi(S);
      return 0;
    case kTdbColWideMemo:
      TakePending(FieldNo).WideData = S;
      return 0;
    default: {
      const std::u16string text(S);
      return FRelation->SetAsStringW(RecordPtr(), FieldNo, Undefined, text.c_str());
    }
  }
}

bool TTdbAccessor::ReadInt32(int16_t FieldNo, int32_t& Value) {
  // FieldNo must name a column of the relation, since the definition is used without a test.
  // Position, size, null byte and table level together determine how the number is laid out in the
  // buffer.
  const TTdbColumnDef& col = *FRelation->GetColumnDef(FieldNo);
  return TdbGetFieldInt32(RecordPtr(), col.Position(), col.Size(), col.HasNullByte(),
                          FRelation->Level(), Value);
}

void TTdbAccessor::WriteInt32(int16_t FieldNo, int32_t Value, bool IsNull) {
  const TTdbColumnDef& col = *FRelation->GetColumnDef(FieldNo);
  TdbSetFieldInt32(RecordPtr(), col.Position(), col.Size(), col.HasNullByte(), FRelation->Level(),
                   Value, IsNull);
}

// Id and error share one return value: a negative number is an error code. The overload below
// keeps the two apart.
int32_t TTdbAccessor::GetRecordId() {
  int32_t id = 0;
  const int32_t result = FRelation->GetRecordId(RecordPtr(), id);
  return result < 0 ? result : id;
}

int16_t TTdbAccessor::GetRecordId(int32_t& RecordId) {
  const int32_t result = FRelation->GetRecordId(RecordPtr(), RecordId);
  return result < 0 ? static_cast<int16_t>(result) : int16_t{0};
}

int16_t TTdbAccessor::SetRecordId(int32_t RecordId) {
  return static_cast<int16_t>(FRelation->SetRecordId(RecordPtr(), RecordId));
}

// Fills the caller's buffer with the current record. The direct way needs a stale own buffer, a
// stored record that is not being edited, and a buffer of equal size that is not the own one; in
// the other cases the record is copied from the own buffer.
void TTdbAccessor::GetRecord(std::span<uint8_t> RecBuffer) {
  // A walk reads each stored record once into the caller's buffer: reading
  // it into the accessor's own buffer first and copying it from there made
  // two copies of every row. The own buffer then stays stale and is read
  // when it is asked for, as after any move.
  if (!FCurrentRecBufUpdated && FCurrentRecordNo > 0 && FCurrentRecordNo != FWorkRecordNo &&
      RecBuffer.size() == FCurrentRecBuf.size() && RecBuffer.data() != FCurrentRecBuf.data()) {
    const std::span<uint8_t> own = FCurrentRecBuf;
    // UpdateRecBuf reads into whatever FCurrentRecBuf refers to, so the caller's buffer takes its
    // place for this one call.
    FCurrentRecBuf = RecBuffer;
    int16_t result;
    try {
      result = UpdateRecBuf();
    } catch (...) {
      // Without this the accessor would go on using the caller's memory after the exception, when
      // that may be gone.
      FCurrentRecBuf = own;
      FCurrentRecBufUpdated = false;
      throw;
    }
    FCurrentRecBuf = own;
    // The record went into the caller's buffer, so the own one must count as stale whatever
    // UpdateRecBuf noted. Otherwise the next access would return the bytes of an earlier record.
    FCurrentRecBufUpdated = false;
    if (result < 0) RaiseFailedRead(result);
    return;
  }
  const std::span<uint8_t> record = RecordPtrExc();
  // If the sizes differ, the shorter one counts, and the rest of a longer RecBuffer keeps its
  // contents.
  std::copy_n(record.begin(), std::min(record.size(), RecBuffer.size()), RecBuffer.begin());
}

// Overwrites the bytes of the record buffer, up to the shorter size. Pending long values are not
// touched by it.
void TTdbAccessor::SetRecord(std::span<const uint8_t> RecBuffer) {
  const std::span<uint8_t> record = RecordPtr();
  std::copy_n(RecBuffer.begin(), std::min(record.size(), RecBuffer.size()), record.begin());
}

// ---- Pending long values.

TTdbBlobData* TTdbAccessor::FindPending(int16_t FieldNo) {
  // Free entries carry the number 0, so callers must ask with a number above 0; otherwise a free
  // entry would be taken for a value.
  for (TTdbBlobData& entry : FPendingBlobs)
    if (entry.FieldNo == FieldNo) return &entry;
  return nullptr;
}

// Returns the entry that holds the column's new value, and reuses freed entries before the list
// grows. An entry the column already has comes back with its old contents, so a caller that does
// not assign the whole value must clear it first.
TTdbBlobData& TTdbAccessor::TakePending(int16_t FieldNo) {
  // The column's own entry first: a free entry before it would give the
  // column two values, and the relation writes the later, older one.
  if (TTdbBlobData* own = FindPending(FieldNo)) return *own;
  for (TTdbBlobData& entry : FPendingBlobs)
    if (entry.FieldNo <= 0) {
      entry.FieldNo = FieldNo;
      entry.AnsiData.clear();
      entry.WideData.clear();
      return entry;
    }
  FPendingBlobs.push_back(TTdbBlobData{FieldNo, {}, {}});
  return FPendingBlobs.back();
}

int16_t TTdbAccessor::SetLongValue(int16_t FieldNo, const TTdbDataValue& Value,
                                   const TTdbDataType* DataType) {
  const int16_t type = FRelation->GetDataType(FieldNo);
  TTdbBlobData& slot = TakePending(FieldNo);
  // Cleared before the test for null: a null thus leaves an empty pending value, which differs
  // from having no entry at all, where the stored value would still count.
  slot.AnsiData.clear();
  slot.WideData.clear();
  if (DataType->ColumnType() == kTdbColNull || TTdbDataType::IsEmpty(Value) ||
      DataType->IsNull(Value))
    return 0;
  try {
    // The target column chooses the form: ANSI text for a memo, raw bytes for a blob, UTF-16 for a
    // wide memo. DataType describes the incoming value and does the conversion.
    if (type == kTdbColMemo)
      slot.AnsiData = DataType->GetAnsiString(Value);
    else if (type == kTdbColBlob)
      slot.AnsiData = DataType->GetBytes(Value);
    else
      DataType->GetWideString(Value, slot.WideData);
  } catch (const ETdbEngine& E) {
    return Services().SetLastError(E);
  }
  return 0;
}

bool TTdbAccessor::HasPendingBlob(int16_t FieldNo) {
  // Pending values belong to the work record. Without the comparison they would also be reported
  // for another record that has become current; a negative number means there is no current
  // record.
  return FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo && FindPending(FieldNo);
}

// Begins a read in chunks and returns the value's size in bytes, without a blob's type, which goes
// to BlobType. A pending value is used as it stands; a stored one is loaded whole into a temporary
// entry. After a size above 0 come the GetBlobChunk calls and then DoneGetBlob; after 0 or an
// error no transfer has begun.
int32_t TTdbAccessor::InitGetBlob(int16_t FieldNo, int32_t, uint16_t& BlobType) {
  BlobType = 0;
  if (FieldNo < 1 || FieldNo > FRelation->ColumnCount())
    return Services().SetLastError(kTdbeBlobFieldExpected, std::span<const FormatArg>());
  const int16_t type = FRelation->GetDataType(FieldNo);
  // Also sets BlobType as a side effect. A blob entry of 10 bytes counts as 8, one of a single
  // byte as 0 rather than -1, and a wide memo of 5 units as 10.
  const auto sizeOf = [&](const TTdbBlobData& Entry) -> int32_t {
    if (type == kTdbColWideMemo) return static_cast<int32_t>(Entry.WideData.size() * 2);
    const auto length = static_cast<int32_t>(Entry.AnsiData.size());
    if (type != kTdbColBlob) return length;
    BlobType = BlobTypeOf(Entry.AnsiData);
    return std::max(length - kBlobTypeSize, 0);
  };
  int32_t size = 0;
  bool transient = false;
  if (const TTdbBlobData* pending = FindPending(FieldNo)) {
    size = sizeOf(*pending);
  } else {
    if (!TdbIsLongColumn(type))
      return Services().SetLastError(kTdbeBlobFieldExpected, std::span<const FormatArg>());
    // Held until the method returns, so that the long value is read under the relation's read
    // lock.
    ReadLock lock(*FRelation);
    if (lock.Result() < 0) return lock.Result();
    const std::span<uint8_t> record = RecordPtr();
    TTdbBlobData& slot = TakePending(FieldNo);
    int16_t result = 0;
    try {
      if (type == kTdbColMemo)
        result = FRelation->ReadRecordMemoString(record, FieldNo, slot.AnsiData, -1, false);
      else if (type == kTdbColBlob)
        result = FRelation->ReadRecordBlobData(record, FieldNo, slot.AnsiData);
      else
        result = FRelation->ReadRecordBlobDataWide(record, FieldNo, slot.WideData);
    } catch (const ETdbEngine& E) {
      result = Services().SetLastError(E);
    }
    if (result >= 0) size = sizeOf(slot);
    if (result < 0 || size < 1) {
      // No transfer starts in this case, so DoneGetBlob would not free the entry. Left in the
      // list, it would pass for a value of the work record. The number 0 lets TakePending hand it
      // out again.
      slot.FieldNo = 0;
      slot.AnsiData.clear();
      slot.WideData.clear();
      if (result < 0) return result;
    }
    transient = true;
  }
  if (size > 0) {
    FBlobTransferFieldNo = FieldNo;
    FBlobTransferWriting = false;
    // Tells DoneGetBlob whether the entry was made for this read and must go, or is a pending
    // value that has to stay.
    FBlobTransferTransient = transient;
  }
  return size;
}

// Reports the refused range as "start,size": start 10 with size 20 gives the text "10,20".
int16_t TTdbAccessor::RefuseChunk(int32_t Start, int32_t Size) {
  const std::u16string where = dwIntToStr(Start) + u"," + dwIntToStr(Size);
  return Services().SetLastError(kTdbeValueOutOfRange, {FormatArg(where)});
}

// Copies part of the value opened by InitGetBlob or InitSetBlob. With no transfer open an empty
// chunk is accepted, because an empty value opens none; anything else is refused.
int16_t TTdbAccessor::GetBlobChunk(int32_t Start, int32_t Size, void* Data) {
  const TTdbBlobData* slot = FBlobTransferFieldNo > 0 ? FindPending(FBlobTransferFieldNo) : nullptr;
  if (slot == nullptr) return Size == 0 && Start >= 0 ? int16_t{0} : RefuseChunk(Start, Size);
  // Widened to 64 bits so that the sum of the two cannot overflow when it is compared with the
  // length.
  const auto start = static_cast<int64_t>(Start);
  const auto size = static_cast<int64_t>(Size);
  switch (FRelation->GetDataType(FBlobTransferFieldNo)) {
    case kTdbColMemo:
    case kTdbColBlob: {
      // A blob is read from after its type; start -2 takes the type too.
      const int64_t offset = FRelation->GetDataType(FBlobTransferFieldNo) == kTdbColBlob
                                 ? start + kBlobTypeSize
                                 : start;
      // With 10 bytes held for a blob, start 0 and size 8 give offset 2 and just fit; size 9 is
      // refused.
      if (offset < 0 || size < 0 || offset + size > static_cast<int64_t>(slot->AnsiData.size()))
        return RefuseChunk(Start, Size);
      std::memcpy(Data, slot->AnsiData.data() + offset, static_cast<size_t>(size));
      return 0;
    }
    case kTdbColWideMemo: {
      // The start is rounded down to a whole unit, so 3 reads from byte 2. The size may still be
      // odd.
      const int64_t offset = start / 2 * 2;
      if (start < 0 || size < 0 || offset + size > static_cast<int64_t>(slot->WideData.size()) * 2)
        return RefuseChunk(Start, Size);
      auto* out = static_cast<uint8_t*>(Data);
      // Units are taken apart by hand, low byte first, whatever the byte order of the machine:
      // 0x20AC gives AC, then 20.
      for (int64_t i = 0; i < size; ++i) {
        const int64_t at = offset + i;
        const auto unit = static_cast<uint16_t>(slot->WideData[static_cast<size_t>(at / 2)]);
        out[i] = static_cast<uint8_t>(at % 2 == 0 ? unit & 0xFF : unit >> 8);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Ends a read. Just an entry loaded for this read is freed; a value the work record had pending
// before stays.
void TTdbAccessor::DoneGetBlob() {
  if (FBlobTransferTransient && FBlobTransferFieldNo > 0)
    if (TTdbBlobData* slot = FindPending(FBlobTransferFieldNo)) {
      slot->FieldNo = 0;
      slot->AnsiData.clear();
      slot->WideData.clear();
    }
  FBlobTransferFieldNo = 0;
  FBlobTransferTransient = false;
}

// Begins a write in chunks: the column gets a pending value of Size zero bytes, which SetBlobChunk
// then fills. For a blob Size includes the two type bytes, and start 0 in SetBlobChunk is the
// first of them, whereas GetBlobChunk counts from behind the type.
int16_t TTdbAccessor::InitSetBlob(int16_t FieldNo, int32_t Size) {
  if (FieldNo < 1 || FieldNo > FRelation->ColumnCount() ||
      !TdbIsLongColumn(FRelation->GetDataType(FieldNo)))
    return Services().SetLastError(kTdbeBlobFieldExpected, std::span<const FormatArg>());
  // Tested before an entry is taken, so a refused size leaves the pending value as it was.
  if (Size < 0) return RefuseChunk(0, Size);
  TTdbBlobData& slot = TakePending(FieldNo);
  if (FRelation->GetDataType(FieldNo) == kTdbColWideMemo) {
    slot.AnsiData.clear();
    // Size is in bytes, two to a unit; an odd byte is dropped, so 7 bytes make room for 3 units.
    slot.WideData.assign(static_cast<size_t>(Size / 2), u'\0');
  } else {
    slot.WideData.clear();
    slot.AnsiData.assign(static_cast<size_t>(Size), '\0');
  }
  // A size of 0 is complete already: the empty value is pending and no transfer is opened.
  if (Size > 0) {
    FBlobTransferFieldNo = FieldNo;
    FBlobTransferWriting = true;
    FBlobTransferTransient = false;
  }
  return 0;
}

int16_t TTdbAccessor::SetBlobChunk(int32_t Start, int32_t Size, const void* Data) {
  // A transfer opened for reading does not qualify, as its entry may be a mere copy of the stored
  // value.
  TTdbBlobData* slot = FBlobTransferFieldNo > 0 && FBlobTransferWriting
                           ? FindPending(FBlobTransferFieldNo)
                           : nullptr;
  if (slot == nullptr) return Size == 0 && Start >= 0 ? int16_t{0} : RefuseChunk(Start, Size);
  const auto start = static_cast<int64_t>(Start);
  const auto size = static_cast<int64_t>(Size);
  const auto* in = static_cast<const uint8_t*>(Data);
  if (FRelation->GetDataType(FBlobTransferFieldNo) == kTdbColWideMemo) {
    const int64_t offset = start / 2 * 2;
    if (start < 0 || size < 0 || offset + size > static_cast<int64_t>(slot->WideData.size()) * 2)
      return RefuseChunk(Start, Size);
    for (int64_t i = 0; i < size; ++i) {
      const int64_t at = offset + i;
      auto& unit = slot->WideData[static_cast<size_t>(at / 2)];
      const auto bits = static_cast<uint16_t>(unit);
      // Replaces one half of the unit and keeps the other, so chunks may meet in the middle of a
      // unit. With 0x1234 and the byte 0xAB, an even position gives 0x12AB and an odd one 0xAB34.
      unit = static_cast<char16_t>(at % 2 == 0 ? (bits & 0xFF00) | in[i]
                                               : (bits & 0x00FF) | (in[i] << 8));
    }
    return 0;
  }
  if (start < 0 || size < 0 || start + size > static_cast<int64_t>(slot->AnsiData.size()))
    return RefuseChunk(Start, Size);
  std::memcpy(slot->AnsiData.data() + start, in, static_cast<size_t>(size));
  return 0;
}

// The entry stays in the list: it is now the column's pending value.
void TTdbAccessor::DoneSetBlob() {
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = false;
}

// Reads a value in one go for the three getters below. Prefix is the number of bytes wanted from
// before start 0, Unit the bytes per character, and MaxLen counts units, the prefix included. A
// blob with 10 bytes of data has size 10; with Prefix 2 that makes 12 units, read from start -2. A
// wide memo of 10 bytes has 5 units, and MaxLen 3 cuts it to 6 bytes.
int16_t TTdbAccessor::ReadWhole(int16_t FieldNo, int32_t MaxLen, int32_t Prefix, int32_t Unit,
                                std::string& Bytes) {
  uint16_t blobType = 0;
  const int32_t size = InitGetBlob(FieldNo, MaxLen, blobType);
  Bytes.clear();
  // Nothing was opened, so there is nothing to close.
  if (size <= 0) return static_cast<int16_t>(size);
  int32_t units = (size + Prefix) / Unit;
  if (MaxLen >= 0) units = std::min(units, MaxLen);
  Bytes.assign(static_cast<size_t>(units) * static_cast<size_t>(Unit), '\0');
  const int16_t result = GetBlobChunk(-Prefix, units * Unit, Bytes.data());
  // Called before the result is looked at, so the temporary entry is freed after a failed chunk
  // too.
  DoneGetBlob();
  if (result < 0) Bytes.clear();
  return result;
}

int16_t TTdbAccessor::GetMemo(int16_t FieldNo, std::string& Memo, int32_t MaxLen) {
  return ReadWhole(FieldNo, MaxLen, 0, 1, Memo);
}

int16_t TTdbAccessor::GetBlob(int16_t FieldNo, std::string& Data, int32_t MaxLen) {
  return ReadWhole(FieldNo, MaxLen, kBlobTypeSize, 1, Data);
}

int16_t TTdbAccessor::GetWideMemo(int16_t FieldNo, std::u16string& Memo, int32_t MaxLen) {
  std::string bytes;
  const int16_t result = ReadWhole(FieldNo, MaxLen, 0, 2, bytes);
  // After an error the bytes are empty, and so Memo ends up empty as well.
  Memo = WideFromBytes(bytes);
  return result;
}

int16_t TTdbAccessor::SetMemo(int16_t FieldNo, std::string_view Memo) {
  const auto size = static_cast<int32_t>(Memo.size());
  int16_t result = InitSetBlob(FieldNo, size);
  if (result < 0) return result;
  // An empty memo needs no chunk, since InitSetBlob has already made the empty value.
  if (size > 0) result = SetBlobChunk(0, size, Memo.data());
  DoneSetBlob();
  return result;
}

// Sets the value without a transfer, so the units need not be split into bytes and put together
// again. The column test repeats that of InitSetBlob, which is not called here.
int16_t TTdbAccessor::SetWideMemo(int16_t FieldNo, std::u16string_view Memo) {
  if (FieldNo < 1 || FieldNo > FRelation->ColumnCount() ||
      !TdbIsLongColumn(FRelation->GetDataType(FieldNo)))
    return Services().SetLastError(kTdbeBlobFieldExpected, std::span<const FormatArg>());
  TTdbBlobData& slot = TakePending(FieldNo);
  slot.AnsiData.clear();
  slot.WideData = Memo;
  return 0;
}

int16_t TTdbAccessor::GetBlobType(int16_t FieldNo) {
  // The record being edited may have a new value that the relation does not know yet, so the
  // pending one goes first.
  if (HasPendingBlob(FieldNo))
    return static_cast<int16_t>(BlobTypeOf(FindPending(FieldNo)->AnsiData));
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  int16_t result = 0;
  try {
    result = FRelation->GetRecordBlobType(RecordPtr(), FieldNo);
  } catch (const ETdbEngine& E) {
    return Services().SetLastError(E);
  }
  // Results are negated error codes. The error is recorded here unless the relation has already
  // recorded the same code, whose details would otherwise be overwritten.
  if (result < 0 && Services().LastErrorCode() != -result)
    Services().SetLastError(static_cast<int16_t>(-result), std::span<const FormatArg>());
  return result;
}

// Returns bytes: 5 units of a pending wide memo count as 10. A pending blob is counted with its
// two type bytes, unlike in InitGetBlob.
int64_t TTdbAccessor::GetBlobSize(int16_t FieldNo) {
  const int16_t type = FRelation->GetDataType(FieldNo);
  if (!TdbIsLongColumn(type)) return TdbFailure(kTdbeUnknownColumnType);
  if (HasPendingBlob(FieldNo)) {
    const TTdbBlobData& slot = *FindPending(FieldNo);
    return type == kTdbColWideMemo ? static_cast<int64_t>(slot.WideData.size()) * 2
                                   : static_cast<int64_t>(slot.AnsiData.size());
  }
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  int32_t result = 0;
  try {
    result = type == kTdbColMemo ? FRelation->GetRecordMemoLength(RecordPtr(), FieldNo)
                                 : FRelation->GetRecordBlobLength(RecordPtr(), FieldNo);
  } catch (const ETdbEngine& E) {
    return Services().SetLastError(E);
  }
  if (result < 0 && Services().LastErrorCode() != -result)
    Services().SetLastError(static_cast<int16_t>(-result), std::span<const FormatArg>());
  return result;
}

// ---- Copying records.

int16_t TTdbAccessor::CopyColumn(TTdbAccessor& Source, int16_t SourceNo, int16_t TargetNo) {
  // The target's type decides the way. Long targets take the source as text or bytes and make it
  // pending; other targets take the value in the source's own type, which SetValue converts.
  try {
    switch (FRelation->GetDataType(TargetNo)) {
      case kTdbColMemo:
      case kTdbColBlob: {
        std::string text;
        const int16_t read = Source.GetAsString(SourceNo, text);
        if (read < 0) return read;
        return SetAsStringA(TargetNo, text, false);
      }
      case kTdbColWideMemo: {
        std::u16string text;
        const int16_t read = Source.GetAsString(SourceNo, text);
        if (read < 0) return read;
        return SetAsStringW(TargetNo, text, false);
      }
      default:
        break;
    }
    const TTdbDataType* from = Source.GetDataType(SourceNo);
    const TTdbDataType* to = GetDataType(TargetNo);
    // Asked before anything is read, so a mismatch leaves the target column unchanged and names
    // both types in the error.
    if (!to->CanConvertFrom(from, false)) {
      const std::u16string types = from->TplName() + u"->" + to->TplName();
      return Services().SetLastError(kTdbeTypeMismatch, {FormatArg(types)});
    }
    HeldValue value(from);
    const int16_t read = Source.GetValue(SourceNo, value.Value, from);
    if (read < 0) return read;
    return SetValue(TargetNo, value.Value, from);
  } catch (const ETdbEngine& E) {
    return Services().SetLastError(E);
  }
}

// Copies by position, column n to column n, up to the shorter of the two relations. It stops at
// the first error, and columns copied by then keep their new values.
int16_t TTdbAccessor::AssignRecordFrom(TTdbAccessor& Source, bool CopyRecordId) {
  const int32_t count = std::min(FRelation->ColumnCount(), Source.FRelation->ColumnCount());
  for (int16_t no = 1; no <= count; ++no) {
    // Without CopyRecordId the target keeps its own record id.
    if (!CopyRecordId && FRelation->GetDataType(no) == kTdbColRecordId) continue;
    if (const int16_t result = CopyColumn(Source, no, no); result < 0) return result;
  }
  return 0;
}

// Runs Copy over the mapped pairs: row 0 of FieldNos holds the source columns, row 1 the targets.
// The first negative result ends the loop and is returned.
int16_t TTdbAccessor::ForEachPair(
    TTdbAccessor& Source, const TTdbTransferVector& Mapping,
    const std::function<int16_t(int16_t SourceNo, int16_t TargetNo)>& Copy) {
  const int32_t pairs = std::min<int32_t>(Mapping.Size, TTdbTransferVector::kMaxPairs);
  int16_t result = 0;
  for (int32_t i = 0; i < pairs && result >= 0; ++i) {
    const int16_t from = Mapping.FieldNos[0][static_cast<size_t>(i)];
    const int16_t to = Mapping.FieldNos[1][static_cast<size_t>(i)];
    // Column numbers outside either relation name no column.
    if (from < 1 || from > Source.FRelation->ColumnCount() || to < 1 ||
        to > FRelation->ColumnCount())
      continue;
    result = Copy(from, to);
  }
  return result;
}

int16_t TTdbAccessor::AssignRecordFrom(TTdbAccessor& Source, const TTdbTransferVector& Mapping,
                                       bool CopyRecordId) {
  return ForEachPair(Source, Mapping, [&](int16_t From, int16_t To) -> int16_t {
    // Returning 0 goes on with the next pair; a negative number would end the loop.
    if (!CopyRecordId && FRelation->GetDataType(To) == kTdbColRecordId) return 0;
    return CopyColumn(Source, From, To);
  });
}

// Copies a column mostly by way of text, so columns of different types can be matched without the
// type test of CopyColumn.
int16_t TTdbAccessor::TransferColumn(TTdbAccessor& Source, int16_t SourceNo, int16_t TargetNo) {
  const int16_t from = Source.FRelation->GetDataType(SourceNo);
  const int16_t to = FRelation->GetDataType(TargetNo);
  try {
    if (from == kTdbColRelation && to == kTdbColRelation) return 0;
    // Float to float goes over as a value, so no digits pass through a text form.
    if (from == kTdbColFloat && to == kTdbColFloat) {
      const TTdbDataType* type = Source.GetDataType(SourceNo);
      HeldValue value(type);
      const int16_t read = Source.GetValue(SourceNo, value.Value, type);
      return read < 0 ? read : SetValue(TargetNo, value.Value, type);
    }
    // A link or relation target receives the source's text as a wide string through PutFieldValue.
    // Source types not listed here fall through to the plain text copy below.
    if (to == kTdbColLink || to == kTdbColRelation) {
      switch (from) {
        case kTdbColString:
        case kTdbColInt16:
        case kTdbColByte:
        case kTdbColDate:
        case kTdbColTime:
        case kTdbColLongInt:
        case kTdbColDateTime:
        case kTdbColWideString:
        case kTdbColInt64:
        case kTdbColGuid: {
          std::u16string text;
          const int16_t read = Source.GetAsString(SourceNo, text);
          if (read < 0) return read;
          const TTdbDataType* wide = TTdbDataType::GetStringType(
              kTdbColWideString, true, 0, kBuiltInCollationName, FRelation->Level());
          HeldValue value(wide);
          wide->SetWideString(value.Value, text);
          return PutFieldValue(TargetNo, value.Value, wide);
        }
        default:
          break;
      }
    }
    // A wide source stays wide, so its characters are not first forced into the ANSI code page. A
    // read result of 0 means empty text and is passed on as undefined.
    if (from == kTdbColWideString || from == kTdbColWideMemo) {
      std::u16string text;
      const int16_t read = Source.GetAsString(SourceNo, text);
      if (read < 0) return read;
      return SetAsStringW(TargetNo, text, read == 0);
    }
    std::string text;
    const int16_t read = Source.GetAsString(SourceNo, text);
    if (read < 0) return read;
    return SetAsStringA(TargetNo, text, read == 0);
  } catch (const ETdbEngine& E) {
    return Services().SetLastError(E);
  }
}

// Uses TransferColumn for the mapped pairs. Record ids are not skipped here, unlike in
// AssignRecordFrom.
int16_t TTdbAccessor::TransferRecordFrom(TTdbAccessor& Source, const TTdbTransferVector& Mapping) {
  return ForEachPair(Source, Mapping,
                     [&](int16_t From, int16_t To) { return TransferColumn(Source, From, To); });
}

}  // namespace tdb
