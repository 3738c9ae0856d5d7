// The redo file of a table: the pages that acknowledged writes changed, as
// their files will hold them, kept beside the table until the pages reach
// their files. A write outside a transaction is acknowledged once its record
// is here (one write of the file); the pages themselves stay in the cache
// until the table's write lock is given up, when a flush writes them (through
// the page journal) and the redo file is emptied. Whoever next takes the
// table's write lock after a writer died replays the records left over.
//
// File: the table's file name with the extension ".tdbw" (level 6 and up),
// ".rtw" (relation table of an older level) or ".trw". Little-endian.
//
//   0      uint32  magic 0xE4D4C4B4
//   4      uint32  0
//   8      uint64  epoch: the records of this number are the file's; another
//                  once it is emptied
//   16     records one after the other
//
// A record:
//
//   0      uint32  magic 0xE3D3C3B3
//   4      uint32  length L of the whole record, checksum included
//   8      uint64  the file's epoch
//   16     uint64  sequence number: 1 for the first record, then one more
//   24     uint16  file count
//   26     per file: uint16 n, n UTF-16 units of a file name (the name alone
//          when the file lies beside the redo file), int64 the file's size
//          after the record, uint32 range count; then per range: int64
//          position, uint32 length k, k bytes as the file holds them (inside
//          the file's size)
//   L - 4  uint32  CRC-32C (reflected, polynomial 0x82F63B78) of bytes 0 to
//          L - 4
//
// A record carries the byte ranges of the pages written since the last
// record, where the bytes around them are what a replay finds in the file
// then: a page read from its file or flushed to it, or carried by an earlier
// record. A page goes whole into the first record that carries it when the
// file may hold other bytes there: a new page, a page past the file's end
// or above a size a record cut the file to, any page of an enciphered file.
//
// Emptying the file gives it a new epoch instead of cutting it: the bytes
// past the last record (zeros, records of an older epoch, a record cut
// short) are never taken for records. Where that write fails, the file is
// removed instead: records older than the flushed pages must never be
// replayed over them. A record that does not end inside the
// file, whose checksum, epoch or sequence number is wrong, ends the records:
// it was cut short by a crash and never acknowledged. A record whose
// checksum holds but whose contents do not is damage. A record taken back
// before it was acknowledged (a call writing several tables, another of
// which failed) has its magic cleared: it reads as one cut short.
//
// A call that writes several tables ties their records together, so that
// a process killed between two of them leaves all or none to replay. A tied
// record has the magic 0xE2D2C2B2 and, after its last file and before the
// checksum, the tie: uint64 the call's number, uint16 n, n UTF-16 units of
// the name of its commit marker (TdbCommitMarker.h; the name alone when it
// lies beside the redo file). It stands only while that marker stands with
// the number and names this redo file; without it the records end before
// it. Once every table's record is written, the marker is made, each
// record's magic becomes 0xE1D1C1B1 (settled: it stands alone, its tie is
// passed over) and the marker goes. The checksum of both kinds is computed
// with 0xE2D2C2B2 in the magic's place.
//
// A table of such a call whose change is too large for a record, or whose
// caller's lock period has flushed pages early already, goes to its files
// instead, under a page journal kept until it counts as done. Its redo file
// gets a tied record without files, written before that flush: once it
// stands, the records before it are in the files (none of them is replayed
// any more) and the journal counts as done (TTdbPageJournal); until then the
// journal takes the flush back and the records are replayed over the files
// as they were. So the table's flush stands with the marker too.
//
// Where the file system can reserve space ahead and is not a network one,
// the file's front is mapped shared over space reserved in steps: a record
// there is a copy into memory, which the kernel keeps when the process is
// killed, and a full disk fails the reservation before the write is
// acknowledged. A record past the front (a long lock period's) is one write
// into the reserved space, so that the process does not hold every page a
// lock period wrote. Elsewhere each record is one write of the file.
//
// Replaying sets each file's size and writes every range of every record in
// order, so a replay cut short by a crash is simply done again; one cut
// short by a failing disk is taken back through the page journal. The file
// is not forced to the disk (unless the table asks for secure flushing): it
// guards against a process that dies, as the page journal does.
//
// Threads: one thread at a time; the table's write lock keeps other writers
// out of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbRedoLog.h"
#include "platform/os/ReservedMapping.h"

namespace tdb {

class TdwFileSystem;
class TdwFileSystemTdbStream;

inline constexpr uint32_t kTdbPageRedoFileMagic = 0xE4D4C4B4;
inline constexpr uint32_t kTdbPageRedoMagic = 0xE3D3C3B3;
inline constexpr uint32_t kTdbPageRedoTiedMagic = 0xE2D2C2B2;
inline constexpr uint32_t kTdbPageRedoSettledMagic = 0xE1D1C1B1;
inline constexpr size_t kTdbPageRedoFileHead = 16;
inline constexpr size_t kTdbPageRedoRecordHead = 26;

// CRC-32C of Data continued from Crc (0 to start).
uint32_t TdbCrc32c(std::span<const uint8_t> Data, uint32_t Crc = 0);

class TTdbPageRedo final : public TTdbAfterImageSink {
 public:
  // One file's part of a record.
  struct TFile {
    std::u16string Name;
    int64_t Size = 0;
    struct TPage {
      int64_t Pos;
      std::span<const uint8_t> Bytes;  // inside the parsed buffer
    };
    std::vector<TPage> Pages;
  };
  using TRecord = std::vector<TFile>;
  // A record that stands only with its commit marker.
  struct TTie {
    size_t Record = 0;  // its place among the records
    uint64_t Id = 0;
    std::u16string Marker;  // as stored
  };

  TTdbPageRedo(TdwFileSystem& FileSystem, std::u16string_view TableName, int32_t TableLevel,
               bool IsRel);
  ~TTdbPageRedo();
  TTdbPageRedo(const TTdbPageRedo&) = delete;
  TTdbPageRedo& operator=(const TTdbPageRedo&) = delete;

  const std::u16string& FileName() const { return FName.Path(); }
  // The name under which the file Name is kept.
  std::u16string StoredName(std::u16string_view Name) const { return FName.StoredName(Name); }

  // Writing. Begin starts a record; the storages' LogChanges fill it;
  // Append writes it at once (in the mapped file, where a lock period's
  // first record opened it, the record is built in place; else a copy into
  // the mapping, or one write).
  // 0, or -3 (nothing of it counts; the last error is the caller's to set).
  void Begin();
  bool Empty() const { return FFiles == 0; }
  // The bytes of the record begun so far.
  size_t PendingSize() const { return FUsed; }
  uint64_t Contents() const override { return FContents; }
  void AddFileSize(TTdbClientStorage& Storage, int64_t NewFileSize) override;
  std::span<uint8_t> AddAfterImage(int64_t Pos, int32_t Length) override;
  int16_t Append(bool Sync);
  // Takes the record Append wrote last back, before any other: its magic is
  // cleared, so that a reader takes it for a record cut short, and the next
  // record goes in its place. 0, or -3 when that write fails; the record is
  // then still passed over by this object's own replay, which the caller
  // makes next (a process killed before it leaves the record to the next
  // writer).
  int16_t Withdraw(bool Sync);
  // Ties the next record Append writes to the commit marker Marker (its
  // full name) of the call numbered Id; an Id of 0 unties it. The tie holds
  // for that one record only.
  void TieNext(uint64_t Id, std::u16string_view Marker);
  // True when the record Append wrote last is tied.
  bool LastTied() const { return FLastLength > 0 && FLastTied; }
  // True while the next record is to be tied (TieNext).
  bool TiePending() const { return FTieId != 0; }
  // Appends the tied record without files of a flush that writes the
  // changes not yet in a record to the files (see above): written before
  // the flush, it makes the flush stand with its marker. Only while a tie is
  // pending. Results as Append.
  int16_t AppendFlushed(bool Sync);
  // Settles the tied record Append wrote last: it stands without its
  // marker from now on. 0, or -3 when that write fails (the record then
  // still stands only with the marker).
  int16_t Settle(bool Sync);
  // The epoch of the records written (see the file's head); it changes
  // when the file is emptied.
  uint64_t Epoch() const { return FEpoch; }
  // Bytes of records written since the file was last emptied.
  int64_t Size() const { return FSequence == 0 ? 0 : FPosition - int64_t{kTdbPageRedoFileHead}; }
  // True when records are copied into a mapping of the file.
  bool Mapped() const { return FMapping.IsOpen(); }
  // Empties the file (a new epoch), which stays open for the next records;
  // with Remove it is deleted too. Where the new epoch cannot be written
  // the file is deleted instead. 0, or -3 when it can be neither.
  int16_t Drop(bool Remove = false);

  // True when a redo file lies beside the table.
  bool Exists() const;
  // True when the file beside the table holds anything to replay.
  bool HasRecords() const;
  // Writes what the file holds to the table's files (Target finds a file by
  // its stored name; files it does not know are passed over), then drops
  // the file. 1 when records were replayed, 0 when there were none; raises
  // ETdbEngine 2 for damage, 2 / 3 when a file cannot be read or written.
  // With a Journal (of the same directory) what the replay overwrites is
  // kept there first, and a replay cut short by a failure is taken back:
  // the files are then as before it, and the redo file stays.
  using TTarget = std::function<TTdbClientStorage*(std::u16string_view StoredName)>;
  int16_t Replay(const TTarget& Target, TTdbPageJournal* Journal = nullptr);
  // Where the files refuse a replay (a full disk), what the records write
  // is held over the files in the cache instead (TTdbClientStorage::
  // HoldImage), so that reads find every acknowledged write at once; the
  // records stay for the replay. True when images were put in place; false
  // without records, when Target does not know a file they write (nothing
  // is held then), or when the same records are held already. Raises
  // ETdbEngine 2 for damage or a file that cannot be read.
  bool Hold(const TTarget& Target);
  // True while the file at the name still begins with the records an image
  // of Mark (TTdbHeldImage::Mark) was made of: nobody replayed or emptied
  // it since.
  bool StillHolds(uint64_t Mark) const;

  // The whole records of the file's bytes Bytes, in order; pages point into
  // Bytes. Raises ETdbEngine 2 (Name) for a record whose checksum holds but
  // whose contents are damaged.
  // Ties, when given, receives the tied records that are not settled.
  // With End, where the last whole record ends (0 when Bytes are no redo
  // file's).
  static std::vector<TRecord> Parse(std::span<const uint8_t> Bytes, std::u16string_view Name,
                                    std::vector<TTie>* Ties = nullptr, size_t* End = nullptr);
  // The epoch of the file whose first bytes are Head; 0 when they are not a
  // redo file's head.
  static uint64_t EpochOf(std::span<const uint8_t> Head);
  // True when the redo file Name on Fs holds a standing record of a flush
  // (AppendFlushed): the flush counts as done, and a journal that kept its
  // pages is not taken back. False too for a file that cannot be read or
  // is damaged.
  static bool FlushedThrough(TdwFileSystem& Fs, std::u16string_view Name);

 private:
  TdwFileSystem* FFileSystem;
  // Writes the records where the file is not mapped.
  std::unique_ptr<TdwFileSystemTdbStream> FFile;
  tvl::os::ReservedMapping FMapping;
  // Whether the file is to be mapped, and its path on the disk for it.
  enum class TMapUse : uint8_t { Unknown, Try, Never };
  TMapUse FMapUse = TMapUse::Unknown;
  std::string FDiskPath;
  TTdbSideFileName FName;
  int64_t FPosition = kTdbPageRedoFileHead;  // where the next record goes
  uint64_t FEpoch = 0;                       // of the records written
  uint64_t FSequence = 0;                    // the last record's number
  uint64_t FContents;                        // see Contents; renumbered when emptied
  // The length of the record Append wrote last, for Withdraw; 0 after any
  // other step.
  int64_t FLastLength = 0;
  // Where a record that could not be withdrawn begins: the replay of this
  // object ignores the bytes from there on. 0 when none.
  int64_t FCutAt = 0;
  // The tie of the next record, as stored; FTieId 0 when none.
  uint64_t FTieId = 0;
  std::u16string FTieMarker;
  bool FLastTied = false;
  // Leaves out of Records the tied ones whose marker does not stand, and
  // the records after them; returns the markers that stood.
  std::vector<std::u16string> CutUnmarked(std::vector<TRecord>& Records,
                                          const std::vector<TTie>& Ties);
  static std::vector<std::u16string> CutUnmarked(TdwFileSystem& Fs, std::u16string_view Name,
                                                 std::vector<TRecord>& Records,
                                                 const std::vector<TTie>& Ties);
  // Leaves out of Records those a standing flush record covers, and that
  // record itself: the files hold them.
  static void SkipFlushed(std::vector<TRecord>& Records);
  // Writes the record begun (its files' part complete): Append's end.
  int16_t WriteRecord(bool Sync);
  // Removes each marker of Markers that no other redo file it names still
  // needs.
  void SettleMarkers(const std::vector<std::u16string>& Markers);

  bool IsOpen() const;
  void CloseFile();
  // False once the open file is no longer the one at the name.
  bool IsAtName() const;
  // Opens the file at its name (mapped where it can be); Create makes it
  // when missing. False when it cannot be opened.
  bool OpenFile(bool Create);
  bool ReadAt(int64_t Pos, std::span<uint8_t> Bytes);
  bool WriteAt(int64_t Pos, std::span<const uint8_t> Bytes);
  // The first record of a lock period: the file open at its name, and the
  // epoch its head holds now (another writer may have emptied it since).
  bool StartRecords();
  bool WriteHead();
  // Reads the whole file.
  std::vector<uint8_t> ReadAll();

  // The record begun: its first FUsed bytes, built where the next record
  // goes in the mapping (FInPlace) or in the buffer. The buffer only grows,
  // so that a record costs no allocation and no clearing of bytes copied
  // over.
  std::vector<uint8_t> FBuffer;
  size_t FUsed = 0;
  bool FInPlace = false;
  uint8_t* RecordBytes();
  // Makes the record Bytes longer; the offset of the new bytes.
  size_t Grow(size_t Bytes);
  // StoredName, made once for each file.
  std::vector<std::pair<std::u16string, std::u16string>> FStoredNames;
  const std::u16string& CachedStoredName(const std::u16string& Name);
  size_t FCountAt = 0;  // where the current file's page count goes
  uint32_t FPages = 0;  // pages of the current file
  uint16_t FFiles = 0;  // files of the current record
};

}  // namespace tdb
