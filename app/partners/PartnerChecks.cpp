#include "app/partners/PartnerChecks.h"

#include <string>

#include "app/shell/ShellUtils.h"

namespace tvl::app::partners {

namespace {

bool IsDigit(char16_t C) {
  return C >= u'0' && C <= u'9';
}

// The character at 1-based Position, or 0 beyond the end.
char16_t At(std::u16string_view Text, size_t Position) {
  return Position <= Text.size() ? Text[Position - 1] : char16_t(0);
}

// The digits at 1-based positions [First, Last] as one run; empty when any
// of them is no digit.
std::u16string DigitsAt(std::u16string_view Text, size_t First, size_t Last) {
  std::u16string digits;
  for (size_t p = First; p <= Last; ++p) {
    const char16_t c = At(Text, p);
    if (!IsDigit(c)) return {};
    digits += c;
  }
  return digits;
}

// The check digits of an account whose layout is known: the first group,
// then the 16-digit second group or the 24-digit rest.
bool AccountDigitsOk(std::u16string_view Text, bool Long) {
  const std::u16string first = DigitsAt(Text, 1, 8);
  if (first.empty() || !CheckDigitOk(std::u16string_view(first).substr(0, 7), first[7]))
    return false;
  std::u16string rest = DigitsAt(Text, 10, 17);
  if (Long) {
    const std::u16string third = DigitsAt(Text, 19, 26);
    if (rest.empty() || third.empty()) return false;
    rest += third;
  }
  if (rest.empty()) return false;
  return CheckDigitOk(std::u16string_view(rest).substr(0, rest.size() - 1), rest.back());
}

bool TaxDigitsOk(std::u16string_view Text) {
  const std::u16string digits = DigitsAt(Text, 1, 8);
  return !digits.empty() && CheckDigitOk(std::u16string_view(digits).substr(0, 7), digits[7]);
}

// Blanks among the 1-based positions [First, Last]; a position beyond the
// end counts as blank, as an unfilled mask place would.
int BlanksAt(std::u16string_view Text, size_t First, size_t Last) {
  int blanks = 0;
  for (size_t p = First; p <= Last; ++p)
    if (p > Text.size() || Text[p - 1] == u' ') ++blanks;
  return blanks;
}

}  // namespace

bool CheckDigitOk(std::u16string_view Digits, char16_t Check) {
  static constexpr int kWeights[] = {9, 7, 3, 1};
  if (!IsDigit(Check)) return false;
  int sum = 0;
  for (size_t i = 0; i < Digits.size(); ++i) {
    if (!IsDigit(Digits[i])) return false;
    sum += (Digits[i] - u'0') * kWeights[i % 4];
  }
  return Check - u'0' == (10 - sum % 10) % 10;
}

TCheckResult CheckTaxNumberOnEntry(std::u16string_view Text) {
  if (Trim(Text) == u"- -") return std::nullopt;
  if (BlanksAt(Text, 1, 13) > 0 || !TaxDigitsOk(Text)) return kBadTaxNumber;
  return std::nullopt;
}

TCheckResult CheckBankAccountOnEntry(std::u16string_view Text) {
  if (Trim(Text) == u"-        -") return std::nullopt;
  const int third = BlanksAt(Text, 19, 26);
  if (BlanksAt(Text, 1, 8) > 0 || BlanksAt(Text, 10, 17) > 0 || (third > 0 && third < 8))
    return kBadBankAccount;
  if (!AccountDigitsOk(Text, third == 0)) return kBadBankAccount;
  return std::nullopt;
}

TCheckResult CheckTaxNumberOnEdit(std::u16string_view Text) {
  if (DigitsAt(Text, 1, 8).empty() || !IsDigit(At(Text, 10)) || DigitsAt(Text, 12, 13).empty() ||
      At(Text, 9) != u'-' || At(Text, 11) != u'-')
    return kBadTaxNumberLayout;
  if (!TaxDigitsOk(Text)) return kBadTaxNumber;
  return std::nullopt;
}

TCheckResult CheckBankAccountOnEdit(std::u16string_view Text) {
  if (DigitsAt(Text, 1, 8).empty() || At(Text, 9) != u'-' || DigitsAt(Text, 10, 17).empty())
    return kBadBankAccount;
  const std::u16string_view tail = Text.size() > 17 ? Text.substr(17, 9) : std::u16string_view();
  const size_t rest = Trim(tail).size();
  if (rest == 1 && At(Text, 18) != u'-') return kBadBankAccount;
  if (rest >= 2 && (At(Text, 18) != u'-' || DigitsAt(Text, 19, 26).empty())) return kBadBankAccount;
  const std::u16string_view third = Text.size() > 18 ? Text.substr(18, 8) : std::u16string_view();
  int blanks = 0;
  for (char16_t c : third)
    if (c == u' ') ++blanks;
  if (blanks > 0 && blanks < 8) return kBadBankAccount;
  if (!AccountDigitsOk(Text, !Trim(third).empty())) return kBadBankAccount;
  return std::nullopt;
}

}  // namespace tvl::app::partners
