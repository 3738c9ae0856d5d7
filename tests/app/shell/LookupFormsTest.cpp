// The lookup tables' windows driven as a user does: the maintenance
// dialogs, the duplicate lists, the chooser and the printed lists, on the
// program's own empty tables.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTest>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/LookupForms.h"
#include "engine/access/TdbQuery.h"
#include "platform/report/Report.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace {

using namespace tvl::ui;
using tvl::app::Forms;
using tvl::app::LookupTables;
using tvl::app::TLookupDesc;
using tvl::ui::test::ClickCell;
using tvl::ui::test::ClickOn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::PickFromList;
using tvl::ui::test::Press;
using tvl::ui::test::Retype;
using tvl::ui::test::SaveScreenshot;
using tvl::ui::test::TypeText;

// Finds a control by name and type together. One of another type is passed over, and if none fits,
// the exception names what was looked for.
template <class T>
T& LookupCtl(TForm& Form, std::u16string_view Name) {
  for (TControl* control : Form.TabOrderList())
    if (control->Name() == Name)
      if (auto* typed = dynamic_cast<T*>(control)) return *typed;
  throw std::runtime_error("no control " + tvl::ui::test::Utf8(Name));
}

std::u16string Label2(TForm& Form) {
  return LookupCtl<TLabel>(Form, u"Label2").Caption();
}

// Opens the program's tables for each test and offers three ways to them: Store writes through the
// data module's shared table, Stored reads through a separate query, and ShowAndRun drives a
// window while it is modal.
class LookupFixture : public tvl_test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    // An exception that reaches the application's handler fails the test, since no step in these
    // tests is meant to raise one.
    Application().OnException = [](TComponent*, const std::exception& E) {
      ADD_FAILURE() << "unhandled: " << E.what();
    };
  }

  tdb::components::TTdbTable& Table(const TLookupDesc& Desc) { return FData->tbl(Desc.Table); }

  // Values are added to those already there, repeats included, and the shared table is left on the
  // last one added. A dialog shown afterwards starts from that position.
  void Store(const TLookupDesc& Desc, const std::vector<std::u16string>& Values) {
    auto& table = Table(Desc);
    for (const std::u16string& value : Values) {
      table.Append();
      table.FieldByName(Desc.Field).SetAsString(value);
      table.Post();
    }
  }

  // The stored values read afresh through a query of their own, sorted.
  std::vector<std::u16string> Stored(const TLookupDesc& Desc) {
    // A query of its own sees what was posted, whatever row or unfinished edit the shared table is
    // on, and does not move that table.
    tdb::components::TTdbQuery query(nullptr);
    query.SetDatabaseName(u"TdbDatabase1");
    query.SetSQL(u"SELECT " + std::u16string(Desc.Field) + u" FROM " + std::u16string(Desc.Table) +
                 u" ORDER BY " + std::u16string(Desc.Field));
    query.Open();
    std::vector<std::u16string> values;
    for (query.First(); !query.Eof(); query.Next())
      values.push_back(query.Fields().Fields(0)->AsString());
    query.Close();
    return values;
  }

  // Shows Name modally and runs Action from its event loop once it shows;
  // Action closes it.
  void ShowAndRun(std::u16string_view Name, TUiScript::FormAction Action) {
    // A failed assertion leaves the action early: the form still closes.
    Script.OnShowForm(tvl::app::TFormRegistry::InstanceName(Name),
                      [Action = std::move(Action)](TForm& Form) {
                        // The window is made the active one first, because the tests send keys to
                        // whichever widget has the focus.
                        QApplication::setActiveWindow(Form.Dialog());
                        // Action is copied into the deferred call, which runs after this callback
                        // has returned.
                        tvl::ui::test::Later([&Form, Action] {
                          Action(Form);
                          if (Form.Showing()) Form.Close();
                        });
                      });
    // Returns only once the window is closed, so actions may hold the test's local variables by
    // reference.
    Forms().Form(Name).ShowModal();
  }
  static TDBNavigator& Navigator(TForm& Form) {
    return LookupCtl<TDBNavigator>(Form, u"DBNavigator1");
  }

  // The first entry is the motor type table. Several tests depend on that choice through fixed
  // names: T_Mtip and TIP in the INSERT, TForm3 for the dialog and List91 for the printed list.
  const TLookupDesc& MotorTypes() { return LookupTables()[0]; }
};

// ---- maintenance dialogs ------------------------------------------------

class LookupDialogs : public LookupFixture {};

TEST_F(LookupDialogs, EveryDialogOpensOnItsEmptyTableWithItsLayout) {
  for (const TLookupDesc& desc : LookupTables()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.DialogClass));
    // Shows that the action ran at all; otherwise a dialog that never opened would pass without a
    // single check of its contents.
    bool shown = false;
    ShowAndRun(desc.DialogClass, [&](TForm& Form) {
      shown = true;
      EXPECT_EQ(Form.Caption(), desc.DialogCaption);
      EXPECT_EQ(Label2(Form), u"0");
      EXPECT_EQ(LookupCtl<TLabel>(Form, u"Label1").Caption(), u"Tárolva");
      auto& navigator = LookupCtl<TDBNavigator>(Form, u"DBNavigator1");
      // The navigator's own question is switched off because the data module asks before a delete;
      // with both on, the user would be asked twice.
      EXPECT_FALSE(navigator.ConfirmDelete());
      for (int b = 0; b <= static_cast<int>(TNavigateBtn::nbRefresh); ++b)
        EXPECT_TRUE(navigator.ButtonVisible(static_cast<TNavigateBtn>(b)));
      EXPECT_EQ(navigator.ButtonHint(TNavigateBtn::nbPost), u"Tárolás|Tárolás !");
      EXPECT_EQ(navigator.ButtonHint(TNavigateBtn::nbRefresh), u"Frissítés|Frissítés !");
      auto& grid = LookupCtl<TDBGrid>(Form, u"DBGrid1");
      ASSERT_EQ(grid.ColumnCount(), 1);
      EXPECT_EQ(grid.Column(0).FieldName(), desc.Field);
      EXPECT_EQ(grid.Column(0).Title(), desc.Title);
      EXPECT_FALSE(grid.ReadOnly());
      auto& close = LookupCtl<TButton>(Form, u"BitBtn1");
      EXPECT_EQ(close.Caption(), u"Befejezés");
      ExpectGoesQuiet();
      ClickOn(close);
    });
    EXPECT_TRUE(shown);
    EXPECT_FALSE(Forms().Showing(desc.DialogClass));
  }
}

TEST_F(LookupDialogs, ShowingCountsWithoutMovingAndRefreshRecounts) {
  const TLookupDesc& desc = MotorTypes();
  Store(desc, {u"AM 100", u"AM 112", u"AM 132"});
  auto& table = Table(desc);
  // Leaves the table away from its first row, so that a count made by walking through the table
  // without going back would be noticed.
  table.Last();
  const std::u16string current = table.FieldByName(desc.Field).AsString();

  ShowAndRun(desc.DialogClass, [&](TForm& Form) {
    EXPECT_EQ(Label2(Form), u"3");
    EXPECT_EQ(table.FieldByName(desc.Field).AsString(), current) << "showing moved the table";
    // Another workstation adds a value; the refresh button counts it.
    tdb::components::TTdbQuery insert(nullptr);
    // The row goes in past the shared table, so the dialog still counts three until the refresh
    // button makes it four.
    insert.SetDatabaseName(u"TdbDatabase1");
    insert.SetSQL(u"INSERT INTO T_Mtip (TIP) VALUES ('AM 160')");
    insert.ExecSQL();
    Press(Navigator(Form), TNavigateBtn::nbRefresh);
    EXPECT_EQ(Label2(Form), u"4");
    EXPECT_TRUE(SaveScreenshot(Form, "shell", "TForm3"));
    ExpectGoesQuiet();
    Form.Close();
  });
}

TEST_F(LookupDialogs, NavigatorAddsChangesAndDeletesValues) {
  const TLookupDesc& desc = MotorTypes();
  Store(desc, {u"B 90"});
  ShowAndRun(desc.DialogClass, [&](TForm& Form) {
    auto& navigator = Navigator(Form);
    auto& grid = LookupCtl<TDBGrid>(Form, u"DBGrid1");

    // "+" puts the focus into the new row's cell: the value is typed there.
    Press(navigator, TNavigateBtn::nbInsert);
    // There is no click on the grid before the typing, so the text reaches the new row only if the
    // insert button has moved the focus there.
    TypeText(QStringLiteral("Ágas 71"));
    Press(navigator, TNavigateBtn::nbPost);
    EXPECT_EQ(Stored(desc), (std::vector<std::u16string>{u"Ágas 71", u"B 90"}));

    // The data module publishes the count through the dialog's label.
    auto* labels = Forms().Coupling<tvl::app::ICountLabels>(desc.DialogClass);
    ASSERT_NE(labels, nullptr);
    // Plays the data module's part: the count is handed over through the coupling and must show in
    // the dialog's own label.
    labels->SetCountLabel(u"Label2", Table(desc).RecordCount());
    EXPECT_EQ(Label2(Form), u"2");

    // Any text goes, an empty one included.
    Press(navigator, TNavigateBtn::nbFirst);
    // The first row holds "Ágas 71", which sorts before "B 90"; this is the value erased next.
    ClickCell(grid, grid.Row());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);  // opens the cell, text selected
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    Press(navigator, TNavigateBtn::nbPost);
    EXPECT_EQ(Stored(desc), (std::vector<std::u16string>{u"", u"B 90"}));

    // The dialog asks nothing itself before a delete: the one question is
    // the data module's.
    Script.QueueAnswer(IDYES);
    // The last row is "B 90", so the delete must leave only the row with the empty text.
    Press(navigator, TNavigateBtn::nbLast);
    Press(navigator, TNavigateBtn::nbDelete);
    ASSERT_EQ(Script.Boxes().size(), 1u);
    EXPECT_EQ(Script.Boxes()[0].Text, u"Biztosan törölhető ?");
    EXPECT_EQ(Stored(desc), (std::vector<std::u16string>{u""}));
    ExpectGoesQuiet();
    Form.Close();
  });
}

// ---- duplicate lists ----------------------------------------------------

class DuplicateLists : public LookupFixture {};

TEST_F(DuplicateLists, EveryListIsEmptyWithoutRepeats) {
  for (const TLookupDesc& desc : LookupTables()) {
    SCOPED_TRACE(tvl::ui::test::Utf8(desc.DuplicateClass));
    // Two different values are stored first, so the list is empty because nothing repeats and not
    // because the table is empty.
    Store(desc, {u"egy", u"kettő"});
    ShowAndRun(desc.DuplicateClass, [&](TForm& Form) {
      EXPECT_EQ(Form.Caption(), desc.DuplicateCaption);
      EXPECT_EQ(LookupCtl<TLabel>(Form, u"Label1").Caption(), desc.DuplicateLabel);
      EXPECT_EQ(Label2(Form), u"0");
      EXPECT_EQ(LookupCtl<TDBGrid>(Form, u"DBGrid1").RowCount(), 0);
      ExpectGoesQuiet();
      ClickOn(LookupCtl<TButton>(Form, u"BitBtn1"));
    });
  }
}

TEST_F(DuplicateLists, RepeatedValueShowsOnceWithItsCountAndRerunsOnEveryShow) {
  const TLookupDesc& desc = MotorTypes();
  Store(desc, {u"A", u"A", u"B"});
  ShowAndRun(desc.DuplicateClass, [&](TForm& Form) {
    auto& grid = LookupCtl<TDBGrid>(Form, u"DBGrid1");
    ASSERT_EQ(grid.ColumnCount(), 2);
    EXPECT_EQ(grid.Column(0).Title(), u"Motor típus");
    EXPECT_EQ(grid.Column(1).Title(), u"Tárolva");
    EXPECT_EQ(grid.Column(1).Alignment(), TAlignment::taCenter);
    EXPECT_TRUE(grid.ReadOnly());
    // Three rows are stored but the grid has one: A occurs twice and is listed with its count,
    // while B occurs once and is left out. Label2 counts the repeated values, not the stored rows,
    // and so reads 1.
    ASSERT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.CellText(0, 0), u"A");
    EXPECT_EQ(grid.CellText(0, 1), u"2");
    EXPECT_EQ(Label2(Form), u"1");
    EXPECT_TRUE(SaveScreenshot(Form, "shell", "TForm85"));
    ExpectGoesQuiet();
    Form.Close();
  });

  // These join the B stored before, which makes three of them, so B now stands in the second row
  // after A with its two. The window exists already, so the new figures appear only if showing it
  // runs the query again.
  Store(desc, {u"B", u"B"});
  ShowAndRun(desc.DuplicateClass, [&](TForm& Form) {
    auto& grid = LookupCtl<TDBGrid>(Form, u"DBGrid1");
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.CellText(1, 0), u"B");
    EXPECT_EQ(grid.CellText(1, 1), u"3");
    EXPECT_EQ(Label2(Form), u"2");
    Form.Close();
  });
}

// ---- chooser ------------------------------------------------------------

class LookupChooser : public LookupFixture {};

TEST_F(LookupChooser, OpensOnlyExactItemsAndStaysOpen) {
  bool opened = false;
  // Form9 is the capacitor type dialog, opened by the chooser further down. The action closes it
  // at once and notes that the chooser was still showing beneath it.
  Script.OnShowForm(u"Form9", [&](TForm& Form) {
    opened = true;
    EXPECT_EQ(Form.Caption(), u"Kondenzátor típus adatok karbantartása:");
    EXPECT_TRUE(Forms().Showing(u"TForm39"));
    Form.Close();
  });
  // One answer for each of the two names that are refused below; the exact name needs none.
  Script.QueueAnswer(IDOK);
  Script.QueueAnswer(IDOK);
  ShowAndRun(u"TForm39", [&](TForm& Form) {
    EXPECT_EQ(Form.Caption(), u" Törzsadat karbantartás:");
    auto& combo = LookupCtl<TComboBox>(Form, u"ComboBox1");
    ASSERT_EQ(combo.ItemCount(), 12);
    EXPECT_EQ(combo.Item(10), u"Gyártó");
    EXPECT_EQ(combo.Item(11), u"Szállító");
    EXPECT_EQ(combo.Text(), u"Motor típus");
    auto& run = LookupCtl<TButton>(Form, u"BitBtn2");

    // The names are matched whole, accents and letter case included. The
    // box completes a typed beginning from its items, so the small letter is
    // typed over the completed name's first one.
    Retype(combo, u"Kondenzator tipus");
    ClickOn(run);
    Retype(combo, u"motor");
    // Home and then Shift with Right select just the first letter, so the typed "m" replaces it
    // and the rest of the completed name stays. The text then differs from the item only in the
    // case of that letter.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::ShiftModifier);
    TypeText(QStringLiteral("m"));
    EXPECT_EQ(combo.Text(), u"motor típus");
    ClickOn(run);
    ASSERT_EQ(Script.Boxes().size(), 2u);
    for (const auto& box : Script.Boxes()) {
      EXPECT_EQ(box.Text, u"Hibás eljárást adott meg !!!");
      EXPECT_EQ(box.Caption, u"Hiba történt:");
    }
    // TForm3 is the motor type dialog. It must not even have been built, since "motor típus" was
    // refused.
    EXPECT_FALSE(Forms().Built(u"TForm3"));

    Retype(combo, u"Kondenzátor típus");
    ClickOn(run);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Form.Showing()) << "the chooser closed with the opened window";
    EXPECT_TRUE(SaveScreenshot(Form, "shell", "TForm39"));
    ExpectGoesQuiet();
    ClickOn(LookupCtl<TButton>(Form, u"BitBtn1"));
  });
  EXPECT_FALSE(Forms().Showing(u"TForm39"));
}

TEST_F(LookupChooser, PartnerItemsOpenTheirWindowsAndTheFirstItemComesBack) {
  std::vector<std::u16string> opened;
  // Both windows close as soon as they show and leave their names behind, so the order of opening
  // can be checked after the chooser has closed.
  for (std::u16string_view form : {u"Form29", u"Form33"})
    Script.OnShowForm(form, [&opened](TForm& Form) {
      opened.push_back(Form.Name());
      Form.Close();
    });
  ShowAndRun(u"TForm39", [&](TForm& Form) {
    auto* combo = static_cast<QComboBox*>(LookupCtl<TComboBox>(Form, u"ComboBox1").Handle());
    auto& run = LookupCtl<TButton>(Form, u"BitBtn2");
    // Item 11 is Szállító and opens Form29, item 10 is Gyártó and opens Form33. Running them last
    // first tells the two apart by the order of the names.
    PickFromList(combo, 11);
    ClickOn(run);
    PickFromList(combo, 10);
    ClickOn(run);
    // Picked but not run: it opens nothing, so two names are expected, and it leaves the box off
    // its first item. The next show then proves that the first item is put back.
    PickFromList(combo, 11);
    ClickOn(LookupCtl<TButton>(Form, u"BitBtn1"));
  });
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"Form29", u"Form33"}));
  ShowAndRun(u"TForm39", [&](TForm& Form) {
    EXPECT_EQ(LookupCtl<TComboBox>(Form, u"ComboBox1").Text(), u"Motor típus");
    Form.Close();
  });
}

// ---- printed lists ------------------------------------------------------

class LookupLists : public LookupFixture {};

TEST_F(LookupLists, ListPrintsTitleLabelAndValuesInIndexOrder) {
  const TLookupDesc& desc = MotorTypes();
  // Stored out of order on purpose, so the order A, B, C in the print cannot come from the order
  // of entry.
  Store(desc, {u"C 200", u"A 100", u"B 150"});
  auto report = tvl::app::MakeLookupList(91);
  EXPECT_EQ(report->Name(), u"List91");
  EXPECT_EQ(report->Page.LeftMargin, 10);
  EXPECT_EQ(report->Page.Width, 210);
  // The three values fit on a single page, which is also why "1. oldal" is the last text looked
  // for.
  EXPECT_EQ(report->Prepare(), 1);
  const std::string pdf = DataPath("List91.pdf");
  report->ExportToPdf(pdf);
  EXPECT_GT(std::filesystem::file_size(pdf), 0u);
  const std::string xml = DataPath("List91.xml");
  report->ExportToXml(xml);
  std::stringstream text;
  text << std::ifstream(xml).rdbuf();
  const std::string dump = text.str();
  size_t at = 0;
  for (const char* expected : {"Motor típus törzs adatainak listája", "Motor típus:", "A 100",
                               "B 150", "C 200", "1. oldal"}) {
    // Each search starts where the previous text was found, which checks the order as well as the
    // presence. The colon keeps "Motor típus:" from matching the title, which begins with the same
    // words. A missing text leaves the position alone, so the others are still looked for.
    const size_t found = dump.find(expected, at);
    EXPECT_NE(found, std::string::npos) << expected << " missing or out of order";
    if (found != std::string::npos) at = found;
  }
  report->SavePageImage(1, std::string(TDB_SCREENSHOT_DIR) + "/shell/List91-p1.png");
  // A number that belongs to no lookup list is refused with an exception; the caller gets no empty
  // report.
  EXPECT_THROW(tvl::app::MakeLookupList(101), std::out_of_range);
}

}  // namespace
