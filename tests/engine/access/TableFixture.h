// Table components on a level-6 table shaped like the register's motor
// table: a record id, type and maker texts, power, a photo, notes and a
// wide description, with
// an index on the type and one on maker and type.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/access/TdbTable.h"
#include "tests/engine/access/ComponentFixture.h"
#include "tests/engine/access/LinkTables.h"

namespace tdb::components::test {

namespace df = datafile_test;

inline int16_t CreateRegisterTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Tipus", kTdbColString, 20, u"", false, 6);
  df::AddString(schema, u"Gyarto", kTdbColString, 30, u"", true, 6);
  df::Add(schema, u"Teljesitmeny", df::Type(kTdbColFloat, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Foto", df::Type(kTdbColBlob, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Megjegyzes", df::Type(kTdbColMemo, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Leiras", df::Type(kTdbColWideMemo, true, 6), kTdbColOptNullable);
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByTipus", u"Tipus", false, false));
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByGyarto", u"Gyarto,Tipus", false, false));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, indexes);
}

struct TMotorRow {
  std::u16string Tipus;
  std::u16string Gyarto;
  double Teljesitmeny;
};

// The message of what Action raises.
inline std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// The directory a child test of this program works in; nullptr when the
// program does not run as a child.
inline const char* ChildDirectory() {
  return std::getenv("TDB_COMPONENT_CHILD_DIR");
}

// Starts the test Test of this program in a process of its own on
// Directory; -1 when it cannot start.
inline pid_t SpawnChild(const std::string& Test, const std::string& Directory) {
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + Test;
  std::vector<char*> argv{program.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.push_back("TDB_COMPONENT_CHILD_DIR=" + Directory);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

// True when the child ended passing.
inline bool ChildPassed(pid_t Pid) {
  if (Pid <= 0) return false;
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until Path exists, at most about 30 seconds; true when it does.
inline bool AwaitFile(const std::string& Path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(Path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TableFixture : public ComponentFixture {
 protected:
  // The connection "Db" with the register table "motor" holding Rows.
  TTdbDatabase& RegisterDatabase(const std::vector<TMotorRow>& Rows,
                                 int32_t LockingTimeout = 20000) {
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.SetLockingTimeout(LockingTimeout);
    database.Open();
    EXPECT_EQ(
        CreateRegisterTable(GetLocalSessionOf(database.Handle())->Catalog(), Path("motor.tdbt")),
        0);
    if (!Rows.empty()) {
      TTdbTable& fill = NewTable(u"Fill");
      fill.Open();
      for (const TMotorRow& row : Rows) {
        fill.Append();
        fill.FieldByName(u"Tipus").SetAsString(row.Tipus);
        fill.FieldByName(u"Gyarto").SetAsString(row.Gyarto);
        fill.FieldByName(u"Teljesitmeny").SetAsFloat(row.Teljesitmeny);
        fill.Post();
      }
      fill.Close();
    }
    return database;
  }

  // The connection "Db" with the link tables Tables (each a name and its
  // link columns) in its directory, and makers of the names Makers, added
  // through the component "Makers", which stays open.
  TTdbDatabase& LinkTablesDatabase(
      const std::vector<std::pair<std::string, link_tables::TLinks>>& Tables,
      const std::vector<std::u16string>& Makers) {
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.Open();
    TTdbCatalog& catalog = GetLocalSessionOf(database.Handle())->Catalog();
    for (const auto& [name, links] : Tables)
      link_tables::CreateLinkTable(catalog, Path(name + ".tdbt"), name, links);
    TTdbTable& makers = NewTable(u"Makers", u"makers");
    makers.Open();
    for (const std::u16string& name : Makers) {
      makers.Append();
      makers.FieldByName(u"Name").SetAsString(name);
      makers.Post();
    }
    return database;
  }

  TTdbTable& NewTable(std::u16string_view Name = u"Motor",
                      std::u16string_view TableName = u"motor") {
    FTables.push_back(std::make_unique<TTdbTable>(nullptr));
    TTdbTable& table = *FTables.back();
    table.SetName(Name);
    table.SetDatabaseName(u"Db");
    table.SetTableName(TableName);
    return table;
  }

  // The values of Field from the first row on.
  static std::vector<std::u16string> Walk(TTdbTable& Table, std::u16string_view Field = u"Tipus") {
    std::vector<std::u16string> rows;
    for (Table.First(); !Table.Eof(); Table.Next())
      rows.push_back(Table.FieldByName(Field).AsString());
    return rows;
  }

  void TearDown() override {
    FTables.clear();
    ComponentFixture::TearDown();
  }

  std::vector<std::unique_ptr<TTdbTable>> FTables;
};

}  // namespace tdb::components::test
