// The current motor on seven read-only pages (the six data pages with the
// stator and rotor coil groups, and the photo), as the one-motor windows of
// planning and scrapping show it. The pages are built from the motor
// register's own rows (app/motors/MotorPages.h), bound to dsr_Motor and the
// coil data sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TFormBuilder;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app::service {

class TMotorPages {
 public:
  // Builds the page control on Parent (it fills Parent).
  explicit TMotorPages(tvl::ui::TControl& Parent);
  ~TMotorPages();
  TMotorPages(const TMotorPages&) = delete;
  TMotorPages& operator=(const TMotorPages&) = delete;

  // The control bound to a motor field; nullptr for none.
  tvl::ui::TControl* FieldControl(std::u16string_view Field) const;
  void ShowFirstPage();
  // Writes the coil counts into Label78 and Label100.
  void SetCoilCounts(int32_t Stator, int32_t Rotor);
  tvl::ui::TLabel* CountLabel(std::u16string_view Name) const;

 private:
  std::unique_ptr<tvl::ui::TFormBuilder> FBuilder;
  tvl::ui::TLabel* FLabel78 = nullptr;
  tvl::ui::TLabel* FLabel100 = nullptr;
};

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
  // coil tables.
  void WriteCounts(bool Coils);

  tvl::ui::TControl* FTop = nullptr;
  tvl::ui::TDBNavigator* FNavigator = nullptr;
  tvl::ui::TLabel* FLabel2 = nullptr;
  std::unique_ptr<TMotorPages> FPages;
};

}  // namespace tvl::app::service
