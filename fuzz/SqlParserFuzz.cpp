// SQL text through the scanner, the statement parser and the condition
// and expression parsers.
// Input: one byte of modes (bit 0: ODBC parameters, bit 1: local number
// formats), then the text as UTF-8. Every token must move forward; a
// parsed condition renders to SQL text, which is parsed again (the
// rendering adds parentheses, so the texts need not be equal). Sub-queries
// are read as their tokens up to the closing parenthesis, with a WHERE
// condition of their own, so that the comparison rules and their
// backtracking run too. Whole statements are parsed one after the other,
// optimised, copied, given internal names and rendered.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

namespace {

// Keeps only what the conditions need of a sub-query: its own WHERE condition and a fixed first
// column B. The select list, tables and anything else read from the source are dropped, so the
// rendering is the same for all sub-queries except for the WHERE part.
class FuzzQuery : public TTdbSqlSubQuery {
 public:
  std::unique_ptr<TTdbSearchCondition> Where;
  std::unique_ptr<TTdbExpression> First =
      TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateColumnReference(u"B"));

  void Optimize() override {}
  bool HasSortOrder() const override { return false; }
  void ClearSortOrder() override {}
  void AddSortSpecification(std::u16string, bool) override {}
  bool IsSelectWithTop() const override { return false; }
  const TTdbExpression* FirstSelectExpression() const override { return First.get(); }
  bool UsesHaving() const override { return false; }
  // Hands the condition over and leaves Where null, which is why the traversal and the rendering
  // test it first.
  std::unique_ptr<TTdbSearchCondition> DetachCondition(bool) override { return std::move(Where); }
  void SetCondition(bool, std::unique_ptr<TTdbSearchCondition> Condition) override {
    Where = std::move(Condition);
  }
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override {
    if (Where) Where->TraverseDepthFirst(Visitor);
  }
  // The text begins with SELECT because the rendered condition is parsed again, and ParseSubQuery
  // expects that token first.
  std::u16string TableExpressionText() const override {
    return Where ? u"SELECT B FROM T WHERE " + Where->SqlText() : u"SELECT B FROM T";
  }
  bool MustRecalc() const override { return false; }
  void Recalc() override {}
  bool HasResultSet() const override { return false; }
  void SetResultTopCount(int32_t) override {}
};

class FuzzParser : public TSqlParser {
 protected:
  // Starts on SELECT and stops on the closing parenthesis without consuming it, or at the end of
  // the text if there is none.
  std::unique_ptr<TTdbSqlSubQuery> ParseSubQuery() override {
    Expect(sqltSelect);
    auto query = std::make_unique<FuzzQuery>();
    for (int depth = 0; TokenType() != sqltEndOfStatement;) {
      // A WHERE inside nested parentheses is skipped as plain tokens. At depth 0 the condition
      // parser moves the position itself, so the loop goes on with the token it stopped at; a
      // second WHERE there replaces the first condition.
      if (TokenType() == sqltWhere && depth == 0) {
        NextToken();
        query->Where = ParseSearchCondition();
        continue;
      }
      // The depth drops only on a closing parenthesis. For "(B))" it rises to 1, the first ")"
      // compares 1 and lowers it to 0, and the second compares 0 and ends the loop.
      if (TokenType() == sqltRightParenthesis && depth-- == 0) break;
      if (TokenType() == sqltLeftParenthesis) ++depth;
      NextToken();
    }
    return query;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const bool odbc = (Data[0] & 1) != 0;
  const bool local = (Data[0] & 2) != 0;
  const std::u16string text =
      dwUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1));

  // Each pass has its own parser and its own Tolerate, so a text refused by one is still given to
  // the next.
  tdb_fuzz::Tolerate([&] {
    TSqlParser p;
    p.SetStatementText(text);
    p.SetIsOdbcCompatible(odbc);
    p.SetAllowLocalFormats(local);
    p.InitParsing(nullptr);
    int64_t steps = 0;
    int32_t last = 0;
    while (p.TokenType() != sqltEndOfStatement) {
      // An equal position counts as no progress. As last starts at 0, the first token must already
      // lie beyond 0.
      if (p.TokenPos() <= last) std::abort();
      last = p.TokenPos();
      tdb_fuzz::Bound(++steps, static_cast<int64_t>(text.size()), "tokens");
      p.NextToken();
    }
  });

  tdb_fuzz::Tolerate([&] {
    FuzzParser p;
    p.SetStatementText(text);
    p.SetIsOdbcCompatible(odbc);
    p.SetAllowLocalFormats(local);
    auto condition = p.ParseCondition(nullptr);
    p.ParseEnd();
    // Held in a local so that the sub-queries stay alive while the condition is optimised and
    // rendered.
    auto queries = p.TakeSubQueries();
    condition->Optimize();
    const std::u16string sql = condition->SqlText();
    // Reads the rendering with the parser's default modes, whatever the mode byte chose for the
    // input.
    FuzzParser again;
    again.SetStatementText(sql);
    auto reparsed = again.ParseCondition(nullptr);
    again.ParseEnd();
    (void)reparsed->SqlText();
    (void)again.TakeSubQueries();
  });

  tdb_fuzz::Tolerate([&] {
    TSqlParser p;
    p.SetStatementText(text);
    p.SetIsOdbcCompatible(odbc);
    p.SetAllowLocalFormats(local);
    std::vector<std::unique_ptr<TTdbSqlCommand>> commands;
    for (auto command = p.ParseFirstStatement(nullptr); command;
         command = p.ParseNextStatement(nullptr)) {
      tdb_fuzz::Bound(static_cast<int64_t>(commands.size()), static_cast<int64_t>(text.size()),
                      "statements");
      commands.push_back(std::move(command));
    }
    for (auto& command : commands) {
      (void)command->GetSqlText();
      (void)command->GetTableList();
      // Rendered before and after, so both forms of the tree are walked.
      command->Optimize();
      (void)command->GetSqlText();
      if (auto* query = dynamic_cast<TTdbSqlQuery*>(command.get())) {
        // Renaming and swapping touch the copy only.
        auto copy = query->Clone();
        if (TTdbSqlSelectExpression* select = copy->TableExpression()->Select()) {
          for (int32_t i = 0; i < select->TableReferenceList().Count(); ++i) {
            TTdbSqlTableReference* item = select->TableReferenceList().GetItem(i);
            // Names repeat after ten items: item 12 becomes I2, like item 2.
            item->SetInternalName(u"I" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
            // With its own Tolerate, a refused rendering does not keep the swap and the remaining
            // items from running.
            tdb_fuzz::Tolerate([&] { (void)item->EasyText(); });
            if (item->IsJoinedTable()) item->Swap();
          }
        }
        copy->ReplaceAliases();
        (void)copy->GetSqlText();
        (void)copy->IsCorrelated();
      } else if (auto* index = dynamic_cast<TTdbSqlCreateIndexCommand*>(command.get())) {
        (void)index->TdbIndexExpression();
      }
    }
  });

  // The ODBC mode is not passed on here; only the number formats follow the mode byte.
  tdb_fuzz::Tolerate([&] {
    TSqlParser p;
    p.SetStatementText(text);
    p.SetAllowLocalFormats(local);
    p.InitParsing(nullptr);
    auto expression = p.ParseExpression();
    p.ParseEnd();
    (void)expression->Clone()->SqlText();
    (void)expression->TplText();
  });
  return 0;
}
