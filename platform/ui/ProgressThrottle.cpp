/*
 * Passes row counts on to a display function only when one is due. Step decides, Show records the
 * count and time before calling out, and Finish, also run by the destructor, shows a last count
 * still pending.
 */
#include "platform/ui/ProgressThrottle.h"

#include <utility>

#include "platform/os/Clock.h"

namespace tvl::ui {

TProgressThrottle::TProgressThrottle(int64_t Total, TShow Show, TTick Tick)
    : FTotal(Total),
      FShow(std::move(Show)),
      FTick(Tick ? std::move(Tick) : TTick(tvl::os::GetTickCount)),
      FShownAt(FTick()) {}

TProgressThrottle::~TProgressThrottle() {
  try {
    Finish();
  } catch (...) {
  }
}

int64_t TProgressThrottle::Percent(int64_t Done) const {
  return FTotal > 0 ? Done * 100 / FTotal : 0;
}

void TProgressThrottle::Show(int64_t Done) {
  FShown = Done;
  FShownAt = FTick();
  FShow(Done);
}

bool TProgressThrottle::Step(int64_t Done) {
  FDone = Done;
  // Of 1000 rows, 19 is still 1% and 20 becomes 2%. The unsigned tick difference survives a wrap:
  // from 0xFFFFFFF0 to 0x22 is 50 ms.
  const bool due = (FTotal > 0 && Done >= FTotal) || Percent(Done) != Percent(FShown) ||
                   static_cast<uint32_t>(FTick() - FShownAt) >= kIntervalMs;
  if (due) Show(Done);
  return due;
}

void TProgressThrottle::Finish() {
  if (FDone != FShown) Show(FDone);
}

}  // namespace tvl::ui
