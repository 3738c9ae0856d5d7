// The result filters of both kinds on the shared filter dialog: the lines
// composed from the rows, the condition set on the header table, the
// refusals, the status and the views' count labels.
#include "app/service/ResultViews.h"
#include "tests/app/service/ServiceViewFixture.h"

namespace tvl_test {
namespace {

using tvl::app::service::ResultViewNames;
using tvl::ui::TComboBox;
using tvl::ui::TEdit;
using tvl::ui::TMemo;
using tvl::ui::TRadioButton;

// Stores three results of one kind, then drives the filter dialog as a user would. Row() types a
// condition row, Lines() reads the composed memo, Switch() ticks on or off, and Set() and Reset()
// press the buttons. The outcome is read from Header(), the data module's own table, and from
// labels of the windows. Dialog, table and cursor keep their state within a test, so the order of
// steps matters.
class ResultFilters : public ServiceViewFixture {
 protected:
  void SetUp() override {
    ServiceViewFixture::SetUp();
    // The rows differ so that a condition can pick one: only CD-5 has a quote in its result, and
    // only EF-6 has an empty result and a date before 2014.01.01.
    AddWholeResult(Kind(), u"AB-1234", u"2014.01.10", u"rendben", {{u"Tekercs", u"jó", u"5"}});
    AddWholeResult(Kind(), u"CD-5", u"2014.05.20", u"O'Neil szerint", {});
    AddWholeResult(Kind(), u"EF-6", u"2013.12.31", u"", {});
  }
  TForm& Dialog() { return Window(ResultViewNames(Kind()).Filter); }
  tdb::components::TTdbTable& Header() { return T(Kind().Header); }

  // Fills row Row (1..3) and leaves each control, as a user tabbing through.
  void Row(int Row, std::u16string_view Field, std::u16string_view Compare,
           std::u16string_view Value, std::u16string_view Connector) {
    TForm& dialog = Dialog();
    const auto n = [](int Number) { return tvl::db::IntToStr(Number); };
    // A row owns three combo boxes and one edit: row 1 has ComboBox1 to 3 with Edit1, row 2 has
    // ComboBox4 to 6 with Edit2.
    auto& field = In<TComboBox>(dialog, u"ComboBox" + n(Row * 3 - 2));
    auto& compare = In<TComboBox>(dialog, u"ComboBox" + n(Row * 3 - 1));
    auto& value = In<TEdit>(dialog, u"Edit" + n(Row));
    auto& connector = In<TComboBox>(dialog, u"ComboBox" + n(Row * 3));
    tvl::ui::test::Retype(field, Field);
    tvl::ui::test::Retype(compare, Compare);
    tvl::ui::test::Retype(value, Value);
    tvl::ui::test::Retype(connector, Connector);
    // The last control needs its own exit, because callers read Lines() or press Set() straight
    // after the last row.
    tvl::ui::test::TabOutOf(connector);
  }
  std::vector<std::u16string> Lines() {
    auto& memo = In<TMemo>(Dialog(), u"Memo1");
    std::vector<std::u16string> lines;
    for (int i = 0; i < memo.LineCount(); ++i)
      lines.push_back(memo.Line(i));
    return lines;
  }
  void Switch(bool On) {
    tvl::ui::test::Tick(In<TRadioButton>(Dialog(), On ? u"RadioButton1" : u"RadioButton2"));
  }
  void Set() { Click(Dialog(), u"BitBtn2"); }
  void Reset() { Click(Dialog(), u"BitBtn3"); }
};

TEST_P(ResultFilters, RowsComposeTheConditionLines) {
  const std::u16string_view date = Graded() ? u"Vizsgálat dátuma" : u"Karbantartás dátuma";
  // Copied into a string because a string_view cannot be joined to a literal with +.
  const std::u16string dateField(Kind().DateField);
  // A row holds field label, comparison, value and connector, in the order Row() takes them; Lines
  // is the exact memo text, blanks included.
  struct Case {
    const char* Name;
    std::vector<std::array<std::u16string_view, 4>> Rows;
    std::vector<std::u16string> Lines;
  };
  // The four parts are joined by single blanks, so an empty part still leaves its blank: an empty
  // connector gives a trailing one, and a connector alone gives three blanks and "And". An empty
  // value becomes '' when field and comparison are present, but stays bare in a row with a
  // connector only.
  const std::vector<Case> cases = {
      {"label, value, connector",
       {{u"Nyilvántartási szám", u"=", u"AB-1234", u"And"}},
       {u"NYSZAM = 'AB-1234' And"}},
      {"date without connector keeps its blank",
       {{date, u">=", u"2014.01.01", u""}},
       {dateField + u" >= '2014.01.01' "}},
      {"unknown label quoted, blanks trimmed",
       {{u"  Valami ", u" < ", u" x ", u" Or "}},
       {u"'Valami' < 'x' Or"}},
      {"empty value compares with the empty text",
       {{u"Eredmény", u"=", u"", u""}},
       {u"EREDM = '' "}},
      {"a quote in a value is doubled",
       {{u"Eredmény", u"=", u"O'Neil szerint", u""}},
       {u"EREDM = 'O''Neil szerint' "}},
      {"a connector alone, an unknown connector quoted",
       {{u"", u"", u"", u"And"}, {u"Tételek száma", u">", u"0", u"Nem"}},
       {u"   And", u"TTSZ > '0' 'Nem'"}},
      {"an empty row adds no line",
       {{u"Nyilvántartási szám", u"<>", u"X", u"Or"},
        {u"", u"", u"", u""},
        {u"Eredmény", u"=", u"jó", u""}},
       {u"NYSZAM <> 'X' Or", u"EREDM = 'jó' "}},
  };
  TForm& dialog = Dialog();
  WhileShown(dialog, [&] {
    auto& fields = In<TComboBox>(dialog, u"ComboBox1");
    ASSERT_EQ(fields.ItemCount(), Graded() ? 7 : 5);
    EXPECT_EQ(fields.Item(1), Kind().DateLabel);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      // The cases share one open dialog, so rows left from a longer case would add lines to the
      // next.
      Reset();
      for (size_t i = 0; i < c.Rows.size(); ++i)
        Row(static_cast<int>(i) + 1, c.Rows[i][0], c.Rows[i][1], c.Rows[i][2], c.Rows[i][3]);
      EXPECT_EQ(Lines(), c.Lines);
    }
    // Entering a row control composes too.
    Reset();
    // TabOutOf is not called here, so the line must come from the click into ComboBox4, the first
    // control of row 2.
    tvl::ui::test::Retype(In<TComboBox>(dialog, u"ComboBox1"), u"Eredmény");
    auto& next = In<TComboBox>(dialog, u"ComboBox4");
    tvl::ui::test::ClickOn(next);
    // The cast gives null when the handle is no QComboBox, and Escape is sent only if the list is
    // really showing.
    if (auto* box = qobject_cast<QComboBox*>(next.Handle()); box->view()->isVisible())
      QTest::keyClick(box->view(), Qt::Key_Escape);  // the list the click opened
    EXPECT_EQ(Lines(), std::vector<std::u16string>{u"EREDM   "});
    if (Graded()) tvl::ui::test::SaveScreenshot(dialog, "service", "TForm114");
  });
}

TEST_P(ResultFilters, SetSwitchesTheHeaderFilterAndRefusesBadConditions) {
  TForm& dialog = Dialog();
  const auto& names = ResultViewNames(Kind());
  // The record window is shown beneath the dialog so that its count label can be read after each
  // Set().
  TForm& record = Window(names.Record);
  WhileShown(record, [&] {
    WhileShown(dialog, [&] {
      EXPECT_EQ(LabelText(dialog, u"Label2"), u"Kikapcsolva");
      // A value with a quote filters on it.
      Row(1, u"Eredmény", u"=", u"O'Neil szerint", u"");
      Switch(true);
      Set();
      EXPECT_TRUE(Header().Filtered());
      // The composed memo line ends in a blank for the missing connector; the table's filter text
      // comes out without it.
      EXPECT_EQ(Header().Filter(), u"EREDM = 'O''Neil szerint'");
      EXPECT_EQ(TrueRecordCount(Header()), 1);
      EXPECT_EQ(Header().FieldByName(u"NYSZAM").AsString(), u"CD-5");
      EXPECT_EQ(LabelText(dialog, u"Label2"), u"Bekapcsolva");
      EXPECT_EQ(LabelText(record, u"Label2"), u"1");

      // A trailing connector and "Xor" are refused; the table is then off.
      for (const auto& rows : std::vector<std::vector<std::array<std::u16string_view, 4>>>{
               {{u"Nyilvántartási szám", u"=", u"X", u"And"}},
               {{u"Nyilvántartási szám", u"=", u"AB-1234", u"Xor"},
                {u"Eredmény", u"=", u"", u""}}}) {
        Reset();
        for (size_t i = 0; i < rows.size(); ++i)
          Row(static_cast<int>(i) + 1, rows[i][0], rows[i][1], rows[i][2], rows[i][3]);
        Switch(true);
        // Empties the collected boxes so that the check after Set() sees this round's message
        // only.
        TakeBoxes();
        // The answer is queued before Set(), since the message box opens inside that click and
        // waits for one.
        Answer(tvl::ui::IDOK);
        Set();
        EXPECT_THAT(TakeBoxes(),
                    ::testing::ElementsAre("Szűrő beállítása: Hibás a szűrési feltétel !!!"));
        // The first round starts with the table narrowed to CD-5, so this and the count of 3 show
        // that the earlier filter does not survive a refused condition.
        EXPECT_FALSE(Header().Filtered());
        EXPECT_EQ(LabelText(dialog, u"Label2"), u"Kikapcsolva");
        EXPECT_EQ(LabelText(record, u"Label2"), u"3") << "the unfiltered count";
      }

      // Switched off: the text is kept, the filter stays off.
      Reset();
      Row(1, Kind().DateLabel, u">=", u"2014.01.01", u"");
      // Switch() is not called before this Set(), although the loop last ticked on: the off state
      // has to come from the refusal or from Reset().
      Set();
      EXPECT_FALSE(Header().Filtered());
      EXPECT_EQ(Header().Filter(), std::u16string(Kind().DateField) + u" >= '2014.01.01'");
      // The memo as the user edits it is what counts.
      auto& memo = In<TMemo>(dialog, u"Memo1");
      memo.Clear();
      // Row 1 still holds the date condition, so the filter below can only come from the memo; the
      // outer blanks are dropped.
      memo.AddLine(u"  NYSZAM = 'EF-6'  ");
      Switch(true);
      Set();
      EXPECT_EQ(Header().Filter(), u"NYSZAM = 'EF-6'");
      EXPECT_EQ(TrueRecordCount(Header()), 1);

      // An empty memo switched on passes every row.
      memo.Clear();
      // The switch is still on from the step before, so this sets an empty condition with
      // filtering active.
      Set();
      EXPECT_TRUE(Header().Filtered());
      EXPECT_EQ(TrueRecordCount(Header()), 3);
      EXPECT_EQ(LabelText(dialog, u"Label2"), u"Bekapcsolva");
    });
  });
  // The rows stay for the next opening, and the status mirrors the table.
  WhileShown(dialog, [&] {
    EXPECT_EQ(LabelText(dialog, u"Label2"), u"Bekapcsolva");
    EXPECT_EQ(In<tvl::ui::TComboBox>(dialog, u"ComboBox1").Text(), Kind().DateLabel);
  });
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Failures.empty()) << Failures.front();
}

TEST_P(ResultFilters, TheGridCountFollowsForInspectionsOnly) {
  TForm& grid = Window(ResultViewNames(Kind()).Grid);
  TForm& dialog = Dialog();
  WhileShown(grid, [&] {
    WhileShown(dialog, [&] {
      // CD-5 matches one of the three rows, so a count label shows 1 if it followed the filter and
      // 3 if it did not.
      Row(1, u"Nyilvántartási szám", u"=", u"CD-5", u"");
      Switch(true);
      Set();
    });
    EXPECT_EQ(TrueRecordCount(Header()), 1);
    // The maintenance grid keeps its count until its own refresh.
    EXPECT_EQ(LabelText(grid, u"Label2"), Graded() ? u"1" : u"3");
  });
  // The filter outlives the dialog, and opening the grid again counts afresh, so both kinds now
  // show 1.
  WhileShown(grid, [&] { EXPECT_EQ(LabelText(grid, u"Label2"), u"1"); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResultFilters, ::testing::Bool(), KindName);

}  // namespace
}  // namespace tvl_test
