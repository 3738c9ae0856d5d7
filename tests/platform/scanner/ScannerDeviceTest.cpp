// The scanner control over SANE's test backend. Each test names its own
// configuration folder next to this file (SANE_CONFIG_DIR without a trailing
// colon, so no installed backend or network scanner is probed): "sane" scans
// colour at 25 dpi with a read delay, "sane-threepass" sends three 16-bit
// frames, "sane-failing" fails every read.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sane/sane.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/scanner/SaneScanner.h"
#include "platform/ui/Forms.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::scanner {
namespace {

using ui::Application;
using ui::TForm;

class ScannerDevice : public ui::test::GuiTest {
 protected:
  // Points SANE at the configuration Folder. The test backend keeps the
  // first configuration it read for the life of the process, so a test of
  // another folder needs a process of its own (as ctest runs each test).
  static bool UseConfig(const std::string& Folder) {
    // The test backend loses a buffer when a scan is cancelled while it
    // reads; kept loaded to the end, the loss carries its name and the
    // sanitizer run can leave it out (see below).
    static void* Backend = dlopen(SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
    (void)Backend;
    static std::string Used;
    if (!Used.empty() && Used != Folder) return false;
    Used = Folder;
    const std::string Dir = std::string(TDB_TEST_SOURCE_DIR) + "/" + Folder;
    setenv("SANE_CONFIG_DIR", Dir.c_str(), 1);
    return true;
  }

  // A form with its scanner.
  TSaneScanner& Make() {
    Form = &Application().CreateForm<TForm>(u"Form900");
    Form->SetCaption(u"Beolvasás szkennerről:");
    auto& Scanner = Form->Create<TSaneScanner>(u"Twain1");
    Scanner.OnPostScan = [this](ui::TComponent&, int32_t Flag) {
      Flags.push_back(Flag);
      OnUiThread = OnUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    return Scanner;
  }

  // What sane_get_parameters announces for Device before a scan.
  static SANE_Parameters Announced(const char* Device) {
    SANE_Handle Handle = nullptr;
    SANE_Parameters P{};
    EXPECT_EQ(sane_open(Device, &Handle), SANE_STATUS_GOOD);
    if (Handle == nullptr) return P;
    EXPECT_EQ(sane_get_parameters(Handle, &P), SANE_STATUS_GOOD);
    sane_close(Handle);
    return P;
  }

  static size_t Colours(const ui::TBitmap& B) {
    std::set<ui::TColor> Seen;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X)
        Seen.insert(B.Pixel(X, Y));
    return Seen.size();
  }

  TForm* Form = nullptr;
  std::vector<int32_t> Flags;
  bool OnUiThread = true;
};

TEST_F(ScannerDevice, TestBackendListsItsDevicesAndRefusesOtherPositions) {
  if (!UseConfig("sane")) GTEST_SKIP() << "needs a process of its own";
  auto& Scanner = Make();
  ASSERT_EQ(Scanner.StartDevice(), 1) << ui::test::Utf8(Scanner.errorString());
  ASSERT_EQ(Scanner.sourcesCount(), 2);
  EXPECT_EQ(Scanner.GetSourceProductName(0), u"Noname frontend-tester");
  EXPECT_EQ(Scanner.errorCode(), 0);

  for (int32_t Outside : {-1, 2}) {
    SCOPED_TRACE(Outside);
    EXPECT_EQ(Scanner.GetSourceProductName(Outside), u"");
    EXPECT_EQ(Scanner.errorCode(), SANE_STATUS_INVAL);
    Scanner.SetSourceIndex(Outside);
    EXPECT_FALSE(Scanner.OpenDataSource()) << "no other device is opened in its place";
    EXPECT_EQ(Scanner.errorCode(), SANE_STATUS_INVAL);
    EXPECT_FALSE(Scanner.errorString().empty());
    EXPECT_FALSE(Scanner.Acquire());
  }
  EXPECT_EQ(Flags, (std::vector<int32_t>{1, 1})) << "each refused scan is reported";
  EXPECT_EQ(Scanner.GetCurrentImageAsHBitmap(), nullptr);

  Scanner.SetSourceIndex(1);
  EXPECT_TRUE(Scanner.OpenDataSource());
  EXPECT_EQ(Scanner.errorCode(), 0);
  Scanner.CloseDataSource();
}

TEST_F(ScannerDevice, ColourScanArrivesOnTheUiThreadAsAnnounced) {
  if (!UseConfig("sane")) GTEST_SKIP() << "needs a process of its own";
  auto& Scanner = Make();
  ASSERT_EQ(Scanner.StartDevice(), 1);
  const SANE_Parameters P = Announced("test:0");
  ASSERT_EQ(P.format, SANE_FRAME_RGB);
  Scanner.SetSourceIndex(0);
  Scanner.SetShowUI(1);
  ASSERT_TRUE(Scanner.OpenDataSource());
  Scanner.SetTransferMode(0);
  Scanner.SetDisableAfterAcquire(1);
  EXPECT_TRUE(Scanner.Acquire()) << ui::test::Utf8(Scanner.errorString());
  EXPECT_EQ(Flags, std::vector<int32_t>{0});
  EXPECT_TRUE(OnUiThread);
  EXPECT_EQ(Scanner.errorCode(), 0);

  auto Image = Scanner.GetCurrentImageAsHBitmap();
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width(), P.pixels_per_line);
  EXPECT_EQ(Image->Height(), P.lines);
  EXPECT_GT(Colours(*Image), 4u) << "the colour pattern is not one colour";
  EXPECT_EQ(Scanner.GetCurrentImageAsHBitmap(), nullptr) << "the image is handed over once";

  const QString Shot = QString(TDB_SCREENSHOT_DIR) + "/platform/TestScan.png";
  QDir().mkpath(QFileInfo(Shot).absolutePath());
  EXPECT_TRUE(Image->Image().save(Shot, "PNG"));

  // The source was closed after the scan; the next one opens it again.
  EXPECT_TRUE(Scanner.Acquire());
  EXPECT_EQ(Flags, (std::vector<int32_t>{0, 0}));
}

TEST_F(ScannerDevice, ThreePassSixteenBitFramesMakeOneColourImage) {
  if (!UseConfig("sane-threepass")) GTEST_SKIP() << "needs a process of its own";
  auto& Scanner = Make();
  ASSERT_EQ(Scanner.StartDevice(), 1);
  ASSERT_EQ(Scanner.sourcesCount(), 1);
  const SANE_Parameters P = Announced("test:0");
  ASSERT_EQ(P.format, SANE_FRAME_RED);
  ASSERT_EQ(P.depth, 16);
  Scanner.SetSourceIndex(0);
  EXPECT_TRUE(Scanner.Acquire()) << ui::test::Utf8(Scanner.errorString());
  auto Image = Scanner.GetCurrentImageAsHBitmap();
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width(), P.pixels_per_line);
  EXPECT_EQ(Image->Height(), P.lines);
  EXPECT_GT(Colours(*Image), 4u);
}

TEST_F(ScannerDevice, DeviceFailingMidScanReportsItsStatus) {
  if (!UseConfig("sane-failing")) GTEST_SKIP() << "needs a process of its own";
  auto& Scanner = Make();
  ASSERT_EQ(Scanner.StartDevice(), 1);
  Scanner.SetSourceIndex(0);
  EXPECT_FALSE(Scanner.Acquire());
  EXPECT_EQ(Flags, std::vector<int32_t>{1});
  EXPECT_EQ(Scanner.errorCode(), SANE_STATUS_IO_ERROR);
  EXPECT_EQ(Scanner.errorString(), u"Error during device I/O");
  EXPECT_EQ(Scanner.GetCurrentImageAsHBitmap(), nullptr);
}

TEST_F(ScannerDevice, ClosingTheWindowDuringAScanReturns) {
  if (!UseConfig("sane")) GTEST_SKIP() << "needs a process of its own";
  auto& Scanner = Make();
  ASSERT_EQ(Scanner.StartDevice(), 1);
  Scanner.SetSourceIndex(0);
  // The scan starts from the window's loop, as "Beolvas" would; the window
  // closes while it reads (or just after, on a fast machine).
  Script.OnShowForm(u"Form900", [&](TForm&) {
    QTimer::singleShot(30, [this] { Form->Close(); });
    Scanner.Acquire();
  });
  Form->ShowModal();
  EXPECT_EQ(Flags.size(), 1u);
  EXPECT_EQ(Scanner.errorCode(), 0) << "a scan ended by closing is no failure";
}

}  // namespace
}  // namespace tvl::scanner

// The test backend's own loss on cancel, named by the module kept loaded
// above; nothing of ours is left out. The leak checker asks for this when it
// is linked in (with either compiler); otherwise nothing calls it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsane-test.so\n";
}
