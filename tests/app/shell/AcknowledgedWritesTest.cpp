// A workstation killed with SIGKILL while it stores motors outside any
// transaction, through the Motor table component or an SQL statement
// through the engine's interface (tools/tvl_appender). The writer tells
// the test of every row whose call returned success; after each kill every
// one of them must be in the table, the table's check must be clean and
// every row must be found through every index.
//
// A few dozen kills by default; TVL_KILL_LOOP=N makes N of each kind
// (scripts/kill-loop.sh).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/tables/TdbBaseTable.h"
#include "tests/TestProcess.h"
#include "tests/app/shell/DataFilesFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

int KillsPerKind() {
  const char* n = std::getenv("TVL_KILL_LOOP");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 12;
}

class AcknowledgedWrites : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    ASSERT_TRUE(tvl_test::CopyDataFiles(FDir.Path()));
  }

  std::set<std::string> Acknowledged() const {
    std::set<std::string> keys;
    std::ifstream in(AckPath());
    for (std::string line; std::getline(in, line);)
      keys.insert(line);
    return keys;
  }
  std::string AckPath() const { return FDir.Path() + "/acks.txt"; }

  // Every acknowledged motor is stored; nothing is stored but those and
  // the rows whose calls were cut short by a kill; the table is sound.
  void ExpectEveryAcknowledgedRow(const std::set<std::string>& CutShort) {
    auto table = Table(FSession, dwUtf8ToUtf16(FDir.Path() + "/Motor.tdbt"));
    ASSERT_EQ(table->Open(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    ASSERT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    ASSERT_EQ(table->BeginRead(true), 0);
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    EXPECT_EQ(IndexFault(*table), "");
    const int16_t key = table->FindColumn(u"NYSZAM", false);
    ASSERT_GT(key, 0);
    std::set<std::string> stored;
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
    for (int32_t r = 1; r <= table->RecordCount(); ++r) {
      ASSERT_EQ(table->ReadRecord(r, rec), 0);
      std::string value;
      table->GetAnsiString(rec, key, value);
      EXPECT_TRUE(stored.insert(value).second) << "two rows " << value;
    }
    table->EndRead();
    EXPECT_EQ(table->Close(), 0);
    for (const std::string& k : Acknowledged())
      if (stored.erase(k) == 0) {
        ++FLost;
        ADD_FAILURE() << "acknowledged " << k << " is lost";
      }
    for (const std::string& k : stored)
      EXPECT_EQ(CutShort.count(k), 1u) << k << " was stored but never written";
  }

  // The values of Column in every row of the table File of the directory.
  // A table whose rule names another is read without its indexes: set up
  // alone, it fails to find the parent (once its rows are known).
  std::vector<std::string> Values(const char* File, const char16_t* Column,
                                  bool WithIndexes = true) {
    std::vector<std::string> values;
    auto table = Table(FSession, dwUtf8ToUtf16(FDir.Path() + "/" + File));
    EXPECT_EQ(table->Open(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    const int16_t setUp = table->Setup(false);
    if (WithIndexes) {
      EXPECT_EQ(setUp, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
    EXPECT_EQ(table->BeginRead(true), 0);
    if (WithIndexes) {
      EXPECT_EQ(IndexFault(*table), "") << File;
    }
    const int16_t column = table->FindColumn(Column, false);
    EXPECT_GT(column, 0) << File;
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
    for (int32_t r = 1; r <= table->RecordCount() && column > 0; ++r) {
      EXPECT_EQ(table->ReadRecord(r, rec), 0);
      std::string value;
      table->GetAnsiString(rec, column, value);
      values.push_back(value);
    }
    table->EndRead();
    EXPECT_EQ(table->Close(), 0);
    std::sort(values.begin(), values.end());
    return values;
  }

  // The other tables of the kinds that write several agree with Motor and
  // with each other: a transaction's or a statement's rows are in all of
  // them or in none.
  void ExpectTablesAgree(const std::string& Kind, const std::set<std::string>& CutShort) {
    const std::vector<std::string> motors = Values("Motor.tdbt", u"NYSZAM");
    if (Kind == "pair") {
      EXPECT_EQ(Values("KillPair.tdbt", u"K"), motors) << "a transaction stands in one table";
      return;
    }
    if (Kind != "cascade") return;
    const std::vector<std::string> parents = Values("KillParents.tdbt", u"K");
    const std::vector<std::string> children = Values("KillChildren.tdbt", u"P", false);
    // Each parent's renaming reached its child, or neither of them.
    for (const std::string& child : children)
      EXPECT_TRUE(std::binary_search(parents.begin(), parents.end(), child))
          << "child " << child << " lost its parent";
    for (const std::string& parent : parents) {
      const bool cut = CutShort.count("P" + parent.substr(1)) == 1;
      EXPECT_TRUE(cut || std::binary_search(children.begin(), children.end(), parent))
          << "parent " << parent << " lost its child (of " << children.size() << ")";
      EXPECT_TRUE(cut || parent[0] == 'Q') << parent << " was acknowledged but not renamed";
    }
    for (const std::string& k : Acknowledged())
      EXPECT_TRUE(std::binary_search(parents.begin(), parents.end(), "Q" + k.substr(1)))
          << "acknowledged " << k << " has no renamed parent";
  }

  // Kills Kills writers of Kind, each at a random moment after its first
  // acknowledged row, and checks the table after each kill.
  void KillLoop(const char* Kind, int Kills) {
    std::mt19937 random(85);
    std::set<std::string> cutShort;
    int next = 1;
    for (int kill = 1; kill <= Kills && !HasFatalFailure(); ++kill) {
      SCOPED_TRACE(std::string(Kind) + " kill " + std::to_string(kill));
      {
        tvl_test::HelperProcess writer("tvl_appender",
                                       {FDir.Path(), AckPath(), Kind, std::to_string(next)});
        ASSERT_EQ(writer.ReadLine(), "ready");
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
      }
      // The row after the last acknowledged one may or may not be stored;
      // the next writer goes on after it.
      const std::set<std::string> acks = Acknowledged();
      ASSERT_FALSE(acks.empty());
      const int last = std::atoi(acks.rbegin()->c_str() + 1);
      char key[16];
      std::snprintf(key, sizeof key, "P%06d", last + 1);
      cutShort.insert(key);
      next = last + 2;
      ExpectEveryAcknowledgedRow(cutShort);
      ExpectTablesAgree(Kind, cutShort);
    }
    std::printf("%s kill loop: %d kills, %zu rows acknowledged, lost %d\n", Kind, Kills,
                Acknowledged().size(), FLost);
    RecordProperty("acknowledged", static_cast<int>(Acknowledged().size()));
  }

  int FLost = 0;
};

TEST_F(AcknowledgedWrites, MultiProcessKilledPostsLoseNoAcknowledgedRow) {
  KillLoop("post", KillsPerKind());
}

TEST_F(AcknowledgedWrites, MultiProcessKilledSqlInsertsLoseNoAcknowledgedRow) {
  KillLoop("sql", KillsPerKind());
}

TEST_F(AcknowledgedWrites, MultiProcessKilledTransactionsOverTwoTablesStandWhole) {
  KillLoop("pair", KillsPerKind());
}

TEST_F(AcknowledgedWrites, MultiProcessKilledStatementsOverTwoTablesStandWhole) {
  KillLoop("cascade", KillsPerKind());
}

}  // namespace
}  // namespace tdb::basetable_test
