// The lock file and the record-move file of a table: how the sessions of
// one process or of several workstations that share a table keep apart.
//
// Lock file (BaseFileName + ".tdbl" at level 6 and up, ".rnt" for a
// relation table of an older level, else ".net"). Little-endian.
//
//   Header, 30 bytes at 0:
//     0  uint32 Tag           0x834BCF55
//     4  int16  Version       7
//     6  int64  ChangeCount   raised by one at each release of an upgrade or
//                             write lock (and when a session that held one is
//                             swept away dead)
//    14  int16  IndexCount    written by the base table
//    16  int16  ReadLocks     sessions holding a read lock
//    18  int16  UpgradeLocks  0 or 1
//    20  int16  WriteLocks    0 or 1
//    22  int16  LockWaiters   sessions waiting for a table lock
//    24  int16  WriteWaiters  sessions waiting for a write lock
//    26  int16  ItemCount     session slots in the file, free ones included
//    28  int16  SessionCount  sessions logged in
//
//   Session slot i (from 0), 56 bytes at 30 + 56 i:
//     0  int64  Id            session id; 0 = free slot
//     8  41     Name          one length byte and up to 40 ANSI bytes
//    49  uint8  TableLock     TTdbTableLockType held
//    50  uint8  DesiredLock   lock waited for; 0 = not waiting
//    51  int32  EditRecNo     record locked for editing; 0 = none
//    55  uint8  VitalSign     255
//
// A slot is written whole only when a session takes it; later reads and
// writes cover bytes 0-54, never the owner's byte 55.
//
// Byte-range locks: bytes 0-3 guard the header and every slot (the header
// lock); byte 55 of slot i is held by the slot's owner for as long as it is
// logged in, so a slot whose byte 55 nobody holds belongs to a dead session.
// The header counters are kept equal to what the live slots hold; a sweep of
// dead sessions recounts them.
//
// The lock file is created whole under a temporary name and then given its
// name, never replacing a file: every lock file has its header from the
// first moment, and a racing creator never empties a live one. The last
// session to log out deletes it, which the file system refuses while any
// other session still has it open; a session that opened the file just as
// it was deleted sees after taking the header lock that its file is no
// longer the one at that path and opens again, so two sessions never work
// on two different lock files of one table.
//
// Record-move file (BaseFileName with the extension ".tdbv", ".rmv" or
// ".mov"): 8-byte entries appended at the end, int32 ToRecNo then int32
// FromRecNo. Appends are made under the header lock. A session reads the
// moves appended after its own last position, never its own. The last
// session to log out deletes it.
//
// While a session holds the write lock nobody else can look at what a
// write changes in these files: other sessions read the moves only after
// the write lock's release raised the change count, and they can take no
// record lock (a record lock of another session taken before stays, and
// may be given up). The holder therefore gathers its moves and its own
// record locks in memory and writes them out with one append and with its
// own slot when the write lock goes (or when asked to, see
// FlushRecordMoves), and it learns the records the others edit once per
// write lock: a set write costs a few rounds on this file, not a few per
// record.
//
// Threads: one TTdbLockFile belongs to one session's open table and is used
// by one thread at a time; the header lock's nesting count is not guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdb {

class TdwFileSystem;
class TdwFileSystemStream;
class TdwFileSystemTdbStream;

enum TTdbTableLockType : uint8_t { tltNone, tltRead, tltUpgrade, tltWrite };

inline constexpr uint32_t kTdbLockFileTag = 0x834BCF55;
inline constexpr int16_t kTdbLockFileVersion = 7;
inline constexpr int32_t kTdbLockHeaderSize = 30;
inline constexpr int32_t kTdbSessionSlotSize = 56;
// Entries of TTdbTableUsage::UserInfo at most.
inline constexpr int32_t kTdbMaxUserInfo = 1000;
// How long a session waits for the header lock before it gives the lock file
// up (see EnterHeader).
inline constexpr int32_t kTdbHeaderLockTimeoutMs = 30000;

// The lock-file header.
struct TTdbTableLockData {
  uint32_t Tag = 0;
  int16_t Version = 0;
  int64_t ChangeCount = 0;
  int16_t IndexCount = 0;
  int16_t ReadLocks = 0;
  int16_t UpgradeLocks = 0;
  int16_t WriteLocks = 0;
  int16_t LockWaiters = 0;
  int16_t WriteWaiters = 0;
  int16_t ItemCount = 0;
  int16_t SessionCount = 0;
};

// One session slot.
struct TTdbSessionLockData {
  int64_t Id = 0;
  std::string Name;  // ANSI, at most 40 bytes
  uint8_t TableLock = tltNone;
  uint8_t DesiredLock = tltNone;
  int32_t EditRecNo = 0;
  uint8_t VitalSign = 0;
};

// One slot as GetLockInfo reports it.
struct TTdbUserLockInfo {
  std::string SessionName;  // ANSI
  int32_t SessionId = 0;    // low 32 bits of the id
  uint8_t InUse = 0;        // the slot is taken
  int32_t TableLock = 0;    // none 0, read 1, upgrade 2, write -1
  int32_t Reserved = 0;
  int32_t EditRecNo = 0;
};

// The table's lock state as GetLockInfo reports it.
struct TTdbTableUsage {
  int32_t ItemCount = 0;
  int32_t UserCount = 0;
  int32_t ReadCount = 0;
  int32_t UpgradeCount = 0;
  int32_t WriteCount = 0;
  int32_t WaitCount = 0;
  int32_t WaitWriteCount = 0;
  uint32_t UpdateCount = 0;  // low 32 bits of the change count
  // One entry per slot, at most kTdbMaxUserInfo.
  std::vector<TTdbUserLockInfo> UserInfo;
};

class TTdbLockFile;
using TTdbNetCheckRollback = std::function<void(TTdbLockFile& Sender)>;
using TTdbNetHijackEvent = std::function<void(TTdbLockFile& Sender)>;

// One session's view of a table's lock file and record-move file.
class TTdbLockFile {
 public:
  // Not logged in; change count 0. requires: FileSystem outlives the object.
  explicit TTdbLockFile(TdwFileSystem& FileSystem);
  // Logs out; never raises and never waits longer than the header lock's
  // time-out.
  ~TTdbLockFile();
  TTdbLockFile(const TTdbLockFile&) = delete;
  TTdbLockFile& operator=(const TTdbLockFile&) = delete;

  // Timing of every lock file of the process, set once at start: a pause
  // lasts Random(PauseRange) + 2 ms; a waiting LockTable tries Tries times.
  // Defaults 5 and 4000.
  static void SetTimings(int32_t PauseRange, int32_t TableLockTries);
  // How long every lock file of the process waits for its header lock; for
  // tests, which cannot wait the default kTdbHeaderLockTimeoutMs.
  static void SetHeaderLockTimeout(int32_t Millis);
  // One pause between two tries of a lock, as the lock file's own waits
  // make them.
  static void PauseBeforeRetry();

  int64_t SessionId() const { return FSessionId; }
  void SetSessionId(int64_t Value) { FSessionId = Value; }
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(std::u16string Value) { FSessionName = std::move(Value); }
  // The table change count this session has caught up with.
  int64_t SessionChangeCount() const { return FChangeCount; }
  void SetSessionChangeCount(int64_t Value) { FChangeCount = Value; }
  // Header fields as last read.
  int64_t TableChangeCount() const { return FTableLockData.ChangeCount; }
  int32_t TableRecordCount() const { return 0; }
  int16_t TableIndexCount() const { return FTableLockData.IndexCount; }
  int16_t SessionCount() const { return FTableLockData.SessionCount; }
  // Sessions waiting for a table lock.
  int16_t TableLockWaiters() const { return FTableLockData.LockWaiters; }
  TTdbTableLockType TableLock() const { return FTableLock; }
  bool LoggedIn() const { return FSessionDataPos >= 0; }
  // The file was given up because its header lock could not be had in time
  // (every operation then raises 104 until LogIn).
  bool Abandoned() const { return FAbandoned; }
  // Dead-session sweeps this object ran; tests count with it.
  int64_t Sweeps() const { return FSweeps; }
  // Own slot index; -1 until logged in.
  int32_t SessionDataPos() const { return FSessionDataPos; }
  const std::u16string& LockFileName() const { return FNetFileName; }
  const std::u16string& MoveFileName() const { return FMovFileName; }

  // Published, never called here.
  const TTdbNetCheckRollback& OnCheckRollback() const { return FOnCheckRollback; }
  void SetOnCheckRollback(TTdbNetCheckRollback Value) { FOnCheckRollback = std::move(Value); }
  // Called after dead sessions were removed from the file, inside the
  // header lock.
  const TTdbNetHijackEvent& OnHijack() const { return FOnHijack; }
  void SetOnHijack(TTdbNetHijackEvent Value) { FOnHijack = std::move(Value); }

  // Opens (creating when missing) the lock file and the record-move file,
  // sweeps dead sessions and takes a slot. Raises 115 "No write access to
  // file" when the lock file cannot be created, 106 "Error in login" when
  // it cannot be opened, 185 for a file that is not a lock file of this
  // version, 109 for a file whose live sessions hold conflicting locks.
  // requires: not logged in.
  void LogIn(std::u16string_view BaseFileName, int32_t TableLevel, bool IsRelTable);
  // Releases this session's locks, frees its slot and closes the files; the
  // last session deletes both. Nothing when not logged in.
  void LogOut();

  // Takes ToLock while holding FromLock. Immediate: one try. Otherwise the
  // session is counted as a waiter (so that a waiting writer keeps new
  // readers out) and tries again after pauses, at most the configured number
  // of times; dead sessions are swept at the first refusal, every hundred
  // rounds and at the end, each sweep that found one followed by a try.
  // True when granted; TableLock() is then ToLock. BeforeWait runs once,
  // outside the header lock, after the first refusal of a waiting call.
  //
  // Every operation below that reads or writes the file first takes the
  // header lock. Not had within the header lock's time-out, the session
  // gives the file up (Abandoned(); its slot is left to the other sessions'
  // sweep) and 104 "Table is locked by another session" is raised.
  bool LockTable(TTdbTableLockType FromLock, TTdbTableLockType ToLock, bool Immediate,
                 const std::function<void()>& BeforeWait = {});
  // Releases FromLock and takes ToLock without a test (a downgrade).
  void UnlockTable(TTdbTableLockType FromLock, TTdbTableLockType ToLock);
  // As UnlockTable, but only when some session waits for a table lock.
  bool UnlockTableIfRequired(TTdbTableLockType FromLock, TTdbTableLockType ToLock);
  // True when this session is the only live one; the header lock then stays
  // held until UnlockExclusive. False (header lock left) otherwise.
  bool LockExclusive();
  void UnlockExclusive();

  // Marks RecordNo as edited by this session; false when another session
  // edits it or holds the write lock. Dead sessions are swept at the first
  // refusal and during the wait. Under this session's write lock a record
  // no other session edits is marked in memory only.
  bool LockRecord(int32_t RecordNo);
  // This session edits no record any more.
  void UnlockRecord(int32_t RecordNo);
  // A moved record keeps its edit lock: every slot editing FromRecNo now
  // edits ToRecNo.
  void SwitchRecordLock(int32_t FromRecNo, int32_t ToRecNo);
  // True when a live session other than this one edits a record.
  bool OtherSessionEditsRecord();
  // As OtherSessionEditsRecord, but under this session's write lock
  // answered without a read from the edits read once under it: true may
  // name an edit given up since, an edit held is never missed (no other
  // session can take one meanwhile).
  bool OtherSessionMayEditRecord();
  // The record this session edits, as last read; 0 when none.
  int32_t GetLockedRecord() const { return FSessionLockData.EditRecNo; }

  // True when another session released a write since this session caught up
  // (SessionChangeCount differs from the table's: the count may wrap), or
  // died holding the upgrade or write lock: while another session holds
  // one, dead sessions are swept first.
  bool CheckUpdate();
  void WriteIndexCount(int16_t IndexCount);
  int16_t ReadLockWaiters();
  void GetLockInfo(TTdbTableUsage& TableUsage);

  // Removes the slots of sessions that died without logging out and
  // recounts the header; a removed session that held an upgrade or write
  // lock counts as a change. Calls OnHijack when one was removed. Raises 109
  // when the live slots hold conflicting locks. requires: logged in or
  // inside LogIn.
  bool RemoveDeadSessions();

  // Publishes that FromRecNo moved to ToRecNo; this session will not read
  // it back. Under this session's write lock the move is gathered and
  // written with the others before the write lock goes.
  void AddRecordMove(int32_t FromRecNo, int32_t ToRecNo);
  // Writes the gathered moves and this session's record lock now, so that
  // what an acknowledged write moved is in the file even should the
  // process die before it lets the write lock go.
  void FlushRecordMoves();
  // Whether FlushRecordMoves has anything to write: most writes move no
  // record, and their Ends need not go further.
  bool HasGatheredMoves() const { return !FGatheredMoves.empty() || FEditGathered; }
  // Forgets the gathered moves: the write that made them was taken back.
  void DropGatheredMoves() { FGatheredMoves.clear(); }
  // The next move of another session; false when there is none. Raises 2
  // for an entry with a record number below 1.
  bool ReadRecordMove(int32_t& FromRecNo, int32_t& ToRecNo);

 private:
  class THeaderScope;

  // Raises 104 after giving the file up when the lock is not had in time.
  void EnterHeader();
  void LeaveHeader();
  void ReadHeader();
  void WriteHeader();
  // Slot bytes 0-54.
  void ReadSlot(int32_t Index, TTdbSessionLockData& Data);
  void WriteSlot(int32_t Index, const TTdbSessionLockData& Data, bool Whole);
  // This session's slot and the header after its locks or wishes changed;
  // a write the file refuses gives the file up (see Abandon) and is raised.
  void WriteLockState();
  void WriteOwnSlot() {
    WriteSlot(FSessionDataPos, FSessionLockData, false);
    FEditGathered = false;
  }
  void ReadAt(int64_t Pos, std::span<uint8_t> Data);
  void WriteAt(int64_t Pos, std::span<const uint8_t> Data);
  // One try of the table-lock rules; changes the header and own slot in
  // memory only. ReadersTurn: a read lock is not refused for waiting
  // writers.
  bool TryLock(TTdbTableLockType FromLock, TTdbTableLockType ToLock, bool ReadersTurn = false);
  void Release(TTdbTableLockType Lock);
  void RaiseChangeCount();
  void Take(TTdbTableLockType Lock);
  bool TryLockRecord(int32_t RecordNo);
  // Whether this session holds the write lock of a file it still has.
  bool HoldsWriteLock() const { return FTableLock == tltWrite && FNetFile != nullptr; }
  void SetTableLock(TTdbTableLockType Lock);
  // The records other live sessions edit, read once per write lock.
  const std::vector<int32_t>& OthersEdits();
  void NoteOthersEdits(std::span<const uint8_t> Slots);
  // Writes what the write lock gathered; requires: inside the header lock.
  void WriteGathered();
  // Opens the lock file at FNetFileName, creating it when missing; false
  // when the caller should try again.
  bool OpenOrCreateLockFile();
  void OpenMoveFile();
  void TakeSlot();
  void CloseFiles();
  // Closes the files without writing to them; see EnterHeader.
  void Abandon();
  // Raises Code with the lock file's name.
  [[noreturn]] void RaiseDamaged(int16_t Code);

  TdwFileSystem* FFileSystem;  // not owned
  int64_t FSessionId = 0;
  std::u16string FSessionName;
  std::unique_ptr<TdwFileSystemStream> FNetFile;
  std::unique_ptr<TdwFileSystemTdbStream> FMovFile;
  int64_t FChangeCount = 0;  // the table change count caught up with
  TTdbTableLockData FTableLockData;
  TTdbTableLockType FTableLock = tltNone;
  int32_t FSessionDataPos = -1;
  TTdbSessionLockData FSessionLockData;
  int64_t FMovePos = 0;  // read position in the record-move file
  // Own moves appended beyond FMovePos, each append as its first and behind
  // its last byte, skipped when reading reaches them.
  std::vector<std::pair<int64_t, int64_t>> FOwnMoves;
  // Encoded moves gathered under the write lock, not written yet.
  std::vector<uint8_t> FGatheredMoves;
  // The own slot's record lock changed in memory only (under the write lock).
  bool FEditGathered = false;
  // The record lock this session's slot in the file shows: a lock taken and
  // given up again under the write lock leaves nothing to write.
  int32_t FFileEditRecNo = 0;
  void GatherEdit() { FEditGathered = FSessionLockData.EditRecNo != FFileEditRecNo; }
  // Records other sessions edit, as read under the current write lock; they
  // can only give them up meanwhile.
  std::vector<int32_t> FOthersEdits;
  bool FOthersEditsKnown = false;
  // This session let the write or upgrade lock go, raising the change
  // count to FGivenWayAt, while others waited for a lock other than the
  // write lock.
  bool FGiveWay = false;
  int64_t FGivenWayAt = 0;
  int16_t FEntered = 0;  // nesting depth of the header lock
  // Read by a session's quick lock counts without the mutex while the
  // unlock thread may give the file up.
  std::atomic<bool> FAbandoned{false};
  int64_t FSweeps = 0;
  TTdbNetCheckRollback FOnCheckRollback;
  TTdbNetHijackEvent FOnHijack;
  std::u16string FNetFileName;
  std::u16string FMovFileName;
};

}  // namespace tdb
