// The alias relation: an open relation (its base) shown under a second name
// in the same session. The alias has its own name, relation index and
// handle, its own copy of the column definitions, its own work record and
// its own listeners; everything that touches data, indexes, locks or files
// is the base relation's, with the base's results (and last errors, in the
// same session's services) passed back unchanged. Record numbers of the
// alias are those of the base.
//
// The alias listens to its base and passes every notification on to its own
// listeners, whatever its own notification state, so that cursors on the
// alias learn of changes made through the base and through other aliases.
//
// Lifetime: the base relation must outlive the alias (the catalog frees
// aliases first); the alias registers with the base on construction and
// unregisters on destruction.
#pragma once

#include <algorithm>
#include <string>

#include "engine/tables/TdbRelation.h"

namespace tdb {

class TTdbVirtualRelation : public TTdbRelation, public IRelationListener {
 public:
  TTdbVirtualRelation(TTdbServices& Services, std::u16string Name, TTdbRelation& BaseRelation);
  ~TTdbVirtualRelation() override;

  TTdbRelation& BaseRelation() const { return *FBaseRelation; }

  // ---- Versions of the alias.

  // Open until a successful Close; the base is not consulted.
  bool Active() override { return FIsOpen; }
  // The alias name.
  std::u16string FullName() override { return FName; }
  std::u16string Name() override { return FName; }
  // -82 without a stored message: indexes are added to the base.
  int16_t InitIndex(std::u16string_view IndexName, const TTdbSortDef* IndexDef) override;
  // 0; the check conditions are the base's.
  int16_t Setup(bool Force) override;
  // The relation's Close; a successful one closes the alias.
  int16_t Close() override;

  // ---- The base relation's operations.

  bool ReadOnly() override { return FBaseRelation->ReadOnly(); }
  bool Exclusive() override { return FBaseRelation->Exclusive(); }
  int16_t Level() override { return FBaseRelation->Level(); }
  int32_t RecordSize() override { return FBaseRelation->RecordSize(); }
  int32_t RecordCount() override { return FBaseRelation->RecordCount(); }
  int32_t ConstraintCount() override { return FBaseRelation->ConstraintCount(); }
  TTdbCheckDef* GetConstraint(int32_t Index) override {
    return FBaseRelation->GetConstraint(Index);
  }
  int32_t IntegrityRuleCount() override { return FBaseRelation->IntegrityRuleCount(); }
  TTdbForeignKeyDef* GetIntegrityRule(int32_t Index) override {
    return FBaseRelation->GetIntegrityRule(Index);
  }
  int16_t FirstIndexNo() override { return FBaseRelation->FirstIndexNo(); }
  int16_t LastIndexNo() override { return FBaseRelation->LastIndexNo(); }
  int16_t IndexCount() override { return FBaseRelation->IndexCount(); }
  uint64_t DefinitionChanges() override {
    return std::max({FBaseRelation->DefinitionChanges(), FIndexSetChanges, FColumnDefs.Changes()});
  }
  TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) override {
    return FBaseRelation->GetIndexFile(Index);
  }
  int16_t BeginRead(bool Wait) override { return FBaseRelation->BeginRead(Wait); }
  int16_t BeginUpgrade(bool Wait) override { return FBaseRelation->BeginUpgrade(Wait); }
  int16_t BeginWrite(bool Wait) override { return FBaseRelation->BeginWrite(Wait); }
  int16_t BeginExclusive() override { return FBaseRelation->BeginExclusive(); }
  int16_t NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef, int32_t Capacity,
                   const TTdbProgressFunc& ProgFun) override {
    return FBaseRelation->NewIndex(IndexName, IndexDef, Capacity, ProgFun);
  }
  void RemoveInd(TTdbIndexNo IndexNo) override { FBaseRelation->RemoveInd(IndexNo); }
  std::u16string CalcIndexFileName(std::u16string_view IndexName) override {
    return FBaseRelation->CalcIndexFileName(IndexName);
  }
  int16_t IndexAdded() override { return FBaseRelation->IndexAdded(); }
  TdwFileSystem* GetIndexFileSystem(TTdbIndexKind Kind) override {
    return FBaseRelation->GetIndexFileSystem(Kind);
  }
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetBlobLength(FieldNo, BlockIdx);
  }
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetMemoLength(FieldNo, BlockIdx);
  }
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         std::string& MemoStr) override {
    return FBaseRelation->ReadMemoString(FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  }
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetBlobType(FieldNo, BlockIdx);
  }
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) override {
    return FBaseRelation->ReadBlobData(FieldNo, BlockIdx, BlobData);
  }
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, std::u16string& BlobData) override {
    return FBaseRelation->ReadBlobDataWide(FieldNo, BlockIdx, BlobData);
  }
  const TTdbSortDef* GetNativeSortDef() override { return FBaseRelation->GetNativeSortDef(); }
  int16_t Check(TTdbRelation& ReportRelation, const TTdbProgressFunc& ProgFun) override {
    return FBaseRelation->Check(ReportRelation, ProgFun);
  }
  bool CanRealDelete() override { return FBaseRelation->CanRealDelete(); }
  int32_t ClearDat() override { return FBaseRelation->ClearDat(); }
  int16_t Flush(bool NewFileSize) override { return FBaseRelation->Flush(NewFileSize); }
  void Undo() override { FBaseRelation->Undo(); }
  std::u16string GetBlobBaseDir(int16_t FieldNo) override {
    return FBaseRelation->GetBlobBaseDir(FieldNo);
  }
  int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                       std::u16string& ColumnName) override {
    return FBaseRelation->GetBaseField(AFieldNo, TableName, ColumnName);
  }
  int32_t GetCapacity() override { return FBaseRelation->GetCapacity(); }
  void MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) override {
    FBaseRelation->MoveIndex(IndexNoFrom, IndexNoTo);
  }
  int16_t FindFirstIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) override {
    return FBaseRelation->FindFirstIndexInfo(IndexNo, Value);
  }
  int16_t FindLastIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) override {
    return FBaseRelation->FindLastIndexInfo(IndexNo, Value);
  }
  int16_t StepIndexInfo(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& From, TTdbLongIndexInfo& To,
                        bool Up) override {
    return FBaseRelation->StepIndexInfo(IndexNo, From, To, Up);
  }
  int32_t GetFirstRecordNo() override { return FBaseRelation->GetFirstRecordNo(); }
  int32_t GetNextRecordNo(int32_t RecNo) override { return FBaseRelation->GetNextRecordNo(RecNo); }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return FBaseRelation->GetPrevRecordNo(RecNo); }
  int32_t GetLastRecordNo() override { return FBaseRelation->GetLastRecordNo(); }
  int16_t SetAutoNum(std::span<uint8_t> RecBuffer) override {
    return FBaseRelation->SetAutoNum(RecBuffer);
  }
  int16_t AdjustRecordId(std::span<uint8_t> RecBuffer) override {
    return FBaseRelation->AdjustRecordId(RecBuffer);
  }
  void CancelAutoNum(int32_t RecordId) override { FBaseRelation->CancelAutoNum(RecordId); }
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override {
    return FBaseRelation->ReadRecord(RecNo, RecBuffer);
  }
  int16_t InitRecord(std::span<uint8_t> RecBuffer, bool Preset) override {
    return FBaseRelation->InitRecord(RecBuffer, Preset);
  }
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override {
    return FBaseRelation->AppendRecord(RecBuffer, Blobs);
  }
  bool AppendStoresBuffer() const override { return FBaseRelation->AppendStoresBuffer(); }
  int16_t ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t> OrigRecBuffer,
                        TTdbBlobDataList* Blobs, int32_t RecNo) override {
    return FBaseRelation->ReplaceRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  }
  int16_t DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) override {
    return FBaseRelation->DeleteRecord(RecBuffer, RecNo);
  }
  int16_t BerechneFormeln(std::span<uint8_t> ARecordPtr,
                          TTdbCalculationPurposes Purposes) override {
    return FBaseRelation->BerechneFormeln(ARecordPtr, Purposes);
  }
  int32_t ReadNextRecordId() override { return FBaseRelation->ReadNextRecordId(); }
  int16_t WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                          std::string_view MemoStr) override {
    return FBaseRelation->WriteMemoString(ARecordPtr, FieldNo, MemoStr);
  }
  int16_t WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                        std::string_view BlobData) override {
    return FBaseRelation->WriteBlobData(ARecordPtr, FieldNo, BlobData);
  }
  int16_t WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                            std::u16string_view BlobData) override {
    return FBaseRelation->WriteBlobDataWide(ARecordPtr, FieldNo, BlobData);
  }
  int16_t DoGetLinkString(int32_t RecordId, std::u16string& Str) override {
    return FBaseRelation->DoGetLinkString(RecordId, Str);
  }
  TTdbSortNo FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                       bool& Reverse) override {
    return FBaseRelation->FindIndex(IndexDef, Options, Reverse);
  }
  int16_t FindFtIndexNo(const TTdbColumnNoList& ColumnNos) override {
    return FBaseRelation->FindFtIndexNo(ColumnNos);
  }
  std::u16string GetRealIndexName(std::u16string_view IndexName) override {
    return FBaseRelation->GetRealIndexName(IndexName);
  }
  int16_t GetFullTextIndexNo(std::u16string_view IndexName) override {
    return FBaseRelation->GetFullTextIndexNo(IndexName);
  }
  int16_t SearchFullText(const TTdbColumnNoList& Columns, std::u16string_view SearchExpression,
                         TTdbFulltextResult& FulltextResult, int16_t Mode,
                         const TTdbProgressFunc& ProgressFun) override {
    return FBaseRelation->SearchFullText(Columns, SearchExpression, FulltextResult, Mode,
                                         ProgressFun);
  }
  int16_t NetUsers() override { return FBaseRelation->NetUsers(); }
  int16_t CountReadLocks() override { return FBaseRelation->CountReadLocks(); }
  int16_t CountWriteLocks() override { return FBaseRelation->CountWriteLocks(); }
  int16_t CheckUpdate() override { return FBaseRelation->CheckUpdate(); }
  int16_t EndRead() override { return FBaseRelation->EndRead(); }
  int16_t EndUpgrade() override { return FBaseRelation->EndUpgrade(); }
  int16_t EndWrite() override { return FBaseRelation->EndWrite(); }
  int16_t EndExclusive() override { return FBaseRelation->EndExclusive(); }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    return FBaseRelation->CheckEdit(RecordNo, ExcludedAccessor);
  }
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override {
    return FBaseRelation->SwitchEdit(RecNoFrom, RecNoTo);
  }
  int16_t EndEdit(int32_t RecordNo) override { return FBaseRelation->EndEdit(RecordNo); }
  bool RecordsInEdit() override { return FBaseRelation->RecordsInEdit(); }
  void UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override {
    FBaseRelation->UpdateTable(TableChangeCount, RecordCount, IndexCount);
  }

  // ---- As a listener of the base: passed on to the own listeners in
  // registration order.

  // "VirtualRelation_" and the alias's standard name.
  std::u16string GetTag() override;
  void RecordMoved(int32_t RecNo, int32_t FromRecNo) override;
  void RecordChanged(int32_t RecNo) override;
  void TableChanged() override;
  void TableCleared() override;
  void IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) override;
  void IndexRemoved(TTdbIndexNo IndexNo) override;
  // True as soon as one own listener answers true (the rest are not asked).
  bool IsRecordEdited(int32_t RecNo) override;

 protected:
  // Copies the base's column definitions, rights, record-id column and
  // system index numbers; a work record of the base's record size; open. 0.
  int16_t DoOpen(bool Force) override;

 private:
  bool FIsOpen = false;
  std::u16string FName;
  TTdbRelation* FBaseRelation;  // not owned
};

}  // namespace tdb
