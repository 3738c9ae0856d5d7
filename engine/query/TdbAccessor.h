// The record accessor: the engine's one way to read the records of a
// relation. It holds a position (a physical record number), a copy of the
// current record read lazily, a work record for editing, and one value per
// column that refers into the current record's slots.
//
// This unit has the reading side: construction, position, the current
// record buffer and field reads. Paths, ranges, filters, navigation and
// editing come with the rest of the accessor.
//
// Positions: -1 before the first record, 0 the new record of an append in
// progress, > 0 a physical record number.
//
// Threads: an accessor belongs to one session and is used by one thread at
// a time. It registers itself as a listener of its relation for its whole
// life; the relation must outlive it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

// TTdbAccessType comes from the relation's unit (TdbRelation.h).
enum TTdbEditState : uint8_t { esBrowse, esAppend, esEdit };
enum TTdbTakeOverMode : uint8_t { tomIgnore, tomMove, tomCopy };

class TTdbAccessor : public TdwObjectWithInterfaces, public IRelationListener {
 public:
  // Both record buffers zero-filled at the relation's record size, before
  // the first record, no work record, record order, browsing; registered
  // as a listener of Relation under Tag.
  TTdbAccessor(TTdbRelation& Relation, std::u16string Tag);
  // The same on Other's relation, copying the unidirectional flag; no tag.
  static std::unique_ptr<TTdbAccessor> CreateClone(const TTdbAccessor& Other);
  // Unregisters from the relation.
  ~TTdbAccessor() override;
  TTdbAccessor(const TTdbAccessor&) = delete;
  TTdbAccessor& operator=(const TTdbAccessor&) = delete;

  TTdbRelation* Relation() const { return FRelation; }
  TTdbRltnIdx RltnIdx() const { return FRelation->RltnIdx(); }
  TTdbServices& Services() const { return FRelation->Services(); }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& Tag() const { return FTag; }
  bool IsUnidirectional() const { return FIsUnidirectional; }
  void SetIsUnidirectional(bool Value) { FIsUnidirectional = Value; }
  TTdbAccessType AccessType() const { return FCurrentAccessType; }
  TTdbIndexNo CurrentIndexNo() const { return FCurrentIndexNo; }
  TTdbEditState EditState() const { return FCurrentEditState; }
  int32_t RecordNo() const { return FCurrentRecordNo; }
  int32_t WorkRecordNo() const { return FWorkRecordNo; }

  // ---- Record buffers.

  void InvalidateRecBuf() { FCurrentRecBufUpdated = false; }
  // Before the first record (or on the new record): the current buffer
  // becomes an empty record, 0. Otherwise the record is read; on success
  // the buffer is marked up to date. The read result.
  int16_t UpdateRecBuf();
  // The work buffer while the position is the work record; else the
  // current buffer, refreshed first when stale (a read error leaves the old
  // content).
  std::span<uint8_t> RecordPtr();
  // As RecordPtr, but a failed refresh raises ETdbEngine with its code.
  std::span<uint8_t> RecordPtrExc();

  // The value of column FieldNo (from 1) referring into the current record
  // buffer; an empty value for long columns. requires: 1 <= FieldNo <=
  // column count.
  TTdbDataValue* GetField(int16_t FieldNo) { return &FFields[FieldNo - 1]; }
  // The column's data type. requires: 1 <= ColumnNo <= column count.
  const TTdbDataType* GetDataType(int16_t ColumnNo) const {
    return FRelation->GetColumnDef(ColumnNo)->DataType();
  }

  // ---- Position.

  // Before the first record.
  void ToBoT();
  // Positions on a physical record without looking at path, range or
  // filter: -19 below -1 or above the record count, and for 0 unless an
  // append is under way.
  int16_t GotoRecord(int32_t RecordNo);

  // ---- Field values.

  // Column FieldNo of the current record converted into DataType (written
  // into DataValue through DataType). Long columns answer through
  // GetLongValue.
  int16_t GetValue(int16_t FieldNo, TTdbDataValue& DataValue, const TTdbDataType* DataType);
  // Memo, Blob and WideMemo columns; -52 for any other column type.
  int16_t GetLongValue(int16_t FieldNo, TTdbDataValue& DataValue, const TTdbDataType* DataType);

  // ---- IRelationListener.

  std::u16string GetTag() override { return FTag; }
  void RecordMoved(int32_t RecNo, int32_t FromRecNo) override;
  void RecordChanged(int32_t RecNo) override;
  void TableChanged() override;
  void TableCleared() override;
  void IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) override;
  void IndexRemoved(TTdbIndexNo IndexNo) override;
  bool IsRecordEdited(int32_t RecNo) override;

 private:
  void BuildFields();

  TTdbRelation* FRelation;
  std::u16string FName;
  std::u16string FTag;
  bool FIsUnidirectional = false;
  TTdbAccessType FCurrentAccessType = tatRecordNo;
  TTdbIndexNo FCurrentIndexNo = -1;
  int32_t FCurrentRecordNo = -1;
  int32_t FCurrentSequenceNo = -1;
  bool FCurrentRecBufUpdated = false;
  std::vector<uint8_t> FCurrentRecBuf;
  // References into FCurrentRecBuf: the buffer is never reallocated.
  std::vector<TTdbDataValue> FFields;
  int32_t FWorkRecordNo = -1;
  std::vector<uint8_t> FWorkRecBuf;
  TTdbBlobDataList FPendingBlobs;
  TTdbEditState FCurrentEditState = esBrowse;
  bool FRecordDeleted = false;
};

}  // namespace tdb
