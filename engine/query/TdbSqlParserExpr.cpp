// The SQL parser's rules for search conditions, expressions and factors.
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/TdbSqlCommand.h"
#include "engine/query/TdbSqlParser.h"
#include "engine/query/TplCompiler.h"
#include "engine/tables/TdbDataFuncs.h"

namespace tdb {

namespace {

constexpr int16_t kErrSyntax = 25;

bool EndsWithDat(std::u16string_view Name) {
  if (Name.size() < 4) return false;
  const std::u16string_view tail = Name.substr(Name.size() - 4);
  return tail[0] == u'.' && (tail[1] | 0x20) == u'd' && (tail[2] | 0x20) == u'a' &&
         (tail[3] | 0x20) == u't';
}

TTdbComparisonOperator ComparisonOf(TSqlTokenType Token) {
  switch (Token) {
    case sqltEqual:
      return tcoEqual;
    case sqltNotEqual:
      return tcoUnequal;
    case sqltLess:
      return tcoLess;
    case sqltEqualOrLess:
      return tcoLessOrEqual;
    case sqltGreater:
      return tcoGreater;
    case sqltEqualOrGreater:
      return tcoGreaterOrEqual;
    case sqltLike:
      return tcoLike;
    case sqltHas:
      return tcoHas;
    default:
      return tcoNone;
  }
}

bool TermOperatorOf(TSqlTokenType Token, TTdbDataBinaryOperator& Op) {
  switch (Token) {
    case sqltAsterisk:
      Op = dboMultiply;
      return true;
    case sqltDivisor:
      Op = dboDivide;
      return true;
    case sqltDiv:
      Op = dboDiv;
      return true;
    case sqltMod:
      Op = dboMod;
      return true;
    default:
      return false;
  }
}

bool IsAggregateName(TFunctionId Id) {
  switch (Id) {
    case sftMax:
    case sftMin:
    case sftFirst:
    case sftLast:
    case sftAvg:
    case sftSum:
    case sftCount:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<TTdbSearchCondition> TSqlParser::ParseCondition(TTdbCatalog* Catalog) {
  InitParsing(Catalog);
  return ParseSearchCondition();
}

std::unique_ptr<TTdbExpression> TSqlParser::ParseParameter() {
  FStatementPos = 1;
  FSaved.clear();
  NextToken();
  auto factor = ParseFactor();
  auto term = TTdbTerm::CreateSimple(std::move(factor));
  return TTdbExpression::CreateSimple(std::move(term));
}

// C1: C2 [OR C1].
std::unique_ptr<TTdbSearchCondition> TSqlParser::ParseSearchCondition() {
  auto condition = TTdbSearchCondition::CreateSimple(ParseBooleanTerm());
  if (FLastTokenType == sqltOr) {
    NextToken();
    condition->SetSearchCondition(ParseSearchCondition());
  }
  return condition;
}

// C2: C3 [AND C2].
std::unique_ptr<TTdbBooleanTerm> TSqlParser::ParseBooleanTerm() {
  auto factor = ParseBooleanFactor();
  std::unique_ptr<TTdbBooleanTerm> tail;
  if (FLastTokenType == sqltAnd) {
    NextToken();
    tail = ParseBooleanTerm();
  }
  return std::make_unique<TTdbBooleanTerm>(std::move(factor), std::move(tail));
}

// C3: [NOT] ( "(" C1 ")" | C4 ). A "(" is first read as a parenthesised
// condition; when that fails, as the start of an expression. The saved
// states nest, so a condition inside the parentheses may backtrack too.
std::unique_ptr<TTdbBooleanFactor> TSqlParser::ParseBooleanFactor() {
  bool isNot = false;
  if (FLastTokenType == sqltNot) {
    isNot = true;
    NextToken();
  }
  if (FLastTokenType == sqltContains || FLastTokenType == sqltExists)
    RaiseError(kErrSyntax, FLastTokenString);
  if (FLastTokenType != sqltLeftParenthesis) return ParsePredicate(isNot);
  SaveState();
  try {
    NextToken();
    auto inner = ParseSearchCondition();
    Expect(sqltRightParenthesis);
    DropState();
    return TTdbBooleanFactor::CreateSearchCondition(std::move(inner), isNot);
  } catch (const Exception&) {
    RestoreState();
  }
  return ParsePredicate(isNot);
}

// C4: E1 [NOT] ( BETWEEN E1 AND E1 | op E1 [ESCAPE string] | IN "(" C5 ")"
//     | IS [NOT] NULL ).
std::unique_ptr<TTdbBooleanFactor> TSqlParser::ParsePredicate(bool IsNot) {
  auto left = ParseExpression();
  if (FLastTokenType == sqltNot) {
    IsNot = !IsNot;
    NextToken();
  }
  std::unique_ptr<TTdbBooleanFactor> factor;
  switch (FLastTokenType) {
    case sqltBetween: {
      NextToken();
      auto lower = ParseExpression();
      Expect(sqltAnd);
      auto upper = ParseExpression();
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), tcoBetween, std::move(upper));
      factor->SetExpressionRightEx(std::move(lower));
      break;
    }
    case sqltIn: {
      NextToken();
      Expect(sqltLeftParenthesis);
      // Sub-queries need the query rule, which is not part of this parser.
      if (FLastTokenType == sqltSelect) RaiseError(kErrSyntax, FLastTokenString);
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), tcoIn, nullptr);
      factor->SetValueSet(ParseValueSet());
      Expect(sqltRightParenthesis);
      break;
    }
    case sqltIs: {
      NextToken();
      TTdbComparisonOperator op = tcoIsNull;
      if (FLastTokenType == sqltNot) {
        op = tcoIsNotNull;
        NextToken();
      }
      Expect(sqltNull);
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), op, nullptr);
      break;
    }
    default: {
      const TTdbComparisonOperator op = ComparisonOf(FLastTokenType);
      if (op == tcoNone) RaiseUnexpected(GetTokenText(sqltEqual));
      NextToken();
      if (FLastTokenType == sqltAll || FLastTokenType == sqltAny || FLastTokenType == sqltSome)
        RaiseError(kErrSyntax, FLastTokenString);
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), op, ParseExpression());
      if (op == tcoLike && FLastTokenType == sqltEscape) {
        NextToken();
        if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
        if (FLastTokenString.size() != 1) RaiseError(kErrSyntax, FLastTokenString);
        factor->SetLikeEscapeChar(FLastTokenString[0]);
        NextToken();
      }
      break;
    }
  }
  factor->SetIsNot(IsNot);
  return factor;
}

// C5: E1 {"," E1}.
std::unique_ptr<TTdbSqlValueSet> TSqlParser::ParseValueSet() {
  auto set = std::make_unique<TTdbSqlValueSet>();
  set->AddExpression(ParseExpression());
  while (FLastTokenType == sqltComma) {
    NextToken();
    set->AddExpression(ParseExpression());
  }
  return set;
}

// E1: E2 [("+" | "-") E1]. After "-" the tail's top operator flips, so
// that a - b + c is stored as a - (b - c).
std::unique_ptr<TTdbExpression> TSqlParser::ParseExpression() {
  auto expression = TTdbExpression::CreateSimple(ParseTerm());
  if (FLastTokenType == sqltPlus || FLastTokenType == sqltMinus) {
    const TTdbDataBinaryOperator op = FLastTokenType == sqltPlus ? dboPlus : dboMinus;
    NextToken();
    auto tail = ParseExpression();
    if (op == dboMinus && tail->Expression()) tail->InvertOperation();
    expression->SetExpression(op, std::move(tail));
  }
  return expression;
}

// E2: F1 [("*" | "/" | DIV | MOD | "%") E2], associating to the left: every
// operator but the last closes what stands before it into a parenthesised
// factor, so a / b * c is ((a / b)) * c.
std::unique_ptr<TTdbTerm> TSqlParser::ParseTerm() {
  auto term = TTdbTerm::CreateSimple(ParseFactor());
  TTdbDataBinaryOperator op;
  bool chained = false;
  while (TermOperatorOf(FLastTokenType, op)) {
    NextToken();
    if (chained) {
      term = TTdbTerm::CreateSimple(
          TTdbSimpleFactor::CreateExpression(TTdbExpression::CreateSimple(std::move(term))));
    }
    term->SetTerm(op, TTdbTerm::CreateSimple(ParseFactor()));
    chained = true;
  }
  return term;
}

// F1: [sign] factor.
std::unique_ptr<TTdbFactor> TSqlParser::ParseFactor() {
  TSqlFactorSign sign = sfsNone;
  if (FLastTokenType == sqltPlus || FLastTokenType == sqltMinus) {
    sign = FLastTokenType == sqltPlus ? sfsPlus : sfsMinus;
    NextToken();
  }
  auto factor = std::make_unique<TTdbSimpleFactor>();
  const std::u16string text = FLastTokenString;
  switch (FLastTokenType) {
    case sqltCase:
      RaiseError(kErrSyntax, text);
    case sqltLeftParenthesis:
      NextToken();
      factor->SetExpression(ParseExpression());
      Expect(sqltRightParenthesis);
      break;
    case sqltTrue:
    case sqltFalse:
      factor->SetLiteralValue(text, TTdbDataType::GetVuzezIVDataType(kTdbColBoolean));
      NextToken();
      break;
    case sqltNull:
      factor->SetLiteralValue(text, TTdbDataType::GetNullType(6));
      NextToken();
      break;
    case sqltNumber:
      ParseNumberLiteral(*factor);
      NextToken();
      break;
    case sqltParameter:
      factor->SetParameterName(text);
      NextToken();
      break;
    case sqltString:
      factor = TTdbSimpleFactor::CreateLiteral(
          text, dwIsByteRange(text.data(), static_cast<int32_t>(text.size())) ? kTdbColString
                                                                              : kTdbColWideString);
      NextToken();
      break;
    case sqltIdentifier: {
      const TTdbSqlType sqlType = FindSqlType(text);
      if (sqlType == sqlTime || sqlType == sqlDate || sqlType == sqlTimeStamp) {
        NextToken();
        if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
        factor->SetLiteralValue(FLastTokenString,
                                TTdbDataType::GetVuzezIVDataType(GetTdbType(sqlType)));
        NextToken();
        break;
      }
      if (const TFunctionId id = FindFunctionName(text); id != sftNone) {
        // Only the aggregations have their node class yet.
        if (!IsAggregateName(id)) RaiseError(kErrSyntax, text);
        NextToken();
        factor->SetSqlFunction(ParseStdFunction(id));
        break;
      }
      const TTdbDataFunc* dataFunc = nullptr;
      if (TTdbDataFunc::FindDataFunc(text, dataFunc)) {
        NextToken();
        factor->SetSqlFunction(ParseDataFunc(*dataFunc));
        break;
      }
      ParseColumnName(*factor);
      break;
    }
    case sqltReference:
      ParseColumnName(*factor);
      break;
    default:
      RaiseUnexpected(GetTokenText(sqltIdentifier));
  }
  factor->SetSign(sign);
  return factor;
}

// A number through the procedural language's literal reader: digits give
// Int64, one "." Float, two a day.month.year date, ":" a time, "_" a
// timestamp. Its errors are reported at the token.
void TSqlParser::ParseNumberLiteral(TTdbSimpleFactor& Factor) {
  std::u16string text = FLastTokenString;
  if (FAllowLocalFormats) dwReplaceChar(text, dwDecimalSeparator(), u'.');
  TTdbDataValue value;
  const TTdbDataType* type = nullptr;
  try {
    ParseLiteral(text, value, type);
  } catch (const ETdbEngine& e) {
    RaiseError(e.Code(), FLastTokenString);
  }
  Factor.SetLiteralValue(value, type);
}

// A column: name or table "." name. A table keeps neither its directory
// nor a trailing ".dat" (a table written as its data file).
void TSqlParser::ParseColumnName(TTdbSimpleFactor& Factor) {
  std::u16string name = FLastTokenString;
  NextToken();
  if (FLastTokenType == sqltDot) {
    NextToken();
    if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
      RaiseUnexpected(GetTokenText(sqltReference));
    const size_t cut = name.find_last_of(u"\\:");
    if (cut != std::u16string::npos) name.erase(0, cut + 1);
    if (EndsWithDat(name)) name.resize(name.size() - 4);
    name += u'.';
    name += FLastTokenString;
    NextToken();
  }
  Factor.SetColumnName(std::move(name));
}

// F3: a data function of the engine; parentheses only when it takes
// arguments, at least its minimum and at most its maximum.
std::unique_ptr<TTdbFunction> TSqlParser::ParseDataFunc(const TTdbDataFunc& DataFunc) {
  auto function = std::make_unique<TVuzezIvFunction>(&DataFunc);
  if (DataFunc.MinParams() <= 0) return function;
  Expect(sqltLeftParenthesis);
  int32_t count = 0;
  for (; count < DataFunc.MinParams(); ++count) {
    if (count > 0) Expect(sqltComma);
    function->AddArgument(ParseExpression());
  }
  while (FLastTokenType == sqltComma && count < DataFunc.MaxParams()) {
    NextToken();
    function->AddArgument(ParseExpression());
    ++count;
  }
  Expect(sqltRightParenthesis);
  return function;
}

// F2, the plain call syntax: name ["(" ("*" | E1 {"," E1}) ")"], the
// arguments counted against the function table.
std::unique_ptr<TTdbFunction> TSqlParser::ParseStdFunction(TFunctionId FunctionId) {
  auto function = std::make_unique<TSqlStdFunction>(FunctionId);
  const TSqlFunctionEntry& entry = FunctionTable()[FindFunction(FunctionId)];
  if (entry.MaxArgs <= 0 || FLastTokenType != sqltLeftParenthesis) return function;
  NextToken();
  if (FunctionId == sftCount && FLastTokenType == sqltAsterisk) {
    NextToken();
    function->AddArgument(TTdbExpression::CreateLiteral(u"1", kTdbColLongInt));
    Expect(sqltRightParenthesis);
    return function;
  }
  function->AddArgument(ParseExpression());
  while (FLastTokenType == sqltComma) {
    NextToken();
    if (function->ArgumentCount() >= entry.MaxArgs)
      RaiseUnexpected(GetTokenText(sqltRightParenthesis));
    function->AddArgument(ParseExpression());
  }
  if (FLastTokenType != sqltRightParenthesis) RaiseUnexpected(GetTokenText(sqltRightParenthesis));
  if (function->ArgumentCount() < entry.MinArgs) RaiseUnexpected(GetTokenText(sqltComma));
  NextToken();
  return function;
}

}  // namespace tdb
