#include "engine/core/TdbErrorCodes.h"
#include "engine/query/catalog/TdbCatalog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Referential integrity

namespace {

// The indexes of the catalog's relations that hold integrity rules.
std::vector<TTdbRltnIdx> GatherRuleHolders(TTdbCatalog& Catalog) {
  std::vector<TTdbRltnIdx> holders;
  for (TTdbRltnIdx i = 1; i <= Catalog.MaxRltnIdx(); ++i)
    if (TTdbRelation* relation = Catalog.GetRelation(i);
        relation != nullptr && relation->IntegrityRuleCount() > 0)
      holders.push_back(i);
  return holders;
}

}  // namespace

// Beside its callers, where it folds into them: every replace and delete of
// a row asks it twice.
const std::vector<TTdbRltnIdx>& TTdbCatalog::RuleHolders() {
  // Read before the walk: a change while it runs leaves the list stale.
  const uint64_t rules = TTdbRelation::IntegrityRulesVersion();
  if (FHoldersSlotsVersion != FSlotsVersion || FHoldersRulesVersion != rules) [[unlikely]] {
    FRuleHolders = GatherRuleHolders(*this);
    FHoldersSlotsVersion = FSlotsVersion;
    FHoldersRulesVersion = rules;
  }
  return FRuleHolders;
}

namespace {

// Fn(Child, Rule) for every integrity rule of an open relation that refers
// to Parent, until one gives a negative result, which is returned; else 0.
template <class F>
int16_t ForEachRuleOn(TTdbCatalog& Catalog, const TTdbRelation& Parent, F&& Fn) {
  // The holders are asked again after each relation, past the last one
  // seen: a rule's action may open or free relations, and the list is then
  // made anew.
  for (TTdbRltnIdx last = 0;;) {
    const std::vector<TTdbRltnIdx>& holders = Catalog.RuleHolders();
    const auto next = std::upper_bound(holders.begin(), holders.end(), last);
    if (next == holders.end()) return 0;
    last = *next;
    TTdbRelation* child = Catalog.GetRelation(last);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r) {
      const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
      if (rule == nullptr || rule->ParentRltnIdx() != Parent.RltnIdx()) continue;
      if (const int16_t result = Fn(*child, *rule); result < 0) return result;
    }
  }
}

// Gives a child accessor's key buffers to the catalog's spare ones when it
// goes; declared after the accessor, so that it runs before the accessor
// is freed.
struct TSpareKeysBack {
  TTdbCatalog& Catalog;
  TTdbAccessor& Children;
  ~TSpareKeysBack() {
    try {
      Catalog.KeepSpareKeys(Children);
    } catch (...) {  // NOLINT(bugprone-empty-catch): without room the buffers just go
    }
  }
};

// The key of TargetDef (an index of Target) built from the columns of
// SourceDef's levels in SourceRec, with RecordNo; levels SourceDef lacks
// get their lowest (RecordNo 1) or highest value.
void FillKeyFromRecord(TTdbRelation& Source, TTdbRelation& Target, TTdbIndexNo TargetIndexNo,
                       std::span<uint8_t> IndexInfo, int32_t RecordNo,
                       std::span<const uint8_t> SourceRec, const TTdbSortDef& TargetDef,
                       const TTdbSortDef& SourceDef) {
  std::vector<uint8_t> source(SourceRec.begin(), SourceRec.end());
  std::vector<uint8_t> target(static_cast<size_t>(Target.RecordSize()), 0);
  const int32_t levels = std::min(TargetDef.LevelCount(), SourceDef.LevelCount());
  for (int32_t i = 0; i < levels; ++i) {
    const int16_t from = SourceDef.Items(i).ColumnNo;
    const TTdbDataType* type = Source.GetColumnDef(from)->DataType();
    TTdbDataValue value;
    Source.GetValue(source, from, type, value);
    Target.PutValue(target, TargetDef.Items(i).ColumnNo, type, value);
  }
  Target.CalcIndexInfo(target, TargetDef, RecordNo, IndexInfo);
  if (levels < TargetDef.LevelCount())
    Target.CompleteIndexInfo(IndexInfo, TargetIndexNo, static_cast<int16_t>(levels), RecordNo != 1);
}

}  // namespace

void TTdbCatalog::InstallIntegrityHooks(TTdbRelation& Relation) {
  Relation.SetOnCheckReferentialIntegrity(
      [this](TTdbRelation& Child, const TTdbForeignKeyDef& Rule, std::span<const uint8_t> Rec) {
        return CheckReferentialIntegrity(Child, Rule, Rec);
      });
  Relation.SetOnExecuteInsertIntegrityRules(
      [](TTdbRelation&, std::span<const uint8_t>, std::span<const uint8_t>, bool) { return 0; });
  Relation.SetOnExecuteUpdateIntegrityRules(
      [this](TTdbRelation& Parent, std::span<const uint8_t> NewRec, std::span<const uint8_t> OldRec,
             bool Before) { return ExecuteUpdateIntegrityRules(Parent, NewRec, Before, OldRec); });
  Relation.SetOnExecuteDeleteIntegrityRules(
      [this](TTdbRelation& Parent, std::span<const uint8_t>, std::span<const uint8_t> Deleted,
             bool Before) { return ExecuteDeleteIntegrityRules(Parent, Before, Deleted); });
}

int16_t TTdbCatalog::CheckReferentialIntegrity(TTdbRelation& Child,
                                               const TTdbForeignKeyDef& ForeignKey,
                                               std::span<const uint8_t> RecBuffer) {
  if (ForeignKey.ParentRltnIdx() <= 0)
    return FServices.SetLastError(static_cast<int16_t>(-ForeignKey.ParentRltnIdx()), u"");
  TTdbRelation* parent = GetRelation(ForeignKey.ParentRltnIdx());
  const TTdbIndexNo childNo = ForeignKey.ChildIndexNo();
  const TTdbIndexNo parentNo = ForeignKey.ParentIndexNo();
  if (parent == nullptr || !Child.CheckIndexOpen(childNo, false) ||
      !parent->CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(kTdbeNoSuitableIndex, ForeignKey.ColumnNamesStr());
  const TTdbSortDef& childDef = *Child.GetIndexFile(childNo)->IndexDef();
  const TTdbSortDef& parentDef = *parent->GetIndexFile(parentNo)->IndexDef();
  if (Child.IsSortInfoNull(RecBuffer, childDef)) return 0;
  if (FParentPutBack == parent) return 0;
  // Under the parent's read lock the search sees what other processes have
  // just appended.
  if (parent != &Child)
    if (const int16_t locked = parent->WaitRead(); locked < 0) return locked;
  int16_t result = 0;
  try {
    // A check inside a check (none is known) makes its own.
    std::unique_ptr<TTdbLongIndexInfo> key =
        FCheckKey ? std::move(FCheckKey) : TTdbLongIndexInfo::Create();
    std::unique_ptr<TTdbLongIndexInfo> found =
        FCheckFound ? std::move(FCheckFound) : TTdbLongIndexInfo::Create();
    FillKeyFromRecord(Child, *parent, parentNo, key->Bytes, 1, RecBuffer, parentDef, childDef);
    result = parent->FindSortInfo(parentNo, *key, *found);
    FCheckKey = std::move(key);
    FCheckFound = std::move(found);
    result = result < 0    ? result
             : result == 3 ? 0
                           : FServices.SetLastError(kTdbeParentRowMissing, ForeignKey.Name());
  } catch (const ETdbEngine& E) {
    result = FServices.SetLastError(E);
  }
  if (parent != &Child) parent->EndRead();
  return result;
}

std::unique_ptr<TTdbAccessor> TTdbCatalog::CreateChildAccessor(TTdbRelation& Parent,
                                                               TTdbIndexNo ParentIndexNo,
                                                               std::span<const uint8_t> ParentRec,
                                                               TTdbIndexNo ChildIndexNo,
                                                               TTdbRelation& Child) {
  const TTdbSortDef& childDef = *Child.GetIndexFile(ChildIndexNo)->IndexDef();
  const TTdbSortDef& parentDef = *Parent.GetIndexFile(ParentIndexNo)->IndexDef();
  auto lower = TakeSpareKey();
  auto upper = TakeSpareKey();
  FillKeyFromRecord(Parent, Child, ChildIndexNo, lower->Bytes, 1, ParentRec, childDef, parentDef);
  FillKeyFromRecord(Parent, Child, ChildIndexNo, upper->Bytes, 2147483647, ParentRec, childDef,
                    parentDef);
  auto accessor = std::make_unique<TTdbAccessor>(Child, u"ChildAccessor");
  accessor->SetAccess(tatIndex, ChildIndexNo, false);
  accessor->SetRange(ChildIndexNo, std::move(lower), std::move(upper));
  accessor->AdoptKeyBuffer(TakeSpareKey());
  return accessor;
}

std::unique_ptr<TTdbLongIndexInfo> TTdbCatalog::TakeSpareKey() {
  if (FSpareKeys.empty()) return TTdbLongIndexInfo::Create();
  std::unique_ptr<TTdbLongIndexInfo> key = std::move(FSpareKeys.back());
  FSpareKeys.pop_back();
  return key;
}

void TTdbCatalog::KeepSpareKeys(TTdbAccessor& Children) {
  constexpr size_t kMaxSpareKeys = 12;
  // Every write into a key buffer of the accessor's index stays within
  // the index's key: clearing that much leaves the buffer as made.
  const auto written = static_cast<size_t>(Children.GetIndexInfoSize());
  const size_t from = FSpareKeys.size();
  Children.ReleaseKeyBuffers(FSpareKeys);
  for (size_t i = from; i < FSpareKeys.size(); ++i)
    std::memset(FSpareKeys[i]->Data(), 0, written);
  if (FSpareKeys.size() > kMaxSpareKeys) FSpareKeys.resize(kMaxSpareKeys);
}

int16_t TTdbCatalog::RefuseWhenReferenced(TTdbRelation& Parent, TTdbRelation& Child,
                                          const TTdbForeignKeyDef& Rule,
                                          std::span<const uint8_t> ParentRec) {
  const TTdbIndexNo childNo = Rule.ChildIndexNo();
  const TTdbIndexNo parentNo = Rule.ParentIndexNo();
  if (!Child.CheckIndexOpen(childNo, false) || !Parent.CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(kTdbeNoSuitableIndex, Rule.ColumnNamesStr());
  // The child's read lock makes rows that other processes have just
  // written visible to the search.
  if (&Child != &Parent)
    if (const int16_t locked = Child.WaitRead(); locked < 0) return locked;
  int16_t result = 0;
  try {
    auto key = TTdbLongIndexInfo::Create();
    auto found = TTdbLongIndexInfo::Create();
    FillKeyFromRecord(Parent, Child, childNo, key->Bytes, 1, ParentRec,
                      *Child.GetIndexFile(childNo)->IndexDef(),
                      *Parent.GetIndexFile(parentNo)->IndexDef());
    result = Child.FindSortInfo(childNo, *key, *found);
    if (result >= 0)
      result = result == 3 ? FServices.SetLastError(kTdbeIntegrityRuleViolated, Rule.Name()) : 0;
  } catch (const ETdbEngine& E) {
    result = FServices.SetLastError(E);
  }
  if (&Child != &Parent) Child.EndRead();
  return result;
}

int16_t TTdbCatalog::ProbeChildWriteLock(TTdbRelation& Child, const TTdbForeignKeyDef& Rule,
                                         TTdbRelation& Parent) {
  if (!Child.CheckIndexOpen(Rule.ChildIndexNo(), false) ||
      !Parent.CheckIndexOpen(Rule.ParentIndexNo(), false))
    return FServices.SetLastError(kTdbeNoSuitableIndex, Rule.ColumnNamesStr());
  if (&Child == &Parent) return 0;
  if (const int16_t locked = Child.WaitWrite(); locked < 0) return locked;
  Child.EndWrite();
  return 0;
}

bool TTdbCatalog::IsReferenced(TTdbRelation& Parent) {
  for (const TTdbRltnIdx c : RuleHolders()) {
    TTdbRelation* child = GetRelation(c);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r)
      if (const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
          rule != nullptr && rule->ParentRltnIdx() == Parent.RltnIdx())
        return true;
  }
  return false;
}

int16_t TTdbCatalog::CheckCascadedDeletes(TTdbRelation& Parent, TTdbRelation& Child,
                                          const TTdbForeignKeyDef& Rule,
                                          std::span<const uint8_t> ParentRec) {
  // A cycle of cascading rules over the same rows would recurse forever;
  // past this depth the deletions themselves still report what refuses.
  constexpr int32_t kMaxDepth = 16;
  if (FCascadeCheckDepth >= kMaxDepth) return 0;
  const bool deeper = Rule.DeleteAction() == traCascade && IsReferenced(Child);
  // With no rules below the children only an edit lock could refuse them:
  // asked of the table once, and where none is held they are not looked at.
  if (!deeper && !Child.RecordsInEdit()) return 0;
  const bool own = &Child != &Parent;
  if (own)
    if (const int16_t locked = Child.WaitRead(); locked < 0) return locked;
  ++FCascadeCheckDepth;
  int16_t result = 0;
  try {
    std::unique_ptr<TTdbAccessor> children =
        CreateChildAccessor(Parent, Rule.ParentIndexNo(), ParentRec, Rule.ChildIndexNo(), Child);
    const TSpareKeysBack keysBack{*this, *children};
    children->ToBoT();
    for (result = children->First(); result >= 0; result = children->Next()) {
      // The edit lock is taken and given back at once, as a delete does.
      const int32_t no = children->RecordNo();
      result = Child.CheckEdit(no, nullptr);
      if (result != 0) {
        if (result > 0) result = FServices.SetLastError(kTdbeRecordLocked, u"");
        break;
      }
      Child.EndEdit(no);
      if (!deeper) continue;
      const std::span<uint8_t> row = children->RecordPtr();
      const std::vector<uint8_t> copy(row.begin(), row.end());
      result = ExecuteDeleteIntegrityRules(Child, true, copy);
      if (result < 0) break;
    }
    if (result == TdbFailure(kTdbeRecordNotFound)) result = 0;
  } catch (const ETdbEngine& E) {
    result = FServices.SetLastError(E);
  }
  --FCascadeCheckDepth;
  if (own) Child.EndRead();
  return result < 0 ? result : int16_t{0};
}

int16_t TTdbCatalog::ApplyChildRule(TTdbRelation& Parent, TTdbRelation& Child,
                                    const TTdbForeignKeyDef& Rule, TTdbReferentialAction Action,
                                    bool Deleted, std::span<const uint8_t> OldRec,
                                    std::span<const uint8_t> NewRec) {
  const TTdbIndexNo childNo = Rule.ChildIndexNo();
  const TTdbIndexNo parentNo = Rule.ParentIndexNo();
  if (!Child.CheckIndexOpen(childNo, false) || !Parent.CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(kTdbeNoSuitableIndex, Rule.ColumnNamesStr());
  const TTdbSortDef& childDef = *Child.GetIndexFile(childNo)->IndexDef();
  const TTdbSortDef& parentDef = *Parent.GetIndexFile(parentNo)->IndexDef();
  const bool own = &Child != &Parent;
  // The rows written under the write lock reach the files when it ends,
  // where a failure would only be told to the next writer of Child: in
  // this scope it fails the rule (the rows are dropped, as they were).
  // Inside a statement's scope the statement reports it.
  TTdbWriteScope writes;
  if (own)
    if (const int16_t locked = Child.WaitWrite(); locked < 0) return locked;
  int16_t result = 0;
  try {
    std::unique_ptr<TTdbAccessor> children =
        CreateChildAccessor(Parent, parentNo, OldRec, childNo, Child);
    const TSpareKeysBack keysBack{*this, *children};
    if (Deleted && Action == traCascade) {
      // Every deletion leaves the range, so the first row is always the
      // next one; each child's own rules reach the grandchildren. The
      // accessor gives up its place before the row goes: it would search
      // its index again for the row's neighbour when told of the delete,
      // and the next round searches for the first row anyway. The write
      // lock held since the search keeps the row where it was found.
      std::vector<uint8_t> row;
      for (;;) {
        children->ToBoT();
        result = children->First();
        if (result < 0) break;
        const int32_t no = children->RecordNo();
        const std::span<const uint8_t> found = children->RecordPtr();
        row.assign(found.begin(), found.end());
        children->ToBoT();
        result = Child.DeleteRecord(row, no);
        if (result < 0) break;
      }
    } else {
      // Collected first: a rewritten row may stay inside the range (a
      // self-reference, a collation that folds the new key onto the old)
      // and must not be met twice.
      std::vector<int32_t> rows;
      children->ToBoT();
      for (result = children->First(); result >= 0; result = children->Next())
        rows.push_back(children->RecordNo());
      result = 0;
      std::vector<uint8_t> defaults;
      if (Action == traSetDefault) {
        defaults.assign(static_cast<size_t>(Child.RecordSize()), 0);
        result = Child.InitRecord(defaults, true);
      }
      std::vector<uint8_t> source(NewRec.begin(), NewRec.end());
      const int32_t levels = std::min(childDef.LevelCount(), parentDef.LevelCount());
      children->ClearRange();
      std::vector<std::pair<int32_t, std::vector<uint8_t>>> done;
      for (size_t i = 0; result >= 0 && i < rows.size(); ++i) {
        result = children->GotoRecord(rows[i]);
        if (result >= 0) result = children->Edit();
        if (result < 0) break;
        std::span<uint8_t> row = children->RecordPtr();
        std::vector<uint8_t> before(row.begin(), row.end());
        for (int32_t level = 0; result >= 0 && level < levels; ++level) {
          const int16_t to = childDef.Items(level).ColumnNo;
          const TTdbDataType* type = Child.GetColumnDef(to)->DataType();
          TTdbDataValue value;
          if (Action == traSetNull) {
            type->SetNullOrDefault(value);
          } else if (Action == traSetDefault) {
            Child.GetValue(defaults, to, type, value);
          } else {
            const int16_t from = parentDef.Items(level).ColumnNo;
            type = Parent.GetColumnDef(from)->DataType();
            Parent.GetValue(source, from, type, value);
          }
          result = Child.PutValue(row, to, type, value);
          if (result > 0) result = FServices.SetLastError(result, Child.GetFieldName(to));
        }
        if (result >= 0) result = children->Post();
        if (result < 0)
          children->Cancel();
        else
          done.emplace_back(rows[i], std::move(before));
      }
      if (result < 0) PutChildrenBack(*children, Child, Parent, childDef, done);
    }
    if (result == TdbFailure(kTdbeRecordNotFound)) result = 0;
  } catch (const ETdbEngine& E) {
    result = FServices.SetLastError(E);
  }
  if (own) Child.EndWrite();
  if (const int16_t flushed = writes.Close(); flushed < 0 && result >= 0) result = flushed;
  return result < 0 ? result : int16_t{0};
}

void TTdbCatalog::PutChildrenBack(
    TTdbAccessor& Children, TTdbRelation& Child, TTdbRelation& Parent, const TTdbSortDef& ChildDef,
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& Done) {
  if (Done.empty()) return;
  const std::unique_ptr<ETdbEngine> error = FServices.CreateLastErrorExc();
  const TTdbRelation* const outer = FParentPutBack;
  FParentPutBack = &Parent;
  for (auto it = Done.rbegin(); it != Done.rend(); ++it) {
    try {
      if (Children.GotoRecord(it->first) < 0 || Children.Edit() < 0) continue;
      std::vector<uint8_t> before = it->second;
      std::span<uint8_t> row = Children.RecordPtr();
      int16_t result = 0;
      for (int32_t level = 0; result >= 0 && level < ChildDef.LevelCount(); ++level) {
        const int16_t column = ChildDef.Items(level).ColumnNo;
        const TTdbDataType* type = Child.GetColumnDef(column)->DataType();
        TTdbDataValue value;
        Child.GetValue(before, column, type, value);
        result = Child.PutValue(row, column, type, value);
      }
      // Its own rules take the row's children back with it.
      if (result != 0 || Children.Post() < 0) Children.Cancel();
    } catch (const ETdbEngine&) {
      Children.Cancel();
    }
  }
  FParentPutBack = outer;
  if (error) FServices.SetLastError(*error);
}

int16_t TTdbCatalog::ExecuteUpdateIntegrityRules(TTdbRelation& Parent,
                                                 std::span<const uint8_t> NewRecBuffer, bool Check,
                                                 std::span<const uint8_t> OldRecBuffer) {
  return ForEachRuleOn(
      *this, Parent, [&](TTdbRelation& Child, const TTdbForeignKeyDef& Rule) -> int16_t {
        const TTdbIndexNo parentNo = Rule.ParentIndexNo();
        if (!Parent.CheckIndexOpen(parentNo, false))
          return FServices.SetLastError(kTdbeNoSuitableIndex, Rule.ColumnNamesStr());
        const TTdbSortDef& parentDef = *Parent.GetIndexFile(parentNo)->IndexDef();
        auto oldKey = TTdbLongIndexInfo::Create();
        auto newKey = TTdbLongIndexInfo::Create();
        Parent.CalcIndexInfo(OldRecBuffer, parentDef, 1, oldKey->Bytes);
        Parent.CalcIndexInfo(NewRecBuffer, parentDef, 1, newKey->Bytes);
        // Non-key columns touch no child.
        if (Parent.IsSameIndexKey(oldKey->Data(), newKey->Data(), parentDef)) return 0;
        if (Check)
          return Rule.UpdateAction() == traNone
                     ? RefuseWhenReferenced(Parent, Child, Rule, OldRecBuffer)
                     : ProbeChildWriteLock(Child, Rule, Parent);
        if (Rule.UpdateAction() == traNone) return 0;
        return ApplyChildRule(Parent, Child, Rule, Rule.UpdateAction(), false, OldRecBuffer,
                              NewRecBuffer);
      });
}

int16_t TTdbCatalog::ExecuteDeleteIntegrityRules(TTdbRelation& Parent, bool Check,
                                                 std::span<const uint8_t> RecBuffer) {
  return ForEachRuleOn(
      *this, Parent, [&](TTdbRelation& Child, const TTdbForeignKeyDef& Rule) -> int16_t {
        // The children change once the parent is gone; before, only what
        // would refuse is looked for.
        if (!Check)
          return Rule.DeleteAction() == traNone
                     ? int16_t{0}
                     : ApplyChildRule(Parent, Child, Rule, Rule.DeleteAction(), true, RecBuffer,
                                      RecBuffer);
        if (Rule.DeleteAction() == traNone)
          return RefuseWhenReferenced(Parent, Child, Rule, RecBuffer);
        if (const int16_t locked = ProbeChildWriteLock(Child, Rule, Parent); locked < 0)
          return locked;
        return CheckCascadedDeletes(Parent, Child, Rule, RecBuffer);
      });
}

}  // namespace tdb
