// Maintenance results narrowed from the record overview's filter dialog,
// stepped through with the navigator, then deleted under that filter from
// "Törlés": the overview counts and shows exactly the stored rows the
// condition passes, the deletion takes the result shown with its items and
// counts what the filter leaves, and the filter stays in force afterwards.
// Stored rows are read through the engine; every window goes quiet.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TNavigateBtn;
using tvl::ui::test::ExpectGoesQuiet;

class MaintenanceFilterDeleteJourney : public JourneyFixture {
 protected:
  // Five maintenances of three motors, with 0 to 3 items each.
  void SetUp() override {
    JourneyFixture::SetUp();
    struct Row {
      const char16_t *Number, *Date;
      int Items;
    };
    for (const Row& row : {Row{u"K-1", u"2024.01.15", 2}, Row{u"K-1", u"2024.04.02", 3},
                           Row{u"K-2", u"2024.02.29", 0}, Row{u"K-2", u"2024.03.01", 1},
                           Row{u"K-3", u"2023.11.30", 1}}) {
      const std::u16string key = std::u16string(row.Number) + row.Date;
      auto& header = T(u"Karbant");
      header.Append();
      header.FieldByName(u"NYSZAM").SetAsString(row.Number);
      header.FieldByName(u"KDAT").SetAsString(row.Date);
      header.FieldByName(u"NYSZPKD").SetAsString(key);
      header.FieldByName(u"TTSZ").SetAsInteger(row.Items);
      header.FieldByName(u"EREDM").SetAsString(u"Rendben");
      header.Post();
      auto& items = T(u"Karbant_tet");
      for (int item = 1; item <= row.Items; ++item) {
        items.Append();
        items.FieldByName(u"NYSZAM").SetAsString(row.Number);
        items.FieldByName(u"KDAT").SetAsString(row.Date);
        items.FieldByName(u"NYSZPKD").SetAsString(key);
        items.FieldByName(u"TETSZ").SetAsInteger(item);
        items.FieldByName(u"MUVELET").SetAsString(u"Csapágycsere");
        items.Post();
      }
    }
  }

  // "NYSZAM KDAT" of the stored maintenances on or after From, sorted.
  static std::vector<std::string> StoredFrom(const std::string& From) {
    std::vector<std::string> rows;
    for (const std::string& row : EngineRows(u"Karbant", u"NYSZAM, KDAT"))
      if (row.substr(row.find('|') + 1) >= From) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(MaintenanceFilterDeleteJourney, TheFilteredResultsAreShownCountedAndDeleted) {
  const std::vector<std::string> passing = StoredFrom("2024.03.01");
  ASSERT_EQ(passing, (std::vector<std::string>{"K-1|2024.04.02", "K-2|2024.03.01"}));
  WhenShown(u"TForm124", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"5");
    WhenShown(u"TForm126", [&](TForm& dialog) {
      tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, u"ComboBox1"), u"Karbantartás dátuma");
      tvl::ui::test::Choose(Ctl<tvl::ui::TControl>(dialog, u"ComboBox2"), u">=");
      tvl::ui::test::Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit1"), u"2024.03.01");
      Click(Ctl<tvl::ui::TControl>(dialog, u"RadioButton1"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(dialog, u"Label2").Caption(), u"Bekapcsolva");
      ExpectGoesQuiet();
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton1"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(),
              tvl::db::IntToStr(static_cast<int>(passing.size())));
    // Stepping from the first to the last shows each passing result once,
    // with its own items.
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    std::vector<std::string> shown;
    for (size_t step = 0; step <= passing.size(); ++step) {
      const std::string row =
          tvl::ui::test::Utf8(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text() + u"|" +
                              Ctl<tvl::ui::TDBEdit>(form, u"DBEdit2").Text());
      if (!shown.empty() && shown.back() == row) break;
      shown.push_back(row);
      const std::string items = tvl::ui::test::Utf8(T(u"Karbant").FieldByName(u"TTSZ").AsString());
      EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption()), items)
          << row;
      EXPECT_EQ(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1").View()->model()->rowCount(),
                std::stoi(items))
          << row;
      tvl::ui::test::Press(navigator, TNavigateBtn::nbNext);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, passing);
    Shot(form, "maintenance-filtered");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények listázása", u"Áttekintés", u"Normál"});

  // Under the same filter the deletion counts and takes only what passes.
  WhenShown(u"TForm123", [&](TForm& form) {
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, TNavigateBtn::nbFirst);
    const std::u16string gone = Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text() + u"|" +
                                Ctl<tvl::ui::TDBEdit>(form, u"DBEdit2").Text();
    Script.QueueAnswer(IDYES);
    tvl::ui::test::Press(navigator, TNavigateBtn::nbDelete);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    const std::string left =
        tvl::ui::test::Utf8(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text() + u"|" +
                            Ctl<tvl::ui::TDBEdit>(form, u"DBEdit2").Text());
    EXPECT_NE(tvl::ui::test::Utf8(gone), left);
    EXPECT_TRUE(std::find(passing.begin(), passing.end(), left) != passing.end()) << left;
    EXPECT_EQ(tvl::ui::test::Utf8(Ctl<tvl::ui::TLabel>(form, u"Label12").Caption()),
              tvl::ui::test::Utf8(T(u"Karbant").FieldByName(u"TTSZ").AsString()));
    Shot(form, "maintenance-deleted-filtered");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Eredmények karbantartása", u"Törlés"});
  EXPECT_EQ(EngineRows(u"Karbant", u"NYSZAM").size(), 4u);
  EXPECT_EQ(StoredFrom("2024.03.01").size(), 1u);
  // The items left are exactly those of the maintenances left.
  std::vector<std::string> keys = EngineRows(u"Karbant", u"NYSZPKD", u"NYSZPKD");
  std::vector<std::string> itemKeys = EngineRows(u"Karbant_tet", u"NYSZPKD", u"NYSZPKD");
  itemKeys.erase(std::unique(itemKeys.begin(), itemKeys.end()), itemKeys.end());
  for (const std::string& key : itemKeys)
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key << " has lost its header";
  EXPECT_EQ(T(u"Karbant").Filter(), u"KDAT >= '2024.03.01'");
  EXPECT_TRUE(T(u"Karbant").Filtered()) << "the filter stays in force";
  EXPECT_TRUE(Script.Boxes().size() == 1u) << "only the question";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
