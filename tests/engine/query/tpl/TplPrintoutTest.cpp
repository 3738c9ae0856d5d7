// The text print-out, placed on a fake host whose glyphs are 10 units wide
// ("W" 30) and 10 high, and which records every drawing call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplPrintout.h"
#include "engine/query/tpl/TplSystem.h"

namespace tdb_test {
namespace {

using namespace tdb;

// Stands in for the window or printer. Its sizes are read at the time of each callback, so a test
// may change them after Bind.
struct FakeHost {
  int32_t SheetW = 200, SheetH = 100, LineH = 10;
  std::vector<std::string> Calls;
  int32_t Measured = 0;

  // The callbacks hold a pointer to this host. It must stay at its address and outlive the
  // print-out, so both fixtures declare it first.
  void Bind(TTplPrintout& P) {
    P.OnPrintString = [this](int32_t X, int32_t Y, std::u16string_view S) {
      Calls.push_back("text " + std::to_string(X) + "," + std::to_string(Y) + " " +
                      dwUtf16ToUtf8(S));
    };
    P.OnMeasureString = [this](std::u16string_view S, int32_t Start, int32_t Count, int32_t& W,
                               int32_t& H) {
      ++Measured;
      W = 0;
      // Start counts from 1: Start 3 with Count 2 measures S[2] and S[3].
      for (int32_t i = 0; i < Count; ++i)
        W += S[size_t(Start - 1 + i)] == u'W' ? 30 : 10;
      H = LineH;
    };
    P.OnNewPage = [this] { Calls.push_back("page"); };
    P.OnGetSheetSize = [this](int32_t& W, int32_t& H) {
      W = SheetW;
      H = SheetH;
    };
    P.OnSetFont = [this](std::u16string_view Face, int16_t Size, bool Bold, bool Italic,
                         bool Underline) {
      Calls.push_back("font " + dwUtf16ToUtf8(Face) + " " + std::to_string(Size) +
                      (Bold ? " b" : "") + (Italic ? " i" : "") + (Underline ? " u" : ""));
    };
  }
};

// Drives the print-out directly, without compiler or interpreter. Tests compare Host.Calls, the
// drawing calls in the order they were made.
class TplPrintout : public ::testing::Test {
 protected:
  void SetUp() override {
    Host.Bind(P);
    P.StartDocument();
  }
  // One band of these components, placed, with new pages until it ends.
  void Band(const std::vector<std::u16string>& Texts, TTplJustification J = tjuDefault,
            int32_t Width = 0) {
    // A text of just "\n" stands for a line break component. A Width of 0 sets no width for the
    // component.
    P.StartBand();
    for (const auto& t : Texts) {
      if (t == u"\n")
        P.AddLineBreakComponent();
      else
        P.AddTextComponent(t, J, 0, 0, Width);
    }
    // EndBand returns false while part of the band is still unplaced; the caller then has to open
    // a page and call it again. The limit of 50 turns a band that makes no progress into a failure
    // instead of an endless loop.
    for (int pages = 0; !P.EndBand(); ++pages) {
      ASSERT_LT(pages, 50) << "the band never ends";
      P.NewPage();
    }
  }

  FakeHost Host;
  tdb::TTplPrintout P;
};

// With glyphs of 10, a width of 60 holds 6 characters and the sheet of 200 holds 20. So "aaaa
// bbbb" breaks at the blank, "bbbbbb" just fits, and the alphabet splits after "t". A "W" of 30
// does not fit a width of 20, yet one is placed on each line so that the text still gets to its
// end.
TEST_F(TplPrintout, WrapsAtBreaksThenBetweenCharacters) {
  struct Case {
    const char* Name;
    std::u16string Text;
    int32_t Width;
    std::vector<std::string> Calls;
  } cases[] = {
      {"fits whole", u"ab cd", 0, {"text 0,0 ab cd"}},
      {"at blanks, which are dropped",
       u"aaaa bbbb   cccc",
       60,
       {"text 0,0 aaaa", "text 0,10 bbbb", "text 0,20 cccc"}},
      {"after a hyphen", u"aaa-bbbbbb", 60, {"text 0,0 aaa-", "text 0,10 bbbbbb"}},
      {"a long word at the longest prefix",
       u"abcdefghijklmnopqrstuvwxyz",
       0,
       {"text 0,0 abcdefghijklmnopqrst", "text 0,10 uvwxyz"}},
      {"a glyph wider than the width", u"WWW", 20, {"text 0,0 W", "text 0,10 W", "text 0,20 W"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Host.Calls.clear();
    P.StartDocument();
    Band({c.Text}, tjuLeft, c.Width);
    EXPECT_EQ(Host.Calls, c.Calls);
  }
}

TEST_F(TplPrintout, JustificationWithinTheWidth) {
  struct Case {
    TTplJustification J;
    const char* Call;
  } cases[] = {
      {tjuLeft, "text 10,0 abcd"},
      {tjuCenter, "text 40,0 abcd"},
      {tjuRight, "text 70,0 abcd"},
  };
  // "abcd" is 40 wide in a width of 100, which leaves 60 free. From the margin at 10, centred text
  // starts at 10 + 30 = 40 and right-aligned text at 10 + 60 = 70.
  for (const Case& c : cases) {
    Host.Calls.clear();
    P.StartDocument();
    P.SetLeftMargin(10);
    Band({u"abcd"}, c.J, 100);
    EXPECT_EQ(Host.Calls, std::vector<std::string>{c.Call}) << int(c.J);
    // The next component starts after the width.
    EXPECT_EQ(P.CurrentX(), 110);
  }
  Host.Calls.clear();
  // Starting a document also puts the left margin back, as the text at x 0 shows.
  P.StartDocument();
  Band({u"ab", u"cd"});
  // Without a width, after the text alone.
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{"text 0,0 ab", "text 20,0 cd"}));
  Host.Calls.clear();
  // A tab moves on by its width and draws nothing, not even its text. The band before ended at 40
  // and a new band does not start a new line, so x becomes 40 + 30 = 70.
  Band({u"tab"}, tjuTab, 30);
  EXPECT_TRUE(Host.Calls.empty());
  EXPECT_EQ(P.CurrentX(), 70);
}

TEST_F(TplPrintout, FooterAreaEndsThePageAndTheTextGoesOn) {
  // The sheet of 100 less the bottom margin of 10 and the footer of 50 leaves 40, room for four
  // lines.
  P.SetFooterHeight(50);
  P.SetBottomMargin(10);
  // Rows from 0 to 39 lie above the footer area, which starts at 40.
  Band({u"l1", u"\n", u"l2", u"\n", u"l3", u"\n", u"l4", u"\n", u"l5", u"\n", u"l6"});
  EXPECT_EQ(Host.Calls,
            (std::vector<std::string>{"text 0,0 l1", "text 0,10 l2", "text 0,20 l3", "text 0,30 l4",
                                      "page", "text 0,0 l5", "text 0,10 l6"}));
  EXPECT_EQ(P.CurrentPageNo(), 2);
  // A wrapped text stops in the middle and goes on at the next page's top.
  Host.Calls.clear();
  P.StartDocument();
  // StartDocument has reset the bottom margin, so the limit is 100 - 70 = 30: three lines fit, and
  // the fourth piece goes to the next page.
  P.SetFooterHeight(70);
  Band({u"aa bb cc dd"}, tjuLeft, 20);
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{"text 0,0 aa", "text 0,10 bb", "text 0,20 cc",
                                                  "page", "text 0,0 dd"}));
}

TEST_F(TplPrintout, OversizedPieceEndsOnAFreshPage) {
  // Higher than the whole sheet, so no page can hold a line. At the top of a page the piece is
  // placed all the same; otherwise pages would be opened without end.
  Host.LineH = 500;
  Band({u"aa bb", u"\n", u"cc"}, tjuLeft, 20);
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{"text 0,0 aa", "page", "text 0,0 bb", "page",
                                                  "text 0,0 cc"}));
}

TEST_F(TplPrintout, MeasuringDrawsNothingAndRestoresThePosition) {
  Band({u"ab", u"\n", u"cd"});
  // The position is x 20, y 10 here, away from the page's start, so going back to the start would
  // not pass for restoring it.
  const int32_t page = P.CurrentPageNo(), line = P.CurrentLineNo(), x = P.CurrentX(),
                y = P.CurrentY();
  Host.Calls.clear();
  P.StartMeasuring();
  Band({u"\n", u"x", u"\n", u"y", u"\n"});
  EXPECT_EQ(P.CurrentPageHeight(), 40);
  P.EndMeasuring();
  EXPECT_TRUE(Host.Calls.empty());
  EXPECT_EQ(P.CurrentPageNo(), page);
  EXPECT_EQ(P.CurrentLineNo(), line);
  EXPECT_EQ(P.CurrentX(), x);
  EXPECT_EQ(P.CurrentY(), y);
}

TEST_F(TplPrintout, LeftMarginMovesOnlyAPositionAtTheOldMargin) {
  P.SetLeftMargin(20);
  EXPECT_EQ(P.CurrentX(), 20);
  Band({u"abc"});
  EXPECT_EQ(P.CurrentX(), 50);
  P.SetLeftMargin(30);
  // x 50 is neither at the old margin of 20 nor left of the new one, so it stays.
  EXPECT_EQ(P.CurrentX(), 50);
  P.SetLeftMargin(60);
  // 50 lies left of the new margin, so the position is moved up to 60.
  EXPECT_EQ(P.CurrentX(), 60);
  Band({u"\n", u"d"});
  EXPECT_EQ(Host.Calls.back(), "text 60,10 d");
}

TEST_F(TplPrintout, FontsAreFoundByNameIgnoringCase) {
  P.AddFont(std::make_unique<TTplFont>(u"Head", u"Arial", 12, true, false, false));
  // The name differs only in case, so this font replaces the first one and the count stays 1.
  P.AddFont(std::make_unique<TTplFont>(u"HEAD", u"Courier", 9, false, true, true));
  EXPECT_EQ(P.FontCount(), 1);
  P.SetFont(u"head");
  EXPECT_EQ(Host.Calls, std::vector<std::string>{"font Courier 9 i u"});
  // Caught by hand because the test looks at the code and at the message, which must name the
  // missing font.
  try {
    P.SetFont(u"Body");
    FAIL();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeUnknownIdentifier);
    EXPECT_NE(dwUtf16ToUtf8(e.Message()).find("Body"), std::string::npos);
  }
}

// Jobs: the interpreter runs the bands and the library's dot procedures,
// "Seite" and "Zeile" act on the print-out.
class TplPrintJob : public ::testing::Test {
 protected:
  // Runs once before the first fixture is made, so the system library is filled by the time Env
  // refers to it.
  static void SetUpTestSuite() { TplEnsureSystemLibrary(); }
  void SetUp() override {
    Host.Bind(Run.Printout());
    // Caps the steps of a run, so that a job which does not end cannot hang the test.
    Run.SetStepLimit(1000000);
  }
  // Compiles the source as the unit "r.job" and runs it as job "r". The language is set first
  // because the compiler looks names up through Env. Program is cleared so that a test can print
  // several jobs.
  void Print(std::u16string Job, TTplLanguages Languages = tlnEnglish) {
    Env.SetLanguages(Languages);
    TTplUnitList units{{u"r.job", u"", u"", std::move(Job), false}};
    Program.Clear();
    Compiler.Compile(units, u"", Program, &Env);
    Run.PrintJob(u"r", &Program);
  }

  FakeHost Host;
  TTplDbEnvironment Env{&GetSystemLibrary(), nullptr};
  TTplCompiler Compiler;
  TTPlProgram Program;
  TTplInterpreter Run;
};

TEST_F(TplPrintJob, DotProceduresOfBothLanguagesSetTheMargins) {
  Print(u".prologue\n.ML 20\nx\n");
  // PO sets x to 20 and MT sets y to 5. Each $(...) is a text of its own, placed after the one
  // before: "y " takes 20 to 40, the page number 40 to 50, the blank 50 to 60.
  Print(u".prologue\n.PO 20, MT 5\ny $(Seite) $(Zeile)\n", tlnGerman);
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{"text 20,0 x", "text 20,5 y ", "text 40,5 1",
                                                  "text 50,5  ", "text 60,5 1"}));
  EXPECT_EQ(TplCurrentPrintout(), nullptr);
}

TEST_F(TplPrintJob, FontsOfTheHeaderCodeAreSelectedInBands) {
  Print(u".font big = Arial Black, 14, b, u\n.prologue\n.setfont big\nx\n");
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{"font Arial Black 14 b u", "text 0,0 x"}));
  EXPECT_THROW(Print(u".prologue\n.setfont small\nx\n"), ETdbEngine);
  // The current print-out must be cleared even when the job ends with an exception.
  EXPECT_EQ(TplCurrentPrintout(), nullptr);
}

TEST_F(TplPrintJob, HeaderTallerThanThePageStillEndsTheJob) {
  std::u16string header;
  for (int i = 0; i < 12; ++i)
    header += u"h\n";
  Print(u".prologue\na\nb\n.header\n" + header);
  // Starts at 1 because the first page comes without a "page" call.
  int pages = 1;
  for (const std::string& call : Host.Calls)
    pages += call == "page";
  // Page 1 holds the prologue; the header never gets that far.
  EXPECT_EQ(pages, 1);
  Host.Calls.clear();
  Print(u".prologue\n" + header + u".header\n" + header);
  pages = 1;
  for (const std::string& call : Host.Calls)
    pages += call == "page";
  // Ten lines fit a page; the header fills every later one, and what is
  // left of the prologue is placed below it, a line a page.
  EXPECT_EQ(pages, 3);
  // Ten header lines of 10 reach y 100, so the leftover line is placed there, at the very end of
  // the sheet.
  EXPECT_EQ(Host.Calls.back(), "text 0,100 h");
}

TEST_F(TplPrintJob, OutsideAJobThereIsNoPage) {
  std::vector<uint8_t> tokens;
  Env.SetLanguages(tlnGerman);
  // Compiling "Seite" outside a job works; only evaluating it must throw, so this call stands
  // outside the check.
  Compiler.CompileScalarExpression(0, u"Seite", nullptr, tokens, nullptr, &Env);
  TTplContext ctx(&GetSystemLibrary(), nullptr);
  TTdbDataValue value;
  EXPECT_THROW(Run.EvaluateScalarExpression(0, tokens, nullptr, value, &ctx), ETdbEngine);
}

}  // namespace
}  // namespace tdb_test
