// Masked entry under whatever the user types. Input: byte 0 the length of
// the mask, then the mask (one character per byte), then one key per byte:
//   0x00-0xBF  the character 0x20 + byte ("0"-"9", "+", "-", blank, ...)
//   0xC0-0xCF  backspace
//   0xD0-0xDF  delete
//   0xE0-0xFF  a click: the cursor to place (byte & 15), the next byte's
//              low four bits places selected
// Whatever is typed, the text keeps one character per place, literals stay
// where the mask put them, an editable place holds a blank or a character
// it accepts, the cursor stays inside the text, and the program's text
// reads back to itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/EditMask.h"

namespace {

void Check(const tvl::ui::TEditMaskText& Mask, const std::u16string& Literals) {
  const std::u16string& shown = Mask.EditText();
  if (shown.size() != Mask.Length() || Mask.Cursor() > Mask.Length() ||
      Mask.Cursor() + Mask.SelectionLength() > Mask.Length())
    std::abort();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (Mask.IsLiteral(i) ? shown[i] != Literals[i] : !Mask.Accepts(i, shown[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const size_t maskSize = std::min<size_t>(Data[0], Size - 1);
  const std::u16string maskText(Data + 1, Data + 1 + maskSize);
  tvl::ui::TEditMaskText mask(maskText);
  const std::u16string literals = mask.EditText();
  Check(mask, literals);
  for (size_t i = 1 + maskSize; i < Size; ++i) {
    const uint8_t key = Data[i];
    if (key < 0xC0) {
      mask.Type(static_cast<char16_t>(0x20 + key));
    } else if (key < 0xD0) {
      mask.Backspace();
    } else if (key < 0xE0) {
      mask.Delete();
    } else {
      const size_t count = i + 1 < Size ? Data[++i] & 15 : 0;
      mask.Select(key & 15, count);
    }
    Check(mask, literals);
  }
  const std::u16string text = mask.Text();
  tvl::ui::TEditMaskText again(maskText);
  again.SetText(text);
  Check(again, literals);
  // A blank typed may come back as the mask's blank character.
  const size_t first = again.FirstPlace();
  const char16_t blank = first < literals.size() ? literals[first] : u' ';
  const auto same = [blank](std::u16string s) {
    for (char16_t& c : s)
      if (c == u' ') c = blank;
    return s;
  };
  if (same(again.Text()) != same(text)) std::abort();
  return 0;
}
