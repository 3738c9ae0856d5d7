// The file-system interface through which the engine reaches every file, the
// file system over the operating system's files, and a byte stream over one
// file of any file system.
//
// Files are named by handles that the file system hands out: signed 32-bit
// numbers, valid when zero or greater; an operation that cannot produce one
// answers -1. Reads and writes are positional (there is no file pointer).
// After a failed operation GetLastError tells why, in the original
// platform's error numbers (2 file not found, 3 path not found, 5 access
// denied, 32 sharing violation, 33 lock violation, 183 already exists);
// numbers from 1000 up are the file systems' own. Byte-range locks are
// exclusive and advisory: they exclude other handles and other processes
// from the same range, never reads or writes.
//
// Names are looked up as the original platform's file system did: the exact
// name first, then ignoring case; a new file keeps the case it is given.
// Wildcards in the last part of a name given to FindFirstFile: "*" any run
// of characters, "?" one character, a trailing ".*" also matches names
// without a dot (so "*.*" matches every name); matching ignores case.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStreams.h"
#include "platform/os/FileWatch.h"

namespace tdb {

// Open modes (the Mode of OpenFile and of TdwFileSystemStream): access in the
// low two bits, sharing in bits 4 to 6.
inline constexpr int32_t kFmOpenRead = 0x00;
inline constexpr int32_t kFmOpenWrite = 0x01;
inline constexpr int32_t kFmOpenReadWrite = 0x02;
inline constexpr int32_t kFmShareExclusive = 0x10;
inline constexpr int32_t kFmShareDenyWrite = 0x20;
inline constexpr int32_t kFmShareDenyRead = 0x30;
inline constexpr int32_t kFmShareDenyNone = 0x40;
// TdwFileSystemStream only: create the file instead of opening it.
inline constexpr int32_t kFmCreate = 0xFF00;

// Attributes of found entries and the filter of FindFirstFile. An ordinary
// file is always found; hidden, system and directory entries only when the
// filter names them.
inline constexpr int32_t kFaHidden = 0x02;
inline constexpr int32_t kFaSysFile = 0x04;
inline constexpr int32_t kFaDirectory = 0x10;
inline constexpr int32_t kFaArchive = 0x20;
inline constexpr int32_t kFaSymLink = 0x400;  // the entry is a symbolic link
inline constexpr int32_t kFaAnyFile = 511;

// True when Name matches Mask under the wildcard rules above, ignoring case.
bool dwMatchesFileMask(std::u16string_view Mask, std::u16string_view Name);

// The file systems' own error numbers.
inline constexpr int32_t kdwErrorNoLockingSupport = 1000;

// Search state of one file system's listing; each file system keeps its own.
class TdwFindState {
 public:
  virtual ~TdwFindState() = default;
};

// One entry found by FindFirstFile or FindNextFile, and the search state.
struct TdwFindFileRec {
  int32_t Time = 0;         // modification time, packed: date in the high word, time in the low
  int64_t Size = 0;         // bytes
  int32_t Attr = 0;         // kFa... bits; kFaDirectory for a directory
  std::u16string Name;      // without its path
  int32_t ExcludeAttr = 0;  // attributes the filter leaves out
  std::unique_ptr<TdwFindState> FindHandle;  // the search, until FindFileClose
  // Kept for the compound file system to continue a search.
  int32_t DirIndex = 0;
  void* VirtDir = nullptr;
  std::u16string PathPattern;
};

// While one lives on a thread, IsSameFile asked there of several files looks
// at what the operating system reported of the open files once, not once per
// file: a writer asks about all the files of one write together.
using TdwSameFileRound = tvl::os::FileWatch::Round;

class EdwFileNotFoundError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};

class EdwFileAlreadyExistsError : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

// The abstract file system. Unless said otherwise, an operation reports
// failure by its result (-1, false, 0 bytes) and by GetLastError.
class TdwFileSystem {
 public:
  TdwFileSystem() = default;
  virtual ~TdwFileSystem() = default;
  TdwFileSystem(const TdwFileSystem&) = delete;
  TdwFileSystem& operator=(const TdwFileSystem&) = delete;

  // When set, the operating-system file system opens every file exclusively
  // and the compound one its container file.
  bool PhysicallyExclusive() const { return FPhysicallyExclusive; }
  void SetPhysicallyExclusive(bool Value) { FPhysicallyExclusive = Value; }
  std::u16string BaseDirectory() { return GetBaseDirectory(); }
  int32_t PageSize() { return GetPageSize(); }
  int32_t LastError() { return GetLastError(); }

  // The directory against which names are resolved; "\" here.
  virtual std::u16string GetBaseDirectory();
  virtual int32_t GetPageSize() = 0;
  virtual void SetPageSize(int32_t Value) = 0;
  // Sets the calling thread's last error.
  virtual void SetLastError(int32_t Value) = 0;
  // Make the file system ready and release it; nothing here.
  virtual void Open() {}
  virtual void Close() {}
  virtual bool SupportsExclusiveFiles() = 0;
  // The calling thread's last error.
  virtual int32_t GetLastError() = 0;

  // Creates the file for reading and writing, exclusively (an existing one
  // is emptied); its handle, or -1.
  virtual int32_t CreateFile(std::u16string_view FilePath) = 0;
  // Creates a file under a name the caller made unique (a fresh number in
  // it), as CreateFile does, but -1 with last error 80 when a file of that
  // name exists: the name is taken as written, where its case is the disk's
  // already, which spares the look for another spelling of a new name (a
  // listing of its directory). Its handle, or -1.
  virtual int32_t CreateNewFile(std::u16string_view FilePath);
  // Opens an existing file with Mode; its handle, or -1.
  virtual int32_t OpenFile(std::u16string_view FilePath, int32_t Mode) = 0;
  // Reads up to Data.size() bytes at Pos; the number read, 0 when nothing
  // can be read at Pos (at or past the end, or a position before 0), and a
  // negative number on error.
  virtual int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) = 0;
  // Reads the bytes from Pos into Parts one after another; the number read
  // in all, as FileRead. This one reads part by part, stopping at the first
  // part not filled.
  virtual int32_t FileReadScattered(int32_t Handle, int64_t Pos,
                                    std::span<const std::span<std::byte>> Parts);
  // Writes Data at Pos, extending the file; the number written, as FileRead.
  virtual int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) = 0;
  // The size in bytes; raises EInOutError when it cannot be told.
  virtual int64_t GetFileSize(int32_t Handle) = 0;
  // Cuts the file at Size when it is longer; leaves a shorter one alone.
  // Raises EInOutError when the file cannot be cut.
  virtual void SetFileSize(int32_t Handle, int64_t Size) = 0;
  // SetFileSize of a file the caller knows to be longer than Size (it
  // wrote past it): where learning the size costs a call, it is not
  // asked. Here SetFileSize.
  virtual void CutLongerFile(int32_t Handle, int64_t Size);
  // True when Pos is at or beyond the end of the file.
  virtual bool EndOfFile(int32_t Handle, int64_t Pos) = 0;
  // Closes a valid handle; an invalid or unknown one is ignored.
  virtual void CloseFile(int32_t Handle) = 0;
  // Forces what was written through Handle to the disk; false when it
  // cannot. Here true: a file system whose writes need no forcing.
  virtual bool SyncFile(int32_t Handle);
  // Locks bytes StartPos up to but not including EndPos for this handle,
  // without waiting. 1 when locked, 0 when another handle (or this one)
  // holds any of the bytes, any other value on error (an empty range or one
  // that ends before it starts is an error). Every lock is exclusive;
  // WriteLock does not matter.
  virtual int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) = 0;
  // Releases a range locked through this handle with exactly these bounds.
  virtual void UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) = 0;
  // Creates one directory; false when it exists or its parent is missing.
  virtual bool CreateDir(std::u16string_view DirPath) = 0;
  // Removes an empty directory.
  virtual bool RemoveDir(std::u16string_view DirPath) = 0;
  // Starts a search for Path (a name, or a pattern in its last part) with
  // the attribute filter Attr; true and the first entry in FindFileRec when
  // one matched. FindFileClose ends the search whatever the result.
  virtual bool FindFirstFile(std::u16string_view Path, int32_t Attr,
                             TdwFindFileRec& FindFileRec) = 0;
  // The next matching entry; false at the end.
  virtual bool FindNextFile(TdwFindFileRec& FindFileRec) = 0;
  virtual void FindFileClose(TdwFindFileRec& FindFileRec) = 0;
  virtual bool DeleteFile(std::u16string_view FileName) = 0;
  // Deletes FileName, which Handle holds exclusively since it made the file
  // under that very name (CreateNewFile), and closes Handle; true when the
  // file went. No other open can last while the handle holds the file, so
  // none is looked for. Here: the handle closes, then DeleteFile.
  virtual bool DeleteHeldFile(int32_t Handle, std::u16string_view FileName);
  // Gives the file that Handle holds exclusively under OldName, made under
  // that very name, the name NewName, which no file of any spelling holds
  // yet; false when it cannot (NewName exists). Handle holds the file on
  // under its new name. Here: the handle closes, RenameFile renames, and
  // Handle is opened again, -1 when that fails after the rename.
  virtual bool RenameHeldFile(int32_t& Handle, std::u16string_view OldName,
                              std::u16string_view NewName);
  // Empties the file system where it can; 0.
  virtual int32_t Clear() = 0;
  // Gives a file or directory a new name; false when NewName exists.
  virtual bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) = 0;
  // The name resolved against the base directory.
  virtual std::u16string ExpandFileName(std::u16string_view FileName) = 0;
  // The hook for creating a whole directory path; reports success.
  virtual bool ForcePath(std::u16string_view DirPath);
  // Forces the names made, renamed or deleted in DirPath to the disk; false
  // when it cannot. Here true: a file system whose names need no forcing.
  virtual bool SyncDirectory(std::u16string_view DirPath);
  // True when Handle is still open on the file that FilePath names now, not
  // on one deleted or replaced under that name since it was opened. Here
  // true: a file system whose open files keep their names.
  virtual bool IsSameFile(int32_t Handle, std::u16string_view FilePath);
  // True when the open file lies on a network file system, whose writes
  // may fail only when they are synchronised. False by default.
  virtual bool IsNetworkFile(int32_t Handle);

  static bool IsValidHandle(int32_t Handle) { return Handle >= 0; }

  // The text of an error number: the file systems' own from 1000 up ("No
  // locking support", else "Unknown reason"), the platform's below.
  std::u16string GetErrorMessage(int32_t ErrorCode);
  // FileName names a file (not a directory); a pattern in its last part
  // asks whether any file matches. Here through FindFirstFile.
  virtual bool FileExists(std::u16string_view FileName);
  // DirName, with or without a trailing delimiter, names a directory.
  bool DirectoryExists(std::u16string_view DirName);
  // Copies one file inside this file system; into an existing directory
  // Target the copy keeps Source's name. The source is opened with mode 0,
  // which the operating-system file system takes as exclusive: a file open
  // elsewhere is not copied. False when the source cannot be opened, the
  // target cannot be created, or a read or a write fails part way; the last
  // error then tells why.
  bool CopyFile(std::u16string_view Source, std::u16string_view Target);
  // Copies the tree below SrcDirName of FileSystem into DstDirName of this
  // file system; DstDirName must exist. Symbolic links are not copied, so the
  // copy never reaches outside the source tree. Raises EInOutError when a
  // directory or file cannot be made, opened, read or written.
  void CopyFrom(TdwFileSystem& FileSystem, std::u16string_view SrcDirName,
                std::u16string_view DstDirName);

 private:
  bool FPhysicallyExclusive = false;
};

// While one lives on a thread, the operating system's file systems list a
// directory once, and fold the case of its names once, for all the names
// asked about on that thread that are not on disk as written: an open of a
// table asks after a dozen names of its directory (list of moves, journals,
// memo and blob files, indexes), most of which do not exist, and each miss
// would list the directory again. A name on disk as written is still asked
// of the disk, and a name the listing gives is still checked there, so the
// listing can only miss a name that another process gave a spelling other
// than the one asked since the listing was taken: as an answer given a
// moment earlier would. Scopes nest; the outermost one ends the listings.
class TdwNameLookups {
 public:
  TdwNameLookups();
  ~TdwNameLookups();
  TdwNameLookups(const TdwNameLookups&) = delete;
  TdwNameLookups& operator=(const TdwNameLookups&) = delete;
};

// The operating system's files below a base directory. Handles are this
// object's own: they name tvl::os::File objects it owns, and stay valid until
// CloseFile or the object's destruction. Every operation may be called from
// several threads at once.
//
// Names: with an empty base directory a name is used as given; otherwise it
// is resolved against the base directory by dwExpandRelativePath.
class TdwOSFileSystem : public TdwFileSystem {
 public:
  TdwOSFileSystem();
  ~TdwOSFileSystem() override;

  // Stores the base directory as given. requires: no other thread uses the
  // file system meanwhile.
  void SetBaseDirectory(std::u16string_view Value) { FBaseDirectory = Value; }

  std::u16string GetBaseDirectory() override { return FBaseDirectory; }
  // 8192; SetPageSize ignores its value.
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(int32_t Value) override;
  bool SupportsExclusiveFiles() override { return true; }
  int32_t GetLastError() override;

  int32_t CreateFile(std::u16string_view FilePath) override;
  int32_t CreateNewFile(std::u16string_view FilePath) override;
  // Mode: shared (kFmShareDenyNone) or, for every other sharing value,
  // exclusive: no other open of the file, in this process or another, is
  // allowed while it lasts, and it is refused (32) while another one lasts.
  // With PhysicallyExclusive every open is exclusive.
  int32_t OpenFile(std::u16string_view FilePath, int32_t Mode) override;
  // A read that returns fewer bytes than asked leaves last error 38 (end of
  // file), so that a stale lock violation is never taken for its reason.
  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override;
  // In one system call where it can; last error as FileRead.
  int32_t FileReadScattered(int32_t Handle, int64_t Pos,
                            std::span<const std::span<std::byte>> Parts) override;
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override;
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  void CutLongerFile(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  bool SyncFile(int32_t Handle) override;
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  void UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool CreateDir(std::u16string_view DirPath) override;
  bool RemoveDir(std::u16string_view DirPath) override;
  // Entries come in name order; there are no "." and ".." entries. Files
  // get kFaArchive, directories kFaDirectory, symbolic links also
  // kFaSymLink (a link to a directory counts as a directory).
  bool FindFirstFile(std::u16string_view Path, int32_t Attr, TdwFindFileRec& FindFileRec) override;
  bool FindNextFile(TdwFindFileRec& FindFileRec) override;
  void FindFileClose(TdwFindFileRec& FindFileRec) override;
  // Without a listing of the directory when the name is on disk as given.
  bool FileExists(std::u16string_view FileName) override;
  // Refused (32) while the file is open anywhere, as on the original
  // platform.
  bool DeleteFile(std::u16string_view FileName) override;
  // By the name as written, while the handle still holds the file.
  bool DeleteHeldFile(int32_t Handle, std::u16string_view FileName) override;
  // Both names as written, without letting the file go.
  bool RenameHeldFile(int32_t& Handle, std::u16string_view OldName,
                      std::u16string_view NewName) override;
  int32_t Clear() override { return 0; }
  // A file is refused (32) while it is open anywhere. Changing only the case
  // of a name is allowed.
  bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) override;
  bool SyncDirectory(std::u16string_view DirPath) override;
  std::u16string ExpandFileName(std::u16string_view FileName) override;
  // Costs no system call while the operating system reported nothing that
  // could have changed the file at the name since it was last found there
  // (tvl::os::FileWatch); compares the file with the one at the name
  // otherwise.
  bool IsSameFile(int32_t Handle, std::u16string_view FilePath) override;
  bool IsNetworkFile(int32_t Handle) override;

 private:
  class THandleTable;

  // The disk path of FileName: resolved against the base directory, then
  // looked up ignoring case. False (with the last error) for names the disk
  // cannot have.
  bool DiskPath(std::u16string_view FileName, std::string& Path);
  // Cuts AFile at Size; raises EInOutError when it cannot.
  static void Cut(const tvl::os::File& AFile, int64_t Size);

  std::u16string FBaseDirectory;
  std::unique_ptr<THandleTable> FHandles;
};

// Files held in memory under one directory name, for the tables a session
// makes for itself and deletes again (query results): no system call, no
// listing of a directory, nothing to write through. The files of one such
// file system together stay below a bound of bytes; a file that would pass
// it moves to an unnamed file on disk in the spill directory and goes on
// there, so a large result still works. Only this process sees the files.
// Every operation may be called from several threads at once.
//
// Names: the directory given at construction holds the files; a name is
// looked up as given, then ignoring case. Directories below it may be made
// and removed; they hold files as the directory itself does.
class TdwMemoryFileSystem : public TdwFileSystem {
 public:
  // Directory: the absolute directory name the files live under, kept as
  // given. SpillDirectory: where a file past the bound goes (the system's
  // temporary directory when empty).
  TdwMemoryFileSystem(std::u16string_view Directory, std::u16string_view SpillDirectory,
                      int64_t Bound);
  ~TdwMemoryFileSystem() override;

  const std::u16string& Directory() const;
  void SetSpillDirectory(std::u16string_view Value);
  int64_t Bound() const;
  void SetBound(int64_t Value);
  // The bytes held in memory now.
  int64_t BytesInMemory();
  // Whether Directory (with or without a trailing delimiter) is this file
  // system's directory or one below it.
  bool Holds(std::u16string_view Directory) const;

  std::u16string GetBaseDirectory() override { return Directory(); }
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(int32_t Value) override;
  int32_t GetLastError() override;
  bool SupportsExclusiveFiles() override { return true; }

  int32_t CreateFile(std::u16string_view FilePath) override;
  // Mode as the operating-system file system takes it: exclusive unless
  // shared, refused (32) while another open conflicts.
  int32_t OpenFile(std::u16string_view FilePath, int32_t Mode) override;
  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override;
  // A write that would take the held bytes past the bound spills the file;
  // a spill that fails fails the write (-1, the spill's error).
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override;
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  void UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool CreateDir(std::u16string_view DirPath) override;
  bool RemoveDir(std::u16string_view DirPath) override;
  bool FindFirstFile(std::u16string_view Path, int32_t Attr, TdwFindFileRec& FindFileRec) override;
  bool FindNextFile(TdwFindFileRec& FindFileRec) override;
  void FindFileClose(TdwFindFileRec& FindFileRec) override;
  bool FileExists(std::u16string_view FileName) override;
  // Refused (32) while the file is open.
  bool DeleteFile(std::u16string_view FileName) override;
  // Deletes every file that is not open; 0.
  int32_t Clear() override;
  bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) override;
  std::u16string ExpandFileName(std::u16string_view FileName) override;

 private:
  struct TState;
  class TFindState;
  std::unique_ptr<TState> FState;
};

// A byte stream over one file of a file system. The stream owns its handle.
// Read and Write transfer at the stream's position and move it by what they
// transferred.
class TdwFileSystemStream : public TStream {
 public:
  // Creates (Mode kFmCreate) or opens FileName in FileSystem. Raises
  // EdwFileAlreadyExistsError or EFCreateError "Cannot create file "%s". %s",
  // EdwFileNotFoundError or EFOpenError "Cannot open file "%s". %s", with the
  // name expanded against the current directory and the text of the error.
  // requires: FileSystem outlives the stream.
  TdwFileSystemStream(std::u16string_view FileName, int32_t Mode, TdwFileSystem& FileSystem);
  // Takes over a handle that is open already; the file name stays empty.
  static std::unique_ptr<TdwFileSystemStream> CreateFromHandle(int32_t Handle,
                                                               TdwFileSystem& FileSystem);
  ~TdwFileSystemStream() override;
  TdwFileSystemStream(const TdwFileSystemStream&) = delete;
  TdwFileSystemStream& operator=(const TdwFileSystemStream&) = delete;

  const std::u16string& FileName() const { return FFileName; }

  // The file system's result: bytes transferred, or negative on error.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Origin 0 from the beginning, 1 from the position, 2 from the end; no
  // range check.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int64_t GetSize() override;
  // Cuts the file at NewSize when it is longer.
  void SetSize(int64_t NewSize) override;

  // Locks Length bytes from StartPos; false when another holder has any of
  // them. Raises EStreamError "Cannot lock storage "%s"; error code = %d"
  // when the file system fails.
  bool LockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  void UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite);
  // True when some other holder has any of the bytes; leaves no lock behind.
  bool IsRangeLocked(int64_t StartPos, int64_t Length);
  // True when the stream is still open on the file that FilePath names now
  // (TdwFileSystem::IsSameFile).
  bool IsFileAt(std::u16string_view FilePath) { return FFileSystem->IsSameFile(FHandle, FilePath); }

 private:
  struct FromHandle {};
  TdwFileSystemStream(FromHandle, int32_t Handle, TdwFileSystem& FileSystem);

  std::u16string FFileName;
  int32_t FHandle = -1;
  int64_t FPosition = 0;
  TdwFileSystem* FFileSystem;  // not owned
};

}  // namespace tdb
