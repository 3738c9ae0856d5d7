#include "app/shell/TableEvents.h"

#include <array>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace tvl::app {

namespace {

using tdb::components::TTdbTable;
using tvl::db::EDatabaseError;
using tvl::db::TDataAction;
using tvl::db::TDataSet;
using namespace tvl::ui;

constexpr std::u16string_view kConfirmCaption = u"Törlés jóváhagyás:";

struct TLookupTable {
  std::u16string_view Table;
  std::u16string_view Form;
};

constexpr TLookupTable kLookupTables[] = {
    {u"T_Mtip", u"TForm3"},      {u"T_Epforma", u"TForm4"},    {u"T_Mothaz", u"TForm5"},
    {u"T_Ftip", u"TForm6"},      {u"T_Ftekrendsz", u"TForm7"}, {u"T_Atekrendsz", u"TForm8"},
    {u"T_Ktip", u"TForm9"},      {u"T_Indmod", u"TForm10"},    {u"T_Karbmuv", u"TForm11"},
    {u"T_Vizsgmuv", u"TForm12"},
};

bool Ask(std::u16string_view Text, std::u16string_view Caption) {
  return Application().MessageBox(Text, Caption, MB_YESNO) == IDYES;
}

void ConfirmDelete(TDataSet&) {
  if (!Ask(u"Biztosan törölhető ?", kConfirmCaption)) tvl::db::Abort();
}

// The first of Names that is showing (Active: on top); empty for none.
template <size_t N>
std::u16string_view FirstOf(const std::array<std::u16string_view, N>& Names, bool Active) {
  for (std::u16string_view name : Names)
    if (Active ? Forms().Active(name) : Forms().Showing(name)) return name;
  return {};
}

// What the refusal of an edit tells the windows that walk many rows.
struct TBatchWindow {
  std::u16string_view Form;
  bool Message;
};

constexpr TBatchWindow kBatchWindows[] = {
    {u"TForm154", true},  {u"TForm116", true}, {u"TForm115", true}, {u"TForm137", true},
    {u"TForm138", false}, {u"TForm142", true}, {u"TForm143", true},
};

}  // namespace

TDetachedCoils::TDetachedCoils() {
  DataModule2()->tbl(u"Motor_Allr_tek").SetMasterSource(nullptr);
  DataModule2()->tbl(u"Motor_Fr_Tek").SetMasterSource(nullptr);
  // Last: nothing after it can fail and leave the controls off.
  DataModule2()->tbl(u"Motor").DisableControls();
}

TDetachedCoils::~TDetachedCoils() {
  TDataModule2& data = *DataModule2();
  try {
    data.tbl(u"Motor").EnableControls();
  } catch (...) {
    // A control that cannot show the motor shows it at its next move.
  }
  for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
    try {
      data.tbl(name).SetMasterSource(data.dsr(u"Motor"));
      data.tbl(name).Refresh();
    } catch (...) {
      // A failing refresh leaves the link in place; the next read reports it.
    }
  }
}

int32_t TrueRecordCount(TTdbTable& Table) {
  const int32_t count = Table.RecordCount();
  // A walk would end a pending edit; only a browsing table is walked.
  if (count >= 0 || Table.State() != tvl::db::TDataSetState::dsBrowse) return count;
  // The walk is no move of the user's: no handler and no link hears it.
  auto before = std::move(Table.BeforeScroll);
  auto after = std::move(Table.AfterScroll);
  Table.BeforeScroll = nullptr;
  Table.AfterScroll = nullptr;
  Table.DisableControls();
  int32_t walked = 0;
  try {
    const tvl::db::TBookmark mark = Table.GetBookmark();
    for (Table.First(); !Table.Eof(); Table.Next())
      ++walked;
    if (!mark.empty()) Table.GotoBookmark(mark);
  } catch (...) {
    Table.EnableControls();
    Table.BeforeScroll = std::move(before);
    Table.AfterScroll = std::move(after);
    throw;
  }
  Table.EnableControls();
  Table.BeforeScroll = std::move(before);
  Table.AfterScroll = std::move(after);
  return walked;
}

namespace {
// The head of the data module's list of live guards; none without a data
// module.
TAllRowsShown** InnermostGuard() {
  TDataModule2* data = DataModule2();
  return data != nullptr ? &data->InnermostRowsGuard() : nullptr;
}
}  // namespace

TAllRowsShown::TAllRowsShown(TTdbTable& Table) : FTable(Table), FFiltered(Table.Filtered()) {
  if (!FFiltered) return;
  if (!FTable.IsEmpty()) FMark = FTable.GetBookmark();
  FTable.SetFiltered(false);
  if (TAllRowsShown** innermost = InnermostGuard()) {
    FOuter = *innermost;
    *innermost = this;
  }
}

void FilterSetByClerk(TTdbTable& Table) {
  TAllRowsShown** innermost = InnermostGuard();
  for (TAllRowsShown* guard = innermost != nullptr ? *innermost : nullptr; guard != nullptr;
       guard = guard->FOuter)
    if (&guard->FTable == &Table) guard->FFiltered = false;
}

TAllRowsShown::~TAllRowsShown() {
  for (TAllRowsShown** link = InnermostGuard(); link != nullptr && *link != nullptr;
       link = &(*link)->FOuter)
    if (*link == this) {
      *link = FOuter;
      break;
    }
  if (!FFiltered) return;
  try {
    // A write left pending by a failure is given up first, as the failure
    // that ends the write reports it.
    if (FTable.State() == tvl::db::TDataSetState::dsEdit ||
        FTable.State() == tvl::db::TDataSetState::dsInsert)
      FTable.Cancel();
    FTable.SetFiltered(true);
    if (!FMark.empty() && FTable.BookmarkValid(FMark)) FTable.GotoBookmark(FMark);
  } catch (...) {
    // Destructors never raise; the failure that ended the work is reported.
  }
}

bool FindKeyInAllRows(TTdbTable& Table, const std::u16string& Key) {
  TAllRowsShown all(Table);
  return Table.FindKey({tvl::db::TVariant(Key)});
}

TKeyedRow::TKeyedRow(TTdbTable& Table, const std::function<bool()>& Find) {
  FFound = Find();
  if (FFound || !Table.Filtered()) return;
  FAll.emplace(Table);
  FFound = Find();
}

TKeyedRow::TKeyedRow(TTdbTable& Table, const std::u16string& Key)
    : TKeyedRow(Table, [&] { return Table.FindKey({tvl::db::TVariant(Key)}); }) {}

TTableEvents::TTableEvents(TDataModule2& Data) : FData(Data) {
  for (const TLookupTable& item : kLookupTables) {
    TTdbTable& table = T(item.Table);
    auto count = [this, item](TDataSet&) { CountInto(item.Table, item.Form, u"Label2"); };
    table.AfterPost = count;
    table.AfterDelete = count;
    table.AfterScroll = count;
    table.BeforeDelete = ConfirmDelete;
  }
  for (std::u16string_view name : {u"Szall", u"T_Gyarto", u"Cimtar"})
    T(name).BeforeDelete = ConfirmDelete;
  T(u"Szall").AfterDelete = [this](TDataSet&) { CountInto(u"Szall", u"TForm31", u"Label2"); };
  T(u"T_Gyarto").AfterDelete = [this](TDataSet&) { CountInto(u"T_Gyarto", u"TForm36", u"Label2"); };
  T(u"Cimtar").AfterDelete = [this](TDataSet&) {
    if (Forms().Showing(u"TForm234")) CountInto(u"Cimtar", u"TForm234", u"Label2");
  };
  BindMotor();
  BindCoils(u"Motor_Allr_tek", u"Label78");
  BindCoils(u"Motor_Fr_Tek", u"Label100");
  T(u"Szamla").AfterScroll = [this](TDataSet&) {
    if (Forms().Active(u"TForm148")) FilterInvoiceItems();
    if (FData.v_qr150 == 1) FilterInvoiceItems();
  };
  BindResults(u"Bevizsg", u"Bevizsg_tet", u"TForm159", u"TForm162", u"TForm163", u"TForm166");
  BindResults(u"Karbant", u"Karbant_tet", u"TForm120", u"TForm123", u"TForm124", u"TForm127");
  FData.ForEachTable([this](TTdbTable& table) { BindLockQuestions(table); });
}

TTdbTable& TTableEvents::T(std::u16string_view Name) {
  return FData.tbl(Name);
}

void TTableEvents::CountInto(std::u16string_view Table, std::u16string_view Form,
                             std::u16string_view LabelName) {
  if (auto* labels = Forms().Coupling<ICountLabels>(Form))
    labels->SetCountLabel(LabelName, TrueRecordCount(T(Table)));
}

void TTableEvents::ShowAsStored(TTdbTable& Table) {
  // The row may be gone: another workstation deleted it, and the row the
  // clerk would delete next must be one that is there.
  try {
    Table.Refresh();
  } catch (const EDatabaseError&) {
    // The table shows what it showed; the next move reads it again.
    return;
  }
  if (!Forms().Showing(u"TForm15")) return;
  if (&Table == &T(u"Motor_Allr_tek")) CountInto(u"Motor_Allr_tek", u"TForm15", u"Label78");
  if (&Table == &T(u"Motor_Fr_Tek")) CountInto(u"Motor_Fr_Tek", u"TForm15", u"Label100");
}

void TTableEvents::FilterInvoiceItems() {
  TTdbTable& invoices = T(u"Szamla");
  const std::u16string filter = u"SZALL=" + q(invoices.FieldByName(u"SZALL").AsString()) +
                                u" and SZLASZ=" + q(invoices.FieldByName(u"SZLASZ").AsString());
  for (std::u16string_view name : {u"Szamla_Tet", u"Szamla_Tet_Mtars"}) {
    TTdbTable& items = T(name);
    items.SetFilterText(filter);
    items.SetFiltered(true);
  }
}

void TTableEvents::BindMotor() {
  TTdbTable& motor = T(u"Motor");
  motor.BeforeDelete = [this](TDataSet&) {
    if (Forms().Showing(u"TForm143")) return;
    if (!Ask(u"Biztosan törölhető ?", kConfirmCaption)) tvl::db::Abort();
    TBusyCursor busy;
    // The coils and the motor go together or not at all: the transaction
    // ends after the motor's delete, or is rolled back when it is refused.
    comp::TTdbDatabase& db = FData.TdbDatabase1();
    const bool own = !db.InTransaction();
    if (own) db.StartTransaction();
    FCascading = own;
    try {
      for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
        TTdbTable& coils = T(name);
        coils.First();
        while (!coils.Eof())
          coils.Delete();
      }
    } catch (...) {
      // A refused coil delete may have rolled back already.
      if (FCascading) {
        FCascading = false;
        db.Rollback();
        T(u"Motor_Allr_tek").Refresh();
        T(u"Motor_Fr_Tek").Refresh();
      }
      throw;
    }
  };
  motor.AfterDelete = [this](TDataSet&) {
    if (FCascading) {
      FCascading = false;
      FData.TdbDatabase1().Commit();
    }
    CountInto(u"Motor", u"TForm14", u"Label2");
  };
  motor.BeforePost = [](TDataSet&) {
    // A flag counts only while its window is open: one left behind by a
    // closed window blocks nothing.
    for (std::u16string_view form : {u"TForm155", u"TForm117"})
      if (Forms().Showing(form) && Forms().Flags(form).v_hiba == 1) tvl::db::Abort();
  };
}

void TTableEvents::BindCoils(std::u16string_view Table, std::u16string_view CountLabel) {
  TTdbTable& coils = T(Table);
  coils.BeforeDelete = [](TDataSet&) {
    if (!Forms().Showing(u"TForm15") || Forms().Showing(u"TForm143")) return;
    if (!Ask(u"Biztosan törölhető (a tekercs adatok nem visszaállíthatók) ?", kConfirmCaption))
      tvl::db::Abort();
  };
  coils.BeforeEdit = [this, Table](TDataSet&) {
    if (!Forms().Showing(u"TForm15")) return;
    // Re-reading the motor re-reads its coils; the row being edited stays
    // the current one.
    TTdbTable& own = T(Table);
    const tvl::db::TBookmark mark = own.GetBookmark();
    T(u"Motor").Refresh();
    if (!mark.empty() && own.BookmarkValid(mark)) own.GotoBookmark(mark);
    CountInto(u"Motor", u"TForm15", u"Label2");
  };
  coils.BeforePost = [this, Table](TDataSet&) {
    if (!Forms().Active(u"TForm15")) return;
    // The master row's number as stored: trimming would unlink the coils
    // of a number with blanks.
    T(Table).FieldByName(u"NYSZAM").SetAsString(T(u"Motor").FieldByName(u"NYSZAM").AsString());
  };
  auto countShown = [this, Table, CountLabel](TDataSet&) {
    if (Forms().Showing(u"TForm15")) CountInto(Table, u"TForm15", CountLabel);
  };
  coils.AfterPost = countShown;
  coils.AfterDelete = countShown;
  coils.AfterScroll = [this, Table, CountLabel](TDataSet&) {
    const std::u16string_view form =
        FirstOf(std::array<std::u16string_view, 3>{u"TForm14", u"TForm15", u"TForm74"}, true);
    if (!form.empty()) CountInto(Table, form, CountLabel);
  };
}

void TTableEvents::BindResults(std::u16string_view Master, std::u16string_view Items,
                               std::u16string_view ModifyForm, std::u16string_view DeleteForm,
                               std::u16string_view ViewForm, std::u16string_view GridForm) {
  TTdbTable& master = T(Master);
  master.BeforePost = [ModifyForm](TDataSet&) {
    uint8_t& flag = Forms().Flags(ModifyForm).v_hiba;
    if (flag != 1) return;
    flag = 0;
    tvl::db::Abort();
  };
  master.BeforeDelete = [DeleteForm](TDataSet&) {
    uint8_t& flag = Forms().Flags(DeleteForm).v_no;
    if (flag != 1) return;
    flag = 0;
    tvl::db::Abort();
  };
  master.AfterDelete = [this, Master, DeleteForm](TDataSet&) {
    CountInto(Master, DeleteForm, u"Label2");
  };
  TTdbTable& items = T(Items);
  items.AfterDelete = [this, Items, ModifyForm, DeleteForm](TDataSet&) {
    const std::u16string_view form =
        FirstOf(std::array<std::u16string_view, 2>{ModifyForm, DeleteForm}, false);
    if (!form.empty()) CountInto(Items, form, u"Label12");
  };
  items.AfterPost = [this, Items, ModifyForm](TDataSet&) {
    if (Forms().Showing(ModifyForm)) CountInto(Items, ModifyForm, u"Label12");
  };
  items.AfterScroll = [this, Items, ModifyForm, DeleteForm, ViewForm, GridForm](TDataSet&) {
    const std::u16string_view form = FirstOf(
        std::array<std::u16string_view, 4>{ModifyForm, DeleteForm, ViewForm, GridForm}, false);
    if (!form.empty()) CountInto(Items, form, u"Label12");
  };
}

void TTableEvents::BindLockQuestions(TTdbTable& Table) {
  Table.OnDeleteError = [this, &Table](TDataSet&, EDatabaseError&, TDataAction& Action) {
    if (Ask(u"Adatrekord nem törölhető (másik felhasználó zárolta) ! Megpróbáljuk újra ?",
            u"Figyelem:")) {
      Action = TDataAction::daRetry;
      return;
    }
    Screen().SetCursor(TCursor::crDefault);
    if (FCascading) {
      // The motor stays: so do its coils.
      FCascading = false;
      FData.TdbDatabase1().Rollback();
      T(u"Motor_Allr_tek").Refresh();
      T(u"Motor_Fr_Tek").Refresh();
    } else {
      ShowAsStored(Table);
    }
    Action = TDataAction::daAbort;
  };
  Table.OnEditError = [](TDataSet&, EDatabaseError&, TDataAction& Action) {
    if (Ask(u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?",
            u"Figyelem:")) {
      Action = TDataAction::daRetry;
      return;
    }
    for (const TBatchWindow& batch : kBatchWindows) {
      if (!Forms().Showing(batch.Form)) continue;
      Screen().SetCursor(TCursor::crDefault);
      if (batch.Message)
        Application().MessageBox(
            u"Az eljárás nem, vagy csak részben hajtódott végre (hajtsa végre újra) !", u"Figyelem",
            MB_OK);
    }
    Action = TDataAction::daAbort;
  };
  Table.OnPostError = [this](TDataSet&, EDatabaseError&, TDataAction& Action) {
    if (AskWriteAgain()) {
      Action = TDataAction::daRetry;
      return;
    }
    if (Forms().Showing(u"TForm120")) {
      T(u"Karbant_tet").Cancel();
      Screen().SetCursor(TCursor::crDefault);
    }
    if (Forms().Showing(u"TForm159")) {
      T(u"Bevizsg_tet").Cancel();
      Screen().SetCursor(TCursor::crDefault);
    }
    Action = TDataAction::daAbort;
  };
}

bool AskWriteAgain() {
  return Ask(
      u"Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk "
      u"újra ?",
      u"Figyelem:");
}

void LockForStore(tdb::components::TTdbTable& Table) {
  for (;;) {
    try {
      Table.LockTable(tdb::components::TTdbLockType::tltTotalLock);
      return;
    } catch (const tvl::db::EDatabaseError&) {
      // Another workstation keeps the table.
    }
    if (!AskWriteAgain()) tvl::db::Abort();
  }
}

}  // namespace tvl::app
