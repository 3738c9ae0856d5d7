// Result items as clerks change them before and after storing: in
// "Bevizsgálás" > "Eredmények karbantartása" > "Felvétel" items entered,
// one changed and one deleted from the grid's right-click menu, an entry
// given up with "Elvet" (No keeps it, Yes stores nothing), Hungarian
// letters typed into every text, and another workstation's entry stored
// meanwhile; in "Módosítás" an item changed while the clerk also browses
// to another result, an item deleted elsewhere while the clerk changes it,
// and an item deleted after another was added. The items keep their order
// of entry in their numbers, every window and list shows them in the order
// of their numbers, a change lands on the item chosen, every window goes
// quiet and shows back what is stored.
#include <QRegularExpression>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class ResultItemsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"Ő-1", u"Ű-2"}, [](tdb::components::TTdbTable&) {});
    StoreNames(u"T_Vizsgmuv", u"MUVELET", {u"Fűtéspróba", u"Rezgésmérés", u"Szigetelésmérés"});
  }

  // An item of the entry or correcting window: its operation picked, its
  // result and grade typed, then the item's "Tárol".
  struct TItem {
    const char16_t* Operation;
    const char* Result;
    const char* Grade;
  };
  static void EnterItem(const TForm& Form, const TItem& Item, std::u16string_view ResultEdit,
                        std::u16string_view StoreButton) {
    tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(Form, u"DBLookupComboBox1"),
                          Item.Operation);
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(Form, ResultEdit), QString::fromUtf8(Item.Result));
    tvl::ui::test::Retype(Ctl<tvl::ui::TComboBox>(Form, u"ComboBox1"),
                          QString::fromUtf8(Item.Grade));
    Click(Ctl<tvl::ui::TButton>(Form, StoreButton));
  }
  // A stored inspection result with its items numbered 1...
  struct TStoredResult {
    const char16_t* Number;
    const char16_t* Date;
    std::vector<TItem> Items;
  };
  void StoreResults(std::initializer_list<TStoredResult> Results) {
    auto& headers = T(u"Bevizsg");
    auto& items = T(u"Bevizsg_tet");
    for (const TStoredResult& result : Results) {
      const std::u16string key = std::u16string(result.Number) + result.Date;
      int number = 0;
      for (const TItem& item : result.Items) {
        items.Append();
        items.FieldByName(u"NYSZAM").SetAsString(result.Number);
        items.FieldByName(u"VDAT").SetAsString(result.Date);
        items.FieldByName(u"NYSZPVD").SetAsString(key);
        items.FieldByName(u"TETSZ").SetAsInteger(++number);
        items.FieldByName(u"MUVELET").SetAsString(item.Operation);
        items.FieldByName(u"MUVEREDM").SetAsString(QString::fromUtf8(item.Result).toStdU16String());
        items.FieldByName(u"OSZT").SetAsString(QString::fromUtf8(item.Grade).toStdU16String());
        items.Post();
      }
      headers.Append();
      headers.FieldByName(u"NYSZAM").SetAsString(result.Number);
      headers.FieldByName(u"VDAT").SetAsString(result.Date);
      headers.FieldByName(u"NYSZPVD").SetAsString(key);
      headers.FieldByName(u"TTSZ").SetAsInteger(number);
      headers.Post();
    }
    headers.First();
  }
  // Every item as "key|number|operation|result|grade", in key and number
  // order.
  static std::vector<std::string> StoredItems() {
    return EngineRows(u"Bevizsg_tet", u"NYSZPVD, TETSZ, MUVELET, MUVEREDM, OSZT",
                      u"NYSZPVD, TETSZ");
  }

  // In the entry window: the motor's number and the date typed, then the
  // items entered.
  static void TypeEntry(const TForm& Form, const char* Number, const char* Date,
                        std::initializer_list<TItem> Items) {
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit1"));
    TypeText(QString::fromUtf8(Number));
    Click(Ctl<tvl::ui::TMaskEdit>(Form, u"MaskEdit1"));
    TypeText(QString::fromUtf8(Date));
    for (const TItem& item : Items)
      EnterItem(Form, item, u"Edit3", u"BitBtn4");
  }

  // The grid's shown values of Field, row by row.
  static std::vector<std::u16string> Shown(const tvl::ui::TDBGrid& Grid,
                                           std::u16string_view Field) {
    std::vector<std::u16string> values;
    const int col = ColumnOf(Grid, Field);
    auto* model = Grid.View()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      values.push_back(model->index(row, col).data().toString().toStdU16String());
    return values;
  }
  std::string LastBox() const {
    return Script.Boxes().empty() ? std::string() : tvl::ui::test::Utf8(Script.Boxes().back().Text);
  }
};

// Items changed and deleted from the grid's menu keep the order of entry
// and get gapless numbers; an entry given up stores nothing and leaves no
// work row; accented letters reach the stored rows and come back on the
// screen as typed.
TEST_F(ResultItemsJourney, ItemsChangedAndDeletedBeforeStoringKeepTheirOrderOfEntry) {
  WhenShown(u"TForm157", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    // An entry given up: No keeps it, Yes empties it and keeps nothing.
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("Ű-2"));
    EnterItem(form, {u"Rezgésmérés", "eldobandó", "1"}, u"Edit3", u"BitBtn4");
    Script.QueueAnswer(tvl::ui::IDNO);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"Ű-2") << "No keeps the entry";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"1");
    Script.QueueAnswer(tvl::ui::IDYES);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    EXPECT_TRUE(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text().empty()) << "Yes empties the entry";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"0");
    EXPECT_TRUE(Stored(u"Bevizsg_tet_tmp", u"AZ").empty()) << "the given-up item is deleted";

    // The result kept: three items, the second changed from the menu, the
    // first deleted from it.
    TypeEntry(form, "Ő-1", "20240612",
              {{u"Fűtéspróba", "gyenge", "2"},
               {u"Rezgésmérés", "közepes", "3"},
               {u"Szigetelésmérés", "kiváló", ""}});
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit2"));
    TypeText(QStringLiteral("Üzemképes, kisebb hőfokeltérés"));
    Click(Ctl<tvl::ui::TMemo>(form, u"Memo1"));
    TypeText(QStringLiteral("Első sor: csapágy zúg\nMásodik sor: tűrésen belül"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"3");
    tvl::ui::test::ClickCell(grid, 1);
    tvl::ui::test::ChooseFromPopup(grid, u"Mdosts1");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit3").Text(), u"közepes") << "the item chosen shows";
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit3"),
                          QStringLiteral("jó, ismétlés őszig"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
    tvl::ui::test::ClickCell(grid, 0);
    Script.QueueAnswer(tvl::ui::IDNO);
    tvl::ui::test::ChooseFromPopup(grid, u"rls1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"3") << "No deletes nothing";
    tvl::ui::test::ClickCell(grid, 0);
    Script.QueueAnswer(tvl::ui::IDYES);
    tvl::ui::test::ChooseFromPopup(grid, u"rls1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"2");
    EXPECT_EQ(Shown(grid, u"MUVEREDM"),
              (std::vector<std::u16string>{u"jó, ismétlés őszig", u"kiváló"}));
    Shot(form, "result-items-entry");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1") << LastBox();
    ExpectGoesQuiet();

    // Items of a further entry left unstored as the window closes.
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("Ű-2"));
    EnterItem(form, {u"Rezgésmérés", "félbehagyott", "5"}, u"Edit3", u"BitBtn4");
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Bevizsg", u"NYSZPVD, TTSZ, EREDM, MEGJ"),
            std::vector<std::string>{"Ő-12024.06.12|2|Üzemképes, kisebb hőfokeltérés|"
                                     "Első sor: csapágy zúg\r\nMásodik sor: tűrésen belül"});
  EXPECT_EQ(EngineRows(u"Bevizsg_tet", u"NYSZPVD, TETSZ, MUVELET, MUVEREDM, OSZT", u"TETSZ"),
            (std::vector<std::string>{"Ő-12024.06.12|1|Rezgésmérés|jó, ismétlés őszig|3",
                                      "Ő-12024.06.12|2|Szigetelésmérés|kiváló|"}));
  EXPECT_EQ(ByMotor(u"UTBEV"),
            (std::map<std::u16string, std::u16string>{{u"Ő-1", u"2024.06.12"}, {u"Ű-2", u""}}));
  EXPECT_TRUE(Stored(u"Bevizsg_tet_tmp", u"AZ").empty()) << "no work row is left behind";

  // The stored result as the correcting window shows it back.
  WhenShown(u"TForm159", [&](TForm& form) {
    EXPECT_EQ(EditOf(form, u"Bevizsg", u"EREDM").Text(), u"Üzemképes, kisebb hőfokeltérés");
    EXPECT_EQ(QString::fromStdU16String(Ctl<tvl::ui::TDBMemo>(form, u"DBMemo1").Text())
                  .split(QRegularExpression(QStringLiteral("\r?\n"))),
              (QStringList{QStringLiteral("Első sor: csapágy zúg"),
                           QStringLiteral("Második sor: tűrésen belül")}));
    EXPECT_EQ(Shown(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1"), u"MUVELET"),
              (std::vector<std::u16string>{u"Rezgésmérés", u"Szigetelésmérés"}));
    Shot(form, "result-items-stored");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Two clerks enter results at once into the shared work table: the other
// one's rows stand before the clerk's, and when that entry is stored its
// rows are deleted, which moves the table's last rows into their places.
// The clerk's items are still shown and stored in the order they were
// entered.
TEST_F(ResultItemsJourney, ItemsKeepTheirOrderWhenAnotherEntryBeforeThemIsStored) {
  OtherStation other;
  auto& theirs = other.Open(u"Bevizsg_tet_tmp");
  for (const char16_t* result : {u"másik állomás 1", u"másik állomás 2"}) {
    theirs.Append();
    theirs.FieldByName(u"AZ").SetAsInteger(7);
    theirs.FieldByName(u"MUVELET").SetAsString(u"Rezgésmérés");
    theirs.FieldByName(u"MUVEREDM").SetAsString(result);
    theirs.Post();
  }
  WhenShown(u"TForm157", [&](TForm& form) {
    TypeEntry(form, "Ű-2", "20241107",
              {{u"Fűtéspróba", "első", "1"}, {u"Rezgésmérés", "második", "2"}});
    // The other workstation stores its entry and deletes its work rows.
    theirs.SetFilterText(u"AZ = '7'");
    theirs.SetFiltered(true);
    for (theirs.First(); !theirs.Eof();)
      theirs.Delete();
    EnterItem(form, {u"Szigetelésmérés", "harmadik", "3"}, u"Edit3", u"BitBtn4");
    EXPECT_EQ(Shown(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1"), u"MUVEREDM"),
              (std::vector<std::u16string>{u"első", u"második", u"harmadik"}));
    Shot(form, "result-items-entered-in-order");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1") << LastBox();
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Bevizsg_tet", u"TETSZ, MUVELET, MUVEREDM, OSZT", u"TETSZ"),
            (std::vector<std::string>{"1|Fűtéspróba|első|1", "2|Rezgésmérés|második|2",
                                      "3|Szigetelésmérés|harmadik|3"}));
  EXPECT_TRUE(Stored(u"Bevizsg_tet_tmp", u"AZ").empty()) << "no work row is left behind";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// An item chosen for a change stays the one that is changed: while it is
// being changed the clerk cannot browse to another result (whose first
// item would take the change, or which, without items, would get a stray
// one), nor rekey the result; its "Tárol" writes the item chosen, and the
// navigator moves again afterwards.
TEST_F(ResultItemsJourney, AnItemBeingChangedIsWrittenBackToItsOwnResult) {
  StoreResults(
      {{u"Ő-1", u"2024.01.10", {{u"Fűtéspróba", "első", "4"}, {u"Rezgésmérés", "második", "5"}}},
       {u"Ű-2", u"2024.02.20", {}},
       {u"Ű-2", u"2024.03.30", {{u"Szigetelésmérés", "másik", "3"}}}});
  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm159", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    auto& shownDate = EditOf(form, u"Bevizsg", u"VDAT");
    Press(form, tvl::ui::TNavigateBtn::nbFirst);
    tvl::ui::test::ClickCell(grid, 1);
    tvl::ui::test::ChooseFromPopup(grid, u"Mdosts1");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"második");
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QStringLiteral("átírt érték"));
    // The next result has no item, the one after it has one.
    for (tvl::ui::TNavigateBtn button :
         {tvl::ui::TNavigateBtn::nbNext, tvl::ui::TNavigateBtn::nbNext,
          tvl::ui::TNavigateBtn::nbLast})
      Press(form, button);
    EXPECT_EQ(shownDate.Text(), u"2024.01.10") << "the result stays while its item changes";
    for (const char16_t* rekey : {u"SpeedButton2", u"SpeedButton3"})
      EXPECT_FALSE(Ctl<tvl::ui::TButton>(form, rekey).Handle()->isEnabled())
          << tvl::ui::test::Utf8(rekey);
    Shot(form, "result-item-being-changed");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"2");
    Press(form, tvl::ui::TNavigateBtn::nbNext);
    EXPECT_EQ(shownDate.Text(), u"2024.02.20") << "the navigator moves again";
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  EXPECT_EQ(StoredItems(), (std::vector<std::string>{"Ő-12024.01.10|1|Fűtéspróba|első|4",
                                                     "Ő-12024.01.10|2|Rezgésmérés|átírt érték|5",
                                                     "Ű-22024.03.30|1|Szigetelésmérés|másik|3"}));
  EXPECT_EQ(EngineRows(u"Bevizsg", u"NYSZPVD, TTSZ", u"NYSZPVD"),
            (std::vector<std::string>{"Ő-12024.01.10|2", "Ű-22024.02.20|0", "Ű-22024.03.30|1"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Another workstation deletes the item the clerk is changing; the item
// stored after it takes its place in the table file. The clerk's change
// must not land on that item, which belongs to another result.
TEST_F(ResultItemsJourney, AnItemDeletedElsewhereWhileBeingChangedTakesNoOtherItemsPlace) {
  StoreResults(
      {{u"Ő-1", u"2024.01.10", {{u"Fűtéspróba", "első", "4"}, {u"Rezgésmérés", "második", "5"}}},
       {u"Ű-2", u"2024.02.20", {{u"Szigetelésmérés", "másik", "3"}}}});
  size_t seen = Script.Boxes().size();
  std::vector<std::string> boxes;
  WhenShown(u"TForm159", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    Press(form, tvl::ui::TNavigateBtn::nbFirst);
    tvl::ui::test::ClickCell(grid, 0);
    tvl::ui::test::ChooseFromPopup(grid, u"Mdosts1");
    ASSERT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"első");
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QStringLiteral("átírt érték"));
    {
      OtherStation other;
      auto& theirs = other.Open(u"Bevizsg_tet");
      theirs.First();
      ASSERT_EQ(theirs.FieldByName(u"MUVEREDM").AsString(), u"első");
      theirs.Delete();
    }
    Script.QueueAnswer(tvl::ui::IDNO);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    boxes = BoxesSince(seen);
    Shot(form, "result-item-deleted-elsewhere");
    // The clerk gives the change up; the window browses again.
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    EXPECT_TRUE(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text().empty());
    EXPECT_TRUE(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1").Handle()->isEnabled());
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_EQ(StoredItems(), (std::vector<std::string>{"Ő-12024.01.10|2|Rezgésmérés|második|5",
                                                     "Ű-22024.02.20|1|Szigetelésmérés|másik|3"}))
      << ::testing::PrintToString(boxes);
  EXPECT_EQ(boxes, std::vector<std::string>{"Figyelem: Adatrekord nem szerkeszthető (másik "
                                            "felhasználó zárolta) ! Megpróbáljuk újra ?"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Items are renumbered after a deletion in their own order: an item added
// to a stored result stands last in the table file, and a deletion moves
// the file's last row into the hole, so the order of the rows in the file
// is no order of the items. Every window and list that shows the result
// lists them by number, and a change chosen from the correcting window's
// grid lands on the item in the row the clerk clicked.
TEST_F(ResultItemsJourney, ItemsLeftAfterADeletionKeepTheirOrderAndNumbers) {
  StoreResults({{u"Ő-1",
                 u"2024.01.10",
                 {{u"Fűtéspróba", "első", "1"},
                  {u"Rezgésmérés", "második", "2"},
                  {u"Szigetelésmérés", "harmadik", "3"}}},
                {u"Ű-2", u"2024.02.20", {{u"Szigetelésmérés", "másik", "4"}}}});
  const std::vector<std::u16string> byNumber = {u"második", u"harmadik", u"negyedik, átírt"};
  WhenShown(u"TForm159", [&](TForm& form) {
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    Press(form, tvl::ui::TNavigateBtn::nbFirst);
    EnterItem(form, {u"Rezgésmérés", "negyedik", "5"}, u"Edit1", u"BitBtn2");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"4");
    // The first item, scrolled out of sight by the one added: a click on
    // the top row and the up arrow.
    tvl::ui::test::ClickCell(grid, 0);
    Key(Qt::Key_Up);
    ASSERT_EQ(Shown(grid, u"MUVEREDM").front(), u"első");
    Script.QueueAnswer(tvl::ui::IDYES);
    tvl::ui::test::ChooseFromPopup(grid, u"rls1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"3");
    Shot(form, "result-items-renumbered");
    ASSERT_EQ(Shown(grid, u"MUVEREDM"),
              (std::vector<std::u16string>{u"második", u"harmadik", u"negyedik"}));
    // The last row, which the file holds first.
    tvl::ui::test::ClickCell(grid, 2);
    tvl::ui::test::ChooseFromPopup(grid, u"Mdosts1");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"negyedik") << "the item chosen shows";
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QStringLiteral("negyedik, átírt"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Shown(grid, u"MUVEREDM"), byNumber);
    Shot(form, "result-items-by-number-correcting");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  ASSERT_EQ(StoredItems(),
            (std::vector<std::string>{"Ő-12024.01.10|1|Rezgésmérés|második|2",
                                      "Ő-12024.01.10|2|Szigetelésmérés|harmadik|3",
                                      "Ő-12024.01.10|3|Rezgésmérés|negyedik, átírt|5",
                                      "Ű-22024.02.20|1|Szigetelésmérés|másik|4"}));
  EXPECT_EQ(EngineRows(u"Bevizsg", u"NYSZPVD, TTSZ", u"NYSZPVD"),
            (std::vector<std::string>{"Ő-12024.01.10|3", "Ű-22024.02.20|1"}));

  const struct {
    std::initializer_list<std::u16string_view> Path;
    const char16_t* Window;
    std::string Shot;
  } windows[] = {
      {{u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Normál"},
       u"TForm163",
       "result-items-by-number-overview"},
      {{u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"},
       u"TForm166",
       "result-items-by-number-grid"},
      {{u"Bevizsgálás", u"Eredmények karbantartása", u"Törlés"},
       u"TForm162",
       "result-items-by-number-deletion"},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.Shot);
    bool shown = false;
    WhenShown(window.Window, [&](TForm& form) {
      shown = true;
      Press(form, tvl::ui::TNavigateBtn::nbFirst);
      EXPECT_EQ(Shown(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1"), u"MUVEREDM"), byNumber);
      Shot(form, window.Shot);
      ExpectGoesQuiet();
    });
    ClickCommand(window.Path);
    EXPECT_TRUE(shown);
  }

  for (const char16_t* list : {u"Teljes", u"Egyszerű"}) {
    QString printed;
    PrintList({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", list},
              (std::filesystem::current_path() / "result-items-by-number.pdf").string(), printed);
    const qsizetype second = printed.indexOf(QStringLiteral("második"));
    const qsizetype third = printed.indexOf(QStringLiteral("harmadik"));
    const qsizetype fourth = printed.indexOf(QStringLiteral("negyedik, átírt"));
    EXPECT_TRUE(second >= 0 && second < third && third < fourth) << printed.toStdString();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
