/*
 * Places the controls the service windows share and brackets a batch run. TBatchRun's constructor
 * raises the caller's flag and disables the buttons, and its destructor undoes both. The object
 * must therefore span the whole walk, and the flag and buttons must outlive it.
 */
#include "app/service/ServiceWindow.h"

#include <cmath>

#include "app/service/ResultParts.h"

#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;

TButton& PlaceButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                     int Left, int Top, int Width) {
  TButton& button = Parent.Create<TBitBtn>(Name);
  button.SetCaption(Caption);
  button.SetBounds(Left, Top, Width, 30);
  return button;
}

TProgressLine PlaceProgress(TControl& Group, int Top, int BarWidth) {
  TProgressLine line{&PlaceLabel(Group, u"Label4", u"Elkészült:", 12, Top, 80),
                     &PlaceLabel(Group, u"Label5", u"0%", 96, Top, 48), nullptr};
  line.Label5->SetAlignment(TAlignment::taRightJustify);
  line.Bar = &Group.Create<TProgressBar>(u"ProgressBar1");
  line.Bar->SetBounds(152, Top - 2, BarWidth, 22);
  return line;
}

std::u16string PercentText(int32_t Done, int32_t Whole) {
  // The factor 100.0 makes the product a double, so a large Done cannot overflow; 1 of 8 is 12.5
  // and gives "12%". Whole must not be zero.
  const double percent = std::nearbyint(Done * 100.0 / static_cast<double>(Whole));
  return tvl::db::IntToStr(static_cast<int64_t>(percent)) + u"%";
}

TBatchRun::TBatchRun(tvl::ui::TForm& Form, bool& Running, std::initializer_list<TControl*> Buttons,
                     std::function<void()> AtEnd)
    : FHeld(Form), FRunning(Running), FButtons(Buttons), FAtEnd(std::move(AtEnd)) {
  FRunning = true;
  for (TControl* button : FButtons)
    button->SetEnabled(false);
}

TBatchRun::~TBatchRun() {
  FRunning = false;
  for (TControl* button : FButtons)
    button->SetEnabled(true);
  // Members are destroyed after this body, so input is still held while FAtEnd runs. An exception
  // leaving a destructor during unwinding would end the program.
  if (FAtEnd) {
    try {
      FAtEnd();
    } catch (...) {
      // The run's own failure is the one reported.
    }
  }
}

}  // namespace tvl::app::service
