// A program buffer over a damaged token stream. Each p-code read from the
// stream chooses the operand read next, so that every reader meets every
// kind of garbage. Nothing may crash, hang or read outside the buffer; a
// read that fails raises the plain exception and leaves the cursor alone.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/tpl/TplBase.h"

using namespace tdb;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

const TTdbDataType* LiteralType(uint16_t Pick) {
  switch (Pick % 6) {
    case 0:
      return TTdbDataType::GetStringType(kTdbColWideString, true, 100, kBuiltInCollationName, 6);
    case 1:
      return TTdbDataType::GetStringType(kTdbColWideString, false, 30, kBuiltInCollationName, 2);
    case 2:
      return TTdbDataType::GetStringType(kTdbColString, true, 100, kBuiltInCollationName, 6);
    case 3:
      return TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
    case 4:
      return TTdbDataType::GetDataType(kTdbColInt64, false, 3);
    default:
      return TTdbDataType::GetDataType(kTdbColDate, true, 6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 16) return 0;
  const TTPlProgram p(std::span<const uint8_t>(Data, Size));
  Check(p.Size() == static_cast<int32_t>(Size));
  int32_t pos = 1;
  // Every successful step advances by at least two bytes.
  for (size_t steps = 0; steps <= Size; ++steps) {
    const int32_t before = pos;
    try {
      const uint16_t code = p.ExtractPCode(pos);
      switch (code % 7) {
        case 0:
          p.ExtractWord(pos);
          break;
        case 1: {
          const TTdbDataType* type = LiteralType(static_cast<uint16_t>(p.ExtractLiteralType(pos)));
          TTdbDataValue v;
          p.ExtractLiteral(pos, type, v);
          if (!type->IsNull(v)) {
            std::u16string text;
            type->ConvertToString(v, text);
          }
          break;
        }
        case 2: {
          const std::u16string s = p.ExtractString(pos);
          Check(s.size() <= Size / 2);
          break;
        }
        case 3:
          pos += p.ExtractLongInt(pos) % 64;  // a jump, kept short
          if (pos < 1) pos = before + 2;
          break;
        case 4:
          p.ExtractCodePtr(pos, static_cast<int16_t>(code) >> 8);
          break;
        case 5:
          p.GetCodePtr(pos);
          break;
        default:
          p.PeekPCode(pos);
          break;
      }
    } catch (const Exception&) {
      return 0;
    }
    if (pos <= before) pos = before + 2;
    if (pos > p.Size()) break;
  }
  return 0;
}
