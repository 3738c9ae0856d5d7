// In-memory sorting of items of any size. The caller appends copies of its
// items, starts the sort with a comparison and reads the items back in order:
//
//   InitSort; InitSortVar(&Def); ToSort(Key, Size)...; SortStart(Less, 0);
//   while (!SortEmpty()) FromSort(Buffer); ExitSort;
//
// A sort may start while another is being collected or read: InitSort saves
// the outer sort's state on the session's byte stack and ExitSort restores
// it, so sorts nest as deep as the stack holds. Saved on the stack, in this
// order: the list (its element pointers and where its storage begins), the
// sort variable (a pointer), the error flag (1 byte).
//
// The sort relinks elements and never moves item bytes. It is a merge sort
// that deals the list alternately into two halves, so items that compare
// equal keep no fixed order (equal items 1, 2, 3 come out as 1, 3, 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tdb {

class TTdbStack;

// The comparison of sorts and trees: Less(X, Y, Z, Options, Unique) is true
// when item X sorts before item Y. Z is the caller's parameter (the sort
// variable, a tree's compare parameter), Options points at the caller's
// option bits, Unique is a flag the comparison may clear.
//
// A non-owning reference to a callable, cheap to copy and to call: the
// callable (a lambda, a function, an object's method) must outlive every
// call made through the reference.
class TCompareFunction {
 public:
  using Function = bool (*)(const void* X, const void* Y, void* Z, const void* Options,
                            bool& Unique);

  TCompareFunction() = default;
  // A function, or a lambda without captures, is kept by its address; any
  // other callable is referred to and must outlive the calls.
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TCompareFunction> &&
           std::is_invocable_r_v<bool, F&, const void*, const void*, void*, const void*, bool&>)
      TCompareFunction(F&& Callable) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_convertible_v<F, Function>) {
      FTarget.Fn = static_cast<Function>(Callable);
      FCall = &CallFunction;
    } else {
      FTarget.Object = const_cast<void*>(static_cast<const void*>(std::addressof(Callable)));
      FCall = &CallObject<std::remove_reference_t<F>>;
    }
  }

  // A method of an object, the usual form of the engine's comparisons:
  // TCompareFunction::Method<&TTdbRelation::IndexLess>(Relation).
  template <auto M, typename T>
  static TCompareFunction Method(T& Object) {
    TCompareFunction Result;
    Result.FTarget.Object = std::addressof(Object);
    Result.FCall = [](Target Self, const void* X, const void* Y, void* Z, const void* Options,
                      bool& Unique) -> bool {
      return (static_cast<T*>(Self.Object)->*M)(X, Y, Z, Options, Unique);
    };
    return Result;
  }

  // Object's method M, which D may stand in for: D(Z) answers a plain
  // function that compares as M does with Z and empty options, or nullptr.
  template <auto M, auto D, typename T>
  static TCompareFunction Method(T& Object) {
    TCompareFunction Result = Method<M>(Object);
    Result.FDirectFor = [](Target Self, void* Z) -> Direct {
      return (static_cast<T*>(Self.Object)->*D)(Z);
    };
    return Result;
  }

  bool operator()(const void* X, const void* Y, void* Z, const void* Options, bool& Unique) const {
    return FCall(FTarget, X, Y, Z, Options, Unique);
  }
  explicit operator bool() const { return FCall != nullptr; }

  // A comparison with empty options as one call without a dispatch inside:
  // a tree's search asks once and compares with it at every step. Valid
  // while the definitions behind Z stay as they are; nullptr where the
  // comparison offers none for Z.
  using Direct = bool (*)(const void* X, const void* Y, bool& Unique);
  Direct DirectFor(void* Z) const {
    return FDirectFor != nullptr ? FDirectFor(FTarget, Z) : nullptr;
  }

 private:
  union Target {
    void* Object;
    Function Fn;
  };
  using Caller = bool (*)(Target, const void*, const void*, void*, const void*, bool&);

  static bool CallFunction(Target Self, const void* X, const void* Y, void* Z, const void* Options,
                           bool& Unique) {
    return Self.Fn(X, Y, Z, Options, Unique);
  }
  template <typename F>
  static bool CallObject(Target Self, const void* X, const void* Y, void* Z, const void* Options,
                         bool& Unique) {
    return (*static_cast<F*>(Self.Object))(X, Y, Z, Options, Unique);
  }

  Target FTarget{};
  Caller FCall = nullptr;
  Direct (*FDirectFor)(Target, void*) = nullptr;
};

// One item: the header lies in the sorter's storage directly before the
// item's bytes.
struct TTdbSortElement {
  TTdbSortElement* Rest;  // next in sorted order
  TTdbSortElement* Next;  // next in insertion order
  int16_t Size;           // bytes of the item
  const std::byte* Inhalt() const { return reinterpret_cast<const std::byte*>(this + 1); }
  std::byte* Inhalt() { return reinterpret_cast<std::byte*>(this + 1); }
};

class TTdbSorter {
 public:
  // An empty sorter. Stack (not owned, may be null) keeps the states of
  // outer sorts; without one, sorts do not nest.
  explicit TTdbSorter(TTdbStack* Stack);
  // Frees every element, also those of outer sorts still saved.
  ~TTdbSorter();
  TTdbSorter(const TTdbSorter&) = delete;
  TTdbSorter& operator=(const TTdbSorter&) = delete;

  // Starts a new, empty sort: saves the current one on the stack (without a
  // stack it is dropped), clears the error flag and points the sort variable
  // at the sorter's own list.
  void InitSort();
  // The sort variable := V, passed to the comparison as Z.
  void InitSortVar(void* V) { SortVar = V; }

  // Appends a copy of Size (0..32767) bytes at V.
  void ToSort(const void* V, int16_t Size);
  // Appends WStr as a 16-bit length n followed by n UTF-16 units (2n + 2
  // bytes; n up to 16382).
  void WStrToSort(std::u16string_view WStr);

  // Sorts every item appended since InitSort by Less, with Z = the sort
  // variable and Options pointing at a copy of Options, and puts the cursor
  // on the first item. Items appended later are read only after another
  // SortStart. When Less throws, the exception passes on and nothing is left
  // to read until the next SortStart.
  void SortStart(TCompareFunction Less, uint16_t Options);

  // Copies the current item into V and moves on; returns the item's size.
  // Requires: V holds the largest item. With no item left: sets the error
  // flag and returns -1.
  int16_t FromSort(void* V);
  // The same, with the buffer's size checked: an item larger than V raises
  // ETdbEngine 43 and the cursor stays.
  int16_t FromSort(std::span<std::byte> V);
  // WStr := the current item written by WStrToSort; moves on. With no item
  // left: sets the error flag and leaves WStr unchanged. An item too short
  // for its length raises ETdbEngine 43.
  void WStrFromSort(std::u16string& WStr);

  // The cursor is past the last item.
  bool SortEmpty() const { return SortList.Aktuell == nullptr; }
  // The cursor back to the first item in sorted order.
  void ToStart() { SortList.Aktuell = SortList.Anfang; }
  // Set when a read found no item left.
  bool SortError() const { return FSortError; }

  // Frees every item of the current sort; clears the error flag and cursor.
  void ClearSort();
  // ClearSort, then restores the outer sort saved by InitSort. A stack whose
  // top does not hold a saved sort state raises ETdbEngine 43.
  void ExitSort();

 private:
  // Where in the storage an element begins: chunk count and bytes used of
  // the last chunk at that moment.
  struct TSortMark {
    size_t Chunks = 0;
    size_t Used = 0;
  };
  struct SList {
    TTdbSortElement* Start = nullptr;    // first in insertion order
    TTdbSortElement* Anfang = nullptr;   // first in sorted order
    TTdbSortElement* Aktuell = nullptr;  // reading cursor
    TTdbSortElement* Ende = nullptr;     // last in insertion order
    TSortMark Base;                      // the storage of this list begins here
  };
  struct TSortChunk {
    std::unique_ptr<std::byte[]> Data;
    size_t Size;
  };

  TTdbSortElement* NewElement(int16_t Size);
  void ReleaseTo(const TSortMark& Mark);
  TSortMark CurrentMark() const;

  TTdbStack* FStack;
  SList SortList;
  void* SortVar;
  bool FSortError = false;
  // Elements live in chunks that are only released as a whole: the current
  // sort's elements follow those of the outer sorts, so ending a sort gives
  // back exactly the chunks and bytes it used.
  std::vector<TSortChunk> FChunks;
  size_t FUsed = 0;  // bytes used of the last chunk
};

}  // namespace tdb
