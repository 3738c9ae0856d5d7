/*
 * Splits template source into tokens, one at a time, and turns literal text into typed values. A
 * caller runs Initialize, then pulls tokens with ReadNextToken for code or ReadNextFormat for
 * output layout. Both leave their result in FCur, which the check, skip and error methods then
 * look at, so a token must have been read before any of those is used. Positions in FCur count
 * from 1, which is why access to FSourceCode subtracts one. Text can be scanned again, even in the
 * other mode, by stepping back or by restoring a saved copy of FCur.
 */
#include "engine/query/tpl/TplCompiler.h"

#include <algorithm>
#include <array>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDate.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIdentifiers.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"

namespace tdb {

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
// Counted in UTF-16 units. IsValidIdentifier rejects longer names, while MakeValidIdentifier cuts
// them to this size.
constexpr size_t kMaxIdentifierLength = 40;

struct TKeyword {
  std::u16string_view Text;
  TTplTokenType TokenType;
};

// Rows 0..36 are the words of token mode, the rest the section words of
// output-format mode.
constexpr size_t kTokenKeywords = 37;
// Row order matters. The first 37 rows must stay the token-mode words, so a word added there also
// means raising kTokenKeywords. Where two words share a kind, the earlier row supplies the text
// for error messages: tptElseif is reported as "elseif", not "elsif".
constexpr std::array<TKeyword, 44> kKeywords{{
    {u"and", tptAnd},
    {u"boolean", tptBoolean},
    {u"date", tptDate},
    {u"datetime", tptDateTime},
    {u"else", tptElse},
    {u"elseif", tptElseif},
    {u"elsif", tptElseif},
    {u"end", tptEnd},
    {u"endproc", tptEndProcedure},
    {u"except", tptExcept},
    {u"false", tptFalse},
    {u"finally", tptFinally},
    {u"for", tptFor},
    {u"if", tptIf},
    {u"integer", tptInteger},
    {u"next", tptNext},
    {u"not", tptNot},
    {u"or", tptOr},
    {u"procedure", tptProcedure},
    {u"record", tptRecord},
    {u"real", tptReal},
    {u"repeat", tptRepeat},
    {u"select", tptSelect},
    {u"string", tptString},
    {u"time", tptTime},
    {u"to", tptTo},
    {u"then", tptThen},
    {u"true", tptTrue},
    {u"try", tptTry},
    {u"until", tptUntil},
    {u"update", tptUpdate},
    {u"var", tptVar},
    {u"vardef", tptVarDef},
    {u"RJust", tptRForm},
    {u"CJust", tptCForm},
    {u"LJust", tptLForm},
    {u"while", tptWhile},
    {u"data", tptData},
    {u"epilogue", tptEpilogue},
    {u"font", tptFont},
    {u"footer", tptFooter},
    {u"header", tptHeader},
    {u"prologue", tptPrologue},
    {u"setfont", tptSetFont},
}};

// The kind of Name among the keyword rows [First, Last); Otherwise when
// none matches.
TTplTokenType LookUpKeyword(std::u16string_view Name, size_t First, size_t Last,
                            TTplTokenType Otherwise) {
  for (size_t i = First; i < Last; ++i)
    if (dwCompareText(Name, kKeywords[i].Text) == 0) return kKeywords[i].TokenType;
  return Otherwise;
}

bool IsLineBreak(char16_t C) {
  return C == kCR || C == kLF;
}

// Accepts dots and colons so that a date such as 31.12.2020 or a time such as 12:30 is scanned as
// one number token. ParseLiteral later tells the kinds apart by counting these characters.
bool IsNumberChar(char16_t C) {
  return (C >= u'0' && C <= u'9') || C == u'.' || C == u':';
}

}  // namespace

// Gives the wording for the expected part of an error message. Kinds with neither a case here nor
// a token-mode keyword, such as punctuation and the section words, yield an empty view.
std::u16string_view TplExpectedTokenText(TTplTokenType TokenType) {
  switch (TokenType) {
    case tptNone:
      return u"End of input";
    case tptIdentifier:
      return u"Identifier";
    case tptNumericLiteral:
      return u"Number";
    case tptStringLiteral:
      return u"String";
    default:
      break;
  }
  for (size_t i = 0; i < kTokenKeywords; ++i)
    if (kKeywords[i].TokenType == TokenType) return kKeywords[i].Text;
  return {};
}

// ---------------------------------------------------------------------------
// Errors.

ETplUnexpectedToken::ETplUnexpectedToken(std::u16string UnitName, std::u16string Line,
                                         int32_t LineNo, int32_t CharNo,
                                         std::u16string_view Expected, std::u16string_view Found)
    : ETdbCompilerError(kTdbeExpectedButFound, std::move(UnitName), std::move(Line), LineNo, CharNo,
                        {Expected, Found}) {}

ETplSyntaxError::ETplSyntaxError(std::u16string UnitName, std::u16string Line, int32_t LineNo,
                                 int32_t CharNo, std::u16string_view Message)
    : ETdbCompilerError(kTdbeExpressionSyntax, std::move(UnitName), std::move(Line), LineNo, CharNo,
                        {Message}) {}

// Besides the message, the exception keeps IsStatic and ClassId, so a handler can work with the
// class in question without parsing the text.
ETplMemberExpected::ETplMemberExpected(std::u16string UnitName, std::u16string Line, int32_t LineNo,
                                       int32_t CharNo, std::u16string_view TokenText,
                                       std::u16string_view ClassName, bool IsStatic,
                                       int16_t ClassId)
    : ETdbCompilerError(kTdbeNotAMember, std::move(UnitName), std::move(Line), LineNo, CharNo,
                        {TokenText, ClassName}),
      FStatic(IsStatic),
      FClassId(ClassId) {}

// ---------------------------------------------------------------------------
// Scanner.

TTPlScanner::TTPlScanner() {
  // Room for ten nested saves without reallocation; deeper nesting still works, as the vector
  // grows.
  FStateStack.reserve(10);
}

// Replacing the whole state also drops the current token, so a read must follow before the token
// is examined. Saved states are discarded because their positions refer to the previous source.
void TTPlScanner::Initialize(std::u16string SourceCode, std::u16string UnitName) {
  FSourceCode = std::move(SourceCode);
  FSourceUnitName = std::move(UnitName);
  FCur = TTplScannerState{};
  FStateStack.clear();
}

// Records where the read began, before blanks and comments are skipped. StepBack returns to this
// point, whereas TokenStart marks the token itself.
void TTPlScanner::BeginRead() {
  FCur.ReadStart = FCur.Position;
  FCur.ReadStartLineNo = FCur.LineNo;
  FCur.ReadStartLineStart = FCur.LineStart;
  FCur.IsNewLine = false;
}

void TTPlScanner::BeginToken() {
  FCur.TokenStart = FCur.Position;
  // LineStart is the position of the line's first character, so the column counts from 1: with
  // LineStart 11 and Position 15, CharNo is 5.
  FCur.CharNo = FCur.Position - FCur.LineStart + 1;
  // Zero can't be a real position, so NameStart == 0 means that the token holds no name. Without
  // this reset, ReplaceIdentifier would take punctuation after a name for that same name.
  FCur.NameStart = FCur.NameLength = 0;
}

bool TTPlScanner::EndOfSource() {
  if (!AtEnd(FCur.Position)) return false;
  FCur.TokenType = tptNone;
  FCur.TokenString.clear();
  return true;
}

// Moves past one line break and keeps LineNo and LineStart in step with Position. CR followed by
// LF counts as a single break; counting them separately would put every later error one line too
// far down. Text, when given, receives the break characters themselves. The caller must already
// know that a break is at Position.
void TTPlScanner::ConsumeLineBreak(std::u16string* Text) {
  const int32_t start = FCur.Position;
  FCur.Position += (At(start) == kCR && At(start + 1) == kLF) ? 2 : 1;
  if (Text) Text->assign(FSourceCode, start - 1, FCur.Position - start);
  ++FCur.LineNo;
  FCur.LineStart = FCur.Position;
}

void TTPlScanner::SetToken(TTplTokenType TokenType, int32_t Length) {
  FCur.TokenType = TokenType;
  // Must run before Position moves, as the text is taken from the token's first character.
  FCur.TokenString.assign(FSourceCode, FCur.Position - 1, Length);
  FCur.Position += Length;
}

// Skips blanks, comments and, unless LineBreakIsToken is set, line breaks, then scans one token.
// IsNewLine tells the caller that at least one break was skipped on the way. When breaks are
// tokens, it stays false and the break comes back as tptNewLine.
void TTPlScanner::ReadNextToken(bool LineBreakIsToken) {
  BeginRead();
  while (!AtEnd(FCur.Position)) {
    const char16_t c = At(FCur.Position);
    if (IsLineBreak(c)) {
      if (LineBreakIsToken) break;
      ConsumeLineBreak(nullptr);
      FCur.IsNewLine = true;
    } else if (c <= 32) {
      ++FCur.Position;
    } else if (c == u'.' && At(FCur.Position + 1) == u'.') {
      // Two dots start a comment that runs to the end of the line. The break is left for the next
      // round of the loop, so it is still counted or returned as a token. Because of this test, a
      // dot that reaches the switch below is a single one.
      while (!AtEnd(FCur.Position) && !IsLineBreak(At(FCur.Position)))
        ++FCur.Position;
    } else {
      break;
    }
  }
  BeginToken();
  // At the end of the source the token is tptNone with empty text, and further reads give the same
  // result. This return also comes before the breaking symbol test.
  if (EndOfSource()) return;

  const char16_t c = At(FCur.Position);
  const char16_t next = At(FCur.Position + 1);
  switch (c) {
    case kCR:
    case kLF:
      ConsumeLineBreak(&FCur.TokenString);
      FCur.TokenType = tptNewLine;
      break;
    case u'\'':
    case u'"':
      ReadString(c);
      break;
    case u'#':
      SetToken(tptNotEqual, 1);
      break;
    case u'(':
      SetToken(tptLeftParenthesis, 1);
      break;
    case u')':
      SetToken(tptRightParenthesis, 1);
      break;
    case u'[':
      SetToken(tptLeftBracket, 1);
      break;
    case u']':
      SetToken(tptRightBracket, 1);
      break;
    case u',':
      SetToken(tptComma, 1);
      break;
    case u';':
      SetToken(tptSemicolon, 1);
      break;
    case u'.':
      SetToken(tptDot, 1);
      break;
    case u'+':
      SetToken(tptPlus, 1);
      break;
    case u'-':
      SetToken(tptMinus, 1);
      break;
    case u'*':
      SetToken(tptAsterisk, 1);
      break;
    case u'/':
      SetToken(tptSlash, 1);
      break;
    case u'=':
      SetToken(tptEqual, 1);
      break;
    case u':':
      next == u'=' ? SetToken(tptAssignment, 2) : SetToken(tptColon, 1);
      break;
    case u'<':
      if (next == u'=')
        SetToken(tptLessOrEqual, 2);
      else if (next == u'>')
        SetToken(tptNotEqual, 2);
      else
        SetToken(tptLessThan, 1);
      break;
    case u'>':
      next == u'=' ? SetToken(tptGreaterOrEqual, 2) : SetToken(tptGreaterThan, 1);
      break;
    default:
      if (c >= u'0' && c <= u'9') {
        int32_t end = FCur.Position + 1;
        // There is no end test here, so the loop relies on At giving a non-number character past
        // the end of the source.
        while (IsNumberChar(At(end)))
          ++end;
        SetToken(tptNumericLiteral, end - FCur.Position);
      } else {
        // A leading dollar sign is dropped: $Price yields the text Price, with TokenStart still on
        // the dollar sign and NameStart on the P.
        if (c == u'$') ++FCur.Position;
        ReadName();
        FCur.TokenType = LookUpKeyword(FCur.TokenString, 0, kTokenKeywords, tptIdentifier);
      }
      break;
  }

  // The column just after the token. With the breaking symbol at column 5 of the current line, a
  // token over columns 4 to 6 gives 7 and becomes tptBreakingSymbol, while one ending in column 4
  // gives 5 and keeps its kind. Only the kind is replaced; the text stays.
  const int32_t columnAfter = FCur.Position - FCur.LineStart + 1;
  if ((FBreakingSymbolLineNo != 0 || FBreakingSymbolCharNo != 0) &&
      FCur.LineNo >= FBreakingSymbolLineNo && FBreakingSymbolCharNo < columnAfter)
    FCur.TokenType = tptBreakingSymbol;
}

// Reads a literal delimited by Quote and stores its text without the delimiters. A doubled
// delimiter stands for one such character, so 'it''s' gives it's. The other quote character needs
// no doubling. A literal can't run over a line break.
void TTPlScanner::ReadString(char16_t Quote) {
  std::u16string text;
  int32_t pos = FCur.Position + 1;
  for (;;) {
    if (AtEnd(pos) || IsLineBreak(At(pos))) {
      FCur.Position = pos;
      throw Exception(u"Unterminated string");
    }
    const char16_t c = At(pos);
    if (c == Quote) {
      if (At(pos + 1) != Quote) break;
      // Steps onto the second quote of the pair, so one is appended below and both are consumed.
      ++pos;
    }
    text += c;
    ++pos;
  }
  FCur.Position = pos + 1;
  FCur.TokenType = tptStringLiteral;
  FCur.TokenString = std::move(text);
}

// Reads a plain name or one in braces and records its place in NameStart and NameLength, braces
// excluded. Between braces any character but a closing brace or a line break is allowed, so {Unit
// price} is one name. It leaves TokenType to the caller, which looks the text up among its own
// mode's keywords.
void TTPlScanner::ReadName() {
  if (At(FCur.Position) == u'{') {
    int32_t end = FCur.Position + 1;
    while (!AtEnd(end) && At(end) != u'}' && !IsLineBreak(At(end)))
      ++end;
    // The loop also stops at a line break or the end of the source; both mean that the closing
    // brace is missing.
    if (At(end) != u'}') {
      FCur.Position = end;
      throw CreateUnexpectedTokenException(u"EOL", u"}");
    }
    FCur.NameStart = FCur.Position + 1;
    FCur.NameLength = end - FCur.NameStart;
    FCur.TokenString.assign(FSourceCode, FCur.NameStart - 1, FCur.NameLength);
    FCur.Position = end + 1;
    return;
  }
  // Reached when the source ends right after a dollar sign or a section dot, as both callers step
  // over those before coming here.
  if (AtEnd(FCur.Position)) UnexpectedToken(u"EOL", tptIdentifier);
  if (!TdbIsNameLetter(At(FCur.Position)))
    UnexpectedToken(std::u16string(1, At(FCur.Position)), tptIdentifier);
  int32_t end = FCur.Position + 1;
  while (!AtEnd(end) && TdbIsNameChar(At(end)))
    ++end;
  FCur.NameStart = FCur.Position;
  FCur.NameLength = end - FCur.Position;
  FCur.TokenString.assign(FSourceCode, FCur.NameStart - 1, FCur.NameLength);
  FCur.Position = end;
}

// Reads one piece of output layout. Unlike ReadNextToken it skips nothing, since blanks are part
// of the output. A dot counts as a section mark only as the first character of a line; elsewhere
// it is plain text.
void TTPlScanner::ReadNextFormat() {
  BeginRead();
  BeginToken();
  if (EndOfSource()) return;
  const char16_t c = At(FCur.Position);
  if (c == u'.' && (FCur.Position == 1 || IsLineBreak(At(FCur.Position - 1)))) {
    ++FCur.Position;
    ReadName();
    FCur.TokenType =
        LookUpKeyword(FCur.TokenString, kTokenKeywords, kKeywords.size(), tptDottedIdentifier);
  } else if (c == u'$' && At(FCur.Position + 1) != u'$') {
    // A single dollar sign is returned alone, so the caller can switch to ReadNextToken for what
    // follows. A doubled one falls through to the text branch.
    SetToken(tptOutputFormat, 1);
  } else if (IsLineBreak(c)) {
    ConsumeLineBreak(&FCur.TokenString);
    FCur.TokenType = tptNewLine;
  } else {
    std::u16string text;
    int32_t pos = FCur.Position;
    // Collects text up to a line break or a single dollar sign, turning each doubled one into one
    // character. For "Cost $$5 $x" the token is "Cost $5 " and the next read starts at the dollar
    // sign before x.
    while (!AtEnd(pos) && !IsLineBreak(At(pos))) {
      if (At(pos) == u'$') {
        if (At(pos + 1) != u'$') break;
        ++pos;
      }
      text += At(pos);
      ++pos;
    }
    FCur.Position = pos;
    FCur.TokenType = tptText;
    FCur.TokenString = std::move(text);
  }
}

// Takes the raw text up to Ch, the line break or the end, leaving the stopping character unread.
// The token is tptText even when empty, including at the end of the source, so a loop that waits
// for tptNone must use another read method.
void TTPlScanner::ReadToChar(char16_t Ch) {
  BeginRead();
  BeginToken();
  int32_t end = FCur.Position;
  while (!AtEnd(end) && At(end) != Ch && !IsLineBreak(At(end)))
    ++end;
  SetToken(tptText, end - FCur.Position);
}

// Drops the rest of the line and the run of line breaks after it, so directly following empty
// lines go too. The current token and the StepBack point are left as they were; a read must follow
// to get a new token.
void TTPlScanner::ReadToNewLine() {
  while (!AtEnd(FCur.Position) && !IsLineBreak(At(FCur.Position)))
    ++FCur.Position;
  while (IsLineBreak(At(FCur.Position)))
    ConsumeLineBreak(nullptr);
}

// Joins the token texts from the current one up to the wanted kind or the end, each followed by a
// space: a+b; read up to the semicolon gives "a + b ". The stopping token stays current and is not
// included. String literals appear without their quotes.
std::u16string TTPlScanner::ReadToToken(TTplTokenType TokenType) {
  std::u16string result;
  while (FCur.TokenType != TokenType && FCur.TokenType != tptNone) {
    result += FCur.TokenString;
    result += u' ';
    ReadNextToken(false);
  }
  return result;
}

// Requires the current token to be of this kind, then moves on in token mode. SkipFormat does the
// same but continues in format mode, so the choice between them decides how the text after the
// token is scanned.
void TTPlScanner::SkipToken(TTplTokenType TokenType) {
  CheckTokenType(TokenType);
  ReadNextToken(false);
}

void TTPlScanner::SkipFormat(TTplTokenType TokenType) {
  CheckTokenType(TokenType);
  ReadNextFormat();
}

void TTPlScanner::SkipIdentifier(std::u16string_view Identifier) {
  if (!IsIdentifier(Identifier)) UnexpectedToken(FCur.TokenString, tptIdentifier);
  ReadNextToken(false);
}

void TTPlScanner::CheckTokenType(TTplTokenType TokenType) const {
  if (FCur.TokenType != TokenType) UnexpectedToken(FCur.TokenString, TokenType);
}

// A keyword doesn't match even if its text is equal, because its kind is not tptIdentifier.
bool TTPlScanner::IsIdentifier(std::u16string_view Identifier) const {
  return FCur.TokenType == tptIdentifier && dwCompareText(FCur.TokenString, Identifier) == 0;
}

// Lets ParseLiteral decide what the number token is and accepts only a 64-bit integer: 12 passes,
// while 1.5 is a float and 12:30 a time, so both raise the error below.
int64_t TTPlScanner::GetCurrentInteger() const {
  if (FCur.TokenType == tptNumericLiteral) {
    TTdbDataValue value;
    const TTdbDataType* type = nullptr;
    try {
      ParseLiteral(FCur.TokenString, value, type);
    } catch (const ETdbEngine&) {
      // A parse failure is treated like a wrong type, so the caller gets an error carrying the
      // unit, line and column instead of the engine's own.
      type = nullptr;
    }
    // A number token holds no "_", so the value owns nothing to release.
    if (type && type->ColumnType() == kTdbColInt64) return type->GetInteger(value);
  }
  throw CreateUnexpectedTokenException(FCur.TokenString, u"Integer");
}

// Undoes the scanning position of the last read but leaves the token fields as they are, so the
// next step should be another read. One level is kept: calling it twice has the same effect as
// once.
void TTPlScanner::StepBack() {
  FCur.Position = FCur.ReadStart;
  FCur.LineNo = FCur.ReadStartLineNo;
  FCur.LineStart = FCur.ReadStartLineStart;
}

// Copies position and current token together, so after RestoreState the token can be used without
// another read. Each save is to be ended by RestoreState, which goes back, or by ClearState, which
// drops the copy and keeps the present position.
void TTPlScanner::SaveState() {
  FStateStack.push_back(FCur);
}

void TTPlScanner::RestoreState() {
  dwRequire(!FStateStack.empty(), u"No saved scanner state");
  FCur = std::move(FStateStack.back());
  FStateStack.pop_back();
}

void TTPlScanner::ClearState() {
  dwRequire(!FStateStack.empty(), u"No saved scanner state");
  FStateStack.pop_back();
}

// Sets where ReadNextToken reports tptBreakingSymbol; two zeros turn it off. The setting lives
// outside FCur, so Initialize, SaveState and RestoreState don't change it.
void TTPlScanner::SetBreakingSymbol(int32_t LineNo, int32_t CharNo) {
  FBreakingSymbolLineNo = LineNo;
  FBreakingSymbolCharNo = CharNo;
}

// Checks length and characters only, so a keyword such as "date" passes.
bool TTPlScanner::IsValidIdentifier(std::u16string_view Text) {
  if (Text.empty() || Text.size() > kMaxIdentifierLength || !TdbIsNameLetter(Text[0])) return false;
  return std::all_of(Text.begin() + 1, Text.end(), TdbIsNameChar);
}

// Renames an identifier by scanning Text and copying everything between matches unchanged, so
// spacing, comments and string contents survive. Changing Qty to Count in "{Qty}*Qty" gives
// "{Count}*Count": the braces stay because NameStart points inside them. An empty Ident1 returns
// Text as it is; text that can't be scanned raises the scanner's error.
std::u16string TTPlScanner::ReplaceIdentifier(std::u16string_view Text, std::u16string_view Ident1,
                                              std::u16string_view Ident2) {
  std::u16string result;
  if (Ident1.empty()) return result.assign(Text);
  TTPlScanner scanner;
  scanner.Initialize(std::u16string(Text), {});
  size_t copied = 0;  // characters of Text already in result
  for (scanner.ReadNextToken(false); scanner.FCur.TokenType != tptNone;
       scanner.ReadNextToken(false)) {
    // Keywords count too: a column may be called "Date", and leaving its old
    // name in a stored index definition would orphan the reference.
    if (scanner.FCur.NameStart == 0 || dwCompareText(scanner.FCur.TokenString, Ident1) != 0)
      continue;
    // NameStart counts from 1, while Text is indexed from 0.
    const size_t start = scanner.FCur.NameStart - 1;
    result.append(Text.substr(copied, start - copied));
    result.append(Ident2);
    copied = start + scanner.FCur.NameLength;
  }
  result.append(Text.substr(copied));
  return result;
}

// Prefixes I_ when the first character can't start a name, replaces unusable characters with an
// underscore and then cuts to the limit; empty text gives "I_". The result need not be unique, as
// different texts can end up equal.
std::u16string TTPlScanner::MakeValidIdentifier(std::u16string_view Text) {
  std::u16string result;
  if (Text.empty() || !TdbIsNameLetter(Text[0])) result = u"I_";
  for (char16_t c : Text)
    result += TdbIsNameChar(c) ? c : u'_';
  if (result.size() > kMaxIdentifierLength) result.resize(kMaxIdentifierLength);
  return result;
}

std::u16string TTPlScanner::CurrentLineText() const {
  const int32_t size = static_cast<int32_t>(FSourceCode.size());
  // Clamped so that the start passed to substr below is at most the source size; substr throws
  // beyond that. At the end of the source the result may be empty.
  const int32_t start = std::min(FCur.LineStart, size + 1);
  // Starts at the scanning position, since that is still on the current line, and extends to the
  // line's end, so an error shows the whole line and not just the part already read.
  int32_t end = std::max(start, std::min(FCur.Position, size + 1));
  while (end <= size && !IsLineBreak(At(end)))
    ++end;
  return FSourceCode.substr(start - 1, end - start);
}

void TTPlScanner::UnexpectedToken(std::u16string_view StringFound,
                                  TTplTokenType ExpectedTokenType) const {
  throw CreateUnexpectedTokenException(StringFound, ExpectedTokenType);
}

// Returns the exception instead of throwing it, so the caller's own throw ends its control flow.
// This overload derives the expected text from a token kind; the other takes wording that has no
// kind, such as "Integer" or "}".
ETplUnexpectedToken TTPlScanner::CreateUnexpectedTokenException(
    std::u16string_view StringFound, TTplTokenType ExpectedTokenType) const {
  return CreateUnexpectedTokenException(StringFound, TplExpectedTokenText(ExpectedTokenType));
}

ETplUnexpectedToken TTPlScanner::CreateUnexpectedTokenException(
    std::u16string_view StringFound, std::u16string_view ExpectedText) const {
  return ETplUnexpectedToken(FSourceUnitName, CurrentLineText(), FCur.LineNo, FCur.CharNo,
                             ExpectedText, StringFound);
}

ETplSyntaxError TTPlScanner::CreateSyntaxError(std::u16string_view Msg,
                                               std::initializer_list<FormatArg> Args) const {
  return ETplSyntaxError(FSourceUnitName, CurrentLineText(), FCur.LineNo, FCur.CharNo,
                         Format(Msg, Args));
}

void TTPlScanner::MemberExpected(std::u16string_view ClassName, bool IsStatic,
                                 int16_t ClassId) const {
  throw ETplMemberExpected(FSourceUnitName, CurrentLineText(), FCur.LineNo, FCur.CharNo,
                           FCur.TokenString, ClassName, IsStatic, ClassId);
}

// ---------------------------------------------------------------------------
// Literals.

void ParseLiteral(std::u16string_view Text, TTdbDataValue& Value, const TTdbDataType*& DataType) {
  size_t underscores = 0, colons = 0, dots = 0;
  for (char16_t c : Text) {
    underscores += c == u'_';
    colons += c == u':';
    dots += c == u'.';
  }
  TTdbDataType::InitValue(Value);
  // Stays null if anything below raises; the type is handed over only once Value is filled.
  DataType = nullptr;
  const TTdbDataType* type;
  if (underscores > 0) {
    TTdbTimeStamp stamp;
    if (TdbStrToTimeStamp(Text, stamp) != 0) TdbRaise(kTdbeInvalidTimestamp, Text);
    // 24:00 parses as a whole day; a stored timestamp keeps its time within
    // one day, so it becomes midnight of the next.
    if (stamp.Time >= kTdbMSecsPerDay) TdbAddToTimeStamp(TTdbTimeStamp(stamp), stamp, 0);
    type = TTdbDataType::GetVuzezIVDataType(kTdbColDateTime);
    type->SetTimeStamp(Value, stamp);
  } else if (dots == 2) {
    int32_t date;
    if (TdbStrToDate(Text, date) != 0) TdbRaise(kTdbeInvalidTimestamp, Text);
    type = TTdbDataType::GetVuzezIVDataType(kTdbColDate);
    type->SetDate(Value, date);
  } else if (colons > 0) {
    int32_t msec;
    // 24:00 is no time of day.
    if (TdbStrToTime(Text, msec) != 0 || msec >= kTdbMSecsPerDay)
      TdbRaise(kTdbeInvalidTimestamp, Text);
    type = TTdbDataType::GetVuzezIVDataType(kTdbColTime);
    type->SetTime(Value, TdbMSecToTime(msec));
  } else if (dwSameText(Text, u"true") || dwSameText(Text, u"false")) {
    type = TTdbDataType::GetVuzezIVDataType(kTdbColBoolean);
    type->SetInteger(Value, dwSameText(Text, u"true") ? 1 : 0);
  } else if (dots >= 3) {
    // Three or more dots without an underscore or colon fit no literal, so they are rejected
    // before the number conversions.
    TdbRaise(kTdbeExpressionIncomplete);
  } else if (int64_t i; dwTryStrToInt64(Text, i)) {
    // Whole numbers are tried first: 12 becomes an integer, and text the integer conversion
    // refuses, such as 1.5, goes on to the float conversion.
    type = TTdbDataType::GetVuzezIVDataType(kTdbColInt64);
    type->SetInteger(Value, i);
  } else if (double d; dwTryStrToDouble(Text, d)) {
    type = TTdbDataType::GetVuzezIVDataType(kTdbColFloat);
    type->SetDouble(Value, d);
  } else {
    TdbRaise(kTdbeInvalidNumber, Text);
  }
  DataType = type;
}

}  // namespace tdb
