#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/os/File.h"
#include "platform/os/FileWatch.h"
#include "tests/TempDir.h"

namespace fs = std::filesystem;
using namespace tvl::os;

namespace {

void Make(const std::string& Path, const std::string& Content) {
  File file;
  ASSERT_TRUE(file.Open(Path, FileAccess::ReadWrite, FileCreate::CreateNew)) << Path;
  ASSERT_EQ(file.Write(0, std::as_bytes(std::span(Content))), static_cast<int32_t>(Content.size()));
}

class WatchedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FTemp.Path().empty());
    // Without symbolic links on the way, which would leave only comparing.
    FRoot = fs::canonical(FTemp.Path()).string();
    FDir = FRoot + "/base/data";
    FPath = FDir + "/motor.tdbt";
    Reset();
  }

  // The data directory holding only the file, nothing else below the root.
  void Reset() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(FRoot))
      fs::remove_all(entry.path());
    fs::create_directories(FDir);
    Make(FPath, "first");
  }

  static File Open(const std::string& Path) {
    File file;
    EXPECT_TRUE(file.Open(Path, FileAccess::ReadWrite)) << Path;
    return file;
  }

  // Asked about twice: watched from then on.
  static void Settle(FileWatch& Watch, int64_t Key, const File& AFile, const std::string& Path) {
    for (int ask = 0; ask < 2; ++ask)
      ASSERT_TRUE(Watch.IsAt(Key, AFile, Path)) << Path;
  }

  tvl_test::TempDir FTemp{"tvl_watch"};
  std::string FRoot, FDir, FPath;
};

struct TChange {
  const char* Name;
  bool Same;  // the open file is still the file at its name afterwards
  std::function<void(const std::string& Dir, const std::string& Path)> Apply;
};

void Copy(const std::string& From, const std::string& To) {
  fs::copy_file(From, To, fs::copy_options::overwrite_existing);
}

const TChange kChanges[] = {
    {"deleted", false, [](auto&, auto& Path) { fs::remove(Path); }},
    {"replaced by a rename over its name", false,
     [](auto&, auto& Path) {
       Copy(Path, Path + ".new");
       fs::rename(Path + ".new", Path);
     }},
    {"moved away and a copy put back", false,
     [](auto&, auto& Path) {
       fs::rename(Path, Path + ".old");
       Copy(Path + ".old", Path);
     }},
    {"deleted and made anew", false,
     [](auto&, auto& Path) {
       fs::remove(Path);
       Make(Path, "second");
     }},
    {"kept by a hard link elsewhere, then replaced", false,
     [](auto& Dir, auto& Path) {
       fs::create_hard_link(Path, Dir + "/../kept");
       Copy(Path, Path + ".new");
       fs::rename(Path + ".new", Path);
     }},
    {"its directory moved away and a copy put back", false,
     [](auto& Dir, auto&) {
       fs::rename(Dir, Dir + ".old");
       fs::copy(Dir + ".old", Dir);
     }},
    {"its directory's parent moved away and a copy put back", false,
     [](auto& Dir, auto&) {
       const fs::path parent = fs::path(Dir).parent_path();
       fs::create_directory(parent.string() + ".copy");
       fs::copy(parent, parent.string() + ".copy", fs::copy_options::recursive);
       fs::rename(parent, parent.string() + ".old");
       fs::rename(parent.string() + ".copy", parent);
     }},
    {"chmod", true, [](auto&, auto& Path) { ::chmod(Path.c_str(), 0600); }},
    {"touch", true, [](auto&, auto& Path) { ::utimensat(AT_FDCWD, Path.c_str(), nullptr, 0); }},
    {"a hard link added", true,
     [](auto& Dir, auto& Path) { fs::create_hard_link(Path, Dir + "/../kept"); }},
    {"renamed away and back", true,
     [](auto&, auto& Path) {
       fs::rename(Path, Path + ".away");
       fs::rename(Path + ".away", Path);
     }},
    {"written by another process", true,
     [](auto&, auto& Path) {
       const pid_t pid = ::fork();
       if (pid == 0) {
         const int fd = ::open(Path.c_str(), O_WRONLY);
         const bool written =
             fd >= 0 && ::pwrite(fd, "other", 5, 100) == 5 && ::ftruncate(fd, 8192) == 0;
         ::_exit(written ? 0 : 1);
       }
       int status = -1;
       ASSERT_EQ(::waitpid(pid, &status, 0), pid);
       ASSERT_EQ(status, 0);
     }},
};

// Every change, with the kernel's reports and with comparing alone: the
// answer is the comparison's either way.
TEST_F(WatchedFiles, ChangesUnderAnOpenFileAreToldApart) {
  for (const bool useEvents : {true, false}) {
    for (const TChange& c : kChanges) {
      SCOPED_TRACE(std::string(c.Name) + (useEvents ? "" : ", comparing alone"));
      Reset();
      FileWatch watch(useEvents);
      File file = Open(FPath);
      Settle(watch, 1, file, FPath);
      const int64_t compared = watch.Comparisons();
      ASSERT_TRUE(watch.IsAt(1, file, FPath));
      if (useEvents) {
        EXPECT_EQ(watch.Comparisons(), compared) << "nothing happened";
      }
      c.Apply(FDir, FPath);
      for (int ask = 0; ask < 2; ++ask)
        EXPECT_EQ(watch.IsAt(1, file, FPath), c.Same) << "ask " << ask;
      if (c.Same && useEvents) {
        const int64_t settled = watch.Comparisons();
        EXPECT_TRUE(watch.IsAt(1, file, FPath));
        EXPECT_EQ(watch.Comparisons(), settled) << "quiet again";
      }
      watch.Forget(1);
    }
  }
}

// A name through a symbolic link can be made to name another file without
// any report on the file or its directories.
TEST_F(WatchedFiles, ANameThroughASymbolicLinkIsComparedEveryTime) {
  const std::string other = FDir + ".other";
  fs::create_directory(other);
  Copy(FPath, other + "/motor.tdbt");
  const std::string link = FDir + ".link";
  fs::create_directory_symlink(FDir, link);
  FileWatch watch;
  File file = Open(link + "/motor.tdbt");
  Settle(watch, 1, file, link + "/motor.tdbt");
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  EXPECT_FALSE(watch.IsAt(1, file, link + "/motor.tdbt"));
}

// Two open files of one file share the kernel's watch: forgetting one keeps
// the other's.
TEST_F(WatchedFiles, ForgettingOneOfTwoOpenFilesOfAFileKeepsTheOther) {
  FileWatch watch;
  File first = Open(FPath), second = Open(FPath);
  Settle(watch, 1, first, FPath);
  Settle(watch, 2, second, FPath);
  watch.Forget(1);
  first.Close();
  fs::remove(FPath);
  EXPECT_FALSE(watch.IsAt(2, second, FPath));
}

// Reports of a file that was closed, whose watch number the kernel may give
// again, never stand for the file opened next, whatever its key.
TEST_F(WatchedFiles, AClosedFilesReportsConcernNoLaterFile) {
  const std::string next = FDir + "/next.tdbt";
  Make(next, "next");
  FileWatch watch;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      File file = Open(FPath);
      Settle(watch, 1, file, FPath);
      ::chmod(FPath.c_str(), round % 2 == 0 ? 0600 : 0644);  // reported, never read
      watch.Forget(1);
    }
    File file = Open(next);
    Settle(watch, 1, file, next);
    const int64_t compared = watch.Comparisons();
    EXPECT_TRUE(watch.IsAt(1, file, next));
    EXPECT_EQ(watch.Comparisons(), compared);
    watch.Forget(1);
  }
  File reopened = Open(FPath);
  Settle(watch, 7, reopened, FPath);
  fs::remove(FPath);
  EXPECT_FALSE(watch.IsAt(7, reopened, FPath));
}

// A round reads the reports once for all its questions, but a change made
// before a round is always seen in it.
TEST_F(WatchedFiles, EveryRoundSeesWhatHappenedBeforeIt) {
  const std::string index = FDir + "/motor.tdbi";
  Make(index, "index");
  FileWatch watch;
  File data = Open(FPath), idx = Open(index);
  Settle(watch, 1, data, FPath);
  Settle(watch, 2, idx, index);
  {
    const FileWatch::Round round;
    ASSERT_TRUE(watch.IsAt(1, data, FPath));
    ASSERT_TRUE(watch.IsAt(2, idx, index));
  }
  fs::remove(index);
  {
    const FileWatch::Round round;
    EXPECT_TRUE(watch.IsAt(1, data, FPath));
    EXPECT_FALSE(watch.IsAt(2, idx, index));
  }
  fs::remove(FPath);
  const FileWatch::Round outer;
  {
    const FileWatch::Round inner;
    EXPECT_FALSE(watch.IsAt(1, data, FPath));
  }
}

// A forked process must neither read the parent's reports nor remove its
// watches: the parent would miss a delete.
TEST_F(WatchedFiles, AForkedProcessLeavesTheParentsWatchAlone) {
  struct TCase {
    const char* Name;
    bool ChildDeletes;  // else the parent deletes after the child ended
    bool ChildAsks;
  };
  const TCase cases[] = {
      {"the child deletes the file and asks", true, true},
      {"the child asks, the parent deletes", false, true},
      {"the child only forgets, the parent deletes", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    FileWatch watch;
    File file = Open(FPath);
    Settle(watch, 1, file, FPath);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (c.ChildDeletes) ::unlink(FPath.c_str());
      const bool right = !c.ChildAsks || watch.IsAt(1, file, FPath) != c.ChildDeletes;
      watch.Forget(1);
      ::_exit(right ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0) << "the child's answer was wrong";
    if (!c.ChildDeletes) fs::remove(FPath);
    EXPECT_FALSE(watch.IsAt(1, file, FPath));
  }
}

}  // namespace
