// The motor deletion window TForm14 (" Motor adatok törlése:"): the seven
// motor pages read-only on the current motor, and a navigator whose delete
// button removes the motor with its coil rows (the data module asks and
// cascades).
#pragma once

#include "app/motors/MotorRecordPages.h"

namespace tvl::app {

class TForm14 : public TMotorRecordForm {
 public:
  TForm14();

 private:
  void ShowCounts();
  void BeforeAction(tvl::ui::TNavigateBtn Button);
};

// Puts the modification, renumbering and deletion windows into the
// program's registry of windows.
void RegisterMotorChangeForms();

}  // namespace tvl::app
