/*
 * Builds trees of menu items over Qt actions. A TMenuItem owns its QAction and its sub-items, and
 * gets a QMenu with the first of them; a choice by the user or by Click arrives as the action's
 * triggered signal and ends in OnClick. TPopupMenu and TMainMenu each hold a nameless root item
 * whose sub-items are the real entries. TMainMenu also puts the actions of its top level on a
 * QMenuBar, which needs a form to sit on.
 */
#include "platform/ui/Menus.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;
using detail::U;

TMenuItem::TMenuItem(TComponent* AOwner, std::u16string_view AName, std::u16string_view ACaption)
    : TComponent(AOwner, AName), FAction(new QAction()) {
  // A "-" caption makes a separator. It carries no text: styles draw a
  // separator's text as a section title, which would show a stray "-".
  if (ACaption == u"-")
    FAction->setSeparator(true);
  else
    FAction->setText(Q(ACaption));
  // Qt has toggled the tick before this signal, and Checked is the new state. On a ticked item
  // without auto-check it arrives as false, and !Checked puts the tick back, silently because of
  // the blocker. OnClick comes last and so reads the settled tick.
  QObject::connect(FAction, &QAction::triggered, FAction, [this](bool Checked) {
    // Qt ticks every checkable action; only auto-check items tick themselves.
    if (FAction->isCheckable() && !FAutoCheck) {
      QSignalBlocker Block(FAction);
      FAction->setChecked(!Checked);
    }
    if (OnClick) detail::RunSlot(this, [this] { OnClick(*this); });
  });
}

// Sub-items go first, while the menu that lists their actions still exists; FMenu itself goes
// after this body, as a member.
TMenuItem::~TMenuItem() {
  FItems.clear();
  delete FAction;
}

std::u16string TMenuItem::Caption() const {
  // A separator reads back as the "-" it was made from.
  if (FAction->isSeparator()) return u"-";
  return U(FAction->text());
}
bool TMenuItem::Checked() const {
  return FAction->isChecked();
}

// A tick shows only on a checkable action, so that is switched on before ticking. It is switched
// off after unticking, except for an auto-check item, which must stay checkable for its next
// click.
void TMenuItem::SetChecked(bool Value) {
  if (Value) FAction->setCheckable(true);
  FAction->setChecked(Value);
  if (!Value && !FAutoCheck) FAction->setCheckable(false);
}

void TMenuItem::SetAutoCheck(bool Value) {
  FAutoCheck = Value;
  if (Value) FAction->setCheckable(true);
}

bool TMenuItem::Enabled() const {
  return FAction->isEnabled();
}
void TMenuItem::SetEnabled(bool Value) {
  FAction->setEnabled(Value);
}
bool TMenuItem::Visible() const {
  return FAction->isVisible();
}
void TMenuItem::SetVisible(bool Value) {
  FAction->setVisible(Value);
}

void TMenuItem::SetHint(std::u16string_view Value) {
  FHint = Value;
  FAction->setStatusTip(Q(GetLongHint(Value)));
}

// The menu is made late so that a leaf stays a plain action that can be chosen. The returned
// reference stays valid as more items are added, because the vector holds pointers; AddRows relies
// on this.
TMenuItem& TMenuItem::Add(std::u16string_view Name, std::u16string_view Caption) {
  if (!FMenu) {
    FMenu = std::make_unique<QMenu>();
    FAction->setMenu(FMenu.get());
  }
  FItems.push_back(std::make_unique<TMenuItem>(this, Name, Caption));
  FMenu->addAction(FItems.back()->FAction);
  return *FItems.back();
}

// Looks at the item itself, then depth first in menu order, so of two items with the same name the
// earlier one is found.
TMenuItem* TMenuItem::Find(std::u16string_view Name) {
  if (this->Name() == Name) return this;
  for (auto& Item : FItems) {
    if (TMenuItem* Found = Item->Find(Name)) return Found;
  }
  return nullptr;
}

void TMenuItem::Click() {
  detail::ThroughQt([this] { FAction->trigger(); });
}

// ---------------------------------------------------------------------------

TPopupMenu::TPopupMenu(TComponent& AOwner, std::u16string_view AName)
    : TComponent(&AOwner, AName), FItems(this, u"", u"") {}

// OnPopup runs first and can still change the items; when Dispatch returns false the menu is not
// shown. Without sub-items there is no QMenu and nothing appears.
void TPopupMenu::Popup(int X, int Y) {
  if (OnPopup && !Dispatch(this, [this] { OnPopup(*this); })) return;
  if (FItems.Menu() != nullptr) FItems.Menu()->popup(QPoint(X, Y));
}

// ---------------------------------------------------------------------------

TMainMenu::TMainMenu(TControl& AOwner, std::u16string_view AName)
    : TComponent(&AOwner, AName), FItems(this, u"", u"") {
  TForm* Form = AOwner.OwnerForm();
  if (Form == nullptr) throw EInvalidOperation("A main menu belongs on a form");
  // The dialog is the bar's Qt parent and deletes it; FBar is a borrowed pointer.
  auto* Bar = new QMenuBar(Form->Dialog());
  FBar = Bar;
  Form->FMenuBar = Bar;
  Form->SetClientSize(Form->ClientWidth(), Form->ClientHeight());
}

// Parents[L] is the item under which a row of level L goes. For levels 0, 1, 2, 1 the list grows
// to root, A, B, C; the last row cuts it back to root, A and lands under A. A level 2 row straight
// after a level 0 row finds only two entries and throws, with the earlier rows already added.
void TMainMenu::AddRows(std::span<const TMenuRow> Rows) {
  std::vector<TMenuItem*> Parents{&FItems};
  for (const TMenuRow& Row : Rows) {
    if (Row.Level < 0 || static_cast<size_t>(Row.Level) >= Parents.size())
      throw EInvalidOperation("Menu row below a missing parent");
    Parents.resize(static_cast<size_t>(Row.Level) + 1);
    TMenuItem& Item = Parents.back()->Add(Row.Name, Row.Caption);
    Item.SetHint(Row.Hint);
    Item.OnClick = Row.OnClick;
    if (Row.Level == 0) static_cast<QMenuBar*>(FBar)->addAction(Item.Action());
    Parents.push_back(&Item);
  }
  // The bar's height follows its menus; the client area keeps its height and
  // grows wide enough for every menu, which Qt would otherwise hide behind a
  // chevron at the bar's end.
  if (TForm* Form = OwnerForm())
    Form->SetClientSize(std::max(Form->ClientWidth(), FBar->sizeHint().width()),
                        Form->ClientHeight());
}

}  // namespace tvl::ui
