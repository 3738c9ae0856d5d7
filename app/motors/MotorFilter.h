// The motor filter TForm59 (" Motor adatok szűrése:"): five rows composed
// over the 109 motor field labels into the condition of tbl_Motor; after
// "Beállít" the record counts of the motor overview and grid follow.
#pragma once

#include <span>

#include "app/shell/FilterComposer.h"

namespace tvl::app {

// The field labels of the motor filter, in the order of the field combos;
// the motor grid's columns follow the first 108.
std::span<const TFilterLabel> MotorFilterLabels();

class TForm59 : public TFilterForm {
 public:
  TForm59();
};

}  // namespace tvl::app
