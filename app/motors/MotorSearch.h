// The motor searches and sort order on tbl_Motor: TForm73 finds the
// registration number as it is typed and opens the overview; TForm158 does
// the same search and hands the number over to the inspection or
// maintenance window underneath; TForm152 picks one of the motor table's
// four indexes for every window that browses motors.
#pragma once

#include <string_view>

#include "app/shell/SortOrderForm.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TEdit;
}  // namespace tvl::ui

namespace tvl::app {

class TMotorSearchForm : public tvl::ui::TForm {
 public:
  // HandOver: the search list's "Átadás" in place of "Megtekint" and the
  // navigator.
  TMotorSearchForm(std::u16string_view Name, bool HandOver);

 private:
  void Search();
  void HandOverClick();
  tvl::ui::TEdit* FEdit1 = nullptr;
};

class TForm73 : public TMotorSearchForm {
 public:
  TForm73() : TMotorSearchForm(u"Form73", false) {}
};

class TForm158 : public TMotorSearchForm {
 public:
  TForm158() : TMotorSearchForm(u"Form158", true) {}
};

class TForm152 : public TSortOrderForm {
 public:
  TForm152();
};

}  // namespace tvl::app
