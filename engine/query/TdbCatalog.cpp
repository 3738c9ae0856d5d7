#include "engine/query/TdbCatalog.h"

#include <chrono>

#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

// For the accessor set at the end of this unit.
#include "engine/query/TdbAccessor.h"

namespace tdb {

TTdbCatalog::TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks)
    : FServices(Services), FTicks(Ticks ? std::move(Ticks) : TTdbTickSource(TdbTickCount)) {
  FServices.OnFindRltnIdx = [this](std::u16string_view Name) { return FindRltnIdx(Name); };
  FServices.OnCalcRltnHdl = [this](TTdbRltnIdx RltnIdx) { return CalcRltnHdl(RltnIdx); };
}

TTdbCatalog::~TTdbCatalog() {
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
    FreeRelation(i);
  FServices.OnFindRltnIdx = nullptr;
  FServices.OnCalcRltnHdl = nullptr;
}

TTdbRltnIdx TTdbCatalog::FindRltnIdx(std::u16string_view TableName) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (FRelations[i] && FRelations[i]->IsSameTableName(TableName)) return i;
  return 0;
}

int16_t TTdbCatalog::CalcRltnHdl(TTdbRltnIdx RltnIdx) const {
  return TRelationList::CalcRltnHdl(FServices.SessionHdl(), RltnIdx);
}

TTdbRelation* TTdbCatalog::GetRelation(TTdbRltnIdx RltnIdx) {
  if (RltnIdx <= 0 || RltnIdx > kTdbMaxRltnIdx) return nullptr;
  return FRelations[RltnIdx].get();
}

int16_t TTdbCatalog::AddRelation(std::unique_ptr<TTdbRelation>& Relation) {
  std::lock_guard guard(FRelationsLock);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (FRelations[i]) continue;
    Relation->SetRltnIdx(i);
    FRelations[i] = std::move(Relation);
    TdbIncludeRltnIdx(FLegalFiles, i);
    GlobalRelationList.SetRelation(CalcRltnHdl(i), FRelations[i].get());
    return i;
  }
  return FServices.SetLastError(94, u"");
}

void TTdbCatalog::FreeRelation(TTdbRltnIdx RltnIdx) {
  if (GetRelation(RltnIdx) == nullptr) return;
  std::unique_ptr<TTdbRelation> freed;
  {
    std::lock_guard guard(FRelationsLock);
    GlobalRelationList.RemoveRelation(CalcRltnHdl(RltnIdx));
    TdbExcludeRltnIdx(FLegalFiles, RltnIdx);
    freed = std::move(FRelations[RltnIdx]);
  }
  // Destroyed outside the lock: closing a table may flush for a while, and
  // the unlock thread no longer sees it.
}

int16_t TTdbCatalog::OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                               uint16_t Rights, bool WithRelTables, bool Force, bool Internal) {
  (void)WithRelTables;
  (void)Internal;
  if (FindRltnIdx(StoragePath) > 0) return FServices.SetLastError(35, StoragePath);
  auto table = std::make_unique<TTdbBaseTable>(FServices);
  TTdbBaseTable& opened = *table;
  opened.SetFileName(std::u16string(StoragePath));
  opened.SetRights(Rights);
  opened.SetKey(std::u16string(Key));
  opened.SetTickSource(FTicks);
  std::unique_ptr<TTdbRelation> relation = std::move(table);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;
  int16_t result = opened.Open(Force);
  if (result == -115 && (Rights & 15) != 0) {
    opened.SetRights(static_cast<uint16_t>(Rights & ~15));
    result = opened.Open(Force);
  }
  if (result >= 0) result = opened.Setup(Force);
  if (result < 0) {
    FreeRelation(idx);
    return result;
  }
  return idx;
}

int16_t TTdbCatalog::TryOpenTable(std::u16string_view TableName, std::u16string_view Key,
                                  uint16_t Rights, bool WithRelTables, bool MustBeWritable) {
  if (const TTdbRltnIdx open = FindRltnIdx(TableName); open > 0) return open;
  std::u16string key(Key);
  int16_t result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  if (result == -37 && !MustBeWritable && (Rights & 15) != 0)
    result =
        OpenTable(TableName, key, static_cast<uint16_t>(Rights & ~15), WithRelTables, false, false);
  while (result == -38 && FServices.PasswordCallback) {
    std::u16string asked;
    if (FServices.PasswordCallback(FServices.SessionHdl(), TableName, asked) != 0) break;
    key = asked.substr(0, 255);
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  return result;
}

int16_t TTdbCatalog::WaitReadFiles(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    const int16_t result = relation->WaitRead();
    if (result == 0) continue;
    for (TTdbRltnIdx j = 1; j < i; ++j)
      if (TdbRltnIdxInSet(Set, j))
        if (TTdbRelation* taken = GetRelation(j)) taken->EndRead();
    return result;
  }
  return 0;
}

int16_t TTdbCatalog::EndReadFiles(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    if (TTdbRelation* relation = GetRelation(i))
      if (const int16_t result = relation->EndRead(); result != 0) return result;
  }
  return 0;
}

int16_t TTdbCatalog::BeginTransaction() {
  if (FServices.IsolationLevel() != tilNone) return FServices.SetLastError(183, u"");
  FServices.SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TTdbCatalog::EndTransaction(bool Commit) {
  (void)Commit;
  if (FServices.IsolationLevel() == tilNone) return 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && (relation->CountReadLocks() > 0 || relation->CountWriteLocks() > 1))
      return FServices.SetLastError(170, relation->StdName());
  }
  FServices.SetIsolationLevel(tilNone);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && relation->CountWriteLocks() > 0) relation->EndWrite();
  }
  return 0;
}

void TTdbCatalog::StartUnlockThread() {
  if (FUnlockThread.joinable()) return;
  {
    std::lock_guard guard(FStopLock);
    FStopRequested = false;
  }
  FUnlockThread = std::thread([this] { UnlockThreadLoop(); });
}

void TTdbCatalog::StopUnlockThread() {
  if (!FUnlockThread.joinable()) return;
  {
    std::lock_guard guard(FStopLock);
    FStopRequested = true;
  }
  FStopSignal.notify_all();
  FUnlockThread.join();
}

void TTdbCatalog::CheckUnlockRound() {
  std::lock_guard guard(FRelationsLock);
  const uint32_t ticks = FTicks();
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<ITdbDeferredUnlock*>(FRelations[i].get());
    if (table == nullptr) continue;
    try {
      table->CheckUnlock(ticks);
    } catch (...) {
      // The next round tries again; the session sees its own errors.
    }
  }
}

void TTdbCatalog::UnlockThreadLoop() {
  std::unique_lock lock(FStopLock);
  while (!FStopRequested) {
    lock.unlock();
    CheckUnlockRound();
    lock.lock();
    FStopSignal.wait_for(lock, std::chrono::milliseconds(kUnlockPeriodMs),
                         [this] { return FStopRequested; });
  }
}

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

void TTdbAccessorSet::AddAccessor(std::unique_ptr<TTdbAccessor> Accessor) {
  const TTdbRltnIdx idx = Accessor->RltnIdx();
  if (idx < 1 || idx > kTdbMaxRltnIdx || FAccessorCount >= kTdbMaxRltnIdx)
    TdbRaise(9999, {FormatArg(u"accessor set")});
  // The accessor replaced belongs to whoever stored it; it is not freed.
  (void)FAccessors[idx].release();
  FAccessors[idx] = std::move(Accessor);
  FRltnIdxVector[FAccessorCount] = idx;
  if (FAccessorCount == 0) FPrimaryRltnIdx = idx;
  ++FAccessorCount;
}

void TTdbAccessorSet::DeleteAccessor(TTdbRltnIdx RltnIdx) {
  for (int32_t i = 0; i < FAccessorCount; ++i) {
    if (FRltnIdxVector[i] != RltnIdx) continue;
    for (int32_t j = i; j + 1 < FAccessorCount; ++j)
      FRltnIdxVector[j] = FRltnIdxVector[j + 1];
    FRltnIdxVector[FAccessorCount - 1] = 0;
    --FAccessorCount;
    break;
  }
  if (RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx) FAccessors[RltnIdx].reset();
}

void TTdbAccessorSet::Clear() {
  for (auto& accessor : FAccessors)
    accessor.reset();
  FAccessorCount = 0;
  FPrimaryRltnIdx = 0;
}

void TTdbAccessorSet::ForgetAll() {
  for (auto& accessor : FAccessors)
    (void)accessor.release();
  FAccessorCount = 0;
}

TTdbAccessor* TTdbAccessorSet::GetAccessor(TTdbRltnIdx RltnIdx) const {
  return RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx ? FAccessors[RltnIdx].get() : nullptr;
}

TTdbAccessor* TTdbAccessorSet::GetAccessorAt(int32_t Index) const {
  return Index >= 0 && Index < FAccessorCount ? GetAccessor(FRltnIdxVector[Index]) : nullptr;
}

int32_t TTdbAccessorSet::RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const {
  const int32_t pos = TdbRltnIdxVectorIndexOf(FRltnIdxVector, RltnIdx);
  return pos >= 0 ? pos : FAccessorCount;
}

TTdbRelation* TTdbAccessorSet::RelationOf(TTdbRltnIdx RltnIdx) const {
  if (FCatalog) return FCatalog->GetRelation(RltnIdx);
  const TTdbAccessor* accessor = GetAccessor(RltnIdx);
  return accessor ? accessor->Relation() : nullptr;
}

bool TTdbAccessorSet::FindFieldIn(std::u16string_view FieldName, const TTdbRltnIdxSet& Set,
                                  bool CaseSensitive, TTdbRltnIdx& RltnIdx,
                                  int16_t& FieldNo) const {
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
  if (FindFieldIn(FieldName, RltnIdxSet(), CaseSensitive, RltnIdx, FieldNo)) return true;
  if (!DeepSearch || !FCatalog ||
      !FindFieldIn(FieldName, FCatalog->LegalFiles(), CaseSensitive, RltnIdx, FieldNo))
    return false;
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
