// Link and relation fields of the data set: link texts resolved to record
// ids, and the lists of relation fields kept per buffer and written back
// through the relation tables on post.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbResultCodes.h"
#include "platform/dataset/Fields.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

constexpr int16_t kLinkTextLength = 255;
constexpr uint8_t kNullByteOption = 8;

}  // namespace

// ---- TRelations

void TRelations::Clear() {
  for (auto& entry : FRelationList)
    entry.reset();
}

void TRelations::SetLink(int32_t Index, int32_t ARecordId, std::u16string_view AIndication) {
  if (Index < 0) return;
  if (FRelationList.size() <= static_cast<size_t>(Index))
    FRelationList.resize(static_cast<size_t>(Index) + 1);
  auto& entry = FRelationList[static_cast<size_t>(Index)];
  if (!entry) entry = std::make_unique<TRelation>();
  entry->NewRecordId = ARecordId;
  entry->Indication = AIndication;
}

void TRelations::RemoveAllLinks() {
  for (auto& entry : FRelationList)
    if (entry) entry->NewRecordId = 0;
}

std::u16string TRelations::Text() const {
  std::u16string text;
  for (const auto& entry : FRelationList) {
    if (!entry || entry->NewRecordId <= 0 || entry->Indication.empty()) continue;
    if (!text.empty()) text += u'/';
    text += entry->Indication;
  }
  return text;
}

// ---- Link texts

bool TTdbDataSet::LinkText(int16_t Handle, int16_t FieldNo, int32_t RecordId,
                           std::u16string& Text) {
  std::vector<char16_t> buffer(kLinkTextLength + 1);
  const int16_t result =
      TdbTableGetLinkInfo1(Handle, FieldNo, RecordId, buffer, kLinkTextLength).Value();
  if (result == kTdbrUnknownColumn.Value()) {
    Text = u"(" + dwIntToStr(RecordId) + u")";
    return true;
  }
  if (result < 0) return false;
  Text = buffer.data();
  return true;
}

int32_t TTdbDataSet::ResolveLink(const db::TField& Field, std::u16string_view Text, bool& Cancel) {
  const auto fieldNo = static_cast<int16_t>(Field.FieldNo());
  int16_t matchKind = 0;
  int32_t id = TdbTableFindLinkedRecordId(FTableHdl, fieldNo, Text, matchKind);
  if (id < 0 && id != kTdbrNoSuchRecord.Value()) RaiseError(u"Finding linked record", id);
  if (id < 0) id = 0;
  Cancel = false;
  if (matchKind < 2 || ResolveAlways) {
    Cancel = true;
    if (OnResolveLink) OnResolveLink(*this, fieldNo, Text, id, Cancel);
  }
  return id;
}

// ---- Relation lists

// The cursor over the pairs of a relation field for a buffer's record,
// deleted with the object.
struct TTdbDataSet::TPairsCursor {
  TPairsCursor(TTdbDataSet& DataSet, db::TRecordBuffer Buffer, std::u16string_view FieldName)
      : Handle(TdbTableCreateRelTable(DataSet.FTableHdl,
                                      std::span<const uint8_t>(Buffer, DataSet.FRecordSize),
                                      FieldName)
                   .Value()) {
    if (Handle <= 0) DataSet.RaiseError(u"Creating access to relations", Handle);
  }
  ~TPairsCursor() { TdbTableDelete(Handle); }
  TPairsCursor(const TPairsCursor&) = delete;
  TPairsCursor& operator=(const TPairsCursor&) = delete;
  int16_t Handle;
};

TRelations& TTdbDataSet::RelationsOf(db::TRecordBuffer Buffer, const db::TField& Field) {
  int32_t slot = -1;
  std::memcpy(&slot, Buffer + FRelationsOfs, sizeof slot);
  if (slot < 0 || static_cast<size_t>(slot) >= FRelationInfoList.size() ||
      !FRelationInfoList[static_cast<size_t>(slot)]) {
    const auto free = std::find(FRelationInfoList.begin(), FRelationInfoList.end(), nullptr);
    slot = static_cast<int32_t>(free - FRelationInfoList.begin());
    if (free == FRelationInfoList.end()) FRelationInfoList.resize(FRelationInfoList.size() + 100);
    FRelationInfoList[static_cast<size_t>(slot)] =
        std::make_unique<std::vector<std::unique_ptr<TRelations>>>();
    std::memcpy(Buffer + FRelationsOfs, &slot, sizeof slot);
  }
  auto& lists = *FRelationInfoList[static_cast<size_t>(slot)];
  const auto index = static_cast<size_t>(std::max(Field.FieldNo() - 1, 0));
  if (lists.size() <= index) lists.resize(index + 10);
  if (!lists[index]) {
    lists[index] = std::make_unique<TRelations>();
    LoadRelations(Buffer, Field, *lists[index]);
  }
  return *lists[index];
}

void TTdbDataSet::LoadRelations(db::TRecordBuffer Buffer, const db::TField& Field,
                                TRelations& Relations) {
  // A row not yet stored has no pairs.
  if (RecordNoOf(Buffer) <= 0 || FTableHdl <= 0) return;
  const TPairsCursor cursor(*this, Buffer, Field.FieldName());
  const int16_t pairs = cursor.Handle;
  api::TTdbFieldSpec spec{};
  Check(TdbTableGetFieldSpec(pairs, 2, spec).Value(), u"Creating access to relations");
  const int32_t size = TdbTableGetRecordSize(pairs).Value();
  const auto level = TdbTableGetRltnVersion(pairs).Value();
  std::vector<uint8_t> record(static_cast<size_t>(std::max(size, 0)));
  int32_t index = 0;
  for (int32_t r = TdbTableFirst(pairs); r >= 0; r = TdbTableMoveBy(pairs, 1)) {
    if (TdbTableGetRecord(pairs, record, size) != kTdbrOk) break;
    int32_t id = 0;
    TdbGetFieldLink(record, spec.InternalPosition, spec.InternalSize,
                    (spec.Options & kNullByteOption) != 0, level, id);
    std::u16string text;
    LinkText(pairs, 2, id, text);
    Relations.SetLink(index, id, text);
    Relations.Entries()[static_cast<size_t>(index)]->OldRecordId = id;
    ++index;
  }
}

void TTdbDataSet::WriteRelations() {
  db::TRecordBuffer buffer = ActiveBuffer();
  int32_t slot = -1;
  std::memcpy(&slot, buffer + FRelationsOfs, sizeof slot);
  if (slot < 0 || static_cast<size_t>(slot) >= FRelationInfoList.size() ||
      !FRelationInfoList[static_cast<size_t>(slot)])
    return;
  // The own record id: the automatic-number field of the buffer.
  int32_t ownId = 0;
  for (int32_t i = 0; i < FFieldDefsTdb->Count(); ++i) {
    TTdbFieldDef& def = FFieldDefsTdb->FieldDefs(i);
    if (def.DataTypeTdb() != TTdbDataType::dtAutoInc) continue;
    TdbGetFieldInt32(std::span<const uint8_t>(buffer, FRecordSize), def.BufPosition(),
                     def.BufSize(), (def.Options() & kNullByteOption) != 0,
                     static_cast<int16_t>(FTableLevel), ownId);
    break;
  }
  auto& lists = *FRelationInfoList[static_cast<size_t>(slot)];
  for (size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i]) continue;
    db::TField* field = nullptr;
    for (int32_t f = 0; f < FieldCount() && field == nullptr; ++f)
      if (Fields().Fields(f)->FieldNo() == static_cast<int32_t>(i + 1)) field = Fields().Fields(f);
    if (field == nullptr) continue;
    const TPairsCursor cursor(*this, buffer, field->FieldName());
    const int16_t pairs = cursor.Handle;
    for (auto& entry : lists[i]->Entries()) {
      if (!entry) continue;
      const int16_t result =
          TdbTableChangeRelEntry(pairs, ownId, entry->OldRecordId, entry->NewRecordId).Value();
      if (result < 0 && result != kTdbrNoSuchRecord.Value())
        RaiseError(u"Writing relations", result);
      entry->OldRecordId = entry->NewRecordId;
    }
  }
}

}  // namespace tdb::components
