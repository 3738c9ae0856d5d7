// The arithmetic and the checks of invoice items and headers, apart from
// the windows: an item's net, VAT, rate and gross from the amounts typed so
// far, whole-number amounts, text dates, and the condition that selects an
// invoice's rows by its key.
//
// Amounts are whole currency units. Products and sums are 64-bit; an amount
// above kMaxAmount (nine digits, the width of the amount boxes and of a
// total) is refused rather than stored cut or wrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::app::partners {

inline constexpr int64_t kMaxAmount = 999999999;
inline constexpr std::u16string_view kTooLarge = u"Túl nagy összeg !!!";

// The six amount boxes of an item, as trimmed texts; empty: not given.
struct TItemTexts {
  std::u16string Quantity, Unit, Net, Rate, Vat, Gross;
};

// What the arithmetic writes back: the boxes it computed (others stay).
struct TItemResult {
  std::optional<int64_t> Net, Rate, Vat, Gross;
  bool TooLarge = false;  // nothing is to be written
};

// The item arithmetic, in this order:
// 1. quantity and unit price given: net := quantity × unit price; go on.
// 2. net and rate given: VAT := round(net × (rate ÷ 100)), gross := net +
//    VAT; stop. A rate given therefore wins over a VAT or gross typed.
// 3. else net and VAT given: rate := round(VAT × 100 ÷ net), gross := net +
//    VAT; stop.
// 4. else net and gross given: rate := round((gross − net) × 100 ÷ net),
//    VAT := gross − net.
// The rate factor, the products with it and the divisions are extended
// precision, rounded half to even. A net of 0 leaves the rate as it is
// instead of dividing by it. A result above kMaxAmount (or a rate above 99,
// the width of its box) makes TooLarge, and nothing is written.
// Raises EConvertError for a given text that is not a whole number.
TItemResult ComputeItem(const TItemTexts& Texts);

// The whole number of a trimmed text; 0 for an empty one. Raises
// EConvertError "'%s' is not a valid integer value" for any other text
// than digits.
int64_t AmountOf(std::u16string_view Trimmed);

// Whether a date box's text passes: the empty mask "    .  .  ", or a day
// of the calendar written yyyy.MM.dd.
bool InvoiceDateOk(std::u16string_view Text);

// "SZALL=" + q(Supplier) + " and SZLASZ=" + q(Number): an invoice's rows.
std::u16string InvoiceCondition(std::u16string_view Supplier, std::u16string_view Number);

}  // namespace tvl::app::partners
