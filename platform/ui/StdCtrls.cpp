/*
 * Wraps Qt's labels, edits, buttons, boxes and panels as controls that speak UTF-16 text and raise
 * notify events. A constructor hands its new widget to TControl and, where the control has events,
 * connects the widget's signals to them; methods get the widget back with As, whose type must fit
 * the one made in the constructor. Events run through detail::RunSlot, mostly by way of Fire, and
 * several calls that can set off such a signal go through detail::ThroughQt. Small Qt subclasses
 * adjust hit areas, group titles and the Enter key.
 */
#include "platform/ui/StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionGroupBox>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::As;
using detail::Q;
using detail::U;

namespace {

// Runs Event for Sender through the dispatcher when it is assigned.
void Fire(TComponent& Sender, const TNotifyEvent& Event) {
  if (Event) detail::RunSlot(&Sender, [&] { Event(Sender); });
}

// Check and radio boxes that take a click anywhere in their bounds, as the
// windows were laid out for: Qt's own take it only on the mark and the
// caption, so a click beside a short caption was lost.
template <class Box>
class WholeBox : public Box {
 protected:
  bool hitButton(const QPoint& Pos) const override { return this->rect().contains(Pos); }
};

// The style places a group box's title by the font's ascent and clips it to
// that line, and the accent of a Hungarian capital ("Ü") reaches above it:
// the title goes down by what its tallest letter needs and is drawn whole.
class TitleRoom : public QProxyStyle {
 public:
  void drawItemText(QPainter* Painter, const QRect& Rect, int Flags, const QPalette& Palette,
                    bool Enabled, const QString& Text, QPalette::ColorRole Role) const override {
    QProxyStyle::drawItemText(Painter, Rect, Flags | Qt::TextDontClip, Palette, Enabled, Text,
                              Role);
  }
  QRect subControlRect(ComplexControl Control, const QStyleOptionComplex* Option, SubControl Part,
                       const QWidget* Widget) const override {
    QRect Rect = QProxyStyle::subControlRect(Control, Option, Part, Widget);
    if (Control != CC_GroupBox) return Rect;
    const auto* Box = qstyleoption_cast<const QStyleOptionGroupBox*>(Option);
    if (Box == nullptr || Box->text.isEmpty()) return Rect;
    const QFontMetrics& Metrics = Box->fontMetrics;
    // How far the tallest letter rises over the font's ascent. The rectangle's top is negative
    // above the baseline: with a top of -14 and an ascent of 12 the title needs 2 pixels, while a
    // top of -9 gives -3 and nothing moves.
    const int Above = -Metrics.tightBoundingRect(Box->text).top() - Metrics.ascent();
    if (Above <= 0) return Rect;
    // The title and its check box move down whole. The frame and contents lose the same amount at
    // the top only, so their bottom edge stays inside the widget.
    if (Part == SC_GroupBoxLabel || Part == SC_GroupBoxCheckBox) {
      Rect.translate(0, Above);
    } else if (Part == SC_GroupBoxFrame || Part == SC_GroupBoxContents) {
      Rect.setTop(Rect.top() + Above);
    }
    return Rect;
  }
};

}  // namespace

TLabel::TLabel(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QLabel) {
  // Left to itself QLabel guesses the format, and a caption that looks like markup would be drawn
  // as rich text.
  As<QLabel>(*this)->setTextFormat(Qt::PlainText);
  Handle()->setFocusPolicy(Qt::NoFocus);
}

std::u16string TLabel::Caption() const {
  return U(As<QLabel>(*this)->text());
}
void TLabel::SetCaption(std::u16string_view Value) {
  As<QLabel>(*this)->setText(Q(Value));
  detail::FitToText(Handle());
}

void TLabel::SetAlignment(TAlignment Value) {
  Qt::Alignment Align = Value == TAlignment::taCenter         ? Qt::AlignHCenter
                        : Value == TAlignment::taRightJustify ? Qt::AlignRight
                                                              : Qt::AlignLeft;
  // setAlignment replaces the horizontal and vertical parts together, so the vertical centring has
  // to be given again each time.
  As<QLabel>(*this)->setAlignment(Align | Qt::AlignVCenter);
}

// ---------------------------------------------------------------------------

TEdit::TEdit(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QLineEdit) {
  SetTabStop(true);
  // textChanged comes for typing and for SetText alike, so OnChange fires for both. textEdited
  // comes for the user's edits only, which is when the limit may have to shrink again.
  QObject::connect(As<QLineEdit>(*this), &QLineEdit::textChanged, Handle(),
                   [this] { Fire(*this, OnChange); });
  QObject::connect(As<QLineEdit>(*this), &QLineEdit::textEdited, Handle(), [this] { FitLimit(); });
}

std::u16string TEdit::Text() const {
  return U(As<QLineEdit>(*this)->text());
}
void TEdit::SetText(std::u16string_view Value) {
  // The line edit would cut the text at its limit: a name taken over from
  // a longer column would be stored cut.
  const QString text = Q(Value);
  // The limit must be raised before the text is set. With a typing limit of 30, a text of 40
  // characters sets it to 40 and goes in whole.
  As<QLineEdit>(*this)->setMaxLength(std::max(FTypingLimit, static_cast<int>(text.size())));
  detail::ThroughQt([&] { As<QLineEdit>(*this)->setText(text); });
}
void TEdit::SetMaxLength(int Value) {
  // Zero or less falls back to 32767 characters, which is also QLineEdit's own default.
  FTypingLimit = Value > 0 ? Value : 32767;
  FitLimit();
}
// Keeps the widget's limit at the typing limit or the present length, whichever is larger, so text
// already there is not cut. With a limit of 10 and a text of 14, the user can only shorten:
// deleting 3 characters lowers the limit to 11, and from 10 on it stays at 10.
void TEdit::FitLimit() {
  auto* edit = As<QLineEdit>(*this);
  edit->setMaxLength(std::max(FTypingLimit, static_cast<int>(edit->text().size())));
}
bool TEdit::ReadOnly() const {
  return As<QLineEdit>(*this)->isReadOnly();
}
void TEdit::SetReadOnly(bool Value) {
  As<QLineEdit>(*this)->setReadOnly(Value);
}

// ---------------------------------------------------------------------------

TMemo::TMemo(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QPlainTextEdit) {
  SetTabStop(true);
  auto* Edit = As<QPlainTextEdit>(*this);
  // Tab moves on to the next control, as in the single-line edits, instead of putting a tab
  // character into the text.
  Edit->setTabChangesFocus(true);
  QObject::connect(Edit, &QPlainTextEdit::textChanged, Handle(), [this] { Fire(*this, OnChange); });
}

// Qt separates lines with "\n" alone; callers get "\r\n", so the result is longer than Qt's text
// by one character for each break.
std::u16string TMemo::Text() const {
  std::u16string Plain = U(As<QPlainTextEdit>(*this)->toPlainText());
  std::u16string Result;
  Result.reserve(Plain.size());
  for (char16_t C : Plain) {
    if (C == u'\n') Result += u'\r';
    Result += C;
  }
  return Result;
}

// The reverse of Text: "\r\n", a lone "\r" and a lone "\n" each become one break, so "a\r\r\nb"
// turns into "a\n\nb". Text then returns each of them as "\r\n", whatever was passed in.
void TMemo::SetText(std::u16string_view Value) {
  std::u16string Plain;
  Plain.reserve(Value.size());
  for (size_t I = 0; I < Value.size(); ++I) {
    if (Value[I] == u'\r') {
      Plain += u'\n';
      if (I + 1 < Value.size() && Value[I + 1] == u'\n') ++I;
    } else {
      Plain += Value[I];
    }
  }
  detail::ThroughQt([&] { As<QPlainTextEdit>(*this)->setPlainText(Q(Plain)); });
}

// "a\nb" and "a\nb\n" both count 2 lines, "\n" counts 1 and an empty text 0.
int TMemo::LineCount() const {
  const QString Plain = As<QPlainTextEdit>(*this)->toPlainText();
  if (Plain.isEmpty()) return 0;
  // A break after the last line starts no line of its own.
  int Breaks = static_cast<int>(Plain.count(QChar(u'\n')));
  return Plain.endsWith(QChar(u'\n')) ? Breaks : Breaks + 1;
}

std::u16string TMemo::Line(int Index) const {
  QTextBlock Block = As<QPlainTextEdit>(*this)->document()->findBlockByNumber(Index);
  // Qt keeps an empty block after a final break and one in an empty document. The test against
  // LineCount leaves these out, and an index out of range gives an empty string.
  return Block.isValid() && Index < LineCount() ? U(Block.text()) : std::u16string();
}

void TMemo::AddLine(std::u16string_view Value) {
  auto* Edit = As<QPlainTextEdit>(*this);
  QString Plain = Edit->toPlainText();
  // A break is added only where the text lacks one at its end: both "a" and "a\n" followed by "b"
  // give "a\nb". The new last line gets no break of its own. The whole text is set anew, which
  // also drops the undo history.
  if (!Plain.isEmpty() && !Plain.endsWith(QChar(u'\n'))) Plain += QChar(u'\n');
  detail::ThroughQt([&] { Edit->setPlainText(Plain + Q(Value)); });
}

void TMemo::Clear() {
  detail::ThroughQt([this] { As<QPlainTextEdit>(*this)->clear(); });
}
void TMemo::SetReadOnly(bool Value) {
  As<QPlainTextEdit>(*this)->setReadOnly(Value);
}
void TMemo::SetWordWrap(bool Value) {
  As<QPlainTextEdit>(*this)->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth
                                                   : QPlainTextEdit::NoWrap);
}

// ---------------------------------------------------------------------------

namespace {

// A push button that Enter presses while it has the focus, as Space does: a
// clerk who moved to "Tárol" with Enter or Tab presses Enter there. It is
// never the dialog's default button, so Enter in an edit presses nothing.
class FocusedEnterButton : public QPushButton {
 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) &&
        Event->modifiers() == Qt::NoModifier) {
      // Accepting the key keeps it from travelling on to the dialog, which has its own use for
      // Enter.
      Event->accept();
      click();
      return;
    }
    QPushButton::keyPressEvent(Event);
  }
};

}  // namespace

TButton::TButton(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new FocusedEnterButton) {
  SetTabStop(true);
  // In a dialog Qt makes push buttons auto-default, and one would become the default button on
  // getting the focus.
  As<QPushButton>(*this)->setAutoDefault(false);
  Connect();
}

// For a derived button with another widget. AHandle must be a QAbstractButton, as the methods here
// treat it as one; tab stop and auto-default are left to the derived class.
TButton::TButton(TControl& AParent, std::u16string_view AName, QWidget* AHandle)
    : TControl(&AParent, AName, AHandle) {
  Connect();
}

void TButton::Connect() {
  QObject::connect(As<QAbstractButton>(*this), &QAbstractButton::clicked, Handle(), [this] {
    detail::RunSlot(this, [this] {
      // The handler runs before the form gets its modal result, and FModalResult is read only
      // afterwards, so a value set by the handler counts. An exception from OnClick skips the
      // second step and the form is given no result.
      if (OnClick) OnClick(*this);
      if (FModalResult != mrNone) {
        if (TForm* Form = OwnerForm()) Form->SetModalResult(FModalResult);
      }
    });
  });
}

std::u16string TButton::Caption() const {
  return U(As<QAbstractButton>(*this)->text());
}
void TButton::SetCaption(std::u16string_view Value) {
  As<QAbstractButton>(*this)->setText(Q(Value));
  detail::FitToText(Handle());
}
void TButton::Click() {
  detail::ThroughQt([this] { As<QAbstractButton>(*this)->click(); });
}

void TButton::SetGlyph(const TBitmap& Value) {
  auto* Button = As<QAbstractButton>(*this);
  // An empty bitmap takes the icon away, after which HasGlyph is false. It must return here, as
  // there is no corner pixel to read below.
  if (Value.Empty()) {
    Button->setIcon(QIcon());
    return;
  }
  QImage Picture = Value.Image().convertToFormat(QImage::Format_ARGB32);
  // The colour of the bottom left pixel, (0, 15) in a 16 × 16 picture, stands for transparent.
  // Every pixel of exactly that colour is cleared, also inside the drawing. The conversion to
  // ARGB32 above makes each pixel one QRgb, so whole values can be compared.
  const QRgb See = Picture.pixel(0, Picture.height() - 1);
  for (int Y = 0; Y < Picture.height(); ++Y) {
    auto* Row = reinterpret_cast<QRgb*>(Picture.scanLine(Y));
    for (int X = 0; X < Picture.width(); ++X)
      if (Row[X] == See) Row[X] = qRgba(0, 0, 0, 0);
  }
  Button->setIcon(QIcon(QPixmap::fromImage(Picture)));
  // Without this the style's icon size would apply, and a larger picture would be scaled down.
  Button->setIconSize(Picture.size());
}

bool TButton::HasGlyph() const {
  return !As<QAbstractButton>(*this)->icon().isNull();
}

TSpeedButton::TSpeedButton(TControl& AParent, std::u16string_view AName)
    : TButton(AParent, AName, new QToolButton) {
  auto* Button = As<QToolButton>(*this);
  Button->setAutoRaise(true);
  // A click leaves the focus where it was, for instance in the edit being filled in.
  Button->setFocusPolicy(Qt::NoFocus);
}

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new WholeBox<QCheckBox>) {
  SetTabStop(true);
  // toggled comes on a change of state, whether by the user or by SetChecked, so OnClick fires for
  // both, but not when SetChecked sets the state already held.
  QObject::connect(As<QCheckBox>(*this), &QAbstractButton::toggled, Handle(),
                   [this] { Fire(*this, OnClick); });
}

std::u16string TCheckBox::Caption() const {
  return U(As<QCheckBox>(*this)->text());
}
void TCheckBox::SetCaption(std::u16string_view Value) {
  As<QCheckBox>(*this)->setText(Q(Value));
  detail::FitToText(Handle());
}
bool TCheckBox::Checked() const {
  return As<QCheckBox>(*this)->isChecked();
}
void TCheckBox::SetChecked(bool Value) {
  detail::ThroughQt([&] { As<QCheckBox>(*this)->setChecked(Value); });
}

TRadioButton::TRadioButton(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new WholeBox<QRadioButton>) {
  SetTabStop(true);
  QObject::connect(As<QRadioButton>(*this), &QAbstractButton::toggled, Handle(), [this](bool On) {
    // Choosing one radio button unticks another, which also emits toggled. Only the one that
    // becomes ticked fires, so a choice gives one OnClick and not two.
    if (On) Fire(*this, OnClick);
  });
}

std::u16string TRadioButton::Caption() const {
  return U(As<QRadioButton>(*this)->text());
}
void TRadioButton::SetCaption(std::u16string_view Value) {
  As<QRadioButton>(*this)->setText(Q(Value));
  detail::FitToText(Handle());
}
bool TRadioButton::Checked() const {
  return As<QRadioButton>(*this)->isChecked();
}
void TRadioButton::SetChecked(bool Value) {
  // Qt does not untick the chosen one among several exclusive radio buttons; to move the choice,
  // tick another.
  detail::ThroughQt([&] { As<QRadioButton>(*this)->setChecked(Value); });
}

// ---------------------------------------------------------------------------

TComboBox::TComboBox(TControl& AParent, std::u16string_view AName, TComboBoxStyle AStyle)
    : TControl(&AParent, AName, new QComboBox) {
  SetTabStop(true);
  auto* Box = As<QComboBox>(*this);
  Box->setEditable(AStyle == TComboBoxStyle::csDropDown);
  // Enter in the edit part must not add the typed text to the list.
  Box->setInsertPolicy(QComboBox::NoInsert);
  // activated comes only when the user picks an item, and textEdited below only when the user
  // types. Setting the index or text from the program therefore fires no OnChange here.
  QObject::connect(Box, &QComboBox::activated, Handle(), [this] { Fire(*this, OnChange); });
  if (QLineEdit* Editor = Box->lineEdit()) {
    // The edit part is a widget with key and focus events of its own, so it carries the same
    // tvlControl property as the box and is watched separately.
    Editor->setProperty("tvlControl", Handle()->property("tvlControl"));
    WatchWidget(Editor);
    QObject::connect(Editor, &QLineEdit::textEdited, Handle(), [this] { Fire(*this, OnChange); });
    // The text stays as typed: Qt would put the text of an item that matches
    // it but for letter case in its place when the box loses the focus or
    // takes Enter, and the windows compare the text letter for letter.
    QObject::disconnect(Editor, SIGNAL(editingFinished()), Box, SLOT(_q_editingFinished()));
    QObject::disconnect(Editor, SIGNAL(returnPressed()), Box, SLOT(_q_returnPressed()));
  }
}

void TComboBox::SetItems(const std::vector<std::u16string>& Items) {
  auto* Box = As<QComboBox>(*this);
  // Saved first, because clear also empties the edit part.
  QString Text = Box->currentText();
  Box->clear();
  for (const auto& Item : Items)
    Box->addItem(Q(Item));
  if (Box->isEditable()) {
    // Qt selects the first item added to an empty box, so the selection is taken back. That
    // empties the edit part too, which is why the typed text is restored after it. A box without
    // an edit part ends with nothing selected.
    Box->setCurrentIndex(-1);
    Box->setEditText(Text);
  } else {
    Box->setCurrentIndex(-1);
  }
}

void TComboBox::AddItem(std::u16string_view Item) {
  auto* Box = As<QComboBox>(*this);
  QString Text = Box->currentText();
  int Index = Box->currentIndex();
  Box->addItem(Q(Item));
  // In an empty box Index is -1 and addItem selects item 0; this takes that back. Setting the
  // index writes the item's text into the edit part, so the typed text has to come last.
  Box->setCurrentIndex(Index);
  if (Box->isEditable()) Box->setEditText(Text);
}

int TComboBox::ItemCount() const {
  return As<QComboBox>(*this)->count();
}
std::u16string TComboBox::Item(int Index) const {
  return U(As<QComboBox>(*this)->itemText(Index));
}

int TComboBox::ItemIndex() const {
  auto* Box = As<QComboBox>(*this);
  // While the user types, Qt's index does not follow the text, so an editable box is searched for
  // it. "abc" does not match an item "Abc" and gives -1; of two equal items the first is reported.
  if (!Box->isEditable()) return Box->currentIndex();
  return Box->findText(Box->currentText(), Qt::MatchExactly);
}

void TComboBox::SetItemIndex(int Value) {
  auto* Box = As<QComboBox>(*this);
  Box->setCurrentIndex(Value);
  // With no item chosen the edit part is emptied as well, whatever was typed there.
  if (Value < 0 && Box->isEditable()) Box->setEditText(QString());
}

std::u16string TComboBox::Text() const {
  return U(As<QComboBox>(*this)->currentText());
}

void TComboBox::SetText(std::u16string_view Value) {
  auto* Box = As<QComboBox>(*this);
  if (Box->isEditable()) {
    Box->setEditText(Q(Value));
  } else {
    // Without an edit part only listed texts can be shown: an unknown one gives index -1, and Text
    // then returns an empty string.
    Box->setCurrentIndex(Box->findText(Q(Value), Qt::MatchExactly));
  }
}

// ---------------------------------------------------------------------------

TGroupBox::TGroupBox(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QGroupBox) {
  // Owned by the box: a widget does not own the style it is given.
  auto* Style = new TitleRoom;
  Style->setParent(Handle());
  Handle()->setStyle(Style);
}

void TGroupBox::SetCaption(std::u16string_view Value) {
  As<QGroupBox>(*this)->setTitle(Q(Value));
  detail::FitToText(Handle());
}

// The caption is a label inside the frame. The layout without margins stretches it over the whole
// inner area, so centring it in the label centres it on the panel.
TPanel::TPanel(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QFrame), FCaption(new QLabel(Handle())) {
  auto* Frame = As<QFrame>(*this);
  Frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* Layout = new QVBoxLayout(Frame);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FCaption);
  static_cast<QLabel*>(FCaption)->setAlignment(Qt::AlignCenter);
  // The label covers the frame, so it has to let mouse events through for clicks to reach the
  // panel itself.
  FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPanel::SetCaption(std::u16string_view Value) {
  static_cast<QLabel*>(FCaption)->setText(Q(Value));
}

}  // namespace tvl::ui
