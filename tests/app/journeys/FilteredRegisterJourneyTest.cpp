// A register the clerk has filtered through its dialog, with the mouse and
// keys, and what the clerk does next.
//
// "Összes adat törlése" (motors, suppliers, address book) asks about every
// row it is going to delete, not only those the filter lets through, and
// asks even when the filter lets none through. No keeps every row; Yes
// empties the table; either way the clerk's filter is on again afterwards,
// as it was.
//
// A new motor, a renumbered motor or a new supplier given the number or
// name of a row the filter hides is refused as any taken key is, and so is
// a supplier, manufacturer or address-book entry renamed to a hidden row's
// name, the modification window staying on the row it renamed: the
// register never holds one key twice.
//
// An inspection recorded for a motor the filter hides, or moved to one, is
// taken and dates that motor's last inspection; the filter stays. An
// invoice item's linked motors count their prices, hidden ones included.
//
// A window opened at a hidden row shows it; the lists a clerk picks a
// maker, supplier or motor from hold the hidden ones too; planning from
// inspection grades plans hidden motors. A filter the clerk sets while a
// hidden row shows is the one in force afterwards. A distribution, which
// counts the whole table, opens though the filter lets no row through. A
// motor renumbered out of the filter is the one a second number renames. A
// planning window filtered to no motor stores no blank motor for a date.
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QComboBox>

#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;
using tvl::ui::test::Utf8;

// The tests put rows straight into the tables, set the filter through the program's own dialog,
// then work a window and compare what is stored. A WhenShown handler runs inside the command or
// click that opens its window, so it is registered before that click, and a check on what the
// window left behind stands after it.
class FilteredRegisterJourney : public JourneyFixture {
 protected:
  // Two motors of maker ABC and one of XYZ. A filter on XYZ shows B-100 and hides A-100 and A-200;
  // a filter on a maker nobody has, such as QQQ, shows none. The counts and number lists the tests
  // expect rest on exactly these three rows.
  void StoreMotorsOfMakers() {
    // One StoreMotors call per motor, so that each gets its own maker from the callback. The
    // init-capture gives the lambda an ordinary variable, because a structured binding could not
    // be captured directly before C++20.
    for (const auto& [number, maker] :
         {std::pair{u"A-100", u"ABC"}, std::pair{u"A-200", u"ABC"}, std::pair{u"B-100", u"XYZ"}})
      StoreMotors({number}, [maker = maker](tdb::components::TTdbTable& Motor) {
        Motor.FieldByName(u"GYART").SetAsString(maker);
      });
  }
  // Three rows of the register, one of them apart from the others.
  void Seed(std::u16string_view Table) {
    if (Table == u"Motor") return StoreMotorsOfMakers();
    // The address book is written field by field here, with the town in TELEP as the column its
    // filter is set on.
    if (Table == u"Cimtar") {
      auto& entries = T(Table);
      for (const auto& [name, town] :
           {std::pair{u"Alfa Kft", u"Kecskemét"}, std::pair{u"Béta Bt", u"Kecskemét"},
            std::pair{u"Gamma Zrt", u"Szeged"}}) {
        entries.Append();
        entries.FieldByName(u"NEV").SetAsString(name);
        entries.FieldByName(u"TELEP").SetAsString(town);
        entries.Post();
      }
      return;
    }
    // Any table name other than the two handled above ends up here, so a further register needs
    // its own branch before this line. StoreSuppliers gives one town to all the names of a call,
    // hence two calls: a filter on Szeged then shows Gamma Zrt alone.
    StoreSuppliers({u"Alfa Kft", u"Béta Bt"}, u"Kecskemét");
    StoreSuppliers({u"Gamma Zrt"}, u"Szeged");
  }
  // Invoice Number of Supplier with one item of 1000 gross, linked to
  // Motors.
  void StoreInvoice(const char16_t* Supplier, std::initializer_list<const char16_t*> Motors,
                    const char16_t* Number = u"A-1") {
    // Header, item and links are tied together by the same SZALL and SZLASZ, and the links also by
    // TETSZ. All three must be given the same values, or the windows find an invoice without its
    // item or an item without its motors.
    auto& invoices = T(u"Szamla");
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(Supplier);
    invoices.FieldByName(u"SZLASZ").SetAsString(Number);
    invoices.FieldByName(u"FIZMOD").SetAsString(u"Készpénz");
    invoices.Post();
    auto& items = T(u"Szamla_Tet");
    items.Append();
    items.FieldByName(u"SZALL").SetAsString(Supplier);
    items.FieldByName(u"SZLASZ").SetAsString(Number);
    // The item number is fixed at 1, and the links below repeat it. A second call therefore needs
    // another supplier or another invoice number to stay apart from the first.
    items.FieldByName(u"TETSZ").SetAsInteger(1);
    items.FieldByName(u"MEGNEV").SetAsString(u"Két motor");
    // The gross amount is chosen to equal the prices of the motors linked in the price test, 600 +
    // 400.
    items.FieldByName(u"BRAR").SetAsInteger(1000);
    items.Post();
    auto& links = T(u"Szamla_Tet_Mtars");
    // One link row per motor. With an empty list the loop does not run, and the invoice has its
    // item but no linked motor.
    for (const char16_t* motor : Motors) {
      links.Append();
      links.FieldByName(u"SZALL").SetAsString(Supplier);
      links.FieldByName(u"SZLASZ").SetAsString(Number);
      links.FieldByName(u"TETSZ").SetAsInteger(1);
      links.FieldByName(u"TMOTOR").SetAsString(motor);
      links.Post();
    }
  }
  // An inspection (with Grade) or a maintenance of Number on Date.
  void StoreResult(std::u16string_view Table, const char16_t* Number, const std::u16string& Date,
                   const char16_t* Grade) {
    // The table name decides the columns: an inspection has its date in VDAT and its key in
    // NYSZPVD, and any other table is taken for maintenance, with KDAT and NYSZPKD.
    const bool inspection = Table == u"Bevizsg";
    auto& header = T(Table);
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(Number);
    header.FieldByName(inspection ? u"VDAT" : u"KDAT").SetAsString(Date);
    // The key is number and date joined without a separator: A-100 on 2024.05.20 becomes
    // "A-1002024.05.20". Date has to be a std::u16string for this, since two plain character
    // pointers could not be added.
    header.FieldByName(inspection ? u"NYSZPVD" : u"NYSZPKD").SetAsString(Number + Date);
    // Grade is written for inspections alone; a maintenance row ignores whatever grade the caller
    // passes.
    if (inspection) header.FieldByName(u"OSZT").SetAsString(Grade);
    header.FieldByName(u"TTSZ").SetAsInteger(0);
    header.Post();
  }
  // Replaces whatever motor filter was in force, so a test may call it again to return to a known
  // filter.
  void FilterMotorsOfMaker(const char16_t* Maker) {
    FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", Maker);
  }
  void FilterSuppliersOfTown(const char16_t* Town) {
    FilterBy(u"TForm112", {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Szállító"}, u"Település",
             Town);
  }
  // Sets "Label = Value" as the only condition of the filter dialog Form
  // and switches the filter on (or off), as a clerk does.
  static void SetFilter(TForm& Form, const char16_t* Label, const char16_t* Value, bool On = true) {
    // Field, operator and value go in before the radio button and BitBtn2, because BitBtn2 puts
    // the dialog's contents into force as they stand at that moment.
    Retype(Ctl<tvl::ui::TComboBox>(Form, u"ComboBox1"), Label);
    Retype(Ctl<tvl::ui::TComboBox>(Form, u"ComboBox2"), u"=");
    Retype(Ctl<tvl::ui::TEdit>(Form, u"Edit1"), Value);
    Click(Ctl<tvl::ui::TComboBox>(Form, u"ComboBox3"));
    // With On false the condition is still filled in, but the filter is switched off, so the rows
    // shown afterwards are all of them and not those of Value.
    Click(Ctl<tvl::ui::TRadioButton>(Form, On ? u"RadioButton1" : u"RadioButton2"));
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn2"));
    // The dialog's own status is checked here, so that a filter that did not take effect shows up
    // at once and not as a puzzling row count later in the test.
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(Form, u"Label2").Caption(),
              On ? u"Bekapcsolva" : u"Kikapcsolva");
    ExpectGoesQuiet();
  }
  // The same through the dialog the menu command at Path opens.
  void FilterBy(std::u16string_view Dialog, std::initializer_list<std::u16string_view> Path,
                const char16_t* Label, const char16_t* Value) {
    // Catches a menu path that opens no dialog, in which case the handler would silently not run.
    // ASSERT_TRUE returns from this helper only; the calling test goes on, with the failure
    // recorded.
    bool shown = false;
    WhenShown(Dialog, [&](TForm& form) {
      shown = true;
      SetFilter(form, Label, Value);
    });
    ClickCommand(Path);
    ASSERT_TRUE(shown);
  }
};

// Each case answers No first and Yes second on the same seeded rows, so one pass shows both that
// refusing keeps everything and that agreeing also deletes the hidden rows. The filter is compared
// by its switch and by its text after each answer.
TEST_F(FilteredRegisterJourney, TheQuestionCountsTheRowsTheFilterHides) {
  struct Case {
    const char* Name;
    std::u16string_view Table, Key, Dialog;
    std::initializer_list<std::u16string_view> FilterPath, EmptyPath;
    const char16_t *Label, *Value;
    // The expected box is put together as Caption, a space and Question. The captions carry their
    // own colon.
    std::u16string_view Question, Caption;
  };
  // Copying an initializer_list copies no elements, it goes on pointing at the same array. These
  // named lists must therefore live as long as the cases that use them, which they do as locals of
  // the same test.
  const std::initializer_list<std::u16string_view> motorFilter = {u"Beállítások", u"Szűrés",
                                                                  u"Motor"},
                                                   motorEmpty = {u"Adatbázis karbantartás",
                                                                 u"Motor", u"Összes adat törlése"},
                                                   supplierFilter = {u"Beállítások", u"Szűrés",
                                                                     u"Törzsadatok", u"Szállító"},
                                                   supplierEmpty = {u"Adatbázis karbantartás",
                                                                    u"Törszadatok", u"Szállító",
                                                                    u"Összes adat törlése"};
  // Each case has three rows stored but one or none shown, and each question must say 3. A count
  // taken through the filter would give 1, or for maker QQQ find nothing to ask about.
  const Case cases[] = {
      {"motors, one maker's shown", u"Motor", u"NYSZAM", u"TForm59", motorFilter, motorEmpty,
       u"Gyártó", u"XYZ", u"A motor adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Motor adattábla adatainak törlése:"},
      {"motors, none shown", u"Motor", u"NYSZAM", u"TForm59", motorFilter, motorEmpty, u"Gyártó",
       u"QQQ", u"A motor adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Motor adattábla adatainak törlése:"},
      {"suppliers, one town's shown", u"Szall", u"SZALL", u"TForm112", supplierFilter,
       supplierEmpty, u"Település", u"Szeged",
       u"A szállító adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Szállító adattábla adatainak törlése:"},
      {"address-book entries, one town's shown",
       u"Cimtar",
       u"NEV",
       u"TForm241",
       {u"Címtár", u"Szűrés"},
       {u"Címtár", u"Karbantartás", u"Összes adat törlése"},
       u"Település",
       u"Szeged",
       u"A címtár adattáblában 3 rekord van.  Biztosan törli az összes adatot ?",
       u"Címtár adattábla adatainak törlése:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The Yes at the end of the previous case emptied its table, so the second motor case can
    // store the same three numbers again and still count three.
    Seed(c.Table);
    FilterBy(c.Dialog, c.FilterPath, c.Label, c.Value);
    auto& table = T(c.Table);
    // A copy of the filter text from before the command, to compare with what is in force after
    // it.
    const std::u16string filter = table.Filter();
    // Without a filter in force the question would say 3 anyway and the case would prove nothing,
    // so the test stops here.
    ASSERT_TRUE(table.Filtered());
    size_t seen = Script.Boxes().size();

    // The question comes up inside ClickCommand, so its answer has to be waiting beforehand.
    Script.QueueAnswer(tvl::ui::IDNO);
    ClickCommand(c.EmptyPath);
    // BoxesSince also moves seen on to the latest box. The check after the Yes run thus sees that
    // run's two boxes without this question among them.
    EXPECT_EQ(BoxesSince(seen),
              (std::vector<std::string>{Utf8(c.Caption) + " " + Utf8(c.Question)}));
    EXPECT_TRUE(table.Filtered()) << "the clerk's filter is on again";
    EXPECT_EQ(table.Filter(), filter);
    // Three rows are expected while the filter is still on: Stored reads past the clerk's filter,
    // which is what lets these tests see hidden rows.
    EXPECT_EQ(Stored(c.Table, c.Key).size(), 3u);

    // Yes goes to the question and OK to the closing message, in the order the boxes appear.
    Script.QueueAnswer(tvl::ui::IDYES);
    Script.QueueAnswer(tvl::ui::IDOK);
    ClickCommand(c.EmptyPath);
    EXPECT_EQ(BoxesSince(seen),
              (std::vector<std::string>{Utf8(c.Caption) + " " + Utf8(c.Question),
                                        Utf8(c.Caption) + " Összes rekord törölve !!!"}));
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.Filter(), filter);
    EXPECT_TRUE(Stored(c.Table, c.Key).empty());
    ExpectGoesQuiet();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The window's search for a taken key has to look beyond the filtered rows. Three ways in are
// tried, a new motor, a renumbered one and a new supplier, each with a key that is stored but
// hidden.
TEST_F(FilteredRegisterJourney, AKeyTheFilterHidesIsStillTaken) {
  const std::string takenNumber =
      "Hiba történt: Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!";
  StoreMotorsOfMakers();
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");
  // Counted after the filter dialog has closed. The two motor attempts share it, and each
  // BoxesSince leaves it ready for the next.
  size_t seen = Script.Boxes().size();
  // A new motor with a hidden motor's number.
  bool entered = false;
  WhenShown(u"TForm13", [&](TForm& form) {
    entered = true;
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"A-100");
    Script.QueueAnswer(tvl::ui::IDOK);
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{takenNumber});
    Shot(form, "filtered-entry-refused");
    ExpectGoesQuiet();
    // A refused entry leaves the window open, so it is closed by hand here.
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  ASSERT_TRUE(entered);
  // The one motor shown renumbered to a hidden motor's number.
  bool renumbered = false;
  WhenShown(u"TForm15", [&](TForm& modify) {
    // The modification window opens on B-100, the one motor the filter on XYZ lets through;
    // renaming it is what the next window does.
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"B-100");
    // Registered inside the outer handler and before the SpeedButton1 click below that opens the
    // window. That click comes back once the renumbering window is closed, so the check after it
    // sees the state the refusal left.
    WhenShown(u"TForm16", [&](TForm& renumber) {
      renumbered = true;
      Retype(Ctl<tvl::ui::TEdit>(renumber, u"Edit1"), u"A-200");
      Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
      EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{takenNumber});
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
    // The search for the hidden A-200 must not leave the window standing on that motor, or the
    // clerk's next change would go to the wrong row.
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"B-100");
    Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  ASSERT_TRUE(renumbered);
  // Neither attempt added or renamed a row: a second A-100, or a B-100 turned into A-200, would
  // show here.
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"),
            (std::vector<std::u16string>{u"A-100", u"A-200", u"B-100"}));
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";

  // A new supplier with a hidden supplier's name.
  Seed(u"Szall");
  FilterBy(u"TForm112", {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Szállító"}, u"Település",
           u"Szeged");
  // Counted afresh for the supplier part, leaving out any box from setting the supplier filter.
  seen = Script.Boxes().size();
  WhenShown(u"TForm29", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"Alfa Kft");
    Script.QueueAnswer(tvl::ui::IDOK);
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen),
              std::vector<std::string>{
                  "Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!"});
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"});
  EXPECT_EQ(Stored(u"Szall", u"SZALL"),
            (std::vector<std::u16string>{u"Alfa Kft", u"Béta Bt", u"Gamma Zrt"}));
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The same renaming in three registers that differ in table, windows and wording. Each holds two
// hidden rows and one shown, and the shown one is to take the name of a hidden one.
TEST_F(FilteredRegisterJourney, ANameTheFilterHidesIsTakenForANewNameToo) {
  struct Case {
    const char* What;
    std::u16string_view Table, Key, FilterDialog;
    std::initializer_list<std::u16string_view> FilterPath, ModifyPath;
    // Label is the name the filter dialog offers and Field the column behind it; the two must
    // belong together, as "Ország" and ORSZ do, or the filter would not single out Gamma.
    const char16_t *Label, *Field;
    std::u16string_view ModifyWindow, RenameWindow, Refusal;
  };
  const Case cases[] = {
      {"a supplier",
       u"Szall",
       u"SZALL",
       u"TForm112",
       {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Szállító"},
       {u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"},
       u"Település",
       u"TELEP",
       u"TForm30",
       u"TForm32",
       u"Hiba történt: Már szerepel ilyen nevű szállító az adatbázisban !!!"},
      {"a manufacturer",
       u"T_Gyarto",
       u"GYART",
       u"TForm113",
       {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Gyártó"},
       {u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"},
       u"Ország",
       u"ORSZ",
       u"TForm34",
       u"TForm35",
       u"Hiba történt: Már szerepel ilyen nevű gyártó az adatbázisban !!!"},
      {"an address-book entry",
       u"Cimtar",
       u"NEV",
       u"TForm241",
       {u"Címtár", u"Szűrés"},
       {u"Címtár", u"Karbantartás", u"Módosítás"},
       u"Település",
       u"TELEP",
       u"TForm231",
       u"TForm232",
       u"Tárolási hiba: Már szerepel ilyen nevű adat az adatbázisban !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto& table = T(c.Table);
    for (const auto& [name, town] :
         {std::pair{u"Alfa", u"Kecskemét"}, std::pair{u"Bravo", u"Kecskemét"},
          std::pair{u"Gamma", u"Szeged"}}) {
      table.Append();
      table.FieldByName(c.Key).SetAsString(name);
      // The town names also go into the manufacturers' country column. The filter compares for
      // equality, so the value only has to differ between hidden and shown rows.
      table.FieldByName(c.Field).SetAsString(town);
      table.Post();
    }
    FilterBy(c.FilterDialog, c.FilterPath, c.Label, u"Szeged");
    const std::u16string filter = table.Filter();
    size_t seen = Script.Boxes().size();
    bool renamed = false;
    // Opening the modification window and then the renaming window is nested: the outer handler
    // prepares the inner one and then clicks the button that opens it. The flag renamed is set in
    // the innermost handler, so it proves that both windows came up.
    WhenShown(c.ModifyWindow, [&](TForm& modify) {
      EXPECT_EQ(EditOf(modify, c.Table, c.Key).Text(), u"Gamma");
      WhenShown(c.RenameWindow, [&](TForm& rename) {
        renamed = true;
        Retype(Ctl<tvl::ui::TEdit>(rename, u"Edit1"), u"Alfa");
        Script.QueueAnswer(tvl::ui::IDOK);
        Click(Ctl<tvl::ui::TButton>(rename, u"BitBtn2"));
        EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{Utf8(c.Refusal)});
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TButton>(rename, u"BitBtn1"));
      });
      Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
      EXPECT_EQ(EditOf(modify, c.Table, c.Key).Text(), u"Gamma") << "the row shown stays";
      Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
    });
    ClickCommand(c.ModifyPath);
    ASSERT_TRUE(renamed);
    // Gamma kept its name and there is a single Alfa, so the refusal came before anything was
    // written.
    EXPECT_EQ(Stored(c.Table, c.Key), (std::vector<std::u16string>{u"Alfa", u"Bravo", u"Gamma"}));
    EXPECT_TRUE(table.Filtered()) << "the clerk's filter stays";
    EXPECT_EQ(table.Filter(), filter);
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The inspection is stored in one table and its date carried over to UTBEV of a motor the filter
// hides. Recording it for A-100 and then moving it to A-200 on another day checks both that a
// hidden motor is accepted and that the right motor's date is written.
TEST_F(FilteredRegisterJourney, AMotorTheFilterHidesTakesItsInspection) {
  StoreMotorsOfMakers();
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");
  // Read once, after both windows have been used, so neither recording nor moving the result may
  // bring up a box.
  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm157", [&](TForm& form) {
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"A-100");
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    tvl::ui::test::TypeText(QStringLiteral("2024.05.20"));
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit2"), u"Megfelelő");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Felvétel"});
  EXPECT_EQ(Stored(u"Bevizsg", u"NYSZAM"), std::vector<std::u16string>{u"A-100"});
  EXPECT_EQ(ByMotor(u"UTBEV")[u"A-100"], u"2024.05.20") << "the motor's last inspection";

  // The result moved to another hidden motor and another day: that motor's
  // last inspection follows.
  WhenShown(u"TForm159", [&](TForm& form) {
    // Number and date are changed in two small dialogs, one after the other. Each handler is
    // registered just before the button that opens its dialog.
    WhenShown(u"TForm160", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TEdit>(dialog, u"Edit1"), u"A-200");
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton2"));
    WhenShown(u"TForm161", [&](TForm& dialog) {
      Retype(Ctl<tvl::ui::TMaskEdit>(dialog, u"MaskEdit1"), u"2024.06.01");
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn2"));
      Click(Ctl<tvl::ui::TButton>(dialog, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(form, u"SpeedButton3"));
    ExpectGoesQuiet();
  });
  ClickCommand({u"Bevizsgálás", u"Eredmények karbantartása", u"Módosítás"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  // A single row with the new number: the result was moved and not stored a second time.
  EXPECT_EQ(Stored(u"Bevizsg", u"NYSZAM"), std::vector<std::u16string>{u"A-200"});
  EXPECT_EQ(Stored(u"Bevizsg", u"VDAT"), std::vector<std::u16string>{u"2024.06.01"});
  EXPECT_EQ(ByMotor(u"UTBEV")[u"A-200"], u"2024.06.01");
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  // Writing to hidden A-200 must not leave the table standing there; it is back on B-100, the row
  // the filter shows.
  EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"B-100") << "and shows its motor";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The hidden motor costs 600 and the shown one 400, against an item of 1000. With both counted the
// window shows 1000 and "="; with the shown motor alone the sum would be 400 and the two would not
// match.
TEST_F(FilteredRegisterJourney, ALinkedMotorTheFilterHidesCountsItsPrice) {
  StoreSuppliers({u"Kovács Kft"}, u"Kecskemét");
  for (const auto& [number, maker, price] :
       {std::tuple{u"A-100", u"ABC", 600.0}, std::tuple{u"B-100", u"XYZ", 400.0}})
    StoreMotors({number}, [maker = maker, price = price](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYART").SetAsString(maker);
      Motor.FieldByName(u"AR").SetAsFloat(price);
    });
  // Both motors are linked and stored before the filter is set, so the link window starts from
  // complete data with one of its motors hidden.
  StoreInvoice(u"Kovács Kft", {u"A-100", u"B-100"});
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Gyártó", u"XYZ");

  bool linked = false;
  // Three windows deep: the search opens the modification window, whose grid menu opens the link
  // window. Handlers are registered from the outside in, and linked is set in the innermost.
  WhenShown(u"TForm55", [&](TForm& search) {
    WhenShown(u"TForm56", [&](TForm& modify) {
      WhenShown(u"TForm54", [&](TForm& window) {
        linked = true;
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(window, u"StaticText5").Caption(), u"1000")
            << "both motors' prices";
        EXPECT_EQ(Ctl<tvl::ui::TLabel>(window, u"StaticText3").Caption(), u"=");
        Shot(window, "filtered-invoice-link");
        ExpectGoesQuiet();
      });
      tvl::ui::test::ChooseFromPopup(Ctl<tvl::ui::TDBGrid>(modify, u"DBGrid1"), u"Filmekheztrsts1");
    });
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Módosítás"});
  EXPECT_TRUE(linked);
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A double click on a motor's number or a supplier's name, or the invoice
// search by linked motor, opens that row's record view even when the
// clerk's filter hides the row; the filter and the row it shows are back
// once the view closes.
TEST_F(FilteredRegisterJourney, AWindowOpensAtARowTheFilterHides) {
  // The data is arranged so that each window starts at a hidden row: the inspection, the
  // maintenance and the invoice link belong to A-100, and the invoice to Alfa Kft, while the
  // filters let through B-100 and Gamma Zrt.
  StoreMotorsOfMakers();
  Seed(u"Szall");
  const std::u16string day = Day(-3).toStdU16String();
  StoreResult(u"Bevizsg", u"A-100", day, u"3");
  StoreResult(u"Karbant", u"A-100", day, u"3");
  StoreInvoice(u"Alfa Kft", {u"A-100"});
  FilterMotorsOfMaker(u"XYZ");
  FilterSuppliersOfTown(u"Szeged");

  // How the clerk gets from the window to the record view. The switch in the loop turns it into
  // the gesture, and a new value needs a branch there.
  enum class TOpen { DoubleClick, GridDoubleClick, Click };
  struct Case {
    const char* Name;
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Window, Control;
    TOpen Open;
    // Hidden is the key the record view must show, Shown the key the table must stand on once the
    // view has closed. For the motor cases these are A-100 and B-100.
    std::u16string_view View, Table, Field, Hidden, Shown;
  };
  const std::initializer_list<std::u16string_view>
      inspections = {u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Normál"},
      maintenance = {u"Karbantartás", u"Eredmények listázása", u"Áttekintés", u"Normál"},
      invoices = {u"Listázás", u"Számla", u"Áttekintés", u"Normál"};
  const Case cases[] = {
      {"an inspection's motor", inspections, u"TForm163", u"DBEdit1", TOpen::DoubleClick,
       u"TForm74", u"Motor", u"NYSZAM", u"A-100", u"B-100"},
      {"a maintenance's motor", maintenance, u"TForm124", u"DBEdit1", TOpen::DoubleClick,
       u"TForm74", u"Motor", u"NYSZAM", u"A-100", u"B-100"},
      {"an invoice's linked motor", invoices, u"TForm146", u"DBGrid2", TOpen::GridDoubleClick,
       u"TForm74", u"Motor", u"NYSZAM", u"A-100", u"B-100"},
      {"an invoice's supplier", invoices, u"TForm146", u"DBEdit1", TOpen::DoubleClick, u"TForm133",
       u"Szall", u"SZALL", u"Alfa Kft", u"Gamma Zrt"},
      // The invoice filter is set for this last case only: the invoice view
      // of the cases above shows the invoice current in the table.
      {"the invoice of a motor's link",
       {u"Keresés", u"Számla", u"Társított motor"},
       u"TForm90",
       u"BitBtn2",
       TOpen::Click,
       u"TForm146",
       u"Szamla",
       u"SZLASZ",
       u"A-1",
       u"G-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Gamma Zrt's invoice G-1 is stored first, so that the filter has a row to let through. It
    // links no motor, so the search by linked motor has just A-1 to find, the invoice this filter
    // hides.
    if (c.Window == u"TForm90") {
      StoreInvoice(u"Gamma Zrt", {}, u"G-1");
      FilterBy(u"TForm164", {u"Beállítások", u"Szűrés", u"Számla"}, u"Szállító", u"Gamma Zrt");
    }
    auto& table = T(c.Table);
    const std::u16string filter = table.Filter();
    size_t seen = Script.Boxes().size();
    bool viewed = false;
    WhenShown(c.Window, [&](TForm& form) {
      WhenShown(c.View, [&](TForm& view) {
        viewed = true;
        // Read while the view is open: the hidden row itself has to be there, and not the row the
        // filter would put in its place.
        EXPECT_EQ(EditOf(view, c.Table, c.Field).Text(), c.Hidden);
        Shot(view, std::string("filtered-view-") + Utf8(c.Window) + "-" + Utf8(c.View));
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TControl>(view, u"BitBtn1"));
      });
      switch (c.Open) {
        case TOpen::DoubleClick:
          tvl::ui::test::DoubleClickOn(Ctl<tvl::ui::TControl>(form, c.Control));
          break;
        case TOpen::GridDoubleClick:
          tvl::ui::test::DoubleClickGrid(Ctl<tvl::ui::TDBGrid>(form, c.Control));
          break;
        case TOpen::Click:
          Click(Ctl<tvl::ui::TControl>(form, c.Control));
          break;
      }
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
    });
    ClickCommand(c.Path);
    // The checks inside the view count for nothing if the gesture opened no view, so that is
    // checked separately.
    EXPECT_TRUE(viewed);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
    EXPECT_TRUE(table.Filtered()) << "the clerk's filter is on again";
    EXPECT_EQ(table.Filter(), filter);
    // Having the filter on again is not enough. The table must also have left the hidden row, or
    // other windows would go on with a row the clerk has filtered out.
    EXPECT_EQ(table.FieldByName(c.Field).AsString(), c.Shown) << "and shows its row";
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Planning maintenance from inspection grades plans the motor of every
// inspection taken, whatever the motor filter shows, and counts the motors
// left out among all of them.
TEST_F(FilteredRegisterJourney, GradesPlanTheMotorsTheFilterHides) {
  StoreMotorsOfMakers();
  // A hidden and a shown motor are given a grade 3 inspection. A-200 gets none and is the one
  // motor that must be left out.
  for (const char16_t* number : {u"A-100", u"B-100"})
    StoreResult(u"Bevizsg", number, Day(-3).toStdU16String(), u"3");
  FilterMotorsOfMaker(u"XYZ");
  WhenShown(u"TForm115", [&](TForm& form) {
    Click(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit1"));
    // The digits are typed without their dots, as into a masked field. The day lies before the
    // inspections of Day(-3), so both are taken in.
    tvl::ui::test::TypeText(Day(-10).remove(QChar(u'.')));
    // The 2 typed here gives the planned day Day(2) expected below. It is not added to the
    // inspection's own date, which would give Day(-1).
    tvl::ui::test::Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit5"), QStringLiteral("2"));
    size_t seen = Script.Boxes().size();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
    // Two motors planned and one left out make up all three stored motors. Counting through the
    // filter would see B-100 alone.
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label8").Caption(), u"2");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label10").Caption(), u"1");
    Shot(form, "filtered-grade-plan");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Karbantartás", u"Tervezés", u"Automata - Vizsg. eredm"});
  const std::u16string planned = Day(2).toStdU16String();
  auto byMotor = ByMotor(u"TERVKKARB");
  EXPECT_EQ(byMotor[u"A-100"], planned) << "the motor the filter hides";
  EXPECT_EQ(byMotor[u"B-100"], planned);
  EXPECT_EQ(byMotor[u"A-200"], u"") << "no inspection of its own";
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  EXPECT_EQ(T(u"Motor").FieldByName(u"NYSZAM").AsString(), u"B-100");
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A supplier and a motor the clerk's filters hide can be chosen for a new
// invoice and its item, and the invoice keeps that supplier when it is
// modified; the filters are on again whenever the windows close.
TEST_F(FilteredRegisterJourney, AnInvoiceTakesASupplierAndAMotorTheFiltersHide) {
  Seed(u"Szall");
  StoreMotorsOfMakers();
  FilterSuppliersOfTown(u"Szeged");
  FilterMotorsOfMaker(u"XYZ");
  auto& suppliers = T(u"Szall");
  auto& motors = T(u"Motor");
  // Looks at both registers through references, so each call sees their state at that moment. It
  // is called once after the entry window and once after the modification window.
  const auto expectFilterBack = [&] {
    EXPECT_TRUE(suppliers.Filtered()) << "the clerk's filters are on again";
    EXPECT_EQ(suppliers.FieldByName(u"SZALL").AsString(), u"Gamma Zrt");
    EXPECT_TRUE(motors.Filtered());
    EXPECT_EQ(motors.FieldByName(u"NYSZAM").AsString(), u"B-100");
  };
  size_t seen = Script.Boxes().size();
  WhenShown(u"TForm53", [&](TForm& form) {
    auto& supplier = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    // The list offers all three suppliers although the filter shows only Gamma Zrt; Alfa Kft
    // chosen next is one of the hidden ones.
    EXPECT_EQ(supplier.Items(),
              (std::vector<std::u16string>{u"Alfa Kft", u"Béta Bt", u"Gamma Zrt"}));
    tvl::ui::test::Choose(supplier, u"Alfa Kft");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit4").Text(), u"Kecskemét")
        << "leaving the box shows the supplier's address";
    TypeInvoiceNumber(form, QStringLiteral("A-1"), 0);
    TypeInvoiceItem(form, QStringLiteral("Csapágycsere"),
                    {{u"MaskEdit4", "1"}, {u"MaskEdit5", "1000"}, {u"MaskEdit7", "27"}});
    bool linked = false;
    WhenShown(u"TForm54", [&](TForm& links) {
      linked = true;
      auto& motor = Ctl<tvl::ui::TDBLookupComboBox>(links, u"DBLookupComboBox1");
      EXPECT_EQ(motor.Items(), (std::vector<std::u16string>{u"A-100", u"A-200", u"B-100"}));
      tvl::ui::test::Choose(motor, u"A-100");
      Click(Ctl<tvl::ui::TButton>(links, u"BitBtn2"));
      Shot(links, "filtered-invoice-link-motor");
      ExpectGoesQuiet();
    });
    // The menu command comes back when the link window has closed, while the invoice window is
    // still open. The motor filter must be back at this point already, and not only when the whole
    // entry ends.
    tvl::ui::test::ChooseFromPopup(Ctl<tvl::ui::TDBGrid>(form, u"DBGrid1"), u"Film1");
    EXPECT_TRUE(linked);
    EXPECT_TRUE(motors.Filtered()) << "the motor filter is on again once the links close";
    Shot(form, "filtered-invoice-supplier");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  EXPECT_EQ(Stored(u"Szamla", u"SZALL"), std::vector<std::u16string>{u"Alfa Kft"});
  // The town was copied from the hidden supplier's row into the invoice, so that row was really
  // read and not just its name.
  EXPECT_EQ(Stored(u"Szamla", u"TELEP"), std::vector<std::u16string>{u"Kecskemét"});
  EXPECT_EQ(Stored(u"Szamla_Tet_Mtars", u"TMOTOR"), std::vector<std::u16string>{u"A-100"});
  expectFilterBack();

  bool modified = false;
  WhenShown(u"TForm55", [&](TForm& search) {
    WhenShown(u"TForm56", [&](TForm& modify) {
      modified = true;
      // If the box could not find the hidden supplier it would come up empty, and storing below
      // could lose the invoice's supplier.
      EXPECT_EQ(Ctl<tvl::ui::TDBLookupComboBox>(modify, u"DBLookupComboBox1").Text(), u"Alfa Kft");
      Shot(modify, "filtered-invoice-modify");
      // Stored without changing anything: supplier and item must come out as they went in. The OK
      // is for the message that the change was made.
      Script.QueueAnswer(tvl::ui::IDOK);
      Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn2"));
      ExpectGoesQuiet();
      Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn2"));
    Click(Ctl<tvl::ui::TButton>(search, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Módosítás"});
  EXPECT_TRUE(modified);
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{"Számla adatok módosítása: A számla "
                                                       "adatainak módosítása megtörtént !!!"});
  EXPECT_EQ(Stored(u"Szamla", u"SZALL"), std::vector<std::u16string>{u"Alfa Kft"});
  EXPECT_EQ(Stored(u"Szamla_Tet", u"MEGNEV"), std::vector<std::u16string>{u"Csapágycsere"});
  expectFilterBack();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A filter the clerk sets, on or off, in the motor overview opened at a
// motor the old filter hides is the one in force once the overview closes.
TEST_F(FilteredRegisterJourney, AFilterSetWhereAHiddenRowShowsStays) {
  StoreMotorsOfMakers();
  StoreResult(u"Bevizsg", u"A-100", Day(-3).toStdU16String(), u"3");
  struct Case {
    const char* Name;
    bool On;
    // The motors in force after the overview closes: ABC's two when the new filter is switched on,
    // all three when it is switched off.
    std::vector<std::u16string> Shown;
  };
  const Case cases[] = {
      {"a new filter on", true, {u"A-100", u"A-200"}},
      {"the filter off", false, {u"A-100", u"A-200", u"B-100"}},
  };
  auto& motors = T(u"Motor");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous pass left the filter its dialog had set, so XYZ is put back here; otherwise
    // A-100 would not be hidden when the overview opens.
    FilterMotorsOfMaker(u"XYZ");
    bool set = false;
    WhenShown(u"TForm163", [&](TForm& form) {
      WhenShown(u"TForm74", [&](TForm& overview) {
        WhenShown(u"TForm59", [&](TForm& dialog) {
          set = true;
          // The dialog is opened from the overview, at the moment when the program shows a row
          // against the old filter and still has that filter to bring back.
          SetFilter(dialog, u"Gyártó", u"ABC", c.On);
        });
        Click(Ctl<tvl::ui::TControl>(overview, u"SpeedButton1"));
        ExpectGoesQuiet();
        Click(Ctl<tvl::ui::TControl>(overview, u"BitBtn1"));
      });
      tvl::ui::test::DoubleClickOn(Ctl<tvl::ui::TControl>(form, u"DBEdit1"));
      Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
    });
    ClickCommand({u"Bevizsgálás", u"Eredmények listázása", u"Áttekintés", u"Normál"});
    EXPECT_TRUE(set);
    // Simply bringing back the old filter on closing would show B-100 again. What the clerk set
    // last has to win, also when that was switching off.
    EXPECT_EQ(motors.Filtered(), c.On);
    std::vector<std::u16string> shown;
    // Walks the filtered table itself and not Stored, which would list the hidden motors as well.
    for (motors.First(); !motors.Eof(); motors.Next())
      shown.push_back(motors.FieldByName(u"NYSZAM").AsString());
    EXPECT_EQ(shown, c.Shown);
    ExpectGoesQuiet();
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A maker and a supplier the clerk's filters of those registers hide can be
// named for a new motor, and the motor modification window shows them; the
// filters are on again whenever the windows close.
TEST_F(FilteredRegisterJourney, AMotorNamesAMakerAndASupplierTheFiltersHide) {
  StoreMakers({u"ABC", u"XYZ"});
  Seed(u"Szall");
  // The makers are filtered by their own name, so ABC is hidden and XYZ shown.
  FilterBy(u"TForm113", {u"Beállítások", u"Szűrés", u"Törzsadatok", u"Gyártó"}, u"Gyártó", u"XYZ");
  FilterSuppliersOfTown(u"Szeged");
  auto& makers = T(u"T_Gyarto");
  auto& suppliers = T(u"Szall");
  const auto expectFiltersBack = [&] {
    EXPECT_TRUE(makers.Filtered()) << "the clerk's filters are on again";
    EXPECT_EQ(makers.FieldByName(u"GYART").AsString(), u"XYZ");
    EXPECT_TRUE(suppliers.Filtered());
    EXPECT_EQ(suppliers.FieldByName(u"SZALL").AsString(), u"Gamma Zrt");
  };
  struct Box {
    std::u16string_view Name;
    std::vector<std::u16string> Items;
    // The entry chosen for the new motor, and the one the modification window must show again.
    std::u16string_view Hidden;
  };
  // Both windows use the same two box names, so one list serves for choosing in the first and for
  // checking in the second.
  const Box boxes[] = {
      {u"DBLookupComboBox1", {u"ABC", u"XYZ"}, u"ABC"},
      {u"DBLookupComboBox2", {u"Alfa Kft", u"Béta Bt", u"Gamma Zrt"}, u"Alfa Kft"},
  };
  size_t seen = Script.Boxes().size();
  bool entered = false;
  WhenShown(u"TForm13", [&](TForm& form) {
    entered = true;
    Click(Ctl<tvl::ui::TEdit>(form, u"Edit1"));
    tvl::ui::test::TypeText(QStringLiteral("N-1"));
    for (const Box& box : boxes) {
      auto& list = Ctl<tvl::ui::TDBLookupComboBox>(form, box.Name);
      EXPECT_EQ(list.Items(), box.Items) << Utf8(box.Name);
      tvl::ui::test::Choose(list, box.Hidden);
    }
    ExpectGoesQuiet();
    Shot(form, "filtered-motor-entry-lookups");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Felvétel"});
  ASSERT_TRUE(entered);
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  // No motor was stored before, so a single value here is also proof that exactly one motor was
  // entered.
  EXPECT_EQ(Stored(u"Motor", u"GYART"), std::vector<std::u16string>{u"ABC"});
  EXPECT_EQ(Stored(u"Motor", u"SZALL"), std::vector<std::u16string>{u"Alfa Kft"});
  expectFiltersBack();

  bool modified = false;
  WhenShown(u"TForm15", [&](TForm& modify) {
    modified = true;
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"N-1");
    ExpectGoesQuiet();
    for (const Box& box : boxes) {
      auto& list = Ctl<tvl::ui::TDBLookupComboBox>(modify, box.Name);
      // The control's text and the text of the Qt widget behind it are compared separately, since
      // the first could be right while the clerk sees something else. The cast relies on the
      // handle being a QComboBox.
      EXPECT_EQ(list.Text(), box.Hidden) << Utf8(box.Name);
      EXPECT_EQ(qobject_cast<QComboBox*>(list.Handle())->currentText().toStdU16String(), box.Hidden)
          << "shown in " << Utf8(box.Name);
    }
    Shot(modify, "filtered-motor-modify-lookups");
    Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_TRUE(modified);
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  expectFiltersBack();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The distributions count the whole table with their own queries: a filter
// that lets no row through does not make the menu call the table empty.
TEST_F(FilteredRegisterJourney, ADistributionCountsATableTheFilterEmpties) {
  StoreMotorsOfMakers();
  Seed(u"Szall");
  // One invoice each for two suppliers. Motors by maker, suppliers by town and invoices by
  // supplier thus all fall into two groups, the number each window must show.
  StoreInvoice(u"Alfa Kft", {});
  StoreInvoice(u"Gamma Zrt", {}, u"G-1");
  // None of the three values occurs in its column, so each table looks empty through its filter
  // while its rows are still stored.
  FilterMotorsOfMaker(u"QQQ");
  FilterSuppliersOfTown(u"Debrecen");
  FilterBy(u"TForm164", {u"Beállítások", u"Szűrés", u"Számla"}, u"Szállító", u"QQQ");
  struct Case {
    const char* Name;
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Window, Table;
  };
  const Case cases[] = {
      {"motors by maker",
       {u"Statisztika", u"Motor adatok", u"Megoszlás", u"Gyártó"},
       u"TForm207",
       u"Motor"},
      {"suppliers by town",
       {u"Statisztika", u"Törzsadatok", u"Szállító", u"Megoszlás", u"Település"},
       u"TForm195",
       u"Szall"},
      {"invoices by supplier",
       {u"Statisztika", u"Számla adatok", u"Megoszlás", u"Szállító"},
       u"TForm177",
       u"Szamla"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    size_t seen = Script.Boxes().size();
    bool shown = false;
    WhenShown(c.Window, [&](TForm& form) {
      shown = true;
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2") << "two groups";
      Shot(form, "filtered-distribution-" + Utf8(c.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_TRUE(shown);
    // A menu that judged by the filtered rows would report an empty table in a box, and it would
    // be seen here.
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
    EXPECT_TRUE(T(c.Table).Filtered()) << "the clerk's filter stays";
    EXPECT_TRUE(T(c.Table).IsEmpty()) << "and lets no row through";
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A motor renumbered out of the clerk's filter is still the one the
// renumbering window changes: a second number typed renames that motor
// again, never the motor the filter shows next, nor a new blank one.
TEST_F(FilteredRegisterJourney, ARenumberedMotorLeavingTheFilterIsRenumberedAgain) {
  StoreMotorsOfMakers();
  // A coil under A-100, to show that a renumbering takes the motor's dependent rows along.
  auto& coils = T(u"Motor_Allr_tek");
  coils.Append();
  coils.FieldByName(u"NYSZAM").SetAsString(u"A-100");
  coils.FieldByName(u"TEKMEGN").SetAsString(u"Fő");
  coils.Post();
  // The filter is on the number itself, so the first renaming, to A-101, already takes the motor
  // out of it while the window is still open.
  FilterBy(u"TForm59", {u"Beállítások", u"Szűrés", u"Motor"}, u"Nyilvántartási szám", u"A-100");
  size_t seen = Script.Boxes().size();
  bool renumbered = false;
  WhenShown(u"TForm15", [&](TForm& modify) {
    EXPECT_EQ(EditOf(modify, u"Motor", u"NYSZAM").Text(), u"A-100");
    WhenShown(u"TForm16", [&](TForm& renumber) {
      renumbered = true;
      // Both numbers are typed in the same window. The second one tests whether the window still
      // holds on to the motor, now A-101, that the filter no longer shows.
      for (const char16_t* number : {u"A-101", u"A-102"}) {
        Retype(Ctl<tvl::ui::TEdit>(renumber, u"Edit1"), number);
        Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn2"));
        ExpectGoesQuiet();
      }
      Shot(renumber, "filtered-renumber-twice");
      Click(Ctl<tvl::ui::TButton>(renumber, u"BitBtn1"));
    });
    Click(Ctl<tvl::ui::TControl>(modify, u"SpeedButton1"));
    Click(Ctl<tvl::ui::TButton>(modify, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  ASSERT_TRUE(renumbered);
  EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{});
  // Still three motors: A-101 was only a step on the way, A-200 and B-100 kept their numbers, and
  // no blank row was added.
  EXPECT_EQ(Stored(u"Motor", u"NYSZAM"),
            (std::vector<std::u16string>{u"A-102", u"A-200", u"B-100"}));
  // The maker is still that of the old A-100, so A-102 is the same row and not a new one.
  EXPECT_EQ(ByMotor(u"GYART")[u"A-102"], u"ABC");
  EXPECT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM, TEKMEGN", u"NYSZAM"),
            std::vector<std::string>{"A-102|Fő"})
      << "the coil follows its motor";
  EXPECT_TRUE(T(u"Motor").Filtered()) << "the clerk's filter stays";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// A date typed in a planning window whose filter, set there, shows no
// motor plans no motor: the clerk is told the window has no motor, and no
// blank motor is stored for the date.
TEST_F(FilteredRegisterJourney, APlanningWindowFilteredEmptyStoresNoMotor) {
  StoreMotorsOfMakers();
  struct Case {
    const char16_t* Window;
    std::initializer_list<std::u16string_view> Path;
  };
  const Case cases[] = {
      {u"TForm155", {u"Bevizsgálás", u"Tervezés", u"Egyedi"}},
      {u"TForm117", {u"Karbantartás", u"Tervezés", u"Egyedi"}},
  };
  // A day to come, written as eight digits for typing into the date field.
  const QString day = QDate::currentDate().addDays(30).toString(QStringLiteral("yyyyMMdd"));
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Window));
    size_t seen = Script.Boxes().size();
    WhenShown(c.Window, [&](TForm& form) {
      // Here the filter is set from inside the planning window, so the window opens with motors to
      // show and becomes empty while it is in use.
      WhenShown(u"TForm59", [&](TForm& dialog) { SetFilter(dialog, u"Gyártó", u"QQQ"); });
      Click(Ctl<tvl::ui::TControl>(form, u"SpeedButton1"));
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"0");
      Click(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit123"));
      tvl::ui::test::TypeText(day);
      // Waiting for the message about the empty table, which comes up while the date is typed or
      // posted.
      Script.QueueAnswer(tvl::ui::IDOK);
      Press(form, tvl::ui::TNavigateBtn::nbPost);
      Shot(form, "filtered-empty-plan-" + Utf8(c.Window));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(BoxesSince(seen), std::vector<std::string>{"Figyelem: Üres a motor adattábla !!!"});
    // A date posted without a motor to take it would leave a fourth row with no number; the same
    // three as before means nothing was stored.
    EXPECT_EQ(Stored(u"Motor", u"NYSZAM"),
              (std::vector<std::u16string>{u"A-100", u"A-200", u"B-100"}));
    // The menu opens the window again on a filter that shows a motor.
    FilterMotorsOfMaker(u"XYZ");
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
