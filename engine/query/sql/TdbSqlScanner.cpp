// The SQL scanner and its word tables.
#include <array>
#include <string>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"

namespace tdb {

namespace {

// Splits the text of an SQL statement into tokens, one per call, and holds the tables that map
// words to keywords, column types and functions. InitParsing places the scanner on the first
// token; from then on the FLastToken fields describe the current token, while FStatementPos stands
// on the character after it. Both positions count from 1, so reads of FStatementText subtract 1.
// Expect checks the current token and then advances, and SaveState with RestoreState or DropState
// lets a caller try one reading and go back. Errors are thrown as exceptions that take row, column
// and line from FLastTokenPos.
constexpr std::u16string_view kEndOfStatement = u"<end of statement>";

// Several words may carry the same token, as ASC and ASCENDING do; going back from token to word
// then gives the first row.
struct TKeyword {
  std::u16string_view Text;
  TSqlTokenType Token;
};

// Lookups run from the first row; the order is part of the behaviour
// (ASCENDING after ASC, NUMERIC is the null literal).
constexpr std::array<TKeyword, 92> kKeywords = {{
    {u"ACTION", sqltAction},
    {u"ADD", sqltAdd},
    {u"ALL", sqltAll},
    {u"ALTER", sqltAlter},
    {u"AND", sqltAnd},
    {u"ANY", sqltAny},
    {u"AS", sqltAs},
    {u"ASC", sqltAsc},
    {u"ASCENDING", sqltAsc},
    {u"AT", sqltAt},
    {u"BETWEEN", sqltBetween},
    {u"BOTH", sqltBoth},
    {u"BY", sqltBy},
    {u"CASCADE", sqltCascade},
    {u"CASE", sqltCase},
    {u"CHECK", sqltCheck},
    {u"COLLATE", sqltCollate},
    {u"COLUMN", sqltColumn},
    {u"CONSTRAINT", sqltConstraint},
    {u"CONTAINING", sqltContaining},
    {u"CONTAINS", sqltContains},
    {u"CORRESPONDING", sqltCorresponding},
    {u"CREATE", sqltCreate},
    {u"CROSS", sqltCross},
    {u"DAT", sqltDat},
    {u"DEFAULT", sqltDefault},
    {u"DELETE", sqltDelete},
    {u"DESC", sqltDesc},
    {u"DESCENDING", sqltDesc},
    {u"DICTIONARY", sqltDictionary},
    {u"DIV", sqltDiv},
    {u"DISTINCT", sqltDistinct},
    {u"DROP", sqltDrop},
    {u"ENCRYPTION", sqltEncryption},
    {u"ELSE", sqltElse},
    {u"END", sqltEnd},
    {u"ESCAPE", sqltEscape},
    {u"EXCEPT", sqltExcept},
    {u"EXISTS", sqltExists},
    {u"FALSE", sqltFalse},
    {u"FOR", sqltFor},
    {u"FOREIGN", sqltForeign},
    {u"FROM", sqltFrom},
    {u"FULL", sqltFull},
    {u"FULLTEXTINDEX", sqltFulltextIndex},
    {u"GROUP", sqltGroup},
    {u"HAS", sqltHas},
    {u"HAVING", sqltHaving},
    {u"IN", sqltIn},
    {u"INDEX", sqltIndex},
    {u"INNER", sqltInner},
    {u"INSERT", sqltInsert},
    {u"INTERSECT", sqltIntersect},
    {u"INTO", sqltInto},
    {u"IS", sqltIs},
    {u"JOIN", sqltJoin},
    {u"KEY", sqltKey},
    {u"LEADING", sqltLeading},
    {u"LEFT", sqltLeft},
    {u"LEVEL", sqltLevel},
    {u"LIKE", sqltLike},
    {u"MOD", sqltMod},
    {u"MODIFY", sqltModify},
    {u"NO", sqltNo},
    {u"NOT", sqltNot},
    {u"NULL", sqltNull},
    {u"NUMERIC", sqltNull},
    {u"ON", sqltOn},
    {u"OR", sqltOr},
    {u"ORDER", sqltOrder},
    {u"OUTER", sqltOuter},
    {u"PASSWORD", sqltPassword},
    {u"PRECISION", sqltPrecision},
    {u"PRIMARY", sqltPrimary},
    {u"REFERENCES", sqltReferences},
    {u"RENAME", sqltRename},
    {u"RIGHT", sqltRight},
    {u"SELECT", sqltSelect},
    {u"SET", sqltSet},
    {u"SOME", sqltSome},
    {u"TABLE", sqltTable},
    {u"THEN", sqltThen},
    {u"TO", sqltTo},
    {u"TOP", sqltTop},
    {u"TRAILING", sqltTrailing},
    {u"TRUE", sqltTrue},
    {u"UNION", sqltUnion},
    {u"UNIQUE", sqltUnique},
    {u"UPDATE", sqltUpdate},
    {u"VALUES", sqltValues},
    {u"WHEN", sqltWhen},
    {u"WHERE", sqltWhere},
}};

struct TSqlTypeEntry {
  std::u16string_view Name;
  TTdbSqlType Type;
};

// DECIMAL, DOUBLE, FLOAT and REAL share sqlDouble, so the row order decides which name
// GetSqlTypeName returns. The array size must match the number of rows: a spare row would have an
// empty name, which a lookup of an empty string would match.
constexpr std::array<TSqlTypeEntry, 24> kSqlTypes = {{
    {u"AUTOINC", sqlAutoInc},
    {u"BIGINT", sqlBigInt},
    {u"BOOLEAN", sqlBoolean},
    {u"BYTE", sqlByte},
    {u"CHAR", sqlChar},
    {u"DATE", sqlDate},
    {u"DECIMAL", sqlDouble},
    {u"DOUBLE", sqlDouble},
    {u"ENUM", sqlEnum},
    {u"FLOAT", sqlDouble},
    {u"GUID", sqlGuid},
    {u"INTEGER", sqlInteger},
    {u"LINK", sqlLink},
    {u"LONGVARBINARY", sqlLongVarBinary},
    {u"LONGVARCHAR", sqlLongVarChar},
    {u"LONGVARWCHAR", sqlLongVarWChar},
    {u"REAL", sqlDouble},
    {u"RELATION", sqlRelation},
    {u"SMALLINT", sqlSmallInt},
    {u"TIME", sqlTime},
    {u"TIMESTAMP", sqlTimeStamp},
    {u"VARCHAR", sqlVarChar},
    {u"VARWCHAR", sqlVarWChar},
    {u"WCHAR", sqlWChar},
}};

// Column type code of each TTdbSqlType, indexed by it.
constexpr std::array<int8_t, 22> kSqlTypeCodes = {-1, 16, 2,  4,  3,  1,  1,  13, 6,  17, 5,
                                                  9,  7,  11, 18, 18, 19, 20, 10, 12, 8,  21};

// None of these names is in kKeywords, so NextToken delivers them as plain identifiers and
// FindFunctionName has to tell them apart. Where two names share an id (LEN and LENGTH,
// CURRENT_TIME and NOW), the first row is the one FindFunction reports.
constexpr std::array<TSqlFunctionEntry, 41> kFunctions = {{
    {u"ABS", sftAbs, 1, 1},
    {u"AVG", sftAvg, 1, 1},
    {u"CAST", sftCast, 1, 1},
    {u"CEILING", sftCeiling, 1, 1},
    {u"CHAR_LENGTH", sftChar_Length, 1, 1},
    {u"CHR", sftChr, 1, 1},
    {u"COUNT", sftCount, 1, 1},
    {u"CURRENT_DATE", sftCurrent_Date, 0, 0},
    {u"CURRENT_TIME", sftCurrent_Time, 0, 0},
    {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
    {u"CURRENTRECORDID", sftCurrentRecordId, 1, 0},
    {u"DIGITSTR", sftDigitStr, 1, 1},
    {u"EXCHANGE", sftExchange, 3, 3},
    {u"EXP", sftExp, 1, 1},
    {u"EXTRACT", sftExtract, 1, 1},
    {u"FILLSTR", sftFillStr, 3, 3},
    {u"FIRST", sftFirst, 1, 1},
    {u"FLOOR", sftFloor, 1, 1},
    {u"FRAC", sftFrac, 1, 1},
    {u"INT", sftInt, 1, 1},
    {u"LAST", sftLast, 1, 1},
    {u"LEN", sftLen, 1, 1},
    {u"LENGTH", sftLen, 1, 1},
    {u"LOG", sftLog, 1, 1},
    {u"LOWER", sftLower, 1, 1},
    {u"LTRIM", sftTrimLeading, 1, 2},
    {u"MAX", sftMax, 1, 1},
    {u"MIN", sftMin, 1, 1},
    {u"NOW", sftCurrent_Time, 0, 0},
    {u"NTIMES", sftNTimes, 2, 2},
    {u"RANDOM", sftRandom, 1, 1},
    {u"REALVAL", sftRealVal, 1, 1},
    {u"ROUND", sftRound, 2, 2},
    {u"RTRIM", sftTrimTrailing, 1, 1},
    {u"SQRT", sftSqrt, 1, 1},
    {u"STR", sftStr, 1, 6},
    {u"SUM", sftSum, 1, 1},
    {u"SUBSTRING", sftSubString, 1, 2},
    {u"TODAY", sftCurrent_Date, 0, 0},
    {u"TRIM", sftTrim, 1, 1},
    {u"UPPER", sftUpper, 1, 1},
}};

struct TTokenText {
  TSqlTokenType Token;
  std::u16string_view Text;
};

// Texts for tokens that are not words, used by GetTokenText when a message has to name what was
// expected. A token with several spellings has one text here: sqltNotEqual is shown as "!=" even
// though "<>" scans to it too.
constexpr std::array<TTokenText, 25> kTokenTexts = {{
    {sqltDataType, u"<data type>"},
    {sqltEndOfStatement, kEndOfStatement},
    {sqltIdentifier, u"<identifier>"},
    {sqltReference, u"<name of table, index, column etc.>"},
    {sqltString, u"<string>"},
    {sqltNumber, u"<number>"},
    {sqltLeftParenthesis, u"("},
    {sqltRightParenthesis, u")"},
    {sqltComma, u","},
    {sqltSemicolon, u";"},
    {sqltAsterisk, u"*"},
    {sqltDot, u"."},
    {sqltEqual, u"="},
    {sqltNotEqual, u"!="},
    {sqltPlus, u"+"},
    {sqltMinus, u"-"},
    {sqltDivisor, u"/"},
    {sqltMod, u"%"},
    {sqltExclamationMark, u"!"},
    {sqltGreater, u">"},
    {sqltEqualOrGreater, u">="},
    {sqltLess, u"<"},
    {sqltEqualOrLess, u"<="},
    {sqltPipe, u"|"},
    {sqltParameter, u":"},
}};

char16_t AsciiUpper(char16_t C) {
  return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C;
}

// Equal under ASCII case folding only: "ä" and "Ä" differ, as the tables
// hold no such letters.
bool SameAsciiText(std::u16string_view A, std::u16string_view B) {
  // Equal lengths make A's indexes valid for B, and keep AS from matching the start of ASC.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
  return true;
}

// Also decides what may begin an unquoted identifier or keyword, not only a parameter. Digits,
// "_", "-" and "ß" can continue a name but not start one.
bool IsParamStart(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'ä' || C == u'ö' ||
         C == u'ü' || C == u'Ä' || C == u'Ö' || C == u'Ü';
}

// The hyphen belongs to names: "A-B" is one identifier, and even "A--B" is one, with no comment in
// it. A subtraction between names needs a blank before the minus, as in "A - B".
bool IsNameChar(char16_t C) {
  return IsParamStart(C) || C == u'ß' || (C >= u'0' && C <= u'9') || C == u'-' || C == u'_';
}

// Only the characters are checked, not the shape: "10:30" and "1.2.3" each come out as one number
// token, so whoever converts the text must judge it.
bool IsNumberChar(char16_t C) {
  return (C >= u'0' && C <= u'9') || C == u'_' || C == u'.' || C == u':';
}

bool IsBlank(char16_t C) {
  return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r';
}

}  // namespace

// The base class is initialised before FDesc, so {Desc} is read while Desc still holds its text;
// the move comes after. Note that Column precedes Row here, while the base class takes Row first.
ESqlParser::ESqlParser(int16_t Code, std::u16string Line, std::u16string Desc, int32_t Column,
                       int32_t Row)
    : ETdbCompilerError(Code, u"SQL command", std::move(Line), Row, Column, {Desc}),
      FDesc(std::move(Desc)) {}

// For messages whose arguments are not just the description; Desc is then kept in FDesc only.
ESqlParser::ESqlParser(int16_t Code, std::u16string Line, std::u16string Desc, int32_t Column,
                       int32_t Row, std::initializer_list<FormatArg> Args)
    : ETdbCompilerError(Code, u"SQL command", std::move(Line), Row, Column, Args),
      FDesc(std::move(Desc)) {}

// The expected text becomes the description, and both texts become message arguments. TokenFound
// is moved into its field only after the base class has used it.
ETdbSqlUnexpectedToken::ETdbSqlUnexpectedToken(std::u16string_view TokenExpected,
                                               std::u16string TokenFound, std::u16string Line,
                                               int32_t Column, int32_t Row)
    : ESqlParser(kTdbeExpectedButFound, std::move(Line), std::u16string(TokenExpected), Column, Row,
                 {TokenExpected, TokenFound}),
      FTokenFound(std::move(TokenFound)) {}

// ---------------------------------------------------------------------------
// Word tables.

std::span<const TSqlFunctionEntry> TSqlParser::FunctionTable() {
  // The span covers a constant table, so it stays valid for the whole run.
  return kFunctions;
}

// The first row of a type wins: sqlDouble gives DECIMAL. A type without a row gives an empty view.
std::u16string_view TSqlParser::GetSqlTypeName(TTdbSqlType SqlType) {
  for (const auto& e : kSqlTypes)
    if (e.Type == SqlType) return e.Name;
  return {};
}

// Indexes kSqlTypeCodes by the enum's value, so a change to the order of TTdbSqlType must be made
// in that table too. A value past its end gives -1, the same as entry 0.
int16_t TSqlParser::GetTdbType(TTdbSqlType SqlType) {
  return SqlType < kSqlTypeCodes.size() ? kSqlTypeCodes[SqlType] : int16_t{-1};
}

// Ignores the case of ASCII letters; an unknown name is answered with sqlNone rather than an
// error.
TTdbSqlType TSqlParser::FindSqlType(std::u16string_view Name) {
  for (const auto& e : kSqlTypes)
    if (SameAsciiText(e.Name, Name)) return e.Type;
  return sqlNone;
}

TFunctionId TSqlParser::FindFunctionName(std::u16string_view Name) {
  for (const auto& e : kFunctions)
    if (SameAsciiText(e.Name, Name)) return e.Id;
  return sftNone;
}

// The result is an index into FunctionTable(), counted from 0, or -1 if the id has no row.
// sftCurrent_Time gives 8, the row of CURRENT_TIME, not the later one of NOW.
int32_t TSqlParser::FindFunction(TFunctionId FunctionId) {
  for (size_t i = 0; i < kFunctions.size(); ++i)
    if (kFunctions[i].Id == FunctionId) return static_cast<int32_t>(i);
  return -1;
}

// Keywords are searched first, so a token found in both tables is named by its word: sqltMod gives
// "MOD". A token in neither gives an empty string.
std::u16string TSqlParser::GetTokenText(TSqlTokenType TokenType) {
  for (const auto& k : kKeywords)
    if (k.Token == TokenType) return std::u16string(k.Text);
  for (const auto& t : kTokenTexts)
    if (t.Token == TokenType) return std::u16string(t.Text);
  return {};
}

// An operator not listed here yields an empty view, which callers must be ready for.
std::u16string_view TSqlParser::FindComparisonString(TTdbComparisonOperator Op) {
  switch (Op) {
    case tcoIsNull:
      return u"IS NULL";
    case tcoIsNotNull:
      return u"IS NOT NULL";
    case tcoEqual:
      return u"=";
    case tcoUnequal:
      return u"!=";
    case tcoLess:
      return u"<";
    case tcoLessOrEqual:
      return u"<=";
    case tcoGreater:
      return u">";
    case tcoGreaterOrEqual:
      return u">=";
    case tcoBetween:
      return u"BETWEEN";
    case tcoLike:
      return u"LIKE";
    case tcoHas:
      return u"HAS";
    case tcoContains:
      return u"CONTAINS";
    case tcoFullTextRank:
      return u"FULL";
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// Positions and errors.

int32_t TSqlParser::LastTokenRow() const {
  // The row is 1 plus the line feeds before the token. In "A\nB" the token B is at position 3, one
  // line feed precedes it, and the row is 2. A carriage return alone starts no new row.
  int32_t row = 1;
  const int32_t end = std::min<int32_t>(FLastTokenPos - 1, FStatementText.size());
  for (int32_t i = 0; i < end; ++i)
    if (FStatementText[i] == u'\n') ++row;
  return row;
}

int32_t TSqlParser::LastTokenColumn() const {
  // Stays 0 on the first line, where the column equals the position. In "A\nB" it becomes 2 for
  // the token B, giving column 3 - 2 = 1.
  int32_t lineFeed = 0;  // 1-based position of the last line feed before the token
  const int32_t end = std::min<int32_t>(FLastTokenPos - 1, FStatementText.size());
  for (int32_t i = end; i >= 1; --i)
    if (FStatementText[i - 1] == u'\n') {
      lineFeed = i;
      break;
    }
  return FLastTokenPos - lineFeed;
}

std::u16string TSqlParser::CurrentStatementLine() const {
  const int32_t size = static_cast<int32_t>(FStatementText.size());
  // Position minus column is the place of the line feed before the token, so adding 1 gives the
  // start of its line.
  const int32_t start = FLastTokenPos - LastTokenColumn() + 1;  // 1-based first character
  int32_t stop = start + 1;
  while (stop <= size && FStatementText[stop - 1] != u'\r' && FStatementText[stop - 1] != u'\n')
    ++stop;
  // Happens at the end of a text that is empty or ends in a line feed: for "A\n" the start is 3
  // and the size 2, so there is no line to quote.
  if (start > size) return {};
  return FStatementText.substr(start - 1, std::min(stop, size + 1) - start);
}

// Never returns. The position reported is that of the current token's start, even when the
// offending character lies further on.
void TSqlParser::RaiseError(int16_t Code, std::u16string Desc) const {
  throw ESqlParser(Code, CurrentStatementLine(), std::move(Desc), LastTokenColumn(),
                   LastTokenRow());
}

void TSqlParser::RaiseUnexpected(std::u16string_view Expected) const {
  throw ETdbSqlUnexpectedToken(Expected, FLastTokenString, CurrentStatementLine(),
                               LastTokenColumn(), LastTokenRow());
}

// On success the current token is already the next one, so a caller that needs the matched token's
// text must copy FLastTokenString beforehand.
void TSqlParser::Expect(TSqlTokenType TokenType) {
  if (FLastTokenType != TokenType) RaiseUnexpected(GetTokenText(TokenType));
  NextToken();
}

void TSqlParser::ParseEnd() {
  // Checks without advancing; a token still unread, even a semicolon, is an error.
  if (FLastTokenType != sqltEndOfStatement) RaiseUnexpected(kEndOfStatement);
}

// ---------------------------------------------------------------------------
// Scanning.

void TSqlParser::InitParsing(TTdbCatalog* Catalog) {
  FCatalog = Catalog;
  FStatementPos = 1;
  // States left on the stack by an earlier parse would otherwise be restored into this one.
  // FStatementText is not set here and must already hold the statement, since NextToken reads it
  // at once.
  FSaved.clear();
  NextToken();
}

void TSqlParser::SaveState() {
  // States form a stack, so attempts may nest, and each SaveState needs exactly one RestoreState
  // or DropState. The number of sub-queries is stored so that those added later can be removed.
  FSaved.push_back(
      {FStatementPos, FLastTokenType, FLastTokenString, FLastTokenPos, FSubQueries.size()});
}

void TSqlParser::RestoreState() {
  // Refers into FSaved and is valid only until the pop at the end; the string can be moved out
  // because the entry is discarded anyway. There must be a saved state.
  TSavedState& s = FSaved.back();
  FStatementPos = s.StatementPos;
  FLastTokenType = s.TokenType;
  FLastTokenString = std::move(s.TokenString);
  FLastTokenPos = s.TokenPos;
  // The queries read since then belong to an attempt that was given up.
  if (FSubQueries.size() > s.SubQueryCount) FSubQueries.resize(s.SubQueryCount);
  FSaved.pop_back();
}

// For an attempt that succeeded: the position reached and the sub-queries read since SaveState are
// kept.
void TSqlParser::DropState() {
  FSaved.pop_back();
}

void TSqlParser::SkipLine() {
  // Stops on the line feed, not after it; NextToken then skips it as a blank.
  while (!AtEnd(FStatementPos) && CharAt(FStatementPos) != u'\n')
    ++FStatementPos;
}

// Reads a string or a quoted name and stores it without its quotes. A doubled quote stands for
// one: 'it''s' gives it's, and '' alone gives an empty text.
void TSqlParser::ScanQuoted(char16_t Opener, TSqlTokenType Kind) {
  const char16_t closer = Opener == u'[' ? u']' : Opener;
  std::u16string text;
  ++FStatementPos;
  for (;;) {
    if (AtEnd(FStatementPos)) {
      // The current token is moved to the end of the text, so the message says that the closing
      // character was expected, the end of the statement was found, and where that is.
      FLastTokenPos = FStatementPos;
      FLastTokenString = kEndOfStatement;
      RaiseUnexpected(std::u16string(1, closer));
    }
    const char16_t c = CharAt(FStatementPos);
    // The first "]" ends a bracketed name; doubling it does not put one into the name.
    if (Opener == u'[' && c == u']') {
      ++FStatementPos;
      break;
    }
    if (c == Opener) {
      if (CharAt(FStatementPos + 1) == Opener && !AtEnd(FStatementPos + 1)) {
        text += Opener;
        FStatementPos += 2;
        continue;
      }
      ++FStatementPos;
      break;
    }
    text += c;
    ++FStatementPos;
  }
  FLastTokenType = Kind;
  FLastTokenString = std::move(text);
}

// Start is the 1-based first character of the name, and scanning goes on from FStatementPos, which
// may already be past it. The end is exclusive: Start 1 and a stop at 3 take two characters. If no
// name character follows, the text is empty.
void TSqlParser::ScanName(int32_t Start, TSqlTokenType Kind) {
  while (!AtEnd(FStatementPos) && IsNameChar(CharAt(FStatementPos)))
    ++FStatementPos;
  FLastTokenType = Kind;
  FLastTokenString = FStatementText.substr(Start - 1, FStatementPos - Start);
}

// Under FAllowLocalFormats the local decimal separator counts as part of the number. Where that is
// a comma, "1,5" is one token, while "1, 5" gives the comma back and yields two numbers.
void TSqlParser::ScanNumber() {
  const char16_t localSep = dwDecimalSeparator();
  const int32_t start = FStatementPos;
  while (!AtEnd(FStatementPos) && (IsNumberChar(CharAt(FStatementPos)) ||
                                   (FAllowLocalFormats && CharAt(FStatementPos) == localSep)))
    ++FStatementPos;
  // A comma at the end was a list separator after all.
  if (CharAt(FStatementPos - 1) == u',') --FStatementPos;
  // The exponent's sign must be taken here, because the loop above does not accept it and a "-"
  // would fail the check below. For "1.5E-3" the loop stops at E, and this block adds the
  // remaining three characters.
  if (CharAt(FStatementPos) == u'E' || CharAt(FStatementPos) == u'e') {
    ++FStatementPos;
    if (CharAt(FStatementPos) == u'+' || CharAt(FStatementPos) == u'-') ++FStatementPos;
    while (CharAt(FStatementPos) >= u'0' && CharAt(FStatementPos) <= u'9')
      ++FStatementPos;
  }
  const char16_t next = CharAt(FStatementPos);
  // A number may not run straight into a name: "12AB" is refused at A. The hyphen is a name
  // character as well, so "5-3" is refused, while "5 -3" gives three tokens.
  if (!AtEnd(FStatementPos) && IsNameChar(next)) {
    RaiseError(kTdbeCharacterNotAllowed, std::u16string(1, next));
  }
  FLastTokenType = sqltNumber;
  FLastTokenString = FStatementText.substr(start - 1, FStatementPos - start);
}

void TSqlParser::NextToken() {
  // Goes round again only after a comment; any other path returns or throws.
  for (;;) {
    while (!AtEnd(FStatementPos) && IsBlank(CharAt(FStatementPos)))
      ++FStatementPos;
    // Recorded anew after blanks and comments and before anything can throw, since the errors
    // raised below take their position from it.
    FLastTokenPos = FStatementPos;
    if (AtEnd(FStatementPos)) {
      FLastTokenType = sqltEndOfStatement;
      FLastTokenString = kEndOfStatement;
      return;
    }
    const char16_t c = CharAt(FStatementPos);
    // The null character matches none of the second characters tested below, so a symbol at the
    // very end of the text scans as a single one.
    const char16_t next = AtEnd(FStatementPos + 1) ? u'\0' : CharAt(FStatementPos + 1);
    // Keeps the symbol as it was written, so "<>" and "!=" share a token type but differ in
    // FLastTokenString.
    auto punct = [&](TSqlTokenType Kind, int32_t Len) {
      FLastTokenType = Kind;
      FLastTokenString = FStatementText.substr(FStatementPos - 1, Len);
      FStatementPos += Len;
    };
    switch (c) {
      case u'!':
        return next == u'=' ? punct(sqltNotEqual, 2) : punct(sqltExclamationMark, 1);
      case u'"':
        return ScanQuoted(c, sqltReference);
      case u'$':
        // The "$" is only a marker and is left out of the text. Any name character may follow it,
        // so "$1A" refers to 1A, which could not stand as a plain identifier.
        ++FStatementPos;
        return ScanName(FStatementPos, sqltReference);
      case u'%':
        return punct(sqltMod, 1);
      case u'\'':
        return ScanQuoted(c, sqltString);
      case u'(':
        return punct(sqltLeftParenthesis, 1);
      case u')':
        return punct(sqltRightParenthesis, 1);
      case u'*':
        return punct(sqltAsterisk, 1);
      case u'+':
        return punct(sqltPlus, 1);
      case u',':
        return punct(sqltComma, 1);
      case u'.':
        return punct(sqltDot, 1);
      case u';':
        return punct(sqltSemicolon, 1);
      case u'=':
        return punct(sqltEqual, 1);
      case u'[':
        return ScanQuoted(c, sqltReference);
      case u'-':
        // Two hyphens start a comment to the end of the line, so "1 --2" yields only the number 1.
        if (next != u'-') return punct(sqltMinus, 1);
        SkipLine();
        continue;
      case u'/':
        if (next == u'/') {
          SkipLine();
          continue;
        }
        if (next == u'*') {
          FStatementPos += 2;
          while (!AtEnd(FStatementPos) &&
                 !(CharAt(FStatementPos) == u'*' && CharAt(FStatementPos + 1) == u'/' &&
                   !AtEnd(FStatementPos + 1)))
            ++FStatementPos;
          // Steps over the closing mark. An unclosed comment has run to the end of the text, and
          // the limit keeps the position at one past the last character. Comments do not nest,
          // since the first closing mark ends them.
          FStatementPos = std::min<int32_t>(FStatementPos + 2, FStatementText.size() + 1);
          continue;
        }
        return punct(sqltDivisor, 1);
      case u':':
        // The two parameter styles exclude each other: names after ":" are for the normal mode,
        // "?" for the ODBC-compatible one.
        if (FIsOdbcCompatible) RaiseError(kTdbeCharacterNotAllowed, u":");
        if (!IsParamStart(next)) {
          RaiseError(kTdbeCharacterNotAllowed,
                     AtEnd(FStatementPos + 1) ? u"" : std::u16string(1, next));
        }
        ++FStatementPos;
        return ScanName(FStatementPos, sqltParameter);
      case u'<':
        if (next != u'=')
          return punct(next == u'>' ? sqltNotEqual : sqltLess, next == u'>' ? 2 : 1);
        // "<=>" is a third way to write not equal, so the third character must be looked at before
        // settling for "<=".
        if (CharAt(FStatementPos + 2) == u'>' && !AtEnd(FStatementPos + 2))
          return punct(sqltNotEqual, 3);
        return punct(sqltEqualOrLess, 2);
      case u'>':
        return next == u'=' ? punct(sqltEqualOrGreater, 2) : punct(sqltGreater, 1);
      case u'?':
        if (!FIsOdbcCompatible) RaiseError(kTdbeCharacterNotAllowed, u"?");
        // A "?" has no name of its own and gets one from its place in the order of scanning: after
        // a count of 2 the next is Param3.
        ++FParameterCount;
        ++FStatementPos;
        FLastTokenType = sqltParameter;
        FLastTokenString = u"Param" + dwUtf8ToUtf16(std::to_string(FParameterCount));
        return;
      case u'|':
        // Only "||" concatenates; a lone bar stays itself so that the parser
        // refuses it instead of swallowing the character after it.
        return next == u'|' ? punct(sqltPlus, 2) : punct(sqltPipe, 1);
      default:
        break;
    }
    if (c >= u'0' && c <= u'9') return ScanNumber();
    if (IsParamStart(c)) {
      // ScanName receives the position of the first character, while the scan itself starts at the
      // second, the first having just been checked.
      ScanName(FStatementPos++, sqltIdentifier);
      for (const auto& k : kKeywords)
        if (SameAsciiText(k.Text, FLastTokenString)) {
          // Only the type changes; FLastTokenString keeps the word as it was typed. Quoted names
          // never reach this lookup, so [ORDER] remains a reference.
          FLastTokenType = k.Token;
          break;
        }
      return;
    }
    // Reached by characters that start no token, such as "#" or a leading "_". RaiseError throws,
    // so the loop does not go round again on the same character.
    RaiseError(kTdbeCharacterNotAllowed, std::u16string(1, c));
  }
}

}  // namespace tdb
