// Grids whose columns the user shows and hides through the grid's
// right-click menu: one check item per column, in column order, with
// separator lines between groups. The n-th item that is no separator
// governs the n-th column; a hidden column keeps its place. Ticks and
// visibility live as long as the window.
#pragma once

#include <span>
#include <string_view>

namespace tvl::ui {
class TDBGrid;
class TPopupMenu;
}  // namespace tvl::ui

namespace tvl::app {

struct TChooserColumn {
  std::u16string_view Field;
  std::u16string_view Title;        // empty: the data model's label of the field
  std::u16string_view MenuCaption;  // empty: the title
  std::u16string_view ItemName;     // the menu item's name
  bool Centred = false;
  bool SeparatorAfter = false;
};

// Gives Grid one column per row of Columns (Width pixels each) and makes
// its pop-up menu PopupName on the grid's form, every item ticked. A column
// without a title of its own takes its field's label in the data model's
// Table.
tvl::ui::TPopupMenu& BuildColumnChooser(tvl::ui::TDBGrid& Grid, std::u16string_view PopupName,
                                        std::span<const TChooserColumn> Columns, int Width,
                                        std::u16string_view Table = {});

}  // namespace tvl::app
