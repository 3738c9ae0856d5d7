// SQL text through the scanner and the condition parser. Input: one byte
// of modes (bit 0: ODBC parameters, bit 1: local number formats), then the
// text as UTF-8. Every token must move forward; a parsed condition renders
// to SQL text, which is parsed again (the rendering adds parentheses, so
// the texts need not be equal).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/dwUtils.h"
#include "engine/query/TdbSqlParser.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const bool odbc = (Data[0] & 1) != 0;
  const bool local = (Data[0] & 2) != 0;
  const std::u16string text =
      dwUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1));

  tdb_fuzz::Tolerate([&] {
    TSqlParser p;
    p.SetStatementText(text);
    p.SetIsOdbcCompatible(odbc);
    p.SetAllowLocalFormats(local);
    p.InitParsing(nullptr);
    int64_t steps = 0;
    int32_t last = 0;
    while (p.TokenType() != sqltEndOfStatement) {
      if (p.TokenPos() <= last) std::abort();
      last = p.TokenPos();
      tdb_fuzz::Bound(++steps, static_cast<int64_t>(text.size()), "tokens");
      p.NextToken();
    }
  });

  tdb_fuzz::Tolerate([&] {
    TSqlParser p;
    p.SetStatementText(text);
    p.SetIsOdbcCompatible(odbc);
    p.SetAllowLocalFormats(local);
    auto condition = p.ParseCondition(nullptr);
    p.ParseEnd();
    const std::u16string sql = condition->SqlText();
    TSqlParser again;
    again.SetStatementText(sql);
    auto reparsed = again.ParseCondition(nullptr);
    again.ParseEnd();
    (void)reparsed->SqlText();
  });
  return 0;
}
