/*
 * Keeps the descriptions of a data set's fields, indexes and record checks, and turns a field
 * description into a live field. The setters here end in Changed(), and a change that reaches
 * TDefCollection::ItemsChanged clears FUpdated, so the next TFieldDefs::Update() asks the data set
 * to fill the collection again. Lookups walk the items in order and return the first match.
 * CreateField() leads from a definition through the data set's field class into its field list.
 */
#include "platform/dataset/FieldDefs.h"

#include "platform/dataset/DataSet.h"

namespace tvl::db {

void TNamedItem::SetName(std::u16string_view Value) {
  FName = Value;
  Changed();
}

// A source without a name goes to the base Assign. The name is stored through the virtual SetName,
// so a subclass's own handling of names applies here too.
void TNamedItem::Assign(const TCollectionItem& Source) {
  auto* Named = dynamic_cast<const TNamedItem*>(&Source);
  if (!Named) return TCollectionItem::Assign(Source);
  SetName(Named->Name());
}

TDefCollection::TDefCollection(TDataSet* ADataSet, TComponent* AOwner)
    : TOwnedCollection(AOwner), FDataSet(ADataSet) {}

TNamedItem* TDefCollection::Find(std::u16string_view Name) const {
  int32_t I = IndexOf(Name);
  return I < 0 ? nullptr : static_cast<TNamedItem*>(Items(I));
}

int32_t TDefCollection::IndexOf(std::u16string_view Name) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameText(static_cast<TNamedItem*>(Items(I))->Name(), Name)) return I;
  return -1;
}

// Code that fills the collection from the cursor must call SetUpdated(true) after its last change,
// since a change reported here clears the flag again.
void TDefCollection::ItemsChanged(TCollectionItem* Item) {
  (void)Item;
  FUpdated = false;
}

void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  // A GUID with no size yet gets the length of its text form: 32 hex digits, 4 hyphens and 2
  // braces make 38. A size set earlier is kept.
  if (Value == TFieldType::ftGuid && FSize == 0) FSize = 38;
  Changed();
}

void TFieldDef::SetSize(int32_t Value) {
  FSize = Value;
  Changed();
}

void TFieldDef::SetPrecision(int32_t Value) {
  FPrecision = Value;
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Changed();
}

void TFieldDef::SetRequired(bool Value) {
  if (Value)
    FAttributes.Include(TFieldAttribute::faRequired);
  else
    FAttributes.Exclude(TFieldAttribute::faRequired);
  Changed();
}

void TFieldDef::SetInternalCalcField(bool Value) {
  FInternalCalcField = Value;
  Changed();
}

// Sets the field up completely before handing it to the data set; Fields().Add() comes last and
// raises if the data set is open. Until then the unique_ptr owns the field, so an exception on the
// way frees it.
TField& TFieldDef::CreateField(TDataSet& DataSet) {
  TFieldClass Class = DataSet.GetFieldClass(FDataType);
  if (!Class) DatabaseErrorFmt(u"Field '%s' is of an unknown type", {Name()}, &DataSet);
  std::unique_ptr<TField> Field = Class();
  Field->SetFieldName(Name());
  // Text fields are given their size even when it is 0; other types without a size keep what their
  // class set up.
  if (FSize > 0 || FDataType == TFieldType::ftString || FDataType == TFieldType::ftWideString)
    Field->SetSize(FSize);
  Field->SetRequired(Required());
  Field->SetReadOnly(FAttributes.Contains(TFieldAttribute::faReadonly));
  Field->SetFieldNo(FFieldNo);
  if (FInternalCalcField) Field->SetFieldKind(TFieldKind::fkInternalCalc);
  if (auto* Float = dynamic_cast<TFloatField*>(Field.get()); Float && FPrecision > 0)
    Float->SetPrecision(FPrecision);
  return DataSet.Fields().Add(std::move(Field));
}

void TFieldDef::Assign(const TCollectionItem& Source) {
  auto* Def = dynamic_cast<const TFieldDef*>(&Source);
  if (!Def) return TCollectionItem::Assign(Source);
  TNamedItem::Assign(Source);
  FDataType = Def->FDataType;
  FSize = Def->FSize;
  FPrecision = Def->FPrecision;
  FAttributes = Def->FAttributes;
  FInternalCalcField = Def->FInternalCalcField;
  Changed();
}

TFieldDefs::TFieldDefs(TDataSet* ADataSet) : TDefCollection(ADataSet, ADataSet) {}

TFieldDef& TFieldDefs::Add(std::u16string_view Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  if (Name.empty()) DatabaseError(u"Field name missing", DataSet());
  BeginUpdate();
  TFieldDef& Def = AddFieldDef();
  Def.SetName(Name);
  Def.SetDataType(DataType);
  if (Size > 0) Def.SetSize(Size);
  Def.SetRequired(Required);
  // The new item is already counted, so the first definition gets 1 and the third gets 3.
  Def.SetFieldNo(Count());
  EndUpdate();
  return Def;
}

void TFieldDefs::Update() {
  if (!Updated() && DataSet()) DataSet()->InitFieldDefs();
}

void TIndexDef::SetFields(std::u16string_view Value) {
  FFields = Value;
  Changed();
}

void TIndexDef::SetExpression(std::u16string_view Value) {
  FExpression = Value;
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions Value) {
  FOptions = Value;
  Changed();
}

void TIndexDef::SetDescFields(std::u16string_view Value) {
  FDescFields = Value;
  Changed();
}

void TIndexDef::SetCaseInsFields(std::u16string_view Value) {
  FCaseInsFields = Value;
  Changed();
}

void TIndexDef::Assign(const TCollectionItem& Source) {
  auto* Def = dynamic_cast<const TIndexDef*>(&Source);
  if (!Def) return TCollectionItem::Assign(Source);
  TNamedItem::Assign(Source);
  FFields = Def->FFields;
  FExpression = Def->FExpression;
  FOptions = Def->FOptions;
  FDescFields = Def->FDescFields;
  FCaseInsFields = Def->FCaseInsFields;
  Changed();
}

TIndexDefs::TIndexDefs(TDataSet* ADataSet) : TDefCollection(ADataSet, ADataSet) {}

TIndexDef& TIndexDefs::Add(std::u16string_view Name, std::u16string_view Fields,
                           TIndexOptions Options) {
  BeginUpdate();
  TIndexDef& Def = AddIndexDef();
  Def.SetName(Name);
  Def.SetFields(Fields);
  Def.SetOptions(Options);
  EndUpdate();
  return Def;
}

TIndexDef& TIndexDefs::FindIndex(std::u16string_view Name) const {
  auto* Def = static_cast<TIndexDef*>(Find(Name));
  if (!Def) DatabaseErrorFmt(u"Index '%s' not found", {Name}, DataSet());
  return *Def;
}

// Matches whole names at the start of the index's list, in the same order. For "City", an index on
// "City;Name" fits because Own[4] is ';', while "CityCode" has 'C' there and is passed over.
TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) const {
  for (int32_t I = 0; I < Count(); ++I) {
    TIndexDef* Def = Items(I);
    // This filter works one way only: when CaseInsensitive is false, both kinds of index qualify.
    if (CaseInsensitive && !Def->Options().Contains(TIndexOption::ixCaseInsensitive)) continue;
    const std::u16string& Own = Def->Fields();
    if (Own.size() < Fields.size() ||
        !SameText(std::u16string_view(Own).substr(0, Fields.size()), Fields))
      continue;
    if (Own.size() == Fields.size() || Own[Fields.size()] == u';') return Def;
  }
  return nullptr;
}

// The custom condition is shown only when no imported one is set.
std::u16string TCheckConstraint::DisplayName() const {
  return !ImportedConstraint.empty() ? ImportedConstraint : CustomConstraint;
}

void TCheckConstraint::Assign(const TCollectionItem& Source) {
  auto* Other = dynamic_cast<const TCheckConstraint*>(&Source);
  if (!Other) return TCollectionItem::Assign(Source);
  CustomConstraint = Other->CustomConstraint;
  ErrorMessage = Other->ErrorMessage;
  FromDictionary = Other->FromDictionary;
  ImportedConstraint = Other->ImportedConstraint;
  Changed();
}

}  // namespace tvl::db
