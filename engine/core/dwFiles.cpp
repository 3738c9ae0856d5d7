/*
 * Does path arithmetic on UTF-16 text, creates and clears directories, and wraps the platform's
 * file size, lock, error and time calls. The path routines work on strings alone; those that reach
 * the disk convert the path to UTF-8 first. Failures of the directory routines leave their reason
 * in the last error, so callers must read it before another system call replaces it. Clearing
 * checks the path twice, as text and in native form, before ClearTree deletes anything.
 */
#include "engine/core/dwFiles.h"

#include <string>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

constexpr char16_t kDelimiter = u'\\';

bool IsPathDelimiter(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsDelimiterOrColon(char16_t c) {
  return IsPathDelimiter(c) || c == u':';
}

bool HasDriveLetter(std::u16string_view Path) {
  return Path.size() >= 2 && Path[1] == u':' &&
         ((Path[0] >= u'A' && Path[0] <= u'Z') || (Path[0] >= u'a' && Path[0] <= u'z'));
}

// Index of the last delimiter or colon; npos when there is none.
size_t LastDelimiter(std::u16string_view Path) {
  for (size_t i = Path.size(); i-- > 0;)
    if (IsDelimiterOrColon(Path[i])) return i;
  return std::u16string_view::npos;
}

std::u16string IncludeTrailingDelimiter(std::u16string_view Path) {
  std::u16string result(Path);
  // An empty path stays empty, so a name joined to it stays relative instead of starting at the
  // root.
  if (!result.empty() && !IsPathDelimiter(result.back())) result += kDelimiter;
  return result;
}

// A root, a drive alone or a share alone: nothing above it to create.
bool IsRootLike(std::u16string_view Path) {
  if (Path.empty()) return true;
  if (Path.size() == 2 && HasDriveLetter(Path)) return true;
  if (Path.find_first_not_of(u"\\/") == std::u16string_view::npos) return true;
  // One delimiter after the leading pair still means a share: "\\srv\data" counts 1 and is
  // root-like, "\\srv\data\x" counts 2 and is not.
  if (Path.size() > 2 && IsPathDelimiter(Path[0]) && IsPathDelimiter(Path[1])) {
    size_t delimiters = 0;
    for (size_t i = 2; i < Path.size(); ++i)
      if (IsPathDelimiter(Path[i])) ++delimiters;
    return delimiters <= 1;  // \\server or \\server\share
  }
  return false;
}

// True when the absolute disk path names "/" once "." and ".." are applied.
bool IsDiskRoot(std::string_view Native) {
  // Serves as a stack of names: "/tmp/.." pushes "tmp" and pops it again, so nothing is left and
  // the path is the root. A ".." on an empty stack is ignored.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < Native.size()) {
    size_t end = Native.find('/', i);
    if (end == std::string_view::npos) end = Native.size();
    std::string_view part = Native.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  return parts.empty();
}

[[noreturn]] void RaiseInOut(std::u16string_view Template, const std::string& DiskName) {
  // Read first, before building the message can replace the code of the failed call.
  int32_t code = tvl::os::GetLastError();
  throw EInOutError(Format(Template, {dwUtf8ToUtf16(DiskName)}), code);
}

// Clears the directory DiskDir. Without FollowLink a DiskDir that has become
// a symbolic link since its parent was listed is refused, never entered.
bool ClearTree(const std::string& DiskDir, bool Recurse, bool FollowLink) {
  std::vector<tvl::os::DirEntry> entries;
  if (!tvl::os::ListDirectory(DiskDir, entries, FollowLink)) return false;
  for (const tvl::os::DirEntry& entry : entries) {
    if (entry.Name.empty() || entry.Name[0] == '.') continue;  // hidden
    if (entry.IsDirectory && !Recurse) continue;
    std::string full = DiskDir;
    // back() needs a non-empty DiskDir. dwClearDirectory ensures that, since IsDiskRoot is also
    // true for an empty path.
    if (full.back() != '/') full += '/';
    full += entry.Name;
    // A link is deleted as an entry even when it leads to a directory, so only entries listed as
    // real directories reach the recursion below.
    if (entry.IsSymlink || !entry.IsDirectory) {
      if (!tvl::os::DeleteFile(full) && tvl::os::GetLastError() != tvl::os::kErrorFileNotFound)
        RaiseInOut(u"Cannot delete file \"%s\".", full);
      continue;
    }
    // A failed listing is not reported here: RemoveDirectory is tried next, and its failure
    // raises.
    ClearTree(full, true, false);
    if (!tvl::os::RemoveDirectory(full)) RaiseInOut(u"Cannot remove directory \"%s\".", full);
  }
  return true;
}

}  // namespace

std::u16string dwExtractFileDir(std::u16string_view Path) {
  size_t i = LastDelimiter(Path);
  if (i == std::u16string_view::npos) return {};
  // For "C:\a" the delimiter at index 2 is kept because a colon precedes it, giving "C:\" rather
  // than the drive alone.
  if (IsPathDelimiter(Path[i]) && i > 0 && !IsDelimiterOrColon(Path[i - 1]))
    return std::u16string(Path.substr(0, i));
  return std::u16string(Path.substr(0, i + 1));
}

bool dwIsAbsolutePath(std::u16string_view Path) {
  return !Path.empty() && (IsPathDelimiter(Path[0]) || HasDriveLetter(Path));
}

std::u16string dwExpandRelativePath(std::u16string_view Base, std::u16string_view FileName) {
  if (FileName.empty()) return IncludeTrailingDelimiter(Base);
  if (dwIsAbsolutePath(FileName)) return std::u16string(FileName);
  // Drop the trailing delimiter of Base unless it is the delimiter of a root.
  std::u16string dir(Base);
  if (!dir.empty() && IsPathDelimiter(dir.back()) && dir.size() > 1 &&
      !IsDelimiterOrColon(dir[dir.size() - 2]))
    dir.pop_back();
  std::u16string_view rest = FileName;
  if (rest.size() >= 2 && rest[0] == u'.' && IsPathDelimiter(rest[1])) rest.remove_prefix(2);
  // Base "C:\a\b" with "..\..\..\x" climbs to "C:\a", then to "C:\", which is its own parent, and
  // gives "C:\x". Base "a" with "..\..\x" is empty after one step, so "..\x" is returned.
  while (!dir.empty() && rest.size() >= 3 && rest[0] == u'.' && rest[1] == u'.' &&
         IsPathDelimiter(rest[2])) {
    dir = dwExtractFileDir(dir);
    rest.remove_prefix(3);
  }
  if (dir.empty()) return std::u16string(rest);
  return IncludeTrailingDelimiter(dir) + std::u16string(rest);
}

// Path must not view any of the three outputs, because Dir is written while Path is still being
// read. "C:\a.b\c.tar.gz" splits into "C:\a.b\", "c.tar" and ".gz".
void dwSplitFileName(std::u16string_view Path, std::u16string& Dir, std::u16string& BaseName,
                     std::u16string& Ext) {
  size_t i = LastDelimiter(Path);
  size_t nameStart = i == std::u16string_view::npos ? 0 : i + 1;
  Dir.assign(Path.substr(0, nameStart));
  std::u16string_view name = Path.substr(nameStart);
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) {
    BaseName.assign(name);
    Ext.clear();
  } else {
    BaseName.assign(name.substr(0, dot));
    Ext.assign(name.substr(dot));
  }
}

std::u16string dwExtractFileBaseName(std::u16string_view Path) {
  std::u16string dir, baseName, ext;
  dwSplitFileName(Path, dir, baseName, ext);
  return baseName;
}

std::u16string dwComposeFileName(std::u16string_view Dir, std::u16string_view FileName,
                                 std::u16string_view Ext) {
  return IncludeTrailingDelimiter(Dir) + dwExtractFileBaseName(FileName) + std::u16string(Ext);
}

bool dwDirectoryExists(std::u16string_view Path) {
  tvl::os::FileStatus status;
  return tvl::os::GetFileStatus(dwUtf16ToUtf8(Path), status) && status.IsDirectory;
}

bool dwIsExistingFile(std::u16string_view Name) {
  tvl::os::FileStatus status;
  return tvl::os::GetFileStatus(dwUtf16ToUtf8(Name), status) && !status.IsDirectory;
}

// Recurses up to the nearest existing or root-like ancestor, then creates the missing levels from
// the top down as the calls return.
bool dwForceDirectories(std::u16string_view Dir) {
  std::u16string_view path = Dir;
  if (!path.empty() && IsPathDelimiter(path.back())) path.remove_suffix(1);
  if (IsRootLike(path) || dwDirectoryExists(path)) return true;
  std::u16string parent = dwExtractFileDir(path);
  // A path that is its own parent would recurse forever. "C:\\" can get here: one delimiter is
  // stripped, and the parent of "C:\" is "C:\" itself.
  if (parent == path) return true;
  if (!dwForceDirectories(parent)) return false;
  if (tvl::os::CreateDirectory(dwUtf16ToUtf8(path))) return true;
  // Another process may have made it in the meantime.
  return tvl::os::GetLastError() == tvl::os::kErrorAlreadyExists && dwDirectoryExists(path);
}

bool dwClearDirectory(std::u16string_view Dir, bool Recurse) {
  // IsRootLike knows "C:" but not "C:\", so a drive root is tested separately.
  if (!dwIsAbsolutePath(Dir) || IsRootLike(Dir) ||
      (Dir.size() == 3 && HasDriveLetter(Dir) && IsPathDelimiter(Dir[2]))) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return false;
  }
  std::string native;
  if (!tvl::os::ToNativePath(dwUtf16ToUtf8(Dir), native)) return false;
  // The text test above lets "/tmp/.." through; IsDiskRoot applies the ".." parts and catches it.
  if (IsDiskRoot(native)) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return false;
  }
  if (!dwDirectoryExists(Dir)) return false;
  return ClearTree(native, Recurse, true);
}

int64_t dwGetFileSize(const tvl::os::File& Handle) {
  int64_t size = Handle.Size();
  if (size < 0) {
    int32_t code = tvl::os::GetLastError();
    throw EInOutError(Format(u"Windows cannot determine file size (%d).", {code}), code);
  }
  return size;
}

bool dwSetFileSize(const tvl::os::File& Handle, int64_t Size) {
  return Handle.SetSize(Size);
}

bool dwLockFile(tvl::os::File& Handle, int32_t StartPos, int32_t EndPos, bool WriteLock) {
  (void)WriteLock;  // every lock is exclusive
  // The check keeps the length passed to Lock at 1 or more. EndPos is exclusive: 100 to 150 locks
  // 50 bytes.
  if (StartPos < 0 || EndPos <= StartPos) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return false;
  }
  return Handle.Lock(StartPos, static_cast<int64_t>(EndPos) - StartPos);
}

bool dwUnlockFile(tvl::os::File& Handle, int32_t StartPos, int32_t EndPos, bool WriteLock) {
  (void)WriteLock;
  if (StartPos < 0 || EndPos <= StartPos) {
    tvl::os::SetLastError(tvl::os::kErrorInvalidParameter);
    return false;
  }
  return Handle.Unlock(StartPos, static_cast<int64_t>(EndPos) - StartPos);
}

int32_t dwGetLastError() {
  return tvl::os::GetLastError();
}

void dwSetLastError(int32_t Code) {
  tvl::os::SetLastError(Code);
}

// Take elapsed time by unsigned subtraction, which survives the wrap: from 4294967290 to 4 is 10.
uint32_t dwGetTickCount() {
  return tvl::os::GetTickCount();
}

void dwSleep(uint32_t Milliseconds) {
  tvl::os::Sleep(Milliseconds);
}

}  // namespace tdb
