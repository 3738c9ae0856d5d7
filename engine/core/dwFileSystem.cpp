#include "engine/core/dwFileSystem.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

constexpr int32_t kCopyFileBlock = 4096;
constexpr int32_t kCopyTreeBlock = 32768;

bool IsDelimiter(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Dir, one delimiter and Name; Name alone when Dir is empty.
std::u16string JoinPath(std::u16string_view Dir, std::u16string_view Name) {
  std::u16string path(Dir);
  if (!path.empty() && !IsDelimiter(path.back())) path += u'\\';
  path += Name;
  return path;
}

// The part after the last delimiter or drive colon.
std::u16string_view ExtractFileName(std::u16string_view Path) {
  for (size_t i = Path.size(); i-- > 0;)
    if (IsDelimiter(Path[i]) || Path[i] == u':') return Path.substr(i + 1);
  return Path;
}

std::u16string CaseKey(std::u16string_view Name) {
  return dwUtf8ToUtf16(tvl::os::NameCaseKey(dwUtf16ToUtf8(Name)));
}

// "*" any run of characters, "?" exactly one.
bool MatchWildcards(std::u16string_view Pattern, std::u16string_view Name) {
  size_t p = 0, n = 0;
  size_t starP = std::u16string_view::npos, starN = 0;
  while (n < Name.size()) {
    if (p < Pattern.size() && (Pattern[p] == u'?' || Pattern[p] == Name[n])) {
      ++p;
      ++n;
    } else if (p < Pattern.size() && Pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == u'*')
    ++p;
  return p == Pattern.size();
}

// Pattern and Name in their case-key forms.
bool MatchesPattern(std::u16string_view Pattern, std::u16string_view Name) {
  if (MatchWildcards(Pattern, Name)) return true;
  // A trailing ".*" also takes names without an extension: "*.*" matches
  // every name and "Log.*" matches "Log".
  return Pattern.size() >= 2 && Pattern.substr(Pattern.size() - 2) == u".*" &&
         Name.find(u'.') == std::u16string_view::npos &&
         MatchWildcards(Pattern.substr(0, Pattern.size() - 2), Name);
}

int32_t EntryAttr(const tvl::os::DirEntry& Entry) {
  return (Entry.IsDirectory ? kFaDirectory : kFaArchive) | (Entry.IsSymlink ? kFaSymLink : 0);
}

// Whether Path is an entry that a listing reports as a file: anything but a
// directory, a symbolic link to one included (a dangling link is a file).
bool IsFileEntry(const std::string& Path) {
  tvl::os::FileStatus status;
  if (!tvl::os::GetFileStatus(Path, status, false)) return false;
  return !status.IsDirectory &&
         !(status.IsSymlink && tvl::os::GetFileStatus(Path, status) && status.IsDirectory);
}

bool IsAscii(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Name against Wanted (whose case key is WantedKey) under the listing's rule;
// ASCII names, the common case, without the full case mapping.
bool SameNameIgnoringCase(std::string_view Name, std::string_view Wanted,
                          std::string_view WantedKey) {
  if (IsAscii(Name) && IsAscii(Wanted))
    return Name.size() == Wanted.size() &&
           std::equal(Name.begin(), Name.end(), Wanted.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? a - 32 : a) == (b >= 'a' && b <= 'z' ? b - 32 : b);
           });
  return tvl::os::NameCaseKey(Name) == WantedKey;
}

// A snapshot of the matching entries, taken by FindFirstFile.
class TOSFindState : public TdwFindState {
 public:
  std::vector<tvl::os::DirEntry> Entries;
  size_t Next = 0;
};

void FillFindRec(const tvl::os::DirEntry& Entry, TdwFindFileRec& Rec) {
  Rec.Time = tvl::os::DosDateTime(Entry.ModifiedTime);
  Rec.Size = Entry.Size;
  Rec.Attr = EntryAttr(Entry);
  Rec.Name = dwUtf8ToUtf16(Entry.Name);
}

// Opens the file at Path exclusively for as long as Probe lives, so that no
// other open can begin meanwhile. False with "sharing violation" while
// another open lasts, as the original platform refused to delete or rename
// an open file. What cannot be opened as a file is left to the operation to
// judge.
bool HoldIfUnused(const std::string& Path, tvl::os::File& Probe) {
  int32_t saved = tvl::os::GetLastError();
  tvl::os::FileStatus status;
  if (!tvl::os::GetFileStatus(Path, status, false) || status.IsDirectory || status.IsSymlink) {
    tvl::os::SetLastError(saved);
    return true;
  }
  if (Probe.Open(Path, tvl::os::FileAccess::Read, tvl::os::FileCreate::OpenExisting,
                 tvl::os::FileShare::Exclusive))
    return true;
  if (tvl::os::GetLastError() == tvl::os::kErrorSharingViolation) return false;
  tvl::os::SetLastError(saved);
  return true;
}

// The end of a range of Length bytes from Start; a sum too large for 64 bits
// gives a range that ends before it starts, which LockFile refuses.
int64_t RangeEnd(int64_t Start, int64_t Length) {
  int64_t end;
  if (__builtin_add_overflow(Start, Length, &end)) return std::numeric_limits<int64_t>::min();
  return end;
}

// Closes Handle when it is valid, at scope exit.
class THandleGuard {
 public:
  THandleGuard(TdwFileSystem& FileSystem, int32_t Handle)
      : FFileSystem(FileSystem), FHandle(Handle) {}
  ~THandleGuard() {
    if (TdwFileSystem::IsValidHandle(FHandle)) FFileSystem.CloseFile(FHandle);
  }
  THandleGuard(const THandleGuard&) = delete;
  THandleGuard& operator=(const THandleGuard&) = delete;

 private:
  TdwFileSystem& FFileSystem;
  int32_t FHandle;
};

// Closes Handle without losing the reason of an earlier failure.
void CloseKeepingError(TdwFileSystem& FileSystem, int32_t Handle) {
  int32_t error = FileSystem.GetLastError();
  FileSystem.CloseFile(Handle);
  FileSystem.SetLastError(error);
}

void CopyOneFile(TdwFileSystem& Source, const std::u16string& SrcPath, TdwFileSystem& Target,
                 const std::u16string& DstPath, std::vector<std::byte>& Buffer) {
  int32_t src = Source.OpenFile(SrcPath, kFmOpenRead);
  if (!TdwFileSystem::IsValidHandle(src))
    throw EInOutError(Format(u"Cannot open source file \"%s\".", {SrcPath}), Source.GetLastError());
  THandleGuard srcGuard(Source, src);
  int32_t dst = Target.CreateFile(DstPath);
  if (!TdwFileSystem::IsValidHandle(dst))
    throw EInOutError(Format(u"Cannot create file \"%s\".", {DstPath}), Target.GetLastError());
  THandleGuard dstGuard(Target, dst);
  int64_t size = Source.GetFileSize(src);
  for (int64_t pos = 0; pos < size;) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(kCopyTreeBlock, size - pos));
    std::span<std::byte> data(Buffer.data(), static_cast<size_t>(piece));
    // A short read would leave a hole of stale buffer bytes in the copy.
    if (Source.FileRead(src, pos, data) != piece)
      throw EInOutError(Format(u"Cannot read file \"%s\".", {SrcPath}), Source.GetLastError());
    if (Target.FileWrite(dst, pos, data) != piece)
      throw EInOutError(Format(u"Cannot write file \"%s\".", {DstPath}), Target.GetLastError());
    pos += piece;
  }
}

void CopyTree(TdwFileSystem& Source, std::u16string_view SrcDir, TdwFileSystem& Target,
              std::u16string_view DstDir, std::vector<std::byte>& Buffer) {
  TdwFindFileRec rec;
  struct TSearchGuard {
    TdwFileSystem& FileSystem;
    TdwFindFileRec& Rec;
    ~TSearchGuard() { FileSystem.FindFileClose(Rec); }
  } searchGuard{Source, rec};
  for (bool found = Source.FindFirstFile(JoinPath(SrcDir, u"*.*"), kFaAnyFile, rec); found;
       found = Source.FindNextFile(rec)) {
    // A link may lead anywhere; the copy stays inside the tree it was given.
    if ((rec.Attr & kFaSymLink) != 0 || rec.Name == u"." || rec.Name == u"..") continue;
    std::u16string src = JoinPath(SrcDir, rec.Name);
    std::u16string dst = JoinPath(DstDir, rec.Name);
    if ((rec.Attr & kFaDirectory) != 0) {
      if (!Target.CreateDir(dst))
        throw EInOutError(Format(u"Cannot create directory \"%s\".", {dst}), Target.GetLastError());
      CopyTree(Source, src, Target, dst, Buffer);
    } else {
      CopyOneFile(Source, src, Target, dst, Buffer);
    }
  }
}

}  // namespace

bool dwMatchesFileMask(std::u16string_view Mask, std::u16string_view Name) {
  return MatchesPattern(CaseKey(Mask), CaseKey(Name));
}

// ---------------------------------------------------------------------------
// TdwFileSystem

std::u16string TdwFileSystem::GetBaseDirectory() {
  return u"\\";
}

bool TdwFileSystem::ForcePath(std::u16string_view) {
  return true;
}

bool TdwFileSystem::IsSameFile(int32_t, std::u16string_view) {
  return true;
}

bool TdwFileSystem::IsNetworkFile(int32_t) {
  return false;
}

bool TdwFileSystem::SyncFile(int32_t) {
  return true;
}

std::u16string TdwFileSystem::GetErrorMessage(int32_t ErrorCode) {
  if (ErrorCode >= kdwErrorNoLockingSupport)
    return ErrorCode == kdwErrorNoLockingSupport ? u"No locking support" : u"Unknown reason";
  return dwUtf8ToUtf16(tvl::os::ErrorMessage(ErrorCode));
}

bool TdwFileSystem::FileExists(std::u16string_view FileName) {
  TdwFindFileRec rec;
  bool found = FindFirstFile(FileName, 0, rec);
  while (found && (rec.Attr & kFaDirectory) != 0)
    found = FindNextFile(rec);
  FindFileClose(rec);
  return found;
}

bool TdwFileSystem::DirectoryExists(std::u16string_view DirName) {
  std::u16string_view name = DirName;
  if (name.size() > 1 && IsDelimiter(name.back())) name.remove_suffix(1);
  TdwFindFileRec rec;
  bool found = FindFirstFile(name, kFaDirectory, rec);
  while (found && (rec.Attr & kFaDirectory) == 0)
    found = FindNextFile(rec);
  FindFileClose(rec);
  return found;
}

bool TdwFileSystem::CopyFile(std::u16string_view Source, std::u16string_view Target) {
  std::u16string target(Target);
  if (DirectoryExists(Target)) target = JoinPath(Target, ExtractFileName(Source));
  int32_t src = OpenFile(Source, kFmOpenRead);
  if (!IsValidHandle(src)) return false;
  int32_t dst = CreateFile(target);
  if (!IsValidHandle(dst)) {
    CloseKeepingError(*this, src);
    return false;
  }
  std::vector<std::byte> buffer(kCopyFileBlock);
  bool copied = true;
  for (int64_t pos = 0;; pos += kCopyFileBlock) {
    int32_t n = FileRead(src, pos, buffer);
    // A failed read is not the end of the file: the copy would be cut short.
    if (n < 0 ||
        (n > 0 && FileWrite(dst, pos, std::span(buffer.data(), static_cast<size_t>(n))) != n)) {
      copied = false;
      break;
    }
    if (n < kCopyFileBlock) break;
  }
  CloseKeepingError(*this, dst);
  CloseKeepingError(*this, src);
  return copied;
}

void TdwFileSystem::CopyFrom(TdwFileSystem& FileSystem, std::u16string_view SrcDirName,
                             std::u16string_view DstDirName) {
  std::vector<std::byte> buffer(kCopyTreeBlock);
  CopyTree(FileSystem, SrcDirName, *this, DstDirName, buffer);
}

// ---------------------------------------------------------------------------
// TdwOSFileSystem

// Handles are never reused until the numbers wrap, so a stale handle names
// nothing rather than another file. An open File is shared with the
// operations running on it, so that closing a handle on one thread lets a
// read on another finish on the file it started with.
class TdwOSFileSystem::THandleTable {
 public:
  int32_t Add(tvl::os::File&& AFile) {
    auto file = std::make_shared<tvl::os::File>(std::move(AFile));
    std::lock_guard guard(FMutex);
    while (FFiles.contains(FNext))
      Advance();
    int32_t handle = FNext;
    Advance();
    FFiles.emplace(handle, std::move(file));
    return handle;
  }

  // The open file of Handle; null with "invalid handle" when there is none.
  std::shared_ptr<tvl::os::File> Get(int32_t Handle) {
    {
      std::lock_guard guard(FMutex);
      auto it = FFiles.find(Handle);
      if (it != FFiles.end()) return it->second;
    }
    tvl::os::SetLastError(tvl::os::kErrorInvalidHandle);
    return nullptr;
  }

  std::shared_ptr<tvl::os::File> Remove(int32_t Handle) {
    std::lock_guard guard(FMutex);
    auto it = FFiles.find(Handle);
    if (it == FFiles.end()) return nullptr;
    std::shared_ptr<tvl::os::File> file = std::move(it->second);
    FFiles.erase(it);
    return file;
  }

 private:
  void Advance() { FNext = FNext == INT32_MAX ? 1 : FNext + 1; }

  std::mutex FMutex;
  std::unordered_map<int32_t, std::shared_ptr<tvl::os::File>> FFiles;
  int32_t FNext = 1;
};

TdwOSFileSystem::TdwOSFileSystem() : FHandles(std::make_unique<THandleTable>()) {}

TdwOSFileSystem::~TdwOSFileSystem() = default;

void TdwOSFileSystem::SetLastError(int32_t Value) {
  dwSetLastError(Value);
}

int32_t TdwOSFileSystem::GetLastError() {
  return dwGetLastError();
}

std::u16string TdwOSFileSystem::ExpandFileName(std::u16string_view FileName) {
  if (FBaseDirectory.empty()) return std::u16string(FileName);
  return dwExpandRelativePath(FBaseDirectory, FileName);
}

bool TdwOSFileSystem::IsSameFile(int32_t Handle, std::u16string_view FilePath) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return false;
  // The name as written first: writers ask before every write they
  // acknowledge, and the search for another spelling costs a listing.
  std::string given, path;
  if (tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(FilePath)), given) && file->IsAt(given))
    return true;
  return DiskPath(FilePath, path) && path != given && file->IsAt(path);
}

bool TdwOSFileSystem::IsNetworkFile(int32_t Handle) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  return file && file->OnNetworkFileSystem();
}

bool TdwOSFileSystem::DiskPath(std::u16string_view FileName, std::string& Path) {
  return tvl::os::ResolveNameCase(dwUtf16ToUtf8(ExpandFileName(FileName)), Path);
}

int32_t TdwOSFileSystem::CreateFile(std::u16string_view FilePath) {
  std::string path;
  if (!DiskPath(FilePath, path)) return -1;
  tvl::os::File file;
  if (!file.Open(path, tvl::os::FileAccess::ReadWrite, tvl::os::FileCreate::CreateAlways,
                 tvl::os::FileShare::Exclusive))
    return -1;
  return FHandles->Add(std::move(file));
}

int32_t TdwOSFileSystem::OpenFile(std::u16string_view FilePath, int32_t Mode) {
  if (PhysicallyExclusive()) Mode = (Mode & ~kFmShareDenyNone) | kFmShareExclusive;
  tvl::os::FileAccess access;
  switch (Mode & 3) {
    case kFmOpenRead:
      access = tvl::os::FileAccess::Read;
      break;
    case kFmOpenWrite:
      access = tvl::os::FileAccess::Write;
      break;
    case kFmOpenReadWrite:
      access = tvl::os::FileAccess::ReadWrite;
      break;
    default:
      tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
      return -1;
  }
  // The platform keeps one kind of shared open only: deny-write and
  // deny-read are as strict as exclusive, and so is the compatibility mode 0
  // that the original platform gave no sharing either.
  tvl::os::FileShare share = (Mode & 0x70) == kFmShareDenyNone ? tvl::os::FileShare::DenyNone
                                                               : tvl::os::FileShare::Exclusive;
  std::string path;
  if (!DiskPath(FilePath, path)) return -1;
  tvl::os::File file;
  if (!file.Open(path, access, tvl::os::FileCreate::OpenExisting, share)) return -1;
  return FHandles->Add(std::move(file));
}

int32_t TdwOSFileSystem::FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return -1;
  if (Pos < 0) {
    tvl::os::SetLastError(tvl::os::kErrorNegativeSeek);
    return 0;
  }
  int32_t saved = tvl::os::GetLastError();
  tvl::os::SetLastError(tvl::os::kErrorSuccess);
  int32_t n = file->Read(Pos, Data);
  if (n >= 0 && static_cast<size_t>(n) < Data.size()) {
    if (tvl::os::GetLastError() == tvl::os::kErrorSuccess)
      tvl::os::SetLastError(tvl::os::kErrorHandleEof);
  } else if (n >= 0) {
    tvl::os::SetLastError(saved);
  }
  return n;
}

int32_t TdwOSFileSystem::FileWrite(int32_t Handle, int64_t Pos, std::span<const std::byte> Data) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return -1;
  if (Pos < 0) {
    tvl::os::SetLastError(tvl::os::kErrorNegativeSeek);
    return 0;
  }
  return file->Write(Pos, Data);
}

int64_t TdwOSFileSystem::GetFileSize(int32_t Handle) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return dwGetFileSize(tvl::os::File());  // raises for the closed file
  return dwGetFileSize(*file);
}

void TdwOSFileSystem::SetFileSize(int32_t Handle, int64_t Size) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) file = std::make_shared<tvl::os::File>();  // dwGetFileSize raises for it
  if (dwGetFileSize(*file) <= Size) return;
  if (!dwSetFileSize(*file, Size))
    throw EInOutError(u"Cannot set end of of file", tvl::os::GetLastError());
}

bool TdwOSFileSystem::SyncFile(int32_t Handle) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  return file && file->Flush();
}

bool TdwOSFileSystem::EndOfFile(int32_t Handle, int64_t Pos) {
  return Pos >= GetFileSize(Handle);
}

void TdwOSFileSystem::CloseFile(int32_t Handle) {
  if (!IsValidHandle(Handle)) return;
  FHandles->Remove(Handle);
}

int32_t TdwOSFileSystem::LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos,
                                  bool WriteLock) {
  (void)WriteLock;  // every lock is exclusive
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return -1;
  if (StartPos < 0 || EndPos <= StartPos) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return -1;
  }
  // Whole 64-bit offsets: a range beyond 4 GB must not alias a low one.
  if (file->Lock(StartPos, EndPos - StartPos)) return 1;
  return tvl::os::GetLastError() == tvl::os::kErrorLockViolation ? 0 : -1;
}

void TdwOSFileSystem::UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool WriteLock) {
  (void)WriteLock;
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return;
  if (StartPos < 0 || EndPos <= StartPos) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return;
  }
  file->Unlock(StartPos, EndPos - StartPos);
}

bool TdwOSFileSystem::CreateDir(std::u16string_view DirPath) {
  std::string path;
  return DiskPath(DirPath, path) && tvl::os::CreateDirectory(path);
}

bool TdwOSFileSystem::RemoveDir(std::u16string_view DirPath) {
  std::string path;
  return DiskPath(DirPath, path) && tvl::os::RemoveDirectory(path);
}

bool TdwOSFileSystem::FindFirstFile(std::u16string_view Path, int32_t Attr,
                                    TdwFindFileRec& FindFileRec) {
  FindFileClose(FindFileRec);
  FindFileRec.ExcludeAttr = ~Attr & (kFaHidden | kFaSysFile | kFaDirectory);
  std::u16string full = ExpandFileName(Path);
  size_t cut = full.size();
  while (cut > 0 && !IsDelimiter(full[cut - 1]))
    --cut;
  std::u16string_view dir = std::u16string_view(full).substr(0, cut);
  std::u16string_view pattern = std::u16string_view(full).substr(cut);
  if (pattern.empty()) {
    tvl::os::SetLastError(tvl::os::kErrorFileNotFound);
    return false;
  }
  std::string diskDir = ".";
  if (!dir.empty() && !DiskPath(dir, diskDir)) return false;
  std::vector<tvl::os::DirEntry> entries;
  if (!tvl::os::ListDirectory(diskDir, entries)) {
    int32_t error = tvl::os::GetLastError();
    if (error == tvl::os::kErrorFileNotFound || error == tvl::os::kErrorDirectory)
      tvl::os::SetLastError(tvl::os::kErrorPathNotFound);
    return false;
  }
  std::u16string patternKey = CaseKey(pattern);
  std::vector<std::pair<std::u16string, tvl::os::DirEntry>> matches;
  for (tvl::os::DirEntry& entry : entries) {
    if ((EntryAttr(entry) & FindFileRec.ExcludeAttr) != 0) continue;
    std::u16string key = CaseKey(dwUtf8ToUtf16(entry.Name));
    if (MatchesPattern(patternKey, key)) matches.emplace_back(std::move(key), std::move(entry));
  }
  if (matches.empty()) {
    tvl::os::SetLastError(tvl::os::kErrorFileNotFound);
    return false;
  }
  // The original platform's file system listed names in upper-case order.
  std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.Name < b.second.Name;
  });
  auto state = std::make_unique<TOSFindState>();
  state->Entries.reserve(matches.size());
  for (auto& match : matches)
    state->Entries.push_back(std::move(match.second));
  FillFindRec(state->Entries[0], FindFileRec);
  state->Next = 1;
  FindFileRec.FindHandle = std::move(state);
  return true;
}

bool TdwOSFileSystem::FindNextFile(TdwFindFileRec& FindFileRec) {
  auto* state = dynamic_cast<TOSFindState*>(FindFileRec.FindHandle.get());
  if (state == nullptr) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidHandle);
    return false;
  }
  if (state->Next >= state->Entries.size()) {
    tvl::os::SetLastError(tvl::os::kErrorNoMoreFiles);
    return false;
  }
  FillFindRec(state->Entries[state->Next++], FindFileRec);
  return true;
}

void TdwOSFileSystem::FindFileClose(TdwFindFileRec& FindFileRec) {
  FindFileRec.FindHandle.reset();
}

bool TdwOSFileSystem::FileExists(std::u16string_view FileName) {
  // A pattern needs the listing's matching; a trailing delimiter names no file.
  if (FileName.empty() || FileName.find_first_of(u"*?") != std::u16string_view::npos ||
      IsDelimiter(FileName.back()))
    return TdwFileSystem::FileExists(FileName);
  const int32_t saved = tvl::os::GetLastError();
  std::u16string full = ExpandFileName(FileName);
  std::string path;
  if (!tvl::os::ToNativePath(dwUtf16ToUtf8(full), path)) return TdwFileSystem::FileExists(FileName);
  // The name as written: one status, no listing.
  if (IsFileEntry(path)) {
    tvl::os::SetLastError(saved);
    return true;
  }
  // Another spelling of the name, ignoring case; only names are listed, so
  // that a miss in a large directory does not ask every entry's status.
  size_t cut = full.size();
  while (cut > 0 && !IsDelimiter(full[cut - 1]))
    --cut;
  std::string diskDir = ".";
  if (cut > 0 && !DiskPath(std::u16string_view(full).substr(0, cut), diskDir)) return false;
  std::vector<std::string> names;
  if (!tvl::os::ListDirectoryNames(diskDir, names)) return TdwFileSystem::FileExists(FileName);
  const std::string wanted = dwUtf16ToUtf8(std::u16string_view(full).substr(cut));
  const std::string wantedKey = tvl::os::NameCaseKey(wanted);
  if (!diskDir.empty() && diskDir.back() != '/') diskDir += '/';
  for (const std::string& name : names)
    if (SameNameIgnoringCase(name, wanted, wantedKey) && IsFileEntry(diskDir + name)) {
      tvl::os::SetLastError(saved);
      return true;
    }
  tvl::os::SetLastError(tvl::os::kErrorFileNotFound);
  return false;
}

bool TdwOSFileSystem::DeleteFile(std::u16string_view FileName) {
  std::string path;
  if (!DiskPath(FileName, path)) return false;
  tvl::os::File probe;
  return HoldIfUnused(path, probe) && tvl::os::DeleteFile(path);
}

bool TdwOSFileSystem::RenameFile(std::u16string_view OldName, std::u16string_view NewName) {
  std::string oldPath, newPath;
  if (!DiskPath(OldName, oldPath) || !DiskPath(NewName, newPath)) return false;
  if (newPath == oldPath) {
    // The new name is the old entry's, perhaps in another case: the entry
    // takes the new spelling of its last part.
    std::string given;
    if (!tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(NewName)), given)) return false;
    size_t slash = newPath.find_last_of('/');
    size_t givenSlash = given.find_last_of('/');
    newPath = (slash == std::string::npos ? std::string() : newPath.substr(0, slash + 1)) +
              (givenSlash == std::string::npos ? given : given.substr(givenSlash + 1));
    if (newPath == oldPath) return true;
  }
  tvl::os::File probe;
  return HoldIfUnused(oldPath, probe) && tvl::os::RenameFile(oldPath, newPath);
}

// ---------------------------------------------------------------------------
// TdwFileSystemStream

namespace {

// The name as the message shows it: expanded against the current directory.
std::u16string NameForMessage(std::u16string_view FileName) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::u16string(FileName);
  return dwExpandRelativePath(dwUtf8ToUtf16(cwd.string()), FileName);
}

}  // namespace

TdwFileSystemStream::TdwFileSystemStream(std::u16string_view FileName, int32_t Mode,
                                         TdwFileSystem& FileSystem)
    : FFileName(FileName), FFileSystem(&FileSystem) {
  if (Mode == kFmCreate) {
    FHandle = FileSystem.CreateFile(FileName);
    if (TdwFileSystem::IsValidHandle(FHandle)) return;
    int32_t error = FileSystem.GetLastError();
    std::u16string message = Format(u"Cannot create file \"%s\". %s",
                                    {NameForMessage(FileName), FileSystem.GetErrorMessage(error)});
    if (error == tvl::os::kErrorAlreadyExists) throw EdwFileAlreadyExistsError(std::move(message));
    throw EFCreateError(std::move(message));
  }
  FHandle = FileSystem.OpenFile(FileName, Mode);
  if (TdwFileSystem::IsValidHandle(FHandle)) return;
  int32_t error = FileSystem.GetLastError();
  std::u16string message = Format(u"Cannot open file \"%s\". %s",
                                  {NameForMessage(FileName), FileSystem.GetErrorMessage(error)});
  if (error == tvl::os::kErrorFileNotFound) throw EdwFileNotFoundError(std::move(message));
  throw EFOpenError(std::move(message));
}

TdwFileSystemStream::TdwFileSystemStream(FromHandle, int32_t Handle, TdwFileSystem& FileSystem)
    : FHandle(Handle), FFileSystem(&FileSystem) {}

std::unique_ptr<TdwFileSystemStream> TdwFileSystemStream::CreateFromHandle(
    int32_t Handle, TdwFileSystem& FileSystem) {
  return std::unique_ptr<TdwFileSystemStream>(
      new TdwFileSystemStream(FromHandle{}, Handle, FileSystem));
}

TdwFileSystemStream::~TdwFileSystemStream() {
  if (!TdwFileSystem::IsValidHandle(FHandle)) return;
  try {
    FFileSystem->CloseFile(FHandle);
  } catch (...) {
    // A destructor never throws; the handle is gone either way.
  }
}

int32_t TdwFileSystemStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = FFileSystem->FileRead(
      FHandle, FPosition, std::span(static_cast<std::byte*>(Buffer), static_cast<size_t>(Count)));
  if (n > 0) FPosition += n;
  return n;
}

int32_t TdwFileSystemStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = FFileSystem->FileWrite(
      FHandle, FPosition,
      std::span(static_cast<const std::byte*>(Buffer), static_cast<size_t>(Count)));
  if (n > 0) FPosition += n;
  return n;
}

int64_t TdwFileSystemStream::Seek(int64_t Offset, uint16_t Origin) {
  switch (Origin) {
    case 0:
      FPosition = Offset;
      break;
    case 1:
      FPosition += Offset;
      break;
    case 2:
      FPosition = FFileSystem->GetFileSize(FHandle) + Offset;
      break;
    default:
      break;
  }
  return FPosition;
}

int64_t TdwFileSystemStream::GetSize() {
  return FFileSystem->GetFileSize(FHandle);
}

void TdwFileSystemStream::SetSize(int64_t NewSize) {
  FFileSystem->SetFileSize(FHandle, NewSize);
}

bool TdwFileSystemStream::LockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  int32_t result = FFileSystem->LockFile(FHandle, StartPos, RangeEnd(StartPos, Length), ForWrite);
  if (result == 1) return true;
  if (result == 0) return false;
  throw EStreamError(Format(u"Cannot lock storage \"%s\"; error code = %d", {FFileName, result}));
}

void TdwFileSystemStream::UnlockRange(int64_t StartPos, int64_t Length, bool ForWrite) {
  FFileSystem->UnlockFile(FHandle, StartPos, RangeEnd(StartPos, Length), ForWrite);
}

bool TdwFileSystemStream::IsRangeLocked(int64_t StartPos, int64_t Length) {
  int64_t end = RangeEnd(StartPos, Length);
  if (FFileSystem->LockFile(FHandle, StartPos, end, true) != 1) return true;
  FFileSystem->UnlockFile(FHandle, StartPos, end, true);
  return false;
}

}  // namespace tdb
