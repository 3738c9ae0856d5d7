// A partner's name changed while the clerk's correction of another field
// of the row waits in the modification window, neither stored nor given
// up: the telephone typed, then the name button and the new name with
// "Beállít" in the rename window. Both the new name and the telephone are
// stored, as the clerk typed them; a name refused as taken keeps the
// telephone waiting for the navigator's post, which stores it. The
// supplier, manufacturer and address-book windows alike; each goes quiet.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class RenameWhilePendingJourney : public JourneyFixture {};

TEST_F(RenameWhilePendingJourney, TheNewNameAndTheTypedTelephoneAreBothStored) {
  struct Case {
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Modify, Rename, Table, Key;
    QString NewName;     // typed into the rename window
    std::string Stored;  // key and telephone afterwards, by key
  };
  const Case cases[] = {
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"},
       u"TForm30",
       u"TForm32",
       u"Szall",
       u"SZALL",
       QStringLiteral("Őrs Kft"),
       "Ábel Kft|(1) 222\nŐrs Kft|(96) 555"},
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"},
       u"TForm34",
       u"TForm35",
       u"T_Gyarto",
       u"GYART",
       QStringLiteral("Őrs Kft"),
       "Ábel Kft|(1) 222\nŐrs Kft|(96) 555"},
      {{u"Címtár", u"Karbantartás", u"Módosítás"},
       u"TForm231",
       u"TForm232",
       u"Cimtar",
       u"NEV",
       QStringLiteral("Őrs Kft"),
       "Ábel Kft|(1) 222\nŐrs Kft|(96) 555"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Modify));
    auto& table = T(c.Table);
    for (auto [name, phone] : {std::pair{u"Ábel Kft", u"(1) 222"}, {u"Zala Kft", u"(96) 111"}}) {
      table.Append();
      table.FieldByName(c.Key).SetAsString(name);
      table.FieldByName(u"TEL").SetAsString(phone);
      table.Post();
    }
    table.Last();
    size_t seen = 0;
    BoxesSince(seen);
    WhenShown(c.Modify, [&](TForm& form) {
      ASSERT_EQ(EditOf(form, c.Table, c.Key).Text(), u"Zala Kft");
      tvl::ui::test::Retype(EditOf(form, c.Table, u"TEL"), QStringLiteral("(96) 555"));
      // First a name that is taken: refused, the telephone still waits.
      WhenShown(c.Rename, [&](TForm& rename) {
        tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(rename, u"Edit1"), QStringLiteral("Ábel Kft"));
        Script.QueueAnswer(tvl::ui::IDOK);
        Click(Ctl<tvl::ui::TButton>(rename, u"BitBtn2"));
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TControl>(form, u"SpeedButton1"));
      EXPECT_EQ(BoxesSince(seen).size(), 1u) << "the taken name is refused";
      EXPECT_EQ(EditOf(form, c.Table, c.Key).Text(), u"Zala Kft");
      EXPECT_EQ(EditOf(form, c.Table, u"TEL").Text(), u"(96) 555");
      // Then a name of its own.
      WhenShown(c.Rename, [&](TForm& rename) {
        tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(rename, u"Edit1"), c.NewName);
        Click(Ctl<tvl::ui::TButton>(rename, u"BitBtn2"));
        Shot(rename, "rename-pending-" + tvl::ui::test::Utf8(c.Rename));
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TControl>(form, u"SpeedButton1"));
      EXPECT_EQ(EditOf(form, c.Table, c.Key).Text(), c.NewName.toStdU16String());
      EXPECT_EQ(EditOf(form, c.Table, u"TEL").Text(), u"(96) 555");
      Shot(form, "rename-pending-" + tvl::ui::test::Utf8(c.Modify));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    std::string stored;
    for (const std::string& row : EngineRows(c.Table, std::u16string(c.Key) + u", TEL"))
      stored += (stored.empty() ? "" : "\n") + row;
    EXPECT_EQ(stored, c.Stored);
    EXPECT_TRUE(BoxesSince(seen).empty());
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
