// The data grid: a table view over the records of a data source.
//
// The grid's rows are exactly the records its data link buffers: the link
// asks the data set for as many records as the view has room for, and the
// model behind the view reads each cell from the data set's buffered record
// of that row (no copy, no read of any other record). So a grid over a
// table of millions of rows costs one window of records, wherever it shows.
// The grid's current row is the data set's active record; a click on a row,
// the arrow and page keys, Ctrl+Home and Ctrl+End, the mouse wheel and the
// scroll bar move the data set, and any move made elsewhere moves the grid.
// The scroll bar tells the position as the data set reports it (RecNo of
// RecordCount); dragging its thumb jumps by record number where the data set
// supports that.
//
// Columns: without columns of its own the grid shows every visible field;
// AddColumn gives it its own list (field, title, width in pixels, alignment,
// visibility, colour, read-only). An editable grid writes a changed cell into
// the field at once, through the data set's edit state (automatic edit):
// typing into a cell's editor starts the edit, and the editor's text goes
// into the field when the editor closes, before the row is posted and before
// the grid moves to another row; a cancel drops it. Asked to focus a field
// (or, with none, the current row, as after the navigator's insert), the grid
// takes the focus on that row's cell.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/ui/Controls.h"

class QScrollBar;
class QTableView;
class QWidget;

namespace tvl::ui {

class TDBGrid;

class TColumn {
 public:
  TColumn(TDBGrid& AGrid, std::u16string_view AFieldName);
  const std::u16string& FieldName() const { return FFieldName; }
  // The bound field; nullptr while the data set is closed or lacks it.
  db::TField* Field() const { return FField; }
  // The field's display label unless set.
  std::u16string Title() const;
  void SetTitle(std::u16string_view Value);
  int Width() const { return FWidth; }
  void SetWidth(int Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Background of the column's cells (clDefault: the grid's).
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

 private:
  friend class TDBGrid;
  TDBGrid& FGrid;
  std::u16string FFieldName;
  std::u16string FTitle;
  db::TField* FField = nullptr;
  int FWidth = 64;
  // The width the user dragged the column to in the view (0: none); it
  // stays when the grid lays its columns out again.
  int FShownWidth = 0;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  bool FVisible = true;
  TColor FColor = clDefault;
  bool FReadOnly = false;
};

class TDBGrid : public TControl {
 public:
  TDBGrid(TControl& AParent, std::u16string_view AName);
  ~TDBGrid() override;

  db::TDataSource* DataSource() const;
  void SetDataSource(db::TDataSource* Value);
  // Adds a column of the grid's own (the first ends the default columns).
  TColumn& AddColumn(std::u16string_view FieldName, std::u16string_view Title = {}, int Width = 64,
                     TAlignment Alignment = TAlignment::taLeftJustify);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TColumn& Column(int Index) const { return *FColumns.at(static_cast<size_t>(Index)); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // Rows shown now (records buffered for the grid).
  int RowCount() const;
  // The data set's active record among them (-1 when inactive).
  int Row() const;
  // The text of a cell as shown.
  std::u16string CellText(int ARow, int ACol) const;

  TNotifyEvent OnDblClick;

  // The view, for the window layer and tests.
  QTableView* View() const { return FView; }

 private:
  friend class TColumn;
  friend class GridModel;
  friend class GridLink;
  friend class GridEvents;
  friend class GridDelegate;
  void LinkActive();
  void LayoutChanged();
  void DataChanged();
  void RowChanged();
  void Sync();
  void ApplyColumns();
  void FitRows();
  void MoveBy(int Distance);
  void ScrollTo(int Position);
  bool CellEditable(int ACol) const;
  // The editor open on the current cell; nullptr when none is.
  QWidget* OpenEditor() const;
  // Typing into a cell editor starts the edit; when the record refuses it,
  // the editor closes and its text is dropped.
  void EditorTyped();
  void DropEditor();
  void CommitEditor();
  void CancelRecord();
  // Focus into the current row's cell of Field (nullptr: its first cell).
  void FocusCell(db::TField* Field);
  bool SetCell(int ARow, int ACol, std::u16string_view Text);

  std::unique_ptr<db::TDataLink> FLink;
  std::unique_ptr<class GridModel> FModel;
  QTableView* FView;    // owned by the grid's widget
  QScrollBar* FScroll;  // owned by the grid's widget
  std::vector<std::unique_ptr<TColumn>> FColumns;
  bool FDefaultColumns = true;
  bool FReadOnly = false;
  bool FSyncing = false;
  bool FStartingEdit = false;
  bool FHeaderPressed = false;
};

}  // namespace tvl::ui
