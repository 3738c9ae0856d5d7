/*
 * Gives TTdbDataSet its field objects and lets a link column be used as a record id as well as
 * text. GetFieldClass hands out factories; the fields they make call back into their data set.
 * Integer access on a link column goes to GetLinkData and SetLinkData, which work on the active
 * record's slot, and blob text goes through CreateBlobStream. A text field whose data set is not a
 * TTdbDataSet, or whose column is no link, keeps the inherited integer conversion.
 */
#include "engine/access/TdbFieldClasses.h"

#include <memory>

#include "engine/access/TdbBlobStream.h"
#include "engine/access/TdbDataSet.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwStreams.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

TTdbDataSet* TdbDataSetOf(const db::TField& Field) {
  return dynamic_cast<TTdbDataSet*>(Field.DataSet());
}

// False also for a field with no data set or with one of another class, so after a true answer
// TdbDataSetOf's result can be used without a null test.
bool IsLinkField(const db::TField& Field) {
  TTdbDataSet* dataSet = TdbDataSetOf(Field);
  TTdbFieldDef* def = dataSet ? dataSet->TdbDefOf(Field) : nullptr;
  return def != nullptr && def->DataTypeTdb() == TTdbDataType::dtLink;
}

template <typename TField>
std::unique_ptr<db::TField> Make() {
  return std::make_unique<TField>();
}

}  // namespace

int32_t TTdbStringField::AsInteger() const {
  if (IsLinkField(*this)) return TdbDataSetOf(*this)->GetLinkData(*this);
  return TStringField::AsInteger();
}

void TTdbStringField::SetAsInteger(int32_t Value) {
  if (IsLinkField(*this)) return TdbDataSetOf(*this)->SetLinkData(*this, Value);
  TStringField::SetAsInteger(Value);
}

int32_t TTdbWideStringField::AsInteger() const {
  if (IsLinkField(*this)) return TdbDataSetOf(*this)->GetLinkData(*this);
  return TWideStringField::AsInteger();
}

void TTdbWideStringField::SetAsInteger(int32_t Value) {
  if (IsLinkField(*this)) return TdbDataSetOf(*this)->SetLinkData(*this, Value);
  TWideStringField::SetAsInteger(Value);
}

void TTdbLargeIntField::SetAsVariant(const db::TVariant& Value) {
  // A clear variant becomes a null field rather than 0. Other values pass as 64-bit integers, so
  // 5000000000 is not cut to 32 bits.
  if (Value.IsClear()) return Clear();
  SetAsLargeInt(Value.AsInt64());
}

std::u16string TTdbBlobField::AsWideString() const {
  if (!DataSet()) return {};
  std::unique_ptr<db::TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TTdbBlobField&>(*this), db::TBlobStreamMode::bmRead);
  auto* blob = dynamic_cast<TTdbBlobStream*>(stream.get());
  // ReadWideString belongs to TTdbBlobStream; with another stream, or none, the inherited
  // conversion answers.
  if (!blob) return TBlobField::AsWideString();
  std::u16string text;
  blob->ReadWideString(text, blob->Size());
  return text;
}

void TTdbBlobField::SetAsWideString(std::u16string_view Value) {
  if (!DataSet()) return TBlobField::SetAsWideString(Value);
  std::unique_ptr<db::TStream> stream =
      DataSet()->CreateBlobStream(*this, db::TBlobStreamMode::bmWrite);
  if (stream && !Value.empty())
    stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size() * sizeof(char16_t)));
}

void TTdbBlobField::SetAsVariant(const db::TVariant& Value) {
  // Only string variants take the UTF-16 path through the blob stream.
  if (Value.VarType() == db::TVarType::varString) return SetAsWideString(Value.AsString());
  TBlobField::SetAsVariant(Value);
}

// ---- The data set's side.

db::TFieldClass TTdbDataSet::GetFieldClass(db::TFieldType FieldType) {
  switch (FieldType) {
    case db::TFieldType::ftString:
      return &Make<TTdbStringField>;
    case db::TFieldType::ftBlob:
      return &Make<TTdbBlobField>;
    case db::TFieldType::ftWideString:
      return &Make<TTdbWideStringField>;
    case db::TFieldType::ftLargeint:
      return &Make<TTdbLargeIntField>;
    default:
      return TDataSet::GetFieldClass(FieldType);
  }
}

int32_t TTdbDataSet::GetLinkData(const db::TField& Field) {
  TTdbFieldDef* def = TdbDefOf(Field);
  if (def == nullptr || def->DataTypeTdb() != TTdbDataType::dtLink)
    db::DatabaseErrorFmt(u"Field %s is not a link field", {Field.FieldName()});
  db::TRecordBuffer record = GetActiveRecBuf();
  // Stays 0 without an active record, so 0 reads as no link; SetLinkData likewise stores 0 as
  // null.
  int32_t id = 0;
  if (record != nullptr)
    TdbGetFieldLink(std::span<const uint8_t>(record, FRecordSize), def->BufPosition(),
                    def->BufSize(), false, static_cast<int16_t>(FTableLevel), id);
  return id;
}

void TTdbDataSet::SetLinkData(db::TField& Field, int32_t RecordId) {
  TTdbFieldDef* def = TdbDefOf(Field);
  if (def == nullptr || def->DataTypeTdb() != TTdbDataType::dtLink)
    db::DatabaseErrorFmt(u"Field %s is not a link field", {Field.FieldName()});
  db::TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) db::DatabaseError(u"Dataset not in edit or insert mode");
  TdbSetFieldLink(std::span<uint8_t>(record, FRecordSize), def->BufPosition(), def->BufSize(),
                  false, static_cast<int16_t>(FTableLevel), RecordId, RecordId == 0);
  // Sent after the slot is written, so a listener that reads the field gets the new id.
  DataEvent(db::TDataEvent::deFieldChange, 0, &Field);
}

}  // namespace tdb::components
