#include "platform/ui/DBGrids.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>

#include <algorithm>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;

// Keeps the grid's active-record index while a cell of another row is read.
class ActiveRecordScope {
 public:
  ActiveRecordScope(db::TDataLink& Link, int Row) : FLink(Link), FSaved(Link.ActiveRecord()) {
    FLink.SetActiveRecord(Row);
  }
  ~ActiveRecordScope() { FLink.SetActiveRecord(FSaved); }
  ActiveRecordScope(const ActiveRecordScope&) = delete;
  ActiveRecordScope& operator=(const ActiveRecordScope&) = delete;

 private:
  db::TDataLink& FLink;
  int FSaved;
};

class GridLink : public db::TDataLink {
 public:
  explicit GridLink(TDBGrid& AGrid) : FGrid(AGrid) {}

 protected:
  void ActiveChanged() override {
    detail::CountDataEvent();
    FGrid.LinkActive();
  }
  void DataSetChanged() override {
    detail::CountDataEvent();
    FGrid.DataChanged();
  }
  void DataSetScrolled(int32_t) override {
    detail::CountDataEvent();
    FGrid.DataChanged();
  }
  void LayoutChanged() override {
    detail::CountDataEvent();
    FGrid.LayoutChanged();
  }
  void RecordChanged(db::TField*) override {
    detail::CountDataEvent();
    FGrid.RowChanged();
  }
  void EditingChanged() override {
    detail::CountDataEvent();
    FGrid.RowChanged();
  }
  // Before a post or a move: what the open cell editor holds goes into the
  // field.
  void UpdateData() override { FGrid.CommitEditor(); }
  void FocusControl(db::TField* Field) override { FGrid.FocusCell(Field); }

 private:
  TDBGrid& FGrid;
};

// The cell editors: typing into one puts the record into edit state at once,
// as typing into a bound edit does, so that the post button is there for it;
// and, as a bound edit, one takes no more characters than its field holds.
class GridDelegate : public QStyledItemDelegate {
 public:
  GridDelegate(TDBGrid& AGrid, QObject* Parent) : QStyledItemDelegate(Parent), FGrid(AGrid) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index) const override {
    QWidget* Editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
    if (auto* Line = qobject_cast<QLineEdit*>(Editor)) {
      QObject::connect(Line, &QLineEdit::textEdited, Line,
                       [this] { detail::RunSlot(&FGrid, [this] { FGrid.EditorTyped(); }); });
      const int Limit = detail::FieldMaxLength(FGrid.Column(Index.column()).Field());
      if (Limit > 0) Line->setMaxLength(Limit);
    }
    return Editor;
  }

  // Escape in a cell editor gives up the cell's text and the record's
  // change with it, as Escape in the grid does.
  bool eventFilter(QObject* Editor, QEvent* Event) override {
    const bool Escape = Event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape;
    const bool Done = QStyledItemDelegate::eventFilter(Editor, Event);
    if (Escape) detail::RunSlot(&FGrid, [this] { FGrid.CancelRecord(); });
    return Done;
  }

 private:
  TDBGrid& FGrid;
  // The shape of the last reset.
  int FRows = -1;
  int FColumns = -1;
};

class GridModel : public QAbstractTableModel {
 public:
  explicit GridModel(TDBGrid& AGrid) : FGrid(AGrid) {}

  void Reset() {
    beginResetModel();
    endResetModel();
    FRows = rowCount({});
    FColumns = columnCount({});
  }
  // Other records in the same rows and columns: the cells are read again
  // and the view keeps its columns as they are. A reset would have the
  // header lay its sections out anew, which costs far more than the records
  // themselves when a run walks a table under a grid row by row. False when
  // the shape changed and only a reset will do.
  bool ShowAgain() {
    if (rowCount({}) != FRows || columnCount({}) != FColumns || FRows == 0 || FColumns == 0)
      return false;
    emit dataChanged(index(0, 0), index(FRows - 1, FColumns - 1));
    emit headerDataChanged(Qt::Vertical, 0, FRows - 1);
    return true;
  }
  void RowChanged(int Row) {
    if (Row >= 0 && Row < rowCount({}))
      emit dataChanged(index(Row, 0), index(Row, std::max(0, columnCount({}) - 1)));
  }

  int rowCount(const QModelIndex& Parent) const override {
    return Parent.isValid() ? 0 : FGrid.RowCount();
  }
  int columnCount(const QModelIndex& Parent) const override {
    return Parent.isValid() ? 0 : FGrid.ColumnCount();
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid()) return {};
    const TColumn& Col = FGrid.Column(Index.column());
    switch (Role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return Q(FGrid.CellText(Index.row(), Index.column()));
      case Qt::TextAlignmentRole:
        return QVariant::fromValue((Col.Alignment() == TAlignment::taCenter ? Qt::AlignHCenter
                                    : Col.Alignment() == TAlignment::taRightJustify
                                        ? Qt::AlignRight
                                        : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
      case Qt::BackgroundRole:
        if (Col.Color() != clDefault) return detail::ToQColor(Col.Color());
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section < FGrid.ColumnCount())
      return Q(FGrid.Column(Section).Title());
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    Qt::ItemFlags Flags = QAbstractTableModel::flags(Index);
    if (Index.isValid() && FGrid.CellEditable(Index.column())) Flags |= Qt::ItemIsEditable;
    return Flags;
  }

  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
    if (!Index.isValid() || Role != Qt::EditRole) return false;
    bool Done = false;
    detail::RunSlot(&FGrid, [&] {
      Done = FGrid.SetCell(Index.row(), Index.column(), Value.toString().toStdU16String());
    });
    return Done;
  }

 private:
  TDBGrid& FGrid;
  // The shape of the last reset.
  int FRows = -1;
  int FColumns = -1;
};

// Keys, the wheel, clicks and resizes of the view, turned into moves of the
// data set.
// Tells the user's drag of a header section's border from the grid's own
// setting of the widths: the mouse button is down on the header.
class HeaderPress : public QObject {
 public:
  explicit HeaderPress(bool& AFlag) : FFlag(AFlag) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonPress) FFlag = true;
    if (Event->type() == QEvent::MouseButtonRelease) FFlag = false;
    return false;
  }

 private:
  bool& FFlag;
};

class GridEvents : public QObject {
 public:
  explicit GridEvents(TDBGrid& AGrid) : FGrid(AGrid) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::KeyPress:
        return Key(static_cast<QKeyEvent*>(Event));
      case QEvent::Wheel: {
        const int Steps = static_cast<QWheelEvent*>(Event)->angleDelta().y() / 120;
        if (Steps != 0) Run([&] { FGrid.MoveBy(-Steps); });
        return true;
      }
      case QEvent::MouseButtonDblClick:
        if (FGrid.OnDblClick) Run([&] { FGrid.OnDblClick(FGrid); });
        return false;
      case QEvent::Resize:
        if (Watched == FGrid.FView->viewport()) FGrid.FitRows();
        return false;
      default:
        return false;
    }
  }

 private:
  template <class F>
  void Run(F&& Work) {
    detail::RunSlot(&FGrid, std::forward<F>(Work));
  }

  bool Key(QKeyEvent* Event) {
    const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
    const int Page = std::max(1, FGrid.FLink->BufferCount());
    switch (Event->key()) {
      case Qt::Key_Down:
        Run([&] { FGrid.MoveBy(1); });
        return true;
      case Qt::Key_Up:
        Run([&] { FGrid.MoveBy(-1); });
        return true;
      case Qt::Key_PageDown:
        Run([&] { FGrid.MoveBy(Page); });
        return true;
      case Qt::Key_PageUp:
        Run([&] { FGrid.MoveBy(-Page); });
        return true;
      case Qt::Key_Escape:
        Run([&] { FGrid.CancelRecord(); });
        return true;
      case Qt::Key_Home:
      case Qt::Key_End:
        if (!Ctrl) return false;
        Run([&] {
          if (db::TDataSet* Set = FGrid.FLink->DataSet()) {
            if (Event->key() == Qt::Key_Home)
              Set->First();
            else
              Set->Last();
          }
        });
        return true;
      default:
        return false;
    }
  }

  TDBGrid& FGrid;
};

// ---------------------------------------------------------------------------

TColumn::TColumn(TDBGrid& AGrid, std::u16string_view AFieldName)
    : FGrid(AGrid), FFieldName(AFieldName) {}

std::u16string TColumn::Title() const {
  if (!FTitle.empty()) return FTitle;
  return FField != nullptr ? FField->DisplayName() : FFieldName;
}

void TColumn::SetTitle(std::u16string_view Value) {
  FTitle = Value;
  FGrid.ApplyColumns();
}
void TColumn::SetWidth(int Value) {
  FWidth = Value;
  FShownWidth = 0;
  FGrid.ApplyColumns();
}
void TColumn::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  FGrid.ApplyColumns();
}
void TColumn::SetVisible(bool Value) {
  FVisible = Value;
  FGrid.ApplyColumns();
}
void TColumn::SetColor(TColor Value) {
  FColor = Value;
  FGrid.ApplyColumns();
}

// ---------------------------------------------------------------------------

TDBGrid::TDBGrid(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QWidget),
      FLink(std::make_unique<GridLink>(*this)),
      FModel(std::make_unique<GridModel>(*this)),
      FView(new QTableView),
      FScroll(new QScrollBar(Qt::Vertical)) {
  SetTabStop(true);
  auto* Layout = new QHBoxLayout(Handle());
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(FView);
  Layout->addWidget(FScroll);
  FView->setModel(FModel.get());
  FView->setItemDelegate(new GridDelegate(*this, FView));
  // The rows are the buffered window; the view itself never scrolls.
  FView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FView->verticalHeader()->setFixedWidth(12);
  FView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  WatchWidget(FView);
  Handle()->setFocusProxy(FView);
  auto* Events = new GridEvents(*this);
  Events->setParent(Handle());
  FView->installEventFilter(Events);
  FView->viewport()->installEventFilter(Events);
  auto* Pressed = new HeaderPress(FHeaderPressed);
  Pressed->setParent(Handle());
  FView->horizontalHeader()->viewport()->installEventFilter(Pressed);
  QObject::connect(FView->horizontalHeader(), &QHeaderView::sectionResized, FView,
                   [this](int Section, int, int Size) {
                     if (FHeaderPressed && Section >= 0 && Section < ColumnCount() && Size > 0)
                       FColumns[static_cast<size_t>(Section)]->FShownWidth = Size;
                   });

  QObject::connect(FView->selectionModel(), &QItemSelectionModel::currentRowChanged, FView,
                   [this](const QModelIndex& Current) {
                     if (FSyncing || !Current.isValid()) return;
                     detail::RunSlot(this, [&] { MoveBy(Current.row() - Row()); });
                     Sync();
                   });
  QObject::connect(FScroll, &QScrollBar::actionTriggered, FScroll, [this](int Action) {
    const int Page = std::max(1, FLink->BufferCount());
    detail::RunSlot(this, [&] {
      switch (Action) {
        case QAbstractSlider::SliderSingleStepAdd:
          return MoveBy(1);
        case QAbstractSlider::SliderSingleStepSub:
          return MoveBy(-1);
        case QAbstractSlider::SliderPageStepAdd:
          return MoveBy(Page);
        case QAbstractSlider::SliderPageStepSub:
          return MoveBy(-Page);
        default:
          return;
      }
    });
    Sync();
  });
  QObject::connect(FScroll, &QScrollBar::sliderReleased, FScroll, [this] {
    detail::RunSlot(this, [&] { ScrollTo(FScroll->sliderPosition()); });
    Sync();
  });
}

TDBGrid::~TDBGrid() {
  FView->setModel(nullptr);
}

db::TDataSource* TDBGrid::DataSource() const {
  return FLink->DataSource();
}

void TDBGrid::SetDataSource(db::TDataSource* Value) {
  FLink->SetDataSource(Value);
  FitRows();
}

TColumn& TDBGrid::AddColumn(std::u16string_view FieldName, std::u16string_view Title, int Width,
                            TAlignment Alignment) {
  if (FDefaultColumns) {
    FColumns.clear();
    FDefaultColumns = false;
  }
  FModel->Reset();
  auto Made = std::make_unique<TColumn>(*this, FieldName);
  Made->FTitle = Title;
  Made->FWidth = Width;
  Made->FAlignment = Alignment;
  FColumns.push_back(std::move(Made));
  LayoutChanged();
  return *FColumns.back();
}

void TDBGrid::SetReadOnly(bool Value) {
  FReadOnly = Value;
  // Tab walks the cells of a grid that takes typing; from a grid that only
  // shows its rows it goes on to the next control, or a clerk who reached
  // the grid with Tab could never leave it with the keyboard.
  FView->setTabKeyNavigation(!Value);
}

int TDBGrid::RowCount() const {
  return FLink->Active() ? FLink->RecordCount() : 0;
}

int TDBGrid::Row() const {
  return FLink->Active() ? FLink->ActiveRecord() : -1;
}

std::u16string TDBGrid::CellText(int ARow, int ACol) const {
  if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= ColumnCount()) return {};
  db::TField* Field = FColumns[static_cast<size_t>(ACol)]->FField;
  if (Field == nullptr) return {};
  ActiveRecordScope Scope(*FLink, ARow);
  return Field->DisplayText();
}

bool TDBGrid::CellEditable(int ACol) const {
  if (FReadOnly || FLink->ReadOnly() || ACol < 0 || ACol >= ColumnCount()) return false;
  const TColumn& Col = *FColumns[static_cast<size_t>(ACol)];
  return !Col.FReadOnly && Col.FField != nullptr && Col.FField->CanModify();
}

bool TDBGrid::SetCell(int ARow, int ACol, std::u16string_view Text) {
  if (!CellEditable(ACol)) return false;
  MoveBy(ARow - Row());
  if (!FLink->Edit()) return false;
  FColumns[static_cast<size_t>(ACol)]->FField->SetAsString(Text);
  return true;
}

void TDBGrid::LinkActive() {
  LayoutChanged();
}

void TDBGrid::LayoutChanged() {
  db::TDataSet* Set = FLink->Active() ? FLink->DataSet() : nullptr;
  if (FDefaultColumns) {
    FModel->Reset();
    FColumns.clear();
    if (Set != nullptr) {
      for (int32_t I = 0; I < Set->FieldCount(); ++I) {
        db::TField* Field = Set->Fields().Fields(I);
        if (Field->Visible())
          FColumns.push_back(std::make_unique<TColumn>(*this, Field->FieldName()));
      }
    }
  }
  for (auto& Col : FColumns)
    Col->FField = Set != nullptr ? Set->FindField(Col->FFieldName) : nullptr;
  FitRows();
  DataChanged();
  ApplyColumns();
}

void TDBGrid::ApplyColumns() {
  FModel->headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
  // A column keeps its designed width unless its title needs more in the
  // header's font, or the user dragged it to another; the stored width
  // stays as designed.
  const QHeaderView* Header = FView->horizontalHeader();
  for (int I = 0; I < ColumnCount(); ++I) {
    const TColumn& Col = *FColumns[static_cast<size_t>(I)];
    FView->setColumnWidth(I, Col.FShownWidth > 0
                                 ? Col.FShownWidth
                                 : std::max(Col.FWidth, Header->sectionSizeHint(I)));
    FView->setColumnHidden(I, !Col.FVisible);
  }
  FView->viewport()->update();
}

void TDBGrid::DataChanged() {
  detail::CountRepaint();
  // An open cell editor belongs to its record: a reset closes it.
  if (OpenEditor() != nullptr || !FModel->ShowAgain()) {
    FModel->Reset();
    ApplyColumns();
  }
  Sync();
}

void TDBGrid::RowChanged() {
  // Showing the row again would put the field's value over what is being
  // typed into its cell.
  if (FStartingEdit) return;
  detail::CountRepaint();
  FModel->RowChanged(Row());
}

QWidget* TDBGrid::OpenEditor() const {
  const QModelIndex Current = FView->currentIndex();
  return Current.isValid() ? FView->indexWidget(Current) : nullptr;
}

void TDBGrid::EditorTyped() {
  if (!FLink->Active() || FLink->Editing()) return;
  FStartingEdit = true;
  struct Reset {
    bool& Flag;
    ~Reset() { Flag = false; }
  } Guard{FStartingEdit};
  detail::EditOrUndo(*FLink, [this] { DropEditor(); });
}

void TDBGrid::DropEditor() {
  QWidget* Editor = OpenEditor();
  if (Editor == nullptr) return;
  // Closed without handing its text to the model: the cell shows the
  // field's value again.
  emit FView->itemDelegateForIndex(FView->currentIndex())
      ->closeEditor(Editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::CancelRecord() {
  // A grid that only shows its rows leaves alone a change that the window's
  // other controls are making to the same record.
  if (FReadOnly || !FLink->Active() || FLink->ReadOnly() || !FLink->Editing()) return;
  FLink->DataSet()->Cancel();
}

void TDBGrid::CommitEditor() {
  QWidget* Editor = OpenEditor();
  if (Editor == nullptr) return;
  const QModelIndex Current = FView->currentIndex();
  detail::ThroughQt(
      [&] { FView->itemDelegateForIndex(Current)->setModelData(Editor, FModel.get(), Current); });
}

void TDBGrid::FocusCell(db::TField* Field) {
  int Col = -1;
  for (int I = 0; I < ColumnCount() && Col < 0; ++I) {
    const TColumn& Column = *FColumns[static_cast<size_t>(I)];
    if (Column.FVisible && (Field == nullptr || Column.FField == Field)) Col = I;
  }
  const int Current = Row();
  if (Col < 0 || Current < 0 || !FView->isVisible()) return;
  SetFocus();
  FSyncing = true;
  FView->setCurrentIndex(FModel->index(Current, Col));
  FSyncing = false;
}

void TDBGrid::Sync() {
  FSyncing = true;
  const int Current = Row();
  const int Col = std::max(0, FView->currentIndex().column());
  if (Current >= 0 && Current < RowCount())
    FView->setCurrentIndex(FModel->index(Current, Col));
  else
    FView->setCurrentIndex({});
  db::TDataSet* Set = FLink->Active() ? FLink->DataSet() : nullptr;
  const int32_t Count = Set != nullptr ? Set->RecordCount() : 0;
  const int32_t RecNo = Set != nullptr ? Set->RecNo() : -1;
  {
    const QSignalBlocker Quiet(FScroll);
    FScroll->setRange(0, std::max(0, Count - 1));
    FScroll->setPageStep(std::max(1, FLink->BufferCount()));
    FScroll->setValue(RecNo > 0 ? RecNo - 1 : Set != nullptr && Set->Eof() ? Count : 0);
  }
  FSyncing = false;
}

void TDBGrid::FitRows() {
  const int RowHeight = std::max(1, FView->verticalHeader()->defaultSectionSize());
  const int Room = FView->viewport()->height();
  const int Rows = std::max(1, Room / RowHeight);
  if (Rows != FLink->BufferCount()) FLink->SetBufferCount(Rows);
  DataChanged();
}

void TDBGrid::MoveBy(int Distance) {
  if (Distance != 0 && FLink->Active()) FLink->MoveBy(Distance);
}

void TDBGrid::ScrollTo(int Position) {
  db::TDataSet* Set = FLink->Active() ? FLink->DataSet() : nullptr;
  if (Set == nullptr) return;
  const int32_t Count = Set->RecordCount();
  if (Position <= 0) return Set->First();
  if (Count > 0 && Position >= Count - 1) return Set->Last();
  const int32_t Before = Set->RecNo();
  Set->SetRecNo(Position + 1);
  // A data set that cannot go by number is walked there.
  if (Set->RecNo() == Before && Before > 0) MoveBy(Position + 1 - Before);
}

}  // namespace tvl::ui
