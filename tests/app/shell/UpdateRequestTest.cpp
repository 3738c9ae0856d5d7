// The update request file and the hand-over to the updater.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/UpdateRequest.h"
#include "platform/ui/Forms.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tvl::app::RequestUpdate;
using tvl::app::WriteUpdateRequest;

// The request as the updater reads it; the program file here is the test
// program itself.
const char* const kGolden =
    ":4%)/1U)!32!.04U%(\"`@(#H@5&5R=F%L:6X`\r\n"
    "94%)/1U)!32!615)324].(#H@,BXP+C`N,```\r\n"
    "74%)/1U)!32!465!%(\"`@(#H@3&EN=7@`\r\n"
    "C4T525D52($1)4B`@(\"`@(#H@86YO;E]F='`O=7!D871E<V(`\r\n"
    ">4T525D52($E.1B!&24Q%(#H@5&5R=F%L:6XN:6YF\r\n"
    "A049415(@4E5.(\"`@(\"`@(#H@87!P7W-H96QL7W1E<W1S\r\n"
    "34%)/6%D@55-)3D<@(\"`@(#H@,```\r\n"
    "54%)/6%D@2$]35\"`@(\"`@(#H@3FEL\r\n"
    "54%)/6%D@55-%4B`@(\"`@(#H@3FEL\r\n"
    "54%)/6%D@4$%34U=/4D0@(#H@3FEL\r\n"
    "54%)/6%D@4$]25\"`@(\"`@(#H@3FEL\r\n"
    "54%)/6%D@5%E012`@(\"`@(#H@3FEL\r\n";

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateRequest : public ::testing::Test {
 protected:
  void SetUp() override { FPrevious = fs::current_path(); }
  void TearDown() override {
    tvl::ui::Application().OnException = nullptr;
    fs::current_path(FPrevious);
  }
  std::u16string Dir() const { return fs::path(FDir.Path()).u16string(); }
  fs::path File() const { return fs::path(FDir.Path()) / "update.nfo"; }

  tvl_test::TempDir FDir{"tvl_update"};
  fs::path FPrevious;
};

TEST_F(UpdateRequest, TheRequestIsTwelveEncodedLinesReplacingAnOlderOne) {
  { std::ofstream(File()) << std::string(4000, 'x'); }
  WriteUpdateRequest(Dir());
  const std::string written = ReadFile(File());
  EXPECT_EQ(written, kGolden);
  // "PROGRAM VERSION : 2.0.0.0" is 25 bytes; a last group of one byte ends
  // in two grave accents.
  EXPECT_EQ(written[written.find("\r\n") + 2], static_cast<char>(32 + 25));
  EXPECT_EQ(tvl::app::UpdateRequestLines()[1], u"PROGRAM VERSION : 2.0.0.0");
}

TEST_F(UpdateRequest, AMissingUpdaterIsReportedAndTheProgramRuns) {
  EXPECT_THROW(RequestUpdate(Dir()), std::exception);
  EXPECT_EQ(fs::current_path(), fs::path(FDir.Path()));
  EXPECT_EQ(ReadFile(File()), kGolden);
  EXPECT_FALSE(tvl::ui::Application().Terminated());
}

TEST_F(UpdateRequest, AnUnwritableDirectoryStartsNoUpdater) {
  // A directory that does not exist stands in for a read-only one.
  EXPECT_THROW(WriteUpdateRequest(Dir() + u"/missing"), std::exception);
  EXPECT_FALSE(fs::exists(fs::path(FDir.Path()) / "missing" / "update.nfo"));
}

}  // namespace
