/*
 * Shows stored results one header at a time with their items, and deletes a whole result from the
 * navigator. The header table's own data source feeds the navigator and the header fields, while
 * the grid reads its items through FShown, which lives from OnShow to OnClose. A button press
 * passes through BeforeAction first. There a refresh rereads the tables and the counts, and a
 * delete is either marked as declined or carried out by DeleteResult.
 */
#include "app/service/ResultDeletion.h"

#include <string>

#include "app/service/ResultKinds.h"
#include "app/service/ResultParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

class TResultDeleteForm : public TForm, public ICountLabels {
 public:
  explicit TResultDeleteForm(const TResultKind& Kind)
      : TForm(TFormRegistry::InstanceName(Kind.DeleteClass)),
        FKind(Kind),
        FShown(Kind, DataModule2()->dsr(Kind.Header)) {
    SetCaption(Kind.DeleteCaption);
    SetClientSize(640, 520);
    tvl::db::TDataSource* headers = DataModule2()->dsr(Kind.Header);
    FNavigator = &Create<TDBNavigator>(u"DBNavigator1");
    FNavigator->SetBounds(8, 8, 200, 30);
    FNavigator->SetDataSource(headers);
    using B = TNavigateBtn;
    // No insert, edit or post button is offered, so the navigator can only browse, refresh and
    // delete here.
    FNavigator->SetVisibleButtons(
        TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbDelete, B::nbRefresh});
    SetNavigatorHints(*FNavigator);
    // BeforeAction asks the question itself; with the navigator's own confirmation on, a declined
    // deletion would be asked about twice.
    FNavigator->SetConfirmDelete(false);
    FNavigator->BeforeAction = [this](TComponent&, TNavigateBtn Button) { BeforeAction(Button); };

    TButton& close = Create<TBitBtn>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetBounds(540, 8, 92, 30);
    close.OnClick = [this](TComponent&) { Close(); };
    PlaceLabel(*this, u"Label1", u"Tárolt rekordok száma", 230, 14, 160);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 394, 14, 60);

    PlaceHeaderControls(*this, Kind, headers, true);

    TGroupBox& group = Create<TGroupBox>(u"GroupBox1");
    group.SetCaption(u" Tételek ");
    group.SetBounds(8, 290, 624, 222);
    PlaceLabel(group, u"Label11", u"Tételek száma:", 12, 24, 120);
    FLabel12 = &PlaceLabel(group, u"Label12", u"0", 136, 24, 60);
    TDBGrid& grid = group.Create<TDBGrid>(u"DBGrid1");
    grid.SetReadOnly(true);
    grid.SetBounds(12, 50, 600, 162);
    grid.SetDataSource(FShown.Source());
    grid.AddColumn(u"MUVELET", Kind.OperationLabel, 280);
    grid.AddColumn(u"MUVEREDM", u"Művelet eredménye", 200);
    if (Kind.Graded) grid.AddColumn(u"OSZT", u"Osztályzat", 80, TAlignment::taCenter);
    grid.SetHint(InspectionResults().GridHint);

    OnShow = [this](TComponent&) {
      FShown.Open();
      ShowCounts();
    };
    OnClose = [this](TComponent&, TCloseAction&) { FShown.Close(); };
  }

  // Labels are matched by their component names; a name other than these two is ignored.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
    if (LabelName == u"Label12") FLabel12->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  TTdbTable& Header() { return DataModule2()->tbl(FKind.Header); }
  TTdbTable& Items() { return DataModule2()->tbl(FKind.Items); }
  // A reference into the form registry's flags for this delete window, so assigning to it changes
  // the flag the data module reads.
  uint8_t& DeclinedFlag() { return Forms().Flags(FKind.DeleteClass).v_no; }

  void ShowCounts() {
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(Header())));
    FLabel12->SetCaption(tvl::db::IntToStr(TrueRecordCount(Items())));
  }

  void BeforeAction(TNavigateBtn Button) {
    // Lowered on every button, so that a No to an earlier deletion cannot refuse a later one.
    DeclinedFlag() = 0;
    if (Button == TNavigateBtn::nbRefresh) {
      Header().Refresh();
      Items().Refresh();
      // The grid has its own view of the items, so refreshing the item table alone would leave old
      // rows on the screen.
      FShown.Reread();
      ShowCounts();
      return;
    }
    if (Button != TNavigateBtn::nbDelete) return;
    Header().Refresh();
    Items().Refresh();
    if (!AskYes(u"Biztosan törli az adatokat ?", u"Figyelem:")) {
      // The navigator's deletion that follows is refused by the data module.
      DeclinedFlag() = 1;
      return;
    }
    DeleteResult();
    // Done here: the navigator's own deletion must not follow.
    tvl::db::Abort();
  }

  // The items and then the header, in one transaction: when the header
  // cannot be had or deleted, its items stay.
  void DeleteResult() {
    TTdbTable& header = Header();
    TTdbTable& items = Items();
    TResultTransaction transaction({&items, &header});
    if (!items.IsEmpty()) {
      // The header's record lock before any item goes.
      header.Edit();
      items.First();
      // Each deletion shortens the set, so the loop needs no Next: three items take three passes
      // and the fourth test ends it.
      while (!items.IsEmpty())
        items.Delete();
      // The edit changed no field and served only for its lock; it is given up before the header
      // is deleted. A header without items skips the edit and goes straight to Delete.
      header.Cancel();
    }
    header.Delete();
    // Reached only when every deletion succeeded; an exception on the way leaves the function
    // without a commit.
    transaction.Commit();
  }

  const TResultKind& FKind;
  TItemsByNumber FShown;  // the grid's items
  TDBNavigator* FNavigator = nullptr;
  TLabel* FLabel2 = nullptr;
  TLabel* FLabel12 = nullptr;
};

}  // namespace

TForm& MakeResultDeleteForm(const TResultKind& Kind) {
  return Application().CreateForm<TResultDeleteForm>(Kind);
}

}  // namespace tvl::app::service
