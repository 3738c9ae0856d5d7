#include "platform/os/Clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace tvl::os {

namespace {

SystemClock gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock};

}  // namespace

uint32_t SystemClock::TickCount() {
  // CLOCK_BOOTTIME keeps counting while the machine sleeps, as the original
  // tick count does.
  struct timespec ts;
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + FOffset;
}

void SystemClock::Sleep(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    ::sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(Milliseconds / 1000);
  ts.tv_nsec = static_cast<long>(Milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

Clock* SetClock(Clock* AClock) {
  return gClock.exchange(AClock != nullptr ? AClock : &gSystemClock);
}

uint32_t GetTickCount() {
  return gClock.load()->TickCount();
}

void Sleep(uint32_t Milliseconds) {
  gClock.load()->Sleep(Milliseconds);
}

}  // namespace tvl::os
