// The motor filter: the composer's table of rows and lines, the dialog
// composing as the user leaves its controls, "Beállít" on and off, a
// rejected condition, "Alaphelyzet", and the rows kept between showings.
#include "app/motors/MotorFilter.h"
#include "tests/app/motors/MotorViewFixture.h"

namespace tvl_test {
namespace {

using tvl::app::TFilterComposer;
using tvl::app::TFilterRow;
using tvl::ui::IDOK;

// Exercises the motor filter on two levels. The composer tests pass rows straight to
// TFilterComposer and compare the lines and the joined condition. The window tests type the same
// kind of rows into the filter form, press its buttons and then look at the Motor table behind it.
// Data runs from the row controls to the memo, from the memo to the table's filter text, and from
// there to the record count. Rows, memo and table are separate states that change at different
// moments, so the tests check them separately, and BitBtn2 has to be pressed before the table is
// expected to change.
constexpr std::u16string_view kForm = u"TForm59";

// Each case passes one row through a fresh composer. A line is field, comparison, value and
// connector joined by single blanks, even where a part is empty, which explains the trailing
// blanks: an empty connector after AR < 500 still leaves one. Labels and connectors must match
// exactly in case; what isn't recognised becomes a quoted literal, as with 'gyártó' and 'and'.
TEST(MotorFilterComposer, RowsBecomeLines) {
  struct Case {
    const char* Name;
    TFilterRow Row;
    std::u16string_view Line;  // empty: no line
  };
  // The blanks in the expected lines are counted, not decorative. Without a comparison the value
  // goes in raw: GYARSZ, three joining blanks and a value of two blanks give five blanks after the
  // name. A value of three blanks alone gives a line of six, so that row is kept, while blanks in
  // the combos alone count as empty and the row is dropped.
  const Case cases[] = {
      {"exact label, quoted value", {u" Gyártó ", u"=", u"ABC", u"And"}, u"GYART = 'ABC' And"},
      {"numeric unquoted", {u"Ár", u"<", u" 500 ", u""}, u"AR < 500 "},
      {"numeric stays unquoted when empty", {u"Ár", u"<", u"", u""}, u"AR <  "},
      {"logical quoted like text", {u"Hibás", u"=", u"False", u""}, u"HIBAS = 'False' "},
      {"text date quoted",
       {u"Terv. követk. bevizsgálás", u"<", u"2014.06.30", u"Or"},
       u"TERVKBEV < '2014.06.30' Or"},
      {"unknown label is a literal", {u"gyártó", u"=", u"ABC", u""}, u"'gyártó' = 'ABC' "},
      {"field name is no label", {u"GYART", u"=", u"ABC", u""}, u"'GYART' = 'ABC' "},
      {"empty value gives ''", {u"Gyári szám", u"=", u"", u"And"}, u"GYARSZ = '' And"},
      {"no comparison keeps the value", {u"Gyári szám", u"", u"  ", u""}, u"GYARSZ     "},
      {"typed connector quoted", {u"Típus", u"=", u"X", u"and"}, u"TIP = 'X' 'and'"},
      {"Xor kept", {u"Típus", u"=", u"X", u"Xor"}, u"TIP = 'X' Xor"},
      {"quote in value kept in the literal",
       {u"Gyártó", u"=", u"O'Neil", u""},
       u"GYART = 'O''Neil' "},
      {"blanks only in the value", {u"", u"", u"   ", u""}, u"      "},
      {"empty row dropped", {u"", u"", u"", u""}, u""},
      {"blank combos dropped", {u"  ", u" ", u"", u"\t"}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFilterComposer composer(tvl::app::MotorFilterLabels(), 5);
    const TFilterRow rows[] = {c.Row};
    const auto lines = composer.BuildFilterLines(rows);
    // An empty expectation means that the row yields no line at all, which differs from a line
    // made of blanks.
    if (c.Line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // The size is asserted, not just expected, because the next statement reads the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(tvl::ui::test::Utf8(lines[0]), tvl::ui::test::Utf8(c.Line));
  }
}

// The field combos list the filter's labels, in order: the data model's
// long labels, or its own where it names a field otherwise.
TEST(MotorFilterComposer, FieldCombosListTheFiltersLabels) {
  // A semicolon ends every label, so one comparison of the whole string catches a missing, extra,
  // renamed or swapped label. The order matters beyond this window, because the motor grid's test
  // matches its columns to this table by index.
  std::u16string joined;
  for (const auto& label : tvl::app::MotorFilterLabels())
    joined += std::u16string(label.Label) + u";";
  EXPECT_EQ(tvl::ui::test::Utf8(joined),
            tvl::ui::test::Utf8(
                u"Nyilvántartási szám;Gyártó;Gyári szám;Típus szám;Szállító;Számla szám;Ár;Típus;"
                u"Feszültség típus;Fázis szám;Feszültség;Frekvencia;Pólus szám;Teljesítmény [Kw];"
                u"Teljesítmény [Hp];Fordulatszám;Névleges áramfelvétel;Indítási áramfelvétel;"
                u"Védelmi faktor;Hatásfok;Névleges nyomaték;Indítási nyomaték;J;Tengely átmérő;"
                u"Tengely magasság;Kondenzátor típus;Kondenzátor érték;Szigetelési osztály;"
                u"Védelmi besorolás;Tömeg;Ált. adatok - EA;Ált. adatok - EB;Ált. adatok - EC;"
                u"Ált. adatok - ED;Építési forma;Motor ház;Festés;Első pajzs;Hátsó pajzs;"
                u"Ventillátor;Ventillátor fedél;Kapocsdoboz;Kapocsdoboz helyzete;"
                u"Kapocsdoboz tömszelence;Kiegyensúlyozás;Motor rögzítés;Motor talp / perem;"
                u"Első csapágy;Hátsó csapágy;Első szimering;Hátsó szimering;Első tömítőgyűrű;"
                u"Hátsó tömítőgyűrű;Mech. adatok - EA;Mech. adatok - EB;Mech. adatok - EC;"
                u"Mech. adatok - ED;Állórész anyag;Állórész vasmag;Állórész lemezcsom. hossz;"
                u"Állórész horonyszám;Állórész tekercs.-i rendszer;Állórész adatok - EA;"
                u"Állórész adatok - EB;Állórész adatok - EC;Állórész adatok - ED;Forgórész típus;"
                u"Tengely anyaga;Tengely hossz;Kollektor;Csúszógyűrű;Szénkefe;"
                u"Forgórész tek.-i rendszer;Forgórész adatok - EA;Forgórész adatok - EB;"
                u"Forgórész adatok - EC;Forgórész adatok - ED;Kapocsd. kiv.-ek száma;"
                u"Kapocsd. bekötési mód;Bekötő kábel típusa;Bekötő kábel azonosítója;Indítási mód;"
                u"Termikus védelem;Biztosítók;Szab. egys. típusa;Szab. egys.;Villamos adatok - EA;"
                u"Villamos adatok - EB;Villamos adatok - EC;Villamos adatok - ED;"
                u"Felsz.-i hely - Gyáregység;Felsz.-i hely - Üzem;Felsz.-i hely - Berendezés;"
                u"Utolsó bevizsgálás;Terv. követk. bevizsgálás;Utolsó karbantartás;"
                u"Terv. követk. karbantartás;Üzemel;Raktári tárhely;Raktárban;Állapot;Hibás;"
                u"Egyéb adatok - EA;Egyéb adatok - EB;Egyéb adatok - EC;Egyéb adatok - ED;"
                u"Tárolás dátuma;Felvevő;Selejtezve;"));
}

// Pins the size and both ends of the label table, then follows three rows through to the finished
// condition.
TEST(MotorFilterComposer, LabelTableAndCondition) {
  const auto labels = tvl::app::MotorFilterLabels();
  ASSERT_EQ(labels.size(), 109u);
  EXPECT_EQ(labels[0].Field, u"NYSZAM");
  EXPECT_EQ(labels[108].Label, u"Selejtezve");
  // Counting the flag over the whole table notices a single flipped entry even when no row case
  // uses that label.
  int typed = 0;
  for (const auto& label : labels)
    typed += label.AsTyped ? 1 : 0;
  EXPECT_EQ(typed, 23);

  // The example of three rows; later rows rewrite every part.
  TFilterComposer composer(labels, 5);
  const TFilterRow rows[] = {{u"Gyártó", u"=", u"ABC", u"And"},
                             {u"Teljesítmény [Kw]", u">=", u"4", u"And"},
                             {u"Hibás", u"=", u"False", u""}};
  const auto lines = composer.BuildFilterLines(rows);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], u"HIBAS = 'False' ");
  // The third line ends in a blank for its empty connector, and the joined condition has lost it.
  // The connectors at the line ends are what hold the three comparisons together.
  EXPECT_EQ(TFilterComposer::ConditionText(lines),
            u"GYART = 'ABC' And TELJKW >= 4 And HIBAS = 'False'");
  EXPECT_EQ(composer.Parts(1).Field, u"TELJKW");
  // Composing no rows must also empty the parts left by the previous call; otherwise Parts(1)
  // would still report TELJKW.
  composer.BuildFilterLines({});
  EXPECT_EQ(composer.Parts(1).Field, u"");
  EXPECT_EQ(TFilterComposer::ConditionText(std::vector<std::u16string>{u"  ", u"\tA = 1 "}),
            u"A = 1");
}

// Drives the filter form by its control names over three known motors, so that a record count
// tells which condition took effect.
class MotorFilter : public MotorViewFixture {
 protected:
  void SetUp() override {
    MotorViewFixture::SetUp();
    // The values are chosen so that conditions separate the motors: the maker ABC keeps M1 and M2,
    // a power of at least 6 then drops M1 with 5.5, and M3 alone has a maker with a quote in its
    // name.
    AddMotor(u"M1", {{u"GYART", u"ABC"}, {u"HIBAS", u"False"}}, {{u"TELJKW", 5.5}});
    AddMotor(u"M2", {{u"GYART", u"ABC"}, {u"HIBAS", u"True"}}, {{u"TELJKW", 7.5}});
    AddMotor(u"M3", {{u"GYART", u"O'Neil"}}, {{u"TELJKW", 2}});
  }
  // Fills filter row number Row, counted from 1. Each row owns three combos and one edit, so row 2
  // uses ComboBox4, ComboBox5, Edit2 and ComboBox6. Empty texts are typed too, which lets a call
  // blank a row filled earlier. Enter comes last, when all four parts are in place.
  void Row(int Row, std::u16string_view Field, std::u16string_view Compare,
           std::u16string_view Value, std::u16string_view Connector) {
    const auto n = [](int i) { return tvl::db::IntToStr(i); };
    tvl::ui::test::Retype(In<tvl::ui::TComboBox>(kForm, u"ComboBox" + n(Row * 3 - 2)), Field);
    tvl::ui::test::Retype(In<tvl::ui::TComboBox>(kForm, u"ComboBox" + n(Row * 3 - 1)), Compare);
    tvl::ui::test::Retype(In<tvl::ui::TEdit>(kForm, u"Edit" + n(Row)), Value);
    tvl::ui::test::Retype(In<tvl::ui::TComboBox>(kForm, u"ComboBox" + n(Row * 3)), Connector);
    Enter(kForm, u"ComboBox" + n(Row * 3));
  }
  std::u16string Memo() { return In<tvl::ui::TMemo>(kForm, u"Memo1").Text(); }
  // Ticks one of the two radio buttons. The tests press BitBtn2 afterwards before they look at the
  // table.
  void Switch(bool On) {
    tvl::ui::test::Tick(In<tvl::ui::TRadioButton>(kForm, On ? u"RadioButton1" : u"RadioButton2"));
  }
};

TEST_F(MotorFilter, ComposedRowsFilterTheMotors) {
  Show(kForm, [&](tvl::ui::TForm& form) {
    EXPECT_EQ(Caption(kForm, u"Label2"), u"Kikapcsolva");
    Row(1, u"Gyártó", u"=", u"ABC", u"And");
    Row(2, u"Teljesítmény [Kw]", u">=", u"6", u"");
    // The memo keeps one composed line per row, with the blank for the empty connector, while the
    // table's filter below has the lines joined and trimmed.
    EXPECT_EQ(Memo(), u"GYART = 'ABC' And\r\nTELJKW >= 6 ");
    Switch(true);
    Press(kForm, u"BitBtn2");
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Caption(kForm, u"Label2"), u"Bekapcsolva");
    EXPECT_EQ(Motors().Filter(), u"GYART = 'ABC' And TELJKW >= 6");
    // M1 and M2 share the maker, but only the 7.5 of M2 reaches 6.
    EXPECT_EQ(Motors().RecordCount(), 1);
    EXPECT_EQ(Motors().FieldByName(u"NYSZAM").AsString(), u"M2");
    tvl::ui::test::SaveScreenshot(form, "motors", "TForm59");

    // A quote in the value is part of the value.
    Row(1, u"Gyártó", u"=", u"O'Neil", u"");
    // Row 2 has to be blanked. Its TELJKW >= 6 would otherwise follow a row that now has no
    // connector, and such a condition is refused.
    Row(2, u"", u"", u"", u"");
    Press(kForm, u"BitBtn2");
    EXPECT_TRUE(Script.Boxes().empty());
    EXPECT_EQ(Motors().RecordCount(), 1);
    EXPECT_EQ(Motors().FieldByName(u"NYSZAM").AsString(), u"M3");
  });
  // The filter stays with the table; the rows stay for the next showing.
  EXPECT_TRUE(Motors().Filtered());
  Show(kForm, [&](tvl::ui::TForm&) {
    EXPECT_EQ(Caption(kForm, u"Label2"), u"Bekapcsolva");
    // The edit gives back the value as typed, with one quote; the doubled quote exists only in the
    // composed line.
    EXPECT_EQ(In<tvl::ui::TEdit>(kForm, u"Edit1").Text(), u"O'Neil");
    EXPECT_EQ(Memo(), u"GYART = 'O''Neil' ");
  });
}

// Runs each bad condition twice, first switched off and then switched on. Off, the text is stored
// without complaint; on, it is refused with a box and the table stays unfiltered, though it still
// holds the text. The composer passes Xor through unquoted, yet the condition is refused here.
TEST_F(MotorFilter, RejectedConditionLeavesTheTableUnfiltered) {
  struct Case {
    const char* Name;
    std::vector<TFilterRow> Rows;
  };
  const Case cases[] = {
      {"typed connector", {{u"Gyártó", u"=", u"ABC", u"and"}, {u"Hibás", u"=", u"True", u""}}},
      {"no connector between rows",
       {{u"Gyártó", u"=", u"ABC", u""}, {u"Hibás", u"=", u"True", u""}}},
      {"dangling connector", {{u"Gyártó", u"=", u"ABC", u"And"}}},
      {"Xor", {{u"Gyártó", u"=", u"ABC", u"Xor"}, {u"Hibás", u"=", u"True", u""}}},
      {"numeric without value", {{u"Ár", u"<", u"", u""}}},
  };
  // The grid underneath has its count refreshed even after a refusal.
  Show(u"TForm111", [&](tvl::ui::TForm&) {
    Show(kForm, [&](tvl::ui::TForm&) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The reset clears the rows of the previous case. Without it the one-row dangling And
        // would find the old second row behind it and become a complete condition.
        Press(kForm, u"BitBtn3");
        for (size_t i = 0; i < c.Rows.size(); ++i)
          Row(static_cast<int>(i) + 1, c.Rows[i].Field, c.Rows[i].Compare, c.Rows[i].Value,
              c.Rows[i].Connector);
        std::vector<std::u16string> lines;
        auto& memo = In<tvl::ui::TMemo>(kForm, u"Memo1");
        for (int i = 0; i < memo.LineCount(); ++i)
          lines.push_back(memo.Line(i));
        // The expected text is built from the memo's own lines, so the check is that the table
        // receives what the memo shows, whichever case is running.
        const std::u16string text = TFilterComposer::ConditionText(lines);
        // Stored without a check while switched off.
        const size_t boxes = Script.Boxes().size();
        Switch(false);
        Press(kForm, u"BitBtn2");
        EXPECT_EQ(Script.Boxes().size(), boxes);
        EXPECT_EQ(Caption(kForm, u"Label2"), u"Kikapcsolva");
        EXPECT_FALSE(Motors().Filtered());
        EXPECT_EQ(Motors().Filter(), text);
        // Refused when switched on.
        Switch(true);
        // The answer is queued before the press because the box opens and is answered within it.
        Script.QueueAnswer(IDOK);
        // A marker text in the grid's count label: the 3 found there afterwards can then only have
        // been written by this press.
        In<tvl::ui::TLabel>(u"TForm111", u"Label2").SetCaption(u"?");
        Press(kForm, u"BitBtn2");
        // Asserted because the following checks read the last box.
        ASSERT_EQ(Script.Boxes().size(), boxes + 1);
        EXPECT_EQ(Script.Boxes().back().Text, u"Hibás a szűrési feltétel !!!");
        EXPECT_EQ(Script.Boxes().back().Caption, u"Szűrő beállítása:");
        EXPECT_FALSE(Motors().Filtered());
        EXPECT_EQ(Motors().Filter(), text) << "the rejected text is kept";
        EXPECT_EQ(Motors().RecordCount(), 3);
        EXPECT_EQ(Caption(kForm, u"Label2"), u"Kikapcsolva") << "the status keeps its text";
        EXPECT_EQ(Caption(u"TForm111", u"Label2"), u"3");
      }
    });
  });
}

// Separates three states: filtered by an empty condition, which keeps all three motors; filtered
// down to none; and not filtered at all.
TEST_F(MotorFilter, EmptyConditionAndReset) {
  Show(kForm, [&](tvl::ui::TForm&) {
    // Nothing composed, switched on: every motor stays.
    Switch(true);
    Press(kForm, u"BitBtn2");
    EXPECT_TRUE(Motors().Filtered());
    EXPECT_EQ(Motors().RecordCount(), 3);
    EXPECT_EQ(Caption(kForm, u"Label2"), u"Bekapcsolva");

    Row(1, u"Gyártó", u"=", u"nincs ilyen", u"");
    Press(kForm, u"BitBtn2");
    EXPECT_EQ(Motors().RecordCount(), 0);

    // The reset touches the form only. It empties the rows and the memo and ticks the off button,
    // but the table stays filtered until the next BitBtn2 stores the empty text and switches the
    // filter off.
    Press(kForm, u"BitBtn3");
    EXPECT_EQ(In<tvl::ui::TComboBox>(kForm, u"ComboBox1").Text(), u"");
    EXPECT_EQ(Memo(), u"");
    EXPECT_TRUE(In<tvl::ui::TRadioButton>(kForm, u"RadioButton2").Checked());
    EXPECT_TRUE(Motors().Filtered()) << "the table keeps its filter until Beállít";
    Press(kForm, u"BitBtn2");
    EXPECT_FALSE(Motors().Filtered());
    EXPECT_EQ(Motors().Filter(), u"");
    EXPECT_EQ(Motors().RecordCount(), 3);
    EXPECT_EQ(Caption(kForm, u"Label2"), u"Kikapcsolva");
  });
}

// No row is filled here, so the condition can only come from the memo. Each line is trimmed and
// the two are joined by one blank, which puts Or between the comparisons and keeps M1 and M3.
TEST_F(MotorFilter, HandTypedMemoLinesCount) {
  Show(kForm, [&](tvl::ui::TForm&) {
    tvl::ui::test::Retype(In<tvl::ui::TMemo>(kForm, u"Memo1"),
                          u"  NYSZAM = 'M1' \r\n Or NYSZAM = 'M3'");
    Switch(true);
    Press(kForm, u"BitBtn2");
    EXPECT_EQ(Motors().Filter(), u"NYSZAM = 'M1' Or NYSZAM = 'M3'");
    EXPECT_EQ(Motors().RecordCount(), 2);
  });
}

}  // namespace
}  // namespace tvl_test
