// The ":name" parameter parse over arbitrary SQL texts: two bytes make one
// UTF-16 unit. Nothing may crash or hang; the parsed text is never longer
// than the source, every parameter has a name, and parsing without creating
// parameters gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dataset/Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Sql;
  for (size_t i = 0; i + 1 < Size; i += 2)
    Sql.push_back(static_cast<char16_t>(Data[i] | Data[i + 1] << 8));
  tvl::db::TParams Created;
  const std::u16string Parsed = Created.ParseSQL(Sql, true);
  if (Parsed.size() > Sql.size()) std::abort();
  for (int32_t i = 0; i < Created.Count(); ++i)
    if (Created.Items(i)->Name().empty()) std::abort();
  tvl::db::TParams Plain;
  if (Plain.ParseSQL(Sql, false) != Parsed || Plain.Count() != 0) std::abort();
  return 0;
}
