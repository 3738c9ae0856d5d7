// A register row another workstation deleted while the clerk's
// modification window still shows it, and a new row the other station
// stored afterwards, which the table file may keep where the gone one
// stood. The clerk gives the row shown a new name (supplier, manufacturer,
// address-book entry) or a new type (address-book entry) in the window's
// dialog. The change must not land on the new row the clerk never saw: it
// is refused, the new row stays as the other station stored it, and the
// windows go quiet.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

constexpr const char* kEditRefused =
    "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class GoneRowRenameJourney : public JourneyFixture {};

TEST_F(GoneRowRenameJourney, TheClerksChangeNeverLandsOnTheRowStoredInTheGoneOnesPlace) {
  struct Case {
    const char* What;
    std::initializer_list<std::u16string_view> Menu;
    std::u16string_view Window, Table, Key, Field, Button, Dialog, Box;
  };
  const Case cases[] = {
      {"a supplier's name",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"},
       u"TForm30",
       u"Szall",
       u"SZALL",
       u"SZALL",
       u"SpeedButton1",
       u"TForm32",
       u"Edit1"},
      {"a manufacturer's name",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"},
       u"TForm34",
       u"T_Gyarto",
       u"GYART",
       u"GYART",
       u"SpeedButton1",
       u"TForm35",
       u"Edit1"},
      {"an address-book entry's name",
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"Cimtar",
       u"NEV",
       u"NEV",
       u"SpeedButton1",
       u"TForm232",
       u"Edit1"},
      {"an address-book entry's type",
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"Cimtar",
       u"NEV",
       u"TIP",
       u"SpeedButton2",
       u"TForm233",
       u"ComboBox1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto& table = T(c.Table);
    for (const char16_t* key : {u"A", u"B", u"C"}) {
      table.Append();
      table.FieldByName(c.Key).SetAsString(key);
      if (c.Field != c.Key) table.FieldByName(c.Field).SetAsString(u"Egyéb");
      table.Post();
    }
    table.First();
    bool changed = false;
    WhenShown(c.Window, [&](TForm& form) {
      ASSERT_EQ(table.FieldByName(c.Key).AsString(), u"A");
      {
        OtherStation other;
        auto& theirs = other.Open(c.Table);
        theirs.First();
        ASSERT_EQ(theirs.FieldByName(c.Key).AsString(), u"A");
        theirs.Delete();
        theirs.Append();
        theirs.FieldByName(c.Key).SetAsString(u"D");
        if (c.Field != c.Key) theirs.FieldByName(c.Field).SetAsString(u"Egyéb");
        theirs.Post();
      }
      WhenShown(c.Dialog, [&](TForm& dialog) {
        changed = true;
        Script.QueueAnswer(IDNO);
        Retype(Ctl<tvl::ui::TControl>(dialog, c.Box), u"X");
        size_t seen = Script.Boxes().size();
        Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
        EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{kEditRefused});
        Shot(dialog, "gone-row-rename-" + tvl::ui::test::Utf8(c.Dialog));
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
      });
      Click(Ctl<tvl::ui::TControl>(form, c.Button));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Menu);
    ASSERT_TRUE(changed);
    std::vector<std::u16string> keys = Stored(c.Table, c.Key), fields = Stored(c.Table, c.Field);
    std::sort(keys.begin(), keys.end());
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"B", u"C", u"D"}))
        << "the new row keeps its name";
    if (c.Field != c.Key) {
      EXPECT_EQ(fields, (std::vector<std::u16string>{u"Egyéb", u"Egyéb", u"Egyéb"}))
          << "and its type";
    }
    // The next case starts from an empty table.
    tdb::components::TTdbQuery empty(nullptr);
    empty.SetDatabaseName(u"TdbDatabase1");
    empty.SetSQL(u"DELETE FROM " + std::u16string(c.Table));
    empty.ExecSQL();
    table.Refresh();
  }
  for (const std::string& failure : Failures)
    ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace tvl_test
