// An editable grid under a navigator, as the lookup-table windows have it:
// what is typed into a cell reaches the stored row when the post button is
// clicked or the grid moves on, and never when the edit is cancelled nor
// when the row refuses it (the cell editor then drops the keystroke); the
// insert button puts the focus into the new row; a grid opened over a data
// set shows the current row with the rows before it; and the window then
// goes quiet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/DataTest.h"
#include "tests/platform/ui/EngineTables.h"

namespace tvl::ui::test {
namespace {

using db::TDataSetState;
using enum TNavigateBtn;

class GridEditing : public DataTest {
 protected:
  GridEditing() { NewTable(); }
  ~GridEditing() override { Application().DestroyForms(); }

  // A fresh lookup table of three types in index order behind Source, closed.
  void NewTable() {
    Name = u"tipus" + QString::number(++Made).toStdU16String();
    Engine.CreateTable(Name, {{u"TIP", tdb::kTdbColString, 30}}, {u"TIP"});
    Engine.Fill(Name, {{u"alfa"}, {u"béta"}, {u"gamma"}});
    Table = &Engine.NewTable(Name);
    Table->SetIndexName(u"TIP");
    Source.SetDataSet(Table);
  }

  struct TGridColumn {
    std::u16string_view Field;
    std::u16string_view Title;
    int Width;
  };
  // The lookup window's layout: navigator and "Befejezés" on a top panel,
  // the grid of the columns below; "Befejezés" has the focus at first.
  void MakeForm(std::initializer_list<TGridColumn> Columns = {{u"TIP", u"Motor típus", 400}}) {
    Form = &Application().CreateForm<TForm>(u"Form3");
    Form->SetClientSize(460, 380);
    auto& Top = Form->Create<TPanel>(u"Panel1");
    Top.SetAlign(TAlign::alTop);
    Top.SetBounds(0, 0, 460, 48);
    Nav = &Top.Create<TDBNavigator>(u"DBNavigator1");
    Nav->SetBounds(8, 10, 250, 28);
    Nav->SetDataSource(&Source);
    Nav->SetConfirmDelete(false);
    Close = &Top.Create<TButton>(u"BitBtn1");
    Close->SetCaption(u"Befejezés");
    Close->SetBounds(360, 10, 90, 28);
    Close->OnClick = [this](TComponent&) { Form->Close(); };
    Grid = &Form->Create<TDBGrid>(u"DBGrid1");
    Grid->SetAlign(TAlign::alClient);
    Grid->SetDataSource(&Source);
    for (const TGridColumn& Column : Columns)
      Grid->AddColumn(Column.Field, Column.Title, Column.Width);
    Form->OnShow = [this](TComponent&) { Close->SetFocus(); };
  }
  void Press(TNavigateBtn Button) {
    auto Buttons = Nav->Handle()->findChildren<QToolButton*>();
    QTest::mouseClick(Buttons.at(static_cast<int>(Button)), Qt::LeftButton);
  }
  void ClickCell(int Row, int Col = 0) {
    const QRect Cell = Grid->View()->visualRect(Grid->View()->model()->index(Row, Col));
    QTest::mouseClick(Grid->View()->viewport(), Qt::LeftButton, {}, Cell.center());
  }
  std::vector<std::u16string> StoredTypes() {
    std::vector<std::u16string> Types;
    for (int32_t Row = 0; Row < Engine.StoredCount(Name); ++Row)
      Types.push_back(Engine.Stored(Name, Row, u"TIP").AsString());
    return Types;
  }

  TEngineTables Engine;
  int Made = 0;
  std::u16string Name;
  TTdbTable* Table = nullptr;
  db::TDataSource Source{nullptr};
  TForm* Form = nullptr;
  TDBNavigator* Nav = nullptr;
  TButton* Close = nullptr;
  TDBGrid* Grid = nullptr;
};

TEST_F(GridEditing, TypedCellReachesTheRowOnPostOrMoveAndNotOnCancel) {
  struct Case {
    const char* What;
    std::function<void()> Act;
    std::vector<std::u16string> Stored;  // in stored order
  };
  const Case Cases[] = {
      {"insert, click the new cell, type, post without Enter",
       [this] {
         Press(nbInsert);
         ClickCell(Grid->Row());
         TypeText(QStringLiteral("delta"));
         Press(nbPost);
       },
       {u"alfa", u"béta", u"gamma", u"delta"}},
      {"insert, type at once, post",
       [this] {
         Press(nbInsert);
         TypeText(QStringLiteral("epszilon"));
         Press(nbPost);
       },
       {u"alfa", u"béta", u"gamma", u"epszilon"}},
      {"insert, type, cancel",
       [this] {
         Press(nbInsert);
         TypeText(QStringLiteral("zeta"));
         Press(nbCancel);
       },
       {u"alfa", u"béta", u"gamma"}},
      {"an existing row typed over, then post",
       [this] {
         ClickCell(1);
         TypeText(QStringLiteral("beta2"));
         Press(nbPost);
       },
       {u"alfa", u"beta2", u"gamma"}},
      {"an existing row typed over, then a click on another row",
       [this] {
         ClickCell(0);
         TypeText(QStringLiteral("a1"));
         ClickCell(2);
       },
       {u"a1", u"béta", u"gamma"}},
      {"an existing row typed over, then cancel",
       [this] {
         ClickCell(2);
         TypeText(QStringLiteral("x"));
         Press(nbCancel);
       },
       {u"alfa", u"béta", u"gamma"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    NewTable();
    Table->Open();
    MakeForm();
    WhileShown(*Form, [&] {
      C.Act();
      EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
      ExpectGoesQuiet();
    });
    EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures[0].Message);
    Application().DestroyForms();
    Table->Close();
    EXPECT_EQ(StoredTypes(), C.Stored);
  }
}

TEST_F(GridEditing, InsertPutsTheFocusIntoTheNewRowsCell) {
  Table->Open();
  MakeForm();
  WhileShown(*Form, [&] {
    ASSERT_EQ(QApplication::focusWidget(), Close->Handle()) << "the form starts on Befejezés";
    Press(nbInsert);
    EXPECT_EQ(Table->State(), TDataSetState::dsInsert);
    EXPECT_EQ(QApplication::focusWidget(), Grid->View());
    EXPECT_EQ(Grid->View()->currentIndex().row(), Grid->Row());
    EXPECT_EQ(Grid->View()->currentIndex().column(), 0);
    // A blank typed now is part of the text, not a press of Befejezés.
    TypeText(QStringLiteral("uj sor"));
    EXPECT_TRUE(Form->Visible());
    Press(nbPost);
    ExpectGoesQuiet();
  });
  Table->Close();
  EXPECT_EQ(StoredTypes(), (std::vector<std::u16string>{u"alfa", u"béta", u"gamma", u"uj sor"}));
}

// A row that refuses the edit its first keystroke starts: the cell shows the
// stored value again at once, and Enter once the row is free stores nothing
// of the refused keystroke; typing then edits the row as usual.
TEST_F(GridEditing, KeystrokeARowRefusesIsDroppedFromTheCell) {
  struct Case {
    const char* What;
    // Makes the edit of "béta" fail; the returned call lifts that.
    std::function<std::function<void()>()> Refuse;
  };
  const Case Cases[] = {
      {"another session holds the row and the clerk gives up",
       [this]() -> std::function<void()> {
         Table->OnEditError = [](db::TDataSet&, db::EDatabaseError&, db::TDataAction& Action) {
           Action = db::TDataAction::daAbort;
         };
         TTdbTable& Other = Engine.NewOtherTable(Name);
         Other.Open();
         EXPECT_TRUE(Other.Locate(u"TIP", db::TVariant(u"béta"), {}));
         Other.Edit();
         return [&Other] {
           Other.Cancel();
           Other.Close();
         };
       }},
      {"the edit is vetoed before it starts",
       [this]() -> std::function<void()> {
         Table->BeforeEdit = [](db::TDataSet&) { db::Abort(); };
         return [this] { Table->BeforeEdit = nullptr; };
       }},
  };
  // What the clerk sees in the cell: the open editor's text, or the cell's.
  auto Shown = [this] {
    auto* Editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (Editor != nullptr && Grid->View()->isAncestorOf(Editor))
      return Editor->text().toStdU16String();
    return Grid->CellText(Grid->Row(), 0);
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    NewTable();
    Table->Open();
    MakeForm();
    WhileShown(*Form, [&] {
      ClickCell(1);
      const std::function<void()> Lift = C.Refuse();
      TypeText(QStringLiteral("X"));
      EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
      EXPECT_EQ(Shown(), u"béta");
      ExpectGoesQuiet();
      Lift();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      ExpectGoesQuiet();  // the editor hands its text over on the next turn
      Press(nbPost);
      EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
      EXPECT_EQ(Shown(), u"béta");
      EXPECT_EQ(StoredTypes(), (std::vector<std::u16string>{u"alfa", u"béta", u"gamma"}));
      ClickCell(1);
      TypeText(QStringLiteral("beta2"));
      Press(nbPost);
      ExpectGoesQuiet();
    });
    EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures[0].Message);
    Application().DestroyForms();
    Table->Close();
    Table->OnEditError = nullptr;
    EXPECT_EQ(StoredTypes(), (std::vector<std::u16string>{u"alfa", u"beta2", u"gamma"}));
  }
}

// A data set left on a row (or just given a new one) while another window
// keeps a larger window of rows on it, is then shown in a grid.
TEST_F(GridEditing, OpenedGridShowsTheCurrentRowAndTheRowsBeforeIt) {
  struct Case {
    const char* What;
    std::function<void()> Place;
    std::u16string Current;
    std::vector<std::u16string> Shown;
  };
  const Case Cases[] = {
      {"on the last row", [&] { Table->Last(); }, u"gamma", {u"alfa", u"béta", u"gamma"}},
      {"on the first row", [&] { Table->First(); }, u"alfa", {u"alfa", u"béta", u"gamma"}},
      {"a row just stored",
       [&] {
         Table->Append();
         Table->FieldByName(u"TIP").SetAsString(u"delta");
         Table->Post();
       },
       u"delta",
       {u"alfa", u"béta", u"delta", u"gamma"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    NewTable();
    // Another window's grid keeps a window of twenty rows on the table.
    db::TDataLink Other;
    Other.SetBufferCount(20);
    Other.SetDataSource(&Source);
    Table->Open();
    C.Place();
    MakeForm();
    WhileShown(*Form, [&] {
      std::vector<std::u16string> Shown;
      for (int Row = 0; Row < Grid->RowCount(); ++Row)
        Shown.push_back(Grid->CellText(Row, 0));
      EXPECT_EQ(Shown, C.Shown);
      EXPECT_EQ(Grid->CellText(Grid->Row(), 0), C.Current);
      ExpectGoesQuiet();
    });
    Application().DestroyForms();
    Table->Close();
  }
}

// The cell editor takes no more characters than its column's field holds,
// as a bound edit does, on whichever row and column it opens: the clerk sees
// at once what will be stored, instead of the row being cut without notice
// when it is posted.
TEST_F(GridEditing, CellEditorTakesNoMoreThanTheFieldHolds) {
  Name = u"meret";
  Engine.CreateTable(Name, {{u"KOD", tdb::kTdbColString, 4},
                            {u"NEV", tdb::kTdbColString, 10},
                            {u"MEGJ", tdb::kTdbColWideString, 6}});
  Engine.Fill(Name, {{u"A1", u"alfa", u"x"}, {u"B2", u"béta", u"y"}});
  Table = &Engine.NewTable(Name);
  Source.SetDataSet(Table);
  Table->Open();
  MakeForm({{u"KOD", u"Kód", 60}, {u"NEV", u"Név", 150}, {u"MEGJ", u"Megjegyzés", 150}});
  struct Step {
    const char* What;
    std::function<void()> Open;  // opens the cell the typing goes to
    QString Typed;
    std::u16string Taken;
  };
  const Step Steps[] = {
      {"first row, text of four", [this] { ClickCell(0, 0); }, QStringLiteral("ABCDEFGH"), u"ABCD"},
      {"same row, text of ten", [this] { ClickCell(0, 1); }, QStringLiteral("0123456789XYZ"),
       u"0123456789"},
      {"same row, wide text of six", [this] { ClickCell(0, 2); }, QStringLiteral("őrzőhelyiség"),
       u"őrzőhe"},
      {"another row", [this] { ClickCell(1, 0); }, QStringLiteral("KLMNOP"), u"KLMN"},
      {"a new row", [this] { Press(nbInsert); }, QStringLiteral("QRSTUVW"), u"QRST"},
  };
  WhileShown(*Form, [&] {
    for (const Step& S : Steps) {
      SCOPED_TRACE(S.What);
      S.Open();
      TypeText(S.Typed);
      auto* Editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_TRUE(Editor != nullptr && Grid->View()->isAncestorOf(Editor));
      EXPECT_EQ(Editor->text().toStdU16String(), S.Taken);
    }
    Press(nbPost);
    EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
    ExpectGoesQuiet();
  });
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures[0].Message);
  Application().DestroyForms();
  Table->Close();
  using Row = std::vector<std::u16string>;
  std::vector<Row> Stored;
  for (int32_t I = 0; I < Engine.StoredCount(Name); ++I) {
    Row Values;
    for (std::u16string_view Field : {u"KOD", u"NEV", u"MEGJ"})
      Values.push_back(Engine.Stored(Name, I, Field).AsString());
    Stored.push_back(Values);
  }
  std::sort(Stored.begin(), Stored.end());
  EXPECT_EQ(Stored, (std::vector<Row>{{u"ABCD", u"0123456789", u"őrzőhe"},
                                      {u"KLMN", u"béta", u"y"},
                                      {u"QRST", u"", u""}}));
}

}  // namespace
}  // namespace tvl::ui::test
