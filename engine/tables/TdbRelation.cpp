/*
 * Implements the parts of a table relation that need no storage of their own: opening and closing
 * around the virtual DoOpen and DoClose, telling listeners of changes, the naming rules for tables
 * and index files, and plain versions of overridable operations. Open relies on DoOpen to fill the
 * column definitions and then turns table names into standard names; Close forgets the schema once
 * DoClose has succeeded. The notification methods share a disable count, a nesting depth and a
 * hole flag, which let the listener list change while it is being walked. Beside the relation
 * stand the hit set of a full-text search, which maps record numbers to bits, and the handle
 * table, which packs session and relation index into 16 bits.
 */
#include "engine/tables/TdbRelation.h"

#include <algorithm>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"

namespace tdb {

// Constant initialization, possible through the constexpr constructor, has every entry null before
// any dynamic initializer of another unit can run.
constinit TRelationList GlobalRelationList;

namespace {

// Only a-z change (u'd', 100, becomes 68); an accented letter stays as it is, so names that differ
// in the case of such a letter do not match.
char16_t AsciiUpper(char16_t C) {
  return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C;
}

bool SameAsciiName(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(),
                    [](char16_t X, char16_t Y) { return AsciiUpper(X) == AsciiUpper(Y); });
}

bool StartsWithAscii(std::u16string_view S, std::u16string_view Prefix) {
  return S.size() >= Prefix.size() && SameAsciiName(S.substr(0, Prefix.size()), Prefix);
}

std::u16string RelationFileExt(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

// "1".."9" and longer decimal numbers above 0.
bool IsPositiveNumber(std::u16string_view S) {
  // The digits are only looked at, not converted, so a number of any length cannot overflow: "12"
  // and "007" pass, while "", "0", "00" and "1a" fail.
  if (S.empty()) return false;
  bool nonZero = false;
  for (char16_t c : S) {
    if (c < u'0' || c > u'9') return false;
    if (c != u'0') nonZero = true;
  }
  return nonZero;
}

bool IsDigit1To9(char16_t C) {
  return C >= u'1' && C <= u'9';
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbFulltextResult

TTdbFulltextResult::TTdbFulltextResult(int32_t MaxRecordCount)
    : FHitList(std::make_unique<TTdbBitArray>(MaxRecordCount, false)) {}

TTdbFulltextResult::TTdbFulltextResult(TTdbColumnArray Columns, std::u16string SearchExpression,
                                       int32_t MaxRecordCount)
    : FColumns(std::move(Columns)),
      FSearchText(std::move(SearchExpression)),
      FHitList(std::make_unique<TTdbBitArray>(MaxRecordCount, false)) {}

std::unique_ptr<TTdbFulltextResult> TTdbFulltextResult::CreateCopy(
    const TTdbFulltextResult& Source) {
  // A length of 0 is enough here, because the bit list is replaced by the source's copy on the
  // next line.
  auto copy = std::make_unique<TTdbFulltextResult>(Source.FColumns, Source.FSearchText, 0);
  copy->FHitList = TTdbBitArray::CreateCopy(*Source.FHitList);
  return copy;
}

// Record n is bit n - 1: with a MaxRecordCount of 8, record 8 sets bit 7, while 0 and 9 are
// ignored.
int32_t TTdbFulltextResult::AppendReference(int32_t RecordNo, int32_t) {
  // Numbers below 1 would address bits before the list.
  if (RecordNo >= 1 && RecordNo <= MaxRecordCount()) FHitList->SetBit(RecordNo - 1);
  return 0;
}

void TTdbFulltextResult::RemoveReference(int32_t RecordNo) {
  if (RecordNo >= 1 && RecordNo <= MaxRecordCount()) FHitList->ResetBit(RecordNo - 1);
}

// ---------------------------------------------------------------------------
// TTdbRelation: construction, schema facts

TTdbRelation::TTdbRelation(TTdbServices& Services) : FServices(&Services) {}

TTdbRelation::~TTdbRelation() = default;

int16_t TTdbRelation::GetRltnHdl() const {
  return TRelationList::CalcRltnHdl(FServices->SessionHdl(), FRltnIdx);
}

// The field number counts from 1 and the definitions from 0, hence the - 1. When the column there
// is no record-id definition the cast gives null and the text is empty.
std::u16string TTdbRelation::IdIndexExpression() const {
  if (FRecordIdFieldNo <= 0 || FRecordIdFieldNo > FColumnDefs.Count()) return {};
  const auto* def =
      dynamic_cast<const TTdbRecordIdColumnDef*>(FColumnDefs.GetColumnDef(FRecordIdFieldNo - 1));
  return def != nullptr ? def->IndexSpec() : std::u16string();
}

bool TTdbRelation::IdUnique() const {
  if (FRecordIdFieldNo <= 0 || FRecordIdFieldNo > FColumnDefs.Count()) return false;
  return (FColumnDefs.GetColumnDef(FRecordIdFieldNo - 1)->Options() & kTdbColOptUniqueId) != 0;
}

int16_t TTdbRelation::ActivateEditLocks(bool Value) {
  FUseEditLocks = Value;
  return 0;
}

void TTdbRelation::ClearDefinitions() {
  FColumnDefs.Clear();
  FHasMemo = false;
  FHasBlob = false;
  FHasPresetColumns = false;
  FRecordIdFieldNo = 0;
}

bool TTdbRelation::IsPresetColumn(const TTdbColumnDef& Def) {
  return !Def.Nullable() &&
         (Def.ColumnType() == kTdbColDate || Def.ColumnType() == kTdbColDateTime);
}

void TTdbRelation::AnalyzeColumns() {
  // The loop only sets flags and adds purposes, so everything is reset first; otherwise facts of
  // an earlier schema would survive in the new one.
  FCalculationPurposes = 0;
  FHasMemo = false;
  FHasBlob = false;
  FHasPresetColumns = false;
  FRecordIdFieldNo = 0;
  for (int32_t i = 0; i < FColumnDefs.Count(); ++i) {
    const TTdbColumnDef* def = FColumnDefs.GetColumnDef(i);
    FCalculationPurposes |= def->CalculationPurposes();
    if (IsPresetColumn(*def)) FHasPresetColumns = true;
    switch (def->ColumnType()) {
      case kTdbColRecordId:
        // Stored counting from 1 so that 0 can mean none. With several record-id columns the later
        // one overwrites the earlier.
        FRecordIdFieldNo = static_cast<int16_t>(i + 1);
        break;
      case kTdbColMemo:
        FHasMemo = true;
        break;
      case kTdbColBlob:
      case kTdbColWideMemo:
        FHasBlob = true;
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Opening and closing

int16_t TTdbRelation::Open(bool Force) {
  IsRelFile = false;
  const int16_t result = DoOpen(Force);
  if (result < 0) {
    // Clears what DoOpen had filled in before it failed. The result of Close is dropped so that
    // the caller learns why the opening failed.
    Close();
    return result;
  }
  FStdName = CalcStdTableName(FullName());
  // Table names of links are compared as standard names from now on.
  for (TTdbColumnDef* def : FColumnDefs) {
    const int16_t type = def->ColumnType();
    if (type != kTdbColLink && type != kTdbColRelation) continue;
    // A definition whose class does not match its type number is passed over rather than cast
    // blindly.
    if (auto* link = dynamic_cast<TTdbAdlColumnDef*>(def))
      link->SetLinkedTable(CalcStdTableName(link->LinkedTable()));
  }
  return result;
}

int16_t TTdbRelation::OpenForTranslate() {
  FStdName = CalcStdTableName(FullName());
  return 0;
}

int16_t TTdbRelation::Setup(bool) {
  const TTdbRltnIdxSet none;
  const int32_t count = ConstraintCount();
  for (int32_t i = 0; i < count; ++i) {
    TTdbCheckDef* check = GetConstraint(i);
    if (check == nullptr || check->Condition() == nullptr) continue;
    // Each condition has its own try, so one that fails does not keep those after it from being
    // prepared. An exception of another type still leaves Setup.
    try {
      check->Condition()->Prepare(none, FRltnIdx, 0);
    } catch (const ETdbEngine&) {
      // The check fails later, when a record is checked against it.
    }
  }
  return 0;
}

int16_t TTdbRelation::Close() {
  const int16_t result = DoClose();
  // A positive result stops here as well, not only an error.
  if (result != 0) return result;
  ClearDefinitions();
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(FRecBuffer);
  return 0;
}

int16_t TTdbRelation::DoClose() {
  return 0;
}

// ---------------------------------------------------------------------------
// Listeners

void TTdbRelation::AddAccessor(IRelationListener* Accessor) {
  // A listener may be added while a notification runs: ForEachAccessor walks by index and reads
  // the size anew at each step, so the newcomer is called by that same notification.
  if (Accessor == nullptr) return;
  FClientAccessors.push_back(Accessor);
  AccessorsChanged();
}

// Example of why a hole is left: with listeners at 0, 1 and 2, the one at 1 removes the one at 0
// while being called. Erasing would move the last to 1 while the loop goes on to 2, and it would
// be missed.
void TTdbRelation::RemoveAccessor(IRelationListener* Accessor) {
  if (Accessor == nullptr) return;
  auto it = std::find(FClientAccessors.begin(), FClientAccessors.end(), Accessor);
  if (it == FClientAccessors.end()) return;
  // Erasing would shift the listeners a running notification still has to
  // call.
  if (FNotifyDepth > 0) {
    *it = nullptr;
    // The hole still counts in GetCountAccessors, and AccessorsChanged is not called until
    // EndNotify has removed it.
    FAccessorHoles = true;
  } else {
    FClientAccessors.erase(it);
    AccessorsChanged();
  }
}

// Called by the destructor of TNotifyScope, so the depth also falls when a listener throws. Since
// destructors are noexcept, an AccessorsChanged that lets an exception out here would end the
// program.
void TTdbRelation::EndNotify() {
  // The decrement has to come first in the condition; behind the || it would be skipped whenever
  // the other test decided.
  if (--FNotifyDepth > 0 || !FAccessorHoles) return;
  std::erase(FClientAccessors, nullptr);
  // Reset before the hook runs, so that a notification started from the hook finds the list and
  // the flag in agreement.
  FAccessorHoles = false;
  AccessorsChanged();
}

void TTdbRelation::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    ++FNotificationDisableCount;
    return;
  }
  if (FNotificationDisableCount <= 0) return;
  // Notifications dropped while disabled are not queued; this one TableChanged stands for them
  // all. Disabling twice and enabling twice takes the count through 1, 2, 1, 0, and only the last
  // step sends it.
  if (--FNotificationDisableCount == 0)
    ForEachAccessor([](IRelationListener& L) { L.TableChanged(); });
}

void TTdbRelation::NotifyRecordMove(int32_t RecNo, int32_t FromRecNo) {
  if (FNotificationDisableCount > 0) return;
  ForEachAccessor([&](IRelationListener& L) { L.RecordMoved(RecNo, FromRecNo); });
}

void TTdbRelation::NotifyRecordChanged(int32_t RecNo) {
  if (FNotificationDisableCount > 0) return;
  ForEachAccessor([&](IRelationListener& L) { L.RecordChanged(RecNo); });
}

void TTdbRelation::NotifyTableChanged() {
  if (FNotificationDisableCount > 0) return;
  ForEachAccessor([](IRelationListener& L) { L.TableChanged(); });
}

void TTdbRelation::NotifyTableCleared() {
  if (FNotificationDisableCount > 0) return;
  ForEachAccessor([](IRelationListener& L) { L.TableCleared(); });
}

// ---------------------------------------------------------------------------
// Errors

ETdbEngine TTdbRelation::CreateEngineError(int16_t Code, std::initializer_list<FormatArg> Args) {
  return ETdbEngine(Code, Args);
}

int16_t TTdbRelation::SetErrorResult(int16_t Code, std::initializer_list<FormatArg> Args) {
  FServices->SetLastError(Code, Args);
  return kTdbErrorAlreadySet;
}

// ---------------------------------------------------------------------------
// Names

std::u16string TTdbRelation::CalcStdTableName(std::u16string_view TableName) {
  // "Orders.DAT" and "Orders.tdbt" both give "Orders", while "Items.rel" keeps its extension. The
  // case of the base name is kept, so comparing is left to IsSameTableName.
  std::u16string dir, base, ext;
  dwSplitFileName(TableName, dir, base, ext);
  if (SameAsciiName(ext, u".dat") || SameAsciiName(ext, u".tdbt")) return base;
  return base + ext;
}

bool TTdbRelation::IsRelTableName(std::u16string_view Path) {
  const std::u16string base = dwExtractFileBaseName(Path);
  const auto sameLetter = [](char16_t A, char16_t B) {
    const auto lower = [](char16_t C) {
      return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C - u'A' + u'a') : C;
    };
    return lower(A) == lower(B);
  };
  return std::search(base.begin(), base.end(), kRelTableMark.begin(), kRelTableMark.end(),
                     sameLetter) != base.end();
}

std::u16string TTdbRelation::CalcRelTableFileName(std::u16string_view TableStdName,
                                                  std::u16string_view ColumnName, int16_t Level) {
  std::u16string name;
  // For table "Orders" and column "Items", level 6 gives "Orders!rel_Items.tdbt" and level 5 gives
  // "Items.rel".
  if (Level > 5) {
    name = dwExtractFileBaseName(TableStdName);
    name += kRelTableMark;
    name += ColumnName;
    name += u".tdbt";
  } else {
    name = ColumnName;
    name += u".rel";
  }
  return name;
}

std::u16string TTdbRelation::CalcRelTableFileName(std::u16string_view RelFieldName) {
  return CalcRelTableFileName(FStdName, RelFieldName, Level());
}

TTdbIndexKind TTdbRelation::GetIndexKind(std::u16string_view IndexName) {
  const std::u16string ext = RelationFileExt(IndexName);
  if (Level() >= 4) {
    // The extension is tested before the prefixes, so "sys_Id.ind" is a user index at these
    // levels. Without one, "sys_Id" and "sys_In3" are tikAdl, whereas "sys_Primary" and "sys_In0"
    // fall through to tikConstraint.
    if (!ext.empty()) return tikUser;
    if (StartsWithAscii(IndexName, u"sys_")) {
      const std::u16string_view rest = IndexName.substr(4);
      if (SameAsciiName(rest, u"Id") || SameAsciiName(rest, u"Inr")) return tikAdl;
      if (StartsWithAscii(rest, u"In") && IsPositiveNumber(rest.substr(2))) return tikAdl;
      return tikConstraint;
    }
    // Unlike "sys_", this prefix is matched with its case: "TMP001" is a user index.
    if (IndexName.starts_with(u"tmp")) return tikTemporary;
    return tikUser;
  }
  // ".$$i" must be recognized before the next test, which would take it for a temporary index
  // because its second character is "$" too.
  if (ext.empty() || SameAsciiName(ext, u".ind") || SameAsciiName(ext, u".$$i")) return tikUser;
  if (ext.size() == 4 && ext[1] == u'$') return tikTemporary;
  if (SameAsciiName(ext, u".inr") || SameAsciiName(ext, u".id")) return tikAdl;
  // Accepts ".in1" to ".in9"; ".in0" ends up as tikUnknown.
  if (ext.size() == 4 && SameAsciiName(ext.substr(0, 3), u".in") && IsDigit1To9(ext[3]))
    return tikAdl;
  return tikUnknown;
}

std::u16string TTdbRelation::CalcIndexFileName(std::u16string_view IndexName) {
  // The name is appended directly, so an override of GetIndexDirectory that returns a directory
  // has to end it with a separator.
  std::u16string name = GetIndexDirectory(GetIndexKind(IndexName));
  const int16_t level = Level();
  if (level >= 4) {
    name += Name();
    name += u'!';
    name += IndexName;
    name += level >= 6 ? u".tdbi" : u".ind";
    return name;
  }
  name += IndexName;
  if (RelationFileExt(IndexName).empty()) name += Name().starts_with(u'~') ? u".$$i" : u".ind";
  return name;
}

// ---------------------------------------------------------------------------
// Virtual operations with a version of the relation's own

std::u16string TTdbRelation::GetIndexDirectory(TTdbIndexKind) {
  return {};
}

void TTdbRelation::IndexDeleted(TTdbIndexNo) {}

int16_t TTdbRelation::DeleteIndexes(std::span<const TTdbIndexNo> Slots) {
  // The slots are taken in the given order and the remaining numbers are not adjusted, so the
  // order matters wherever a removal shifts the slots above it.
  for (const TTdbIndexNo slot : Slots) {
    DeleteIndexFile(slot);
    IndexDeleted(slot);
  }
  return 0;
}

int16_t TTdbRelation::FirstIndexNo() {
  return 0;
}

int16_t TTdbRelation::LastIndexNo() {
  return FLastIndexNo;
}

int16_t TTdbRelation::IndexCount() {
  return static_cast<int16_t>(FLastIndexNo + 1);
}

int16_t TTdbRelation::IndexAdded() {
  return 0;
}

TdwFileSystem* TTdbRelation::GetIndexFileSystem(TTdbIndexKind) {
  return FServices->LockFileSystem();
}

bool TTdbRelation::IsSameTableName(std::u16string_view TableName) {
  return dwCompareText(CalcStdTableName(TableName), FStdName) == 0;
}

int16_t TTdbRelation::FindColumn(std::u16string_view S, bool CaseSensitive) {
  // Find counts from 0; adding 1 gives the column number and turns a miss, -1, into 0.
  if (!CaseSensitive) return static_cast<int16_t>(FColumnDefs.Find(S) + 1);
  for (int32_t i = 0; i < FColumnDefs.Count(); ++i)
    if (FColumnDefs.GetColumnDef(i)->Name() == S) return static_cast<int16_t>(i + 1);
  return 0;
}

std::u16string TTdbRelation::GetPhysicalColumnName(int16_t AFieldNo) {
  return FColumnDefs.GetColumnDef(AFieldNo - 1)->Name();
}

// An index file's own work buffers are of its key size; a caller of this
// one may fill a whole key info, so the relation keeps buffers of that size.
TTdbLongIndexInfo* TTdbRelation::GetIndexWorkInfo(TTdbSortNo AccessId, int32_t WorkInfoIndex) {
  if (WorkInfoIndex < 0 || WorkInfoIndex >= kTdbIndexWorkInfos) return nullptr;
  // No index in that slot is error 36, not a failure to open.
  if (GetIndexFile(static_cast<TTdbIndexNo>(AccessId)) == nullptr)
    TdbRaise(kTdbeIndexNotFound, u"");
  CheckIndexOpen(static_cast<TTdbIndexNo>(AccessId));
  std::unique_ptr<TTdbLongIndexInfo>& info =
      FIndexKeyWorkInfos[AccessId][static_cast<size_t>(WorkInfoIndex)];
  // The buffer lives on the heap, so the returned pointer stays good while others are added. It is
  // not cleared between calls and holds whatever its last user left.
  if (!info) info = TTdbLongIndexInfo::Create();
  return info.get();
}

int16_t TTdbRelation::GetNativeSortInfo(int32_t, TTdbLongIndexInfo&) {
  return TdbFailure(kTdbeFeatureNotSupported);
}

int16_t TTdbRelation::ReplaceRecord(std::span<uint8_t>, std::span<const uint8_t>, TTdbBlobDataList*,
                                    int32_t) {
  return 0;
}

TTdbSortNo TTdbRelation::FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                                   bool& Reverse) {
  Reverse = false;
  if (!TdbHasOption(Options, tifoIncludeSpecial)) return -1;
  const TTdbSortDef* native = GetNativeSortDef();
  if (native != nullptr && native->Covers(IndexDef, !TdbHasOption(Options, tifoNoReverse), Reverse))
    return kTdbNativeSortNo;
  // Covers receives Reverse by reference and may have changed it without finding a match, so it is
  // reset for the caller.
  Reverse = false;
  return -1;
}

// ---------------------------------------------------------------------------
// TRelationList

int16_t TRelationList::CalcRltnHdl(int16_t SessHdl, TTdbRltnIdx RltnIdx) {
  // Session 2 with index 5 gives 1 * 256 + 5 = 261; from that, GetRltnIdx takes 261 and 255 = 5,
  // and GetSessionHandle (261 shr 8) + 1 = 2.
  if (RltnIdx <= 0) return RltnIdx;
  // 16-bit arithmetic, as the handle is stored.
  const auto hdl = static_cast<uint16_t>((static_cast<uint32_t>(SessHdl) - 1u) * 256u +
                                         static_cast<uint32_t>(RltnIdx));
  return static_cast<int16_t>(hdl);
}

TTdbRltnIdx TRelationList::GetRltnIdx(int16_t RltnHdl) {
  return static_cast<TTdbRltnIdx>(static_cast<uint16_t>(RltnHdl) & 255u);
}

int16_t TRelationList::GetSessionHandle(int16_t RltnHdl) {
  // The shift is done unsigned because high sessions give negative handles: session 200, index 1
  // is 50945, stored as -14591, and still yields 199 + 1 = 200.
  return static_cast<int16_t>((static_cast<uint16_t>(RltnHdl) >> 8) + 1);
}

int16_t TRelationList::GetTemporaryHandle(int16_t SessHdl) {
  return CalcRltnHdl(SessHdl, kTemporaryRltnIdx);
}

void TRelationList::SetRelation(int16_t RltnHdl, TTdbRelation* Relation) {
  if (RltnHdl < 1 || RltnHdl > kMaxRltnHdl) return;
  // The release store pairs with the acquire load in GetRelation: a thread that reads the pointer
  // also sees what was written to the relation before it was registered.
  FRelations[RltnHdl].store(Relation, std::memory_order_release);
}

TTdbRelation* TRelationList::GetRelation(int16_t RltnHdl) const {
  if (RltnHdl < 1 || RltnHdl > kMaxRltnHdl) return nullptr;
  return FRelations[RltnHdl].load(std::memory_order_acquire);
}

bool TRelationList::IsValidRltnHdl(int16_t RltnHdl) const {
  // The limit is tighter than the table's: the temporary handle of session 100, 99 * 256 + 254 =
  // 25598, can be stored and read but is not valid here.
  if (RltnHdl < 1 || RltnHdl > kMaxValidRltnHdl) return false;
  // Loaded once, so that the null test and Active concern the same relation even when another
  // thread changes the entry in between.
  TTdbRelation* relation = GetRelation(RltnHdl);
  return relation != nullptr && relation->Active();
}

}  // namespace tdb
