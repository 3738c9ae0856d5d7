/*
 * Implements the alias's own open and close and its relay of change notices. Construction enters
 * the alias in the base's accessor list. DoOpen then takes a snapshot of the base's schema, and a
 * notice from the base arrives at one of the listener methods below, which repeats it to the
 * alias's accessors.
 */
#include "engine/tables/TdbAliasRelation.h"

#include <algorithm>
#include "engine/core/TdbErrorCodes.h"

namespace tdb {

TTdbVirtualRelation::TTdbVirtualRelation(TTdbServices& Services, std::u16string Name,
                                         TTdbRelation& BaseRelation)
    : TTdbRelation(Services), FName(std::move(Name)), FBaseRelation(&BaseRelation) {
  FBaseRelation->AddAccessor(this);
}

TTdbVirtualRelation::~TTdbVirtualRelation() {
  // The base holds a bare pointer to this object, so it must go before the alias does.
  FBaseRelation->RemoveAccessor(this);
}

int16_t TTdbVirtualRelation::InitIndex(std::u16string_view, const TTdbSortDef*) {
  return TdbFailure(kTdbeCommandNotAllowedHere);
}

int16_t TTdbVirtualRelation::Setup(bool) {
  return 0;
}

int16_t TTdbVirtualRelation::Close() {
  const int16_t result = TTdbRelation::Close();
  // After a failed close the flag stays set and Active() still answers true.
  if (result == 0) FIsOpen = false;
  return result;
}

int16_t TTdbVirtualRelation::DoOpen(bool) {
  // Emptied first, or opening again would append a second set of columns.
  FColumnDefs.Clear();
  for (const TTdbColumnDef* def : FBaseRelation->ColumnDefs())
    FColumnDefs.Add(def->Clone());
  FRights = FBaseRelation->Rights();
  FRecordIdFieldNo = FBaseRelation->RecordIdFieldNo();
  FIdIndexNo = FBaseRelation->IdIndexNo();
  FInrIndexNo = FBaseRelation->InrIndexNo();
  FPrimIndexNo = FBaseRelation->PrimIndexNo();
  // RecordSize() asks the base. A negative size counts as 0, since -1 cast to size_t would request
  // an enormous buffer.
  FRecBuffer.assign(static_cast<size_t>(std::max<int32_t>(RecordSize(), 0)), 0);
  FIsOpen = true;
  return 0;
}

std::u16string TTdbVirtualRelation::GetTag() {
  return u"VirtualRelation_" + FStdName;
}

// Passed on whatever the alias's own notification state: the base already
// decided that this change is to be told.

void TTdbVirtualRelation::RecordMoved(int32_t RecNo, int32_t FromRecNo) {
  ForEachAccessor([&](IRelationListener& L) { L.RecordMoved(RecNo, FromRecNo); });
}

void TTdbVirtualRelation::RecordChanged(int32_t RecNo) {
  ForEachAccessor([&](IRelationListener& L) { L.RecordChanged(RecNo); });
}

void TTdbVirtualRelation::TableChanged() {
  ForEachAccessor([](IRelationListener& L) { L.TableChanged(); });
}

void TTdbVirtualRelation::TableCleared() {
  ForEachAccessor([](IRelationListener& L) { L.TableCleared(); });
}

void TTdbVirtualRelation::IsIndexUsed(TTdbIndexNo IndexNo, bool& CanDelete) {
  // All listeners share one CanDelete, so each sees what earlier ones left in it.
  ForEachAccessor([&](IRelationListener& L) { L.IsIndexUsed(IndexNo, CanDelete); });
}

void TTdbVirtualRelation::IndexRemoved(TTdbIndexNo IndexNo) {
  ForEachAccessor([&](IRelationListener& L) { L.IndexRemoved(IndexNo); });
}

bool TTdbVirtualRelation::IsRecordEdited(int32_t RecNo) {
  bool edited = false;
  // The loop cannot stop early; the || skips the remaining calls instead.
  ForEachAccessor([&](IRelationListener& L) { edited = edited || L.IsRecordEdited(RecNo); });
  return edited;
}

}  // namespace tdb
