// What the batch and one-motor service windows share beyond ResultParts.h:
// placing their buttons, the state of a batch run, the percentage text and
// the trimming of typed texts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/ShellUtils.h"
#include "app/shell/WindowParts.h"

namespace tvl::ui {
class TButton;
class TControl;
class TLabel;
class TProgressBar;
}  // namespace tvl::ui

namespace tvl::app::service {

tvl::ui::TButton& PlaceButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                              std::u16string_view Caption, int Left, int Top = 8, int Width = 96);

// The "Elkészült:" line of a batch window's Group at Top: Label4, the
// right-aligned percentage Label5 ("0%") and ProgressBar1, BarWidth wide.
struct TProgressLine {
  tvl::ui::TLabel* Label4;
  tvl::ui::TLabel* Label5;
  tvl::ui::TProgressBar* Bar;
};
TProgressLine PlaceProgress(tvl::ui::TControl& Group, int Top, int BarWidth = 340);

// Done × 100 ÷ Whole rounded to the nearest whole number, halves to the
// even neighbour, followed by "%".
std::u16string PercentText(int32_t Done, int32_t Whole);

// A batch run of Form in progress: the hourglass shows, Buttons are
// disabled, Running is true (the window's close handler refuses while it
// is) and the clerk's clicks and keys meant for Form are dropped: the run
// repaints its progress, and a box ticked meanwhile would change the
// criteria halfway through the walk. When the run ends, however it ends,
// AtEnd runs (its failures swallowed), the buttons come back, the window
// takes input again and the normal cursor shows.
class TBatchRun {
 public:
  TBatchRun(tvl::ui::TForm& Form, bool& Running, std::initializer_list<tvl::ui::TControl*> Buttons,
            std::function<void()> AtEnd = {});
  ~TBatchRun();
  TBatchRun(const TBatchRun&) = delete;
  TBatchRun& operator=(const TBatchRun&) = delete;

 private:
  TBusyCursor FBusy;  // first in, last out: the hourglass outlasts the end handler
  TInputHeld FHeld;
  bool& FRunning;
  std::vector<tvl::ui::TControl*> FButtons;
  std::function<void()> FAtEnd;
};

}  // namespace tvl::app::service
