// The statement: an SQL text of one or more statements with its named
// parameters, prepared once into a list of execution commands and executed
// any number of times under table locks.
//
// Life cycle of a command: created for one statement tree -> sub-queries
// split off into sub-commands -> tables opened and the tree prepared (the
// sub-commands first) -> execution initialised (second preparation phase)
// -> executed repeatedly, parameter values copied in before each run ->
// unprepared. A command owns its tree unless it was made over a borrowed
// one; its sub-commands borrow the sub-query trees the statement tree owns,
// and are freed before it.
//
// Locking: Execute collects the relations every command reads, writes and
// manages, write-locks the written ones, then read-locks the read ones
// (managed relations are left to the command that manages them), runs the
// commands and releases every lock it took on every path.
//
// Errors: the session's last error holds the engine error; the operations
// answer the interface's negative codes (-59 syntax, -71 duplicate
// parameter, -43 and -100 parameter values, -64 and -102 preparation, -46
// not prepared, -47 a lock refused, -60 a command failed).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/query/sql/TdbExpression.h"

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTdbCommandList;
class TTdbQuery;
class TTdbSqlCommand;
class TTdbSqlQuery;
class TTdbDataType;
class TTplContext;

enum TTdbCursorType : uint8_t {
  tctUnspecified,
  tctStatic,
  tctFirehouse,
  tctKeySet,
  tctLiveResult,
};

// Relation vectors of GetTouchedRelations, each with its count.
struct TTdbTouchedRelations {
  TTdbTouchedRelations();
  void AddRead(TTdbRltnIdx RltnIdx);
  void AddWrite(TTdbRltnIdx RltnIdx);
  void AddManaged(TTdbRltnIdx RltnIdx);

  TTdbRltnIdxVector Read;
  TTdbRltnIdxVector Write;
  TTdbRltnIdxVector Managed;
  int32_t ReadCount = 0;
  int32_t WriteCount = 0;
  int32_t ManagedCount = 0;
};

// One execution command: one statement tree bound to the catalog.
class TTdbCommand {
 public:
  // The command owns the tree.
  TTdbCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> SqlCommand);
  // The tree is borrowed and must outlive the command.
  TTdbCommand(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand);
  virtual ~TTdbCommand();
  TTdbCommand(const TTdbCommand&) = delete;
  TTdbCommand& operator=(const TTdbCommand&) = delete;

  TTdbCatalog& Catalog() const { return FCatalog; }
  TTdbSqlCommand& SqlCommand() const { return *FSqlCommand; }
  TTdbCommandList* SubCommands() const { return FSubCommands.get(); }
  const TTdbRltnIdxSet& UsedRelations() const { return FUsedRelations; }

  virtual TTplContext* GetContext() const { return FContext.get(); }
  // This command as a query; nullptr for any other. Asked for each row of
  // a correlated UPDATE, where a type query would cost more.
  virtual TTdbQuery* AsQuery() { return nullptr; }
  virtual TTdbAccessorSet* GetAccessors() const { return FAccessorSet.get(); }
  // Replaces sub-queries by placeholders and makes sub-commands of them;
  // 0 or a negative code.
  virtual int16_t SplitSubQueries() { return 0; }
  // Gives the placeholders the names of the sub-commands' results.
  virtual void RenameSplitTables() {}
  // Whether ColumnName belongs to an enclosing query; Variable then
  // carries its value.
  virtual bool ResolveOuterReference(std::u16string_view ColumnName, TTdbSqlVariable*& Variable);
  virtual int16_t PrepareResult(TTdbSqlVariableList& Parameters);
  // Opens the tables the command works on and builds its context.
  virtual int16_t OpenTables() = 0;
  // Sub-commands, then RenameSplitTables, OpenTables, parameter binding,
  // the first preparation phase and PrepareResult; 0 or a negative code.
  virtual int16_t SetupTables(TTdbSqlVariableList& Parameters);
  // The second preparation phase, then the sub-commands'; 0, -64 (engine
  // error) or -102 (any other failure).
  virtual int16_t InitExecution();
  virtual void UpdateParameterValues(const TTdbSqlVariableList& Parameters);
  // Runs the sub-commands; their summed results.
  virtual int32_t Execute();
  // Frees the context, its accessors and the sub-commands.
  virtual void Unprepare();
  virtual void GetTouchedRelations(TTdbTouchedRelations& Relations);

  // The sub-command made for Query, whose parent command becomes Parent.
  void AddSubQuery(TTdbSqlQuery& Query, TTdbSqlCommand* Parent);
  // The standard name of the result relation of sub-command Index.
  std::u16string GetSubResultName(int32_t Index) const;

 protected:
  TCheckForOuterReferenceEvent OuterReferenceResolver();
  // Searches the full-text index for every CONTAINS of Condition (nullptr:
  // none) before rows are read. 0, or minus the engine error (last error
  // set; a failed search leaves its own error there), -52 otherwise.
  // Found, when given, tells whether the condition holds any full-text
  // predicate at all.
  int16_t RunFulltextSearches(TTdbSearchCondition* Condition, bool* Found = nullptr);
  // Runs Step, whose callees throw the engine's failures, and answers its
  // status instead: an engine failure becomes the last error and minus its
  // code, any other failure last error 52 with its text and -52. An
  // operation that answers a status lets no exception pass this way.
  template <typename TStep>
  auto Answer(TStep&& Step) -> decltype(Step()) {
    try {
      return Step();
    } catch (...) {
      return Failed(std::current_exception());
    }
  }
  // The last error and status of a caught failure, as Answer gives them.
  int16_t Failed(std::exception_ptr Failure);

  TTdbCatalog& FCatalog;
  std::unique_ptr<TTdbSqlCommand> FOwnedSqlCommand;
  TTdbSqlCommand* FSqlCommand;
  TTdbRltnIdxSet FUsedRelations;
  std::unique_ptr<TTdbAccessorSet> FAccessorSet;
  std::unique_ptr<TTplContext> FContext;
  // Declared last: sub-commands go before the trees they borrow.
  std::unique_ptr<TTdbCommandList> FSubCommands;
};

class TTdbDmlCommand : public TTdbCommand {
 public:
  using TTdbCommand::TTdbCommand;
};

class TTdbCommandList {
 public:
  TTdbCommandList() = default;
  ~TTdbCommandList();
  TTdbCommandList(const TTdbCommandList&) = delete;
  TTdbCommandList& operator=(const TTdbCommandList&) = delete;

  int32_t CommandCount() const { return static_cast<int32_t>(FCommands.size()); }
  TTdbCommand* GetCommand(int32_t Index) const { return FCommands.at(Index).get(); }
  // Makes the command for the tree's class and appends it; a tree of
  // another class is handed back (not added).
  std::unique_ptr<TTdbSqlCommand> AddSqlCommand(TTdbCatalog& Catalog,
                                                std::unique_ptr<TTdbSqlCommand> SqlCommand);
  // The same over a borrowed tree; false when no command kind fits.
  bool AddBorrowedSqlCommand(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand);
  void Clear();

  // Each step on every command in order, stopping at the first negative
  // result (answered); else the last command's result.
  int16_t SplitCommands();
  int16_t SetupTables(TTdbSqlVariableList& Parameters);
  int16_t InitExecution();
  // Runs the commands in order, skipping correlated queries (their outer
  // command runs them); the first negative result, else the sum.
  int32_t Execute();
  void UpdateParameterValues(const TTdbSqlVariableList& Parameters);
  void Unprepare();
  void GetTouchedRelations(TTdbTouchedRelations& Relations);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);

 private:
  std::vector<std::unique_ptr<TTdbCommand>> FCommands;
};

class TTdbStatement {
 public:
  explicit TTdbStatement(TTdbCatalog& Catalog);
  ~TTdbStatement();
  TTdbStatement(const TTdbStatement&) = delete;
  TTdbStatement& operator=(const TTdbStatement&) = delete;

  TTdbCatalog& Catalog() const { return FCatalog; }
  TTdbCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TTdbCursorType Value) { FRequestedCursorType = Value; }
  int32_t LastErrorRow() const { return FLastErrorRow; }
  int32_t LastErrorCol() const { return FLastErrorCol; }
  TTdbSqlVariableList& Parameters() { return *FParameters; }
  TTdbCommandList& Commands() { return *FCommands; }

  // Parses Text into commands (the old ones discarded, a prepared
  // statement unprepared first). 0, or -59 on a syntax error with its row
  // and column kept; the commands parsed before it stay.
  int16_t SetText(std::u16string_view Text);
  // One command over an already built tree, which the statement takes.
  void SetSqlCommand(std::unique_ptr<TTdbSqlCommand> SqlCommand);
  int16_t SetCompat(int16_t Compat);
  // Declares a parameter by column type code and size; -71 for a name
  // declared already.
  int16_t AddParameter(std::u16string_view ParamName, int8_t ParamType, int32_t ParamSpec);
  void ClearParams();
  // The value as text; Size -1 makes it NULL, a binary parameter takes
  // Size bytes of Value. -43 unknown name or value that does not convert,
  // -100 an engine error while converting.
  int16_t SetParamValue(std::u16string_view Name, std::u16string_view Value, int32_t Size);
  // A binary parameter's bytes.
  int16_t SetParamBytes(std::u16string_view Name, std::span<const uint8_t> Value);
  // A typed value, copied; -43 for an unknown name.
  int16_t SetParamValue(std::u16string_view Name, const TTdbDataValue& Value,
                        const TTdbDataType* DataType);
  int16_t Prepare();
  bool IsPrepared() const { return FPrepared; }
  int32_t Execute();
  void Unprepare();

  // The result relation of the last SELECT command; 0 when none.
  TTdbRltnIdx ResultRltnIdx() const;
  // The index that orders it; 255 none, 0 without SELECT command.
  int16_t ResultIndexNo() const;

 private:
  TTdbCatalog& FCatalog;
  TTdbCursorType FRequestedCursorType = tctUnspecified;
  int16_t FCompat = 0;
  std::unique_ptr<TTdbSqlVariableList> FParameters;
  std::unique_ptr<TTdbCommandList> FCommands;
  int32_t FLastErrorRow = 0;
  int32_t FLastErrorCol = 0;
  bool FPrepared = false;
};

}  // namespace tdb
