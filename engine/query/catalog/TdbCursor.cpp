/*
 * Implements a cursor on one relation: an accessor walks the rows by record number, by an index or
 * by a list of record numbers, and the cursor adds filters, marks, a range, a sort order and a
 * link to a master cursor. The active filter shapes the rows in view, while the user filter works
 * in the background on the marks. FullRebuild puts the view together from these parts, and Refresh
 * does so when a change has set the dirty flag. Linked rows come from one index range where
 * possible, otherwise from a query plan.
 */
#include "engine/query/catalog/TdbCursor.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbStack.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

namespace {

// Sort numbers below 100 are index numbers of the relation. These two stand for access without an
// index, so a sort number has to be tested against kRecordOrder before it is used as a
// TTdbIndexNo.
constexpr TTdbSortNo kRecordOrder = 100;
constexpr TTdbSortNo kBookmarkOrder = 101;

bool IsLongCursorColumn(int16_t ColumnType) {
  return ColumnType == kTdbColMemo || ColumnType == kTdbColBlob || ColumnType == kTdbColWideMemo;
}

// Interface codes of a move: Success, -11 for no record, -201 otherwise.
int16_t MoveResult(int16_t Result, int16_t Success) {
  if (Result == 0) return Success;
  return Result == TdbFailure(kTdbeRecordNotFound) ? kTdbrNoSuchRecord.Value()
                                                   : kTdbrTableReadError.Value();
}

// Two texts of the same UTF-16 units, compared as bytes: a master move
// hands the link's text and order again each time, and comparing them unit
// by unit cost more than the rest of the decision whether the link stayed.
bool SameUnits(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() &&
         (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0);
}

// Raises a walk's negative status as the engine error it stands for.
void RaiseOnFailure(int16_t Status) {
  // A failure is the negated error code, so -n raises error n; zero and positive results pass.
  if (Status < 0) TdbRaise(static_cast<int16_t>(-Status));
}

// Raises the failure recorded last, with its message.
[[noreturn]] void RaiseLastError(TTdbServices& Services) {
  throw *Services.CreateLastErrorExc();
}

// An integer of the same type crosses as it is: through its text it would
// be formatted and parsed again to the same number. Null crosses as well
// unless OnlyValue, which leaves To untouched and answers false for it;
// false also for a type that is not a whole number of a column's own.
bool CrossSameInteger(TTdbRelation& Source, std::span<const uint8_t> From, int16_t FromNo,
                      TTdbRelation& Target, std::span<uint8_t> To, int16_t ToNo, int16_t Type,
                      bool OnlyValue) {
  auto copy = [&](auto Get, auto Set, auto Value) {
    const bool present = (Source.*Get)(From, FromNo, Value);
    // With OnlyValue a null stops here before To is touched, and the caller falls back on the
    // conversion. Otherwise null goes across through the last argument of the setter.
    if (!present && OnlyValue) return false;
    (Target.*Set)(To, ToNo, Value, !present);
    return true;
  };
  switch (Type) {
    case kTdbColByte:
      return copy(&TTdbRelation::GetUInt8, &TTdbRelation::SetUInt8, uint8_t{0});
    case kTdbColInt16:
      return copy(&TTdbRelation::GetInt16, &TTdbRelation::SetInt16, int16_t{0});
    case kTdbColLongInt:
      return copy(&TTdbRelation::GetInt32, &TTdbRelation::SetInt32, int32_t{0});
    case kTdbColInt64:
      return copy(&TTdbRelation::GetInt64, &TTdbRelation::SetInt64, int64_t{0});
    default:
      return false;
  }
}

// The master's link value put into this table's record as the conversion
// through the master column's type would put it, without the conversion:
// the same column type at the same slot layout and table level, holding a
// value. Null and the empty text take the conversion, which decides
// whether this table's column takes them; a text goes by its stored
// characters, as bytes after them are what longer texts left in the slot.
// False, with Record untouched, where the conversion has to decide.
bool CrossLinkValue(TTdbRelation& Master, std::span<const uint8_t> MasterRecord, int16_t From,
                    TTdbRelation& Detail, std::span<uint8_t> Record, int16_t To) {
  const TTdbColumnDef& source = *Master.GetColumnDef(From);
  const TTdbColumnDef& target = *Detail.GetColumnDef(To);
  const int16_t level = Master.Level();
  if (source.ColumnType() != target.ColumnType() || source.Size() != target.Size() ||
      source.HasNullByte() != target.HasNullByte() || level != Detail.Level())
    return false;
  switch (source.ColumnType()) {
    case kTdbColString: {
      // A slot of one value byte keeps a character instead of a text.
      const auto* type = source.DataType()->AsStringType();
      // Size includes the null byte: a slot of size 2 with a null byte has 2 - 1 = 1 value byte
      // and is left to the conversion, while size 3 has two and goes on.
      if (type == nullptr || type->IsWide() || type->IsUnbounded() ||
          source.Size() - (source.HasNullByte() ? 1 : 0) <= 1)
        return false;
      const char* chars = nullptr;
      int32_t length = 0;
      if (!TdbGetFieldAnsiStringPtr(MasterRecord, source.Position(), source.Size(),
                                    source.HasNullByte(), level, chars, length) ||
          length < 1 || length > type->MaxLength())
        return false;
      Detail.SetAnsiString(Record, To, std::string_view(chars, static_cast<size_t>(length)), false);
      return true;
    }
    default:
      return CrossSameInteger(Master, MasterRecord, From, Detail, Record, To, source.ColumnType(),
                              true);
  }
}

}  // namespace

TTdbCursor::TTdbCursor(int16_t ATableHdl, TTdbLocalSession& Session, TTdbRltnIdx RltnIdx,
                       std::u16string_view Name)
    : FSession(Session),
      FRltnIdx(RltnIdx),
      FDFNo(Session.Catalog().CalcRltnHdl(RltnIdx)),
      FTableHdl(ATableHdl),
      FUserBookmarks(std::make_unique<TTdbBookmarkList>(kListCapacity)),
      FUserRangeLower(TTdbLongIndexInfo::Create()),
      FUserRangeUpper(TTdbLongIndexInfo::Create()) {
  // Without a relation the constructor raises, so a finished cursor has an accessor, and the other
  // methods use FAccessor without testing it.
  TTdbRelation* relation = Session.Catalog().GetRelation(RltnIdx);
  if (relation == nullptr) TdbRaise(kTdbeNonCritical, u"No relation for the cursor");
  FAccessor = std::make_unique<TTdbAccessor>(*relation, std::u16string(Name));
  InstallHandlers();
}

// Copies the accessor, the base files and the way to find other cursors. Sort order, marks, user
// range and master link are not copied here; the clone starts with those its constructor gave it.
std::unique_ptr<TTdbCursor> TTdbCursor::CreateClone(int16_t ATableHdl, const TTdbCursor& Source) {
  auto cursor = std::make_unique<TTdbCursor>(ATableHdl, Source.FSession, Source.FRltnIdx,
                                             Source.FAccessor->Tag());
  cursor->FAccessor = TTdbAccessor::CreateClone(*Source.FAccessor);
  // The handlers sit on the accessor and capture the cursor. The accessor just put in place needs
  // its own set, or deletions met through it would not reach this cursor's marks.
  cursor->InstallHandlers();
  cursor->FBaseFiles = Source.FBaseFiles;
  cursor->OnFindCursor = Source.OnFindCursor;
  return cursor;
}

TTdbCursor::~TTdbCursor() = default;

void TTdbCursor::InstallHandlers() {
  FAccessor->OnRecordDeleted = [this](TTdbAccessor& Sender, int32_t Deleted, int32_t Moved) {
    RecordDeleted(Sender, Deleted, Moved);
  };
  FAccessor->OnRelationChanged = [this] { RelationChanged(); };
  FAccessor->OnRelationEmptied = [this] { RelationEmptied(); };
}

TTdbCatalog& TTdbCursor::Catalog() const {
  return FSession.Catalog();
}

TTdbRelation& TTdbCursor::Relation() const {
  return *FAccessor->Relation();
}

// A second accessor on the same relation, made on first use. Conditions are evaluated over the
// table with it, so that the cursor's own position and filter stay where they are.
TTdbAccessor& TTdbCursor::Walker() {
  if (!FWalker) FWalker = std::make_unique<TTdbAccessor>(Relation(), FAccessor->Tag() + u"/walk");
  return *FWalker;
}

TTdbLongIndexInfo& TTdbCursor::WorkKey() {
  if (!FWorkKey) FWorkKey = TTdbLongIndexInfo::Create();
  return *FWorkKey;
}

int32_t TTdbCursor::RecordCount() {
  return FAccessor->RecordCount();
}

// ---------------------------------------------------------------------------
// Lifetime.

void TTdbCursor::Open() {
  // These two sets decide which relations Refresh checks for changes: this relation and the ones
  // in its DirectLinkSet. They are filled before the first rebuild.
  TdbClearRltnIdxSet(TableBrowseFiles);
  TdbIncludeRltnIdx(TableBrowseFiles, FRltnIdx);
  FBaseFiles = Relation().DirectLinkSet;
  TdbIncludeRltnIdx(FBaseFiles, FRltnIdx);
  FActiveFilterKind = tfkNone;
  FullRebuild();
}

void TTdbCursor::Close() {
  // An edit still open is given up, not posted, before the filters and lists under it go.
  if (FAccessor->EditState() != esBrowse) FAccessor->Cancel();
  try {
    // With MoveActive the active filter and its list move into the user slot, which the two calls
    // below then empty, so both slots end up clear.
    Activate(tfkNone, nullptr, {}, {}, nullptr, true);
  } catch (const ETdbEngine&) {
    // A sort order whose index went away: the cursor is closing anyway.
  }
  ClearUserFilter();
  FUserBookmarks->Clear();
}

// ---------------------------------------------------------------------------
// Rebuilding.

void TTdbCursor::FullRebuild() {
  // Rebuilds the view in a fixed order: reset the accessor, list the details, recompute the marks,
  // narrow the active list, choose the sort path, then put back filter, range and position. The
  // details come first because marks and conditions of a linked cursor may only pick from them.
  const int32_t recordNo = FAccessor->RecordNo();
  // The accessor's reset forgets its filter and list; an incremental filter
  // and an explicit list belong to the cursor and survive a new order.
  std::unique_ptr<TTdbCondition> incremental = FAccessor->ExchangeFilter(nullptr);
  std::unique_ptr<TTdbBookmarkList> explicitList;
  if (FActiveFilterKind == tfkBookmarks)
    explicitList = FAccessor->ExchangeBookmarks(std::make_unique<TTdbBookmarkList>(kListCapacity));
  FAccessor->Reset();
  // Puts the incremental filter back when a step below raises. On the normal path it has been
  // moved into the accessor by then, and the destructor finds nothing to do.
  struct Restore {
    TTdbAccessor& Accessor;
    std::unique_ptr<TTdbCondition>& Filter;
    ~Restore() {
      if (Filter) Accessor.SetFilter(std::move(Filter));
    }
  } restore{*FAccessor, incremental};

  const bool linked = FParentTableHdl > 0;
  if (linked) {
    BuildDetailRows();
  } else if (FActiveFilterKind == tfkStatic && !FActiveCondition && FActiveWordFilter.empty()) {
    // The detail list of a link just removed: the whole table again.
    FActiveFilterKind = tfkNone;
    FPrimaryTableHdl = 0;
  }
  // Marks of a linked cursor start as a copy of the detail rows and are narrowed from there;
  // without a link the list starts empty and the first criterion fills it.
  if (FUserFilterKind == tfkStatic) {
    FUserBookmarks->Clear();
    if (linked) FUserBookmarks->CopyFrom(FAccessor->Bookmarks());
    ComputeList(*FUserBookmarks, FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns,
                linked, FAccessor.get());
    SortList(*FUserBookmarks);
  }
  if (FActiveFilterKind == tfkStatic) {
    ComputeList(FAccessor->Bookmarks(), FActiveCondition.get(), FActiveWordFilter,
                FActiveWordFilterColumns, linked, nullptr);
    // A detail list nothing narrowed is in the sort order already.
    if (linked && FDetailsSorted && !FActiveCondition && FActiveWordFilter.empty())
      FAccessor->BookmarksChanged();
    else
      SortAccessorList();
    FAccessor->SetAccess(kBookmarkOrder, false);
  } else if (explicitList) {
    FAccessor->SetBookmarks(std::move(explicitList));
    FAccessor->SetAccess(kBookmarkOrder, false);
  }
  // A list of record numbers carries its order in itself, so only record or index access needs a
  // path that serves FSorting.
  if (!FSorting.empty() && FAccessor->AccessType() != tatBookmarks) SetSortPath();
  if (incremental) FAccessor->SetFilter(std::move(incremental));
  // This also moves to the first row, which is why the saved record number is sought only
  // afterwards.
  ApplyUserRange();
  // A detail cursor whose master moved does not go back to a record of
  // the old master.
  if (FAccessor->GotoRecord(recordNo) != 0 || (linked && !FAccessor->IsValidRecord()))
    if (FAccessor->First() != 0) FAccessor->ToBoT();
  FDirtyFlag = false;
}

// Applies the condition and then the words to List. With Intersect both narrow what the list
// holds. Without it the first criterion given adds its matches and the second narrows those, so
// condition and words are joined by and. With neither, the list stays as it is.
void TTdbCursor::ComputeList(TTdbBookmarkList& List, TTdbCondition* Condition,
                             std::u16string_view Words, const TTdbColumnNoList& Columns,
                             bool Intersect, TTdbAccessor* ReferenceAccessor) {
  bool intersect = Intersect;
  if (Condition != nullptr) {
    RaiseOnFailure(intersect ? Walker().IntersectBookmarks(*Condition, List)
                             : Walker().AppendBookmarks(*Condition, ReferenceAccessor, List));
    intersect = true;
  }
  if (!Words.empty()) ApplyWords(List, Words, Columns, intersect);
}

void TTdbCursor::ApplyWords(TTdbBookmarkList& List, std::u16string_view Words,
                            const TTdbColumnNoList& Columns, bool Intersect) {
  // A relation can report a negative record count, which must not become the size of the result.
  TTdbFulltextResult hits(std::max<int32_t>(Relation().RecordCount(), 0));
  // Mode 1 copies the hits in: the keyword-table search of old tables
  // leaves the result untouched in any other mode.
  RaiseOnFailure(Relation().SearchFullText(Columns, Words, hits, 1, {}));
  // 1: the hits become the list; 6: only listed hits stay.
  hits.ApplyToBookmarks(List, Intersect ? int16_t{6} : int16_t{1});
}

// Answers for one record by running the whole search and looking the record up in its hits, so a
// post under a word filter costs a full search.
bool TTdbCursor::WordsMatch(std::u16string_view Words, const TTdbColumnNoList& Columns,
                            int32_t RecNo) {
  TTdbFulltextResult hits(std::max<int32_t>(Relation().RecordCount(), 0));
  // The post stands whatever the search says: a search that fails keeps the
  // record listed and leaves its cause as the last error.
  try {
    if (Relation().SearchFullText(Columns, Words, hits, 1, {}) < 0) return true;
  } catch (const ETdbEngine& E) {
    Relation().Services().SetLastError(E);
    return true;
  }
  return hits.IsIncluded(RecNo);
}

void TTdbCursor::SortList(TTdbBookmarkList& List) {
  if (FSorting.empty())
    List.Sort();
  else
    RaiseOnFailure(Relation().SortBookmarks(FSorting, List));
}

void TTdbCursor::SortAccessorList() {
  RaiseOnFailure(FAccessor->SortBookmarks(FSorting));
}

// Only for a cursor without a master: the list starts empty and is filled from the whole table,
// which would bring in rows of other masters. A linked cursor goes through FullRebuild instead.
void TTdbCursor::RecomputeMarks() {
  FUserBookmarks->Clear();
  ComputeList(*FUserBookmarks, FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns, false,
              nullptr);
  SortList(*FUserBookmarks);
}

// Like RecomputeMarks for the rows in view, and likewise only without a master. The accessor's own
// list is changed in place, so BookmarksChanged has to follow the last change.
void TTdbCursor::RecomputeActiveList() {
  TTdbBookmarkList& list = FAccessor->Bookmarks();
  list.Clear();
  ComputeList(list, FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns, false,
              nullptr);
  SortAccessorList();
  FAccessor->BookmarksChanged();
}

// Looks for an index of exactly this order first and only then allows one to be created. FindIndex
// tells through reverse whether the index has to be walked backwards to give the order.
void TTdbCursor::SetSortPath() {
  bool reverse = false;
  TTdbSortNo no = Relation().FindIndex(FSorting, TdbOptionBit(tifoExact), reverse);
  if (no < 0) no = Relation().FindIndex(FSorting, TdbOptionBit(tifoCreate), reverse);
  if (no < 0) TdbRaise(kTdbeNoSuitableIndex, FSorting);
  FAccessor->SetAccess(no, reverse);
}

// A positive DateiVerweis in the lower key stands for a range being set; ClearUserRange writes 0
// there. Under any access but an index the accessor's range is cleared while the two keys stay, so
// the range applies again once a rebuild returns to an index. The cursor moves to the first row
// either way.
void TTdbCursor::ApplyUserRange() {
  if (FUserRangeLower->DateiVerweis() > 0 && FAccessor->AccessType() == tatIndex)
    FAccessor->SetRange(FAccessor->CurrentIndexNo(), FUserRangeLower.get(), FUserRangeUpper.get());
  else
    FAccessor->ClearRange();
  FAccessor->First();
}

// Answers 0 when the lists could stay and 1 when they were due for recomputing. Without CheckNet
// no relation is asked for changes, and only a dirty flag already set counts.
int16_t TTdbCursor::Refresh(bool CheckNet) {
  if (CheckNet) {
    TTdbCatalog& catalog = Catalog();
    TTdbRltnIdxSet files = TableBrowseFiles;
    TdbRltnIdxSetUnion(files, FBaseFiles);
    // Every move to the top comes here: the members are read off the set
    // eight bytes at a time, in ascending order.
    for (int32_t word = 0; word < static_cast<int32_t>(sizeof files.Bits); word += 8) {
      for (auto bits = static_cast<uint64_t>(TdwMemory::ReadInt64(files.Bits, word)); bits != 0;
           bits &= bits - 1) {
        // word counts bytes, so a set bit 3 in the group that starts at byte 8 is relation 8 * 8 +
        // 3 = 67.
        const int32_t idx = word * 8 + std::countr_zero(bits);
        if (idx < 1 || idx > kTdbMaxRltnIdx ||
            !catalog.IsActiveRltnIdx(static_cast<TTdbRltnIdx>(idx)))
          continue;
        // The check comes before the test of FDirtyFlag, because a change it notices can set the
        // flag for this very call.
        catalog.GetRelation(static_cast<TTdbRltnIdx>(idx))->CheckUpdate();
      }
    }
  }
  FAccessor->InvalidateRecBuf();
  if (!FDirtyFlag) return 0;
  if (FParentTableHdl > 0) {
    try {
      FullRebuild();
    } catch (const ETdbEngine& e) {
      // The details stay empty; the cause is the last error.
      Relation().Services().SetLastError(e);
    }
  } else {
    // Only static filters can be computed again from their condition and words; lists of explicit
    // marks are left as they are.
    if (FUserFilterKind == tfkStatic) RecomputeMarks();
    if (FActiveFilterKind == tfkStatic) RecomputeActiveList();
  }
  // The flag goes down after a failed rebuild too, so the same failure is not met again on each
  // move; the next change raises it anew.
  FDirtyFlag = false;
  return 1;
}

// ---------------------------------------------------------------------------
// Navigation.

int16_t TTdbCursor::First() {
  Refresh(true);
  return MoveResult(FAccessor->First(), 1);
}

int16_t TTdbCursor::Last() {
  Refresh(true);
  const int16_t result = FAccessor->Last();
  if (result == 0) return 1;
  // Records the cause as last error as well, with the sign turned back to the plain error code;
  // First answers its code only.
  Relation().Services().SetLastError(static_cast<int16_t>(-result), {});
  return MoveResult(result, 1);
}

// Unlike First and Last this does not refresh, so a step stays within the rows as they were
// listed. Success is 0 here, not 1.
int16_t TTdbCursor::MoveBy(int32_t Delta) {
  return MoveResult(FAccessor->MoveBy(Delta), 0);
}

// -1 calls ToBoT and answers 0; anything lower is refused. The accessor can reach a record that
// the filter leaves out, so IsValidRecord has a say as well, and on refusal the cursor goes back
// to the record it came from.
int32_t TTdbCursor::SetRecordNo(int32_t ARecordNo) {
  if (ARecordNo < -1) return kTdbrNoSuchRecord.Value();
  if (ARecordNo == -1) {
    FAccessor->ToBoT();
    return 0;
  }
  const int32_t old = FAccessor->RecordNo();
  if (FAccessor->GotoRecord(ARecordNo) == 0 && FAccessor->IsValidRecord()) return ARecordNo;
  if (FAccessor->GotoRecord(old) != 0) FAccessor->ToBoT();
  return kTdbrNoSuchRecord.Value();
}

int32_t TTdbCursor::GetRecordNo() const {
  return FAccessor->RecordNo();
}

int32_t TTdbCursor::GetSequenceNo() {
  return FAccessor->SequenceNo();
}

int32_t TTdbCursor::SetSequenceNo(int32_t SequenceNo) {
  // The accessor reports success with a positive value here, not with 0 as its other moves do.
  return FAccessor->GotoSequenceNo(SequenceNo) > 0 ? SequenceNo : kTdbrNoSuchRecord.Value();
}

int32_t TTdbCursor::GetRowCount() {
  return FAccessor->RecordCount();
}

// ---------------------------------------------------------------------------
// Access and sorting.

int16_t TTdbCursor::SetAccess(std::u16string_view Name, bool SwitchMarks) {
  TTdbRelation& relation = Relation();
  // With a negative record count the name is not looked at: access goes by the id index and the
  // call succeeds for any Name.
  if (relation.RecordCount() < 0) {
    FAccessor->SetAccess(static_cast<TTdbSortNo>(relation.IdIndexNo()), false);
    return 0;
  }
  TTdbSortNo id;
  // The two fixed names are tested before the indexes, so an index that bears one of them cannot
  // be reached by name here.
  if (Name.empty() || dwCompareText(Name, u"Nummer") == 0) {
    id = kRecordOrder;
  } else if (dwCompareText(Name, u"Markierung") == 0) {
    id = kBookmarkOrder;
  } else {
    id = -1;
    for (int16_t no = relation.FirstIndexNo(); no <= relation.LastIndexNo() && no >= 0; ++no) {
      TTdbIndexFile* file = relation.GetIndexFile(static_cast<TTdbIndexNo>(no));
      if (file != nullptr && dwCompareText(file->Name(), Name) == 0) {
        id = no;
        break;
      }
    }
    if (id < 0) return kTdbrInvalidAccess.Value();
  }
  if (id == kBookmarkOrder) {
    if (!SwitchMarks) return kTdbrInvalidAccess.Value();
    // The marks become the rows in view, and the accessor's old list, emptied, becomes the new
    // list of marks. The lists change places, so nothing is copied and FUserBookmarks is filled
    // again.
    std::unique_ptr<TTdbBookmarkList> previous =
        FAccessor->ExchangeBookmarks(std::move(FUserBookmarks));
    previous->Clear();
    FUserBookmarks = std::move(previous);
  } else if (SwitchMarks && FAccessor->AccessType() == tatBookmarks) {
    // Leaving the bookmark order does the reverse: the list in view becomes the marks again, and
    // the accessor keeps an empty one.
    FUserBookmarks = FAccessor->ExchangeBookmarks(std::move(FUserBookmarks));
    FAccessor->Bookmarks().Clear();
    FAccessor->BookmarksChanged();
  }
  FAccessor->SetAccess(id, false);
  return 0;
}

// Only the order of the index is kept, as text in FSorting with Reverse worked into it; each
// rebuild finds its path from that text. An empty name gives the empty text and so no sort order.
int16_t TTdbCursor::SetIndex(std::u16string_view IndexName, bool Reverse) {
  std::u16string order;
  if (!IndexName.empty()) {
    TTdbRelation& relation = Relation();
    const int16_t no = relation.GetIndexNo(IndexName);
    if (no < 0 || !relation.CheckIndexOpen(static_cast<TTdbIndexNo>(no), false))
      return kTdbrNoSuchIndex.Value();
    order = relation.GetIndexSpecification(static_cast<TTdbIndexNo>(no), false, false, 0, Reverse);
  }
  // An order already in force costs no rebuild, also when it is reached through another index of
  // the same specification.
  if (order == FSorting) return 0;
  FSorting = std::move(order);
  try {
    FullRebuild();
  } catch (const ETdbEngine& e) {
    return Relation().Services().SetLastError(e);
  }
  return 0;
}

// Finds or creates an index for the order and passes its name on to SetIndex. Sort numbers from
// kRecordOrder up have no index file and end in the invalid definition code, as does a failed
// search.
int16_t TTdbCursor::SetSortOrder(std::u16string_view SortOrder) {
  if (SortOrder.empty()) return SetIndex(u"", false);
  TTdbRelation& relation = Relation();
  bool reverse = false;
  const TTdbSortNo no = relation.FindIndex(SortOrder, TdbOptionBit(tifoCreate), reverse);
  TTdbIndexFile* file =
      no >= 0 && no < kRecordOrder ? relation.GetIndexFile(static_cast<TTdbIndexNo>(no)) : nullptr;
  if (file == nullptr) return kTdbrInvalidIndexDefinition.Value();
  const std::u16string name = file->Name();
  return SetIndex(name, reverse);
}

// ---------------------------------------------------------------------------
// Filters.

std::unique_ptr<TTdbCondition> TTdbCursor::BuildCondition(std::u16string_view Text,
                                                          TTdbExpressionSyntax Syntax,
                                                          int16_t Mode) {
  std::unique_ptr<TTdbCondition> condition = Relation().Services().CreateCondition(Syntax, Text);
  if (!condition) TdbRaise(kTdbeNonCritical, u"No condition of this syntax");
  TTdbPrepareOptions options = 0;
  // Mode packs two things: its low four bits choose what SetUserSqlFilter does with the condition,
  // the bits tested here are options. 0x31 is action 1, case-insensitive and with jokers.
  if ((Mode & 0x10) != 0) options |= TdbOptionBit(tpoCaseInsensitive);
  if ((Mode & 0x20) != 0) options |= TdbOptionBit(tpoUseJokers);
  if ((Mode & 0x40) != 0) options |= TdbOptionBit(tpoLocalFormats) | TdbOptionBit(tpoNativeJokers);
  // The condition is prepared for this one relation only, so it cannot refer to columns of another
  // table.
  TTdbRltnIdxSet relations;
  TdbSingleRltnIdxSet(FRltnIdx, relations);
  condition->Prepare(relations, FRltnIdx, options);
  return condition;
}

void TTdbCursor::ClearUserFilter() {
  FUserFilterKind = tfkNone;
  FUserCondition.reset();
  FUserWordFilter.clear();
  FUserWordFilterColumns.clear();
}

void TTdbCursor::AppendUnique(TTdbBookmarkList& List, int32_t RecNo) {
  if (List.Find(RecNo) < 0) List.Append(RecNo);
}

// Turns the background filter into plain marks, so that the set operations have an explicit list
// to work on. An incremental filter has no list yet: it is walked into one, and the second branch
// then drops its condition. With kind tfkBookmarks, Refresh no longer recomputes the marks.
void TTdbCursor::MarksToStatic() {
  if (FUserFilterKind == tfkIncremental) {
    FUserBookmarks->Clear();
    if (FUserCondition)
      RaiseOnFailure(Walker().AppendBookmarks(*FUserCondition, nullptr, *FUserBookmarks));
    FUserFilterKind = tfkStatic;
  }
  if (FUserFilterKind == tfkStatic) {
    FUserCondition.reset();
    FUserWordFilter.clear();
    FUserWordFilterColumns.clear();
  }
  FUserFilterKind = tfkBookmarks;
}

// The low four bits of Mode choose the action: 1 sets a static filter, 15 an incremental one, and
// 3, 6 and 7 remove matches from the marks, keep only matches, or add them. The last three act in
// the background only, and other values change nothing. The condition is built before any state
// changes, so a bad expression raises with the filters still as they were.
void TTdbCursor::SetUserSqlFilter(std::u16string_view FilterExpression, TTdbExpressionSyntax Syntax,
                                  int16_t Mode, bool Background) {
  std::unique_ptr<TTdbCondition> condition;
  if (!FilterExpression.empty()) condition = BuildCondition(FilterExpression, Syntax, Mode);
  switch (Mode & 15) {
    case 1:
      if (Background) {
        ClearUserFilter();
        if (condition) {
          FUserCondition = std::move(condition);
          FUserFilterKind = tfkStatic;
          // The marks of a linked cursor have to stay within the detail rows, which only the full
          // rebuild lists.
          if (FParentTableHdl > 0)
            FullRebuild();
          else
            RecomputeMarks();
        }
      } else if (FParentTableHdl > 0) {
        // The detail rows are a static list in any case. The rebuild narrows them by the
        // condition, and with no condition it leaves the plain detail list.
        FActiveCondition = std::move(condition);
        FActiveWordFilter.clear();
        FActiveWordFilterColumns.clear();
        FActiveFilterKind = tfkStatic;
        FullRebuild();
      } else if (!condition) {
        // No text removes the filter rather than showing an empty list.
        Activate(tfkNone, nullptr, {}, {}, nullptr, false);
        ApplyUserRange();
      } else {
        // The list is walked at once: a list kept beside the old path would
        // leave every record in view until some later rebuild.
        auto list = std::make_unique<TTdbBookmarkList>(kListCapacity);
        ComputeList(*list, condition.get(), {}, {}, false, nullptr);
        SortList(*list);
        Activate(tfkStatic, std::move(condition), {}, {}, std::move(list), false);
        if (FAccessor->First() != 0) FAccessor->ToBoT();
      }
      break;
    case 3:
    case 6:
    case 7: {
      if (!Background) break;
      MarksToStatic();
      if (!condition) break;
      TTdbAccessor& walker = Walker();
      if ((Mode & 15) == 3) {
        RaiseOnFailure(walker.RemoveBookmarks(*condition, *FUserBookmarks));
      } else if ((Mode & 15) == 6) {
        RaiseOnFailure(walker.IntersectBookmarks(*condition, *FUserBookmarks));
      } else {
        // The matches are collected apart and added one by one, so no record is marked twice:
        // marks 4 and 9 with matches 9 and 12 give 4, 9, 12.
        TTdbBookmarkList found(0);
        RaiseOnFailure(walker.AppendBookmarks(*condition, FAccessor.get(), found));
        for (int32_t p = found.FindFirst(); p >= 0; p = found.FindNext(p))
          AppendUnique(*FUserBookmarks, found.GetItem(p));
      }
      break;
    }
    case 15:
      if (Background) {
        ClearUserFilter();
        if (condition) {
          FUserCondition = std::move(condition);
          FUserFilterKind = tfkIncremental;
        }
      } else {
        // The accessor tests this condition on each record it meets, so no list is built and
        // changed records need no recomputing.
        SetIncrementalFilter(std::move(condition));
      }
      break;
    default:
      break;
  }
}

void TTdbCursor::SetIncrementalFilter(std::unique_ptr<TTdbCondition> Condition) {
  // Without a condition there is nothing to test: the filter goes.
  const TTdbFilterKind kind = Condition ? tfkIncremental : tfkNone;
  Activate(kind, std::move(Condition), {}, {}, nullptr, false);
}

// The columns of the first full-text index, which the word search is given. The list is empty for
// a relation that is no base table, for one below level 6 and for one without such an index.
TTdbColumnNoList TTdbCursor::WordColumns() {
  auto* table = dynamic_cast<TTdbBaseTable*>(&Relation());
  if (table == nullptr || table->Level() < 6 || table->FullTextIndexCount() < 1 ||
      table->GetFullTextIndex(1) == nullptr)
    return {};
  // A closed index knows no columns yet. One that does not open leaves the
  // list empty; the search then reports why.
  if (!table->CheckFullTextIndexOpen(1)) return {};
  return table->GetFullTextIndex(1)->Columns();
}

void TTdbCursor::SetWordFilter(std::u16string_view AFilter, int16_t Mode, bool Background) {
  (void)Mode;
  // Empty words leave the present filter alone; they do not remove it.
  if (AFilter.empty()) return;
  TTdbColumnNoList columns = WordColumns();
  // The list is made before anything changes: words the search refuses
  // leave the cursor as it was, not holding a filter that every refresh
  // would raise again.
  auto list = std::make_unique<TTdbBookmarkList>(kListCapacity);
  if (Background) {
    // A background condition stays and narrows the search's hits.
    ComputeList(*list, FUserCondition.get(), AFilter, columns, false, nullptr);
    SortList(*list);
    // Nothing below this point walks the table or searches, so list, kind, words and columns
    // change together.
    FUserBookmarks = std::move(list);
    FUserFilterKind = tfkStatic;
    FUserWordFilter = std::u16string(AFilter);
    FUserWordFilterColumns = std::move(columns);
  } else {
    // The list is walked at once, as a static condition's is.
    ComputeList(*list, FActiveCondition.get(), AFilter, columns, false, nullptr);
    SortList(*list);
    FAccessor->SetBookmarks(std::move(list));
    // When a list is in view already, the new one has simply taken its place. From any other
    // access the incremental filter has to go first, or it would narrow the list further.
    if (FAccessor->AccessType() != tatBookmarks) {
      FAccessor->SetFilter(nullptr);
      FAccessor->SetAccess(kBookmarkOrder, false);
      if (FAccessor->First() != 0) FAccessor->ToBoT();
    }
    FActiveFilterKind = tfkStatic;
    FActiveWordFilter = std::u16string(AFilter);
    FActiveWordFilterColumns = std::move(columns);
  }
}

// Installs a filter as the active one. With MoveActive the old one, with its list, becomes the
// user filter instead of being dropped. Where the condition goes depends on Kind: tfkStatic keeps
// it with words and columns for recomputing, tfkIncremental hands it to the accessor, and the
// other kinds do not use it.
void TTdbCursor::Activate(TTdbFilterKind Kind, std::unique_ptr<TTdbCondition> Condition,
                          std::u16string Words, TTdbColumnNoList Columns,
                          std::unique_ptr<TTdbBookmarkList> List, bool MoveActive) {
  if (MoveActive) {
    ClearUserFilter();
    FUserFilterKind = FActiveFilterKind;
    if (FActiveFilterKind == tfkStatic) {
      FUserCondition = std::move(FActiveCondition);
      FUserWordFilter = std::move(FActiveWordFilter);
      FUserWordFilterColumns = std::move(FActiveWordFilterColumns);
    } else if (FActiveFilterKind == tfkIncremental) {
      // The condition of an incremental filter is held by the accessor and not by
      // FActiveCondition, so it has to be fetched from there.
      FUserCondition = FAccessor->ExchangeFilter(nullptr);
    }
    FUserBookmarks =
        FAccessor->ExchangeBookmarks(std::make_unique<TTdbBookmarkList>(kListCapacity));
  }
  // The filter of an incremental predecessor lives in the accessor, the
  // list of a static one too: neither may outlive it.
  FAccessor->SetFilter(nullptr);
  // These kinds run along an index or the record order, so the list is emptied and the access goes
  // back to the sort path.
  if (Kind == tfkNone || Kind == tfkIncremental) {
    FAccessor->Bookmarks().Clear();
    FAccessor->BookmarksChanged();
    if (!FSorting.empty())
      SetSortPath();
    else
      FAccessor->SetAccess(kRecordOrder, false);
    if (Kind == tfkIncremental) FAccessor->SetFilter(std::move(Condition));
  } else {
    // An empty list stands in when the caller has none, so the accessor is never left without one
    // and shows no rows.
    FAccessor->SetBookmarks(List ? std::move(List)
                                 : std::make_unique<TTdbBookmarkList>(kListCapacity));
    FAccessor->SetAccess(kBookmarkOrder, false);
  }
  // The state of the old filter is cleared for each kind and filled again only for tfkStatic, so
  // no condition is left over that a later recompute would apply.
  FActiveFilterKind = Kind;
  FActiveCondition.reset();
  FActiveWordFilter.clear();
  FActiveWordFilterColumns.clear();
  if (Kind == tfkStatic) {
    FActiveCondition = std::move(Condition);
    FActiveWordFilter = std::move(Words);
    FActiveWordFilterColumns = std::move(Columns);
  }
}

// Moves the user filter into view. The kind is read before ClearUserFilter sets it back to
// tfkNone, and the parts are moved out before Activate takes them.
int16_t TTdbCursor::ActivateFilter() {
  std::unique_ptr<TTdbBookmarkList> list;
  if (FUserFilterKind == tfkStatic || FUserFilterKind == tfkBookmarks) {
    list = std::move(FUserBookmarks);
    // Other methods use FUserBookmarks without testing it, so an empty list takes the place of the
    // one moved out.
    FUserBookmarks = std::make_unique<TTdbBookmarkList>(kListCapacity);
  }
  const TTdbFilterKind kind = FUserFilterKind;
  std::unique_ptr<TTdbCondition> condition = std::move(FUserCondition);
  std::u16string words = std::move(FUserWordFilter);
  TTdbColumnNoList columns = std::move(FUserWordFilterColumns);
  ClearUserFilter();
  Activate(kind, std::move(condition), std::move(words), std::move(columns), std::move(list),
           false);
  return 0;
}

// The active filter is put aside as the user filter, from where ActivateFilter can bring it back.
// Activate leaves the whole table in view, so a linked cursor has to list its details again.
void TTdbCursor::DeactivateFilter() {
  Activate(tfkNone, nullptr, {}, {}, nullptr, true);
  if (FParentTableHdl > 0) FullRebuild();
}

// ---------------------------------------------------------------------------
// Ranges.

int16_t TTdbCursor::SetUserRange(std::span<const uint8_t> RangeLower,
                                 std::span<const uint8_t> RangeUpper, int32_t FieldCountStart,
                                 int32_t FieldCountEnd) {
  // The two bounds are keys of the index in use, so without index access there is nothing to build
  // them for.
  if (FAccessor->AccessType() != tatIndex) return kTdbrInvalidAccess.Value();
  TTdbRelation& relation = Relation();
  const TTdbIndexNo no = FAccessor->CurrentIndexNo();
  relation.CheckIndexOpen(no);
  const TTdbSortDef& def = *relation.GetIndexFile(no)->IndexDef();
  const auto levels = static_cast<int32_t>(def.LevelCount());
  // With an index of 3 levels, a given 0 means all 3, 2 means 2, and 5 is cut to 3.
  const auto count = [levels](int32_t Given) {
    return static_cast<int16_t>(Given <= 0 ? levels : std::min(Given, levels));
  };
  // The lower key bears record number 1 and the upper one 2147483647, so rows whose values equal a
  // bound lie inside the range. Levels beyond the given count are completed towards the low end
  // for the lower key and the high end for the upper.
  relation.CalcIndexInfo(RangeLower, def, 1, FUserRangeLower->Bytes);
  relation.CompleteIndexInfo(FUserRangeLower->Bytes, no, count(FieldCountStart), false);
  relation.CalcIndexInfo(RangeUpper, def, 2147483647, FUserRangeUpper->Bytes);
  relation.CompleteIndexInfo(FUserRangeUpper->Bytes, no, count(FieldCountEnd), true);
  ApplyUserRange();
  return 0;
}

void TTdbCursor::ClearUserRange() {
  // The zero is what ApplyUserRange tests; without it the next rebuild on an index would set the
  // old range again.
  FUserRangeLower->SetDateiVerweis(0);
  FUserRangeUpper->SetDateiVerweis(0);
  FAccessor->ClearRange();
}

// ---------------------------------------------------------------------------
// Marks.

void TTdbCursor::AddMark(int32_t RecNo) {
  if (RecNo < 1 || RecNo > Relation().RecordCount()) TdbRaise(kTdbeRecordNotFound);
  AppendUnique(*FUserBookmarks, RecNo);
  // A mark set by hand makes the list an explicit one, which Refresh does not compute again from a
  // condition.
  FUserFilterKind = tfkBookmarks;
}

void TTdbCursor::RemoveMark(int32_t RecNo) {
  FUserBookmarks->Delete(RecNo);
  FUserFilterKind = tfkBookmarks;
}

int16_t TTdbCursor::ToggleMark(int32_t RecNo) {
  if (IsMarked(RecNo))
    RemoveMark(RecNo);
  else
    AddMark(RecNo);
  return 0;
}

bool TTdbCursor::IsMarked(int32_t RecNo) const {
  return RecNo > 0 && FUserBookmarks->Find(RecNo) >= 0;
}

int16_t TTdbCursor::Unmark() {
  FUserBookmarks->Clear();
  return 0;
}

void TTdbCursor::ClearMarks() {
  FUserBookmarks->Clear();
}

int32_t TTdbCursor::CountMarks() const {
  return FUserBookmarks->Count();
}

int32_t TTdbCursor::GetMarks(std::span<int32_t> Buffer) const {
  const int32_t count = FUserBookmarks->Count();
  // The buffer must have room for CountMarks() entries: first() requires that count to be within
  // the span.
  FUserBookmarks->WriteTo(Buffer.first(static_cast<size_t>(count)));
  return count;
}

void TTdbCursor::GetMarks(TTdbBookmarkList& Bookmarks) const {
  Bookmarks.CopyFrom(*FUserBookmarks);
}

int16_t TTdbCursor::SortMarks(std::u16string_view SortOrder) {
  if (SortOrder.empty()) {
    FUserBookmarks->Sort();
    return 0;
  }
  return Relation().SortBookmarks(SortOrder, *FUserBookmarks) < 0 ? kTdbrEngineError.Value()
                                                                  : int16_t{0};
}

void TTdbCursor::ExchangeMarks(TTdbAccessor& Accessor) {
  FUserBookmarks = Accessor.ExchangeBookmarks(std::move(FUserBookmarks));
}

// Moves along the rows in view to the next marked one. Only the sign of Delta counts, so 5 goes
// one mark forward and not five. Marks that the active filter hides are not met. Success is 1, not
// 0.
int32_t TTdbCursor::GotoMark(int32_t Delta, bool Restart) {
  if (FUserBookmarks->Count() == 0) return kTdbrNoSuchRecord.Value();
  TTdbRelation& relation = Relation();
  // The read lock spans the whole walk and is released on the single way out below.
  if (relation.WaitRead() < 0) return kTdbrTableBusy.Value();
  const bool backwards = Delta < 0;
  int16_t result;
  if (Restart)
    result = backwards ? FAccessor->Last() : FAccessor->First();
  else
    result = backwards ? FAccessor->Prior() : FAccessor->Next();
  while (result == 0 && !IsMarked(FAccessor->RecordNo()))
    result = backwards ? FAccessor->Prior() : FAccessor->Next();
  relation.EndRead();
  return result == 0 ? 1 : kTdbrNoSuchRecord.Value();
}

int16_t TTdbCursor::DeleteMarkedRecords(const TTdbProgressFunc& ProgressFunc, bool Transaction) {
  (void)Transaction;
  TTdbRelation& relation = Relation();
  if (relation.RecordCount() < 0) return kTdbrNotInThisContext.Value();
  if (relation.WaitWrite() < 0) return kTdbrTableBusy.Value();
  TTdbBookmarkList& marks = *FUserBookmarks;
  const int32_t count = marks.Count();
  if (ProgressFunc) ProgressFunc(0, count);
  // Progress is reported about a hundred times: 2500 marks give a step of 25, and fewer than 200
  // marks are reported one by one.
  const int32_t step = std::max(count / 100, 1);
  std::vector<uint8_t> record(static_cast<size_t>(relation.RecordSize()));
  int16_t result = 0;
  int32_t i = 0;
  try {
    // A deletion leaves a hole at the mark's position and renames a marked
    // record moved into the freed number, so the walk by position meets
    // every mark once.
    for (int32_t p = marks.FindFirst(); p >= 0; p = marks.FindNext(p)) {
      ++i;
      // An answer of 1 stops the loop with result still 0: the records deleted so far stay deleted
      // and the call counts as done.
      if (i % step == 0 && ProgressFunc && ProgressFunc(i, count) == 1) break;
      const int32_t recNo = marks.GetItem(p);
      // DeleteRecord is given the record's content along with its number, so the record is read
      // first.
      result = relation.ReadRecord(recNo, record);
      if (result < 0) break;
      result = relation.DeleteRecord(record, recNo);
      if (result < 0) break;
      result = 0;
    }
  } catch (...) {
    relation.EndWrite();
    throw;
  }
  // Deletions answered as done are in the files: the release of the lock
  // would report a refused flush to nobody but the next writer, and the
  // deleted records would be back. Inside a write scope the scope stores
  // them when it ends, and answers for them.
  if (result >= 0 && !TTdbWriteScope::Open() && relation.Flush(false) < 0)
    result = relation.Services().SetLastError(kTdbeFileWriteError, relation.StdName());
  relation.EndWrite();
  return result < 0 ? result : int16_t{0};
}

int16_t TTdbCursor::Mark(std::u16string_view Expression, int16_t Mode,
                         const TTdbProgressFunc& ProgressFunc) {
  (void)Expression, (void)Mode, (void)ProgressFunc;
  return kTdbrNotInThisContext.Value();
}

// ---------------------------------------------------------------------------
// Editing.

int16_t TTdbCursor::Append() {
  EndOpenRead();
  return FAccessor->Append() < 0 ? kTdbrCannotWriteRecord.Value() : int16_t{0};
}

int16_t TTdbCursor::AppendDuplicate() {
  EndOpenRead();
  return FAccessor->AppendDuplicate() < 0 ? kTdbrCannotWriteRecord.Value() : int16_t{0};
}

int16_t TTdbCursor::Edit() {
  EndOpenRead();
  return FAccessor->Edit() < 0 ? kTdbrTableBusy.Value() : int16_t{0};
}

int16_t TTdbCursor::AppendConfirm() {
  // The state is tested here because an edit is confirmed by EditConfirm, which reports it to
  // AfterPost differently: an edited record may already be in the lists.
  if (FAccessor->EditState() != esAppend) return kTdbrNotInEditMode.Value();
  if (FAccessor->Post() < 0) return kTdbrCannotWriteRecord.Value();
  AfterPost(true, 0);
  return 0;
}

int16_t TTdbCursor::EditConfirm() {
  if (FAccessor->EditState() != esEdit) return kTdbrNotInEditMode.Value();
  const int32_t old = FAccessor->RecordNo();
  if (FAccessor->Post() < 0) return kTdbrCannotWriteRecord.Value();
  AfterPost(false, old);
  return 0;
}

int16_t TTdbCursor::AppendCancel() {
  if (FAccessor->EditState() != esAppend) return kTdbrNotInEditMode.Value();
  FAccessor->Cancel();
  return 0;
}

// Does not ask for the state, so it ends an open append too, while AppendCancel accepts nothing
// but an append.
int16_t TTdbCursor::EditCancel() {
  FAccessor->Cancel();
  return 0;
}

int16_t TTdbCursor::DeleteRecord() {
  return FAccessor->DeleteRecord() < 0 ? kTdbrCannotDeleteRecord.Value() : int16_t{0};
}

// Puts a posted record in its place in the sorted list. When an index serves the order, the record
// is inserted by its key. Otherwise a new record goes to the end and an edited one that is listed
// keeps its place.
void TTdbCursor::InsertIntoList(TTdbBookmarkList& List, int32_t RecNo, bool Edited) {
  TTdbSortNo no = -1;
  if (!FSorting.empty()) {
    bool reverse = false;
    no = Relation().FindIndex(FSorting, TdbOptionBit(tifoNoReverse), reverse);
  }
  if (no >= 0 && no < kRecordOrder) {
    // An edit may have changed the key, so the old entry goes before the record is inserted;
    // without this it would be listed twice.
    if (Edited) List.Delete(RecNo);
    Relation().InsertRecordIntoBookmarks(RecNo, List, static_cast<TTdbIndexNo>(no));
  } else if (!(Edited && List.Find(RecNo) >= 0)) {
    List.Append(RecNo);
  }
}

// The neighbours are read before the entry is deleted, while p still names its place. From 4, 9,
// 12, removing 9 leads to 12 and removing 12 leads to 9; a list left empty ends in ToBoT, as does
// a record that was not listed.
void TTdbCursor::RemoveFromAccessorList(int32_t RecNo) {
  TTdbBookmarkList& list = FAccessor->Bookmarks();
  const int32_t p = list.Find(RecNo);
  if (p >= 0) {
    const int32_t next = list.FindNext(p);
    const int32_t prior = list.FindPrev(p);
    const int32_t target = next >= 0 ? list.GetItem(next) : prior >= 0 ? list.GetItem(prior) : -1;
    list.DeleteAt(p);
    FAccessor->BookmarksChanged();
    if (target > 0 && FAccessor->GotoRecord(target) == 0) return;
  }
  FAccessor->ToBoT();
}

// Brings marks and rows in view up to date with a record just posted, without computing the lists
// again. Static filters test the record and add or remove it, while explicit lists take in new
// records and leave edited ones alone.
void TTdbCursor::AfterPost(bool Appended, int32_t OldRecordNo) {
  (void)OldRecordNo;
  const int32_t recNo = FAccessor->RecordNo();
  // The words count like the condition: a record posted without them is no
  // more part of a word-filtered list than one the condition rejects.
  const auto holds = [&](TTdbCondition* Condition, std::u16string_view Words,
                         const TTdbColumnNoList& Columns) {
    if (Condition != nullptr && !Condition->Evaluate(FRltnIdx, FAccessor->RecordPtrExc()))
      return false;
    return Words.empty() || WordsMatch(Words, Columns, recNo);
  };
  if (FUserFilterKind == tfkStatic) {
    if (holds(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns))
      InsertIntoList(*FUserBookmarks, recNo, !Appended);
    else
      FUserBookmarks->Delete(recNo);
  } else if (FUserFilterKind == tfkBookmarks && Appended) {
    AppendUnique(*FUserBookmarks, recNo);
  }
  bool moved = false;
  if (FActiveFilterKind == tfkStatic) {
    if (!holds(FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns)) {
      // An appended record that fails the filter was never listed, so only an edited one has to
      // leave the list.
      if (!Appended) {
        RemoveFromAccessorList(recNo);
        moved = true;
      }
    } else {
      InsertIntoList(FAccessor->Bookmarks(), recNo, !Appended);
      FAccessor->BookmarksChanged();
    }
  } else if (FActiveFilterKind == tfkBookmarks && Appended) {
    AppendUnique(FAccessor->Bookmarks(), recNo);
    FAccessor->BookmarksChanged();
  }
  // The record posted may not belong to the rows in view. The cursor then looks for a visible one
  // after it, then before it, then from the start, and ends in ToBoT when there is none.
  // RemoveFromAccessorList has already moved when moved is set.
  if (moved || FAccessor->RecordNo() < 1 || FAccessor->IsValidRecord()) return;
  int16_t result = FAccessor->Next();
  if (result == TdbFailure(kTdbeRecordNotFound)) result = FAccessor->Prior();
  if (result == TdbFailure(kTdbeRecordNotFound)) result = FAccessor->First();
  if (result != 0) FAccessor->ToBoT();
}

// ---------------------------------------------------------------------------
// Long values.

void TTdbCursor::EndOpenRead() {
  // The accessor keeps a value loaded for a read among the pending values
  // until the read ends: left open, it would stand for the next record's
  // value and be written with the next edit.
  if (FPreparedBlobSize >= 0) DoneGetBlob();
}

// Starts reading a long value and answers its size. One value is open at a time, so a read left
// open is ended first. PerformGetBlob or DoneGetBlob has to follow.
int32_t TTdbCursor::InitGetBlob(int16_t FieldNo, int32_t MaxSize, uint16_t& BlobType) {
  EndOpenRead();
  BlobType = 0;
  if (FieldNo < 1 || FieldNo > GetCountFields()) return kTdbrUnknownColumn.Value();
  const int32_t size = FAccessor->InitGetBlob(FieldNo, MaxSize, BlobType);
  if (size < 0) return kTdbrEngineError.Value();
  // Only a value with content counts as open: for size 0 the member stays negative, and
  // EndOpenRead finds nothing to end.
  if (size > 0) FPreparedBlobSize = size;
  return size;
}

int16_t TTdbCursor::GetBlobChunk(int32_t Start, std::span<uint8_t> Blob) {
  if (Blob.size() > static_cast<size_t>(INT32_MAX)) return kTdbrEngineError.Value();
  const int16_t result =
      FAccessor->GetBlobChunk(Start, static_cast<int32_t>(Blob.size()), Blob.data());
  return result < 0 ? kTdbrEngineError.Value() : result;
}

int16_t TTdbCursor::PerformGetBlob(std::span<uint8_t> Blob, int32_t Size) {
  // Never past the value prepared nor past the caller's buffer, whatever
  // Size claims. Without a prepared value the accessor refuses the chunk.
  int64_t count = std::min<int64_t>(std::max(Size, 0), static_cast<int64_t>(Blob.size()));
  // The smallest of the three limits wins: Size 500, a buffer of 300 bytes and a prepared value of
  // 120 give 120 bytes.
  if (FPreparedBlobSize >= 0) count = std::min<int64_t>(count, FPreparedBlobSize);
  int16_t result = 0;
  if (count > 0) result = GetBlobChunk(0, Blob.first(static_cast<size_t>(count)));
  // Ends the read after a failed chunk as well, so the value cannot stay among the pending ones.
  DoneGetBlob();
  return result;
}

void TTdbCursor::DoneGetBlob() {
  FAccessor->DoneGetBlob();
  FPreparedBlobSize = -1;
}

int16_t TTdbCursor::InitSetBlob(int16_t FieldNo, int32_t Size) {
  if (FieldNo < 1 || FieldNo > GetCountFields()) return kTdbrUnknownColumn.Value();
  // A long value is written into the record being edited, so without an open append or edit there
  // is nothing that could take it.
  const TTdbEditState state = FAccessor->EditState();
  if (state != esAppend && state != esEdit) return kTdbrNotInEditMode.Value();
  const int16_t type = GetDataType(FieldNo);
  if (!IsLongCursorColumn(type)) return kTdbrUnknownColumn.Value();
  // A wide memo consists of two-byte units; an odd size such as 7 would cut the last one in half.
  if (type == kTdbColWideMemo && Size % 2 != 0) return kTdbrUnknownColumn.Value();
  return FAccessor->InitSetBlob(FieldNo, Size) < 0 ? kTdbrEngineError.Value() : int16_t{0};
}

int16_t TTdbCursor::SetBlobChunk(int32_t Start, std::span<const uint8_t> Blob) {
  if (Blob.size() > static_cast<size_t>(INT32_MAX)) return kTdbrEngineError.Value();
  return FAccessor->SetBlobChunk(Start, static_cast<int32_t>(Blob.size()), Blob.data()) < 0
             ? kTdbrEngineError.Value()
             : int16_t{0};
}

void TTdbCursor::DoneSetBlob() {
  FAccessor->DoneSetBlob();
}

int16_t TTdbCursor::SetBlob(int16_t FieldNo, std::span<const uint8_t> Blob) {
  if (Blob.size() > static_cast<size_t>(INT32_MAX)) return kTdbrEngineError.Value();
  const auto size = static_cast<int32_t>(Blob.size());
  int16_t result = InitSetBlob(FieldNo, size);
  // With size 0 there are no bytes to hand over, and InitSetBlob has done all there is to do.
  if (result < 0 || size < 1) return result;
  result = SetBlobChunk(0, Blob);
  // Called whether or not the chunk was taken, so that a started write is ended in both cases;
  // result still tells of the failure.
  DoneSetBlob();
  return result;
}

// ---------------------------------------------------------------------------
// Records and columns.

std::span<uint8_t> TTdbCursor::GetRecordPtr() {
  return FAccessor->RecordPtr();
}

int16_t TTdbCursor::GetRecord(std::span<uint8_t> ARecordPtr) {
  FAccessor->GetRecord(ARecordPtr);
  const TTdbEditState state = FAccessor->EditState();
  if (state != esAppend && state != esEdit) return 0;
  TTdbRelation& relation = Relation();
  const int16_t level = relation.Level();
  // A long value set during this edit is still pending, and its slot may hold nothing above 0 yet.
  // The caller's copy gets -1 there, which tells such a column from an empty one. Only the copy is
  // changed, and ClearNegativeLongSlots takes the mark out when the record comes back.
  for (const TTdbBlobData& pending : FAccessor->PendingBlobs()) {
    const auto no = static_cast<int16_t>(pending.FieldNo);
    if (no < 1 || no > relation.ColumnCount() || !IsLongCursorColumn(relation.GetDataType(no)))
      continue;
    const int32_t pos = relation.GetFieldPos(no);
    const int16_t size = relation.GetFieldSize(no);
    const bool nullByte = relation.GetHasNullByte(no);
    int32_t value = 0;
    TdbGetFieldInt32(ARecordPtr, pos, size, nullByte, level, value);
    if (value < 1) TdbSetFieldInt32(ARecordPtr, pos, size, nullByte, level, -1, false);
  }
  return 0;
}

int16_t TTdbCursor::SetRecord(std::span<const uint8_t> ARecordPtr) {
  const std::span<uint8_t> record = FAccessor->RecordPtr();
  // The shorter of the two sizes is copied: a short buffer leaves the rest of the record as it
  // was, a long one is cut.
  std::copy_n(ARecordPtr.begin(), std::min(record.size(), ARecordPtr.size()), record.begin());
  ClearNegativeLongSlots(record);
  return 0;
}

void TTdbCursor::ClearNegativeLongSlots(std::span<uint8_t> ARecordPtr) {
  TTdbRelation& relation = Relation();
  // The numbers of the long columns are kept from call to call, and Changes() tells when the
  // column definitions have moved on. A table without long columns is done after this test.
  const uint64_t stamp = relation.ColumnDefs().Changes();
  if (!FLongColumnsFound || stamp != FLongColumnsStamp) {
    FLongColumns.clear();
    for (int16_t no = 1; no <= relation.ColumnCount(); ++no)
      if (IsLongCursorColumn(relation.GetDataType(no))) FLongColumns.push_back(no);
    FLongColumnsStamp = stamp;
    FLongColumnsFound = true;
  }
  if (FLongColumns.empty()) return;
  const int16_t level = relation.Level();
  for (const int16_t no : FLongColumns) {
    const int32_t pos = relation.GetFieldPos(no);
    const int16_t size = relation.GetFieldSize(no);
    const bool nullByte = relation.GetHasNullByte(no);
    int32_t value = 0;
    // Negative values such as the -1 from GetRecord mark a pending value and are no content of the
    // slot, so they become 0. Null slots are left alone.
    if (TdbGetFieldInt32(ARecordPtr, pos, size, nullByte, level, value) && value < 0)
      TdbSetFieldInt32(ARecordPtr, pos, size, nullByte, level, 0, false);
  }
}

int32_t TTdbCursor::GetRecordField(std::span<const uint8_t> ARecordPtr, int32_t AFieldNo,
                                   int16_t ADataType, std::span<uint8_t> Buffer,
                                   int32_t& Indicator) {
  // An empty span stands for the cursor's current record; the two setters below keep to the same
  // rule.
  const std::span<const uint8_t> record =
      ARecordPtr.empty() ? std::span<const uint8_t>(FAccessor->RecordPtr()) : ARecordPtr;
  return Relation().GetRecordField(record, AFieldNo, ADataType, Buffer, Indicator);
}

int16_t TTdbCursor::SetFieldAsString(std::span<uint8_t> ARecordPtr, std::u16string_view AFieldName,
                                     const char* AString) {
  TTdbRelation& relation = Relation();
  const int16_t no = relation.FindColumn(AFieldName, false);
  if (no < 1) return kTdbrUnknownColumn.Value();
  const std::span<uint8_t> record = ARecordPtr.empty() ? FAccessor->RecordPtr() : ARecordPtr;
  relation.SetAsStringA(record, no, false, AString);
  relation.BerechneFormeln(record, TdbOptionBit(clpUpdating));
  return 0;
}

int16_t TTdbCursor::SetFieldAsStringW(std::span<uint8_t> ARecordPtr, std::u16string_view AFieldName,
                                      std::u16string_view AString) {
  TTdbRelation& relation = Relation();
  const int16_t no = relation.FindColumn(AFieldName, false);
  if (no < 1) return kTdbrUnknownColumn.Value();
  const std::span<uint8_t> record = ARecordPtr.empty() ? FAccessor->RecordPtr() : ARecordPtr;
  // The relation wants a terminated text, which a string view does not promise, so a copy supplies
  // the terminator.
  const std::u16string text(AString);
  relation.SetAsStringW(record, no, false, text.c_str());
  relation.BerechneFormeln(record, TdbOptionBit(clpUpdating));
  return 0;
}

int16_t TTdbCursor::GetCountFields() const {
  return static_cast<int16_t>(Relation().ColumnCount());
}

int32_t TTdbCursor::GetRecordSize() const {
  return Relation().RecordSize();
}

int16_t TTdbCursor::GetFieldSpec(int16_t AFieldNo, TTdbFieldSpec& AFieldSpec) {
  if (AFieldNo < 1 || AFieldNo > GetCountFields()) return kTdbrUnknownColumn.Value();
  Relation().GetFieldSpec(AFieldNo, AFieldSpec);
  return 0;
}

std::u16string TTdbCursor::GetFieldName(int16_t AFieldNo) const {
  return Relation().GetFieldName(AFieldNo);
}

std::u16string TTdbCursor::GetPhysicalColumnName(int16_t AFieldNo) {
  return Relation().GetPhysicalColumnName(AFieldNo);
}

int16_t TTdbCursor::GetDataType(int16_t AFieldNo) const {
  return Relation().GetDataType(AFieldNo);
}

int16_t TTdbCursor::GetEnumValue(int16_t AFieldNo, std::u16string_view AEnumStr) {
  return static_cast<int16_t>(Relation().GetEnumValue(AFieldNo, AEnumStr));
}

int16_t TTdbCursor::GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                                 std::u16string& ColumnName) {
  return Relation().GetBaseField(AFieldNo, TableName, ColumnName);
}

bool TTdbCursor::CanModify() const {
  return (Relation().Rights() & 7) != 0;
}

bool TTdbCursor::IsEditingRecord(TTdbRltnIdx ARltnIdx, int32_t ARecordNo) const {
  return FRltnIdx == ARltnIdx && FAccessor->EditState() == esEdit &&
         FAccessor->RecordNo() == ARecordNo;
}

// ---------------------------------------------------------------------------
// Notifications.

void TTdbCursor::RecordDeleted(TTdbAccessor& Sender, int32_t DeletedRecordNo,
                               int32_t MovedRecordNo) {
  (void)Sender;
  // Deleting a record can move another into the freed number: with 5 deleted and 20 moved, mark 5
  // goes and mark 20 becomes 5. The delete has to come first, or it would take out the renamed
  // mark. SetItem keeps the position, on which the loop in DeleteMarkedRecords relies.
  FUserBookmarks->Delete(DeletedRecordNo);
  if (MovedRecordNo > 0) {
    const int32_t p = FUserBookmarks->Find(MovedRecordNo);
    if (p >= 0) FUserBookmarks->SetItem(p, DeletedRecordNo);
  }
  // The static lists are not corrected here; the next Refresh computes them again.
  FDirtyFlag = true;
  if (FOnChangeProc != nullptr)
    FOnChangeProc(Catalog().Handle(), FTableHdl, DeletedRecordNo, MovedRecordNo);
}

void TTdbCursor::RelationEmptied() {
  FUserBookmarks->Clear();
}

// ---------------------------------------------------------------------------
// Locate.

int16_t TTdbCursor::Locate(std::u16string_view FilterExpression, TTdbExpressionSyntax Syntax,
                           int16_t Mode) {
  // Searches with the catalog's accessor for this relation, so the cursor keeps its own filter and
  // order while the condition runs beside them. The answer is 1 for a record found, 0 for none,
  // and an error code when the expression or the search fails.
  TTdbAccessor* walker = Catalog().GetAccessor(FRltnIdx);
  if (walker == nullptr) return kTdbrInvalidSearchCondition.Value();
  std::unique_ptr<TTdbCondition> previous;
  bool installed = false;
  int16_t result;
  try {
    std::unique_ptr<TTdbCondition> condition = BuildCondition(FilterExpression, Syntax, Mode);
    walker->SetBestAccess(*condition);
    previous = walker->ExchangeFilter(std::move(condition));
    // Set only once the exchange has happened. After an earlier failure previous is empty, and
    // handing it back would remove a filter that was never replaced.
    installed = true;
    result = FAccessor->FindFirstCommonRecord(*walker, (Mode & 15) == 5) ? 1 : 0;
  } catch (const ETdbEngine& e) {
    Relation().Services().SetLastError(e);
    result = kTdbrInvalidSearchCondition.Value();
  } catch (const std::exception&) {
    result = kTdbrInvalidSearchCondition.Value();
  }
  // The catalog's accessor serves everyone: it loses the condition and
  // goes back to its plain state whatever happened.
  if (installed) walker->ExchangeFilter(std::move(previous));
  walker->Reset();
  return result;
}

// ---------------------------------------------------------------------------
// Master/detail links.

int16_t TTdbCursor::SetLink(int16_t ParentHdl, int32_t ParentRecNo, std::u16string_view StaticLink,
                            std::u16string_view SortBy, int32_t KeepRecNo, bool* Kept) {
  // The usual call names the same link with another master record, and FollowKeptRange may then
  // manage without a rebuild. Another parent, link text or order makes the kept key range void.
  const bool sameLink = ParentHdl > 0 && ParentHdl == FParentTableHdl &&
                        SameUnits(StaticLink, FStaticLink) && SameUnits(SortBy, FSorting);
  if (!sameLink && FLinkRange) FLinkRange->Valid = false;
  FParentTableHdl = ParentHdl;
  FParentRecNo = ParentRecNo;
  if (!sameLink) {
    FStaticLink = StaticLink;
    FSorting = SortBy;
  }
  // Without Kept nobody asks for the row, so KeepRecNo is ignored.
  if (Kept == nullptr) KeepRecNo = 0;
  try {
    const TFollow follow = sameLink ? FollowKeptRange(ParentRecNo, KeepRecNo) : TFollow::Rebuild;
    if (follow == TFollow::Rebuild) FullRebuild();
    // A new list already tried the row to keep before it went to its first.
    if (KeepRecNo > 0)
      *Kept = follow == TFollow::Listed ? FAccessor->RecordNo() == KeepRecNo
                                        : SetRecordNo(KeepRecNo) == KeepRecNo;
  } catch (const ETdbEngine& e) {
    return Relation().Services().SetLastError(e);
  }
  return 0;
}

// A relation column links two tables through a third that holds pairs of record ids. Two static
// links are added: the record id of the table to column 1 of the pairs, and column 2 of the pairs
// to the record id of the related table. The caller has to take them out of the model again.
void TTdbCursor::AppendRelationColumnLinks(std::u16string_view TableName,
                                           std::u16string_view ColumnText) {
  TTdbCatalog& catalog = Catalog();
  TTdbRelation* table = catalog.FindRelation(TableName);
  if (table == nullptr) TdbRaise(kTdbeTableNotFound, TableName);
  std::u16string_view name = ColumnText;
  // The column text may start with a $, which is no part of the column's name.
  if (!name.empty() && name.front() == u'$') name.remove_prefix(1);
  const int16_t col = table->FindColumn(name, false);
  const auto* column =
      col > 0 ? dynamic_cast<const TTdbAdlColumnDef*>(table->GetColumnDef(col)) : nullptr;
  if (column == nullptr || column->ColumnType() != kTdbColRelation)
    TdbRaise(kTdbeRelationTableNotOpened, ColumnText);
  TTdbRelation* pairs = catalog.GetRelation(column->LinkedRltnIdx());
  TTdbRelation* related = catalog.GetRelation(column->RelatedRltnIdx());
  if (pairs == nullptr || related == nullptr || pairs->ColumnCount() < 2 || !table->HasRecordId() ||
      !related->HasRecordId())
    TdbRaise(kTdbeTableNotFound, column->LinkedTable());
  TTdbAdlModel& model = catalog.AdlModel();
  const TTdbRltnIdx pairsIdx = column->LinkedRltnIdx();
  if (model.AppendStaticLink(table->RltnIdx(), table->GetFieldName(table->RecordIdFieldNo()),
                             pairsIdx, pairs->GetFieldName(1)) < 0 ||
      model.AppendStaticLink(pairsIdx, pairs->GetFieldName(2), related->RltnIdx(),
                             related->GetFieldName(related->RecordIdFieldNo())) < 0)
    RaiseLastError(Relation().Services());
}

// Lists the rows linked to the master's record FParentRecNo. The cheapest way comes first: the
// index range of the last listing, then a range found through the link model, then a query plan.
// The link is part of the catalog's model only while this runs.
void TTdbCursor::BuildDetailRows() {
  FDetailsSorted = false;
  TTdbCatalog& catalog = Catalog();
  TTdbServices& services = Relation().Services();
  TTdbCursor* master = OnFindCursor ? OnFindCursor(FParentTableHdl) : nullptr;
  // Both cursors must belong to one session, as the rows are found through the session's catalog
  // and its model.
  if (master == nullptr || &master->FSession != &FSession)
    TdbRaise(kTdbeLinkAcrossDatabases,
             Relation().StdName() + u"<->" +
                 (master != nullptr ? master->Relation().StdName() : std::u16string()));
  if (ListLinkedRangeAgain(*master)) return;
  if (FLinkRange) FLinkRange->Valid = false;

  std::u16string leftTable, rightTable, leftSpec, rightSpec;
  // Without a link text nothing is added below, and the links already in the model decide how the
  // tables connect.
  if (!FStaticLink.empty()) {
    // The parts of the link text stay while the text does.
    if (FSplitLink.Text != FStaticLink) {
      FSplitLink = {};
      if (catalog.SplitLink(FStaticLink, FSplitLink.LeftTable, FSplitLink.RightTable,
                            FSplitLink.LeftSpec, FSplitLink.RightSpec) < 0)
        RaiseLastError(services);
      FSplitLink.Text = FStaticLink;
    }
    leftTable = FSplitLink.LeftTable;
    rightTable = FSplitLink.RightTable;
    leftSpec = FSplitLink.LeftSpec;
    rightSpec = FSplitLink.RightSpec;
  } else {
    leftTable = Relation().Name();
    rightTable = master->Relation().Name();
  }

  TTdbAdlModel& model = catalog.AdlModel();
  // Taken before any change to the model. The undo brings back this state, and its serial is later
  // stored with the kept range.
  const TTdbAdlModel::TSavedLinks saved = model.SaveLinks();
  TTdbRltnIdx masterIdx = master->RltnIdx();
  TTdbRltnIdx aliasIdx = 0;
  // Whatever fails below, the model and the catalog look as before.
  struct Undo {
    TTdbCatalog& Catalog;
    const TTdbAdlModel::TSavedLinks& Saved;
    TTdbRltnIdx& Alias;
    ~Undo() {
      try {
        Catalog.AdlModel().RestoreLinks(Saved);
        if (Alias > 0) Catalog.TryCloseRelation(Alias, false, true);
      } catch (...) {
        // Destructors never throw; the next Recalc repairs the tree.
      }
    }
  } undo{catalog, saved, aliasIdx};

  // A table linked to itself would be master and detail under one index. The master side therefore
  // gets a virtual relation with a temporary name; Undo refers to aliasIdx and closes it at the
  // end.
  if (master->FRltnIdx == FRltnIdx) {
    const std::u16string alias = catalog.CalcTemporaryTableName(u"Alias");
    const int16_t opened = catalog.OpenVirtualRelation(alias, Relation());
    if (opened < 0) RaiseLastError(services);
    aliasIdx = masterIdx = opened;
    rightTable = alias;
  }
  if (!FStaticLink.empty()) {
    // A side without columns means that the other side names a relation column, which brings its
    // own pair of links. With columns on both sides the link is an ordinary one.
    if (rightSpec.empty())
      AppendRelationColumnLinks(leftTable, leftSpec);
    else if (leftSpec.empty())
      AppendRelationColumnLinks(rightTable, rightSpec);
    else if (model.AppendStaticLink(
                 TTdbCatalog::ComposeLink(leftTable, rightTable, leftSpec, rightSpec)) < 0)
      RaiseLastError(services);
  }
  model.SetPrimaryRltnIdx(masterIdx);

  const TTdbRltnIdx parent = model.GetParentRltnIdx(FRltnIdx);
  if (parent == 0) {
    // Not reachable from the master: the whole table, in the sort order
    // when an index serves it.
    if (FActiveFilterKind == tfkStatic && !FActiveCondition && FActiveWordFilter.empty())
      FActiveFilterKind = tfkNone;
    FPrimaryTableHdl = 0;
    FAccessor->SetAccess(kRecordOrder, false);
    if (!FSorting.empty()) {
      bool reverse = false;
      const TTdbSortNo no = Relation().FindIndex(
          FSorting, services.AutoCreateIndexesOption() | TdbOptionBit(tifoNoReverse), reverse);
      if (no >= 0) FAccessor->SetAccess(no, reverse);
    }
    if (FAccessor->First() != 0) FAccessor->ToBoT();
    return;
  }
  // The master's handle counts as primary only when it is the direct parent; with another table in
  // between it is 0.
  FPrimaryTableHdl = parent == masterIdx ? FParentTableHdl : int16_t{0};
  int16_t sortError = 0;
  std::unique_ptr<TTdbSortDef> sortDef;
  // A sort order that cannot be resolved does not stop the listing: the rows appear without it,
  // and the error is raised after the list is complete.
  if (!FSorting.empty()) sortError = Relation().CalcIndexDefinition(FSorting, false, sortDef);

  TTdbRelation& masterRelation = *catalog.GetRelation(masterIdx);
  ListDetailRows(masterRelation, [&](TTdbBookmarkList& List) {
    // The master alone above this table: its rows are one key range of the
    // index the link uses, read without building a query plan.
    const bool direct = parent == masterIdx && aliasIdx == 0 &&
                        model.GetParentRltnIdx(masterIdx) == 0 &&
                        !TdbRltnIdxInSet(model.OuterRelations(), FRltnIdx) &&
                        ListLinkedRange(model, masterRelation, masterIdx, List);
    if (!direct) ListThroughPlan(model, *master, masterIdx, aliasIdx, List);
    // When the order asked for is that of the link's index, the walk has already delivered the
    // rows sorted and the sort is saved.
    const bool inOrder = direct && InLinkIndexOrder(sortDef.get());
    if (!FSorting.empty() && sortError == 0) {
      if (!inOrder) RaiseOnFailure(Relation().SortBookmarks(FSorting, List));
      FDetailsSorted = true;
    }
    if (direct) {
      // What the tree gave holds while its inputs do: the serial from
      // before this build's own link, which the undo brings back.
      FLinkRange->ModelSerial = saved.Serial;
      FLinkRange->InSortOrder = inOrder;
      // With a bad sort order the range must not be listed again by the short way, which would no
      // longer report the error.
      FLinkRange->Reusable = sortError == 0;
    }
  });
  if (sortError < 0) TdbRaise(static_cast<int16_t>(-sortError), FSorting);
}

// The frame around both ways of listing: an empty list is put in view, both relations are locked
// for reading, Fill adds the rows, and the cursor goes to the first one. When Fill raises, the
// locks are released, the list is emptied and the kept range no longer counts.
void TTdbCursor::ListDetailRows(TTdbRelation& MasterRelation,
                                const std::function<void(TTdbBookmarkList&)>& Fill) {
  TTdbBookmarkList& list = FAccessor->Bookmarks();
  list.Clear();
  FActiveFilterKind = tfkStatic;
  FAccessor->SetAccess(kBookmarkOrder, false);
  FAccessor->BookmarksChanged();
  TTdbServices& services = Relation().Services();
  // This relation is locked before the master, in the same order as in FollowKeptRange, and the
  // locks are released the other way round.
  int16_t locked = Relation().WaitRead();
  if (locked >= 0) {
    locked = MasterRelation.WaitRead();
    if (locked < 0) Relation().EndRead();
  }
  if (locked < 0) {
    // Never the whole table in place of the details that could not be
    // read: the list stays empty.
    FAccessor->ToBoT();
    // A lock that already recorded its own error keeps it, with its details; otherwise the code is
    // recorded here for this table.
    if (services.LastErrorCode() != -locked)
      services.SetLastError(static_cast<int16_t>(-locked), Relation().StdName());
    RaiseLastError(services);
  }
  try {
    Fill(list);
  } catch (...) {
    if (FLinkRange) FLinkRange->Valid = false;
    MasterRelation.EndRead();
    Relation().EndRead();
    list.Clear();
    FAccessor->BookmarksChanged();
    FAccessor->ToBoT();
    throw;
  }
  MasterRelation.EndRead();
  Relation().EndRead();
  FAccessor->BookmarksChanged();
  if (FAccessor->First() != 0) FAccessor->ToBoT();
}

// Lists the rows of another master record through the index found last time, without asking the
// model. That holds only while the model's input serial, the master's relation and the definition
// of the index are the same as then. False leaves the list untouched and the caller goes the long
// way.
bool TTdbCursor::ListLinkedRangeAgain(TTdbCursor& Master) {
  if (!FLinkRange || !FLinkRange->Valid || !FLinkRange->Reusable ||
      FLinkRange->ModelSerial != Catalog().AdlModel().InputSerial() ||
      Master.FRltnIdx != FLinkRange->MasterIdx || Master.FRltnIdx == FRltnIdx)
    return false;
  TTdbRelation& relation = Relation();
  const TTdbIndexFile* file = relation.GetIndexFile(FLinkRange->IndexNo);
  if (!relation.CheckIndexOpen(FLinkRange->IndexNo, false) || file == nullptr ||
      file->IndexDef() != FLinkRange->IndexDef)
    return false;
  FPrimaryTableHdl = FParentTableHdl;
  TTdbRelation& masterRelation = Master.Relation();
  ListDetailRows(masterRelation, [&](TTdbBookmarkList& List) {
    // The range counts as valid again only after walk and sort are through, so one that raised
    // half way is not used by the next move.
    FLinkRange->Valid = false;
    WalkLinkRange(masterRelation, List);
    if (!FSorting.empty()) {
      if (!FLinkRange->InSortOrder) RaiseOnFailure(relation.SortBookmarks(FSorting, List));
      FDetailsSorted = true;
    }
    FLinkRange->Valid = true;
  });
  return true;
}

// Runs a query plan with the master fixed on its record and collects the record numbers of this
// table. It serves the cases one index range cannot: tables in between, outer links, a table
// linked to itself, or no usable index.
void TTdbCursor::ListThroughPlan(TTdbAdlModel& Model, TTdbCursor& Master, TTdbRltnIdx MasterIdx,
                                 TTdbRltnIdx AliasIdx, TTdbBookmarkList& List) {
  TTdbCatalog& catalog = Catalog();
  TTdbAccessorSet& context = catalog.AccessorSet();
  TTdbStack& stack = Relation().Services().Stack();
  // The plan works on the catalog's shared accessors, so their state is saved here. As pop is
  // declared before plan, the plan is destroyed first and the state comes back after it, also when
  // something raises.
  context.PushEasyState(stack);
  struct TPop {
    TTdbAccessorSet& Context;
    TTdbStack& Stack;
    ~TPop() { Context.PopEasyState(Stack); }
  } pop{context, stack};
  TTdbQueryExecutionPlan plan(catalog);
  TTdbRltnIdxSet used;
  TdbSingleRltnIdxSet(FRltnIdx, used);
  plan.InitFromAdlModel(Model, context, used);
  // The plan's accessor for the master takes over from the master cursor's own. With an alias the
  // plan has another relation in that place, so nothing is taken over.
  if (AliasIdx == 0)
    if (TTdbAccessor* masterAccessor = plan.GetAccessor(MasterIdx))
      masterAccessor->TakeOver(Master.Accessor(), tomIgnore);
  plan.SetFixedRecord(MasterIdx, FParentRecNo);
  plan.Reset();
  TTdbAccessor* own = plan.GetAccessor(FRltnIdx);
  // Without a current master record the list stays empty; that is no error.
  if (FParentRecNo <= 0 || own == nullptr) return;
  // Through further tables one record can be reached more than once.
  const bool unique = plan.LeafCount() > 2 || !FSorting.empty();
  std::vector<bool> listed;
  // One flag per record number. The extra one lets the highest number be used as an index
  // directly: 10 records need the places 0 to 10.
  if (unique) listed.resize(static_cast<size_t>(std::max(Relation().RecordCount(), 0)) + 1);
  while (plan.FindNext()) {
    const int32_t no = own->RecordNo();
    if (unique && no >= 0 && static_cast<size_t>(no) < listed.size()) {
      if (listed[static_cast<size_t>(no)]) continue;
      listed[static_cast<size_t>(no)] = true;
    }
    List.Append(no);
  }
  // FindNext answers false at the end of the rows and on an error alike; only this test tells a
  // complete list from a broken one.
  if (plan.LastFindResult() == tqfError) TdbRaise(static_cast<int16_t>(-plan.LastFindError()));
}

// Turns the link values of a master record into the lower key of the index range, and into the
// upper key when Last is given. It needs FLinkRange, whose buffers it uses and whose Levels it
// sets. False means that no range can be made from this record.
bool TTdbCursor::LinkBounds(TTdbRelation& Master, int32_t MasterRecNo,
                            const TTdbSortDef& MasterColumns, TTdbIndexNo IndexNo,
                            TTdbLongIndexInfo& First, TTdbLongIndexInfo* Last) {
  TTdbRelation& relation = Relation();
  const TTdbIndexFile* file = relation.GetIndexFile(IndexNo);
  if (file == nullptr || file->IndexDef() == nullptr) return false;
  if (MasterRecNo < 1 || MasterRecNo > Master.RecordCount()) return false;
  // Made once and cleared for each move: every key starts from a record
  // that holds nothing but the master's values.
  std::vector<uint8_t>& masterRecord = FLinkRange->MasterRecord;
  masterRecord.assign(static_cast<size_t>(Master.RecordSize()), 0);
  if (Master.ReadRecord(MasterRecNo, masterRecord) != 0) return false;
  // The master's values in this table's columns bound the range as a join
  // bounds its right side: the levels the link fills, the rest open.
  const TTdbSortDef& indexDef = *file->IndexDef();
  std::vector<uint8_t>& record = FLinkRange->Record;
  record.assign(static_cast<size_t>(relation.RecordSize()), 0);
  // An index on three columns under a link of two gives 2 levels; the third stays open at both
  // ends.
  const int32_t levels = std::min(indexDef.LevelCount(), MasterColumns.LevelCount());
  int32_t set = 0;
  for (; set < levels; ++set) {
    const int16_t from = MasterColumns.Items(set).ColumnNo;
    const int16_t to = indexDef.Items(set).ColumnNo;
    if (relation.GetColumnDef(to) == nullptr || Master.GetColumnDef(from) == nullptr) return false;
    // Equal columns skip the conversion. False only means that the value has to go the long way
    // below.
    if (CrossLinkValue(Master, masterRecord, from, relation, record, to)) continue;
    TTdbDataValue value;
    const TTdbDataType* type = Master.GetColumnDef(from)->DataType();
    const bool stored = Master.GetValue(masterRecord, from, type, value) == 0 &&
                        relation.PutValue(record, to, type, value) == 0;
    // The value is released before the result is tested, so both ways out have done it.
    type->DoneValue(value);
    // A value that does not fit this table's column joins nothing.
    if (!stored) return false;
  }
  FLinkRange->Levels = static_cast<int16_t>(set);
  // Record number 1 is the lowest a row can have, so rows with exactly these values are not below
  // the lower key.
  relation.CalcIndexInfo(record, indexDef, 1, First.Bytes);
  if (set < indexDef.LevelCount())
    relation.CompleteIndexInfo(First.Bytes, IndexNo, static_cast<int16_t>(set), false);
  if (Last != nullptr) LinkUpperBound(indexDef, IndexNo, First, *Last);
  return true;
}

// Expects the state LinkBounds leaves: Levels set, and Record filled with the master's values in
// this table's columns.
void TTdbCursor::LinkUpperBound(const TTdbSortDef& IndexDef, TTdbIndexNo IndexNo,
                                const TTdbLongIndexInfo& First, TTdbLongIndexInfo& Last) {
  TTdbRelation& relation = Relation();
  // Where the link fills every level of a key on columns, the upper end is
  // the lower end's key with the highest record number.
  if (FLinkRange->Levels >= IndexDef.LevelCount() && !IndexDef.IsCalculated()) {
    const auto size = static_cast<size_t>(IndexDef.Size());
    if (size <= Last.Bytes.size() && size <= First.Bytes.size()) {
      std::memcpy(Last.Data(), First.Data(), size);
      TdwMemory::WriteInt32(Last.Data(), 0, 2147483647);
      return;
    }
  }
  // The general way computes the key from the record again, with the highest record number, and
  // opens the levels the link does not fill towards the high end.
  relation.CalcIndexInfo(FLinkRange->Record, IndexDef, 2147483647, Last.Bytes);
  if (FLinkRange->Levels < IndexDef.LevelCount())
    relation.CompleteIndexInfo(Last.Bytes, IndexNo, FLinkRange->Levels, true);
}

// Finds the index that serves the link and lists its range. Each false comes before the first row
// is added, so the caller can let the query plan fill the same list.
bool TTdbCursor::ListLinkedRange(TTdbAdlModel& Model, TTdbRelation& Master, TTdbRltnIdx MasterIdx,
                                 TTdbBookmarkList& List) {
  TTdbRelation& relation = Relation();
  std::unique_ptr<TTdbSortDef> ownVector = Model.GetOwnLinkIndexVector(FRltnIdx);
  std::unique_ptr<TTdbSortDef> parentVector = Model.GetParentLinkIndexVector(FRltnIdx);
  if (!ownVector || !parentVector) return false;
  // The index the query plan would join through, made when allowed.
  bool reverse = false;
  const TTdbSortNo no = relation.FindIndex(
      *ownVector, relation.Services().AutoCreateIndexesOption() | TdbOptionBit(tifoNoReverse),
      reverse);
  if (no < 0 || no >= 100 || !relation.CheckIndexOpen(static_cast<TTdbIndexNo>(no), false))
    return false;
  const auto indexNo = static_cast<TTdbIndexNo>(no);
  const TTdbIndexFile* file = relation.GetIndexFile(indexNo);
  if (file == nullptr || file->IndexDef() == nullptr) return false;
  // The key buffers stay from one list to the next.
  if (!FLinkRange) {
    FLinkRange = std::make_unique<TLinkRange>();
    FLinkRange->First = TTdbLongIndexInfo::Create();
    FLinkRange->Last = TTdbLongIndexInfo::Create();
    FLinkRange->Probe = TTdbLongIndexInfo::Create();
  }
  FLinkRange->Valid = false;
  // BuildDetailRows sets this after sorting, when it also knows the serial of the model. Until
  // then the range cannot be listed again by the short way.
  FLinkRange->Reusable = false;
  // What a listing over another index found says nothing about this one.
  FLinkRange->Refused.clear();
  FLinkRange->Taken.clear();
  FLinkRange->MasterIdx = MasterIdx;
  FLinkRange->IndexNo = indexNo;
  FLinkRange->IndexDef = file->IndexDef();
  FLinkRange->MasterColumns = std::move(parentVector);
  WalkLinkRange(Master, List);
  FLinkRange->Valid = true;
  return true;
}

// Linked stays false when the master record gives no key: the list is then empty, and
// FollowKeptRange will ask for a rebuild on the next move.
void TTdbCursor::WalkLinkRange(TTdbRelation& Master, TTdbBookmarkList& List) {
  TLinkRange& range = *FLinkRange;
  range.Linked = LinkBounds(Master, FParentRecNo, *range.MasterColumns, range.IndexNo, *range.First,
                            range.Last.get());
  if (range.Linked) ListKeptRange(List);
}

// Appends the rows between the kept lower and upper key in index order. It reads First and Last,
// which have to belong to the same master record, and leaves the last key compared and the refused
// one for the next listing.
void TTdbCursor::ListKeptRange(TTdbBookmarkList& List) {
  TLinkRange& range = *FLinkRange;
  TTdbRelation& relation = Relation();
  if (relation.RecordCount() <= 0) return;
  RaiseOnFailure(relation.WaitRead());
  struct TEnd {
    TTdbRelation& Relation;
    ~TEnd() { Relation.EndRead(); }
  } end{relation};
  // Checked again under the lock just taken, as the index may have changed since the range was
  // found.
  if (!relation.CheckIndexOpen(range.IndexNo, false)) TdbRaise(kTdbeIndexCorrupt);
  TTdbIndexFile& file = *relation.GetIndexFile(range.IndexNo);
  if (file.IndexDef() == nullptr) TdbRaise(kTdbeIndexCorrupt);
  // The keys from the lower end on, one walk of the tree, up to the first
  // above the upper end. The rows of one link value follow each other with
  // the same key bytes, which compare alike: such a key is taken without a
  // comparison while its record number is not above the upper end's.
  struct TRange final : TTdbItemSink {
    TTdbRelation& Relation;
    const TTdbSortDef& Def;
    const uint8_t* Upper;
    int32_t UpperRecordNo;
    TLinkRange& Range;
    TTdbBookmarkList& List;
    bool StartsAtRefused;
    TRange(TTdbRelation& R, const TTdbSortDef& D, TLinkRange& K, TTdbBookmarkList& L, bool S)
        : Relation(R),
          Def(D),
          Upper(K.Last->Data()),
          UpperRecordNo(TdwMemory::ReadInt32(Upper, 0)),
          Range(K),
          List(L),
          StartsAtRefused(S) {}
    // Answers false to end the walk. With an upper end of value 7, the keys of records 3 and 8
    // with value 7 are listed, and a key with value 9 is refused and remembered.
    bool Take(const uint8_t* Key, int32_t Size) override {
      // Every key begins with its record number.
      if (Size < 4) TdbRaise(kTdbeIndexCorrupt);
      const int32_t recordNo = TdwMemory::ReadInt32(Key, 0);
      const auto size = static_cast<size_t>(Size);
      std::vector<uint8_t>& taken = Range.Taken;
      // The first four bytes are the record number, which differs from row to row, so the
      // comparison starts behind them.
      const bool likeTaken = size == taken.size() && recordNo <= UpperRecordNo &&
                             std::memcmp(Key + 4, taken.data() + 4, size - 4) == 0;
      if (!likeTaken) {
        bool unique = true;
        // The key is past the range as soon as the upper end is less than it; a key equal to the
        // upper end still belongs to it.
        if (Relation.IndexLess(Upper, Key, Def, 0, unique)) {
          Range.Refused.assign(Key, Key + Size);
          return false;
        }
        taken.assign(Key, Key + Size);
      }
      List.Append(recordNo);
      return true;
    }
    // The last listing's upper end bore the highest record number, so the
    // key it refused lies above it by its values alone, and every key of
    // LastTaken's values lies below those. Where this range's lower end
    // has the refused key's values, its place is between two such keys.
    bool StartsBetween(const uint8_t* Before, int32_t BeforeSize, const uint8_t* At,
                       int32_t AtSize) override {
      const std::vector<uint8_t>& refused = Range.LastRefused;
      const std::vector<uint8_t>& taken = Range.LastTaken;
      return StartsAtRefused && static_cast<size_t>(AtSize) == refused.size() &&
             static_cast<size_t>(BeforeSize) == taken.size() &&
             std::memcmp(At, refused.data(), refused.size()) == 0 &&
             std::memcmp(Before + 4, taken.data() + 4, taken.size() - 4) == 0;
    }
  };
  const TTdbSortDef& def = *file.IndexDef();
  // At least the four bytes of the record number, so that keySize - 4 below cannot wrap.
  const auto keySize = static_cast<size_t>(std::max(def.Size(), 4));
  // A comparison reads the index's key size from each key: keys of that
  // size whose bytes after the record number agree are equal values. The
  // lower end's record number is not above the refused key's, which then
  // stands at the lower end's place or above it.
  std::swap(range.LastTaken, range.Taken);
  std::swap(range.LastRefused, range.Refused);
  range.Refused.clear();
  const uint8_t* lower = range.First->Data();
  // All of this must hold before the last refused key may serve as a hint for the start: full key
  // sizes, the same values as the new lower end, and a record number not below the lower end's.
  // Otherwise StartsBetween answers false.
  const bool startsAtRefused =
      range.LastRefused.size() == keySize && range.LastTaken.size() == keySize &&
      keySize <= range.First->Bytes.size() &&
      std::memcmp(range.LastRefused.data() + 4, lower + 4, keySize - 4) == 0 &&
      TdwMemory::ReadInt32(lower, 0) <= TdwMemory::ReadInt32(range.LastRefused.data(), 0);
  TRange sink{relation, def, range, List, startsAtRefused};
  // A key of the upper end's very bytes compares equal to it: where the link
  // fills every level, the range's first key is taken without a comparison.
  if (keySize <= range.Last->Bytes.size())
    range.Taken.assign(range.Last->Data(), range.Last->Data() + keySize);
  else
    range.Taken.clear();
  RaiseOnFailure(file.WalkKeys(lower, sink));
}

// True when each level of the sort order equals the level of the index at the same place. An index
// on A and B does not count for an order on A alone; such a list is sorted. Calculated definitions
// are left to the sort as well.
bool TTdbCursor::InLinkIndexOrder(const TTdbSortDef* SortDef) {
  if (SortDef == nullptr || !FLinkRange || !FLinkRange->Valid) return false;
  const TTdbIndexFile* file = Relation().GetIndexFile(FLinkRange->IndexNo);
  const TTdbSortDef* index = file != nullptr ? file->IndexDef() : nullptr;
  if (index == nullptr || index->IsCalculated() || SortDef->IsCalculated() ||
      index->IsVarSize() != SortDef->IsVarSize() || index->LevelCount() != SortDef->LevelCount())
    return false;
  for (int32_t i = 0; i < index->LevelCount(); ++i)
    if (!(index->Items(i) == SortDef->Items(i))) return false;
  return true;
}

// True when the detail list alone decides what is in view: no condition, words, incremental
// filter, static marks, open edit or user range. Only then may the list be replaced without the
// other steps of FullRebuild.
bool TTdbCursor::PlainDetailList() const {
  return FActiveFilterKind == tfkStatic && !FActiveCondition && FActiveWordFilter.empty() &&
         FUserFilterKind != tfkStatic && !FAccessor->IsFiltered() &&
         FAccessor->AccessType() == tatBookmarks && FAccessor->EditState() == esBrowse &&
         FUserRangeLower->DateiVerweis() <= 0;
}

// Tries to follow the master to another record with the key range already known. Unchanged means
// that the link values are the same and the list stands, Listed that the rows of the new values
// have replaced it, and Rebuild that the caller has to run FullRebuild.
TTdbCursor::TFollow TTdbCursor::FollowKeptRange(int32_t MasterRecNo, int32_t KeepRecNo) {
  if (!FLinkRange || !FLinkRange->Valid || FDirtyFlag ||
      FLinkRange->ModelSerial != Catalog().AdlModel().InputSerial())
    return TFollow::Rebuild;
  TTdbCursor* master = OnFindCursor ? OnFindCursor(FParentTableHdl) : nullptr;
  if (master == nullptr || &master->FSession != &FSession ||
      master->FRltnIdx != FLinkRange->MasterIdx)
    return TFollow::Rebuild;
  TTdbRelation& relation = Relation();
  const TTdbIndexFile* file = relation.GetIndexFile(FLinkRange->IndexNo);
  if (!relation.CheckIndexOpen(FLinkRange->IndexNo, false) || file == nullptr ||
      file->IndexDef() == nullptr)
    return TFollow::Rebuild;
  // Locks taken afresh see what other sessions changed meanwhile: a change
  // of this table marks the list dirty, one of the master is in its record.
  TTdbRelation& masterRelation = master->Relation();
  if (relation.WaitRead() < 0) return TFollow::Rebuild;
  if (masterRelation.WaitRead() < 0) {
    relation.EndRead();
    return TFollow::Rebuild;
  }
  struct TEnd {
    TTdbRelation& Detail;
    TTdbRelation& Master;
    ~TEnd() {
      Master.EndRead();
      Detail.EndRead();
    }
  } end{relation, masterRelation};
  if (FDirtyFlag) return TFollow::Rebuild;
  TLinkRange& range = *FLinkRange;
  // The new key goes into a buffer of its own, so that the present lower end stays whole for the
  // comparison.
  TTdbLongIndexInfo& probe = *range.Probe;
  const bool linked =
      LinkBounds(masterRelation, MasterRecNo, *range.MasterColumns, range.IndexNo, probe, nullptr);
  const auto size = static_cast<size_t>(file->IndexDef()->Size());
  if (!linked || !range.Linked || size > probe.Bytes.size()) return TFollow::Rebuild;
  // Both keys were made with record number 1, so equal bytes mean equal link values. Two orders of
  // one customer, for example, keep a customer detail list as it is.
  if (std::memcmp(probe.Bytes.data(), range.First->Bytes.data(), size) == 0)
    return TFollow::Unchanged;
  if (!range.Reusable || file->IndexDef() != range.IndexDef || master->FRltnIdx == FRltnIdx ||
      !PlainDetailList())
    return TFollow::Rebuild;
  // Another key: its range replaces the list, as a full rebuild would list
  // it, without setting the cursor up again around it.
  const int32_t recordNo = KeepRecNo > 0 ? KeepRecNo : FAccessor->RecordNo();
  // The upper end is made from the new key before the swap. Afterwards that key is the lower end,
  // and the old one serves as the buffer for the next probe.
  LinkUpperBound(*file->IndexDef(), range.IndexNo, probe, *range.Last);
  std::swap(range.First, range.Probe);
  FPrimaryTableHdl = FParentTableHdl;
  TTdbBookmarkList& list = FAccessor->Bookmarks();
  list.Clear();
  try {
    range.Valid = false;
    ListKeptRange(list);
    // FullRebuild sorts the list when there is no sort order, too. Sort does that here, as the
    // walk delivered the rows in index order.
    if (FSorting.empty())
      list.Sort();
    else if (!range.InSortOrder)
      RaiseOnFailure(relation.SortBookmarks(FSorting, list));
    FDetailsSorted = !FSorting.empty();
    range.Valid = true;
  } catch (...) {
    list.Clear();
    FAccessor->BookmarksChanged();
    FAccessor->ToBoT();
    throw;
  }
  FAccessor->BookmarksChanged();
  // The row stays current only while it still belongs to the master. The
  // list is all that filters the plain list: a record missing from it is
  // not read to learn so.
  const bool listed = recordNo <= 0 || list.Find(recordNo) >= 0;
  if (!listed || FAccessor->GotoRecord(recordNo) != 0 || !FAccessor->IsValidRecord())
    if (FAccessor->First() != 0) FAccessor->ToBoT();
  return TFollow::Listed;
}

// Appends a record and fills its link columns from the current record of the primary cursor. The
// record is opened first, and whatever goes wrong with the link leaves it open without those
// values.
int16_t TTdbCursor::AppendLinked(int16_t PrimaryHdl) {
  EndOpenRead();
  if (FAccessor->Append() < 0) return kTdbrCannotWriteRecord.Value();
  TTdbCursor* primary = OnFindCursor ? OnFindCursor(PrimaryHdl) : nullptr;
  TTdbRelation& relation = Relation();
  // Values are taken only from another relation of the same session; otherwise the new record
  // stays without link values.
  if (primary != nullptr && &primary->FSession == &FSession && primary->FRltnIdx != FRltnIdx) {
    TTdbAdlModel& model = Catalog().AdlModel();
    // Mark and primary relation are saved so that the link added below can be taken out of the
    // shared model again.
    const int32_t mark = model.MarkStaticLinks();
    const TTdbRltnIdx savedPrimary = model.PrimaryRltnIdx();
    try {
      if (!FStaticLink.empty()) model.AppendStaticLink(FStaticLink);
      model.SetPrimaryRltnIdx(primary->FRltnIdx);
      const int16_t no = model.GetOwnLinkIndexNo(FRltnIdx);
      // The primary has to be the direct parent, as only then do the two lists of link columns
      // describe the same link, level by level.
      if (model.GetParentRltnIdx(FRltnIdx) == primary->FRltnIdx && no >= 0 &&
          relation.CheckIndexOpen(static_cast<TTdbIndexNo>(no), false)) {
        const std::unique_ptr<TTdbSortDef> own = model.GetOwnLinkIndexVector(FRltnIdx);
        const std::unique_ptr<TTdbSortDef> parent = model.GetParentLinkIndexVector(FRltnIdx);
        TTdbRelation& parentRelation = primary->Relation();
        const std::span<uint8_t> source = primary->Accessor().RecordPtrExc();
        const std::span<uint8_t> target = FAccessor->RecordPtr();
        const int32_t levels = std::min(own->LevelCount(), parent->LevelCount());
        // Level i of the parent's columns belongs to level i of this table's. With CustomerNo as
        // own column and Id as the parent's, the new record gets the Id of the current customer.
        for (int32_t i = 0; i < levels; ++i) {
          const int16_t from = parent->Items(i).ColumnNo;
          const int16_t to = own->Items(i).ColumnNo;
          // A level without a column of its own on one of the sides ends the copying; the levels
          // before it keep their values.
          if (from < 1 || to < 1) break;
          const TTdbDataType* type = parentRelation.GetColumnDef(from)->DataType();
          TTdbDataValue value;
          parentRelation.GetValue(source, from, type, value);
          relation.PutValue(target, to, type, value);
          type->DoneValue(value);
        }
      }
    } catch (const ETdbEngine& e) {
      // The new record stands; only its link values are missing.
      relation.Services().SetLastError(e);
    }
    // Reached after an engine error as well, so the model gets back its links and its primary
    // relation in both cases.
    model.ReleaseLinks(mark);
    model.SetPrimaryRltnIdx(savedPrimary);
  }
  relation.BerechneFormeln(FAccessor->RecordPtr(),
                           TdbOptionBit(clpAppending) | TdbOptionBit(clpUpdating));
  return 0;
}

// Appends a record and presets the columns of the id index from a text with the values separated
// by commas. A text that cannot be read as such a key leaves them alone, and the append still
// counts as done.
int16_t TTdbCursor::AppendWithIdInfo(std::u16string_view IdInfo) {
  EndOpenRead();
  if (FAccessor->Append() < 0) return kTdbrCannotWriteRecord.Value();
  TTdbRelation& relation = Relation();
  const TTdbIndexNo no = relation.IdIndexNo();
  if (no >= 0) {
    std::unique_ptr<TTdbLongIndexInfo> key = TTdbLongIndexInfo::Create();
    if (relation.StringToIndex(no, IdInfo, 1, u',', key->Bytes) >= 0)
      relation.WriteIndexInfo(no, key->Bytes, FAccessor->RecordPtr());
  }
  relation.BerechneFormeln(FAccessor->RecordPtr(),
                           TdbOptionBit(clpAppending) | TdbOptionBit(clpUpdating));
  return 0;
}

// Finds the record of the linked table that IdInfo describes. Each failure sets the last error and
// answers a negative code, so a result that is not negative is a record id.
int32_t TTdbCursor::FindLinkedRecordId(int16_t FieldNo, std::u16string_view IdInfo,
                                       int16_t& MatchKind) {
  TTdbRelation& relation = Relation();
  TTdbServices& services = relation.Services();
  const auto* column = FieldNo >= 1 && FieldNo <= relation.ColumnCount()
                           ? dynamic_cast<const TTdbAdlColumnDef*>(relation.GetColumnDef(FieldNo))
                           : nullptr;
  if (column == nullptr ||
      (column->ColumnType() != kTdbColLink && column->ColumnType() != kTdbColRelation)) {
    services.SetLastError(kTdbeInvalidParameterValue, u"#" + dwIntToStr(FieldNo));
    return kTdbrUnknownColumn.Value();
  }
  // A link column points straight at its table. A relation column has the table of pairs in
  // between, so the table behind it is the one to search.
  const TTdbRltnIdx target =
      column->ColumnType() == kTdbColLink ? column->LinkedRltnIdx() : column->RelatedRltnIdx();
  TTdbRelation* linked = Catalog().GetRelation(target);
  if (linked == nullptr) {
    services.SetLastError(kTdbeTableNotFound, column->LinkedTable());
    return kTdbrCannotOpenTable.Value();
  }
  int32_t id;
  try {
    id = linked->FindIdInfo(IdInfo, MatchKind);
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    return kTdbrNoSuchRecord.Value();
  }
  return id < 0 ? kTdbrNoSuchRecord.Value() : id;
}

int16_t TTdbCursor::GetLinkInfo(int16_t FieldNo, int32_t RecordId, std::u16string& Str) {
  Str.clear();
  TTdbRelation& relation = Relation();
  if (FieldNo < 1 || FieldNo > relation.ColumnCount()) return kTdbrUnknownColumn.Value();
  const int16_t result = relation.GetLinkInfo(FieldNo, RecordId, Str);
  return result < 0 ? kTdbrUnknownColumn.Value() : result;
}

// ---------------------------------------------------------------------------
// Export into another table.

int32_t TTdbCursor::ExportInto(TTdbAccessor& Destination, std::u16string_view Selection,
                               std::span<const int16_t> SourceColumns, int32_t Mode,
                               bool Transaction, const TTdbProgressFunc& ProgressFunc) {
  (void)Selection, (void)Transaction;
  // A break left from before must not stop this copy at its first record.
  FSession.CtrlU = false;
  if (ProgressFunc) ProgressFunc(0, RecordCount());
  TTdbRelation& source = Relation();
  TTdbRelation& target = *Destination.Relation();
  // The target is locked before the source. Both locks are held to the end of the copy, so the
  // source rows cannot change half way through.
  int16_t status = target.WaitWrite();
  if (status < 0) return status;
  status = source.WaitRead();
  if (status < 0) {
    target.EndWrite();
    return status;
  }
  int32_t posted = 0;
  int16_t failure = 0;
  bool cancelled = false;
  const int16_t sourceColumns = source.ColumnCount();
  const int16_t targetColumns = target.ColumnCount();
  try {
    for (int16_t moved = FAccessor->First(); moved == 0; moved = FAccessor->Next()) {
      // Between records, so that a long copy can be stopped, also by the
      // user's Ctrl+U.
      if (FSession.UserBreak()) {
        cancelled = true;
        break;
      }
      if (Mode != 1) continue;
      failure = Destination.Append();
      if (failure < 0) break;
      // Entry to - 1 names the source column for target column to: 3, 0, 1 fills column 1 from 3,
      // leaves 2 alone and fills 3 from 1. Entries beyond the target's columns are ignored.
      const int16_t n = static_cast<int16_t>(
          std::min<size_t>(SourceColumns.size(), static_cast<size_t>(targetColumns)));
      for (int16_t to = 1; to <= n; ++to) {
        const int16_t from = SourceColumns[static_cast<size_t>(to - 1)];
        if (from < 1 || from > sourceColumns) continue;
        const int16_t type = target.GetDataType(to);
        // The record id is not copied, so the new row does not take over the identity of its
        // source.
        if (type == kTdbColRecordId) continue;
        if (type == source.GetDataType(from) &&
            CrossSameInteger(source, FAccessor->RecordPtr(), from, target, Destination.RecordPtr(),
                             to, type, false))
          continue;
        // A null stays null: as empty text it would become an empty string
        // in a text column. (An empty long column is taken as it is.)
        if (type == kTdbColWideString || type == kTdbColWideMemo) {
          std::u16string text;
          const bool null = FAccessor->GetAsString(from, text) == 0;
          Destination.SetAsStringW(to, text, null);
        } else {
          std::string text;
          const bool null = FAccessor->GetAsString(from, text) == 0;
          Destination.SetAsStringA(to, text, null);
        }
      }
      target.BerechneFormeln(Destination.RecordPtr(),
                             TdbOptionBit(clpAppending) | TdbOptionBit(clpUpdating));
      failure = Destination.Post();
      if (failure < 0) break;
      failure = 0;
      ++posted;
    }
  } catch (...) {
    // A record still open in the target is given up before the locks go; the rows posted before it
    // are dealt with below.
    if (Destination.EditState() != esBrowse) Destination.Cancel();
    source.EndRead();
    target.EndWrite();
    // Broken off half way: the caller's write scope keeps none of it.
    if (TTdbWriteScope::Open())
      TTdbWriteScope::Fail();
    else
      target.Flush(true);
    FSession.CtrlU = false;
    throw;
  }
  if (failure < 0 && Destination.EditState() != esBrowse) Destination.Cancel();
  source.EndRead();
  target.EndWrite();
  // A copy answered as done is in the target's files. Inside a write scope
  // (an SQL statement's) the scope stores it when it ends, with the other
  // writes of the call, and answers for it: a flush here would write the
  // rows outside the scope, and one that failed part way could leave them
  // in the cache, stored later while the copy was refused.
  const int16_t flushed = TTdbWriteScope::Open() ? int16_t{0} : target.Flush(true);
  cancelled = cancelled || FSession.CtrlU;
  FSession.CtrlU = false;
  if (failure < 0) return failure;
  if (flushed < 0) return target.Services().SetLastError(kTdbeFileWriteError, target.StdName());
  // A copy that was stopped still answers the number of rows it posted; only the last error tells
  // that it is not complete.
  if (cancelled) {
    source.Services().SetLastError(kTdbeOperationCanceled, u"");
    return posted;
  }
  if (ProgressFunc) ProgressFunc(100, 100);
  return posted;
}

// Brings the cursor's accessor in line with the catalog's accessor for this relation; nothing
// happens when there is none. RestoreTable goes the opposite way.
void TTdbCursor::AttachTable() {
  if (TTdbAccessor* own = Catalog().GetAccessor(FRltnIdx)) FAccessor->TakeOver(*own, tomCopy);
}

// Hands the cursor's state to the accessor of its relation in Context, which need not be the
// catalog's own set.
void TTdbCursor::RestoreTable(TTdbAccessorSet& Context) {
  if (TTdbAccessor* accessor = Context.GetAccessor(FRltnIdx))
    accessor->TakeOver(*FAccessor, tomCopy);
}

}  // namespace tdb
