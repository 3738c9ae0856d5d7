/*
 * Reads and writes dBase table files with their memo files, and offers them to the engine as a
 * table with a current record. One class handles the bytes: it lays out or checks the header,
 * keeps one record in the buffer E, and converts fields between that buffer and text. The other
 * drives it, maps engine columns to dBase columns and turns characters into bytes and back. For
 * writing, the column structure must be set before Open, then each row goes through Append,
 * SetFieldString and Post. For reading, Open loads no record, so First or Next must come before
 * fields are fetched.
 */
#include "engine/query/external/TdbDBase.h"

#include <algorithm>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbRelation.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// The fixed part at the start of the header has the same size as one column descriptor, so the
// descriptor of column i, counted from 0, starts at 32 * (i + 1).
constexpr int32_t kDescriptorSize = 32;
constexpr uint8_t kHeaderEnd = 0x0D;
constexpr uint8_t kFileEnd = 0x1A;
constexpr int32_t kDbtBlockSize = 512;
constexpr int32_t kFptDefaultBlockSize = 64;

// A short read counts as failure, so callers never work with a partly filled buffer as if it were
// complete.
bool ReadAt(TdwFileSystem& Fs, int32_t Handle, int64_t Pos, void* Data, size_t Size) {
  return Fs.FileRead(Handle, Pos, {static_cast<std::byte*>(Data), Size}) ==
         static_cast<int32_t>(Size);
}

bool WriteAt(TdwFileSystem& Fs, int32_t Handle, int64_t Pos, const void* Data, size_t Size) {
  return Fs.FileWrite(Handle, Pos, {static_cast<const std::byte*>(Data), Size}) ==
         static_cast<int32_t>(Size);
}

// The FPT memo format stores its numbers with the high byte first, unlike the DBF header. The
// result is unsigned, so a large length stays positive when ReadMemo widens it to 64 bits.
uint32_t BigEndian32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

// Strips blanks and control characters, NUL included, at both ends. The cast matters where char is
// signed: without it, letters above 127 would be negative and would be cut off as well.
std::string_view Trimmed(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<uint8_t>(S[b]) < 33)
    ++b;
  while (e > b && static_cast<uint8_t>(S[e - 1]) < 33)
    --e;
  return S.substr(b, e - b);
}

// An empty string gives false, so a caller that accepts blanks must test for them first.
bool AllDigits(std::string_view S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The memo name: the last three characters of the table name replaced.
std::u16string MemoName(std::u16string_view TableName, std::u16string_view Ext) {
  // Relies on a three-character extension: "kunden.dbf" becomes "kunden." plus the memo extension.
  // A name shorter than three characters leaves just the extension.
  std::u16string name(TableName.substr(0, TableName.size() >= 3 ? TableName.size() - 3 : 0));
  return name + std::u16string(Ext);
}

}  // namespace

TDBaseFile::~TDBaseFile() {
  Close();
}

// Resets the handles, so a second call closes nothing. Labels stays untouched on purpose: Create
// calls this first and then builds the file from the Labels its caller has set.
void TDBaseFile::Close() {
  if (FFileSystem) {
    if (FHandle >= 0) FFileSystem->CloseFile(FHandle);
    if (FMemoHandle >= 0) FFileSystem->CloseFile(FMemoHandle);
  }
  FHandle = -1;
  FMemoHandle = -1;
  MemoOffen = false;
  E.clear();
}

int64_t TDBaseFile::FileSize() {
  return (FFileSystem && FHandle >= 0) ? FFileSystem->GetFileSize(FHandle) : 0;
}

// Lays out the file from Labels and fills in each column's RecOfs. Errors come back as codes, and
// handles opened so far stay open until Close, which TDBaseTable::Open calls on failure.
int32_t TDBaseFile::Create(TdwFileSystem& FileSystem, std::u16string_view Name) {
  Close();
  FFileSystem = &FileSystem;
  FileName = Name;
  int32_t n = static_cast<int32_t>(Labels.size());
  // One 32-byte block, n descriptors and the end byte: two columns give 32 * 2 + 33 = 97.
  FHeaderLength = kDescriptorSize * n + 33;
  // Starts at 1 because the first byte of a dBase record is the deletion flag. Columns of length 8
  // and 10 therefore sit at offsets 1 and 9 in a record of 19 bytes.
  FRecordLength = 1;
  bool memo = false;
  for (TDbfColumnDefinition& l : Labels) {
    l.RecOfs = FRecordLength;
    FRecordLength += l.Len;
    memo = memo || l.Typ == 'M';
  }
  // Both lengths are stored in 16 bits. The test comes before the file is created, so a layout
  // that is too large leaves an existing file alone.
  if (FHeaderLength > 0xFFFF || FRecordLength > 0xFFFF) return kDbfErrWrite;
  Version = memo ? kDbfVersion3Memo : kDbfVersion3;
  MemoBlockSize = kDbtBlockSize;
  IsDBT = true;
  FRecordCount = 0;

  FHandle = FileSystem.CreateFile(FileName);
  if (FHandle < 0) return kDbfErrOpen;
  // The extra byte holds the end-of-file mark of a table without records. The first AppendRecord
  // overwrites it and sets a new mark behind the record.
  std::vector<uint8_t> header(FHeaderLength + 1, 0);
  TdwMemory::WriteUInt8(header.data(), 0, Version);
  TdwMemory::WriteUInt8(header.data(), 1, 90);
  TdwMemory::WriteUInt8(header.data(), 2, 6);
  TdwMemory::WriteUInt8(header.data(), 3, 26);
  TdwMemory::WriteInt32(header.data(), 4, 0);
  TdwMemory::WriteInt16(header.data(), 8, static_cast<int16_t>(FHeaderLength));
  TdwMemory::WriteInt16(header.data(), 10, static_cast<int16_t>(FRecordLength));
  for (int32_t i = 0; i < n; ++i) {
    const TDbfColumnDefinition& l = Labels[i];
    int32_t at = kDescriptorSize * (i + 1);
    // The name field has 11 bytes and the buffer is zeroed, so a shorter name ends in NUL.
    // DbfColumnName keeps names to 10 characters for this reason.
    std::copy_n(l.LabelString.begin(), std::min<size_t>(l.LabelString.size(), 11),
                header.begin() + at);
    TdwMemory::WriteUInt8(header.data(), at + 11, static_cast<uint8_t>(l.Typ));
    TdwMemory::WriteInt32(header.data(), at + 12, l.RecOfs);
    TdwMemory::WriteUInt8(header.data(), at + 16, l.Len);
    TdwMemory::WriteUInt8(header.data(), at + 17, l.Dezimal);
  }
  header[FHeaderLength - 1] = kHeaderEnd;
  header[FHeaderLength] = kFileEnd;
  if (!WriteAt(FileSystem, FHandle, 0, header.data(), header.size())) return kDbfErrWrite;

  if (memo) {
    FMemoHandle = FileSystem.CreateFile(MemoName(FileName, u"dbt"));
    if (FMemoHandle < 0) return kDbfErrOpen;
    MemoOffen = true;
    // Block 0 of the memo file holds the number of the next free block, so texts start at block 1
    // and 0 can never be a valid reference.
    CurrentMemoBlockNo = 1;
    std::vector<uint8_t> block0(kDbtBlockSize, 0);
    TdwMemory::WriteInt32(block0.data(), 0, CurrentMemoBlockNo);
    if (!WriteAt(FileSystem, FMemoHandle, 0, block0.data(), block0.size())) return kDbfErrWrite;
    FMemoSize = kDbtBlockSize;
  }
  // E must be exactly one record long, since ReadRecord and AppendRecord take their transfer size
  // from it. Blanks mean empty fields and a record that is not deleted.
  E.assign(FRecordLength, ' ');
  return 0;
}

// Checks the header against itself before any record is read and rebuilds Labels from it. Some
// error returns leave the handle open, so the caller has to call Close after a failure.
int32_t TDBaseFile::OpenRead(TdwFileSystem& FileSystem, std::u16string_view Name) {
  Close();
  FFileSystem = &FileSystem;
  FileName = Name;
  MemoBlockSize = kDbtBlockSize;
  IsDBT = true;
  Labels.clear();
  FHandle = FileSystem.OpenFile(FileName, kFmOpenRead | kFmShareDenyNone);
  if (FHandle < 0) return kDbfErrOpen;
  uint8_t head[12];
  if (!ReadAt(FileSystem, FHandle, 0, head, sizeof head)) return kDbfErrRead;
  Version = head[0];
  if (Version != kDbfVersion3 && Version != kDbfVersion3Memo && Version != kDbfVersion4Memo &&
      Version != kDbfVersionFoxPro) {
    Close();
    return kDbfErrUnknownVersion;
  }
  FRecordCount = TdwMemory::ReadInt32(head, 4);
  // The 16-bit values are read as signed. The cast to unsigned brings back lengths above 32767:
  // 40000 is read as -25536 and becomes 40000 again.
  FHeaderLength = static_cast<uint16_t>(TdwMemory::ReadInt16(head, 8));
  FRecordLength = static_cast<uint16_t>(TdwMemory::ReadInt16(head, 10));
  int64_t size = FileSystem.GetFileSize(FHandle);
  // 33 bytes is the smallest header, the fixed part plus the end byte. The comparison with the
  // file size also comes before the header buffer is allocated.
  if (FRecordCount < 0 || FHeaderLength < kDescriptorSize + 1 || FHeaderLength > size)
    return kDbfErrRead;

  std::vector<uint8_t> header(FHeaderLength);
  if (!ReadAt(FileSystem, FHandle, 0, header.data(), header.size())) return kDbfErrRead;
  // The division drops the end byte: a header of 97 bytes gives 65 / 32 = 2 columns, and the end
  // byte is then expected at offset 96.
  int32_t n = (FHeaderLength - kDescriptorSize) / kDescriptorSize;
  // The descriptors end with 0x0D right after the last one; a header length
  // that claims more or fewer columns is damage, not a layout to guess at.
  int32_t endAt = kDescriptorSize * (n + 1);
  if (endAt < FHeaderLength && header[endAt] != kHeaderEnd) return kDbfErrRead;
  int32_t offset = 1;
  bool memo = false;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t at = kDescriptorSize * i;
    if (at + kDescriptorSize > FHeaderLength || header[at] == kHeaderEnd) return kDbfErrRead;
    TDbfColumnDefinition l;
    const char* name = reinterpret_cast<const char*>(header.data() + at);
    // A name that fills all 11 bytes has no NUL, so the search is limited to the field.
    l.LabelString.assign(name, std::find(name, name + 11, '\0'));
    l.Typ = static_cast<char>(header[at + 11]);
    l.Len = header[at + 16];
    l.Dezimal = header[at + 17];
    // Offsets are summed from the lengths and not taken from the descriptor. The check after the
    // loop then proves that the columns fill the record exactly, which keeps GetField and SetField
    // inside E.
    l.RecOfs = offset;
    offset += l.Len;
    memo = memo || l.Typ == 'M';
    Labels.push_back(std::move(l));
  }
  if (offset != FRecordLength) return kDbfErrRead;

  if (memo) {
    FMemoHandle = FileSystem.OpenFile(MemoName(FileName, u"DBT"), kFmOpenRead | kFmShareDenyNone);
    // A table whose memo file cannot be opened is still readable: MemoOffen stays false and
    // ReadMemo returns empty text.
    if (FMemoHandle < 0) {
      FMemoHandle = FileSystem.OpenFile(MemoName(FileName, u"FPT"), kFmOpenRead | kFmShareDenyNone);
      if (FMemoHandle >= 0) {
        IsDBT = false;
        MemoBlockSize = kFptDefaultBlockSize;
        uint8_t fh[8];
        if (ReadAt(FileSystem, FMemoHandle, 0, fh, sizeof fh)) {
          // The block size is stored high byte first, so the bytes 0x02 0x00 mean 512. Zero or an
          // unreadable header keeps the default, because a block size of 0 would map every
          // reference to the file start.
          int32_t bs = (fh[6] << 8) | fh[7];
          if (bs != 0) MemoBlockSize = bs;
        }
      }
    }
    if (FMemoHandle >= 0) {
      MemoOffen = true;
      FMemoSize = FileSystem.GetFileSize(FMemoHandle);
    }
  }
  E.assign(FRecordLength, ' ');
  return 0;
}

// Record numbers start at 1. A number outside the table gives 1, which ReadFrom takes as the end,
// while a failed read gives an error code.
int32_t TDBaseFile::ReadRecord(int32_t RecordNo) {
  if (RecordNo < 1 || RecordNo > FRecordCount) return 1;
  int64_t pos = FHeaderLength + int64_t{RecordNo - 1} * FRecordLength;
  if (!ReadAt(*FFileSystem, FHandle, pos, E.data(), E.size())) return kDbfErrRead;
  return 0;
}

// Writes E behind the last record, then the end mark, then the new count in the header. With a
// header of 97 and records of 19 bytes, the third record goes to 97 + 2 * 19 = 135 and the mark to
// 154.
int32_t TDBaseFile::AppendRecord() {
  ++FRecordCount;
  int64_t pos = FHeaderLength + int64_t{FRecordCount - 1} * FRecordLength;
  uint8_t count[4];
  TdwMemory::WriteInt32(count, 0, FRecordCount);
  if (!WriteAt(*FFileSystem, FHandle, pos, E.data(), E.size()) ||
      !WriteAt(*FFileSystem, FHandle, pos + FRecordLength, &kFileEnd, 1) ||
      !WriteAt(*FFileSystem, FHandle, 4, count, sizeof count))
    return kDbfErrWrite;
  return 0;
}

// Returns the text that starts at the given block. A block number of 0 or less, or a memo file
// that is not open, gives empty text, while a reference past the end of the file throws.
std::string TDBaseFile::ReadMemo(int64_t Block) {
  std::string text;
  if (!MemoOffen || Block <= 0) return text;
  int64_t pos = Block * MemoBlockSize;
  if (pos >= FMemoSize)
    throw ETable::CreateFmt(u"Memo block past the end of the memo file of \"%s\".", 2, FileName);
  // FPT files and version 4 tables put 8 bytes with the length before the text. Plain DBT memos
  // have no length and run to a terminator, so their limit is the rest of the file.
  bool blockHeader = !IsDBT || Version == kDbfVersion4Memo;
  int64_t limit = FMemoSize - pos;
  if (blockHeader) {
    uint8_t h[8];
    if (limit < 8 || !ReadAt(*FFileSystem, FMemoHandle, pos, h, sizeof h))
      throw ETable::CreateFmt(u"Memo block past the end of the memo file of \"%s\".", 2, FileName);
    int64_t len = IsDBT ? TdwMemory::ReadInt32(h, 4) : BigEndian32(h + 4);
    pos += 8;
    limit -= 8;
    // A damaged length is refused here, before it can steer the reading loop.
    if (len < 0 || len > limit)
      throw ETable::CreateFmt(u"Memo length past the end of the memo file of \"%s\".", 2, FileName);
    limit = len;
  }
  // Read in steps so that a memo without terminator costs no more than
  // the memo file holds.
  std::string chunk;
  while (limit > 0) {
    size_t step = static_cast<size_t>(std::min<int64_t>(limit, 4096));
    chunk.resize(step);
    if (!ReadAt(*FFileSystem, FMemoHandle, pos, chunk.data(), step)) break;
    // The view needs its explicit length 2, because the NUL at the front would otherwise make it
    // empty. Memos with a length also end at the first NUL or 0x1A.
    size_t stop = chunk.find_first_of(std::string_view("\0\x1A", 2));
    if (stop != std::string::npos) {
      text.append(chunk, 0, stop);
      return text;
    }
    text += chunk;
    pos += static_cast<int64_t>(step);
    limit -= static_cast<int64_t>(step);
  }
  return text;
}

// Stores the text at the next free block and returns that block's number for the memo field. It
// expects a memo file set up by Create, which gives CurrentMemoBlockNo its start value.
int32_t TDBaseFile::WriteMemo(std::string_view Text) {
  int32_t first = CurrentMemoBlockNo;
  // At least one 0x1A ends every memo, so that a reader stops at its end.
  size_t blocks = (Text.size() + 1 + MemoBlockSize - 1) / MemoBlockSize;
  std::string data(Text);
  data.resize(blocks * MemoBlockSize, static_cast<char>(kFileEnd));
  int64_t pos = int64_t{first} * MemoBlockSize;
  uint8_t next[4];
  TdwMemory::WriteInt32(next, 0, first + static_cast<int32_t>(blocks));
  // The text is written before the pointer to the next free block. If either write fails,
  // CurrentMemoBlockNo stays as it was and the blocks are not counted as used.
  if (!WriteAt(*FFileSystem, FMemoHandle, pos, data.data(), data.size()) ||
      !WriteAt(*FFileSystem, FMemoHandle, 0, next, sizeof next))
    throw ETable::CreateFmt(u"Error while writing the memo file of \"%s\".", 3, FileName);
  CurrentMemoBlockNo = first + static_cast<int32_t>(blocks);
  FMemoSize = std::max<int64_t>(FMemoSize, pos + static_cast<int64_t>(data.size()));
  return first;
}

// Converts a field of the record now in E to text. The bytes stay in the table's character set;
// GetFieldString does the conversion to UTF-16.
std::string TDBaseFile::GetField(int32_t Index) {
  const TDbfColumnDefinition& l = Labels.at(Index);
  std::string_view raw(reinterpret_cast<const char*>(E.data()) + l.RecOfs, l.Len);
  switch (l.Typ) {
    case 'D': {
      // Dates are stored as year, month, day without separators: "20240317" becomes "17.03.2024".
      if (Trimmed(raw).empty() || raw.size() < 8) return {};
      std::string out;
      out.append(raw.substr(6, 2)).append(".").append(raw.substr(4, 2)).append(".");
      out.append(raw.substr(0, 4));
      return out;
    }
    case 'L': {
      char c = raw.empty() ? ' ' : raw[0];
      // J counts as true beside T. Anything else, such as a blank or a question mark, reads as
      // False.
      return (c == 'T' || c == 't' || c == 'J' || c == 'j') ? "True" : "False";
    }
    case 'M': {
      std::string_view t = Trimmed(raw);
      if (t.empty()) return {};
      // The limit of 10 digits matches the usual width of a memo column and keeps stoll from
      // overflowing.
      if (!AllDigits(t) || t.size() > 10)
        throw ETable::CreateFmt(u"Damaged memo reference in \"%s\".", 2, FileName);
      int64_t block = std::stoll(std::string(t));
      return ReadMemo(block);
    }
    default:
      return std::string(Trimmed(raw));
  }
}

// Changes only the buffer E, except for memo texts, which go to the memo file at once. The field
// is blanked first, so empty text mostly leaves it blank and a refused value does not leave the
// old one behind.
void TDBaseFile::SetField(int32_t Index, std::string_view Text) {
  const TDbfColumnDefinition& l = Labels.at(Index);
  uint8_t* field = E.data() + l.RecOfs;
  std::fill_n(field, l.Len, ' ');
  auto refuse = [] { throw ETable(u"Error while setting dBase field value.", 0); };
  switch (l.Typ) {
    case 'D': {
      if (Text.empty()) return;
      // The date is expected as "17.03.2024" and stored as "20240317". Text after the tenth
      // character, such as a time, is ignored.
      if (Text.size() < 10 || Text[2] != '.' || Text[5] != '.' || l.Len < 8) refuse();
      std::string out;
      out.append(Text.substr(6, 4)).append(Text.substr(3, 2)).append(Text.substr(0, 2));
      if (!AllDigits(out)) refuse();
      std::copy(out.begin(), out.end(), field);
      return;
    }
    case 'L': {
      char c = Text.empty() ? ' ' : Text[0];
      // A logical field does not stay blank: empty text is stored as F.
      if (l.Len > 0) field[0] = (c == 'T' || c == 't' || c == 'J' || c == 'j') ? 'T' : 'F';
      return;
    }
    case 'N':
    case 'F': {
      std::string_view t = Trimmed(Text);
      if (t.empty()) return;
      std::string out;
      int64_t whole = 0;
      // Integers keep every digit: a double would round 64-bit values.
      if (l.Dezimal == 0 && dwTryStrToInt64(std::u16string(t.begin(), t.end()), whole)) {
        out = dwUtf16ToUtf8(dwIntToStr(whole));
      } else {
        double v = dwStrToDoubleA(t);
        out = TdbFloatToAnsiStr(l.Dezimal, v);
      }
      // A number that is too wide is refused, since cutting digits would change its value. Those
      // that fit are right-aligned: "42" in a field of 6 has four blanks before it.
      if (out.size() > l.Len) refuse();
      std::copy(out.begin(), out.end(), field + (l.Len - out.size()));
      return;
    }
    case 'M': {
      if (Text.empty()) return;
      if (!MemoOffen) refuse();
      std::string ref = std::to_string(WriteMemo(Text));
      if (ref.size() > l.Len) refuse();
      std::copy(ref.begin(), ref.end(), field + (l.Len - ref.size()));
      return;
    }
    default:
      // Text is left-aligned and cut without an error when it is longer than the column.
      std::copy_n(Text.begin(), std::min<size_t>(Text.size(), l.Len), field);
      return;
  }
}

// ---------------------------------------------------------------------------
// TDBaseTable

namespace {

// The dBase column for an engine column: type letter, length, decimals.
bool DbfColumnFor(const TTdbColumnDef& Def, TDbfColumnDefinition& L) {
  L.Dezimal = 0;
  switch (Def.ColumnType()) {
    case kTdbColChar:
      L.Typ = 'C';
      L.Len = 1;
      return true;
    case kTdbColString:
    case kTdbColWideString: {
      int32_t len = static_cast<const TTdbTextColumnDef&>(Def).MaxLen();
      // The length is one byte: a longer column is cut to what it holds.
      L.Typ = 'C';
      L.Len = static_cast<uint8_t>(std::clamp(len, 1, 255));
      return true;
    }
    case kTdbColInt16:
      L.Typ = 'N';
      L.Len = 6;
      return true;
    case kTdbColFloat: {
      const auto& n = static_cast<const TTdbNumberColumnDef&>(Def);
      L.Typ = 'N';
      // Precision 10 with scale 2 gives length 12 and 2 decimals, while precision 20 is held at
      // 15.
      L.Len = static_cast<uint8_t>(std::clamp(n.Precision() + 2, 1, 15));
      L.Dezimal = static_cast<uint8_t>(std::clamp<int32_t>(n.Scale(), 0, L.Len));
      return true;
    }
    case kTdbColByte:
      L.Typ = 'N';
      L.Len = 3;
      return true;
    case kTdbColBoolean:
      L.Typ = 'L';
      L.Len = 1;
      return true;
    // Both types share a column of 8 characters, so a date with time keeps only its day.
    case kTdbColDate:
    case kTdbColDateTime:
      L.Typ = 'D';
      L.Len = 8;
      return true;
    case kTdbColMemo:
    case kTdbColWideMemo:
      L.Typ = 'M';
      L.Len = 10;
      return true;
    case kTdbColEnum:
      L.Typ = 'C';
      L.Len = 40;
      return true;
    case kTdbColRecordId:
    case kTdbColLink:
      L.Typ = 'N';
      L.Len = 10;
      return true;
    case kTdbColBlob:
      L.Typ = 'C';
      L.Len = 9;
      return true;
    case kTdbColRelation:
      L.Typ = 'C';
      L.Len = 255;
      return true;
    case kTdbColTime:
      L.Typ = 'C';
      L.Len = 5;
      return true;
    case kTdbColLongInt:
      L.Typ = 'N';
      L.Len = 11;
      return true;
    case kTdbColInt64:
      L.Typ = 'N';
      L.Len = 20;
      return true;
    case kTdbColGuid:
      L.Typ = 'C';
      L.Len = 38;
      return true;
    default:
      return false;
  }
}

std::string DbfColumnName(std::u16string_view Name) {
  std::string s = tvl::locale::ToSystemAnsi(Name);
  TdbExpandUmlauts(s);
  // Cut after the umlauts are expanded, because the expansion may change the length. Ten
  // characters leave room for the closing NUL in the 11-byte name field.
  if (s.size() > 10) s.resize(10);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

TDBaseTable::TDBaseTable(TdwFileSystem& FileSystem)
    : FFileSystem(&FileSystem), FDBaseFile(std::make_unique<TDBaseFile>()) {}

TDBaseTable::~TDBaseTable() = default;

void TDBaseTable::SetTableName(std::u16string_view Value) {
  // The extension is also needed for the memo file, whose name MemoName derives by replacing the
  // last three characters.
  FTableName = TdbDefaultExtension(Value, u".dbf");
}

void TDBaseTable::CopyTdbStructure(const TTdbRelation& Relation, int32_t ColumnCount) {
  CopyTdbStructure(Relation.ColumnDefs(), ColumnCount);
}

// Must run before Open in writing mode, because Create builds the header from these labels. A
// ColumnCount of 0 or less, or above the number of columns, takes them all.
void TDBaseTable::CopyTdbStructure(const TTdbColumnDefs& Columns, int32_t ColumnCount) {
  int32_t n = (ColumnCount <= 0 || ColumnCount > Columns.Count()) ? Columns.Count() : ColumnCount;
  // Collected in a local list, so that an unsupported column type throws without changing the
  // structure set before.
  std::vector<TDbfColumnDefinition> labels;
  for (int32_t i = 0; i < n; ++i) {
    const TTdbColumnDef& def = *Columns[i];
    TDbfColumnDefinition l;
    if (!DbfColumnFor(def, l))
      throw ETable::CreateFmt(u"Cannot copy structure to dBase table %s.", 0, FTableName);
    l.LabelString = DbfColumnName(def.Name());
    labels.push_back(std::move(l));
  }
  FDBaseFile->Labels = std::move(labels);
}

// FWriting decides between creating and reading. On failure the file is closed before the
// exception, which carries the error code with its sign turned.
void TDBaseTable::Open() {
  int32_t r = FWriting ? FDBaseFile->Create(*FFileSystem, FTableName)
                       : FDBaseFile->OpenRead(*FFileSystem, FTableName);
  if (r < 0) {
    FDBaseFile->Close();
    throw ETable::CreateFmt(
        FWriting ? u"Cannot create dBase file \"%s\"." : u"Cannot open dBase file \"%s\".",
        static_cast<int16_t>(-r), FTableName);
  }
  FOpen = true;
  FEof = FWriting;
  // No record is loaded yet. Position 0 lets Next, like First, begin at record 1.
  FRecordNo = 0;
}

void TDBaseTable::Close() {
  FDBaseFile->Close();
  FOpen = false;
  FEof = true;
}

// Moves forward from the given number to the first record that is not deleted. If records 1 and 2
// are deleted, First stops at 3. At the end FEof is set and E keeps what was read last.
void TDBaseTable::ReadFrom(int32_t RecordNo) {
  for (FRecordNo = RecordNo;; ++FRecordNo) {
    int32_t r = FDBaseFile->ReadRecord(FRecordNo);
    if (r < 0) throw ETable::CreateFmt(u"Error while reading dBase file \"%s\".", 2, FTableName);
    if (r > 0) {
      FEof = true;
      return;
    }
    if (!FDBaseFile->Deleted()) {
      FEof = false;
      return;
    }
  }
}

void TDBaseTable::First() {
  ReadFrom(1);
}

void TDBaseTable::Next() {
  ReadFrom(FRecordNo + 1);
}

int32_t TDBaseTable::ColumnCount() {
  return static_cast<int32_t>(FDBaseFile->Labels.size());
}

std::u16string TDBaseTable::GetColumnName(int32_t Index) {
  const std::string& name = FDBaseFile->Labels.at(Index).LabelString;
  std::u16string out;
  // Each byte becomes one character through FCharSet. The cast to unsigned keeps bytes above 127
  // from turning into negative values.
  for (char c : name)
    out.push_back(TdbExtByteToChar(static_cast<uint8_t>(c), FCharSet));
  return out;
}

int32_t TDBaseTable::GetColumnType(int32_t) {
  throw Exception(u"TDBaseTable.GetColumnType is not implemented.");
}

int32_t TDBaseTable::GetColumnWidth(int32_t) {
  throw Exception(u"TDBaseTable.GetColumnWidth is not implemented.");
}

std::u16string TDBaseTable::GetFieldString(int32_t ColumnIdx) {
  std::string bytes = FDBaseFile->GetField(ColumnIdx);
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    out.push_back(TdbExtByteToChar(static_cast<uint8_t>(c), FCharSet));
  return out;
}

void TDBaseTable::Append() {
  // Clears the fields of the previous row and the deletion flag. The record count and the file
  // change only in Post, so a row that is never posted adds no record.
  std::fill(FDBaseFile->E.begin(), FDBaseFile->E.end(), ' ');
}

void TDBaseTable::SetFieldString(int32_t ColumnIdx, std::u16string_view Str) {
  std::string bytes;
  bytes.reserve(Str.size());
  // One byte per character, so the lengths checked in SetField are the same as the number of
  // UTF-16 units passed in.
  for (char16_t c : Str)
    bytes.push_back(static_cast<char>(TdbExtCharToByte(c, FCharSet)));
  FDBaseFile->SetField(ColumnIdx, bytes);
}

void TDBaseTable::Post() {
  if (FDBaseFile->AppendRecord() < 0) throw ETable(u"Error while appending to dBase file.", 3);
}

int64_t TDBaseTable::GetSize() {
  return FDBaseFile->FileSize();
}

}  // namespace tdb
