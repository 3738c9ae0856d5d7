#include "engine/query/catalog/TdbCatalog.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFile.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStringList.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"
#include "platform/os/FileSystem.h"

// For the accessor set at the end of this unit.
#include "engine/core/TdbStack.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbAccessor.h"

namespace tdb {

namespace {

constexpr char16_t kSessionDefaultTag[] = u"Session_Default";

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

// The text and number AddColumn takes for a column definition.
void ColumnArguments(const TTdbColumnDef& Def, std::u16string& Text, int32_t& Number) {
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
      if (const auto* labels = dynamic_cast<const TTdbEnumColumnDef*>(&Def))
        Text = labels->CalcEnumValueList(u',');
      break;
    case kTdbColRecordId:
      if (const auto* id = dynamic_cast<const TTdbRecordIdColumnDef*>(&Def)) {
        Text = id->IndexSpec();
        // A table read from its files knows no start value; its ids carry on
        // from the records anyway.
        Number = std::max(id->StartValue(), 1);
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
  TdbIncludeRltnIdx(FLegalFiles, i);
  GlobalRelationList.SetRelation(CalcRltnHdl(i), FRelations[i].get());
  return i;
}

int16_t TTdbCatalog::AddRelation(std::unique_ptr<TTdbRelation>& Relation) {
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(true, false);
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(false, false);
  const TTdbRltnIdx i = Register(Relation);
  if (i == 0) return FServices.SetLastError(94, u"");
  CheckFiles(1);
  AttachCatalogAccessor(i, false);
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

TTdbRltnIdx TTdbCatalog::MaxRltnIdx() const {
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
    if (FRelations[i]) return i;
  return 0;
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
  }
  FAdlModel->DeleteStaticLinks(RltnIdx);
  // Destroyed outside the lock: closing a table may flush for a while, and
  // the unlock thread no longer sees it.
}

int16_t TTdbCatalog::OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                               uint16_t Rights, bool WithRelTables, bool Force, bool Internal) {
  const TTdbRltnIdxSet before = FLegalFiles;
  if (GetFreeRltnIdx() == 0) CloseUnneededTables(false, false);
  if (GetFreeRltnIdx() == 0) return FServices.SetLastError(94, u"");
  // One name per session, whatever the directory.
  const std::u16string name = dwExtractFileBaseName(StoragePath);
  if (FindRltnIdx(name) > 0) return FServices.SetLastError(35, {FormatArg(name)});

  // A name without extension is the ".dat" file, else the ".tdbt" file.
  std::u16string fileName;
  if (TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(StoragePath))) {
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
    return FServices.SetLastError(37, {FormatArg(name)});
  }

  if (!Internal) {
    if (FReadOnly) Rights &= static_cast<uint16_t>(~15);
    if (FExclusive) Rights |= 0x100;
    if (FSharedReadOnly && (Rights & 15) == 0)
      Rights |= 0x400;
    else
      Rights &= static_cast<uint16_t>(~0x400);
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
  if (idx == 0) return FServices.SetLastError(94, u"");
  int16_t result = opened.Open(Force);
  if (result == -115 && (Rights & 15) != 0) {
    opened.SetRights(static_cast<uint16_t>(Rights & ~15));
    result = opened.Open(Force);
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
  if (FDeepFlush) Rights |= 0x200;
  std::u16string key(Key);
  int16_t result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  if (result == -37 && !MustBeWritable) {
    Rights &= static_cast<uint16_t>(~15);
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  while (result == -38 && FServices.PasswordCallback) {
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
  if (GetFreeRltnIdx() == 0) return FServices.SetLastError(94, u"");
  auto alias = std::make_unique<TTdbVirtualRelation>(FServices, std::u16string(Name), Base);
  InstallIntegrityHooks(*alias);
  if (const int16_t opened = alias->Open(false); opened < 0) return opened;
  std::unique_ptr<TTdbRelation> relation = std::move(alias);
  const TTdbRltnIdx idx = Register(relation);
  if (idx == 0) return FServices.SetLastError(94, u"");
  AttachCatalogAccessor(idx, false);
  CheckFiles(1);
  return idx;
}

// ---------------------------------------------------------------------------
// Names and columns

bool TTdbCatalog::FindField(std::u16string_view FieldName, const TTdbRltnIdxSet& RltnIdxSet,
                            bool CaseSensitive, TTdbRltnIdx& RltnIdx, int16_t& FieldNo) {
  const size_t dot = FieldName.find(u'.');
  if (dot == std::u16string_view::npos) {
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      if (!TdbRltnIdxInSet(RltnIdxSet, i)) continue;
      TTdbRelation* relation = GetRelation(i);
      if (relation == nullptr) continue;
      if (const int16_t col = relation->FindColumn(FieldName, CaseSensitive); col > 0) {
        RltnIdx = i;
        FieldNo = col;
        return true;
      }
    }
    return false;
  }
  const TTdbRltnIdx table = FindRltnIdx(FieldName.substr(0, dot));
  if (table <= 0 || !TdbRltnIdxInSet(RltnIdxSet, table)) return false;
  const int16_t col = GetRelation(table)->FindColumn(FieldName.substr(dot + 1), CaseSensitive);
  if (col <= 0) return false;
  RltnIdx = table;
  FieldNo = col;
  return true;
}

int32_t TTdbCatalog::GetEnumValue(std::u16string_view Name, const TTdbRltnIdxSet& AllowedRltnIdxs,
                                  TTdbRltnIdx PrimaryRltnIdx) {
  auto search = [&](TTdbRltnIdx Idx, int32_t& Value) {
    TTdbRelation* relation = GetRelation(Idx);
    if (relation == nullptr) return false;
    for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
      const TTdbColumnDef* def = relation->GetColumnDef(col);
      if (def->ColumnType() != kTdbColEnum) continue;
      if (const auto* type = dynamic_cast<const TTdbEnumType*>(def->DataType()))
        if (type->TryFindEnumValue(Name, Value)) return true;
    }
    return false;
  };
  int32_t value = 0;
  if (PrimaryRltnIdx >= 1 && search(PrimaryRltnIdx, value)) return value;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TdbRltnIdxInSet(AllowedRltnIdxs, i) && search(i, value)) return value;
  return 0;
}

bool TTdbCatalog::ExistsTable(std::u16string_view TablePath) {
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(TablePath));
  if (fs == nullptr) return false;
  if (!Extension(TablePath).empty()) return fs->FileExists(TablePath);
  for (const char16_t* ext : {u".tdbt", u".dat"})
    if (fs->FileExists(std::u16string(TablePath) + ext)) return true;
  return false;
}

bool TTdbCatalog::IsTableNameEqual(std::u16string_view TableName1, std::u16string_view TableName2) {
  return dwCompareText(TTdbRelation::CalcStdTableName(TableName1),
                       TTdbRelation::CalcStdTableName(TableName2)) == 0;
}

bool TTdbCatalog::IsSystemTableName(std::u16string_view Name) {
  const std::u16string file = dwExtractFileBaseName(Name);
  return file.size() >= 4 && dwCompareText(std::u16string_view(file).substr(0, 4), u"sys_") == 0;
}

std::u16string TTdbCatalog::CalcTableFileName(std::u16string_view Name, int16_t Level,
                                              bool IsRelFile) {
  std::u16string base;
  if (IsSingleFile())
    base = u"\\";
  else if (!FLocation.empty())
    base = FLocation;
  else
    base = std::filesystem::current_path().u16string();
  std::u16string result = dwExpandRelativePath(base, Name);
  if (Extension(Name).empty()) result += Level >= 6 ? u".tdbt" : IsRelFile ? u".rel" : u".dat";
  return result;
}

std::u16string TTdbCatalog::CalcTemporaryTableName(std::u16string_view BaseName) {
  std::u16string name(BaseName);
  if (FindRltnIdx(name) == 0) return name;
  std::random_device seed;
  std::uniform_int_distribution<int32_t> number(0, 2147483646);
  do {
    name = std::u16string(BaseName) + dwIntToStr(number(seed));
  } while (FindRltnIdx(name) != 0);
  return name;
}

TTdbEncryptionMethod TTdbCatalog::DbEncryptionMethod() {
  if (FManagementLevel != tmlManaged) return temNone;
  const auto* tables = dynamic_cast<const TTdbBaseTable*>(GetRelation(1));
  const TTdbEncryptionMethod method = tables != nullptr ? tables->EncryptionMethod() : temNone;
  return method == temDefault ? temNone : method;
}

char16_t TTdbCatalog::GetDecimalChar() const {
  return FServices.DecimalChar();
}

void TTdbCatalog::SetDecimalChar(char16_t ADecimalChar) {
  FServices.SetDecimalChar(ADecimalChar);
}

bool TTdbCatalog::IsSingleFile() const {
  return FServices.DatabaseType() == dbtSingleFile;
}

int16_t TTdbCatalog::Handle() const {
  return FServices.SessionHdl();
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
    return FServices.SetLastError(6, ForeignKey.ColumnNamesStr());
  const TTdbSortDef& childDef = *Child.GetIndexFile(childNo)->IndexDef();
  const TTdbSortDef& parentDef = *parent->GetIndexFile(parentNo)->IndexDef();
  if (Child.IsSortInfoNull(RecBuffer, childDef)) return 0;
  // Under the parent's read lock the search sees what other processes have
  // just appended.
  if (parent != &Child)
    if (const int16_t locked = parent->WaitRead(); locked < 0) return locked;
  int16_t result = 0;
  try {
    auto key = TTdbLongIndexInfo::Create();
    auto found = TTdbLongIndexInfo::Create();
    FillKeyFromRecord(Child, *parent, parentNo, key->Bytes, 1, RecBuffer, parentDef, childDef);
    result = parent->FindSortInfo(parentNo, *key, *found);
    result = result < 0 ? result : result == 3 ? 0 : FServices.SetLastError(179, ForeignKey.Name());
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
  auto lower = TTdbLongIndexInfo::Create();
  auto upper = TTdbLongIndexInfo::Create();
  FillKeyFromRecord(Parent, Child, ChildIndexNo, lower->Bytes, 1, ParentRec, childDef, parentDef);
  FillKeyFromRecord(Parent, Child, ChildIndexNo, upper->Bytes, 2147483647, ParentRec, childDef,
                    parentDef);
  auto accessor = std::make_unique<TTdbAccessor>(Child, u"ChildAccessor");
  accessor->SetAccess(tatIndex, ChildIndexNo, false);
  accessor->SetRange(ChildIndexNo, lower.get(), upper.get());
  return accessor;
}

int16_t TTdbCatalog::RefuseWhenReferenced(TTdbRelation& Parent, TTdbRelation& Child,
                                          const TTdbForeignKeyDef& Rule,
                                          std::span<const uint8_t> ParentRec) {
  const TTdbIndexNo childNo = Rule.ChildIndexNo();
  const TTdbIndexNo parentNo = Rule.ParentIndexNo();
  if (!Child.CheckIndexOpen(childNo, false) || !Parent.CheckIndexOpen(parentNo, false))
    return FServices.SetLastError(6, Rule.ColumnNamesStr());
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
    if (result >= 0) result = result == 3 ? FServices.SetLastError(180, Rule.Name()) : 0;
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
    return FServices.SetLastError(6, Rule.ColumnNamesStr());
  if (&Child == &Parent) return 0;
  if (const int16_t locked = Child.WaitWrite(); locked < 0) return locked;
  Child.EndWrite();
  return 0;
}

bool TTdbCatalog::IsReferenced(TTdbRelation& Parent) {
  for (TTdbRltnIdx c = 1; c <= kTdbMaxRltnIdx; ++c) {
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
  if (FCascadeCheckDepth >= kMaxDepth || !IsReferenced(Child)) return 0;
  const bool own = &Child != &Parent;
  if (own)
    if (const int16_t locked = Child.WaitRead(); locked < 0) return locked;
  ++FCascadeCheckDepth;
  int16_t result = 0;
  try {
    std::unique_ptr<TTdbAccessor> children =
        CreateChildAccessor(Parent, Rule.ParentIndexNo(), ParentRec, Rule.ChildIndexNo(), Child);
    children->ToBoT();
    for (result = children->First(); result >= 0; result = children->Next()) {
      const std::span<uint8_t> row = children->RecordPtr();
      const std::vector<uint8_t> copy(row.begin(), row.end());
      result = ExecuteDeleteIntegrityRules(Child, true, copy);
      if (result < 0) break;
    }
    if (result == -19) result = 0;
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
    return FServices.SetLastError(6, Rule.ColumnNamesStr());
  const TTdbSortDef& childDef = *Child.GetIndexFile(childNo)->IndexDef();
  const TTdbSortDef& parentDef = *Parent.GetIndexFile(parentNo)->IndexDef();
  const bool own = &Child != &Parent;
  if (own)
    if (const int16_t locked = Child.WaitWrite(); locked < 0) return locked;
  int16_t result = 0;
  try {
    std::unique_ptr<TTdbAccessor> children =
        CreateChildAccessor(Parent, parentNo, OldRec, childNo, Child);
    if (Deleted && Action == traCascade) {
      // Every deletion leaves the range, so the first row is always the
      // next one; each child's own rules reach the grandchildren.
      for (;;) {
        children->ToBoT();
        result = children->First();
        if (result < 0) break;
        result = children->DeleteRecord();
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
      for (size_t i = 0; result >= 0 && i < rows.size(); ++i) {
        result = children->GotoRecord(rows[i]);
        if (result >= 0) result = children->Edit();
        if (result < 0) break;
        std::span<uint8_t> row = children->RecordPtr();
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
        if (result < 0) children->Cancel();
      }
    }
    if (result == -19) result = 0;
  } catch (const ETdbEngine& E) {
    result = FServices.SetLastError(E);
  }
  if (own) Child.EndWrite();
  return result < 0 ? result : int16_t{0};
}

int16_t TTdbCatalog::ExecuteUpdateIntegrityRules(TTdbRelation& Parent,
                                                 std::span<const uint8_t> NewRecBuffer, bool Check,
                                                 std::span<const uint8_t> OldRecBuffer) {
  for (TTdbRltnIdx c = 1; c <= kTdbMaxRltnIdx; ++c) {
    TTdbRelation* child = GetRelation(c);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r) {
      const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
      if (rule == nullptr || rule->ParentRltnIdx() != Parent.RltnIdx()) continue;
      const TTdbIndexNo parentNo = rule->ParentIndexNo();
      if (!Parent.CheckIndexOpen(parentNo, false))
        return FServices.SetLastError(6, rule->ColumnNamesStr());
      const TTdbSortDef& parentDef = *Parent.GetIndexFile(parentNo)->IndexDef();
      auto oldKey = TTdbLongIndexInfo::Create();
      auto newKey = TTdbLongIndexInfo::Create();
      Parent.CalcIndexInfo(OldRecBuffer, parentDef, 1, oldKey->Bytes);
      Parent.CalcIndexInfo(NewRecBuffer, parentDef, 1, newKey->Bytes);
      // Non-key columns touch no child.
      if (Parent.IsSameIndexKey(oldKey->Data(), newKey->Data(), parentDef)) continue;
      int16_t result = 0;
      if (Check)
        result = rule->UpdateAction() == traNone
                     ? RefuseWhenReferenced(Parent, *child, *rule, OldRecBuffer)
                     : ProbeChildWriteLock(*child, *rule, Parent);
      else if (rule->UpdateAction() != traNone)
        result = ApplyChildRule(Parent, *child, *rule, rule->UpdateAction(), false, OldRecBuffer,
                                NewRecBuffer);
      if (result < 0) return result;
    }
  }
  return 0;
}

int16_t TTdbCatalog::ExecuteDeleteIntegrityRules(TTdbRelation& Parent, bool Check,
                                                 std::span<const uint8_t> RecBuffer) {
  for (TTdbRltnIdx c = 1; c <= kTdbMaxRltnIdx; ++c) {
    TTdbRelation* child = GetRelation(c);
    if (child == nullptr || !child->Active()) continue;
    for (int32_t r = 0; r < child->IntegrityRuleCount(); ++r) {
      const TTdbForeignKeyDef* rule = child->GetIntegrityRule(r);
      if (rule == nullptr || rule->ParentRltnIdx() != Parent.RltnIdx()) continue;
      int16_t result = 0;
      if (Check && rule->DeleteAction() == traNone)
        result = RefuseWhenReferenced(Parent, *child, *rule, RecBuffer);
      else if (Check)
        result = ProbeChildWriteLock(*child, *rule, Parent);
      if (Check && result == 0 && rule->DeleteAction() == traCascade)
        result = CheckCascadedDeletes(Parent, *child, *rule, RecBuffer);
      else if (rule->DeleteAction() != traNone)
        result =
            ApplyChildRule(Parent, *child, *rule, rule->DeleteAction(), true, RecBuffer, RecBuffer);
      if (result < 0) return result;
    }
  }
  return 0;
}

namespace {

// Copies of Defs in which an unnamed entry is named Pattern (when given) with its
// 1-based position; 71 for a name an earlier entry has.
int16_t NameDefs(TTdbServices& Services, const TTdbNamedDefs& Defs, const char16_t* Pattern,
                 TTdbNamedDefs& Named) {
  for (int32_t i = 0; i < Defs.Count(); ++i) {
    std::unique_ptr<TTdbNamedDef> def = Defs.GetNamedDef(i)->Clone();
    if (def->Name().empty() && Pattern != nullptr)
      def->SetName(std::u16string(Pattern) + dwUtf8ToUtf16(std::to_string(i + 1)));
    // Unnamed candidate keys stay unnamed: the table names them when it
    // sets them up (sys_Primary, sys_Unique<i>).
    if (!def->Name().empty() && Named.FindByName(def->Name()) >= 0)
      return Services.SetLastError(71, {FormatArg(def->Name())});
    Named.Add(std::move(def));
  }
  return 0;
}

// The column types a table can hold.
bool IsCreatableColumnType(int16_t Type) {
  return Type != 14 && Type != 15 && Type < 22;
}

}  // namespace

int16_t TTdbCatalog::CreateTable(std::u16string_view StoragePath, std::u16string_view Collation,
                                 TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key,
                                 int16_t Level, int32_t Capacity, const TTdbColumnDefs& ColumnDefs,
                                 const TTdbNamedDefs& KeyDefs, const TTdbNamedDefs& CheckDefs,
                                 const TTdbNamedDefs& ForeignKeyDefs,
                                 const TTdbNamedDefs& IndexDefs, TRelFieldsMode RelFieldsMode,
                                 TTdbBaseTable* BaseRelation) {
  if (Level < 1 || Level > 6) Level = 6;
  if (ColumnDefs.Count() == 0)
    return FServices.SetLastError(117, {FormatArg(StoragePath), FormatArg(u"No columns")});
  const std::u16string ext = Extension(StoragePath);
  if (!ext.empty() &&
      (Level >= 6 ? dwCompareText(ext, u".tdbt") != 0
                  : dwCompareText(ext, u".dat") != 0 && dwCompareText(ext, u".rel") != 0))
    return FServices.SetLastError(58, {FormatArg(StoragePath)});
  const std::u16string baseName = dwExtractFileBaseName(StoragePath);
  if (baseName.empty() ||
      (Level <= 3 && !TTPlScanner::IsValidIdentifier(baseName) && baseName.front() != u'~'))
    return FServices.SetLastError(173, {FormatArg(baseName)});
  if (FindRltnIdx(StoragePath) > 0) return FServices.SetLastError(35, {FormatArg(baseName)});
  if (!Collation.empty() && !TTdbStringType::IsSupportedCollation(Collation))
    return FServices.SetLastError(138, {FormatArg(Collation)});
  const bool isRelFile = dwCompareText(ext, u".rel") == 0;
  const std::u16string fileName = CalcTableFileName(StoragePath, Level, isRelFile);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(fileName));
  if (fs == nullptr) return FServices.SetLastError(37, StoragePath);
  // Making a table over an existing one would destroy its rows.
  if (fs->FileExists(fileName)) return FServices.SetLastError(72, {FormatArg(fileName)});

  auto created = std::make_unique<TTdbBaseTable>(FServices);
  TTdbBaseTable& table = *created;
  table.SetLevel(Level);
  table.SetCapacity(Capacity);
  table.SetCollationName(std::u16string(Collation));
  table.SetFileName(fileName);
  table.SetTickSource(FTicks);
  table.SetCatalog(this);
  struct TRelColumn {
    std::u16string Name;
    std::u16string LinkedTable;
  };
  std::vector<TRelColumn> relColumns;
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    const TTdbColumnDef& def = *ColumnDefs[i];
    const int16_t type = def.ColumnType();
    // Leaving the column out would lose its data on a restructure.
    if (!IsCreatableColumnType(type))
      return FServices.SetLastError(117, {FormatArg(def.Name()), FormatArg(u"Column type")});
    if (type == kTdbColRelation) {
      if (relColumns.size() >= 10) return FServices.SetLastError(73, u"");
      const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(&def);
      const std::u16string owner(BaseRelation != nullptr ? BaseRelation->FileName() : StoragePath);
      if (BaseRelation == nullptr || !BaseRelation->HasRelTable(TTdbRelation::CalcRelTableFileName(
                                         dwExtractFileBaseName(owner), def.Name(), Level)))
        relColumns.push_back({def.Name(), adl != nullptr ? adl->LinkedTable() : u""});
    }
    std::u16string text;
    int32_t number = 0;
    ColumnArguments(def, text, number);
    const std::u16string formula = TTdbServices::GetCalculationDef(def.Calculation(), Level);
    const int16_t added = table.AddColumn(def.Name(), static_cast<int8_t>(type), number,
                                          def.Options() & 0xFFFF, text, formula);
    if (added < 0) return static_cast<int16_t>(-FServices.LastErrorCode());
  }
  table.OpenForTranslate();
  std::unique_ptr<TTdbRelation> relation = std::move(created);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;

  int16_t result = 0;
  auto step = [&](int16_t R) {
    if (result == 0 && R < 0)
      result = R == -kTdbNonCriticalError && FServices.LastErrorCode() > 0
                   ? static_cast<int16_t>(-FServices.LastErrorCode())
                   : R;
  };
  if (!relColumns.empty() && !table.HasRecordId()) step(FServices.SetLastError(64, baseName));
  TTdbNamedDefs keys, checks, foreignKeys;
  if (result == 0) step(NameDefs(FServices, KeyDefs, nullptr, keys));
  if (result == 0) step(NameDefs(FServices, CheckDefs, u"Check", checks));
  if (result == 0) step(NameDefs(FServices, ForeignKeyDefs, u"FK", foreignKeys));
  table.SetEncryptionMethod(EncryptionMethod == temDefault ? DbEncryptionMethod()
                                                           : EncryptionMethod);
  table.SetKey(std::u16string(EncryptionMethod == temDefault ? std::u16string_view(FKey) : Key));
  bool filesMade = false;
  if (result == 0) {
    step(table.NewFile(*fs, checks, keys, foreignKeys));
    filesMade = true;
  }
  for (int32_t i = 0; result == 0 && i < IndexDefs.Count(); ++i)
    if (const auto* def = dynamic_cast<const TTdbSortDef*>(IndexDefs.GetNamedDef(i))) {
      std::unique_ptr<TTdbSortDef> completed;
      step(table.CalcIndexDefinition(def->Source(), def->IsUnique(), completed));
      if (result != 0) break;
      completed->SetName(def->Name());
      step(table.AddIndex(*completed));
    }
  if (result == 0) step(table.InitSystemIndexes(table.KeyDefs()));
  for (int16_t i = table.FirstIndexNo(); result == 0 && i <= table.LastIndexNo(); ++i) {
    TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i));
    if (file == nullptr || file->IsOpen()) continue;
    if (file->NewStorage(static_cast<uint16_t>(Level),
                         file->CalcPageSizeForCapacity(Capacity > 0 ? Capacity : 1)) < 0)
      step(FServices.SetLastError(FServices.LastErrorCode() > 0 ? FServices.LastErrorCode() : 4,
                                  file->Name()));
  }
  if (result == 0) step(table.WriteIndNames(true));
  // Named while every index is still attached: a failure below removes them.
  TStringList madeFiles;
  if (filesMade) table.GetFileNames(madeFiles);
  table.CloseForTranslate();
  if (table.Active()) {
    const int16_t closed = table.Close();
    if (result == 0) result = closed;
  }
  // A half-made table would be taken for a real one by the next open.
  if (result < 0 && filesMade) {
    const int16_t code = FServices.LastErrorCode();
    const std::u16string message = FServices.LastErrorMsg();
    for (int32_t i = 0; i < madeFiles.Count(); ++i)
      if (fs->FileExists(madeFiles[i])) fs->DeleteFile(madeFiles[i]);
    FServices.SetLastErrorMsgPos(code, message, 0, u"");
  }
  FreeRelation(idx);
  CheckFiles(1);

  // The relation tables of the relation columns, beside the table.
  const std::u16string owner = BaseRelation != nullptr ? std::u16string(BaseRelation->FileName())
                                                       : std::u16string(StoragePath);
  const bool tableMade = result == 0;
  std::vector<std::u16string> madeRelTables;
  for (size_t i = 0; result == 0 && RelFieldsMode != rfmNone && i < relColumns.size(); ++i) {
    const std::u16string path = dwExpandRelativePath(
        dwExtractFileDir(fileName), TTdbRelation::CalcRelTableFileName(dwExtractFileBaseName(owner),
                                                                       relColumns[i].Name, Level));
    if (fs->FileExists(path)) {
      result = FServices.SetLastError(72, {FormatArg(path)});
      break;
    }
    const std::u16string target =
        relColumns[i].LinkedTable == u"@" ? owner : relColumns[i].LinkedTable;
    TTdbColumnDefs links;
    links.Add(std::make_unique<TTdbAdlColumnDef>(
        u"O-" + dwExtractFileBaseName(owner), TTdbDataType::GetDataType(kTdbColLink, false, Level),
        0, dwExtractFileBaseName(owner)));
    links.Add(std::make_unique<TTdbAdlColumnDef>(
        u"R-" + dwExtractFileBaseName(target), TTdbDataType::GetDataType(kTdbColLink, false, Level),
        0, dwExtractFileBaseName(target)));
    const TTdbNamedDefs none;
    result = CreateTable(path, Collation, temNone, u"", Level,
                         Capacity > 0 && Capacity < INT32_MAX / 10 ? Capacity * 10 : Capacity,
                         links, none, none, none, none, rfmAll, nullptr);
    if (result == 0) madeRelTables.push_back(path);
  }
  // A relation table that could not be made takes the table and the
  // relation tables made before it along: a table without its relation
  // tables would not open. A relation table found in place stays.
  if (result < 0 && tableMade) {
    const int16_t code = FServices.LastErrorCode();
    const std::u16string message = FServices.LastErrorMsg();
    for (const std::u16string& rel : madeRelTables)
      DeleteTable(rel, u"", rfmNone, {});
    for (int32_t i = 0; i < madeFiles.Count(); ++i)
      if (fs->FileExists(madeFiles[i])) fs->DeleteFile(madeFiles[i]);
    FServices.SetLastErrorMsgPos(code, message, 0, u"");
  }
  return result;
}

int16_t TTdbCatalog::CreateAndOpenTempTable(std::u16string_view TableName,
                                            const TTdbColumnDefs& ColumnDefs) {
  std::random_device seed;
  std::uniform_int_distribution<int> letter(0, 25);
  const TTdbNamedDefs none;
  // Without a private directory the bare name would land in the database
  // itself (inside the compound file of a single-file one).
  const std::u16string dir = FServices.PrivateDir().empty()
                                 ? dwUtf8ToUtf16(tvl::os::TempDirectory() + "/")
                                 : FServices.PrivateDir();
  std::u16string path;
  int16_t result = 0;
  do {
    std::u16string name(TableName);
    name += u'_';
    for (int i = 0; i < 8; ++i)
      name += static_cast<char16_t>(u'a' + letter(seed));
    path = dwComposeFileName(dir, name, u".tdbt");
    result =
        CreateTable(path, u"", temDefault, u"", 6, 1000000, ColumnDefs, none, none, none, none);
  } while (result == -72 || result == -35 || result == -3);
  if (result < 0) return result;
  const int16_t idx = OpenTable(path, u"", 0x109, true, true, true);
  if (idx < 1) return FServices.SetLastError(60, path);
  GetRelation(idx)->Temporary = true;
  return idx;
}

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
    // A failed check hands back no report: close it rather than leave it
    // registered with nobody to close it.
    if (const int16_t checked = GetRelation(RltnIdx)->Check(results, ProgFun); checked < 0) {
      CloseKeepingLastError(report);
      return checked;
    }
    return report;
  }
  int16_t result = report;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (TTdbRelation* relation = GetRelation(i); relation != nullptr && i != report)
      if (const int16_t checked = relation->Check(results, ProgFun); checked < 0) result = checked;
  if (result < 0) CloseKeepingLastError(report);
  return result;
}

void TTdbCatalog::CloseKeepingLastError(TTdbRltnIdx RltnIdx) {
  const int16_t code = FServices.LastErrorCode();
  const std::u16string message = FServices.LastErrorMsg();
  TryCloseRelation(RltnIdx, true, true);
  FServices.SetLastErrorMsgPos(code, message, 0, u"");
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
  return inUse ? int16_t{-175} : int16_t{0};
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
      return FServices.SetLastError(175, {FormatArg(GetRelation(RltnIdx)->StdName())});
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
// Lock sets

namespace {

template <bool Write>
int16_t Lock(TTdbRelation& Relation) {
  return Write ? Relation.WaitWrite() : Relation.WaitRead();
}

template <bool Write>
int16_t Unlock(TTdbRelation& Relation) {
  return Write ? Relation.EndWrite() : Relation.EndRead();
}

}  // namespace

template <bool Write>
int16_t TTdbCatalog::LockSet(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    const int16_t result = Lock<Write>(*relation);
    if (result == 0) continue;
    for (TTdbRltnIdx j = static_cast<TTdbRltnIdx>(i - 1); j >= 1; --j)
      if (TdbRltnIdxInSet(Set, j))
        if (TTdbRelation* taken = GetRelation(j)) Unlock<Write>(*taken);
    return result;
  }
  return 0;
}

template <bool Write>
int16_t TTdbCatalog::EndSet(const TTdbRltnIdxSet& Set) {
  int16_t first = 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    if (TTdbRelation* relation = GetRelation(i))
      if (const int16_t result = Unlock<Write>(*relation); result != 0 && first == 0)
        first = result;
  }
  return first;
}

template <bool Write>
int16_t TTdbCatalog::LockVector(const TTdbRltnIdxVector& Relations) {
  for (size_t k = 0; k < Relations.size() && Relations[k] >= 0; ++k) {
    TTdbRelation* relation = GetRelation(Relations[k]);
    if (relation == nullptr) continue;
    const int16_t result = Lock<Write>(*relation);
    if (result == 0) continue;
    for (size_t j = k; j-- > 0;)
      if (TTdbRelation* taken = GetRelation(Relations[j])) Unlock<Write>(*taken);
    return result;
  }
  return 0;
}

template <bool Write>
void TTdbCatalog::EndVector(const TTdbRltnIdxVector& Relations) {
  for (size_t k = 0; k < Relations.size() && Relations[k] >= 0; ++k)
    if (TTdbRelation* relation = GetRelation(Relations[k])) Unlock<Write>(*relation);
}

int16_t TTdbCatalog::WaitReadFiles(const TTdbRltnIdxSet& Set) {
  return LockSet<false>(Set);
}

int16_t TTdbCatalog::WaitWriteFiles(const TTdbRltnIdxSet& Set) {
  return LockSet<true>(Set);
}

int16_t TTdbCatalog::EndReadFiles(const TTdbRltnIdxSet& Set) {
  return EndSet<false>(Set);
}

int16_t TTdbCatalog::EndWriteFiles(const TTdbRltnIdxSet& Set) {
  return EndSet<true>(Set);
}

int16_t TTdbCatalog::AcquireReadLocks(const TTdbRltnIdxVector& Relations) {
  return LockVector<false>(Relations);
}

int16_t TTdbCatalog::AcquireWriteLocks(const TTdbRltnIdxVector& Relations) {
  return LockVector<true>(Relations);
}

int16_t TTdbCatalog::ReleaseReadLocks(const TTdbRltnIdxVector& Relations) {
  EndVector<false>(Relations);
  return 0;
}

int16_t TTdbCatalog::ReleaseWriteLocks(const TTdbRltnIdxVector& Relations) {
  EndVector<true>(Relations);
  return 0;
}

// ---------------------------------------------------------------------------
// Transactions

int16_t TTdbCatalog::BeginTransaction() {
  if (FServices.IsolationLevel() != tilNone) return FServices.SetLastError(183, u"");
  FServices.SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TTdbCatalog::EndTransaction(bool Commit) {
  if (FServices.IsolationLevel() == tilNone) return 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && (relation->CountReadLocks() > 0 || relation->CountWriteLocks() > 1))
      return FServices.SetLastError(170, {FormatArg(relation->StdName())});
  }
  FServices.SetIsolationLevel(tilNone);
  // Every table is finished and unlocked even after a failure: a table
  // left out would keep its changes pending and its lock held.
  int16_t first = 0;
  auto keep = [&first](int16_t Result) {
    if (Result < 0 && first == 0) first = Result;
  };
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i));
    if (table == nullptr || !table->Active()) continue;
    try {
      keep(Commit ? table->CommitModifications() : table->UndoModifications());
    } catch (const ETdbEngine& E) {
      keep(FServices.SetLastError(E));
    }
  }
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr || relation->CountWriteLocks() <= 0) continue;
    try {
      keep(relation->EndWrite());
    } catch (const ETdbEngine& E) {
      keep(FServices.SetLastError(E));
    }
  }
  return first;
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
      int16_t result = TryOpenTable(tables, FKey, 15, true, false);
      if (result > 0) {
        FManagementLevel = tmlManaged;
        result = OpenTable(columns, FKey, 15, true, false, false);
      }
      if (result < 0) {
        CloseRelations(FLegalFiles);
        FManagementLevel = tmlUnmanaged;
        FOpen = false;
        throw ETdbEngine(kTdbNonCriticalError);
      }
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
    TryOpenTable(file, u"", 15, true, false);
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
    return FServices.SetLastError(155, relation != nullptr ? relation->StdName() : u"");
  const std::u16string name = table->StdName();
  if (CheckRelationInUse(RltnIdx) < 0) return FServices.SetLastError(175, {FormatArg(name)});
  if (const int16_t refused = TakeExclusive(*table); refused < 0) return refused;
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
  // Indexes 1 and 2 of a managed database are its catalog tables.
  if (!table->Temporary && (RltnIdx > 2 || FManagementLevel != tmlManaged))
    if (const int16_t removed = RemoveFromCatalog(name); removed < 0) return removed;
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
      result = FServices.SetLastError(155, files[i]);
  for (const std::u16string& rel : relTables)
    if (const int16_t r = DeleteTable(rel, u"", rfmNone, {}); r < 0) result = r;
  return result;
}

int16_t TTdbCatalog::TakeExclusive(TTdbRelation& Table) {
  if ((Table.Rights() & 0x100) != 0) return 0;
  if (Table.BeginExclusive() < 0) return FServices.SetLastError(103, {FormatArg(Table.StdName())});
  Table.EndExclusive();
  return 0;
}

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

int16_t TTdbCatalog::RenameTable(std::u16string_view OldName, std::u16string_view NewName,
                                 std::u16string_view Key) {
  if (IsActiveRltnIdx(FindRltnIdx(NewName)))
    return FServices.SetLastError(35, {FormatArg(NewName)});
  TTdbRltnIdx idx = FindRltnIdx(OldName);
  uint16_t keptRights = 0;
  bool reopen = false;
  std::u16string openName(OldName);
  if (idx > 0 && (GetRelation(idx)->Rights() & 0x100) == 0) {
    keptRights = GetRelation(idx)->Rights();
    if (const auto* open = dynamic_cast<TTdbBaseTable*>(GetRelation(idx)))
      openName = open->FileName();
    // A table still in use is refused before anything changes.
    if (const int16_t closed = TryCloseRelation(idx, true, true); closed < 0) return closed;
    reopen = true;
    idx = 0;
  }
  if (idx <= 0) {
    idx = TryOpenTable(openName, Key, 15, true, false);
    if (idx < 0) return idx;
  }
  auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(idx));
  const std::u16string oldFile = table != nullptr ? table->FileName() : std::u16string();
  std::u16string newFile;
  int16_t result = table == nullptr ? FServices.SetLastError(155, {FormatArg(OldName)}) : 0;
  if (result == 0) result = TakeExclusive(*table);
  // The relation tables first; undone when a later step fails.
  std::vector<std::pair<TTdbBaseTable*, std::u16string>> renamed;
  for (int16_t col = 1; result == 0 && col <= table->ColumnCount(); ++col) {
    const auto* adl = dynamic_cast<const TTdbAdlColumnDef*>(table->GetColumnDef(col));
    if (adl == nullptr || adl->ColumnType() != kTdbColRelation || adl->LinkedRltnIdx() <= 0)
      continue;
    auto* rel = dynamic_cast<TTdbBaseTable*>(GetRelation(adl->LinkedRltnIdx()));
    if (rel == nullptr) continue;
    const std::u16string target = TTdbRelation::CalcRelTableFileName(
        dwExtractFileBaseName(NewName), table->GetFieldName(col), table->Level());
    if (TTdbRelation::CalcStdTableName(target) == rel->StdName()) continue;
    result = TakeExclusive(*rel);
    if (result == 0) {
      const std::u16string before = rel->StdName();
      rel->Flush(true);
      result = rel->Rename(target);
      if (result == 0) renamed.emplace_back(rel, before);
    }
  }
  if (result == 0) {
    table->Flush(true);
    result = table->Rename(NewName);
    if (result == 0) newFile = table->FileName();
  }
  // The table is renamed by now: a failing catalog write is answered but
  // undoes nothing.
  const int16_t listed = result == 0 ? RenameInCatalog(OldName, NewName) : 0;
  if (result < 0) {
    const int16_t code = FServices.LastErrorCode();
    const std::u16string message = FServices.LastErrorMsg();
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
      it->first->Rename(it->second);
    FServices.SetLastErrorMsgPos(code, message, 0, u"");
  }
  if (result == 0) result = listed;
  if (const int16_t closed = TryCloseRelation(idx, true, true); closed < 0 && result == 0)
    result = closed;
  if (reopen) {
    const int16_t opened =
        OpenTable(newFile.empty() ? oldFile : newFile, Key, keptRights, true, false, false);
    if (opened < 0 && result == 0) result = opened;
  }
  return result;
}

namespace {

// Copies the whole of Source (read through its file system without sharing
// restrictions) into a new file of the same base name in Target.
void CopyTableFile(TdwFileSystem& SourceFs, std::u16string_view Source, TdwFileSystem& Target,
                   std::u16string_view TargetName) {
  const int32_t out = Target.CreateFile(TargetName);
  if (out < 0) throw ETdbEngine(3, Source);
  struct TClose {
    TdwFileSystem& Fs;
    int32_t Handle;
    ~TClose() {
      try {
        Fs.CloseFile(Handle);
      } catch (...) {
        // The copy's own failure is the one that counts.
      }
    }
  } closeOut{Target, out};
  const int32_t in = SourceFs.OpenFile(Source, kFmOpenRead | kFmShareDenyNone);
  if (in < 0) throw ETdbEngine(2, Source);
  TClose closeIn{SourceFs, in};
  std::vector<std::byte> buffer(1 << 16);
  for (int64_t pos = 0;;) {
    const int32_t got = SourceFs.FileRead(in, pos, buffer);
    if (got < 0) throw ETdbEngine(2, Source);
    if (got == 0) break;
    if (Target.FileWrite(out, pos, std::span<const std::byte>(buffer.data(), got)) != got)
      throw ETdbEngine(3, Source);
    pos += got;
  }
}

}  // namespace

void TTdbCatalog::BackupDatabase(TTdbDatabaseType DatabaseType,
                                 std::u16string_view BackupFilePath) {
  if (FManagementLevel == tmlUnmanaged) OpenAllTables();
  const TTdbRltnIdxVector order = FAccessorSet->RltnIdxVector();
  // Cached pages reach the files before anything is copied.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i)); table && !table->Temporary)
      table->Flush(false);
  if (AcquireReadLocks(order) < 0) throw ETdbEngine(9999);
  std::unique_ptr<TdwFileSystem> target;
  std::filesystem::path created;  // what a failure removes again
  try {
    std::filesystem::path path(dwUtf16ToUtf8(BackupFilePath));
    if (DatabaseType == dbtSingleFile) {
      if (!path.has_extension()) path += ".tdbd";
      const std::u16string name = dwUtf8ToUtf16(path.string());
      if (std::filesystem::exists(path)) throw ETdbEngine(72, name);
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
      auto compound = std::make_unique<TdwCompoundFileIntf>();
      compound->SetFileName(name);
      compound->SetPageSize(8192);
      created = path;
      compound->NewFile();
      target = std::move(compound);
    } else {
      if (std::filesystem::exists(path)) throw ETdbEngine(72, BackupFilePath);
      std::filesystem::create_directories(path);
      created = path;
      auto dir = std::make_unique<TdwOSFileSystem>();
      dir->SetBaseDirectory(BackupFilePath);
      target = std::move(dir);
    }
    target->Open();
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i));
      if (table == nullptr || !table->Active() || table->Temporary) continue;
      TStringList files;
      table->GetFileNames(files);
      TdwFileSystem* source = FServices.DetermineFileSystem(TableDirectory(*table));
      if (source == nullptr) source = FServices.DataFileSystem();
      for (int32_t f = 0; f < files.Count(); ++f) {
        if (!source->FileExists(files[f])) continue;
        std::u16string dir, base, ext;
        dwSplitFileName(files[f], dir, base, ext);
        CopyTableFile(*source, files[f], *target,
                      dwExpandRelativePath(DatabaseType == dbtSingleFile ? u"\\" : BackupFilePath,
                                           base + ext));
      }
    }
    target->Close();
  } catch (...) {
    ReleaseReadLocks(order);
    try {
      if (target) target->Close();
    } catch (...) {
    }
    target.reset();
    // No partial copy may pose as a backup.
    std::error_code ignored;
    if (!created.empty()) std::filesystem::remove_all(created, ignored);
    throw;
  }
  ReleaseReadLocks(order);
}

int16_t TTdbCatalog::CompressDatabase() {
  auto* compound = dynamic_cast<TdwCompoundFileIntf*>(FServices.DataFileSystem());
  if (FServices.DatabaseType() != dbtSingleFile || compound == nullptr) return 0;
  CloseUnneededTables(false, true);
  try {
    compound->Compress();
  } catch (const EInOutError&) {
    return FServices.SetLastError(3, {FormatArg(compound->FileName())}), int16_t{-100};
  } catch (const EdwCompoundFileError&) {
    return FServices.SetLastError(3, {FormatArg(compound->FileName())}), int16_t{-100};
  } catch (const ETdbEngine& E) {
    return FServices.SetLastError(E), int16_t{-100};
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
  // A routine of the session is running: its tables may be in the middle of
  // a walk or a flush. The next round, or the routine's own End, releases.
  std::unique_lock work(FServices.WorkLock(), std::try_to_lock);
  if (!work.owns_lock()) return;
  ReleaseDeferredLocks(nullptr, false);
}

void TTdbCatalog::ReleaseDeferredLocks(const void* Except, bool Now) {
  std::lock_guard guard(FRelationsLock);
  const uint32_t ticks = FTicks();
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<ITdbDeferredUnlock*>(FRelations[i].get());
    if (table == nullptr || dynamic_cast<const void*>(FRelations[i].get()) == Except) continue;
    try {
      table->CheckUnlock(ticks, Now);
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
  TTdbAccessor* raw = Accessor.get();
  Store(raw, std::move(Accessor));
}

void TTdbAccessorSet::AddBorrowedAccessor(TTdbAccessor& Accessor) {
  Store(&Accessor, nullptr);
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

int32_t TTdbAccessorSet::RltnPosFromRltnIdx(TTdbRltnIdx RltnIdx) const {
  for (int32_t i = 0; i < FAccessorCount; ++i)
    if (FRltnIdxVector[i] == RltnIdx) return i;
  return FAccessorCount;
}

void TTdbAccessorSet::Populate(TTdbRltnIdx PrimaryRltnIdx, const std::u16string& AccessorTag) {
  Clear();
  for (TTdbRltnIdx idx = 1; FCatalog != nullptr && idx <= kTdbMaxRltnIdx; ++idx) {
    const TTdbAccessor* own = FCatalog->GetAccessor(idx);
    if (own == nullptr) continue;
    auto accessor = std::make_unique<TTdbAccessor>(*own->Relation(), AccessorTag);
    accessor->First();
    AddAccessor(std::move(accessor));
  }
  FPrimaryRltnIdx = PrimaryRltnIdx;
}

void TTdbAccessorSet::Initialize() {
  for (TTdbRltnIdx idx = 1; FCatalog != nullptr && idx <= kTdbMaxRltnIdx; ++idx) {
    TTdbAccessor* own = FCatalog->GetAccessor(idx);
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
