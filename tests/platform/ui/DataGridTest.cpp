// The data grid over engine tables: rows are the buffered window of the
// table component (a large table costs one window), moves in both
// directions, columns, editing, double click and pop-up menu; a detail grid
// under its master.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "tests/platform/ui/DataTest.h"
#include "tests/platform/ui/EngineTables.h"
#include "tests/platform/ui/TableDataSet.h"

namespace tvl::ui::test {
namespace {

using db::TDataSetState;
using tdb::kTdbColBoolean;
using tdb::kTdbColFloat;
using tdb::kTdbColLongInt;
using tdb::kTdbColString;

// Fixture that wires engine table, data source and grid together. A test fills a table through
// Engine, points Source at it, builds the grid on a form and then drives either end: input events
// on the Qt view, or calls on the data set. The checks read both ends, since the grid's current
// row and the table's current record have to agree after each move.
class DataGrid : public DataTest {
 protected:
  // The body runs before the members are destroyed, so the forms and their grids go while Source
  // and Engine still exist.
  ~DataGrid() override { Application().DestroyForms(); }

  // The table "rows" holding Count rows (ID, NAME "row<ID>"), closed,
  // behind Source.
  TCountingTable& Rows(int Count) {
    // Ids start at 1 while stored rows count from 0, so stored row 1 holds ID 2 and "row2".
    Engine.CreateTable(u"rows", {{u"ID", kTdbColLongInt}, {u"NAME", kTdbColString, 20}});
    std::vector<std::vector<db::TVariant>> Made;
    for (int32_t Id = 1; Id <= Count; ++Id)
      Made.push_back({Id, u"row" + QString::number(Id).toStdU16String()});
    Engine.Fill(u"rows", Made);
    TCountingTable& Table = Engine.NewTable(u"rows");
    // The table is handed over closed, so a test chooses the moment of opening and can reset the
    // fetch counter just before it.
    Source.SetDataSet(&Table);
    return Table;
  }
  // A form with one grid of 500 × 300 pixels on Source.
  TDBGrid& MakeGrid(std::u16string_view FormName) {
    // The client area leaves a margin of 10 pixels on each side of the grid: 10 + 500 + 10 by 10 +
    // 300 + 10.
    auto& Form = Application().CreateForm<TForm>(FormName);
    Form.SetClientSize(520, 320);
    auto& Grid = Form.Create<TDBGrid>(u"DBGrid1");
    Grid.SetBounds(10, 10, 500, 300);
    Grid.SetDataSource(&Source);
    return Grid;
  }
  // Row is a position in the buffered window, not a record number. The point is in viewport
  // coordinates, so mouse events that use it must be sent to View()->viewport() and not to the
  // view itself.
  static QPoint CellCentre(TDBGrid& Grid, int Row, int Col) {
    return Grid.View()->visualRect(Grid.View()->model()->index(Row, Col)).center();
  }

  // Members are destroyed in reverse order, so Source goes before Engine, which handed out the
  // tables Source points to.
  TEngineTables Engine;
  db::TDataSource Source{nullptr};
};

TEST_F(DataGrid, LargeTableOpensAndGoesToItsLastRowReadingAboutOneWindow) {
  TCountingTable& Table = Rows(100000);
  TDBGrid& Grid = MakeGrid(u"Form101");
  WhileShown(*Grid.OwnerForm(), [&] {
    // The counter is set to zero before each measured action, so each limit below covers that one
    // action alone.
    Table.Fetches = 0;
    Table.Open();
    // The window size is read from the grid after opening, because it depends on how many rows fit
    // the view. The limits are derived from it: a window of 10 rows would allow 2 * 10 + 2 = 22
    // fetches, out of 100000 records.
    const int Window = Grid.RowCount();
    EXPECT_GT(Window, 3) << "as many rows as the view has room for";
    EXPECT_LT(Window, 30);
    EXPECT_LE(Table.Fetches, 2 * Window + 2) << "opening reads one window";
    EXPECT_EQ(Grid.CellText(0, 0), u"1");
    // The last window row has index Window - 1 and shows record Window. With 10 rows, row 9 shows
    // "row10".
    EXPECT_EQ(Grid.CellText(Window - 1, 1), u"row" + QString::number(Window).toStdU16String());

    Table.Fetches = 0;
    QTest::keyClick(Grid.View(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Table.FieldByName(u"ID").AsInteger(), 100000);
    EXPECT_EQ(Grid.Row(), Grid.RowCount() - 1) << "the last row at the bottom of the view";
    EXPECT_EQ(Grid.CellText(Grid.Row(), 0), u"100000");
    EXPECT_EQ(Grid.View()->currentIndex().row(), Grid.Row());
    EXPECT_LE(Table.Fetches, 2 * Window + 2) << "the last row costs one window too";

    Table.Fetches = 0;
    QTest::keyClick(Grid.View(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Table.FieldByName(u"ID").AsInteger(), 1);
    EXPECT_LE(Table.Fetches, 2 * Window + 2);
    Table.Close();
  });
  // Failures gathers the errors reported while the test runs, with their sender and message, so an
  // empty list means none of the moves raised one.
  EXPECT_TRUE(Failures.empty());
}

TEST_F(DataGrid, ClicksKeysAndWheelMoveTheDataSetAndMovesMoveTheGrid) {
  TCountingTable& Table = Rows(200);
  TDBGrid& Grid = MakeGrid(u"Form102");
  Table.Open();
  WhileShown(*Grid.OwnerForm(), [&] {
    // With 200 records the window is full, so its row count is also the distance one page key is
    // expected to move.
    const int Page = Grid.RowCount();
    auto Id = [&] { return Table.FieldByName(u"ID").AsInteger(); };
    // One user action or data set call and the ID that must be current after it.
    struct Step {
      const char* What;
      std::function<void()> Do;
      int32_t Id;
    };
    // The steps build on each other and can't be reordered: every expected ID starts from where
    // the step before left the table. The path is 3, 4, 3, 3 + Page, 3, 5, 55, 56.
    const Step Steps[] = {
        {"click the third row",
         [&] {
           // Window row 2 is record 3 only because the table has just been opened and the window
           // still starts at record 1.
           QTest::mouseClick(Grid.View()->viewport(), Qt::LeftButton, {}, CellCentre(Grid, 2, 1));
         },
         3},
        {"down", [&] { QTest::keyClick(Grid.View(), Qt::Key_Down); }, 4},
        {"up", [&] { QTest::keyClick(Grid.View(), Qt::Key_Up); }, 3},
        {"page down", [&] { QTest::keyClick(Grid.View(), Qt::Key_PageDown); }, 3 + Page},
        {"page up", [&] { QTest::keyClick(Grid.View(), Qt::Key_PageUp); }, 3},
        {"wheel down two notches",
         [&] {
           // Qt counts 120 units of angle for one wheel notch, and negative means towards the
           // user. So -240 is two notches, and at one record a notch the table goes from 3 to 5.
           QWheelEvent Wheel(QPointF(20, 20), QPointF(20, 20), {}, QPoint(0, -240), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
           QApplication::sendEvent(Grid.View()->viewport(), &Wheel);
         },
         5},
        {"moved by code", [&] { Table.MoveBy(50); }, 55},
        {"scroll bar line down",
         [&] {
           auto* Bar = Grid.Handle()->findChild<QScrollBar*>();
           Bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
         },
         56},
    };
    for (const Step& S : Steps) {
      SCOPED_TRACE(S.What);
      S.Do();
      // Three places are compared after each step: the record of the data set, the text in the
      // grid's current row, and the current index of the Qt view, which could lag behind the other
      // two.
      EXPECT_EQ(Id(), S.Id);
      EXPECT_EQ(Grid.CellText(Grid.Row(), 0), QString::number(S.Id).toStdU16String())
          << "the grid's current row is the data set's";
      EXPECT_EQ(Grid.View()->currentIndex().row(), Grid.Row());
    }
    auto* Bar = Grid.Handle()->findChild<QScrollBar*>();
    // The bar counts from 0: 200 records give a maximum of 199, and the last step's record 56
    // gives 55.
    EXPECT_EQ(Bar->maximum(), 199);
    EXPECT_EQ(Bar->value(), 55) << "the thumb tells the record number";
  });
  Table.Close();
}

TEST_F(DataGrid, RowsFollowAnOrderAFilterAndAnEditMadeElsewhere) {
  // The last argument declares an index on NAME, which the "ordered by name" step selects with
  // SetIndexName.
  Engine.CreateTable(u"motor", {{u"ID", kTdbColLongInt}, {u"NAME", kTdbColString, 20}}, {u"NAME"});
  Engine.Fill(u"motor", {{1, u"f"}, {2, u"c"}, {3, u"a"}, {4, u"e"}, {5, u"b"}, {6, u"d"}});
  TCountingTable& Table = Engine.NewTable(u"motor");
  Source.SetDataSet(&Table);
  TDBGrid& Grid = MakeGrid(u"Form101");
  Table.Open();
  // Joins column 1 of all rows from top to bottom. The names are single letters, so the string
  // shows the row order directly.
  auto Shown = [&] {
    std::u16string Names;
    for (int R = 0; R < Grid.RowCount(); ++R)
      Names += Grid.CellText(R, 1);
    return Names;
  };
  struct Step {
    const char* What;
    std::function<void()> Change;
    std::u16string Names;
  };
  // Each step keeps the effect of those before it. The filter leaves IDs 2, 4 and 6, that is c, e
  // and d, which the name order still in force turns into "cde". The edit changes c to x where it
  // stands, giving "xde", and only posting moves the record to its place in the index, giving
  // "dex".
  const Step Steps[] = {
      {"stored order", [] {}, u"fcaebd"},
      {"ordered by name",
       [&] {
         Table.SetIndexName(u"NAME");
         Table.First();
       },
       u"abcdef"},
      {"filtered",
       [&] {
         Table.SetOnFilterRecord([](db::TDataSet& Set, bool& Accept) {
           Accept = Set.FieldByName(u"ID").AsInteger() % 2 == 0;
         });
         Table.SetFiltered(true);
         // Puts the table on the first accepted record, c, which is the one the next step edits.
         Table.First();
       },
       u"cde"},
      {"edited",
       [&] {
         Table.Edit();
         Table.FieldByName(u"NAME").SetAsString(u"x");
       },
       u"xde"},
      {"posted", [&] { Table.Post(); }, u"dex"},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.What);
    S.Change();
    EXPECT_EQ(Shown(), S.Names);
    // Besides the order, the grid's current row must still be the table's record, also after
    // posting has moved that record to another row.
    EXPECT_EQ(Grid.CellText(Grid.Row(), 1), Table.FieldByName(u"NAME").AsString());
  }
}

TEST_F(DataGrid, ColumnsCarryTitleWidthAlignmentVisibilityColourAndReadOnly) {
  TCountingTable& Table = Rows(3);
  TDBGrid& Grid = MakeGrid(u"Form103");
  Table.Open();
  ASSERT_EQ(Grid.ColumnCount(), 2) << "every visible field without columns of its own";
  EXPECT_EQ(Grid.Column(1).Title(), u"NAME");

  // The first column added by hand replaces the ones derived from the fields, so the count below
  // is 2 and not 4. The order is that of the AddColumn calls: from here model column 0 is NAME and
  // column 1 is ID, the reverse of the table.
  TColumn& Name = Grid.AddColumn(u"NAME", u"Megnevezés", 180);
  TColumn& Id = Grid.AddColumn(u"ID", u"Azonosító", 90, TAlignment::taCenter);
  Name.SetColor(clCream);
  ASSERT_EQ(Grid.ColumnCount(), 2);
  QAbstractItemModel* Model = Grid.View()->model();
  EXPECT_EQ(Model->headerData(0, Qt::Horizontal).toString().toStdU16String(), u"Megnevezés");
  EXPECT_EQ(Grid.View()->columnWidth(0), 180);
  EXPECT_EQ(Model->index(0, 0).data().toString().toStdU16String(), u"row1");
  EXPECT_TRUE(Model->index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
              Qt::AlignHCenter);
  EXPECT_EQ(Model->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0xFF, 0xFB, 0xF0));
  Id.SetVisible(false);
  // Hiding acts on the view only. The column keeps its index, so ID is still model column 1 when
  // it is shown again.
  EXPECT_TRUE(Grid.View()->isColumnHidden(1));
  Id.SetVisible(true);

  // Editing a cell writes the field through the data set's edit state.
  EXPECT_TRUE(Model->flags(Model->index(1, 0)) & Qt::ItemIsEditable);
  // The table stands on its first record here. Setting a cell of row 1 must first move it to that
  // record, then start the edit and write the field, but it doesn't post.
  EXPECT_TRUE(Model->setData(Model->index(1, 0), QStringLiteral("második")));
  EXPECT_EQ(Table.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Table.FieldByName(u"ID").AsInteger(), 2) << "the edited row became current";
  Table.Post();
  // Read from the engine's storage and not through the grid, to prove that the posted value
  // arrived there. Stored row 1 is the record with ID 2.
  EXPECT_EQ(Engine.Stored(u"rows", 1, u"NAME").AsString(), u"második");

  // Text that is no integer is refused by the ID field. The model answers false and the error is
  // reported with the grid as its sender, instead of leaving setData as an exception.
  EXPECT_FALSE(Model->setData(Model->index(0, 1), QStringLiteral("abc")));
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].Sender, &Grid);
  EXPECT_EQ(Failures[0].Message, "'abc' is not a valid integer value for field 'ID'");
  // Returns the table to browsing, so that the state check at the end can tell whether a refused
  // write started an edit.
  Table.Cancel();

  Id.SetReadOnly(true);
  EXPECT_FALSE(Model->flags(Model->index(0, 1)) & Qt::ItemIsEditable);
  // Column 0 was editable above and isn't read-only itself, so this shows that the grid's flag
  // overrides its columns.
  Grid.SetReadOnly(true);
  EXPECT_FALSE(Model->flags(Model->index(0, 0)) & Qt::ItemIsEditable);
  // The flags only keep the view from opening an editor. A direct call of setData has to be
  // refused too, without putting the table into edit state.
  EXPECT_FALSE(Model->setData(Model->index(0, 0), QStringLiteral("x")));
  EXPECT_EQ(Table.State(), TDataSetState::dsBrowse);
  Table.Close();
}

// A column narrower than its title shows the whole title in the header's
// font (the header measures bold, as it draws a highlighted section); the
// column keeps its designed width for whoever stores it.
TEST_F(DataGrid, AColumnTooNarrowForItsTitleWidensInTheViewOnly) {
  TCountingTable& Table = Rows(1);
  TDBGrid& Grid = MakeGrid(u"Form104");
  Table.Open();
  TColumn& Number = Grid.AddColumn(u"NAME", u"Nyilvántartási szám", 40);
  // Measured with the header's own font made bold, so the limit follows whatever font the platform
  // gives the header.
  QFont Bold = Grid.View()->horizontalHeader()->font();
  Bold.setBold(true);
  EXPECT_GE(Grid.View()->columnWidth(0),
            QFontMetrics(Bold).horizontalAdvance(QStringLiteral("Nyilvántartási szám")));
  EXPECT_EQ(Number.Width(), 40);
  // A width set later must pass through the same widening as the one given to AddColumn.
  Number.SetWidth(30);
  EXPECT_GE(Grid.View()->columnWidth(0),
            QFontMetrics(Bold).horizontalAdvance(QStringLiteral("Nyilvántartási szám")));
  Table.Close();
}

// A column the user widened by dragging its header's border keeps that
// width, and a hidden column stays hidden, while the keys move through the
// table, while a run walks it record by record under the grid (the grid
// shows the records it reaches in the same columns, not a grid built anew
// for every record), and when a filter leaves fewer rows.
TEST_F(DataGrid, MovesKeepTheColumnsAsTheUserLeftThem) {
  TCountingTable& Table = Rows(200);
  TDBGrid& Grid = MakeGrid(u"Form105");
  Grid.AddColumn(u"NAME", u"Megnevezés", 120);
  Grid.AddColumn(u"ID", u"Azonosító", 90).SetVisible(false);
  Table.Open();
  WhileShown(*Grid.OwnerForm(), [&] {
    QHeaderView* Header = Grid.View()->horizontalHeader();
    // The last pixel inside the first section, where the header takes a press as the start of a
    // resize. For a section at 0 that is 120 wide, this is 119.
    const int Border = Header->sectionViewportPosition(0) + Header->sectionSize(0) - 1;
    const int Middle = Header->height() / 2;
    QTest::mousePress(Header->viewport(), Qt::LeftButton, {}, QPoint(Border, Middle));
    QTest::mouseMove(Header->viewport(), QPoint(Border + 40, Middle));
    QTest::mouseMove(Header->viewport(), QPoint(Border + 80, Middle));
    QTest::mouseRelease(Header->viewport(), Qt::LeftButton, {}, QPoint(Border + 80, Middle));
    // The width reached is stored and compared later, since the exact result of the drag depends
    // on the header. The drag covers 80 pixels from a width of 120, so anything above 150 shows
    // that it took effect.
    const int Widened = Grid.View()->columnWidth(0);
    ASSERT_GT(Widened, 150) << "the drag widened the column";
    QTest::mouseClick(Grid.View()->viewport(), Qt::LeftButton, {}, CellCentre(Grid, 0, 0));
    // The spy is created after the drag and the click, so it counts only the resets caused by the
    // moves that follow.
    QSignalSpy Resets(Grid.View()->model(), &QAbstractItemModel::modelAboutToBeReset);
    for (Qt::Key Key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Up}) {
      QTest::keyClick(Grid.View(), Key);
      EXPECT_EQ(Grid.View()->columnWidth(0), Widened);
      EXPECT_TRUE(Grid.View()->isColumnHidden(1));
      EXPECT_EQ(Grid.CellText(Grid.Row(), 0), Table.FieldByName(u"NAME").AsString());
    }
    // ASSERT stops the walk at the first record that differs, where EXPECT could report the same
    // fault up to 200 times.
    for (Table.First(); !Table.Eof(); Table.Next())
      ASSERT_EQ(Grid.CellText(Grid.Row(), 0), Table.FieldByName(u"NAME").AsString());
    // Next at the end of the table sets Eof but leaves the last record current, so the grid still
    // stands on row200.
    EXPECT_EQ(Grid.CellText(Grid.Row(), 0), u"row200");
    EXPECT_EQ(Grid.View()->columnWidth(0), Widened);
    EXPECT_TRUE(Grid.View()->isColumnHidden(1));
    // Checked before the filter is set, because the new layout that follows may reset the model.
    EXPECT_EQ(Resets.count(), 0) << "the grid was built anew for a move";
    // A filter that leaves fewer rows than the view has room for lays the
    // grid out anew, in the user's width still.
    Table.SetOnFilterRecord(
        [](db::TDataSet& Set, bool& Accept) { Accept = Set.FieldByName(u"ID").AsInteger() < 4; });
    Table.SetFiltered(true);
    Table.First();
    EXPECT_EQ(Grid.RowCount(), 3);
    EXPECT_EQ(Grid.View()->columnWidth(0), Widened);
    EXPECT_TRUE(Grid.View()->isColumnHidden(1));
  });
  Table.Close();
}

// The detail is an in-memory table with a master link of its own: the
// engine's table component does not follow a master yet.
TEST_F(DataGrid, DetailGridFollowsItsMaster) {
  Engine.CreateTable(u"motor", {{u"ID", kTdbColLongInt}, {u"NYSZAM", kTdbColString, 10}});
  Engine.Fill(u"motor", {{1, u"M-1"}, {2, u"M-2"}, {3, u"M-3"}});
  TCountingTable& Motors = Engine.NewTable(u"motor");
  // Declared before the data sources, so at the end of the test the sources are destroyed first.
  TTableDataSet Coils({{u"MOTOR", TFieldType::ftInteger}, {u"TEKMEGN", TFieldType::ftString, 20}});
  // The coils of motors 1 and 2 are interleaved, so the detail must pick its rows by value and
  // can't show one contiguous run. Motor 3 has none, for the empty case.
  for (auto [Motor, Name] : {std::pair{1, "1a"}, {2, "2a"}, {1, "1b"}, {2, "2b"}, {2, "2c"}})
    Coils.AddRow({Motor, std::string(Name)});
  db::TDataSource MotorSource(nullptr), CoilSource(nullptr);
  MotorSource.SetDataSet(&Motors);
  CoilSource.SetDataSet(&Coils);
  // Links the MOTOR field of the coils to the ID of the current motor, so every move in Motors
  // selects another set of coils.
  Coils.SetMaster(&MotorSource, u"ID", u"MOTOR");

  auto& Form = Application().CreateForm<TForm>(u"Form15");
  Form.SetClientSize(520, 420);
  auto& Master = Form.Create<TDBGrid>(u"DBGrid1");
  Master.SetBounds(10, 10, 500, 150);
  Master.SetDataSource(&MotorSource);
  auto& Detail = Form.Create<TDBGrid>(u"DBGrid2");
  Detail.SetBounds(10, 170, 500, 240);
  Detail.SetDataSource(&CoilSource);
  Detail.SetReadOnly(true);
  Detail.AddColumn(u"TEKMEGN", u"Megnevezés", 180);
  // The master is opened first, so the detail already has a current motor, ID 1, when it opens.
  // Closing goes the other way round.
  Motors.Open();
  Coils.Open();

  auto Shown = [&] {
    std::vector<std::u16string> Names;
    for (int R = 0; R < Detail.RowCount(); ++R)
      Names.push_back(Detail.CellText(R, 0));
    return Names;
  };
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"1a", u"1b"}));
  Motors.Next();
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"2a", u"2b", u"2c"}));
  Motors.Next();
  EXPECT_TRUE(Shown().empty()) << "a motor without coils shows none";
  // Going back from the motor without coils shows that an empty detail fills again.
  Motors.First();
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"1a", u"1b"}));
  Coils.Close();
  Motors.Close();
}

TEST_F(DataGrid, DoubleClickAndPopupMenuAndScreenshot) {
  Engine.CreateTable(u"motor", {{u"NYSZAM", kTdbColString, 10},
                                {u"GYART", kTdbColString, 20},
                                {u"TELJKW", kTdbColFloat},
                                {u"SELEJT", kTdbColBoolean}});
  const char16_t* Makers[] = {u"Ganz", u"Tungsram", u"VEM", u"Siemens", u"ABB"};
  std::vector<std::vector<db::TVariant>> Made;
  // Values follow from the number: record 7 is M-1007, made by VEM (7 % 5 = 2), with 5.25 in
  // TELJKW and SELEJT set, as for every seventh record.
  for (int32_t I = 1; I <= 40; ++I)
    Made.push_back(
        {u"M-" + QString::number(1000 + I).toStdU16String(), Makers[I % 5], I * 0.75, I % 7 == 0});
  Engine.Fill(u"motor", Made);
  TCountingTable& Table = Engine.NewTable(u"motor");
  Source.SetDataSet(&Table);
  TDBGrid& Grid = MakeGrid(u"Form116");
  Grid.AddColumn(u"NYSZAM", u"Nyilvántartási szám", 150).SetColor(clCream);
  Grid.AddColumn(u"GYART", u"Gyártó", 140);
  Grid.AddColumn(u"TELJKW", u"Telj. [Kw]", 90, TAlignment::taRightJustify);
  Grid.AddColumn(u"SELEJT", u"Selejt", 80, TAlignment::taCenter);
  Grid.SetReadOnly(true);
  auto& Popup = Grid.OwnerForm()->Create<TPopupMenu>(u"PopupMenu1");
  Grid.SetPopupMenu(&Popup);
  Popup.Items().Add(u"NYSZAM1", u"Nyilvántartási szám");
  int Popups = 0;
  Popup.OnPopup = [&](TComponent&) { ++Popups; };
  int Clicks = 0;
  Grid.OnDblClick = [&](TComponent& Sender) {
    EXPECT_EQ(&Sender, &Grid);
    ++Clicks;
  };
  Table.Open();
  WhileShown(*Grid.OwnerForm(), [&] {
    // Moves off the first record to M-1004, so the double click on window row 1 lands on a row
    // other than the current one.
    Table.MoveBy(3);
    QTest::mouseDClick(Grid.View()->viewport(), Qt::LeftButton, {}, CellCentre(Grid, 1, 0));
    EXPECT_EQ(Clicks, 1);
    // The event is built by hand and sent directly, so it is handled before sendEvent returns and
    // the counter can be read at once.
    QContextMenuEvent RightClick(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(Grid.View()->viewport(), &RightClick);
    EXPECT_EQ(Popups, 1);
    // The menu may still be open after the event, so it is closed before the form is captured.
    if (Popup.Items().Menu() != nullptr) Popup.Items().Menu()->close();
    EXPECT_TRUE(SaveScreenshot(*Grid.OwnerForm(), "platform", "DataGrid"));
  });
  Table.Close();
}

}  // namespace
}  // namespace tvl::ui::test
