#include "app/shell/MainForm.h"

#include <filesystem>

#include "app/shell/BackupForms.h"
#include "app/shell/DataModule.h"
#include "app/shell/ExceptionHandler.h"
#include "app/shell/MainMenu.h"
#include "app/shell/ShellUtils.h"
#include "platform/os/Clock.h"
#include "platform/report/Report.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Graphics.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;

constexpr TStatusPanel kPanels[] = {
    {500, TAlignment::taLeftJustify},
    {280, TAlignment::taCenter},
    {50, TAlignment::taCenter},
};

// 23:59:59, the time of day with the longest clock text.
constexpr double kWidestClockTime = (23 * 3600 + 59 * 60 + 59) / 86400.0;

// A soft cream-to-sand gradient, stretched over the client area.
void PaintBackground(TBitmap& Picture) {
  constexpr int kSize = 64;
  Picture.SetSize(kSize, kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int shade = (x + y) * 40 / (2 * kSize);
      const auto r = static_cast<TColor>(255 - shade / 3);
      const auto g = static_cast<TColor>(251 - shade / 2);
      const auto b = static_cast<TColor>(240 - shade);
      Picture.SetPixel(x, y, r | g << 8 | b << 16);
    }
}

}  // namespace

TForm1::TForm1() : TForm(u"Form1") {
  // A report's PDF or XML export never replaces a file of the database,
  // as no other export of the program does.
  tvl::report::TReport::SetKeptFileRule([](const std::string& Path) {
    return IsDatabaseFile(std::filesystem::path(Path).u16string());
  });
  SetCaption(kApplicationTitle);
  SetClientSize(830, 560);
  SetColor(clCream);
  StatusBar1 = &Create<TStatusBar>(u"StatusBar1");
  StatusBar1->SetPanels(kPanels);
  StatusBar1->SetPanelText(1, u"Villamos forgógépek nyilvántartása");
  // The clock's panel takes the width of the widest time of day at once,
  // so that the window does not widen when the hour gets its second digit.
  StatusBar1->SetPanelText(2, ClockText(kWidestClockTime));
  StatusBar1->SetPanelText(2, u"");
  StatusBar1->SetAutoHint(true);
  BuildMainMenu(*this);
  Image1 = &Create<TImage>(u"Image1");
  Image1->SetAlign(TAlign::alClient);
  Image1->SetStretch(true);
  TBitmap background;
  PaintBackground(background);
  Image1->SetPicture(background);
  Timer1 = &Create<TTimer>(u"Timer1");
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TComponent& Sender) { Timer1Timer(Sender); };
  OnCreate = [this](TComponent& Sender) { FormCreate(Sender); };
  OnShow = [this](TComponent& Sender) { FormShow(Sender); };
  OnClose = [this](TComponent& Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

TForm1::~TForm1() {
  Application().OnException = nullptr;
}

void TForm1::FormCreate(TComponent&) {
  Application().OnException = MyExceptionHandler;
}

void TForm1::FormShow(TComponent&) {
  if (FShown) return;
  FShown = true;
  TDataModule2* data = DataModule2();
  if (data == nullptr) return;
  try {
    data->OpenTables();
  } catch (const std::exception& e) {
    // The engine's message names the table; the program does not go on
    // with part of its tables.
    FStartFailed = true;
    Application().HandleException(this, e);
    try {
      data->CloseTables();
    } catch (const std::exception&) {
    }
    Application().Terminate();
    return;
  }
  v_prdir = std::filesystem::current_path().u16string();
  while (v_prdir.size() > 1 && v_prdir.back() == u'/')
    v_prdir.pop_back();
}

void TForm1::Timer1Timer(TComponent&) {
  StatusBar1->SetPanelText(2, ClockText(tvl::os::Now()));
}

void TForm1::AskQuit() {
  StatusBar1->SetPanelText(0, u"Program használatának befejezése !");
  if (Application().MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:",
                               MB_YESNO) != IDYES) {
    StatusBar1->SetPanelText(0, u"");
    Abort();
  }
}

void TForm1::FormClose(TComponent&, TCloseAction&) {
  // Ending the application closes its windows once more; the user has
  // answered already.
  if (Application().Terminated()) return;
  AskQuit();
  if (TDataModule2* data = DataModule2()) data->CloseTables();
  Application().Terminate();
}

void TForm1::Programvge1Click(TComponent&) {
  AskQuit();
  Application().Terminate();
}

void TForm1::SpeedButton31Click(TComponent&) {
  AskQuit();
  Application().Terminate();
}

}  // namespace tvl::app
