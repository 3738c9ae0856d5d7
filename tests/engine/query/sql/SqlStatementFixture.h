// Whole SQL texts run through statements on a directory database opened by
// a local session: tables are made and filled by SQL, queries read back
// through the result relation in the order its index gives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/query/sql/PlanFixture.h"

namespace tdb::statement_test {

using Rows = std::vector<std::string>;
using Params = std::vector<std::pair<std::u16string, std::u16string>>;

// The rows of a result relation, columns joined by "|", NULL as "-";
// through IndexNo when it is below 128, else in row order. A row that
// cannot be read gives "<code>: message" alone, as a failed query does.
inline Rows ReadRows(TTdbRelation& Relation, int16_t IndexNo) {
  Rows rows;
  TTdbAccessor reader(Relation, u"Read");
  if (IndexNo >= 0 && IndexNo < 128)
    reader.SetAccess(tatIndex, static_cast<TTdbIndexNo>(IndexNo), false);
  try {
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      std::string row;
      for (int16_t c = 1; c <= Relation.ColumnCount(); ++c) {
        const TTdbDataType* type = Relation.GetColumnDef(c)->DataType();
        TTdbWorkValue value;
        std::u16string text;
        reader.GetValue(c, value.For(type), type);
        if (type->IsNull(value.Value()))
          text = u"-";
        else
          reader.GetAsString(c, text);
        row += (c > 1 ? "|" : "") + dwUtf16ToUtf8(text);
      }
      rows.push_back(row);
    }
  } catch (const ETdbEngine& e) {
    return {"-" + std::to_string(e.Code()) + ": " + dwUtf16ToUtf8(e.Message())};
  }
  return rows;
}

class SqlStatementFixture : public plan_test::PlanFixture {
 protected:
  std::string LastError() { return dwUtf16ToUtf8(FSession->Services().LastErrorMsg()); }
  int16_t LastErrorCode() { return FSession->Services().LastErrorCode(); }

  // Sets, prepares and executes Text with untyped parameters; the result.
  int32_t Exec(std::u16string_view Text, const Params& Values = {}) {
    TTdbStatement statement(Catalog());
    if (const int16_t r = statement.SetText(Text); r < 0) return r;
    for (const auto& [name, value] : Values)
      statement.AddParameter(name, 0, 0);
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    for (const auto& [name, value] : Values)
      statement.SetParamValue(name, value, static_cast<int32_t>(value.size()));
    return statement.Execute();
  }

  // The rows of a prepared and executed statement's result.
  Rows Result(TTdbStatement& Statement) {
    TTdbRelation* result = Catalog().GetRelation(Statement.ResultRltnIdx());
    if (result == nullptr) return {"<no result>"};
    return ReadRows(*result, Statement.ResultIndexNo());
  }

  // Runs a query once; its rows, or "<code>: message" on failure.
  Rows Query(std::u16string_view Text, const Params& Values = {}) {
    TTdbStatement statement(Catalog());
    int32_t r = statement.SetText(Text);
    for (const auto& [name, value] : Values)
      statement.AddParameter(name, 0, 0);
    if (r >= 0) r = statement.Prepare();
    for (const auto& [name, value] : Values)
      statement.SetParamValue(name, value, static_cast<int32_t>(value.size()));
    if (r >= 0) r = statement.Execute();
    if (r < 0) return {std::to_string(r) + ": " + LastError()};
    return Result(statement);
  }
};

}  // namespace tdb::statement_test
