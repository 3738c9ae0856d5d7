// Amount and measurement categories typed wrong, with the keyboard only:
// the clerk types each end and Enter moves on to the next edit, then Tab
// to "Elkészít" and the space bar. Each fault is named in its own box, the
// entries stay exactly as typed, no run starts (no result window, no work
// row in Stat_tmp) and the window goes quiet.
#include <string>
#include <vector>

#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDOK;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

// One set-up window typed wrong: what goes into the ten edits in turn
// (fewer than ten: the rest left untouched), what they then show trimmed
// (fewer than ten: the rest show an untouched edit),
// and the one box that answers "Elkészít" (empty: the failure goes to the
// handler of unhandled exceptions instead).
struct Fault {
  const char* What;
  std::u16string_view Window;
  std::initializer_list<std::u16string_view> MenuPath;
  std::vector<const char*> Typed;
  std::vector<const char*> Shown;
  const char* Box;
};

const std::initializer_list<std::u16string_view> kPrice = {u"Statisztika", u"Motor adatok",
                                                           u"Megoszlás", u"Ár"};
const std::initializer_list<std::u16string_view> kPower = {u"Statisztika", u"Motor adatok",
                                                           u"Megoszlás", u"Teljesítmény [kw]"};
const std::initializer_list<std::u16string_view> kCurrent = {u"Statisztika", u"Motor adatok",
                                                             u"Megoszlás", u"Névl. áramfelvétel"};
const std::initializer_list<std::u16string_view> kNet = {u"Statisztika", u"Számla adatok",
                                                         u"Megoszlás", u"Nettó összesen"};

const Fault kFaults[] = {
    {"price untouched", u"TForm250", kPrice, {}, {}, "Hiba: Nincs megadva ár kategória !!!"},
    {"price row 2 without its lower end",
     u"TForm250",
     kPrice,
     {"100", "200", "", "300"},
     {"100", "200", "", "300"},
     "Hiba: Az árkategória alsó és felső értékét is meg kell adni !!!"},
    {"price ends swapped",
     u"TForm250",
     kPrice,
     {"5000", "100"},
     {"5000", "100"},
     "Hiba: Az árkategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
    {"price with a sign",
     u"TForm250",
     kPrice,
     {"+5", "10"},
     {"+5", "10"},
     "Hiba történt: Hibás árkategória adat (csak numerikus karakterek lehetnek) !!!"},
    {"price with a blank inside",
     u"TForm250",
     kPrice,
     {"1 2", "20"},
     {"1 2", "20"},
     "Hiba történt: Hibás árkategória adat (csak numerikus karakterek lehetnek) !!!"},
    {"power untouched, commas only",
     u"TForm252",
     kPower,
     {},
     {},
     "Hiba: Nincs megadva teljesítmény kategória !!!"},
    {"power digits far from the comma",
     u"TForm252",
     kPower,
     {"12   5", "   99"},
     {"12   ,5", "99,"},
     "Hiba történt: Hibás teljesítmény kategória adat (csak numerikus karakterek lehetnek) !!!"},
    {"power ends swapped",
     u"TForm252",
     kPower,
     {"  200", "    5"},
     {"200,", "5,"},
     "Hiba: A teljesítmény kategória alsó értéke nem lehet nagyobb mint a felső érték !!!"},
    {"current with a sign",
     u"TForm254",
     kCurrent,
     {"-10", "  5"},
     {"-10,", "5,"},
     "Hiba történt: Hibás áramfelvétel kategória adat (csak numerikus karakterek lehetnek) !!!"},
    {"current row 5 without its upper end",
     u"TForm254",
     kCurrent,
     {"  1", "  2", "", "", "", "", "", "", "  3"},
     {"1,", "2,", ",", ",", ",", ",", ",", ",", "3,"},
     "Hiba: Az áramfelvétel kategória alsó és felső értékét is meg kell adni !!!"},
    {"net total ends swapped",
     u"TForm188",
     kNet,
     {"5000", "100"},
     {"5000", "100"},
     "Hiba: Az összeg kategória alsó értéke nem lehet nagyobb mint a felso érték !!!"},
    {"net total with a blank inside", u"TForm188", kNet, {"1 2", "50"}, {"1 2", "50"}, ""},
};

class CategoryFaultsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"K-1"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"AR").SetAsFloat(150);
      Motor.FieldByName(u"TELJKW").SetAsFloat(12.5);
      Motor.FieldByName(u"NEVLARAM").SetAsFloat(25);
    });
    auto& invoices = T(u"Szamla");
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(u"Ganz");
    invoices.FieldByName(u"SZLASZ").SetAsString(u"I-1");
    invoices.FieldByName(u"SUMNETT").SetAsInteger(300);
    invoices.Post();
  }
};

TEST_F(CategoryFaultsJourney, EachFaultIsNamedAndTheEntriesStayAsTyped) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.What);
    size_t seen = Script.Boxes().size();
    const size_t failures = Failures.size();
    bool shown = false;
    WhenShown(f.Window, [&](TForm& form) {
      shown = true;
      TabTo("MaskEdit1");
      for (const char* typed : f.Typed) {
        TypeText(QString::fromUtf8(typed));
        Key(Qt::Key_Return);
      }
      if (!f.Typed.empty() && f.Typed.size() < 10) {
        EXPECT_EQ(Focused(), "MaskEdit" + std::to_string(f.Typed.size() + 1))
            << "Enter moves on to the next edit";
      }
      if (*f.Box != '\0') Script.QueueAnswer(IDOK);
      TabTo("BitBtn2");
      Key(Qt::Key_Space);
      const std::vector<std::string> boxes = BoxesSince(seen);
      if (*f.Box != '\0') {
        EXPECT_EQ(boxes, std::vector<std::string>{f.Box});
      } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Failures.size(), failures + 1) << "the failure reaches the handler";
      }
      // The power and current masks keep their comma in an untouched edit.
      const char* untouched = f.Window == u"TForm252" || f.Window == u"TForm254" ? "," : "";
      for (size_t edit = 0; edit < 10; ++edit) {
        const QString text = QString::fromStdU16String(
            Ctl<tvl::ui::TMaskEdit>(form,
                                    u"MaskEdit" + tvl::db::IntToStr(static_cast<int>(edit) + 1))
                .Text());
        EXPECT_EQ(text.trimmed().toStdString(), edit < f.Shown.size() ? f.Shown[edit] : untouched)
            << "MaskEdit" << edit + 1;
      }
      EXPECT_TRUE(EngineRows(u"Stat_tmp", u"SZOV").empty()) << "nothing is written";
      Shot(form, "category-fault-" + tvl::ui::test::Utf8(f.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(f.MenuPath);
    EXPECT_TRUE(shown);
  }
  // The one failure that went to the handler: the inner blank of an invoice
  // total.
  EXPECT_EQ(Failures.size(), 1u);
}

}  // namespace
}  // namespace tvl_test
