// The statement level of the SQL parser: queries, data changes and
// definitions. Every rule builds owned nodes, so an exception that passes
// through a rule frees what it had built.
#include <limits>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlStatements.h"

namespace tdb {

namespace {

// Pairs a spelling accepted after ENCRYPTION with the method it selects.
struct TEncryptionName {
  std::u16string_view Name;
  TTdbEncryptionMethod Method;
};

// ParseTableOptions searches this from the top and raises kTdbeUnknownIdentifier for a name that
// has no entry. Two names may share one method, as AES and Rijndael do.
constexpr TEncryptionName kEncryptionNames[] = {
    {u"Default", temDefault}, {u"None", temNone},         {u"Protection", temProtection},
    {u"Classic", temClassic}, {u"Fast", temFastEncrypt},  {u"Blowfish", temBlowfish},
    {u"AES", temRijndael},    {u"Rijndael", temRijndael},
};

// Joins without spaces, so the names a and b give "a,b". An empty list gives an empty string,
// which is what a foreign key passes on when its parent columns are left out.
std::u16string JoinComma(const std::vector<std::u16string>& Names) {
  std::u16string out;
  for (const auto& name : Names) {
    if (!out.empty()) out += u',';
    out += name;
  }
  return out;
}

}  // namespace

// Collects the options written between the table name and the rest of CREATE or ALTER TABLE. The
// initial values are those of CREATE TABLE; ParseAlterTable replaces Level and Method before it
// parses.
struct TSqlTableOptions {
  int16_t Level = 6;
  TTdbEncryptionMethod Method = temDefault;
  // Tells a method that was written from one that is only the initial value; Method alone can't
  // show this, since temDefault and temNone can also be written out.
  bool MethodGiven = false;
  std::u16string Key;
  // Set by the PASSWORD clause. The checks that pair a password with a method test this flag and
  // not Key.
  bool KeyGiven = false;
  std::u16string Language;
};

// What one table element of CREATE or ALTER TABLE gave: exactly one of
// the four.
struct TSqlTableElement {
  // ParseTableElement fills one of these pointers and the callers move out whichever is set, so a
  // new kind of element needs a branch in both ParseCreateTable and ParseAlterTable.
  std::unique_ptr<TTdbSqlColumnDefinition> Column;
  std::unique_ptr<TTdbCandidateKeyDef> CandidateKey;
  std::unique_ptr<TTdbForeignKeyDef> ForeignKey;
  std::unique_ptr<TTdbSqlCheckConstraint> Check;
};

// Refuses a nested query unless FReadsStatements is set, which ParseFirstStatement and ParseQuery
// do before they parse anything.
std::unique_ptr<TTdbSqlSubQuery> TSqlParser::ParseSubQuery() {
  if (!FReadsStatements) RaiseError(kTdbeExpressionSyntax, FLastTokenString);
  return ParseQueryRule();
}

// Starts the text from its beginning. Later statements of the same text must go through
// ParseNextStatement, which keeps the token position and the FReadsStatements flag left by this
// call.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseFirstStatement(TTdbCatalog* Catalog) {
  InitParsing(Catalog);
  FReadsStatements = true;
  return ParseStatement();
}

// Reads a query from the current token, so parsing must have been initialised already. Unlike
// ParseStatement it neither checks what follows the query nor hands over collected subqueries;
// both are left to the caller.
std::unique_ptr<TTdbSqlQuery> TSqlParser::ParseQuery() {
  FReadsStatements = true;
  return ParseQueryRule();
}

// Continues where the last statement stopped. For "A; B" the first call has consumed A and the
// semicolon, this one starts at B, and the call after that returns null because the text is at its
// end.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseNextStatement(TTdbCatalog* Catalog) {
  if (FLastTokenType == sqltEndOfStatement) return nullptr;
  FCatalog = Catalog;
  return ParseStatement();
}

// Also accepts a string token as a name. Rules that compare with sqltIdentifier and sqltReference
// directly are stricter and refuse one.
bool TSqlParser::IsName() const {
  return FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference ||
         FLastTokenType == sqltString;
}

// Expected only chooses the text of the error message; each token kind that IsName allows is
// accepted. The name is copied first because NextToken replaces FLastTokenString.
std::u16string TSqlParser::ReadName(TSqlTokenType Expected) {
  if (!IsName()) RaiseUnexpected(GetTokenText(Expected));
  std::u16string name = FLastTokenString;
  NextToken();
  return name;
}

// Separates two failures: a token that is no number is unexpected, while a number that NumberValue
// can't deliver as int32_t raises kTdbeInvalidNumber.
int32_t TSqlParser::ReadInteger() {
  if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
  int32_t value = 0;
  if (!NumberValue(value)) RaiseError(kTdbeInvalidNumber, FLastTokenString);
  NextToken();
  return value;
}

// S1.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseStatement() {
  // The leading keyword picks the rule and is consumed here, so each rule called below starts at
  // the token after it. Queries are the exception: their first token stays current because
  // ParseTablePrimitive has to test it.
  std::unique_ptr<TTdbSqlCommand> command;
  switch (FLastTokenType) {
    case sqltAlter:
      NextToken();
      Expect(sqltTable);
      command = ParseAlterTable();
      break;
    case sqltCreate:
      NextToken();
      command = ParseCreate();
      break;
    case sqltDelete:
      NextToken();
      command = ParseDelete();
      break;
    case sqltDrop:
      NextToken();
      command = ParseDrop();
      break;
    case sqltInsert:
      NextToken();
      command = ParseInsert();
      break;
    case sqltUpdate:
      NextToken();
      // The index token is left unread because ParseUpdateIndex still looks at it to tell a
      // full-text index from an ordinary one.
      command = (FLastTokenType == sqltIndex || FLastTokenType == sqltFulltextIndex)
                    ? ParseUpdateIndex()
                    : ParseUpdate();
      break;
    default:
      // Also takes statements that start with an unknown word; they fail in ParseTablePrimitive,
      // which reports that SELECT was expected.
      command = ParseQueryRule();
      break;
  }
  // Consuming the semicolon puts ParseNextStatement at the start of the next statement. Just one
  // is skipped: a second semicolon would count as the start of a statement and be refused there.
  if (FLastTokenType == sqltSemicolon)
    NextToken();
  else if (FLastTokenType != sqltEndOfStatement)
    RaiseUnexpected(GetTokenText(sqltEndOfStatement));
  // Done last, when the rule has succeeded and the end of the statement is confirmed, so the
  // command receives the subqueries gathered over its whole text.
  command->AdoptSubQueries(TakeSubQueries());
  return command;
}

// ---------------------------------------------------------------------------
// Queries.

// Q1.
std::unique_ptr<TTdbSqlQuery> TSqlParser::ParseQueryRule() {
  // ORDER BY is read after the complete set expression, so in "A UNION B ORDER BY x" it sorts the
  // union and not B. Parentheses lead to ParseTableExpression instead of this rule, so they can't
  // hold an ORDER BY. The null argument is the parent command, which INSERT and UPDATE set
  // afterwards.
  auto query = std::make_unique<TTdbSqlQuery>(FCatalog, nullptr, ParseTableExpression());
  if (FLastTokenType == sqltOrder) {
    NextToken();
    Expect(sqltBy);
    query->SortOrder().Add(ParseSortSpecification());
    while (FLastTokenType == sqltComma) {
      NextToken();
      query->SortOrder().Add(ParseSortSpecification());
    }
  }
  return query;
}

// [ALL] [CORRESPONDING [BY column list]] after a set operator.
// CORRESPONDING alone pairs the left operand's columns with the right's by
// name: an empty list, which differs from no CORRESPONDING (by place).
void TSqlParser::ParseSetOptions(TTdbSqlSetOperation& Operation) {
  if (FLastTokenType == sqltAll) {
    Operation.SetWithDuplicates(true);
    NextToken();
  }
  // Returning here leaves AddCorrespondingFields uncalled, which is what keeps pairing by place
  // apart from an empty list of names.
  if (FLastTokenType != sqltCorresponding) return;
  NextToken();
  std::vector<std::u16string> names;
  if (FLastTokenType == sqltBy) {
    NextToken();
    names = ParseColumnList();
  }
  Operation.AddCorrespondingFields(std::move(names));
}

// Q2.
std::unique_ptr<TTdbSqlTableExpression> TSqlParser::ParseTableExpression() {
  // The operands are table terms, so INTERSECT binds tighter: "A UNION B INTERSECT C" holds A on
  // the left and the term B INTERSECT C on the right. Further UNION or EXCEPT operators are taken
  // by the recursive call and end up inside the right operand.
  auto expression = std::make_unique<TTdbSqlTableExpression>(ParseTableTerm());
  if (FLastTokenType != sqltUnion && FLastTokenType != sqltExcept) return expression;
  // The token has to be read before NextToken moves past it; afterwards UNION and EXCEPT can't be
  // told apart.
  expression->SetIsUnion(FLastTokenType == sqltUnion);
  NextToken();
  ParseSetOptions(*expression);
  expression->SetTableExpression(ParseTableExpression());
  return expression;
}

// Q3.
std::unique_ptr<TTdbSqlTableTerm> TSqlParser::ParseTableTerm() {
  // Built like ParseTableExpression one level down. A chain of INTERSECT nests to the right
  // through the recursive call.
  auto term = std::make_unique<TTdbSqlTableTerm>(ParseTablePrimitive());
  if (FLastTokenType != sqltIntersect) return term;
  NextToken();
  ParseSetOptions(*term);
  term->SetTableTerm(ParseTableTerm());
  return term;
}

// Q4.
std::unique_ptr<TTdbSqlTablePrimitive> TSqlParser::ParseTablePrimitive() {
  // Parentheses go back to the top of the set operators, which lets "(A UNION B) INTERSECT C"
  // override the binding of INTERSECT.
  if (FLastTokenType == sqltLeftParenthesis) {
    NextToken();
    auto primitive = std::make_unique<TTdbSqlTableSimplePrimitive>();
    primitive->SetTableExpression(ParseTableExpression());
    Expect(sqltRightParenthesis);
    return primitive;
  }
  if (FLastTokenType == sqltTable) {
    NextToken();
    if (FLastTokenType == sqltEndOfStatement) RaiseUnexpected(GetTokenText(sqltReference));
    auto primitive = std::make_unique<TTdbSqlTableSimplePrimitive>();
    primitive->SetTableName(FLastTokenString);
    NextToken();
    return primitive;
  }
  if (FLastTokenType != sqltSelect) RaiseUnexpected(GetTokenText(sqltSelect));
  return ParseSelect();
}

// Q5 with Q6.
std::unique_ptr<TTdbSqlTablePrimitive> TSqlParser::ParseSelect() {
  // Skips SELECT without testing it, as ParseTablePrimitive has just done so.
  NextToken();
  auto select = std::make_unique<TTdbSqlSelectExpression>(FCatalog);
  // TOP is looked for only ahead of DISTINCT. A count that doesn't fit int32_t is reported as a
  // syntax error, not as kTdbeInvalidNumber as in ReadInteger.
  if (FLastTokenType == sqltTop) {
    NextToken();
    if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
    int32_t top = 0;
    if (!NumberValue(top)) RaiseError(kTdbeExpressionSyntax, FLastTokenString);
    select->SetTopCount(top);
    NextToken();
  }
  if (FLastTokenType == sqltDistinct) {
    select->SetIsDistinct(true);
    NextToken();
  }
  // A bare asterisk has to be the whole select list: no label or comma is looked for, and FROM
  // must come next.
  if (FLastTokenType == sqltAsterisk) {
    select->AddSelectElement(std::make_unique<TTdbSqlSelectElement>());
    NextToken();
  } else {
    while (true) {
      std::unique_ptr<TTdbSqlSelectElement> element;
      // Telling "t.*" from an expression takes three tokens, so the position is saved and the
      // tokens are tried out. For "t.a + 1" the attempt reads t and the dot, meets a, and goes
      // back to t for ParseExpression to read it all. Each SaveState must be matched by one
      // DropState or RestoreState.
      SaveState();
      if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        std::u16string table = FLastTokenString;
        NextToken();
        if (FLastTokenType == sqltDot) {
          NextToken();
          if (FLastTokenType == sqltAsterisk) {
            NextToken();
            element = std::make_unique<TTdbSqlSelectElement>(std::move(table));
          }
        }
      }
      if (element) {
        DropState();
      } else {
        RestoreState();
        element = std::make_unique<TTdbSqlSelectElement>(ParseExpression());
      }
      // The label stays empty if none is written, and is still added. Without AS a label must be
      // an identifier or reference; after AS, ParseAlias takes a string as well.
      std::u16string label;
      if (FLastTokenType == sqltAs) {
        NextToken();
        label = ParseAlias();
      } else if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        label = ParseAlias();
      }
      // The plain pointer is taken before the move leaves element empty; the label call needs it
      // to say which element it belongs to.
      const TTdbSqlSelectElement* added = element.get();
      select->AddSelectElement(std::move(element));
      select->AddLabelForSelectElement(std::move(label), added);
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
  }
  Expect(sqltFrom);
  // References separated by commas become entries of this list, whereas joins are nested inside a
  // single entry by ParseTableReference.
  select->TableReferenceList().Add(ParseTableReference());
  while (FLastTokenType == sqltComma) {
    NextToken();
    select->TableReferenceList().Add(ParseTableReference());
  }
  if (FLastTokenType == sqltWhere) {
    NextToken();
    select->SetSearchCondition(ParseSearchCondition());
  }
  if (FLastTokenType == sqltGroup) {
    NextToken();
    Expect(sqltBy);
    select->AddGroupByExpression(ParseExpression());
    while (FLastTokenType == sqltComma) {
      NextToken();
      select->AddGroupByExpression(ParseExpression());
    }
  }
  // Tested outside the GROUP BY branch, so HAVING is accepted without grouping.
  if (FLastTokenType == sqltHaving) {
    NextToken();
    select->SetHavingCondition(ParseSearchCondition());
  }
  return select;
}

// Q7 with the joins.
std::unique_ptr<TTdbSqlTableReference> TSqlParser::ParseTableReference() {
  // Each turn of the loop makes what was read so far the left side of a new join. The right side
  // is a recursive call that takes further joins itself until it meets a token such as ON. So "a
  // JOIN b ON x JOIN c ON y" joins a with b and then the result with c, but "a CROSS JOIN b JOIN c
  // ON y" joins a with the result of b and c, since no ON stops the recursion at b.
  std::unique_ptr<TTdbSqlTableReference> reference;
  if (FLastTokenType == sqltLeftParenthesis) {
    NextToken();
    reference = ParseTableReference();
    Expect(sqltRightParenthesis);
  } else {
    reference = std::make_unique<TTdbSqlTableReference>(ReadName(sqltReference));
    // An alias belongs to a named table only; none is looked for after a closing parenthesis. The
    // word AS may be left out, even before a string.
    if (FLastTokenType == sqltAs) {
      NextToken();
      reference->SetTableAlias(ParseAlias());
    } else if (IsName()) {
      reference->SetTableAlias(ParseAlias());
    }
  }
  while (true) {
    TTdbJoinType type;
    switch (FLastTokenType) {
      case sqltCross:
        type = tjtCrossJoin;
        break;
      case sqltFull:
        type = tjtFullOuterJoin;
        break;
      case sqltInner:
      case sqltJoin:
        type = tjtInnerJoin;
        break;
      case sqltLeft:
        type = tjtLeftOuterJoin;
        break;
      case sqltRight:
        type = tjtRightOuterJoin;
        break;
      default:
        return reference;
    }
    // A plain JOIN is left for the Expect below. Otherwise the join kind is consumed, and OUTER
    // may follow it only for full, left and right joins; after INNER or CROSS it fails at that
    // Expect.
    if (FLastTokenType != sqltJoin) {
      NextToken();
      if (FLastTokenType == sqltOuter && type != tjtCrossJoin && type != tjtInnerJoin) NextToken();
    }
    Expect(sqltJoin);
    auto join = std::make_unique<TTdbSqlTableReference>();
    join->SetJoinType(type);
    join->SetTableReferenceLeft(std::move(reference));
    join->SetTableReferenceRight(ParseTableReference());
    if (type != tjtCrossJoin) {
      Expect(sqltOn);
      auto condition = ParseSearchCondition();
      // Among the conditions read in these rules, only that of a join is optimised here; those of
      // WHERE and HAVING are passed on as parsed.
      condition->Optimize();
      join->SetJoinCondition(std::move(condition));
    }
    reference = std::move(join);
  }
}

// Q8.
std::vector<std::u16string> TSqlParser::ParseColumnList() {
  // A qualifier is read but dropped, so "(t.a, b)" yields a and b. At least one name is required,
  // because ReadName refuses a closing parenthesis.
  Expect(sqltLeftParenthesis);
  std::vector<std::u16string> names;
  while (true) {
    std::u16string name = ReadName(sqltIdentifier);
    if (FLastTokenType == sqltDot) {
      NextToken();
      if (FLastTokenType == sqltEndOfStatement) RaiseUnexpected(GetTokenText(sqltIdentifier));
      name = FLastTokenString;
      NextToken();
    }
    names.push_back(std::move(name));
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  Expect(sqltRightParenthesis);
  return names;
}

// Q9.
std::unique_ptr<TTdbSqlSortSpecification> TSqlParser::ParseSortSpecification() {
  if (FLastTokenType == sqltEndOfStatement) RaiseUnexpected(GetTokenText(sqltIdentifier));
  // Unlike ParseColumnList this keeps the qualifier: "t.a DESC" gives the column "t.a" with asc
  // false. Ascending is the order when neither word is written.
  std::u16string column = FLastTokenString;
  NextToken();
  if (FLastTokenType == sqltDot) {
    NextToken();
    if (FLastTokenType == sqltEndOfStatement) RaiseUnexpected(GetTokenText(sqltIdentifier));
    column += u"." + FLastTokenString;
    NextToken();
  }
  bool asc = true;
  if (FLastTokenType == sqltDesc) {
    asc = false;
    NextToken();
  }
  if (FLastTokenType == sqltAsc) NextToken();
  return std::make_unique<TTdbSqlSortSpecification>(std::move(column), asc);
}

// Q10.
std::u16string TSqlParser::ParseAlias() {
  // Joins any number of dotted parts into one string, so a.b.c is returned as a single alias. The
  // caller has already dealt with AS.
  std::u16string alias = ReadName(sqltIdentifier);
  while (FLastTokenType == sqltDot) {
    NextToken();
    alias += u"." + ReadName(sqltIdentifier);
  }
  return alias;
}

// ---------------------------------------------------------------------------
// Data changes.

// S4.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseDelete() {
  Expect(sqltFrom);
  // The search condition is set only if there is a WHERE; otherwise the command goes back with
  // just its table name.
  auto command = std::make_unique<TTdbSqlDeleteCommand>(FCatalog);
  command->SetTableName(ReadName(sqltReference));
  if (FLastTokenType == sqltWhere) {
    NextToken();
    command->SetSearchCondition(ParseSearchCondition());
  }
  return command;
}

// S6 with M1.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseInsert() {
  Expect(sqltInto);
  auto command = std::make_unique<TTdbSqlInsertCommand>(FCatalog);
  command->SetTableName(ReadName(sqltReference));
  // A parenthesis after the table name always opens the column list, so a source query has to
  // begin with SELECT itself. The flag also decides whether values are counted and which token an
  // error names.
  const bool hasColumns = FLastTokenType == sqltLeftParenthesis;
  if (hasColumns) {
    NextToken();
    while (true) {
      // The name is read as an expression and tested afterwards, which refuses whatever
      // IsColumnName doesn't accept.
      auto column = ParseExpression();
      if (!column->IsColumnName()) RaiseUnexpected(GetTokenText(sqltReference));
      command->AddColumn(std::move(column));
      if (FLastTokenType == sqltRightParenthesis) {
        NextToken();
        break;
      }
      Expect(sqltComma);
    }
  }
  // Shared by "INSERT INTO t SELECT" and the form with VALUES before SELECT. The parent is a plain
  // pointer; it stays valid when the command is returned, since moving a unique_ptr leaves the
  // object where it is.
  auto readSource = [&] {
    auto source = ParseQueryRule();
    source->SetParentCommand(command.get());
    command->SetSourceQuery(std::move(source));
  };
  if (FLastTokenType == sqltValues) {
    NextToken();
    if (FLastTokenType == sqltLeftParenthesis) {
      NextToken();
      while (true) {
        command->AddValue(ParseExpression());
        if (FLastTokenType != sqltComma) break;
        // Raised at the comma, before the surplus value is read: with two columns, "(1, 2, 3)"
        // stops after the 2, when the count has reached 2 and another comma follows. Without a
        // column list there is nothing to compare with here.
        if (hasColumns && command->ValueCount() >= command->ColumnCount())
          RaiseError(kTdbeTooManyValues, FLastTokenString);
        NextToken();
      }
      Expect(sqltRightParenthesis);
    } else if (FLastTokenType == sqltSelect) {
      readSource();
    }
  } else if (FLastTokenType == sqltSelect) {
    readSource();
  } else {
    RaiseUnexpected(GetTokenText(hasColumns ? sqltValues : sqltLeftParenthesis));
  }
  return command;
}

// M3 with M4.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseUpdate() {
  auto command = std::make_unique<TTdbSqlUpdateCommand>(FCatalog);
  command->SetTableName(ReadName(sqltReference));
  Expect(sqltSet);
  // Every column is followed by exactly one subquery or expression, added in the order written.
  // That order is all that links a column to its new value here, so both must be added in the same
  // turn.
  while (true) {
    // Relies on ParseExpression stopping in front of the equals sign, which the Expect below
    // consumes.
    auto column = ParseExpression();
    if (!column->IsColumnName()) RaiseUnexpected(GetTokenText(sqltReference));
    Expect(sqltEqual);
    command->AddColumn(std::move(column));
    // A parenthesis directly after the equals sign opens a query and not an arithmetic group, so
    // the content goes to ParseQueryRule.
    if (FLastTokenType == sqltLeftParenthesis) {
      NextToken();
      auto subQuery = ParseQueryRule();
      subQuery->SetParentCommand(command.get());
      command->AddSubQuery(std::move(subQuery));
      Expect(sqltRightParenthesis);
    } else {
      command->AddExpression(ParseExpression());
    }
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  if (FLastTokenType == sqltWhere) {
    NextToken();
    command->SetSearchCondition(ParseSearchCondition());
  }
  return command;
}

// ---------------------------------------------------------------------------
// Definitions.

// S3.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseCreate() {
  // UNIQUE is allowed only in front of INDEX. The default branch needs no return because
  // RaiseUnexpected throws.
  switch (FLastTokenType) {
    case sqltFulltextIndex:
      NextToken();
      return ParseCreateFulltextIndex();
    case sqltIndex:
      NextToken();
      return ParseCreateIndex(false);
    case sqltTable:
      NextToken();
      return ParseCreateTable();
    case sqltUnique:
      NextToken();
      Expect(sqltIndex);
      return ParseCreateIndex(true);
    default:
      RaiseUnexpected(GetTokenText(sqltTable));
  }
}

// D2.
void TSqlParser::ParseTableOptions(TSqlTableOptions& Options) {
  // Options may come in any order, and a repeated one replaces the earlier value. The first token
  // that is no option ends the loop and stays current for the caller.
  while (true) {
    switch (FLastTokenType) {
      case sqltLevel: {
        NextToken();
        if (FLastTokenType != sqltNumber) RaiseUnexpected(GetTokenText(sqltNumber));
        int32_t level = 0;
        // The range is checked before the narrowing cast: 40000 fits int32_t but exceeds 32767, so
        // it raises an error and doesn't turn into a negative level.
        if (!NumberValue(level) || level < std::numeric_limits<int16_t>::min() ||
            level > std::numeric_limits<int16_t>::max())
          RaiseError(kTdbeInvalidNumber, FLastTokenString);
        Options.Level = static_cast<int16_t>(level);
        NextToken();
        break;
      }
      case sqltEncryption: {
        NextToken();
        if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltString)
          RaiseUnexpected(GetTokenText(sqltString));
        bool found = false;
        for (const auto& entry : kEncryptionNames) {
          if (dwCompareText(entry.Name, FLastTokenString) == 0) {
            Options.Method = entry.Method;
            found = true;
            break;
          }
        }
        if (!found) RaiseError(kTdbeUnknownIdentifier, FLastTokenString);
        Options.MethodGiven = true;
        NextToken();
        break;
      }
      case sqltPassword:
        NextToken();
        if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
        Options.Key = FLastTokenString;
        Options.KeyGiven = true;
        NextToken();
        break;
      case sqltCollate:
        NextToken();
        if (FLastTokenType != sqltIdentifier) RaiseUnexpected(GetTokenText(sqltIdentifier));
        Options.Language = FLastTokenString;
        NextToken();
        break;
      default:
        // Method and password are compared only once all options are read, since PASSWORD may come
        // before ENCRYPTION. The test relies on the order of the enum: every method from
        // temProtection upwards needs a password, so a new value's position decides whether it
        // does.
        if (Options.Method >= temProtection && !Options.KeyGiven)
          RaiseUnexpected(GetTokenText(sqltPassword));
        // The reverse case: a password without a method that uses it. PASSWORD alone fails in both
        // statements, as Method is still temDefault in CREATE and temNone in ALTER TABLE.
        if (Options.KeyGiven && (Options.Method == temDefault || Options.Method == temNone))
          RaiseUnexpected(GetTokenText(sqltEncryption));
        return;
    }
  }
}

// D10.
std::unique_ptr<TTdbSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
    RaiseUnexpected(GetTokenText(sqltReference));
  std::u16string name = FLastTokenString;
  NextToken();
  auto definition = ParseDataType(std::move(name));
  // DEFAULT and SET share the one expression of the definition, so a column takes one or the
  // other. The flag records which it was and has to be set before the keyword is skipped.
  if (FLastTokenType == sqltDefault || FLastTokenType == sqltSet) {
    definition->SetExpressionIsDefault(FLastTokenType == sqltDefault);
    NextToken();
    definition->SetExpression(ParseExpression());
  }
  return definition;
}

// D7, D8 and D9 after the optional constraint name.
void TSqlParser::ParseConstraintBody(TSqlTableElement& Element,
                                     const std::u16string& ConstraintName) {
  // Reads a parenthesised list of one or more unqualified names, for both sides of a foreign key.
  auto readNames = [&] {
    std::vector<std::u16string> names;
    Expect(sqltLeftParenthesis);
    while (true) {
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
        RaiseUnexpected(GetTokenText(sqltIdentifier));
      names.push_back(FLastTokenString);
      NextToken();
      if (FLastTokenType != sqltComma) break;
      NextToken();
    }
    Expect(sqltRightParenthesis);
    return names;
  };
  switch (FLastTokenType) {
    case sqltCheck: {
      NextToken();
      Expect(sqltLeftParenthesis);
      auto check = std::make_unique<TTdbSqlCheckConstraint>(FCatalog, ConstraintName);
      check->SetSearchCondition(ParseSearchCondition());
      Expect(sqltRightParenthesis);
      Element.Check = std::move(check);
      return;
    }
    case sqltForeign: {
      NextToken();
      Expect(sqltKey);
      const auto columns = readNames();
      Expect(sqltReferences);
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
        RaiseUnexpected(GetTokenText(sqltIdentifier));
      std::u16string parent = FLastTokenString;
      NextToken();
      std::vector<std::u16string> parentColumns;
      if (FLastTokenType == sqltLeftParenthesis) parentColumns = readNames();
      // Both start as traNone, so a missing clause equals NO ACTION. The clauses may come in
      // either order, and a repeated one replaces the earlier: "ON DELETE CASCADE ON UPDATE SET
      // NULL" ends with traCascade for onDelete and traSetNull for onUpdate.
      TTdbReferentialAction onDelete = traNone;
      TTdbReferentialAction onUpdate = traNone;
      while (FLastTokenType == sqltOn) {
        NextToken();
        if (FLastTokenType != sqltDelete && FLastTokenType != sqltUpdate)
          RaiseUnexpected(GetTokenText(sqltDelete));
        // Bound while DELETE or UPDATE is still the current token, so the branches below can
        // assign without knowing which of the two they serve.
        TTdbReferentialAction& action = FLastTokenType == sqltDelete ? onDelete : onUpdate;
        NextToken();
        if (FLastTokenType == sqltCascade) {
          action = traCascade;
          NextToken();
        } else if (FLastTokenType == sqltNo) {
          NextToken();
          Expect(sqltAction);
          action = traNone;
        } else if (FLastTokenType == sqltSet) {
          NextToken();
          if (FLastTokenType == sqltNull) {
            action = traSetNull;
          } else if (FLastTokenType == sqltDefault) {
            action = traSetDefault;
          } else {
            RaiseUnexpected(GetTokenText(sqltDefault));
          }
          NextToken();
        } else {
          RaiseUnexpected(GetTokenText(sqltCascade));
        }
      }
      // The update action is passed before the delete action. Both have the same type, so the
      // compiler wouldn't notice if they were swapped.
      Element.ForeignKey =
          TTdbForeignKeyDef::CreateStr(ConstraintName, JoinComma(columns), std::move(parent),
                                       JoinComma(parentColumns), onUpdate, onDelete);
      return;
    }
    case sqltPrimary:
    case sqltUnique: {
      // Remembered before the token is skipped: PRIMARY must be followed by KEY, while UNIQUE goes
      // straight on to the column list.
      const bool primary = FLastTokenType == sqltPrimary;
      NextToken();
      if (primary) Expect(sqltKey);
      Expect(sqltLeftParenthesis);
      std::vector<std::u16string> columns;
      while (true) {
        if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
          RaiseUnexpected(GetTokenText(sqltIdentifier));
        columns.push_back(FLastTokenString);
        NextToken();
        if (FLastTokenType == sqltComma) {
          NextToken();
          continue;
        }
        if (FLastTokenType != sqltRightParenthesis)
          RaiseUnexpected(GetTokenText(sqltRightParenthesis));
        NextToken();
        break;
      }
      Element.CandidateKey =
          std::make_unique<TTdbCandidateKeyDef>(ConstraintName, JoinComma(columns), primary);
      return;
    }
    default:
      RaiseUnexpected(GetTokenText(ConstraintName.empty() ? sqltIdentifier : sqltPrimary));
  }
}

// D6.
void TSqlParser::ParseTableElement(TSqlTableElement& Element) {
  std::u16string name;
  const bool named = FLastTokenType == sqltConstraint;
  if (named) {
    NextToken();
    if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
      RaiseUnexpected(GetTokenText(sqltIdentifier));
    name = FLastTokenString;
    NextToken();
  }
  // COLUMN is an optional word that serves ALTER TABLE ADD; ParseCreateTable refuses it before it
  // calls this rule.
  if (FLastTokenType == sqltColumn) NextToken();
  if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
    Element.Column = ParseColumnDefinition();
    return;
  }
  // An element without a name must start with one of the four constraint words. After CONSTRAINT
  // and a name the check is left to ParseConstraintBody, which then reports that PRIMARY was
  // expected.
  if (!named && FLastTokenType != sqltCheck && FLastTokenType != sqltForeign &&
      FLastTokenType != sqltPrimary && FLastTokenType != sqltUnique)
    RaiseUnexpected(GetTokenText(sqltIdentifier));
  ParseConstraintBody(Element, name);
}

// D1.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseCreateTable() {
  auto command = std::make_unique<TTdbSqlCreateTableCommand>(FCatalog);
  command->SetTableName(ReadName(sqltReference));
  // Left at its initial values, so a CREATE TABLE without options passes level 6 and temDefault to
  // the command.
  TSqlTableOptions options;
  ParseTableOptions(options);
  command->SetLevel(options.Level);
  command->SetSecurityLevel(options.Method);
  command->SetKey(options.Key);
  command->SetLanguage(options.Language);
  Expect(sqltLeftParenthesis);
  // Tested ahead of every element, so the closing parenthesis ends the list both at its start and
  // after a comma.
  while (FLastTokenType != sqltRightParenthesis) {
    if (FLastTokenType == sqltColumn) RaiseUnexpected(GetTokenText(sqltIdentifier));
    TSqlTableElement element;
    ParseTableElement(element);
    if (element.Column) command->AddColumnDefinition(std::move(element.Column));
    if (element.CandidateKey) command->AddCandidateKey(std::move(element.CandidateKey));
    if (element.ForeignKey) command->AddForeignKey(std::move(element.ForeignKey));
    if (element.Check) command->AddCheck(std::move(element.Check));
    if (FLastTokenType != sqltComma) break;
    NextToken();
  }
  Expect(sqltRightParenthesis);
  return command;
}

// S2 with A1 to A4.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseAlterTable() {
  auto command = std::make_unique<TTdbSqlAlterTableCommand>(FCatalog);
  if (FLastTokenType == sqltEndOfStatement) RaiseUnexpected(GetTokenText(sqltReference));
  command->SetTableName(FLastTokenString);
  NextToken();
  TSqlTableOptions options;
  // Replaces the initial values meant for CREATE TABLE. The level is handed to the command in any
  // case, but the method only if it was written, so that temNone from here isn't mistaken for a
  // request.
  options.Level = 0;
  options.Method = temNone;
  ParseTableOptions(options);
  command->SetLevel(options.Level);
  if (options.MethodGiven) command->SetEncryptionMethod(options.Method);
  command->SetKey(options.Key);
  command->SetLanguage(options.Language);
  // A column change is always one AddColumnName with one AddColumnDefinition, and the pair encodes
  // its kind: an empty name with a definition adds, a name with null drops, a name with a full
  // definition modifies, and the old name with a definition of type sqlNone renames. Adding just
  // one half would shift all later pairs.
  while (true) {
    switch (FLastTokenType) {
      case sqltAdd: {
        NextToken();
        TSqlTableElement element;
        ParseTableElement(element);
        if (element.Column) {
          command->AddColumnName(u"");
          command->AddColumnDefinition(std::move(element.Column));
        }
        if (element.CandidateKey) command->AddCandidateKey(std::move(element.CandidateKey));
        if (element.ForeignKey) command->AddForeignKey(std::move(element.ForeignKey));
        if (element.Check) command->AddCheck(std::move(element.Check));
        break;
      }
      case sqltDrop:
        NextToken();
        if (FLastTokenType == sqltConstraint) {
          NextToken();
          if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
            RaiseUnexpected(GetTokenText(sqltIdentifier));
          // Dropped constraints go into a list of their own and take no part in the pairs of
          // column names and definitions.
          command->AddConstraintNameToDelete(FLastTokenString);
          NextToken();
        } else {
          if (FLastTokenType == sqltColumn) NextToken();
          std::u16string name = ReadName(sqltIdentifier);
          command->AddColumnName(std::move(name));
          command->AddColumnDefinition(nullptr);
        }
        break;
      case sqltModify: {
        NextToken();
        if (FLastTokenType == sqltColumn) NextToken();
        // Copied without moving on, because ParseColumnDefinition reads the same token again as
        // the name of the new definition and checks its kind.
        std::u16string name = FLastTokenString;
        auto definition = ParseColumnDefinition();
        command->AddColumnName(std::move(name));
        command->AddColumnDefinition(std::move(definition));
        break;
      }
      case sqltRename: {
        NextToken();
        if (FLastTokenType == sqltColumn) NextToken();
        std::u16string oldName = ReadName(sqltIdentifier);
        Expect(sqltTo);
        std::u16string newName = ReadName(sqltIdentifier);
        command->AddColumnName(std::move(oldName));
        command->AddColumnDefinition(
            std::make_unique<TTdbSqlColumnDefinition>(std::move(newName), sqlNone));
        break;
      }
      default:
        return command;
    }
    // The comma between changes is optional. A token that starts no change ends the rule in the
    // default branch, and ParseStatement then decides whether it may stand there.
    if (FLastTokenType == sqltComma) NextToken();
  }
}

// D3.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseCreateIndex(bool Unique) {
  auto command = std::make_unique<TTdbSqlCreateIndexCommand>(FCatalog);
  command->SetUnique(Unique);
  command->SetIndexName(ReadName(sqltReference));
  Expect(sqltOn);
  command->SetTableName(ReadName(sqltReference));
  Expect(sqltLeftParenthesis);
  // Going on while a name follows makes the comma optional between columns; each may carry its own
  // ASC or DESC.
  while (IsName()) {
    command->AddSortSpecification(ParseSortSpecification());
    if (FLastTokenType == sqltComma) NextToken();
  }
  Expect(sqltRightParenthesis);
  return command;
}

// D4.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseCreateFulltextIndex() {
  auto command = std::make_unique<TTdbSqlCreateFulltextIndexCommand>(FCatalog);
  command->SetIndexName(ReadName(sqltReference));
  Expect(sqltOn);
  command->SetTableName(ReadName(sqltReference));
  Expect(sqltLeftParenthesis);
  // Takes identifier tokens only. A reference or string, which ParseCreateIndex would accept, ends
  // the loop and fails at the parenthesis.
  while (FLastTokenType == sqltIdentifier) {
    command->AddFieldName(FLastTokenString);
    NextToken();
    if (FLastTokenType == sqltComma) NextToken();
  }
  Expect(sqltRightParenthesis);
  Expect(sqltDictionary);
  if (FLastTokenType != sqltIdentifier) RaiseUnexpected(GetTokenText(sqltIdentifier));
  command->SetDictionaryName(FLastTokenString);
  NextToken();
  // CREATE and UPDATE are each optional but have a fixed order. Written the other way round,
  // CREATE is left over and ParseStatement refuses it.
  if (FLastTokenType == sqltCreate) {
    command->SetCreateDictionary(true);
    NextToken();
  }
  if (FLastTokenType == sqltUpdate) {
    command->SetUpdateDictionary(true);
    NextToken();
  }
  // This word has no token type of its own and arrives as an identifier, so it is recognised by
  // its text. Another identifier stays unread and is refused by ParseStatement.
  if (FLastTokenType == sqltIdentifier && dwCompareText(FLastTokenString, u"separators") == 0) {
    NextToken();
    if (FLastTokenType != sqltString) RaiseUnexpected(GetTokenText(sqltString));
    command->SetSeparators(FLastTokenString);
    NextToken();
  }
  return command;
}

// D5.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseUpdateIndex() {
  auto command = std::make_unique<TTdbSqlUpdateIndexCommand>(FCatalog);
  // ParseStatement has left the index token current for this test; it is skipped only afterwards.
  command->SetIsFulltext(FLastTokenType == sqltFulltextIndex);
  NextToken();
  command->SetTableName(ReadName(sqltReference));
  Expect(sqltDot);
  if (FLastTokenType == sqltAsterisk) {
    // The asterisk is handed on as the index name itself.
    command->SetIndexName(u"*");
    NextToken();
  } else {
    command->SetIndexName(ReadName(sqltReference));
  }
  return command;
}

// S5.
std::unique_ptr<TTdbSqlCommand> TSqlParser::ParseDrop() {
  // DROP TABLE takes a bare name, while an index is written as table.index, so the table name is
  // set either way and the index name only for an index. Both index tokens share one path, and the
  // command isn't told which was used.
  auto command = std::make_unique<TTdbSqlDropCommand>(FCatalog);
  if (FLastTokenType == sqltTable) {
    NextToken();
    command->SetTableName(ReadName(sqltReference));
    return command;
  }
  if (FLastTokenType != sqltIndex && FLastTokenType != sqltFulltextIndex)
    RaiseUnexpected(GetTokenText(sqltTable));
  NextToken();
  command->SetTableName(ReadName(sqltReference));
  Expect(sqltDot);
  command->SetIndexName(ReadName(sqltReference));
  return command;
}

}  // namespace tdb
