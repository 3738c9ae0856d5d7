// An address-book entry corrected from the keyboard, as a clerk who does
// not leave the keys: Tab from the window's buttons to the postal code,
// the code typed and Enter, which looks the town up as the focus leaves
// the code; Enter from field to field past the town to the street and the
// telephone, each typed; the navigator's post with the mouse, where a
// clerk reaches for it. The stored row is read back; the window goes
// quiet.
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

class AddressKeysJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StorePostalCodes({{u"6000", u"Kecskemét", u"76"}});
    auto& entries = T(u"Cimtar");
    entries.Append();
    entries.FieldByName(u"NEV").SetAsString(u"Kovács Kft");
    entries.FieldByName(u"TIP").SetAsString(u"Szervíz");
    entries.Post();
  }
};

TEST_F(AddressKeysJourney, AnEntryCorrectedFromTheKeyboardIsStoredAsTyped) {
  bool shown = false;
  WhenShown(u"TForm231", [&](TForm& form) {
    shown = true;
    TabTo("DBEdit3");
    EnterFields({{"DBEdit3", "6000"}});
    EXPECT_EQ(EditOf(form, u"Cimtar", u"TELEP").Text(), u"Kecskemét") << "looked up on leaving";
    EXPECT_EQ(Focused(), "DBEdit4");
    Key(Qt::Key_Return);
    EnterFields({{"DBEdit5", "Fő utca"}, {"DBEdit6", "2"}, {"DBEdit7", "76/111-222"}});
    EXPECT_EQ(Focused(), "DBEdit8");
    Press(form, TNavigateBtn::nbPost);
    Shot(form, "address-keys");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Címtár", u"Karbantartás", u"Módosítás"});
  ASSERT_TRUE(shown);
  for (const auto& [field, value] :
       {std::pair{u"IRSZ", u"6000"}, std::pair{u"TELEP", u"Kecskemét"},
        std::pair{u"UTCA", u"Fő utca"}, std::pair{u"HAZSZ", u"2"}, std::pair{u"TEL", u"76/111-222"},
        std::pair{u"TIP", u"Szervíz"}})
    EXPECT_EQ(Stored(u"Cimtar", field), std::vector<std::u16string>{value})
        << tvl::ui::test::Utf8(field);
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
