// Pseudo-random numbers through one process-wide source that tests may
// replace with a seeded one to make a run repeatable.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/ScopedSource.h"

namespace tvl::os {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number in [0, Range); 0 when Range is 0. Safe from several threads.
  virtual uint32_t Random(uint32_t Range) = 0;
};

// A source whose sequence is fixed by its seed, the same on every build
// (Mersenne Twister, reduced to the range by multiply and shift).
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(uint32_t Seed);
  ~SeededRandom() override;
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;
  uint32_t Random(uint32_t Range) override;

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// Installs Source for the whole process (nullptr: the default source, seeded
// from the system at start and again in each child of a fork) and returns
// the one it replaces.
// requires: Source outlives its use.
RandomSource* SetRandomSource(RandomSource* Source);

// A number in [0, Range) from the current source; 0 when Range is 0.
uint32_t Random(uint32_t Range);

// Installs a source for the lifetime of the object.
using ScopedRandomSource = ScopedSource<RandomSource, SetRandomSource>;

}  // namespace tvl::os
