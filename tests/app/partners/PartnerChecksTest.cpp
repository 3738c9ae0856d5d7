// The tax-number and bank-account checks on a table of texts.
#include <gtest/gtest.h>

#include <string>

#include "app/partners/PartnerChecks.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl_test {
namespace {

using namespace tvl::app::partners;
using tvl::ui::test::Utf8;

// Feeds texts to the tax-number and bank-account checks and compares the outcome, which is an
// empty optional for a pass or the message to show. The rows of kCases cover the entry variants,
// which get the text of an input mask with blanks in unfilled places, and the edit variants, which
// get free text and also judge its layout. Show turns results into readable text for the
// comparison, and a second test calls the check-digit rule directly.
struct TCase {
  TCheckResult (*Check)(std::u16string_view);
  const char* CheckName;
  std::u16string_view Text;
  TCheckResult Expected;
};

// Writing the function once gives both its address and, through #check, its name for the failure
// message, so the two cannot drift apart.
#define CASE(check, text, expected) \
  { &check, #check, text, expected }

// The digits are chosen by the check-digit rule. The first eight digits of an account are one
// unit: 1234567 needs 6, so 12345676 passes and 12345677 fails. The rest is the other unit, of 8
// or 16 digits: seven ones give 39 and fifteen ones give 79, and both need the digit 1. That is
// why groups of ones pass in either length and a final 2 fails.
const TCase kCases[] = {
    // The published example and its neighbour.
    CASE(CheckTaxNumberOnEntry, u"12345676-1-23", std::nullopt),
    CASE(CheckTaxNumberOnEntry, u"12345677-1-23", kBadTaxNumber),
    CASE(CheckTaxNumberOnEdit, u"12345676-1-23", std::nullopt),
    CASE(CheckTaxNumberOnEdit, u"12345677-1-23", kBadTaxNumber),
    // A weighted sum ending in 0 needs the check digit 0.
    CASE(CheckTaxNumberOnEntry, u"00000000-0-00", std::nullopt),
    CASE(CheckTaxNumberOnEntry, u"00000001-0-00", kBadTaxNumber),
    CASE(CheckTaxNumberOnEdit, u"00000000-0-00", std::nullopt),
    CASE(CheckTaxNumberOnEdit, u"00000001-0-00", kBadTaxNumber),
    // An untouched mask passes; a partly filled one does not.
    CASE(CheckTaxNumberOnEntry, u"        - -  ", std::nullopt),
    CASE(CheckTaxNumberOnEntry, u"12345676-1- 3", kBadTaxNumber),
    CASE(CheckTaxNumberOnEntry, u"1234567 -1-23", kBadTaxNumber),
    // Free text: layout first, characters after the thirteenth ignored.
    CASE(CheckTaxNumberOnEdit, u"", kBadTaxNumberLayout),
    CASE(CheckTaxNumberOnEdit, u"12345676-1-2", kBadTaxNumberLayout),
    CASE(CheckTaxNumberOnEdit, u"12345676/1-23", kBadTaxNumberLayout),
    CASE(CheckTaxNumberOnEdit, u"12345676-1-2x", kBadTaxNumberLayout),
    CASE(CheckTaxNumberOnEdit, u"12345676-1-23 és még", std::nullopt),
    CASE(CheckTaxNumberOnEdit, u"12345677-1-23xyz", kBadTaxNumber),

    // Accounts in the mask: untouched, 16 and 24 digits, partial groups.
    CASE(CheckBankAccountOnEntry, u"        -        -        ", std::nullopt),
    CASE(CheckBankAccountOnEntry, u"12345676-11111111-        ", std::nullopt),
    CASE(CheckBankAccountOnEntry, u"11111111-11111111-11111111", std::nullopt),
    CASE(CheckBankAccountOnEntry, u"12345676-11111111-1111    ", kBadBankAccount),
    CASE(CheckBankAccountOnEntry, u"12345676-1111111 -        ", kBadBankAccount),
    CASE(CheckBankAccountOnEntry, u"12345677-11111111-        ", kBadBankAccount),
    CASE(CheckBankAccountOnEntry, u"12345676-11111112-        ", kBadBankAccount),
    CASE(CheckBankAccountOnEntry, u"11111111-11111111-11111112", kBadBankAccount),
    // Free text: a 16-digit account bare, with its hyphen, with the blanks.
    CASE(CheckBankAccountOnEdit, u"12345676-11111111", std::nullopt),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111-", std::nullopt),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111-        ", std::nullopt),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111-11111111", std::nullopt),
    CASE(CheckBankAccountOnEdit, u"11111111-11111111-11111111", std::nullopt),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111/11111111", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111 1", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111-1111", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111-1111    ", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345676-11111111   ", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345676-1111111", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"12345677-11111111", kBadBankAccount),
    CASE(CheckBankAccountOnEdit, u"11111111-11111111-11111112", kBadBankAccount),
};

#undef CASE

// Both sides of the comparison go through here, so a failure prints the message text or "passes"
// instead of a raw optional.
std::string Show(const TCheckResult& Result) {
  return Result ? Utf8(*Result) : std::string("passes");
}

TEST(PartnerChecks, EachTextGetsItsOneMessageOrPasses) {
  // EXPECT lets the loop run on, so one run reports each failing row with its check and text.
  for (const TCase& c : kCases)
    EXPECT_EQ(Show(c.Check(c.Text)), Show(c.Expected))
        << c.CheckName << "(\"" << Utf8(c.Text) << "\")";
}

TEST(PartnerChecks, CheckDigitFollowsTheWeightsOverSevenAndFifteenDigits) {
  // Weights 9, 7, 3, 1 in turn give 9+14+9+4+45+42+21 = 144, and the check digit fills this up to
  // the next multiple of ten: 6.
  EXPECT_TRUE(CheckDigitOk(u"1234567", u'6'));  // S = 144
  // 4 is the last digit of the sum itself, the result of forgetting to subtract from ten.
  EXPECT_FALSE(CheckDigitOk(u"1234567", u'4'));
  EXPECT_TRUE(CheckDigitOk(u"0000000", u'0'));
  EXPECT_TRUE(CheckDigitOk(u"111111111111111", u'1'));  // S = 79
  // A character that is not a digit fails, whatever the sum.
  EXPECT_FALSE(CheckDigitOk(u"111111111111111", u'x'));
}

}  // namespace
}  // namespace tvl_test
