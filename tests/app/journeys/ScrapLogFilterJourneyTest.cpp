// The scrapping log narrowed to a range of days as a clerk does it:
// "Selejtezés" > "Selejtezési napló", the filter button, the first day
// typed and Enter to the last day, "Bekapcsolva" and "Beállít"; the log
// counts the rows of the range, the range is still in force when the log
// opens again, and a range with its end left empty lets no row through.
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class ScrapLogFilterJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    auto& log = T(u"S_naplo");
    for (const char16_t* day : {u"2024.01.10", u"2024.02.20", u"2024.03.30"}) {
      log.Append();
      log.FieldByName(u"SDAT").SetAsString(day);
      log.FieldByName(u"EXPALL").SetAsString(u"Nem készült");
      log.FieldByName(u"DB").SetAsInteger(1);
      log.Post();
    }
  }

  // Opens the log, sets the range From..To (switched on) in its filter
  // dialog; the count the log shows afterwards and the dialog's state text.
  void FilterLog(const char* From, const char* To, std::u16string& Count, std::u16string& State) {
    WhenShown(u"TForm145", [&](TForm& form) {
      Click(Ctl<tvl::ui::TControl>(form, u"Edit1"));
      TypeText(QString::fromUtf8(From));
      Key(Qt::Key_Return);
      EXPECT_EQ(Focused(), "Edit2") << "Enter moves on to the last day";
      TypeText(QString::fromUtf8(To));
      Click(Ctl<tvl::ui::TControl>(form, u"RadioButton1"));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      State = Ctl<tvl::ui::TLabel>(form, u"Label2").Caption();
      Shot(form, "scrap-log-filter");
      ExpectGoesQuiet();
    });
    WhenShown(u"TForm144", [&](TForm& form) {
      Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
      Count = Ctl<tvl::ui::TLabel>(form, u"Label2").Caption();
      Shot(form, "scrap-log-filtered");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  }
};

TEST_F(ScrapLogFilterJourney, TheRangeTypedIsCountedAndKept) {
  std::u16string count, state;
  FilterLog("2024.02.01", "2024.03.30", count, state);
  EXPECT_EQ(state, u"Bekapcsolva");
  EXPECT_EQ(count, u"2") << "both ends of the range count";

  // Opened again, the log is still filtered.
  std::u16string again;
  WhenShown(u"TForm144", [&](TForm& form) {
    again = Ctl<tvl::ui::TLabel>(form, u"Label2").Caption();
    ExpectGoesQuiet();
  });
  ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  EXPECT_EQ(again, u"2");
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(ScrapLogFilterJourney, ARangeWithoutItsEndLetsNoRowThrough) {
  std::u16string count, state;
  FilterLog("2024.01.01", "", count, state);
  EXPECT_EQ(count, u"0");
  // The log is empty under its filter now: the menu says so.
  size_t seen = 0;
  BoxesSince(seen);
  Script.QueueAnswer(tvl::ui::IDOK);
  ClickCommand({u"Selejtezés", u"Selejtezési napló"});
  EXPECT_EQ(BoxesSince(seen),
            std::vector<std::string>{"Figyelem: Üres a selejtezési napló adattábla !!!"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
