// External tables: rows outside the database whose columns travel as wide
// strings. The import and export drivers describe the columns, open the
// table for reading or writing and walk it; converting between these strings
// and the engine's columns is theirs.
//
// Delimited text (TPlainTextTable). One byte per character, in the system
// ANSI code page (tcsAnsi) or in OEM code page 850 through the engine's
// tables (tcsOem); a character the code page cannot hold is written as "?".
// Lines end with CR LF when written; on reading any run of CR and LF bytes
// ends a line, so empty lines between rows vanish. Fields are split at the
// separator byte. A field that starts with the quote byte runs to the next
// quote that is not doubled ("" stands for one quote) and may hold
// separators and line ends; bytes after its closing quote up to the next
// separator or line end are dropped; it is not trimmed. Any other field runs
// to the next separator, line end or end of file and loses leading and
// trailing bytes below 33. A byte 0 reads as a blank. Writing encloses every
// non-empty field in quotes (when a quote byte is set) with inner quotes
// doubled and writes an empty field as nothing at all.
//
// XML data packet (TXmlTable), written only, UTF-8, CR LF line ends:
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <!-- comment -->                      (only with a comment)
//   <DATAPACKET Version="2.0">
//     <METADATA>
//       <FIELDS>
//         <FIELD attrname="NAME" fieldtype="TYPE" />   (one per column)
//       </FIELDS>
//     </METADATA>
//     <ROWDATA>
//       <ROW RowState="4" NAME="value" ... />          (one per row)
//     </ROWDATA>
//   </DATAPACKET>
// indented by 2, 4 and 6 blanks as shown. Guid columns are left out. Values
// escape &, <, > and " and write control characters as character references;
// dates become YYYYMMDD, times get ":00000" appended, timestamps become
// YYYYMMDDTHH:MM:SSzzz; a date or timestamp text shorter than its pattern is
// written empty. A column name that is not an XML name is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwExceptions.h"

namespace tdb {

class TdwOSFileSystem;
class TdwFileSystemStream;

// How an external file's bytes map to characters.
enum TTdbCharSet : uint8_t { tcsAnsi = 0, tcsOem = 1 };

// Structural failure of an external table; ErrorCode is what the drivers
// record as the session's last error.
class ETable : public Exception {
 public:
  ETable(std::u16string Msg, int16_t ErrorCode)
      : Exception(std::move(Msg)), FErrorCode(ErrorCode) {}
  // Msg formatted with one text argument ("%s").
  static ETable CreateFmt(std::u16string_view Msg, int16_t ErrorCode, std::u16string_view Arg);
  int16_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int16_t FErrorCode;
};

// A line of delimited text that cannot be parsed.
class ETextFileParser : public Exception {
 public:
  using Exception::Exception;
};

// The character of an external file's byte, and back ("?" for what the
// code page cannot hold).
char16_t TdbExtByteToChar(uint8_t B, TTdbCharSet CharSet);
uint8_t TdbExtCharToByte(char16_t C, TTdbCharSet CharSet);

// FileName with Ext (".txt") appended when its last part has no extension.
std::u16string TdbDefaultExtension(std::u16string_view FileName, std::u16string_view Ext);

// A sequence of rows with string columns. Column indexes are 0-based;
// column types are engine column type codes, widths lengths in characters.
// Every operation a kind does not support raises EAbstractError.
class TExternalTable {
 public:
  TExternalTable() = default;
  TExternalTable(const TExternalTable&) = delete;
  TExternalTable& operator=(const TExternalTable&) = delete;
  virtual ~TExternalTable() = default;

  virtual void SetTableName(std::u16string_view Value) { FTableName = Value; }
  const std::u16string& TableName() const { return FTableName; }
  bool Writing() const { return FWriting; }
  void SetWriting(bool Value) { FWriting = Value; }

  virtual int32_t ColumnCount();
  virtual std::u16string GetColumnName(int32_t Index);
  virtual int32_t GetColumnType(int32_t Index);
  virtual int32_t GetColumnWidth(int32_t Index);
  // Size and Position serve progress display only.
  virtual int64_t GetSize();
  virtual int64_t Position();
  virtual std::u16string GetFieldString(int32_t ColumnIdx);
  virtual void SetFieldString(int32_t ColumnIdx, std::u16string_view Str);
  virtual void Open();
  virtual void Close();
  virtual void First();
  virtual void Next();
  virtual void Append();
  virtual void Post();
  virtual void Flush();
  virtual bool Eof();
  virtual void AddColumn(std::u16string_view Name, int32_t DataType, int32_t Width);

 protected:
  std::u16string FTableName;
  bool FWriting = false;
};

// Columns and the current row kept in memory.
class TFileTable : public TExternalTable {
 public:
  void AddColumn(std::u16string_view Name, int32_t DataType, int32_t Width) override;
  int32_t ColumnCount() override { return static_cast<int32_t>(FColumnNames.size()); }
  // Index must lie in 0..ColumnCount-1 (EListError otherwise).
  std::u16string GetColumnName(int32_t Index) override;
  int32_t GetColumnType(int32_t Index) override;
  int32_t GetColumnWidth(int32_t Index) override;
  // Empty for a column the current row does not hold.
  std::u16string GetFieldString(int32_t ColumnIdx) override;
  // Grows the row with empty strings up to ColumnIdx first.
  void SetFieldString(int32_t ColumnIdx, std::u16string_view Str) override;
  // ETable "Must be in writing mode to append" (0) when reading; the row
  // becomes one empty string per column.
  void Append() override;

 protected:
  void PadRow();

  std::vector<std::u16string> FColumnNames;
  std::vector<int32_t> FColumnTypes;
  std::vector<int32_t> FColumnWidths;
  std::vector<std::u16string> FFieldStrings;
};

// The line reader and writer of delimited text. Reads go through a buffer,
// writes collect in one and reach the file at Flush and Close.
class TTextFileParser {
 public:
  static constexpr int32_t kModeRead = 0;
  static constexpr int32_t kModeCreate = 0xFF00;

  explicit TTextFileParser(int32_t Mode);
  ~TTextFileParser();
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  void SetQuote(uint8_t Value) { FQuote = Value; }
  // ETextFileParser "Null-character is not allowed as a separator" for 0.
  void SetSeparator(uint8_t Value);
  void SetCharSet(TTdbCharSet Value) { FCharSet = Value; }

  // Creates (replacing) or opens the file; EFCreateError / EFOpenError.
  void Open();
  void Close();
  // Back to the first byte (read mode).
  void Rewind();
  // 0 a line was read into Fields, 1 end of file, 255 the line could not be
  // parsed: Fields holds what was read and the rest of the line is skipped.
  int32_t ReadOneLine(std::vector<std::u16string>& Fields);
  void WriteOneLine(const std::vector<std::u16string>& Fields);
  void Flush();
  int32_t GetError() const { return FError; }
  int64_t GetFilePos() const;
  int64_t GetFileSize();

 private:
  bool AtEnd();
  uint8_t Peek();  // requires: !AtEnd()
  void Skip() { ++FBufPos; }
  void Fill();
  void ParseLine(std::vector<std::u16string>& Fields);
  void SkipLineEnd();
  void AppendBytes(std::u16string& Dest, std::string_view Bytes) const;

  std::u16string FFileName;
  int32_t FMode;
  uint8_t FSeparator = ';';
  uint8_t FQuote = '"';
  TTdbCharSet FCharSet = tcsAnsi;
  int32_t FError = 0;

  std::unique_ptr<TdwOSFileSystem> FFileSystem;
  std::unique_ptr<TdwFileSystemStream> FFile;
  std::vector<uint8_t> FBuf;
  int64_t FBufStart = 0;  // file position of FBuf[0]
  size_t FBufPos = 0;
  size_t FBufLen = 0;
  bool FFileEnd = false;  // nothing after FBuf
  std::string FOut;       // encoded lines not yet written
  std::string FField;     // scratch bytes of the field being parsed
};

class TPlainTextTable : public TFileTable {
 public:
  TPlainTextTable();
  ~TPlainTextTable() override;

  bool ColumnRow() const { return FColumnRow; }
  void SetColumnRow(bool Value) { FColumnRow = Value; }
  uint8_t Quote() const { return FQuote; }
  void SetQuote(uint8_t Value) { FQuote = Value; }  // 0: no quoting
  uint8_t Separator() const { return FSeparator; }
  void SetSeparator(uint8_t Value) { FSeparator = Value; }
  TTdbCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TTdbCharSet Value) { FCharSet = Value; }

  // Reading names the columns from the first line (ColumnRow) or as
  // "Column1", "Column2", ... one per field of the first line; writing with
  // ColumnRow writes the column names as the first line.
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Post() override;
  void Flush() override;
  bool Eof() override;
  int64_t GetSize() override;
  int64_t Position() override;
  // The error of the last read (0, 1 end of file, 255 parse error).
  int32_t LastReadError() const;

 private:
  void ReadRow();

  std::unique_ptr<TTextFileParser> FParser;
  TTdbCharSet FCharSet = tcsAnsi;
  bool FColumnRow = false;
  uint8_t FQuote = '"';
  uint8_t FSeparator = ';';
};

class TXmlTable : public TFileTable {
 public:
  TXmlTable();
  ~TXmlTable() override;

  const std::u16string& Comment() const { return FComment; }
  void SetComment(std::u16string_view Value) { FComment = Value; }

  // Writing: ETable (0) for a column name that is not an XML name, then
  // the header and the field list.
  void Open() override;
  void Close() override;
  void First() override {}
  void Next() override {}
  // ETable "Cannot post in non-writing mode" (0) when reading.
  void Post() override;
  void Flush() override;
  // Always true when reading: a packet is never read back.
  bool Eof() override;
  int64_t GetSize() override;
  int64_t Position() override;

 private:
  void WriteLine(std::u16string_view Text);
  void WriteOut();

  std::unique_ptr<TdwOSFileSystem> FFileSystem;
  std::unique_ptr<TdwFileSystemStream> FFile;
  int64_t FPos = 0;
  std::string FOut;
  std::u16string FComment;
};

// True when Name may stand as an XML attribute name.
bool TdbIsXmlName(std::u16string_view Name);
// Text as XML attribute content.
std::u16string TdbXmlEscape(std::u16string_view Text);

}  // namespace tdb
