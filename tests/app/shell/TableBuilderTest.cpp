/*
 * Checks the table description, the table files built from it, the builder program and the script
 * that seeds a working directory. The description is tested in memory, and the built files through
 * an engine session or by reading their bytes. The builder and the script run as child processes
 * and are judged by exit status, captured output and the files they leave. One hand-written list
 * of file names in backup order serves as the expected result throughout. Tests write only to
 * their own copy or to a temporary directory, so the built set they share stays unchanged.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/shell/DataModel.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"
#include "tests/app/shell/DataFilesFixture.h"

// Handed to posix_spawnp so that the child inherits this process's environment. POSIX leaves it to
// the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tvl::app::TDataKind;
using tvl::app::TFieldDesc;
using tvl::app::TTableDesc;

// The data files in the order in which the backup archives them.
const std::vector<std::string> kBackupList = {
    "Bevizsg!NYSZAM.tdbi",
    "AZ_tmp.tdbt",
    "Bevizsg!NYSZPVD.tdbi",
    "Bevizsg!VDAT.tdbi",
    "Bevizsg.tdbm",
    "Bevizsg.tdbt",
    "Bevizsg_tet!NYSZAM.tdbi",
    "Bevizsg_tet!NYSZPVD.tdbi",
    "Bevizsg_tet!VDAT.tdbi",
    "Bevizsg_tet.tdbt",
    "Bevizsg_tet_tmp.tdbt",
    "Bevizsg_tmp.tdbm",
    "Bevizsg_tmp.tdbt",
    "Cimtar!NEV.tdbi",
    "Cimtar.tdbt",
    "Cimtar_Tmp.tdbt",
    "Irsz!IRSZ.tdbi",
    "Irsz!TELEP.tdbi",
    "Irsz.tdbt",
    "Karbant!NYSZAM.tdbi",
    "Karbant!NYSZPKD.tdbi",
    "Karbant.tdbm",
    "Karbant.tdbt",
    "Karbant_tet!NYSZAM.tdbi",
    "Karbant_tet!NYSZPKD.tdbi",
    "Karbant_tet.tdbt",
    "Karbant_tet_tmp.tdbt",
    "Karbant_tmp.tdbm",
    "Karbant_tmp.tdbt",
    "Motor!GYARSZ.tdbi",
    "Motor!NYSZAM.tdbi",
    "Motor!RAKTTH.tdbi",
    "Motor!TIPSZ.tdbi",
    "Motor.tdbb",
    "Motor.tdbm",
    "Motor.tdbt",
    "Motor_Allr_tek!NYSZAM.tdbi",
    "Motor_Allr_tek!TEKMEGN.tdbi",
    "Motor_Allr_tek.tdbt",
    "Motor_Allr_tek_tmp.tdbt",
    "Motor_Fr_Tek!NYSZAM.tdbi",
    "Motor_Fr_Tek!TEKMEGN.tdbi",
    "Motor_Fr_Tek.tdbt",
    "Motor_Fr_Tek_tmp.tdbt",
    "Motor_tmp.tdbb",
    "Motor_tmp.tdbm",
    "Motor_tmp.tdbt",
    "S_naplo!SDAT.tdbi",
    "S_naplo.tdbt",
    "Stat_tmp!SZOV.tdbi",
    "Stat_tmp.tdbt",
    "Szall!SZALL.tdbi",
    "Szall.tdbt",
    "Szall_tmp.tdbt",
    "Szamla!RENDSZAM.tdbi",
    "Szamla!SZALL.tdbi",
    "Szamla!SZLASZ.tdbi",
    "Szamla!SZLEVSZ.tdbi",
    "Szamla.tdbt",
    "Szamla_Tet!CIKKSZ.tdbi",
    "Szamla_Tet!MEGNEV.tdbi",
    "Szamla_Tet!SZALL.tdbi",
    "Szamla_Tet!SZLASZ.tdbi",
    "Szamla_Tet!TETSZ.tdbi",
    "Szamla_Tet.tdbt",
    "Szamla_Tet_Mtars!SZLASZ.tdbi",
    "Szamla_Tet_Mtars!TETSZ.tdbi",
    "Szamla_Tet_Mtars!TMOTOR.tdbi",
    "Szamla_Tet_Mtars.tdbt",
    "Szamla_Tet_Mtars_tmp.tdbt",
    "Szamla_Tet_Tmp.tdbt",
    "T_Atekrendsz!ATEKRENDSZ.tdbi",
    "T_Atekrendsz.tdbt",
    "T_Epforma!EPFORMA.tdbi",
    "T_Epforma.tdbt",
    "T_Ftekrendsz!FTEKRENDSZ.tdbi",
    "T_Ftekrendsz.tdbt",
    "T_Ftip!FTIP.tdbi",
    "T_Ftip.tdbt",
    "T_Gyarto!GYART.tdbi",
    "T_Gyarto.tdbm",
    "T_Gyarto.tdbt",
    "T_Gyarto_tmp.tdbm",
    "T_Gyarto_tmp.tdbt",
    "T_Indmod!INDMOD.tdbi",
    "T_Indmod.tdbt",
    "T_Karbmuv!MUVELET.tdbi",
    "T_Karbmuv.tdbt",
    "T_Ktip!TIP.tdbi",
    "T_Ktip.tdbt",
    "T_Mothaz!MOTHAZ.tdbi",
    "T_Mothaz.tdbt",
    "T_Mtip!TIP.tdbi",
    "T_Mtip.tdbt",
    "T_Vizsgmuv!MUVELET.tdbi",
    "T_Vizsgmuv.tdbt",
};

// Result of one child process. Status also stays -1 when the pipe or the spawn failed or a signal
// ended the child, so a check for 0, 1 or 64 can't pass by accident.
struct TRun {
  int Status = -1;     // exit status; -1 when the program did not end normally
  std::string Output;  // standard output and error together
};

// Runs a program to its end.
TRun RunProgram(std::vector<std::string> Args) {
  TRun run;
  int out[2];
  // Close-on-exec keeps the two pipe ends themselves out of the child. The copies that dup2 makes
  // on standard output and error don't carry the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // The pointers lead into the strings of Args, which is taken by value so that they are writable
  // and live until the function returns.
  std::vector<char*> argv;
  for (std::string& arg : Args)
    argv.push_back(arg.data());
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, and pid has no defined value
  // after a failure. It is set back to -1 so that the wait below is skipped.
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[4096];
  // Reads to the end of the output before waiting for the child; waiting first could hang both
  // once the pipe is full. The end is seen only because the parent has closed its own write end.
  // After a failed spawn no writer is left, so the first read returns 0.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit has an exit status. A child ended by a signal leaves Status at -1.
    if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  }
  return run;
}

// TDB_TOOLS_DIR is a string macro set by the build, so the tests run the builder of the same build
// tree.
std::string Builder() {
  return std::string(TDB_TOOLS_DIR) + "/tvl_tablebuilder";
}
TRun Build(const std::string& Directory) {
  return RunProgram({Builder(), Directory});
}
// The script gets the directory to fill first and the built set to copy from second.
TRun Seed(const std::string& Directory) {
  return RunProgram(
      {std::string(TVL_SCRIPTS_DIR) + "/seed-data.sh", Directory, tvl_test::BuiltDataFilesDir()});
}

// Gives bare file names without their path, as a set, because the order of a directory iteration
// is unspecified. Throws when the directory doesn't exist.
std::set<std::string> Listing(const std::string& Directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Directory))
    names.insert(entry.path().filename().string());
  return names;
}
// Reads the bytes unchanged. A file that can't be opened gives an empty string rather than an
// error, so a comparison with non-empty content also proves that the file exists.
std::string Content(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Creates the file or replaces its whole content. The stream is a temporary, so the data is
// flushed and the file closed at the end of the statement.
void WriteFile(const fs::path& File, std::string_view Content) {
  std::ofstream(File, std::ios::binary) << Content;
}

// Throws for an unknown name, so a misspelt table in a test's list fails with that name instead of
// a null dereference.
const TTableDesc& Table(std::u16string_view Name) {
  const TTableDesc* table = tvl::app::FindTable(Name);
  if (table == nullptr) throw std::runtime_error("no table " + tdb::dwUtf16ToUtf8(Name));
  return *table;
}
// Fails in the same way for a field, with table and field in the message. An unknown table already
// throws in Table.
const TFieldDesc& Field(std::u16string_view TableName, std::u16string_view FieldName) {
  const TFieldDesc* field = Table(TableName).FindField(FieldName);
  if (field == nullptr)
    throw std::runtime_error("no field " + tdb::dwUtf16ToUtf8(TableName) + "." +
                             tdb::dwUtf16ToUtf8(FieldName));
  return *field;
}
std::string Text(std::u16string_view Value) {
  return tdb::dwUtf16ToUtf8(Value);
}

// Each test has a working directory with a copy of the built tables, and
// the engine's interface started.
class TableBuilder : public tvl_test::DataFilesFixture {
 protected:
  // The base fixture comes first, since it makes the working directory that the tests open through
  // the engine.
  void SetUp() override {
    DataFilesFixture::SetUp();
    tdb::TdbStartInterface();
  }
  void TearDown() override {
    // Only the test that opens the tables creates a session; elsewhere the number is still 0 and
    // nothing is deleted. The session has to go before the interface it belongs to is stopped.
    if (FSession > 0) tdb::TdbSessDelete(FSession);
    tdb::TdbStopInterface();
  }

  int16_t FSession = 0;
  // The session's private directory, kept apart from the data directory. As a member it is
  // destroyed after TearDown, when the session using it is gone.
  tvl_test::TempDir FPrivate{"tvl_private"};
};

// ---------------------------------------------------------------------------
// The description.

TEST_F(TableBuilder, DescriptionListsTheTablesInOpeningOrderAndTheirFilesInBackupOrder) {
  const std::vector<std::u16string_view> opening = {u"AZ_tmp",           u"T_Atekrendsz",
                                                    u"T_Epforma",        u"T_Ftekrendsz",
                                                    u"T_Ftip",           u"T_Gyarto",
                                                    u"T_Gyarto_tmp",     u"T_Indmod",
                                                    u"T_Karbmuv",        u"T_Ktip",
                                                    u"T_Mothaz",         u"T_Mtip",
                                                    u"T_Vizsgmuv",       u"Bevizsg",
                                                    u"Bevizsg_tet",      u"Bevizsg_tet_tmp",
                                                    u"Bevizsg_tmp",      u"Karbant",
                                                    u"Karbant_tet",      u"Karbant_tet_tmp",
                                                    u"Karbant_tmp",      u"Motor",
                                                    u"Motor_Allr_tek",   u"Motor_Allr_tek_tmp",
                                                    u"Motor_Fr_Tek",     u"Motor_Fr_Tek_tmp",
                                                    u"Motor_tmp",        u"Cimtar",
                                                    u"Cimtar_Tmp",       u"Irsz",
                                                    u"S_naplo",          u"Stat_tmp",
                                                    u"Szall_tmp",        u"Szall",
                                                    u"Szamla",           u"Szamla_Tet",
                                                    u"Szamla_Tet_Mtars", u"Szamla_Tet_Mtars_tmp",
                                                    u"Szamla_Tet_Tmp"};
  std::vector<std::u16string_view> names;
  for (const TTableDesc& table : tvl::app::DataModelTables())
    names.push_back(table.Name);
  // Both comparisons are between vectors, so a name out of its place fails just like a missing
  // one.
  EXPECT_EQ(names, opening);
  EXPECT_EQ(tvl::app::DataFileNames(), kBackupList);
}

TEST_F(TableBuilder, DescriptionHoldsTogether) {
  std::set<std::u16string_view> tables;
  for (const TTableDesc& table : tvl::app::DataModelTables()) {
    SCOPED_TRACE(Text(table.Name));
    // insert reports false for a name that is already in the set.
    EXPECT_TRUE(tables.insert(table.Name).second) << "named twice";
    // Compares addresses: the lookup has to return the entry of this very list and not a copy or
    // another table of that name.
    EXPECT_EQ(tvl::app::FindTable(table.Name), &table);
    std::set<std::u16string_view> fields;
    for (const TFieldDesc& field : table.Fields) {
      SCOPED_TRACE(Text(field.Name));
      EXPECT_TRUE(fields.insert(field.Name).second) << "named twice";
      if (field.Kind == TDataKind::dkText) {
        EXPECT_GE(field.Width, 1);
        EXPECT_LE(field.Width, 255);
      } else {
        // Only text has a width of its own; the other kinds must say 0, so a width given by
        // mistake shows up.
        EXPECT_EQ(field.Width, 0);
      }
    }
    // Every index keys the field of its name; the default is one of them.
    for (std::u16string_view index : table.Indexes)
      EXPECT_TRUE(fields.contains(index)) << Text(index);
    // The default index is empty exactly when the table has no index at all.
    if (table.Indexes.empty()) {
      EXPECT_TRUE(table.DefaultIndex.empty());
    } else {
      EXPECT_NE(std::ranges::find(table.Indexes, table.DefaultIndex), table.Indexes.end());
    }
    // A detail follows its master through its index on the link field.
    if (!table.MasterTable.empty()) {
      ASSERT_NE(tvl::app::FindTable(table.MasterTable), nullptr);
      EXPECT_NE(tvl::app::FindTable(table.MasterTable)->FindField(table.MasterField), nullptr);
      // Every index was shown above to carry the name of one of the table's fields. With the
      // default index named like the master's link field, the detail is therefore known to have
      // that field too.
      EXPECT_EQ(table.DefaultIndex, table.MasterField);
    }
  }
}

TEST_F(TableBuilder, CopiesAndWorkTablesHoldTheFieldsOfTheirTables) {
  // Each pair is a copy and its original. The comparison covers the number and order of the fields
  // as well, so a field added to one table has to be added to the other at the same place.
  const std::pair<std::u16string_view, std::u16string_view> mirrors[] = {
      {u"Motor_tmp", u"Motor"},
      {u"Motor_Allr_tek_tmp", u"Motor_Allr_tek"},
      {u"Motor_Fr_Tek_tmp", u"Motor_Fr_Tek"},
      {u"T_Gyarto_tmp", u"T_Gyarto"},
      {u"Szall_tmp", u"Szall"},
      {u"Cimtar_Tmp", u"Cimtar"},
      {u"Bevizsg_tmp", u"Bevizsg"},
      {u"Karbant_tmp", u"Karbant"},
      {u"Szamla_Tet_Tmp", u"Szamla_Tet"},
      {u"Szamla_Tet_Mtars_tmp", u"Szamla_Tet_Mtars"},
  };
  // Two fields are the same when name, kind and width agree. The width matters because a narrower
  // copy could not hold every value of the original.
  auto same = [](const TFieldDesc& A, const TFieldDesc& B) {
    return A.Name == B.Name && A.Kind == B.Kind && A.Width == B.Width;
  };
  for (const auto& [copy, original] : mirrors) {
    SCOPED_TRACE(Text(copy));
    EXPECT_TRUE(std::ranges::equal(Table(copy).Fields, Table(original).Fields, same));
  }
  // The rotor coils are the stator coils with an offset.
  const auto stator = Table(u"Motor_Allr_tek").Fields;
  const auto rotor = Table(u"Motor_Fr_Tek").Fields;
  // An assertion that ends the test, because first() below requires at least as many rotor fields
  // as it takes. The one extra field has to be the last.
  ASSERT_EQ(rotor.size(), stator.size() + 1);
  EXPECT_TRUE(std::ranges::equal(rotor.first(stator.size()), stator, same));
  EXPECT_EQ(rotor.back().Name, u"ELTOL");
  EXPECT_EQ(rotor.back().Kind, TDataKind::dkInteger);

  // The item work tables also take the print copies of stored items, which
  // are told from the work rows by NYSZAM and carry the item's date.
  const struct {
    std::u16string_view Work, Items;
    std::vector<std::u16string_view> Copied;
  } prints[] = {
      {u"Bevizsg_tet_tmp",
       u"Bevizsg_tet",
       {u"NYSZAM", u"VDAT", u"TETSZ", u"MUVELET", u"MUVEREDM", u"OSZT"}},
      {u"Karbant_tet_tmp", u"Karbant_tet", {u"NYSZAM", u"KDAT", u"TETSZ", u"MUVELET", u"MUVEREDM"}},
  };
  for (const auto& print : prints) {
    SCOPED_TRACE(Text(print.Work));
    EXPECT_EQ(Field(print.Work, u"AZ").Kind, TDataKind::dkInteger);
    for (std::u16string_view name : print.Copied) {
      SCOPED_TRACE(Text(name));
      EXPECT_TRUE(same(Field(print.Work, name), Field(print.Items, name)));
    }
  }
}

// A text field holds what every window lets the user type into it, and
// every value a window copies into it from another field.
TEST_F(TableBuilder, TextFieldsHoldTheLongestInputOfTheirWindows) {
  // Limit is the longest input in characters, and a field may be wider than that. Raising a
  // window's input length means raising the limit here and, where needed, the width in the
  // description.
  const struct {
    std::u16string_view Table, Field;
    int32_t Limit;
  } typed[] = {
      {u"Motor", u"NYSZAM", 20},
      {u"Motor_Allr_tek", u"TEKMEGN", 20},
      {u"Motor_Fr_Tek", u"KOTES", 20},
      {u"T_Gyarto", u"GYART", 20},
      {u"T_Gyarto", u"ORSZ", 20},
      {u"T_Gyarto", u"CIM", 50},
      {u"T_Gyarto", u"UINT", 25},
      {u"T_Gyarto", u"TEL", 18},
      {u"T_Gyarto", u"FAX", 18},
      {u"T_Gyarto", u"EMAIL", 30},
      {u"T_Gyarto", u"WWW", 40},
      {u"Szall", u"SZALL", 30},
      {u"Szall", u"ADOSZ", 13},
      {u"Szall", u"BANKSZLA", 26},
      {u"Szall", u"IRSZ", 4},
      {u"Szall", u"TELEP", 40},
      {u"Szall", u"UTCA", 25},
      {u"Szall", u"HAZSZ", 10},
      {u"Szall", u"TEL", 15},
      {u"Szall", u"FAX", 15},
      {u"Szall", u"EMAIL", 30},
      {u"Szall", u"INTERNET", 40},
      {u"Cimtar", u"NEV", 40},
      {u"Cimtar", u"TIP", 15},
      {u"Cimtar", u"IRSZ", 4},
      {u"Cimtar", u"TELEP", 40},
      {u"Cimtar", u"UTCA", 25},
      {u"Cimtar", u"HAZSZ", 10},
      {u"Cimtar", u"TEL", 15},
      {u"Cimtar", u"FAX", 15},
      {u"Cimtar", u"EMAIL", 30},
      {u"Cimtar", u"WWW", 40},
      {u"Irsz", u"IRSZ", 4},
      {u"Irsz", u"TELEP", 40},
      {u"Szamla", u"SZLASZ", 20},
      {u"Szamla", u"SZLAKELET", 10},
      {u"Szamla", u"TKELET", 10},
      {u"Szamla", u"FIZHI", 10},
      {u"Szamla", u"FIZMOD", 20},
      {u"Szamla", u"RENDSZAM", 20},
      {u"Szamla", u"SZLEVSZ", 20},
      {u"Szamla", u"KERESKAZ", 15},
      {u"Szamla_Tet", u"CIKKSZ", 15},
      {u"Szamla_Tet", u"MEGNEV", 40},
      {u"Szamla_Tet", u"MEGJ", 20},
      {u"Bevizsg", u"NYSZAM", 30},
      {u"Bevizsg", u"VDAT", 10},
      {u"Bevizsg", u"EREDM", 30},
      {u"Bevizsg", u"OSZT", 1},
      {u"Bevizsg_tet", u"MUVEREDM", 25},
      {u"Bevizsg_tet", u"OSZT", 1},
      {u"Karbant", u"NYSZAM", 30},
      {u"Karbant", u"KDAT", 10},
      {u"Karbant", u"EREDM", 30},
      {u"Karbant_tet", u"MUVEREDM", 25},
      {u"S_naplo", u"SDAT", 10},
      {u"S_naplo", u"FELTB", 12},
      {u"Stat_tmp", u"SZOV", 23},
  };
  for (const auto& c : typed) {
    SCOPED_TRACE(Text(c.Table) + "." + Text(c.Field));
    EXPECT_EQ(Field(c.Table, c.Field).Kind, TDataKind::dkText);
    EXPECT_GE(Field(c.Table, c.Field).Width, c.Limit);
  }

  // Pairs of a target field and the field its value comes from. They can ask for more than the
  // typed limits do: a user types at most 30 characters into Szall.SZALL, but it also takes
  // Cimtar.NEV with at least 40, so it needs 40. Szamla.SZALL and then Szamla_Tet.SZALL inherit
  // that minimum.
  const struct {
    std::u16string_view Table, Field, FromTable, FromField;
  } copied[] = {
      {u"Szall", u"SZALL", u"Cimtar", u"NEV"},  // take-over from the address book
      {u"Szall", u"TEL", u"Cimtar", u"TEL"},
      {u"Szall", u"INTERNET", u"Cimtar", u"WWW"},
      {u"T_Gyarto", u"GYART", u"Cimtar", u"NEV"},
      {u"T_Gyarto", u"TEL", u"Cimtar", u"TEL"},
      {u"T_Gyarto", u"WWW", u"Cimtar", u"WWW"},
      {u"Szall", u"TELEP", u"Irsz", u"TELEP"},  // postal-code look-ups
      {u"Cimtar", u"TELEP", u"Irsz", u"TELEP"},
      {u"Szamla", u"SZALL", u"Szall", u"SZALL"},  // the supplier copied into an invoice
      {u"Szamla", u"ADOSZ", u"Szall", u"ADOSZ"},
      {u"Szamla", u"BANKSZLA", u"Szall", u"BANKSZLA"},
      {u"Szamla", u"TELEP", u"Szall", u"TELEP"},
      {u"Szamla", u"UTCA", u"Szall", u"UTCA"},
      {u"Szamla", u"HAZSZ", u"Szall", u"HAZSZ"},
      {u"Szamla_Tet", u"SZALL", u"Szamla", u"SZALL"},
      {u"Szamla_Tet", u"SZLASZ", u"Szamla", u"SZLASZ"},
      {u"Szamla_Tet_Mtars", u"SZALL", u"Szamla", u"SZALL"},
      {u"Szamla_Tet_Mtars", u"TMOTOR", u"Motor", u"NYSZAM"},
      {u"Bevizsg", u"NYSZAM", u"Motor", u"NYSZAM"},
      {u"Bevizsg_tet", u"MUVELET", u"T_Vizsgmuv", u"MUVELET"},
      {u"Karbant_tet", u"MUVELET", u"T_Karbmuv", u"MUVELET"},
      {u"Motor", u"TIP", u"T_Mtip", u"TIP"},
      {u"Motor", u"KTIP", u"T_Ktip", u"TIP"},
      {u"Motor", u"EPFORMA", u"T_Epforma", u"EPFORMA"},
      {u"Motor", u"MOTHAZ", u"T_Mothaz", u"MOTHAZ"},
      {u"Motor", u"ATEKRENDSZ", u"T_Atekrendsz", u"ATEKRENDSZ"},
      {u"Motor", u"FTIP", u"T_Ftip", u"FTIP"},
      {u"Motor", u"FTEKRENDSZ", u"T_Ftekrendsz", u"FTEKRENDSZ"},
      {u"Motor", u"INDMOD", u"T_Indmod", u"INDMOD"},
  };
  for (const auto& c : copied) {
    SCOPED_TRACE(Text(c.Table) + "." + Text(c.Field) + " from " + Text(c.FromTable) + "." +
                 Text(c.FromField));
    EXPECT_GE(Field(c.Table, c.Field).Width, Field(c.FromTable, c.FromField).Width);
  }

  // A result's key joins its registration number and its date.
  for (const auto& [table, key, date] : {std::tuple{u"Bevizsg", u"NYSZPVD", u"VDAT"},
                                         std::tuple{u"Bevizsg_tet", u"NYSZPVD", u"VDAT"},
                                         std::tuple{u"Karbant", u"NYSZPKD", u"KDAT"},
                                         std::tuple{u"Karbant_tet", u"NYSZPKD", u"KDAT"}}) {
    SCOPED_TRACE(Text(table));
    EXPECT_GE(Field(table, key).Width, Field(table, u"NYSZAM").Width + Field(table, date).Width);
  }
}

// ---------------------------------------------------------------------------
// The built tables.

TEST_F(TableBuilder, BuiltDirectoryHoldsExactlyTheDataFilesAndTheControlFile) {
  std::set<std::string> expected(kBackupList.begin(), kBackupList.end());
  // The database's control file is no part of the backup list, so it is added by hand. Its name
  // follows the directory, as the build into a directory called db shows with db.tdbd.
  expected.insert("data.tdbd");
  EXPECT_EQ(Listing(tvl_test::BuiltDataFilesDir()), expected);
}

// The engine's column type of each kind: what the table component maps to
// the field types ftString, ftSmallint, ftInteger, ftFloat, ftBoolean,
// ftMemo and ftBlob.
const std::map<TDataKind, int16_t> kColumnTypes = {
    {TDataKind::dkText, tdb::kTdbColString},     {TDataKind::dkSmallInt, tdb::kTdbColInt16},
    {TDataKind::dkInteger, tdb::kTdbColLongInt}, {TDataKind::dkFloat, tdb::kTdbColFloat},
    {TDataKind::dkBoolean, tdb::kTdbColBoolean}, {TDataKind::dkMemo, tdb::kTdbColMemo},
    {TDataKind::dkBlob, tdb::kTdbColBlob},
};

// Builds the comma-separated form in which the engine reports index names, such as
// "GYARSZ,NYSZAM,RAKTTH,TIPSZ" for Motor. No names give an empty text, which is what a table
// without indexes must report.
std::u16string Joined(std::span<const std::u16string_view> Names) {
  std::u16string text;
  for (std::u16string_view name : Names) {
    if (!text.empty()) text += u',';
    text += name;
  }
  return text;
}

// What the table component will see: each table opened by its name in the
// working directory, with the described fields, kinds, widths, indexes and
// default index; and what the engine's check makes of it.
TEST_F(TableBuilder, EveryTableOpensWithItsDescribedFieldsAndIndexes) {
  using namespace tdb;
  // The number goes straight into the member, so TearDown deletes the session even if an assertion
  // ends the test halfway.
  FSession = TdbCreateSession(u"").Value();
  ASSERT_GT(FSession, 0);
  ASSERT_EQ(TdbSessOpenDb(FSession, dwUtf8ToUtf16(DataDir()), u"", u"", 40960, 0).Value(), 0);
  TTdbLocalSession& session = *GetLocalSession(FSession);
  // Set before the first table is opened, so that the session's private files stay out of the data
  // directory.
  session.Services().SetPrivateDir(dwUtf8ToUtf16(FPrivate.Path()));
  TTdbCatalog& catalog = session.Catalog();

  for (const TTableDesc& table : tvl::app::DataModelTables()) {
    SCOPED_TRACE(Text(table.Name));
    const int16_t rltn = TdbSessOpenTable(FSession, table.Name, u"", 15, false, false).Value();
    ASSERT_GT(rltn, 0);
    api::TTdbTableInfo info{};
    // The level, collation and capacity are the same constants for every table.
    ASSERT_EQ(TdbRltnGetTableInfo(rltn, info).Value(), 0);
    EXPECT_EQ(info.Level, tvl::app::kTableLevel);
    EXPECT_EQ(std::u16string_view(info.Language), tvl::app::kTableCollation);
    EXPECT_EQ(info.Capacity, tvl::app::kTableCapacity);

    const int16_t cursor = TdbTableCreate(rltn, u"check").Value();
    ASSERT_GT(cursor, 0);
    // Compared before the loop, so that each described field has a column to be read and no column
    // is left over.
    ASSERT_EQ(TdbTableGetNumFields(cursor).Value(), static_cast<int16_t>(table.Fields.size()));
    for (size_t i = 0; i < table.Fields.size(); ++i) {
      const TFieldDesc& field = table.Fields[i];
      SCOPED_TRACE(Text(field.Name));
      api::TTdbFieldSpec spec{};
      // The engine counts fields from 1, the description from 0, so described field 0 is asked for
      // as field 1.
      ASSERT_EQ(TdbTableGetFieldSpec(cursor, static_cast<int16_t>(i + 1), spec).Value(), 0);
      EXPECT_EQ(std::u16string_view(spec.Name), field.Name);
      EXPECT_EQ(spec.FldType, kColumnTypes.at(field.Kind));
      if (field.Kind == TDataKind::dkText) {
        // For text, Param is the width. It is not compared for the other kinds, whose described
        // width is 0.
        EXPECT_EQ(spec.Param, field.Width);
      }
    }

    // The buffer starts zeroed and is announced as 1000, less than its 1024 characters, so the
    // view below finds a terminating null.
    char16_t names[1024] = {};
    ASSERT_EQ(TdbRltnGetIndexNames(rltn, names, 1000).Value(), 0);
    EXPECT_EQ(std::u16string_view(names), Joined(table.Indexes));
    // Selecting the default index proves that the engine can use it. Tables without indexes have
    // nothing to select.
    if (!table.DefaultIndex.empty()) {
      EXPECT_EQ(TdbTableSetIndex(cursor, table.DefaultIndex, false).Value(), 0);
    }
    EXPECT_EQ(TdbTableGetRowCount(cursor), 0);
    EXPECT_EQ(TdbTableDelete(cursor).Value(), 0);

    const TTdbRltnIdx idx = TTdbCatalog::GetRltnIdx(rltn);
    // The catalog returns a general relation; the file names and index files are reached through
    // the base-table class only.
    auto* base = dynamic_cast<TTdbBaseTable*>(catalog.GetRelation(idx));
    ASSERT_NE(base, nullptr);
    TStringList files;
    base->GetFileNames(files);
    std::set<std::string> onDisk;
    for (int32_t i = 0; i < files.Count(); ++i) {
      // The text called base here hides the table pointer of that name until the end of this loop.
      // Directory parts are dropped, because the description has bare file names.
      std::u16string dir, base, ext;
      dwSplitFileName(files[i], dir, base, ext);
      onDisk.insert(dwUtf16ToUtf8(base + ext));
    }
    const std::vector<std::string> described = tvl::app::TableFileNames(table);
    EXPECT_EQ(onDisk, std::set<std::string>(described.begin(), described.end()));

    // The check returns the number of a relation that holds one row for each fault, so a sound
    // table gives an empty one. A result below 1 means that the check itself failed, and the
    // session's last error says why.
    const int16_t report = catalog.CheckTable(idx, {});
    ASSERT_GE(report, 1) << dwUtf16ToUtf8(session.Services().LastErrorMsg());
    EXPECT_EQ(catalog.GetRelation(report)->RecordCount(), 0) << "the check found faults";
    // Closes the report on each turn, so that the reports of the tables don't pile up in the
    // catalog.
    catalog.CloseRelation(report, false, true);
    // The check opened every index.
    for (int16_t i = base->FirstIndexNo(); i <= base->LastIndexNo(); ++i) {
      TTdbIndexFile* file = base->GetIndexFile(static_cast<TTdbIndexNo>(i));
      ASSERT_NE(file, nullptr);
      // The tree is present only once the index file has been opened, which is why this loop comes
      // after the check.
      ASSERT_NE(file->Tree(), nullptr);
      EXPECT_EQ(file->Tree()->GetPageSize(), tvl::app::kIndexPageSize);
    }
  }
}

TEST_F(TableBuilder, BlobFilesHaveBlocksOfTheConnectionsSize) {
  for (const char* file : {"Motor.tdbb", "Motor_tmp.tdbb"}) {
    SCOPED_TRACE(file);
    // substr from position 0 accepts a short or empty file, and the size check after it then ends
    // the test before any byte is read out of range.
    const std::string header = Content(DataPath(file)).substr(0, 12);
    ASSERT_EQ(header.size(), 12u);
    // The step through uint8_t keeps a byte of 128 or more from turning negative and spoiling the
    // upper bits.
    const auto byte = [&](int i) { return static_cast<int32_t>(static_cast<uint8_t>(header[i])); };
    // Bytes 8 to 11 hold the block size with the lowest byte first. Bytes 0, 2, 0, 0, for
    // instance, would give 2 << 8, which is 512.
    EXPECT_EQ(byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24, tvl::app::kBlobBlockSize);
  }
}

TEST_F(TableBuilder, EachTestGetsItsOwnCopy) {
  const std::string motor = DataPath("Motor.tdbt");
  const std::string built = Content(fs::path(tvl_test::BuiltDataFilesDir()) / "Motor.tdbt");
  ASSERT_EQ(Content(motor), built);
  EXPECT_FALSE(fs::exists(DataPath("data.tdbd")));  // the control file is the database's own
  {
    // A second copy in a directory of its own is changed first, then the test's own file; the
    // built set must keep the content read at the start.
    tvl_test::TempDir other("tvl_data");
    ASSERT_TRUE(tvl_test::CopyDataFiles(other.Path()));
    EXPECT_NE(other.Path(), DataDir());
    WriteFile(fs::path(other.Path()) / "Motor.tdbt", "changed");
  }
  WriteFile(motor, "changed too");
  EXPECT_EQ(Content(fs::path(tvl_test::BuiltDataFilesDir()) / "Motor.tdbt"), built);
}

// ---------------------------------------------------------------------------
// The builder program.

TEST_F(TableBuilder, BuildsIntoANewDirectoryAndRefusesASecondBuild) {
  tvl_test::TempDir dir("tvl_build");
  const std::string target = dir.Path() + "/work/db";  // made with its parent
  const TRun first = Build(target);
  ASSERT_EQ(first.Status, 0) << first.Output;
  std::set<std::string> expected(kBackupList.begin(), kBackupList.end());
  expected.insert("db.tdbd");
  EXPECT_EQ(Listing(target), expected);

  // The marker text shows that the refused build didn't rewrite an existing table. The unchanged
  // listing shows that it neither added nor removed a file.
  WriteFile(fs::path(target) / "Motor.tdbt", "kept");
  const TRun second = Build(target);
  EXPECT_EQ(second.Status, 1);
  EXPECT_NE(second.Output.find("refused"), std::string::npos) << second.Output;
  EXPECT_EQ(Content(fs::path(target) / "Motor.tdbt"), "kept");
  EXPECT_EQ(Listing(target), expected);
}

TEST_F(TableBuilder, RefusesADirectoryHoldingAnyDataFileInAnyCase) {
  // Three kinds of file, two of them spelt in another case than the list has. A single one is
  // enough for a refusal, and the message must give the name as it stands in the directory.
  for (const char* held : {"Szamla_Tet_Tmp.tdbt", "motor!nyszam.TDBI", "T_GYARTO.tdbm"}) {
    SCOPED_TRACE(held);
    tvl_test::TempDir dir("tvl_build");
    WriteFile(fs::path(dir.Path()) / held, "x");
    const TRun run = Build(dir.Path());
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find(held), std::string::npos) << run.Output;
    // Not even the control file may be created before the refusal.
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{held});
  }
  // A call without a directory ends with a status of its own, distinct from the 1 of a refusal.
  EXPECT_EQ(RunProgram({Builder()}).Status, 64);
}

TEST_F(TableBuilder, AFailedBuildLeavesNoDataFiles) {
  tvl_test::TempDir dir("tvl_build");
  const std::string target = dir.Path() + "/db";
  // Files may not grow past 8 KB, so the first table file cannot be written.
  const TRun run = RunProgram(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$1\"", Builder(), target});
  // The shell ignores XFSZ, and an ignored signal stays ignored across exec. The write beyond the
  // limit therefore fails with an error in the builder, which can clean up and exit with 1. Killed
  // by the signal, it would give -1.
  EXPECT_EQ(run.Status, 1);
  // AZ_tmp is the first table of the description, so the message has to name it.
  EXPECT_NE(run.Output.find("AZ_tmp"), std::string::npos) << run.Output;
  // Only names from the backup list are forbidden here; the directory itself must exist, or
  // Listing would throw.
  for (const std::string& name : Listing(target))
    EXPECT_EQ(std::ranges::find(kBackupList, name), kBackupList.end()) << name;
}

// ---------------------------------------------------------------------------
// The seeding script.

TEST_F(TableBuilder, SeedingFillsADirectoryWithoutTables) {
  tvl_test::TempDir dir("tvl_seed");
  // A file that is not on the list must neither stop the seeding nor be touched by it.
  WriteFile(fs::path(dir.Path()) / "notes.txt", "mine");
  const TRun run = Seed(dir.Path());
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::set<std::string> expected(kBackupList.begin(), kBackupList.end());
  expected.insert("notes.txt");
  EXPECT_EQ(Listing(dir.Path()), expected);  // never the built set's control file
  for (const std::string& name : kBackupList)
    EXPECT_EQ(Content(fs::path(dir.Path()) / name),
              Content(fs::path(tvl_test::BuiltDataFilesDir()) / name))
        << name;
  EXPECT_EQ(Content(fs::path(dir.Path()) / "notes.txt"), "mine");
}

TEST_F(TableBuilder, SeedingRefusesADirectoryWithSomeTablesAndNamesTheMissingFiles) {
  const struct {
    const char* What;
    std::vector<std::string> Held;
  } cases[] = {
      {"one table file", {"Motor.tdbt"}},
      {"one in another case", {"szall!szall.TDBI"}},
      {"all but two", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    tvl_test::TempDir dir("tvl_seed");
    std::vector<std::string> held = c.Held;
    // An empty list stands for the last case and is filled here with every data file but two.
    if (held.empty())
      for (const std::string& name : kBackupList)
        if (name != "Irsz.tdbt" && name != "Motor.tdbb") held.push_back(name);
    for (const std::string& name : held)
      WriteFile(fs::path(dir.Path()) / name, "held");
    const TRun run = Seed(dir.Path());
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>(held.begin(), held.end()));
    // These two files are absent in all three cases, so one check for both names serves each of
    // them.
    for (const char* name : {"Irsz.tdbt", "Motor.tdbb"})
      EXPECT_NE(run.Output.find(name), std::string::npos) << run.Output;
    for (const std::string& name : held)
      EXPECT_EQ(Content(fs::path(dir.Path()) / name), "held");
  }
}

TEST_F(TableBuilder, SeedingLeavesACompleteDirectoryAlone) {
  tvl_test::TempDir dir("tvl_seed");
  // The placeholder text is no valid table, so the script has to decide by the file names alone.
  // It also makes any overwritten file visible.
  for (const std::string& name : kBackupList)
    WriteFile(fs::path(dir.Path()) / name, "stored data");
  const TRun run = Seed(dir.Path());
  EXPECT_EQ(run.Status, 0) << run.Output;
  for (const std::string& name : kBackupList)
    EXPECT_EQ(Content(fs::path(dir.Path()) / name), "stored data") << name;
  // The loop above shows that every listed file is there, since a missing one would read as empty.
  // With the count equal, nothing else can have been added.
  EXPECT_EQ(Listing(dir.Path()).size(), kBackupList.size());
}

}  // namespace
