/*
 * Shows motors for deletion and guards the navigator's delete button. The constructor installs the
 * handlers, and each showing recounts the motor table and both coil tables. Before a delete the
 * motor table is refreshed, and Abort() stops the action when the table is empty or the motor
 * shown has gone. The last function registers the factories through which the change windows are
 * created.
 */
#include "app/motors/MotorDelete.h"

#include "app/motors/MotorModify.h"
#include "app/motors/MotorRecordPages.h"
#include "app/motors/MotorRenumber.h"
#include "app/shell/DataModule.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

tdb::components::TTdbTable& Table(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

int32_t Refreshed(std::u16string_view Name) {
  auto& table = Table(Name);
  table.Refresh();
  return table.RecordCount();
}

}  // namespace

TForm14::TForm14() : TMotorRecordForm(u"Form14", u" Motor adatok törlése:") {
  using B = TNavigateBtn;
  auto& navigator = AddNavigator(
      260, 240, {B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbDelete, B::nbRefresh});
  // The data module asks before a motor goes.
  navigator.SetConfirmDelete(false);
  navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) { BeforeAction(Button); };
  AddCountAndClose(10, 520);
  BuildPages({false, false});
  // The counts are read at each showing, as the tables may have changed since the window was made.
  OnShow = [this](TComponent&) {
    ShowCounts();
    Pages().Pages().SetActivePageIndex(0);
  };
}

void TForm14::ShowCounts() {
  SetCountLabel(u"Label2", Refreshed(u"Motor"));
  SetCountLabel(u"Label78", Refreshed(u"Motor_Allr_tek"));
  SetCountLabel(u"Label100", Refreshed(u"Motor_Fr_Tek"));
}

void TForm14::BeforeAction(TNavigateBtn Button) {
  if (Button == TNavigateBtn::nbRefresh) ShowCounts();
  if (Button != TNavigateBtn::nbDelete) return;
  auto& motor = Table(u"Motor");
  // Only the refresh can tell whether the shown row still exists, so it comes first; the count
  // below is then current too.
  const bool kept = RefreshKeepsRow(motor, u"NYSZAM");
  const int32_t count = motor.RecordCount();
  SetCountLabel(u"Label2", count);
  // The empty case comes before the test of kept, so that an empty table gets its message instead
  // of a silent stop.
  if (count <= 0) {
    ExecuteMessageBox(u"Üres a motor adattábla !", u"Figyelem:", MB_OK);
    tvl::db::Abort();
  }
  // The motor shown is gone: the window now shows another, which the
  // clerk did not choose to delete.
  if (!kept) tvl::db::Abort();
}

void RegisterMotorChangeForms() {
  Forms().SetFactory(u"TForm14", []() -> TForm& { return Application().CreateForm<TForm14>(); });
  Forms().SetFactory(u"TForm15", []() -> TForm& { return Application().CreateForm<TForm15>(); });
  Forms().SetFactory(u"TForm16", []() -> TForm& { return Application().CreateForm<TForm16>(); });
}

}  // namespace tvl::app
