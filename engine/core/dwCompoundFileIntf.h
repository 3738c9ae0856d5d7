// The compound database file (dwCompoundFile.h) as a file system, so that
// the page cache and every file class of the engine work on a single-file
// database unchanged; plus the maintenance of a whole container:
// compressing, checking, exporting and reading raw tiles.
//
// Each TdwCompoundFileIntf is one client of the process's implementation of
// its container (shared with the other file systems of the process that
// open the same container with SharedAccess). Every operation runs inside a
// read or write bracket of the container; a bracket that cannot be had
// (another process writes, or reads while this one wants to write) fails the
// operation with error 32.
//
// Names are paths below the container's root, "\" as delimiter, a leading
// "\" optional; case is ignored; at most 79 characters of a name are stored
// and compared. Listing follows dwMatchesFileMask; there are no "." and ".."
// entries.
//
// Locks: LockFile opens a bracket of the container for the handle (a write
// bracket for WriteLock, else a read one), so that a reader in another
// process sees nothing half written; UnlockFile and CloseFile end it. Ranges
// still exclude one another between handles of this process as on the
// operating-system file system. A bracket holds the container's critical
// section: the thread that locked unlocks.
//
// Last errors are the calling thread's (as dwGetLastError); an operation that
// succeeds leaves 0. One file system object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwCompoundFile.h"
#include "engine/core/dwFileSystem.h"
#include "platform/os/Error.h"

namespace tdb {

class TdwCompoundFileIntf : public TdwFileSystem {
 public:
  TdwCompoundFileIntf();
  // Closes the file system; errors of closing are swallowed.
  ~TdwCompoundFileIntf() override;

  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool SharedAccess() const { return FSharedAccess; }
  // Raises EInOutError "Compound file is already open." while open.
  void SetSharedAccess(bool Value);
  char16_t Delimiter() const { return u'\\'; }
  bool IsOpen() const;
  int32_t FileMode() const;
  // The tile count and the free chain's length; require an open container.
  int32_t PageCount();
  int32_t FreePagesCount();
  // The implementation while open, for tests and maintenance; null else.
  TdwCompoundFileImpl* Impl() const { return FCompoundFileImpl.get(); }
  int32_t ClientHdl() const { return FClientHdl; }

  int32_t GetPageSize() override;
  void SetPageSize(int32_t Value) override { FPageSize = Value; }
  void SetLastError(int32_t Value) override;
  // Attaches to the container: the process's implementation of the same
  // file when SharedAccess, else a new one. Raises the opening errors of
  // TdwCompoundFileImpl::Open; the file system then stays closed.
  void Open() override;
  // Closes every handle, ends brackets left open and leaves the container.
  // Raises EInOutError "Closing compound file with active lock." when
  // BeginRead or BeginWrite brackets were still open (the file system is
  // closed all the same).
  void Close() override;
  bool SupportsExclusiveFiles() override { return false; }
  int32_t GetLastError() override;

  int32_t CreateFile(std::u16string_view FilePath) override;
  // Mode is not used. A missing name or a directory fails with error 2.
  int32_t OpenFile(std::u16string_view FilePath, int32_t Mode) override;
  int32_t FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) override;
  // A write past the end fills the gap with zero bytes first.
  int32_t FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) override;
  // -1 (error 6) for an invalid handle, error 32 when refused.
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Pos) override;
  void CloseFile(int32_t Handle) override;
  int32_t LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  void UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) override;
  bool CreateDir(std::u16string_view DirPath) override;
  // Error 2 for a missing directory, the root or one that is not empty.
  bool RemoveDir(std::u16string_view DirPath) override;
  bool FindFirstFile(std::u16string_view Path, int32_t Attr, TdwFindFileRec& FindFileRec) override;
  bool FindNextFile(TdwFindFileRec& FindFileRec) override;
  void FindFileClose(TdwFindFileRec& FindFileRec) override;
  // Error 5 for a directory, 32 for an open file.
  bool DeleteFile(std::u16string_view FileName) override;
  int32_t Clear() override { return 0; }
  // Error 1 when the new name lies in another directory, 183 when it names
  // another entry, 32 for an open file.
  bool RenameFile(std::u16string_view OldName, std::u16string_view NewName) override;
  // A bare name gets "\" in front; a name with a path part stays.
  std::u16string ExpandFileName(std::u16string_view FileName) override;

  // Creates a new, empty container under FileName, replacing a file of that
  // name that nobody has open. Raises EInOutError "Cannot create file %s.".
  void NewFile();
  // The file is a container: it holds the magic, or it exists but cannot be
  // opened (another process holds it exclusively). A missing file is not.
  static bool IsCompoundFile(std::u16string_view FileName);
  // Some file of the container has an open handle in this process.
  bool HasOpenFiles();

  // Brackets of this client (dwCompoundFile.h); each Begin that answers
  // true needs its End on the same thread.
  bool BeginRead() { return Begin(false); }
  bool BeginWrite() { return Begin(true); }
  void EndRead() { End(false); }
  void EndWrite() { End(true); }

  // Maintenance.
  // Rewrites the open container without free tiles, keeping the previous
  // one under the name with ".bak" before its extension. Raises
  // EdwCompoundFileError "Cannot compress with open files." while a file is
  // open, in this process or another one; "Cannot rename compound file
  // "%s"." when a rename fails, and then the container keeps its own name.
  // The file system is open again afterwards in every case.
  void Compress();
  // Checks the closed container's allocation table against its directory
  // tree; the number of defects. Raises EInOutError "Compound file %s must
  // not be open in order to perform check." when this file system is open,
  // and the opening errors (another process has the container open).
  int32_t PerformCheck(const TdwCompoundFileDefectEvent& OnCompoundFileDefect);
  // Writes stored file FilePath to the operating-system file Target. Raises
  // EInOutError "Sharing violation in export", "File %s not found." or
  // "Cannot create file %s.".
  void ExportFile(std::u16string_view FilePath, std::u16string_view Target);
  // Exports the files of Mask's directory that match Mask's name part into
  // the operating-system directory DirName (which ends with a delimiter).
  // Subdirectories are not descended into; Recurse has no effect. Raises
  // EInOutError "Directory "%s" not found.".
  void ExportFiles(std::u16string_view Mask, std::u16string_view DirName, bool Recurse);
  // Tile PageNo as on disk; bytes 768..1023 of tile 0 are zero.
  void GetPageData(int32_t PageNo, std::vector<uint8_t>& Data);
  // The first tile of a stored file; -1 when missing or refused.
  int32_t GetFirstPageNo(std::u16string_view FilePath);
  int32_t GetFreeListPage();
  int32_t GetSuccessorPage(int32_t PageNo);

 private:
  struct TRange {
    int64_t Start;
    int64_t End;
    bool Write;
  };
  struct THandle {
    TdwVirtualFile* File = nullptr;  // null once closed
    std::vector<TRange> Ranges;      // taken through LockFile
  };

  void CheckOpen() const;
  void CheckWritable() const;
  // The open handle's entry; null (with error 6) when there is none.
  // requires: the container's critical section is held, and stays held
  // while the entry is used: another thread of the session may open a file
  // meanwhile, and the table of handles grows, moving its entries.
  THandle* HandleOf(int32_t Handle);
  int32_t Fail(int32_t Error);
  // Result of an implementation's name operation: 0, or a negated error
  // number that becomes the last error.
  bool Succeeded(int32_t Result);
  // Fn's result inside a read bracket; -1 with error 32 when refused.
  template <typename F>
  int32_t InReadBracket(F&& Fn) {
    CheckOpen();
    TdwCompoundBracket bracket(*FCompoundFileImpl, FClientHdl, false);
    if (!bracket.Granted()) return Fail(tvl::os::kErrorSharingViolation);
    return Fn();
  }
  void EndBracket(bool Write);
  bool Begin(bool Write);
  void End(bool Write);

  std::shared_ptr<TdwCompoundFileImpl> FCompoundFileImpl;
  int32_t FClientHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FSharedAccess = true;
  std::vector<THandle> FFileHandles;  // handle h is position h - 32
  int32_t FPageSize = kdwTileSize;
  std::u16string FFileName;
  int32_t FOpenReads = 0;  // BeginRead brackets not yet ended
  int32_t FOpenWrites = 0;
};

}  // namespace tdb
