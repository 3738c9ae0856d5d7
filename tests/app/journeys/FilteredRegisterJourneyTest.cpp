// A register the clerk has filtered through its dialog, with the mouse and
// keys, and what the clerk does next.
//
// "Összes adat törlése" asks about every row it is going to delete, not
// only those the filter lets through, and asks even when the filter lets
// none through. No keeps every row; Yes empties the table; either way the
// clerk's filter is on again afterwards, as it was.
//
// A new motor, a renumbered motor or a new supplier given the number or
// name of a row the filter hides is refused as any taken key is: the
// register never holds one key twice.
//
// An inspection recorded for a motor the filter hides, or moved to one, is
// taken and dates that motor's last inspection; the filter stays. An
// invoice item's linked motors count their prices, hidden ones included.
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;
using tvl::ui::test::Utf8;

class FilteredRegisterJourney : public JourneyFixture {
 protected:
  void StoreMotorsOfMakers() {
    for (const auto& [number, maker] :
         {std::pair{u"A-100", u"ABC"}, std::pair{u"A-200", u"ABC"}, std::pair{u"B-100", u"XYZ"}})
      StoreMotors({number}, [maker = maker](tdb::components::TTdbTable& Motor) {
        Motor.FieldByName(u"GYART").SetAsString(maker);
      });
  }
  // Three rows of the register, one of them apart from the others.
  void Seed(std::u16string_view Table) {
    if (Table == u"Motor") return StoreMotorsOfMakers();
    StoreSuppliers({u"Alfa Kft", u"Béta Bt"}, u"Kecskemét");
    StoreSuppliers({u"Gamma Zrt"}, u"Szeged");
  }
  // Sets "Label = Value" as the only condition of the filter dialog and
  // switches it on, as a clerk does.
  void FilterBy(std::u16string_view Dialog, std::initializer_list<std::u16string_view> Path,
                const char16_t* Label, const char16_t* Value) {
    bool shown = false;
    WhenShown(Dialog, [&](TForm& form) {
      shown = true;
      Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox1"), Label);
      Retype(Ctl<tvl::ui::TComboBox>(form, u"ComboBox2"), u"=");
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), Value);
      Click(Ctl<tvl::ui::TComboBox>(form, u"ComboBox3"));
      Click(Ctl<tvl::ui::TRadioButton>(form, u"RadioButton1"));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"Bekapcsolva");
      ExpectGoesQuiet();
    });
    ClickCommand(Path);
    ASSERT_TRUE(shown);
  }
};

TEST_F(FilteredRegisterJourney, TheQuestionCountsTheRowsTheFilterHides) {
  struct Case {
    const char* Name;
    std::u16string_view Table, Key, Dialog;
    std::initializer_list<std::u16string_view> FilterPath, EmptyPath;
    const char16_t *Label, *Value;
    std::u16string_view Question, Caption;
  };
  const std::initializer_list<std::u16string_view> motorFilter = {u"Beállítások", u"Szűrés",
                                                                  u"Motor"},
                                                   motorEmpty = {u"Adatbázis karbantartás",
                                                                 u"Motor", u"Összes adat törlése"},
                                                   supplierFilter = {u"Beállítások", u"Szűrés",
                                                                     u"Törzsadatok", u"Szállító"},
                                                   supplierEmpty = {u"Adatbázis karbantartás",
                                                                    u"Törszadatok", u"Szállító",
                                                                    u"Összes adat törlése"};
  const Case cases[] = {
      {"motors, one maker's shown", u"Motor", u"NYSZAM", u"TForm59", motorFilter, motorEmpty,
       u"Gyártó", u"XYZ", u"A motor adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Motor adattábla adatainak törlése:"},
      {"motors, none shown", u"Motor", u"NYSZAM", u"TForm59", motorFilter, motorEmpty, u"Gyártó",
       u"QQQ", u"A motor adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Motor adattábla adatainak törlése:"},
      {"suppliers, one town's shown", u"Szall", u"SZALL", u"TForm112", supplierFilter,
       supplierEmpty, u"Település", u"Szeged",
       u"A szállító adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Szállító adattábla adatainak törlése:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Seed(c.Table);
    FilterBy(c.Dialog, c.FilterPath, c.Label, c.Value);
    auto& table = T(c.Table);
    const std::u16string filter = table.Filter();
    ASSERT_TRUE(table.Filtered());
    size_t seen = Script.Boxes().size();

    Script.QueueAnswer(tvl::ui::IDNO);
    ClickCommand(c.EmptyPath);
    EXPECT_EQ(BoxesSince(seen),
              (std::vector<std::string>{Utf8(c.Caption) + " " + Utf8(c.Question)}));
    EXPECT_TRUE(table.Filtered()) << "the clerk's filter is on again";
    EXPECT_EQ(table.Filter(), filter);
    EXPECT_EQ(Stored(c.Table, c.Key).size(), 3u);

    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDOK);
    ClickCommand(c.EmptyPath);
    EXPECT_EQ(BoxesSince(seen),
              (std::vector<std::string>{Utf8(c.Caption) + " " + Utf8(c.Question),
                                        Utf8(c.Caption) + " Összes rekord törölve !!!"}));
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.Filter(), filter);
    EXPECT_TRUE(Stored(c.Table, c.Key).empty());
    ExpectGoesQuiet();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(FilteredRegisterJourney, AKeyTheFilterHidesIsStillTaken) {
  const std::string takenNumber =
      "Hiba történt: Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!";
  StoreMotorsOfMakers();
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");
  size_t seen = Script.Boxes().size();
  // A new motor with a hidden motor's number.
  bool entered = false;
  WhenShown(u"TForm13", [&](TForm& form) {
    entered = true;
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"A-100");
    Script.QueueAnswer(tvl::ui::IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{takenNumber});
    Shot(form, "filtered-entry-refused");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  ASSERT_TRUE(entered);
  // The one motor shown renumbered to a hidden motor's number.
  bool renumbered = false;
  WhenShown(u"TForm15", [&](TForm& modify) {
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"B-100");
    WhenShown(u"TForm16", [&](TForm& renumber) {
      renumbered = true;
      Retype(Ctl<tvl::ui::TEdit>(renumber, u"Edit1"), u"A-200");
      Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{takenNumber});
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"B-100");
    Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  ASSERT_TRUE(renumbered);
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"),
            (std::vector<std::u16string>{u"A-100", u"A-200", u"B-100"}));
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";

  // A new supplier with a hidden supplier's name.
  Seed(u"Szall");
  FilterBy(u"TForm112", {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Szállító"}, u"Település",
           u"Szeged");
  seen = Script.Boxes().size();
  WhenShown(u"TForm29", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"Alfa Kft");
    Script.QueueAnswer(tvl::ui::IDOK);
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{
                  "Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!"});
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"});
  EXPECT_EQ(Stored(u"Szall", u"SZALL"),
            (std::vector<std::u16string>{u"Alfa Kft", u"Béta Bt", u"Gamma Zrt"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(FilteredRegisterJourney, AMotorTheFilterHidesTakesItsInspection) {
  StoreMotorsOfMakers();
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");
  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm157", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"A-100");
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    tvl::ui::test::TypeText(QStringLiteral("2024.05.20"));
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit2"), u"Megfelelő");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(Stored(u"Bevizsg", u"NYSZAM"), std::vector<std::u16string>{u"A-100"});
  EXPECT_EQ(ByMotor(u"UTBEV")[u"A-100"], u"2024.05.20") << "the motor's last inspection";

  // The result moved to another hidden motor and another day: that motor's
  // last inspection follows.
  WhenShown(u"TForm159", [&](TForm& form) {
    WhenShown(u"TForm160", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit1"), u"A-200");
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    WhenShown(u"TForm161", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TMaskEdit>(dialog, u"MaskEdit1"), u"2024.06.01");
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton3"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  EXPECT_EQ(Stored(u"Bevizsg", u"NYSZAM"), std::vector<std::u16string>{u"A-200"});
  EXPECT_EQ(Stored(u"Bevizsg", u"VDAT"), std::vector<std::u16string>{u"2024.06.01"});
  EXPECT_EQ(ByMotor(u"UTBEV")[u"A-200"], u"2024.06.01");
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"B-100") << "and shows its motor";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(FilteredRegisterJourney, ALinkedMotorTheFilterHidesCountsItsPrice) {
  StoreSuppliers({u"Kovács Kft"}, u"Kecskemét");
  for (const auto& [number, maker, price] :
       {std::tuple{u"A-100", u"ABC", 600.0}, std::tuple{u"B-100", u"XYZ", 400.0}})
    StoreMotors({number}, [maker = maker, price = price](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYART").SetAsString(maker);
      Motor.FieldByName(u"AR").SetAsFloat(price);
    });
  auto& invoices = T(u"Szamla");
  invoices.Append();
  invoices.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  invoices.FieldByName(u"SZLASZ").SetAsString(u"A-1");
  invoices.FieldByName(u"FIZMOD").SetAsString(u"Készpénz");
  invoices.Post();
  auto& items = T(u"Szamla_Tet");
  items.Append();
  items.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
  items.FieldByName(u"SZLASZ").SetAsString(u"A-1");
  items.FieldByName(u"TETSZ").SetAsInteger(1);
  items.FieldByName(u"MEGNEV").SetAsString(u"Két motor");
  items.FieldByName(u"BRAR").SetAsInteger(1000);
  items.Post();
  auto& links = T(u"Szamla_Tet_Mtars");
  for (const char16_t* motor : {u"A-100", u"B-100"}) {
    links.Append();
    links.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
    links.FieldByName(u"SZLASZ").SetAsString(u"A-1");
    links.FieldByName(u"TETSZ").SetAsInteger(1);
    links.FieldByName(u"TMOTOR").SetAsString(motor);
    links.Post();
  }
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");

  bool linked = false;
  WhenShown(u"TForm55", [&](TForm& search) {
    WhenShown(u"TForm56", [&](TForm& modify) {
      WhenShown(u"TForm54", [&](TForm& window) {
        linked = true;
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(window, u"StaticText5").Caption(), u"1000")
            << "both motors' prices";
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(window, u"StaticText3").Caption(), u"=");
        Shot(window, "filtered-invoice-link");
        ExpectGoesQuiet();
      });
      tvl::ui::test::ChooseFromPopup(Ctl<tvl::ui::TDBGrid>(modify, u"DBGrid1"), u"Filmekheztrsts1");
    });
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Módosítás"});
  EXPECT_TRUE(linked);
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
