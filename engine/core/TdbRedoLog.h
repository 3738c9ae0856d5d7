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
// Write-ahead: the table writes the log (WritePending) before it writes the
// pages that its unsealed actions changed, and seals them after; Seal
// writes the first of them last, so a crash while sealing leaves them all
// unsealed. The operating system keeps the order of those writes for a
// process that dies; the table forces the log to the disk (Sync) only where
// it forces its pages too, or where its files lie on a network file system.
// Until then actions may wait in memory: the file gets them in runs, and at
// the latest when the log is written out, synced, sealed, read or closed.
// Pages a crash left half written are put back from the page journal
// (below) before the log is read.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbPageMan.h"

namespace tdb {

class TdwFileSystem;
class TdwFileSystemTdbStream;

enum TTdbTableActionKind : uint8_t { takInsert, takUpdate, takDelete, takBlob, takWideMemo };

// The files kept beside a table for its writes, each named after the table
// with an extension for the table's level and kind: the transaction log,
// the page journal, the redo file (TdbPageRedo.h).
enum class TTdbSideFile : uint8_t { Log, Journal, Redo };

// A side file's name, and the names it keeps the table's files under.
class TTdbSideFileName {
 public:
  TTdbSideFileName(std::u16string_view TableName, int32_t TableLevel, bool IsRel,
                   TTdbSideFile Kind);
  const std::u16string& Path() const { return FPath; }
  // The name under which the side file keeps the file Name: the name alone
  // when the file lies beside it, so that a directory moved whole keeps its
  // side files.
  std::u16string StoredName(std::u16string_view Name) const;

 private:
  std::u16string FPath;
  std::u16string FDirectory;
};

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
  // AsWritten: no log can lie under another spelling of its name, and none
  // is looked for. 0, or the stream's negated error.
  int16_t NewFile(bool AsWritten = false);
  // Opens an existing log exclusively and goes to its end, after cutting
  // off an action left incomplete. 0; the stream's negated error when it
  // cannot be opened; -1 (and closed) when it is not a log.
  int16_t Open();
  void Close();
  // Closes and deletes the log: true when it went.
  bool Erase();
  // Cuts the log at Position: the actions read back so far are gone, so a
  // roll-back that stops later starts again at the one it stopped at.
  // 0, or the stream's negated error.
  int16_t CutAtPosition();
  // Cuts the log back to its 8-byte start, still held, for the next
  // transaction to write: with no action in it, it takes nothing back, as a
  // log that is gone. 0, or the stream's negated error.
  int16_t Restart();

  // Append one action, unsealed. Raise ETdbEngine 3 ("Error while writing
  // to file") when it cannot be written; the action is not appended then. requires: open; RecBuffer
  // holds at least RecordSize bytes.
  void LogInsert(int32_t RecordNo);
  void LogUpdate(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                 const TTdbBlobDataList& BlobDataList);
  void LogDelete(int32_t RecordNo, std::span<const uint8_t> RecBuffer,
                 const TTdbBlobDataList& BlobData);

  // Actions appended since the last Seal, and their bytes.
  bool HasUnsealed() const { return !FUnsealed.empty(); }
  // Where the unsealed actions start (Position when there are none).
  int64_t UnsealedStart() const {
    return FUnsealed.empty() ? FPosition : FUnsealed.front().Position();
  }
  int64_t UnsealedSize() const {
    return FUnsealed.empty() ? 0 : FPosition - FUnsealed.front().Position();
  }
  // Writes the actions still in memory to the file. 0, or the stream's
  // negated error.
  int16_t WritePending();
  // WritePending, and forces the file to the disk. 0, or the stream's
  // negated error.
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
  // An action not sealed yet: where it starts and its kind, in one word,
  // since a long transaction keeps one for each of its actions.
  class TUnsealed {
   public:
    TUnsealed(int64_t Position, uint8_t Kind)
        : FPacked(static_cast<uint64_t>(Position) << 8 | Kind) {}
    int64_t Position() const { return static_cast<int64_t>(FPacked >> 8); }
    uint8_t Kind() const { return static_cast<uint8_t>(FPacked); }

   private:
    uint64_t FPacked;
  };
  std::vector<TUnsealed> FUnsealed;  // oldest first
  bool FSynced = true;               // nothing written since the last Sync
  // The log's bytes from FTailStart to Position: those from FWrittenEnd on
  // are not in the file yet. FTailStart is the first unsealed action's
  // position while the unsealed actions are few enough to keep (else the
  // first unwritten byte).
  std::vector<uint8_t> FTail;
  int64_t FTailStart = 0;
  int64_t FWrittenEnd = 0;
  // Nothing unsealed, nothing in memory (after a seal, a cut, a drop).
  void ForgetTail();
  // While Open scans: bytes FScanStart.. of the file (empty otherwise).
  std::vector<uint8_t> FScanWindow;
  int64_t FScanStart = -1;
};

// The page journal of a table: before a flush overwrites a page of the
// table's files, the page's bytes and the files' sizes go here, so that a
// flush cut short by a crash is taken back whole. The transaction log holds
// record images: it can take back only changes that reached the files whole.
//
// File: the log's name with the extension ".tdbj" (level 6 and up), ".rtj"
// (relation table of an older level) or ".trj". Little-endian.
//
//   0   uint32  magic 0xE1D1C1B1
//   4   uint8   when the flush counts as done although the journal is still
//               there: 0 never, 1 once the log's byte at the position below
//               is a sealed kind, 2 once the log ends at or before it, 3
//               once the redo file (TdbPageRedo.h) no longer holds records
//               of the epoch below: it is gone, or its head holds another
//               (under 0 and 3 the flush counts as done, too, once the
//               redo file holds a standing record of it: TdbPageRedo.h)
//   5   int64   that position of the log, or that epoch of the redo file
//   13  records, one after the other:
//         1  uint16 n, n UTF-16 units of a file name (the name alone when
//            the file lies beside the journal), int64 the file's size
//         2  int64 position, int32 length, the bytes there before the flush
//            (of the file named last; inside its size)
//         3  int64 this record's position, uint64 FNV-1a of every byte
//            before this record; the last record, at the end of the file
//
// The journal is written whole, with its end record, before the first page
// of the flush is written, and dropped once the flush is done and, where a
// log rules, the log says so. An empty journal holds nothing to take back,
// as a missing one. A journal without its end record, or whose checksum
// fails, was never followed by a page write: it is dropped unread. Recovery
// writes the bytes back and cuts each file to its size; the table's own
// files are the only ones it writes.
//
// Dropping a batch this holder finished overwrites the first byte of its end
// record with zero: one write into a block the file has, where cutting the
// file would free its blocks for the next batch to take again. The file then
// ends without an end record, which every reader takes for nothing to take
// back. The next batch is written over it from its start, and the file is
// cut to the batch's end only where the batch is shorter, after its end
// record is written and before any page of its flush: until then the old
// batch's spoilt end is the file's last bytes. Any other drop (a batch cut
// short, a journal taken over from a writer that died) empties the file.
//
// A dropped journal stays open, and held, for the next batch: a flush then
// costs no making and deleting of the file. Its owner gives it up (Release)
// with the write lock under which it writes its batches; the file is
// deleted then.
//
// A caller's write lock may flush many times before it ends (the cache
// runs over its limit). The batch of its first flush is then kept
// (Keep) and each later flush adds to it (Begin with Continue): only the
// bytes of pages no flush of the batch kept yet, read from the files,
// which still hold them as at the batch's start, and none past a file's
// size at that start (the size record takes those back). Each flush ends
// its part with an end record of its own, whose checksum covers every byte
// before it, the earlier end records included; a reader takes the last
// whole part: the end record at the file's end, or, where the file ends in
// a part cut short, the last end record before it that holds. Taken back,
// the batch puts every file as it was at the batch's start, so a kept batch
// is only for flushes whose changes nobody was told are stored: the
// caller's lock period stands whole, or a kill takes all of it back, with
// the acknowledged records of the redo file left to replay over it (the
// table keeps them until the batch is dropped). Dropping a batch of
// several parts spoils its first end record, which every reader needs,
// and cuts the file behind it, so that no later part of it can pass for
// one of the next batch.
//
// Records of the redo file written before the lock period must not be
// replayed over pages of the period that no record carries (a replay
// writes each record's bytes over what the file holds then): once the last
// flush of a kept batch has written everything, the batch may count as done
// only where the redo file is emptied too. The same holds for any other
// flush inside the period (one the caller asks for, a release it chose),
// whose batch is not kept. With records waiting there a batch's rule is 3,
// and the redo file is emptied before the batch is dropped: a kill before
// that takes the flush (a kept batch: the period) back and replays the
// records over the files as before it, one after it finds the flush done
// and nothing to replay.
//
// It guards against a process that dies. It is not forced to the disk:
// the table's pages are not either, so after a power loss nothing ordered
// them anyway.
//
// The journal is held exclusively while it exists, so a live writer's
// journal is never taken back; its table's write lock keeps the rest out.
//
// Threads: one thread at a time.
class TTdbPageJournal final : public TTdbPreImageSink {
 public:
  enum TCommitRule : uint8_t { jcrNever, jcrSealed, jcrCut, jcrRedoEmptied };

  TTdbPageJournal(TdwFileSystem& FileSystem, std::u16string_view TableName, int32_t TableLevel,
                  bool IsRel);
  ~TTdbPageJournal();
  TTdbPageJournal(const TTdbPageJournal&) = delete;
  TTdbPageJournal& operator=(const TTdbPageJournal&) = delete;

  const std::u16string& FileName() const { return FName.Path(); }
  TdwFileSystem& FileSystem() const { return *FFileSystem; }

  // Starts a batch; the file is made at the first page or size to keep.
  // With Continue and a kept batch (its rule jcrNever or jcrRedoEmptied,
  // Rule one of them too), adds to that batch instead.
  void Begin(TCommitRule Rule, int64_t LogPosition, bool Continue = false);
  // After the flush of a finished batch: the batch stays for the next
  // flush to add to (see above). Dropped as any other batch.
  void Keep();
  // True while a finished batch is kept for later flushes.
  bool Kept() const { return FKept; }
  // The rule of the batch begun last (of its first part, for a kept one).
  TCommitRule Rule() const { return FRule; }
  // Keeps what the flush of Storage would overwrite: the bytes of Ranges
  // inside FileSize and, when the file shrinks, the bytes it loses. Raises
  // ETdbEngine 2 / 3 (the file's name) when they cannot be read or kept.
  void AddPreImages(TTdbClientStorage& Storage, int64_t FileSize, int64_t NewFileSize,
                    std::span<const TTdbFileRange> Ranges) override;
  // Ends the batch with the end record. 0, or the stream's negated error.
  int16_t Finish();
  // True from the first kept file of a batch until Drop.
  bool Written() const { return FWritten; }
  // Leaves the journal holding nothing to take back (see above); it stays
  // open and held for the next batch. Where that cannot be written it is
  // closed and deleted.
  void Drop();
  // Gives up what a flush added to a kept batch that it could not finish:
  // the parts kept before stay (the file is cut back to them where it can
  // be; a reader passes over the rest anyway). Any other batch is dropped.
  void DropPart();
  // True while this object holds the file open: between batches it holds
  // nothing to take back, and nobody else can make it hold anything.
  bool Held() const;
  // Gives up a dropped journal held between batches: closed and deleted.
  // A journal holding a batch (written, not dropped) is left alone.
  void Release();

  // The table's files a journal may write back to: the storage for a name
  // as the journal keeps it (see StoredName), or null.
  using TTarget = std::function<TTdbClientStorage*(std::u16string_view StoredName)>;
  // Takes a journal left behind back when it is whole and its flush not
  // done by the rule (the log named LogFileName tells), then drops it.
  // 1 files written back, 0 nothing to do (or another holder has it);
  // raises ETdbEngine 2 for a damaged journal (kept) and 2 / 3 when a file
  // cannot be written back.
  int16_t Recover(std::u16string_view LogFileName, const TTarget& Target);
  // Writes the batch just kept back at once (a flush that failed part way).
  // Same results and errors as Recover.
  int16_t Restore(const TTarget& Target);

  // The name under which the journal keeps the file Name.
  std::u16string StoredName(std::u16string_view Name) const;

 private:
  struct TFileEntry {
    std::u16string Name;
    int64_t Size;
    std::vector<std::pair<int64_t, int64_t>> Pages;  // file position, journal position
    std::vector<int32_t> Lengths;
  };
  // FNV-1a over little-endian 8-byte words, the last one filled with zeros:
  // the same for any split of the bytes into calls of Add.
  struct THash {
    uint64_t Value;
    uint64_t Word = 0;
    int32_t Bytes = 0;
    void Add(std::span<const uint8_t> Data);
    uint64_t End() const;
  };
  void Put(std::span<const uint8_t> Data);
  // Room for at most Wanted more bytes in the buffer (0 when it is full).
  size_t MakeRoom(size_t Wanted);
  // Writes the buffer out and empties it. 0, or the stream's negated error.
  int16_t WriteBuffer();
  // Writes the buffer out once it is full.
  void WriteFull();
  void PutFile(std::u16string_view Name, int64_t Size);
  void PutPage(TTdbClientStorage& Storage, int64_t Pos, int64_t Length);
  // Reads the whole journal into Entries; false when it has no end record,
  // raises ETdbEngine 2 for damage.
  bool ReadEntries(TCommitRule& Rule, int64_t& LogPosition, std::vector<TFileEntry>& Entries);
  // Where the last whole part of a journal of Size bytes, whose last bytes
  // are not an end record that holds, ends with its end record; -1 when it
  // has none.
  int64_t LastWholePart(int64_t Size);
  bool IsFlushDone(TCommitRule Rule, int64_t LogPosition, std::u16string_view LogFileName);
  int16_t WriteBack(const std::vector<TFileEntry>& Entries, const TTarget& Target);
  [[noreturn]] void RaiseDamaged();

  TdwFileSystem* FFileSystem;
  std::unique_ptr<TdwFileSystemTdbStream> FFile;
  TTdbSideFileName FName;
  TTdbSideFileName FRedoName;  // for jcrRedoEmptied
  TCommitRule FRule = jcrNever;
  int64_t FLogPosition = 0;
  bool FWritten = false;
  int64_t FPosition = 0;
  // While the file is held: its length, and where the end record of the
  // batch finished last lies (-1 when no finished batch is in it).
  int64_t FFileEnd = 0;
  int64_t FEndRecord = -1;
  THash FHash{};
  // The kept batch (see Keep): its first end record, the number of parts
  // finished, and where the part being added started, with the checksum
  // there.
  bool FKept = false;
  int64_t FFirstEnd = -1;
  int32_t FParts = 0;
  int64_t FPartStart = 0;
  THash FPartHash{};
  // What the batch holds of each file: the file's size at the batch's
  // start and the byte spans kept (start -> end, apart from each other);
  // the spans of the part being added wait in FNewSpans until it is
  // finished.
  struct TKeptFile {
    int64_t StartSize = 0;
    std::map<int64_t, int64_t> Spans;
  };
  std::map<std::u16string, TKeptFile> FKeptFiles;
  std::vector<std::pair<std::u16string, TTdbFileRange>> FNewSpans;
  std::vector<std::pair<std::u16string, int64_t>> FNewFiles;
  // Makes the elements a vector grows by without zeroing them: the
  // pre-images are read straight into the journal's buffer.
  template <typename T>
  struct TNoFill : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = TNoFill<U>;
    };
    TNoFill() = default;
    template <typename U>
    TNoFill(const TNoFill<U>&) noexcept {}
    template <typename U>
    void construct(U* Item) noexcept {
      ::new (static_cast<void*>(Item)) U;
    }
    template <typename U, typename... A>
    void construct(U* Item, A&&... Args) {
      ::new (static_cast<void*>(Item)) U(std::forward<A>(Args)...);
    }
  };
  std::vector<uint8_t, TNoFill<uint8_t>> FBuffer;  // bytes not yet written, kept between batches
  std::vector<TTdbFileRange> FRanges;              // the pre-images of one file
};

}  // namespace tdb
