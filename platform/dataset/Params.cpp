/*
 * Keeps SQL parameters as typed values and turns SQL texts with named references into texts with
 * "?" marks. The typed setters put their own data type first and then go through SetValue, which
 * stores the value and marks the parameter bound. ParseSQL adds missing names through CreateParam,
 * and AssignValues fills parameters by name from another collection. A name used twice gives two
 * marks but one parameter, so marks and parameters can differ in number.
 */
#include "platform/dataset/Params.h"

#include "platform/dataset/Fields.h"

namespace tvl::db {

namespace {

// A variant of a kind not listed gives ftUnknown, so an untyped parameter stays untyped and takes
// its type from a later value.
TFieldType TypeOfVariant(const TVariant& Value) {
  switch (Value.VarType()) {
    case TVarType::varBoolean:
      return TFieldType::ftBoolean;
    case TVarType::varInteger:
      return TFieldType::ftInteger;
    case TVarType::varInt64:
      return TFieldType::ftLargeint;
    case TVarType::varDouble:
      return TFieldType::ftFloat;
    case TVarType::varDate:
      return TFieldType::ftDateTime;
    case TVarType::varString:
      return TFieldType::ftString;
    default:
      return TFieldType::ftUnknown;
  }
}

bool IsNameDelimiter(char16_t C) {
  switch (C) {
    case u' ':
    case u'\t':
    case u'\r':
    case u'\n':
    case u',':
    case u';':
    case u'(':
    case u')':
    case u'=':
    case u'<':
    case u'>':
    case u'+':
    case u'-':
    case u'*':
    case u'/':
    case u'|':
    case u'[':
    case u']':
    case u'\'':
    case u'"':
    case u':':
      return true;
    default:
      return false;
  }
}

}  // namespace

void TParam::SetValue(const TVariant& Value) {
  FValue = Value;
  // The type is taken only while unknown. After SetValue with an integer, SetValue with a text
  // stores the text but leaves the type ftInteger.
  if (FDataType == TFieldType::ftUnknown) FDataType = TypeOfVariant(Value);
  FBound = true;
}

void TParam::SetAsString(std::u16string_view Value) {
  // Set before SetValue, which would otherwise keep the type of an earlier value.
  FDataType = TFieldType::ftString;
  SetValue(TVariant(std::u16string(Value)));
}

void TParam::SetAsInteger(int32_t Value) {
  FDataType = TFieldType::ftInteger;
  SetValue(TVariant(Value));
}

void TParam::SetAsLargeInt(int64_t Value) {
  FDataType = TFieldType::ftLargeint;
  SetValue(TVariant(Value));
}

void TParam::SetAsFloat(double Value) {
  FDataType = TFieldType::ftFloat;
  SetValue(TVariant(Value));
}

void TParam::SetAsBoolean(bool Value) {
  FDataType = TFieldType::ftBoolean;
  SetValue(TVariant(Value));
}

void TParam::SetAsDateTime(TDateTime Value) {
  FDataType = TFieldType::ftDateTime;
  SetValue(TVariant::FromDate(Value));
}

void TParam::SetAsDate(TDateTime Value) {
  // The variant is built as in SetAsDateTime, so only the data type marks the value as a date. A
  // time part in Value is not cut off here.
  FDataType = TFieldType::ftDate;
  SetValue(TVariant::FromDate(Value));
}

void TParam::AssignField(const TField& Field) {
  // This renames the parameter: FindParam no longer finds it under its former name.
  FName = Field.FieldName();
  AssignFieldValue(Field, Field.AsVariant());
}

void TParam::AssignFieldValue(const TField& Field, const TVariant& Value) {
  // Taking the field's type first lets a null value still carry a proper type. FSize changes for
  // the two text types only and otherwise keeps its former value.
  FDataType = Field.DataType();
  if (Field.DataType() == TFieldType::ftString || Field.DataType() == TFieldType::ftWideString)
    FSize = Field.Size();
  SetValue(Value);
}

void TParam::Assign(const TCollectionItem& Source) {
  auto* Other = dynamic_cast<const TParam*>(&Source);
  if (!Other) return TCollectionItem::Assign(Source);
  // Copied member by member, not through SetValue, which would bind the copy of an unbound
  // parameter.
  FName = Other->FName;
  FDataType = Other->FDataType;
  FParamType = Other->FParamType;
  FSize = Other->FSize;
  FBound = Other->FBound;
  FValue = Other->FValue;
}

TParam& TParams::CreateParam(TFieldType FldType, std::u16string_view ParamName,
                             TParamType ParamType) {
  // Adds without looking for the name. FindParam returns the first match, so a second parameter of
  // the same name would be hidden behind it.
  TParam& Param = AddParam();
  Param.SetName(ParamName);
  Param.SetDataType(FldType);
  Param.SetParamType(ParamType);
  return Param;
}

TParam* TParams::FindParam(std::u16string_view Value) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameText(Items(I)->Name(), Value)) return Items(I);
  return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view Value) const {
  TParam* Param = FindParam(Value);
  if (!Param) DatabaseErrorFmt(u"Parameter '%s' not found", {Value}, Owner());
  return *Param;
}

void TParams::AssignValues(const TParams& Value) {
  for (int32_t I = 0; I < Value.Count(); ++I) {
    const TParam* Source = Value.Items(I);
    if (TParam* Target = FindParam(Source->Name())) {
      // The source's type replaces the target's before the value arrives. With an unbound source
      // the target only loses its bound mark; its old value stays stored.
      Target->SetDataType(Source->DataType());
      Target->SetSize(Source->Size());
      if (Source->Bound())
        Target->SetValue(Source->Value());
      else
        Target->SetBound(false);
    }
  }
}

std::u16string TParams::ParseSQL(std::u16string_view SQL, bool DoCreate) {
  std::u16string Out;
  Out.reserve(SQL.size());
  size_t I = 0;
  while (I < SQL.size()) {
    char16_t C = SQL[I];
    if (C == u'\'' || C == u'"') {
      // A literal runs to its closing quote; a doubled quote stays inside.
      size_t End = I + 1;
      // For 'it''s' the search stops at index 3, sees the doubled quote, goes on from 5 and ends
      // after index 6. An unclosed literal takes the rest of the text.
      for (;;) {
        End = SQL.find(C, End);
        if (End == std::u16string_view::npos) {
          End = SQL.size();
          break;
        }
        if (End + 1 < SQL.size() && SQL[End + 1] == C) {
          End += 2;
          continue;
        }
        ++End;
        break;
      }
      Out.append(SQL.substr(I, End - I));
      I = End;
      continue;
    }
    if (C != u':') {
      Out += C;
      ++I;
      continue;
    }
    // Must come before the name is read: otherwise the second colon of "::int" would start a
    // parameter named int.
    if (I + 1 < SQL.size() && SQL[I + 1] == u':') {
      Out += u':';
      I += 2;
      continue;
    }
    std::u16string Name;
    size_t Next = I + 1;
    if (Next < SQL.size() && SQL[Next] == u'"') {
      size_t Close = SQL.find(u'"', Next + 1);
      if (Close == std::u16string_view::npos) {
        // An unclosed quoted name is no parameter.
        Out.append(SQL.substr(I));
        break;
      }
      Name = SQL.substr(Next + 1, Close - Next - 1);
      Next = Close + 1;
    } else {
      while (Next < SQL.size() && !IsNameDelimiter(SQL[Next]))
        Name += SQL[Next++];
    }
    // Also reached by :"" with nothing between the quotes; the two quotes are then copied as an
    // empty literal.
    if (Name.empty()) {
      Out += u':';
      ++I;
      continue;
    }
    Out += u'?';
    if (DoCreate && !FindParam(Name)) CreateParam(TFieldType::ftUnknown, Name, TParamType::ptInput);
    I = Next;
  }
  return Out;
}

}  // namespace tvl::db
