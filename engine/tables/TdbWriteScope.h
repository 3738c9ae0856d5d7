// One call that acknowledges many record writes at once: an SQL statement,
// a batch move. Outside a transaction every record write reaches the
// operating system's files before it is acknowledged; inside a scope the
// tables it wrote reach them when the outermost scope ends, once for the
// whole call instead of once per record.
//
// Scopes belong to the thread that opens them and nest; only the outermost
// one flushes. The tables of one scope are stored all or none: each
// table's redo record is written first, and when one fails the others are
// taken back. The records are tied to a commit marker made once all of
// them are written (TdbPageRedo.h), so that a process killed in between
// leaves none of them to replay.
#pragma once

#include <cstdint>
#include <vector>

namespace tdb {

class TTdbBaseTable;

class TTdbWriteScope {
 public:
  TTdbWriteScope();
  // Closes the scope when Close was not called (a failure then stays in the
  // tables' last errors only).
  ~TTdbWriteScope();
  TTdbWriteScope(const TTdbWriteScope&) = delete;
  TTdbWriteScope& operator=(const TTdbWriteScope&) = delete;

  // Ends the scope. The outermost flushes every table written in it: 0, or
  // the first failure (negated engine code, the last error of that table's
  // session set). The tables' writes are stored all or none: on a failure
  // every table's unflushed changes are dropped.
  int16_t Close();
  // A call inside the scope failed half way (what it wrote is not to be
  // kept): the outermost scope of the thread drops every table's unflushed
  // changes at its end and fails (-3, the last error left as it is).
  static void Fail();

  // True when a scope is open on this thread: what a call writes now is
  // stored when the outermost scope ends, or dropped with all of it.
  static bool Open();
  // For the base table: true when a scope is open on this thread, which
  // then flushes Table when it ends.
  static bool Defer(TTdbBaseTable& Table);
  // For the base table, before it is taken for exclusive use, which writes
  // its files directly, where no scope can take a write back: when this
  // thread's scope holds writes of Table, every table's writes held so far
  // are stored now, all or none. 0, or the failure (negated engine code,
  // the last error set): the writes are dropped, and the scope fails at its
  // end as Fail makes it.
  static int16_t StoreBefore(TTdbBaseTable& Table);
  // For the base table: true when the scope that holds Table's writes
  // holds another table's of the same session too.
  static bool HeldWithOthers(const TTdbBaseTable& Table);
  // A table that closes, or whose writes a release of its lock stored on
  // their own, leaves every scope.
  static void Forget(TTdbBaseTable& Table);

 private:
  bool FOpen = true;
  // Takes this thread's tables from the list and stores their writes, or,
  // when Failed, drops them: 0 or the failure.
  static int16_t StoreDeferred(bool Failed);
  static int16_t FlushAll(const std::vector<TTdbBaseTable*>& Tables);
};

}  // namespace tdb
