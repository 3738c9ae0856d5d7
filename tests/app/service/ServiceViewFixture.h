// The fixture of the views, filters, reports and log: the result fixture
// with the main window and its menus, whole results, motors and log rows
// inserted by the test, and the previews read back through their XML
// export (and PDF) at a fixed printing time.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/service/Reports.h"
#include "app/shell/FilterComposer.h"
#include "app/shell/MainForm.h"
#include "app/shell/MainMenu.h"
#include "app/shell/TableEvents.h"
#include "platform/os/Clock.h"
#include "platform/report/Report.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Menus.h"
#include "tests/app/service/ResultFixture.h"
#include "tests/platform/report/PdfText.h"

namespace tvl_test {

using tvl::app::TrueRecordCount;

// Runs the service menus and windows against rows the test inserts, with the clock held at one
// moment so that printed times can be compared. The Add methods fill the tables, Item finds the
// menu item to click, and Previewed runs a printing action and hands back what its preview
// exported. Occurrences and InOrder then search those texts. The main window in Main exists from
// SetUp on, so Item can't be used before it.
class ServiceViewFixture : public ResultFixture {
 protected:
  // The clock is set before the main window is created, so the window already sees the fixed time.
  // The number counts days, with the time as a fraction: 10:20:30 is 37230 seconds, and 37230 /
  // 86400 is about 0.4309.
  void SetUp() override {
    ResultFixture::SetUp();
    // 2014.06.15 10:20:30.
    FNow.SetNow(41805.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0);
    Main = &tvl::ui::Application().CreateForm<tvl::app::TForm1>();
    // Looking TForm1 up in the registry must give the window made above, not a second one.
    tvl::app::Forms().SetFactory(u"TForm1", [this]() -> TForm& { return *Main; });
  }
  void TearDown() override {
    // Reports go first, while what the base fixture tears down still stands.
    tvl::app::Reports().Reset();
    ResultFixture::TearDown();
  }

  // The main menu's item at the end of the caption path.
  tvl::ui::TMenuItem& Item(std::initializer_list<std::u16string_view> Path) {
    // Goes down one menu level per caption, taking the first item whose caption is exactly equal.
    // A caption not found throws with its text, so a mistyped path fails at once instead of
    // clicking some other item. An empty path gives the root.
    tvl::ui::TMenuItem* item = &Main->MainMenu1->Items();
    for (std::u16string_view caption : Path) {
      tvl::ui::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && next == nullptr; ++i)
        if (item->Item(i).Caption() == caption) next = &item->Item(i);
      if (next == nullptr) throw std::out_of_range(U(caption));
      item = next;
    }
    return *item;
  }

  // A stored result of Kind with its items {operation, result, grade}.
  struct TItem {
    std::u16string Operation, Result, Grade;
  };
  void AddWholeResult(const TResultKind& Kind, std::u16string_view Number, std::u16string_view Date,
                      std::u16string_view Result, const std::vector<TItem>& Items,
                      std::u16string_view Remark = u"", std::u16string_view Grade = u"") {
    auto& header = T(Kind.Header);
    auto& items = T(Kind.Items);
    // The key joins number and date, M2 and 2014.02.20 giving "M22014.02.20", and is written to
    // the header and to each item to tie them together. Two results of one kind with the same
    // number and date would share it.
    const std::u16string key = std::u16string(Number) + std::u16string(Date);
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(Number);
    header.FieldByName(Kind.DateField).SetAsString(Date);
    header.FieldByName(Kind.KeyField).SetAsString(key);
    // The header stores how many items follow, so it has to agree with the loop below.
    header.FieldByName(u"TTSZ").SetAsInteger(static_cast<int32_t>(Items.size()));
    header.FieldByName(u"TERV").SetAsBoolean(true);
    header.FieldByName(u"EREDM").SetAsString(Result);
    header.FieldByName(u"MEGJ").SetAsString(Remark);
    // The grade fields are written just for graded kinds; for the others the Grade arguments are
    // ignored.
    if (Kind.Graded) {
      header.FieldByName(u"OSZT").SetAsString(Grade);
      header.FieldByName(u"KARBSZ").SetAsBoolean(false);
    }
    header.Post();
    int32_t number = 0;
    for (const TItem& item : Items) {
      items.Append();
      items.FieldByName(u"NYSZAM").SetAsString(Number);
      items.FieldByName(Kind.DateField).SetAsString(Date);
      items.FieldByName(Kind.KeyField).SetAsString(key);
      // Items are numbered from 1 in the order of the list, which is also the order they are
      // appended in.
      items.FieldByName(u"TETSZ").SetAsInteger(++number);
      items.FieldByName(u"MUVELET").SetAsString(item.Operation);
      items.FieldByName(u"MUVEREDM").SetAsString(item.Result);
      if (Kind.Graded) items.FieldByName(u"OSZT").SetAsString(item.Grade);
      items.Post();
    }
  }
  // A motor with text fields set.
  void AddMotorWith(
      std::u16string_view Number,
      std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> Fields) {
    // Fields not listed are left as Append made them. Values go in as text, flags included, such
    // as "True" for SELEJT.
    auto& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    for (const auto& [field, value] : Fields)
      motor.FieldByName(field).SetAsString(value);
    motor.Post();
  }
  void AddLogRow(std::u16string_view Date, std::u16string_view Criterion, int32_t Count,
                 bool Single = false) {
    auto& log = T(u"S_naplo");
    log.Append();
    log.FieldByName(u"SDAT").SetAsString(Date);
    log.FieldByName(u"EGYEDI").SetAsBoolean(Single);
    log.FieldByName(u"FELTA").SetAsString(Criterion);
    log.FieldByName(u"EXPALL").SetAsString(u"Nem készült");
    log.FieldByName(u"DB").SetAsInteger(Count);
    // The amount is derived from the count, so a row with Count 2 carries 2000.
    log.FieldByName(u"AR").SetAsInteger(Count * 1000);
    log.Post();
  }

  struct TPrinted {
    // Stays 0 when nothing was previewed, and then the other members are empty too; tests check it
    // before the rest.
    int Previews = 0;
    int Pages = 0;
    std::string Dump;  // the XML export
    std::string Text;  // the PDF's text, all pages
  };
  // Runs Print; the preview that shows is read back through its exports
  // and, when Screenshot is named, saved as a picture.
  TPrinted Previewed(const std::function<void()>& Print, const std::string& Screenshot = {}) {
    TPrinted printed;
    const std::filesystem::path dir = std::filesystem::current_path();
    const std::string xml = (dir / "printed.xml").string();
    const std::string pdf = (dir / "printed.pdf").string();
    // Files left by an earlier call are removed, so what is read below can't be an old export.
    std::filesystem::remove(xml);
    std::filesystem::remove(pdf);
    // The handler is set before Print runs, because the preview comes up during that call.
    Script.OnShowForm(tvl::report::TReport::PreviewFormName, [&](TForm& form) {
      auto& preview = dynamic_cast<tvl::report::TReportPreview&>(form);
      ++printed.Previews;
      printed.Pages = preview.PageCount();
      if (!Screenshot.empty()) tvl::ui::test::SaveScreenshot(preview, "service", Screenshot);
      // File names are queued in the order of the two save clicks below: XML first, then PDF.
      // Swapping one pair without the other would mix up the files.
      Script.QueueFile(std::filesystem::path(xml).u16string());
      Script.QueueFile(std::filesystem::path(pdf).u16string());
      tvl::ui::TNestedLoop user;
      preview.Button(u"SaveXml")->Click();
      preview.Button(u"SavePdf")->Click();
      form.Close();
    });
    Print();
    if (printed.Previews == 0) return printed;
    std::stringstream text;
    text << std::ifstream(xml).rdbuf();
    printed.Dump = text.str();
    // Pages are joined without a separator, so a search in Text can run on from one page to the
    // next.
    for (const std::string& page : tvl::report::test::ReadPdf(pdf).Pages)
      printed.Text += page;
    return printed;
  }
  // The control Name of Form, searched through its children.
  template <class C>
  static C& In(TForm& Form, std::u16string_view Name) {
    // A missing name throws out_of_range with the name; a control of another type than C throws
    // bad_cast.
    if (tvl::ui::TControl* found = tvl::app::FindNamedControl(Form, Name))
      return dynamic_cast<C&>(*found);
    throw std::out_of_range("no control " + U(Name));
  }
  static std::u16string LabelText(TForm& Form, std::u16string_view Name) {
    return In<tvl::ui::TLabel>(Form, Name).Caption();
  }
  TForm& Window(std::u16string_view Class) { return tvl::app::Forms().Form(Class); }

  static size_t Occurrences(const std::string& Text, const std::string& Part) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
      ++count;
    return count;
  }
  // Whether Parts come in Text in this order.
  static ::testing::AssertionResult InOrder(const std::string& Text,
                                            std::initializer_list<std::string> Parts) {
    size_t at = 0;
    for (const std::string& part : Parts) {
      const size_t found = Text.find(part, at);
      if (found == std::string::npos)
        return ::testing::AssertionFailure() << '"' << part << "\" missing or out of order";
      // Continuing after the end of the hit keeps one stretch of text from serving two parts: "ab"
      // then "b" fails in "ab". Other text may stand between the parts.
      at = found + part.size();
    }
    return ::testing::AssertionSuccess();
  }

  // Declared ahead of FClock, which is built on it and, members being destroyed in reverse order,
  // goes before it.
  tvl::os::FixedDateTime FNow{0};
  tvl::os::ScopedDateTimeSource FClock{FNow};
  tvl::app::TForm1* Main = nullptr;
};

}  // namespace tvl_test
