// A motor's photo scanned in "Módosítás" while a second workstation (another
// process) holds the motor: "Beolvasás szkennerről", the source picked and
// "Beolvas" through SANE's test backend, then "Tárol". The clerk is asked
// once whether to try again; No leaves the motor as stored and the
// modification window showing no photo it would not store. Once the other
// station let go, the scan is stored again and posted with the navigator,
// and the stored photo is the scan. Each window goes quiet.
#include <string>
#include <vector>

#include "app/motors/PhotoFiles.h"
#include "app/motors/ScannerForm.h"
#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/motors/SaneTestBackend.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

constexpr const char* kMotorHeld =
    "Figyelem: Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class HeldPhotoJourney : public JourneyFixture {
 protected:
  // In the scanner window: the first source picked, "Beolvas", then
  // "Tárol"; Scanned gets the picture handed over.
  static void ScanAndStore(TForm& Scanner, tvl::ui::TBitmap& Scanned) {
    KeepSanesTestBackendLoaded();
    auto& sources = Ctl<tvl::ui::TComboBox>(Scanner, u"ComboBox5");
    EXPECT_GE(sources.ItemCount(), 1);
    tvl::ui::test::Retype(sources, sources.Item(0));
    Click(Ctl<tvl::ui::TButton>(Scanner, u"BitBtn1"));
    Scanned.Assign(dynamic_cast<tvl::app::TForm900&>(Scanner).Preview());
    EXPECT_FALSE(Scanned.Empty()) << "the scan arrived";
    Click(Ctl<tvl::ui::TButton>(Scanner, u"BitBtn2"));
  }
};

TEST_F(HeldPhotoJourney, AScanForAHeldMotorIsNotShownAsItsPhoto) {
  UseSanesTestBackend(std::string(TDB_TEST_SOURCE_DIR) + "/../motors");
  StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  auto& motor = T(u"Motor");
  tvl::ui::TBitmap stored;
  bool shown = false;
  WhenShown(u"TForm15", [&](TForm& form) {
    shown = true;
    auto& photo = Ctl<tvl::ui::TDBImage>(form, u"DBImage1");
    {
      LockHolder other(DataDir(), "Motor", "NYSZAM", "M-1");
      ASSERT_TRUE(other.Holding());
      size_t seen = Script.Boxes().size();
      WhenShown(u"TForm900", [&](TForm& scanner) {
        Script.QueueAnswer(IDNO);
        tvl::ui::TBitmap refused;
        ScanAndStore(scanner, refused);
        EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{kMotorHeld});
        ExpectGoesQuiet();
      });
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
      EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsBrowse);
      EXPECT_TRUE(photo.Picture().Empty()) << "a photo shows that would not be stored";
      Shot(form, "held-photo");
      ExpectGoesQuiet();
      ASSERT_TRUE(other.Release());
    }
    size_t seen = Script.Boxes().size();
    WhenShown(u"TForm900", [&](TForm& scanner) {
      ScanAndStore(scanner, stored);
      ExpectGoesQuiet();
    });
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    EXPECT_FALSE(photo.Picture().Empty());
    Press(form, tvl::ui::TNavigateBtn::nbPost);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  ASSERT_TRUE(shown);
  motor.Refresh();
  motor.First();
  EXPECT_EQ(dynamic_cast<tvl::db::TBlobField&>(motor.FieldByName(u"FOTO")).AsBytes(),
            tvl::app::PhotoBytes(stored));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
