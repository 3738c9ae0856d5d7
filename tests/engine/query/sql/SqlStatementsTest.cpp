// Whole SQL statements: the parser's rules and errors (SqlStmtParser), the
// query structure with joins, aliases and optimisation (SqlQueryTree) and
// the statement nodes with their preparation and definitions
// (SqlCommandTree).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "tests/engine/query/catalog/AccessorTestCondition.h"
#include "tests/engine/query/sql/SqlParseHelpers.h"

namespace tdb_test {
namespace {

using Commands = std::vector<std::unique_ptr<TTdbSqlCommand>>;

// Both parse calls use one parser object, which holds the text and its place in it. The first
// result is stored unconditionally, so the list has at least one entry, and the loop stops at the
// first null from ParseNextStatement. A syntax error in a later statement leaves as an exception,
// and the commands already read are freed with the vector.
Commands ParseAll(std::u16string Text, TTdbCatalog* Catalog = nullptr) {
  TSqlParser parser;
  parser.SetStatementText(std::move(Text));
  Commands commands;
  commands.push_back(parser.ParseFirstStatement(Catalog));
  while (auto next = parser.ParseNextStatement(Catalog))
    commands.push_back(std::move(next));
  return commands;
}

// T is the command class the text must give. The call records a test failure unless the text holds
// exactly one statement of that class; on a wrong class it returns null, so a caller that
// dereferences the result relies on the cast having worked.
template <typename T>
std::unique_ptr<T> ParseOne(std::u16string Text, TTdbCatalog* Catalog = nullptr) {
  Commands commands = ParseAll(std::move(Text), Catalog);
  EXPECT_EQ(commands.size(), 1u);
  auto* typed = dynamic_cast<T*>(commands.front().get());
  EXPECT_NE(typed, nullptr);
  if (!typed) return nullptr;
  // The vector gives up its pointer before the typed one takes over; without this both would
  // delete the same command. On the failed cast above nothing is released, so the vector still
  // frees the command.
  commands.front().release();
  return std::unique_ptr<T>(typed);
}

// Only for queries whose top table expression is a SELECT: EXPECT_NE records a null but does not
// stop the dereference. The reference points into the query's own tree, so the query must outlive
// it.
TTdbSqlSelectExpression& SelectOf(TTdbSqlQuery& Query) {
  TTdbSqlSelectExpression* select = Query.TableExpression()->Select();
  EXPECT_NE(select, nullptr);
  return *select;
}

// The fields of a caught ESqlParser, copied out so that they can be compared after the handler has
// ended. A Code of 0 stands for text that parsed without a syntax error.
struct TSyntaxError {
  int16_t Code = 0;
  int32_t Row = 0;
  int32_t Column = 0;
  std::u16string Line;
  std::string Message;
};

// Parses the whole text, so an error in a second statement is reported as well. Only ESqlParser is
// caught; another exception type reaches the test itself.
TSyntaxError SyntaxErrorOf(const std::u16string& Text) {
  try {
    ParseAll(Text);
  } catch (const ESqlParser& e) {
    return {e.Code(), e.ErrorLineNo(), e.ErrorCharNo(), e.ErrorLine(), N(e.Message())};
  }
  return {};
}

// ---------------------------------------------------------------------------
// SqlStmtParser

TEST(SqlStmtParser, GroupedCountGivesItsTree) {
  auto query = ParseOne<TTdbSqlQuery>(
      u"SELECT K, COUNT(K) as CK FROM T WHERE (K >= :Kezd) AND (K <= :Zar) GROUP BY K");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->SortOrder().Count(), 0);
  TTdbSqlTableExpression& expression = *query->TableExpression();
  // A further table expression would hang here for UNION or EXCEPT, and a further table term below
  // for INTERSECT. Both are null for a single SELECT.
  EXPECT_EQ(expression.TableExpression(), nullptr);
  EXPECT_EQ(expression.TableTerm()->TableTerm(), nullptr);
  TTdbSqlSelectExpression& select = SelectOf(*query);

  ASSERT_EQ(select.SelectElementCount(), 2);
  TTdbSimpleFactor* first = select.GetSelectElement(0)->ScalarExpression()->LoneFactor();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsColumnName());
  EXPECT_EQ(N(first->ColumnNameOrLiteral()), "K");
  // Labels run parallel to the select elements: an element without one has an empty string, so
  // index 1 still belongs to the second element.
  EXPECT_EQ(select.LabelList()[0], u"");
  TTdbSimpleFactor* second = select.GetSelectElement(1)->ScalarExpression()->LoneFactor();
  ASSERT_NE(second, nullptr);
  auto* count = dynamic_cast<TSqlStdFunction*>(second->SqlFunction());
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->SqlFunction(), sftCount);
  ASSERT_EQ(count->ArgumentCount(), 1);
  EXPECT_EQ(N(count->GetArgument(0)->LoneFactor()->ColumnNameOrLiteral()), "K");
  EXPECT_EQ(select.LabelList()[1], u"CK");

  ASSERT_EQ(select.TableReferenceList().Count(), 1);
  TTdbSqlTableReference* table = select.TableReferenceList().GetItem(0);
  EXPECT_FALSE(table->IsJoinedTable());
  EXPECT_EQ(table->TableName(), u"T");
  // Without an alias in the text, the table's own name serves as its alias.
  EXPECT_EQ(table->TableAlias(), u"T");

  TTdbSearchCondition* where = select.SearchCondition();
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->SearchCondition(), nullptr);
  // AND is a chain of boolean terms: each has one factor and a link to the term for the rest. For
  // two conditions the outer term holds the first, its inner term the second, and the inner term's
  // link is null.
  TTdbBooleanTerm* term = where->BooleanTerm();
  ASSERT_NE(term->BooleanTerm(), nullptr);
  EXPECT_EQ(term->BooleanTerm()->BooleanTerm(), nullptr);
  // The factors are listed in the order of the text, the first from the outer term and the second
  // from the linked one.
  const struct {
    TTdbBooleanFactor* Factor;
    TTdbComparisonOperator Op;
    const char* Param;
  } factors[] = {{term->BooleanFactor(), tcoGreaterOrEqual, "Kezd"},
                 {term->BooleanTerm()->BooleanFactor(), tcoLessOrEqual, "Zar"}};
  for (const auto& f : factors) {
    // A parenthesised condition is a factor with a whole search condition of its own, so the
    // comparison lies one level deeper than it would without the brackets.
    TTdbSearchCondition* inner = f.Factor->SearchCondition();
    ASSERT_NE(inner, nullptr);
    TTdbBooleanFactor* comparison = inner->BooleanTerm()->BooleanFactor();
    EXPECT_EQ(inner->BooleanTerm()->BooleanTerm(), nullptr);
    EXPECT_EQ(comparison->ComparisonOperator(), f.Op);
    EXPECT_EQ(N(comparison->ExpressionLeft()->LoneFactor()->ColumnNameOrLiteral()), "K");
    EXPECT_TRUE(comparison->ExpressionRight()->LoneFactor()->IsParam());
    EXPECT_EQ(N(comparison->ExpressionRight()->LoneFactor()->ParameterName()), f.Param);
  }
  ASSERT_EQ(select.GroupByExpressionCount(), 1);
  EXPECT_EQ(N(select.GetGroupByExpression(0)->LoneFactor()->ColumnNameOrLiteral()), "K");
  EXPECT_EQ(select.HavingCondition(), nullptr);
  // A count of 0 means that no TOP was given.
  EXPECT_EQ(select.TopCount(), 0);
  EXPECT_FALSE(select.IsDistinct());
}

TEST(SqlStmtParser, SyntaxErrorsCarryTheirPlace) {
  // At is searched for in the reported line to work out the expected column, so no column is
  // counted by hand. An empty Message means that the message text is not compared for that case.
  const struct {
    std::u16string Text;
    int16_t Code;
    int32_t Row;
    std::u16string At;  // the text at the reported column of that row
    std::string Message;
  } cases[] = {
      {u"SELECT *, A FROM T", 56, 1, u", A", "\"FROM\" expected but \",\" found"},
      {u"SELECT TOP 1.5 A FROM T", 25, 1, u"1.5", "Syntax error in expression \"1.5\""},
      {u"INSERT INTO T (A, B) VALUES (1, 2, 3)", 150, 1, u", 3", ""},
      {u"UPDATE T SET A = (B + 1)", 56, 1, u"B + 1", "\"SELECT\" expected but \"B\" found"},
      {u"CREATE TABLE T ENCRYPTION Blowfish (A INTEGER)", 56, 1, u"(A",
       "\"PASSWORD\" expected but \"(\" found"},
      {u"CREATE TABLE T (A NUMBER)", 56, 1, u"NUMBER",
       "\"<data type>\" expected but \"NUMBER\" found"},
      {u"DROP VIEW V", 56, 1, u"VIEW", "\"TABLE\" expected but \"VIEW\" found"},
      {u"SELECT * FROM T;;", 56, 1, u";", "\"SELECT\" expected but \";\" found"},
      {u"CREATE TABLE T LEVEL 1.5 (A INTEGER)", 46, 1, u"1.5", ""},
      {u"CREATE TABLE T (A CHAR(2.5))", 46, 1, u"2.5", ""},
      {u"CREATE TABLE T ENCRYPTION Twofish PASSWORD 'x' (A INTEGER)", 50, 1, u"Twofish",
       "Unknown identifier \"Twofish\""},
      {u"CREATE TABLE T PASSWORD 'x' (A INTEGER)", 56, 1, u"(A",
       "\"ENCRYPTION\" expected but \"(\" found"},
      {u"SELECT A\r\n  FROM T\r\n WHERE A = = 1", 56, 3, u"= 1", ""},
      {u"SELECT A FROM T ORDER BY A UNION SELECT B FROM U", 56, 1, u"UNION", ""},
      {u"ALTER T ADD B INTEGER", 56, 1, u"T ADD", "\"TABLE\" expected but \"T\" found"},
      {u"INSERT INTO T (A + 1) VALUES (1)", 56, 1, u") VALUES", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    const TSyntaxError error = SyntaxErrorOf(c.Text);
    EXPECT_EQ(error.Code, c.Code);
    EXPECT_EQ(error.Row, c.Row);
    // The column counts within the reported line.
    const std::u16string& line = error.Line;
    // The search takes the last match. In "SELECT * FROM T;;" the first semicolon only ends the
    // statement and the second is the error: it is at index 16, so column 17. The assertion must
    // come first, since npos cast and raised by one would turn into column 0.
    ASSERT_NE(line.rfind(c.At), std::u16string::npos) << N(line);
    EXPECT_EQ(error.Column, static_cast<int32_t>(line.rfind(c.At)) + 1) << N(line);
    if (!c.Message.empty()) {
      EXPECT_EQ(error.Message, c.Message);
    }
  }
}

TEST(SqlStmtParser, StatementsFollowEachOther) {
  // The semicolon separates statements and belongs to neither text. The texts are written anew
  // from the trees, which is why the column X comes back in brackets.
  Commands two = ParseAll(u"DELETE FROM A; DELETE FROM B WHERE X = 1");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(N(two[0]->GetSqlText()), "DELETE FROM A");
  EXPECT_EQ(N(two[1]->GetSqlText()), "DELETE FROM B WHERE [X] = 1");
  // One closing semicolon does not start another statement, so the count stays at one; a second
  // semicolon is a syntax error, as the error table above shows.
  EXPECT_EQ(ParseAll(u"SELECT * FROM T;").size(), 1u);
  EXPECT_EQ(ParseAll(u"SELECT * FROM T").size(), 1u);
}

TEST(SqlStmtParser, SelectForms) {
  // A sort item keeps what was written as text: the position 1 stays the string "1" and a
  // qualified name keeps its table.
  auto top = ParseOne<TTdbSqlQuery>(u"SELECT TOP 5 A FROM T ORDER BY 1 DESC, T.B ASC");
  EXPECT_EQ(SelectOf(*top).TopCount(), 5);
  ASSERT_EQ(top->SortOrder().Count(), 2);
  EXPECT_EQ(top->SortOrder().GetItem(0)->ColumnNameOrIdx(), u"1");
  EXPECT_FALSE(top->SortOrder().GetItem(0)->Asc());
  EXPECT_EQ(top->SortOrder().GetItem(1)->ColumnNameOrIdx(), u"T.B");
  EXPECT_TRUE(top->SortOrder().GetItem(1)->Asc());

  // Blanks around the dot of a qualified asterisk are accepted, and a label may follow with or
  // without AS. A quoted label loses its quotes but keeps its blank and its case.
  auto stars = ParseOne<TTdbSqlQuery>(u"SELECT DISTINCT T . *, A X, B AS \"Y z\" FROM T");
  TTdbSqlSelectExpression& select = SelectOf(*stars);
  EXPECT_TRUE(select.IsDistinct());
  ASSERT_EQ(select.SelectElementCount(), 3);
  EXPECT_TRUE(select.GetSelectElement(0)->IsQualifiedAsterisk());
  EXPECT_EQ(select.GetSelectElement(0)->TableName(), u"T");
  EXPECT_EQ(select.LabelList(), (std::vector<std::u16string>{u"", u"X", u"Y z"}));

  // Set operations nest to the right. The top node is the UNION, its inner table expression the
  // EXCEPT, and the one below that holds V INTERSECT W, where the INTERSECT sits in the table term
  // instead.
  auto sets = ParseOne<TTdbSqlQuery>(
      u"SELECT A FROM T UNION ALL CORRESPONDING BY (T.A, B) SELECT A FROM U EXCEPT "
      u"SELECT A FROM V INTERSECT SELECT A FROM W");
  TTdbSqlTableExpression& expression = *sets->TableExpression();
  EXPECT_TRUE(expression.IsUnion());
  EXPECT_TRUE(expression.WithDuplicates());
  ASSERT_NE(expression.CorrespondingFields(), nullptr);
  // CORRESPONDING BY keeps bare column names: the qualifier of T.A is dropped.
  EXPECT_EQ(*expression.CorrespondingFields(), (std::vector<std::u16string>{u"A", u"B"}));
  ASSERT_NE(expression.TableExpression(), nullptr);
  EXPECT_FALSE(expression.TableExpression()->IsUnion());
  EXPECT_NE(expression.TableExpression()->TableExpression()->TableTerm()->TableTerm(), nullptr);
  EXPECT_EQ(N(sets->GetTableList()), "\"T\",\"U\",\"V\",\"W\"");
}

TEST(SqlStmtParser, DataChanges) {
  // The parser accepts fewer values than columns. Only a surplus is refused while parsing, as in
  // the error table, where a third value for two columns raises 150 at its comma.
  auto insert = ParseOne<TTdbSqlInsertCommand>(u"INSERT INTO T (A, B) VALUES (1)");
  EXPECT_EQ(insert->ColumnCount(), 2);
  EXPECT_EQ(insert->ValueCount(), 1);
  EXPECT_EQ(N(insert->GetSqlText()), "INSERT INTO T (A, B) VALUES(1)");
  auto source = ParseOne<TTdbSqlInsertCommand>(u"INSERT INTO T SELECT * FROM U");
  ASSERT_NE(source->SourceQuery(), nullptr);
  // The source query points back to the INSERT that holds it, and its tables join the command's
  // table list after the target table.
  EXPECT_EQ(source->SourceQuery()->ParentCommand(), source.get());
  EXPECT_EQ(N(source->GetTableList()), "\"T\",\"U\"");
  auto plain = ParseOne<TTdbSqlInsertCommand>(u"INSERT INTO T VALUES (1, 'x')");
  EXPECT_EQ(plain->ColumnCount(), 0);
  EXPECT_EQ(plain->ValueCount(), 2);

  // Each assignment has either an expression or a sub-query, and the getter for the other kind
  // gives null. Code that walks the assignments must therefore test before it dereferences.
  auto update = ParseOne<TTdbSqlUpdateCommand>(
      u"UPDATE T SET A = (SELECT MAX(B) FROM U), C = C + 1 WHERE D = 2");
  EXPECT_TRUE(update->HasSubQueries());
  EXPECT_EQ(update->GetExpression(0), nullptr);
  ASSERT_NE(update->GetSubQuery(0), nullptr);
  EXPECT_EQ(update->GetSubQuery(1), nullptr);
  EXPECT_EQ(N(update->GetExpression(1)->SqlText()), "[C] + (1)");
  // The replaced sub-query is handed back and now belongs to the caller. Passing null leaves
  // assignment 0 without a sub-query, so HasSubQueries turns false, and ReplaceExpression can then
  // fill the same assignment.
  auto old = update->ReplaceSubquery(0, nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(update->HasSubQueries());
  update->ReplaceExpression(0, Int(u"3"));
  EXPECT_EQ(N(update->GetSqlText()), "UPDATE T SET [A] = 3, [C] = [C] + (1) WHERE [D] = 2");
}

TEST(SqlStmtParser, Definitions) {
  // The definition ends with a comma before the closing bracket, which the parser accepts. Column
  // definitions and table constraints share one list in the text but land in separate collections,
  // so the counts below differ from the number of items written.
  auto create = ParseOne<TTdbSqlCreateTableCommand>(
      u"CREATE TABLE T (A INTEGER, B VARCHAR(20) NOT NULL, C DOUBLE, D TIME, E AUTOINC, "
      u"F AUTOINC('[Name]', 2) UNIQUE, CONSTRAINT PK PRIMARY KEY (A), UNIQUE (B, C), "
      u"CONSTRAINT FK FOREIGN KEY (A) REFERENCES P (X) ON DELETE CASCADE ON UPDATE SET NULL, "
      u"CHECK (A > 0),)");
  // Level 6 and temDefault apply when the statement names neither a level nor an encryption.
  EXPECT_EQ(create->Level(), 6);
  EXPECT_EQ(create->SecurityLevel(), temDefault);
  ASSERT_EQ(create->ColumnCount(), 6);
  EXPECT_TRUE(create->GetColumnDefinition(0)->MayBeNull());
  EXPECT_FALSE(create->GetColumnDefinition(1)->MayBeNull());
  EXPECT_EQ(create->GetColumnDefinition(1)->Size(), 20);
  // Precision depends on the type when none is written: 4 for DOUBLE, 0 for TIME and 1 for
  // AUTOINC.
  EXPECT_EQ(create->GetColumnDefinition(2)->Precision(), 4);
  EXPECT_EQ(create->GetColumnDefinition(3)->Precision(), 0);
  EXPECT_EQ(create->GetColumnDefinition(4)->Precision(), 1);
  // A bare AUTOINC may not be null although the text has no NOT NULL. The one with an expression,
  // column 5, may be null.
  EXPECT_FALSE(create->GetColumnDefinition(4)->MayBeNull());
  EXPECT_EQ(create->GetColumnDefinition(5)->StringParam(), u"[Name]");
  EXPECT_EQ(create->GetColumnDefinition(5)->Precision(), 2);
  EXPECT_TRUE(create->GetColumnDefinition(5)->MayBeNull());
  // Only the table constraints count here: the primary key and UNIQUE (B, C). The UNIQUE written
  // on column F stays with that column and adds no candidate key.
  ASSERT_EQ(create->CandidateKeyCount(), 2);
  auto* pk = dynamic_cast<TTdbCandidateKeyDef*>(create->CandidateKeys().GetItem(0));
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->IsPrimaryKey());
  EXPECT_EQ(pk->Name(), u"PK");
  ASSERT_EQ(create->ForeignKeyCount(), 1);
  auto* fk = dynamic_cast<TTdbForeignKeyDef*>(create->ForeignKeys().GetItem(0));
  EXPECT_EQ(fk->ParentTableName(), u"P");
  EXPECT_EQ(fk->DeleteAction(), traCascade);
  EXPECT_EQ(fk->UpdateAction(), traSetNull);
  EXPECT_EQ(create->CheckCount(), 1);

  // The empty brackets parse, so a table may be defined by its options alone. The encryption name
  // is accepted as a quoted string, and 'aes' maps to temRijndael.
  auto options = ParseOne<TTdbSqlCreateTableCommand>(
      u"CREATE TABLE T LEVEL 4 ENCRYPTION 'aes' PASSWORD 'k' COLLATE Hungarian ()");
  EXPECT_EQ(options->Level(), 4);
  EXPECT_EQ(options->SecurityLevel(), temRijndael);
  EXPECT_EQ(options->Key(), u"k");
  EXPECT_EQ(options->Language(), u"Hungarian");

  // Actions may be separated by a comma or simply follow one another, and both ways are mixed
  // here. The four column actions share one list in the order of the text; the dropped constraint
  // goes to a list of its own.
  auto alter = ParseOne<TTdbSqlAlterTableCommand>(
      u"ALTER TABLE T ADD B INTEGER, DROP C, RENAME D TO E MODIFY F VARCHAR(5) "
      u"DROP CONSTRAINT K");
  // For ALTER TABLE a level of 0 means that none was given, unlike CREATE TABLE, which fills in 6.
  EXPECT_EQ(alter->Level(), 0);
  EXPECT_FALSE(alter->EncryptionGiven());
  ASSERT_EQ(alter->ColumnDefinitionCount(), 4);
  // The pair of names tells the action: an added column has no old name and a dropped one has no
  // new name. A rename gives a new name with the type sqlNone, so the column's type is not
  // restated.
  EXPECT_EQ(alter->GetOldColumnName(0), u"");
  EXPECT_EQ(alter->GetNewColumnName(0), u"B");
  EXPECT_EQ(alter->GetOldColumnName(1), u"C");
  EXPECT_EQ(alter->GetNewColumnName(1), u"");
  EXPECT_EQ(alter->GetNewColumnType(2), sqlNone);
  EXPECT_EQ(alter->GetNewColumnName(2), u"E");
  EXPECT_EQ(alter->GetNewColumnName(3), u"F");
  EXPECT_EQ(alter->GetNewColumnType(3), sqlVarChar);
  EXPECT_EQ(alter->GetDeletedConstraintName(0), u"K");
  // EncryptionGiven separates "ENCRYPTION None" from no clause at all. A caller must ask it before
  // it reads the method, because temNone is a value that can be requested.
  auto encrypted =
      ParseOne<TTdbSqlAlterTableCommand>(u"ALTER TABLE T ENCRYPTION None ADD B INTEGER");
  EXPECT_TRUE(encrypted->EncryptionGiven());
  EXPECT_EQ(encrypted->EncryptionMethod(), temNone);

  auto index = ParseOne<TTdbSqlCreateIndexCommand>(u"CREATE UNIQUE INDEX I ON T (A, B DESC)");
  EXPECT_TRUE(index->Unique());
  // The column list becomes an index expression: each name goes into braces, and DESC puts a minus
  // sign in front, so (A, B DESC) gives {A},-{B}.
  EXPECT_EQ(index->TdbIndexExpression(), u"{A},-{B}");
  // CREATE and UPDATE after the dictionary name are two independent flags. The separators are
  // taken literally, so the leading blank in the string counts as one of them.
  auto fulltext = ParseOne<TTdbSqlCreateFulltextIndexCommand>(
      u"CREATE FULLTEXTINDEX F ON T (A, B) DICTIONARY D CREATE UPDATE Separators ' ,'");
  EXPECT_EQ(fulltext->FieldNames(), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_TRUE(fulltext->CreateDictionary());
  EXPECT_TRUE(fulltext->UpdateDictionary());
  EXPECT_EQ(fulltext->Separators(), u" ,");
  // Both kinds of index are dropped through the same command class, which splits T.I at the dot
  // into table and index.
  for (const char16_t* text : {u"DROP INDEX T.I", u"DROP FULLTEXTINDEX T.I"}) {
    auto drop = ParseOne<TTdbSqlDropCommand>(text);
    EXPECT_TRUE(drop->ForIndex());
    EXPECT_EQ(drop->TableName(), u"T");
    EXPECT_EQ(drop->IndexName(), u"I");
  }
  EXPECT_FALSE(ParseOne<TTdbSqlDropCommand>(u"DROP TABLE T")->ForIndex());
  auto all = ParseOne<TTdbSqlUpdateIndexCommand>(u"UPDATE FULLTEXTINDEX T.*");
  EXPECT_TRUE(all->IsFulltext());
  // The asterisk is stored as the index name itself, so code that looks up an index by this name
  // has to handle it first.
  EXPECT_EQ(all->IndexName(), u"*");
}

TEST(SqlStmtParser, SubQueryFormsParse) {
  auto query = ParseOne<TTdbSqlQuery>(
      u"SELECT A FROM T WHERE A IN (SELECT B FROM U) AND EXISTS (SELECT * FROM V WHERE "
      u"V.C = T.A) OR A > ALL (SELECT B FROM U ORDER BY B)");
  // IN, EXISTS and the comparison with ALL each register their sub-query with the enclosing query,
  // whichever branch of AND or OR they stand in.
  ASSERT_EQ(query->SubQueryComparisonCount(), 3);
  // OR is the outer level of the condition and AND the inner one, so the first factor of the first
  // term is the IN comparison. It must give the same sub-query object as index 0 of the query's
  // own list.
  auto* in = dynamic_cast<TTdbSqlSubQueryComparison*>(
      SelectOf(*query).SearchCondition()->BooleanTerm()->BooleanFactor());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->SubQuery(), query->GetSubQueryOfComparison(0));
  EXPECT_EQ(N(in->SubQuery()->TableExpressionText()), "SELECT [B] FROM U");

  // A sub-query buried inside a CASE expression is still registered with the enclosing query;
  // otherwise it would be missed by code that goes through that list.
  auto nested = ParseOne<TTdbSqlQuery>(
      u"SELECT A FROM T WHERE (CASE WHEN A IN (SELECT B FROM U) THEN 1 ELSE 0 END) = 1");
  EXPECT_EQ(nested->SubQueryComparisonCount(), 1);
  // A failed statement frees the sub-queries it had read.
  EXPECT_EQ(SyntaxErrorOf(u"SELECT A FROM T WHERE A IN (SELECT B FROM U) AND").Code, 56);
}

// ---------------------------------------------------------------------------
// SqlQueryTree

TEST(SqlQueryTree, JoinsNestAndSwap) {
  auto on = ParseOne<TTdbSqlQuery>(
      u"SELECT * FROM A JOIN B ON A.X = B.X LEFT OUTER JOIN C ON B.Y = C.Y, D");
  TTdbSqlSelectExpression& select = SelectOf(*on);
  // The comma separates references, while the joins before it form a single tree. Two references
  // therefore cover four tables.
  ASSERT_EQ(select.TableReferenceList().Count(), 2);
  TTdbSqlTableReference* top = select.TableReferenceList().GetItem(0);
  EXPECT_EQ(top->JoinType(), tjtLeftOuterJoin);
  EXPECT_EQ(top->SqlTableReferenceLeft()->JoinType(), tjtInnerJoin);
  EXPECT_EQ(top->SqlTableReferenceRight()->TableName(), u"C");
  EXPECT_EQ(N(select.GetTableList()), "\"A\",\"B\",\"C\",\"D\"");
  // Sequence numbers count the single tables from 0 across all references: A is 0, B 1, C 2 and D
  // 3. Joined nodes get no number, so 4 finds nothing.
  EXPECT_EQ(select.TableReferenceList().FindTableReferenceBySequenceNo(2)->TableName(), u"C");
  EXPECT_EQ(select.TableReferenceList().FindTableReferenceBySequenceNo(4), nullptr);
  EXPECT_EQ(N(top->EasyText()), "A,IA[${A.X}]=IB[${B.X}],LB[${B.Y}]=LC[${C.Y}]");
  // Swap exchanges the operands and mirrors the join type with them, so left becomes right and the
  // result keeps its meaning. A second Swap restores the type.
  top->Swap();
  EXPECT_EQ(top->JoinType(), tjtRightOuterJoin);
  EXPECT_EQ(top->SqlTableReferenceLeft()->TableName(), u"C");
  top->Swap();
  EXPECT_EQ(top->JoinType(), tjtLeftOuterJoin);

  // Cross joins nest to the right, A with (B with C), whereas the ON joins above nest to the left.
  // Code that walks join trees has to follow both sides.
  auto cross = ParseOne<TTdbSqlQuery>(u"SELECT * FROM A CROSS JOIN B CROSS JOIN C");
  TTdbSqlTableReference* crossTop = SelectOf(*cross).TableReferenceList().GetItem(0);
  EXPECT_EQ(crossTop->JoinType(), tjtCrossJoin);
  EXPECT_EQ(crossTop->JoinCondition(), nullptr);
  EXPECT_EQ(crossTop->SqlTableReferenceLeft()->TableName(), u"A");
  EXPECT_EQ(crossTop->SqlTableReferenceRight()->JoinType(), tjtCrossJoin);

  // Both joins parse; they are refused only when EasyText is asked for. The first compares with
  // "<" and gives 56. The second has columns of both tables on one side of the equation and gives
  // 151.
  auto bad = ParseOne<TTdbSqlQuery>(u"SELECT * FROM A JOIN B ON A.X < B.X");
  EXPECT_EQ(Raised([&] { SelectOf(*bad).TableReferenceList().GetItem(0)->EasyText(); }).Code, 56);
  auto two = ParseOne<TTdbSqlQuery>(u"SELECT * FROM A JOIN B ON A.X + B.X = 1");
  EXPECT_EQ(Raised([&] { SelectOf(*two).TableReferenceList().GetItem(0)->EasyText(); }).Code, 151);
}

TEST(SqlQueryTree, AliasesReplacedInEveryClause) {
  // The aliases are declared in upper case and mostly used in lower case, so the replacement has
  // to match them without regard to case.
  auto query = ParseOne<TTdbSqlQuery>(
      u"SELECT x.A, x.*, y.B FROM T X JOIN U Y ON x.A = y.B WHERE x.A > 1 GROUP BY X.A "
      u"HAVING COUNT(x.A) > 1 ORDER BY x.A, y.B DESC");
  TTdbSqlTableReference* join = SelectOf(*query).TableReferenceList().GetItem(0);
  // The internal names must be set before ReplaceAliases, since they are what it writes in place
  // of the aliases.
  join->SqlTableReferenceLeft()->SetInternalName(u"Rel1");
  join->SqlTableReferenceRight()->SetInternalName(u"Rel2");
  EXPECT_EQ(N(query->GetAliasList()), "\"X\",\"Y\"");
  query->ReplaceAliases();
  const std::string text = N(query->GetSqlText());
  EXPECT_EQ(text.find("x."), std::string::npos) << text;
  EXPECT_EQ(text.find("X."), std::string::npos) << text;
  EXPECT_EQ(text.find("y."), std::string::npos) << text;
  // The searches above would also pass if a clause had been lost, so each clause is looked for
  // with its new names too.
  for (const char* part :
       {"[Rel1.A]", "Rel1.*", "ON ([Rel1.A] = [Rel2.B])", "WHERE [Rel1.A] > 1", "GROUP BY [Rel1.A]",
        "HAVING COUNT([Rel1.A]) > 1", "ORDER BY [Rel1.A], [Rel2.B] DESC"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

TEST(SqlQueryTree, OptimizeMakesExplicitTables) {
  // Only a plain asterisk over a single table, with no other clause, turns into TABLE. DISTINCT,
  // WHERE, GROUP BY, a second table or a qualified asterisk keeps the SELECT, and so does TOP,
  // although the text written back does not show it. Brackets around the whole query vanish, but
  // those around an operand of a set operation stay.
  const struct {
    std::u16string Text;
    std::string Optimized;
  } cases[] = {
      {u"SELECT * FROM T", "TABLE T"},
      {u"SELECT * FROM T X", "TABLE T"},
      {u"SELECT * FROM A UNION SELECT * FROM B", "TABLE A UNION TABLE B"},
      {u"((SELECT * FROM T))", "TABLE T"},
      {u"(SELECT A FROM T)", "SELECT [A] FROM T"},
      {u"(SELECT * FROM T) UNION SELECT * FROM U", "(TABLE T)  UNION TABLE U"},
      {u"SELECT * FROM T INTERSECT SELECT * FROM U", "TABLE T INTERSECT TABLE U"},
      {u"SELECT * FROM A, B", "SELECT * FROM A, B"},
      {u"SELECT DISTINCT * FROM T", "SELECT DISTINCT * FROM T"},
      {u"SELECT TOP 3 * FROM T", "SELECT * FROM T"},
      {u"SELECT * FROM T WHERE A = 1", "SELECT * FROM T WHERE [A] = 1"},
      {u"SELECT * FROM T GROUP BY A", "SELECT * FROM T GROUP BY [A]"},
      {u"SELECT T.* FROM T", "SELECT T.* FROM T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Text));
    auto query = ParseOne<TTdbSqlQuery>(c.Text);
    query->Optimize();
    EXPECT_EQ(N(query->GetSqlText()), c.Optimized);
  }
  // The text "TABLE T" no longer shows the alias, but the node that replaced the SELECT must still
  // carry it, or references through X would lose their table.
  auto aliased = ParseOne<TTdbSqlQuery>(u"SELECT * FROM T X");
  aliased->Optimize();
  auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(
      aliased->TableExpression()->TableTerm()->TablePrimitive());
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->AliasName(), u"X");
  EXPECT_TRUE(aliased->TableExpression()->IsTrivial());
}

TEST(SqlQueryTree, CopiesKeepEverything) {
  auto query = ParseOne<TTdbSqlQuery>(
      u"SELECT TOP 5 A, B X FROM T WHERE A = 1 GROUP BY A HAVING COUNT(B) > 1 ORDER BY A");
  auto copy = query->Clone();
  TTdbSqlSelectExpression& select = SelectOf(*copy);
  // The count is compared on its own because the SQL text leaves TOP out: a copy that had lost it
  // would still give an equal text.
  EXPECT_EQ(select.TopCount(), 5);
  EXPECT_NE(select.HavingCondition(), nullptr);
  EXPECT_EQ(N(copy->GetSqlText()), N(query->GetSqlText()));
  EXPECT_TRUE(copy->IsSelectWithTop());
  // The source is destroyed before the copy is read again, so a copy that merely pointed into the
  // source's tree would be caught.
  query.reset();
  EXPECT_EQ(select.LabelList()[1], u"X");
}

// How a set operation pairs its operands' columns: by place without
// CORRESPONDING, by name with it; a copy pairs them as its source does.
TEST(SqlQueryTree, SetOperationsAndTheirCopiesKeepHowTheyPairColumns) {
  using Names = std::optional<std::vector<std::u16string>>;
  // Three states are kept apart: no value means pairing by place, an empty list means
  // CORRESPONDING without BY, and a filled list names the columns. Merging the first two would
  // change how the operands are paired.
  const struct {
    const char16_t* Sql;
    Names Expected;
  } cases[] = {
      {u"SELECT A FROM T UNION SELECT A FROM U", std::nullopt},
      {u"SELECT A FROM T UNION ALL CORRESPONDING SELECT A FROM U",
       Names{std::vector<std::u16string>{}}},
      {u"SELECT A FROM T EXCEPT CORRESPONDING BY (A) SELECT A FROM U",
       Names{std::vector<std::u16string>{u"A"}}},
      {u"SELECT A FROM T INTERSECT SELECT A FROM U", std::nullopt},
      {u"SELECT A FROM T INTERSECT CORRESPONDING SELECT A FROM U",
       Names{std::vector<std::u16string>{}}},
  };
  auto names = [](const TTdbSqlQuery& Query) {
    const TTdbSqlTableExpression& e = *Query.TableExpression();
    // UNION and EXCEPT keep the list on the table expression, INTERSECT on the table term. A
    // further table expression exists only for the first two, so it decides where to look.
    const std::vector<std::u16string>* list = e.TableExpression() != nullptr
                                                  ? e.CorrespondingFields()
                                                  : e.TableTerm()->CorrespondingFields();
    return list != nullptr ? Names{*list} : std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Sql));
    auto query = ParseOne<TTdbSqlQuery>(c.Sql);
    EXPECT_EQ(names(*query), c.Expected);
    // The clone is a temporary that lives until the comparison ends; the lambda returns its own
    // copy of the list, so nothing refers to the clone afterwards.
    EXPECT_EQ(names(*query->Clone()), c.Expected);
  }
}

// GoogleTest does not allow TEST and TEST_F in one suite, and TEST already uses SqlQueryTree, so
// the tests that need the fixture get a suite name of their own.
class SqlQueryTreeF : public ExprTreeFixture {};

TEST_F(SqlQueryTreeF, SqlQueryTreePreparesAndTypes) {
  auto query = ParseOne<TTdbSqlQuery>(u"SELECT Qty, Name N FROM Parts P WHERE P.Qty > 1", &Catalog);
  Bind(*query);
  query->PreparePhase1(Context, 0, OuterReferences);
  query->PreparePhase2(Context, 0, OuterReferences);
  EXPECT_TRUE(query->IsPrepared());
  // A freshly prepared query has no result yet and so starts out marked for recalculation.
  EXPECT_TRUE(query->MustRecalc());
  int16_t type = -1;
  query->GetTdbColumnType(u"{Parts.Qty}", type);
  EXPECT_EQ(type, kTdbColLongInt);
  query->GetTdbColumnType(u"Price", type);
  EXPECT_EQ(type, kTdbColFloat);
  // GetTdbColumnType leaves its argument untouched when it finds no column. Setting -1 first makes
  // that visible: neither a foreign table nor an unknown name may change it.
  type = -1;
  query->GetTdbColumnType(u"Other.Qty", type);
  query->GetTdbColumnType(u"Nope", type);
  EXPECT_EQ(type, -1);
  EXPECT_TRUE(query->UsesTable(u"Parts"));

  // A parameter alone in the select list has no column or other operand to take a type from, so
  // the first phase refuses it with 144.
  auto lone = ParseOne<TTdbSqlQuery>(u"SELECT :P FROM Parts", &Catalog);
  Bind(*lone);
  const TRaised raised = Raised([&] { lone->PreparePhase1(Context, 0, OuterReferences); });
  EXPECT_EQ(raised.Code, 144);
  EXPECT_TRUE(raised.ByCommand);
}

// ---------------------------------------------------------------------------
// SqlCommandTree

class SqlCommandTree : public ExprTreeFixture {
 protected:
  // Replaces the two factories that the definitions call, so the tests can see which syntax and
  // source text they were given. The first lambda captures the fixture and may be called only
  // while the fixture lives.
  SqlCommandTree() {
    Services.OnCreateCondition = [this](TTdbExpressionSyntax Syntax, std::u16string_view Source) {
      // The source arrives as a view, so it is copied into a string before the call returns.
      Made.push_back({Syntax, std::u16string(Source)});
      return std::unique_ptr<TTdbCondition>(std::make_unique<tdb_accessor_test::TestCondition>(
          [](std::span<const uint8_t>) { return true; }));
    };
    // Calculations are not recorded in Made, which therefore counts conditions alone; their kind
    // and source are read from the created object.
    Services.OnCreateCalculation = [](TTdbExpressionSyntax Syntax, std::u16string_view Source) {
      return std::unique_ptr<TTdbCalculation>(
          std::make_unique<ValueCalculation>(Syntax, std::u16string(Source)));
    };
  }

  struct TMade {
    TTdbExpressionSyntax Syntax;
    std::u16string Source;
  };
  // One entry for each condition requested, in the order of the calls, so the indexes used in a
  // test depend on the order of its statements.
  std::vector<TMade> Made;
};

TEST_F(SqlCommandTree, ColumnDefinitionsBecomeEngineColumns) {
  auto create = ParseOne<TTdbSqlCreateTableCommand>(
      u"CREATE TABLE T (A INTEGER SET B*2, C AUTOINC('[B]-[D]'), D AUTOINC UNIQUE, "
      u"E VARCHAR(20) NOT NULL, F LINK(Other), G INTEGER DEFAULT 7)");
  // One row for each column, with the options as they look after the mask below. For A, 0x21 is
  // 0x20 as for F and G plus 0x01, which here comes only with SET; 0x40 comes only with UNIQUE.
  // DEFAULT 7 also arrives as a calculation, but without 0x01.
  const struct {
    uint32_t Options;
    const char* Calculation;
  } expected[] = {{0x21, "[B]*2"}, {0x00, nullptr}, {0x40, nullptr},
                  {0x00, nullptr}, {0x20, nullptr}, {0x20, "7"}};
  ASSERT_EQ(create->ColumnCount(), 6);
  for (int32_t i = 0; i < create->ColumnCount(); ++i) {
    SCOPED_TRACE(i);
    auto column = create->CreateColumnDef(i, Services);
    ASSERT_NE(column, nullptr);
    // The mask limits the comparison to these three bits, so other options of a column do not
    // affect the test.
    EXPECT_EQ(column->Options() & 0x61u, expected[i].Options);
    if (expected[i].Calculation) {
      ASSERT_NE(column->Calculation(), nullptr);
      EXPECT_EQ(N(column->Calculation()->Source()), expected[i].Calculation);
      EXPECT_EQ(column->Calculation()->Kind(), tesZidarAZE);
    } else {
      EXPECT_EQ(column->Calculation(), nullptr);
    }
  }
  // The expression of an AUTOINC becomes an index specification, with brackets turned into braces,
  // and not a calculation. The cast to a reference throws if the column is of another class.
  auto autoInc = create->CreateColumnDef(1, Services);
  EXPECT_EQ(dynamic_cast<TTdbRecordIdColumnDef&>(*autoInc).IndexSpec(), u"{B}-{D}");
  auto link = create->CreateColumnDef(4, Services);
  EXPECT_EQ(dynamic_cast<TTdbAdlColumnDef&>(*link).LinkedTable(), u"Other");

  // The table level picks the syntax of stored expressions: tesVuzezIV at level 4, tesZidarAZE at
  // the default level 6.
  auto old = ParseOne<TTdbSqlCreateTableCommand>(u"CREATE TABLE T LEVEL 4 (A INTEGER SET B*2)");
  auto calculated = old->CreateColumnDef(0, Services);
  EXPECT_EQ(calculated->Calculation()->Kind(), tesVuzezIV);

  // A stored calculation cannot evaluate a sub-query.
  auto refused = ParseOne<TTdbSqlCreateTableCommand>(
      u"CREATE TABLE T (A INTEGER SET CASE WHEN B IN (SELECT C FROM U) THEN 1 ELSE 0 END)");
  EXPECT_EQ(Raised([&] { refused->CreateColumnDef(0, Services); }).Code, 187);
}

TEST_F(SqlCommandTree, ChecksFollowTheTableLevel) {
  auto level6 = ParseOne<TTdbSqlCreateTableCommand>(u"CREATE TABLE T (A INTEGER, CHECK (A > 1))");
  auto level4 =
      ParseOne<TTdbSqlCreateTableCommand>(u"CREATE TABLE T LEVEL 4 (A INTEGER, CHECK (A > 1))");
  // An ALTER without LEVEL follows the level passed in by the caller, here 4. The next statement
  // names LEVEL 6, which takes precedence over the same argument.
  auto alter = ParseOne<TTdbSqlAlterTableCommand>(u"ALTER TABLE T ADD CONSTRAINT C CHECK (A > 1)");
  auto alterTo6 =
      ParseOne<TTdbSqlAlterTableCommand>(u"ALTER TABLE T LEVEL 6 ADD CONSTRAINT C CHECK (A > 1)");
  EXPECT_EQ(level6->CreateCheckDef(0, Services)->Name(), u"");
  level4->CreateCheckDef(0, Services);
  EXPECT_EQ(alter->CreateCheckDef(0, Services, 4)->Name(), u"C");
  alterTo6->CreateCheckDef(0, Services, 4);
  ASSERT_EQ(Made.size(), 4u);
  EXPECT_EQ(Made[0].Syntax, tesZidarAZE);
  EXPECT_EQ(N(Made[0].Source), "[A] > 1");
  EXPECT_EQ(Made[1].Syntax, tesVuzezIV);
  EXPECT_EQ(Made[2].Syntax, tesVuzezIV);
  // The two syntaxes may need different source texts, so the level 4 text is compared with the
  // other level 4 one rather than with the text of level 6.
  EXPECT_EQ(N(Made[2].Source), N(Made[1].Source));
  EXPECT_EQ(Made[3].Syntax, tesZidarAZE);

  auto contains = ParseOne<TTdbSqlCreateTableCommand>(
      u"CREATE TABLE T (A INTEGER, CHECK (EXISTS (SELECT B FROM U)))");
  EXPECT_EQ(Raised([&] { contains->CreateCheckDef(0, Services); }).Code, 187);
  // The sub-query is refused before the factory is called, so no fifth entry appears.
  EXPECT_EQ(Made.size(), 4u);
}

TEST_F(SqlCommandTree, PlaceholdersTakeTheirColumnsType) {
  // The parameter has no type of its own; the first phase gives it that of the column it is to
  // fill.
  auto insert = ParseOne<TTdbSqlInsertCommand>(u"INSERT INTO Parts (Qty) VALUES (:P)", &Catalog);
  Bind(*insert);
  insert->PreparePhase1(Context, 0, OuterReferences);
  ASSERT_NE(insert->GetValue(0)->DataType(), nullptr);
  EXPECT_EQ(insert->GetValue(0)->DataType()->ColumnType(), kTdbColLongInt);

  // Without a column list the first phase fills in names by position, as many as there are values.
  // Parts also has a Price column, yet two values give two names.
  auto implicit = ParseOne<TTdbSqlInsertCommand>(u"INSERT INTO Parts VALUES ('x', 2)", &Catalog);
  Bind(*implicit);
  implicit->PreparePhase1(Context, 0, OuterReferences);
  ASSERT_EQ(implicit->ColumnCount(), 2);
  EXPECT_EQ(implicit->GetColumnName(1), u"Qty");

  Row({u"bolt", u"4"});
  // Assignments run in order: Price reads Qty before Qty changes.
  auto update =
      ParseOne<TTdbSqlUpdateCommand>(u"UPDATE Parts SET Price = Qty * 2, Qty = :Q", &Catalog);
  Bind(*update);
  update->PreparePhase1(Context, 0, OuterReferences);
  EXPECT_EQ(update->GetExpression(1)->DataType()->ColumnType(), kTdbColLongInt);
  auto price = Col(u"Price");
  Prepare(*price);
  auto qty = Col(u"Qty");
  Prepare(*qty);
  // Q is null, so a Price of 8 can only come from the old Qty, 4 * 2. Run the other way round, the
  // first assignment would have read the null.
  Variables.FindVariable(u"Q")->SetNull();
  update->ExecuteAssignment();
  EXPECT_EQ(Value(*qty), u"NULL");
  EXPECT_EQ(Value(*price), u"8");
}

TEST_F(SqlCommandTree, OuterReferencesRecalcOnlyOnChange) {
  auto update = ParseOne<TTdbSqlUpdateCommand>(u"UPDATE Parts SET Qty = 1", &Catalog);
  update->PreparePhase2(Context, 0, OuterReferences);
  EXPECT_TRUE(update->IsPrepared());
  auto sub = ParseOne<TTdbSqlQuery>(u"SELECT Name FROM Parts", &Catalog);
  TTdbSqlVariable* variable = nullptr;
  EXPECT_FALSE(update->CheckForOuterReference(sub.get(), u"Nope", variable));
  // On a match the update creates or finds a variable that carries the column's value into the
  // sub-query, with the column's type. Registering it does not yet ask for a recalculation; that
  // waits for the first value.
  ASSERT_TRUE(update->CheckForOuterReference(sub.get(), u"Qty", variable));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->ColumnType(), kTdbColLongInt);
  EXPECT_FALSE(sub->MustRecalc());

  int recalcs = 0;
  sub->SetOnRecalc([&] { ++recalcs; });
  // The first value, 5, counts as a change. Recalc runs the callback and clears the mark, and a
  // further update with the same row leaves it clear.
  Row({u"a", u"5"});
  update->UpdateOuterReferences();
  EXPECT_TRUE(sub->MustRecalc());
  sub->Recalc();
  EXPECT_EQ(recalcs, 1);
  EXPECT_FALSE(sub->MustRecalc());
  update->UpdateOuterReferences();
  EXPECT_FALSE(sub->MustRecalc());
  // The row is new but only Name differs. Qty is still 5 and is the sole column referred to, so
  // the sub-query's result stays valid; the next row's 6 marks it again.
  Row({u"b", u"5"});
  update->UpdateOuterReferences();
  EXPECT_FALSE(sub->MustRecalc());
  Row({u"c", u"6"});
  update->UpdateOuterReferences();
  EXPECT_TRUE(sub->MustRecalc());

  // Counts the nodes visited. The counter is raised before it is compared, so the result is true
  // at each node.
  struct : TTdbSyntaxNodeVisitor {
    int Nodes = 0;
    bool PerformOperation(TTdbSyntaxNode&) override { return ++Nodes > 0; }
  } counter;
  update->TraverseDepthFirst(counter);
  // More than one node shows that the walk goes down into the command's parts and does not stop at
  // the command.
  EXPECT_GT(counter.Nodes, 1);
  EXPECT_FALSE(sub->IsCorrelated());
}

TEST_F(SqlCommandTree, TextsOfDefinitions) {
  // DELETE gives its full text, while the definitions give only a fixed label. Their text
  // therefore cannot be parsed again or used to compare two definitions.
  const struct {
    std::u16string Text;
    std::string Sql;
  } cases[] = {
      {u"DELETE FROM T", "DELETE FROM T"},
      {u"CREATE TABLE T (A INTEGER)", "CREATE TABLE..."},
      {u"ALTER TABLE T DROP C", "ALTER TABLE..."},
      {u"CREATE INDEX I ON T (A, B DESC)", "CREATE INDEX..."},
      {u"CREATE FULLTEXTINDEX F ON T (A) DICTIONARY D", "CREATE FULLTEXT INDEX..."},
      {u"UPDATE INDEX T.*", "UPDATE INDEX..."},
      {u"DROP TABLE T", "DROP..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(N(ParseAll(c.Text).front()->GetSqlText()), c.Sql);
  auto create = ParseOne<TTdbSqlCreateTableCommand>(u"CREATE TABLE T (A INTEGER)");
  EXPECT_EQ(create->Capacity(), 1000000);
  EXPECT_EQ(N(create->GetTableList()), "\"T\"");
  // The alias list holds one entry for the table even though it has no alias: a quoted empty
  // string, not an empty list.
  EXPECT_EQ(N(create->GetAliasList()), "\"\"");
}

}  // namespace
}  // namespace tdb_test
