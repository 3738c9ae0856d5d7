// The motor overview TForm74 (" Motor adatok áttekintése:"): the current
// motor of tbl_Motor on seven read-only pages with its stator and rotor
// coils, stepping through what the filter and order present, and the data
// sheet of the page on top printed from a private copy of the motor.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/shell/FormRegistry.h"
#include "platform/ui/Forms.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::ui {
class TBitmap;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app {

// Copies the current motor of From into the pending row of To: twelve
// fields as whole numbers (rounded half to even), ten as floating-point
// numbers, three as Boolean values and the other fields as text; MEGJ from
// Remarks, FOTO only when Photo is not empty, SELEJT not at all.
void CopyMotorForSheet(tvl::db::TDataSet& From, tvl::db::TDataSet& To, std::u16string_view Remarks,
                       const tvl::ui::TBitmap& Photo);

class TMotorPageSet;

class TForm74 : public tvl::ui::TForm, public ICountLabels {
 public:
  TForm74();
  ~TForm74() override;

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override;

  // The control named Name, or the data control showing the motor field
  // Name ("NYSZAM").
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FindControl(Name));
  }

 private:
  tvl::ui::TControl* FindControl(std::u16string_view Name) const;
  void BuildTopPanel(tvl::ui::TControl& Panel);
  void FormShow();
  void WriteCount();
  void PrintClick();

  std::unique_ptr<TMotorPageSet> FPages;
  tvl::ui::TLabel* FLabel2 = nullptr;
};

}  // namespace tvl::app
