// Pieces the partner windows share: navigator hints, Enter moving on, and
// the labelled data-bound boxes of a register's rows.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "app/partners/RegisterDescs.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Controls.h"

namespace tvl::ui {
class TDBNavigator;
class TPanel;
}  // namespace tvl::ui

namespace tvl::app::partners {

// "Befejezés" (BitBtn1) at Left on Panel's top row: closes the panel's form.
void AddCloseButton(tvl::ui::TControl& Panel, int Left);

// Whether Work failed with the database's own error (reported by the
// caller, then treated as not found) rather than a fault of the program.
bool DatabaseFailed(const std::function<void()>& Work);

// One label and one box bound to Source per row, in a column on Data; the
// boxes go to Boxes in tab order.
void AddBoundRows(tvl::ui::TPanel& Data, std::span<const TBoxRow> Rows, bool AllReadOnly,
                  tvl::db::TDataSource* Source, std::vector<tvl::ui::TControl*>& Boxes);

// The height the rows take on the data panel.
int BoundHeight(std::span<const TBoxRow> Rows);

}  // namespace tvl::app::partners
