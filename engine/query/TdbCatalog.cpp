/*
 * Keeps a session's tables in numbered slots from 1 to kTdbMaxRltnIdx; 0 stands for none, and
 * failures come back as negative codes. Opening a table builds the object, registers it in a slot,
 * then opens and sets it up, and a failure at either of those steps frees the slot again.
 * CheckFiles then works out anew how link and relation columns point at the occupied slots, while
 * hooks installed on the tables call back here to enforce foreign keys. A background thread walks
 * the same slots under FRelationsLock to carry out deferred unlocks, so it must be stopped before
 * the catalog goes away. The accessor set at the end uses the same slot numbers to hold the
 * accessors and to find fields by name.
 */
#include "engine/query/TdbCatalog.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStringList.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

// For the accessor set at the end of this unit.
#include "engine/core/TdbStack.h"
#include "engine/core/dwMemory.h"
#include "engine/query/TdbAccessor.h"

namespace tdb {

namespace {

std::u16string Extension(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

// The text and number AddColumn takes for a column definition.
void ColumnArguments(const TTdbColumnDef& Def, std::u16string& Text, int32_t& Number) {
  // Both results are reset first, so a type with no extra data, or a definition whose class does
  // not fit its type number, yields an empty text and 0.
  Text.clear();
  Number = 0;
  switch (Def.ColumnType()) {
    case kTdbColString:
    case kTdbColWideString:
      if (const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&Def)) {
        Text = text->CollationName();
        Number = text->MaxLen();
      }
      break;
    case kTdbColMemo:
    case kTdbColWideMemo:
      if (const auto* text = dynamic_cast<const TTdbTextColumnDef*>(&Def))
        Text = text->CollationName();
      break;
    case kTdbColFloat:
      if (const auto* number = dynamic_cast<const TTdbNumberColumnDef*>(&Def))
        Number = number->Scale();
      break;
    case kTdbColEnum:
      // The labels are joined by commas into one string, the same form as the
      // "Meta,Table,Index,Blob" list that CheckTable passes for its own enum column.
      if (const auto* labels = dynamic_cast<const TTdbEnumColumnDef*>(&Def))
        Text = labels->CalcEnumValueList(u',');
      break;
    case kTdbColRecordId:
      // A record id column uses both outputs for its own ends: the text carries the index
      // specification and the number the start value.
      if (const auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(&Def)) {
        Text = id->IndexSpec();
        Number = id->StartValue();
      }
      break;
    case kTdbColLink:
    case kTdbColRelation:
      if (const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(&Def))
        Text = link->LinkedTable();
      break;
    case kTdbColTime:
      if (const auto* time = dynamic_cast<const TTdbTimeColumnDef*>(&Def))
        Number = time->Precision();
      break;
    default:
      break;
  }
}

}  // namespace

// An empty tick source is replaced by TdbTickCount, so FTicks can be called without a test. Both
// callbacks capture this, so the catalog must stay at its address until the destructor has cleared
// them.
TTdbCatalog::TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks)
    : FServices(Services), FTicks(Ticks ? std::move(Ticks) : TTdbTickSource(TdbTickCount)) {
  FServices.OnFindRltnIdx = [this](std::u16string_view Name) { return FindRltnIdx(Name); };
  FServices.OnCalcRltnHdl = [this](TTdbRltnIdx RltnIdx) { return CalcRltnHdl(RltnIdx); };
}

// The unlock thread is stopped first because it walks the slots freed next. The callbacks are
// cleared last, so they still answer while the relations are being destroyed.
TTdbCatalog::~TTdbCatalog() {
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
    FreeRelation(i);
  FServices.OnFindRltnIdx = nullptr;
  FServices.OnCalcRltnHdl = nullptr;
}

// Searches the slots from 1 upwards and lets each relation compare the name itself. Slot 0 is not
// used, so 0 can mean "not open", and callers test for a result above 0.
TTdbRltnIdx TTdbCatalog::FindRltnIdx(std::u16string_view TableName) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (FRelations[i] && FRelations[i]->IsSameTableName(TableName)) return i;
  return 0;
}

// Derives the handle from the session and the slot. AddRelation and FreeRelation must compute the
// same value, as it is the key of the entry in GlobalRelationList.
int16_t TTdbCatalog::CalcRltnHdl(TTdbRltnIdx RltnIdx) const {
  return TRelationList::CalcRltnHdl(FServices.SessionHdl(), RltnIdx);
}

TTdbRelation* TTdbCatalog::GetRelation(TTdbRltnIdx RltnIdx) {
  // Indexes out of range give null instead of reading outside the array, so the 0 of a failed
  // FindRltnIdx can be passed straight in, as CheckFiles does.
  if (RltnIdx <= 0 || RltnIdx > kTdbMaxRltnIdx) return nullptr;
  return FRelations[RltnIdx].get();
}

// Puts the relation into the lowest free slot and returns that slot. Ownership moves only on
// success; when the slots are full, Relation still belongs to the caller and error 94 is set. The
// lock keeps the unlock thread out while the slot, the legal set and the global list change
// together.
int16_t TTdbCatalog::AddRelation(std::unique_ptr<TTdbRelation>& Relation) {
  std::lock_guard guard(FRelationsLock);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (FRelations[i]) continue;
    Relation->SetRltnIdx(i);
    FRelations[i] = std::move(Relation);
    TdbIncludeRltnIdx(FLegalFiles, i);
    GlobalRelationList.SetRelation(CalcRltnHdl(i), FRelations[i].get());
    // The newcomer may be the table that columns of other relations refer to, so the links of all
    // slots are worked out again, not just its own.
    CheckFiles(1);
    return i;
  }
  return FServices.SetLastError(94, u"");
}

// Withdraws the relation from the global list, the legal set and its slot in one locked step, then
// destroys it. An empty or invalid slot is ignored, so callers may free whole ranges. Pointers and
// references to the relation are dead afterwards.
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

// Returns the slot of the opened table or a negative code. The table gets its slot before Open and
// Setup run, so a failure in either must free that slot again. A table that is already open is
// refused with error 35; TryOpenTable is the variant that returns the existing slot.
int16_t TTdbCatalog::OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                               uint16_t Rights, bool WithRelTables, bool Force, bool Internal) {
  (void)WithRelTables;
  (void)Internal;
  if (FindRltnIdx(StoragePath) > 0) return FServices.SetLastError(35, StoragePath);
  // A name without extension is the ".dat" file, else the ".tdbt" file.
  std::u16string fileName(StoragePath);
  // For "orders" this tries "orders.dat" and then "orders.tdbt", and the first file that exists
  // wins. If neither exists, the name stays without extension and Open is left to deal with it.
  if (Extension(fileName).empty())
    if (TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(fileName))) {
      for (const char16_t* ext : {u".dat", u".tdbt"})
        if (fs->FileExists(fileName + ext)) {
          fileName += ext;
          break;
        }
    }
  // Remembers which slots were taken beforehand, so that a failed set-up can tell the parents it
  // opened from tables that were open already.
  const TTdbRltnIdxSet before = FLegalFiles;
  auto table = std::make_unique<TTdbBaseTable>(FServices);
  // The reference stays valid while ownership passes on to relation and then to the slot, because
  // only the pointer moves, not the table.
  TTdbBaseTable& opened = *table;
  opened.SetFileName(fileName);
  opened.SetRights(Rights);
  opened.SetKey(std::u16string(Key));
  opened.SetTickSource(FTicks);
  opened.SetCatalog(this);
  InstallIntegrityHooks(opened);
  std::unique_ptr<TTdbRelation> relation = std::move(table);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;
  int16_t result = opened.Open(Force);
  // On -115 the open is tried once more with the low four bits of Rights cleared, for example
  // 0x109 becomes 0x100. If those bits are already 0, the second attempt would equal the first, so
  // it is not made.
  if (result == -115 && (Rights & 15) != 0) {
    opened.SetRights(static_cast<uint16_t>(Rights & ~15));
    result = opened.Open(Force);
  }
  if (result < 0) {
    FreeRelation(idx);
    return result;
  }
  result = opened.Setup(Force);
  if (result < 0) {
    // Parents the set-up opened go with the table, unless forced.
    for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
      if (i == idx || (!Force && TdbRltnIdxInSet(FLegalFiles, i) && !TdbRltnIdxInSet(before, i)))
        FreeRelation(i);
    return result;
  }
  // AddRelation ran this check before the table was opened. It is repeated now because choosing a
  // link index needs the column definitions and the open index files.
  CheckFiles(1);
  return idx;
}

// Opens a table, or returns its slot if it is open already; in that case Key and Rights are not
// looked at. Otherwise it falls back to fewer rights or to asking for a password, depending on the
// code OpenTable returns.
int16_t TTdbCatalog::TryOpenTable(std::u16string_view TableName, std::u16string_view Key,
                                  uint16_t Rights, bool WithRelTables, bool MustBeWritable) {
  if (const TTdbRltnIdx open = FindRltnIdx(TableName); open > 0) return open;
  std::u16string key(Key);
  int16_t result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  // The retry without the low four rights bits is made only when the caller can do without
  // writing; with MustBeWritable the -37 is passed on.
  if (result == -37 && !MustBeWritable && (Rights & 15) != 0)
    result =
        OpenTable(TableName, key, static_cast<uint16_t>(Rights & ~15), WithRelTables, false, false);
  // Asks again after each rejected key. The loop ends when the table opens, when another error
  // turns up, or when the callback returns something other than 0, which leaves -38 as the result.
  while (result == -38 && FServices.PasswordCallback) {
    std::u16string asked;
    if (FServices.PasswordCallback(FServices.SessionHdl(), TableName, asked) != 0) break;
    // At most the first 255 characters of the answer are used as the key.
    key = asked.substr(0, 255);
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  return result;
}

// Works out anew, from slot From upwards, which slot and index each link or relation column uses.
// It takes no lock itself, which lets AddRelation call it while holding FRelationsLock. It has to
// run whenever a table is added or its indexes become available.
void TTdbCatalog::CheckFiles(TTdbRltnIdx From) {
  for (TTdbRltnIdx i = std::max<TTdbRltnIdx>(From, 1); i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    relation->HasLinkField = false;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
      // Column numbers start at 1 but the definition list at 0, hence the col - 1.
      auto* adl = dynamic_cast<TTdbAdlColumnDef*>(relation->ColumnDefs()[col - 1]);
      if (adl == nullptr) continue;
      if (adl->ColumnType() == kTdbColRelation) {
        // The old values are cleared before the lookup, so a column whose pair table is not open
        // ends up unlinked and keeps no slot number that may since belong to another table.
        adl->SetLinkedRltnIdx(0);
        adl->SetRelatedRltnIdx(0);
        adl->SetLinkIndexNo(-1);
        adl->SetLinkColumnNo(0);
        // A relation column does not name its pair table directly: the file name is calculated
        // from this relation and the column name. The second column of that pair table then tells
        // which table is on the far side.
        const TTdbRltnIdx pairs = FindRltnIdx(relation->CalcRelTableFileName(adl->Name()));
        TTdbRelation* pairTable = GetRelation(pairs);
        if (pairTable == nullptr) continue;
        adl->SetLinkedRltnIdx(pairs);
        TTdbRltnIdx related = 0;
        // A pair table with fewer than two columns, or one whose second column is no link, leaves
        // related at 0, which means the far table is unknown.
        if (pairTable->ColumnCount() >= 2)
          if (const auto* second =
                  dynamic_cast<const TTdbAdlColumnDef*>(pairTable->GetColumnDef(2)))
            related = FindRltnIdx(second->LinkedTable());
        adl->SetRelatedRltnIdx(related);
        adl->SetLinkIndexNo(pairTable->GetSysIndexNo(1));
        // Once the far table is open, its standard name replaces the stored one. Without the test,
        // slot 0 would give a null relation here.
        if (related > 0) adl->SetLinkedTable(GetRelation(related)->StdName());
        relation->HasLinkField = true;
      } else if (adl->ColumnType() == kTdbColLink) {
        adl->SetRelatedRltnIdx(0);
        adl->SetLinkColumnNo(0);
        relation->HasLinkField = true;
        // "@" means the column links to its own table, so the slot is i and no lookup by name is
        // needed.
        const TTdbRltnIdx linked = adl->LinkedTable() == u"@" ? i : FindRltnIdx(adl->LinkedTable());
        adl->SetLinkedRltnIdx(linked);
        TTdbIndexNo serving = -1;
        // Looks for an index that can serve this link and stops at the first one that fits. If
        // none does, the link index stays -1. Index files that are closed or have no definition
        // yet are passed over.
        for (int16_t n = relation->FirstIndexNo(); n <= relation->LastIndexNo() && serving < 0;
             ++n) {
          const TTdbIndexFile* file = relation->GetIndexFile(static_cast<TTdbIndexNo>(n));
          if (file == nullptr || !file->IsOpen() || file->IndexDef() == nullptr) continue;
          const TTdbSortDef& def = *file->IndexDef();
          // The index must start with the link column, and that column must be its only level or
          // be followed by a level of type 25. For column 3, an index on 3 alone fits, but one on
          // 3 and then an ordinary column does not.
          if (def.LevelCount() >= 1 && def.Items(0).ColumnNo == col &&
              (def.LevelCount() == 1 || def.Items(1).Type == 25))
            serving = static_cast<TTdbIndexNo>(n);
        }
        adl->SetLinkIndexNo(serving);
        if (linked > 0) TdbIncludeRltnIdx(relation->DirectLinkSet, linked);
      }
    }
  }
}

// The alias is opened before it gets a slot, the reverse of OpenTable. A failed Open therefore
// needs no clean-up here, since the alias is destroyed on return.
int16_t TTdbCatalog::OpenVirtualRelation(std::u16string_view Name, TTdbRelation& Base) {
  auto alias = std::make_unique<TTdbVirtualRelation>(FServices, std::u16string(Name), Base);
  InstallIntegrityHooks(*alias);
  if (const int16_t opened = alias->Open(false); opened < 0) return opened;
  std::unique_ptr<TTdbRelation> relation = std::move(alias);
  const int16_t idx = AddRelation(relation);
  if (idx > 0) CheckFiles(1);
  return idx;
}

// ---------------------------------------------------------------------------
// Referential integrity

namespace {

// The key of TargetDef (an index of Target) built from the columns of
// SourceDef's levels in SourceRec, with RecordNo; levels SourceDef lacks
// get their lowest (RecordNo 1) or highest value.
void FillKeyFromRecord(TTdbRelation& Source, TTdbRelation& Target, TTdbIndexNo TargetIndexNo,
                       std::span<uint8_t> IndexInfo, int32_t RecordNo,
                       std::span<const uint8_t> SourceRec, const TTdbSortDef& TargetDef,
                       const TTdbSortDef& SourceDef) {
  // The values go through a scratch record of Target, so that Target's own CalcIndexInfo lays out
  // the key the way its index expects it.
  std::vector<uint8_t> source(SourceRec.begin(), SourceRec.end());
  std::vector<uint8_t> target(static_cast<size_t>(Target.RecordSize()), 0);
  // Levels are paired by position, not by column name. If the source index covers columns 4 and 2
  // and the target index columns 1 and 3, column 4 is copied to 1 and column 2 to 3.
  const int32_t levels = std::min(TargetDef.LevelCount(), SourceDef.LevelCount());
  for (int32_t i = 0; i < levels; ++i) {
    const int16_t from = SourceDef.Items(i).ColumnNo;
    const TTdbDataType* type = Source.GetColumnDef(from)->DataType();
    TTdbDataValue value;
    Source.GetValue(source, from, type, value);
    Target.PutValue(target, TargetDef.Items(i).ColumnNo, type, value);
  }
  Target.CalcIndexInfo(target, TargetDef, RecordNo, IndexInfo);
  // With three target levels and two source levels, levels is 2 and the third still has to be
  // filled. Both callers pass RecordNo 1, so they get the lowest value there.
  if (levels < TargetDef.LevelCount())
    Target.CompleteIndexInfo(IndexInfo, TargetIndexNo, static_cast<int16_t>(levels), RecordNo != 1);
}

}  // namespace

// Connects a relation's integrity events to this catalog. The hooks capture this, so they may run
// only while the catalog exists. Note the argument order: the hooks receive the Before flag last,
// while the two Execute methods take it between or ahead of the records.
void TTdbCatalog::InstallIntegrityHooks(TTdbRelation& Relation) {
  Relation.SetOnCheckReferentialIntegrity(
      [this](TTdbRelation& Child, const TTdbForeignKeyDef& Rule, std::span<const uint8_t> Rec) {
        return CheckReferentialIntegrity(Child, Rule, Rec);
      });
  // A new parent record cannot leave a child without its parent, so this rule has nothing to do
  // and reports success.
  Relation.SetOnExecuteInsertIntegrityRules([](TTdbRelation&, std::span<const uint8_t>,
                                               std::span<const uint8_t>,
                                               bool) { return int16_t{0}; });
  Relation.SetOnExecuteUpdateIntegrityRules(
      [this](TTdbRelation& Parent, std::span<const uint8_t> NewRec, std::span<const uint8_t> OldRec,
             bool Before) { return ExecuteUpdateIntegrityRules(Parent, NewRec, Before, OldRec); });
  Relation.SetOnExecuteDeleteIntegrityRules(
      [this](TTdbRelation& Parent, std::span<const uint8_t>, std::span<const uint8_t> Deleted,
             bool Before) { return ExecuteDeleteIntegrityRules(Parent, Before, Deleted); });
}

// Checks that the parent key a child record refers to exists. It turns the child's values into a
// key of the parent index and searches for it there; 0 means the record is acceptable, and a
// missing parent gives error 179 with the rule's name.
int16_t TTdbCatalog::CheckReferentialIntegrity(TTdbRelation& Child,
                                               const TTdbForeignKeyDef& ForeignKey,
                                               std::span<const uint8_t> RecBuffer) {
  // A parent index below zero is an error code with its sign turned: -37 is reported as error 37.
  if (ForeignKey.ParentRltnIdx() <= 0)
    return FServices.SetLastError(static_cast<int16_t>(-ForeignKey.ParentRltnIdx()), u"");
  TTdbRelation* parent = GetRelation(ForeignKey.ParentRltnIdx());
  const TTdbIndexNo childNo = ForeignKey.ChildIndexNo();
  const TTdbIndexNo parentNo = ForeignKey.ParentIndexNo();
  // Both indexes must be open before their definitions are dereferenced below, so this test has to
  // stay ahead of them.
  if (parent == nullptr || !Child.CheckIndexOpen(childNo, false) ||
      !parent->CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(6, ForeignKey.ColumnNamesStr());
  const TTdbSortDef& childDef = *Child.GetIndexFile(childNo)->IndexDef();
  const TTdbSortDef& parentDef = *parent->GetIndexFile(parentNo)->IndexDef();
  // A child whose key counts as null refers to no parent, so it passes without a search.
  if (Child.IsSortInfoNull(RecBuffer, childDef)) return 0;
  try {
    auto key = TTdbLongIndexInfo::Create();
    auto found = TTdbLongIndexInfo::Create();
    // The parent's definition is the target and the child's the source, because the key is looked
    // up in the parent's index.
    FillKeyFromRecord(Child, *parent, parentNo, key->Bytes, 1, RecBuffer, parentDef, childDef);
    const int16_t result = parent->FindSortInfo(parentNo, *key, *found);
    if (result < 0) return result;
    if (result == 3) return 0;
  } catch (const ETdbEngine& E) {
    return FServices.SetLastError(E);
  }
  return FServices.SetLastError(179, ForeignKey.Name());
}

// The opposite of CheckReferentialIntegrity: it builds a key of the child's index from a parent
// record and refuses with error 180 if a child has that key. A result of 0 means no child stands
// in the way.
int16_t TTdbCatalog::RefuseWhenReferenced(TTdbRelation& Parent, TTdbRelation& Child,
                                          const TTdbForeignKeyDef& Rule,
                                          std::span<const uint8_t> ParentRec) {
  const TTdbIndexNo childNo = Rule.ChildIndexNo();
  const TTdbIndexNo parentNo = Rule.ParentIndexNo();
  if (!Child.CheckIndexOpen(childNo, false) || !Parent.CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(6, Rule.ColumnNamesStr());
  try {
    auto key = TTdbLongIndexInfo::Create();
    auto found = TTdbLongIndexInfo::Create();
    // The child's index may have more levels than the parent's. The extra ones get their lowest
    // value, so the key stands at the start of the children that share the parent's values.
    FillKeyFromRecord(Parent, Child, childNo, key->Bytes, 1, ParentRec,
                      *Child.GetIndexFile(childNo)->IndexDef(),
                      *Parent.GetIndexFile(parentNo)->IndexDef());
    const int16_t result = Child.FindSortInfo(childNo, *key, *found);
    if (result < 0) return result;
    if (result == 3) return FServices.SetLastError(180, Rule.Name());
  } catch (const ETdbEngine& E) {
    return FServices.SetLastError(E);
  }
  return 0;
}

// Goes through the active relations for rules that name Parent as their parent. It is called with
// Check true before the change and false after it; a refusal has to come in the first call, while
// the old record still stands. The first negative code ends the walk.
int16_t TTdbCatalog::ExecuteUpdateIntegrityRules(TTdbRelation& Parent,
                                                 std::span<const uint8_t> NewRecBuffer, bool Check,
                                                 std::span<const uint8_t> OldRecBuffer) {
  for (TTdbRltnIdx c = 1; c <= kTdbMaxRltnIdx; ++c) {
    TTdbRelation* child = GetRelation(c);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r) {
      const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
      if (rule == nullptr || rule->ParentRltnIdx() != Parent.RltnIdx()) continue;
      // A rule acts in at most one of the two calls: traNone when Check is true, traCascade when
      // it is false. Other combinations are skipped before any key is built.
      const bool restrict = Check && rule->UpdateAction() == traNone;
      const bool cascade = !Check && rule->UpdateAction() == traCascade;
      if (!restrict && !cascade) continue;
      const TTdbIndexNo parentNo = rule->ParentIndexNo();
      if (!Parent.CheckIndexOpen(parentNo, false))
        return FServices.SetLastError(6, rule->ColumnNamesStr());
      const TTdbSortDef& parentDef = *Parent.GetIndexFile(parentNo)->IndexDef();
      auto oldKey = TTdbLongIndexInfo::Create();
      auto newKey = TTdbLongIndexInfo::Create();
      // Both keys are built with the same record number 1, so they can differ only through the
      // indexed columns. An update that changes a parent's address but not its key therefore
      // passes, even if it has children.
      Parent.CalcIndexInfo(OldRecBuffer, parentDef, 1, oldKey->Bytes);
      Parent.CalcIndexInfo(NewRecBuffer, parentDef, 1, newKey->Bytes);
      if (Parent.IsSameIndexKey(oldKey->Data(), newKey->Data(), parentDef)) continue;
      // Rewriting the children's keys needs the record accessor.
      if (cascade) return FServices.SetLastError(187, u"cascading update");
      // The old record is used because existing children still carry the old key.
      if (const int16_t refused = RefuseWhenReferenced(Parent, *child, *rule, OldRecBuffer);
          refused < 0)
        return refused;
    }
  }
  return 0;
}

// Works like the update rules, but without comparing keys: a deleted record takes its key with it,
// so a traNone rule goes straight to the search for children.
int16_t TTdbCatalog::ExecuteDeleteIntegrityRules(TTdbRelation& Parent, bool Check,
                                                 std::span<const uint8_t> RecBuffer) {
  for (TTdbRltnIdx c = 1; c <= kTdbMaxRltnIdx; ++c) {
    TTdbRelation* child = GetRelation(c);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r) {
      const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
      if (rule == nullptr || rule->ParentRltnIdx() != Parent.RltnIdx()) continue;
      if (Check && rule->DeleteAction() == traNone) {
        if (const int16_t refused = RefuseWhenReferenced(Parent, *child, *rule, RecBuffer);
            refused < 0)
          return refused;
      } else if (!Check && rule->DeleteAction() == traCascade) {
        // Deleting the children needs the record accessor.
        return FServices.SetLastError(187, u"cascading delete");
      }
    }
  }
  return 0;
}

// Writes the files of a new, empty table and returns 0 or a negative code. The table holds a slot
// only during the work and is not left open, so a caller who wants to use it must open it
// afterwards, as CreateAndOpenTempTable does.
int16_t TTdbCatalog::CreateTable(std::u16string_view StoragePath, std::u16string_view Collation,
                                 TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key,
                                 int16_t Level, int32_t Capacity, const TTdbColumnDefs& ColumnDefs,
                                 const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs,
                                 const TTdbNamedDefs& ForeignKeyDefs,
                                 const TTdbNamedDefs& IndexDefs) {
  // A level outside 1 to 6 is not an error but becomes 6, so both 0 and 9 end up as 6.
  if (Level < 1 || Level > 6) Level = 6;
  if (ColumnDefs.Count() == 0)
    return FServices.SetLastError(117, {FormatArg(StoragePath), FormatArg(u"No columns")});
  if (FindRltnIdx(StoragePath) > 0)
    return FServices.SetLastError(35, {FormatArg(dwExtractFileBaseName(StoragePath))});
  if (!Collation.empty() && !TTdbStringType::IsSupportedCollation(Collation))
    return FServices.SetLastError(138, {FormatArg(Collation)});
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(StoragePath));
  if (fs == nullptr) return FServices.SetLastError(37, StoragePath);

  auto created = std::make_unique<TTdbBaseTable>(FServices);
  TTdbBaseTable& table = *created;
  table.SetLevel(Level);
  table.SetCapacity(Capacity);
  table.SetCollationName(std::u16string(Collation));
  table.SetFileName(std::u16string(StoragePath));
  table.SetTickSource(FTicks);
  table.SetCatalog(this);
  int32_t relationColumns = 0;
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    const TTdbColumnDef& def = *ColumnDefs[i];
    const int16_t type = def.ColumnType();
    if (type == 14 || type == 15 || type >= 22) continue;
    // The count is raised before it is compared, so ten relation columns are accepted and the
    // eleventh gives error 73.
    if (type == kTdbColRelation && ++relationColumns > 10) return FServices.SetLastError(73, u"");
    std::u16string text;
    int32_t number = 0;
    ColumnArguments(def, text, number);
    const std::u16string formula = TTdbServices::GetCalculationDef(def.Calculation(), Level);
    const int16_t added = table.AddColumn(def.Name(), static_cast<int8_t>(type), number,
                                          def.Options() & 0xFFFF, text, formula);
    // At this point the table has no slot yet and created still owns it, so returning is enough to
    // dispose of it. After AddRelation, FreeRelation has to do that.
    if (added < 0) return static_cast<int16_t>(-FServices.LastErrorCode());
  }
  table.OpenForTranslate();
  std::unique_ptr<TTdbRelation> relation = std::move(created);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;

  int16_t result = 0;
  // Keeps the first failure and ignores later ones. The general code kTdbNonCriticalError is
  // replaced by the last error if there is one: with 72 as last error, result becomes -72, a value
  // that CreateAndOpenTempTable looks for by number.
  auto step = [&](int16_t R) {
    if (result == 0 && R < 0)
      result = R == -kTdbNonCriticalError && FServices.LastErrorCode() > 0
                   ? static_cast<int16_t>(-FServices.LastErrorCode())
                   : R;
  };
  // temDefault is stored as temNone, so a table is encrypted only if the caller names a method.
  table.SetEncryptionMethod(EncryptionMethod == temDefault ? temNone : EncryptionMethod);
  table.SetKey(std::u16string(Key));
  step(table.NewFile(*fs, CheckDefs, KeyDefs, ForeignKeyDefs));
  // Each index is worked out anew from its source text against the new table, and only then gets
  // the name of the given definition. Entries that are not sort definitions are ignored.
  for (int32_t i = 0; result == 0 && i < IndexDefs.Count(); ++i)
    if (const auto* def = dynamic_cast<const TTdbSortDef*>(IndexDefs.GetNamedDef(i))) {
      std::unique_ptr<TTdbSortDef> completed;
      step(table.CalcIndexDefinition(def->Source(), def->IsUnique(), completed));
      // Without this break, a failed calculation would go on to dereference completed, which may
      // still be null.
      if (result != 0) break;
      completed->SetName(def->Name());
      step(table.AddIndex(*completed));
    }
  if (result == 0) step(table.InitSystemIndexes(table.KeyDefs()));
  // Gives storage to the index files that do not have it open yet. The page size follows from the
  // expected capacity, with anything below 1 counted as 1, and the loop ends at the first failure.
  for (int16_t i = table.FirstIndexNo(); result == 0 && i <= table.LastIndexNo(); ++i) {
    TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i));
    if (file == nullptr || file->IsOpen()) continue;
    if (file->NewStorage(static_cast<uint16_t>(Level),
                         file->CalcPageSizeForCapacity(Capacity > 0 ? Capacity : 1)) < 0)
      step(FServices.SetLastError(FServices.LastErrorCode() > 0 ? FServices.LastErrorCode() : 4,
                                  file->Name()));
  }
  if (result == 0) step(table.WriteIndNames(true));
  table.CloseForTranslate();
  // The clean-up runs after failures too. An error from Close counts only if everything before it
  // went well, so it cannot hide the real cause.
  if (table.Active()) {
    const int16_t closed = table.Close();
    if (result == 0) result = closed;
  }
  FreeRelation(idx);
  return result;
}

// Creates a table under a random name in the private directory, opens it and returns its slot. The
// random part keeps tables with the same base name apart.
int16_t TTdbCatalog::CreateAndOpenTempTable(std::u16string_view TableName,
                                            const TTdbColumnDefs& ColumnDefs) {
  std::random_device seed;
  std::uniform_int_distribution<int> letter(0, 25);
  const TTdbNamedDefs none;
  std::u16string path;
  int16_t result = 0;
  do {
    std::u16string name(TableName);
    name += u'_';
    // Eight letters from a to z give 26 to the power of 8, about 209 billion names. "CheckResults"
    // becomes "CheckResults_" plus eight letters.
    for (int i = 0; i < 8; ++i)
      name += static_cast<char16_t>(u'a' + letter(seed));
    path = dwComposeFileName(FServices.PrivateDir(), name, u".tdbt");
    result =
        CreateTable(path, u"", temDefault, u"", 6, 1000000, ColumnDefs, none, none, none, none);
  } while (result == -72 || result == -35 || result == -3);
  if (result < 0) return result;
  // 0x109 contains the bit 256 that DeleteTable reads as exclusive use, so deleting this table
  // later needs no further test for other users.
  const int16_t idx = OpenTable(path, u"", 0x109, true, true, true);
  if (idx < 1) return FServices.SetLastError(60, path);
  GetRelation(idx)->Temporary = true;
  return idx;
}

// Checks one table, or with index 0 the open ones, and writes the findings to a new temporary
// table. The return value is the slot of that report, which stays open for the caller. A slot that
// is empty gives 0 and no report.
int16_t TTdbCatalog::CheckTable(TTdbRltnIdx RltnIdx, const TTdbProgressFunc& ProgFun) {
  if (RltnIdx != 0 && GetRelation(RltnIdx) == nullptr) return 0;
  constexpr int16_t kLevel = 6;
  TTdbColumnDefs columns;
  auto text = [&](const char16_t* Name, int32_t Length, bool Nullable) {
    columns.Add(TTdbColumnDef::CreateStringColumnDef(
        Name, TTdbDataType::GetStringType(kTdbColString, Nullable, Length, u"", kLevel),
        Nullable ? kTdbColOptNullable : 0, u""));
  };
  text(u"TableName", 40, true);
  columns.Add(
      std::make_unique<TTdbEnumColumnDef>(u"ObjectType", u"Meta,Table,Index,Blob", 0, kLevel));
  text(u"ObjectName", 40, true);
  columns.Add(TTdbColumnDef::CreateColumnDef(
      u"Severity", TTdbDataType::GetDataType(kTdbColByte, false, kLevel), 0));
  text(u"Description", 255, false);
  const int16_t report = CreateAndOpenTempTable(u"CheckResults", columns);
  if (report < 0) return report;
  TTdbRelation& results = *GetRelation(report);
  if (RltnIdx != 0) {
    GetRelation(RltnIdx)->Check(results, ProgFun);
    return report;
  }
  int16_t result = report;
  // The report is left out, since it is being written to while the check runs. A failing table
  // does not stop the rest; the last negative code is returned in place of the report's slot.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TTdbRelation* relation = GetRelation(i); relation != nullptr && i != report)
      if (const int16_t checked = relation->Check(results, ProgFun); checked < 0) result = checked;
  return result;
}

// Takes read locks on the whole set or on none of it. Slots in the set that hold no relation are
// skipped.
int16_t TTdbCatalog::WaitReadFiles(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    const int16_t result = relation->WaitRead();
    if (result == 0) continue;
    // If the set is 2, 5 and 7 and slot 5 fails, the lock on 2 is given back, 7 has not been
    // touched, and the code from 5 is returned.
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

// The isolation level itself marks a running transaction, so there is no separate flag.
// Transactions do not nest: a second call before EndTransaction gives error 183.
int16_t TTdbCatalog::BeginTransaction() {
  if (FServices.IsolationLevel() != tilNone) return FServices.SetLastError(183, u"");
  FServices.SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TTdbCatalog::EndTransaction(bool Commit) {
  (void)Commit;
  if (FServices.IsolationLevel() == tilNone) return 0;
  // This loop only tests and changes nothing, so a refusal with error 170 leaves the transaction
  // as it was. One write lock per relation is accepted, as it is ended below; a second one or any
  // read lock means that work is still going on.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && (relation->CountReadLocks() > 0 || relation->CountWriteLocks() > 1))
      return FServices.SetLastError(170, relation->StdName());
  }
  // The level is reset before the locks are ended, so EndWrite already runs outside the
  // transaction.
  FServices.SetIsolationLevel(tilNone);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && relation->CountWriteLocks() > 0) relation->EndWrite();
  }
  return 0;
}

// Joins the page manager with the session's cache size and starts the unlock thread. A second call
// does nothing, which keeps the session from being registered twice.
void TTdbCatalog::Open() {
  if (FOpen) return;
  FOpen = true;
  TdbGetPageManager().RegisterClient(FServices.SessionHdl(), FCacheSize);
  StartUnlockThread();
}

// Undoes Open in reverse order: the thread stops before the slots are emptied, and the tables are
// closed before the session leaves the page manager. FCacheSize must be the same value as at Open,
// since it is handed back here.
void TTdbCatalog::Close() {
  if (!FOpen) return;
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i) {
    if (TTdbRelation* relation = GetRelation(i)) relation->Close();
    FreeRelation(i);
  }
  if (FServices.DataFileSystem() != nullptr)
    TdbGetPageManager().UnregisterClient(FServices.SessionHdl(), FCacheSize);
  FOpen = false;
}

namespace {

// The table files of the database (".dat", ".tdbt", ".rel", any case), as
// the data file system lists them; "sys_" files left out.
std::vector<std::u16string> ListTableFiles(TTdbServices& Services) {
  std::vector<std::u16string> files;
  TdwFileSystem* fs = Services.DataFileSystem();
  if (fs == nullptr) return files;
  // In a single-file database the search starts at the root of the storage, "\", while otherwise
  // it covers the base directory. The same distinction returns below when the full path is built.
  const bool single = Services.DatabaseType() == dbtSingleFile;
  TdwFindFileRec rec;
  for (bool found = fs->FindFirstFile(single ? u"\\*.*" : u"*.*", 0, rec); found;
       found = fs->FindNextFile(rec)) {
    if ((rec.Attr & kFaDirectory) != 0) continue;
    std::u16string dir, base, ext;
    dwSplitFileName(rec.Name, dir, base, ext);
    if (dwCompareText(ext, u".dat") != 0 && dwCompareText(ext, u".tdbt") != 0 &&
        dwCompareText(ext, u".rel") != 0)
      continue;
    if (rec.Name.size() >= 4 &&
        dwCompareText(std::u16string_view(rec.Name).substr(0, 4), u"sys_") == 0)
      continue;
    // A bare name would be looked up in the working directory.
    files.push_back(dwExpandRelativePath(single ? u"\\" : fs->GetBaseDirectory(), rec.Name));
  }
  // The filters above use continue and not return, so this line is reached and the search is
  // closed whatever was found.
  fs->FindFileClose(rec);
  return files;
}

}  // namespace

// Adds the names to the list without clearing it, so a caller who wants only these names must pass
// an empty one.
void TTdbCatalog::GetTableNames(std::vector<std::u16string>& TableNames) {
  for (const std::u16string& file : ListTableFiles(FServices))
    TableNames.push_back(TTdbRelation::CalcStdTableName(file));
}

// Results are ignored on purpose of the loop: a table that cannot be opened does not keep the
// others from being tried. Files that are open already keep their slots, and one that refuses
// write rights may be opened with fewer.
void TTdbCatalog::OpenAllTables() {
  for (const std::u16string& file : ListTableFiles(FServices))
    TryOpenTable(file, u"", 15, true, false);
}

int32_t TTdbCatalog::RelationCount() {
  int32_t count = 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (GetRelation(i) != nullptr) ++count;
  return count;
}

// Closes a table and deletes its files, and on request the pair tables of its relation columns.
// Names and paths are gathered while the table is open, because they cannot be asked for later.
int16_t TTdbCatalog::DeleteTable(TTdbRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave, bool Remove) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TTdbBaseTable*>(relation);
  // Only base tables have files to delete. The cast also fails for an empty slot or an alias, and
  // both give error 155.
  if (table == nullptr)
    return FServices.SetLastError(155, relation != nullptr ? relation->StdName() : u"");
  const std::u16string name = table->StdName();
  const bool exclusive = (table->Rights() & 256) != 0;
  if (!exclusive) {
    // Exclusive use is taken and given back at once; it serves only as a test that nobody else is
    // using the table.
    if (table->BeginExclusive() < 0) return FServices.SetLastError(103, name);
    table->EndExclusive();
  }
  TStringList files;
  table->GetFileNames(files);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(table->FullName()));
  std::vector<std::u16string> relTables;
  if (RelFieldsMode != rfmNone) {
    const std::u16string dir = dwExtractFileDir(table->FullName());
    for (int16_t col = 1; col <= table->ColumnCount(); ++col) {
      if (table->GetDataType(col) != 12) continue;
      // In rfmList mode the list names the columns whose pair tables are kept. With type 12
      // columns 3 and 5 and the list {5}, only the pair table of column 3 is deleted.
      if (RelFieldsMode == rfmList &&
          std::find(RelFieldsToSave.begin(), RelFieldsToSave.end(), col) != RelFieldsToSave.end())
        continue;
      relTables.push_back(
          dwExpandRelativePath(dir, table->CalcRelTableFileName(table->GetFieldName(col))));
    }
  }
  table->Temporary = false;
  table->Close();
  // With Remove the table object is destroyed here, so nothing below may use table or relation;
  // the loops work on the lists collected above.
  if (Remove) FreeRelation(RltnIdx);
  int16_t result = 0;
  // Files that do not exist are skipped, and a failed deletion does not stop the others. The last
  // failure is what the caller gets.
  for (int32_t i = 0; fs != nullptr && i < files.Count(); ++i)
    if (fs->FileExists(files[i]) && !fs->DeleteFile(files[i]))
      result = FServices.SetLastError(155, files[i]);
  // Pair tables are deleted by name through the other overload, which opens them if necessary.
  // Passing rfmNone keeps the recursion from going any deeper.
  for (const std::u16string& rel : relTables)
    if (const int16_t r = DeleteTable(rel, u"", rfmNone, {}); r < 0) result = r;
  return result;
}

// Finds or opens the table by name and then uses the overload above. Opening insists on write
// access, so a table that can only be read fails here, before any file is touched.
int16_t TTdbCatalog::DeleteTable(std::u16string_view TableName, std::u16string_view Key,
                                 TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave) {
  TTdbRltnIdx idx = FindRltnIdx(TableName);
  if (idx <= 0) {
    idx = TryOpenTable(TableName, Key, 15, true, true);
    if (idx < 0) return idx;
  }
  return DeleteTable(idx, RelFieldsMode, RelFieldsToSave, true);
}

// Does nothing if the thread exists already. The stop flag must be reset before the thread starts,
// or a restart after StopUnlockThread would end at once.
void TTdbCatalog::StartUnlockThread() {
  if (FUnlockThread.joinable()) return;
  {
    std::lock_guard guard(FStopLock);
    FStopRequested = false;
  }
  FUnlockThread = std::thread([this] { UnlockThreadLoop(); });
}

// When this returns, no unlock round is running any more. The caller must not hold FRelationsLock,
// because the thread may need it to finish its round and join would then wait for ever.
void TTdbCatalog::StopUnlockThread() {
  if (!FUnlockThread.joinable()) return;
  {
    // Setting the flag under the lock keeps the thread from testing it, missing the signal and
    // then sleeping a full period.
    std::lock_guard guard(FStopLock);
    FStopRequested = true;
  }
  FStopSignal.notify_all();
  FUnlockThread.join();
}

// The lock is held for the whole round, so no relation can be freed while its CheckUnlock runs.
// The ticks are read once, which judges the tables of a round by the same time.
void TTdbCatalog::CheckUnlockRound() {
  std::lock_guard guard(FRelationsLock);
  const uint32_t ticks = FTicks();
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    // The cast gives null both for an empty slot and for a relation without deferred unlocking, so
    // one test covers the two cases.
    auto* table = dynamic_cast<ITdbDeferredUnlock*>(FRelations[i].get());
    if (table == nullptr) continue;
    // An exception that left the thread function would end the whole process.
    try {
      table->CheckUnlock(ticks);
    } catch (...) {
      // The next round tries again; the session sees its own errors.
    }
  }
}

// The first round runs at once, later ones after each period. FStopLock is released during a
// round, so a stop request can be entered meanwhile and the two locks are not held together. The
// condition in the wait ignores false wake-ups and lets a stop cut the pause short.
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

// The accessor handed over is the first in the set and so becomes its primary one; the set owns it
// from then on.
std::unique_ptr<TTdbAccessorSet> TTdbAccessorSet::CreateWithAccessor(
    TTdbCatalog* Catalog, std::unique_ptr<TTdbAccessor> Accessor) {
  auto set = std::make_unique<TTdbAccessorSet>(Catalog, false);
  set->AddAccessor(std::move(Accessor));
  return set;
}

TTdbAccessorSet::~TTdbAccessorSet() {
  Clear();
}

// Gives null when no primary has been set, and also when the accessor in the primary slot has been
// removed.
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

// Enters an accessor in two ways: FAccessors finds it by slot, while FRltnIdxVector keeps the
// order of adding. Owned is null for a borrowed accessor, and that alone decides whether the set
// destroys it. The slot must be in range and the set not full, otherwise an error is raised before
// anything changes.
void TTdbAccessorSet::Store(TTdbAccessor* Accessor, std::unique_ptr<TTdbAccessor> Owned) {
  const TTdbRltnIdx idx = Accessor->RltnIdx();
  if (idx < 1 || idx > kTdbMaxRltnIdx || FAccessorCount >= kTdbMaxRltnIdx)
    TdbRaise(9999, {FormatArg(u"accessor set")});
  FOwned[idx] = std::move(Owned);
  FAccessors[idx] = Accessor;
  FRltnIdxVector[FAccessorCount] = idx;
  if (FAccessorCount == 0) FPrimaryRltnIdx = idx;
  ++FAccessorCount;
}

void TTdbAccessorSet::AddAccessor(std::unique_ptr<TTdbAccessor> Accessor) {
  // The pointer is read before the move, since the order in which arguments are evaluated is not
  // fixed and the owner might already be empty.
  TTdbAccessor* raw = Accessor.get();
  Store(raw, std::move(Accessor));
}

// The set keeps only the pointer, so the lender must keep the accessor alive until it is removed
// or the set is cleared.
void TTdbAccessorSet::AddBorrowedAccessor(TTdbAccessor& Accessor) {
  Store(&Accessor, nullptr);
}

// Closes the gap in the order list: with 4, 2, 7 in it, deleting 2 leaves 4, 7, 0 and a count of
// 2. A slot that is not in the set changes nothing in the list. An owned accessor is destroyed, a
// borrowed one only forgotten.
void TTdbAccessorSet::DeleteAccessor(TTdbRltnIdx RltnIdx) {
  for (int32_t i = 0; i < FAccessorCount; ++i) {
    if (FRltnIdxVector[i] != RltnIdx) continue;
    for (int32_t j = i; j + 1 < FAccessorCount; ++j)
      FRltnIdxVector[j] = FRltnIdxVector[j + 1];
    FRltnIdxVector[FAccessorCount - 1] = 0;
    --FAccessorCount;
    break;
  }
  if (RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx) {
    FAccessors[RltnIdx] = nullptr;
    FOwned[RltnIdx].reset();
  }
}

void TTdbAccessorSet::Clear() {
  FAccessors.fill(nullptr);
  for (auto& accessor : FOwned)
    accessor.reset();
  FAccessorCount = 0;
  FPrimaryRltnIdx = 0;
}

// Unlike Clear, this gives up the owned accessors without destroying them, so they live on and
// someone else must be responsible for them.
void TTdbAccessorSet::ForgetAll() {
  FAccessors.fill(nullptr);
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

// A slot that is not in the set gives the count, one past the last position. With 4, 2, 7 in the
// list, slot 2 gives 1 and slot 9 gives 3.
int32_t TTdbAccessorSet::RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const {
  for (int32_t i = 0; i < FAccessorCount; ++i)
    if (FRltnIdxVector[i] == RltnIdx) return i;
  return FAccessorCount;
}

// Saves the primary slot, the order list, the state of each accessor and the count, in that order.
// PopEasyState must read in exact reverse with the same sizes, so a change here needs its
// counterpart there.
void TTdbAccessorSet::PushEasyState(TTdbStack& Stack) {
  uint8_t bytes[2 * kTdbMaxRltnIdx];
  TdwMemory::WriteInt16(bytes, 0, FPrimaryRltnIdx);
  Stack.Push(bytes, 2);
  // The whole list is written, unused places included, so the block has the same size however many
  // accessors there are.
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
  Stack.Pop(bytes, 4);
  // Runs from the highest slot down, the reverse of the pushing order. The same accessors must be
  // in the set as at the push, or a Pop would have no matching Push.
  for (TTdbRltnIdx idx = kTdbMaxRltnIdx; idx >= 1; --idx)
    if (FAccessors[idx] != nullptr) FAccessors[idx]->Pop();
  Stack.Pop(bytes, sizeof bytes);
  for (int32_t i = 0; i < kTdbMaxRltnIdx; ++i)
    FRltnIdxVector[i] = TdwMemory::ReadInt16(bytes, 2 * i);
  Stack.Pop(bytes, 2);
  FPrimaryRltnIdx = TdwMemory::ReadInt16(bytes, 0);
}

// With a catalog, relations that have no accessor in this set can be reached too, which the deep
// search of FindField relies on.
TTdbRelation* TTdbAccessorSet::RelationOf(TTdbRltnIdx RltnIdx) const {
  if (FCatalog) return FCatalog->GetRelation(RltnIdx);
  const TTdbAccessor* accessor = GetAccessor(RltnIdx);
  return accessor ? accessor->Relation() : nullptr;
}

// Looks a column up in the relations of Set. RltnIdx and FieldNo are written only on success, so
// the caller's values survive a miss.
bool TTdbAccessorSet::FindFieldIn(std::u16string_view FieldName, const TTdbRltnIdxSet& Set,
                                  bool CaseSensitive, TTdbRltnIdx& RltnIdx,
                                  int16_t& FieldNo) const {
  const size_t dot = FieldName.find(u'.');
  // The name is split at the first dot: "Orders.CustNo" looks for CustNo in the table Orders only.
  // Without a catalog the table name cannot be resolved, so a qualified name is not found.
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
  // An unqualified name goes to the lowest slot that has such a column, even if further relations
  // have one of the same name.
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

// Searches the tables of this set first. A deep search then looks through the tables open in the
// catalog and translates the hit into a column of this set that is based on it. After a failed
// deep search the outputs may hold the base column, so they count only when the result is true.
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
      // If the name was found as column 3 of slot 5, an accessor whose column 2 has base slot 5
      // and base field 3 gives its own slot and column 2.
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
