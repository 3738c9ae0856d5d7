/*
 * Collects a new result in one window and writes it in one go. Items typed by the clerk first
 * become rows of the shared work table, marked with the window's tag, and the grid shows them
 * through FShown. Store checks the number and the date, and Write then copies the work rows to the
 * item table, adds the header and dates the motor. After a store or a discard the old rows are
 * deleted before a new tag is drawn, because the filter on the old tag is what confines the
 * deletion to this window's rows.
 */
#include "app/service/ResultEntry.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/service/ResultKinds.h"
#include "app/service/ResultParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Random.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// Nine marks an optional digit, the 1 keeps the dots in the text and the blank stands for a digit
// not typed. An untouched field therefore reads as four blanks, a dot, two blanks, a dot and two
// blanks, which Store trims and compares.
constexpr std::u16string_view kDateMask = u"9999.99.99;1; ";

class TResultEntryForm : public TForm, public IRegNumberTarget {
 public:
  // FShown gets no header source here, unlike in the deletion window: the items have no header
  // yet, and NewWorkTag opens it by tag instead.
  explicit TResultEntryForm(const TResultKind& Kind)
      : TForm(TFormRegistry::InstanceName(Kind.EntryClass)), FKind(Kind), FShown(Kind, nullptr) {
    SetCaption(Kind.EntryCaption);
    SetClientSize(640, 560);
    Button(u"BitBtn2", u"Tárol", u"Megadott adatok tárolása !", 8).OnClick = [this](TComponent&) {
      Store();
    };
    Button(u"BitBtn3", u"Elvet", u"Megadott adatok elvetése !", 108).OnClick = [this](TComponent&) {
      Discard();
    };
    Button(u"BitBtn1", u"Befejezés", u"Befejezés !", 536).OnClick = [this](TComponent&) {
      Close();
    };
    TButton& chooser = Create<TSpeedButton>(u"SpeedButton1");
    chooser.SetHint(u"Törzsadat karbantartás|Törzsadatok karbantartása, felvétele !");
    chooser.SetBounds(208, 8, 30, 30);
    ShowGlyph(chooser, TGlyph::Lookups);
    chooser.OnClick = [](TComponent&) { Forms().Form(u"TForm39").ShowModal(); };
    PlaceLabel(*this, u"Label1", u"Tárolt rekordok száma", 260, 14, 160);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 424, 14, 60);

    PlaceLabel(*this, u"Label3", u"Nyilvántartási szám", 8, 52, 160);
    FEdit1 = &Create<TEdit>(u"Edit1");
    FEdit1->SetMaxLength(20);
    FEdit1->SetBounds(8, 72, 200, 24);
    EnterMovesOn(*FEdit1);
    TButton& search = Create<TSpeedButton>(u"SpeedButton2");
    search.SetHint(u"Motor keresése|Motor keresése és a nyilvántartási számának rögzítése !");
    search.SetBounds(212, 70, 28, 28);
    ShowGlyph(search, TGlyph::Search);
    search.OnClick = [this](TComponent&) { SearchMotor(); };
    PlaceLabel(*this, u"Label4", Kind.DateLabel, 260, 52, 160);
    FMaskEdit1 = &Create<TMaskEdit>(u"MaskEdit1");
    FMaskEdit1->SetEditMask(kDateMask);
    FMaskEdit1->SetBounds(260, 72, 100, 24);
    EnterMovesOn(*FMaskEdit1);
    FCheckBox1 = &Create<TCheckBox>(u"CheckBox1");
    FCheckBox1->SetCaption(Kind.PlannedCaption);
    FCheckBox1->SetBounds(380, 72, 200, 24);
    PlaceLabel(*this, u"Label5", u"Eredmény", 8, 104, 160);
    FEdit2 = &Create<TEdit>(u"Edit2");
    FEdit2->SetMaxLength(30);
    FEdit2->SetBounds(8, 124, 240, 24);
    EnterMovesOn(*FEdit2);
    // Maintenance results have no grade, so FMaskEdit2 and FCheckBox2 stay null for them. Code
    // that uses either must test the pointer or FKind.Graded first.
    if (Kind.Graded) {
      PlaceLabel(*this, u"Label6", u"Osztályzat", 260, 104, 100);
      FMaskEdit2 = &Create<TMaskEdit>(u"MaskEdit2");
      FMaskEdit2->SetEditMask(u"9;1; ");
      FMaskEdit2->SetBounds(260, 124, 40, 24);
      EnterMovesOn(*FMaskEdit2);
      FCheckBox2 = &Create<TCheckBox>(u"CheckBox2");
      FCheckBox2->SetCaption(u"Karbantartás szükséges");
      FCheckBox2->SetBounds(380, 124, 200, 24);
    }
    PlaceLabel(*this, u"Label7", u"Megjegyzés", 8, 156, 160);
    FMemo1 = &Create<TMemo>(u"Memo1");
    FMemo1->SetBounds(8, 176, 624, 100);

    // The group takes FShown's data source, so FShown must outlive it; the order of the members at
    // the end of the class sees to that.
    FItems = std::make_unique<TItemGroup>(
        *this, Kind,
        TItemNames{u"Edit3", u"BitBtn4", u"BitBtn5", Kind.ItemStoreHint, Kind.ItemDropHint,
                   Kind.ItemModifyHint, Kind.ItemDeleteHint, Kind.GridHint},
        FShown.Source(), 290);
    FItems->Store->OnClick = [this](TComponent&) { StoreItem(); };
    FItems->Drop->OnClick = [this](TComponent&) { DropItem(); };
    FItems->Modify->OnClick = [this](TComponent&) { ModifyItem(); };
    FItems->Delete->OnClick = [this](TComponent&) { DeleteItem(); };

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) { FormClose(); };
  }

  // Replaces whatever stands in the number field; the number is checked only when the result is
  // stored.
  void HandOverRegNumber(std::u16string_view RegNumber) override { FEdit1->SetText(RegNumber); }

 private:
  TButton& Button(std::u16string_view Name, std::u16string_view Caption, std::u16string_view Hint,
                  int Left) {
    TButton& button = Create<TBitBtn>(Name);
    button.SetCaption(Caption);
    button.SetHint(Hint);
    button.SetBounds(Left, 8, 92, 30);
    return button;
  }

  TDataModule2& Data() { return *DataModule2(); }
  TTdbTable& Header() { return Data().tbl(FKind.Header); }
  TTdbTable& Items() { return Data().tbl(FKind.Items); }
  TTdbTable& Work() { return Data().tbl(FKind.Work); }
  TTdbTable& Motor() { return Data().tbl(u"Motor"); }

  // A number no row of the whole work table carries, whatever filter the
  // table has now; leaves the table unfiltered.
  int32_t DrawWorkTag() {
    TTdbTable& work = Work();
    // With a filter on, Locate would miss the rows of other windows and a tag in use would pass as
    // free.
    work.SetFiltered(false);
    work.SetFilterText(u"");
    for (;;) {
      const auto tag = static_cast<int32_t>(tvl::os::Random(kWorkTagLimit));
      // Refreshed before each look, so that rows added by others since the last draw count too.
      work.Refresh();
      if (!work.Locate(u"AZ", tvl::db::TVariant(tag), {})) return tag;
    }
  }

  // Starts an empty set of items. The filter can be set only after the draw, which clears it, and
  // the count of entered items restarts so that the first one gets place 1. Rows under the
  // previous tag must be gone by now, since they drop out of sight here.
  void NewWorkTag() {
    FTag = DrawWorkTag();
    FEntered = 0;
    TTdbTable& work = Work();
    work.SetFilterText(u"AZ = " + q(tvl::db::IntToStr(FTag)));
    work.SetFiltered(true);
    FShown.Open(FTag);
  }

  void ShowWorkCount() { FItems->SetCount(TrueRecordCount(Work())); }
  void ShowHeaderCount() { FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(Header()))); }

  void ClearEntry() {
    FEdit1->SetText(u"");
    FMaskEdit1->Clear();
    FEdit2->SetText(u"");
    // Null for maintenance results, as is FCheckBox2 below.
    if (FMaskEdit2 != nullptr) FMaskEdit2->Clear();
    FMemo1->Clear();
    FItems->Clear();
    FCheckBox1->SetChecked(false);
    if (FCheckBox2 != nullptr) FCheckBox2->SetChecked(false);
  }

  // Gives the grid back to the clerk after a change. It is also called when no change is under
  // way, and then merely repaints the grid.
  void EndItemModify() {
    FItems->Grid->SetEnabled(true);
    FItems->Grid->Repaint();
    FModifying = false;
  }

  void FormShow() {
    Header().Refresh();
    Work().Refresh();
    ShowHeaderCount();
    ClearEntry();
    EndItemModify();
    // Comes before the count, which would otherwise include the rows of other windows.
    NewWorkTag();
    ShowWorkCount();
    FocusFirstField();
  }

  void FormClose() {
    FShown.Close();
    TBusyCursor busy;
    TTdbTable& work = Work();
    // The filter must still be on here: lifted first, it would let the deletion take the rows
    // other windows are working on.
    if (!work.IsEmpty()) work.DeleteAll();
    work.SetFiltered(false);
    work.SetFilterText(u"");
  }

  // Serves both a new item and a changed one; FModifying tells which. The fields are cleared only
  // after a successful post, so a failure leaves what was typed.
  void StoreItem() {
    TBusyCursor busy;
    if (!FItems->Check()) return;
    TTdbTable& work = Work();
    // If the window's rows have gone since the change began, there is nothing to edit and the item
    // is added as a new one with the next place.
    const bool modifying = FModifying && !work.IsEmpty();
    if (modifying)
      work.Edit();
    else
      work.Append();
    try {
      // An item's place in the work table is no lasting order: deleting a
      // row moves the table's last row into its place, whichever window's
      // it is. The row carries its place in the order of entry instead; a
      // changed item keeps it.
      if (!modifying) work.FieldByName(u"TETSZ").SetAsInteger(++FEntered);
      work.FieldByName(u"MUVELET").SetAsString(FItems->Operation());
      work.FieldByName(u"MUVEREDM").SetAsString(FItems->Result());
      if (FKind.Graded) work.FieldByName(u"OSZT").SetAsString(FItems->Grade());
      work.FieldByName(u"AZ").SetAsInteger(FTag);
      work.Post();
    } catch (...) {
      // Takes the table out of its unfinished edit or append, which would otherwise still be
      // pending at the next action; the error then goes on to the caller.
      CancelPending(work);
      throw;
    }
    FItems->Clear();
    // The post went to the work table, so the grid's view must be read again before Last can find
    // the new row.
    FShown.Reread();
    if (FModifying) {
      EndItemModify();
    } else {
      ShowWorkCount();
      // The item added was entered last.
      FShown.Rows().Last();
    }
    // The clerk types the next item: its keys go to the operation, not to
    // the button just pressed.
    FItems->Lookup->SetFocus();
  }

  // Copies the chosen item into the entry fields; the row itself changes only when StoreItem posts
  // it.
  void ModifyItem() {
    TTdbTable& work = Work();
    if (work.IsEmpty()) return ShowError(FKind.NoItems);
    if (!ChosenItem()) return;
    // While the item is being changed the clerk must not choose another row, because StoreItem
    // edits the row that is current in the work table.
    FItems->Grid->SetEnabled(false);
    FItems->Show(work.FieldByName(u"MUVELET").AsString(), work.FieldByName(u"MUVEREDM").AsString(),
                 FKind.Graded ? work.FieldByName(u"OSZT").AsString() : std::u16string());
    FModifying = true;
  }

  // Empties the entry fields and ends a change under way; the stored work row keeps its old
  // values.
  void DropItem() {
    FItems->Clear();
    if (FModifying) EndItemModify();
  }

  void DeleteItem() {
    TTdbTable& work = Work();
    if (work.IsEmpty()) return ShowError(FKind.NoItems);
    if (!ChosenItem()) return;
    if (!AskYes(FKind.DeleteItemQuestion, u"Törlés jóváhagyás:")) return;
    TBusyCursor busy;
    FItems->Grid->SetEnabled(false);
    work.Delete();
    FShown.Reread();
    FItems->Grid->SetEnabled(true);
    FItems->Grid->Repaint();
    ShowWorkCount();
  }

  // Makes the item the clerk chose in the grid the work table's current
  // row, as the rows stand now. An item gone meanwhile leaves the grid.
  bool ChosenItem() {
    Work().Refresh();
    if (FShown.ShowCurrentIn(Work())) return true;
    FShown.Reread();
    return false;
  }

  // Checks run from the number to the date and stop at the first failure, before any table is
  // written. The number is kept in two forms: as typed for the motor look-ups, and trimmed for the
  // stored records.
  void Store() {
    TBusyCursor busy;
    const std::u16string typed = FEdit1->Text();
    const std::u16string number(Trim(typed));
    if (number.empty()) return ShowError(u"A motor nyilvántartási számának megadása kötelező !!!");
    if (!MotorStored(typed))
      return ShowError(u"Nincs ilyen nyilvántartási számú motor az adatbázisban !!!");
    const std::u16string maskText = FMaskEdit1->Text();
    const std::u16string date(Trim(maskText));
    // This is the empty mask after trimming: the outer blanks are gone and the two between the
    // dots remain.
    if (date == u".  .") return ShowError(FKind.EntryNoDate);
    // A date that names no day could never be read back by the planning.
    if (!DateCharsOnly(date) || !IsDayOfCalendar(date)) return ShowError(FKind.BadDate);
    // After a refusal or an exception the lines below do not run, so the fields and the work rows
    // stay for another try.
    if (!Write(typed, number, date)) return;

    ShowHeaderCount();
    ClearEntry();
    TTdbTable& work = Work();
    // Must precede NewWorkTag, which moves the filter to another tag and would leave these rows
    // behind in the work table.
    work.DeleteAll();
    NewWorkTag();
    ShowWorkCount();
    EndItemModify();
    FocusFirstField();
  }

  // The clerk types the result as the window opens, and the next one after
  // a store or a discard: the keys go to the motor's number, not to a
  // button.
  void FocusFirstField() { FEdit1->SetFocus(); }

  // Items, header and motor in one transaction of the connection; false
  // after the refusal of a key that exists. A failure rolls everything
  // back and leaves the entry as it was.
  bool Write(std::u16string_view Typed, const std::u16string& Number, const std::u16string& Date) {
    TTdbTable& header = Header();
    TTdbTable& items = Items();
    TTdbTable& motor = Motor();
    // Number M12 on 2024.03.05 gives the key M122024.03.05, so a motor can have one result of a
    // kind for a day.
    const std::u16string key = Number + Date;
    TResultTransaction transaction({&header, &items, &motor});
    // From the look-up to the header's post.
    transaction.LockKeys(header);
    if (KeyTaken(FKind, key)) {
      ShowError(kKeyTaken);
      return false;
    }
    int32_t counter = 0;
    // Numbers the items anew: places 1, 3 and 4 become 1, 2 and 3, and the counter ends at 3 for
    // the header.
    for (const TEnteredItem& entered : EnteredItems()) {
      items.Append();
      SetKeyFields(items, Number, Date, key);
      items.FieldByName(u"TETSZ").SetAsInteger(++counter);
      items.FieldByName(u"MUVELET").SetAsString(entered.Operation);
      items.FieldByName(u"MUVEREDM").SetAsString(entered.Result);
      if (FKind.Graded) items.FieldByName(u"OSZT").SetAsString(entered.Grade);
      items.Post();
    }
    // The header follows the items because its TTSZ is the final counter. An entry without items
    // is stored too, with TTSZ 0.
    header.Append();
    SetKeyFields(header, Number, Date, key);
    header.FieldByName(u"TTSZ").SetAsInteger(counter);
    header.FieldByName(u"TERV").SetAsBoolean(FCheckBox1->Checked());
    header.FieldByName(u"EREDM").SetAsString(Trim(FEdit2->Text()));
    if (FKind.Graded) {
      header.FieldByName(u"OSZT").SetAsString(Trim(FMaskEdit2->Text()));
      header.FieldByName(u"KARBSZ").SetAsBoolean(FCheckBox2->Checked());
    }
    header.FieldByName(u"MEGJ").SetAsString(FMemo1->Text());
    header.Post();
    motor.Refresh();
    {
      TAllRowsShown all(motor);
      // Store has already found the motor, but it is looked up again inside the transaction to
      // make it the current row. If it is not found now, the result is still committed and no
      // motor is dated.
      if (FindMotor(Typed, u"Motor adatok keresése:")) {
        motor.Edit();
        motor.FieldByName(FKind.MotorDateField).SetAsString(Date);
        motor.Post();
      }
    }
    transaction.Commit();
    return true;
  }

  struct TEnteredItem {
    int32_t Place;  // in the order of entry
    std::u16string Operation, Result, Grade;
  };
  // The window's work rows, read afresh, in the order of entry.
  std::vector<TEnteredItem> EnteredItems() {
    TTdbTable& work = Work();
    work.Refresh();
    std::vector<TEnteredItem> entered;
    for (work.First(); !work.Eof(); work.Next()) {
      const tvl::db::TField& place = work.FieldByName(u"TETSZ");
      // A row without a place counts as 0 and sorts before the numbered ones.
      entered.push_back({place.IsNull() ? 0 : place.AsInteger(),
                         work.FieldByName(u"MUVELET").AsString(),
                         work.FieldByName(u"MUVEREDM").AsString(),
                         FKind.Graded ? work.FieldByName(u"OSZT").AsString() : std::u16string()});
    }
    // Deleting the second of four rows can leave the table in the order 1, 4, 3; sorting gives 1,
    // 3, 4. Rows of equal place keep their table order.
    std::stable_sort(
        entered.begin(), entered.end(),
        [](const TEnteredItem& A, const TEnteredItem& B) { return A.Place < B.Place; });
    return entered;
  }

  // Items and header get the same three values from here, which is what ties an item to its
  // header.
  void SetKeyFields(TTdbTable& Table, const std::u16string& Number, const std::u16string& Date,
                    const std::u16string& Key) {
    Table.FieldByName(u"NYSZAM").SetAsString(Number);
    Table.FieldByName(FKind.DateField).SetAsString(Date);
    Table.FieldByName(FKind.KeyField).SetAsString(Key);
  }

  // Nothing has reached the stored results yet, so discarding means emptying the fields and the
  // window's work rows. A No leaves both alone.
  void Discard() {
    if (!AskYes(u"Biztosan elveti az aktuális adatokat ?", u"Figyelem:")) return;
    TBusyCursor busy;
    Header().Refresh();
    ShowHeaderCount();
    ClearEntry();
    TTdbTable& work = Work();
    work.DeleteAll();
    work.Refresh();
    ShowWorkCount();
    EndItemModify();
    NewWorkTag();
    FocusFirstField();
  }

  // An empty motor table is reported at once instead of opening a search with nothing to find.
  void SearchMotor() {
    TTdbTable& motor = Motor();
    motor.Refresh();
    if (TrueRecordCount(motor) <= 0) return ShowError(u"Üres a motor adattábla !!!");
    Forms().Form(u"TForm158").ShowModal();
  }

  const TResultKind& FKind;
  TLabel* FLabel2 = nullptr;
  TEdit* FEdit1 = nullptr;
  TMaskEdit* FMaskEdit1 = nullptr;
  TCheckBox* FCheckBox1 = nullptr;
  TEdit* FEdit2 = nullptr;
  TMaskEdit* FMaskEdit2 = nullptr;  // inspections only
  TCheckBox* FCheckBox2 = nullptr;  // inspections only
  TMemo* FMemo1 = nullptr;
  TItemsByNumber FShown;  // the grid's items
  std::unique_ptr<TItemGroup> FItems;
  // Marks this window's rows in the work table; replaced by NewWorkTag after each store or
  // discard.
  int32_t FTag = 0;
  int32_t FEntered = 0;  // items entered under the work tag
  // True from ModifyItem to EndItemModify, the same span in which the grid is disabled.
  bool FModifying = false;
};

}  // namespace

TForm& MakeResultEntryForm(const TResultKind& Kind) {
  return Application().CreateForm<TResultEntryForm>(Kind);
}

}  // namespace tvl::app::service
