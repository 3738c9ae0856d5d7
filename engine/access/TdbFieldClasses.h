// The field classes a TTdbDataSet makes: text fields whose integer value of
// a link column is the linked record id, a large-integer field that keeps
// variants whole, and a blob field that reads and writes UTF-16 text.
#pragma once

#include <string>
#include <string_view>

#include "platform/dataset/Fields.h"
#include "platform/dataset/Variant.h"

namespace tdb::components {

class TTdbStringField : public tvl::db::TStringField {
 public:
  TTdbStringField() : TStringField(tvl::db::TFieldType::ftString) {}
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
};

class TTdbWideStringField : public tvl::db::TWideStringField {
 public:
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override;
};

class TTdbLargeIntField : public tvl::db::TLargeintField {
 public:
  void SetAsVariant(const tvl::db::TVariant& Value) override;
};

class TTdbBlobField : public tvl::db::TBlobField {
 public:
  TTdbBlobField() : TBlobField(tvl::db::TFieldType::ftBlob) {}
  // The value's UTF-16 text.
  std::u16string AsWideString() const override;
  // Writes the text's UTF-16 bytes; an empty text writes nothing.
  void SetAsWideString(std::u16string_view Value) override;
  void SetAsVariant(const tvl::db::TVariant& Value) override;
};

}  // namespace tdb::components
