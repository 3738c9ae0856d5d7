// The registry of the program's windows: stubs built on first use, flags
// alive before, couplings through the instance name, and showing and
// active from the stack of modal forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QDialog>

#include <string>

#include "app/shell/FormRegistry.h"
#include "app/shell/MainMenu.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using tvl::app::Forms;
using tvl::app::ICountLabels;
using tvl::app::IRegNumberTarget;
using tvl::app::Reports;
using tvl::ui::Application;

class FormRegistry : public ShellFixture {
 protected:
  // Reads a label's caption or an edit box's text. A missing control, or one of another kind,
  // gives "(none)", so the comparison in the test fails with a readable value instead of an
  // exception.
  static std::u16string TextOf(tvl::ui::TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList()) {
      if (control->Name() != Name) continue;
      if (auto* label = dynamic_cast<tvl::ui::TLabel*>(control)) return label->Caption();
      if (auto* edit = dynamic_cast<tvl::ui::TEdit*>(control)) return edit->Text();
    }
    return u"(none)";
  }
};

TEST_F(FormRegistry, ListsTheStartUpOrderAndKnowsEveryWindowByEitherName) {
  const auto names = tvl::app::TFormRegistry::ClassNames();
  ASSERT_GT(names.size(), 26u);
  EXPECT_EQ(names[0], u"TForm1");
  // Positions count from zero, so index 26 has exactly 26 names before it.
  EXPECT_EQ(names[26], u"TDataModule2") << "the data module comes after 26 windows";
  EXPECT_EQ(names.back(), u"TForm258");
  for (std::u16string_view name : names) {
    const bool window = name.starts_with(u"TForm");
    EXPECT_EQ(Forms().Contains(name), window) << std::string(name.begin(), name.end());
    // Dropping the leading T turns the class name into the instance name. Classes that are no
    // windows, such as TDataModule2, must be unknown under both.
    EXPECT_EQ(Forms().Contains(name.substr(1)), window) << std::string(name.begin(), name.end());
  }
  // Neighbours of real names in the lookup's order are none.
  for (std::u16string_view name : {u"", u"T", u"Form", u"Form0", u"Form1550", u"Form15a", u"Form99",
                                   u"Form901", u"form155", u"TTForm155", u"Form259"})
    EXPECT_FALSE(Forms().Contains(name)) << std::string(name.begin(), name.end());
  EXPECT_THROW(Forms().Form(u"TForm2"), std::out_of_range);
  EXPECT_EQ(tvl::app::TFormRegistry::InstanceName(u"Tquickreport105"), u"quickreport105");
}

// A name that is none of the program's says so in the system's code page,
// not in the low bytes of its UTF-16 units ("Ő" is 0x0150, 0xD5 in 1250).
TEST_F(FormRegistry, AnUnknownNameIsReportedInTheSystemCodePage) {
  struct Case {
    const char* What;
    std::function<void()> Call;
    std::string Message;
  };
  const Case cases[] = {
      {"window", [] { Forms().Form(u"TFormŐ"); }, "no window TForm\xD5"},
      {"table", [this] { OpenData().tbl(u"Őrlő"); }, "no table \xD5rl\xF5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
      // Each accented letter has to be a single byte of code page 1250: Ő is D5 and ő is F5, so
      // "Őrlő" comes out as four bytes.
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

TEST_F(FormRegistry, AWindowIsBuiltOnFirstUseWhileItsFlagsLiveFromTheStart) {
  OpenData();
  EXPECT_FALSE(Forms().Built(u"TForm159"));
  // The flag is set under the class name and read further down under the instance name, so both
  // must lead to the same flags. Setting it must not build the window.
  Forms().Flags(u"TForm159").v_hiba = 1;
  EXPECT_FALSE(Forms().Built(u"TForm159"));
  // Asking for a coupling does not build the window either; callers get null until someone has
  // opened it and have to allow for that.
  EXPECT_EQ(Forms().Coupling<ICountLabels>(u"Form159"), nullptr);

  tvl::ui::TForm& form = Forms().Form(u"TForm159");
  EXPECT_TRUE(Forms().Built(u"Form159"));
  // Comparing addresses shows that both names give the one window and that the second call builds
  // no other.
  EXPECT_EQ(&Forms().Form(u"Form159"), &form);
  EXPECT_EQ(form.Name(), u"Form159");
  EXPECT_EQ(Forms().Flags(u"Form159").v_hiba, 1);

  ICountLabels* counts = Forms().Coupling<ICountLabels>(u"Form159");
  ASSERT_NE(counts, nullptr);
  // The coupling lets other code fill a label by its name without knowing the window's class; the
  // number 7 arrives as the text "7".
  counts->SetCountLabel(u"Label12", 7);
  EXPECT_EQ(TextOf(form, u"Label12"), u"7");

  tvl::ui::TForm& results = Forms().Form(u"TForm157");
  ASSERT_NE(Forms().Coupling<IRegNumberTarget>(u"Form157"), nullptr);
  Forms().Coupling<IRegNumberTarget>(u"Form157")->HandOverRegNumber(u"M-0042");
  EXPECT_EQ(TextOf(results, u"Edit1"), u"M-0042");

  Forms().Reset();
  EXPECT_EQ(Forms().Flags(u"Form159").v_hiba, 0);
}

// The shell's program registers its own windows only; every other class
// is the program's to register, and one left out is an error, not an empty
// window.
TEST_F(FormRegistry, AWindowOrReportNobodyRegisteredIsAProgrammingError) {
  OpenData();
  // Resetting takes away the registration under which the test above could open TForm159, while
  // TForm257, which the shell registers itself, stays known.
  Forms().Reset();
  Reports().Reset();
  const std::vector<std::u16string_view> missing = Forms().Unregistered();
  EXPECT_NE(std::find(missing.begin(), missing.end(), u"TForm159"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), u"TForm257"), missing.end())
      << "the shell registers its maintenance runs";
  EXPECT_THROW(Forms().Form(u"TForm159"), std::logic_error);
  // The failed call must leave nothing behind that would count as a built window.
  EXPECT_FALSE(Forms().Built(u"TForm159"));
  EXPECT_FALSE(Reports().HasPreview(u"Tquickreport105"));
  EXPECT_THROW(Reports().Preview(u"Tquickreport105"), std::logic_error);
}

TEST_F(FormRegistry, ShowingAndActiveFollowTheModalStack) {
  OpenData();
  tvl::ui::TForm& lower = Forms().Form(u"TForm162");
  tvl::ui::TForm& upper = Forms().Form(u"TForm158");
  EXPECT_FALSE(Forms().Showing(u"Form162"));
  // An unknown name is simply not showing here, whereas Form throws for it.
  EXPECT_FALSE(Forms().Showing(u"Form999"));
  // Set by the innermost step. Without it the test would pass even if the upper window never
  // opened and the expectations inside never ran.
  bool checked = false;
  Script.OnShowForm(u"Form162", [&](tvl::ui::TForm&) {
    tvl::ui::test::Later([&] {
      EXPECT_TRUE(Forms().Showing(u"Form162"));
      EXPECT_TRUE(Forms().Active(u"Form162"));
      // This call returns only after the upper window has closed itself, so the lower one closes
      // last and the stack empties from the top.
      upper.ShowModal();
      lower.Close();
    });
  });
  Script.OnShowForm(u"Form158", [&](tvl::ui::TForm&) {
    tvl::ui::test::Later([&] {
      EXPECT_TRUE(Forms().Showing(u"Form162"));
      EXPECT_FALSE(Forms().Active(u"Form162")) << "another window is on top";
      EXPECT_TRUE(Forms().Active(u"Form158"));
      checked = true;
      upper.Close();
    });
  });
  lower.ShowModal();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(Forms().Showing(u"Form162"));
  EXPECT_FALSE(Forms().Showing(u"Form158"));
}

}  // namespace
}  // namespace tvl_test
