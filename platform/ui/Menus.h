// Menus: items with captions, hints, ticks and click events; pop-up menus
// shown on a right click; the main menu of a form built from a table. An
// item whose caption is "-" is a separator. An auto-check item toggles its
// tick before its click event runs.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

class QAction;
class QMenu;

namespace tvl::ui {

class TMenuItem : public TComponent {
 public:
  TMenuItem(TComponent* AOwner, std::u16string_view AName, std::u16string_view ACaption);
  ~TMenuItem() override;

  std::u16string Caption() const;
  bool Checked() const;
  void SetChecked(bool Value);
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value);
  bool Enabled() const;
  void SetEnabled(bool Value);
  bool Visible() const;
  void SetVisible(bool Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(std::u16string_view Value);

  // Makes a sub-item at the end.
  TMenuItem& Add(std::u16string_view Name, std::u16string_view Caption);
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem& Item(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  // The item named Name in this item's tree; nullptr for none.
  TMenuItem* Find(std::u16string_view Name);

  // Chooses the item as the user would: the tick toggles when auto-check,
  // then OnClick runs through the dispatcher.
  void Click();
  TNotifyEvent OnClick;

  QAction* Action() const { return FAction; }
  // The sub-menu (made with the first sub-item); nullptr for a leaf.
  QMenu* Menu() const { return FMenu.get(); }

 private:
  QAction* FAction;
  std::unique_ptr<QMenu> FMenu;
  std::vector<std::unique_ptr<TMenuItem>> FItems;
  std::u16string FHint;
  bool FAutoCheck = false;
};

// A menu shown by a right click on the controls that name it.
class TPopupMenu : public TComponent {
 public:
  TPopupMenu(TComponent& AOwner, std::u16string_view AName);
  TMenuItem& Items() { return FItems; }
  // Fires OnPopup and shows the menu at the screen point (X, Y).
  void Popup(int X, int Y);
  TNotifyEvent OnPopup;

 private:
  TMenuItem FItems;
};

// One row of a menu table: Level 0 is a menu of the bar, 1 its item, 2 an
// item of that item's sub-menu, and so on; a row follows its parent.
struct TMenuRow {
  int Level;
  std::u16string_view Name;
  std::u16string_view Caption;
  std::u16string_view Hint;
  TNotifyEvent OnClick;
};

// The menu bar of a form.
class TMainMenu : public TComponent {
 public:
  // Put on the form that owns it, above its client area.
  TMainMenu(TControl& AOwner, std::u16string_view AName);
  // Builds the menus from the rows (a level may grow by one per row).
  void AddRows(std::span<const TMenuRow> Rows);
  TMenuItem& Items() { return FItems; }
  TMenuItem* Find(std::u16string_view Name) { return FItems.Find(Name); }

 private:
  TMenuItem FItems;
  QWidget* FBar;  // the form's menu bar
};

}  // namespace tvl::ui
