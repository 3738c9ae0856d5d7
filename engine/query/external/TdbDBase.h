// dBase tables with their memo files, as external tables.
//
// Table file (.dbf), little-endian:
//   0    1  version: 3 dBase III, 0x83 dBase III with memo; also read:
//            0x8B dBase IV with memo, 0xF5 FoxPro with memo
//   1    3  date of the last update: year - 1900, month, day (written 90 6 26)
//   4    4  number of records (Int32)
//   8    2  header length = 32 * columns + 33
//   10   2  record length = 1 + the sum of the field lengths
//   12  20  zero
//   32*i 32 descriptor of column i (1..n): bytes 0-10 the name (upper case,
//            zero-padded), 11 the type letter (C, N, F, L, D, M), 12-15 the
//            field offset in the record, 16 the length, 17 the decimals,
//            18-31 zero
//   header length - 1   0x0D, the end of the header
//   then the records, each record length bytes: a deletion flag (blank,
//   "*" for a deleted row) and the fields in column order, each exactly its
//   length; a 0x1A after the last record.
// Field texts: C blank-padded; N right-aligned with "." and the decimals; D
// YYYYMMDD or eight blanks; L "T" or "F"; M the first memo block number
// right-aligned in 10 characters (blanks: no memo).
//
// Memo file beside the table, found whatever the case of its name:
//   .DBT of dBase III: blocks of 512 bytes; block 0 starts with the next
//     free block number (Int32). A memo fills consecutive blocks from its
//     first: the text, then 0x1A up to the end of its last block. Written
//     memos always end with at least one 0x1A, in a further block when the
//     text fills its last one.
//   .DBT of dBase IV (version 0x8B): blocks of 512 bytes; a memo block starts
//     with 8 header bytes, the text length at bytes 4-7 (Int32).
//   .FPT: block size at bytes 6-7 of the file (16-bit big-endian; 0 means
//     64); a memo block starts with 8 header bytes, the text length at bytes
//     4-7 (32-bit big-endian).
// Reading stops a memo at a byte 0 or 0x1A.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/external/TdbExtTable.h"

namespace tdb {

class TdwFileSystem;
class TTdbColumnDefs;
class TTdbRelation;

inline constexpr uint8_t kDbfVersion3 = 3;
inline constexpr uint8_t kDbfVersion3Memo = 0x83;
inline constexpr uint8_t kDbfVersion4Memo = 0x8B;
inline constexpr uint8_t kDbfVersionFoxPro = 0xF5;

// Results of the file routines.
inline constexpr int32_t kDbfErrUnknownVersion = -200;
inline constexpr int32_t kDbfErrOpen = -1;
inline constexpr int32_t kDbfErrRead = -2;  // short read or damaged header
inline constexpr int32_t kDbfErrWrite = -3;

// One column descriptor of the file.
struct TDbfColumnDefinition {
  std::string LabelString;  // up to 11 bytes
  char Typ = 'C';
  int32_t RecOfs = 0;  // offset of the field in the record
  uint8_t Len = 0;
  uint8_t Dezimal = 0;
};

// One open dBase file and its memo file.
class TDBaseFile {
 public:
  TDBaseFile() = default;
  TDBaseFile(const TDBaseFile&) = delete;
  TDBaseFile& operator=(const TDBaseFile&) = delete;
  ~TDBaseFile();

  // Creates the table (and, with a memo column, the memo file) from
  // Labels; 0 or a negative result.
  int32_t Create(TdwFileSystem& FileSystem, std::u16string_view FileName);
  // Opens and checks the header; 0 or a negative result.
  int32_t OpenRead(TdwFileSystem& FileSystem, std::u16string_view FileName);
  void Close();

  // 0 read, 1 beyond the last record, kDbfErrRead for a record cut short.
  int32_t ReadRecord(int32_t RecordNo);
  // Writes E as the next record; 0 or kDbfErrWrite.
  int32_t AppendRecord();

  // The field text of the current record (bytes of the file).
  // Raises ETable for a memo that lies outside the memo file.
  std::string GetField(int32_t Index);
  // Stores Text (bytes of the file) into the field; raises ETable when the
  // text does not fit the field's kind.
  void SetField(int32_t Index, std::string_view Text);

  int64_t FileSize();
  int32_t RecordCount() const { return FRecordCount; }
  bool Deleted() const { return !E.empty() && E[0] == '*'; }

  std::u16string FileName;
  std::vector<TDbfColumnDefinition> Labels;
  std::vector<uint8_t> E;  // the current record
  uint8_t Version = kDbfVersion3;
  int32_t MemoBlockSize = 512;
  int32_t CurrentMemoBlockNo = 1;
  bool IsDBT = true;
  bool MemoOffen = false;

 private:
  std::string ReadMemo(int64_t Block);
  int32_t WriteMemo(std::string_view Text);

  TdwFileSystem* FFileSystem = nullptr;
  int32_t FHandle = -1;
  int32_t FMemoHandle = -1;
  int32_t FRecordCount = 0;
  int32_t FHeaderLength = 0;
  int32_t FRecordLength = 1;
  int64_t FMemoSize = 0;
};

// A dBase file as external table. Writing always makes dBase III.
class TDBaseTable : public TExternalTable {
 public:
  // requires: FileSystem outlives the table.
  explicit TDBaseTable(TdwFileSystem& FileSystem);
  ~TDBaseTable() override;

  // A name without extension gets ".dbf".
  void SetTableName(std::u16string_view Value) override;
  TTdbCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TTdbCharSet Value) { FCharSet = Value; }

  // Describes the file from the first ColumnCount columns (all of them
  // when ColumnCount <= 0 or above their count). ETable "Cannot copy
  // structure to dBase table %s." on failure.
  void CopyTdbStructure(const TTdbRelation& Relation, int32_t ColumnCount);
  void CopyTdbStructure(const TTdbColumnDefs& Columns, int32_t ColumnCount);

  // ETable "Cannot create dBase file "%s"." or "Cannot open dBase file
  // "%s"." with the negated result as code.
  void Open() override;
  void Close() override;
  // Rows flagged deleted are passed over. ETable (2) for a record cut short.
  void First() override;
  void Next() override;
  bool Eof() override { return FEof; }
  int32_t ColumnCount() override;
  std::u16string GetColumnName(int32_t Index) override;
  int32_t GetColumnType(int32_t Index) override;
  int32_t GetColumnWidth(int32_t Index) override;
  std::u16string GetFieldString(int32_t ColumnIdx) override;
  // A blank record.
  void Append() override;
  // EConvertError "Invalid double: "%s"" for an N field given no number;
  // ETable "Error while setting dBase field value." (0) for a number wider
  // than its field or a date not of the form DD.MM.YYYY.
  void SetFieldString(int32_t ColumnIdx, std::u16string_view Str) override;
  // ETable "Error while appending to dBase file.".
  void Post() override;
  void Flush() override {}
  void AddColumn(std::u16string_view, int32_t, int32_t) override {}
  int64_t GetSize() override;
  int64_t Position() override { return GetSize(); }

 private:
  void ReadFrom(int32_t RecordNo);

  TdwFileSystem* FFileSystem;
  std::unique_ptr<TDBaseFile> FDBaseFile;
  int32_t FRecordNo = 0;
  bool FEof = true;
  bool FOpen = false;
  TTdbCharSet FCharSet = tcsAnsi;
};

}  // namespace tdb
