// Windows of many fields described once, as rows of a table.
//
// Each row names where its control goes (page, group), its label, its kind,
// its name, the field it shows and its width and hint. The builder makes the
// pages of one page control in the order they first appear, the group boxes
// of each page stacked in the same way, and on each the rows in order: the
// label, then the control to its right, one row under the other, starting a
// new column when a column is full. Controls are made in row order, so the
// tab order follows the table. Enter in a one-line control moves the focus on
// as Tab does (a memo keeps Enter for its line breaks).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/ui/Controls.h"

namespace tvl::ui {

class TGroupBox;
class TLabel;
class TPageControl;
class TTabSheet;

enum class TControlKind {
  ckEdit,      // unbound one-line edit
  ckMaskEdit,  // unbound masked edit; its mask is set afterwards
  ckMemo,
  ckCheckBox,
  ckComboBox,
  ckDBEdit,
  ckDBText,
  ckDBMemo,
  ckDBCheckBox,
  ckDBLookupComboBox,  // list source, key and list field set afterwards
  ckDBImage
};

struct TFormRow {
  std::u16string_view Page;   // tab caption; empty: no page control
  std::u16string_view Group;  // group box caption; empty: on the page itself
  std::u16string_view Caption;
  TControlKind Kind;
  std::u16string_view Name;
  std::u16string_view Field;  // for the bound kinds
  int Width;
  std::u16string_view Hint;  // "short|long"
};

struct TFormLayout {
  int LabelWidth = 140;
  int RowHeight = 28;
  int ControlHeight = 24;
  int Margin = 8;
  int ColumnGap = 16;
  int RowsPerColumn = 12;
  int TallRows = 3;  // rows a memo or a picture takes
};

class TFormBuilder {
 public:
  // Builds on Parent (a form, panel or tab sheet); bound kinds use Source.
  TFormBuilder(TControl& Parent, db::TDataSource* Source, TFormLayout Layout = {});

  // Makes the controls of Rows. The page control (when pages are named)
  // fills the parent.
  void Build(std::span<const TFormRow> Rows);

  // The control made from the row named Name; nullptr for none.
  TControl* Find(std::u16string_view Name) const;
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*Find(Name));
  }
  // The label made for the row named Name; nullptr for none.
  TLabel* LabelOf(std::u16string_view Name) const;
  TPageControl* Pages() const { return FPages; }
  // The controls in the order of the rows.
  const std::vector<TControl*>& Controls() const { return FControls; }

 private:
  // Where the rows of one page and group go.
  struct TPlace {
    std::u16string Page;
    std::u16string Group;
    TControl* Container;
    TControl* Owner;  // the page or the parent the container sits on
    int Row = 0;      // rows used in the current column
    int ColumnX = 0;
    int Widest = 0;  // of the current column's controls
    int Right = 0;
    int Bottom = 0;
  };
  TPlace& PlaceFor(const TFormRow& Row);
  TControl& Make(TControl& Parent, const TFormRow& Row);
  template <class T>
  T& Bound(TControl& Parent, const TFormRow& Row);
  // Sizes the group boxes to their rows and stacks them under the rows
  // placed directly on their page.
  void ArrangeGroups();

  TControl& FParent;
  db::TDataSource* FSource;
  TFormLayout FLayout;
  TPageControl* FPages = nullptr;
  std::vector<std::pair<std::u16string, TTabSheet*>> FSheets;
  std::vector<TPlace> FPlaces;
  std::vector<TControl*> FControls;
  std::vector<std::pair<std::u16string, TLabel*>> FLabels;
  int FGroupCount = 0;
};

}  // namespace tvl::ui
