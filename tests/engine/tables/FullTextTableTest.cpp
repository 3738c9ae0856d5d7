// Full-text indexes of real base tables: made, kept in step with appends,
// replaces, deletes and roll-backs, searched, found again after a reopen,
// deleted, renamed and emptied with their table. The dictionary is another
// base table, opened through a small catalog.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/dwStringList.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbFullTextSearch.h"
#include "engine/tables/TdbWriteScope.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::basetable_test {
namespace {

// The catalog of one session: tables opened from their files, numbered
// from 1 in the order they were opened.
class TTestCatalog final : public ITdbCatalog {
 public:
  explicit TTestCatalog(TSession& Session) : FSession(Session) {}
  ~TTestCatalog() {
    for (auto& table : FTables)
      if (table) table->Close();
  }

  TTdbRltnIdx FindRltnIdx(std::u16string_view TableName) override {
    for (size_t i = 0; i < FTables.size(); ++i)
      if (FTables[i] && FTables[i]->IsSameTableName(TableName))
        return static_cast<TTdbRltnIdx>(i + 1);
    return 0;
  }
  int16_t OpenTable(std::u16string_view StoragePath, std::u16string_view, uint16_t Rights, bool,
                    bool, bool) override {
    std::u16string path(StoragePath);
    if (!FSession.Fs.FileExists(path)) path += u".tdbt";
    if (!FSession.Fs.FileExists(path)) return FSession.Services.SetLastError(37, path);
    ++Opens;
    auto table = std::make_unique<TTdbBaseTable>(FSession.Services);
    table->SetFileName(path);
    table->SetRights(Rights);
    table->SetCatalog(this);
    if (const int16_t r = table->Open(false); r != 0) return r;
    if (const int16_t r = table->Setup(false); r != 0) return r;
    FTables.push_back(std::move(table));
    FTables.back()->SetRltnIdx(static_cast<TTdbRltnIdx>(FTables.size()));
    return static_cast<int16_t>(FTables.size());
  }
  TTdbRelation* GetRelation(TTdbRltnIdx RltnIdx) override {
    if (RltnIdx < 1 || RltnIdx > static_cast<TTdbRltnIdx>(FTables.size())) return nullptr;
    return FTables[static_cast<size_t>(RltnIdx) - 1].get();
  }
  // Lets go of the lock-file locks the tables keep after their last use.
  void Release() {
    for (auto& table : FTables)
      if (table) table->CheckUnlock(TdbTickCount() + 1000, false);
  }
  int16_t WaitReadFiles(const TTdbRltnIdxSet&) override { return 0; }
  int16_t EndReadFiles(const TTdbRltnIdxSet&) override { return 0; }

  // Closes table RltnIdx (its number stays taken).
  void CloseTable(TTdbRltnIdx RltnIdx) {
    FTables[static_cast<size_t>(RltnIdx) - 1]->Close();
    FTables[static_cast<size_t>(RltnIdx) - 1].reset();
  }

  int32_t Opens = 0;

 private:
  TSession& FSession;
  std::vector<std::unique_ptr<TTdbBaseTable>> FTables;
};

// (word, record, frequency, mask) of one entry, the word spelled out.
using TEntry = std::tuple<std::u16string, int32_t, int32_t, uint64_t>;

class FullTextTable : public BaseTableWritesFixture {
 protected:
  void SetUp() override {
    BaseTableWritesFixture::SetUp();
    FMotorsPath = DefineMotors();
    DefineWords(u"words.tdbt");
  }
  void TearDown() override {
    FMotors.reset();
    FCatalog.reset();
    BaseTableWritesFixture::TearDown();
  }

  // A dictionary: a wide keyword of Width characters, a record id and an
  // index on the keyword.
  void DefineWords(std::u16string_view Name, int32_t Width = 30, int16_t Level = 6) {
    TTableDefs defs;
    defs.Indexes.emplace_back(u"ByWord", u"Word");
    DefineTable(Name, {{u"Word", 18, Width}, {u"Nr", 9, 1, 0, u"Word"}}, defs, Level);
  }

  // The motors, open in the catalog.
  TTdbBaseTable& Motors() {
    if (!FMotors) {
      FMotors = OpenMotors(FSession, FMotorsPath);
      FMotors->SetCatalog(FCatalog.get());
    }
    return *FMotors;
  }
  void Reopen() {
    ASSERT_EQ(FMotors->Close(), 0);
    FMotors.reset();
    Motors();
  }

  // Records matching Expression in Columns, as a sorted list.
  std::vector<int32_t> Search(std::u16string_view Expression, TTdbColumnNoList Columns = {}) {
    TTdbFulltextResult result(0);
    const int16_t r = Motors().SearchFullText(Columns, Expression, result, 0, {});
    EXPECT_EQ(r, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    std::vector<int32_t> hits;
    for (int32_t rec = 1; rec <= result.MaxRecordCount(); ++rec)
      if (result.IsIncluded(rec)) hits.push_back(rec);
    return hits;
  }

  // Every entry of full-text index No, with the dictionary's words.
  std::vector<TEntry> Entries(int16_t No = 1) {
    TTdbFulltextIndex& index = *Motors().GetFullTextIndex(No);
    if (!Motors().CheckFullTextIndexOpen(No)) {
      ADD_FAILURE() << "index " << No
                    << " does not open: " << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      return {};
    }
    TTdbRelation& words = *FCatalog->GetRelation(FCatalog->FindRltnIdx(u"words"));
    std::vector<TEntry> out;
    for (const auto& [word, id] : WordList(words)) {
      TTdbFulltextEntry e;
      for (bool ok = index.FindEntry(id, 0, e); ok; ok = index.NextEntry(e))
        out.emplace_back(word, e.RecordNo, e.Frequency, e.Mask);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The motors and the dictionary closed, the catalog a new one: a forked
  // child finds nothing of them in its copy of this process. The motors'
  // close's answer.
  int16_t CloseAll() {
    const int16_t closed = FMotors ? FMotors->Close() : int16_t{0};
    FMotors.reset();
    FCatalog = std::make_unique<TTestCatalog>(FSession);
    return closed;
  }

  // The first disagreement of full-text index 1 with Records (the table's
  // records in number order): a record that a word of its name or notes
  // does not find, or a record that a word finds and that lacks it; each
  // word of Vocabulary is asked besides. Empty when they agree.
  std::string WordFault(const std::vector<TMotor>& Records, const std::vector<TMotor>& Vocabulary) {
    std::map<std::string, std::vector<int32_t>> holders;
    auto words = [&](const TMotor& M, int32_t RecNo) {
      std::string text = M.Name + " " + M.Notes;
      std::replace(text.begin(), text.end(), ',', ' ');
      std::istringstream in(text);
      for (std::string w; in >> w;) {
        std::vector<int32_t>& recs = holders[w];
        if (RecNo > 0 && (recs.empty() || recs.back() != RecNo)) recs.push_back(RecNo);
      }
    };
    for (size_t i = 0; i < Records.size(); ++i)
      words(Records[i], static_cast<int32_t>(i + 1));
    for (const TMotor& m : Vocabulary)
      words(m, 0);
    for (const auto& [word, recs] : holders) {
      const std::vector<int32_t> hits = Search(dwUtf8ToUtf16(word));
      if (hits != recs) {
        std::string found;
        for (int32_t r : hits)
          found += " " + std::to_string(r);
        return "\"" + word + "\" finds" + found;
      }
    }
    return {};
  }

  // Table's records, read under a read lock: the lock is where
  // acknowledged writes that a failure left in the redo file reach the
  // files again.
  static std::vector<TMotor> StateRecords(TTdbBaseTable& Table) {
    EXPECT_EQ(Table.BeginRead(true), 0);
    std::vector<TMotor> records = ReadAll(Table);
    Table.EndRead();
    return records;
  }
  // A kill test's child that opens the motors in a catalog of its own and
  // runs Body on them; then the write lock kept after the last use goes,
  // and with it the pages to their files.
  TKillChild OnMotors(
      std::function<void(TTdbBaseTable& Table, const std::function<void()>& Arm)> Body) {
    return [this, Body = std::move(Body)](TSession& Session, const std::function<void()>& Arm) {
      TTestCatalog catalog(Session);
      auto table = Table(Session, FMotorsPath);
      if (table->Open(false) != 0 || table->Setup(false) != 0) _exit(2);
      table->SetCatalog(&catalog);
      table->SetEarlyRelease([] { return false; });
      Body(*table, Arm);
      table->CheckUnlock(TdbTickCount() + 1000, false);
      catalog.Release();
      _exit(0);
    };
  }

  // The three motors with a full-text index over their names and notes,
  // closed and saved aside for each case to start from.
  void SaveMotorsWithAnIndex();

  // The three motors with their full-text index and a second table, closed
  // and saved aside, and the rows a scope over both adds: 90 motors whose
  // notes and photos overflow a small cache, and one more.
  struct TLargeScope {
    std::u16string OthersPath;
    TMotor Added{"added pump", 40, "D4", "scope note", ""};
    std::vector<TMotor> Many;
    std::vector<TMotor> Vocabulary;  // the motors whose words the index gets
  };
  void PrepareLargeScope(TLargeScope& Scope);

  int16_t CreateIndex(std::u16string_view Name = u"Texts",
                      std::u16string_view Fields = u"Name,Notes",
                      std::u16string_view Dictionary = u"words") {
    return Motors().CreateFullTextIndex(Name, Fields, Dictionary, u"", {});
  }

  std::u16string FMotorsPath;
  std::unique_ptr<TTestCatalog> FCatalog = std::make_unique<TTestCatalog>(FSession);
  std::unique_ptr<TTdbBaseTable> FMotors;
};

const std::vector<TMotor> kMotors = {{"red pump", 10, "A1", "runs hot, red paint", ""},
                                     {"blue fan", 20, "B2", "quiet", ""},
                                     {"red fan", 30, "C3", "", ""}};
// A motor appended beside the words' writes, and the motors with it.
const TMotor kAdded = {"green drill", 40, "D4", "loud oil pump", ""};
const std::vector<TMotor> kWithAdded = {kMotors[0], kMotors[1], kMotors[2], kAdded};

void FullTextTable::PrepareLargeScope(TLargeScope& Scope) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  Scope.OthersPath = DefineMotors({}, u"Id", u"others.tdbt");
  for (int i = 0; i < 90; ++i)
    Scope.Many.push_back({"motor" + std::to_string(i), i, "M" + std::to_string(i),
                          "note" + std::to_string(i) + " " + std::string(3000, 'a' + i % 26),
                          std::string(1000, 'p')});
  ASSERT_EQ(CloseAll(), 0);
  SaveFiles();
  Scope.Vocabulary = Scope.Many;
  Scope.Vocabulary.push_back(Scope.Added);
}

void FullTextTable::SaveMotorsWithAnIndex() {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  ASSERT_EQ(CloseAll(), 0);
  SaveFiles();
}

TEST_F(FullTextTable, MadeOverExistingRecordsAndSearched) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  std::vector<std::pair<int32_t, int32_t>> progress;
  ASSERT_EQ(Motors().CreateFullTextIndex(u"Texts", u"Name, Notes", u"words", u"",
                                         [&](int32_t A, int32_t T) {
                                           progress.emplace_back(A, T);
                                           return int16_t{0};
                                         }),
            0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(0, 3));
  EXPECT_EQ(Motors().FullTextIndexCount(), 1);
  EXPECT_EQ(Motors().GetFullTextIndexNo(u"TEXTS"), 1);
  EXPECT_EQ(Motors().GetFullTextIndex(1)->FieldNames(), u"Name,Notes");
  EXPECT_TRUE(FSession.Fs.FileExists(Motors().CalcFullTextIndexFileName(u"Texts")));

  // Table of expressions: AND, OR, NOT, wildcards, column masks.
  struct TCase {
    const char16_t* Expression;
    TTdbColumnNoList Columns;
    std::vector<int32_t> Hits;
  };
  const TCase cases[] = {
      {u"red", {}, {1, 3}},
      {u"red fan", {}, {3}},
      {u"red,pump", {}, {1}},
      {u"pump+quiet", {}, {1, 2}},
      {u"fan/pump", {}, {1, 2, 3}},
      {u"fan -red", {}, {2}},
      {u"-fan", {}, {1}},
      {u"f*", {}, {2, 3}},
      {u"?an", {}, {2, 3}},
      {u"paint", {kName}, {}},
      {u"paint", {kNotes}, {1}},
      {u"red", {kNotes}, {1}},
      {u"red", {kName, kNotes}, {1, 3}},
      {u"nothing", {}, {}},
      {u"", {}, {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Search(c.Expression, c.Columns), c.Hits) << dwUtf16ToUtf8(c.Expression);
  // A column no index covers.
  TTdbFulltextResult result(0);
  EXPECT_EQ(Motors().SearchFullText({kCode}, u"A1", result, 0, {}), -6);
  EXPECT_EQ(Motors().FindFtIndexNo({kName, kNotes}), 1);
  EXPECT_EQ(Motors().FindFtIndexNo({kName, kCode}), -1);
}

TEST_F(FullTextTable, CreationRefusals) {
  ASSERT_GT(Append(Motors(), kMotors[0]), 0);
  // No dictionary table: no entry is left behind.
  EXPECT_EQ(CreateIndex(u"Texts", u"Name", u"nowords"), -18);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableNotFound);
  EXPECT_EQ(Motors().FullTextIndexCount(), 0);
  // An unknown column: no file is left behind.
  EXPECT_EQ(CreateIndex(u"Texts", u"Name,Colour"), -18);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeNotADataField);
  EXPECT_EQ(Motors().FullTextIndexCount(), 0);
  EXPECT_FALSE(FSession.Fs.FileExists(Motors().CalcFullTextIndexFileName(u"Texts")));
  // A dictionary without an index on its keyword.
  DefineTable(u"plain.tdbt", {{u"Word", 18, 30}});
  EXPECT_EQ(CreateIndex(u"Texts", u"Name", u"plain"), -18);
  EXPECT_EQ(Motors().FullTextIndexCount(), 0);

  ASSERT_EQ(CreateIndex(), 0);
  EXPECT_EQ(CreateIndex(), -18);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIndexFileExists);
  // The name of an ordinary index.
  EXPECT_EQ(CreateIndex(u"ByName"), -18);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeIndexAlreadyOpen);
  EXPECT_EQ(Motors().FullTextIndexCount(), 1);
}

TEST_F(FullTextTable, IncrementalIndexEqualsRebuildAfterRandomWrites) {
  ASSERT_EQ(CreateIndex(), 0);
  const std::vector<std::string> vocabulary = {"red", "blue", "fan",   "pump", "hot", "cold",
                                               "oil", "belt", "quiet", "loud", "Red", "FAN"};
  std::mt19937 random(22);
  auto text = [&](int Words) {
    std::string s;
    for (int i = 0; i < Words; ++i)
      s += (i ? " " : "") + vocabulary[random() % vocabulary.size()];
    return s;
  };
  auto motor = [&] {
    return TMotor{text(1 + random() % 4), 1, std::to_string(random()), text(random() % 6), ""};
  };
  for (int step = 0; step < 200; ++step) {
    const int32_t count = Motors().RecordCount();
    const int kind = count < 5 ? 0 : static_cast<int>(random() % 3);
    if (kind == 0) {
      ASSERT_GT(Append(Motors(), motor()), 0);
    } else if (kind == 1) {
      ASSERT_EQ(Replace(Motors(), 1 + static_cast<int32_t>(random() % count), motor()), 0);
    } else {
      ASSERT_EQ(Delete(Motors(), 1 + static_cast<int32_t>(random() % count)), 0);
    }
  }
  const std::vector<TEntry> kept = Entries();
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(Motors().RefreshFullTextIndex(1, {}), 0);
  EXPECT_EQ(Entries(), kept);

  // And a search agrees with the records.
  std::vector<int32_t> expected;
  for (int32_t r = 1; r <= Motors().RecordCount(); ++r) {
    const TMotor m = Read(Motors(), r);
    const std::string both = " " + m.Name + " " + m.Notes + " ";
    if (both.find(" oil ") != std::string::npos) expected.push_back(r);
  }
  EXPECT_EQ(Search(u"oil"), expected);
}

TEST_F(FullTextTable, RebuildWritesLargeBuffersInBatches) {
  // 2100 records of five words never met before: the buffer passes 10000
  // words once on the way.
  constexpr int32_t kRecords = 2100;
  auto word = [](int32_t Record, int32_t I) { return "w" + std::to_string(Record * 5 + I); };
  for (int32_t r = 1; r <= kRecords; ++r) {
    std::string name;
    for (int32_t i = 0; i < 5; ++i)
      name += (i ? " " : "") + word(r, i);
    ASSERT_EQ(Append(Motors(), {name, 1, std::to_string(r), "", ""}), r);
  }
  std::vector<int32_t> positions;
  ASSERT_EQ(Motors().CreateFullTextIndex(u"Texts", u"Name", u"words", u"",
                                         [&](int32_t A, int32_t T) {
                                           EXPECT_EQ(T, kRecords);
                                           positions.push_back(A);
                                           return int16_t{0};
                                         }),
            0);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_GT(positions.back(), kRecords / 2);
  EXPECT_EQ(Entries().size(), static_cast<size_t>(kRecords) * 5);
  for (int32_t r : {1, 2001, 2002, kRecords})
    EXPECT_EQ(Search(dwUtf8ToUtf16(word(r, 4))), std::vector<int32_t>{r});
}

TEST_F(FullTextTable, ReplaceMovesAWordBetweenColumns) {
  ASSERT_GT(Append(Motors(), {"red pump", 1, "A", "red", ""}), 0);
  ASSERT_EQ(CreateIndex(), 0);
  // Name is bit 0, Notes bit 1.
  EXPECT_EQ(Entries(), (std::vector<TEntry>{{u"pump", 1, 1, 1}, {u"red", 1, 2, 3}}));
  ASSERT_EQ(Replace(Motors(), 1, {"pump", 1, "A", "red red pump", ""}), 0);
  EXPECT_EQ(Entries(), (std::vector<TEntry>{{u"pump", 1, 2, 3}, {u"red", 1, 2, 2}}));
  ASSERT_EQ(Replace(Motors(), 1, {"fan", 1, "A", "", ""}), 0);
  EXPECT_EQ(Entries(), (std::vector<TEntry>{{u"fan", 1, 1, 1}}));
  EXPECT_EQ(Search(u"red"), std::vector<int32_t>{});
}

TEST_F(FullTextTable, DeleteMovesTheLastRecordsWords) {
  ASSERT_EQ(CreateIndex(), 0);
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  // The heap moves record 3 into record 1's place.
  ASSERT_EQ(Delete(Motors(), 1), 0);
  EXPECT_EQ(Search(u"red"), std::vector<int32_t>{1});
  EXPECT_EQ(Search(u"fan"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"paint"), std::vector<int32_t>{});
  const std::vector<TEntry> kept = Entries();
  ASSERT_EQ(Motors().RefreshFullTextIndex(1, {}), 0);
  EXPECT_EQ(Entries(), kept);
}

TEST_F(FullTextTable, RollBackTakesTheWordsBack) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  const std::vector<TEntry> before = Entries();
  FSession.Services.SetIsolationLevel(tilReadCommited);
  ASSERT_GT(Append(Motors(), {"green drill", 1, "D4", "new", ""}), 0);
  ASSERT_EQ(Replace(Motors(), 2, {"blue drill", 1, "B2", "loud", ""}), 0);
  ASSERT_EQ(Delete(Motors(), 1), 0);
  EXPECT_EQ(Search(u"drill"), (std::vector<int32_t>{1, 2}));
  FSession.Services.SetIsolationLevel(tilNone);
  ASSERT_EQ(Motors().UndoModifications(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(Search(u"drill"), std::vector<int32_t>{});
  // The index holds the same words of the same records (ids of words that
  // came and went stay in the dictionary unused).
  EXPECT_EQ(Entries(), before);
}

TEST_F(FullTextTable, IndexesSharingADictionaryAndReopened) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  // Building the second index over the same dictionary keeps the first
  // one's words.
  ASSERT_EQ(CreateIndex(u"Names", u"Name"), 0);
  EXPECT_EQ(Search(u"paint", {kNotes}), std::vector<int32_t>{1});
  Reopen();
  ASSERT_TRUE(Motors().CheckFullTextIndexOpen(1));
  EXPECT_EQ(Motors().GetFullTextIndex(1)->FieldNames(), u"Name,Notes");
  ASSERT_EQ(Motors().FullTextIndexCount(), 2);
  EXPECT_EQ(Motors().GetFullTextIndexNo(u"Names"), 2);
  EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Motors().FindFtIndexNo({kName}), 1);
  EXPECT_EQ(Search(u"paint", {kNotes}), std::vector<int32_t>{1});
  TStringList files;
  Motors().GetFileNames(files);
  bool listed = false;
  for (int32_t i = 0; i < files.Count(); ++i)
    listed = listed || files[i] == Motors().CalcFullTextIndexFileName(u"Names");
  EXPECT_TRUE(listed);

  // Writes after the reopen keep the reopened index in step.
  ASSERT_EQ(Append(Motors(), {"red drill", 1, "D4", "", ""}), 4);
  EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 3, 4}));
  const std::vector<TEntry> kept = Entries();
  ASSERT_EQ(Motors().RefreshFullTextIndex(1, {}), 0);
  EXPECT_EQ(Entries(), kept);
}

TEST_F(FullTextTable, AnotherSessionFollowsIndexesAndWords) {
  ASSERT_GT(Append(Motors(), kMotors[0]), 0);
  auto releaseFirst = [&] {
    Release(Motors());
    FCatalog->Release();
  };
  releaseFirst();
  TTestCatalog otherCatalog(FOther);
  auto other = OpenMotors(FOther, FMotorsPath);
  other->SetCatalog(&otherCatalog);
  auto releaseOther = [&] {
    Release(*other);
    otherCatalog.Release();
  };
  TTdbFulltextResult result(0);
  EXPECT_EQ(other->SearchFullText({}, u"pump", result, 0, {}), -6);
  releaseOther();

  ASSERT_EQ(CreateIndex(), 0);
  ASSERT_GT(Append(Motors(), kMotors[2]), 0);
  releaseFirst();
  // The other session learns of the index and reads the words written so
  // far, then writes words of its own.
  ASSERT_EQ(other->SearchFullText({}, u"red", result, 0, {}), 0)
      << dwUtf16ToUtf8(FOther.Services.LastErrorMsg());
  EXPECT_TRUE(result.IsIncluded(1));
  EXPECT_TRUE(result.IsIncluded(2));
  ASSERT_EQ(Append(*other, {"red drill", 1, "D4", "", ""}), 3);
  releaseOther();
  EXPECT_EQ(Search(u"drill"), std::vector<int32_t>{3});
  EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 2, 3}));
  releaseFirst();
  ASSERT_EQ(other->Close(), 0);
}

TEST_F(FullTextTable, DeletingIndexOneRenumbersTheOther) {
  ASSERT_GT(Append(Motors(), kMotors[0]), 0);
  ASSERT_EQ(CreateIndex(), 0);
  ASSERT_EQ(CreateIndex(u"Names", u"Name"), 0);
  const std::u16string file = Motors().CalcFullTextIndexFileName(u"Texts");
  ASSERT_EQ(Motors().DeleteFulltextIndex(1), 0);
  EXPECT_FALSE(FSession.Fs.FileExists(file));
  ASSERT_EQ(Motors().FullTextIndexCount(), 1);
  EXPECT_EQ(Motors().GetFullTextIndexNo(u"Names"), 1);
  // Notes are no longer indexed; writes go on with the index left.
  TTdbFulltextResult result(0);
  EXPECT_EQ(Motors().SearchFullText({kNotes}, u"paint", result, 0, {}), -6);
  Reopen();
  // The first write after the open opens the index.
  ASSERT_EQ(Append(Motors(), {"gear", 1, "G", "", ""}), 2);
  Reopen();
  ASSERT_EQ(Motors().FullTextIndexCount(), 1);
  EXPECT_EQ(Search(u"gear"), std::vector<int32_t>{2});
  EXPECT_EQ(Search(u"pump"), std::vector<int32_t>{1});
}

// A full-text index is made as a file first and named in the header after;
// a deletion takes the name first. A process killed in between leaves the
// file at the index's name with no header naming it (copied back here, as
// a deleter killed before its file went leaves it): the index is made again
// under that name, over the records as they are.
TEST_F(FullTextTable, AFileNoHeaderNamesGivesWayToANewIndex) {
  namespace fs = std::filesystem;
  ASSERT_GT(Append(Motors(), kMotors[0]), 0);
  ASSERT_EQ(CreateIndex(), 0);
  const fs::path file = dwUtf16ToUtf8(Motors().CalcFullTextIndexFileName(u"Texts"));
  const fs::path kept = file.string() + ".kept";
  Reopen();
  fs::copy_file(file, kept);
  ASSERT_EQ(Motors().DeleteFulltextIndex(1), 0);
  ASSERT_GT(Append(Motors(), kMotors[1]), 0);
  fs::rename(kept, file);
  ASSERT_EQ(CreateIndex(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(Search(u"quiet"), std::vector<int32_t>{2});
  Reopen();
  EXPECT_EQ(Search(u"pump"), std::vector<int32_t>{1});
  EXPECT_EQ(Search(u"quiet"), std::vector<int32_t>{2});
}

TEST_F(FullTextTable, EmptiedAndRenamedWithTheTable) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  const std::u16string oldFile = Motors().CalcFullTextIndexFileName(u"Texts");
  ASSERT_EQ(Motors().BeginExclusive(), 0);
  ASSERT_EQ(Motors().Rename(Path(u"engines.tdbt")), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_FALSE(FSession.Fs.FileExists(oldFile));
  EXPECT_TRUE(FSession.Fs.FileExists(Motors().CalcFullTextIndexFileName(u"Texts")));
  EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 3}));

  EXPECT_EQ(Motors().ClearDat(), 3);
  EXPECT_EQ(Search(u"red"), std::vector<int32_t>{});
  EXPECT_EQ(Entries(), std::vector<TEntry>{});
  ASSERT_EQ(Append(Motors(), {"oil pump", 1, "P", "", ""}), 1);
  EXPECT_EQ(Search(u"oil"), std::vector<int32_t>{1});
}

// The ways a table's words reach their index besides a record write: a
// rebuild (alone, or over an acknowledged record still waiting for its
// files), the emptying of the table, a repair, a second index built over the
// records, the close after a write. A process killed before each change of
// a file in turn leaves a table that opens, holds every acknowledged record
// (an emptying all of them or none), and whose index finds each record by
// each of its words and by no other, as a rebuild from the records would.
TEST_F(FullTextTable, MultiProcessWordsWrittenBesideARecordWriteKilledAtEveryChangeAgree) {
  ASSERT_NO_FATAL_FAILURE(SaveMotorsWithAnIndex());
  enum TPath { Rebuild, RebuildOverWaiting, Emptying, Repair, SecondIndex, CloseAfterAppend };
  const struct {
    const char* What;
    TPath Path;
  } cases[] = {{"a rebuild", Rebuild},
               {"a rebuild over a waiting record", RebuildOverWaiting},
               {"the emptying of the table", Emptying},
               {"a repair", Repair},
               {"a second index built", SecondIndex},
               {"the close after an append", CloseAfterAppend}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const bool appends = c.Path == RebuildOverWaiting || c.Path == CloseAfterAppend;
    const std::vector<TMotor>& acknowledged = appends ? kWithAdded : kMotors;
    auto body = [&](TTdbBaseTable& table, const auto& Arm) {
      if (appends && Append(table, kAdded) != 4) _exit(3);
      Arm();
      switch (c.Path) {
        case Rebuild:
        case RebuildOverWaiting:
          if (table.RefreshFullTextIndex(1, {}) != 0) _exit(4);
          break;
        case Emptying:
          if (table.ClearDat() != 3) _exit(4);
          break;
        case Repair:
          if (table.Repair({}) < 0) _exit(4);
          break;
        case SecondIndex:
          if (table.CreateFullTextIndex(u"Names", u"Name", u"words", u"", {}) != 0) _exit(4);
          break;
        case CloseAfterAppend:
          if (table.Close() != 0) _exit(4);
          break;
      }
    };
    const TKillWalk walk{.Below = 2000, .Before = [this] { RestoreFiles(); }};
    KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
      const std::vector<TMotor> records = ReadAll(Motors());
      if (c.Path == Emptying && (survived || records.empty()))
        EXPECT_EQ(records, std::vector<TMotor>{});
      else
        EXPECT_EQ(records, acknowledged);
      ASSERT_TRUE(Motors().CheckFullTextIndexOpen(1))
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      EXPECT_EQ(WordFault(records, kWithAdded), "");
      EXPECT_EQ(IndexFault(Motors()), "");
      EXPECT_EQ(CheckRows(Motors(), FSession.Services), std::vector<std::string>{});
      // Every index there, the second one too when it was made, holds what
      // a rebuild from the records makes.
      for (int16_t no = 1; no <= Motors().FullTextIndexCount(); ++no) {
        SCOPED_TRACE("index " + std::to_string(no));
        const std::vector<TEntry> kept = Entries(no);
        ASSERT_EQ(Motors().RefreshFullTextIndex(no, {}), 0);
        EXPECT_EQ(Entries(no), kept);
      }
      if (survived && c.Path == SecondIndex) {
        EXPECT_EQ(Motors().FullTextIndexCount(), 2);
      }
      ASSERT_EQ(CloseAll(), 0);
    });
    if (HasFailure()) return;
  }
}

// A full-text index made beside another, or deleted, by a writer killed
// before each write, rename or delete of a file in turn: the next session
// finds the index with its file and in step with the records, or no index
// of that name and at most a file that gives way to the next one; the
// table's check is clean either way.
TEST_F(FullTextTable, MultiProcessAnIndexMadeOrDeletedKilledAtEveryChangeStandsOnlyWithItsFile) {
  ASSERT_NO_FATAL_FAILURE(SaveMotorsWithAnIndex());
  for (const bool makes : {true, false}) {
    SCOPED_TRACE(makes ? "made" : "deleted");
    const std::u16string name = makes ? u"Names" : u"Texts";
    const std::u16string file = Motors().CalcFullTextIndexFileName(name);
    ASSERT_EQ(CloseAll(), 0);
    auto body = [&](TTdbBaseTable& table, const auto& Arm) {
      Arm();
      const int16_t result = makes ? table.CreateFullTextIndex(name, u"Name", u"words", u"", {})
                                   : table.DeleteFulltextIndex(table.GetFullTextIndexNo(name));
      if (result != 0) _exit(4);
    };
    const TKillWalk walk{
        .Counts = TChangeCount::EveryFile, .Below = 2000, .Before = [this] { RestoreFiles(); }};
    int stood = 0;
    int notYet = 0;
    KillAtEveryChange(walk, OnMotors(body), [&](bool survived) {
      const int16_t no = Motors().GetFullTextIndexNo(name);
      const bool present = no > 0;
      if (survived) {
        EXPECT_EQ(present, makes);
      }
      ++(present == makes ? stood : notYet);
      EXPECT_EQ(ReadAll(Motors()), kMotors);
      EXPECT_EQ(CheckRows(Motors(), FSession.Services), std::vector<std::string>{});
      if (!present && FSession.Fs.FileExists(file)) {
        // A file the header does not name, left by a kill before the
        // header took it, gives way to the next index of its name.
        EXPECT_EQ(CreateIndex(name, u"Name"), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        EXPECT_EQ(Search(u"red", {}), (std::vector<int32_t>{1, 3}));
      }
      if (present) {
        EXPECT_TRUE(FSession.Fs.FileExists(file));
        ASSERT_TRUE(Motors().CheckFullTextIndexOpen(no))
            << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        const std::vector<TEntry> kept = Entries(no);
        ASSERT_EQ(Motors().RefreshFullTextIndex(no, {}), 0);
        EXPECT_EQ(Entries(no), kept);
        EXPECT_EQ(Search(u"red", {}), (std::vector<int32_t>{1, 3}));
      }
      ASSERT_EQ(CloseAll(), 0);
    });
    if (HasFailure()) return;
    // The kills fell on both sides of the change (the child that survived
    // stood too).
    EXPECT_GT(notYet, 0);
    EXPECT_GT(stood, 1);
  }
}

// The same ways on a disk that refuses a write, each write in turn: the
// call fails or stands whole, and either way the table, reopened, holds its
// acknowledged records (an emptying that failed all of them) and an index in
// step.
TEST_F(FullTextTable, WordsWrittenBesideARecordWriteOnAFailingDiskAgree) {
  ASSERT_NO_FATAL_FAILURE(SaveMotorsWithAnIndex());
  const struct {
    const char* What;
    // Appends kAdded before the disk fails.
    bool AppendsFirst;
    std::function<bool(TTdbBaseTable&)> Run;
    bool Empties;
  } cases[] = {
      {"a rebuild", false, [](TTdbBaseTable& T) { return T.RefreshFullTextIndex(1, {}) == 0; },
       false},
      {"a rebuild over a waiting record", true,
       [](TTdbBaseTable& T) { return T.RefreshFullTextIndex(1, {}) == 0; }, false},
      {"the emptying of the table", false, [](TTdbBaseTable& T) { return T.ClearDat() == 3; },
       true},
      {"a repair", false, [](TTdbBaseTable& T) { return T.Repair({}) >= 0; }, false},
      {"a second index built", false,
       [](TTdbBaseTable& T) {
         return T.CreateFullTextIndex(u"Names", u"Name", u"words", u"", {}) == 0;
       },
       false},
      {"the close after an append", true, [](TTdbBaseTable& T) { return T.Close() == 0; }, false},
  };
  for (const auto& c : cases) {
    for (const TDiskFault& fault : kDiskFaults) {
      for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.What) + ", " + fault.Name + " from write " + std::to_string(n));
        RestoreFiles();
        // Open, its index and dictionary too, before the disk fails.
        ASSERT_TRUE(Motors().CheckFullTextIndexOpen(1));
        if (c.AppendsFirst) {
          ASSERT_EQ(Append(Motors(), kAdded), 4);
        }
        tvl::os::FaultPlan plan = fault.Plan;
        plan.Nth = n;
        tvl::os::ArmFault(plan);
        const bool stands = c.Run(Motors());
        const bool injected = tvl::os::FaultsInjected() > 0;
        tvl::os::DisarmFault();
        if (!injected) {
          EXPECT_TRUE(stands) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        }
        // A failure the close reports is the call's, reported already.
        CloseAll();
        const std::vector<TMotor> records = ReadAll(Motors());
        if (c.Empties && stands)
          EXPECT_EQ(records, std::vector<TMotor>{});
        else
          EXPECT_EQ(records, c.AppendsFirst ? kWithAdded : kMotors);
        EXPECT_EQ(WordFault(records, kWithAdded), "");
        EXPECT_EQ(IndexFault(Motors()), "");
        for (int16_t no = 1; no <= Motors().FullTextIndexCount(); ++no) {
          SCOPED_TRACE("index " + std::to_string(no));
          const std::vector<TEntry> kept = Entries(no);
          ASSERT_EQ(Motors().RefreshFullTextIndex(no, {}), 0);
          EXPECT_EQ(Entries(no), kept);
        }
        EXPECT_EQ(CloseAll(), 0);
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 500) << "the call keeps writing";
      }
    }
  }
}

// A rebuild over more words than one batch holds, in a cache that holds
// the new index or in one it overflows, killed before each change of a file
// in turn: the index is the old one or the new one, never one that holds
// the first batches' records alone.
TEST_F(FullTextTable, MultiProcessARebuildInBatchesKilledAtEveryChangeFindsEveryRecord) {
  // 2100 records of five words never met before: the buffer passes 10000
  // words once on the way.
  constexpr int32_t kRecords = 2100;
  auto word = [](int32_t Record, int32_t I) { return "w" + std::to_string(Record * 5 + I); };
  std::vector<TEntry> expected;
  for (int32_t r = 1; r <= kRecords; ++r) {
    std::string name;
    for (int32_t i = 0; i < 5; ++i) {
      name += (i ? " " : "") + word(r, i);
      expected.emplace_back(dwUtf8ToUtf16(word(r, i)), r, 1, 1);
    }
    ASSERT_EQ(Append(Motors(), {name, 1, std::to_string(r), "", ""}), r);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(CreateIndex(u"Texts", u"Name"), 0);
  ASSERT_EQ(Entries(), expected);
  ASSERT_EQ(CloseAll(), 0);
  SaveFiles();
  // The child's cache as it is, or cut to less than the index fills, so
  // that the cache finds itself over its limit on the way.
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "a small cache" : "the whole cache");
    auto body = [small](TTdbBaseTable& table, const auto& Arm) {
      std::optional<TSmallCache> cut;
      if (small) cut.emplace(64);
      if (small && !cut->Cut()) _exit(3);
      TTdbPageManager& pm = TdbGetPageManager();
      const uint64_t over = pm.OverLimitCount();
      Arm();
      if (table.RefreshFullTextIndex(1, {}) != 0) _exit(4);
      if (small && pm.OverLimitCount() == over) _exit(5);
    };
    const TKillWalk walk{.Below = 2000, .Before = [this] { RestoreFiles(); }};
    KillAtEveryChange(walk, OnMotors(body), [&](bool) {
      EXPECT_EQ(Motors().RecordCount(), kRecords);
      EXPECT_EQ(Entries(), expected);
      for (int32_t r : {1, 2001, 2002, kRecords})
        EXPECT_EQ(Search(dwUtf8ToUtf16(word(r, 4))), std::vector<int32_t>{r});
      EXPECT_EQ(CheckRows(Motors(), FSession.Services), std::vector<std::string>{});
      ASSERT_EQ(CloseAll(), 0);
    });
    if (HasFailure()) return;
  }
}

// A write scope over the motors, their dictionary and another table, the
// motors' change too large for a redo record: the caller's write lock on
// them, which ends inside the scope, wrote more than a small cache holds,
// so that the cache flushed part of it early and the rest must follow to
// the files. Killed before each change of a file in turn while the scope
// ends, the writer leaves both tables with the scope's rows or both
// without them, the words in step with the records.
TEST_F(FullTextTable, MultiProcessAScopeWithAFullTextTableFlushedToItsFilesStandsWhole) {
  TLargeScope large;
  ASSERT_NO_FATAL_FAILURE(PrepareLargeScope(large));
  int stood = 0;
  auto child = [&](TSession& Session, const std::function<void()>& Arm) {
    TTestCatalog catalog(Session);
    auto motors = Table(Session, FMotorsPath);
    auto others = Table(Session, large.OthersPath);
    for (TTdbBaseTable* table : {motors.get(), others.get()}) {
      if (table->Open(false) != 0 || table->Setup(false) != 0) _exit(2);
      table->SetCatalog(&catalog);
      table->SetEarlyRelease([] { return false; });
    }
    // This process's cache, cut to 256 KB: the motors overflow it.
    const TSmallCache small(256);
    if (!small.Cut()) _exit(3);
    if (motors->BeginWrite(true) != 0) _exit(4);
    const int32_t writes = Session.Fs.Writes;
    for (size_t i = 0; i < large.Many.size(); ++i)
      if (Append(*motors, large.Many[i]) != static_cast<int32_t>(kMotors.size() + i + 1)) _exit(5);
    // The cache's early flushes wrote part of the lock's period.
    if (Session.Fs.Writes == writes) _exit(6);
    TTdbWriteScope scope;
    if (Append(*motors, large.Added) !=
        static_cast<int32_t>(kMotors.size() + large.Many.size() + 1))
      _exit(7);
    motors->EndWrite();
    if (Append(*others, large.Added) != 1) _exit(8);
    Arm();
    if (scope.Close() != 0) _exit(9);
    _exit(0);
  };
  const TKillWalk walk{
      .Counts = TChangeCount::EveryFile, .Below = 5000, .Before = [this] { RestoreFiles(); }};
  const int kills = KillAtEveryChange(walk, child, [&](bool Survived) {
    // The other table first: taken up alone, it decides as the motors.
    auto others = OpenMotors(FSession, large.OthersPath);
    const bool has = others->RecordCount() > 0;
    EXPECT_EQ(ReadAll(*others), has ? std::vector<TMotor>{large.Added} : std::vector<TMotor>{});
    ASSERT_EQ(others->Close(), 0);
    std::vector<TMotor> expected = kMotors;
    if (has) {
      expected.insert(expected.end(), large.Many.begin(), large.Many.end());
      expected.push_back(large.Added);
    }
    const std::vector<TMotor> records = ReadAll(Motors());
    EXPECT_EQ(records, expected);
    EXPECT_EQ(WordFault(records, large.Vocabulary), "");
    EXPECT_EQ(IndexFault(Motors()), "");
    EXPECT_EQ(CheckRows(Motors(), FSession.Services), std::vector<std::string>{});
    ASSERT_EQ(CloseAll(), 0);
    if (has) ++stood;
    if (Survived) {
      EXPECT_TRUE(has);
    }
  });
  // Most kills fell before the scope's end stood.
  EXPECT_GT(kills - stood, 10);
}

// The same scope on a failing disk, each write of its end refused in turn:
// the scope fails whole or stands whole, both tables with it, the words in
// step with the records.
TEST_F(FullTextTable, AScopeWithAFullTextTableFlushedToItsFilesFailsWhole) {
  TLargeScope large;
  ASSERT_NO_FATAL_FAILURE(PrepareLargeScope(large));
  std::vector<TMotor> stored = kMotors;
  stored.insert(stored.end(), large.Many.begin(), large.Many.end());
  stored.push_back(large.Added);
  const TSmallCache small(256);
  ASSERT_TRUE(small.Cut());
  for (const TDiskFault& fault : kDiskFaults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", write " + std::to_string(n));
      RestoreFiles();
      auto others = OpenMotors(FSession, large.OthersPath);
      others->SetEarlyRelease([] { return false; });
      Motors().SetEarlyRelease([] { return false; });
      ASSERT_TRUE(Motors().CheckFullTextIndexOpen(1));
      ASSERT_EQ(Motors().BeginWrite(true), 0);
      const int32_t writes = FSession.Fs.Writes;
      for (const TMotor& m : large.Many)
        ASSERT_GT(Append(Motors(), m), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      ASSERT_NE(FSession.Fs.Writes, writes) << "no early flush";
      int32_t result = 0;
      {
        TTdbWriteScope scope;
        ASSERT_GT(Append(Motors(), large.Added), 0);
        Motors().EndWrite();
        ASSERT_EQ(Append(*others, large.Added), 1);
        tvl::os::FaultPlan plan = fault.Plan;
        plan.Nth = n;
        tvl::os::ArmFault(plan);
        result = scope.Close();
      }
      const bool injected = tvl::os::FaultsInjected() > 0;
      tvl::os::DisarmFault();
      if (!injected) {
        EXPECT_EQ(result, 0);
      }
      // In this session, then in the files.
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "in this session" : "in the files");
        EXPECT_EQ(StateRecords(*others),
                  result < 0 ? std::vector<TMotor>{} : std::vector<TMotor>{large.Added});
        const std::vector<TMotor> records = StateRecords(Motors());
        EXPECT_EQ(records, result < 0 ? kMotors : stored);
        EXPECT_EQ(WordFault(records, large.Vocabulary), "");
        EXPECT_EQ(IndexFault(Motors()), "");
        EXPECT_EQ(CheckRows(Motors(), FSession.Services), std::vector<std::string>{});
        ASSERT_EQ(others->Close(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        ASSERT_EQ(CloseAll(), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
        others = OpenMotors(FSession, large.OthersPath);
      }
      ASSERT_EQ(others->Close(), 0);
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the scope keeps writing";
    }
}

TEST_F(FullTextTable, FailedWordsFailTheWriteWholly) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  DefineWords(u"names.tdbt");
  ASSERT_EQ(CreateIndex(u"Names", u"Name", u"names"), 0);
  const std::vector<TEntry> before = Entries();
  const std::vector<TMotor> records = ReadAll(Motors());
  FCatalog->CloseTable(FCatalog->FindRltnIdx(u"names"));
  // Index 1 takes the words, index 2 cannot: neither keeps them, nor does
  // anything else of the write stand.
  struct TCase {
    const char* What;
    std::function<int32_t()> Write;
  };
  const TCase cases[] = {
      {"append",
       [&] {
         return Append(Motors(), {"gear pump", 1, "G", "new", ""});
       }},
      {"replace",
       [&] {
         return int32_t{Replace(Motors(), 2, {"gear fan", 2, "B2", "", ""})};
       }},
      {"delete moving the last record", [&] { return int32_t{Delete(Motors(), 1)}; }},
      {"delete of the last record", [&] { return int32_t{Delete(Motors(), 3)}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_LT(c.Write(), 0);
    EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableNotFound);
    EXPECT_EQ(ReadAll(Motors()), records);
    EXPECT_EQ(IndexFault(Motors()), "");
    EXPECT_EQ(Entries(), before);
  }
  // With the dictionary back, the same writes go through.
  ASSERT_GT(FCatalog->OpenTable(Path(u"names.tdbt"), u"", 15, true, false, false), 0);
  ASSERT_EQ(Replace(Motors(), 2, {"gear fan", 2, "B2", "", ""}), 0);
  ASSERT_EQ(Delete(Motors(), 1), 0);
  EXPECT_EQ(Search(u"gear"), std::vector<int32_t>{2});
  EXPECT_EQ(Search(u"red"), std::vector<int32_t>{1});
  const std::vector<TEntry> kept = Entries();
  ASSERT_EQ(Motors().RefreshFullTextIndex(1, {}), 0);
  EXPECT_EQ(Entries(), kept);
}

TEST_F(FullTextTable, DictionaryClosedByTheCatalogIsFoundAgain) {
  ASSERT_GT(Append(Motors(), kMotors[0]), 0);
  ASSERT_EQ(CreateIndex(), 0);
  FCatalog->CloseTable(FCatalog->FindRltnIdx(u"words"));
  // The index reaches its dictionary by name: a write finds it missing...
  EXPECT_LT(Append(Motors(), {"gear", 1, "G", "", ""}), 0);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeTableNotFound);
  EXPECT_EQ(Motors().RecordCount(), 1);
  EXPECT_EQ(IndexFault(Motors()), "");
  // ...and once the catalog has it again under another number, goes on.
  ASSERT_GT(FCatalog->OpenTable(Path(u"words.tdbt"), u"", 15, true, false, false), 0);
  ASSERT_EQ(Append(Motors(), {"gear", 1, "G", "", ""}), 2);
  EXPECT_EQ(Search(u"gear"), std::vector<int32_t>{2});
}

TEST_F(FullTextTable, MadeOrDeletedOnAFailingDiskStandsOnlyWithItsName) {
  // Whatever write, sync or rename fails, on a full disk or a failing one,
  // the index is there after a reopen, its file with it, exactly when it
  // was answered made or was not deleted: a header that names a file that
  // is gone loses the index, and a file it does not name is a stray left
  // beside the table (one whose first write failed among them).
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  const std::u16string file = Motors().CalcFullTextIndexFileName(u"Texts");
  auto present = [&] { return Motors().GetFullTextIndexNo(u"Texts") > 0; };
  auto remove = [&] { return Motors().DeleteFulltextIndex(Motors().GetFullTextIndexNo(u"Texts")); };
  for (const TDiskFault& fault : AllDiskFaults())
    for (const bool makes : {true, false}) {
      for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(std::string(fault.Name) + ", " + (makes ? "made" : "deleted") + ", write " +
                     std::to_string(n));
        if (present() == makes) {
          ASSERT_EQ(makes ? remove() : CreateIndex(), 0);
        }
        tvl::os::FaultPlan plan = fault.Plan;
        plan.Nth = n;
        tvl::os::ArmFault(plan);
        const int16_t result = makes ? CreateIndex() : remove();
        const bool injected = tvl::os::FaultsInjected() > 0;
        tvl::os::DisarmFault();
        const bool stands = makes == (result == 0);
        EXPECT_EQ(present(), stands);
        EXPECT_EQ(FSession.Fs.FileExists(file), stands);
        // A failure the close reports is an earlier write's, not the index's.
        FMotors->Close();
        FMotors.reset();
        EXPECT_EQ(present(), stands) << "reopened";
        EXPECT_EQ(FSession.Fs.FileExists(file), stands) << "reopened";
        if (stands) {
          EXPECT_EQ(Search(u"red"), (std::vector<int32_t>{1, 3}));
        }
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 500) << "the change keeps writing";
      }
    }
}

TEST_F(FullTextTable, CheckLooksIntoTheTrees) {
  for (const TMotor& m : kMotors)
    ASSERT_GT(Append(Motors(), m), 0);
  ASSERT_EQ(CreateIndex(), 0);
  // The report's columns as text: "object|severity|description".
  auto check = [&] {
    tdb_test::MemoryRelation report(FSession.Services, u"CheckResults");
    for (const char16_t* name : {u"TableName", u"ObjectType", u"ObjectName", u"Severity", u"Text"})
      report.Schema.Add(TTdbColumnDef::CreateStringColumnDef(
          name, TTdbDataType::GetStringType(kTdbColString, true, 80, u"", 6), kTdbColOptNullable,
          u""));
    EXPECT_EQ(report.Open(false), 0);
    EXPECT_EQ(Motors().Check(report, {}), 0);
    std::vector<std::string> rows;
    for (auto& record : report.Records) {
      std::string row;
      for (int16_t c = 3; c <= 5; ++c) {
        std::u16string value;
        report.GetAsStringW(record, c, value);
        row += (c > 3 ? "|" : "") + dwUtf16ToUtf8(value);
      }
      rows.push_back(row);
    }
    return rows;
  };
  EXPECT_EQ(check(), std::vector<std::string>{});

  // Damage in the tree pages of the closed file.
  const std::u16string file = Motors().CalcFullTextIndexFileName(u"Texts");
  ASSERT_EQ(FMotors->Close(), 0);
  FMotors.reset();
  {
    std::fstream stream(dwUtf16ToUtf8(file), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    const std::string garbage(4096, '\xA5');
    stream.seekp(4096);
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::vector<std::string> rows = check();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0] == "Texts|2|Index ist corrupt" ||
              rows[0] == "Texts|2|Index has unordered sequence")
      << rows[0];
}

TEST_F(FullTextTable, AnsiDictionaryKeepsWordsCutToItsColumn) {
  TTableDefs defs;
  defs.Indexes.emplace_back(u"ByWord", u"Word");
  DefineTable(u"short.tdbt", {{u"Word", 1, 5}, {u"Nr", 9, 1, 0, u"Word"}}, defs);
  ASSERT_GT(Append(Motors(), {"paintings", 1, "A", "Caf\xE9", ""}), 0);
  ASSERT_GT(Append(Motors(), {"paintbrush", 1, "B", "cafe", ""}), 0);
  ASSERT_EQ(CreateIndex(u"Texts", u"Name,Notes", u"short"), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  TTdbRelation& words = *FCatalog->GetRelation(FCatalog->FindRltnIdx(u"short"));
  // "paint" once; "Café" (ANSI text) and "cafe" differ under the column's collation.
  EXPECT_EQ(words.RecordCount(), 3);
  EXPECT_EQ(Search(u"paint"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"paintbox"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(u"Café"), std::vector<int32_t>{1});
  EXPECT_EQ(Search(u"caf*"), (std::vector<int32_t>{1, 2}));
}

TEST_F(FullTextTable, LevelRules) {
  const std::u16string path = DefineTable(
      u"old.tdbt", {{u"Id", 9, 1, 0, u"Name"}, {u"Name", 1, 40}, {u"Note", 1, 40}}, {}, 5);
  auto old = OpenMotors(FSession, path);
  old->SetCatalog(FCatalog.get());
  ASSERT_EQ(old->CreateFullTextIndex(u"Texts", u"Name,Note", u"words", u"", {}), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_TRUE(FSession.Fs.FileExists(old->CalcFullTextIndexFileName(u"Texts")));
  EXPECT_TRUE(old->CalcFullTextIndexFileName(u"Texts").ends_with(u"old!Texts.ift"));
  std::vector<uint8_t> rec(static_cast<size_t>(old->RecordSize()), 0);
  old->InitRecord(rec, true);
  old->SetAnsiString(rec, 2, "worn belt", false);
  ASSERT_EQ(old->AppendRecord(rec, nullptr), 1);
  TTdbFulltextResult result(0);
  ASSERT_EQ(old->SearchFullText({}, u"belt", result, 0, {}), 0);
  EXPECT_TRUE(result.IsIncluded(1));
  // Column-sensitive searches need level 6.
  EXPECT_EQ(old->SearchFullText({2}, u"belt", result, 0, {}), -117);
  // Separators are fixed below level 6.
  EXPECT_EQ(old->CreateFullTextIndex(u"Other", u"Name", u"words", u";", {}), -18);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeNotSupportedByLevel);
  EXPECT_EQ(old->Close(), 0);
}

}  // namespace
}  // namespace tdb::basetable_test
