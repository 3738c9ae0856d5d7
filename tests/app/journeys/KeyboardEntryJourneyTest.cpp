// An inspection typed from the keyboard alone, as a clerk who does not
// leave the keys: Enter from field to field, Tab past the check boxes, the
// date typed as digits into its mask, the operation picked by typing its
// first letters, and the item and the result stored with Enter on their
// buttons.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class KeyboardEntryJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"K-1"}, [](tdb::components::TTdbTable&) {});
    auto& operations = T(u"T_Vizsgmuv");
    for (const char16_t* name : {u"Rezgésmérés", u"Szigetelésmérés"}) {
      operations.Append();
      operations.FieldByName(u"MUVELET").SetAsString(name);
      operations.Post();
    }
  }
  // Whether the focus is on the control named Name of Form.
  static bool FocusOn(const TForm& Form, std::u16string_view Name) {
    return tvl::ui::test::HasFocusIn(Ctl<tvl::ui::TControl>(Form, Name));
  }
};

TEST_F(KeyboardEntryJourney, AnInspectionTypedWithEnterAndTabIsStoredAsTyped) {
  WhenShown(u"TForm157", [&](TForm& form) {
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    TypeText(QStringLiteral("K-1"));
    Key(Qt::Key_Return);
    EXPECT_TRUE(FocusOn(form, u"MaskEdit1"));
    TypeText(QStringLiteral("20240305"));  // the mask puts the dots
    EXPECT_EQ(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1").Text(), u"2024.03.05");
    Key(Qt::Key_Return);
    EXPECT_TRUE(FocusOn(form, u"CheckBox1"));
    Key(Qt::Key_Tab);
    TypeText(QStringLiteral("Megfelelő"));
    Key(Qt::Key_Return);
    EXPECT_TRUE(FocusOn(form, u"MaskEdit2"));
    TypeText(QStringLiteral("4"));
    Key(Qt::Key_Return);
    // Past the maintenance box and the remark, into the operations.
    Key(Qt::Key_Tab);
    EXPECT_TRUE(FocusOn(form, u"Memo1"));
    Key(Qt::Key_Tab);
    EXPECT_TRUE(FocusOn(form, u"DBLookupComboBox1"));
    TypeText(QStringLiteral("Sz"));
    EXPECT_EQ(Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1").Text(),
              u"Szigetelésmérés");
    Key(Qt::Key_Return);
    TypeText(QStringLiteral("rendben"));
    Key(Qt::Key_Return);
    TypeText(QStringLiteral("3"));
    Key(Qt::Key_Return);
    EXPECT_TRUE(FocusOn(form, u"BitBtn4"));
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption(), u"1");
    EXPECT_TRUE(FocusOn(form, u"DBLookupComboBox1")) << "the next item starts at its operation";
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_TRUE(Script.Boxes().empty())
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Bevizsg", u"NYSZPVD, TERV, EREDM, OSZT, KARBSZ, MEGJ"),
            std::vector<std::string>{"K-12024.03.05|False|Megfelelő|4|False|"});
  EXPECT_EQ(EngineRows(u"Bevizsg_tet", u"NYSZPVD, TETSZ, MUVELET, MUVEREDM, OSZT"),
            std::vector<std::string>{"K-12024.03.05|1|Szigetelésmérés|rendben|3"});
  EXPECT_EQ(EngineRows(u"Motor", u"UTBEV"), std::vector<std::string>{"2024.03.05"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
