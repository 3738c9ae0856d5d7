/*
 * Gathers what the invoice windows have in common: building labels, grid columns and totals,
 * moving and deleting rows by filter, and wrapping a store in a transaction. CopyRows and
 * DeleteSelected leave their condition set on the table, so a caller that needs the former filter
 * takes a TSavedFilter first and restores it afterwards. A TInvoiceTransaction opens and locks in
 * its constructor; the caller then writes its rows and calls Commit, and leaving the scope without
 * that rolls everything back.
 */
#include "app/partners/InvoiceParts.h"

#include "app/partners/InvoiceItems.h"
#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using tdb::components::TTdbTable;

void Say(std::u16string_view Text, std::u16string_view Caption) {
  tvl::ui::ExecuteMessageBox(Text, Caption, tvl::ui::MB_OK);
}

tvl::ui::TLabel& AddText(tvl::ui::TControl& Parent, std::u16string_view Name,
                         std::u16string_view Caption, int Left, int Top, int Width) {
  auto& label = Parent.Create<tvl::ui::TLabel>(Name);
  label.SetCaption(Caption);
  label.SetBounds(Left, Top, Width, 18);
  return label;
}

void AddItemColumns(tvl::ui::TDBGrid& Grid, int TextWidth, int Width) {
  constexpr std::u16string_view fields[] = {u"TETSZ",  u"CIKKSZ", u"MEGNEV", u"MENNY", u"EGYSAR",
                                            u"NETTAR", u"AFASZ",  u"AFA",    u"BRAR",  u"MEGJ"};
  constexpr std::u16string_view titles[] = {
      u"Tétel szám", u"Cikkszám", u"Megnevezés", u"Mennyiség", u"Egység ár",
      u"Nettó ár",   u"ÁFA %",    u"ÁFA",        u"Bruttó ár", u"Megjegyzés"};
  // Fields and titles pair by index; column 2, MEGNEV, is the one that takes TextWidth.
  for (int i = 0; i < 10; ++i)
    Grid.AddColumn(fields[i], titles[i], i == 2 ? TextWidth : Width);
}

void AddTotals(tvl::ui::TControl& Form, int First, int Top, int Width,
               std::span<tvl::ui::TLabel*, 3> Totals) {
  auto& group = Form.Create<tvl::ui::TGroupBox>(u"GroupBox5");
  group.SetCaption(u" Számla végösszege ");
  group.SetBounds(4, Top, Width, 60);
  constexpr std::u16string_view captions[] = {u"Nettó összesen:", u"ÁFA összesen:",
                                              u"Bruttó összesen:"};
  for (int i = 0; i < 3; ++i) {
    // With First 10 the amounts are named Label10, Label12 and Label14 and stand at 120, 440 and
    // 760; each caption has the same name behind "Label_".
    const std::u16string name = u"Label" + tvl::db::IntToStr(First + 2 * i);
    AddText(group, u"Label_" + name, captions[i], 8 + i * 320, 26, 110);
    Totals[static_cast<size_t>(i)] = &AddText(group, name, u"0", 120 + i * 320, 26, 150);
    Totals[static_cast<size_t>(i)]->SetAlignment(tvl::ui::TAlignment::taRightJustify);
  }
}

TSavedFilter TSavedFilter::Of(TTdbTable& Table) {
  return {Table.Filtered(), Table.Filter()};
}
void TSavedFilter::Restore(TTdbTable& Table) const {
  // The text goes back before the flag, so filtering is never switched on with the temporary
  // condition.
  Table.SetFilterText(Filter);
  Table.SetFiltered(Filtered);
}

// Appends to To without clearing it first. An empty Condition keeps whatever filter From already
// has, and null fields are left unset in the new row.
void CopyRows(TTdbTable& From, TTdbTable& To, std::u16string_view Condition,
              std::span<const std::u16string_view> Fields, const TRowKey& Key) {
  if (!Condition.empty()) {
    From.SetFilterText(Condition);
    From.SetFiltered(true);
  }
  // One given part is enough to replace both: supplier "A1" with an empty number stores "A1" and
  // an empty SZLASZ.
  const bool rekey = !Key.Supplier.empty() || !Key.Number.empty();
  for (From.First(); !From.Eof(); From.Next()) {
    To.Append();
    try {
      for (std::u16string_view field : Fields) {
        const tvl::db::TField& source = From.FieldByName(field);
        tvl::db::TField& target = To.FieldByName(field);
        if (rekey && field == u"SZALL")
          target.SetAsString(Key.Supplier);
        else if (rekey && field == u"SZLASZ")
          target.SetAsString(Key.Number);
        else if (!source.IsNull())
          target.SetAsString(source.AsString());
      }
      To.Post();
    } catch (...) {
      // Drops only the row being filled; rows posted before it stay in To.
      To.Cancel();
      throw;
    }
  }
}

void DeleteSelected(TTdbTable& Table, std::u16string_view Condition, int32_t Limit) {
  Table.SetFilterText(Condition);
  Table.SetFiltered(true);
  Table.Refresh();
  // Takes the first row on each pass, until none match or Limit is reached: with five matching
  // rows and a Limit of 3, two remain.
  for (int32_t deleted = 0; deleted < Limit && !Table.IsEmpty(); ++deleted) {
    Table.First();
    Table.Delete();
  }
}

bool InvoiceExists(TTdbTable& Invoices, std::u16string_view Supplier, std::u16string_view Number) {
  const TSavedFilter saved = TSavedFilter::Of(Invoices);
  Invoices.SetFilterText(InvoiceCondition(Supplier, Number));
  Invoices.SetFiltered(true);
  const bool found = !Invoices.IsEmpty();
  saved.Restore(Invoices);
  return found;
}

TInvoiceTransaction::TInvoiceTransaction(TTdbTable& Invoices) : FInvoices(Invoices) {
  // Each pass starts a new transaction, as a failed lock has undone the last one. Undo must run
  // before Abort or a rethrow, because a destructor does not run for an object whose constructor
  // threw.
  for (;;) {
    DataModule2()->TdbDatabase1().StartTransaction();
    FOpen = true;
    try {
      // Taken inside the transaction, which the engine would not undo
      // otherwise; the engine's write lock would refuse the holder's own
      // posts, so the whole table is locked.
      FInvoices.LockTable(tdb::components::TTdbLockType::tltTotalLock);
      FLocked = true;
      return;
    } catch (const tvl::db::EDatabaseError&) {
      Undo();
    } catch (...) {
      Undo();
      throw;
    }
    // Another workstation keeps the table: the shared question of a post.
    if (!AskWriteAgain()) tvl::db::Abort();
  }
}

TInvoiceTransaction::~TInvoiceTransaction() {
  // Covers an exception between the constructor and Commit, and a Commit that itself fails, since
  // FOpen is cleared only after it succeeds.
  if (FOpen) Undo();
}

void TInvoiceTransaction::Unlock() {
  if (!FLocked) return;
  // Cleared before the call, so if unlocking throws, the Undo that follows does not try it a
  // second time.
  FLocked = false;
  FInvoices.UnlockTable(tdb::components::TTdbLockType::tltTotalLock);
}

void TInvoiceTransaction::Commit() {
  // Committing with the explicit lock held is refused; the transaction
  // keeps the table locked until it ends.
  Unlock();
  DataModule2()->TdbDatabase1().Commit();
  FOpen = false;
}

// Open inserts and edits are cancelled first, so no half-filled row is pending when the
// transaction ends. Failures of the unlock and the rollback are swallowed because the destructor
// calls this, and an exception leaving a destructor would end the program.
void TInvoiceTransaction::Undo() {
  TDataModule2& data = *DataModule2();
  for (std::u16string_view name : kInvoiceTables) {
    TTdbTable& table = data.tbl(name);
    if (table.State() == tvl::db::TDataSetState::dsInsert ||
        table.State() == tvl::db::TDataSetState::dsEdit)
      table.Cancel();
  }
  try {
    Unlock();
  } catch (const std::exception&) {
    // The lock goes with the transaction's end at the latest.
  }
  FOpen = false;
  try {
    // The tables are refreshed only after the rollback, so that they show the restored rows
    // instead of the withdrawn ones.
    data.TdbDatabase1().Rollback();
    for (std::u16string_view name : kInvoiceTables)
      data.tbl(name).Refresh();
  } catch (const std::exception&) {
    // The first failure is the one the user needs to see.
  }
}

}  // namespace tvl::app::partners
