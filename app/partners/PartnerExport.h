// The export windows of the partner registers and the invoices, on the
// export flow (ExportFlow.h): suppliers (TForm66, " Szállító adatok
// exportálása:"), manufacturers (TForm67, " Gyártó adatok exportálása:")
// and invoices with their items and item-to-motor links (TForm70,
// " Számla adatok exportálása:"), each into a CSV file with a header line or
// a TEXT file of labelled blocks, from the rows the table component selects.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tvl::app::partners {

// Width at which a manufacturer's description breaks in the TEXT file.
inline constexpr size_t kDescriptionWidth = 32;

// The value line under the Line-th heading (from 0) of an invoice's TEXT
// block, from the texts of its fields: each padded to its column, a longer
// text pushing the rest right.
std::u16string InvoiceValueLine(size_t Line, std::span<const std::u16string> Values);

// TForm70 alone (InvoiceExport.cpp).
void RegisterInvoiceExport();

// Gives TForm66, TForm67 and TForm70 their factories in the program's
// registry of windows.
void RegisterExportWindows();

}  // namespace tvl::app::partners
