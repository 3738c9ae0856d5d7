// The relation a table check writes its findings into, as the catalog makes
// it, and its rows as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::basetable_test {

// Table name, object type, object name, severity, description.
inline std::unique_ptr<tdb_test::MemoryRelation> CheckReport(TTdbServices& Services) {
  auto report = std::make_unique<tdb_test::MemoryRelation>(Services, u"CheckResults");
  auto text = [&](const char16_t* Name, int32_t Length) {
    report->Schema.Add(TTdbColumnDef::CreateStringColumnDef(
        Name, TTdbDataType::GetStringType(kTdbColString, true, Length, u"", 6), kTdbColOptNullable,
        u""));
  };
  text(u"TableName", 40);
  report->Schema.Add(
      std::make_unique<TTdbEnumColumnDef>(u"ObjectType", u"Meta,Table,Index,Blob", 0, 6));
  text(u"ObjectName", 40);
  report->Schema.Add(TTdbColumnDef::CreateColumnDef(
      u"Severity", TTdbDataType::GetDataType(kTdbColByte, false, 6), 0));
  text(u"Description", 255);
  EXPECT_EQ(report->Open(false), 0);
  return report;
}

// Each row as "table|type|object|severity|description".
inline std::vector<std::string> CheckReportRows(tdb_test::MemoryRelation& Report) {
  std::vector<std::string> rows;
  for (auto& record : Report.Records) {
    std::string row;
    for (int16_t c = 1; c <= 5; ++c) {
      std::u16string value;
      Report.GetAsStringW(record, c, value);
      row += (c > 1 ? "|" : "") + dwUtf16ToUtf8(value);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace tdb::basetable_test
