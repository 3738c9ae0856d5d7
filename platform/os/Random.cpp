#include "platform/os/Random.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>

namespace tvl::os {

namespace {

// 32 random bits reduced to [0, Range) by multiply and shift.
uint32_t ToRange(uint32_t Bits, uint32_t Range) {
  return static_cast<uint32_t>((static_cast<uint64_t>(Bits) * Range) >> 32);
}

}  // namespace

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
  return ToRange(bits, Range);
}

namespace {

// Seeded from the system at start and again in every child of a fork: the
// children of one parent would otherwise draw the same numbers, and so the
// same names for their temporary files.
class ProcessRandom : public RandomSource {
 public:
  ProcessRandom() {
    Seed();
    // A fork while another thread draws would leave the child's lock taken.
    ::pthread_atfork([] { Instance().FMutex.lock(); }, [] { Instance().FMutex.unlock(); },
                     [] {
                       Instance().FMutex.unlock();
                       Instance().Seed();
                     });
  }

  static ProcessRandom& Instance() {
    // Never destroyed: a child forked during shut-down still finds it.
    static ProcessRandom* instance = new ProcessRandom;
    return *instance;
  }

  uint32_t Random(uint32_t Range) override {
    uint32_t bits;
    {
      std::lock_guard guard(FMutex);
      bits = static_cast<uint32_t>(FEngine());
    }
    return ToRange(bits, Range);
  }

 private:
  void Seed() {
    std::random_device device;
    std::seed_seq seed{device(), device(), static_cast<uint32_t>(::getpid())};
    FEngine.seed(seed);
  }

  std::mutex FMutex;
  std::mt19937 FEngine;
};

RandomSource& DefaultSource() {
  return ProcessRandom::Instance();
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
