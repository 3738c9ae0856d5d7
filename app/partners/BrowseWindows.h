// The windows that browse the partner and invoice registers without
// changing them: the invoice view TForm146, the filter dialogs, the grid
// views, the searches, the postal-code finder and the invoice sort order,
// and the invoice and register reports they and the main menu print.
//
// Filters, indexes and current rows belong to the data module's table
// components; these windows set them for every other window, except the
// invoice searches, which give the invoice order back when they close.
#pragma once

#include <memory>

namespace tvl::report {
class TReport;
}

namespace tvl::app::partners {

// Report 147 (the invoice sheet, header from the captions the invoice view
// or grid published on "TQuickReport147"), the lists 149, 150 and 151 over
// tbl_Szamla, or the register lists 101, 103 and 235. Raises
// std::out_of_range for another number.
std::unique_ptr<tvl::report::TReport> MakeRegisterReport(int Number);

// Publishes the current invoice's header on report 147's labels.
void SetSheet147Captions();

// Filters tbl_Szamla_Tet and tbl_Szamla_Tet_Mtars on tbl_Szamla's current
// invoice and switches both filters on.
void FilterItemsOnInvoice();

// Each gives its windows their factories (and its reports their previews)
// in the program's registries; RegisterBrowseWindows runs them all.
void RegisterFilterWindows();
void RegisterGridWindows();
void RegisterSearchWindows();
void RegisterInvoiceView();
void RegisterBrowseWindows();

}  // namespace tvl::app::partners
