#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "engine/core/TdbPageMan.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbWriteScope.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb::basetable_test {
namespace {

using tdb_test::RecordingListener;
using tdb_test::Strings;

class BaseTableWrites : public BaseTableWritesFixture {};

const std::vector<TMotor> kThree = {
    {"Alpha", 10, "A1", "first note", std::string("\x01\x00\x02", 3)},
    {"Beta", 20, "B2", "", ""},
    {"Gamma", 30, "C3", std::string(3000, 'g'), std::string(2000, 'p')}};

TEST_F(BaseTableWrites, AppendsReplacesAndDeletesKeepIndexesMemosAndBlobsInStep) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (size_t i = 0; i < kThree.size(); ++i)
    ASSERT_EQ(Append(*table, kThree[i]), static_cast<int32_t>(i + 1))
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");

  // Only a non-key column changes: the memo grows, the blob goes.
  TMotor beta = kThree[1];
  beta.Notes = std::string(5000, 'n');
  beta.Photo.clear();
  ASSERT_EQ(Replace(*table, 2, beta), 0);
  // A key column changes.
  TMotor alpha = kThree[0];
  alpha.Name = "Zeta";
  alpha.Power = 99;
  ASSERT_EQ(Replace(*table, 1, alpha), 0);
  EXPECT_EQ(ReadAll(*table), (std::vector<TMotor>{alpha, beta, kThree[2]}));
  EXPECT_EQ(IndexFault(*table), "");

  ASSERT_EQ(Delete(*table, 3), 0);
  ASSERT_EQ(Delete(*table, 1), 0);
  EXPECT_EQ(ReadAll(*table), (std::vector<TMotor>{beta}));
  EXPECT_EQ(IndexFault(*table), "");
  ASSERT_EQ(table->Close(), 0);

  auto again = OpenMotors(FSession, Path(u"motors.tdbt"));
  EXPECT_EQ(ReadAll(*again), (std::vector<TMotor>{beta}));
  EXPECT_EQ(IndexFault(*again), "");
}

// A replace leaves alone the keys whose columns kept their bytes. A change
// in any byte a key is made of must still move that index's key: the last
// character or only the length of a text, the high byte of a number, a
// candidate key's column; a change elsewhere must leave every key right.
TEST_F(BaseTableWrites, ReplaceMovesTheKeyOfEveryChangedKeyByte) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (const TMotor& m : kThree)
    ASSERT_GT(Append(*table, m), 0);
  struct Case {
    const char* What;
    std::function<void(TMotor&)> Change;
  };
  const std::vector<Case> cases = {
      {"last character of a text key", [](TMotor& M) { M.Name.back() = 'b'; }},
      {"length of a text key", [](TMotor& M) { M.Name.pop_back(); }},
      {"high byte of a number key", [](TMotor& M) { M.Power += 1 << 24; }},
      {"a candidate key", [](TMotor& M) { M.Code.back() = '9'; }},
      {"no key column", [](TMotor& M) { M.Notes = "changed"; }},
  };
  std::vector<TMotor> expected = kThree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change(expected[1]);
    ASSERT_EQ(Replace(*table, 2, expected[1]), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(ReadAll(*table), expected);
    EXPECT_EQ(IndexFault(*table), "");
  }
}

// Every open table flushes at the end of a statement, most of them with
// nothing changed: such a flush touches no file, not even to look for a
// journal. One with a change still writes it all, so that the cache can
// drop it afterwards without losing anything.
TEST_F(BaseTableWrites, FlushTouchesNoFileUnlessSomethingChanged) {
  auto table = OpenMotors(FSession, DefineMotors());
  ASSERT_EQ(Append(*table, kThree[0]), 1);
  ASSERT_EQ(table->Flush(false), 0);
  FSession.Fs.Writes = 0;
  FSession.Fs.Lookups = 0;
  EXPECT_EQ(table->Flush(false), 0);
  EXPECT_EQ(FSession.Fs.Writes, 0);
  EXPECT_EQ(FSession.Fs.Lookups, 0);

  ASSERT_EQ(table->BeginWrite(true), 0);
  ASSERT_EQ(Append(*table, kThree[2]), 2);
  FSession.Fs.Writes = 0;
  EXPECT_EQ(table->Flush(false), 0);
  EXPECT_GT(FSession.Fs.Writes, 0);
  table->Undo();
  EXPECT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(ReadAll(*table), (std::vector<TMotor>{kThree[0], kThree[2]}));
  EXPECT_EQ(IndexFault(*table), "");
}

// Appends under one write lock of the caller: an early release that comes
// inside a record write cannot flush there. The pages the lock changed must
// not fill the cache far beyond its limit all the same: the releases the
// session chose are made up when each write ends, and the cache that finds
// itself over its limit has them flushed whether a release came or not.
TEST_F(BaseTableWrites, ACallersLongWriteLockKeepsTheCacheNearItsLimit) {
  TTdbPageManager& pm = TdbGetPageManager();
  // The sessions' cache, cut down for the test: a few hundred records fill
  // it.
  constexpr int64_t kLimitKb = 512;
  const TSmallCache small(kLimitKb);
  ASSERT_TRUE(small.Cut());

  const struct {
    const char* Name;
    int32_t Every;
  } cases[] = {{"a release every 40 Ends", 40}, {"no early release", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table =
        OpenMotors(FSession, DefineMotors({}, u"Id", c.Every > 0 ? u"every.tdbt" : u"never.tdbt"));
    table->SetEarlyRelease(ReleaseEvery(c.Every));
    std::vector<TMotor> written;
    int64_t largest = 0;
    ASSERT_EQ(table->BeginWrite(true), 0);
    for (int i = 0; i < 1500; ++i) {
      written.push_back({"Motor" + std::to_string(i), i, "M" + std::to_string(i),
                         std::string(3000, static_cast<char>('a' + i % 26)),
                         std::string(2000, 'p')});
      ASSERT_EQ(Append(*table, written.back()), i + 1)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      largest = std::max(largest, pm.CacheSize());
    }
    ASSERT_EQ(table->EndWrite(), 0);
    EXPECT_LT(largest, 2 * kLimitKb * 1024) << "the lock changed " << 1500 * 5 << " KB";
    EXPECT_EQ(ReadAll(*table), written);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(table->Close(), 0);
  }
}

// A writer keeps its dropped page journal from one flush to the next while
// it holds the write lock, and gives it up with the lock: the next writer,
// of another session, makes its own, and nothing is left beside the table
// once nobody writes.
TEST_F(BaseTableWrites, AJournalKeptBetweenFlushesGoesWithTheWriteLock) {
  const std::u16string path = DefineMotors();
  auto first = OpenMotors(FSession, path);
  auto second = OpenMotors(FOther, path);
  Release(*second);
  const std::string journal = dwUtf16ToUtf8(first->RedoLogBaseName() + u".tdbj");
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Append(*first, kThree[static_cast<size_t>(i)]), i + 1);
    ASSERT_EQ(first->Flush(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_FALSE(tdb_test::PageJournalEndsWithABatch(journal));
  }
  Release(*first);
  EXPECT_FALSE(std::filesystem::exists(journal));

  ASSERT_EQ(Append(*second, kThree[2]), 3) << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
  ASSERT_EQ(second->Flush(false), 0) << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
  Release(*second);
  EXPECT_FALSE(std::filesystem::exists(journal));
  for (TTdbBaseTable* table : {first.get(), second.get()}) {
    table->CheckUpdate();
    EXPECT_EQ(ReadAll(*table), kThree);
    EXPECT_EQ(IndexFault(*table), "");
  }
}

// A call that writes many records hands its table to the write scope after
// each one; the scope's end logs them, and from then on they survive the
// writer. A table closed inside the scope leaves it, and written again after
// it opened anew (the same table, at the same place in memory) must come
// back to it, or the scope would end with that record in the cache only. The
// writer here dies straight after the scope, as a killed one does.
TEST_F(BaseTableWrites, ARecordOfATableReopenedInsideAWriteScopeOutlivesItsWriterMultiProcess) {
  const std::u16string path = DefineMotors();
  ASSERT_EQ(StatusOfChild([&] {
              // Never closed: the child ends holding them, as a killed writer.
              auto& session = *new TSession(3, 12);
              TTdbBaseTable& table = *Table(session, path).release();
              table.SetEarlyRelease([] { return false; });
              if (table.Open(false) != 0 || table.Setup(false) != 0) return 1;
              TTdbWriteScope scope;
              if (Append(table, kThree[0]) != 1 || table.Close() != 0 || table.Open(false) != 0 ||
                  table.Setup(false) != 0 || Append(table, kThree[1]) != 2)
                return 2;
              return scope.Close() == 0 ? 0 : 3;
            }),
            0);

  auto table = OpenMotors(FSession, path);
  table->CheckUpdate();
  EXPECT_EQ(ReadAll(*table), (std::vector<TMotor>{kThree[0], kThree[1]}));
  EXPECT_EQ(IndexFault(*table), "");
}

TEST_F(BaseTableWrites, DeletingRecordOneOfThreeMovesRecordThree) {
  const std::u16string path = DefineMotors();
  auto mine = OpenMotors(FSession, path);
  auto theirs = OpenMotors(FOther, path);
  Release(*theirs);
  for (const TMotor& m : kThree)
    ASSERT_GT(Append(*mine, m), 0);
  Strings heard;
  RecordingListener here{"here", heard};
  RecordingListener there{"there", heard};
  mine->AddAccessor(&here);
  theirs->AddAccessor(&there);

  ASSERT_EQ(Delete(*mine, 1), 0);
  EXPECT_EQ(ReadAll(*mine), (std::vector<TMotor>{kThree[2], kThree[1]}));
  EXPECT_EQ(IndexFault(*mine), "");
  EXPECT_NE(std::find(heard.begin(), heard.end(), "here:RecordMoved(1,3)"), heard.end());
  Release(*mine);

  // The other session hears the move from the lock file at its next lock.
  heard.clear();
  ASSERT_EQ(theirs->BeginRead(true), 0);
  theirs->EndRead();
  EXPECT_NE(std::find(heard.begin(), heard.end(), "there:RecordMoved(1,3)"), heard.end());
  EXPECT_EQ(ReadAll(*theirs), (std::vector<TMotor>{kThree[2], kThree[1]}));
  Release(*theirs);

  // The last record moves nothing.
  heard.clear();
  ASSERT_EQ(Delete(*mine, 2), 0);
  EXPECT_NE(std::find(heard.begin(), heard.end(), "here:RecordMoved(2,0)"), heard.end());
  EXPECT_EQ(ReadAll(*mine), (std::vector<TMotor>{kThree[2]}));
  mine->RemoveAccessor(&here);
  theirs->RemoveAccessor(&there);
}

TEST_F(BaseTableWrites, RefusedWritesChangeNothing) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (const TMotor& m : kThree)
    ASSERT_GT(Append(*table, m), 0);
  struct TCase {
    const char* What;
    std::function<int32_t()> Write;
    int32_t Result;
  };
  const TCase cases[] = {
      {"delete record 0",
       [&] {
         std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
         return table->DeleteRecord(rec, 0);
       },
       -19},
      {"delete past the end",
       [&] {
         std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
         return table->DeleteRecord(rec, 4);
       },
       -19},
      {"append a taken code",
       [&] {
         return Append(*table, {"Delta", 1, "B2", "memo", "blob"});
       },
       -30},
      {"replace with a taken code",
       [&] {
         TMotor m = kThree[0];
         m.Code = "C3";
         return static_cast<int32_t>(Replace(*table, 1, m));
       },
       -30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Write(), c.Result);
    EXPECT_EQ(ReadAll(*table), kThree);
    EXPECT_EQ(IndexFault(*table), "");
  }
  // Its own key is no conflict.
  EXPECT_EQ(Replace(*table, 2, kThree[1]), 0);

  // Without write right a replace is refused at once.
  ASSERT_EQ(table->Close(), 0);
  auto readOnly = Table(FSession, Path(u"motors.tdbt"), 1);
  ASSERT_EQ(readOnly->Open(false), 0);
  ASSERT_EQ(readOnly->Setup(false), 0);
  EXPECT_EQ(Replace(*readOnly, 1, kThree[0]), -160);
}

// A table whose open failed, or that was closed, has no files: every call
// that would reach them is refused with the table's error instead, and the
// table opens and works again afterwards.
TEST_F(BaseTableWrites, CallsOnATableWithoutItsFilesAreRefused) {
  const std::u16string path = DefineMotors();
  std::vector<uint8_t> image;
  {
    auto table = OpenMotors(FSession, path);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*table, m), 0);
    image.resize(static_cast<size_t>(table->RecordSize()));
    ASSERT_EQ(table->ReadRecord(1, image), 0);
    ASSERT_EQ(table->Close(), 0);
  }
  const struct {
    const char* What;
    std::function<bool(TTdbBaseTable&)> LoseFiles;
  } states[] = {
      {"open refused by a failing disk",
       [](TTdbBaseTable& T) {
         const tvl::os::ScopedFault fault({tvl::os::FaultOperation::Write, 1, EIO, true, false});
         return T.Open(false) < 0;
       }},
      {"closed",
       [](TTdbBaseTable& T) {
         return T.Open(false) == 0 && T.Setup(false) == 0 && T.Close() == 0;
       }},
  };
  constexpr int16_t kNotOpen = kTdbeTableNotFound;
  const struct {
    const char* What;
    std::function<int32_t(TTdbBaseTable&, std::vector<uint8_t>&)> Call;
    int16_t Error;
  } calls[] = {
      {"empty", [](TTdbBaseTable& T, auto&) { return T.ClearDat(); }, kNotOpen},
      {"repair", [](TTdbBaseTable& T, auto&) { return T.Repair({}); }, kNotOpen},
      {"check",
       [this](TTdbBaseTable& T, auto&) {
         auto report = CheckReport(FSession.Services);
         return static_cast<int32_t>(T.Check(*report, {}));
       },
       kNotOpen},
      {"set up", [](TTdbBaseTable& T, auto&) { return T.Setup(false); }, kNotOpen},
      {"read lock", [](TTdbBaseTable& T, auto&) { return T.BeginRead(true); }, kNotOpen},
      {"upgrade lock", [](TTdbBaseTable& T, auto&) { return T.BeginUpgrade(true); }, kNotOpen},
      {"write lock", [](TTdbBaseTable& T, auto&) { return T.BeginWrite(true); }, kNotOpen},
      {"exclusive lock", [](TTdbBaseTable& T, auto&) { return T.BeginExclusive(); }, kNotOpen},
      {"append",
       [](TTdbBaseTable& T, auto& Rec) {
         TTdbBlobDataList blobs;
         return T.AppendRecord(Rec, &blobs);
       },
       kNotOpen},
      {"replace",
       [](TTdbBaseTable& T, auto& Rec) {
         TTdbBlobDataList blobs;
         const std::vector<uint8_t> old = Rec;
         return static_cast<int32_t>(T.ReplaceRecord(Rec, old, &blobs, 1));
       },
       kNotOpen},
      {"delete", [](TTdbBaseTable& T, auto& Rec) { return T.DeleteRecord(Rec, 1); }, kNotOpen},
      {"next record id", [](TTdbBaseTable& T, auto&) { return T.SetNextRecordId(9); }, kNotOpen},
      {"link text",
       [](TTdbBaseTable& T, auto&) {
         std::u16string text;
         return static_cast<int32_t>(T.DoGetLinkString(1, text));
       },
       kNotOpen},
      {"read", [](TTdbBaseTable& T, auto& Rec) { return T.ReadRecord(1, Rec); }, kNotOpen},
      // The close took the definitions along: no record id column is known.
      {"draw a record id", [](TTdbBaseTable& T, auto& Rec) { return T.SetAutoNum(Rec); },
       kTdbeNoRecordIdColumn},
  };
  for (const auto& state : states)
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(state.What) + ", " + call.What);
      auto table = Table(FSession, path);
      ASSERT_TRUE(state.LoseFiles(*table)) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      ASSERT_FALSE(table->Active());
      FSession.Services.ClearLastError();
      std::vector<uint8_t> rec = image;
      EXPECT_LT(call.Call(*table, rec), 0);
      EXPECT_EQ(FSession.Services.LastErrorCode(), call.Error);
      // The refusal names the table, so that its message tells which one.
      if (call.Error == kNotOpen) {
        EXPECT_NE(FSession.Services.LastErrorMsg().find(u"motors"), std::u16string::npos)
            << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      }
      EXPECT_FALSE(table->Active());
      // Nothing of the refused call stays: the table opens whole and writes.
      ASSERT_EQ(table->Open(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      ASSERT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      EXPECT_EQ(ReadAll(*table), kThree);
      EXPECT_EQ(IndexFault(*table), "");
      const int32_t added = Append(*table, {"Delta", 40, "D4", "", ""});
      EXPECT_EQ(added, 4) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      ASSERT_EQ(Delete(*table, added), 0);
      ASSERT_EQ(table->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    }
}

// A replace searches a unique index only when it changes one of the key's
// columns: a change of the key's second column alone must still meet the
// record that holds the new key, and a change of other columns must not be
// taken for a conflict with the record's own entry.
TEST_F(BaseTableWrites, ReplaceChecksUniqueKeysWhoseColumnsChange) {
  TTableDefs defs;
  defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Name,Power", false));
  auto table = OpenMotors(FSession, DefineMotors(std::move(defs)));
  const std::vector<TMotor> rows = {
      {"Alpha", 10, "A1", "", ""}, {"Alpha", 20, "B2", "", ""}, {"Beta", 20, "C3", "", ""}};
  for (const TMotor& m : rows)
    ASSERT_GT(Append(*table, m), 0);
  struct TCase {
    const char* What;
    int32_t RecNo;
    TMotor Becomes;
    int16_t Result;
  };
  const TCase cases[] = {
      {"the second key column onto the other record's", 1, {"Alpha", 20, "A1", "", ""}, -30},
      {"the first key column onto the other record's", 3, {"Alpha", 20, "C3", "", ""}, -30},
      {"no key column", 1, {"Alpha", 10, "A1", "new note", ""}, 0},
      {"a key column to a free key", 2, {"Alpha", 30, "B2", "", ""}, 0},
  };
  std::vector<TMotor> now = rows;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Replace(*table, c.RecNo, c.Becomes), c.Result);
    if (c.Result == 0) now[static_cast<size_t>(c.RecNo - 1)] = c.Becomes;
    EXPECT_EQ(ReadAll(*table), now);
    EXPECT_EQ(IndexFault(*table), "");
  }
}

// A new record starts its dates that may not be null at their first day,
// in a table opened from its file and in one only defined so far, whose
// files are not made yet.
TEST_F(BaseTableWrites, RecordInitialisationGivesDatesTheirFirstDay) {
  const std::initializer_list<TColumn> columns = {
      {u"Id", 9, 1, 0, u""}, {u"Built", 6}, {u"Seen", 17}, {u"Maybe", 6, 0, kTdbColOptNullable}};
  const auto check = [](TTdbBaseTable& Table, bool Preset) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0xFF);
    ASSERT_EQ(Table.InitRecord(rec, Preset), 0);
    int32_t built = 0;
    TTdbTimeStamp seen;
    ASSERT_TRUE(Table.GetInt32(rec, 2, built));
    EXPECT_EQ(built, 545);
    ASSERT_TRUE(Table.GetTimeStamp(rec, 3, seen));
    EXPECT_EQ(seen, (TTdbTimeStamp{545, 0}));
    int32_t maybe = 7;
    Table.GetInt32(rec, 4, maybe);
    EXPECT_EQ(maybe, 0);
    int32_t id = 0;
    Table.GetRecordId(rec, id);
    EXPECT_EQ(id, Preset ? 1 : 0);
  };
  {
    SCOPED_TRACE("defined");
    TTdbBaseTable defined(FSession.Services);
    defined.SetLevel(6);
    for (const TColumn& c : columns)
      ASSERT_EQ(defined.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Spec, c.Formula), 0);
    check(defined, false);
  }
  SCOPED_TRACE("opened");
  auto table = OpenOnClock(FSession, DefineTable(u"dates.tdbt", columns));
  check(*table, true);
}

// Each of two processes appends in turn; each sees the other's records at
// its next lock.
TEST_F(BaseTableWrites, AppendsSeenAcrossMultiProcess) {
  const std::u16string path = DefineMotors();
  auto table = OpenMotors(FSession, path);
  ASSERT_EQ(Append(*table, kThree[0]), 1);
  Release(*table);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    {
      TSession session(3, 12);
      auto other = Table(session, path);
      if (other->Open(false) == 0 && other->Setup(false) == 0 && other->RecordCount() == 1 &&
          Read(*other, 1) == kThree[0] && Append(*other, kThree[1]) == 2)
        status = other->Close() == 0 ? 0 : 3;
    }
    _exit(::testing::Test::HasFailure() ? 4 : status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(table->RecordCount(), 2);
  ASSERT_EQ(Append(*table, kThree[2]), 3);
  EXPECT_EQ(ReadAll(*table), kThree);
  EXPECT_EQ(IndexFault(*table), "");
}

// An index built over a filled table holds every record's key.
TEST_F(BaseTableWrites, IndexBuiltOverTenThousandRecords) {
  auto table = OpenMotors(FSession, DefineMotors());
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string((i * 7919) % 10007);
    ASSERT_EQ(Append(*table, {"M" + n, i % 97, "C" + std::to_string(i), "", ""}), i + 1);
  }
  const int16_t slot = table->CreateUserIndex(u"ByCodeAndPower", u"Power,Code", false, 0, {});
  ASSERT_GE(slot, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  ASSERT_TRUE(table->CheckIndexOpen(static_cast<TTdbIndexNo>(slot), false));
  EXPECT_EQ(table->GetIndexFile(static_cast<TTdbIndexNo>(slot))->ItemCount(), 10000);
  EXPECT_EQ(IndexFault(*table), "");
}

// A delete moves the last record into the hole: each index renumbers the
// moved record's key where it stands when it keeps its order there, and
// otherwise deletes the old key where its search found it and inserts the
// new one. Names and powers of a few values, many records each, make both
// happen, at leaf edges too; the records, every index and the table's
// check agree with a model after each round of deletes and after a reopen.
TEST_F(BaseTableWrites, DeletesThatMoveTheLastRecordKeepEveryIndexInStep) {
  auto table = OpenMotors(FSession, DefineMotors());
  const char* const names[] = {"Ganz", "Csepel", "Tatabanya", "Elektromotor"};
  std::vector<TMotor> model;
  ASSERT_EQ(table->BeginWrite(true), 0);
  for (int32_t i = 0; i < 600; ++i) {
    model.push_back({names[i % 4], (i * 7) % 5, "C" + std::to_string(i), "", ""});
    ASSERT_GT(Append(*table, model.back()), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  }
  ASSERT_EQ(table->EndWrite(), 0);
  std::mt19937 random(20261215);
  for (int32_t round = 0; round < 4; ++round) {
    ASSERT_EQ(table->BeginWrite(true), 0);
    for (int32_t n = 0; n < 100; ++n) {
      // Mostly from the front half, where the last record moves far.
      const auto at =
          static_cast<size_t>(random() % (n % 4 == 0 ? model.size() : (model.size() + 1) / 2));
      ASSERT_EQ(Delete(*table, static_cast<int32_t>(at + 1)), 0)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      model[at] = model.back();
      model.pop_back();
    }
    ASSERT_EQ(table->EndWrite(), 0);
    ASSERT_EQ(ReadAll(*table), model) << round;
    ASSERT_EQ(IndexFault(*table), "") << round;
    ASSERT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{}) << round;
  }
  ASSERT_EQ(table->Close(), 0);
  auto again = OpenMotors(FSession, Path(u"motors.tdbt"));
  EXPECT_EQ(ReadAll(*again), model);
  EXPECT_EQ(IndexFault(*again), "");
}

// A B+ data file numbers records by their ids and deletes in place: an
// append after a delete and a delete of the highest id both work, and the
// indexes and block chains stay sound.
TEST_F(BaseTableWrites, BPlusTableAppendsAndDeletesByRecordId) {
  auto table = OpenMotors(FSession, DefineMotors({}, u"_XXX"));
  for (int32_t i = 0; i < 3; ++i)
    ASSERT_EQ(Append(*table, kThree[static_cast<size_t>(i)]), i + 1)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  ASSERT_EQ(Delete(*table, 2), 0);
  const TMotor delta{"Delta", 40, "D4", "delta note", "d"};
  ASSERT_EQ(Append(*table, delta), 4) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(ReadNumbered(*table),
            (std::map<int32_t, TMotor>{{1, kThree[0]}, {3, kThree[2]}, {4, delta}}));
  // Beyond the record count, yet there.
  ASSERT_EQ(Delete(*table, 4), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
  EXPECT_EQ(table->DeleteRecord(rec, 2), -19) << "gone already";
  EXPECT_EQ(ReadNumbered(*table), (std::map<int32_t, TMotor>{{1, kThree[0]}, {3, kThree[2]}}));
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
}

// A system index found missing, empty or overwritten when the table opens
// is built again from the records.
TEST_F(BaseTableWrites, DamagedSystemIndexIsRebuiltAtOpen) {
  const std::u16string path = DefineMotors();
  std::string inrFile;
  {
    auto table = OpenMotors(FSession, path);
    for (const TMotor& m : kThree)
      ASSERT_GT(Append(*table, m), 0);
    inrFile = dwUtf16ToUtf8(table->GetIndexFile(table->InrIndexNo())->FileName());
    ASSERT_EQ(table->Close(), 0);
  }
  const std::vector<uint8_t> sound = [&] {
    std::ifstream in(inrFile, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  struct Case {
    const char* What;
    std::function<void()> Damage;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(inrFile); }},
      {"empty", [&] { std::ofstream(inrFile, std::ios::binary | std::ios::trunc); }},
      {"overwritten",
       [&] {
         std::vector<char> noise(sound.size(), '\x5A');
         std::ofstream(inrFile, std::ios::binary | std::ios::trunc)
             .write(noise.data(), static_cast<std::streamsize>(noise.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Damage();
    auto table = OpenMotors(FSession, path);
    EXPECT_EQ(ReadAll(*table), kThree);
    EXPECT_EQ(IndexFault(*table), "");
    EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(table->Close(), 0);
  }
}

// Random appends, replaces and deletes against a model of the table.
TEST_F(BaseTableWrites, RandomWritesMatchAModel) {
  auto table = OpenMotors(FSession, DefineMotors());
  std::vector<TMotor> model;
  std::mt19937 random(20);
  int codes = 0;
  auto text = [&](size_t Max) {
    std::string s(std::uniform_int_distribution<size_t>(0, Max)(random), 'a');
    for (char& ch : s)
      ch = static_cast<char>('a' + random() % 26);
    return s;
  };
  auto motor = [&] {
    // Now and then a long memo or blob that takes several blocks.
    const bool big = random() % 10 == 0;
    return TMotor{text(12), static_cast<int32_t>(random() % 50), "K" + std::to_string(++codes),
                  text(big ? 3000 : 40), text(big ? 2000 : 20)};
  };
  for (int step = 0; step < 10000; ++step) {
    const unsigned op = random() % 10;
    if (model.size() < 5 || op < 4) {
      const TMotor m = motor();
      ASSERT_EQ(Append(*table, m), static_cast<int32_t>(model.size() + 1)) << step;
      model.push_back(m);
    } else if (op < 7) {
      const size_t at = random() % model.size();
      TMotor m = motor();
      if (random() % 2 == 0) m.Code = model[at].Code;
      ASSERT_EQ(Replace(*table, static_cast<int32_t>(at + 1), m), 0) << step;
      model[at] = m;
    } else {
      const size_t at = random() % model.size();
      ASSERT_EQ(Delete(*table, static_cast<int32_t>(at + 1)), 0) << step;
      model[at] = model.back();
      model.pop_back();
    }
    if (step % 2500 == 0) {
      ASSERT_EQ(IndexFault(*table), "") << step;
      ASSERT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{}) << step;
    }
  }
  EXPECT_EQ(ReadAll(*table), model);
  EXPECT_EQ(IndexFault(*table), "");
  EXPECT_EQ(CheckRows(*table, FSession.Services), std::vector<std::string>{});
}

// A relation table is known by the mark in its file's name, whatever the
// case the name is given in (the file is found all the same), and never by
// the name of a directory above it.
TEST_F(BaseTableWrites, ARelationTableIsKnownByItsFileNameInAnyCase) {
  std::filesystem::create_directory(std::filesystem::path(FDir.Path()) / "old!rel_copies");
  const struct {
    const char16_t* Made;
    const char16_t* Opened;
    bool Relation;
  } cases[] = {
      {u"stock!rel_parts.tdbt", u"stock!rel_parts.tdbt", true},
      {u"stock!rel_parts.tdbt", u"STOCK!REL_PARTS.tdbt", true},
      {u"old!rel_copies/motors.tdbt", u"old!rel_copies/motors.tdbt", false},
      {u"motors.tdbt", u"motors.tdbt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Opened));
    if (!std::filesystem::exists(dwUtf16ToUtf8(Path(c.Made)))) DefineMotors({}, u"Id", c.Made);
    auto table = OpenMotors(FSession, Path(c.Opened));
    EXPECT_EQ(table->IsRelFile, c.Relation);
    ASSERT_EQ(table->Close(), 0);
  }
}

}  // namespace
}  // namespace tdb::basetable_test
