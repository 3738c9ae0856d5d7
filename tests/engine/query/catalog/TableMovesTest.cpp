// A restructure or a rename of a table whose process is killed while the
// table's files change their names: killed before each rename, delete and
// directory sync of the change in turn, it leaves the table whole under one
// name, with the old structure or the new, every row and sound indexes, and
// open to the next restructure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/query/catalog/ColumnCopies.h"
#include "tests/engine/query/sql/SqlScriptFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb {
namespace {

using basetable_test::TSchema;
using basetable_test::TSession;
using catalog_test::RenameSecondColumn;
namespace df = datafile_test;
namespace fs = std::filesystem;

// What a change of the motors meets beside their own files.
struct TSetup {
  const char* Name;
  int16_t Level;
  // A relation column, whose relation table is named after the motors at
  // level 6.
  bool Relation;
  // The motors are listed in the catalog tables of a managed database.
  bool Managed;
  // The level a restructure takes them to; 0 keeps theirs.
  int16_t NewLevel = 0;
  // The relation table is opened by its own name before the motors are
  // looked at.
  bool RelationFirst = false;
};

class TableMoves : public basetable_test::BaseTableWritesFixture {
 protected:
  static std::string Error(TSession& Session) {
    return dwUtf16ToUtf8(Session.Services.LastErrorMsg());
  }
  static std::u16string File(const fs::path& Dir, std::u16string_view Name, int16_t Level = 6) {
    return dwUtf8ToUtf16((Dir / dwUtf16ToUtf8(Name)).string()) + (Level > 5 ? u".tdbt" : u".dat");
  }
  static TTdbBaseTable* Table(TTdbCatalog& Catalog, TTdbRltnIdx Idx) {
    return dynamic_cast<TTdbBaseTable*>(Catalog.GetRelation(Idx));
  }

  // A catalog of Session; for a managed database it opens the database of
  // Dir, which opens the tables its catalog tables list.
  static std::unique_ptr<TTdbCatalog> CatalogOf(TSession& Session, const fs::path& Dir,
                                                const TSetup& Setup) {
    auto catalog = std::make_unique<TTdbCatalog>(Session.Services);
    Session.Services.SetDataFileSystem(Setup.Managed ? &Session.Fs : nullptr);
    if (Setup.Managed) {
      Session.Fs.SetBaseDirectory(dwUtf8ToUtf16(Dir.string()));
      catalog->Open();
    }
    return catalog;
  }
  // The table Name of Dir, at Level, open in Catalog.
  static int16_t OpenIn(TTdbCatalog& Catalog, const fs::path& Dir, std::u16string_view Name,
                        int16_t Level) {
    if (const TTdbRltnIdx open = Catalog.FindRltnIdx(Name); open > 0) return open;
    return Catalog.OpenTable(File(Dir, Name, Level), u"", 15, true, false, false);
  }

  // The two catalog tables of a managed database in Dir, as a new database
  // gets them.
  void MakeCatalogTables(const fs::path& Dir) {
    TTdbColumnDefs tables;
    TTdbColumnDefs columns;
    auto wide = [](TTdbColumnDefs& Defs, const char16_t* Name, int32_t Length, bool Nullable) {
      Defs.Add(TTdbColumnDef::CreateStringColumnDef(
          Name, TTdbDataType::GetStringType(kTdbColWideString, Nullable, Length, u"", 6),
          Nullable ? kTdbColOptNullable : 0, u""));
    };
    wide(tables, u"Name", 44, false);
    wide(tables, u"FileName", 255, false);
    wide(tables, u"Key", 40, false);
    wide(columns, u"Table", 44, true);
    wide(columns, u"Name", 40, true);
    columns.Add(TTdbColumnDef::CreateColumnDef(
        u"DataType", TTdbDataType::GetDataType(kTdbColInt16, true, 6), kTdbColOptNullable));
    TTdbCatalog catalog(FSession.Services);
    EXPECT_EQ(catalog.CreateTable(File(Dir, u"sys_UserTables"), u"", temNone, u"", 6, 100, tables,
                                  FNone, FNone, FNone, FNone),
              0)
        << Error(FSession);
    EXPECT_EQ(catalog.CreateTable(File(Dir, u"sys_UserColumns"), u"", temNone, u"", 6, 100, columns,
                                  FNone, FNone, FNone, FNone),
              0)
        << Error(FSession);
  }

  // Motors with an id, a name indexed by "ByName", a power indexed by
  // "ByPower" and notes in the memo file: five rows, in a directory of
  // their own; with a relation column, motor 1 is related to 2 and 3.
  fs::path MakeMotors(int Case, const TSetup& Setup) {
    const fs::path dir = fs::path(FDir.Path()) / ("case" + std::to_string(Case));
    fs::create_directory(dir);
    const int16_t level = Setup.Level;
    TSchema schema;
    df::AddRecordId(schema, u"Id", level);
    // Tables below level 6 know no NULL, those below level 4 no 32-bit
    // integers: the columns are those that both levels of a restructure
    // know.
    const int16_t known = Setup.NewLevel > 0 ? std::min(level, Setup.NewLevel) : level;
    const bool nullable = known > 5;
    const uint16_t options = nullable ? kTdbColOptNullable : 0;
    df::AddString(schema, u"Name", 1, 40, u"", nullable, level);
    df::Add(schema, u"Power", df::Type(known > 3 ? kTdbColLongInt : kTdbColInt16, nullable, level),
            options);
    df::Add(schema, u"Notes", df::Type(kTdbColMemo, false, level), options);
    if (Setup.Relation) df::AddLink(schema, u"Parts", kTdbColRelation, u"@", level, nullable);
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByPower", u"Power", false, false));
    if (Setup.Managed) MakeCatalogTables(dir);
    {
      TTdbCatalog catalog(FSession.Services);
      EXPECT_EQ(catalog.CreateTable(File(dir, u"motors", level), u"", temNone, u"", level, 100,
                                    schema.Columns, FNone, FNone, FNone, indexes, rfmAll),
                0)
          << Error(FSession);
    }
    std::unique_ptr<TTdbCatalog> catalog = CatalogOf(FSession, dir, Setup);
    const int16_t idx = Setup.Managed
                            ? catalog->AddTable(File(dir, u"motors", level), u"", 15, false)
                            : OpenIn(*catalog, dir, u"motors", level);
    EXPECT_GE(idx, 1) << Error(FSession);
    if (idx < 1) return dir;
    for (int i = 1; i <= 5; ++i) {
      TTdbAccessor acc(*catalog->GetRelation(idx), u"Append");
      const std::u16string n = dwUtf8ToUtf16(std::to_string(i));
      EXPECT_EQ(acc.Append(), 0);
      acc.SetAsStringW(2, u"M" + n, false);
      acc.SetAsStringW(3, dwUtf8ToUtf16(std::to_string(60 - i * 10)), false);
      acc.SetAsStringW(4, u"notes of motor " + n, false);
      EXPECT_EQ(acc.Post(), 0) << Error(FSession);
    }
    FRows = RowTexts(*catalog->GetRelation(idx));
    if (Setup.Relation) {
      TTdbRelation* parts = catalog->FindRelation(u"motors!rel_Parts");
      EXPECT_NE(parts, nullptr);
      if (parts == nullptr) return dir;
      for (const char16_t* related : {u"2", u"3"}) {
        TTdbAccessor acc(*parts, u"Append");
        EXPECT_EQ(acc.Append(), 0);
        acc.SetAsStringW(1, u"1", false);
        acc.SetAsStringW(2, related, false);
        EXPECT_EQ(acc.Post(), 0) << Error(FSession);
      }
      FRelated = RowTexts(*parts);
      EXPECT_EQ(FRelated.size(), 2u);
    }
    EXPECT_EQ(catalog->TryCloseRelation(static_cast<TTdbRltnIdx>(idx), true, true), 0);
    return dir;
  }

  // A child process of a session of its own opens the motors of Dir, runs
  // Change on them and is killed before its Kill-th rename, delete or
  // directory sync from there on. True when it was killed; false when it
  // ran to the end, Answered telling whether Change succeeded.
  static bool KilledAt(const fs::path& Dir, const TSetup& Setup, int32_t Kill,
                       const std::function<int16_t(TTdbCatalog&, TTdbRltnIdx)>& Change,
                       bool& Answered) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      TSession session(3, 9);
      std::unique_ptr<TTdbCatalog> catalog = CatalogOf(session, Dir, Setup);
      const int16_t idx = OpenIn(*catalog, Dir, u"motors", Setup.Level);
      if (idx < 1) _exit(2);
      session.Fs.BeforeNameChange = [Kill, n = 0]() mutable {
        if (++n == Kill) raise(SIGKILL);
      };
      const int16_t result = Change(*catalog, static_cast<TTdbRltnIdx>(idx));
      session.Fs.BeforeNameChange = nullptr;
      catalog->CloseRelation(static_cast<TTdbRltnIdx>(idx), true, true);
      _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status;
    Answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return false;
  }

  // What the motors keep beside their own files: the relation table with
  // its rows, named after them, and the catalog's rows of a managed
  // database, under their name.
  void ExpectBeside(TTdbCatalog& Catalog, const fs::path& Dir, std::u16string_view Name,
                    const TSetup& Setup) {
    const std::string other = Name == u"motors" ? "engines" : "motors";
    for (const auto& entry : fs::directory_iterator(Dir))
      EXPECT_FALSE(entry.path().filename().string().starts_with(other))
          << entry.path().filename().string();
    if (Setup.Relation) {
      TTdbRelation* parts = Catalog.FindRelation(std::u16string(Name) + u"!rel_Parts");
      EXPECT_NE(parts, nullptr) << "no relation table";
      if (parts != nullptr) {
        EXPECT_EQ(RowTexts(*parts), FRelated);
      }
    }
    if (Setup.Managed) {
      std::vector<std::u16string> names;
      Catalog.GetTableNames(names);
      EXPECT_EQ(names, std::vector<std::u16string>{std::u16string(Name)});
      TTdbAccessor columns(*Catalog.GetRelation(2), u"Columns");
      int count = 0;
      for (int16_t r = columns.First(); r >= 0; r = columns.Next(), ++count) {
        std::u16string table;
        columns.GetAsString(1, table);
        EXPECT_EQ(table, Name);
      }
      EXPECT_GT(count, 0);
    }
  }

  // Whether the relation table of the motors under the name Owner opens by
  // its own name, in a catalog of its own (which opens the motors as the
  // target of its links); opened, it must hold Rows.
  bool OpensRelationTable(const fs::path& Dir, std::u16string_view Owner,
                          const std::vector<std::string>& Rows) {
    TTdbCatalog catalog(FSession.Services);
    const int16_t rel = catalog.OpenTable(File(Dir, std::u16string(Owner) + u"!rel_Parts"), u"", 15,
                                          true, false, false);
    if (rel < 1) return false;
    EXPECT_EQ(RowTexts(*catalog.GetRelation(static_cast<TTdbRltnIdx>(rel))), Rows);
    return true;
  }

  // After the child: the motors are under exactly one of the two names, at
  // their level or the one a restructure takes them to, once that opens,
  // whole, their second column named as one of Columns, and a restructure
  // goes through. The name they are under; Level, their level.
  std::u16string ExpectWhole(const fs::path& Dir, const TSetup& Setup,
                             const std::vector<std::u16string>& Columns, int16_t& Level) {
    // Files left half moved are mended by the first look at the table (for
    // a managed database, by its open).
    std::unique_ptr<TTdbCatalog> catalog = CatalogOf(FSession, Dir, Setup);
    // Opened first by its own name, the relation table is under the name
    // its owner ends up with, whole: the new name is tried first, which a
    // rename killed half way gives it before its owner.
    std::vector<std::u16string> related;
    if (Setup.RelationFirst)
      for (const char16_t* owner : {u"engines", u"motors"})
        if (OpensRelationTable(Dir, owner, FRelated)) related.emplace_back(owner);
    std::vector<int16_t> levels{Setup.Level};
    if (Setup.NewLevel > 0 && Setup.NewLevel != Setup.Level) levels.push_back(Setup.NewLevel);
    std::vector<std::pair<std::u16string, int16_t>> found;
    std::string listed;
    for (const char16_t* table : {u"motors", u"engines"})
      for (const int16_t level : levels)
        if (catalog->ExistsTable(File(Dir, table, level))) {
          found.emplace_back(table, level);
          listed += " " + dwUtf16ToUtf8(table) + " at level " + std::to_string(level);
        }
    EXPECT_EQ(found.size(), 1u) << "under both names or neither, or at both levels:" << listed;
    const std::u16string name = found.empty() ? u"motors" : found[0].first;
    Level = found.empty() ? Setup.Level : found[0].second;
    if (Setup.RelationFirst) {
      EXPECT_EQ(related, std::vector<std::u16string>{name})
          << "the relation table opened under another name than its owner's";
    }
    int16_t idx = OpenIn(*catalog, Dir, name, Level);
    EXPECT_GE(idx, 1) << Error(FSession);
    if (idx < 1) return name;
    TTdbBaseTable* table = Table(*catalog, static_cast<TTdbRltnIdx>(idx));
    const std::u16string column = table->GetFieldName(2);
    EXPECT_NE(std::find(Columns.begin(), Columns.end(), column), Columns.end())
        << dwUtf16ToUtf8(column);
    EXPECT_EQ(RowTexts(*table), FRows);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ExpectBeside(*catalog, Dir, name, Setup);
    // Nothing left over keeps the next restructure from its renames.
    EXPECT_EQ(RenameSecondColumn(*catalog, static_cast<TTdbRltnIdx>(idx), u"Label"), 0)
        << Error(FSession);
    table = Table(*catalog, static_cast<TTdbRltnIdx>(idx));
    EXPECT_EQ(table->GetFieldName(2), u"Label");
    EXPECT_EQ(RowTexts(*table), FRows);
    EXPECT_EQ(IndexFault(*table), "");
    ExpectBeside(*catalog, Dir, name, Setup);
    EXPECT_EQ(catalog->TryCloseRelation(static_cast<TTdbRltnIdx>(idx), true, true), 0);
    // Nor does the restructure leave the copies it moved aside, nor any
    // file of a copy that the killed one made: at level 3 its user index
    // files are named after the index (".$$i"), not after the copy.
    for (const auto& entry : fs::directory_iterator(Dir)) {
      const std::string file = entry.path().filename().string();
      EXPECT_FALSE(file.starts_with("~")) << file;
      EXPECT_NE(entry.path().extension(), ".$$i") << file;
      EXPECT_FALSE(file.ends_with("~")) << file;
      EXPECT_NE(entry.path().extension(), ".tdbn") << file;
    }
    FSession.Services.SetDataFileSystem(nullptr);
    return name;
  }

  const TTdbNamedDefs FNone;
  std::vector<std::string> FRows;
  std::vector<std::string> FRelated;
};

// Killed before each step of a restructure that renames the second column,
// and of a rename of the table, in turn until one runs through: at level 6,
// at level 3 (whose user index files are not named after the table), with
// a relation table named after the table, listed in the catalog of a
// managed database, with a relation table opened by its own name before
// the table is looked at, and restructured from level 3 to level 6 and back
// (the data file changes its extension, the user indexes their kind of
// names).
TEST_F(TableMoves, AChangeKilledAmongItsRenamesLosesNothingMultiProcess) {
  const TSetup setups[] = {
      {"level 6", 6, false, false},
      {"level 3", 3, false, false},
      {"a relation table", 6, true, false},
      {"a managed database", 6, false, true},
      {"a relation table opened by its own name first", 6, true, false, 0, true},
      {"level 3 to level 6", 3, false, false, 6},
      {"level 6 to level 3", 6, false, false, 3},
  };
  const struct {
    const char* Name;
    std::function<int16_t(TTdbCatalog&, TTdbRltnIdx, int16_t Level)> Change;
    // The second column and the name of an answered change.
    std::u16string Column;
    std::u16string Table;
    // It takes the table to the level the setup names.
    bool Relevels;
  } changes[] = {
      {"restructure",
       [](TTdbCatalog& C, TTdbRltnIdx I, int16_t Level) {
         return RenameSecondColumn(C, I, u"Title", Level);
       },
       u"Title", u"motors", true},
      {"rename",
       [](TTdbCatalog& C, TTdbRltnIdx I, int16_t) {
         return C.RenameTable(C.GetRelation(I)->StdName(), u"engines", u"");
       },
       u"Name", u"engines", false},
  };
  int cases = 0;
  for (const TSetup& setup : setups)
    for (const auto& change : changes) {
      // A rename is the same at any level.
      if (setup.NewLevel > 0 && !change.Relevels) continue;
      // A restructure leaves the relation table's name as it is.
      if (setup.RelationFirst && change.Relevels) continue;
      for (int32_t kill = 1;; ++kill) {
        SCOPED_TRACE(std::string(change.Name) + " with " + setup.Name + ", killed at step " +
                     std::to_string(kill));
        const fs::path dir = MakeMotors(++cases, setup);
        bool answered = false;
        const bool killed = KilledAt(
            dir, setup, kill,
            [&](TTdbCatalog& C, TTdbRltnIdx I) { return change.Change(C, I, setup.NewLevel); },
            answered);
        // Killed, the change may stand or not; answered, it stands.
        int16_t level = 0;
        const std::u16string name =
            ExpectWhole(dir, setup,
                        killed ? std::vector<std::u16string>{u"Name", change.Column}
                               : std::vector<std::u16string>{change.Column},
                        level);
        fs::remove_all(dir);
        if (HasFailure()) return;
        if (!killed) {
          EXPECT_TRUE(answered);
          EXPECT_EQ(name, change.Table);
          EXPECT_EQ(level, change.Relevels && setup.NewLevel > 0 ? setup.NewLevel : setup.Level);
          EXPECT_GT(kill, 2) << "no step to be killed at";
          break;
        }
        ASSERT_LT(kill, 100) << "the change keeps renaming";
      }
    }
}

// The long run of scripts/kill-loop.sh, TDB_MOVES_KILLS kills: a writer
// appends a row, answered, then restructures or renames the table and is
// killed at a step drawn at random (or runs through), over and over on the
// same files, in turn a plain table, one with a relation table named after
// it and one of a managed database (with a relation table and its rows in
// the catalog tables). After each, the table is whole under one name with
// every answered row: under the new name once its rename was answered, and
// under the name it had when a restructure ran. Its relation table and its
// catalog rows carry the same name, and every other turn the relation
// table of the plain database is opened by its own name before the table
// is looked at.
TEST_F(TableMoves, ChangesKilledAtRandomLoseNoRowMultiProcess) {
  const char* const wanted = std::getenv("TDB_MOVES_KILLS");
  if (wanted == nullptr) GTEST_SKIP() << "the long run sets TDB_MOVES_KILLS";
  const int32_t kills = std::atoi(wanted);
  struct TWatched {
    TSetup Setup;
    fs::path Dir;
    std::vector<std::string> Related;
    std::set<std::string> Answered;
    // The name it was found under after the last round.
    std::u16string Name = u"motors";
  };
  TWatched tables[3];
  tables[0].Setup = {"level 6", 6, false, false};
  tables[1].Setup = {"a relation table", 6, true, false};
  tables[2].Setup = {"a managed database", 6, true, true};
  for (size_t t = 0; t < std::size(tables); ++t) {
    tables[t].Dir = MakeMotors(static_cast<int>(t), tables[t].Setup);
    tables[t].Related = FRelated;
    // Rows read "id|name|...".
    for (const std::string& row : FRows) {
      const size_t from = row.find('|') + 1;
      tables[t].Answered.insert(row.substr(from, row.find('|', from) - from));
    }
  }
  ASSERT_FALSE(HasFailure());
  // The rows' names of the table, which is checked whole under one name
  // beside its relation table and catalog rows; the name into Name.
  auto survey = [&](TWatched& Watched, int32_t Round, std::u16string& Name) {
    std::set<std::string> found;
    const TSetup& setup = Watched.Setup;
    std::unique_ptr<TTdbCatalog> catalog = CatalogOf(FSession, Watched.Dir, setup);
    // A managed database opens the table with its relation table itself.
    const bool relationFirst = setup.Relation && !setup.Managed && Round % 4 == 0;
    if (relationFirst)
      for (const char16_t* owner : {u"engines", u"motors"})
        if (OpensRelationTable(Watched.Dir, owner, Watched.Related)) Name = owner;
    const bool motors = catalog->ExistsTable(File(Watched.Dir, u"motors"));
    const bool engines = catalog->ExistsTable(File(Watched.Dir, u"engines"));
    EXPECT_NE(motors, engines) << "under both names or neither";
    const std::u16string name = engines ? u"engines" : u"motors";
    if (relationFirst) {
      EXPECT_EQ(Name, name) << "the relation table opened under another name than its owner's";
    }
    Name = name;
    const int16_t idx = OpenIn(*catalog, Watched.Dir, name, 6);
    EXPECT_GE(idx, 1) << Error(FSession);
    if (idx >= 1) {
      TTdbBaseTable* table = Table(*catalog, static_cast<TTdbRltnIdx>(idx));
      EXPECT_EQ(IndexFault(*table), "");
      EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
      {
        TTdbAccessor acc(*table, u"Survey");
        for (int16_t r = acc.First(); r >= 0; r = acc.Next()) {
          std::u16string row;
          acc.GetAsString(2, row);
          EXPECT_TRUE(found.insert(dwUtf16ToUtf8(row)).second) << "twice: " << dwUtf16ToUtf8(row);
        }
      }
      FRelated = Watched.Related;
      ExpectBeside(*catalog, Watched.Dir, name, setup);
      EXPECT_EQ(catalog->TryCloseRelation(static_cast<TTdbRltnIdx>(idx), true, true), 0);
    }
    catalog.reset();
    FSession.Services.SetDataFileSystem(nullptr);
    return found;
  };
  std::mt19937 random(103);
  int32_t killed = 0;
  int32_t lost = 0;
  for (int32_t round = 1; killed < kills && !HasFailure(); ++round) {
    TWatched& turn = tables[static_cast<size_t>(round) % std::size(tables)];
    const TSetup& setup = turn.Setup;
    const int32_t kill = static_cast<int32_t>(random() % 40) + 1;
    const bool renames = round % 2 == 0;
    const std::string row = "R" + std::to_string(round);
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(acks[0]);
      TSession session(3, 9);
      std::unique_ptr<TTdbCatalog> catalog = CatalogOf(session, turn.Dir, setup);
      const std::u16string name =
          catalog->ExistsTable(File(turn.Dir, u"engines")) ? u"engines" : u"motors";
      const int16_t opened = OpenIn(*catalog, turn.Dir, name, 6);
      if (opened < 1) _exit(2);
      const auto idx = static_cast<TTdbRltnIdx>(opened);
      {
        TTdbAccessor acc(*catalog->GetRelation(idx), u"Append");
        if (acc.Append() != 0) _exit(2);
        acc.SetAsStringW(2, dwUtf8ToUtf16(row), false);
        acc.SetAsStringW(3, dwUtf8ToUtf16(std::to_string(round % 97)), false);
        acc.SetAsStringW(4, u"notes of " + dwUtf8ToUtf16(row), false);
        if (acc.Post() != 0 || write(acks[1], "a", 1) != 1) _exit(2);
      }
      session.Fs.BeforeNameChange = [kill, n = 0]() mutable {
        if (++n == kill) raise(SIGKILL);
      };
      const std::u16string column =
          Table(*catalog, idx)->GetFieldName(2) == u"Name" ? u"Title" : u"Name";
      const int16_t result =
          renames ? catalog->RenameTable(name, name == u"motors" ? u"engines" : u"motors", u"")
                  : RenameSecondColumn(*catalog, idx, column);
      session.Fs.BeforeNameChange = nullptr;
      // The answer is given before anything else may kill the writer.
      if (result == 0 && write(acks[1], "c", 1) != 1) _exit(2);
      catalog->CloseRelation(idx, true, true);
      catalog.reset();
      _exit(result == 0 ? 0 : 1);
    }
    close(acks[1]);
    char ack[2] = {};
    const ssize_t got = read(acks[0], ack, 1);
    if (got == 1) turn.Answered.insert(row);
    const bool changed = got == 1 && read(acks[0], ack + 1, 1) == 1;
    close(acks[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killed;
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << setup.Name << ", round " << round << ", status " << status;
    // An answered rename stands; a killed one may stand or not; a
    // restructure keeps the name.
    std::u16string expected = turn.Name;
    if (renames && changed)
      expected = expected == u"motors" ? u"engines" : u"motors";
    else if (renames)
      expected.clear();
    std::u16string name;
    const std::set<std::string> found = survey(turn, round, name);
    if (!expected.empty()) {
      EXPECT_EQ(dwUtf16ToUtf8(name), dwUtf16ToUtf8(expected))
          << setup.Name << ", round " << round << (changed ? ": answered" : ": killed");
    }
    turn.Name = name;
    for (const std::string& answered : turn.Answered)
      if (!found.contains(answered)) {
        ADD_FAILURE() << setup.Name << ", round " << round << " lost " << answered;
        ++lost;
      }
  }
  std::printf("killed %d times among the renames, lost %d rows\n", killed, lost);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace tdb
