/*
 * Pins how TTdbBookmarkList behaves as an ordered list of int32 record numbers in which 0 marks a
 * hole. The tests fill a list, change it, and compare two views of it: Positions shows the used
 * range with its holes, while Count covers the live entries. A hole in the middle stays, so later
 * entries keep their positions, but holes at the end are cut off. Positions start at 0 and a
 * failed search gives -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbBookmarkList.h"
#include "engine/core/dwExceptions.h"

using namespace tdb;

namespace {

// The used positions, holes included.
std::vector<int32_t> Positions(const TTdbBookmarkList& L) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < L.Size(); ++i)
    out.push_back(L.GetItem(i));
  return out;
}

void AppendAll(TTdbBookmarkList& L, std::initializer_list<int32_t> RecNos) {
  for (int32_t r : RecNos)
    L.Append(r);
}

TEST(BookmarkList, DeleteLeavesHolesAndCutsTrailingOnes) {
  TTdbBookmarkList list;
  AppendAll(list, {7, 3, 9});
  list.Delete(3);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{7, 0, 9}));
  EXPECT_EQ(list.Count(), 2);
  // The list is 7, hole, 9. FindNext and FindPrev step over the hole, while FindSequence counts
  // the live entries ahead of a record, so 9 sits at position 2 but has sequence 1.
  EXPECT_EQ(list.FindNext(0), 2);
  EXPECT_EQ(list.FindPrev(2), 0);
  EXPECT_EQ(list.FindSequence(9), 1);
  EXPECT_EQ(list.Find(3), -1);
  // Position 2 becomes a trailing hole, and cutting it exposes the older hole at position 1, which
  // goes too.
  list.Delete(9);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{7}));
  list.Delete(9);  // absent: nothing
  list.DeleteAt(5);
  EXPECT_EQ(list.Count(), 1);
}

TEST(BookmarkList, Searches) {
  TTdbBookmarkList list;
  AppendAll(list, {4, 8, 15, 16});
  // After both deletes the positions are 0, 8, 0, 16; the expected values below refer to this
  // state.
  list.Delete(4);
  list.Delete(15);
  struct Case {
    const char* What;
    int32_t Got, Want;
  } cases[] = {
      {"FindFirst skips a leading hole", list.FindFirst(), 1},
      {"FindLast", list.FindLast(), 3},
      {"FindNext over a hole", list.FindNext(1), 3},
      {"FindNext at the end", list.FindNext(3), -1},
      {"FindNext before the start", list.FindNext(-1), -1},
      {"FindNext beyond the size", list.FindNext(4), -1},
      {"FindPrev to the first live", list.FindPrev(3), 1},
      {"FindPrev before any live", list.FindPrev(1), -1},
      {"Find of 0 is never a hole", list.Find(0), -1},
      {"Find of a negative", list.Find(-8), -1},
      {"FindSequence", list.FindSequence(16), 1},
      {"FindSequence absent", list.FindSequence(4), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Got, c.Want) << c.What;
  TTdbBookmarkList empty;
  EXPECT_EQ(empty.FindFirst(), -1);
  EXPECT_EQ(empty.FindLast(), -1);
}

TEST(BookmarkList, FlipTwiceLeavesTheList) {
  TTdbBookmarkList list;
  AppendAll(list, {1, 2});
  // Flip appends an absent record and deletes a present one. Here 5 was last, so its hole is cut
  // at once.
  list.Flip(5);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{1, 2, 5}));
  list.Flip(5);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list.Count(), 2);
}

TEST(BookmarkList, CompressAndSort) {
  TTdbBookmarkList list;
  AppendAll(list, {9, 5, 7, 3});
  list.Delete(5);
  // Sorting drops the hole left by 5, so the size falls from 4 to 3.
  list.Sort();
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{3, 7, 9}));
  EXPECT_EQ(list.Size(), 3);

  // Duplicates and a long run sort too.
  TTdbBookmarkList many;
  // i % 1500 runs through 0 to 1499 twice, so each value from 3000 down to 1501 occurs two times.
  for (int32_t i = 0; i < 3000; ++i)
    many.Append(3000 - i % 1500);
  many.Sort();
  std::vector<int32_t> got = Positions(many);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(got.size(), 3000u);
  EXPECT_EQ(got.front(), 1501);
}

TEST(BookmarkList, InsertAt) {
  TTdbBookmarkList list;
  AppendAll(list, {1, 3});
  list.InsertAt(1, 2);
  // Position 3 equals the size at this point, so the insert acts as an append.
  list.InsertAt(3, 4);
  list.InsertAt(0, 9);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{9, 1, 2, 3, 4}));
  EXPECT_EQ(list.Count(), 5);
}

TEST(BookmarkList, GrowthAndCapacity) {
  // The argument 5000 does not become the starting capacity.
  TTdbBookmarkList fresh(5000);
  EXPECT_EQ(fresh.Capacity(), 1024) << "a fresh list starts with 1024 positions";
  for (int32_t i = 1; i <= 1024; ++i)
    fresh.Append(i);
  EXPECT_EQ(fresh.Capacity(), 1024);
  fresh.Append(1025);
  EXPECT_EQ(fresh.Capacity(), 2048);
  fresh.SetCapacity(5000);
  EXPECT_EQ(fresh.Capacity(), 5000);
  // A request below the current capacity changes nothing; Shrink is what lowers it, to the 1025
  // used positions. Clear then empties the list but keeps the capacity.
  fresh.SetCapacity(10);
  EXPECT_EQ(fresh.Capacity(), 5000);
  fresh.Shrink();
  EXPECT_EQ(fresh.Capacity(), 1025);
  fresh.Clear();
  EXPECT_EQ(fresh.Size(), 0);
  EXPECT_EQ(fresh.Capacity(), 1025);
  TTdbBookmarkList none;
  EXPECT_EQ(none.Capacity(), 0);
  none.Append(1);
  EXPECT_EQ(none.Capacity(), 1024);
}

TEST(BookmarkList, ReadsAndWritesOutsideTheUsedPositionsAreRefused) {
  TTdbBookmarkList list(10);
  AppendAll(list, {5, 6});
  EXPECT_THROW(list.GetItem(2), EListError) << "inside the capacity, beyond the size";
  EXPECT_THROW(list.GetItem(-1), EListError);
  EXPECT_THROW(list.SetItem(2, 1), EListError);
  // The size is 2, so inserting at 2 would append, but 3 would leave a gap.
  EXPECT_THROW(list.InsertAt(3, 1), EListError);
  EXPECT_THROW(list.InsertAt(-1, 1), EListError);
  std::vector<int32_t> small(1);
  EXPECT_THROW(list.WriteTo(small), EListError);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{5, 6}));
}

TEST(BookmarkList, SetItemKeepsCountAndLastLiveEntry) {
  TTdbBookmarkList list;
  AppendAll(list, {5, 6, 7});
  // Writing 0 makes a live entry a hole and lowers Count; writing 4 over that hole raises it
  // again. A 0 in the last position shortens the list.
  list.SetItem(0, 0);
  EXPECT_EQ(list.Count(), 2);
  list.SetItem(0, 4);
  EXPECT_EQ(list.Count(), 3);
  list.SetItem(2, 0);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(list.Count(), 2);
}

TEST(BookmarkList, CopiesAndWriteTo) {
  TTdbBookmarkList source;
  AppendAll(source, {3, 4, 5});
  source.Delete(4);
  TTdbBookmarkList copy;
  // The old entry 99 shows that CopyFrom replaces the contents instead of adding to them.
  AppendAll(copy, {99});
  copy.CopyFrom(source);
  EXPECT_EQ(Positions(copy), (std::vector<int32_t>{3, 5}));
  // Two slots are enough for three used positions, because WriteTo leaves the hole out.
  std::vector<int32_t> out(2);
  source.WriteTo(out);
  EXPECT_EQ(out, (std::vector<int32_t>{3, 5}));
}

TEST(BookmarkList, BitArrays) {
  TTdbBitArray bits(20, false);
  // Bit i stands for record i + 1, so bits 0, 7, 8 and 19 give records 1, 8, 9 and 20.
  for (int32_t i : {0, 7, 8, 19})
    bits.SetBit(i);
  TTdbBookmarkList list;
  list.CopyFromBitArray(bits);
  EXPECT_EQ(Positions(list), (std::vector<int32_t>{1, 8, 9, 20}));

  TTdbBookmarkList other;
  AppendAll(other, {20, 2, 9, 500, 3});
  // Records 2 and 3 map to the clear bits 1 and 2. The hole from 2 stays because 9 follows it.
  other.IntersectWithBitArray(bits);
  EXPECT_EQ(Positions(other), (std::vector<int32_t>{20, 0, 9}))
      << "record 500 lies beyond the bits: out, and the trailing holes are cut";
  EXPECT_EQ(other.Count(), 2);
}

}  // namespace
