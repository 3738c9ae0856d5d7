// A motor's coils as a clerk keeps them. In "Felvétel" two stator coils and a
// rotor coil are typed and stored into the window's lists, the first stator
// coil corrected through the grid's "Módosítás", the second deleted through
// "Törlés" (No first), and the motor stored with what is left. In
// "Módosítás" a stator coil is added with the coil navigator, its turns
// corrected and another coil deleted after the question. The overview and
// the deletion window count the coils the motor has; deleting the motor
// takes them along. The coil counts follow every step, the stored rows are
// read back, and every window goes quiet.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

class CoilJourney : public JourneyFixture {
 protected:
  // The edit of the current coil row's Field in the modification window.
  tvl::ui::TDBEdit& CoilEdit(const TForm& Form, bool Rotor, std::u16string_view Field) {
    return EditOf(Form, Rotor ? u"Motor_Fr_Tek" : u"Motor_Allr_tek", Field);
  }
  std::string Label(const TForm& Form, std::u16string_view Name) {
    return tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(Form, Name).Caption());
  }
  // The stored coil rows of Table as "NYSZAM TEKMEGN MENETSZ", in order.
  std::vector<std::string> Coils(std::u16string_view Table) {
    std::vector<std::string> rows;
    const auto numbers = Stored(Table, u"NYSZAM");
    const auto names = Stored(Table, u"TEKMEGN");
    const auto turns = Stored(Table, u"MENETSZ");
    for (size_t i = 0; i < numbers.size(); ++i)
      rows.push_back(tvl::ui::test::Utf8(numbers[i] + u" " + names[i] + u" " + turns[i]));
    return rows;
  }
};

TEST_F(CoilJourney, CoilsAddedCorrectedAndDeletedKeepTheMotorsCounts) {
  WhenShown(u"TForm13", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"M-7");
    struct Coil {
      const char16_t* Name;
      const char16_t* Turns;
    };
    for (const Coil& coil : {Coil{u"Főtekercs", u"120"}, Coil{u"Segédtekercs", u"80"}}) {
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit38"), coil.Name);
      Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit22"), coil.Turns);
      Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit23"), u"0150");
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
    }
    EXPECT_EQ(Label(form, u"Label78"), "2");
    auto& stator = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    // The clerk reads the turns beside each name without scrolling.
    for (std::u16string_view field : {u"TEKMEGN", u"MENETSZ", u"HUZATM"}) {
      const QRect cell =
          stator.View()->visualRect(stator.View()->model()->index(0, ColumnOf(stator, field)));
      EXPECT_TRUE(stator.View()->viewport()->rect().contains(cell))
          << tvl::ui::test::Utf8(field) << " lies outside the list's "
          << stator.View()->viewport()->width() << " pixels";
    }
    // The first coil corrected: its turns read back, typed over, stored.
    tvl::ui::test::ClickCell(stator, 0);
    tvl::ui::test::ChooseFromPopup(stator, u"Mdosts1");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit38").Text(), u"Főtekercs");
    EXPECT_FALSE(stator.Enabled()) << "the grid keeps the chosen coil current";
    Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit22"), u"125");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
    EXPECT_EQ(Label(form, u"Label78"), "2") << "a corrected coil is no new one";
    EXPECT_TRUE(stator.Enabled());
    // The second coil deleted: No keeps it, Yes deletes it.
    for (int answer : {IDNO, IDYES}) {
      tvl::ui::test::ClickCell(stator, 1);
      Script.QueueAnswer(answer);
      tvl::ui::test::ChooseFromPopup(stator, u"rls1");
      EXPECT_EQ(TakeBoxes(),
                std::vector<std::string>{"Törlés jóváhagyás: Biztosan törölhető a tekercs adat ?"});
      EXPECT_EQ(Label(form, u"Label78"), answer == IDNO ? "2" : "1");
    }
    // A rotor coil with its offset.
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit50"), u"Kalickás");
    Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit28"), u"40");
    Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit33"), u"3");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn6"));
    EXPECT_EQ(Label(form, u"Label100"), "1");
    Shot(form, "coils-entered");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
    EXPECT_EQ(Label(form, u"Label78"), "0");
    EXPECT_EQ(Label(form, u"Label100"), "0");
    EXPECT_EQ(Label(form, u"Label2"), "1");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  EXPECT_EQ(Coils(u"Motor_Allr_tek"), std::vector<std::string>{"M-7 Főtekercs 125"});
  EXPECT_EQ(Stored(u"Motor_Allr_tek", u"HUZATM"), std::vector<std::u16string>{u"1,5"});
  EXPECT_EQ(Coils(u"Motor_Fr_Tek"), std::vector<std::string>{"M-7 Kalickás 40"});
  EXPECT_EQ(Stored(u"Motor_Fr_Tek", u"ELTOL"), std::vector<std::u16string>{u"3"});
  EXPECT_EQ(Stored(u"Motor_Allr_tek_tmp", u"NYSZAM"), std::vector<std::u16string>{})
      << "the window's work rows are gone";
  EXPECT_EQ(Stored(u"Motor_Fr_Tek_tmp", u"NYSZAM"), std::vector<std::u16string>{});
  EXPECT_EQ(Stored(u"AZ_tmp", u"AZ"), std::vector<std::u16string>{});

  // In "Módosítás": a coil added with the navigator, corrected, and the
  // first one deleted after the question.
  WhenShown(u"TForm15", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label78"), "1");
    EXPECT_EQ(Label(form, u"Label100"), "1");
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator2");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbInsert);
    Retype(CoilEdit(form, false, u"TEKMEGN"), u"Fékező");
    Retype(CoilEdit(form, false, u"MENETSZ"), u"60");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    EXPECT_EQ(Label(form, u"Label78"), "2");
    EXPECT_EQ(CoilEdit(form, false, u"TEKMEGN").Text(), u"Fékező");
    Retype(CoilEdit(form, false, u"MENETSZ"), u"64");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbPost);
    EXPECT_EQ(Label(form, u"Label78"), "2");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    EXPECT_EQ(CoilEdit(form, false, u"TEKMEGN").Text(), u"Főtekercs");
    for (int answer : {IDNO, IDYES}) {
      Script.QueueAnswer(answer);
      tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{
                                 "Törlés jóváhagyás: Biztosan törölhető (a tekercs adatok nem "
                                 "visszaállíthatók) ?"});
      EXPECT_EQ(Label(form, u"Label78"), answer == IDNO ? "2" : "1");
    }
    EXPECT_EQ(CoilEdit(form, false, u"TEKMEGN").Text(), u"Fékező");
    Shot(form, "coils-modified");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
  EXPECT_EQ(Coils(u"Motor_Allr_tek"), std::vector<std::string>{"M-7 Fékező 64"});
  EXPECT_EQ(Coils(u"Motor_Fr_Tek"), std::vector<std::string>{"M-7 Kalickás 40"});

  // The overview counts what the motor has now.
  WhenShown(u"TForm74", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label78"), "1");
    EXPECT_EQ(Label(form, u"Label100"), "1");
    Shot(form, "coils-overview");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Normál"});

  // Deleting the motor takes its coils along after one question.
  WhenShown(u"TForm14", [&](TForm& form) {
    EXPECT_EQ(Label(form, u"Label78"), "1");
    EXPECT_EQ(Label(form, u"Label100"), "1");
    Script.QueueAnswer(IDYES);
    Press(form, TNavigateBtn::nbDelete);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Törlés jóváhagyás: Biztosan törölhető ?"});
    EXPECT_EQ(Label(form, u"Label2"), "0");
    EXPECT_EQ(Label(form, u"Label78"), "0");
    EXPECT_EQ(Label(form, u"Label100"), "0");
    Shot(form, "coils-motor-deleted");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Törlés"});
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"), std::vector<std::u16string>{});
  EXPECT_EQ(Coils(u"Motor_Allr_tek"), std::vector<std::string>{});
  EXPECT_EQ(Coils(u"Motor_Fr_Tek"), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
