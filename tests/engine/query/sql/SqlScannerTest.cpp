/*
 * Runs TSqlParser as a plain scanner and compares the tokens, error positions and word look-ups it
 * gives with tables of expected values. Most cases go through Scan, which loads a text, steps
 * through it and collects each token's kind and text, or through ScanError, which turns the
 * exception of a refused text into a value to inspect. The tests on rows, the end of the statement
 * and saved states drive a parser by hand, because they look at it between two steps. The last
 * test needs no parser object, only the static tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "tests/engine/query/ScannedToken.h"

using namespace tdb;

namespace {

using Tok = tdb_test::TScannedToken<TSqlTokenType>;

// The case tables fill this by position, so the order of the two fields matters: {false, true}
// means local formats without ODBC parameters.
struct Modes {
  bool Odbc = false;
  bool Local = false;
};

// Every token of Text up to the end of the statement.
std::vector<Tok> Scan(std::u16string Text, Modes M = {}) {
  TSqlParser p;
  p.SetStatementText(std::move(Text));
  // Both modes are set before InitParsing, which already scans the first token.
  p.SetIsOdbcCompatible(M.Odbc);
  p.SetAllowLocalFormats(M.Local);
  std::vector<Tok> out;
  // InitParsing leaves the first token current, so each token is recorded before NextToken moves
  // on. A text of blanks alone starts at the end of the statement and gives an empty list.
  for (p.InitParsing(nullptr); p.TokenType() != sqltEndOfStatement; p.NextToken())
    out.push_back({p.TokenType(), p.TokenString()});
  return out;
}

// The error scanning Text raises.
ESqlParser ScanError(std::u16string Text, Modes M = {}) {
  try {
    Scan(std::move(Text), M);
  } catch (const ESqlParser& e) {
    // Returned as a copy, since the exception object does not outlive its handler.
    return e;
  }
  // FAIL() returns without a value and would not compile in this function, so the failure is
  // recorded and a dummy error lets the caller go on.
  ADD_FAILURE() << "no error";
  return ESqlParser(0, u"", u"", 0, 0);
}

}  // namespace

// Quoted tokens are expected without their delimiters and with doubled ones folded: 'It''s' gives
// It's and [x[[y] gives x[y, while the single second bracket in [a[b ends the reference and leaves
// b as an identifier. A hyphen inside a word belongs to it, so A-1 is one token, but A - 1 is
// three.
TEST(SqlScanner, CutsTextIntoTokens) {
  const struct {
    std::u16string Text;
    std::vector<Tok> Tokens;
  } cases[] = {
      // Keywords keep their case; both spellings give the same kinds.
      {u"select * from T",
       {{sqltSelect, u"select"},
        {sqltAsterisk, u"*"},
        {sqltFrom, u"from"},
        {sqltIdentifier, u"T"}}},
      {u"SELECT * FROM T",
       {{sqltSelect, u"SELECT"},
        {sqltAsterisk, u"*"},
        {sqltFrom, u"FROM"},
        {sqltIdentifier, u"T"}}},
      {u"NUMERIC", {{sqltNull, u"NUMERIC"}}},
      {u"ascending Descending", {{sqltAsc, u"ascending"}, {sqltDesc, u"Descending"}}},
      {u"iN Between", {{sqltIn, u"iN"}, {sqltBetween, u"Between"}}},
      // Data type and function names are not keywords.
      {u"DATE count", {{sqltIdentifier, u"DATE"}, {sqltIdentifier, u"count"}}},
      {u"Type-No A-1 Größe",
       {{sqltIdentifier, u"Type-No"}, {sqltIdentifier, u"A-1"}, {sqltIdentifier, u"Größe"}}},
      {u"A - 1", {{sqltIdentifier, u"A"}, {sqltMinus, u"-"}, {sqltNumber, u"1"}}},
      {u"'It''s'", {{sqltString, u"It's"}}},
      {u"''", {{sqltString, u""}}},
      {u"\"My Table\"", {{sqltReference, u"My Table"}}},
      {u"\"a\"\"b\"", {{sqltReference, u"a\"b"}}},
      {u"[A B] [x[[y]", {{sqltReference, u"A B"}, {sqltReference, u"x[y"}}},
      {u"[a[b", {{sqltReference, u"a"}, {sqltIdentifier, u"b"}}},
      {u"$Count $", {{sqltReference, u"Count"}, {sqltReference, u""}}},
      {u"a || b", {{sqltIdentifier, u"a"}, {sqltPlus, u"||"}, {sqltIdentifier, u"b"}}},
      // A lone bar is itself and does not eat the character after it.
      {u"a |b", {{sqltIdentifier, u"a"}, {sqltPipe, u"|"}, {sqltIdentifier, u"b"}}},
      {u"<> != <=> <= >= < > = !",
       {{sqltNotEqual, u"<>"},
        {sqltNotEqual, u"!="},
        {sqltNotEqual, u"<=>"},
        {sqltEqualOrLess, u"<="},
        {sqltEqualOrGreater, u">="},
        {sqltLess, u"<"},
        {sqltGreater, u">"},
        {sqltEqual, u"="},
        {sqltExclamationMark, u"!"}}},
      {u"(,);.%*/+",
       {{sqltLeftParenthesis, u"("},
        {sqltComma, u","},
        {sqltRightParenthesis, u")"},
        {sqltSemicolon, u";"},
        {sqltDot, u"."},
        {sqltMod, u"%"},
        {sqltAsterisk, u"*"},
        {sqltDivisor, u"/"},
        {sqltPlus, u"+"}}},
      {u":Kezd :ä1", {{sqltParameter, u"Kezd"}, {sqltParameter, u"ä1"}}},
      // Numbers: dates, times and timestamps are single tokens; exponents.
      {u"2014.04.02 12:30:00 2014.04.02_12:30:00",
       {{sqltNumber, u"2014.04.02"},
        {sqltNumber, u"12:30:00"},
        {sqltNumber, u"2014.04.02_12:30:00"}}},
      {u"1.5e+3 2E7", {{sqltNumber, u"1.5e+3"}, {sqltNumber, u"2E7"}}},
      {u"1,5", {{sqltNumber, u"1"}, {sqltComma, u","}, {sqltNumber, u"5"}}},
      // Comments.
      {u"a -- text", {{sqltIdentifier, u"a"}}},
      {u"a // x\nb", {{sqltIdentifier, u"a"}, {sqltIdentifier, u"b"}}},
      {u"a /* x * / */ b", {{sqltIdentifier, u"a"}, {sqltIdentifier, u"b"}}},
      {u"a /* open", {{sqltIdentifier, u"a"}}},
      {u"a /*/", {{sqltIdentifier, u"a"}}},
      {u"\t\r\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scan(c.Text), c.Tokens) << dwUtf16ToUtf8(c.Text);
}

// With local formats a comma directly between digits is a decimal separator: (1,2) holds the one
// number 1,2, while the blank in (1, 2) keeps two numbers. In ODBC mode each question mark becomes
// a parameter named by its turn, Param1 and then Param2.
TEST(SqlScanner, LocalSeparatorAndOdbcParameters) {
  const struct {
    std::u16string Text;
    Modes M;
    std::vector<Tok> Tokens;
  } cases[] = {
      {u"1,5", {false, true}, {{sqltNumber, u"1,5"}}},
      {u"IN (1, 2)",
       {false, true},
       {{sqltIn, u"IN"},
        {sqltLeftParenthesis, u"("},
        {sqltNumber, u"1"},
        {sqltComma, u","},
        {sqltNumber, u"2"},
        {sqltRightParenthesis, u")"}}},
      {u"(1,2)",
       {false, true},
       {{sqltLeftParenthesis, u"("}, {sqltNumber, u"1,2"}, {sqltRightParenthesis, u")"}}},
      {u"? , ?",
       {true, false},
       {{sqltParameter, u"Param1"}, {sqltComma, u","}, {sqltParameter, u"Param2"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scan(c.Text, c.M), c.Tokens) << dwUtf16ToUtf8(c.Text);
}

// The two parameter styles exclude each other: :A is refused in ODBC mode and ? outside it. A
// closing bracket is not escaped by doubling, so [A]] ends at the first one and the second is
// refused.
TEST(SqlScanner, RefusesCharactersWithTheirPlace) {
  const struct {
    std::u16string Text;
    Modes M;
    std::u16string Desc;
    // Counted from 1, and the start of the refused token, not always the place of the character in
    // Desc: in "x 5-3" the minus is the fourth character, but the number it spoils begins at 3.
    int32_t Column;
  } cases[] = {
      {u"12AB", {}, u"A", 1},          {u"x 5-3", {}, u"-", 3}, {u":1", {}, u"1", 1},
      {u":A", {true, false}, u":", 1}, {u"?", {}, u"?", 1},     {u"a # b", {}, u"#", 3},
      {u"[A]]", {}, u"]", 4},          {u"a ~", {}, u"~", 3},
  };
  for (const auto& c : cases) {
    const ESqlParser e = ScanError(c.Text, c.M);
    EXPECT_EQ(e.Code(), kTdbeCharacterNotAllowed) << dwUtf16ToUtf8(c.Text);
    EXPECT_EQ(e.Desc(), c.Desc) << dwUtf16ToUtf8(c.Text);
    EXPECT_EQ(e.ErrorCharNo(), c.Column) << dwUtf16ToUtf8(c.Text);
    EXPECT_EQ(e.ErrorUnitName(), u"SQL command");
  }
}

TEST(SqlScanner, UnclosedQuotesFailPastTheEnd) {
  const struct {
    std::u16string Text;
    std::u16string Closer;
    // One past the last character: "x = 'abc" has eight, so the error stands at 9. In 'It'' the
    // doubled quote is content, which leaves the string open.
    int32_t Column;
  } cases[] = {
      {u"x = 'abc", u"'", 9},
      {u"\"name", u"\"", 6},
      {u"[name", u"]", 6},
      {u"'It''", u"'", 6},
  };
  for (const auto& c : cases) {
    try {
      Scan(c.Text);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << dwUtf16ToUtf8(c.Text);
    } catch (const ETdbSqlUnexpectedToken& e) {
      EXPECT_EQ(e.Code(), kTdbeExpectedButFound);
      EXPECT_EQ(e.TokenFound(), u"<end of statement>");
      EXPECT_EQ(dwUtf16ToUtf8(e.Message()),
                "\"" + dwUtf16ToUtf8(c.Closer) + "\" expected but \"<end of statement>\" found");
      EXPECT_EQ(e.ErrorCharNo(), c.Column) << dwUtf16ToUtf8(c.Text);
      EXPECT_EQ(e.ErrorLineNo(), 1);
    }
  }
}

TEST(SqlScanner, RowsCountLineFeedsOnly) {
  TSqlParser p;
  p.SetStatementText(u"SELECT *\r\nFROM T\r\nx = 'oops\r\nmore");
  p.InitParsing(nullptr);
  // From SELECT, four steps pass *, FROM and T and stop at x. The unclosed quote after it is not
  // reached, so nothing is thrown.
  for (int i = 0; i < 4; ++i)
    p.NextToken();
  EXPECT_EQ(p.TokenString(), u"x");
  EXPECT_EQ(p.LastTokenRow(), 3);
  EXPECT_EQ(p.LastTokenColumn(), 1);
  // The line comes without its carriage return and line feed.
  EXPECT_EQ(p.CurrentStatementLine(), u"x = 'oops");

  // A new text on the same parser starts again at row 1.
  p.SetStatementText(u"a\nb\n    c ~");
  p.InitParsing(nullptr);
  p.NextToken();
  p.NextToken();
  EXPECT_EQ(p.LastTokenRow(), 3);
  EXPECT_EQ(p.LastTokenColumn(), 5);
  try {
    p.NextToken();
    FAIL();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.Code(), kTdbeCharacterNotAllowed);
    EXPECT_EQ(e.ErrorLineNo(), 3);
    EXPECT_EQ(e.ErrorCharNo(), 7);
    // The leading blanks are kept, so column 7 points at the ~ within this line.
    EXPECT_EQ(e.ErrorLine(), u"    c ~");
  }
}

TEST(SqlScanner, EndOfStatementRepeatsAndSavedStatesNest) {
  TSqlParser p;
  p.SetStatementText(u"a ( b ) c");
  p.InitParsing(nullptr);
  p.SaveState();  // at a
  p.NextToken();
  p.SaveState();  // at (
  p.NextToken();
  p.NextToken();
  // Saved states come back last in, first out: this one returns to the parenthesis, the next to a.
  p.RestoreState();
  EXPECT_EQ(p.TokenType(), sqltLeftParenthesis);
  p.NextToken();
  EXPECT_EQ(p.TokenString(), u"b");
  p.RestoreState();
  EXPECT_EQ(p.TokenString(), u"a");
  // Four steps reach c and the fifth the end; the other two must stay there.
  for (int i = 0; i < 7; ++i)
    p.NextToken();
  EXPECT_EQ(p.TokenType(), sqltEndOfStatement);
  EXPECT_EQ(p.TokenString(), u"<end of statement>");
  // Passes only at the end of the statement; the next block shows it throwing while a token is
  // left.
  p.ParseEnd();

  p.SetStatementText(u"a b");
  p.InitParsing(nullptr);
  try {
    p.ParseEnd();
    FAIL();
  } catch (const ETdbSqlUnexpectedToken& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "\"<end of statement>\" expected but \"a\" found");
  }
}

TEST(SqlScanner, WordTables) {
  EXPECT_EQ(TSqlParser::FindSqlType(u"decimal"), sqlDouble);
  EXPECT_EQ(TSqlParser::FindSqlType(u"Timestamp"), sqlTimeStamp);
  EXPECT_EQ(TSqlParser::FindSqlType(u"NUMBER"), sqlNone);
  // Several words may share a type, but the way back gives a single name.
  EXPECT_EQ(TSqlParser::GetSqlTypeName(sqlDouble), u"DECIMAL");
  EXPECT_EQ(TSqlParser::GetSqlTypeName(sqlChar), u"CHAR");
  EXPECT_EQ(TSqlParser::GetSqlTypeName(sqlNone), u"");
  const struct {
    TTdbSqlType Type;
    int16_t Code;
  } codes[] = {{sqlNone, -1},      {sqlInteger, 16},  {sqlAutoInc, 9},       {sqlLongVarChar, 7},
               {sqlWChar, 18},     {sqlBigInt, 20},   {sqlEnum, 8},          {sqlGuid, 21},
               {sqlTimeStamp, 17}, {sqlRelation, 12}, {sqlLongVarBinary, 11}};
  for (const auto& c : codes)
    EXPECT_EQ(TSqlParser::GetTdbType(c.Type), c.Code) << int(c.Type);

  EXPECT_EQ(TSqlParser::FindFunctionName(u"now"), sftCurrent_Time);
  EXPECT_EQ(TSqlParser::FindFunctionName(u"Length"), sftLen);
  EXPECT_EQ(TSqlParser::FindFunctionName(u"PICK"), sftNone);
  // The result is a position in FunctionTable, so it shifts if entries are inserted before it, and
  // -1 must not be used as an index.
  EXPECT_EQ(TSqlParser::FindFunction(sftCurrent_Time), 8);
  EXPECT_EQ(TSqlParser::FindFunction(sftPick), -1);
  EXPECT_EQ(TSqlParser::FunctionTable()[TSqlParser::FindFunction(sftTrimLeading)].MaxArgs, 2);

  EXPECT_EQ(TSqlParser::GetTokenText(sqltAsc), u"ASC");
  EXPECT_EQ(TSqlParser::GetTokenText(sqltMod), u"MOD");
  EXPECT_EQ(TSqlParser::GetTokenText(sqltNull), u"NULL");
  EXPECT_EQ(TSqlParser::GetTokenText(sqltIdentifier), u"<identifier>");
  // Three spellings scan to this kind, but only one is given back.
  EXPECT_EQ(TSqlParser::GetTokenText(sqltNotEqual), u"!=");
  EXPECT_EQ(TSqlParser::FindComparisonString(tcoFullTextRank), u"FULL");
  EXPECT_EQ(TSqlParser::FindComparisonString(tcoIn), u"");
  EXPECT_EQ(TSqlParser::FindComparisonString(tcoIsNotNull), u"IS NOT NULL");
}
