#include "app/service/IndividualScrapping.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/IndividualPages.h"
#include "app/service/ResultParts.h"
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

class TIndividualScrapForm : public TOneMotorForm {
 public:
  TIndividualScrapForm()
      : TOneMotorForm(u"Form138", u" Selejtezési eljárás - Egyedi:",
                      {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext,
                       TNavigateBtn::nbLast},
                      300) {
    TControl& top = *FTop;
    TButton& scrap = top.Create<TBitBtn>(u"BitBtn2");
    scrap.SetCaption(u"Selejtezés");
    scrap.SetHint(u"Motor adatok megjelölése selejtezettként !");
    scrap.SetBounds(160, 16, 110, 30);
    scrap.OnClick = [this](TComponent&) { ScrapClick(); };

    OnShow = [this](TComponent&) { FormShow(); };
    OnClose = [this](TComponent&, TCloseAction&) { FKept.Restore(T(u"Motor")); };
  }

 private:
  TTdbTable& T(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  void FormShow() {
    TTdbTable& motor = T(u"Motor");
    FKept.Replace(motor, u"SELEJT <> " + q(u"True"));
    WriteCounts(true);
    ShowFirstPage();
  }

  void ScrapClick() {
    TTdbTable& motor = T(u"Motor");
    // Editing an empty data set would insert a blank motor.
    if (motor.IsEmpty()) return;
    if (Application().MessageBox(u"Biztosan megjelöli seljtezettként a motort ?", u"Figyelem:",
                                 MB_YESNO) != IDYES)
      return;
    // The hourglass ends before the closing message, however the run ends.
    std::optional<TBusyCursor> busy(std::in_place);
    // The flag and its log row are stored together or not at all.
    comp::TTdbDatabase& db = DataModule2()->TdbDatabase1();
    db.StartTransaction();
    try {
      motor.Edit();
      // The edit read the motor again: another workstation may have scrapped
      // it since the window showed it, and scrapping it once more would log
      // the one motor twice. It leaves the list of motors not scrapped, and
      // the window goes on as after a scrapping: to the next motor, or to
      // the previous one after the last.
      if (motor.FieldByName(u"SELEJT").AsBoolean()) {
        motor.Cancel();
        db.Rollback();
        motor.Next();
        if (motor.Eof()) motor.Prior();
        motor.Refresh();
        busy.reset();
        WriteCounts(false);
        return;
      }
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
      CancelPending(motor);
      db.Rollback();
      motor.Refresh();
      T(u"S_naplo").Refresh();
      // Another workstation may have deleted the motor, which refused the
      // edit: the count follows what is stored, not what the window showed.
      WriteCounts(false);
      throw;
    }
    busy.reset();
    Application().MessageBox(u"Motor selejtezettként megjelölve !!!", u"Figyelem:", MB_OK);
    WriteCounts(false);
  }

  TKeptFilter FKept;
};

}  // namespace

TForm& MakeIndividualScrapForm() {
  return Application().CreateForm<TIndividualScrapForm>();
}

}  // namespace tvl::app::service
