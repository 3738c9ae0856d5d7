#include "platform/os/FileWatch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/OsInternal.h"

namespace tvl::os {

namespace {

struct TEntry {
  std::string Path;      // the name it was found at
  std::vector<int> Wds;  // the kernel watches of the file and of its directories
  bool Pending = true;   // found once, not watched yet
  bool Watched = false;  // the watches cover Path: a change would be reported
  bool Found = false;    // found at Path since the watches were set, nothing reported since
  bool Broken = false;   // the kernel dropped one of the watches
};

// What the kernel reports of the file and of the directories above it: link
// count changes (delete, rename over it, hard links; chmod and touch come
// the same way), moves and deletes. Never its writes.
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kDirectoryEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::atomic<uint64_t> gNextSerial{1};

// Counted in the child of every fork: a watch made before it belongs to the
// parent, whose queue the child must neither read nor change.
std::atomic<uint64_t> gForks{0};
std::once_flag gForkHandler;

// Plain storage, nothing to destroy: a session kept until the process
// exits closes its tables after the main thread's thread-local objects are
// gone, and its last flush still asks. A round over more watches than
// there is room for reads the others' reports each time, as without one.
struct TRound {
  int Depth = 0;
  size_t Count = 0;
  std::array<uint64_t, 64> Read{};  // the watches whose reports this round has read
};
thread_local TRound tRound;

// A file system where other machines delete and rename files: they raise no
// report here. FUSE and the cluster file systems may be backed the same way.
bool ChangedElsewhere(uint32_t Type) {
  constexpr uint32_t kMagics[] = {
      0x65735546,  // FUSE
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x01021997,  // 9P
      0x73757245,  // Coda
      0x7461636F,  // OCFS2
      0x01161970,  // GFS2
  };
  return detail::IsNetworkFileSystemType(Type) ||
         std::find(std::begin(kMagics), std::end(kMagics), Type) != std::end(kMagics);
}

// True when every change that can make Path name another file than the one
// open as Fd raises a report on the file or on a directory above it. Not
// so for a relative name (the current directory may change), a name through
// a symbolic link (the link may be made to point elsewhere) and a file
// system whose files other machines change.
bool ReportsCover(int Fd, const std::string& Path) {
  struct statfs fs;
  struct stat st;
  if (Path.empty() || Path[0] != '/' || ::fstatfs(Fd, &fs) != 0 ||
      ChangedElsewhere(static_cast<uint32_t>(fs.f_type)) || ::lstat(Path.c_str(), &st) != 0 ||
      S_ISLNK(st.st_mode))
    return false;
  const size_t slash = Path.rfind('/');
  const std::string dir = slash == 0 ? std::string("/") : Path.substr(0, slash);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr),
                                                         &std::free);
  return real && dir == real.get();
}

}  // namespace

struct FileWatch::State {
  explicit State(bool AUseEvents) : UseEvents(AUseEvents), Serial(gNextSerial++) {}

  // requires: Mutex held, for all of these.
  void CheckFork();
  bool Ready();
  void ReadReportsOncePerRound();
  void ReadReports();
  void Watch(int64_t Key, TEntry& E, int FileFd);
  void Unwatch(int64_t Key, TEntry& E);
  void StartAfresh();

  std::mutex Mutex;
  const bool UseEvents;
  const uint64_t Serial;  // tells this watch apart within a round
  int Fd = -1;            // the kernel's queue of reports; -1 when there is none
  bool Tried = false;     // the queue was asked for
  uint64_t Forks = 0;     // forks seen when the queue was made
  int64_t Comparisons = 0;
  std::unordered_map<int64_t, std::unique_ptr<TEntry>> Entries;
  // For each kernel watch, the keys of the files that depend on it.
  std::unordered_map<int, std::vector<int64_t>> Watchers;
};

FileWatch::FileWatch(bool UseEvents) : FState(std::make_unique<State>(UseEvents)) {
  std::call_once(gForkHandler, [] {
    ::pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_relaxed); });
  });
}

FileWatch::~FileWatch() {
  // A child's copy of the parent's queue is only closed, never emptied.
  if (FState->Fd >= 0) ::close(FState->Fd);
}

bool FileWatch::IsAt(int64_t Key, const File& AFile, std::string_view Path) {
  State& s = *FState;
  {
    std::lock_guard guard(s.Mutex);
    s.CheckFork();
    const auto it = s.Entries.find(Key);
    if (it != s.Entries.end() && it->second->Path == Path) {
      TEntry& e = *it->second;
      if (e.Watched) {
        s.ReadReportsOncePerRound();
        if (e.Found) return true;
      }
      // Asked about again, or a watch was dropped: watched from now on. Set
      // before the comparison below, which then holds until a report.
      if ((e.Pending || e.Broken) && s.Ready()) s.Watch(Key, e, AFile.Descriptor());
    }
    ++s.Comparisons;
  }
  if (!AFile.IsAt(Path)) return false;
  std::lock_guard guard(s.Mutex);
  if (!s.UseEvents) return true;
  std::unique_ptr<TEntry>& slot = s.Entries[Key];
  if (!slot) {
    // A file asked about once, as a lock file is when it is opened, is not
    // worth a watch.
    slot = std::make_unique<TEntry>();
    slot->Path = Path;
    return true;
  }
  TEntry& e = *slot;
  if (e.Path != Path) {
    // Found under another name: the watches follow it, set before a
    // comparison that holds from then on.
    e.Path = Path;
    e.Pending = true;
    if (!s.Ready()) return true;
    s.Watch(Key, e, AFile.Descriptor());
    if (!e.Watched) return true;
    ++s.Comparisons;
    if (!AFile.IsAt(Path)) return false;
  }
  if (e.Watched) e.Found = true;
  return true;
}

void FileWatch::Forget(int64_t Key) {
  State& s = *FState;
  std::lock_guard guard(s.Mutex);
  s.CheckFork();
  const auto it = s.Entries.find(Key);
  if (it == s.Entries.end()) return;
  s.Unwatch(Key, *it->second);
  s.Entries.erase(it);
}

int64_t FileWatch::Comparisons() const {
  std::lock_guard guard(FState->Mutex);
  return FState->Comparisons;
}

FileWatch::Round::Round() {
  ++tRound.Depth;
}

FileWatch::Round::~Round() {
  if (--tRound.Depth == 0) tRound.Count = 0;
}

void FileWatch::State::CheckFork() {
  if (Tried && Forks != gForks.load(std::memory_order_relaxed)) StartAfresh();
}

bool FileWatch::State::Ready() {
  if (!UseEvents) return false;
  if (!Tried) {
    Tried = true;
    Forks = gForks.load(std::memory_order_relaxed);
    // Without a queue (the user's limit of them reached) every question
    // compares.
    Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  return Fd >= 0;
}

void FileWatch::State::ReadReportsOncePerRound() {
  if (tRound.Depth > 0) {
    const auto read = std::span(tRound.Read).first(tRound.Count);
    if (std::find(read.begin(), read.end(), Serial) != read.end()) return;
    if (tRound.Count < tRound.Read.size()) tRound.Read[tRound.Count++] = Serial;
  }
  ReadReports();
}

void FileWatch::State::ReadReports() {
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(Fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EAGAIN: nothing more was reported. Any other failure may have lost
      // reports: every file is compared again.
      if (n == 0 || errno != EAGAIN)
        for (auto& [key, e] : Entries)
          e->Found = false;
      return;
    }
    const size_t size = static_cast<size_t>(n);
    for (size_t pos = 0; size - pos >= sizeof(struct inotify_event);) {
      struct inotify_event event;
      std::memcpy(&event, buffer + pos, sizeof event);
      pos += sizeof event;
      if (event.len > size - pos) break;
      pos += event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        for (auto& [key, e] : Entries)
          e->Found = false;
        continue;
      }
      // A watch removed already: what was reported of it concerns no file.
      const auto it = Watchers.find(event.wd);
      if (it == Watchers.end()) continue;
      const bool dropped = (event.mask & IN_IGNORED) != 0;
      for (const int64_t key : it->second) {
        TEntry& e = *Entries.at(key);
        e.Found = false;
        if (dropped) {
          e.Watched = false;
          e.Broken = true;
          std::erase(e.Wds, event.wd);
        }
      }
      // The kernel may give the number to a new watch now.
      if (dropped) Watchers.erase(it);
    }
  }
}

void FileWatch::State::Watch(int64_t Key, TEntry& E, int FileFd) {
  Unwatch(Key, E);
  E.Pending = false;
  E.Broken = false;
  if (!ReportsCover(FileFd, E.Path)) return;
  auto add = [&](const char* Name, uint32_t Events) {
    const int wd = ::inotify_add_watch(Fd, Name, Events);
    // The user's limit of watches reached: this file is compared every time.
    if (wd < 0) return false;
    std::vector<int64_t>& keys = Watchers[wd];
    if (std::find(keys.begin(), keys.end(), Key) == keys.end()) keys.push_back(Key);
    if (std::find(E.Wds.begin(), E.Wds.end(), wd) == E.Wds.end()) E.Wds.push_back(wd);
    return true;
  };
  // Through the descriptor: the watch is on the open file even when the
  // name was changed meanwhile.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", FileFd);
  bool watched = add(self, kFileEvents);
  // The directories above it, up to the root, which cannot be moved.
  std::string dir = E.Path;
  for (size_t slash = dir.rfind('/'); watched && slash > 0; slash = dir.rfind('/')) {
    dir.resize(slash);
    watched = add(dir.c_str(), kDirectoryEvents);
  }
  if (!watched) {
    Unwatch(Key, E);
    return;
  }
  E.Watched = true;
}

void FileWatch::State::Unwatch(int64_t Key, TEntry& E) {
  bool removed = false;
  for (const int wd : E.Wds) {
    const auto it = Watchers.find(wd);
    if (it == Watchers.end()) continue;
    std::erase(it->second, Key);
    if (!it->second.empty()) continue;
    ::inotify_rm_watch(Fd, wd);
    Watchers.erase(it);
    removed = true;
  }
  E.Wds.clear();
  E.Watched = false;
  E.Found = false;
  // Everything reported of a removed watch is queued by now, ending with its
  // removal; read now, before the kernel gives its number to a new watch, it
  // is all ignored as belonging to no watch.
  if (removed) ReadReports();
}

void FileWatch::State::StartAfresh() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  Tried = false;
  Entries.clear();
  Watchers.clear();
}

}  // namespace tvl::os
