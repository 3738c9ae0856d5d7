/*
 * Lets the user pick an address-book record and copies it into the supplier or manufacturer entry
 * window, and registers the partner windows with the form registry. Typing moves the shared Cimtar
 * table to the nearest name, and the hand-over reads whatever row is then current. The row travels
 * as a TAddressRow through the IAddressTarget interface, so the picker needs to know nothing of
 * the receiving form but its class name. The registration must run before one of these windows is
 * requested by name.
 */
#include "app/partners/FormParts.h"
#include "app/partners/PartnerForms.h"
#include "app/partners/RegisterDescs.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "platform/dataset/DB.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;

namespace {

// Finds an address-book entry by the start of its name and hands it over to
// the supplier or manufacturer entry window showing beneath.
class TTakeOverForm : public TForm {
 public:
  TTakeOverForm() : TForm(u"Form247") {
    SetCaption(u" Címtár adatok átadása a szállító törzs részére:");
    SetClientSize(700, 420);
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetBounds(0, 0, 700, 44);
    AddCloseButton(top, 600);
    TButton& normal = top.Create<TBitBtn>(u"BitBtn2");
    normal.SetCaption(u"Normál");
    normal.SetHint(u"Váltás normál nézetre !");
    normal.SetBounds(8, 8, 90, 28);
    normal.OnClick = [](TComponent&) { Forms().Form(u"TForm236").ShowModal(); };
    TButton& hand = top.Create<TBitBtn>(u"BitBtn3");
    hand.SetCaption(u"Átadás");
    hand.SetHint(u"Rekord átadása a szállító törzs részére !");
    hand.SetBounds(104, 8, 90, 28);
    hand.OnClick = [](TComponent&) { HandOver(); };
    TEdit& search = top.Create<TEdit>(u"Edit1");
    search.SetHint(u"Keresési feltétel megadása !");
    search.SetMaxLength(40);
    search.SetBounds(210, 10, 300, 24);
    // The captured reference is to the control created in the panel, not to a local object, so it
    // stays valid after the constructor ends.
    search.OnChange = [&search](TComponent&) { Search(search.Text()); };

    TDBGrid& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetBounds(0, 44, 700, 376);
    grid.SetDataSource(DataModule2()->dsr(u"Cimtar"));
    grid.SetReadOnly(true);
    grid.SetHint(
        u"Dupla click: adatok megtekintése|Dupla click: adatok megtekintése normál nézetben !");
    grid.AddColumn(u"NEV", u"Név", 200);
    grid.AddColumn(u"TELEP", u"Település", 130);
    grid.AddColumn(u"TEL", u"Telefon", 100);
    grid.AddColumn(u"EMAIL", u"E-mail", 130);
    grid.AddColumn(u"WWW", u"Internet cím", 130);
    // Copies the button's handler, so it must come after normal.OnClick has been assigned.
    grid.OnDblClick = normal.OnClick;
  }

 private:
  static void Search(const std::u16string& Text) {
    auto& table = DataModule2()->tbl(u"Cimtar");
    try {
      // Set at each search, because other windows may have put the shared table on another index;
      // the nearest-key lookup would then compare names with the wrong field.
      table.SetIndexName(u"NEV");
      table.FindNearest({tvl::db::TVariant(Text)});
    } catch (const tvl::db::EDatabaseError&) {
      Application().MessageBox(u"Hiba történt !!!", u"Címtár keresés:", MB_OK);
    }
  }

  static void HandOver() {
    auto& table = DataModule2()->tbl(u"Cimtar");
    // An empty table has no current row to read, so nothing is handed over.
    if (table.IsEmpty()) return;
    auto text = [&table](std::u16string_view Field) { return table.FieldByName(Field).AsString(); };
    // Positional: the order of the fields must follow the members of TAddressRow, all of them
    // text, so a swap would compile unnoticed.
    const TAddressRow row{text(u"NEV"),  text(u"IRSZ"),  text(u"TELEP"),
                          text(u"UTCA"), text(u"HAZSZ"), text(u"TEL"),
                          text(u"FAX"),  text(u"EMAIL"), text(u"WWW")};
    // Both windows are tried, so if both are showing both receive the row. One that is not
    // showing, or that offers no IAddressTarget, is skipped silently.
    for (std::u16string_view target : {u"TForm29", u"TForm33"})
      if (Forms().Showing(target))
        if (auto* entry = Forms().Coupling<IAddressTarget>(target)) entry->TakeAddress(row);
  }
};

}  // namespace

TForm& MakeTakeOverForm() {
  return Application().CreateForm<TTakeOverForm>();
}

void RegisterPartnerWindows() {
  // The lambdas copy the pointer, not the loop variable, so the descriptions must outlive the
  // registry's factories. Each description yields four windows: entry, modify, delete and rename.
  for (const TRegisterDesc* desc : {&SupplierDesc(), &ManufacturerDesc(), &AddressBookDesc()}) {
    Forms().SetFactory(desc->Entry.ClassName, [desc]() -> TForm& { return MakeEntryForm(*desc); });
    Forms().SetFactory(desc->Modify.ClassName,
                       [desc]() -> TForm& { return MakeModifyForm(*desc); });
    Forms().SetFactory(desc->Delete.ClassName,
                       [desc]() -> TForm& { return MakeDeleteForm(*desc); });
    Forms().SetFactory(desc->Rename.ClassName,
                       [desc]() -> TForm& { return MakeRenameForm(*desc); });
  }
  Forms().SetFactory(u"TForm233", []() -> TForm& { return MakeTypeForm(); });
  Forms().SetFactory(u"TForm247", []() -> TForm& { return MakeTakeOverForm(); });
  // view is captured by value; it points at a string literal and so remains valid when the factory
  // runs later.
  for (std::u16string_view view : {u"TForm133", u"TForm71", u"TForm236"})
    Forms().SetFactory(view, [view]() -> TForm& { return MakeViewForm(view); });
}

}  // namespace tvl::app::partners
