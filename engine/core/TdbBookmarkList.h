// An ordered set of record numbers: a full-text hit list, the records a user
// selected, a static filter of a cursor.
//
// The numbers sit in one growable array. Deleting an entry leaves a hole (0)
// so that the positions of the others stay valid while a cursor walks the
// list; Compress squeezes the holes out. Positions 0..Size()-1 are in use,
// holes included, and the last of them always holds a live entry (above 0).
// Indexes outside the used positions raise EListError "List index out of
// bounds (%d)", never touch memory outside the array.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tdb {

class TTdbBitArray;

class TTdbBookmarkList {
 public:
  // Empty; SetCapacity(Capacity).
  explicit TTdbBookmarkList(int32_t Capacity = 0);
  TTdbBookmarkList(const TTdbBookmarkList&) = delete;
  TTdbBookmarkList& operator=(const TTdbBookmarkList&) = delete;

  // Live entries.
  int32_t Count() const { return FCount; }
  // Used positions, holes included.
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }

  // Nothing when the capacity reaches NewCapacity already; otherwise 1024
  // for a list without positions, else NewCapacity.
  void SetCapacity(int32_t NewCapacity);
  // Count and size 0; the capacity stays.
  void Clear();
  // Adds RecNo behind the last used position; a full array doubles (1024
  // positions when it had none).
  void Append(int32_t RecNo);
  // Shifts positions Index.. one up and puts RecNo at Index (0..Size()).
  void InsertAt(int32_t Index, int32_t RecNo);
  // The raw entry at a used position (0 for a hole).
  int32_t GetItem(int32_t Index) const;
  // Stores Value at a used position, keeping Count() and the last-live
  // rule: a live entry made a hole counts as deleted.
  void SetItem(int32_t Index, int32_t Value);

  // Position of RecNo searching from the front; -1 when absent or RecNo < 1.
  int32_t Find(int32_t RecNo) const;
  // First / last live position; -1 when none.
  int32_t FindFirst() const;
  int32_t FindLast() const;
  // Next live position after / before Index; -1 when Index is outside
  // 0..Size()-1 or there is none.
  int32_t FindNext(int32_t Index) const;
  int32_t FindPrev(int32_t Index) const;
  // Live entries before RecNo's position; -1 when absent.
  int32_t FindSequence(int32_t RecNo) const;

  // DeleteAt(Find(RecNo)) when present.
  void Delete(int32_t RecNo);
  // A live entry at a used position becomes a hole; trailing holes are cut
  // off. Anything else is ignored.
  void DeleteAt(int32_t Index);
  // Removes RecNo when present, appends it otherwise.
  void Flip(int32_t RecNo);
  // Moves the live entries together in their order; Size() = Count().
  void Compress();
  // Compress, then ascending order.
  void Sort();
  // Clears, then appends the live entries of Bookmarks in order.
  void CopyFrom(const TTdbBookmarkList& Bookmarks);
  // Clears, then appends i + 1 for every set bit i, in bit order.
  void CopyFromBitArray(const TTdbBitArray& BitArray);
  // Every live entry r whose bit r - 1 is not set becomes a hole.
  void IntersectWithBitArray(const TTdbBitArray& BitArray);
  // Writes the live entries in order; Buffer must hold Count() entries
  // (EListError otherwise).
  void WriteTo(std::span<int32_t> Buffer) const;
  // Capacity = Size().
  void Shrink();

 private:
  void CheckIndex(int32_t Index) const;
  void Grow();
  void CutTrailingHoles();

  int32_t FCount = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  std::vector<int32_t> FData;  // FCapacity entries
};

}  // namespace tdb
