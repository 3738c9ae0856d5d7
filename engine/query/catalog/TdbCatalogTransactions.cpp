#include "engine/core/TdbErrorCodes.h"
#include "engine/query/catalog/TdbCatalog.h"

#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbTransactionCommit.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Transactions

int16_t TTdbCatalog::BeginTransaction() {
  if (FServices.IsolationLevel() != tilNone)
    return FServices.SetLastError(kTdbeTransactionRunning, u"");
  FServices.SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TTdbCatalog::EndTransaction(bool Commit) {
  if (FServices.IsolationLevel() == tilNone) return 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && (relation->CountReadLocks() > 0 || relation->CountWriteLocks() > 1))
      return FServices.SetLastError(kTdbeTableHasLocks, {FormatArg(relation->StdName())});
  }
  FServices.SetIsolationLevel(tilNone);
  // Every table is finished and unlocked even after a failure: a table
  // left out would keep its changes pending and its lock held.
  int16_t first = 0;
  auto keep = [&first](int16_t Result) {
    if (Result < 0 && first == 0) first = Result;
  };
  std::vector<TTdbBaseTable*> tables;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i));
    if (table != nullptr && table->Active()) tables.push_back(table);
  }
  if (Commit) {
    // All the tables or none: a process that dies half way through must
    // not leave some committed and the others rolled back.
    try {
      keep(TdbCommitTables(FServices, tables));
    } catch (const ETdbEngine& E) {
      keep(FServices.SetLastError(E));
    }
  } else {
    for (TTdbBaseTable* table : tables) {
      try {
        keep(table->UndoModifications());
      } catch (const ETdbEngine& E) {
        keep(FServices.SetLastError(E));
      }
    }
  }
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr || relation->CountWriteLocks() <= 0) continue;
    try {
      keep(relation->EndWrite());
    } catch (const ETdbEngine& E) {
      keep(FServices.SetLastError(E));
    }
  }
  return first;
}

}  // namespace tdb
