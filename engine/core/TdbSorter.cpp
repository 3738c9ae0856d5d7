/*
 * Keeps copies of items in chunks of raw memory, sorts them by relinking their headers and reads
 * them back through a cursor. Appending links an element by Next, SortStart rebuilds the Rest
 * links from that order and sorts them, and the reads follow Rest. Inner sorts allocate behind the
 * outer sort's elements in the same chunks, so sorts must end in the reverse order of their start.
 * InitSort and ExitSort pair up through the byte stack, one popping exactly what the other pushed.
 */
#include "engine/core/TdbSorter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbStack.h"

namespace tdb {

namespace {

constexpr size_t kFirstChunk = size_t{4} << 10;
constexpr size_t kLargestChunk = size_t{1} << 20;
// The size field is a signed 16-bit value: 16382 units take 2 + 2 * 16382 = 32766 bytes, and one
// more would overflow it.
constexpr size_t kMaxWStrUnits = (INT16_MAX - 2) / 2;

[[noreturn]] void RaiseSorter(const char16_t* What) {
  TdbRaise(kTdbeValueOutOfRange, std::u16string_view(What));
}

struct TMergeContext {
  const TCompareFunction& Less;
  void* SortVar;
  const uint16_t* Options;
  bool Unique;  // scratch flag for the comparison
};

// Sorts the list through Rest: deals it alternately into A (1st, 3rd, ...)
// and B (2nd, 4th, ...), sorts both and merges them, taking B's head only
// when it sorts strictly before A's.
TTdbSortElement* MergeSort(TTdbSortElement* List, TMergeContext& Ctx) {
  if (!List || !List->Rest) return List;
  TTdbSortElement* A = nullptr;
  TTdbSortElement* B = nullptr;
  TTdbSortElement** TailA = &A;
  TTdbSortElement** TailB = &B;
  bool ToA = true;
  for (TTdbSortElement* E = List; E;) {
    TTdbSortElement* Following = E->Rest;
    // Tail refers to the chosen list's own tail pointer, so assigning to it below moves that
    // list's end on.
    TTdbSortElement**& Tail = ToA ? TailA : TailB;
    *Tail = E;
    Tail = &E->Rest;
    ToA = !ToA;
    E = Following;
  }
  *TailA = nullptr;
  *TailB = nullptr;

  A = MergeSort(A, Ctx);
  B = MergeSort(B, Ctx);

  TTdbSortElement* Head = nullptr;
  TTdbSortElement** Tail = &Head;
  while (A && B) {
    // Taken refers to A or B itself, so advancing it removes the head from that list. Tail must
    // take the address of the head's Rest before that, or it would point into the following
    // element.
    TTdbSortElement*& Taken =
        Ctx.Less(B->Inhalt(), A->Inhalt(), Ctx.SortVar, Ctx.Options, Ctx.Unique) ? B : A;
    *Tail = Taken;
    Tail = &Taken->Rest;
    Taken = Taken->Rest;
  }
  *Tail = A ? A : B;
  return Head;
}

}  // namespace

TTdbSorter::TTdbSorter(TTdbStack* Stack) : FStack(Stack), SortVar(&SortList) {}

TTdbSorter::~TTdbSorter() = default;

TTdbSorter::TSortMark TTdbSorter::CurrentMark() const {
  return {FChunks.size(), FUsed};
}

// Mark must come from CurrentMark at a time when the chunks up to it already existed. With the
// mark {1, 4000} and three chunks in use, two are freed and the next element starts at byte 4000
// of the first. Elements need no destructor, so dropping the bytes is enough.
void TTdbSorter::ReleaseTo(const TSortMark& Mark) {
  if (Mark.Chunks < FChunks.size())
    FChunks.erase(FChunks.begin() + static_cast<std::ptrdiff_t>(Mark.Chunks), FChunks.end());
  FUsed = Mark.Used;
}

TTdbSortElement* TTdbSorter::NewElement(int16_t Size) {
  constexpr size_t Align = alignof(TTdbSortElement);
  // Rounded up so that the next header is aligned: with a 24-byte header and alignment 8, an item
  // of 5 bytes takes 32.
  const size_t Bytes =
      (sizeof(TTdbSortElement) + static_cast<size_t>(Size) + Align - 1) & ~(Align - 1);
  if (FChunks.empty() || FChunks.back().Size - FUsed < Bytes) {
    const size_t Grown =
        FChunks.empty() ? kFirstChunk : std::min(2 * FChunks.back().Size, kLargestChunk);
    // An item larger than the planned chunk gets a chunk of its exact size. Growing the vector
    // moves only the owning pointers, so elements already linked keep their addresses.
    const size_t ChunkSize = std::max(Grown, Bytes);
    FChunks.push_back({std::make_unique_for_overwrite<std::byte[]>(ChunkSize), ChunkSize});
    FUsed = 0;
  }
  std::byte* Place = FChunks.back().Data.get() + FUsed;
  FUsed += Bytes;
  auto* E = ::new (static_cast<void*>(Place)) TTdbSortElement{nullptr, nullptr, Size};
  if (SortList.Ende)
    SortList.Ende->Next = E;
  else
    SortList.Start = E;
  SortList.Ende = E;
  return E;
}

void TTdbSorter::InitSort() {
  if (FStack) {
    FStack->Push(&SortList, sizeof(SortList));
    FStack->Push(&SortVar, sizeof(SortVar));
    const uint8_t Error = FSortError ? 1 : 0;
    FStack->Push(&Error, 1);
  } else {
    // Nothing keeps the running sort: it ends here.
    ClearSort();
  }
  SortList = SList{};
  // Taken after the outer sort's last element, so clearing the new sort cannot release the outer
  // one's items.
  SortList.Base = CurrentMark();
  FSortError = false;
  SortVar = &SortList;
}

void TTdbSorter::ToSort(const void* V, int16_t Size) {
  // Checked before an element is linked, as a negative size would turn into a huge one in the
  // size_t casts.
  if (Size < 0) RaiseSorter(u"ToSort: negative item size");
  TTdbSortElement* E = NewElement(Size);
  if (Size > 0) std::memcpy(E->Inhalt(), V, static_cast<size_t>(Size));
}

void TTdbSorter::WStrToSort(std::u16string_view WStr) {
  if (WStr.size() > kMaxWStrUnits) RaiseSorter(u"WStrToSort: string too long");
  const uint16_t N = static_cast<uint16_t>(WStr.size());
  TTdbSortElement* E = NewElement(static_cast<int16_t>(2 + 2 * N));
  std::memcpy(E->Inhalt(), &N, 2);
  if (N > 0) std::memcpy(E->Inhalt() + 2, WStr.data(), 2 * size_t{N});
}

void TTdbSorter::SortStart(TCompareFunction Less, uint16_t Options) {
  if (!Less) RaiseSorter(u"SortStart: no comparison");
  // Next still holds the insertion order after a sort, so SortStart can run again, with items
  // added or another comparison.
  for (TTdbSortElement* E = SortList.Start; E; E = E->Next)
    E->Rest = E->Next;
  SortList.Anfang = nullptr;
  SortList.Aktuell = nullptr;
  TMergeContext Ctx{Less, SortVar, &Options, false};
  // Only a completed sort becomes readable: a comparison that throws leaves
  // the Rest links half merged.
  TTdbSortElement* Sorted = MergeSort(SortList.Start, Ctx);
  SortList.Anfang = Sorted;
  SortList.Aktuell = Sorted;
}

int16_t TTdbSorter::FromSort(void* V) {
  TTdbSortElement* E = SortList.Aktuell;
  if (!E) {
    FSortError = true;
    return -1;
  }
  if (E->Size > 0) std::memcpy(V, E->Inhalt(), static_cast<size_t>(E->Size));
  SortList.Aktuell = E->Rest;
  return E->Size;
}

int16_t TTdbSorter::FromSort(std::span<std::byte> V) {
  // With no item left the check is skipped and the call below sets the error flag.
  if (SortList.Aktuell && static_cast<size_t>(SortList.Aktuell->Size) > V.size())
    RaiseSorter(u"FromSort: the item is larger than the buffer");
  return FromSort(static_cast<void*>(V.data()));
}

void TTdbSorter::WStrFromSort(std::u16string& WStr) {
  TTdbSortElement* E = SortList.Aktuell;
  if (!E) {
    FSortError = true;
    return;
  }
  uint16_t N = 0;
  // The length is read only once the item is known to hold its 2 bytes. The sum is formed in 32
  // bits, as 2 + 2 * 65535 does not fit in 16.
  if (E->Size < 2 || (std::memcpy(&N, E->Inhalt(), 2), 2 + 2 * int32_t{N} > E->Size))
    RaiseSorter(u"WStrFromSort: the item is no string");
  WStr.resize(N);
  if (N > 0) std::memcpy(WStr.data(), E->Inhalt() + 2, 2 * size_t{N});
  SortList.Aktuell = E->Rest;
}

// Base survives, so new items reuse the same storage; the sort variable stays as it was.
void TTdbSorter::ClearSort() {
  ReleaseTo(SortList.Base);
  const TSortMark Base = SortList.Base;
  SortList = SList{};
  SortList.Base = Base;
  FSortError = false;
}

void TTdbSorter::ExitSort() {
  ClearSort();
  if (!FStack) return;
  auto PopExactly = [this](void* V, int32_t Size) {
    if (FStack->StackGetTopSize() != Size) RaiseSorter(u"ExitSort: no saved sort on the stack");
    FStack->Pop(V, Size);
  };
  uint8_t Error = 0;
  void* Var = nullptr;
  SList Outer;
  // Popped in the reverse of InitSort's order, into locals, so that the members change only after
  // every check has passed.
  PopExactly(&Error, 1);
  PopExactly(&Var, sizeof(Var));
  PopExactly(&Outer, sizeof(Outer));
  const TSortMark Now = CurrentMark();
  // ClearSort has just cut the storage back to where the inner sort began, so a genuine outer list
  // cannot begin beyond that point.
  if (Outer.Base.Chunks > Now.Chunks ||
      (Outer.Base.Chunks == Now.Chunks && Outer.Base.Used > Now.Used))
    RaiseSorter(u"ExitSort: no saved sort on the stack");
  SortList = Outer;
  SortVar = Var;
  FSortError = Error != 0;
}

}  // namespace tdb
