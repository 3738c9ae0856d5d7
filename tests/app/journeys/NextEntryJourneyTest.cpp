// The entry windows a clerk fills one record after the other from the
// keyboard: the supplier, manufacturer and address-book entries and the
// inspection and maintenance results. After Enter on "Tárol" the emptied
// window takes the next record's keys in its first field, so the next
// record is typed straight away; both are stored as typed. A third record
// given up with the window's reset button leaves the focus there too.
// Every entry window, the motor's and the invoice's too, takes the first
// keys typed as it opens in its first field, not on a button.
#include <string>
#include <vector>

#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

class NextEntryJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"K-1", u"K-2"}, [](tdb::components::TTdbTable&) {});
  }
};

TEST_F(NextEntryJourney, AfterStoringTheNextRecordIsTypedStraightAway) {
  // Each window's fields from the first, what is typed into them for each
  // of two records, and the rows stored afterwards.
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
    const char16_t *Table, *Key;
    std::vector<std::vector<const char*>> Records;
    std::vector<std::string> Stored;
    std::vector<const char*> Fields = {"Edit1"};
    // The question the reset button asks first, answered Yes; or none.
    const char* Question = nullptr;
  };
  // The result windows: two results of the motors stored, by number and date.
  const std::vector<std::vector<const char*>> results = {{"K-1", "20240305"}, {"K-2", "20240306"}};
  const std::vector<std::string> resultsStored = {"K-12024.03.05", "K-22024.03.06"};
  const std::vector<const char*> resultFields = {"Edit1", "MaskEdit1"};
  const char* const discard = "Figyelem: Biztosan elveti az aktuális adatokat ?";
  const Case cases[] = {
      {u"TForm29",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"},
       u"Szall",
       u"SZALL",
       {{"Kovács Kft"}, {"Szabó Bt"}},
       {"Kovács Kft", "Szabó Bt"}},
      {u"TForm33",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Felvétel"},
       u"T_Gyarto",
       u"GYART",
       {{"Ganz"}, {"Tatabánya"}},
       {"Ganz", "Tatabánya"}},
      {u"TForm230",
       {u"Címtár", u"Karbantartás", u"Felvétel"},
       u"Cimtar",
       u"NEV",
       {{"Nagy Béla"}, {"Kiss Anna"}},
       {"Kiss Anna", "Nagy Béla"}},
      {u"TForm157",
       {u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"},
       u"Bevizsg",
       u"NYSZPVD",
       results,
       resultsStored,
       resultFields,
       discard},
      {u"TForm119",
       {u"Karbantartás", u"Eredmények karbantartása", u"Felvétel"},
       u"Karbant",
       u"NYSZPKD",
       results,
       resultsStored,
       resultFields,
       discard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    bool shown = false;
    WhenShown(c.Window, [&](TForm& form) {
      shown = true;
      TabTo(c.Fields.front());
      for (const std::vector<const char*>& record : c.Records) {
        ASSERT_EQ(Focused(), c.Fields.front()) << "before typing " << record.front();
        for (size_t i = 0; i < c.Fields.size(); ++i)
          EnterFields({{c.Fields[i], record[i]}});
        TabTo("BitBtn2");
        Key(Qt::Key_Return);
      }
      ASSERT_EQ(Focused(), c.Fields.front()) << "before typing the record given up";
      EnterFields({{c.Fields.front(), c.Records.front().front()}});
      if (c.Question != nullptr) Script.QueueAnswer(tvl::ui::IDYES);
      TabTo("BitBtn3");
      Key(Qt::Key_Return);
      EXPECT_EQ(Focused(), c.Fields.front()) << "after the reset";
      Shot(form, "next-entry-" + tvl::ui::test::Utf8(c.Window));
      ExpectGoesQuiet();
    });
    const size_t seen = Script.Boxes().size();
    ClickCommand(c.Path);
    EXPECT_TRUE(shown);
    size_t from = seen;
    EXPECT_EQ(BoxesSince(from), c.Question != nullptr ? std::vector<std::string>{c.Question}
                                                      : std::vector<std::string>{});
    EXPECT_EQ(EngineRows(c.Table, c.Key, c.Key), c.Stored);
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

TEST_F(NextEntryJourney, AnEntryWindowTakesTheFirstKeysInItsFirstField) {
  StoreSuppliers({u"Kovács Kft"}, u"Kecskemét");
  // Each window, the control that has the focus as it opens, the keys typed
  // there ('\r' is Enter, which moves on to the next field), and the rows
  // stored once "Tárol" was clicked.
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
    const char* First;
    QString Keys;
    const char16_t *Table, *Fields;
    std::vector<std::string> Stored;
  };
  const Case cases[] = {
      {u"TForm13",
       {u"Adatbázis karbantartás", u"Motor", u"Felvétel"},
       "Edit1",
       QStringLiteral("K-9"),
       u"Motor",
       u"NYSZAM",
       {"K-1", "K-2", "K-9"}},
      {u"TForm29",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"},
       "Edit1",
       QStringLiteral("Szabó Bt"),
       u"Szall",
       u"SZALL",
       {"Kovács Kft", "Szabó Bt"}},
      {u"TForm33",
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Felvétel"},
       "Edit1",
       QStringLiteral("Ganz"),
       u"T_Gyarto",
       u"GYART",
       {"Ganz"}},
      {u"TForm230",
       {u"Címtár", u"Karbantartás", u"Felvétel"},
       "Edit1",
       QStringLiteral("Nagy Béla"),
       u"Cimtar",
       u"NEV",
       {"Nagy Béla"}},
      {u"TForm157",
       {u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"},
       "Edit1",
       QStringLiteral("K-1\r20240305"),
       u"Bevizsg",
       u"NYSZPVD",
       {"K-12024.03.05"}},
      {u"TForm119",
       {u"Karbantartás", u"Eredmények karbantartása", u"Felvétel"},
       "Edit1",
       QStringLiteral("K-2\r20240306"),
       u"Karbant",
       u"NYSZPKD",
       {"K-22024.03.06"}},
      // The supplier picked by its first letter, past its data to the
      // number and the dates, the way of payment, past the order, delivery
      // and trader numbers to the item, which the Enter on its "Tárolás"
      // stores.
      {u"TForm53",
       {u"Adatbázis karbantartás", u"Számla", u"Felvétel"},
       "DBLookupComboBox1",
       QStringLiteral("K\r\r\r\r\r\r\rA-7\r20261214\r20261215\r20270115\rÁtutalás\r\r\r\r"
                      "C-1\rCsapágy\r\r3\r1250\r\r27\r\r\r\r"),
       u"Szamla",
       u"SZALL, SZLASZ",
       {"Kovács Kft|A-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Window));
    bool shown = false;
    WhenShown(c.Window, [&](TForm& form) {
      shown = true;
      EXPECT_EQ(Focused(), c.First) << "as the window opens";
      tvl::ui::test::TypeText(c.Keys);
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      ExpectGoesQuiet();
    });
    const size_t seen = Script.Boxes().size();
    ClickCommand(c.Path);
    EXPECT_TRUE(shown);
    size_t from = seen;
    EXPECT_EQ(BoxesSince(from), std::vector<std::string>{}) << "no question and no error";
    EXPECT_EQ(EngineRows(c.Table, c.Fields, c.Fields), c.Stored);
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
