/*
 * Runs the script scanner over short in-memory sources and compares the tokens, positions and
 * exceptions it gives with literal tables. One scanner object reads in two modes that share a
 * position: ReadNextToken cuts program text, and ReadNextFormat cuts report lines into plain text,
 * "$" marks and dotted words. A scanner is given its source by Initialize, then one of the read
 * calls moves it on, and tptNone marks the end of the source. Scan and ScanFormat collect such a
 * run into a list, while tests of positions, stepping back, saved states and reading ahead drive
 * the scanner by hand. The last tests call the static identifier helpers, which need no scanner
 * object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "engine/query/tpl/TplCompiler.h"
#include "platform/locale/CodePages.h"
#include "tests/engine/query/ScannedToken.h"

using namespace tdb;

namespace {

// UTF-8 form of a source for failure messages, so that a failing table row can be told from the
// others.
std::string N(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

using Tok = tdb_test::TScannedToken<TTplTokenType>;

// Every token of Source in token mode up to the end.
std::vector<Tok> Scan(std::u16string Source, bool LineBreakIsToken = false) {
  // The second argument of Initialize is the unit name. It is left empty here because the
  // collected tokens don't carry it; the error tests pass a real one.
  TTPlScanner s;
  s.Initialize(std::move(Source), u"");
  std::vector<Tok> out;
  // The loop ends on the token type, not on empty text, because '' and {} are real tokens with an
  // empty string. tptNone itself is not stored, so a source of blanks or a lone comment gives an
  // empty list. A scanner exception leaves this helper uncaught, which tests with EXPECT_THROW
  // rely on.
  for (s.ReadNextToken(LineBreakIsToken); s.CurrentTokenType() != tptNone;
       s.ReadNextToken(LineBreakIsToken))
    out.push_back({s.CurrentTokenType(), s.CurrentTokenString()});
  return out;
}

// The same collection in output-format mode. There is no switch for line breaks, since this mode
// reports them as tptNewLine tokens anyway.
std::vector<Tok> ScanFormat(std::u16string Source) {
  TTPlScanner s;
  s.Initialize(std::move(Source), u"");
  std::vector<Tok> out;
  // A "$" followed by a name is not joined here: the name comes out as text, because reading it as
  // a token takes a switch to ReadNextToken.
  for (s.ReadNextFormat(); s.CurrentTokenType() != tptNone; s.ReadNextFormat())
    out.push_back({s.CurrentTokenType(), s.CurrentTokenString()});
  return out;
}

// ---------------------------------------------------------------------------
// Token mode.

TEST(TplScanner, CutsSourceIntoTokens) {
  // Whole lists are compared, so a surplus or missing token fails a row too. Token text is the
  // decoded value: 'it''s' gives it's, and {Order no} gives the name without braces. The kind of
  // the first character decides how far a token runs: x-1 is one name, while 1-x is the number 1,
  // a minus and x, because a number takes no hyphen.
  const struct {
    std::u16string Source;
    std::vector<Tok> Tokens;
  } cases[] = {
      // The hyphen belongs to names: subtraction between names needs blanks.
      {u"a-b", {{tptIdentifier, u"a-b"}}},
      {u"a - b", {{tptIdentifier, u"a"}, {tptMinus, u"-"}, {tptIdentifier, u"b"}}},
      {u"x-1", {{tptIdentifier, u"x-1"}}},
      {u"1-x", {{tptNumericLiteral, u"1"}, {tptMinus, u"-"}, {tptIdentifier, u"x"}}},
      {u"Zähler-2 aß_Ü", {{tptIdentifier, u"Zähler-2"}, {tptIdentifier, u"aß_Ü"}}},
      // ".." starts a comment up to the line end.
      {u"x..note\ny", {{tptIdentifier, u"x"}, {tptIdentifier, u"y"}}},
      {u"a.b", {{tptIdentifier, u"a"}, {tptDot, u"."}, {tptIdentifier, u"b"}}},
      {u"..only a comment", {}},
      {u"<> # < <= > >= = := :",
       {{tptNotEqual, u"<>"},
        {tptNotEqual, u"#"},
        {tptLessThan, u"<"},
        {tptLessOrEqual, u"<="},
        {tptGreaterThan, u">"},
        {tptGreaterOrEqual, u">="},
        {tptEqual, u"="},
        {tptAssignment, u":="},
        {tptColon, u":"}}},
      {u"()[],;+*/",
       {{tptLeftParenthesis, u"("},
        {tptRightParenthesis, u")"},
        {tptLeftBracket, u"["},
        {tptRightBracket, u"]"},
        {tptComma, u","},
        {tptSemicolon, u";"},
        {tptPlus, u"+"},
        {tptAsterisk, u"*"},
        {tptSlash, u"/"}}},
      // Numbers take digits, "." and ":" only; no sign, exponent or letter.
      {u"12.5.2014 12:30 3.14 1e5",
       {{tptNumericLiteral, u"12.5.2014"},
        {tptNumericLiteral, u"12:30"},
        {tptNumericLiteral, u"3.14"},
        {tptNumericLiteral, u"1"},
        {tptIdentifier, u"e5"}}},
      // Strings: either quotation mark, doubled to stand for itself.
      {u"'it''s' \"say \"\"hi\"\"\" 'a\"b' ''",
       {{tptStringLiteral, u"it's"},
        {tptStringLiteral, u"say \"hi\""},
        {tptStringLiteral, u"a\"b"},
        {tptStringLiteral, u""}}},
      // Braced names hold any character; "$" is dropped, keywords stay.
      {u"{Order no} {a+b} {}",
       {{tptIdentifier, u"Order no"}, {tptIdentifier, u"a+b"}, {tptIdentifier, u""}}},
      {u"$if $x ${a b}", {{tptIf, u"if"}, {tptIdentifier, u"x"}, {tptIdentifier, u"a b"}}},
      // Keywords by the engine's name comparison: any case, no accents.
      {u"IF Then ELSIF EndProc änd",
       {{tptIf, u"IF"},
        {tptThen, u"Then"},
        {tptElseif, u"ELSIF"},
        {tptEndProcedure, u"EndProc"},
        {tptAnd, u"änd"}}},
      {u"record group data each",
       {{tptRecord, u"record"},
        {tptIdentifier, u"group"},
        {tptIdentifier, u"data"},
        {tptIdentifier, u"each"}}},
      {u" \t\x01\x1f", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scan(c.Source), c.Tokens) << N(c.Source);
}

// Scans each word twice, plain in token mode and behind a dot in format mode, because the two
// modes know different words. "if" gives tptIf when plain, but ".if" is a tptDottedIdentifier.
// "data" is the other way round: an ordinary identifier when plain, and tptData as ".data". A new
// keyword needs a row with the right FormatSection flag, or one of the two checks fails.
TEST(TplScanner, KeywordTableInBothModes) {
  const struct {
    std::u16string_view Text;
    TTplTokenType Type;
    bool FormatSection;  // a section word of output-format mode
  } rows[] = {
      {u"and", tptAnd, false},
      {u"boolean", tptBoolean, false},
      {u"date", tptDate, false},
      {u"datetime", tptDateTime, false},
      {u"else", tptElse, false},
      {u"elseif", tptElseif, false},
      {u"elsif", tptElseif, false},
      {u"end", tptEnd, false},
      {u"endproc", tptEndProcedure, false},
      {u"except", tptExcept, false},
      {u"false", tptFalse, false},
      {u"finally", tptFinally, false},
      {u"for", tptFor, false},
      {u"if", tptIf, false},
      {u"integer", tptInteger, false},
      {u"next", tptNext, false},
      {u"not", tptNot, false},
      {u"or", tptOr, false},
      {u"procedure", tptProcedure, false},
      {u"record", tptRecord, false},
      {u"real", tptReal, false},
      {u"repeat", tptRepeat, false},
      {u"select", tptSelect, false},
      {u"string", tptString, false},
      {u"time", tptTime, false},
      {u"to", tptTo, false},
      {u"then", tptThen, false},
      {u"true", tptTrue, false},
      {u"try", tptTry, false},
      {u"until", tptUntil, false},
      {u"update", tptUpdate, false},
      {u"var", tptVar, false},
      {u"vardef", tptVarDef, false},
      {u"RJust", tptRForm, false},
      {u"CJust", tptCForm, false},
      {u"LJust", tptLForm, false},
      {u"while", tptWhile, false},
      {u"data", tptData, true},
      {u"epilogue", tptEpilogue, true},
      {u"font", tptFont, true},
      {u"footer", tptFooter, true},
      {u"header", tptHeader, true},
      {u"prologue", tptPrologue, true},
      {u"setfont", tptSetFont, true},
  };
  for (const auto& r : rows) {
    const std::u16string word(r.Text);
    // The token text is the word as written in the source, so the capitals of "RJust" survive even
    // though keywords are matched in any case.
    EXPECT_EQ(Scan(word), (std::vector<Tok>{{r.FormatSection ? tptIdentifier : r.Type, word}}))
        << N(word);
    // The dot selects the dotted word but is not part of the token text, hence the expected string
    // is the bare word.
    EXPECT_EQ(ScanFormat(u"." + word),
              (std::vector<Tok>{{r.FormatSection ? r.Type : tptDottedIdentifier, word}}))
        << N(word);
  }
}

TEST(TplScanner, LineBreaksOfEveryKindCountLines) {
  const struct {
    std::u16string Source;
    int32_t LineOfLast;
    std::vector<Tok> WithLineTokens;
  } cases[] = {
      {u"a\r\nb", 2, {{tptIdentifier, u"a"}, {tptNewLine, u"\r\n"}, {tptIdentifier, u"b"}}},
      {u"a\nb", 2, {{tptIdentifier, u"a"}, {tptNewLine, u"\n"}, {tptIdentifier, u"b"}}},
      {u"a\rb", 2, {{tptIdentifier, u"a"}, {tptNewLine, u"\r"}, {tptIdentifier, u"b"}}},
      {u"a\n\rb",
       3,
       {{tptIdentifier, u"a"}, {tptNewLine, u"\n"}, {tptNewLine, u"\r"}, {tptIdentifier, u"b"}}},
      {u"a..c\r\r\nb",
       3,
       {{tptIdentifier, u"a"}, {tptNewLine, u"\r"}, {tptNewLine, u"\r\n"}, {tptIdentifier, u"b"}}},
  };
  for (const auto& c : cases) {
    TTPlScanner s;
    s.Initialize(c.Source, u"");
    s.ReadNextToken(false);
    // The first token of a source is not flagged as starting a new line, although nothing stands
    // before it. The flag tells that a break was passed on the way to the token.
    EXPECT_FALSE(s.CurrentIsNewLine());
    s.ReadNextToken(false);
    EXPECT_EQ(s.CurrentTokenString(), u"b");
    EXPECT_TRUE(s.CurrentIsNewLine()) << N(c.Source);
    EXPECT_EQ(s.SourceLineNo(), c.LineOfLast) << N(c.Source);
    // Columns count from 1 and start afresh after a break of any kind.
    EXPECT_EQ(s.SourceCharNo(), 1) << N(c.Source);
    // The second pass asks for breaks as tokens. Their text is the exact characters of the break,
    // so "\r\n" stays one token of two characters.
    EXPECT_EQ(Scan(c.Source, true), c.WithLineTokens) << N(c.Source);
  }
}

// Builds one three-line source with each kind of line end and expects the same tokens on the same
// lines.
TEST(TplScanner, LinuxAndOldMacSourcesScanLikeWindowsOnes) {
  const std::u16string lines[] = {u"procedure P;", u"  x := 'a' + {b c};", u"endproc"};
  for (std::u16string_view eol : {u"\r\n", u"\n", u"\r"}) {
    std::u16string source;
    for (const auto& l : lines)
      source += l + std::u16string(eol);
    TTPlScanner s;
    s.Initialize(source, u"Unit1");
    std::vector<int32_t> linesOfTokens;
    for (s.ReadNextToken(false); s.CurrentTokenType() != tptNone; s.ReadNextToken(false))
      linesOfTokens.push_back(s.SourceLineNo());
    EXPECT_EQ(linesOfTokens, (std::vector<int32_t>{1, 1, 1, 2, 2, 2, 2, 2, 2, 3}))
        << N(eol) << eol.size();
    EXPECT_EQ(Scan(source), Scan(lines[0] + u"\r\n" + lines[1] + u"\r\n" + lines[2] + u"\r\n"));
  }
}

TEST(TplScanner, UnitTextFromTheSystemAnsiCodePage) {
  // "Zähler := 'Őrség' ..ő" as a Hungarian workstation stores it.
  const std::u16string source =
      tvl::locale::FromSystemAnsi("Z\xe4hler := '\xd5rs\xe9g' ..\xf5\r\nK\xf5");
  // Dropping the last two characters removes the closing "Kő" and keeps the first line with its
  // break. The ő left in the comment is skipped and the Ő in the string is taken as it is, so
  // neither of them raises an error.
  EXPECT_EQ(Scan(source.substr(0, source.size() - 2)),
            (std::vector<Tok>{
                {tptIdentifier, u"Zähler"}, {tptAssignment, u":="}, {tptStringLiteral, u"Őrség"}}));
  // ő is a letter of the code page but not of names.
  EXPECT_THROW(Scan(source), ETplUnexpectedToken);
}

TEST(TplScanner, TokensKnowTheirLineColumnAndPosition) {
  TTPlScanner s;
  s.Initialize(u"ab  'c'\n  $ef {g h}", u"");
  const struct {
    std::u16string Text;
    int32_t Line, Column, Position;
  } expected[] = {{u"ab", 1, 1, 1}, {u"c", 1, 5, 5}, {u"ef", 2, 3, 11}, {u"g h", 2, 7, 15}};
  for (const auto& e : expected) {
    s.ReadNextToken(false);
    EXPECT_EQ(s.CurrentTokenString(), e.Text);
    EXPECT_EQ(s.SourceLineNo(), e.Line) << N(e.Text);
    EXPECT_EQ(s.SourceCharNo(), e.Column) << N(e.Text);
    EXPECT_EQ(s.CurrentTokenPosition(), e.Position) << N(e.Text);
  }
  // Past the end: no token, again and again.
  for (int i = 0; i < 3; ++i) {
    // Reading on at the end is allowed and changes nothing, so callers may look ahead without
    // checking for the end first. The text is cleared too, and doesn't keep the last name.
    s.ReadNextToken(false);
    EXPECT_EQ(s.CurrentTokenType(), tptNone);
    EXPECT_EQ(s.CurrentTokenString(), u"");
  }
}

TEST(TplScanner, ScanningErrorsNameWhatWasFoundAndWhere) {
  const struct {
    std::u16string Source;
    int16_t Code;  // 0: plain exception
    std::u16string Message;
    int32_t Line, Column;
    std::u16string LineText;
  } cases[] = {
      {u"a @ b", 56, u"\"Identifier\" expected but \"@\" found", 1, 3, u"a @ b"},
      {u"x\r\n_y", 56, u"\"Identifier\" expected but \"_\" found", 2, 1, u"_y"},
      {u"x\n$1", 56, u"\"Identifier\" expected but \"1\" found", 2, 1, u"$1"},
      {u"x $", 56, u"\"Identifier\" expected but \"EOL\" found", 1, 3, u"x $"},
      {u"a }", 56, u"\"Identifier\" expected but \"}\" found", 1, 3, u"a }"},
      // A braced name ends on its own line.
      {u"a\n  {Order no\n}", 56, u"\"}\" expected but \"EOL\" found", 2, 3, u"  {Order no"},
      {u"'abc\nx'", 0, u"Unterminated string", 1, 1, u""},
      {u"x := \"abc", 0, u"Unterminated string", 1, 1, u""},
      // A lone LF is a line break like CR LF, even where breaks are tokens.
      {u"a\n\n'x", 0, u"Unterminated string", 3, 1, u""},
  };
  for (const auto& c : cases) {
    TTPlScanner s;
    s.Initialize(c.Source, u"Modul1");
    try {
      // Ten reads are more than any row needs; "a\n\n'x" is the longest way, with its error on the
      // fourth read. Line breaks are read as tokens, so they count as reads.
      for (int i = 0; i < 10; ++i)
        s.ReadNextToken(true);
      ADD_FAILURE() << "no error for " << N(c.Source);
    } catch (const ETdbCompilerError& e) {
      // Handlers are tried in the order written, so compiler errors are picked out here before the
      // handlers below see them. A row with code 0 that lands here fails on the code comparison.
      EXPECT_EQ(e.Code(), c.Code) << N(c.Source);
      // The handler takes the more general compiler error by reference, so the cast checks that
      // the object thrown really is an ETplUnexpectedToken.
      EXPECT_NE(dynamic_cast<const ETplUnexpectedToken*>(&e), nullptr);
      EXPECT_EQ(e.Message(), c.Message) << N(c.Source);
      EXPECT_EQ(e.ErrorUnitName(), u"Modul1");
      EXPECT_EQ(e.ErrorLineNo(), c.Line) << N(c.Source);
      EXPECT_EQ(e.ErrorCharNo(), c.Column) << N(c.Source);
      EXPECT_EQ(e.ErrorLine(), c.LineText) << N(c.Source);
    } catch (const ETdbEngine& e) {
      // No row expects an engine error that is not a compiler error, so arriving here is a failure
      // whatever the code.
      ADD_FAILURE() << "engine error " << e.Code() << " for " << N(c.Source);
    } catch (const Exception& e) {
      EXPECT_EQ(c.Code, 0) << N(c.Source);
      EXPECT_EQ(e.Message(), c.Message) << N(c.Source);
      // A plain exception has no position of its own, so the line is asked of the scanner, which
      // still stands at the unterminated string. Column and LineText are compared for coded rows
      // alone.
      EXPECT_EQ(s.SourceLineNo(), c.Line) << N(c.Source);
    }
  }
}

TEST(TplScanner, BreakingSymbolMarksTheFirstTokenEndingAfterItsColumn) {
  TTPlScanner s;
  s.Initialize(u"abcdefghijkl mno\nx\nab := Obj.Mem + 1", u"");
  s.SetBreakingSymbol(3, 10);
  std::vector<Tok> tokens;
  for (s.ReadNextToken(false); s.CurrentTokenType() != tptBreakingSymbol; s.ReadNextToken(false))
    tokens.push_back({s.CurrentTokenType(), s.CurrentTokenString()});
  // Line 1 ends after column 10 but lies before line 3; "Obj" ends at 9.
  EXPECT_EQ(tokens, (std::vector<Tok>{{tptIdentifier, u"abcdefghijkl"},
                                      {tptIdentifier, u"mno"},
                                      {tptIdentifier, u"x"},
                                      {tptIdentifier, u"ab"},
                                      {tptAssignment, u":="},
                                      {tptIdentifier, u"Obj"}}));
  // The mark replaces the type of the token but not its text or column, so a caller can still see
  // what stood there.
  EXPECT_EQ(s.CurrentTokenString(), u".");
  EXPECT_EQ(s.SourceCharNo(), 10);

  s.SetBreakingSymbol(0, 0);
  s.Initialize(u"abcdefghijkl mno\nx\nab := Obj.Mem + 1", u"");
  for (s.ReadNextToken(false); s.CurrentTokenType() != tptNone; s.ReadNextToken(false))
    EXPECT_NE(s.CurrentTokenType(), tptBreakingSymbol);
}

// ---------------------------------------------------------------------------
// Going back.

TEST(TplScanner, StepBackReadsTheSameTokenAgain) {
  // The sources start with blanks, a line break, a "$", a brace or a doubled quotation mark, so
  // that the token's start in the source differs from the start of its text or its text is
  // decoded. Stepping back must return to before all of that.
  const std::u16string sources[] = {u"  name rest", u" 'it''s' rest", u"\n$if rest",
                                    u"\n  {a b} rest", u"12.5 rest"};
  for (const auto& source : sources) {
    for (bool lineTokens : {false, true}) {
      TTPlScanner s;
      s.Initialize(source, u"");
      s.ReadNextToken(lineTokens);
      // Copied before stepping back, because the next read overwrites the scanner's current token.
      const Tok first{s.CurrentTokenType(), s.CurrentTokenString()};
      const int32_t line = s.SourceLineNo(), column = s.SourceCharNo();
      s.StepBack();
      s.ReadNextToken(lineTokens);
      EXPECT_EQ((Tok{s.CurrentTokenType(), s.CurrentTokenString()}), first) << N(source);
      EXPECT_EQ(s.SourceLineNo(), line) << N(source);
      EXPECT_EQ(s.SourceCharNo(), column) << N(source);
    }
  }
}

TEST(TplScanner, StepBackLeavesTheTextAfterAnOutputNameToFormatMode) {
  TTPlScanner s;
  s.Initialize(u"Sum: $total kg\nnext", u"Job1");
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenString(), u"Sum: ");
  // Moves past the text in format mode, which leaves the "$" as current token.
  s.SkipFormat(tptText);
  s.CheckTokenType(tptOutputFormat);
  s.ReadNextToken(false);  // the name after "$" is a token
  EXPECT_EQ(s.CurrentTokenString(), u"total");
  s.ReadNextToken(false);  // looks one token too far
  EXPECT_EQ(s.CurrentTokenString(), u"kg");
  // Token mode skipped the blank in front of kg. Stepping back returns to directly behind "total",
  // before that blank, so format mode can still deliver " kg" in full. Without this step the
  // report line would lose the text after an output name.
  s.StepBack();
  s.ReadNextFormat();
  EXPECT_EQ((Tok{s.CurrentTokenType(), s.CurrentTokenString()}), (Tok{tptText, u" kg"}));
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenType(), tptNewLine);
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenString(), u"next");
  EXPECT_EQ(s.SourceLineNo(), 2);
}

// Saved states form a stack: the last one saved is the first one restored. A state holds the
// current token and the line number as well as the place in the source.
TEST(TplScanner, SavedStatesNestAndRestoreLinesToo) {
  TTPlScanner s;
  s.Initialize(u"a\nb\nc\nd", u"");
  s.ReadNextToken(false);
  s.SaveState();  // at a, line 1
  s.ReadNextToken(false);
  s.SaveState();  // at b, line 2
  s.ReadNextToken(false);
  s.ReadNextToken(false);
  EXPECT_EQ(s.SourceLineNo(), 4);
  // Restoring also takes the state off the stack, so only the one at a is left for ClearState
  // further down.
  s.RestoreState();
  EXPECT_EQ((Tok{s.CurrentTokenType(), s.CurrentTokenString()}), (Tok{tptIdentifier, u"b"}));
  EXPECT_EQ(s.SourceLineNo(), 2);
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenString(), u"c");
  EXPECT_EQ(s.SourceLineNo(), 3);
  s.ClearState();  // drops the state at a
  // With both states used up, restoring and clearing are refused alike. Every SaveState therefore
  // needs exactly one RestoreState or ClearState.
  EXPECT_THROW(s.RestoreState(), EdwPreconditionFailed);
  EXPECT_THROW(s.ClearState(), EdwPreconditionFailed);
  // The two refused calls left the reading position alone, so the token after c is still d.
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenString(), u"d");
}

// ---------------------------------------------------------------------------
// Output-format mode and reading ahead.

TEST(TplScanner, OutputFormatModeCutsReportLines) {
  // A doubled "$" is one "$" of text and a single one is a mark of its own. "$$$(x)" is read from
  // the left: the first pair joins the text before it, giving "Name, $5 $", and the third "$"
  // becomes tptOutputFormat. A dot counts at the start of a line, with the word bare or in braces,
  // and an unknown word such as Total gives tptDottedIdentifier. Blanks after the word stay in the
  // text.
  const struct {
    std::u16string Source;
    std::vector<Tok> Tokens;
  } cases[] = {
      {u".prologue rest\r\nName: $Name, $$5 $$$(x)\r\n.{data}\r\n.Total 3",
       {{tptPrologue, u"prologue"},
        {tptText, u" rest"},
        {tptNewLine, u"\r\n"},
        {tptText, u"Name: "},
        {tptOutputFormat, u"$"},
        {tptText, u"Name, $5 $"},
        {tptOutputFormat, u"$"},
        {tptText, u"(x)"},
        {tptNewLine, u"\r\n"},
        {tptData, u"data"},
        {tptNewLine, u"\r\n"},
        {tptDottedIdentifier, u"Total"},
        {tptText, u" 3"}}},
      // "." elsewhere is text; lone CR and LF end lines too.
      {u"a.b\n.footer\rx",
       {{tptText, u"a.b"},
        {tptNewLine, u"\n"},
        {tptFooter, u"footer"},
        {tptNewLine, u"\r"},
        {tptText, u"x"}}},
      {u"\n\n", {{tptNewLine, u"\n"}, {tptNewLine, u"\n"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScanFormat(c.Source), c.Tokens) << N(c.Source);
}

TEST(TplScanner, ReadingToACharacterALineEndOrAToken) {
  // The equate-join form Table[index] = Table[index].
  TTPlScanner s;
  s.Initialize(u"Orders[Order no] = Items[Order no;x]", u"");
  std::vector<Tok> tokens;
  for (int side = 0; side < 2; ++side) {
    s.ReadNextToken(false);
    tokens.push_back({s.CurrentTokenType(), s.CurrentTokenString()});
    // SkipToken checks the current token and reads the next one, so the bracket is current
    // afterwards.
    s.SkipToken(tptIdentifier);
    s.CheckTokenType(tptLeftBracket);
    // Takes the raw characters behind the bracket as one tptText, which is why "Order no" keeps
    // its blank and "Order no;x" is not cut at the semicolon. The closing bracket is left unread
    // and comes as the next token.
    s.ReadToChar(u']');
    tokens.push_back({s.CurrentTokenType(), s.CurrentTokenString()});
    s.ReadNextToken(false);
    s.CheckTokenType(tptRightBracket);
    s.ReadNextToken(false);
    if (side == 0) s.CheckTokenType(tptEqual);
    // Reads the token after the bracket a second time. On the first side this is "=", so the next
    // round starts at Items; on the second side it is the end of the input, which can be stepped
    // back from as well.
    s.StepBack();
    s.ReadNextToken(false);
  }
  EXPECT_EQ(tokens, (std::vector<Tok>{{tptIdentifier, u"Orders"},
                                      {tptText, u"Order no"},
                                      {tptIdentifier, u"Items"},
                                      {tptText, u"Order no;x"}}));

  // ReadToChar stops at the line end when the character is missing.
  s.Initialize(u"[abc\ndef]", u"");
  // Nothing has been read yet, so the text starts with the very first character and includes the
  // "[".
  s.ReadToChar(u']');
  EXPECT_EQ(s.CurrentTokenString(), u"[abc");

  s.Initialize(u"skip this\r\n\n\rc", u"");
  s.ReadToNewLine();
  s.ReadNextToken(true);
  EXPECT_EQ((Tok{s.CurrentTokenType(), s.CurrentTokenString()}), (Tok{tptIdentifier, u"c"}));
  EXPECT_EQ(s.SourceLineNo(), 4);

  s.Initialize(u"a + 'b' ( c ; d", u"");
  s.ReadNextToken(false);
  // The result starts with the current token, joins the token texts with a blank after each, and
  // leaves out the token searched for, which stays current. Strings are added without their
  // quotation marks, so 'b' comes back as b.
  EXPECT_EQ(s.ReadToToken(tptSemicolon), u"a + b ( c ");
  EXPECT_EQ(s.CurrentTokenType(), tptSemicolon);
  // The second call starts at the semicolon where the first one stopped. A token that never comes
  // is no error: the rest of the source is returned and the type is tptNone.
  EXPECT_EQ(s.ReadToToken(tptThen), u"; d ");
  EXPECT_EQ(s.CurrentTokenType(), tptNone);
}

// ---------------------------------------------------------------------------
// Checks and errors for the compiler.

TEST(TplScanner, ChecksOfTheCurrentToken) {
  // Each check runs with the first token of its source as current token. The message names the
  // expected type in words and quotes the token found, with an empty name for types that have
  // none, such as the right parenthesis. SkipIdentifier ignores case and accepts a braced name.
  const struct {
    std::u16string Source;
    std::function<void(TTPlScanner&)> Check;
    std::u16string Message;  // empty: passes
  } cases[] = {
      {u"then", [](TTPlScanner& s) { s.CheckTokenType(tptThen); }, u""},
      {u"else", [](TTPlScanner& s) { s.CheckTokenType(tptThen); },
       u"\"then\" expected but \"else\" found"},
      {u"x", [](TTPlScanner& s) { s.CheckTokenType(tptNone); },
       u"\"End of input\" expected but \"x\" found"},
      {u"", [](TTPlScanner& s) { s.CheckTokenType(tptNumericLiteral); },
       u"\"Number\" expected but \"\" found"},
      {u"x", [](TTPlScanner& s) { s.CheckTokenType(tptStringLiteral); },
       u"\"String\" expected but \"x\" found"},
      {u"x", [](TTPlScanner& s) { s.CheckTokenType(tptRightParenthesis); },
       u"\"\" expected but \"x\" found"},
      {u"elsif", [](TTPlScanner& s) { s.SkipToken(tptIf); },
       u"\"if\" expected but \"elsif\" found"},
      {u"Each from", [](TTPlScanner& s) { s.SkipIdentifier(u"each"); }, u""},
      {u"from", [](TTPlScanner& s) { s.SkipIdentifier(u"each"); },
       u"\"Identifier\" expected but \"from\" found"},
      {u"{each}", [](TTPlScanner& s) { s.SkipIdentifier(u"EACH"); }, u""},
      {u"3.14", [](TTPlScanner& s) { (void)s.GetCurrentInteger(); },
       u"\"Integer\" expected but \"3.14\" found"},
      {u"1.2.3.4", [](TTPlScanner& s) { (void)s.GetCurrentInteger(); },
       u"\"Integer\" expected but \"1.2.3.4\" found"},
      {u"x", [](TTPlScanner& s) { (void)s.GetCurrentInteger(); },
       u"\"Integer\" expected but \"x\" found"},
  };
  for (const auto& c : cases) {
    TTPlScanner s;
    s.Initialize(c.Source, u"");
    s.ReadNextToken(false);
    try {
      c.Check(s);
      // Reached when the check did not throw, so a row that has a message fails here.
      EXPECT_EQ(c.Message, u"") << N(c.Source);
    } catch (const ETplUnexpectedToken& e) {
      EXPECT_EQ(e.Code(), kTdbeExpectedButFound);
      EXPECT_EQ(e.Message(), c.Message) << N(c.Source);
    }
  }

  TTPlScanner s;
  // The largest 64-bit value must come through unchanged, which a detour through a floating-point
  // number would not allow.
  s.Initialize(u"9223372036854775807 Choice", u"");
  s.ReadNextToken(false);
  EXPECT_EQ(s.GetCurrentInteger(), INT64_MAX);
  s.ReadNextToken(false);
  EXPECT_TRUE(s.IsIdentifier(u"choice"));
  EXPECT_FALSE(s.IsIdentifier(u"Choices"));
}

TEST(TplScanner, CompilerErrorsCarryThePosition) {
  TTPlScanner s;
  s.Initialize(u"procedure P;\r\n  for i := 1 to 3\r\nnext;", u"C:\\Units\\Mod1.tpl");
  for (int i = 0; i < 5; ++i)
    s.ReadNextToken(false);  // at i

  // The Create functions return the exception for the caller to throw, with the position already
  // filled in. The list replaces the %s of the text before it is set into the general syntax
  // message.
  const ETplSyntaxError syntax =
      s.CreateSyntaxError(u"For variable must be a %s integer variable.", {u"local"});
  EXPECT_EQ(syntax.Code(), kTdbeExpressionSyntax);
  EXPECT_EQ(syntax.Message(),
            u"Syntax error in expression \"For variable must be a local integer variable.\"");
  EXPECT_EQ(syntax.ErrorUnitName(), u"C:\\Units\\Mod1.tpl");
  EXPECT_EQ(syntax.ErrorLineNo(), 2);
  EXPECT_EQ(syntax.ErrorCharNo(), 7);
  EXPECT_EQ(syntax.ErrorLine(), u"  for i := 1 to 3");

  try {
    // Unlike the Create functions this one throws by itself. The name in the message is that of
    // the current token, and the flag and the class id come back through Static and ClassId.
    s.MemberExpected(u"TFile", true, 7);
    ADD_FAILURE();
  } catch (ETplMemberExpected& e) {
    EXPECT_EQ(e.Code(), kTdbeNotAMember);
    EXPECT_EQ(e.Message(), u"\"i\" is not a method or property of class \"TFile\"");
    EXPECT_TRUE(e.Static());
    EXPECT_EQ(e.ClassId(), 7);
    EXPECT_EQ(e.ExpectedDataType(), nullptr);
    EXPECT_EQ(e.ErrorLineNo(), 2);
  }

  // The token found is the first argument and the expected one the second, the reverse of their
  // order in the message.
  const ETplUnexpectedToken unexpected = s.CreateUnexpectedTokenException(u"i", u"Table");
  EXPECT_EQ(unexpected.Message(), u"\"Table\" expected but \"i\" found");
  EXPECT_EQ(unexpected.ErrorLine(), u"  for i := 1 to 3");
}

// ---------------------------------------------------------------------------
// Identifiers.

TEST(TplScanner, ValidIdentifiers) {
  using tvl::locale::FromSystemAnsi;
  // The limit is 40 characters. The first one must be a letter other than ß, while later ones may
  // also be digits, "-", "_" or ß. The check looks at characters alone, so a keyword such as "if"
  // passes.
  const struct {
    std::u16string Text;
    bool Valid;
  } cases[] = {
      {std::u16string(40, u'a'), true},
      {std::u16string(41, u'a'), false},
      {u"", false},
      {u"a", true},
      {u"1abc", false},
      {u"_abc", false},
      {u"-abc", false},
      {u"Zähler-2", true},
      {u"a_b-c9ß", true},
      {u"ßa", false},
      {u"Order no", false},
      {u"a.b", false},
      {u"if", true},
      // Unit and table names arrive from the system ANSI code page.
      {FromSystemAnsi("\xc4pfel\xdf"), true},
      {FromSystemAnsi("K\xf5"), false},  // the Hungarian ő
  };
  for (const auto& c : cases)
    EXPECT_EQ(TTPlScanner::IsValidIdentifier(c.Text), c.Valid) << N(c.Text);
}

TEST(TplScanner, ReplaceIdentifierKeepsEveryOtherCharacter) {
  // Whole identifier tokens are replaced, in any case, while strings, comments, blanks and braces
  // stay as they are. In "a-b + a - b" just the lone a changes, because a-b is one name. A new
  // name with a blank fits into {Order no} because the braces around it are kept.
  const struct {
    std::u16string Text, Old, New, Expected;
  } cases[] = {
      {u"Name;-Date:10", u"name", u"Nev", u"Nev;-Date:10"},
      {u"'Name' + Name", u"Name", u"Neu", u"'Name' + Neu"},
      {u"\"it\"\"s\"  +\tNAME", u"name", u"x", u"\"it\"\"s\"  +\tx"},
      {u"{Order no}+$Order_no", u"order NO", u"Rendelés szám", u"{Rendelés szám}+$Order_no"},
      {u"$Name..Name in a comment\nName", u"Name", u"Neu", u"$Neu..Name in a comment\nNeu"},
      {u"a-b + a - b", u"a", u"X", u"a-b + X - b"},
      {u"Date;Nr", u"Date", u"Datum", u"Datum;Nr"},
      {u"x.y + y", u"y", u"z", u"x.z + z"},
      {u"no match here", u"other", u"x", u"no match here"},
      {u"", u"a", u"b", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TTPlScanner::ReplaceIdentifier(c.Text, c.Old, c.New), c.Expected) << N(c.Text);

  // The text goes through the scanner, so a character that no token can start with raises the
  // scanner's error instead of giving back a partly replaced text.
  EXPECT_THROW(TTPlScanner::ReplaceIdentifier(u"a @ a", u"a", u"b"), ETplUnexpectedToken);
}

TEST(TplScanner, MakeValidIdentifier) {
  // A name that can't start as it does gets "I_" in front and keeps its first character, so "_x"
  // becomes "I__x". Bad characters further on become "_", and the result is cut to 40 characters.
  // The empty text becomes "I_".
  const struct {
    std::u16string Text, Expected;
  } cases[] = {
      {u"abc", u"abc"},
      {u"1abc", u"I_1abc"},
      {u"_x", u"I__x"},
      {u"a b!c", u"a_b_c"},
      {u"Äpfel-ß", u"Äpfel-ß"},
      {u"", u"I_"},
      {std::u16string(50, u'z'), std::u16string(40, u'z')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTPlScanner::MakeValidIdentifier(c.Text), c.Expected) << N(c.Text);
    // Ties the two helpers together: whatever one makes, the other must accept. A change to the
    // allowed characters or the length has to reach both.
    EXPECT_TRUE(TTPlScanner::IsValidIdentifier(TTPlScanner::MakeValidIdentifier(c.Text)));
  }
}

}  // namespace
