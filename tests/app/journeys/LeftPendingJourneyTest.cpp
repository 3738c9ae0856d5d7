// Windows left by the clerk with a change neither posted nor cancelled,
// closed with "Befejezés" or with the window's close box: the register
// modification windows (supplier, manufacturer, address book) with a field
// typed over or a postal code looked up, a lookup dialog with a stored
// value typed over in its grid or a new one begun with "+", and the
// inspection and maintenance correction windows with a result typed. The
// change shows in the window as the clerk leaves it and is stored as the
// window closes, as the next look-up on the table would store it; no row
// is kept locked after its window is gone, so a second workstation changes
// the row at once, and the tables hold both changes. The window shows them
// when it opens again; each window goes quiet. A result whose date the
// correction window's checks refuse is not stored that way: the window
// tells the fault and stays open until the clerk gives the change up.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class LeftPendingJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StorePostalCodes({{u"1011", u"Budapest", u"1"}});
  }
  // The window's close box, as the window system delivers it.
  static void CloseBox(const TForm& Form) {
    tvl::ui::TNestedLoop user;
    Form.Dialog()->close();
  }
};

TEST_F(LeftPendingJourney, AChangeLeftInTheWindowIsStoredAsItClosesAndFreesTheRow) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    std::u16string_view Window, Table, Key;
    // The field typed into, what it holds before, what is typed at its end
    // and what it then holds.
    std::u16string_view Field, Before;
    const char* Typed;
    std::u16string_view Holds;
    // A second field the lookup fills, and its value (none when empty).
    std::u16string_view Filled, FilledHolds;
    bool CloseBoxUsed;
  };
  const Case cases[] = {
      {"a supplier's street, Befejezés",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"},
       u"TForm30",
       u"Szall",
       u"SZALL",
       u"UTCA",
       u"Fő utca",
       " 2",
       u"Fő utca 2",
       {},
       {},
       false},
      {"a manufacturer's country, the close box",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"},
       u"TForm34",
       u"T_Gyarto",
       u"GYART",
       u"ORSZ",
       u"Magyar",
       "ország",
       u"Magyarország",
       {},
       {},
       true},
      {"an address-book entry's street, Befejezés",
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"Cimtar",
       u"NEV",
       u"UTCA",
       u"Fő utca",
       " 2",
       u"Fő utca 2",
       {},
       {},
       false},
      {"an address-book entry's postal code looked up, the close box",
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"Cimtar",
       u"NEV",
       u"IRSZ",
       u"",
       "1011",
       u"1011",
       u"TELEP",
       u"Budapest",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto& table = T(c.Table);
    table.Append();
    table.FieldByName(c.Key).SetAsString(u"A");
    table.FieldByName(c.Field).SetAsString(c.Before);
    table.Post();
    const size_t seen = Script.Boxes().size();
    WhenShown(c.Window, [&](TForm& form) {
      Click(EditOf(form, c.Table, c.Field));
      Key(Qt::Key_End);
      TypeText(QString::fromUtf8(c.Typed));
      // Leaving the box runs the postal-code lookup where there is one.
      Key(Qt::Key_Tab);
      EXPECT_EQ(EditOf(form, c.Table, c.Field).Text(), c.Holds);
      if (!c.Filled.empty()) {
        EXPECT_EQ(EditOf(form, c.Table, c.Filled).Text(), c.FilledHolds);
      }
      if (c.CloseBoxUsed)
        CloseBox(form);
      else
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    EXPECT_EQ(Script.Boxes().size(), seen) << "nothing to tell the clerk";
    {
      OtherStation other(1);
      auto& theirs = other.Open(c.Table);
      theirs.First();
      EXPECT_EQ(theirs.FieldByName(c.Field).AsString(), c.Holds) << "stored as the window closed";
      try {
        theirs.Edit();
        theirs.FieldByName(u"TEL").SetAsString(u"76/111-222");
        theirs.Post();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the other station cannot change the row: " << e.what();
      }
    }
    WhenShown(c.Window, [&](TForm& form) {
      EXPECT_EQ(EditOf(form, c.Table, c.Field).Text(), c.Holds);
      EXPECT_EQ(EditOf(form, c.Table, u"TEL").Text(), u"76/111-222");
      Shot(form, "left-edited-" + tvl::ui::test::Utf8(c.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    EXPECT_EQ(Stored(c.Table, c.Field), std::vector<std::u16string>{std::u16string(c.Holds)});
    EXPECT_EQ(Stored(c.Table, u"TEL"), std::vector<std::u16string>{u"76/111-222"});
    if (!c.Filled.empty()) {
      EXPECT_EQ(Stored(c.Table, c.Filled),
                std::vector<std::u16string>{std::u16string(c.FilledHolds)});
    }
    // The next case starts from an empty table.
    table.First();
    Script.QueueAnswer(tvl::ui::IDYES);
    table.Delete();
  }
  for (const std::string& failure : Failures)
    ADD_FAILURE() << failure;
}

TEST_F(LeftPendingJourney, AValueLeftInTheLookupDialogIsStoredAsItClosesAndFreesTheRow) {
  struct Case {
    const char* What;
    bool NewRow;  // begun with "+", else the stored value typed over
    bool CloseBoxUsed;
    std::vector<std::u16string> Stored;
  };
  const Case cases[] = {
      {"typed over, Befejezés", false, false, {u"Alap", u"Átírt"}},
      {"typed over, the close box", false, true, {u"Alap", u"Átírt"}},
      {"new row, Befejezés", true, false, {u"Alap", u"Más", u"Átírt"}},
      {"new row, the close box", true, true, {u"Alap", u"Más", u"Átírt"}},
  };
  auto& types = T(u"T_Mtip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char16_t* value : {u"Alap", u"Más"}) {
      types.Append();
      types.FieldByName(u"TIP").SetAsString(value);
      types.Post();
    }
    types.Last();
    const size_t seen = Script.Boxes().size();
    WhenShown(u"TForm3", [&](TForm& form) {
      auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
      if (c.NewRow)
        Press(form, TNavigateBtn::nbInsert);
      else
        tvl::ui::test::ClickCell(grid, 1);
      TypeText(QStringLiteral("Átírt"));
      if (c.CloseBoxUsed)
        CloseBox(form);
      else
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"});
    EXPECT_EQ(Script.Boxes().size(), seen) << "nothing to tell the clerk";
    {
      // The other station reads every row and stores each again as it is.
      OtherStation other(1);
      auto& theirs = other.Open(u"T_Mtip");
      std::vector<std::u16string> seenThere;
      for (theirs.First(); !theirs.Eof(); theirs.Next()) {
        seenThere.push_back(theirs.FieldByName(u"TIP").AsString());
        try {
          theirs.Edit();
          theirs.FieldByName(u"TIP").SetAsString(seenThere.back());
          theirs.Post();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the other station cannot change "
                        << tvl::ui::test::Utf8(seenThere.back()) << ": " << e.what();
        }
      }
      std::sort(seenThere.begin(), seenThere.end());
      EXPECT_EQ(seenThere, c.Stored) << "stored as the dialog closed";
    }
    EXPECT_EQ(Stored(u"T_Mtip", u"TIP").size(), c.Stored.size());
    bool reopened = false;
    WhenShown(u"TForm3", [&](TForm& form) {
      reopened = true;
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(),
                tvl::db::IntToStr(static_cast<int32_t>(c.Stored.size())));
      Shot(form, "left-pending-lookup");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"});
    EXPECT_TRUE(reopened);
    // The next case starts from an empty table.
    tdb::components::TTdbQuery empty(nullptr);
    empty.SetDatabaseName(u"TdbDatabase1");
    empty.SetSQL(u"DELETE FROM T_Mtip");
    empty.ExecSQL();
    types.Refresh();
  }
  for (const std::string& failure : Failures)
    ADD_FAILURE() << failure;
}

TEST_F(LeftPendingJourney, AResultLeftInTheCorrectionWindowIsStoredAsItClosesIfItPassesTheChecks) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    std::u16string_view Window, Header, DateField, KeyField, Date;
    std::vector<std::string> Refusals;
  };
  const Case cases[] = {
      {"an inspection",
       {u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"},
       u"TForm159",
       u"Bevizsg",
       u"VDAT",
       u"NYSZPVD",
       u"2024.03.01",
       {}},
      {"a maintenance",
       {u"Karbantartás", u"Eredmények karbantartása", u"Módosítás"},
       u"TForm120",
       u"Karbant",
       u"KDAT",
       u"NYSZPKD",
       u"2024.03.01",
       {}},
      {"a maintenance of a damaged date",
       {u"Karbantartás", u"Eredmények karbantartása", u"Módosítás"},
       u"TForm120",
       u"Karbant",
       u"KDAT",
       u"NYSZPKD",
       u"2024.0x.01",
       {"Hiba történt: Hibás a karbantartás dátuma adat !!!"}},
  };
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const bool refused = !c.Refusals.empty();
    auto& header = T(c.Header);
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(u"M-1");
    header.FieldByName(c.DateField).SetAsString(c.Date);
    header.FieldByName(c.KeyField).SetAsString(u"M-1" + std::u16string(c.Date));
    header.FieldByName(u"TTSZ").SetAsInteger(0);
    header.Post();
    size_t seen = Script.Boxes().size();
    bool shown = false;
    WhenShown(c.Window, [&](TForm& form) {
      shown = true;
      Click(EditOf(form, c.Header, u"EREDM"));
      TypeText(QStringLiteral("Megfelelő"));
      for (size_t i = 0; i < c.Refusals.size(); ++i)
        Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      if (!refused) return;
      tvl::ui::test::Later([&] {
        EXPECT_EQ(BoxesSince(seen), c.Refusals);
        EXPECT_TRUE(form.Showing()) << "the window stays open";
        EXPECT_EQ(EditOf(form, c.Header, u"EREDM").Text(), u"Megfelelő");
        Shot(form, "left-pending-refused-" + tvl::ui::test::Utf8(c.Window));
        // The navigator's checks run before its cancel too.
        Script.QueueAnswer(tvl::ui::IDOK);
        Press(form, TNavigateBtn::nbCancel);
        EXPECT_EQ(BoxesSince(seen), c.Refusals);
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      });
    });
    ClickCommand(c.Menu);
    ASSERT_TRUE(shown);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
    const std::u16string result = refused ? u"" : u"Megfelelő";
    {
      OtherStation other(1);
      auto& theirs = other.Open(c.Header);
      theirs.First();
      EXPECT_EQ(theirs.FieldByName(u"EREDM").AsString(), result) << "as the window closed";
      try {
        theirs.Edit();
        theirs.FieldByName(u"MEGJ").SetAsString(u"Ellenőrizve");
        theirs.Post();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the other station cannot change the result: " << e.what();
      }
    }
    EXPECT_EQ(Stored(c.Header, u"EREDM"), std::vector<std::u16string>{result});
    EXPECT_EQ(Stored(c.Header, u"MEGJ"), std::vector<std::u16string>{u"Ellenőrizve"});
    // The next case starts from an empty table.
    tdb::components::TTdbQuery empty(nullptr);
    empty.SetDatabaseName(u"TdbDatabase1");
    empty.SetSQL(u"DELETE FROM " + std::u16string(c.Header));
    empty.ExecSQL();
    header.Refresh();
  }
  for (const std::string& failure : Failures)
    ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace tvl_test
