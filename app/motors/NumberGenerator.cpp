/*
 * Builds a registration number from five texts in three stages: checks that stop at the first
 * failure, a fixed prefix, and random digits tried against the motor table. Each refusal shows its
 * message and returns nothing, so a caller needn't report it again. The search moves the shared
 * motor table, which is why a bookmark is taken first and used again at the end.
 */
#include "app/motors/NumberGenerator.h"

#include <cmath>
#include <string_view>

#include "app/motors/EntryText.h"
#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Random.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

constexpr size_t kNumberLength = 20;
constexpr std::u16string_view kNoNumber = u"Nyilvántartási szám generálása nem lehetséges - ";

// Returning nullopt lets a failed check show its message and leave the generator in one return
// statement.
std::nullopt_t Refuse(std::u16string_view Text) {
  ExecuteMessageBox(Text, u"Hiba történt:", MB_OK);
  return std::nullopt;
}

int64_t WholeText(std::u16string_view Trimmed) {
  int64_t value = 0;
  if (!tvl::db::TryStrToInt64(Trimmed, value))
    throw tvl::db::EConvertError(
        tvl::db::FormatMessage(u"'%s' is not a valid integer value", {Trimmed}));
  return value;
}

int64_t RoundedPower(std::u16string_view Trimmed, bool Checked) {
  double value = 0;
  if (!tvl::db::TryStrToFloat(Trimmed, value)) {
    // The entry window's masks leave checked texts such as "5," that are
    // still numbers.
    if (!Checked)
      throw tvl::db::EConvertError(
          tvl::db::FormatMessage(u"'%s' is not a valid floating point value", {Trimmed}));
    value = DecimalOf(Trimmed);
  }
  // The limit lies just under the largest int64_t, about 9.22e18, so rounding can't overflow.
  // Written as a negated "less than", the test also catches NaN, for which every comparison is
  // false.
  if (!(std::fabs(value) < 9.0e18))
    throw tvl::db::EConvertError(
        tvl::db::FormatMessage(u"'%s' is not a valid integer value", {Trimmed}));
  return tvl::db::Round(value);
}

}  // namespace

std::optional<std::u16string> GenerateRegNumber(const TNumberInputs& Inputs, bool CheckCharacters) {
  TBusyCursor busy;
  const std::u16string_view maker = Trimmed(Inputs.Maker);
  const std::u16string_view phases = Trimmed(Inputs.Phases);
  const std::u16string_view voltage = Trimmed(Inputs.Voltage);
  const std::u16string_view power = Trimmed(Inputs.Power);
  const std::u16string_view speed = Trimmed(Inputs.Speed);
  const auto missing = [](std::u16string_view What) {
    return Refuse(std::u16string(kNoNumber) + std::u16string(What) + u" nincs megadva !!!");
  };
  if (maker.empty()) return missing(u"Gyártó");
  if (phases.empty()) return missing(u"Fázis szám");
  if (voltage.empty()) return missing(u"Feszültség");
  // An entry mask with nothing typed in it can leave a lone comma, which counts as missing here
  // and for the speed.
  if (power.empty() || power == u",") return missing(u"Teljesítmény");
  if (speed.empty() || speed == u",") return missing(u"Fordulatszám");
  if (CheckCharacters) {
    if (!AllDigits(phases, false)) return Refuse(u"Hibás a fázis szám adat !!!");
    if (!AllDigits(voltage, false)) return Refuse(u"Hibás a feszültség adat !!!");
    if (!AllDigits(power, true)) return Refuse(u"Hibás a teljesítmény adat !!!");
    if (!AllDigits(speed, false)) return Refuse(u"Hibás a fordulatszám adat !!!");
  }
  // Maker "Minta", 3 phases, 400, 11 and 1450 give "M3400111450", then "-" and eight random
  // digits. The phases are joined as typed, while the other three pass through a number and so
  // lose any leading zeros.
  std::u16string prefix(maker.substr(0, 1));
  prefix += phases;
  prefix += tvl::db::IntToStr(WholeText(voltage));
  prefix += tvl::db::IntToStr(RoundedPower(power, CheckCharacters));
  prefix += tvl::db::IntToStr(WholeText(speed));
  // The column holds 20 characters: a longer number would be looked up
  // whole but stored cut, and could then meet a stored one.
  if (prefix.size() > kNumberLength) prefix.resize(kNumberLength);
  // A prefix of 19 characters becomes 20 with the dash and gets a single look-up without random
  // digits. One of 18 leaves room for one digit, so its 1000 draws share just nine candidates.
  if (prefix.size() < kNumberLength) prefix += u'-';
  // A prefix that fills the number leaves nothing to draw again.
  const int draws = prefix.size() < kNumberLength ? kMaxNumberDraws : 1;

  auto& motor = DataModule2()->tbl(u"Motor");
  // The look-ups move the table; the window goes on showing its own motor.
  tvl::db::TBookmark mark;
  if (motor.Active() && !motor.IsEmpty()) mark = motor.GetBookmark();
  // Set only after a hit, since a miss is taken to leave the table on its row. The bookmark stays
  // empty for a closed or empty table, and back() then does nothing.
  bool moved = false;
  const auto back = [&] {
    if (moved && !mark.empty() && motor.BookmarkValid(mark)) motor.GotoBookmark(mark);
  };
  for (int draw = 0; draw < draws; ++draw) {
    std::u16string candidate = prefix;
    while (candidate.size() < kNumberLength)
      candidate += static_cast<char16_t>(u'0' + tvl::os::Random(9));
    bool found = false;
    try {
      motor.SetIndexName(u"NYSZAM");
      found = FindKeyInAllRows(motor, candidate);
    } catch (const std::exception&) {
      ExecuteMessageBox(u"Hiba történt !!!", u"Motor adatok keresése:", MB_OK);
      return candidate;
    }
    if (!found) {
      back();
      return candidate;
    }
    moved = true;
  }
  back();
  return Refuse(std::u16string(kNoNumber) + u"nincs szabad szám !!!");
}

}  // namespace tvl::app
