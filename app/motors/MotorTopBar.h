// The top bar the motor overview and the motor grid share: the navigator
// DBNavigator1 on dsr_Motor (first, prior, next, last and a refresh of the
// motor and both coil tables), the filter button SpeedButton1 opening the
// motor filter, the window's own SpeedButton2, the count title Label1 over
// the count Label2 and "Befejezés" (BitBtn1).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::ui {
class TControl;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app {

struct TMotorTopBar {
  std::u16string_view FilterHint;
  std::u16string_view ButtonCaption, ButtonHint;
  std::u16string_view CountTitle;
};

// The ten "short|long" hints of a motor navigator (first .. last, refresh).
const std::vector<std::u16string>& MotorNavigatorHints();

// Builds the bar on Panel and returns its count label. WriteCount runs after
// a refresh and after the filter closes; ButtonClick is SpeedButton2's.
tvl::ui::TLabel& BuildMotorTopBar(tvl::ui::TControl& Panel, const TMotorTopBar& Bar,
                                  std::function<void()> ButtonClick,
                                  std::function<void()> WriteCount);

}  // namespace tvl::app
