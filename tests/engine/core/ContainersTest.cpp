/*
 * Tests a growing array, a stack and a doubly linked list that store items of a fixed size given
 * at construction and hand them out as untyped pointers. Helpers copy the contents into vectors of
 * Item, so that whole sequences can be compared. The array takes a three-way comparison, while the
 * list's Sort() takes a predicate that says whether the first item belongs after the second. The
 * list has a current node that inserting, deleting and stepping work from; a position equal to
 * Count() means that there is none. Walk() moves that node, so position checks have to come before
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/core/dwContainers.h"
#include "engine/core/dwExceptions.h"

using namespace tdb;

namespace {

// The comparisons look at Key alone but == looks at Tag too, so equal keys in the wrong order
// still make a test fail.
struct Item {
  int32_t Key;
  int32_t Tag;  // tells equal keys apart
  friend bool operator==(const Item&, const Item&) = default;
};

int32_t Ascending(const void* a, const void* b) {
  int32_t x = static_cast<const Item*>(a)->Key;
  int32_t y = static_cast<const Item*>(b)->Key;
  // Compared rather than subtracted, since x - y can overflow for keys far apart.
  return x < y ? -1 : x > y ? 1 : 0;
}

int32_t Descending(const void* a, const void* b) {
  return Ascending(b, a);
}

std::vector<Item> Items(const TDynArray& a) {
  // Relies on the items lying side by side in the memory that List() returns.
  const auto* p = static_cast<const Item*>(a.List());
  return std::vector<Item>(p, p + a.Count());
}

std::vector<int32_t> Keys(const std::vector<Item>& items) {
  std::vector<int32_t> k;
  for (const Item& i : items)
    k.push_back(i.Key);
  return k;
}

// ---------------------------------------------------------------------------
// TDynArray and TdwStack

TEST(Containers, StackPushedPastItsCapacityKeepsEveryItem) {
  // The eleventh push exceeds the capacity of 10 and doubles it to 20; popping then proves that
  // the items survived the move. On the empty stack GetTop() gives null while Pop() raises.
  TdwStack s(10, sizeof(int32_t));
  for (int32_t i = 0; i < 11; ++i) {
    s.Push();
    *static_cast<int32_t*>(s.Top()) = i * 7;
  }
  EXPECT_EQ(s.Count(), 11);
  EXPECT_EQ(s.Capacity(), 20);
  for (int32_t i = 10; i >= 0; --i) {
    EXPECT_EQ(*static_cast<int32_t*>(s.Top()), i * 7);
    s.Pop();
  }
  EXPECT_EQ(s.GetTop(), nullptr);
  EXPECT_THROW(s.Pop(), EListError);
}

TEST(Containers, AppendDoublesTheCapacityWhenFull) {
  // The capacity goes 1, 2, 4 over the three appends, each of which returns the index of its new
  // item. Clear() drops the items but keeps the memory.
  TDynArray a(1, sizeof(Item));
  EXPECT_EQ(a.Append(), 0);
  EXPECT_EQ(a.Append(), 1);
  EXPECT_EQ(a.Append(), 2);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a.Capacity(), 4);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 4);
}

TEST(Containers, InsertAtAndDeleteShiftTheFollowingItems) {
  TDynArray a(2, sizeof(Item));
  for (int32_t k : {1, 2, 3}) {
    Item it{k, 0};
    a.PutItem(a.Append(), &it);
  }
  Item nine{9, 0}, five{5, 0}, zero{0, 0};
  // From 1 2 3 this gives 1 9 2 3, then 1 9 2 3 5, then 0 1 9 2 3 5. Index 4 equals the count at
  // that moment, which is allowed and appends.
  a.InsertAt(1, &nine);
  a.InsertAt(4, &five);
  a.InsertAt(0, &zero);
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{0, 1, 9, 2, 3, 5}));
  a.Delete(2);
  // The first deletion moves the 5 from index 5 to 4, so the second one removes it.
  a.Delete(4);
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{0, 1, 2, 3}));

  Item out{};
  a.GetItem(3, &out);
  EXPECT_EQ(out.Key, 3);
  EXPECT_EQ(static_cast<Item*>(a.GetItemAddr(1))->Key, 1);

  // With four items 4 would be the last valid place to insert but is already too high to read.
  // Refused calls leave the count alone.
  EXPECT_THROW(a.InsertAt(5, &zero), EListError);
  EXPECT_THROW(a.GetItem(4, &out), EListError);
  EXPECT_THROW(a.Delete(-1), EListError);
  EXPECT_EQ(a.Count(), 4);
}

TEST(Containers, SortedInsertKeepsTheArraySorted) {
  // The direction comes from the comparison itself: in both cases a negative result means that the
  // first item stands earlier. Each sort order is therefore paired with the matching function.
  struct Case {
    TDynArraySortOrder Order;
    TDynArrayCompareProc Compare;
  } const cases[] = {{dasoAscending, Ascending}, {dasoDescending, Descending}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Order);
    TDynArray a(1, sizeof(Item));
    a.SetSortOrder(c.Order);
    a.SetCompareProc(c.Compare);
    for (int32_t k : {5, 1, 8, 4, 2, 7, 3, 0, 6}) {
      Item it{k, 0};
      a.Insert(&it);
    }
    std::vector<Item> items = Items(a);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [&](const Item& x, const Item& y) {
      return c.Compare(&x, &y) < 0;
    }));
    for (int32_t k = 0; k <= 8; ++k) {
      Item it{k, 0};
      int32_t index = -1;
      EXPECT_TRUE(a.FindItem(index, &it));
      EXPECT_EQ(items[index].Key, k);
    }
  }
}

TEST(Containers, FindItemGivesThePlaceOfAnAbsentItem) {
  TDynArray a(4, sizeof(Item));
  a.SetSortOrder(dasoAscending);
  a.SetCompareProc(Ascending);
  Item probe{3, 0};
  int32_t index = -1;
  EXPECT_FALSE(a.FindItem(index, &probe));
  EXPECT_EQ(index, 0);
  for (int32_t k : {0, 2, 4, 6}) {
    Item it{k, 0};
    a.Insert(&it);
  }
  // The index given for an absent key is where it would have to be inserted: 3 falls between 2 and
  // 4, so 2, and 7 lies past the end, so 4, the count.
  for (auto [key, place] : {std::pair{-1, 0}, {1, 1}, {3, 2}, {5, 3}, {7, 4}}) {
    probe.Key = key;
    EXPECT_FALSE(a.FindItem(index, &probe));
    EXPECT_EQ(index, place) << key;
  }
}

TEST(Containers, SortedInsertRefusesDuplicatesUnlessAllowed) {
  TDynArray a(4, sizeof(Item));
  a.SetSortOrder(dasoAscending);
  a.SetCompareProc(Ascending);
  for (int32_t k : {1, 2, 3}) {
    Item it{k, 0};
    a.Insert(&it);
  }
  Item again{2, 9};
  try {
    a.Insert(&again);
    FAIL() << "no error raised";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Duplicates not allowed.");
  }
  EXPECT_EQ(a.Count(), 3);

  a.SetDuplicates(true);
  a.Insert(&again);
  // Only keys are compared, so the test does not fix on which side of the old 2 the new one lands.
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{1, 2, 2, 3}));
}

TEST(Containers, UnsortedArrayInsertsAtTheEndAndSearchesLinearly) {
  TDynArray a(4, sizeof(Item));
  // No sort order is set, so Insert() appends. For an absent item IndexOf() gives -1, but
  // FindItem() gives the count, 3, as the place to insert. Of two equal keys the first is found.
  a.SetCompareProc(Ascending);
  for (Item it : {Item{3, 0}, Item{1, 1}, Item{3, 2}})
    a.Insert(&it);
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{3, 1, 3}));
  Item probe{3, 0};
  EXPECT_EQ(a.IndexOf(&probe), 0);
  int32_t index = -1;
  probe.Key = 1;
  EXPECT_TRUE(a.FindItem(index, &probe));
  EXPECT_EQ(index, 1);
  probe.Key = 7;
  EXPECT_EQ(a.IndexOf(&probe), -1);
  EXPECT_FALSE(a.FindItem(index, &probe));
  EXPECT_EQ(index, 3);
}

TEST(Containers, SetCapacityNeverDropsItems) {
  TDynArray a(8, sizeof(Item));
  for (int32_t k = 0; k < 5; ++k) {
    Item it{k, 0};
    a.PutItem(a.Append(), &it);
  }
  a.SetCapacity(2);
  // A request below the count is raised to the count, here from 2 to 5.
  EXPECT_EQ(a.Capacity(), 5);
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  a.SetCapacity(100);
  EXPECT_EQ(Keys(Items(a)), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// TDoubleLinkedList

void Add(TDoubleLinkedList& l, std::initializer_list<int32_t> keys) {
  // Insert() places an item before the current node, or at the end if there is none, and the
  // current node stays the same. Keys therefore land in the order given.
  for (int32_t k : keys) {
    Item it{k, 0};
    l.Insert(&it);
  }
}

int32_t CurrentKey(const TDoubleLinkedList& l) {
  // Needs a current node, as Data() is null without one.
  return static_cast<const Item*>(l.Data())->Key;
}

// The items from first to last; also checks that the backward links give
// the same order.
std::vector<Item> Walk(TDoubleLinkedList& l) {
  // Stepping past either end leaves no current node, which ends each loop. The caller's position
  // is lost: afterwards the list has no current node.
  std::vector<Item> forward, backward;
  for (l.First(); l.Data(); l.Next())
    forward.push_back(*static_cast<Item*>(l.Data()));
  for (l.Last(); l.Data(); l.Previous())
    backward.push_back(*static_cast<Item*>(l.Data()));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), l.Count());
  return forward;
}

TEST(Containers, ListInsertIntoEmptyListLeavesNoCurrentNode) {
  TDoubleLinkedList l(sizeof(Item));
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Position(), 0);
  Add(l, {42});
  EXPECT_FALSE(l.Empty());
  EXPECT_EQ(l.Count(), 1);
  // Position 1 equals the count, so there is no current node until First() is called.
  EXPECT_EQ(l.Position(), 1);
  EXPECT_EQ(l.Data(), nullptr);
  l.First();
  EXPECT_EQ(CurrentKey(l), 42);
  EXPECT_EQ(l.Position(), 0);
}

TEST(Containers, ListInsertGoesBeforeTheCurrentNode) {
  TDoubleLinkedList l(sizeof(Item));
  Add(l, {1, 2, 3});
  // The 9 goes before the 2, which stays current and moves from position 1 to 2. In the same way
  // the 0 pushes the current 1 from position 0 to 1.
  l.SetPosition(1);
  Add(l, {9});
  EXPECT_EQ(CurrentKey(l), 2);
  EXPECT_EQ(l.Position(), 2);
  l.First();
  Add(l, {0});
  EXPECT_EQ(CurrentKey(l), 1);
  EXPECT_EQ(l.Position(), 1);
  EXPECT_EQ(Keys(Walk(l)), (std::vector<int32_t>{0, 1, 9, 2, 3}));
}

TEST(Containers, ListDeletingTheLastNodeLeavesNoCurrentAndNextWraps) {
  TDoubleLinkedList l(sizeof(Item));
  Add(l, {1, 2, 3, 4});
  l.SetPosition(1);
  // Deleting makes the following node current at the same position. After the last node none
  // follows, so the position becomes the count, a further Delete() raises, and Next() starts again
  // at the first node.
  l.Delete();
  EXPECT_EQ(CurrentKey(l), 3);
  EXPECT_EQ(l.Position(), 1);

  l.Last();
  l.Delete();
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_THROW(l.Delete(), EListError);
  l.Next();
  EXPECT_EQ(CurrentKey(l), 1);
  EXPECT_EQ(l.Position(), 0);
  EXPECT_EQ(Keys(Walk(l)), (std::vector<int32_t>{1, 3}));

  l.First();
  l.Delete();
  l.Delete();
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Position(), 0);
}

TEST(Containers, ListPreviousFromTheFirstNodeLeavesNoCurrentAndFromNoneGoesToTheLast) {
  TDoubleLinkedList l(sizeof(Item));
  Add(l, {1, 2, 3});
  l.First();
  // The mirror image of Next(): one step before the first node gives no current node, at position
  // 3, and a further step reaches the last.
  l.Previous();
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Position(), 3);
  l.Previous();
  EXPECT_EQ(CurrentKey(l), 3);
  EXPECT_EQ(l.Position(), 2);
}

TEST(Containers, ListSetPositionStepsBothWaysAndRefusesPositionsOutsideTheList) {
  TDoubleLinkedList l(sizeof(Item));
  for (int32_t k = 0; k < 10; ++k)
    Add(l, {k * 10});
  // Goes forward and back, to both ends, and into and out of position 10, where no node is
  // current. The refused positions afterwards leave it at 1.
  for (int32_t pos : {5, 2, 9, 10, 3, 0, 8, 10, 1}) {
    l.SetPosition(pos);
    EXPECT_EQ(l.Position(), pos);
    if (pos == 10)
      EXPECT_EQ(l.Data(), nullptr);
    else
      EXPECT_EQ(CurrentKey(l), pos * 10);
  }
  EXPECT_THROW(l.SetPosition(11), EListError);
  EXPECT_THROW(l.SetPosition(-1), EListError);
  EXPECT_EQ(l.Position(), 1);
}

TEST(Containers, ListSortIsStable) {
  TDoubleLinkedList l(sizeof(Item));
  for (Item it : {Item{3, 0}, Item{1, 'a'}, Item{2, 0}, Item{1, 'b'}})
    l.Insert(&it);
  l.Sort([](const void* a, const void* b) {
    return static_cast<const Item*>(a)->Key > static_cast<const Item*>(b)->Key;
  });
  // Sorting makes the first node current. The two items with key 1 must keep their order, which
  // only their tags show.
  EXPECT_EQ(l.Position(), 0);
  EXPECT_EQ(CurrentKey(l), 1);
  EXPECT_EQ(Walk(l), (std::vector<Item>{{1, 'a'}, {1, 'b'}, {2, 0}, {3, 0}}));
}

TEST(Containers, ListSortAgreesWithStableSortForManySizes) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int32_t n : {0, 1, 2, 3, 5, 8, 13, 31, 64, 100, 1001}) {
    SCOPED_TRACE(n);
    TDoubleLinkedList l(sizeof(Item));
    std::vector<Item> expected;
    for (int32_t i = 0; i < n; ++i) {
      // There are n / 3 + 1 possible keys, so most sizes repeat keys: 100 items share the keys 0
      // to 33. The tag is the insertion number, which makes each item unique and shows up unstable
      // sorting. The fixed seed repeats the same lists in each run.
      Item it{static_cast<int32_t>(next() >> 16) % (n / 3 + 1), i};
      l.Insert(&it);
      expected.push_back(it);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& a, const Item& b) { return a.Key < b.Key; });
    l.Sort([](const void* a, const void* b) {
      return static_cast<const Item*>(a)->Key > static_cast<const Item*>(b)->Key;
    });
    EXPECT_EQ(Walk(l), expected);
  }
}

TEST(Containers, ListSortThatThrowsLeavesTheOrderUnchanged) {
  TDoubleLinkedList l(sizeof(Item));
  // 37 and 100 have no common factor, so this yields each key from 0 to 99 once, in mixed order.
  for (int32_t k = 0; k < 100; ++k)
    Add(l, {(k * 37) % 100});
  const std::vector<Item> before = Walk(l);
  // Set after Walk(), which leaves no current node. The failed sort must keep this position as
  // well as the order.
  l.SetPosition(17);
  int calls = 0;
  EXPECT_THROW(l.Sort([&](const void* a, const void* b) {
    // The sort must get as far as a 150th comparison, or nothing is thrown and the test fails.
    if (++calls == 150) throw std::runtime_error("compare failed");
    return static_cast<const Item*>(a)->Key > static_cast<const Item*>(b)->Key;
  }),
               std::runtime_error);
  EXPECT_EQ(l.Position(), 17);
  EXPECT_EQ(CurrentKey(l), before[17].Key);
  EXPECT_EQ(Walk(l), before);
}

TEST(Containers, ListClearEmptiesTheList) {
  TDoubleLinkedList l(sizeof(Item));
  Add(l, {1, 2, 3});
  l.SetPosition(1);
  l.Clear();
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Position(), 0);
  EXPECT_EQ(l.Data(), nullptr);
  // A cleared list must take new items as a fresh one does.
  Add(l, {4});
  EXPECT_EQ(Keys(Walk(l)), (std::vector<int32_t>{4}));
}

}  // namespace
