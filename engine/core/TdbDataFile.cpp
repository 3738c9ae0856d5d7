/*
 * Reads and writes a table's data file in two layouts over one base class: a heap, where a
 * record's number gives its position, and a B+ tree keyed by the record id. Bytes pass through
 * three page sites, one for page 0, one for the end of the file and one for the pages between.
 * Opening reads a plain prefix, sets the cryptor, then reads the index names and the definition
 * stream; creating writes them in the same order and deletes the file again on an engine error.
 * The byte-level methods raise exceptions, while the record methods mostly answer with negative
 * codes recorded in the services object. The record count, the next record id and the index names
 * exist both in the header and in members, so a change to one side has to be carried to the other.
 */
#include "engine/core/TdbDataFile.h"

#include <algorithm>
#include <limits>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

constexpr int32_t kStampLength = 40;
constexpr int32_t kPasswordWidth = 40;
constexpr int32_t kMaxColumns = 1000;
// Far above any definition a table can have; a larger block is damage.
constexpr int32_t kMaxDefinitionBlock = 64 << 20;
// Our check letters of the stamp: position and letter.
constexpr std::pair<int32_t, char16_t> kStampChecks[] = {{5, u't'}, {18, u'd'}, {33, u'b'}};

// Layout of the heap prefix from level 5 on: magic at 0, level at 4, method byte at 6, record
// count at 7, next record id at 15. The index-name area follows directly, so moving any of these
// changes the file format.
constexpr int32_t kHeapPrefixSize = 23;
constexpr int32_t kHeapDefinitionPos = kHeapPrefixSize + kTdbIndexNameAreaSize;  // 4525
constexpr int32_t kBPlusDefinitionPos = 33 + kTdbIndexNameAreaSize;              // 4535

// The definition stream as it is written: little-endian numbers and strings.
class TStreamWriter {
 public:
  void Byte(uint8_t Value) { FBytes.push_back(Value); }
  void Int16(int16_t Value) { Put(Value); }
  void Int32(int32_t Value) { Put(Value); }
  // Cut to 32767 units: the count is a signed 16-bit number on reading.
  void String(std::u16string_view Value) {
    const size_t n = std::min<size_t>(Value.size(), 32767);
    Int16(static_cast<int16_t>(n));
    for (size_t i = 0; i < n; ++i)
      Put(static_cast<uint16_t>(Value[i]));
  }
  // Writes the count, the text and then zero units up to Width. With Width 40, "abc" takes 2 + 6 +
  // 74 = 82 bytes, as does any other text of at most 40 units. A longer text is not cut here, so
  // the caller has to check its length.
  void FixedString(std::u16string_view Value, int32_t Width) {
    String(Value);
    for (size_t i = Value.size(); i < static_cast<size_t>(Width); ++i)
      Put(uint16_t{0});
  }
  // Hands out the buffer itself, not a copy: WriteDefinitionStream pads it to the block length in
  // place.
  std::vector<uint8_t>& Bytes() { return FBytes; }

 private:
  template <typename T>
  void Put(T Value) {
    // The old size is kept before the resize, because the resize may move the buffer and the value
    // has to land at its former end.
    const size_t at = FBytes.size();
    FBytes.resize(at + sizeof(T));
    dw_codec_detail::Store(FBytes.data() + at, Value);
  }
  std::vector<uint8_t> FBytes;
};

// Reads the deciphered definition stream; running past its end is a damaged
// header (134).
class TStreamReader {
 public:
  explicit TStreamReader(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}

  uint8_t Byte() { return Take<uint8_t>(); }
  int16_t Int16() { return Take<int16_t>(); }
  int32_t Int32() { return Take<int32_t>(); }
  std::u16string String() { return Units(Int16()); }
  // A negative count is damage and is caught before the conversion to an unsigned type could turn
  // it into a huge length. The position moves on only after the range check has passed.
  std::u16string Units(int16_t n) {
    if (n < 0) FDamage.Raise();
    dw_codec_detail::CheckRange(FBytes.size(), FPos, uint64_t(n) * 2, FDamage);
    std::u16string s = dw_codec_detail::UnitsToString(FBytes.data() + FPos, static_cast<size_t>(n));
    FPos += int64_t{n} * 2;
    return s;
  }
  // Counterpart of the writer's FixedString: after a short text it steps over the padding, so the
  // next field starts at the same place whatever the length of the text.
  std::u16string FixedString(int32_t Width) {
    std::u16string s = String();
    if (static_cast<int32_t>(s.size()) < Width) {
      const int64_t pad = int64_t{Width - static_cast<int32_t>(s.size())} * 2;
      dw_codec_detail::CheckRange(FBytes.size(), FPos, pad, FDamage);
      FPos += pad;
    }
    return s;
  }

 private:
  // Checks the range before each load, so a block cut short ends in the damage error and never in
  // a read past the buffer.
  template <typename T>
  T Take() {
    dw_codec_detail::CheckRange(FBytes.size(), FPos, sizeof(T), FDamage);
    const T v = dw_codec_detail::Load<T>(FBytes.data() + FPos);
    FPos += sizeof(T);
    return v;
  }

  std::span<const uint8_t> FBytes;
  int64_t FPos = 0;
  // The error that failed range checks raise: whatever field runs past the end, the caller sees a
  // bad table header.
  TdwDamage FDamage{kTdbeBadTableHeader, {}};
};

// The cryptor's method for a header's method byte (bit 7 ignored).
TdwEncryptionMethod MethodOfByte(uint8_t Byte) {
  return TdbEncryptionMethodToDw(static_cast<TTdbEncryptionMethod>(Byte & 0x7F));
}

// Order of the B+ tree: both sides start with the record id as a signed 32-bit number. Reading
// only those four bytes lets a bare 4-byte key be compared with a whole record, and it is why the
// id must be a record's first field and stay unenciphered.
bool RecordIdLess(const void* X, const void* Y, void*, const void*, bool&) {
  return TdwMemory::ReadInt32(X, 0) < TdwMemory::ReadInt32(Y, 0);
}

// L of a definition block at Position for a stream of Size bytes.
int64_t DefinitionBlockLength(int64_t Position, int64_t Size) {
  return 8192 * ((Position + 4 + Size + 16384) / 8192) - Position - 4;
}

// Used in both directions: the writer scrambles the plain password, and the reader applies the
// same function to the stored text and compares the result with the plain one. TdbEncodePassword
// therefore has to be its own inverse. Below level 6 it works on ANSI bytes, from level 6 on
// UTF-16 units.
std::u16string ScramblePassword(std::u16string_view Password, int16_t Level) {
  if (Level >= 6) return TdbEncodePassword(Password);
  return tvl::locale::FromSystemAnsi(TdbEncodePassword(tvl::locale::ToSystemAnsi(Password)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbDataFile

TTdbDataFile::TTdbDataFile(TTdbServices& Services, std::unique_ptr<TTdbClientStorage> Storage)
    : FServices(Services), FStorage(std::move(Storage)) {
  dwRequire(FStorage != nullptr, u"A data file needs a storage");
}

TTdbDataFile::~TTdbDataFile() = default;

TdwFileSystem& TTdbDataFile::FileSystem() const {
  return FStorage->FileSystem();
}

// The page sites go before the storage they were made from is closed. It can be called again on a
// closed file, because the storage is closed only if it is open.
int16_t TTdbDataFile::Close() {
  FIndexNames.Clear();
  ResetPageSites();
  if (FStorage->IsOpen()) FStorage->Close();
  return 0;
}

// Only page manager errors become a code here; any other exception passes on to the caller.
int16_t TTdbDataFile::Flush() {
  try {
    FStorage->Flush();
  } catch (const ETdbPageManager&) {
    return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  }
  return 0;
}

int16_t TTdbDataFile::Undo() {
  FStorage->Undo();
  return 0;
}

int16_t TTdbDataFile::UpdateDir() {
  FStorage->UpdateDir();
  return 0;
}

// Records the error in the services object and returns its result code, so a failing method can
// end with one return statement. Callers test for a value below zero.
int16_t TTdbDataFile::DataFileError(int16_t Code, std::initializer_list<FormatArg> Args) {
  return FServices.SetLastError(Code, Args);
}

void TTdbDataFile::RaiseCorrupt() const {
  TdbRaise(kTdbeBadTableHeader);
}

namespace {

// Of the header's site (page 0), the records' site and the tail's site,
// the one whose bound page holds the Count bytes at Position, with their
// Offset in it; null when the bytes lie in no page a site holds.
TTdbStoragePageSite* HeldSite(TTdbStoragePageSite& Header, TTdbStoragePageSite& Records,
                              TTdbStoragePageSite& Tail, int32_t PageSize, int64_t Position,
                              int64_t Count, int32_t& Offset) {
  // Offset is set only when the answer is yes. With 4096-byte pages and page 3 held (bytes 12288
  // to 16383), 100 bytes at 12400 give offset 112, while 100 bytes at 16350 cross the page's end
  // and give no.
  auto holds = [&](TTdbStoragePageSite& Site) {
    const int32_t held = Site.PageNo();
    const int64_t start = int64_t{held} * PageSize;
    if (held < 0 || Position < start || Position + Count > start + PageSize || !Site.Holds(held))
      return false;
    Offset = static_cast<int32_t>(Position - start);
    return true;
  };
  // Page 0 is served by the header's site alone, the same split that SiteOf makes, so header bytes
  // are not looked for on the other two sites.
  if (Position < PageSize) return holds(Header) ? &Header : nullptr;
  if (holds(Records)) return &Records;
  return holds(Tail) ? &Tail : nullptr;
}

}  // namespace

// Fills Dest completely or raises a read error. The range must lie inside the storage; the
// comparison is written as a subtraction from the size so that a large Position cannot overflow.
// Deciphering happens in Dest after the copy, so the cached page keeps the bytes as they are in
// the file.
void TTdbDataFile::ReadBytes(std::span<uint8_t> Dest, bool Decipher, int64_t Position) {
  const int64_t count = static_cast<int64_t>(Dest.size());
  if (Position < 0 || !FPage || Position > FStorage->Size() - count)
    TdbRaise(kTdbeFileReadError, FStorage->Name());
  // A walk reads record after record from the page the records' site
  // holds, an append its header values from the header's site: one copy,
  // which cannot fail, and no division to find the page.
  int32_t offset = 0;
  if (TTdbStoragePageSite* site =
          HeldSite(*FHeaderPage, *FPage, *FTailPage, FStorage->PageSize(), Position, count, offset))
    site->CopyTo(offset, Dest.data(), 0, static_cast<int32_t>(count));
  else
    ReadPages(Dest, Position);
  if (Decipher) DecipherBlock(Dest);
}

// Copies page by page, each piece ending at a page border or at the end of the request. With
// 4096-byte pages, 6000 bytes at position 4000 are read as 96, 4096 and 1808 bytes.
void TTdbDataFile::ReadPages(std::span<uint8_t> Dest, int64_t Position) {
  const int64_t count = static_cast<int64_t>(Dest.size());
  const int32_t pageSize = FStorage->PageSize();
  int64_t done = 0;
  try {
    while (done < count) {
      const int64_t pos = Position + done;
      const auto offset = static_cast<int32_t>(pos % pageSize);
      const auto n = static_cast<int32_t>(std::min<int64_t>(pageSize - offset, count - done));
      // The site is chosen anew for each page, because one request can start on page 0 and run on
      // into pages that belong to another site.
      TTdbStoragePageSite& site = SiteOf(pos / pageSize);
      site.LoadPage(static_cast<int32_t>(pos / pageSize));
      site.CopyTo(offset, Dest.data(), static_cast<int32_t>(done), n);
      done += n;
    }
  } catch (const ETdbPageManager&) {
    TdbRaise(kTdbeFileReadError, FStorage->Name());
  }
}

// Unlike ReadBytes this sets no upper limit on Position, since appends and new headers make the
// file grow. With OnlyChanges, a piece equal to what the page holds is not copied, so the page is
// not marked as changed.
void TTdbDataFile::WriteBytes(std::span<const uint8_t> Source, bool Encipher, int64_t Position,
                              bool OnlyChanges) {
  if (Position < 0 || !FPage) TdbRaise(kTdbeFileWriteError, FStorage->Name());
  // Enciphers into a member buffer, as Source belongs to the caller and must stay as it is. From
  // here on Source means the enciphered bytes, and the OnlyChanges comparison is therefore made
  // between enciphered bytes on both sides.
  if (Encipher && FEnciphered) {
    FCipherBuffer.resize(Source.size());
    FCryptor->Encryption()->EncryptTo(Source, FCipherBuffer);
    Source = FCipherBuffer;
  }
  const int32_t pageSize = FStorage->PageSize();
  const auto count = static_cast<int64_t>(Source.size());
  int64_t done = 0;
  try {
    // An append writes its record and the header's counts into the pages
    // their sites hold already.
    int32_t at = 0;
    if (TTdbStoragePageSite* site =
            HeldSite(*FHeaderPage, *FPage, *FTailPage, pageSize, Position, count, at)) {
      if (!OnlyChanges || !site->Equals(at, Source.data(), static_cast<int32_t>(count)))
        site->CopyFrom(Source.data(), 0, at, static_cast<int32_t>(count));
      return;
    }
    while (done < count) {
      const int64_t pos = Position + done;
      const int64_t pageNo = pos / pageSize;
      // Page numbers are 32-bit in the page sites, so a position beyond that range must fail here
      // and not wrap in the cast below.
      if (pageNo > std::numeric_limits<int32_t>::max())
        TdbRaise(kTdbeFileWriteError, FStorage->Name());
      const auto offset = static_cast<int32_t>(pos % pageSize);
      const auto n = static_cast<int32_t>(std::min<int64_t>(pageSize - offset, count - done));
      TTdbStoragePageSite& site = SiteOf(pageNo);
      // The page may lie past the present end of the file, so it is taken with InitPage and not
      // with the LoadPage that ReadPages uses.
      site.InitPage(static_cast<int32_t>(pageNo));
      if (!OnlyChanges || !site.Equals(offset, Source.data() + done, n))
        site.CopyFrom(Source.data(), static_cast<int32_t>(done), offset, n);
      done += n;
    }
  } catch (const ETdbPageManager&) {
    TdbRaise(kTdbeFileWriteError, FStorage->Name());
  }
}

void TTdbDataFile::CreatePageSites() {
  FPage = FStorage->CreatePageSite();
  FHeaderPage = FPage->CreateSibling();
  FTailPage = FPage->CreateSibling();
}

// Released in the reverse of the order of creation: the two siblings first, then the site they
// were made from.
void TTdbDataFile::ResetPageSites() {
  FTailPage.reset();
  FHeaderPage.reset();
  FPage.reset();
}

// Giving the header, the end of the file and the rest a site each keeps an append, which touches
// the header and the last page in turn, from displacing the page that a walk is reading.
TTdbStoragePageSite& TTdbDataFile::SiteOf(int64_t PageNo) {
  if (PageNo == 0) return *FHeaderPage;
  // The page of the file's last byte and any the file grows by (the
  // storage's own size runs to the end of its last cached tile).
  const int64_t size = GetStorageSize();
  // The page of the last byte and all later ones count as the tail. With 4096-byte pages and a
  // size of 20000, (20000 - 1) / 4096 is 4, so page 4 and up use the tail's site. A size of 0
  // sends everything but page 0 to the records' site.
  return size > 0 && PageNo >= (size - 1) / FStorage->PageSize() ? *FTailPage : *FPage;
}

// True only if the whole 32-bit number lies in page 0 and the header's site holds that page now.
// It loads nothing, so a caller needs a slower way for the answer no.
bool TTdbDataFile::HeaderHolds(int64_t Position) const {
  return FHeaderPage && Position >= 0 && Position <= FStorage->PageSize() - 4 &&
         FHeaderPage->Holds(0);
}

int32_t TTdbDataFile::ReadInt32At(int64_t Position) {
  // The header's counters, read for every record an append draws an id
  // for: straight from the page the header's site holds, with the bounds
  // ReadBytes checks.
  if (HeaderHolds(Position) && Position <= FStorage->Size() - 4)
    return FHeaderPage->ReadInt32(static_cast<int32_t>(Position));
  uint8_t b[4];
  ReadBytes(b, false, Position);
  return TdwMemory::ReadInt32(b, 0);
}

void TTdbDataFile::WriteInt32At(int64_t Position, int32_t Value) {
  // As WriteBytes would through the held header page, without its copy.
  if (FPage && HeaderHolds(Position)) {
    FHeaderPage->WriteInt32(static_cast<int32_t>(Position), Value);
    return;
  }
  uint8_t b[4];
  TdwMemory::WriteInt32(b, 0, Value);
  WriteBytes(b, false, Position);
}

// Keeps a pointer and no copy, so the cryptor has to live as long as this object uses it. With
// emProtection the header carries a password but the data stay plain, which is why that method
// counts as not enciphered.
void TTdbDataFile::SetCryptor(TdwCryptor& Cryptor) {
  FCryptor = &Cryptor;
  // Plain tables skip the copy that enciphering needs.
  FEnciphered = Cryptor.Encryption() != nullptr && Cryptor.EncryptionMethod() != emNone &&
                Cryptor.EncryptionMethod() != emProtection;
}

// Works in place and does nothing for plain tables, so callers need not test the method first. A
// span has to be deciphered with the same bounds it was enciphered with: a definition block as a
// whole, a heap record as a whole, a tree record without its first four bytes.
void TTdbDataFile::DecipherBlock(std::span<uint8_t> Data) {
  if (FEnciphered && !Data.empty())
    FCryptor->Encryption()->DecryptBlock(Data.data(), static_cast<int32_t>(Data.size()));
}

void TTdbDataFile::EncipherBlock(std::span<uint8_t> Data) {
  if (FEnciphered && !Data.empty())
    FCryptor->Encryption()->EncryptBlock(Data.data(), static_cast<int32_t>(Data.size()));
}

// Wrapper around ReadBytes for callers that expect a code and not an exception. A negative Count
// is treated as zero bytes.
int16_t TTdbDataFile::ReadFileBytes(void* Dest, int32_t Count, bool Decipher, int64_t Position) {
  try {
    ReadBytes({static_cast<uint8_t*>(Dest), static_cast<size_t>(std::max(Count, 0))}, Decipher,
              Position);
  } catch (const ETdbEngine&) {
    return DataFileError(kTdbeFileReadError, {FStorage->Name()});
  }
  return 0;
}

int16_t TTdbDataFile::WriteFileBytes(const void* Source, int32_t Count, bool Encipher,
                                     int64_t Position) {
  try {
    WriteBytes({static_cast<const uint8_t*>(Source), static_cast<size_t>(std::max(Count, 0))},
               Encipher, Position);
  } catch (const ETdbEngine&) {
    return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  }
  return 0;
}

int32_t TTdbDataFile::ReadNextRecordId() {
  return ReadInt32At(NextRecordIdPos());
}

void TTdbDataFile::WriteNextRecordId(int32_t RecordId) {
  WriteInt32At(NextRecordIdPos(), RecordId);
}

int32_t TTdbDataFile::ObtainNewRecordId() {
  const int64_t position = NextRecordIdPos();
  // At 2147483647 the counter stays where it is, because adding one would overflow a signed
  // number.
  const auto next = [](int32_t Id) {
    return Id == std::numeric_limits<int32_t>::max() ? Id : Id + 1;
  };
  // Drawn for every record an append makes: where ReadInt32At and
  // WriteInt32At would both find the counter on the header's site, it is
  // looked up there once.
  if (FPage && HeaderHolds(position) && position <= FStorage->Size() - 4) {
    const auto offset = static_cast<int32_t>(position);
    const int32_t id = FHeaderPage->ReadInt32(offset);
    FHeaderPage->WriteInt32(offset, next(id));
    return id;
  }
  const int32_t id = ReadInt32At(position);
  WriteInt32At(position, next(id));
  return id;
}

// Takes an id back only if it was the last one drawn. After drawing 7 the counter is 8, so
// revoking 7 sets it to 7 again; if 8 was drawn in the meantime the counter is 9 and 7 remains a
// gap. The first test keeps RecordId + 1 from overflowing.
int16_t TTdbDataFile::RevokeRecordId(int32_t RecordId) {
  if (RecordId != std::numeric_limits<int32_t>::max() && ReadNextRecordId() == RecordId + 1)
    WriteNextRecordId(RecordId);
  return 0;
}

// Sets the member only. The counter in the file changes through WriteNextRecordId or when a new
// header is written.
int16_t TTdbDataFile::SetNextRecordId(int32_t RecordId) {
  FNextRecordId = RecordId;
  return 0;
}

// Refuses an existing file before anything is created, so a failed creation cannot touch a table
// that was there before. The page size has to be set before NewStorage.
void TTdbDataFile::CreateDataStorage() {
  const std::u16string& name = FStorage->Name();
  if (FStorage->FileSystem().FileExists(name)) TdbRaise(kTdbeFileExists, name);
  try {
    FStorage->SetPageSize(kTdbDataFilePageSize);
    FStorage->NewStorage();
    CreatePageSites();
  } catch (const ETdbEngine&) {
    throw;
  } catch (const Exception&) {
    TdbRaise(kTdbeFileWriteError, name);
  }
}

int16_t TTdbDataFile::StoreError(const ETdbEngine& E) {
  return FServices.SetLastError(E);
}

// The order matters: the password is checked and the cryptor started before the file is created,
// so a refused password leaves nothing on disk. The result of HeaderPassword is dropped here,
// since the call is made only for the errors it raises.
int16_t TTdbDataFile::PrepareNewFile(TdwCryptor& Cryptor, int32_t PasswordWidth, int16_t Level) {
  if (const int16_t r = Guarded([&] { HeaderPassword(Cryptor, PasswordWidth, Level); }); r < 0)
    return r;
  // The method is read from the cryptor before InitCryptor resets it and sets the method again.
  if (!InitCryptor(Cryptor, Cryptor.EncryptionMethod())) return DataFileError(kTdbeInvalidPassword);
  SetCryptor(Cryptor);
  return Guarded([&] { CreateDataStorage(); });
}

// Runs Write and, on an engine error, removes the half-written file. The error is recorded before
// the clean-up, while it is still at hand, and its code is what the caller gets.
int16_t TTdbDataFile::WriteNewHeader(const std::function<void()>& Write) {
  try {
    Write();
  } catch (const ETdbEngine& e) {
    const int16_t result = FServices.SetLastError(e);
    DiscardNewStorage();
    return result;
  }
  return 0;
}

// Undo comes before Close so that the unfinished header is dropped, and the file is deleted only
// once the storage is closed. It also works when the storage was never opened.
void TTdbDataFile::DiscardNewStorage() {
  ResetPageSites();
  if (FStorage->IsOpen()) {
    FStorage->Undo();
    FStorage->Close();
  }
  FStorage->FileSystem().DeleteFile(FStorage->Name());
}

// Every Exception from the start of the cryptor becomes false, so callers choose the error: an
// invalid password for a new file, invalid credentials for one being opened.
bool TTdbDataFile::InitCryptor(TdwCryptor& Cryptor, int32_t Method) {
  Cryptor.Reset();
  Cryptor.SetEncryptionMethod(static_cast<TdwEncryptionMethod>(Method));
  try {
    return Cryptor.Initialize();
  } catch (const Exception&) {
    return false;
  }
}

// Returns the password that goes into the header, or an empty text for methods other than
// emProtection, emClassic1 and emClassic5. Raises kTdbeInvalidPassword for anything the header
// could not give back unchanged.
std::u16string TTdbDataFile::HeaderPassword(const TdwCryptor& Cryptor, int32_t MaxLen,
                                            int16_t Level) {
  // The cryptor keeps ten characters of a password: a longer one would be
  // cut silently and any key sharing its start would open the table.
  std::u16string_view key = Cryptor.Key();
  switch (Cryptor.EncryptionMethod()) {
    case emProtection:
      break;
    case emClassic1:
    case emClassic5: {
      // The part of the key from the last semicolon on is left out of the length test: "secret;x"
      // counts as the six characters "secret".
      const size_t p = key.rfind(u';');
      if (p != std::u16string_view::npos) key = key.substr(0, p);
      break;
    }
    default:
      return {};
  }
  std::u16string password;
  try {
    password = Cryptor.Password();
  } catch (const Exception&) {
    TdbRaise(kTdbeInvalidPassword);
  }
  // Two limits apply: ten characters for the key and MaxLen for the password, which is 10 for heap
  // levels below 5 and 40 otherwise. A key of eleven characters is refused and not shortened.
  if (key.size() > 10 || static_cast<int32_t>(password.size()) > MaxLen)
    TdbRaise(kTdbeInvalidPassword);
  // Below level 6 the header keeps the password in the system's ANSI code
  // page: a character it cannot hold would lock the table for good.
  if (Level < 6 && tvl::locale::FromSystemAnsi(tvl::locale::ToSystemAnsi(password)) != password)
    TdbRaise(kTdbeInvalidPassword);
  return password;
}

// Builds one column definition from the fields of a header. Extra depends on the type: a collation
// for text, the value list for an enum, the linked table for link and relation columns. Options is
// tested at full width but stored as 16 bits.
std::unique_ptr<TTdbColumnDef> TTdbDataFile::MakeColumnDef(std::u16string Name, int16_t ColumnType,
                                                           std::u16string_view TableCollation,
                                                           int16_t Level, std::u16string_view Extra,
                                                           uint32_t Options,
                                                           int16_t ScaleOrPrecision, int32_t Size) {
  const bool nullable = (Options & kTdbColOptNullable) != 0;
  const auto options = static_cast<uint16_t>(Options);
  std::unique_ptr<TTdbColumnDef> def;
  switch (ColumnType) {
    case kTdbColString:
    case kTdbColMemo:
    case kTdbColWideString:
    case kTdbColWideMemo: {
      const bool memo = ColumnType == kTdbColMemo || ColumnType == kTdbColWideMemo;
      // Memo columns have no maximum length, so 0 is right for them; for the string types a result
      // of 0 or less means that the stored size cannot belong to such a column.
      const int32_t maxLen =
          memo ? 0 : TTdbStringType::CalcMaxLength(ColumnType, nullable, Size, Level);
      if (!memo && maxLen <= 0) TdbRaise(kTdbeBadTableHeader);
      // The type gets the table's collation when the column names none, but the definition keeps
      // the column's own text, which may be empty. Written again, the column therefore still
      // follows the table.
      const std::u16string_view collation = Extra.empty() ? TableCollation : Extra;
      const TTdbStringType* type =
          TTdbDataType::GetStringType(ColumnType, nullable, maxLen, collation, Level);
      def = TTdbColumnDef::CreateStringColumnDef(std::move(Name), type, options,
                                                 std::u16string(Extra));
      break;
    }
    case kTdbColFloat:
      def = TTdbColumnDef::CreateColumnDef(
          std::move(Name),
          TTdbDataType::GetFloatType(ColumnType, nullable, ScaleOrPrecision, Level), options);
      break;
    case kTdbColDate:
    case kTdbColTime:
    case kTdbColDateTime:
      def = TTdbColumnDef::CreateColumnDef(
          std::move(Name),
          TTdbDataType::GetDateTimeType(ColumnType, nullable, ScaleOrPrecision,
                                        (Options & kTdbColOptNullByte) != 0, Level),
          options);
      break;
    case kTdbColEnum:
      def = TTdbColumnDef::CreateColumnDef(
          std::move(Name), TTdbDataType::GetEnumType(nullable, false, Extra, u'\n', 0, Level),
          options);
      break;
    default:
      def = TTdbColumnDef::CreateColumnDef(
          std::move(Name), TTdbDataType::GetDataType(ColumnType, nullable, Level), options);
      break;
  }
  if (!def) TdbRaise(kTdbeBadTableHeader);
  if (auto* link = dynamic_cast<TTdbAdlColumnDef*>(def.get()))
    link->SetLinkedTable(std::u16string(Extra));
  return def;
}

// Takes over Def and adds it. A link column whose target is "@" points to its own table, so the
// name is worked out from the file: "/data/orders.tdbt" gives "orders", while "/data/orders.v2"
// gives "orders.v2", because only the two known extensions are removed.
void TTdbDataFile::AddDataColumnDef(TTdbColumnDefs& ColumnDefs,
                                    std::unique_ptr<TTdbColumnDef> Def) {
  if (auto* link = dynamic_cast<TTdbAdlColumnDef*>(Def.get());
      link && Def->ColumnType() == kTdbColLink && link->LinkedTable() == u"@") {
    std::u16string name = FStorage->Name();
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) {
      const std::u16string_view ext = std::u16string_view(name).substr(dot);
      if (dwCompareText(ext, u".tdbt") == 0 || dwCompareText(ext, u".dat") == 0) name.erase(dot);
    }
    link->SetLinkedTable(std::move(name));
  }
  // The plain pointer is taken before the move, since Def is empty afterwards; the list owns the
  // object from then on. The record id's position is read only once the column is in the list.
  TTdbColumnDef* def = Def.get();
  ColumnDefs.Add(std::move(Def));
  if (def->ColumnType() == kTdbColRecordId) FRecordIdPosition = def->Position();
}

// ---- Index-name area of levels 5 and 6.

void TTdbDataFile::ReadIndexNameArea() {
  std::vector<uint8_t> area(kTdbIndexNameAreaSize);
  ReadBytes(area, false, IndexNamesPos());
  FIndexNames.Clear();
  const int16_t count = TdwMemory::ReadInt16(area.data(), 0);
  if (count > kTdbMaxIndexNames) RaiseCorrupt();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t at = 2 + 90 * i;
    const int16_t len = TdwMemory::ReadInt16(area.data(), at);
    if (len < 0 || len > kTdbMaxIndexNameLength) RaiseCorrupt();
    FIndexNames.Add(dw_codec_detail::UnitsToString(area.data() + at + 2, static_cast<size_t>(len)));
  }
}

// Writes the whole area each time, with unused slots set to zero, so that a deleted name does not
// stay behind in the file. The area is plain even in an enciphered table.
void TTdbDataFile::WriteIndexNameArea() {
  if (FIndexNames.Count() > kTdbMaxIndexNames) TdbRaise(kTdbeFileWriteError, FStorage->Name());
  std::vector<uint8_t> area(kTdbIndexNameAreaSize, 0);
  TdwMemory::WriteInt16(area.data(), 0, static_cast<int16_t>(FIndexNames.Count()));
  for (int32_t i = 0; i < FIndexNames.Count(); ++i)
    TdwMemory::WriteWPWideString(area.data(), 2 + 90 * i, FIndexNames[i], kTdbMaxIndexNameLength);
  WriteBytes(area, false, IndexNamesPos());
}

// ---- Definition stream.

void TTdbDataFile::WriteDefinitionStream(
    int64_t& Position, int32_t Capacity, const TTdbNamedDefs& ForeignKeyDefs,
    const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs, const TTdbColumnDefs& ColumnDefs,
    const TTdbNamedDefs& Types, std::u16string_view CollationName) {
  const int32_t recordSize = ColumnDefs.RecordSize();
  // The size is stored as a signed 16-bit number, hence the limit of 32767. The same column limit
  // is applied on reading, so a table that could not be opened again is not written.
  if (ColumnDefs.Count() < 1 || ColumnDefs.Count() > kMaxColumns || recordSize < 1 ||
      recordSize > 32767)
    TdbRaise(kTdbeRecordTooLarge);
  if (Capacity <= 0) TdbRaise(kTdbeFileWriteError, FStorage->Name());
  FRecordSize = static_cast<uint16_t>(recordSize);

  TStreamWriter w;
  std::u16string stamp(kStampLength, u'a');
  for (char16_t& c : stamp)
    c = static_cast<char16_t>(u'a' + tvl::os::Random(26));
  for (const auto& [pos, letter] : kStampChecks)
    stamp[pos] = letter;
  w.String(stamp);
  w.FixedString(ScramblePassword(HeaderPassword(*FCryptor, kPasswordWidth, FLevel), FLevel),
                kPasswordWidth);
  w.String(CollationName);
  w.Int32(Capacity);
  // This zero and the int16 zero after the record size are read and dropped by
  // ReadDefinitionStream. They must stay, as the fields behind them are found only by their order.
  w.Int32(0);
  w.Int16(static_cast<int16_t>(recordSize));
  w.Int16(0);
  const auto* recordId =
      static_cast<const TTdbRecordIdColumnDef*>(ColumnDefs.FindFirst(kTdbColRecordId));
  const std::u16string spec = recordId ? recordId->IndexSpec() : std::u16string();
  w.String(spec);
  // This byte exists only when the index spec is not empty, and the reader makes the same test
  // before it takes one.
  if (!spec.empty()) w.Byte(recordId->UniqueIdInfo() ? 1 : 0);
  if (FLevel >= 6) {
    w.Int16(static_cast<int16_t>(Types.Count()));
    for (const TTdbNamedDef* t : Types) {
      const auto* type = static_cast<const TTdbTypeDef*>(t);
      w.String(type->Name());
      w.Int16(type->TypeCode());
      w.Int16(type->SuperTypeCode());
    }
  }
  w.Int16(static_cast<int16_t>(ColumnDefs.Count()));
  for (const TTdbColumnDef* col : ColumnDefs) {
    const int16_t type = col->ColumnType();
    w.Byte(static_cast<uint8_t>(type));
    w.String(col->Name());
    w.Int32(static_cast<int32_t>(col->Options()));
    // The reader hands this size to MakeColumnDef, which works out a string's maximum length from
    // it; the length written below for string columns is skipped on reading.
    w.Int16(col->Size());
    w.String(TTdbServices::GetCalculationDef(col->Calculation(), FLevel));
    switch (type) {
      case kTdbColString:
      case kTdbColWideString: {
        const auto* text = static_cast<const TTdbTextColumnDef*>(col);
        w.String(text->CollationName());
        w.Int16(static_cast<int16_t>(std::min(text->MaxLen(), 32767)));
        break;
      }
      case kTdbColFloat:
        w.Byte(static_cast<uint8_t>(static_cast<const TTdbNumberColumnDef*>(col)->Scale()));
        break;
      case kTdbColTime:
        w.Byte(static_cast<uint8_t>(static_cast<const TTdbTimeColumnDef*>(col)->Precision()));
        break;
      case kTdbColMemo:
      case kTdbColWideMemo:
        w.String(static_cast<const TTdbTextColumnDef*>(col)->CollationName());
        break;
      case kTdbColEnum:
        // The line feed has to match the separator that MakeColumnDef passes to GetEnumType, or
        // the values would come back as one.
        w.String(static_cast<const TTdbEnumColumnDef*>(col)->CalcEnumValueList(u'\n'));
        break;
      case kTdbColLink:
      case kTdbColRelation:
        w.String(static_cast<const TTdbAdlColumnDef*>(col)->LinkedTable());
        break;
      default:
        break;
    }
  }
  w.Int16(static_cast<int16_t>(KeyDefs.Count()));
  for (const TTdbNamedDef* k : KeyDefs) {
    const auto* key = static_cast<const TTdbCandidateKeyDef*>(k);
    w.Byte(key->IsPrimaryKey() ? 1 : 0);
    w.String(key->Name());
    w.String(key->ColumnNamesStr());
  }
  w.Int16(static_cast<int16_t>(CheckDefs.Count()));
  for (const TTdbNamedDef* c : CheckDefs) {
    const auto* check = static_cast<const TTdbCheckDef*>(c);
    w.String(check->Name());
    // Marked as calculations are, so that a procedural condition is read
    // back as one.
    w.String(TTdbServices::GetConditionDef(check->Condition(), FLevel));
    // An empty text that the reader skips; it keeps the next check condition at its place.
    w.String({});
  }
  w.Int16(static_cast<int16_t>(ForeignKeyDefs.Count()));
  for (const TTdbNamedDef* f : ForeignKeyDefs) {
    const auto* fk = static_cast<const TTdbForeignKeyDef*>(f);
    w.String(fk->Name());
    w.String(fk->GetColumnNamesStr());
    w.String(fk->ParentTableName());
    w.String(fk->GetParentColumnNamesStr());
    w.Byte(fk->UpdateAction());
    w.Byte(fk->DeleteAction());
  }

  // A reference to the writer's own buffer. It is padded with zeros to the block length and
  // enciphered together with the padding, because the reader deciphers the full stored length at
  // once.
  std::vector<uint8_t>& block = w.Bytes();
  const int64_t length = DefinitionBlockLength(Position, static_cast<int64_t>(block.size()));
  block.resize(static_cast<size_t>(length), 0);
  WriteInt32At(Position, static_cast<int32_t>(length));
  WriteBytes(block, true, Position + 4);
  Position += 4 + length;
}

// Reads what WriteDefinitionStream wrote and moves Position to the first byte after the block.
// FLevel and the cryptor must be set before. ColumnDefs and KeyDefs are emptied first, whereas
// Types, CheckDefs and ForeignKeyDefs are only added to.
void TTdbDataFile::ReadDefinitionStream(int64_t& Position, int32_t& Capacity,
                                        TTdbNamedDefs& ForeignKeyDefs, TTdbNamedDefs& KeyDefs,
                                        TTdbNamedDefs& CheckDefs, TTdbColumnDefs& ColumnDefs,
                                        TTdbNamedDefs& Types, std::u16string& CollationName) {
  const int32_t length = ReadInt32At(Position);
  // Checked against the file before anything is allocated for it.
  if (length <= 0 || length > kMaxDefinitionBlock || length > FStorage->Size() - Position - 4)
    RaiseCorrupt();
  std::vector<uint8_t> block(static_cast<size_t>(length));
  ReadBytes(block, true, Position + 4);
  Position += 4 + int64_t{length};
  TStreamReader r(block);

  // A wrong key deciphers the stamp to anything but 40 lowercase letters.
  if (r.Int16() != kStampLength) TdbRaise(kTdbeInvalidCredentials);
  const std::u16string stamp = r.Units(kStampLength);
  if (!std::all_of(stamp.begin(), stamp.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; }))
    TdbRaise(kTdbeInvalidCredentials);
  // With emProtection the block is plain and the stamp passes with any key, so it is this
  // comparison that turns a wrong password away.
  const std::u16string stored = ScramblePassword(r.FixedString(kPasswordWidth), FLevel);
  std::u16string password;
  try {
    password = FCryptor->Password();
  } catch (const Exception&) {
    TdbRaise(kTdbeInvalidCredentials);
  }
  if (stored != password) TdbRaise(kTdbeInvalidCredentials);

  CollationName = r.String();
  Capacity = r.Int32();
  r.Int32();
  const int16_t recordSize = r.Int16();
  r.Int16();
  const std::u16string spec = r.String();
  const bool uniqueId = !spec.empty() && r.Byte() != 0;
  if (FLevel >= 6) {
    const int16_t typeCount = r.Int16();
    if (typeCount < 0) RaiseCorrupt();
    for (int32_t i = 0; i < typeCount; ++i) {
      std::u16string name = r.String();
      const int16_t code = r.Int16();
      const int16_t superCode = r.Int16();
      Types.Add(std::make_unique<TTdbTypeDef>(std::move(name), code, superCode));
    }
  }
  const int16_t columnCount = r.Int16();
  // Checked before the column loop, so that its number of rounds is bounded; a table has at least
  // one column and a record of at least one byte.
  if (columnCount <= 0 || columnCount > kMaxColumns || recordSize <= 0 || Capacity <= 0)
    RaiseCorrupt();
  FRecordSize = static_cast<uint16_t>(recordSize);

  ColumnDefs.Clear();
  for (int32_t i = 0; i < columnCount; ++i) {
    const uint8_t type = r.Byte();
    std::u16string name = r.String();
    const auto options = static_cast<uint16_t>(r.Int32());
    const int16_t size = r.Int16();
    const std::u16string calculation = r.String();
    std::u16string extra;
    // The value for types that store none. Only float and time columns carry a byte for it, so
    // date and date-time columns are built with 4.
    int16_t scale = 4;
    switch (type) {
      case kTdbColString:
      case kTdbColWideString:
        extra = r.String();
        r.Int16();
        break;
      case kTdbColFloat:
      case kTdbColTime:
        scale = r.Byte();
        break;
      case kTdbColMemo:
      case kTdbColWideMemo:
      case kTdbColEnum:
      case kTdbColLink:
      case kTdbColRelation:
        extra = r.String();
        break;
      default:
        break;
    }
    auto def =
        MakeColumnDef(std::move(name), type, CollationName, FLevel, extra, options, scale, size);
    // The source text is turned back into an object by the services; a null answer means that
    // calculations are not supported, and the table is then not opened.
    if (!calculation.empty()) {
      auto calc = FServices.CreateCalculation(calculation, FLevel);
      if (!calc) TdbRaise(kTdbeFeatureNotSupported, u"calculations");
      def->SetCalculation(std::move(calc));
    }
    AddDataColumnDef(ColumnDefs, std::move(def));
  }
  // The record size follows from the columns, so comparing it with the stored one finds a wrong
  // type or size in any column before records are read at false offsets.
  if (ColumnDefs.Count() != columnCount || ColumnDefs.RecordSize() != FRecordSize) RaiseCorrupt();
  // An index spec belongs to the record id column, so a spec in a table without such a column is
  // damage.
  if (!spec.empty()) {
    auto* recordId = static_cast<TTdbRecordIdColumnDef*>(ColumnDefs.FindFirst(kTdbColRecordId));
    if (!recordId) RaiseCorrupt();
    recordId->SetIndexSpec(spec);
    recordId->SetUniqueIdInfo(uniqueId);
  }

  KeyDefs.Clear();
  const int16_t keyCount = r.Int16();
  if (keyCount < 0) RaiseCorrupt();
  for (int32_t i = 0; i < keyCount; ++i) {
    const bool primary = r.Byte() == 1;
    std::u16string name = r.String();
    const std::u16string columns = r.String();
    KeyDefs.Add(std::make_unique<TTdbCandidateKeyDef>(std::move(name), columns, primary));
  }
  const int16_t checkCount = r.Int16();
  if (checkCount < 0) RaiseCorrupt();
  for (int32_t i = 0; i < checkCount; ++i) {
    std::u16string name = r.String();
    const std::u16string source = r.String();
    r.String();
    auto condition = FServices.CreateCondition(source, FLevel);
    if (!condition) TdbRaise(kTdbeFeatureNotSupported, u"conditions");
    CheckDefs.Add(std::make_unique<TTdbCheckDef>(std::move(name), std::move(condition)));
  }
  const int16_t foreignCount = r.Int16();
  if (foreignCount < 0) RaiseCorrupt();
  for (int32_t i = 0; i < foreignCount; ++i) {
    std::u16string name = r.String();
    const std::u16string columns = r.String();
    std::u16string parent = r.String();
    const std::u16string parentColumns = r.String();
    const uint8_t update = r.Byte();
    const uint8_t del = r.Byte();
    // Both actions come from a single byte each and are checked before the cast, so that no value
    // outside the enumeration gets into a definition.
    if (update > traCascade || del > traCascade) RaiseCorrupt();
    ForeignKeyDefs.Add(TTdbForeignKeyDef::CreateStr(
        std::move(name), columns, std::move(parent), parentColumns,
        static_cast<TTdbReferentialAction>(update), static_cast<TTdbReferentialAction>(del)));
  }
}

// ---------------------------------------------------------------------------
// TTdbHeapDataFile

TTdbHeapDataFile::~TTdbHeapDataFile() {
  Close();
}

bool TTdbHeapDataFile::GetIsOpen() const {
  return FStorage->IsOpen() && FPage != nullptr;
}

// The area moved and grew with the levels. From pos and size together it ends at 75 for level 1,
// at 691, 695 and 2274 for levels 2 to 4, and at 4525 from level 5, where the definition block
// starts.
int32_t TTdbHeapDataFile::IndexNamesPos() const {
  switch (FLevel) {
    case 1:
      return 8;
    case 2:
      return 14;
    case 3:
      return 18;
    case 4:
      return 22;
    default:
      return kHeapPrefixSize;
  }
}

int32_t TTdbHeapDataFile::IndexNamesSize() const {
  switch (FLevel) {
    case 1:
      return 67;
    case 2:
    case 3:
      return 677;
    case 4:
      return 2252;
    default:
      return kTdbIndexNameAreaSize;
  }
}

int32_t TTdbHeapDataFile::RecordCountPos() const {
  switch (FLevel) {
    case 1:
      return 0;
    case 2:
      return 6;
    case 3:
    case 4:
      return 10;
    default:
      return 7;
  }
}

// Below level 5 the counter is the four bytes just before the first record, so FFileOffset must be
// known before this is called. From level 5 it has a fixed place in the prefix.
int64_t TTdbHeapDataFile::NextRecordIdPos() const {
  return FLevel >= 5 ? 15 : FFileOffset - 4;
}

// Checks the magic and the level, then follows one of two header formats. Whatever fails, the file
// is closed before the exception goes on, so the object is never left half open.
void TTdbHeapDataFile::Open(bool ReadOnly, bool, TdwCryptor& Cryptor, int32_t& Capacity,
                            std::u16string& CollationName, TTdbNamedDefs& Types,
                            TTdbColumnDefs& ColumnDefs, TTdbNamedDefs& CheckDefs,
                            TTdbNamedDefs& KeyDefs, TTdbNamedDefs& ForeignKeyDefs) {
  try {
    CreatePageSites();
    FFileOffset = 0;
    FReadOnly = ReadOnly;
    if (FStorage->Size() < 6 || static_cast<uint32_t>(ReadInt32At(0)) != kTdbHeapDataFileMagic)
      TdbRaise(kTdbeOldTableVersion);
    uint8_t prefix[kHeapPrefixSize];
    // Only six bytes are read at first: they hold the magic and the level, and the level decides
    // how the rest of the header is laid out.
    ReadBytes({prefix, 6}, false, 0);
    const int16_t level = TdwMemory::ReadInt16(prefix, 4);
    if (level < 2 || level > 6) RaiseCorrupt();
    FLevel = level;
    if (level >= 5) {
      ReadBytes(prefix, false, 0);
      if (!InitCryptor(Cryptor, MethodOfByte(prefix[6])))
        TdbRaise(kTdbeInvalidCredentials, FStorage->Name());
      // Must come before the definition stream is read, since that block is deciphered with this
      // cryptor.
      SetCryptor(Cryptor);
      // A count past the file's end is taken as it is: a writer killed
      // while flushing leaves one until its page journal is written back,
      // which needs the table open. CheckRecordCount tells damage.
      FFileSize = TdwMemory::ReadInt32(prefix, 7);
      FNextRecordId = TdwMemory::ReadInt32(prefix, 15);
      if (FFileSize < 0) RaiseCorrupt();
      ReadIndexNameArea();
      // Passed by reference: it goes in as the start of the definition block and comes out as the
      // position of the first record.
      FFileOffset = kHeapDefinitionPos;
      ReadDefinitionStream(FFileOffset, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs,
                           Types, CollationName);
    } else {
      ReadHeaderLevel1To4(Cryptor, CollationName, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs,
                          Capacity);
    }
  } catch (...) {
    Close();
    throw;
  }
}

int16_t TTdbHeapDataFile::NewFile(int16_t Level, TdwCryptor& Cryptor, int32_t Capacity,
                                  std::u16string_view CollationName, const TTdbNamedDefs&,
                                  const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& CheckDefs,
                                  const TTdbNamedDefs& KeyDefs,
                                  const TTdbNamedDefs& ForeignKeyDefs) {
  const std::u16string& name = FStorage->Name();
  // Level 1 files carry no magic and could never be opened again.
  if (Level < 2 || Level > 6)
    return DataFileError(kTdbeNotSupportedByLevel,
                         {name, Format(u"Table level %d", {int32_t{Level}})});
  FLevel = Level;
  const TdwEncryptionMethod method = Cryptor.EncryptionMethod();
  // Levels 2 and 3 take no encryption, emProtection or emClassic1; from level 4 the two classic
  // methods are refused. Both tests come before a file is created.
  if (Level <= 3 && method != emNone && method != emProtection && method != emClassic1)
    return DataFileError(kTdbeNotSupportedByLevel, {name, u"Strong encryption"});
  if (Level >= 4 && (method == emClassic1 || method == emClassic5))
    return DataFileError(kTdbeNotSupportedByLevel, {name, u"Classic encryption"});
  if (const int16_t r = PrepareNewFile(Cryptor, Level >= 5 ? kPasswordWidth : 10, Level); r < 0)
    return r;
  return WriteNewHeader([&] {
    FReadOnly = false;
    FFileSize = 0;
    // Without a record id column FNextRecordId keeps the value it had, for example one from
    // SetNextRecordId.
    if (const auto* recordId =
            static_cast<const TTdbRecordIdColumnDef*>(ColumnDefs.FindFirst(kTdbColRecordId)))
      FNextRecordId = recordId->StartValue();
    FRecordIdPosition = 0;
    for (const TTdbColumnDef* col : ColumnDefs)
      if (col->ColumnType() == kTdbColRecordId) {
        FRecordIdPosition = col->Position();
        break;
      }
    if (Level >= 5) {
      uint8_t prefix[kHeapPrefixSize] = {};
      TdwMemory::WriteInt32(prefix, 0, static_cast<int32_t>(kTdbHeapDataFileMagic));
      TdwMemory::WriteInt16(prefix, 4, Level);
      prefix[6] = TdbEncryptionMethodFromDw(method);
      TdwMemory::WriteInt32(prefix, 15, FNextRecordId);
      WriteBytes(prefix, false, 0);
      WriteIndexNameArea();
      FFileOffset = kHeapDefinitionPos;
      // The list of types is passed empty, so a level 6 heap file stores a type count of 0
      // whatever NewFile was given.
      WriteDefinitionStream(FFileOffset, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs,
                            TTdbNamedDefs(), CollationName);
    } else {
      WriteHeaderLevel1To4(Capacity, CollationName, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs);
    }
    // Comes last, because the end of the file depends on the offset and record size that the
    // header writing has just set. The method answers with a code, which is turned into an
    // exception so that WriteNewHeader discards the file.
    if (StoreRecordCount() < 0) TdbRaise(kTdbeFileWriteError, name);
  });
}

int16_t TTdbHeapDataFile::Close() {
  FBerList.clear();
  return TTdbDataFile::Close();
}

// Writes the count and fits the storage to it, rounding up to whole pages: with 4096-byte pages an
// end at 20000 needs (20000 + 4095) / 4096 = 5 pages. It therefore shrinks the file as well as
// growing it.
int16_t TTdbHeapDataFile::StoreRecordCount() {
  try {
    WriteInt32At(RecordCountPos(), FFileSize);
    const int64_t end = GetStorageSize();
    FStorage->SetPageCount((end + kTdbDataFilePageSize - 1) / kTdbDataFilePageSize);
  } catch (const Exception&) {
    return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  }
  return 0;
}

// Only the count goes to zero; the header, the index names and the next record id stay, so ids go
// on from where they were.
int16_t TTdbHeapDataFile::Clear() {
  FFileSize = 0;
  return StoreRecordCount();
}

// The count in memory may include records whose pages were just dropped, so it is read again from
// the header.
int16_t TTdbHeapDataFile::Undo() {
  TTdbDataFile::Undo();
  return Invalidate();
}

int16_t TTdbHeapDataFile::Invalidate() {
  return Guarded([&] {
    FStorage->Invalidate();
    const int32_t count = ReadInt32At(RecordCountPos());
    if (count < 0) TdbRaise(kTdbeBadTableHeader);
    FFileSize = count;
  });
}

// Calculated in 64 bits, since record size times count can exceed 32. Open does not call this, so
// a caller that wants the check has to make it.
int16_t TTdbHeapDataFile::CheckRecordCount() {
  return FFileOffset + int64_t{FRecordSize} * FFileSize <= FStorage->Size()
             ? 0
             : DataFileError(kTdbeBadTableHeader);
}

int32_t TTdbHeapDataFile::GetFirstRecordNo() {
  return FFileSize > 0 ? 1 : -kTdbeRecordNotFound;
}

// Heap records are numbered from 1 to FFileSize without gaps. In a file with records, 0 gives 1,
// so a walk can begin there; the last number gives the not-found code.
int32_t TTdbHeapDataFile::GetNextRecordNo(int32_t RecNo) {
  return RecNo < FFileSize ? std::max(RecNo + 1, 1) : -kTdbeRecordNotFound;
}

// A number past the end is brought back to the last record: with 10 records, 50 gives 10, 11 gives
// 10 and 10 gives 9.
int32_t TTdbHeapDataFile::GetPrevRecordNo(int32_t RecNo) {
  if (RecNo < 2 || FFileSize < 1) return -kTdbeRecordNotFound;
  return std::min(RecNo - 1, FFileSize);
}

int32_t TTdbHeapDataFile::GetLastRecordNo() {
  return FFileSize > 0 ? FFileSize : -kTdbeRecordNotFound;
}

int16_t TTdbHeapDataFile::ReadRecord(int32_t RecNo, std::span<uint8_t> Buffer) {
  if (RecNo < 1 || RecNo > FFileSize) return DataFileError(kTdbeRecordNotFound);
  if (Buffer.size() < FRecordSize) return DataFileError(kTdbeFileReadError, {FStorage->Name()});
  const int64_t position = RecordPos(RecNo);
  // A walk reads record after record from the page the records' site
  // holds: the copy alone, as ReadBytes makes it, without its calls.
  if (!FEnciphered && FPage) {
    TTdbStoragePageSite& site = *FPage;
    const int64_t pageSize = FStorage->PageSize();
    const int32_t held = site.PageNo();
    const int64_t start = held * pageSize;
    // All of these must hold for the direct copy: a page other than 0, the whole record inside it,
    // the page still held, and the record inside the file. A record that crosses a page border
    // takes the ReadBytes way below.
    if (held > 0 && position >= start && position + FRecordSize <= start + pageSize &&
        site.Holds(held) && position <= FStorage->Size() - FRecordSize) {
      site.CopyTo(static_cast<int32_t>(position - start), Buffer.data(), 0, FRecordSize);
      return 0;
    }
  }
  return Guarded([&] { ReadBytes(Buffer.first(FRecordSize), true, position); });
}

// Copies as many whole records as the held page can give from RecNo on and returns their number. 0
// is no error and records none; it means that the caller has to read the record another way.
// Enciphered tables always give 0, as the bytes would need deciphering.
int32_t TTdbHeapDataFile::CopyCachedRecords(int32_t RecNo, int32_t MaxCount,
                                            std::span<uint8_t> Buffer) {
  if (RecNo < 1 || RecNo > FFileSize || MaxCount < 1 || FRecordSize == 0 || FEnciphered || !FPage)
    return 0;
  TTdbStoragePageSite& site = *FPage;
  const int32_t held = site.PageNo();
  if (held <= 0 || !site.Holds(held)) return 0;
  const int64_t pageSize = FStorage->PageSize();
  const int64_t start = held * pageSize;
  const int64_t position = RecordPos(RecNo);
  if (position < start) return 0;
  // Whole records only: inside the page, the file and the record count.
  const int64_t end = std::min(start + pageSize, FStorage->Size());
  // The smallest of four limits: records left in the page, in the table, asked for, and fitting
  // the buffer. With a page ending at 16384, records of 100 bytes and RecNo at 16100, the page
  // gives 284 / 100 = 2.
  const int64_t count =
      std::min({end > position ? (end - position) / FRecordSize : 0, int64_t{FFileSize} - RecNo + 1,
                int64_t{MaxCount}, static_cast<int64_t>(Buffer.size() / FRecordSize)});
  if (count < 1) return 0;
  site.CopyTo(static_cast<int32_t>(position - start), Buffer.data(), 0,
              static_cast<int32_t>(count * FRecordSize));
  return static_cast<int32_t>(count);
}

// Accepts a number above the count, which InsertRecord uses to append. For such a record the
// comparison with the old bytes is switched off, as nothing valid lies there yet.
int16_t TTdbHeapDataFile::WriteRecord(int32_t RecNo, std::span<const uint8_t> Buffer) {
  if (RecNo < 1 || Buffer.size() < FRecordSize)
    return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  // A record of the file that keeps its bytes (an UPDATE that sets the
  // values a row has) leaves its pages clean: nothing for the flush, the
  // redo file or the other sessions' caches.
  return Guarded(
      [&] { WriteBytes(Buffer.first(FRecordSize), true, RecordPos(RecNo), RecNo <= FFileSize); });
}

int32_t TTdbHeapDataFile::InsertRecord(std::span<const uint8_t> RecBuffer) {
  if (!CanAppend()) return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  const int32_t recNo = FFileSize + 1;
  // The record is written before the count, so a failure here leaves a count that does not include
  // it. If storing the count fails, the member goes back to the old number.
  if (const int16_t r = WriteRecord(recNo, RecBuffer); r < 0) return r;
  FFileSize = recNo;
  if (const int16_t r = StoreRecordCount(); r < 0) {
    FFileSize = recNo - 1;
    return r;
  }
  return recNo;
}

// Removes the last record whatever number is passed. To delete another one, the caller has to copy
// the last record into its place first.
int16_t TTdbHeapDataFile::DeleteRecord(int32_t) {
  if (FFileSize <= 0) return DataFileError(kTdbeRecordNotFound);
  --FFileSize;
  return StoreRecordCount();
}

int16_t TTdbHeapDataFile::ReadIndexNames() {
  return Guarded([&] {
    if (FLevel >= 5)
      ReadIndexNameArea();
    else
      ReadOldIndexNames();
  });
}

int16_t TTdbHeapDataFile::WriteIndexNames() {
  return Guarded([&] {
    if (FLevel >= 5)
      WriteIndexNameArea();
    else
      WriteOldIndexNames();
  });
}

// IndexNo counts from 1, and a number outside the list is ignored. Only the list in memory changes
// until WriteIndexNames is called.
int16_t TTdbHeapDataFile::DeleteIndexName(int32_t IndexNo) {
  if (IndexNo >= 1 && IndexNo <= FIndexNames.Count()) FIndexNames.Delete(IndexNo - 1);
  return 0;
}

// ---------------------------------------------------------------------------
// TTdbBPlusDataFile

TTdbBPlusDataFile::TTdbBPlusDataFile(TTdbServices& Services,
                                     std::unique_ptr<TTdbClientStorage> Storage)
    : TTdbDataFile(Services, std::move(Storage)), FKey(4) {}

TTdbBPlusDataFile::~TTdbBPlusDataFile() {
  Close();
}

bool TTdbBPlusDataFile::GetIsOpen() const {
  return FTree != nullptr && FTree->IsOpen();
}

// The extra byte puts the end just past the last tree page. With 5 pages of 4096 bytes the size is
// 20481, and SiteOf gives the tail's site only to page 5 and up. While the tree is closed the size
// is 0.
int64_t TTdbBPlusDataFile::GetStorageSize() {
  return GetIsOpen() ? int64_t{FTree->PageCount()} * FTree->GetPageSize() + 1 : 0;
}

int32_t TTdbBPlusDataFile::GetRecordCount() {
  return GetIsOpen() ? FTree->GetItemCount() : 0;
}

// The tree works on the storage, so it is released before the base class closes and deletes the
// file.
void TTdbBPlusDataFile::DiscardNewStorage() {
  FTree.reset();
  TTdbDataFile::DiscardNewStorage();
}

// Pages 0 to FHeaderPages - 1 belong to the header. The root is checked only if the tree has a
// height, and the free list only if it has a head, since 0 there stands for none.
void TTdbBPlusDataFile::CheckTreeLayout() {
  // Tree pages inside the header would overwrite the definition.
  if (FTree->PageCount() < FHeaderPages ||
      (FTree->GetHeight() > 0 && FTree->RootPage() < FHeaderPages) ||
      (FTree->FreePageHead() != 0 && FTree->FreePageHead() < FHeaderPages))
    RaiseCorrupt();
}

void TTdbBPlusDataFile::Open(bool, bool, TdwCryptor& Cryptor, int32_t& Capacity,
                             std::u16string& CollationName, TTdbNamedDefs& Types,
                             TTdbColumnDefs& ColumnDefs, TTdbNamedDefs& CheckDefs,
                             TTdbNamedDefs& KeyDefs, TTdbNamedDefs& ForeignKeyDefs) {
  try {
    CreatePageSites();
    uint8_t prefix[kTreeHeaderPos];
    if (FStorage->Size() < kTreeHeaderPos) RaiseCorrupt();
    ReadBytes(prefix, false, 0);
    if (TdwMemory::ReadInt32(prefix, 0) != kTdbBPlusDataFileMagic) RaiseCorrupt();
    const int16_t level = TdwMemory::ReadInt16(prefix, 4);
    if (level != 6) RaiseCorrupt();
    FLevel = level;
    FNextRecordId = TdwMemory::ReadInt32(prefix, 6);
    if (!InitCryptor(Cryptor, MethodOfByte(prefix[10])))
      TdbRaise(kTdbeInvalidCredentials, FStorage->Name());
    SetCryptor(Cryptor);
    ReadIndexNameArea();
    int64_t position = kBPlusDefinitionPos;
    ReadDefinitionStream(position, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types,
                         CollationName);
    // The header has to end on a page border, as the tree's pages start right behind it; otherwise
    // the division below would lose the rest.
    if (position % kTdbDataFilePageSize != 0) RaiseCorrupt();
    FHeaderPages = static_cast<int32_t>(position / kTdbDataFilePageSize);
    // A record must at least hold its 4-byte id, and a whole record must fit into the tree as one
    // item.
    if (FRecordSize < 4 || FRecordSize > TTdbBPlusTree::MaxItemSize(kTdbDataFilePageSize))
      RaiseCorrupt();
    FTree = std::make_unique<TTdbBPlusTree>(*FStorage, 9999, kTreeHeaderPos, RecordIdLess);
    FTree->Open(nullptr);
    if (FTree->GetPageSize() != kTdbDataFilePageSize) RaiseCorrupt();
    CheckTreeLayout();
    // Sized once to a full record: every search writes the item it finds into this buffer.
    FTempItem.assign(FRecordSize, 0);
  } catch (const ETdbEngine& e) {
    // The tree reports damage as a damaged index; here it is the header.
    const bool treeDamage = e.Code() == kTdbeIndexCorrupt;
    Close();
    if (treeDamage) RaiseCorrupt();
    throw;
  } catch (...) {
    Close();
    throw;
  }
}

int16_t TTdbBPlusDataFile::NewFile(int16_t Level, TdwCryptor& Cryptor, int32_t Capacity,
                                   std::u16string_view CollationName, const TTdbNamedDefs& Types,
                                   const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& CheckDefs,
                                   const TTdbNamedDefs& KeyDefs,
                                   const TTdbNamedDefs& ForeignKeyDefs) {
  const std::u16string& name = FStorage->Name();
  FLevel = Level;
  // What the tree cannot hold is recorded as 117 and answered with -9999.
  const int32_t maxRecord = TTdbBPlusTree::MaxItemSize(kTdbDataFilePageSize);
  std::u16string unsupported;
  // RecordIdLess compares the first four bytes, so the record id has to be the first column of the
  // record.
  if (ColumnDefs.Count() < 1 || ColumnDefs[0]->ColumnType() != kTdbColRecordId)
    unsupported = u"First column must be a record id";
  else if (Level != 6)
    unsupported = Format(u"Table level %d", {int32_t{Level}});
  else if (ColumnDefs.RecordSize() > maxRecord)
    unsupported = Format(u"Records of more than %d bytes", {maxRecord});
  if (!unsupported.empty()) {
    DataFileError(kTdbeNotSupportedByLevel, {name, unsupported});
    return kTdbErrorAlreadySet;
  }
  const TdwEncryptionMethod method = Cryptor.EncryptionMethod();
  if (method == emClassic1 || method == emClassic5)
    return DataFileError(kTdbeNotSupportedByLevel, {name, u"Classic encryption"});
  if (const int16_t r = PrepareNewFile(Cryptor, kPasswordWidth, Level); r < 0) return r;
  return WriteNewHeader([&] {
    const auto* recordId = static_cast<const TTdbRecordIdColumnDef*>(ColumnDefs[0]);
    FNextRecordId = recordId->StartValue();
    FRecordIdPosition = 0;
    uint8_t prefix[kTreeHeaderPos] = {};
    TdwMemory::WriteInt32(prefix, 0, kTdbBPlusDataFileMagic);
    TdwMemory::WriteInt16(prefix, 4, Level);
    TdwMemory::WriteInt32(prefix, 6, FNextRecordId);
    prefix[10] = TdbEncryptionMethodFromDw(method);
    WriteBytes(prefix, false, 0);
    WriteIndexNameArea();
    int64_t position = kBPlusDefinitionPos;
    WriteDefinitionStream(position, Capacity, ForeignKeyDefs, KeyDefs, CheckDefs, ColumnDefs, Types,
                          CollationName);
    FHeaderPages = static_cast<int32_t>(position / kTdbDataFilePageSize);
    FTree = std::make_unique<TTdbBPlusTree>(*FStorage, 9999, kTreeHeaderPos, RecordIdLess);
    // New comes before the header page count is written into the tree's header at kTreeHeaderPos,
    // and the flush comes after both.
    FTree->New(kTdbDataFilePageSize, nullptr);
    // The tree's first page follows the header's last.
    WriteInt32At(kTreeHeaderPos, FHeaderPages);
    FTree->Flush();
    FTempItem.assign(FRecordSize, 0);
  });
}

// The tree is closed while its storage is still open, then the base class closes the storage. Safe
// to repeat, as a missing tree is skipped.
int16_t TTdbBPlusDataFile::Close() {
  if (FTree) FTree->Close();
  FTree.reset();
  FTempItem.clear();
  return TTdbDataFile::Close();
}

int16_t TTdbBPlusDataFile::Clear() {
  return Guarded([&] {
    // The tree's Clear cuts the file to its header page; the rest of the
    // header goes back behind it.
    std::vector<uint8_t> header(static_cast<size_t>(FHeaderPages - 1) * kTdbDataFilePageSize);
    // Read without deciphering, so the enciphered definition goes back byte for byte. Page 0 is
    // not part of the copy, which is why FHeaderPages - 1 pages are enough.
    ReadBytes(header, false, kTdbDataFilePageSize);
    FTree->Clear();
    WriteBytes(header, false, kTdbDataFilePageSize);
    // As in NewFile, the cleared tree must be told again that the header's pages are taken, or its
    // first page would overwrite the definition.
    WriteInt32At(kTreeHeaderPos, FHeaderPages);
  });
}

int16_t TTdbBPlusDataFile::Flush() {
  try {
    FTree->Flush();
  } catch (const ETdbPageManager&) {
    return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  }
  return 0;
}

int16_t TTdbBPlusDataFile::Undo() {
  // A creation that failed before the tree existed still undoes.
  if (FTree) FTree->Undo();
  return 0;
}

int16_t TTdbBPlusDataFile::Invalidate() {
  return Guarded([&] { FTree->Update(); });
}

int16_t TTdbBPlusDataFile::UpdateDir() {
  FTree->UpdateDir();
  return 0;
}

// The tree's search also succeeds with the next higher id: with 3 and 7 stored, a search for 5
// finds 7. The id is therefore compared as well. On success FTempItem holds the record, still
// enciphered behind its id; FKey and FTempItem are shared, so the next search overwrites both.
bool TTdbBPlusDataFile::FindRecord(int32_t RecNo) {
  TdwMemory::WriteInt32(FKey.data(), 0, RecNo);
  return FTree->Find(FKey.data(), FTempItem.data(), FRecordSize) == 0 &&
         TdwMemory::ReadInt32(FTempItem.data(), 0) == RecNo;
}

int32_t TTdbBPlusDataFile::GetFirstRecordNo() {
  if (FTree->FindFirst(FTempItem.data(), FRecordSize) != 0) return -kTdbeRecordNotFound;
  return TdwMemory::ReadInt32(FTempItem.data(), 0);
}

int32_t TTdbBPlusDataFile::GetLastRecordNo() {
  if (FTree->FindLast(FTempItem.data(), FRecordSize) != 0) return -kTdbeRecordNotFound;
  return TdwMemory::ReadInt32(FTempItem.data(), 0);
}

int32_t TTdbBPlusDataFile::GetNextRecordNo(int32_t RecNo) {
  // The first id above RecNo, whether RecNo is there or not.
  if (RecNo == std::numeric_limits<int32_t>::max()) return -kTdbeRecordNotFound;
  // The search gives the first item not below the key, so asking for RecNo + 1 gives the next id.
  // With 3 and 7 stored, both 3 and 5 lead to 7.
  TdwMemory::WriteInt32(FKey.data(), 0, RecNo + 1);
  if (FTree->Find(FKey.data(), FTempItem.data(), FRecordSize) != 0) return -kTdbeRecordNotFound;
  return TdwMemory::ReadInt32(FTempItem.data(), 0);
}

int32_t TTdbBPlusDataFile::GetPrevRecordNo(int32_t RecNo) {
  // The last id below RecNo, whether RecNo is there or not.
  if (FTree->GetItemCount() <= 0) return -kTdbeRecordNotFound;
  TdwMemory::WriteInt32(FKey.data(), 0, RecNo);
  const int16_t found = FTree->Find(FKey.data(), FTempItem.data(), FRecordSize);
  if (found == 1) return TdwMemory::ReadInt32(FTempItem.data(), 0);  // all ids are below
  if (found != 0) return -kTdbeRecordNotFound;
  // The search stopped at RecNo or at the first id above it, so one step back gives the answer.
  // With 3, 7 and 9 stored, RecNo 5 stops at 7 and steps to 3; RecNo 3 has nothing before it and
  // is not found.
  if (FTree->FindPrev(FTempItem.data(), FTempItem.data(), FRecordSize) != 0)
    return -kTdbeRecordNotFound;
  return TdwMemory::ReadInt32(FTempItem.data(), 0);
}

int16_t TTdbBPlusDataFile::ReadRecord(int32_t RecNo, std::span<uint8_t> Buffer) {
  if (Buffer.size() < FRecordSize) return DataFileError(kTdbeFileReadError, {FStorage->Name()});
  return Guarded([&]() -> int16_t {
    if (!FindRecord(RecNo)) return DataFileError(kTdbeRecordNotFound);
    // The first four bytes are the id and are stored plain, because the tree compares them; only
    // the rest is deciphered, in the shared buffer.
    DecipherBlock(std::span<uint8_t>(FTempItem).subspan(4));
    std::copy(FTempItem.begin(), FTempItem.end(), Buffer.begin());
    return 0;
  });
}

// Replaces a record by deleting the old item and inserting the new one, which also covers a
// changed id.
int16_t TTdbBPlusDataFile::WriteRecord(int32_t RecNo, std::span<const uint8_t> Buffer) {
  if (Buffer.size() < FRecordSize) return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  const int16_t found = Guarded([&]() -> int16_t {
    if (!FindRecord(RecNo)) return DataFileError(kTdbeRecordNotFound);
    const int32_t newId = TdwMemory::ReadInt32(Buffer.data(), 0);
    // Checked before the delete, so a refused change leaves the old record in place: with 3 and 7
    // stored, giving record 3 the id 7 fails and both remain.
    if (newId != RecNo && FindRecord(newId))
      return DataFileError(kTdbeDuplicateIdentifier, {Format(u"%d", {newId})});
    // The search for newId has put another id into FKey, so the old one is written again before
    // the delete.
    TdwMemory::WriteInt32(FKey.data(), 0, RecNo);
    FTree->Delete(FKey.data());
    return 0;
  });
  if (found < 0) return found;
  const int32_t r = InsertRecord(Buffer);
  // InsertRecord answers with the id, which can be too large for 16 bits, so success is reported
  // as 0.
  return static_cast<int16_t>(r < 0 ? r : 0);
}

// Takes the id from the first four bytes of the record and returns it, unlike the heap, which
// returns the record's place.
int32_t TTdbBPlusDataFile::InsertRecord(std::span<const uint8_t> RecBuffer) {
  if (RecBuffer.size() < FRecordSize) return DataFileError(kTdbeFileWriteError, {FStorage->Name()});
  const int32_t id = TdwMemory::ReadInt32(RecBuffer.data(), 0);
  return Guarded([&]() -> int32_t {
    if (FindRecord(id)) return DataFileError(kTdbeDuplicateIdentifier, {Format(u"%d", {id})});
    // Copied only after FindRecord, which uses the same buffer. Enciphering the copy leaves the
    // caller's record plain.
    std::copy_n(RecBuffer.begin(), FRecordSize, FTempItem.begin());
    EncipherBlock(std::span<uint8_t>(FTempItem).subspan(4));
    FTree->Insert(FTempItem.data(), FRecordSize);
    return id;
  });
}

int16_t TTdbBPlusDataFile::DeleteRecord(int32_t RecNo) {
  return Guarded([&]() -> int16_t {
    TdwMemory::WriteInt32(FKey.data(), 0, RecNo);
    if (!FTree->Delete(FKey.data())) return DataFileError(kTdbeRecordNotFound);
    return 0;
  });
}

int16_t TTdbBPlusDataFile::ReadIndexNames() {
  return Guarded([&] { ReadIndexNameArea(); });
}

int16_t TTdbBPlusDataFile::WriteIndexNames() {
  return Guarded([&] { WriteIndexNameArea(); });
}

// As in the heap file, this counts from 1 and changes only the list in memory; WriteIndexNames
// stores it.
int16_t TTdbBPlusDataFile::DeleteIndexName(int32_t IndexNo) {
  if (IndexNo >= 1 && IndexNo <= FIndexNames.Count()) FIndexNames.Delete(IndexNo - 1);
  return 0;
}

}  // namespace tdb
