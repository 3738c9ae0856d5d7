// The invoice windows: entry (TForm53) and modification (TForm56) from one
// design, the link window of an item (TForm54) and the deletion window
// (TForm58).
//
// An invoice's pending items and links live in window-private copies of
// the work tables (TPrivateCopy), made when the window shows and dropped
// when it closes: no other workstation or window sees, re-keys or deletes
// them, and rows left under a key never join another invoice. Every store
// of the stored rows (entry, write-back, deletion) runs in one transaction
// of the connection after all its checks, under the invoice table's lock,
// so two workstations never store one supplier and number twice.
#pragma once

#include <string>

namespace tdb::components {
class TTdbTable;
}

namespace tvl::app::partners {

// What an invoice window hands the link window before showing it: the
// pending tables, the current row of Items being the item to link, and the
// invoice it belongs to.
struct TItemLinkContext {
  tdb::components::TTdbTable* Items = nullptr;
  tdb::components::TTdbTable* Links = nullptr;
  std::u16string Supplier, Number;  // the header's key
  // The stored key of the invoice being modified, whose stored links the
  // window replaces (a motor may move between its items); empty for a new
  // invoice.
  bool Modifying = false;
  std::u16string StoredSupplier, StoredNumber;
};

// The link window's published item fields: filled from the item before it
// shows, cleared when it has closed (the links table then selects all the
// invoice's pending links again).
class IItemLinkWindow {
 public:
  virtual ~IItemLinkWindow() = default;
  virtual void SetItem(const TItemLinkContext& Context) = 0;
  virtual void ClearItem() = 0;
};

// Gives the invoice windows their factories in the program's registry.
void RegisterInvoiceWindows();

}  // namespace tvl::app::partners
