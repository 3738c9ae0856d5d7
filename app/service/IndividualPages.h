// The window frame of the one-motor service windows (individual planning
// and scrapping): the motor register's seven read-only pages of the current
// motor (app/motors/MotorPages.h) under a top panel.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TLabel;
}

namespace tvl::app {
class TMotorPageSet;
}

namespace tvl::app::service {

// A window of one motor at a time: a top panel with the motor navigator
// (DBNavigator1 on dsr_Motor, the Buttons given), the record count
// ("Tárolt rekordok száma" over Label2, at CountLeft) and "Befejezés"; the
// pages below it.
class TOneMotorForm : public tvl::ui::TForm {
 public:
  TOneMotorForm(std::u16string_view Name, std::u16string_view Caption, tvl::ui::TButtonSet Buttons,
                int CountLeft);
  ~TOneMotorForm() override;

 protected:
  // Writes the record counts of the motor (Label2) and, with Coils, of its
  // coil tables (Label78, Label100).
  void WriteCounts(bool Coils);
  void ShowFirstPage();

  tvl::ui::TControl* FTop = nullptr;
  tvl::ui::TDBNavigator* FNavigator = nullptr;
  tvl::ui::TLabel* FLabel2 = nullptr;
  std::unique_ptr<TMotorPageSet> FPages;
};

}  // namespace tvl::app::service
