// Execution of INSERT ... VALUES, UPDATE and DELETE on one table through
// one accessor ("WriteCommand_Base") of the command's own context.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/query/TdbSqlStatement.h"

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTdbSqlCommand;
class TTdbSqlVariableList;
class TTplContext;

class TTdbWriteCommand : public TTdbDmlCommand {
 public:
  // Tree: a parsed INSERT, UPDATE or DELETE; both outlive the command.
  TTdbWriteCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree);
  // The command owns the tree.
  TTdbWriteCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> Tree);
  ~TTdbWriteCommand() override;

  // Opens the target table writable and builds the context; an INSERT
  // without values or with a column list of another length gives -64
  // (last error 57). 0 or the negative result.
  int16_t OpenTables() override;
  // Prepares the tree in the context, its parameters read from Parameters
  // (a list of the command's own when null); an engine error becomes the
  // last error and minus its code.
  int16_t Prepare(TTdbSqlVariableList* Parameters = nullptr);
  // INSERT: 1, or the negative post result (the record is cancelled).
  // UPDATE: the count of changed rows, -31 for a record that could not be
  // edited, -25 when an assignment or the post failed. DELETE: the count
  // of deleted records, -60 when the table could not be emptied.
  int32_t Execute() override;
  TTplContext* Context() const { return FContext.get(); }

  // The statement's steps: both preparation phases run at set-up.
  int16_t SetupTables(TTdbSqlVariableList& Parameters) override;
  int16_t InitExecution() override { return 0; }
  // The target table is written.
  void GetTouchedRelations(TTdbTouchedRelations& Relations) override;

 private:
  int16_t ExecuteInsert();
  int16_t ExecuteUpdate();
  int16_t ExecuteDelete();

  TTdbSqlCommand& FTree;
  std::unique_ptr<TTdbSqlVariableList> FVariables;
};

}  // namespace tdb
