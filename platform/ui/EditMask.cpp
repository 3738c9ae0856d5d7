/*
 * Masked entry as a text model with a Qt line edit that merely displays it. A key press copies the
 * widget's caret or selection into the model, lets the model edit its text, and Sync then writes
 * text and caret back and fires OnChange if the text differs. Program calls that set the mask or
 * the text end in Sync too, handing it the text from before the change. FPlaces and FText run
 * index for index, so an edit overwrites places and never shifts the text behind them.
 */
#include "platform/ui/EditMask.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>

#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;

TEditMaskText::TEditMaskText(std::u16string_view Mask) {
  // The mask is cut at its first two semicolons, so a semicolon cannot be a literal. "99/99;0;_"
  // gives the places "99/99", FSaveLiterals false and FBlank '_'. Only the exact save part "0"
  // drops the literals.
  size_t Semi = Mask.find(u';');
  std::u16string_view Places = Mask.substr(0, Semi);
  if (Semi != std::u16string_view::npos) {
    std::u16string_view Rest = Mask.substr(Semi + 1);
    size_t Semi2 = Rest.find(u';');
    std::u16string_view Save = Rest.substr(0, Semi2);
    FSaveLiterals = Save != u"0";
    // A mask that ends right after its second semicolon keeps the default blank.
    if (Semi2 != std::u16string_view::npos && Semi2 + 1 < Rest.size()) FBlank = Rest[Semi2 + 1];
  }
  FPlaces.reserve(Places.size());
  for (char16_t C : Places) {
    if (C == u'9') {
      FPlaces.push_back({Digit, 0});
    } else if (C == u'#') {
      FPlaces.push_back({DigitOrSign, 0});
    } else {
      FPlaces.push_back({Literal, C});
    }
  }
  // Needs FPlaces complete, since Clear builds FText from them.
  Clear();
}

void TEditMaskText::Clear() {
  FText.clear();
  for (const Place& P : FPlaces)
    FText += P.Kind == Literal ? P.Char : FBlank;
  // Behind a leading literal, as in "(99)", the cursor starts at place 1.
  FCursor = SkipLiterals(0);
  FSelLength = 0;
}

std::u16string TEditMaskText::Text() const {
  if (FSaveLiterals) return FText;
  std::u16string Result;
  // Unfilled places come out as FBlank, so the length is fixed: "99/99" without literals gives
  // four characters even when empty.
  for (size_t I = 0; I < FPlaces.size(); ++I) {
    if (!IsLiteral(I)) Result += FText[I];
  }
  return Result;
}

bool TEditMaskText::Accepts(size_t Place, char16_t C) const {
  if (Place >= FPlaces.size()) return false;
  switch (FPlaces[Place].Kind) {
    case Literal:
      return false;
    case Digit:
      // FBlank is accepted so that text read from the model can be set again unchanged.
      return (C >= u'0' && C <= u'9') || C == u' ' || C == FBlank;
    case DigitOrSign:
      return (C >= u'0' && C <= u'9') || C == u'+' || C == u'-' || C == u' ' || C == FBlank;
  }
  return false;
}

void TEditMaskText::SetText(std::u16string_view Value) {
  Clear();
  size_t From = 0;
  for (size_t I = 0; I < FPlaces.size(); ++I) {
    // With literals saved, position decides: the dots of "2014.05.17" are refused by Accepts but
    // already stand in FText. Otherwise From also moves past a refused character, so "1x3" in
    // "999" leaves the middle place blank.
    if (FSaveLiterals) {
      if (I < Value.size() && Accepts(I, Value[I])) FText[I] = Value[I] == u' ' ? FBlank : Value[I];
    } else if (!IsLiteral(I) && From < Value.size()) {
      char16_t C = Value[From++];
      if (Accepts(I, C)) FText[I] = C == u' ' ? FBlank : C;
    }
  }
  FCursor = SkipLiterals(0);
}

bool TEditMaskText::Empty() const {
  for (size_t I = 0; I < FPlaces.size(); ++I)
    if (!IsLiteral(I) && FText[I] != FBlank) return false;
  return true;
}

size_t TEditMaskText::FirstPlace() const {
  return SkipLiterals(0);
}

size_t TEditMaskText::PlaceAfterText() const {
  // For "12/  " in "99/99" End falls to 2 and the slash is skipped, giving place 3. For " 2/34"
  // nothing is free behind the text, so the loop below gives place 0.
  size_t End = FPlaces.size();
  while (End > 0 && (IsLiteral(End - 1) || FText[End - 1] == FBlank))
    --End;
  const size_t After = SkipLiterals(End);
  if (After < FPlaces.size()) return After;
  for (size_t I = 0; I < FPlaces.size(); ++I)
    if (!IsLiteral(I) && FText[I] == FBlank) return I;
  return FPlaces.size();
}

size_t TEditMaskText::SkipLiterals(size_t Place) const {
  while (Place < FPlaces.size() && IsLiteral(Place))
    ++Place;
  return Place;
}

void TEditMaskText::Select(size_t Place, size_t Count) {
  FCursor = std::min(Place, FPlaces.size());
  // Uses the clamped cursor, so the subtraction cannot wrap and the selection stays within FText.
  FSelLength = std::min(Count, FPlaces.size() - FCursor);
}

void TEditMaskText::BlankSelection() {
  for (size_t I = FCursor; I < FCursor + FSelLength; ++I) {
    if (!IsLiteral(I)) FText[I] = FBlank;
  }
  FSelLength = 0;
}

bool TEditMaskText::Type(char16_t C) {
  size_t At = FCursor;
  if (At < FPlaces.size() && IsLiteral(At) && FPlaces[At].Char == C) {
    FSelLength = 0;
    FCursor = SkipLiterals(At + 1);
    return true;
  }
  At = SkipLiterals(At);
  // Past the last place the character goes on where the text stops (or into
  // the first empty place), since the mask still has room for it.
  if (At >= FPlaces.size()) At = PlaceAfterText();
  // Also refuses the Length() that PlaceAfterText returns for a full mask. Testing before the
  // blanking keeps the selected text when the character is refused.
  if (!Accepts(At, C)) return false;
  BlankSelection();
  FText[At] = C == u' ' ? FBlank : C;
  FCursor = SkipLiterals(At + 1);
  return true;
}

bool TEditMaskText::Backspace() {
  if (FSelLength > 0) return Delete();
  size_t At = FCursor;
  while (At > 0 && IsLiteral(At - 1))
    --At;
  if (At == 0) return false;
  --At;
  FText[At] = FBlank;
  FCursor = At;
  return true;
}

bool TEditMaskText::Delete() {
  if (FSelLength > 0) {
    BlankSelection();
    return true;
  }
  // The cursor stays put: Delete on the 1 of "123" gives " 23".
  size_t At = SkipLiterals(FCursor);
  if (At >= FPlaces.size()) return false;
  FText[At] = FBlank;
  return true;
}

// ---------------------------------------------------------------------------

// The line edit of a masked edit: every change goes through the text model,
// so Qt's own input mask (whose rules differ) never applies.
class MaskLineEdit : public QLineEdit {
 public:
  explicit MaskLineEdit(TMaskEdit* AOwner) : FOwner(AOwner) {
    // The menu's cut and paste would change the widget's text without the model.
    setContextMenuPolicy(Qt::NoContextMenu);
  }

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    TEditMaskText& Model = FOwner->FModel;
    std::u16string Before = Model.EditText();
    // The mouse or the arrow keys may have moved the caret since the last Sync, so the widget's
    // position counts, not the model's.
    if (hasSelectedText()) {
      Model.Select(static_cast<size_t>(selectionStart()),
                   static_cast<size_t>(selectedText().size()));
    } else {
      Model.Select(static_cast<size_t>(cursorPosition()));
    }
    switch (Event->key()) {
      case Qt::Key_Backspace:
        Model.Backspace();
        break;
      case Qt::Key_Delete:
        Model.Delete();
        break;
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Home:
      case Qt::Key_End:
        QLineEdit::keyPressEvent(Event);
        return;
      default: {
        const QString Typed = Event->text();
        // Control characters and Ctrl or Alt combinations are left to the parent widget, so Ctrl+V
        // does not paste here.
        if (Typed.isEmpty() || Typed.at(0).unicode() < 32 ||
            (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
          Event->ignore();
          return;
        }
        for (QChar C : Typed)
          Model.Type(C.unicode());
      }
    }
    FOwner->Sync(Before);
  }
  void inputMethodEvent(QInputMethodEvent* Event) override { Event->ignore(); }
  // A click into an empty mask starts at its first place (the blanks give
  // no position to aim at); otherwise the caret stays where it was put.
  void mousePressEvent(QMouseEvent* Event) override {
    QLineEdit::mousePressEvent(Event);
    const TEditMaskText& Model = FOwner->FModel;
    if (Model.Empty() && !hasSelectedText())
      setCursorPosition(static_cast<int>(Model.FirstPlace()));
  }

 private:
  TMaskEdit* FOwner;
};

TMaskEdit::TMaskEdit(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new MaskLineEdit(this)) {
  SetTabStop(true);
  Sync(FModel.EditText());
}

void TMaskEdit::SetEditMask(std::u16string_view Mask) {
  std::u16string Before = FModel.EditText();
  FModel = TEditMaskText(Mask);
  // Set before Sync, as the shorter limit of an earlier mask would cut the new text.
  static_cast<QLineEdit*>(Handle())->setMaxLength(
      static_cast<int>(std::max<size_t>(FModel.Length(), 1)));
  detail::ThroughQt([&] { Sync(Before); });
}

void TMaskEdit::SetText(std::u16string_view Value) {
  std::u16string Before = FModel.EditText();
  FModel.SetText(Value);
  detail::ThroughQt([&] { Sync(Before); });
}

void TMaskEdit::Clear() {
  std::u16string Before = FModel.EditText();
  FModel.Clear();
  detail::ThroughQt([&] { Sync(Before); });
}

void TMaskEdit::Sync(const std::u16string& Before) {
  auto* Edit = static_cast<QLineEdit*>(Handle());
  Edit->setText(Q(FModel.EditText()));
  Edit->setCursorPosition(static_cast<int>(FModel.Cursor()));
  // A key that only moves the cursor fires nothing. The handler runs last, when widget and model
  // agree.
  if (FModel.EditText() != Before && OnChange) detail::RunSlot(this, [this] { OnChange(*this); });
}

}  // namespace tvl::ui
