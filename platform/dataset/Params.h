// Parameters of SQL texts and stored calls.
//
// ParseSQL reads ":name" references out of an SQL text and gives the text
// with each reference replaced by "?". A name runs up to the next blank,
// line end or one of , ; ( ) = < > + - * / | [ ] ' " : ; a name in double
// quotes (:"unit price") may hold any of those. "::" stands for one ":" and a
// ":" that no name follows stays as it is. Text inside '...' or "..."
// literals (a doubled quote continues the literal) is copied unchanged.
// With DoCreate, each distinct name (compared ignoring case) gets one
// parameter of unknown type, in order of first appearance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/Variant.h"

namespace tvl::db {

class TField;

class TParam : public TCollectionItem {
 public:
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // True once a value was given.
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }

  const TVariant& Value() const { return FValue; }
  // Stores the value and marks the parameter bound; an unknown data type
  // takes the variant's.
  void SetValue(const TVariant& Value);
  bool IsNull() const { return FValue.IsClear(); }
  // Null, still bound.
  void Clear() { SetValue(TVariant::Null()); }

  std::u16string AsString() const { return FValue.AsString(); }
  void SetAsString(std::u16string_view Value);
  int32_t AsInteger() const { return FValue.AsInteger(); }
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() const { return FValue.AsInt64(); }
  void SetAsLargeInt(int64_t Value);
  double AsFloat() const { return FValue.AsFloat(); }
  void SetAsFloat(double Value);
  bool AsBoolean() const { return FValue.AsBoolean(); }
  void SetAsBoolean(bool Value);
  TDateTime AsDateTime() const { return FValue.AsDateTime(); }
  void SetAsDateTime(TDateTime Value);
  void SetAsDate(TDateTime Value);

  // Takes the field's name, data type and current value.
  void AssignField(const TField& Field);
  // Takes the field's data type and the given value.
  void AssignFieldValue(const TField& Field, const TVariant& Value);
  void Assign(const TCollectionItem& Source) override;
  std::u16string DisplayName() const override { return FName; }

 private:
  std::u16string FName;
  TFieldType FDataType = TFieldType::ftUnknown;
  TParamType FParamType = TParamType::ptUnknown;
  int32_t FSize = 0;
  bool FBound = false;
  TVariant FValue;
};

class TParams : public TOwnedCollection {
 public:
  explicit TParams(TComponent* AOwner = nullptr) : TOwnedCollection(AOwner) {}
  TParam* Items(int32_t Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  TParam& AddParam() { return static_cast<TParam&>(TCollection::Add()); }
  TParam& CreateParam(TFieldType FldType, std::u16string_view ParamName, TParamType ParamType);
  // nullptr when no parameter has that name (ignoring case).
  TParam* FindParam(std::u16string_view Value) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam& ParamByName(std::u16string_view Value) const;
  // Copies type, value and binding of each parameter of Value into the
  // parameter of the same name here; names missing here are skipped.
  void AssignValues(const TParams& Value);
  // See the top of this header. Returns the text with "?" for each
  // reference.
  std::u16string ParseSQL(std::u16string_view SQL, bool DoCreate);

 protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TParam>(); }
};

}  // namespace tvl::db
