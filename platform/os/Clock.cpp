#include "platform/os/Clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace tvl::os {

namespace {

// Holds a T that is never destroyed: the clock and the date are read until
// the last static destructor has run.
template <typename T>
union TNeverDestroyed {
  constexpr TNeverDestroyed() : Value() {}
  ~TNeverDestroyed() {}
  T Value;
};

TNeverDestroyed<SystemClock> gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock.Value};

// Day 0 of the platform's date-time is 1899-12-30; 1970-01-01 is day 25569.
constexpr int64_t kUnixEpochDay = 25569;
constexpr int64_t kSecondsPerDay = 86400;

class SystemDateTime : public DateTimeSource {
 public:
  double Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    ::localtime_r(&ts.tv_sec, &local);
    // Local seconds since the epoch; the offset carries summer time.
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff;
    int64_t day = seconds / kSecondsPerDay;
    int64_t second = seconds % kSecondsPerDay;
    if (second < 0) {
      second += kSecondsPerDay;
      --day;
    }
    // Whole milliseconds, as the original clock gives them.
    const int64_t ms = second * 1000 + ts.tv_nsec / 1000000;
    return static_cast<double>(day + kUnixEpochDay) +
           static_cast<double>(ms) / static_cast<double>(kSecondsPerDay * 1000);
  }
};

TNeverDestroyed<SystemDateTime> gSystemDateTime;
std::atomic<DateTimeSource*> gDateTime{&gSystemDateTime.Value};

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
  return gClock.exchange(AClock != nullptr ? AClock : &gSystemClock.Value);
}

uint32_t GetTickCount() {
  return gClock.load()->TickCount();
}

void Sleep(uint32_t Milliseconds) {
  gClock.load()->Sleep(Milliseconds);
}

DateTimeSource* SetDateTimeSource(DateTimeSource* Source) {
  return gDateTime.exchange(Source != nullptr ? Source : &gSystemDateTime.Value);
}

double Now() {
  return gDateTime.load()->Now();
}

}  // namespace tvl::os
