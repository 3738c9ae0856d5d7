#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/os/Error.h"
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

// A new file in Directory that is removed again unless Commit renames it
// over its target.
class TempFile {
 public:
  explicit TempFile(const std::string& Directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      FPath = Directory + "/.tvlzip." + std::to_string(::getpid()) + "." +
              std::to_string(os::Random(0xFFFFFFFFu)) + ".tmp";
      // Mode 0666 under the umask, as any new data file; not mkstemp's 0600.
      FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FFd >= 0 || errno != EEXIST) break;
    }
    if (FFd < 0) FailErrno("Cannot create a temporary file in", Directory, errno);
  }
  ~TempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int Fd() const { return FFd; }

  // Flushes the file to disk and puts it in place of Target.
  void Commit(const std::string& Target) {
    struct stat old;
    if (::stat(Target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      ::fchmod(FFd, old.st_mode & 07777);
    if (::fsync(FFd) != 0) FailErrno("Cannot write", Target, errno);
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) FailErrno("Cannot write", Target, errno);
    if (::rename(FPath.c_str(), Target.c_str()) != 0) FailErrno("Cannot replace", Target, errno);
    FPath.clear();
  }

 private:
  std::string FPath;
  int FFd = -1;
};

void ExtractMember(zip_t* Archive, zip_uint64_t Index, const std::string& Name,
                   const std::string& Directory, std::vector<char>& Buffer) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(Archive, Index, 0, &stat) != 0)
    Fail("Cannot read member", Name, zip_strerror(Archive));
  MemberPtr member(zip_fopen_index(Archive, Index, 0));
  if (member == nullptr) Fail("Cannot read member", Name, zip_strerror(Archive));

  const std::string target = OnDisk(Directory + "/" + Name, "Cannot write");
  TempFile temp(Directory);
  zip_uint64_t total = 0;
  for (;;) {
    // The CRC and the size are checked when the end is read.
    const zip_int64_t n = zip_fread(member.get(), Buffer.data(), Buffer.size());
    if (n < 0) Fail("Cannot read member", Name, zip_file_strerror(member.get()));
    if (n == 0) break;
    if (!WriteAll(temp.Fd(), Buffer.data(), static_cast<size_t>(n)))
      FailErrno("Cannot write", target, errno);
    total += static_cast<zip_uint64_t>(n);
  }
  if ((stat.valid & ZIP_STAT_SIZE) != 0 && total != stat.size)
    Fail("Cannot read member", Name, CodeMessage(ZIP_ER_INCONS));
  const int code = zip_fclose(member.release());
  if (code != 0) Fail("Cannot read member", Name, CodeMessage(code));
  temp.Commit(target);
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
    return;
  }
  if (zip_close(archive.get()) != 0)
    Fail("Cannot write the archive", FState->Path, zip_strerror(archive.get()));
  (void)archive.release();  // zip_close freed it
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

void ZipArchive::ExtractAll(std::string_view Path, std::string_view Directory) {
  const std::string directory = OnDisk(Directory, "Cannot extract into");
  os::FileStatus status;
  if (!os::GetFileStatus(directory, status)) FailOs("Cannot extract into", Directory);
  if (!status.IsDirectory) Fail("Cannot extract into", Directory, "it is no directory");
  const ArchivePtr archive = OpenArchive(OnDisk(Path, "Cannot open the archive"), ZIP_RDONLY, Path);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) Fail("Cannot read the archive", Path, zip_strerror(archive.get()));
    if (!IsBareName(name)) Fail("Refused member", name, "only plain file names are extracted");
    names.emplace_back(name);
  }

  std::vector<char> buffer(kCopyBufferSize);
  for (size_t i = 0; i < names.size(); ++i)
    ExtractMember(archive.get(), i, names[i], directory, buffer);

  // The renames are durable only once the directory is.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace tvl::zip
