// Page controls, status bars, progress bars, tool bars built from a table,
// string grids and timers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

namespace tvl::ui {

class TTabSheet;

class TPageControl : public TControl {
 public:
  TPageControl(TControl& AParent, std::u16string_view AName);
  int PageCount() const { return static_cast<int>(FPages.size()); }
  TTabSheet& Page(int Index) const { return *FPages.at(static_cast<size_t>(Index)); }
  TTabSheet* ActivePage() const;
  int ActivePageIndex() const;
  void SetActivePage(TTabSheet* Page);
  void SetActivePageIndex(int Index);
  // After the user turned to another page.
  TNotifyEvent OnChange;

 private:
  friend class TTabSheet;
  std::vector<TTabSheet*> FPages;
  bool FSetting = false;
};

// A page of a page control; made on the page control.
class TTabSheet : public TControl {
 public:
  TTabSheet(TControl& AParent, std::u16string_view AName);
  ~TTabSheet() override;
  void SetCaption(std::u16string_view Value);
  TPageControl& PageControl() const { return *FPageControl; }

 private:
  TPageControl* FPageControl;
};

struct TStatusPanel {
  int Width;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

class TStatusBar : public TControl {
 public:
  // Docked at the bottom of its form.
  TStatusBar(TControl& AParent, std::u16string_view AName);
  void SetPanels(std::span<const TStatusPanel> Panels);
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  std::u16string PanelText(int Index) const;
  void SetPanelText(int Index, std::u16string_view Value);
  // Shows the application's long hints in panel 0 (on the main form).
  void SetAutoHint(bool Value);

 private:
  std::vector<QWidget*> FPanels;  // labels owned by the bar's widget
};

class TProgressBar : public TControl {
 public:
  TProgressBar(TControl& AParent, std::u16string_view AName);
  void SetRange(int Min, int Max);
  int Position() const;
  void SetPosition(int Value);
};

// One button of a tool bar table. A row whose Name is empty is a separator;
// RightAligned puts the button (and the ones after it) at the right end.
struct TToolButtonRow {
  std::u16string_view Name;
  std::u16string_view Caption;  // empty for a picture button
  std::u16string_view Hint;     // "tool tip|status-bar hint"
  TNotifyEvent OnClick;
  bool RightAligned = false;
};

class TButton;

// A tool bar docked at the top of its form, its buttons made from a table.
class TToolBar : public TControl {
 public:
  TToolBar(TControl& AParent, std::u16string_view AName);
  void AddButtons(std::span<const TToolButtonRow> Rows);
  // The button made from the row named Name; nullptr for none.
  TButton* Button(std::u16string_view Name) const;
  // Colour of the button captions.
  void SetCaptionColor(TColor Value) { FCaptionColor = Value; }

 private:
  std::vector<TButton*> FButtons;
  TColor FCaptionColor = clNavy;
  bool FRightPart = false;
};

// A grid of text cells; the fixed rows and columns are headings the user
// cannot edit.
class TStringGrid : public TControl {
 public:
  TStringGrid(TControl& AParent, std::u16string_view AName);
  int ColCount() const;
  int RowCount() const;
  void SetColCount(int Value);
  void SetRowCount(int Value);
  void SetFixed(int FixedCols, int FixedRows);
  std::u16string Cell(int ACol, int ARow) const;
  void SetCell(int ACol, int ARow, std::u16string_view Value);
  // Lets the user edit the cells that are not fixed.
  void SetEditing(bool Value);
  void SetDefaultSizes(int ColWidth, int RowHeight);

 private:
  void Refix();
  int FFixedCols = 1;
  int FFixedRows = 1;
  bool FEditing = false;
};

class TTimer : public TComponent {
 public:
  // Interval 1000 ms, enabled, as the original component starts.
  TTimer(TComponent& AOwner, std::u16string_view AName);
  ~TTimer() override;
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Fires every Interval ms while enabled and assigned.
  TNotifyEvent OnTimer;

 private:
  void Update();
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  uint32_t FInterval = 1000;
  bool FEnabled = true;
};

}  // namespace tvl::ui
