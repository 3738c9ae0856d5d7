// The partner record views: counts, filter button, addresses handed to the
// desktop, and the printed sheet of one record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/partners/PartnerViews.h"
#include "app/shell/PrivateCopy.h"
#include "platform/report/Report.h"
#include "platform/report/ReportPreview.h"
#include "tests/app/partners/PartnerFixture.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tvl::ui::TDBNavigator;
using tvl::ui::TForm;
using tvl::ui::TLabel;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::SaveScreenshot;
using namespace tvl::app::partners;

// Checks what the partner views hand out: mail and web targets built from address fields, record
// counts, and the printed sheet of one record. The first test calls MailTarget and WebTarget as
// plain functions. The others go through the windows, with the function that opens addresses
// swapped for one that only records the target, so nothing reaches the desktop. Rows are added to
// the tables directly, and a count label is expected to follow only when the view writes it again.
TEST(PartnerAddresses, MailAndWebTargetsNeverLeaveTheirSchemes) {
  const struct {
    std::u16string_view Address, Mail, Web;
  } cases[] = {
      {u"  info@kovacs.hu ", u"mailto:info@kovacs.hu", u"http://info@kovacs.hu"},
      {u"", u"mailto:", u""},
      {u"a@b.hu?attach=/etc/passwd", u"mailto:a@b.hu%3Fattach%3D%2Fetc%2Fpasswd",
       u"http://a@b.hu?attach=/etc/passwd"},
      {u"www.kovacs.hu", u"mailto:www.kovacs.hu", u"http://www.kovacs.hu"},
      {u"HTTPS://kovacs.hu/a", u"mailto:HTTPS%3A%2F%2Fkovacs.hu%2Fa", u"HTTPS://kovacs.hu/a"},
      {u"file:///etc/passwd", u"mailto:file%3A%2F%2F%2Fetc%2Fpasswd", u""},
      {u"javascript:alert(1)", u"mailto:javascript%3Aalert%281%29", u""},
      {u"kovacs.hu/oldal:1", u"mailto:kovacs.hu%2Foldal%3A1", u"http://kovacs.hu/oldal:1"},
      {u"jános@kovács.hu", u"mailto:j%C3%A1nos@kov%C3%A1cs.hu", u"http://jános@kovács.hu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MailTarget(c.Address), c.Mail) << tvl::ui::test::Utf8(c.Address);
    EXPECT_EQ(WebTarget(c.Address), c.Web) << tvl::ui::test::Utf8(c.Address);
  }
}

class PartnerViews : public PartnerFixture {
 protected:
  void SetUp() override {
    PartnerFixture::SetUp();
    // SetOpenAddress hands back the function it replaces, which is kept for TearDown.
    FPrevious = SetOpenAddress(
        [this](std::u16string_view Target) { Targets.push_back(tvl::ui::test::Utf8(Target)); });
  }
  void TearDown() override {
    // The recording function holds a pointer to this fixture, so it must be taken out before the
    // fixture goes away.
    SetOpenAddress(std::move(FPrevious));
    PartnerFixture::TearDown();
  }
  // Sets only the fields listed; tests leave one out when they need it empty.
  void AddRow(std::u16string_view TableName,
              std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> Values) {
    auto& table = Table(TableName);
    table.Append();
    for (const auto& [field, value] : Values)
      table.FieldByName(field).SetAsString(value);
    table.Post();
  }
  void DoubleClick(TForm& Form, std::u16string_view Box) {
    QTest::mouseDClick(Get<tvl::ui::TControl>(Form, Box).Handle(), Qt::LeftButton);
  }

  std::vector<std::string> Targets;

 private:
  TOpenAddress FPrevious;
};

TEST_F(PartnerViews, DoubleClicksHandOnlyMailAndWebAddressesToTheDesktop) {
  AddRow(u"Szall", {{u"SZALL", u"Kovács Kft"},
                    {u"EMAIL", u" iroda@kovacs.hu "},
                    {u"INTERNET", u"www.kovacs.hu"}});
  // No mail address is given and the web address has a file scheme: the first yields a bare
  // "mailto:", the second nothing at all.
  AddRow(u"T_Gyarto", {{u"GYART", u"Ganz"}, {u"WWW", u"file:///etc/passwd"}});
  // The blank inside the mail address has to come out as %20, unlike the outer blanks of the
  // supplier's address, which are trimmed.
  AddRow(u"Cimtar", {{u"NEV", u"Alfa"}, {u"EMAIL", u"a b@c.hu"}, {u"WWW", u"https://alfa.hu"}});

  TForm& supplier = Form(u"TForm133");
  WhileShown(supplier, [&] {
    EXPECT_EQ(Get<TLabel>(supplier, u"Label2").Caption(), u"1");
    DoubleClick(supplier, u"DBEdit10");
    DoubleClick(supplier, u"DBEdit11");
    SaveScreenshot(supplier, "partners", "TForm133");
  });
  TForm& manufacturer = Form(u"TForm71");
  WhileShown(manufacturer, [&] {
    DoubleClick(manufacturer, u"DBEdit7");
    DoubleClick(manufacturer, u"DBEdit8");
  });
  TForm& address = Form(u"TForm236");
  WhileShown(address, [&] {
    DoubleClick(address, u"DBEdit9");
    DoubleClick(address, u"DBEdit10");
  });
  // Six double clicks but five targets, because the refused web address never calls the opening
  // function.
  EXPECT_THAT(Targets, ElementsAre("mailto:iroda@kovacs.hu", "http://www.kovacs.hu",
                                   "mailto:", "mailto:a%20b@c.hu", "https://alfa.hu"));
}

TEST_F(PartnerViews, FilterButtonAndRefreshWriteTheCount) {
  AddRow(u"Szall", {{u"SZALL", u"Alfa"}});
  TForm& form = Form(u"TForm133");
  WhileShown(form, [&] {
    // Added behind the open view, so the label can reach 2 only by being written again after the
    // filter window closes.
    AddRow(u"Szall", {{u"SZALL", u"Béta"}});
    // An empty script: the filter window opens and closes with nothing changed, and that alone
    // must renew the count.
    OnShown(u"Form112", [] {});
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(form, u"SpeedButton1"));
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"2");
    AddRow(u"Szall", {{u"SZALL", u"Gamma"}});
    tvl::ui::test::Press(Get<TDBNavigator>(form, u"DBNavigator1"), TNavigateBtn::nbRefresh);
    EXPECT_EQ(Get<TLabel>(form, u"Label2").Caption(), u"3");
  });
  TForm& address = Form(u"TForm236");
  WhileShown(address, [&] {
    // The address book's filter dialog writes the view's count itself.
    OnShown(u"Form241", [&] {
      // This test adds no address records, so a 4 left in the label proves that the view does not
      // overwrite the dialog's number with a count of its own.
      tvl::app::Forms().Coupling<tvl::app::ICountLabels>(u"TForm236")->SetCountLabel(u"Label2", 4);
    });
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(address, u"SpeedButton1"));
    EXPECT_EQ(Get<TLabel>(address, u"Label2").Caption(), u"4");
  });
}

TEST_F(PartnerViews, ANameWithAnApostrophePrintsAndLeavesNothingBehind) {
  // The apostrophe would end a quoted text in a filter expression early, so the sheet must find
  // its record without tripping over it.
  AddRow(u"T_Gyarto", {{u"GYART", u"O'Brien Kft"},
                       {u"ORSZ", u"Írország"},
                       {u"LEIR", u"Villamos gépek\r\nMotorok javítása"}});
  TForm& form = Form(u"TForm71");
  int pages = 0;
  WhileShown(form, [&] {
    OnShown(tvl::report::TReport::PreviewFormName, [&] {
      auto& preview =
          dynamic_cast<tvl::report::TReportPreview&>(*tvl::ui::Application().ActiveForm());
      pages = preview.PageCount();
      SaveScreenshot(preview, "partners", "Sheet72-p1");
    });
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(form, u"SpeedButton2"));
  });
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(Table(u"T_Gyarto_tmp").RecordCount(), 0) << "the shared copy table is not written";
  // Printing must leave the register as it was, with its one record under the same name.
  EXPECT_THAT(Rows(u"T_Gyarto", u"GYART"), ElementsAre(u"O'Brien Kft"));

  // The sheet holds the record's values under the labels.
  tvl::app::TPrivateCopy copy(FData->TdbDatabase1(), u"T_Gyarto");
  // The sheet gets its values from this copy, so the record is written here and not to the
  // register.
  copy.Table().Insert();
  copy.Table().FieldByName(u"GYART").SetAsString(u"O'Brien Kft");
  copy.Table().FieldByName(u"LEIR").SetAsString(u"Első sor\r\nMásodik sor");
  copy.Table().Post();
  auto sheet = MakeRecordSheet(u"TForm71", copy.Table());
  const std::string xml = DataPath("sheet.xml");
  sheet->ExportToXml(xml);
  std::stringstream text;
  text << std::ifstream(xml).rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("Tárolt gyártó adatai"));
  // XML writes the apostrophe as an entity, so the exported text holds &apos; where the field has
  // the plain character.
  EXPECT_THAT(text.str(), HasSubstr("O&apos;Brien Kft"));
  // Finding the second line shows that the description is printed beyond its first line break.
  EXPECT_THAT(text.str(), HasSubstr("Második sor"));
  EXPECT_THAT(text.str(), HasSubstr("1. oldal"));
}

}  // namespace
}  // namespace tvl_test
