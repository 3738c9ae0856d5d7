/*
 * Implements the operations on relation-index sets and vectors, foreign-key column lists and
 * database location strings. Set operations either touch a single bit, through IsSetMember and
 * MaskOf, or run byte by byte over the 32-byte array. Searching a vector stops at its first
 * negative entry, while TdbLastRltnIdxInSet scans the array from the far end. Foreign-key lists
 * hold names in the "$" form: PlainNamesToTdb adds the marker on the way in and JoinPlain strips
 * it on the way out. Locations are split at their first "@".
 */
#include "engine/core/TdbCommon.h"

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"

namespace tdb {

namespace {

// The range is that of the 256 bits in a set, wider than the valid indexes 1..254, so 0 and 255
// can be stored as well. It has to be tested before Bits is indexed, because RltnIdx >> 3 must
// stay within 0..31.
bool IsSetMember(int32_t RltnIdx) {
  return RltnIdx >= 0 && RltnIdx <= 255;
}

// Mask of the bit inside its byte. Index 10 lives in byte 10 >> 3 = 1 under mask 1 << (10 & 7) =
// 4.
uint8_t MaskOf(int32_t RltnIdx) {
  return static_cast<uint8_t>(1u << (RltnIdx & 7));
}

// Plain names separated by commas, white space around each dropped.
TStringList PlainNamesToTdb(std::u16string_view Names) {
  TStringList plain, list;
  dwSplitString(Names, u',', 0, plain);
  for (const std::u16string& name : plain)
    list.Add(u"$" + name);
  return list;
}

std::u16string JoinPlain(const TStringList& List) {
  std::u16string out;
  for (int32_t i = 0; i < List.Count(); ++i) {
    if (i > 0) out += u',';
    std::u16string_view name = List[i];
    // One leading "$" goes, so "$$A" comes out as "$A"; a name stored without the marker passes
    // unchanged.
    if (!name.empty() && name.front() == u'$') name.remove_prefix(1);
    out += name;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Relation-index sets.

void TdbIncludeRltnIdx(TTdbRltnIdxSet& Set, int32_t RltnIdx) {
  if (IsSetMember(RltnIdx)) Set.Bits[RltnIdx >> 3] |= MaskOf(RltnIdx);
}

void TdbExcludeRltnIdx(TTdbRltnIdxSet& Set, int32_t RltnIdx) {
  // The operand of ~ is promoted to int, so the cast cuts the result back to a byte: mask 4
  // becomes 0xFB, which clears just that bit.
  if (IsSetMember(RltnIdx)) Set.Bits[RltnIdx >> 3] &= static_cast<uint8_t>(~MaskOf(RltnIdx));
}

bool TdbRltnIdxInSet(const TTdbRltnIdxSet& Set, int32_t RltnIdx) {
  return IsSetMember(RltnIdx) && (Set.Bits[RltnIdx >> 3] & MaskOf(RltnIdx)) != 0;
}

void TdbRltnIdxSetUnion(TTdbRltnIdxSet& Set, const TTdbRltnIdxSet& Other) {
  for (size_t i = 0; i < sizeof Set.Bits; ++i)
    Set.Bits[i] |= Other.Bits[i];
}

bool TdbIsEmptyRltnIdxSet(const TTdbRltnIdxSet& Set) {
  return Set == TTdbRltnIdxSet{};
}

bool TdbRltnIdxSetIsSubset(const TTdbRltnIdxSet& A, const TTdbRltnIdxSet& B) {
  // A bit set in A and clear in B disproves the subset, so the first such byte ends the search. An
  // empty A is a subset of any B.
  for (size_t i = 0; i < sizeof A.Bits; ++i)
    if ((A.Bits[i] & ~B.Bits[i]) != 0) return false;
  return true;
}

void TdbClearRltnIdxSet(TTdbRltnIdxSet& Set) {
  Set = TTdbRltnIdxSet{};
}

void TdbFullRltnIdxSet(TTdbRltnIdxSet& Set) {
  Set = kTdbFullRltnIdxSet;
}

void TdbSingleRltnIdxSet(int32_t RltnIdx, TTdbRltnIdxSet& Set) {
  Set = TTdbRltnIdxSet{};
  TdbIncludeRltnIdx(Set, RltnIdx);
}

void TdbComplementRltnIdxSet(const TTdbRltnIdxSet& Set, TTdbRltnIdxSet& Result) {
  // Masking with the full set keeps bits 0 and 255 clear, although ~ may set them. A byte of
  // Result depends on the same byte of Set alone, which is why the two may be one object.
  for (size_t i = 0; i < sizeof Set.Bits; ++i)
    Result.Bits[i] = static_cast<uint8_t>(kTdbFullRltnIdxSet.Bits[i] & ~Set.Bits[i]);
}

// ---------------------------------------------------------------------------
// Relation-index vectors.

int32_t TdbRltnIdxVectorIndexOf(const TTdbRltnIdxVector& Vector, TTdbRltnIdx RltnIdx) {
  // The length test comes first because a vector with 254 entries has no closing -1.
  for (int32_t i = 0; i < kTdbMaxRltnIdx && Vector[i] >= 0; ++i)
    if (Vector[i] == RltnIdx) return i;
  return -1;
}

void TdbAddToRltnIdxVector(TTdbRltnIdxVector& Vector, int32_t& Count, TTdbRltnIdx RltnIdx) {
  // A negative index would end the vector early and lose the entries after
  // it from every search.
  if (RltnIdx < 0) return;
  // Only the counted entries are the vector's; anything after them is left
  // over and must not hide a missing index.
  const int32_t at = TdbRltnIdxVectorIndexOf(Vector, RltnIdx);
  // IndexOf reports the first match, so a position at or beyond Count proves that the counted
  // entries lack the index.
  if (at >= 0 && at < Count) return;
  if (Count < 0 || Count >= kTdbMaxRltnIdx) dwListIndexError(Count);
  Vector[Count] = RltnIdx;
  ++Count;
  // At Count = 254 the array is full and has no room for the closing -1; searches then stop at the
  // array's end.
  if (Count < kTdbMaxRltnIdx) Vector[Count] = -1;
}

int32_t TdbLastRltnIdxInSet(const TTdbRltnIdxVector& Vector, const TTdbRltnIdxSet& Set) {
  // Position 0 is not tested, since the answer is 0 either way. Negative entries cannot match,
  // because TdbRltnIdxInSet returns false for them.
  for (int32_t i = kTdbMaxRltnIdx - 1; i > 0; --i)
    if (TdbRltnIdxInSet(Set, Vector[i])) return i;
  return 0;
}

// ---------------------------------------------------------------------------
// Blob data.

void TdbClearBlobDataList(TTdbBlobDataList& List) {
  for (TTdbBlobData& entry : List) {
    entry.FieldNo = 0;
    entry.AnsiData.clear();
    entry.WideData.clear();
  }
}

// ---------------------------------------------------------------------------
// Named definitions.

int32_t TTdbNamedDefs::FindByName(std::u16string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TTdbNamedDef* def = GetItem(i);
    if (def != nullptr && dwCompareText(def->Name(), Name) == 0) return i;
  }
  return -1;
}

void TTdbNamedDefs::DeleteByName(std::u16string_view Name) {
  const int32_t i = FindByName(Name);
  if (i >= 0) Delete(i);
}

// ---------------------------------------------------------------------------
// Foreign keys.

TTdbForeignKeyDef::TTdbForeignKeyDef(std::u16string Name, std::u16string_view ColumnNames,
                                     std::u16string ParentTableName,
                                     std::u16string_view ParentColumnNames,
                                     TTdbReferentialAction UpdateAction,
                                     TTdbReferentialAction DeleteAction)
    : TTdbNamedDef(std::move(Name)),
      FParentTableName(std::move(ParentTableName)),
      FUpdateAction(UpdateAction),
      FDeleteAction(DeleteAction) {
  FColumnNames.SetCommaText(ColumnNames);
  FParentColumnNames.SetCommaText(ParentColumnNames);
}

std::unique_ptr<TTdbForeignKeyDef> TTdbForeignKeyDef::CreateStr(
    std::u16string Name, std::u16string_view ColumnNames, std::u16string ParentTableName,
    std::u16string_view ParentColumnNames, TTdbReferentialAction UpdateAction,
    TTdbReferentialAction DeleteAction) {
  // Built with empty lists that are filled afterwards, because the constructor parses comma text,
  // where a blank also separates items: "Last Name" would become two columns.
  auto def = std::make_unique<TTdbForeignKeyDef>(std::move(Name), u"", std::move(ParentTableName),
                                                 u"", UpdateAction, DeleteAction);
  def->FColumnNames = PlainNamesToTdb(ColumnNames);
  def->FParentColumnNames = PlainNamesToTdb(ParentColumnNames);
  return def;
}

std::unique_ptr<TTdbNamedDef> TTdbForeignKeyDef::Clone() const {
  auto def = std::make_unique<TTdbForeignKeyDef>(FName, u"", FParentTableName, u"", FUpdateAction,
                                                 FDeleteAction);
  // A copy of the lists rather than a trip through comma text, which would
  // cut a name at a zero character.
  def->FColumnNames = FColumnNames;
  def->FParentColumnNames = FParentColumnNames;
  return def;
}

std::u16string TTdbForeignKeyDef::GetColumnNamesStr() const {
  return JoinPlain(FColumnNames);
}

std::u16string TTdbForeignKeyDef::GetParentColumnNamesStr() const {
  return JoinPlain(FParentColumnNames);
}

// ---------------------------------------------------------------------------
// Locations.

bool TdbIsRemoteLocation(std::u16string_view Location) {
  return Location.find(u'@') != std::u16string_view::npos;
}

std::u16string TdbExtractServerName(std::u16string_view Location) {
  const size_t at = Location.find(u'@');
  if (at == std::u16string_view::npos) return {};
  return std::u16string(Location.substr(at + 1));
}

std::u16string TdbExtractDatabasePath(std::u16string_view Location) {
  // Without "@" find returns npos, and substr(0, npos) yields the whole text.
  return std::u16string(Location.substr(0, Location.find(u'@')));
}

}  // namespace tdb
