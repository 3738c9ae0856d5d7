// TForm1, the main window: the program's first window, from which every
// other window opens modally. It carries the status bar (panel 0 the long
// hints and the quit notice, panel 1 a fixed text, panel 2 the clock), a
// one-second clock timer and a background picture over its client area;
// the menu bar and the tool bar come from the command table of MainMenu.h.
//
// Showing it the first time opens the database and the 39 tables (once per
// run: minimising and restoring show nothing anew) and records v_prdir. A
// failed opening shows the engine's message through the failure handler,
// closes what opened and ends the program: it never runs half-open.
//
// Quitting from the close box, "Program vége" of the menu or the last
// tool-bar button asks "Biztosan befejezi a program használatát ?"; any
// answer but Yes clears panel 0 and aborts silently.
#pragma once

#include <string>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TMainMenu;
class TToolBar;
class TPrinterSetupDialog;
}  // namespace tvl::ui

namespace tvl::app {

inline constexpr std::u16string_view kApplicationTitle = u"Tervalin - V2.0.0.0";

class TForm1 : public tvl::ui::TForm {
 public:
  TForm1();
  ~TForm1() override;

  // The working directory without a trailing separator, recorded when the
  // window first shows; empty until the tables opened.
  std::u16string v_prdir;

  tvl::ui::TStatusBar* StatusBar1 = nullptr;
  tvl::ui::TTimer* Timer1 = nullptr;
  tvl::ui::TImage* Image1 = nullptr;
  // The menus, the tool bar and the printer set-up (MainMenu.h).
  tvl::ui::TMainMenu* MainMenu1 = nullptr;
  tvl::ui::TToolBar* ToolBar1 = nullptr;
  tvl::ui::TPrinterSetupDialog* PrinterSetupDialog1 = nullptr;

  void FormCreate(tvl::ui::TComponent& Sender);
  void FormShow(tvl::ui::TComponent& Sender);
  // The close box: the quit question; on Yes the tables and the database
  // close in the opening order and the program ends.
  void FormClose(tvl::ui::TComponent& Sender, tvl::ui::TCloseAction& Action);
  void Timer1Timer(tvl::ui::TComponent& Sender);
  // "Vége" > "Program vége" and the tool bar's "Program vége": the quit
  // question; on Yes the program ends at once and the tables close when
  // the data module goes at the end of the run.
  void Programvge1Click(tvl::ui::TComponent& Sender);
  void SpeedButton31Click(tvl::ui::TComponent& Sender);

  // Whether the opening at the first showing failed.
  bool StartFailed() const { return FStartFailed; }

 private:
  // Raises a silent abort unless the user answers Yes.
  void AskQuit();

  bool FShown = false;
  bool FStartFailed = false;
};

}  // namespace tvl::app
