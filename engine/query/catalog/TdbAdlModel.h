// The automatic data-link model of a catalog. Starting from a primary
// relation it hangs the other open relations into a tree: each connected
// relation gets one parent and one way of reaching it, an equate join (a
// static link), a link column of its own that points to the parent, or a
// link column of the parent that points to it. Cursors build their detail
// lists and the plan of the links from that tree.
//
// Link text: "Table[columns]=Table[columns]", read with the procedural
// language's scanner. Static links live until removed; AppendStaticLink
// and MarkStaticLinks / ReleaseLinks let an operation add links and take
// exactly those away again, also when links were removed in between.
//
// The input serial names the inputs of the tree that outlive one operation:
// the links, the outer relations and the catalog's relations. Every change
// of them gives a new serial; an operation that saves the links, appends
// its own and restores them gets the saved serial back, so that a cursor
// can keep what it derived from the tree for as long as the serial holds.
//
// The tree holds from one Recalc to the next. Its shape depends on the
// order of Recalc's passes: equate joins first, then the relation-table
// and back-link walks from the primary, then the link columns toward the
// primary and toward any connected relation, then the joins once more.
//
// Threads: the session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"

namespace tdb {

class TTdbCatalog;
class TTdbSortDef;
class TTdbRelation;

enum TTdbAdlLinkType : uint8_t { ltNone, ltJoin, ltLink, ltBackLink };

struct TStaticLink {
  TStaticLink();
  ~TStaticLink();
  bool Untested = true;
  TTdbRltnIdx LeftRltnIdx = 0;
  TTdbRltnIdx RightRltnIdx = 0;
  std::unique_ptr<TTdbSortDef> LeftIndexDef;
  std::unique_ptr<TTdbSortDef> RightIndexDef;
  // 0 for a link set for good; else the serial AppendStaticLink gave it.
  int32_t AppendSerial = 0;
};
using PStaticLink = TStaticLink*;

class TTdbAdlModel {
 public:
  static constexpr int32_t kMaxStaticLinks = 254;

  explicit TTdbAdlModel(TTdbCatalog& Catalog);
  ~TTdbAdlModel();
  TTdbAdlModel(const TTdbAdlModel&) = delete;
  TTdbAdlModel& operator=(const TTdbAdlModel&) = delete;

  // ---- Static links.

  // Parses and checks StaticLink; unless Test, appends it and recalculates.
  // 0, -99 with 254 links already, -146 for an incompatible column pair,
  // or the parser's error (recorded as last error).
  int16_t SetStaticLink(std::u16string_view StaticLink, bool Test);
  // SetStaticLink(StaticLink, false); the link counts as appended.
  int16_t AppendStaticLink(std::u16string_view StaticLink);
  // The same for open relations given by index, whose names need not be
  // identifiers (relation tables): the column lists of both sides.
  int16_t AppendStaticLink(TTdbRltnIdx LeftRltnIdx, std::u16string_view LeftColumns,
                           TTdbRltnIdx RightRltnIdx, std::u16string_view RightColumns);
  // A mark for ReleaseLinks: links appended later go with it.
  int32_t MarkStaticLinks() const { return FAppendSerial; }
  // The links, the primary relation and the input serial of now, for
  // RestoreLinks.
  struct TSavedLinks {
    int32_t Mark = 0;
    TTdbRltnIdx Primary = 0;
    uint64_t Serial = 0;
    uint64_t Source = 0;
  };
  TSavedLinks SaveLinks() const;
  // Releases the links appended since Saved and sets its primary relation
  // again; the input serial is the saved one when nothing else changed.
  void RestoreLinks(const TSavedLinks& Saved);
  // Removes exactly the links appended after mark M that are still there.
  void ReleaseLinks(int32_t M);
  // Removes the appended links younger than FMarker.
  void RemoveTemporaryStaticLinks();
  void ClearStaticLinks();
  // Frees every link naming RltnIdx on either side, then recalculates.
  void DeleteStaticLinks(TTdbRltnIdx RltnIdx);
  // Frees every link whose relations are no longer registered; no
  // recalculation.
  void RemoveBrokenStaticLinks();
  // From 1; nullptr outside 1..LinkCount().
  PStaticLink GetStaticLink(int32_t Index) const;
  // "$left[spec]=$right[spec]" with readable specifications; empty outside
  // 1..LinkCount().
  std::u16string GetStaticLinkStr(int32_t Index) const;
  int32_t LinkCount() const { return static_cast<int32_t>(FStaticLinks.size()); }
  // Links appended and not removed yet.
  int32_t AppendedCount() const { return FAppender; }

  // ---- The tree.

  TTdbRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  int16_t SetPrimaryRltnIdx(TTdbRltnIdx RltnIdx);
  const TTdbRltnIdxSet& OuterRelations() const { return FShowFiles; }
  int16_t SetOuterRelations(TTdbRltnIdxSet& OuterRelations);
  const TTdbRltnIdxSet& ActiveRelations() const { return FActiveRelations; }
  // Rebuilds the tree; 0.
  int16_t Recalc();
  // Changes with every change of the inputs of the tree (see above).
  uint64_t InputSerial() const { return FInputSerial; }
  // The catalog registered, freed or moved a relation.
  void RelationsChanged() { InputsChanged(false); }

  TTdbRltnIdx GetParentRltnIdx(TTdbRltnIdx RltnIdx) const;
  TTdbAdlLinkType GetLinkType(TTdbRltnIdx RltnIdx) const;
  int16_t GetLinkData(TTdbRltnIdx RltnIdx) const;

  // The index of RltnIdx that carries its link to its parent (created for
  // a join when missing); -1 when there is none.
  int16_t GetOwnLinkIndexNo(TTdbRltnIdx RltnIdx);
  // New definitions: the relation's side of the link and the parent's.
  std::unique_ptr<TTdbSortDef> GetOwnLinkIndexVector(TTdbRltnIdx RltnIdx);
  std::unique_ptr<TTdbSortDef> GetParentLinkIndexVector(TTdbRltnIdx RltnIdx);
  // 0 with an empty text when ParentRltnIdx is not RltnIdx's parent, -95
  // when the own link index does not open, else 1 with the readable
  // description of the own (child) or the parent's vector.
  int16_t GetChildIndexDesc(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                            std::u16string& ChildIndexSpec);
  int16_t GetParentIndexDesc(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                             std::u16string& ParentIndexSpec);
  // " child[spec]= parent[spec]" and 0, with the checks above.
  int16_t GetEquateJoinStr(TTdbRltnIdx RltnIdx, TTdbRltnIdx ParentRltnIdx,
                           std::u16string& EquateJoinStr);

 private:
  struct TEntry {
    TTdbRltnIdx Parent = 0;
    TTdbAdlLinkType LinkType = ltNone;
    int16_t LinkData = 0;
  };

  TTdbRelation* RelationOf(TTdbRltnIdx RltnIdx) const;
  bool IsVirtual(TTdbRltnIdx RltnIdx) const;
  const TEntry* Entry(TTdbRltnIdx RltnIdx) const;
  void Attach(TTdbRltnIdx Child, TTdbRltnIdx Parent, TTdbAdlLinkType LinkType, int16_t LinkData);
  void StaticLinkPass();
  // The try of one side of link LinkNo as child: whether it was handled.
  bool TryJoin(int32_t LinkNo, bool LeftIsChild);
  void RelationTableWalk(TTdbRltnIdx R);
  void BackLinkWalk(TTdbRltnIdx R);
  void LinkColumnPass(bool TowardPrimaryOnly);
  // Own and parent vectors, and whether the own index opens: -95 or 0.
  int16_t CheckOwnIndex(TTdbRltnIdx RltnIdx);
  void Erase(size_t Position);
  // Parses StaticLink and adds it through AddLink.
  int16_t ParseAndAdd(std::u16string_view StaticLink, bool Test);
  // A new input serial; Appended for a link appended by an operation.
  void InputsChanged(bool Appended);
  // Checks the column types of both sides and, unless Test, appends the
  // link and recalculates. 0 or -146 (Text recorded).
  int16_t AddLink(std::unique_ptr<TStaticLink> Link, std::u16string_view Text, bool Test);

  TTdbCatalog& FCatalog;
  TTdbRltnIdx FPrimaryRltnIdx = 0;
  TTdbRltnIdxSet FShowFiles{};
  std::vector<std::unique_ptr<TStaticLink>> FStaticLinks;
  int32_t FAppender = 0;
  int32_t FMarker = 0;
  int32_t FAppendSerial = 0;
  std::vector<TEntry> FModel;  // by relation index
  TTdbRltnIdxSet FActiveRelations{};
  TTdbRltnIdxSet FPending{};
  TTdbRltnIdxSet FVirtual{};
  uint64_t FInputSerial = 0;
  uint64_t FSerialSource = 0;
  // FSerialSource at the last change other than an appended link.
  uint64_t FOtherChangeSource = 0;
};

}  // namespace tdb
