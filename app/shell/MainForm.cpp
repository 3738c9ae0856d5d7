#include "app/shell/MainForm.h"

#include <filesystem>

#include "app/shell/DataModule.h"
#include "app/shell/ExceptionHandler.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "platform/os/Clock.h"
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
  SetCaption(kApplicationTitle);
  SetClientSize(830, 560);
  SetColor(clCream);
  StatusBar1 = &Create<TStatusBar>(u"StatusBar1");
  StatusBar1->SetPanels(kPanels);
  StatusBar1->SetPanelText(1, u"Villamos forgógépek nyilvántartása");
  StatusBar1->SetAutoHint(true);
  Image1 = &Create<TImage>(u"Image1");
  Image1->SetAlign(TAlign::alClient);
  Image1->SetStretch(true);
  TBitmap background;
  PaintBackground(background);
  Image1->SetPicture(background);
  Timer1 = &Create<TTimer>(u"Timer1");
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TComponent& Sender) { Timer1Timer(Sender); };
  MainMenu1 = &Create<TMainMenu>(u"MainMenu1");
  const TMenuRow menu[] = {
      {0, u"Bevizsglat1", u"Bevizsgálás", u"Forgógépek bevizsgálásával kapcsolatos műveletek !",
       nullptr},
      {1, u"Tervezs1", u"Tervezés", u"", nullptr},
      {2, u"Automata2", u"Automata", u"", [this](TComponent& Sender) { Automata2Click(Sender); }},
      {0, u"Karbantarts1", u"Karbantartás", u"Forgógépek karbantartásával kapcsolatos műveletek !",
       nullptr},
      {1, u"Tervezs2", u"Tervezés", u"", nullptr},
      {2, u"Automata3", u"Automata", u"", [this](TComponent& Sender) { Automata3Click(Sender); }},
  };
  MainMenu1->AddRows(menu);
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

namespace {

// Opens a window of the motors unless the motor table, under the filter in
// force, holds none.
void ShowOnMotors(std::u16string_view Window) {
  tdb::components::TTdbTable& motor = DataModule2()->tbl(u"Motor");
  motor.Refresh();
  // A large filtered table answers -1: whether a motor passes is looked at.
  int32_t count = motor.RecordCount();
  if (count < 0) {
    motor.First();
    count = motor.Eof() ? 0 : 1;
  }
  if (count <= 0) {
    Application().MessageBox(u"Üres a motor adattábla !!!", u"Figyelem:", MB_OK);
    return;
  }
  Forms().Form(Window).ShowModal();
}

}  // namespace

void TForm1::Automata2Click(TComponent&) {
  ShowOnMotors(u"Form154");
}

void TForm1::Automata3Click(TComponent&) {
  ShowOnMotors(u"Form116");
}

}  // namespace tvl::app
