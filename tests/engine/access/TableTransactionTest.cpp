/*
 * Runs one script of an append, an edit and a delete on a three-row motor table inside a
 * transaction, then commits or rolls back and compares the rows. Each case chooses the ending and
 * whether a total lock is taken before the transaction, within it or not at all. After the end the
 * rows are read twice, through the table that made the changes and through a second one opened
 * only then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

// The order matters to the test body: First has to land on M1 and the Next after it on M2.
const std::vector<TMotorRow> kTransactionMotors = {
    {u"M1", u"Ganz", 1.5},
    {u"M2", u"Ganz", 2.2},
    {u"M3", u"Elektromos", 3.0},
};

enum class TLockTime { None, BeforeStart, AfterStart };

struct TTransactionCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  TLockTime Lock;
  bool Commit;
};

class TableTransaction : public TableFixture,
                         public ::testing::WithParamInterface<TTransactionCase> {};

// A total lock taken before the transaction used to let its writes outlive
// a roll-back: the table kept no record of them to undo.
TEST_P(TableTransaction, UndoesOrKeepsEveryChangeWhereverTheLockWasTaken) {
  const TTransactionCase& c = GetParam();
  TTdbDatabase& database = RegisterDatabase(kTransactionMotors);
  TTdbTable& table = NewTable();
  table.Open();
  if (c.Lock == TLockTime::BeforeStart) table.LockTable(TTdbLockType::tltTotalLock);
  database.StartTransaction();
  if (c.Lock == TLockTime::AfterStart) table.LockTable(TTdbLockType::tltTotalLock);

  table.Append();
  table.FieldByName(u"Tipus").SetAsString(u"M9");
  table.FieldByName(u"Gyarto").SetAsString(u"Ganz");
  table.Post();
  table.First();
  table.Edit();
  table.FieldByName(u"Tipus").SetAsString(u"M1x");
  table.Post();
  table.Next();
  table.Delete();
  // M2 is gone and M9 is expected in its place, ahead of M3, so neither the order of arrival nor
  // that of the names would match here.
  EXPECT_EQ(Walk(table), (std::vector<std::u16string>{u"M1x", u"M9", u"M3"}));

  if (c.Commit)
    database.Commit();
  else
    database.Rollback();
  EXPECT_FALSE(database.InTransaction());

  const std::vector<std::u16string> expected =
      c.Commit ? std::vector<std::u16string>{u"M1x", u"M9", u"M3"}
               : std::vector<std::u16string>{u"M1", u"M2", u"M3"};
  // The table stayed open while the transaction ended, so it is refreshed before its rows are
  // compared.
  table.Refresh();
  EXPECT_EQ(Walk(table), expected);
  // What reached the files, through a table of its own.
  TTdbTable& fresh = NewTable(u"Fresh");
  fresh.Open();
  EXPECT_EQ(Walk(fresh), expected);
  // The transaction's end gave the lock back already: unlocking is harmless.
  table.UnlockTable(TTdbLockType::tltTotalLock);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, TableTransaction,
    ::testing::Values(TTransactionCase{"NoLockRollback", TLockTime::None, false},
                      TTransactionCase{"LockBeforeRollback", TLockTime::BeforeStart, false},
                      TTransactionCase{"LockAfterRollback", TLockTime::AfterStart, false},
                      TTransactionCase{"LockBeforeCommit", TLockTime::BeforeStart, true},
                      TTransactionCase{"LockAfterCommit", TLockTime::AfterStart, true}),
    [](const ::testing::TestParamInfo<TTransactionCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace tdb::components::test
