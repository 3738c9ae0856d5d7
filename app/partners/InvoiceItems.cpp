/*
 * Works out the amounts of an invoice item and checks header dates, on texts and numbers alone,
 * without touching a table or a window. ComputeItem turns the six texts into optional integers
 * through Given and AmountOf, so an empty box stays distinct from a typed 0, and returns just the
 * values it worked out. InvoiceDateOk reads its parts with the same AmountOf, and InvoiceCondition
 * builds the filter text for one invoice's rows.
 */
#include "app/partners/InvoiceItems.h"

#include <cmath>

#include "app/shell/ShellUtils.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app::partners {

namespace {

// Nearest integer, halves to the even neighbour: the default rounding mode.
int64_t RoundEven(long double Value) {
  return static_cast<int64_t>(std::nearbyintl(Value));
}

std::optional<int64_t> Given(const std::u16string& Text) {
  if (Text.empty()) return std::nullopt;
  return AmountOf(Text);
}

}  // namespace

int64_t AmountOf(std::u16string_view Trimmed) {
  if (Trimmed.empty()) return 0;
  int64_t value = 0;
  // Eighteen digits stay below 10^18, which int64_t holds, so the loop cannot overflow; a longer
  // text is refused even if it is all digits.
  bool ok = Trimmed.size() <= 18;
  for (char16_t c : Trimmed) {
    if (c < u'0' || c > u'9') ok = false;
    if (ok) value = value * 10 + (c - u'0');
  }
  if (!ok)
    throw tvl::db::EConvertError(u"'" + std::u16string(Trimmed) +
                                 u"' is not a valid integer value");
  return value;
}

TItemResult ComputeItem(const TItemTexts& Texts) {
  TItemResult result;
  const std::optional<int64_t> quantity = Given(Texts.Quantity);
  const std::optional<int64_t> unit = Given(Texts.Unit);
  std::optional<int64_t> net = Given(Texts.Net);
  const std::optional<int64_t> rate = Given(Texts.Rate);
  const std::optional<int64_t> vat = Given(Texts.Vat);
  const std::optional<int64_t> gross = Given(Texts.Gross);
  // Starts from a fresh result, so a Net already set is not handed back beside TooLarge.
  const auto refuse = [] {
    TItemResult tooLarge;
    tooLarge.TooLarge = true;
    return tooLarge;
  };
  if (quantity && unit) {
    // Both have at most nine digits: the product fits in 64 bits.
    net = *quantity * *unit;
    if (*net > kMaxAmount) return refuse();
    result.Net = net;
  }
  if (!net) return result;
  if (rate) {
    // Net 50 at rate 25 gives 12.5, which rounds to the even 12, so gross is 62.
    const int64_t v =
        RoundEven(static_cast<long double>(*net) * (static_cast<long double>(*rate) / 100.0L));
    result.Vat = v;
    result.Gross = *net + v;
  } else if (vat) {
    if (*net != 0) result.Rate = RoundEven(static_cast<long double>(*vat * 100) / *net);
    result.Gross = *net + *vat;
  } else if (gross) {
    // Net 1000 and gross 1270 give rate 27 and VAT 270.
    if (*net != 0) result.Rate = RoundEven(static_cast<long double>((*gross - *net) * 100) / *net);
    result.Vat = *gross - *net;
  }
  // A gross typed below the net ends here, because its VAT comes out negative.
  for (const std::optional<int64_t>& amount : {result.Vat, result.Gross})
    if (amount && (*amount > kMaxAmount || *amount < 0)) return refuse();
  if (result.Rate && (*result.Rate > 99 || *result.Rate < 0)) return refuse();
  return result;
}

bool InvoiceDateOk(std::u16string_view Text) {
  if (Text == u"    .  .  ") return true;
  if (Text.size() != 10 || Text[4] != u'.' || Text[7] != u'.') return false;
  // Must come before the parts are read: AmountOf would raise on a non-digit, where this check
  // answers false.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (Text[i] < u'0' || Text[i] > u'9') return false;
  const auto part = [&](size_t From, size_t Count) {
    return static_cast<int>(AmountOf(Text.substr(From, Count)));
  };
  const int year = part(0, 4);
  const int month = part(5, 2);
  const int day = part(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 2024.02.29 passes as 28 + 1 days; 1900.02.29 fails, 1900 being divisible by 100 but not by
  // 400.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::u16string InvoiceCondition(std::u16string_view Supplier, std::u16string_view Number) {
  return u"SZALL=" + q(Supplier) + u" and SZLASZ=" + q(Number);
}

}  // namespace tvl::app::partners
