// Test relations. StubRelation answers every operation that a relation
// leaves to its implementation by logging the call with its arguments and
// answering Answer (text results "r" and Answer), so that a test sees which
// operation ran with what. MemoryRelation keeps records in memory as a heap
// table does (a delete moves the last record into the hole) and notifies its
// listeners as the base table does; RecordingListener logs what it hears.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbRelation.h"

namespace tdb_test {

using namespace tdb;

// UTF-8 form of the engine's UTF-16 text, so that logs and expected values can be plain
// std::string.
inline std::string Text(std::u16string_view S) {
  return dwUtf16ToUtf8(S);
}

using Strings = std::vector<std::string>;

// The shared type of a column type code at level 6, not nullable.
inline const TTdbDataType* Simple(int16_t ColumnType) {
  return TTdbDataType::GetDataType(ColumnType, false, 6);
}

// Takes the options as given and sets no table level on the definition, unlike LevelColumn and
// TextColumn.
inline std::unique_ptr<TTdbColumnDef> Column(std::u16string Name, int16_t ColumnType,
                                             uint16_t Options = 0) {
  return TTdbColumnDef::CreateColumnDef(std::move(Name), Simple(ColumnType), Options);
}

// A column of that type at table level Level; nullable ones carry their
// indicator byte.
inline std::unique_ptr<TTdbColumnDef> LevelColumn(std::u16string Name, int16_t ColumnType,
                                                  int16_t Level, bool Nullable = false) {
  // Nullable goes into both the data type and the column options, so that the two agree about the
  // indicator byte.
  auto def = TTdbColumnDef::CreateColumnDef(std::move(Name),
                                            TTdbDataType::GetDataType(ColumnType, Nullable, Level),
                                            Nullable ? kTdbColOptNullable : 0);
  // The level is set on the definition as well as on its type; passing the same value to both
  // keeps them in step.
  def->SetTableLevel(Level);
  return def;
}

// A String (1) or WideString (18) column of at most MaxLength characters.
inline std::unique_ptr<TTdbColumnDef> TextColumn(
    std::u16string Name, int16_t ColumnType, int32_t MaxLength, int16_t Level,
    bool Nullable = false, std::u16string_view Collation = kBuiltInCollationName) {
  // The collation goes to the type and, as a copy of its own, to the column definition, so the
  // caller's view need not outlive the call.
  auto def = TTdbColumnDef::CreateStringColumnDef(
      std::move(Name),
      TTdbDataType::GetStringType(ColumnType, Nullable, MaxLength, Collation, Level),
      Nullable ? kTdbColOptNullable : 0, std::u16string(Collation));
  def->SetTableLevel(Level);
  return def;
}

// Calculations of calculated indexes, as the query engine's factory would
// make them: the source names the result. "text:abc" is a String of at
// most 300 characters with the value abc; "wide:abc" a WideString of 300;
// "num:2.5" a Float; "int:7" a LongInt; "date" a Date (an index refuses
// it); "fail" raises error 25 when prepared.
class ValueCalculation : public TTdbCalculation {
 public:
  ValueCalculation(TTdbExpressionSyntax Kind, std::u16string Source)
      : TTdbCalculation(std::move(Source)), FKind(Kind) {}
  // Used by Clone. Kind is copied here and the rest is left to the base class.
  ValueCalculation(const ValueCalculation& Source) : TTdbCalculation(Source), FKind(Source.FKind) {}

  TTdbExpressionSyntax Kind() const override { return FKind; }
  std::unique_ptr<TTdbCalculation> Clone() const override {
    return std::make_unique<ValueCalculation>(*this);
  }
  // Chooses FResultType from the prefix of the source. Calculate writes its value through
  // FResultType, so Prepare has to run first. The result types are nullable and of level 6.
  void Prepare(TTdbRltnIdx, TTdbPrepareOptions) override {
    // Counted before the "fail" check, so a Prepare that raises is counted too.
    ++Prepared;
    const std::u16string_view kind = Head();
    if (kind == u"fail") TdbRaise(25, {FormatArg(u"fail")});
    // Text and wide share the length limit and the collation and differ only in the column type. A
    // prefix that matches no branch, an empty one included, ends as a Date.
    if (kind == u"text" || kind == u"wide")
      FResultType = TTdbDataType::GetStringType(kind == u"text" ? kTdbColString : kTdbColWideString,
                                                true, 300, kBuiltInCollationName, 6);
    else if (kind == u"num")
      FResultType = TTdbDataType::GetDataType(kTdbColFloat, true, 6);
    else if (kind == u"int")
      FResultType = TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
    else
      FResultType = TTdbDataType::GetDataType(kTdbColDate, true, 6);
  }
  void Unprepare() override { ++Unprepared; }
  // Only the source text decides; the kind is not compared.
  bool IsSame(const TTdbCalculation& Other) const override { return Other.Source() == Source(); }
  // The value depends on the source alone, so the short form passes relation 0 and an empty
  // record.
  void Calculate(TTdbDataValue& Value) override { Calculate(0, {}, Value); }
  void Calculate(TTdbRltnIdx, std::span<const uint8_t>, TTdbDataValue& Value) override {
    // Cuts off the prefix and its colon: for "num:2.5" the prefix has 3 characters, so the
    // argument starts at 4 and is "2.5". For "date" prefix plus one is 5 but the source has 4
    // characters; the minimum keeps substr in range, and the argument is empty.
    const std::u16string arg = Source().substr(std::min(Source().size(), Head().size() + 1));
    // The number must parse: std::stod and std::stoll throw on an empty or non-numeric argument.
    // The branches have to match the types chosen in Prepare, since each setter is called on that
    // type.
    if (Head() == u"num")
      FResultType->SetDouble(Value, std::stod(Text(arg)));
    else if (Head() == u"int")
      FResultType->SetInteger(Value, std::stoll(Text(arg)));
    else
      FResultType->SetWideString(Value, arg);
  }

  // Both counters are shared by all instances, clones included, and nothing in this class resets
  // them. A test should set them to zero first or compare differences.
  static inline int Prepared = 0;
  static inline int Unprepared = 0;

 private:
  // Part before the first colon. Without a colon find returns npos and the whole source is the
  // prefix, which is how "date" and "fail" work.
  std::u16string_view Head() const {
    const std::u16string_view s = Source();
    return s.substr(0, s.find(u':'));
  }
  TTdbExpressionSyntax FKind;
};

// Has to run before these services are asked for a calculation. The factory copies the source into
// the new object, so the view it receives need only live for the call.
inline void InstallValueCalculations(TTdbServices& Services) {
  Services.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
    return std::make_unique<ValueCalculation>(Kind, std::u16string(Source));
  };
}

// Logs "Name(arg,arg)".
class CallLog {
 public:
  // Renders the arguments in order by their static type. Add("Flush", true) logs "Flush(1)", and a
  // call without arguments logs "Undo()".
  template <typename... Args>
  void Add(const char* Name, const Args&... A) {
    std::ostringstream out;
    out << Name << '(';
    // Empty before the first argument and a comma after it, so no comma leads or trails.
    const char* sep = "";
    ((out << sep << Render(A), sep = ","), ...);
    (void)sep;
    out << ')';
    Calls.push_back(out.str());
  }
  // Answers an empty string when nothing has been logged, as back() on an empty vector is
  // undefined.
  std::string Last() const { return Calls.empty() ? std::string() : Calls.back(); }

  // Oldest call first. Public, so that a test can compare the whole sequence or clear it between
  // steps.
  std::vector<std::string> Calls;

 private:
  // The type tests are exact, not by conversion: a const char* variable counts as a pointer and
  // logs "ptr", not its text. A type with neither a branch here nor a unary plus does not compile,
  // so a new kind of argument needs its own branch.
  template <typename T>
  static std::string Render(const T& V) {
    if constexpr (std::is_same_v<T, std::u16string> || std::is_same_v<T, std::u16string_view>) {
      return Text(V);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      return std::string(V);
    } else if constexpr (std::is_same_v<T, std::span<uint8_t>> ||
                         std::is_same_v<T, std::span<const uint8_t>>) {
      // Only the size is logged, so an 8 byte record shows as "buf8" whatever it holds.
      return "buf" + std::to_string(V.size());
    } else if constexpr (std::is_same_v<T, TTdbProgressFunc>) {
      return V ? "fn" : "none";
    } else if constexpr (std::is_pointer_v<T>) {
      // The address would differ from run to run; null or not null is stable enough to compare.
      return V == nullptr ? "null" : "ptr";
    } else {
      // The unary plus promotes small integers and bool to int, so int16_t logs as a number and
      // true as "1".
      return std::to_string(+V);
    }
  }
};

// A test fills Schema, opens the relation, sets Answer, calls an operation through the base class
// or directly and then looks at Log. Active, FullName, Name, Level and RecordSize answer from the
// stub's own state and are not logged, so they can be called without disturbing the expected
// sequence.
class StubRelation : public TTdbRelation {
 public:
  StubRelation(TTdbServices& Services, std::u16string FileName)
      : TTdbRelation(Services), FFileName(std::move(FileName)) {}

  CallLog Log;
  // One value serves all operations that use Hit: a bool operation turns nonzero into true, and a
  // count or record number is the same value widened to 32 bits. Change it between calls to tell
  // results apart.
  int16_t Answer = 0;

  // Logs first, then answers; the overrides below pass their arguments on in declaration order,
  // leaving out output parameters.
  template <typename... Args>
  int16_t Hit(const char* Name, const Args&... A) {
    Log.Add(Name, A...);
    return Answer;
  }
  // With Answer 5 this is "r5", with -1 it is "r-1".
  std::u16string TextAnswer() const { return u"r" + dwUtf8ToUtf16(std::to_string(Answer)); }

  bool Active() override { return FOpen; }
  bool ReadOnly() override { return Hit("ReadOnly") != 0; }
  bool Exclusive() override { return Hit("Exclusive") != 0; }
  std::u16string FullName() override { return FFileName; }
  std::u16string Name() override { return dwExtractFileBaseName(FFileName); }
  int16_t Level() override { return FLevel; }
  int32_t RecordSize() override { return FColumnDefs.RecordSize(); }
  int32_t RecordCount() override { return Hit("RecordCount"); }
  int32_t ConstraintCount() override { return Hit("ConstraintCount"); }
  // The pointer result is null whatever Answer is; only the log shows the call. GetIntegrityRule
  // and GetIndexFile do the same.
  TTdbCheckDef* GetConstraint(int32_t Index) override {
    Hit("GetConstraint", Index);
    return nullptr;
  }
  int32_t IntegrityRuleCount() override { return Hit("IntegrityRuleCount"); }
  TTdbForeignKeyDef* GetIntegrityRule(int32_t Index) override {
    Hit("GetIntegrityRule", Index);
    return nullptr;
  }
  int16_t InitIndex(std::u16string_view IndexName, const TTdbSortDef* IndexDef) override {
    return Hit("InitIndex", IndexName, IndexDef);
  }
  TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) override {
    Hit("GetIndexFile", Index);
    return nullptr;
  }
  int16_t BeginRead(bool Wait) override { return Hit("BeginRead", Wait); }
  int16_t BeginUpgrade(bool Wait) override { return Hit("BeginUpgrade", Wait); }
  int16_t BeginWrite(bool Wait) override { return Hit("BeginWrite", Wait); }
  int16_t BeginExclusive() override { return Hit("BeginExclusive"); }
  int16_t NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef, int32_t Capacity,
                   const TTdbProgressFunc& ProgFun) override {
    // The sort definition is logged by its name alone and the progress function as "fn" or "none".
    return Hit("NewIndex", IndexName, IndexDef.Name(), Capacity, ProgFun);
  }
  void RemoveInd(TTdbIndexNo IndexNo) override { Hit("RemoveInd", IndexNo); }
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override {
    return Hit("GetBlobLength", FieldNo, BlockIdx);
  }
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override {
    return Hit("GetMemoLength", FieldNo, BlockIdx);
  }
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         std::string& MemoStr) override {
    // The output text is fixed and is set even when Answer is an error code, so a test can tell
    // output and result apart. The blob readers, GetBaseField and DoGetLinkString follow the same
    // pattern.
    MemoStr = "memo";
    return Hit("ReadMemoString", FieldNo, BlockIdx, MaxLen, SupressCrLf);
  }
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override {
    return Hit("GetBlobType", FieldNo, BlockIdx);
  }
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) override {
    BlobData = "blob";
    return Hit("ReadBlobData", FieldNo, BlockIdx);
  }
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, std::u16string& BlobData) override {
    BlobData = u"wide";
    return Hit("ReadBlobDataWide", FieldNo, BlockIdx);
  }
  const TTdbSortDef* GetNativeSortDef() override {
    Hit("GetNativeSortDef");
    // The stub keeps ownership; the result is null until a test sets Native, and is valid only
    // until Native is replaced.
    return Native.get();
  }
  int16_t Check(TTdbRelation& ReportRelation, const TTdbProgressFunc& ProgFun) override {
    return Hit("Check", Text(ReportRelation.Name()), ProgFun);
  }
  bool CanRealDelete() override { return Hit("CanRealDelete") != 0; }
  int32_t ClearDat() override { return Hit("ClearDat"); }
  int16_t Flush(bool NewFileSize) override { return Hit("Flush", NewFileSize); }
  void Undo() override { Hit("Undo"); }
  std::u16string GetBlobBaseDir(int16_t FieldNo) override {
    Hit("GetBlobBaseDir", FieldNo);
    return TextAnswer();
  }
  int16_t GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                       std::u16string& ColumnName) override {
    TableName = u"T";
    ColumnName = u"C";
    return Hit("GetBaseField", AFieldNo);
  }
  int32_t GetCapacity() override { return Hit("GetCapacity"); }
  void MoveIndex(TTdbIndexNo IndexNoFrom, TTdbIndexNo IndexNoTo) override {
    Hit("MoveIndex", IndexNoFrom, IndexNoTo);
  }
  int32_t GetFirstRecordNo() override { return Hit("GetFirstRecordNo"); }
  int32_t GetNextRecordNo(int32_t RecNo) override { return Hit("GetNextRecordNo", RecNo); }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return Hit("GetPrevRecordNo", RecNo); }
  int32_t GetLastRecordNo() override { return Hit("GetLastRecordNo"); }
  // The buffer is logged but left unchanged, as in the other stubbed record operations.
  int16_t SetAutoNum(std::span<uint8_t> RecBuffer) override { return Hit("SetAutoNum", RecBuffer); }
  int16_t AdjustRecordId(std::span<uint8_t> RecBuffer) override {
    return Hit("AdjustRecordId", RecBuffer);
  }
  void CancelAutoNum(int32_t RecordId) override { Hit("CancelAutoNum", RecordId); }
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override {
    return Hit("ReadRecord", RecNo, RecBuffer);
  }
  int16_t InitRecord(std::span<uint8_t> RecBuffer, bool Preset) override {
    return Hit("InitRecord", RecBuffer, Preset);
  }
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) override {
    return Hit("AppendRecord", RecBuffer, Blobs);
  }
  int16_t ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t> OrigRecBuffer,
                        TTdbBlobDataList* Blobs, int32_t RecNo) override {
    return Hit("ReplaceRecord", RecBuffer, OrigRecBuffer, Blobs, RecNo);
  }
  int16_t DeleteRecord(std::span<uint8_t> RecBuffer, int32_t RecNo) override {
    return Hit("DeleteRecord", RecBuffer, RecNo);
  }
  int16_t BerechneFormeln(std::span<uint8_t> ARecordPtr,
                          TTdbCalculationPurposes Purposes) override {
    return Hit("BerechneFormeln", ARecordPtr, Purposes);
  }
  int32_t ReadNextRecordId() override { return Hit("ReadNextRecordId"); }
  int16_t WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                          std::string_view MemoStr) override {
    return Hit("WriteMemoString", ARecordPtr, FieldNo, MemoStr);
  }
  int16_t WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                        std::string_view BlobData) override {
    return Hit("WriteBlobData", ARecordPtr, FieldNo, BlobData);
  }
  int16_t WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                            std::u16string_view BlobData) override {
    return Hit("WriteBlobDataWide", ARecordPtr, FieldNo, BlobData);
  }
  int16_t DoGetLinkString(int32_t RecordId, std::u16string& Str) override {
    Str = u"link";
    return Hit("DoGetLinkString", RecordId);
  }
  int16_t FindFtIndexNo(const TTdbColumnNoList& ColumnNos) override {
    // Render has no branch for a column list, so its size is logged in its place; SearchFullText
    // does likewise.
    return Hit("FindFtIndexNo", ColumnNos.size());
  }
  std::u16string GetRealIndexName(std::u16string_view IndexName) override {
    Hit("GetRealIndexName", IndexName);
    return TextAnswer();
  }
  int16_t GetFullTextIndexNo(std::u16string_view IndexName) override {
    return Hit("GetFullTextIndexNo", IndexName);
  }
  int16_t SearchFullText(const TTdbColumnNoList& Columns, std::u16string_view SearchExpression,
                         TTdbFulltextResult& FulltextResult, int16_t Mode,
                         const TTdbProgressFunc& ProgressFun) override {
    return Hit("SearchFullText", Columns.size(), SearchExpression, FulltextResult.MaxRecordCount(),
               Mode, ProgressFun);
  }
  int16_t NetUsers() override { return Hit("NetUsers"); }
  int16_t CountReadLocks() override { return Hit("CountReadLocks"); }
  int16_t CountWriteLocks() override { return Hit("CountWriteLocks"); }
  int16_t CheckUpdate() override { return Hit("CheckUpdate"); }
  int16_t EndRead() override { return Hit("EndRead"); }
  int16_t EndUpgrade() override { return Hit("EndUpgrade"); }
  int16_t EndWrite() override { return Hit("EndWrite"); }
  int16_t EndExclusive() override { return Hit("EndExclusive"); }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    return Hit("CheckEdit", RecordNo, ExcludedAccessor);
  }
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override {
    return Hit("SwitchEdit", RecNoFrom, RecNoTo);
  }
  int16_t EndEdit(int32_t RecordNo) override { return Hit("EndEdit", RecordNo); }
  void UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override {
    Hit("UpdateTable", TableChangeCount, RecordCount, IndexCount);
  }

  // ---- What DoOpen and DoClose do.

  // Cloned into the relation's columns by every DoOpen.
  TTdbColumnDefs Schema;
  // A negative value makes DoOpen fail before it touches any column. Zero or a positive value
  // opens the relation and is handed back unchanged.
  int16_t DoOpenResult = 0;
  // Only 0 closes the relation; with any other value it stays active and the value is returned.
  int16_t DoCloseResult = 0;
  std::unique_ptr<TTdbSortDef> Native;
  // What Level answers. It does not change the columns in Schema, which carry levels of their own.
  int16_t FLevel = 6;

  // Exposed for the tests.
  using TTdbRelation::AnalyzeColumns;

 protected:
  // Logs even an opening that fails. Schema is cloned, so the relation owns its columns and Schema
  // remains usable for another opening.
  int16_t DoOpen(bool Force) override {
    Log.Add("DoOpen", Force);
    if (DoOpenResult < 0) return DoOpenResult;
    for (const TTdbColumnDef* def : Schema)
      FColumnDefs.Add(def->Clone());
    // Runs once all columns are in the list, as it works on the complete set.
    AnalyzeColumns();
    // The record size is known only after the columns are added. The buffer starts zeroed.
    FRecBuffer.assign(FColumnDefs.RecordSize(), 0);
    FOpen = true;
    return DoOpenResult;
  }
  int16_t DoClose() override {
    Log.Add("DoClose");
    if (DoCloseResult == 0) FOpen = false;
    return DoCloseResult;
  }

  std::u16string FFileName;
  bool FOpen = false;
};

// Records of RecordSize bytes in memory; notifies as a heap table does.
class MemoryRelation : public StubRelation {
 public:
  using StubRelation::StubRelation;

  // Record numbers start at 1, so record n is Records[n - 1]. The overrides of this class bypass
  // Log; their effects show here and at the listeners.
  std::vector<std::vector<uint8_t>> Records;
  // Set by a CheckEdit that succeeds. EndEdit and SwitchEdit remain the stub's logging versions
  // and do not touch it.
  int32_t EditedBy = 0;  // record held in edit through CheckEdit, 0 none

  int32_t RecordCount() override { return static_cast<int32_t>(Records.size()); }
  // The bytes are copied and the blobs ignored. Listeners are told after the record is stored, so
  // they already see it. The result is the new record's number: appending to 2 records answers 3.
  int32_t AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList*) override {
    Records.emplace_back(RecBuffer.begin(), RecBuffer.end());
    NotifyTableChanged();
    return RecordCount();
  }
  int16_t ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t>, TTdbBlobDataList*,
                        int32_t RecNo) override {
    // A number outside 1 to RecordCount is refused before anything changes, and no listener is
    // told.
    if (RecNo < 1 || RecNo > RecordCount()) return -19;
    // The stored record takes the length of the new buffer. The original record passed in is not
    // compared with it.
    Records[RecNo - 1].assign(RecBuffer.begin(), RecBuffer.end());
    NotifyRecordChanged(RecNo);
    return 0;
  }
  // The last record moves into the hole.
  int16_t DeleteRecord(std::span<uint8_t>, int32_t RecNo) override {
    if (RecNo < 1 || RecNo > RecordCount()) return -19;
    // Taken before the record is removed, since the notification needs the old number of the moved
    // record.
    const int32_t last = RecordCount();
    // With 3 records, deleting 1 puts record 3 into its place. When the last record is the one
    // deleted, it is moved onto itself and dropped by pop_back, so its content no longer matters.
    Records[RecNo - 1] = std::move(Records.back());
    Records.pop_back();
    // Sent once the records are in their final places. Deleting 1 of 3 reports (1,3); deleting 3
    // of 3 reports (3,0), where 0 says that nothing moved into the hole.
    NotifyRecordMove(RecNo, last == RecNo ? 0 : last);
    return 0;
  }
  int32_t ClearDat() override {
    // Saved before clearing because the result is the number of records removed.
    const int32_t count = RecordCount();
    Records.clear();
    NotifyTableCleared();
    return count;
  }
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) override {
    if (RecNo < 1 || RecNo > RecordCount()) return -19;
    // The caller's buffer must be at least as long as the stored record; std::copy does not check
    // it.
    std::copy(Records[RecNo - 1].begin(), Records[RecNo - 1].end(), RecBuffer.begin());
    return 0;
  }
  // Refused (105) while a listener other than ExcludedAccessor edits it.
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    for (int32_t i = 0; i < GetCountAccessors(); ++i) {
      IRelationListener* listener = GetClientAccessor(i);
      // The excluded listener is not even asked, so a RecordingListener logs no IsRecordEdited
      // when it is the excluded one. The first listener that answers true ends the loop.
      if (listener != ExcludedAccessor && listener->IsRecordEdited(RecordNo))
        return Services().SetLastError(105, std::span<const FormatArg>());
    }
    // Reached only when nobody objects; a refusal leaves the previous value.
    EditedBy = RecordNo;
    return 0;
  }
};

// A memory table with real index files in its slots. MakeIndexFile gives
// the (closed) index file object for a file name; NewIndex registers it
// under the name's kind with this relation's comparison and builds it.
// Names listed in ExistingFiles answer -22 as files that exist.
class IndexedRelation : public MemoryRelation {
 public:
  using MemoryRelation::MemoryRelation;

  // Must be set before AddSlot or NewIndex runs, since calling an empty std::function throws.
  std::function<std::unique_ptr<TTdbIndexFile>(const std::u16string& FileName)> MakeIndexFile;
  // The position in this vector is the index number that GetIndexFile takes.
  std::vector<std::unique_ptr<TTdbIndexFile>> Slots;
  std::vector<std::u16string> ExistingFiles;

  // Unlike the stub's version this is not logged, and a number outside the slots, negative ones
  // included, answers null.
  TTdbIndexFile* GetIndexFile(TTdbIndexNo Index) override {
    return Index >= 0 && Index < static_cast<int32_t>(Slots.size()) ? Slots[Index].get() : nullptr;
  }
  // -1 when there are no slots.
  int16_t LastIndexNo() override { return static_cast<int16_t>(Slots.size()) - 1; }
  int32_t GetCapacity() override { return 100; }
  // Together with GetNextRecordNo this walks the records in order and ends with 0: for 3 records
  // 1, 2, 3, 0. An empty table answers 0 at once.
  int32_t GetFirstRecordNo() override { return Records.empty() ? 0 : 1; }
  int32_t GetNextRecordNo(int32_t RecNo) override { return RecNo < RecordCount() ? RecNo + 1 : 0; }

  // Puts an index file for Name with Def into the next slot, unbuilt.
  TTdbIndexFile& AddSlot(std::u16string_view Name, std::unique_ptr<TTdbSortDef> Def) {
    // The new file gets its name, file name, kind and comparison before it enters a slot, so
    // GetIndexFile does not hand out a half set up one.
    auto file = MakeIndexFile(CalcIndexFileName(Name));
    file->SetName(std::u16string(Name));
    file->SetFileName(CalcIndexFileName(Name));
    file->SetKind(GetIndexKind(Name));
    file->SetCompareFunction(IndexCompareFunction());
    // Without a definition the file keeps whatever MakeIndexFile gave it.
    if (Def) file->SetIndexDefinition(std::move(Def));
    Slots.push_back(std::move(file));
    // The slots hold pointers, so this reference survives later growth of the vector and ends when
    // the slot is removed.
    return *Slots.back();
  }
  int16_t NewIndex(std::u16string_view IndexName, const TTdbSortDef& IndexDef, int32_t Capacity,
                   const TTdbProgressFunc& ProgFun) override {
    // Logs two arguments, not the stub's four: "NewIndex(name,100)" for a capacity of 100.
    Log.Add("NewIndex", IndexName, Capacity);
    // Both refusals come before AddSlot, so a refused index leaves the slots as they were. This
    // first check is an exact comparison, while the slots decide through IsSameName.
    for (const auto& name : ExistingFiles)
      if (name == IndexName) return -22;
    for (const auto& slot : Slots)
      if (slot->IsSameName(IndexName)) return -23;
    // The slot gets its own copy of the definition, as the caller keeps IndexDef. It must exist
    // before the build, which is addressed by slot number.
    AddSlot(IndexName, std::make_unique<TTdbSortDef>(IndexDef));
    return ErzeugeIndexFile(static_cast<TTdbIndexNo>(Slots.size() - 1), Capacity, false, ProgFun);
  }
  void RemoveInd(TTdbIndexNo IndexNo) override {
    Log.Add("RemoveInd", IndexNo);
    // IndexNo must be an existing slot. The file object is destroyed and the later ones move down:
    // after removing 1 of 4 slots, former 2 and 3 are 1 and 2.
    Slots.erase(Slots.begin() + IndexNo);
  }
  // Lets a test set these protected members of the relation; the numbers are positions in Slots.
  void SetSystemSlots(TTdbIndexNo Inr, TTdbIndexNo Id, TTdbIndexNo Prim) {
    FInrIndexNo = Inr;
    FIdIndexNo = Id;
    FPrimIndexNo = Prim;
  }
};

// Logs every notification it hears, prefixed with its name.
class RecordingListener : public IRelationListener {
 public:
  // Sink is held by reference and must outlive the listener. Several listeners may share one,
  // which shows the order in which they were told.
  RecordingListener(std::string Name, std::vector<std::string>& Sink)
      : FName(std::move(Name)), FSink(Sink) {}

  // The default 0 matches no record, as numbers start at 1.
  int32_t EditedRecNo = 0;     // IsRecordEdited answers true for this record
  TTdbIndexNo UsedIndex = -1;  // IsIndexUsed clears CanDelete for this index
  // Called after the event is logged, so whatever it triggers appears later in the sink.
  std::function<void()> OnTableChanged;

  std::u16string GetTag() override { return dwUtf8ToUtf16(FName); }
  void RecordMoved(int32_t RecNo, int32_t FromRecNo) override {
    Add("RecordMoved(" + std::to_string(RecNo) + "," + std::to_string(FromRecNo) + ")");
  }
  void RecordChanged(int32_t RecNo) override {
    Add("RecordChanged(" + std::to_string(RecNo) + ")");
  }
  void TableChanged() override {
    Add("TableChanged");
    if (OnTableChanged) OnTableChanged();
  }
  void TableCleared() override { Add("TableCleared"); }
  void IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) override {
    Add("IsIndexUsed(" + std::to_string(IndexNo) + ")");
    // Only ever clears the flag, so a refusal by another listener stands.
    if (IndexNo == UsedIndex) CanDelete = false;
  }
  void IndexRemoved(TTdbIndexNo IndexNo) override {
    Add("IndexRemoved(" + std::to_string(IndexNo) + ")");
  }
  bool IsRecordEdited(int32_t RecNo) override {
    // Logged whatever the answer, so a test can see who was asked.
    Add("IsRecordEdited(" + std::to_string(RecNo) + ")");
    return RecNo == EditedRecNo;
  }

 private:
  // Gives entries such as "A:RecordMoved(1,3)".
  void Add(const std::string& Event) { FSink.push_back(FName + ":" + Event); }

  std::string FName;
  std::vector<std::string>& FSink;
};

// A memory table of the services of session SessHdl, two listeners A and B
// whose notifications land in Heard, and a record buffer.
class MemoryTableTest : public ::testing::Test {
 protected:
  // Only builds the objects; a test registers A and B with Table itself when it wants them to hear
  // something.
  MemoryTableTest(int16_t SessHdl, std::u16string FileName)
      : Services(SessHdl), Table(Services, std::move(FileName)) {}

  // The order of these members matters: Table is built on Services, and A and B refer to Heard, so
  // each must be declared after what it uses. Destruction runs in reverse.
  TTdbServices Services;
  MemoryRelation Table;
  Strings Heard;
  RecordingListener A{"A", Heard};
  RecordingListener B{"B", Heard};
  // Eight zero bytes. The parentheses matter: braces around 8, 0 would give a vector of two
  // elements.
  std::vector<uint8_t> Rec = std::vector<uint8_t>(8, 0);
};

}  // namespace tdb_test
