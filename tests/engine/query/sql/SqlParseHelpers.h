// Whole SQL texts read as one expression or one condition, for the tests
// of the SQL parser and the nodes it builds.
#pragma once

#include <functional>
#include <string>

#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {

// UTF-8, for messages and comparisons.
inline std::string N(std::u16string_view S) {
  return Text(S);
}

// The whole text as an expression; Local reads local number formats.
inline Expr ParseExpr(std::u16string Source, bool Local = false) {
  TSqlParser p;
  p.SetStatementText(std::move(Source));
  p.SetAllowLocalFormats(Local);
  p.InitParsing(nullptr);
  auto expression = p.ParseExpression();
  p.ParseEnd();
  return expression;
}

// The whole text as a condition.
inline Cond ParseCond(std::u16string Source) {
  TSqlParser p;
  p.SetStatementText(std::move(Source));
  auto condition = p.ParseCondition(nullptr);
  p.ParseEnd();
  return condition;
}

// The engine error an action raised (code 0 when none) and whether it came
// as a statement's error (ESqlCommand).
struct TRaised {
  int16_t Code = 0;
  std::string Message;
  bool ByCommand = false;
};

inline TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ESqlCommand& e) {
    return {e.Code(), N(e.Message()), true};
  } catch (const ETdbEngine& e) {
    return {e.Code(), N(e.Message()), false};
  }
  return {};
}

}  // namespace tdb_test
