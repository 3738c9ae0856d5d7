// The export windows' tests: a window of the export flow driven as a user
// does (the save dialog and the questions answered through the script) on
// the shell fixture's tables, and the golden files the exports are
// compared with byte for byte. Golden files are kept in UTF-8 with LF for
// reading; the exports write Windows-1250 with CR LF.
#pragma once

#include <QString>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "platform/locale/CodePages.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

inline std::string FileBytes(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The golden file as an export writes it: Windows-1250, CR LF.
inline std::string GoldenBytes(const std::filesystem::path& File) {
  const std::string utf8 = FileBytes(File);
  const std::u16string text =
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
  const auto& page = tvl::locale::SystemAnsiCodePage();
  std::string bytes;
  for (char16_t c : text) {
    if (c == u'\n')
      bytes += "\r\n";
    else
      bytes.push_back(static_cast<char>(page.FromUnicode(c)));
  }
  return bytes;
}

class ExportFlowFixture : public ShellFixture {
 protected:
  // Opens the tables and lets Register put the windows in the registry.
  void SetUpWindows(const std::function<void()>& Register) {
    OpenData();
    Register();
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
    FOut = std::filesystem::current_path() / "export";
    std::filesystem::create_directories(FOut);
  }

  // Whatever reached the program's failure handler fails the test, unless
  // the test cleared it.
  void TearDown() override {
    EXPECT_TRUE(Failures.empty()) << Failures.front();
    ShellFixture::TearDown();
  }

  // Appends a row of Table with the non-empty Values of Fields.
  void AddRow(std::u16string_view Table, const std::vector<std::u16string_view>& Fields,
              const std::vector<std::u16string_view>& Values) {
    auto& table = FData->tbl(Table);
    table.Append();
    for (size_t i = 0; i < Fields.size(); ++i)
      if (!Values[i].empty()) table.FieldByName(Fields[i]).SetAsString(Values[i]);
    table.Post();
  }

  // The window the helpers below drive.
  void UseWindow(std::u16string_view ClassName) { FClass = ClassName; }
  tvl::ui::TForm& Form() { return tvl::app::Forms().Form(FClass); }

  template <class T>
  T& Get(std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form().TabOrderList())
      if (control->Name() == Name) return dynamic_cast<T&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }
  std::u16string Label(std::u16string_view Name) { return Get<tvl::ui::TLabel>(Name).Caption(); }
  void Click(std::u16string_view Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Button));
  }
  // Chooses FileName under the filter FilterIndex in the save dialog.
  void Choose(const std::filesystem::path& FileName, int FilterIndex) {
    Script.QueueFile(FileName.u16string(), FilterIndex);
    Click(u"SpeedButton1");
  }
  // "Indul", with the questions answered in turn.
  void Start(const std::vector<int>& Answers = {}) {
    for (int answer : Answers)
      Script.QueueAnswer(answer);
    Click(u"BitBtn2");
  }
  // Shows the window, runs Steps while it shows, then closes it.
  void WhileShown(const std::function<void()>& Steps) {
    Script.OnShowForm(Form().Name(), [&](tvl::ui::TForm& Shown) {
      Steps();
      Shown.Close();
    });
    Form().ShowModal();
  }
  // The texts of the boxes shown from the From-th on.
  std::vector<std::u16string> Asked(size_t From = 0) {
    std::vector<std::u16string> texts;
    for (size_t i = From; i < Script.Boxes().size(); ++i)
      texts.push_back(Script.Boxes()[i].Text);
    return texts;
  }

  std::vector<std::string> Failures;
  std::filesystem::path FOut;

 private:
  std::u16string FClass;
};

}  // namespace tvl_test
