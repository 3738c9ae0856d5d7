#include "engine/core/dwFileSystem.h"

#include <algorithm>
#include <chrono>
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
#include "platform/os/FileWatch.h"
#include "platform/os/Random.h"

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

// The listings of the TdwNameLookups living on this thread, by the
// directory's disk path (without a trailing delimiter): its names and their
// case keys.
struct TNameListing {
  std::string Dir;
  std::vector<std::string> Names;
  std::vector<std::string> Keys;
  // The directory's names as asked, which found it on disk.
  std::vector<std::string> Asked;
};
struct TNameLookups {
  int32_t Depth = 0;
  std::vector<std::unique_ptr<TNameListing>> Listings;
};
thread_local TNameLookups tNameLookups;

std::string_view WithoutTrailingSlash(std::string_view Dir) {
  while (Dir.size() > 1 && Dir.back() == '/')
    Dir.remove_suffix(1);
  return Dir;
}

TNameListing* FindListing(std::string_view DiskDir) {
  const std::string_view dir = WithoutTrailingSlash(DiskDir);
  for (const auto& listing : tNameLookups.Listings)
    if (listing->Dir == dir) return listing.get();
  return nullptr;
}

// The listing of DiskDir while a TdwNameLookups lives on this thread, taken
// at the first ask; nullptr without one, or when the directory cannot be
// listed (the caller lists it itself, and meets the failure).
TNameListing* ScopedListing(std::string_view DiskDir) {
  if (tNameLookups.Depth == 0) return nullptr;
  if (TNameListing* listing = FindListing(DiskDir)) return listing;
  auto listing = std::make_unique<TNameListing>();
  if (!tvl::os::ListDirectoryNames(DiskDir, listing->Names)) return nullptr;
  listing->Dir = WithoutTrailingSlash(DiskDir);
  listing->Keys.reserve(listing->Names.size());
  for (const std::string& name : listing->Names)
    listing->Keys.push_back(tvl::os::NameCaseKey(name));
  tNameLookups.Listings.push_back(std::move(listing));
  return tNameLookups.Listings.back().get();
}

// The listing of the directory asked as AskedDir, once FileExists found it.
const TNameListing* ListingAsked(std::string_view AskedDir) {
  for (const auto& listing : tNameLookups.Listings)
    for (const std::string& asked : listing->Asked)
      if (asked == AskedDir) return listing.get();
  return nullptr;
}

// Whether the listing holds a file whose case key is WantedKey, still on
// disk; the last error as FileExists leaves it.
bool ListedFileExists(const TNameListing& Listing, std::string_view WantedKey, int32_t Saved) {
  for (size_t i = 0; i < Listing.Names.size(); ++i)
    if (Listing.Keys[i] == WantedKey && IsFileEntry(Listing.Dir + '/' + Listing.Names[i])) {
      tvl::os::SetLastError(Saved);
      return true;
    }
  tvl::os::SetLastError(tvl::os::kErrorFileNotFound);
  return false;
}

// The entry this thread made at Path (a file created, a name moved to)
// joins the listing of its directory. A name gone needs nothing: what a
// listing gives is checked on disk.
void NoteNameMade(std::string_view Path) {
  if (tNameLookups.Depth == 0) return;
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string_view::npos) return;
  TNameListing* listing = FindListing(slash == 0 ? Path.substr(0, 1) : Path.substr(0, slash));
  if (listing == nullptr) return;
  const std::string name(Path.substr(slash + 1));
  if (std::find(listing->Names.begin(), listing->Names.end(), name) != listing->Names.end()) return;
  listing->Keys.push_back(tvl::os::NameCaseKey(name));
  listing->Names.push_back(name);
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
    if (!TdwFileSystem::IsValidHandle(FHandle)) return;
    // Left here only on the way out of a failure, which is the one to
    // report: a file system whose close writes (a single-file database)
    // may fail it again, and a destructor must not throw.
    try {
      FFileSystem.CloseFile(FHandle);
    } catch (...) {
    }
  }
  // Closes the handle now, where a close that fails to write is the
  // caller's failure.
  void Close() { FFileSystem.CloseFile(std::exchange(FHandle, -1)); }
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
  dstGuard.Close();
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

bool TdwFileSystem::SyncDirectory(std::u16string_view) {
  return true;
}

bool TdwFileSystem::DeleteHeldFile(int32_t Handle, std::u16string_view FileName) {
  if (IsValidHandle(Handle)) CloseFile(Handle);
  return DeleteFile(FileName);
}

void TdwFileSystem::CutLongerFile(int32_t Handle, int64_t Size) {
  SetFileSize(Handle, Size);
}

bool TdwFileSystem::RenameHeldFile(int32_t& Handle, std::u16string_view OldName,
                                   std::u16string_view NewName) {
  if (IsValidHandle(Handle)) CloseFile(std::exchange(Handle, -1));
  if (!RenameFile(OldName, NewName)) return false;
  Handle = OpenFile(NewName, kFmOpenReadWrite | kFmShareExclusive);
  return true;
}

int32_t TdwFileSystem::CreateNewFile(std::u16string_view FilePath) {
  if (FileExists(FilePath)) {
    SetLastError(tvl::os::kErrorFileExists);
    return -1;
  }
  return CreateFile(FilePath);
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

int32_t TdwFileSystem::FileReadScattered(int32_t Handle, int64_t Pos,
                                         std::span<const std::span<std::byte>> Parts) {
  int64_t done = 0;
  for (std::span<std::byte> part : Parts) {
    const int32_t n = FileRead(Handle, Pos + done, part);
    if (n < 0) return done == 0 ? n : static_cast<int32_t>(done);
    done += n;
    if (static_cast<size_t>(n) < part.size()) break;
  }
  return static_cast<int32_t>(done);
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
    std::lock_guard guard(FMutex);
    while (FFiles.contains(FNext))
      Advance();
    int32_t handle = FNext;
    Advance();
    FFiles.emplace(handle, std::make_shared<TOpenFile>(std::move(AFile), FWatch, handle));
    return handle;
  }

  // The watch is forgotten before the file closes, so that it never
  // outlives the file.
  struct TOpenFile {
    TOpenFile(tvl::os::File&& AFile, tvl::os::FileWatch& AWatch, int32_t AHandle)
        : File(std::move(AFile)), Watch(AWatch), Handle(AHandle) {}
    ~TOpenFile() { Watch.Forget(Handle); }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;

    tvl::os::File File;
    tvl::os::FileWatch& Watch;
    int32_t Handle;
    // The name IsSameFile was last asked about, the base directory it was
    // resolved against and the native path it gave (empty when it gave
    // none): a writer asks about the same name before every write it
    // acknowledges, and building the path each time cost more than the
    // question.
    std::mutex AskedMutex;
    std::u16string AskedName;
    std::u16string AskedBase;
    std::string AskedPath;
  };

  // The open file of Handle; null with "invalid handle" when there is none.
  std::shared_ptr<TOpenFile> GetOpen(int32_t Handle) {
    {
      std::lock_guard guard(FMutex);
      auto it = FFiles.find(Handle);
      if (it != FFiles.end()) return it->second;
    }
    tvl::os::SetLastError(tvl::os::kErrorInvalidHandle);
    return nullptr;
  }
  std::shared_ptr<tvl::os::File> Get(int32_t Handle) {
    std::shared_ptr<TOpenFile> open = GetOpen(Handle);
    if (!open) return nullptr;
    return std::shared_ptr<tvl::os::File>(open, &open->File);
  }

  void Remove(int32_t Handle) {
    std::shared_ptr<TOpenFile> file;
    std::lock_guard guard(FMutex);
    auto it = FFiles.find(Handle);
    if (it == FFiles.end()) return;
    file = std::move(it->second);
    FFiles.erase(it);
  }

  // Keyed by handle: a handle names one open file until it closes.
  tvl::os::FileWatch& Watch() { return FWatch; }

 private:
  void Advance() { FNext = FNext == INT32_MAX ? 1 : FNext + 1; }

  tvl::os::FileWatch FWatch;  // first: outlives every open file
  std::mutex FMutex;
  std::unordered_map<int32_t, std::shared_ptr<TOpenFile>> FFiles;
  int32_t FNext = 1;
};

TdwNameLookups::TdwNameLookups() {
  ++tNameLookups.Depth;
}

TdwNameLookups::~TdwNameLookups() {
  if (--tNameLookups.Depth == 0) tNameLookups.Listings.clear();
}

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
  std::shared_ptr<THandleTable::TOpenFile> open = FHandles->GetOpen(Handle);
  if (!open) return false;
  // The name as written first: writers ask before every write they
  // acknowledge, and the search for another spelling costs a listing.
  std::lock_guard guard(open->AskedMutex);
  if (open->AskedName != FilePath || open->AskedBase != FBaseDirectory) {
    open->AskedName = FilePath;
    open->AskedBase = FBaseDirectory;
    if (!tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(FilePath)), open->AskedPath))
      open->AskedPath.clear();
  }
  const std::string& given = open->AskedPath;
  tvl::os::FileWatch& watch = FHandles->Watch();
  if (!given.empty() && watch.IsAt(Handle, open->File, given)) return true;
  std::string path;
  return DiskPath(FilePath, path) && path != given && watch.IsAt(Handle, open->File, path);
}

bool TdwOSFileSystem::IsNetworkFile(int32_t Handle) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  return file && file->OnNetworkFileSystem();
}

bool TdwOSFileSystem::DiskPath(std::u16string_view FileName, std::string& Path) {
  const std::string asked = dwUtf16ToUtf8(ExpandFileName(FileName));
  if (tNameLookups.Depth > 0) {
    // The directory as written, and a name that is not: its spelling on
    // disk from the scope's listing, the first in byte order as the
    // resolution below would pick it.
    std::string native;
    if (!tvl::os::ToNativePath(asked, native)) return false;
    tvl::os::FileStatus status;
    if (tvl::os::GetFileStatus(native, status, false)) {
      Path = std::move(native);
      return true;
    }
    const size_t slash = native.find_last_of('/');
    const std::string_view part = slash == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(native).substr(slash + 1);
    const std::string dir = native.substr(0, slash == 0 ? 1 : slash);
    // A directory this scope listed was on disk as written when it was
    // listed: like the names of its listing, it is not asked again (an open
    // of a table misses a dozen names of one directory).
    const TNameListing* listed = part.empty() ? nullptr : FindListing(dir);
    if (!part.empty() && part != "." && part != ".." &&
        (listed != nullptr || tvl::os::GetFileStatus(dir, status, false)))
      if (const TNameListing* listing = listed != nullptr ? listed : ScopedListing(dir)) {
        const std::string key = tvl::os::NameCaseKey(part);
        const std::string* best = nullptr;
        for (size_t i = 0; i < listing->Names.size(); ++i)
          if (listing->Keys[i] == key && (best == nullptr || listing->Names[i] < *best))
            best = &listing->Names[i];
        // A spelling gone since the listing is asked of the disk again.
        if (best == nullptr) {
          Path = std::move(native);
          return true;
        }
        std::string found = native.substr(0, slash + 1) + *best;
        if (tvl::os::GetFileStatus(found, status, false)) {
          Path = std::move(found);
          return true;
        }
      }
  }
  return tvl::os::ResolveNameCase(asked, Path);
}

int32_t TdwOSFileSystem::CreateFile(std::u16string_view FilePath) {
  std::string path;
  if (!DiskPath(FilePath, path)) return -1;
  tvl::os::File file;
  if (!file.Open(path, tvl::os::FileAccess::ReadWrite, tvl::os::FileCreate::CreateAlways,
                 tvl::os::FileShare::Exclusive))
    return -1;
  NoteNameMade(path);
  return FHandles->Add(std::move(file));
}

int32_t TdwOSFileSystem::CreateNewFile(std::u16string_view FilePath) {
  std::string path;
  if (!tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(FilePath)), path)) return -1;
  tvl::os::File file;
  const auto create = [&file](const std::string& Path) {
    return file.Open(Path, tvl::os::FileAccess::ReadWrite, tvl::os::FileCreate::CreateNew,
                     tvl::os::FileShare::Exclusive);
  };
  if (!create(path)) {
    // A directory spelled otherwise on the disk: the name's directory is
    // looked up as any name's.
    const int32_t error = tvl::os::GetLastError();
    if (error != tvl::os::kErrorPathNotFound && error != tvl::os::kErrorFileNotFound) return -1;
    std::string found;
    if (!DiskPath(FilePath, found) || found == path || !create(found)) return -1;
    path = std::move(found);
  }
  NoteNameMade(path);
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

namespace {

// A read of Asked bytes from Pos through Read(File): a read that returns
// fewer bytes leaves last error 38 (end of file), so that a stale lock
// violation is never taken for its reason.
template <typename TRead>
int32_t ReadKeepingError(const std::shared_ptr<tvl::os::File>& File, int64_t Pos, size_t Asked,
                         TRead Read) {
  if (!File) return -1;
  if (Pos < 0) {
    tvl::os::SetLastError(tvl::os::kErrorNegativeSeek);
    return 0;
  }
  int32_t saved = tvl::os::GetLastError();
  tvl::os::SetLastError(tvl::os::kErrorSuccess);
  int32_t n = Read(*File);
  if (n >= 0 && static_cast<size_t>(n) < Asked) {
    if (tvl::os::GetLastError() == tvl::os::kErrorSuccess)
      tvl::os::SetLastError(tvl::os::kErrorHandleEof);
  } else if (n >= 0) {
    tvl::os::SetLastError(saved);
  }
  return n;
}

}  // namespace

int32_t TdwOSFileSystem::FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) {
  return ReadKeepingError(FHandles->Get(Handle), Pos, Data.size(),
                          [&](const tvl::os::File& File) { return File.Read(Pos, Data); });
}

int32_t TdwOSFileSystem::FileReadScattered(int32_t Handle, int64_t Pos,
                                           std::span<const std::span<std::byte>> Parts) {
  size_t asked = 0;
  for (std::span<std::byte> part : Parts)
    asked += part.size();
  return ReadKeepingError(FHandles->Get(Handle), Pos, asked, [&](const tvl::os::File& File) {
    return File.ReadScattered(Pos, Parts);
  });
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
  if (dwGetFileSize(*file) > Size) Cut(*file, Size);
}

void TdwOSFileSystem::CutLongerFile(int32_t Handle, int64_t Size) {
  std::shared_ptr<tvl::os::File> file = FHandles->Get(Handle);
  if (!file) return SetFileSize(Handle, Size);  // raises for the closed file
  Cut(*file, Size);
}

void TdwOSFileSystem::Cut(const tvl::os::File& AFile, int64_t Size) {
  if (!dwSetFileSize(AFile, Size))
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
  if (!DiskPath(DirPath, path) || !tvl::os::CreateDirectory(path)) return false;
  NoteNameMade(WithoutTrailingSlash(path));
  return true;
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
  // Within a scope of name look-ups, a directory asked before is known.
  const size_t slash = path.find_last_of('/');
  if (tNameLookups.Depth > 0 && slash != std::string::npos && slash > 0)
    if (const TNameListing* listing = ListingAsked(std::string_view(path).substr(0, slash))) {
      const std::string wantedKey = tvl::os::NameCaseKey(std::string_view(path).substr(slash + 1));
      return ListedFileExists(*listing, wantedKey, saved);
    }
  size_t cut = full.size();
  while (cut > 0 && !IsDelimiter(full[cut - 1]))
    --cut;
  std::string diskDir = ".";
  if (cut > 0 && !DiskPath(std::u16string_view(full).substr(0, cut), diskDir)) return false;
  const std::string wanted = dwUtf16ToUtf8(std::u16string_view(full).substr(cut));
  const std::string wantedKey = tvl::os::NameCaseKey(wanted);
  if (TNameListing* listing = ScopedListing(diskDir)) {
    if (slash != std::string::npos && slash > 0) listing->Asked.push_back(path.substr(0, slash));
    return ListedFileExists(*listing, wantedKey, saved);
  }
  std::vector<std::string> names;
  if (!tvl::os::ListDirectoryNames(diskDir, names)) return TdwFileSystem::FileExists(FileName);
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

namespace {

// A name change as written that failed because a directory of the path is
// spelled otherwise on the disk: looked up as any name then.
bool PathSpelledOtherwise() {
  const int32_t error = tvl::os::GetLastError();
  return error == tvl::os::kErrorPathNotFound || error == tvl::os::kErrorFileNotFound;
}

}  // namespace

bool TdwOSFileSystem::DeleteHeldFile(int32_t Handle, std::u16string_view FileName) {
  // The name as written is the held file's: no other holder to look for.
  std::string path;
  if (!FHandles->Get(Handle) ||
      !tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(FileName)), path))
    return TdwFileSystem::DeleteHeldFile(Handle, FileName);
  if (tvl::os::DeleteFile(path)) {
    CloseFile(Handle);
    return true;
  }
  if (PathSpelledOtherwise()) return TdwFileSystem::DeleteHeldFile(Handle, FileName);
  const int32_t error = tvl::os::GetLastError();
  CloseFile(Handle);
  tvl::os::SetLastError(error);
  return false;
}

bool TdwOSFileSystem::RenameHeldFile(int32_t& Handle, std::u16string_view OldName,
                                     std::u16string_view NewName) {
  std::string oldPath, newPath;
  if (!FHandles->Get(Handle) ||
      !tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(OldName)), oldPath) ||
      !tvl::os::ToNativePath(dwUtf16ToUtf8(ExpandFileName(NewName)), newPath))
    return TdwFileSystem::RenameHeldFile(Handle, OldName, NewName);
  if (tvl::os::RenameFile(oldPath, newPath)) {
    NoteNameMade(newPath);
    return true;
  }
  return PathSpelledOtherwise() && TdwFileSystem::RenameHeldFile(Handle, OldName, NewName);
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
  if (!HoldIfUnused(oldPath, probe) || !tvl::os::RenameFile(oldPath, newPath)) return false;
  NoteNameMade(newPath);
  return true;
}

bool TdwOSFileSystem::SyncDirectory(std::u16string_view DirPath) {
  std::string path;
  if (!DiskPath(DirPath.empty() ? std::u16string_view(u".") : DirPath, path)) return false;
  return tvl::os::SyncDirectory(path);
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

// ---------------------------------------------------------------------------
// Files in memory.

namespace {

// The name as this file system keeps it: one kind of delimiter, none at
// the end.
std::u16string MemoryKey(std::u16string_view Name) {
  std::u16string key(Name);
  std::replace(key.begin(), key.end(), u'\\', u'/');
  while (key.size() > 1 && key.back() == u'/')
    key.pop_back();
  return key;
}

// The time of now, packed as a listing gives it.
int32_t PackedNow() {
  return tvl::os::DosDateTime(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

std::u16string_view DirectoryPart(std::u16string_view Key) {
  const size_t cut = Key.rfind(u'/');
  return cut == std::u16string_view::npos ? std::u16string_view() : Key.substr(0, cut);
}

}  // namespace

struct TdwMemoryFileSystem::TState {
  struct TRange {
    int32_t Handle;
    int64_t Start;
    int64_t End;
  };
  struct TFile {
    std::vector<std::byte> Data;
    tvl::os::File Disk;  // open once the file has spilled
    int32_t Opens = 0;
    bool Exclusive = false;
    std::vector<TRange> Locks;
    int32_t Time = PackedNow();  // of the last change, packed as a listing gives it
    int64_t Size() const { return Disk.IsOpen() ? Disk.Size() : static_cast<int64_t>(Data.size()); }
  };
  struct TOpen {
    std::shared_ptr<TFile> File;
    bool Exclusive;
  };
  struct TEntry {
    std::u16string Key;
    std::shared_ptr<TFile> File;
  };

  std::u16string Directory;
  std::u16string Root;  // MemoryKey of Directory
  std::u16string SpillDirectory;
  int64_t Bound;
  std::mutex Lock;
  int64_t InMemory = 0;
  std::vector<TEntry> Files;
  std::vector<std::u16string> Directories;    // keys of the directories below Root
  std::vector<std::shared_ptr<TOpen>> Opens;  // by handle

  static bool Fail(int32_t Error) { return FailWith(Error, false); }
  template <typename T>
  static T FailWith(int32_t Error, T Result) {
    tvl::os::SetLastError(Error);
    return Result;
  }
  // The directory of Key as it was made (its case may differ); nullptr
  // when there is none.
  const std::u16string* Dir(std::u16string_view Key) const {
    if (Key == Root) return &Root;
    for (const std::u16string& d : Directories)
      if (d == Key) return &d;
    const std::u16string wanted = CaseKey(Key);
    if (CaseKey(Root) == wanted) return &Root;
    for (const std::u16string& d : Directories)
      if (CaseKey(d) == wanted) return &d;
    return nullptr;
  }
  bool KnowsDirectory(std::u16string_view Key) const { return Dir(Key) != nullptr; }
  // Key with its directory as it was made; empty when the directory is
  // unknown.
  std::u16string Canonical(std::u16string_view Key) const {
    const std::u16string_view dir = DirectoryPart(Key);
    const std::u16string* made = Dir(dir);
    return made == nullptr ? std::u16string() : *made + std::u16string(Key.substr(dir.size()));
  }
  std::vector<TEntry>::iterator Find(std::u16string_view Key) {
    auto it =
        std::find_if(Files.begin(), Files.end(), [&](const TEntry& E) { return E.Key == Key; });
    if (it != Files.end()) return it;
    const std::u16string wanted = CaseKey(Key);
    return std::find_if(Files.begin(), Files.end(),
                        [&](const TEntry& E) { return CaseKey(E.Key) == wanted; });
  }

  std::shared_ptr<TOpen> Opened(int32_t Handle) const {
    if (Handle < 0 || static_cast<size_t>(Handle) >= Opens.size()) return nullptr;
    return Opens[static_cast<size_t>(Handle)];
  }
  int32_t AddOpen(std::shared_ptr<TFile> File, bool Exclusive) {
    ++File->Opens;
    File->Exclusive = File->Exclusive || Exclusive;
    auto open = std::make_shared<TOpen>(TOpen{std::move(File), Exclusive});
    for (size_t i = 0; i < Opens.size(); ++i)
      if (!Opens[i]) {
        Opens[i] = std::move(open);
        return static_cast<int32_t>(i);
      }
    Opens.push_back(std::move(open));
    return static_cast<int32_t>(Opens.size() - 1);
  }
  // Moves File to a file on disk that has no name, so that nothing is left
  // behind whatever becomes of the process.
  bool Spill(TFile& File) {
    std::string dir = dwUtf16ToUtf8(SpillDirectory);
    if (dir.empty()) dir = tvl::os::TempDirectory();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string path;
    tvl::os::File disk;
    bool opened = false;
    for (int attempt = 0; attempt < 16 && !opened; ++attempt) {
      path = dir + "~tdbspill" + std::to_string(tvl::os::Random(0x7FFFFFFF));
      opened = disk.Open(path, tvl::os::FileAccess::ReadWrite, tvl::os::FileCreate::CreateNew);
      if (!opened && tvl::os::GetLastError() != tvl::os::kErrorFileExists) return false;
    }
    if (!opened) return false;
    tvl::os::DeleteFile(path);
    if (!File.Data.empty() && disk.Write(0, File.Data) != static_cast<int32_t>(File.Data.size()))
      return false;
    InMemory -= static_cast<int64_t>(File.Data.size());
    std::vector<std::byte>().swap(File.Data);
    File.Disk = std::move(disk);
    return true;
  }
};

TdwMemoryFileSystem::TdwMemoryFileSystem(std::u16string_view Directory,
                                         std::u16string_view SpillDirectory, int64_t Bound)
    : FState(std::make_unique<TState>()) {
  FState->Directory = Directory;
  FState->Root = MemoryKey(Directory);
  FState->SpillDirectory = SpillDirectory;
  FState->Bound = Bound;
}

TdwMemoryFileSystem::~TdwMemoryFileSystem() = default;

const std::u16string& TdwMemoryFileSystem::Directory() const {
  return FState->Directory;
}

void TdwMemoryFileSystem::SetSpillDirectory(std::u16string_view Value) {
  std::lock_guard guard(FState->Lock);
  FState->SpillDirectory = Value;
}

int64_t TdwMemoryFileSystem::Bound() const {
  return FState->Bound;
}

void TdwMemoryFileSystem::SetBound(int64_t Value) {
  std::lock_guard guard(FState->Lock);
  FState->Bound = Value;
}

int64_t TdwMemoryFileSystem::BytesInMemory() {
  std::lock_guard guard(FState->Lock);
  return FState->InMemory;
}

bool TdwMemoryFileSystem::Holds(std::u16string_view Directory) const {
  // Asked for every file a table touches: compared in place.
  const std::u16string& root = FState->Root;
  if (Directory.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i)
    if (Directory[i] != root[i] && !(IsDelimiter(Directory[i]) && root[i] == u'/')) return false;
  const std::u16string_view rest = Directory.substr(root.size());
  return rest.empty() || IsDelimiter(rest.front());
}

void TdwMemoryFileSystem::SetLastError(int32_t Value) {
  tvl::os::SetLastError(Value);
}

int32_t TdwMemoryFileSystem::GetLastError() {
  return tvl::os::GetLastError();
}

std::u16string TdwMemoryFileSystem::ExpandFileName(std::u16string_view FileName) {
  return dwExpandRelativePath(FState->Directory, FileName);
}

int32_t TdwMemoryFileSystem::CreateFile(std::u16string_view FilePath) {
  const std::u16string key = MemoryKey(ExpandFileName(FilePath));
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  if (auto it = st.Find(key); it != st.Files.end()) {
    TState::TFile& file = *it->File;
    if (file.Opens > 0) return TState::FailWith(tvl::os::kErrorSharingViolation, -1);
    st.InMemory -= static_cast<int64_t>(file.Data.size());
    std::vector<std::byte>().swap(file.Data);
    file.Disk.Close();
    file.Time = PackedNow();
    return st.AddOpen(it->File, true);
  }
  std::u16string canonical = st.Canonical(key);
  if (canonical.empty()) return TState::FailWith(tvl::os::kErrorPathNotFound, -1);
  auto file = std::make_shared<TState::TFile>();
  st.Files.push_back({std::move(canonical), file});
  return st.AddOpen(std::move(file), true);
}

int32_t TdwMemoryFileSystem::OpenFile(std::u16string_view FilePath, int32_t Mode) {
  const std::u16string key = MemoryKey(ExpandFileName(FilePath));
  const bool exclusive = PhysicallyExclusive() || (Mode & 0x70) != kFmShareDenyNone;
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  auto it = st.Find(key);
  if (it == st.Files.end()) return TState::FailWith(tvl::os::kErrorFileNotFound, -1);
  if (it->File->Exclusive || (exclusive && it->File->Opens > 0))
    return TState::FailWith(tvl::os::kErrorSharingViolation, -1);
  return st.AddOpen(it->File, exclusive);
}

int32_t TdwMemoryFileSystem::FileRead(int32_t Handle, int64_t Pos, std::span<std::byte> Data) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  if (!open) return TState::FailWith(tvl::os::kErrorInvalidHandle, -1);
  TState::TFile& file = *open->File;
  if (file.Disk.IsOpen()) return file.Disk.Read(Pos, Data);
  if (Pos < 0 || Pos >= static_cast<int64_t>(file.Data.size())) return 0;
  const size_t count = std::min(Data.size(), file.Data.size() - static_cast<size_t>(Pos));
  // A read is at most one page or record; a 32-bit count holds it.
  std::copy_n(file.Data.begin() + Pos, count, Data.begin());
  if (count < Data.size()) tvl::os::SetLastError(tvl::os::kErrorHandleEof);
  return static_cast<int32_t>(count);
}

int32_t TdwMemoryFileSystem::FileWrite(int32_t Handle, int64_t Pos,
                                       std::span<const std::byte> Data) {
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  const std::shared_ptr<TState::TOpen> open = st.Opened(Handle);
  if (!open) return TState::FailWith(tvl::os::kErrorInvalidHandle, -1);
  if (Pos < 0) return TState::FailWith(tvl::os::kErrorNegativeSeek, -1);
  TState::TFile& file = *open->File;
  const int64_t end = Pos + static_cast<int64_t>(Data.size());
  if (!file.Disk.IsOpen() && end > static_cast<int64_t>(file.Data.size())) {
    const int64_t growth = end - static_cast<int64_t>(file.Data.size());
    if (st.InMemory + growth > st.Bound) {
      if (!st.Spill(file)) return -1;
    } else {
      file.Data.resize(static_cast<size_t>(end));
      st.InMemory += growth;
    }
  }
  file.Time = PackedNow();
  if (file.Disk.IsOpen()) return file.Disk.Write(Pos, Data);
  std::copy(Data.begin(), Data.end(), file.Data.begin() + Pos);
  return static_cast<int32_t>(Data.size());
}

int64_t TdwMemoryFileSystem::GetFileSize(int32_t Handle) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  const int64_t size = open ? open->File->Size() : -1;
  if (size < 0)
    throw EInOutError(u"Cannot tell the size of a file held in memory",
                      open ? tvl::os::GetLastError() : tvl::os::kErrorInvalidHandle);
  return size;
}

void TdwMemoryFileSystem::SetFileSize(int32_t Handle, int64_t Size) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  if (!open) throw EInOutError(u"Cannot cut a file held in memory", tvl::os::kErrorInvalidHandle);
  TState::TFile& file = *open->File;
  if (file.Disk.IsOpen()) {
    if (Size < file.Disk.Size() && !file.Disk.SetSize(Size))
      throw EInOutError(u"Cannot cut a file held in memory", tvl::os::GetLastError());
    return;
  }
  if (Size >= 0 && Size < static_cast<int64_t>(file.Data.size())) {
    FState->InMemory -= static_cast<int64_t>(file.Data.size()) - Size;
    file.Data.resize(static_cast<size_t>(Size));
  }
}

bool TdwMemoryFileSystem::EndOfFile(int32_t Handle, int64_t Pos) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  return !open || Pos >= open->File->Size();
}

void TdwMemoryFileSystem::CloseFile(int32_t Handle) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  if (!open) return;
  TState::TFile& file = *open->File;
  --file.Opens;
  if (open->Exclusive) file.Exclusive = false;
  std::erase_if(file.Locks, [&](const TState::TRange& R) { return R.Handle == Handle; });
  FState->Opens[static_cast<size_t>(Handle)].reset();
}

int32_t TdwMemoryFileSystem::LockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  if (!open) return TState::FailWith(tvl::os::kErrorInvalidHandle, -1);
  if (StartPos < 0 || EndPos <= StartPos)
    return TState::FailWith(tvl::os::kErrorInvalidParameter, -1);
  std::vector<TState::TRange>& locks = open->File->Locks;
  if (std::any_of(locks.begin(), locks.end(),
                  [&](const TState::TRange& R) { return R.Start < EndPos && StartPos < R.End; }))
    return TState::FailWith(tvl::os::kErrorLockViolation, 0);
  locks.push_back({Handle, StartPos, EndPos});
  return 1;
}

void TdwMemoryFileSystem::UnlockFile(int32_t Handle, int64_t StartPos, int64_t EndPos, bool) {
  std::lock_guard guard(FState->Lock);
  const std::shared_ptr<TState::TOpen> open = FState->Opened(Handle);
  if (!open) return;
  std::vector<TState::TRange>& locks = open->File->Locks;
  auto it = std::find_if(locks.begin(), locks.end(), [&](const TState::TRange& R) {
    return R.Handle == Handle && R.Start == StartPos && R.End == EndPos;
  });
  if (it != locks.end()) locks.erase(it);
}

bool TdwMemoryFileSystem::CreateDir(std::u16string_view DirPath) {
  const std::u16string key = MemoryKey(ExpandFileName(DirPath));
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  if (st.KnowsDirectory(key) || st.Find(key) != st.Files.end())
    return TState::Fail(tvl::os::kErrorAlreadyExists);
  std::u16string canonical = st.Canonical(key);
  if (canonical.empty()) return TState::Fail(tvl::os::kErrorPathNotFound);
  st.Directories.push_back(std::move(canonical));
  return true;
}

bool TdwMemoryFileSystem::RemoveDir(std::u16string_view DirPath) {
  const std::u16string key = MemoryKey(ExpandFileName(DirPath));
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  const std::u16string* made = st.Dir(key);
  if (made == nullptr || made == &st.Root) return TState::Fail(tvl::os::kErrorPathNotFound);
  const std::u16string dir = *made;
  auto it = std::find(st.Directories.begin(), st.Directories.end(), dir);
  auto inside = [&](std::u16string_view Key) { return DirectoryPart(Key) == dir; };
  if (std::any_of(st.Files.begin(), st.Files.end(),
                  [&](const TState::TEntry& E) { return inside(E.Key); }) ||
      std::any_of(st.Directories.begin(), st.Directories.end(), inside))
    return TState::Fail(tvl::os::kErrorDirNotEmpty);
  st.Directories.erase(it);
  return true;
}

class TdwMemoryFileSystem::TFindState : public TdwFindState {
 public:
  std::vector<TdwFindFileRec> Entries;
  size_t Next = 0;
};

bool TdwMemoryFileSystem::FindFirstFile(std::u16string_view Path, int32_t Attr,
                                        TdwFindFileRec& FindFileRec) {
  const std::u16string key = MemoryKey(ExpandFileName(Path));
  auto state = std::make_unique<TFindState>();
  FindFileRec.ExcludeAttr = ~Attr & (kFaHidden | kFaSysFile | kFaDirectory);
  {
    std::lock_guard guard(FState->Lock);
    TState& st = *FState;
    const std::u16string_view mask = std::u16string_view(key).substr(DirectoryPart(key).size() + 1);
    auto add = [&](std::u16string_view Name, int64_t Size, int32_t EntryAttr, int32_t Time) {
      TdwFindFileRec rec;
      rec.Name = Name;
      rec.Size = Size;
      rec.Attr = EntryAttr;
      rec.Time = Time;
      state->Entries.push_back(std::move(rec));
    };
    const std::u16string* dir = st.Dir(DirectoryPart(key));
    if (dir == nullptr) {
      // This file system's own directory, asked for by its name.
      if ((Attr & kFaDirectory) != 0 && key == st.Root) {
        add(mask, 0, kFaDirectory, 0);
      } else {
        FindFileRec.FindHandle.reset();
        return TState::Fail(tvl::os::kErrorPathNotFound);
      }
    } else {
      const size_t cut = dir->size() + 1;
      for (const TState::TEntry& e : st.Files)
        if (DirectoryPart(e.Key) == *dir && dwMatchesFileMask(mask, e.Key.substr(cut)))
          add(std::u16string_view(e.Key).substr(cut), e.File->Size(), kFaArchive, e.File->Time);
      if ((Attr & kFaDirectory) != 0)
        for (const std::u16string& d : st.Directories)
          if (DirectoryPart(d) == *dir && dwMatchesFileMask(mask, d.substr(cut)))
            add(std::u16string_view(d).substr(cut), 0, kFaDirectory, PackedNow());
    }
  }
  if (state->Entries.empty()) {
    FindFileRec.FindHandle.reset();
    return TState::Fail(tvl::os::kErrorFileNotFound);
  }
  std::sort(state->Entries.begin(), state->Entries.end(),
            [](const TdwFindFileRec& A, const TdwFindFileRec& B) { return A.Name < B.Name; });
  FindFileRec.FindHandle = std::move(state);
  return FindNextFile(FindFileRec);
}

bool TdwMemoryFileSystem::FindNextFile(TdwFindFileRec& FindFileRec) {
  auto* state = dynamic_cast<TFindState*>(FindFileRec.FindHandle.get());
  if (state == nullptr || state->Next >= state->Entries.size())
    return TState::Fail(tvl::os::kErrorNoMoreFiles);
  const TdwFindFileRec& entry = state->Entries[state->Next++];
  FindFileRec.Name = entry.Name;
  FindFileRec.Size = entry.Size;
  FindFileRec.Attr = entry.Attr;
  FindFileRec.Time = entry.Time;
  return true;
}

void TdwMemoryFileSystem::FindFileClose(TdwFindFileRec& FindFileRec) {
  FindFileRec.FindHandle.reset();
}

bool TdwMemoryFileSystem::FileExists(std::u16string_view FileName) {
  const std::u16string key = MemoryKey(ExpandFileName(FileName));
  std::lock_guard guard(FState->Lock);
  return FState->Find(key) != FState->Files.end() || TState::Fail(tvl::os::kErrorFileNotFound);
}

bool TdwMemoryFileSystem::DeleteFile(std::u16string_view FileName) {
  const std::u16string key = MemoryKey(ExpandFileName(FileName));
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  auto it = st.Find(key);
  if (it == st.Files.end()) return TState::Fail(tvl::os::kErrorFileNotFound);
  if (it->File->Opens > 0) return TState::Fail(tvl::os::kErrorSharingViolation);
  st.InMemory -= static_cast<int64_t>(it->File->Data.size());
  st.Files.erase(it);
  return true;
}

int32_t TdwMemoryFileSystem::Clear() {
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  std::erase_if(st.Files, [&](const TState::TEntry& E) {
    if (E.File->Opens > 0) return false;
    st.InMemory -= static_cast<int64_t>(E.File->Data.size());
    return true;
  });
  return 0;
}

bool TdwMemoryFileSystem::RenameFile(std::u16string_view OldName, std::u16string_view NewName) {
  const std::u16string from = MemoryKey(ExpandFileName(OldName));
  const std::u16string to = MemoryKey(ExpandFileName(NewName));
  std::lock_guard guard(FState->Lock);
  TState& st = *FState;
  auto it = st.Find(from);
  if (it == st.Files.end()) return TState::Fail(tvl::os::kErrorFileNotFound);
  if (it->File->Opens > 0) return TState::Fail(tvl::os::kErrorSharingViolation);
  if (auto target = st.Find(to); target != st.Files.end() && target != it)
    return TState::Fail(tvl::os::kErrorAlreadyExists);
  std::u16string canonical = st.Canonical(to);
  if (canonical.empty()) return TState::Fail(tvl::os::kErrorPathNotFound);
  it->Key = std::move(canonical);
  return true;
}

}  // namespace tdb
