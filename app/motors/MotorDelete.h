// The motor deletion window TForm14 (" Motor adatok törlése:"): the seven
// motor pages read-only on the current motor, and a navigator whose delete
// button removes the motor with its coil rows (the data module asks and
// cascades).
#pragma once

#include <memory>
#include <string_view>

#include "app/shell/FormRegistry.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TLabel;
enum class TNavigateBtn;
}  // namespace tvl::ui

namespace tvl::app {

class TMotorRecordPages;

class TForm14 : public tvl::ui::TForm, public ICountLabels {
 public:
  TForm14();
  ~TForm14() override;

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override;

  // The control named Name.
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FindControl(Name));
  }

 private:
  tvl::ui::TControl* FindControl(std::u16string_view Name) const;
  void ShowCounts();
  void BeforeAction(tvl::ui::TNavigateBtn Button);

  std::unique_ptr<TMotorRecordPages> FPages;
  tvl::ui::TLabel* FLabel2 = nullptr;
};

// Puts the modification, renumbering and deletion windows into the
// program's registry of windows.
void RegisterMotorChangeForms();

}  // namespace tvl::app
