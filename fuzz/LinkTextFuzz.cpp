// Link texts "Table[columns]=Table[columns]": split, and checked as static
// links of a catalog that has no such tables. The input is the text, one
// character per byte. Nothing may crash or hang; a text that splits must
// come back the same from its four parts (names that are identifiers), and
// a refused link leaves the model without links.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplCompiler.h"

using namespace tdb;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;
  std::u16string text;
  for (size_t i = 0; i < Size; ++i)
    text += static_cast<char16_t>(Data[i]);
  static TTdbServices services(7);
  static TTdbCatalog catalog(services);
  std::u16string left, right, leftColumns, rightColumns;
  if (catalog.SplitLink(text, left, right, leftColumns, rightColumns) != 0) {
    Check(services.LastErrorCode() != 0);
  } else if (TTPlScanner::IsValidIdentifier(left) && TTPlScanner::IsValidIdentifier(right)) {
    // Braced names need not be identifiers; plain ones compose back.
    std::u16string l2, r2, lc2, rc2;
    const std::u16string again = TTdbCatalog::ComposeLink(left, right, leftColumns, rightColumns);
    Check(catalog.SplitLink(again, l2, r2, lc2, rc2) == 0);
    Check(l2 == left && r2 == right && lc2 == leftColumns && rc2 == rightColumns);
  }
  Check(catalog.AdlModel().SetStaticLink(text, false) < 0);
  Check(catalog.AdlModel().LinkCount() == 0);
  return 0;
}
