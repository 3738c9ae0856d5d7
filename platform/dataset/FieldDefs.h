// Definition collections of a data set: field definitions, index
// definitions and check constraints. A data set owns its FieldDefs and
// Constraints; index definitions belong to the data sets that have indexes.
//
// FieldDefs describe the columns the cursor offers; Updated() tells whether
// they reflect the open cursor. Update() on a collection that is not up to
// date asks the data set to fill it (TDataSet::InitFieldDefs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DB.h"

namespace tvl::db {

class TDataSet;
class TField;

// A collection item with a name; the name is its display name.
class TNamedItem : public TCollectionItem {
 public:
  const std::u16string& Name() const { return FName; }
  virtual void SetName(std::u16string_view Value);
  std::u16string DisplayName() const override { return FName; }
  void Assign(const TCollectionItem& Source) override;

 private:
  std::u16string FName;
};

// A collection of named definitions that belongs to a data set.
class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* ADataSet, TComponent* AOwner);
  TDataSet* DataSet() const { return FDataSet; }
  // The first item named Name (ignoring case), or nullptr.
  TNamedItem* Find(std::u16string_view Name) const;
  // Its index, or -1.
  int32_t IndexOf(std::u16string_view Name) const;
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }

 protected:
  // A change made by hand leaves the collection as the user's, no longer
  // the cursor's description.
  void ItemsChanged(TCollectionItem* Item) override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

class TFieldDef : public TNamedItem {
 public:
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  // Characters for text types, bytes for byte types; 0 when the type has no
  // size.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value);
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return FAttributes.Contains(TFieldAttribute::faRequired); }
  void SetRequired(bool Value);
  // Column number in the cursor, 1-based; 0 when not set.
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value);
  // Makes the field for this definition with the data set's field class of
  // the type and adds it to the data set's fields.
  TField& CreateField(TDataSet& DataSet);
  void Assign(const TCollectionItem& Source) override;

 private:
  TFieldType FDataType = TFieldType::ftUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  TFieldAttributes FAttributes;
  int32_t FFieldNo = 0;
  bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* ADataSet);
  TFieldDef* Items(int32_t Index) const {
    return static_cast<TFieldDef*>(TCollection::Items(Index));
  }
  TFieldDef* Find(std::u16string_view Name) const {
    return static_cast<TFieldDef*>(TDefCollection::Find(Name));
  }
  TFieldDef& AddFieldDef() { return static_cast<TFieldDef&>(TCollection::Add()); }
  // A definition with the next field number.
  TFieldDef& Add(std::u16string_view Name, TFieldType DataType, int32_t Size = 0,
                 bool Required = false);
  // Makes the collection describe the open cursor (TDataSet::InitFieldDefs)
  // unless it already does.
  void Update();

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TFieldDef>(); }
};

class TIndexDef : public TNamedItem {
 public:
  // Field names separated by ";".
  const std::u16string& Fields() const { return FFields; }
  void SetFields(std::u16string_view Value);
  const std::u16string& Expression() const { return FExpression; }
  void SetExpression(std::u16string_view Value);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value);
  const std::u16string& DescFields() const { return FDescFields; }
  void SetDescFields(std::u16string_view Value);
  const std::u16string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(std::u16string_view Value);
  void Assign(const TCollectionItem& Source) override;

 private:
  std::u16string FFields;
  std::u16string FExpression;
  TIndexOptions FOptions;
  std::u16string FDescFields;
  std::u16string FCaseInsFields;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* ADataSet);
  TIndexDef* Items(int32_t Index) const {
    return static_cast<TIndexDef*>(TCollection::Items(Index));
  }
  TIndexDef& AddIndexDef() { return static_cast<TIndexDef&>(TCollection::Add()); }
  TIndexDef& Add(std::u16string_view Name, std::u16string_view Fields, TIndexOptions Options);
  // The index named Name; raises EDatabaseError "Index '%s' not found".
  TIndexDef& FindIndex(std::u16string_view Name) const;
  // The first index whose fields begin with Fields (ignoring case), that is
  // case-insensitive when asked; nullptr when none.
  TIndexDef* GetIndexForFields(std::u16string_view Fields, bool CaseInsensitive) const;

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TIndexDef>(); }
};

// A record-level condition the data set checks, with its error text.
class TCheckConstraint : public TCollectionItem {
 public:
  std::u16string CustomConstraint;
  std::u16string ErrorMessage;
  std::u16string FromDictionary;
  std::u16string ImportedConstraint;
  std::u16string DisplayName() const override;
  void Assign(const TCollectionItem& Source) override;
};

class TCheckConstraints : public TOwnedCollection {
 public:
  using TOwnedCollection::TOwnedCollection;
  TCheckConstraint* Items(int32_t Index) const {
    return static_cast<TCheckConstraint*>(TCollection::Items(Index));
  }
  TCheckConstraint& Add() { return static_cast<TCheckConstraint&>(TCollection::Add()); }

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override {
    return std::make_unique<TCheckConstraint>();
  }
};

}  // namespace tvl::db
