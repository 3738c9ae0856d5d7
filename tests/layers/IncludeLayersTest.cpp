#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/layers/LayerRules.h"

namespace tvl::layers {
namespace {

struct TCase {
  const char* File;
  const char* Text;
  std::vector<int> BreachLines;
};

TEST(IncludeLayers, ReportsTheLineOfEachBreach) {
  const TCase cases[] = {
      // The application reaches the engine only through the components.
      {"app/shell/X.cpp", "#include \"engine/access/TdbTable.h\"\n", {}},
      {"app/shell/X.cpp", "#include <string>\n#include \"engine/core/TdbError.h\"\n", {2}},
      {"app/partners/X.cpp", "#include \"engine/query/catalog/TdbCatalog.h\"\n", {1}},
      // ... but what a window area builds on it reaches through the shell.
      {"app/service/X.cpp", "#include \"platform/ui/Forms.h\"\n#include \"app/motors/M.h\"\n", {}},
      {"app/partners/X.cpp", "#include \"app/motors/M.h\"\n", {1}},
      // Calls go downwards only.
      {"engine/tables/X.cpp", "#include \"engine/core/TdbData.h\"\n", {}},
      {"engine/core/X.h", "  #  include \"engine/tables/TdbRelation.h\"\n", {1}},
      {"engine/query/remote/X.cpp", "#include \"engine/query/catalog/TdbCatalog.h\"\n", {1}},
      {"engine/query/external/X.cpp", "#include \"engine/query/sql/TdbSqlPlan.h\"\n", {}},
      {"platform/os/X.cpp", "#include \"engine/core/dwUtils.h\"\n", {1}},
      // The engine and the data-set framework never see Qt.
      {"engine/access/X.cpp", "#include <QString>\n", {1}},
      {"platform/dataset/X.cpp", "#include <vector>\n\n#include <QtCore/QDate>\n", {3}},
      {"platform/ui/X.cpp", "#include <QWidget>\n", {}},
      // Test code is no part of the product.
      {"engine/core/X.cpp", "#include \"tests/TempDir.h\"\n", {1}},
      // A file outside the product code is not checked.
      {"tools/x.cpp", "#include \"engine/core/TdbData.h\"\n", {}},
  };
  for (const TCase& c : cases) {
    std::vector<int> lines;
    for (const TBreach& b : CheckFile(c.File, c.Text))
      lines.push_back(b.Line);
    EXPECT_EQ(lines, c.BreachLines) << c.File << "\n" << c.Text;
  }
}

}  // namespace
}  // namespace tvl::layers
