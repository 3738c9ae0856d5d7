// Two workstations on one coil and on one invoice. The clerk's modification
// window shows a motor's coil while a second workstation (another process)
// holds it: the clerk's keystroke is answered with the retry question and
// changes nothing; the other station stores its turns and lets go, and the
// clerk's correction of the wire keeps them. A coil the other station adds
// shows at the coil navigator's refresh. An invoice the other station holds
// does not open for modification until it lets go, and then shows the other
// station's change; while the clerk has it open, the other station cannot
// change it; the clerk's new number is what both stations then read.
#include <QComboBox>

#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/LockHolder.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;
using tvl::ui::test::TypeText;

// The program's own time-out, in milliseconds: a held row is refused at once.
constexpr int kStationLockingTimeout = 10;
constexpr const char* kRowHeldQuestion =
    "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class SharedRecordsJourney : public JourneyFixture {
 protected:
  void AddCoil(std::u16string_view Motor, std::u16string_view Name, int Turns) {
    auto& coils = T(u"Motor_Allr_tek");
    coils.Append();
    coils.FieldByName(u"NYSZAM").SetAsString(Motor);
    coils.FieldByName(u"TEKMEGN").SetAsString(Name);
    coils.FieldByName(u"MENETSZ").SetAsInteger(Turns);
    coils.Post();
  }
  tvl::ui::TDBEdit& CoilEdit(const TForm& Form, std::u16string_view Field) {
    return EditOf(Form, u"Motor_Allr_tek", Field);
  }
};

TEST_F(SharedRecordsJourney, ACoilHeldByTheOtherStationIsRefusedThenCorrectedOverItsChange) {
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  AddCoil(u"M-1", u"C-1", 10);
  WhenShown(u"TForm15", [&](TForm& form) {
    auto& wire = CoilEdit(form, u"HUZTIP");
    EXPECT_EQ(CoilEdit(form, u"TEKMEGN").Text(), u"C-1");
    {
      LockHolder other(DataDir(), "Motor_Allr_tek", "TEKMEGN", "C-1", "MENETSZ", "99");
      ASSERT_TRUE(other.Holding());
      Script.QueueAnswer(IDNO);
      Click(wire);
      TypeText(QStringLiteral("X"));
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kRowHeldQuestion});
      EXPECT_EQ(T(u"Motor_Allr_tek").State(), tvl::db::TDataSetState::dsBrowse);
      EXPECT_EQ(wire.Text(), u"") << "a refused keystroke shows as typed";
      Shot(form, "shared-coil-held");
      ExpectGoesQuiet();
      ASSERT_TRUE(other.Release());
    }
    Retype(wire, u"Réz");
    EXPECT_EQ(CoilEdit(form, u"MENETSZ").Text(), u"99") << "the clerk edits the stored coil";
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator2");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
    // Another coil of the motor, stored by the other station.
    {
      OtherStation other;
      auto& coils = other.Open(u"Motor_Allr_tek");
      coils.Append();
      coils.FieldByName(u"NYSZAM").SetAsString(u"M-1");
      coils.FieldByName(u"TEKMEGN").SetAsString(u"C-2");
      coils.Post();
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbRefresh);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label78").Caption(), u"2");
    Shot(form, "shared-coil-refreshed");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"TEKMEGN"), (std::vector<std::u16string>{u"C-1", u"C-2"}));
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"MENETSZ"), (std::vector<std::u16string>{u"99", u""}));
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"HUZTIP"), (std::vector<std::u16string>{u"Réz", u""}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(SharedRecordsJourney, AnInvoiceOpensForOneStationAtATimeAndKeepsBothChanges) {
  auto& szall = T(u"Szall");
  szall.Append();
  szall.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  szall.Post();
  auto& invoices = T(u"Szamla");
  invoices.Append();
  invoices.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  invoices.FieldByName(u"SZLASZ").SetAsString(u"A-1");
  invoices.FieldByName(u"FIZMOD").SetAsString(u"Átutalás");
  invoices.FieldByName(u"SUMBR").SetAsInteger(1270);
  invoices.Post();
  auto& items = T(u"Szamla_Tet");
  items.Append();
  for (auto [field, value] :
       {std::pair{u"SZALL", u"Kovács Kft"}, std::pair{u"SZLASZ", u"A-1"}, std::pair{u"TETSZ", u"1"},
        std::pair{u"MEGNEV", u"Tekercselés"}, std::pair{u"NETTAR", u"1000"},
        std::pair{u"AFASZ", u"27"}, std::pair{u"AFA", u"270"}, std::pair{u"BRAR", u"1270"}})
    items.FieldByName(field).SetAsString(value);
  items.Post();

  bool opened = false;
  WhenShown(u"TForm55", [&](TForm& search) {
    Click(Ctl<tvl::ui::TEdit>(search, u"Edit1"));
    TypeText(QStringLiteral("A-1"));
    {
      LockHolder other(DataDir(), "Szamla", "SZLASZ", "A-1", "FIZMOD", "Postai");
      ASSERT_TRUE(other.Holding());
      Script.QueueAnswer(IDNO);
      Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kRowHeldQuestion});
      ExpectGoesQuiet();
      ASSERT_TRUE(other.Release());
    }
    WhenShown(u"TForm56", [&](TForm& form) {
      opened = true;
      auto* payment = static_cast<QComboBox*>(Ctl<tvl::ui::TControl>(form, u"ComboBox1").Handle());
      EXPECT_EQ(payment->currentText(), QStringLiteral("Postai")) << "the other station's change";
      // While the clerk has the invoice open, the other station cannot
      // change it.
      {
        OtherStation other(kStationLockingTimeout);
        auto& theirs = other.Open(u"Szamla");
        theirs.First();
        EXPECT_ANY_THROW(theirs.Edit());
      }
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit7"), u"A-2");
      Key(Qt::Key_Tab);
      Script.QueueAnswer(IDOK);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Számla adatok módosítása: A számla "
                                                      "adatainak módosítása megtörtént !!!"});
    });
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Módosítás"});
  EXPECT_TRUE(opened);
  EXPECT_EQ(Stored(u"Szamla", u"SZLASZ"), std::vector<std::u16string>{u"A-2"});
  EXPECT_EQ(Stored(u"Szamla", u"FIZMOD"), std::vector<std::u16string>{u"Postai"});
  EXPECT_EQ(Stored(u"Szamla", u"SUMBR"), std::vector<std::u16string>{u"1270"});
  EXPECT_EQ(Stored(u"Szamla_Tet", u"SZLASZ"), std::vector<std::u16string>{u"A-2"});
  {
    OtherStation other;
    auto& theirs = other.Open(u"Szamla");
    theirs.First();
    EXPECT_EQ(theirs.FieldByName(u"SZLASZ").AsString(), u"A-2");
    EXPECT_NO_THROW(theirs.Edit()) << "the clerk let the invoice go";
    theirs.Cancel();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
