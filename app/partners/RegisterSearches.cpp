// The searches of the partner and invoice registers (TForm80, TForm69,
// TForm239, TForm86 ... TForm90, TForm55, TForm57), all one window told
// apart by a row of kSearches; the postal-code finder TForm240; the invoice
// sort order TForm153.
#include <string>
#include <vector>

#include "app/partners/BrowseWindows.h"
#include "app/partners/FormParts.h"
#include "app/partners/InvoiceParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/SortOrderForm.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// One grid column: the dataset field, the heading above it, and whether its values are centred
// instead of left-aligned. The views point at string literals, so a row owns nothing.
struct TColumnDesc {
  std::u16string_view Field, Title;
  bool Centred = false;
};

// What the action button and a double click do.
enum class TSearchAction {
  View,    // the record view of the table, on the record found
  Link,    // TForm90: the invoice of the link row in the invoice view
  Modify,  // TForm55: the invoice in edit state into TForm56
  Delete,  // TForm57: the same into TForm58
};

// What showing and closing do with the edit and the index.
enum class TSearchLife {
  ClearKeepIndex,    // TForm80, TForm69
  KeepAll,           // TForm239
  RememberClear,     // TForm86 ... TForm89
  LinkIndexes,       // TForm90: TMOTOR while showing, TETSZ after
  RememberKeepText,  // TForm55, TForm57
};

// One search window described as data. TSearchForm keeps a reference to its row, and the views and
// the span point at literals and constexpr arrays, so a row needs static lifetime. Index does
// three jobs: it orders the table, it is the index the typed text is looked up in, and with
// KeyFirst it names the column to move to the front.
struct TSearchDesc {
  std::u16string_view ClassName, Caption, Table, Index;
  int MaxLength;
  TSearchAction Action;
  std::u16string_view Target;  // the window the action opens
  TSearchLife Life;
  std::u16string_view ErrorCaption;
  std::span<const TColumnDesc> Columns;
  bool KeyFirst = false;  // the column of Index before the others
};

// Starts with SZALL, the index field of its search, so the row needs no KeyFirst; the manufacturer
// and address columns start with GYART and NEV in the same way.
constexpr TColumnDesc kSupplierColumns[] = {
    {u"SZALL", u"Szállító"}, {u"TELEP", u"Település"},       {u"TEL", u"Telefon"},
    {u"EMAIL", u"E-mail"},   {u"INTERNET", u"Internet cím"},
};
constexpr TColumnDesc kManufacturerColumns[] = {
    {u"GYART", u"Gyártó"},   {u"ORSZ", u"Ország"},  {u"CIM", u"Cím"},      {u"TEL", u"Telefon"},
    {u"UINT", u"Ügyintéző"}, {u"EMAIL", u"E-mail"}, {u"WWW", u"Internet"},
};
constexpr TColumnDesc kAddressColumns[] = {
    {u"NEV", u"Név"},     {u"TIP", u"Típus"},    {u"TELEP", u"Település"},
    {u"TEL", u"Telefon"}, {u"EMAIL", u"E-mail"}, {u"WWW", u"Internet"},
};

// The invoice searches' columns under their titles, in the supplier
// search's order; the other searches put their key first.
constexpr TColumnDesc kBySupplier[] = {
    {u"SZALL", u"Szállító"},
    {u"SZLASZ", u"Számla szám"},
    {u"SZLAKELET", u"Számla kelte", true},
    {u"TKELET", u"Teljesítés kelte", true},
    {u"FIZHI", u"Fizetési határidő", true},
    {u"FIZMOD", u"Fizetés módja"},
    {u"RENDSZAM", u"Rendelés szám"},
    {u"SZLEVSZ", u"Szállítólevél szám"},
    {u"KERESKAZ", u"Kereskedő azonosító"},
    {u"SUMNETT", u"Nettó összesen", true},
    {u"SUMAFA", u"ÁFA összesen", true},
    {u"SUMBR", u"Bruttó összesen", true},
};
// TMOTOR comes first because TForm90 searches by it. SZALL and SZLASZ are also the two fields
// ShowLinkedInvoice reads from the link row to find the invoice.
constexpr TColumnDesc kByMotor[] = {
    {u"TMOTOR", u"Társított motor"},
    {u"SZALL", u"Szállító"},
    {u"SZLASZ", u"Számla szám"},
    {u"TETSZ", u"Tétel szám", true},
};
// Shared by the modify and delete searches. Both look up by SZLASZ, which already stands first
// here, so neither row sets KeyFirst. Some titles differ from kBySupplier, so the two lists are
// not interchangeable.
constexpr TColumnDesc kToChange[] = {
    {u"SZLASZ", u"Számla szám"},
    {u"SZALL", u"Szállító"},
    {u"SZLAKELET", u"Számla kelte", true},
    {u"TKELET", u"Teljesítés kelte", true},
    {u"FIZHI", u"Fizetési határidő", true},
    {u"FIZMOD", u"Fizetési mód"},
    {u"RENDSZAM", u"Rendelés szám"},
    {u"SZLEVSZ", u"Szállítólevél szám"},
    {u"KERESKAZ", u"Kereskedő azonosító"},
    {u"SUMNETT", u"Nettó ár összesen", true},
    {u"SUMAFA", u"ÁFA összesen", true},
    {u"SUMBR", u"Bruttó ár összesen", true},
};

constexpr std::u16string_view kInvoiceError = u"Számla keresés:";

// Values are positional and follow the member order of TSearchDesc. ClassName is both the key the
// factory is registered under and the source of the form's instance name. RegisterSearchWindows
// keeps references to these rows for later calls, so the array must not become a local. A new kind
// of showing, closing or action also needs its case in FormShow, FormClose or Act.
constexpr TSearchDesc kSearches[] = {
    {u"TForm80", u" Szállító keresés:", u"Szall", u"SZALL", 40, TSearchAction::View, u"TForm133",
     TSearchLife::ClearKeepIndex, u"Szállító keresés:", kSupplierColumns},
    {u"TForm69", u" Gyártó keresés:", u"T_Gyarto", u"GYART", 20, TSearchAction::View, u"TForm71",
     TSearchLife::ClearKeepIndex, u"Gyártó keresés:", kManufacturerColumns},
    {u"TForm239", u" Címtár adat keresés:", u"Cimtar", u"NEV", 40, TSearchAction::View, u"TForm236",
     TSearchLife::KeepAll, u"Címtár keresés:", kAddressColumns},
    {u"TForm86", u" Számla keresés /szállító alapján/:", u"Szamla", u"SZALL", 40,
     TSearchAction::View, u"TForm146", TSearchLife::RememberClear, kInvoiceError, kBySupplier},
    {u"TForm87", u" Számla keresés /számla szám alapján/:", u"Szamla", u"SZLASZ", 20,
     TSearchAction::View, u"TForm146", TSearchLife::RememberClear, kInvoiceError, kBySupplier,
     true},
    {u"TForm88", u" Számla keresés /rendelés szám alapján/:", u"Szamla", u"RENDSZAM", 20,
     TSearchAction::View, u"TForm146", TSearchLife::RememberClear, kInvoiceError, kBySupplier,
     true},
    {u"TForm89", u" Számla keresés /szállítólevél szám alapján/:", u"Szamla", u"SZLEVSZ", 20,
     TSearchAction::View, u"TForm146", TSearchLife::RememberClear, kInvoiceError, kBySupplier,
     true},
    {u"TForm90", u" Számla keresés /társított album alapján/:", u"Szamla_Tet_Mtars", u"TMOTOR", 35,
     TSearchAction::Link, u"TForm146", TSearchLife::LinkIndexes, kInvoiceError, kByMotor},
    {u"TForm55", u" Számla keresése módosításhoz:", u"Szamla", u"SZLASZ", 20, TSearchAction::Modify,
     u"TForm56", TSearchLife::RememberKeepText, kInvoiceError, kToChange},
    {u"TForm57", u" Számla keresése törléshez:", u"Szamla", u"SZLASZ", 20, TSearchAction::Delete,
     u"TForm58", TSearchLife::RememberKeepText, kInvoiceError, kToChange},
};

// The component returned is shared by the windows that ask for the same name, so an index,
// position or edit state set through it is seen by them too.
TTdbTable& Tbl(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

// Selects Index on Table and moves to the nearest key of Text, untrimmed;
// the database's refusal is reported under Caption and the row stays.
void SearchNearest(TTdbTable& Table, std::u16string_view Index, std::u16string_view Text,
                   std::u16string_view Caption) {
  // The index goes first because FindNearest compares the key with the fields of the index in
  // force. The match is inexact: with the keys Bala and Duna, the text C lands on Duna, the first
  // key not below it.
  if (DatabaseFailed([&] {
        Table.SetIndexName(Index);
        Table.FindNearest({tvl::db::TVariant(std::u16string(Text))});
      }))
    ExecuteMessageBox(u"Hiba történt !!!", Caption, MB_OK);
}

class TSearchForm : public TForm {
 public:
  // Builds the controls from the row and hooks up the handlers. The table is neither reordered nor
  // moved here; that is left to FormShow and to typing, so one instance can be shown repeatedly.
  explicit TSearchForm(const TSearchDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    SetClientSize(1000, 520);
    const bool modify = Desc.Action == TSearchAction::Modify;
    const bool remove = Desc.Action == TSearchAction::Delete;
    auto& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 1000, 48);
    FEdit1 = &top.Create<TEdit>(u"Edit1");
    FEdit1->SetBounds(8, 12, 300, 24);
    FEdit1->SetMaxLength(Desc.MaxLength);
    FEdit1->SetHint(modify || remove ? u"Keresendő számla számának megadása !"
                                     : u"Keresési feltétel megadása !");
    // Runs on each change of the text, so the grid follows the typing. The row it leaves current
    // is the one Act works on.
    FEdit1->OnChange = [this](TComponent&) {
      SearchNearest(Table(), FDesc.Index, FEdit1->Text(), FDesc.ErrorCaption);
    };
    if (Desc.Action != TSearchAction::Link) EnterMovesOn(*FEdit1);
    std::u16string_view caption = u"Megtekint", hint = u"Kiválasztott rekord megtekintése !";
    std::u16string_view gridHint =
        u"Dupla click: rekord megtekintése|Dupla click: rekord megtekintése !";
    if (modify) {
      caption = u"Módosítás";
      hint = u"Kiválasztott számla módosítása !";
      gridHint =
          u"Dupla click: kiválasztott számla módosítása|Dupla click: kiválasztott számla "
          u"módosítása !";
    } else if (remove) {
      caption = u"Törlés";
      hint = u"Kiválasztott számla törlése !";
      gridHint =
          u"Dupla click: kiválasztott számla törlése|Dupla click: kiválasztott számla törlése !";
    }
    AddTopButton(top, u"BitBtn2", caption, hint, 320).OnClick = [this](TComponent&) { Act(); };
    auto& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(440, 10, 40, 28);
    navigator.SetDataSource(DataModule2()->dsr(Desc.Table));
    // With refresh as the single visible button, the navigator offers no way to insert, edit or
    // delete in the searched table.
    navigator.SetVisibleButtons(TButtonSet{TNavigateBtn::nbRefresh});
    SetNavigatorHints(navigator);
    // Both navigator handlers are set for all the searches and test the action when they run. The
    // delete search refreshes the invoice tables from BeforeAction, ahead of the navigator's own
    // refresh, and the modify search does so from OnClick. The others get just the navigator's
    // refresh of their one table.
    navigator.BeforeAction = [this](TComponent&, TNavigateBtn) {
      if (FDesc.Action == TSearchAction::Delete) RefreshInvoiceTables();
    };
    navigator.OnClick = [this](TComponent&, TNavigateBtn) {
      if (FDesc.Action == TSearchAction::Modify) RefreshInvoiceTables();
    };
    AddCloseButton(top, 880);

    auto& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetAlign(TAlign::alClient);
    grid.SetReadOnly(true);
    grid.SetHint(gridHint);
    grid.SetDataSource(DataModule2()->dsr(Desc.Table));
    auto addColumn = [&grid](const TColumnDesc& Column) {
      grid.AddColumn(Column.Field, Column.Title, 110,
                     Column.Centred ? TAlignment::taCenter : TAlignment::taLeftJustify);
    };
    // Two passes over the same list: the first adds the key column, the second the rest in list
    // order. For TForm88, with Index RENDSZAM, the grid starts RENDSZAM, SZALL, SZLASZ, SZLAKELET,
    // and RENDSZAM is skipped at its old place. Without KeyFirst the first pass is left out and
    // the second adds the whole list.
    if (Desc.KeyFirst)
      for (const TColumnDesc& column : Desc.Columns)
        if (column.Field == Desc.Index) addColumn(column);
    for (const TColumnDesc& column : Desc.Columns)
      if (!Desc.KeyFirst || column.Field != Desc.Index) addColumn(column);
    grid.OnDblClick = [this](TComponent&) { Act(); };

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) { FormClose(); };
  }

 private:
  TTdbTable& Table() const { return Tbl(FDesc.Table); }

  void FormShow() {
    switch (FDesc.Life) {
      case TSearchLife::ClearKeepIndex:
        // The index stays as it was until typing makes SearchNearest select one, and closing does
        // not put the earlier one back.
        FEdit1->SetText(u"");
        break;
      case TSearchLife::KeepAll:
        break;
      case TSearchLife::RememberClear:
        // Read before the new index is set; otherwise FormClose would restore the search's own
        // index instead of the one the table had.
        FOldIndex = Table().IndexName();
        Table().SetIndexName(FDesc.Index);
        FEdit1->SetText(u"");
        break;
      case TSearchLife::LinkIndexes:
        // Nothing is remembered here, because FormClose selects the fixed index TETSZ whatever was
        // in force before.
        Table().SetIndexName(FDesc.Index);
        FEdit1->SetText(u"");
        break;
      case TSearchLife::RememberKeepText:
        // The text of the last showing stays in the edit, but no search is run for it here: the
        // table is just reordered.
        FOldIndex = Table().IndexName();
        Table().SetIndexName(FDesc.Index);
        break;
    }
  }

  void FormClose() {
    switch (FDesc.Life) {
      case TSearchLife::RememberClear:
      case TSearchLife::RememberKeepText:
        // Relies on FormShow having filled FOldIndex in the same showing, so the two switches must
        // list the same Remember cases.
        Table().SetIndexName(FOldIndex);
        break;
      case TSearchLife::LinkIndexes:
        Table().SetIndexName(u"TETSZ");
        break;
      default:
        break;
    }
  }

  static void RefreshInvoiceTables() {
    for (std::u16string_view name : kInvoiceTables)
      Tbl(name).Refresh();
  }

  void Act() {
    switch (FDesc.Action) {
      case TSearchAction::View:
        // The target gets no argument. The record found reaches it as the current row of the
        // shared table.
        Forms().Form(FDesc.Target).ShowModal();
        return;
      case TSearchAction::Link:
        ShowLinkedInvoice();
        return;
      case TSearchAction::Modify:
      case TSearchAction::Delete:
        ChangeInvoice();
        return;
    }
  }

  // A link whose invoice is gone would show whatever invoice happened to be
  // current as if it were the link's: the user is told instead.
  void ShowLinkedInvoice() {
    TTdbTable& links = Table();
    const std::u16string supplier = links.FieldByName(u"SZALL").AsString();
    const std::u16string number = links.FieldByName(u"SZLASZ").AsString();
    // The order of the values must match the field list SZALL;SZLASZ given to Locate. Both are
    // needed, since a number alone could match another supplier's invoice.
    const tvl::db::TVariant key =
        tvl::db::TVariant::Array({tvl::db::TVariant(supplier), tvl::db::TVariant(number)});
    TTdbTable& invoices = Tbl(u"Szamla");
    // An invoice the clerk's filter hides is shown all the same: it exists.
    const TKeyedRow invoice(invoices, [&] {
      return invoices.Locate(u"SZALL;SZLASZ", key,
                             tvl::db::TLocateOptions{tvl::db::TLocateOption::loCaseInsensitive});
    });
    // Leaves before the link index is touched, so a missing invoice keeps the search in its TMOTOR
    // order.
    if (!invoice.Found()) {
      ExecuteMessageBox(u"Nincs ilyen számla az adatbázisban !!!", kInvoiceError, MB_OK);
      return;
    }
    links.SetIndexName(u"TETSZ");
    struct TBack {
      TTdbTable& Links;
      // Puts the search order back when ShowModal returns and also when it raises. Since back is
      // declared after invoice it is destroyed first, so the index is restored while invoice still
      // exists.
      ~TBack() {
        try {
          Links.SetIndexName(u"TMOTOR");
        } catch (...) {
          // Destructors never raise; the search keeps the item order.
        }
      }
    } back{links};
    Forms().Form(FDesc.Target).ShowModal();
  }

  // Brings the table up to date, checks that it has rows, puts the current one into edit state and
  // opens the target on it. Nothing is posted or cancelled here; the target receives the record
  // with the edit open.
  void ChangeInvoice() {
    TTdbTable& invoices = Tbl(u"Szamla");
    invoices.Refresh();
    // Compared with 0 alone, so a negative count, which the engine can give for a large filtered
    // table, does not pass for an empty one.
    if (invoices.RecordCount() == 0) {
      ExecuteMessageBox(u"Üres a számla adattábla !!!",
                        FDesc.Action == TSearchAction::Modify ? u"Figyelem:" : kErrorCaption,
                        MB_OK);
      return;
    }
    invoices.Edit();
    // The state is checked because the target expects an open edit: if Edit left the table in
    // another state, the window stays closed.
    if (invoices.State() == tvl::db::TDataSetState::dsEdit) Forms().Form(FDesc.Target).ShowModal();
  }

  // Refers to a row of kSearches, which outlives the forms.
  const TSearchDesc& FDesc;
  TEdit* FEdit1 = nullptr;
  // Index found at showing; used by RememberClear and RememberKeepText alone.
  std::u16string FOldIndex;
};

// ---------------------------------------------------------------------------

class TPostalFinder : public TForm {
 public:
  TPostalFinder() : TForm(u"Form240") {
    SetCaption(u" Irányítószám kereső:");
    SetClientSize(560, 460);
    auto& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 560, 80);
    FLabel1 = &top.Create<TLabel>(u"Label1");
    FLabel1->SetBounds(8, 14, 80, 18);
    FEdit1 = &top.Create<TEdit>(u"Edit1");
    FEdit1->SetBounds(92, 10, 260, 24);
    // Which button is checked is read when the text changes, not when the handler is set, so FTown
    // may still be null at this point of the constructor.
    FEdit1->OnChange = [this](TComponent&) {
      SearchNearest(Tbl(u"Irsz"), FTown->Checked() ? u"TELEP" : u"IRSZ", FEdit1->Text(),
                    u"Irányítószám keresés:");
    };
    EnterMovesOn(*FEdit1);
    FCode = &top.Create<TRadioButton>(u"RadioButton1");
    FCode->SetCaption(u"Ir. szám");
    FCode->SetBounds(92, 44, 100, 22);
    // Checked before OnClick is assigned, so Choose cannot run while FTown is still null.
    FCode->SetChecked(true);
    FCode->OnClick = [this](TComponent&) { Choose(false); };
    FTown = &top.Create<TRadioButton>(u"RadioButton2");
    FTown->SetCaption(u"Település");
    FTown->SetBounds(200, 44, 100, 22);
    FTown->OnClick = [this](TComponent&) { Choose(true); };
    AddCloseButton(top, 440);
    auto& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetAlign(TAlign::alClient);
    grid.SetReadOnly(true);
    grid.SetDataSource(DataModule2()->dsr(u"Irsz"));
    grid.AddColumn(u"IRSZ", u"Ir. szám", 80, TAlignment::taCenter);
    grid.AddColumn(u"TELEP", u"Település", 300);
    grid.AddColumn(u"TELK", u"Tel. körz.", 80, TAlignment::taCenter);
    // Brings the window back to the postal-code search at each showing. If the code button is
    // already checked, setting it again would be no change, so Choose is called directly;
    // otherwise checking it leaves the reset to its click handler.
    OnShow = [this](TComponent&) {
      if (FCode->Checked())
        Choose(false);
      else
        FCode->SetChecked(true);
    };
  }

 private:
  // Switches index, label and edit together so that they agree on what is being typed. The text is
  // cleared before the length limit changes, so a long town name is never left in an edit limited
  // to 4 characters.
  void Choose(bool Town) {
    Tbl(u"Irsz").SetIndexName(Town ? u"TELEP" : u"IRSZ");
    FLabel1->SetCaption(Town ? u"Település:" : u"Ir. szám:");
    FEdit1->SetText(u"");
    FEdit1->SetMaxLength(Town ? 40 : 4);
  }

  TLabel* FLabel1 = nullptr;
  TEdit* FEdit1 = nullptr;
  TRadioButton* FCode = nullptr;
  TRadioButton* FTown = nullptr;
};

// ---------------------------------------------------------------------------

constexpr TSortIndex kInvoiceOrders[] = {
    {u"SZALL", u"Szállító"},
    {u"RENDSZAM", u"Rendelés szám"},
    {u"SZLASZ", u"Számla szám"},
    {u"SZLEVSZ", u"Szállítólevél szám"},
};

// Passed to TSortOrderForm on creation; like the index list it points at, it lives at namespace
// scope and so outlasts the window.
constexpr TSortOrderDesc kInvoiceOrder{u"Form153", u" Számla adatok rendezettsége:", u"Szamla",
                                       u"Befejezés !", kInvoiceOrders};

}  // namespace

void RegisterSearchWindows() {
  // Capturing desc by reference is sound because it refers to an element of kSearches, not to a
  // loop copy. The factories run later, when a window is asked for.
  for (const TSearchDesc& desc : kSearches)
    Forms().SetFactory(desc.ClassName,
                       [&desc]() -> TForm& { return Application().CreateForm<TSearchForm>(desc); });
  Forms().SetFactory(u"TForm240",
                     []() -> TForm& { return Application().CreateForm<TPostalFinder>(); });
  Forms().SetFactory(u"TForm153", []() -> TForm& {
    return Application().CreateForm<TSortOrderForm>(kInvoiceOrder);
  });
}

}  // namespace tvl::app::partners
