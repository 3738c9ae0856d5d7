/*
 * Keeps a cursor on one relation: a record number that moves along a path of record order, a
 * bookmark list or an index, within optional range bounds and an optional filter. The raw steps
 * find the neighbouring record and place the cursor, and the public moves add the filter and the
 * sequence number. Record bytes are read on demand: a move marks the buffer stale, and the next
 * access reads it and, on an index path, brings the current key up to date. Path changes come
 * before ranges, because they drop the old bounds and set the key size. The relation knows its
 * accessors and is the source of the notices at the end, which repair position, key and bookmarks
 * after changes.
 */
#include "engine/query/catalog/TdbAccessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbStack.h"
#include "engine/core/dwMemory.h"

namespace tdb {

// The stores get their size before BuildFields, which keeps addresses into them, and before
// AllocKeys sizes the keys for the starting path. Registration comes last, so the relation gets to
// know an accessor whose buffers and fields are already in place.
TTdbAccessor::TTdbAccessor(TTdbRelation& Relation, std::u16string Tag)
    : FRelation(&Relation),
      FTag(std::move(Tag)),
      FBookmarks(std::make_unique<TTdbBookmarkList>(1000)) {
  // A negative record size counts as 0, since the cast to size_t would otherwise turn it into a
  // huge allocation.
  const size_t size = static_cast<size_t>(std::max(Relation.RecordSize(), 0));
  FCurrentRecStore.assign(size, 0);
  FWorkRecStore.assign(size, 0);
  FCurrentRecBuf = FCurrentRecStore;
  FWorkRecBuf = FWorkRecStore;
  BuildFields();
  AllocKeys();
  FRelation->AddAccessor(this);
}

// The single instance is built on the first call and handed out as const, so all holders without a
// key of their own can share it without changing it.
const TTdbLongIndexInfo& TTdbLazyIndexInfo::Empty() {
  static const TTdbLongIndexInfo empty;
  return empty;
}

// The clone starts like a new accessor on the same relation and takes over the unidirectional
// setting. Position, path, range, filter and bookmarks are not carried across; TakeOver does that
// kind of copying.
std::unique_ptr<TTdbAccessor> TTdbAccessor::CreateClone(const TTdbAccessor& Other) {
  auto clone = std::make_unique<TTdbAccessor>(*Other.FRelation, std::u16string());
  clone->FIsUnidirectional = Other.FIsUnidirectional;
  return clone;
}

TTdbAccessor::~TTdbAccessor() {
  FRelation->RemoveAccessor(this);
}

// Column numbers start at 1 and slots at 0, so column 3 uses FFields[2]. A slot refers straight to
// the column's bytes in FCurrentRecStore, so the store must not be resized afterwards.
void TTdbAccessor::BuildFields() {
  const int32_t count = FRelation->ColumnCount();
  FFields.assign(static_cast<size_t>(count), TTdbDataValue{});
  for (int16_t no = 1; no <= count; ++no) {
    const TTdbColumnDef* def = FRelation->GetColumnDef(no);
    switch (def->ColumnType()) {
      // These columns get no reference into the record; GetValue sends memos and blobs to
      // GetLongValue.
      case kTdbColMemo:
      case kTdbColBlob:
      case kTdbColRelation:
      case kTdbColWideMemo:
        break;
      default:
        // A column reaching past the record gets no reference. With a record of 12 bytes, a column
        // at position 10 of size 4 would end at 14 and is left out.
        if (def->Position() + def->Size() <= static_cast<int32_t>(FCurrentRecStore.size()))
          def->DataType()->SetReference(FFields[no - 1], FCurrentRecStore.data() + def->Position());
        break;
    }
  }
}

// Without a real record the buffer is set to an initial record and stays marked as not updated, so
// the next access prepares it again. A real record is read, and success alone marks the buffer as
// current. Negative results are errors.
int16_t TTdbAccessor::UpdateRecBuf() {
  if (FCurrentRecordNo < 1) {
    // The pending values of an edit or append stay with their work record.
    if (FCurrentEditState == esBrowse) TdbClearBlobDataList(FPendingBlobs);
    return FRelation->InitRecord(FCurrentRecBuf, false);
  }
  const int16_t result = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecBuf);
  if (result >= 0) CurrentRecBufTaken();
  return result;
}

void TTdbAccessor::CurrentRecBufTaken() {
  // The flag must be set before the key is calculated: CalcCurrentKey would otherwise find a stale
  // buffer on an index path and call UpdateRecBuf again, without end.
  FCurrentRecBufUpdated = true;
  // A step through the index has already left this record's key in FCurrentIndexInfo, and
  // calculating it again would be wasted work. Both the mark and the number inside the key must
  // name the current record for the key to be kept.
  const bool keyFound = FKeyFromIndexNo > 0 && FKeyFromIndexNo == FCurrentRecordNo &&
                        FCurrentIndexInfo->DateiVerweis() == FCurrentRecordNo;
  // The mark serves one read. A later read of the same record, for instance after RecordChanged,
  // works the key out from the fresh bytes.
  FKeyFromIndexNo = 0;
  if (FCurrentAccessType == tatIndex && !keyFound) CalcCurrentKey();
}

std::span<uint8_t> TTdbAccessor::RecordPtr() {
  // The record being edited or appended is served from its work copy, so pending values are seen.
  // The test for 0 or more lets an append match as 0 with 0 and keeps a position before the first
  // record from matching a negative work number.
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecBuf;
  if (!FCurrentRecBufUpdated) {
    // A record that could not be read, or a result row whose calculated
    // column failed, must not pass for the buffer's stale or empty content:
    // its columns would read as NULL or as the previous row's values.
    if (const int16_t read = UpdateRecBuf(); read < 0 && FCurrentRecordNo > 0)
      RaiseFailedRead(read);
  }
  return FCurrentRecBuf;
}

// Differs from RecordPtr in that a failure is raised at any position, also when preparing the
// initial record before the first one fails.
std::span<uint8_t> TTdbAccessor::RecordPtrExc() {
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecBuf;
  if (!FCurrentRecBufUpdated)
    if (const int16_t read = UpdateRecBuf(); read < 0) RaiseFailedRead(read);
  return FCurrentRecBuf;
}

void TTdbAccessor::RaiseFailedRead(int16_t Result) const {
  // The code alone would give its message template with the arguments
  // unfilled ("%s" in place of the value that overflowed).
  const TTdbServices& services = FRelation->Services();
  // Results are negated error codes, so -Result is the code itself. The recorded error is thrown
  // when it carries the same code; one with another code belongs to a different failure.
  if (services.LastErrorCode() == -Result)
    if (const std::unique_ptr<ETdbEngine> recorded = services.CreateLastErrorExc()) throw *recorded;
  TdbRaise(static_cast<int16_t>(-Result));
}

// Puts the caller's buffer in place of the work or the current buffer and returns the one it
// replaced, to be given back through UnswitchRecBuffer. Nothing is copied, so the caller's memory
// must outlive the switch. A buffer of the wrong size changes nothing and gives an empty span. The
// slots in FFields go on referring to FCurrentRecStore.
std::span<uint8_t> TTdbAccessor::SwitchRecBuffer(std::span<uint8_t> RecBuffer) {
  if (RecBuffer.size() != FCurrentRecStore.size()) return {};
  std::span<uint8_t> replaced;
  if (FCurrentRecordNo > 0 && FCurrentRecordNo == FWorkRecordNo) {
    replaced = FWorkRecBuf;
    FWorkRecBuf = RecBuffer;
  } else {
    replaced = FCurrentRecBuf;
    FCurrentRecBuf = RecBuffer;
    // The caller's bytes now count as the current record; without the flag the next RecordPtr
    // would read the stored record over them.
    FCurrentRecBufUpdated = true;
  }
  return replaced;
}

void TTdbAccessor::UnswitchRecBuffer(std::span<uint8_t> RecBuffer) {
  if (RecBuffer.size() != FCurrentRecStore.size()) return;
  if (FCurrentEditState == esEdit && FCurrentRecordNo == FWorkRecordNo) {
    FWorkRecBuf = RecBuffer;
  } else if (RecBuffer.data() != FCurrentRecBuf.data()) {
    FCurrentRecBuf = RecBuffer;
    // The buffer that comes back may hold an older record, so the next access has to read again.
    // If it is already in place, neither buffer nor flag changes.
    FCurrentRecBufUpdated = false;
  }
}

// Lets a given record stand at position 0 while the cursor is before the first record. It refuses
// during an append, where 0 is already the new record, and for a buffer of another size.
bool TTdbAccessor::HoldRecordBeforeFirst(std::span<const uint8_t> RecBuffer) {
  if (FCurrentRecordNo >= 0 || FWorkRecordNo == 0 || RecBuffer.size() != FCurrentRecBuf.size())
    return false;
  // The caller may pass the current buffer itself, and std::copy does not allow its target to
  // start inside its source.
  if (RecBuffer.data() != FCurrentRecBuf.data())
    std::copy(RecBuffer.begin(), RecBuffer.end(), FCurrentRecBuf.begin());
  FCurrentRecordNo = 0;
  FCurrentSequenceNo = -2;
  FCurrentRecBufUpdated = true;
  return true;
}

// Work keys are made on first use and kept. Growing the vector moves the owning pointers and not
// the keys, so a pointer from an earlier call stays valid when a higher index is asked for. A
// negative index gives null.
TTdbLongIndexInfo* TTdbAccessor::GetIndexWorkInfo(int32_t Index) {
  if (Index < 0) return nullptr;
  if (static_cast<size_t>(Index) >= FSortInfoWorkBuffers.size())
    FSortInfoWorkBuffers.resize(static_cast<size_t>(Index) + 1);
  auto& buffer = FSortInfoWorkBuffers[static_cast<size_t>(Index)];
  if (!buffer) buffer = TTdbLongIndexInfo::Create();
  return buffer.get();
}

// Record number -1 means before the first record: from here Next goes to the first record and
// Prior to the last.
void TTdbAccessor::ToBoT() {
  FCurrentRecordNo = -1;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
}

// Moves by number alone: neither range, filter nor bookmarks are consulted, so callers that care
// ask IsValidRecord afterwards. -1 is the place before the first record, and 0 is the new record,
// which can be reached during an append.
int16_t TTdbAccessor::GotoRecord(int32_t RecordNo) {
  if (RecordNo < -1 || RecordNo > FRelation->RecordCount()) return TdbFailure(kTdbeRecordNotFound);
  if (RecordNo == -1) {
    ToBoT();
  } else if (RecordNo == FCurrentRecordNo) {
    // Already there.
  } else if (RecordNo > 0) {
    FCurrentRecordNo = RecordNo;
    // -1 means the sequence number is not known yet, and SequenceNo works it out when asked. -2
    // means the record has no number.
    FCurrentSequenceNo = -1;
    FCurrentRecBufUpdated = false;
    // Index steps start from the current key, so a jump by record number has to fetch the key of
    // its target.
    if (FCurrentAccessType == tatIndex) CalcCurrentKey();
  } else if (FWorkRecordNo == 0) {
    FCurrentRecordNo = 0;
    FCurrentSequenceNo = -2;
  } else {
    return TdbFailure(kTdbeRecordNotFound);
  }
  FRecordDeleted = false;
  return 0;
}

// Long columns take their own route. For the others the column's slot is used if OwnField gives
// one; otherwise the relation extracts the value from the record's bytes.
int16_t TTdbAccessor::GetValue(int16_t FieldNo, TTdbDataValue& DataValue,
                               const TTdbDataType* DataType) {
  const TTdbColumnDef& def = *FRelation->GetColumnDef(FieldNo);
  switch (def.ColumnType()) {
    case kTdbColMemo:
    case kTdbColBlob:
    case kTdbColWideMemo:
      return GetLongValue(FieldNo, DataValue, DataType);
    default:
      break;
  }
  const std::span<uint8_t> record = ColumnRecord(FieldNo);
  if (const TTdbDataValue* field = OwnField(record, FieldNo)) {
    const TTdbDataType* own = def.DataType();
    // A number read into its own type is the slot's number: what the
    // conversion would come to, without its virtual steps.
    if (const TTdbIntegerType* number = own->AsIntegerType(); number && DataType == own) {
      if (number->NullOf(*field))
        number->SetNullOrDefault(DataValue);
      else
        number->StoreInteger(DataValue, number->IntegerOf(*field));
      return 0;
    }
    // So is a float: the conversion into its own type is a copy of the
    // double, through four virtual steps.
    if (const TTdbFloatType* real = own->AsFloatType(); real && DataType == own) {
      if (real->NullOf(*field))
        real->SetNullOrDefault(DataValue);
      else if (TTdbDataType::IsEmpty(*field))
        real->DoneValue(DataValue);
      else
        real->StoreDouble(DataValue, real->DoubleOf(*field));
      return 0;
    }
    own->ConvertTo(*field, DataValue, DataType);
    return 0;
  }
  return FRelation->GetValue(record, FieldNo, DataType, DataValue);
}

// On an index path a column can be answered from the key without reading the record. This is tried
// while the buffer is stale and key values are allowed; RecordChanged and TableChanged withdraw
// that permission.
std::span<uint8_t> TTdbAccessor::ColumnRecord(int16_t FieldNo) {
  if (FKeyValuesServed && !FCurrentRecBufUpdated)
    if (const std::span<uint8_t> record = KeyValueRecord(FieldNo); !record.empty()) return record;
  return RecordPtr();
}

// Returns a record-shaped buffer in which just the asked column can be relied on; the other bytes
// may come from earlier calls and other records. It is empty whenever the key cannot answer, and
// ColumnRecord then reads the record. The edited record is excluded because its pending values are
// in the work buffer.
std::span<uint8_t> TTdbAccessor::KeyValueRecord(int16_t FieldNo) {
  if (FCurrentAccessType != tatIndex || FCurrentRecordNo <= 0 || FCurrentRecordNo == FWorkRecordNo)
    return {};
  // A position not reached by a step through the index has no key yet.
  const TTdbLongIndexInfo& key = *FCurrentIndexInfo;
  if (key.DateiVerweis() != FCurrentRecordNo) return {};
  const TTdbSortDef* def = CurrentSortDef();
  if (def == nullptr || FieldNo < 1 || FieldNo > FRelation->ColumnCount()) return {};
  const int32_t offset = FRelation->ExactKeyLevelOffset(*def, FieldNo);
  if (offset < 0) return {};
  const TTdbColumnDef& col = *FRelation->GetColumnDef(FieldNo);
  // The first four bytes of a key hold the record number, so the levels start behind them. For
  // offset 8, size 4 and column position 20, key bytes 12 to 15 go to record bytes 20 to 23. That
  // needs a key of at least 16 and a record of at least 24 bytes.
  const auto from = static_cast<size_t>(4 + offset);
  const auto size = static_cast<size_t>(col.Size());
  const auto at = static_cast<size_t>(col.Position());
  if (from + size > std::min(key.Bytes.size(), static_cast<size_t>(FIndexInfoSize)) ||
      at + size > FCurrentRecStore.size())
    return {};
  // A separate store keeps FCurrentRecStore free of half-filled records. It is made when a key
  // first serves a value.
  if (FKeyValueStore.size() != FCurrentRecStore.size())
    FKeyValueStore.assign(FCurrentRecStore.size(), 0);
  std::copy_n(key.Bytes.begin() + static_cast<std::ptrdiff_t>(from), size,
              FKeyValueStore.begin() + static_cast<std::ptrdiff_t>(at));
  return FKeyValueStore;
}

int16_t TTdbAccessor::GetLongValue(int16_t FieldNo, TTdbDataValue& DataValue,
                                   const TTdbDataType* DataType) {
  return TdbGetLongValue(*FRelation, RecordPtr(), FieldNo, DataValue, DataType);
}

bool TdbIsLongColumn(int16_t Type) {
  return Type == kTdbColMemo || Type == kTdbColBlob || Type == kTdbColWideMemo;
}

// Works on the record bytes it is given and needs no accessor. On a failed read the negative
// result is returned and DataValue is left alone.
int16_t TdbGetLongValue(TTdbRelation& Relation, std::span<const uint8_t> Record, int16_t FieldNo,
                        TTdbDataValue& DataValue, const TTdbDataType* DataType) {
  int16_t result = 0;
  switch (Relation.GetDataType(FieldNo)) {
    case kTdbColMemo: {
      std::string text;
      result =
          Relation.ReadRecordMemoString(Record, FieldNo, text, TTdbStringType::kUnbounded, false);
      if (result >= 0) DataType->SetAnsiString(DataValue, text);
      break;
    }
    case kTdbColBlob: {
      std::string bytes;
      result = Relation.ReadRecordBlobData(Record, FieldNo, bytes);
      if (result < 0) break;
      // A column that refuses null gets its type's default instead of an
      // exception.
      if (bytes.empty())
        DataType->SetNullOrDefault(DataValue);
      else
        DataType->SetBytes(DataValue, bytes.data(), nullptr, static_cast<int32_t>(bytes.size()), 0);
      break;
    }
    case kTdbColWideMemo: {
      std::u16string text;
      result = Relation.ReadRecordBlobDataWide(Record, FieldNo, text);
      if (result >= 0) DataType->SetWideString(DataValue, text);
      break;
    }
    default:
      return TdbFailure(kTdbeUnknownError);
  }
  return result;
}

// ---- Keys.

void TTdbAccessor::AllocKeys() {
  // Sets the key size for the current path and clears the position key and both bounds, so path
  // type and index number must be set before the call. The size never falls below 4, the bytes of
  // the record number. Anything that copies or pushes keys uses FIndexInfoSize and depends on this
  // having run.
  FKeyFromIndexNo = 0;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const TTdbSortDef* def = FRelation->GetNativeSortDef();
      // A native sort definition counts if it has levels. Without one, the key of record order is
      // the bare record number.
      FIndexInfoSize = def != nullptr && def->LevelCount() > 0
                           ? std::clamp<int32_t>(def->Size(), 4, TTdbLongIndexInfo::kSize)
                           : 4;
      break;
    }
    case tatBookmarks:
      FIndexInfoSize = 4;
      break;
    case tatIndex: {
      TTdbIndexFile* file = FRelation->GetIndexFile(FCurrentIndexNo);
      FIndexInfoSize =
          file != nullptr ? std::clamp<int32_t>(file->IndSize(), 4, TTdbLongIndexInfo::kSize) : 4;
      break;
    }
    case tatNone:
      FIndexInfoSize = 4;
      break;
  }
  FCurrentIndexInfo.ClearRecord();
  FRangeLowerBound.ClearRecord();
  FRangeUpperBound.ClearRecord();
  // The work buffers stay: each holds a key of any index, and making them
  // anew on every change of order cost each execution of a statement a
  // zeroed 32 KB per table.
}

// Null where the path has no key order: on bookmarks, on no path, on a relation without a native
// order, or when the index file is missing.
const TTdbSortDef* TTdbAccessor::CurrentSortDef() {
  if (FCurrentAccessType == tatRecordNo) return FRelation->GetNativeSortDef();
  if (FCurrentAccessType == tatIndex) {
    TTdbIndexFile* file = FRelation->GetIndexFile(FCurrentIndexNo);
    return file != nullptr ? file->IndexDef() : nullptr;
  }
  return nullptr;
}

// Null means the index could not be opened or has no file. The steps report that as a corrupt
// index.
TTdbIndexFile* TTdbAccessor::OpenCurrentIndex() {
  if (!FRelation->CheckIndexOpen(FCurrentIndexNo, false)) return nullptr;
  return FRelation->GetIndexFile(FCurrentIndexNo);
}

// Record order has a key only on a relation with a native order; a heap
// has none, and its every step asks this without a call.
inline void TTdbAccessor::CalcNativeKey() {
  const TTdbSortDef* def = FRelation->GetNativeSortDef();
  if (def != nullptr && def->LevelCount() > 0)
    FRelation->GetNativeSortInfo(FCurrentRecordNo, *FCurrentIndexInfo);
}

void TTdbAccessor::CalcCurrentKey() {
  // There is no key for the new record or for the place before the first one; the old key then
  // stays as it is.
  if (FCurrentRecordNo <= 0) return;
  if (FCurrentAccessType == tatRecordNo) {
    CalcNativeKey();
    return;
  }
  TTdbIndexFile* file = OpenCurrentIndex();
  if (file == nullptr || file->IndexDef() == nullptr) return;
  std::span<uint8_t> record = FCurrentRecBuf;
  if (FCurrentAccessType == tatIndex && !FCurrentRecBufUpdated &&
      FCurrentRecordNo != FWorkRecordNo) {
    // Reading the record works its key out already: a second calculation
    // would only repeat it.
    if (UpdateRecBuf() >= 0) return;
  } else {
    // For the edited record this gives the work copy, so the key follows the pending values.
    record = RecordPtr();
  }
  FRelation->CalcIndexInfo(record, *file->IndexDef(), FCurrentRecordNo,
                           std::span<uint8_t>(FCurrentIndexInfo->Data(), FIndexInfoSize));
}

// ---- Path, range, filter, bookmarks.

void TTdbAccessor::SetAccess(TTdbSortNo AccessId, bool Reverse) {
  // The bounds are keys in the layout of the old path and mean nothing in the new one.
  ClearRange();
  // A key found in another path is no key of this one.
  FKeyFromIndexNo = 0;
  // 100 selects record order and 101 the bookmark list; other values are index numbers. The
  // current record stays current where it can, and it is the sequence number that is worked out
  // anew.
  if (AccessId == 100) {
    FCurrentAccessType = tatRecordNo;
    FCurrentIndexNo = -1;
    AllocKeys();
    FCurrentSequenceNo = FCurrentRecordNo;
    if (FCurrentRecordNo > 0) CalcCurrentKey();
  } else if (AccessId == 101) {
    FCurrentAccessType = tatBookmarks;
    FCurrentIndexNo = -1;
    AllocKeys();
    // The direction is set before First may run below, because moving past rejected records
    // already depends on it.
    FReverse = Reverse;
    // A record with three entries before it gets sequence number 4. One that is not in the list
    // gives way to the first bookmark, and if there is none, to the place before the first record.
    const int32_t before = FBookmarks->FindSequence(FCurrentRecordNo);
    if (before >= 0) {
      FCurrentSequenceNo = before + 1;
    } else if (First() < 0) {
      ToBoT();
    }
  } else {
    const auto indexNo = static_cast<TTdbIndexNo>(AccessId);
    // Checked before path and index number change, so a failed open leaves the accessor on its old
    // path, though already without its range.
    if (!FRelation->CheckIndexOpen(indexNo, false)) {
      TTdbIndexFile* file = FRelation->GetIndexFile(indexNo);
      throw ETdbEngine(kTdbeIndexCorrupt,
                       file != nullptr ? std::u16string_view(file->Name()) : u"");
    }
    FCurrentAccessType = tatIndex;
    FCurrentIndexNo = indexNo;
    AllocKeys();
    FCurrentSequenceNo = -1;
    // The next step continues from the current record in the new order, which takes that record's
    // key under this index.
    CalcCurrentKey();
  }
  FReverse = Reverse;
}

// Translates a path type and index number into the single number of the other overload. Index
// number -1 means record order. -2 means bookmarks, since as an unsigned byte it reads 254.
void TTdbAccessor::SetAccess(TTdbAccessType AccessType, TTdbIndexNo IndexNo, bool Reverse) {
  if (AccessType == tatRecordNo || IndexNo == -1)
    SetAccess(TTdbSortNo{100}, Reverse);
  else if (AccessType == tatBookmarks || static_cast<uint8_t>(IndexNo) == 254)
    SetAccess(TTdbSortNo{101}, Reverse);
  else
    SetAccess(TTdbSortNo{IndexNo}, Reverse);
}

void TTdbAccessor::SetBestAccess(TTdbCondition& Condition) {
  // The bounds pass through the work buffers on their way to the range: two
  // zeroed 32 KB keys made for each statement that chooses its rows cost it
  // more than the rows it changes.
  TTdbLongIndexInfo* lower = GetIndexWorkInfo(0);
  TTdbLongIndexInfo* upper = GetIndexWorkInfo(1);
  const TTdbIndexNo indexNo =
      Condition.FindBestIndexAndBounds(RltnIdx(), lower->Bytes, upper->Bytes);
  // With no suitable index the path stays as it was, and the caller's walk has to test its records
  // one by one.
  if (indexNo < 0) return;
  // SetAccess has to come first: it clears the range and sets the key size that SetRange copies
  // by.
  SetAccess(TTdbSortNo{indexNo}, false);
  SetRange(indexNo, lower, upper);
}

// Copies the bounds in the current path's key size; the index number is not used. A null bound
// gets record number 0, which leaves that end open.
void TTdbAccessor::SetRange(TTdbIndexNo, const TTdbLongIndexInfo* LowerBound,
                            const TTdbLongIndexInfo* UpperBound) {
  const auto size = static_cast<size_t>(FIndexInfoSize);
  if (LowerBound != nullptr)
    std::memcpy(FRangeLowerBound->Data(), LowerBound->Data(), size);
  else
    FRangeLowerBound->SetDateiVerweis(0);
  if (UpperBound != nullptr)
    std::memcpy(FRangeUpperBound->Data(), UpperBound->Data(), size);
  else
    FRangeUpperBound->SetDateiVerweis(0);
}

void TTdbAccessor::SetRange(TTdbIndexNo, std::unique_ptr<TTdbLongIndexInfo> LowerBound,
                            std::unique_ptr<TTdbLongIndexInfo> UpperBound) {
  // A child accessor of a referential rule is made for one parent's range:
  // its bounds, 32 KB each, are not made twice.
  FRangeLowerBound.Adopt(std::move(LowerBound));
  FRangeUpperBound.Adopt(std::move(UpperBound));
}

int16_t TTdbAccessor::SetRange(TTdbIndexNo IndexNo, std::u16string_view LowerBound,
                               std::u16string_view UpperBound, char16_t Separator) {
  // The bounds are built in place and in the current key size, so the path must be set beforehand.
  // An empty string leaves its bound as it was, and a failure at the lower bound leaves the upper
  // one untouched.
  const std::span<uint8_t> lower(FRangeLowerBound->Data(), FIndexInfoSize);
  const std::span<uint8_t> upper(FRangeUpperBound->Data(), FIndexInfoSize);
  if (!LowerBound.empty()) {
    const int16_t result =
        FRelation->CalcRangeInfo(FCurrentAccessType, IndexNo, LowerBound, lower, Separator, true);
    if (result != 0) return result;
  }
  if (!UpperBound.empty()) {
    const int16_t result =
        FRelation->CalcRangeInfo(FCurrentAccessType, IndexNo, UpperBound, upper, Separator, false);
    if (result != 0) return result;
  }
  return 0;
}

void TTdbAccessor::ClearRange() {
  // Bounds never made stay unmade: they read as none already, and making
  // them zeroed 32 KB each on every change of path.
  FRangeLowerBound.ClearRecord();
  FRangeUpperBound.ClearRecord();
}

// Hands the key buffers to the caller, who owns them from then on; holders that never made one add
// nothing. The current key and the range go with them.
void TTdbAccessor::ReleaseKeyBuffers(std::vector<std::unique_ptr<TTdbLongIndexInfo>>& Into) {
  for (TTdbLazyIndexInfo* key :
       {&FCurrentIndexInfo, &FNextKey, &FRangeLowerBound, &FRangeUpperBound})
    if (std::unique_ptr<TTdbLongIndexInfo> buffer = key->Release())
      Into.push_back(std::move(buffer));
}

void TTdbAccessor::GetRange(TTdbLongIndexInfo& LowerBound, TTdbLongIndexInfo& UpperBound) const {
  std::memcpy(LowerBound.Data(), FRangeLowerBound->Data(), static_cast<size_t>(FIndexInfoSize));
  std::memcpy(UpperBound.Data(), FRangeUpperBound->Data(), static_cast<size_t>(FIndexInfoSize));
}

bool TTdbAccessor::HasRange() const {
  return HasLower() || HasUpper();
}

void TTdbAccessor::SetBookmarks(std::unique_ptr<TTdbBookmarkList> Bookmarks) {
  FBookmarks = std::move(Bookmarks);
  BookmarksChanged();
}

// The old list travels back in the swapped parameter, so the caller owns it and can put it back
// later.
std::unique_ptr<TTdbBookmarkList> TTdbAccessor::ExchangeBookmarks(
    std::unique_ptr<TTdbBookmarkList> Bookmarks) {
  std::swap(FBookmarks, Bookmarks);
  BookmarksChanged();
  return Bookmarks;
}

// The same record may stand elsewhere in the new list, so its number has to be looked up again.
// The position itself does not move.
void TTdbAccessor::BookmarksChanged() {
  if (FCurrentAccessType == tatBookmarks) FCurrentSequenceNo = -1;
}

// ---- Raw steps.

void TTdbAccessor::Place(int32_t RecordNo) {
  // Every successful raw step ends here. The sequence number is left alone, as the callers know
  // whether it goes up, down or is lost.
  FCurrentRecordNo = RecordNo;
  FCurrentRecBufUpdated = false;
  FKeyFromIndexNo = 0;
}

void TTdbAccessor::PlaceFromIndex() {
  Place(FCurrentIndexInfo->DateiVerweis());
  // Set after Place, which clears the mark. It tells the next read that the key already belongs to
  // this record.
  FKeyFromIndexNo = FCurrentRecordNo;
}

// The first (Low) or last record of the path in its own direction.
int16_t TTdbAccessor::StepFirst(bool Low) {
  // Low means the lowest record in the path's own order, whatever FReverse says; the direction is
  // applied by the callers.
  if (FRelation->RecordCount() <= 0) return TdbFailure(kTdbeRecordNotFound);
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      int32_t start;
      if (Low)
        start = HasLower() ? FRangeLowerBound->DateiVerweis() : FRelation->GetFirstRecordNo();
      else
        start = HasUpper() ? std::min(FRangeUpperBound->DateiVerweis(), FRelation->RecordCount())
                           : FRelation->GetLastRecordNo();
      // Bounds in record order are record numbers. An upper bound of 500 on a relation of 320
      // records starts at 320, while a lower bound of 500 gives no record.
      if (start < 1 || start > FRelation->RecordCount()) return TdbFailure(kTdbeRecordNotFound);
      Place(start);
      CalcNativeKey();
      return 0;
    }
    case tatBookmarks: {
      const int32_t index = Low ? FBookmarks->FindFirst() : FBookmarks->FindLast();
      if (index < 0) return TdbFailure(kTdbeRecordNotFound);
      Place(FBookmarks->GetItem(index));
      return 0;
    }
    case tatIndex: {
      TTdbIndexFile* file = OpenCurrentIndex();
      if (file == nullptr) return TdbFailure(kTdbeIndexCorrupt);
      TTdbLongIndexInfo& key = *FCurrentIndexInfo;
      const uint8_t* lower = HasLower() ? FRangeLowerBound->Data() : nullptr;
      const uint8_t* upper = HasUpper() ? FRangeUpperBound->Data() : nullptr;
      // The bound is copied because the search overwrites its argument with the key it finds,
      // which is the first one at or above the bound. A positive result means there is none, and a
      // key outside the range means that the range is empty.
      if (Low && lower != nullptr) {
        std::memcpy(key.Data(), lower, static_cast<size_t>(FIndexInfoSize));
        const int16_t found = file->Suche_Index(key.Data());
        if (found < 0) return found;
        if (found > 0 || FRelation->TestFilterRange(FCurrentIndexNo, lower, upper, key.Data(), 0))
          return TdbFailure(kTdbeRecordNotFound);
      } else if (!Low && upper != nullptr) {
        std::memcpy(key.Data(), upper, static_cast<size_t>(FIndexInfoSize));
        const int16_t found = file->Suche_Index(key.Data());
        if (found < 0) return found;
        // The search can land one key beyond the upper bound. With keys 10, 20, 30 and bound 25 it
        // lands on 30 and the step back gives 20. The second test is for the lower bound: if that
        // were 22, the range would hold nothing.
        if (FRelation->TestFilterRange(FCurrentIndexNo, lower, upper, key.Data(), 0) != 0) {
          if (file->Vorheriger_Index(key.Data()) != 0 ||
              FRelation->TestFilterRange(FCurrentIndexNo, lower, upper, key.Data(), 0) != 0)
            return TdbFailure(kTdbeRecordNotFound);
        }
      } else {
        const int16_t found = Low ? FRelation->FindFirstIndexInfo(FCurrentIndexNo, key)
                                  : FRelation->FindLastIndexInfo(FCurrentIndexNo, key);
        if (found != 0) return found > 0 ? TdbFailure(kTdbeRecordNotFound) : found;
        // The far bound still limits: a lower bound above every key leaves
        // no last record.
        if ((lower != nullptr || upper != nullptr) &&
            FRelation->TestFilterRange(FCurrentIndexNo, lower, upper, key.Data(), 0) != 0)
          return TdbFailure(kTdbeRecordNotFound);
      }
      PlaceFromIndex();
      return 0;
    }
    case tatNone:
      break;
  }
  return TdbFailure(kTdbeRecordNotFound);
}

// StepNext on record order. A walk of a whole table takes it for every
// record: RawNext comes here without StepNext's choice of path.
inline int16_t TTdbAccessor::StepRecordNo(bool Up) {
  // Record 0, the new record of an append, counts as lying after the last one: up from it is the
  // end, and down from it is the highest record number. Place runs after all tests, so a failed
  // step leaves the position unchanged.
  int32_t no;
  if (Up)
    no = FCurrentRecordNo == 0 ? 0 : FRelation->GetNextRecordNo(FCurrentRecordNo);
  else
    no = FCurrentRecordNo == 0 ? FRelation->RecordCount()
                               : FRelation->GetPrevRecordNo(FCurrentRecordNo);
  if (no < 1 || no > FRelation->RecordCount()) return TdbFailure(kTdbeRecordNotFound);
  if (Up && HasUpper() && no > FRangeUpperBound->DateiVerweis())
    return TdbFailure(kTdbeRecordNotFound);
  if (!Up && HasLower() && no < FRangeLowerBound->DateiVerweis())
    return TdbFailure(kTdbeRecordNotFound);
  Place(no);
  CalcNativeKey();
  return 0;
}

// One record on (Up) or back in the path's own direction.
int16_t TTdbAccessor::StepNext(bool Up) {
  switch (FCurrentAccessType) {
    case tatRecordNo:
      return StepRecordNo(Up);
    case tatBookmarks: {
      int32_t index = -1;
      // The sequence number serves as a hint that saves a search: at number 5 on record 42, entry
      // 4 must hold 42. If it does not, the list is searched for the record.
      if (FCurrentSequenceNo > 0 && FCurrentSequenceNo <= FBookmarks->Size() &&
          FBookmarks->GetItem(FCurrentSequenceNo - 1) == FCurrentRecordNo)
        index = FCurrentSequenceNo - 1;
      else
        index = FBookmarks->Find(FCurrentRecordNo);
      int32_t next;
      // A record that is not in the list has no neighbours there, so the step enters the list at
      // the end it would come from.
      if (index < 0)
        next = Up ? FBookmarks->FindFirst() : FBookmarks->FindLast();
      else
        next = Up ? FBookmarks->FindNext(index) : FBookmarks->FindPrev(index);
      if (next < 0) return TdbFailure(kTdbeRecordNotFound);
      Place(FBookmarks->GetItem(next));
      return 0;
    }
    case tatIndex: {
      if (FCurrentRecordNo == 0) return Up ? TdbFailure(kTdbeRecordNotFound) : StepFirst(false);
      // The step writes into a second key, so that a failure or a crossed bound leaves the current
      // key valid. On success the two are swapped, which costs less than copying a key.
      TTdbLongIndexInfo& key = *FNextKey;
      int16_t result = FRelation->StepIndexInfo(FCurrentIndexNo, *FCurrentIndexInfo, key, Up);
      if (result == 0) {
        // Moving up can cross just the upper bound and moving down just the lower one, so one
        // comparison is enough.
        const uint8_t* bound = Up ? (HasUpper() ? FRangeUpperBound->Data() : nullptr)
                                  : (HasLower() ? FRangeLowerBound->Data() : nullptr);
        const TTdbSortDef* def = bound != nullptr ? CurrentSortDef() : nullptr;
        bool unique = true;
        if (def != nullptr && (Up ? FRelation->IndexLess(bound, key.Data(), *def, 0, unique)
                                  : FRelation->IndexLess(key.Data(), bound, *def, 0, unique)))
          result = TdbFailure(kTdbeRecordNotFound);
      }
      if (result != 0) return result > 0 ? TdbFailure(kTdbeRecordNotFound) : result;
      FCurrentIndexInfo.Swap(FNextKey);
      PlaceFromIndex();
      return 0;
    }
    case tatNone:
      break;
  }
  return TdbFailure(kTdbeRecordNotFound);
}

// Up in the path is forward unless the direction is reversed. Nothing follows record 0, the new
// record of an append.
int16_t TTdbAccessor::RawNext() {
  if (FCurrentRecordNo < 0) return First();
  if (FCurrentRecordNo == 0) return TdbFailure(kTdbeRecordNotFound);
  const int16_t result =
      FCurrentAccessType == tatRecordNo ? StepRecordNo(!FReverse) : StepNext(!FReverse);
  if (result == TdbFailure(kTdbeRecordNotFound) && FWorkRecordNo == 0) {
    // The path's end during an append is the new record.
    Place(0);
    FCurrentSequenceNo = -2;
    return 0;
  }
  return result;
}

int16_t TTdbAccessor::RawPrior() {
  if (FCurrentRecordNo < 0) return Last();
  // On a reversed path the new record comes after the path's lowest record, so one step back from
  // it lands there. StepNext would treat that upward step from 0 as the end.
  if (FCurrentRecordNo == 0 && FReverse) return StepFirst(true);
  return StepNext(FReverse);
}

// ---- Filtered moves.

int16_t TTdbAccessor::TestFilter(std::span<const uint8_t> Record) {
  // Gives 0 for a record that passes, 1 for a rejected one and a negated error code if the
  // evaluation throws an engine error. Other exceptions pass through.
  if (!FFilter) return 0;
  try {
    return FFilter->Evaluate(RltnIdx(), Record) ? 0 : 1;
  } catch (const ETdbEngine& e) {
    return static_cast<int16_t>(-e.Code());
  }
}

// The record is not read when there is no filter. A failed read is raised from here and not turned
// into a result, because it happens outside the try block.
int16_t TTdbAccessor::TestFilter() {
  if (!FFilter) return 0;
  const std::span<uint8_t> record = RecordPtr();
  return TestFilter(record);
}

// Steps on while the record at the position is rejected.
int16_t TTdbAccessor::Filtered(int16_t Result, bool Forward) {
  while (Result == 0) {
    const int16_t test = TestFilter();
    if (test == 0) {
      FRecordDeleted = false;
      return 0;
    }
    Result = Forward ? RawNext() : RawPrior();
    if (Result == 0 && FCurrentSequenceNo > 0) FCurrentSequenceNo += Forward ? 1 : -1;
    // A record whose filter test failed is stepped over before its error is returned, so a caller
    // that goes on does not meet the same record again.
    if (test < 0 && Result == 0) return test;
  }
  return Result;
}

int16_t TTdbAccessor::First() {
  const int16_t result = RawFirst();
  if (result != 0) return result;
  FCurrentSequenceNo = 1;
  return Filtered(0, true);
}

int16_t TTdbAccessor::Last() {
  const int16_t result = RawLast();
  if (result != 0) return result;
  // The last sequence number equals the number of records on the path. With a filter or a range,
  // finding it would take a walk of its own, so it stays unknown until something needs it.
  if (FCurrentAccessType == tatBookmarks) {
    FCurrentSequenceNo = FBookmarks->Count();
  } else {
    // RecordCount may walk: keep the position across it.
    const int32_t at = FCurrentRecordNo;
    FCurrentSequenceNo = FFilter || HasRange() ? -1 : RecordCount();
    FCurrentRecordNo = at;
  }
  return Filtered(0, false);
}

int16_t TTdbAccessor::Next() {
  if (FCurrentRecordNo < 0) return First();
  const int16_t result = RawNext();
  if (result != 0) return result;
  // Only a known number is counted on; -1 and -2 keep their meanings.
  if (FCurrentSequenceNo > 0) ++FCurrentSequenceNo;
  // Without a filter the record reached passes: a walk takes no test.
  if (!FFilter) {
    FRecordDeleted = false;
    return 0;
  }
  return Filtered(0, true);
}

int16_t TTdbAccessor::Prior() {
  if (FCurrentRecordNo < 0) return Last();
  const int16_t result = RawPrior();
  if (result != 0) return result;
  if (FCurrentSequenceNo > 0) --FCurrentSequenceNo;
  return Filtered(0, false);
}

// Stops at the first step that fails and returns its result; the steps already made are not
// undone.
int16_t TTdbAccessor::MoveBy(int32_t Delta) {
  // A move lands on a valid record or fails: only a move by 0 checks the
  // current one (on a bookmark path a search of the whole list).
  if (Delta != 0) {
    for (; Delta > 0; --Delta)
      if (const int16_t result = Next(); result != 0) return result;
    for (; Delta < 0; ++Delta)
      if (const int16_t result = Prior(); result != 0) return result;
    return 0;
  }
  // The relation may have shrunk below the position, in which case the cursor goes before the
  // first record.
  if (FCurrentRecordNo > FRelation->RecordCount()) {
    ToBoT();
    return 0;
  }
  if (FCurrentRecordNo < 0) return TdbFailure(kTdbeRecordNotFound);
  if (IsValidRecord()) return 0;
  // The current record has dropped out of the path or the filter: the next valid one replaces it,
  // or the last one if nothing follows.
  const int16_t result = Next();
  return result == TdbFailure(kTdbeRecordNotFound) ? Last() : result;
}

// ---- Validity, counting and sequence numbers.

bool TTdbAccessor::IsValidRecord(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                                 const TTdbLongIndexInfo* IndexBuffer) {
  if (RecordNo < 0 || RecordNo > FRelation->RecordCount()) return false;
  switch (FCurrentAccessType) {
    case tatRecordNo:
      break;
    case tatBookmarks:
      // Record 0 is the new record of an append, which cannot be in the list yet.
      if (RecordNo != 0 && FBookmarks->Find(RecordNo) < 0) return false;
      break;
    case tatIndex:
      // Without a range any key of the index will do, so no key is worked out.
      if (HasRange()) {
        const uint8_t* key = IndexBuffer != nullptr ? IndexBuffer->Data() : nullptr;
        std::unique_ptr<TTdbLongIndexInfo> computed;
        if (key == nullptr) {
          // Judged by the key the record has under this path's index.
          const TTdbSortDef* def = CurrentSortDef();
          if (def == nullptr) return false;
          computed = TTdbLongIndexInfo::Create();
          FRelation->CalcIndexInfo(RecBuffer, *def, RecordNo,
                                   std::span<uint8_t>(computed->Data(), FIndexInfoSize));
          key = computed->Data();
        }
        if (FRelation->TestFilterRange(
                FCurrentIndexNo, HasLower() ? FRangeLowerBound->Data() : nullptr,
                HasUpper() ? FRangeUpperBound->Data() : nullptr, key, 0) != 0)
          return false;
      }
      break;
    case tatNone:
      return false;
  }
  return TestFilter() == 0;
}

bool TTdbAccessor::IsValidRecord() {
  if (FCurrentRecordNo < 0) return false;
  // The read comes before the key is passed on, because on an index path a fresh read also brings
  // FCurrentIndexInfo up to date.
  const std::span<uint8_t> record = RecordPtr();
  return IsValidRecord(FCurrentRecordNo, record,
                       FCurrentAccessType == tatIndex ? FCurrentIndexInfo.get() : nullptr);
}

namespace {

// Push now, Pop at the end of the scope: the stack stays strictly nested
// also when an exception passes.
class PushedPosition {
 public:
  explicit PushedPosition(TTdbAccessor& Accessor) : FAccessor(Accessor) { FAccessor.Push(); }
  ~PushedPosition() { FAccessor.Pop(); }
  PushedPosition(const PushedPosition&) = delete;
  PushedPosition& operator=(const PushedPosition&) = delete;

 private:
  TTdbAccessor& FAccessor;
};

}  // namespace

int32_t TTdbAccessor::CountByWalking() {
  // Beyond this limit the count is reported as unknown, -1, and GotoSequenceNo then walks forward
  // from the first record.
  if (FRelation->RecordCount() >= kMaxCountedRecords) return -1;
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  // Made after the lock, so the position is restored before the lock is given up.
  PushedPosition pushed(*this);
  int32_t count = 0;
  for (int16_t result = First(); result == 0; result = Next()) {
    // The walk ends on the new record during an append, and that one is not counted.
    if (FCurrentRecordNo == 0) break;
    ++count;
  }
  return count;
}

int32_t TTdbAccessor::RecordCount() {
  // A filter or an index range makes the stored totals useless, so the records are counted by a
  // walk. The answer can then be -1 for unknown or a negative lock error.
  if (FFilter || (FCurrentAccessType == tatIndex && HasRange())) return CountByWalking();
  switch (FCurrentAccessType) {
    case tatRecordNo:
      return FRelation->RecordCount();
    case tatBookmarks:
      return FBookmarks->Count();
    case tatIndex: {
      TTdbIndexFile* file = OpenCurrentIndex();
      return file != nullptr ? file->ItemCount() : 0;
    }
    case tatNone:
      break;
  }
  return 0;
}

// A number worked out here is kept until the position or the list changes. Bookmark entry 0 gives
// sequence number 1, and a record outside the list gives -2.
int32_t TTdbAccessor::SequenceNo() {
  if (FCurrentSequenceNo != -1) return FCurrentSequenceNo;
  switch (FCurrentAccessType) {
    case tatRecordNo:
      FCurrentSequenceNo = FCurrentRecordNo;
      break;
    case tatBookmarks: {
      const int32_t index = FBookmarks->Find(FCurrentRecordNo);
      FCurrentSequenceNo = index < 0 ? -2 : index + 1;
      break;
    }
    case tatIndex:
      // The index files keep no key positions.
      FCurrentSequenceNo = -2;
      break;
    case tatNone:
      break;
  }
  return FCurrentSequenceNo;
}

// On success record order returns the sequence number, which is the record number there; bookmarks
// and indexes return the number of the record reached.
int32_t TTdbAccessor::GotoSequenceNo(int32_t SequenceNo) {
  switch (FCurrentAccessType) {
    case tatRecordNo:
      return GotoRecord(SequenceNo) < 0 ? TdbFailure(kTdbeRecordNotFound) : SequenceNo;
    case tatBookmarks: {
      // Sequence number 3 takes the first entry and two steps on; 1 or less takes the first entry
      // itself.
      int32_t index = FBookmarks->FindFirst();
      for (int32_t step = 1; step < SequenceNo && index >= 0; ++step)
        index = FBookmarks->FindNext(index);
      if (index < 0) return TdbFailure(kTdbeRecordNotFound);
      const int32_t no = FBookmarks->GetItem(index);
      GotoRecord(no);
      // Set after GotoRecord, which resets the sequence number to unknown when it moves.
      FCurrentSequenceNo = std::max(SequenceNo, 1);
      return no;
    }
    case tatIndex:
      break;
    case tatNone:
      return TdbFailure(kTdbeRecordNotFound);
  }
  if (SequenceNo <= 1) {
    const int16_t result = First();
    return result < 0 ? result : FCurrentRecordNo;
  }
  const int32_t count = RecordCount();
  if (count >= 0 && SequenceNo >= count) {
    const int16_t result = Last();
    return result < 0 ? result : FCurrentRecordNo;
  }
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  // From the nearest known place; an unknown count walks forward from the
  // first record.
  int32_t delta = SequenceNo - 1;
  int16_t (TTdbAccessor::*start)() = &TTdbAccessor::First;
  // Picks the shortest of three walks. With 100 records, target 70 and current number 60, the
  // first record is 69 steps away, the last 30 and the current 10, so the walk goes 10 forward
  // from where it stands.
  if (count > 0 && count - SequenceNo < delta) {
    delta = SequenceNo - count;
    start = &TTdbAccessor::Last;
  }
  // The current place can be a start only if it is a real record with a known sequence number.
  const int32_t current = FCurrentRecordNo > 0 ? FCurrentSequenceNo : -1;
  if (current > 0 && std::abs(SequenceNo - current) < std::abs(delta)) {
    delta = SequenceNo - current;
    start = nullptr;
  }
  if (start != nullptr) {
    const int16_t result = (this->*start)();
    if (result < 0) return result;
  }
  MoveBy(delta);
  return FCurrentRecordNo;
}

// ---- Searching.

int16_t TTdbAccessor::LocateRecord(TTdbIndexNo IndexNo, std::u16string_view IndexString,
                                   char16_t Separator) {
  // Returns 1 with the cursor on the record, 0 if no key matches, or a negative error. The
  // cursor's own path is kept, and the record found is not tested against its range or filter.
  if (!FRelation->CheckIndexOpen(IndexNo, false)) return TdbFailure(kTdbeIndexCorrupt);
  TTdbIndexFile* file = FRelation->GetIndexFile(IndexNo);
  // The size belongs to the index searched, which need not be the one of the current path.
  const int32_t size = std::clamp<int32_t>(file->IndSize(), 4, TTdbLongIndexInfo::kSize);
  auto wanted = TTdbLongIndexInfo::Create();
  const int16_t built = FRelation->StringToIndex(IndexNo, IndexString, 1, Separator,
                                                 std::span<uint8_t>(wanted->Data(), size));
  if (built < 0) return built;
  auto found = TTdbLongIndexInfo::Create();
  std::memcpy(found->Data(), wanted->Data(), static_cast<size_t>(size));
  const int16_t result = file->Suche_Index(found->Data());
  if (result < 0) return result;
  // The search settles for the next higher key when the wanted one is missing, so the found key
  // has to be compared with the wanted one.
  if (result > 0 || !FRelation->IsSameIndexKey(wanted->Data(), found->Data(), *file->IndexDef()))
    return 0;
  GotoRecord(found->DateiVerweis());
  return 1;
}

int32_t TTdbAccessor::LocateRecord2(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& IndexInfo,
                                    int32_t IndexItemCount, bool& Exact) {
  // Returns the number of the record found, 0 for none or a negative error. With Exact set, a
  // record must agree in the first IndexItemCount key items. Otherwise the first valid record at
  // or after the key is taken, and Exact comes back telling whether it agreed.
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  const int32_t savedNo = FCurrentRecordNo;
  const int32_t savedSequence = FCurrentSequenceNo;
  int32_t answer = 0;
  if (FRelation->CheckIndexOpen(IndexNo, false)) {
    TTdbIndexFile* file = FRelation->GetIndexFile(IndexNo);
    const TTdbSortDef& def = *file->IndexDef();
    const int32_t size = std::clamp<int32_t>(file->IndSize(), 4, TTdbLongIndexInfo::kSize);
    // The index's own key size, not the largest key: a look-up must not
    // clear 32 KB each time.
    std::vector<uint8_t> key(IndexInfo.Data(), IndexInfo.Data() + size);
    int16_t step = file->Suche_Index(key.data());
    // A search that finds no key at or above the given one leaves the last.
    bool unique = true;
    // A positive result may still leave a usable key, so the last key is compared: below the
    // wanted one the search is over, otherwise the loop starts from it.
    if (step > 0 && FRelation->IndexLess(key.data(), IndexInfo.Data(), def, 0, unique))
      step = 1;
    else if (step > 0)
      step = 0;
    while (step == 0) {
      const int32_t agree = FRelation->FindSortKeyDiff(IndexInfo.Data(), key.data(), def);
      // Keys come in sorted order, so the first one that agrees in too few items ends an exact
      // search: with IndexItemCount 2, a key agreeing in one item stops it.
      if (Exact && agree < IndexItemCount) break;
      GotoRecord(TdwMemory::ReadInt32(key.data(), 0));
      // The key may belong to a record outside this accessor's range, bookmarks or filter; the
      // loop then tries the next key.
      if (IsValidRecord()) {
        if (!Exact) Exact = agree >= IndexItemCount;
        answer = FCurrentRecordNo;
        break;
      }
      step = file->Naechster_Index(key.data());
    }
  }
  if (answer < 1) {
    // The tries have moved the cursor, so the old position returns and the buffer, which may hold
    // another record, is marked stale.
    FCurrentRecordNo = savedNo;
    FCurrentSequenceNo = savedSequence;
    FCurrentRecBufUpdated = false;
  }
  return answer;
}

// Walks the other accessor from its first record and tries each record on this one until one is
// valid here. The other accessor is left where its walk stopped. This one keeps the new position
// if a record was found and Move is set.
bool TTdbAccessor::FindFirstCommonRecord(TTdbAccessor& Accessor, bool Move) {
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) throw ETdbEngine(kTdbeNonCritical);
  const int32_t savedNo = FCurrentRecordNo;
  const int32_t savedSequence = FCurrentSequenceNo;
  bool found = false;
  int16_t result = Accessor.First();
  for (; result == 0; result = Accessor.Next()) {
    GotoRecord(Accessor.RecordNo());
    if (IsValidRecord()) {
      found = true;
      break;
    }
  }
  if (!(found && Move) || (result != 0 && result != TdbFailure(kTdbeRecordNotFound))) {
    FCurrentRecordNo = savedNo;
    FCurrentSequenceNo = savedSequence;
    FCurrentRecBufUpdated = false;
    // The tries left the key of another record behind, and the next index step would start from
    // it.
    if (FCurrentAccessType == tatIndex) CalcCurrentKey();
  }
  if (result != 0 && result != TdbFailure(kTdbeRecordNotFound)) throw ETdbEngine(kTdbeNonCritical);
  return found;
}

int16_t TTdbAccessor::SortBookmarks(std::u16string_view SortOrder) {
  int16_t result = 0;
  if (SortOrder.empty())
    FBookmarks->Sort();
  else
    result = FRelation->SortBookmarks(SortOrder, *FBookmarks);
  // Runs after a failed sort as well, since the order of the list can no longer be relied on.
  BookmarksChanged();
  return result;
}

namespace {

// Record order forwards at the end of a bookmark walk, however it ends.
class RecordOrderAtEnd {
 public:
  explicit RecordOrderAtEnd(TTdbAccessor& Accessor) : FAccessor(Accessor) {}
  ~RecordOrderAtEnd() { FAccessor.SetAccess(TTdbSortNo{100}, false); }
  RecordOrderAtEnd(const RecordOrderAtEnd&) = delete;
  RecordOrderAtEnd& operator=(const RecordOrderAtEnd&) = delete;

 private:
  TTdbAccessor& FAccessor;
};

}  // namespace

int16_t TTdbAccessor::AppendBookmarks(TTdbCondition& Condition, TTdbAccessor* ReferenceAccessor,
                                      TTdbBookmarkList& Bookmarks) {
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  // Declared after the lock, so record order is back before the lock is released, on every way
  // out.
  RecordOrderAtEnd restore(*this);
  SetBestAccess(Condition);
  // A condition its range implies whole takes each record of it unread.
  const bool unread = ReferenceAccessor == nullptr && Condition.HoldsThroughoutRange();
  for (int16_t result = First(); result == 0; result = Next()) {
    if (!unread) {
      // The range narrows the walk to candidates and the condition decides on each. The same bytes
      // are then given to the reference accessor, so the record is read once.
      const std::span<uint8_t> record = RecordPtrExc();
      if (!Condition.Evaluate(RltnIdx(), record)) continue;
      if (ReferenceAccessor != nullptr &&
          !ReferenceAccessor->IsValidRecord(FCurrentRecordNo, record, nullptr))
        continue;
    }
    Bookmarks.Append(FCurrentRecordNo);
  }
  return 0;
}

// The counterpart of AppendBookmarks: it walks the best path for the condition and takes the
// matching records out of the list.
int16_t TTdbAccessor::RemoveBookmarks(TTdbCondition& Condition, TTdbBookmarkList& Bookmarks) {
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  RecordOrderAtEnd restore(*this);
  SetBestAccess(Condition);
  for (int16_t result = First(); result == 0; result = Next())
    if (Condition.Evaluate(RltnIdx(), RecordPtrExc())) Bookmarks.Delete(FCurrentRecordNo);
  return 0;
}

int16_t TTdbAccessor::IntersectBookmarks(TTdbCondition& Condition, TTdbBookmarkList& Bookmarks) {
  ReadLock lock(*FRelation);
  if (lock.Result() < 0) return lock.Result();
  // The caller's list is walked as this accessor's own for the time being.
  // Rejected records leave it after the walk: a deleted current entry would
  // send Prior back to the last one.
  struct Borrow {
    TTdbAccessor& Self;
    TTdbBookmarkList& List;
    ~Borrow() {
      (void)Self.FBookmarks.release();
      Self.FBookmarks = std::move(Own);
      Self.SetAccess(TTdbSortNo{100}, false);
    }
    std::unique_ptr<TTdbBookmarkList> Own;
  } borrow{*this, Bookmarks, std::move(FBookmarks)};
  // From here to the end of the scope the member points to a list it does not own. Borrow undoes
  // this even when the condition or a read throws.
  FBookmarks.reset(&Bookmarks);
  SetAccess(TTdbSortNo{101}, false);
  std::vector<int32_t> rejected;
  for (int16_t result = Last(); result == 0; result = Prior())
    if (!Condition.Evaluate(RltnIdx(), RecordPtrExc())) rejected.push_back(FCurrentRecordNo);
  for (const int32_t no : rejected)
    Bookmarks.Delete(no);
  return 0;
}

// ---- Position stack.

void TTdbAccessor::Push() {
  // The order matters: Pop takes everything off in reverse. Path type and index number lie above
  // the keys, because Pop needs them to learn the key size. With 12-byte keys a position takes 36
  // + 3 + 8 = 47 bytes. Direction, filter and bookmarks are not saved, so they must not change
  // between Push and Pop.
  TTdbStack& stack = FRelation->Services().Stack();
  stack.Push(FRangeUpperBound->Data(), FIndexInfoSize);
  stack.Push(FRangeLowerBound->Data(), FIndexInfoSize);
  stack.Push(FCurrentIndexInfo->Data(), FIndexInfoSize);
  const auto indexNo = static_cast<uint8_t>(FCurrentIndexNo);
  const auto accessType = static_cast<uint8_t>(FCurrentAccessType);
  const uint8_t updated = FCurrentRecBufUpdated ? 1 : 0;
  stack.Push(&indexNo, 1);
  stack.Push(&accessType, 1);
  stack.Push(&updated, 1);
  uint8_t bytes[4];
  TdwMemory::WriteInt32(bytes, 0, FCurrentSequenceNo);
  stack.Push(bytes, 4);
  TdwMemory::WriteInt32(bytes, 0, FCurrentRecordNo);
  stack.Push(bytes, 4);
}

void TTdbAccessor::Pop() {
  TTdbStack& stack = FRelation->Services().Stack();
  uint8_t bytes[4];
  stack.Pop(bytes, 4);
  FCurrentRecordNo = TdwMemory::ReadInt32(bytes, 0);
  stack.Pop(bytes, 4);
  FCurrentSequenceNo = TdwMemory::ReadInt32(bytes, 0);
  uint8_t updated = 0;
  uint8_t accessType = 0;
  uint8_t indexNo = 0;
  stack.Pop(&updated, 1);
  stack.Pop(&accessType, 1);
  FCurrentAccessType = static_cast<TTdbAccessType>(accessType);
  stack.Pop(&indexNo, 1);
  // The number was saved as an unsigned byte; going through int8_t turns 255 back into -1.
  FCurrentIndexNo = static_cast<TTdbIndexNo>(static_cast<int8_t>(indexNo));
  // Sets the key size for the restored path, which the three pops below must match, and clears the
  // keys before they are filled.
  AllocKeys();
  stack.Pop(FCurrentIndexInfo->Data(), FIndexInfoSize);
  stack.Pop(FRangeLowerBound->Data(), FIndexInfoSize);
  stack.Pop(FRangeUpperBound->Data(), FIndexInfoSize);
  // The moves since Push may have read other records into the buffer, so it counts as stale
  // whatever the saved flag says.
  FCurrentRecBufUpdated = false;
  FKeyFromIndexNo = 0;
}

// Goes back to forward record order before the first record, without range, filter or bookmarks.
// The edit state, the work record and the pending blobs are not touched.
void TTdbAccessor::Reset() {
  FCurrentAccessType = tatRecordNo;
  FCurrentIndexNo = -1;
  FReverse = false;
  AllocKeys();
  ToBoT();
  FFilter.reset();
  FBookmarks->Clear();
  FFullTextResult.reset();
}

void TTdbAccessor::TakeOver(TTdbAccessor& Accessor, TTdbTakeOverMode Mode) {
  // The source reads its record first, so that what is copied below is its current record and not
  // a stale buffer.
  if (!Accessor.FCurrentRecBufUpdated) Accessor.UpdateRecBuf();
  FCurrentRecordNo = Accessor.FCurrentRecordNo;
  FCurrentSequenceNo = Accessor.FCurrentSequenceNo;
  FCurrentRecBufUpdated = Accessor.FCurrentRecBufUpdated;
  FKeyFromIndexNo = 0;
  // Contents are copied into this accessor's own buffer, which must be at least as large as the
  // source's; both normally belong to the same relation.
  std::copy(Accessor.FCurrentRecBuf.begin(), Accessor.FCurrentRecBuf.end(), FCurrentRecBuf.begin());
  TdbClearBlobDataList(FPendingBlobs);
  for (const TTdbBlobData& blob : Accessor.FPendingBlobs)
    FPendingBlobs.push_back(blob);
  // This mode ends with position, record and pending blobs. The others go on to the edit state,
  // path, key and range; direction and filter stay this accessor's own.
  if (Mode == tomIgnore) return;
  FWorkRecordNo = Accessor.FWorkRecordNo;
  std::copy(Accessor.FWorkRecBuf.begin(), Accessor.FWorkRecBuf.end(), FWorkRecBuf.begin());
  FCurrentEditState = Accessor.FCurrentEditState;
  FIsUnidirectional = Accessor.FIsUnidirectional;
  FCurrentAccessType = Accessor.FCurrentAccessType;
  FCurrentIndexNo = Accessor.FCurrentIndexNo;
  // Needs the path set above and must precede the copies, since it sets their size and clears the
  // targets.
  AllocKeys();
  const auto size = static_cast<size_t>(FIndexInfoSize);
  std::memcpy(FCurrentIndexInfo->Data(), Accessor.FCurrentIndexInfo->Data(), size);
  std::memcpy(FRangeLowerBound->Data(), Accessor.FRangeLowerBound->Data(), size);
  std::memcpy(FRangeUpperBound->Data(), Accessor.FRangeUpperBound->Data(), size);
  if (Mode == tomCopy) {
    FBookmarks->CopyFrom(*Accessor.FBookmarks);
  } else {
    // The list changes owner, and the source gets a new empty one, because its methods use
    // FBookmarks without a null test.
    FBookmarks = std::move(Accessor.FBookmarks);
    Accessor.FBookmarks = std::make_unique<TTdbBookmarkList>(1000);
  }
}

// ---- Notifications.

void TTdbAccessor::RecordMoved(int32_t RecNo, int32_t FromRecNo) {
  // RecNo has been deleted, and a positive FromRecNo means that record now lies at RecNo. If 4 is
  // deleted and 10 moves into its place, a cursor on 4 shows the former 10, a cursor on 10 goes to
  // 4, bookmark 4 disappears and bookmark 10 becomes 4.
  FKeyFromIndexNo = 0;
  if (RecNo == FCurrentRecordNo) {
    // Whatever the position shows from now on is not the record it showed.
    FRecordDeleted = true;
    const int32_t count = FRelation->RecordCount();
    switch (FCurrentAccessType) {
      case tatRecordNo:
      case tatNone:
        if (count <= 0) {
          ToBoT();
        } else {
          // A hole filled by the last record shows that record; only a
          // number left in place is stepped over.
          if (!FRelation->CanRealDelete() && FromRecNo <= 0) ++FCurrentRecordNo;
          // A deleted last record leaves the position past the end: at 10, with 9 records left, it
          // becomes 9.
          FCurrentRecordNo = std::min(FCurrentRecordNo, count);
          FCurrentRecBufUpdated = false;
        }
        break;
      case tatBookmarks: {
        // The neighbour must be found while the deleted entry is still in the list. The next entry
        // is preferred, then the previous one, then the place before the first record. If the
        // neighbour is the moved record, the code below corrects its number.
        const int32_t index = FBookmarks->Find(RecNo);
        int32_t to = index < 0 ? -1 : FBookmarks->FindNext(index);
        if (to < 0 && index >= 0) to = FBookmarks->FindPrev(index);
        if (to >= 0)
          Place(FBookmarks->GetItem(to));
        else
          ToBoT();
        FCurrentSequenceNo = -1;
        break;
      }
      case tatIndex: {
        // With record number 0 the search asks for the old key's place and no longer for the
        // deleted record, so it lands on the key that follows. If that lies beyond the upper bound
        // or does not exist, the path's last record is taken.
        FCurrentIndexInfo->SetDateiVerweis(0);
        TTdbIndexFile* file = OpenCurrentIndex();
        const TTdbSortDef* def = CurrentSortDef();
        bool placed = false;
        bool unique = true;
        if (file != nullptr && file->Suche_Index(FCurrentIndexInfo->Data()) == 0 &&
            !(HasUpper() && def != nullptr &&
              FRelation->IndexLess(FRangeUpperBound->Data(), FCurrentIndexInfo->Data(), *def, 0,
                                   unique))) {
          Place(FCurrentIndexInfo->DateiVerweis());
          placed = FCurrentRecordNo > 0;
        }
        if (!placed && Last() != 0) ToBoT();
        FCurrentSequenceNo = -1;
        break;
      }
    }
  }
  if (FromRecNo > 0) {
    if (FCurrentRecordNo == FromRecNo) {
      FCurrentRecordNo = RecNo;
      FCurrentRecBufUpdated = false;
    }
    if (FWorkRecordNo == FromRecNo) FWorkRecordNo = RecNo;
    // The number inside the key must follow the move, as index steps and KeyValueRecord compare it
    // with the position.
    if (FCurrentAccessType == tatIndex && FCurrentIndexInfo->DateiVerweis() == FromRecNo)
      FCurrentIndexInfo->SetDateiVerweis(RecNo);
  }
  // Deletion comes before renumbering. The other way round, the entry just renumbered to RecNo
  // would be the one deleted.
  FBookmarks->Delete(RecNo);
  if (FromRecNo > 0) {
    const int32_t index = FBookmarks->Find(FromRecNo);
    if (index >= 0) FBookmarks->SetItem(index, RecNo);
  }
  if (OnRecordDeleted) OnRecordDeleted(*this, RecNo, FromRecNo);
}

void TTdbAccessor::RecordChanged(int32_t RecNo) {
  // The held key may differ from the changed record, so column values are taken from the record
  // again.
  FKeyValuesServed = false;
  if (RecNo == FCurrentRecordNo) FCurrentRecBufUpdated = false;
  // The key from the last index step may be outdated; without its mark the next read calculates a
  // new one.
  if (RecNo == FKeyFromIndexNo) FKeyFromIndexNo = 0;
  if (OnRelationChanged) OnRelationChanged();
}

void TTdbAccessor::TableChanged() {
  FKeyValuesServed = false;
  FCurrentRecBufUpdated = false;
  FKeyFromIndexNo = 0;
  if (OnRelationChanged) OnRelationChanged();
}

void TTdbAccessor::TableCleared() {
  if (OnRelationEmptied) OnRelationEmptied();
  ToBoT();
  FBookmarks->Clear();
  FFullTextResult.reset();
}

// CanDelete is only ever set to false, so one flag can be passed through several accessors and
// keeps any objection.
void TTdbAccessor::IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) CanDelete = false;
}

// Later indexes move down by one: when index 2 goes, a cursor on index 3 continues on 2. A cursor
// on the removed index falls back to record order.
void TTdbAccessor::IndexRemoved(TTdbIndexNo IndexNo) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo)
    FCurrentAccessType = tatRecordNo;
  else if (FCurrentIndexNo > IndexNo)
    --FCurrentIndexNo;
}

// True for an edit of an existing record; an append has another state and does not count.
bool TTdbAccessor::IsRecordEdited(int32_t RecNo) {
  return FCurrentEditState == esEdit && RecNo == FCurrentRecordNo;
}

}  // namespace tdb
