// Fields: the typed view of one column of a data set's current record.
//
// A field reads and writes its value through its data set (GetFieldData,
// SetFieldData) in the field type's native format:
//   ftString, ftFixedChar, ftGuid   zero-terminated ANSI (Windows-1250) text,
//                                   at most Size bytes, DataSize Size + 1
//   ftWideString                    zero-terminated UTF-16, DataSize (Size + 1) * 2
//   ftSmallint, ftWord, ftBoolean   16 bits (signed, unsigned, 0 = False)
//   ftInteger, ftAutoInc            32-bit signed
//   ftLargeint                      64-bit signed
//   ftFloat, ftCurrency             double
//   ftDate                          32-bit day count, 0001-01-01 = 1
//   ftTime                          32-bit milliseconds since midnight
//   ftDateTime                      double milliseconds since 0001-01-01 00:00
//                                   minus one day (date count * 86400000 + time)
//   blob types                      none: values go through blob streams
// in host byte order. A buffer handed over holds DataSize bytes (texts padded
// with zeros). A data set answers "has value" for a field with a null Buffer.
//
// Texts follow the Hungarian conventions of SysUtils.h. A text that does not
// convert raises EConvertError with one of the messages
//   "'%s' is not a valid integer value for field '%s'"
//   "'%s' is not a valid floating point value for field '%s'"
//   "'%s' is not a valid date"   (also "... valid time", "... valid date and time")
// with the text and the field's display name; the application's failure
// handler reads them. An empty text clears the field (Null). An integer out
// of the field's range raises EDatabaseError
// "%s is not a valid value for field '%s'. The allowed range is %s to %s".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dataset/Classes.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/Variant.h"

namespace tvl::db {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField& Sender)>;

class TField : public TComponent {
 public:
  explicit TField(TFieldType AType, int32_t ASize = 0);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  const std::u16string& FieldName() const { return FFieldName; }
  // requires: the data set is closed.
  void SetFieldName(std::u16string_view Value);
  TFieldType DataType() const { return FDataType; }
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  // Calculated and lookup fields live in the data set's calculated-field area.
  bool Calculated() const {
    return FFieldKind == TFieldKind::fkCalculated || FFieldKind == TFieldKind::fkLookup;
  }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // Bytes of the native format (see the top).
  virtual int32_t DataSize() const;
  // Position in the data set's calculated-field area: a has-value byte, then
  // DataSize bytes.
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  const std::u16string& DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(std::u16string_view Value) { FDisplayLabel = Value; }
  // DisplayLabel, or FieldName without one.
  const std::u16string& DisplayName() const {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
  }
  // Position among the data set's fields.
  int32_t Index() const;
  virtual bool IsBlob() const { return false; }
  // Not read-only and the data set can be modified.
  bool CanModify() const;

  // Reads the native value into Buffer (nullptr: only asks); false when the
  // field is null. During OnValidate gives the value being validated.
  bool GetData(void* Buffer) const;
  // Writes the native value (nullptr: null) through the data set.
  void SetData(const void* Buffer);
  // Runs OnValidate with Buffer as the field's value.
  void Validate(const void* Buffer);
  // Runs OnChange.
  void Change();
  // Asks the controls to put the focus on this field's control.
  void FocusControl();

  bool IsNull() const { return !GetData(nullptr); }
  void Clear() { SetData(nullptr); }

  virtual std::u16string AsString() const;
  // AsString into Text, whose memory is kept for the next read: a scan that
  // reads a text of every row makes no string per row. A class that changes
  // AsString changes this with it.
  virtual void ReadString(std::u16string& Text) const { Text = AsString(); }
  virtual void SetAsString(std::u16string_view Value);
  virtual std::u16string AsWideString() const { return AsString(); }
  virtual void SetAsWideString(std::u16string_view Value) { SetAsString(Value); }
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t Value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime Value);
  virtual TVariant AsVariant() const;
  // Null and Empty clear the field.
  virtual void SetAsVariant(const TVariant& Value);
  // The text for display; empty for null.
  std::u16string DisplayText() const { return IsNull() ? std::u16string() : AsString(); }

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  // Raises EDatabaseError "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(std::u16string_view TypeName) const;
  // Raises the range error described at the top when Value is outside.
  void CheckRange(int64_t Value, int64_t Min, int64_t Max) const;

 private:
  friend class TFields;
  TDataSet* FDataSet = nullptr;
  std::u16string FFieldName;
  TFieldType FDataType;
  int32_t FFieldNo = 0;
  TFieldKind FFieldKind = TFieldKind::fkData;
  int32_t FSize;
  int32_t FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  std::u16string FDisplayLabel;
  const void* FValidating = nullptr;  // the value under OnValidate
};

class TStringField : public TField {
 public:
  explicit TStringField(TFieldType AType = TFieldType::ftString, int32_t ASize = 20)
      : TField(AType, ASize) {}
  int32_t DataSize() const override { return Size() + 1; }
  std::u16string AsString() const override;
  void ReadString(std::u16string& Text) const override;
  // Cut to Size bytes of ANSI text.
  void SetAsString(std::u16string_view Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsString(IntToStr(Value)); }
  int64_t AsLargeInt() const override;
  double AsFloat() const override;
  void SetAsFloat(double Value) override { SetAsString(FloatToStr(Value)); }
  bool AsBoolean() const override;
  TDateTime AsDateTime() const override { return StrToDateTime(AsString()); }
  void SetAsDateTime(TDateTime Value) override { SetAsString(DateTimeToStr(Value)); }
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};

class TGuidField : public TStringField {
 public:
  TGuidField() : TStringField(TFieldType::ftGuid, 38) {}
};

// Conversions to numbers, dates and variants as the ANSI string field.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(int32_t ASize = 20) : TStringField(TFieldType::ftWideString, ASize) {}
  int32_t DataSize() const override { return (Size() + 1) * 2; }
  std::u16string AsString() const override;
  void ReadString(std::u16string& Text) const override;
  // Cut to Size characters.
  void SetAsString(std::u16string_view Value) override;
};

// Integers of at most 64 bits; the subclasses set width and range.
class TNumericField : public TField {
 public:
  using TField::TField;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TFieldType AType = TFieldType::ftInteger) : TNumericField(AType) {}
  int32_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
  // 0 and 0 mean the full range of the width.
  void SetRange(int64_t MinValue, int64_t MaxValue) {
    FMinValue = MinValue;
    FMaxValue = MaxValue;
  }

 private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(TFieldType::ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(TFieldType::ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(TFieldType::ftLargeint) {}
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TFieldType AType = TFieldType::ftFloat) : TNumericField(AType) {}
  int32_t DataSize() const override { return 8; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view Value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t Value) override { SetAsFloat(Value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  double AsFloat() const override;
  void SetAsFloat(double Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;

 private:
  int32_t FPrecision = 15;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(TFieldType::ftCurrency) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(TFieldType::ftBoolean) {}
  int32_t DataSize() const override { return 2; }
  // "True" or "False".
  std::u16string AsString() const override;
  // "True"/"False" ignoring case, or an empty text for Null; anything else
  // raises EConvertError "'%s' is not a valid boolean value for field '%s'".
  void SetAsString(std::u16string_view Value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};

// ftDateTime; TDateField and TTimeField keep only the date or the time.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType AType = TFieldType::ftDateTime) : TField(AType) {}
  int32_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view Value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(TFieldType::ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(TFieldType::ftTime) {}
};

// Binary and text values kept outside the record; read and written through
// the data set's blob streams.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType AType = TFieldType::ftBlob) : TField(AType) {}
  int32_t DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  // The field was written since the record was read.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  std::vector<uint8_t> AsBytes() const;
  // An empty value writes nothing and leaves the value empty.
  void SetAsBytes(const std::vector<uint8_t>& Value);
  int64_t BlobSize() const;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  // ANSI text for blobs and memos, UTF-16 for wide memos.
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view Value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& Value) override;

 private:
  bool FModified = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(TFieldType::ftMemo) {}
};
class TWideMemoField : public TBlobField {
 public:
  TWideMemoField() : TBlobField(TFieldType::ftWideMemo) {}
};

// Makes a field of the framework's class for a type; nullptr for a type it
// has no class for.
using TFieldClass = std::unique_ptr<TField> (*)();
TFieldClass DefaultFieldClass(TFieldType DataType);

// The fields of one data set, in order; owns them.
class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;
  ~TFields();
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TField* Fields(int32_t Index) const { return FList[static_cast<size_t>(Index)].get(); }
  // requires: the data set is closed. Returns the field now held.
  TField& Add(std::unique_ptr<TField> Field);
  // Destroys the field.
  void Remove(TField* Field);
  void Clear();
  int32_t IndexOf(const TField* Field) const;
  // nullptr when missing (names compared ignoring case; the first field of
  // the name wins).
  TField* FindField(std::u16string_view FieldName) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField& FieldByName(std::u16string_view FieldName) const;
  // The data field with that column number, or nullptr.
  TField* FieldByNumber(int32_t FieldNo) const;
  // A field was added, removed or renamed: the names are looked up afresh.
  void NamesChanged() const;
  // Moves with every NamesChanged: what was found by a field's name holds
  // while it stands.
  uint32_t NamesChangeCount() const { return FNamesChangeCount; }

 private:
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view Name) const {
      return std::hash<std::u16string_view>()(Name);
    }
  };
  using TNameMap = std::unordered_map<std::u16string, TField*, TNameHash, std::equal_to<>>;

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
  // Windows look fields up by name on every row; comparing the name with
  // each field's, case folded each time, cost more than the row's own work.
  // Built on the first look-up after a change: the fields by their folded
  // names, and the names as callers spelled them.
  mutable TNameMap FByFolded;
  mutable TNameMap FBySpelling;
  mutable bool FIndexed = false;
  mutable uint32_t FNamesChangeCount = 0;
};

}  // namespace tvl::db
