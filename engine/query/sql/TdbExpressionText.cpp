// Texts of the expression tree in SQL and in the procedural language,
// literal conversion and formatting, and the rewriting of conditions.
#include <array>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/tables/TdbDataFuncs.h"

namespace tdb {

namespace {

// Also returned for codes past the end of the table, so a caller gets a visible marker in the text
// instead of an out-of-range read.
constexpr std::u16string_view kUnknownOp = u"<unknown op>";

struct TOperatorTexts {
  std::u16string_view Sql;
  std::u16string_view Tpl;
};

// Indexed directly by operator code, so the rows must stay in the order of the enumeration and a
// new operator needs its row at the same position. The lookups strip the top bit first: code 0x83
// becomes 3 and finds "=".
constexpr std::array<TOperatorTexts, 17> kOperatorTexts = {{
    {kUnknownOp, kUnknownOp},            // tcoNone
    {u"IS NULL", kUnknownOp},            // tcoIsNull
    {u"IS NOT NULL", kUnknownOp},        // tcoIsNotNull
    {u"=", u"="},                        // tcoEqual
    {kUnknownOp, kUnknownOp},            // tcoEqualNull
    {u"<>", u"<>"},                      // tcoUnequal
    {u"<", u"<"},                        // tcoLess
    {u"<=", u"<="},                      // tcoLessOrEqual
    {u">", u">"},                        // tcoGreater
    {u">=", u">="},                      // tcoGreaterOrEqual
    {u"IN", u"IN"},                      // tcoIn
    {u"BETWEEN", u"BETWEEN"},            // tcoBetween
    {u"LIKE", u"LIKE"},                  // tcoLike
    {u"HAS", u"HAS"},                    // tcoHas
    {u"CONTAINS", u"CONTAINS"},          // tcoContains
    {u"FULLTEXTRANK", u"FULLTEXTRANK"},  // tcoFullTextRank
    {kUnknownOp, kUnknownOp},            // tcoExists
}};

// Doubles each apostrophe so that the literal does not end early: O'Neil becomes 'O''Neil'. Empty
// text gives two apostrophes.
std::u16string Quoted(std::u16string_view Text) {
  std::u16string out = u"'";
  for (char16_t c : Text) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  return out;
}

// Copies byte by byte, which is right only for ASCII. The callers pass formatted numbers.
std::u16string Widen(std::string_view Ascii) {
  return std::u16string(Ascii.begin(), Ascii.end());
}

// Lets callers switch on the code without testing for a missing type first; -99 stands for "no
// type".
int16_t TextColumnTypeOf(const TTdbDataType* Type) {
  return Type ? Type->ColumnType() : int16_t{-99};
}

// Being noreturn, it lets callers go on using the parsed value after a failed test without an else
// branch.
[[noreturn]] void RaiseLiteral(int16_t Code, std::u16string_view Text) {
  TdbRaise(Code, {FormatArg(Text)});
}

// A date in the order of the day, month and year letters of Format, the
// parts separated by anything but digits.
bool LocalStrToDate(std::u16string_view Text, std::u16string_view Format, int32_t& Date) {
  // Collects the first letter of each run in Format: "dd.mm.yyyy" gives d, m, y. The other
  // characters of Format are ignored.
  std::array<char16_t, 3> order{};
  size_t parts = 0;
  for (size_t i = 0; i < Format.size() && parts < 3; ++i) {
    const char16_t c = dwLowCaseCharW(Format[i]);
    if ((c == u'y' || c == u'm' || c == u'd') && (i == 0 || dwLowCaseCharW(Format[i - 1]) != c))
      order[parts++] = c;
  }
  std::array<int32_t, 3> values{};
  size_t count = 0;
  for (size_t i = 0; i < Text.size();) {
    if (Text[i] < u'0' || Text[i] > u'9') {
      // Separators are not compared with those of Format, so 31.12.2024 and 31/12/2024 read alike.
      // Runs of separators, also at either end, are skipped; any other character fails the whole
      // text.
      if (Text[i] != u'.' && Text[i] != u'/' && Text[i] != u'-' && Text[i] != u' ') return false;
      ++i;
      continue;
    }
    if (count == 3) return false;
    int32_t value = 0;
    for (int32_t digits = 0; i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9'; ++i) {
      // At most four digits per part, which keeps value at 9999 or less and so rules out overflow.
      if (++digits > 4) return false;
      value = value * 10 + (Text[i] - u'0');
    }
    values[count++] = value;
  }
  // Both sides must supply exactly three parts; a date without a year, such as 31.12., is refused
  // and not completed.
  if (count != 3 || parts != 3) return false;
  int32_t year = 0, month = 0, day = 0;
  // Pairs the n-th number with the n-th letter: with order d, m, y the text 31.12.2024 gives day
  // 31, month 12, year 2024.
  for (size_t i = 0; i < 3; ++i)
    (order[i] == u'y' ? year : order[i] == u'm' ? month : day) = values[i];
  // A result of zero or less counts as failure. Date has been overwritten by then, so callers must
  // look at the return value first.
  Date = TdbEncodeDate(year, month, day);
  return Date > 0;
}

// Reads Text as a number with "." and, with LocalFormats, failing that with
// the display settings' decimal separator.
bool ReadFloat(std::u16string_view Text, bool LocalFormats, double& Value) {
  // The "." form is tried first even with LocalFormats, so 1.5 is read the same under every
  // display setting.
  if (dwTryStrToDouble(Text, Value)) return true;
  if (!LocalFormats) return false;
  // Works on a copy, because Text is only a view. With a comma as display separator, 1,5 becomes
  // 1.5 and is parsed again.
  std::u16string text(Text);
  for (char16_t& c : text)
    if (c == dwDecimalSeparator()) c = u'.';
  return dwTryStrToDouble(text, Value);
}

}  // namespace

// Gives the operator that is true where Op is false for non-null operands: a < b turns into a >=
// b. The top bit of Op is ignored. Operators without a counterpart here, such as LIKE, IN or the
// null-safe equality, give tcoNone, which callers must take as "cannot be negated this way".
TTdbComparisonOperator NegatedComparison(uint8_t Op) {
  switch (Op & 0x7F) {
    case tcoIsNull:
      return tcoIsNotNull;
    case tcoIsNotNull:
      return tcoIsNull;
    case tcoEqual:
      return tcoUnequal;
    case tcoUnequal:
      return tcoEqual;
    case tcoLess:
      return tcoGreaterOrEqual;
    case tcoLessOrEqual:
      return tcoGreater;
    case tcoGreater:
      return tcoLessOrEqual;
    case tcoGreaterOrEqual:
      return tcoLess;
    default:
      return tcoNone;
  }
}

// Gives the operator to use once the two operands change places: a < b is b > a. This is not
// negation: equality and inequality stay as they are, and a <= b becomes b >= a. Operators whose
// operands cannot be swapped give tcoNone.
TTdbComparisonOperator MirroredComparison(uint8_t Op) {
  switch (Op & 0x7F) {
    case tcoEqual:
    case tcoEqualNull:
    case tcoUnequal:
      return static_cast<TTdbComparisonOperator>(Op & 0x7F);
    case tcoLess:
      return tcoGreater;
    case tcoGreater:
      return tcoLess;
    case tcoLessOrEqual:
      return tcoGreaterOrEqual;
    case tcoGreaterOrEqual:
      return tcoLessOrEqual;
    default:
      return tcoNone;
  }
}

std::u16string_view ComparisonSqlText(uint8_t Op) {
  const size_t i = Op & 0x7F;
  return i < kOperatorTexts.size() ? kOperatorTexts[i].Sql : kUnknownOp;
}

// The null tests have no text in this column of the table; ComparisonEasyText writes them as
// IsUndef calls instead.
std::u16string_view ComparisonTplText(uint8_t Op) {
  const size_t i = Op & 0x7F;
  return i < kOperatorTexts.size() ? kOperatorTexts[i].Tpl : kUnknownOp;
}

// ---------------------------------------------------------------------------
// Literals.

void ConvertLiteral(std::u16string_view Text, int16_t ColumnType, bool LocalFormats,
                    const TTdbDataType*& DataType, TTdbDataValue& Value) {
  // Codes without a plain type (Enum) fall back to the procedural
  // language's type of the code.
  const auto typeOr = [&](int16_t Code) {
    // Assigns through the reference, so the caller also receives the type chosen here, while a
    // type passed in is kept. Most cases call this only after the text has been parsed, so bad
    // text is reported as such and leaves DataType unchanged.
    if (!DataType) DataType = TTdbDataType::GetDataType(Code, false, 6);
    if (!DataType) DataType = TTdbDataType::GetVuzezIVDataType(Code);
    if (!DataType) RaiseLiteral(kTdbeTypeMismatch, Text);
    return DataType;
  };
  const auto length = static_cast<int32_t>(Text.size());
  switch (ColumnType) {
    case kTdbColChar:
    case kTdbColString:
    case kTdbColMemo:
    case kTdbColWideString:
    case kTdbColWideMemo: {
      if (!DataType) {
        const int16_t code = ColumnType == kTdbColWideString || ColumnType == kTdbColWideMemo
                                 ? kTdbColWideString
                                 : kTdbColString;
        // Without a given type, the string type is chosen by the length of this text, counted in
        // UTF-16 units.
        DataType = TTdbDataType::GetApproxStringType(code, false, length, kBuiltInCollationName, 6);
      }
      DataType->SetWideString(Value, Text);
      return;
    }
    case kTdbColFloat: {
      double x = 0;
      if (!ReadFloat(Text, LocalFormats, x)) RaiseLiteral(kTdbeInvalidNumber, Text);
      typeOr(ColumnType)->SetDouble(Value, x);
      return;
    }
    case kTdbColBoolean: {
      // Resolved before the text is looked at, because the error message below needs the type's
      // SQL name.
      const TTdbDataType* type = typeOr(ColumnType);
      // Only these four words are accepted; a numeric text such as 1 raises the type mismatch.
      if (dwCompareText(Text, u"Ja") == 0 || dwCompareText(Text, u"True") == 0)
        type->SetInteger(Value, 1);
      else if (dwCompareText(Text, u"Nein") == 0 || dwCompareText(Text, u"False") == 0)
        type->SetInteger(Value, 0);
      else
        TdbRaise(kTdbeTypeMismatch,
                 {FormatArg(u"\"" + std::u16string(Text) + u"\"->" + type->SqlName())});
      return;
    }
    case kTdbColDate: {
      int32_t date = 0;
      // The two readers report differently: LocalStrToDate returns true on success, TdbStrToDate
      // returns 0.
      const bool ok = LocalFormats ? LocalStrToDate(Text, dwShortDateFormat(), date)
                                   : TdbStrToDate(Text, date) == 0;
      if (!ok) RaiseLiteral(kTdbeInvalidDate, Text);
      typeOr(ColumnType)->SetDate(Value, date);
      return;
    }
    case kTdbColEnum: {
      const TTdbDataType* type = typeOr(ColumnType);
      int64_t number = 0;
      int32_t enumValue = 0;
      // A number is taken as the enum value itself, without a look at the names. Other text must
      // be a name known to the type, which also requires that the type really is a TTdbEnumType.
      if (dwTryStrToInt64(Text, number)) {
        type->SetInteger(Value, number);
      } else if (const auto* enumType = dynamic_cast<const TTdbEnumType*>(type);
                 enumType && enumType->TryFindEnumValue(Text, enumValue)) {
        type->SetInteger(Value, enumValue);
      } else {
        RaiseLiteral(kTdbeUnknownIdentifier, Text);
      }
      return;
    }
    case kTdbColBlob:
    case kTdbColFixedBinary: {
      if (!DataType)
        DataType = ColumnType == kTdbColBlob ? TTdbDataType::GetBinaryType(ColumnType, false, 0, 6)
                                             : TTdbDataType::GetDataType(ColumnType, false, 6);
      // With no type for the code there is nothing to store with: Value is left as it came in and
      // no error is raised.
      if (!DataType) return;
      const char16_t prefix = 0;
      // The bytes stored are those of the UTF-16 text, two per character, hence the doubled
      // length: 5 characters give 10 bytes.
      DataType->SetBytes(Value, &prefix, Text.data(), 2, length * 2);
      return;
    }
    case kTdbColRelation:
      // The text is ignored and the value becomes null. A given type that is not nullable cannot
      // hold that, so it is replaced by the null type, and the caller sees the change.
      if (!DataType || !DataType->Nullable()) DataType = TTdbDataType::GetNullType(6);
      DataType->SetNull(Value);
      return;
    case kTdbColTime: {
      int64_t time = 0;
      // The display settings' time formats are those TdbStrToTime reads.
      if (TdbStrToTime100ns(Text, time) != 0) RaiseLiteral(kTdbeInvalidTime, Text);
      typeOr(ColumnType)->SetTime(Value, time);
      return;
    }
    case kTdbColDateTime: {
      TTdbTimeStamp stamp;
      bool ok;
      if (LocalFormats) {
        // The first blank divides date and time. Without one, substr takes the whole text as the
        // date and msec stays 0, which is midnight.
        const size_t blank = Text.find(u' ');
        int32_t date = 0;
        int32_t msec = 0;
        ok =
            LocalStrToDate(Text.substr(0, blank), dwShortDateFormat(), date) &&
            (blank == std::u16string_view::npos || TdbStrToTime(Text.substr(blank + 1), msec) == 0);
        // Only reached with both parts valid; otherwise stamp is not filled, and the test below
        // raises before it is used.
        if (ok) TdbSetTimeStamp(date, msec, stamp);
      } else {
        ok = TdbStrToTimeStamp(Text, stamp) == 0;
      }
      if (!ok) RaiseLiteral(kTdbeInvalidTimestamp, Text);
      typeOr(ColumnType)->SetTimeStamp(Value, stamp);
      return;
    }
    case kTdbColGuid: {
      const TTdbDataType* type = typeOr(ColumnType);
      // The braces are required. The size test comes first because front() and back() must not be
      // called on empty text.
      if (Text.size() < 2 || Text.front() != u'{' || Text.back() != u'}')
        RaiseLiteral(kTdbeInvalidNumber, Text);
      try {
        type->ConvertFromString(Value, Text);
      } catch (const Exception&) {
        // Turns whatever the conversion throws into the same error as missing braces, so callers
        // meet one code for every malformed GUID.
        RaiseLiteral(kTdbeInvalidNumber, Text);
      }
      return;
    }
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
    case kTdbColInt64: {
      int64_t number = 0;
      if (!dwTryStrToInt64(Text, number)) RaiseLiteral(kTdbeInvalidNumber, Text);
      typeOr(ColumnType)->SetInteger(Value, number);
      return;
    }
    case kTdbColNull:
      // Unlike the relation case, a given type is kept here whether or not it is nullable.
      if (!DataType) DataType = TTdbDataType::GetNullType(6);
      DataType->SetNull(Value);
      return;
    default:
      // No literal form: the value stays empty.
      return;
  }
}

// Display form without quotes. An empty value gives empty text and a null gives "<null>", so the
// two stay distinguishable; emptiness is tested first, before the type is asked about null.
std::u16string FormatLiteral(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  if (!DataType || TTdbDataType::IsEmpty(Value)) return {};
  if (DataType->IsNull(Value)) return u"<null>";
  switch (DataType->ColumnType()) {
    case kTdbColString:
    case kTdbColMemo:
    case kTdbColWideString:
    case kTdbColWideMemo:
      return DataType->GetWideString(Value);
    case kTdbColInt16:
    case kTdbColByte:
    case kTdbColRecordId:
    case kTdbColLink:
    case kTdbColLongInt:
    case kTdbColInt64:
      return Widen(std::to_string(DataType->GetInteger(Value)));
    case kTdbColFloat:
      return Widen(TdbFloatToAnsiStr(-1, DataType->GetDouble(Value)));
    case kTdbColBoolean:
      return DataType->GetInteger(Value) != 0 ? u"True" : u"False";
    case kTdbColDate:
      return TdbDateToFixedStr(DataType->GetDate(Value));
    case kTdbColEnum: {
      const auto* enumType = dynamic_cast<const TTdbEnumType*>(DataType);
      // An enum code whose type is no TTdbEnumType has no names to look up and gives empty text.
      return enumType ? enumType->FindEnumName(static_cast<int32_t>(DataType->GetInteger(Value)))
                      : std::u16string();
    }
    case kTdbColTime:
      return TdbTimeToPrecisionStr(4, DataType->GetTime(Value));
    case kTdbColDateTime:
      return TdbTimeStampToFixedStr(DataType->GetTimeStamp(Value), 4);
    case kTdbColGuid: {
      std::u16string text;
      DataType->ConvertToString(Value, text);
      // ConvertLiteral refuses a GUID without braces, so they are added here if the conversion
      // left them out.
      if (!text.empty() && text.front() != u'{') text = u"{" + text + u"}";
      return text;
    }
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// SQL text.

std::u16string TVuzezIvFunction::SqlText() const {
  // Upper-cases a copy of the name in place, then renders the arguments recursively. A function
  // without arguments is written without parentheses.
  std::u16string name = FDataFunc->Name();
  dwUpperCaseBufW(name.data(), name.data(), static_cast<int32_t>(name.size()), 512,
                  static_cast<int32_t>(name.size()));
  if (ArgumentCount() == 0) return name;
  name += u'(';
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    if (i > 0) name += u", ";
    name += GetArgument(i)->SqlText();
  }
  name += u')';
  return name;
}

std::u16string TTdbSimpleFactor::SqlText() const {
  // A sign in front of NULL would be meaningless, so a null literal drops it.
  const bool nullLiteral = FType == sftLiteral && TextColumnTypeOf(FDataType) == kTdbColNull;
  std::u16string out;
  if (!nullLiteral) {
    if (FSign == sfsMinus) out = u"-";
    if (FSign == sfsPlus) out = u"+";
  }
  switch (FType) {
    case sftFunction:
      return out + FSqlFunction->SqlText();
    case sftExpression:
      return out + u"(" + FExpression->SqlText() + u")";
    case sftLiteral:
      // The stored text is written out, not the parsed value. The type decides the wrapping:
      // quotes for strings, a keyword such as DATE for date and time values, and nothing for the
      // types in the default case, such as numbers.
      switch (TextColumnTypeOf(FDataType)) {
        case kTdbColNull:
          return u"NULL";
        case kTdbColString:
        case kTdbColMemo:
        case kTdbColEnum:
        case kTdbColBlob:
        case kTdbColWideString:
        case kTdbColWideMemo:
          return out + Quoted(FColumnNameOrLiteral);
        case kTdbColDate:
          return out + u"DATE'" + FColumnNameOrLiteral + u"'";
        case kTdbColTime:
          return out + u"TIME'" + FColumnNameOrLiteral + u"'";
        case kTdbColDateTime:
          return out + u"TIMESTAMP'" + FColumnNameOrLiteral + u"'";
        default:
          return out + FColumnNameOrLiteral;
      }
    case sftColumn:
      return out + u"[" + FColumnNameOrLiteral + u"]";
    case sftParameter:
      return out + u":" + FParameterName;
    case sftOuterReference:
      // A resolved variable supplies its own name; until then the name as written is used.
      return out + (FVariable ? FVariable->Name() : FColumnNameOrLiteral);
    default:
      return out;
  }
}

namespace {

std::u16string_view TermOperatorSql(TTdbDataBinaryOperator Op) {
  switch (Op) {
    case dboDivide:
      return u"/";
    case dboDiv:
      return u" DIV ";
    case dboMod:
      return u" MOD ";
    default:
      return u"*";
  }
}

std::u16string_view TermOperatorTpl(TTdbDataBinaryOperator Op) {
  switch (Op) {
    case dboDivide:
      return u" / ";
    case dboDiv:
      return u" div ";
    case dboMod:
      return u" mod ";
    default:
      return u" * ";
  }
}

// A sub-term with an operator of its own stands in parentheses, so that
// the text reads back with the tree's grouping.
std::u16string Grouped(const TTdbTerm& Term, std::u16string Text) {
  // Only a term with a further operator is wrapped: a/b stays bare, while a divided by the product
  // of b and c becomes a/(b*c). Without the parentheses that would read as (a/b)*c.
  return Term.Term() ? u"(" + Text + u")" : Text;
}

}  // namespace

std::u16string TTdbTerm::SqlText() const {
  std::u16string out = FFactor->SqlText();
  if (FTerm) {
    out += TermOperatorSql(FOperator);
    out += Grouped(*FTerm, FTerm->SqlText());
  }
  return out;
}

// The rest of the chain hangs on the right, so it is always put in parentheses, even when it is a
// single term: a - (b + c). Left bare, a - b + c would add c instead of subtracting it.
std::u16string TTdbExpression::SqlText() const {
  std::u16string out = FTerm->SqlText();
  if (FExpression) {
    out += FOperator == dboMinus ? u" - (" : u" + (";
    out += FExpression->SqlText();
    out += u')';
  }
  return out;
}

std::u16string TTdbSqlValueSet::SqlText() const {
  std::u16string out = u"(";
  for (int32_t i = 0; i < ExpressionCount(); ++i) {
    if (i > 0) out += u", ";
    out += Expressions(i)->SqlText();
  }
  out += u')';
  return out;
}

std::u16string TTdbBooleanFactor::SqlText() const {
  std::u16string out = FIsNot ? u"NOT " : u"";
  // The parentheses keep an inner OR together against a neighbouring AND, and let NOT apply to the
  // whole condition.
  if (FSearchCondition) return out + u"(" + FSearchCondition->SqlText() + u")";
  const std::u16string left = FExpressionLeft ? FExpressionLeft->SqlText() : std::u16string();
  if (FComparisonOperator == tcoEqualNull && FExpressionRight) {
    // Spelled out, so that the text reads back as the same condition.
    const std::u16string right = FExpressionRight->SqlText();
    // The outer parentheses make a leading NOT cover both branches. When the text is parsed again,
    // Optimize can fold this shape back into tcoEqualNull.
    return out + u"(" + left + u" = " + right + u" OR (" + left + u" IS NULL AND " + right +
           u" IS NULL))";
  }
  const std::u16string_view op = ComparisonSqlText(FComparisonOperator);
  out += left;
  out += u' ';
  out += op;
  // For BETWEEN the lower bound is in FExpressionRightEx and the upper one in FExpressionRight,
  // hence the order: a BETWEEN 1 AND 5. This must be tested before the plain right side, which is
  // set in both cases.
  if (FExpressionRightEx && FExpressionRight)
    out += u" " + FExpressionRightEx->SqlText() + u" AND " + FExpressionRight->SqlText();
  else if (FExpressionRight)
    out += u" " + FExpressionRight->SqlText();
  else if (FValueSet)
    out += u" " + FValueSet->SqlText();
  // Without it the pattern would read back with its escapes as wildcards.
  if (FComparisonOperator == tcoLike && FLikeEscapeChar != 0)
    out += u" ESCAPE " + Quoted(std::u16string(1, FLikeEscapeChar));
  return out;
}

// No parentheses are needed around the factors, since a factor holding a nested condition brings
// its own.
std::u16string TTdbBooleanTerm::SqlText() const {
  std::u16string out = FBooleanFactor->SqlText();
  if (FBooleanTerm) out += u" AND " + FBooleanTerm->SqlText();
  return out;
}

std::u16string TTdbSearchCondition::SqlText() const {
  std::u16string out = FBooleanTerm->SqlText();
  if (FSearchCondition) out += u" OR " + FSearchCondition->SqlText();
  return out;
}

// ---------------------------------------------------------------------------
// Text of the procedural language.

std::u16string TVuzezIvFunction::EasyText() {
  // The name keeps its case here, unlike in SqlText.
  std::u16string out = FDataFunc->Name();
  if (ArgumentCount() == 0) return out;
  out += u'(';
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    if (i > 0) out += u", ";
    out += GetArgument(i)->TplText();
  }
  out += u')';
  return out;
}

std::u16string TTdbSimpleFactor::EasyText() {
  const int16_t code = TextColumnTypeOf(FDataType);
  std::u16string out;
  if (!(FType == sftLiteral && code == kTdbColNull)) {
    if (FSign == sfsMinus) out = u"-";
    if (FSign == sfsPlus) out = u"+";
  }
  switch (FType) {
    case sftExpression:
      return out + u"(" + FExpression->TplText() + u")";
    case sftFunction:
      return out + FSqlFunction->EasyText();
    case sftLiteral: {
      if (code == kTdbColNull) return u"null";
      // Missing text of a non-string literal means null, but an empty string is a value of its own
      // and goes on to be quoted.
      if (FColumnNameOrLiteral.empty() && code != kTdbColString && code != kTdbColWideString)
        return out + u"null";
      switch (code) {
        case kTdbColChar:
        case kTdbColString:
        case kTdbColMemo:
        case kTdbColBlob:
        case kTdbColWideString:
        case kTdbColWideMemo:
        case kTdbColGuid:
          return out + TdbQuoteSqlString(FColumnNameOrLiteral);
        default:
          break;
      }
      // A value already parsed is preferred. Otherwise the text is converted once and kept in
      // FValue, so later calls format the stored result; this is why the method is not const.
      if (!TTdbDataType::IsEmpty(FLiteralValue))
        return out + FormatLiteral(FLiteralValue, FDataType);
      if (FValue.IsEmpty() && FDataType) {
        // ConvertLiteral takes the type by reference and may replace it, so it gets a local copy
        // and FDataType stays unchanged.
        const TTdbDataType* type = FDataType;
        ConvertLiteral(FColumnNameOrLiteral, code, false, type, FValue.For(FDataType));
      }
      return out + FormatLiteral(FValue.Value(), FDataType);
    }
    case sftParameter:
      // The sign is dropped too, so the result is truly empty; ComparisonEasyText recognises a
      // lone parameter by that.
      return {};
    default:
      return out + u"${" + FColumnNameOrLiteral + u"}";
  }
}

std::u16string TTdbTerm::EasyText() {
  std::u16string out = FFactor->EasyText();
  if (FTerm) {
    out += TermOperatorTpl(FOperator);
    out += Grouped(*FTerm, FTerm->EasyText());
  }
  return out;
}

std::u16string TTdbExpression::TplText() {
  std::u16string out = FTerm->EasyText();
  if (FExpression) {
    out += FOperator == dboMinus ? u" - (" : u" + (";
    out += FExpression->TplText();
    out += u')';
  }
  return out;
}

// Writes no brackets of its own; ComparisonEasyText adds them where the operator needs them.
std::u16string TTdbSqlValueSet::EasyText() {
  std::u16string out;
  for (int32_t i = 0; i < ExpressionCount(); ++i) {
    if (i > 0) out += u", ";
    out += Expressions(i)->TplText();
  }
  return out;
}

// The order of the tests matters: EXISTS, IN and BETWEEN have forms of their own and must be
// caught before the general form of left, operator and right.
std::u16string TTdbBooleanFactor::ComparisonEasyText() {
  const std::u16string_view op = ComparisonTplText(FComparisonOperator);
  if (FComparisonOperator == tcoExists) return u"Exists(1)";
  if (FComparisonOperator == tcoIn && FExpressionLeft && FValueSet)
    return FExpressionLeft->TplText() + u" in [" + FValueSet->EasyText() + u"]";
  if (FExpressionLeft && FExpressionRight) {
    const std::u16string left = FExpressionLeft->TplText();
    if (FComparisonOperator == tcoBetween)
      return left + u" VON " + (FExpressionRightEx ? FExpressionRightEx->TplText() : u"") +
             u" BIS " + FExpressionRight->TplText();
    std::u16string right = FExpressionRight->TplText();
    if (FComparisonOperator == tcoLike) {
      // The wildcards of SQL are translated in the rendered text: 'A%_' becomes 'A*?'.
      for (char16_t& c : right) {
        if (c == u'%')
          c = u'*';
        else if (c == u'_')
          c = u'?';
      }
      return left + u" LIKE " + right;
    }
    // A lone parameter renders empty: the comparison becomes a test of the
    // other side.
    if (right.empty() && TextColumnTypeOf(FExpressionRight->DataType()) != kTdbColString) {
      // For example, a column compared with "=" to a parameter gives NOT ${Name}, and with "<>"
      // just ${Name}. Orderings such as "<" have no such reading and raise. String operands are
      // exempt and keep the ordinary comparison.
      if (FComparisonOperator == tcoEqual) return u"NOT " + left;
      if (FComparisonOperator == tcoUnequal) return left;
      TdbRaise(kTdbeTypeMismatch, {FormatArg(u"NULL " + std::u16string(op) + left)});
    }
    // The same rule with the sides exchanged, so that the position of the parameter makes no
    // difference.
    if (left.empty() && TextColumnTypeOf(FExpressionLeft->DataType()) != kTdbColString) {
      if (FComparisonOperator == tcoEqual) return u"NOT " + right;
      if (FComparisonOperator == tcoUnequal) return right;
      TdbRaise(kTdbeTypeMismatch, {FormatArg(right + u" " + std::u16string(op) + u" NULL")});
    }
    return left + u" " + std::u16string(op) + u" " + right;
  }
  if (FExpressionLeft && FValueSet)
    return FExpressionLeft->TplText() + u" IN " + FValueSet->EasyText();
  if (FExpressionLeft && FComparisonOperator == tcoIsNull)
    return u"IsUndef(" + FExpressionLeft->TplText() + u")";
  if (FExpressionLeft && FComparisonOperator == tcoIsNotNull)
    return u"NOT IsUndef (" + FExpressionLeft->TplText() + u")";
  // Last resort for incomplete comparisons: whatever is there is written, with the operator text
  // showing what was meant.
  return (FExpressionLeft ? FExpressionLeft->TplText() : u"") + u" " + std::u16string(op);
}

std::u16string TTdbBooleanFactor::EasyText() {
  std::u16string out = FIsNot ? u"NOT " : u"";
  if (FSearchCondition) return out + u"(" + FSearchCondition->EasyText() + u")";
  return out + ComparisonEasyText();
}

std::u16string TTdbBooleanTerm::EasyText() {
  std::u16string out = FBooleanFactor->EasyText();
  if (FBooleanTerm) out += u" AND " + FBooleanTerm->EasyText();
  return out;
}

std::u16string TTdbSearchCondition::EasyText() {
  std::u16string out = FBooleanTerm->EasyText();
  if (FSearchCondition) out += u" OR " + FSearchCondition->EasyText();
  return out;
}

// ---------------------------------------------------------------------------
// Rewriting.

void TTdbBooleanFactor::Normalize() {
  // Only goes down into the nested condition. Removing the parentheses is left to the owning
  // TTdbBooleanTerm, which holds the pointer that has to be exchanged.
  if (FSearchCondition) FSearchCondition->Optimize();
}

// Works from the inside out: the nested condition is simplified first, so several layers such as
// (((a = b))) shrink to the bare comparison in one pass. A nested condition with an AND or OR of
// its own is not a single factor and stays.
void TTdbBooleanTerm::Normalize() {
  FBooleanFactor->Normalize();
  if (FBooleanTerm) FBooleanTerm->Normalize();
  TTdbSearchCondition* inner = FBooleanFactor->SearchCondition();
  if (!inner || inner->SearchCondition() || !inner->BooleanTerm() ||
      inner->BooleanTerm()->BooleanTerm())
    return;
  // Must be read before FBooleanFactor is replaced. The two negations cancel out: NOT (NOT a)
  // becomes a, while NOT (a = b) keeps its operator and only gains the flag.
  const bool toggle = FBooleanFactor->IsNot();
  // Taken out of inner before the assignment below, which destroys the old factor and inner along
  // with it; inner must not be used after that.
  std::unique_ptr<TTdbBooleanFactor> factor = inner->BooleanTerm()->ReleaseBooleanFactor();
  if (toggle) factor->SetIsNot(!factor->IsNot());
  FBooleanFactor = std::move(factor);
}

namespace {

// A non-negated "IS NULL" of one operand.
const TTdbExpression* NullTestOperand(const TTdbBooleanFactor& Factor) {
  if (Factor.SearchCondition() || Factor.IsNot() || Factor.ComparisonOperator() != tcoIsNull ||
      Factor.ExpressionRight() || Factor.ValueSet())
    return nullptr;
  return Factor.ExpressionLeft();
}

}  // namespace

// Three steps in a fixed order: simplify the parts, lift a lone group into this condition, then
// look for the null-safe equality. The lifting comes before the search because it can bring the
// two OR branches to this level.
void TTdbSearchCondition::Optimize() {
  FBooleanTerm->Normalize();
  if (FSearchCondition) FSearchCondition->Optimize();

  // ((a OR b)) becomes a OR b.
  if (!FSearchCondition && !FBooleanTerm->BooleanTerm()) {
    TTdbBooleanFactor* factor = FBooleanTerm->BooleanFactor();
    // A negated group must stay, since NOT (a OR b) is not a OR b. Groups of a single factor were
    // already dissolved by Normalize, so this serves those with several parts.
    if (!factor->IsNot() && factor->SearchCondition() && !factor->ExpressionLeft() &&
        !factor->ExpressionRight()) {
      // From here inner is owned locally, so its parts can be moved out after it has left the
      // tree.
      std::unique_ptr<TTdbSearchCondition> inner = factor->ReleaseSearchCondition();
      std::unique_ptr<TTdbBooleanTerm> old = std::move(FBooleanTerm);
      FBooleanTerm = std::move(inner->FBooleanTerm);
      FSearchCondition = std::move(inner->FSearchCondition);
    }
  }

  // a = b OR (a IS NULL AND b IS NULL) becomes one null-safe equality. A
  // negated null test means something else and is left as written.
  if (FBooleanTerm->BooleanTerm() || !FSearchCondition || FSearchCondition->FSearchCondition)
    return;
  TTdbBooleanFactor* equality = FBooleanTerm->BooleanFactor();
  if (equality->SearchCondition() || !equality->ExpressionLeft() || !equality->ExpressionRight())
    return;
  const bool isEqual = !equality->IsNot() && equality->ComparisonOperator() == tcoEqual;
  // NOT a <> b says the same as a = b and is accepted as well.
  const bool isNotUnequal = equality->IsNot() && equality->ComparisonOperator() == tcoUnequal;
  if (!isEqual && !isNotUnequal) return;
  const TTdbBooleanTerm* branch = FSearchCondition->BooleanTerm();
  // The second branch must be exactly two tests joined by AND; a third one would narrow the
  // condition and could not be dropped.
  if (!branch || !branch->BooleanTerm() || branch->BooleanTerm()->BooleanTerm()) return;
  const TTdbExpression* first = NullTestOperand(*branch->BooleanFactor());
  const TTdbExpression* second = NullTestOperand(*branch->BooleanTerm()->BooleanFactor());
  if (!first || !second) return;
  const TTdbExpression& a = *equality->ExpressionLeft();
  const TTdbExpression& b = *equality->ExpressionRight();
  // The null tests may come in either order: for a = b, both "a IS NULL AND b IS NULL" and the
  // reverse match.
  const bool matches = (first->IsSyntacticallyEqual(a) && second->IsSyntacticallyEqual(b)) ||
                       (first->IsSyntacticallyEqual(b) && second->IsSyntacticallyEqual(a));
  if (!matches) return;
  equality->SetComparisonOperator(tcoEqualNull);
  // Needed for the NOT a <> b form, whose flag would otherwise negate the new operator and turn
  // the condition around.
  equality->SetIsNot(false);
  // The null branch is now covered by the operator. This also destroys the expressions behind
  // first and second, so they must not be used afterwards.
  FSearchCondition.reset();
}

}  // namespace tdb
