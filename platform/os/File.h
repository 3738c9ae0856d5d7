// Open files: positional reads and writes, 64-bit sizes and byte-range locks.
//
// A File owns one descriptor; closing it (or destroying the object) releases
// every lock taken through it. Locks are open-file-description locks: they
// belong to the File, not to the process, so two Files of one process on the
// same file exclude each other exactly as two processes do. They are
// advisory: reads and writes are never refused because of them.
//
// Sharing is emulated with a lock on one byte far above any range the stored
// formats use: an exclusive open holds it for writing, a shared open for
// reading, from open to close. An exclusive open therefore fails while any
// other File has the file open, and any open fails while an exclusive one
// holds it ("sharing violation", 32).
//
// Failures return false (or -1) and leave the reason in the thread's last
// error (Error.h). Paths follow FileSystem.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tvl::os {

enum class FileAccess : uint8_t { Read, Write, ReadWrite };
enum class FileShare : uint8_t { DenyNone, Exclusive };
enum class FileCreate : uint8_t {
  OpenExisting,  // the file must exist
  CreateAlways,  // created when missing, emptied when present
  CreateNew,     // created; "file exists" (80) when present
};

class File {
 public:
  // The first byte of the range kept for the sharing lock; byte-range locks
  // must end at or below it.
  static constexpr int64_t kShareLockPosition = INT64_C(1) << 62;

  File() noexcept;
  ~File();
  File(File&& Other) noexcept;
  File& operator=(File&& Other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates Path; closes what this File held before. A directory is
  // refused with "access denied". CreateAlways empties an existing file only
  // after the sharing check passed.
  bool Open(std::string_view Path, FileAccess Access, FileCreate Create = FileCreate::OpenExisting,
            FileShare Share = FileShare::DenyNone);
  // Releases the descriptor and its locks; true when nothing was open.
  bool Close();

  bool IsOpen() const { return FFd >= 0; }
  int Descriptor() const { return FFd; }
  FileAccess Access() const { return FAccess; }

  // Reads up to Data.size() bytes at Pos; returns the number read, 0 at or
  // beyond the end, -1 on failure ("access denied" without read access,
  // "negative seek" for Pos < 0).
  int32_t Read(int64_t Pos, std::span<std::byte> Data) const;
  // The same into Parts one after another, in as few system calls as the
  // system allows: the bytes from Pos fill the first part, then the next.
  int32_t ReadScattered(int64_t Pos, std::span<const std::span<std::byte>> Parts) const;
  // Writes Data at Pos, extending the file as needed; returns the number
  // written (fewer only when the disk filled up part way), -1 on failure.
  int32_t Write(int64_t Pos, std::span<const std::byte> Data) const;

  // The size in bytes; -1 on failure.
  int64_t Size() const;
  // Cuts or extends the file to Size bytes (new bytes read as zero).
  bool SetSize(int64_t Size) const;
  // Forces written data to the disk.
  bool Flush() const;
  // True when Path names the very file this File has open; false once that
  // file was deleted or replaced under its name.
  bool IsAt(std::string_view Path) const;
  // True when the file lies on a network file system (NFS, SMB), where a
  // failed write may show only when the file is synchronised or closed.
  bool OnNetworkFileSystem() const;

  // Locks Length bytes from Start for this File without waiting. False with
  // "lock violation" (33) when another File holds any of them or this File
  // already holds one of them; "invalid parameter" (87) for an empty or
  // negative range or one reaching kShareLockPosition.
  bool Lock(int64_t Start, int64_t Length);
  // Releases a range locked through this File with exactly these bounds;
  // "segment already unlocked" (158) for any other range.
  bool Unlock(int64_t Start, int64_t Length);

 private:
  struct LockTable;

  int FFd = -1;
  FileAccess FAccess = FileAccess::Read;
  std::unique_ptr<LockTable> FLocks;  // ranges held; made at the first lock
};

}  // namespace tvl::os
