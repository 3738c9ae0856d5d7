// Invoices as a clerk enters them: "Adatbázis karbantartás" > "Számla" >
// "Felvétel", a supplier picked from its lookup box and Enter (the program
// idles without work, also while a second workstation appends motors), the
// number, an item, its link to a motor in "Motor (ok)-hoz társítás",
// "Tárol" and "Befejezés".
#include <QAbstractItemView>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class InvoiceJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreSuppliers({u"Kovács Kft", u"Szabó Bt"}, u"Kecskemét");
    StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  }
};

TEST_F(InvoiceJourney, AnInvoiceWithAnItemLinkedToAMotorIsStoredAndTheProgramIdles) {
  bool linked = false;
  WhenShown(u"TForm53", [&](TForm& form) {
    auto& supplier = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    tvl::ui::test::Choose(supplier, u"Kovács Kft");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit4").Text(), u"Kecskemét")
        << "leaving the box shows the supplier's address";
    Shot(form, "invoice-supplier");
    ExpectGoesQuiet();
    AnotherStationStoresMotors(3);

    TypeInvoiceNumber(form, QStringLiteral("A-1"), 0);
    // One item: name, quantity, unit price and VAT rate, then its "Tárol".
    TypeInvoiceItem(form, QStringLiteral("Csapágycsere"),
                    {{u"MaskEdit4", "1"}, {u"MaskEdit5", "1000"}, {u"MaskEdit7", "27"}});

    // The item linked to the motor in "Motor (ok)-hoz társítás".
    WhenShown(u"TForm54", [&](TForm& links) {
      linked = true;
      auto& motor = Ctl<tvl::ui::TDBLookupComboBox>(links, u"DBLookupComboBox1");
      tvl::ui::test::Choose(motor, u"M-1");
      Click(Ctl<tvl::ui::TButton>(links, u"BitBtn2"));
      Shot(links, "invoice-link");
      ExpectGoesQuiet();
    });
    auto& grid = Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1");
    {
      tvl::ui::TNestedLoop user;
      if (grid.PopupMenu()->OnPopup) grid.PopupMenu()->OnPopup(*grid.PopupMenu());
      grid.PopupMenu()->Items().Find(u"Film1")->Click();
    }
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    Shot(form, "invoice-stored");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  EXPECT_TRUE(linked);
  ExpectGoesQuiet();
  EXPECT_EQ(Stored(u"Szamla", u"SZLASZ"), std::vector<std::u16string>{u"A-1"});
  EXPECT_EQ(Stored(u"Szamla_Tet", u"MEGNEV"), std::vector<std::u16string>{u"Csapágycsere"});
  EXPECT_EQ(Stored(u"Szamla_Tet_Mtars", u"TMOTOR"), std::vector<std::u16string>{u"M-1"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
