/*
 * Keeps a group of table accessors that can be reached by relation number, through slot arrays, or
 * by order of addition, through FRltnIdxVector. A slot has a plain pointer for lookups and an
 * owning pointer that is filled only when the set must free the accessor. Accessors enter through
 * Store, and the first one becomes the primary accessor until Populate names another. Field lookup
 * searches the relations in the set and, on request, the catalog's legal files. PushEasyState and
 * PopEasyState mirror each other, so the same accessors must be present at both calls.
 */
#include "engine/core/TdbErrorCodes.h"
#include "engine/query/catalog/TdbCatalog.h"

#include <memory>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbStack.h"
#include "engine/query/catalog/TdbAccessor.h"

namespace tdb {

// ---------------------------------------------------------------------------
// TTdbAccessorSet

TTdbAccessorSet::TTdbAccessorSet(TTdbCatalog* Catalog, bool IsDefault)
    : FCatalog(Catalog), FDefault(IsDefault) {}

std::unique_ptr<TTdbAccessorSet> TTdbAccessorSet::CreateWithAccessor(
    TTdbCatalog* Catalog, std::unique_ptr<TTdbAccessor> Accessor) {
  auto set = std::make_unique<TTdbAccessorSet>(Catalog, false);
  set->AddAccessor(std::move(Accessor));
  return set;
}

TTdbAccessorSet::~TTdbAccessorSet() {
  Clear();
}

TTdbAccessor* TTdbAccessorSet::PrimaryAccessor() const {
  return FPrimaryRltnIdx > 0 ? GetAccessor(FPrimaryRltnIdx) : nullptr;
}

int16_t TTdbAccessorSet::PrimaryRltnHdl() const {
  return FCatalog ? FCatalog->CalcRltnHdl(FPrimaryRltnIdx) : int16_t{0};
}

TTdbRltnIdxSet TTdbAccessorSet::RltnIdxSet() const {
  TTdbRltnIdxSet set;
  for (int32_t i = 0; i < FAccessorCount; ++i)
    TdbIncludeRltnIdx(set, FRltnIdxVector[i]);
  return set;
}

// Owned is either the object Accessor points to or null. Lookups read FAccessors alone, so a
// borrowed accessor is found like an owned one but leaves nothing in FOwned to free.
void TTdbAccessorSet::Store(TTdbAccessor* Accessor, std::unique_ptr<TTdbAccessor> Owned) {
  const TTdbRltnIdx idx = Accessor->RltnIdx();
  // Relation numbers start at 1, so 0 has no slot. The count limit keeps the write to
  // FRltnIdxVector within its bounds.
  if (idx < 1 || idx > kTdbMaxRltnIdx || FAccessorCount >= kTdbMaxRltnIdx)
    TdbRaise(kTdbeNonCritical, {FormatArg(u"accessor set")});
  FOwned[idx] = std::move(Owned);
  FAccessors[idx] = Accessor;
  FRltnIdxVector[FAccessorCount] = idx;
  if (FAccessorCount == 0) FPrimaryRltnIdx = idx;
  ++FAccessorCount;
}

void TTdbAccessorSet::AddAccessor(std::unique_ptr<TTdbAccessor> Accessor) {
  // Taken before the move: with get() and std::move in one argument list, the order of evaluation
  // could leave get() returning null.
  TTdbAccessor* raw = Accessor.get();
  Store(raw, std::move(Accessor));
}

void TTdbAccessorSet::AddBorrowedAccessor(TTdbAccessor& Accessor) {
  Store(&Accessor, nullptr);
}

void TTdbAccessorSet::DeleteAccessor(TTdbRltnIdx RltnIdx) {
  for (int32_t i = 0; i < FAccessorCount; ++i) {
    if (FRltnIdxVector[i] != RltnIdx) continue;
    // Closes the gap so that the others keep their order: deleting 5 from {3, 5, 7} gives {3, 7,
    // 0} with a count of 2.
    for (int32_t j = i; j + 1 < FAccessorCount; ++j)
      FRltnIdxVector[j] = FRltnIdxVector[j + 1];
    FRltnIdxVector[FAccessorCount - 1] = 0;
    --FAccessorCount;
    break;
  }
  if (RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx) {
    // The lookup pointer goes first, so the slot never refers to a destroyed accessor.
    FAccessors[RltnIdx] = nullptr;
    FOwned[RltnIdx].reset();
  }
}

void TTdbAccessorSet::Clear() {
  FAccessors.fill(nullptr);
  // Destroys owned accessors only; borrowed ones live on with their owner.
  for (auto& accessor : FOwned)
    accessor.reset();
  FAccessorCount = 0;
  FPrimaryRltnIdx = 0;
}

void TTdbAccessorSet::ForgetAll() {
  FAccessors.fill(nullptr);
  // In contrast to Clear, release() gives up ownership without destroying anything, so freeing
  // these accessors falls to code outside the set.
  for (auto& accessor : FOwned)
    (void)accessor.release();
  FAccessorCount = 0;
}

TTdbAccessor* TTdbAccessorSet::GetAccessor(TTdbRltnIdx RltnIdx) const {
  return RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx ? FAccessors[RltnIdx] : nullptr;
}

TTdbAccessor* TTdbAccessorSet::GetAccessorAt(int32_t Index) const {
  return Index >= 0 && Index < FAccessorCount ? GetAccessor(FRltnIdxVector[Index]) : nullptr;
}

// Returns the 0-based position in order of addition. A relation that is not in the set yields
// FAccessorCount, not -1, so callers must compare with the count.
int32_t TTdbAccessorSet::RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const {
  for (int32_t i = 0; i < FAccessorCount; ++i)
    if (FRltnIdxVector[i] == RltnIdx) return i;
  return FAccessorCount;
}

// Gives the set its own accessor, placed on the first record, for each relation the catalog has an
// accessor for. Without a catalog the set ends up empty.
void TTdbAccessorSet::Populate(TTdbRltnIdx PrimaryRltnIdx, const std::u16string& AccessorTag) {
  Clear();
  for (TTdbRltnIdx idx = 1; FCatalog != nullptr && idx <= kTdbMaxRltnIdx; ++idx) {
    const TTdbAccessor* own = FCatalog->GetAccessor(idx);
    if (own == nullptr) continue;
    auto accessor = std::make_unique<TTdbAccessor>(*own->Relation(), AccessorTag);
    accessor->First();
    AddAccessor(std::move(accessor));
  }
  // Must follow the loop, because Store has by then made the lowest relation number the primary
  // one.
  FPrimaryRltnIdx = PrimaryRltnIdx;
}

void TTdbAccessorSet::Initialize() {
  for (TTdbRltnIdx idx = 1; FCatalog != nullptr && idx <= kTdbMaxRltnIdx; ++idx) {
    TTdbAccessor* own = FCatalog->GetAccessor(idx);
    // An accessor shared with the catalog is skipped, as it would be taking over from itself.
    if (FAccessors[idx] != nullptr && own != nullptr && own != FAccessors[idx])
      FAccessors[idx]->TakeOver(*own, tomCopy);
  }
}

void TTdbAccessorSet::PushEasyState(TTdbStack& Stack) {
  uint8_t bytes[2 * kTdbMaxRltnIdx];
  TdwMemory::WriteInt16(bytes, 0, FPrimaryRltnIdx);
  Stack.Push(bytes, 2);
  for (int32_t i = 0; i < kTdbMaxRltnIdx; ++i)
    TdwMemory::WriteInt16(bytes, 2 * i, FRltnIdxVector[i]);
  Stack.Push(bytes, sizeof bytes);
  for (TTdbRltnIdx idx = 1; idx <= kTdbMaxRltnIdx; ++idx)
    if (FAccessors[idx] != nullptr) FAccessors[idx]->Push();
  TdwMemory::WriteInt32(bytes, 0, FAccessorCount);
  Stack.Push(bytes, 4);
}

void TTdbAccessorSet::PopEasyState(TTdbStack& Stack) {
  uint8_t bytes[2 * kTdbMaxRltnIdx];
  // The pops run in exact reverse of the pushes: count, accessors from the highest number down,
  // number list, primary number. Changing one side means changing the other.
  Stack.Pop(bytes, 4);
  for (TTdbRltnIdx idx = kTdbMaxRltnIdx; idx >= 1; --idx)
    if (FAccessors[idx] != nullptr) FAccessors[idx]->Pop();
  Stack.Pop(bytes, sizeof bytes);
  for (int32_t i = 0; i < kTdbMaxRltnIdx; ++i)
    FRltnIdxVector[i] = TdwMemory::ReadInt16(bytes, 2 * i);
  Stack.Pop(bytes, 2);
  FPrimaryRltnIdx = TdwMemory::ReadInt16(bytes, 0);
}

TTdbRelation* TTdbAccessorSet::RelationOf(TTdbRltnIdx RltnIdx) const {
  // The catalog is asked first because it also knows relations the set has no accessor for, which
  // the deep search in FindField relies on.
  if (FCatalog) return FCatalog->GetRelation(RltnIdx);
  const TTdbAccessor* accessor = GetAccessor(RltnIdx);
  return accessor ? accessor->Relation() : nullptr;
}

bool TTdbAccessorSet::FindFieldIn(std::u16string_view FieldName, const TTdbRltnIdxSet& Set,
                                  bool CaseSensitive, TTdbRltnIdx& RltnIdx,
                                  int16_t& FieldNo) const {
  // "Orders.Id" splits at the first dot into table "Orders" and column "Id". A qualified name is
  // never retried as a plain one, and the two outputs are written only on success.
  const size_t dot = FieldName.find(u'.');
  if (dot != std::u16string_view::npos) {
    const TTdbRltnIdx idx = FCatalog ? FCatalog->FindRltnIdx(FieldName.substr(0, dot)) : 0;
    TTdbRelation* relation = TdbRltnIdxInSet(Set, idx) ? RelationOf(idx) : nullptr;
    if (!relation) return false;
    const int16_t no = relation->FindColumn(FieldName.substr(dot + 1), CaseSensitive);
    if (no < 1) return false;
    RltnIdx = idx;
    FieldNo = no;
    return true;
  }
  // When several relations have the column, the lowest relation number wins, whatever the order of
  // addition.
  for (TTdbRltnIdx idx = 1; idx <= kTdbMaxRltnIdx; ++idx) {
    if (!TdbRltnIdxInSet(Set, idx)) continue;
    TTdbRelation* relation = RelationOf(idx);
    if (!relation) continue;
    const int16_t no = relation->FindColumn(FieldName, CaseSensitive);
    if (no >= 1) {
      RltnIdx = idx;
      FieldNo = no;
      return true;
    }
  }
  return false;
}

bool TTdbAccessorSet::FindField(std::u16string_view FieldName, bool DeepSearch, bool CaseSensitive,
                                TTdbRltnIdx& RltnIdx, int16_t& FieldNo) const {
  // Lets the primary relation win over lower numbers: if relations 2 and 4 both have "Id" and 4 is
  // primary, the answer is 4 instead of 2.
  if (FPrimaryFirst && FieldName.find(u'.') == std::u16string_view::npos && FPrimaryRltnIdx > 0 &&
      GetAccessor(FPrimaryRltnIdx) != nullptr) {
    TTdbRltnIdxSet primary;
    TdbIncludeRltnIdx(primary, FPrimaryRltnIdx);
    if (FindFieldIn(FieldName, primary, CaseSensitive, RltnIdx, FieldNo)) return true;
  }
  if (FindFieldIn(FieldName, RltnIdxSet(), CaseSensitive, RltnIdx, FieldNo)) return true;
  if (!DeepSearch || !FCatalog ||
      !FindFieldIn(FieldName, FCatalog->LegalFiles(), CaseSensitive, RltnIdx, FieldNo))
    return false;
  // The deep search found the field in a relation that may lie outside the set, so it is
  // translated to a column derived from it. If the hit is relation 3, field 2, and column 5 of
  // relation 9 in the set has that base, the result is 9 and 5.
  for (int32_t i = 0; i < FAccessorCount; ++i) {
    const TTdbAccessor* accessor = GetAccessorAt(i);
    if (!accessor) continue;
    const TTdbRelation* relation = accessor->Relation();
    for (int16_t no = 1; no <= relation->ColumnCount(); ++no) {
      const TTdbColumnDef* def = relation->GetColumnDef(no);
      if (def->BaseRltnIdx() == RltnIdx && def->BaseFieldNo() == FieldNo) {
        RltnIdx = accessor->RltnIdx();
        FieldNo = no;
        return true;
      }
    }
  }
  return false;
}

}  // namespace tdb
