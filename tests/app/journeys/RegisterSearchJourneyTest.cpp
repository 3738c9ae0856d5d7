// The registers' searches as a clerk uses them, from the main menu with the
// mouse. In the supplier, manufacturer and address-book searches the start
// of a name is typed (Hungarian letters among them, and more than the edit
// takes); the grid below shows the row found as its current row, Enter
// moves on to "Megtekint" and Enter there opens the record view on that
// row; a double click on another row of the grid opens the view on the row
// clicked. The postal-code finder takes no fifth digit of a code and finds
// a town by its start once "Település" is chosen. The maintenance-result
// search finds a motor's result and shows it in the record form. Each
// window goes quiet.
#include <QAbstractItemModel>
#include <QTableView>

#include <string>
#include <tuple>
#include <utility>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class RegisterSearchJourney : public JourneyFixture {
 protected:
  // The text the grid shows in its current row under the column of Field.
  static QString CurrentCell(const tvl::ui::TDBGrid& Grid, std::u16string_view Field) {
    const QModelIndex current = Grid.View()->currentIndex();
    if (!current.isValid()) return QStringLiteral("<no current row>");
    return Grid.View()->model()->index(current.row(), ColumnOf(Grid, Field)).data().toString();
  }
  // The row of the grid that shows Text under the column of Field, or -1.
  static int RowShowing(const tvl::ui::TDBGrid& Grid, std::u16string_view Field,
                        const QString& Text) {
    const QAbstractItemModel* model = Grid.View()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, ColumnOf(Grid, Field)).data().toString() == Text) return row;
    return -1;
  }
};

TEST_F(RegisterSearchJourney, ThePartnerFoundIsTheOneItsViewShows) {
  StoreSuppliers({u"Ábrahám Kft", u"Kovács Kft", u"Kovácsné Bt", u"Szabó Bt", u"Zöldség Kft"},
                 u"Győr");
  StoreMakers({u"ABB", u"Ganz Ábrahám", u"Ganz Árvíz", u"Siemens"});
  auto& book = T(u"Cimtar");
  for (const char16_t* name : {u"Kis Anna", u"Nagy Péter", u"Nagy Őrs", u"Török Űrsula"}) {
    book.Append();
    book.FieldByName(u"NEV").SetAsString(name);
    book.Post();
  }

  struct Case {
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Search, View, Table, Field;
    QString Typed;
    std::u16string_view Found;  // the row the text leads to
    int Width;                  // what the edit takes of a longer text
    std::u16string_view Other;  // the row double-clicked afterwards
  };
  const Case cases[] = {
      {{u"Keresés", u"Szállító"},
       u"TForm80",
       u"TForm133",
       u"Szall",
       u"SZALL",
       QStringLiteral("Kovácsn"),
       u"Kovácsné Bt",
       40,
       u"Ábrahám Kft"},
      {{u"Keresés", u"Gyártó"},
       u"TForm69",
       u"TForm71",
       u"T_Gyarto",
       u"GYART",
       QStringLiteral("Ganz Árv"),
       u"Ganz Árvíz",
       20,
       u"Siemens"},
      {{u"Címtár", u"Keresés"},
       u"TForm239",
       u"TForm236",
       u"Cimtar",
       u"NEV",
       QStringLiteral("Nagy Ő"),
       u"Nagy Őrs",
       40,
       u"Török Űrsula"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Search));
    int views = 0;
    std::u16string viewed;
    // Each showing of the record view takes its own step.
    const auto expectView = [&] {
      WhenShown(c.View, [&](TForm& view) {
        ++views;
        viewed = EditOf(view, c.Table, c.Field).Text();
        ExpectGoesQuiet();
      });
    };
    expectView();
    WhenShown(c.Search, [&](TForm& form) {
      auto& edit = Ctl<tvl::ui::TEdit>(form, u"Edit1");
      auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
      Click(edit);
      TypeText(c.Typed);
      EXPECT_EQ(T(c.Table).FieldByName(c.Field).AsString(), c.Found);
      EXPECT_EQ(CurrentCell(grid, c.Field), QString::fromStdU16String(std::u16string(c.Found)));
      Shot(form, "search-" + tvl::ui::test::Utf8(c.Search));

      // Enter leaves the text for "Megtekint", and Enter there shows the row.
      Key(Qt::Key_Return);
      EXPECT_EQ(Focused(), "BitBtn2");
      Key(Qt::Key_Return);
      EXPECT_EQ(views, 1);
      EXPECT_EQ(viewed, c.Found);

      // Another row picked in the grid with a double click.
      const int row = RowShowing(grid, c.Field, QString::fromStdU16String(std::u16string(c.Other)));
      ASSERT_GE(row, 0);
      expectView();
      tvl::ui::test::ClickCell(grid, row, ColumnOf(grid, c.Field));
      tvl::ui::test::DoubleClickGrid(grid);
      EXPECT_EQ(views, 2);
      EXPECT_EQ(viewed, c.Other);

      // A text longer than the key is cut where the key ends.
      Click(edit);
      TypeText(QString(c.Width + 5, QLatin1Char('x')));
      EXPECT_EQ(edit.Text().size(), static_cast<size_t>(c.Width));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(views, 2);
  }
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(RegisterSearchJourney, ThePostalFinderFindsACodeOrATown) {
  StorePostalCodes({{u"1011", u"Budapest", u"1"},
                    {u"6000", u"Kecskemét", u"76"},
                    {u"6001", u"Kecskemét", u"76"},
                    {u"9021", u"Győr", u"96"},
                    {u"9400", u"Sopron", u"99"},
                    {u"8200", u"Veszprém", u"88"}});
  WhenShown(u"TForm240", [&](TForm& form) {
    auto& edit = Ctl<tvl::ui::TEdit>(form, u"Edit1");
    auto& label = Ctl<tvl::ui::TLabel>(form, u"Label1");
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    EXPECT_EQ(label.Caption(), u"Ir. szám:");
    // Each choice empties the text and sets its own limit.
    struct Step {
      std::u16string_view Radio, Label;
      QString Typed;
      std::u16string_view Kept, Field, Found;
    };
    const Step steps[] = {
        {u"RadioButton1", u"Ir. szám:", QStringLiteral("60011"), u"6001", u"IRSZ", u"6001"},
        {u"RadioButton2", u"Település:", QStringLiteral("Győ"), u"Győ", u"TELEP", u"Győr"},
        {u"RadioButton1", u"Ir. szám:", QStringLiteral("94"), u"94", u"TELEP", u"Sopron"},
    };
    for (const Step& step : steps) {
      Click(Ctl<tvl::ui::TRadioButton>(form, step.Radio));
      EXPECT_EQ(label.Caption(), step.Label);
      EXPECT_EQ(edit.Text(), u"");
      Click(edit);
      TypeText(step.Typed);
      EXPECT_EQ(edit.Text(), step.Kept);
      EXPECT_EQ(T(u"Irsz").FieldByName(step.Field).AsString(), step.Found);
      EXPECT_EQ(CurrentCell(grid, step.Field),
                QString::fromStdU16String(std::u16string(step.Found)));
      if (step.Radio == u"RadioButton2") {
        Shot(form, "postal-finder");
        tvl::ui::test::Retype(edit, QStringLiteral("Ves"));
        EXPECT_EQ(T(u"Irsz").FieldByName(u"IRSZ").AsString(), u"8200");
      }
    }
    ExpectGoesQuiet();
  });
  ClickCommand({u"Címtár", u"Irányítószám keresése"});
  EXPECT_EQ(T(u"Irsz").IndexName(), u"IRSZ") << "the index chosen last stays";
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(RegisterSearchJourney, TheMaintenanceFoundShowsInTheRecordForm) {
  // Number, date and result of each maintenance; the key joins the first
  // two.
  auto& header = T(u"Karbant");
  for (const auto& [number, date, result] : {std::tuple{u"A-1", u"2024.01.10", u"Rendben"},
                                             {u"B-7", u"2024.03.05", u"Csapágycsere"},
                                             {u"Ő-3", u"2024.06.01", u"Tekercselés"}}) {
    header.Append();
    for (const auto& [field, value] :
         {std::pair<std::u16string_view, std::u16string>{u"NYSZAM", number},
          {u"KDAT", date},
          {u"NYSZPKD", std::u16string(number) + date},
          {u"EREDM", result}})
      header.FieldByName(field).SetAsString(value);
    header.Post();
  }
  header.First();
  std::u16string shown;
  WhenShown(u"TForm124", [&](TForm& record) {
    shown = EditOf(record, u"Karbant", u"NYSZAM").Text() + u"|" +
            EditOf(record, u"Karbant", u"EREDM").Text();
    Shot(record, "maintenance-search-record");
    ExpectGoesQuiet();
  });
  WhenShown(u"TForm128", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("B"));
    EXPECT_EQ(T(u"Karbant").FieldByName(u"NYSZAM").AsString(), u"B-7");
    EXPECT_EQ(CurrentCell(grid, u"NYSZAM"), QStringLiteral("B-7"));
    Press(form, tvl::ui::TNavigateBtn::nbRefresh);
    EXPECT_EQ(T(u"Karbant").FieldByName(u"NYSZAM").AsString(), u"B-7")
        << "the refresh keeps the row found";
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(shown, u"B-7|Csapágycsere");
    Shot(form, "maintenance-search");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények keresése"});
  EXPECT_EQ(shown, u"B-7|Csapágycsere");
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
