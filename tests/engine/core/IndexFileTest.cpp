/*
 * Tests TTdbIndexFile on index files whose raw bytes the tests can read and alter. The fixture
 * keeps one index in FIndex: NewIndex creates it from a sort definition, Add and Delete change its
 * keys, and Reopen opens a new object that has to learn the definition, tree kind and key count
 * from page 0. Keys are plain byte buffers, built by Key and ordered by KeyLess, and the walk
 * methods write the key they find into the buffer they are given. Results are 0 for success, 1
 * when there is no further key, and negative for errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBPlusTree.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/core/PageCacheFixture.h"

using namespace tdb;

namespace {

// Keys: the int32 record number, then key bytes compared as bytes; equal
// bytes order by record number. Z names the index definition.
bool KeyLess(const void* X, const void* Y, void* Z, const void*, bool&) {
  // The compare parameter is the address of a pointer to the definition, hence the double
  // indirection.
  const TTdbSortDef* def = *static_cast<TTdbSortDef* const*>(Z);
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  // Leaves out the four bytes of the record number: for a key size of 8, bytes 4 to 7 are
  // compared. They compare as unsigned, so 0xFF sorts after 0x01.
  const int c = std::memcmp(x + 4, y + 4, static_cast<size_t>(def->Size() - 4));
  if (c != 0) return c < 0;
  // The record number breaks the tie, so entries with equal bytes still have a strict order.
  return TdwMemory::ReadInt32(x, 0) < TdwMemory::ReadInt32(y, 0);
}

// A definition of Levels levels on columns 1..Levels, Int16 each.
std::unique_ptr<TTdbSortDef> ColumnDef(int32_t Levels, bool VarSize = false, bool Unique = false) {
  auto def = std::make_unique<TTdbSortDef>(u"t");
  // The second level is marked descending so that one flag differs from the rest when a definition
  // is read back. KeyLess ignores the flag, so it has no effect on the order of the keys here.
  for (int32_t i = 0; i < Levels; ++i)
    def->AddLevel({static_cast<uint8_t>(kTdbColInt16), static_cast<int16_t>(i + 1), 2, i == 1});
  def->SetIsVarSize(VarSize);
  def->SetIsUnique(Unique);
  // Must follow the AddLevel calls, since the size is worked out from the levels: three Int16
  // levels give 4 + 3 * 2 = 10 bytes.
  def->SetSize(TdbSortKeySize(*def, 6));
  return def;
}

class IndexFile : public pagecache_test::PageCacheFixture {
 protected:
  void SetUp() override {
    PageCacheFixture::SetUp();
    // Supplies a fake calculation for an expression, with a copy of the source text because the
    // view may not outlive the call.
    FServices.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCalculation>(Kind, std::u16string(Source));
    };
  }
  void TearDown() override {
    // The index works on a client of the page cache, so it has to go before the base class takes
    // its part down.
    FIndex.reset();
    PageCacheFixture::TearDown();
  }

  // A closed index file "t" over t.ind at table level Version.
  std::unique_ptr<TTdbIndexFile> MakeIndex(uint16_t Version, TdwCryptor* Cryptor = nullptr) {
    auto index = std::make_unique<TTdbIndexFile>(&FServices, Client(u"t.ind", Cryptor), Version);
    index->SetName(u"t");
    index->SetFileName(u"t.ind");
    index->SetCompareFunction(&KeyLess);
    // FErrors collects the codes in order, while FErrorText holds just the parameter text of the
    // latest error, or nothing if it had none.
    index->SetOnError([this](int16_t Code, std::span<const FormatArg> Params) {
      FErrors.push_back(Code);
      FErrorText = Params.empty() ? u"" : Format(u"%s", Params);
    });
    return index;
  }
  // A failed ASSERT in here leaves only this helper; the calling test runs on.
  void NewIndex(uint16_t Version, std::unique_ptr<TTdbSortDef> Def, TdwCryptor* Cryptor = nullptr) {
    FIndex = MakeIndex(Version, Cryptor);
    // The definition has to be set before NewStorage, which writes it to page 0.
    ASSERT_EQ(FIndex->SetIndexDefinition(std::move(Def)), 0);
    ASSERT_EQ(FIndex->NewStorage(Version, 4096), 0);
  }
  // Closes with an update and opens a fresh object on the file.
  int16_t Reopen(uint16_t Version = 6, TdwCryptor* Cryptor = nullptr) {
    // Skipped when a test has dropped the index itself, so a file altered on disk is opened just
    // as it stands. EXPECT is used because ASSERT cannot return from a function with a result.
    if (FIndex) {
      EXPECT_EQ(FIndex->Close(true), 0);
    }
    FIndex = MakeIndex(Version, Cryptor);
    return FIndex->Open();
  }

  // Key for record RecNo with the bytes Value (padded to the key size).
  std::vector<uint8_t> Key(int32_t RecNo, std::string_view Value) const {
    std::vector<uint8_t> key(static_cast<size_t>(FIndex->IndSize()), 0);
    TdwMemory::WriteInt32(key.data(), 0, RecNo);
    // Values that are too long are cut: in an 8-byte key "plain-key" keeps "plai". Short ones keep
    // the zero bytes behind them.
    std::memcpy(key.data() + 4, Value.data(), std::min(Value.size(), key.size() - 4));
    return key;
  }
  int16_t Add(int32_t RecNo, std::string_view Value) {
    const auto key = Key(RecNo, Value);
    return FIndex->Add_Index(key.data(), static_cast<uint16_t>(key.size()));
  }
  int16_t Delete(int32_t RecNo, std::string_view Value) {
    // The temporary key lives until the call has returned, so the pointer stays valid for its
    // whole run.
    return FIndex->Loesche_Index(Key(RecNo, Value).data());
  }
  static int32_t RecNo(const std::vector<uint8_t>& Key) {
    return TdwMemory::ReadInt32(Key.data(), 0);
  }

  // Declared before FIndex, which is given its address, so that it is destroyed after the index.
  TTdbServices FServices{1};
  std::unique_ptr<TTdbIndexFile> FIndex;
  std::vector<int16_t> FErrors;
  std::u16string FErrorText;
};

// ---------------------------------------------------------------------------
// Page 0 and the choice of tree.

TEST_F(IndexFile, PageZeroNamesTheTreeByLevelAndKeyKind) {
  // Each row gives a table level and a key kind, then what page 0 and the reopened index must
  // show. Variable keys get a B+ tree at level 6, but at level 5 the same request ends in a
  // B-tree. The level 3 file carries no magic, and its tree reports version 1.
  const struct {
    uint16_t Version;
    bool VarSize;
    uint32_t Magic;  // 0: none
    bool BPlus;
    uint16_t TreeVersion;
    int32_t CountOffset;
  } cases[] = {
      {6, true, kTdbBPlusIndexMagic, true, 6, 28},
      {6, false, kTdbBTreeIndexMagic, false, 6, 30},
      {5, true, kTdbBTreeIndexMagic, false, 5, 30},
      {4, false, kTdbBTreeIndexMagic, false, 4, 30},
      {3, false, 0, false, 1, 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Version << (c.VarSize ? " var" : ""));
    NewIndex(c.Version, ColumnDef(2, c.VarSize));
    ASSERT_EQ(Add(1, "ab"), 0);
    ASSERT_EQ(Add(2, "cd"), 0);
    ASSERT_EQ(Add(3, "ef"), 0);
    ASSERT_EQ(FIndex->Flush(), 0);
    const std::string disk = DiskBytes("t.ind");
    if (c.Magic != 0) {
      EXPECT_EQ(static_cast<uint32_t>(TdwMemory::ReadInt32(disk.data(), 0)), c.Magic);
      EXPECT_EQ(TdwMemory::ReadInt16(disk.data(), 4), c.Version);
    }
    EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), c.CountOffset), 3);

    // Opens with the default level 6 whatever level wrote the file, so the version checked below
    // has to come from the file and not from the caller.
    ASSERT_EQ(Reopen(), 0);
    EXPECT_EQ(dynamic_cast<TTdbBPlusTree*>(FIndex->Tree()) != nullptr, c.BPlus);
    EXPECT_EQ(FIndex->Version(), c.TreeVersion);
    EXPECT_EQ(FIndex->ItemCount(), 3);
    // In the level 5 row the flag was set on creation, yet it reads back as false because the file
    // holds a B-tree.
    EXPECT_EQ(FIndex->IndexDef()->IsVarSize(), c.BPlus);
    // Record number 0 belongs to no added key, so the 1 expected below can only come from the
    // tree.
    std::vector<uint8_t> key = Key(0, "");
    EXPECT_EQ(FIndex->Erster_Index(key.data()), 0);
    EXPECT_EQ(RecNo(key), 1);
    FIndex.reset();
  }
}

TEST_F(IndexFile, DefinitionSurvivesPageZero) {
  for (uint16_t version : {3, 4, 6}) {
    for (bool varSize : {false, true}) {
      if (varSize && version < 6) continue;
      SCOPED_TRACE(testing::Message() << "level " << version << (varSize ? " var" : ""));
      NewIndex(version, ColumnDef(3, varSize, true));
      ASSERT_EQ(Reopen(version), 0);
      const TTdbSortDef& def = *FIndex->IndexDef();
      ASSERT_EQ(def.LevelCount(), 3);
      EXPECT_TRUE(def.IsUnique());
      EXPECT_TRUE(FIndex->MustBeUnique());
      EXPECT_FALSE(FIndex->Calculated());
      EXPECT_EQ(def.Size(), 10);
      EXPECT_EQ(def.Name(), u"t");
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(def.Items(i).ColumnNo, i + 1);
        EXPECT_EQ(def.Items(i).Size, 2);
        EXPECT_EQ(def.Items(i).Type, kTdbColInt16);
        EXPECT_EQ(def.Items(i).Descending, i == 1);
      }
      FIndex.reset();
    }
  }
}

// At level 6 a leading @ marks the tesVuzezIV syntax and the other syntax is stored bare; at level
// 4 tesVuzezIV is bare too. Reading must take the mark off again, so Source is the same in every
// row.
TEST_F(IndexFile, CalculatedDefinitionKeepsItsExpressionAndSyntax) {
  const struct {
    uint16_t Version;
    TTdbExpressionSyntax Kind;
    std::u16string_view Stored;  // expected at T+14 (levels 4 to 6)
  } cases[] = {
      {6, tesVuzezIV, u"@Upper(Name)"},
      {6, tesZidarAZE, u"Upper(Name)"},
      {4, tesVuzezIV, u"Upper(Name)"},
      {3, tesVuzezIV, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Version << " syntax " << int{c.Kind});
    auto def = std::make_unique<TTdbSortDef>(
        u"t", std::make_unique<tdb_test::FakeCalculation>(c.Kind, u"Upper(Name)"), false);
    def->AddLevel({static_cast<uint8_t>(kTdbColString), 0, 12, false});
    // Set by hand as 4 bytes of record number plus the 12 bytes of the string column.
    def->SetSize(16);
    NewIndex(c.Version, std::move(def));
    ASSERT_EQ(FIndex->Flush(), 0);
    // An empty Stored skips the look at the raw page, as in the level 3 row. The definition read
    // back is still checked for that row.
    if (!c.Stored.empty()) {
      const std::string disk = DiskBytes("t.ind");
      EXPECT_EQ(TdwMemory::ReadWPWideStringChecked(
                    std::span(reinterpret_cast<const uint8_t*>(disk.data()), 4096), 30 + 12),
                c.Stored);
    }
    ASSERT_EQ(Reopen(c.Version), 0);
    const TTdbSortDef& read = *FIndex->IndexDef();
    EXPECT_TRUE(FIndex->Calculated());
    ASSERT_NE(read.Calculation(), nullptr);
    EXPECT_EQ(read.Calculation()->Source(), u"Upper(Name)");
    EXPECT_EQ(read.Calculation()->Kind(), c.Kind);
    ASSERT_EQ(read.LevelCount(), 1);
    EXPECT_EQ(read.Items(0).Type, kTdbColString);
    EXPECT_EQ(read.Items(0).Size, 12);
    EXPECT_EQ(read.Size(), 16);
    FIndex.reset();
  }
}

// The level 3 layout takes 10 levels and refuses 11 with -61, while level 4 takes 11 and level 6
// takes 256. A refused definition is not kept, so IndexDef stays null.
TEST_F(IndexFile, LevelLimitDependsOnTheFileLayout) {
  const struct {
    uint16_t Version;
    int32_t Levels;
    int16_t Result;
  } cases[] = {{3, 10, 0}, {3, 11, -61}, {4, 11, 0}, {6, 256, 0}};
  for (const auto& c : cases) {
    auto index = MakeIndex(c.Version);
    EXPECT_EQ(index->SetIndexDefinition(ColumnDef(c.Levels)), c.Result)
        << c.Version << " " << c.Levels;
    EXPECT_EQ(index->IndexDef() != nullptr, c.Result == 0);
  }
}

TEST_F(IndexFile, DefinitionThatPageZeroCannotHoldIsNotCreated) {
  FIndex = MakeIndex(6);
  ASSERT_EQ(FIndex->SetIndexDefinition(ColumnDef(256)), 0);
  // Definitions of 256 levels do not fit a page of 1024 bytes. The call fails and leaves the file
  // closed, but the definition stays set, so the second call succeeds on the same object with 4096
  // bytes.
  EXPECT_EQ(FIndex->NewStorage(6, 1024), -4);
  EXPECT_FALSE(FIndex->IsOpen());
  EXPECT_EQ(FErrors, std::vector<int16_t>{4});
  EXPECT_EQ(FIndex->NewStorage(6, 4096), 0);
}

// ---------------------------------------------------------------------------
// Keys and the key count.

class IndexFileTrees : public IndexFile, public testing::WithParamInterface<bool> {
 protected:
  // The B+ tree for a parameter true.
  void NewTree() { NewIndex(6, ColumnDef(2, GetParam())); }
};

TEST_P(IndexFileTrees, WalksInKeyOrderInBothDirections) {
  NewTree();
  std::vector<uint8_t> key = Key(0, "");
  // An empty tree answers 1 from both ends, the same code that ends the loops below.
  EXPECT_EQ(FIndex->Erster_Index(key.data()), 1);
  EXPECT_EQ(FIndex->Letzter_Index(key.data()), 1);
  for (int32_t i = 0; i < 300; ++i) {
    // Gives each i its own byte pair and keeps the keys from arriving in order: i = 17 gives 0 and
    // 1, which sorts before the 1 and 0 of i = 1.
    const char bytes[2] = {static_cast<char>(i % 17), static_cast<char>(i / 17)};
    ASSERT_EQ(Add(i + 1, std::string_view(bytes, 2)), 0);
  }
  int32_t count = 0;
  std::vector<uint8_t> prev;
  for (int16_t r = FIndex->Erster_Index(key.data()); r == 0;
       r = FIndex->Naechster_Index(key.data())) {
    bool unique = false;
    if (!prev.empty()) {
      // The strict comparison also catches a key that is returned twice in a row.
      EXPECT_TRUE(KeyLess(prev.data(), key.data(), FIndex->CompareParam(), nullptr, unique));
    }
    prev = key;
    ++count;
  }
  EXPECT_EQ(count, 300);
  count = 0;
  for (int16_t r = FIndex->Letzter_Index(key.data()); r == 0;
       r = FIndex->Vorheriger_Index(key.data()))
    ++count;
  EXPECT_EQ(count, 300);
}

TEST_P(IndexFileTrees, SearchFindsTheKeyOrTheNextOne) {
  NewTree();
  ASSERT_EQ(Add(1, "b"), 0);
  ASSERT_EQ(Add(2, "d"), 0);
  const struct {
    std::string_view Value;
    int16_t Result;
    int32_t RecNo;
  } cases[] = {{"a", 0, 1}, {"b", 0, 1}, {"c", 0, 2}, {"e", 1, 2}};
  for (const auto& c : cases) {
    // Each search carries record number 1. "c" is not there and lands on "d" of record 2; "e" lies
    // past the end, so the result is 1 and the buffer is left with the last key, again record 2.
    std::vector<uint8_t> key = Key(1, c.Value);
    EXPECT_EQ(FIndex->Suche_Index(key.data()), c.Result) << c.Value;
    EXPECT_EQ(RecNo(key), c.RecNo) << c.Value;
  }
}

TEST_P(IndexFileTrees, KeyCountChangesOnlyWhenAKeyCameOrWent) {
  NewTree();
  ASSERT_EQ(Add(1, "aa"), 0);
  ASSERT_EQ(Add(2, "bb"), 0);
  EXPECT_EQ(FIndex->ItemCount(), 2);
  // Added and deleted again.
  ASSERT_EQ(Add(3, "cc"), 0);
  ASSERT_EQ(Delete(3, "cc"), 0);
  EXPECT_EQ(FIndex->ItemCount(), 2);
  // A key that is not there.
  ASSERT_EQ(Delete(9, "zz"), 0);
  EXPECT_EQ(FIndex->ItemCount(), 2);
  // The same key again: the B+ tree keeps both, the B-tree one.
  ASSERT_EQ(Add(1, "aa"), 0);
  EXPECT_EQ(FIndex->ItemCount(), GetParam() ? 3 : 2);
  int32_t walked = 0;
  std::vector<uint8_t> key = Key(0, "");
  for (int16_t r = FIndex->Erster_Index(key.data()); r == 0;
       r = FIndex->Naechster_Index(key.data()))
    ++walked;
  // (A B+ walk steps over equal keys, so only the B-tree's walk counts.)
  if (!GetParam()) {
    EXPECT_EQ(walked, 2);
  }

  // The count has to be in the file as well, since the fresh object knows nothing of the keys
  // added above.
  ASSERT_EQ(Reopen(), 0);
  EXPECT_EQ(FIndex->ItemCount(), GetParam() ? 3 : 2);
  ASSERT_EQ(FIndex->Clear_Index(), 0);
  EXPECT_EQ(FIndex->ItemCount(), 0);
  std::vector<uint8_t> none = Key(0, "");
  EXPECT_EQ(FIndex->Erster_Index(none.data()), 1);
}

TEST_P(IndexFileTrees, UndoDropsKeysAndCountSinceTheLastFlush) {
  NewTree();
  ASSERT_EQ(Add(1, "a"), 0);
  ASSERT_EQ(FIndex->Flush(), 0);
  // Puts 198 new keys and one deletion after the flush. Undo must take back both kinds of change,
  // which leaves record 1 as the only key.
  for (int32_t i = 2; i < 200; ++i)
    ASSERT_EQ(Add(i, "b"), 0);
  ASSERT_EQ(Delete(1, "a"), 0);
  FIndex->Undo();
  EXPECT_EQ(FIndex->ItemCount(), 1);
  std::vector<uint8_t> key = Key(0, "");
  ASSERT_EQ(FIndex->Erster_Index(key.data()), 0);
  EXPECT_EQ(RecNo(key), 1);
  EXPECT_EQ(FIndex->Naechster_Index(key.data()), 1);
}

TEST_P(IndexFileTrees, BulkInsertCountsAndReportsProgress) {
  NewTree();
  int32_t next = 0;
  std::vector<std::pair<int32_t, int32_t>> progress;
  // The first callback receives the progress; the second hands out one key per call and returns
  // false when it has no more.
  const int16_t r = FIndex->BulkInsert(
      nullptr, 2500,
      [&](int32_t Achieved, int32_t Total) {
        progress.emplace_back(Achieved, Total);
        return int16_t{0};
      },
      [&](void*, uint8_t* Item, int32_t& Size, bool& Ordered) {
        if (next == 2500) return false;
        // The value byte starts again after 251 keys: record 252 gets byte 0 and sorts before
        // record 2, so the source is not in key order.
        const auto key = Key(next + 1, std::string(1, static_cast<char>(next % 251)));
        std::memcpy(Item, key.data(), key.size());
        Size = static_cast<int32_t>(key.size());
        Ordered = false;
        ++next;
        return true;
      });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FIndex->ItemCount(), 2500);
  // Progress comes at 0, after each full 1000 keys and at the end, which makes four reports for
  // 2500 keys.
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{
                          {0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}}));
}

// Keys that come as several runs in key order (a long one into the empty
// tree, a short one, a long one merged over the keys already there) end as
// one index in key order, each key once.
TEST_P(IndexFileTrees, BulkInsertJoinsRunsInKeyOrder) {
  NewTree();
  // The fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::vector<std::vector<std::vector<uint8_t>>> runs(3);
  const size_t sizes[3] = {5000, 100, 6000};
  int32_t recNo = 0;
  for (size_t r = 0; r < 3; ++r) {
    for (size_t i = 0; i < sizes[r]; ++i) {
      // Only 40 * 3 = 120 byte pairs serve 11100 keys, so many keys have equal bytes and the
      // record number decides their order.
      const char bytes[2] = {static_cast<char>(random() % 40), static_cast<char>(random() % 3)};
      runs[r].push_back(Key(++recNo, std::string_view(bytes, 2)));
    }
    std::sort(runs[r].begin(), runs[r].end(), [&](const auto& X, const auto& Y) {
      // KeyLess does not touch this flag, but its reference parameter needs a variable to bind to.
      bool unique = false;
      return KeyLess(X.data(), Y.data(), FIndex->CompareParam(), nullptr, unique);
    });
  }
  std::vector<std::vector<uint8_t>> all;
  for (const auto& run : runs)
    all.insert(all.end(), run.begin(), run.end());
  size_t next = 0;
  ASSERT_EQ(FIndex->BulkInsert(nullptr, static_cast<int32_t>(all.size()), nullptr,
                               [&](void*, uint8_t* Item, int32_t& Size, bool&) {
                                 // The runs follow one another without any sign of where one ends,
                                 // so the insert has to cope with the drop in key order by itself.
                                 if (next == all.size()) return false;
                                 std::memcpy(Item, all[next].data(), all[next].size());
                                 Size = static_cast<int32_t>(all[next++].size());
                                 return true;
                               }),
            0);
  EXPECT_EQ(FIndex->ItemCount(), recNo);
  // Starting at -1 makes the test fail if Check leaves either result unset.
  int32_t count = -1, wrong = -1;
  FIndex->Tree()->Check(count, wrong);
  EXPECT_EQ(count, recNo);
  EXPECT_EQ(wrong, 0);
  std::vector<int32_t> seen;
  std::vector<uint8_t> key = Key(0, "");
  for (int16_t r = FIndex->Erster_Index(key.data()); r == 0;
       r = FIndex->Naechster_Index(key.data()))
    seen.push_back(RecNo(key));
  ASSERT_EQ(seen.size(), static_cast<size_t>(recNo));
  // Sorting all runs together gives the order that the walk must have produced.
  std::sort(all.begin(), all.end(), [&](const auto& X, const auto& Y) {
    bool unique = false;
    return KeyLess(X.data(), Y.data(), FIndex->CompareParam(), nullptr, unique);
  });
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(seen[i], RecNo(all[i])) << i;
}

// Runs each IndexFileTrees test twice, with false for the B-tree and true for the B+ tree.
INSTANTIATE_TEST_SUITE_P(Trees, IndexFileTrees, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "BPlusTree" : "BTree";
                         });

TEST_F(IndexFile, BulkInsertFailuresBecomeEngineErrors) {
  NewIndex(6, ColumnDef(1));
  // The key source throws in the middle of the insert, and no exception may reach the caller. An
  // engine error comes back as its own code negated, here -95, while a foreign exception becomes
  // -52 with its message as the error text.
  const int16_t engine = FIndex->BulkInsert(
      nullptr, 5, nullptr, [](void*, uint8_t*, int32_t&, bool&) -> bool { TdbRaise(95, u"x"); });
  EXPECT_EQ(engine, -95);
  EXPECT_EQ(FServices.LastErrorCode(), kTdbeIndexCorrupt);
  const int16_t other = FIndex->BulkInsert(
      nullptr, 5, nullptr,
      [](void*, uint8_t*, int32_t&, bool&) -> bool { throw std::runtime_error("boom"); });
  EXPECT_EQ(other, -52);
  EXPECT_EQ(FErrors.back(), 52);
  EXPECT_EQ(FErrorText, u"boom");
}

// ---------------------------------------------------------------------------
// Missing and damaged files.

TEST_F(IndexFile, MissingFileIsLost) {
  FIndex = MakeIndex(6);
  // A missing file has its own code, -37, apart from the -28 of a damaged one, and the error text
  // names the file.
  EXPECT_EQ(FIndex->Open(), -37);
  EXPECT_TRUE(FIndex->IsLost());
  EXPECT_FALSE(FIndex->IsOpen());
  EXPECT_EQ(FErrors, std::vector<int16_t>{37});
  EXPECT_EQ(FErrorText, u"t.ind");
}

TEST_F(IndexFile, DamagedPageZeroIsLostNotACrash) {
  // Pos counts from the start of the file and numbers are little-endian: "\x2C\x01" is a level
  // count of 300 and "\xFF\xFF" is -1. The explicit lengths keep the zero bytes, which would
  // otherwise end the string. The expression row writes bytes 35 to 43, so that its last two put a
  // length of 32767 at offset 42, far more than a page of 4096 holds.
  const struct {
    const char* What;
    bool VarSize;
    int32_t Pos;
    std::string Bytes;
  } cases[] = {
      {"B-tree magic with an old version", false, 4, std::string("\x02\x00", 2)},
      {"B+ magic below level 6", true, 4, std::string("\x05\x00", 2)},
      {"version beyond 6", false, 4, std::string("\x07\x00", 2)},
      {"key size that is not the tree's", false, 30 + 9 + 10, std::string("\x09\x00", 2)},
      {"level count beyond the limit", false, 30 + 7, std::string("\x2C\x01", 2)},
      {"negative level count", false, 30 + 7, std::string("\xFF\xFF", 2)},
      {"expression beyond the page", false, 30 + 5,
       std::string("\x01\x00\x00\x00\x00\x00\x00\xFF\x7F", 9)},
      {"B+ key too large for its pages", true, 28 + 9 + 10, std::string("\xFF\x7F", 2)},
      {"tree page size garbage", false, 6, std::string("\x01\x00\x00\x00", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NewIndex(6, ColumnDef(2, c.VarSize));
    ASSERT_EQ(Add(1, "x"), 0);
    ASSERT_EQ(FIndex->Close(true), 0);
    std::string disk = DiskBytes("t.ind");
    // Overwrites as many bytes as it puts in, so the file keeps its length and only the content is
    // damaged.
    disk.replace(static_cast<size_t>(c.Pos), c.Bytes.size(), c.Bytes);
    WriteDisk("t.ind", disk);
    // With the index dropped, Reopen skips its Close and only opens the damaged file.
    FIndex.reset();
    // The codes pile up over the rows; without this the second row would find 28 twice.
    FErrors.clear();
    EXPECT_EQ(Reopen(), -28);
    EXPECT_TRUE(FIndex->IsLost());
    EXPECT_FALSE(FIndex->IsOpen());
    EXPECT_EQ(FErrors, std::vector<int16_t>{28});
    // A buffer of fixed size, because Key would ask the index for a key size and this one never
    // opened.
    std::vector<uint8_t> key(16, 0);
    EXPECT_EQ(FIndex->Erster_Index(key.data()), -91);
    FIndex.reset();
  }
}

TEST_F(IndexFile, TruncatedFileIsLost) {
  // The cuts leave an empty file, part of the 4-byte magic, and a page 0 that ends before the key
  // size at offset 49.
  for (size_t size : {0, 3, 40}) {
    SCOPED_TRACE(size);
    NewIndex(6, ColumnDef(2));
    ASSERT_EQ(FIndex->Close(true), 0);
    WriteDisk("t.ind", DiskBytes("t.ind").substr(0, size));
    FIndex.reset();
    EXPECT_EQ(Reopen(), -28);
    EXPECT_TRUE(FIndex->IsLost());
    FIndex.reset();
  }
}

// ---------------------------------------------------------------------------
// Enciphering, copies and helpers.

TEST_F(IndexFile, PagesOfAnEncipheredIndexAreEncipheredByTheCache) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"secret");
  ASSERT_TRUE(cryptor.Initialize());
  NewIndex(6, ColumnDef(2, true), &cryptor);
  ASSERT_EQ(Add(1, "plain-key"), 0);
  ASSERT_EQ(FIndex->Flush(), 0);
  const std::string disk = DiskBytes("t.ind");
  // If the page had been written in clear, the B+ magic would stand at the start of the file.
  EXPECT_NE(static_cast<uint32_t>(TdwMemory::ReadInt32(disk.data(), 0)), kTdbBPlusIndexMagic);
  // The new client gets the same cryptor, without which page 0 could not be read back.
  ASSERT_EQ(Reopen(6, &cryptor), 0);
  EXPECT_EQ(FIndex->ItemCount(), 1);
  EXPECT_NE(dynamic_cast<TTdbBPlusTree*>(FIndex->Tree()), nullptr);
}

TEST_F(IndexFile, CopyReadsTheSameFileThroughItsOwnStorage) {
  NewIndex(6, ColumnDef(2));
  ASSERT_EQ(Add(7, "k"), 0);
  // Puts the key on disk before the second client opens the file.
  ASSERT_EQ(FIndex->Flush(), 0);
  auto copy = TTdbIndexFile::CreateCopy(*FIndex, Client(u"t.ind"));
  EXPECT_EQ(copy->Name(), u"t");
  EXPECT_EQ(copy->FileName(), u"t.ind");
  ASSERT_EQ(copy->Open(), 0);
  EXPECT_EQ(copy->ItemCount(), 1);
  // The key size is taken from the copy, which shows that its own Open has read the definition.
  std::vector<uint8_t> key(static_cast<size_t>(copy->IndSize()), 0);
  EXPECT_EQ(copy->Erster_Index(key.data()), 0);
  EXPECT_EQ(RecNo(key), 7);
}

// Names compare without regard to case, and one extension, .ind or .tdbi, is dropped first. So
// "t.ind.ind" still leaves "t.ind", which differs from "t", and .idx is not dropped at all.
TEST_F(IndexFile, SameNameIgnoresTheIndexExtension) {
  FIndex = MakeIndex(6);
  const struct {
    std::u16string_view Name;
    bool Same;
  } cases[] = {{u"t", true},      {u"T", true},      {u"t.ind", true},
               {u"t.IND", true},  {u"t.tdbi", true}, {u"t.Tdbi", true},
               {u"t.idx", false}, {u"u.ind", false}, {u"t.ind.ind", false}};
  for (const auto& c : cases)
    EXPECT_EQ(FIndex->IsSameName(c.Name), c.Same) << dwUtf16ToUtf8(c.Name);
}

TEST_F(IndexFile, WorkInfosAreFiveKeyBuffers) {
  NewIndex(6, ColumnDef(3));
  std::vector<uint8_t*> infos;
  for (int32_t i = 0; i < kTdbIndexWorkInfos; ++i) {
    infos.push_back(FIndex->GetWorkInfo(i));
    ASSERT_NE(infos.back(), nullptr);
    // Fills each buffer with its own number, so that buffers sharing memory would show up in the
    // second loop.
    std::memset(infos.back(), i, static_cast<size_t>(FIndex->IndSize()));
  }
  for (int32_t i = 0; i < kTdbIndexWorkInfos; ++i) {
    EXPECT_EQ(FIndex->GetWorkInfo(i), infos[static_cast<size_t>(i)]);
    // Byte 9 is the last one of a 10-byte key, so this also covers the far end of the buffer.
    EXPECT_EQ(infos[static_cast<size_t>(i)][9], i);
  }
  // Indexes outside 0 to 4 give null instead of a buffer.
  EXPECT_EQ(FIndex->GetWorkInfo(5), nullptr);
  EXPECT_EQ(FIndex->GetWorkInfo(-1), nullptr);
  EXPECT_EQ(FIndex->CreateLongIndexInfo().size(), 10u);
}

}  // namespace
