/*
 * Places the bar's controls at fixed spots on a panel and wires their clicks to the data module,
 * the filter window and the caller's two callbacks. A refresh and a closed filter both end in
 * WriteCount, so the number beside the title follows the table. The count label starts at "0" and
 * is handed back, because the caller alone writes to it.
 */
#include "app/motors/MotorTopBar.h"

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

const std::vector<std::u16string>& MotorNavigatorHints() {
  // The list goes by button position: the five empty texts stand for the buttons between last and
  // refresh, which the bar doesn't show. Dropping one would move the refresh hint to the wrong
  // button.
  static const std::vector<std::u16string> hints = {u"Első rekord|Első rekord !",
                                                    u"Előző rekord|Előző rekord !",
                                                    u"Következő rekord|Következő rekord !",
                                                    u"Utolsó rekord|Utolsó rekord !",
                                                    u"",
                                                    u"",
                                                    u"",
                                                    u"",
                                                    u"",
                                                    u"Frissítés|Frissítés !"};
  return hints;
}

TLabel& BuildMotorTopBar(TControl& Panel, const TMotorTopBar& Bar,
                         std::function<void()> ButtonClick, std::function<void()> WriteCount) {
  auto& navigator = Panel.Create<TDBNavigator>(u"DBNavigator1");
  navigator.SetBounds(8, 10, 150, 28);
  navigator.SetDataSource(DataModule2()->dsr(u"Motor"));
  using B = TNavigateBtn;
  navigator.SetVisibleButtons(
      TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbRefresh});
  navigator.SetHints(MotorNavigatorHints());
  navigator.BeforeAction = [WriteCount](TComponent&, TNavigateBtn Button) {
    if (Button != TNavigateBtn::nbRefresh) return;
    TDataModule2& data = *DataModule2();
    // WriteCount follows the whole loop, so it counts rows that have already been read again.
    for (std::u16string_view table : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      data.tbl(table).Refresh();
    WriteCount();
  };
  auto& filter = Panel.Create<TSpeedButton>(u"SpeedButton1");
  filter.SetCaption(u"Szűrés");
  filter.SetHint(Bar.FilterHint);
  filter.SetBounds(170, 10, 80, 28);
  filter.OnClick = [WriteCount](TComponent&) {
    // ShowModal returns when the filter closes, by whichever button, so the count is written even
    // after a cancel.
    Forms().Form(u"TForm59").ShowModal();
    WriteCount();
  };
  auto& button = Panel.Create<TSpeedButton>(u"SpeedButton2");
  button.SetCaption(Bar.ButtonCaption);
  button.SetHint(Bar.ButtonHint);
  button.SetBounds(256, 10, 100, 28);
  button.OnClick = [ButtonClick](TComponent&) { ButtonClick(); };
  auto& title = Panel.Create<TLabel>(u"Label1");
  title.SetCaption(Bar.CountTitle);
  title.SetBounds(380, 6, 170, 18);
  auto& count = Panel.Create<TLabel>(u"Label2");
  count.SetCaption(u"0");
  count.SetBounds(380, 26, 170, 18);
  auto& close = Panel.Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  // Worked out once from the panel's present width: 800 gives a left edge of 680 and a gap of 10
  // on the right. The panel needs its width before the bar is built.
  close.SetBounds(Panel.Width() - 120, 10, 110, 28);
  TForm* form = Panel.OwnerForm();
  close.OnClick = [form](TComponent&) { form->Close(); };
  return count;
}

}  // namespace tvl::app
