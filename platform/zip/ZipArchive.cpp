#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Random.h"

namespace tvl::zip {

namespace {

// The 22-byte end record of an archive without members: its signature and
// eighteen zero bytes.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

constexpr size_t kCopyBufferSize = 64 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* Archive) const { zip_discard(Archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* Member) const { zip_fclose(Member); }
};
using MemberPtr = std::unique_ptr<zip_file_t, MemberCloser>;

[[noreturn]] void Fail(std::string_view What, std::string_view Name, std::string_view Why) {
  std::string text(What);
  text += " \"";
  text += Name;
  text += "\": ";
  text += Why;
  throw EZipError(text);
}

[[noreturn]] void FailOs(std::string_view What, std::string_view Name) {
  Fail(What, Name, os::ErrorMessage(os::GetLastError()));
}

[[noreturn]] void FailErrno(std::string_view What, std::string_view Name, int Errno) {
  Fail(What, Name, os::ErrorMessage(os::ErrorFromErrno(Errno)));
}

std::string CodeMessage(int Code) {
  zip_error_t error;
  zip_error_init_with_code(&error, Code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The path as the disk spells it; throws when the os layer refuses it.
std::string OnDisk(std::string_view Path, std::string_view What) {
  std::string native;
  if (!os::ResolveNameCase(Path, native)) FailOs(What, Path);
  return native;
}

ArchivePtr OpenArchive(const std::string& Native, int Flags, std::string_view Path) {
  int code = 0;
  ArchivePtr archive(zip_open(Native.c_str(), Flags, &code));
  if (archive == nullptr) Fail("Cannot open the archive", Path, CodeMessage(code));
  return archive;
}

// Only a plain file name keeps a member inside the target directory.
bool IsBareName(std::string_view Name) {
  if (Name.empty() || Name.size() > 255 || Name == "." || Name == "..") return false;
  for (char c : Name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  return true;
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// A backup is taken for whole once Close returns: the archive's bytes, and
// then its name in the directory, are forced to the device first, or a power
// loss just after could leave a torn archive that the user trusts. Where
// either is refused, the archive is emptied again, as Create left it, and
// nobody takes it for a backup.
void MakeDurable(const std::string& Native, std::string_view Path) {
  os::File file;
  if (!file.Open(Native, os::FileAccess::ReadWrite)) FailOs("Cannot write the archive", Path);
  const size_t slash = Native.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : Native.substr(0, slash == 0 ? 1 : slash);
  if (file.Flush() && os::SyncDirectory(directory)) return;
  const int32_t error = os::GetLastError();
  file.SetSize(0);
  Fail("Cannot write the archive", Path, os::ErrorMessage(error));
}

// A name in Directory that no file has yet, for a file of this process.
std::string FreshName(const std::string& Directory, std::string_view Kind) {
  return Directory + "/.tvlzip." + std::to_string(::getpid()) + "." +
         std::to_string(os::Random(0xFFFFFFFFu)) + "." + std::string(Kind);
}

// A new file in Directory that is removed again unless Install renames it
// over its target. Written and forced to the disk through the os layer.
class TempFile {
 public:
  explicit TempFile(const std::string& Directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      FPath = FreshName(Directory, "tmp");
      // Mode 0666 under the umask, as any new data file; not mkstemp's 0600.
      if (FFile.Open(FPath, os::FileAccess::Write, os::FileCreate::CreateNew)) return;
      if (os::GetLastError() != os::kErrorFileExists) break;
    }
    const int32_t error = os::GetLastError();
    FPath.clear();
    Fail("Cannot create a temporary file in", Directory, os::ErrorMessage(error));
  }
  // A file under the name Path itself, emptied when it exists.
  struct TAt {};
  TempFile(TAt, const std::string& Path) : FPath(Path) {
    if (!FFile.Open(FPath, os::FileAccess::Write, os::FileCreate::CreateAlways)) {
      const int32_t error = os::GetLastError();
      FPath.clear();
      Fail("Cannot create", Path, os::ErrorMessage(error));
    }
  }
  ~TempFile() {
    FFile.Close();
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends Size bytes; false (the last error set) when the disk refuses.
  bool Write(const char* Data, size_t Size) {
    while (Size > 0) {
      const size_t part = std::min<size_t>(Size, 1 << 30);
      const int32_t n = FFile.Write(FSize, std::as_bytes(std::span(Data, part)));
      if (n <= 0) return false;
      FSize += n;
      Data += n;
      Size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Takes the mode of the file it is to replace and forces it to disk.
  void Finish(const std::string& Target) {
    struct stat old;
    if (::stat(Target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      ::fchmod(FFile.Descriptor(), old.st_mode & 07777);
    if (!FFile.Flush() || !FFile.Close()) FailOs("Cannot write", Target);
  }

  // Puts the finished file in place of Target; false (errno set) when the
  // rename fails, and the file stays a temporary one.
  bool Install(const std::string& Target) {
    if (::rename(FPath.c_str(), Target.c_str()) != 0) return false;
    FPath.clear();
    return true;
  }

  // Keeps the finished file under its own name.
  void Keep() { FPath.clear(); }

 private:
  std::string FPath;
  os::File FFile;
  int64_t FSize = 0;
};

// A member checked and waiting to be written.
struct PendingMember {
  zip_uint64_t Index;
  std::string Name;
  std::string Target;
  zip_uint64_t Size;  // as declared
};

// Room on the file system of Directory for an unprivileged writer; the
// largest number when the system does not tell.
zip_uint64_t FreeSpace(const std::string& Directory) {
  struct statvfs info;
  if (::statvfs(Directory.c_str(), &info) != 0) return UINT64_MAX;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<zip_uint64_t>(bytes);
}

// Writes the member into a temporary file of Directory. A member that
// yields more than it declares is stopped there: its declared size is what
// the free space was checked against.
std::unique_ptr<TempFile> ExtractMember(zip_t* Archive, const PendingMember& Member,
                                        const std::function<std::unique_ptr<TempFile>()>& NewFile,
                                        std::vector<char>& Buffer) {
  MemberPtr member(zip_fopen_index(Archive, Member.Index, 0));
  if (member == nullptr) Fail("Cannot read member", Member.Name, zip_strerror(Archive));
  std::unique_ptr<TempFile> temp = NewFile();
  zip_uint64_t total = 0;
  for (;;) {
    // The CRC is checked when the end is read.
    const zip_int64_t n = zip_fread(member.get(), Buffer.data(), Buffer.size());
    if (n < 0) Fail("Cannot read member", Member.Name, zip_file_strerror(member.get()));
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    if (total > Member.Size) Fail("Cannot read member", Member.Name, "longer than it declares");
    if (!temp->Write(Buffer.data(), static_cast<size_t>(n))) FailOs("Cannot write", Member.Target);
  }
  if (total != Member.Size) Fail("Cannot read member", Member.Name, CodeMessage(ZIP_ER_INCONS));
  const int code = zip_fclose(member.release());
  if (code != 0) Fail("Cannot read member", Member.Name, CodeMessage(code));
  temp->Finish(Member.Target);
  return temp;
}

// Puts every finished file in place of its target, or none: the old files
// are kept under links of their own until all are in place, and put back
// when one rename fails.
void InstallAll(std::vector<std::unique_ptr<TempFile>>& Files,
                const std::vector<PendingMember>& Members, const std::string& Directory) {
  std::vector<std::string> kept(Members.size());  // the old file's link; empty: none
  auto dropKept = [&] {
    for (const std::string& link : kept)
      if (!link.empty()) ::unlink(link.c_str());
  };
  for (size_t i = 0; i < Members.size(); ++i) {
    struct stat old;
    if (::lstat(Members[i].Target.c_str(), &old) != 0) continue;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      kept[i] = FreshName(Directory, "old");
      error = ::link(Members[i].Target.c_str(), kept[i].c_str()) == 0 ? 0 : errno;
    }
    if (error != 0) {
      kept[i].clear();
      dropKept();
      FailErrno("Cannot replace", Members[i].Target, error);
    }
  }
  // Puts the old files of the first Count members back.
  auto takeBack = [&](size_t Count) {
    for (size_t j = Count; j-- > 0;) {
      // An old file that cannot be put back stays under its link's name.
      if (kept[j].empty())
        ::unlink(Members[j].Target.c_str());
      else if (::rename(kept[j].c_str(), Members[j].Target.c_str()) != 0)
        kept[j].clear();
    }
    dropKept();
  };
  for (size_t i = 0; i < Members.size(); ++i) {
    if (Files[i]->Install(Members[i].Target)) continue;
    const int error = errno;
    takeBack(i);
    FailErrno("Cannot replace", Members[i].Target, error);
  }
  // The new names are durable only once the directory is: a restore that
  // reports done must not come back half old after a power loss. Refused,
  // the old files come back.
  if (!os::SyncDirectory(Directory)) {
    const int32_t error = os::GetLastError();
    takeBack(Members.size());
    Fail("Cannot replace the files in", Directory, os::ErrorMessage(error));
  }
  dropKept();
}

}  // namespace

struct ZipArchive::State {
  ArchivePtr Archive;
  std::string Path;    // as given, for messages
  std::string Native;  // as on disk
  ZipMode Mode = ZipMode::Read;
};

ZipArchive::ZipArchive() : FState(std::make_unique<State>()) {}

ZipArchive::~ZipArchive() = default;

bool ZipArchive::IsOpen() const {
  return FState->Archive != nullptr;
}

void ZipArchive::Create(std::string_view Path) {
  if (IsOpen()) throw EZipError("The archive is already open");
  const std::string native = OnDisk(Path, "Cannot create the archive");
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) FailErrno("Cannot create the archive", Path, errno);
  ::close(fd);
  Open(Path, ZipMode::ReadWrite);
}

void ZipArchive::Open(std::string_view Path, ZipMode Mode) {
  if (IsOpen()) throw EZipError("The archive is already open");
  const std::string native = OnDisk(Path, "Cannot open the archive");
  int flags = ZIP_RDONLY;
  if (Mode == ZipMode::ReadWrite) {
    // An empty file is an empty archive; libzip takes it as one only when
    // told to create.
    os::FileStatus status;
    flags = os::GetFileStatus(native, status) && !status.IsDirectory && status.Size == 0
                ? ZIP_CREATE | ZIP_TRUNCATE
                : 0;
  }
  FState->Archive = OpenArchive(native, flags, Path);
  FState->Path = Path;
  FState->Native = native;
  FState->Mode = Mode;
}

void ZipArchive::Add(std::string_view FileName, std::string_view MemberName) {
  if (!IsOpen() || FState->Mode != ZipMode::ReadWrite)
    throw EZipError("The archive is not open for writing");
  if (MemberName.empty()) Fail("Cannot add", FileName, "the member name is empty");
  const std::string native = OnDisk(FileName, "Cannot add");
  os::FileStatus status;
  if (!os::GetFileStatus(native, status)) FailOs("Cannot add", FileName);
  if (status.IsDirectory) Fail("Cannot add", FileName, "it is a directory");

  zip_t* archive = FState->Archive.get();
  zip_source_t* source = zip_source_file(archive, native.c_str(), 0, 0);
  if (source == nullptr) Fail("Cannot add", FileName, zip_strerror(archive));
  const std::string member(MemberName);
  const zip_int64_t index =
      zip_file_add(archive, member.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    Fail("Cannot add", FileName, zip_strerror(archive));
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    Fail("Cannot add", FileName, zip_strerror(archive));
}

void ZipArchive::Close() {
  if (!IsOpen()) return;
  ArchivePtr archive = std::move(FState->Archive);
  if (FState->Mode == ZipMode::ReadWrite && zip_get_num_entries(archive.get(), 0) == 0) {
    // libzip would delete the file of an archive without members.
    archive.reset();
    const int fd = ::open(FState->Native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) FailErrno("Cannot write the archive", FState->Path, errno);
    const bool written = WriteAll(fd, kEmptyArchive, sizeof kEmptyArchive);
    const int error = errno;
    if (::close(fd) != 0 || !written) FailErrno("Cannot write the archive", FState->Path, error);
  } else {
    if (zip_close(archive.get()) != 0)
      Fail("Cannot write the archive", FState->Path, zip_strerror(archive.get()));
    (void)archive.release();  // zip_close freed it
  }
  if (FState->Mode == ZipMode::ReadWrite) MakeDurable(FState->Native, FState->Path);
}

bool ZipArchive::IsZipFile(std::string_view Path) {
  std::string native;
  os::FileStatus status;
  if (!os::ResolveNameCase(Path, native) || !os::GetFileStatus(native, status) ||
      status.IsDirectory || status.Size == 0)
    return false;
  int code = 0;
  ArchivePtr archive(zip_open(native.c_str(), ZIP_RDONLY, &code));
  return archive != nullptr;
}

namespace {

// The members of the archive at Path (Native: the directory Directory as on
// disk), checked as ExtractAll tells and listed in Members, each written
// into the file NewFile makes for it; the files go again when one fails.
std::vector<std::unique_ptr<TempFile>> UnpackChecked(
    std::string_view Path, std::string_view Directory, const std::string& Native,
    const std::function<bool(std::string_view)>& Accept,
    const std::function<std::unique_ptr<TempFile>(const PendingMember&)>& NewFile,
    std::vector<PendingMember>& Members) {
  os::FileStatus status;
  if (!os::GetFileStatus(Native, status)) FailOs("Cannot extract into", Directory);
  if (!status.IsDirectory) Fail("Cannot extract into", Directory, "it is no directory");
  const ArchivePtr archive = OpenArchive(OnDisk(Path, "Cannot open the archive"), ZIP_RDONLY, Path);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::set<std::string> targets;
  zip_uint64_t needed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    if (name == nullptr) Fail("Cannot read the archive", Path, zip_strerror(archive.get()));
    if (!IsBareName(name)) Fail("Refused member", name, "only plain file names are extracted");
    if (Accept && !Accept(name)) Fail("Refused member", name, "not one of the files expected");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
      Fail("Cannot read member", name, zip_strerror(archive.get()));
    if ((stat.valid & ZIP_STAT_SIZE) == 0) Fail("Cannot read member", name, "its size is unknown");
    std::string target = OnDisk(Native + "/" + name, "Cannot write");
    if (!targets.insert(target).second) Fail("Refused member", name, "it is in the archive twice");
    needed = stat.size > UINT64_MAX - needed ? UINT64_MAX : needed + stat.size;
    Members.push_back({index, name, std::move(target), stat.size});
  }
  // Every member waits in a file of its own until all are complete.
  if (needed > FreeSpace(Native))
    Fail(
        "Cannot extract into", Directory,
        "the archive expands to " + std::to_string(needed) + " bytes, more than there is room for");

  std::vector<char> buffer(kCopyBufferSize);
  std::vector<std::unique_ptr<TempFile>> files;
  files.reserve(Members.size());
  for (const PendingMember& member : Members)
    files.push_back(ExtractMember(
        archive.get(), member, [&] { return NewFile(member); }, buffer));
  return files;
}

}  // namespace

void ZipArchive::ExtractAll(std::string_view Path, std::string_view Directory,
                            const std::function<bool(std::string_view)>& Accept) {
  const std::string directory = OnDisk(Directory, "Cannot extract into");
  std::vector<PendingMember> members;
  std::vector<std::unique_ptr<TempFile>> files = UnpackChecked(
      Path, Directory, directory, Accept,
      [&](const PendingMember&) { return std::make_unique<TempFile>(directory); }, members);
  InstallAll(files, members, directory);
}

std::vector<std::string> ZipArchive::ExtractBeside(
    std::string_view Path, std::string_view Directory, std::string_view Suffix,
    const std::function<bool(std::string_view)>& Accept) {
  const std::string directory = OnDisk(Directory, "Cannot extract into");
  std::vector<PendingMember> members;
  std::vector<std::unique_ptr<TempFile>> files = UnpackChecked(
      Path, Directory, directory, Accept,
      [&](const PendingMember& Member) {
        return std::make_unique<TempFile>(TempFile::TAt{},
                                          directory + "/" + Member.Name + std::string(Suffix));
      },
      members);
  // The names stand only once their directory is forced too.
  if (!os::SyncDirectory(directory))
    Fail("Cannot write the files in", Directory, os::ErrorMessage(os::GetLastError()));
  std::vector<std::string> names;
  for (size_t i = 0; i < members.size(); ++i) {
    files[i]->Keep();
    names.push_back(members[i].Name);
  }
  return names;
}

}  // namespace tvl::zip
