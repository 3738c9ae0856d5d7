// The fixture of the data-aware controls' tests: failures that reach the
// application's handler are recorded with their sender, and a form can be
// shown while a piece of the test runs from its event loop, as a user's input
// would arrive. A derived fixture that holds data sets destroys the forms
// in its own destructor, before its members go.
#pragma once

#include <QApplication>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {

class DataTest : public GuiTest {
 protected:
  DataTest() {
    Application().OnException = [this](TComponent* Sender, const std::exception& E) {
      Failures.push_back({Sender, E.what()});
    };
  }
  // Shows Form modally, runs Work from its event loop, then closes it.
  void WhileShown(TForm& Form, std::function<void()> Work) {
    Script.OnShowForm(Form.Name(), [&, Work](TForm& F) {
      QApplication::setActiveWindow(F.Dialog());
      Later([&, Work] {
        Work();
        F.Close();
      });
    });
    Form.ShowModal();
  }

  struct Failure {
    TComponent* Sender;
    std::string Message;
  };
  std::vector<Failure> Failures;
};

}  // namespace tvl::ui::test
