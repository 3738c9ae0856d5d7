// The sort-order window of a register: shows the table's current index and
// sets the one picked among four, for every window browsing the table.
#pragma once

#include <span>
#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::ui {
class TLabel;
class TRadioButton;
}  // namespace tvl::ui

namespace tvl::app {

struct TSortIndex {
  std::u16string_view Index, Caption;
};

struct TSortOrderDesc {
  std::u16string_view Name;     // the form's name, e.g. "Form152"
  std::u16string_view Caption;  // the window's title
  std::u16string_view Table;    // the data module's table
  std::u16string_view CloseHint;
  std::span<const TSortIndex> Indexes;  // four
};

class TSortOrderForm : public tvl::ui::TForm {
 public:
  explicit TSortOrderForm(const TSortOrderDesc& Desc);

 private:
  void FormShow();
  void SetClick();
  const TSortOrderDesc& FDesc;
  tvl::ui::TLabel* FLabel1 = nullptr;
  tvl::ui::TRadioButton* FButtons[4] = {};
};

}  // namespace tvl::app
