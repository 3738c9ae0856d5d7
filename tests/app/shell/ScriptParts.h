// What the application's fixtures share about the test script: driving a
// window from its own event loop, finding a main-menu command and reading
// the message boxes shown.
#pragma once

#include <QApplication>
#include <QDialog>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/UiScript.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::app::test {

// Once Form shows, Work runs from its event loop and the window closes.
inline void CloseAfter(tvl::ui::TUiScript& Script, tvl::ui::TForm& Form,
                       std::function<void()> Work) {
  Script.OnShowForm(Form.Name(), [Work = std::move(Work)](tvl::ui::TForm& F) {
    QApplication::setActiveWindow(F.Dialog());
    tvl::ui::test::Later([&F, Work] {
      Work();
      F.Close();
    });
  });
}

// The menu item under the captions of Path, from Root (a main menu's items);
// throws std::out_of_range naming the first caption not found.
inline tvl::ui::TMenuItem& MenuCommand(tvl::ui::TMenuItem& Root,
                                       std::initializer_list<std::u16string_view> Path) {
  tvl::ui::TMenuItem* item = &Root;
  for (std::u16string_view caption : Path) {
    tvl::ui::TMenuItem* next = nullptr;
    for (int i = 0; i < item->Count() && next == nullptr; ++i)
      if (item->Item(i).Caption() == caption) next = &item->Item(i);
    if (next == nullptr) throw std::out_of_range(tvl::ui::test::Utf8(caption));
    item = next;
  }
  return *item;
}

// The boxes Script showed from Seen on, as "caption text"; Seen moves past
// them.
inline std::vector<std::string> BoxesSince(const tvl::ui::TUiScript& Script, size_t& Seen) {
  std::vector<std::string> texts;
  for (size_t i = Seen; i < Script.Boxes().size(); ++i)
    texts.push_back(tvl::ui::test::Utf8(Script.Boxes()[i].Caption) + " " +
                    tvl::ui::test::Utf8(Script.Boxes()[i].Text));
  Seen = Script.Boxes().size();
  return texts;
}

}  // namespace tvl::app::test
