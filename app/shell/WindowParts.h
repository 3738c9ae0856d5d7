// Small pieces the register's windows share.
#pragma once

#include <string_view>

namespace tvl::ui {
class TButton;
class TControl;
class TDBNavigator;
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

// The ten "short|long" hints of a record navigator.
void SetNavigatorHints(tvl::ui::TDBNavigator& Navigator);

// Enter in a one-line box moves on as Tab does.
void EnterMovesOn(tvl::ui::TControl& Control);

// A button of a search window's top panel, 110 wide at Left.
tvl::ui::TButton& AddTopButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                               std::u16string_view Caption, std::u16string_view Hint, int Left);

}  // namespace tvl::app
