// Index management of a relation: system index names and definitions, the
// lookup of slots, creating, building, opening, repairing and dropping index
// files, stepping through keys and sorting bookmark lists by an index.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbSorter.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Keys a bulk build collects before it sorts and hands them on.
constexpr int64_t kBulkBatchBytes = 41943040;

// Folds only A to Z, by adding 32 (65 becomes 97). Every other character comes back unchanged, so
// the result depends on no locale.
char16_t AsciiLower(char16_t C) {
  return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C + 32) : C;
}

// Compares the lengths first, so the loop can index both views with one counter. Letters outside
// ASCII must match exactly.
bool SameAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

// Callers compare the result with strings such as ".inr", so the extension has to keep its leading
// dot.
std::u16string FileExt(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

// Pads on the left only: 7 becomes "07", while a number with more digits keeps its full length.
std::u16string TwoDigits(int32_t N) {
  std::u16string s = dwIntToStr(N);
  while (s.size() < 2)
    s.insert(s.begin(), u'0');
  return s;
}

// The system index names of level 4 and up by type (-3 primary, -2 id, -1
// record numbers); empty for other types.
std::u16string_view FixedSystemIndexName(int16_t IndexType) {
  switch (IndexType) {
    case -3:
      return u"sys_Primary";
    case -2:
      return u"sys_Id";
    case -1:
      return u"sys_Inr";
    default:
      return {};
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// System indexes

std::u16string TTdbRelation::SystemIndexName(int16_t IndexType) {
  // From level 4 on the names do not depend on the relation's file name. Link indexes are numbered
  // 1 to 9; any type outside the handled ranges gives an empty string.
  if (Level() >= 4) {
    if (IndexType >= -3 && IndexType <= -1) return std::u16string(FixedSystemIndexName(IndexType));
    return IndexType >= 1 && IndexType <= 9 ? u"sys_In" + dwIntToStr(IndexType) : std::u16string();
  }
  std::u16string dir, base, ext;
  dwSplitFileName(FullName(), dir, base, ext);
  // The cut comes before the suffix is added, so the base name can take up 40 characters and the
  // suffix still stays whole.
  base = base.substr(0, 40);
  switch (IndexType) {
    case -3:
      return base;
    case -2:
      return base + u".id";
    case -1:
      return base + u".inr";
    default:
      return IndexType >= 1 && IndexType <= 9 ? base + u".in" + dwIntToStr(IndexType)
                                              : std::u16string();
  }
}

// Goes the opposite way to SystemIndexName. Below level 4 only the extension is looked at, so the
// primary index, whose name there is the bare base name, yields kTdbNotASystemIndex and never -3.
int16_t TTdbRelation::SystemIndexType(std::u16string_view IndexName) {
  // Accepts the prefix followed by exactly one digit from 1 to 9: "sys_In3" gives 3, while
  // "sys_Inr" and "sys_In12" give 0. As 0 is no link index number, callers can use it as "no
  // match".
  auto inDigit = [](std::u16string_view S, std::u16string_view Prefix) -> int16_t {
    if (S.size() == Prefix.size() + 1 && SameAscii(S.substr(0, Prefix.size()), Prefix) &&
        S.back() >= u'1' && S.back() <= u'9')
      return static_cast<int16_t>(S.back() - u'0');
    return 0;
  };
  if (Level() >= 4) {
    if (SameAscii(IndexName, u"sys_Inr")) return -1;
    if (SameAscii(IndexName, u"sys_Id")) return -2;
    if (SameAscii(IndexName, u"sys_Primary")) return -3;
    if (const int16_t n = inDigit(IndexName, u"sys_In")) return n;
    return kTdbNotASystemIndex;
  }
  const std::u16string ext = FileExt(IndexName);
  if (SameAscii(ext, u".inr")) return -1;
  if (SameAscii(ext, u".id")) return -2;
  if (const int16_t n = inDigit(ext, u".in")) return n;
  return kTdbNotASystemIndex;
}

// Derives the definition from the relation's columns alone, without reading an index file. The
// result is null when the columns offer nothing for the type, and also for -3 and 0, which no
// branch handles. The caller owns the result.
std::unique_ptr<TTdbSortDef> TTdbRelation::SystemIndexDef(int16_t IndexType) {
  std::unique_ptr<TTdbSortDef> def;
  const int16_t level = Level();
  if (IndexType == -2) {
    const auto* col =
        dynamic_cast<const TTdbRecordIdColumnDef*>(FColumnDefs.FindFirst(kTdbColRecordId));
    if (col == nullptr || col->IndexSpec().empty()) return nullptr;
    if (CalcIndexDefinition(col->IndexSpec(), IdUnique(), def) < 0) return nullptr;
  } else if (IndexType == -1) {
    // The loop ends at the first record id column, because def is then set. Column numbers in a
    // level count from 1, hence i + 1.
    for (int32_t i = 0; i < ColumnCount() && def == nullptr; ++i)
      if (FColumnDefs[i]->ColumnType() == kTdbColRecordId) {
        def = std::make_unique<TTdbSortDef>(u"");
        def->AddLevel({kTdbColRecordId, static_cast<int16_t>(i + 1), 4, false});
      }
  } else if (IndexType >= 1 && IndexType <= 9) {
    int32_t seen = 0;
    for (int32_t i = 0; i < ColumnCount() && def == nullptr; ++i) {
      const TTdbColumnDef* col = FColumnDefs[i];
      // Link columns with the unique id option are passed over and not counted. With the columns
      // text, link, link with unique id, link, type 2 therefore means the fourth column, and the
      // level gets column number 4.
      if (col->ColumnType() != kTdbColLink || (col->Options() & kTdbColOptUniqueId) != 0) continue;
      if (++seen == IndexType) {
        def = std::make_unique<TTdbSortDef>(u"");
        def->AddLevel({kTdbColLink, static_cast<int16_t>(i + 1), 4, false});
      }
    }
  }
  if (def == nullptr) return nullptr;
  // Name and key size are set in one place for every branch. The size is calculated from the
  // levels, so it has to follow the last AddLevel.
  def->SetName(SystemIndexName(IndexType));
  def->SetSize(TdbSortKeySize(*def, level));
  return def;
}

// Maps a system index type to its slot; -1 means there is none. For link indexes the slot is only
// calculated, not checked to hold a file: with the three system slots at 0, 1 and 2, type 1 gives
// slot 3.
TTdbIndexNo TTdbRelation::GetSysIndexNo(int32_t IndexType) {
  switch (IndexType) {
    case 0:
      return -1;
    case -3:
      return FPrimIndexNo;
    case -2:
      return FIdIndexNo;
    case -1:
      return FInrIndexNo;
    default:
      if (IndexType < 0) return -1;
      // The link indexes follow the other system indexes.
      return static_cast<TTdbIndexNo>(std::max({FPrimIndexNo, FIdIndexNo, FInrIndexNo}) +
                                      IndexType);
  }
}

// ---------------------------------------------------------------------------
// Slots and names

int16_t TTdbRelation::GetIndexNo(std::u16string_view IndexName) {
  int16_t result = -1;
  bool system = false;
  // Looked up on every call by name: the fixed names of level 4 and up are
  // compared as they are, not built anew each time.
  const bool fixed = Level() >= 4;
  auto isSystem = [&](int16_t IndexType) {
    return fixed ? dwCompareText(IndexName, FixedSystemIndexName(IndexType)) == 0
                 : dwCompareText(IndexName, SystemIndexName(IndexType)) == 0;
  };
  // Below level 4 the primary index has no fixed name, so it is not tested here and is left to the
  // search through the slots.
  if (fixed && isSystem(-3)) {
    result = FPrimIndexNo;
    system = true;
  } else if (isSystem(-2)) {
    result = FIdIndexNo;
    system = true;
  } else if (isSystem(-1)) {
    result = FInrIndexNo;
    system = true;
  }
  // A name recognised as a system index is not searched for in the slots. If its slot number is
  // negative, the call ends in kTdbeIndexNotFound.
  if (!system) {
    std::u16string name(IndexName);
    // Up to level 3 a name given without an extension means an ".ind" file; a name with an
    // extension is taken as it is.
    if (Level() <= 3 && FileExt(name).empty()) name += u".ind";
    for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
      const TTdbIndexFile* file = GetIndexFile(static_cast<TTdbIndexNo>(i));
      if (file != nullptr && file->IsSameName(name)) {
        result = i;
        break;
      }
    }
  }
  if (result < 0) return FServices->SetLastError(kTdbeIndexNotFound, {FormatArg(IndexName)});
  return result;
}

// Looks through slots 0 to 49 from level 4 on, and 0 to 14 below it. Returns -1 when all of them
// are taken.
TTdbIndexNo TTdbRelation::FirstFreeIndexNo() {
  const int32_t last = Level() >= 4 ? 49 : 14;
  for (int32_t i = 0; i <= last; ++i)
    if (GetIndexFile(static_cast<TTdbIndexNo>(i)) == nullptr) return static_cast<TTdbIndexNo>(i);
  return -1;
}

// Number 7 gives "tmp007" from level 4 on, and the standard name followed by ".$07" below it.
// TempIndexNumber reads both forms back, so the two methods must change together.
std::u16string TTdbRelation::TempIndexName(int32_t Number) {
  if (Level() >= 4) {
    std::u16string digits = dwIntToStr(Number);
    while (digits.size() < 3)
      digits.insert(digits.begin(), u'0');
    return u"tmp" + digits;
  }
  return FStdName + u".$" + TwoDigits(Number);
}

// Returns the number within a temporary index name, or -1 for a name of another form. "tmp012"
// gives 12; "tmp" alone and "tmpx" give -1. The "tmp" prefix is compared with regard to case.
int32_t TTdbRelation::TempIndexNumber(std::u16string_view IndexName) {
  std::u16string_view digits;
  if (Level() >= 4) {
    if (!IndexName.starts_with(u"tmp")) return -1;
    digits = IndexName.substr(3);
  } else {
    // Only the part behind the last dot counts. The length test comes before the access to dot +
    // 1, so a name ending in a dot is rejected without reading past its end.
    const size_t dot = IndexName.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 >= IndexName.size() ||
        IndexName[dot + 1] != u'$')
      return -1;
    digits = IndexName.substr(dot + 2);
  }
  int32_t number = 0;
  if (digits.empty() || !dwTryStrToInt(digits, number) || number < 0) return -1;
  return number;
}

// ---------------------------------------------------------------------------
// Creating and building

int16_t TTdbRelation::CreateIndex(std::u16string_view IndexName,
                                  std::u16string_view IndexSpecification, bool Unique,
                                  int32_t Capacity, const TTdbProgressFunc& ProgFun) {
  // Turns the text into a definition, names it and passes it to the overload below, which checks
  // the limits. An invalid specification returns here, before anything is created.
  std::unique_ptr<TTdbSortDef> def;
  const int16_t result = CalcIndexDefinition(IndexSpecification, Unique, def);
  if (result < 0) return result;
  def->SetName(std::u16string(IndexName));
  return CreateIndex(*def, Capacity, ProgFun);
}

int16_t TTdbRelation::CreateIndex(const TTdbSortDef& IndexDef, int32_t Capacity,
                                  const TTdbProgressFunc& ProgFun) {
  // Both limits are checked before NewIndex is called, so a definition with too many levels or too
  // large a key leaves no slot or file behind.
  if (IndexDef.LevelCount() > GetMaxIndLevelCount())
    return FServices->SetLastError(
        kTdbeTooManyIndexLevels,
        {FormatArg(CalcIndexSpecification(IndexDef, true, false, 2, false))});
  if (TdbSortKeySize(IndexDef, Level()) > GetMaxIndSize())
    return FServices->SetLastError(
        kTdbeIndexDataTooLarge,
        {FormatArg(CalcIndexSpecification(IndexDef, true, false, 2, false))});
  return NewIndex(IndexDef.Name(), IndexDef, Capacity, ProgFun);
}

// Tries the temporary names 1 to 99 and moves on only while a name is taken, as a file or as an
// open index. Success or any other failure ends the loop. If all 99 are taken, the last such
// failure is returned.
int16_t TTdbRelation::CreateTempIndex(std::unique_ptr<TTdbSortDef> IndexDef) {
  int16_t result = TdbFailure(kTdbeIndexFileExists);
  for (int32_t number = 1; number <= 99; ++number) {
    result = NewIndex(TempIndexName(number), *IndexDef, GetCapacity(), {});
    if (result != TdbFailure(kTdbeIndexFileExists) && result != TdbFailure(kTdbeIndexAlreadyOpen))
      break;
  }
  return result;
}

namespace {

// Keys of a batch sorted at a time: a chunk fits the processor's caches, so
// that its sort does not wait on memory for every comparison.
constexpr size_t kBulkChunkBytes = size_t{4} << 20;

// The key source of a bulk build: records in batches of at most 40 MiB of
// keys, each batch handed on in index order. The keys of a batch lie side
// by side in one arena that lives through the whole build: no allocation
// per key. The arena is sorted in cache-sized chunks, each rewritten in its
// order, and the chunks are merged as the keys are taken, so that every
// pass reads memory front to back.
struct TBulkInsertInfo {
  // Borrowed from the index file, which has to keep its definition in place until the build is
  // done.
  const TTdbSortDef* Def = nullptr;
  int32_t LastRecNo = 0;  // the last record read; the next batch starts behind it
  // Set once no record is left to read. Keys can still be waiting in Heap then, so the source ends
  // only when Heap is empty as well.
  bool Exhausted = false;
  // The runs in Heap point into this buffer. It may therefore be refilled or grow only while Heap
  // is empty.
  std::vector<uint8_t> Keys;
  std::vector<const uint8_t*> Order;  // one chunk's sort
  std::vector<uint8_t> Sorted;        // one chunk in order, before it goes back
  // A half-open range of keys still to be taken from one chunk. A run in the heap always holds at
  // least one key; NextBulkKey removes it as soon as Next reaches End.
  struct TRun {
    const uint8_t* Next;
    const uint8_t* End;
  };
  std::vector<TRun> Heap;  // the chunks' next keys, the least on top
};

}  // namespace

// Copies one key to Item per call and returns false when there are no more. An empty heap triggers
// loading and sorting the next batch. The order holds within a batch only: the next one starts
// again at its own least key. Item must have room for the definition's key size.
bool TTdbRelation::NextBulkKey(void* Param, uint8_t* Item, int32_t& ItemSize) {
  auto& info = *static_cast<TBulkInsertInfo*>(Param);
  const TTdbSortDef& def = *info.Def;
  const auto keySize = static_cast<size_t>(def.Size());
  auto less = [&](const uint8_t* X, const uint8_t* Y) {
    bool unique = true;
    return IndexLess(X, Y, def, 0, unique);
  };
  // Heap order on the runs' next keys: the least at the front.
  auto later = [&](const TBulkInsertInfo::TRun& X, const TBulkInsertInfo::TRun& Y) {
    return less(Y.Next, X.Next);
  };
  if (info.Heap.empty()) {
    if (info.Exhausted) return false;
    // With 40-byte keys a batch holds 41943040 / 40 = 1048576 records. The lower bound of 1 keeps
    // the build moving even if a single key were larger than a batch.
    const size_t perBatch = std::max<size_t>(1, static_cast<size_t>(kBulkBatchBytes) / keySize);
    // A small relation reserves only what its records need. The bound is an estimate for the
    // reservation; the loop below stops at perBatch, not here.
    const size_t expected =
        std::min(perBatch, static_cast<size_t>(std::max<int32_t>(RecordCount(), 1)));
    if (info.Keys.capacity() < expected * keySize) info.Keys.reserve(expected * keySize);
    info.Keys.clear();
    std::vector<uint8_t> key(keySize, 0);
    size_t count = 0;
    // LastRecNo 0 means that nothing has been read yet. Later batches continue behind the last
    // record read.
    int32_t recNo = info.LastRecNo == 0 ? GetFirstRecordNo() : GetNextRecordNo(info.LastRecNo);
    while (recNo > 0 && count < perBatch) {
      // Reads into the relation's shared record buffer, so its previous content is lost during a
      // build.
      const int16_t read = ReadRecord(recNo, FRecBuffer);
      // Any result other than 0 aborts the build with an exception: a positive code is raised as
      // it is, a negative one means the error is already recorded.
      if (read > 0) TdbRaise(read, {FormatArg(Name())});
      if (read < 0) throw CreatePendingError();
      info.LastRecNo = recNo;
      // An error while calculating the key is recorded as the last error first, so that it leaves
      // this method in the same form as a failed read.
      try {
        CalcIndexInfo(FRecBuffer, def, recNo, key);
      } catch (const ETdbEngine& e) {
        FServices->SetLastError(e);
        throw CreatePendingError();
      }
      info.Keys.insert(info.Keys.end(), key.begin(), key.end());
      ++count;
      recNo = GetNextRecordNo(recNo);
    }
    // A batch that merely filled up leaves recNo positive and the flag false, so the next call
    // with an empty heap reads on.
    if (recNo <= 0) info.Exhausted = true;
    if (count == 0) return false;
    // With 40-byte keys a chunk holds 4194304 / 40 = 104857 keys, so a full batch of 1048576
    // becomes ten whole chunks and one of 6 keys.
    const size_t perChunk = std::max<size_t>(2, kBulkChunkBytes / keySize);
    uint8_t* const keys = info.Keys.data();
    for (size_t first = 0; first < count; first += perChunk) {
      const size_t n = std::min(perChunk, count - first);
      uint8_t* const chunk = keys + first * keySize;
      info.Order.resize(n);
      for (size_t i = 0; i < n; ++i)
        info.Order[i] = chunk + i * keySize;
      // Sorts pointers, so a swap moves one pointer and not a whole key.
      std::sort(info.Order.begin(), info.Order.end(), less);
      // The ordered keys are gathered in a second buffer and then copied back. Writing straight
      // into the chunk would overwrite keys that Order still points to.
      info.Sorted.resize(n * keySize);
      for (size_t i = 0; i < n; ++i)
        std::memcpy(info.Sorted.data() + i * keySize, info.Order[i], keySize);
      std::memcpy(chunk, info.Sorted.data(), n * keySize);
      // Pushed without regard to heap order; make_heap sets that up once all chunks are in.
      info.Heap.push_back({chunk, chunk + n * keySize});
    }
    std::make_heap(info.Heap.begin(), info.Heap.end(), later);
  }
  auto& heap = info.Heap;
  std::memcpy(Item, heap.front().Next, keySize);
  ItemSize = static_cast<int32_t>(keySize);
  heap.front().Next += keySize;
  // A used-up run is replaced by the last one. If it was the only run, the heap becomes empty, and
  // the next call loads another batch or ends.
  if (heap.front().Next == heap.front().End) {
    heap.front() = heap.back();
    heap.pop_back();
  }
  // The top's next key sinks to its place: one path down instead of a pop
  // and a push.
  const size_t n = heap.size();
  // Restores the heap order from the top; the children of i are 2i + 1 and 2i + 2. If the top key
  // is 7 and its children are 3 and 5, 3 moves up and 7 goes on from the place of 3. With an empty
  // heap both bounds tests fail and the loop ends at once.
  for (size_t i = 0;;) {
    size_t least = i;
    const size_t l = 2 * i + 1;
    if (l < n && later(heap[least], heap[l])) least = l;
    if (l + 1 < n && later(heap[least], heap[l + 1])) least = l + 1;
    if (least == i) break;
    std::swap(heap[i], heap[least]);
    i = least;
  }
  return true;
}

// Fills the index in a slot from the relation's records. Without Repair it creates new storage and
// reads under a read lock; with Repair it opens the existing file, empties it and refills it under
// the write lock. The slot must already hold a file object with its definition.
int16_t TTdbRelation::ErzeugeIndexFile(TTdbIndexNo IndexNo, int32_t Capacity, bool Repair,
                                       const TTdbProgressFunc& ProgFun) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr)
    return FServices->SetLastError(kTdbeIndexNotFound,
                                   {FormatArg(u"Index#" + dwIntToStr(IndexNo))});
  if (!Repair) {
    // A capacity below 1 means the relation's own capacity, from which the page size is then
    // calculated.
    if (Capacity < 1) Capacity = GetCapacity();
    const int16_t created =
        file->NewStorage(static_cast<uint16_t>(Level()), file->CalcPageSizeForCapacity(Capacity));
    if (created < 0) return created;
    if (file->IndexDef() == nullptr || !CheckIndexDefinition(*file->IndexDef()))
      return kTdbErrorAlreadySet;
  } else if (!CheckIndexOpen(IndexNo, false)) {
    return kTdbErrorAlreadySet;
  }
  const int16_t locked = Repair ? WaitWrite() : WaitRead();
  if (locked < 0) return locked;
  // Emptied only under the write lock: a lock refused leaves the index as
  // every session has it.
  int16_t result = Repair ? file->Clear_Index() : int16_t{0};
  if (result >= 0) {
    // Holds the position between the calls of the key source, so it has to live until BulkInsert
    // returns.
    TBulkInsertInfo info;
    info.Def = file->IndexDef();
    result = file->BulkInsert(&info, RecordCount(), ProgFun,
                              [this](void* Param, uint8_t* Item, int32_t& ItemSize, bool& Ordered) {
                                Ordered = true;
                                return NextBulkKey(Param, Item, ItemSize);
                              });
  }
  // The keys carry their record numbers, so the tree takes equal ones side
  // by side: a unique index over them would find only one of those records.
  if (result >= 0 && !Repair && !file->IsAutomatic() && file->MustBeUnique())
    result = RefuseDuplicateKeys(*file);
  // Built only once the file holds it: an index half written by a failing
  // disk would be taken for whole.
  if (const int16_t flushed = file->Flush(); flushed < 0 && result >= 0) result = flushed;
  // Flush and Close run even after a failure, but their errors count only if nothing failed
  // before. The caller thus sees the first cause.
  if (const int16_t closed = file->Close(true); closed < 0 && result >= 0) result = closed;
  if (Repair)
    EndWrite();
  else
    EndRead();
  return result;
}

// Walks the finished index once and compares each key with the one before it. This is enough
// because equal keys lie next to each other in index order. A step result of 0 means a key was
// found, a negative one is an error, and a positive one ends the walk normally.
int16_t TTdbRelation::RefuseDuplicateKeys(TTdbIndexFile& File) {
  const TTdbSortDef& def = *File.IndexDef();
  const auto size = static_cast<size_t>(File.IndSize());
  std::vector<uint8_t> key(size, 0);
  std::vector<uint8_t> previous(size, 0);
  int16_t found = File.Erster_Index(key.data());
  // On the first round previous still holds only zeros and must not be compared, as a real key
  // could look the same.
  for (bool first = true; found == 0; first = false) {
    if (!first && IsSameIndexKey(previous.data(), key.data(), def))
      return FServices->SetLastError(
          kTdbeRecordsNotUnique, {FormatArg(CalcIndexSpecification(def, true, false, 0, false))});
    previous = key;
    found = File.Naechster_Index(key.data());
  }
  return found < 0 ? found : int16_t{0};
}

// ---------------------------------------------------------------------------
// Opening on demand

int16_t TTdbRelation::OpenIndex(TTdbIndexNo IndexNo) {
  // The opening can change the file object and its definition, so it runs inside ChangingFiles.
  return ChangingFiles([&] { return OpenIndexNow(IndexNo); });
}

// Opens the index of a slot under the read lock and checks its definition. An automatic index that
// is missing or does not fit the columns is rebuilt; other indexes just report the failure.
int16_t TTdbRelation::OpenIndexNow(TTdbIndexNo IndexNo) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr)
    return FServices->SetLastError(kTdbeIndexNotFound,
                                   {FormatArg(u"Index#" + dwIntToStr(IndexNo))});
  // Returns 0 if the index is open, a failure if it is marked lost, and 1 if it still has to be
  // opened. A lost index is not tried again until the mark is cleared.
  auto settled = [&]() -> int16_t {
    if (file->IsOpen()) return 0;
    if (file->IsLost())
      return FServices->SetLastError(kTdbeIndexCorrupt, {FormatArg(file->Name())});
    return 1;
  };
  // Asked first without a lock, so that an index already open costs no locking, and once more
  // under the lock below.
  int16_t result = settled();
  if (result <= 0) return result;
  try {
    result = WaitRead();
    if (result < 0) return result;
    // Another accessor of this relation may have opened it meanwhile.
    result = settled();
    if (result <= 0) {
      EndRead();
      return result;
    }
    result = file->Open();
    // Opening reads the definition from the file.
    FIndexSetChanges = TdbNewDefinitionStamp();
    EndRead();
    // A calculated definition must be prepared for this relation and have its result type settled
    // before CheckIndexDefinition looks at it.
    if (result >= 0 && file->IndexDef()->IsCalculated()) {
      TTdbCalculation* calc = file->IndexDef()->Calculation();
      calc->Prepare(FRltnIdx, 0);
      if (const TTdbDataType* type = ForcedIndexType(calc->ResultType(), Level()))
        calc->ForceResultType(type);
    }
    if (result >= 0 && !CheckIndexDefinition(*file->IndexDef())) {
      // The index is marked lost so that later calls do not use it. For an automatic index the
      // rebuild below lifts the mark again.
      file->Close(false);
      file->SetIsLost(true);
      result = FServices->SetLastError(kTdbeInconsistentIndexDefinition, {FormatArg(file->Name())});
    }
    bool rebuild = false;
    // These three failures count as a missing file. They lead to a rebuild only for automatic
    // indexes.
    const bool missing = result == TdbFailure(kTdbeFileNotFoundOrDenied) ||
                         result == TdbFailure(kTdbeFileReadError) ||
                         result == TdbFailure(kTdbeCannotOpenFile);
    if (file->IsAutomatic()) {
      if (result == TdbFailure(kTdbeInconsistentIndexDefinition)) {
        // The definition read from the file did not fit, so it is replaced by one derived from the
        // columns. If none can be derived, there is no rebuild and the failure stands.
        if (std::unique_ptr<TTdbSortDef> def = SystemIndexDef(SystemIndexType(file->Name()))) {
          file->SetIndexDefinition(std::move(def));
          FIndexSetChanges = TdbNewDefinitionStamp();
          rebuild = true;
        }
      } else if (missing) {
        // A definition already present is kept; only a missing one is derived from the columns.
        // Without either, a rebuild would have nothing to build from.
        if (file->IndexDef() == nullptr)
          if (std::unique_ptr<TTdbSortDef> def = SystemIndexDef(SystemIndexType(file->Name()))) {
            file->SetIndexDefinition(std::move(def));
            FIndexSetChanges = TdbNewDefinitionStamp();
          }
        rebuild = file->IndexDef() != nullptr;
      }
    }
    if (rebuild) {
      // Several sessions can find the index missing at once: the rebuild runs
      // under the write lock, and a session that waited for it opens what the
      // other one built instead of creating the file over it.
      result = WaitWrite();
      if (result < 0) return result;
      try {
        result = RebuildAutomaticIndex(IndexNo, missing);
      } catch (...) {
        EndWrite();
        throw;
      }
      EndWrite();
    }
    return result;
  } catch (const ETdbEngine& e) {
    file->Close(false);
    file->SetIsLost(true);
    return FServices->SetLastError(e);
  }
}

// Must run under the write lock, which OpenIndexNow takes. With Missing set it first tries to open
// the file again; otherwise the file is known to have a wrong definition and is built anew at
// once. If the build fails, the index is closed and marked lost.
int16_t TTdbRelation::RebuildAutomaticIndex(TTdbIndexNo IndexNo, bool Missing) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  bool builtMeanwhile = false;
  if (Missing) {
    // An exception here only means that the file still cannot be opened, so it is dropped and the
    // build goes ahead.
    try {
      builtMeanwhile = file->Open() >= 0;
    } catch (const ETdbEngine&) {
    }
    // A file that opens but has the wrong definition does not count as built. It is closed, and
    // the definition from the columns takes its place before the build.
    if (builtMeanwhile && !CheckIndexDefinition(*file->IndexDef())) {
      file->Close(false);
      builtMeanwhile = false;
      if (std::unique_ptr<TTdbSortDef> def = SystemIndexDef(SystemIndexType(file->Name()))) {
        file->SetIndexDefinition(std::move(def));
        FIndexSetChanges = TdbNewDefinitionStamp();
      }
    }
  }
  if (builtMeanwhile) return 0;
  // The build has to write, so the read-only mark is lifted for its duration and then put back as
  // it was.
  const bool readOnly = file->ReadOnly();
  file->SetReadOnly(false);
  file->SetIsLost(false);
  const int16_t result = ErzeugeIndexFile(IndexNo, GetCapacity(), false, {});
  file->SetReadOnly(readOnly);
  if (result < 0) {
    file->Close(false);
    file->SetIsLost(true);
  }
  return result;
}

// Opens the index if needed and reports whether it is open now. The result of OpenIndex is not
// used; the cause of a failure remains as the last error. The unnamed second parameter has no
// effect on the result and only tells this overload from the throwing one.
bool TTdbRelation::CheckIndexOpen(TTdbIndexNo IndexNo, bool) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr) return false;
  if (!file->IsOpen()) OpenIndex(IndexNo);
  return file->IsOpen();
}

void TTdbRelation::CheckIndexOpen(TTdbIndexNo IndexNo) {
  if (!CheckIndexOpen(IndexNo, false)) throw CreatePendingError();
}

// ---------------------------------------------------------------------------
// Deleting

int16_t TTdbRelation::CanDeleteIndex(TTdbIndexNo IndexNo) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr) return TdbFailure(kTdbeIndexNotFound);
  if (file->IsAutomatic() || ((FRights & kTdbRightIndex) == 0 && file->Kind() != tikTemporary))
    return TdbFailure(kTdbePermissionDenied);
  if (!Active()) return 0;
  bool canDelete = true;
  // Each accessor can clear canDelete if it is using the index. On an inactive relation the
  // accessors are not asked.
  ForEachAccessor([&](IRelationListener& L) { L.IsIndexUsed(IndexNo, canDelete); });
  return canDelete ? 0 : TdbFailure(kTdbeIndexInUse);
}

void TTdbRelation::DeleteIndexFile(TTdbIndexNo IndexNo) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr) return;
  // File system and name are fetched before RemoveInd, as the file object may be gone afterwards.
  // The index has to be closed before its file is deleted.
  TdwFileSystem* fs = GetIndexFileSystem(file->Kind());
  const std::u16string fileName = file->FileName();
  if (file->IsOpen()) {
    file->Undo();
    file->Close(false);
  }
  RemoveInd(IndexNo);
  if (fs != nullptr) fs->DeleteFile(fileName);
}

// Drops temporary indexes that nobody uses, and tikAdl and tikConstraint indexes that are marked
// lost. Returns true only if something was to be dropped and the deletion succeeded.
bool TTdbRelation::DropUnusedIndexes() {
  auto droppable = [this](TTdbIndexNo I) {
    TTdbIndexFile* file = GetIndexFile(I);
    if (file == nullptr) return false;
    if (file->Kind() == tikTemporary) return CanDeleteIndex(I) == 0;
    return (file->Kind() == tikAdl || file->Kind() == tikConstraint) && file->IsLost();
  };
  // Only the slots that exist: the slot numbers above LastIndexNo name no
  // index file and must not be asked for one.
  const int16_t first = FirstIndexNo();
  const int16_t last = LastIndexNo();
  bool any = false;
  // This first pass stops at the first hit and only decides whether exclusive access is worth
  // asking for.
  for (int16_t i = first; i <= last && !any; ++i)
    any = droppable(static_cast<TTdbIndexNo>(i));
  if (!any) return false;
  if (CheckExclusive() < 0) return false;
  std::vector<TTdbIndexNo> slots;
  // Tested again now that access is exclusive, since the state may have changed after the first
  // pass. The slots are passed on from the highest down.
  for (int16_t i = last; i >= first; --i)
    if (droppable(static_cast<TTdbIndexNo>(i))) slots.push_back(static_cast<TTdbIndexNo>(i));
  // Refused, every index stays and the failure is the last error; what the
  // end of the lock could not write stays for the next write to report.
  const int16_t deleted = DeleteIndexes(slots);
  EndExclusive();
  return deleted >= 0;
}

// ---------------------------------------------------------------------------
// Finding and stepping

int16_t TTdbRelation::FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options, bool,
                                bool& Reverse) {
  std::unique_ptr<TTdbSortDef> def;
  const int16_t made = CalcIndexDefinition(SortOrder, false, def);
  if (made < 0) return made;
  TTdbCalculation* calc = def->IsCalculated() ? def->Calculation() : nullptr;
  try {
    if (calc != nullptr) calc->Prepare(FRltnIdx, 0);
    const TTdbSortNo found = FindIndex(*def, Options, Reverse);
    if (calc != nullptr) calc->Unprepare();
    return found == -1 ? TdbFailure(kTdbeNoSuitableIndex) : found;
  } catch (const ETdbEngine& e) {
    return FServices->SetLastError(e);
  }
}

TTdbSortNo TTdbRelation::FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options,
                                   bool& Reverse) {
  // Every failure becomes -1 here, so a caller that needs the code has to use the overload with
  // the extra parameter.
  const int16_t found = FindIndex(SortOrder, Options, false, Reverse);
  return found < 0 ? -1 : found;
}

TTdbSortNo TTdbRelation::FindIndex(std::u16string_view SortOrder, TTdbIndexFindOptions Options) {
  bool reverse = false;
  return FindIndex(SortOrder, Options, reverse);
}

namespace {

// Shared frame of the stepping methods: takes the read lock, makes sure the index is open, runs
// Step on the file and passes its result through. If the index cannot be opened, kTdbeIndexCorrupt
// is returned with its name, or with its number when the slot is empty.
template <typename TStep>
int16_t StepIndex(TTdbRelation& R, TTdbServices& Services, TTdbIndexNo IndexNo, TStep&& Step) {
  int16_t result = R.WaitRead();
  if (result < 0) return result;
  // A walk steps through an index that is open already: one look-up. Opening
  // it may put another file object into its slot.
  TTdbIndexFile* file = R.GetIndexFile(IndexNo);
  if (file == nullptr || !file->IsOpen())
    file = R.CheckIndexOpen(IndexNo, false) ? R.GetIndexFile(IndexNo) : nullptr;
  if (file != nullptr) {
    result = Step(*file);
  } else {
    TTdbIndexFile* named = R.GetIndexFile(IndexNo);
    result = Services.SetLastError(
        kTdbeIndexCorrupt,
        {FormatArg(named != nullptr ? named->Name() : u"Index#" + dwIntToStr(IndexNo))});
  }
  R.EndRead();
  return result;
}

}  // namespace

int16_t TTdbRelation::FindFirstIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) {
  return StepIndex(*this, *FServices, IndexNo,
                   [&](TTdbIndexFile& F) { return F.Erster_Index(Value.Data()); });
}

int16_t TTdbRelation::FindNextIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) {
  // Value is both the key to start from and the place for the result, so the next call continues
  // from there.
  return StepIndexInfo(IndexNo, Value, Value, true);
}

int16_t TTdbRelation::FindLastIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) {
  return StepIndex(*this, *FServices, IndexNo,
                   [&](TTdbIndexFile& F) { return F.Letzter_Index(Value.Data()); });
}

int16_t TTdbRelation::FindPrevIndexInfo(TTdbIndexNo IndexNo, TTdbLongIndexInfo& Value) {
  return StepIndexInfo(IndexNo, Value, Value, false);
}

int16_t TTdbRelation::StepIndexInfo(TTdbIndexNo IndexNo, const TTdbLongIndexInfo& From,
                                    TTdbLongIndexInfo& To, bool Up) {
  return StepIndex(*this, *FServices, IndexNo,
                   [&](TTdbIndexFile& F) { return F.StepKey(From.Data(), To.Data(), Up); });
}

// Returns 3 if the key found equals the one searched for, 1 if the search stopped at a different
// key, 0 if it found none, and a negative code on failure. Takes no lock and does not open the
// index; it must be open already.
int16_t TTdbRelation::FindSortInfo(TTdbSortNo AccessId, const TTdbLongIndexInfo& SearchInfo,
                                   TTdbLongIndexInfo& FoundInfo) {
  if (AccessId >= kTdbNativeSortNo)
    return FServices->SetLastError(kTdbeNoSuitableIndex,
                                   {FormatArg(u"Index#" + dwIntToStr(AccessId))});
  TTdbIndexFile* file = AccessId >= 0 ? GetIndexFile(static_cast<TTdbIndexNo>(AccessId)) : nullptr;
  if (file == nullptr || !file->IsOpen() || file->IndexDef() == nullptr)
    return FServices->SetLastError(
        kTdbeIndexCorrupt,
        {FormatArg(file != nullptr ? file->Name() : u"Index#" + dwIntToStr(AccessId))});
  const int32_t size = file->IndSize();
  // Suche_Index replaces the key it is given with the one it finds, so the search runs on a copy
  // and SearchInfo stays for the comparison.
  std::copy_n(SearchInfo.Data(), size, FoundInfo.Data());
  const int16_t found = file->Suche_Index(FoundInfo.Data());
  // A failing search is reported, never taken for "no key found".
  if (found < 0) return found;
  if (found != 0) return 0;
  return IsSameIndexInfo(SearchInfo.Data(), FoundInfo.Data(), *file->IndexDef()) ? 3 : 1;
}

// Searches the index for the key of the given record content. Returns the record number of the
// entry found, 0 if no entry has this key, or a negative code on failure.
int32_t TTdbRelation::LocateRecord(std::span<const uint8_t> RecBuffer, TTdbIndexNo IndexNo) {
  if (!CheckIndexOpen(IndexNo, false)) return kTdbErrorAlreadySet;
  TTdbIndexFile& file = *GetIndexFile(IndexNo);
  const TTdbSortDef& def = *file.IndexDef();
  const auto size = static_cast<size_t>(file.IndSize());
  // Both buffers belong to the index file and are overwritten here, as they are in
  // InsertRecordIntoBookmarks.
  uint8_t* own = file.GetWorkInfo(0);
  uint8_t* probe = file.GetWorkInfo(1);
  // The record number is not known yet, so the key is built with 0 in its place. The comparison
  // below therefore has to be IsSameIndexKey, which accepts keys of different records. The number
  // itself is read from the first four bytes of the key found.
  CalcIndexInfo(RecBuffer, def, 0, {own, size});
  std::copy_n(own, size, probe);
  const int16_t found = file.Suche_Index(probe);
  if (found < 0) return found;
  if (found != 0) return 0;
  return IsSameIndexKey(own, probe, def) ? TdwMemory::ReadInt32(probe, 0) : 0;
}

// Orders the bookmarks by an expression without needing an index: a key is calculated for each
// record, the keys are sorted, and the list is refilled from them.
int16_t TTdbRelation::SortBookmarks(std::u16string_view IndexExpression,
                                    TTdbBookmarkList& Bookmarks) {
  std::unique_ptr<TTdbSortDef> def;
  int16_t result = CalcIndexDefinition(IndexExpression, false, def);
  if (result < 0) return result;
  result = WaitRead();
  if (result < 0) return result;
  try {
    TTdbCalculation* calc = def->IsCalculated() ? def->Calculation() : nullptr;
    if (calc != nullptr) {
      calc->Prepare(FRltnIdx, 0);
      // The same type adjustment as in OpenIndexNow, made before any key is calculated.
      if (const TTdbDataType* type = ForcedIndexType(calc->ResultType(), Level()))
        calc->ForceResultType(type);
    }
    TTdbSorter sorter(nullptr);
    sorter.InitSort();
    std::vector<uint8_t> key(static_cast<size_t>(def->Size()), 0);
    for (int32_t i = Bookmarks.FindFirst(); i >= 0; i = Bookmarks.FindNext(i)) {
      const int32_t recNo = Bookmarks.GetItem(i);
      result = ReadRecord(recNo, FRecBuffer);
      // Leaves the loop with the list still untouched; it is cleared only after every record has
      // been read.
      if (result < 0) break;
      CalcIndexInfo(FRecBuffer, *def, recNo, key);
      sorter.ToSort(key.data(), static_cast<int16_t>(key.size()));
    }
    if (result >= 0) {
      Bookmarks.Clear();
      // The sorter gets the address of this pointer, so the variable must stay in scope until the
      // last key has been taken out.
      const TTdbSortDef* sortDef = def.get();
      sorter.InitSortVar(&sortDef);
      sorter.SortStart(IndexCompareFunction(), 0);
      while (!sorter.SortEmpty()) {
        sorter.FromSort(key.data());
        // Each key starts with its record number, so the list can be rebuilt from the sorted keys
        // alone.
        Bookmarks.Append(TdwMemory::ReadInt32(key.data(), 0));
      }
    }
    sorter.ClearSort();
    if (calc != nullptr) calc->Unprepare();
  } catch (const ETdbEngine& e) {
    result = FServices->SetLastError(e);
  }
  EndRead();
  return result;
}

// Inserts a record at its place in a list that must already be sorted by this index. If the lock
// or the index is not to be had, the record is not inserted and the caller gets no return value to
// tell.
void TTdbRelation::InsertRecordIntoBookmarks(int32_t RecNo, TTdbBookmarkList& Bookmarks,
                                             TTdbIndexNo IndexNo) {
  // Done before the binary search, which uses 0 to Count() - 1 as plain positions in the list.
  Bookmarks.Compress();
  if (WaitRead() < 0) return;
  if (!CheckIndexOpen(IndexNo, false)) {
    EndRead();
    return;
  }
  TTdbIndexFile& file = *GetIndexFile(IndexNo);
  const TTdbSortDef& def = *file.IndexDef();
  const auto size = static_cast<size_t>(file.IndSize());
  uint8_t* own = file.GetWorkInfo(0);
  uint8_t* other = file.GetWorkInfo(1);
  // A buffer of its own, so the relation's shared record buffer keeps its content, unlike in
  // SortBookmarks.
  std::vector<uint8_t> record(FRecBuffer.size());
  auto keyOf = [&](int32_t R, uint8_t* Key) {
    ReadRecord(R, record);
    CalcIndexInfo(record, def, R, {Key, size});
  };
  try {
    keyOf(RecNo, own);
    int32_t lo = 0;
    int32_t hi = Bookmarks.Count();
    bool unique = true;
    // Keeps the items from hi on greater than the new key. With 5 items and a key belonging
    // between items 1 and 2, mid is 2 and hi becomes 2, then mid is 1 and lo becomes 1, which ends
    // the loop.
    while (lo + 1 < hi) {
      const int32_t mid = (lo + hi) / 2;
      keyOf(Bookmarks.GetItem(mid), other);
      if (IndexLess(own, other, def, 0, unique))
        hi = mid;
      else
        lo = mid;
    }
    // Item 0 may not have been compared yet, so the item at lo is tested here. In the example the
    // key is not less than item 1, so lo becomes 2. An item that compares equal stays in front of
    // the new one, and an empty list inserts at 0.
    if (lo < Bookmarks.Count()) {
      keyOf(Bookmarks.GetItem(lo), other);
      if (!IndexLess(own, other, def, 0, unique)) ++lo;
    }
    Bookmarks.InsertAt(lo, RecNo);
  } catch (const ETdbEngine& e) {
    FServices->SetLastError(e);
  }
  EndRead();
}

}  // namespace tdb
