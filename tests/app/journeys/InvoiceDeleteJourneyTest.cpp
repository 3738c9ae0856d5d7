// Two suppliers' invoices under one number, entered by a clerk in one
// showing of "Adatbázis karbantartás" > "Számla" > "Felvétel", one of them
// with its items linked to motors (each motor to one item only); then the other supplier's invoice
// found in "Számla" > "Törlés" by its number typed, chosen in the grid with a click, and deleted
// with "Törlés". Only that invoice's header, items and links go; the program idles after each
// window.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class InvoiceDeleteJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreSuppliers({u"Kovács Kft", u"Szabó Bt"}, u"Kecskemét");
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable&) {});
  }

  // In the open invoice entry window: the supplier picked, the number A-1
  // and each item typed, the items linked to the motors, then "Tárol".
  void EnterInvoice(TForm& Form, std::u16string_view Supplier,
                    std::initializer_list<const char*> Items,
                    std::initializer_list<std::u16string_view> Motors) {
    tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(Form, u"DBLookupComboBox1"), Supplier);
    Key(Qt::Key_Return);
    TypeInvoiceNumber(Form, QStringLiteral("A-1"), 0);
    for (const char* item : Items)
      TypeInvoiceItem(Form, QString::fromUtf8(item),
                      {{u"MaskEdit4", "1"}, {u"MaskEdit5", "100"}, {u"MaskEdit7", "27"}});
    if (Motors.size() != 0) {
      WhenShown(u"TForm54", [&](TForm& links) {
        for (std::u16string_view motor : Motors) {
          tvl::ui::test::Choose(Ctl<tvl::ui::TDBLookupComboBox>(links, u"DBLookupComboBox1"),
                                motor);
          Click(Ctl<tvl::ui::TButton>(links, u"BitBtn2"));
        }
        ExpectGoesQuiet();
      });
      tvl::ui::test::ChooseFromPopup(Ctl<tvl::ui::TDBGrid>(Form, u"DBGrid1"), u"Film1");
    }
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
  }
};

TEST_F(InvoiceDeleteJourney, OnlyTheChosenSuppliersInvoiceGoesWithItsItemsAndLinks) {
  WhenShown(u"TForm53", [&](TForm& form) {
    EnterInvoice(form, u"Kovács Kft", {"Csapágy", "Ékszíj"}, {u"M-1", u"M-2"});
    EnterInvoice(form, u"Szabó Bt", {"Tekercselés"}, {u"M-3"});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().front().Text);
  ASSERT_EQ(
      EngineRows(u"Szamla_Tet_Mtars", u"SZALL, SZLASZ, TMOTOR", u"SZALL, TMOTOR"),
      (std::vector<std::string>{"Kovács Kft|A-1|M-1", "Kovács Kft|A-1|M-2", "Szabó Bt|A-1|M-3"}));

  bool shown = false;
  WhenShown(u"TForm57", [&](TForm& search) {
    Click(Ctl<tvl::ui::TEdit>(search, u"Edit1"));
    tvl::ui::test::TypeText(QStringLiteral("A-1"));
    auto& grid = Ctl<tvl::ui::TDBGrid>(search, u"DBGrid1");
    const int supplier = ColumnOf(grid, u"SZALL");
    ASSERT_GE(supplier, 0);
    int row = -1;
    for (int r = 0; r < grid.RowCount(); ++r)
      if (grid.View()->model()->index(r, supplier).data().toString() == QStringLiteral("Szabó Bt"))
        row = r;
    ASSERT_GE(row, 0) << "the grid shows no invoice of Szabó Bt";
    tvl::ui::test::ClickCell(grid, row, supplier);
    WhenShown(u"TForm58", [&](TForm& remove) {
      shown = true;
      EXPECT_EQ(Ctl<tvl::ui::TEdit>(remove, u"Edit1").Text(), u"Szabó Bt");
      EXPECT_EQ(Ctl<tvl::ui::TDBGrid>(remove, u"DBGrid1").RowCount(), 1);
      EXPECT_EQ(Ctl<tvl::ui::TDBGrid>(remove, u"DBGrid2").RowCount(), 1);
      Shot(remove, "invoice-delete");
      Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(remove, u"BitBtn2"));
    });
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  size_t seen = Script.Boxes().size();
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Törlés"});
  EXPECT_TRUE(shown);
  EXPECT_EQ(
      BoxesSince(seen),
      std::vector<std::string>{"Számla adatok törlése: A számla adatainak törlése megtörtént !!!"});
  ExpectGoesQuiet();
  EXPECT_EQ(EngineRows(u"Szamla", u"SZALL, SZLASZ"), std::vector<std::string>{"Kovács Kft|A-1"});
  EXPECT_EQ(EngineRows(u"Szamla_Tet", u"SZALL, MEGNEV", u"MEGNEV"),
            (std::vector<std::string>{"Kovács Kft|Csapágy", "Kovács Kft|Ékszíj"}));
  EXPECT_EQ(EngineRows(u"Szamla_Tet_Mtars", u"SZALL, TMOTOR", u"TMOTOR"),
            (std::vector<std::string>{"Kovács Kft|M-1", "Kovács Kft|M-2"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
