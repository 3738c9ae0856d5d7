// Moves of a table's files listed beside the table before they are made: a
// process that dies among them leaves them to be taken back; one that is
// alive is left to make them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbFileMoves.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb {
namespace {

using basetable_test::TSession;
namespace fs = std::filesystem;

class FileMoves : public basetable_test::BaseTableFixture {
 protected:
  void Make(const std::string& Name, const std::string& Content) {
    std::ofstream(FDir.Path() + "/" + Name, std::ios::binary) << Content;
  }
  // The directory's files and what they hold.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(FDir.Path())) {
      std::ostringstream content;
      content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      files[entry.path().filename().string()] = content.str();
    }
    return files;
  }
  void MakeTable() {
    Make("a.tdbt", "data");
    Make("a.tdbm", "memo");
    Make("a!X.tdbi", "index");
  }
};

TEST_F(FileMoves, ListedMovesAreTakenBackOnlyOnceTheirProcessIsGoneMultiProcess) {
  MakeTable();
  const std::map<std::string, std::string> before = Files();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSession session(3, 9);
    TTdbFileMoves moves(session.Fs, Path(u"a.tdbt"));
    // The list's directory sync, the memo's rename, then a stop before
    // the index moves.
    session.Fs.BeforeNameChange = [&ready, n = 0]() mutable {
      if (++n < 3) return;
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;)
        pause();
    };
    const bool listed = moves.Begin({{Path(u"a.tdbm"), Path(u"b.tdbm")},
                                     {Path(u"a!X.tdbi"), Path(u"b!X.tdbi")},
                                     {Path(u"a.tdbt"), Path(u"b.tdbt")}});
    _exit(listed && moves.Move() ? 0 : 1);
  }
  close(ready[1]);
  char ch = 0;
  ASSERT_EQ(read(ready[0], &ch, 1), 1);
  close(ready[0]);

  // Alive, the mover keeps its list and its moves.
  EXPECT_EQ(TTdbFileMoves::Mend(FSession.Fs, Path(u"a.tdbt")), 1);
  const std::map<std::string, std::string> half = Files();
  EXPECT_TRUE(half.contains("a.tdbn"));
  EXPECT_TRUE(half.contains("b.tdbm"));
  EXPECT_FALSE(half.contains("a.tdbm"));
  EXPECT_TRUE(half.contains("a!X.tdbi"));

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(TTdbFileMoves::Mend(FSession.Fs, Path(u"a.tdbt")), 0);
  EXPECT_EQ(Files(), before);
}

// A list that does not end as written whole was cut short before its first
// move: it goes, and every file stays where it is, a file that one of its
// lines names too.
TEST_F(FileMoves, AListCutShortGoesWithoutMovingAFile) {
  struct TList {
    const char* Name;
    const char* List;
  };
  std::vector<TList> lists = {
      {"empty", ""},
      {"head only", "tdb file moves 1\n"},
      {"moves without end", "tdb file moves 1\na.tdbm\tb.tdbm\n"},
      {"line without tab", "tdb file moves 1\na.tdbm b.tdbm\nend\n"},
      {"another kind of file", "a.tdbm\tb.tdbm\nend\n"},
      {"catalog names missing", "tdb file moves 2\na.tdbm\tb.tdbm\nend\n"},
      {"an empty catalog name", "tdb file moves 2\ncatalog\t\tb\na.tdbm\tb.tdbm\nend\n"},
      {"a second catalog line without its new name",
       "tdb file moves 2\ncatalog\ta\tb\ncatalog\tc\na.tdbm\tb.tdbm\nend\n"},
      {"a catalog line among the moves",
       "tdb file moves 2\ncatalog\ta\tb\na.tdbm\tb.tdbm\ncatalog\tc\td\nend\n"},
  };
  MakeTable();
  Make("b.tdbm", "other memo");
  const std::map<std::string, std::string> before = Files();
  // Anybody sharing the directory can write a list: one that names a file
  // elsewhere (here: a file the user keeps in another directory) must not
  // move it into the table's directory as a name taken back.
  const std::string outside = FDir.Path() + "-outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/letter.txt") << "private";
  const std::string hostile = std::string("tdb file moves 1\nstolen.txt\t") + outside +
                              "/letter.txt\na.tdbt\tgone.tdbt\nend\n";
  const std::string climbing = "tdb file moves 1\nstolen.txt\t../" +
                               fs::path(outside).filename().string() +
                               "/letter.txt\na.tdbt\tgone.tdbt\nend\n";
  lists.push_back({"a name in another directory", hostile.c_str()});
  lists.push_back({"a name climbing out of the directory", climbing.c_str()});
  for (const auto& list : lists) {
    SCOPED_TRACE(list.Name);
    fs::remove(FDir.Path() + "/a.tdbm");
    Make("a.tdbn", list.List);
    EXPECT_EQ(TTdbFileMoves::Mend(FSession.Fs, Path(u"a.tdbt")), 0);
    Make("a.tdbm", "memo");
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(fs::exists(outside + "/letter.txt"));
  }
  fs::remove_all(outside);
}

// A list that names catalog rows: the rows follow the files, renamed every
// pair the list names in one call (turned round for moves taken back) by
// whoever mends with the catalog at hand; until then the list stays.
TEST_F(FileMoves, CatalogRowsFollowTheMovesEitherWay) {
  const std::string moves = "a.tdbm\tb.tdbm\na.tdbt\tb.tdbt\nend\n";
  const std::string one = "tdb file moves 2\ncatalog\ta\tb\n" + moves;
  // A table taking the place of another: its rows take the other's name.
  const std::string two = "tdb file moves 2\ncatalog\tb\t~old~b\ncatalog\ta\tb\n" + moves;
  const struct {
    const char* Name;
    const std::string& List;
    bool Made;    // both moves made before the kill, else only the first
    int Renamer;  // 0 none, 1 renames, 2 fails
    int16_t Answer;
    bool ListStays;
    const char* Renamed;  // the rows the renamer was asked for
  } cases[] = {
      {"stood, no catalog at hand", one, true, 0, 0, true, ""},
      {"stood, rows renamed", one, true, 1, 0, false, "a>b;"},
      {"stood, rows refused", one, true, 2, -3, true, "a>b;"},
      // Taken back, the rows are asked back too: an operation whose own
      // renaming back failed, or was cut off, left them renamed.
      {"taken back", one, false, 1, 0, false, "b>a;"},
      {"taken back, no catalog at hand", one, false, 0, 0, true, ""},
      {"taken back, rows refused", one, false, 2, -3, true, "b>a;"},
      {"stood, two tables' rows renamed", two, true, 1, 0, false, "b>~old~b;a>b;"},
      {"stood, two tables' rows, no catalog at hand", two, true, 0, 0, true, ""},
      {"two tables' moves taken back", two, false, 1, 0, false, "b>a;~old~b>b;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(FDir.Path()))
      fs::remove(entry.path());
    Make("b.tdbm", "memo");
    Make(c.Made ? "b.tdbt" : "a.tdbt", "data");
    Make("a.tdbn", c.List);
    std::string renamed;
    TTdbFileMoves::TRowsRenamer rows;
    if (c.Renamer != 0)
      rows = [&](std::span<const TTdbFileMoves::TCatalogNames> Renames) {
        for (const TTdbFileMoves::TCatalogNames& pair : Renames)
          renamed += dwUtf16ToUtf8(pair.Old) + ">" + dwUtf16ToUtf8(pair.New) + ";";
        return c.Renamer == 1;
      };
    EXPECT_EQ(TTdbFileMoves::Mend(FSession.Fs, Path(u"a.tdbt"), rows), c.Answer);
    EXPECT_EQ(renamed, c.Renamed);
    const std::map<std::string, std::string> files = Files();
    EXPECT_EQ(files.contains("a.tdbn"), c.ListStays);
    EXPECT_EQ(files.contains("b.tdbt"), c.Made);
    EXPECT_EQ(files.contains("b.tdbm"), c.Made);
  }
}

}  // namespace
}  // namespace tdb
