// Record streams: files read and written as byte ranges at explicit
// positions, outside the page cache (the record-move file, the transaction
// log). Every operation reports an error number instead of raising; a stream
// whose handle was lost opens its file again by name before the next access.
//
// Error numbers (Error(); results carry them negated): the constants
// kTdbStream... below. Lock failures have numbers of their own; 1 to 3
// agree with the engine codes of opening, reading and writing a file.
//
// While the whole-file lock is held, a failed transfer keeps the handle open:
// the lock lives on the handle and must not vanish behind the caller's back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

inline constexpr int16_t kTdbStreamOk = 0;
// The file could not be opened (Reset, reopen on demand, Rewrite).
inline constexpr int16_t kTdbStreamOpenFailed = 1;
// A read transferred fewer bytes than asked, or the size could not be told;
// the handle is closed so that the next access reopens the file.
inline constexpr int16_t kTdbStreamReadFailed = 2;
// A write transferred fewer bytes than asked (the handle is closed); Rewrite
// could not create the file; Cut or Erase failed.
inline constexpr int16_t kTdbStreamWriteFailed = 3;
// The file system's lock call failed.
inline constexpr int16_t kTdbStreamLockFailed = 6;
// A transfer met a lock violation (the handle stays open), or Lock gave up
// after 1000 tries.
inline constexpr int16_t kTdbStreamLockViolation = 9;

class TdwFileSystem;
class TTdbEncryption;

// Access rights asked for a new file; the streams here do not use them.
using TTdbLowFileRights = uint32_t;

// A file read and written at explicit positions. Not thread-safe: one thread
// at a time per stream.
class TTdbStream {
 public:
  TTdbStream() = default;
  virtual ~TTdbStream() = default;
  TTdbStream(const TTdbStream&) = delete;
  TTdbStream& operator=(const TTdbStream&) = delete;

  // The error number of the last operation.
  int16_t Error() const { return FError; }

  // The cipher of the Encrypted transfers; nullptr (the start) leaves them
  // plain. Not owned. requires: Value outlives its use by the stream.
  TTdbEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TTdbEncryption* Value) { FEncryption = Value; }

  // Opens the existing file Name with the file system's open mode Access and
  // keeps both for reopening. A file still open is closed first. 0 or -1.
  virtual int16_t Reset(std::u16string_view Name, uint8_t Access) = 0;
  // Creates Name (emptying an existing file) and opens it with Access, as
  // Reset. -3 when it cannot be created, -1 when it cannot be opened.
  virtual int16_t Rewrite(std::u16string_view Name, uint8_t Access, TTdbLowFileRights Rights) = 0;
  // Closes the file; the whole-file lock goes with it. 0.
  virtual int16_t Close() = 0;
  // Reads V.size() bytes at Ab into V; with Encrypted and a cipher, deciphers
  // them in place once all have arrived. 0, -1, -2 or -9.
  virtual int16_t ReadNBytes(int64_t Ab, std::span<std::byte> V, bool Encrypted) = 0;
  // Writes V at Ab; with Encrypted and a cipher, writes an enciphered copy
  // and leaves V plain. A write that stops part way leaves no partial record
  // at the end of the file. 0, -1, -3 or -9.
  virtual int16_t WriteNBytes(int64_t Ab, std::span<const std::byte> V, bool Encrypted) = 0;
  // WriteNBytes without encryption.
  virtual int16_t TestNBytes(int64_t Ab, std::span<const std::byte> V) = 0;
  // The file's size; -1 or -2 when it cannot be told.
  virtual int64_t Size() = 0;
  // Cuts the file at Pos when it is longer. 0 or -3.
  virtual int16_t Cut(int64_t Pos) = 0;
  // Deletes the file by name without closing it first (close it before:
  // an open file cannot be deleted). 0 or -3.
  virtual int16_t Erase() = 0;
  // Takes the whole-file lock, waiting while another holder has it; nested
  // calls only count. 1 when held, -6 or -9 (then nothing is counted).
  virtual int16_t Lock() = 0;
  // Ends one level of Lock; the last one releases the lock. An Unlock
  // without a Lock does nothing. 0.
  virtual int16_t Unlock() = 0;
  // Locks Length bytes from StartPos; true when they were free.
  virtual bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  virtual void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) = 0;
  // True when another holder has any of the bytes (or the file system
  // fails); leaves no lock behind.
  virtual bool IsRangeLocked(int64_t StartPos, int64_t Length) = 0;

 protected:
  int16_t FError = 0;
  TTdbEncryption* FEncryption = nullptr;  // not owned
  std::vector<uint8_t> FEncryptBuffer;    // the enciphered copy of a write
};

// A record stream over one file of a file system.
class TdwFileSystemTdbStream final : public TTdbStream {
 public:
  // Closed, lock count 0. requires: FileSystem outlives the stream.
  explicit TdwFileSystemTdbStream(TdwFileSystem& FileSystem);
  // Closes the file.
  ~TdwFileSystemTdbStream() override;

  const std::u16string& FileName() const { return FFileName; }
  int32_t FileMode() const { return FFileMode; }
  bool IsOpen() const { return FHandle >= 0; }
  // True while the open file is the one its name leads to: false once it
  // was deleted or replaced under its name.
  bool IsAtName() const;

  int16_t Reset(std::u16string_view Name, uint8_t Access) override;
  int16_t Rewrite(std::u16string_view Name, uint8_t Access, TTdbLowFileRights Rights) override;
  int16_t Close() override;
  int16_t ReadNBytes(int64_t Ab, std::span<std::byte> V, bool Encrypted) override;
  int16_t WriteNBytes(int64_t Ab, std::span<const std::byte> V, bool Encrypted) override;
  int16_t TestNBytes(int64_t Ab, std::span<const std::byte> V) override;
  int64_t Size() override;
  int16_t Cut(int64_t Pos) override;
  // Cut of a file the caller wrote past Pos: its size is not asked first.
  // 0 or -3.
  int16_t CutLonger(int64_t Pos);
  int16_t Erase() override;
  // Rewrite for exclusive reading and writing, of a name that no file of
  // another spelling can hold: the file is made under the name as written
  // (one already there under exactly it is emptied), without a look
  // through its directory.
  int16_t RewriteAsWritten(std::u16string_view Name);
  // Erase of the file RewriteAsWritten made, while this stream still holds
  // it: deleted, then closed. Any other file is closed first, as Erase
  // asks. 0 or -3.
  int16_t EraseHeld();
  // Forces the bytes written so far to the disk; 0, or -3.
  int16_t Sync();
  // Byte 0, for writing when the open mode has write access, else for
  // reading. While another holder has it, tries again after 100 to 199 ms,
  // at most 1000 times.
  int16_t Lock() override;
  int16_t Unlock() override;
  bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) override;
  bool IsRangeLocked(int64_t StartPos, int64_t Length) override;

 private:
  // Opens the file again when the handle is not valid; false (error 1) when
  // that fails.
  bool EnsureOpen();
  // Closes the handle; the whole-file lock goes with it.
  void CloseHandle();
  // The result of a transfer that moved fewer bytes than asked, LastError
  // being the file system's reason; ErrorNo is 2 for a read, 3 for a write.
  int16_t TransferFailed(int32_t LastError, int16_t ErrorNo);
  // After a write of Done bytes at Ab that stopped part way: cuts the file
  // back to Ab when it now ends inside the record.
  void DropPartialRecord(int64_t Ab, int32_t Done);
  // Cut and CutLonger: the file cut at Pos by the file system's Cutter.
  int16_t CutAt(int64_t Pos, void (TdwFileSystem::*Cutter)(int32_t, int64_t));
  bool LockForWrite() const { return (FFileMode & 3) != 0; }

  TdwFileSystem* FFileSystem;  // not owned
  int32_t FHandle = -1;
  std::u16string FFileName;
  int32_t FFileMode = 0;
  int32_t FLockCount = 0;       // nesting depth of Lock; above 0 only while byte 0 is held
  bool FMadeAsWritten = false;  // the handle holds the file RewriteAsWritten made
};

}  // namespace tdb
