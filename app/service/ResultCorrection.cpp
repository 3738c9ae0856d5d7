#include "app/service/ResultCorrection.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/service/ResultKinds.h"
#include "app/service/ResultParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

TTdbTable& Table(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

std::u16string Trimmed(const tvl::db::TField& Field) {
  return std::u16string(Trim(Field.IsNull() ? std::u16string() : Field.AsString()));
}

// The window's v_hiba: raised by a failed navigator check, it lives only
// for the navigator action that raised it.
uint8_t& ErrorFlag(const TResultKind& Kind) {
  return Forms().Flags(Kind.ModifyClass).v_hiba;
}

// Rewrites every item of the current header and then the header with the
// key of Number and Date, and with the field ChangedField (NYSZAM or the
// date field) set to Value. An item rewritten leaves the header's item
// list, so the first item is always the next one.
void RekeyResult(const TResultKind& Kind, const std::u16string& Number, const std::u16string& Date,
                 std::u16string_view ChangedField, const std::u16string& Value) {
  TTdbTable& header = Table(Kind.Header);
  TTdbTable& items = Table(Kind.Items);
  const std::u16string key = Number + Date;
  const int32_t count = TrueRecordCount(items);
  for (int32_t i = 0; i < count; ++i) {
    items.First();
    items.Edit();
    items.FieldByName(ChangedField).SetAsString(Value);
    items.FieldByName(Kind.KeyField).SetAsString(key);
    items.Post();
  }
  header.Edit();
  header.FieldByName(ChangedField).SetAsString(Value);
  header.FieldByName(Kind.KeyField).SetAsString(key);
  header.Post();
}

// Refuses a new key that another result has; the current one may stay.
bool NewKeyFree(const TResultKind& Kind, const std::u16string& Key) {
  const std::u16string current = Table(Kind.Header).FieldByName(Kind.KeyField).AsString();
  if (Key == current || !KeyTaken(Kind, Key)) return true;
  ShowError(kKeyTaken);
  return false;
}

TButton& PlaceButton(TForm& Form, std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Hint, int Left, int Top, int Width = 92) {
  TButton& button = Form.Create<TBitBtn>(Name);
  button.SetCaption(Caption);
  button.SetHint(Hint);
  button.SetBounds(Left, Top, Width, 30);
  return button;
}

class TResultModifyForm : public TForm, public ICountLabels {
 public:
  explicit TResultModifyForm(const TResultKind& Kind)
      : TForm(TFormRegistry::InstanceName(Kind.ModifyClass)),
        FKind(Kind),
        FShown(Kind, DataModule2()->dsr(Kind.Header)) {
    SetCaption(Kind.ModifyCaption);
    SetClientSize(640, 560);
    tvl::db::TDataSource* headers = DataModule2()->dsr(Kind.Header);
    FNavigator = &Create<TDBNavigator>(u"DBNavigator1");
    FNavigator->SetBounds(8, 8, 230, 30);
    FNavigator->SetDataSource(headers);
    using B = TNavigateBtn;
    FNavigator->SetVisibleButtons(TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast,
                                             B::nbPost, B::nbCancel, B::nbRefresh});
    SetNavigatorHints(*FNavigator);
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) { BeforeAction(Button); };
    // Whatever the button did, its check's flag ends with it.
    FNavigator->OnClick = [this](TComponent&, TNavigateBtn) { ErrorFlag(FKind) = 0; };

    FNumberButton = &PlaceButton(*this, u"SpeedButton2", u"Ny",
                                 u"Nyilvántartási szám módosítása|Nyilvántartási szám módosítása !",
                                 246, 8, 34);
    FNumberButton->OnClick = [this](TComponent&) { Forms().Form(FKind.NumberClass).ShowModal(); };
    FDateButton = &PlaceButton(*this, u"SpeedButton3", u"D", u"Dátum módosítása|Dátum módosítása !",
                               284, 8, 34);
    FDateButton->OnClick = [this](TComponent&) { Forms().Form(FKind.DateClass).ShowModal(); };
    TButton& chooser = Create<TSpeedButton>(u"SpeedButton1");
    chooser.SetHint(u"Törzsadat karbantartás|Törzsadatok karbantartása, felvétele !");
    chooser.SetBounds(322, 8, 30, 30);
    ShowGlyph(chooser, TGlyph::Lookups);
    chooser.OnClick = [](TComponent&) { Forms().Form(u"TForm39").ShowModal(); };
    PlaceButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 540, 8).OnClick =
        [this](TComponent&) { Close(); };
    PlaceLabel(*this, u"Label1", u"Tárolt rekordok száma", 360, 14, 150);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 510, 14, 28);

    PlaceHeaderControls(*this, Kind, headers, false);

    FItems = std::make_unique<TItemGroup>(
        *this, Kind,
        // Both windows carry the inspection words in their item hints.
        TItemNames{u"Edit1", u"BitBtn2", u"BitBtn3", InspectionResults().ItemStoreHint,
                   InspectionResults().ItemDropHint, InspectionResults().ItemModifyHint,
                   InspectionResults().ItemDeleteHint, InspectionResults().GridHint},
        FShown.Source(), 290);
    FItems->Store->OnClick = [this](TComponent&) { StoreItem(); };
    FItems->Drop->OnClick = [this](TComponent&) { DropItem(); };
    FItems->Modify->OnClick = [this](TComponent&) { ModifyItem(); };
    FItems->Delete->OnClick = [this](TComponent&) { DeleteItem(); };

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) {
      StorePending();
      FShown.Close();
    };
  }

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
    if (LabelName == u"Label12") FItems->SetCount(Count);
  }

 private:
  TTdbTable& Header() { return Table(FKind.Header); }
  TTdbTable& Items() { return Table(FKind.Items); }

  void ShowCounts() {
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(Header())));
    FItems->SetCount(TrueRecordCount(Items()));
  }

  // While an item is being changed its result stays current: the item
  // "Tárol" writes back the current item, which after a move to another
  // result would be that result's item (or, without items, a new stray
  // one), and a new number or date would rewrite the items under it.
  void SetItemModify(bool On) {
    FItems->Grid->SetEnabled(!On);
    for (TControl* control :
         std::initializer_list<TControl*>{FNavigator, FNumberButton, FDateButton})
      control->SetEnabled(!On);
    FModifying = On;
  }

  void EndItemModify() {
    SetItemModify(false);
    FItems->Grid->Repaint();
  }

  void FormShow() {
    FShown.Open();
    ShowCounts();
    ErrorFlag(FKind) = 0;
    EndItemModify();
  }

  // A change typed into the header and left neither posted nor cancelled
  // is stored as the window closes, after the checks the navigator's post
  // runs: left pending, it kept the header locked against the other
  // workstations and was stored, unchecked, whenever the table was next
  // touched. A refused or failed store keeps the window open with the
  // change, for the clerk to correct or give up.
  void StorePending() {
    TTdbTable& header = Header();
    if (header.State() != tvl::db::TDataSetState::dsEdit &&
        header.State() != tvl::db::TDataSetState::dsInsert)
      return;
    BeforeAction(TNavigateBtn::nbPost);
    try {
      header.CheckBrowseMode();
    } catch (...) {
      ErrorFlag(FKind) = 0;
      throw;
    }
    ErrorFlag(FKind) = 0;
  }

  // Every check runs and tells its fault; any fault raises v_hiba.
  void BeforeAction(TNavigateBtn Button) {
    TTdbTable& header = Header();
    const auto fail = [this](std::u16string_view Text) {
      ShowError(Text);
      ErrorFlag(FKind) = 1;
    };
    const tvl::db::TField& dateField = header.FieldByName(FKind.DateField);
    const std::u16string date = dateField.IsNull() ? std::u16string() : dateField.AsString();
    const std::u16string_view trimmed = Trim(date);
    if (Trimmed(header.FieldByName(u"NYSZAM")).empty())
      fail(u"A motor nyilvántartási számának megadása kötelező !!!");
    if (trimmed.empty()) fail(FKind.NavNoDate);
    if (trimmed.size() < 10) fail(FKind.BadDate);
    if (!date.empty() && date != u"    .  .  ")
      for (char16_t c : trimmed)
        if (c != u'.' && (c < u'0' || c > u'9')) fail(FKind.BadDate);
    if (Button == TNavigateBtn::nbRefresh) {
      Header().Refresh();
      Items().Refresh();
      FShown.Reread();
      ShowCounts();
    }
  }

  // Adds an item after the current header's last one or writes back the
  // item being changed.
  void StoreItem() {
    TBusyCursor busy;
    if (!FItems->Check()) return;
    ErrorFlag(FKind) = 0;
    TTdbTable& items = Items();
    if (FModifying) {
      items.Edit();
      try {
        SetItemValues(items);
        items.Post();
      } catch (...) {
        CancelPending(items);
        throw;
      }
      FItems->Clear();
      EndItemModify();
      FShown.Reread();
      FItems->Lookup->SetFocus();
      return;
    }
    TTdbTable& header = Header();
    {
      TResultTransaction transaction({&items, &header});
      // The header's record lock first: a result held elsewhere gets no
      // item.
      header.Edit();
      const tvl::db::TField& countField = header.FieldByName(u"TTSZ");
      const int32_t count = (countField.IsNull() ? 0 : countField.AsInteger()) + 1;
      header.FieldByName(u"TTSZ").SetAsInteger(count);
      header.Post();
      const std::u16string number = Trimmed(header.FieldByName(u"NYSZAM"));
      const std::u16string date = Trimmed(header.FieldByName(FKind.DateField));
      items.Append();
      items.FieldByName(u"NYSZAM").SetAsString(number);
      items.FieldByName(FKind.DateField).SetAsString(date);
      items.FieldByName(FKind.KeyField).SetAsString(number + date);
      items.FieldByName(u"TETSZ").SetAsInteger(count);
      SetItemValues(items);
      items.Post();
      transaction.Commit();
    }
    FItems->Clear();
    FItems->SetCount(TrueRecordCount(items));
    // The item added has the highest number.
    FShown.Reread();
    FShown.Rows().Last();
    // The clerk types the next item: its keys go to the operation, not to
    // the button just pressed.
    FItems->Lookup->SetFocus();
  }

  void SetItemValues(TTdbTable& Items) {
    Items.FieldByName(u"MUVELET").SetAsString(FItems->Operation());
    Items.FieldByName(u"MUVEREDM").SetAsString(FItems->Result());
    if (FKind.Graded) Items.FieldByName(u"OSZT").SetAsString(FItems->Grade());
  }

  void ModifyItem() {
    TTdbTable& items = Items();
    if (items.IsEmpty()) return ShowError(FKind.NoItems);
    if (!ChosenItem()) return;
    SetItemModify(true);
    FItems->Show(items.FieldByName(u"MUVELET").AsString(),
                 items.FieldByName(u"MUVEREDM").AsString(),
                 FKind.Graded ? items.FieldByName(u"OSZT").AsString() : std::u16string());
  }

  void DropItem() {
    FItems->Clear();
    if (FModifying) EndItemModify();
  }

  // Deletes the current item, counts the header down and renumbers the
  // items left 1.. in the list's order.
  void DeleteItem() {
    TTdbTable& items = Items();
    if (items.IsEmpty()) return ShowError(FKind.NoItems);
    if (!ChosenItem()) return;
    if (!AskYes(FKind.DeleteItemQuestion, u"Törlés jóváhagyás:")) return;
    TBusyCursor busy;
    ErrorFlag(FKind) = 0;
    TTdbTable& header = Header();
    struct TGridBack {
      TDBGrid& Grid;
      TItemsByNumber& Shown;
      ~TGridBack() {
        try {
          Shown.Reread();
        } catch (const std::exception&) {
          // The grid shows the items as last read; the failure that ended
          // the deletion is the one to tell.
        }
        Grid.SetEnabled(true);
        Grid.Repaint();
      }
    } gridBack{*FItems->Grid, FShown};
    {
      TResultTransaction transaction({&items, &header});
      const tvl::db::TBookmark item = items.GetBookmark();
      header.Edit();
      const tvl::db::TField& countField = header.FieldByName(u"TTSZ");
      header.FieldByName(u"TTSZ").SetAsInteger((countField.IsNull() ? 0 : countField.AsInteger()) -
                                               1);
      header.Post();
      // The header's post may have re-read its items.
      if (!item.empty() && items.BookmarkValid(item)) items.GotoBookmark(item);
      FItems->Grid->SetEnabled(false);
      items.Delete();
      RenumberItems(items);
      transaction.Commit();
    }
    FItems->SetCount(TrueRecordCount(items));
  }

  // Makes the item the clerk chose in the grid the item table's current
  // row, as the items stand now. An item deleted elsewhere meanwhile leaves
  // the grid, which shows the items as they are now.
  bool ChosenItem() {
    Items().Refresh();
    if (FShown.ShowCurrentIn(Items())) return true;
    FShown.Reread();
    return false;
  }

  // Numbers the current header's items 1.. in the order of their numbers
  // so far, which is their order of entry. The item table lists them in
  // the order of its file, which is no such order: a deletion moves the
  // file's last row into the hole, and an item added to a stored result
  // stands after the other results' items.
  static void RenumberItems(TTdbTable& Items) {
    std::vector<int32_t> numbers;
    for (Items.First(); !Items.Eof(); Items.Next()) {
      const tvl::db::TField& field = Items.FieldByName(u"TETSZ");
      numbers.push_back(field.IsNull() ? 0 : field.AsInteger());
    }
    std::vector<size_t> byNumber(numbers.size());
    std::iota(byNumber.begin(), byNumber.end(), size_t{0});
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [&](size_t A, size_t B) { return numbers[A] < numbers[B]; });
    std::vector<int32_t> renumbered(numbers.size());
    for (size_t rank = 0; rank < byNumber.size(); ++rank)
      renumbered[byNumber[rank]] = static_cast<int32_t>(rank + 1);
    // Rewriting a number moves no row: the table's order stays.
    size_t row = 0;
    for (Items.First(); !Items.Eof() && row < renumbered.size(); Items.Next(), ++row) {
      Items.Edit();
      Items.FieldByName(u"TETSZ").SetAsInteger(renumbered[row]);
      Items.Post();
    }
  }

  const TResultKind& FKind;
  TItemsByNumber FShown;  // the grid's items
  TDBNavigator* FNavigator = nullptr;
  TButton* FNumberButton = nullptr;  // "Ny"
  TButton* FDateButton = nullptr;    // "D"
  TLabel* FLabel2 = nullptr;
  std::unique_ptr<TItemGroup> FItems;
  bool FModifying = false;
};

// The number and the date dialog: one edit, "Beállít", "Alaphelyzet" and
// "Befejezés"; the value the dialog opened with or last set comes back
// with "Alaphelyzet".
class TResultKeyDialog : public TForm {
 protected:
  TResultKeyDialog(std::u16string_view ClassName, const TResultKind& Kind,
                   std::u16string_view SetHint, std::u16string_view ResetHint)
      : TForm(TFormRegistry::InstanceName(ClassName)), FKind(Kind) {
    SetClientSize(420, 130);
    PlaceButton(*this, u"BitBtn2", u"Beállít", SetHint, 8, 90).OnClick = [this](TComponent&) {
      Apply();
    };
    PlaceButton(*this, u"BitBtn3", u"Alaphelyzet", ResetHint, 108, 90).OnClick =
        [this](TComponent&) { ShowValue(FRemembered); };
    PlaceButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 320, 90).OnClick =
        [this](TComponent&) { Close(); };
    OnShow = [this](TComponent&) {
      const tvl::db::TField& field = Table(FKind.Header).FieldByName(KeyPart());
      FRemembered = field.IsNull() ? std::u16string() : field.AsString();
      ShowValue(FRemembered);
    };
  }

  // The header field the dialog changes.
  virtual std::u16string_view KeyPart() const = 0;
  virtual std::u16string Value() const = 0;
  virtual void ShowValue(std::u16string_view Value) = 0;
  // Checks and writes; false when nothing was written.
  virtual bool Write() = 0;

  const TResultKind& FKind;

 private:
  void Apply() {
    if (!Write()) return;
    Table(FKind.Header).Refresh();
    FRemembered = Value();
  }

  std::u16string FRemembered;
};

class TResultNumberForm : public TResultKeyDialog, public IRegNumberTarget {
 public:
  explicit TResultNumberForm(const TResultKind& Kind)
      : TResultKeyDialog(Kind.NumberClass, Kind, u"Nyilvántartási szám módosítása a megadottra !",
                         u"Megadott nyilvántartási szám elvetése !") {
    SetCaption(u" Nyilvántartási szám módosítása:");
    PlaceLabel(*this, u"Label1", u"Nyilvántartási szám", 8, 12, 200);
    FEdit1 = &Create<TEdit>(u"Edit1");
    // The width of NYSZAM in the motor table.
    FEdit1->SetMaxLength(20);
    FEdit1->SetBounds(8, 34, 240, 24);
    EnterMovesOn(*FEdit1);
    TButton& search = Create<TSpeedButton>(u"SpeedButton1");
    search.SetHint(u"Nyilvántartási szám generálása|Nyilvántartási szám automatikus generálása !");
    search.SetBounds(252, 32, 28, 28);
    ShowGlyph(search, TGlyph::Search);
    search.OnClick = [](TComponent&) { Forms().Form(u"TForm158").ShowModal(); };
  }

  void HandOverRegNumber(std::u16string_view RegNumber) override { FEdit1->SetText(RegNumber); }

 private:
  std::u16string_view KeyPart() const override { return u"NYSZAM"; }
  std::u16string Value() const override { return FEdit1->Text(); }
  void ShowValue(std::u16string_view Value) override { FEdit1->SetText(Value); }

  bool Write() override {
    const std::u16string typed = FEdit1->Text();
    const std::u16string number(Trim(typed));
    if (number.empty()) {
      ShowError(u"Nyilvántartási szám megadása kötelező !!!");
      return false;
    }
    if (!MotorStored(typed, FKind.NumberLookupCaption)) {
      ShowError(u"Nincs ilyen nyilvántartási számú motor !!!");
      return false;
    }
    TBusyCursor busy;
    ErrorFlag(FKind) = 0;
    TTdbTable& header = Table(FKind.Header);
    const std::u16string date = Trimmed(header.FieldByName(FKind.DateField));
    TResultTransaction transaction({&Table(FKind.Items), &header});
    transaction.LockKeys(header);
    if (!NewKeyFree(FKind, number + date)) return false;
    RekeyResult(FKind, number, date, u"NYSZAM", number);
    transaction.Commit();
    return true;
  }

  TEdit* FEdit1 = nullptr;
};

class TResultDateForm : public TResultKeyDialog {
 public:
  explicit TResultDateForm(const TResultKind& Kind)
      : TResultKeyDialog(Kind.DateClass, Kind, u"Dátum módosítása a megadottra !",
                         u"Megadott dátum elvetése !") {
    SetCaption(u" Dátum módosítása:");
    PlaceLabel(*this, u"Label1", u"Dátum", 8, 12, 200);
    FMaskEdit1 = &Create<TMaskEdit>(u"MaskEdit1");
    FMaskEdit1->SetEditMask(u"9999.99.99;1; ");
    FMaskEdit1->SetBounds(8, 34, 100, 24);
    EnterMovesOn(*FMaskEdit1);
  }

 private:
  std::u16string_view KeyPart() const override { return FKind.DateField; }
  std::u16string Value() const override { return FMaskEdit1->Text(); }
  void ShowValue(std::u16string_view Value) override { FMaskEdit1->SetText(Value); }

  bool Write() override {
    const std::u16string text = FMaskEdit1->Text();
    const std::u16string date(Trim(text));
    const auto refuse = [](std::u16string_view Message) {
      ShowError(Message);
      return false;
    };
    if (date == u".  .") return refuse(FKind.DialogNoDate);
    if (date.size() < 10) return refuse(FKind.BadDate);
    // A date that names no day could never be read back by the planning.
    if (!DateCharsOnly(date) || !IsDayOfCalendar(date)) return refuse(FKind.DialogBadChar);
    TBusyCursor busy;
    ErrorFlag(FKind) = 0;
    TTdbTable& header = Table(FKind.Header);
    TTdbTable& motor = Table(u"Motor");
    // The number as the window shows it, for the motor's look-up.
    const tvl::db::TField& numberField = header.FieldByName(u"NYSZAM");
    const std::u16string shown = numberField.IsNull() ? std::u16string() : numberField.AsString();
    const std::u16string number(Trim(shown));
    TResultTransaction transaction({&Table(FKind.Items), &header, &motor});
    transaction.LockKeys(header);
    if (!NewKeyFree(FKind, number + date)) return false;
    RekeyResult(FKind, number, date, FKind.DateField, date);
    TAllRowsShown all(motor);
    if (FindMotor(shown, u"Motor adatok keresése:")) {
      motor.Edit();
      motor.FieldByName(FKind.MotorDateField).SetAsString(date);
      motor.Post();
    }
    transaction.Commit();
    return true;
  }

  TMaskEdit* FMaskEdit1 = nullptr;
};

}  // namespace

TForm& MakeResultModifyForm(const TResultKind& Kind) {
  return Application().CreateForm<TResultModifyForm>(Kind);
}

TForm& MakeResultNumberForm(const TResultKind& Kind) {
  return Application().CreateForm<TResultNumberForm>(Kind);
}

TForm& MakeResultDateForm(const TResultKind& Kind) {
  return Application().CreateForm<TResultDateForm>(Kind);
}

}  // namespace tvl::app::service
