#include "engine/query/catalog/TdbCatalog.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalogInternal.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbFileMoves.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

namespace {

constexpr char16_t kSessionDefaultTag[] = u"Session_Default";

}  // namespace

namespace catalog_internal {

std::u16string Extension(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

// The directory of a relation's files: FullName carries none, a base
// table's file name does.
std::u16string TableDirectory(TTdbRelation& Relation) {
  if (const auto* table = dynamic_cast<const TTdbBaseTable*>(&Relation))
    return dwExtractFileDir(table->FileName());
  return dwExtractFileDir(Relation.FullName());
}

}  // namespace catalog_internal

using catalog_internal::Extension;
using catalog_internal::TableDirectory;

TTdbCatalog::TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks)
    : FServices(Services),
      FTicks(Ticks ? std::move(Ticks) : TTdbTickSource(TdbTickCount)),
      FAccessorSet(std::make_unique<TTdbAccessorSet>(this, true)),
      FAdlModel(std::make_unique<TTdbAdlModel>(*this)) {
  FServices.OnFindRltnIdx = [this](std::u16string_view Name) { return FindRltnIdx(Name); };
  FServices.OnCalcRltnHdl = [this](TTdbRltnIdx RltnIdx) { return CalcRltnHdl(RltnIdx); };
  FServices.OnReleaseIdleLocks = [this](const void* Except) { ReleaseDeferredLocks(Except, true); };
}

TTdbCatalog::~TTdbCatalog() {
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
    FreeRelation(i);
  FServices.OnFindRltnIdx = nullptr;
  FServices.OnCalcRltnHdl = nullptr;
  FServices.OnReleaseIdleLocks = nullptr;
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

TTdbAccessor* TTdbCatalog::GetAccessor(TTdbRltnIdx RltnIdx) const {
  return FAccessorSet->GetAccessor(RltnIdx);
}

void TTdbCatalog::AttachCatalogAccessor(TTdbRltnIdx RltnIdx, bool ToFirst) {
  auto accessor = std::make_unique<TTdbAccessor>(*GetRelation(RltnIdx), kSessionDefaultTag);
  // An empty or unreadable table has no first record: the accessor stays
  // before it, and the set-up that follows reports the damage.
  if (ToFirst) {
    try {
      if (accessor->First() != 0) accessor->ToBoT();
    } catch (const ETdbEngine&) {
      accessor->ToBoT();
    }
  }
  FAccessorSet->AddAccessor(std::move(accessor));
}

TTdbRltnIdx TTdbCatalog::Register(std::unique_ptr<TTdbRelation>& Relation) {
  std::lock_guard guard(FRelationsLock);
  const TTdbRltnIdx i = GetFreeRltnIdx();
  if (i == 0) return 0;
  Relation->SetRltnIdx(i);
  FRelations[i] = std::move(Relation);
  SlotsChanged();
  TdbIncludeRltnIdx(FLegalFiles, i);
  GlobalRelationList.SetRelation(CalcRltnHdl(i), FRelations[i].get());
  FAdlModel->RelationsChanged();
  return i;
}

int16_t TTdbCatalog::AddRelation(std::unique_ptr<TTdbRelation>& Relation) {
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(true, false);
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(false, false);
  const TTdbRltnIdx i = Register(Relation);
  if (i == 0) return FServices.SetLastError(kTdbeTooManyTables, u"");
  try {
    CheckFiles(1);
    AttachCatalogAccessor(i, false);
  } catch (...) {
    // A relation half registered would be found by name and never freed.
    FreeRelation(i);
    throw;
  }
  return i;
}

void TTdbCatalog::CloseOpenedSince(const TTdbRltnIdxSet& Before) {
  TTdbRltnIdxSet opened;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TdbRltnIdxInSet(FLegalFiles, i) && !TdbRltnIdxInSet(Before, i))
      TdbIncludeRltnIdx(opened, i);
  CloseRelations(opened);
}

bool TTdbCatalog::IsActiveRltnIdx(TTdbRltnIdx RltnIdx) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  return relation != nullptr && relation->Active();
}

TTdbRltnIdx TTdbCatalog::GetFreeRltnIdx() const {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (!FRelations[i]) return i;
  return 0;
}

void TTdbCatalog::SlotsChanged() {
  ++FSlotsVersion;
  FMaxRltnIdx = 0;
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1 && FMaxRltnIdx == 0; --i)
    if (FRelations[i]) FMaxRltnIdx = i;
}

TTdbRltnIdxSet TTdbCatalog::LinkedRltnSet(const TTdbRltnIdxSet& RltnSet) {
  TTdbRltnIdxSet result = RltnSet;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(RltnSet, i)) continue;
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col)
      if (const auto* link = dynamic_cast<const TTdbAdlColumnDef*>(relation->GetColumnDef(col));
          link != nullptr && link->ColumnType() == kTdbColLink && link->LinkedRltnIdx() > 0)
        TdbIncludeRltnIdx(result, link->LinkedRltnIdx());
  }
  return result;
}

bool TTdbCatalog::TestFiles(const TTdbRltnIdxSet& Set) const {
  for (int i = 0; i <= 255; ++i)
    if (TdbRltnIdxInSet(Set, static_cast<TTdbRltnIdx>(i)) &&
        !TdbRltnIdxInSet(FLegalFiles, static_cast<TTdbRltnIdx>(i)))
      return false;
  return true;
}

bool TTdbCatalog::TestChain(const TDirektChain& Chain, uint16_t A) {
  if (A >= Chain.size()) return false;
  for (size_t k = 0; k <= A; ++k) {
    TTdbRelation* relation = GetRelation(Chain[k].RltnHdl);
    if (relation == nullptr || Chain[k].FieldNo == 0 || Chain[k].FieldNo > relation->ColumnCount())
      return false;
  }
  return true;
}

int32_t TTdbCatalog::CountVirtualRelations(TTdbRltnIdx RltnIdx) {
  TTdbRelation* base = GetRelation(RltnIdx);
  int32_t count = 0;
  for (TTdbRltnIdx i = 1; base != nullptr && i <= kTdbMaxRltnIdx; ++i)
    if (const auto* alias = dynamic_cast<const TTdbVirtualRelation*>(GetRelation(i)))
      if (&alias->BaseRelation() == base) ++count;
  return count;
}

void TTdbCatalog::FreeRelation(TTdbRltnIdx RltnIdx) {
  if (GetRelation(RltnIdx) == nullptr) return;
  std::unique_ptr<TTdbRelation> freed;
  {
    std::lock_guard guard(FRelationsLock);
    GlobalRelationList.RemoveRelation(CalcRltnHdl(RltnIdx));
    FAccessorSet->DeleteAccessor(RltnIdx);
    TdbExcludeRltnIdx(FLegalFiles, RltnIdx);
    freed = std::move(FRelations[RltnIdx]);
    SlotsChanged();
  }
  FAdlModel->DeleteStaticLinks(RltnIdx);
  FAdlModel->RelationsChanged();
  // Destroyed outside the lock: closing a table may flush for a while, and
  // the unlock thread no longer sees it.
}

int16_t TTdbCatalog::OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                               uint16_t Rights, bool WithRelTables, bool Force, bool Internal) {
  const TTdbRltnIdxSet before = FLegalFiles;
  // Only the relation table opened for its owner: not the tables it links.
  const bool ownerMended = std::exchange(FOwnerMended, false);
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(false, false);
  if (GetFreeRltnIdx() == 0) return FServices.SetLastError(kTdbeTooManyTables, u"");
  // One name per session, whatever the directory.
  const std::u16string name = dwExtractFileBaseName(StoragePath);
  if (FindRltnIdx(name) > 0)
    return FServices.SetLastError(kTdbeTableAlreadyOpen, {FormatArg(name)});

  // The open asks after a dozen names of the table's directory, most of
  // them missing: the directory is listed once for all of them.
  const TdwNameLookups lookups;
  // A name without extension is the ".dat" file, else the ".tdbt" file.
  std::u16string fileName;
  if (TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(StoragePath))) {
    // Files that a dead process left half moved to other names get their
    // names back first; while a live one moves them, the table is in use.
    if (const int16_t mended = TTdbFileMoves::MendTable(
            *fs, StoragePath, CatalogRowsRenamer(StoragePath), ownerMended);
        mended > 0)
      return FServices.SetLastError(kTdbeTableInUse, {FormatArg(name)});
    else if (mended < 0)
      return FServices.SetLastError(static_cast<int16_t>(-mended),
                                    {FormatArg(TTdbFileMoves::ListFileName(StoragePath))});
    if (!Extension(StoragePath).empty()) {
      if (fs->FileExists(StoragePath)) fileName = StoragePath;
    } else {
      for (const char16_t* ext : {u".dat", u".tdbt"})
        if (fs->FileExists(std::u16string(StoragePath) + ext)) {
          fileName = std::u16string(StoragePath) + ext;
          break;
        }
    }
  }
  if (fileName.empty()) {
    if (FManagementLevel != tmlManaged && IsVirtualSystemTableName(StoragePath))
      return OpenVirtualSystemTable(StoragePath);
    return FServices.SetLastError(kTdbeFileNotFoundOrDenied, {FormatArg(name)});
  }

  if (!Internal) {
    if (FReadOnly) Rights &= static_cast<uint16_t>(~kTdbWriteRights);
    if (FExclusive) Rights |= kTdbRightExclusive;
    if (FSharedReadOnly && (Rights & kTdbWriteRights) == 0)
      Rights |= kTdbRightNoLockFile;
    else
      Rights &= static_cast<uint16_t>(~kTdbRightNoLockFile);
  }
  auto table = std::make_unique<TTdbBaseTable>(FServices);
  TTdbBaseTable& opened = *table;
  opened.SetFileName(fileName);
  opened.SetRights(Rights);
  opened.SetKey(std::u16string(Key.empty() ? std::u16string_view(FKey) : Key));
  opened.SetTickSource(FTicks);
  opened.SetCatalog(this);
  InstallIntegrityHooks(opened);
  std::unique_ptr<TTdbRelation> relation = std::move(table);
  const TTdbRltnIdx idx = Register(relation);
  if (idx == 0) return FServices.SetLastError(kTdbeTooManyTables, u"");
  int16_t result = 0;
  try {
    result = opened.Open(Force);
    if (result == TdbFailure(kTdbeNoWriteAccess) && (Rights & kTdbWriteRights) != 0) {
      opened.SetRights(static_cast<uint16_t>(Rights & ~kTdbWriteRights));
      result = opened.Open(Force);
    }
  } catch (...) {
    // A relation half registered would be found by name and never freed:
    // every later open of the table would be given it.
    FreeRelation(idx);
    throw;
  }
  if (result < 0) {
    FreeRelation(idx);
    return result;
  }
  if (WithRelTables)
    if (const int16_t rel = OpenRelTables(idx); rel < 0 && !Force) {
      CloseOpenedSince(before);
      return rel;
    }
  AttachCatalogAccessor(idx, true);
  result = opened.Setup(Force);
  if (result < 0) {
    if (Force) {
      FreeRelation(idx);
    } else {
      CloseOpenedSince(before);
    }
    return result;
  }
  CheckFiles(1);
  return idx;
}

int16_t TTdbCatalog::TryOpenTable(std::u16string_view TableName, std::u16string_view Key,
                                  uint16_t Rights, bool WithRelTables, bool MustBeWritable) {
  if (const TTdbRltnIdx open = FindRltnIdx(TableName); open > 0) return open;
  if (FDeepFlush) Rights |= kTdbRightDeepFlush;
  std::u16string key(Key);
  int16_t result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  if (result == TdbFailure(kTdbeFileNotFoundOrDenied) && !MustBeWritable) {
    Rights &= static_cast<uint16_t>(~kTdbWriteRights);
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  while (result == TdbFailure(kTdbeInvalidCredentials) && FServices.PasswordCallback) {
    // The callback writes into a buffer of 255 characters 'X'; the key is
    // its text up to the first zero.
    std::u16string asked(255, u'X');
    if (FServices.PasswordCallback(FServices.SessionHdl(), TableName, asked) != 0) break;
    key = asked.substr(0, std::min<size_t>(asked.find(u'\0'), 256));
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  return result;
}

int16_t TTdbCatalog::OpenRelTables(TTdbRltnIdx RltnIdx) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  if (relation == nullptr) return 0;
  const std::u16string dir = TableDirectory(*relation);
  const uint16_t rights = relation->Rights();
  for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
    const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(relation->GetColumnDef(col));
    if (adl == nullptr) continue;
    if (adl->ColumnType() == kTdbColLink) {
      const std::u16string target = adl->LinkedTable();
      if (target.empty() || target == u"@" || FindRltnIdx(target) > 0) continue;
      OpenTable(dwExpandRelativePath(dir, target), u"", rights, true, false, false);
    } else if (adl->ColumnType() == kTdbColRelation) {
      const std::u16string pairs =
          dwExpandRelativePath(dir, relation->CalcRelTableFileName(adl->Name()));
      if (FindRltnIdx(pairs) > 0) continue;
      // The owner's open mended the moves that name its relation tables.
      FOwnerMended = true;
      if (const int16_t r = OpenTable(pairs, u"", rights, true, false, false); r < 0) return r;
    }
  }
  return 0;
}

void TTdbCatalog::CheckFiles(TTdbRltnIdx From) {
  for (TTdbRltnIdx i = std::max<TTdbRltnIdx>(From, 1); i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    relation->HasLinkField = false;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
      auto* adl = dynamic_cast<TTdbAdlColumnDef*>(relation->ColumnDefs()[col - 1]);
      if (adl == nullptr) continue;
      if (adl->ColumnType() == kTdbColRelation) {
        adl->SetLinkedRltnIdx(0);
        adl->SetRelatedRltnIdx(0);
        adl->SetLinkIndexNo(-1);
        adl->SetLinkColumnNo(0);
        const TTdbRltnIdx pairs = FindRltnIdx(relation->CalcRelTableFileName(adl->Name()));
        TTdbRelation* pairTable = GetRelation(pairs);
        if (pairTable == nullptr) continue;
        adl->SetLinkedRltnIdx(pairs);
        TTdbRltnIdx related = 0;
        if (pairTable->ColumnCount() >= 2)
          if (const auto* second =
                  dynamic_cast<const TTdbAdlColumnDef*>(pairTable->GetColumnDef(2)))
            related = FindRltnIdx(second->LinkedTable());
        adl->SetRelatedRltnIdx(related);
        adl->SetLinkIndexNo(pairTable->GetSysIndexNo(1));
        if (related > 0) adl->SetLinkedTable(GetRelation(related)->StdName());
        relation->HasLinkField = true;
      } else if (adl->ColumnType() == kTdbColLink) {
        adl->SetRelatedRltnIdx(0);
        adl->SetLinkColumnNo(0);
        relation->HasLinkField = true;
        const TTdbRltnIdx linked = adl->LinkedTable() == u"@" ? i : FindRltnIdx(adl->LinkedTable());
        adl->SetLinkedRltnIdx(linked);
        TTdbIndexNo serving = -1;
        for (int16_t n = relation->FirstIndexNo(); n <= relation->LastIndexNo() && serving < 0;
             ++n) {
          const TTdbIndexFile* file = relation->GetIndexFile(static_cast<TTdbIndexNo>(n));
          if (file == nullptr || !file->IsOpen() || file->IndexDef() == nullptr) continue;
          const TTdbSortDef& def = *file->IndexDef();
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

void TTdbCatalog::UncheckFiles(TTdbRltnIdx From) {
  for (TTdbRltnIdx i = std::max<TTdbRltnIdx>(From, 1); i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GlobalRelationList.GetSessionRelation(FServices.SessionHdl(), i);
    if (relation == nullptr) continue;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col)
      if (auto* adl = dynamic_cast<TTdbAdlColumnDef*>(relation->ColumnDefs()[col - 1])) {
        adl->SetLinkedRltnIdx(0);
        adl->SetRelatedRltnIdx(0);
      }
  }
}

int16_t TTdbCatalog::OpenVirtualRelation(std::u16string_view Name, TTdbRelation& Base) {
  if (GetFreeRltnIdx() == 0) return FServices.SetLastError(kTdbeTooManyTables, u"");
  auto alias = std::make_unique<TTdbVirtualRelation>(FServices, std::u16string(Name), Base);
  InstallIntegrityHooks(*alias);
  if (const int16_t opened = alias->Open(false); opened < 0) return opened;
  std::unique_ptr<TTdbRelation> relation = std::move(alias);
  const TTdbRltnIdx idx = Register(relation);
  if (idx == 0) return FServices.SetLastError(kTdbeTooManyTables, u"");
  AttachCatalogAccessor(idx, false);
  CheckFiles(1);
  return idx;
}

// ---------------------------------------------------------------------------
// Closing

int16_t TTdbCatalog::CheckRelationInUse(TTdbRltnIdx RltnIdx) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  if (relation == nullptr) return 0;
  // The catalog's own accessor is no use of the relation.
  const int32_t own = GetAccessor(RltnIdx) != nullptr ? 1 : 0;
  bool inUse = relation->GetCountAccessors() > own || CountVirtualRelations(RltnIdx) > 0;
  // A closed relation uses no relation table any more.
  for (TTdbRltnIdx i = 1; !inUse && i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* other = GetRelation(i);
    if (other == nullptr || i == RltnIdx || !other->Active()) continue;
    for (int16_t col = 1; col <= other->ColumnCount() && !inUse; ++col)
      if (const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(other->GetColumnDef(col)))
        inUse = adl->ColumnType() == kTdbColRelation && adl->LinkedRltnIdx() == RltnIdx;
  }
  return inUse ? TdbFailure(kTdbeTableStillAccessed) : int16_t{0};
}

int16_t TTdbCatalog::CloseRelation(TTdbRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  if (relation == nullptr) return 0;
  if (relation->Temporary && dynamic_cast<TTdbBaseTable*>(relation) != nullptr)
    return DeleteTable(RltnIdx, WithRelFields ? rfmAll : rfmNone, {}, true);
  std::vector<TTdbRltnIdx> relTables;
  if (WithRelFields)
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col)
      if (const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(relation->GetColumnDef(col)))
        if (adl->ColumnType() == kTdbColRelation && adl->LinkedRltnIdx() > 0)
          relTables.push_back(adl->LinkedRltnIdx());
  relation->Close();
  for (const TTdbRltnIdx rel : relTables)
    if (rel != RltnIdx && CheckRelationInUse(rel) == 0) TryCloseRelation(rel, WithRelFields, true);
  if (Remove) FreeRelation(RltnIdx);
  CheckFiles(1);
  return 0;
}

int16_t TTdbCatalog::TryCloseRelation(TTdbRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  if (CheckRelationInUse(RltnIdx) < 0) {
    CloseUnneededTables(true, false);
    if (CheckRelationInUse(RltnIdx) < 0)
      return FServices.SetLastError(kTdbeTableStillAccessed,
                                    {FormatArg(GetRelation(RltnIdx)->StdName())});
  }
  return CloseRelation(RltnIdx, WithRelFields, Remove);
}

void TTdbCatalog::CloseRelations(const TTdbRltnIdxSet& Relations) {
  TTdbRltnIdxSet left = Relations;
  for (int pass = 0; pass < kTdbMaxRltnIdx; ++pass) {
    bool any = false;
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      if (!TdbRltnIdxInSet(left, i)) continue;
      if (GetRelation(i) != nullptr) TryCloseRelation(i, false, true);
      if (GetRelation(i) == nullptr)
        TdbExcludeRltnIdx(left, i);
      else
        any = true;
    }
    if (!any) break;
  }
  FAdlModel->RemoveBrokenStaticLinks();
}

void TTdbCatalog::CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem) {
  for (bool closed = true; closed;) {
    closed = false;
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      TTdbRelation* relation = GetRelation(i);
      if (relation == nullptr || (TemporaryOnly && !relation->Temporary) ||
          (!IncludeSystem && IsSystemTableName(relation->StdName())) || CheckRelationInUse(i) < 0)
        continue;
      TryCloseRelation(i, true, true);
      closed = closed || GetRelation(i) == nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// The database

void TTdbCatalog::Open() {
  if (FOpen) return;
  FOpen = true;
  FManagementLevel = tmlUnmanaged;
  if (TdwFileSystem* fs = FServices.DataFileSystem()) {
    const std::u16string base = IsSingleFile() ? u"\\" : fs->GetBaseDirectory();
    const std::u16string tables = dwExpandRelativePath(base, u"sys_UserTables");
    const std::u16string columns = dwExpandRelativePath(base, u"sys_UserColumns");
    bool managed = false;
    for (const char16_t* ext : {u".tdbt", u".dat"})
      managed = managed || (fs->FileExists(tables + ext) && fs->FileExists(columns + ext));
    if (managed) {
      int16_t result = TryOpenTable(tables, FKey, kTdbWriteRights, true, false);
      if (result > 0) {
        FManagementLevel = tmlManaged;
        result = OpenTable(columns, FKey, kTdbWriteRights, true, false, false);
      }
      if (result < 0) {
        CloseRelations(FLegalFiles);
        FManagementLevel = tmlUnmanaged;
        FOpen = false;
        throw ETdbEngine(kTdbeNonCritical);
      }
      // A rename killed after its files stood may have left the catalog's
      // rows under the old name: they follow the files before anybody reads
      // them.
      if (!IsSingleFile()) TTdbFileMoves::MendDirectory(*fs, base, CatalogRowsRenamer(tables));
      OpenAllTables();
    }
  }
  TdbGetPageManager().RegisterClient(FServices.SessionHdl(), FCacheSize);
  StartUnlockThread();
}

void TTdbCatalog::Close() {
  if (!FOpen) return;
  StopUnlockThread();
  TTdbRltnIdxSet all;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    TdbIncludeRltnIdx(all, i);
  CloseRelations(all);
  // What is still in use goes too: the database closes.
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i) {
    if (TTdbRelation* relation = GetRelation(i)) relation->Close();
    FreeRelation(i);
  }
  FAdlModel->ClearStaticLinks();
  FAccessorSet->Clear();
  if (FServices.DataFileSystem() != nullptr)
    TdbGetPageManager().UnregisterClient(FServices.SessionHdl(), FCacheSize);
  FManagementLevel = tmlUnmanaged;
  FOpen = false;
}

namespace {

// The table files of the database (".dat", ".tdbt", ".rel", any case), as
// the data file system lists them; "sys_" files left out.
std::vector<std::u16string> ListTableFiles(TTdbServices& Services) {
  std::vector<std::u16string> files;
  TdwFileSystem* fs = Services.DataFileSystem();
  if (fs == nullptr) return files;
  const bool single = Services.DatabaseType() == dbtSingleFile;
  // Files that a dead process left half moved get their names back first:
  // the listing would show them under names no table has.
  if (!single) TTdbFileMoves::MendDirectory(*fs, fs->GetBaseDirectory());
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
  fs->FindFileClose(rec);
  return files;
}

}  // namespace

void TTdbCatalog::GetTableNames(std::vector<std::u16string>& TableNames) {
  if (FManagementLevel == tmlManaged) {
    GetCatalogTableNames(TableNames);
    return;
  }
  for (const std::u16string& file : ListTableFiles(FServices))
    TableNames.push_back(TTdbRelation::CalcStdTableName(file));
}

void TTdbCatalog::OpenAllTables() {
  if (FManagementLevel == tmlManaged) {
    // Only the listed tables, found by name: a renamed table keeps its
    // first file name in the list.
    std::vector<std::u16string> names;
    GetCatalogTableNames(names);
    const std::u16string base = DataDirectory();
    for (const std::u16string& name : names)
      TryOpenTable(base.empty() ? name : dwExpandRelativePath(base, name), u"", 15, true, false);
    return;
  }
  for (const std::u16string& file : ListTableFiles(FServices))
    TryOpenTable(file, u"", kTdbWriteRights, true, false);
}

int32_t TTdbCatalog::RelationCount() {
  int32_t count = 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (GetRelation(i) != nullptr) ++count;
  return count;
}

int16_t TTdbCatalog::DeleteTable(TTdbRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave, bool Remove) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TTdbBaseTable*>(relation);
  if (table == nullptr)
    return FServices.SetLastError(kTdbeFileNotDeleted,
                                  relation != nullptr ? relation->StdName() : u"");
  const std::u16string name = table->StdName();
  if (CheckRelationInUse(RltnIdx) < 0)
    return FServices.SetLastError(kTdbeTableStillAccessed, {FormatArg(name)});
  if (const int16_t refused = TakeExclusive(*table, false); refused < 0) return refused;
  TStringList files;
  table->GetFileNames(files);
  const std::u16string dir = TableDirectory(*table);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dir);
  std::vector<std::u16string> relTables;
  if (RelFieldsMode != rfmNone) {
    for (int16_t col = 1; col <= table->ColumnCount(); ++col) {
      if (table->GetDataType(col) != kTdbColRelation) continue;
      if (RelFieldsMode == rfmList &&
          std::find(RelFieldsToSave.begin(), RelFieldsToSave.end(), col) != RelFieldsToSave.end())
        continue;
      relTables.push_back(
          dwExpandRelativePath(dir, table->CalcRelTableFileName(table->GetFieldName(col))));
    }
  }
  // Indexes 1 and 2 of a managed database are its catalog tables. The rows
  // go to disk before the files go: a process killed in between leaves
  // files that nothing lists, which the next delete takes, and never a
  // table listed without them.
  if (!table->Temporary && (RltnIdx > 2 || FManagementLevel != tmlManaged)) {
    if (const int16_t removed = RemoveFromCatalog(name); removed < 0) return removed;
    if (const int16_t flushed = FlushCatalogTables(); flushed < 0) return flushed;
  }
  const bool wasTemporary = table->Temporary;
  table->Temporary = false;
  // Closed before anything goes, so that a table that will not close keeps
  // its files.
  if (const int16_t closed = TryCloseRelation(RltnIdx, true, Remove); closed < 0) {
    table->Temporary = wasTemporary;
    return closed;
  }
  int16_t result = 0;
  for (int32_t i = 0; fs != nullptr && i < files.Count(); ++i)
    if (fs->FileExists(files[i]) && !fs->DeleteFile(files[i]))
      result = FServices.SetLastError(kTdbeFileNotDeleted, files[i]);
  for (const std::u16string& rel : relTables)
    if (const int16_t r = DeleteTable(rel, u"", rfmNone, {}); r < 0) result = r;
  return result;
}

int16_t TTdbCatalog::TakeExclusive(TTdbRelation& Table, bool FilesStay) {
  if ((Table.Rights() & kTdbRightExclusive) != 0) return 0;
  // Refused for a write that failed on the way, the failure is the answer.
  if (const int16_t refused = Table.BeginExclusive(); refused < 0)
    return refused == -kTdbeFileWriteError
               ? refused
               : FServices.SetLastError(kTdbeTableInUse, {FormatArg(Table.StdName())});
  // Everything the table was told is stored reaches its files first, under
  // the lock: rows that wait in the redo file for room would be missed by
  // the copy a restructure reads and left behind by a rename, and changes
  // that a flush lost must not be built on. Files about to be deleted need
  // none of that.
  const int16_t flushed = FilesStay ? Flushed(Table) : int16_t{0};
  const int16_t ended = Table.EndExclusive();
  if (flushed < 0) return flushed;
  return ended < 0 ? ended : int16_t{0};
}

int16_t TTdbCatalog::Flushed(TTdbRelation& Table) {
  if (Table.Flush(true) >= 0) return 0;
  return FServices.SetLastError(kTdbeFileWriteError, {FormatArg(Table.StdName())});
}

int16_t TTdbCatalog::RenameCatalogRows(std::span<const TTdbFileMoves::TCatalogNames> Renames) {
  int16_t result = RenameInCatalog(Renames);
  // On disk before the list of moves that names them goes.
  if (const int16_t flushed = FlushCatalogTables(); flushed < 0 && result >= 0) result = flushed;
  return result;
}

int16_t TTdbCatalog::RenameCatalogRowsBack(std::span<const TTdbFileMoves::TCatalogNames> Renames) {
  // A write of the rows that the disk refused, often why they go back, is
  // reported once more by the next lock of their table, which would keep
  // them from going back: they are asked again, the renames they made in
  // the first try standing.
  if (const int16_t back = RenameCatalogRows(Renames); back >= 0) return back;
  return RenameCatalogRows(Renames);
}

int16_t TTdbCatalog::FlushCatalogTables() {
  int16_t result = 0;
  for (TTdbRltnIdx i = 1; FManagementLevel == tmlManaged && i <= 2; ++i)
    if (TTdbRelation* rows = GetRelation(i); rows != nullptr)
      if (const int16_t flushed = Flushed(*rows); flushed < 0 && result == 0) result = flushed;
  return result;
}

TTdbFileMoves::TRowsRenamer TTdbCatalog::CatalogRowsRenamer(std::u16string_view TablePath) {
  if (FManagementLevel != tmlManaged || GetRelation(1) == nullptr || GetRelation(2) == nullptr)
    return {};
  // Only the database's own tables are listed in its catalog tables.
  const auto trimmed = [](std::u16string Dir) {
    while (!Dir.empty() && (Dir.back() == u'/' || Dir.back() == u'\\'))
      Dir.pop_back();
    return Dir;
  };
  const std::u16string base = DataDirectory();
  if (dwCompareText(trimmed(dwExtractFileDir(dwExpandRelativePath(base, TablePath))),
                    trimmed(base)) != 0)
    return {};
  return [this](std::span<const TTdbFileMoves::TCatalogNames> Renames) {
    return RenameCatalogRows(Renames) >= 0;
  };
}

int16_t TTdbCatalog::DeleteTable(std::u16string_view TableName, std::u16string_view Key,
                                 TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave) {
  TTdbRltnIdx idx = FindRltnIdx(TableName);
  if (idx <= 0) {
    idx = TryOpenTable(TableName, Key, kTdbWriteRights, true, true);
    if (idx < 0) return idx;
  }
  return DeleteTable(idx, RelFieldsMode, RelFieldsToSave, true);
}

namespace {

std::vector<TTdbBaseTable::TRenaming> Renamings(
    const std::vector<std::pair<TTdbBaseTable*, std::u16string>>& Renames) {
  std::vector<TTdbBaseTable::TRenaming> group;
  for (const auto& [table, name] : Renames)
    group.push_back({table, name});
  return group;
}

}  // namespace

int16_t TTdbCatalog::AddRenaming(TTdbBaseTable& Table, std::u16string_view NewName,
                                 std::vector<std::pair<TTdbBaseTable*, std::u16string>>& Group) {
  // The relation tables named after the table go with it, under one list
  // of moves: killed half way, the group is under the old names or the new.
  for (int16_t col = 1; col <= Table.ColumnCount(); ++col) {
    const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(Table.GetColumnDef(col));
    if (adl == nullptr || adl->ColumnType() != kTdbColRelation || adl->LinkedRltnIdx() <= 0)
      continue;
    auto* rel = dynamic_cast<TTdbBaseTable*>(GetRelation(adl->LinkedRltnIdx()));
    if (rel == nullptr) continue;
    const std::u16string target = TTdbRelation::CalcRelTableFileName(
        dwExtractFileBaseName(NewName), Table.GetFieldName(col), Table.Level());
    if (TTdbRelation::CalcStdTableName(target) == rel->StdName()) continue;
    if (const int16_t taken = TakeExclusive(*rel, true); taken < 0) return taken;
    Group.emplace_back(rel, target);
  }
  Group.emplace_back(&Table, std::u16string(NewName));
  return 0;
}

int16_t TTdbCatalog::RenameTable(std::u16string_view OldNameArg, std::u16string_view NewNameArg,
                                 std::u16string_view Key) {
  // Kept: a caller may pass the name of the open table, which goes with
  // its close below.
  const std::u16string OldName(OldNameArg);
  const std::u16string NewName(NewNameArg);
  if (IsActiveRltnIdx(FindRltnIdx(NewName)))
    return FServices.SetLastError(kTdbeTableAlreadyOpen, {FormatArg(NewName)});
  TTdbRltnIdx idx = FindRltnIdx(OldName);
  uint16_t keptRights = 0;
  bool reopen = false;
  std::u16string openName(OldName);
  if (idx > 0 && (GetRelation(idx)->Rights() & kTdbRightExclusive) == 0) {
    keptRights = GetRelation(idx)->Rights();
    if (const auto* open = dynamic_cast<TTdbBaseTable*>(GetRelation(idx)))
      openName = open->FileName();
    // What this thread's write scope holds of the table is stored before
    // the close, with the scope's other tables. The close would store it
    // too, but a failure there, which drops the rows and fails the scope,
    // would not stop the rename: the table renamed without the rows the
    // scope answers for. Refused here, nothing changes.
    if (auto* base = dynamic_cast<TTdbBaseTable*>(GetRelation(idx)))
      if (const int16_t stored = TTdbWriteScope::StoreBefore(*base); stored < 0) return stored;
    // A table still in use is refused before anything changes.
    if (const int16_t closed = TryCloseRelation(idx, true, true); closed < 0) return closed;
    reopen = true;
    idx = 0;
  }
  if (idx <= 0) {
    idx = TryOpenTable(openName, Key, kTdbWriteRights, true, false);
    if (idx < 0) return idx;
  }
  auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(idx));
  const std::u16string oldFile = table != nullptr ? table->FileName() : std::u16string();
  std::u16string newFile;
  int16_t result =
      table == nullptr ? FServices.SetLastError(kTdbeFileNotDeleted, {FormatArg(OldName)}) : 0;
  if (result == 0) result = TakeExclusive(*table, true);
  std::vector<std::pair<TTdbBaseTable*, std::u16string>> renames;
  if (result == 0) result = AddRenaming(*table, NewName, renames);
  if (result == 0) {
    const std::vector<TTdbBaseTable::TRenaming> group = Renamings(renames);
    // The catalog must list the table by the name its files carry: its rows
    // follow the files before the moves stand, and are listed with them.
    TTdbFileMoves::TCatalogRenames rows;
    if (FManagementLevel == tmlManaged && !IsSystemTableName(table->StdName()))
      rows.push_back({table->StdName(), TTdbRelation::CalcStdTableName(NewName)});
    const TTdbFileMoves::TCatalogRenames back = TTdbFileMoves::Reversed(rows);
    result = TTdbBaseTable::RenameTogether(group, rows, [&](bool Back) -> int16_t {
      return Back ? RenameCatalogRowsBack(back) : RenameCatalogRows(rows);
    });
  }
  if (result == 0) newFile = table->FileName();
  // Open as it was before, with the rights it had, the table stays open: a
  // close and an open would only give a failing disk the chance to leave
  // the table, renamed or not, out of the catalog.
  if (reopen && table != nullptr && table->Active() && table->Rights() == keptRights) return result;
  if (const int16_t closed = TryCloseRelation(idx, true, true); closed < 0 && result == 0)
    result = closed;
  if (reopen) {
    const int16_t opened =
        OpenTable(newFile.empty() ? oldFile : newFile, Key, keptRights, true, false, false);
    if (opened < 0 && result == 0) result = opened;
  }
  return result;
}

int16_t TTdbCatalog::ClearSpareTables(std::u16string_view Name, std::u16string_view Fresh,
                                      std::u16string_view Kept, std::u16string_view Key) {
  // Moves that an earlier replace left listed hold the files of the spares
  // too: taken back or let stand first, or nothing is deleted.
  if (TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(Name))) {
    const int16_t mended = TTdbFileMoves::MendTable(*fs, Name, CatalogRowsRenamer(Name));
    if (mended > 0)
      return FServices.SetLastError(kTdbeTableInUse, {FormatArg(dwExtractFileBaseName(Name))});
    if (mended < 0)
      return FServices.SetLastError(static_cast<int16_t>(-mended),
                                    {FormatArg(TTdbFileMoves::ListFileName(Name))});
  }
  for (const std::u16string_view spare : {Fresh, Kept}) {
    if (spare.empty()) continue;
    if (ExistsTable(spare))
      if (const int16_t deleted = DeleteTable(spare, Key, rfmAll, {}); deleted < 0) {
        // A spare in use is another replace's; one that does not open was
        // left by a process killed while it made or deleted the spare, and
        // goes by its files.
        const int16_t code = FServices.LastErrorCode();
        if (code == kTdbeTableInUse || code == kTdbeTableLocked || code == kTdbeFileInUse ||
            code == kTdbeTableStillAccessed || code == kTdbeTableAlreadyOpen)
          return deleted;
      }
    // Nor may rows of a spare stay listed: the replace moves the old
    // table's rows to its name. They go first, as a deleted table's do, so
    // that a spare whose rows cannot go keeps its files.
    if (const int16_t removed = RemoveFromCatalog(TTdbRelation::CalcStdTableName(spare));
        removed < 0)
      return removed;
    if (const int16_t flushed = FlushCatalogTables(); flushed < 0) return flushed;
    std::u16string dir, base, ext;
    dwSplitFileName(spare, dir, base, ext);
    TdwFileSystem* fs = FServices.DetermineFileSystem(dir);
    if (fs != nullptr && !DeleteFilesOf(*fs, dir, base))
      return FServices.SetLastError(kTdbeFileNotDeleted, {FormatArg(spare)});
  }
  return 0;
}

int16_t TTdbCatalog::ReplaceTable(std::u16string_view NameArg, std::u16string_view FreshArg,
                                  std::u16string_view KeptArg, std::u16string_view Key) {
  const std::u16string Name(NameArg);
  const std::u16string Fresh(FreshArg);
  const std::u16string Kept(KeptArg);
  // Both are opened here alone, exclusively: the open of Name takes back or
  // lets stand what an earlier replace left listed, or refuses the table.
  TTdbRltnIdx idx[2] = {0, 0};
  TTdbBaseTable* tables[2] = {nullptr, nullptr};
  int16_t result = 0;
  for (size_t i = 0; i < 2 && result == 0; ++i) {
    const std::u16string& name = i == 0 ? Name : Fresh;
    if (const TTdbRltnIdx open = FindRltnIdx(name); open > 0)
      if (const int16_t closed = TryCloseRelation(open, true, true); closed < 0) result = closed;
    if (result == 0) {
      const int16_t opened = TryOpenTable(name, Key, kTdbWriteRights, true, false);
      if (opened < 0) result = opened;
      if (opened > 0) {
        idx[i] = static_cast<TTdbRltnIdx>(opened);
        tables[i] = dynamic_cast<TTdbBaseTable*>(GetRelation(idx[i]));
        if (tables[i] == nullptr)
          result = FServices.SetLastError(kTdbeFileNotDeleted, {FormatArg(name)});
      }
    }
    if (result == 0) result = TakeExclusive(*tables[i], true);
  }
  // The old table's files take the spare names and the new one's the
  // table's, in one list of moves named after the table: whichever way it
  // fails, a refused write or rename or a process killed, the table opened
  // by its name is wholly the old one or wholly the new. A move that cannot
  // be taken back leaves the list to that open.
  //
  // In a managed database the rows follow the files, the old table's to
  // the spare name and the new one's to the table's, listed with the moves:
  // whoever finds the moves standing renames what of them a stop left. The
  // new table is registered (on disk) first, so that its rows, the last
  // pair's, tell whether they have moved; an old table the catalog does not
  // list has no rows to move.
  TTdbFileMoves::TCatalogRenames rows;
  if (result == 0 && FManagementLevel == tmlManaged && !IsSystemTableName(tables[0]->StdName())) {
    result = RegisterInCatalog(*tables[1]);
    if (result == 0) result = FlushCatalogTables();
    // The old table's rows are looked for before any file moves: a look
    // that fails (the catalog table's lock reporting a write the disk
    // refused) must not count as none, or its rows would stay under the
    // name the new table takes and be listed beside the new table's.
    const int16_t listed = result == 0 ? FindInCatalog(tables[0]->StdName()) : 0;
    if (listed < 0) result = listed;
    if (listed > 0) rows.push_back({tables[0]->StdName(), TTdbRelation::CalcStdTableName(Kept)});
    rows.push_back({tables[1]->StdName(), tables[0]->StdName()});
  }
  std::vector<std::pair<TTdbBaseTable*, std::u16string>> renames;
  if (result == 0) result = AddRenaming(*tables[0], Kept, renames);
  if (result == 0) result = AddRenaming(*tables[1], Name, renames);
  if (result == 0) {
    const std::vector<TTdbBaseTable::TRenaming> group = Renamings(renames);
    const std::u16string listed = tables[0]->FileName();
    const TTdbFileMoves::TCatalogRenames back = TTdbFileMoves::Reversed(rows);
    result = TTdbBaseTable::RenameTogether(
        group, rows,
        [&](bool Back) -> int16_t {
          return Back ? RenameCatalogRowsBack(back) : RenameCatalogRows(rows);
        },
        listed);
  }
  for (const TTdbRltnIdx open : idx)
    if (open > 0)
      if (const int16_t closed = TryCloseRelation(open, true, true); closed < 0 && result == 0)
        result = closed;
  // The old table, now a spare, goes once the new one stands; one that will
  // not go is left to the next replace.
  if (result == 0 && ExistsTable(Kept)) DeleteTable(Kept, Key, rfmAll, {});
  return result;
}

}  // namespace tdb
