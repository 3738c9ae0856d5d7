// What the tables layer asks of the query engine's catalog, and what the
// catalog asks of a base table. Declared here so that the base table can
// reach the catalog and the catalog's unlock thread can reach the tables
// while the layers still link only downward: the query engine implements
// ITdbCatalog, the base table implements ITdbDeferredUnlock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/core/TdbCommon.h"

namespace tdb {

class TTdbRelation;

// Milliseconds since some start, wrapping at 2^32.
using TTdbTickSource = std::function<uint32_t()>;
// The process's monotonic millisecond tick count.
uint32_t TdbTickCount();

// A table whose lock-file lock is released lazily. CheckUnlock is called
// by the catalog's unlock thread while it holds the session's work lock, or
// by the session's own thread before it waits for another table; it must not
// wait long.
class ITdbDeferredUnlock {
 public:
  // Ticks: the current millisecond tick count (wraps). Now: without waiting
  // for the release delay.
  virtual void CheckUnlock(uint32_t Ticks, bool Now) = 0;

 protected:
  ~ITdbDeferredUnlock() = default;
};

// The catalog of one session: its open relations by relation index.
class ITdbCatalog {
 public:
  // The first open relation (scanning 1..254) whose IsSameTableName holds;
  // 0 when none is open.
  virtual TTdbRltnIdx FindRltnIdx(std::u16string_view TableName) = 0;
  // Opens the table file at StoragePath (Open, then Setup) in a free
  // relation index; the index, or a negative result with the last error
  // set (35 a table of that name is open).
  virtual int16_t OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                            uint16_t Rights, bool WithRelTables, bool Force, bool Internal) = 0;
  // The relation of RltnIdx; none for 0 or less or an empty slot.
  virtual TTdbRelation* GetRelation(TTdbRltnIdx RltnIdx) = 0;
  // A waiting read lock on every relation of the set, in index order; on a
  // refusal the locks taken so far are ended again and its result answered.
  virtual int16_t WaitReadFiles(const TTdbRltnIdxSet& Set) = 0;
  // Ends the read lock of every relation of the set, in index order,
  // stopping at the first non-zero result, which it answers.
  virtual int16_t EndReadFiles(const TTdbRltnIdxSet& Set) = 0;

 protected:
  ~ITdbCatalog() = default;
};

}  // namespace tdb
