// A motor's photo as a clerk keeps it in "Módosítás": a JPEG file made here
// loaded and posted, shown again by the overview; replaced by a larger BMP,
// which is fitted; a PNG file, which the program does not read, left alone;
// a damaged JPEG refused with the picture kept, a damaged TIFF read as no
// picture; "Törlés" given up with the navigator's cancel, then posted. The
// stored photo is read back after each step and every window goes quiet.
#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

class PhotoJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1"}, [](tdb::components::TTdbTable&) {});
  }
  // A picture of Width × Height in one colour, written by Qt as File.
  std::u16string Picture(const std::string& File, int Width, int Height, QColor Color) {
    QImage drawn(Width, Height, QImage::Format_RGB32);
    drawn.fill(Color);
    const std::string path = DataDir() + "/" + File;
    EXPECT_TRUE(drawn.save(QString::fromStdString(path))) << File;
    return std::filesystem::path(path).u16string();
  }
  // The stored photo: its width, height and the colour of its middle, or
  // an empty text for none.
  std::string StoredPhoto() {
    auto& motor = T(u"Motor");
    motor.Refresh();
    motor.First();
    const auto bytes = dynamic_cast<tvl::db::TBlobField&>(motor.FieldByName(u"FOTO")).AsBytes();
    if (bytes.empty()) return "";
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"))
      return "unreadable";
    const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
           middle.name().toStdString();
  }
  static std::string Shown(const TForm& Form) {
    const auto& picture = Ctl<tvl::ui::TDBImage>(Form, u"DBImage1").Picture();
    if (picture.Empty()) return "";
    return std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
  }
  void Load(const TForm& Form, const std::u16string& File) {
    Script.QueueFile(File);
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn4"));
  }
};

TEST_F(PhotoJourney, APhotoLoadedReplacedAndRemovedIsStoredAsShown) {
  const std::u16string jpeg = Picture("front.jpg", 400, 300, QColor(200, 30, 30));
  const std::u16string bmp = Picture("side.bmp", 1000, 500, QColor(30, 30, 200));
  const std::u16string png = Picture("top.png", 200, 100, QColor(30, 200, 30));
  const std::string damaged = DataDir() + "/broken.jpg";
  {
    // A JPEG cut off after its first bytes, as a failed copy leaves it.
    std::ifstream whole(std::filesystem::path(jpeg), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  const std::string damagedTiff = DataDir() + "/broken.tif";
  std::ofstream(damagedTiff, std::ios::binary) << "II*\0garbage";

  WhenShown(u"TForm15", [&](TForm& form) {
    auto& motor = T(u"Motor");
    Load(form, jpeg);
    EXPECT_EQ(Shown(form), "400x300");
    EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsEdit) << "a new photo waits for Post";
    Press(form, TNavigateBtn::nbPost);
    EXPECT_EQ(StoredPhoto().substr(0, 8), "400x300 ");
    Shot(form, "photo-jpeg");

    Load(form, bmp);
    EXPECT_EQ(Shown(form), "313x156") << "a picture wider than the area is fitted";
    Press(form, TNavigateBtn::nbPost);
    EXPECT_EQ(StoredPhoto(), "313x156 #1e1ec8");

    // A file kind the program does not read changes nothing.
    Load(form, png);
    EXPECT_EQ(Shown(form), "313x156");
    EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsBrowse);

    // A damaged JPEG: the error reaches the clerk, the picture stays.
    Load(form, std::filesystem::path(damaged).u16string());
    EXPECT_EQ(Failures.size(), 1u) << "the damaged file is reported";
    Failures.clear();
    EXPECT_EQ(Shown(form), "313x156");
    EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsBrowse);
    // A damaged TIFF reads as no picture, without a word; Cancel brings
    // the stored one back.
    Load(form, std::filesystem::path(damagedTiff).u16string());
    EXPECT_EQ(Shown(form), "");
    Press(form, TNavigateBtn::nbCancel);
    EXPECT_EQ(Shown(form), "313x156");
    ExpectGoesQuiet();

    // "Törlés" given up with Cancel brings the photo back; posted, it goes.
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Shown(form), "");
    Press(form, TNavigateBtn::nbCancel);
    EXPECT_EQ(Shown(form), "313x156");
    EXPECT_EQ(StoredPhoto(), "313x156 #1e1ec8");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    Press(form, TNavigateBtn::nbPost);
    EXPECT_EQ(Shown(form), "");
    Shot(form, "photo-removed");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_EQ(StoredPhoto(), "");
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A photo posted in "Módosítás" is the one the overview shows.
TEST_F(PhotoJourney, TheOverviewShowsThePhotoPosted) {
  const std::u16string jpeg = Picture("front.jpg", 120, 80, QColor(200, 30, 30));
  WhenShown(u"TForm15", [&](TForm& form) {
    Load(form, jpeg);
    Press(form, TNavigateBtn::nbPost);
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  WhenShown(u"TForm74", [&](TForm& form) {
    EXPECT_EQ(Shown(form), "120x80");
    Shot(form, "photo-overview");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Listázás", u"Motor", u"Áttekintés", u"Normál"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
