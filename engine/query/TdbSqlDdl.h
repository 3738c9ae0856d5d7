// Execution of the data definition commands: CREATE TABLE, CREATE INDEX,
// CREATE FULLTEXTINDEX, ALTER TABLE, UPDATE INDEX and DROP. Each works
// through the catalog and the physical table, which take the locks they
// need; the statement does not lock the target table.
#pragma once

#include <cstdint>

namespace tdb {

class TTdbCatalog;
class TTdbSqlCommand;

class TTdbDdlCommand {
 public:
  // Tree: a parsed data definition command; both outlive the command.
  TTdbDdlCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree) : FCatalog(Catalog), FTree(Tree) {}

  // Opens the target table when the command needs it open (CREATE INDEX,
  // ALTER TABLE, UPDATE INDEX, DROP); 0 or the negative opening result.
  int16_t OpenTables();
  // The command's answer: 0 or a count, or a negative error with the last
  // error set.
  int16_t Execute();

 private:
  int16_t CreateTable();
  int16_t CreateIndex();
  int16_t CreateFulltextIndex();
  int16_t AlterTable();
  int16_t UpdateIndex();
  int16_t Drop();

  TTdbCatalog& FCatalog;
  TTdbSqlCommand& FTree;
};

}  // namespace tdb
