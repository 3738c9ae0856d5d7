// Commits a transaction over several tables whole: a process that dies at
// any point leaves every table with all of the transaction's changes or
// with none of them (the files of TdbCommitMarker.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

class TTdbBaseTable;
class TTdbServices;
class TdwFileSystem;

// Commits the running transaction of every table in Tables. A single table
// with a log commits as it always has; several first reach their files,
// then the marker makes them committed, then their logs are erased (or
// emptied for their tables' next transactions). 0, or the first failure
// (the last error set): every table is rolled back then.
int16_t TdbCommitTables(TTdbServices& Services, const std::vector<TTdbBaseTable*>& Tables);

// True when the log LogName (on Fs) belongs to a transaction whose marker
// stands: it was committed, and is to be erased, not rolled back.
// A number for a commit marker, unique among those that may stand at once.
uint64_t TdbNewCommitId();
// For a write scope over several tables: writes the marker Name of the call
// Id that makes the tied records of the redo files Redos stand together;
// with Sync it is forced to the disk with its directory. 0, or the failure
// (the last error set; nothing of it left).
int16_t TdbWriteScopeMarker(TTdbServices& Services, std::u16string_view Name, uint64_t Id,
                            const std::vector<std::u16string>& Redos, bool Sync);

bool TdbLogCommitted(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view LogName);
// Removes the link of the log LogName, which is gone or about to be made
// anew, and the marker it names once no other link names that marker.
void TdbSettleCommitLink(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view LogName);

}  // namespace tdb
