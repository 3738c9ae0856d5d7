// Execution of INSERT, UPDATE and DELETE on one table through one accessor
// ("WriteCommand_Base") of the command's own context.
//
// Sub-queries run as sub-commands before the command: the source of an
// INSERT ... SELECT (copied through a cursor export), the sub-queries of an
// UPDATE's WHERE and SET (a SET sub-query is read through the first column
// of its result), and the rows a DELETE with WHERE removes (a live result
// over the table whose rows delete their base records). The split queries
// are kept by the command, so that a statement prepared again splits them
// again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql/TdbSqlStatement.h"

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTdbDataType;
class TTdbRelation;
class TTdbSqlCommand;
class TTdbSqlCondition;
class TTdbSqlQuery;
class TTdbSqlUpdateCommand;
class TTdbSqlVariableList;
class TTplContext;

class TTdbWriteCommand : public TTdbDmlCommand {
 public:
  // Tree: a parsed INSERT, UPDATE or DELETE; both outlive the command.
  TTdbWriteCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree);
  // The command owns the tree.
  TTdbWriteCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> Tree);
  ~TTdbWriteCommand() override;

  // INSERT ... SELECT: the source query; UPDATE: the WHERE's sub-queries,
  // then those of SET; DELETE with WHERE: the query of the table's rows
  // that match (a live result). 0 or a negative code.
  int16_t SplitSubQueries() override;
  // Names the placeholders after the sub-commands' results; a DELETE with
  // WHERE then works on its live result.
  void RenameSplitTables() override;
  // Opens the target table writable and builds the context; an INSERT
  // without values or with a column list of another length gives -64
  // (last error 57), and so does an INSERT ... SELECT whose column list
  // differs from the source's column count (without a list: more source
  // columns than the table has). 0 or the negative result.
  int16_t OpenTables() override;
  // Prepares the tree in the context, its parameters read from Parameters
  // (a list of the command's own when null); an engine error becomes the
  // last error and minus its code.
  int16_t Prepare(TTdbSqlVariableList* Parameters = nullptr);
  // The sub-commands run first. INSERT: 1, or the negative post result
  // (the record is cancelled); from a query the records copied, -10 for a
  // listed column the table lacks (last error 50), or the first failure.
  // UPDATE: the count of changed rows, -31 for a record that could not be
  // edited, -25 when an assignment or the post failed. DELETE: the count
  // of deleted records, -60 when the table could not be emptied.
  int32_t Execute() override;
  void Unprepare() override;
  TTplContext* Context() const { return FContext.get(); }

  // The statement's steps: both preparation phases run at set-up.
  int16_t SetupTables(TTdbSqlVariableList& Parameters) override;
  // The sub-commands' second phase.
  int16_t InitExecution() override;
  // The target table is written, the sub-commands' relations read.
  void GetTouchedRelations(TTdbTouchedRelations& Relations) override;

 private:
  int16_t ExecuteInsert();
  int32_t ExecuteInsertQuery();
  int32_t ExecuteUpdate();
  int32_t ExecuteDelete();
  // The result relation of sub-command Index; nullptr when none.
  TTdbRelation* SubResult(int32_t Index) const;
  // Recomputes a SET sub-query's result when it must be (or Always) and
  // puts its accessor on the first row. 0 (also for no row: the value is
  // NULL), or the negative result of reading that row, whose computed
  // columns are worked out then (the last error tells why).
  int16_t RefreshSetResult(int32_t Index, bool Always);
  // Condition: the condition that chooses an UPDATE's rows, prepared in
  // the context, kept or in Once (a condition of this run only). 0, or the
  // negative result of its full-text searches; an engine error raises.
  int16_t RowCondition(TTdbSqlUpdateCommand& Tree, std::unique_ptr<TTdbSqlCondition>& Once,
                       TTdbSqlCondition*& Condition);
  // The current types of the variables the tree was bound to.
  std::vector<const TTdbDataType*> ParameterTypes() const;

  TTdbSqlCommand& FTree;
  std::unique_ptr<TTdbSqlVariableList> FVariables;
  // The table the statement names (a DELETE's tree names its live result
  // once split).
  std::u16string FTargetName;
  // Queries taken out of the tree; sub-commands borrow them.
  std::vector<std::unique_ptr<TTdbSqlQuery>> FSplitQueries;
  // UPDATE: the SET positions whose sub-queries were split, in order.
  std::vector<int32_t> FSetPositions;
  // UPDATE: the number of the WHERE's sub-queries.
  int32_t FWhereSubQueryCount = 0;
  // The variables Prepare bound the tree to.
  TTdbSqlVariableList* FBoundVariables = nullptr;
  // UPDATE: the WHERE prepared for the rows' choice, kept from run to run
  // of a prepared statement where a run adds nothing of its own to it (no
  // CONTAINS hit sets, no sub-query results) until the tree is prepared
  // again; FKeptTypes are the parameter types it was prepared for. The
  // index and the range are chosen again at every run.
  std::unique_ptr<TTdbSqlCondition> FKeptCondition;
  std::vector<const TTdbDataType*> FKeptTypes;
};

}  // namespace tdb
