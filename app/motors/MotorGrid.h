// The motor grid TForm111 (" Motor adatok áttekintése - Táblázatos:"): the
// motors under the current filter and order in one grid, the stator and
// rotor coils of the current motor in two more, every column shown or
// hidden through its grid's right-click menu for the rest of the run.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/shell/ColumnChooser.h"
#include "app/shell/FormRegistry.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TLabel;
}

namespace tvl::app {

// The motor grid's columns: the first 108 filter labels' fields.
std::span<const TChooserColumn> MotorGridColumns();

class TForm111 : public tvl::ui::TForm, public ICountLabels {
 public:
  TForm111();
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override;

 private:
  void WriteCount();
  tvl::ui::TLabel* FLabel2 = nullptr;
};

}  // namespace tvl::app
