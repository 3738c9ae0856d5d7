// The files that make a transaction over several tables commit whole. Each
// table keeps its own transaction log (TdbRedoLog.h), and committing a table
// erases its log, or cuts it back to its start, where it holds nothing to
// take back; a log left behind is rolled back. Erasing the logs one by
// one, a process that dies in between would leave some tables committed and
// the others rolled back. So before the first log goes, one marker names the
// transaction's logs: once it stands the transaction is committed, and a log
// it names is erased, never rolled back.
//
// A log is tied to the marker by a link beside it, named after the log with
// the extension ".tdbk" (level 6 and up, log ".tdbr"), ".rtk" (".rtr") or
// ".trk" (".tra"). The link names the marker and the transaction's number,
// which the marker repeats: a link left behind by a transaction long done
// never names a marker of a later one, and it is removed before the table's
// next log is made.
//
// Marker: beside the first table's log, named after it with the number in
// hexadecimal and the extension ".tdbc"; written whole under the name with
// ".new" appended and renamed into place.
//
//   0      uint32  magic 0xE7D7C7B7
//   4      uint64  transaction number
//   12     uint16  count of logs
//   14     per log: uint16 n, n UTF-16 units of its name (the name alone
//          when the log lies beside the marker)
//   end-4  uint32  CRC-32C of every byte before it
//
// Link:
//
//   0      uint32  magic 0xE8D8C8B8
//   4      uint64  transaction number
//   12     uint16 n, n UTF-16 units of the marker's name (the name alone when
//          it lies beside the link)
//   end-4  uint32  CRC-32C of every byte before it
//
// Little-endian. A file that is too short, too long, has trailing bytes, a
// wrong magic or a wrong checksum reads as absent: a marker that never
// stood whole committed nothing.
//
// Order of a commit: the tables' pages reach their files, the links are
// written, the marker is written and renamed into place (the commit point);
// then the logs are erased (or emptied), the links removed, and the marker
// last, once no link names it. The operating system keeps these steps in
// order for a process that dies; where the tables force their writes to
// the disk, or lie on a network file system, the links and the marker are
// forced before the renaming and their directories after it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

class TdwFileSystem;

inline constexpr uint32_t kTdbCommitMarkerMagic = 0xE7D7C7B7;
inline constexpr uint32_t kTdbCommitLinkMagic = 0xE8D8C8B8;
// Neither file is ever larger: anything longer is damage.
inline constexpr size_t kTdbCommitFileMaxSize = 1 << 20;

struct TTdbCommitMarker {
  uint64_t Id = 0;
  std::vector<std::u16string> Logs;  // as stored
};

struct TTdbCommitLink {
  uint64_t Id = 0;
  std::u16string Marker;  // as stored
};

// The bytes of a marker or link; empty when a name or the count does not
// fit its field.
std::vector<uint8_t> TdbEncodeCommitMarker(const TTdbCommitMarker& Marker);
std::vector<uint8_t> TdbEncodeCommitLink(const TTdbCommitLink& Link);
// False for anything but a whole, checked file of the kind.
bool TdbDecodeCommitMarker(std::span<const uint8_t> Data, TTdbCommitMarker& Marker);
bool TdbDecodeCommitLink(std::span<const uint8_t> Data, TTdbCommitLink& Link);

// The link of the log LogName: its extension's last letter becomes "k"
// ("x.tdbr" -> "x.tdbk", "x.tra" -> "x.trk").
std::u16string TdbCommitLinkName(std::u16string_view LogName);
// The marker of transaction Id beside the log FirstLog.
std::u16string TdbCommitMarkerName(std::u16string_view FirstLog, uint64_t Id);
// The name a marker is written under before it is renamed into place.
std::u16string TdbCommitMarkerNewName(std::u16string_view MarkerName);
// Name as stored in a file that lies in directory Dir, and back.
std::u16string TdbCommitStoredName(std::u16string_view Dir, std::u16string_view Name);
std::u16string TdbCommitResolvedName(std::u16string_view Dir, std::u16string_view Stored);

// Reads a whole small file (up to kTdbCommitFileMaxSize bytes); false when
// it is missing, cannot be read or is larger.
bool TdbReadCommitFile(TdwFileSystem& Fs, std::u16string_view Name, std::vector<uint8_t>& Data);
// Creates Name with Data and, with Sync, forces it to the disk; false (and
// nothing left under the name) when it cannot. Fresh: the name holds a
// number no file took yet, and is created as written
// (TdwFileSystem::CreateNewFile); a file already there is left alone.
bool TdbWriteCommitFile(TdwFileSystem& Fs, std::u16string_view Name, std::span<const uint8_t> Data,
                        bool Sync = true, bool Fresh = false);
// TdbWriteCommitFile, leaving the file held: the handle that holds it
// exclusively, or -1.
int32_t TdbMakeCommitFile(TdwFileSystem& Fs, std::u16string_view Name,
                          std::span<const uint8_t> Data, bool Sync, bool Fresh);

}  // namespace tdb
