// Message boxes and the common dialogs (file open and save, colour, printer
// set-up). Each kind goes through one function: with a test script installed
// (Application().Script()) the script answers and records it, otherwise the
// real dialog runs modally. A box asked for before the message loop runs (a
// failure at start-up) is still shown; without any Qt application it is
// written to the standard error stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/Controls.h"

class QPrinter;

namespace tvl::ui {

// Buttons of a message box and the answers, by their Windows values.
inline constexpr int MB_OK = 0x0;
inline constexpr int MB_YESNO = 0x4;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows Text with Caption and the buttons of Flags and returns the button
// chosen (0 when none could be: an unanswered scripted box).
int ExecuteMessageBox(std::u16string_view Text, std::u16string_view Caption, int Flags);

// Text in a box with an OK button, captioned with the application's title.
void ShowMessage(std::u16string_view Text);

enum class TFileDialogKind { Open, Save };

// A file dialog. Filter is "Name|*.ext|Name|*.ext..."; FilterIndex counts its
// pairs from 1 and tells, after Execute, the pair chosen.
class TFileDialog : public TComponent {
 public:
  TFileDialog(TComponent& AOwner, std::u16string_view AName, TFileDialogKind AKind);

  TFileDialogKind Kind() const { return FKind; }
  std::u16string Title;
  std::u16string Filter;
  int FilterIndex = 1;
  std::u16string FileName;
  std::u16string InitialDir;
  // Extension appended to a name chosen without one (empty: none).
  std::u16string DefaultExt;

  // True when the user chose a file (FileName and FilterIndex then tell it).
  bool Execute();

 private:
  TFileDialogKind FKind;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog(TComponent& AOwner, std::u16string_view AName)
      : TFileDialog(AOwner, AName, TFileDialogKind::Open) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog(TComponent& AOwner, std::u16string_view AName)
      : TFileDialog(AOwner, AName, TFileDialogKind::Save) {}
};

// The Qt form "Name (*.ext);;Name (*.ext)" of a filter "Name|*.ext|Name|*.ext".
std::u16string QtFileFilter(std::u16string_view Filter);

class TColorDialog : public TComponent {
 public:
  TColorDialog(TComponent& AOwner, std::u16string_view AName) : TComponent(&AOwner, AName) {}
  TColor Color = clBlack;
  // True when the user chose a colour (then in Color).
  bool Execute();
};

// The printer set-up of the system; the choice applies to every later print.
class TPrinterSetupDialog : public TComponent {
 public:
  TPrinterSetupDialog(TComponent& AOwner, std::u16string_view AName) : TComponent(&AOwner, AName) {}
  bool Execute();
};

// The printer that the set-up dialog configures and the reports print on.
QPrinter& SharedPrinter();

}  // namespace tvl::ui
