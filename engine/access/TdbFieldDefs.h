// The engine's view of a data set's definitions: field definitions with the
// engine's data types, foreign keys and full-text indexes, and the three
// mappings between engine data types, column type codes and the
// framework's field types.
//
// TTdbFieldDefs is a second view over the data set's framework FieldDefs:
// each TTdbFieldDef is linked, by the collection ID of the framework
// definition, to exactly one TFieldDef and keeps what the framework has no
// room for (engine type, Spec string, calculation, place in the engine
// record, column options). Name, type, size, precision, attributes and
// field number live in the framework definition only; a TTdbFieldDef whose
// framework definition is gone raises "FieldDef does not exist.". Deleting
// a TTdbFieldDef deletes its framework definition.
//
// The engine type follows the framework type: reading DataTypeTdb when the
// framework type no longer matches it gives the engine type of the
// framework type. So dtByte (shown as ftSmallint) reads back dtByte as long
// as the framework type stays ftSmallint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/FieldDefs.h"

namespace tdb::components {

// Names and order are stored in forms.
enum class TTdbDataType : uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid
};

// The column type code of an engine data type; 65535 for dtUnknown.
uint16_t TdbDataTypeToColumnType(TTdbDataType DataType);
// The engine data type of a column type code; codes without one give
// dtDate.
TTdbDataType TdbColumnTypeToDataType(int32_t ColumnType);
tvl::db::TFieldType TdbDataTypeToFieldType(TTdbDataType DataType);
TTdbDataType TdbFieldTypeToDataType(tvl::db::TFieldType FieldType);

class TTdbFieldDefs;

class TTdbFieldDef : public tvl::db::TCollectionItem {
 public:
  // The option bit published as IsSpecial.
  static constexpr uint16_t kSpecialOption = 64;

  const std::u16string& Name() const;
  void SetName(std::u16string_view Value);
  tvl::db::TFieldType DataType() const;
  void SetDataType(tvl::db::TFieldType Value);
  int32_t Size() const;
  void SetSize(int32_t Value);
  int32_t Precision() const;
  void SetPrecision(int32_t Value);
  bool Required() const;
  void SetRequired(bool Value);
  bool Nullable() const { return !Required(); }
  tvl::db::TFieldAttributes Attributes() const;
  void SetAttributes(tvl::db::TFieldAttributes Value);
  int32_t FieldNo() const;
  void SetFieldNo(int32_t Value);
  bool InternalCalcField() const;
  void SetInternalCalcField(bool Value);

  TTdbDataType DataTypeTdb();
  // Also sets DataType to the framework type of Value.
  void SetDataTypeTdb(TTdbDataType Value);
  bool IsSpecial() const { return (FOptions & kSpecialOption) != 0; }
  void SetIsSpecial(bool Value);
  const std::u16string& CalcExpression() const { return FCalcExpression; }
  void SetCalcExpression(std::u16string_view Value) { FCalcExpression = Value; }
  const std::u16string& Specification() const { return FSpec; }
  void SetSpecification(std::u16string_view Value) { FSpec = Value; }
  int16_t InitialFieldNo() const { return FInitialFieldNo; }
  void SetInitialFieldNo(int16_t Value) { FInitialFieldNo = Value; }
  int16_t BufPosition() const { return FBufPosition; }
  int16_t BufSize() const { return FBufSize; }
  void SetBufPlace(int16_t Position, int16_t Size) {
    FBufPosition = Position;
    FBufSize = Size;
  }
  uint16_t Options() const { return FOptions; }
  void SetOptions(uint16_t Value) { FOptions = Value; }

  // The linked framework definition; nullptr when it is gone.
  tvl::db::TFieldDef* BaseDef() const;
  // Raises "FieldDef does not exist." when the link is gone.
  tvl::db::TFieldDef& CheckedBaseDef() const;
  int32_t FieldDefId() const { return FFieldDefId; }

  std::u16string DisplayName() const override;
  // From a TFieldDef or a TTdbFieldDef (see the top); else the inherited
  // assignment.
  void Assign(const tvl::db::TCollectionItem& Source) override;

 private:
  friend class TTdbFieldDefs;
  TTdbFieldDefs& Owner() const;
  // Links to the framework definition Id, or to a new one when Id is -1,
  // and gives automatic numbers and enumerations their default
  // Spec string.
  void Link(int32_t Id);

  int16_t FInitialFieldNo = 0;
  TTdbDataType FDataTypeTdb = TTdbDataType::dtUnknown;
  std::u16string FCalcExpression;
  std::u16string FSpec;
  int32_t FFieldDefId = -1;
  // BaseDef's last answer, good while the framework definitions' change
  // count stays what it was then: every value read asks for the type.
  mutable tvl::db::TFieldDef* FBaseDef = nullptr;
  mutable uint32_t FBaseDefCount = 0;
  int16_t FBufPosition = 0;
  int16_t FBufSize = 0;
  uint16_t FOptions = 0;
};

class TTdbFieldDefs : public tvl::db::TOwnedCollection {
 public:
  TTdbFieldDefs(tvl::db::TComponent* AOwner, tvl::db::TFieldDefs& BaseFieldDefs)
      : TOwnedCollection(AOwner), FBaseFieldDefs(BaseFieldDefs) {}
  ~TTdbFieldDefs() override;

  tvl::db::TFieldDefs& BaseFieldDefs() const { return FBaseFieldDefs; }
  // Those of the framework FieldDefs.
  int32_t Count() const { return FBaseFieldDefs.Count(); }
  int32_t IndexOf(std::u16string_view AName) const { return FBaseFieldDefs.IndexOf(AName); }
  // The definition linked to the framework definition at Index, made when
  // there is none yet.
  TTdbFieldDef& FieldDefs(int32_t Index);
  // Assigns Value to the definition at Index.
  void SetFieldDefs(int32_t Index, const TTdbFieldDef& Value);
  TTdbFieldDef* Find(std::u16string_view Name);
  // Raises "Field %s not found".
  TTdbFieldDef& FieldByName(std::u16string_view Name);
  void MoveFieldDef(int32_t Index, int32_t NewIndex);
  TTdbFieldDef& Add(std::u16string_view Name, TTdbDataType DataTypeTdb, int32_t Size = 0);
  TTdbFieldDef& Add(std::u16string_view Name, TTdbDataType DataTypeTdb, bool Required,
                    int32_t Size);
  TTdbFieldDef& Add(std::u16string_view Name, TTdbDataType DataTypeTdb, bool Required,
                    std::u16string_view Collation, int32_t Size);
  // Removes every definition with its framework definition.
  void ClearAll();
  // From another TTdbFieldDefs or from a framework TFieldDefs.
  void AssignFrom(const TTdbFieldDefs& Source);
  void AssignFrom(const tvl::db::TFieldDefs& Source);
  void Update() {}

 protected:
  std::unique_ptr<tvl::db::TCollectionItem> NewItem() override {
    return std::make_unique<TTdbFieldDef>();
  }
  void Notify(tvl::db::TCollectionItem& Item, bool Added) override;

 private:
  // The engine definition linked to the framework definition Id.
  TTdbFieldDef* LinkedTo(int32_t Id) const;
  TTdbFieldDef& AddLinked(int32_t Id);

  tvl::db::TFieldDefs& FBaseFieldDefs;
  int32_t FPendingId = -1;  // the link of the item being added
};

enum class TTdbForeignKeyAction : uint8_t { tiaReject, tiaSetNull, tiaSetDefault, tiaCascade };

class TTdbForeignKeyDef : public tvl::db::TNamedItem {
 public:
  std::u16string ParentTableName;
  std::u16string ParentFields;  // ";"-separated
  std::u16string ChildFields;
  TTdbForeignKeyAction UpdateAction = TTdbForeignKeyAction::tiaReject;
  TTdbForeignKeyAction DeleteAction = TTdbForeignKeyAction::tiaReject;
  void Assign(const tvl::db::TCollectionItem& Source) override;
};

class TTdbForeignKeyDefs : public tvl::db::TDefCollection {
 public:
  explicit TTdbForeignKeyDefs(tvl::db::TDataSet* ADataSet);
  TTdbForeignKeyDef& Items(int32_t Index) const {
    return static_cast<TTdbForeignKeyDef&>(*TCollection::Items(Index));
  }
  TTdbForeignKeyDef& Add() { return static_cast<TTdbForeignKeyDef&>(TCollection::Add()); }
  TTdbForeignKeyDef& Add(std::u16string_view ParentTableName, std::u16string_view ParentFields,
                         std::u16string_view ChildFields, TTdbForeignKeyAction UpdateAction,
                         TTdbForeignKeyAction DeleteAction);

 protected:
  std::unique_ptr<tvl::db::TCollectionItem> NewItem() override {
    return std::make_unique<TTdbForeignKeyDef>();
  }
};

enum class TTdbFulltextIndexOption : uint8_t { tfoUpdateDictionary };
using TTdbFulltextIndexOptions = tvl::db::TSet<TTdbFulltextIndexOption>;

class TTdbFulltextIndexDef : public tvl::db::TNamedItem {
 public:
  std::u16string Fields;
  std::u16string Dictionary;
  std::u16string Separators;
  TTdbFulltextIndexOptions Options;
  int16_t MinRelevance = 0;
  void Assign(const tvl::db::TCollectionItem& Source) override;
};

class TTdbFulltextIndexDefs : public tvl::db::TDefCollection {
 public:
  explicit TTdbFulltextIndexDefs(tvl::db::TDataSet* ADataSet);
  TTdbFulltextIndexDef& Items(int32_t Index) const {
    return static_cast<TTdbFulltextIndexDef&>(*TCollection::Items(Index));
  }
  TTdbFulltextIndexDef& Add() { return static_cast<TTdbFulltextIndexDef&>(TCollection::Add()); }
  TTdbFulltextIndexDef& Add(std::u16string_view Fields, std::u16string_view Dictionary,
                            TTdbFulltextIndexOptions Options, int16_t MinRelevance);

 protected:
  std::unique_ptr<tvl::db::TCollectionItem> NewItem() override {
    return std::make_unique<TTdbFulltextIndexDef>();
  }
};

}  // namespace tdb::components
