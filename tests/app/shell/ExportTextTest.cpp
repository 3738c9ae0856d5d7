/*
 * Checks the number and padding text of an export and the writer that puts text on disk. The
 * writer tests work in a directory named after the process id, made before each test and removed
 * after it, and read the file back as raw bytes because the code page and the line ends are part
 * of the result. Failures have to arrive as EInOutError, from the constructor when the file cannot
 * be made, or from a write or Close when it cannot grow.
 */
#include "app/shell/ExportText.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dataset/SysUtils.h"

namespace tvl::app {
namespace {

TEST(ExportText, FloatTextIsTheShortestFormWithTheComma) {
  const struct {
    double Value;
    const char16_t* Text;
  } cases[] = {
      {0, u"0"},
      {7.5, u"7,5"},
      {-2.25, u"-2,25"},
      {100, u"100"},
      {0.1, u"0,1"},
      {1.0 / 3, u"0,333333333333333"},
      {123456.7, u"123456,7"},
      {1e20, u"1E20"},
      {1.5e-7, u"1,5E-7"},
  };
  // At most fifteen significant digits come out, so 1/3 ends after fifteen threes and 0.1 shows no
  // binary remainder. The exponent is written with a capital E and without a plus sign.
  for (const auto& c : cases)
    EXPECT_EQ(FloatText(c.Value), c.Text) << c.Value;
}

TEST(ExportText, PadRightNeverCuts) {
  EXPECT_EQ(PadRight(u"Ár", 5), u"Ár   ");
  EXPECT_EQ(PadRight(u"hosszú", 3), u"hosszú");
  EXPECT_EQ(PadRight(u"", 2), u"  ");
}

class ExportWriter : public ::testing::Test {
 protected:
  std::filesystem::path FDir =
      std::filesystem::temp_directory_path() / ("tvl-export-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(FDir); }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Bytes(const std::filesystem::path& P) {
    std::ifstream in(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(ExportWriter, WritesWindows1250WithCrLfAndNothingEscaped) {
  const auto file = FDir / "motorok.csv";
  {
    TExportWriter writer(file);
    writer.Write(u"Nyilv. szám;");
    writer.WriteLine(u"\"ő\";ű");
    writer.WriteLine();
    writer.WriteLine(u"€→");  // the euro is in the code page, the arrow not
    writer.Close();
  }
  EXPECT_EQ(Bytes(file), "Nyilv. sz\xE1m;\"\xF5\";\xFB\r\n\r\n\x80?\r\n");
}

TEST_F(ExportWriter, AFileThatCannotBeMadeRaisesAnInOutError) {
  EXPECT_THROW(TExportWriter(FDir / "nincs" / "x.txt"), tvl::db::EInOutError);
}

// The disk fills up while an export is written (no file of this process
// may grow past a few hundred bytes): some write or the close raises the
// error, the export is never answered as done.
TEST_F(ExportWriter, AFullDiskRaisesAnInOutErrorBeforeTheExportEnds) {
  const auto file = FDir / "motorok.csv";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Growing past the limit sends SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, and the writer can report it.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  full.rlim_cur = 300;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  bool raised = false;
  try {
    TExportWriter writer(file);
    // Each line takes 24 bytes with its line end, 2400 in all, well past the 300 allowed.
    for (int i = 0; i < 100; ++i)
      writer.WriteLine(u"Motor;1234;Nyilv. szám");
    writer.Close();
  } catch (const tvl::db::EInOutError& E) {
    raised = true;
    EXPECT_NE(std::string(E.what()).find("motorok.csv"), std::string::npos) << E.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the signal's handling belong to the whole process, so later tests would inherit
  // them.
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace tvl::app
