// A stored maintenance corrected from the keyboard alone: the result typed
// over in its field, Enter onward, Tab to the operations, the operation
// picked by its first letters, its result typed, Enter onward and Enter on
// the item's "Tárol"; the next item typed at once, as the keys now reach
// its operation. The header, its count and its items are stored as typed
// and the window goes quiet.
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class KeyboardCorrectionJourney : public JourneyFixture {};

TEST_F(KeyboardCorrectionJourney, AMaintenanceCorrectedWithTheKeysIsStoredAsTyped) {
  StoreMotors({u"K-1"}, [](tdb::components::TTdbTable&) {});
  StoreNames(u"T_Karbmuv", u"MUVELET", {u"Csapágycsere", u"Zsírzás"});
  auto& items = T(u"Karbant_tet");
  items.Append();
  for (auto [field, value] : {std::pair{u"NYSZAM", u"K-1"}, std::pair{u"KDAT", u"2024.04.15"},
                              std::pair{u"NYSZPKD", u"K-12024.04.15"},
                              std::pair{u"MUVELET", u"Zsírzás"}, std::pair{u"MUVEREDM", u"kész"}})
    items.FieldByName(field).SetAsString(value);
  items.FieldByName(u"TETSZ").SetAsInteger(1);
  items.Post();
  auto& header = T(u"Karbant");
  header.Append();
  for (auto [field, value] :
       {std::pair{u"NYSZAM", u"K-1"}, std::pair{u"KDAT", u"2024.04.15"},
        std::pair{u"NYSZPKD", u"K-12024.04.15"}, std::pair{u"EREDM", u"Rendben"}})
    header.FieldByName(field).SetAsString(value);
  header.FieldByName(u"TTSZ").SetAsInteger(1);
  header.Post();

  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm120", [&](TForm& form) {
    Click(EditOf(form, u"Karbant", u"EREDM"));
    Key(Qt::Key_End);
    TypeText(QStringLiteral(", átnézve"));
    Key(Qt::Key_Return);
    TabTo("DBLookupComboBox1");
    for (auto [first, operation, result] : {std::tuple{"Cs", u"Csapágycsere", "6205 cserélve"},
                                            std::tuple{"Zs", u"Zsírzás", "újrazsírozva"}}) {
      EXPECT_EQ(Focused(), "DBLookupComboBox1") << "the item starts at its operation";
      // A list takes letters typed in one go as one search: the clerk's
      // pause since the last item's letters starts a new one.
      QTest::qWait(QApplication::keyboardInputInterval() + 100);
      TypeText(QString::fromUtf8(first));
      EXPECT_EQ(Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1").Text(), operation);
      Key(Qt::Key_Return);
      TypeText(QString::fromUtf8(result));
      Key(Qt::Key_Return);
      EXPECT_EQ(Focused(), "BitBtn2");
      Key(Qt::Key_Return);
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"3");
    Shot(form, "keyboard-correction");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  EXPECT_EQ(EngineRows(u"Karbant", u"NYSZPKD, TTSZ, EREDM"),
            std::vector<std::string>{"K-12024.04.15|3|Rendben, átnézve"});
  EXPECT_EQ(EngineRows(u"Karbant_tet", u"TETSZ, MUVELET, MUVEREDM", u"TETSZ"),
            (std::vector<std::string>{"1|Zsírzás|kész", "2|Csapágycsere|6205 cserélve",
                                      "3|Zsírzás|újrazsírozva"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
