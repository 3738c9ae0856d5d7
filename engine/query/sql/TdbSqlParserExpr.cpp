// The SQL parser's rules for search conditions, expressions and factors.
#include <algorithm>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbDataFuncs.h"

namespace tdb {

namespace {

// Setting bit 0x20 folds ASCII capitals, so ".DAT" and ".Dat" match as well. The size check comes
// first because substr would throw for a start position that wraps around on a shorter name.
bool EndsWithDat(std::u16string_view Name) {
  if (Name.size() < 4) return false;
  const std::u16string_view tail = Name.substr(Name.size() - 4);
  return tail[0] == u'.' && (tail[1] | 0x20) == u'd' && (tail[2] | 0x20) == u'a' &&
         (tail[3] | 0x20) == u't';
}

// Covers the operators that take one expression on the right. BETWEEN, IN and IS have their own
// branches in ParsePredicate, which treats tcoNone from here as a missing operator.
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

// Doubles as the loop condition of ParseTerm: false ends the chain of factors and leaves Op
// untouched, so Op may be read only after true.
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

struct TExtractField {
  std::u16string_view Name;
  TFunctionId Id;
};

// Names are matched over their full length, so "week" cannot be taken for "weekday" and the order
// of the rows does not matter.
constexpr TExtractField kExtractFields[] = {
    {u"year", sftExtractYear},
    {u"month", sftExtractMonth},
    {u"day", sftExtractDay},
    {u"weekday", sftExtractWeekDay},
    {u"weekdayname", sftExtractWeekDayName},
    {u"week", sftExtractWeek},
    {u"hour", sftExtractHour},
    {u"minute", sftExtractMinute},
    {u"second", sftExtractSecond},
    {u"millisecond", sftExtractMillisecond},
};

// Folds A-Z alone by adding 32 ("Y", 0x59, becomes "y", 0x79). Other characters, umlauts included,
// must be identical.
bool EqualsAsciiNoCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (fold(A[i]) != fold(B[i])) return false;
  }
  return true;
}

}  // namespace

TSqlParser::TSqlParser() = default;
// Defined here and not in the header, where TTdbSqlSubQuery is merely declared: destroying the
// unique_ptr elements of FSubQueries needs the complete type.
TSqlParser::~TSqlParser() = default;

// The move leaves the parser with an empty list. The query objects stay at their addresses, so the
// raw pointers held by the comparisons remain valid for as long as the caller keeps the returned
// vector's elements alive.
std::vector<std::unique_ptr<TTdbSqlSubQuery>> TSqlParser::TakeSubQueries() {
  return std::move(FSubQueries);
}

void TSqlParser::ReadSubQuery(TTdbSqlSubQueryComparison& Comparison) {
  Expect(sqltLeftParenthesis);
  // The query is parsed before push_back runs, so whatever a nested sub-query adds to the list is
  // already in place and back() is the query just read. Later growth of the vector moves the
  // owners, not the queries the comparisons point to.
  FSubQueries.push_back(ParseSubQuery());
  Comparison.SetSubQuery(FSubQueries.back().get());
  Expect(sqltRightParenthesis);
}

std::unique_ptr<TTdbSearchCondition> TSqlParser::ParseCondition(TTdbCatalog* Catalog) {
  InitParsing(Catalog);
  return ParseSearchCondition();
}

// Restarts the scan itself, without InitParsing, and so takes no catalog. One factor is read: "-5"
// and "(1 + 2)" are consumed whole, while "1 + 2" stops with "+" as the current token.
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
  // AND binds tighter than OR because ParseBooleanTerm consumes a whole AND chain before OR is
  // looked for: a OR b AND c OR d becomes a, then (b AND c), then d, nested to the right.
  auto condition = TTdbSearchCondition::CreateSimple(ParseBooleanTerm());
  if (FLastTokenType == sqltOr) {
    NextToken();
    condition->SetSearchCondition(ParseSearchCondition());
  }
  return condition;
}

// C2: C3 [AND C2].
std::unique_ptr<TTdbBooleanTerm> TSqlParser::ParseBooleanTerm() {
  // NOT belongs to a single factor, so NOT a AND b is (NOT a) AND b. The tail stays null when no
  // AND follows.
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
  // One leading NOT is taken here. A second one reaches ParseFactor, which refuses it as an
  // unexpected token.
  bool isNot = false;
  if (FLastTokenType == sqltNot) {
    isNot = true;
    NextToken();
  }
  if (FLastTokenType == sqltContains) return ParseFulltextPredicate(isNot);
  if (FLastTokenType == sqltExists) {
    NextToken();
    // EXISTS has no left operand, so the expression on the left stays unset, unlike in the IN and
    // ALL/ANY/SOME forms of ParsePredicate.
    auto exists = std::make_unique<TTdbSqlSubQueryComparison>();
    exists->SetIsNot(isNot);
    exists->SetComparisonOperator(tcoExists);
    ReadSubQuery(*exists);
    return exists;
  }
  if (FLastTokenType != sqltLeftParenthesis) return ParsePredicate(isNot);
  // Saved while "(" is still current, so that a failed attempt can start over from the
  // parenthesis. In "(a + b) * 2 > 5" the condition reading gets as far as ")", where
  // ParsePredicate misses a comparison operator and raises; the text is then read again as an
  // expression.
  SaveState();
  try {
    NextToken();
    auto inner = ParseSearchCondition();
    Expect(sqltRightParenthesis);
    // On success the state is dropped, on failure restored. Leaving out either would shift the
    // nesting, and an enclosing attempt would then return to the wrong token.
    DropState();
    return TTdbBooleanFactor::CreateSearchCondition(std::move(inner), isNot);
  } catch (const Exception&) {
    // The error of the first reading is discarded here; if the second reading fails too, its error
    // is the one that reaches the caller. The NOT read before the parenthesis is kept in isNot and
    // still applies.
    RestoreState();
  }
  return ParsePredicate(isNot);
}

// C4: E1 [NOT] ( BETWEEN E1 AND E1 | op E1 [ESCAPE string] | IN "(" C5 ")"
//     | IS [NOT] NULL ).
std::unique_ptr<TTdbBooleanFactor> TSqlParser::ParsePredicate(bool IsNot) {
  auto left = ParseExpression();
  // A NOT after the left operand toggles the one passed in instead of replacing it: a NOT LIKE b
  // turns false into true, while NOT a NOT LIKE b turns true back into false.
  if (FLastTokenType == sqltNot) {
    IsNot = !IsNot;
    NextToken();
  }
  std::unique_ptr<TTdbBooleanFactor> factor;
  switch (FLastTokenType) {
    case sqltBetween: {
      NextToken();
      // The bounds are read as expressions, which stop at AND. In "a BETWEEN 1 AND 5 AND b = 2"
      // the first AND separates the bounds, and the second is left for ParseBooleanTerm.
      auto lower = ParseExpression();
      Expect(sqltAnd);
      auto upper = ParseExpression();
      // The upper bound goes into the ordinary right operand and the lower one into the extra
      // slot, the reverse of their order in the text. Code reading a tcoBetween factor has to
      // respect this.
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), tcoBetween, std::move(upper));
      factor->SetExpressionRightEx(std::move(lower));
      break;
    }
    case sqltIn: {
      NextToken();
      if (FLastTokenType == sqltLeftParenthesis) {
        // Looks one token past the "(" to tell a query from a value list, then goes back, because
        // ReadSubQuery and the list branch both expect "(" as the current token.
        SaveState();
        NextToken();
        const bool isQuery = FLastTokenType == sqltSelect;
        RestoreState();
        if (isQuery) {
          auto in = std::make_unique<TTdbSqlSubQueryComparison>();
          in->SetComparisonOperator(tcoIn);
          in->SetExpressionLeft(std::move(left));
          ReadSubQuery(*in);
          factor = std::move(in);
          break;
        }
      }
      Expect(sqltLeftParenthesis);
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), tcoIn, nullptr);
      factor->SetValueSet(ParseValueSet());
      Expect(sqltRightParenthesis);
      break;
    }
    case sqltIs: {
      NextToken();
      // IS NOT NULL gets its own operator and leaves IsNot alone, so NOT a IS NOT NULL carries
      // both tcoIsNotNull and the negation.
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
      // The message names "=" for whatever operator is missing. This is also the failure that
      // sends ParseBooleanFactor back to read a parenthesis as an expression.
      if (op == tcoNone) RaiseUnexpected(GetTokenText(sqltEqual));
      NextToken();
      if (FLastTokenType == sqltAll || FLastTokenType == sqltAny || FLastTokenType == sqltSome) {
        auto quantified = std::make_unique<TTdbSqlSubQueryComparison>();
        quantified->SetComparisonOperator(op);
        // ANY and SOME are stored alike, as not ALL. The text has to be compared before NextToken
        // replaces it.
        quantified->SetIsAll(dwCompareText(FLastTokenString, u"ALL") == 0);
        quantified->SetExpressionLeft(std::move(left));
        NextToken();
        ReadSubQuery(*quantified);
        factor = std::move(quantified);
        break;
      }
      factor = TTdbBooleanFactor::CreateComparison(std::move(left), op, ParseExpression());
      // ESCAPE is recognised after LIKE alone; after another operator the token stays current for
      // the caller to deal with.
      if (op == tcoLike && FLastTokenType == sqltEscape) {
        NextToken();
        if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
        // The escape must be exactly one UTF-16 unit. An empty string, '!!' or a character stored
        // as a surrogate pair is refused.
        if (FLastTokenString.size() != 1) RaiseError(kTdbeExpressionSyntax, FLastTokenString);
        factor->SetLikeEscapeChar(FLastTokenString[0]);
        NextToken();
      }
      break;
    }
  }
  // Set once for every branch, after a NOT before the operand and one after it have been combined.
  factor->SetIsNot(IsNot);
  return factor;
}

// C5: E1 {"," E1}.
std::unique_ptr<TTdbSqlValueSet> TSqlParser::ParseValueSet() {
  auto set = std::make_unique<TTdbSqlValueSet>();
  // The first value is read unconditionally, so "IN ()" fails in ParseFactor at the ")".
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
    // The tail was parsed as if it stood alone, so the minus in front must be carried into it. For
    // 10 - 3 + 2 the tail 3 + 2 becomes 3 - 2, giving 10 - 1 = 9; for 10 - 3 - 2 it becomes 3 + 2,
    // giving 5. Flipping the top operator is enough, because deeper tails were adjusted by their
    // own recursive calls. A tail without an operator has nothing to flip.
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
    // A term holds one operator, so from the second operator on the term so far is wrapped before
    // it is extended. 8 / 4 * 2 is stored as ((8 / 4)) * 2 = 4; nesting to the right would give 8
    // / (4 * 2) = 1.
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
  // At most one sign is read per factor. A binary minus has already been taken by ParseExpression,
  // so in "a - -1" the second minus arrives here.
  TSqlFactorSign sign = sfsNone;
  if (FLastTokenType == sqltPlus || FLastTokenType == sqltMinus) {
    sign = FLastTokenType == sqltPlus ? sfsPlus : sfsMinus;
    NextToken();
  }
  if (FLastTokenType == sqltCase) {
    auto operation = ParseCase();
    operation->SetSign(sign);
    return operation;
  }
  auto factor = std::make_unique<TTdbSimpleFactor>();
  const std::u16string text = FLastTokenString;
  switch (FLastTokenType) {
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
    case sqltNumber: {
      // The sign belongs to a number: -2147483648 is an Integer, although
      // 2147483648 is none. A date or a time keeps its sign apart.
      const bool negative = sign == sfsMinus &&
                            text.find_first_not_of(u"0123456789.") == std::u16string::npos &&
                            std::count(text.begin(), text.end(), u'.') <= 1;
      // Must run before NextToken, since ParseNumberLiteral reads the current token and reports
      // its errors at that token's position.
      ParseNumberLiteral(*factor, negative);
      // The minus is now part of the value; keeping the sign as well would negate it twice. A text
      // such as "1E3" holds more than digits and dots, so there the sign stays on the factor.
      if (negative) sign = sfsNone;
      NextToken();
      break;
    }
    case sqltParameter:
      factor->SetParameterName(text);
      NextToken();
      break;
    case sqltString: {
      // Below U+0100 a character may still be one the system's code page
      // lacks (n with tilde in Windows-1250): as Ansi text it would be "?",
      // equal to a stored "?". Such a text is wide.
      const bool ansi = dwIsByteRange(text.data(), static_cast<int32_t>(text.size())) &&
                        TTdbAnsiStringType::CanHold(text);
      factor = TTdbSimpleFactor::CreateLiteral(text, ansi ? kTdbColString : kTdbColWideString);
      NextToken();
      break;
    }
    case sqltIdentifier: {
      const TTdbSqlType sqlType = FindSqlType(text);
      // A name that FindSqlType reads as a time, date or timestamp type starts a typed literal and
      // requires a string after it. This test precedes the function and column lookups, so a
      // column of that name has to be written as a reference, such as [name].
      if (sqlType == sqlTime || sqlType == sqlDate || sqlType == sqlTimeStamp) {
        NextToken();
        if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
        factor->SetLiteralValue(FLastTokenString,
                                TTdbDataType::GetVuzezIVDataType(GetTdbType(sqlType)));
        NextToken();
        break;
      }
      // SQL functions win over data functions, and both win over columns. A column sharing its
      // name with a function is reachable as a reference, which skips these lookups.
      if (const TFunctionId id = FindFunctionName(text); id != sftNone) {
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
  // Applied after the switch because the string case replaces the factor object; a sign set
  // earlier would be lost with the old one.
  factor->SetSign(sign);
  return factor;
}

// A number through the procedural language's literal reader: digits give
// Int64, one "." Float, two a day.month.year date, ":" a time, "_" a
// timestamp. Its errors are reported at the token.
void TSqlParser::ParseNumberLiteral(TTdbSimpleFactor& Factor, bool Negative) {
  // The minus is joined to the digits before conversion so that the range check sees the signed
  // value.
  std::u16string text = (Negative ? u"-" : u"") + FLastTokenString;
  // With a comma as the local separator, "1,5" becomes "1.5", the form the literal reader expects.
  // Outside local-format mode the text is passed on as scanned.
  if (FAllowLocalFormats) dwReplaceChar(text, dwDecimalSeparator(), u'.');
  TTdbDataValue value;
  const TTdbDataType* type = nullptr;
  try {
    ParseLiteral(text, value, type);
  } catch (const ETdbEngine& e) {
    // Keeps the engine's error code but turns the failure into a syntax error with row and column.
    // The text shown is the token, without the joined minus.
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
    // Runs only when a "." and a further name follow, so an unqualified column name is left as
    // written. The directory is cut first, then the extension: "C:\data\Orders.dat" followed by
    // .No gives "Orders.dat", then "Orders", and finally "Orders.No".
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
  // No parenthesis is consumed in this case; a "(" written after such a function stays the current
  // token.
  if (DataFunc.MinParams() <= 0) return function;
  Expect(sqltLeftParenthesis);
  int32_t count = 0;
  for (; count < DataFunc.MinParams(); ++count) {
    if (count > 0) Expect(sqltComma);
    function->AddArgument(ParseExpression());
  }
  // Stops at the maximum, so a surplus argument shows up as a comma where ")" is expected. With a
  // minimum of 1 and a maximum of 3, f(a, b) passes, and f(a, b, c, d) fails at the third comma.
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
  switch (FunctionId) {
    case sftExtract:
      return ParseExtract();
    case sftSubString:
      return ParseSubString();
    case sftTrim:
      return ParseTrim();
    case sftCast:
      return ParseCast();
    case sftCurrentRecordId:
      return ParseCurrentRecordId();
    default:
      break;
  }
  auto function = std::make_unique<TSqlStdFunction>(FunctionId);
  // The id was found by name in the same table, so a row exists. If several names share the id,
  // the argument limits of the first row apply.
  const TSqlFunctionEntry& entry = FunctionTable()[FindFunction(FunctionId)];
  if (entry.MaxArgs <= 0 || FLastTokenType != sqltLeftParenthesis) return function;
  NextToken();
  // ParseExpression would refuse a lone "*", so COUNT(*) is stored as COUNT with the literal 1 as
  // its argument.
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
  // Tested while ")" is still current, so the error for too few arguments points at the
  // parenthesis and asks for a comma. Reading on first would report the wrong place.
  if (function->ArgumentCount() < entry.MinArgs) RaiseUnexpected(GetTokenText(sqltComma));
  NextToken();
  return function;
}

// EXTRACT "(" field FROM E1 ")".
std::unique_ptr<TTdbFunction> TSqlParser::ParseExtract() {
  Expect(sqltLeftParenthesis);
  if (FLastTokenType != sqltIdentifier) RaiseUnexpected(GetTokenText(sqltIdentifier));
  TFunctionId id = sftNone;
  for (const TExtractField& field : kExtractFields)
    if (EqualsAsciiNoCase(field.Name, FLastTokenString)) id = field.Id;
  if (id == sftNone) RaiseError(kTdbeUnknownIdentifier, FLastTokenString);
  NextToken();
  Expect(sqltFrom);
  // The field ends up in the function id and not in an argument: EXTRACT(YEAR FROM d) becomes
  // sftExtractYear with d as its single argument.
  auto function = std::make_unique<TSqlStdFunction>(id);
  function->AddArgument(ParseExpression());
  Expect(sqltRightParenthesis);
  return function;
}

// SUBSTRING "(" E1 FROM E1 [FOR E1] ")".
std::unique_ptr<TTdbFunction> TSqlParser::ParseSubString() {
  Expect(sqltLeftParenthesis);
  auto function = std::make_unique<TSqlStdFunction>(sftSubString);
  function->AddArgument(ParseExpression());
  Expect(sqltFrom);
  function->AddArgument(ParseExpression());
  // Whatever follows the start position must be ")" or FOR. The function therefore has two
  // arguments, or three when a length is given; the comma form is refused where FROM is expected.
  if (FLastTokenType != sqltRightParenthesis) {
    Expect(sqltFor);
    function->AddArgument(ParseExpression());
  }
  Expect(sqltRightParenthesis);
  return function;
}

// TRIM "(" [(BOTH | LEADING | TRAILING) [string] FROM] E1 ")": the source,
// then the character to remove, a blank unless a string names it.
std::unique_ptr<TTdbFunction> TSqlParser::ParseTrim() {
  Expect(sqltLeftParenthesis);
  TFunctionId id = sftTrimBoth;
  std::unique_ptr<TTdbExpression> character;
  if (FLastTokenType == sqltBoth || FLastTokenType == sqltLeading ||
      FLastTokenType == sqltTrailing) {
    id = FLastTokenType == sqltBoth      ? sftTrimBoth
         : FLastTokenType == sqltLeading ? sftTrimLeading
                                         : sftTrimTrailing;
    NextToken();
    // The character is optional even after BOTH, LEADING or TRAILING, as in TRIM(LEADING FROM a).
    // A token other than a string must then be FROM.
    if (FLastTokenType == sqltString) character = ParseExpression();
    Expect(sqltFrom);
  }
  if (!character) {
    auto blank = std::make_unique<TTdbSimpleFactor>();
    blank->SetLiteralValue(u" ", TTdbDataType::GetVuzezIVDataType(kTdbColWideString));
    character = TTdbExpression::CreateSimple(std::move(blank));
  }
  auto function = std::make_unique<TSqlStdFunction>(id);
  // The arguments are stored source first although the text names the character first:
  // TRIM(LEADING '0' FROM a) gives a, then '0'.
  function->AddArgument(ParseExpression());
  function->AddArgument(std::move(character));
  Expect(sqltRightParenthesis);
  return function;
}

// CAST "(" E1 AS datatype ")".
std::unique_ptr<TTdbFunction> TSqlParser::ParseCast() {
  Expect(sqltLeftParenthesis);
  auto function = std::make_unique<TSqlCastFunction>();
  function->AddArgument(ParseExpression());
  Expect(sqltAs);
  // A cast target belongs to no column, hence the empty name. ParseDataType consumes the type's
  // own parentheses, as in VARCHAR(10), so the ")" expected next closes the CAST.
  function->SetTargetType(ParseDataType(u""));
  Expect(sqltRightParenthesis);
  return function;
}

// CURRENTRECORDID "(" table ")"; the table is written as a column name.
std::unique_ptr<TTdbFunction> TSqlParser::ParseCurrentRecordId() {
  Expect(sqltLeftParenthesis);
  auto function = std::make_unique<TSqlCurrentRecordIdFunction>();
  auto table = ParseExpression();
  if (!table->IsColumnName())
    throw Exception(u"Argument to CurrentRecordId must be a table name literal");
  function->AddArgument(std::move(table));
  Expect(sqltRightParenthesis);
  return function;
}

// F4: CASE (WHEN C1 THEN E1 {...} | E1 WHEN E1 THEN E1 {...}) [ELSE E1] END.
// The simple form compares a copy of the operand with each WHEN value.
std::unique_ptr<TTdbFactor> TSqlParser::ParseCase() {
  // Steps over CASE, which ParseFactor leaves as the current token. ParseFactor also sets the sign
  // on the returned operation.
  NextToken();
  auto operation = std::make_unique<TTdbSqlCaseOperation>();
  if (FLastTokenType == sqltWhen) {
    do {
      Expect(sqltWhen);
      operation->AddWhenCondition(ParseSearchCondition());
      Expect(sqltThen);
      operation->AddThenExpression(ParseExpression());
    } while (FLastTokenType == sqltWhen);
  } else {
    // Both forms end up as a list of conditions: CASE x WHEN 1 ... WHEN 2 ... is stored as x = 1
    // and x = 2. Each comparison owns its left operand, which is why the operand is cloned per
    // WHEN.
    auto operand = ParseExpression();
    do {
      Expect(sqltWhen);
      auto value = ParseExpression();
      operation->AddWhenCondition(TTdbSearchCondition::CreateSimple(
          TTdbBooleanFactor::CreateComparison(operand->Clone(), tcoEqual, std::move(value))));
      Expect(sqltThen);
      operation->AddThenExpression(ParseExpression());
    } while (FLastTokenType == sqltWhen);
  }
  if (FLastTokenType == sqltElse) {
    NextToken();
    // ELSE is stored as one more THEN expression without a matching condition. Two WHEN branches
    // with ELSE give two conditions and three expressions; without ELSE the counts are equal.
    operation->AddThenExpression(ParseExpression());
  }
  Expect(sqltEnd);
  return operation;
}

// C6: CONTAINS "(" E1 IN C7 {"," C7} ")", the search text a string or a
// parameter. C7: "*" | name ["." ("*" | any)]; any other token repeats the
// previous column.
std::unique_ptr<TTdbBooleanFactor> TSqlParser::ParseFulltextPredicate(bool IsNot) {
  NextToken();
  Expect(sqltLeftParenthesis);
  if (FLastTokenType != sqltString && FLastTokenType != sqltParameter)
    RaiseUnexpected(GetTokenText(sqltString));
  auto predicate = std::make_unique<TTdbSqlFulltextPredicate>();
  predicate->SetIsNot(IsNot);
  // The expression ends before IN by itself, because IN is an operator of ParsePredicate and not
  // of expressions.
  predicate->SetExpressionLeft(ParseExpression());
  Expect(sqltIn);
  std::u16string table, column;
  while (true) {
    // An empty name stands for the part left open: "*" stores neither table nor column, "t.*" the
    // table alone, and a bare name the column alone.
    if (FLastTokenType == sqltAsterisk) {
      table.clear();
      column.clear();
      NextToken();
    } else if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference ||
               FLastTokenType == sqltString) {
      std::u16string name = FLastTokenString;
      NextToken();
      if (FLastTokenType == sqltDot) {
        NextToken();
        table = std::move(name);
        column = FLastTokenType == sqltAsterisk ? std::u16string() : FLastTokenString;
        NextToken();
      } else {
        table.clear();
        column = std::move(name);
      }
    }
    predicate->AddSearchColumn(table, column);
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  Expect(sqltRightParenthesis);
  return predicate;
}

// False for other tokens and for number tokens that are no 32-bit integer, such as "1.5". Callers
// use Value only after true.
bool TSqlParser::NumberValue(int32_t& Value) const {
  return FLastTokenType == sqltNumber && dwTryStrToInt(FLastTokenString, Value);
}

// D11: a data type name and the details its type takes.
std::unique_ptr<TTdbSqlColumnDefinition> TSqlParser::ParseDataType(std::u16string ColumnName) {
  if (FLastTokenType != sqltIdentifier) RaiseUnexpected(GetTokenText(sqltIdentifier));
  const TTdbSqlType sqlType = FindSqlType(FLastTokenString);
  // A word that names no type is reported while it is still current, so the error shows that word.
  if (sqlType == sqlNone) RaiseUnexpected(GetTokenText(sqltDataType));
  NextToken();
  auto definition = std::make_unique<TTdbSqlColumnDefinition>(std::move(ColumnName), sqlType);
  int32_t number = 0;
  switch (sqlType) {
    case sqlDouble:
      definition->SetPrecision(4);
      if (FLastTokenType == sqltPrecision) NextToken();
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
        // DOUBLE(2) sets 2. A number token that is no integer, such as 2.5, leaves the default of
        // 4 and raises nothing, unlike the size of a character type.
        definition->SetPrecision(NumberValue(number) ? number : 4);
        NextToken();
        Expect(sqltRightParenthesis);
      }
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      Expect(sqltLeftParenthesis);
      if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
      // Two different errors: VARCHAR(a) is an unexpected token, while VARCHAR(1.5) is a number
      // with an invalid value.
      if (!NumberValue(number)) RaiseError(kTdbeInvalidNumber, FLastTokenString);
      definition->SetSize(number);
      NextToken();
      Expect(sqltRightParenthesis);
      if (FLastTokenType == sqltCollate) {
        NextToken();
        if (FLastTokenType != sqltIdentifier) RaiseUnexpected(GetTokenText(sqltIdentifier));
        // The definition has one string parameter, and its meaning depends on the type: the
        // collation here, the linked table for sqlLink and sqlRelation, the joined names for
        // sqlEnum.
        definition->SetStringParam(FLastTokenString);
        NextToken();
      }
      break;
    case sqlTime:
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        if (!NumberValue(number)) RaiseUnexpected(GetTokenText(sqltNumber));
        definition->SetPrecision(number);
        NextToken();
        Expect(sqltRightParenthesis);
      }
      break;
    case sqlAutoInc:
      definition->SetPrecision(1);
      // Accepts a string, a string with a number, or a number alone; the precision is 1 unless an
      // integer is given.
      if (FLastTokenType == sqltLeftParenthesis) {
        NextToken();
        if (FLastTokenType == sqltString) {
          definition->SetStringParam(FLastTokenString);
          NextToken();
          if (FLastTokenType == sqltComma) {
            NextToken();
            if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
            definition->SetPrecision(NumberValue(number) ? number : 1);
            NextToken();
          }
        } else if (FLastTokenType == sqltNumber) {
          definition->SetPrecision(NumberValue(number) ? number : 1);
          NextToken();
        } else {
          RaiseUnexpected(GetTokenText(sqltString));
        }
        Expect(sqltRightParenthesis);
      }
      if (FLastTokenType == sqltNot) {
        NextToken();
        Expect(sqltNull);
      }
      // MayBeNull becomes true only when UNIQUE follows; a NOT NULL before it is read without
      // leaving a mark. The early return keeps the shared code at the end from overwriting the
      // flag.
      definition->SetMayBeNull(FLastTokenType == sqltUnique);
      if (FLastTokenType == sqltUnique) NextToken();
      return definition;
    case sqlLink:
    case sqlRelation:
      Expect(sqltLeftParenthesis);
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
        RaiseUnexpected(GetTokenText(sqltIdentifier));
      definition->SetStringParam(FLastTokenString);
      NextToken();
      Expect(sqltRightParenthesis);
      break;
    case sqlEnum: {
      Expect(sqltLeftParenthesis);
      std::u16string names;
      // The names are joined with commas, so (red, green) is stored as "red,green". A keyword is
      // neither an identifier nor a reference, so it ends the loop and fails at the expected ")";
      // written as a reference it is accepted.
      while (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        if (!names.empty()) names += u',';
        names += FLastTokenString;
        NextToken();
        if (FLastTokenType == sqltComma) NextToken();
      }
      definition->SetStringParam(std::move(names));
      Expect(sqltRightParenthesis);
      break;
    }
    default:
      break;
  }
  // Columns may be null unless NOT NULL follows the type and its details. A NOT must be followed
  // by NULL here.
  definition->SetMayBeNull(true);
  if (FLastTokenType == sqltNot) {
    NextToken();
    Expect(sqltNull);
    definition->SetMayBeNull(false);
  }
  return definition;
}

}  // namespace tdb
