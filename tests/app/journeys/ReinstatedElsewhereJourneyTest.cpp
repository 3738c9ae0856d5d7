// The deletion of the scrapped motors, and the taking back of their
// scrapping, started while a second workstation (another process) has just
// taken back the scrapping of one of them or deleted it: each run treats
// the motors still flagged as it reaches them, asks nothing of the clerk
// about the one gone, and the motor the other station put back into service
// keeps its row and its coils.
#include <string>
#include <vector>

#include "engine/access/TdbQuery.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class ReinstatedElsewhereJourney : public JourneyFixture {
 protected:
  // M-1 to M-3, scrapped, each with a stator and a rotor coil.
  void StoreThree() {
    StoreMotors({u"M-1", u"M-2", u"M-3"}, [&](tdb::components::TTdbTable& motor) {
      motor.FieldByName(u"SELEJT").SetAsBoolean(true);
    });
    for (const char16_t* table : {u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      for (const char16_t* number : {u"M-1", u"M-2", u"M-3"}) {
        auto& coils = T(table);
        coils.Append();
        coils.FieldByName(u"NYSZAM").SetAsString(number);
        coils.FieldByName(u"TEKMEGN").SetAsString(number);
        coils.Post();
      }
  }
};

TEST_F(ReinstatedElsewhereJourney, TheBatchRunsTakeOnlyTheMotorsStillFlagged) {
  struct Case {
    const char* What;
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
    std::vector<int> Answers;
    // What the other station does to M-2: its SELEJT, or "delete".
    std::string Field, Value;
    // Motors stored afterwards as "NYSZAM|SELEJT", and the coils'
    // motors in each coil table.
    std::vector<std::string> Motors, Coils;
  };
  const Case cases[] = {
      {"deletion, M-2 taken back there",
       u"TForm143",
       {u"Selejtezés", u"Jelölt motorok törlése"},
       {IDYES},
       "SELEJT",
       "False",
       {"M-2|False"},
       {"M-2"}},
      {"deletion, M-2 deleted there",
       u"TForm143",
       {u"Selejtezés", u"Jelölt motorok törlése"},
       {IDYES},
       "delete",
       "",
       {},
       {"M-2"}},
      {"undo, M-2 taken back there",
       u"TForm142",
       {u"Selejtezés", u"Jelölés visszavonása"},
       {},
       "SELEJT",
       "False",
       {"M-1|False", "M-2|False", "M-3|False"},
       {"M-1", "M-2", "M-3"}},
      {"undo, M-2 deleted there",
       u"TForm142",
       {u"Selejtezés", u"Jelölés visszavonása"},
       {},
       "delete",
       "",
       {"M-1|False", "M-3|False"},
       {"M-1", "M-2", "M-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StoreThree();
    WhenShown(c.Window, [&](TForm& form) {
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label6").Caption(), u"3");
      {
        LockHolder other(DataDir(), "Motor", "NYSZAM", "M-2", c.Field, c.Value);
        ASSERT_TRUE(other.Holding());
        ASSERT_TRUE(other.Release());
      }
      const size_t seen = Script.Boxes().size();
      for (int answer : c.Answers)
        Script.QueueAnswer(answer);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      EXPECT_EQ(Script.Boxes().size() - seen, c.Answers.size()) << "no question but the run's own";
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label3").Caption(), u"2") << "motors treated";
      Shot(form, "reinstated-elsewhere-" + tvl::ui::test::Utf8(c.Window) + "-" + c.Field);
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(EngineRows(u"Motor", u"NYSZAM, SELEJT", u"NYSZAM"), c.Motors);
    for (const char16_t* table : {u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      EXPECT_EQ(EngineRows(table, u"NYSZAM", u"NYSZAM"), c.Coils) << tvl::ui::test::Utf8(table);
    // The next case starts from empty tables.
    for (std::u16string_view table : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
      tdb::components::TTdbQuery empty(nullptr);
      empty.SetDatabaseName(u"TdbDatabase1");
      empty.SetSQL(u"DELETE FROM " + std::u16string(table));
      empty.ExecSQL();
      T(table).Refresh();
    }
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
