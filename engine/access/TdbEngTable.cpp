/*
 * Serves table cursors by number: a routine takes a 16-bit handle and acts on a cursor held in the
 * local cursor table, or passes the request to the server session that the handle names. Most
 * routines hand Route two lambdas, one for each case, often through Remote16 or Remote32, which
 * build the server half from a request number and an argument writer. TdbTableCreate fills a slot
 * and TdbTableDelete empties it; in between, the cursor keeps position, index, range, filter and
 * open edit from call to call, so the order of calls matters. Failures come back mostly as
 * negative codes, though some exceptions pass through to the caller.
 */
#include "engine/access/TdbEngTable.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFiles.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// A slot of the cursor table: the cursor with the session it belongs to.
// Releasing the slot (the handle, or the session's handles) closes it.
class TTdbCursorSlot final : public ITdbHandleObject {
 public:
  // Takes ownership of the cursor. The session handle is stored beside it so that the slot can
  // name its session without asking the cursor.
  TTdbCursorSlot(int16_t SessHdl, std::unique_ptr<TTdbCursor> Cursor)
      : FSessHdl(SessHdl), FCursor(std::move(Cursor)) {}
  ~TTdbCursorSlot() override {
    try {
      // The body of a destructor runs before the members are destroyed, so the cursor is closed
      // while FCursor still owns it and is freed directly afterwards.
      FCursor->Close();
    } catch (...) {
      // Destructors never throw; the cursor goes in any case.
    }
  }
  int16_t SessionHdl() const override { return FSessHdl; }
  TTdbCursor& Cursor() const { return *FCursor; }

 private:
  int16_t FSessHdl;
  std::unique_ptr<TTdbCursor> FCursor;
};

// The frame of every routine: -101 for a handle that names no cursor; a
// server handle goes to Remote with the server's handle.
template <typename TWork, typename TRemote>
int32_t Route(int16_t TableHdl, TWork&& Work, TRemote&& Remote) {
  // Handles from 256 up carry the session in the upper part: 517 gives 517 / 256 = session 2, with
  // 5 left as the server's own handle. Zero and negative handles take the local path below, where
  // TdbGetCursor refuses them.
  if (TableHdl >= 256) {
    if (TableHdlKind(TableHdl) != THdlKind::Remote) return kTdbrInvalidTable.Value();
    TTdbRemoteSession* remote = GetRemoteSession(static_cast<int16_t>(TableHdl / 256));
    // The session may have gone while the program still holds one of its handles; such a handle is
    // answered like any other that names no cursor.
    if (remote == nullptr) return kTdbrInvalidTable.Value();
    // The handle is passed on whole, session part included. The remote lambdas rely on this: they
    // compare it in SameServer, or call other routines of this interface with the same TableHdl.
    return Remote(*remote, TableHdl);
  }
  // A local handle is valid exactly when its slot holds a cursor: one look
  // into the cursor table, as every row of a walk passes here.
  TTdbCursor* cursor = TdbGetCursor(TableHdl);
  if (cursor == nullptr) return kTdbrInvalidTable.Value();
  // The scope is a named local so that it lasts until Work has returned. It is made from the
  // session and not from the cursor, which Work may destroy, as TdbTableDelete does.
  const TTdbWorkScope work = TdbWorkOf(cursor->Session());
  return Work(*cursor);
}

// A routine whose server form sends T and the arguments Write puts.
template <typename TWork>
TTdbResult Remote16(int16_t TableHdl, int16_t RequestNo, TWork&& Work,
                    const std::function<void(TTdbFormatter&)>& Write = {}) {
  // The result is cut to 16 bits, so this form suits codes, flags and small counts. A record
  // number must go through Remote32: 70000 would come out here as 70000 - 65536 = 4464.
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl, [&](TTdbCursor& Cursor) -> int32_t { return Work(Cursor); },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        // Write is an empty function for a request without arguments. Where it is given, it must
        // put the arguments in the order and width in which the server reads them, so a change to
        // a writer changes the protocol.
        return Remote.TableRequest(RequestNo, Handle, Write);
      })));
}

// The counterpart of Remote16 for record numbers, row counts and distances moved. The result is
// not narrowed, and the closing true in the request is the one difference in what TableRequest is
// given.
template <typename TWork>
int32_t Remote32(int16_t TableHdl, int16_t RequestNo, TWork&& Work,
                 const std::function<void(TTdbFormatter&)>& Write = {}) {
  return Route(
      TableHdl, [&](TTdbCursor& Cursor) -> int32_t { return Work(Cursor); },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableRequest(RequestNo, Handle, Write, true);
      });
}

// Whether Handle is a cursor of the server session of the server cursor
// Other.
bool SameServer(int16_t Handle, int16_t Other) {
  // Two handles share a server when their session parts agree: 517 and 530 both give 2, while 773
  // gives 3. The test of the kind comes first, so a local or invalid handle never counts as
  // belonging to a server.
  return TableHdlKind(Handle) == THdlKind::Remote && Handle / 256 == Other / 256;
}

// Errors are recorded with the services of the cursor's own session, so that the program finds
// them under the session whose call failed.
TTdbServices& ServicesOf(TTdbCursor& Cursor) {
  return Cursor.Session().Services();
}

// The index of that name among the relation's slots; -1 when none.
TTdbIndexNo FindIndexNo(TTdbRelation& Relation, std::u16string_view Name) {
  // Any negative answer becomes -1, so callers need to test only for a number below 0.
  const int16_t no = Relation.GetIndexNo(Name);
  return no < 0 ? TTdbIndexNo{-1} : static_cast<TTdbIndexNo>(no);
}

// Tells whether a buffer of Size bytes cannot hold one whole record of the cursor. A longer buffer
// is accepted; the routines that read or write records test this before the cursor touches the
// bytes.
bool TooShort(size_t Size, TTdbCursor& Cursor) {
  return Size < static_cast<size_t>(Cursor.GetRecordSize());
}

}  // namespace

// The pointer is borrowed: the slot owns the cursor, and releasing the handle ends its life.
// Handles outside 1..kMaxLocalHandle give nullptr, which covers server handles as well.
TTdbCursor* TdbGetCursor(int16_t TableHdl) {
  if (TableHdl < 1 || TableHdl > TTdbHandleTable::kMaxLocalHandle) return nullptr;
  // Every row of a walk asks: the slot's exact class is one compare where a
  // cast searches the class tree.
  ITdbHandleObject* object = TdbCursorSlot(TableHdl);
  // TTdbCursorSlot is final, so comparing the exact class accepts the same objects as a
  // dynamic_cast would, and it makes the static_cast below valid. If a class were ever derived
  // from the slot, its objects would be refused here.
  if (object == nullptr || typeid(*object) != typeid(TTdbCursorSlot)) return nullptr;
  return &static_cast<TTdbCursorSlot*>(object)->Cursor();
}

// ---------------------------------------------------------------------------

TTdbResult TdbTableCreate(int16_t RltnHdl, std::u16string_view Name) {
  // The kind decides who opens the cursor. An invalid handle ends here, a server's relation is
  // opened by that server, and a local one goes on below the switch.
  switch (RltnHdlKind(RltnHdl)) {
    case THdlKind::Invalid:
      return kTdbrInvalidRelation;
    case THdlKind::Remote: {
      TTdbRemoteSession* remote = GetRemoteSession(TRelationList::GetSessionHandle(RltnHdl));
      if (remote == nullptr) return kTdbrInvalidRelation;
      return TTdbResult(remote->TableCreate(RltnHdl, Name));
    }
    case THdlKind::Local:
      break;
  }
  // A relation handle holds both parts needed here: the session, and the index of the relation
  // within that session's catalog.
  const int16_t sessHdl = TRelationList::GetSessionHandle(RltnHdl);
  TTdbLocalSession* session = GetLocalSessionOf(sessHdl);
  if (session == nullptr) return kTdbrInvalidRelation;
  const TTdbWorkScope work = TdbWorkOf(*session);
  const TTdbRltnIdx rltnIdx = TRelationList::GetRltnIdx(RltnHdl);
  // A cursor whose opening raises is freed inside Allocate: the slot stays
  // empty and the exception reaches the caller.
  return TdbCursorTable().Allocate([&](int16_t Handle) -> std::unique_ptr<ITdbHandleObject> {
    // The cursor learns its own handle at construction, so it has to be built inside the callback,
    // once Allocate has picked the slot.
    auto cursor = std::make_unique<TTdbCursor>(Handle, *session, rltnIdx, Name);
    // Gives the cursor a way to turn the handle of another cursor into that cursor, as links
    // between master and detail need. It is set before Open so that it is already there while the
    // cursor opens.
    cursor->OnFindCursor = TdbGetCursor;
    cursor->Open();
    // The slot is made only after Open has succeeded. A cursor that fails to open is therefore
    // freed without the Close that the slot's destructor would call.
    return std::make_unique<TTdbCursorSlot>(sessHdl, std::move(cursor));
  });
}

TTdbResult TdbTableDelete(int16_t TableHdl) {
  return Remote16(TableHdl, 3001, [&](TTdbCursor& Cursor) -> int32_t {
    // Catalog and flag are fetched first because Release destroys the cursor. After that line
    // Cursor is a dangling reference, and only the two locals may be used.
    TTdbCatalog& catalog = Cursor.Catalog();
    const bool temporary = Cursor.Relation().Temporary;
    TdbCursorTable().Release(TableHdl);
    // A temporary relation may have lost its last user with this cursor, so the catalog is asked
    // to close what is no longer needed. This has to follow Release, since until then the cursor
    // still uses the relation.
    if (temporary) catalog.CloseUnneededTables(true, false);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Navigation.

int32_t TdbTableFirst(int16_t TableHdl) {
  return Remote32(TableHdl, 3019, [](TTdbCursor& Cursor) { return Cursor.First(); });
}

int32_t TdbTableLast(int16_t TableHdl) {
  return Remote32(TableHdl, 3020, [](TTdbCursor& Cursor) { return Cursor.Last(); });
}

int32_t TdbTableMoveBy(int16_t TableHdl, int32_t Delta) {
  return Remote32(
      TableHdl, 3021, [&](TTdbCursor& Cursor) { return Cursor.MoveBy(Delta); },
      [&](TTdbFormatter& F) { F.WriteInt32(Delta); });
}

int32_t TdbTableGetRecNo(int16_t TableHdl) {
  return Remote32(TableHdl, 3022, [](TTdbCursor& Cursor) { return Cursor.GetRecordNo(); });
}

int32_t TdbTableSetRecNo(int16_t TableHdl, int32_t RecNo) {
  return Remote32(
      TableHdl, 3024, [&](TTdbCursor& Cursor) { return Cursor.SetRecordNo(RecNo); },
      [&](TTdbFormatter& F) { F.WriteInt32(RecNo); });
}

int32_t TdbTableGetSequenceNo(int16_t TableHdl) {
  return Remote32(TableHdl, 3110, [](TTdbCursor& Cursor) { return Cursor.GetSequenceNo(); });
}

int32_t TdbTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo) {
  return Remote32(
      TableHdl, 3111, [&](TTdbCursor& Cursor) { return Cursor.SetSequenceNo(SequenceNo); },
      [&](TTdbFormatter& F) { F.WriteInt32(SequenceNo); });
}

int32_t TdbTableGetRowCount(int16_t TableHdl) {
  return Remote32(TableHdl, 3015, [](TTdbCursor& Cursor) { return Cursor.GetRowCount(); });
}

TTdbResult TdbTableIsSequenced(int16_t TableHdl) {
  return Remote16(TableHdl, 3098, [](TTdbCursor& Cursor) { return Cursor.IsSequenced(); });
}

TTdbResult TdbTableRefresh(int16_t TableHdl, bool CheckNet) {
  return Remote16(
      TableHdl, 3117, [&](TTdbCursor& Cursor) { return Cursor.Refresh(CheckNet); },
      [&](TTdbFormatter& F) { F.WriteInt16(CheckNet ? 1 : 0); });
}

TTdbResult TdbTableCompareBookmarks(int16_t TableHdl, std::u16string_view IndexName,
                                    int32_t Bookmark1, int32_t Bookmark2) {
  return Remote16(
      TableHdl, 3033,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbAccessor& accessor = Cursor.Accessor();
        // Turns two comparisons into the answer of this routine: 0 when the first bookmark stands
        // before the second, 1 when they are level, 2 when it stands after.
        const auto order = [](bool Before, bool After) { return Before ? 0 : After ? 2 : 1; };
        switch (accessor.AccessType()) {
          case tatBookmarks: {
            const TTdbBookmarkList& marks = accessor.Bookmarks();
            // In a mark list the order is the position within the list, not the record number. If
            // record 80 is found at position 4 and record 12 at position 9, record 80 comes first
            // and the answer is 0.
            const int32_t p1 = marks.Find(Bookmark1);
            const int32_t p2 = marks.Find(Bookmark2);
            return order(p1<p2, p1> p2);
          }
          case tatRecordNo:
            // Without an index the record number is itself the order: 12 and 40 give 0, 12 and 12
            // give 1, 40 and 12 give 2.
            return order(Bookmark1<Bookmark2, Bookmark1> Bookmark2);
          case tatIndex:
            break;
          case tatNone:
            return kTdbrNoSuchIndex.Value();
        }
        TTdbRelation& relation = Cursor.Relation();
        // An empty name means the index the cursor is walking now. A named index can be another
        // one, so the two records may be compared in an order the cursor does not use at present.
        const TTdbIndexNo no =
            IndexName.empty() ? accessor.CurrentIndexNo() : FindIndexNo(relation, IndexName);
        if (no < 0) return kTdbrNoSuchIndex.Value();
        // The index must be open before its file is fetched, because the next line dereferences
        // the file without a test.
        relation.CheckIndexOpen(no);
        const TTdbSortDef& def = *relation.GetIndexFile(no)->IndexDef();
        // The comparison below moves the cursor's own accessor to each bookmark in turn, so the
        // current record number is noted first and Back returns to it on every way out, exceptions
        // included.
        const int32_t remembered = accessor.RecordNo();
        // The cursor stands where it stood, whatever the comparison meets.
        struct Back {
          TTdbAccessor& Accessor;
          int32_t RecordNo;
          ~Back() {
            // When the remembered record cannot be reached again, for instance because there was
            // no current record, the accessor goes to the start instead of staying on one of the
            // bookmarks.
            if (Accessor.GotoRecord(RecordNo) != 0) Accessor.ToBoT();
          }
        } back{accessor, remembered};
        // Both keys have to exist at the same time for the comparison, so they get buffers of
        // their own; the cursor's single WorkKey would be overwritten by the second.
        std::unique_ptr<TTdbLongIndexInfo> key1 = TTdbLongIndexInfo::Create();
        std::unique_ptr<TTdbLongIndexInfo> key2 = TTdbLongIndexInfo::Create();
        // A first bookmark that leads to no record counts as standing before the second. As this
        // is tested first, two missing bookmarks give 0 as well.
        if (accessor.GotoRecord(Bookmark1) != 0 || Bookmark1 < 1) return 0;
        // The key must be taken now, while the accessor stands on the first record; the move to
        // the second bookmark replaces the record it is calculated from.
        relation.CalcIndexInfo(accessor.RecordPtrExc(), def, Bookmark1, key1->Bytes);
        if (accessor.GotoRecord(Bookmark2) != 0 || Bookmark2 < 1) return 2;
        relation.CalcIndexInfo(accessor.RecordPtrExc(), def, Bookmark2, key2->Bytes);
        // Equal bookmarks are answered only after both moves succeeded, so a missing record
        // compared with itself gives 0 and not 1.
        if (Bookmark1 == Bookmark2) return 1;
        // Equal keys stand in the index by record number, as IndexLess orders them.
        bool unique = true;
        return relation.IndexLess(key1->Data(), key2->Data(), def, 0, unique) ? 0 : 2;
      },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(IndexName);
        F.WriteInt32(Bookmark1);
        F.WriteInt32(Bookmark2);
      });
}

// ---------------------------------------------------------------------------
// Locks.

TTdbResult TdbTableLock(int16_t TableHdl, int16_t LockType, int16_t TimeOut) {
  return Remote16(
      TableHdl, 3040,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        // One try, which waits for nothing: 0 when the lock was had.
        const auto tryOnce = [&]() -> int16_t {
          // Type 1 asks for the read lock and any other value for the write lock; TdbTableUnlock
          // divides the types in the same way. A status other than 0 means the lock was not had.
          if (LockType == 1) return relation.CheckRead();
          int16_t status = relation.CheckWrite();
          // A total lock must not take a record from under another session's
          // edit (a delete-all would remove it). Checked under the write
          // lock, which keeps new edit locks out.
          auto* alias = dynamic_cast<TTdbVirtualRelation*>(&relation);
          // An alias is unwrapped first, so that the edits are looked for on the base table behind
          // it. For a relation with no base table, table is null and the write lock alone decides.
          auto* table =
              dynamic_cast<TTdbBaseTable*>(alias != nullptr ? &alias->BaseRelation() : &relation);
          if (status == 0 && table != nullptr && table->OtherSessionEditsRecord()) {
            // The lock just gained is given back before the try is reported as failed. Otherwise
            // the caller would hear that the table is locked while holding the lock itself, and
            // would have no reason to release it.
            relation.EndWrite();
            status = 1;
          }
          return status;
        };
        // A wait lasts TimeOut milliseconds, not the lock file's own wait of
        // thousands of pauses (a quarter of a minute before the user is
        // asked whether to try again). It is not the session's locking
        // time-out either: a program's 10 ms would end before another
        // session lets go of a lock it has just stopped using.
        const uint32_t start = dwGetTickCount();
        // The first try is made outside the loop, so a TimeOut of 0 or less still gives one
        // attempt. With 200, tries go on, with a pause before each, until 200 milliseconds have
        // passed since start.
        int16_t status = tryOnce();
        while (status != 0 && static_cast<int64_t>(dwGetTickCount() - start) < TimeOut) {
          TTdbLockFile::PauseBeforeRetry();
          status = tryOnce();
        }
        return status != 0 ? kTdbrTableLocked.Value() : 0;
      },
      [&](TTdbFormatter& F) {
        F.WriteInt16(LockType);
        F.WriteInt16(TimeOut);
      });
}

TTdbResult TdbTableUnlock(int16_t TableHdl, int16_t LockType) {
  return Remote16(
      TableHdl, 3062,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        if (LockType == 1) {
          // The count is tested before releasing, so an unlock without a matching lock changes
          // nothing and still returns 0. Each call gives back one lock; a table locked twice needs
          // two calls.
          if (relation.CountReadLocks() > 0) relation.EndRead();
        } else if (relation.CountWriteLocks() > 0) {
          relation.EndWrite();
        }
        return 0;
      },
      [&](TTdbFormatter& F) { F.WriteInt16(LockType); });
}

// ---------------------------------------------------------------------------
// Searching.

int32_t TdbTableLocateRec2(int16_t TableHdl, std::u16string_view IndexName,
                           std::span<const uint8_t> RecordBuffer, int32_t IndexItemCount,
                           bool& ExactMatch) {
  return Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        // The index is checked before the buffer, so an unknown name is reported even when the
        // buffer is too short as well.
        const TTdbIndexNo no = FindIndexNo(relation, IndexName);
        if (no < 0) return kTdbrNoSuchIndex.Value();
        if (TooShort(RecordBuffer.size(), Cursor)) return kTdbrBufferTooSmall.Value();
        relation.CheckIndexOpen(no);
        const TTdbSortDef& def = *relation.GetIndexFile(no)->IndexDef();
        // A search cannot compare more columns than the index has: 5 items asked for on an index
        // of 3 levels become 3. Fewer items search by the leading columns only.
        const int32_t count = std::min<int32_t>(IndexItemCount, def.LevelCount());
        // The cursor's reusable key buffer saves an allocation for each search. Its content holds
        // only until the next user of WorkKey, so no reference to it should be kept.
        TTdbLongIndexInfo& key = Cursor.WorkKey();
        // The key is calculated from the caller's buffer, which is laid out like a record but is
        // not a stored one; hence record number 0 where a stored record would give its own.
        relation.CalcIndexInfo(RecordBuffer, def, 0, key.Bytes);
        return Cursor.Accessor().LocateRecord2(no, key, count, ExactMatch);
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        // Sent by a call of its own and not through Remote32, because a record buffer goes out and
        // ExactMatch comes back beside the result.
        return Remote.TableLocateRec2(Handle, IndexName, RecordBuffer,
                                      static_cast<int16_t>(IndexItemCount), ExactMatch);
      });
}

// ---------------------------------------------------------------------------
// Records.

int32_t TdbTableGetAutoNo(int16_t TableHdl) {
  return Remote32(TableHdl, 3054, [](TTdbCursor& Cursor) -> int32_t {
    TTdbRelation& relation = Cursor.Relation();
    // A relation without record ids answers 0, which is no error. The id also starts at 0, so that
    // value comes back if GetRecordId leaves it alone.
    if (!relation.HasRecordId()) return 0;
    int32_t id = 0;
    relation.GetRecordId(Cursor.Accessor().RecordPtrExc(), id);
    return id;
  });
}

TTdbResult TdbTableSetAutoNo(int16_t TableHdl, int32_t AutoNo) {
  return Remote16(
      TableHdl, 3096,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        // Only a base table can take an id; a cursor on another kind of relation is refused. A
        // base table without record ids is accepted, but nothing is written and the result is 0.
        if (dynamic_cast<TTdbBaseTable*>(&relation) == nullptr) return kTdbrInvalidTable.Value();
        if (relation.HasRecordId()) relation.SetRecordId(Cursor.GetRecordPtr(), AutoNo);
        return 0;
      },
      [&](TTdbFormatter& F) { F.WriteInt32(AutoNo); });
}

TTdbResult TdbTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t RecordId) {
  return Remote16(
      TableHdl, 3074,
      [&](TTdbCursor& Cursor) -> int32_t {
        auto* table = dynamic_cast<TTdbBaseTable*>(&Cursor.Relation());
        // The counter of record ids belongs to the base table itself, so a relation of another
        // kind has none to set.
        if (table == nullptr) return kTdbrInvalidRelation.Value();
        return table->SetNextRecordId(RecordId);
      },
      [&](TTdbFormatter& F) {
        F.WriteInt16(FieldNo);
        F.WriteInt32(RecordId);
      });
}

namespace {

int32_t GetRecordOf(TTdbCursor& Cursor, std::span<uint8_t> Buffer, int32_t RecBufSize) {
  // The usable size is the smaller of the real buffer and the size the caller states, with a
  // negative size taken as 0. A buffer of 200 bytes with RecBufSize 120 counts as 120, which is
  // too small for a record of 150.
  const size_t size = std::min(Buffer.size(), static_cast<size_t>(std::max(RecBufSize, 0)));
  if (TooShort(size, Cursor)) return kTdbrBufferTooSmall.Value();
  // Only the engine's own errors become a code, with the details kept as the session's last error.
  // Any other exception passes through Route to the caller.
  try {
    return Cursor.GetRecord(Buffer.first(size));
  } catch (const ETdbEngine& e) {
    ServicesOf(Cursor).SetLastError(e);
    return kTdbrEngineError.Value();
  }
}

int32_t RemoteGetRecord(TTdbRemoteSession& Remote, int16_t Handle, std::span<uint8_t> Buffer,
                        int32_t RecBufSize) {
  // The buffer is limited as in GetRecordOf, but the record size is not compared here; the remote
  // session gets the limited buffer together with the size the caller stated.
  const size_t size = std::min(Buffer.size(), static_cast<size_t>(std::max(RecBufSize, 0)));
  return Remote.TableGetRecord(Handle, Buffer.first(size), RecBufSize);
}

}  // namespace

TTdbResult TdbTableGetRecord(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t RecBufSize) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl, [&](TTdbCursor& Cursor) { return GetRecordOf(Cursor, Buffer, RecBufSize); },
      [&](TTdbRemoteSession& Remote, int16_t Handle) {
        return RemoteGetRecord(Remote, Handle, Buffer, RecBufSize);
      })));
}

TTdbResult TdbTableGetRecordAndNo(int16_t TableHdl, std::span<uint8_t> Buffer, int32_t RecBufSize,
                                  int32_t& RecNo) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) {
        const int32_t result = GetRecordOf(Cursor, Buffer, RecBufSize);
        // RecNo is written only when the record was read, so after a failure the caller's variable
        // keeps its old value.
        if (result == 0) RecNo = Cursor.GetRecordNo();
        return result;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) {
        const int32_t result = RemoteGetRecord(Remote, Handle, Buffer, RecBufSize);
        // The number costs a second request to the server, and it goes out only when the first one
        // succeeded.
        if (result == 0) RecNo = TdbTableGetRecNo(TableHdl);
        return result;
      })));
}

// Two results come back: the return value speaks of the move, Read of the record. When the move
// fails, Read and RecNo are not touched, so a caller must look at the return value first.
int32_t TdbTableMoveByAndGetRecord(int16_t TableHdl, int32_t Delta, std::span<uint8_t> Buffer,
                                   int32_t RecBufSize, TTdbResult& Read, int32_t& RecNo) {
  return Route(
      TableHdl,
      [&](TTdbCursor& Cursor) {
        const int32_t moved = Cursor.MoveBy(Delta);
        if (moved < 0) return moved;
        // Reading can fail although the move succeeded, for instance with a short buffer. The
        // cursor then stands on the new record, the return value still reports the move, and only
        // Read carries the error.
        const int32_t result = GetRecordOf(Cursor, Buffer, RecBufSize);
        if (result == 0) RecNo = Cursor.GetRecordNo();
        Read = TTdbResult(static_cast<int16_t>(result));
        return moved;
      },
      [&](TTdbRemoteSession&, int16_t) {
        // A server's cursor answers each request on its own.
        const int32_t moved = TdbTableMoveBy(TableHdl, Delta);
        if (moved >= 0) Read = TdbTableGetRecordAndNo(TableHdl, Buffer, RecBufSize, RecNo);
        return moved;
      });
}

TTdbResult TdbTableSetRecord(int16_t TableHdl, std::span<const uint8_t> Buffer,
                             int32_t RecBufSize) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        // The same limit as for reading: never past the real buffer nor past the stated size. A
        // buffer shorter than a record is refused before the cursor's record is changed.
        const size_t size = std::min(Buffer.size(), static_cast<size_t>(std::max(RecBufSize, 0)));
        if (TooShort(size, Cursor)) return kTdbrBufferTooSmall.Value();
        return Cursor.SetRecord(Buffer.first(size));
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        const size_t size = std::min(Buffer.size(), static_cast<size_t>(std::max(RecBufSize, 0)));
        return Remote.TableSetRecord(Handle, Buffer.first(size));
      })));
}

TTdbResult TdbTableSetChangeCallback(int16_t TableHdl, api::TTdbTableCallback Callback) {
  // A callback is a function in this process, so the routine works on local cursors only. Server
  // handles find no cursor here and are answered as invalid.
  TTdbCursor* cursor = TdbGetCursor(TableHdl);
  if (cursor == nullptr) return kTdbrInvalidTable;
  const TTdbWorkScope work = TdbWorkOf(cursor->Session());
  cursor->SetOnChangeProc(Callback);
  return kTdbrOk;
}

// ---------------------------------------------------------------------------
// Editing.

TTdbResult TdbTableAppend(int16_t TableHdl) {
  return Remote16(TableHdl, 3002, [](TTdbCursor& Cursor) {
    // A cursor with a primary cursor appends through the link, so that the new record belongs to
    // the current master. TdbTableCreateRelTable sets this primary handle on the cursors it opens.
    return Cursor.PrimHdl() != 0 ? Cursor.AppendLinked(Cursor.PrimHdl()) : Cursor.Append();
  });
}

TTdbResult TdbTableAppendLinked(int16_t LinkedHdl, int16_t PrimaryHdl) {
  return Remote16(
      LinkedHdl, 3028, [&](TTdbCursor& Cursor) { return Cursor.AppendLinked(PrimaryHdl); },
      [&](TTdbFormatter& F) {
        // The server knows only its own cursors: a primary cursor of
        // another session is none, and the append is a plain one.
        F.WriteInt16(SameServer(PrimaryHdl, LinkedHdl)
                         ? TTdbRemoteSession::TableToServer(PrimaryHdl)
                         : int16_t{0});
      });
}

TTdbResult TdbTableAppendDuplicate(int16_t TableHdl) {
  return Remote16(TableHdl, 3075, [](TTdbCursor& Cursor) { return Cursor.AppendDuplicate(); });
}

TTdbResult TdbTableAppendConfirm(int16_t TableHdl) {
  return Remote16(TableHdl, 3003, [](TTdbCursor& Cursor) { return Cursor.AppendConfirm(); });
}

// Appends a record, lets Fill write its bytes and confirms it, all in one call. Started tells the
// caller whether an append was opened: if it is true and the call fails or Fill throws, the append
// is still open and TdbTableAppendCancel has to end it.
TTdbResult TdbTableAppendFilled(int16_t TableHdl, int32_t RecBufSize,
                                const std::function<void(std::span<uint8_t>)>& Fill,
                                bool& Started) {
  // Cleared before the handle is looked at, so that an invalid handle or a refused append cannot
  // leave an old true in the caller's variable.
  Started = false;
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        const int16_t appended =
            Cursor.PrimHdl() != 0 ? Cursor.AppendLinked(Cursor.PrimHdl()) : Cursor.Append();
        if (appended < 0) return appended;
        // Set as soon as the append is open and before anything that can fail, because from here
        // on the caller has something to cancel.
        Started = true;
        // The new record is filled where it stands: after an append the
        // cursor's record is the new one, and a copy out and back in would
        // give the same bytes.
        const std::span<uint8_t> record = Cursor.GetRecordPtr();
        const auto size = static_cast<size_t>(std::max(RecBufSize, 0));
        // The stated size must lie between the cursor's record size and the length of the record
        // in memory. A smaller one would leave part of the record unfilled, and a larger one would
        // let Fill write past its end.
        if (record.size() < size || TooShort(size, Cursor)) return kTdbrBufferTooSmall.Value();
        Fill(record.first(size));
        // Runs on the whole record after Fill, which may have written any of its bytes, and before
        // the confirmation that stores them.
        Cursor.ClearNegativeLongSlots(record);
        return Cursor.AppendConfirm();
      },
      [&](TTdbRemoteSession&, int16_t) -> int32_t {
        // A server's cursor answers each request on its own.
        if (const TTdbResult appended = TdbTableAppend(TableHdl); appended.Value() < 0)
          return appended.Value();
        Started = true;
        std::vector<uint8_t> record(static_cast<size_t>(std::max(RecBufSize, 0)), 0);
        // The new record is fetched before it is filled, so that columns Fill leaves alone keep
        // what the server's append put into them and not the zeros of this buffer.
        if (const TTdbResult got = TdbTableGetRecord(TableHdl, record, RecBufSize); got.Value() < 0)
          return got.Value();
        try {
          Fill(record);
        } catch (...) {
          // The append stays open for the caller's cancel, with what was
          // written, as where the record is filled in place.
          TdbTableSetRecord(TableHdl, record, RecBufSize);
          throw;
        }
        if (const TTdbResult set = TdbTableSetRecord(TableHdl, record, RecBufSize); set.Value() < 0)
          return set.Value();
        return TdbTableAppendConfirm(TableHdl).Value();
      })));
}

TTdbResult TdbTableAppendCancel(int16_t TableHdl) {
  return Remote16(TableHdl, 3004, [](TTdbCursor& Cursor) { return Cursor.AppendCancel(); });
}

TTdbResult TdbTableEdit(int16_t TableHdl) {
  return Remote16(TableHdl, 3006, [](TTdbCursor& Cursor) { return Cursor.Edit(); });
}

TTdbResult TdbTableEditConfirm(int16_t TableHdl) {
  return Remote16(TableHdl, 3007, [](TTdbCursor& Cursor) { return Cursor.EditConfirm(); });
}

TTdbResult TdbTableEditCancel(int16_t TableHdl) {
  return Remote16(TableHdl, 3008, [](TTdbCursor& Cursor) { return Cursor.EditCancel(); });
}

TTdbResult TdbTableDeleteRecord(int16_t TableHdl) {
  return Remote16(TableHdl, 3005, [](TTdbCursor& Cursor) { return Cursor.DeleteRecord(); });
}

TTdbResult TdbTableCanModify(int16_t TableHdl) {
  return Remote16(TableHdl, 3093, [](TTdbCursor& Cursor) { return Cursor.CanModify() ? 1 : 0; });
}

// ---------------------------------------------------------------------------
// Long values.

int32_t TdbTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize,
                            uint16_t& BlobType) {
  // Starts the reading of a long value: the column is chosen and BlobType filled, and
  // TdbTablePerformGetBlob then fetches the bytes. It uses Route directly because the type comes
  // back beside the result.
  return Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t { return Cursor.InitGetBlob(FieldNo, MaxSize, BlobType); },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableInitGetBlob(Handle, FieldNo, MaxSize, BlobType);
      });
}

// No column is named here, so it has to be known from TdbTableInitGetBlob, called before on the
// same handle.
TTdbResult TdbTablePerformGetBlob(int16_t TableHdl, std::span<uint8_t> Blob, int32_t Size) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl, [&](TTdbCursor& Cursor) -> int32_t { return Cursor.PerformGetBlob(Blob, Size); },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TablePerformGetBlob(Handle, Blob, Size);
      })));
}

TTdbResult TdbTableSetBlob(int16_t TableHdl, int16_t FieldNo, std::span<const uint8_t> Blob,
                           int32_t Size) {
  // The caller's Size must not reach past its buffer.
  const bool fits = Size >= 0 && static_cast<size_t>(Size) <= Blob.size();
  // span::first must not be asked for more than the span holds, so a Size that does not fit gives
  // an empty view that is never used. With 8 bytes and Size 10, fits is false and the call ends as
  // too small; Size 0 fits and passes on an empty value.
  const std::span<const uint8_t> value = Blob.first(fits ? static_cast<size_t>(Size) : 0);
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        // The size is judged only inside Route, so an invalid handle is reported as such even when
        // the size is wrong too.
        return fits ? Cursor.SetBlob(FieldNo, value) : kTdbrBufferTooSmall.Value();
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return fits ? Remote.TableSetBlob(Handle, FieldNo, value) : kTdbrBufferTooSmall.Value();
      })));
}

// ---------------------------------------------------------------------------
// Columns.

TTdbResult TdbTableGetNumFields(int16_t TableHdl) {
  return Remote16(TableHdl, 3014, [](TTdbCursor& Cursor) { return Cursor.GetCountFields(); });
}

TTdbResult TdbTableGetFieldNo(int16_t TableHdl, std::u16string_view Name) {
  return Remote16(
      TableHdl, 3066,
      [&](TTdbCursor& Cursor) -> int32_t {
        // A name with a dot, such as a qualified one, is not looked up at all and counts as
        // unknown.
        if (Name.find(u'.') != std::u16string_view::npos) return 0;
        // Column numbers start at 1, so 0 means that there is no such column. The negative answers
        // of FindColumn are folded into that 0 and do not reach the caller as error codes.
        return std::max<int16_t>(Cursor.Relation().FindColumn(Name, false), 0);
      },
      [&](TTdbFormatter& F) { F.WriteZTWideString(Name); });
}

TTdbResult TdbTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  return Remote16(
      TableHdl, 3094,
      [&](TTdbCursor& Cursor) -> int32_t {
        // Columns are counted from 1 to the number of fields, both included. The test keeps a
        // number outside this range away from the cursor.
        if (FieldNo < 1 || FieldNo > Cursor.GetCountFields()) return kTdbrUnknownColumn.Value();
        return Cursor.GetDataType(FieldNo);
      },
      [&](TTdbFormatter& F) { F.WriteInt16(FieldNo); });
}

TTdbResult TdbTableGetFieldSpec(int16_t TableHdl, int16_t Index, api::TTdbFieldSpec& FieldSpec) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        // The cursor fills the engine's own structure, which is then copied field by field into
        // the one of the interface. The two types may thus differ in layout, but a new field has
        // to be added here and in the server's reply below.
        TTdbFieldSpec spec;
        const int16_t result = Cursor.GetFieldSpec(Index, spec);
        if (result < 0) return result;
        FieldSpec.No = spec.No;
        // The arrays are copied at full length, terminator included, so those of the interface
        // must be at least as long as the engine's.
        std::copy(std::begin(spec.Name), std::end(spec.Name), FieldSpec.Name);
        FieldSpec.Options = spec.Options;
        std::copy(std::begin(spec.RangeOrFormula), std::end(spec.RangeOrFormula),
                  FieldSpec.RangeOrFormula);
        std::copy(std::begin(spec.SelectOrLink), std::end(spec.SelectOrLink),
                  FieldSpec.SelectOrLink);
        FieldSpec.FldType = spec.FldType;
        FieldSpec.Param = spec.Param;
        FieldSpec.InternalPosition = spec.InternalPosition;
        FieldSpec.InternalSize = spec.InternalSize;
        return 0;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableRequest(
            3025, Handle, [&](TTdbFormatter& F) { F.WriteInt16(Index); }, false,
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              // A failure leaves the caller's record as it was, as locally.
              if (result < 0) return result;
              // The reply is read strictly in sequence. Each read moves on to the next value, so
              // these lines cannot be reordered, and none can be left out without shifting all
              // that follow.
              FieldSpec.No = F.ReadInt16();
              TdbSetField(FieldSpec.Name, F.GetPWideChar());
              FieldSpec.Options = F.ReadByte();
              TdbSetField(FieldSpec.RangeOrFormula, F.GetPWideChar());
              TdbSetField(FieldSpec.SelectOrLink, F.GetPWideChar());
              FieldSpec.FldType = F.ReadInt16();
              FieldSpec.Param = F.ReadInt32();
              FieldSpec.InternalPosition = F.ReadInt16();
              FieldSpec.InternalSize = F.ReadInt16();
              return result;
            });
      })));
}

TTdbResult TdbTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, std::u16string_view EnumStr) {
  return Remote16(
      TableHdl, 3090,
      [&](TTdbCursor& Cursor) -> int32_t {
        // The same range as in TdbTableGetDataType; the number is tested before the cursor looks
        // for the text among the column's values.
        if (FieldNo < 1 || FieldNo > Cursor.GetCountFields()) return kTdbrUnknownColumn.Value();
        return Cursor.GetEnumValue(FieldNo, EnumStr);
      },
      [&](TTdbFormatter& F) {
        F.WriteInt16(FieldNo);
        F.WriteZTWideString(EnumStr);
      });
}

TTdbResult TdbTableGetRecordSize(int16_t TableHdl) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl, [](TTdbCursor& Cursor) -> int32_t { return Cursor.GetRecordSize(); },
      [](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableGetRecordSize(Handle);
      })));
}

// ---------------------------------------------------------------------------
// The relation behind the cursor.

TTdbResult TdbTableGetRltnHdl(int16_t TableHdl) {
  return Remote16(TableHdl, 3052, [](TTdbCursor& Cursor) -> int32_t { return Cursor.DFNo(); });
}

TTdbResult TdbTableGetRltnName(int16_t TableHdl, std::span<char16_t> RltnName, int16_t MaxLen,
                               bool FullName) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        // The text goes through TdbCopyText with the caller's buffer and MaxLen, as it does for
        // the server's answer, so both ways treat a long name alike.
        TdbCopyText(FullName ? relation.FullName() : relation.Name(), RltnName, MaxLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        std::u16string name;
        const int16_t result = Remote.TableGetRltnName(Handle, name, MaxLen, FullName);
        // The name is copied only after success, so a failed request leaves the caller's buffer as
        // it was.
        if (result >= 0) TdbCopyText(name, RltnName, MaxLen);
        return result;
      })));
}

TTdbResult TdbTableGetRltnVersion(int16_t TableHdl) {
  return Remote16(TableHdl, 3115,
                  [](TTdbCursor& Cursor) -> int32_t { return Cursor.Relation().Level(); });
}

TTdbResult TdbTableGetUsage(int16_t TableHdl, api::TTdbTableUsage& TableUsage) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        // Use and lock counts belong to the table file, so a relation that is no base table has
        // none to report.
        auto* table = dynamic_cast<TTdbBaseTable*>(&Cursor.Relation());
        if (table == nullptr) return kTdbrInvalidRelation.Value();
        TTdbTableUsage usage;
        const int16_t result = table->GetUsage(usage);
        // Cleared first, so that user entries beyond the number copied below read as zero and not
        // as what the caller's memory held before.
        std::memset(&TableUsage, 0, sizeof TableUsage);
        TableUsage.ItemCount = usage.ItemCount;
        TableUsage.UserCount = usage.UserCount;
        TableUsage.ReadCount = usage.ReadCount;
        TableUsage.UpgradeCount = usage.UpgradeCount;
        TableUsage.WriteCount = usage.WriteCount;
        TableUsage.WaitCount = usage.WaitCount;
        TableUsage.WaitWriteCount = usage.WaitWriteCount;
        TableUsage.UpdateCount = static_cast<int32_t>(usage.UpdateCount);
        // The caller's array has a fixed length while the engine's list may have another. The
        // smaller one decides; users beyond the array are left out, though UserCount still holds
        // the engine's number.
        const size_t n = std::min(usage.UserInfo.size(), std::size(TableUsage.UserInfo));
        for (size_t i = 0; i < n; ++i) {
          const TTdbUserLockInfo& from = usage.UserInfo[i];
          api::TTdbUserInfo& to = TableUsage.UserInfo[i];
          // The engine keeps session names in the system's ANSI code page, so they are converted
          // to UTF-16 for the interface.
          TdbSetField(to.SessionName, tvl::locale::FromSystemAnsi(from.SessionName));
          to.SessionId = from.SessionId;
          to.InUse = from.InUse;
          to.TableLock = from.TableLock;
          to.Reserved = from.Reserved;
          to.EditRecNo = from.EditRecNo;
        }
        return result;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableRequest(3060, Handle, {}, false, [&](TTdbFormatter& F) -> int32_t {
          const int16_t result = F.ReadInt16();
          if (result < 0) return result;
          const int32_t n = F.ReadInt32();
          std::memset(&TableUsage, 0, sizeof TableUsage);
          // The structure travels as raw bytes, so its layout is part of the protocol. The length
          // the server states is held between 0 and the size of the structure: a longer one cannot
          // write past it, and after a shorter one the rest stays zero.
          F.ReadLPData({reinterpret_cast<uint8_t*>(&TableUsage), sizeof TableUsage},
                       std::clamp<int32_t>(n, 0, sizeof TableUsage));
          return result;
        });
      })));
}

// ---------------------------------------------------------------------------
// Order and range.

TTdbResult TdbTableSetIndex(int16_t TableHdl, std::u16string_view IndexName, bool Reverse) {
  return Remote16(
      TableHdl, 3108, [&](TTdbCursor& Cursor) { return Cursor.SetIndex(IndexName, Reverse); },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(IndexName);
        F.WriteInt16(Reverse ? 1 : 0);
      });
}

TTdbResult TdbTableGetAccess(int16_t TableHdl, std::span<char16_t> AccessName, int16_t TextLen) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbAccessor& accessor = Cursor.Accessor();
        std::u16string name;
        // The name depends on how the cursor walks: a fixed word for record order and for marks,
        // the index's own name for an index. Callers may compare these words, so changing them
        // changes the interface.
        switch (accessor.AccessType()) {
          case tatRecordNo:
            name = u"Nummer";
            break;
          case tatBookmarks:
            name = u"Markierung";
            break;
          case tatIndex:
            // An index number without a file leaves the name empty, which is also the answer for a
            // cursor without any access.
            if (TTdbIndexFile* file = Cursor.Relation().GetIndexFile(accessor.CurrentIndexNo()))
              name = file->Name();
            break;
          case tatNone:
            break;
        }
        TdbCopyText(name, AccessName, TextLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        std::u16string name;
        const int16_t result = Remote.TableGetAccess(Handle, name);
        if (result >= 0) TdbCopyText(name, AccessName, TextLen);
        return result;
      })));
}

TTdbResult TdbTableSetSortOrder(int16_t TableHdl, std::u16string_view SortOrder) {
  return Remote16(
      TableHdl, 3119, [&](TTdbCursor& Cursor) { return Cursor.SetSortOrder(SortOrder); },
      [&](TTdbFormatter& F) { F.WriteZTWideString(SortOrder); });
}

TTdbResult TdbTableSetRange(int16_t TableHdl, std::span<const uint8_t> RangeLower,
                            std::span<const uint8_t> RangeUpper, int32_t BufferSize,
                            int16_t FieldCountStart, int16_t FieldCountEnd) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        const size_t size = static_cast<size_t>(std::max(BufferSize, 0));
        // Each bound is limited on its own, as the two buffers may differ in length. With
        // BufferSize 100 and buffers of 100 and 80 bytes, the bounds get 100 and 80; a record size
        // of 90 then fails on the upper one.
        const size_t lower = std::min(RangeLower.size(), size);
        const size_t upper = std::min(RangeUpper.size(), size);
        if (TooShort(lower, Cursor) || TooShort(upper, Cursor)) return kTdbrBufferTooSmall.Value();
        return Cursor.SetUserRange(RangeLower.first(lower), RangeUpper.first(upper),
                                   FieldCountStart, FieldCountEnd);
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        const size_t size = static_cast<size_t>(std::max(BufferSize, 0));
        // Both bounds are limited in the same way before they are sent, so no more than BufferSize
        // bytes of either leave the caller's buffers. The comparison with the record size is made
        // only for local cursors.
        return Remote.TableSetRange(Handle, RangeLower.first(std::min(RangeLower.size(), size)),
                                    RangeUpper.first(std::min(RangeUpper.size(), size)),
                                    FieldCountStart, FieldCountEnd);
      })));
}

TTdbResult TdbTableClearRange(int16_t TableHdl) {
  return Remote16(TableHdl, 3031, [](TTdbCursor& Cursor) -> int32_t {
    Cursor.ClearUserRange();
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Search and replace.

int32_t TdbTableReplace(int16_t TableHdl, std::u16string_view Selection,
                        std::u16string_view Replacement, api::TTdbProgressFunc Prog, bool DoTrans) {
  return Remote32(
      TableHdl, 3056,
      [&](TTdbCursor& Cursor) -> int32_t {
        // Stays an empty function when the caller gave no callback. For a server cursor the
        // callback is not part of the request, since a function pointer means nothing in another
        // process.
        TTdbProgressFunc progress;
        if (Prog != nullptr) progress = Prog;
        // C++ takes the first handler that fits, so the engine's error is named before
        // std::exception: it keeps its number and details as the last error, while anything else
        // goes through TdbForeignException.
        try {
          return Cursor.SearchAndReplace(Selection, Replacement, progress, DoTrans);
        } catch (const ETdbEngine& E) {
          ServicesOf(Cursor).SetLastError(E);
          return kTdbrCannotExecuteSql.Value();
        } catch (const std::exception& E) {
          return TdbForeignException(ServicesOf(Cursor), E).Value();
        }
      },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(Selection);
        F.WriteZTWideString(Replacement);
        F.WriteInt16(DoTrans ? 1 : 0);
      });
}

TTdbResult TdbTableCheckReplacement(int16_t TableHdl, std::u16string_view Replacement) {
  return Remote16(
      TableHdl, 3055, [](TTdbCursor&) -> int32_t { return 0; },
      [&](TTdbFormatter& F) { F.WriteZTWideString(Replacement); });
}

// ---------------------------------------------------------------------------
// Filters.

namespace {

TTdbProgressFunc Progress(api::TTdbProgressFunc Func) {
  // A missing callback must give an empty function. Wrapping the null pointer in the lambda would
  // give a function that looks callable and crashes at its first call.
  if (Func == nullptr) return {};
  return [Func](int32_t Achieved, int32_t Total) { return Func(Achieved, Total); };
}

// Work that raises the engine's error: recorded, and Code answered.
template <typename TWork>
int32_t Recorded(TTdbCursor& Cursor, int16_t Code, TWork&& Work) {
  // Work's own result passes through unchanged, so a negative code it returns is not replaced by
  // Code; that stands only for a thrown engine error. Exceptions of other kinds are not caught.
  try {
    return Work();
  } catch (const ETdbEngine& e) {
    ServicesOf(Cursor).SetLastError(e);
    return Code;
  }
}

// The accessor walks the pairs of relation table Pairs whose first column
// holds Id, through index IndexNo on that column.
void RangeOnOwner(TTdbAccessor& Accessor, TTdbRelation& Pairs, TTdbIndexNo IndexNo, int32_t Id) {
  Pairs.CheckIndexOpen(IndexNo);
  const TTdbSortDef& def = *Pairs.GetIndexFile(IndexNo)->IndexDef();
  // A blank record in which only the first column, the owner, is set. It serves as the pattern for
  // both ends of the range.
  std::vector<uint8_t> record(static_cast<size_t>(Pairs.RecordSize()));
  Pairs.SetLink(record, 1, Id, false);
  std::unique_ptr<TTdbLongIndexInfo> lower = TTdbLongIndexInfo::Create();
  std::unique_ptr<TTdbLongIndexInfo> upper = TTdbLongIndexInfo::Create();
  // Equal keys are ordered by record number, so the lower end takes the smallest and the upper end
  // the largest 32-bit number. For Id 7 the range runs from (7, record 1) to (7, record
  // 2147483647) and so holds all pairs of owner 7.
  Pairs.CalcIndexInfo(record, def, 1, lower->Bytes);
  // Only the first level is given by the record. The levels behind it are completed downwards for
  // the lower end and, with true, upwards for the upper end, so that the linked record does not
  // narrow the range.
  Pairs.CompleteIndexInfo(lower->Bytes, IndexNo, 1, false);
  Pairs.CalcIndexInfo(record, def, 2147483647, upper->Bytes);
  Pairs.CompleteIndexInfo(upper->Bytes, IndexNo, 1, true);
  // The access is switched to the index before the range is set, because the bounds are keys of
  // exactly this index.
  Accessor.SetAccess(TTdbSortNo{IndexNo}, false);
  Accessor.SetRange(IndexNo, lower.get(), upper.get());
}

// The index of a relation table that orders its pairs by owner.
TTdbIndexNo OwnerIndex(TTdbRelation& Pairs) {
  // The system index is preferred, and the relation's first index stands in when there is none.
  // The result can still be negative, so callers test it before use.
  const TTdbIndexNo no = Pairs.GetSysIndexNo(1);
  return no >= 0 ? no : static_cast<TTdbIndexNo>(Pairs.FirstIndexNo());
}

}  // namespace

TTdbResult TdbTableActivateFilter(int16_t TableHdl, bool Active) {
  return Remote16(
      TableHdl, 3100,
      [&](TTdbCursor& Cursor) -> int32_t {
        // Switching on can fail and returns the cursor's code; switching off always answers 0.
        if (Active) return Cursor.ActivateFilter();
        Cursor.DeactivateFilter();
        return 0;
      },
      [&](TTdbFormatter& F) { F.WriteInt16(Active ? 1 : 0); });
}

TTdbResult TdbTableSetSQLFilter(int16_t TableHdl, std::u16string_view SQLFilter, int16_t Mode,
                                bool Background) {
  return Remote16(
      TableHdl, 3109,
      [&](TTdbCursor& Cursor) -> int32_t {
        // An engine error raised while the condition is set becomes -44, with the message kept as
        // the last error. TdbTableSetWordFilter and TdbTableMarkFullText answer in the same way.
        return Recorded(Cursor, -44, [&] {
          Cursor.SetUserSqlFilter(SQLFilter, tesZidarAZE, Mode, Background);
          return 0;
        });
      },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(SQLFilter);
        F.WriteInt16(Mode);
        F.WriteInt16(Background ? 1 : 0);
      });
}

TTdbResult TdbTableSetWordFilter(int16_t TableHdl, std::u16string_view FulltextIndexName,
                                 std::u16string_view Words, int16_t Mode) {
  return Remote16(
      TableHdl, 3037,
      [&](TTdbCursor& Cursor) -> int32_t {
        return Recorded(Cursor, -44, [&] {
          // The last argument tells SetWordFilter whether no filter was active. It is evaluated
          // before the call begins and so describes the state that the new filter meets.
          Cursor.SetWordFilter(Words, Mode, Cursor.ActiveFilterKind() == tfkNone);
          return 0;
        });
      },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(FulltextIndexName);
        F.WriteZTWideString(Words);
        F.WriteInt16(Mode);
      });
}

int32_t TdbTableMarkFullText(int16_t TableHdl, const api::TTdbFullTextSearch& FullTextSearch,
                             bool AndMarks, api::TTdbProgressFunc ProgressFunc) {
  (void)ProgressFunc;
  // The expression sits in an array of fixed length. The search stops at the first zero or at the
  // end of the array, so a text that fills it without a terminator is still read within bounds.
  const std::u16string_view words(
      FullTextSearch.Expression,
      std::find(std::begin(FullTextSearch.Expression), std::end(FullTextSearch.Expression), u'\0'));
  return Remote32(
      TableHdl, 3072,
      [&](TTdbCursor& Cursor) -> int32_t {
        return Recorded(Cursor, -44, [&] {
          Cursor.SetWordFilter(words, 1, Cursor.ActiveFilterKind() == tfkNone);
          return 0;
        });
      },
      [&](TTdbFormatter& F) {
        // The caller's structure is sent byte for byte, so its layout must be the same at both
        // ends.
        F.WriteLPData(&FullTextSearch, sizeof FullTextSearch);
        F.WriteInt16(AndMarks ? 1 : 0);
      });
}

TTdbResult TdbTableLocateRec3(int16_t TableHdl, std::u16string_view SearchCondition, int16_t Mode) {
  return Remote16(
      TableHdl, 3118,
      [&](TTdbCursor& Cursor) -> int32_t {
        return Cursor.Locate(SearchCondition, tesZidarAZE, Mode);
      },
      [&](TTdbFormatter& F) {
        F.WriteZTWideString(SearchCondition);
        F.WriteInt16(Mode);
      });
}

// ---------------------------------------------------------------------------
// Marks.

TTdbResult TdbTableAddMark(int16_t TableHdl, int32_t RecordNo) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        // Adding or removing a mark can raise an engine error. It is recorded, and the general
        // engine code is answered in place of the exception.
        return Recorded(Cursor, kTdbrEngineError.Value(), [&] {
          Cursor.AddMark(RecordNo);
          return 0;
        });
      },
      [](TTdbRemoteSession&, int16_t) -> int32_t { return 0; })));
}

TTdbResult TdbTableRemoveMark(int16_t TableHdl, int32_t RecordNo) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        return Recorded(Cursor, kTdbrEngineError.Value(), [&] {
          Cursor.RemoveMark(RecordNo);
          return 0;
        });
      },
      [](TTdbRemoteSession&, int16_t) -> int32_t { return 0; })));
}

TTdbResult TdbTableIsMarked(int16_t TableHdl, int32_t RecNo) {
  return Remote16(
      TableHdl, 3065, [&](TTdbCursor& Cursor) -> int32_t { return Cursor.IsMarked(RecNo) ? 1 : 0; },
      [&](TTdbFormatter& F) { F.WriteInt32(RecNo); });
}

TTdbResult TdbTableUnmark(int16_t TableHdl) {
  return Remote16(TableHdl, 3063, [](TTdbCursor& Cursor) -> int32_t { return Cursor.Unmark(); });
}

int32_t TdbTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart) {
  return Remote32(
      TableHdl, 3042, [&](TTdbCursor& Cursor) { return Cursor.GotoMark(Delta, Restart); },
      [&](TTdbFormatter& F) {
        F.WriteInt32(Delta);
        F.WriteInt16(Restart ? 1 : 0);
      });
}

TTdbResult TdbTableDeleteMarkedRecs(int16_t TableHdl, api::TTdbProgressFunc Prog, bool DoTrans) {
  return Remote16(
      TableHdl, 3049,
      [&](TTdbCursor& Cursor) -> int32_t {
        // The plain callback is wrapped by Progress, so the cursor gets an empty function when the
        // caller passed none.
        return Cursor.DeleteMarkedRecords(Progress(Prog), DoTrans);
      },
      [&](TTdbFormatter& F) { F.WriteInt16(DoTrans ? 1 : 0); });
}

// ---------------------------------------------------------------------------
// Links and relation tables.

TTdbResult TdbTableLink(int16_t TableHdl, int16_t MasterTableHdl, int32_t RecNo,
                        std::u16string_view AStaticLink, std::u16string_view ASortBy,
                        int32_t KeepRecNo, std::optional<bool>* Kept) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        bool kept = false;
        // Keeping a record needs both a record number above 0 and a place for the answer. If
        // either is missing, SetLink gets a null pointer and *Kept is not written.
        const bool keeps = KeepRecNo > 0 && Kept != nullptr;
        // All failures of SetLink become the one code for an invalid join. Kept is filled only
        // after success, so an optional that is still empty tells the caller that no answer was
        // given.
        if (Cursor.SetLink(MasterTableHdl, RecNo, AStaticLink, ASortBy, KeepRecNo,
                           keeps ? &kept : nullptr) < 0)
          return kTdbrInvalidEquateJoin.Value();
        if (keeps) *Kept = kept;
        return 0;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        // The server knows only its own cursors as masters.
        if (MasterTableHdl > 0 && !SameServer(MasterTableHdl, Handle))
          return kTdbrInvalidEquateJoin.Value();
        // The master is sent under the server's own handle, or as 0 when there is none. KeepRecNo
        // is not part of the request, and Kept stays untouched for a server cursor.
        return Remote.TableRequest(3073, Handle, [&](TTdbFormatter& F) {
          F.WriteInt16(MasterTableHdl > 0 ? TTdbRemoteSession::TableToServer(MasterTableHdl)
                                          : int16_t{0});
          F.WriteInt32(RecNo);
          F.WriteZTWideString(AStaticLink);
          F.WriteZTWideString(ASortBy);
        });
      })));
}

TTdbResult TdbTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId,
                                std::span<char16_t> LinkInfo, int16_t MaxLen) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        std::u16string text;
        const int16_t result = Cursor.GetLinkInfo(FieldNo, RecordId, text);
        // The text is copied only for the result 0; with any other result the caller's buffer
        // keeps its content.
        if (result == 0) TdbCopyText(text, LinkInfo, MaxLen);
        return result;
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableRequest(
            3116, Handle,
            [&](TTdbFormatter& F) {
              F.WriteInt16(FieldNo);
              F.WriteInt32(RecordId);
              F.WriteInt16(MaxLen);
            },
            false,
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              // The text is taken from the reply only when the result before it is 0, matching the
              // local case.
              if (result == 0) TdbCopyText(F.ReadWideString(), LinkInfo, MaxLen);
              return result;
            });
      })));
}

int32_t TdbTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, std::u16string_view IdInfo,
                                   int16_t& MatchKind) {
  return Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        return Cursor.FindLinkedRecordId(FieldNo, IdInfo, MatchKind);
      },
      [](TTdbRemoteSession&, int16_t) -> int32_t { return kTdbrNotSupportedRemote.Value(); });
}

// Opens a cursor on the relation table behind a relation column and narrows it to the pairs of one
// owner record. The result is a handle of its own, which the caller must close with
// TdbTableDelete.
TTdbResult TdbTableCreateRelTable(int16_t TableHdl, std::span<const uint8_t> RecordBuf,
                                  std::u16string_view AFieldName) {
  return TTdbResult(static_cast<int16_t>(Route(
      TableHdl,
      [&](TTdbCursor& Cursor) -> int32_t {
        TTdbRelation& relation = Cursor.Relation();
        // The pairs name their owner by its record id, so a relation without record ids cannot own
        // any.
        if (!relation.HasRecordId()) return kTdbrNoRecordId.Value();
        const int16_t col = relation.FindColumn(AFieldName, false);
        const auto* column =
            col > 0 ? dynamic_cast<const TTdbAdlColumnDef*>(relation.GetColumnDef(col)) : nullptr;
        // Only a relation column leads to a relation table.
        if (column == nullptr || column->ColumnType() != kTdbColRelation)
          return kTdbrUnknownColumn.Value();
        if (!RecordBuf.empty() && TooShort(RecordBuf.size(), Cursor))
          return kTdbrBufferTooSmall.Value();
        // Without a buffer the cursor's current record is the owner. With one, the id is read from
        // the given bytes, so the cursor need not stand on that record.
        const std::span<const uint8_t> record =
            RecordBuf.empty() ? std::span<const uint8_t>(Cursor.Accessor().RecordPtrExc())
                              : RecordBuf;
        int32_t id = 0;
        relation.GetRecordId(record, id);
        TTdbRelation* pairs = Cursor.Catalog().GetRelation(column->LinkedRltnIdx());
        if (pairs == nullptr) return kTdbrInvalidRelation.Value();
        // The cursor is opened through the public routine and so gets an ordinary slot and handle.
        // From here on each failure has to release that handle, or the slot would stay taken.
        const TTdbResult opened = TdbTableCreate(
            Cursor.Catalog().CalcRltnHdl(column->LinkedRltnIdx()), u"RelTable_Access");
        if (opened.Value() <= 0) return opened.Value();
        // The dereference needs no test: the handle was given out on the lines above, and nothing
        // has released it since.
        TTdbCursor& access = *TdbGetCursor(opened.Value());
        access.IsRelTable = true;
        // With the primary handle set, TdbTableAppend on this cursor takes the linked way and ties
        // a new pair to the owner's cursor.
        access.SetPrimHdl(TableHdl);
        // The index the column itself names is used first. Only when it names none, shown by a
        // number below 0, does OwnerIndex choose one of the relation table.
        const TTdbIndexNo no =
            column->LinkIndexNo() >= 0 ? column->LinkIndexNo() : OwnerIndex(*pairs);
        // The owner's pairs as the cursor's own order and range, so that a
        // rebuild of the cursor keeps them.
        TTdbIndexFile* index = no >= 0 ? pairs->GetIndexFile(no) : nullptr;
        if (index == nullptr || access.SetIndex(index->Name(), false) < 0) {
          TdbTableDelete(opened.Value());
          return kTdbrInvalidRelation.Value();
        }
        std::vector<uint8_t> owner(static_cast<size_t>(pairs->RecordSize()));
        // Column 1 holds the owner's id, and the same record serves as lower and upper bound with
        // one field compared. For id 7 the range is 7 to 7 in the first column, whatever the
        // linked record is.
        pairs->SetLink(owner, 1, id, false);
        access.SetUserRange(owner, owner, 1, 1);
        // Moves to the first pair within the new range, so that the caller gets a cursor already
        // in place.
        access.Accessor().First();
        return opened.Value();
      },
      [&](TTdbRemoteSession& Remote, int16_t Handle) -> int32_t {
        return Remote.TableCreateRelTable(Handle, RecordBuf, AFieldName);
      })));
}

// One routine for three changes to the pairs of owner PrimAutoNo. For owner 7, old 0 and new 15
// add the pair (7, 15); old 12 and new 15 turn (7, 12) into (7, 15); old 12 and new 0 delete (7,
// 12).
TTdbResult TdbTableChangeRelEntry(int16_t TableHdl, int32_t PrimAutoNo, int32_t OldAutoNo,
                                  int32_t NewAutoNo) {
  return Remote16(
      TableHdl, 3070,
      [&](TTdbCursor& Cursor) -> int32_t {
        if (OldAutoNo == NewAutoNo) return 0;
        TTdbRelation& pairs = Cursor.Relation();
        // The work is done by a separate accessor, so the index and range set below are not
        // imposed on the cursor's own accessor.
        TTdbAccessor walker(pairs, u"RelEntry");
        if (OldAutoNo <= 0) {
          if (walker.Append() < 0) return kTdbrEngineError.Value();
          pairs.SetLink(walker.RecordPtr(), 1, PrimAutoNo, false);
          pairs.SetLink(walker.RecordPtr(), 2, NewAutoNo, NewAutoNo < 1);
          const int16_t status = walker.Post();
          // A positive result of Post is folded into 0, so adding a pair gives either 0 or an
          // error code.
          return status < 0 ? status : 0;
        }
        const TTdbIndexNo no = OwnerIndex(pairs);
        // Without an index by owner the pairs cannot be found, which is answered as if the pair
        // did not exist.
        if (no < 0) return kTdbrNoSuchRecord.Value();
        RangeOnOwner(walker, pairs, no, PrimAutoNo);
        for (int16_t moved = walker.First(); moved == 0; moved = walker.Next()) {
          int32_t owner = 0, linked = 0;
          pairs.GetLink(walker.RecordPtrExc(), 1, owner);
          // The index orders the pairs by owner, so the first pair of another owner ends the
          // search.
          if (owner != PrimAutoNo) break;
          // Pairs whose second column holds no link, or a different one, are passed over. Only the
          // first match is changed, because each branch below returns.
          if (!pairs.GetLink(walker.RecordPtrExc(), 2, linked) || linked != OldAutoNo) continue;
          // Must come before Edit: a deletion needs no open edit, and returning at once means the
          // walk does not go on from a record that is gone.
          if (NewAutoNo < 1) return walker.DeleteRecord();
          // The record must be in edit state before column 2 is written and posted. If Edit is
          // refused, its code goes back and nothing has been changed.
          const int16_t edited = walker.Edit();
          if (edited < 0) return edited;
          pairs.SetLink(walker.RecordPtr(), 2, NewAutoNo, false);
          return walker.Post();
        }
        return kTdbrNoSuchRecord.Value();
      },
      [&](TTdbFormatter& F) {
        F.WriteInt32(PrimAutoNo);
        F.WriteInt32(OldAutoNo);
        F.WriteInt32(NewAutoNo);
      });
}

// ---------------------------------------------------------------------------
// Maintenance.

TTdbResult TdbTableEmpty(int16_t TableHdl) {
  return Remote16(TableHdl, 3089, [](TTdbCursor& Cursor) -> int32_t {
    // Tested first, so that a cursor without the right to modify cannot clear the table.
    if (!Cursor.CanModify()) return kTdbrReadOnly.Value();
    TTdbRelation& relation = Cursor.Relation();
    const int32_t status = relation.ClearDat();
    if (status < 0) {
      // ClearDat reports an error as a negative number, while the last error is kept as a positive
      // one, so -5 is recorded as 5. The relation's name goes along so that the message can name
      // the table.
      ServicesOf(Cursor).SetLastError(static_cast<int16_t>(-status), relation.Name());
      return kTdbrEngineError.Value();
    }
    return 0;
  });
}

}  // namespace tdb
