// Windows left with changes not yet stored, as a clerk leaves them. The
// motor modification window refuses to close, by its button or by the
// window's close box, while the motor or a new coil row waits for Post or
// Cancel; cancelled, it closes and the stored motor is as before. The motor
// entry window asks before "Elvet" discards what was typed (No keeps it),
// and its closing drops the typed motor and coils without a trace. The
// invoice entry window asks before "Alaphelyzet", and its closing drops the
// pending items: nothing is stored and the next showing starts empty.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

class UnsavedCloseJourney : public JourneyFixture {
 protected:
  // The window's close box, as the window system delivers it.
  static void CloseBox(const TForm& Form) {
    tvl::ui::TNestedLoop user;
    Form.Dialog()->close();
  }
};

TEST_F(UnsavedCloseJourney, TheMotorWindowKeepsAPendingChangeUntilItIsPostedOrCancelled) {
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable& Motor) {
    Motor.FieldByName(u"GYARSZ").SetAsString(u"GY-1");
  });
  struct Case {
    const char* Pending;
    std::u16string_view Table, Field;
    TNavigateBtn Ends;
    std::u16string_view Navigator;
    const char* Refusal;
  };
  const Case cases[] = {
      {"a motor field typed over", u"Motor", u"GYARSZ", TNavigateBtn::nbCancel, u"DBNavigator1",
       "Hiba történt: A motor adatok módosítás alatt állnak, előbb zárja le ezt (tárolás vagy "
       "elvetés) !!!"},
      {"a new coil row", u"Motor_Allr_tek", u"TEKMEGN", TNavigateBtn::nbCancel, u"DBNavigator2",
       "Hiba történt: Az állórész tekercs adatok módosítás alatt állnak, előbb zárja le ezt "
       "(tárolás vagy elvetés) !!!"},
      {"a motor field posted", u"Motor", u"GYARSZ", TNavigateBtn::nbPost, u"DBNavigator1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pending);
    const bool refused = c.Ends == TNavigateBtn::nbCancel;
    int ways = 0;
    // A click on "Befejezés" and the window's close box, each answered
    // from the window's loop, after which the clerk's next step comes.
    std::function<void(TForm&)> leave = [&](TForm& form) {
      if (!refused || ways == 2) {
        Press(form, c.Ends, c.Navigator);
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
        return;
      }
      Script.QueueAnswer(IDOK);
      ways++ == 0 ? Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1")) : CloseBox(form);
      tvl::ui::test::Later([&] {
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{c.Refusal});
        EXPECT_TRUE(form.Showing());
        EXPECT_EQ(EditOf(form, c.Table, c.Field).Text(), u"GY-9");
        if (ways == 2) Shot(form, "unsaved-motor-refused");
        leave(form);
      });
    };
    Script.OnShowForm(u"Form15", [&](TForm& form) {
      QApplication::setActiveWindow(form.Dialog());
      tvl::ui::test::Later([&] {
        // The motor has no coil yet: the first begins with its name typed.
        Retype(EditOf(form, c.Table, c.Field), u"GY-9");
        leave(form);
      });
    });
    ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
    EXPECT_FALSE(tvl::app::Forms().Form(u"TForm15").Showing());
    EXPECT_EQ(ways, refused ? 2 : 0);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
    EXPECT_EQ(Stored(u"Motor", u"GYARSZ"),
              std::vector<std::u16string>{refused ? u"GY-1" : u"GY-9"});
    EXPECT_EQ(Stored(u"Motor_Allr_tek", u"TEKMEGN"), std::vector<std::u16string>{});
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(UnsavedCloseJourney, TheMotorEntryAsksBeforeDiscardingAndItsClosingLeavesNoTrace) {
  WhenShown(u"TForm13", [&](TForm& form) {
    const auto typeMotor = [&] {
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"M-5");
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit38"), u"Főtekercs");
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    };
    typeMotor();
    for (int answer : {IDNO, IDYES}) {
      Script.QueueAnswer(answer);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
      EXPECT_EQ(TakeBoxes(),
                std::vector<std::string>{"Figyelem: Biztosan elveti az aktuális adatokat ?"});
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), answer == IDNO ? u"M-5" : u"");
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), answer == IDNO ? u"1" : u"0");
      EXPECT_EQ(Stored(u"Motor_Allr_tek_tmp", u"TEKMEGN").size(), answer == IDNO ? 1u : 0u);
    }
    typeMotor();
    Shot(form, "unsaved-entry");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{}) << "closing asks nothing";
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  ExpectGoesQuiet();
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"), std::vector<std::u16string>{});
  for (std::u16string_view table :
       {u"Motor_Allr_tek", u"Motor_Allr_tek_tmp", u"Motor_Fr_Tek_tmp", u"AZ_tmp"})
    EXPECT_EQ(Stored(table, table == u"AZ_tmp" ? u"AZ" : u"NYSZAM"), std::vector<std::u16string>{})
        << tvl::ui::test::Utf8(table);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(UnsavedCloseJourney, TheInvoiceEntryAsksBeforeItsResetAndItsClosingDropsThePendingItems) {
  auto& szall = T(u"Szall");
  szall.Append();
  szall.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  szall.Post();
  for (int showing = 0; showing < 2; ++showing) {
    WhenShown(u"TForm53", [&](TForm& form) {
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label30").Caption(), u"0") << "it starts empty";
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit7").Text(), u"");
      if (showing == 1) return;
      tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1"),
                            u"Kovács Kft");
      Key(Qt::Key_Return);
      TypeInvoiceNumber(form, QStringLiteral("B-1"), 0);
      TypeInvoiceItem(form, QStringLiteral("Csapágy"),
                      {{u"MaskEdit4", "1"},
                       {u"MaskEdit5", "1"},
                       {u"MaskEdit6", "1"},
                       {u"MaskEdit7", "1"},
                       {u"MaskEdit8", "1"},
                       {u"MaskEdit9", "1"}});
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label30").Caption(), u"1");
      Script.QueueAnswer(IDNO);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{
                                 "Adatok elvetése: A számla eddig tárolt minden adata elfog "
                                 "veszni (a rögzített tételek és a társított motorok is). "
                                 "Biztosan folytatja ?"});
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label30").Caption(), u"1") << "No keeps the item";
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit7").Text(), u"B-1");
      Shot(form, "unsaved-invoice");
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{}) << "closing asks nothing";
    });
    ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
    EXPECT_EQ(Stored(u"Szamla", u"SZLASZ"), std::vector<std::u16string>{});
    for (std::u16string_view table :
         {u"Szamla_Tet", u"Szamla_Tet_Tmp", u"Szamla_Tet_Mtars", u"Szamla_Tet_Mtars_tmp"})
      EXPECT_EQ(Stored(table, u"SZLASZ"), std::vector<std::u16string>{})
          << tvl::ui::test::Utf8(table);
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
