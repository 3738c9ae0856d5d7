// The motor overview: the opener's motor on seven read-only pages with its
// coils, the counts, the filter and refresh, and the data sheets and lists
// read back from what the preview shows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/motors/MotorOverview.h"
#include "app/motors/MotorSheets.h"
#include "app/shell/MainMenu.h"
#include "app/shell/PrivateCopy.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Graphics.h"
#include "tests/app/motors/MotorViewFixture.h"

namespace tvl_test {
namespace {

// Drives the window TForm74 over three motors and their coils, and checks what it shows, prints
// and copies. SetUp fills the tables before each test; a test puts the motor table on a row with
// Go, opens the window with Show and reads the controls inside the callback. Printed output is
// checked through Previewed, which turns a preview into a page count and an XML string. Two tests
// go past the window: one calls CopyMotorForSheet directly, the other compares the layout of the
// reports from MakeMotorReport with a stored text.
constexpr std::u16string_view kOverviewForm = u"TForm74";

class MotorOverview : public MotorViewFixture {
 protected:
  void SetUp() override {
    MotorViewFixture::SetUp();
    // The numbers are picked for the rounding tests. 2.5 and 3.5 lie halfway, so rounding to even
    // gives 2 and 4, while rounding up would give 3 and 4 and cutting off 2 and 3. Changing either
    // value changes what those tests can tell apart.
    AddMotor(u"M1", {{u"GYART", u"Kiss Motor"}, {u"MEGJ", u"Első sor"}, {u"UZEMEL", u"True"}},
             {{u"AR", 2.5}, {u"FORDSZ", 3.5}, {u"TENGD", 12.25}, {u"TELJKW", 5.5}});
    // M2 and M3 share a maker that M1 does not have, so a filter on ABC leaves two of three motors
    // and drops M1.
    AddMotor(u"M2", {{u"GYART", u"ABC"}, {u"TIPSZ", u"T-2"}});
    AddMotor(u"M3", {{u"GYART", u"ABC"}});
    // The coil counts differ from motor to motor: M1 has one stator coil and no rotor coil, M2 has
    // two and one, M3 has none. A count that does not follow the current motor therefore shows.
    AddCoil(u"Motor_Allr_tek", u"M1", u"S1", 12);
    AddCoil(u"Motor_Allr_tek", u"M2", u"S2A", 20);
    AddCoil(u"Motor_Allr_tek", u"M2", u"S2B", 21);
    AddCoil(u"Motor_Fr_Tek", u"M2", u"R2", 30);
  }
  // The cast is unchecked and relies on the window of this class name being a TForm74.
  tvl::app::TForm74& Overview() { return static_cast<tvl::app::TForm74&>(Window(kOverviewForm)); }
  // Reads the edit, not the table, so comparing it with Current() tells whether the window follows
  // the table.
  std::u16string Shown(std::u16string_view Field) {
    return Overview().Control<tvl::ui::TDBEdit>(Field).Text();
  }
  std::u16string Current() { return Motors().FieldByName(u"NYSZAM").AsString(); }
  // The key is looked up in the active index, hence the switch to NYSZAM first. That index stays
  // set afterwards, so stepping and listing then go by registration number. False means no such
  // motor.
  bool Go(std::u16string_view Number) {
    Motors().SetIndexName(u"NYSZAM");
    return Motors().FindKey({tvl::db::TVariant(std::u16string(Number))});
  }
  // Gets to the page control from the edit NYSZAM: the edit's parent is its page and the page's
  // parent is the control. This holds only while the edit sits directly on a page.
  tvl::ui::TPageControl& Pages() {
    return *dynamic_cast<tvl::ui::TPageControl*>(
        Overview().Control<tvl::ui::TControl>(u"NYSZAM").Parent()->Parent());
  }

  // The defaults stay when no preview comes up, so a test that expects one page fails instead of
  // reading an undefined count.
  struct TPrinted {
    int Pages = 0;
    std::string Dump;
  };
  // Runs Print; the preview that shows is read back through its XML export
  // and, when Screenshot is named, saved as a picture.
  TPrinted Previewed(const std::function<void()>& Print, const std::string& Screenshot = {}) {
    TPrinted printed;
    const std::string xml = (std::filesystem::current_path() / "printed.xml").string();
    // The hook has to be in place before Print() runs, because the preview is read and closed from
    // inside that call. Without the Close at its end, Print() would not come back to the reading
    // of the file.
    Script.OnShowForm(tvl::report::TReport::PreviewFormName, [&](tvl::ui::TForm& form) {
      auto& preview = dynamic_cast<tvl::report::TReportPreview&>(form);
      printed.Pages = preview.PageCount();
      if (!Screenshot.empty()) tvl::ui::test::SaveScreenshot(preview, "motors", Screenshot);
      // The file name is queued before the click that asks for it.
      Script.QueueFile(std::filesystem::path(xml).u16string());
      tvl::ui::TNestedLoop user;
      preview.Button(u"SaveXml")->Click();
      form.Close();
    });
    Print();
    // Read only after Print() has returned, when the export is finished. A file that cannot be
    // opened adds nothing to the stream, so Dump is then empty and searches for expected texts
    // fail.
    std::stringstream text;
    text << std::ifstream(xml).rdbuf();
    printed.Dump = text.str();
    return printed;
  }
  // Every band and item of Report as one line each: kind, name, bounds,
  // font, alignment and what it prints (caption, field, rule or system
  // datum), so that a change of a text, an order or a position shows.
  static std::string Structure(const tvl::report::TReport& Report) {
    using namespace tvl::report;
    // Fixed at three decimals, so 12.5 is written as 12.500 and differences below half a
    // thousandth do not show up in the comparison.
    const auto number = [](double Value) {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", Value);
      return std::string(text);
    };
    // A report, band or item may have no data set; the dash keeps its place in the line.
    const auto source = [](const TDataSet* Rows) {
      return Rows == nullptr ? std::string("-") : tvl::db::Utf8Of(Rows->Name());
    };
    std::string out = tvl::db::Utf8Of(Report.Name()) + " \"" + tvl::db::Utf8Of(Report.ReportTitle) +
                      "\" " + source(Report.DataSet) + "\n";
    for (const auto& band : Report.Bands()) {
      // Band types, item kinds and alignments are written as the numbers of their enumerators.
      // Reordering one of those enumerations changes the dump even when the reports stay the same.
      out += "  band " + std::to_string(static_cast<int>(band->Type())) + " " +
             tvl::db::Utf8Of(band->Name()) + " h=" + number(band->Height) + " " +
             source(band->DataSet) + "\n";
      for (const auto& item : band->Items()) {
        const TReportBounds& b = item->Bounds;
        const TReportFont& f = item->Font;
        out += "    " + std::to_string(static_cast<int>(item->Kind())) + " " +
               tvl::db::Utf8Of(item->Name()) + " " + number(b.Left) + "," + number(b.Top) + "," +
               number(b.Width) + "," + number(b.Height) + " font=" + number(f.Size) +
               (f.Bold ? "b" : "") + (f.Italic ? "i" : "") + (f.Underline ? "u" : "") +
               " align=" + std::to_string(static_cast<int>(item->Alignment)) + " ";
        // The first matching class decides what is written. An item of another class still gets
        // its line, ending after the alignment, so adding or removing one shows too.
        if (const auto* label = dynamic_cast<const TReportLabel*>(item.get()))
          out += "\"" + tvl::db::Utf8Of(label->Caption()) + "\"";
        else if (const auto* data = dynamic_cast<const TReportDataItem*>(item.get()))
          out += source(data->DataSet()) + "." + tvl::db::Utf8Of(data->DataField());
        else if (const auto* rule = dynamic_cast<const TReportRule*>(item.get()))
          out += "rule '" + tvl::db::Utf8Of(std::u16string(1, rule->Char)) + "' \"" +
                 tvl::db::Utf8Of(rule->Heading) + "\"";
        else if (const auto* sys = dynamic_cast<const TReportSysData*>(item.get()))
          out += "sys " + std::to_string(static_cast<int>(sys->Data)) + " \"" +
                 tvl::db::Utf8Of(sys->Suffix) + "\"";
        out += "\n";
      }
    }
    return out;
  }
  // Searching goes on one character after the last hit, so overlapping hits count: "aa" is found
  // twice in "aaa".
  static size_t Occurrences(const std::string& Text, const std::string& Part) {
    size_t count = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
      ++count;
    return count;
  }
};

TEST_F(MotorOverview, ShowsTheOpenersMotorOnReadOnlyPages) {
  ASSERT_TRUE(Go(u"M2"));
  Show(kOverviewForm, [&](tvl::ui::TForm& form) {
    EXPECT_EQ(Current(), u"M2") << "opening does not move the table";
    EXPECT_EQ(Shown(u"NYSZAM"), u"M2");
    EXPECT_EQ(Shown(u"TIPSZ"), u"T-2");
    EXPECT_TRUE(Overview().Control<tvl::ui::TDBEdit>(u"GYART").ReadOnly());
    EXPECT_EQ(Caption(kOverviewForm, u"Label2"), u"3");
    EXPECT_EQ(Caption(kOverviewForm, u"Label78"), u"2");
    EXPECT_EQ(Caption(kOverviewForm, u"Label100"), u"1");
    auto& stator = In<tvl::ui::TDBGrid>(kOverviewForm, u"DBGrid1");
    // An ASSERT, because the next line reads a cell of the first row.
    ASSERT_EQ(stator.RowCount(), 2) << "only this motor's coils";
    EXPECT_EQ(stator.CellText(0, 0), u"S2A");
    // The row edits show the current coil row.
    const auto coilEdit = [&](std::u16string_view Table) {
      // Picks the edit by the table it is bound to, so the test does not depend on which of the
      // two belongs to the stator. With no match the "?" makes the comparison fail with a readable
      // value.
      for (auto* edit : {&In<tvl::ui::TDBEdit>(kOverviewForm, u"DBEdit106"),
                         &In<tvl::ui::TDBEdit>(kOverviewForm, u"DBEdit114")})
        if (edit->DataSource() == FData->dsr(Table)) return edit->Text();
      return std::u16string(u"?");
    };
    EXPECT_EQ(coilEdit(u"Motor_Allr_tek"), u"S2A");
    EXPECT_EQ(coilEdit(u"Motor_Fr_Tek"), u"R2");
    EXPECT_EQ(In<tvl::ui::TDBGrid>(kOverviewForm, u"DBGrid2").ColumnCount(), 9);
    EXPECT_EQ(Pages().PageCount(), 7);
    EXPECT_EQ(Pages().ActivePageIndex(), 0);
    // Besides taking the pictures, this leaves the last page on top. That gives the check after
    // the second Show its meaning, since the page control has to come back to page 0 from page 6.
    for (int page = 0; page < 7; ++page) {
      Pages().SetActivePageIndex(page);
      tvl::ui::test::SaveScreenshot(form, "motors", "TForm74-p" + std::to_string(page + 1));
    }

    // Stepping moves the table and the coils follow.
    tvl::ui::test::Press(In<tvl::ui::TDBNavigator>(kOverviewForm, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbPrior);
    // Go left the table in NYSZAM order, so the row before M2 is M1.
    EXPECT_EQ(Shown(u"NYSZAM"), u"M1");
    EXPECT_EQ(In<tvl::ui::TDBGrid>(kOverviewForm, u"DBGrid1").RowCount(), 1);
    EXPECT_EQ(In<tvl::ui::TDBGrid>(kOverviewForm, u"DBGrid2").RowCount(), 0);
    EXPECT_EQ(Caption(kOverviewForm, u"Label78"), u"1") << "the coil tables' events count";
    EXPECT_EQ(Caption(kOverviewForm, u"Label100"), u"0");
    EXPECT_EQ(Caption(kOverviewForm, u"Label2"), u"3") << "moving leaves the motor count";
  });
  // The next showing starts on the first page again.
  Show(kOverviewForm, [&](tvl::ui::TForm&) { EXPECT_EQ(Pages().ActivePageIndex(), 0); });
}

TEST_F(MotorOverview, FilterAndRefreshWriteTheCount) {
  ASSERT_TRUE(Go(u"M1"));
  Show(kOverviewForm, [&](tvl::ui::TForm&) {
    // Set up before the button is pressed, since the filter window is worked through while Press
    // is running. The count is compared once in there and once after Press has returned.
    QueueMakerFilter(u"ABC", [&] {
      EXPECT_EQ(Caption(kOverviewForm, u"Label2"), u"2") << "written by the filter";
    });
    Press(kOverviewForm, u"SpeedButton1");
    EXPECT_EQ(Caption(kOverviewForm, u"Label2"), u"2");
    // The window was opened on M1, which the filter hides; the first motor left is M2.
    EXPECT_EQ(Shown(u"NYSZAM"), u"M2");

    // The filter is lifted and the motor added on the table itself, past the window's own buttons.
    // Refresh must then count again: the three motors of SetUp and M4 make 4.
    Motors().SetFiltered(false);
    AddMotor(u"M4");
    tvl::ui::test::Press(In<tvl::ui::TDBNavigator>(kOverviewForm, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbRefresh);
    EXPECT_EQ(Caption(kOverviewForm, u"Label2"), u"4");
  });
}

TEST_F(MotorOverview, PageOnTopChoosesTheSheet) {
  // The sheet numbers do not run with the pages: page 2 gives Sheet81 and page 5 gives Sheet77.
  // The printed title is what proves the choice; Report only names the trace and selects the extra
  // coil checks.
  const struct {
    int Page;
    std::string Report, Title;
  } cases[] = {
      {0, "Sheet75", "Tárolt motor adatai - Általános adatok"},
      {1, "Sheet76", "Tárolt motor adatai - Mechanikai adatok"},
      {2, "Sheet81", "Tárolt motor adatai - Állórész adatok"},
      {3, "Sheet82", "Tárolt motor adatai - Forgórész adatok"},
      {4, "Sheet78", "Tárolt motor adatai - Villamos adatok"},
      {5, "Sheet77", "Tárolt motor adatai - Egyéb adatok"},
      {6, "Sheet79", "Tárolt motor adatai - Fotó"},
  };
  // A row of another workstation's print in the shared copy table.
  auto& shared = FData->tbl(u"Motor_tmp");
  // The foreign row carries the same number as the motor printed below. A sheet that took its rows
  // from the shared table would show up in the count of M2.
  shared.Append();
  shared.FieldByName(u"NYSZAM").SetAsString(u"M2");
  shared.Post();
  ASSERT_TRUE(Go(u"M2"));
  Show(kOverviewForm, [&](tvl::ui::TForm&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Report);
      Pages().SetActivePageIndex(c.Page);
      const TPrinted printed = Previewed([&] { Press(kOverviewForm, u"SpeedButton2"); },
                                         c.Report == "Sheet81" ? "Sheet81-p1" : "");
      EXPECT_EQ(printed.Pages, 1);
      EXPECT_NE(printed.Dump.find(c.Title), std::string::npos);
      // With the brackets only an element whose whole text is M2 counts, not a longer text that
      // contains it.
      EXPECT_EQ(Occurrences(printed.Dump, ">M2<"), 1u) << "one motor";
      EXPECT_NE(printed.Dump.find("1. oldal"), std::string::npos);
      if (c.Report == "Sheet81") {
        EXPECT_NE(printed.Dump.find("S2A"), std::string::npos);
        EXPECT_NE(printed.Dump.find("S2B"), std::string::npos);
        // S1 belongs to M1, so finding it would mean the coil rows are not limited to the printed
        // motor.
        EXPECT_EQ(printed.Dump.find("S1<"), std::string::npos) << "another motor's coil";
      }
      if (c.Report == "Sheet82") {
        EXPECT_NE(printed.Dump.find(">R2<"), std::string::npos);
      }
    }
    EXPECT_EQ(Current(), u"M2");
  });
  // Read again from the table before counting, so that rows written by the prints would be seen.
  shared.Refresh();
  EXPECT_EQ(shared.RecordCount(), 1) << "the shared copy table is left alone";
  EXPECT_EQ(shared.FieldByName(u"NYSZAM").AsString(), u"M2");
}

TEST_F(MotorOverview, SheetRoundsWholeNumbersWhileTheListPrintsStoredValues) {
  ASSERT_TRUE(Go(u"M1"));
  std::string sheet;
  Show(kOverviewForm, [&](tvl::ui::TForm&) {
    sheet = Previewed([&] { Press(kOverviewForm, u"SpeedButton2"); }).Dump;
  });
  // The text of the item printed after the label Label.
  const auto valueAfter = [](const std::string& Dump, const std::string& Label) {
    // Steps over the markup after the label. In ">Ár:</a><b>2</b>" labelEnd is the end of "</a>",
    // item the start of "<b>", open its end and close the start of "</b>", which leaves "2". The
    // tag right after the label's closing tag must be the one that holds the value.
    const size_t label = Dump.find(">" + Label + "<");
    if (label == std::string::npos) return std::string("?");
    const size_t labelEnd = Dump.find('>', label + Label.size() + 1);
    const size_t item = Dump.find('<', labelEnd);
    const size_t open = Dump.find('>', item);
    const size_t close = Dump.find('<', open);
    return Dump.substr(open + 1, close - open - 1);
  };
  EXPECT_EQ(valueAfter(sheet, "Ár:"), "2") << "2.5 to the even 2";
  EXPECT_EQ(valueAfter(sheet, "Fordulatszám:"), "4") << "3.5 to the even 4";
  EXPECT_EQ(valueAfter(sheet, "Teng. átm.:"), "12");
  EXPECT_NE(valueAfter(sheet, "Telj. [Kw]:").find('5'), std::string::npos) << "a float stays";
  EXPECT_NE(sheet.find("Első sor"), std::string::npos) << "the remarks from the memo";

  // Printed by report name with the window closed, so it reads the motor table itself and not a
  // copy made for a sheet.
  const TPrinted list = Previewed([] { tvl::app::Reports().Preview(u"Tquickreport105"); });
  EXPECT_NE(list.Dump.find("Motor adatok listája - Általános adatok"), std::string::npos);
  // Only the digit 5 is looked for, so the decimal sign does not matter: 2.5 has one and a rounded
  // 2 has none.
  const std::string stored = valueAfter(list.Dump, "Ár:");
  EXPECT_NE(stored, "2");
  EXPECT_NE(stored.find('5'), std::string::npos) << stored;
  EXPECT_EQ(Occurrences(list.Dump, ">M3<"), 1u) << "every motor";
}

TEST_F(MotorOverview, CopyTakesFourKinds) {
  ASSERT_TRUE(Go(u"M1"));
  // SELEJT is set in the source row first. Its being null in the copy then shows that the copying
  // leaves it out, not that there was nothing to copy.
  Motors().Edit();
  Motors().FieldByName(u"SELEJT").SetAsBoolean(true);
  Motors().Post();
  tvl::app::TPrivateCopy copy(FData->TdbDatabase1(), u"Motor_tmp");
  auto& row = copy.Table();
  // The caller opens and posts the new row; CopyMotorForSheet only fills its fields in between.
  row.Insert();
  tvl::ui::TBitmap noPhoto;
  // The remarks come from the argument and not from the motor's own MEGJ, which holds another text
  // here.
  tvl::app::CopyMotorForSheet(Motors(), row, u"Kézzel írt", noPhoto);
  row.Post();
  EXPECT_EQ(row.FieldByName(u"AR").AsFloat(), 2);
  EXPECT_EQ(row.FieldByName(u"FORDSZ").AsFloat(), 4);
  EXPECT_EQ(row.FieldByName(u"TELJKW").AsFloat(), 5.5);
  EXPECT_TRUE(row.FieldByName(u"UZEMEL").AsBoolean());
  EXPECT_EQ(row.FieldByName(u"GYART").AsString(), u"Kiss Motor");
  EXPECT_EQ(row.FieldByName(u"MEGJ").AsString(), u"Kézzel írt");
  EXPECT_TRUE(row.FieldByName(u"FOTO").IsNull()) << "no photo, nothing copied";
  EXPECT_TRUE(row.FieldByName(u"SELEJT").IsNull());

  // A shown photo goes into the copy.
  tvl::ui::TBitmap photo;
  // Giving the bitmap a size is enough for it to count as a photo; nothing is drawn on it.
  photo.SetSize(4, 3);
  row.Insert();
  tvl::app::CopyMotorForSheet(Motors(), row, u"", photo);
  row.Post();
  EXPECT_FALSE(row.FieldByName(u"FOTO").IsNull());
}

// The fourteen sheets and lists band by band, item by item, as the golden
// file has them (TVL_UPDATE_GOLDEN=1 rewrites it after a deliberate change).
TEST_F(MotorOverview, ReportsKeepTheirItemsTextsAndPositions) {
  // The dump follows the order of MotorReports(), the sheet before the list of each entry, so
  // reordering that table changes the text as well.
  std::string dump;
  for (const tvl::app::TMotorReportDesc& desc : tvl::app::MotorReports())
    for (int number : {desc.SheetNumber, desc.ListNumber})
      dump += Structure(*tvl::app::MakeMotorReport(number, Motors()));
  const std::filesystem::path golden =
      std::filesystem::path(TDB_TEST_SOURCE_DIR) / "MotorReportGolden.txt";
  // Being set is enough, whatever the value. The run then writes the file into the source tree and
  // compares nothing.
  if (std::getenv("TVL_UPDATE_GOLDEN") != nullptr) {
    // Written and read in binary so that line ends stay a single "\n" on every platform and the
    // comparison is byte for byte.
    std::ofstream(golden, std::ios::binary) << dump;
    return;
  }
  std::stringstream text;
  text << std::ifstream(golden, std::ios::binary).rdbuf();
  EXPECT_EQ(dump, text.str());
}

TEST_F(MotorOverview, ListsPrintEveryPresentedMotorWithItsCoils) {
  // The list runs in the order of the active index, and the comparisons of positions below need M1
  // ahead of M2.
  Motors().SetIndexName(u"NYSZAM");
  const TPrinted list =
      Previewed([] { tvl::app::Reports().Preview(u"Tquickreport106"); }, "List106-p1");
  EXPECT_GE(list.Pages, 1);
  EXPECT_NE(list.Dump.find("Motor adatok listája - Állórész adatok"), std::string::npos);
  const size_t m1 = list.Dump.find(">M1<");
  const size_t s1 = list.Dump.find(">S1<");
  const size_t m2 = list.Dump.find(">M2<");
  const size_t s2 = list.Dump.find(">S2A<");
  // A text that is not found gives npos, the largest size_t. Once M2 is known to be there, m1 < s1
  // < m2 also proves that M1 and S1 were found.
  ASSERT_NE(m2, std::string::npos);
  EXPECT_LT(m1, s1);
  EXPECT_LT(s1, m2) << "each motor's coils under it";
  EXPECT_LT(m2, s2);
  // 80 is the number of no sheet or list; such a number throws instead of giving back an empty
  // report.
  EXPECT_THROW(tvl::app::MakeMotorReport(80, Motors()), std::out_of_range);
}

}  // namespace
}  // namespace tvl_test
