// The scanner window: a scan through SANE's test backend, a device of the
// test's own for the preview sizes and the failures, effects that always
// start from the preview, the reset of "Elvet" and "Új", the custom filter's
// checks, and "Tárol" reaching the entry window's photo and the stored motor.
#include <QComboBox>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/imaging/ArtImg.h"
#include "app/motors/PhotoFiles.h"
#include "app/motors/ScannerControls.h"
#include "app/motors/ScannerForm.h"
#include "platform/scanner/SaneScanner.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Graphics.h"
#include "tests/app/motors/MotorFixture.h"
#include "tests/app/motors/SaneTestBackend.h"

namespace tvl_test {
namespace {

using tvl::app::TArtImg;
using tvl::app::TForm900;
using tvl::app::TScrollBar;
using tvl::ui::TBitmap;
namespace im = tvl::app::imaging;

// A device of the test: two sources, scans of a set size with a colour
// pattern, or a failure.
class TFakeScanner : public tvl::scanner::TSaneScanner {
 public:
  using TSaneScanner::TSaneScanner;
  // Available can be changed while the window exists, which lets a test take the device away
  // between two presses.
  int32_t StartDevice() override { return Available ? 1 : 0; }
  int32_t sourcesCount() const override { return 2; }
  std::u16string GetSourceProductName(int32_t Index) override {
    return Index == 0 ? u"Próba síkágy" : u"Próba kamera";
  }
  bool OpenDataSource() override {
    // Keeps the index selected at the moment of opening, so a test can tell which source the
    // window really used.
    Opened = sourceIndex();
    return true;
  }
  void CloseDataSource() override {}
  // Mimics a finished or a failed scan without hardware. A failure sets the error text before
  // OnPostScan reports 1; a success clears the error and fills FImage before OnPostScan reports 0,
  // so a handler can already fetch the picture. Scans counts failed attempts too.
  bool Acquire() override {
    ++Scans;
    if (Fails) {
      SetError(9, "Error during device I/O");
      if (OnPostScan) OnPostScan(*this, 1);
      return false;
    }
    SetError(0, "");
    FImage = std::make_unique<TBitmap>();
    FImage->SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
      uint8_t* Row = FImage->ScanLine(Y);
      for (int X = 0; X < Width; ++X) {
        // Two channels rise across and down the picture, and the third is a chequerboard of
        // 16-pixel squares with 0 or 200. At width 400 the last column gives 399 × 255 / 400 =
        // 254. Mirroring, shifting or recolouring such a picture changes it visibly.
        Row[X * 3] = static_cast<uint8_t>(X * 255 / Width);
        Row[X * 3 + 1] = static_cast<uint8_t>(Y * 255 / Height);
        Row[X * 3 + 2] = static_cast<uint8_t>((X / 16 + Y / 16) % 2 * 200);
      }
    }
    if (OnPostScan) OnPostScan(*this, 0);
    return true;
  }
  // Hands the picture over to the caller. A second call returns null until the next successful
  // Acquire.
  std::unique_ptr<TBitmap> GetCurrentImageAsHBitmap() override { return std::move(FImage); }

  bool Available = true;
  bool Fails = false;
  int Width = 400;
  int Height = 300;
  // -1 means that no source has been opened yet.
  int Opened = -1;
  int Scans = 0;

 private:
  std::unique_ptr<TBitmap> FImage;
};

class ScannerWindow : public MotorFixture {
 protected:
  void SetUp() override {
    MotorFixture::SetUp();
    // The window gets its scanner through the inner callback, which creates the fake as a control
    // owned by the form and notes it in Device. Device is therefore null until the form is first
    // created, and stays valid only as long as that form.
    tvl::app::Forms().SetFactory(u"TForm900", [this]() -> tvl::ui::TForm& {
      return tvl::ui::Application().CreateForm<TForm900>(
          [this](tvl::ui::TForm& Owner) -> tvl::scanner::TSaneScanner& {
            Device = &Owner.Create<TFakeScanner>(u"Twain1");
            return *Device;
          });
    });
  }

  // The cast relies on the factory registered under this name returning a TForm900.
  TForm900& Scanner() { return static_cast<TForm900&>(tvl::app::Forms().Form(u"TForm900")); }
  template <class T>
  T& Get(std::u16string_view Name) {
    return Scanner().Control<T>(Name);
  }
  TArtImg& Working() { return Get<TArtImg>(u"ArtImg1"); }

  // Shows the scanner window, runs Steps on it and closes it.
  void RunScanner(const std::function<void()>& Steps) {
    // Fetching the form first creates it if necessary, so Device is set before Steps runs. The
    // script must be registered before ShowModal, which returns only once the form has been
    // closed; Steps can be captured by reference for the same reason.
    TForm900& form = Scanner();
    Script.OnShowForm(u"Form900", [&](tvl::ui::TForm&) {
      Steps();
      form.Close();
    });
    form.ShowModal();
  }
  void Press(std::u16string_view Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Button));
  }
  void Tick(std::u16string_view Box, bool On) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::Tick(Get<tvl::ui::TCheckBox>(Box), On);
  }
  void Move(int Bar, int Position) {
    tvl::ui::TNestedLoop user;
    Get<TScrollBar>(u"ScrollBar" + tvl::db::IntToStr(Bar)).SetPosition(Position);
  }
  // Chooses item Index of a list as the user would.
  void Pick(std::u16string_view Combo, int Index) {
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // signal is emitted by hand afterwards.
    auto* box = static_cast<QComboBox*>(Get<tvl::ui::TComboBox>(Combo).Handle());
    box->setCurrentIndex(Index);
    tvl::ui::TNestedLoop user;
    emit box->activated(Index);
  }
  // Chooses the first source and presses "Beolvas".
  void Scan() {
    // The source is entered by its listed text, so the list must hold at least one item.
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(u"ComboBox5"),
                          Get<tvl::ui::TComboBox>(u"ComboBox5").Item(0));
    Press(u"BitBtn1");
  }
  std::u16string Value(int Bar) {
    return Get<tvl::ui::TLabel>(u"Value" + tvl::db::IntToStr(Bar)).Caption();
  }
  // The preview after Effect, as the effects library makes it.
  QImage Expected(const std::function<void(im::TArtBitmap&)>& Effect) {
    // Starts from the preview as it is at the time of the call and takes the same conversions
    // there and back, so any difference from the working image comes from the effect. Call it
    // after the scan it is to be compared with.
    im::TArtBitmap art = tvl::app::ToArtBitmap(Scanner().Preview());
    Effect(art);
    TBitmap result;
    tvl::app::FromArtBitmap(art, result);
    return result.Image();
  }
  static bool Same(const TBitmap& A, const TBitmap& B) { return A.Image() == B.Image(); }
  // QImage compares size and format as well as pixels, so a picture of another size is unequal,
  // not an error.
  static bool Same(const TBitmap& A, const QImage& B) { return A.Image() == B; }

  TFakeScanner* Device = nullptr;
};

TEST_F(ScannerWindow, AScanThroughSanesTestBackendShowsWithAnEffect) {
  // The configuration directory has to be in the environment before SANE looks for its devices,
  // hence before the window is created.
  UseSanesTestBackend(TDB_TEST_SOURCE_DIR);
  // Replaces the factory set by the fixture, so this window works with SANE itself. Device stays
  // null here and must not be used.
  tvl::app::RegisterScannerForm();
  RunScanner([&] {
    // Runs with the window open because the backend must already be loaded: the helper searches
    // the loaded libraries and does not load one itself.
    KeepSanesTestBackendLoaded();
    EXPECT_EQ(Scanner().Caption(), u"Beolvasás szkennerről:");
    auto& sources = Get<tvl::ui::TComboBox>(u"ComboBox5");
    // The text of the first message box, if there is one, is printed as the likely reason for an
    // empty list.
    ASSERT_EQ(sources.ItemCount(), 1)
        << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes()[0].Text);
    EXPECT_EQ(sources.Item(0), u"Noname frontend-tester");
    EXPECT_TRUE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn2").Enabled());
    EXPECT_FALSE(Get<tvl::ui::TPanel>(u"Panel").Enabled());

    Scan();
    ASSERT_FALSE(Scanner().Preview().Empty()) << "the scan arrived";
    // 80 × 100 mm at 50 dpi: below the preview limit, kept as scanned.
    EXPECT_EQ(Scanner().Preview().Width(), 157);
    // At 50 dpi 80 mm are 80 / 25.4 × 50 = 157.48 pixels and 100 mm are 196.85; both lose their
    // fraction.
    EXPECT_EQ(Scanner().Preview().Height(), 196);
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
    EXPECT_TRUE(Get<tvl::ui::TButton>(u"BitBtn2").Enabled());
    EXPECT_TRUE(Get<tvl::ui::TPanel>(u"Panel").Enabled());
    EXPECT_EQ(Working().Width(), 157) << "the working image sizes itself";

    {
      tvl::ui::TNestedLoop user;
      tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(u"RadioButton6"));  // an artistic frame
    }
    // The effect goes to the working image alone; the preview stays the untouched scan.
    EXPECT_FALSE(Same(Working().Picture(), Scanner().Preview()));
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(Scanner(), "motors", "TForm900"));
  });
  EXPECT_TRUE(Script.Boxes().empty());
}

TEST_F(ScannerWindow, PreviewKeepsTheLongerSideAt313AboveTheLimit) {
  // The limit is on the longer side: 419 is kept and 420 is reduced. The other side follows in
  // proportion and is rounded: 2480 × 313 / 3508 = 221.27 gives 221, and 480 × 313 / 640 = 234.75
  // gives 235. One long side is enough, as 100 × 500 shows.
  struct Case {
    int Width, Height, PreviewWidth, PreviewHeight;
  } Cases[] = {{2480, 3508, 221, 313}, {640, 480, 313, 235}, {400, 300, 400, 300},
               {420, 420, 313, 313},   {419, 419, 419, 419}, {100, 500, 63, 313}};
  RunScanner([&] {
    for (const Case& C : Cases) {
      Device->Width = C.Width;
      Device->Height = C.Height;
      Scan();
      EXPECT_EQ(Scanner().Preview().Width(), C.PreviewWidth) << C.Width << "x" << C.Height;
      EXPECT_EQ(Scanner().Preview().Height(), C.PreviewHeight) << C.Width << "x" << C.Height;
      EXPECT_TRUE(Same(Working().Picture(), Scanner().Preview()));
      // The reset also enables "Beolvas" again, which the scan had disabled; the next round of the
      // loop depends on it.
      Press(u"BitBtn3");  // "Új": back to no scan
      EXPECT_TRUE(Scanner().Preview().Empty());
      EXPECT_TRUE(Working().Picture().Empty());
      EXPECT_TRUE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
      EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn2").Enabled());
      EXPECT_FALSE(Get<tvl::ui::TPanel>(u"Panel").Enabled());
    }
    // The first source has index 0, so this differs from the initial -1 only if the window opened
    // it.
    EXPECT_EQ(Device->Opened, 0);
    EXPECT_EQ(Device->sourceIndex(), 0);
    EXPECT_EQ(Device->showUI(), 1);
    EXPECT_EQ(Device->disableAfterAcquire(), 1);
  });
}

TEST_F(ScannerWindow, EffectsAlwaysStartFromThePreview) {
  RunScanner([&] {
    Scan();
    // Inverting twice would restore the preview if the second press worked on the first result.
    // One inversion must remain instead.
    Press(u"Button4");  // "Invert"
    Press(u"Button4");
    EXPECT_TRUE(Same(Working().Picture(), Expected(im::ai_Invert))) << "not inverted back";

    Move(1, 40);
    Move(3, -20);
    // Moving the third bar applies the whole group again with the values of all three bars, 40, 0
    // and -20. The earlier inversion is gone, as the effect began from the preview.
    EXPECT_TRUE(Same(Working().Picture(),
                     Expected([](im::TArtBitmap& B) { im::ai_ChangeRgb(B, 40, 0, -20); })));
    EXPECT_EQ(Value(1), u"[40]");
    EXPECT_EQ(Value(3), u"[-20]");

    // Both boxes belong to one group: the second tick applies both mirrors to the preview instead
    // of dropping the first.
    Tick(u"CheckBox3", true);
    Tick(u"CheckBox4", true);
    EXPECT_TRUE(Same(Working().Picture(), Expected([](im::TArtBitmap& B) {
                       im::ai_HorizontalMirror(B);
                       im::ai_VerticalMirror(B);
                     })))
        << "mirrored both ways";

    Move(16, 6);
    EXPECT_TRUE(
        Same(Working().Picture(), Expected([](im::TArtBitmap& B) { im::ai_Mosaic(B, 6); })));
    // Item 7 must arrive as aiDownRight. The mosaic set just before leaves no trace in the
    // expected picture.
    Pick(u"ComboBox1", 7);  // "ownRight"
    EXPECT_TRUE(Same(Working().Picture(), Expected([](im::TArtBitmap& B) {
                       im::ai_Emboss(B, 1, im::TaiDirection::aiDownRight, false);
                     })));
  });
}

TEST_F(ScannerWindow, DiscardRestoresThePreviewAndTheDefaults) {
  RunScanner([&] {
    Press(u"BitBtn5");
    EXPECT_TRUE(Working().Picture().Empty()) << "nothing to discard without a scan";
    Scan();
    // Bars, a check box, a list and a grid cell are all moved away from their defaults, so the
    // reset has to reach each kind of control.
    Move(5, 90);
    Move(16, 4);
    Move(27, 33);
    Tick(u"CheckBox3", true);
    Pick(u"ComboBox2", 5);
    Get<tvl::ui::TStringGrid>(u"StringGrid1").SetCell(0, 0, u"7");
    Press(u"BitBtn5");
    EXPECT_TRUE(Same(Working().Picture(), Scanner().Preview()));
    for (int Bar : {1, 2, 3, 4, 5, 6, 12, 13, 14, 15, 16, 17})
      EXPECT_EQ(Get<TScrollBar>(u"ScrollBar" + tvl::db::IntToStr(Bar)).Position(), 0) << Bar;
    // These sixteen bars do not rest at 0. With the twelve in the loop above, all bars from 1 to
    // 28 are covered.
    struct Default {
      int Bar, Position;
    } Defaults[] = {{7, 1},    {8, 1},   {9, 1},    {10, 50},  {11, 50}, {18, 255},
                    {19, 150}, {20, 1},  {21, 255}, {22, 255}, {23, 50}, {24, 1},
                    {25, 1},   {26, 50}, {27, 20},  {28, 50}};
    for (const Default& D : Defaults)
      EXPECT_EQ(Get<TScrollBar>(u"ScrollBar" + tvl::db::IntToStr(D.Bar)).Position(), D.Position)
          << D.Bar;
    // The value labels must follow the reset as well, not just the bar positions.
    EXPECT_EQ(Value(5), u"[0]");
    EXPECT_EQ(Value(27), u"[20]");
    EXPECT_FALSE(Get<tvl::ui::TCheckBox>(u"CheckBox3").Checked());
    EXPECT_FALSE(Get<tvl::ui::TCheckBox>(u"CheckBox1").Checked());
    EXPECT_TRUE(Get<tvl::ui::TCheckBox>(u"CheckBox2").Checked());
    EXPECT_TRUE(Get<tvl::ui::TRadioButton>(u"RadioButton1").Checked());
    EXPECT_TRUE(Get<tvl::ui::TRadioButton>(u"RadioButton4").Checked());
    EXPECT_EQ(Get<tvl::ui::TComboBox>(u"ComboBox1").Text(), u"Left");
    EXPECT_EQ(Get<tvl::ui::TComboBox>(u"ComboBox2").Text(), u"gsRoundRect");
    EXPECT_EQ(Get<tvl::ui::TComboBox>(u"ComboBox3").Text(), u"gsRoundRect");
    EXPECT_EQ(Get<tvl::ui::TComboBox>(u"ComboBox4").Text(), u"ftAsphalt");
    EXPECT_EQ(Get<tvl::ui::TStringGrid>(u"StringGrid1").Cell(0, 0), u"0");
    EXPECT_EQ(Get<tvl::ui::TStringGrid>(u"StringGrid1").Cell(1, 1), u"1");
    EXPECT_EQ(Get<tvl::app::TSwatch>(u"Panel6").Color(), 0xC08000u);
  });
}

TEST_F(ScannerWindow, CustomFilterTakesIntegersOnlyAndNoZeroDivisor) {
  RunScanner([&] {
    Scan();
    auto& grid = Get<tvl::ui::TStringGrid>(u"StringGrid1");
    auto& divisor = Get<tvl::ui::TEdit>(u"Edit1");
    // A zero divisor is replaced by 1 in the field, without a message. The default kernel has its
    // 1 in the centre, so the filter then returns the preview unchanged.
    tvl::ui::test::Retype(divisor, u"0");
    Press(u"Button13");
    EXPECT_EQ(divisor.Text(), u"1");
    EXPECT_TRUE(Same(Working().Picture(), Scanner().Preview()));

    // The cells go column by column into the kernel: column 0 holds k0..k2.
    grid.SetCell(1, 1, u"0");
    grid.SetCell(0, 1, u"2");  // column 0, row 1: k1, the pixel above
    // Weight 2 over divisor 2 keeps the brightness, so the result is the picture moved by one row.
    tvl::ui::test::Retype(divisor, u"2");
    Press(u"Button13");
    // Column 0, row 1 lands at 0 × 3 + 1 = 1 in the kernel, which is why the 2 is the second of
    // the nine weights.
    EXPECT_TRUE(Same(Working().Picture(), Expected([](im::TArtBitmap& B) {
                       im::ai_CustomFilter(B, std::vector<int32_t>{0, 2, 0, 0, 0, 0, 0, 0, 0}, 2);
                     })));

    // A column of -1 stands for the divisor field; other values name a cell in row 2. The cases
    // are a letter, a decimal fraction and an empty cell.
    for (auto [Col, Text] : {std::pair{2, u"x"}, std::pair{-1, u"1,5"}, std::pair{0, u""}}) {
      if (Col >= 0)
        grid.SetCell(Col, 2, Text);
      else
        tvl::ui::test::Retype(divisor, Text);
      Script.QueueAnswer(tvl::ui::IDOK);
      Press(u"Button13");
      EXPECT_EQ(LastBox(), u"Please use only integers!");
      // Both cells and the divisor are restored after every case, so the next one holds a single
      // wrong entry and its message cannot come from the one before.
      grid.SetCell(2, 2, u"0");
      grid.SetCell(0, 2, u"0");
      tvl::ui::test::Retype(divisor, u"1");
    }
  });
}

TEST_F(ScannerWindow, MissingDeviceOrSourceIsReported) {
  // An empty field and a name that matches no source must give the same message.
  struct Case {
    std::u16string Typed;
  } Cases[] = {{u""}, {u"Nincs ilyen"}};
  RunScanner([&] {
    for (const Case& C : Cases) {
      tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(u"ComboBox5"), C.Typed);
      Script.QueueAnswer(tvl::ui::IDOK);
      // The button is pressed directly because Scan would first overwrite the typed text with a
      // valid source.
      Press(u"BitBtn1");
      EXPECT_EQ(LastBox(), u"Nincs kiválasztva TWAIN meghajtó !!!");
      EXPECT_EQ(Script.Boxes().back().Caption, u"Hiba történt:");
    }
    // Both attempts must end before the device is asked to scan.
    EXPECT_EQ(Device->Scans, 0);

    Device->Fails = true;
    Script.QueueAnswer(tvl::ui::IDOK);
    Scan();
    // The box shows the text set by the device itself, and the buttons return to the state before
    // a scan, so another attempt is possible.
    EXPECT_EQ(LastBox(), u"Error during device I/O");
    EXPECT_TRUE(Scanner().Preview().Empty());
    EXPECT_TRUE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn2").Enabled());

    // "Új" looks for the device again, so a scanner that has gone missing is noticed there and
    // scanning is disabled.
    Device->Available = false;
    Script.QueueAnswer(tvl::ui::IDOK);
    Press(u"BitBtn3");
    EXPECT_EQ(LastBox(), u"TWAIN meghajtó nem elérhető!!!");
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn2").Enabled());
  });
  // Shown again without a device.
  Script.QueueAnswer(tvl::ui::IDOK);
  RunScanner([&] {
    EXPECT_EQ(LastBox(), u"TWAIN meghajtó nem elérhető!!!");
    EXPECT_FALSE(Get<tvl::ui::TButton>(u"BitBtn1").Enabled());
  });
}

TEST_F(ScannerWindow, StoreHandsThePictureToTheEntryWindowAndTheMotor) {
  TBitmap handed;
  Run([&](tvl::app::TForm13& form) {
    // The steps are registered before the click on "BitBtn9", which opens the scanner window from
    // the entry window.
    Script.OnShowForm(u"Form900", [&](tvl::ui::TForm&) {
      Device->Width = 640;
      Device->Height = 480;
      Scan();
      Press(u"Button2");  // "Grayscale"
      Press(u"BitBtn2");
      // A copy is taken while the scanner window is still open, to compare with the entry window's
      // photo and later with the stored bytes.
      handed.Assign(Working().Picture());
      EXPECT_TRUE(Scanner().Showing()) << "the window stays open";
      Scanner().Close();
    });
    Click(u"BitBtn9");
    auto& photo = form.Control<tvl::ui::TDBImage>(u"DBImage1");
    // The 640 × 480 scan became a 313 × 235 preview. That lies within the photo area, so the entry
    // window must take it over without scaling it again.
    ASSERT_EQ(photo.Picture().Width(), 313);
    EXPECT_TRUE(Same(photo.Picture(), handed));
    Type(u"Edit1", u"S-1");
    Store();
  });
  ASSERT_TRUE(FindMotor(u"S-1"));
  // FOTO must hold exactly the bytes that PhotoBytes makes from the handed picture.
  EXPECT_EQ(dynamic_cast<tvl::db::TBlobField&>(FData->tbl(u"Motor").FieldByName(u"FOTO")).AsBytes(),
            tvl::app::PhotoBytes(handed));
}

TEST_F(ScannerWindow, TheImageControlChangesTheChannelsItNames) {
  // The window is created but never shown; the image control works without a modal loop.
  TArtImg& art = Working();
  TBitmap picture;
  picture.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      picture.SetPixel(x, y, 0x646464);
  // One pure red pixel in a grey picture serves twice: as a test of limits when colours change and
  // as a marker when the picture is mirrored.
  picture.SetPixel(0, 0, tvl::ui::clRed);
  art.SetPicture(picture);
  EXPECT_EQ(art.Width(), 3) << "sized to its picture";
  EXPECT_EQ(art.Height(), 2);
  EXPECT_EQ(tvl::app::ToArtBitmap(art.Picture()).Pixel(0, 0), 0x0000FFu) << "red stays red";
  art.ai_ChangeRgb(50, 0, -50);
  // Grey 0x64 is 100: red rises to 150 = 0x96, green stays at 0x64 and blue falls to 50 = 0x32.
  // The colour is written with blue first, hence 0x326496.
  EXPECT_EQ(art.Picture().Pixel(1, 1), 0x326496u) << "red up, blue down";
  // Red is already 255 and blue already 0, so both changes stop at the ends of the range and the
  // pixel stays as it was.
  EXPECT_EQ(art.Picture().Pixel(0, 0), 0x0000FFu);
  art.ai_VerticalMirror();
  // The marker goes from column 0 to column 2 in the same row, so the vertical mirror swaps left
  // and right.
  EXPECT_EQ(art.Picture().Pixel(2, 0), 0x0000FFu);
}

TEST_F(ScannerWindow, SwatchesAskForAColourAndApplyTheirGroupAgain) {
  RunScanner([&] {
    Scan();
    auto& source = Get<tvl::app::TSwatch>(u"Panel9");
    EXPECT_EQ(source.Color(), tvl::ui::clBlack);
    Script.QueueColor(0x0000C0);
    tvl::ui::test::ClickOn(source);
    EXPECT_EQ(Script.ColorDialogCount(), 1);
    EXPECT_EQ(source.Color(), 0x0000C0u);
    // The chosen colour is the first of the two colours, and 50 is the default position of the
    // bar. The picture is kept for the second comparison, which is valid because the preview does
    // not change in between.
    const QImage gradient = Expected([](im::TArtBitmap& B) {
      im::ai_AddAlphaGradient(B, 0x0000C0, im::clWhite, 50, im::TaiGradShape::gsRoundRect);
    });
    EXPECT_TRUE(Same(Working().Picture(), gradient));
    // Cancelled: the colour stays, the effect is applied again all the same.
    Press(u"Button4");
    // The inversion just applied makes the working image differ from the gradient, so the
    // comparison below succeeds only if the cancelled dialog applies the group again.
    Script.QueueColorCancel();
    tvl::ui::test::ClickOn(source);
    EXPECT_EQ(source.Color(), 0x0000C0u);
    EXPECT_TRUE(Same(Working().Picture(), gradient));
  });
}

TEST_F(ScannerWindow, KindsEnableTheControlsTheyUse) {
  RunScanner([&] {
    Scan();
    auto enabled = [&](std::u16string_view Name) { return Get<tvl::ui::TControl>(Name).Enabled(); };
    // RadioButton1 is the default choice and comes last, so every tick in the loop changes the
    // selection.
    struct EmbossCase {
      std::u16string_view Radio;
      bool Roughness, Precision, IsColor, IsRusty;
    } Emboss[] = {{u"RadioButton2", true, false, false, true},
                  {u"RadioButton3", false, true, true, false},
                  {u"RadioButton1", false, false, true, false}};
    for (const EmbossCase& C : Emboss) {
      {
        tvl::ui::TNestedLoop user;
        tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(C.Radio));
      }
      EXPECT_EQ(enabled(u"ScrollBar10"), C.Roughness) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"ScrollBar11"), C.Precision) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"CheckBox1"), C.IsColor) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"CheckBox2"), C.IsRusty) << tvl::ui::test::Utf8(C.Radio);
    }
    // RadioButton4, the default, comes last here as well. It also leaves the simple frame
    // selected, which the picture comparisons after the loop depend on.
    struct FrameCase {
      std::u16string_view Radio;
      bool Type, Source, Destination, Feathering;
    } Frames[] = {{u"RadioButton5", false, true, true, true},
                  {u"RadioButton6", true, false, false, true},
                  {u"RadioButton7", false, false, false, true},
                  {u"RadioButton4", false, true, false, false}};
    for (const FrameCase& C : Frames) {
      {
        tvl::ui::TNestedLoop user;
        tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(C.Radio));
      }
      EXPECT_EQ(enabled(u"ComboBox4"), C.Type) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"Panel11"), C.Source) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"Panel12"), C.Destination) << tvl::ui::test::Utf8(C.Radio);
      EXPECT_EQ(enabled(u"CheckBox5"), C.Feathering) << tvl::ui::test::Utf8(C.Radio);
    }
    // The simple frame: width 20, alpha 50, the source swatch, the shape.
    EXPECT_TRUE(Same(Working().Picture(), Expected([](im::TArtBitmap& B) {
                       im::ai_AddSimpleFrame(B, 20, 50, im::clBlack, im::TaiGradShape::gsRoundRect);
                     })));
    // Only the alpha goes from its default 50 to 100; the width keeps its default of 20.
    Move(28, 100);
    EXPECT_EQ(Value(28), u"[100]");
    EXPECT_TRUE(Same(Working().Picture(), Expected([](im::TArtBitmap& B) {
                       im::ai_AddSimpleFrame(B, 20, 100, im::clBlack,
                                             im::TaiGradShape::gsRoundRect);
                     })));
  });
}

// The modification window stands in here as a window of the test that
// publishes its photo, as the real one does.
class TPhotoWindow : public tvl::ui::TForm, public tvl::app::IPhotoTarget {
 public:
  // The form is named Form15, the name the script waits for, while the factory is registered under
  // the class name TForm15.
  TPhotoWindow() : TForm(u"Form15") {}
  // Copies the picture, so the test can still read it after both windows have closed.
  void TakePhoto(const TBitmap& Photo) override { Taken.Assign(Photo); }
  TBitmap Taken;
};

TEST_F(ScannerWindow, StoreForTheModificationWindowPutsTheMotorIntoEdit) {
  auto& motor = FData->tbl(u"Motor");
  motor.Append();
  motor.FieldByName(u"NYSZAM").SetAsString(u"M-15");
  motor.Post();
  // The record must start in browse state, otherwise the edit state seen later would not show that
  // storing caused it.
  ASSERT_EQ(motor.State(), tvl::db::TDataSetState::dsBrowse);
  TPhotoWindow* window = nullptr;
  tvl::app::Forms().SetFactory(u"TForm15", [&]() -> tvl::ui::TForm& {
    // The factory is the only place that sets window, so the assertion after ShowModal also proves
    // that it ran.
    window = &tvl::ui::Application().CreateForm<TPhotoWindow>();
    return *window;
  });
  tvl::ui::TForm& modification = tvl::app::Forms().Form(u"TForm15");
  Script.OnShowForm(u"Form15", [&](tvl::ui::TForm&) {
    // The scanner window runs inside the modal loop of the modification window, so that window is
    // still open when the photo is handed over.
    RunScanner([&] {
      Scan();
      Press(u"BitBtn2");
      EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsEdit);
      Press(u"BitBtn2");
      EXPECT_EQ(motor.State(), tvl::db::TDataSetState::dsEdit) << "already in edit";
    });
    modification.Close();
  });
  modification.ShowModal();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Taken.Width(), 400);
  EXPECT_EQ(window->Taken.Pixel(20, 10), Working().Picture().Pixel(20, 10));
  // Ends the edit state that storing began, without posting the record.
  motor.Cancel();
}

TEST_F(ScannerWindow, TheFifteenArtisticFramesSideBySide) {
  // Each frame type on one picture, for the eye; the pixels are the
  // effects library's.
  TBitmap tile;
  tile.SetSize(160, 120);
  // Five columns and three rows of 170 × 130 cells give 850 × 390. Each 160 × 120 tile keeps a
  // margin of 5 on every side; type 14 is drawn at 4 × 170 + 5 = 685, 2 × 130 + 5 = 265.
  QImage sheet(5 * 170, 3 * 130, QImage::Format_RGB888);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (int type = 0; type < im::kFrameTypeCount; ++type) {
    im::TArtBitmap art(160, 120, 0x808080);
    // Red rises across, green rises down and blue is fixed at 0x60. The largest green is 119 × 2 =
    // 238, which fits its byte and does not run into blue.
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        art.SetPixel(x, y, static_cast<im::TColor>((x * 255 / 160) | ((y * 2) << 8) | 0x600000));
    im::ai_AddArtisticFrame(art, 20, 100, im::TaiGradShape::gsRoundRect,
                            static_cast<im::TaiFrameType>(type), false);
    tvl::app::FromArtBitmap(art, tile);
    // A frame is drawn within the picture, so the size must not change.
    EXPECT_EQ(tile.Width(), 160);
    painter.drawImage((type % 5) * 170 + 5, (type / 5) * 130 + 5, tile.Image());
  }
  // The painter has to finish with the image before it is saved.
  painter.end();
  const std::string path = std::string(TDB_SCREENSHOT_DIR) + "/motors/Frames.png";
  // Saving does not create folders, and an existing folder is no error here.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_TRUE(sheet.save(QString::fromStdString(path), "PNG"));
}

}  // namespace
}  // namespace tvl_test
