// Execution of INSERT ... VALUES, UPDATE and DELETE on one table through
// one accessor ("WriteCommand_Base") of the command's own context.
#pragma once

#include <cstdint>
#include <memory>

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTdbSqlCommand;
class TTdbSqlVariableList;
class TTplContext;

class TTdbWriteCommand {
 public:
  // Tree: a parsed INSERT, UPDATE or DELETE; both outlive the command.
  TTdbWriteCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree);
  ~TTdbWriteCommand();
  TTdbWriteCommand(const TTdbWriteCommand&) = delete;
  TTdbWriteCommand& operator=(const TTdbWriteCommand&) = delete;

  // Opens the target table writable and builds the context; an INSERT
  // without values or with a column list of another length gives -64
  // (last error 57). 0 or the negative result.
  int16_t OpenTables();
  // Prepares the tree in the context; an engine error becomes the last
  // error and minus its code.
  int16_t Prepare();
  // INSERT: 1, or the negative post result (the record is cancelled).
  // UPDATE: the count of changed rows, -31 for a record that could not be
  // edited, -25 when an assignment or the post failed. DELETE: the count
  // of deleted records, -60 when the table could not be emptied.
  int16_t Execute();
  TTplContext* Context() const { return FContext.get(); }

 private:
  int16_t ExecuteInsert();
  int16_t ExecuteUpdate();
  int16_t ExecuteDelete();

  TTdbCatalog& FCatalog;
  TTdbSqlCommand& FTree;
  std::unique_ptr<TTdbSqlVariableList> FVariables;
  std::unique_ptr<TTdbAccessorSet> FAccessors;
  std::unique_ptr<TTplContext> FContext;
};

}  // namespace tdb
