/*
 * Exercises how a catalog opens, creates, finds and closes relations, partly with real tables in
 * the fixture's directory and partly with stub relations that have columns but no files. Relations
 * are addressed by index, and an index is given out at registration, so the order of opens and
 * adds in a test decides the numbers it expects. Calls answer a positive index or zero on success
 * and a negative code on refusal, while the services object shared with the catalog holds the last
 * error. Several tests lend that object a file system living on their own stack and detach it
 * before they end. One test forks a child with fewer rights and compares the report it sends
 * through a pipe.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "platform/os/FileSystem.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb::basetable_test::TTableSpec;
using tdb_test::Column;
using tdb_test::RecordingListener;
using tdb_test::StubRelation;
using tdb_test::Text;

std::string Utf8(std::u16string_view S) {
  return Text(S);
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// content is in the file when the function returns.
void WriteFile(const std::u16string& Path, const char* Content) {
  std::ofstream(Utf8(Path), std::ios::binary | std::ios::trunc) << Content;
}

// Delimiters of either kind as "/".
std::string Slashes(std::u16string_view Path) {
  std::string s = Utf8(Path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Text is Prefix followed by Count characters (any number, at least one,
// for Count 0) between First and Last.
bool HasTail(const std::string& Text, const std::string& Prefix, char First, char Last,
             size_t Count) {
  // Searching backwards from position 0 can match only at the very start, so this is a "begins
  // with" test, and the substr after it cannot start past the end.
  if (Text.rfind(Prefix, 0) != 0) return false;
  const std::string tail = Text.substr(Prefix.size());
  // The check for an empty tail is needed for Count 0 because all_of is true for an empty range.
  // "Result_" plus eight letters passes with Count 8 and fails with nine.
  return (Count == 0 ? !tail.empty() : tail.size() == Count) &&
         std::all_of(tail.begin(), tail.end(), [&](char C) { return C >= First && C <= Last; });
}

// The extension comes back with its dot, as in ".dat".
std::u16string Ext(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

// The catalog over tables on disk in the fixture's directory.
class CatalogRelations : public tdb::basetable_test::BaseTableFixture {
 protected:
  // The private directory starts out as the test's own directory. A test that must tell private
  // files from database files has to set another one.
  void SetUp() override {
    BaseTableFixture::SetUp();
    FSession.Services.SetPrivateDir(Path(u""));
  }
  // Answers the new index, from 1 up, or a negative code. Of the three flags, the second forces
  // the open and the third marks it as internal; the first is set where a test expects link
  // targets to be opened too.
  int16_t Open(std::u16string_view Name, uint16_t Rights = 15) {
    return FCatalog.OpenTable(Path(Name), u"", Rights, false, false, false);
  }
  bool OnDisk(const std::u16string& File) { return FSession.Fs.FileExists(File); }

  // The clock function reads FClock anew at each call, so a changed clock is seen at once. As a
  // member of the derived class the catalog is destroyed before the base's session, whose services
  // it uses.
  TTdbCatalog FCatalog{FSession.Services, [this] { return FClock.load(); }};
};

// Six tables are made but only five opened, at indexes 1 to 5. Closing 3 leaves a hole that the
// sixth table must fill instead of getting 6.
TEST_F(CatalogRelations, AClosedIndexIsTheNextOneGiven) {
  for (int i = 1; i <= 6; ++i)
    CreateTable(TTableSpec(), u"m" + dwUtf8ToUtf16(std::to_string(i)) + u".tdbt");
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(Open(u"m" + dwUtf8ToUtf16(std::to_string(i)) + u".tdbt"), i);
  EXPECT_EQ(FCatalog.CloseRelation(3, false, true), 0);
  EXPECT_FALSE(FCatalog.IsValidRltnIdx(3));
  EXPECT_EQ(FCatalog.GetFreeRltnIdx(), 3);
  // Closing a relation in the middle does not renumber the later ones, so the highest index stays
  // 5 and indexes already handed out keep their meaning.
  EXPECT_EQ(FCatalog.MaxRltnIdx(), 5);
  EXPECT_EQ(Open(u"m6.tdbt"), 3);
  EXPECT_EQ(FCatalog.RelationCount(), 5);
}

TEST_F(CatalogRelations, OpenTableRefusals) {
  CreateTable(TTableSpec(), u"motors.tdbt");
  ASSERT_EQ(mkdir(dwUtf16ToUtf8(Path(u"other")).c_str(), 0755), 0);
  CreateTable(TTableSpec(), u"other/motors.tdbt");
  ASSERT_EQ(Open(u"motors.tdbt"), 1);

  // An open table is recognised by its bare name, so "other/motors" clashes with the open "motors"
  // whether or not it has an extension. The "pumps" rows name tables that do not exist and get -37
  // instead of -35.
  struct Case {
    const char16_t* Name;
    int16_t Result;
    std::string Message;  // part of the last error's text
  } cases[] = {
      {u"other/motors.tdbt", -35, "motors"},  // same name, another directory
      {u"other/motors", -35, "motors"},
      {u"pumps.tdbt", -37, "pumps"},
      {u"pumps", -37, "pumps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.Name), c.Result) << Utf8(c.Name);
    EXPECT_NE(Utf8(FSession.Services.LastErrorMsg()).find(c.Message), std::string::npos)
        << Utf8(FSession.Services.LastErrorMsg());
    // A refused open must not leave a half-registered relation behind; only the table opened first
    // may count.
    EXPECT_EQ(FCatalog.RelationCount(), 1) << Utf8(c.Name);
  }
}

// A table whose set-up fails is not answered, even when forced: its
// record-number index cannot be made where a directory stands.
TEST_F(CatalogRelations, AForcedOpenThatCannotSetUpRegistersNothing) {
  CreateTable(TTableSpec(), u"motors.tdbt");
  ASSERT_EQ(mkdir(dwUtf16ToUtf8(Path(u"motors!sys_Inr.tdbi")).c_str(), 0755), 0);
  // Both rounds run against the same obstacle. The accessor count is checked beside the relation
  // count because registering a relation also adds an accessor, which has to be withdrawn as well.
  for (const bool force : {false, true}) {
    EXPECT_LT(FCatalog.OpenTable(Path(u"motors.tdbt"), u"", 15, false, force, false), 0) << force;
    EXPECT_EQ(FCatalog.RelationCount(), 0) << force;
    EXPECT_EQ(FCatalog.AccessorSet().AccessorCount(), 0) << force;
  }
}

TEST_F(CatalogRelations, ANameWithoutExtensionPrefersTheDatFile) {
  // Both files share the base name, so only the extension of the opened relation tells which one
  // was taken.
  CreateTable(TTableSpec(), u"pumps.tdbt");
  CreateTable(TTableSpec(), u"pumps.dat");
  const int16_t idx = Open(u"pumps");
  ASSERT_EQ(idx, 1);
  EXPECT_EQ(Ext(FCatalog.GetRelation(idx)->FullName()), u".dat");
}

TEST_F(CatalogRelations, RightsFollowTheCatalogAndFallBackToReadOnly) {
  CreateTable(TTableSpec(), u"motors.tdbt");
  // Rights are a bit set. Exclusive adds 0x100 to the 15 asked for, giving 0x10F. Read-only clears
  // all four low bits, and 0x400 appears only when the catalog is also shared read-only; asking
  // for 0x400 on a writable catalog has it dropped, leaving 15.
  struct Case {
    bool ReadOnly, Exclusive, Shared, Internal;
    uint16_t Asked, Given;
  } cases[] = {
      {false, false, false, false, 15, 15},
      {true, false, false, false, 15, 0},
      {true, false, true, false, 15, 0x400},
      {false, false, true, false, 15 | 0x400, 15},  // writable: never shared read-only
      {false, true, false, false, 15, 0x10F},
      {true, true, false, true, 15, 15},  // internal opens keep their rights
  };
  // The flags apply to the opens that follow, so each round sets all three and closes its table
  // again. Without the close the next round would meet a table that is already open.
  for (const Case& c : cases) {
    FCatalog.SetReadOnly(c.ReadOnly);
    FCatalog.SetExclusive(c.Exclusive);
    FCatalog.SetSharedReadOnly(c.Shared);
    const int16_t idx =
        FCatalog.OpenTable(Path(u"motors.tdbt"), u"", c.Asked, false, false, c.Internal);
    ASSERT_EQ(idx, 1) << Utf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(FCatalog.GetRelation(idx)->Rights(), c.Given) << c.ReadOnly << c.Exclusive;
    FCatalog.CloseRelation(idx, false, true);
  }
  // The catalog flags are cleared so that the next open can lose its write rights only through the
  // file's permissions.
  FCatalog.SetReadOnly(false);
  FCatalog.SetExclusive(false);
  FCatalog.SetSharedReadOnly(false);

  // A file this user may only read opens without the write rights.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(chmod(dwUtf16ToUtf8(Path(u"motors.tdbt")).c_str(), 0444), 0);
  const int16_t idx = Open(u"motors.tdbt");
  ASSERT_EQ(idx, 1) << Utf8(FSession.Services.LastErrorMsg());
  // Only the low four bits are judged, so other rights bits may be present without failing the
  // test.
  EXPECT_EQ(FCatalog.GetRelation(idx)->Rights() & 15, 0);
}

// A user who may read a data directory but not write to it reads its tables
// when the database is opened read-only and shared read-only: such tables go
// without a lock file. A table that wants one cannot open there, and says
// that the directory lacks write access. Root's rights bind nothing, so a
// child process runs as "nobody".
TEST_F(CatalogRelations, MultiProcessUnprivilegedUserReadsAReadOnlyDirectory) {
  const std::u16string path = CreateTable(TTableSpec(), u"motors.tdbt");
  const int16_t made = Open(u"motors.tdbt");  // makes the index files a reader needs
  ASSERT_EQ(made, 1) << Utf8(FSession.Services.LastErrorMsg());
  FCatalog.CloseRelation(made, false, true);
  const std::string dir = Utf8(Path(u""));
  // Write permission is taken away only after the table and its index files exist, since nothing
  // can be created in the directory from here on by a user bound by permissions.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

  struct Case {
    bool ReadOnly, Shared;
    std::string Outcome;  // "records N", or "error CODE" and whether it names the directory
  } cases[] = {
      {true, true, "records 1"},
      {true, false, "error 115 directory"},
      {false, false, "error 115 directory"},  // the write open's 115, then read-only's
      {false, true, "error 115 directory"},
  };
  // The child has its own copy of the test state, so an expectation failing there would not reach
  // this process. It therefore writes its results as text into a pipe and the parent compares
  // them.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    std::string report;
    const uid_t nobody = 65534;
    // Groups are dropped first, then the group id, then the user id, because a process that has
    // given up root may no longer change its groups. A runner who is not root skips all this and
    // keeps their own identity.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                           setresuid(nobody, nobody, nobody) != 0)) {
      // The leading "skip " is a signal to the parent, which turns the rest of the line into the
      // reason for skipping.
      report = std::string("skip cannot become nobody: ") + strerror(errno) + "\n";
    } else {
      // The flags are set on the child's copy of the catalog, so the parent's catalog does not
      // change.
      for (const Case& c : cases) {
        FCatalog.SetReadOnly(c.ReadOnly);
        FCatalog.SetSharedReadOnly(c.Shared);
        const int16_t idx = Open(u"motors.tdbt");
        if (idx >= 1) {
          report += "records " + std::to_string(FCatalog.GetRelation(idx)->RecordCount());
          FCatalog.CloseRelation(idx, false, true);
        } else {
          const std::string message = Utf8(FSession.Services.LastErrorMsg());
          // A refusal is the negated code, so -115 is reported as "error 115".
          report += "error " + std::to_string(-idx);
          // The directory has to appear in quotes in the message. Otherwise the whole message goes
          // into the report, so that the failed comparison shows what was said.
          report += message.find('"' + FDir.Path() + '"') != std::string::npos
                        ? " directory"
                        : " [" + message + "]";
        }
        report += "\n";
      }
    }
    // _exit ends the child without running exit handlers or static destructors inherited from the
    // test program, and without going on into the parent's part of the test. A short write shows
    // up as status 1.
    const ssize_t written = write(out[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The parent must close its own writing end; while it is open, read never reports the end of the
  // data and the loop below would hang.
  close(out[1]);
  std::string report;
  char buffer[512];
  // The pipe is drained before waiting for the child. In the other order, a report larger than the
  // pipe's buffer would leave each process waiting for the other.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  if (report.rfind("skip ", 0) == 0) GTEST_SKIP() << report.substr(5);
  std::string expected;
  for (const Case& c : cases)
    expected += c.Outcome + "\n";
  EXPECT_EQ(report, expected);
  // Five characters are the length of ".tdbt", so "motors.tdbt" becomes "motors.tdbl". The check
  // covers the parent's earlier open as well as those of the child.
  EXPECT_FALSE(OnDisk(path.substr(0, path.size() - 5) + u".tdbl")) << "no lock file was made";
}

// The files in Dir whose names begin with Prefix.
std::vector<std::string> FilesOf(const std::u16string& Dir, const std::string& Prefix) {
  // Only the directory itself is searched, not those below it. The names are sorted because
  // directory iteration has no defined order.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(Utf8(Dir)))
    if (entry.path().filename().string().rfind(Prefix, 0) == 0)
      found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// A temporary table lies in the session's memory, neither in the database
// nor on disk in the private directory, and goes with every file it made
// when it closes.
TEST_F(CatalogRelations, TemporaryTableIsNamedPlacedAndDeletedOnClose) {
  // The private directory is a separate one here, so that a stray file can be told apart from one
  // in the database directory above it.
  ASSERT_EQ(mkdir(dwUtf16ToUtf8(Path(u"private")).c_str(), 0755), 0);
  FSession.Services.SetPrivateDir(Path(u"private"));
  TdwOSFileSystem data;
  data.SetBaseDirectory(Path(u""));
  FSession.Services.SetDataFileSystem(&data);
  TdwMemoryFileSystem& memory = FSession.Services.MemoryFileSystem();
  TTdbColumnDefs columns;
  // The memo and blob columns are there so that the table has files beside its ".tdbt", and
  // closing has more than one file to remove.
  columns.Add(tdb_test::LevelColumn(u"Value", kTdbColLongInt, 6));
  columns.Add(tdb_test::LevelColumn(u"Notes", kTdbColMemo, 6));
  columns.Add(tdb_test::LevelColumn(u"Photo", kTdbColBlob, 6));
  const int16_t idx = FCatalog.CreateAndOpenTempTable(u"Result", columns);
  ASSERT_GE(idx, 1) << Utf8(FSession.Services.LastErrorMsg());
  auto& table = dynamic_cast<TTdbBaseTable&>(*FCatalog.GetRelation(idx));
  EXPECT_TRUE(table.Temporary);
  const std::u16string file = table.FileName();
  EXPECT_EQ(Slashes(dwExtractFileDir(file)), Slashes(memory.Directory()));
  EXPECT_EQ(FSession.Services.DetermineFileSystem(dwExtractFileDir(file)), &memory);
  const std::u16string name = dwExtractFileBaseName(file);
  // The name asked for is only a prefix: "Result" becomes "Result_" and eight lower-case letters,
  // which lets a second table of the same name exist beside the first.
  EXPECT_TRUE(HasTail(Utf8(name), "Result_", 'a', 'z', 8)) << Utf8(file);
  EXPECT_TRUE(FilesOf(Path(u""), "Result").empty());
  EXPECT_TRUE(FilesOf(Path(u"private"), "Result").empty());
  const std::u16string dir = dwExtractFileDir(file) + u"/";
  for (const char16_t* ext : {u".tdbt", u".tdbm", u".tdbb"})
    EXPECT_TRUE(memory.FileExists(dir + name + ext)) << Utf8(ext);

  // A second one gets another name.
  const int16_t second = FCatalog.CreateAndOpenTempTable(u"Result", columns);
  ASSERT_GE(second, 1);
  const std::u16string secondName = dwExtractFileBaseName(FCatalog.GetRelation(second)->FullName());
  EXPECT_NE(secondName, name);

  // Closing the first table must delete its three files and leave the second table's alone,
  // although both were made from the same name and lie in the same directory.
  EXPECT_EQ(FCatalog.TryCloseRelation(idx, false, true), 0);
  EXPECT_FALSE(FCatalog.IsValidRltnIdx(idx));
  for (const char16_t* ext : {u".tdbt", u".tdbm", u".tdbb"})
    EXPECT_FALSE(memory.FileExists(dir + name + ext)) << Utf8(ext);
  EXPECT_TRUE(memory.FileExists(dir + secondName + u".tdbt"));
  // The memory is not the database: its files go whatever serves the
  // database.
  FSession.Services.SetDataFileSystem(nullptr);
  FCatalog.CloseUnneededTables(true, false);
  EXPECT_FALSE(memory.FileExists(dir + secondName + u".tdbt"));
  // The byte count shows that the deleted files gave back their storage, not merely their names.
  EXPECT_EQ(memory.BytesInMemory(), 0);
  EXPECT_EQ(FCatalog.RelationCount(), 0);
}

// A session that was given no private directory makes its temporary
// tables in memory all the same, never in the database.
TEST_F(CatalogRelations, TemporaryTableWithoutPrivateDirectoryStaysOutOfTheDatabase) {
  // A session of its own is needed because SetUp gives the fixture's session a private directory.
  tdb::basetable_test::TSession session(2, 8);
  TdwOSFileSystem data;
  data.SetBaseDirectory(Path(u""));
  session.Services.SetDataFileSystem(&data);
  TTdbCatalog catalog(session.Services);
  TTdbColumnDefs columns;
  columns.Add(tdb_test::LevelColumn(u"Value", kTdbColLongInt, 6));
  const int16_t idx = catalog.CreateAndOpenTempTable(u"Scratch", columns);
  ASSERT_GE(idx, 1) << Utf8(session.Services.LastErrorMsg());
  const std::u16string file = dynamic_cast<TTdbBaseTable&>(*catalog.GetRelation(idx)).FileName();
  EXPECT_EQ(Slashes(dwExtractFileDir(file)),
            Slashes(session.Services.MemoryFileSystem().Directory()));
  EXPECT_TRUE(FilesOf(Path(u""), "Scratch").empty());
  EXPECT_TRUE(session.Services.MemoryFileSystem().FileExists(file));
  EXPECT_EQ(catalog.CloseRelation(idx, false, true), 0);
  EXPECT_FALSE(session.Services.MemoryFileSystem().FileExists(file));
  // The local file system is declared after the session and so destroyed before it; detaching it
  // keeps the services from holding a dangling pointer.
  session.Services.SetDataFileSystem(nullptr);
}

TEST_F(CatalogRelations, ATableInUseIsNotClosed) {
  CreateTable(TTableSpec(), u"motors.tdbt");
  CreateTable(TTableSpec(), u"sys_Extra.tdbt");
  CreateTable(TTableSpec(), u"idle.tdbt");
  ASSERT_EQ(Open(u"motors.tdbt"), 1);
  ASSERT_EQ(Open(u"sys_Extra.tdbt"), 2);
  ASSERT_EQ(Open(u"idle.tdbt"), 3);
  TTdbRelation& motors = *FCatalog.GetRelation(1);
  std::vector<std::string> heard;
  RecordingListener reader("cursor", heard);
  // A listener registered as an accessor counts as a use of the relation. The refusal below must
  // name the table in its message besides giving the code.
  motors.AddAccessor(&reader);

  EXPECT_EQ(FCatalog.TryCloseRelation(1, false, true), -175);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableStillAccessed);
  EXPECT_NE(Utf8(FSession.Services.LastErrorMsg()).find("motors"), std::string::npos);

  // Unneeded: the idle table only; the "sys_" table stays unless asked for.
  FCatalog.CloseUnneededTables(false, false);
  EXPECT_TRUE(FCatalog.IsValidRltnIdx(1));
  EXPECT_TRUE(FCatalog.IsValidRltnIdx(2));
  EXPECT_FALSE(FCatalog.IsValidRltnIdx(3));
  // With the second argument true the "sys_" table goes too, but a table in use still stays.
  FCatalog.CloseUnneededTables(false, true);
  EXPECT_FALSE(FCatalog.IsValidRltnIdx(2));
  EXPECT_TRUE(FCatalog.IsValidRltnIdx(1));

  // A virtual relation over it keeps it in use too.
  motors.RemoveAccessor(&reader);
  EXPECT_EQ(FCatalog.CheckRelationInUse(1), 0);
  const int16_t alias = FCatalog.OpenVirtualRelation(u"m", motors);
  ASSERT_GE(alias, 2);
  EXPECT_EQ(FCatalog.CountVirtualRelations(1), 1);
  EXPECT_EQ(FCatalog.TryCloseRelation(1, false, true), -175);

  // CloseRelations closes the alias first, then its base.
  TTdbRltnIdxSet both;
  TdbIncludeRltnIdx(both, 1);
  TdbIncludeRltnIdx(both, alias);
  FCatalog.CloseRelations(both);
  EXPECT_EQ(FCatalog.RelationCount(), 0);
}

// Every registered relation has the catalog's own accessor, which is no
// use of it; the accessor goes with the relation.
TEST_F(CatalogRelations, EveryRelationHasTheCatalogsOwnAccessor) {
  // Three kinds of relation are registered in turn: an opened table at 1, a virtual relation over
  // it at 2, and a stub added directly at 3.
  CreateTable(TTableSpec(), u"motors.tdbt");
  ASSERT_EQ(Open(u"motors.tdbt"), 1);
  TTdbRelation& motors = *FCatalog.GetRelation(1);
  const int16_t alias = FCatalog.OpenVirtualRelation(u"m", motors);
  ASSERT_EQ(alias, 2);
  std::unique_ptr<TTdbRelation> stub = std::make_unique<StubRelation>(FSession.Services, u"s.tdbt");
  ASSERT_EQ(FCatalog.AddRelation(stub), 3);

  EXPECT_TRUE(FCatalog.AccessorSet().IsDefault());
  EXPECT_EQ(FCatalog.AccessorSet().AccessorCount(), 3);
  for (TTdbRltnIdx i : {1, 2, 3}) {
    TTdbAccessor* own = FCatalog.GetAccessor(i);
    ASSERT_NE(own, nullptr) << i;
    EXPECT_EQ(own->Relation(), FCatalog.GetRelation(i)) << i;
    EXPECT_EQ(Utf8(own->Tag()), "Session_Default") << i;
  }
  // An opened table's accessor stands on its first record.
  EXPECT_EQ(FCatalog.GetAccessor(1)->RecordNo(), 1);
  EXPECT_EQ(FCatalog.CheckRelationInUse(3), 0);

  // A second accessor is a use.
  std::vector<std::string> heard;
  RecordingListener reader("cursor", heard);
  // The same relation that was free a moment ago is now refused, which shows that only accessors
  // besides the catalog's own are counted.
  FCatalog.GetRelation(3)->AddAccessor(&reader);
  EXPECT_EQ(FCatalog.CheckRelationInUse(3), -175);
  FCatalog.GetRelation(3)->RemoveAccessor(&reader);

  EXPECT_EQ(FCatalog.CloseRelation(alias, false, true), 0);
  EXPECT_EQ(FCatalog.GetAccessor(alias), nullptr);
  EXPECT_EQ(FCatalog.AccessorSet().AccessorCount(), 2);
  // Closing the virtual relation also ends its use of the base: only the catalog's own accessor is
  // left on motors, so the base can be closed as unneeded.
  EXPECT_EQ(motors.GetCountAccessors(), 1);
  EXPECT_EQ(FCatalog.CheckRelationInUse(1), 0);
  FCatalog.CloseUnneededTables(false, false);
  EXPECT_EQ(FCatalog.RelationCount(), 0);
  EXPECT_EQ(FCatalog.AccessorSet().AccessorCount(), 0);
}

TEST_F(CatalogRelations, AllIndexesInUseRefuseTheNextTable) {
  CreateTable(TTableSpec(), u"motors.tdbt");
  std::vector<std::string> heard;
  RecordingListener user("cursor", heard);
  // The stubs fill all indexes, from 1 to kTdbMaxRltnIdx, and the shared listener keeps each in
  // use, so the catalog has none it could close to make room.
  for (int i = 0; i < kTdbMaxRltnIdx; ++i) {
    std::unique_ptr<TTdbRelation> r = std::make_unique<StubRelation>(
        FSession.Services, u"t" + dwUtf8ToUtf16(std::to_string(i)) + u".tdbt");
    r->AddAccessor(&user);
    ASSERT_EQ(FCatalog.AddRelation(r), i + 1);
  }
  EXPECT_EQ(Open(u"motors.tdbt"), -94);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTooManyTables);

  // One that nobody uses is closed to make room.
  FCatalog.GetRelation(200)->RemoveAccessor(&user);
  EXPECT_EQ(Open(u"motors.tdbt"), 200);
  // The listener is local and goes before the fixture's catalog, so it is taken off the remaining
  // stubs first. Index 200 is left out because the motors table lies there now, and the listener
  // was not added to it.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (i != 200) FCatalog.GetRelation(i)->RemoveAccessor(&user);
}

TEST_F(CatalogRelations, NamesAndFiles) {
  // The content is no table at all; listing and existence checks here go by file name alone.
  for (const char16_t* name : {u"a.dat", u"b.TDBT", u"c.Rel", u"sys_UserTables.tdbt", u"d.txt"}) {
    WriteFile(Path(name), "x");
  }
  TdwOSFileSystem data;
  data.SetBaseDirectory(Path(u""));
  FSession.Services.SetDataFileSystem(&data);
  std::vector<std::u16string> names;
  FCatalog.GetTableNames(names);
  std::vector<std::string> got;
  for (const auto& n : names)
    got.push_back(Utf8(n));
  std::sort(got.begin(), got.end());
  // The ".dat" and ".TDBT" extensions are dropped whatever their case, while "c.Rel" keeps its
  // own. The system table and the text file are not listed.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c.Rel"}));

  // A name without extension is tried with the table extensions, and "b" finds "b.TDBT" despite
  // the case. A name with an extension is looked up as it stands, so even "d.txt" exists.
  EXPECT_TRUE(FCatalog.ExistsTable(Path(u"a")));
  EXPECT_TRUE(FCatalog.ExistsTable(Path(u"b")));
  EXPECT_TRUE(FCatalog.ExistsTable(Path(u"d.txt")));
  EXPECT_FALSE(FCatalog.ExistsTable(Path(u"c")));  // ".rel" is not looked for
  EXPECT_FALSE(FCatalog.ExistsTable(Path(u"e.dat")));

  // A missing extension follows the level: ".tdbt" for 6, ".dat" for 4, and ".rel" for the row at
  // level 5 with Rel set. An extension already given is kept. Relative names start from the
  // location, so "..\m" under "/db" becomes "/m.tdbt", while an absolute name ignores it.
  struct Case {
    const char16_t* Name;
    int16_t Level;
    bool Rel;
    const char16_t* File;
  } cases[] = {
      {u"m", 6, false, u"/db/m.tdbt"},       {u"m", 5, true, u"/db/m.rel"},
      {u"m", 4, false, u"/db/m.dat"},        {u"m.x", 6, false, u"/db/m.x"},
      {u"..\\m", 6, false, u"/m.tdbt"},      {u".\\m", 4, false, u"/db/m.dat"},
      {u"/abs/m", 6, false, u"/abs/m.tdbt"},
  };
  // The local file system is detached before the location is set, so that names are resolved
  // against "/db" and the services do not keep a pointer to it after the test.
  FSession.Services.SetDataFileSystem(nullptr);
  FCatalog.SetLocation(u"/db");
  for (const Case& c : cases)
    EXPECT_EQ(Slashes(FCatalog.CalcTableFileName(c.Name, c.Level, c.Rel)), Utf8(c.File))
        << Utf8(c.Name);

  // Only the file name counts, in either case: a directory beginning with "sys_" does not make a
  // table a system table.
  EXPECT_TRUE(TTdbCatalog::IsSystemTableName(u"/x/SYS_thing.tdbt"));
  EXPECT_FALSE(TTdbCatalog::IsSystemTableName(u"/sys_dir/thing.tdbt"));
  EXPECT_TRUE(TTdbCatalog::IsTableNameEqual(u"/a/Motors.tdbt", u"motors"));
}

// A link column's target is opened from the linking table's directory,
// wherever the database lies.
TEST_F(CatalogRelations, LinkTargetsOpenFromTheTablesDirectory) {
  ASSERT_EQ(mkdir(dwUtf16ToUtf8(Path(u"other")).c_str(), 0755), 0);
  const TTdbNamedDefs none;
  TTdbColumnDefs makers;
  makers.Add(tdb_test::LevelColumn(u"Nr", kTdbColLongInt, 6));
  ASSERT_EQ(FCatalog.CreateTable(Path(u"other/makers.tdbt"), u"", temNone, u"", 6, 100, makers,
                                 none, none, none, none),
            0)
      << Utf8(FSession.Services.LastErrorMsg());
  TTdbColumnDefs motors;
  motors.Add(tdb_test::LevelColumn(u"Id", kTdbColLongInt, 6));
  // The column stores just the name "makers" without a directory, so the catalog has to work out
  // where that table lies.
  motors.Add(std::make_unique<TTdbAdlColumnDef>(
      u"Maker", TTdbDataType::GetDataType(kTdbColLink, true, 6), 0, u"makers"));
  ASSERT_EQ(FCatalog.CreateTable(Path(u"other/motors.tdbt"), u"", temNone, u"", 6, 100, motors,
                                 none, none, none, none),
            0)
      << Utf8(FSession.Services.LastErrorMsg());

  // Creating the two tables left neither registered, so motors gets index 1, and its link target,
  // opened along with it, gets 2.
  ASSERT_EQ(FCatalog.OpenTable(Path(u"other/motors.tdbt"), u"", 15, true, false, false), 1)
      << Utf8(FSession.Services.LastErrorMsg());
  const TTdbRltnIdx target = FCatalog.FindRltnIdx(u"makers");
  ASSERT_EQ(target, 2);
  EXPECT_EQ(Slashes(dynamic_cast<TTdbBaseTable&>(*FCatalog.GetRelation(target)).FileName()),
            Slashes(Path(u"other/makers.tdbt")));
  // Columns are numbered from 1, so column 2 is the link. Its stored index must agree with the one
  // found by name.
  EXPECT_EQ(static_cast<const TTdbAdlColumnDef*>(FCatalog.GetRelation(1)->GetColumnDef(2))
                ->LinkedRltnIdx(),
            target);
}

// Relations with columns, without files.
class CatalogRelationsColumns : public ::testing::Test {
 protected:
  // Registers a stub that takes over the given column definitions. Without closes in between,
  // indexes follow the order of calls from 1, and the tests rely on that.
  StubRelation& Add(std::u16string Name, std::vector<std::unique_ptr<TTdbColumnDef>> Columns) {
    auto r = std::make_unique<StubRelation>(FServices, std::move(Name));
    for (auto& c : Columns)
      r->Schema.Add(std::move(c));
    r->Open(false);
    // The reference is taken before the pointer is moved away. The move into a base-class pointer
    // is needed because AddRelation takes its argument by reference, to which a pointer to the
    // derived type cannot bind.
    StubRelation& added = *r;
    std::unique_ptr<TTdbRelation> owned = std::move(r);
    EXPECT_GE(FCatalog.AddRelation(owned), 1);
    return added;
  }
  // An initializer list can only be copied from, which unique_ptr does not allow, so the
  // definitions come as raw pointers and are owned from here on.
  static std::vector<std::unique_ptr<TTdbColumnDef>> Cols(
      std::initializer_list<TTdbColumnDef*> Defs) {
    std::vector<std::unique_ptr<TTdbColumnDef>> v;
    for (TTdbColumnDef* d : Defs)
      v.emplace_back(d);
    return v;
  }
  // Labels are separated by commas and their values count from 1: in "Low,High", High is 2.
  static TTdbColumnDef* Enum(const char16_t* Name, const char16_t* Labels) {
    return new TTdbEnumColumnDef(Name, Labels, 0, 6);
  }
  static TTdbColumnDef* Int(const char16_t* Name) { return Column(Name, kTdbColLongInt).release(); }
  static TTdbColumnDef* Link(const char16_t* Name, const char16_t* Target) {
    return new TTdbAdlColumnDef(Name, TTdbDataType::GetDataType(kTdbColLink, true, 6), 0, Target);
  }

  // The services must stay declared before the catalog, which is built on them and has to be
  // destroyed first.
  TTdbServices FServices{4};
  TTdbCatalog FCatalog{FServices};
};

TEST_F(CatalogRelationsColumns, FindFieldAndEnumValues) {
  Add(u"motors.tdbt", Cols({Int(u"Id"), Enum(u"Speed", u"Low,High")}));
  Add(u"parts.tdbt", Cols({Int(u"Id"), Int(u"Size"), Enum(u"Grade", u"High,Low,Mid")}));
  TTdbRltnIdxSet both, second;
  TdbIncludeRltnIdx(both, 1);
  TdbIncludeRltnIdx(both, 2);
  TdbIncludeRltnIdx(second, 2);

  // An unqualified name goes to the first relation in the set that has it, so "Id" is found in 1
  // for both and in 2 for the second set. A qualified name is refused if its table is outside the
  // set, as "motors.Id" is for the set holding only 2.
  struct Case {
    const char16_t* Field;
    const TTdbRltnIdxSet* Set;
    bool CaseSensitive;
    bool Found;
    TTdbRltnIdx Idx;
    int16_t FieldNo;
  } cases[] = {
      {u"Id", &both, false, true, 1, 1},           {u"id", &second, false, true, 2, 1},
      {u"size", &both, false, true, 2, 2},         {u"size", &both, true, false, 0, 0},
      {u"parts.Size", &both, false, true, 2, 2},   {u"motors.Size", &both, false, false, 0, 0},
      {u"parts.Size", &second, false, true, 2, 2}, {u"motors.Id", &second, false, false, 0, 0},
      {u"pumps.Id", &both, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    TTdbRltnIdx idx = 0;
    int16_t no = 0;
    EXPECT_EQ(FCatalog.FindField(c.Field, *c.Set, c.CaseSensitive, idx, no), c.Found)
        << Utf8(c.Field);
    EXPECT_EQ(idx, c.Idx) << Utf8(c.Field);
    EXPECT_EQ(no, c.FieldNo) << Utf8(c.Field);
  }

  // High is 2 in "Low,High" and 1 in "High,Low,Mid", so the answer shows which relation was
  // searched first. The last argument names the primary relation, with 0 for none.
  EXPECT_EQ(FCatalog.GetEnumValue(u"High", both, 0), 2);  // motors first
  EXPECT_EQ(FCatalog.GetEnumValue(u"High", both, 2), 1);  // the primary first
  EXPECT_EQ(FCatalog.GetEnumValue(u"Mid", second, 0), 3);
  // The primary has no such label, so the search goes on to the other relation of the set; a label
  // found nowhere gives 0.
  EXPECT_EQ(FCatalog.GetEnumValue(u"Mid", both, 1), 3);
  EXPECT_EQ(FCatalog.GetEnumValue(u"Top", both, 1), 0);
}

TEST_F(CatalogRelationsColumns, LinksChainsAndTemporaryNames) {
  Add(u"motors.tdbt", Cols({Int(u"Id"), Link(u"Maker", u"makers")}));
  Add(u"makers.tdbt", Cols({Int(u"Id"), Link(u"Parent", u"@")}));
  Add(u"loose.tdbt", Cols({Link(u"Gone", u"nowhere")}));
  TTdbRltnIdxSet motors;
  TdbIncludeRltnIdx(motors, 1);
  // The result holds the starting relation as well as the one it links to. The third relation
  // stays out, since neither of them links to it.
  const TTdbRltnIdxSet linked = FCatalog.LinkedRltnSet(motors);
  EXPECT_TRUE(TdbRltnIdxInSet(linked, 1));
  EXPECT_TRUE(TdbRltnIdxInSet(linked, 2));
  EXPECT_FALSE(TdbRltnIdxInSet(linked, 3));
  EXPECT_TRUE(FCatalog.GetRelation(1)->HasLinkField);
  EXPECT_TRUE(TdbRltnIdxInSet(FCatalog.GetRelation(2)->DirectLinkSet, 2));  // "@": itself

  // Unchecking resets the resolved target to 0 while the relation itself stays registered.
  FCatalog.UncheckFiles(1);
  EXPECT_EQ(static_cast<const TTdbAdlColumnDef*>(FCatalog.GetRelation(1)->GetColumnDef(2))
                ->LinkedRltnIdx(),
            0);
  FCatalog.CheckFiles(1);

  // Each element pairs a relation index with a column number, and the second argument of TestChain
  // is the last position looked at. The bad column 5 at position 1 is therefore not noticed when
  // testing up to 0.
  TDirektChain chain{};
  chain[0] = {1, 2};
  chain[1] = {2, 5};  // makers has two columns
  EXPECT_TRUE(FCatalog.TestChain(chain, 0));
  EXPECT_FALSE(FCatalog.TestChain(chain, 1));
  chain[1] = {2, 0};
  EXPECT_FALSE(FCatalog.TestChain(chain, 1));
  chain[1] = {9, 1};
  EXPECT_FALSE(FCatalog.TestChain(chain, 1));
  // This passes although motors links to makers and not to relation 3: the relation and column
  // have to exist, but the elements need not follow one another's links.
  chain[1] = {3, 1};
  EXPECT_TRUE(FCatalog.TestChain(chain, 1));

  // A name that is free comes back unchanged; one already taken by an open relation gets digits
  // appended.
  EXPECT_EQ(FCatalog.CalcTemporaryTableName(u"pumps"), u"pumps");
  const std::u16string other = FCatalog.CalcTemporaryTableName(u"motors");
  EXPECT_TRUE(HasTail(Utf8(other), "motors", '0', '9', 0)) << Utf8(other);

  TTdbRltnIdxSet some;
  TdbIncludeRltnIdx(some, 3);
  EXPECT_TRUE(FCatalog.TestFiles(some));
  // One index without a relation is enough to make the whole set fail, even though index 3 is
  // still valid.
  TdbIncludeRltnIdx(some, 4);
  EXPECT_FALSE(FCatalog.TestFiles(some));
}

// A directory holding both system tables opens as a managed database,
// enciphered as its table list is; a broken one refuses to open and leaves
// nothing registered.
TEST_F(CatalogRelations, SystemTablesMakeTheDatabaseManaged) {
  TTableSpec enciphered;
  enciphered.Method = emBlowfish;
  enciphered.Key = u"secret";
  CreateTable(enciphered, u"sys_UserTables.tdbt");
  CreateTable(enciphered, u"sys_UserColumns.tdbt");
  TdwOSFileSystem data;
  data.SetBaseDirectory(Path(u""));
  FSession.Services.SetDataFileSystem(&data);
  EXPECT_EQ(FCatalog.DbEncryptionMethod(), temNone);
  // The key has to be set before the open, which reads the enciphered system tables.
  FCatalog.SetKey(u"secret");
  FCatalog.Open();
  EXPECT_EQ(FCatalog.DbManagementLevel(), tmlManaged);
  EXPECT_EQ(FCatalog.DbEncryptionMethod(), temBlowfish);
  EXPECT_EQ(FCatalog.GetRelation(1)->StdName(), u"sys_UserTables");
  EXPECT_EQ(FCatalog.GetRelation(2)->StdName(), u"sys_UserColumns");
  // Closing also forgets the encryption method, which was learned from the table list at opening.
  FCatalog.Close();
  EXPECT_EQ(FCatalog.RelationCount(), 0);
  EXPECT_EQ(FCatalog.DbEncryptionMethod(), temNone);

  // Only the second system table is spoiled. The first, which took index 1 in the good open, is
  // still intact, so the count of 0 shows that a failed open does not leave it registered.
  WriteFile(Path(u"sys_UserColumns.tdbt"), "not a table");
  EXPECT_THROW(FCatalog.Open(), ETdbEngine);
  EXPECT_FALSE(FCatalog.IsOpen());
  EXPECT_EQ(FCatalog.RelationCount(), 0);
  EXPECT_EQ(FCatalog.DbManagementLevel(), tmlUnmanaged);
  FSession.Services.SetDataFileSystem(nullptr);
}

}  // namespace
