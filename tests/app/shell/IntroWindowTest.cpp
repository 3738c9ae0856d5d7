// The intro window with the workstation's facts injected: every value's
// text, the system-information button and the two links.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/IntroForm.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace {

using namespace tvl::ui;
using tvl::app::Forms;
using tvl::app::TSystemFacts;
using tvl::ui::test::SaveScreenshot;
using tvl::ui::test::Utf8;

// Finds a control by name and type together; one with the right name but another type is passed
// over and ends in the exception. The links are asked for as TButton although their names begin
// with Label.
template <class T>
T& IntroCtl(TForm& Form, std::u16string_view Name) {
  for (TControl* control : Form.TabOrderList())
    if (control->Name() == Name)
      if (auto* typed = dynamic_cast<T*>(control)) return *typed;
  throw std::runtime_error("no control " + Utf8(Name));
}

class IntroWindow : public tvl_test::ShellFixture {
 protected:
  void Show(TUiScript::FormAction Action) {
    Script.OnShowForm(u"Form102", [Action = std::move(Action)](TForm& Form) {
      Action(Form);
      // The action may already have closed the window, as the click on BitBtn1 is meant to.
      // Otherwise it is closed here, so that ShowModal can return.
      if (Form.Showing()) Form.Close();
    });
    Forms().Form(u"TForm102").ShowModal();
  }

  // The memory is given in bytes and shown in KB: 16654336 times 1024 bytes appears as 16 654 336
  // with no-break spaces between the groups. The clock's 2394.374 is cut to two decimals with a
  // comma.
  TSystemFacts FFacts{u"Linux", u"6.1.0-18-amd64", 6, 85, 2394.374, 16'654'336ull * 1024, 37};
  std::string FInfoProgram = "/usr/bin/hardinfo";
  std::vector<std::string> FOpened;
  // The services read the members through this when they are called, so a test can change the
  // facts between two shows. Declared last, they are destroyed before the members they use.
  tvl::app::TScopedIntroServices FServices{{[this] { return FFacts; },
                                            [this] { return FInfoProgram; },
                                            [this](std::string_view Target) {
                                              // The target is only noted down; no program, mail or
                                              // page is opened by the test.
                                              FOpened.emplace_back(Target);
                                              return true;
                                            }}};
};

TEST_F(IntroWindow, ShowsTheInjectedFactsAndOpensTheLinks) {
  Show([&](TForm& Form) {
    EXPECT_EQ(Form.Caption(), u" Bemutatkozás:");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label12").Caption(), u"Linux  (6.1.0-18-amd64)");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label13").Caption(), u"6  Rev. 85");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label14").Caption(), u"2394,37 MHz");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label15").Caption(), u"16\u00a0654\u00a0336 KB");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label16").Caption(), u"37 %");
    auto& info = IntroCtl<TButton>(Form, u"BitBtn2");
    EXPECT_EQ(info.Caption(), u"Rendszerinfó");
    EXPECT_TRUE(info.Enabled());
    SaveScreenshot(Form, "shell", "TForm102");
    tvl::ui::test::ClickOn(info);
    tvl::ui::test::ClickOn(IntroCtl<TButton>(Form, u"Label6"));
    tvl::ui::test::ClickOn(IntroCtl<TButton>(Form, u"Label18"));
    tvl::ui::test::ClickOn(IntroCtl<TButton>(Form, u"BitBtn1"));
  });
  // The entries stand in the order of the clicks, and the closing button adds none.
  EXPECT_EQ(FOpened,
            (std::vector<std::string>{"/usr/bin/hardinfo", std::string(tvl::app::kSupplierMail),
                                      std::string(tvl::app::kSupplierWeb)}));
}

TEST_F(IntroWindow, FiguresAreReadAfreshAndTheInfoButtonNeedsItsProgram) {
  // The first show builds the window with the fixture's facts. The second must display the changed
  // ones, which fails if they are read only when the window is built.
  Show([](TForm&) {});
  FFacts = {u"", u"5.10", 0, 0, 0, 999ull * 1024, 0};
  FInfoProgram.clear();
  Show([&](TForm& Form) {
    // An empty system name leaves just the two spaces that stand before the release.
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label12").Caption(), u"  (5.10)");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label15").Caption(), u"999 KB");
    EXPECT_EQ(IntroCtl<TLabel>(Form, u"Label16").Caption(), u"0 %");
    EXPECT_FALSE(IntroCtl<TButton>(Form, u"BitBtn2").Enabled());
  });
}

TEST_F(IntroWindow, TheSystemsOwnFactsAreRead) {
  const TSystemFacts facts = tvl::app::ReadSystemFacts();
  EXPECT_EQ(facts.SystemName, u"Linux");
  EXPECT_FALSE(facts.KernelRelease.empty());
  // These are the figures of the machine running the test, so only their limits can be checked.
  EXPECT_GT(facts.TotalMemoryBytes, 0u);
  EXPECT_GE(facts.MemoryLoad, 0);
  EXPECT_LE(facts.MemoryLoad, 100);
}

}  // namespace
