// The program registers the class of every window of its start-up list (it
// refuses to start otherwise), so no command meets an unbuilt window.
#include <string>
#include <vector>

#include "app/shell/FormRegistry.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

class ProgramWindows : public JourneyFixture {};

TEST_F(ProgramWindows, EveryClassOfTheStartUpListIsRegistered) {
  // From the shell's own windows up, without the test's stand-ins.
  tvl::app::Forms().Reset();
  tvl::app::Reports().Reset();
  tvl::app::RegisterProgramWindows();
  // The main window is the start's own, registered before the others.
  tvl::app::Forms().SetFactory(u"TForm1", [this]() -> tvl::ui::TForm& { return *Main; });
  std::vector<std::string> missing;
  for (std::u16string_view name : tvl::app::Forms().Unregistered())
    missing.push_back(tvl::ui::test::Utf8(name));
  std::string names;
  for (const std::string& name : missing)
    names += " " + name;
  EXPECT_TRUE(missing.empty()) << "no class for" << names;
}

}  // namespace
}  // namespace tvl_test
