/*
 * Reads and writes delimited text and writes XML data packets as rows of wide strings. The text
 * path has two layers: the table keeps the columns and the current row, while the parser below it
 * turns bytes into fields and back through one buffer per direction. The XML table builds its
 * lines itself and shares only the row storage. Writing needs the writing flag and the columns set
 * before Open, then Append, SetFieldString and Post for each row, then Close, which brings out the
 * last buffered bytes. Reading text goes Open, First, then Next until Eof.
 */
#include "engine/query/external/TdbExtTable.h"

#include <algorithm>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// The OEM tables of the engine map to and from code page 1252.
const tvl::locale::SingleByteCodePage& OemPartner() {
  // The lookup runs on the first call only; the static pointer serves every later character.
  static const tvl::locale::SingleByteCodePage* page = tvl::locale::SingleByteCodePageOf(1252);
  return *page;
}

constexpr size_t kReadChunk = 64 * 1024;
// A threshold, not a limit: output is handed on after the line that reaches it, so the buffer can
// grow past this size by one line. Text and XML output both use it.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

ETable ETable::CreateFmt(std::u16string_view Msg, int16_t ErrorCode, std::u16string_view Arg) {
  return ETable(Format(Msg, {FormatArg(Arg)}), ErrorCode);
}

char16_t TdbExtByteToChar(uint8_t B, TTdbCharSet CharSet) {
  // Two steps: the engine's table turns the OEM byte into an ANSI byte, and code page 1252 turns
  // that into a character. TdbExtCharToByte takes the same steps in reverse order.
  if (CharSet == tcsOem) return OemPartner().ToUnicode(dwOemToAnsiChar(B));
  return tvl::locale::SystemAnsiCodePage().ToUnicode(B);
}

uint8_t TdbExtCharToByte(char16_t C, TTdbCharSet CharSet) {
  if (CharSet == tcsOem) return dwAnsiToOemChar(OemPartner().FromUnicode(C));
  return tvl::locale::SystemAnsiCodePage().FromUnicode(C);
}

std::u16string TdbDefaultExtension(std::u16string_view FileName, std::u16string_view Ext) {
  size_t slash = FileName.find_last_of(u"/\\");
  size_t dot = FileName.rfind(u'.');
  // A dot counts only in the last path part: "data.v1/list" has its dot before the slash and gets
  // the extension, "data/list.csv" stays as it is. A name that ends in a dot counts as having an
  // extension.
  bool hasExt =
      dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
  std::u16string result(FileName);
  if (!hasExt) result += Ext;
  return result;
}

// ---------------------------------------------------------------------------
// TExternalTable: what a kind does not override is abstract.

int32_t TExternalTable::ColumnCount() {
  throw EAbstractError();
}
std::u16string TExternalTable::GetColumnName(int32_t) {
  throw EAbstractError();
}
int32_t TExternalTable::GetColumnType(int32_t) {
  throw EAbstractError();
}
int32_t TExternalTable::GetColumnWidth(int32_t) {
  throw EAbstractError();
}
int64_t TExternalTable::GetSize() {
  throw EAbstractError();
}
int64_t TExternalTable::Position() {
  throw EAbstractError();
}
std::u16string TExternalTable::GetFieldString(int32_t) {
  throw EAbstractError();
}
void TExternalTable::SetFieldString(int32_t, std::u16string_view) {
  throw EAbstractError();
}
void TExternalTable::Open() {
  throw EAbstractError();
}
void TExternalTable::Close() {
  throw EAbstractError();
}
void TExternalTable::First() {
  throw EAbstractError();
}
void TExternalTable::Next() {
  throw EAbstractError();
}
void TExternalTable::Append() {
  throw EAbstractError();
}
void TExternalTable::Post() {
  throw EAbstractError();
}
void TExternalTable::Flush() {
  throw EAbstractError();
}
bool TExternalTable::Eof() {
  throw EAbstractError();
}
void TExternalTable::AddColumn(std::u16string_view, int32_t, int32_t) {
  throw EAbstractError();
}

// ---------------------------------------------------------------------------
// TFileTable

namespace {
void CheckIndex(int32_t Index, size_t Count) {
  // The sign is tested first because a negative index would turn into a huge value in the cast.
  if (Index < 0 || static_cast<size_t>(Index) >= Count)
    throw EListError(Format(u"List index out of bounds (%d)", {Index}));
}
}  // namespace

// The three column vectors are parallel: entry i of each describes column i. They must grow and be
// cleared together, since loops elsewhere take their bound from FColumnNames and index the other
// two with it.
void TFileTable::AddColumn(std::u16string_view Name, int32_t DataType, int32_t Width) {
  FColumnNames.emplace_back(Name);
  FColumnTypes.push_back(DataType);
  FColumnWidths.push_back(Width);
}

std::u16string TFileTable::GetColumnName(int32_t Index) {
  CheckIndex(Index, FColumnNames.size());
  return FColumnNames[Index];
}

int32_t TFileTable::GetColumnType(int32_t Index) {
  CheckIndex(Index, FColumnTypes.size());
  return FColumnTypes[Index];
}

int32_t TFileTable::GetColumnWidth(int32_t Index) {
  CheckIndex(Index, FColumnWidths.size());
  return FColumnWidths[Index];
}

std::u16string TFileTable::GetFieldString(int32_t ColumnIdx) {
  // A row can be shorter than the column list, so an index past its end gives an empty string
  // here, while the column getters raise for a bad index.
  if (ColumnIdx < 0 || static_cast<size_t>(ColumnIdx) >= FFieldStrings.size()) return {};
  return FFieldStrings[ColumnIdx];
}

void TFileTable::SetFieldString(int32_t ColumnIdx, std::u16string_view Str) {
  if (ColumnIdx < 0) throw EListError(Format(u"List index out of bounds (%d)", {ColumnIdx}));
  // Only a negative index is refused. An index beyond the column count widens the row, and a text
  // table then writes the extra fields too.
  if (static_cast<size_t>(ColumnIdx) >= FFieldStrings.size()) FFieldStrings.resize(ColumnIdx + 1);
  FFieldStrings[ColumnIdx] = Str;
}

void TFileTable::Append() {
  if (!FWriting) throw ETable(u"Must be in writing mode to append", 0);
  // Emptied, not made anew: each keeps its room for the next row's value.
  FFieldStrings.resize(FColumnNames.size());
  for (std::u16string& field : FFieldStrings)
    field.clear();
}

void TFileTable::PadRow() {
  // Only lengthens the row. A line with more fields than the first one keeps its surplus, which
  // GetFieldString still returns.
  if (FFieldStrings.size() < FColumnNames.size()) FFieldStrings.resize(FColumnNames.size());
}

// ---------------------------------------------------------------------------
// TTextFileParser

TTextFileParser::TTextFileParser(int32_t Mode)
    : FMode(Mode), FFileSystem(std::make_unique<TdwOSFileSystem>()) {}

TTextFileParser::~TTextFileParser() {
  // Close may have to write pending lines and can raise, which must not leave a destructor. A
  // write error is lost here, so a caller that needs to know of it must call Close itself.
  try {
    Close();
  } catch (...) {
  }
}

void TTextFileParser::SetSeparator(uint8_t Value) {
  if (Value == 0) throw ETextFileParser(u"Null-character is not allowed as a separator");
  FSeparator = Value;
}

void TTextFileParser::Open() {
  // Ends any earlier file first, including its pending output, before FFile is replaced.
  Close();
  if (FMode == kModeCreate) {
    FFile = std::make_unique<TdwFileSystemStream>(FFileName, kFmCreate, *FFileSystem);
    FFile->SetSize(0);
  } else {
    FFile = std::make_unique<TdwFileSystemStream>(FFileName, kFmOpenRead | kFmShareDenyWrite,
                                                  *FFileSystem);
    // Also loads the first chunk, so the file is read from as early as Open.
    Rewind();
  }
  FError = 0;
}

void TTextFileParser::Close() {
  if (!FFile) return;
  // The stream and the pending bytes move into locals before the write. If the write raises, the
  // stream is still released, and a second Close, such as the one in the destructor, finds nothing
  // to do.
  std::unique_ptr<TdwFileSystemStream> file = std::move(FFile);
  if (FMode == kModeCreate && !FOut.empty()) {
    std::string out = std::move(FOut);
    FOut.clear();
    file->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
  }
}

// FBufLen must be 0 before Fill, which adds the old length to FBufStart; otherwise positions after
// a rewind would be off by the chunk last held.
void TTextFileParser::Rewind() {
  FBuf.resize(kReadChunk);
  FBufStart = 0;
  FBufPos = 0;
  FBufLen = 0;
  FFileEnd = false;
  FFile->SetPosition(0);
  Fill();
}

void TTextFileParser::Fill() {
  // Moves the start past the chunk just used up: after a first full chunk of 65536 bytes it goes
  // from 0 to 65536. At the end of the file the length is 0, so repeated calls leave the position
  // at the file size.
  FBufStart += static_cast<int64_t>(FBufLen);
  FBufPos = 0;
  FBufLen = 0;
  if (FFileEnd) return;
  int32_t got = FFile->Read(FBuf.data(), static_cast<int32_t>(FBuf.size()));
  // A short read is not taken as the end; only a read that delivers nothing is.
  if (got <= 0) {
    FFileEnd = true;
    return;
  }
  FBufLen = static_cast<size_t>(got);
}

bool TTextFileParser::AtEnd() {
  // More than a query: once the chunk is used up, this loads the next one. Each Peek therefore
  // needs an AtEnd that returned false since the last Skip, or it would read outside the valid
  // bytes.
  if (FBufPos < FBufLen) return false;
  Fill();
  return FBufLen == 0;
}

uint8_t TTextFileParser::Peek() {
  return FBuf[FBufPos];
}

int64_t TTextFileParser::GetFilePos() const {
  if (FMode == kModeCreate)
    return FFile ? FFile->GetPosition() + static_cast<int64_t>(FOut.size()) : 0;
  return FBufStart + static_cast<int64_t>(FBufPos);
}

int64_t TTextFileParser::GetFileSize() {
  if (!FFile) return 0;
  return FFile->GetSize() + static_cast<int64_t>(FOut.size());
}

void TTextFileParser::AppendBytes(std::u16string& Dest, std::string_view Bytes) const {
  Dest.reserve(Dest.size() + Bytes.size());
  for (char c : Bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    Dest.push_back(b == 0 ? u' ' : TdbExtByteToChar(b, FCharSet));
  }
}

void TTextFileParser::SkipLineEnd() {
  // Takes a whole run of CR and LF bytes, so blank lines after a row disappear. A blank line at
  // the very start of the file is not covered: ParseLine has by then added an empty field, and it
  // comes out as a row with one empty field.
  while (!AtEnd() && (Peek() == 13 || Peek() == 10))
    Skip();
}

// Each pass of the outer loop adds one field, so a line has at least one. A separator starts
// another pass even when nothing follows it: "a;" gives two fields, "a" and an empty one.
void TTextFileParser::ParseLine(std::vector<std::u16string>& Fields) {
  for (;;) {
    FField.clear();
    // The reference holds for this pass only, because the next emplace_back may move the strings.
    std::u16string& field = Fields.emplace_back();
    // The quote must be the very first byte of the field. With a blank before it the field is read
    // as unquoted and keeps its quote characters.
    if (FQuote != 0 && !AtEnd() && Peek() == FQuote) {
      Skip();
      for (;;) {
        if (AtEnd()) {
          // Stores what was collected before raising, so the caller still sees the unfinished
          // field.
          AppendBytes(field, FField);
          throw ETextFileParser(std::u16string(1, TdbExtByteToChar(FQuote, FCharSet)) +
                                u" expected.");
        }
        uint8_t c = Peek();
        Skip();
        // A quote ends the field unless another follows directly; then the second is skipped and
        // one is stored. The bytes "a""b" with their enclosing quotes give a"b.
        if (c == FQuote) {
          if (AtEnd() || Peek() != FQuote) break;
          Skip();
        }
        FField.push_back(static_cast<char>(c));
      }
      while (!AtEnd() && Peek() != FSeparator && Peek() != 13 && Peek() != 10)
        Skip();
      AppendBytes(field, FField);
    } else {
      while (!AtEnd()) {
        uint8_t c = Peek();
        if (c == FSeparator || c == 13 || c == 10) break;
        FField.push_back(static_cast<char>(c));
        Skip();
      }
      // Trims the raw bytes before conversion, so the limit of 33 applies to the file's byte
      // values and not to characters. A field of blanks alone becomes empty.
      size_t b = 0, e = FField.size();
      while (b < e && static_cast<uint8_t>(FField[b]) < 33)
        ++b;
      while (e > b && static_cast<uint8_t>(FField[e - 1]) < 33)
        --e;
      AppendBytes(field, std::string_view(FField).substr(b, e - b));
    }
    if (AtEnd()) return;
    if (Peek() == FSeparator) {
      Skip();
      continue;
    }
    SkipLineEnd();
    return;
  }
}

// The result also stays in FError, from which the table's Eof and LastReadError work. A quote that
// is never closed draws the rest of the file into its field: that row reports 255 and the next
// read 1.
int32_t TTextFileParser::ReadOneLine(std::vector<std::u16string>& Fields) {
  Fields.clear();
  if (!FFile || AtEnd()) {
    FError = 1;
    return FError;
  }
  try {
    ParseLine(Fields);
    FError = 0;
  } catch (const ETextFileParser&) {
    // The rest of the line goes, so that the next read starts a new line.
    while (!AtEnd() && Peek() != 13 && Peek() != 10)
      Skip();
    SkipLineEnd();
    FError = 255;
  }
  return FError;
}

void TTextFileParser::WriteOneLine(const std::vector<std::u16string>& Fields) {
  // TdbExtCharToByte with the system's code page looked up once a line, not
  // for every character an export writes.
  const tvl::locale::SingleByteCodePage* ansi =
      FCharSet == tcsOem ? nullptr : &tvl::locale::SystemAnsiCodePage();
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (i > 0) FOut.push_back(static_cast<char>(FSeparator));
    const std::u16string& f = Fields[i];
    if (f.empty()) continue;
    // Room for the worst case, every character a doubled quote, then cut
    // to what was written: no check of the room for each character.
    const size_t start = FOut.size();
    // Example: a"b has 3 characters and gets room for 8 bytes; with quoting on it takes 6, the two
    // enclosing quotes and the doubled inner one included, and the string is cut back to that.
    FOut.resize(start + 2 * f.size() + 2);
    char* p = FOut.data() + start;
    if (FQuote != 0) *p++ = static_cast<char>(FQuote);
    for (char16_t c : f) {
      const uint8_t b = ansi != nullptr ? ansi->FromUnicode(c) : TdbExtCharToByte(c, FCharSet);
      *p++ = static_cast<char>(b);
      // Compares the encoded byte, not the character, because the reader looks for the quote among
      // bytes too.
      if (FQuote != 0 && b == FQuote) *p++ = static_cast<char>(b);
    }
    if (FQuote != 0) *p++ = static_cast<char>(FQuote);
    FOut.resize(static_cast<size_t>(p - FOut.data()));
  }
  FOut += "\r\n";
  if (FOut.size() >= kWriteChunk) Flush();
}

void TTextFileParser::Flush() {
  if (!FFile || FOut.empty()) return;
  FFile->WriteBuffer(FOut.data(), static_cast<int32_t>(FOut.size()));
  FOut.clear();
}

// ---------------------------------------------------------------------------
// TPlainTextTable

TPlainTextTable::TPlainTextTable() = default;
TPlainTextTable::~TPlainTextTable() = default;

void TPlainTextTable::Open() {
  // The mode is fixed when the parser is built, so changing the writing flag later does not affect
  // an open file.
  FParser = std::make_unique<TTextFileParser>(FWriting ? TTextFileParser::kModeCreate
                                                       : TTextFileParser::kModeRead);
  FTableName = TdbDefaultExtension(FTableName, u".txt");
  FParser->SetFileName(FTableName);
  FParser->SetQuote(FQuote);
  FParser->SetSeparator(FSeparator);
  FParser->SetCharSet(FCharSet);
  FParser->Open();
  if (FWriting) {
    // The names go out at once, so columns added after Open are missing from the first line.
    if (FColumnRow) FParser->WriteOneLine(FColumnNames);
    return;
  }
  std::vector<std::u16string> first;
  // This read only serves to learn the columns; First rewinds and reads the line again. An empty
  // file leaves the list empty, and so the table without columns.
  FParser->ReadOneLine(first);
  FColumnNames.clear();
  FColumnTypes.clear();
  FColumnWidths.clear();
  for (size_t i = 0; i < first.size(); ++i) {
    if (FColumnRow)
      AddColumn(first[i], kTdbColString, 0);
    else
      AddColumn(Format(u"Column%d", {static_cast<int32_t>(i + 1)}), kTdbColString, 0);
  }
}

void TPlainTextTable::Close() {
  if (FParser) {
    // Taken out of the member first, so the table counts as closed even if writing the last lines
    // raises.
    std::unique_ptr<TTextFileParser> parser = std::move(FParser);
    parser->Close();
  }
}

void TPlainTextTable::ReadRow() {
  FParser->ReadOneLine(FFieldStrings);
  // ReadOneLine empties the row before it reads, so short lines, and the read that meets the end
  // of the file, are filled up with empty strings here.
  PadRow();
}

void TPlainTextTable::First() {
  FParser->Rewind();
  // Passes over the line of column names, which ReadRow would otherwise deliver as data.
  if (FColumnRow) FParser->ReadOneLine(FFieldStrings);
  ReadRow();
}

void TPlainTextTable::Next() {
  ReadRow();
}

void TPlainTextTable::Post() {
  FParser->WriteOneLine(FFieldStrings);
}

void TPlainTextTable::Flush() {
  if (FParser) FParser->Flush();
}

bool TPlainTextTable::Eof() {
  // Turns true only after a read found nothing, not while the last row is current. A parse error
  // (255) is not the end, so a loop over the rows goes on past a bad line unless it checks
  // LastReadError.
  return !FParser || FParser->GetError() == 1;
}

int32_t TPlainTextTable::LastReadError() const {
  return FParser ? FParser->GetError() : 1;
}

int64_t TPlainTextTable::GetSize() {
  return FParser ? FParser->GetFileSize() : 0;
}

int64_t TPlainTextTable::Position() {
  return FParser ? FParser->GetFilePos() : 0;
}

// ---------------------------------------------------------------------------
// TXmlTable

namespace {

// Judges single UTF-16 units. Surrogates lie in none of the ranges, so a name with a character
// above 0xFFFF is refused.
bool IsNameStart(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_' || C == u':' ||
         (C >= 0xC0 && C <= 0xD6) || (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) ||
         (C >= 0x370 && C <= 0x37D) || (C >= 0x37F && C <= 0x1FFF) || C == 0x200C || C == 0x200D ||
         (C >= 0x2070 && C <= 0x218F) || (C >= 0x2C00 && C <= 0x2FEF) ||
         (C >= 0x3001 && C <= 0xD7FF) || (C >= 0xF900 && C <= 0xFDCF) ||
         (C >= 0xFDF0 && C <= 0xFFFD);
}

bool IsNameChar(char16_t C) {
  return IsNameStart(C) || (C >= u'0' && C <= u'9') || C == u'-' || C == u'.' || C == 0xB7 ||
         (C >= 0x300 && C <= 0x36F) || C == 0x203F || C == 0x2040;
}

// Several texts close the quote of fieldtype themselves and open a second attribute; Open supplies
// the first and the last quote. For plain strings the text stops right after the opening quote of
// WIDTH, where Open puts the number.
std::u16string_view FieldTypeText(int32_t Type) {
  switch (Type) {
    case kTdbColString:
    case kTdbColWideString:
      return u"string\" WIDTH=\"";
    case kTdbColInt16:
    case kTdbColByte:
      return u"i2";
    case kTdbColFloat:
      return u"r8";
    case kTdbColBoolean:
      return u"boolean";
    case kTdbColDate:
      return u"date";
    case kTdbColMemo:
    case kTdbColWideMemo:
      return u"bin.hex\" SUBTYPE=\"Text";
    case kTdbColEnum:
      return u"string\" WIDTH=\"40";
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
      return u"i4";
    case kTdbColBlob:
      return u"bin.hex\" SUBTYPE=\"Binary";
    case kTdbColTime:
      return u"time";
    case kTdbColDateTime:
      return u"dateTime";
    case kTdbColInt64:
      return u"i8";
    default:
      return u"";
  }
}

// "DD.MM.YYYY" from Text at Offset as "YYYYMMDD"; false when too short.
bool DateText(std::u16string_view Text, std::u16string& Out) {
  if (Text.size() < 10) return false;
  // Only the length was tested; the pieces are copied by position without a look at digits or
  // dots. "31.12.2024" becomes "20241231".
  Out.append(Text.substr(6, 4));
  Out.append(Text.substr(3, 2));
  Out.append(Text.substr(0, 2));
  return true;
}

std::u16string XmlValue(int32_t Type, std::u16string_view Text) {
  std::u16string out;
  switch (Type) {
    case kTdbColString:
    case kTdbColMemo:
    case kTdbColEnum:
    case kTdbColWideString:
    case kTdbColWideMemo:
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColRecordId:
    case kTdbColLongInt:
    case kTdbColInt64:
      return TdbXmlEscape(Text);
    case kTdbColFloat: {
      std::u16string t(Text);
      // Replaces the first comma only: "1,5" becomes "1.5".
      size_t comma = t.find(u',');
      if (comma != std::u16string::npos) t[comma] = u'.';
      return TdbXmlEscape(t);
    }
    case kTdbColBoolean:
      // Only a capital T at the start counts as true; an empty text gives FALSE.
      return !Text.empty() && Text[0] == u'T' ? u"TRUE" : u"FALSE";
    case kTdbColDate:
      if (!DateText(Text, out)) out.clear();
      return TdbXmlEscape(out);
    case kTdbColTime:
      if (Text.empty()) return out;
      return TdbXmlEscape(std::u16string(Text) + u":00000");
    case kTdbColDateTime:
      // DD.MM.YYYY HH:MM:SS, a separator, three digits of milliseconds.
      if (Text.size() < 23) return out;
      // The result needs no check, as 23 characters are more than the 10 required. "31.12.2024
      // 08:15:30.250" becomes "20241231T08:15:30250": the character at index 19 is dropped and the
      // milliseconds follow the seconds directly.
      DateText(Text, out);
      out += u'T';
      out.append(Text.substr(11, 8));
      out.append(Text.substr(20, 3));
      return TdbXmlEscape(out);
    // Types without a case of their own, blobs among them, are written as an empty attribute.
    default:
      return out;
  }
}

}  // namespace

bool TdbIsXmlName(std::u16string_view Name) {
  if (Name.empty() || !IsNameStart(Name[0])) return false;
  return std::all_of(Name.begin() + 1, Name.end(), IsNameChar);
}

std::u16string TdbXmlEscape(std::u16string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  for (char16_t c : Text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      default:
        // A raw tab or line break in an attribute would reach an XML reader as a blank; the
        // numeric reference keeps the character.
        if (c < 32 || c == 127)
          out += Format(u"&#%d;", {static_cast<int32_t>(c)});
        else
          out.push_back(c);
    }
  }
  return out;
}

TXmlTable::TXmlTable() = default;
TXmlTable::~TXmlTable() {
  // Close still has the end of the packet to write, and an exception from that must not leave the
  // destructor.
  try {
    Close();
  } catch (...) {
  }
}

void TXmlTable::WriteLine(std::u16string_view Text) {
  FOut += dwUtf16ToUtf8(Text);
  FOut += "\r\n";
}

void TXmlTable::WriteOut() {
  if (!FFile || FOut.empty()) return;
  FFile->WriteBuffer(FOut.data(), static_cast<int32_t>(FOut.size()));
  // Grows by just what leaves FOut, so FPos plus the size of FOut stays the logical position
  // before and after a write.
  FPos += static_cast<int64_t>(FOut.size());
  FOut.clear();
}

void TXmlTable::Open() {
  FTableName = TdbDefaultExtension(FTableName, u".xml");
  if (FWriting) {
    // Names are checked before the file is created, so a refused name leaves an existing file as
    // it was. Guid columns are exempt because neither the field list nor the rows contain them.
    for (size_t i = 0; i < FColumnNames.size(); ++i) {
      if (FColumnTypes[i] != kTdbColGuid && !TdbIsXmlName(FColumnNames[i]))
        throw ETable::CreateFmt(u"Column name \"%s\" is not a valid XML name.", 0, FColumnNames[i]);
    }
  }
  FFileSystem = std::make_unique<TdwOSFileSystem>();
  FFile = std::make_unique<TdwFileSystemStream>(
      FTableName, FWriting ? kFmCreate : (kFmOpenRead | kFmShareDenyWrite), *FFileSystem);
  FPos = 0;
  PadRow();
  if (!FWriting) return;
  FFile->SetSize(0);
  WriteLine(u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  if (!FComment.empty()) {
    // The encoding changes its argument, so it works on a copy and FComment keeps the text as set.
    std::u16string comment = FComment;
    std::u16string allowed;
    for (char16_t c = 32; c < 127; ++c)
      if (c != u'"' && c != u'&' && c != u'<' && c != u'>') allowed.push_back(c);
    TdbHtmlEncode(comment, allowed);
    WriteLine(u"<!-- " + comment + u" -->");
  }
  WriteLine(u"<DATAPACKET Version=\"2.0\">");
  WriteLine(u"  <METADATA>");
  WriteLine(u"    <FIELDS>");
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    int32_t type = FColumnTypes[i];
    // Post leaves out the same columns; the two conditions must stay alike, or rows would carry
    // attributes the field list does not declare.
    if (type == kTdbColGuid) continue;
    std::u16string line = u"      <FIELD attrname=\"" + FColumnNames[i] + u"\" fieldtype=\"";
    line += FieldTypeText(type);
    if (type == kTdbColString || type == kTdbColWideString) line += dwIntToStr(FColumnWidths[i]);
    line += u"\" />";
    WriteLine(line);
  }
  WriteLine(u"    </FIELDS>");
  WriteLine(u"  </METADATA>");
  WriteLine(u"  <ROWDATA>");
  WriteOut();
}

void TXmlTable::Post() {
  if (!FWriting) throw ETable(u"Cannot post in non-writing mode", 0);
  // The value of RowState is left without its closing quote. Each column first closes the value
  // before it and then opens its own, and the end of the row closes the last one, which also works
  // when no column is written.
  std::u16string line = u"    <ROW RowState=\"4";
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    int32_t type = FColumnTypes[i];
    if (type == kTdbColGuid) continue;
    line += u"\" ";
    line += FColumnNames[i];
    line += u"=\"";
    // A row shorter than the column list gives empty attributes for the rest.
    line += XmlValue(type, i < FFieldStrings.size() ? std::u16string_view(FFieldStrings[i]) : u"");
  }
  line += u"\" />";
  WriteLine(line);
  if (FOut.size() >= kWriteChunk) WriteOut();
}

void TXmlTable::Flush() {
  WriteOut();
}

void TXmlTable::Close() {
  if (!FFile) return;
  // The end of the packet depends on the writing flag as it is now, so the flag must not change
  // between Open and Close.
  if (FWriting) {
    WriteLine(u"  </ROWDATA>");
    WriteLine(u"</DATAPACKET>");
    WriteOut();
  }
  // The stream was built on the file system object, so it goes first. With FFile empty, a later
  // Close does not write the closing lines again.
  FFile.reset();
  FFileSystem.reset();
}

// The packet is never read back: reading delivers no row, so a reader
// stops at once instead of walking forever.
bool TXmlTable::Eof() {
  // When writing, the bytes in FOut count on both sides, so the test comes down to whether FPos
  // has reached the size of the file itself.
  return !FFile || !FWriting || FPos + static_cast<int64_t>(FOut.size()) >= GetSize();
}

int64_t TXmlTable::GetSize() {
  return FFile ? FFile->GetSize() + static_cast<int64_t>(FOut.size()) : 0;
}

int64_t TXmlTable::Position() {
  if (!FFile) return 0;
  return FWriting ? FPos + static_cast<int64_t>(FOut.size()) : 0;
}

}  // namespace tdb
