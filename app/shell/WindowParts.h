// Small pieces the register's windows share.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tvl::db {
class TDataSet;
}  // namespace tvl::db

namespace tvl::ui {
class TButton;
class TControl;
class TDBNavigator;
class TForm;
}  // namespace tvl::ui

namespace tvl::app {

// The hourglass while it lives, the default cursor after, however the
// handler that holds it ends.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// While it lives, the clerk's clicks and keys meant for Form are dropped;
// other windows (a message box the run shows) take theirs. For runs that
// let the window repaint their progress (Application().ProcessMessages):
// the repaint also hands on input, and a second click on the button that
// started the run would start another run inside it, over the same tables
// and files.
class TInputHeld {
 public:
  explicit TInputHeld(tvl::ui::TForm& Form);
  ~TInputHeld();
  TInputHeld(const TInputHeld&) = delete;
  TInputHeld& operator=(const TInputHeld&) = delete;

 private:
  class TFilter;
  std::unique_ptr<TFilter> FFilter;
};

// The ten "short|long" hints of a record navigator.
void SetNavigatorHints(tvl::ui::TDBNavigator& Navigator);

// Enter in a one-line box moves on as Tab does.
void EnterMovesOn(tvl::ui::TControl& Control);

// A button of a row: its name, caption and hint, and what a click does
// (nothing when empty).
struct TRowButton {
  std::u16string_view Name, Caption, Hint;
  std::function<void()> Click = {};
};
// Where a row of buttons stands: the first at Left, Top, each Width by
// Height and Step further right than the one before (further down with
// Down).
struct TRowPlace {
  int Left, Top, Width, Height, Step;
  bool Down = false;
};
// Makes the buttons on Parent, in order; returns them in that order.
std::vector<tvl::ui::TButton*> AddButtonRow(tvl::ui::TControl& Parent,
                                            std::span<const TRowButton> Buttons,
                                            const TRowPlace& Place);

// A button of a search window's top panel, 110 wide at Left.
tvl::ui::TButton& AddTopButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                               std::u16string_view Caption, std::u16string_view Hint, int Left);

// Refreshes Table and tells whether its current row is still the one it
// showed, by the value of KeyField. Another workstation may have deleted
// (or renamed) that row meanwhile: the refresh then shows a neighbour,
// which a delete the clerk asked for must not take in its place.
bool RefreshKeepsRow(tvl::db::TDataSet& Table, std::u16string_view KeyField);

}  // namespace tvl::app
