// Registration numbers proposed from a motor's own data: the first letter
// of the manufacturer, the phases, the voltage, the power and the speed,
// "-" and random digits 0 to 8 up to 20 characters, drawn again while a
// stored motor carries the candidate.
#pragma once

#include <optional>
#include <string>

namespace tvl::app {

// The five texts the generator reads, as the window shows them.
struct TNumberInputs {
  std::u16string Maker, Phases, Voltage, Power, Speed;
};

// What a window offers to a generator run elsewhere (the motor modification
// window to the renumbering window).
class INumberInputs {
 public:
  virtual ~INumberInputs() = default;
  virtual TNumberInputs GeneratorInputs() = 0;
};

// Candidates tried before the generator gives up.
inline constexpr int kMaxNumberDraws = 1000;

// The proposal, or nothing after the message of the first failed check.
// CheckCharacters adds the entry window's digit checks; without them a
// text that is no number raises EConvertError. The motor table is left on
// the index NYSZAM and on the row it was on.
std::optional<std::u16string> GenerateRegNumber(const TNumberInputs& Inputs, bool CheckCharacters);

}  // namespace tvl::app
