#include "platform/os/Random.h"

#include <atomic>
#include <mutex>
#include <random>

namespace tvl::os {

struct SeededRandom::State {
  std::mutex Mutex;
  std::mt19937 Engine;
};

SeededRandom::SeededRandom(uint32_t Seed) : FState(std::make_unique<State>()) {
  FState->Engine.seed(Seed);
}

SeededRandom::~SeededRandom() = default;

uint32_t SeededRandom::Random(uint32_t Range) {
  uint32_t bits;
  {
    std::lock_guard guard(FState->Mutex);
    bits = static_cast<uint32_t>(FState->Engine());
  }
  return static_cast<uint32_t>((static_cast<uint64_t>(bits) * Range) >> 32);
}

namespace {

RandomSource& DefaultSource() {
  static SeededRandom source(std::random_device{}());
  return source;
}

std::atomic<RandomSource*> gSource{nullptr};  // nullptr: the default source

}  // namespace

RandomSource* SetRandomSource(RandomSource* Source) {
  RandomSource* previous = gSource.exchange(Source);
  return previous != nullptr ? previous : &DefaultSource();
}

uint32_t Random(uint32_t Range) {
  RandomSource* source = gSource.load();
  return (source != nullptr ? *source : DefaultSource()).Random(Range);
}

}  // namespace tvl::os
