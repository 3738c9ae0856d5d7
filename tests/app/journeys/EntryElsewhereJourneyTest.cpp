// The clerk's motor entry while a second workstation (another process)
// works on the motors: first it holds the motor table, and the clerk's
// "Tárol" meets the retry question; No leaves the entry, its coil and its
// work rows as they were and stores nothing, and once the table is free
// the same entry is stored whole. Then the other station stores a motor
// under the number the clerk has typed: "Tárol" is refused, the clerk
// types another number and stores the motor with its coil.
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

const std::string kHeld =
    "Figyelem: Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk "
    "újra ?";

class EntryElsewhereJourney : public JourneyFixture {
 protected:
  // The number typed into the emptied window, and one stator coil.
  void TypeMotor(TForm& Form, const char* Number) {
    TabTo("Edit1");
    EnterFields({{"Edit1", Number}});
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit38"));
    tvl::ui::test::TypeText(QStringLiteral("Főtekercs"));
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn4"));
    ASSERT_EQ(Ctl<tvl::ui::TLabel>(Form, u"Label78").Caption(), u"1");
  }
  std::vector<std::string> Boxes() { return BoxesSince(FSeen); }
  size_t FSeen = 0;
};

TEST_F(EntryElsewhereJourney, AMotorRefusedForAnotherStationIsStoredWholeAfterwards) {
  WhenShown(u"TForm13", [&](TForm& form) {
    FSeen = Script.Boxes().size();
    TypeMotor(form, "K-1");
    {
      LockHolder other(DataDir(), "Motor", "*", "");
      ASSERT_TRUE(other.Holding());
      // Yes tries again, and meets the held table again; No gives up.
      Script.QueueAnswer(IDYES);
      Script.QueueAnswer(IDNO);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(Boxes(), (std::vector<std::string>{kHeld, kHeld}));
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"K-1") << "the entry stays";
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1") << "its coil stays";
      EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM"), std::vector<std::string>{});
      EXPECT_EQ(EngineRows(u"Motor_Allr_tek_tmp", u"TEKMEGN"),
                std::vector<std::string>{"Főtekercs"});
      ASSERT_TRUE(other.Release());
    }
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");

    // The other station stores the number the clerk is typing.
    TypeMotor(form, "P000001");
    AnotherStationStoresMotors(1);
    Script.QueueAnswer(tvl::ui::IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Hiba történt: Már szerepel ilyen nyilvántartási "
                                                "számú motor az adatbázisban !!!"});
    tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), QStringLiteral("K-2"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"3");
    Shot(form, "entry-elsewhere");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM", u"NYSZAM"),
            (std::vector<std::string>{"K-1", "K-2", "P000001"}));
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM, TEKMEGN", u"NYSZAM"),
            (std::vector<std::string>{"K-1|Főtekercs", "K-2|Főtekercs"}));
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek_tmp", u"NYSZAM"), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"AZ_tmp", u"AZ"), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The register and result entry windows, the same way: their "Tárol"
// meets the other station's hold on their table with the question, No
// stores nothing and keeps the entry, and once the table is free the same
// entry is stored.
TEST_F(EntryElsewhereJourney, TheOtherEntryWindowsAskAndStoreOnceTheTableIsFree) {
  StoreMotors({u"K-1"}, [](tdb::components::TTdbTable&) {});
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
    const char* Table;
    std::vector<std::pair<const char*, const char*>> Fields;
    const char16_t *Stored, *Key;
    std::string Row;
  };
  const Case cases[] = {
      {u"TForm29",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"},
       "Szall",
       {{"Edit1", "Kovács Kft"}},
       u"Szall",
       u"SZALL",
       "Kovács Kft"},
      {u"TForm157",
       {u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"},
       "Bevizsg",
       {{"Edit1", "K-1"}, {"MaskEdit1", "20240305"}},
       u"Bevizsg",
       u"NYSZPVD",
       "K-12024.03.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    WhenShown(c.Window, [&](TForm& form) {
      FSeen = Script.Boxes().size();
      TabTo(c.Fields.front().first);
      for (const auto& field : c.Fields)
        EnterFields({field});
      {
        LockHolder other(DataDir(), c.Table, "*", "");
        ASSERT_TRUE(other.Holding());
        Script.QueueAnswer(IDNO);
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
        EXPECT_EQ(Boxes(), std::vector<std::string>{kHeld});
        EXPECT_EQ(EngineRows(c.Stored, c.Key), std::vector<std::string>{});
        EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text()),
                  c.Fields.front().second)
            << "the entry stays";
        ASSERT_TRUE(other.Release());
      }
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(Boxes(), std::vector<std::string>{});
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(EngineRows(c.Stored, c.Key), std::vector<std::string>{c.Row});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
