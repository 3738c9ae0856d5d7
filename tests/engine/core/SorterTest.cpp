/*
 * Runs the sorter through its cycle: InitSort opens a sort, ToSort or WStrToSort collects
 * elements, SortStart orders them with the given comparison, FromSort or WStrFromSort reads them
 * at a cursor, and ExitSort closes the sort. Opening a sort inside another one saves the outer
 * state on the session stack, and ExitSort brings it back, so the two calls must pair up. The
 * tests check order, limits, nesting and failures through values read back, the error flag and
 * raised error codes. Small helpers add keyed items and collect the tags that come out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbSorter.h"
#include "engine/core/TdbStack.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

// An item ordered by Key; Tag tells equal keys apart.
struct Item {
  int32_t Key;
  int32_t Tag;
};

// The less-than is strict, so two equal keys answer false in both argument orders. The sort
// variable, the options and Unique stay untouched.
bool KeyLess(const void* X, const void* Y, void*, const void*, bool&) {
  return static_cast<const Item*>(X)->Key < static_cast<const Item*>(Y)->Key;
}

// A comparison object of the kind the engine binds by method; it records the
// sort variable it is given.
struct RecordingComparison {
  std::vector<void*> Vars;
  bool Less(const void* X, const void* Y, void* Z, const void* Options, bool& Unique) {
    Vars.push_back(Z);
    return KeyLess(X, Y, Z, Options, Unique);
  }
  // The function is bound to this very object, so calls made during SortStart land in its own
  // Vars. The object must therefore outlive the sort that uses it.
  TCompareFunction Function() {
    return TCompareFunction::Method<&RecordingComparison::Less>(*this);
  }
};

// The initializer list is gone once this returns, yet the tests read the items later, so they rely
// on the sorter keeping its own bytes.
void AddItems(TTdbSorter& Sort, std::initializer_list<Item> Items) {
  for (const Item& I : Items)
    Sort.ToSort(&I, sizeof(I));
}

// Reads from the current cursor to the end, so after a partial read it gives just the rest.
// SortEmpty is asked before each read, so the loop itself never reads past the end and does not
// raise the error flag.
std::vector<int32_t> ReadTags(TTdbSorter& Sort) {
  std::vector<int32_t> Tags;
  Item I;
  while (!Sort.SortEmpty()) {
    EXPECT_EQ(Sort.FromSort(&I), static_cast<int16_t>(sizeof(I)));
    Tags.push_back(I.Tag);
  }
  return Tags;
}

// A sorter on its session stack, as the engine services hold it.
class Sorter : public ::testing::Test {
 protected:
  // Declared before Sort because Sort is built with its address: the stack is constructed first
  // and destroyed last.
  TTdbStack Stack;
  TTdbSorter Sort{&Stack};
};

TEST_F(Sorter, ReadingPastTheEndGivesMinusOneAndSetsTheError) {
  Sort.InitSort();
  Sort.SortStart(KeyLess, 0);
  EXPECT_TRUE(Sort.SortEmpty());
  Item I{5, 5};
  EXPECT_EQ(Sort.FromSort(&I), -1);
  EXPECT_TRUE(Sort.SortError());
  // The failed read left the caller's item as it was.
  EXPECT_EQ(I.Key, 5);

  // ClearSort resets the error flag but keeps the sort open, so collecting goes on without another
  // InitSort.
  Sort.ClearSort();
  EXPECT_FALSE(Sort.SortError());
  Sort.WStrToSort(u"x");
  Sort.SortStart(KeyLess, 0);
  std::u16string S = u"kept";
  Sort.WStrFromSort(S);
  EXPECT_EQ(S, u"x");
  EXPECT_FALSE(Sort.SortError());
  // A string read past the end sets the flag too, and S keeps the value of the last good read.
  Sort.WStrFromSort(S);
  EXPECT_EQ(S, u"x");
  EXPECT_TRUE(Sort.SortError());
  Sort.ExitSort();
}

TEST_F(Sorter, EqualItemsComeBackAsOneThreeTwo) {
  Sort.InitSort();
  AddItems(Sort, {{7, 1}, {7, 2}, {7, 3}});
  Sort.SortStart(KeyLess, 0);
  // KeyLess is false for each pair here, so this order comes from the sorter alone. It is not the
  // insertion order: a sorting method that handles equal keys differently would fail this test
  // though its result is still sorted.
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1, 3, 2}));
  Sort.ExitSort();
}

TEST_F(Sorter, ComparisonGetsTheLaterItemFirstAndTheCallersParameters) {
  struct Call {
    int32_t X, Y;
    void* Z;
    uint16_t Options;
  };
  std::vector<Call> Calls;
  int32_t Var = 0;
  auto Less = [&Calls](const void* X, const void* Y, void* Z, const void* Options, bool& Unique) {
    Unique = false;
    uint16_t O;
    // Options arrives as a pointer to a two-byte value, and memcpy reads it without assuming
    // alignment.
    std::memcpy(&O, Options, 2);
    Calls.push_back({static_cast<const Item*>(X)->Key, static_cast<const Item*>(Y)->Key, Z, O});
    return static_cast<const Item*>(X)->Key < static_cast<const Item*>(Y)->Key;
  };
  Sort.InitSort();
  Sort.InitSortVar(&Var);
  AddItems(Sort, {{1, 1}, {2, 2}});
  Sort.SortStart(Less, 0x1234);
  // Two items need one comparison. It asks whether 2 sorts before 1, gets false, and the items
  // stay in place.
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].X, 2);
  EXPECT_EQ(Calls[0].Y, 1);
  EXPECT_EQ(Calls[0].Z, &Var);
  EXPECT_EQ(Calls[0].Options, 0x1234);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1, 2}));
  Sort.ExitSort();
}

TEST_F(Sorter, ManyRandomItemsComeBackSortedAndComplete) {
  // Items of 4 to 60 bytes: a key of few values (many equal ones) and a
  // random tail. The expectation only needs the order of the keys and the
  // multiset of items, since equal keys have no fixed order.
  std::mt19937 Random(42);
  std::vector<std::string> Items;
  for (int32_t i = 0; i < 20000; ++i) {
    std::string Bytes(4 + Random() % 57, '\0');
    const int32_t Key = static_cast<int32_t>(Random() % 500) - 250;
    std::memcpy(Bytes.data(), &Key, 4);
    for (size_t j = 4; j < Bytes.size(); ++j)
      Bytes[j] = static_cast<char>(Random());
    Items.push_back(std::move(Bytes));
  }
  int64_t Comparisons = 0;
  auto Less = [&Comparisons](const void* X, const void* Y, void*, const void*, bool&) {
    ++Comparisons;
    int32_t A, B;
    std::memcpy(&A, X, 4);
    std::memcpy(&B, Y, 4);
    return A < B;
  };

  Sort.InitSort();
  for (const std::string& Bytes : Items)
    Sort.ToSort(Bytes.data(), static_cast<int16_t>(Bytes.size()));
  Sort.SortStart(Less, 0);
  // The bound is 320000, while 20000 times log2(20000) is about 286000 and n squared would be 400
  // million. It must be checked here, since the order check below calls Less as well and raises
  // the count.
  EXPECT_LT(Comparisons, 20000 * 16);  // n log n, not n squared

  // The second pass shows that ToStart rewinds to the first item and that reading does not use the
  // items up.
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    std::vector<std::string> Read;
    std::vector<std::byte> Buffer(60);
    while (!Sort.SortEmpty()) {
      const int16_t Size = Sort.FromSort(std::span(Buffer));
      ASSERT_GE(Size, 4);
      Read.emplace_back(reinterpret_cast<const char*>(Buffer.data()), static_cast<size_t>(Size));
    }
    ASSERT_EQ(Read.size(), Items.size());
    for (size_t i = 1; i < Read.size(); ++i) {
      bool Unused = false;
      // A neighbour may be equal but must not sort before its predecessor.
      ASSERT_FALSE(Less(Read[i].data(), Read[i - 1].data(), nullptr, nullptr, Unused)) << i;
    }
    std::vector<std::string> Expected = Items;
    // Both lists are put in plain byte order, which removes the open order of equal keys and
    // leaves a comparison of the multisets.
    std::sort(Expected.begin(), Expected.end());
    std::sort(Read.begin(), Read.end());
    EXPECT_EQ(Read, Expected);
    Sort.ToStart();
  }
  Sort.ExitSort();
}

TEST_F(Sorter, ItemsOfTheLimitSizesRoundTrip) {
  const std::string Largest(INT16_MAX, 'z');
  Sort.InitSort();
  Sort.ToSort(Largest.data(), INT16_MAX);
  // A null pointer is accepted with size 0. Such an item later reads back as size 0, which differs
  // from the -1 given past the end.
  Sort.ToSort(nullptr, 0);
  // The refused item is not added: after the two valid ones are read, the sorter is empty.
  EXPECT_EQ(ErrorCodeOf([&] { Sort.ToSort(Largest.data(), -1); }), kTdbeValueOutOfRange);
  // Nothing sorts before anything: two items stay in their order.
  Sort.SortStart([](const void*, const void*, void*, const void*, bool&) { return false; }, 0);
  std::vector<std::byte> Buffer(INT16_MAX);
  EXPECT_EQ(Sort.FromSort(std::span(Buffer)), INT16_MAX);
  EXPECT_EQ(static_cast<char>(Buffer[INT16_MAX - 1]), 'z');
  EXPECT_EQ(Sort.FromSort(std::span(Buffer)), 0);
  EXPECT_TRUE(Sort.SortEmpty());
  Sort.ExitSort();
}

TEST_F(Sorter, ABufferTooSmallForTheItemRaisesAndKeepsTheCursor) {
  Sort.InitSort();
  AddItems(Sort, {{1, 1}});
  Sort.SortStart(KeyLess, 0);
  // One byte short: the item takes eight bytes and the buffer has seven.
  std::vector<std::byte> Small(sizeof(Item) - 1);
  EXPECT_EQ(ErrorCodeOf([&] { Sort.FromSort(std::span(Small)); }), kTdbeValueOutOfRange);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1}));
  Sort.ExitSort();
}

TEST_F(Sorter, NestedSortLeavesTheOuterCursorVariableAndErrorFlag) {
  RecordingComparison Outer, Inner;
  int32_t OuterVar = 0, InnerVar = 0;
  // Taken before the first InitSort, to prove at the end that the nested sorts left nothing on the
  // stack.
  const TStackPosition Before = Stack.GetStackPosition();

  Sort.InitSort();
  Sort.InitSortVar(&OuterVar);
  AddItems(Sort, {{5, 5}, {3, 3}, {1, 1}, {4, 4}, {2, 2}});
  Sort.SortStart(Outer.Function(), 0);
  Item I;
  Sort.FromSort(&I);
  EXPECT_EQ(I.Tag, 1);

  // An inner sort in the outer reading phase, large enough to need storage
  // of its own, read to its end and past it.
  Sort.InitSort();
  // The new level starts empty and without an error, although the outer sort still has four items
  // to read.
  EXPECT_TRUE(Sort.SortEmpty());
  EXPECT_FALSE(Sort.SortError());
  Sort.InitSortVar(&InnerVar);
  for (int32_t i = 3000; i > 0; --i) {
    const Item Each{i, -i};
    Sort.ToSort(&Each, sizeof(Each));
  }
  Sort.SortStart(Inner.Function(), 0);
  const std::vector<int32_t> InnerTags = ReadTags(Sort);
  ASSERT_EQ(InnerTags.size(), 3000u);
  // Keys go in from 3000 down to 1 with the negated key as tag, so the smallest key, 1, comes out
  // first with tag -1.
  EXPECT_EQ(InnerTags.front(), -1);
  EXPECT_EQ(Sort.FromSort(&I), -1);
  EXPECT_TRUE(Sort.SortError());
  EXPECT_TRUE(
      std::all_of(Inner.Vars.begin(), Inner.Vars.end(), [&](void* Z) { return Z == &InnerVar; }));
  Sort.ExitSort();

  EXPECT_FALSE(Sort.SortError());
  // The outer cursor stands where it was, after item 1.
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{2, 3, 4, 5}));
  // Past the end the outer error is set; another nested sort keeps it.
  EXPECT_EQ(Sort.FromSort(&I), -1);
  Sort.InitSort();
  AddItems(Sort, {{9, 9}});
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{9}));
  Sort.ExitSort();
  EXPECT_TRUE(Sort.SortError());
  EXPECT_TRUE(Sort.SortEmpty());

  // Emptied so that the first entry below comes from the new SortStart, which shows that the outer
  // variable survived both inner sorts. Sorting again also takes the cursor back to the first
  // item.
  Outer.Vars.clear();
  Sort.SortStart(Outer.Function(), 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ASSERT_FALSE(Outer.Vars.empty());
  EXPECT_EQ(Outer.Vars.front(), &OuterVar);
  Sort.ExitSort();
  EXPECT_EQ(Stack.GetStackPosition(), Before);
}

TEST_F(Sorter, SortsNestedWhileCollectingKeepEveryLevelsItems) {
  // Three levels, each collecting more items after its inner sort ended and
  // clearing once on the way.
  Sort.InitSort();
  AddItems(Sort, {{30, 30}, {10, 10}});
  Sort.InitSort();
  AddItems(Sort, {{200, 200}});
  Sort.InitSort();
  for (int32_t i = 0; i < 2000; ++i) {
    const Item Each{i % 7, i};
    Sort.ToSort(&Each, sizeof(Each));
  }
  // Drops the 2000 items of this level alone; the two outer levels keep theirs, as the reads below
  // show.
  Sort.ClearSort();
  AddItems(Sort, {{3000, 3}, {1000, 1}});
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1, 3}));
  Sort.ExitSort();
  AddItems(Sort, {{100, 100}});
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{100, 200}));
  Sort.ExitSort();
  AddItems(Sort, {{20, 20}});
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{10, 20, 30}));
  Sort.ExitSort();
}

TEST_F(Sorter, AFailingComparisonLeavesNothingToReadAndTheOuterSortIntact) {
  Sort.InitSort();
  AddItems(Sort, {{2, 2}, {1, 1}});
  Sort.SortStart(KeyLess, 0);

  Sort.InitSort();
  for (int32_t i = 0; i < 100; ++i)
    AddItems(Sort, {{i, i}});
  int32_t Calls = 0;
  auto Failing = [&Calls](const void*, const void*, void*, const void*, bool&) -> bool {
    // Ordering 100 items takes at least 99 comparisons, so the 50th is reached in the middle of
    // the sort.
    if (++Calls == 50) throw std::runtime_error("comparison failed");
    return false;
  };
  EXPECT_THROW(Sort.SortStart(Failing, 0), std::runtime_error);
  EXPECT_TRUE(Sort.SortEmpty());
  Item I;
  // After the failure there is no half-sorted result to read, but the collected items remain for
  // another SortStart.
  EXPECT_EQ(Sort.FromSort(&I), -1);
  // A later sort of the same items works.
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort).size(), 100u);
  Sort.ExitSort();

  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{1, 2}));
  Sort.ExitSort();
}

TEST_F(Sorter, ExitWithoutASavedSortRaises) {
  EXPECT_EQ(ErrorCodeOf([&] { Sort.ExitSort(); }), kTdbeValueOutOfRange);
  const int32_t Foreign = 1;
  // A four-byte element that is not a saved sort. ExitSort must refuse it and leave it on top.
  Stack.Push(&Foreign, 4);
  EXPECT_EQ(ErrorCodeOf([&] { Sort.ExitSort(); }), kTdbeValueOutOfRange);
  EXPECT_EQ(Stack.StackGetTopSize(), 4);
  EXPECT_EQ(ErrorCodeOf([&] { Sort.SortStart(TCompareFunction(), 0); }), kTdbeValueOutOfRange);
}

TEST_F(Sorter, WithoutAStackANewSortDropsTheRunningOne) {
  // Hides the fixture's sorter. With no stack the second InitSort has nowhere to save the first
  // sort, so items 1 and 2 are lost, and one ExitSort ends it all.
  TTdbSorter Sort(nullptr);
  Sort.InitSort();
  AddItems(Sort, {{1, 1}, {2, 2}});
  Sort.InitSort();
  AddItems(Sort, {{3, 3}});
  Sort.SortStart(KeyLess, 0);
  EXPECT_EQ(ReadTags(Sort), (std::vector<int32_t>{3}));
  Sort.ExitSort();
  EXPECT_TRUE(Sort.SortEmpty());
}

TEST_F(Sorter, WideStringsSortAndComeBackWhole) {
  auto WLess = [](const void* X, const void* Y, void*, const void*, bool&) {
    // An element is a two-byte count of units followed by the units. Copying with memcpy avoids
    // reading them at an unaligned address.
    auto Decode = [](const void* P) {
      uint16_t N;
      std::memcpy(&N, P, 2);
      std::u16string S(N, u'\0');
      std::memcpy(S.data(), static_cast<const char*>(P) + 2, 2 * size_t{N});
      return S;
    };
    return Decode(X) < Decode(Y);
  };
  const std::vector<std::u16string> Strings = {u"\u0151rz\u0151", u"",      u"alma",
                                               u"a\0b",           u"Zebra", u"alm"};
  Sort.InitSort();
  for (const std::u16string& S : Strings)
    Sort.WStrToSort(S);
  Sort.SortStart(WLess, 0);
  std::vector<std::u16string> Read;
  while (!Sort.SortEmpty()) {
    // Filled beforehand so that the empty string must really replace the old content.
    std::u16string S = u"previous";
    Sort.WStrFromSort(S);
    Read.push_back(S);
  }
  std::vector<std::u16string> Expected = Strings;
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Read, Expected);

  // The element is the length and the units.
  Sort.ToStart();
  std::vector<std::byte> Raw(64);
  EXPECT_EQ(Sort.FromSort(std::span(Raw)), 2);          // ""
  EXPECT_EQ(Sort.FromSort(std::span(Raw)), 2 + 2 * 5);  // "Zebra"
  Sort.ExitSort();
}

TEST_F(Sorter, MalformedWideStringsRaise) {
  Sort.InitSort();
  // One unit too many: 2 + 2 * 16383 is 32768 bytes, above the INT16_MAX limit of an item. With
  // 16382 units it is 32766 and fits.
  const std::u16string TooLong(16383, u'x');
  EXPECT_EQ(ErrorCodeOf([&] { Sort.WStrToSort(TooLong); }), kTdbeValueOutOfRange);
  Sort.WStrToSort(std::u16string(16382, u'y'));
  const uint8_t OneByte = 1;
  Sort.ToSort(&OneByte, 1);
  const uint16_t Claims = 10;  // ten units announced, none there
  Sort.ToSort(&Claims, 2);
  // Nothing sorts before anything, so the long string stays first. The two bad elements may come
  // in either order, and the loop below treats them alike.
  Sort.SortStart([](const void*, const void*, void*, const void*, bool&) { return false; }, 0);

  std::u16string S;
  Sort.WStrFromSort(S);
  EXPECT_EQ(S.size(), 16382u);
  for (int32_t Bad = 0; Bad < 2; ++Bad) {
    S = u"kept";
    EXPECT_EQ(ErrorCodeOf([&] { Sort.WStrFromSort(S); }), kTdbeValueOutOfRange);
    EXPECT_EQ(S, u"kept");
    // The raising read leaves the cursor on the bad element, so a plain FromSort steps over it.
    // Two bytes are enough for both elements.
    uint8_t Skip[2];
    Sort.FromSort(Skip);
  }
  EXPECT_TRUE(Sort.SortEmpty());
  Sort.ExitSort();
}

}  // namespace
