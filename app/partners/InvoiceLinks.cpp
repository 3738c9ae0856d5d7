// The link window TForm54: the motors one invoice item paid for, as
// pending links of the opening window, and the item's gross price against
// the sum of the linked motors' prices.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app/partners/FormParts.h"
#include "app/partners/InvoiceForms.h"
#include "app/partners/InvoiceParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

constexpr std::u16string_view kTaken = u"Ez a motor már lett társítva számlához !!!";

// Serves one item at a time: SetItem attaches the pending tables, the buttons run Link and Reset,
// and ClearItem detaches everything. A null FContext.Links means that no item is set, and Link and
// Reset then return at once. While an item is set, the links table is filtered to its TETSZ, so
// the grid, the count and the deletion in Reset concern that item's links alone.
class TLinkForm : public TForm, public IItemLinkWindow {
 public:
  TLinkForm() : TForm(u"Form54") {
    SetCaption(u" Számla tétel motor (ok)-hoz társaítása:");
    SetClientSize(700, 560);
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetBounds(0, 0, 700, 48);
    AddText(top, u"Label1", u"Számla tételhez társított motorok száma", 8, 6, 260);
    FLabel2 = &AddText(top, u"Label2", u"0", 8, 24, 80);
    Button(top, u"BitBtn2", u"Társít", u"Kiválasztott film társítása a számla tételhez !", 380)
        .OnClick = [this](TComponent&) { Link(); };
    Button(top, u"BitBtn3", u"Alaphelyzet", u"Megadott adatok elveteése !", 488).OnClick =
        [this](TComponent&) { Reset(); };
    AddCloseButton(top, 596);

    TGroupBox& item = Create<TGroupBox>(u"GroupBox1");
    item.SetCaption(u" Számla tétel adatai ");
    item.SetBounds(4, 52, 692, 160);
    constexpr std::u16string_view captions[] = {u"Cikkszám",  u"Megnevezés", u"Mennyiség",
                                                u"Egység ár", u"Nettó ár",   u"ÁFA %",
                                                u"ÁFA",       u"Bruttó ár",  u"Megjegyzés"};
    constexpr int lefts[] = {8, 150, 480, 8, 150, 290, 380, 520, 8};
    constexpr int tops[] = {16, 16, 16, 60, 60, 60, 60, 60, 104};
    constexpr int widths[] = {130, 320, 100, 130, 130, 80, 130, 130, 300};
    // The captions follow the order of the fields array in FillItem; box i shows field i, so the
    // two lists must change together.
    for (int i = 0; i < 9; ++i) {
      const std::u16string name = u"Edit" + tvl::db::IntToStr(i + 1);
      AddText(item, u"Label_" + name, captions[i], lefts[i], tops[i], widths[i]);
      FEdits[i] = &item.Create<TEdit>(name);
      FEdits[i]->SetBounds(lefts[i], tops[i] + 18, widths[i], 24);
      FEdits[i]->SetReadOnly(true);
      EnterMovesOn(*FEdits[i]);
    }

    TGroupBox& choose = Create<TGroupBox>(u"GroupBox2");
    choose.SetCaption(u" Számla tétel motor (ok)-hoz társítása ");
    choose.SetBounds(4, 214, 692, 64);
    AddText(choose, u"Label3", u"Társítandó motor", 8, 26, 120);
    FMotor = &choose.Create<TDBLookupComboBox>(u"DBLookupComboBox1");
    FMotor->SetListSource(DataModule2()->dsr(u"Motor"));
    FMotor->SetKeyField(u"NYSZAM");
    FMotor->SetListField(u"NYSZAM");
    FMotor->SetBounds(140, 22, 260, 24);
    EnterMovesOn(*FMotor);

    TGroupBox& linked = Create<TGroupBox>(u"GroupBox3");
    linked.SetCaption(u" Számla tételhez társított motorok ");
    linked.SetBounds(4, 280, 692, 220);
    // The form owns this source because the links table belongs to the opening window and changes
    // with each SetItem; it has no data set until then.
    FLinkSource = std::make_unique<tvl::db::TDataSource>(nullptr);
    FGrid = &linked.Create<TDBGrid>(u"DBGrid1");
    FGrid->SetReadOnly(true);
    FGrid->SetBounds(8, 18, 676, 194);
    FGrid->SetDataSource(FLinkSource.get());
    FGrid->AddColumn(u"TETSZ", u"Tétel szám", 90);
    FGrid->AddColumn(u"TMOTOR", u"Motor - Nyilvántartási szám", 260);

    AddText(*this, u"Label4", u"Számla tétel bruttó ára:", 8, 516, 150);
    FGross = &AddText(*this, u"StaticText2", u"0", 160, 516, 110);
    FGross->SetAlignment(TAlignment::taRightJustify);
    FSign = &AddText(*this, u"StaticText3", u"=", 290, 516, 20);
    AddText(*this, u"Label5", u"Társított motor ára:", 330, 516, 130);
    FSum = &AddText(*this, u"StaticText5", u"0", 470, 516, 110);
    FSum->SetAlignment(TAlignment::taRightJustify);
  }
  // Detaches the links table even if the window goes without ClearItem having run.
  ~TLinkForm() override { FLinkSource->SetDataSet(nullptr); }

  // The context is stored first because FillItem reads the item through it. The filter must be on
  // before the count and the price loop, or both would take in the links of the invoice's other
  // items.
  void SetItem(const TItemLinkContext& Context) override {
    FContext = Context;
    FLinkSource->SetDataSet(FContext.Links);
    FillItem();
    TTdbTable& items = *FContext.Items;
    FItemNumber = items.FieldByName(u"TETSZ").AsInteger();
    TTdbTable& links = *FContext.Links;
    links.SetFilterText(u"TETSZ = " + tvl::db::IntToStr(FItemNumber));
    links.SetFiltered(true);
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(links)));
    FPriceSum = 0;
    // A motor without a found price adds 0, so links priced 1200 and not found sum to 1200 and the
    // window still opens.
    for (links.First(); !links.Eof(); links.Next())
      FPriceSum += MotorPrice(links.FieldByName(u"TMOTOR").AsString()).value_or(0);
    links.First();
    FSum->SetCaption(tvl::db::IntToStr(FPriceSum));
    ShowSign();
    // Any motor can be linked, whatever the clerk's motor filter shows; the
    // filter is on again when the window has closed.
    FAllMotors.emplace(DataModule2()->tbl(u"Motor"));
    DataModule2()->tbl(u"Motor").Refresh();
  }

  // Lifts the filter while the pointer to the links table is still held, then drops the context.
  // The null check lets it run when no item was set, and resetting FAllMotors ends the wider motor
  // view that SetItem began.
  void ClearItem() override {
    if (FContext.Links != nullptr) {
      FContext.Links->SetFiltered(false);
      FContext.Links->SetFilterText(u"");
    }
    FLinkSource->SetDataSet(nullptr);
    FContext = {};
    FAllMotors.reset();
  }

 private:
  TButton& Button(TControl& Parent, std::u16string_view Name, std::u16string_view Text,
                  std::u16string_view Hint, int Left) {
    TButton& button = Parent.Create<TBitBtn>(Name);
    button.SetCaption(Text);
    button.SetHint(Hint);
    button.SetBounds(Left, 10, 100, 28);
    return button;
  }

  // Shared by SetItem and Reset. It takes the current row of Items and empties the motor choice,
  // but does not redraw the sign, so the caller runs ShowSign once FPriceSum is right as well.
  void FillItem() {
    TTdbTable& items = *FContext.Items;
    constexpr std::u16string_view fields[] = {u"CIKKSZ", u"MEGNEV", u"MENNY", u"EGYSAR", u"NETTAR",
                                              u"AFASZ",  u"AFA",    u"BRAR",  u"MEGJ"};
    for (int i = 0; i < 9; ++i)
      FEdits[i]->SetText(items.FieldByName(fields[i]).AsString());
    FMotor->SetKeyValue(u"");
    FGrossValue = items.FieldByName(u"BRAR").AsInteger();
    FGross->SetCaption(tvl::db::IntToStr(FGrossValue));
  }

  // An item of 5000 against motors worth 4800 shows ">", and equal amounts show "=".
  void ShowSign() {
    FSign->SetCaption(FGrossValue > FPriceSum ? u">" : FGrossValue < FPriceSum ? u"<" : u"=");
  }

  // The price AR of the motor, whatever the clerk's motor filter shows;
  // nullopt when it is not found or the search failed (reported).
  std::optional<int64_t> MotorPrice(const std::u16string& Number) {
    TTdbTable& motors = DataModule2()->tbl(u"Motor");
    std::optional<int64_t> price;
    // The price stays nullopt when FindKey finds no row. AR is read as a floating value and
    // rounded to a whole amount, halves to even in the default rounding mode: 1999.5 and 2000.5
    // both become 2000.
    if (DatabaseFailed([&] {
          // Lives inside the lambda, so the widened view ends with the search, also when the
          // search throws.
          TAllRowsShown all(motors);
          motors.SetIndexName(u"NYSZAM");
          if (motors.FindKey({tvl::db::TVariant(Number)}))
            price = static_cast<int64_t>(std::nearbyint(motors.FieldByName(u"AR").AsFloat()));
        })) {
      Say(u"Hiba történt !!!", u"Motor keresés:");
      return std::nullopt;
    }
    return price;
  }

  // Whether a stored link of another invoice has the motor; nullopt after
  // a failed search (reported, then counted as not found).
  bool StoredElsewhere(const std::u16string& Number) {
    TTdbTable& stored = DataModule2()->tbl(u"Szamla_Tet_Mtars");
    // The table comes from the shared data module, so its filter is remembered here and put back
    // after the search.
    const TSavedFilter saved = TSavedFilter::Of(stored);
    bool taken = false;
    const bool failed = DatabaseFailed([&] {
      stored.Refresh();
      // With a filter left on, a link stored under another invoice could be hidden and the motor
      // taken for free.
      stored.SetFiltered(false);
      stored.SetIndexName(u"TMOTOR");
      // Leaves the lambda only, so the filter is still restored below and the motor counts as not
      // taken.
      if (!stored.FindKey({tvl::db::TVariant(Number)})) return;
      // The links of the invoice being modified are replaced by its
      // pending ones, so its own stored links do not count.
      for (; !stored.Eof() && stored.FieldByName(u"TMOTOR").AsString() == Number; stored.Next()) {
        // For a new invoice Modifying is false, so a stored link of this motor counts as taken
        // whatever its key. When modifying, supplier and number must both match the stored key for
        // the link to be passed over.
        const bool own = FContext.Modifying &&
                         stored.FieldByName(u"SZALL").AsString() == FContext.StoredSupplier &&
                         stored.FieldByName(u"SZLASZ").AsString() == FContext.StoredNumber;
        if (!own) {
          taken = true;
          break;
        }
      }
    });
    saved.Restore(stored);
    if (failed) Say(u"Hiba történt !!!", u"Társított motor keresés:");
    return taken;
  }

  // Whether a pending link of any item of the invoice has the motor.
  bool PendingOnInvoice(const std::u16string& Number) {
    TTdbTable& links = *FContext.Links;
    // The filter shows the current item's links only, while a motor may be linked just once in the
    // whole invoice. The filter text is left in place, so switching the flag on again returns to
    // the same item.
    links.SetFiltered(false);
    bool found = false;
    for (links.First(); !links.Eof() && !found; links.Next())
      found = links.FieldByName(u"TMOTOR").AsString() == Number;
    links.SetFiltered(true);
    links.First();
    return found;
  }

  // Runs the checks before anything is written, so a refused motor leaves the links, the count and
  // the sum as they were. After the post it updates the three displays in step with the table.
  void Link() {
    if (FContext.Links == nullptr) return;
    const std::u16string number = FMotor->Text();
    if (Trim(number).empty()) {
      Say(u"Nincs megadva a társítandó motor nyilvántartási száma !!!", kErrorCaption);
      return;
    }
    // The pending links are scanned only when the stored ones did not already settle the question.
    if (StoredElsewhere(number) || PendingOnInvoice(number)) {
      Say(kTaken, kErrorCaption);
      return;
    }
    TTdbTable& links = *FContext.Links;
    TTdbTable& items = *FContext.Items;
    links.Append();
    try {
      // The key is copied from the item's row, not from the context, so that link and item carry
      // the same SZALL and SZLASZ.
      links.FieldByName(u"SZALL").SetAsString(items.FieldByName(u"SZALL").AsString());
      links.FieldByName(u"SZLASZ").SetAsString(items.FieldByName(u"SZLASZ").AsString());
      links.FieldByName(u"TETSZ").SetAsInteger(FItemNumber);
      links.FieldByName(u"TMOTOR").SetAsString(number);
      links.Post();
    } catch (...) {
      // Ends the insert that Append began before the exception travels on; otherwise the
      // half-filled row would stay open in the table.
      links.Cancel();
      throw;
    }
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(links)));
    // Adds just the new motor's price instead of walking the links again: a sum of 3000 and a
    // motor of 1500 give 4500. A motor whose price is not found adds 0.
    FPriceSum += MotorPrice(number).value_or(0);
    FSum->SetCaption(tvl::db::IntToStr(FPriceSum));
    ShowSign();
  }

  // Does nothing unless the question is answered with yes. It then drops the current item's
  // pending links only and reloads the boxes from the item's row, which it does not change.
  void Reset() {
    if (FContext.Links == nullptr) return;
    if (ExecuteMessageBox(
            u"A számla tételhez társított motor adatok el fognak veszni ! Biztosan folytatja ?",
            u"Adatok elvetése:", MB_YESNO) != IDYES)
      return;
    FillItem();
    TTdbTable& links = *FContext.Links;
    // Relies on the item filter being on: IsEmpty turns true once this item's links are gone, and
    // links of other items are never reached.
    while (!links.IsEmpty()) {
      links.First();
      links.Delete();
    }
    FPriceSum = 0;
    FSum->SetCaption(u"0");
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(links)));
    ShowSign();
  }

  TItemLinkContext FContext;
  // The item's TETSZ, taken once in SetItem. It goes into both the filter and each new link, so a
  // link just posted passes the filter and shows in the grid.
  int32_t FItemNumber = 0;
  int64_t FGrossValue = 0;
  // Must follow the item's pending links: SetItem sums it, Link adds to it and Reset sets it to 0.
  // ShowSign compares it with FGrossValue.
  int64_t FPriceSum = 0;
  TLabel* FLabel2 = nullptr;
  TLabel *FGross = nullptr, *FSign = nullptr, *FSum = nullptr;
  TEdit* FEdits[9] = {};
  TDBLookupComboBox* FMotor = nullptr;
  TDBGrid* FGrid = nullptr;
  std::unique_ptr<tvl::db::TDataSource> FLinkSource;
  // Holds a value from SetItem to ClearItem; its lifetime is what keeps all motors on offer in the
  // lookup.
  std::optional<TAllRowsShown> FAllMotors;
};

}  // namespace

// TLinkForm is in the unnamed namespace, so the TForm54 factory reaches it through this function.
TForm& MakeInvoiceLinkForm() {
  return Application().CreateForm<TLinkForm>();
}

}  // namespace tvl::app::partners
