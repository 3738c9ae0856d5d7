// The six data pages of a motor as rows: where each control stands, its
// label, kind, name, the field it fills, its limit or mask, its check and
// the message of a failed check. The entry window builds its controls from
// these rows; the other motor windows show the same pages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tvl::app {

enum class TMotorEntry : uint8_t {
  meEdit,    // text, Limit characters at most
  meMask,    // masked edit with Mask
  meLookup,  // lookup list of Mask, "Table.FIELD"
  meCombo,   // editable list of the items in Mask, separated by "|"
  meCheck,   // check box, the caption as its text
  meMemo,
  mePhoto
};

enum class TMotorCheck : uint8_t {
  mcNone,
  mcRequired,
  mcDigits,         // whole number, 0 when empty
  mcDigitsComma,    // number with the decimal comma, 0 when empty
  mcDate,           // text date, stored empty when blank
  mcDateKeepBlank,  // text date, stored as shown also when blank
  mcState           // one of "0" .. "9" or empty
};

struct TMotorField {
  std::u16string_view Page;
  std::u16string_view Caption;
  TMotorEntry Entry;
  std::u16string_view Name;
  std::u16string_view Field;
  int Limit;
  std::u16string_view Mask;
  TMotorCheck Check;
  std::u16string_view Message;
};

// The rows of the six data pages and the photo, in the order the motor
// fields are stored.
std::span<const TMotorField> MotorFields();

}  // namespace tvl::app
