/*
 * Checks SQL function calls at each stage of their life: parsing, preparation, evaluation and
 * writing back as text. ParseExpr turns a text into an expression tree, and Prepare then resolves
 * columns and tables, settles the result type and fills in default arguments. Evaluation comes
 * last and needs a loaded row; aggregates also need a reset before the first row and one
 * accumulation per row. The syntax tests stop after parsing, so the names in their texts need not
 * exist. Most tests walk a table of cases, and several build trees by hand where a test double or
 * a direct hold on a function node is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"
#include "tests/engine/query/sql/SqlParseHelpers.h"

using namespace tdb;
using namespace tdb_test;

namespace {

using Rows = std::vector<std::vector<const char16_t*>>;

// Evaluates aggregates by feeding rows one at a time to a single prepared expression. Each call of
// Group parses afresh, so no running value passes from one case to the next.
class SqlFunctions : public ExprTreeFixture {
 protected:
  // The expression's value over the rows as one group.
  std::u16string Group(std::u16string Text, const Rows& Records) {
    auto expression = ParseExpr(std::move(Text));
    Prepare(*expression);
    // The running values start from nothing here, after preparation and before the first row.
    // Inside the loop each row must be loaded before CalcAggregations, which reads the columns of
    // the current row.
    expression->ResetAggregations();
    for (const auto& record : Records) {
      Row(record);
      expression->CalcAggregations();
    }
    // Value is read once, after the last row, so arithmetic around an aggregate works on the
    // finished total: SUM(Qty) * 2 + 1 over 3, 7 and 7 is 17 * 2 + 1 = 35.
    return Value(*expression);
  }
};

}  // namespace

TEST_F(SqlFunctions, AggregatesOverAGroup) {
  // The values stand in the order Name, Qty, Price, a column not used here, Day, Big. Nulls are
  // placed to show that aggregates skip them: AVG(Price) is (1.5 + 2.5) / 2 = 2 although there are
  // four rows, and LAST(Price) is 2.5 from the third row because the fourth holds null.
  const Rows numbers = {{u"b", u"3", u"1.5", nullptr, u"01.05.2024", u"7"},
                        {u"a", u"7", nullptr, nullptr, u"01.05.2024", nullptr},
                        {u"c", u"7", u"2.5", nullptr, u"01.05.2024", u"1"},
                        {u"a", nullptr, nullptr, nullptr, u"01.05.2024", nullptr}};
  // A group with rows but no values: SUM, MIN, MAX, AVG and FIRST give NULL, COUNT of a column
  // gives 0, and COUNT(*) still counts both rows.
  const Rows nulls = {{nullptr, nullptr, nullptr, nullptr, u"01.05.2024", nullptr},
                      {nullptr, nullptr, nullptr, nullptr, u"01.05.2024", nullptr}};
  // Two whole numbers with a fractional mean, (1 + 2) / 2 = 1.5, so an average done in integer
  // arithmetic would show.
  const Rows pair = {{u"x", u"1", nullptr, nullptr, u"01.05.2024", nullptr},
                     {u"y", u"2", nullptr, nullptr, u"01.05.2024", nullptr}};
  const struct {
    std::u16string Text;
    const Rows* Records;
    std::u16string Value;
  } cases[] = {
      {u"SUM(Qty)", &numbers, u"17"},
      {u"MAX(Qty)", &numbers, u"7"},
      {u"MIN(Name)", &numbers, u"a"},
      {u"MAX(Name)", &numbers, u"c"},
      {u"COUNT(Qty)", &numbers, u"3"},
      {u"COUNT(*)", &numbers, u"4"},
      {u"COUNT", &numbers, u"4"},
      {u"SUM(Price)", &numbers, u"4"},
      {u"AVG(Price)", &numbers, u"2"},
      {u"FIRST(Price)", &numbers, u"1.5"},
      {u"LAST(Price)", &numbers, u"2.5"},
      {u"LAST(Big)", &numbers, u"1"},
      {u"SUM(Qty) * 2 + 1", &numbers, u"35"},
      {u"AVG(Qty)", &pair, u"1.5"},
      {u"SUM(Qty)", &nulls, u"NULL"},
      {u"MAX(Qty)", &nulls, u"NULL"},
      {u"MIN(Name)", &nulls, u"NULL"},
      {u"AVG(Qty)", &nulls, u"NULL"},
      {u"FIRST(Qty)", &nulls, u"NULL"},
      {u"COUNT(Qty)", &nulls, u"0"},
      {u"COUNT(*)", &nulls, u"2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    EXPECT_EQ(N(Group(c.Text, *c.Records)), N(c.Value));
  }
}

// Result types are known after Prepare alone, with no row loaded. SUM of an integer column widens
// to Int64, and AVG of the same column is a Float.
TEST_F(SqlFunctions, TypesAndErrors) {
  auto sum = ParseExpr(u"SUM(Qty)");
  Prepare(*sum);
  EXPECT_EQ(sum->DataType()->ColumnType(), kTdbColInt64);
  auto avg = ParseExpr(u"AVG(Qty)");
  Prepare(*avg);
  EXPECT_EQ(avg->DataType()->ColumnType(), kTdbColFloat);
  auto count = ParseExpr(u"COUNT(Name)");
  Prepare(*count);
  EXPECT_EQ(count->DataType()->ColumnType(), kTdbColLongInt);
  // COUNT is not nullable because it has an answer even where no value was found, namely 0.
  EXPECT_FALSE(count->DataType()->Nullable());
  EXPECT_TRUE(count->IsAggregated());

  auto text = ParseExpr(u"SUM(Name)");
  // Summing a text column is refused during preparation, before any row is read, and the message
  // names the function.
  const TRaised mismatch = Raised([&] { Prepare(*text); });
  EXPECT_EQ(mismatch.Code, 44);
  EXPECT_NE(mismatch.Message.find("SUM"), std::string::npos);

  // An Int64 sum that leaves its range is an overflow, never a wrap.
  const TRaised overflow = Raised([&] {
    // The first row already holds the largest Int64, so adding the 1 of the second row leaves the
    // range. Qty stays small and takes no part.
    Group(u"SUM(Big)", {{u"x", u"1", nullptr, nullptr, u"01.05.2024", u"9223372036854775807"},
                        {u"y", u"1", nullptr, nullptr, u"01.05.2024", u"1"}});
  });
  EXPECT_EQ(overflow.Code, 43);
  // The message quotes the call in its rendered form, with the column in brackets, not as it was
  // typed.
  EXPECT_NE(overflow.Message.find("SUM([Big])"), std::string::npos) << overflow.Message;
}

TEST(SqlFunctionsSyntax, CallsAndArity) {
  // The token named in an error shows how far the parser got. SUM(A, B) complains about B, so the
  // comma was already read, while COUNT(*, A) stops at the comma itself. In a rendering, function
  // names become upper case, columns get brackets and a call on the right of an operator gets
  // parentheses.
  const struct {
    std::u16string Text;
    std::string Sql;  // empty: fails with Error
    std::string Error;
  } cases[] = {
      {u"count(*)", "COUNT(*)", ""},
      {u"Sum(A) + max(B)", "SUM([A]) + (MAX([B]))", ""},
      {u"COUNT", "COUNT", ""},
      {u"SUM()", "", "\"<identifier>\" expected but \")\" found"},
      {u"SUM(A, B)", "", "\")\" expected but \"B\" found"},
      {u"SUM(A", "", "\")\" expected but \"<end of statement>\" found"},
      {u"COUNT(*, A)", "", "\")\" expected but \",\" found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    try {
      auto expression = ParseExpr(c.Text);
      // A faulty text that parses after all still fails the test here, because its Sql is empty
      // and the rendering is not. In the same way, a good text that raises is compared with an
      // empty Error below.
      EXPECT_EQ(N(expression->SqlText()), c.Sql);
    } catch (const ESqlParser& e) {
      EXPECT_EQ(N(e.Message()), c.Error);
    }
  }
}

namespace {

// A function that counts its evaluations and delivers 2.
class CountingFunction : public TTdbFunction {
 public:
  explicit CountingFunction(int32_t& Calls) : FCalls(Calls) {}
  int16_t ArgumentColumnType(int32_t) const override { return -99; }
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet&) override {
    ++FCalls;
    FResultType->SetInteger(CalcResult, 2);
  }
  std::u16string EasyText() override { return u"Counter"; }
  std::u16string SqlText() const override { return u"COUNTER"; }
  std::unique_ptr<TTdbFunction> Clone() const override {
    // The clone refers to the same counter, so evaluations are added up no matter which copy
    // performs them.
    return std::make_unique<CountingFunction>(FCalls);
  }
  void Prepare(TTplContext&, TTdbPrepareOptions, const TCheckForOuterReferenceEvent&) override {
    // Sets the type through which DoCalculate writes its result, so a calculation needs a Prepare
    // before it.
    FResultType = TTdbDataType::GetDataType(kTdbColInt64, false, 6);
  }
  void ResetAggregations() override {}
  void CalcAggregations() override {}

 protected:
  bool SameFunction(const TTdbFunction&) const override { return false; }

 private:
  // Not owned: the counter belongs to the test and must outlive the function and all its clones.
  int32_t& FCalls;
};

// Evaluates scalar functions over one fixed row, which the constructor loads before each test
// body.
class SqlScalars : public ExprTreeFixture {
 protected:
  // The expected values rest on this row. Name has two leading blanks and one trailing, six
  // characters in all; Price is 2.5, whose half brings out rounding; Day is 2 April 2014, day
  // first; Big is null and serves as the null argument.
  SqlScalars() { Row({u"  Abc ", u"7", u"2.5", u"True", u"02.04.2014", nullptr}); }

  // Needs no reset or accumulation, unlike Group above: the expression is evaluated once against
  // the row already loaded.
  std::u16string ValueOf(std::u16string Text) {
    auto expression = ParseExpr(std::move(Text));
    Prepare(*expression);
    return Value(*expression);
  }
};

}  // namespace

TEST_F(SqlScalars, ValuesOverARow) {
  // Halves round to the even neighbour: ROUND(Price, 0) takes 2.5 to 2, and the cast of Price * 3
  // takes 7.5 to 8. Positions in SUBSTRING count from 1, so FROM 2 FOR 3 of 'abcdef' is 'bcd'. 2
  // April 2014 was a Wednesday, which WEEKDAY gives as 3. A text that is no number casts to NULL,
  // or to 0 where the target type is NOT NULL.
  const struct {
    std::u16string Text;
    std::u16string Value;
  } cases[] = {
      {u"ABS(-Price)", u"2.5"},
      {u"CEILING(Price)", u"3"},
      {u"FLOOR(Price)", u"2"},
      {u"ROUND(Price, 0)", u"2"},
      {u"ROUND(3.14159, 2)", u"3.14"},
      {u"SQRT(16)", u"4"},
      {u"INT(Price)", u"2"},
      {u"FRAC(Price)", u"0.5"},
      {u"REALVAL('2.5')", u"2.5"},
      {u"UPPER(Name)", u"  ABC "},
      {u"LOWER('XyZ')", u"xyz"},
      {u"CHAR_LENGTH(Name)", u"6"},
      {u"LEN(Name) + LENGTH('ab')", u"8"},
      {u"SUBSTRING('abcdef' FROM 3)", u"cdef"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", u"bcd"},
      {u"TRIM(Name)", u"Abc"},
      {u"TRIM(LEADING '0' FROM '007')", u"7"},
      {u"TRIM(TRAILING FROM 'x  ')", u"x"},
      {u"TRIM(BOTH 'x' FROM 'xxaxx')", u"a"},
      {u"LTRIM(Name)", u"Abc "},
      {u"LTRIM('007', '0')", u"7"},
      {u"RTRIM(Name)", u"  Abc"},
      {u"CHR(65)", u"A"},
      {u"EXTRACT(YEAR FROM [Day])", u"2014"},
      {u"EXTRACT(month FROM [Day])", u"4"},
      {u"EXTRACT(Day FROM [Day])", u"2"},
      {u"EXTRACT(WEEKDAY FROM [Day])", u"3"},
      {u"EXTRACT(WEEK FROM [Day])", u"14"},
      {u"EXCHANGE('a-b-c', '-', '+')", u"a+b+c"},
      {u"FILLSTR('ab', 5, '.')", u"ab..."},
      {u"NTIMES('ab', 3)", u"ababab"},
      {u"CAST('12' AS INTEGER) + 1", u"13"},
      {u"CAST(Qty AS VARCHAR(10))", u"7"},
      {u"CAST('x' AS INTEGER)", u"NULL"},
      {u"CAST('x' AS INTEGER NOT NULL)", u"0"},
      {u"CAST(Big AS INTEGER)", u"NULL"},
      {u"CAST(Price AS DOUBLE)", u"2.5"},
      // An integer takes no Float in: the Float converts itself, rounding.
      {u"CAST(Price * 3 AS INTEGER)", u"8"},
      // A null argument at any place makes the result null.
      {u"UPPER(NULL)", u"NULL"},
      {u"ROUND(1.5, NULL)", u"NULL"},
      {u"SUBSTRING(Name FROM Big)", u"NULL"},
      {u"CHAR_LENGTH(Big)", u"NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    try {
      EXPECT_EQ(N(ValueOf(c.Text)), N(c.Value));
    } catch (const Exception& e) {
      // An exception is recorded against its own case and the loop goes on, so one broken function
      // does not hide the results of the others.
      ADD_FAILURE() << N(e.Message());
    }
  }
}

TEST_F(SqlScalars, ResultTypesAndDefaultArguments) {
  // Literal arguments make CHAR_LENGTH and UPPER not nullable, but ROUND stays nullable even over
  // two literals. A NOT NULL in a CAST decides for itself, whatever the source column is.
  const struct {
    std::u16string Text;
    int16_t ColumnType;
    bool Nullable;
    int32_t Arguments;  // after preparation
  } cases[] = {
      {u"ROUND(Price, 2)", kTdbColFloat, true, 2},
      {u"ROUND(2.5, 1)", kTdbColFloat, true, 2},
      {u"CHAR_LENGTH('ab')", kTdbColLongInt, false, 1},
      {u"EXTRACT(YEAR FROM [Day])", kTdbColLongInt, true, 1},
      {u"EXTRACT(WEEKDAYNAME FROM [Day])", kTdbColWideString, true, 1},
      {u"SUBSTRING(Name FROM 2)", kTdbColString, true, 3},
      {u"LTRIM(Name)", kTdbColString, true, 2},
      {u"STR(Price)", kTdbColString, true, 6},
      {u"STR(Price, 8, 2, ',')", kTdbColString, true, 6},
      {u"CURRENT_DATE", kTdbColDate, false, 0},
      {u"NOW", kTdbColTime, false, 0},
      {u"CURRENT_TIMESTAMP", kTdbColDateTime, false, 0},
      {u"RANDOM(10)", kTdbColInt64, true, 1},
      {u"CHR(65)", kTdbColWideString, true, 1},
      {u"UPPER('x')", kTdbColString, false, 1},
      {u"CAST(Qty AS SMALLINT)", kTdbColInt16, true, 1},
      {u"CAST(Qty AS BIGINT NOT NULL)", kTdbColInt64, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    auto expression = ParseExpr(c.Text);
    Prepare(*expression);
    // A fatal check, because the lines after it dereference the type.
    ASSERT_NE(expression->DataType(), nullptr);
    EXPECT_EQ(expression->DataType()->ColumnType(), c.ColumnType);
    EXPECT_EQ(expression->DataType()->Nullable(), c.Nullable);
    // The count includes the defaults that preparation added: SUBSTRING(Name FROM 2) is written
    // with two arguments and ends with three, and STR has six whether one or four were written.
    // LoneFactor fits here because each text is a single call.
    EXPECT_EQ(expression->LoneFactor()->SqlFunction()->ArgumentCount(), c.Arguments);
  }
  auto weekday = ParseExpr(u"EXTRACT(WEEKDAYNAME FROM [Day])");
  Prepare(*weekday);
  EXPECT_EQ(weekday->DataType()->AsStringType()->MaxLength(), 20);
  auto str = ParseExpr(u"STR(Price)");
  Prepare(*str);
  EXPECT_EQ(str->DataType()->AsStringType()->MaxLength(), 40);

  // A lone parameter takes the type the function reads its argument as.
  auto rounded = ParseExpr(u"ROUND(:X, :D)");
  // Two parameters leave ROUND without a usable type, and preparation reports a type mismatch.
  // UPPER below accepts a parameter, because it reads its argument as text.
  EXPECT_EQ(ErrorCodeOf([&] { Prepare(*rounded); }), kTdbeTypeMismatch);
  auto upper = ParseExpr(u"UPPER(:S)");
  Prepare(*upper);
  // Preparation writes the type it derived into the variable itself, and the test reads it back
  // from there.
  EXPECT_EQ(Variables.FindVariable(u"S")->ColumnType(), kTdbColWideString);

  // Types that convert in neither direction.
  auto cast = ParseExpr(u"CAST([Day] AS GUID)");
  const TRaised mismatch = Raised([&] { Prepare(*cast); });
  EXPECT_EQ(mismatch.Code, 44);
  EXPECT_TRUE(mismatch.ByCommand);

  // Without parentheses a call has no arguments: a function that needs
  // some is refused when the statement is prepared.
  for (const std::u16string text : {u"ROUND", u"UPPER", u"SQRT + 1"}) {
    SCOPED_TRACE(N(text));
    // Parsing stays outside Raised because it must succeed: a bare name is valid syntax, even as
    // an operand in SQRT + 1. With parentheses the parser itself checks the arguments, so ROUND(A)
    // is a syntax error instead.
    auto bare = ParseExpr(text);
    EXPECT_EQ(Raised([&] { Prepare(*bare); }).Code, 41);
  }
  // The counterpart to the refused names: TODAY takes no arguments, so its bare form is complete.
  auto today = ParseExpr(u"TODAY");
  Prepare(*today);
  EXPECT_EQ(today->DataType()->ColumnType(), kTdbColDate);
}

TEST_F(SqlScalars, ANullArgumentStopsTheEvaluation) {
  for (const bool nullFirst : {true, false}) {
    SCOPED_TRACE(nullFirst);
    // Declared ahead of the expression that refers to it, so it is destroyed after it.
    int32_t calls = 0;
    // The tree is built by hand because the second argument is the test double. It stands for
    // ROUND(Big, 2) or ROUND(Price, 2), with the 2 supplied by CountingFunction.
    auto round = std::make_unique<TSqlStdFunction>(sftRound);
    round->AddArgument(nullFirst ? Col(u"Big") : Col(u"Price"));
    round->AddArgument(TTdbExpression::CreateSimple(
        TTdbSimpleFactor::CreateFunction(std::make_unique<CountingFunction>(calls))));
    auto expression =
        TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(round)));
    Prepare(*expression);
    EXPECT_EQ(N(Value(*expression)), nullFirst ? "NULL" : "2.5");
    // A null first argument settles the result, so the second is not evaluated at all. Otherwise
    // it is evaluated exactly once, and as the counter also covers Prepare, preparation has not
    // evaluated it either.
    EXPECT_EQ(calls, nullFirst ? 0 : 1);
  }
}

TEST_F(SqlScalars, CurrentRecordIdNamesATable) {
  EXPECT_EQ(N(ValueOf(u"CURRENTRECORDID(Parts)")), "0");
  auto prepared = ParseExpr(u"CURRENTRECORDID(Parts)");
  Prepare(*prepared);
  EXPECT_EQ(N(prepared->SqlText()), "CURRENTRECORDID([Parts])");
  // An unknown table still parses; it is refused in preparation, where table names are resolved,
  // and the message names the table.
  auto unknown = ParseExpr(u"CURRENTRECORDID(Nowhere)");
  const TRaised missing = Raised([&] { Prepare(*unknown); });
  EXPECT_EQ(missing.Code, 88);
  EXPECT_NE(missing.Message.find("Nowhere"), std::string::npos);
  try {
    ParseExpr(u"CURRENTRECORDID(1 + 2)");
    FAIL();
  } catch (const ESqlParser&) {
    FAIL() << "not a syntax error";
  } catch (const Exception& e) {
    EXPECT_EQ(N(e.Message()), "Argument to CurrentRecordId must be a table name literal");
  }
}

// The bounds turn a LIKE pattern into an index range that starts at the literal text before the
// first wildcard. The range may hold more than the matches: 'a__' has the prefix 'a' and also
// selects 'a' and 'ab', which are too short to match, so the range alone does not answer the LIKE.
TEST_F(SqlScalars, LikeBoundsSelectThePatternsRange) {
  // An escaped wildcard counts as literal text: with '!' as escape, 'a!%b%' has the prefix 'a%b',
  // which takes in 'a%bc' but not 'a%c'.
  const struct {
    std::u16string Pattern;
    std::u16string Escape;
    std::u16string Lower;
    std::vector<std::u16string> Selected;
  } cases[] = {
      {u"ab%", u"", u"ab", {u"ab", u"abc"}},
      {u"a!%b%", u"!", u"a%b", {u"a%b", u"a%bc"}},
      {u"a!_%", u"!", u"a_", {u"a_x"}},
      {u"a!!%", u"!", u"a!", {u"a!"}},
      {u"a__", u"", u"a", {u"a", u"a!", u"a%b", u"a%bc", u"a%c", u"a_x", u"ab", u"abc"}},
      {u"%b", u"", u"", {u"a", u"a!", u"a%b", u"a%bc", u"a%c", u"a_x", u"ab", u"abc", u"b"}},
  };
  // Selected names are gathered in this order and compared as a vector, so each Selected list
  // above must keep the same order.
  const std::u16string names[] = {u"a",   u"a!", u"a%b", u"a%bc", u"a%c",
                                  u"a_x", u"ab", u"abc", u"b"};
  const TTdbDataType* type = TTdbDataType::GetStringType(kTdbColString, true, 20, u"", 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Pattern));
    EXPECT_EQ(N(LikePatternPrefix(c.Pattern, c.Escape.empty() ? 0 : c.Escape[0])), N(c.Lower));
    // Builds the call for one bound from the pattern and the escape. Both bounds take the same
    // arguments and differ in the function id alone.
    auto bound = [&](TFunctionId Id) {
      auto function = std::make_unique<TSqlStdFunction>(Id);
      function->AddArgument(Str(c.Pattern));
      function->AddArgument(Str(c.Escape));
      return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(function)));
    };
    auto lower = bound(sftLikeLower);
    auto upper = bound(sftLikeUpper);
    Prepare(*lower);
    Prepare(*upper);
    TTdbRltnIdxSet set;
    const TTdbDataValue& low = lower->CalculateResult(set);
    const TTdbDataValue& high = upper->CalculateResult(set);
    EXPECT_EQ(N(lower->DataType()->GetWideString(low)), N(c.Lower));
    // The names an index range from the lower to the upper bound reads.
    std::vector<std::u16string> selected;
    for (const auto& name : names) {
      TTdbWorkValue value;
      type->SetWideString(value.For(type), name);
      const auto fromLow = TTdbDataType::Compare(value.Value(), low, type, lower->DataType(), {});
      const auto toHigh = TTdbDataType::Compare(value.Value(), high, type, upper->DataType(), {});
      // Both ends belong to the range: for 'ab%' the name 'ab' equals the lower bound and is
      // selected.
      if (fromLow != TTdbCompareResult::crLess && toHigh != TTdbCompareResult::crGreater)
        selected.push_back(name);
    }
    EXPECT_EQ(selected, c.Selected);
  }
}

TEST(SqlFunctionsSyntax, RenderingTable) {
  // Synonyms and short forms are written back in one standard form: LEN becomes CHAR_LENGTH, TODAY
  // becomes CURRENT_DATE, and TRIM(Name) spells out BOTH ' '. In the Tpl form SUBSTRING is built
  // from the right end: from position 3 of 'abcdef' it keeps 6 - 3 + 1 = 4 characters, 'cdef'.
  const struct {
    std::u16string Text;
    std::string Sql;
    std::string Tpl;
  } cases[] = {
      {u"SUBSTRING('abcdef' FROM 3)", "SUBSTRING('abcdef' FROM 3)",
       "RightStr('abcdef', Length('abcdef') - 3 + 1)"},
      {u"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING([Name] FROM 2 FOR 3)",
       "LeftStr(RightStr(${Name}, Length(${Name}) - 2 + 1),3)"},
      {u"TRIM(Name)", "TRIM(BOTH ' ' FROM [Name])", "LTrim(RTrim(${Name}, ' '), ' ')"},
      {u"trim(leading '0' from Name)", "TRIM(LEADING '0' FROM [Name])", "LTrim(${Name}, '0')"},
      {u"RTRIM(Name)", "TRIM(TRAILING '' FROM [Name])", "RTrim(${Name}, '')"},
      {u"EXTRACT(YEAR FROM [Day])", "EXTRACT(YEAR FROM [Day])", "Year(${Day})"},
      {u"EXTRACT(day FROM [Day])", "EXTRACT(DAY FROM [Day])", "DAY(${Day})"},
      {u"EXTRACT(WEEKDAY FROM [Day])", "EXTRACT(WEEKDAY FROM [Day])", "WeekDayNo(${Day})"},
      {u"EXTRACT(WEEKDAYNAME FROM [Day])", "EXTRACT(WEEKDAYNAME FROM [Day])", "DayOfWeek(${Day})"},
      {u"EXTRACT(MILLISECOND FROM T)", "EXTRACT(MILLISECOND FROM [T])", "Millisecond(${T})"},
      {u"LEN(Name)", "CHAR_LENGTH([Name])", "Length(${Name})"},
      {u"CEILING(Price)", "CEILING([Price])", "Ceil(${Price})"},
      {u"SQRT(Price)", "SQRT([Price])", "Sqrt(${Price})"},
      {u"ROUND(Price, 2)", "ROUND([Price], 2)", "Round(${Price}, 2)"},
      {u"UPPER(Name)", "UPPER([Name])", "UPPER(${Name})"},
      {u"TODAY", "CURRENT_DATE", "Today"},
      {u"NOW", "CURRENT_TIME", "Now"},
      {u"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP", "CombineDateTime(Today, Now)"},
      {u"FILLSTR(Name, 5, '.')", "FILLSTR([Name], 5, '.')", "FillStr(${Name}, 5, '.')"},
      {u"NTIMES(Name, 2)", "NTIMES([Name], 2)", "NTimes(${Name}, 2)"},
      {u"CURRENTRECORDID(Parts)", "CURRENTRECORDID([Parts])", "CurrentRecordId(${Parts})"},
      {u"CAST(Price AS FLOAT)", "CAST([Price] AS DECIMAL)", ""},
      {u"CAST(Qty AS VARCHAR(10) COLLATE German)", "CAST([Qty] AS VARCHAR(10) COLLATE German)", ""},
      {u"CAST('x' AS INTEGER NOT NULL)", "CAST('x' AS INTEGER NOT NULL)", ""},
      {u"CAST(A AS DOUBLE(2))", "CAST([A] AS DECIMAL(2))", ""},
      {u"CAST(A AS ENUM(Red Green))", "CAST([A] AS ENUM([Red], [Green]))", ""},
      {u"CAST(A AS LINK(T) NOT NULL)", "CAST([A] AS LINK([T]) NOT NULL)", ""},
      {u"CAST(A AS AUTOINC UNIQUE)", "CAST([A] AS AUTOINC UNIQUE)", ""},
      {u"COUNT(*)", "COUNT(*)", "COUNT(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    auto expression = ParseExpr(c.Text);
    const std::u16string sql = expression->SqlText();
    EXPECT_EQ(N(sql), c.Sql);
    // The CAST cases leave Tpl empty and are compared in their SQL form alone.
    if (!c.Tpl.empty()) {
      EXPECT_EQ(N(expression->TplText()), c.Tpl);
    }
    // The text reads back as the same tree.
    EXPECT_EQ(N(ParseExpr(sql)->SqlText()), c.Sql);
  }
}

TEST(SqlFunctionsSyntax, SpecialSyntaxErrors) {
  // Code 56 goes with an unexpected token, 50 with an unknown EXTRACT field and 46 with a length
  // that is not a whole number. The message names both what was expected and what was found, so a
  // change in the order of the parser's checks shows up here.
  const struct {
    std::u16string Text;
    int16_t Code;
    std::string Message;
  } cases[] = {
      {u"EXTRACT(QUARTER FROM D)", 50, "Unknown identifier \"QUARTER\""},
      {u"EXTRACT(1 FROM D)", 56, "\"<identifier>\" expected but \"1\" found"},
      {u"EXTRACT(YEAR D)", 56, "\"FROM\" expected but \"D\" found"},
      {u"SUBSTRING(A FROM 2 3)", 56, "\"FOR\" expected but \"3\" found"},
      {u"SUBSTRING(A, 2)", 56, "\"FROM\" expected but \",\" found"},
      {u"TRIM(LEADING A FROM B)", 56, "\"FROM\" expected but \"A\" found"},
      {u"ROUND(A)", 56, "\",\" expected but \")\" found"},
      {u"ROUND(A, 1, 2)", 56, "\")\" expected but \"2\" found"},
      {u"CURRENT_DATE()", 56, "\"<end of statement>\" expected but \"(\" found"},
      {u"CAST(A AS NUMBER)", 56, "\"<data type>\" expected but \"NUMBER\" found"},
      {u"CAST(A VARCHAR(2))", 56, "\"AS\" expected but \"VARCHAR\" found"},
      {u"CAST(A AS VARCHAR)", 56, "\"(\" expected but \")\" found"},
      {u"CAST(A AS VARCHAR(1.5))", 46, "\"1.5\" is not a valid number"},
      {u"CAST(A AS TIME(x))", 56, "\"<number>\" expected but \"x\" found"},
      {u"CAST(A AS INTEGER NOT 5)", 56, "\"NULL\" expected but \"5\" found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    try {
      ParseExpr(c.Text);
      // Reached when a faulty text parses without error; the failure is noted and the remaining
      // cases still run.
      ADD_FAILURE() << "parsed";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.Code(), c.Code);
      EXPECT_EQ(N(e.Message()), c.Message);
    }
  }
}

TEST(SqlFunctionsSyntax, DataTypes) {
  // Parts left out take defaults: DOUBLE has precision 4 and AUTOINC has 1. A plain AUTOINC may
  // not be null even without NOT NULL. ENUM values may be separated by commas or blanks and are
  // stored joined by commas, and a link's table name loses its brackets.
  const struct {
    std::u16string Text;
    TTdbSqlType Type;
    int32_t Size;
    int32_t Precision;
    std::string StringParam;
    bool MayBeNull;
  } cases[] = {
      {u"INTEGER", sqlInteger, 0, 0, "", true},
      {u"VARCHAR(20) NOT NULL", sqlVarChar, 20, 0, "", false},
      {u"WCHAR(5) COLLATE German", sqlWChar, 5, 0, "German", true},
      {u"DOUBLE", sqlDouble, 0, 4, "", true},
      {u"FLOAT PRECISION (2)", sqlDouble, 0, 2, "", true},
      {u"DECIMAL(1.5)", sqlDouble, 0, 4, "", true},
      {u"TIME(2)", sqlTime, 0, 2, "", true},
      {u"AUTOINC", sqlAutoInc, 0, 1, "", false},
      {u"AUTOINC('[Name]', 2) UNIQUE", sqlAutoInc, 0, 2, "[Name]", true},
      {u"AUTOINC(3) NOT NULL", sqlAutoInc, 0, 3, "", false},
      {u"LINK([Other Table])", sqlLink, 0, 0, "Other Table", true},
      {u"ENUM(Red, Green Blue) NOT NULL", sqlEnum, 0, 0, "Red,Green,Blue", false},
      {u"timestamp", sqlTimeStamp, 0, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    TSqlParser p;
    p.SetStatementText(c.Text);
    p.InitParsing(nullptr);
    // The text begins at the type, so the column name is passed in by the caller and comes back as
    // ColumnName.
    auto definition = p.ParseDataType(u"C");
    p.ParseEnd();
    EXPECT_EQ(N(definition->ColumnName()), "C");
    EXPECT_EQ(definition->SqlType(), c.Type);
    EXPECT_EQ(definition->Size(), c.Size);
    EXPECT_EQ(definition->Precision(), c.Precision);
    EXPECT_EQ(N(definition->StringParam()), c.StringParam);
    EXPECT_EQ(definition->MayBeNull(), c.MayBeNull);
  }
}

TEST_F(SqlScalars, PickIsAnAggregationWithoutAValue) {
  auto pick = std::make_unique<TSqlPickFunction>();
  pick->AddArgument(Col(u"Day"));
  pick->SetPickCondition(Where(Cmp(Col(u"Qty"), tcoGreater, Int(u"1"))));
  // Taken before the pointer is moved away. The move hands over ownership but leaves the object
  // where it is, so the reference stays good as long as the expression lives.
  TSqlPickFunction& node = *pick;
  auto expression = TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateFunction(std::move(pick)));
  Prepare(*expression);
  EXPECT_TRUE(expression->IsAggregated());
  // The result type is that of the picked column, Day.
  EXPECT_EQ(expression->DataType()->ColumnType(), kTdbColDate);
  // The column is not nullable; a group must not try to make it null.
  expression->ResetAggregations();
  // There is no value to compare: the test holds if neither the reset nor the accumulation raises.
  // The fixture's row has Qty 7, so the condition Qty > 1 is true for it.
  expression->CalcAggregations();
  EXPECT_EQ(N(node.SqlText()), "PICK([Day] AT [Qty] > 1)");
  EXPECT_EQ(N(node.EasyText()), "PICK(${Day}, ${Qty} > 1)");
  // The clone must carry the pick condition as well as the argument; a copy of the arguments alone
  // would lose the AT part.
  EXPECT_EQ(N(node.Clone()->SqlText()), "PICK([Day] AT [Qty] > 1)");
}
