// Suppliers as a clerk keeps them: "Törszadatok" > "Szállító" > "Felvétel"
// with the name, the tax and account numbers and the postal code typed (the
// town and the area code come from the postal-code table as the focus
// leaves the code), "Tárol"; then "Módosítás", the telephone and the postal
// code corrected and posted with the navigator, and the name changed
// through "SL". The stored
// row is read back and every window goes quiet.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;
using tvl::ui::test::TabOutOf;

class SupplierJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StorePostalCodes({{u"6000", u"Kecskemét", u"76"}, {u"1011", u"Budapest", u"1"}});
  }
};

TEST_F(SupplierJourney, ASupplierEnteredCorrectedAndRenamedIsStoredAsTyped) {
  bool entered = false;
  WhenShown(u"TForm29", [&](TForm& form) {
    entered = true;
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"Kovács Kft");
    Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"), u"12345676123");
    Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit2"), u"123456761111111111111111");
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit2"), u"6000");
    TabOutOf(Ctl<tvl::ui::TEdit>(form, u"Edit2"));
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit3").Text(), u"Kecskemét");
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit6").Text(), u"(76) - ");
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit4"), u"Fő utca");
    Shot(form, "supplier-typed");
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"") << "a store empties the boxes";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"});
  EXPECT_TRUE(entered);
  ExpectGoesQuiet();
  EXPECT_EQ(Stored(u"Szall", u"SZALL"), std::vector<std::u16string>{u"Kovács Kft"});
  EXPECT_EQ(Stored(u"Szall", u"ADOSZ"), std::vector<std::u16string>{u"12345676-1-23"});
  EXPECT_EQ(Stored(u"Szall", u"BANKSZLA"),
            std::vector<std::u16string>{u"12345676-11111111-11111111"});
  EXPECT_EQ(Stored(u"Szall", u"TELEP"), std::vector<std::u16string>{u"Kecskemét"});
  EXPECT_EQ(Stored(u"Szall", u"UTCA"), std::vector<std::u16string>{u"Fő utca"});

  bool renamed = false;
  WhenShown(u"TForm30", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Kovács Kft");
    Retype(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit8"), u"(76) 123-456");
    // The supplier moved: the town follows the new postal code as the
    // focus leaves it.
    Retype(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit4"), u"1011");
    TabOutOf(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit4"));
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit5").Text(), u"Budapest");
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbPost);
    Shot(form, "supplier-corrected");
    ExpectGoesQuiet();
    WhenShown(u"TForm32", [&](TForm& rename) {
      renamed = true;
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(rename, u"Edit1").Text(), u"Kovács Kft");
      Retype(Ctl<tvl::ui::TEdit>(rename, u"Edit1"), u"Kovács és Társa Kft");
      Click(Ctl<tvl::ui::TControl>(rename, u"BitBtn2"));
      Shot(rename, "supplier-renamed");
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TControl>(rename, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(form, u"SpeedButton1"));
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Kovács és Társa Kft");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"});
  EXPECT_TRUE(renamed);
  ExpectGoesQuiet();
  EXPECT_EQ(Stored(u"Szall", u"SZALL"), std::vector<std::u16string>{u"Kovács és Társa Kft"});
  EXPECT_EQ(Stored(u"Szall", u"TEL"), std::vector<std::u16string>{u"(76) 123-456"});
  EXPECT_EQ(Stored(u"Szall", u"IRSZ"), std::vector<std::u16string>{u"1011"});
  EXPECT_EQ(Stored(u"Szall", u"TELEP"), std::vector<std::u16string>{u"Budapest"});
  EXPECT_EQ(Stored(u"Szall", u"ADOSZ"), std::vector<std::u16string>{u"12345676-1-23"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().front().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
