/*
 * Keeps record numbers in one array whose first FSize entries are in use; an entry of 0 or below
 * is a hole. FCount tracks the live entries, so turning a live entry into a hole or back has to
 * adjust it, and methods that may leave a hole at the end finish with CutTrailingHoles. Searches
 * scan from one end and stay below FSize, since the array beyond it may hold stale numbers.
 */
#include "engine/core/TdbBookmarkList.h"

#include <algorithm>

#include "engine/core/TdbBitArray.h"
#include "engine/core/dwExceptions.h"

namespace tdb {

namespace {

constexpr int32_t kFirstCapacity = 1024;

}  // namespace

TTdbBookmarkList::TTdbBookmarkList(int32_t Capacity) {
  SetCapacity(Capacity);
}

void TTdbBookmarkList::SetCapacity(int32_t NewCapacity) {
  if (FCapacity >= NewCapacity) return;
  FCapacity = FCapacity == 0 ? kFirstCapacity : NewCapacity;
  FData.resize(static_cast<size_t>(FCapacity));
}

void TTdbBookmarkList::Clear() {
  FCount = 0;
  FSize = 0;
}

void TTdbBookmarkList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= FSize) dwListIndexError(Index);
}

void TTdbBookmarkList::Grow() {
  if (FSize < FCapacity) return;
  // INT32_MAX / 2 is 1073741823; doubling a capacity above it would overflow int32_t.
  if (FCapacity > INT32_MAX / 2) throw EOutOfMemory(u"Bookmark list too large");
  FCapacity = FCapacity == 0 ? kFirstCapacity : FCapacity * 2;
  FData.resize(static_cast<size_t>(FCapacity));
}

// FCount needs no change here, because holes are never part of it. When the 9 in 5, 0, 9 has just
// been deleted, two steps bring FSize from 3 to 1.
void TTdbBookmarkList::CutTrailingHoles() {
  while (FSize > 0 && FData[FSize - 1] <= 0)
    --FSize;
}

void TTdbBookmarkList::Append(int32_t RecNo) {
  Grow();
  FData[FSize++] = RecNo;
  if (RecNo > 0) ++FCount;
  // A RecNo of 0 or below was stored as a hole in the last position; this takes it off again.
  CutTrailingHoles();
}

void TTdbBookmarkList::InsertAt(int32_t Index, int32_t RecNo) {
  if (Index < 0 || Index > FSize) dwListIndexError(Index);
  Grow();
  // Copies from the back because the ranges overlap and a forward copy would overwrite entries not
  // yet moved. At Index == FSize nothing moves.
  std::copy_backward(FData.begin() + Index, FData.begin() + FSize, FData.begin() + FSize + 1);
  FData[Index] = RecNo;
  ++FSize;
  if (RecNo > 0) ++FCount;
  CutTrailingHoles();
}

int32_t TTdbBookmarkList::GetItem(int32_t Index) const {
  CheckIndex(Index);
  return FData[Index];
}

void TTdbBookmarkList::SetItem(int32_t Index, int32_t Value) {
  CheckIndex(Index);
  // Needs the old entry, so it runs before the store: 7 replaced by 0 gives 0 - 1, a hole replaced
  // by 7 gives 1 - 0.
  FCount += (Value > 0 ? 1 : 0) - (FData[Index] > 0 ? 1 : 0);
  FData[Index] = Value;
  CutTrailingHoles();
}

int32_t TTdbBookmarkList::Find(int32_t RecNo) const {
  if (RecNo <= 0) return -1;
  auto end = FData.begin() + FSize;
  auto it = std::find(FData.begin(), end, RecNo);
  return it == end ? -1 : static_cast<int32_t>(it - FData.begin());
}

int32_t TTdbBookmarkList::FindFirst() const {
  for (int32_t i = 0; i < FSize; ++i)
    if (FData[i] > 0) return i;
  return -1;
}

int32_t TTdbBookmarkList::FindLast() const {
  for (int32_t i = FSize - 1; i >= 0; --i)
    if (FData[i] > 0) return i;
  return -1;
}

int32_t TTdbBookmarkList::FindNext(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index + 1; i < FSize; ++i)
    if (FData[i] > 0) return i;
  return -1;
}

int32_t TTdbBookmarkList::FindPrev(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index - 1; i >= 0; --i)
    if (FData[i] > 0) return i;
  return -1;
}

// Holes are not counted: in 5, 0, 9 the number 9 has position 2 but sequence 1.
int32_t TTdbBookmarkList::FindSequence(int32_t RecNo) const {
  const int32_t pos = Find(RecNo);
  if (pos < 0) return -1;
  return static_cast<int32_t>(
      std::count_if(FData.begin(), FData.begin() + pos, [](int32_t r) { return r > 0; }));
}

void TTdbBookmarkList::Delete(int32_t RecNo) {
  const int32_t pos = Find(RecNo);
  if (pos >= 0) DeleteAt(pos);
}

void TTdbBookmarkList::DeleteAt(int32_t Index) {
  if (Index < 0 || Index >= FSize || FData[Index] <= 0) return;
  FData[Index] = 0;
  --FCount;
  CutTrailingHoles();
}

void TTdbBookmarkList::Flip(int32_t RecNo) {
  const int32_t pos = Find(RecNo);
  if (pos >= 0)
    DeleteAt(pos);
  else
    Append(RecNo);
}

void TTdbBookmarkList::Compress() {
  if (FSize == FCount) return;
  auto end = std::remove_if(FData.begin(), FData.begin() + FSize, [](int32_t r) { return r <= 0; });
  FSize = static_cast<int32_t>(end - FData.begin());
}

void TTdbBookmarkList::Sort() {
  // Holes would otherwise sort to the front, ahead of the live entries.
  Compress();
  std::sort(FData.begin(), FData.begin() + FSize);
}

void TTdbBookmarkList::CopyFrom(const TTdbBookmarkList& Bookmarks) {
  // Clear would empty the source too, so a copy onto itself only closes the holes, as a real copy
  // does.
  if (&Bookmarks == this) {
    Compress();
    return;
  }
  Clear();
  for (int32_t i = 0; i < Bookmarks.FSize; ++i)
    if (Bookmarks.FData[i] > 0) Append(Bookmarks.FData[i]);
}

void TTdbBookmarkList::CopyFromBitArray(const TTdbBitArray& BitArray) {
  Clear();
  const uint8_t* data = BitArray.Data();
  const int32_t bits = BitArray.Length();
  for (int32_t byte = 0; byte < BitArray.MaxBytes() && byte * 8 < bits; ++byte) {
    if (data[byte] == 0) continue;
    for (int32_t bit = 0; bit < 8; ++bit) {
      const int32_t i = byte * 8 + bit;
      // The last byte may reach past Length, and those bits are skipped. Bit 3 of byte 2 is i =
      // 19, record 20.
      if (i < bits && (data[byte] & (1u << bit)) != 0) Append(i + 1);
    }
  }
}

void TTdbBookmarkList::IntersectWithBitArray(const TTdbBitArray& BitArray) {
  for (int32_t i = 0; i < FSize; ++i) {
    if (FData[i] > 0 && !BitArray.TestBit(FData[i] - 1)) {
      FData[i] = 0;
      --FCount;
    }
  }
  CutTrailingHoles();
}

void TTdbBookmarkList::WriteTo(std::span<int32_t> Buffer) const {
  // Checked before the first write, so a Buffer that is too short stays unchanged.
  if (Buffer.size() < static_cast<size_t>(FCount)) dwListIndexError(FCount);
  size_t n = 0;
  for (int32_t i = 0; i < FSize; ++i)
    if (FData[i] > 0) Buffer[n++] = FData[i];
}

void TTdbBookmarkList::Shrink() {
  FCapacity = FSize;
  FData.resize(static_cast<size_t>(FCapacity));
  FData.shrink_to_fit();
}

}  // namespace tdb
