// A stored maintenance result corrected as a clerk does it: "Karbantartás" >
// "Eredmények karbantartása" > "Módosítás", the "Ny" button's dialog given
// the other motor's number and the "D" button's dialog a new date, each
// typed and set with "Beállít". The header and its items move to the new
// key together, the motor gets the new date, and the windows go quiet.
#include <string>
#include <vector>

#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class CorrectionJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1", u"M-2"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"UTKARB").SetAsString(u"2024.03.01");
    });
    auto& header = T(u"Karbant");
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(u"M-1");
    header.FieldByName(u"KDAT").SetAsString(u"2024.03.01");
    header.FieldByName(u"NYSZPKD").SetAsString(u"M-12024.03.01");
    header.FieldByName(u"TTSZ").SetAsInteger(2);
    header.Post();
    auto& items = T(u"Karbant_tet");
    for (int32_t i = 1; i <= 2; ++i) {
      items.Append();
      items.FieldByName(u"NYSZAM").SetAsString(u"M-1");
      items.FieldByName(u"KDAT").SetAsString(u"2024.03.01");
      items.FieldByName(u"NYSZPKD").SetAsString(u"M-12024.03.01");
      items.FieldByName(u"TETSZ").SetAsInteger(i);
      items.FieldByName(u"MUVELET").SetAsString(i == 1 ? u"Zsírzás" : u"Csere");
      items.Post();
    }
  }

  // Selects what the edit holds and types Text over it.
  static void Retype(const tvl::ui::TControl& Edit, const QString& Text) {
    Click(Edit);
    Key(Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ShiftModifier);
    TypeText(Text);
  }

  // "NYSZAM|KDAT|NYSZPKD" of every row of Table.
  std::vector<std::u16string> Keys(std::u16string_view Table) {
    const std::vector<std::u16string> numbers = Stored(Table, u"NYSZAM"),
                                      dates = Stored(Table, u"KDAT"),
                                      keys = Stored(Table, u"NYSZPKD");
    std::vector<std::u16string> rows;
    for (size_t i = 0; i < numbers.size(); ++i)
      rows.push_back(numbers[i] + u"|" + dates[i] + u"|" + keys[i]);
    return rows;
  }
};

TEST_F(CorrectionJourney, TheNumberAndTheDateSetMoveTheResultWithItsItems) {
  WhenShown(u"TForm120", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    WhenShown(u"TForm121", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit1"), QStringLiteral("M-2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    ExpectGoesQuiet();
    WhenShown(u"TForm122", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TMaskEdit>(dialog, u"MaskEdit1"), QStringLiteral("2024.04.15"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton3"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    Shot(form, "maintenance-correction");
    ExpectGoesQuiet();
    // Left alone for a while, nothing keeps working.
    QTest::qWait(1000);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  const std::u16string moved = u"M-2|2024.04.15|M-22024.04.15";
  EXPECT_EQ(Keys(u"Karbant"), std::vector<std::u16string>{moved});
  EXPECT_EQ(Keys(u"Karbant_tet"), (std::vector<std::u16string>{moved, moved}));
  EXPECT_EQ(Stored(u"Motor", u"UTKARB"),
            (std::vector<std::u16string>{u"2024.03.01", u"2024.04.15"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
