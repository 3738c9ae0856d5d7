// How often a long run shows its progress. Showing it (captions, the bar,
// their repaints and the window messages waiting) for every row costs more
// than the row's own work on a large table, so a run shows it when a whole
// percent more is done or 50 ms have passed since it last did, whichever
// comes first, and at its end however it ends. A table of a hundred rows
// or fewer is still shown row by row.
#pragma once

#include <cstdint>
#include <functional>

namespace tvl::ui {

class TProgressThrottle {
 public:
  // Shows the progress of Done rows.
  using TShow = std::function<void(int64_t Done)>;
  // Milliseconds, a 32-bit count that may wrap.
  using TTick = std::function<uint32_t()>;
  static constexpr uint32_t kIntervalMs = 50;

  // Total 0 or less (unknown): only the time counts. Tick defaults to the
  // process clock.
  TProgressThrottle(int64_t Total, TShow Show, TTick Tick = {});
  // Shows the last step not shown yet (a failure to show it is swallowed,
  // since the run may be ending on an exception of its own).
  ~TProgressThrottle();
  TProgressThrottle(const TProgressThrottle&) = delete;
  TProgressThrottle& operator=(const TProgressThrottle&) = delete;

  // Done rows are done: shows them when due; true when it did.
  bool Step(int64_t Done);
  // Shows the last step given unless it was shown.
  void Finish();

 private:
  int64_t Percent(int64_t Done) const;
  void Show(int64_t Done);

  int64_t FTotal;
  TShow FShow;
  TTick FTick;
  int64_t FDone = 0;   // the last step given
  int64_t FShown = 0;  // the last step shown
  uint32_t FShownAt;   // when it was shown (the start counts as shown)
};

}  // namespace tvl::ui
