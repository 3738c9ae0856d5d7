// The result of a plain SELECT as a relation: each row holds one record
// number per relation of the join plan, and column values are read from
// those base records (or computed from them) when a row is read. A result
// over one relation writes through to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

class TTdbAccessor;
class TTdbAccessorSet;
class TTdbCatalog;
class TTdbSqlVariableList;

enum TCursorColumnKind : uint8_t { qckData, qckCalculated, qckAggregate };

struct TTdbColumnOrigin {
  TCursorColumnKind Kind = qckData;
  std::unique_ptr<TTdbCalculation> Calculation;
};

using TTdbColumnOrigins = std::vector<std::unique_ptr<TTdbColumnOrigin>>;

class TTdbResultSet : public TTdbRelation {
 public:
  TTdbResultSet(TTdbCatalog& Catalog, std::u16string Name);
  ~TTdbResultSet() override;

  // Takes both lists over; a calculated long column raises engine error
  // 117.
  void SetSchema(TTdbColumnDefs& ColumnDefs, TTdbColumnOrigins ColumnOrigins);
  // The accessors stay their owner's; the set must outlive the result set,
  // whose destruction unhooks their record-deleted events.
  void SetAccessors(TTdbAccessorSet* Accessors) { FAccessors = Accessors; }
  // The same, the result set owning them from now on (a query's result
  // kept after its statement let go of it).
  void AdoptAccessors(std::unique_ptr<TTdbAccessorSet> Accessors);
  int32_t TopCount() const { return FTopCount; }
  void SetTopCount(int32_t Value) { FTopCount = Value; }
  // The result's own copy of the statement parameters.
  void SetVariables(std::unique_ptr<TTdbSqlVariableList> Variables);
  TTdbSqlVariableList* Parameters() const { return FVariables.get(); }
  // Each own variable named in Variables takes its value (and first its
  // type when it has none).
  void UpdateVariableValues(const TTdbSqlVariableList& Variables);
  void SetQueryExecutionPlan(std::unique_ptr<TTdbQueryExecutionPlan> QueryExecutionPlan);
  TTdbQueryExecutionPlan* QueryExecutionPlan() const { return FQEP.get(); }
  // Whether the plan's relations and indexes stand as the last Recalc
  // found them (a correlated query computed again for the next outer row
  // of one run): the next Recalc starts the plan's walk without checking
  // them again (TTdbQueryExecutionPlan::Restart). Holds for that Recalc
  // only.
  void SetPlanStands(bool Value) { FPlanStands = Value; }
  // Takes the read locks each computation of the rows takes and keeps
  // them for a series of computations (a correlated sub-query's, one per
  // outer row), which count on them until ReleaseReadLocks instead of
  // taking and dropping them every time. Pairs nest. 0, or the lock's
  // negative result (nothing held then).
  int16_t HoldReadLocks();
  void ReleaseReadLocks();
  // The relations a computation locks for reading.
  const TTdbRltnIdxSet& ReadLockRelations() const { return FReadLockRelations; }
  // Hands the hit list to the accessor of that relation.
  void SetFullTextResult(TTdbRltnIdx RltnIdx, std::unique_ptr<TTdbFulltextResult> FullTextResult);
  // Comma-separated columns, "-" for descending; 0, or -50 for an unknown
  // column, whose place in the list (from 0) goes to FailedItem when given.
  int16_t SetSortOrder(std::u16string_view SortOrder, int32_t* FailedItem = nullptr);
  // Computes the rows; 0, or a negative engine code (no rows then when
  // the walk failed).
  int16_t Recalc();
  // Runs the plan as Recalc does, without keeping or sorting its rows:
  // OnRow is called for each row with the plan's accessors standing on its
  // records, and answers false to end the walk. The rows of an earlier
  // Recalc are dropped. 0, or a negative engine code (an exception of
  // OnRow included, which becomes the last error).
  int16_t VisitRows(const std::function<bool()>& OnRow);
  // The number of record numbers of a row: one per accessor of the plan,
  // set by Recalc and VisitRows.
  int32_t RowWidth() const { return FRowWidth; }
  // The record numbers the accessors stand on (RowWidth of them; 0 for
  // one without a record).
  void CurrentRow(std::span<int32_t> Row) const;
  // The accessors stand on the row's records.
  void PositionAccessors(std::span<const int32_t> Row);
  // The column values from the accessors' current records; 0 or the
  // negated code of the last failing calculation. With Only, just the
  // columns it marks (by number), the others left zero.
  int16_t FillBuffer(std::span<uint8_t> RecBuffer, const std::vector<bool>* Only = nullptr);
  bool IsLive();
  TTdbRelation* GetPrimaryBaseRelation() const;
  TTdbAccessor* GetAccessor(TTdbRltnIdx RltnIdx) const;
  TTdbColumnOrigin* GetColumnOrigin(int16_t FieldNo) const;
  TTdbAccessorSet* AccessorSet() const { return FAccessors; }
  int32_t RowCount() const {
    return FRowWidth > 0 ? static_cast<int32_t>(FRows.size()) / FRowWidth : 0;
  }

  void ClearDefinitions() override;
  bool Active() override { return FUsingRowList; }
  bool ReadOnly() override { return (Rights() & 7) == 0; }
  bool Exclusive() override { return (Rights() & kTdbRightExclusive) != 0; }
  std::u16string FullName() override { return FName; }
  std::u16string Name() override { return FName; }
  int16_t Level() override { return FTableLevel; }
  int32_t RecordSize() override { return FColumnDefs.RecordSize(); }
  int32_t RecordCount() override { return RowCount(); }
  int32_t ConstraintCount() override;
  TTdbCheckDef* GetConstraint(int32_t Index) override;
  int32_t IntegrityRuleCount() override { return 0; }
  TTdbForeignKeyDef* GetIntegrityRule(int32_t) override { return nullptr; }
  int16_t InitIndex(std::u16string_view, const TTdbSortDef*) override { return Unsupported(); }
  TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) override;
  int16_t BeginRead(bool Wait) override;
  int16_t BeginUpgrade(bool Wait) override;
  int16_t BeginWrite(bool Wait) override;
  int16_t BeginExclusive() override;
  int16_t NewIndex(std::u16string_view, const TTdbSortDef&, int32_t,
                   const TTdbProgressFunc&) override {
    return Unsupported();
  }
  void RemoveInd(TTdbIndexNo) override { RaiseUnsupported(); }
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override;
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         std::string& MemoStr) override;
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) override;
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, std::u16string& BlobData) override;
  const TTdbSortDef* GetNativeSortDef() override { return FIndexDef.get(); }
  int16_t Check(TTdbRelation&, const TTdbProgressFunc&) override { return 0; }
  bool CanRealDelete() override { return true; }
  int32_t ClearDat() override;
  int16_t Flush(bool NewFileSize) override;
  void Undo() override { RaiseUnsupported(); }
  std::u16string GetBlobBaseDir(int16_t FieldNo) override;
  int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                       std::u16string& ColumnName) override;
  int32_t GetCapacity() override { return 100000; }
  int16_t FindColumn(std::u16string_view S, bool CaseSensitive) override;
  std::u16string GetPhysicalColumnName(int16_t AFieldNo) override;
  TTdbLongIndexInfo* GetIndexWorkInfo(TTdbSortNo AccessId, int32_t WorkInfoIndex) override;
  void MoveIndex(TTdbIndexNo, TTdbIndexNo) override { RaiseUnsupported(); }
  int16_t FindSortInfo(TTdbSortNo AccessId, const TTdbLongIndexInfo& SearchInfo,
                       TTdbLongIndexInfo& FoundInfo) override;
  int16_t GetNativeSortInfo(int32_t, TTdbLongIndexInfo&) override {
    return TdbFailure(kTdbeFeatureNotSupported);
  }
  int32_t GetFirstRecordNo() override {
    return RowCount() > 0 ? 1 : TdbFailure(kTdbeRecordNotFound);
  }
  int32_t GetNextRecordNo(int32_t RecNo) override {
    return RecNo < RowCount() ? RecNo + 1 : TdbFailure(kTdbeRecordNotFound);
  }
  int32_t GetPrevRecordNo(int32_t RecNo) override {
    return RecNo >= 2 ? RecNo - 1 : TdbFailure(kTdbeRecordNotFound);
  }
  int32_t GetLastRecordNo() override {
    return RowCount() > 0 ? RowCount() : TdbFailure(kTdbeRecordNotFound);
  }
  int16_t SetAutoNum(std::span<uint8_t>) override { RaiseUnsupported(); }
  int16_t AdjustRecordId(std::span<uint8_t>) override { RaiseUnsupported(); }
  void CancelAutoNum(int32_t RecordId) override;
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override;
  int16_t InitRecord(std::span<uint8_t> RecBuffer, bool Preset) override;
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override;
  int16_t ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t> OrigRecBuffer,
                        TTdbBlobDataList* Blobs, int32_t RecNo) override;
  int16_t DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) override;
  int16_t BerechneFormeln(std::span<uint8_t> ARecordPtr, TTdbCalculationPurposes Purposes) override;
  int32_t ReadNextRecordId() override { return 0; }
  int16_t WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                          std::string_view MemoStr) override;
  int16_t WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                        std::string_view BlobData) override;
  int16_t WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                            std::u16string_view BlobData) override;
  int16_t DoGetLinkString(int32_t, std::u16string&) override { RaiseUnsupported(); }
  TTdbSortNo FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                       bool& Reverse) override;
  int16_t FindFtIndexNo(const TTdbColumnNoList&) override { return 0; }
  std::u16string GetRealIndexName(std::u16string_view) override { return {}; }
  int16_t GetFullTextIndexNo(std::u16string_view) override { return 0; }
  int16_t SearchFullText(const TTdbColumnNoList&, std::u16string_view, TTdbFulltextResult&, int16_t,
                         const TTdbProgressFunc&) override {
    RaiseUnsupported();
  }
  int16_t NetUsers() override { RaiseUnsupported(); }
  int16_t CountReadLocks() override;
  int16_t CountWriteLocks() override;
  int16_t CheckUpdate() override;
  int16_t EndRead() override;
  int16_t EndUpgrade() override;
  int16_t EndWrite() override;
  int16_t EndExclusive() override;
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  int16_t EndEdit(int32_t RecordNo) override;
  void UpdateTable(int64_t, int32_t, int16_t) override { RaiseUnsupported(); }

 protected:
  int16_t DoOpen(bool Force) override;
  int16_t DoClose() override;

 private:
  [[noreturn]] void RaiseUnsupported();
  int16_t Unsupported();
  // The record numbers of row RecNo (from 1); empty outside the rows.
  std::span<int32_t> Row(int32_t RecNo);
  // The primary record number of row RecNo; -19 outside the rows.
  int32_t PrimaryRecNo(int32_t RecNo);
  TTdbAccessor* PrimaryAccessor() const;
  TTdbRelation& PrimaryRelation() const;
  void StoreRow(std::vector<int32_t>& Rows);
  // Lets the plan's one relation walk an index whose order is the sort
  // order, where it can; whether it does. Its rows then need no sort.
  bool WalkInSortOrder();
  // Runs the plan (PlanStands: restarted without its checks); each row is
  // kept (and sorted), or, with OnRow, handed to it and forgotten.
  int16_t CollectRows(const std::function<bool()>* OnRow, bool PlanStands);
  // Recalc's frame around CollectRows: locks, rights, accessors reset.
  int16_t RunPlan(const std::function<bool()>* OnRow);
  int16_t CopyToPrimary(std::span<const uint8_t> RecBuffer, TTdbBlobDataList* Blobs);
  // Copies the buffer into the primary accessor's record in edit and
  // posts it; the edit is cancelled on failure.
  int16_t PostToPrimary(std::span<const uint8_t> RecBuffer, TTdbBlobDataList* Blobs);
  // The column's base relation and its accessor, or null.
  TTdbRelation* BaseOf(int16_t FieldNo, int16_t& BaseFieldNo) const;
  void HookEvents(bool Hook);
  void RecordDeleted(TTdbAccessor& Sender, int32_t DeletedRecordNo, int32_t MovedRecordNo);

  // First: freed after everything that reads through it.
  std::unique_ptr<TTdbAccessorSet> FOwnedAccessors;
  TTdbCatalog* FCatalog;
  std::u16string FName;
  int16_t FTableLevel = 6;
  int32_t FTopCount = 0;
  TTdbColumnOrigins FColumnOrigins;
  TTdbAccessorSet* FAccessors = nullptr;
  std::unique_ptr<TTdbSqlVariableList> FVariables;
  std::unique_ptr<TTdbQueryExecutionPlan> FQEP;
  bool FPlanStands = false;
  std::unique_ptr<TTdbSortDef> FIndexDef = std::make_unique<TTdbSortDef>(u"");
  std::vector<std::unique_ptr<TTdbLongIndexInfo>> FIndexWorkInfos;
  bool FUsingRowList = false;
  // FRowWidth record numbers per row, rows one after the other, so that
  // row k is found in constant time.
  std::vector<int32_t> FRows;
  int32_t FRowWidth = 0;
  TTdbRltnIdxSet FReadLockRelations;
  // HoldReadLocks not yet released.
  int32_t FHeldReadLocks = 0;
};

}  // namespace tdb
