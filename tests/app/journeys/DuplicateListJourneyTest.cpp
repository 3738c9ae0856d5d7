// The values a lookup table holds more than once, as a clerk finds them:
// values typed into the lookup dialog with "+" and posted, one of them
// twice, then "Statisztika" > "Többszörös tárolás" > the table. The list
// shows each value stored twice or more with how often it is stored, and
// their number; a value stored once is not listed. A second workstation
// then stores one more of a value and a new one twice: the list opened
// again counts the rows stored then. Each window goes quiet.
#include <string>
#include <utility>
#include <vector>

#include "app/shell/LookupForms.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/OtherStation.h"

namespace tvl_test {
namespace {

using tvl::ui::TDBGrid;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;
using tvl::ui::test::Utf8;

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

class DuplicateListJourney : public JourneyFixture {
 protected:
  // The list's rows (value, times stored) and its count label, from the
  // window opened through the main menu.
  void ReadList(const tvl::app::TLookupDesc& Desc, Rows& Listed, std::u16string& Count) {
    bool shown = false;
    WhenShown(Desc.DuplicateClass, [&](TForm& form) {
      shown = true;
      auto& grid = Ctl<TDBGrid>(form, u"DBGrid1");
      for (int row = 0; row < grid.RowCount(); ++row)
        Listed.emplace_back(grid.CellText(row, 0), grid.CellText(row, 1));
      Count = Ctl<tvl::ui::TLabel>(form, u"Label2").Caption();
      Shot(form, "duplicates-" + Utf8(Desc.Table));
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
    });
    ClickCommand({u"Statisztika", u"Többszörös tárolás", Desc.Title});
    ASSERT_TRUE(shown);
  }
};

TEST_F(DuplicateListJourney, TheListCountsTheValuesStoredMoreThanOnce) {
  for (const tvl::app::TLookupDesc& desc : tvl::app::LookupTables()) {
    SCOPED_TRACE(Utf8(desc.Title));
    WhenShown(desc.DialogClass, [&](TForm& form) {
      for (const char* value : {"Kettő", "Egy", "Kettő"}) {
        Press(form, TNavigateBtn::nbInsert);
        TypeText(QString::fromUtf8(value));
        Press(form, TNavigateBtn::nbPost);
      }
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
    });
    ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", desc.Title});
    Rows listed;
    std::u16string count;
    ReadList(desc, listed, count);
    EXPECT_EQ(listed, (Rows{{u"Kettő", u"2"}}));
    EXPECT_EQ(count, u"1");

    {
      OtherStation other;
      auto& theirs = other.Open(desc.Table);
      for (const char16_t* value : {u"Kettő", u"Három", u"Három"}) {
        theirs.Append();
        theirs.FieldByName(desc.Field).SetAsString(value);
        theirs.Post();
      }
    }
    listed.clear();
    ReadList(desc, listed, count);
    EXPECT_EQ(listed, (Rows{{u"Három", u"2"}, {u"Kettő", u"3"}}));
    EXPECT_EQ(count, u"2");
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
