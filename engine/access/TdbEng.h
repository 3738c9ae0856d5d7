// The frame of the engine's procedural interface: handles, their
// classification, results and messages, and the process-wide handle tables.
//
// Handles (all signed 16-bit):
// - session 1..100: slot of the session table (engine/tables/TdbSession.h);
// - relation (session - 1) * 256 + relation index (1..254);
// - local table 1..255: slot of the cursor table;
// - local statement 1..255: slot of the statement list;
// - remote table and statement 256 and above: session * 256 + the server's
//   handle mod 256.
//
// Two code spaces meet here and are kept apart by type:
// - TTdbStatus: what the engine answers, 0 or more, or a negated engine
//   error code (-37 is engine error 37). The error itself is the session's
//   last error.
// - TTdbResult: what a routine of the interface answers, 0 or more, or an
//   interface error code -1..-205 with its own message table below.
// A status becomes a result only through a mapping that a routine names
// (TdbMapStatus); there is no implicit conversion either way.
//
// Start-up and shut-down are explicit (TdbStartInterface, TdbStopInterface)
// and run nothing in static constructors or destructors. A process that
// ends without TdbStopInterface has the sessions it left open closed by the
// session table as it ends, so that what they wrote reaches the disk; their
// cursors and statements are left to the system.
//
// Threads: the session table has a lock held only while a slot is looked up,
// taken or freed; the cursor table and the statement list lock only while a
// slot is taken or freed, and a look-up reads its slot without a lock, as
// every call of a walk makes one. A handle is used by one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"

namespace tdb {

class TTdbLocalSession;
class TTdbRemoteSession;
class TTdbServices;

// ---------------------------------------------------------------------------
// Results and statuses.

class TTdbStatus {
 public:
  explicit constexpr TTdbStatus(int16_t Value) : FValue(Value) {}
  constexpr int16_t Value() const { return FValue; }
  constexpr bool Failed() const { return FValue < 0; }
  // The engine error code of a failure (positive), 0 for success.
  constexpr int16_t ErrorCode() const { return FValue < 0 ? static_cast<int16_t>(-FValue) : 0; }

 private:
  int16_t FValue;
};

// One mapping of a status: a failure with the engine code From gives To.
struct TTdbStatusMap {
  TdbErrorCode From;
  TTdbResult To;
};

// Success passes through as it is; a failure whose code a row names gives
// that row's result, any other failure Otherwise.
TTdbResult TdbMapStatus(TTdbStatus Status, std::span<const TTdbStatusMap> Rows,
                        TTdbResult Otherwise);

// An exception caught at a routine's boundary that the routine does not
// map itself: engine error 123 ("Exception: %s") with its message becomes
// the last error of Services; -102.
TTdbResult TdbForeignException(TTdbServices& Services, const std::exception& E);

// ---------------------------------------------------------------------------
// Messages.

// The message of an interface code; nullptr when the code is not listed.
const char16_t* TdbFindErrorMsg(int32_t TdbError);
// Copies the message of TdbError ("Unknown error" for codes not listed)
// into ErrorMsg: at most MaxLen characters and a terminating zero, and never
// more than ErrorMsg holds. 0.
int16_t TdbGetErrorMsg(int32_t TdbError, std::span<char16_t> ErrorMsg, int32_t MaxLen);
// 8102, the interface's build number.
int16_t TdbGetVersion();
// 6, the newest table level.
int16_t TdbGetTableLevel();

// Copies Text as at most MaxLen characters and a zero into Buffer (never
// past its end). The rule of every routine that answers text.
void TdbCopyText(std::u16string_view Text, std::span<char16_t> Buffer, int32_t MaxLen);

// The text of a fixed text field of an interface record: up to its first
// zero or its end.
template <size_t N>
std::u16string TdbFieldText(const char16_t (&Field)[N]) {
  size_t n = 0;
  while (n < N && Field[n] != u'\0')
    ++n;
  return std::u16string(Field, n);
}

// Stores Text into a fixed text field, cut to leave room for the zero.
template <size_t N>
void TdbSetField(char16_t (&Field)[N], std::u16string_view Text) {
  TdbCopyText(Text, std::span<char16_t>(Field, N), static_cast<int32_t>(N - 1));
}

// ---------------------------------------------------------------------------
// Handle tables.

// What a slot of the cursor table or the statement list holds: a table
// cursor or a statement of a local session, owned by the slot.
class ITdbHandleObject {
 public:
  virtual ~ITdbHandleObject() = default;
  // The session whose catalog the object works on.
  virtual int16_t SessionHdl() const = 0;
};

// Slots 1..255 of objects. Allocation takes the lowest free slot under the
// table's lock and release empties it under the same lock; a look-up reads
// the slot without it. Both tables (the cursor table and the statement list,
// whose handles end at 255 because higher numbers are read as remote
// handles) refuse with -2 when no slot is free.
class TTdbHandleTable {
 public:
  static constexpr int16_t kMaxLocalHandle = 255;

  TTdbHandleTable() = default;
  ~TTdbHandleTable();
  TTdbHandleTable(const TTdbHandleTable&) = delete;
  TTdbHandleTable& operator=(const TTdbHandleTable&) = delete;

  // Stores what Make answers in the lowest free slot and answers the slot's
  // handle; -2 (nothing made) when 1..255 are all taken. Make runs under
  // the lock; its exception reaches the caller and leaves the slot free.
  TTdbResult Allocate(const std::function<std::unique_ptr<ITdbHandleObject>(int16_t Handle)>& Make);
  // The object of a handle; nullptr for an empty slot or a handle outside
  // the slots.
  ITdbHandleObject* Get(int16_t Handle) const {
    if (Handle < 1 || Handle > kMaxLocalHandle) return nullptr;
    return FSlots[static_cast<size_t>(Handle - 1)].load(std::memory_order_acquire);
  }
  // Frees the object of a handle and empties the slot.
  void Release(int16_t Handle);
  // Releases every object of the session, scanning the handles upwards.
  void ReleaseSession(int16_t SessHdl);
  // Releases everything.
  void Clear();

 private:
  std::mutex FLock;
  // Slot i holds handle i + 1: an object the table owns, made by Allocate
  // and deleted by Release, Clear or the destructor.
  std::array<std::atomic<ITdbHandleObject*>, kMaxLocalHandle> FSlots{};
};

// The process's cursor table and statement list. Valid between
// TdbStartInterface and TdbStopInterface.
TTdbHandleTable& TdbCursorTable();
// The cursor's slot under a local handle; nullptr while the interface is
// stopped or for a handle of no slot.
ITdbHandleObject* TdbCursorSlot(int16_t TableHdl);
TTdbHandleTable& TdbStatementList();

// Deletes the statements, then the cursors, of a session.
void TdbReleaseSessionHandles(int16_t SessHdl);

// Starts the interface: empties the cursor table and makes the statement
// list. Stops it: frees the statement list with its statements, then the
// cursors left in the cursor table, then deletes the sessions still alive
// (closing their databases). Both may be called again.
void TdbStartInterface();
void TdbStopInterface();

// ---------------------------------------------------------------------------
// Handle classification.

enum class THdlKind : int8_t { Invalid = -1, Local = 1, Remote = 2 };

// A session is stored under the handle: local or remote; else invalid.
// Whether it is open is the routine's own test.
THdlKind SessHdlKind(int16_t SessHdl);
// Its session (high byte + 1) exists and is open: remote for a session
// that is not local, local when an active relation is stored under the
// handle; else invalid.
THdlKind RltnHdlKind(int16_t RltnHdl);
// Below 256: local when at least 1 and its cursor slot is used. From 256:
// remote when handle div 256 names a remote session.
THdlKind TableHdlKind(int16_t TableHdl);
// As TableHdlKind, over the statement list.
THdlKind StmtHdlKind(int16_t StmtHdl);

// The local session of a handle classified local; nullptr otherwise.
TTdbLocalSession* GetLocalSessionOf(int16_t SessHdl);
// The server session of a handle classified remote; nullptr otherwise.
TTdbRemoteSession* GetRemoteSession(int16_t SessHdl);

// A routine's hold on the work of a local session (TTdbServices::WorkLock),
// taken by every frame that reaches the session's objects, so that the
// catalog's unlock thread never works on a table beside it.
using TTdbWorkScope = std::unique_lock<std::recursive_mutex>;
TTdbWorkScope TdbWorkOf(TTdbLocalSession& Session);

}  // namespace tdb
