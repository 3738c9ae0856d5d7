// The SQL front end: a hand-written scanner delivering one token at a time
// and a recursive-descent parser on top of it that builds expression trees
// (TdbExpression.h).
//
// Scanner. The text is UTF-16; positions count characters from 1, rows
// count line feeds only (a carriage return is an ordinary blank).
//   blanks       space, tab, CR, LF
//   comments     "--" or "//" to the end of the line; "/*" to the first
//                "*/" (an open block comment runs to the end)
//   words        a letter (A-Z, a-z, ÄÖÜäöü) then letters, ß, digits, "-"
//                and "_": "Type-No" and "A-1" are single names, a
//                subtraction needs blanks. A word equal to a keyword under
//                ASCII case folding is that keyword; the text keeps its case.
//   references   "name", [name] (a doubled opener stands for itself; "]]"
//                is no escape) and $name; never keywords or functions
//   strings      'text' with '' for one apostrophe
//   numbers      a digit, then digits and "_.:" (plus the local decimal
//                separator in local-format mode, a trailing "," given back
//                so that "IN (1, 2)" keeps its list comma), an optional
//                exponent; a name character right after it is refused
//   parameters   :name; in ODBC mode "?" gives Param1, Param2, ... and ":"
//                is refused
//   operators    ( ) , ; . * + - / % = ! != < <= <> <=> > >= and "||"
//                (concatenation, scanned as "+"). "<=>" is not-equal.
// Failures raise ESqlParser (45: a character not allowed) or
// ETdbSqlUnexpectedToken (56: a string or name left open), both with the
// row, column and line of the current token.
//
// Parser. Search conditions and expressions (ParseCondition,
// ParseExpression) give the right-nested chains of the expression tree.
// "-" and the multiplicative operators associate to the left: a - b - c is
// stored as a - (b + c), and a / b * c as ((a / b)) * c, the part before
// the last operator a parenthesised factor, so the tree renders back to a
// text of the same value. Built-in functions with their own syntax
// (EXTRACT, SUBSTRING, TRIM, CAST, CURRENTRECORDID), CASE and CONTAINS
// build the nodes of TdbSqlCommand.h. Sub-query comparisons (EXISTS,
// IN (SELECT ...), op ALL/ANY/SOME) read their query with ParseSubQuery;
// the parser keeps the queries until TakeSubQueries hands them over.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/query/sql/TdbExpression.h"

namespace tdb {

class TTdbCatalog;
class TTdbSqlColumnDefinition;
class TTdbSqlCommand;
class TTdbSqlQuery;
class TTdbSqlSetOperation;
class TTdbSqlSortSpecification;
class TTdbSqlTableExpression;
class TTdbSqlTableReference;
class TTdbSqlTableTerm;
class TTdbSqlTablePrimitive;
struct TSqlTableOptions;
struct TSqlTableElement;
class TTdbSqlFulltextPredicate;
class TTdbSqlSubQuery;
class TTdbSqlSubQueryComparison;

enum TSqlTokenType : uint8_t {
  sqltAction,
  sqltAdd,
  sqltAll,
  sqltAlter,
  sqltAnd,
  sqltAny,
  sqltAs,
  sqltAsc,
  sqltAsterisk,
  sqltAt,
  sqltBetween,
  sqltBoth,
  sqltBy,
  sqltCascade,
  sqltCase,
  sqltCheck,
  sqltCollate,
  sqltColumn,
  sqltComma,
  sqltConstraint,
  sqltContains,
  sqltContaining,
  sqltCorresponding,
  sqltCreate,
  sqltCross,
  sqltDat,
  sqltDataType,
  sqltDefault,
  sqltDelete,
  sqltDesc,
  sqltDictionary,
  sqltDistinct,
  sqltDiv,
  sqltDivisor,
  sqltDot,
  sqltDrop,
  sqltElse,
  sqltEncryption,
  sqltEnd,
  sqltEndOfStatement,
  sqltEqual,
  sqltEqualOrGreater,
  sqltEqualOrLess,
  sqltEscape,
  sqltExcept,
  sqltExclamationMark,
  sqltExists,
  sqltFalse,
  sqltFor,
  sqltForeign,
  sqltFrom,
  sqltFull,
  sqltFulltextIndex,
  sqltGroup,
  sqltGreater,
  sqltHas,
  sqltHaving,
  sqltIdentifier,
  sqltIn,
  sqltIndex,
  sqltInner,
  sqltInsert,
  sqltIntersect,
  sqltInto,
  sqltIs,
  sqltJoin,
  sqltKey,
  sqltLeading,
  sqltLeftParenthesis,
  sqltLeft,
  sqltLess,
  sqltLevel,
  sqltLike,
  sqltMinus,
  sqltMod,
  sqltModify,
  sqltNo,
  sqltNot,
  sqltNotEqual,
  sqltNull,
  sqltNumber,
  sqltOn,
  sqltOr,
  sqltOrder,
  sqltOuter,
  sqltParameter,
  sqltPassword,
  sqltPipe,
  sqltPlus,
  sqltPrecision,
  sqltPrimary,
  sqltReference,
  sqltReferences,
  sqltRename,
  sqltRight,
  sqltRightParenthesis,
  sqltSelect,
  sqltSemicolon,
  sqltSet,
  sqltSome,
  sqltString,
  sqltTable,
  sqltThen,
  sqltTo,
  sqltTop,
  sqltTrailing,
  sqltTrue,
  sqltUnion,
  sqltUnique,
  sqltUpdate,
  sqltValues,
  sqltWhen,
  sqltWhere,
};

enum TTdbSqlType : uint8_t {
  sqlNone,
  sqlInteger,
  sqlSmallInt,
  sqlByte,
  sqlDouble,
  sqlChar,
  sqlVarChar,
  sqlTime,
  sqlDate,
  sqlTimeStamp,
  sqlBoolean,
  sqlAutoInc,
  sqlLongVarChar,
  sqlLongVarBinary,
  sqlWChar,
  sqlVarWChar,
  sqlLongVarWChar,
  sqlBigInt,
  sqlLink,
  sqlRelation,
  sqlEnum,
  sqlGuid,
};

enum TFunctionId : uint8_t {
  sftNone,
  sftMax,
  sftMin,
  sftMaxN,
  sftMinN,
  sftFirst,
  sftLast,
  sftAvg,
  sftSum,
  sftCeiling,
  sftCount,
  sftPick,
  sftUpper,
  sftLower,
  sftExtract,
  sftExtractYear,
  sftExtractMonth,
  sftExtractDay,
  sftExtractWeekDay,
  sftExtractWeekDayName,
  sftExtractHour,
  sftExtractMillisecond,
  sftExtractMinute,
  sftExtractSecond,
  sftExtractWeek,
  sftFloor,
  sftFullTextRank,
  sftLog,
  sftSubString,
  sftTrim,
  sftTrimBoth,
  sftTrimLeading,
  sftTrimTrailing,
  sftCast,
  sftRealVal,
  sftChr,
  sftLen,
  sftAbs,
  sftExp,
  sftFrac,
  sftInt,
  sftRound,
  sftSqrt,
  sftRandom,
  sftLikeLower,
  sftLikeUpper,
  sftChar_Length,
  sftExchange,
  sftFillStr,
  sftStr,
  sftDigitStr,
  sftNTimes,
  sftCurrent_Date,
  sftCurrent_Time,
  sftCurrent_Timestamp,
  sftCurrentRecordId,
};

// A row of the built-in function table.
struct TSqlFunctionEntry {
  std::u16string_view Name;
  TFunctionId Id;
  int16_t MinArgs;
  int16_t MaxArgs;  // 0 or less: called without parentheses
};

// A syntax error of an SQL text; unit "SQL command". Desc is the one
// argument of the code's message.
class ESqlParser : public ETdbCompilerError {
 public:
  ESqlParser(int16_t Code, std::u16string Line, std::u16string Desc, int32_t Column, int32_t Row);
  const std::u16string& Desc() const { return FDesc; }

 protected:
  ESqlParser(int16_t Code, std::u16string Line, std::u16string Desc, int32_t Column, int32_t Row,
             std::initializer_list<FormatArg> Args);

 private:
  std::u16string FDesc;
};

// Engine error 56: '"<expected>" expected but "<found>" found'.
class ETdbSqlUnexpectedToken : public ESqlParser {
 public:
  ETdbSqlUnexpectedToken(std::u16string_view TokenExpected, std::u16string TokenFound,
                         std::u16string Line, int32_t Column, int32_t Row);
  const std::u16string& TokenFound() const { return FTokenFound; }

 private:
  std::u16string FTokenFound;
};

class TSqlParser {
 public:
  TSqlParser();
  virtual ~TSqlParser();
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // The word tables. Lookups compare ASCII letters case-insensitively and
  // take the first matching row.
  static std::span<const TSqlFunctionEntry> FunctionTable();
  // The name of the first data type row of SqlType; empty for sqlNone.
  static std::u16string_view GetSqlTypeName(TTdbSqlType SqlType);
  // The column type code; -1 for sqlNone.
  static int16_t GetTdbType(TTdbSqlType SqlType);
  static TTdbSqlType FindSqlType(std::u16string_view Name);
  static TFunctionId FindFunctionName(std::u16string_view Name);
  // The first row of the function table with the id; -1 when none.
  static int32_t FindFunction(TFunctionId FunctionId);
  // The first keyword of the token, else its display text ("<number>",
  // "(", ...); empty when it has neither.
  static std::u16string GetTokenText(TSqlTokenType TokenType);
  // "IS NULL", "=", "!=", ..., "CONTAINS", "FULL"; empty for tcoEqualNull,
  // tcoIn, tcoExists and tcoNone.
  static std::u16string_view FindComparisonString(TTdbComparisonOperator Op);

  const std::u16string& StatementText() const { return FStatementText; }
  void SetStatementText(std::u16string Text) { FStatementText = std::move(Text); }
  bool IsOdbcCompatible() const { return FIsOdbcCompatible; }
  void SetIsOdbcCompatible(bool Value) { FIsOdbcCompatible = Value; }
  bool AllowLocalFormats() const { return FAllowLocalFormats; }
  void SetAllowLocalFormats(bool Value) { FAllowLocalFormats = Value; }
  TTdbCatalog* Catalog() const { return FCatalog; }

  // Position 1, the first token read.
  void InitParsing(TTdbCatalog* Catalog);
  // Advances to the next token; at the end the end-of-statement token
  // stays.
  void NextToken();
  // 56 unless the current token is the end of the text.
  void ParseEnd();

  TSqlTokenType TokenType() const { return FLastTokenType; }
  // The word as written, a reference or string without its quotes, a
  // parameter without ":", "<end of statement>" at the end.
  const std::u16string& TokenString() const { return FLastTokenString; }
  int32_t TokenPos() const { return FLastTokenPos; }

  int32_t LastTokenRow() const;
  int32_t LastTokenColumn() const;
  // The line holding the current token, without its line end.
  std::u16string CurrentStatementLine() const;

  // Saved states nest: each RestoreState or DropState answers the latest
  // SaveState. RestoreState makes the saved token current again.
  void SaveState();
  void RestoreState();
  void DropState();

  // Position 1, then one statement (followed by ";" or the end of the
  // text). The caller owns the command and, through it, every sub-query.
  std::unique_ptr<TTdbSqlCommand> ParseFirstStatement(TTdbCatalog* Catalog);
  // The next statement; nullptr at the end of the text.
  std::unique_ptr<TTdbSqlCommand> ParseNextStatement(TTdbCatalog* Catalog);
  // A query (SELECT, set operations, ORDER BY) at the current token; the
  // queries of its sub-query comparisons stay with the parser until
  // TakeSubQueries.
  std::unique_ptr<TTdbSqlQuery> ParseQuery();

  // A search condition from position 1; the token after it stays current
  // (ParseEnd checks that the text ends there). Raises ESqlParser and
  // ETdbSqlUnexpectedToken; when a "(" can be read both as a condition and
  // as an expression and both fail, the expression's error is reported.
  // Sub-queries (EXISTS, IN (SELECT ...), op ALL/ANY/SOME) are read by
  // ParseSubQuery.
  std::unique_ptr<TTdbSearchCondition> ParseCondition(TTdbCatalog* Catalog);
  // An expression at the current token; the token after it stays current.
  std::unique_ptr<TTdbExpression> ParseExpression();
  std::unique_ptr<TTdbSearchCondition> ParseSearchCondition();
  // A single value (a literal, parameter, column or parenthesised
  // expression) from position 1.
  std::unique_ptr<TTdbExpression> ParseParameter();
  // A data type at the current token (a data type name and what follows
  // it: size, precision, collation, linked table, enumeration names,
  // NOT NULL, ...) as the definition of the named column. Raises 56 for a
  // token that names no data type and 46 for a size that is no integer.
  std::unique_ptr<TTdbSqlColumnDefinition> ParseDataType(std::u16string ColumnName);

  // Raises 56 with the display text of the token expected.
  [[noreturn]] void RaiseUnexpected(std::u16string_view Expected) const;
  // Raises Code with Desc at the current token.
  [[noreturn]] void RaiseError(int16_t Code, std::u16string Desc) const;
  // 56 unless the current token is TokenType; then reads on.
  void Expect(TSqlTokenType TokenType);

  // The sub-queries read so far, handed over to the caller (the
  // comparisons refer to them without owning them).
  std::vector<std::unique_ptr<TTdbSqlSubQuery>> TakeSubQueries();

 protected:
  // The query of a sub-query comparison at the current token, up to (not
  // including) its closing ")". Only statements and queries read them: a
  // lone condition or expression has no owner for them and refuses every
  // sub-query with 25.
  virtual std::unique_ptr<TTdbSqlSubQuery> ParseSubQuery();

 private:
  struct TSavedState {
    int32_t StatementPos;
    TSqlTokenType TokenType;
    std::u16string TokenString;
    int32_t TokenPos;
    size_t SubQueryCount;
  };

  char16_t CharAt(int32_t Pos) const {
    return Pos >= 1 && Pos <= static_cast<int32_t>(FStatementText.size()) ? FStatementText[Pos - 1]
                                                                          : u'\0';
  }
  bool AtEnd(int32_t Pos) const { return Pos > static_cast<int32_t>(FStatementText.size()); }
  void ScanQuoted(char16_t Opener, TSqlTokenType Kind);
  void ScanNumber();
  // The token from Start over the name characters at the position.
  void ScanName(int32_t Start, TSqlTokenType Kind);
  void SkipLine();

  std::unique_ptr<TTdbBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TTdbBooleanFactor> ParseBooleanFactor();
  std::unique_ptr<TTdbBooleanFactor> ParsePredicate(bool IsNot);
  std::unique_ptr<TTdbTerm> ParseTerm();
  std::unique_ptr<TTdbFactor> ParseFactor();
  std::unique_ptr<TTdbSqlValueSet> ParseValueSet();
  // Negative: the number follows a minus sign, which it takes.
  void ParseNumberLiteral(TTdbSimpleFactor& Factor, bool Negative);
  void ParseColumnName(TTdbSimpleFactor& Factor);
  std::unique_ptr<TTdbFunction> ParseStdFunction(TFunctionId FunctionId);
  std::unique_ptr<TTdbFunction> ParseDataFunc(const TTdbDataFunc& DataFunc);
  std::unique_ptr<TTdbFunction> ParseExtract();
  std::unique_ptr<TTdbFunction> ParseSubString();
  std::unique_ptr<TTdbFunction> ParseTrim();
  std::unique_ptr<TTdbFunction> ParseCast();
  std::unique_ptr<TTdbFunction> ParseCurrentRecordId();
  std::unique_ptr<TTdbFactor> ParseCase();
  std::unique_ptr<TTdbBooleanFactor> ParseFulltextPredicate(bool IsNot);
  // "(" query ")" into the comparison; the parser keeps the query.
  void ReadSubQuery(TTdbSqlSubQueryComparison& Comparison);
  std::unique_ptr<TTdbSqlCommand> ParseStatement();
  std::unique_ptr<TTdbSqlQuery> ParseQueryRule();
  std::unique_ptr<TTdbSqlTableExpression> ParseTableExpression();
  std::unique_ptr<TTdbSqlTableTerm> ParseTableTerm();
  void ParseSetOptions(TTdbSqlSetOperation& Operation);
  std::unique_ptr<TTdbSqlTablePrimitive> ParseTablePrimitive();
  std::unique_ptr<TTdbSqlTablePrimitive> ParseSelect();
  std::unique_ptr<TTdbSqlTableReference> ParseTableReference();
  std::vector<std::u16string> ParseColumnList();
  std::unique_ptr<TTdbSqlSortSpecification> ParseSortSpecification();
  std::u16string ParseAlias();
  // The text of a name token (identifier, reference or string), read past;
  // 56 with Expected for any other token.
  std::u16string ReadName(TSqlTokenType Expected);
  bool IsName() const;
  std::unique_ptr<TTdbSqlCommand> ParseDelete();
  std::unique_ptr<TTdbSqlCommand> ParseInsert();
  std::unique_ptr<TTdbSqlCommand> ParseUpdate();
  std::unique_ptr<TTdbSqlCommand> ParseCreate();
  std::unique_ptr<TTdbSqlCommand> ParseCreateTable();
  std::unique_ptr<TTdbSqlCommand> ParseAlterTable();
  std::unique_ptr<TTdbSqlCommand> ParseCreateIndex(bool Unique);
  std::unique_ptr<TTdbSqlCommand> ParseCreateFulltextIndex();
  std::unique_ptr<TTdbSqlCommand> ParseUpdateIndex();
  std::unique_ptr<TTdbSqlCommand> ParseDrop();
  void ParseTableOptions(TSqlTableOptions& Options);
  // A constraint or, when AllowColumn, a column definition.
  void ParseTableElement(TSqlTableElement& Element);
  void ParseConstraintBody(TSqlTableElement& Element, const std::u16string& ConstraintName);
  std::unique_ptr<TTdbSqlColumnDefinition> ParseColumnDefinition();
  // A LEVEL, size or similar number that must be an integer: 46 otherwise.
  int32_t ReadInteger();
  // An integer number token's value; false when the text is no integer.
  bool NumberValue(int32_t& Value) const;

  TTdbCatalog* FCatalog = nullptr;
  bool FReadsStatements = false;
  bool FIsOdbcCompatible = false;
  bool FAllowLocalFormats = false;
  std::u16string FStatementText;
  int32_t FParameterCount = 0;
  int32_t FStatementPos = 1;
  std::u16string FLastTokenString;
  int32_t FLastTokenPos = 1;
  TSqlTokenType FLastTokenType = sqltEndOfStatement;
  std::vector<TSavedState> FSaved;
  std::vector<std::unique_ptr<TTdbSqlSubQuery>> FSubQueries;
};

}  // namespace tdb
