// The deletion window TForm58: one stored invoice with its items and links,
// deleted together.
#include <string>
#include <vector>

#include "app/partners/FormParts.h"
#include "app/partners/InvoiceItems.h"
#include "app/partners/InvoiceParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// The header fields shown in Edit1 ... Edit15.
constexpr std::u16string_view kHeaderFields[] = {
    u"SZALL",     u"ADOSZ",  u"BANKSZLA", u"IRSZ",   u"TELEP",    u"UTCA",    u"HAZSZ",   u"SZLASZ",
    u"SZLAKELET", u"TKELET", u"FIZHI",    u"FIZMOD", u"RENDSZAM", u"SZLEVSZ", u"KERESKAZ"};
// Matched to kHeaderFields by position: index 7, for example, pairs "Számla száma" with SZLASZ.
// The first seven entries belong to the supplier group and the other eight to the invoice group.
constexpr std::u16string_view kHeaderCaptions[] = {u"Szállító",           u"Adószám",
                                                   u"Bankszámla szám",    u"Ir. sz.",
                                                   u"Település",          u"Utca",
                                                   u"Ház szám",           u"Számla száma",
                                                   u"Számla kelte",       u"Teljesítés kelte",
                                                   u"Fizetési határidő",  u"Fizetés módja",
                                                   u"Rendelés szám",      u"Szállítólevél szám",
                                                   u"Kereskedő azonosító"};

// Shows the current row of tbl_Szamla read-only and deletes it on request. ShowInvoice narrows the
// shared item and link tables to that invoice, which is how the two grids get their rows, and
// RestoreFilters gives the tables their earlier filters back. DeleteInvoice works from the key
// saved when the window was shown, not from wherever the table stands at that moment.
class TDeleteInvoiceForm : public TForm, public ICountLabels {
 public:
  TDeleteInvoiceForm() : TForm(u"Form58") {
    SetCaption(u" Számla adatok törlése:");
    SetClientSize(1180, 700);
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetBounds(0, 0, 1180, 48);
    AddText(top, u"Label1", u"Tárolt számla adatok száma", 8, 6, 200);
    FLabel2 = &AddText(top, u"Label2", u"0", 8, 24, 100);
    TButton& remove = top.Create<TBitBtn>(u"BitBtn2");
    remove.SetCaption(u"Törlés");
    remove.SetHint(u"Számla adatainak törlése az adatbázisból !");
    remove.SetBounds(960, 10, 100, 28);
    remove.OnClick = [this](TComponent&) { DeleteInvoice(); };
    AddCloseButton(top, 1070);

    TGroupBox& supplier = Create<TGroupBox>(u"GroupBox1");
    supplier.SetCaption(u" Szállító adatok ");
    supplier.SetBounds(4, 52, 1172, 108);
    TGroupBox& invoice = Create<TGroupBox>(u"GroupBox2");
    invoice.SetCaption(u" Számla adatok ");
    invoice.SetBounds(4, 162, 1172, 108);
    // Four boxes to a line, 290 pixels apart, with the slot counted anew in each group. For i = 12
    // the slot is 5, so Edit13 (RENDSZAM) stands at left 8 + 290 = 298 and top 16 + 44 = 60 in the
    // invoice group.
    for (int i = 0; i < 15; ++i) {
      TGroupBox& group = i < 7 ? supplier : invoice;
      const int slot = i < 7 ? i : i - 7;
      const int left = 8 + (slot % 4) * 290;
      const int top2 = 16 + (slot / 4) * 44;
      const std::u16string name = u"Edit" + tvl::db::IntToStr(i + 1);
      AddText(group, u"Label_" + name, kHeaderCaptions[i], left, top2, 230);
      FEdits[i] = &group.Create<TEdit>(name);
      FEdits[i]->SetBounds(left, top2 + 18, 230, 24);
      FEdits[i]->SetReadOnly(true);
      EnterMovesOn(*FEdits[i]);
    }

    TGroupBox& items = Create<TGroupBox>(u"GroupBox3");
    items.SetCaption(u" Számla tételek ");
    items.SetBounds(4, 272, 820, 360);
    TDBGrid& grid1 = items.Create<TDBGrid>(u"DBGrid1");
    grid1.SetReadOnly(true);
    grid1.SetBounds(8, 18, 804, 334);
    grid1.SetDataSource(DataModule2()->dsr(u"Szamla_Tet"));
    AddItemColumns(grid1, 150, 72);

    TGroupBox& links = Create<TGroupBox>(u"GroupBox4");
    links.SetCaption(u" Számla tételekhez társított motorok ");
    links.SetBounds(828, 272, 348, 360);
    TDBGrid& grid2 = links.Create<TDBGrid>(u"DBGrid2");
    grid2.SetReadOnly(true);
    grid2.SetBounds(8, 18, 332, 334);
    grid2.SetDataSource(DataModule2()->dsr(u"Szamla_Tet_Mtars"));
    grid2.AddColumn(u"TETSZ", u"Tétel szám", 70);
    grid2.AddColumn(u"TMOTOR", u"Motor - Nyilvántartási szám", 220);

    AddTotals(*this, 18, 634, 1172, FTotals);

    OnShow = [this](TComponent&) { ShowInvoice(); };
    // Runs for every way of closing. After a deletion the filters are already back and the saved
    // list is empty, so RestoreFilters does nothing the second time.
    OnClose = [this](TComponent&, TCloseAction&) {
      TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
      if (invoices.State() == tvl::db::TDataSetState::dsEdit) invoices.Cancel();
      RestoreFilters();
    };
  }

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  void ShowInvoice() {
    TDataModule2& data = *DataModule2();
    FSaved.clear();
    // The order matters: RestoreFilters takes entry 0 for the items and entry 1 for the links.
    // Both must be saved before the filters are replaced further down.
    for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"})
      FSaved.push_back(TSavedFilter::Of(data.tbl(name)));
    TTdbTable& invoices = data.tbl(u"Szamla");
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(invoices)));
    for (int i = 0; i < 15; ++i)
      FEdits[i]->SetText(invoices.FieldByName(kHeaderFields[i]).AsString());
    // The key is remembered because the current row of the shared table can change while the
    // window is open. The deletion compares the row with these two texts.
    FSupplier = invoices.FieldByName(u"SZALL").AsString();
    FNumber = invoices.FieldByName(u"SZLASZ").AsString();
    const std::u16string condition = InvoiceCondition(FSupplier, FNumber);
    for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"}) {
      TTdbTable& table = data.tbl(name);
      table.SetFilterText(condition);
      table.SetFiltered(true);
    }
    constexpr std::u16string_view sums[] = {u"SUMNETT", u"SUMAFA", u"SUMBR"};
    for (int i = 0; i < 3; ++i)
      FTotals[i]->SetCaption(invoices.FieldByName(sums[i]).AsString());
  }

  void RestoreFilters() {
    // An empty list means that nothing was saved or that it has been restored already; without
    // this test FSaved[0] would be read from an empty vector.
    if (FSaved.empty()) return;
    TDataModule2& data = *DataModule2();
    FSaved[0].Restore(data.tbl(u"Szamla_Tet"));
    FSaved[1].Restore(data.tbl(u"Szamla_Tet_Mtars"));
    FSaved.clear();
  }

  // Removes the items, the links and the invoice row in one transaction, then empties the boxes,
  // reports, gives the filters back and closes.
  void DeleteInvoice() {
    TDataModule2& data = *DataModule2();
    TTdbTable& invoices = data.tbl(u"Szamla");
    // An open edit on the invoice row is dropped before the transaction starts.
    if (invoices.State() == tvl::db::TDataSetState::dsEdit) invoices.Cancel();
    const std::u16string condition = InvoiceCondition(FSupplier, FNumber);
    {
      // The inner block ends the transaction and the busy cursor before the message box below
      // waits for the user.
      TBusyCursor busy;
      TInvoiceTransaction transaction(invoices);
      // Until the selections are empty: a count taken first would stop
      // short or run over when rows come and go meanwhile.
      DeleteSelected(data.tbl(u"Szamla_Tet"), condition);
      DeleteSelected(data.tbl(u"Szamla_Tet_Mtars"), condition);
      // Only the invoice shown: the current row may have moved meanwhile.
      if (!invoices.IsEmpty() && invoices.FieldByName(u"SZALL").AsString() == FSupplier &&
          invoices.FieldByName(u"SZLASZ").AsString() == FNumber)
        invoices.Delete();
      // Reached only when the three steps above ran without an exception, so the invoice is not
      // committed with just part of its rows removed.
      transaction.Commit();
    }
    // Refreshed before counting, so that the label shows the number of invoices left after the
    // deletion.
    invoices.Refresh();
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(invoices)));
    for (TEdit* edit : FEdits)
      edit->SetText(u"");
    Say(u"A számla adatainak törlése megtörtént !!!", u"Számla adatok törlése:");
    RestoreFilters();
    Close();
  }

  TLabel* FLabel2 = nullptr;
  TLabel* FTotals[3] = {};
  TEdit* FEdits[15] = {};
  // Filters of the two tables as they were before the window changed them; empty while there is
  // nothing to give back.
  std::vector<TSavedFilter> FSaved;
  std::u16string FSupplier, FNumber;
};

}  // namespace

TForm& MakeInvoiceDeleteForm() {
  return Application().CreateForm<TDeleteInvoiceForm>();
}

}  // namespace tvl::app::partners
