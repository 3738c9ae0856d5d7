/*
 * Keeps a position in a relation together with a lazily read copy of the record there, and
 * converts column values out of that copy. Moves and change notifications mostly just clear
 * FCurrentRecBufUpdated; the next RecordPtr or RecordPtrExc then reads the record again. While the
 * position equals the work record number, both hand out the work buffer instead. The relation
 * reports changes through the listener methods at the end, which keep the position and index
 * number in step with it.
 */
#include "engine/query/TdbAccessor.h"

#include "engine/core/TdbError.h"

namespace tdb {

TTdbAccessor::TTdbAccessor(TTdbRelation& Relation, std::u16string Tag)
    : FRelation(&Relation), FTag(std::move(Tag)) {
  const size_t size = static_cast<size_t>(std::max(Relation.RecordSize(), 0));
  FCurrentRecBuf.assign(size, 0);
  FWorkRecBuf.assign(size, 0);
  // Needs the buffer at its final size, because the field values store addresses inside it.
  BuildFields();
  // Registered last, so that a notification meets buffers and fields already built.
  FRelation->AddAccessor(this);
}

// Only the relation and the unidirectional flag carry over; the clone starts before the first
// record, with no filter or range.
std::unique_ptr<TTdbAccessor> TTdbAccessor::CreateClone(const TTdbAccessor& Other) {
  auto clone = std::make_unique<TTdbAccessor>(*Other.FRelation, std::u16string());
  clone->FIsUnidirectional = Other.FIsUnidirectional;
  return clone;
}

TTdbAccessor::~TTdbAccessor() {
  FRelation->RemoveAccessor(this);
}

void TTdbAccessor::BuildFields() {
  const int32_t count = FRelation->ColumnCount();
  FFields.assign(static_cast<size_t>(count), TTdbDataValue{});
  // Column numbers start at 1, FFields at 0. Memo, blob, relation and wide memo columns keep the
  // empty value assigned above.
  for (int16_t no = 1; no <= count; ++no) {
    const TTdbColumnDef* def = FRelation->GetColumnDef(no);
    switch (def->ColumnType()) {
      case kTdbColMemo:
      case kTdbColBlob:
      case kTdbColRelation:
      case kTdbColWideMemo:
        break;
      default:
        // A slot reaching past the buffer gets no reference: position 10 with size 4 needs at
        // least 14 bytes.
        if (def->Position() + def->Size() <= static_cast<int32_t>(FCurrentRecBuf.size()))
          def->DataType()->SetReference(FFields[no - 1], FCurrentRecBuf.data() + def->Position());
        break;
    }
  }
}

int16_t TTdbAccessor::UpdateRecBuf() {
  // The up-to-date flag is not set on this path, so a later access that finds it clear empties the
  // buffer again.
  if (FCurrentRecordNo < 1) {
    TdbClearBlobDataList(FPendingBlobs);
    return FRelation->InitRecord(FCurrentRecBuf, false);
  }
  const int16_t result = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecBuf);
  // After a failed read the flag stays clear, and the next access tries again.
  if (result >= 0) FCurrentRecBufUpdated = true;
  return result;
}

std::span<uint8_t> TTdbAccessor::RecordPtr() {
  // Both numbers start at -1, so without the test for >= 0 an accessor before the first record
  // would be given the work buffer.
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecBuf;
  if (!FCurrentRecBufUpdated) UpdateRecBuf();
  return FCurrentRecBuf;
}

std::span<uint8_t> TTdbAccessor::RecordPtrExc() {
  if (FCurrentRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo) return FWorkRecBuf;
  if (!FCurrentRecBufUpdated) TdbCheck(UpdateRecBuf());
  return FCurrentRecBuf;
}

void TTdbAccessor::ToBoT() {
  FCurrentRecordNo = -1;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
}

// With 5 records, -2 and 6 are refused. Going to the record already current keeps its buffer and
// sequence number, but still clears FRecordDeleted.
int16_t TTdbAccessor::GotoRecord(int32_t RecordNo) {
  if (RecordNo < -1 || RecordNo > FRelation->RecordCount()) return -19;
  if (RecordNo == -1) {
    ToBoT();
  } else if (RecordNo == FCurrentRecordNo) {
    // Already there.
  } else if (RecordNo > 0) {
    FCurrentRecordNo = RecordNo;
    // A direct jump does not tell how many records of the path lie before this one, so the
    // sequence number becomes unknown.
    FCurrentSequenceNo = -1;
    FCurrentRecBufUpdated = false;
  } else if (FWorkRecordNo == 0) {
    FCurrentRecordNo = 0;
    FCurrentSequenceNo = -2;
  } else {
    return -19;
  }
  FRecordDeleted = false;
  return 0;
}

// Long columns are read through the relation's memo and blob routines; other types are converted
// straight from the record buffer.
int16_t TTdbAccessor::GetValue(int16_t FieldNo, TTdbDataValue& DataValue,
                               const TTdbDataType* DataType) {
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo:
    case kTdbColBlob:
    case kTdbColWideMemo:
      return GetLongValue(FieldNo, DataValue, DataType);
    default:
      return FRelation->GetValue(RecordPtr(), FieldNo, DataType, DataValue);
  }
}

int16_t TTdbAccessor::GetLongValue(int16_t FieldNo, TTdbDataValue& DataValue,
                                   const TTdbDataType* DataType) {
  const std::span<uint8_t> record = RecordPtr();
  int16_t result = 0;
  switch (FRelation->GetDataType(FieldNo)) {
    case kTdbColMemo: {
      std::string text;
      result =
          FRelation->ReadRecordMemoString(record, FieldNo, text, TTdbStringType::kUnbounded, false);
      if (result >= 0) DataType->SetAnsiString(DataValue, text);
      break;
    }
    case kTdbColBlob: {
      std::string bytes;
      result = FRelation->ReadRecordBlobData(record, FieldNo, bytes);
      // A failed read leaves DataValue untouched. An empty blob becomes null, whereas an empty
      // memo is stored as an empty string.
      if (result < 0) break;
      if (bytes.empty())
        DataType->SetNull(DataValue);
      else
        DataType->SetBytes(DataValue, bytes.data(), nullptr, static_cast<int32_t>(bytes.size()), 0);
      break;
    }
    case kTdbColWideMemo: {
      std::u16string text;
      result = FRelation->ReadRecordBlobDataWide(record, FieldNo, text);
      if (result >= 0) DataType->SetWideString(DataValue, text);
      break;
    }
    default:
      return -52;
  }
  return result;
}

// ---- Notifications. The reactions of record order; the other paths come
// with navigation.

void TTdbAccessor::RecordMoved(int32_t RecNo, int32_t FromRecNo) {
  // The record at this position was replaced or is gone, so the copy is stale. If the position now
  // exceeds the count, it drops to the last record: 10 becomes 9 when 9 remain, or -1 when none
  // do.
  if (RecNo == FCurrentRecordNo) {
    const int32_t count = FRelation->RecordCount();
    if (count <= 0)
      FCurrentRecordNo = -1;
    else if (FCurrentRecordNo > count)
      FCurrentRecordNo = count;
    FCurrentRecBufUpdated = false;
  }
  // A record that changed number is followed: with RecNo 4 and FromRecNo 10, an accessor on 10
  // goes to 4. Its buffer stays valid, as the same record is meant, and the work record number
  // follows likewise.
  if (FromRecNo > 0) {
    if (FCurrentRecordNo == FromRecNo) FCurrentRecordNo = RecNo;
    if (FWorkRecordNo == FromRecNo) FWorkRecordNo = RecNo;
  }
}

void TTdbAccessor::RecordChanged(int32_t RecNo) {
  if (RecNo == FCurrentRecordNo) FCurrentRecBufUpdated = false;
}

void TTdbAccessor::TableChanged() {
  FCurrentRecBufUpdated = false;
}

void TTdbAccessor::TableCleared() {
  ToBoT();
}

// CanDelete is only ever lowered here, so a refusal already recorded by another listener stands.
void TTdbAccessor::IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) CanDelete = false;
}

// An accessor walking the removed index falls back to record order. Higher index numbers close the
// gap: when 2 is removed, 3 becomes 2.
void TTdbAccessor::IndexRemoved(TTdbIndexNo IndexNo) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo)
    FCurrentAccessType = tatRecordNo;
  else if (FCurrentIndexNo > IndexNo)
    --FCurrentIndexNo;
}

// An append in progress does not count, since only esEdit works on an existing record.
bool TTdbAccessor::IsRecordEdited(int32_t RecNo) {
  return FCurrentEditState == esEdit && RecNo == FCurrentRecordNo;
}

}  // namespace tdb
