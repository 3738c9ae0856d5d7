/*
 * Turns caller paths into native ones and runs directory, status, rename and link operations on
 * them through POSIX calls. Functions that take a file or directory path first pass it through
 * ToNativePath, and failures end up as a code in the thread's last error, usually by way of
 * detail::SetLastErrorForPath. Both listing functions share one directory walk and differ in what
 * they do per entry. Case-insensitive lookup joins the halves: ResolveNameCase walks a path by
 * component and compares directory names by the upper-case keys that NameCaseKey builds from
 * decoded UTF-8.
 */
#include "platform/os/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/locale/Collation.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/OsInternal.h"

namespace tvl::os {

namespace detail {

// ENOENT does not tell whether the last name or a directory before it is missing, so the parent is
// examined to choose between the two codes. Errno comes in by value because the stat below may
// overwrite the global one.
int32_t SetLastErrorForPath(const std::string& Native, int Errno) {
  if (Errno != ENOENT) {
    SetLastError(ErrorFromErrno(Errno));
    return GetLastError();
  }
  std::string parent;
  // The parent of "x" is ".", that of "/x" is "/", and that of "a/b/x" is "a/b".
  size_t slash = Native.find_last_of('/');
  if (slash == std::string::npos)
    parent = ".";
  else if (slash == 0)
    parent = "/";
  else
    parent = Native.substr(0, slash);
  struct stat st;
  bool parentIsDir = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  SetLastError(parentIsDir ? kErrorFileNotFound : kErrorPathNotFound);
  return GetLastError();
}

}  // namespace detail

namespace {

bool IsDelimiter(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// IsSymlink can come out true only when st was filled without following links; a followed link has
// its target's mode here.
void FillStatus(const struct stat& st, FileStatus& Status) {
  Status.IsDirectory = S_ISDIR(st.st_mode);
  Status.IsSymlink = S_ISLNK(st.st_mode);
  Status.Size = Status.IsDirectory ? 0 : static_cast<int64_t>(st.st_size);
  Status.ModifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace

bool ToNativePath(std::string_view Path, std::string& Native) {
  if (Path.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  if (Path.find('\0') != std::string_view::npos) {
    SetLastError(kErrorInvalidName);
    return false;
  }
  // The test looks at two characters alone, so a relative name such as "a:b" is refused as well.
  if (Path.size() >= 2 && IsAsciiLetter(Path[0]) && Path[1] == ':') {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  // At least one of the two must be a backslash: "\\srv" and "/\srv" are refused, while "//srv"
  // passes as an ordinary absolute path.
  if (Path.size() >= 2 && IsDelimiter(Path[0]) && IsDelimiter(Path[1]) &&
      (Path[0] == '\\' || Path[1] == '\\')) {
    SetLastError(kErrorBadNetPath);
    return false;
  }
  // Native is written only after every check has passed, so a refused path leaves the caller's
  // string as it was.
  Native.assign(Path);
  for (char& c : Native)
    if (c == '\\') c = '/';
  return true;
}

bool GetFileStatus(std::string_view Path, FileStatus& Status, bool FollowLinks) {
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  struct stat st;
  // A link whose target is gone fails with stat but succeeds with lstat.
  int rc = FollowLinks ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  if (rc != 0) {
    detail::SetLastErrorForPath(native, errno);
    return false;
  }
  FillStatus(st, Status);
  return true;
}

namespace {

// Calls Visit(dirFd, name) for every entry of Directory but "." and "..".
template <typename TVisit>
bool ForEachEntry(std::string_view Directory, bool FollowLink, TVisit&& Visit) {
  std::string native;
  if (!ToNativePath(Directory, native)) return false;
  // O_NOFOLLOW concerns the last component only; links earlier in the path are still followed.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW);
  int fd = ::open(native.c_str(), flags);
  if (fd < 0) {
    // A link refused by O_NOFOLLOW and a name that is no directory both get the same "directory"
    // error.
    if (errno == ELOOP || errno == ENOTDIR)
      SetLastError(kErrorDirectory);
    else
      detail::SetLastErrorForPath(native, errno);
    return false;
  }
  // On success the stream owns fd and closedir releases it; on failure fd still belongs to this
  // function and must be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Recorded before close, which may change errno.
    SetLastErrorFromErrno();
    ::close(fd);
    return false;
  }
  int dirFd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every round because Visit's own system calls may leave it set.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    Visit(dirFd, d->d_name);
  }
  // Saved before closedir can overwrite it.
  int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) {
    SetLastError(ErrorFromErrno(readErr));
    return false;
  }
  return true;
}

}  // namespace

bool ListDirectory(std::string_view Directory, std::vector<DirEntry>& Entries, bool FollowLink) {
  // The old contents go even when the listing then fails; after a read error part way, Entries
  // holds what was visited until then.
  Entries.clear();
  return ForEachEntry(Directory, FollowLink, [&](int dirFd, const char* name) {
    struct stat st;
    // An entry removed since readdir saw it is no longer there to report.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    DirEntry entry;
    entry.Name.assign(name);
    entry.IsSymlink = S_ISLNK(st.st_mode);
    // The target's status replaces the link's, so size, time and kind describe what the link leads
    // to. For a dangling link the second call fails and st stays the link's own: no directory,
    // size 0, the link's time.
    if (entry.IsSymlink) {
      struct stat target;
      if (::fstatat(dirFd, name, &target, 0) == 0) st = target;
    }
    entry.IsDirectory = S_ISDIR(st.st_mode);
    entry.Size = entry.IsDirectory || S_ISLNK(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    entry.ModifiedTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    Entries.push_back(std::move(entry));
  });
}

bool ListDirectoryNames(std::string_view Directory, std::vector<std::string>& Names) {
  Names.clear();
  // The name is copied at once, since readdir may reuse its buffer for the next entry.
  return ForEachEntry(Directory, true, [&](int, const char* name) { Names.emplace_back(name); });
}

bool CreateDirectory(std::string_view Path) {
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  // The process's umask takes bits away from 0777.
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  switch (errno) {
    case EEXIST:
      SetLastError(kErrorAlreadyExists);
      break;
    // For mkdir, ENOENT concerns the parent and not the new name, so no further look at the disk
    // is needed.
    case ENOENT:
      SetLastError(kErrorPathNotFound);
      break;
    default:
      SetLastErrorFromErrno();
  }
  return false;
}

bool RemoveDirectory(std::string_view Path) {
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  if (::rmdir(native.c_str()) == 0) return true;
  // POSIX lets a system report a directory that still has entries with either of the first two
  // codes.
  switch (errno) {
    case EEXIST:
    case ENOTEMPTY:
      SetLastError(kErrorDirNotEmpty);
      break;
    case ENOTDIR:
      SetLastError(kErrorDirectory);
      break;
    default:
      detail::SetLastErrorForPath(native, errno);
  }
  return false;
}

bool DeleteFile(std::string_view Path) {
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  if (::unlink(native.c_str()) == 0) return true;
  detail::SetLastErrorForPath(native, errno);
  return false;
}

bool RenameFile(std::string_view OldPath, std::string_view NewPath) {
  std::string oldNative, newNative;
  if (!ToNativePath(OldPath, oldNative) || !ToNativePath(NewPath, newNative)) return false;
  // A nonzero injected errno is reported as if the rename had failed, before anything on disk is
  // touched.
  if (const int e = detail::InjectedFault(FaultOperation::Rename, false); e != 0) {
    detail::SetLastErrorForPath(oldNative, e);
    return false;
  }
  // RENAME_NOREPLACE makes the existence check and the rename one step in the kernel, so no other
  // process can slip a file in between.
  if (::renameat2(AT_FDCWD, oldNative.c_str(), AT_FDCWD, newNative.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // EINVAL also comes from moving a directory into itself; the plain rename below then fails with
  // it again, and it is reported as usual.
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: check first; a name that appears
    // in between is overwritten as plain rename does.
    struct stat st;
    // lstat makes a dangling link count as an existing name too.
    if (::lstat(newNative.c_str(), &st) == 0) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
    if (::rename(oldNative.c_str(), newNative.c_str()) == 0) return true;
  }
  // This is the errno of whichever rename was tried last; it is kept because the lstat below may
  // overwrite it. ENOENT fits a missing old name as well as a missing new directory, so the old
  // name is looked up to tell them apart.
  int err = errno;
  struct stat st;
  if (err == EEXIST || err == ENOTEMPTY)
    SetLastError(kErrorAlreadyExists);
  else if (err == ENOENT && ::lstat(oldNative.c_str(), &st) == 0)
    SetLastError(kErrorPathNotFound);  // the new name's directory is missing
  else
    detail::SetLastErrorForPath(oldNative, err);
  return false;
}

bool LinkFile(std::string_view Path, std::string_view NewPath) {
  std::string native, newNative;
  if (!ToNativePath(Path, native) || !ToNativePath(NewPath, newNative)) return false;
  // A change of the names, as a rename is.
  if (const int e = detail::InjectedFault(FaultOperation::Rename, false); e != 0) {
    detail::SetLastErrorForPath(native, e);
    return false;
  }
  if (::link(native.c_str(), newNative.c_str()) == 0) return true;
  if (errno == EEXIST)
    SetLastError(kErrorAlreadyExists);
  else
    detail::SetLastErrorForPath(native, errno);
  return false;
}

bool ReplaceFile(std::string_view OldPath, std::string_view NewPath) {
  std::string oldNative, newNative;
  if (!ToNativePath(OldPath, oldNative) || !ToNativePath(NewPath, newNative)) return false;
  if (const int e = detail::InjectedFault(FaultOperation::Rename, false); e != 0) {
    detail::SetLastErrorForPath(oldNative, e);
    return false;
  }
  // rename swaps the name in one step, but only within one file system; across two it fails and
  // nothing is copied.
  if (::rename(oldNative.c_str(), newNative.c_str()) == 0) return true;
  detail::SetLastErrorForPath(oldNative, errno);
  return false;
}

bool SyncDirectory(std::string_view Directory) {
  std::string native = ".";
  // Emptiness is tested first because ToNativePath refuses an empty path, while here it stands for
  // ".".
  if (!Directory.empty() && !ToNativePath(Directory, native)) return false;
  if (const int e = detail::InjectedFault(FaultOperation::Sync, false); e != 0) {
    SetLastError(ErrorFromErrno(e));
    return false;
  }
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    detail::SetLastErrorForPath(native, errno);
    return false;
  }
  // Some file systems cannot sync a directory at all (EINVAL): their names
  // are as durable as they get.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  // Taken before close can change it; it has a meaning only when fsync failed.
  const int err = errno;
  ::close(fd);
  if (!synced) SetLastError(ErrorFromErrno(err));
  return synced;
}

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  // "/var/tmp//" becomes "/var/tmp", and "///" stops at "/" because one character is kept.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir;
}

int32_t ProcessId() {
  return static_cast<int32_t>(::getpid());
}

namespace {

// The length of the UTF-8 sequence at Bytes[I] (its code point in C), or 0
// when the bytes there are not one: overlong forms, surrogates and values
// above U+10FFFF included.
size_t DecodeUtf8(std::string_view Bytes, size_t I, char32_t& C) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(Bytes[k]); };
  uint8_t lead = byte(I);
  if (lead < 0x80) {
    C = lead;
    return 1;
  }
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    C = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    C = lead & 0x0F;
    // The second byte's range is narrowed where the lead alone admits bad values: E0 below A0 and
    // F0 below 90 would be overlong, ED above 9F a surrogate, F4 above 8F beyond U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    C = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (Bytes.size() - I < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    uint8_t b = byte(I + k);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 starts with C = 3 and ends as 3 << 6 | 0x29 = 0xE9.
    C = (C << 6) | (b & 0x3F);
  }
  return length;
}

void AppendUtf16(std::u16string& Out, char32_t C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
    // DE00.
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

// UTF-16 that holds only whole characters, as UTF-8.
void AppendUtf8(std::string& Out, std::u16string_view Text) {
  for (size_t i = 0; i < Text.size(); ++i) {
    char32_t c = Text[i];
    // The unit after a high surrogate is taken as its low half unchecked, which is why the text
    // must not hold half a pair.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[++i] - 0xDC00);
    if (c < 0x80) {
      Out += static_cast<char>(c);
    } else if (c < 0x800) {
      Out += static_cast<char>(0xC0 | (c >> 6));
      Out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      Out += static_cast<char>(0xE0 | (c >> 12));
      Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (c >> 18));
      Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// The invariant locale: the original platform's file system mapped case the
// same way whatever the user's language (no Turkish dotted i).
constexpr uint32_t kInvariantLocale = 0x7F;

// Appends Text in upper case.
void AppendUpper(std::string& Key, std::u16string_view Text) {
  if (Text.empty()) return;
  std::u16string upper(Text.size(), u'\0');
  int32_t written = 0;
  // A failed mapping counts as nothing written, so the line below restores the whole text
  // unchanged.
  if (tvl::locale::ToUpper(kInvariantLocale, Text, upper, written) != tvl::locale::Status::Ok)
    written = 0;
  // Simple mappings keep the length; whatever was not mapped stays as it was.
  upper.replace(static_cast<size_t>(written), std::u16string::npos, Text.substr(written));
  AppendUtf8(Key, upper);
}

// A name of ASCII characters alone is its key in ASCII upper case. Any other
// name may map to ASCII ('ı' -> 'I') and is keyed whole.
bool IsAscii(std::string_view Name) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and pass
  // as ASCII.
  for (const char c : Name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
char UpperAscii(char C) {
  return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

// NameCaseKey(Name) == Key, cheaply for the usual name of a directory.
bool HasNameCaseKey(std::string_view Name, std::string_view Key);

}  // namespace

std::string NameCaseKey(std::string_view Name) {
  std::string key;
  key.reserve(Name.size());
  // The usual name, of ASCII characters alone, needs no case tables: every
  // name a session opens is keyed, and the tables' code and data would be
  // brought into memory for nothing.
  if (IsAscii(Name)) {
    for (const char c : Name)
      key += UpperAscii(c);
    return key;
  }
  std::u16string run;  // the characters since the last byte that is not UTF-8
  for (size_t i = 0; i < Name.size();) {
    char32_t c;
    size_t length = DecodeUtf8(Name, i, c);
    if (length == 0) {
      // The pending run goes out first so that the key keeps the order of the name. Then a single
      // byte is copied and decoding resumes right after it: "a", FF, "b" gives "A", FF, "B".
      AppendUpper(key, run);
      run.clear();
      key += Name[i++];
      continue;
    }
    AppendUtf16(run, c);
    i += length;
  }
  AppendUpper(key, run);
  return key;
}

namespace {

// Key must already be a result of NameCaseKey. An ASCII name has a key of its own length, so a
// differing size settles it; other names may change length ('ı' is two bytes, 'I' one) and get a
// full key.
bool HasNameCaseKey(std::string_view Name, std::string_view Key) {
  if (!IsAscii(Name)) return NameCaseKey(Name) == Key;
  if (Name.size() != Key.size()) return false;
  for (size_t i = 0; i < Name.size(); ++i)
    if (UpperAscii(Name[i]) != Key[i]) return false;
  return true;
}

}  // namespace

bool ResolveNameCase(std::string_view Path, std::string& OnDisk) {
  std::string native;
  if (!ToNativePath(Path, native)) return false;
  struct stat st;
  // A path that exists as written needs no directory search. lstat lets a dangling link count as
  // existing.
  if (::lstat(native.c_str(), &st) == 0) {
    OnDisk = std::move(native);
    return true;
  }
  std::string resolved = native[0] == '/' ? "/" : "";
  bool matching = true;  // false once a component has no entry at all
  // Names alone: the status of every entry would cost a call each.
  std::vector<std::string> names;
  size_t i = 0;
  // Each component is appended to resolved in the spelling found so far. With "data/Motor.dat" on
  // disk, "Data/motor.DAT" first becomes "data", and that directory is then searched for the
  // second name.
  while (i < native.size()) {
    size_t end = native.find('/', i);
    if (end == std::string::npos) end = native.size();
    std::string_view part = std::string_view(native).substr(i, end - i);
    i = end + 1;
    // Drops the leading slash, already in resolved, and doubled or trailing ones.
    if (part.empty()) continue;
    std::string candidate = resolved;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    if (matching && part != "." && part != ".." &&
        ::lstat((candidate + std::string(part)).c_str(), &st) != 0) {
      const std::string key = NameCaseKey(part);
      const std::string* best = nullptr;
      // A directory that cannot be listed is no failure here; the component merely stays as
      // written, so the caller's last error is put back.
      int32_t saved = GetLastError();
      if (ListDirectoryNames(resolved.empty() ? "." : resolved, names)) {
        // Keeping the smallest match makes the result independent of the order in which the
        // directory is read. best points into names, which stays unchanged until the spelling is
        // copied.
        for (const std::string& name : names)
          if ((best == nullptr || name < *best) && HasNameCaseKey(name, key)) best = &name;
      }
      SetLastError(saved);
      if (best != nullptr) {
        candidate += *best;
        resolved = std::move(candidate);
        continue;
      }
      // Nothing can exist below a name that was not found, so the later components skip the
      // lookups.
      matching = false;
    }
    candidate += part;
    resolved = std::move(candidate);
  }
  // The loop loses a trailing slash, so it is put back unless resolved already ends in one, as the
  // root does.
  if (native.size() > 1 && native.back() == '/' && resolved.back() != '/') resolved += '/';
  OnDisk = std::move(resolved);
  return true;
}

int32_t DosDateTime(int64_t UnixTime) {
  std::time_t t = static_cast<std::time_t>(UnixTime);
  struct tm local;
  // A time that cannot be converted gives the same value as one before 1980: month 1, day 1, time
  // 0.
  if (::localtime_r(&t, &local) == nullptr || local.tm_year < 80) return (1 << 5 | 1) << 16;
  // The year has seven bits, so 127 years after 1980 is the last that fits; later times are
  // clamped to its end.
  if (local.tm_year - 80 > 127) return static_cast<int32_t>(0xFF9FBF7Du);  // 2107-12-31 23:59:58
  // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F, and 13:45:30 gives 13 << 11 | 45 << 5 | 15 =
  // 0x6DAF. Seconds lose their lowest bit.
  int32_t date = ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
  int32_t time = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
  // Shifted as unsigned because dates from 2044 on reach the top bit; the result is then negative,
  // so compare such values as unsigned.
  return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | static_cast<uint32_t>(time));
}

}  // namespace tvl::os
