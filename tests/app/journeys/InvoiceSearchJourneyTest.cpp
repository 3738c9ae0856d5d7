// The invoice searches as a clerk uses them after choosing an order of the
// invoices: "Beállítások" > "Rendezettség" > "Számla" set to "Rendelés
// szám", then each of "Keresés" > "Számla" > "Szállító", "Számla szám",
// "Rendelési szám" and "Szállítólevél szám" with the beginning of a key
// typed. Each finds the invoice whose key follows the typed text in its own
// order; once the search closes, the invoices are in the clerk's order
// again, as the order window shows when it opens again. Every window goes
// quiet.
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class InvoiceSearchJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    auto& invoices = T(u"Szamla");
    for (const auto& [supplier, number, order, note] :
         {std::tuple{u"Alfa Kft", u"A-1", u"R-3", u"L-1"},
          std::tuple{u"Béta Bt", u"B-2", u"R-2", u"L-2"},
          std::tuple{u"Gamma Zrt", u"C-3", u"R-1", u"L-3"}}) {
      invoices.Append();
      invoices.FieldByName(u"SZALL").SetAsString(supplier);
      invoices.FieldByName(u"SZLASZ").SetAsString(number);
      invoices.FieldByName(u"RENDSZAM").SetAsString(order);
      invoices.FieldByName(u"SZLEVSZ").SetAsString(note);
      invoices.Post();
    }
  }
  // Opens the order window; with Choose, picks that radio button and sets
  // it. The order it shows as current.
  std::u16string Order(const char16_t* Choose = nullptr) {
    std::u16string shown;
    WhenShown(u"TForm153", [&](TForm& form) {
      if (Choose != nullptr) {
        Click(Ctl<tvl::ui::TRadioButton>(form, Choose));
        Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      }
      shown = Ctl<tvl::ui::TLabel>(form, u"Label1").Caption();
      ExpectGoesQuiet();
    });
    ClickCommand({u"Beállítások", u"Rendezettség", u"Számla"});
    return shown;
  }
};

TEST_F(InvoiceSearchJourney, EachSearchFindsInItsOwnOrderAndGivesTheClerksOrderBack) {
  EXPECT_EQ(Order(u"RadioButton2"), u"Rendelés szám");
  struct Case {
    std::u16string_view Window, Item;
    const char* Typed;
    std::u16string_view Found;
  };
  const Case cases[] = {
      {u"TForm86", u"Szállító", "Bé", u"B-2"},
      {u"TForm87", u"Számla szám", "C", u"C-3"},
      {u"TForm88", u"Rendelési szám", "R-2", u"B-2"},
      {u"TForm89", u"Szállítólevél szám", "L-1", u"A-1"},
  };
  auto& invoices = T(u"Szamla");
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Item));
    bool searched = false;
    WhenShown(c.Window, [&](TForm& form) {
      searched = true;
      Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
      TypeText(QString::fromUtf8(c.Typed));
      EXPECT_EQ(invoices.FieldByName(u"SZLASZ").AsString(), c.Found);
      Shot(form, "invoice-search-" + tvl::ui::test::Utf8(c.Window));
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
    });
    ClickCommand({u"Keresés", u"Számla", c.Item});
    ASSERT_TRUE(searched);
    EXPECT_EQ(invoices.IndexName(), u"RENDSZAM") << "the clerk's order is back";
    EXPECT_EQ(Order(), u"Rendelés szám");
  }
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
