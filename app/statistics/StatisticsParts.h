// Pieces the statistics windows share: placing their labels and buttons,
// reading a column's text as a whole number, and handing one row over to
// the share-of-the-whole pie TForm178.
//
// Used on the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/ShellUtils.h"

namespace tvl::ui {
class TButton;
class TControl;
class TForm;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app::statistics {

tvl::ui::TLabel& PlaceLabel(tvl::ui::TControl& Parent, std::u16string_view Name,
                            std::u16string_view Caption, int Left, int Top, int Width);
tvl::ui::TButton& PlaceButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                              std::u16string_view Caption, std::u16string_view Hint, int Left,
                              int Top, int Width);
// "Befejezés", closing Form.
tvl::ui::TButton& CloseButton(tvl::ui::TForm& Form, int Left, int Top);

// The button of Buttons named Name; std::out_of_range when none is.
tvl::ui::TButton& NamedButton(std::span<tvl::ui::TButton* const> Buttons, std::u16string_view Name);

// A column's text as a whole number; a blank text adds nothing. Any other
// text that is no whole number raises EConvertError.
int64_t WholeOf(std::u16string_view Text);

// What one row hands to the pie, and the texts that name it there.
struct TShareOpening {
  std::u16string_view PieLabel1;   // Label1
  std::u16string_view Dcsz;        // v_dcsz
  std::u16string_view SliceLabel;  // the first slice
  std::u16string_view Measure;     // Label7
  std::u16string_view PieTitle;    // v_t_elof and the chart's title
  std::u16string_view AmountStem;  // v_t_bar, v_t_ar, v_t_ert begin with it
  bool Amounts = false;
  std::u16string Key;               // Label4
  std::u16string CountText;         // Label5
  std::array<int64_t, 4> Row{};     // count, net, VAT, gross
  std::array<int64_t, 4> Totals{};  // the same over the whole
};

// Refuses a count total of 0 ("Az eljárás nem hajtható végre !!!"); else
// sets the pie up, shows it modally and puts back the captions and hints
// its amount buttons have for the grouping by price.
void OpenShare(std::u16string_view ShownTotal, const TShareOpening& Opening);

// Gives the category set-up and result windows and the bar chart TForm183
// their factories.
void RegisterCategoryWindows();

}  // namespace tvl::app::statistics
