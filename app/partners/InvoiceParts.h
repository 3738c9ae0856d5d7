// What the invoice windows share: messages, the filter state they save and
// give back, copying and deleting the rows of one invoice, the duplicate
// look-up and the transaction every store of the stored rows runs in.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/WindowParts.h"
#include "engine/access/TdbTable.h"

namespace tvl::ui {
class TControl;
class TDBGrid;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app::partners {

inline constexpr std::u16string_view kErrorCaption = u"Hiba történt:";
inline constexpr std::u16string_view kDuplicate = u"Már szerepel ilyen számla az adatbázisban !!!";
// The invoice tables whose filters the windows save and give back.
inline constexpr std::u16string_view kInvoiceTables[] = {u"Szamla", u"Szamla_Tet",
                                                         u"Szamla_Tet_Mtars"};

// An OK box.
void Say(std::u16string_view Text, std::u16string_view Caption);

// A label with Caption at the place given, on Parent.
tvl::ui::TLabel& AddText(tvl::ui::TControl& Parent, std::u16string_view Name,
                         std::u16string_view Caption, int Left, int Top, int Width);

// The group " Számla végösszege " at Top on Form, Width wide: "Nettó összesen:", "ÁFA
// összesen:" and "Bruttó összesen:" with their right-aligned total labels
// named "Label<First>", "Label<First + 2>" and "Label<First + 4>", "0".
void AddTotals(tvl::ui::TControl& Form, int First, int Top, int Width,
               std::span<tvl::ui::TLabel*, 3> Totals);

// The ten columns of an invoice's items, from "Tétel szám" to "Megjegyzés":
// "Megnevezés" TextWidth wide, the others Width.
void AddItemColumns(tvl::ui::TDBGrid& Grid, int TextWidth, int Width);

// A table's Filter and Filtered; given back in that order.
struct TSavedFilter {
  bool Filtered = false;
  std::u16string Filter;
  static TSavedFilter Of(tdb::components::TTdbTable& Table);
  void Restore(tdb::components::TTdbTable& Table) const;
};

// Appends to To a copy of each row of From (selected by Condition when it
// is not empty), field by field; a non-empty Supplier and Number replace
// the key fields SZALL and SZLASZ.
struct TRowKey {
  std::u16string Supplier, Number;
};
void CopyRows(tdb::components::TTdbTable& From, tdb::components::TTdbTable& To,
              std::u16string_view Condition, std::span<const std::u16string_view> Fields,
              const TRowKey& Key);

// Selects Table's rows by Condition and deletes them until the selection is
// empty (at most Limit of them).
void DeleteSelected(tdb::components::TTdbTable& Table, std::u16string_view Condition,
                    int32_t Limit = std::numeric_limits<int32_t>::max());

// Whether an invoice of Supplier and Number is stored; the invoice table's
// filter is given back as it was.
bool InvoiceExists(tdb::components::TTdbTable& Invoices, std::u16string_view Supplier,
                   std::u16string_view Number);

// A transaction of the connection with the invoice table locked, from the
// duplicate look-up to the last write. A table another workstation keeps
// brings the shared question of a failed post: Yes tries again, No ends
// in a silent abort. Ending without Commit (a refusal, a failure, a lock
// given up) rolls everything back and cancels any row left open in the
// three invoice tables.
class TInvoiceTransaction {
 public:
  explicit TInvoiceTransaction(tdb::components::TTdbTable& Invoices);
  ~TInvoiceTransaction();
  TInvoiceTransaction(const TInvoiceTransaction&) = delete;
  TInvoiceTransaction& operator=(const TInvoiceTransaction&) = delete;

  void Commit();
  void Undo();

 private:
  void Unlock();
  tdb::components::TTdbTable& FInvoices;
  bool FLocked = false;
  bool FOpen = false;
};

}  // namespace tvl::app::partners
