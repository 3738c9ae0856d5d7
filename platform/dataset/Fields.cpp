/*
 * Converts between the raw bytes a data set keeps for a column and the types callers want. Getters
 * read through TField::GetData and setters write through TField::SetData, which pass the buffer to
 * the data set; blob contents travel through streams from CreateBlobStream instead. TField raises
 * an error for a conversion that no subclass has taken over. TFields owns the fields, links them
 * to the data set and finds them by name through caches that must be dropped when a name or the
 * list changes.
 */
#include "platform/dataset/Fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/SysUtils.h"
#include "platform/locale/CodePages.h"

namespace tvl::db {

namespace {

// Stored dates count 0001-01-01 as 1, while TDateTime counts 1899-12-30 as 0. Subtracting this
// turns a stored 693595 into 1, which is 1899-12-31.
constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (count 1) to 1899-12-30

[[noreturn]] void ConvertError(std::u16string_view Template, std::u16string_view Text,
                               const TField& Field) {
  throw EConvertError(FormatMessage(Template, {Text, Field.DisplayName()}));
}

constexpr std::u16string_view kInvalidInteger = u"'%s' is not a valid integer value for field '%s'";
constexpr std::u16string_view kInvalidFloat =
    u"'%s' is not a valid floating point value for field '%s'";

template <class T>
std::unique_ptr<TField> Make() {
  return std::make_unique<T>();
}

}  // namespace

// --- TField

TField::TField(TFieldType AType, int32_t ASize)
    : TComponent(nullptr), FDataType(AType), FSize(ASize) {}

TField::~TField() = default;

void TField::SetFieldName(std::u16string_view Value) {
  if (FDataSet && FDataSet->Active())
    DatabaseError(u"Cannot perform this operation on an open dataset", FDataSet);
  FFieldName = Value;
  // The caches in TFields are keyed by the old name; without this call FindField could go on
  // finding the field under it.
  if (FDataSet) FDataSet->Fields().NamesChanged();
}

int32_t TField::DataSize() const {
  return 0;
}

int32_t TField::Index() const {
  return FDataSet ? FDataSet->Fields().IndexOf(this) : -1;
}

bool TField::CanModify() const {
  return !FReadOnly && FDataSet && FDataSet->CanModify();
}

bool TField::GetData(void* Buffer) const {
  if (!FDataSet) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  // During OnValidate the field shows the value about to be stored instead of the record's. A null
  // Buffer asks only whether there is a value. Buffer must have room for DataSize() bytes, and so
  // must the one given to Validate.
  if (FValidating) {
    if (Buffer) std::memcpy(Buffer, FValidating, static_cast<size_t>(DataSize()));
    return true;
  }
  return FDataSet->GetFieldData(*this, Buffer);
}

void TField::SetData(const void* Buffer) {
  if (!FDataSet) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  FDataSet->SetFieldData(*this, Buffer);
}

// The handler can read the new value through the usual getters, as GetData answers from Buffer
// while FValidating is set. It rejects the value by throwing, and the exception goes on to the
// caller.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // A null value has no buffer to show; the handler then reads the old one.
  const void* Saved = FValidating;
  FValidating = Buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    // Buffer belongs to the caller and may be gone after the throw, so FValidating must not keep
    // pointing to it. Going back to Saved rather than to null keeps an outer Validate on the same
    // field working.
    FValidating = Saved;
    throw;
  }
  FValidating = Saved;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (FDataSet && FDataSet->Active()) FDataSet->DataEvent(TDataEvent::deFocusControl, 0, this);
}

void TField::AccessError(std::u16string_view TypeName) const {
  DatabaseErrorFmt(u"Cannot access field '%s' as type %s", {DisplayName(), TypeName});
}

void TField::CheckRange(int64_t Value, int64_t Min, int64_t Max) const {
  if (Value < Min || Value > Max)
    DatabaseErrorFmt(u"%s is not a valid value for field '%s'. The allowed range is %s to %s",
                     {IntToStr(Value), DisplayName(), IntToStr(Min), IntToStr(Max)});
}

// The accessors from here to AsVariant raise, so a conversion that a subclass does not override
// fails with the field and the type named. AccessError does not return, hence the missing return
// values.
std::u16string TField::AsString() const {
  AccessError(u"String");
}
void TField::SetAsString(std::u16string_view) {
  AccessError(u"String");
}
int32_t TField::AsInteger() const {
  AccessError(u"Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError(u"Integer");
}
int64_t TField::AsLargeInt() const {
  AccessError(u"LargeInt");
}
void TField::SetAsLargeInt(int64_t) {
  AccessError(u"LargeInt");
}
double TField::AsFloat() const {
  AccessError(u"Float");
}
void TField::SetAsFloat(double) {
  AccessError(u"Float");
}
bool TField::AsBoolean() const {
  AccessError(u"Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError(u"Boolean");
}
TDateTime TField::AsDateTime() const {
  AccessError(u"DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError(u"DateTime");
}
TVariant TField::AsVariant() const {
  AccessError(u"Variant");
}
void TField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear())
    Clear();
  else
    SetAsString(Value.AsString());
}

// --- TStringField

std::u16string TStringField::AsString() const {
  std::u16string text;
  ReadString(text);
  return text;
}

void TStringField::ReadString(std::u16string& Text) const {
  // Read for every row a window walks: a short text is read on the stack,
  // not cleared first, as a data set writes the text with its closing zero
  // and the text ends there or at the field's size.
  const auto size = static_cast<size_t>(std::max(DataSize(), 0));
  std::array<char, 256> local;
  std::vector<char> large;
  char* buf = local.data();
  if (size > local.size()) {
    large.assign(size, '\0');
    buf = large.data();
  }
  // Null gives empty text, the same as a stored empty string; AsVariant is where the two differ.
  if (!GetData(buf)) return Text.clear();
  locale::FromSystemAnsi(std::string_view(buf, strnlen(buf, size)), Text);
}

void TStringField::SetAsString(std::u16string_view Value) {
  std::string Ansi = locale::ToSystemAnsi(Value);
  std::vector<char> Buf(static_cast<size_t>(DataSize()), '\0');
  // Longer text is cut without an error. The limit counts bytes after the conversion, not
  // characters, and leaves one for the closing zero: with a DataSize() of 11, up to 10 bytes are
  // kept.
  std::memcpy(Buf.data(), Ansi.data(), std::min(Ansi.size(), Buf.size() - 1));
  SetData(Buf.data());
}

int32_t TStringField::AsInteger() const {
  std::u16string S = AsString();
  int32_t Value = 0;
  if (!TryStrToInt(S, Value)) ConvertError(kInvalidInteger, S, *this);
  return Value;
}

int64_t TStringField::AsLargeInt() const {
  std::u16string S = AsString();
  int64_t Value = 0;
  if (!TryStrToInt64(S, Value)) ConvertError(kInvalidInteger, S, *this);
  return Value;
}

double TStringField::AsFloat() const {
  std::u16string S = AsString();
  double Value = 0;
  if (!TryStrToFloat(S, Value)) ConvertError(kInvalidFloat, S, *this);
  return Value;
}

bool TStringField::AsBoolean() const {
  std::u16string S = AsString();
  // Only the first letter counts: "Yes", "true" and "T" are true, while "1", "No" and empty or
  // null text are false.
  if (!S.empty() && (S[0] == u'T' || S[0] == u't' || S[0] == u'Y' || S[0] == u'y')) return true;
  return false;
}

TVariant TStringField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant(AsString());
}

void TStringField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear())
    Clear();
  else
    SetAsString(Value.AsString());
}

// --- TWideStringField

std::u16string TWideStringField::AsString() const {
  std::u16string text;
  ReadString(text);
  return text;
}

void TWideStringField::ReadString(std::u16string& Text) const {
  std::vector<char16_t> Buf(static_cast<size_t>(Size()) + 1, u'\0');
  if (!GetData(Buf.data())) return Text.clear();
  // assign() reads up to a zero, so the last place is forced to one in case the text fills the
  // whole buffer.
  Buf.back() = u'\0';
  Text.assign(Buf.data());
}

void TWideStringField::SetAsString(std::u16string_view Value) {
  // With a size of 10 the buffer holds 11 characters and at most 10 are copied, so the zero fill
  // closes the text. Excess text is dropped without an error. The count is doubled below because
  // memcpy takes bytes.
  std::vector<char16_t> Buf(static_cast<size_t>(std::max(Size(), 0)) + 1, u'\0');
  std::memcpy(Buf.data(), Value.data(), std::min(Value.size(), Buf.size() - 1) * 2);
  SetData(Buf.data());
}

// --- TIntegerField and its widths

int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      return 2;
    case TFieldType::ftLargeint:
      return 8;
    default:
      return 4;
  }
}

// Reads in the width the column is stored in, so these cases must agree with DataSize(). ftWord is
// read unsigned: the bytes FF FF give 65535 and not -1. Null reads as 0, so a caller that must
// tell them apart asks IsNull().
int64_t TIntegerField::AsLargeInt() const {
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      int16_t V = 0;
      return GetData(&V) ? V : 0;
    }
    case TFieldType::ftWord: {
      uint16_t V = 0;
      return GetData(&V) ? V : 0;
    }
    case TFieldType::ftLargeint: {
      int64_t V = 0;
      return GetData(&V) ? V : 0;
    }
    default: {
      int32_t V = 0;
      return GetData(&V) ? V : 0;
    }
  }
}

int32_t TIntegerField::AsInteger() const {
  int64_t V = AsLargeInt();
  CheckRange(V, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(V);
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
  // Both limits at 0 mean no limits. Setting just one puts the other to work as 0: with FMaxValue
  // 100 and FMinValue 0, a value of -1 is refused.
  if (FMinValue != 0 || FMaxValue != 0) CheckRange(Value, FMinValue, FMaxValue);
  // The stored width is checked as well, whatever FMinValue and FMaxValue allow, so that the casts
  // cannot wrap: 70000 for ftWord raises instead of being stored as 4464.
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      CheckRange(Value, INT16_MIN, INT16_MAX);
      auto V = static_cast<int16_t>(Value);
      return SetData(&V);
    }
    case TFieldType::ftWord: {
      CheckRange(Value, 0, UINT16_MAX);
      auto V = static_cast<uint16_t>(Value);
      return SetData(&V);
    }
    case TFieldType::ftLargeint:
      return SetData(&Value);
    default: {
      CheckRange(Value, INT32_MIN, INT32_MAX);
      auto V = static_cast<int32_t>(Value);
      return SetData(&V);
    }
  }
}

std::u16string TIntegerField::AsString() const {
  return IsNull() ? std::u16string() : IntToStr(AsLargeInt());
}

void TIntegerField::SetAsString(std::u16string_view Value) {
  if (Value.empty()) return Clear();
  int64_t V = 0;
  // A number beyond 32 bits counts as malformed text unless the field is ftLargeint. 40000 for
  // ftSmallint gets through here and is then refused by SetAsLargeInt with a range message.
  if (!TryStrToInt64(Value, V) ||
      (DataType() != TFieldType::ftLargeint && (V < INT32_MIN || V > INT32_MAX)))
    ConvertError(kInvalidInteger, Value, *this);
  SetAsLargeInt(V);
}

void TIntegerField::SetAsFloat(double Value) {
  // llround needs a result that fits into 64 bits. 9.2e18 lies just below 2^63, about 9.223e18,
  // and isfinite catches NaN and the infinities. Halves round away from zero: 2.5 gives 3 and -2.5
  // gives -3.
  if (!std::isfinite(Value) || std::fabs(Value) >= 9.2e18)
    ConvertError(kInvalidInteger, FloatToStr(Value), *this);
  SetAsLargeInt(std::llround(Value));
}

TVariant TIntegerField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  if (DataType() == TFieldType::ftLargeint) return TVariant(AsLargeInt());
  return TVariant(static_cast<int32_t>(AsLargeInt()));
}

void TIntegerField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear()) return Clear();
  // Strings take the text path, so an empty one clears the field and a malformed one raises an
  // error that names the field.
  if (Value.VarType() == TVarType::varString) return SetAsString(Value.AsString());
  SetAsLargeInt(Value.AsInt64());
}

// --- TFloatField

double TFloatField::AsFloat() const {
  double V = 0;
  return GetData(&V) ? V : 0;
}

void TFloatField::SetAsFloat(double Value) {
  SetData(&Value);
}

std::u16string TFloatField::AsString() const {
  double V = 0;
  return GetData(&V) ? FloatToStr(V) : std::u16string();
}

void TFloatField::SetAsString(std::u16string_view Value) {
  if (Value.empty()) return Clear();
  double V = 0;
  if (!TryStrToFloat(Value, V)) ConvertError(kInvalidFloat, Value, *this);
  SetAsFloat(V);
}

int32_t TFloatField::AsInteger() const {
  double V = std::round(AsFloat());
  // The check comes after the rounding: 2147483647.4 becomes 2147483647 and passes, while
  // 2147483647.5 becomes 2147483648 and raises.
  if (V < INT32_MIN || V > INT32_MAX) ConvertError(kInvalidInteger, FloatToStr(V), *this);
  return static_cast<int32_t>(V);
}

int64_t TFloatField::AsLargeInt() const {
  double V = std::round(AsFloat());
  // The negated comparison also turns away NaN, for which a plain "too large" test would be false.
  if (!(std::fabs(V) < 9.2e18)) ConvertError(kInvalidInteger, FloatToStr(V), *this);
  return static_cast<int64_t>(V);
}

TVariant TFloatField::AsVariant() const {
  double V = 0;
  return GetData(&V) ? TVariant(V) : TVariant::Null();
}

void TFloatField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear()) return Clear();
  if (Value.VarType() == TVarType::varString) return SetAsString(Value.AsString());
  SetAsFloat(Value.AsFloat());
}

// --- TBooleanField

bool TBooleanField::AsBoolean() const {
  // The value is stored as a 16-bit word; a nonzero word reads as true, though SetAsBoolean writes
  // only 0 or 1.
  uint16_t V = 0;
  return GetData(&V) && V != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  uint16_t V = Value ? 1 : 0;
  SetData(&V);
}

std::u16string TBooleanField::AsString() const {
  uint16_t V = 0;
  if (!GetData(&V)) return {};
  return V != 0 ? u"True" : u"False";
}

void TBooleanField::SetAsString(std::u16string_view Value) {
  if (Value.empty()) return Clear();
  // Only the two words that AsString produces are accepted, ignoring case; "1" or "yes" raises.
  if (SameText(Value, u"True")) return SetAsBoolean(true);
  if (SameText(Value, u"False")) return SetAsBoolean(false);
  ConvertError(u"'%s' is not a valid boolean value for field '%s'", Value, *this);
}

TVariant TBooleanField::AsVariant() const {
  uint16_t V = 0;
  return GetData(&V) ? TVariant(V != 0) : TVariant::Null();
}

void TBooleanField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear()) return Clear();
  if (Value.VarType() == TVarType::varString) return SetAsString(Value.AsString());
  SetAsBoolean(Value.AsBoolean());
}

// --- TDateTimeField

int32_t TDateTimeField::DataSize() const {
  // ftDateTime is stored as a double of milliseconds; ftDate and ftTime are 32-bit counts, of days
  // and of milliseconds since midnight.
  return DataType() == TFieldType::ftDateTime ? 8 : 4;
}

TDateTime TDateTimeField::AsDateTime() const {
  switch (DataType()) {
    case TFieldType::ftDate: {
      int32_t Days = 0;
      return GetData(&Days) ? static_cast<double>(Days - kDateDelta) : 0;
    }
    case TFieldType::ftTime: {
      int32_t Ms = 0;
      return GetData(&Ms) ? Ms / kMSecsPerDay : 0;
    }
    default: {
      double Ms = 0;
      if (!GetData(&Ms)) return 0;
      // For 1899-12-29 06:00 the stored value is 693593 days plus 21600000 ms. Days becomes
      // 693593, Time 0.25 and Date -1, so the result is -1.25.
      double Days = std::floor(Ms / kMSecsPerDay);
      double Time = (Ms - Days * kMSecsPerDay) / kMSecsPerDay;
      double Date = Days - kDateDelta;
      // Before 1899-12-30 the fraction still counts forward within the day.
      return Date < 0 ? Date - Time : Date + Time;
    }
  }
}

// The inverse of AsDateTime. For -1.25, Day is -1 and the fraction 0.25 counts forward from
// midnight, which gives day 693593 at 06:00, that is 1899-12-29.
void TDateTimeField::SetAsDateTime(TDateTime Value) {
  double Day = std::trunc(Value);
  double Ms = std::round(std::fabs(Value - Day) * kMSecsPerDay);
  // 23:59:59.9996 rounds up to a full day. It is held at the last millisecond, because Day is
  // already fixed and would not move on with it.
  if (Ms >= kMSecsPerDay) Ms = kMSecsPerDay - 1;
  double Days = Day + kDateDelta;
  // This runs for ftTime too, although only Ms is stored then; a plain time has Day 0 and passes
  // as 693594.
  if (Days < 1 || Days > 3652059)  // 0001-01-01 .. 9999-12-31
    throw EConvertError(FormatMessage(u"'%s' is not a valid date", {FloatToStr(Value)}));
  switch (DataType()) {
    case TFieldType::ftDate: {
      auto V = static_cast<int32_t>(Days);
      return SetData(&V);
    }
    case TFieldType::ftTime: {
      auto V = static_cast<int32_t>(Ms);
      return SetData(&V);
    }
    default: {
      double V = Days * kMSecsPerDay + Ms;
      return SetData(&V);
    }
  }
}

std::u16string TDateTimeField::AsString() const {
  // Null has to be caught first, since AsDateTime returns 0 for it, which would be shown as a real
  // date or time.
  if (IsNull()) return {};
  TDateTime V = AsDateTime();
  switch (DataType()) {
    case TFieldType::ftDate:
      return DateToStr(V);
    case TFieldType::ftTime:
      return TimeToStr(V);
    default:
      return DateTimeToStr(V);
  }
}

void TDateTimeField::SetAsString(std::u16string_view Value) {
  if (Value.empty()) return Clear();
  switch (DataType()) {
    case TFieldType::ftDate:
      return SetAsDateTime(StrToDate(Value));
    case TFieldType::ftTime:
      return SetAsDateTime(StrToTime(Value));
    default:
      return SetAsDateTime(StrToDateTime(Value));
  }
}

TVariant TDateTimeField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant::FromDate(AsDateTime());
}

void TDateTimeField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear()) return Clear();
  if (Value.VarType() == TVarType::varString) return SetAsString(Value.AsString());
  SetAsDateTime(Value.AsDateTime());
}

// --- TBlobField

std::vector<uint8_t> TBlobField::AsBytes() const {
  std::vector<uint8_t> Out;
  if (!DataSet()) return Out;
  // The cast is there because CreateBlobStream takes a non-const field for reading as well as for
  // writing.
  std::unique_ptr<TStream> Stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  if (!Stream) return Out;
  Out.resize(static_cast<size_t>(Stream->Size()));
  Stream->SetPosition(0);
  Stream->ReadBuffer(Out.data(), static_cast<int64_t>(Out.size()));
  return Out;
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& Value) {
  if (!DataSet()) DatabaseErrorFmt(u"Field '%s' has no dataset", {DisplayName()});
  std::unique_ptr<TStream> Stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  if (!Stream) AccessError(u"Blob");
  // An empty value writes no bytes; the bmWrite stream is only opened and released.
  if (!Value.empty()) Stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

int64_t TBlobField::BlobSize() const {
  if (!DataSet()) return 0;
  std::unique_ptr<TStream> Stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  return Stream ? Stream->Size() : 0;
}

// Takes the whole stream from its start, wherever its position was, and holds it in memory before
// the field is written.
void TBlobField::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> Data(static_cast<size_t>(Stream.Size()));
  Stream.SetPosition(0);
  Stream.ReadBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  SetAsBytes(Data);
}

// Writes at the stream's current position without rewinding, so several blobs can follow one
// another in one stream.
void TBlobField::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> Data = AsBytes();
  Stream.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
}

std::u16string TBlobField::AsString() const {
  std::vector<uint8_t> Data = AsBytes();
  if (DataType() == TFieldType::ftWideMemo) {
    // Two bytes make one character and an odd last byte is dropped: 5 bytes give 2 characters.
    std::u16string Text(Data.size() / 2, u'\0');
    if (!Text.empty()) std::memcpy(Text.data(), Data.data(), Text.size() * 2);
    return Text;
  }
  return locale::FromSystemAnsi(
      std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()));
}

void TBlobField::SetAsString(std::u16string_view Value) {
  std::vector<uint8_t> Data;
  // The encoding chosen here must mirror AsString: UTF-16 units as they are for ftWideMemo, the
  // system code page for the other types.
  if (DataType() == TFieldType::ftWideMemo) {
    Data.resize(Value.size() * 2);
    std::memcpy(Data.data(), Value.data(), Data.size());
  } else {
    std::string Ansi = locale::ToSystemAnsi(Value);
    Data.assign(Ansi.begin(), Ansi.end());
  }
  SetAsBytes(Data);
}

TVariant TBlobField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant(AsString());
}

void TBlobField::SetAsVariant(const TVariant& Value) {
  if (Value.IsClear()) return Clear();
  SetAsString(Value.AsString());
}

// --- classes and the field list

TFieldClass DefaultFieldClass(TFieldType DataType) {
  switch (DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return &Make<TStringField>;
    case TFieldType::ftGuid:
      return &Make<TGuidField>;
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
      return &Make<TWideStringField>;
    case TFieldType::ftSmallint:
      return &Make<TSmallintField>;
    case TFieldType::ftWord:
      return &Make<TWordField>;
    case TFieldType::ftInteger:
      return &Make<TIntegerField>;
    case TFieldType::ftAutoInc:
      return &Make<TAutoIncField>;
    case TFieldType::ftLargeint:
      return &Make<TLargeintField>;
    case TFieldType::ftFloat:
      return &Make<TFloatField>;
    case TFieldType::ftCurrency:
      return &Make<TCurrencyField>;
    case TFieldType::ftBoolean:
      return &Make<TBooleanField>;
    case TFieldType::ftDate:
      return &Make<TDateField>;
    case TFieldType::ftTime:
      return &Make<TTimeField>;
    case TFieldType::ftDateTime:
      return &Make<TDateTimeField>;
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return &Make<TBlobField>;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return &Make<TMemoField>;
    case TFieldType::ftWideMemo:
      return &Make<TWideMemoField>;
    default:
      return nullptr;
  }
}

TFields::~TFields() {
  Clear();
}

TField& TFields::Add(std::unique_ptr<TField> Field) {
  if (FDataSet && FDataSet->Active())
    DatabaseError(u"Cannot perform this operation on an open dataset", FDataSet);
  Field->FDataSet = FDataSet;
  // FList holds pointers to the fields, so the reference returned below stays good when the vector
  // grows, until the field is removed.
  FList.push_back(std::move(Field));
  NamesChanged();
  return *FList.back();
}

// Frees the field, as FList owns it, so the caller's pointer is dead afterwards. A field that is
// not in the list is ignored.
void TFields::Remove(TField* Field) {
  int32_t I = IndexOf(Field);
  if (I < 0) return;
  FList[static_cast<size_t>(I)]->FDataSet = nullptr;
  FList.erase(FList.begin() + I);
  NamesChanged();
}

void TFields::Clear() {
  while (!FList.empty()) {
    // The field leaves the list before it is destroyed, so code run by its destructor does not
    // find it there half gone.
    std::unique_ptr<TField> Last = std::move(FList.back());
    FList.pop_back();
    Last.reset();
  }
  NamesChanged();
}

int32_t TFields::IndexOf(const TField* Field) const {
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I].get() == Field) return static_cast<int32_t>(I);
  return -1;
}

// FByFolded holds the case-folded names and is built on the first lookup after NamesChanged;
// FBySpelling remembers the spellings callers used. A first "CustNo" is folded, a second one is
// found directly, and "CUSTNO" is folded once and then gets its own entry. Misses are not
// remembered.
TField* TFields::FindField(std::u16string_view FieldName) const {
  if (!FIndexed) {
    for (const auto& Field : FList)
      FByFolded.emplace(FoldCase(Field->FieldName()), Field.get());
    FIndexed = true;
  }
  if (auto Spelled = FBySpelling.find(FieldName); Spelled != FBySpelling.end())
    return Spelled->second;
  const auto Folded = FByFolded.find(FoldCase(FieldName));
  if (Folded == FByFolded.end()) return nullptr;
  FBySpelling.emplace(FieldName, Folded->second);
  return Folded->second;
}

// Must be called after a change to the list or to a field's name, because the caches hold raw
// field pointers. The count rises on each call, so a copy kept from earlier shows that names may
// have changed.
void TFields::NamesChanged() const {
  ++FNamesChangeCount;
  FByFolded.clear();
  FBySpelling.clear();
  FIndexed = false;
}

TField& TFields::FieldByName(std::u16string_view FieldName) const {
  TField* Field = FindField(FieldName);
  if (!Field) DatabaseErrorFmt(u"Field '%s' not found", {FieldName}, FDataSet);
  return *Field;
}

// The kind is tested as well as the number, so a field that is not fkData is passed over even if
// its FieldNo() is equal.
TField* TFields::FieldByNumber(int32_t FieldNo) const {
  for (const auto& Field : FList)
    if (Field->FieldNo() == FieldNo && Field->FieldKind() == TFieldKind::fkData) return Field.get();
  return nullptr;
}

}  // namespace tvl::db
