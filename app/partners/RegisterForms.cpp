/*
 * Builds the entry, modification, deletion and rename windows of a register from one
 * TRegisterDesc, plus the type window of the address book. The windows work on a table of the
 * shared data module, so a look-up or an index change made in one can move the row another shows.
 * A new name passes through TNameLock and FindName before it is written: lock, look up, then post.
 * TRegisterForm supplies the panels, the count label and the list of boxes, which a derived
 * constructor must fill before it asks Box for one by name.
 */
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/partners/FormParts.h"
#include "app/partners/PartnerChecks.h"
#include "app/partners/PartnerForms.h"
#include "app/partners/RegisterDescs.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

void Say(std::u16string_view Text, std::u16string_view Caption) {
  Application().MessageBox(Text, Caption, MB_OK);
}

// Locks the table while a name is looked up and stored, so that two
// workstations cannot both store one new name. The engine's write lock
// refuses the holder's own posts as well, so the whole table is locked for
// that moment.
class TNameLock {
 public:
  // Should LockForStore throw, the object never comes to be and the destructor does not run.
  // Construct the lock before the look-up and keep it alive until after Post.
  explicit TNameLock(TTdbTable& Table) : FTable(Table) { LockForStore(FTable); }
  ~TNameLock() {
    // An exception leaving a destructor ends the program, so a failed unlock has to stop here.
    try {
      FTable.UnlockTable(tdb::components::TTdbLockType::tltTotalLock);
    } catch (...) {
      // The lock goes with the table's handle at the latest.
    }
  }
  // A copy would release the same lock a second time.
  TNameLock(const TNameLock&) = delete;
  TNameLock& operator=(const TNameLock&) = delete;

 private:
  TTdbTable& FTable;
};

// Looks Name up on the key index as typed; nullopt after a database failure
// (reported under Caption).
std::optional<bool> FindName(TTdbTable& Table, std::u16string_view KeyIndex,
                             std::u16string_view Name, std::u16string_view Caption) {
  // The result has three states: nullopt for a failure already reported, false for a free name,
  // true for a taken one. Callers test the optional first and its value second. The table stays on
  // the key index afterwards, and a hit can leave it on another row.
  bool found = false;
  if (DatabaseFailed([&] {
        Table.SetIndexName(KeyIndex);
        found = FindKeyInAllRows(Table, std::u16string(Name));
      })) {
    Say(u"Hiba történt !!!", Caption);
    return std::nullopt;
  }
  return found;
}

// A telephone or fax box the area-code prefix may fill: empty, or holding
// only a prefix put there before.
bool HoldsNoNumber(std::u16string_view Text) {
  // Trimming comes first, since the prefix ends in a blank. "(1) - " becomes "(1) -", the bracket
  // closes at position 2 and the rest is "-", so the box may be filled; "(1) - 234" leaves "- 234"
  // and is kept. Text without a leading bracket is taken for a number.
  const std::u16string_view t = Trim(Text);
  if (t.empty()) return true;
  if (t.front() != u'(') return false;
  const size_t close = t.find(u')');
  if (close == std::u16string_view::npos) return false;
  const std::u16string_view rest = Trim(t.substr(close + 1));
  return rest.empty() || rest == u"-";
}

// The postal-code row of Text on Index; nullopt when none is found or the
// search failed (reported).
struct TPostalRow {
  std::u16string Code, Town, AreaCode;
};
std::optional<TPostalRow> LookUpPostal(std::u16string_view Index, std::u16string_view Text) {
  TTdbTable& irsz = DataModule2()->tbl(u"Irsz");
  // Stays nullopt without a message when the key is not found; a database failure is reported.
  // Callers treat both alike and leave their boxes as they are.
  std::optional<TPostalRow> row;
  if (DatabaseFailed([&] {
        // Refreshed before the search, so that postal codes stored at other workstations in the
        // meantime can be found.
        irsz.Refresh();
        irsz.SetIndexName(Index);
        if (irsz.FindKey({tvl::db::TVariant(std::u16string(Text))}))
          row = TPostalRow{irsz.FieldByName(u"IRSZ").AsString(),
                           irsz.FieldByName(u"TELEP").AsString(),
                           irsz.FieldByName(u"TELK").AsString()};
      })) {
    Say(u"Hiba történt !!!", u"Irányítószám keresés:");
    return std::nullopt;
  }
  return row;
}

// What the windows of one register share: the table, the top panel with
// "Befejezés" and the count label, and the data panel's rows.
class TRegisterForm : public TForm, public ICountLabels {
 public:
  // The description is kept by reference and must outlive the window.
  TRegisterForm(const TRegisterDesc& Desc, std::u16string_view ClassName,
                std::u16string_view Caption, int Height)
      : TForm(TFormRegistry::InstanceName(ClassName)), FDesc(Desc) {
    SetCaption(Caption);
    SetClientSize(620, Height);
    FTop = &Create<TPanel>(u"Panel1");
    FTop->SetBounds(0, 0, 620, kTopHeight);
    FData = &Create<TPanel>(u"Panel2");
    FData->SetBounds(0, kTopHeight, 620, Height - kTopHeight);
    AddCloseButton(*FTop, 520);
  }

  // Called from outside through ICountLabels. Other label names are ignored, and so is a call to a
  // window that never ran AddCount, such as the rename window.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2" && FLabel2 != nullptr) FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 protected:
  static constexpr int kTopHeight = 76;

  TTdbTable& Table() const { return DataModule2()->tbl(FDesc.Table); }

  void AddCount(int Left, std::u16string_view Title) {
    TLabel& title = FTop->Create<TLabel>(u"Label1");
    title.SetCaption(Title);
    title.SetBounds(Left, 8, 140, 18);
    FLabel2 = &FTop->Create<TLabel>(u"Label2");
    FLabel2->SetCaption(u"0");
    FLabel2->SetBounds(Left, 26, 140, 18);
  }

  TButton& AddButton(std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Hint, int Left, bool Speed = false) {
    TButton& button = Speed ? FTop->Create<TSpeedButton>(Name) : FTop->Create<TBitBtn>(Name);
    button.SetCaption(Caption);
    button.SetHint(Hint);
    button.SetBounds(Left, 8, Speed ? 32 : 110, 28);
    return button;
  }

  // Refreshes the table and writes its count.
  void ShowCount() {
    Table().Refresh();
    WriteCount();
  }
  // Needs AddCount to have run, since unlike SetCountLabel it does not test FLabel2. The rename
  // and type windows have no count label and must not call it.
  void WriteCount() { FLabel2->SetCaption(tvl::db::IntToStr(Table().RecordCount())); }

  // One label and its box per row, in a column; the boxes in tab order.
  template <class Make>
  void AddRows(std::span<const TBoxRow> Rows, Make&& MakeBox) {
    // A memo row takes 92 instead of 28; the 64 more are what the entry window adds to its height
    // for HasMemo. The boxes join FBoxes in the order of Rows, on which Store relies.
    int top = 8;
    for (const TBoxRow& row : Rows) {
      TLabel& label = FData->Create<TLabel>(std::u16string(u"Label_") + std::u16string(row.Name));
      label.SetCaption(row.Caption);
      const bool tall = row.Kind == TBoxKind::Memo;
      label.SetBounds(8, top + 3, 130, 18);
      TControl& box = MakeBox(row);
      box.SetBounds(140, top, row.Width, tall ? 84 : 24);
      FBoxes.push_back(&box);
      top += tall ? 92 : 28;
    }
  }

  // A name missing from FBoxes throws, so a description that switches on look-ups or number checks
  // must also supply the boxes they ask for.
  TControl& Box(std::u16string_view Name) const {
    for (TControl* box : FBoxes)
      if (box->Name() == Name) return *box;
    throw std::out_of_range("no box");
  }

  const TRegisterDesc& FDesc;
  TPanel* FTop = nullptr;
  TPanel* FData = nullptr;
  TLabel* FLabel2 = nullptr;
  std::vector<TControl*> FBoxes;
};

// The entry window: unbound boxes stored as typed by "Tárol".
class TEntryForm : public TRegisterForm, public IAddressTarget {
 public:
  // The height allows 28 a row, with 8 above and 8 below: ten rows, one of them a memo, give 76 +
  // 16 + 280 + 64 = 436.
  explicit TEntryForm(const TRegisterDesc& Desc)
      : TRegisterForm(Desc, Desc.Entry.ClassName, Desc.Entry.Caption,
                      kTopHeight + 16 + static_cast<int>(Desc.EntryRows.size()) * 28 +
                          (Desc.HasMemo ? 64 : 0)) {
    AddButton(u"BitBtn2", u"Tárol", u"Megadott adatok tárolása !", 8).OnClick =
        [this](TComponent&) { Store(); };
    AddButton(u"BitBtn3", u"Alaphelyzet", u"Megadott adatok elvetése !", 124).OnClick =
        [this](TComponent&) {
          if (FDesc.CountOnReset) ShowCount();
          ClearBoxes();
          FocusFirstField();
        };
    int countLeft = 240;
    // The button stands where the count label otherwise would, so the label moves from 240 to 360.
    if (Desc.TakeOver) {
      AddButton(u"BitBtn4", u"Címt.-ból átv.", u"Adatok címtárból átvétele !", 240).OnClick =
          [](TComponent&) { Forms().Form(u"TForm247").ShowModal(); };
      countLeft = 360;
    }
    AddCount(countLeft, Desc.EntryCountTitle);
    AddRows(Desc.EntryRows, [this](const TBoxRow& Row) -> TControl& { return MakeBox(Row); });
    // A register with look-ups must name its postal code box Edit2 and its town box Edit3.
    // PostalLookup also expects Edit6 and Edit7, and casts the four of them to TEdit.
    if (Desc.Lookups != TLookups::None) {
      const bool onEnter = Desc.Lookups == TLookups::EnterAndLeave;
      TControl& code = Box(u"Edit2");
      TControl& town = Box(u"Edit3");
      code.OnExit = [this](TComponent&) { PostalLookup(u"IRSZ"); };
      town.OnExit = [this](TComponent&) { PostalLookup(u"TELEP"); };
      // OnEnter takes a copy of the OnExit handler, so this has to follow the two assignments
      // above.
      if (onEnter) {
        code.OnEnter = code.OnExit;
        town.OnEnter = town.OnExit;
      }
    }
    // Runs at each showing, so a window shown again starts with empty boxes and a fresh count.
    OnShow = [this](TComponent&) {
      ShowCount();
      ClearBoxes();
      FocusFirstField();
    };
  }

  // Copies an address into the boxes named by TakeOverBoxes; the others keep their text. A target
  // has to be a TEdit, since the cast to a reference throws otherwise.
  void TakeAddress(const TAddressRow& Row) override {
    for (const TTakeOver& item : FDesc.TakeOverBoxes) {
      // A part added to TAddressPart needs its own case below, or value is still null when it is
      // dereferenced.
      const std::u16string* value = nullptr;
      switch (item.Part) {
        case TAddressPart::Name:
          value = &Row.Name;
          break;
        case TAddressPart::PostalCode:
          value = &Row.PostalCode;
          break;
        case TAddressPart::Town:
          value = &Row.Town;
          break;
        case TAddressPart::Street:
          value = &Row.Street;
          break;
        case TAddressPart::HouseNumber:
          value = &Row.HouseNumber;
          break;
        case TAddressPart::Phone:
          value = &Row.Phone;
          break;
        case TAddressPart::Fax:
          value = &Row.Fax;
          break;
        case TAddressPart::Email:
          value = &Row.Email;
          break;
        case TAddressPart::Web:
          value = &Row.Web;
          break;
      }
      dynamic_cast<TEdit&>(Box(item.Box)).SetText(*value);
    }
  }

 private:
  TControl& MakeBox(const TBoxRow& Row) {
    TControl* box = nullptr;
    switch (Row.Kind) {
      case TBoxKind::Edit: {
        TEdit& edit = FData->Create<TEdit>(Row.Name);
        edit.SetMaxLength(Row.MaxLength);
        box = &edit;
        break;
      }
      case TBoxKind::Mask: {
        TMaskEdit& mask = FData->Create<TMaskEdit>(Row.Name);
        mask.SetEditMask(Row.Mask);
        box = &mask;
        break;
      }
      case TBoxKind::Memo: {
        TMemo& memo = FData->Create<TMemo>(Row.Name);
        // Returning here skips EnterMovesOn below, which would take the Enter key away from the
        // text.
        return memo;  // Enter breaks its lines
      }
      case TBoxKind::Combo: {
        TComboBox& combo = FData->Create<TComboBox>(Row.Name);
        for (std::u16string_view type : kAddressTypes)
          combo.AddItem(type);
        box = &combo;
        break;
      }
    }
    // Cream marks the box of the key field, whose value has to be unique in the register.
    if (Row.Field == FDesc.KeyField) box->SetColor(clCream);
    EnterMovesOn(*box);
    return *box;
  }

  std::u16string TextOf(const TControl& Box) const {
    if (auto* edit = dynamic_cast<const TEdit*>(&Box)) return edit->Text();
    if (auto* mask = dynamic_cast<const TMaskEdit*>(&Box)) return mask->Text();
    if (auto* memo = dynamic_cast<const TMemo*>(&Box)) return memo->Text();
    if (auto* combo = dynamic_cast<const TComboBox*>(&Box)) return combo->Text();
    return {};
  }

  void ClearBoxes() {
    for (TControl* box : FBoxes) {
      if (auto* edit = dynamic_cast<TEdit*>(box)) edit->SetText(u"");
      if (auto* mask = dynamic_cast<TMaskEdit*>(box)) mask->Clear();
      if (auto* memo = dynamic_cast<TMemo*>(box)) memo->Clear();
      if (auto* combo = dynamic_cast<TComboBox*>(box)) combo->SetText(u"");
    }
  }

  // Stores the boxes as one new row. A rejection at any step returns before ClearBoxes, so the
  // clerk finds the entry as typed and can correct it.
  void Store() {
    const std::u16string name = TextOf(Box(u"Edit1"));
    // Trim only decides whether the name is blank; it is looked up and stored as typed, outer
    // blanks included.
    if (Trim(name).empty()) {
      Say(FDesc.EntryTexts.Required, FDesc.EntryTexts.RequiredCaption);
      return;
    }
    ShowCount();
    TTdbTable& table = Table();
    {
      // The enclosing block releases the lock once the row is posted, and also on the early
      // returns and on an exception. Clearing and recounting afterwards run without it.
      TNameLock lock(table);
      const std::optional<bool> found =
          FindName(table, FDesc.KeyField, name, FDesc.EntryTexts.SearchCaption);
      if (!found) return;
      if (*found) {
        Say(FDesc.EntryTexts.Duplicate, FDesc.EntryTexts.DuplicateCaption);
        return;
      }
      if (FDesc.NumberChecks) {
        const TCheckResult tax = CheckTaxNumberOnEntry(TextOf(Box(u"MaskEdit1")));
        // A faulty tax number leaves the account unchecked, so at most one message comes up per
        // attempt.
        const TCheckResult account =
            tax ? std::nullopt : CheckBankAccountOnEntry(TextOf(Box(u"MaskEdit2")));
        if (tax || account) {
          Say(tax ? *tax : *account, kCheckCaption);
          return;
        }
      }
      table.Insert();
      try {
        // Box i belongs to row i of the description because AddRows added one box per row in that
        // order. Nothing else may be put into FBoxes of this window.
        for (size_t i = 0; i < FBoxes.size(); ++i)
          table.FieldByName(FDesc.EntryRows[i].Field).SetAsString(TextOf(*FBoxes[i]));
        table.Post();
      } catch (...) {
        // After a failed Post the table can still be inserting. It is shared with other windows,
        // so the half-stored row is dropped before the exception travels on; the state test avoids
        // a Cancel with no insert pending.
        if (table.State() == tvl::db::TDataSetState::dsInsert) table.Cancel();
        throw;
      }
    }
    ClearBoxes();
    ShowCount();
    FocusFirstField();
  }

  // The clerk types the entry as the window opens, and the next one after
  // a store or a reset: the keys go to the first box, not to a button.
  void FocusFirstField() { Box(u"Edit1").SetFocus(); }

  void PostalLookup(std::u16string_view Index) {
    // The index name also tells the direction: IRSZ reads the code in Edit2 and fills the town in
    // Edit3, TELEP does the reverse.
    const bool byCode = Index == u"IRSZ";
    auto& from = dynamic_cast<TEdit&>(Box(byCode ? u"Edit2" : u"Edit3"));
    auto& to = dynamic_cast<TEdit&>(Box(byCode ? u"Edit3" : u"Edit2"));
    const std::optional<TPostalRow> row = LookUpPostal(Index, from.Text());
    if (!row) return;
    to.SetText(byCode ? row->Town : row->Code);
    // Area code 1 gives "(1) - ", the form HoldsNoNumber recognises, so a later look-up can
    // replace the prefix while a typed number stays. Change the two together.
    const std::u16string prefix = u"(" + row->AreaCode + u") - ";
    for (std::u16string_view name : {u"Edit6", u"Edit7"}) {
      auto& phone = dynamic_cast<TEdit&>(Box(name));
      if (HoldsNoNumber(phone.Text())) phone.SetText(prefix);
    }
  }
};

// The modification window: the register's rows bound to its table, a
// navigator that first runs the window's checks, and the rename button.
class TModifyForm : public TRegisterForm {
 public:
  explicit TModifyForm(const TRegisterDesc& Desc)
      : TRegisterForm(Desc, Desc.Modify.ClassName, Desc.Modify.Caption,
                      kTopHeight + BoundHeight(Desc.BoundRows)) {
    // Side buttons stand 40 apart: two of them, at 8 and 48, leave left at 88 and put the count at
    // 96.
    int left = 8;
    for (const TSideButton& side : Desc.SideButtons) {
      // The captured side refers to the element in the description's own list, not to the loop, so
      // it stays valid as long as the description does.
      AddButton(side.Name, side.Caption, side.Hint, left, true).OnClick =
          [this, &side](TComponent&) { OpenSide(side.ClassName); };
      left += 40;
    }
    AddCount(left + 8, u"Tárolt rekordok száma");
    FNavigator = &FTop->Create<TDBNavigator>(u"DBNavigator1");
    FNavigator->SetBounds(8, 44, 300, 28);
    FNavigator->SetDataSource(DataModule2()->dsr(Desc.Table));
    using B = TNavigateBtn;
    // No insert or delete button: new rows come from the entry window with its duplicate check,
    // and removal belongs to the deletion window with its question.
    FNavigator->SetVisibleButtons(TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast,
                                             B::nbPost, B::nbCancel, B::nbRefresh});
    SetNavigatorHints(*FNavigator);
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) { BeforeAction(Button); };
    // Fills FBoxes, so the Box calls below have to come after it.
    AddBoundRows(*FData, Desc.BoundRows, false, DataModule2()->dsr(Desc.Table), FBoxes);
    // With NumberChecks set, the tax number has to be bound to DBEdit2 and the bank account to
    // DBEdit3; BeforeAction reads them under the same names.
    if (Desc.NumberChecks) {
      Arm(Box(u"DBEdit2"), FTaxArmed);
      Arm(Box(u"DBEdit3"), FAccountArmed);
    }
    if (Desc.BoundLookups != TLookups::None) {
      const bool onEnter = Desc.BoundLookups == TLookups::EnterAndLeave;
      // Unlike in the entry window, the names of these two boxes come from the description, so the
      // handlers capture the box itself.
      TControl& code = Box(Desc.BoundCodeBox);
      TControl& town = Box(Desc.BoundTownBox);
      code.OnExit = [this, &code](TComponent&) { RowLookup(u"IRSZ", code); };
      town.OnExit = [this, &town](TComponent&) { RowLookup(u"TELEP", town); };
      if (onEnter) {
        code.OnEnter = code.OnExit;
        town.OnEnter = town.OnExit;
      }
    }
    OnShow = [this](TComponent&) {
      // Clears marks left from an earlier showing, so that a number nobody touched this time is
      // not checked.
      FTaxArmed = FAccountArmed = false;
      if (FDesc.RefreshOnShow)
        ShowCount();
      else
        WriteCount();
    };
    OnClose = [this](TComponent&, TCloseAction&) { StorePending(); };
  }

 private:
  // A change typed or looked up and left neither posted nor cancelled is
  // stored as the window closes, as the table's next look-up would store
  // it: left pending, it kept the row locked against the other
  // workstations long after the window was gone, and was then stored at
  // whatever moment the table was next touched. A failed store keeps the
  // window open with the change.
  void StorePending() { Table().CheckBrowseMode(); }

  // A click (the focus arriving) or a typed change arms the box's check.
  void Arm(TControl& Box, bool& Flag) {
    auto& edit = dynamic_cast<TDBEdit&>(Box);
    edit.OnEnter = [&Flag](TComponent&) { Flag = true; };
    // The text can also change when the table moves to another row. The focus test keeps that from
    // arming the check while the clerk is elsewhere.
    edit.OnChange = [&Flag, &edit](TComponent&) {
      if (edit.Focused()) Flag = true;
    };
  }

  void OpenSide(std::u16string_view ClassName) {
    // An empty register has no current row for a side window such as the rename window to work on.
    if (Table().IsEmpty()) {
      Say(FDesc.EmptyNotice, u"Figyelem:");
      FLabel2->SetCaption(u"0");
      return;
    }
    Forms().Form(ClassName).ShowModal();
  }

  void BeforeAction(TNavigateBtn Button) {
    // The mark is cleared before the check, so a fault is reported once and not again until the
    // box is entered or changed. The message does not stop the navigator; in this method an empty
    // table does.
    if (FTaxArmed) {
      FTaxArmed = false;
      if (TCheckResult fault = CheckTaxNumberOnEdit(dynamic_cast<TEdit&>(Box(u"DBEdit2")).Text()))
        Say(*fault, kCheckCaption);
    }
    if (FAccountArmed) {
      FAccountArmed = false;
      if (TCheckResult fault = CheckBankAccountOnEdit(dynamic_cast<TEdit&>(Box(u"DBEdit3")).Text()))
        Say(*fault, kCheckCaption);
    }
    TTdbTable& table = Table();
    if (table.IsEmpty()) {
      FLabel2->SetCaption(u"0");
      Say(FDesc.EmptyNotice, u"Figyelem:");
      table.Cancel();
      // Leaves the handler by an exception, so the navigator does not carry out its action.
      tvl::db::Abort();
    }
    if (Button == TNavigateBtn::nbRefresh) ShowCount();
  }

  void RowLookup(std::u16string_view Index, TControl& From) {
    const std::optional<TPostalRow> row = LookUpPostal(Index, dynamic_cast<TEdit&>(From).Text());
    if (!row) return;
    TTdbTable& table = Table();
    // A field can be written only in edit or insert state. A row already being edited stays so,
    // with its earlier changes. Nothing is posted here: the change waits for the navigator or for
    // StorePending.
    if (table.State() == tvl::db::TDataSetState::dsBrowse) table.Edit();
    // Both fields are written whichever one was searched, so code and town match the postal row.
    // Phone and fax are left alone, unlike in the entry window.
    table.FieldByName(u"IRSZ").SetAsString(row->Code);
    table.FieldByName(u"TELEP").SetAsString(row->Town);
  }

  TDBNavigator* FNavigator = nullptr;
  bool FTaxArmed = false;
  bool FAccountArmed = false;
};

// The deletion window: read-only boxes and a navigator with delete.
class TDeleteForm : public TRegisterForm {
 public:
  explicit TDeleteForm(const TRegisterDesc& Desc)
      : TRegisterForm(Desc, Desc.Delete.ClassName, Desc.Delete.Caption,
                      kTopHeight + BoundHeight(Desc.BoundRows)) {
    AddCount(8, u"Tárolt rekordok száma");
    FNavigator = &FTop->Create<TDBNavigator>(u"DBNavigator1");
    FNavigator->SetBounds(8, 44, 260, 28);
    FNavigator->SetDataSource(DataModule2()->dsr(Desc.Table));
    using B = TNavigateBtn;
    FNavigator->SetVisibleButtons(
        TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbDelete, B::nbRefresh});
    SetNavigatorHints(*FNavigator);
    // The confirmation is the register's own question, not the navigator's.
    FNavigator->SetConfirmDelete(false);
    // A delete first refreshes the row and the count, since another workstation may have changed
    // the table. It is then stopped by an empty table, by a row that is no longer the one shown,
    // or by a refused confirmation.
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button == TNavigateBtn::nbRefresh) ShowCount();
      if (Button != TNavigateBtn::nbDelete) return;
      const bool kept = RefreshKeepsRow(Table(), FDesc.KeyField);
      WriteCount();
      if (Table().IsEmpty()) {
        Say(FDesc.EmptyNotice, u"Figyelem:");
        tvl::db::Abort();
      }
      // The row shown is gone: the window now shows another, which the
      // clerk did not choose to delete.
      if (!kept) tvl::db::Abort();
      // Unless the data module's delete event asks, the window does.
      if (!Table().BeforeDelete &&
          Application().MessageBox(u"Biztosan törölhető ?", u"Törlés jóváhagyás:", MB_YESNO) !=
              IDYES)
        tvl::db::Abort();
    };
    // BeforeAction counted while the row was still there, so the label is written again after the
    // deletion.
    FNavigator->OnClick = [this](TComponent&, TNavigateBtn Button) {
      if (Button == TNavigateBtn::nbDelete) WriteCount();
    };
    AddBoundRows(*FData, Desc.BoundRows, true, DataModule2()->dsr(Desc.Table), FBoxes);
    OnShow = [this](TComponent&) {
      if (FDesc.RefreshOnShow)
        ShowCount();
      else
        WriteCount();
    };
  }

 private:
  TDBNavigator* FNavigator = nullptr;
};

// The rename window: a new name for the current row, unique in the register.
class TRenameForm : public TRegisterForm {
 public:
  explicit TRenameForm(const TRegisterDesc& Desc)
      : TRegisterForm(Desc, Desc.Rename.ClassName, Desc.Rename.Caption, kTopHeight + 48) {
    AddButton(u"BitBtn2", u"Beállít", u"Név módosítása a megadottra !", 8).OnClick =
        [this](TComponent&) { Rename(); };
    // Goes back to the stored name, not to an empty box.
    AddButton(u"BitBtn3", u"Alaphelyzet", u"Megadott név elvetése !", 124).OnClick =
        [this](TComponent&) { FEdit1->SetText(FOldName); };
    TLabel& label = FData->Create<TLabel>(u"Label1");
    label.SetCaption(Desc.KeyCaption);
    label.SetBounds(8, 11, 130, 18);
    FEdit1 = &FData->Create<TEdit>(u"Edit1");
    FEdit1->SetMaxLength(Desc.KeyLength);
    FEdit1->SetBounds(140, 8, 320, 24);
    EnterMovesOn(*FEdit1);
    // The window offers no choice of row: it takes the name of the row the table stands on when it
    // is shown.
    OnShow = [this](TComponent&) {
      FOldName = Table().FieldByName(FDesc.KeyField).AsString();
      FEdit1->SetText(FOldName);
    };
  }

 private:
  void Rename() {
    const std::u16string name = FEdit1->Text();
    const TRenameTexts& texts = FDesc.RenameTexts;
    if (Trim(name).empty()) {
      Say(texts.Required, texts.RequiredCaption);
      return;
    }
    TTdbTable& table = Table();
    // Held until the method returns, so a name found free cannot be taken at another workstation
    // before Post.
    TNameLock lock(table);
    const std::optional<bool> found = FindName(table, FDesc.KeyField, name, texts.SearchCaption);
    if (!found) return;
    // The old name given back unchanged finds its own row and so counts as a duplicate.
    if (*found) {
      Say(texts.Duplicate, texts.DuplicateCaption);
      // The hit left the table on the row that already bears the name. Looking up the old name
      // leads back, or a second attempt would rename that other row.
      FindName(table, FDesc.KeyField, FOldName, texts.SearchCaption);
      return;
    }
    // Edit works on the row the table stands on, so the look-up that found nothing is relied on to
    // have left it there.
    table.Edit();
    try {
      table.FieldByName(FDesc.KeyField).SetAsString(name);
      table.Post();
    } catch (...) {
      if (table.State() == tvl::db::TDataSetState::dsEdit) table.Cancel();
      throw;
    }
    // From here on "Alaphelyzet" restores the name just stored.
    FOldName = name;
  }

  TEdit* FEdit1 = nullptr;
  std::u16string FOldName;
};

// The address book's type window.
class TTypeForm : public TRegisterForm {
 public:
  // The type is not the register's key, so it is stored without the lock and the look-up that a
  // rename needs, and a blank one is not refused here.
  TTypeForm()
      : TRegisterForm(AddressBookDesc(), u"TForm233", u" Típus módosítása:", kTopHeight + 48) {
    AddButton(u"BitBtn2", u"Beállít", u"Típus módosítása a megadottra !", 8).OnClick =
        [this](TComponent&) {
          const std::u16string type = FComboBox1->Text();
          TTdbTable& table = Table();
          table.Edit();
          try {
            table.FieldByName(u"TIP").SetAsString(type);
            table.Post();
          } catch (...) {
            if (table.State() == tvl::db::TDataSetState::dsEdit) table.Cancel();
            throw;
          }
          FOldType = type;
        };
    AddButton(u"BitBtn3", u"Alaphelyzet", u"Megadott típus elvetése !", 124).OnClick =
        [this](TComponent&) { FComboBox1->SetText(FOldType); };
    TLabel& label = FData->Create<TLabel>(u"Label1");
    label.SetCaption(u"Típus");
    label.SetBounds(8, 11, 130, 18);
    FComboBox1 = &FData->Create<TComboBox>(u"ComboBox1");
    for (std::u16string_view type : kAddressTypes)
      FComboBox1->AddItem(type);
    FComboBox1->SetBounds(140, 8, 200, 24);
    EnterMovesOn(*FComboBox1);
    OnShow = [this](TComponent&) {
      FOldType = Table().FieldByName(u"TIP").AsString();
      FComboBox1->SetText(FOldType);
    };
  }

 private:
  TComboBox* FComboBox1 = nullptr;
  std::u16string FOldType;
};

}  // namespace

// The Make functions build a new window at each call and hand back a reference to it; the
// description passed in must outlive that window.
TForm& MakeEntryForm(const TRegisterDesc& Desc) {
  return Application().CreateForm<TEntryForm>(Desc);
}
TForm& MakeModifyForm(const TRegisterDesc& Desc) {
  return Application().CreateForm<TModifyForm>(Desc);
}
TForm& MakeDeleteForm(const TRegisterDesc& Desc) {
  return Application().CreateForm<TDeleteForm>(Desc);
}
TForm& MakeRenameForm(const TRegisterDesc& Desc) {
  return Application().CreateForm<TRenameForm>(Desc);
}
TForm& MakeTypeForm() {
  return Application().CreateForm<TTypeForm>();
}

}  // namespace tvl::app::partners
