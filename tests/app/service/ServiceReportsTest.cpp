// The eleven service reports as the menus, the result overviews and the log
// preview them: each XML dump equals its golden file (ReportGolden; set
// TVL_UPDATE_GOLDEN=1 to rewrite them after a deliberate change) and each
// PDF reads back with its title and page number; the menus' filters and
// index come back afterwards.
#include <cstdlib>

#include "tests/app/service/ServiceViewFixture.h"

namespace tvl_test {
namespace {

namespace fs = std::filesystem;
using tvl::app::Forms;
using tvl::app::service::InspectionResults;
using tvl::app::service::MaintenanceResults;

class ServiceReports : public ServiceViewFixture {
 protected:
  void SetUp() override {
    ServiceViewFixture::SetUp();
    // Today is 2014.06.15: M1's inspection and M2's maintenance lie ahead,
    // M2's inspection is today and M3 has no planned date.
    AddMotorWith(u"M1", {{u"GYART", u"Kiss Motor"},
                         {u"TERVKBEV", u"2014.07.01"},
                         {u"FHUZEM", u"Öntöde"},
                         {u"RAKTTH", u"Z-9"}});
    AddMotorWith(u"M2",
                 {{u"GYART", u"ABC"}, {u"TERVKBEV", u"2014.06.15"}, {u"TERVKKARB", u"2014.08.01"}});
    AddMotorWith(u"M3", {{u"GYART", u"Régi"},
                         {u"SELEJT", u"True"},
                         {u"RAKTTH", u"B-2"},
                         {u"MEGJ", u"Kiselejtezve"}});
    AddMotorWith(u"M4", {{u"GYART", u"Régi"}, {u"SELEJT", u"True"}, {u"RAKTTH", u"A-1"}});
    AddWholeResult(InspectionResults(), u"M2", u"2014.02.20", u"megfelelt",
                   {{u"Szigetelés", u"jó", u"4"}, {u"Csapágy", u"zajos", u"3"}}, u"Első vizsgálat",
                   u"4");
    AddWholeResult(InspectionResults(), u"M1", u"2014.01.10", u"hibás",
                   {{u"Tekercs", u"zárlat", u"1"}}, u"", u"1");
    AddWholeResult(MaintenanceResults(), u"M2", u"2014.03.05", u"kész",
                   {{u"Csapágycsere", u"megtörtént", u""}}, u"Csere");
    AddWholeResult(MaintenanceResults(), u"M1", u"2014.04.01", u"folyamatban", {});
    AddLogRow(u"2014.05.02", u"Hibásak", 2);
    AddLogRow(u"2014.01.20", u"", 1, true);
    for (std::u16string_view name : {u"Motor", u"Bevizsg", u"Karbant", u"S_naplo"})
      T(name).First();
  }

  // Compares Dump with the golden file Name (or rewrites it).
  static void ExpectGolden(const std::string& Dump, const std::string& Name) {
    const fs::path golden = fs::path(TDB_TEST_SOURCE_DIR) / "ReportGolden" / Name;
    if (std::getenv("TVL_UPDATE_GOLDEN") != nullptr) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << Dump;
      return;
    }
    std::stringstream text;
    text << std::ifstream(golden, std::ios::binary).rdbuf();
    EXPECT_EQ(Dump, text.str()) << Name;
  }

  // Presses a button of a window shown by the registry.
  std::function<void()> Press(std::u16string_view Form, std::u16string_view Button) {
    return [this, Form, Button] {
      TForm& form = Forms().Form(Form);
      WhileShown(form, [&] { Click(form, Button); });
    };
  }
};

TEST_F(ServiceReports, EachReportMatchesItsGoldenDumpAndReadsBackAsPdf) {
  struct Case {
    int Number;
    std::function<void()> Print;
    std::string Title;
    int Pages = 1;
  };
  const auto menu = [this](std::initializer_list<std::u16string_view> Path) {
    std::vector<std::u16string_view> path(Path);
    return [this, path] {
      tvl::ui::TMenuItem* item = &Main->MainMenu1->Items();
      for (std::u16string_view caption : path)
        for (int i = 0; i < item->Count(); ++i)
          if (item->Item(i).Caption() == caption) {
            item = &item->Item(i);
            break;
          }
      item->Click();
    };
  };
  const std::vector<Case> cases = {
      {165,
       [this] {
         T(u"Bevizsg").Last();  // M2, with a remark and two items
         Press(u"TForm163", u"SpeedButton2")();
       },
       "Tárolt bevizsgálás adatai"},
      {125, Press(u"TForm124", u"SpeedButton2"), "Tárolt karbantartás adatai"},
      {167, menu({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Teljes"}),
       "Bevizsgálás adatok listája"},
      {168, menu({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Egyszerű"}),
       "Bevizsgálás adatok listája"},
      {130, menu({u"Karbantartás", u"Eredmények listázása", u"Listázás", u"Teljes"}),
       "Karbantartás adatok listája"},
      {129, menu({u"Karbantartás", u"Eredmények listázása", u"Listázás", u"Egyszerű"}),
       "Karbantartás adatok listája"},
      {156, menu({u"Bevizsgálás", u"Tervezés", u"Tervezett bevizsgálások listája"}),
       "Tervezett bevizsgálások listája"},
      {118, menu({u"Karbantartás", u"Tervezés", u"Tervezett karbantartások listája"}),
       "Tervezett karbantartások listája"},
      {139, menu({u"Selejtezés", u"Selejtezési lista"}), "Selejtezett motorok listája", 2},
      {140, menu({u"Selejtezés", u"Eltávolítási lista", u"Raktári tárhely"}),
       "Selejtezett motorok listája - Eltávolítási lista", 2},
      {228, Press(u"TForm144", u"SpeedButton1"), "Selejtezési napló"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    const std::string name = "List" + std::to_string(c.Number);
    const bool shot = c.Number == 167 || c.Number == 139;
    const TPrinted printed = Previewed(c.Print, shot ? name + "-p1" : std::string());
    ASSERT_EQ(printed.Previews, 1);
    EXPECT_EQ(printed.Pages, c.Pages);
    ExpectGolden(printed.Dump, name + ".xml");
    EXPECT_TRUE(InOrder(printed.Text, {c.Title, "2014.06.15 10:20:30", "1. oldal"}));
    for (std::u16string_view table : {u"Bevizsg", u"Karbant", u"S_naplo"})
      EXPECT_FALSE(T(table).Filtered());
  }
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

// A result whose items stand in the table file out of their numbers'
// order, as deletions and later additions leave them: its sheet lists them
// by number.
TEST_F(ServiceReports, AResultSheetListsItsItemsInTheOrderOfTheirNumbers) {
  AddWholeResult(InspectionResults(), u"M3", u"2014.05.05", u"rendben",
                 {{u"Harmadik", u"c", u"1"}, {u"Első", u"a", u"2"}, {u"Második", u"b", u"3"}});
  auto& items = T(u"Bevizsg_tet");
  for (items.First(); !items.Eof(); items.Next()) {
    const std::u16string operation = items.FieldByName(u"MUVELET").AsString();
    const int number = operation == u"Első" ? 1 : operation == u"Második" ? 2 : 3;
    if (items.FieldByName(u"NYSZAM").AsString() != u"M3") continue;
    items.Edit();
    items.FieldByName(u"TETSZ").SetAsInteger(number);
    items.Post();
  }
  auto& headers = T(u"Bevizsg");
  headers.First();
  while (headers.FieldByName(u"NYSZAM").AsString() != u"M3")
    headers.Next();
  const TPrinted printed = Previewed(Press(u"TForm163", u"SpeedButton2"));
  ASSERT_EQ(printed.Previews, 1);
  EXPECT_TRUE(InOrder(printed.Text, {"Első", "Második", "Harmadik"})) << printed.Text;
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

// The result lists, full and simplified, of results whose items stand in
// the table file out of their numbers' order: each result's items by
// number.
TEST_F(ServiceReports, ResultListsPrintEachResultsItemsInTheOrderOfTheirNumbers) {
  for (const TResultKind* kind : {&InspectionResults(), &MaintenanceResults()}) {
    AddWholeResult(*kind, u"M3", u"2014.05.05", u"rendben",
                   {{u"Harmadik", u"c", u"1"}, {u"Első", u"a", u"2"}, {u"Második", u"b", u"3"}});
    auto& items = T(kind->Items);
    for (items.First(); !items.Eof(); items.Next()) {
      if (items.FieldByName(u"NYSZAM").AsString() != u"M3") continue;
      const std::u16string result = items.FieldByName(u"MUVEREDM").AsString();
      items.Edit();
      items.FieldByName(u"TETSZ").SetAsInteger(result == u"a" ? 1 : result == u"b" ? 2 : 3);
      items.Post();
    }
  }
  const struct {
    std::u16string_view Menu, List;
  } lists[] = {{u"Bevizsgálás", u"Teljes"},
               {u"Bevizsgálás", u"Egyszerű"},
               {u"Karbantartás", u"Teljes"},
               {u"Karbantartás", u"Egyszerű"}};
  for (const auto& list : lists) {
    SCOPED_TRACE(U(list.Menu) + " " + U(list.List));
    const TPrinted printed = Previewed([&] {
      Item({list.Menu, u"Eredmények listázása", u"Listázás", list.List}).Click();
    });
    ASSERT_EQ(printed.Previews, 1);
    EXPECT_TRUE(InOrder(printed.Dump, {">M3<", ">Első<", ">Második<", ">Harmadik<"}))
        << printed.Dump;
  }
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_F(ServiceReports, ListsPrintTheRowsTheirCallersChooseInOrder) {
  const auto dump = [this](std::initializer_list<std::u16string_view> Path) {
    return Previewed([&] { Item(Path).Click(); }).Dump;
  };
  // Planned lists: strictly after today, no empty dates.
  std::string planned = dump({u"Bevizsgálás", u"Tervezés", u"Tervezett bevizsgálások listája"});
  EXPECT_EQ(Occurrences(planned, ">M1<"), 1u);
  EXPECT_EQ(Occurrences(planned, ">M2<"), 0u) << "planned for today";
  EXPECT_EQ(Occurrences(planned, ">M3<"), 0u) << "no planned date";
  planned = dump({u"Karbantartás", u"Tervezés", u"Tervezett karbantartások listája"});
  EXPECT_EQ(Occurrences(planned, ">M2<"), 1u);
  EXPECT_EQ(Occurrences(planned, ">M1<"), 0u);

  // The removal list by storage place; the motor table gets its index and
  // a filter of the user's back.
  T(u"Motor").SetFilterText(u"GYART = 'Régi'");
  T(u"Motor").SetFiltered(true);
  const std::string removal = dump({u"Selejtezés", u"Eltávolítási lista", u"Raktári tárhely"});
  EXPECT_TRUE(InOrder(
      removal, {"/Raktári tárhely szerinti rendezettség/", ">M4<", ">A-1<", ">M3<", ">B-2<"}));
  EXPECT_EQ(T(u"Motor").IndexName(), u"NYSZAM");
  EXPECT_TRUE(T(u"Motor").Filtered());
  EXPECT_EQ(T(u"Motor").Filter(), u"GYART = 'Régi'");
  const std::string scrapped = dump({u"Selejtezés", u"Selejtezési lista"});
  EXPECT_TRUE(InOrder(scrapped, {">M3<", ">M4<"}));
  EXPECT_EQ(Occurrences(scrapped, "/Raktári tárhely"), 0u);

  // Result lists in number order under the user's filter, each header
  // followed by its own items only.
  const std::string full = dump({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Teljes"});
  EXPECT_TRUE(InOrder(full, {">M1<", ">Tekercs<", ">M2<", ">Szigetelés<", ">Csapágy<"}));
  EXPECT_EQ(Occurrences(full, ">Tekercs<"), 1u);
  T(u"Bevizsg").SetFilterText(u"EREDM = 'megfelelt'");
  T(u"Bevizsg").SetFiltered(true);
  const std::string filtered =
      dump({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Egyszerű"});
  EXPECT_EQ(Occurrences(filtered, ">M1<"), 0u);
  EXPECT_EQ(Occurrences(filtered, ">M2<"), 1u);
  EXPECT_EQ(Occurrences(filtered, "Megjegyzés:"), 0u) << "the simplified list has no remarks";
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_F(ServiceReports, AnEmptySetPrintsOnePageWithHeaderAndFooter) {
  T(u"Motor").SetFilterText(u"GYART = 'nincs ilyen'");
  T(u"Motor").SetFiltered(true);
  // The planned list replaces the user's filter, which passes no planned
  // motor either way once the dates are gone.
  for (std::u16string_view number : {u"M1", u"M2"}) {
    T(u"Motor").SetFiltered(false);
    T(u"Motor").SetIndexName(u"NYSZAM");
    ASSERT_TRUE(T(u"Motor").FindKey({tvl::db::TVariant(std::u16string(number))}));
    T(u"Motor").Edit();
    T(u"Motor").FieldByName(u"TERVKBEV").SetAsString(u"");
    T(u"Motor").Post();
  }
  const TPrinted printed = Previewed([&] {
    Item({u"Bevizsgálás", u"Tervezés", u"Tervezett bevizsgálások listája"}).Click();
  });
  ASSERT_EQ(printed.Previews, 1);
  EXPECT_EQ(printed.Pages, 1);
  EXPECT_EQ(Occurrences(printed.Dump, "type=\"detail\""), 0u);
  EXPECT_TRUE(InOrder(printed.Dump, {"Tervezett bevizsgálások listája", "1. oldal"}));
  EXPECT_TRUE(InOrder(printed.Text, {"Tervezett bevizsgálások listája", "1. oldal"}));
}

TEST_F(ServiceReports, AResultReportWithoutItemsIsRefusedAndUnknownNumbersToo) {
  EXPECT_THROW(tvl::app::service::MakeServiceReport(167, T(u"Bevizsg")), std::invalid_argument);
  EXPECT_THROW(tvl::app::service::MakeServiceReport(166, T(u"Bevizsg")), std::out_of_range);
  EXPECT_EQ(tvl::app::service::ServiceReportClass(228), u"TQuickReport228");
  EXPECT_EQ(tvl::app::service::MakeServiceReport(228, T(u"S_naplo"))->Name(), u"QuickReport228");
}

}  // namespace
}  // namespace tvl_test
