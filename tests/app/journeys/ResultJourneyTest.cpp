// An inspection as a clerk plans and records it: the planned date typed
// into the individual planning window and posted; then "Bevizsgálás" >
// "Eredmények karbantartása" > "Felvétel", whose picture buttons show their
// pictures (the motor-search button beside "Nyilvántartási szám" opens the
// motor search list), with the result typed and stored. Each window goes
// quiet.
#include <QDate>
#include <QToolButton>

#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class ResultJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    auto& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(u"M-1");
    motor.Post();
  }
};

TEST_F(ResultJourney, APlannedInspectionIsRecordedWithItsResult) {
  // "Bevizsgálás" > "Tervezés" > "Egyedi": the planned date typed into the
  // motor shown and posted with the navigator.
  const QString planned = QDate::currentDate().addDays(10).toString(QStringLiteral("yyyy.MM.dd"));
  WhenShown(u"TForm155", [&](TForm& form) {
    auto& date = Ctl<tvl::ui::TDBEdit>(form, u"DBEdit123");
    Click(date);
    Key(Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ShiftModifier);
    TypeText(planned);
    auto buttons =
        Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1").Handle()->findChildren<QToolButton*>();
    QTest::mouseClick(buttons.at(static_cast<int>(tvl::ui::TNavigateBtn::nbPost)), Qt::LeftButton);
    Shot(form, "planning-individual");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Tervezés", u"Egyedi"});
  EXPECT_EQ(Stored(u"Motor", u"TERVKBEV"), std::vector<std::u16string>{planned.toStdU16String()});

  // "Eredmények karbantartása" > "Felvétel": the picture buttons show their
  // pictures, the motor search opens from its button, and the result typed
  // is stored.
  bool searched = false;
  WhenShown(u"TForm157", [&](TForm& form) {
    for (const char16_t* name : {u"SpeedButton1", u"SpeedButton2"}) {
      auto& button = Ctl<tvl::ui::TButton>(form, name);
      EXPECT_TRUE(button.Caption().empty());
      EXPECT_TRUE(button.HasGlyph()) << tvl::ui::test::Utf8(name) << " shows a picture";
    }
    WhenShown(u"TForm158", [&](TForm&) { searched = true; });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("M-1"));
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(planned);
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit2"));
    TypeText(QStringLiteral("Megfelelő"));
    Shot(form, "result-entry");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_TRUE(searched) << "the search button opened the motor search list";
  EXPECT_EQ(Stored(u"Bevizsg", u"NYSZAM"), std::vector<std::u16string>{u"M-1"});
  EXPECT_EQ(Stored(u"Bevizsg", u"EREDM"), std::vector<std::u16string>{u"Megfelelő"});
  // The motor's history: the inspection recorded is its last one.
  EXPECT_EQ(Stored(u"Motor", u"UTBEV"), std::vector<std::u16string>{planned.toStdU16String()});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Maintenance as a clerk records it: "Karbantartás" > "Eredmények
// karbantartása" > "Felvétel", the motor found in the search list by its
// number typed and handed over, the date and result typed, two operations
// picked from their list with their results; then the maintenance's
// history in "Eredmények listázása" > "Áttekintés" > "Táblázatos". The
// motor carries the date, the items their numbers, and each window goes
// quiet.
TEST_F(ResultJourney, AMaintenanceRecordedWithItsItemsShowsInTheMotorsHistory) {
  StoreMotors({u"M-2"}, [](tdb::components::TTdbTable&) {});
  auto& operations = T(u"T_Karbmuv");
  for (const char16_t* name : {u"Csapágycsere", u"Zsírzás"}) {
    operations.Append();
    operations.FieldByName(u"MUVELET").SetAsString(name);
    operations.Post();
  }
  WhenShown(u"TForm119", [&](TForm& form) {
    WhenShown(u"TForm158", [&](TForm& search) {
      Click(Ctl<tvl::ui::TEdit>(search, u"Edit1"));
      TypeText(QStringLiteral("M-2"));
      Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(search, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"M-2") << "the number handed over";
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    TypeText(QStringLiteral("2024.04.15"));
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit2"));
    TypeText(QStringLiteral("Rendben"));
    for (auto [operation, result] :
         {std::pair{u"Zsírzás", "kész"}, std::pair{u"Csapágycsere", "6205"}}) {
      tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1"), operation);
      Click(Ctl<tvl::ui::TEdit>(form, u"Edit3"));
      TypeText(QString::fromUtf8(result));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"2");
    Shot(form, "maintenance-entry");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"0");
    EXPECT_TRUE(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text().empty()) << "the entry is cleared";
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(Stored(u"Karbant", u"NYSZPKD"), std::vector<std::u16string>{u"M-22024.04.15"});
  EXPECT_EQ(Stored(u"Karbant", u"EREDM"), std::vector<std::u16string>{u"Rendben"});
  EXPECT_EQ(Stored(u"Karbant", u"TTSZ"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Stored(u"Karbant_tet", u"MUVELET"),
            (std::vector<std::u16string>{u"Zsírzás", u"Csapágycsere"}));
  EXPECT_EQ(Stored(u"Karbant_tet", u"MUVEREDM"), (std::vector<std::u16string>{u"kész", u"6205"}));
  EXPECT_EQ(Stored(u"Karbant_tet", u"TETSZ"), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(Stored(u"Motor", u"UTKARB"), (std::vector<std::u16string>{u"", u"2024.04.15"}));
  EXPECT_TRUE(Stored(u"Karbant_tet_tmp", u"AZ").empty()) << "no work row is left behind";

  bool listed = false;
  WhenShown(u"TForm127", [&](TForm& form) {
    listed = true;
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    Shot(form, "maintenance-history");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények listázása", u"Áttekintés", u"Táblázatos"});
  EXPECT_TRUE(listed);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
