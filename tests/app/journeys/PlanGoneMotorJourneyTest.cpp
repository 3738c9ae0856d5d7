// A motor another workstation (another process) deleted while the clerk's
// individual planning window shows it: the clerk types its next date and
// posts. The edit is refused at the first key with the retry question and
// No ends it; no motor gets the date, the gone one does not come back, and
// the window goes quiet. Both planning windows, inspection and maintenance.
#include <QDate>

#include <string>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/DBCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

class PlanGoneMotorJourney : public JourneyFixture {};

TEST_F(PlanGoneMotorJourney, ADateTypedForAMotorDeletedElsewhereIsStoredNowhere) {
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
    const char16_t* Field;
  };
  const Case cases[] = {
      {u"TForm155", {u"Bevizsgálás", u"Tervezés", u"Egyedi"}, u"TERVKBEV"},
      {u"TForm117", {u"Karbantartás", u"Tervezés", u"Egyedi"}, u"TERVKKARB"},
  };
  const QString day = QDate::currentDate().addDays(30).toString(QStringLiteral("yyyy.MM.dd"));
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [](tdb::components::TTdbTable&) {});
    size_t seen = Script.Boxes().size();
    WhenShown(c.Window, [&](TForm& form) {
      Press(form, TNavigateBtn::nbFirst);
      Press(form, TNavigateBtn::nbNext);
      ASSERT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"M-2");
      {
        LockHolder other(DataDir(), "Motor", "NYSZAM", "M-2", "delete", "");
        ASSERT_TRUE(other.Holding());
        ASSERT_TRUE(other.Release());
      }
      Script.QueueAnswer(IDNO);
      // The first key of the date already meets the refusal.
      Click(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit123"));
      tvl::ui::test::TypeText(day.left(1));
      Press(form, TNavigateBtn::nbPost);
      Shot(form, "plan-gone-" + tvl::ui::test::Utf8(c.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{"Figyelem: Adatrekord nem szerkeszthető "
                                                         "(másik felhasználó zárolta) ! "
                                                         "Megpróbáljuk újra ?"});
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, " + std::u16string(c.Field), u"NYSZAM"),
              (std::vector<std::string>{"M-1|", "M-3|"}));
    for (const char16_t* number : {u"M-1", u"M-3"}) {
      tdb::components::TTdbQuery empty(nullptr);
      empty.SetDatabaseName(u"TdbDatabase1");
      empty.SetSQL(u"DELETE FROM Motor WHERE NYSZAM = '" + std::u16string(number) + u"'");
      empty.ExecSQL();
    }
    T(u"Motor").Refresh();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
