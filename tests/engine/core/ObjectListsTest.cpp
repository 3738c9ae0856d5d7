/*
 * Checks the engine's basic building blocks: object lists, the critical section, the memory
 * stream, GUID comparison, preconditions, and conversion between UTF-8 and UTF-16. The list tests
 * put in Tracked items whose destructors write their ids to a shared vector, so that both the fact
 * and the order of freeing can be compared. That vector has to be declared before the list and the
 * items, because it must outlive them. The tests share no fixture and do not depend on each
 * other's order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"

using namespace tdb;

namespace {

// Records the order in which items are destroyed.
struct Tracked {
  Tracked(int id, std::vector<int>* log) : Id(id), Log(log) {}
  ~Tracked() { Log->push_back(Id); }
  int Id;
  std::vector<int>* Log;
};

TEST(ObjectLists, OwningListFreesWhatItDrops) {
  std::vector<int> freed;
  {
    TdwObjectList<Tracked> list(true);
    for (int i = 1; i <= 5; ++i)
      list.Add(std::make_unique<Tracked>(i, &freed));
    list.Delete(0);  // frees 1
    EXPECT_EQ(freed, (std::vector<int>{1}));
    list.SetItem(0, new Tracked(20, &freed));  // frees 2
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    // The slots now hold 20, 3, 4, 5; keeping two leaves 20 and 3.
    list.SetCount(2);  // drops 5 then 4, last first
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 5, 4}));
    list.SetCount(4);  // nil slots
    EXPECT_EQ(list.GetItem(3), nullptr);
  }
  // Destruction frees the rest first to last: 20, 3.
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 5, 4, 20, 3}));
}

TEST(ObjectLists, RemoveAndExtractOfAbsentItems) {
  std::vector<int> freed;
  TdwObjectList<Tracked> list(true);
  list.Add(std::make_unique<Tracked>(1, &freed));
  Tracked outsider(99, &freed);
  EXPECT_EQ(list.Remove(&outsider), -1);
  // Extract hands back the pointer it was given even when the list does not hold it, so its result
  // does not tell whether the item was there; Remove does, with -1.
  EXPECT_EQ(list.Extract(&outsider), &outsider);
  EXPECT_TRUE(freed.empty());

  Tracked* first = list.GetItem(0);
  EXPECT_EQ(list.Extract(first), first);  // not freed
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(freed.empty());
  // Extract passed ownership to the caller, who has to free the item.
  delete first;
}

TEST(ObjectLists, NonOwningListLeavesItemsAlone) {
  std::vector<int> freed;
  Tracked a(1, &freed), b(2, &freed);
  {
    // With false the list must not delete: the items are locals, and neither Clear nor the list's
    // destructor may destroy them.
    TdwObjectList<Tracked> list(false);
    list.Add(&a);
    list.Insert(0, &b);
    EXPECT_EQ(list.IndexOf(&a), 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list[0], &a);
    list.Clear();
  }
  EXPECT_TRUE(freed.empty());
}

TEST(ObjectLists, IndexOutOfRangeRaisesListError) {
  TdwObjectList<Tracked> list(true);
  EXPECT_THROW(list.GetItem(0), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Insert(1, nullptr), EListError);
}

TEST(ObjectLists, SynchronizedListFromSeveralThreads) {
  {
    TdwSynchronizedObjectList<int> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        // Four threads times 1000 items make 4000; an Add that lost its update to another thread
        // would leave fewer.
        for (int i = 0; i < 1000; ++i)
          list.Add(std::make_unique<int>(i));
      });
    for (auto& th : threads)
      th.join();
    EXPECT_EQ(list.GetCount(), 4000);
    list.Acquire();  // nests with the operation's own lock
    list.Delete(0);
    list.Release();
    EXPECT_EQ(list.Count(), 3999);
  }
}

TEST(ObjectLists, CriticalSectionIsReentrant) {
  TdwCriticalSection cs;
  cs.Enter(false);
  EXPECT_TRUE(cs.TryEnter(true));
  cs.Leave(true);
  // Starts as true so that the false below can come only from the failed TryEnter.
  bool otherGotIt = true;
  // Has to run on another thread, since the owner itself gets in again.
  std::thread([&] { otherGotIt = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);
  cs.Leave(false);
  std::thread([&] {
    otherGotIt = cs.TryEnter();
    if (otherGotIt) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(ObjectLists, MemoryStreamGrowsInPagesAndReadsToTheEnd) {
  TdwMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0);
  uint8_t b = 7;
  EXPECT_EQ(s.Write(&b, 1), 1);
  EXPECT_EQ(s.Capacity(), 4096);
  std::vector<uint8_t> block(4095, 1);
  s.Write(block.data(), 4095);  // ends exactly at the capacity
  EXPECT_EQ(s.Capacity(), 4096);
  EXPECT_EQ(s.GetSize(), 4096);
  s.Write(&b, 1);
  EXPECT_EQ(s.Capacity(), 8192);

  uint8_t out[32];
  EXPECT_EQ(s.Read(out, 8), 0);  // at the end
  s.Seek(100, 2);
  EXPECT_EQ(s.Read(out, 8), 0);  // beyond the end
  // The size is 4097, so the position becomes 4095 and only two of the eight bytes asked for are
  // left.
  s.Seek(-2, 2);
  EXPECT_EQ(s.Read(out, 8), 2);
  EXPECT_EQ(s.Seek(0, 7), s.GetPosition());  // unknown origin leaves position

  s.SetSize(10);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.Capacity(), 8192);  // never shrinks
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out, 1), 1);
  EXPECT_EQ(out[0], 7);
  // Unlike Read, which returns a short count, ReadBuffer raises when it cannot fill the request: 9
  // bytes are left and 20 are asked for.
  EXPECT_THROW(s.ReadBuffer(out, 20), EReadError);
}

TEST(ObjectLists, MemoryStreamTakesOverAndDetachesBuffers) {
  // The stream owns this block until DetachMemory; after that the test frees it, with free to
  // match malloc.
  void* block = std::malloc(16);
  std::memset(block, 3, 16);
  TdwMemoryStream s(block, 16);
  EXPECT_EQ(s.GetSize(), 16);
  EXPECT_EQ(s.Capacity(), 16);
  // Read before the detach, after which Memory() gives null and the block could no longer be
  // reached through the stream.
  void* taken = s.Memory();
  s.DetachMemory();
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(static_cast<uint8_t*>(taken)[15], 3);
  std::free(taken);
}

TEST(ObjectLists, GuidOrder) {
  auto guid = [](uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
    TGUID g;
    g.D1 = d1;
    g.D2 = d2;
    g.D3 = d3;
    int i = 0;
    for (uint8_t b : d4)
      g.D4[i++] = b;
    return g;
  };
  struct Case {
    TGUID a, b;
    int expected;
  };
  // D1 decides before D2, D3 and D4, and D3 before D4: in the third row 2 against 1 outweighs the
  // nines behind it.
  const Case cases[] = {
      {dwNullGuid(), dwNullGuid(), 0},
      {dwNullGuid(), dwAllOnesGuid(), -1},
      {guid(2, 0, 0, {}), guid(1, 9, 9, {9}), 1},
      {guid(1, 1, 2, {}), guid(1, 1, 1, {9}), 1},
      // Byte 9 (D4[1]) is the high byte of the 16-bit value of bytes 8 and 9.
      {guid(0, 0, 0, {0xFF, 0x00}), guid(0, 0, 0, {0x00, 0x01}), -1},
      // Differences in byte 9 and byte 15: byte 9 decides.
      {guid(0, 0, 0, {0, 1, 0, 0, 0, 0, 0, 0}), guid(0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}), 1},
      // Among bytes 10..15, byte 15 comes first.
      {guid(0, 0, 0, {0, 0, 9, 0, 0, 0, 0, 1}), guid(0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dwCompareGuids(c.a, c.b), c.expected);
    EXPECT_EQ(dwCompareGuids(c.b, c.a), -c.expected);
  }
}

TEST(ObjectLists, RequireAndErrorPart) {
  EXPECT_NO_THROW(dwRequire(true, u"x"));
  try {
    dwRequire(false, u"Invalid time stamp in CompareTimeStamps");
    FAIL();
  } catch (const EdwPreconditionFailed& e) {
    EXPECT_EQ(e.Message(), u"Invalid time stamp in CompareTimeStamps");
  }
  EXPECT_EQ(dwErrorPart(-5), -5);
  EXPECT_EQ(dwErrorPart(5), 0);
}

TEST(ObjectLists, Utf8RoundTripAndDamage) {
  std::u16string text = u"Árvíztűrő tükörfúrógép \U0001F600";
  EXPECT_EQ(dwUtf8ToUtf16(dwUtf16ToUtf8(text)), text);
  EXPECT_EQ(dwUtf8ToUtf16("a\xC3"), u"a\uFFFD");            // truncated
  // Both bytes of the overlong form are replaced singly, giving two U+FFFD, while z survives.
  EXPECT_EQ(dwUtf8ToUtf16("\xC0\x80z"), u"\uFFFD\uFFFDz");  // overlong
  EXPECT_EQ(dwUtf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");      // lone surrogate
}

// A damaged sequence at the end of a name is one U+FFFD; the characters that
// follow the damage are kept, as they are in the middle of a text.
TEST(ObjectLists, Utf8DamageKeepsTheCharactersBehindIt) {
  struct Case {
    std::string_view Bytes;
    std::u16string_view Text;
  };
  // The literals are split because a hex escape takes in all hex digits that follow: "\xE2A" would
  // swallow the A. The sequences cut off by the end of the text give one U+FFFD whether they had
  // two bytes or three, whereas F0 9F before an A gives two.
  for (const Case& c : std::vector<Case>{{"\xE2"
                                          "A",
                                          u"\uFFFDA"},
                                         {"\xE2"
                                          "AB",
                                          u"\uFFFDAB"},
                                         {"\xF0\x9F"
                                          "A",
                                          u"\uFFFD\uFFFDA"},
                                         {"\xF0\x9F\x98", u"\uFFFD"},
                                         {"x\xC3"
                                          "\n",
                                          u"x\uFFFD\n"},
                                         {"\xE2\x82", u"\uFFFD"}}) {
    SCOPED_TRACE(std::string(c.Bytes));
    EXPECT_EQ(dwUtf8ToUtf16(c.Bytes), c.Text);
  }
}

}  // namespace
