#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/core/CompoundFixture.h"

namespace fs = std::filesystem;

namespace tdb::compound_test {
namespace {

// Every file below Dir with its content, and every directory, in order.
std::vector<std::string> Tree(TdwFileSystem& Fs, const std::u16string& Dir = u"") {
  // The search runs to its end and is closed before a file is read or a subdirectory entered, so
  // searches do not nest. Lines keep the order in which the search finds the entries, so two trees
  // compare equal only if that order matches too. A subdirectory gives "Sub\" followed by its own
  // entries with their full path, such as "Sub\c.dat=...".
  std::vector<std::string> lines;
  std::vector<std::pair<std::u16string, bool>> entries;
  TdwFindFileRec rec;
  for (bool found = Fs.FindFirstFile(Dir + u"*", kFaAnyFile, rec); found;
       found = Fs.FindNextFile(rec))
    entries.emplace_back(rec.Name, (rec.Attr & kFaDirectory) != 0);
  Fs.FindFileClose(rec);
  for (auto& [name, isDir] : entries) {
    std::string shown = dwUtf16ToUtf8(Dir + name);
    if (isDir) {
      lines.push_back(shown + "\\");
      for (const std::string& inner : Tree(Fs, Dir + name + u"\\"))
        lines.push_back(inner);
    } else {
      lines.push_back(shown + "=" + GetFile(Fs, Dir + name));
    }
  }
  return lines;
}

// A file that cannot be opened reads as an empty string, so a match with content that is not empty
// also shows that the file exists.
std::string ReadDisk(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The change of a file at which a compressing child dies, and the changes
// it has made so far.
int gCompressKillAt = 0;
int gCompressChanges = 0;
void CountCompressChangeAndKill() {
  // The count goes up before it is compared, so 1 dies at the first change and the initial 0
  // matches none. SIGKILL cannot be caught: no destructor or handler gets to tidy up, as in a real
  // crash.
  if (++gCompressChanges == gCompressKillAt) raise(SIGKILL);
}

// Runs compression, check, export and raw tile access against real files. The database, its backup
// and the work file of a compression all lie in Dir(), so EmptyDir() resets everything between
// rounds of one test.
class CompoundMaintenance : public CompoundTest {
 protected:
  // The directory emptied, for a container made afresh.
  void EmptyDir() const {
    for (const auto& entry : fs::directory_iterator(Dir()))
      fs::remove_all(entry.path());
  }
  // How the container opened afresh under its own name differs from
  // Expected, empty when it holds just that and its check is clean: the
  // files' bytes print too long to read.
  std::string DiffersOnDisk(const std::vector<std::string>& Expected) {
    try {
      auto fs = Fs();
      const std::vector<std::string> tree = Tree(*fs);
      // Closed first because PerformCheck() refuses a container that is open.
      fs->Close();
      if (tree != Expected) return "holds other files";
      if (fs->PerformCheck(nullptr) != 0) return "damaged";
      return {};
    } catch (const EInOutError& e) {
      // Only EInOutError becomes a result; an exception of another type leaves the method and
      // fails the test.
      return "cannot be opened: " + dwUtf16ToUtf8(e.Message());
    }
  }

  std::string Backup() const { return Dir() + "/db.bak.tdbd"; }
  std::string Work() const { return Dir() + "/db.tmp.tdbd"; }

  // a.dat (two tiles), b.dat and Sub\c.dat (one tile each), with free tiles
  // from a deleted file between them.
  std::unique_ptr<TdwCompoundFileIntf> Populated() {
    // A tile holds 8192 bytes, so 9000 bytes take two tiles, 20000 take three and 100 take one.
    // gone.dat is deleted last; deleted earlier, its three tiles could be reused by the later
    // files and the free count of 3 that the tests expect would not hold.
    auto fs = Fs(true);
    PutFile(*fs, u"a.dat", Pattern(9000, 1));
    PutFile(*fs, u"gone.dat", Pattern(20000, 2));
    PutFile(*fs, u"b.dat", Pattern(100, 3));
    EXPECT_TRUE(fs->CreateDir(u"Sub"));
    PutFile(*fs, u"Sub\\c.dat", Pattern(100, 4));
    EXPECT_TRUE(fs->DeleteFile(u"gone.dat"));
    return fs;
  }
};

TEST_F(CompoundMaintenance, CompressDropsFreeTilesAndKeepsThePreviousContainer) {
  // The local fs hides the namespace alias of that name only for plain use; before "::" the
  // compiler looks for namespaces and types alone, so fs::exists still means std::filesystem.
  auto fs = Populated();
  const std::vector<std::string> before = Tree(*fs);
  ASSERT_EQ(fs->FreePagesCount(), 3);
  const int32_t pages = fs->PageCount();
  fs->Compress();
  EXPECT_TRUE(fs->IsOpen());
  EXPECT_EQ(Tree(*fs), before);
  EXPECT_EQ(fs->FreePagesCount(), 0);
  // The container shrinks by just the three tiles of gone.dat.
  EXPECT_EQ(fs->PageCount(), pages - 3);
  EXPECT_FALSE(fs::exists(Work()));
  {
    // The backup is a full container: opened under its own name it still has the free tiles and
    // the same files.
    TdwCompoundFileIntf backup;
    backup.SetFileName(dwUtf8ToUtf16(Backup()));
    backup.Open();
    EXPECT_EQ(backup.FreePagesCount(), 3);
    EXPECT_EQ(Tree(backup), before);
  }
  // Without free tiles nothing changes but the backup.
  fs->Close();
  // Read after Close(), so that the bytes on disk are the final ones for the comparison with the
  // next backup.
  const std::string compact = ReadDisk(Path());
  fs->Open();
  fs->Compress();
  fs->Close();
  // The new container is held only to the same size, while the backup must match the earlier
  // container byte for byte. It also has to replace the backup of the first compression.
  EXPECT_EQ(ReadDisk(Path()).size(), compact.size());
  EXPECT_EQ(ReadDisk(Backup()), compact);
  EXPECT_EQ(fs->PerformCheck(nullptr), 0);
}

TEST_F(CompoundMaintenance, CompressRefusesWhileAFileIsOpen) {
  auto fs = Populated();
  int32_t h = fs->OpenFile(u"a.dat", kFmOpenRead);
  try {
    fs->Compress();
    ADD_FAILURE() << "no exception";
  } catch (const EdwCompoundFileError& e) {
    EXPECT_EQ(e.Message(), u"Cannot compress with open files.");
  }
  fs->CloseFile(h);
  // The refusal comes before any work file or backup is left in the directory.
  EXPECT_FALSE(fs::exists(Work()));
  EXPECT_FALSE(fs::exists(Backup()));
}

// Here the file is held by a helper process with no stored file open in this one, yet the refusal
// is the same. The container must stay open and usable afterwards, free tiles included.
TEST_F(CompoundMaintenance, MultiProcessCompressRefusesWhileAnotherProcessHasTheFileOpen) {
  auto fs = Populated();
  const std::vector<std::string> before = Tree(*fs);
  auto other = Helper({"open"});
  ASSERT_EQ(other.ReadLine(), "opened");
  try {
    fs->Compress();
    ADD_FAILURE() << "no exception";
  } catch (const EdwCompoundFileError& e) {
    EXPECT_EQ(e.Message(), u"Cannot compress with open files.");
  }
  EXPECT_TRUE(fs->IsOpen());
  EXPECT_EQ(Tree(*fs), before);
  EXPECT_EQ(fs->FreePagesCount(), 3);
  EXPECT_FALSE(fs::exists(Work()));
}

TEST_F(CompoundMaintenance, FailedRenameLeavesTheDatabaseUnderItsOwnName) {
  auto fs = Populated();
  const std::vector<std::string> before = Tree(*fs);
  // A directory in the backup's place can be neither deleted nor replaced.
  fs::create_directory(Backup());
  // The file inside matters: an empty directory could simply be removed to make room for the
  // backup.
  std::ofstream(Backup() + "/inside") << "x";
  try {
    fs->Compress();
    ADD_FAILURE() << "no exception";
  } catch (const EdwCompoundFileError& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "Cannot rename compound file \"" + Backup() + "\".");
  }
  EXPECT_TRUE(fs->IsOpen());
  EXPECT_EQ(Tree(*fs), before);
  EXPECT_FALSE(fs::exists(Work()));
}

// A compression that the disk stops at any of its writes, syncs or renames
// is reported and leaves every file of the database as it was under the
// database's own name; one that runs through leaves them so too.
TEST_F(CompoundMaintenance, CompressOnAFailingDiskKeepsTheDatabaseUnderItsOwnName) {
  using tvl::os::FaultOperation;
  // The 1 in each plan only fills the place of Nth, which the loop below sets for every round.
  const struct {
    const char* Name;
    tvl::os::FaultPlan Plan;
  } faults[] = {
      {"full disk", {FaultOperation::Write, 1, ENOSPC, true, true}},
      {"one failing write", {FaultOperation::Write, 1, EIO, false, false}},
      {"failing device", {FaultOperation::Write, 1, EIO, true, false}},
      {"failing sync", {FaultOperation::Sync, 1, EIO, false, false}},
      {"refused rename", {FaultOperation::Rename, 1, EIO, false, false}},
  };
  // Each kind of fault is tried at the first operation, then the second, and so on, with a new
  // container each time. The rounds for a kind end when the compression finishes before reaching
  // operation n, so the last round also covers an undisturbed run.
  for (const auto& fault : faults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", operation " + std::to_string(n));
      EmptyDir();
      auto fs = Populated();
      const std::vector<std::string> before = Tree(*fs);
      tvl::os::FaultPlan plan = fault.Plan;
      plan.Nth = n;
      // Armed after Populated(), so that operation 1 belongs to the compression and not to the
      // building of the container.
      tvl::os::ArmFault(plan);
      bool failed = false;
      try {
        fs->Compress();
      } catch (const EInOutError&) {
        failed = true;
      } catch (const EdwCompoundFileError&) {
        failed = true;
      }
      const bool injected = tvl::os::FaultsInjected() > 0;
      // Disarmed before the checks, which must close and reopen the container on a working disk.
      tvl::os::DisarmFault();
      // A reported failure needs an injected fault behind it. The reverse is not demanded: a
      // compression may meet a fault and still succeed.
      EXPECT_TRUE(injected || !failed);
      if (fs->IsOpen()) fs->Close();
      EXPECT_EQ(DiffersOnDisk(before), "");
      EXPECT_FALSE(fs::exists(Work()));
      // A backup left is a copy: writes to the database never reach it.
      EXPECT_FALSE(fs::exists(Backup()) && fs::equivalent(Backup(), Path()));
      // HasFailure() stays true for the rest of the test, so after a first failure each remaining
      // kind of fault gets a single round instead of a flood of reports.
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 200) << "the compression keeps writing";
    }
}

// A process killed before any write, sync or rename of its compression
// leaves the database whole under its own name, the old container or the
// new one, for the next program that opens it.
TEST_F(CompoundMaintenance, MultiProcessCompressKilledAtEveryChangeKeepsTheDatabaseUnderItsName) {
  using tvl::os::FaultOperation;
  for (const FaultOperation op :
       {FaultOperation::Write, FaultOperation::Sync, FaultOperation::Rename})
    for (int k = 1;; ++k) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(op)) + ", killed at " +
                   std::to_string(k));
      EmptyDir();
      std::vector<std::string> before;
      {
        auto fs = Populated();
        before = Tree(*fs);
        // Closed before the fork, so that the child does not inherit an open container. Only the
        // calling thread lives on in a child, and the release thread of an open container would be
        // missing there.
        fs->Close();
      }
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto fs = Fs();
        // Set after the fork, so the parent's copies stay untouched; the container is already
        // open, so only changes from here on count.
        gCompressKillAt = k;
        gCompressChanges = 0;
        tvl::os::SetFaultHook(CountCompressChangeAndKill);
        // Never met: armed for its hook alone.
        tvl::os::ArmFault({op, int64_t{1} << 40, EIO, false, false});
        try {
          fs->Compress();
        } catch (...) {
          // _exit() skips exit handlers and static destructors that belong to the parent, and
          // keeps the child from running on into the rest of the tests. Status 3 tells a thrown
          // error from a finished compression.
          _exit(3);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A child that exits normally made fewer than k changes, so every point of this kind has
      // been tried and the loop can end.
      const bool survived = WIFEXITED(status);
      if (survived) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      }
      // Old and new container hold the same tree, so one comparison accepts either. The work file
      // is not checked here, since a killed process cannot remove it.
      EXPECT_EQ(DiffersOnDisk(before), "");
      if (HasFailure() || survived) break;
      ASSERT_LT(k, 200) << "the compression keeps changing files";
    }
}

TEST_F(CompoundMaintenance, CheckFindsCraftedDefects) {
  int32_t a1 = 0, a2 = 0, b1 = 0, s1 = 0, c1 = 0;
  // Tile 1 begins at byte 8192 and holds the root directory, with 109 bytes to an entry. In an
  // entry the damages below use byte 0 (0 removes it), byte 80 (1 makes it a directory), the
  // 8-byte size at 81 and the first tile number in the last four bytes, at 105.
  const int64_t aEntry = 8192, bEntry = 8192 + 109;  // the root's entries 0 and 1
  // Makes the container afresh for each case and notes its tile numbers. The container is released
  // when the lambda returns, before the bytes on disk are patched.
  auto build = [&] {
    fs::remove(Path());
    auto fs = Fs(true);
    PutFile(*fs, u"a.dat", Pattern(9000));
    PutFile(*fs, u"b.dat", "b");
    ASSERT_TRUE(fs->CreateDir(u"Sub"));
    PutFile(*fs, u"Sub\\c.dat", "c");
    a1 = fs->GetFirstPageNo(u"a.dat");
    a2 = fs->GetSuccessorPage(a1);
    b1 = fs->GetFirstPageNo(u"b.dat");
    s1 = fs->GetFirstPageNo(u"Sub");
    c1 = fs->GetFirstPageNo(u"Sub\\c.dat");
  };
  using Reports = std::vector<std::string>;
  auto say = [](std::u16string_view Template, std::initializer_list<FormatArg> Args) {
    return dwUtf16ToUtf8(Format(Template, Args));
  };
  // A chain that no entry names: reported as such and by its size.
  auto orphan = [&](int32_t Tile) {
    return Reports{
        "<UnassignedFile1>: " +
            say(u"Tile chain starting at tile no %d has no corresponding directory entry.", {Tile}),
        "<UnassignedFile1>: " +
            say(u"File size is different for directory (%d) and FAT (%d).", {-1, 8192})};
  };
  auto plus = [](Reports A, const Reports& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // Starts with a colon because this defect is reported with an empty path and the handler below
  // joins path and message with ": ".
  const std::string twoEntries = ": Two directory entries use the same start page.";
  // Damage and Expected are functions because the tile numbers they capture by reference are still
  // 0 here and are set by build() for each case.
  struct Case {
    const char* What;
    std::function<void()> Damage;
    std::function<Reports()> Expected;  // "path: message", in the order found
  } const cases[] = {
      {"intact", [] {}, [] { return Reports{}; }},
      {"two files share a tile", [&] { PatchInt32(1024 + 4 * b1, a2); },
       [&] {
         return Reports{
             "\\b.dat\\: " + say(u"File shares tile %d with file %s.", {a2, u"\\a.dat\\"}),
             "\\b.dat\\: " +
                 say(u"File size is different for directory (%d) and FAT (%d).", {1, 16384})};
       }},
      {"size disagrees with the chain", [&] { PatchInt64(aEntry + 81, 8192); },
       [&] {
         return Reports{
             "\\a.dat\\: " +
             say(u"File size is different for directory (%d) and FAT (%d).", {8192, 16384})};
       }},
      {"chain without entry", [&] { Patch(bEntry, std::vector<uint8_t>{0}); },
       [&] { return orphan(b1); }},
      {"two entries start at one tile", [&] { PatchInt32(int64_t{s1} * 8192 + 105, a1); },
       [&] { return plus({twoEntries}, orphan(c1)); }},
      {"entry starts inside another file", [&] { PatchInt32(bEntry + 105, a2); },
       [&] {
         return plus(orphan(b1),
                     {"\\b.dat\\: " + say(u"File starts within file %s.", {u"\\a.dat\\"})});
       }},
      {"directory entry leads back to its own directory",
       [&] {
         Patch(int64_t{s1} * 8192 + 80, std::vector<uint8_t>{1});
         PatchInt32(int64_t{s1} * 8192 + 105, s1);
       },
       [&] { return plus({twoEntries}, orphan(c1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    build();
    c.Damage();
    TdwCompoundFileIntf fs;
    fs.SetFileName(Name());
    Reports reports;
    int32_t defects = fs.PerformCheck([&](const std::u16string& Path, const std::u16string& Msg) {
      reports.push_back(dwUtf16ToUtf8(Path) + ": " + dwUtf16ToUtf8(Msg));
    });
    EXPECT_EQ(reports, c.Expected());
    EXPECT_EQ(defects, static_cast<int32_t>(reports.size()));
    EXPECT_EQ(fs.PerformCheck(nullptr), defects);  // without a handler the same count
    EXPECT_FALSE(fs.IsOpen());
  }
}

TEST_F(CompoundMaintenance, CheckNeedsTheContainerClosedEverywhere) {
  auto fs = Fs(true);
  try {
    fs->PerformCheck(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()),
              "Compound file " + Path() + " must not be open in order to perform check.");
  }
  // Closing this object is not enough while a helper process has the container open; the check
  // works once that process is gone.
  fs->Close();
  auto other = Helper({"open"});
  ASSERT_EQ(other.ReadLine(), "opened");
  EXPECT_THROW(fs->PerformCheck(nullptr), EInOutError);
  other.Kill();
  EXPECT_EQ(fs->PerformCheck(nullptr), 0);
}

TEST_F(CompoundMaintenance, ExportWritesStoredFilesToTheDisk) {
  auto fs = Populated();
  const std::string out = Dir() + "/out/";
  fs::create_directory(out);
  // The directory part of the stored name is dropped: Sub\c.dat lands as c.dat directly in the
  // target.
  fs->ExportFiles(u"Sub\\c.dat", dwUtf8ToUtf16(out), false);
  EXPECT_EQ(ReadDisk(out + "c.dat"), Pattern(100, 4));
  EXPECT_FALSE(fs::exists(out + "a.dat"));
  // A pattern takes every matching file of the directory, never directories.
  fs->ExportFiles(u"*", dwUtf8ToUtf16(out), true);
  EXPECT_EQ(ReadDisk(out + "a.dat"), Pattern(9000, 1));
  EXPECT_EQ(ReadDisk(out + "b.dat"), Pattern(100, 3));
  EXPECT_FALSE(fs::exists(out + "Sub"));
  fs->ExportFile(u"a.dat", dwUtf8ToUtf16(out + "copy"));
  EXPECT_EQ(ReadDisk(out + "copy"), Pattern(9000, 1));

  // One case each for a missing source, a target that cannot be created and a missing source
  // directory, matched by their full messages.
  struct Case {
    std::function<void()> Call;
    std::string Message;
  } const cases[] = {
      {[&] { fs->ExportFile(u"missing.dat", u"x"); }, "File missing.dat not found."},
      {[&] { fs->ExportFile(u"a.dat", dwUtf8ToUtf16(out + "no/such/dir")); },
       "Cannot create file " + out + "no/such/dir."},
      {[&] { fs->ExportFiles(u"Nope\\*", dwUtf8ToUtf16(out), false); },
       "Directory \"Nope\" not found."},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Message;
    } catch (const EInOutError& e) {
      EXPECT_EQ(dwUtf16ToUtf8(e.Message()), c.Message);
    }
  }
}

TEST_F(CompoundMaintenance, RawTilesComeFromTheDisk) {
  auto fs = Populated();
  std::vector<uint8_t> tile;
  fs->GetPageData(0, tile);
  // Tile 0 is the header. The bytes checked for zero, 768 to 1023, end just where the table of
  // successors begins.
  ASSERT_EQ(tile.size(), 8192u);
  EXPECT_EQ(tile[0], 0x81);
  EXPECT_TRUE(
      std::all_of(tile.begin() + 768, tile.begin() + 1024, [](uint8_t b) { return b == 0; }));
  fs->GetPageData(fs->GetFirstPageNo(u"b.dat"), tile);
  EXPECT_EQ(std::string(tile.begin(), tile.begin() + 100), Pattern(100, 3));
  EXPECT_EQ(fs->GetFirstPageNo(u"missing.dat"), -1);
  // Tiles 0 and 1 hold the header and the root directory, so the list of free tiles must lie
  // behind them.
  EXPECT_GT(fs->GetFreeListPage(), 1);
}

}  // namespace
}  // namespace tdb::compound_test
