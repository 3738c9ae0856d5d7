// The procedural language's scanner and literal parser over arbitrary text.
// The first byte chooses the options, the rest is the source, one character
// per byte (or per byte pair when bit 0 is set, for characters beyond
// Latin-1). Nothing may crash or hang; a token read again after StepBack or
// RestoreState must be the same token, and MakeValidIdentifier must give a
// valid identifier.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/tpl/TplCompiler.h"

using namespace tdb;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void TryParseLiteral(std::u16string_view Text) {
  TTdbDataValue value;
  const TTdbDataType* type = nullptr;
  try {
    ParseLiteral(Text, value, type);
    Check(type != nullptr);
    type->DoneValue(value);
  } catch (const Exception&) {
  }
}

void ScanTokens(const std::u16string& Source, bool LineBreakIsToken, bool GoBack) {
  TTPlScanner s;
  s.Initialize(Source, u"Fuzz");
  // Every read but the last takes at least one character.
  const size_t limit = Source.size() + 2;
  try {
    for (size_t n = 0;; ++n) {
      Check(n <= limit);
      s.ReadNextToken(LineBreakIsToken);
      const TTplTokenType type = s.CurrentTokenType();
      if (type == tptNone) break;
      const std::u16string text = s.CurrentTokenString();
      const int32_t line = s.SourceLineNo(), pos = s.SourcePos();
      if (type == tptNumericLiteral) TryParseLiteral(text);
      if (GoBack) {
        s.StepBack();
        s.ReadNextToken(LineBreakIsToken);
        Check(s.CurrentTokenType() == type && s.CurrentTokenString() == text &&
              s.SourceLineNo() == line && s.SourcePos() == pos);
        s.SaveState();
        s.ReadNextToken(LineBreakIsToken);
        s.RestoreState();
        Check(s.CurrentTokenType() == type && s.SourceLineNo() == line && s.SourcePos() == pos);
      }
    }
  } catch (const Exception&) {
  }
}

void ScanFormat(const std::u16string& Source) {
  TTPlScanner s;
  s.Initialize(Source, u"Fuzz");
  try {
    for (size_t n = 0;; ++n) {
      Check(n <= Source.size() + 2);
      s.ReadNextFormat();
      if (s.CurrentTokenType() == tptNone) break;
    }
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t options = Data[0];
  std::u16string source;
  if (options & 1) {
    for (size_t i = 1; i + 1 < Size; i += 2)
      source.push_back(static_cast<char16_t>(Data[i] | Data[i + 1] << 8));
  } else {
    for (size_t i = 1; i < Size; ++i)
      source.push_back(static_cast<char16_t>(Data[i]));
  }

  ScanTokens(source, (options & 2) != 0, (options & 4) != 0);
  ScanFormat(source);
  TryParseLiteral(source);
  try {
    (void)TTPlScanner::ReplaceIdentifier(source, u"a", u"{b c}");
  } catch (const Exception&) {
  }
  Check(TTPlScanner::IsValidIdentifier(TTPlScanner::MakeValidIdentifier(source)));
  return 0;
}
