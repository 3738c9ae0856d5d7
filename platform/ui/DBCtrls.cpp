/*
 * Binds Qt widgets to the fields of a data set's active record and carries changes both ways. Data
 * events come in through a link: TFieldDataLink finds its field and calls OnDataChange, and the
 * control shows the value again. A user's change starts at a widget signal and goes through
 * BeginChange, which asks for edit state. Typed text is then marked with Modified and written
 * later by UpdateData, while ticks, choices and pictures are written at once. Entering edit state
 * shows the field again, so a handler must hold the user's value before BeginChange and apply it
 * afterwards. The lookup box has a second link for its list, and the navigator's link refreshes
 * its buttons.
 */
#include "platform/ui/DBCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <sstream>

#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using db::TDataSetState;
using detail::As;
using detail::Q;

namespace {

// Double clicks and Escape of one widget, handed to the control.
class EditEvents : public QObject {
 public:
  // The widget becomes the QObject parent and deletes this filter with itself, so callers create
  // it with new and keep no pointer. Either callback may be null and is then skipped.
  EditEvents(QWidget* Widget, std::function<void()> ADblClick, std::function<void()> AEscape)
      : QObject(Widget), FDblClick(std::move(ADblClick)), FEscape(std::move(AEscape)) {
    Widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonDblClick && FDblClick) FDblClick();
    if (Event->type() == QEvent::KeyPress && FEscape &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape)
      FEscape();
    // False lets the event go on to the widget, so its normal handling of double clicks and Escape
    // still takes place.
    return false;
  }

 private:
  std::function<void()> FDblClick;
  std::function<void()> FEscape;
};

// Puts the link's record into edit state for a change the user began;
// false when that is not possible, and the control shows the field again.
// Raises what the data set raises.
bool BeginChange(TFieldDataLink& Link) {
  // A read-only link, a missing field or a field that cannot be modified is refused here, before
  // the data set is asked. Reset drops what the user entered.
  if (!Link.CanModify()) {
    Link.Reset();
    return false;
  }
  return detail::EditOrUndo(Link, [&] { Link.Reset(); });
}

// Entering edit state reads the row again. When another workstation
// changed the field since the control showed it, the user's keystroke
// (Shown became Typed) is made to the Stored text instead of writing the
// stale text back over that change: the part of Shown the user kept at
// either end is kept of Stored, and what was typed goes between; a bare
// insertion at the end of the text goes to the end of Stored. Cursor is set
// behind what was typed.
QString TypedOverStored(const QString& Shown, const QString& Typed, const QString& Stored,
                        int& Cursor) {
  // Example of a replacement: Shown "cat", Typed "cut", Stored "coat". One character is kept at
  // each end and "u" is inserted; from is 1 and to is 4 - 1 = 3, so the result is "cut" with the
  // cursor at 2.
  const auto shown = Shown.size(), typed = Typed.size(), stored = Stored.size();
  qsizetype kept = 0;
  while (kept < shown && kept < typed && Shown[kept] == Typed[kept])
    ++kept;
  // The tail may not overlap the kept start. For Shown "aa" and Typed "aaa", kept is 2 and tail
  // must stay 0; counting the same characters twice would make the length of the inserted part
  // negative.
  qsizetype tail = 0;
  while (tail < shown - kept && tail < typed - kept &&
         Shown[shown - 1 - tail] == Typed[typed - 1 - tail])
    ++tail;
  const QString inserted = Typed.mid(kept, typed - kept - tail);
  // Stored may be shorter than the part kept of Shown, so the position is held inside it.
  qsizetype from = std::min(kept, stored);
  qsizetype to = from;
  // Example of insertions: Shown "abc", Typed "abXc", Stored "abcd" gives "abXcd" with the cursor
  // at 3. With Shown "ab", Typed "abc" and Stored "abXY" the tail is 0, so the "c" goes to the
  // end: "abXYc", cursor at 5.
  if (shown - kept - tail == 0) {
    // Nothing of Shown was removed: nothing of Stored is.
    if (tail == 0) from = to = stored;
  } else {
    // The max keeps the range from running backwards when Stored is too short to hold both the
    // kept start and the tail.
    to = std::max(from, stored - tail);
  }
  Cursor = static_cast<int>(from + inserted.size());
  return Stored.left(from) + inserted + Stored.mid(to);
}

// A memo field's text as its box shows it: every line break one "\n".
QString PlainLines(std::u16string_view Text) {
  QString Plain = Q(Text);
  // The pairs must go first. Replacing lone CRs first would turn "a\r\nb" into "a\n\nb", and the
  // text would no longer match the box's own text or its cursor positions.
  Plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Plain.replace(u'\r', u'\n');
  return Plain;
}

}  // namespace

int detail::FieldMaxLength(const db::TField* Field) {
  // Fixed, wide and plain string fields give their declared size, so a string field of size 20
  // yields 20; a number, a date or a null Field yields 0.
  const bool Text = Field != nullptr && (Field->DataType() == db::TFieldType::ftString ||
                                         Field->DataType() == db::TFieldType::ftWideString ||
                                         Field->DataType() == db::TFieldType::ftFixedChar);
  return Text ? Field->Size() : 0;
}

bool detail::EditOrUndo(db::TDataLink& Link, const std::function<void()>& Undo) {
  // Undo runs on both ways of failing, a plain refusal and an exception, and before the exception
  // goes on. By the time the caller's handler sees the error, the control has already been put
  // back.
  try {
    if (Link.Edit()) return true;
  } catch (...) {
    Undo();
    throw;
  }
  Undo();
  return false;
}

// ---------------------------------------------------------------------------

void TFieldDataLink::SetFieldName(std::u16string_view Value) {
  // Setting the same name again does nothing, so it neither looks up the field nor drops text
  // being typed.
  if (Value == FFieldName) return;
  FFieldName = Value;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && FField != nullptr && FField->CanModify();
}

void TFieldDataLink::UpdateField() {
  // The old pointer is cleared first, so a closed data set or an empty name leaves no field bound.
  // The null argument below counts as a change of the whole record, so the control shows the new
  // field, or empties itself.
  FField = nullptr;
  if (Active() && !FFieldName.empty()) FField = DataSet()->FindField(FFieldName);
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  detail::CountDataEvent();
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  detail::CountDataEvent();
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() {
  detail::CountDataEvent();
  // The cached field pointer is looked up again, since a change of layout can leave it out of
  // date.
  UpdateField();
}

void TFieldDataLink::RecordChanged(db::TField* AField) {
  detail::CountDataEvent();
  // A null AField means the whole record changed. A change of some other field stops here, so text
  // being typed into this control survives it.
  if (AField != nullptr && AField != FField) return;
  // Showing the field replaces the typed text, so nothing is left to write. This is why a control
  // must call Modified after edit state has been entered and not before.
  FModified = false;
  if (!OnDataChange) return;
  detail::CountRepaint();
  OnDataChange();
}

void TFieldDataLink::UpdateData() {
  // Without a user change nothing is written, so passing through a control does not rewrite its
  // field.
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  // Reached when the write succeeded or no field is bound. If OnUpdateData raises, for instance on
  // text that does not convert, the flag stays set and the next request tries the write again.
  FModified = false;
}

// ---------------------------------------------------------------------------

TDBEdit::TDBEdit(TControl& AParent, std::u16string_view AName) : TEdit(AParent, AName) {
  FDataLink.OnDataChange = [this] { DataChange(); };
  // Field() needs no null check here, because UpdateData calls this only while a field is bound.
  FDataLink.OnUpdateData = [this] { Field()->SetAsString(Text()); };
  auto* Edit = As<QLineEdit>(*this);
  // Qt emits textEdited for typing but not for setText, so text written by the control does not
  // come back as a user change.
  QObject::connect(Edit, &QLineEdit::textEdited, Edit,
                   [this] { detail::RunSlot(this, [this] { UserEdited(); }); });
  new EditEvents(
      Edit,
      [this] {
        if (OnDblClick) detail::RunSlot(this, [this] { OnDblClick(*this); });
      },
      [this] {
        // Escape drops the typed text by showing the field again; it does not cancel the record's
        // edit state. An edit without a field keeps its text.
        if (Field() != nullptr) FDataLink.Reset();
      });
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetReadOnly(bool Value) {
  // The flag goes to both sides: the link uses it in CanModify to refuse changes, and the base
  // edit gets it for the widget itself.
  FDataLink.SetReadOnly(Value);
  TEdit::SetReadOnly(Value);
}

void TDBEdit::SetMaxLength(int Value) {
  // The requested value is kept apart from the limit in force. A request of 0 stays 0, so each
  // newly bound field supplies its own size, while a request of 5 stays 5 for any field.
  FMaxLength = Value;
  TEdit::SetMaxLength(Value > 0 ? Value : detail::FieldMaxLength(Field()));
}

void TDBEdit::DataChange() {
  FShowing = true;
  // The flag is cleared by a destructor, so it does not stay set when showing the text raises. A
  // flag left set would make UserEdited ignore all later typing.
  struct Reset {
    bool& Flag;
    ~Reset() { Flag = false; }
  } Guard{FShowing};
  // Works out the limit again for the field now bound, before its text is set, so the previous
  // field's limit does not apply to the new text.
  SetMaxLength(FMaxLength);
  SetText(Field() != nullptr ? Field()->DisplayText() : std::u16string());
}

void TDBEdit::UserEdited() {
  if (FShowing || Field() == nullptr) return;
  if (!FDataLink.Editing()) {
    auto* Edit = As<QLineEdit>(*this);
    // Text, cursor and the field's old display text are taken now because BeginChange overwrites
    // the box and may read a changed row.
    const QString Typed = Edit->text();
    int Cursor = Edit->cursorPosition();
    const QString Shown = Q(Field()->DisplayText());
    // Entering edit state shows the field again; the typing is put back.
    if (!BeginChange(FDataLink)) return;
    const QString Stored = Q(Field()->DisplayText());
    // When the row did not change, the typed text goes back as it was with the cursor unmoved.
    // Otherwise TypedOverStored merges the two and moves Cursor.
    Edit->setText(Stored == Shown ? Typed : TypedOverStored(Shown, Typed, Stored, Cursor));
    Edit->setCursorPosition(Cursor);
  }
  // Must come after BeginChange, because the showing of the field on the way into edit state
  // clears the flag.
  FDataLink.Modified();
}

void TDBEdit::DoExit() {
  try {
    FDataLink.UpdateRecord();
  } catch (...) {
    // The rejected text stays in the box, selected for retyping. The rethrow skips TEdit::DoExit,
    // so the normal leaving steps do not run.
    As<QLineEdit>(*this)->selectAll();
    throw;
  }
  TEdit::DoExit();
}

// ---------------------------------------------------------------------------

TDBText::TDBText(TControl& AParent, std::u16string_view AName) : TLabel(AParent, AName) {
  FDataLink.OnDataChange = [this] {
    SetCaption(Field() != nullptr ? Field()->DisplayText() : std::u16string());
  };
}

TDBText::~TDBText() = default;

// ---------------------------------------------------------------------------

TDBMemo::TDBMemo(TControl& AParent, std::u16string_view AName) : TMemo(AParent, AName) {
  FDataLink.OnDataChange = [this] {
    // QPlainTextEdit emits textChanged for text set by code as well. Without this flag, showing a
    // record would look like typing and put the data set into edit state.
    FShowing = true;
    struct Reset {
      bool& Flag;
      ~Reset() { Flag = false; }
    } Guard{FShowing};
    SetText(Field() != nullptr ? Field()->AsString() : std::u16string());
  };
  FDataLink.OnUpdateData = [this] { Field()->SetAsString(Text()); };
  auto* Edit = As<QPlainTextEdit>(*this);
  QObject::connect(Edit, &QPlainTextEdit::textChanged, Edit,
                   [this] { detail::RunSlot(this, [this] { UserEdited(); }); });
  new EditEvents(Edit, nullptr, [this] {
    if (Field() != nullptr) FDataLink.Reset();
  });
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::SetReadOnly(bool Value) {
  FDataLink.SetReadOnly(Value);
  TMemo::SetReadOnly(Value);
}

void TDBMemo::UserEdited() {
  if (FShowing || Field() == nullptr) return;
  if (!FDataLink.Editing()) {
    auto* Edit = As<QPlainTextEdit>(*this);
    const QString Typed = Edit->toPlainText();
    int Cursor = Edit->textCursor().position();
    // Both texts are brought to "\n" line breaks, as toPlainText returns them. Otherwise a memo
    // stored with CR LF would differ from the typed text at each line break and the merge would go
    // wrong.
    const QString Shown = PlainLines(Field()->AsString());
    if (!BeginChange(FDataLink)) return;
    const QString Stored = PlainLines(Field()->AsString());
    // Set only after BeginChange, whose showing of the field clears the flag when it ends. It
    // keeps the setPlainText below from calling UserEdited again.
    FShowing = true;
    Edit->setPlainText(Stored == Shown ? Typed : TypedOverStored(Shown, Typed, Stored, Cursor));
    FShowing = false;
    // Setting the whole text moves the cursor to the start, so it is put back behind what was
    // typed.
    QTextCursor At = Edit->textCursor();
    At.setPosition(Cursor);
    Edit->setTextCursor(At);
  }
  FDataLink.Modified();
}

void TDBMemo::DoExit() {
  FDataLink.UpdateRecord();
  TMemo::DoExit();
}

// ---------------------------------------------------------------------------

TDBCheckBox::TDBCheckBox(TControl& AParent, std::u16string_view AName) : TCheckBox(AParent, AName) {
  FDataLink.OnDataChange = [this] {
    db::TField* F = Field();
    SetChecked(F != nullptr && !F->IsNull() && F->AsBoolean());
  };
  auto* Box = As<QCheckBox>(*this);
  // The clicked signal comes from the user's click and not from setChecked, so showing a record
  // does not write to the field.
  QObject::connect(Box, &QAbstractButton::clicked, Box, [this](bool Value) {
    detail::RunSlot(this, [this, Value] { UserToggled(Value); });
  });
}

TDBCheckBox::~TDBCheckBox() = default;

void TDBCheckBox::UserToggled(bool Value) {
  if (Field() == nullptr) return;
  // Entering edit state may show the old tick again, but Value came with the signal and still
  // holds the user's choice. On refusal the box goes back to the field's value.
  if (!BeginChange(FDataLink)) return;
  Field()->SetAsBoolean(Value);
}

// ---------------------------------------------------------------------------

TDBImage::TDBImage(TControl& AParent, std::u16string_view AName) : TImage(AParent, AName) {
  SetColor(clWhite);
  FDataLink.OnDataChange = [this] { LoadPicture(); };
}

TDBImage::~TDBImage() = default;

void TDBImage::LoadPicture() {
  if (DataSource() == nullptr || DataField().empty()) return;  // unbound: keeps its picture
  // A field that is not a blob gives a null pointer, is treated as having no bytes and shows an
  // empty picture.
  auto* Blob = dynamic_cast<db::TBlobField*>(Field());
  const std::vector<uint8_t> Bytes = Blob != nullptr ? Blob->AsBytes() : std::vector<uint8_t>();
  if (Bytes.empty()) return ShowPicture(nullptr);
  // The bytes are decoded into a separate bitmap, so the control is touched only once it is known
  // whether they hold a picture.
  TBitmap Read;
  try {
    Read.LoadFromBytes(Bytes);
  } catch (const EInvalidGraphic&) {
    return ShowPicture(nullptr);
  }
  ShowPicture(&Read);
}

void TDBImage::PictureChanging() {
  if (DataSource() == nullptr || DataField().empty()) return;
  // Being bound is judged by source and field name, not by Field(). A name the data set does not
  // know therefore raises here, because CanModify fails without a field.
  if (!BeginChange(FDataLink)) db::DatabaseError(u"Dataset not in edit or insert mode");
}

void TDBImage::PictureChanged() {
  auto* Blob = dynamic_cast<db::TBlobField*>(Field());
  // Edit state is not requested here; that is the task of PictureChanging, which must come before
  // the change. An unbound control or a field that is not a blob writes nothing.
  if (DataSource() == nullptr || DataField().empty() || Blob == nullptr) return;
  std::vector<uint8_t> Bytes;
  if (!Picture().Empty()) {
    std::ostringstream Stream;
    Picture().SaveToStream(Stream);
    const std::string Written = std::move(Stream).str();
    Bytes.assign(Written.begin(), Written.end());
  }
  Blob->SetAsBytes(Bytes);
}

// ---------------------------------------------------------------------------

// The list side of a lookup box: any change of the list data set other
// than a move makes the box read its list again. Reading it tells no link
// (TDataSet::ForEachRow), so a read never leads to another.
class LookupListLink : public db::TDataLink {
 public:
  explicit LookupListLink(TDBLookupComboBox& AOwner) : FOwner(AOwner) {}

 protected:
  void ActiveChanged() override { Invalidate(); }
  void DataSetChanged() override { Invalidate(); }
  void DataSetScrolled(int32_t) override { detail::CountDataEvent(); }
  void RecordChanged(db::TField*) override { Invalidate(); }

 private:
  void Invalidate() {
    detail::CountDataEvent();
    // Events that arrive while the list is being read are ignored; they would otherwise mark the
    // list stale in the middle of its own read.
    if (FOwner.FReading) return;
    FOwner.FListValid = false;
    // The list is read once the data set's own operation has ended; one
    // pending read serves any number of changes.
    if (FOwner.FDisplayPending) return;
    FOwner.FDisplayPending = true;
    // The queued call runs from the event loop, after the current data set operation has returned.
    // The widget is its context object, so Qt drops the call if the widget is destroyed first.
    QMetaObject::invokeMethod(
        FOwner.Handle(),
        [Owner = &FOwner] {
          Owner->FDisplayPending = false;
          if (!Owner->FListValid) Owner->Display();
        },
        Qt::QueuedConnection);
  }
  TDBLookupComboBox& FOwner;
};

TDBLookupComboBox::TDBLookupComboBox(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QComboBox), FListLink(std::make_unique<LookupListLink>(*this)) {
  SetTabStop(true);
  FDataLink.OnDataChange = [this] { Display(); };
  auto* Box = As<QComboBox>(*this);
  QObject::connect(Box, &QComboBox::activated, Box,
                   [this](int Index) { detail::RunSlot(this, [this, Index] { Chosen(Index); }); });
}

TDBLookupComboBox::~TDBLookupComboBox() = default;

void TDBLookupComboBox::SetListSource(db::TDataSource* Value) {
  FListLink->SetDataSource(Value);
  // The setters just mark the list stale. It is read again when Text, Items, Chosen or Display
  // next needs it, so several properties can be set without a read for each.
  FListValid = false;
}

void TDBLookupComboBox::SetKeyField(std::u16string_view Value) {
  FKeyField = Value;
  FListValid = false;
}

void TDBLookupComboBox::SetListField(std::u16string_view Value) {
  FListField = Value;
  FListValid = false;
}

std::u16string TDBLookupComboBox::KeyValue() {
  if (DataSource() == nullptr) return FKeyValue;
  // The key is compared as display text, as ReadList also stores it. The two fields must therefore
  // format alike: "007" here does not match "7" in the list.
  return Field() != nullptr ? Field()->DisplayText() : std::u16string();
}

void TDBLookupComboBox::SetKeyValue(std::u16string_view Value) {
  if (DataSource() == nullptr) {
    FKeyValue = Value;
    return Display();
  }
  // Unlike a user's choice, which is quietly put back when refused, a value set by code raises.
  if (Field() == nullptr || !BeginChange(FDataLink))
    db::DatabaseError(u"Dataset not in edit or insert mode");
  // An empty key means no value, so the field is cleared instead of being given an empty string.
  if (Value.empty())
    Field()->Clear();
  else
    Field()->SetAsString(Value);
}

std::u16string TDBLookupComboBox::Text() {
  if (!FListValid) ReadList();
  const std::u16string Key = KeyValue();
  // When several rows share a key the first one wins, as it does in Display.
  for (const TItem& Item : FItems)
    if (Item.Key == Key) return Item.Text;
  return {};
}

std::vector<std::u16string> TDBLookupComboBox::Items() {
  if (!FListValid) ReadList();
  std::vector<std::u16string> Texts;
  for (const TItem& Item : FItems)
    Texts.push_back(Item.Text);
  return Texts;
}

void TDBLookupComboBox::Choose(int Index) {
  Dispatch(this, [&] { Chosen(Index); });
}

void TDBLookupComboBox::Chosen(int Index) {
  if (!FListValid) ReadList();
  // An index outside the list, such as -1, gives an empty key and so clears the value. The key is
  // copied because entering edit state may cause the list to be read again, which replaces FItems.
  const std::u16string Key = Index >= 0 && Index < static_cast<int>(FItems.size())
                                 ? FItems[static_cast<size_t>(Index)].Key
                                 : std::u16string();
  if (DataSource() == nullptr) {
    FKeyValue = Key;
    Display();
  } else {
    // Display puts the box back on the stored value. The return also skips OnCloseUp, so its
    // handler hears only of choices that were accepted.
    if (Field() == nullptr || !BeginChange(FDataLink)) return Display();
    if (Key.empty())
      Field()->Clear();
    else
      Field()->SetAsString(Key);
  }
  if (OnCloseUp) OnCloseUp(*this);
}

void TDBLookupComboBox::ReadList() {
  db::TDataSet* List = FListLink->DataSet();
  if (FReading) return;
  // Set before the checks below, so a list that is closed or lacks a key field counts as read and
  // empty. It is not tried again until a setter or an event of the list data set marks it stale.
  FListValid = true;
  FItems.clear();
  if (List == nullptr || !FListLink->Active() || FKeyField.empty()) return;
  db::TField* Key = List->FindField(FKeyField);
  // Without a list field the key itself is shown.
  db::TField* Shown = List->FindField(FListField.empty() ? FKeyField : FListField);
  if (Key == nullptr || Shown == nullptr) return;
  // Walking the list would post or cancel a pending edit of it: read later.
  if (List->State() != TDataSetState::dsBrowse) {
    // The list stays empty for now and is marked stale, so the next use tries again.
    FListValid = false;
    return;
  }
  FReading = true;
  try {
    // Key and Shown are the data set's own field objects, which give the values of the row being
    // visited. The texts are copied out, so FItems does not depend on the data set's position
    // afterwards.
    List->ForEachRow([&] { FItems.push_back({Key->DisplayText(), Shown->DisplayText()}); });
  } catch (...) {
    FReading = false;
    throw;
  }
  FReading = false;
}

void TDBLookupComboBox::Display() {
  if (FReading) return;
  detail::CountRepaint();
  if (!FListValid) ReadList();
  auto* Box = As<QComboBox>(*this);
  // Clearing and filling the box changes its current index several times; blocking its signals
  // keeps listeners from seeing these steps.
  const QSignalBlocker Quiet(Box);
  Box->clear();
  int Current = -1;
  const std::u16string Key = KeyValue();
  for (size_t I = 0; I < FItems.size(); ++I) {
    Box->addItem(Q(FItems[I].Text));
    if (Current < 0 && !Key.empty() && FItems[I].Key == Key) Current = static_cast<int>(I);
  }
  // Qt selects the first item when an empty box is filled. Setting -1 undoes that, so a missing or
  // unknown key shows blank instead of the first row.
  Box->setCurrentIndex(Current);
}

// ---------------------------------------------------------------------------

class NavigatorLink : public db::TDataLink {
 public:
  explicit NavigatorLink(TDBNavigator& AOwner) : FOwner(AOwner) {}

 protected:
  void ActiveChanged() override { Changed(); }
  void DataSetChanged() override { Changed(); }
  void EditingChanged() override { Changed(); }

 private:
  // Each event works out all the buttons afresh, so no state is carried from one event to the
  // next.
  void Changed() {
    detail::CountDataEvent();
    detail::CountRepaint();
    FOwner.UpdateButtons();
  }

  TDBNavigator& FOwner;
};

namespace {

// The count and both tables below must match TNavigateBtn in number and order, because a button's
// enum value is used directly as its index.
constexpr int kButtonCount = 10;
constexpr std::array<const char16_t*, kButtonCount> kGlyphs = {
    u"|\u25C0", u"\u25C0", u"\u25B6", u"\u25B6|", u"+",
    u"\u2212",  u"\u25B2", u"\u2714", u"\u2716",  u"\u21BB"};
constexpr std::array<const char16_t*, kButtonCount> kDefaultHints = {
    u"First record",  u"Prior record", u"Next record", u"Last record", u"Insert record",
    u"Delete record", u"Edit record",  u"Post edit",   u"Cancel edit", u"Refresh data"};

}  // namespace

TDBNavigator::TDBNavigator(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QWidget), FDataLink(std::make_unique<NavigatorLink>(*this)) {
  auto* Layout = new QHBoxLayout(Handle());
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  for (int I = 0; I < kButtonCount; ++I) {
    auto* Button = new QToolButton;
    Button->setText(Q(kGlyphs[static_cast<size_t>(I)]));
    Button->setFocusPolicy(Qt::NoFocus);
    Button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The layout belongs to the navigator's widget, so adding a button gives it that parent, which
    // deletes it. FButtons only refers to the buttons.
    Layout->addWidget(Button);
    FButtons.push_back(Button);
    FHints.emplace_back(kDefaultHints[static_cast<size_t>(I)]);
    FVisible.Include(static_cast<TNavigateBtn>(I));
    QObject::connect(Button, &QToolButton::clicked, Button, [this, I] {
      detail::RunSlot(this, [this, I] { Action(static_cast<TNavigateBtn>(I)); });
    });
  }
  // The default hints are stored already; this pass splits each into tool tip and status text. It
  // needs FButtons and FHints filled.
  for (int I = 0; I < kButtonCount; ++I)
    SetButtonHint(static_cast<TNavigateBtn>(I), FHints[static_cast<size_t>(I)]);
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(db::TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  // Sets the buttons even if the link reported no event, for example when the source was taken
  // away.
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet Value) {
  FVisible = Value;
  for (int I = 0; I < kButtonCount; ++I)
    FButtons[static_cast<size_t>(I)]->setVisible(Value.Contains(static_cast<TNavigateBtn>(I)));
}

const std::u16string& TDBNavigator::ButtonHint(TNavigateBtn Button) const {
  return FHints[static_cast<size_t>(Button)];
}

void TDBNavigator::SetButtonHint(TNavigateBtn Button, std::u16string_view Value) {
  const auto I = static_cast<size_t>(Button);
  FHints[I] = Value;
  FButtons[I]->setToolTip(Q(GetShortHint(Value)));
  FButtons[I]->setStatusTip(Q(GetLongHint(Value)));
}

void TDBNavigator::SetHints(const std::vector<std::u16string>& Hints) {
  // A short list changes just the leading buttons: three hints set First, Prior and Next and leave
  // the rest. Entries past the tenth are ignored.
  for (size_t I = 0; I < Hints.size() && I < kButtonCount; ++I)
    SetButtonHint(static_cast<TNavigateBtn>(I), Hints[I]);
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn Button) const {
  return FButtons[static_cast<size_t>(Button)]->isEnabled();
}

void TDBNavigator::BtnClick(TNavigateBtn Button) {
  Dispatch(this, [&] { Action(Button); });
}

void TDBNavigator::Action(TNavigateBtn Button) {
  db::TDataSet* Set = FDataLink->DataSet();
  if (Set != nullptr && FDataLink->Active()) {
    // Runs only with an active data set. An exception from it leaves the method, so neither the
    // action nor OnClick follows.
    if (BeforeAction) BeforeAction(*this, Button);
    switch (Button) {
      case TNavigateBtn::nbFirst:
        Set->First();
        break;
      case TNavigateBtn::nbPrior:
        Set->Prior();
        break;
      case TNavigateBtn::nbNext:
        Set->Next();
        break;
      case TNavigateBtn::nbLast:
        Set->Last();
        break;
      case TNavigateBtn::nbInsert:
        Set->Insert();
        // The buttons take no focus: the new row's first cell takes it, so
        // that typing goes there and not to the form's default button.
        Set->DataEvent(db::TDataEvent::deFocusControl);
        break;
      case TNavigateBtn::nbDelete:
        // With FConfirmDelete off the question is not asked at all. Answering No skips the delete,
        // but OnClick below still runs.
        if (!FConfirmDelete || ExecuteMessageBox(u"Delete record?", u"Confirm", MB_YESNO) == IDYES)
          Set->Delete();
        break;
      case TNavigateBtn::nbEdit:
        Set->Edit();
        break;
      case TNavigateBtn::nbPost:
        Set->Post();
        break;
      case TNavigateBtn::nbCancel:
        Set->Cancel();
        break;
      case TNavigateBtn::nbRefresh:
        Set->Refresh();
        break;
    }
  }
  // Runs even without an active data set, when no action took place. If the action raised, for
  // example on a failed post, it is not reached.
  if (OnClick) OnClick(*this, Button);
}

void TDBNavigator::UpdateButtons() {
  db::TDataSet* Set = FDataLink->DataSet();
  // Each later test starts with Active, directly or through CanModify, so Set is not used when it
  // is null.
  const bool Active = Set != nullptr && FDataLink->Active();
  const bool Up = Active && !Set->Bof();
  const bool Down = Active && !Set->Eof();
  const bool CanModify = Active && Set->CanModify();
  const bool Editing = FDataLink->Editing();
  // The order is that of TNavigateBtn. Example: an open, modifiable, empty data set that is
  // browsing has Bof and Eof both true, so the four moves, Delete, Post and Cancel are off while
  // Insert, Edit and Refresh are on.
  const std::array<bool, kButtonCount> On = {Up,
                                             Up,
                                             Down,
                                             Down,
                                             CanModify,
                                             CanModify && !(Set->Bof() && Set->Eof()),
                                             CanModify && !Editing,
                                             CanModify && Editing,
                                             CanModify && Editing,
                                             Active};
  for (int I = 0; I < kButtonCount; ++I)
    FButtons[static_cast<size_t>(I)]->setEnabled(On[static_cast<size_t>(I)]);
}

}  // namespace tvl::ui
