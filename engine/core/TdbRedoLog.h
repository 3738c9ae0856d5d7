// The transaction log of a table: the before-images of a running
// transaction's changes, read backwards to take them back.
//
// File: the table's file name with the extension ".tdbr" (level 6 and up),
// ".rtr" (relation table of an older level) or ".tra". Little-endian.
//
//   0  uint32  magic 0xE0D0C0B0
//   4  int32   0 (the back-length that ends a backward reading)
//   8  entries, one after the other to the end of the file
//
//   Entry:
//     0      uint8   kind: 0 insert, 1 update, 2 delete, 3 blob, 4 wide memo
//     1      int32   record number (kinds 0-2) or column number (3-4)
//     5      n       data: nothing (insert); the record image before the
//                    change, record-size bytes (update, delete); the value's
//                    bytes (blob) or UTF-16 units (wide memo)
//     5 + n  int32   back-length 5 + n
//
// An update or delete entry is followed at once by one blob or wide-memo
// entry for each memo, blob or wide-memo value before the change.
//
// An action (its record entry and its values) is appended in one write with
// its first byte 255, which becomes the kind by a second write (Seal) only
// once the whole action is in the file and the table's pages it changed are
// in theirs. Reading checks every back-length against the record size, the
// kind and the start of the file, so an action cut short by a crash, even at
// the end of one of its entries, reads as damage, and so does one not yet
// sealed: opening the log cuts it off with everything after it. Only actions
// whose changes reached the table's files are ever replayed.
//
// Write-ahead: the table forces the log to the disk (Sync) before it writes
// the pages that its unsealed actions changed, and seals them after; Seal
// writes the first of them last, so a crash while sealing leaves them all
// unsealed.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"

namespace tdb {

class TdwFileSystem;
class TdwFileSystemTdbStream;

enum TTdbTableActionKind : uint8_t { takInsert, takUpdate, takDelete, takBlob, takWideMemo };

inline constexpr uint32_t kTdbRedoLogMagic = 0xE0D0C0B0;
// The first byte of an action until the whole action is written.
inline constexpr uint8_t kTdbRedoLogUnfinished = 255;
// Column numbers of blob entries above this are damage.
inline constexpr int32_t kTdbRedoLogMaxColumn = 32767;

class TTdbRedoLog {
 public:
  // Names the file after TableName (its extension replaced) and makes the
  // record buffer. requires: FileSystem outlives the log; RecordSize >= 0.
  TTdbRedoLog(TdwFileSystem& FileSystem, std::u16string_view TableName, int32_t TableLevel,
              bool IsRel, int32_t RecordSize);
  ~TTdbRedoLog();
  TTdbRedoLog(const TTdbRedoLog&) = delete;
  TTdbRedoLog& operator=(const TTdbRedoLog&) = delete;

  const std::u16string& FileName() const { return FFileName; }
  int32_t RecordSize() const { return FRecordSize; }
  // Writing: the end of the log; reading: the start of the action read last.
  int64_t Position() const { return FPosition; }

  // Creates (or empties) the log, held exclusively, with its 8-byte start.
  // 0, or the stream's negated error.
  int16_t NewFile();
  // Opens an existing log exclusively and goes to its end, after cutting
  // off an action left incomplete. 0; the stream's negated error when it
  // cannot be opened; -1 (and closed) when it is not a log.
  int16_t Open();
  void Close();
  // Closes and deletes the log.
  void Erase();
  // Cuts the log at Position: the actions read back so far are gone, so a
  // roll-back that stops later starts again at the one it stopped at.
  // 0, or the stream's negated error.
  int16_t CutAtPosition();

  // Append one action, unsealed. Raise ETdbEngine 3 ("Error while writing
  // to file") when it cannot be written. requires: open; RecBuffer holds at
  // least RecordSize bytes.
  void LogInsert(int32_t RecordNo);
  void LogUpdate(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                 const TTdbBlobDataList& BlobDataList);
  void LogDelete(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                 const TTdbBlobDataList& BlobData);

  // Actions appended since the last Seal, and their bytes.
  bool HasUnsealed() const { return !FUnsealed.empty(); }
  int64_t UnsealedSize() const {
    return FUnsealed.empty() ? 0 : FPosition - FUnsealed.front().Position;
  }
  // Forces what was written to the disk. 0, or the stream's negated error.
  int16_t Sync();
  // Gives the unsealed actions their kinds. 0, or the stream's negated
  // error (the actions then read as unsealed).
  int16_t Seal();
  // Cuts the unsealed actions off. 0, or the stream's negated error.
  int16_t DropUnsealed();

  // Steps back over the action before Position: its kind, record number,
  // record image and values (LastActionBlobs holds only this action's
  // values: entry k for column k + 1). False at the start of the log.
  // Raises ETdbEngine 2 ("Error while reading from file") for damage,
  // an unsealed action included.
  bool ReadPriorAction();

  TTdbTableActionKind LastActionKind() const { return FLastActionKind; }
  int32_t LastActionRecordNo() const { return FLastActionRecordNo; }
  std::span<const uint8_t> LastActionRecBuffer() const { return FLastActionRecBuffer; }
  const TTdbBlobDataList& LastActionBlobs() const { return FLastActionBlobs; }

 private:
  // Appends the record entry and the value entries as one write.
  void Append(TTdbTableActionKind Kind, int32_t RecordNo, std::span<const uint8_t> Image,
              const TTdbBlobDataList* Blobs);
  // The size of the entry whose back-length ends at End, or -1 when that
  // back-length cannot be right; Kind and Number receive its head.
  int64_t EntrySizeAt(int64_t End, uint8_t& Kind, int32_t& Number);
  // True when the entries from 8 to End read back as whole actions.
  bool IsWholeLog(int64_t End);
  void ReadExact(int64_t Pos, std::span<uint8_t> Data);
  // Reads the few bytes of an entry's head or back-length; through the scan
  // window while Open looks for the log's end.
  bool ReadHead(int64_t Pos, std::span<uint8_t> Data);
  [[noreturn]] void RaiseDamaged();

  std::unique_ptr<TdwFileSystemTdbStream> FLogFile;
  std::u16string FFileName;
  int32_t FRecordSize;
  int64_t FPosition = 0;
  TTdbTableActionKind FLastActionKind = takInsert;
  int32_t FLastActionRecordNo = 0;
  std::vector<uint8_t> FLastActionRecBuffer;
  TTdbBlobDataList FLastActionBlobs;
  struct TUnsealed {
    int64_t Position;
    uint8_t Kind;
  };
  std::vector<TUnsealed> FUnsealed;   // oldest first
  bool FSynced = true;                // nothing written since the last Sync
  std::vector<uint8_t> FWriteBuffer;  // one action, reused
  // While Open scans: bytes FScanStart.. of the file (empty otherwise).
  std::vector<uint8_t> FScanWindow;
  int64_t FScanStart = -1;
};

}  // namespace tdb
