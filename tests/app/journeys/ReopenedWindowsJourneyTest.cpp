// A clerk's day opens the same windows again and again. Each window of the
// table is opened from the main menu and closed three times; from the
// second time on, the program holds no more widgets and no more record
// buffers after closing it than after the first time, so that a long day
// does not grow the program.
#include <QApplication>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;

// Fills the tables the windows read, so that they open on real rows, and measures what stays alive
// between two showings.
class ReopenedWindowsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMakers({u"Ganz"});
    StoreSuppliers({u"Kovács Kft"}, u"Kecskemét");
    // GYART repeats the maker stored above, so both motors refer to a maker that exists.
    StoreMotors({u"M-1", u"M-2"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYART").SetAsString(u"Ganz");
      Motor.FieldByName(u"SELEJT").SetAsBoolean(false);
    });
    // Only M-1 gets a coil; M-2 stays without one in this table.
    auto& coils = T(u"Motor_Allr_tek");
    coils.Append();
    coils.FieldByName(u"NYSZAM").SetAsString(u"M-1");
    coils.FieldByName(u"TEKMEGN").SetAsString(u"Főtekercs");
    coils.Post();
    for (auto [table, field, value] : {std::tuple{u"Cimtar", u"NEV", u"Kovács Kft"},
                                       std::tuple{u"T_Mtip", u"TIP", u"Aszinkron"}}) {
      auto& rows = T(table);
      rows.Append();
      rows.FieldByName(field).SetAsString(value);
      rows.Post();
    }
    // SZALL must spell the supplier exactly as StoreSuppliers stored it, since the text is what
    // ties the two rows together.
    auto& invoices = T(u"Szamla");
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(u"Kovács Kft");
    invoices.FieldByName(u"SZLASZ").SetAsString(u"A-1");
    invoices.Post();
    // The two tables keep their joined key in differently named fields. The key is the motor
    // number followed directly by the date: "M-1" and "2024.03.05" give "M-12024.03.05".
    for (auto [table, key] :
         {std::pair{u"Bevizsg", u"NYSZPVD"}, std::pair{u"Karbant", u"NYSZPKD"}}) {
      auto& header = T(table);
      header.Append();
      header.FieldByName(u"NYSZAM").SetAsString(u"M-1");
      header.FieldByName(key).SetAsString(u"M-12024.03.05");
      header.Post();
    }
  }

  // What the program holds once a window has closed and the loop is idle.
  static std::pair<int, int64_t> Held() {
    // processEvents alone can leave deleteLater requests waiting, so they are sent explicitly, for
    // all objects. A deletion or an event may post further ones, hence several rounds; a widget
    // still waiting to be deleted would count as held.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    // allWidgets includes hidden widgets and children, so a window merely hidden on closing is
    // counted too.
    return {static_cast<int>(QApplication::allWidgets().size()),
            tvl::db::TDataSet::LiveRecordBuffers()};
  }
};

// All windows run in one program without a fresh set-up between them. Each is measured against its
// own first showing, so what earlier windows left behind, or what a first opening creates once and
// keeps, does not count as growth.
TEST_F(ReopenedWindowsJourney, OpeningAWindowAgainHoldsNoMoreThanTheFirstTime) {
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
  };
  // Window must be the one its Path opens, otherwise the step never runs and the test stops at
  // that row.
  const Case cases[] = {
      {u"TForm13", {u"Adatbázis karbantartás", u"Motor", u"Felvétel"}},
      {u"TForm15", {u"Adatbázis karbantartás", u"Motor", u"Módosítás"}},
      {u"TForm14", {u"Adatbázis karbantartás", u"Motor", u"Törlés"}},
      {u"TForm53", {u"Adatbázis karbantartás", u"Számla", u"Felvétel"}},
      {u"TForm29", {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"}},
      {u"TForm3", {u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"}},
      {u"TForm74", {u"Listázás", u"Motor", u"Áttekintés", u"Normál"}},
      {u"TForm111", {u"Listázás", u"Motor", u"Áttekintés", u"Táblázatos"}},
      {u"TForm146", {u"Listázás", u"Számla", u"Áttekintés", u"Normál"}},
      {u"TForm157", {u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"}},
      {u"TForm159", {u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"}},
      {u"TForm124", {u"Karbantartás", u"Eredmények listázása", u"Áttekintés", u"Normál"}},
      {u"TForm155", {u"Bevizsgálás", u"Tervezés", u"Egyedi"}},
      {u"TForm116", {u"Karbantartás", u"Tervezés", u"Automata"}},
      {u"TForm138", {u"Selejtezés", u"Végrehajtás", u"Egyedi"}},
      {u"TForm207", {u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"}},
      {u"TForm256", {u"Statisztika", u"Motor adatok", u"Összesítő"}},
      {u"TForm230", {u"Címtár", u"Karbantartás", u"Felvétel"}},
      {u"TForm231", {u"Címtár", u"Karbantartás", u"Módosítás"}},
      {u"TForm30", {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"}},
      {u"TForm34", {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"}},
      {u"TForm85", {u"Statisztika", u"Többszörös tárolás", u"Motor típus"}},
      {u"TForm181", {u"Statisztika", u"Számla adatok", u"Megoszlás", u"Számla kelte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    std::vector<std::pair<int, int64_t>> held;
    for (int time = 0; time < 3; ++time) {
      bool shown = false;
      // The step is set anew before each opening, as one step serves one showing.
      WhenShown(c.Window, [&](TForm&) { shown = true; });
      ClickCommand(c.Path);
      // An assertion rather than an expectation: it ends the test, so the comparisons below find
      // all three entries of held.
      ASSERT_TRUE(shown);
      held.push_back(Held());
    }
    // The pairs must match exactly, so a count that falls fails as well: (120, 40) followed by
    // (119, 40) is an error.
    EXPECT_EQ(held[1], held[0]) << "widgets and record buffers after the second showing";
    EXPECT_EQ(held[2], held[0]) << "widgets and record buffers after the third showing";
  }
  // No answers are queued, so a message box raised during any of the showings fails the test here,
  // with the text of the first one.
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().front().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
