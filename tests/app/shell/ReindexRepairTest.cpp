// The re-index and repair windows run as a user runs them, on the
// program's own tables: every line of a clean run, a failing index that
// ends its table's work, and one run per showing.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/RepairForms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace {

using namespace tvl::ui;
using tvl::app::Forms;
using tvl::ui::test::SaveScreenshot;
using tvl::ui::test::Utf8;

// Walks the form's tab order for the name and skips a control whose type is not T, so the
// reference returned is never null. When nothing matches it throws, and the message names the
// missing control.
template <class T>
T& RepairCtl(TForm& Form, std::u16string_view Name) {
  for (TControl* control : Form.TabOrderList())
    if (control->Name() == Name)
      if (auto* typed = dynamic_cast<T*>(control)) return *typed;
  throw std::runtime_error("no control " + Utf8(Name));
}

// Copies the memo's text out, so the lines can still be compared after the window has closed.
std::vector<std::u16string> MemoLines(TForm& Form) {
  auto& memo = RepairCtl<TMemo>(Form, u"Memo1");
  std::vector<std::u16string> lines;
  for (int i = 0; i < memo.LineCount(); ++i)
    lines.push_back(memo.Line(i));
  return lines;
}

class ReindexRepair : public tvl_test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    // An exception that reaches the application's handler becomes a test failure here and the run
    // goes on. ShellFixture::TearDown puts the handler back to null.
    Application().OnException = [](TComponent*, const std::exception& E) {
      ADD_FAILURE() << "unhandled: " << E.what();
    };
    // Two rows go into a lookup table before any run, so that the clean run can prove that the
    // rebuild kept them: it counts 2 and looks up the second.
    auto& motor = FData->tbl(u"T_Mtip");
    for (const char16_t* type : {u"AM 100", u"AM 112"}) {
      motor.Append();
      motor.FieldByName(u"TIP").SetAsString(type);
      motor.Post();
    }
  }

  // Shows the window, presses "Indul" and returns the memo's lines.
  std::vector<std::u16string> RunOnce(std::u16string_view Name,
                                      const std::string& Screenshot = {}) {
    std::vector<std::u16string> lines;
    // The script has to be in place before ShowModal below, which returns only once the window is
    // closed. The callback's last step is that Close, so lines is filled by the time RunOnce
    // returns it.
    Script.OnShowForm(tvl::app::TFormRegistry::InstanceName(Name), [&](TForm& Form) {
      EXPECT_EQ(RepairCtl<TLabel>(Form, u"Label2").Caption(), u"38");
      EXPECT_TRUE(MemoLines(Form).empty());
      auto& indul = RepairCtl<TButton>(Form, u"BitBtn2");
      EXPECT_TRUE(indul.Enabled());
      tvl::ui::test::ClickOn(indul);
      // The memo is read straight after the click, so the whole run has to happen inside the
      // button's handler.
      EXPECT_FALSE(indul.Enabled()) << "one run per showing";
      lines = MemoLines(Form);
      if (!Screenshot.empty()) SaveScreenshot(Form, "shell", Screenshot);
      Form.Close();
    });
    Forms().Form(Name).ShowModal();
    return lines;
  }
};

TEST_F(ReindexRepair, CleanRunsWriteEveryPairAndNoErrors) {
  struct Case {
    std::u16string_view Form;
    std::u16string_view Caption;
    size_t Items;
    std::u16string_view FirstStart;
    std::u16string_view LastSuccess;
  };
  // Items counts the entries a window works through. It fixes both the expected memo length and
  // the position of the last success line.
  const Case cases[] = {
      {u"TForm257", u"Adatállományok újraindexelése:", 26, u"Bevizsgálás afatok újraindexelése...",
       u"Segéd adattábla újraindexelése rendben megtörtént."},
      {u"TForm258", u"Adatállományok helyreállítása:", 38,
       u"Állórész tekercselési rendszer törzs helyreállítása...",
       u"13. segéd adattábla helyreállítása rendben megtörtént."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Form));
    const std::vector<std::u16string> lines =
        RunOnce(c.Form, c.Form == u"TForm257" ? "TForm257" : "TForm258");
    // Each item writes a start and a result line, then come two blank lines and the error count.
    // For 26 items that is 55 lines: the last success at index 51, blanks at 52 and 53, the count
    // at 54. For 38 items it is 79 lines.
    ASSERT_EQ(lines.size(), 2 * c.Items + 3);
    EXPECT_EQ(lines.front(), c.FirstStart);
    EXPECT_EQ(lines[2 * c.Items - 1], c.LastSuccess);
    EXPECT_EQ(lines[2 * c.Items], u"");
    EXPECT_EQ(lines[2 * c.Items + 1], u"");
    EXPECT_EQ(lines.back(), u"Fellépett hibák száma: 0");
    EXPECT_EQ(Forms().Form(c.Form).Caption(), c.Caption);
    // The rebuilt lookup table keeps its rows and finds them by its index.
    auto& types = FData->tbl(u"T_Mtip");
    EXPECT_EQ(types.RecordCount(), 2);
    EXPECT_TRUE(types.Active());
    EXPECT_TRUE(types.FindKey({tvl::db::TVariant(std::u16string(u"AM 112"))}));
    // A run has to leave all 39 tables open again, because the other windows share the same data
    // module.
    EXPECT_EQ(FData->OpenTableCount(), 39);
    // Every data file is still there, and Motor still sorts by each index.
    for (const std::string& name : tvl::app::DataFileNames())
      EXPECT_TRUE(std::filesystem::exists(DataPath(name))) << name;
    auto& motor = FData->tbl(u"Motor");
    for (const char16_t* index : {u"GYARSZ", u"NYSZAM", u"RAKTTH", u"TIPSZ"})
      EXPECT_NO_THROW(motor.SetIndexName(index)) << Utf8(index);
  }
}

TEST_F(ReindexRepair, AFailingIndexEndsItsTableAndTheRunGoesOn) {
  std::vector<std::u16string> rebuilt;
  tvl::app::TScopedMaintenanceHook hook([&](std::u16string_view Table, std::u16string_view Index) {
    // GYARSZ is recorded, NYSZAM throws before it can be, and the two indexes after it must never
    // reach the hook.
    if (Table != u"Motor") return;
    if (Index == u"NYSZAM") throw std::runtime_error("damaged");
    rebuilt.emplace_back(Index);
  });
  const std::vector<std::u16string> lines = RunOnce(u"TForm257");
  EXPECT_EQ(rebuilt, std::vector<std::u16string>{u"GYARSZ"}) << "RAKTTH and TIPSZ are skipped";
  const auto at = std::find(lines.begin(), lines.end(), u"Motor adatok újraindexelése...");
  ASSERT_NE(at, lines.end());
  // Makes sure that at[1] and at[2] exist before they are read.
  ASSERT_LT(at + 2, lines.end());
  EXPECT_EQ(at[1], u"Hiba történt a motor adatok újraindexelése közben !");
  EXPECT_EQ(at[2], u"Motor állórész tekercs adatok újraindexelése...");
  EXPECT_EQ(lines.size(), 2u * 26 + 3) << "the error line stands for the success line";
  EXPECT_EQ(lines.back(), u"Fellépett hibák száma: 1");
}

TEST_F(ReindexRepair, FailedRepairsAreCountedAndAShowingClearsTheMemo) {
  // Both tables throw, and the total must be 2, one for each table. Motor_tmp has no index file,
  // so the hook has to be called for tables without indexes too.
  tvl::app::TScopedMaintenanceHook hook([](std::u16string_view Table, std::u16string_view) {
    if (Table == u"Szall" || Table == u"Motor_tmp") throw std::runtime_error("locked");
  });
  // RunOnce itself checks that the memo is empty and the button enabled, so calling it twice
  // covers the reset between showings.
  std::vector<std::u16string> lines = RunOnce(u"TForm258");
  EXPECT_EQ(lines.back(), u"Fellépett hibák száma: 2");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      u"Hiba történt a szállító törzs helyreállítása közben !"),
            lines.end());
  // The next showing starts empty and allows one more run.
  lines = RunOnce(u"TForm258");
  EXPECT_EQ(lines.back(), u"Fellépett hibák száma: 2");
}

}  // namespace
