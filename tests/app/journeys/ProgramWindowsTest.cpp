// The program registers the class of every window and report template of
// its start-up list: none is missing when it starts (it refuses to start
// otherwise), so no menu command meets an unbuilt window.
#include <string>
#include <vector>

#include "app/shell/MainMenu.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

class ProgramWindows : public JourneyFixture {};

TEST_F(ProgramWindows, EveryClassOfTheStartUpListIsRegistered) {
  // From the shell's own windows up, without the test's stand-ins.
  tvl::app::Forms().Reset();
  tvl::app::Reports().Reset();
  tvl::app::RegisterProgramWindows();
  std::vector<std::string> missing;
  for (std::u16string_view name : tvl::app::Forms().Unregistered())
    missing.push_back(tvl::ui::test::Utf8(name));
  for (std::u16string_view name : tvl::app::TFormRegistry::ClassNames())
    if (tvl::app::IsReportClass(name) && !tvl::app::Reports().HasPreview(name))
      missing.push_back(tvl::ui::test::Utf8(name));
  EXPECT_TRUE(missing.empty()) << missing.front() << " and " << missing.size() - 1 << " more";
  tvl::app::Forms().SetFactory(u"TForm1", [this]() -> tvl::ui::TForm& { return *Main; });
}

}  // namespace
}  // namespace tvl_test
