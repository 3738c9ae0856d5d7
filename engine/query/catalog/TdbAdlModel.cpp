/*
 * Works out how the active relations of a query hang together: as a tree below a primary relation,
 * where an attached relation has one parent and a kind of link to it. Texts of the form A[x]=B[y]
 * are split, resolved in the catalog and kept as static links with one sort definition per side.
 * Recalc builds the tree anew from these links and from the link and relation columns of the
 * tables. The index methods at the end read that tree, so they reflect the latest Recalc. Serial
 * numbers follow the changes, which lets links be appended for a while and taken back.
 */
#include "engine/query/catalog/TdbAdlModel.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// A link column with this option bit is passed over by LinkColumnPass. BackLinkWalk, which follows
// link columns downwards, does not look at it.
constexpr uint32_t kNoAutomaticLink = 0x40;

// Null for a missing column, another kind of definition or another column type, so the walks can
// call it for each column number in turn.
const TTdbAdlColumnDef* AdlColumn(TTdbRelation& Relation, int16_t ColumnNo, int16_t ColumnType) {
  const auto* column = dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(ColumnNo));
  return column != nullptr && column->ColumnType() == ColumnType ? column : nullptr;
}

std::u16string Readable(TTdbRelation& Relation, const TTdbSortDef& Def) {
  return Relation.CalcIndexSpecification(Def, true, false, 0, false);
}

}  // namespace

TStaticLink::TStaticLink() = default;
TStaticLink::~TStaticLink() = default;

// ---------------------------------------------------------------------------
// Link texts (catalog helpers).

int16_t TTdbCatalog::SplitLink(std::u16string_view EquateJoin, std::u16string& LeftTableName,
                               std::u16string& RightTableName, std::u16string& LeftIndexSpec,
                               std::u16string& RightIndexSpec) {
  // Expects name, bracketed columns, equals sign, name, bracketed columns.
  // Orders[CustNo]=Customers[No] gives the tables Orders and Customers and the columns CustNo and
  // No.
  TTPlScanner scanner;
  try {
    scanner.Initialize(std::u16string(EquateJoin), u"");
    const auto side = [&scanner](std::u16string& Table, std::u16string& Columns) {
      scanner.ReadNextToken(false);
      if (scanner.CurrentTokenType() != tptUserIdent) scanner.CheckTokenType(tptIdentifier);
      Table = scanner.CurrentTokenString();
      scanner.ReadNextToken(false);
      scanner.CheckTokenType(tptLeftBracket);
      // The column list is taken as raw text up to the bracket instead of token by token;
      // CalcIndexDefinition interprets it later.
      scanner.ReadToChar(u']');
      Columns = scanner.CurrentTokenString();
      scanner.ReadNextToken(false);
      scanner.CheckTokenType(tptRightBracket);
    };
    side(LeftTableName, LeftIndexSpec);
    scanner.ReadNextToken(false);
    scanner.CheckTokenType(tptEqual);
    side(RightTableName, RightIndexSpec);
  } catch (const ETdbEngine& e) {
    // Engine errors keep their own code, while other exceptions are reported as a syntax error
    // with their message.
    return FServices.SetLastError(e);
  } catch (const Exception& e) {
    return FServices.SetLastError(kTdbeExpressionSyntax, e.Message());
  }
  return 0;
}

int16_t TTdbCatalog::ParseLink(std::u16string_view EquateJoin, TTdbRltnIdx& LeftRltnIdx,
                               TTdbRltnIdx& RightRltnIdx,
                               std::unique_ptr<TTdbSortDef>& LeftIndexDef,
                               std::unique_ptr<TTdbSortDef>& RightIndexDef) {
  // Both sides go through the same steps, left before right, so with two bad sides the left one is
  // reported. The caller owns the definitions; after an error the outputs may be partly filled.
  std::u16string leftTable, rightTable, leftSpec, rightSpec;
  int16_t result = SplitLink(EquateJoin, leftTable, rightTable, leftSpec, rightSpec);
  if (result < 0) return result;
  const auto side = [this](const std::u16string& Table, const std::u16string& Spec,
                           TTdbRltnIdx& RltnIdx, std::unique_ptr<TTdbSortDef>& Def) -> int16_t {
    RltnIdx = FindRltnIdx(Table);
    TTdbRelation* relation = GetRelation(RltnIdx);
    if (relation == nullptr) return FServices.SetLastError(kTdbeTableNotFound, Table);
    const int16_t made = relation->CalcIndexDefinition(Spec, false, Def);
    // CalcIndexDefinition returns a negated code, whereas SetLastError takes the positive one.
    if (made < 0) return FServices.SetLastError(static_cast<int16_t>(-made), Spec);
    return 0;
  };
  result = side(leftTable, leftSpec, LeftRltnIdx, LeftIndexDef);
  if (result < 0) return result;
  return side(rightTable, rightSpec, RightRltnIdx, RightIndexDef);
}

// The counterpart of SplitLink. Both tables come first in the parameters, then both columns: A, B,
// x, y gives A[x]=B[y].
std::u16string TTdbCatalog::ComposeLink(std::u16string_view LeftTableName,
                                        std::u16string_view RightTableName,
                                        std::u16string_view LeftColumnName,
                                        std::u16string_view RightColumnName) {
  return std::u16string(LeftTableName) + u"[" + std::u16string(LeftColumnName) + u"]=" +
         std::u16string(RightTableName) + u"[" + std::u16string(RightColumnName) + u"]";
}

// Adds to a set of relations all those above them in the tree. If 3 hangs below 2 and 2 below 1,
// the set {3} becomes {1, 2, 3}.
TTdbRltnIdxSet TTdbCatalog::AllFiles(const TTdbAdlModel& AdlModel, const TTdbRltnIdxSet& FW) {
  TTdbRltnIdxSet all = FW;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(FW, i)) continue;
    // A chain is at most as long as there are relations; the bound keeps a
    // damaged tree from looping.
    TTdbRltnIdx p = AdlModel.GetParentRltnIdx(i);
    for (int32_t steps = 0; p > 0 && steps < kTdbMaxRltnIdx; ++steps) {
      TdbIncludeRltnIdx(all, p);
      p = AdlModel.GetParentRltnIdx(p);
    }
  }
  return all;
}

// ---------------------------------------------------------------------------
// Static links.

TTdbAdlModel::TTdbAdlModel(TTdbCatalog& Catalog) : FCatalog(Catalog) {}

TTdbAdlModel::~TTdbAdlModel() = default;

// Adds a link that lasts, or with Test just checks it. The count is compared because a successful
// test also returns 0 although the inputs have not changed.
int16_t TTdbAdlModel::SetStaticLink(std::u16string_view StaticLink, bool Test) {
  const int32_t before = LinkCount();
  const int16_t result = ParseAndAdd(StaticLink, Test);
  if (LinkCount() > before) InputsChanged(false);
  return result;
}

int16_t TTdbAdlModel::ParseAndAdd(std::u16string_view StaticLink, bool Test) {
  TTdbServices& services = FCatalog.Services();
  // The limit is tested first, so a full list is reported even for a link that is merely tested.
  if (LinkCount() >= kMaxStaticLinks) return services.SetLastError(kTdbeOutOfMemory, u"");
  auto link = std::make_unique<TStaticLink>();
  const int16_t parsed = FCatalog.ParseLink(StaticLink, link->LeftRltnIdx, link->RightRltnIdx,
                                            link->LeftIndexDef, link->RightIndexDef);
  if (parsed < 0) return parsed;
  return AddLink(std::move(link), StaticLink, Test);
}

int16_t TTdbAdlModel::AddLink(std::unique_ptr<TStaticLink> Link, std::u16string_view Text,
                              bool Test) {
  const TTdbSortDef& left = *Link->LeftIndexDef;
  const TTdbSortDef& right = *Link->RightIndexDef;
  // Both sides need the same number of columns, and each pair must be compatible in both
  // directions, since either side may become the child when the tree is built.
  bool compatible = left.LevelCount() == right.LevelCount();
  for (int32_t i = 0; compatible && i < left.LevelCount(); ++i) {
    const int16_t a = left.Items(i).Type;
    const int16_t b = right.Items(i).Type;
    compatible =
        TTdbRelation::IsCompatibleColumnType(a, b) && TTdbRelation::IsCompatibleColumnType(b, a);
  }
  if (!compatible) return FCatalog.Services().SetLastError(kTdbeIncompatibleJoinFields, Text);
  // A test ends here, after the checks and before the list or the tree is changed.
  if (Test) return 0;
  FStaticLinks.push_back(std::move(Link));
  Recalc();
  return 0;
}

// Adds a link that can be taken back: its AppendSerial is what ReleaseLinks goes by. FAppender
// counts such links.
int16_t TTdbAdlModel::AppendStaticLink(std::u16string_view StaticLink) {
  const int32_t before = LinkCount();
  const int16_t result = ParseAndAdd(StaticLink, false);
  if (LinkCount() > before) {
    FStaticLinks.back()->AppendSerial = ++FAppendSerial;
    ++FAppender;
    InputsChanged(true);
  }
  return result;
}

// As above, but with relation numbers and column lists in place of a text, so no name has to be
// parsed or looked up.
int16_t TTdbAdlModel::AppendStaticLink(TTdbRltnIdx LeftRltnIdx, std::u16string_view LeftColumns,
                                       TTdbRltnIdx RightRltnIdx, std::u16string_view RightColumns) {
  TTdbServices& services = FCatalog.Services();
  if (LinkCount() >= kMaxStaticLinks) return services.SetLastError(kTdbeOutOfMemory, u"");
  auto link = std::make_unique<TStaticLink>();
  link->LeftRltnIdx = LeftRltnIdx;
  link->RightRltnIdx = RightRltnIdx;
  for (auto [idx, columns, def] : {std::tuple{LeftRltnIdx, LeftColumns, &link->LeftIndexDef},
                                   std::tuple{RightRltnIdx, RightColumns, &link->RightIndexDef}}) {
    TTdbRelation* relation = RelationOf(idx);
    if (relation == nullptr) return services.SetLastError(kTdbeTableNotFound, u"");
    const int16_t made = relation->CalcIndexDefinition(columns, false, *def);
    if (made < 0) return services.SetLastError(static_cast<int16_t>(-made), columns);
  }
  // Needed for the message alone, should AddLink find the columns incompatible. Both relations
  // were found to exist in the loop before.
  const std::u16string text = TTdbCatalog::ComposeLink(
      RelationOf(LeftRltnIdx)->Name(), RelationOf(RightRltnIdx)->Name(), LeftColumns, RightColumns);
  const int32_t before = LinkCount();
  const int16_t result = AddLink(std::move(link), text, false);
  if (LinkCount() > before) {
    FStaticLinks.back()->AppendSerial = ++FAppendSerial;
    ++FAppender;
    InputsChanged(true);
  }
  return result;
}

// Gives the inputs a new serial from a source that only counts up. FOtherChangeSource remembers
// the latest change that was not an appended link; RestoreLinks needs that difference.
void TTdbAdlModel::InputsChanged(bool Appended) {
  FInputSerial = ++FSerialSource;
  if (!Appended) FOtherChangeSource = FSerialSource;
}

// Notes the latest append serial, the primary relation and both change counters. Links appended
// from now on have a serial above Mark.
TTdbAdlModel::TSavedLinks TTdbAdlModel::SaveLinks() const {
  return TSavedLinks{FAppendSerial, FPrimaryRltnIdx, FInputSerial, FSerialSource};
}

void TTdbAdlModel::RestoreLinks(const TSavedLinks& Saved) {
  // Only links appended since the save changed the inputs: without them
  // the inputs are the saved ones again.
  const bool onlyAppended = FOtherChangeSource <= Saved.Source;
  // The question of what has changed must be settled before this call, because Erase itself
  // reports a change that is not an append.
  ReleaseLinks(Saved.Mark);
  // Taken after the removals and before the tree is rebuilt, so that it separates changes made by
  // the removals from those made by Recalc.
  const uint64_t released = FSerialSource;
  SetPrimaryRltnIdx(Saved.Primary);
  // Saved at serial and source 5, one append makes both 6 and its removal 7. If Recalc changes
  // nothing, 7 <= 7 holds and the serial returns to 5. If Recalc extends the shown relations, the
  // source becomes 8, and the new serial stays.
  if (onlyAppended && FOtherChangeSource <= released) FInputSerial = Saved.Serial;
}

// Later links move down one place, so loops that call this run from the end. It does not rebuild
// the tree.
void TTdbAdlModel::Erase(size_t Position) {
  if (FStaticLinks[Position]->AppendSerial > 0 && FAppender > 0) --FAppender;
  FStaticLinks.erase(FStaticLinks.begin() + static_cast<std::ptrdiff_t>(Position));
  InputsChanged(false);
}

void TTdbAdlModel::ReleaseLinks(int32_t M) {
  FMarker = M;
  RemoveTemporaryStaticLinks();
  // Back at 0, the mark lets a direct call of RemoveTemporaryStaticLinks, as in ClearStaticLinks,
  // remove the appended links altogether.
  FMarker = 0;
}

// Removes links whose AppendSerial lies above the mark: with serials 1, 2, 3 and mark 1, the links
// 3 and 2 go. Running from the end keeps the positions still to be visited unchanged.
void TTdbAdlModel::RemoveTemporaryStaticLinks() {
  // By identity: a link removed meanwhile (a closed relation) must not make
  // an older link go in its place.
  for (size_t i = FStaticLinks.size(); i-- > 0;)
    if (FStaticLinks[i]->AppendSerial > FMarker) Erase(i);
}

void TTdbAdlModel::ClearStaticLinks() {
  RemoveTemporaryStaticLinks();
  // Erase has reported the appended links already, so a further change is reported just for links
  // that are left.
  if (!FStaticLinks.empty()) InputsChanged(false);
  FStaticLinks.clear();
  FAppender = 0;
}

void TTdbAdlModel::DeleteStaticLinks(TTdbRltnIdx RltnIdx) {
  for (size_t i = FStaticLinks.size(); i-- > 0;)
    if (FStaticLinks[i]->LeftRltnIdx == RltnIdx || FStaticLinks[i]->RightRltnIdx == RltnIdx)
      Erase(i);
  // A join in the tree refers to its link by position in the list. The removals may have shifted
  // these positions, so the tree has to be rebuilt.
  Recalc();
}

void TTdbAdlModel::RemoveBrokenStaticLinks() {
  for (size_t i = FStaticLinks.size(); i-- > 0;)
    if (!FCatalog.IsValidRltnIdx(FStaticLinks[i]->LeftRltnIdx) ||
        !FCatalog.IsValidRltnIdx(FStaticLinks[i]->RightRltnIdx))
      Erase(i);
}

// Links count from 1, as in TryJoin and in the link data of a join; 0 and numbers past the end
// give null. The model keeps ownership, and the pointer holds until the link is removed.
PStaticLink TTdbAdlModel::GetStaticLink(int32_t Index) const {
  if (Index < 1 || Index > LinkCount()) return nullptr;
  return FStaticLinks[static_cast<size_t>(Index - 1)].get();
}

// Writes a link as $A[x]=$B[y]. The text is empty for an unknown number or if one of the relations
// no longer exists.
std::u16string TTdbAdlModel::GetStaticLinkStr(int32_t Index) const {
  const TStaticLink* link = GetStaticLink(Index);
  if (link == nullptr) return {};
  TTdbRelation* left = RelationOf(link->LeftRltnIdx);
  TTdbRelation* right = RelationOf(link->RightRltnIdx);
  if (left == nullptr || right == nullptr) return {};
  return Format(u"$%s[%s]=$%s[%s]",
                {FormatArg(left->Name()), FormatArg(Readable(*left, *link->LeftIndexDef)),
                 FormatArg(right->Name()), FormatArg(Readable(*right, *link->RightIndexDef))});
}

// ---------------------------------------------------------------------------
// The tree.

TTdbRelation* TTdbAdlModel::RelationOf(TTdbRltnIdx RltnIdx) const {
  return RltnIdx >= 1 && RltnIdx <= kTdbMaxRltnIdx ? FCatalog.GetRelation(RltnIdx) : nullptr;
}

bool TTdbAdlModel::IsVirtual(TTdbRltnIdx RltnIdx) const {
  return dynamic_cast<TTdbVirtualRelation*>(RelationOf(RltnIdx)) != nullptr;
}

// FModel is indexed by relation number and its place 0 stays unused. Before the first Recalc it is
// empty, and the getters below then answer with their defaults.
const TTdbAdlModel::TEntry* TTdbAdlModel::Entry(TTdbRltnIdx RltnIdx) const {
  if (RltnIdx < 1 || static_cast<size_t>(RltnIdx) >= FModel.size()) return nullptr;
  return &FModel[static_cast<size_t>(RltnIdx)];
}

// The result 0 means no parent, be it the primary relation, one not attached or an unknown number.
TTdbRltnIdx TTdbAdlModel::GetParentRltnIdx(TTdbRltnIdx RltnIdx) const {
  const TEntry* entry = Entry(RltnIdx);
  return entry != nullptr ? entry->Parent : TTdbRltnIdx{0};
}

TTdbAdlLinkType TTdbAdlModel::GetLinkType(TTdbRltnIdx RltnIdx) const {
  const TEntry* entry = Entry(RltnIdx);
  return entry != nullptr ? entry->LinkType : ltNone;
}

int16_t TTdbAdlModel::GetLinkData(TTdbRltnIdx RltnIdx) const {
  const TEntry* entry = Entry(RltnIdx);
  return entry != nullptr ? entry->LinkData : int16_t{0};
}

int16_t TTdbAdlModel::SetPrimaryRltnIdx(TTdbRltnIdx RltnIdx) {
  FPrimaryRltnIdx = RltnIdx;
  return Recalc();
}

int16_t TTdbAdlModel::SetOuterRelations(TTdbRltnIdxSet& OuterRelations) {
  FShowFiles = OuterRelations;
  InputsChanged(false);
  return Recalc();
}

// Enters a relation below its parent and moves it from pending to active. As the passes attach
// pending relations, the first link to reach one wins. LinkData depends on the type: the link's
// number for ltJoin, a column of the child for ltLink, a column of the parent for ltBackLink.
void TTdbAdlModel::Attach(TTdbRltnIdx Child, TTdbRltnIdx Parent, TTdbAdlLinkType LinkType,
                          int16_t LinkData) {
  FModel[static_cast<size_t>(Child)] = TEntry{Parent, LinkType, LinkData};
  TdbExcludeRltnIdx(FPending, Child);
  TdbIncludeRltnIdx(FActiveRelations, Child);
}

// Builds the whole tree anew. Earlier steps take precedence, since an attached relation is no
// longer pending: static links, then the walks from the primary, then link columns of the
// relations left over.
int16_t TTdbAdlModel::Recalc() {
  TdbClearRltnIdxSet(FActiveRelations);
  TdbClearRltnIdxSet(FPending);
  TdbClearRltnIdxSet(FVirtual);
  const TTdbRltnIdx maxRltnIdx = FCatalog.MaxRltnIdx();
  FModel.assign(static_cast<size_t>(maxRltnIdx) + 1, TEntry{});
  for (TTdbRltnIdx i = 1; i <= maxRltnIdx; ++i) {
    if (i == FPrimaryRltnIdx || !FCatalog.IsActiveRltnIdx(i)) continue;
    // Virtual relations are kept apart, so that the ordinary ones are placed first.
    TdbIncludeRltnIdx(IsVirtual(i) ? FVirtual : FPending, i);
  }
  if (FPrimaryRltnIdx > 0) TdbIncludeRltnIdx(FActiveRelations, FPrimaryRltnIdx);
  for (auto& link : FStaticLinks)
    link->Untested = true;

  StaticLinkPass();
  TTdbRelation* primary = RelationOf(FPrimaryRltnIdx);
  // Without an ordinary primary relation the tree consists of what the static links gave, and the
  // steps below are left out.
  if (primary == nullptr || IsVirtual(FPrimaryRltnIdx)) return 0;
  // The order matters because both walks draw on the same pending relations: a relation file
  // follows its link columns first, other tables their relation columns.
  if (primary->IsRelFile) {
    BackLinkWalk(FPrimaryRltnIdx);
    RelationTableWalk(FPrimaryRltnIdx);
  } else {
    RelationTableWalk(FPrimaryRltnIdx);
    BackLinkWalk(FPrimaryRltnIdx);
  }
  // From here on the virtual relations can be attached too. FVirtual must be emptied, as
  // StaticLinkPass passes over links to its members.
  TdbRltnIdxSetUnion(FPending, FVirtual);
  TdbClearRltnIdxSet(FVirtual);
  StaticLinkPass();
  // Links straight to the primary relation go before links to any other active one.
  LinkColumnPass(true);
  LinkColumnPass(false);
  // The passes before may have made relations active that a static link was waiting for.
  StaticLinkPass();

  // A shown relation needs its parents shown as well. One run may not be enough: if 3 hangs below
  // 5, 5 below 2 and 2 below 1, the first run adds 5 and 2, but has passed 2 by then, so 1 is
  // added in the second.
  for (bool changed = true; changed;) {
    changed = false;
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      if (!TdbRltnIdxInSet(FShowFiles, i)) continue;
      const TTdbRltnIdx parent = GetParentRltnIdx(i);
      if (parent > 0 && !TdbRltnIdxInSet(FShowFiles, parent)) {
        TdbIncludeRltnIdx(FShowFiles, parent);
        InputsChanged(false);
        changed = true;
      }
    }
  }
  return 0;
}

// Tries one direction of a link: the child must be pending and the other side active. True means
// that the link applied, even if no index was found and nothing was attached; the link is then not
// tried again in this Recalc.
bool TTdbAdlModel::TryJoin(int32_t LinkNo, bool LeftIsChild) {
  TStaticLink& link = *FStaticLinks[static_cast<size_t>(LinkNo - 1)];
  const TTdbRltnIdx child = LeftIsChild ? link.LeftRltnIdx : link.RightRltnIdx;
  const TTdbRltnIdx other = LeftIsChild ? link.RightRltnIdx : link.LeftRltnIdx;
  if (!TdbRltnIdxInSet(FPending, child) || !TdbRltnIdxInSet(FActiveRelations, other)) return false;
  TTdbRelation* relation = RelationOf(child);
  const TTdbSortDef& def = LeftIsChild ? *link.LeftIndexDef : *link.RightIndexDef;
  bool reverse = false;
  const TTdbSortNo no =
      relation->FindIndex(def, TdbOptionBit(tifoCreate) | TdbOptionBit(tifoNoReverse), reverse);
  if (no >= 0) Attach(child, other, ltJoin, static_cast<int16_t>(LinkNo));
  return true;
}

void TTdbAdlModel::StaticLinkPass() {
  if (FStaticLinks.empty()) return;
  int32_t registered = 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (FCatalog.IsValidRltnIdx(i)) ++registered;
  bool handled = true;
  // A link may have to wait for another. With primary A and the links A=B and B=C, the first round
  // reaches B=C too early and attaches B, and the second attaches C. The bound is the number of
  // relations, and a round without success ends the loop early.
  for (int32_t round = 0; round < registered && handled && !TdbIsEmptyRltnIdxSet(FPending);
       ++round) {
    handled = false;
    // Runs from the newest link to the oldest, so when two links could attach the same relation in
    // a round, the newer one does.
    for (int32_t n = LinkCount(); n >= 1; --n) {
      TStaticLink& link = *FStaticLinks[static_cast<size_t>(n - 1)];
      if (!link.Untested || TdbRltnIdxInSet(FVirtual, link.LeftRltnIdx) ||
          TdbRltnIdxInSet(FVirtual, link.RightRltnIdx))
        continue;
      if (TryJoin(n, true) || TryJoin(n, false)) {
        link.Untested = false;
        handled = true;
      }
    }
  }
}

// Handles relation columns, which name a table between R and a further one. The middle table h
// goes below R by its column 1, and v goes below h by column 2 of h.
void TTdbAdlModel::RelationTableWalk(TTdbRltnIdx R) {
  TTdbRelation* relation = RelationOf(R);
  if (TdbIsEmptyRltnIdxSet(FPending) || relation == nullptr || !relation->HasLinkField) return;
  std::vector<TTdbRltnIdx> remembered;
  for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
    const TTdbAdlColumnDef* column = AdlColumn(*relation, col, kTdbColRelation);
    if (column == nullptr) continue;
    const TTdbRltnIdx h = column->LinkedRltnIdx();
    const TTdbRltnIdx v = column->RelatedRltnIdx();
    // Both must still be pending; if one has a place already, the column is passed over as a
    // whole.
    if (h == 0 || v == 0 || !TdbRltnIdxInSet(FPending, h) || !TdbRltnIdxInSet(FPending, v))
      continue;
    Attach(h, R, ltLink, 1);
    Attach(v, h, ltBackLink, 2);
    remembered.push_back(v);
  }
  // Goes deeper only after all columns of R are done, so that relations R names itself are not
  // claimed from further down. The recursion ends because each step has taken relations out of the
  // pending set.
  for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
    if (TdbIsEmptyRltnIdxSet(FPending)) break;
    RelationTableWalk(*it);
    BackLinkWalk(*it);
  }
}

// Follows the link columns of R to the tables they point at and puts these below R. The column
// number kept is one of R, the parent.
void TTdbAdlModel::BackLinkWalk(TTdbRltnIdx R) {
  TTdbRelation* relation = RelationOf(R);
  if (TdbIsEmptyRltnIdxSet(FPending) || relation == nullptr || !relation->HasLinkField) return;
  std::vector<TTdbRltnIdx> remembered;
  for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
    const TTdbAdlColumnDef* column = AdlColumn(*relation, col, kTdbColLink);
    if (column == nullptr) continue;
    const TTdbRltnIdx target = column->LinkedRltnIdx();
    if (!TdbRltnIdxInSet(FPending, target)) continue;
    Attach(target, R, ltBackLink, col);
    remembered.push_back(target);
  }
  for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
    if (TdbIsEmptyRltnIdxSet(FPending)) break;
    RelationTableWalk(*it);
    BackLinkWalk(*it);
  }
}

// Works in the opposite direction to BackLinkWalk: a pending relation whose own link column points
// at an active one becomes its child. It repeats as long as something was attached, because a new
// member of the tree can be the target of others.
void TTdbAdlModel::LinkColumnPass(bool TowardPrimaryOnly) {
  for (bool attached = true; attached;) {
    attached = false;
    for (TTdbRltnIdx r = 1; r <= kTdbMaxRltnIdx; ++r) {
      if (TdbIsEmptyRltnIdxSet(FPending)) return;
      if (!TdbRltnIdxInSet(FPending, r) || IsVirtual(r)) continue;
      TTdbRelation* relation = RelationOf(r);
      if (relation == nullptr || !relation->HasLinkField) continue;
      for (int16_t col = 1; col <= relation->ColumnCount(); ++col) {
        const TTdbAdlColumnDef* column = AdlColumn(*relation, col, kTdbColLink);
        if (column == nullptr || (column->Options() & kNoAutomaticLink) != 0) continue;
        const TTdbRltnIdx target = column->LinkedRltnIdx();
        const bool reaches = TowardPrimaryOnly ? target == FPrimaryRltnIdx && target > 0
                                               : TdbRltnIdxInSet(FActiveRelations, target);
        // Once r has a parent, its remaining link columns are passed over. A link column without
        // an index is no use either, as the child's records are found through it.
        if (!reaches || GetParentRltnIdx(r) != 0 || column->LinkIndexNo() < 0) continue;
        Attach(r, target, ltLink, col);
        attached = true;
        // The new member is followed at once, so its own links come before those of relations with
        // higher numbers.
        RelationTableWalk(r);
        BackLinkWalk(r);
        if (TdbIsEmptyRltnIdxSet(FPending)) return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Link indexes.

int16_t TTdbAdlModel::GetOwnLinkIndexNo(TTdbRltnIdx RltnIdx) {
  // Gives the index by which the records of a child are found for a record of its parent, or -1 if
  // there is none.
  TTdbRelation* relation = RelationOf(RltnIdx);
  if (relation == nullptr) return -1;
  const int16_t data = GetLinkData(RltnIdx);
  switch (GetLinkType(RltnIdx)) {
    case ltJoin: {
      const TStaticLink* link = GetStaticLink(data);
      if (link == nullptr) return -1;
      const TTdbSortDef& def =
          link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef;
      bool reverse = false;
      // Searches with the same options as TryJoin did when it attached the relation.
      return relation->FindIndex(def, TdbOptionBit(tifoCreate) | TdbOptionBit(tifoNoReverse),
                                 reverse);
    }
    case ltLink: {
      const TTdbAdlColumnDef* column = AdlColumn(*relation, data, kTdbColLink);
      return column != nullptr ? column->LinkIndexNo() : int16_t{-1};
    }
    case ltBackLink:
      // The record-id index, which carries the ids a parent's link holds.
      return relation->InrIndexNo();
    case ltNone:
      break;
  }
  return -1;
}

// Returns the definition of the child's side as a copy that the caller owns. The result is not
// null: without a link or a usable index it is an empty definition.
std::unique_ptr<TTdbSortDef> TTdbAdlModel::GetOwnLinkIndexVector(TTdbRltnIdx RltnIdx) {
  TTdbRelation* relation = RelationOf(RltnIdx);
  const int16_t data = GetLinkData(RltnIdx);
  const auto copyOfIndex = [relation](int16_t IndexNo) -> std::unique_ptr<TTdbSortDef> {
    // The index must be open before its definition can be read.
    if (IndexNo < 0 || !relation->CheckIndexOpen(static_cast<TTdbIndexNo>(IndexNo), false))
      return nullptr;
    const TTdbSortDef* def = relation->GetIndexFile(static_cast<TTdbIndexNo>(IndexNo))->IndexDef();
    return def != nullptr ? std::make_unique<TTdbSortDef>(*def) : nullptr;
  };
  std::unique_ptr<TTdbSortDef> result;
  if (relation != nullptr) {
    switch (GetLinkType(RltnIdx)) {
      case ltJoin:
        if (const TStaticLink* link = GetStaticLink(data))
          result = std::make_unique<TTdbSortDef>(
              link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef);
        break;
      case ltLink:
        if (const TTdbAdlColumnDef* column = AdlColumn(*relation, data, kTdbColLink))
          result = copyOfIndex(column->LinkIndexNo());
        break;
      case ltBackLink:
        result = copyOfIndex(relation->InrIndexNo());
        break;
      case ltNone:
        break;
    }
  }
  if (!result) result = std::make_unique<TTdbSortDef>(u"OwnLinkSortDef");
  return result;
}

// The mirror of GetOwnLinkIndexVector for the parent's side: for a join it takes the opposite side
// of the link, and for a link column the parent's record id index.
std::unique_ptr<TTdbSortDef> TTdbAdlModel::GetParentLinkIndexVector(TTdbRltnIdx RltnIdx) {
  const TTdbRltnIdx parentIdx = GetParentRltnIdx(RltnIdx);
  TTdbRelation* parent = RelationOf(parentIdx);
  const int16_t data = GetLinkData(RltnIdx);
  std::unique_ptr<TTdbSortDef> result;
  if (parent != nullptr) {
    switch (GetLinkType(RltnIdx)) {
      case ltJoin:
        if (const TStaticLink* link = GetStaticLink(data))
          result = std::make_unique<TTdbSortDef>(
              link->LeftRltnIdx == RltnIdx ? *link->RightIndexDef : *link->LeftIndexDef);
        break;
      case ltLink: {
        const TTdbIndexNo no = parent->InrIndexNo();
        if (no >= 0 && parent->CheckIndexOpen(no, false))
          if (const TTdbSortDef* def = parent->GetIndexFile(no)->IndexDef())
            result = std::make_unique<TTdbSortDef>(*def);
        break;
      }
      case ltBackLink: {
        // The parent's link column holds the value itself, so no index of the parent is consulted;
        // a definition with this one column is put together from its type and size.
        result = std::make_unique<TTdbSortDef>(u"ParentBackLinkSortDef", u"", false, false);
        result->SetIsVarSize(false);
        TTdbSortLevel level;
        level.ColumnNo = data;
        level.Type = static_cast<uint8_t>(parent->GetDataType(data));
        level.Size = parent->GetFieldSize(data);
        result->AddLevel(level);
        result->SetSize(4 + level.Size);
        break;
      }
      case ltNone:
        break;
    }
  }
  if (!result) result = std::make_unique<TTdbSortDef>(u"ParentLinkSortDef");
  return result;
}

// The two methods below ask this first, because the definition getters would answer a missing
// index with an empty definition instead of an error.
int16_t TTdbAdlModel::CheckOwnIndex(TTdbRltnIdx RltnIdx) {
  const int16_t no = GetOwnLinkIndexNo(RltnIdx);
  TTdbRelation* relation = RelationOf(RltnIdx);
  if (no < 0 || relation == nullptr ||
      !relation->CheckIndexOpen(static_cast<TTdbIndexNo>(no), false))
    return TdbFailure(kTdbeIndexCorrupt);
  return 0;
}

// Returns 1 with the text, 0 if ParentRltnIdx is not the direct parent, or a negative code if the
// child's index cannot be used.
int16_t TTdbAdlModel::GetChildIndexDesc(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                                        std::u16string& ChildIndexSpec) {
  ChildIndexSpec.clear();
  if (ParentRltnIdx < 1 || GetParentRltnIdx(RltnIdx) != ParentRltnIdx) return 0;
  if (CheckOwnIndex(RltnIdx) < 0) return TdbFailure(kTdbeIndexCorrupt);
  ChildIndexSpec = Readable(*RelationOf(RltnIdx), *GetOwnLinkIndexVector(RltnIdx));
  return 1;
}

int16_t TTdbAdlModel::GetParentIndexDesc(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                                         std::u16string& ParentIndexSpec) {
  ParentIndexSpec.clear();
  if (ParentRltnIdx < 1 || GetParentRltnIdx(RltnIdx) != ParentRltnIdx) return 0;
  // It is the child's index that is tested here too: without it the link cannot be followed,
  // whatever the parent's side looks like.
  if (CheckOwnIndex(RltnIdx) < 0) return TdbFailure(kTdbeIndexCorrupt);
  ParentIndexSpec = Readable(*RelationOf(ParentRltnIdx), *GetParentLinkIndexVector(RltnIdx));
  return 1;
}

// Composes the link with the child on the left, as in " B[y]= A[x]". The result is 0 both on
// success and when the two are not child and parent; in the latter case EquateJoinStr stays empty.
int16_t TTdbAdlModel::GetEquateJoinStr(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                                       std::u16string& EquateJoinStr) {
  EquateJoinStr.clear();
  std::u16string own, parent;
  int16_t result = GetChildIndexDesc(RltnIdx, ParentRltnIdx, own);
  if (result <= 0) return result;
  result = GetParentIndexDesc(RltnIdx, ParentRltnIdx, parent);
  if (result <= 0) return result;
  EquateJoinStr = u" " + RelationOf(RltnIdx)->Name() + u"[" + own + u"]= " +
                  RelationOf(ParentRltnIdx)->Name() + u"[" + parent + u"]";
  return 0;
}

}  // namespace tdb
