// TTdbTable: the data set over one engine table. It opens the table's
// relation through the connection (all access rights, or none when the
// file refuses writing), opens a cursor on it named after the component,
// chooses the cursor's order by index name or field names, searches keys
// and sets ranges through three key buffers, and locks the relation.
//
// Master/detail: with a MasterSource, the table shows only the rows that
// belong to the master's current row. A master that is a TTdbTable is
// followed through the engine's own link of the two cursors: the fields
// named in DetailFields and MasterFields (";"-separated; an empty
// DetailFields takes MasterFields, a link or relation field between the two
// tables takes its record id) or, with neither named, the automatic links
// between the tables. Any other master is followed through an SQL filter
// comparing the named fields. A row appended meanwhile takes the master's
// values. Without a master, or while the master is closed, every row shows.
//
// Key buffers are record buffers of the data set that the set-key state
// writes into: kiLookup for FindKey/GotoKey, kiRangeStart and kiRangeEnd
// for ranges. They live from open to close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbEngRecords.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Variant.h"

namespace tdb::components {

enum class TTdbLockType : uint8_t { tltWriteLock, tltTotalLock };
enum class TTdbTableOpenMode : uint8_t { tomDefault, tomForce };

// The link of a detail table to its master's data source; IsAdlLink when
// the engine's automatic links between the tables decide the rows.
class TTdbMasterDataLink : public tvl::db::TMasterDataLink {
 public:
  using TMasterDataLink::TMasterDataLink;
  bool IsAdlLink() const { return FIsAdlLink; }
  void SetIsAdlLink(bool Value) { FIsAdlLink = Value; }

 private:
  bool FIsAdlLink = false;
};

class TTdbTable : public TTdbDataSet {
 public:
  explicit TTdbTable(tvl::db::TComponent* AOwner);
  ~TTdbTable() override;

  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(std::u16string_view Value);
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(std::u16string_view Value) { FPassword = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  TTdbFlushMode FlushMode() const { return FFlushMode; }
  void SetFlushMode(TTdbFlushMode Value) { FFlushMode = Value; }
  TTdbTableOpenMode OpenMode() const { return FOpenMode; }
  void SetOpenMode(TTdbTableOpenMode Value) { FOpenMode = Value; }
  // 1..6; other levels raise.
  void SetTableLevel(int32_t Value);
  const std::u16string& Collation() const { return FCollation; }
  void SetCollation(std::u16string_view Value) { FCollation = Value; }
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t Value) { FCapacity = Value; }
  uint8_t EncryptionMethod() const { return FEncryptionMethod; }
  int16_t RltnHdl() const { return FRltnHdl; }

  const std::u16string& IndexName() const { return FIndexName; }
  // Keeps the current row current in the new order.
  void SetIndexName(std::u16string_view Value);
  const std::u16string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(std::u16string_view Value);
  tvl::db::TIndexDefs& IndexDefs() { return *FIndexDefs; }
  TTdbFulltextIndexDefs& FulltextIndexDefs() { return *FFulltextIndexDefs; }
  // Read the definitions back from the engine.
  void UpdateIndexDefs();
  void UpdateFulltextIndexDefs();
  void UpdateConstraints();
  void UpdateForeignKeyDefs();
  void GetUsage(api::TTdbTableUsage& TableUsage);
  void GetIndexNames(std::vector<std::u16string>& List);

  bool FindKey(const std::vector<tvl::db::TVariant>& KeyValues);
  void FindNearest(const std::vector<tvl::db::TVariant>& KeyValues);
  void SetKey() { SetKeyBuffer(TKeyIndex::kiLookup, true); }
  void EditKey() { SetKeyBuffer(TKeyIndex::kiLookup, false); }
  bool GotoKey();
  void GotoNearest();
  void SetRangeStart() { SetKeyBuffer(TKeyIndex::kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(TKeyIndex::kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(TKeyIndex::kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(TKeyIndex::kiRangeEnd, false); }
  void ApplyRange();
  void SetRange(const std::vector<tvl::db::TVariant>& StartValues,
                const std::vector<tvl::db::TVariant>& EndValues);
  void CancelRange();
  // Puts this table on Table's current row; both must show the same table.
  void GotoCurrent(TTdbTable& Table);
  void LockTable(TTdbLockType LockType);
  void UnlockTable(TTdbLockType LockType);
  void SetNextAutoIncValue(int16_t FieldNo, int32_t Value);

  tvl::db::TDataSource* MasterSource() const;
  // Raises "Circular datalinks are not allowed" when Value's data set is
  // this table or follows it through its own master sources.
  void SetMasterSource(tvl::db::TDataSource* Value);
  // While open, empty for the automatic links of a TTdbTable master.
  std::u16string MasterFields() const;
  void SetMasterFields(std::u16string_view Value);
  const std::u16string& DetailFields() const { return FDetailFields; }
  void SetDetailFields(std::u16string_view Value);
  tvl::db::TDataSource* GetDataSource() override { return MasterSource(); }
  // A row whose link fields no longer hold the master's values leaves the
  // rows shown; the row that followed it becomes current.
  void Post() override;
  // A detail table's rows go through Append and Post, which keep them with
  // the master.
  bool CanAppendStoredRows(std::span<const TStoredCopy> Copies) override;
  bool CanReadStoredRows() override;

  // Moves ASource's rows into this table through a batch move in AMode
  // with this table's OnProgress; the rows moved.
  int32_t BatchMove(tvl::db::TDataSet& ASource, api::TTdbBatchMode AMode);

  // The data-set settings and, from another table, its table settings.
  void Assign(const tvl::db::TDataSet& Source);

  // ---- Maintenance.

  // Opens a closed table for the call (and closes it again); every row goes.
  // Raises "Emptying table %s".
  void EmptyTable();
  // The rows the filter condition or the word filter selects, whether
  // Filtered is on or not; without either, every row. Raises "Emptying
  // table %s".
  void DeleteAll();
  // requires: closed. Raises "Deleting table "%s"".
  void DeleteTable();
  // A user index over Fields (";"-separated), DescFields descending;
  // opens the table for the call. Raises "Creating index "%s"".
  void AddIndex(std::u16string_view IndexName, std::u16string_view Fields,
                std::u16string_view DescFields, tvl::db::TIndexOptions Options);
  void DeleteIndex(std::u16string_view IndexName);
  // requires: active. Rebuilds index IndexName, or every index when empty.
  void UpdateIndex(std::u16string_view IndexName);
  // A full-text index Name over Fields (";"-separated) with the words of
  // the table Dictionary; opens the table for the call. Raises "Creating
  // full-text index %s".
  void AddFulltextIndex2(std::u16string_view IndexName, std::u16string_view Fields,
                         std::u16string_view AdditionalSeparators, std::u16string_view Dictionary);
  // Rebuilds the full-text index IndexName. Raises "Updating full text
  // index %s".
  void UpdateFulltextIndex(std::u16string_view IndexName);
  // requires: active. From level 4 on, raises "Deleting full-text index %s"
  // when the engine refuses. Below level 4 IndexName is the relation field
  // of a keyword table: the keyword table is deleted and the field dropped
  // from the table ("Field %s not found", "Field %s is not a relation
  // field").
  void DeleteFulltextIndex(std::u16string_view IndexName);

  // The keyword-table scheme of tables below level 4: a keyword table (words
  // with their frequency and record id) related to this table's rows
  // through the relation field RelationField.
  //
  // Opens the table for the call. Without the field, the keyword table
  // TableName + "_Keywords" is made and the field added (the table is
  // altered); then the index is built as by UpdateFulltextIndex, on
  // FullTextTable when it is open, else on the keyword table of the field.
  void AddFulltextIndex(std::u16string_view Fields, std::u16string_view RelationField,
                        int32_t Limit, std::u16string_view CounterIndexFileName);
  // requires: active, FullTextTable open ("FullTextTable must be assigned
  // and open to create full-text index"). Fills the keyword table with the
  // words of Fields (";" or ","-separated), at most Limit references per
  // word (0: no limit), leaving out the words listed in the text file
  // CounterIndexFileName. Raises "Creating full text index %s".
  void UpdateFulltextIndex(std::u16string_view Fields, std::u16string_view RelationField,
                           int32_t Limit, std::u16string_view CounterIndexFileName);
  // The keyword table word filters and UpdateFulltextIndex use below level
  // 4; an observer, cleared when that component goes.
  TTdbTable* FullTextTable() const { return FFullTextTable; }
  void SetFullTextTable(TTdbTable* Value);
  // The engine's index description: "(expression)" with ixExpression, else
  // each field as "${name}", "-${name}" when listed in DescFields, joined
  // by ",".
  static std::u16string IndexFieldText(std::u16string_view Fields, std::u16string_view DescFields,
                                       std::u16string_view Expression,
                                       tvl::db::TIndexOptions Options);

  // requires: closed. Makes the table from FieldDefs, IndexDefs (primary
  // and unique ones as keys), Constraints, ForeignKeyDefs and
  // FulltextIndexDefs. Raises "Creating table "%s"".
  void CreateTable();
  // requires: active. Rebuilds the table to the definitions, carrying its
  // rows over; the data set is reopened whatever the outcome. Raises
  // "Altering table %s".
  void AlterTable();
  void RepairTable() { AlterTable(); }
  // requires: closed; NewTableName without a directory. Raises "Renaming
  // table %s".
  void RenameTable(std::u16string_view NewTableName);
  // The field spec record of a field definition at Level, as CreateTable
  // and AlterTable send it.
  static api::TTdbFieldSpec FieldSpecOf(TTdbFieldDef& Def, int32_t Level);

  bool Exists();
  std::u16string TableFileName();
  std::u16string ShortName() const;

 protected:
  void OpenHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool GetCanModify() override { return !FReadOnly && TTdbDataSet::GetCanModify(); }
  void DoOnNewRecord() override;
  // With an active master that is a data set, its engine cursor is put on
  // its current row first: the new row takes its values from there.
  void InternalInsert() override;
  void Notification(tvl::db::TComponent* AComponent, tvl::db::TOperation Operation) override;
  // The data set's filter, then the words: through the table's full-text
  // index from level 4 on, through the keyword table below.
  void ApplyFilter(std::u16string_view Condition, std::u16string_view WordFilter,
                   tvl::db::TFilterOptions Options) override;

 private:
  // The relation of the table, opened through the connection.
  int16_t OpenRelation();
  void ApplyIndexName();
  void ApplySortOrder();
  // Re-reads the window after the cursor's order changed.
  void ResyncToOrder();
  void SetKeyBuffer(TKeyIndex KeyIndex, bool Clear);
  void FillKeyBuffer(TKeyIndex KeyIndex, const std::vector<tvl::db::TVariant>& Values);
  std::vector<std::u16string> ActiveIndexFields();
  bool SearchKey(int32_t KeyItems);
  // The range of the two range buffers on the cursor; the engine's result.
  int32_t SetCursorRange(int16_t StartCount, int16_t EndCount);
  void ApplyRangeCounts(int16_t StartCount, int16_t EndCount);
  // The master link's events: the master moved (or its link fields
  // changed), or it closed or lost its fields.
  TTdbMasterDataLink& MasterLink();
  void MasterChanged();
  void MasterDisabled();
  // Gives the master link its source and the fields it follows.
  void SetUpMasterLink();
  // Links the cursor to the master's current row; false without an active
  // master. With KeepRecNo > 0, an engine link keeps the cursor on that
  // record where it is among the details and tells in Kept whether it is
  // (left empty where the link cannot tell).
  bool ApplyMasterLink(int32_t KeepRecNo = 0, std::optional<bool>* Kept = nullptr);
  // The engine's link text towards Master, empty for the automatic links.
  std::u16string MasterLinkText(TTdbTable& Master);
  // MasterLinkText as worked out last while neither table was opened
  // again and the field lists stayed: the master moves on every row.
  const std::u16string& KeptMasterLinkText(TTdbTable& Master);
  // The names of this table's fields that take the master's values.
  std::u16string DetailFieldNames() const;
  // The cursor's order as the engine describes it. An index's description
  // is kept while the table stays open on that index and the relation's
  // indexes and columns stay as they were.
  const std::u16string& CursorOrder();
  // The master's fields named by MasterFields and this table's fields
  // that take their values, pair by pair.
  void MasterFieldPairs(std::vector<tvl::db::TField*>& Masters,
                        std::vector<tvl::db::TField*>& Details);
  // Builds the keyword-table index of RelationField into Keywords (open).
  void BuildKeywordIndex(TTdbTable& Keywords, std::u16string_view Fields,
                         std::u16string_view RelationField, int32_t Limit,
                         std::u16string_view CounterIndexFileName);
  // Marks the rows whose keywords match WordFilter (below level 4).
  void ApplyKeywordFilter(std::u16string_view Condition, std::u16string_view WordFilter);

  std::u16string FTableName;
  uint8_t FEncryptionMethod = 0;
  std::u16string FPassword;
  int16_t FRltnHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::u16string FIndexName;
  std::u16string FIndexFieldNames;
  std::unique_ptr<tvl::db::TIndexDefs> FIndexDefs;
  std::unique_ptr<TTdbFulltextIndexDefs> FFulltextIndexDefs;
  std::u16string FCollation;
  int32_t FCapacity = 10000000;
  TTdbFlushMode FFlushMode = TTdbFlushMode::tfmDefault;
  TTdbTableOpenMode FOpenMode = TTdbTableOpenMode::tomDefault;
  std::unique_ptr<uint8_t[]> FKeyBufferStore[3];
  std::unique_ptr<TTdbMasterDataLink> FMasterLink;
  std::u16string FMasterFields;
  std::u16string FDetailFields;
  // How the cursor follows the master: not at all, through the engine's
  // link of the two cursors, or through an SQL filter.
  enum class TMasterFollow : uint8_t { mfNone, mfEngineLink, mfFilter };
  TMasterFollow FMasterFollow = TMasterFollow::mfNone;
  TTdbTable* FFullTextTable = nullptr;
  // New for every open (0 while closed): what was worked out from the
  // table's fields holds while it stays.
  uint64_t FOpenSerial = 0;
  struct TKeptLinkText {
    const TTdbTable* Master = nullptr;
    uint64_t MasterOpen = 0;
    uint64_t OwnOpen = 0;
    std::u16string MasterFields;
    std::u16string DetailFields;
    std::u16string Text;
  };
  TKeptLinkText FKeptLinkText;
  struct TKeptOrder {
    bool Kept = false;  // the stamp below was seen: Text may be kept
    int16_t Relation = 0;
    uint64_t Open = 0;
    std::u16string IndexName;
    uint64_t DefinitionChanges = 0;
    uint64_t LastStamp = 0;  // the process's last stamp when DefinitionChanges was read
    std::u16string Text;
  };
  TKeptOrder FKeptOrder;
};

}  // namespace tdb::components
