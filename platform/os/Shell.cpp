#include "platform/os/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FileSystem.h"

extern char** environ;

namespace tvl::os {

namespace {

char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool IsAsciiAlpha(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// Prefix must be given in lower case, because only the characters of Text are folded.
bool StartsWithIgnoreCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (LowerAscii(Text[i]) != Prefix[i]) return false;
  return true;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// count as below 0x20 and make names with accents fail.
bool HasControlCharacter(std::string_view Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The scheme of an address without its colon, or empty. One letter before
// the colon is a drive.
std::string_view SchemeOf(std::string_view Target) {
  if (Target.empty() || !IsAsciiAlpha(Target[0])) return {};
  size_t i = 1;
  while (i < Target.size() && (IsAsciiAlpha(Target[i]) || (Target[i] >= '0' && Target[i] <= '9') ||
                               Target[i] == '+' || Target[i] == '-' || Target[i] == '.'))
    ++i;
  if (i < 2 || i >= Target.size() || Target[i] != ':') return {};
  return Target.substr(0, i);
}

bool IsOpenedScheme(std::string_view Scheme) {
  std::string lower;
  for (char c : Scheme)
    lower.push_back(LowerAscii(c));
  return lower == "http" || lower == "https" || lower == "mailto";
}

// Blanks separate, double quotes group.
std::vector<std::string> SplitParameters(std::string_view Parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  for (char c : Parameters) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts an argument even when nothing stands between the quotes, so "" yields an
      // empty argument. Quotes inside a word only group: a" "b becomes the single argument "a b".
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(std::move(current));
      // A moved-from string has no specified value, so it is cleared before the next argument is
      // collected.
      current.clear();
      inArg = false;
    } else {
      current.push_back(c);
      inArg = true;
    }
  }
  // A quote that is not closed runs to the end of the text, and its argument is still kept.
  if (inArg) args.push_back(std::move(current));
  return args;
}

// Only what the system can execute counts: a document on a share often
// carries the execute bit too.
bool IsProgram(const std::string& Native, const FileStatus& Status) {
  if (Status.IsDirectory || ::access(Native.c_str(), X_OK) != 0) return false;
  const int fd = ::open(Native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // The count is tested before the bytes: a two-byte file can pass as a script, the ELF mark needs
  // all four, and a failed read (-1) is no program.
  return (n >= 2 && head[0] == '#' && head[1] == '!') ||
         (n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
}

// Anchors a relative path to our own current directory. If that directory cannot be determined,
// the path comes back unchanged.
std::string Absolute(const std::string& Native) {
  if (!Native.empty() && Native[0] == '/') return Native;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(Native, ec);
  return ec ? Native : path.lexically_normal().string();
}

// Owns the two posix_spawn objects for one start. It must live until the spawn call returns, since
// that call gets pointers into it, and it is not copied because each object is to be destroyed
// once.
class SpawnSettings {
 public:
  explicit SpawnSettings(const std::string& Directory) {
    ::posix_spawn_file_actions_init(&FActions);
    ::posix_spawnattr_init(&FAttr);
    // The change of directory takes place in the child; our own current directory, which all our
    // threads share, stays as it is.
    if (!Directory.empty()) ::posix_spawn_file_actions_addchdir_np(&FActions, Directory.c_str());
    // A session of its own, so the started program outlives us; no signal
    // mask or ignored SIGPIPE of ours leaks into it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);
    // A child that inherited SIGCHLD as ignored could not collect the exit status of its own
    // children.
    sigaddset(&reset, SIGCHLD);
    ::posix_spawnattr_setsigmask(&FAttr, &none);
    ::posix_spawnattr_setsigdefault(&FAttr, &reset);
    ::posix_spawnattr_setflags(&FAttr,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&FAttr);
    ::posix_spawn_file_actions_destroy(&FActions);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* Actions() const { return &FActions; }
  const posix_spawnattr_t* Attr() const { return &FAttr; }

 private:
  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttr;
};

// Starts File (looked up on PATH when SearchPath) with Args; the process is
// reaped by a thread of its own so that it leaves no zombie behind.
int Spawn(const std::string& File, bool SearchPath, const std::vector<std::string>& Args,
          const std::string& Directory) {
  // The vector points into File and Args without copying them, so both must stay unchanged until
  // the spawn call returns. The closing null pointer marks its end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(File.c_str()));
  for (const std::string& arg : Args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  SpawnSettings settings(Directory);
  pid_t pid = 0;
  // These calls give the error number as their result and do not report it through errno, so rc
  // itself is what the caller gets.
  const int rc = SearchPath ? ::posix_spawnp(&pid, File.c_str(), settings.Actions(),
                                             settings.Attr(), argv.data(), environ)
                            : ::posix_spawn(&pid, File.c_str(), settings.Actions(), settings.Attr(),
                                            argv.data(), environ);
  if (rc != 0) return rc;
  try {
    // The pid is captured by value because Spawn returns long before the child may end. Only an
    // interrupted wait is repeated; any other failure ends the thread.
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; it runs all
    // the same.
  }
  return 0;
}

bool OpenWithOpener(const std::string& Argument, const std::string& Directory) {
  const int rc = Spawn("xdg-open", true, {Argument}, Directory);
  if (rc == 0) return true;
  SetLastError(rc == ENOENT ? kErrorNoAssociation : ErrorFromErrno(rc));
  return false;
}

bool Fail(int32_t Code) {
  SetLastError(Code);
  return false;
}

}  // namespace

bool ShellOpen(std::string_view Target, std::string_view Parameters, std::string_view Directory) {
  if (Target.empty() || HasControlCharacter(Target) || HasControlCharacter(Parameters))
    return Fail(kErrorInvalidParameter);

  std::string directory;
  // A given directory is checked before the kind of target is known, so a wrong one fails the call
  // even for a web address that does not depend on it.
  if (!Directory.empty()) {
    FileStatus status;
    if (!ResolveNameCase(Directory, directory) || !GetFileStatus(directory, status) ||
        !status.IsDirectory)
      return Fail(kErrorDirectory);
  }

  const std::string_view scheme = SchemeOf(Target);
  if (!scheme.empty()) {
    if (!IsOpenedScheme(scheme)) return Fail(kErrorAccessDenied);
    return OpenWithOpener(std::string(Target), directory);
  }

  std::string native;
  if (!ToNativePath(Target, native)) {
    // A web address is no path the disk knows either.
    if (StartsWithIgnoreCase(Target, "www."))
      return OpenWithOpener("http://" + std::string(Target), directory);
    // No error is set here; what the path call left as the last error stands.
    return false;
  }
  // With Directory "/srv/x" the target "a.txt" becomes "/srv/x/a.txt".
  if (native[0] != '/' && !directory.empty()) native = directory + "/" + native;
  std::string onDisk;
  FileStatus status;
  if (!ResolveNameCase(native, onDisk) || !GetFileStatus(onDisk, status)) {
    if (StartsWithIgnoreCase(Target, "www."))
      return OpenWithOpener("http://" + std::string(Target), directory);
    return false;
  }
  if (IsProgram(onDisk, status)) {
    // The child enters the directory before it loads the program, so a relative path would be
    // looked up from the wrong place.
    const int rc = Spawn(Absolute(onDisk), false, SplitParameters(Parameters), directory);
    if (rc == 0) return true;
    return Fail(ErrorFromErrno(rc));
  }
  return OpenWithOpener(Absolute(onDisk), directory);
}

}  // namespace tvl::os
