// A file written through a shared mapping of space reserved for it ahead:
// for a log appended in small pieces, a copy into memory instead of a system
// call per piece. The kernel's page cache holds what was copied, so it
// reaches the file even when the process is killed right after; only Sync
// forces it to the disk, against a machine that stops.
//
// Space is reserved on the disk (fallocate) before it is mapped, so that a
// full disk fails the reservation, reported to the caller, instead of a copy
// into the mapping dying of SIGBUS later. Open refuses a file system that
// cannot reserve space and a network one (where writing back a mapping may
// still fail): the caller writes through File there. The mapping lies inside
// the reserved length, which is the file's length: nobody may cut the file
// while it is mapped.
//
// Only the front of the file is mapped (kMapped bytes): every page of a
// shared mapping the writer touched counts in the process's memory until
// it is unmapped, and a log that grows to many megabytes before it is
// emptied would hold them all. Bytes past the front are written and read
// through the file, one system call each, in space reserved all the same.
// Unmapping pages behind the writer instead costs more: each page mapped
// again is a fault into the file system at its next use.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/os/File.h"

namespace tvl::os {

class ReservedMapping {
 public:
  // Space is reserved and mapped in steps of this many bytes.
  static constexpr int64_t kStep = INT64_C(1) << 20;
  // The front of the file that is mapped.
  static constexpr int64_t kMapped = 4 * kStep;
  // Mapped pages are made present ahead of the writer in pieces of this
  // many bytes.
  static constexpr int64_t kPresentAhead = INT64_C(64) << 10;

  ReservedMapping() = default;
  ~ReservedMapping();
  ReservedMapping(const ReservedMapping&) = delete;
  ReservedMapping& operator=(const ReservedMapping&) = delete;

  // Opens Path shared for reading and writing, made when missing and never
  // emptied, and maps its front after reserving at least one step. False
  // (last error set) when it cannot be opened or reserved, and "not
  // supported" (50) on a file system that cannot reserve or lies on the
  // network.
  bool Open(std::string_view Path);
  void Close();
  bool IsOpen() const { return FMemory != nullptr; }
  const File& Handle() const { return FFile; }

  // The bytes reserved: the file's length.
  int64_t Reserved() const { return FReserved; }
  // Makes at least Size bytes reserved, in whole steps, and as much of them
  // mapped as the front holds; the mapped ones up to Size are made present
  // for the writer. False (last error set, "disk full" (112) for a full
  // disk) when it cannot; what was reserved and mapped stays.
  bool Reserve(int64_t Size);
  // Copies Data to Pos, which with Data must lie inside the reserved bytes
  // ("invalid parameter" (87) otherwise): into the mapping, or one write of
  // the file where it reaches past it. A fault armed for tests fails it as
  // a write of the file.
  bool Write(int64_t Pos, std::span<const std::byte> Data);
  // Reads Data.size() bytes from Pos, which with them must lie inside the
  // reserved bytes ("invalid parameter" (87) otherwise); false (last error
  // set) when the file cannot be read.
  bool Read(int64_t Pos, std::span<std::byte> Data) const;
  // The mapped bytes to be written in place, for a writer that would only
  // copy what it built elsewhere. They count as written once WriteInPlace
  // agreed; until then the writer must leave what readers of the file take
  // for whole (a record's head) unwritten.
  std::span<std::byte> WritableBytes() {
    return {static_cast<std::byte*>(FMemory), static_cast<size_t>(FMapped)};
  }
  // False (last error set) when a fault armed for tests fails the write in
  // place as a write of the file.
  bool WriteInPlace() const;
  // Forces Length bytes from Pos to the disk.
  bool Sync(int64_t Pos, int64_t Length) const;

 private:
  bool Extend(int64_t Size);
  bool Map(int64_t Size);
  // Makes the mapped pages present up to Size, ahead in whole pieces.
  void MakePresent(int64_t Size);

  File FFile;
  void* FMemory = nullptr;
  int64_t FReserved = 0;
  int64_t FMapped = 0;   // the front mapped: the reserved bytes up to kMapped
  int64_t FPresent = 0;  // the mapped bytes made present
};

}  // namespace tvl::os
