// Browsing stored results without changing them, for each kind a twin of
// three windows on the data module's shared header and item tables:
//
// - the record form (TForm163 / TForm124): the header's controls, its items,
//   the counts, the filter dialog, the motor overview on a double click of
//   the number and the print of the shown result on one page;
// - the grid (TForm166 / TForm127): the headers in a grid over the items,
//   switching to the record form;
// - the search (TForm169 / TForm128): the nearest registration number on
//   every change of the edit, the record form on the chosen row.
//
// The one-result print copies the header and its items into private copies
// of the print tables, so no other window's rows (the entry windows' work
// rows) and no other workstation's print are touched.
#pragma once

#include "platform/ui/Forms.h"

namespace tvl::ui {
class TButton;
class TControl;
}  // namespace tvl::ui

namespace tvl::app::service {

struct TResultKind;

// A button of the browsing windows' top row: a glyph-only speed button
// when Caption is empty, else a captioned one.
tvl::ui::TButton& PlaceViewButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                                  std::u16string_view Caption, std::u16string_view Hint, int Left,
                                  int Top, int Width);

tvl::ui::TForm& MakeResultRecordView(const TResultKind& Kind);
tvl::ui::TForm& MakeResultGridView(const TResultKind& Kind);
tvl::ui::TForm& MakeResultSearch(const TResultKind& Kind);

// The class names of the three windows of Kind.
struct TResultViewNames {
  std::u16string_view Record, Grid, Search, Filter;
};
const TResultViewNames& ResultViewNames(const TResultKind& Kind);

}  // namespace tvl::app::service
