// Table data files: the file that holds a table's records and, in its
// header, the table's definition. TTdbDataFile is what every variant
// shares; TTdbHeapDataFile keeps fixed-size records one after another
// behind the header (every level), TTdbBPlusDataFile keeps them in a B+ tree
// keyed by the record id (level 6). The header of levels 1 to 4 is laid out
// in TdbOldTableHeader.h.
//
// Stored form, little-endian, pages of 4096 bytes. Nothing of the header
// prefixes and the index-name areas is enciphered; definition streams and
// records are, each as one block with the table's cipher (emNone and
// emProtection leave them plain).
//
// Heap data file, levels 5 and 6:
//   0     uint32  magic 0xFF57AA64
//   4     int16   table level (5 or 6)
//   6     byte    encryption method: 1 none, 2 protection, 3 classic,
//                 4 fast, 5 Blowfish, 6 Rijndael (bit 7 ignored on reading)
//   7     int32   record count
//   11    int32   reserved, 0
//   15    int32   next record id
//   19    int32   reserved, 0
//   23    4502    index-name area
//   4525  int32   L, then L bytes: the definition block
//   F = 4529 + L, a multiple of 8192: record 1; record n at F + (n - 1) * R
//                 for the record size R, each enciphered on its own.
// After every change of the record count the file holds exactly
// ceil((F + count * R) / 4096) pages (the page cache rounds the file up to
// its 8192-byte tiles).
//
// B+ data file (level 6):
//   0     int32   magic 20012002 (0x01315BE2)
//   4     int16   table level (6)
//   6     int32   next record id
//   10    byte    encryption method (as above)
//   11    22      B+ tree header (TdbBPlusTree.h)
//   33    4502    index-name area
//   4535  int32   L, then L bytes: the definition block, ending at a
//                 multiple of 8192
// The tree's pages follow the header's pages: the tree's page count counts
// the header pages too, so its first own page is the one behind the
// definition block and the file never shrinks into the header. Each record is
// one tree item of R bytes ordered by its first 4 bytes, the record id
// (int32, signed order); the id stays plain, the R - 4 bytes behind it are
// enciphered as one block. A record must fit a tree page
// (TTdbBPlusTree::MaxItemSize(4096) bytes) and ids are unique.
//
// Index-name area of levels 5 and 6 (4502 bytes): int16 count n (0 or less:
// none; at most 50), then per name i at 2 + 90 i: int16 length in UTF-16
// units (0..44) and 88 bytes of UTF-16LE text; the bytes behind a name are
// zero.
//
// Definition block: int32 L, then L bytes enciphered as one block: the
// definition stream followed by zeros. With P the block's position and S the
// stream's length, L = 8192 floor((P + 4 + S + 16384) / 8192) - P - 4, so the
// block ends at a multiple of 8192 behind 8193..16384 bytes of padding.
// Inside the stream a string is an int16 count of UTF-16 units followed by
// the units; a fixed string of 40 is padded with zero units to 40. In order:
//   stamp            string of 40 lowercase letters (written with three of
//                    our own at fixed places; reading accepts any lowercase
//                    letters, which a wrong key never deciphers to)
//   password         fixed string of 40, scrambled (TdbEncodePassword): at
//                    level 6 over the UTF-16 units, at level 5 over the
//                    system's ANSI bytes; compared case-sensitively with the
//                    cryptor's password
//   collation name   string (empty: the built-in collation)
//   capacity         int32, above 0
//   reserved         int32 0
//   record size      int16, 1..32767
//   reserved         int16 0
//   record-id key    string: the key text of the record-id column's index;
//                    when not empty a byte follows, 1 for unique ids
//   user types       level 6 only: int16 count, then per type its name
//                    (string), type code and super type code (int16 each)
//   columns          int16 count (1..1000), then per column: type code
//                    (byte), name (string), options (int32; the low 16 bits
//                    count), size (int16), calculation (string: "@" and the
//                    source for a procedural one, the SQL source as it is,
//                    empty for none), then by type: String and WideString
//                    collation (string) and maximum length (int16, not
//                    read); Float scale (byte); Time precision (byte); Memo
//                    and WideMemo collation (string); Enum the value names
//                    joined by U+000A (string); Link and Relation the linked
//                    table (string)
//   candidate keys   int16 count, then primary flag (byte), name, column
//                    names joined by "," (strings)
//   checks           int16 count, then name, condition ("@" and the source
//                    for a procedural one), an empty string
//   foreign keys     int16 count, then name, columns, parent table, parent
//                    columns (strings; lists joined by ","), update and
//                    delete action (byte each, 0..3)
//
// Errors. Operations that answer an int16 give 0 or a positive value on
// success and the negated engine code on failure, with the message stored in
// the services; -19 ("Record not found") ends record navigation and answers
// a record that is not there. Open raises ETdbEngine: 124 for a file without
// the heap file's magic, 134 for the B+ file's, an unknown level or a
// damaged header, 38 for a wrong key or password, 2 for bytes the file does
// not have. Every length and count of a header is checked against the file
// before it is used.
//
// Threads: a data file belongs to one session and is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStringList.h"

namespace tdb {

class TdwCryptor;
class TdwFileSystem;
class TTdbClientStorage;
class TTdbStoragePageSite;
class TTdbServices;
class TTdbColumnDef;
class TTdbColumnDefs;
class TTdbSortDef;
class TTdbBPlusTree;

inline constexpr uint32_t kTdbHeapDataFileMagic = 0xFF57AA64;
inline constexpr int32_t kTdbBPlusDataFileMagic = 20012002;
// Size of the index-name area of levels 5 and 6 and the names it holds.
inline constexpr int32_t kTdbIndexNameAreaSize = 4502;
inline constexpr int32_t kTdbMaxIndexNames = 50;
inline constexpr int32_t kTdbMaxIndexNameLength = 44;
// Page size of every data file.
inline constexpr int32_t kTdbDataFilePageSize = 4096;
// Capacity of old tables that store none.
inline constexpr int32_t kTdbDefaultCapacity = 10000000;

// The abstract data file. Owns its storage; the services and the cryptor are
// the caller's and must outlive it.
class TTdbDataFile {
 public:
  // requires: Storage not null, with its name set.
  TTdbDataFile(TTdbServices& Services, std::unique_ptr<TTdbClientStorage> Storage);
  virtual ~TTdbDataFile();
  TTdbDataFile(const TTdbDataFile&) = delete;
  TTdbDataFile& operator=(const TTdbDataFile&) = delete;

  // ---- Properties.
  bool IsOpen() const { return GetIsOpen(); }
  int16_t Version() const { return FLevel; }  // 1..6, -1 until opened or created
  void SetVersion(int16_t Value) { FLevel = Value; }
  TdwFileSystem& FileSystem() const;
  TTdbClientStorage& Storage() const { return *FStorage; }
  int32_t RecordCount() { return GetRecordCount(); }
  int64_t StorageSize() { return GetStorageSize(); }
  bool CanDelete() const { return GetCanDelete(); }
  TStringList& IndexNames() { return FIndexNames; }
  uint16_t RecordSize() const { return FRecordSize; }
  int64_t RecordIdPosition() const { return FRecordIdPosition; }
  int32_t NextRecordId() const { return FNextRecordId; }

  // ---- Virtual operations.

  // True when DeleteRecord removes any record in place; false when only the
  // last one goes (the caller moves the last record into the gap first).
  virtual bool GetCanDelete() const = 0;
  virtual bool GetIsOpen() const = 0;
  virtual int64_t GetStorageSize() = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t IndexNamesPos() const = 0;
  virtual int32_t IndexNamesSize() const { return kTdbIndexNameAreaSize; }
  virtual int32_t RecordCountPos() const = 0;
  virtual int64_t NextRecordIdPos() const = 0;

  // Opens the file (the caller has opened the storage) with the key of
  // Cryptor, whose method the header sets, and fills the definitions from
  // the header: Types with TTdbTypeDef, ColumnDefs, CheckDefs with
  // TTdbCheckDef (appended), KeyDefs with TTdbCandidateKeyDef (replaced),
  // ForeignKeyDefs with TTdbForeignKeyDef (appended). Calculations and
  // conditions come from the services' factories. Raises ETdbEngine (see the
  // top of this file); the file is closed again on failure.
  virtual void Open(bool ReadOnly, bool Exclusive, TdwCryptor& Cryptor, int32_t& Capacity,
                    std::u16string& CollationName, TTdbNamedDefs& Types, TTdbColumnDefs& ColumnDefs,
                    TTdbNamedDefs& CheckDefs, TTdbNamedDefs& KeyDefs,
                    TTdbNamedDefs& ForeignKeyDefs) = 0;
  // Creates the file (ETdbEngine 72 when it exists) at Level with Cryptor's
  // method and key and writes its header. 0, or the negated code: 117 for a
  // method or a feature the level does not take, 186 for a key the cryptor
  // cannot use or whose password does not fit the header. A failed header
  // write leaves no file behind.
  virtual int16_t NewFile(int16_t Level, TdwCryptor& Cryptor, int32_t Capacity,
                          std::u16string_view CollationName, const TTdbNamedDefs& Types,
                          const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& CheckDefs,
                          const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& ForeignKeyDefs) = 0;
  // Clears the index names, frees the page site, closes the storage; 0.
  virtual int16_t Close();
  virtual int16_t Clear() = 0;
  virtual int16_t Truncate() { return 0; }
  // Writes the changed pages; -3 (error 3 with the file name) on failure.
  virtual int16_t Flush();
  // Drops the changes not yet flushed.
  virtual int16_t Undo();
  // Drops cached pages after another session wrote the file.
  virtual int16_t Invalidate() = 0;
  virtual int16_t UpdateDir();
  virtual bool CanAppend() = 0;
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Record RecNo into Buffer (RecordSize bytes); -19 when there is none.
  virtual int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> Buffer) = 0;
  // The records from RecNo on that the page the last read left bound holds
  // whole, at most MaxCount of them, copied into Buffer (RecordSize bytes
  // each) from the cache without a read of the file: how many, 0 where
  // RecNo does not lie whole in that page.
  virtual int32_t CopyCachedRecords(int32_t, int32_t, std::span<uint8_t>) { return 0; }
  // Writes Buffer (RecordSize bytes) as record RecNo; the buffer is left as
  // it was.
  virtual int16_t WriteRecord(int32_t RecNo, std::span<const uint8_t> Buffer) = 0;
  // Adds the record; its record number, or the negated error.
  virtual int32_t InsertRecord(std::span<const uint8_t> RecBuffer) = 0;
  virtual int16_t DeleteRecord(int32_t RecNo) = 0;
  virtual int16_t ReadIndexNames() = 0;
  virtual int16_t WriteIndexNames() = 0;
  // Removes name IndexNo (from 1) from IndexNames; WriteIndexNames stores it.
  virtual int16_t DeleteIndexName(int32_t IndexNo) = 0;
  // 0 when the file holds every record its count names, else -134
  // (stored): a count past the file's end is damage, which would otherwise
  // send every walk through up to 2^31 records that are not there. The
  // table checks it when it opens.
  virtual int16_t CheckRecordCount() { return 0; }

  // ---- Record ids (the int32 at NextRecordIdPos, plain).

  // The stored counter, which then grows by one.
  int32_t ObtainNewRecordId();
  // Gives RecordId back when it was the one handed out last; 0.
  int16_t RevokeRecordId(int32_t RecordId);
  // The start value of a later NewFile; 0.
  int16_t SetNextRecordId(int32_t RecordId);
  int32_t ReadNextRecordId();
  void WriteNextRecordId(int32_t RecordId);

  // ---- Byte access at file positions, page by page.

  // Count bytes at Position into Dest, deciphered as one block when
  // Decipher. 0, or -2 (error 2 with the file name) when the file does not
  // hold them.
  int16_t ReadFileBytes(void* Dest, int32_t Count, bool Decipher, int64_t Position);
  // Count bytes of Source at Position (the file grows as needed), enciphered
  // as one block in a copy when Encipher. 0, or -3.
  int16_t WriteFileBytes(const void* Source, int32_t Count, bool Encipher, int64_t Position);
  // Records error Code with Args in the services; -Code.
  int16_t DataFileError(int16_t Code, std::initializer_list<FormatArg> Args = {});

  // Builds one column definition from stored attributes (Level is the
  // table's level); ETdbEngine 134 for a type without a definition.
  static std::unique_ptr<TTdbColumnDef> MakeColumnDef(std::u16string Name, int16_t ColumnType,
                                                      std::u16string_view TableCollation,
                                                      int16_t Level, std::u16string_view Extra,
                                                      uint32_t Options, int16_t ScaleOrPrecision,
                                                      int32_t Size);

 protected:
  // The page sites (FPage, FHeaderPage, FTailPage): made when the storage
  // opens or is made, gone when it closes; SiteOf gives the one that holds
  // PageNo.
  void CreatePageSites();
  void ResetPageSites();
  TTdbStoragePageSite& SiteOf(int64_t PageNo);
  // Raising forms of the byte access: ETdbEngine 2 or 3 with the file name.
  void ReadBytes(std::span<uint8_t> Dest, bool Decipher, int64_t Position);
  // ReadBytes' copy, page by page, loading each (bounds checked by the
  // caller), without deciphering.
  void ReadPages(std::span<uint8_t> Dest, int64_t Position);
  // OnlyChanges: the bytes lie inside the file, and a page that holds them
  // already is left as it is (not marked as written).
  void WriteBytes(std::span<const uint8_t> Source, bool Encipher, int64_t Position,
                  bool OnlyChanges = false);
  int32_t ReadInt32At(int64_t Position);
  void WriteInt32At(int64_t Position, int32_t Value);
  // Whether the four bytes at Position lie in the header page its site
  // holds.
  bool HeaderHolds(int64_t Position) const;
  // Remembers the initialised cryptor of the table.
  void SetCryptor(TdwCryptor& Cryptor);
  // Deciphers / enciphers in place with the table's cipher (none: nothing).
  void DecipherBlock(std::span<uint8_t> Data);
  void EncipherBlock(std::span<uint8_t> Data);

  // ETdbEngine 72 when the file exists; else creates it with 4096-byte pages
  // and the page site (other failures: error 3 with the file name).
  void CreateDataStorage();
  // Checks the password Cryptor gives a new header, initialises the cryptor
  // and creates the file; 0 or the negated error (stored).
  int16_t PrepareNewFile(TdwCryptor& Cryptor, int32_t PasswordWidth, int16_t Level);
  // Runs Write; an engine error it raises is stored, the new file deleted
  // and the negated code answered.
  int16_t WriteNewHeader(const std::function<void()>& Write);
  // Deletes the file after a failed creation.
  virtual void DiscardNewStorage();
  // Runs Action and answers its result (0 for none); an engine error it
  // raises is stored in the services and answered negated.
  template <typename F>
  auto Guarded(F&& Action) {
    using TResult =
        std::conditional_t<std::is_void_v<decltype(Action())>, int16_t, decltype(Action())>;
    try {
      if constexpr (std::is_void_v<decltype(Action())>) {
        Action();
        return TResult{0};
      } else {
        return Action();
      }
    } catch (const ETdbEngine& E) {
      return static_cast<TResult>(StoreError(E));
    }
  }
  int16_t StoreError(const ETdbEngine& E);
  // Adds Def to ColumnDefs; a link to "@" links the table's own file name.
  void AddDataColumnDef(TTdbColumnDefs& ColumnDefs, std::unique_ptr<TTdbColumnDef> Def);
  // The cryptor gets Method and is initialised; false when it cannot be.
  static bool InitCryptor(TdwCryptor& Cryptor, int32_t Method);
  // The password a header of Level holds for Cryptor; raises ETdbEngine 186
  // when it does not fit MaxLen characters or, below level 6, the system's
  // ANSI code page.
  static std::u16string HeaderPassword(const TdwCryptor& Cryptor, int32_t MaxLen, int16_t Level);
  [[noreturn]] void RaiseCorrupt() const;

  void ReadIndexNameArea();
  void WriteIndexNameArea();
  // The definition block at Position, which moves behind it.
  void ReadDefinitionStream(int64_t& Position, int32_t& Capacity, TTdbNamedDefs& ForeignKeyDefs,
                            TTdbNamedDefs& KeyDefs, TTdbNamedDefs& CheckDefs,
                            TTdbColumnDefs& ColumnDefs, TTdbNamedDefs& Types,
                            std::u16string& CollationName);
  void WriteDefinitionStream(int64_t& Position, int32_t Capacity,
                             const TTdbNamedDefs& ForeignKeyDefs, const TTdbNamedDefs& KeyDefs,
                             const TTdbNamedDefs& CheckDefs, const TTdbColumnDefs& ColumnDefs,
                             const TTdbNamedDefs& Types, std::u16string_view CollationName);

  TTdbServices& FServices;
  int16_t FLevel = -1;
  std::unique_ptr<TTdbClientStorage> FStorage;
  std::unique_ptr<TTdbStoragePageSite> FPage;
  // Page 0 on a site of its own: the record count and the next record id
  // that every append reads and writes there leave the record's page bound.
  std::unique_ptr<TTdbStoragePageSite> FHeaderPage;
  // The file's last page on a site of its own: a heap's delete reads its
  // last record there and writes it into the hole on the records' site, and
  // an append writes there, so that neither binds the other's page again.
  std::unique_ptr<TTdbStoragePageSite> FTailPage;
  TdwCryptor* FCryptor = nullptr;
  bool FEnciphered = false;  // the cryptor's method changes the bytes
  std::string FPassword;     // kept for the caller; the data file does not use it
  TStringList FIndexNames;
  int32_t FNextRecordId = 0;
  uint16_t FRecordSize = 0;
  int64_t FRecordIdPosition = 0;
  std::vector<uint8_t> FCipherBuffer;  // enciphered copies of written blocks
};

// A range constraint of an old table: column number and bounds.
struct TRangeBounds {
  int16_t B_Nr = 0;
  double B_von = 0;
  double B_bis = 0;
};
using TRangeList = std::vector<TRangeBounds>;

class TTdbHeapDataFile final : public TTdbDataFile {
 public:
  using TTdbDataFile::TTdbDataFile;
  ~TTdbHeapDataFile() override;

  bool GetCanDelete() const override { return false; }
  bool GetIsOpen() const override;
  int64_t GetStorageSize() override { return FFileOffset + int64_t{FRecordSize} * FFileSize; }
  int32_t GetRecordCount() override { return FFileSize; }
  int32_t IndexNamesPos() const override;
  int32_t IndexNamesSize() const override;
  int32_t RecordCountPos() const override;
  int64_t NextRecordIdPos() const override;

  void Open(bool ReadOnly, bool Exclusive, TdwCryptor& Cryptor, int32_t& Capacity,
            std::u16string& CollationName, TTdbNamedDefs& Types, TTdbColumnDefs& ColumnDefs,
            TTdbNamedDefs& CheckDefs, TTdbNamedDefs& KeyDefs,
            TTdbNamedDefs& ForeignKeyDefs) override;
  int16_t NewFile(int16_t Level, TdwCryptor& Cryptor, int32_t Capacity,
                  std::u16string_view CollationName, const TTdbNamedDefs& Types,
                  const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& CheckDefs,
                  const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& ForeignKeyDefs) override;
  int16_t Close() override;
  // Record count 0, the file cut behind the header.
  int16_t Clear() override;
  // Also rereads the record count.
  int16_t Undo() override;
  int16_t Invalidate() override;
  bool CanAppend() override { return FFileSize < 2147483647; }
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> Buffer) override;
  int32_t CopyCachedRecords(int32_t RecNo, int32_t MaxCount, std::span<uint8_t> Buffer) override;
  // -3 for RecNo below 1; a record at or past the end extends the file.
  int16_t WriteRecord(int32_t RecNo, std::span<const uint8_t> Buffer) override;
  int32_t InsertRecord(std::span<const uint8_t> RecBuffer) override;
  // Removes the last record whatever RecNo is.
  int16_t DeleteRecord(int32_t RecNo) override;
  int16_t ReadIndexNames() override;
  int16_t WriteIndexNames() override;
  int16_t DeleteIndexName(int32_t IndexNo) override;
  int16_t CheckRecordCount() override;

  // Position of record 1.
  int64_t FileOffset() const { return FFileOffset; }
  // Range constraints of a level 1-4 header, kept for writing back.
  const TRangeList& RangeList() const { return FBerList; }

  // The header of levels 1 to 4 (TdbOldTableHeader.h): read from position
  // 6 on, and written whole; both leave FileOffset at record 1.
  void ReadHeaderLevel1To4(TdwCryptor& Cryptor, std::u16string& CollationName,
                           TTdbNamedDefs& ForeignKeyDefs, TTdbNamedDefs& KeyDefs,
                           TTdbNamedDefs& CheckDefs, TTdbColumnDefs& ColumnDefs, int32_t& Capacity);
  void WriteHeaderLevel1To4(int32_t Capacity, std::u16string_view CollationName,
                            const TTdbNamedDefs& ForeignKeyDefs, const TTdbNamedDefs& KeyDefs,
                            const TTdbNamedDefs& CheckDefs, const TTdbColumnDefs& ColumnDefs);

 private:
  // Writes the count and sizes the file to it; -3 on failure.
  int16_t StoreRecordCount();
  void ReadOldIndexNames();
  void WriteOldIndexNames();
  int64_t RecordPos(int32_t RecNo) const { return FFileOffset + int64_t{RecNo - 1} * FRecordSize; }

  int32_t FFileSize = 0;  // the record count
  int64_t FFileOffset = 0;
  bool FReadOnly = false;
  TRangeList FBerList;
};

class TTdbBPlusDataFile final : public TTdbDataFile {
 public:
  // Position of the tree header in page 0.
  static constexpr int32_t kTreeHeaderPos = 11;

  TTdbBPlusDataFile(TTdbServices& Services, std::unique_ptr<TTdbClientStorage> Storage);
  ~TTdbBPlusDataFile() override;

  bool GetCanDelete() const override { return true; }
  bool GetIsOpen() const override;
  int64_t GetStorageSize() override;
  int32_t GetRecordCount() override;
  int32_t IndexNamesPos() const override { return 33; }
  int32_t RecordCountPos() const override { return 0; }
  int64_t NextRecordIdPos() const override { return 6; }

  void Open(bool ReadOnly, bool Exclusive, TdwCryptor& Cryptor, int32_t& Capacity,
            std::u16string& CollationName, TTdbNamedDefs& Types, TTdbColumnDefs& ColumnDefs,
            TTdbNamedDefs& CheckDefs, TTdbNamedDefs& KeyDefs,
            TTdbNamedDefs& ForeignKeyDefs) override;
  // Also 117 when the first column is not a record id or a record does not
  // fit a tree page.
  int16_t NewFile(int16_t Level, TdwCryptor& Cryptor, int32_t Capacity,
                  std::u16string_view CollationName, const TTdbNamedDefs& Types,
                  const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& CheckDefs,
                  const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& ForeignKeyDefs) override;
  int16_t Close() override;
  // Removes every record; the header stays.
  int16_t Clear() override;
  int16_t Flush() override;
  int16_t Undo() override;
  int16_t Invalidate() override;
  int16_t UpdateDir() override;
  bool CanAppend() override { return true; }
  // Navigation by record id; a RecNo that is not there counts by its place
  // among the ids.
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  int16_t ReadRecord(int32_t RecNo, std::span<uint8_t> Buffer) override;
  // Replaces record RecNo by Buffer, whose id may differ; -19 when RecNo is
  // not there, -71 when the new id belongs to another record.
  int16_t WriteRecord(int32_t RecNo, std::span<const uint8_t> Buffer) override;
  // The record's id; -71 when a record has that id already.
  int32_t InsertRecord(std::span<const uint8_t> RecBuffer) override;
  int16_t DeleteRecord(int32_t RecNo) override;
  int16_t ReadIndexNames() override;
  int16_t WriteIndexNames() override;
  // Removes the name as the heap file does.
  int16_t DeleteIndexName(int32_t IndexNo) override;

  // Pages of the header (the tree's pages follow).
  int32_t HeaderPageCount() const { return FHeaderPages; }
  TTdbBPlusTree* Tree() const { return FTree.get(); }

 private:
  // Looks RecNo up; true with the item in FTempItem.
  bool FindRecord(int32_t RecNo);
  void CheckTreeLayout();
  void DiscardNewStorage() override;

  std::unique_ptr<TTdbBPlusTree> FTree;
  std::vector<uint8_t> FTempItem;  // one record
  std::vector<uint8_t> FKey;       // a record id to search for
  int32_t FHeaderPages = 0;
};

}  // namespace tdb
