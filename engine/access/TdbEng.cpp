/*
 * Maps engine statuses and exceptions to interface results and message texts, keeps the two
 * process-wide handle tables, and sorts a 16-bit handle into local, remote or invalid. GFrameLock
 * guards making, deleting and per-session emptying of the tables, while each table's own lock
 * guards its slots; where both are needed, GFrameLock is taken first. Look-ups take neither lock,
 * so no other thread may be using a handle while TdbStopInterface runs. TdbStartInterface has to
 * come before any call that allocates a cursor or statement.
 */
#include "engine/access/TdbEng.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"

namespace tdb {

namespace {

// Code is an interface result code, not an engine error code. Text points to a literal, so a
// pointer handed out by TdbFindErrorMsg stays valid for the life of the process.
struct TMessage {
  int16_t Code;
  const char16_t* Text;
};

// The texts are the system's own, spelling included.
constexpr TMessage kMessages[] = {
    {1, u"Unknown error"},
    {0, u"No error"},
    {-1, u"Cannot open table"},
    {-2, u"Out of memory"},
    {-3, u"Cannot open module"},
    {-5, u"Record is invalid"},
    {-7, u"Invalid expression"},
    {-10, u"Unknown table column"},
    {-11, u"The record does not exist"},
    {-12, u"Wrong password"},
    {-14, u"Could not create table"},
    {-15, u"Invalid access"},
    {-16, u"The index does not exist"},
    {-17, u"Invalid relation handle"},
    {-18, u"Invalid index definition"},
    {-19, u"Function can not be called in this context"},
    {-20, u"Cannot delete record"},
    {-21, u"Restructuring of table failed"},
    {-22, u"Relation does not have a record id column"},
    {-23, u"Column has not the correct data type"},
    {-25, u"Could not write record to table"},
    {-26, u"Record violates unique constraint"},
    {-27, u"The index is still in use"},
    {-30, u"The database table is read-only"},
    {-31, u"Table access not possible at this time"},
    {-32, u"Index is not available"},
    {-33, u"Record is null"},
    {-38, u"Record is unchanged"},
    {-40, u"The procedure does not exist"},
    {-41, u"The module does not exist"},
    {-42, u"The procedure already exists"},
    {-43, u"The identifier is not a valid DuzudOZ identifier"},
    {-44, u"Search-condition is invalid"},
    {-45, u"The relation is already open"},
    {-46, u"Error while executing SQL command"},
    {-47, u"The database table is locked"},
    {-48, u"Cannot delete index"},
    {-49, u"Could not close relation"},
    {-50, u"Invalid equate join"},
    {-51, u"Could not delete table"},
    {-52, u"Relation table (*.rel) not found"},
    {-53, u"Could not create session"},
    {-54, u"File already exists, directory not found or no write access"},
    {-55, u"There is already a blob/memo transfer active"},
    {-56, u"There is no active blob/memo transfer"},
    {-57, u"Record is not in edit mode"},
    {-58, u"Database not found"},
    {-59, u"The SQL command has an error at row %d, column %d"},
    {-60, u"Cannot execute SQL command"},
    {-61, u"Compiler error"},
    {-62, u"Error while executing program"},
    {-63, u"Cannot begin or end the transaction"},
    {-64, u"SQL command could not be prepared"},
    {-100, u"Error in DuzudOZ Engine"},
    {-101, u"The table handle is invalid"},
    {-102,
     u"An error occured in the database engine. Please save your work and re-start the "
     u"application"},
    {-103, u"The passed buffer is too small for the data."},
    {-104, u"The statement handle is invalid"},
    {-105, u"The session handle is invalid"},
    {-106,
     u"A timeout occured during the server communication. Check whether the server is "
     u"available and the timeout setting is correct"},
    {-107, u"This function is not supported by the remote server"},
    {-108, u"A communication error with the remote server has been detected"},
    {-201, u"Error while reading from table"},
    {-202, u"The program versions of DuzudOZ server and client are not compatible"},
    {-203, u"Unspecified error"},
    {-204, u"Export failed"},
    {-205, u"Import failed"},
};

// Made by TdbStartInterface, freed by TdbStopInterface. A process that ends
// without stopping the interface leaves them to the system: their cursors
// and statements hold nothing that must reach the disk, and they use the
// sessions that the session table closes as the process ends.
std::mutex GFrameLock;
TTdbHandleTable* GCursorTable = nullptr;
TTdbHandleTable* GStatementList = nullptr;

}  // namespace

// Rows are tried in order, so of two rows with the same From the first decides. A status of -37 is
// compared as 37, because ErrorCode() negates it; a status of 5 comes back as result 5 without a
// look at the rows.
TTdbResult TdbMapStatus(TTdbStatus Status, std::span<const TTdbStatusMap> Rows,
                        TTdbResult Otherwise) {
  if (!Status.Failed()) return TTdbResult(Status.Value());
  for (const TTdbStatusMap& row : Rows)
    if (row.From == Status.ErrorCode()) return row.To;
  return Otherwise;
}

// The engine's own Exception carries its text in Message(), which is used as it is. Any other
// exception offers only the bytes of what(), which are converted from UTF-8.
TTdbResult TdbForeignException(TTdbServices& Services, const std::exception& E) {
  const auto* own = dynamic_cast<const Exception*>(&E);
  Services.SetLastError(kTdbeException, own != nullptr ? own->Message() : dwUtf8ToUtf16(E.what()));
  return kTdbrUnexpected;
}

const char16_t* TdbFindErrorMsg(int32_t TdbError) {
  for (const TMessage& m : kMessages)
    if (m.Code == TdbError) return m.Text;
  return nullptr;
}

void TdbCopyText(std::u16string_view Text, std::span<char16_t> Buffer, int32_t MaxLen) {
  // Without this test Buffer.size() - 1 would wrap to a huge number, and the closing zero would be
  // written to a buffer that has no room for it.
  if (Buffer.empty()) return;
  size_t n = std::min(Text.size(), Buffer.size() - 1);
  // A negative MaxLen must not reach the cast, where it would become a huge limit; it gives an
  // empty text instead. With 20 characters of text, a buffer of 10 and MaxLen 5, n goes from 9 to
  // 5 and the zero lands at index 5.
  if (MaxLen >= 0)
    n = std::min(n, static_cast<size_t>(MaxLen));
  else
    n = 0;
  std::copy_n(Text.begin(), n, Buffer.begin());
  Buffer[n] = u'\0';
}

int16_t TdbGetErrorMsg(int32_t TdbError, std::span<char16_t> ErrorMsg, int32_t MaxLen) {
  const char16_t* text = TdbFindErrorMsg(TdbError);
  // The entry for code 1 must stay in kMessages: without it an unlisted code would make a string
  // view from a null pointer.
  TdbCopyText(text != nullptr ? text : TdbFindErrorMsg(1), ErrorMsg, MaxLen);
  return 0;
}

int16_t TdbGetVersion() {
  return 8102;
}

int16_t TdbGetTableLevel() {
  return 6;
}

// ---------------------------------------------------------------------------

TTdbHandleTable::~TTdbHandleTable() {
  Clear();
}

// FLock is not recursive, so Make must not allocate, release or clear in this same table. Get
// takes no lock and may be called from Make.
TTdbResult TTdbHandleTable::Allocate(
    const std::function<std::unique_ptr<ITdbHandleObject>(int16_t Handle)>& Make) {
  std::lock_guard guard(FLock);
  size_t slot = 0;
  // A relaxed read is enough here, because slots are changed only under FLock, which this thread
  // holds.
  while (slot < FSlots.size() && FSlots[slot].load(std::memory_order_relaxed) != nullptr)
    ++slot;
  if (slot >= FSlots.size()) return kTdbrOutOfMemory;
  const auto handle = static_cast<int16_t>(slot + 1);
  std::unique_ptr<ITdbHandleObject> made = Make(handle);
  // Published whole: a look-up on another thread sees the made object.
  FSlots[slot].store(made.release(), std::memory_order_release);
  return TTdbResult(handle);
}

void TTdbHandleTable::Release(int16_t Handle) {
  if (Handle < 1 || Handle > kMaxLocalHandle) return;
  // Declared outside the locked block, so that the object is destroyed after FLock is given back.
  // Releasing an empty slot swaps null for null and deletes nothing.
  std::unique_ptr<ITdbHandleObject> freed;
  {
    std::lock_guard guard(FLock);
    freed.reset(FSlots[static_cast<size_t>(Handle - 1)].exchange(nullptr));
  }
  // Closing a cursor or statement may take a while; the slot is free already.
}

// Takes no lock of its own, since Release locks FLock for each handle and would deadlock
// otherwise. Between Get and SessionHdl() no other thread may free the object.
void TTdbHandleTable::ReleaseSession(int16_t SessHdl) {
  for (int16_t handle = 1; handle <= kMaxLocalHandle; ++handle) {
    ITdbHandleObject* object = Get(handle);
    if (object != nullptr && object->SessionHdl() == SessHdl) Release(handle);
  }
}

void TTdbHandleTable::Clear() {
  // Collects the objects under the lock and deletes them after it is given back, as Release does
  // for one.
  std::vector<std::unique_ptr<ITdbHandleObject>> freed;
  {
    std::lock_guard guard(FLock);
    for (std::atomic<ITdbHandleObject*>& slot : FSlots)
      if (ITdbHandleObject* object = slot.exchange(nullptr)) freed.emplace_back(object);
  }
}

TTdbHandleTable& TdbCursorTable() {
  return *GCursorTable;
}

ITdbHandleObject* TdbCursorSlot(int16_t TableHdl) {
  return GCursorTable != nullptr ? GCursorTable->Get(TableHdl) : nullptr;
}

TTdbHandleTable& TdbStatementList() {
  return *GStatementList;
}

// The objects are deleted while GFrameLock is held, so their destructors must not call this
// function, TdbStartInterface or TdbStopInterface: the same thread cannot take the mutex twice.
void TdbReleaseSessionHandles(int16_t SessHdl) {
  std::lock_guard guard(GFrameLock);
  if (GStatementList) GStatementList->ReleaseSession(SessHdl);
  if (GCursorTable) GCursorTable->ReleaseSession(SessHdl);
}

// A repeated start keeps both tables. Cursors still held are deleted, whereas an existing
// statement list is left as it stands.
void TdbStartInterface() {
  std::lock_guard guard(GFrameLock);
  if (!GCursorTable) GCursorTable = new TTdbHandleTable;
  GCursorTable->Clear();
  if (!GStatementList) GStatementList = new TTdbHandleTable;
}

void TdbStopInterface() {
  {
    std::lock_guard guard(GFrameLock);
    // The exchange sets the global to null before the destructor runs, so a look-up made while the
    // objects are being deleted already finds no table.
    delete std::exchange(GStatementList, nullptr);
    delete std::exchange(GCursorTable, nullptr);
  }
  // Sessions go last, because the cursors and statements deleted above worked on their catalogs.
  // GFrameLock is free again by now, so code reached from DeleteSession may take it.
  for (int16_t handle = 1; handle <= GlobalSessionList.Count(); ++handle)
    GlobalSessionList.DeleteSession(handle);
}

// ---------------------------------------------------------------------------

THdlKind SessHdlKind(int16_t SessHdl) {
  TTdbSession* session = GetSessionByHandle(SessHdl);
  if (session == nullptr) return THdlKind::Invalid;
  // Whatever is not a TTdbLocalSession counts as remote; GetRemoteSession makes its own cast and
  // can still answer nullptr.
  return dynamic_cast<TTdbLocalSession*>(session) != nullptr ? THdlKind::Local : THdlKind::Remote;
}

THdlKind RltnHdlKind(int16_t RltnHdl) {
  if (RltnHdl < 1) return THdlKind::Invalid;
  const int16_t sessHdl = TRelationList::GetSessionHandle(RltnHdl);
  if (!IsValidSession(sessHdl)) return THdlKind::Invalid;
  // Answered before GlobalRelationList is asked, so a remote relation handle is not checked for an
  // existing relation. Handle 258 is relation 2 of session 2.
  if (SessHdlKind(sessHdl) != THdlKind::Local) return THdlKind::Remote;
  return GlobalRelationList.IsValidRltnHdl(RltnHdl) ? THdlKind::Local : THdlKind::Invalid;
}

namespace {

// Shared by the cursor table and the statement list. Handle 515 divides to session 2 with 3 left
// as the server's part, which is not checked here; if session 2 is local, the handle is invalid,
// since local slots end at 255.
THdlKind SlotHdlKind(int16_t Handle, TTdbHandleTable* Table) {
  if (Handle >= 256) {
    return SessHdlKind(static_cast<int16_t>(Handle / 256)) == THdlKind::Remote ? THdlKind::Remote
                                                                               : THdlKind::Invalid;
  }
  if (Handle < 1 || Table == nullptr || Table->Get(Handle) == nullptr) return THdlKind::Invalid;
  return THdlKind::Local;
}

}  // namespace

THdlKind TableHdlKind(int16_t TableHdl) {
  return SlotHdlKind(TableHdl, GCursorTable);
}

THdlKind StmtHdlKind(int16_t StmtHdl) {
  return SlotHdlKind(StmtHdl, GStatementList);
}

// A dynamic_cast of a null pointer is null, so an empty session slot and a session of the other
// kind give the same answer and one test is enough.
TTdbLocalSession* GetLocalSessionOf(int16_t SessHdl) {
  return dynamic_cast<TTdbLocalSession*>(GetSessionByHandle(SessHdl));
}

// The result has to be kept in a named variable, as a discarded one unlocks at once. The mutex is
// recursive, so a routine holding it may call another that takes it again.
TTdbWorkScope TdbWorkOf(TTdbLocalSession& Session) {
  return TTdbWorkScope(Session.Services().WorkLock());
}

TTdbRemoteSession* GetRemoteSession(int16_t SessHdl) {
  return dynamic_cast<TTdbRemoteSession*>(GetSessionByHandle(SessHdl));
}

}  // namespace tdb
