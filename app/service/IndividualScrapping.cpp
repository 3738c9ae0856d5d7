#include "app/service/IndividualScrapping.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/IndividualPages.h"
#include "app/service/ScrapCommon.h"
#include "app/shell/DataModule.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

class TIndividualScrapForm : public TForm {
 public:
  TIndividualScrapForm() : TForm(u"Form138") {
    SetCaption(u" Selejtezési eljárás - Egyedi:");
    SetClientSize(980, 620);
    TDataModule2* data = DataModule2();
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 980, 64);
    TDBNavigator& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetDataSource(data ? data->dsr(u"Motor") : nullptr);
    navigator.SetVisibleButtons(
        {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast});
    navigator.SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                        u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !"});
    navigator.SetBounds(8, 16, 140, 30);
    TButton& scrap = top.Create<TBitBtn>(u"BitBtn2");
    scrap.SetCaption(u"Selejtezés");
    scrap.SetHint(u"Motor adatok megjelölése selejtezettként !");
    scrap.SetBounds(160, 16, 110, 30);
    scrap.OnClick = [this](TComponent&) { ScrapClick(); };
    TLabel& stored = top.Create<TLabel>(u"Label1");
    stored.SetCaption(u"Tárolt rekordok száma");
    stored.SetBounds(300, 4, 160, 18);
    FLabel2 = &top.Create<TLabel>(u"Label2");
    FLabel2->SetCaption(u"0");
    FLabel2->SetBounds(300, 26, 100, 18);
    TButton& close = top.Create<TBitBtn>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetBounds(872, 16, 96, 30);
    close.OnClick = [this](TComponent&) { Close(); };
    TPanel& body = Create<TPanel>(u"Panel2");
    body.SetAlign(TAlign::alClient);
    FPages = std::make_unique<TMotorPages>(body);

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) {
      TTdbTable& motor = T(u"Motor");
      motor.SetFilterText(FSavedFilter);
      motor.SetFiltered(FSavedFiltered);
    };
  }

 private:
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  void FormShow() {
    TTdbTable& motor = T(u"Motor");
    FSavedFilter = motor.Filter();
    FSavedFiltered = motor.Filtered();
    motor.SetFilterText(u"SELEJT <> " + q(u"True"));
    motor.SetFiltered(true);
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(motor)));
    FPages->SetCoilCounts(TrueRecordCount(T(u"Motor_Allr_tek")),
                          TrueRecordCount(T(u"Motor_Fr_Tek")));
    FPages->ShowFirstPage();
  }

  void ScrapClick() {
    TTdbTable& motor = T(u"Motor");
    // Editing an empty data set would insert a blank motor.
    if (motor.IsEmpty()) return;
    if (Application().MessageBox(u"Biztosan megjelöli seljtezettként a motort ?", u"Figyelem:",
                                 MB_YESNO) != IDYES)
      return;
    Screen().SetCursor(TCursor::crHourGlass);
    // The flag and its log row are stored together or not at all.
    comp::TTdbDatabase& db = DataModule2()->TdbDatabase1();
    db.StartTransaction();
    try {
      motor.Edit();
      const std::optional<int64_t> price = WholeOf(motor.FieldByName(u"AR"));
      motor.FieldByName(u"SELEJT").SetAsBoolean(true);
      motor.Post();
      TScrapLogRow row;
      row.ExportFile = kNoExport;
      row.Count = 1;
      if (price && *price >= INT32_MIN && *price <= INT32_MAX)
        row.Price = static_cast<int32_t>(*price);
      row.Individual = true;
      AppendScrapLog(T(u"S_naplo"), row);
      db.Commit();
    } catch (...) {
      if (motor.State() != tvl::db::TDataSetState::dsBrowse) motor.Cancel();
      db.Rollback();
      motor.Refresh();
      T(u"S_naplo").Refresh();
      Screen().SetCursor(TCursor::crDefault);
      throw;
    }
    Screen().SetCursor(TCursor::crDefault);
    Application().MessageBox(u"Motor selejtezettként megjelölve !!!", u"Figyelem:", MB_OK);
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(motor)));
  }

  TLabel* FLabel2 = nullptr;
  std::unique_ptr<TMotorPages> FPages;
  std::u16string FSavedFilter;
  bool FSavedFiltered = false;
};

}  // namespace

TForm& MakeIndividualScrapForm() {
  return Application().CreateForm<TIndividualScrapForm>();
}

}  // namespace tvl::app::service
