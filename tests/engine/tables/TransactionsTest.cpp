#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

class Transactions : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    FPath = DefineMotors();
    auto table = OpenMotors(FSession, FPath);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*table, m), 0);
    ASSERT_EQ(table->Close(), 0);
  }
  bool LogExists(TTdbBaseTable& Table) {
    return FSession.Fs.FileExists(Table.RedoLogBaseName() + u".tdbr");
  }
  // Appends two motors, replaces the memo of record 2 and deletes record 1
  // (record 4 moves there) inside a transaction of Services.
  void ChangeEverything(TTdbBaseTable& Table, TTdbServices& Services) {
    Services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(Append(Table, {"Delta", 40, "D4", "delta note", "d"}), 4);
    ASSERT_EQ(Append(Table, {"Eps", 50, "E5", "", std::string(1500, 'e')}), 5);
    TMotor beta = kThree[1];
    beta.Notes = "changed in the transaction";
    ASSERT_EQ(Replace(Table, 2, beta), 0);
    ASSERT_EQ(Delete(Table, 1), 0);
    ASSERT_EQ(Table.RecordCount(), 4);
    ASSERT_TRUE(Table.HasRedoLog());
  }

  const std::vector<TMotor> kThree = {{"Alpha", 10, "A1", "first note", "ab"},
                                      {"Beta", 20, "B2", "beta note", ""},
                                      {"Gamma", 30, "C3", std::string(3000, 'g'), "photo"}};
  std::u16string FPath;
};

TEST_F(Transactions, RollBackTakesAppendsReplacesAndDeletesBack) {
  auto table = OpenMotors(FSession, FPath);
  ChangeEverything(*table, FSession.Services);
  EXPECT_TRUE(LogExists(*table));
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_FALSE(table->HasRedoLog());
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
  // A second roll-back has nothing left to do.
  EXPECT_EQ(table->UndoModifications(), 0);
  EXPECT_EQ(ReadAll(*table), kThree);
}

TEST_F(Transactions, CommitKeepsTheChangesAndErasesTheLog) {
  auto table = OpenMotors(FSession, FPath);
  ChangeEverything(*table, FSession.Services);
  const std::vector<TMotor> changed = ReadAll(*table);
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table->CommitModifications(), 0);
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), changed);
}

TEST_F(Transactions, TemporaryTableWritesNoLog) {
  auto table = OpenMotors(FSession, FPath);
  table->Temporary = true;
  FSession.Services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(Append(*table, {"Delta", 40, "D4", "", ""}), 4);
  EXPECT_FALSE(table->HasRedoLog());
  EXPECT_FALSE(LogExists(*table));
  FSession.Services.SetIsolationLevel(tilNone);
}

TEST_F(Transactions, LogLeftOpenIsRolledBackAtTheNextOpen) {
  {
    auto table = OpenMotors(FSession, FPath);
    ChangeEverything(*table, FSession.Services);
    FSession.Services.SetIsolationLevel(tilNone);
    // Closed inside its transaction: the log stays behind.
    ASSERT_EQ(table->Close(), 0);
  }
  auto table = OpenMotors(FSession, FPath);
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
}

// A process dies by SIGKILL inside its transaction, its changes in the
// files; the next session that opens the table takes them back.
TEST_F(Transactions, LogOfAKilledMultiProcessIsRecovered) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSession session(3, 11);
    auto table = Table(session, FPath);
    if (table->Open(false) != 0 || table->Setup(false) != 0) _exit(2);
    ChangeEverything(*table, session.Services);
    if (::testing::Test::HasFailure() || table->Flush(false) != 0) _exit(3);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  auto table = OpenMotors(FSession, FPath);
  EXPECT_FALSE(LogExists(*table));
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
}

}  // namespace
}  // namespace tdb::basetable_test
