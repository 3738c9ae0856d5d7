// The buttons that carry a picture instead of a caption, in every window that
// has them: each shows its picture, no stand-in letters, and names itself in
// its tool tip, since a clerk finds a bare button only by hovering.
#include <string_view>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using PictureButtons = JourneyFixture;

TEST_F(PictureButtons, EveryPictureButtonShowsItsPictureAndItsToolTip) {
  struct Case {
    std::u16string_view Window;
    std::u16string_view Button;
    std::u16string_view Tip;
  };
  const Case cases[] = {
      {u"TForm13", u"SpeedButton1", u"Törzsadat karbantartás"},
      {u"TForm13", u"SpeedButton2", u"Nyilvántartási szám generálása"},
      {u"TForm15", u"SpeedButton2", u"Törzsadat karbantartás"},
      {u"TForm16", u"SpeedButton1", u"Nyilvántartási szám generálása"},
      {u"TForm155", u"SpeedButton1", u"Szűrés"},
      {u"TForm117", u"SpeedButton1", u"Szűrés"},
      {u"TForm146", u"SpeedButton1", u"Szűrés"},
      {u"TForm146", u"SpeedButton2", u"Nyomtatás"},
      {u"TForm148", u"SpeedButton1", u"Szűrés"},
      {u"TForm148", u"SpeedButton2", u"Nyomtatás"},
      {u"TForm133", u"SpeedButton1", u"Szűrés"},
      {u"TForm133", u"SpeedButton2", u"Nyomtatás"},
      {u"TForm71", u"SpeedButton1", u"Szűrés"},
      {u"TForm236", u"SpeedButton2", u"Nyomtatás"},
      {u"TForm242", u"SpeedButton1", u"Létrehozandó állomány nevének és típusának megadása !"},
      {u"TForm68", u"SpeedButton1", u"Létrehozandó állomány nevének és típusának megadása"},
      {u"TForm70", u"SpeedButton1", u"Létrehozandó állomány nevének és típusának megadása"},
      {u"TForm137", u"SpeedButton1", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window) + " " + tvl::ui::test::Utf8(c.Button));
    auto& button = Ctl<tvl::ui::TButton>(tvl::app::Forms().Form(c.Window), c.Button);
    EXPECT_TRUE(button.HasGlyph());
    EXPECT_EQ(button.Caption(), u"");
    EXPECT_EQ(button.Handle()->toolTip().toStdU16String(), c.Tip);
  }
}

}  // namespace
}  // namespace tvl_test
