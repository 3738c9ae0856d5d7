// Execution of the data definition commands: CREATE TABLE, CREATE INDEX,
// CREATE FULLTEXTINDEX, ALTER TABLE, UPDATE INDEX and DROP. Each works
// through the catalog and the physical table, which take the locks they
// need; the statement does not lock the target table.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/query/sql/TdbSqlStatement.h"

namespace tdb {

class TTdbCatalog;
class TTdbSqlCommand;

class TTdbDdlCommand : public TTdbCommand {
 public:
  // Tree: a parsed data definition command; both outlive the command.
  TTdbDdlCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree)
      : TTdbCommand(Catalog, Tree), FTree(Tree) {}
  // The command owns the tree.
  TTdbDdlCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> Tree)
      : TTdbCommand(Catalog, std::move(Tree)), FTree(*FSqlCommand) {}

  // Opens the target table when the command needs it open (CREATE INDEX,
  // ALTER TABLE, UPDATE INDEX, DROP); 0 or the negative opening result.
  int16_t OpenTables() override;
  // The command's answer: 0 or a count, or a negative error with the last
  // error set.
  int32_t Execute() override;
  // Nothing to bind: the trees hold no parameters.
  int16_t SetupTables(TTdbSqlVariableList&) override { return OpenTables(); }
  int16_t InitExecution() override { return 0; }
  // The target table is managed: the command takes its own locks.
  void GetTouchedRelations(TTdbTouchedRelations& Relations) override;

 private:
  int16_t CreateTable();
  int16_t CreateIndex();
  int16_t CreateFulltextIndex();
  int16_t AlterTable();
  int16_t UpdateIndex();
  int16_t Drop();

  TTdbSqlCommand& FTree;
};

}  // namespace tdb
