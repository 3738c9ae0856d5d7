// The filter dialogs of the partner and invoice registers: their labels and
// the invoice totals written as typed, composing on entering a row control,
// the condition set on each register's table and the count labels each
// dialog refreshes.
#include "app/shell/FilterComposer.h"
#include "tests/app/partners/BrowseFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;

// Drives the filter dialogs over tables that hold two rows each, so that a condition matching one
// row is told apart from one matching both or none. The tests work inside WhileShown callbacks. An
// answer to a message box is queued before the action that raises it, and TakeBoxes then hands
// over the texts and empties the list, so each check sees only the boxes since the last one.
class RegisterFilters : public BrowseFixture {
 protected:
  void SetUp() override {
    BrowseFixture::SetUp();
    // The totals lie on either side of the limits used in the cases: gross 12700 against 254 for
    // the limit 10000, net 10000 against 200 for the limit 500. Changing these amounts changes the
    // expected counts.
    AddInvoice(u"Kovács Kft", u"A1", {{u"Csapágy", 10000, 27, 2700, 12700}});
    AddInvoice(u"Szabó Bt", u"B2", {{u"Ék", 200, 27, 54, 254}});
    for (auto [maker, country] :
         {std::pair{u"ABB", u"Svédország"}, std::pair{u"Siemens", u"Németország"}}) {
      auto& makers = Table(u"T_Gyarto");
      makers.Append();
      makers.FieldByName(u"GYART").SetAsString(maker);
      makers.FieldByName(u"ORSZ").SetAsString(country);
      makers.Post();
    }
    for (auto [name, town] : {std::pair{u"Nagy Péter", u"Győr"}, std::pair{u"Kis Anna", u"Pécs"}}) {
      auto& book = Table(u"Cimtar");
      book.Append();
      book.FieldByName(u"NEV").SetAsString(name);
      book.FieldByName(u"TELEP").SetAsString(town);
      book.Post();
    }
  }
  std::u16string Memo(TForm& Dialog) { return Get<tvl::ui::TMemo>(Dialog, u"Memo1").Text(); }
};

TEST_F(RegisterFilters, InvoiceRowsComposeWithTotalsAsTyped) {
  struct Case {
    const char* Name;
    // A row is label, operator, value and connective. The memo puts the connective at the end of
    // its own row's line and breaks the line after it, so the last row, with a blank connective,
    // ends in a space.
    std::vector<std::vector<std::u16string>> Rows;
    std::u16string_view Memo;
    int Count;  // -1: refused
  };
  // Totals go in unquoted, so an empty value leaves "SUMAFA >  ", which is refused. A label that
  // is no column is quoted like a value: 'Vevő' = 'X' compares two constants, is accepted and
  // matches no invoice.
  const Case cases[] = {
      {"total unquoted", {{u"Bruttó összesen", u">", u"10000", u""}}, u"SUMBR > 10000 ", 1},
      {"total and text",
       {{u"Nettó összesen", u"<", u"500", u"And"}, {u"Számla szám", u"=", u"B2", u""}},
       u"SUMNETT < 500 And\r\nSZLASZ = 'B2' ",
       1},
      {"text date in quotes",
       {{u"Számla kelte", u"=", u"2026.03.01", u""}},
       u"SZLAKELET = '2026.03.01' ",
       2},
      {"empty total value", {{u"Áfa összesen", u">", u"", u""}}, u"SUMAFA >  ", -1},
      {"apostrophe doubled",
       {{u"Szállító", u"=", u"O'Brien Kft", u""}},
       u"SZALL = 'O''Brien Kft' ",
       0},
      {"unknown label", {{u"Vevő", u"=", u"X", u""}}, u"'Vevő' = 'X' ", 0},
      {"Xor",
       {{u"Szállító", u"=", u"Szabó Bt", u"Xor"}, {u"Számla szám", u"=", u"A1", u""}},
       u"SZALL = 'Szabó Bt' Xor\r\nSZLASZ = 'A1' ",
       -1},
  };
  TForm& dialog = Form(u"TForm164");
  WhileShown(dialog, [&] {
    EXPECT_EQ(Label(dialog, u"Label2"), u"Kikapcsolva");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      // The dialog stays open through all the cases, so the rows of the previous case are cleared
      // first.
      Click(dialog, u"BitBtn3");
      if (c.Count < 0) AnswerOk();
      SetFilter(dialog, c.Rows);
      EXPECT_EQ(Memo(dialog), c.Memo);
      auto& invoices = Table(u"Szamla");
      if (c.Count < 0) {
        EXPECT_THAT(TakeBoxes(), ElementsAre("Szűrő beállítása: Hibás a szűrési feltétel !!!"));
        EXPECT_FALSE(invoices.Filtered());
        // A refused condition leaves the table unfiltered, with both invoices in sight.
        EXPECT_EQ(invoices.RecordCount(), 2);
      } else {
        EXPECT_THAT(TakeBoxes(), IsEmpty());
        EXPECT_EQ(Label(dialog, u"Label2"), u"Bekapcsolva");
        EXPECT_EQ(invoices.RecordCount(), c.Count);
      }
    }
    Click(dialog, u"BitBtn3");
    // The last case was refused and left the filter off. A valid one is set here so that the
    // clearing below has something to switch off.
    SetFilter(dialog, {{u"Bruttó összesen", u">", u"10000", u""}});
    tvl::ui::test::SaveScreenshot(dialog, "partners", "TForm164");
    // "Alaphelyzet" clears the rows; setting then stores the empty
    // condition switched off.
    Click(dialog, u"BitBtn3");
    EXPECT_EQ(Memo(dialog), u"");
    Click(dialog, u"BitBtn2");
    EXPECT_EQ(Label(dialog, u"Label2"), u"Kikapcsolva");
    EXPECT_FALSE(Table(u"Szamla").Filtered());
    EXPECT_EQ(Table(u"Szamla").Filter(), u"");
  });
}

TEST_F(RegisterFilters, EnteringARowControlComposesToo) {
  TForm& dialog = Form(u"TForm112");
  WhileShown(dialog, [&] {
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(dialog, u"ComboBox1"), u"Település");
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(dialog, u"ComboBox2"), u"=");
    // Entering the value box composes the row as it stands; typing does not.
    Type(dialog, u"Edit1", u"Győr");
    EXPECT_EQ(Memo(dialog), u"TELEP = '' ");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Makes sure that the focus went to the connective box, as it is the entering of that box
    // which composes the row again with the value now typed.
    ASSERT_TRUE(tvl::ui::test::HasFocusIn(Get<tvl::ui::TControl>(dialog, u"ComboBox3")));
    EXPECT_EQ(Memo(dialog), u"TELEP = 'Győr' ");
  });
}

// Each dialog filters its own table and writes the count labels of the
// register's view and grid while they show; the address-book grid keeps
// its count.
TEST_F(RegisterFilters, EachDialogFiltersItsTableAndRefreshesItsCounts) {
  struct Case {
    std::u16string_view Dialog, Table, Grid, View;
    std::vector<std::u16string> Row;
    std::u16string_view Condition;
    std::u16string_view GridCount;
  };
  const Case cases[] = {
      {u"TForm112",
       u"Szall",
       u"TForm135",
       u"TForm133",
       {u"Szállító", u"=", u"Szabó Bt", u""},
       u"SZALL = 'Szabó Bt'",
       u"1"},
      {u"TForm113",
       u"T_Gyarto",
       u"TForm136",
       u"TForm71",
       {u"Ország", u"=", u"Németország", u""},
       u"ORSZ = 'Németország'",
       u"1"},
      {u"TForm241",
       u"Cimtar",
       u"TForm238",
       u"TForm236",
       {u"Település", u"=", u"Győr", u""},
       u"TELEP = 'Győr'",
       u"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Dialog));
    TForm& grid = Form(c.Grid);
    TForm& view = Form(c.View);
    TForm& dialog = Form(c.Dialog);
    // The labels are read while the windows are open and compared after they have closed.
    std::u16string gridCount, viewCount;
    WhileShown(grid, [&] {
      EXPECT_EQ(Label(grid, u"Label2"), u"2");
      // Each callback is registered before the click that opens its window: the grid's button
      // opens the view, whose callback prepares the dialog and then opens it.
      OnShown(view.Name(), [&] {
        OnShown(dialog.Name(), [&] { SetFilter(dialog, {c.Row}); });
        Click(view, u"SpeedButton1");
        viewCount = Label(view, u"Label2");
      });
      Click(grid, u"BitBtn2");
      gridCount = Label(grid, u"Label2");
    });
    EXPECT_EQ(viewCount, u"1");
    EXPECT_EQ(gridCount, c.GridCount);
    // The table's condition has no trailing space, unlike the memo text.
    EXPECT_EQ(Table(c.Table).Filter(), c.Condition);
    EXPECT_TRUE(Table(c.Table).Filtered());
    EXPECT_EQ(Table(c.Table).RecordCount(), 1);
  }
  // The invoice dialog writes the invoice view's and grid's counts.
  TForm& grid = Form(u"TForm148");
  WhileShown(grid, [&] {
    TForm& dialog = Form(u"TForm164");
    OnShown(dialog.Name(), [&] {
      SetFilter(dialog, {{u"Szállító", u"=", u"Kovács Kft", u""}});
      EXPECT_EQ(Label(grid, u"Label2"), u"1") << "written by the dialog itself";
    });
    Click(grid, u"SpeedButton1");
  });
  EXPECT_THAT(TakeBoxes(), IsEmpty());
}

}  // namespace
}  // namespace tvl_test
