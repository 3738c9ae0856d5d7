// The program's start-up and shut-down: the application object with the
// title "Tervalin - V2.0.0.0", the main window (first, installing the
// failure handler), the data module on the current directory, the message
// loop, and at its end the data module's destruction, which closes every
// table and the database however the loop ended. Every other window is
// built on first use through the registry (FormRegistry.h).
#pragma once

#include <functional>

namespace tvl::app {

class TDataModule2;
class TForm1;

// Ways in for the smoke helper and tests; each may stay empty.
struct TStartupHooks {
  // Runs once the main window and the data module are made, before the
  // message loop.
  std::function<void(TForm1& Main, TDataModule2& Data)> Created;
  // Runs from the event loop once the main window shows (after it opened
  // the tables).
  std::function<void(TForm1& Main)> MainShown;
  // Runs after the message loop ended, before the data module goes.
  std::function<void(TForm1& Main, TDataModule2& Data)> LoopEnded;
};

// The exit status of a program built without the class of one of its
// windows.
constexpr int kUnregisteredWindows = 70;

// Runs the program on the current directory; the process's exit status:
// 0, 1 when the tables could not be opened, kUnregisteredWindows when a
// window of the start-up list has no class (nothing is shown then).
int RunProgram(int& Argc, char** Argv, const TStartupHooks& Hooks = {});
// The same on an application object that exists already (tests): from the
// title to the data module's end, leaving the application object.
int RunMainLoop(const TStartupHooks& Hooks = {});

}  // namespace tvl::app
