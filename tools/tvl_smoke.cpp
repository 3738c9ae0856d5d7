// The program's start-up under a real display, for the smoke test under
// Xvfb: starts the program on the current directory, saves its main window
// as a PNG picture at PNG_PATH, closes it and answers the quit question
// "Biztosan befejezi a program használatát ?" Yes through the message-box
// script, and checks that the message loop ended with every table closed.
// Prints the main window's caption and, on the next line, how many tables
// were open when it was shown ("39 tables open").
//
//   tvl_smoke PNG_PATH
//
// Exit status 0 when all of it held, 1 otherwise, 64 for a wrong call.
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/ProgramWindows.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/MainForm.h"
#include "app/shell/Startup.h"
#include "engine/core/dwUnicode.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiScript.h"

namespace {

bool GFailed = false;

void Fail(const std::string& What) {
  std::fprintf(stderr, "tvl_smoke: %s\n", What.c_str());
  GFailed = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: tvl_smoke PNG_PATH\n");
    return 64;
  }
  const std::string picture = argv[1];
  tvl::ui::TUiScript::SetFailureHandler(Fail);
  tvl::ui::TUiScript script;
  script.QueueAnswer(tvl::ui::IDYES);

  tvl::app::TStartupHooks hooks;
  hooks.Created = [](tvl::app::TForm1&, tvl::app::TDataModule2&) {
    tvl::app::RegisterProgramWindows();
  };
  hooks.MainShown = [&picture](tvl::app::TForm1& Main) {
    const int32_t open = tvl::app::DataModule2()->OpenTableCount();
    std::printf("%s\n%d tables open\n", tdb::dwUtf16ToUtf8(Main.Caption()).c_str(),
                static_cast<int>(open));
    std::fflush(stdout);
    if (Main.v_prdir.empty() || open != static_cast<int32_t>(tvl::app::DataModelTables().size()))
      Fail("the tables did not open");
    if (!Main.Dialog()->isVisible()) Fail("the main window is not shown");
    if (!Main.SaveImage(picture)) Fail("the main window was not saved");
    // Closed as by its close box.
    QTimer::singleShot(0, Main.Dialog(), [&Main] { Main.Dialog()->close(); });
  };
  hooks.LoopEnded = [](tvl::app::TForm1&, tvl::app::TDataModule2& Data) {
    if (const int32_t open = Data.OpenTableCount(); open != 0)
      Fail(std::to_string(open) + " tables were still open");
    if (Data.TdbDatabase1().Connected()) Fail("the database was still open");
  };
  const int status = tvl::app::RunProgram(argc, argv, hooks);
  if (script.Boxes().size() != 1 ||
      script.Boxes()[0].Text != u"Biztosan befejezi a program használatát ?")
    Fail("the quit question was not asked once");
  if (status != 0) Fail("the program ended with status " + std::to_string(status));
  return GFailed ? 1 : 0;
}
