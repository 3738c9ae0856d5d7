// The motor grid: its columns and menus, the column chooser kept for the
// run, the coil grids following the motor, the filter and refresh counts.
#include <filesystem>

#include "app/motors/MotorFilter.h"
#include "app/motors/MotorGrid.h"
#include "tests/app/motors/MotorViewFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::TAlignment;
using tvl::ui::TDBGrid;

// Checks the motor grid window: the columns of its three grids, the popup menus that show and hide
// them, and the label that counts the motors. DBGrid1 lists the motors and the two coil grids show
// the rows of the current one, so moving or filtering the motors changes all three. Menu items and
// columns are paired by position once the separators are left out. The count label is no live
// value; it changes when the filter or the navigator's refresh writes it.
constexpr std::u16string_view kGridForm = u"TForm111";

class MotorGrid : public MotorViewFixture {
 protected:
  // M1 gets two rows in Motor_Allr_tek and one in Motor_Fr_Tek, M2 one and none, so the row counts
  // of the coil grids tell which motor is current. First puts the table on M1, where the tests
  // expect to start.
  void SetUp() override {
    MotorViewFixture::SetUp();
    AddMotor(u"M1", {{u"GYART", u"Kiss Motor"}}, {{u"FAZIS", 3}});
    AddMotor(u"M2", {{u"GYART", u"ABC"}});
    AddCoil(u"Motor_Allr_tek", u"M1", u"S1");
    AddCoil(u"Motor_Allr_tek", u"M1", u"S2");
    AddCoil(u"Motor_Fr_Tek", u"M1", u"R1");
    AddCoil(u"Motor_Allr_tek", u"M2", u"S3");
    Motors().First();
  }
  TDBGrid& Grid(std::u16string_view Name) { return In<TDBGrid>(kGridForm, Name); }
  // The parameter hides the method of the same name, hence the call through this. The grid must
  // have a popup menu, as the pointer is dereferenced unchecked.
  tvl::ui::TPopupMenu& Popup(std::u16string_view Grid) { return *this->Grid(Grid).PopupMenu(); }
  // The items of a menu that are no separators.
  std::vector<tvl::ui::TMenuItem*> Items(std::u16string_view Grid) {
    // Leaves out the separators, so that position i in the result belongs to column i of the grid.
    // The pointers refer to the menu's own items.
    std::vector<tvl::ui::TMenuItem*> items;
    auto& root = Popup(Grid).Items();
    for (int i = 0; i < root.Count(); ++i)
      if (root.Item(i).Caption() != u"-") items.push_back(&root.Item(i));
    return items;
  }
  // The nested loop object lives for the whole click, which then runs at the same level as a
  // user's would.
  void Choose(tvl::ui::TMenuItem& Item) {
    tvl::ui::TNestedLoop user;
    Item.Click();
  }
};

TEST_F(MotorGrid, ColumnsTitlesAndMenus) {
  Show(kGridForm, [&](tvl::ui::TForm& form) {
    EXPECT_EQ(Caption(kGridForm, u"Label2"), u"2");
    TDBGrid& motors = Grid(u"DBGrid1");
    // One fewer than the filter's 109 labels: the last, Selejtezve, has no column. The sizes are
    // asserted because the loop below indexes columns, items and labels alike.
    ASSERT_EQ(motors.ColumnCount(), 108);
    EXPECT_EQ(Popup(u"DBGrid1").Items().Count(), 115) << "seven separators";
    const auto items = Items(u"DBGrid1");
    ASSERT_EQ(items.size(), 108u);
    const auto labels = tvl::app::MotorFilterLabels();
    int centred = 0;
    for (int i = 0; i < 108; ++i) {
      EXPECT_EQ(motors.Column(i).FieldName(), labels[static_cast<size_t>(i)].Field);
      centred += motors.Column(i).Alignment() == TAlignment::taCenter ? 1 : 0;
      EXPECT_TRUE(items[static_cast<size_t>(i)]->Checked());
    }
    EXPECT_EQ(centred, 34);
    struct Case {
      int Column;
      std::u16string_view Title, Menu, Item;
    };
    // Column title, menu caption and filter label are separate texts and may differ, as for column
    // 9, where the title is shortened and the menu's is not.
    const Case cases[] = {
        {0, u"Nyilvántartási szám", u"Nyilvántartási szám", u"Szllt1"},
        {9, u"Fázis sz.", u"Fázis szám", u"Fzisszm1"},
        {13, u"Telj. [Kw]", u"Telj. [Kw]", u"eljKw1"},
        {43, u"Kapocsdoboz tömszelence", u"Kapocsdoboz tömsz.", u"Kapocsdoboztmsz1"},
        {85, u"Szabályzó egység", u"Szabályzó egység", u"Szablyzegysg1"},
        {107, u"Felvevő", u"Felvevő", u"Felvev1"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Column);
      EXPECT_EQ(motors.Column(c.Column).Title(), c.Title);
      EXPECT_EQ(items[static_cast<size_t>(c.Column)]->Caption(), c.Menu);
      EXPECT_EQ(items[static_cast<size_t>(c.Column)]->Name(), c.Item);
    }
    // The separators close the groups.
    auto& root = Popup(u"DBGrid1").Items();
    // Here the index runs over the raw menu, separators included, so the last two items stand at
    // 113 and 114 instead of 106 and 107.
    EXPECT_EQ(root.Item(1).Caption(), u"-");
    EXPECT_EQ(root.Item(112).Caption(), u"-");
    EXPECT_EQ(root.Item(113).Caption(), u"Tárolás dátuma");
    EXPECT_EQ(root.Item(114).Caption(), u"Felvevő");
    EXPECT_NE(motors.Column(0).Color(), motors.Column(1).Color()) << "the first is tinted";
    EXPECT_EQ(Grid(u"DBGrid2").ColumnCount(), 8);
    EXPECT_EQ(Grid(u"DBGrid3").ColumnCount(), 9);
    EXPECT_EQ(Grid(u"DBGrid3").Column(8).Title(), u"Eltolás");
    EXPECT_EQ(Items(u"DBGrid2")[1]->Name(), u"N1");
    tvl::ui::test::SaveScreenshot(form, "motors", "TForm111");
  });
}

// Hides columns in one showing and finds them still hidden in the next, then flips every column.
TEST_F(MotorGrid, ItemTogglesItsOwnColumnForTheRun) {
  Show(kGridForm, [&](tvl::ui::TForm&) {
    TDBGrid& motors = Grid(u"DBGrid1");
    // Item 35 (EPFORMA) sits after two separators: still column 35.
    Choose(*Items(u"DBGrid1")[34]);
    for (int i = 0; i < motors.ColumnCount(); ++i)
      EXPECT_EQ(motors.Column(i).Visible(), i != 34) << i;
    // The two coil grids have menus of their own: hiding a column in DBGrid3 must leave DBGrid2 as
    // it was.
    Choose(*Items(u"DBGrid3")[8]);
    EXPECT_FALSE(Grid(u"DBGrid3").Column(8).Visible());
    EXPECT_TRUE(Grid(u"DBGrid2").Column(7).Visible());
  });
  Show(kGridForm, [&](tvl::ui::TForm&) {
    EXPECT_FALSE(Items(u"DBGrid1")[34]->Checked());
    EXPECT_FALSE(Grid(u"DBGrid1").Column(34).Visible());
    EXPECT_FALSE(Grid(u"DBGrid3").Column(8).Visible());
    // Every column away and back again, in its place.
    for (auto* item : Items(u"DBGrid1"))
      Choose(*item);
    // Choosing every item once inverts the state, so the hidden column 34 is back and the others
    // are gone.
    EXPECT_TRUE(Grid(u"DBGrid1").Column(34).Visible());
    EXPECT_FALSE(Grid(u"DBGrid1").Column(0).Visible());
    // Only unchecked items are chosen now, because choosing column 34 again would hide it.
    for (auto* item : Items(u"DBGrid1"))
      if (!item->Checked()) Choose(*item);
    for (int i = 0; i < 108; ++i)
      EXPECT_TRUE(Grid(u"DBGrid1").Column(i).Visible()) << i;
    EXPECT_EQ(Grid(u"DBGrid1").Column(34).FieldName(), u"EPFORMA");
  });
}

TEST_F(MotorGrid, CoilGridsFollowTheMotorAndTheFilter) {
  Show(kGridForm, [&](tvl::ui::TForm&) {
    // These are the coil rows of M1, which SetUp made current.
    EXPECT_EQ(Grid(u"DBGrid2").RowCount(), 2);
    EXPECT_EQ(Grid(u"DBGrid3").RowCount(), 1);
    tvl::ui::test::Press(In<tvl::ui::TDBNavigator>(kGridForm, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbNext);
    EXPECT_EQ(Motors().FieldByName(u"NYSZAM").AsString(), u"M2");
    EXPECT_EQ(Grid(u"DBGrid2").RowCount(), 1);
    EXPECT_EQ(Grid(u"DBGrid2").CellText(0, 0), u"S3");
    EXPECT_EQ(Grid(u"DBGrid3").RowCount(), 0);

    // A filter no motor satisfies, set through the grid's filter button.
    QueueMakerFilter(u"nincs", [&] {
      EXPECT_EQ(Caption(kGridForm, u"Label2"), u"0") << "written by the filter while showing";
    });
    // The visit to the filter window is queued above, since it opens within this press.
    Press(kGridForm, u"SpeedButton1");
    EXPECT_EQ(Caption(kGridForm, u"Label2"), u"0");
    EXPECT_EQ(Grid(u"DBGrid1").RowCount(), 0);
    // With no motor left there is no current one to follow, so the coil grids must empty instead
    // of keeping the rows of M2.
    EXPECT_EQ(Grid(u"DBGrid2").RowCount(), 0);
    EXPECT_EQ(Grid(u"DBGrid3").RowCount(), 0);
  });
}

TEST_F(MotorGrid, RefreshCountsMotorsAddedMeanwhile) {
  Show(kGridForm, [&](tvl::ui::TForm&) {
    EXPECT_EQ(Caption(kGridForm, u"Label2"), u"2");
    {
      // The second station lives in its own block and is gone, with its row posted, before the
      // refresh is pressed.
      OtherStation station;
      auto& other = station.Open(u"Motor");
      other.Append();
      other.FieldByName(u"NYSZAM").SetAsString(u"M9");
      other.Post();
    }
    EXPECT_EQ(Caption(kGridForm, u"Label2"), u"2") << "moving or adding elsewhere leaves it";
    tvl::ui::test::Press(In<tvl::ui::TDBNavigator>(kGridForm, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbRefresh);
    EXPECT_EQ(Caption(kGridForm, u"Label2"), u"3");
  });
}

}  // namespace
}  // namespace tvl_test
