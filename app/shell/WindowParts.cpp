/*
 * Holds state for the length of a scope and wires up or places controls for the windows. The two
 * scope classes change something application-wide in the constructor and undo it in the
 * destructor, so an early return or an exception restores it too. The remaining functions keep no
 * state and work on the control or table handed in.
 */
#include "app/shell/WindowParts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <string>

#include "platform/dataset/DataSet.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

TBusyCursor::TBusyCursor() {
  tvl::ui::Screen().SetCursor(tvl::ui::TCursor::crHourGlass);
}

TBusyCursor::~TBusyCursor() {
  tvl::ui::Screen().SetCursor(tvl::ui::TCursor::crDefault);
}

class TInputHeld::TFilter : public QObject {
 public:
  explicit TFilter(QWidget* Window) : FWindow(Window) {}

 protected:
  // The filter sits on the application object, so events for other windows pass through here too.
  // True drops an event and false lets it travel on; types outside the list pass at once, which
  // keeps painting and timers alive during the run.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Close:
        break;
      default:
        return false;
    }
    // window() climbs to the top-level widget, so a click on a button inside the form is held as
    // well, while a message box is its own window and passes.
    auto* widget = qobject_cast<QWidget*>(Watched);
    return widget != nullptr && widget->window() == FWindow;
  }

 private:
  QWidget* FWindow;
};

TInputHeld::TInputHeld(tvl::ui::TForm& Form) : FFilter(std::make_unique<TFilter>(Form.Dialog())) {
  QCoreApplication::instance()->installEventFilter(FFilter.get());
}

TInputHeld::~TInputHeld() {
  QCoreApplication::instance()->removeEventFilter(FFilter.get());
}

void SetNavigatorHints(tvl::ui::TDBNavigator& Navigator) {
  Navigator.SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                      u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !",
                      u"Új rekord|Új rekord !", u"Rekord törlése|Rekord törlése !",
                      u"Rekord szerkesztése|Rekord szerkesztése !",
                      u"Rekord tárolása|Rekord tárolása !", u"Elvetés|Elvetés !",
                      u"Frissítés|Frissítés !"});
}

void EnterMovesOn(tvl::ui::TControl& Control) {
  Control.OnKeyPress = [&Control](tvl::ui::TComponent&, char16_t& Key) {
    if (Key != 13) return;
    Key = 0;
    if (tvl::ui::TForm* form = Control.OwnerForm()) form->SelectNext(&Control);
  };
}

std::vector<tvl::ui::TButton*> AddButtonRow(tvl::ui::TControl& Parent,
                                            std::span<const TRowButton> Buttons,
                                            const TRowPlace& Place) {
  std::vector<tvl::ui::TButton*> made;
  // Only one coordinate moves: with Left 10 and Step 110 the buttons stand at 10, 120 and 230, all
  // at Top.
  int at = Place.Down ? Place.Top : Place.Left;
  for (const TRowButton& row : Buttons) {
    auto& button = Parent.Create<tvl::ui::TBitBtn>(row.Name);
    button.SetCaption(row.Caption);
    button.SetHint(row.Hint);
    if (Place.Down)
      button.SetBounds(Place.Left, at, Place.Width, Place.Height);
    else
      button.SetBounds(at, Place.Top, Place.Width, Place.Height);
    // The handler keeps its own copy of the click function, because the caller's span may be gone
    // when the button is pressed.
    if (row.Click) button.OnClick = [click = row.Click](tvl::ui::TComponent&) { click(); };
    at += Place.Step;
    made.push_back(&button);
  }
  return made;
}

tvl::ui::TButton& AddTopButton(tvl::ui::TControl& Parent, std::u16string_view Name,
                               std::u16string_view Caption, std::u16string_view Hint, int Left) {
  auto& button = Parent.Create<tvl::ui::TBitBtn>(Name);
  button.SetCaption(Caption);
  button.SetHint(Hint);
  button.SetBounds(Left, 10, 110, 28);
  return button;
}

bool RefreshKeepsRow(tvl::db::TDataSet& Table, std::u16string_view KeyField) {
  const bool empty = Table.IsEmpty();
  // The key has to be read before Refresh, which may move the table to another row.
  const std::u16string shown = empty ? std::u16string() : Table.FieldByName(KeyField).AsString();
  Table.Refresh();
  return empty || (!Table.IsEmpty() && Table.FieldByName(KeyField).AsString() == shown);
}

}  // namespace tvl::app
