/*
 * Puts the library's control interface over Qt tab widgets, frames, progress bars, tables and
 * timers. The controls pass a new Qt widget to the TControl constructor and later work on it
 * through Handle() or As, so page, text and value state stays in Qt while members hold what the
 * wrappers add. Page turns and timer ticks go through detail::RunSlot, which keeps a handler's
 * exception out of Qt's event loop. The two docked bars set their height before calling SetAlign,
 * because the parent's layout reads it.
 */
#include "platform/ui/ComCtrls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::As;
using detail::Q;
using detail::U;

TPageControl::TPageControl(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QTabWidget) {
  SetTabStop(true);
  QObject::connect(As<QTabWidget>(*this), &QTabWidget::currentChanged, Handle(), [this] {
    if (!FSetting && OnChange) detail::RunSlot(this, [this] { OnChange(*this); });
  });
}

TTabSheet* TPageControl::ActivePage() const {
  int Index = ActivePageIndex();
  return Index < 0 ? nullptr : FPages[static_cast<size_t>(Index)];
}

// Compares Qt's current widget with the sheets, so the result is an index into FPages. Without
// sheets Qt has no current widget and the answer is -1, which ActivePage turns into nullptr.
int TPageControl::ActivePageIndex() const {
  QWidget* Current = As<QTabWidget>(*this)->currentWidget();
  for (size_t I = 0; I < FPages.size(); ++I) {
    if (FPages[I]->Handle() == Current) return static_cast<int>(I);
  }
  return -1;
}

// Page must not be null. Qt emits currentChanged inside setCurrentWidget, so FSetting has to be up
// during the call to keep OnChange silent.
void TPageControl::SetActivePage(TTabSheet* Page) {
  FSetting = true;
  As<QTabWidget>(*this)->setCurrentWidget(Page->Handle());
  FSetting = false;
}

// Page looks the index up with at(), so -1 or an index past the last sheet throws
// std::out_of_range before anything turns.
void TPageControl::SetActivePageIndex(int Index) {
  SetActivePage(&Page(Index));
}

TTabSheet::TTabSheet(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QWidget), FPageControl(dynamic_cast<TPageControl*>(&AParent)) {
  if (FPageControl == nullptr) throw EInvalidOperation("A tab sheet belongs on a page control");
  // The first tab added becomes current, and QTabWidget emits currentChanged for it. The sheet is
  // not yet in FPages at that moment, so a handler asking for ActivePage would get nullptr.
  FPageControl->FSetting = true;
  As<QTabWidget>(*FPageControl)->addTab(Handle(), Q(AName));
  FPageControl->FSetting = false;
  FPageControl->FPages.push_back(this);
}

// Runs before the TControl destructor deletes the widget, so FPages has dropped the sheet by the
// time its tab goes. The page control must still exist.
TTabSheet::~TTabSheet() {
  auto& Pages = FPageControl->FPages;
  Pages.erase(std::remove(Pages.begin(), Pages.end(), this), Pages.end());
}

void TTabSheet::SetCaption(std::u16string_view Value) {
  auto* Tabs = As<QTabWidget>(*FPageControl);
  Tabs->setTabText(Tabs->indexOf(Handle()), Q(Value));
}

// ---------------------------------------------------------------------------

TStatusBar::TStatusBar(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QFrame) {
  auto* Frame = As<QFrame>(*this);
  auto* Layout = new QHBoxLayout(Frame);
  Layout->setContentsMargins(2, 1, 2, 1);
  Layout->setSpacing(2);
  Frame->resize(Frame->width(), 19);
  SetAlign(TAlign::alBottom);
}

// Starts the bar afresh: the new panels are empty and have the given widths, whatever SetPanelText
// had grown before. Deleting a label also takes it out of the layout.
void TStatusBar::SetPanels(std::span<const TStatusPanel> Panels) {
  auto* Layout = static_cast<QHBoxLayout*>(Handle()->layout());
  for (QWidget* Panel : FPanels)
    delete Panel;
  FPanels.clear();
  for (size_t I = 0; I < Panels.size(); ++I) {
    auto* Label = new QLabel(Handle());
    Label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label->setTextFormat(Qt::PlainText);
    Qt::Alignment Align = Panels[I].Alignment == TAlignment::taCenter         ? Qt::AlignHCenter
                          : Panels[I].Alignment == TAlignment::taRightJustify ? Qt::AlignRight
                                                                              : Qt::AlignLeft;
    Label->setAlignment(Align | Qt::AlignVCenter);
    // The last panel takes the rest of the bar, as the original's does.
    if (I + 1 < Panels.size()) {
      Label->setFixedWidth(Panels[I].Width);
      Layout->addWidget(Label);
    } else {
      Label->setMinimumWidth(Panels[I].Width);
      Layout->addWidget(Label, 1);
    }
    FPanels.push_back(Label);
  }
}

std::u16string TStatusBar::PanelText(int Index) const {
  if (Index < 0 || Index >= PanelCount()) return {};
  return U(static_cast<QLabel*>(FPanels[static_cast<size_t>(Index)])->text());
}

void TStatusBar::SetPanelText(int Index, std::u16string_view Value) {
  if (Index < 0 || Index >= PanelCount()) return;
  auto* Label = static_cast<QLabel*>(FPanels[static_cast<size_t>(Index)]);
  Label->setText(Q(Value));
  // The designed widths are pixels of the original's smaller font: a panel
  // grows to show its whole text in the bar's font and keeps that width, and
  // the form widens when the bar no longer fits its panels.
  const int Needed = Label->sizeHint().width();
  if (Needed > Label->minimumWidth()) {
    if (Index + 1 < PanelCount())
      Label->setFixedWidth(Needed);
    else
      Label->setMinimumWidth(Needed);
    // The layout's minimum counts margins and spacing too. If a 50-pixel panel grows to 72 beside
    // a last one of 100, the bar needs 72 + 100 + 2 + 4 = 178, and a form 160 wide is widened to
    // 178.
    const int BarWidth = Handle()->layout()->minimumSize().width();
    TForm* Form = OwnerForm();
    if (Form != nullptr && Form->ClientWidth() < BarWidth)
      Form->SetClientSize(BarWidth, Form->ClientHeight());
  }
  Label->repaint();
}

void TStatusBar::SetAutoHint(bool Value) {
  TForm* Form = OwnerForm();
  if (Form == nullptr) return;
  if (Value) {
    Form->FHintBar = this;
  } else if (Form->FHintBar == this) {
    // Only the bar that is registered may clear the entry; switching off another bar leaves the
    // current one in place.
    Form->FHintBar = nullptr;
  }
}

// ---------------------------------------------------------------------------

TProgressBar::TProgressBar(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QProgressBar) {
  As<QProgressBar>(*this)->setTextVisible(false);
  As<QProgressBar>(*this)->setRange(0, 100);
  // A new QProgressBar has the value -1, which Position would otherwise report.
  As<QProgressBar>(*this)->setValue(0);
}

void TProgressBar::SetRange(int Min, int Max) {
  As<QProgressBar>(*this)->setRange(Min, Max);
}
int TProgressBar::Position() const {
  return As<QProgressBar>(*this)->value();
}
void TProgressBar::SetPosition(int Value) {
  As<QProgressBar>(*this)->setValue(Value);
}

// ---------------------------------------------------------------------------

TToolBar::TToolBar(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QFrame) {
  auto* Layout = new QHBoxLayout(Handle());
  Layout->setContentsMargins(2, 2, 2, 2);
  Layout->setSpacing(0);
  Layout->addStretch(1);
  Handle()->resize(Handle()->width(), 29);
  SetAlign(TAlign::alTop);
}

// The stretch divides the bar. At first it is the only layout item, so the first left button goes
// in at 0 and the second at 1, each pushing the stretch along. FRightPart outlasts the call: after
// one right-aligned row, the rows of later calls are appended at the right end too.
void TToolBar::AddButtons(std::span<const TToolButtonRow> Rows) {
  auto* Layout = static_cast<QHBoxLayout*>(Handle()->layout());
  for (const TToolButtonRow& Row : Rows) {
    // Left part before the stretch, right part after it.
    int At = FRightPart ? Layout->count() : Layout->count() - 1;
    if (Row.RightAligned && !FRightPart) {
      FRightPart = true;
      At = Layout->count();
    }
    if (Row.Name.empty()) {
      auto* Line = new QFrame(Handle());
      Line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
      Line->setFixedWidth(8);
      Layout->insertWidget(At, Line);
      continue;
    }
    auto& Button = Create<TSpeedButton>(Row.Name);
    Button.SetCaption(Row.Caption);
    Button.SetHint(Row.Hint);
    Button.OnClick = Row.OnClick;
    Button.SetFontColor(FCaptionColor);
    Button.SetFontBold(!Row.Caption.empty());
    // Measured after the caption and weight are set, since both change the size hint. 25 is the
    // least width, for buttons with little or no text.
    Button.Handle()->setFixedSize(std::max(25, Button.Handle()->sizeHint().width()), 25);
    Layout->insertWidget(At, Button.Handle());
    FButtons.push_back(&Button);
  }
}

TButton* TToolBar::Button(std::u16string_view Name) const {
  for (TButton* B : FButtons) {
    if (B->Name() == Name) return B;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

TStringGrid::TStringGrid(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QTableWidget(5, 5)) {
  SetTabStop(true);
  auto* Table = As<QTableWidget>(*this);
  Table->horizontalHeader()->hide();
  Table->verticalHeader()->hide();
  SetDefaultSizes(64, 24);
  SetEditing(false);
}

int TStringGrid::ColCount() const {
  return As<QTableWidget>(*this)->columnCount();
}
int TStringGrid::RowCount() const {
  return As<QTableWidget>(*this)->rowCount();
}
void TStringGrid::SetColCount(int Value) {
  As<QTableWidget>(*this)->setColumnCount(Value);
  Refix();
}
void TStringGrid::SetRowCount(int Value) {
  As<QTableWidget>(*this)->setRowCount(Value);
  Refix();
}

void TStringGrid::SetFixed(int FixedCols, int FixedRows) {
  FFixedCols = FixedCols;
  FFixedRows = FixedRows;
  Refix();
}

std::u16string TStringGrid::Cell(int ACol, int ARow) const {
  QTableWidgetItem* Item = As<QTableWidget>(*this)->item(ARow, ACol);
  return Item != nullptr ? U(Item->text()) : std::u16string();
}

void TStringGrid::SetCell(int ACol, int ARow, std::u16string_view Value) {
  auto* Table = As<QTableWidget>(*this);
  if (ACol < 0 || ARow < 0 || ACol >= Table->columnCount() || ARow >= Table->rowCount()) return;
  QTableWidgetItem* Item = Table->item(ARow, ACol);
  // A cell has no item until a first text or Refix makes one. The new item has Qt's default flags,
  // so Refix must run to mark it as heading or editable cell.
  if (Item == nullptr) {
    Table->setItem(ARow, ACol, new QTableWidgetItem(Q(Value)));
    Refix();
  } else {
    Item->setText(Q(Value));
  }
}

void TStringGrid::SetEditing(bool Value) {
  FEditing = Value;
  As<QTableWidget>(*this)->setEditTriggers(Value ? QAbstractItemView::DoubleClicked |
                                                       QAbstractItemView::EditKeyPressed |
                                                       QAbstractItemView::AnyKeyPressed
                                                 : QAbstractItemView::NoEditTriggers);
}

void TStringGrid::SetDefaultSizes(int ColWidth, int RowHeight) {
  auto* Table = As<QTableWidget>(*this);
  Table->horizontalHeader()->setDefaultSectionSize(ColWidth);
  Table->verticalHeader()->setDefaultSectionSize(RowHeight);
}

// Gives every cell an item and sets its flags and background by position. It must run after a
// change of size or of the fixed counts. In a 5 by 5 grid with one fixed row and one fixed column,
// 9 cells become headings and 16 stay selectable and editable.
void TStringGrid::Refix() {
  auto* Table = As<QTableWidget>(*this);
  for (int R = 0; R < Table->rowCount(); ++R) {
    for (int C = 0; C < Table->columnCount(); ++C) {
      QTableWidgetItem* Item = Table->item(R, C);
      if (Item == nullptr) {
        Item = new QTableWidgetItem;
        Table->setItem(R, C, Item);
      }
      bool Fixed = R < FFixedRows || C < FFixedCols;
      Item->setFlags(Fixed ? Qt::ItemIsEnabled
                           : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
      Item->setBackground(Fixed ? Table->palette().button() : Table->palette().base());
    }
  }
}

// ---------------------------------------------------------------------------

struct TTimer::Impl {
  QTimer Timer;
};

TTimer::TTimer(TComponent& AOwner, std::u16string_view AName)
    : TComponent(&AOwner, AName), FImpl(std::make_unique<Impl>()) {
  QObject::connect(&FImpl->Timer, &QTimer::timeout, &FImpl->Timer, [this] {
    if (OnTimer) detail::RunSlot(this, [this] { OnTimer(*this); });
  });
  Update();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
TTimer::~TTimer() = default;

void TTimer::SetInterval(uint32_t Value) {
  FInterval = Value;
  Update();
}

void TTimer::SetEnabled(bool Value) {
  FEnabled = Value;
  Update();
}

// Starting a running QTimer begins its wait again, so each SetInterval or SetEnabled(true)
// restarts the countdown. An interval of 0 stops the timer, where Qt itself would fire on every
// pass of the event loop. The limit is the largest int; without it 0xFFFFFFFF would turn into -1.
void TTimer::Update() {
  if (FEnabled && FInterval > 0) {
    FImpl->Timer.start(static_cast<int>(std::min<uint32_t>(FInterval, 0x7FFFFFFF)));
  } else {
    FImpl->Timer.stop();
  }
}

}  // namespace tvl::ui
