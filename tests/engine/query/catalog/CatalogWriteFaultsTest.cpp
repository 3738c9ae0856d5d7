// The catalog's changes of whole tables on a disk that refuses writes: the
// n-th write of the process fails with ENOSPC or EIO, for every n that the
// change reaches. Whatever fails, the table afterwards is whole under one
// name and one structure: the one the change answered.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbWriteScope.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/query/catalog/ColumnCopies.h"
#include "tests/engine/query/sql/SqlScriptFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb {
namespace {

using basetable_test::TSchema;
using tvl::os::FaultPlan;
namespace df = datafile_test;
namespace fs = std::filesystem;

using basetable_test::kDiskFaults;
using basetable_test::TDiskFault;

// Motors with an id, a name indexed by "ByName" and a power, opened through
// the catalog with every right but the exclusive one.
class CatalogWriteFaults : public basetable_test::BaseTableWritesFixture,
                           public ::testing::WithParamInterface<basetable_test::TReleases> {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    // Each table of the session, the copies a restructure makes among them.
    if (GetParam().Every > 0)
      FSession.Services.SetEarlyRelease(basetable_test::ReleaseEvery(GetParam().Every));
    ASSERT_EQ(CreateMotors(Path(u"motors.tdbt")), 0) << LastError();
    ASSERT_GE(OpenTable(u"motors"), 1) << LastError();
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(AppendRow(u"motors", i), 0) << LastError();
  }
  void TearDown() override { tvl::os::DisarmFault(); }

  // Makes the motors' table File: an id, a name indexed by "ByName" and
  // a power.
  int16_t CreateMotors(const std::u16string& File) {
    TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Name", 1, 40, u"", true, 6);
    df::Add(schema, u"Power", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    TTdbNamedDefs indexes;
    indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
    return FCatalog.CreateTable(File, u"", temNone, u"", 6, 100, schema.Columns, FNone, FNone,
                                FNone, indexes);
  }

  std::string LastError() const { return dwUtf16ToUtf8(FSession.Services.LastErrorMsg()); }

  int16_t OpenTable(std::u16string_view Name) {
    return FCatalog.OpenTable(Path(std::u16string(Name) + u".tdbt"), u"", 15, true, false, false);
  }
  TTdbBaseTable* Table(std::u16string_view Name) {
    return dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(FCatalog.FindRltnIdx(Name)));
  }
  // Text, when given, gets the row as RowTexts shows it, with the id the
  // row was given.
  int16_t AppendRow(std::u16string_view Name, int I, std::string* Text = nullptr) {
    TTdbAccessor acc(*Table(Name), u"Append");
    const std::u16string n = dwUtf8ToUtf16(std::to_string(I));
    if (const int16_t r = acc.Append(); r < 0) return r;
    acc.SetAsStringW(2, u"M" + n, false);
    acc.SetAsStringW(3, dwUtf8ToUtf16(std::to_string(I * 10)), false);
    const int16_t posted = acc.Post();
    if (posted == 0 && Text != nullptr) {
      std::u16string id;
      acc.GetAsString(1, id);
      *Text = dwUtf16ToUtf8(id) + "|M" + std::to_string(I) + "|" + std::to_string(I * 10);
    }
    return posted;
  }

  // The rows as RowTexts reads them. A write to the lock file that failed
  // on the way is the next lock's to report, once: a read refused so is
  // made again.
  static std::vector<std::string> ReadRows(TTdbBaseTable& Table) {
    try {
      return RowTexts(Table);
    } catch (const ETdbEngine&) {
      return RowTexts(Table);
    }
  }

  // A table that the failing disk kept from opening again is closed,
  // under its name, and opens once the disk works.
  TTdbBaseTable* Opened(std::u16string_view Name) {
    if (TTdbBaseTable* closed = Table(Name); closed == nullptr || !closed->Active()) {
      if (closed != nullptr) FCatalog.CloseRelation(FCatalog.FindRltnIdx(Name), true, true);
      EXPECT_GE(OpenTable(Name), 1) << LastError();
    }
    return Table(Name);
  }

  // The table called Name holds Rows under a second column called Column,
  // its indexes and check sound: in this session, and in another that
  // opens the files afresh once this one closed the table.
  void ExpectWhole(std::u16string_view Name, std::u16string_view Column,
                   const std::vector<std::string>& Rows) {
    SCOPED_TRACE(dwUtf16ToUtf8(Name));
    for (const std::u16string_view other : {u"motors", u"engines"})
      if (other != Name) {
        EXPECT_EQ(FCatalog.FindRltnIdx(other), 0) << dwUtf16ToUtf8(other);
        EXPECT_FALSE(fs::exists(dwUtf16ToUtf8(Path(std::u16string(other) + u".tdbt"))))
            << dwUtf16ToUtf8(other);
      }
    // The copy of a refused restructure that the failing disk kept from
    // closing or going stays behind; the next restructure removes it.
    if (const TTdbRltnIdx copy = FCatalog.FindRltnIdx(u"~motors"); copy > 0) {
      EXPECT_EQ(FCatalog.DeleteTable(copy, rfmNone, {}, true), 0) << LastError();
    }
    TTdbBaseTable* table = Opened(Name);
    ASSERT_NE(table, nullptr);
    // Whether the change took every row along into the files it left or
    // the disk left rows waiting in the redo file, the session reads them
    // at once.
    EXPECT_EQ(ReadRows(*table), Rows) << "before a write lock";
    // A write to the lock file that failed on the way is the next lock's
    // to report, once; rows that wait in the redo file for room reach the
    // files at the next write lock.
    for (int i = 0; i < 2; ++i)
      if (table->BeginWrite(true) == 0) table->EndWrite();
    EXPECT_EQ(table->GetFieldName(2), Column);
    EXPECT_EQ(RowTexts(*table), Rows);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(FCatalog.TryCloseRelation(FCatalog.FindRltnIdx(Name), true, true), 0) << LastError();
    {
      basetable_test::TSession session(3, 9);
      TTdbCatalog other(session.Services);
      const int16_t idx =
          other.OpenTable(Path(std::u16string(Name) + u".tdbt"), u"", 15, true, false, false);
      ASSERT_GE(idx, 1) << "in the files";
      auto* again = dynamic_cast<TTdbBaseTable*>(other.GetRelation(idx));
      EXPECT_EQ(again->GetFieldName(2), Column) << "in the files";
      EXPECT_EQ(RowTexts(*again), Rows) << "in the files";
      EXPECT_EQ(IndexFault(*again), "") << "in the files";
      other.CloseRelation(static_cast<TTdbRltnIdx>(idx), true, true);
    }
    ASSERT_GE(OpenTable(Name), 1) << LastError();
  }

  // The table's name and its second column's name, as the changes leave
  // them.
  struct TState {
    std::u16string Name = u"motors";
    std::u16string Column = u"Name";
  };
  // A change that takes the table to another structure or name: a column
  // renamed back and forth, or the table.
  struct TChange {
    const char* Name;
    std::function<int16_t(TState&)> Change;
  };
  std::vector<TChange> Changes() {
    return {
        {"restructure",
         [this](TState& S) {
           S.Column = S.Column == u"Name" ? u"Title" : u"Name";
           return catalog_test::RenameSecondColumn(FCatalog, FCatalog.FindRltnIdx(S.Name),
                                                   S.Column);
         }},
        {"rename",
         [this](TState& S) {
           const std::u16string from = S.Name;
           S.Name = from == u"motors" ? u"engines" : u"motors";
           return FCatalog.RenameTable(from, S.Name, u"");
         }},
    };
  }

  // Runs Change on a disk whose N-th write fails as Fault says and answers
  // what it answered, State taken where the change went when it succeeded,
  // Injected telling whether a write failed. A refusal comes only of a
  // failed write, and tells its error.
  int16_t ChangeOnFailingDisk(const TChange& Change, const TDiskFault& Fault, int64_t N,
                              TState& State, bool& Injected) {
    TState after = State;
    FaultPlan plan = Fault.Plan;
    plan.Nth = N;
    tvl::os::ArmFault(plan);
    const int16_t result = Change.Change(after);
    Injected = tvl::os::FaultsInjected() > 0;
    tvl::os::DisarmFault();
    if (result < 0) {
      EXPECT_TRUE(Injected) << "answered " << result << ": " << LastError();
      EXPECT_NE(FSession.Services.LastErrorCode(), 0) << "answered " << result;
    } else {
      State = after;
    }
    return result;
  }

  // Runs Step for each change on a disk whose n-th write (or sync, or
  // rename) fails, for each fault and each n from 1 on, until a run fails
  // or Step tells that its change made fewer than n of them (that none
  // failed).
  void OnEveryFailingWrite(const std::function<void(const TChange& Change, const TDiskFault& Fault,
                                                    int64_t N, bool& Injected)>& Step) {
    for (const TChange& change : Changes())
      for (const TDiskFault& fault : basetable_test::AllDiskFaults())
        for (int64_t n = 1;; ++n) {
          SCOPED_TRACE(std::string(change.Name) + ", " + fault.Name + ", write " +
                       std::to_string(n));
          bool injected = false;
          Step(change, fault, n, injected);
          if (HasFatalFailure()) return;
          if (HasFailure() || !injected) break;
          ASSERT_LT(n, 500) << "the change keeps writing";
        }
  }

  const TTdbNamedDefs FNone;
  TTdbCatalog FCatalog{FSession.Services};
};

// A restructure (a column renamed) and a rename of the table, each run on a
// failing disk once for every write it makes. Refused, nothing changed;
// answered, the change is whole. Either way every row is there, under the
// one name and structure answered.
TEST_P(CatalogWriteFaults, ARestructureOrRenameStandsWholeOrNotAtAll) {
  TState state;
  const std::vector<std::string> rows = RowTexts(*Table(state.Name));
  OnEveryFailingWrite(
      [&](const TChange& change, const TDiskFault& fault, int64_t n, bool& injected) {
        const int16_t result = ChangeOnFailingDisk(change, fault, n, state, injected);
        SCOPED_TRACE("answered " + std::to_string(result) + ": " + LastError());
        ExpectWhole(state.Name, state.Column, rows);
      });
}

// A row appended in a write scope that then restructures or renames its
// table (one SQL text: an INSERT, then an ALTER TABLE), on a failing disk.
// The exclusive use and the close write the table's files directly, where
// the scope could no longer take the row back: the scope's rows are stored
// there first, all of them or none. The session never reads the row half
// there, and a row the scope answered is never lost.
TEST_P(CatalogWriteFaults, ARowOfAScopeBeforeAnExclusiveChangeStandsWithItsScope) {
  TState state;
  std::vector<std::string> rows = RowTexts(*Table(state.Name));
  int next = 6;
  OnEveryFailingWrite(
      [&](const TChange& change, const TDiskFault& fault, int64_t n, bool& injected) {
        const int row = next++;
        int16_t result = 0;
        int16_t closed = 0;
        std::vector<std::string> during;
        bool readDuring = false;
        std::string text;
        {
          TTdbWriteScope scope;
          ASSERT_EQ(AppendRow(state.Name, row, &text), 0) << LastError();
          result = ChangeOnFailingDisk(change, fault, n, state, injected);
          if (TTdbBaseTable* table = Table(state.Name); table != nullptr && table->Active()) {
            during = ReadRows(*table);
            readDuring = true;
          }
          closed = scope.Close();
        }
        SCOPED_TRACE("answered " + std::to_string(result) + ", the scope " +
                     std::to_string(closed) + ": " + LastError());
        // Answered by the scope, the row stands. Stored before the change
        // took the table, it stands whatever the change answers, and a
        // failure of the scope then tells of the change's own writes; a
        // store that failed took it away and fails the scope, and the
        // change with it: a change that stands stands with the row.
        std::vector<std::string> with = rows;
        with.push_back(text);
        TTdbBaseTable* table = Opened(state.Name);
        ASSERT_NE(table, nullptr);
        const std::vector<std::string> now = ReadRows(*table);
        EXPECT_TRUE(now == rows || now == with) << "before a write lock";
        if (closed == 0) {
          EXPECT_EQ(now, with);
        }
        if (closed < 0 && now == with) {
          EXPECT_LT(result, 0);
        }
        if (result >= 0) {
          EXPECT_EQ(now, with) << "the change stands without the row";
        }
        if (readDuring) {
          EXPECT_EQ(during, now) << "inside the scope";
        }
        rows = now == with ? with : rows;
        ExpectWhole(state.Name, state.Column, rows);
      });
}

// A table made on a failing disk, once for every write it makes, then
// made again once the disk works. What the refused flush of the first left
// beside its files (its page journal) goes with them: taken for the next
// table of that name, it kept that table from being made, or would write
// the old pages into its files.
TEST_P(CatalogWriteFaults, ATableWhoseMakingFailedLeavesNothingToTheNextOfItsName) {
  const std::u16string path = Path(u"parts.tdbt");
  const auto make = [&] { return CreateMotors(path); };
  const auto drop = [&] { return FCatalog.DeleteTable(path, u"", rfmAll, {}); };
  for (const TDiskFault& fault : kDiskFaults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", write " + std::to_string(n));
      FaultPlan plan = fault.Plan;
      plan.Nth = n;
      tvl::os::ArmFault(plan);
      const int16_t made = make();
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (made == 0) {
        ASSERT_EQ(drop(), 0) << LastError();
      }
      // The disk works: the next table of the name is made and takes rows.
      ASSERT_EQ(make(), 0) << LastError();
      ASSERT_GE(OpenTable(u"parts"), 1) << LastError();
      std::string text;
      ASSERT_EQ(AppendRow(u"parts", 7, &text), 0) << LastError();
      ASSERT_EQ(FCatalog.TryCloseRelation(FCatalog.FindRltnIdx(u"parts"), true, true), 0)
          << LastError();
      ASSERT_GE(OpenTable(u"parts"), 1) << LastError();
      EXPECT_EQ(RowTexts(*Table(u"parts")), std::vector<std::string>{text});
      FCatalog.CloseRelation(FCatalog.FindRltnIdx(u"parts"), true, true);
      ASSERT_EQ(drop(), 0) << LastError();
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the making keeps writing";
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, CatalogWriteFaults,
                         ::testing::ValuesIn(basetable_test::kReleases),
                         basetable_test::ReleasesName);

}  // namespace
}  // namespace tdb
