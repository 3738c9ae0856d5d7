// TTdbBatchMove: copies rows between an engine data set (TdbDataSet) and
// either a file or another data set of the framework (DataSet).
//
// File moves run the interface's import and export routines on the engine
// data set's cursor: dBase, delimited text, XML data packets (export only)
// and engine table files. An export takes every column in order and ignores
// Mappings; an import takes the columns Mappings names as "target=$n"
// (target a column name or "$" and a column number, n the file's 1-based
// column), or without Mappings column n from file column n, record ids
// left out.
//
// Moves between data sets go from the engine data set to DataSet
// (bmdExport) or back (bmdImport), row by row through the fields, in one of
// five modes: tbmAppend and tbmCopy append every row, tbmCopy after making
// the target table anew with the source's columns; tbmUpdate,
// tbmAppendUpdate and tbmDelete find the target row by the target's key.
// Every mode but tbmAppend needs an engine table as target. Mappings read
// "target=source", each a field name or "$" and a 1-based field number; an
// empty source means the target's own name.
//
// Every configuration error is raised as EDatabaseError before a row
// moves; in tbmCopy this includes every mapping, so a mistyped one leaves
// the target table as it was. The source's filter is restored and the
// controls enabled again on every path.
//
// Progress: file moves hear the engine's (Achieved, Total) and report the
// percentage rounded half to even; data-set moves report rows handled ×
// 100 div the source's record count after each row. A Stop set by the
// first report of a data-set move is ignored. The move that reports is the
// one running on the calling thread, so moves on several threads each
// reach their own handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbEngRecords.h"
#include "engine/access/TdbFieldDefs.h"
#include "platform/dataset/Classes.h"

namespace tvl::db {
class TDataSet;
class TField;
class TVariant;
}  // namespace tvl::db

namespace tdb::components {

class TTdbDataSet;
class TTdbTable;
class TTdbBatchMove;

enum class TBatchMoveDirection : uint8_t { bmdImport, bmdExport };
// tamRecordId moves link fields as their record ids and leaves relation
// fields out; tamIndication moves both by their values.
enum class TTdbAdlBatchMode : uint8_t { tamIndication, tamRecordId };

using TTdbBatchMoveProgressEvent =
    std::function<void(TTdbBatchMove& Sender, uint8_t PercentDone, bool& Stop)>;

class TTdbBatchMove : public tvl::db::TComponent {
 public:
  explicit TTdbBatchMove(tvl::db::TComponent* AOwner);
  ~TTdbBatchMove() override;

  TTdbDataSet* TdbDataSet() const { return FTdbDataSet; }
  void SetTdbDataSet(TTdbDataSet* Value);
  tvl::db::TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(tvl::db::TDataSet* Value);
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  api::TTdbTableFormat FileType() const { return FTableType; }
  void SetFileType(api::TTdbTableFormat Value) { FTableType = Value; }
  api::TTdbCharSet CharSet() const { return FCharSet; }
  void SetCharSet(api::TTdbCharSet Value) { FCharSet = Value; }
  char Quote() const { return FQuote; }
  void SetQuote(char Value) { FQuote = Value; }
  char Separator() const { return FSeparator; }
  void SetSeparator(char Value) { FSeparator = Value; }
  TBatchMoveDirection Direction() const { return FDirection; }
  void SetDirection(TBatchMoveDirection Value) { FDirection = Value; }
  bool RecalcAutoInc() const { return FRecalcAutoInc; }
  void SetRecalcAutoInc(bool Value) { FRecalcAutoInc = Value; }
  bool ColumnNames() const { return FColumnNames; }
  void SetColumnNames(bool Value) { FColumnNames = Value; }
  // A condition in SQL syntax on the rows to move.
  const std::u16string& Filter() const { return FFilter; }
  void SetFilter(std::u16string_view Value) { FFilter = Value; }
  const std::u16string& FilterW() const { return FFilter; }
  void SetFilterW(std::u16string_view Value) { FFilter = Value; }
  const tvl::db::TStringList& Mappings() const { return FMappings; }
  // Copies the strings.
  void SetMappings(const tvl::db::TStringList& Value);
  void SetMappings(const std::vector<std::u16string>& Value);
  api::TTdbBatchMode Mode() const { return FMode; }
  void SetMode(api::TTdbBatchMode Value) { FMode = Value; }
  TTdbAdlBatchMode AdlBatchMode() const { return FAdlBatchMode; }
  void SetAdlBatchMode(TTdbAdlBatchMode Value) { FAdlBatchMode = Value; }

  // Rows moved by the last Execute; a failed file move leaves what the
  // routine answered.
  int32_t MovedCount() const { return FMovedCount; }
  // Rows an import from a file rejected.
  int32_t ProblemCount() const { return FProblemCount; }

  TTdbBatchMoveProgressEvent OnProgress;

  void Execute();

  // The progress routine handed to the interface: reports to the move
  // running on the calling thread; 1 when its handler set Stop.
  static int16_t ProgressCallback(int32_t Achieved, int32_t Total);

 protected:
  void Notification(tvl::db::TComponent* AComponent, tvl::db::TOperation Operation) override;

 private:
  // One field of the target with the source field that feeds it, and
  // their engine types (dtUnknown outside engine data sets), looked up once,
  // as is how a value crosses over.
  struct TFieldPair {
    tvl::db::TField* Target;
    tvl::db::TField* Source;
    TTdbDataType TargetType;
    TTdbDataType SourceType;
    // Both fields hold the same native value: it crosses as it is, not
    // through a variant and the code page.
    bool Native = false;
    // The target belongs to an engine data set.
    bool EngineTarget = false;
    // A null goes in as empty text (a text column below table level 4).
    bool NullAsEmpty = false;
    // Both fields are engine columns of one plain type and width: the value
    // goes from record to record without the framework's value format.
    bool Stored = false;
  };

  void MoveFile();
  void ExportToFile();
  void ImportFromFile();
  // The import's column list: per engine column its file column, 0 none.
  std::vector<int16_t> ImportColumns();
  void MoveDataSets();
  void MoveRows(tvl::db::TDataSet& Source, tvl::db::TDataSet& Target);
  // Makes the target table anew from the source's definitions (tbmCopy).
  void RecreateTarget(tvl::db::TDataSet& Source, tvl::db::TDataSet& Target);
  // Puts the table made anew to Table's definitions in place of the closed
  // table at OldFile, or leaves that one as it was.
  static void ReplaceTarget(TTdbTable& Table, const std::u16string& OldFile);
  // Gives the closed table at OldFile back its name where a copy that
  // failed among its renames left it under a spare one.
  static void RecoverTarget(TTdbTable& Table, const std::u16string& OldFile);
  TFieldPair PairOf(tvl::db::TField& Target, tvl::db::TField& Source) const;
  std::vector<TFieldPair> BuildFieldMap(tvl::db::TDataSet& Source, tvl::db::TDataSet& Target);
  tvl::db::TVariant ReadValue(const TFieldPair& Pair) const;
  void WriteValue(const TFieldPair& Pair, const tvl::db::TVariant& Value) const;
  void AssignField(const TFieldPair& Pair);
  bool ReportRows(int32_t Percent);

  TTdbDataSet* FTdbDataSet = nullptr;
  std::u16string FFileName;
  api::TTdbTableFormat FTableType = api::tffDBase;
  api::TTdbCharSet FCharSet = api::tcsAnsi;
  char FQuote = 0;
  char FSeparator = 0;
  TBatchMoveDirection FDirection = TBatchMoveDirection::bmdImport;
  bool FRecalcAutoInc = true;
  bool FColumnNames = false;
  std::u16string FFilter;
  int32_t FMovedCount = 0;
  tvl::db::TStringList FMappings;
  api::TTdbBatchMode FMode = api::tbmAppend;
  TTdbAdlBatchMode FAdlBatchMode = TTdbAdlBatchMode::tamRecordId;
  tvl::db::TDataSet* FDataSet = nullptr;
  int32_t FProblemCount = 0;
  // A native value on its way from source to target.
  std::vector<uint8_t> FValue;
  // The source's record of the row being moved, read through its cursor.
  std::vector<uint8_t> FRow;
};

}  // namespace tdb::components
