// The invoice entry window TForm53 and its twin, the modification window
// TForm56: one design with per-window names and texts.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/partners/FormParts.h"
#include "app/partners/InvoiceForms.h"
#include "app/partners/InvoiceItems.h"
#include "app/partners/InvoiceParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/PrivateCopy.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// Where the two windows differ.
struct TInvoiceDesign {
  // ClassName is turned into the form's instance name by the registry when the window is built.
  std::u16string_view ClassName, Caption;
  // Chooses the path through the shared class: false opens empty and stores a new invoice, true
  // loads the stored one and writes it back. It also makes StoreItem replace the current item
  // instead of adding one.
  bool Modify;
  std::u16string_view StoreCaption, StoreHint, ResetHint;
  // RENDSZAM, SZLEVSZ, KERESKAZ; CIKKSZ, MEGNEV, MEGJ.
  std::u16string_view OrderBox, DeliveryBox, TraderBox, ArticleBox, NameBox, NoteBox;
  std::u16string_view ArticleTitle;  // the grid's second column
  // LinkItem is the component name of the popup menu entry, not its visible text.
  std::u16string_view DeleteHint, LinkItem, LinkHint;
  // DeletePrefix is an unfinished question: DeleteItem appends the item number and ") ?", so item
  // 3 ends in "(tétel szám: 3) ?".
  std::u16string_view DeletePrefix, DeleteCaption, ResetQuestion;
};

// The values are matched to the struct's members by position. Nearly all of them are texts, so two
// swapped entries would still compile and only show up as wrong names or captions in the window.
constexpr TInvoiceDesign kEntry = {
    u"TForm53",
    u" Számla adatok felvétele:",
    false,
    u"Tárol",
    u"Megadott adatok tárolása !",
    u"Megadott adatok elvetése !",
    u"Edit8",
    u"Edit9",
    u"Edit10",
    u"Edit11",
    u"Edit12",
    u"Edit19",
    u"Cikk szám",
    u"Számlatétel törlése !",
    u"Film1",
    u"Számlatétel motor (ok)-hoz társítása !",
    u"Biztosan törli a kijelölt tételt és a hozzá társított motor adatokat(tétel szám: ",
    u"Számla adatok felvétele:",
    u"A számla eddig tárolt minden adata elfog veszni (a rögzített tételek és a társított "
    u"motorok is). Biztosan folytatja ?",
};

// The box names differ from those of kEntry: Edit11 is the order number here but the article
// number there. Code that looks up a box by name has to know which window it deals with.
constexpr TInvoiceDesign kModify = {
    u"TForm56",
    u" Számla adatok módosítása:",
    true,
    u"Módosítás",
    u"Számla adatok módosításának végrehajtása !",
    u"Módosított adatok elvetése !",
    u"Edit11",
    u"Edit12",
    u"Edit13",
    u"Edit14",
    u"Edit15",
    u"Edit16",
    u"Cikkszám",
    u"Számla tétel törlése !",
    u"Filmekheztrsts1",
    u"Számla tétel motor (ok)-hoz társítása !",
    u"Biztosan törli a kijelölt tételt és a hozzá társított motor adatokat (tétel szám: ",
    u"Számla adatok módosítása:",
    u"A számla eddig módosított minden adata elfog veszni (a rögzített tételek és a társított "
    u"motorok módosításai is). Biztosan folytatja ?",
};

// The positions are part of the contract: StoreItem fills a row by index, with the key at 0 and 1,
// the item number at 2, the article at 3, the name at 4, the six amounts at 5 to 10 and the note
// at 11.
constexpr std::u16string_view kItemFields[] = {u"SZALL",  u"SZLASZ", u"TETSZ",  u"CIKKSZ",
                                               u"MEGNEV", u"MENNY",  u"EGYSAR", u"NETTAR",
                                               u"AFASZ",  u"AFA",    u"BRAR",   u"MEGJ"};
// The amount boxes MaskEdit4 ... MaskEdit9 and their fields.
constexpr std::u16string_view kAmountBoxes[] = {u"MaskEdit4", u"MaskEdit5", u"MaskEdit6",
                                                u"MaskEdit7", u"MaskEdit8", u"MaskEdit9"};
// Same order as positions 5 to 10 of kItemFields, as FAmounts and as the amounts array in
// StoreItem.
constexpr std::u16string_view kAmountFields[] = {u"MENNY", u"EGYSAR", u"NETTAR",
                                                 u"AFASZ", u"AFA",    u"BRAR"};

// Starts with the same three fields as kItemFields, so ReKey, SortByItem and DeleteItem can use
// the same positions on item rows and link rows.
constexpr std::u16string_view kLinkFields[] = {u"SZALL", u"SZLASZ", u"TETSZ", u"TMOTOR"};
constexpr std::u16string_view kAmountTitles[] = {u"Mennyiség", u"Egység ár", u"Nettó ár",
                                                 u"ÁFA %",     u"ÁFA",       u"Bruttó ár"};

// The pending rows as texts by field (nullopt: null). The private copies
// take appends and deletes only, so a change rewrites all rows in order.
using TPendingRow = std::vector<std::optional<std::u16string>>;

// Leaves the table at its end, so a caller that still needs the current row must note its item
// number first and go back afterwards. Each row holds one entry per name in Fields, in that order.
std::vector<TPendingRow> ReadRows(TTdbTable& Table, std::span<const std::u16string_view> Fields) {
  std::vector<TPendingRow> rows;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    TPendingRow& row = rows.emplace_back();
    for (std::u16string_view field : Fields) {
      const tvl::db::TField& value = Table.FieldByName(field);
      // Null is kept apart from an empty text, so that RewriteRows can leave the field unset
      // again.
      row.push_back(value.IsNull() ? std::nullopt : std::optional(value.AsString()));
    }
  }
  return rows;
}

// Replaces the whole content of the table, so Rows must be a complete copy read beforehand. The
// cursor ends on the last row written, and callers then move it where they need it.
void RewriteRows(TTdbTable& Table, std::span<const std::u16string_view> Fields,
                 const std::vector<TPendingRow>& Rows) {
  // Going to the first row before each deletion keeps the loop independent of where Delete leaves
  // the cursor.
  while (!Table.IsEmpty()) {
    Table.First();
    Table.Delete();
  }
  for (const TPendingRow& row : Rows) {
    Table.Append();
    try {
      for (size_t i = 0; i < Fields.size(); ++i)
        if (row[i]) Table.FieldByName(Fields[i]).SetAsString(*row[i]);
      Table.Post();
    } catch (...) {
      // The half-filled row is cancelled before the exception goes on, so that the table does not
      // stay in its append state.
      Table.Cancel();
      throw;
    }
  }
}

// Rows in the order of their item numbers, which the stored rows' index
// does not keep among rows of one key.
void SortByItem(std::vector<TPendingRow>& Rows) {
  // Compared as numbers, because as texts "10" would come before "9". A row without an item number
  // counts as 0 and sorts to the front.
  const auto number = [](const TPendingRow& Row) { return Row[2] ? AmountOf(*Row[2]) : 0; };
  // Several links can carry the same item number; the stable sort keeps them in the order they
  // had.
  std::stable_sort(Rows.begin(), Rows.end(), [&](const TPendingRow& A, const TPendingRow& B) {
    return number(A) < number(B);
  });
}

// Makes the pending item of Number current.
void GoToItem(TTdbTable& Items, int32_t Number) {
  for (Items.First(); !Items.Eof(); Items.Next())
    if (Items.FieldByName(u"TETSZ").AsInteger() == Number) return;
  // When no row has the number, the first row becomes current. ReKey relies on this when it passes
  // 0 for an empty table.
  Items.First();
}

// Field positions in kItemFields and kLinkFields.
constexpr size_t kKeySupplier = 0, kKeyNumber = 1, kItemNumber = 2;

// The three sums of the pending items, 64-bit.
struct TTotals {
  // A nine-digit amount fits 32 bits, but a sum of them need not: three items of 999999999 make
  // 2999999997, above the 32-bit limit of 2147483647.
  int64_t Net = 0, Vat = 0, Gross = 0;
};

// Edits one invoice without touching the shared tables until it is stored. The header lives in the
// boxes; the items and their motor links live in two private copies, filled by StoreItem,
// DeleteItem and the link window. StoreInvoice or WriteBack then writes header, items and links in
// one transaction. The modification window also keeps the stored invoice row in edit state while
// it is open, so that other workstations stay out.
class TInvoiceForm : public TForm, public ICountLabels {
 public:
  // FDesign is a reference, so the design must outlive the window; kEntry and kModify are
  // constants that last as long as the program.
  explicit TInvoiceForm(const TInvoiceDesign& Design)
      : TForm(TFormRegistry::InstanceName(Design.ClassName)), FDesign(Design) {
    SetCaption(Design.Caption);
    SetClientSize(980, 760);
    BuildTop();
    BuildSupplier();
    BuildHeader();
    BuildItem();
    BuildGrid();
    BuildTotals();
    // Loading is tied to showing rather than to construction, so each showing starts again from
    // the tables and not from what the boxes held last time.
    OnShow = [this](TComponent&) { FDesign.Modify ? ShowStored() : ShowEmpty(); };
    OnClose = [this](TComponent&, TCloseAction&) { CloseWindow(); };
  }
  // Needed because the members are destroyed in reverse order, the private copies before
  // FItemSource: the source has to be detached while its table still exists.
  ~TInvoiceForm() override { DropPending(); }

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  // --- layout
  TLabel& AddLabel(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   int Left, int Top, int Width = 130) {
    return AddText(Parent, Name, Caption, Left, Top, Width);
  }
  // Top is where the label goes; the box itself starts 18 pixels lower. AddMask uses the same
  // spacing, so both kinds line up in one row.
  TEdit& AddEdit(TControl& Parent, std::u16string_view Name, std::u16string_view Caption, int Left,
                 int Top, int Width, int MaxLength, bool ReadOnly = false) {
    AddLabel(Parent, std::u16string(u"Label_") + std::u16string(Name), Caption, Left, Top, Width);
    TEdit& edit = Parent.Create<TEdit>(Name);
    edit.SetBounds(Left, Top + 18, Width, 24);
    edit.SetMaxLength(MaxLength);
    edit.SetReadOnly(ReadOnly);
    EnterMovesOn(edit);
    return edit;
  }
  TMaskEdit& AddMask(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Mask, int Left, int Top, int Width) {
    AddLabel(Parent, std::u16string(u"Label_") + std::u16string(Name), Caption, Left, Top, Width);
    TMaskEdit& mask = Parent.Create<TMaskEdit>(Name);
    mask.SetEditMask(Mask);
    mask.SetBounds(Left, Top + 18, Width, 24);
    mask.SetColor(clCream);
    EnterMovesOn(mask);
    return mask;
  }
  TButton& AddButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Hint, int Left, int Top) {
    TButton& button = Parent.Create<TBitBtn>(Name);
    button.SetCaption(Caption);
    button.SetHint(Hint);
    button.SetBounds(Left, Top, 100, 28);
    return button;
  }

  void BuildTop() {
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetBounds(0, 0, 980, 48);
    TSpeedButton& sl = top.Create<TSpeedButton>(u"SpeedButton1");
    sl.SetCaption(u"SL");
    sl.SetHint(u"Szállító törzs (felvétel)|Szállító törzs adatainak felvétele !");
    sl.SetBounds(8, 10, 32, 28);
    sl.OnClick = [](TComponent&) { Forms().Form(u"TForm29").ShowModal(); };
    AddLabel(top, u"Label1", u"Tárolt számla adatok száma", 52, 6, 180);
    FLabel2 = &AddLabel(top, u"Label2", u"0", 52, 24, 100);
    // One button with two meanings: it stores a new invoice in the entry window and replaces the
    // stored one in the modification window.
    AddButton(top, u"BitBtn2", FDesign.StoreCaption, FDesign.StoreHint, 540, 10).OnClick =
        [this](TComponent&) { FDesign.Modify ? WriteBack() : StoreInvoice(); };
    AddButton(top, u"BitBtn3", u"Alaphelyzet", FDesign.ResetHint, 650, 10).OnClick =
        [this](TComponent&) { Reset(); };
    AddCloseButton(top, 870);
  }

  void BuildSupplier() {
    TGroupBox& group = Create<TGroupBox>(u"GroupBox1");
    group.SetCaption(u" Szállító adatok ");
    group.SetBounds(4, 52, 972, 112);
    AddLabel(group, u"Label3", u"Szállító", 8, 18);
    FSupplier = &group.Create<TDBLookupComboBox>(u"DBLookupComboBox1");
    FSupplier->SetListSource(DataModule2()->dsr(u"Szall"));
    FSupplier->SetKeyField(u"SZALL");
    FSupplier->SetListField(u"SZALL");
    FSupplier->SetBounds(8, 36, 300, 24);
    FSupplier->SetColor(clCream);
    EnterMovesOn(*FSupplier);
    FSupplier->OnExit = [this](TComponent&) { SupplierLeft(); };
    constexpr std::u16string_view captions[] = {
        u"Adószám", u"Bankszámla szám", u"Ir. sz.", u"Település", u"Utca", u"Ház szám"};
    // Positions, widths and captions go together by index. The first three boxes share the
    // supplier's line at 18, the last three stand on the line at 62.
    constexpr int lefts[] = {320, 460, 680, 8, 300, 600};
    constexpr int widths[] = {130, 210, 60, 280, 290, 100};
    for (int i = 0; i < 6; ++i)
      FAddress[i] = &AddEdit(group, u"Edit" + tvl::db::IntToStr(i + 1), captions[i], lefts[i],
                             i < 3 ? 18 : 62, widths[i], 0, true);
  }

  void BuildHeader() {
    TGroupBox& group = Create<TGroupBox>(u"GroupBox2");
    group.SetCaption(u" Számla adatok ");
    group.SetBounds(4, 166, 972, 110);
    FNumber = &AddEdit(group, u"Edit7", FDesign.Modify ? u"Számla száma" : u" Számla száma", 8, 16,
                       200, 20);
    FNumber->SetColor(clCream);
    FNumber->OnExit = [this](TComponent&) { NumberLeft(); };
    constexpr std::u16string_view dates[] = {u"Számla kelte", u"Teljesítés kelte",
                                             u"Fizetési határidő"};
    // In this mask syntax the 1 keeps the dots in the text and the last part makes a space the
    // blank. An untouched date therefore reads as spaces and dots rather than as an empty text.
    for (int i = 0; i < 3; ++i)
      FDates[i] = &AddMask(group, u"MaskEdit" + tvl::db::IntToStr(i + 1), dates[i],
                           u"9999.99.99;1; ", 220 + i * 130, 16, 110);
    AddLabel(group, u"Label_ComboBox1", u"Fizetés módja", 620, 16);
    FPayment = &group.Create<TComboBox>(u"ComboBox1");
    for (std::u16string_view mode :
         {u"Készpénz", u"Átutalás", u"Átutalás - 8 nap", u"Átutalás - 15 nap", u"Átutalás - 30 nap",
          u"Postai utánvétel"})
      FPayment->AddItem(mode);
    FPayment->SetBounds(620, 34, 200, 24);
    FPayment->SetColor(clCream);
    EnterMovesOn(*FPayment);
    FOrder = &AddEdit(group, FDesign.OrderBox, u"Rendelés szám", 8, 60, 200, 20);
    FDelivery = &AddEdit(group, FDesign.DeliveryBox, u"Szállítólevél szám", 220, 60, 200, 20);
    FTrader = &AddEdit(group, FDesign.TraderBox, u"Kereskedő azonosító", 440, 60, 160, 15);
  }

  void BuildItem() {
    TGroupBox& group = Create<TGroupBox>(u"GroupBox3");
    group.SetCaption(u" Számla tételek rögzítése ");
    group.SetBounds(4, 278, 972, 110);
    FArticle = &AddEdit(group, FDesign.ArticleBox, u"Cikkszám", 8, 16, 150, 15);
    FItemName = &AddEdit(group, FDesign.NameBox, u"Megnevezés", 170, 16, 330, 40);
    FItemName->SetColor(clCream);
    FNote = &AddEdit(group, FDesign.NoteBox, u"Megjegyzés", 520, 16, 200, 20);
    constexpr std::u16string_view captions[] = {u"Mennyiség", u"Egység ár", u"Nettó ár",
                                                u"ÁFA %",     u"ÁFA",       u"Bruttó ár"};
    // The masks limit what can be typed: the quantity to three digits, the VAT rate to two and the
    // other amounts to nine. Digits not typed stay in the text as spaces, which is why AmountTexts
    // trims.
    constexpr std::u16string_view masks[] = {u"999;1; ", u"999999999;1; ", u"999999999;1; ",
                                             u"99;1; ",  u"999999999;1; ", u"999999999;1; "};
    for (int i = 0; i < 6; ++i)
      FAmounts[i] = &AddMask(group, kAmountBoxes[i], captions[i], masks[i], 8 + i * 120, 60, 110);
    // Leaving the name or any of the six amount boxes recomputes the item. The article number and
    // the note take no part in the calculation and have no such handler.
    for (TControl* box : {static_cast<TControl*>(FItemName), static_cast<TControl*>(FAmounts[0]),
                          static_cast<TControl*>(FAmounts[1]), static_cast<TControl*>(FAmounts[2]),
                          static_cast<TControl*>(FAmounts[3]), static_cast<TControl*>(FAmounts[4]),
                          static_cast<TControl*>(FAmounts[5])})
      box->OnExit = [this](TComponent&) { Arithmetic(); };
    TPanel& panel = group.Create<TPanel>(u"Panel3");
    panel.SetBounds(740, 14, 226, 90);
    AddLabel(panel, u"Label27", u"Aktuális tétel szám", 4, 4, 150);
    FLabel28 = &AddLabel(panel, u"Label28", u"1", 160, 4, 60);
    AddLabel(panel, u"Label29", u"Számla tételeinek száma", 4, 24, 150);
    FLabel30 = &AddLabel(panel, u"Label30", u"0", 160, 24, 60);
    AddButton(panel, u"BitBtn4", u"Tárolás", u"Megadott számla tétel adatok tárolása !", 4, 52)
        .OnClick = [this](TComponent&) { StoreItem(); };
    AddButton(panel, u"BitBtn5", u"Elvetés", u"Megadott számla tétel adatok elvetése !", 112, 52)
        .OnClick = [this](TComponent&) { DiscardItem(); };
  }

  void BuildGrid() {
    TGroupBox& group = Create<TGroupBox>(u"GroupBox4");
    group.SetCaption(u" Rögzített számla tételek ");
    group.SetBounds(4, 390, 972, 300);
    // The source has no dataset yet; MakePending attaches the private item table when the window
    // is shown, so the grid is bound once and survives each change of table.
    FItemSource = std::make_unique<tvl::db::TDataSource>(nullptr);
    FGrid = &group.Create<TDBGrid>(u"DBGrid1");
    FGrid->SetReadOnly(true);
    FGrid->SetBounds(8, 18, 956, 274);
    FGrid->SetDataSource(FItemSource.get());
    FGrid->AddColumn(u"TETSZ", u"Tétel szám", 70);
    FGrid->AddColumn(u"CIKKSZ", FDesign.ArticleTitle, 100);
    FGrid->AddColumn(u"MEGNEV", u"Megnevezés", 200);
    for (int i = 0; i < 6; ++i)
      FGrid->AddColumn(kAmountFields[i], kAmountTitles[i], i == 3 ? 50 : 80,
                       TAlignment::taRightJustify);
    FGrid->AddColumn(u"MEGJ", u"Megjegyzés", 120);
    auto& popup = Create<TPopupMenu>(u"PopupMenu1");
    FModifyItem = &popup.Items().Add(u"Mdosts1", u"Módosítás");
    FModifyItem->SetHint(u"Számla tétel módosítása !");
    FModifyItem->OnClick = [this](TComponent&) { ModifyItem(); };
    FDeleteItem = &popup.Items().Add(u"rls1", u"Törlés");
    FDeleteItem->SetHint(FDesign.DeleteHint);
    FDeleteItem->OnClick = [this](TComponent&) { DeleteItem(); };
    popup.Items().Add(u"N1", u"-");
    FLinkItem = &popup.Items().Add(FDesign.LinkItem, u"Motor (ok)-hoz társítás");
    FLinkItem->SetHint(FDesign.LinkHint);
    FLinkItem->OnClick = [this](TComponent&) { OpenLinks(); };
    for (TMenuItem* item : {FModifyItem, FDeleteItem, FLinkItem})
      item->SetEnabled(false);
    // Decided at each opening of the menu, since items come and go. FItems is tested first because
    // Items() dereferences it.
    popup.OnPopup = [this](TComponent&) {
      const bool any = FItems != nullptr && !Items().IsEmpty();
      for (TMenuItem* item : {FModifyItem, FDeleteItem, FLinkItem})
        item->SetEnabled(any);
    };
    FGrid->SetPopupMenu(&popup);
  }

  void BuildTotals() { AddTotals(*this, 31, 694, 972, FTotals); }

  // --- pending rows
  TTdbTable& Items() const { return FItems->Table(); }
  // Like Items(), it may be called only between MakePending and DropPending, since the pointer is
  // used without a check.
  TTdbTable& Links() const { return FLinks->Table(); }

  // Starts over with new private copies; whatever was pending is lost. References obtained earlier
  // from Items() or Links() must not be used after this call.
  void MakePending() {
    DropPending();
    tdb::components::TTdbDatabase& database = DataModule2()->TdbDatabase1();
    FItems = std::make_unique<TPrivateCopy>(database, u"Szamla_Tet_Tmp");
    FLinks = std::make_unique<TPrivateCopy>(database, u"Szamla_Tet_Mtars_tmp");
    FItemSource->SetDataSet(&Items());
  }
  void DropPending() {
    // The source lets go of the table before the table is destroyed, so the grid is not left bound
    // to something that is gone. The test on FItemSource allows a call before the grid is built.
    if (FItemSource) FItemSource->SetDataSet(nullptr);
    FLinks.reset();
    FItems.reset();
  }
  int32_t PendingCount() const { return FItems ? TrueRecordCount(Items()) : 0; }

  // --- texts
  std::u16string SupplierText() const { return FSupplier->Text(); }
  std::u16string NumberText() const { return FNumber->Text(); }
  // Supplier, invoice number and payment mode are the required header texts; blanks alone count as
  // missing. The dates are checked separately in HeaderOk.
  bool HeaderMissing() const {
    return Trim(SupplierText()).empty() || Trim(NumberText()).empty() ||
           Trim(FPayment->Text()).empty();
  }
  // The order is quantity, unit price, net, VAT rate, VAT and gross, the same as FAmounts.
  TItemTexts AmountTexts() const {
    std::u16string texts[6];
    for (int i = 0; i < 6; ++i)
      texts[i] = std::u16string(Trim(FAmounts[i]->Text()));
    return {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
  }

  void ClearItemFields() {
    for (TEdit* edit : {FArticle, FItemName, FNote})
      edit->SetText(u"");
    for (TMaskEdit* mask : FAmounts)
      mask->Clear();
  }
  // Empties the boxes only. The pending rows, the counters and the sums are separate, so callers
  // reset those themselves.
  void ClearAll() {
    FSupplier->SetKeyValue(u"");
    for (TEdit* edit : FAddress)
      edit->SetText(u"");
    for (TEdit* edit : {FNumber, FOrder, FDelivery, FTrader})
      edit->SetText(u"");
    for (TMaskEdit* mask : FDates)
      mask->Clear();
    FPayment->SetText(u"");
    ClearItemFields();
  }

  // Undoes what ModifyItem switched on. The item boxes are not touched here, so a caller that
  // wants them empty clears them itself.
  void EndModifyMode() {
    FModifying = false;
    FGrid->SetEnabled(true);
    FGrid->Repaint();
  }

  void ShowItemCounts() {
    const int32_t count = PendingCount();
    // The entry window shows the number the next item will get, so three pending items give 4 here
    // and 3 below. The modification window shows 0 until ModifyItem picks an item.
    FLabel28->SetCaption(FDesign.Modify ? u"0" : tvl::db::IntToStr(count + 1));
    FLabel30->SetCaption(tvl::db::IntToStr(count));
  }

  TTotals SumPending() {
    TTotals totals;
    if (!FItems) return totals;
    TTdbTable& items = Items();
    // The loop moves the cursor, so the current row is marked and restored. StoreItem depends on
    // this: right after the sums it reads the amounts of the current item.
    const tvl::db::TBookmark mark = items.GetBookmark();
    for (items.First(); !items.Eof(); items.Next()) {
      totals.Net += items.FieldByName(u"NETTAR").AsInteger();
      totals.Vat += items.FieldByName(u"AFA").AsInteger();
      totals.Gross += items.FieldByName(u"BRAR").AsInteger();
    }
    // An empty mark means there was no row to return to.
    if (!mark.empty()) items.GotoBookmark(mark);
    return totals;
  }
  void ShowTotals() {
    const TTotals totals = SumPending();
    FTotals[0]->SetCaption(tvl::db::IntToStr(totals.Net));
    FTotals[1]->SetCaption(tvl::db::IntToStr(totals.Vat));
    FTotals[2]->SetCaption(tvl::db::IntToStr(totals.Gross));
  }
  void ZeroTotals() {
    for (TLabel* label : FTotals)
      label->SetCaption(u"0");
  }

  void WriteCount() {
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(DataModule2()->tbl(u"Szamla"))));
  }

  // --- showing and closing
  void SaveFilters() {
    // Saved in the order of kInvoiceTables, because CloseWindow restores by the same index. This
    // has to come before the window changes any filter.
    FSaved.clear();
    for (std::u16string_view name : kInvoiceTables)
      FSaved.push_back(TSavedFilter::Of(DataModule2()->tbl(name)));
    // Any supplier can be chosen, and a stored invoice shows its own,
    // whatever the clerk's supplier filter shows; it is on again when the
    // window closes.
    FAllSuppliers.emplace(DataModule2()->tbl(u"Szall"));
  }

  void ShowEmpty() {
    SaveFilters();
    // With both keys empty, the first supplier or number typed counts as a change and is passed on
    // to the pending rows.
    FKeySupplier.clear();
    FKeyNumber.clear();
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    invoices.Refresh();
    WriteCount();
    MakePending();
    ClearAll();
    ShowItemCounts();
    ZeroTotals();
    EndModifyMode();
    FocusFirstField();
  }

  // The order counts. The key is read from the current row first, ReadStored then fills the window
  // from that same row, and only afterwards is the table filtered down to this invoice. Hold comes
  // last, when the filter is in place.
  void ShowStored() {
    SaveFilters();
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    invoices.Refresh();
    WriteCount();
    FStoredSupplier = invoices.FieldByName(u"SZALL").AsString();
    FStoredNumber = invoices.FieldByName(u"SZLASZ").AsString();
    MakePending();
    ClearAll();
    ReadStored();
    invoices.SetFilterText(InvoiceCondition(FStoredSupplier, FStoredNumber));
    invoices.SetFiltered(true);
    Hold();
  }

  // Fills the header and the pending rows from the stored invoice, the
  // current row of the invoice table.
  void ReadStored() {
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    FSupplier->SetKeyValue(invoices.FieldByName(u"SZALL").AsString());
    constexpr std::u16string_view address[] = {u"ADOSZ", u"BANKSZLA", u"IRSZ",
                                               u"TELEP", u"UTCA",     u"HAZSZ"};
    for (int i = 0; i < 6; ++i)
      FAddress[i]->SetText(invoices.FieldByName(address[i]).AsString());
    FNumber->SetText(invoices.FieldByName(u"SZLASZ").AsString());
    constexpr std::u16string_view dates[] = {u"SZLAKELET", u"TKELET", u"FIZHI"};
    for (int i = 0; i < 3; ++i)
      FDates[i]->SetText(invoices.FieldByName(dates[i]).AsString());
    FPayment->SetText(invoices.FieldByName(u"FIZMOD").AsString());
    FOrder->SetText(invoices.FieldByName(u"RENDSZAM").AsString());
    FDelivery->SetText(invoices.FieldByName(u"SZLEVSZ").AsString());
    FTrader->SetText(invoices.FieldByName(u"KERESKAZ").AsString());
    // Set together with the boxes, so that leaving an unchanged supplier or number does not
    // rewrite the pending rows.
    FKeySupplier = FStoredSupplier;
    FKeyNumber = FStoredNumber;

    const std::u16string condition = InvoiceCondition(FStoredSupplier, FStoredNumber);
    // No replacement key is passed here, unlike in CopyPending: the pending rows start under the
    // stored key.
    CopyRows(DataModule2()->tbl(u"Szamla_Tet"), Items(), condition, kItemFields, {});
    CopyRows(DataModule2()->tbl(u"Szamla_Tet_Mtars"), Links(), condition, kLinkFields, {});
    using TFields = std::span<const std::u16string_view>;
    // Both copies are read, sorted by item number and written back, so the grid lists the items as
    // 1, 2, 3 even if they were stored as 2, 1, 3.
    for (auto [table, fields] :
         {std::pair{&Items(), TFields(kItemFields)}, std::pair{&Links(), TFields(kLinkFields)}}) {
      std::vector<TPendingRow> rows = ReadRows(*table, fields);
      SortByItem(rows);
      RewriteRows(*table, fields, rows);
    }
    Items().First();
    ShowItemCounts();
    ShowTotals();
    EndModifyMode();
  }

  // Puts the stored invoice row into edit state, which holds its record
  // lock; a lock given up at the question leaves it not held.
  void Hold() {
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    // Nothing is done when there is no row to hold or when it is held already, so the call can be
    // repeated.
    if (invoices.IsEmpty() || invoices.State() == tvl::db::TDataSetState::dsEdit) return;
    try {
      invoices.Edit();
    } catch (const tvl::db::EAbort&) {
      // Another workstation keeps it; the write-back asks again.
    }
  }
  // Cancelling loses none of the user's changes: they are in the boxes and the private copies, and
  // the row held in edit state is not written to.
  void LetGo() {
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    if (invoices.State() == tvl::db::TDataSetState::dsEdit) invoices.Cancel();
  }

  // The pending copies go first, then the hold on the invoice row, and the filters come back last,
  // when the table is no longer in edit state. The entry window skips LetGo because it never calls
  // Hold.
  void CloseWindow() {
    TBusyCursor busy;
    DropPending();
    if (FDesign.Modify) LetGo();
    for (size_t i = 0; i < FSaved.size(); ++i)
      FSaved[i].Restore(DataModule2()->tbl(kInvoiceTables[i]));
    FSaved.clear();
    FAllSuppliers.reset();
  }

  // --- the key
  void SupplierLeft() {
    const std::u16string name = SupplierText();
    TTdbTable& suppliers = DataModule2()->tbl(u"Szall");
    bool found = false;
    if (DatabaseFailed([&] {
          // FindKey searches by the current index, so the index on the supplier's name has to be
          // chosen first.
          suppliers.SetIndexName(u"SZALL");
          found = suppliers.FindKey({tvl::db::TVariant(name)});
        })) {
      Say(u"Hiba történt !!!", u"Szállító keresés:");
      found = false;
    }
    // For a name that is not found the address boxes keep their contents, while the key below
    // still follows the new name.
    if (found) {
      constexpr std::u16string_view address[] = {u"ADOSZ", u"BANKSZLA", u"IRSZ",
                                                 u"TELEP", u"UTCA",     u"HAZSZ"};
      for (int i = 0; i < 6; ++i)
        FAddress[i]->SetText(suppliers.FieldByName(address[i]).AsString());
    }
    // Tested after the address was filled in, so the address is refreshed from the register even
    // when the supplier stays the same.
    if (name == FKeySupplier) return;
    FKeySupplier = name;
    ReKey();
  }
  void NumberLeft() {
    const std::u16string number = NumberText();
    if (number == FKeyNumber) return;
    FKeyNumber = number;
    ReKey();
  }
  // The pending rows follow the header's key.
  void ReKey() {
    // Remembered because rewriting the rows moves the cursor; GoToItem returns to this item at the
    // end. An empty table gives 0.
    const int32_t current = Items().IsEmpty() ? 0 : Items().FieldByName(u"TETSZ").AsInteger();
    using TFields = std::span<const std::u16string_view>;
    for (auto [table, fields] :
         {std::pair{&Items(), TFields(kItemFields)}, std::pair{&Links(), TFields(kLinkFields)}}) {
      std::vector<TPendingRow> rows = ReadRows(*table, fields);
      // Changing the number from "12" to "13" puts "13" into each pending item and link. The item
      // numbers stay as they are, so the links still match their items.
      for (TPendingRow& row : rows) {
        row[kKeySupplier] = FKeySupplier;
        row[kKeyNumber] = FKeyNumber;
      }
      RewriteRows(*table, fields, rows);
    }
    GoToItem(Items(), current);
  }

  // --- items
  void Arithmetic() {
    TItemTexts texts = AmountTexts();
    const TItemResult result = ComputeItem(texts);
    if (result.TooLarge) {
      Say(kTooLarge, kErrorCaption);
      return;
    }
    // Indexed like FAmounts. Quantity and unit price are what the user typed and are not written
    // back, hence the two null pointers and the loop starting at 2.
    const std::optional<int64_t>* values[] = {nullptr,      nullptr,     &result.Net,
                                              &result.Rate, &result.Vat, &result.Gross};
    // A box whose value could not be computed keeps its text.
    for (int i = 2; i < 6; ++i)
      if (values[i]->has_value()) FAmounts[i]->SetText(tvl::db::IntToStr(**values[i]));
  }

  // Takes the item boxes into the pending rows, either as a new item or in place of the current
  // one. The checks come first, so a refused item leaves both the rows and the boxes unchanged.
  void StoreItem() {
    if (HeaderMissing()) {
      Say(u"A szállító, a számla szám és a fizetés módja kötelezően megadandó !!!", kErrorCaption);
      return;
    }
    // The name and all six amounts are required; the article number and the note may stay empty.
    bool missing = Trim(FItemName->Text()).empty();
    for (TMaskEdit* mask : FAmounts)
      missing = missing || Trim(mask->Text()).empty();
    if (missing) {
      Say(u"Nincsenek megadva a számla tétel szükséges adatai !!!", kErrorCaption);
      return;
    }
    // Every amount is read before a row opens: a text that is no whole
    // number stops here and leaves no half-filled row.
    const TItemTexts texts = AmountTexts();
    const int64_t amounts[] = {AmountOf(texts.Quantity), AmountOf(texts.Unit),
                               AmountOf(texts.Net),      AmountOf(texts.Rate),
                               AmountOf(texts.Vat),      AmountOf(texts.Gross)};
    TTdbTable& items = Items();
    // The modification window always replaces the current item. The entry window does so only
    // after ModifyItem has loaded one, and otherwise adds.
    const bool change = FDesign.Modify || FModifying;
    if (change && items.IsEmpty()) {
      Say(u"Nincs tétel rögzítve a számla adatokhoz !!!", kErrorCaption);
      return;
    }
    TTotals totals = SumPending();
    // The old amounts of the replaced item are taken out, so that it counts once. With a net sum
    // of 1000, an old item of 300 and a new value of 500, the check below sees 1000 - 300 + 500 =
    // 1200.
    if (change) {
      totals.Net -= items.FieldByName(u"NETTAR").AsInteger();
      totals.Vat -= items.FieldByName(u"AFA").AsInteger();
      totals.Gross -= items.FieldByName(u"BRAR").AsInteger();
    }
    // Checked for the whole invoice and not just for this item, since WriteHeader stores the three
    // sums as 32-bit numbers.
    if (totals.Net + amounts[2] > kMaxAmount || totals.Vat + amounts[4] > kMaxAmount ||
        totals.Gross + amounts[5] > kMaxAmount) {
      Say(kTooLarge, kErrorCaption);
      return;
    }
    // All twelve entries start as null; the item number is filled in below, where it is known
    // whether the item is new.
    TPendingRow row(std::size(kItemFields));
    row[kKeySupplier] = SupplierText();
    row[kKeyNumber] = NumberText();
    row[3] = FArticle->Text();
    row[4] = FItemName->Text();
    for (int i = 0; i < 6; ++i)
      row[5 + static_cast<size_t>(i)] = tvl::db::IntToStr(amounts[i]);
    row[11] = FNote->Text();
    if (change) {
      // Read before ReadRows, which leaves the cursor at the end of the table.
      const int32_t number = items.FieldByName(u"TETSZ").AsInteger();
      std::vector<TPendingRow> rows = ReadRows(items, kItemFields);
      for (TPendingRow& stored : rows) {
        if (stored[kItemNumber] != tvl::db::IntToStr(number)) continue;
        // The replaced item keeps its number, so the motor links that refer to it stay valid.
        row[kItemNumber] = stored[kItemNumber];
        stored = row;
      }
      RewriteRows(items, kItemFields, rows);
      GoToItem(items, number);
    } else {
      // The count plus one is free because DeleteItem renumbers the items 1 to n without gaps:
      // after three items the next one is 4.
      row[kItemNumber] = tvl::db::IntToStr(TrueRecordCount(items) + 1);
      // The argument is evaluated before RewriteRows starts, so the existing rows are read in full
      // before the table is emptied.
      RewriteRows(items, kItemFields, [&] {
        std::vector<TPendingRow> rows = ReadRows(items, kItemFields);
        rows.push_back(row);
        return rows;
      }());
      items.Last();
    }
    // Also resets the current item number that ModifyItem put on Label28.
    ShowItemCounts();
    ClearItemFields();
    ShowTotals();
    if (FModifying) EndModifyMode();
    // The clerk types the next item: its keys go to the article number,
    // not to the button just pressed.
    FArticle->SetFocus();
  }

  // Drops only what is in the boxes. An item loaded by ModifyItem stays in the pending rows
  // unchanged.
  void DiscardItem() {
    ClearItemFields();
    ShowItemCounts();
    if (FModifying) EndModifyMode();
  }

  void ModifyItem() {
    if (!FItems || Items().IsEmpty()) return;
    TTdbTable& items = Items();
    // StoreItem writes to the current row, so the grid is locked to keep the selection on this
    // item until it is stored or discarded.
    FGrid->SetEnabled(false);
    FArticle->SetText(items.FieldByName(u"CIKKSZ").AsString());
    FItemName->SetText(items.FieldByName(u"MEGNEV").AsString());
    FNote->SetText(items.FieldByName(u"MEGJ").AsString());
    for (int i = 0; i < 6; ++i)
      FAmounts[i]->SetText(tvl::db::IntToStr(items.FieldByName(kAmountFields[i]).AsInteger()));
    FLabel28->SetCaption(tvl::db::IntToStr(items.FieldByName(u"TETSZ").AsInteger()));
    FModifying = true;
  }

  // Removes the current item and its links after a question, then closes the gap in the numbering
  // in both tables.
  void DeleteItem() {
    if (!FItems || Items().IsEmpty()) return;
    TTdbTable& items = Items();
    const int32_t number = items.FieldByName(u"TETSZ").AsInteger();
    if (ExecuteMessageBox(std::u16string(FDesign.DeletePrefix) + tvl::db::IntToStr(number) + u") ?",
                          FDesign.DeleteCaption, MB_YESNO) != IDYES)
      return;
    TTdbTable& links = Links();
    links.First();
    // Delete brings up the following row by itself, so Next is called only for rows that stay;
    // calling it after a deletion would skip a link.
    while (!links.Eof()) {
      if (links.FieldByName(u"TETSZ").AsInteger() == number)
        links.Delete();
      else
        links.Next();
    }
    // Still the item the user confirmed, since the loop above moved only the links' cursor.
    items.Delete();
    // The items keep their order and are numbered 1..n again; each link
    // follows its item's new number.
    std::vector<TPendingRow> itemRows = ReadRows(items, kItemFields);
    SortByItem(itemRows);
    // Pairs of old and new numbers. When item 2 of three is deleted, the list is 1 to 1 and 3 to
    // 2, so a link to item 3 ends up on item 2.
    std::vector<std::pair<std::u16string, std::u16string>> renumbered;
    int32_t k = 0;
    for (TPendingRow& row : itemRows) {
      std::u16string next = tvl::db::IntToStr(++k);
      renumbered.emplace_back(row[kItemNumber].value_or(u""), next);
      row[kItemNumber] = std::move(next);
    }
    std::vector<TPendingRow> linkRows = ReadRows(links, kLinkFields);
    for (TPendingRow& row : linkRows)
      for (const auto& [from, to] : renumbered)
        if (row[kItemNumber] == from) {
          row[kItemNumber] = to;
          break;
        }
    // Both tables are written after all new numbers are worked out, so items and links change from
    // the old numbering to the new one together.
    RewriteRows(items, kItemFields, itemRows);
    RewriteRows(links, kLinkFields, linkRows);
    items.First();
    ShowTotals();
    ShowItemCounts();
  }

  void OpenLinks() {
    if (!FItems || Items().IsEmpty()) return;
    // The link window may not exist yet. Asking the registry for the form creates it, after which
    // the coupling is looked up again; without a coupling nothing is opened.
    auto* window = Forms().Coupling<IItemLinkWindow>(u"TForm54");
    if (window == nullptr) {
      Forms().Form(u"TForm54");
      window = Forms().Coupling<IItemLinkWindow>(u"TForm54");
    }
    if (window == nullptr) return;
    TItemLinkContext context;
    // The link window works directly on the pending tables, so its changes reach the shared tables
    // only when the invoice is stored.
    context.Items = &Items();
    context.Links = &Links();
    context.Supplier = FKeySupplier;
    context.Number = FKeyNumber;
    context.Modifying = FDesign.Modify;
    // The stored key is filled by ShowStored alone, so in the entry window both texts are empty.
    context.StoredSupplier = FStoredSupplier;
    context.StoredNumber = FStoredNumber;
    window->SetItem(context);
    try {
      Forms().Form(u"TForm54").ShowModal();
    } catch (...) {
      // Cleared on failure as well as on normal return, so the link window does not keep pointers
      // to tables that MakePending or closing will destroy.
      window->ClearItem();
      throw;
    }
    window->ClearItem();
  }

  // --- the whole invoice
  // The header checks of "Tárol" and "Módosítás"; false after a message.
  bool HeaderOk() {
    // The caption for missing header data and for the first date differs between the two windows;
    // the other messages share kErrorCaption.
    const std::u16string_view first = FDesign.Modify ? kErrorCaption : u"Hiba történ:";
    if (HeaderMissing()) {
      Say(u"Nincsenek megadva a számla szükséges adatai !!!", first);
      return false;
    }
    constexpr std::u16string_view messages[] = {u"Hibás a számla kelte !!!",
                                                u"Hibás a teljesítés kelte !!!",
                                                u"Hibás a fizetési határidő !!!"};
    for (int i = 0; i < 3; ++i) {
      // The dates are checked in the order they stand in the window, and the first bad one stops
      // with its own message.
      if (InvoiceDateOk(FDates[i]->Text())) continue;
      Say(messages[i], i == 0 ? first : kErrorCaption);
      return false;
    }
    if (PendingCount() == 0) {
      Say(u"Nincs tétel rögzítve a számla adatokhoz !!!", kErrorCaption);
      return false;
    }
    return true;
  }

  // Appends a new invoice row from the boxes and the sums of the pending items. Both callers have
  // a transaction open at this point and commit only after CopyPending has written the rows that
  // belong to it.
  void WriteHeader(TTdbTable& Invoices) {
    const TTotals totals = SumPending();
    Invoices.Append();
    Invoices.FieldByName(u"SZALL").SetAsString(SupplierText());
    constexpr std::u16string_view address[] = {u"ADOSZ", u"BANKSZLA", u"IRSZ",
                                               u"TELEP", u"UTCA",     u"HAZSZ"};
    for (int i = 0; i < 6; ++i)
      Invoices.FieldByName(address[i]).SetAsString(FAddress[i]->Text());
    Invoices.FieldByName(u"SZLASZ").SetAsString(NumberText());
    constexpr std::u16string_view dates[] = {u"SZLAKELET", u"TKELET", u"FIZHI"};
    for (int i = 0; i < 3; ++i)
      Invoices.FieldByName(dates[i]).SetAsString(FDates[i]->Text());
    Invoices.FieldByName(u"FIZMOD").SetAsString(FPayment->Text());
    Invoices.FieldByName(u"RENDSZAM").SetAsString(FOrder->Text());
    Invoices.FieldByName(u"SZLEVSZ").SetAsString(FDelivery->Text());
    Invoices.FieldByName(u"KERESKAZ").SetAsString(FTrader->Text());
    // The casts to 32 bits rely on StoreItem refusing an item that would take a sum above
    // kMaxAmount.
    Invoices.FieldByName(u"SUMNETT").SetAsInteger(static_cast<int32_t>(totals.Net));
    Invoices.FieldByName(u"SUMAFA").SetAsInteger(static_cast<int32_t>(totals.Vat));
    Invoices.FieldByName(u"SUMBR").SetAsInteger(static_cast<int32_t>(totals.Gross));
    Invoices.Post();
  }

  // Copies the pending rows under the header's key.
  void CopyPending() {
    // The key comes from the header boxes, so the copied rows match the row WriteHeader has just
    // written.
    const std::u16string supplier = SupplierText();
    const std::u16string number = NumberText();
    CopyRows(Items(), DataModule2()->tbl(u"Szamla_Tet"), {}, kItemFields, {supplier, number});
    CopyRows(Links(), DataModule2()->tbl(u"Szamla_Tet_Mtars"), {}, kLinkFields, {supplier, number});
  }

  // Writes the new invoice and leaves the window open and empty for the next one. A duplicate key
  // ends it early with boxes and pending rows intact, so the number can be corrected.
  void StoreInvoice() {
    if (!HeaderOk()) return;
    TBusyCursor busy;
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    {
      TInvoiceTransaction transaction(invoices);
      if (InvoiceExists(invoices, SupplierText(), NumberText())) {
        // The transaction is ended before the message, so that it does not stay open while the
        // user reads it.
        transaction.Undo();
        Say(kDuplicate, kErrorCaption);
        return;
      }
      WriteHeader(invoices);
      CopyPending();
      transaction.Commit();
    }
    // New, empty copies: the rows just stored must not turn up in the next invoice.
    MakePending();
    invoices.Refresh();
    WriteCount();
    ClearAll();
    ShowItemCounts();
    ZeroTotals();
    EndModifyMode();
    FocusFirstField();
  }

  // The clerk types the invoice as the window opens, and the next one
  // after a store or a reset: the keys go to the supplier's list, not to a
  // button.
  void FocusFirstField() { FSupplier->SetFocus(); }

  void WriteBack() {
    if (!HeaderOk()) return;
    // Edit is called again below if the row is not held. An exception from it is not caught here,
    // so giving up at that point leaves the stored invoice and the window's contents as they were.
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    // The invoice must be held, so that no other workstation has it open.
    if (!invoices.IsEmpty() && invoices.State() != tvl::db::TDataSetState::dsEdit) invoices.Edit();
    TBusyCursor busy;
    // The row is not edited in place but deleted and appended anew, so its edit state ends before
    // the transaction begins.
    LetGo();
    const std::u16string condition = InvoiceCondition(FStoredSupplier, FStoredNumber);
    {
      TInvoiceTransaction transaction(invoices);
      // With an unchanged key the invoice would find itself, so the duplicate check applies only
      // when the supplier or the number was changed.
      const bool moved = SupplierText() != FStoredSupplier || NumberText() != FStoredNumber;
      if (moved && InvoiceExists(invoices, SupplierText(), NumberText())) {
        transaction.Undo();
        // The window stays open after this message, so the stored row is held again.
        Hold();
        Say(kDuplicate, kErrorCaption);
        return;
      }
      // The old rows are removed under the stored key, and the new ones are written below under
      // the key in the boxes. The two can differ, so the deletion must not use the boxes.
      for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"})
        DeleteSelected(DataModule2()->tbl(name), condition);
      DeleteSelected(invoices, condition, 1);
      WriteHeader(invoices);
      CopyPending();
      transaction.Commit();
    }
    MakePending();
    invoices.Refresh();
    WriteCount();
    ClearAll();
    for (TLabel* label : {FLabel28, FLabel30})
      label->SetCaption(u"0");
    ZeroTotals();
    Say(u"A számla adatainak módosítása megtörtént !!!", u"Számla adatok módosítása:");
    // Ends in CloseWindow, which gives the tables their earlier filters back.
    Close();
  }

  // Throws away what was typed after a question. The entry window becomes empty, while the
  // modification window loads the stored invoice again.
  void Reset() {
    if (ExecuteMessageBox(FDesign.ResetQuestion, u"Adatok elvetése:", MB_YESNO) != IDYES) return;
    if (!FDesign.Modify) {
      ClearAll();
      MakePending();
      ShowItemCounts();
      ZeroTotals();
      WriteCount();
      EndModifyMode();
      FocusFirstField();
      return;
    }
    MakePending();
    // Let go before the refresh and held again at the end, so the boxes are filled from the row as
    // it is stored now.
    LetGo();
    TTdbTable& invoices = DataModule2()->tbl(u"Szamla");
    invoices.Refresh();
    WriteCount();
    ClearAll();
    // If the invoice is no longer there, the boxes and the pending rows stay empty, and Hold finds
    // nothing to hold.
    if (!invoices.IsEmpty()) ReadStored();
    Hold();
  }

  const TInvoiceDesign& FDesign;
  TLabel* FLabel2 = nullptr;
  TLabel* FLabel28 = nullptr;
  TLabel* FLabel30 = nullptr;
  TLabel* FTotals[3] = {};
  TDBLookupComboBox* FSupplier = nullptr;
  TEdit* FAddress[6] = {};
  TEdit* FNumber = nullptr;
  TMaskEdit* FDates[3] = {};
  TComboBox* FPayment = nullptr;
  TEdit *FOrder = nullptr, *FDelivery = nullptr, *FTrader = nullptr;
  TEdit *FArticle = nullptr, *FItemName = nullptr, *FNote = nullptr;
  // Quantity, unit price, net, VAT rate, VAT and gross, in the order of kAmountBoxes and
  // kAmountFields.
  TMaskEdit* FAmounts[6] = {};
  TDBGrid* FGrid = nullptr;
  TMenuItem *FModifyItem = nullptr, *FDeleteItem = nullptr, *FLinkItem = nullptr;
  std::unique_ptr<tvl::db::TDataSource> FItemSource;
  // Null until the window is first shown and again after it closes; PendingCount and the menu
  // handlers test for that.
  std::unique_ptr<TPrivateCopy> FItems, FLinks;
  std::vector<TSavedFilter> FSaved;
  // Has a value while the window is shown; resetting it on closing brings the supplier filter
  // back.
  std::optional<TAllRowsShown> FAllSuppliers;
  // The key the pending rows carry, and the stored key of the invoice
  // being modified.
  std::u16string FKeySupplier, FKeyNumber, FStoredSupplier, FStoredNumber;
  // True from ModifyItem until the item is stored or discarded or the window is reset.
  bool FModifying = false;
};

}  // namespace

TForm& MakeInvoiceEntryForm() {
  return Application().CreateForm<TInvoiceForm>(kEntry);
}
TForm& MakeInvoiceModifyForm() {
  return Application().CreateForm<TInvoiceForm>(kModify);
}

}  // namespace tvl::app::partners
