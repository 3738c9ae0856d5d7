// The checks of Hungarian tax numbers ("99999999-9-99") and bank account
// numbers ("99999999-99999999" or "99999999-99999999-99999999"): their
// layout and the check digits of the first eight digits and of the rest,
// weighted 9, 7, 3, 1 repeating.
//
// The entry checks read the text of a masked box, whose mask admits only
// digits and blanks and fixes the hyphens; an untouched box passes. The
// edit checks read free text and test it character by character.
//
// Each returns nothing when the text passes, or the one message to show.
#pragma once

#include <optional>
#include <string_view>

namespace tvl::app::partners {

using TCheckResult = std::optional<std::u16string_view>;

inline constexpr std::u16string_view kBadTaxNumber = u"Hibás az adószám !!!";
inline constexpr std::u16string_view kBadTaxNumberLayout =
    u"Hibás az adószám !!! (helyes formátum: 99999999-9-99)";
inline constexpr std::u16string_view kBadBankAccount = u"Hibás a bankszámla szám !!!";
// The caption of every check message.
inline constexpr std::u16string_view kCheckCaption = u"Hiba történt:";

// Whether Check is the check digit of Digits (7 or 15 of them).
bool CheckDigitOk(std::u16string_view Digits, char16_t Check);

TCheckResult CheckTaxNumberOnEntry(std::u16string_view Text);
TCheckResult CheckBankAccountOnEntry(std::u16string_view Text);
TCheckResult CheckTaxNumberOnEdit(std::u16string_view Text);
TCheckResult CheckBankAccountOnEdit(std::u16string_view Text);

}  // namespace tvl::app::partners
