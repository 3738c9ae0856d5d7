// SQL scripts run statement by statement against real tables in the
// fixture's directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbSqlDdl.h"
#include "engine/query/sql/TdbSqlDml.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb {

// Each record's columns as "a|b|c", in physical order.
inline std::vector<std::string> RowTexts(TTdbRelation& Relation) {
  std::vector<std::string> rows;
  TTdbAccessor acc(Relation, u"Read");
  for (int16_t r = acc.First(); r >= 0; r = acc.Next()) {
    std::string row;
    for (int16_t col = 1; col <= Relation.ColumnCount(); ++col) {
      std::u16string value;
      acc.GetAsString(col, value);
      row += (col > 1 ? "|" : "") + dwUtf16ToUtf8(value);
    }
    rows.push_back(row);
  }
  return rows;
}

// Scripts run statement by statement against a catalog whose database is
// the fixture's directory.
class SqlScriptFixture : public basetable_test::BaseTableFixture {
 protected:
  void SetUp() override {
    basetable_test::BaseTableFixture::SetUp();
    FCatalog.SetLocation(Path(u""));
    FData.SetBaseDirectory(Path(u""));
    FSession.Services.SetDataFileSystem(&FData);
    // Lock files lie beside the tables, whose names are relative.
    auto locks = std::make_unique<TdwOSFileSystem>();
    locks->SetBaseDirectory(Path(u""));
    FSession.Services.SetLockFileSystem(std::move(locks));
  }

  std::string LastError() const { return dwUtf16ToUtf8(FSession.Services.LastErrorMsg()); }
  bool OnDisk(std::u16string_view Name) const {
    return std::filesystem::exists(dwUtf16ToUtf8(Path(Name)));
  }

  // Opens and executes the one statement of Text.
  int16_t Run(std::u16string Text) {
    TSqlParser parser;
    parser.SetStatementText(std::move(Text));
    std::unique_ptr<TTdbSqlCommand> tree = parser.ParseFirstStatement(&FCatalog);
    EXPECT_NE(tree, nullptr);
    if (tree == nullptr) return -9999;
    if (dynamic_cast<TTdbSqlInsertCommand*>(tree.get()) != nullptr ||
        dynamic_cast<TTdbSqlUpdateCommand*>(tree.get()) != nullptr ||
        dynamic_cast<TTdbSqlDeleteCommand*>(tree.get()) != nullptr) {
      // The steps of a statement: its sub-queries become commands of their
      // own, set up and started before the write runs.
      TTdbWriteCommand command(FCatalog, *tree);
      if (const int16_t split = command.SplitSubQueries(); split < 0) return split;
      TTdbSqlVariableList parameters;
      if (const int16_t setUp = command.SetupTables(parameters); setUp < 0) return setUp;
      if (const int16_t started = command.InitExecution(); started < 0) return started;
      return command.Execute();
    }
    TTdbDdlCommand command(FCatalog, *tree);
    if (const int16_t opened = command.OpenTables(); opened < 0) return opened;
    return command.Execute();
  }

  TTdbBaseTable* Table(std::u16string_view Name) {
    return dynamic_cast<TTdbBaseTable*>(FCatalog.FindRelation(Name));
  }

  void Insert(std::u16string_view Name, std::vector<std::u16string> Values) {
    TTdbAccessor acc(*Table(Name), u"Fill");
    ASSERT_EQ(acc.Append(), 0);
    for (size_t i = 0; i < Values.size(); ++i)
      acc.SetAsStringW(static_cast<int16_t>(i + 1), Values[i], false);
    ASSERT_EQ(acc.Post(), 0) << LastError();
  }

  std::vector<std::string> Rows(std::u16string_view Name) { return RowTexts(*Table(Name)); }

  TdwOSFileSystem FData;
  TTdbCatalog FCatalog{FSession.Services};
};

}  // namespace tdb
