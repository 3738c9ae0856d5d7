// The catalog of a session: the relations it has open, by relation index
// 1..254, entered in the process-wide relation handle table under
// (session, index); read-lock sets over several relations; the session's
// transactions; and the unlock thread that releases idle table locks.
//
// Ownership: the catalog owns the relations it registers and frees them
// with FreeRelation or when it is destroyed.
//
// Threads: the session's thread calls every operation. The unlock thread
// runs every 5 ms: under the relation-list lock it reads the tick count
// once and calls CheckUnlock of every registered relation that implements
// ITdbDeferredUnlock, ignoring exceptions. AddRelation and FreeRelation
// take the same lock, so a relation is never freed while the unlock
// thread uses it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/core/TdbCommon.h"
#include "engine/tables/TdbQueryServices.h"

namespace tdb {

class TTdbRelation;
class TTdbServices;

class TTdbCatalog final : public ITdbCatalog {
 public:
  static constexpr int32_t kUnlockPeriodMs = 5;

  // Services: the session's, outliving the catalog. The catalog installs
  // its FindRltnIdx and CalcRltnHdl there. Ticks: the clock of the unlock
  // thread (the process's tick count when empty).
  explicit TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks = {});
  // Ends the unlock thread, then frees every relation.
  ~TTdbCatalog();
  TTdbCatalog(const TTdbCatalog&) = delete;
  TTdbCatalog& operator=(const TTdbCatalog&) = delete;

  TTdbServices& Services() const { return FServices; }

  // ---- Relation slots.

  TTdbRltnIdx FindRltnIdx(std::u16string_view TableName) override;
  // (session handle - 1) * 256 + RltnIdx.
  int16_t CalcRltnHdl(TTdbRltnIdx RltnIdx) const;
  TTdbRelation* GetRelation(TTdbRltnIdx RltnIdx) override;
  bool IsValidRltnIdx(TTdbRltnIdx RltnIdx) { return GetRelation(RltnIdx) != nullptr; }
  // Registers Relation in the first free index, gives it that index and
  // enters it in the relation handle table; the index, or -94 (error 94)
  // when all 254 are taken (Relation then stays the caller's).
  int16_t AddRelation(std::unique_ptr<TTdbRelation>& Relation);
  // Removes the relation from the handle table and the catalog and frees
  // it; nothing for an empty slot.
  void FreeRelation(TTdbRltnIdx RltnIdx);
  // The indexes of the registered relations.
  const TTdbRltnIdxSet& LegalFiles() const { return FLegalFiles; }

  // ---- Opening tables.

  // Opens the data file at StoragePath as a new base table in a free slot
  // (Open, then Setup) and answers its index. -35 when a table of that
  // name is open already. A refusal of write access (-115) is tried once
  // more without write rights. A failed open leaves no slot taken.
  // WithRelTables and Internal are kept for relation tables.
  int16_t OpenTable(std::u16string_view StoragePath, std::u16string_view Key, uint16_t Rights,
                    bool WithRelTables, bool Force, bool Internal);
  // The index of the open table of that name, else OpenTable. A missing
  // file (-37) is tried once more read-only unless MustBeWritable; while
  // the key is refused (-38) the services' PasswordCallback is asked for
  // another until it declines.
  int16_t TryOpenTable(std::u16string_view TableName, std::u16string_view Key, uint16_t Rights,
                       bool WithRelTables, bool MustBeWritable);

  // ---- Read-lock sets.

  int16_t WaitReadFiles(const TTdbRltnIdxSet& Set) override;
  int16_t EndReadFiles(const TTdbRltnIdxSet& Set) override;

  // ---- Transactions.

  // -183 when one runs already; else the isolation level becomes
  // tilReadCommited. 0.
  int16_t BeginTransaction();
  // Nothing at tilNone. -170 while a relation holds read locks or more
  // than one write lock. Else the level goes back to tilNone and every
  // relation's remaining write lock is ended. Commit is kept for the
  // roll-back of the base tables' logs.
  int16_t EndTransaction(bool Commit);

  // ---- Unlock thread.

  // Starts the thread (nothing when it runs).
  void StartUnlockThread();
  // Ends it and waits for it (nothing when it does not run).
  void StopUnlockThread();
  // One round of the thread: the tick count once, then CheckUnlock of
  // every relation that takes it.
  void CheckUnlockRound();

 private:
  void UnlockThreadLoop();

  TTdbServices& FServices;
  TTdbTickSource FTicks;
  // Guards the slots against the unlock thread; re-entrant because freeing
  // a relation may close tables that free further relations.
  std::recursive_mutex FRelationsLock;
  std::array<std::unique_ptr<TTdbRelation>, kTdbMaxRltnIdx + 1> FRelations;  // by index
  TTdbRltnIdxSet FLegalFiles;

  std::thread FUnlockThread;
  std::mutex FStopLock;
  std::condition_variable FStopSignal;
  bool FStopRequested = false;
};

// ---------------------------------------------------------------------------
// The accessor set: at most one record accessor per relation index of a
// catalog, the order in which they were added (which doubles as the set's
// lock vector) and a primary relation. The catalog keeps one as its own
// accessors; statements, contexts of the procedural language and cursor
// contexts own further sets through which expressions reach the current
// record of each table they name.
//
// Ownership: the set owns the accessors stored in it (ForgetAll drops them
// without freeing); the catalog is shared and outlives the set.

class TTdbAccessor;

class TTdbAccessorSet {
 public:
  TTdbAccessorSet(TTdbCatalog* Catalog, bool IsDefault);
  // Not default, with Accessor added.
  static std::unique_ptr<TTdbAccessorSet> CreateWithAccessor(
      TTdbCatalog* Catalog, std::unique_ptr<TTdbAccessor> Accessor);
  // Frees the accessors (Clear).
  ~TTdbAccessorSet();
  TTdbAccessorSet(const TTdbAccessorSet&) = delete;
  TTdbAccessorSet& operator=(const TTdbAccessorSet&) = delete;

  TTdbCatalog* Catalog() const { return FCatalog; }
  bool IsDefault() const { return FDefault; }
  const TTdbRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  int32_t AccessorCount() const { return FAccessorCount; }
  TTdbRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetPrimaryRltnIdx(TTdbRltnIdx RltnIdx) { FPrimaryRltnIdx = RltnIdx; }
  // The accessor of the primary relation; nullptr when the primary is 0 or
  // below.
  TTdbAccessor* PrimaryAccessor() const;
  // The catalog's relation handle of the primary.
  int16_t PrimaryRltnHdl() const;
  // The first AccessorCount entries of the vector.
  TTdbRltnIdxSet RltnIdxSet() const;

  // Stores Accessor under its relation index (an accessor stored there
  // already is replaced without being freed: its owner must have taken it
  // back), appends the index to the vector, makes it the primary when the
  // set was empty. The same index may appear twice in the vector.
  void AddAccessor(std::unique_ptr<TTdbAccessor> Accessor);
  // Removes the first used vector entry equal to RltnIdx (later entries
  // move down), then frees the accessor of RltnIdx, listed or not.
  void DeleteAccessor(TTdbRltnIdx RltnIdx);
  // Frees every accessor; count and primary 0, the vector stays.
  void Clear();
  // Forgets every accessor without freeing it (their owners are
  // elsewhere); count 0, vector and primary stay.
  void ForgetAll();
  // nullptr outside 1..254 or for an empty place.
  TTdbAccessor* GetAccessor(TTdbRltnIdx RltnIdx) const;
  // The accessor of vector entry Index (from 0); nullptr outside the used
  // entries.
  TTdbAccessor* GetAccessorAt(int32_t Index) const;
  // The first of all 254 vector entries equal to RltnIdx (from 0);
  // AccessorCount when there is none.
  int32_t RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const;
  // Replaces all 254 entries; the count stays.
  void SetOrder(const TTdbRltnIdxVector& Vector) { FRltnIdxVector = Vector; }

  // The column FieldName ("column" or "table.column") among the set's own
  // relations (ascending index; a named table must be one of them).
  // Otherwise, with DeepSearch, among all the catalog's relations: a base
  // column (B, F) found there is mapped to the first column, in vector
  // order of the set's accessors, that is taken from it; when none is,
  // false with RltnIdx and FieldNo left at the base column.
  bool FindField(std::u16string_view FieldName, bool DeepSearch, bool CaseSensitive,
                 TTdbRltnIdx& RltnIdx, int16_t& FieldNo) const;

 private:
  // The search of one relation set.
  bool FindFieldIn(std::u16string_view FieldName, const TTdbRltnIdxSet& Set, bool CaseSensitive,
                   TTdbRltnIdx& RltnIdx, int16_t& FieldNo) const;
  TTdbRelation* RelationOf(TTdbRltnIdx RltnIdx) const;

  TTdbCatalog* FCatalog;
  bool FDefault;
  std::array<std::unique_ptr<TTdbAccessor>, kTdbMaxRltnIdx + 1> FAccessors;  // by index
  TTdbRltnIdxVector FRltnIdxVector{};
  int32_t FAccessorCount = 0;
  TTdbRltnIdx FPrimaryRltnIdx = 0;
};

}  // namespace tdb
