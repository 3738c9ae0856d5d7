// The main window's menus and tool bar: every command reaches its window or
// report through the registries, refuses empty tables with their notices,
// and the commands that change tables (emptying, the lists over filtered
// motors, the invoice reports) leave the components as they found them.
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/MainForm.h"
#include "app/shell/MainMenu.h"
#include "platform/dataset/SysUtils.h"
#include "platform/report/Report.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/LockHolder.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using namespace tvl::app;
using tdb::components::TTdbTable;
using tvl::ui::Application;
using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::TMenuItem;

// Clicks the main form's menu items and tool buttons and checks what comes of it: a window, a
// report preview, a message box or an exception. SetUp opens the data module, creates the form and
// collects exceptions in Failures. A test then fills tables through AddRows, queues its answers in
// Script and finds the command with Item or by button name. Answers, window handlers and previews
// have to be in place before the click, because they are used while it runs. Afterwards the tests
// look at the last box, the registries and the state of the tables.
class MainMenu : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Data = &OpenData();
    Main = &Application().CreateForm<TForm1>();
    // Whoever asks the registry for TForm1 gets the form created above, so that the commands and
    // the tests work on one and the same object.
    Forms().SetFactory(u"TForm1", [this]() -> TForm& { return *Main; });
    // Exceptions that reach the application end up here as text. A test of a working command
    // expects the list empty, one of a failing command expects exactly one entry.
    Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
  }
  void TearDown() override {
    // Previews set by a test capture locals of its body by reference, and those are gone by now,
    // so the reports are reset before the base fixture is taken down.
    Reports().Reset();
    ShellFixture::TearDown();
  }
  // This is the data module's own table, not a copy: a filter or index set through it is what the
  // commands find, and what they leave behind shows here.
  TTdbTable& T(std::u16string_view Name) { return Data->tbl(Name); }

  // The item at the end of the caption path; fails the test when missing.
  TMenuItem& Item(std::initializer_list<std::u16string_view> Path) {
    // The walk starts at the root above the menu bar and looks for each caption only among the
    // direct children of the item found before. Captions are compared exactly, and of two equal
    // ones the first wins.
    TMenuItem* item = &Main->MainMenu1->Items();
    for (std::u16string_view caption : Path) {
      TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && next == nullptr; ++i)
        if (item->Item(i).Caption() == caption) next = &item->Item(i);
      // The exception carries the caption that was not found, which tells at what level a path
      // broke off.
      if (next == nullptr) throw std::out_of_range(tvl::ui::test::Utf8(caption));
      item = next;
    }
    return *item;
  }
  // Clicks the item and tells which window or report showed (empty: none).
  std::u16string Shown(const std::function<void()>& Click, std::u16string_view Expected) {
    std::u16string shown;
    // The name is taken from the form that really showed, and the form is closed from inside the
    // handler. If the handler never runs, the name stays empty and the caller's comparison fails.
    Script.OnShowForm(Expected, [&shown](TForm& Form) {
      shown = Form.Name();
      Form.Close();
    });
    Click();
    return shown;
  }
  // Gives the rows the values R0, R1 and so on in the one field; a count of 3 makes R0, R1 and R2.
  // Numbering starts again at R0 with every call, so a second call on the same table repeats
  // values.
  void AddRows(std::u16string_view Table, std::u16string_view Field, int Count) {
    TTdbTable& table = T(Table);
    for (int i = 0; i < Count; ++i) {
      table.Append();
      table.FieldByName(Field).SetAsString(u"R" + tvl::db::IntToStr(i));
      table.Post();
    }
  }
  // Needs at least one box shown before, since back() on an empty list is undefined.
  const tvl::ui::TUiScript::Box& LastBox() const { return Script.Boxes().back(); }

  // Both pointers are set in SetUp and refer to objects the fixture does not own; TearDown deletes
  // neither.
  TDataModule2* Data = nullptr;
  TForm1* Main = nullptr;
  std::vector<std::string> Failures;
};

TEST_F(MainMenu, TheTwelveMenusAndTheirTyposStandAsGiven) {
  const std::vector<std::u16string> expected{u"Adatbázis karbantartás",
                                             u"Keresés",
                                             u"Listázás",
                                             u"Beállítások",
                                             u"Statisztika",
                                             u"Bevizsgálás",
                                             u"Karbantartás",
                                             u"Selejtezés",
                                             u"Címtár",
                                             u"Archiválás",
                                             u"Információ",
                                             u"Vége"};
  std::vector<std::u16string> menus;
  for (int i = 0; i < Main->MainMenu1->Items().Count(); ++i)
    menus.push_back(Main->MainMenu1->Items().Item(i).Caption());
  // Comparing whole lists catches a missing, an added and a moved menu alike.
  EXPECT_EQ(menus, expected);
  // The spelling differs by menu: Törszadatok here, Törzsadatok under Listázás, and Tánlázatos
  // only in the supplier's list. The captions are matched letter by letter, so a corrected one in
  // this test would no longer be found.
  EXPECT_NO_THROW(Item({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító"}));
  EXPECT_NO_THROW(Item({u"Listázás", u"Törzsadatok", u"Szállító", u"Áttekintés", u"Tánlázatos"}));
  EXPECT_EQ(Item({u"Vége"}).Hint(), u"Vége|Program használatának befejezése !");
  // Compares addresses: the component name and the caption path have to lead to the same item.
  EXPECT_EQ(Main->MainMenu1->Find(u"Programvge1"), &Item({u"Vége", u"Program vége"}));
}

// Commands of every shape, with a row in the tables they check.
TEST_F(MainMenu, MenuCommandsOpenTheirWindowsAndReports) {
  AddRows(u"Motor", u"NYSZAM", 1);
  AddRows(u"T_Gyarto", u"GYART", 1);
  AddRows(u"Szamla", u"SZALL", 1);
  AddRows(u"Bevizsg", u"NYSZAM", 1);
  AddRows(u"Karbant", u"NYSZAM", 1);
  AddRows(u"T_Mtip", u"TIP", 1);
  struct Case {
    // The list only refers to its strings. The array behind it lives as long as the cases array it
    // is initialised in, so a Case copied out must not outlive that array.
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Shows;
  };
  const Case cases[] = {
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Motor típus"}, u"Form3"},
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Módosítás"}, u"Form34"},
      {{u"Adatbázis karbantartás", u"Motor", u"Törlés"}, u"Form14"},
      {{u"Adatbázis karbantartás", u"Számla", u"Módosítás"}, u"Form55"},
      {{u"Adatbázis karbantartás", u"Helyreállítás"}, u"Form258"},
      {{u"Keresés", u"Számla", u"Társított motor"}, u"Form90"},
      {{u"Listázás", u"Törzsadatok", u"Motor típus"}, tvl::report::TReport::PreviewFormName},
      {{u"Listázás", u"Törzsadatok", u"Gyártó", u"Listázás"}, u"QuickReport101"},
      {{u"Listázás", u"Motor", u"Listázás", u"Fotó adatok"}, u"quickreport110"},
      {{u"Listázás", u"Számla", u"Áttekintés", u"Táblázatos"}, u"Form148"},
      {{u"Beállítások", u"Szűrés", u"Törzsadatok", u"Gyártó"}, u"Form113"},
      {{u"Statisztika", u"Motor adatok", u"Megoszlás", u"Hibás"}, u"Form229"},
      {{u"Statisztika", u"Számla adatok", u"Megoszlás", u"Bruttó összesen"}, u"Form192"},
      {{u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Teljes"}, u"quickreport167"},
      {{u"Bevizsgálás", u"Eredmények szűrése"}, u"Form114"},
      {{u"Karbantartás", u"Eredmények szűrése"}, u"Form126"},
      {{u"Selejtezés", u"Végrehajtás", u"Egyedi"}, u"Form138"},
      {{u"Címtár", u"Irányítószám keresése"}, u"Form240"},
      {{u"Archiválás", u"Visszaállítás"}, u"Form243"},
      {{u"Információ", u"Névjegy"}, u"Form102"},
  };
  for (const Case& c : cases) {
    TMenuItem& item = Item(c.Path);
    EXPECT_EQ(Shown([&] { item.Click(); }, c.Shows), c.Shows) << tvl::ui::test::Utf8(c.Shows);
  }
  // No box means that no command took its table for empty; with no rows added, some of them would
  // answer with a notice in place of the window.
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_TRUE(Failures.empty());
}

TEST_F(MainMenu, ToolButtonsOpenTheirWindows) {
  AddRows(u"Motor", u"NYSZAM", 1);
  AddRows(u"T_Gyarto", u"GYART", 1);
  AddRows(u"Szall", u"SZALL", 1);
  struct Case {
    std::u16string_view Button;
    std::u16string_view Shows;
  };
  // SpeedButton31 is not among the clicked ones, as it ends the program; only its hint is read
  // below.
  const Case cases[] = {
      {u"SpeedButton1", u"Form13"},          {u"SpeedButton2", u"Form15"},
      {u"SpeedButton3", u"Form14"},          {u"SpeedButton6", u"Form3"},
      {u"SpeedButton7", u"Form4"},           {u"SpeedButton8", u"Form5"},
      {u"SpeedButton9", u"Form6"},           {u"SpeedButton10", u"Form7"},
      {u"SpeedButton11", u"Form8"},          {u"SpeedButton12", u"Form9"},
      {u"SpeedButton13", u"Form10"},         {u"SpeedButton14", u"Form11"},
      {u"SpeedButton15", u"Form12"},         {u"SpeedButton16", u"Form33"},
      {u"SpeedButton17", u"Form29"},         {u"SpeedButton18", u"Form69"},
      {u"SpeedButton19", u"Form80"},         {u"SpeedButton20", u"Form73"},
      {u"SpeedButton21", u"Form111"},        {u"SpeedButton22", u"Form74"},
      {u"SpeedButton24", u"quickreport105"}, {u"SpeedButton25", u"Form152"},
      {u"SpeedButton26", u"Form59"},         {u"SpeedButton27", u"Form242"},
      {u"SpeedButton28", u"Form243"},        {u"SpeedButton30", u"Form102"},
  };
  for (const Case& c : cases) {
    tvl::ui::TButton* button = Main->ToolBar1->Button(c.Button);
    // An unknown name gives a null pointer, which the next line would dereference, so the test
    // stops here.
    ASSERT_NE(button, nullptr) << tvl::ui::test::Utf8(c.Button);
    EXPECT_EQ(Shown([&] { button->Click(); }, c.Shows), c.Shows) << tvl::ui::test::Utf8(c.Button);
  }
  EXPECT_EQ(Main->ToolBar1->Button(u"SpeedButton7")->Caption(), u"ÉF");
  EXPECT_EQ(Main->ToolBar1->Button(u"SpeedButton31")->Hint(),
            u"Program vége|Program használatának befejezése !");
  EXPECT_TRUE(Failures.empty());
}

TEST_F(MainMenu, EmptyTablesAreRefusedWithTheirNotices) {
  struct Case {
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Notice;
    // Built is asked by class name, TForm15, whereas the tests of shown windows compare the name
    // of the form, Form15.
    std::u16string_view Window;
  };
  // The notices are compared as they stand, with kondezátor in the list's text and kondenzátor in
  // the statistics' text.
  const Case cases[] = {
      {{u"Adatbázis karbantartás", u"Motor", u"Módosítás"},
       u"Üres a motor adattábla !!!",
       u"TForm15"},
      {{u"Listázás", u"Törzsadatok", u"Kondenzátor típus"},
       u"Üres a kondezátor típus adattábla !!!",
       u"TQuickReport97"},
      {{u"Statisztika", u"Többszörös tárolás", u"Kondenzátor típus"},
       u"Üres a kondenzátor típus adattábla !!!",
       u"TForm173"},
      {{u"Selejtezés", u"Selejtezési napló"},
       u"Üres a selejtezési napló adattábla !!!",
       u"TForm144"},
  };
  for (const Case& c : cases) {
    Script.QueueAnswer(IDOK);
    Item(c.Path).Click();
    EXPECT_EQ(LastBox().Text, c.Notice);
    EXPECT_EQ(LastBox().Caption, u"Figyelem:");
    // The refusal has to come before the window is created, not merely before it is shown.
    EXPECT_FALSE(Forms().Built(c.Window));
  }
  // Opening an invoice for modification needs no invoice.
  EXPECT_EQ(Shown(
                [&] {
                  Item({u"Adatbázis karbantartás", u"Számla", u"Módosítás"}).Click();
                },
                u"Form55"),
            u"Form55");
}

TEST_F(MainMenu, EmptyingTheSuppliersAsksWithTheCount) {
  AddRows(u"Szall", u"SZALL", 7);
  TMenuItem& all =
      Item({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Összes adat törlése"});
  // The first round answers No and must leave all seven rows; the same item is then clicked again
  // for the real emptying.
  Script.QueueAnswer(IDNO);
  all.Click();
  EXPECT_EQ(LastBox().Text,
            u"A szállító adattáblában 7 rekord van.  Biztosan törli az összes adatot ?");
  EXPECT_EQ(LastBox().Caption, u"Szállító adattábla adatainak törlése:");
  EXPECT_EQ(T(u"Szall").RecordCount(), 7);
  // Two answers for two boxes, in the order they come: Yes to the question, OK to the success
  // notice.
  Script.QueueAnswer(IDYES);
  Script.QueueAnswer(IDOK);
  all.Click();
  EXPECT_EQ(LastBox().Text, u"Összes rekord törölve !!!");
  EXPECT_EQ(T(u"Szall").RecordCount(), 0);
  // The command has to leave the table open, since the rest of the program goes on using it.
  EXPECT_TRUE(T(u"Szall").Active());
  // The lock went with the command: rows go in again at once.
  AddRows(u"Szall", u"SZALL", 1);
  EXPECT_EQ(T(u"Szall").RecordCount(), 1);
  EXPECT_TRUE(Failures.empty());
}

TEST_F(MainMenu, EmptyingATableAnotherWorkstationWritesFailsAndLetsTheLockGoMultiProcess) {
  AddRows(u"Szall", u"SZALL", 3);
  {
    LockHolder holder(DataDir(), "Szall", "*", "");
    // Without the foreign lock the emptying would succeed and the rest of the block would prove
    // nothing.
    ASSERT_TRUE(holder.Holding());
    // Only the question is answered. The command fails after it, so the success notice that would
    // need a second answer must not come.
    Script.QueueAnswer(IDYES);
    Item({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Összes adat törlése"}).Click();
    EXPECT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Script.Boxes().size(), 1u);  // no success message
    EXPECT_TRUE(T(u"Szall").Active());
    EXPECT_EQ(T(u"Szall").RecordCount(), 3);
    EXPECT_TRUE(holder.Release());
  }
  // Nothing of the failed command is left locked.
  Script.QueueAnswer(IDYES);
  Script.QueueAnswer(IDOK);
  Item({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Összes adat törlése"}).Click();
  EXPECT_EQ(LastBox().Text, u"Összes rekord törölve !!!");
  EXPECT_EQ(T(u"Szall").RecordCount(), 0);
}

TEST_F(MainMenu, EmptyingTheMotorsTakesTheCoilsWithoutQuestions) {
  TTdbTable& motor = T(u"Motor");
  motor.Append();
  motor.FieldByName(u"NYSZAM").SetAsString(u"M1");
  motor.Post();
  // These rows carry no motor number, so they belong to no motor in particular and still have to
  // go.
  AddRows(u"Motor_Allr_tek", u"TEKMEGN", 2);
  AddRows(u"Motor_Fr_Tek", u"TEKMEGN", 1);
  Script.QueueAnswer(IDYES);
  Script.QueueAnswer(IDOK);
  Item({u"Adatbázis karbantartás", u"Motor", u"Összes adat törlése"}).Click();
  // The question and the closing notice make two; a further question about the coils would make a
  // third.
  ASSERT_EQ(Script.Boxes().size(), 2u);
  EXPECT_EQ(Script.Boxes()[0].Text,
            u"A motor adattáblában 1 rekord van.  Biztosan törli az összes adatot ?");
  for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
    // A detail table linked to its master shows only the rows of the current master record.
    // Without the link the count covers the whole table, so rows left behind cannot hide.
    T(name).SetMasterSource(nullptr);
    EXPECT_EQ(T(name).RecordCount(), 0) << tvl::ui::test::Utf8(name);
  }
}

TEST_F(MainMenu, EmptyingTheInvoicesGivesTheFiltersBackAfterNo) {
  AddRows(u"Szamla", u"SZALL", 2);
  AddRows(u"Szamla_Tet", u"SZALL", 3);
  // The filter lets through one of the three rows R0, R1 and R2. The message below still has to
  // say 3, so the command must count without the filter and then put it back.
  T(u"Szamla_Tet").SetFilterText(u"SZALL='R1'");
  T(u"Szamla_Tet").SetFiltered(true);
  Script.QueueAnswer(IDNO);
  Item({u"Adatbázis karbantartás", u"Számla", u"Összes adat törlése"}).Click();
  EXPECT_EQ(LastBox().Text,
            u"Számlák száma: 2. Számla tételek száma: 3. Számla tételekhez társított motorok "
            u"száma: 0.  Biztosan törli a számla adatokat (a törlés nem visszaállítható) ?");
  EXPECT_EQ(LastBox().Caption, u"Számla adatok törlése:");
  // Both the switch and the text have to return, while the two tables that had no filter must not
  // end up with one.
  EXPECT_TRUE(T(u"Szamla_Tet").Filtered());
  EXPECT_EQ(T(u"Szamla_Tet").Filter(), u"SZALL='R1'");
  EXPECT_FALSE(T(u"Szamla").Filtered());
  EXPECT_FALSE(T(u"Szamla_Tet_Mtars").Filtered());
}

TEST_F(MainMenu, NoScrappedMotorLeavesTheMotorFilterExactlyAsItWas) {
  TTdbTable& motor = T(u"Motor");
  // A text that is set but switched off is the telling case: a command that restored only the
  // text, or switched the filter on again, would be caught.
  motor.SetFilterText(u"NYSZAM = 'R1'");
  motor.SetFiltered(false);
  Script.QueueAnswer(IDOK);
  Item({u"Selejtezés", u"Eltávolítási lista", u"Raktári tárhely"}).Click();
  EXPECT_EQ(LastBox().Text, u"Nincs selejtezett motor az adatbázisban !!!");
  EXPECT_EQ(motor.Filter(), u"NYSZAM = 'R1'");
  EXPECT_FALSE(motor.Filtered());
  EXPECT_EQ(motor.IndexName(), u"NYSZAM");
  EXPECT_FALSE(Forms().Built(u"TForm143"));
}

TEST_F(MainMenu, AFailingPreviewGivesFilterIndexAndReportFlagBack) {
  TTdbTable& motor = T(u"Motor");
  motor.Append();
  motor.FieldByName(u"NYSZAM").SetAsString(u"M1");
  motor.FieldByName(u"SELEJT").SetAsBoolean(true);
  motor.Post();
  std::u16string caption;
  // The checks run in the middle of the command, while its own index and label are in force. The
  // exception then leaves it halfway, and what follows shows whether everything was given back.
  Reports().SetPreview(u"Tquickreport140", [&] {
    caption = Reports().LabelCaption(u"Tquickreport140", u"QRLabel62");
    EXPECT_EQ(T(u"Motor").IndexName(), u"RAKTTH");
    EXPECT_EQ(T(u"Motor").RecordCount(), 1);
    throw std::runtime_error("printer gone");
  });
  Item({u"Selejtezés", u"Eltávolítási lista", u"Raktári tárhely"}).Click();
  EXPECT_EQ(caption, u"/Raktári tárhely szerinti rendezettség/");
  // The preview's exception must arrive at the application once and unchanged, not be swallowed by
  // the clean-up.
  EXPECT_EQ(Failures, std::vector<std::string>{"printer gone"});
  EXPECT_EQ(motor.IndexName(), u"NYSZAM");
  EXPECT_FALSE(motor.Filtered());
  EXPECT_EQ(motor.Filter(), u"");
  EXPECT_EQ(Reports().LabelCaption(u"Tquickreport140", u"QRLabel62"), u"");

  AddRows(u"Szamla", u"SZALL", 1);
  // Starts at 0, so a preview that never ran fails the comparison with 1 below.
  uint8_t flagDuring = 0;
  Reports().SetPreview(u"TQuickReport151", [&] {
    flagDuring = Data->v_qr150;
    T(u"Szamla").First();  // the report walks the invoices
    throw std::runtime_error("no paper");
  });
  Item({u"Listázás", u"Számla", u"Listázás", u"Teljes"}).Click();
  EXPECT_EQ(flagDuring, 1);
  EXPECT_EQ(Data->v_qr150, 0);
  EXPECT_FALSE(T(u"Szamla_Tet").Filtered());
  EXPECT_FALSE(T(u"Szamla_Tet_Mtars").Filtered());
}

TEST_F(MainMenu, TheManualAndTheBackupLogNeedTheirFiles) {
  Main->v_prdir = std::filesystem::current_path().u16string();
  Script.QueueAnswer(IDOK);
  Item({u"Információ", u"Segítség"}).Click();
  EXPECT_EQ(LastBox().Text, u"Nem található a Leírás.pdf állomány !!!");
  EXPECT_EQ(LastBox().Caption, u"Hiba történt:");
  Script.QueueAnswer(IDOK);
  Item({u"Archiválás", u"Mentési napló"}).Click();
  EXPECT_EQ(LastBox().Caption, u"Hiba történt:");
  EXPECT_FALSE(Forms().Built(u"TForm244"));
  // The temporary stream closes at the end of the statement, so the log is complete on disk before
  // the click.
  std::ofstream(DataPath("M_Naplo.txt")) << "x\r\n";
  EXPECT_EQ(Shown(
                [&] {
                  Item({u"Archiválás", u"Mentési napló"}).Click();
                },
                u"Form244"),
            u"Form244");
}

TEST_F(MainMenu, TheUpdateCommandWritesItsRequestAndAMissingUpdaterKeepsTheProgram) {
  // Kept so that the working directory can be put back right after the click, whatever the command
  // did to it.
  const auto previous = std::filesystem::current_path();
  Main->v_prdir = previous.u16string();
  // A file left from before would make the check below pass by itself; removing one that does not
  // exist is no error.
  std::filesystem::remove(DataPath("update.nfo"));
  Item({u"Információ", u"Frissítés"}).Click();
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(DataPath("update.nfo")));
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_FALSE(Application().Terminated());
}

TEST_F(MainMenu, PrinterSetUpIsTheSystemsDialog) {
  // The answer is queued first, and the count then shows that the command asked for the dialog
  // exactly once.
  Script.QueuePrinterSetup(false);
  Item({u"Beállítások", u"Nyomtató"}).Click();
  EXPECT_EQ(Script.PrinterSetupCount(), 1);
}

// The form with the menu's pop-up drawn where it opens.
bool SaveWithMenu(TForm1& Main, TMenuItem& Menu, const std::string& Name) {
  // Has to name the file SaveScreenshot writes, because the picture is read back from it and
  // finally overwritten with the menu drawn in.
  const std::string path = std::string(TDB_SCREENSHOT_DIR) + "/shell/" + Name + ".png";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!tvl::ui::test::SaveScreenshot(Main, "shell", Name)) return false;
  QImage image(QString::fromStdString(path));
  QMenu* popup = Menu.Menu();
  // An entry without a pop-up fails here, with the plain picture of the form already saved.
  if (popup == nullptr) return false;
  // The pop-up was not opened, so it is given its proper size before it is grabbed.
  popup->adjustSize();
  const QPixmap menu = popup->grab();
  // Grows only when the menu needs it: a form of 1100 by 560 and a menu of 300 by 600 give 1100 by
  // 630. The menu is drawn 24 down, which leaves at least 6 below it.
  QImage canvas(std::max(image.width(), menu.width() + 10),
                std::max(image.height(), menu.height() + 30), QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawImage(0, 0, image);
  // Below the menu bar, under the menu's place in it.
  int x = 4;
  TMenuItem& bar = Main.MainMenu1->Items();
  // Adds up the captions to the left, each with 14 for spacing, as an estimate of the menu's
  // place; the first menu stays at 4.
  for (int i = 0; i < bar.Count() && &bar.Item(i) != &Menu; ++i)
    x += QFontMetrics(popup->font())
             .horizontalAdvance(QString::fromStdU16String(bar.Item(i).Caption())) +
         14;
  // Menus far to the right are moved back inside the picture. The canvas is at least 10 wider than
  // the menu, so the limit cannot become negative.
  painter.drawPixmap(std::min(x, canvas.width() - menu.width()), 24, menu);
  painter.end();
  return canvas.save(QString::fromStdString(path), "PNG");
}

TEST_F(MainMenu, Screenshots) {
  Main->SetClientSize(1100, 560);
  EXPECT_TRUE(tvl::ui::test::SaveScreenshot(*Main, "shell", "TForm1-toolbar"));
  TMenuItem& bar = Main->MainMenu1->Items();
  ASSERT_EQ(bar.Count(), 12);
  for (int i = 0; i < bar.Count(); ++i) {
    // The numbers are padded to two digits, 01 to 09 and then 10 to 12, so that the files sort in
    // menu order.
    const std::string name =
        std::string("TForm1-menu-") + (i < 9 ? "0" : "") + std::to_string(i + 1);
    EXPECT_TRUE(SaveWithMenu(*Main, bar.Item(i), name)) << name;
  }
}

}  // namespace
}  // namespace tvl_test
