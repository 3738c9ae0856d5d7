#include "app/shell/Startup.h"

#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainForm.h"
#include "engine/access/TdbEng.h"
#include "platform/locale/CodePages.h"
#include "platform/ui/Forms.h"

namespace tvl::app {

int RunProgram(int& Argc, char** Argv, const TStartupHooks& Hooks) {
  tvl::ui::Application().Initialize(Argc, Argv);
  const int status = RunMainLoop(Hooks);
  tvl::ui::Application().Finalize();
  return status;
}

int RunMainLoop(const TStartupHooks& Hooks) {
  using tvl::ui::Application;
  Application().SetTitle(kApplicationTitle);
  tdb::TdbStartInterface();
  Forms().Reset();
  int status = 0;
  {
    TForm1& main = Application().CreateForm<TForm1>();
    Forms().SetFactory(u"TForm1", [&main]() -> tvl::ui::TForm& { return main; });
    auto data = std::make_unique<TDataModule2>(std::filesystem::current_path().u16string());
    if (Hooks.Created) Hooks.Created(main, *data);
    // A window of the start-up list without its class is a build that left
    // a module out: said at once, before the clerk can reach the window.
    const std::vector<std::u16string_view> missing = Forms().Unregistered();
    if (!missing.empty()) {
      std::fprintf(stderr, "tervalin: no window class is registered for %s%s\n",
                   tvl::locale::ToSystemAnsi(missing.front()).c_str(),
                   missing.size() > 1 ? " and others" : "");
      status = kUnregisteredWindows;
    } else {
      // The queued call goes with this scope when the loop never ran it (a
      // failed start), instead of firing in some later event loop.
      QObject scope;
      if (Hooks.MainShown) {
        // Queued before the loop starts: it runs once the main window shows.
        QTimer::singleShot(0, &scope, [&main, &Hooks] {
          if (!Application().Terminated()) Hooks.MainShown(main);
        });
      }
      Application().Run();
      if (main.StartFailed()) status = 1;
      if (Hooks.LoopEnded) Hooks.LoopEnded(main, *data);
    }
    // Windows first (their controls may show the data module's sources),
    // then the data module, which closes what is still open.
    Application().DestroyForms();
    data.reset();
  }
  Forms().Reset();
  tdb::TdbStopInterface();
  return status;
}

}  // namespace tvl::app
