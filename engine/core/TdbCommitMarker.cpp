/*
 * Turns commit markers and links into bytes and back, derives their file names, and reads and
 * writes the files. Encoding runs through TWriter, which appends fields low byte first and closes
 * with the checksum; decoding runs through TReader, which verifies size and checksum before it
 * hands out a field and stays failed after the first bad read. An encoder signals failure with an
 * empty vector, which TdbMakeCommitFile refuses, so a failed encoding never creates a file.
 */
#include "engine/core/TdbCommitMarker.h"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "engine/core/TdbPageRedo.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"

namespace tdb {

namespace {

bool IsDelimiter(char16_t C) {
  return C == u'/' || C == u'\\';
}

class TWriter {
 public:
  void U16(uint16_t V) { Bytes(V, 2); }
  void U32(uint32_t V) { Bytes(V, 4); }
  void U64(uint64_t V) { Bytes(V, 8); }
  // False when the name does not fit its 16-bit length.
  bool Name(std::u16string_view Name) {
    if (Name.size() > 0xFFFF) return false;
    U16(static_cast<uint16_t>(Name.size()));
    for (const char16_t c : Name)
      U16(static_cast<uint16_t>(c));
    return true;
  }
  // The checksum covers what was appended so far, so this must come last; it also moves the buffer
  // out, which ends the writer's use.
  std::vector<uint8_t> Finish() {
    U32(TdbCrc32c(FData));
    return std::move(FData);
  }

 private:
  // Low byte first whatever the machine's byte order: U16(0x1234) appends 0x34, then 0x12.
  void Bytes(uint64_t V, int N) {
    for (int i = 0; i < N; ++i)
      FData.push_back(static_cast<uint8_t>(V >> (8 * i)));
  }
  std::vector<uint8_t> FData;
};

// Reads the body of a file whose last four bytes are the checksum of the
// rest; every read is bounded by the body.
class TReader {
 public:
  // On a bad size or checksum FOk stays false and FBody empty, so the first read already fails and
  // the decoders need no separate check.
  explicit TReader(std::span<const uint8_t> Data) {
    if (Data.size() < 4 || Data.size() > kTdbCommitFileMaxSize) return;
    const std::span<const uint8_t> body = Data.first(Data.size() - 4);
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
      crc |= static_cast<uint32_t>(Data[body.size() + static_cast<size_t>(i)]) << (8 * i);
    if (crc != TdbCrc32c(body)) return;
    FBody = body;
    FOk = true;
  }
  bool U16(uint16_t& V) { return Bytes(V, 2); }
  bool U32(uint32_t& V) { return Bytes(V, 4); }
  bool U64(uint64_t& V) { return Bytes(V, 8); }
  bool Name(std::u16string& Name) {
    uint16_t n = 0;
    // The length is compared with the bytes left before the resize, so the U16 calls in the loop
    // cannot run out of data.
    if (!U16(n) || FBody.size() - FPos < static_cast<size_t>(n) * 2) return Fail();
    Name.resize(n);
    for (char16_t& c : Name) {
      uint16_t u = 0;
      U16(u);
      c = static_cast<char16_t>(u);
    }
    return FOk;
  }
  // True when every byte of the body was read.
  bool AtEnd() const { return FOk && FPos == FBody.size(); }
  bool Ok() const { return FOk; }

 private:
  template <typename T>
  bool Bytes(T& V, size_t N) {
    // FPos never passes FBody.size(), which keeps this unsigned subtraction from wrapping.
    if (!FOk || FBody.size() - FPos < N) return Fail();
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i)
      v |= static_cast<uint64_t>(FBody[FPos + i]) << (8 * i);
    FPos += N;
    V = static_cast<T>(v);
    return true;
  }
  bool Fail() {
    FOk = false;
    return false;
  }
  std::span<const uint8_t> FBody;
  size_t FPos = 0;
  bool FOk = false;
};

// Fixed width with leading zeros: 255 gives 00000000000000ff.
std::u16string HexNumber(uint64_t Id) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out(16, u'0');
  for (int i = 15; i >= 0; --i, Id >>= 4)
    out[static_cast<size_t>(i)] = kDigits[Id & 15];
  return out;
}

}  // namespace

// One log named "x.tdbr" takes 4 + 8 + 2 bytes of header, 2 + 12 for the name and 4 for the
// checksum, 32 in all.
std::vector<uint8_t> TdbEncodeCommitMarker(const TTdbCommitMarker& Marker) {
  if (Marker.Logs.size() > 0xFFFF) return {};
  TWriter w;
  w.U32(kTdbCommitMarkerMagic);
  w.U64(Marker.Id);
  w.U16(static_cast<uint16_t>(Marker.Logs.size()));
  for (const std::u16string& log : Marker.Logs)
    if (!w.Name(log)) return {};
  return w.Finish();
}

std::vector<uint8_t> TdbEncodeCommitLink(const TTdbCommitLink& Link) {
  TWriter w;
  w.U32(kTdbCommitLinkMagic);
  w.U64(Link.Id);
  if (!w.Name(Link.Marker)) return {};
  return w.Finish();
}

// Fields are stored into Marker as they are read, so after a false result it may be partly filled
// and must not be used.
bool TdbDecodeCommitMarker(std::span<const uint8_t> Data, TTdbCommitMarker& Marker) {
  TReader r(Data);
  uint32_t magic = 0;
  uint16_t count = 0;
  if (!r.U32(magic) || magic != kTdbCommitMarkerMagic || !r.U64(Marker.Id) || !r.U16(count))
    return false;
  Marker.Logs.clear();
  for (uint16_t i = 0; i < count; ++i) {
    std::u16string name;
    if (!r.Name(name)) return false;
    Marker.Logs.push_back(std::move(name));
  }
  // Bytes left over after the last name make the file invalid even though its checksum matched.
  return r.AtEnd();
}

bool TdbDecodeCommitLink(std::span<const uint8_t> Data, TTdbCommitLink& Link) {
  TReader r(Data);
  uint32_t magic = 0;
  return r.U32(magic) && magic == kTdbCommitLinkMagic && r.U64(Link.Id) && r.Name(Link.Marker) &&
         r.AtEnd();
}

std::u16string TdbCommitLinkName(std::u16string_view LogName) {
  std::u16string name(LogName);
  // Only the last character changes, so the name keeps its length; an empty name or one ending in
  // a delimiter comes back as it was.
  if (!name.empty() && !IsDelimiter(name.back())) name.back() = u'k';
  return name;
}

std::u16string TdbCommitMarkerName(std::u16string_view FirstLog, uint64_t Id) {
  std::u16string dir, base, ext;
  dwSplitFileName(FirstLog, dir, base, ext);
  return dir + base + u"." + HexNumber(Id) + u".tdbc";
}

std::u16string TdbCommitMarkerNewName(std::u16string_view MarkerName) {
  return std::u16string(MarkerName) + u".new";
}

// Drops the directory from Name when it equals Dir, so such files can be moved together and still
// find each other. Trailing delimiters are ignored and "/" matches "\", but letters compare
// exactly: a directory spelled in another case keeps the full name.
std::u16string TdbCommitStoredName(std::u16string_view Dir, std::u16string_view Name) {
  std::u16string dir, base, ext;
  dwSplitFileName(Name, dir, base, ext);
  // The same directory may end in either delimiter.
  const auto same = [](char16_t A, char16_t B) {
    return A == B || (IsDelimiter(A) && IsDelimiter(B));
  };
  std::u16string_view own = Dir;
  while (!own.empty() && IsDelimiter(own.back()))
    own.remove_suffix(1);
  std::u16string_view theirs = dir;
  while (!theirs.empty() && IsDelimiter(theirs.back()))
    theirs.remove_suffix(1);
  const bool beside = std::equal(theirs.begin(), theirs.end(), own.begin(), own.end(), same);
  return beside ? base + ext : std::u16string(Name);
}

std::u16string TdbCommitResolvedName(std::u16string_view Dir, std::u16string_view Stored) {
  // A delimiter marks a name that was stored in full, so Dir is not put before it. With Dir
  // "data", "x.tdbr" becomes "data/x.tdbr".
  if (std::any_of(Stored.begin(), Stored.end(), IsDelimiter) || Dir.empty())
    return std::u16string(Stored);
  std::u16string name(Dir);
  if (!IsDelimiter(name.back())) name += u'/';
  return name + std::u16string(Stored);
}

bool TdbReadCommitFile(TdwFileSystem& Fs, std::u16string_view Name, std::vector<uint8_t>& Data) {
  const int32_t handle = Fs.OpenFile(Name, kFmOpenRead | kFmShareDenyNone);
  if (!TdwFileSystem::IsValidHandle(handle)) return false;
  bool ok = false;
  try {
    const int64_t size = Fs.GetFileSize(handle);
    if (size >= 0 && size <= static_cast<int64_t>(kTdbCommitFileMaxSize)) {
      Data.assign(static_cast<size_t>(size), 0);
      // An empty file skips the read and succeeds with empty Data; the decoders then reject it as
      // too short. The size limit checked above keeps the cast to int32_t exact.
      ok = size == 0 || Fs.FileRead(handle, 0, std::as_writable_bytes(std::span(Data))) ==
                            static_cast<int32_t>(size);
    }
  } catch (const std::exception&) {
    ok = false;
  }
  Fs.CloseFile(handle);
  return ok;
}

// On success the caller owns the open handle and has to close it.
int32_t TdbMakeCommitFile(TdwFileSystem& Fs, std::u16string_view Name,
                          std::span<const uint8_t> Data, bool Sync, bool Fresh) {
  if (Data.empty()) return -1;
  const int32_t handle = Fresh ? Fs.CreateNewFile(Name) : Fs.CreateFile(Name);
  // Returns before the cleanup below, so a file that kept a Fresh creation from succeeding is not
  // deleted.
  if (!TdwFileSystem::IsValidHandle(handle)) return -1;
  bool ok = false;
  try {
    // A short write counts as failure, and the sync is tried only after a full write.
    ok = Fs.FileWrite(handle, 0, std::as_bytes(Data)) == static_cast<int32_t>(Data.size()) &&
         (!Sync || Fs.SyncFile(handle));
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) return handle;
  // The handle is closed before the deletion, so the partial file is no longer held open by this
  // function when its name is removed.
  Fs.CloseFile(handle);
  Fs.DeleteFile(Name);
  return -1;
}

bool TdbWriteCommitFile(TdwFileSystem& Fs, std::u16string_view Name, std::span<const uint8_t> Data,
                        bool Sync, bool Fresh) {
  const int32_t handle = TdbMakeCommitFile(Fs, Name, Data, Sync, Fresh);
  if (!TdwFileSystem::IsValidHandle(handle)) return false;
  Fs.CloseFile(handle);
  return true;
}

}  // namespace tdb
