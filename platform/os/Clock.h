// The millisecond tick and sleeps, through one process-wide clock that tests
// may replace so that waiting and time-outs run on a clock they control; and
// the local date and time, through a source that tests may replace in the
// same way.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/ScopedSource.h"

namespace tvl::os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed point, as a 32-bit count that wraps (after
  // about 49.7 days); differences taken in uint32_t stay right across a wrap.
  virtual uint32_t TickCount() = 0;
  // Suspends the calling thread for about Milliseconds (0 yields).
  virtual void Sleep(uint32_t Milliseconds) = 0;
};

// The system's clock: milliseconds since the system started, plus Offset
// (which lets a test watch the count wrap without waiting 49 days).
class SystemClock : public Clock {
 public:
  explicit constexpr SystemClock(uint32_t Offset = 0) : FOffset(Offset) {}
  uint32_t TickCount() override;
  void Sleep(uint32_t Milliseconds) override;

 private:
  uint32_t FOffset;
};

// A clock that moves only when told to; Sleep advances it and returns at
// once. Safe to use from several threads.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint32_t Start = 0) : FTick(Start) {}
  uint32_t TickCount() override { return FTick.load(); }
  void Sleep(uint32_t Milliseconds) override { FTick.fetch_add(Milliseconds); }
  void SetTickCount(uint32_t Value) { FTick.store(Value); }
  void Advance(uint32_t Milliseconds) { FTick.fetch_add(Milliseconds); }

 private:
  std::atomic<uint32_t> FTick;
};

// Installs AClock for the whole process (nullptr: the system clock again) and
// returns the clock it replaces. requires: AClock outlives its use.
Clock* SetClock(Clock* AClock);

// The current clock's tick count and sleep.
uint32_t GetTickCount();
void Sleep(uint32_t Milliseconds);

// Installs a clock for the lifetime of the object.
using ScopedClock = ScopedSource<Clock, SetClock>;

// The local date and time as a platform date-time: days since 1899-12-30,
// the fraction the time of day.
class DateTimeSource {
 public:
  virtual ~DateTimeSource() = default;
  virtual double Now() = 0;
};

// A date-time that stays where it is set. Safe from several threads.
class FixedDateTime : public DateTimeSource {
 public:
  explicit FixedDateTime(double Value) : FValue(Value) {}
  double Now() override { return FValue.load(); }
  void SetNow(double Value) { FValue.store(Value); }

 private:
  std::atomic<double> FValue;
};

// Installs Source for the whole process (nullptr: the system's local time)
// and returns the one it replaces. requires: Source outlives its use.
DateTimeSource* SetDateTimeSource(DateTimeSource* Source);

// The current local date and time from the installed source.
double Now();

// Installs a date-time source for the lifetime of the object.
using ScopedDateTimeSource = ScopedSource<DateTimeSource, SetDateTimeSource>;

}  // namespace tvl::os
