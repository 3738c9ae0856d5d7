/*
 * Builds a grid's columns and its show/hide menu in one pass over the same list. Each column gets
 * a check item whose click handler carries the column's index. Grid and menu thus stay in step
 * without a lookup by name.
 */
#include "app/shell/ColumnChooser.h"

#include <stdexcept>
#include <string>

#include "app/shell/DataModel.h"

#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"

namespace tvl::app {

using namespace tvl::ui;

TPopupMenu& BuildColumnChooser(TDBGrid& Grid, std::u16string_view PopupName,
                               std::span<const TChooserColumn> Columns, int Width,
                               std::u16string_view Table) {
  // Without a model an empty title stays empty; with one, an unknown field throws instead.
  const TTableDesc* model = Table.empty() ? nullptr : FindTable(Table);
  auto& popup = Grid.OwnerForm()->Create<TPopupMenu>(PopupName);
  int separators = 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TChooserColumn& column = Columns[i];
    std::u16string_view title = column.Title;
    if (title.empty() && model != nullptr) {
      const TFieldDesc* field = model->FindField(column.Field);
      if (field == nullptr) throw std::logic_error("a grid column of no field of its table");
      title = field->Label;
    }
    Grid.AddColumn(column.Field, title, Width,
                   column.Centred ? TAlignment::taCenter : TAlignment::taLeftJustify);
    TMenuItem& item =
        popup.Items().Add(column.ItemName, column.MenuCaption.empty() ? title : column.MenuCaption);
    item.SetAutoCheck(true);
    item.SetChecked(true);
    // The index counts from this call's first column, so Grid must have no columns beforehand.
    // Separators do not shift it.
    const int index = static_cast<int>(i);
    TDBGrid* grid = &Grid;
    TMenuItem* self = &item;
    // Copies the tick rather than flipping visibility, so the two cannot drift apart.
    item.OnClick = [grid, self, index](TComponent&) {
      grid->Column(index).SetVisible(self->Checked());
    };
    // The counter is raised first: the names end in Separator1, Separator2 and so on.
    if (column.SeparatorAfter)
      popup.Items().Add(std::u16string(PopupName) + u"Separator" + tvl::db::IntToStr(++separators),
                        u"-");
  }
  Grid.SetPopupMenu(&popup);
  return popup;
}

}  // namespace tvl::app
