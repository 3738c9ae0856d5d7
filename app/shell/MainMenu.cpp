/*
 * Builds the main window's menu bar and tool bar from two constant tables and carries out the
 * command behind each entry. A click hands its row's shape, tables, target and notice to Run,
 * which refreshes or checks tables of the data module and then opens a window, previews a report
 * or does the work itself. Commands that change a table's filter or index or the report flag do so
 * under a guard object, which puts the old state back when the command ends. Windows come from the
 * form registry and reports from the report registry, which starts out with the printed lookup
 * lists.
 */
#include "app/shell/MainMenu.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/LookupForms.h"
#include "app/shell/MainForm.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "app/shell/UpdateRequest.h"
#include "app/shell/WindowParts.h"
#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEngTable.h"
#include "platform/dataset/SysUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Shell.h"
#include "platform/report/Report.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

namespace {

using tdb::components::TTdbLockType;
using tdb::components::TTdbTable;
using namespace tvl::ui;

// What a command does with its tables and its target.
enum class S : uint8_t {
  Menu,            // a menu of items
  Open,            // open the window
  // There is no test for rows, so a window opened this way also opens over an empty table.
  Refresh,         // refresh the tables, then open the window
  // Emptiness is judged by the rows the component shows, so a clerk's filter that hides every row
  // refuses the command just as a table without rows does.
  Check,           // refresh the tables, refuse an empty first one, then open or preview
  CheckNoRefresh,  // refuse an empty first table as it stands, then open
  // As Check for a window whose queries read the whole first table: the
  // table is empty only without a row, whatever the clerk's filter shows.
  CheckAll,
  // The row's Tables must name a table that has an entry in kDeleteAll; DeleteAll raises
  // std::invalid_argument for another name.
  DeleteAll,       // empty one table
  // Run sends this down the same path as DeleteAll. It is the table name Motor, not this value,
  // that makes DeleteAll empty the coil tables too.
  DeleteMotors,    // empty the motors and their coils
  // Takes neither tables nor a target from its row; DeleteInvoices works from kInvoiceItems.
  DeleteInvoices,  // empty the invoices, their items and links
  Scrapped,        // a command over the scrapped motors
  // The row's Notice carries the start of the filter here, not a message, and empty Tables mean
  // that nothing is refreshed first.
  Planned,         // a list of the motors planned after today
  InvoiceReport,   // an invoice report with each invoice's items
  Manual,
  Update,
  BackupLog,
  Printer,
  Quit,
};

// The order counts: CheckTables refreshes all the names but tests only the first for rows, and
// DeleteAll empties the tables in this order, motors first.
constexpr std::u16string_view kMotorCoils = u"Motor,Motor_Allr_tek,Motor_Fr_Tek";
// DeleteInvoices picks the tables by position for its question: the first gives the number of
// invoices, the second that of the items, the third that of the motors linked to items. A change
// of order would put the counts behind the wrong words.
constexpr std::u16string_view kInvoiceItems = u"Szamla,Szamla_Tet,Szamla_Tet_Mtars";
constexpr std::u16string_view kInspectionItems = u"Bevizsg,Bevizsg_tet";
constexpr std::u16string_view kMaintenanceItems = u"Karbant,Karbant_tet";

// One menu row, filled by position, so a new field belongs at the end and needs a default, or the
// values of the existing rows shift. Which fields count depends on Shape: a row that only opens a
// submenu needs no more than level and caption.
struct TCommand {
  // Depth in the menu tree, 0 for the menu bar. From one row to the next the level may grow by one
  // at most: BuildMainMenu resizes the caption path to this number, and a jump would leave empty
  // captions in the hint.
  int Level;
  std::u16string_view Caption;
  std::u16string_view Hint = {};  // the long hint; made from the captions when empty
  // The default lets a row with only a level and a caption stand for a submenu; such a row gets no
  // click handler.
  S Shape = S::Menu;
  // S::Planned, S::DeleteAll and S::DeleteMotors use the text unsplit, so there it may name only a
  // single table.
  std::u16string_view Tables = {};  // ","-separated, the first one checked
  // OpenTarget tells the two kinds apart by the prefix TForm. S::BackupLog goes straight to the
  // form registry, so its target has to be a window.
  std::u16string_view Target = {};  // window or report template by class name
  // The notice of an empty table where it differs from the table's own, or
  // the filter's start for a planned list.
  std::u16string_view Notice = {};
};

// Each submenu row is followed at once by its entries. The array must live as long as the menu,
// since the click handlers keep references to its rows. Inserting or moving a row shifts the N
// numbers in the names of the rows after it. A command that checks a table needs a text for it in
// kEmptyNotices unless the row brings its own; otherwise the notice would come up blank.
const TCommand kMenu[] = {
    {0, u"Adatbázis karbantartás", u"Adatok karbantartása !"},
    {1, u"Törszadatok"},
    {2, u"Motor típus", {}, S::Open, {}, u"TForm3"},
    {2, u"Építési forma", {}, S::Open, {}, u"TForm4"},
    {2, u"Motor ház", {}, S::Open, {}, u"TForm5"},
    {2, u"Forgórész típus", {}, S::Open, {}, u"TForm6"},
    {2, u"Forgórész tekercselési rendszer", {}, S::Open, {}, u"TForm7"},
    {2, u"Állórész tekercselési rendszer", {}, S::Open, {}, u"TForm8"},
    {2, u"Kondenzátor típus", {}, S::Open, {}, u"TForm9"},
    {2, u"Indítási mód", {}, S::Open, {}, u"TForm10"},
    {2, u"Karbantartási művelet", {}, S::Open, {}, u"TForm11"},
    {2, u"Bevizsgálási művelet", {}, S::Open, {}, u"TForm12"},
    {2, u"Gyártó"},
    {3, u"Felvétel", {}, S::Open, {}, u"TForm33"},
    {3, u"Módosítás", {}, S::Check, u"T_Gyarto", u"TForm34"},
    {3, u"Törlés", {}, S::Check, u"T_Gyarto", u"TForm36"},
    {3, u"Összes adat törlése", {}, S::DeleteAll, u"T_Gyarto"},
    {2, u"Szállító"},
    {3, u"Felvétel", {}, S::Open, {}, u"TForm29"},
    {3, u"Módosítás", {}, S::Check, u"Szall", u"TForm30"},
    {3, u"Törlés", {}, S::Check, u"Szall", u"TForm31"},
    {3, u"Összes adat törlése", {}, S::DeleteAll, u"Szall"},
    {1, u"Motor"},
    {2, u"Felvétel", u"Motor adatok felvétele !", S::Open, {}, u"TForm13"},
    {2, u"Módosítás", u"Motor adatok módosítása !", S::Check, u"Motor", u"TForm15"},
    {2, u"Törlés", u"Motor adatok törlése !", S::Check, u"Motor", u"TForm14"},
    {2, u"Összes adat törlése", {}, S::DeleteMotors, u"Motor"},
    {1, u"Számla"},
    {2, u"Felvétel", {}, S::Open, {}, u"TForm53"},
    {2, u"Módosítás", {}, S::Refresh, kInvoiceItems, u"TForm55"},
    {2, u"Törlés", {}, S::Open, {}, u"TForm57"},
    {2, u"Összes adat törlése", {}, S::DeleteInvoices},
    {1, u"Exportálás"},
    {2, u"Gyártó", {}, S::Check, u"T_Gyarto", u"TForm67"},
    {2, u"Szállító", {}, S::Check, u"Szall", u"TForm66"},
    {2, u"Motor", {}, S::Check, u"Motor", u"TForm68"},
    {2, u"Számla", {}, S::Check, u"Szamla", u"TForm70"},
    {1, u"Újraindexelés", {}, S::Open, {}, u"TForm257"},
    {1, u"Helyreállítás", {}, S::Open, {}, u"TForm258"},
    {0, u"Keresés", u"Adatok keresése !"},
    {1, u"Gyártó", {}, S::Check, u"T_Gyarto", u"TForm69"},
    {1, u"Szállító", {}, S::Check, u"Szall", u"TForm80"},
    {1, u"Motor", {}, S::Check, u"Motor", u"TForm73"},
    {1, u"Számla"},
    {2, u"Szállító", {}, S::Check, u"Szamla", u"TForm86"},
    {2, u"Számla szám", {}, S::Check, u"Szamla", u"TForm87"},
    {2, u"Rendelési szám", {}, S::Check, u"Szamla", u"TForm88"},
    {2, u"Szállítólevél szám", {}, S::Check, u"Szamla", u"TForm89"},
    {2, u"Társított motor", {}, S::Check, u"Szamla", u"TForm90"},
    {0, u"Listázás", u"Adatok megtekintése és listázása !"},
    {1, u"Törzsadatok"},
    {2, u"Motor típus", {}, S::Check, u"T_Mtip", u"TQuickReport91"},
    {2, u"Építési forma", {}, S::Check, u"T_Epforma", u"TQuickReport92"},
    {2, u"Motor ház", {}, S::Check, u"T_Mothaz", u"TQuickReport93"},
    {2, u"Forgórész típus", {}, S::Check, u"T_Ftip", u"TQuickReport94"},
    {2, u"Forgórész tekercselési rendszer", {}, S::Check, u"T_Ftekrendsz", u"TQuickReport95"},
    {2, u"Állórész tekercselési rendszer", {}, S::Check, u"T_Atekrendsz", u"TQuickReport96"},
    {2,
     u"Kondenzátor típus",
     {},
     S::Check,
     u"T_Ktip",
     u"TQuickReport97",
     u"Üres a kondezátor típus adattábla !!!"},
    {2, u"Indítási mód", {}, S::Check, u"T_Indmod", u"TQuickReport98"},
    {2, u"Karbantartási művelet", {}, S::Check, u"T_Karbmuv", u"TQuickReport99"},
    {2, u"Bevizsgálási művelet", {}, S::Check, u"T_Vizsgmuv", u"TQuickReport100"},
    {2, u"Gyártó"},
    {3, u"Áttekintés"},
    {4, u"Normál", {}, S::Check, u"T_Gyarto", u"TForm71"},
    {4, u"Táblázatos", {}, S::Check, u"T_Gyarto", u"TForm136"},
    {3, u"Listázás", {}, S::Check, u"T_Gyarto", u"TQuickReport101"},
    {2, u"Szállító"},
    {3, u"Áttekintés"},
    {4, u"Normál", {}, S::Check, u"Szall", u"TForm133"},
    {4, u"Tánlázatos", {}, S::Check, u"Szall", u"TForm135"},
    {3, u"Listázás", {}, S::Check, u"Szall", u"TQuickReport103"},
    {1, u"Motor"},
    {2, u"Áttekintés"},
    {3, u"Normál", {}, S::Check, kMotorCoils, u"TForm74"},
    {3, u"Táblázatos", {}, S::Check, kMotorCoils, u"TForm111"},
    {2, u"Listázás"},
    {3, u"Általános adatok", {}, S::Check, kMotorCoils, u"Tquickreport105"},
    {3, u"Mechanikai adatok", {}, S::Check, kMotorCoils, u"Tquickreport104"},
    {3, u"Állórész adatok", {}, S::Check, kMotorCoils, u"Tquickreport106"},
    {3, u"Forgórész adatok", {}, S::Check, kMotorCoils, u"Tquickreport107"},
    {3, u"Villamos adatok", {}, S::Check, kMotorCoils, u"Tquickreport108"},
    {3, u"Egyéb adatok", {}, S::Check, kMotorCoils, u"Tquickreport109"},
    {3, u"Fotó adatok", {}, S::Check, kMotorCoils, u"Tquickreport110"},
    {1, u"Számla"},
    {2, u"Áttekintés"},
    {3, u"Normál", {}, S::Check, kInvoiceItems, u"TForm146"},
    {3, u"Táblázatos", {}, S::Check, kInvoiceItems, u"TForm148"},
    {2, u"Listázás"},
    {3, u"Egyszerű", {}, S::Check, kInvoiceItems, u"TQuickReport149"},
    {3, u"Közép", {}, S::InvoiceReport, kInvoiceItems, u"TQuickReport150"},
    {3, u"Teljes", {}, S::InvoiceReport, kInvoiceItems, u"TQuickReport151"},
    {0, u"Beállítások", u"Program használatával kapcsolatos beállítások !"},
    {1, u"Rendezettség"},
    {2, u"Motor", {}, S::Open, {}, u"TForm152"},
    {2, u"Számla", {}, S::Open, {}, u"TForm153"},
    {1, u"Szűrés"},
    {2, u"Törzsadatok"},
    {3, u"Szállító", {}, S::Open, {}, u"TForm112"},
    {3, u"Gyártó", {}, S::Open, {}, u"TForm113"},
    {2, u"Motor", {}, S::Open, {}, u"TForm59"},
    {2, u"Számla", {}, S::Open, {}, u"TForm164"},
    {1, u"Nyomtató", {}, S::Printer},
    {0, u"Statisztika", u"Kimutatások, statisztikák készítése az adatokról !"},
    {1, u"Többszörös tárolás"},
    {2, u"Motor típus", {}, S::CheckAll, u"T_Mtip", u"TForm85"},
    {2, u"Építési forma", {}, S::CheckAll, u"T_Epforma", u"TForm131"},
    {2, u"Motor ház", {}, S::CheckAll, u"T_Mothaz", u"TForm132"},
    {2, u"Forgórész típus", {}, S::CheckAll, u"T_Ftip", u"TForm170"},
    {2, u"Forgórész tekercselési rendszer", {}, S::CheckAll, u"T_Ftekrendsz", u"TForm171"},
    {2, u"Állórész tekercselési rendszer", {}, S::CheckAll, u"T_Atekrendsz", u"TForm172"},
    {2, u"Kondenzátor típus", {}, S::CheckAll, u"T_Ktip", u"TForm173"},
    {2, u"Indítási mód", {}, S::CheckAll, u"T_Indmod", u"TForm174"},
    {2, u"Karbantartási művelet", {}, S::CheckAll, u"T_Karbmuv", u"TForm175"},
    {2, u"Bevizsgálási művelet", {}, S::CheckAll, u"T_Vizsgmuv", u"TForm176"},
    {1, u"Törzsadatok"},
    {2, u"Gyártó"},
    {3, u"Megoszlás"},
    {4, u"Ország", {}, S::CheckAll, u"T_Gyarto", u"TForm194"},
    {2, u"Szállító"},
    {3, u"Megoszlás"},
    {4, u"Település", {}, S::CheckAll, u"Szall", u"TForm195"},
    {1, u"Motor adatok"},
    {2, u"Megoszlás"},
    {3, u"Gyártó", {}, S::CheckAll, u"Motor", u"TForm207"},
    {3, u"Szállító", {}, S::CheckAll, u"Motor", u"TForm208"},
    {3, u"Ár", {}, S::CheckAll, u"Motor", u"TForm250"},
    {3, u"Típus", {}, S::CheckAll, u"Motor", u"TForm209"},
    {3, u"Feszültség típus", {}, S::CheckAll, u"Motor", u"TForm210"},
    {3, u"Fázis szám", {}, S::CheckAll, u"Motor", u"TForm211"},
    {3, u"Feszültség", {}, S::CheckAll, u"Motor", u"TForm212"},
    {3, u"Teljesítmény [kw]", {}, S::CheckAll, u"Motor", u"TForm252"},
    {3, u"Fordulatszám", {}, S::CheckAll, u"Motor", u"TForm213"},
    {3, u"Névl. áramfelvétel", {}, S::CheckAll, u"Motor", u"TForm254"},
    {3, u"Szigetelési osztály", {}, S::CheckAll, u"Motor", u"TForm214"},
    {3, u"Védelmi besorolás", {}, S::CheckAll, u"Motor", u"TForm215"},
    {3, u"Építési forma", {}, S::CheckAll, u"Motor", u"TForm216"},
    {3, u"Forgórész típus", {}, S::CheckAll, u"Motor", u"TForm217"},
    {3, u"Indítási mód", {}, S::CheckAll, u"Motor", u"TForm218"},
    {3, u"Szabályzás típusa", {}, S::CheckAll, u"Motor", u"TForm219"},
    {3, u"Szabályzó egység", {}, S::CheckAll, u"Motor", u"TForm220"},
    {3, u"Felsz.-i hely - Gyáregys.", {}, S::CheckAll, u"Motor", u"TForm221"},
    {3, u"Felsz.-i hely - Üzem", {}, S::CheckAll, u"Motor", u"TForm222"},
    {3, u"Felsz.-i hely - Berendezés", {}, S::CheckAll, u"Motor", u"TForm223"},
    {3, u"Utolsó bevizsgálás", {}, S::CheckAll, u"Motor", u"TForm245"},
    {3, u"Utolsó karbantartás", {}, S::CheckAll, u"Motor", u"TForm248"},
    {3, u"Üzemel", {}, S::CheckAll, u"Motor", u"TForm224"},
    {3, u"Raktári tárhely", {}, S::CheckAll, u"Motor", u"TForm225"},
    {3, u"Raktárban", {}, S::CheckAll, u"Motor", u"TForm226"},
    {3, u"Állapot", {}, S::CheckAll, u"Motor", u"TForm227"},
    {3, u"Hibás", {}, S::CheckAll, u"Motor", u"TForm229"},
    {2, u"Összesítő", {}, S::Check, u"Motor", u"TForm256"},
    {1, u"Bevizsgálás adatok"},
    {2, u"Megoszlás"},
    {3, u"Vizsgálat dátuma", {}, S::CheckAll, u"Bevizsg", u"TForm201"},
    {3, u"Tervezett vizsgálat", {}, S::CheckAll, u"Bevizsg", u"TForm197"},
    {3, u"Eredmény", {}, S::CheckAll, u"Bevizsg", u"TForm198"},
    {3, u"Osztályzat", {}, S::CheckAll, u"Bevizsg", u"TForm199"},
    {3, u"Karbantartás szükséges", {}, S::CheckAll, u"Bevizsg", u"TForm200"},
    {2, u"Összesítő", {}, S::Check, u"Bevizsg", u"TForm196"},
    {1, u"Karbantartás adatok"},
    {2, u"Megoszlás"},
    {3, u"Karbantartás dátuma", {}, S::CheckAll, u"Karbant", u"TForm205"},
    {3, u"Tervezett karbantartás", {}, S::CheckAll, u"Karbant", u"TForm204"},
    {3, u"Eredmény", {}, S::CheckAll, u"Karbant", u"TForm203"},
    {1, u"Számla adatok"},
    {2, u"Megoszlás"},
    {3, u"Szállító", {}, S::CheckAll, u"Szamla", u"TForm177"},
    {3, u"Fizetési mód", {}, S::CheckAll, u"Szamla", u"TForm179"},
    {3, u"Kereskedő azonosító", {}, S::CheckAll, u"Szamla", u"TForm180"},
    {3, u"Számla kelte", {}, S::CheckAll, u"Szamla", u"TForm181"},
    {3, u"Teljesítés kelte", {}, S::CheckAll, u"Szamla", u"TForm184"},
    {3, u"Fizetési határidő", {}, S::CheckAll, u"Szamla", u"TForm186"},
    {3, u"Nettó összesen", {}, S::CheckAll, u"Szamla", u"TForm188"},
    {3, u"ÁFA összesen", {}, S::CheckAll, u"Szamla", u"TForm190"},
    {3, u"Bruttó összesen", {}, S::CheckAll, u"Szamla", u"TForm192"},
    {0, u"Bevizsgálás", u"Forgógépek bevizsgálásával kapcsolatos műveletek !"},
    {1, u"Tervezés"},
    {2, u"Automata", {}, S::Check, u"Motor", u"TForm154"},
    {2, u"Egyedi", {}, S::Check, u"Motor", u"TForm155"},
    {2,
     u"Tervezett bevizsgálások listája",
     {},
     S::Planned,
     u"Motor",
     u"Tquickreport156",
     u"TERVKBEV > "},
    {1, u"Eredmények karbantartása"},
    {2, u"Felvétel", {}, S::Open, {}, u"TForm157"},
    {2, u"Módosítás", {}, S::Check, u"Bevizsg", u"TForm159"},
    {2, u"Törlés", {}, S::Check, u"Bevizsg", u"TForm162"},
    {1, u"Eredmények listázása"},
    {2, u"Áttekintés"},
    {3, u"Normál", {}, S::Check, kInspectionItems, u"TForm163"},
    {3, u"Táblázatos", {}, S::Check, kInspectionItems, u"TForm166"},
    {2, u"Listázás"},
    {3, u"Egyszerű", {}, S::Check, kInspectionItems, u"Tquickreport168"},
    {3, u"Teljes", {}, S::Check, kInspectionItems, u"Tquickreport167"},
    {1, u"Eredmények keresése", {}, S::Check, kInspectionItems, u"TForm169"},
    {1, u"Eredmények szűrése", {}, S::Open, {}, u"TForm114"},
    {0, u"Karbantartás", u"Forgógépek karbantartásával kapcsolatos műveletek !"},
    {1, u"Tervezés"},
    {2, u"Automata", {}, S::Check, u"Motor", u"TForm116"},
    {2, u"Automata - Vizsg. eredm", {}, S::Check, u"Bevizsg", u"TForm115"},
    {2, u"Egyedi", {}, S::Check, kMotorCoils, u"TForm117"},
    {2,
     u"Tervezett karbantartások listája",
     {},
     S::Planned,
     {},
     u"Tquickreport118",
     u"TERVKKARB > "},
    {1, u"Eredmények karbantartása"},
    {2, u"Felvétel", {}, S::Open, {}, u"TForm119"},
    {2, u"Módosítás", {}, S::Check, u"Karbant", u"TForm120"},
    {2, u"Törlés", {}, S::Check, kMaintenanceItems, u"TForm123"},
    {1, u"Eredmények listázása"},
    {2, u"Áttekintés"},
    {3, u"Normál", {}, S::Check, kMaintenanceItems, u"TForm124"},
    {3, u"Táblázatos", {}, S::Check, kMaintenanceItems, u"TForm127"},
    {2, u"Listázás"},
    {3, u"Egyszerű", {}, S::Check, kMaintenanceItems, u"Tquickreport129"},
    {3, u"Teljes", {}, S::Check, kMaintenanceItems, u"Tquickreport130"},
    {1, u"Eredmények keresése", {}, S::Check, kMaintenanceItems, u"TForm128"},
    {1, u"Eredmények szűrése", {}, S::CheckNoRefresh, u"Karbant", u"TForm126"},
    {0, u"Selejtezés", u"Forgógépek selejtezésével kapcsolatos műveletek !"},
    {1, u"Végrehajtás"},
    {2, u"Automata", {}, S::Check, u"Motor", u"TForm137"},
    {2, u"Egyedi", {}, S::Check, kMotorCoils, u"TForm138"},
    {1, u"Selejtezési lista", {}, S::Scrapped, {}, u"Tquickreport139"},
    {1, u"Eltávolítási lista"},
    {2, u"Raktári tárhely", {}, S::Scrapped, {}, u"Tquickreport140"},
    {1, u"Jelölt motorok törlése", {}, S::Scrapped, {}, u"TForm143"},
    {1, u"Jelölés visszavonása", {}, S::Scrapped, {}, u"TForm142"},
    {1, u"Selejtezési napló", {}, S::Check, u"S_naplo", u"TForm144"},
    {0, u"Címtár", u"Cím adatok kezelése !"},
    {1, u"Karbantartás"},
    {2, u"Felvétel", {}, S::Open, {}, u"TForm230"},
    {2, u"Módosítás", {}, S::Check, u"Cimtar", u"TForm231"},
    {2, u"Törlés", {}, S::Check, u"Cimtar", u"TForm234"},
    {2, u"Összes adat törlése", {}, S::DeleteAll, u"Cimtar"},
    {1, u"Áttekintés"},
    {2, u"Normál", {}, S::Check, u"Cimtar", u"TForm236"},
    {2, u"Táblázatos", {}, S::Check, u"Cimtar", u"TForm238"},
    {1, u"Keresés", {}, S::Check, u"Cimtar", u"TForm239"},
    {1, u"Listázás", {}, S::Check, u"Cimtar", u"TQuickReport235"},
    {1, u"Szűrés", {}, S::Check, u"Cimtar", u"TForm241"},
    {1, u"Irányítószám keresése", {}, S::Refresh, u"Irsz", u"TForm240"},
    {0, u"Archiválás", u"Biztonsági mentés készítése és visszatöltése az adatállományokról !"},
    {1, u"Mentés", {}, S::Open, {}, u"TForm242"},
    {1, u"Visszaállítás", {}, S::Open, {}, u"TForm243"},
    {1, u"Mentési napló", {}, S::BackupLog, {}, u"TForm244"},
    {0, u"Információ", u"Program használatával kapcsolatos információk !"},
    {1, u"Segítség", {}, S::Manual},
    {1, u"Frissítés", {}, S::Update},
    {1, u"Névjegy", {}, S::Open, {}, u"TForm102"},
    {0, u"Vége", u"Program használatának befejezése !"},
    {1, u"Program vége", u"Program használatának befejezése !", S::Quit},
};

// The small pictures of the tool bar.
using P = TGlyph;

// One tool-bar button. It has no notice field: Run gets an empty one, so a checked table answers
// with its text from kEmptyNotices. S::Planned, which reads the start of its filter from the
// notice, therefore cannot be used for a button.
struct TTool {
  std::u16string_view Name;
  std::u16string_view Caption;  // empty: a picture button
  std::u16string_view Hint;     // tool tip|status-bar hint
  S Shape;
  std::u16string_view Tables = {};
  std::u16string_view Target = {};
  // Adds an empty row behind this button in the list handed to the tool bar.
  bool GroupEnds = false;
  // With P::None the button gets no icon and shows its caption letters instead.
  P Picture = P::None;
};

// Names have to be unique, because the icons are put on by looking each button up by name; the
// numbers skip 4, 5 and 23. A button need not do quite what the menu item for the same window
// does: the one for TForm3 refreshes T_Mtip first while the menu opens the window directly, and
// the one for TForm111 refreshes Motor alone while the menu refreshes the coil tables as well.
const TTool kTools[] = {
    {u"SpeedButton1",
     {},
     u"Motor adatok felvétele|Motor adatok felvétele !",
     S::Open,
     {},
     u"TForm13",
     false,
     P::MotorAdd},
    {u"SpeedButton2",
     {},
     u"Motor adatok módosítása|Motor adatok módosítása !",
     S::Check,
     u"Motor",
     u"TForm15",
     false,
     P::MotorEdit},
    {u"SpeedButton3",
     {},
     u"Motor adatok törlése|Motor adatok törlése !",
     S::Check,
     u"Motor",
     u"TForm14",
     true,
     P::MotorDelete},
    {u"SpeedButton6", u"T", u"Motor típus törzs|Motor típus törzs karbantartása !", S::Refresh,
     u"T_Mtip", u"TForm3"},
    {u"SpeedButton7", u"ÉF", u"Építési forma törzs|Építési forma törzs karbantartása !", S::Refresh,
     u"T_Epforma", u"TForm4"},
    {u"SpeedButton8", u"MH", u"Motor ház törzs|Motor ház törzs karbantartása !", S::Refresh,
     u"T_Mothaz", u"TForm5"},
    {u"SpeedButton9", u"FT", u"Forgórész típus törzs|Forgórész típus törzs karbantartása !",
     S::Refresh, u"T_Ftip", u"TForm6"},
    {u"SpeedButton10", u"FK",
     u"Forgórész tekercselési rendszer törzs|Forgórész tekercselési rendszer törzs "
     u"karbantartása !",
     S::Refresh, u"T_Ftekrendsz", u"TForm7"},
    {u"SpeedButton11", u"AK",
     u"Állórész tekercselési rendszer törzs|Állórész tekercselési rendszer törzs "
     u"karbantartása !",
     S::Refresh, u"T_Atekrendsz", u"TForm8"},
    {u"SpeedButton12", u"KT", u"Kondenzátor típus törzs|Kondenzátor típus törzs karbantartása !",
     S::Refresh, u"T_Ktip", u"TForm9"},
    {u"SpeedButton13", u"IM", u"Indítási mód törzs|Indítási mód törzs karbantartása !", S::Refresh,
     u"T_Indmod", u"TForm10"},
    {u"SpeedButton14", u"KM",
     u"Karbantartási művelet törzs|Karbantartási művelet törzs karbantartása !", S::Refresh,
     u"T_Karbmuv", u"TForm11"},
    {u"SpeedButton15", u"BM",
     u"Bevizsgálási művelet törzs|Bevizsgálási művelet törzs karbantartása !", S::Refresh,
     u"T_Vizsgmuv", u"TForm12", true},
    {u"SpeedButton16", u"Gy", u"Gyártó törzs (felvétel)|Gyártó adatok felvétele !", S::Refresh,
     u"T_Gyarto", u"TForm33"},
    {u"SpeedButton17", u"Sz", u"Szállító törzs (felvétel)|Szállító adatok felvétele !", S::Refresh,
     u"Szall", u"TForm29", true},
    {u"SpeedButton18",
     {},
     u"Gyártó keresés|Gyártó adatok keresése !",
     S::Check,
     u"T_Gyarto",
     u"TForm69",
     false,
     P::Search},
    {u"SpeedButton19",
     {},
     u"Szállító keresés|Szállító adatok keresése !",
     S::Check,
     u"Szall",
     u"TForm80",
     false,
     P::Search},
    {u"SpeedButton20",
     {},
     u"Motor keresés|Motor adatok keresése !",
     S::Check,
     u"Motor",
     u"TForm73",
     true,
     P::Search},
    {u"SpeedButton21",
     {},
     u"Motor adatok áttekintése - Táblázatos|Motor adatok áttekintése táblázatos formában !",
     S::Check,
     u"Motor",
     u"TForm111",
     false,
     P::Grid},
    {u"SpeedButton22",
     {},
     u"Motor adatok áttekintése - Normál|Motor adatok áttekintése normál formában !",
     S::Check,
     u"Motor",
     u"TForm74",
     false,
     P::Sheet},
    {u"SpeedButton24",
     {},
     u"Motor adatok listája - Általános adatok|Motor adatokról lista készítése - Általános "
     u"adatok!",
     S::Check,
     u"Motor",
     u"Tquickreport105",
     true,
     P::List},
    {u"SpeedButton25",
     {},
     u"Motor adatok rendezettsége|Motor adatok rendezettségének beállítása !",
     S::Open,
     {},
     u"TForm152",
     false,
     P::Sort},
    {u"SpeedButton26",
     {},
     u"Motor adatok szűrése|Megjelenített motor adatrekordok körének a szűrése !",
     S::Open,
     {},
     u"TForm59",
     true,
     P::Filter},
    {u"SpeedButton27",
     {},
     u"Mentés készítése|Biztonsági mentés készítése az adatállományokról !",
     S::Open,
     {},
     u"TForm242",
     false,
     P::Backup},
    {u"SpeedButton28",
     {},
     u"Mentés visszaállítása|Mentett adatállományok visszaállítása !",
     S::Open,
     {},
     u"TForm243",
     true,
     P::Restore},
    {u"SpeedButton29",
     {},
     u"Segítség|Program leírásának a megjelenítése (PDF állomány) !",
     S::Manual,
     {},
     {},
     false,
     P::Help},
    {u"SpeedButton30",
     {},
     u"Program bemutatkozása|Információk a programról, készítőjéről, stb...",
     S::Open,
     {},
     u"TForm102",
     true,
     P::About},
    {u"SpeedButton31",
     {},
     u"Program vége|Program használatának befejezése !",
     S::Quit,
     {},
     {},
     false,
     P::Quit},
};

// The text shown when a checked table has no row and the command brings no notice of its own.
struct TNotice {
  std::u16string_view Table;
  std::u16string_view Text;
};

// CheckTables runs through the whole list without stopping at a match, so if a table stood here
// twice the later text would win.
constexpr TNotice kEmptyNotices[] = {
    {u"Motor", u"Üres a motor adattábla !!!"},
    {u"Szall", u"Üres a szállító adattábla !!!"},
    {u"T_Gyarto", u"Üres a gyártó adattábla !!!"},
    {u"Szamla", u"Üres a számla adattábla !!!"},
    {u"Cimtar", u"Üres a címtár adattábla !!!"},
    {u"Bevizsg", u"Üres a bevizsgálás adattábla !!!"},
    {u"Karbant", u"Üres a karbantartás adattábla !!!"},
    {u"S_naplo", u"Üres a selejtezési napló adattábla !!!"},
    {u"T_Mtip", u"Üres a motor típus adattábla !!!"},
    {u"T_Epforma", u"Üres az építési forma adattábla !!!"},
    {u"T_Mothaz", u"Üres a motor ház adattábla !!!"},
    {u"T_Ftip", u"Üres a forgórész típus adattábla !!!"},
    {u"T_Ftekrendsz", u"Üres a forgórész tekercselési rendszer adattábla !!!"},
    {u"T_Atekrendsz", u"Üres az állórész tekercselési rendszer adattábla !!!"},
    {u"T_Ktip", u"Üres a kondenzátor típus adattábla !!!"},
    {u"T_Indmod", u"Üres az indítási mód adattábla !!!"},
    {u"T_Karbmuv", u"Üres a karbantartási művelet adattábla !!!"},
    {u"T_Vizsgmuv", u"Üres a bevizsgálási művelet adattábla !!!"},
};

// Question start and caption of the delete-all commands.
struct TDeleteAll {
  // The key DeleteAll searches for, compared with the command's whole Tables text.
  std::u16string_view Table;
  // Ends in a blank because the row count is joined straight to it: with 12 motors the question
  // starts "A motor adattáblában 12 rekord van."
  std::u16string_view Question;
  std::u16string_view Caption;
};

// The Motor entry serves S::DeleteMotors. The invoices have no entry, since DeleteInvoices builds
// its question from three counts.
constexpr TDeleteAll kDeleteAll[] = {
    {u"T_Gyarto", u"A gyártó adattáblában ", u"Gyártó adattábla adatainak törlése:"},
    {u"Szall", u"A szállító adattáblában ", u"Szállító adattábla adatainak törlése:"},
    {u"Cimtar", u"A címtár adattáblában ", u"Címtár adattábla adatainak törlése:"},
    {u"Motor", u"A motor adattáblában ", u"Motor adattábla adatainak törlése:"},
};

// Turns a missing data module into an exception, so that the commands can use the reference
// without a test of their own.
TDataModule2& Data() {
  TDataModule2* data = DataModule2();
  if (data == nullptr) throw std::logic_error("no data module");
  return *data;
}

// The box returns only when the user has closed it. A guard object in the caller is still alive
// during that time, so its filter stays in force behind the notice.
void Notice(std::u16string_view Text, std::u16string_view Caption) {
  Application().MessageBox(Text, Caption, MB_OK);
}

// Empty means no row to show, found from the component's rows rather than
// its count, which a large filtered table does not give.
bool Empty(TTdbTable& Table) {
  return Table.IsEmpty();
}

// The one place that chooses between window and report: TForm74 goes to the form registry, while
// Tquickreport105 and any other name without the prefix goes to the report registry, which raises
// if nothing is registered under it. The prefix test minds upper and lower case.
void OpenTarget(std::u16string_view Target) {
  if (Target.starts_with(u"TForm"))
    Forms().Form(Target).ShowModal();
  else
    Reports().Preview(Target);
}

// Refreshes the tables; false after the notice when the first has no row.
bool CheckTables(std::u16string_view Tables, std::u16string_view NoticeText, bool Refresh,
                 bool AllRows = false) {
  // The names are views into Tables, not copies, so the text behind Tables has to outlive this
  // call; the commands pass text from the constant tables.
  const std::vector<std::u16string_view> names = Split(Tables, u",");
  if (Refresh)
    for (std::u16string_view name : names)
      Data().tbl(name).Refresh();
  // Without a name there is nothing that could be empty, so the command may go on.
  if (names.empty()) return true;
  TTdbTable& first = Data().tbl(names.front());
  // The optional lets the guard be built only when AllRows asks for it. It lives until this
  // function returns, so the test for rows runs with it in place, and it is gone before the caller
  // opens the target.
  std::optional<TAllRowsShown> all;
  if (AllRows) all.emplace(first);
  if (!Empty(first)) return true;
  // The command's own text goes before the table's. T_Ktip shows both cases: the printed list
  // TQuickReport97 brings its own wording, while the duplicate list TForm173 falls back on the one
  // in kEmptyNotices.
  std::u16string_view text = NoticeText;
  if (text.empty())
    for (const TNotice& notice : kEmptyNotices)
      if (notice.Table == names.front()) text = notice.Text;
  Notice(text, u"Figyelem:");
  return false;
}

// Empties Table under its total lock, released on every path; the
// component then shows the empty table.
void EmptyUnderLock(TTdbTable& Table) {
  // Stands before the try block: if the lock is refused there is nothing to release, and the error
  // goes straight to the caller.
  Table.LockTable(TTdbLockType::tltTotalLock);
  try {
    tdb::components::CheckEngineResult(tdb::TdbTableEmpty(Table.Handle()).Value(),
                                       Data().TdbDatabase1().Handle(), u"Emptying table %s",
                                       {Table.TableName()});
  } catch (...) {
    // The lock has to go before the error leaves this function. The inner try keeps a failing
    // unlock from taking the place of the error being handled.
    try {
      Table.UnlockTable(TTdbLockType::tltTotalLock);
    } catch (...) {
      // The first failure is the one to report.
    }
    // Passes on the exception that stopped the emptying. Close and Open below are skipped then, so
    // the component is not reopened after a failure.
    throw;
  }
  // On success the unlock stands outside the try block, so that its own failure is raised and does
  // not lead to a second unlock. It comes before Close, while the table is still open.
  Table.UnlockTable(TTdbLockType::tltTotalLock);
  Table.Close();
  Table.Open();
}

// Keeps what the list and delete-all commands change of the motor table,
// the invoice item tables and the report flag, and gives it back on every
// path, a failing preview included.
class TStateBack {
 public:
  // Has to be built before the command changes anything, because the values read here are the ones
  // that come back. The destructor reaches the tables by pointer and calls Data() again, so the
  // data module must outlive this object.
  explicit TStateBack(std::u16string_view Tables) : FOldQr150(Data().v_qr150) {
    // The caller names just the tables it is going to change; the report flag is saved whatever
    // the list holds.
    for (std::u16string_view name : Split(Tables, u",")) {
      TTdbTable& table = Data().tbl(name);
      FTables.push_back({&table, table.Filter(), table.Filtered(), table.IndexName()});
    }
  }
  ~TStateBack() {
    // Done for every command, though only InvoiceReport sets the flag; for the others the old
    // value equals the present one.
    Data().v_qr150 = FOldQr150;
    for (const TSaved& saved : FTables)
      try {
        // The index is set only when the command changed it. The filter's text goes back before
        // its flag, so that the flag is applied with the old text already in place. If one of
        // these calls raises, the remaining ones are skipped for this table alone.
        if (saved.Table->IndexName() != saved.Index) saved.Table->SetIndexName(saved.Index);
        saved.Table->SetFilterText(saved.Filter);
        saved.Table->SetFiltered(saved.Filtered);
      } catch (...) {
        // Destructors never raise; the next table still gets its state.
      }
  }
  // A copy would put the state back a second time when it ended, perhaps over newer settings.
  TStateBack(const TStateBack&) = delete;
  TStateBack& operator=(const TStateBack&) = delete;

 private:
  struct TSaved {
    // Points to the data module's component and does not own it.
    TTdbTable* Table;
    std::u16string Filter;
    bool Filtered;
    std::u16string Index;
  };
  std::vector<TSaved> FTables;
  uint8_t FOldQr150;
};

// Looks up the question, shows all rows for the check and the count, asks, and only then empties.
// For Motor the coil tables go as well, although the question counts the motors alone. Leaving
// early, by the empty notice, by a No or by an exception, still lets the guard give the clerk's
// filter back.
void DeleteAll(std::u16string_view TableName) {
  const TDeleteAll* item = nullptr;
  for (const TDeleteAll& entry : kDeleteAll)
    if (entry.Table == TableName) item = &entry;
  // Tested before the guard is built and the filter touched, so an unknown name changes nothing.
  if (item == nullptr) throw std::invalid_argument("no delete-all command for the table");
  TTdbTable& table = Data().tbl(TableName);
  // Every row goes, so the check and the count asked about see every row,
  // not only those the clerk's filter shows; the filter is on again after.
  TStateBack back(TableName);
  // Has to follow the guard, which must record the filter as the clerk left it. With the filter
  // off, the CheckTables call below can do without its AllRows argument.
  table.SetFiltered(false);
  // For a table without rows the user gets the notice and no question.
  if (!CheckTables(TableName, {}, true)) return;
  table.Refresh();
  const std::u16string question = std::u16string(item->Question) +
                                  tvl::db::IntToStr(TrueRecordCount(table)) +
                                  u" rekord van.  Biztosan törli az összes adatot ?";
  if (Application().MessageBox(question, item->Caption, MB_YESNO) != IDYES) return;
  // Each table is locked and emptied by itself, in the order of kMotorCoils. An exception ends the
  // loop: the tables already done stay empty, and those after the failing one are not touched.
  if (TableName == u"Motor") {
    // Bound to this block, so it ends before the closing notice appears.
    TBusyCursor busy;
    for (std::u16string_view name : Split(kMotorCoils, u","))
      EmptyUnderLock(Data().tbl(name));
  } else {
    EmptyUnderLock(table);
  }
  // The guard is still alive here, so the filter comes back only after the user has closed this
  // box.
  Notice(u"Összes rekord törölve !!!", item->Caption);
}

// Counts and empties the three invoice tables as one command. Unlike DeleteAll it neither
// refreshes them nor tests for rows first, so the question comes up even when there is nothing to
// delete.
void DeleteInvoices() {
  std::vector<TTdbTable*> tables;
  for (std::u16string_view name : Split(kInvoiceItems, u","))
    tables.push_back(&Data().tbl(name));
  // The filters come back as they were on every path.
  struct TFiltersBack {
    std::vector<TTdbTable*>& Tables;
    std::vector<bool> States;
    ~TFiltersBack() {
      for (size_t i = 0; i < Tables.size(); ++i)
        try {
          Tables[i]->SetFiltered(States[i]);
        } catch (...) {
        }
    }
  } back{tables, {}};
  for (TTdbTable* table : tables) {
    back.States.push_back(table->Filtered());
    table->SetFiltered(false);
  }
  // The counts are taken with the filters off, because the emptying removes hidden rows too. With
  // 3 invoices, 8 items and 5 linked motors the text starts "Számlák száma: 3. Számla tételek
  // száma: 8."
  const std::u16string question =
      u"Számlák száma: " + tvl::db::IntToStr(TrueRecordCount(*tables[0])) +
      u". Számla tételek száma: " + tvl::db::IntToStr(TrueRecordCount(*tables[1])) +
      u". Számla tételekhez társított motorok száma: " +
      tvl::db::IntToStr(TrueRecordCount(*tables[2])) +
      u".  Biztosan törli a számla adatokat (a törlés nem visszaállítható) ?";
  constexpr std::u16string_view caption = u"Számla adatok törlése:";
  if (Application().MessageBox(question, caption, MB_YESNO) != IDYES) return;
  // One table after the other, each under its own lock. The success notice below is reached only
  // if none of them raised.
  for (TTdbTable* table : tables)
    EmptyUnderLock(*table);
  Notice(u"Számlák adatainak törlése megtörtént !!!", caption);
}

// Narrows the motor table to the scrapped motors while the target is open. The filter and the
// index sit on the data module's own component, so a target that reads this component meets them
// without being told. Two reports and the windows TForm143 and TForm142 come through here; only
// Tquickreport140 gets an order of its own and a caption that says so.
void Scrapped(std::u16string_view Target) {
  for (std::u16string_view name : Split(kMotorCoils, u","))
    Data().tbl(name).Refresh();
  TTdbTable& motor = Data().tbl(u"Motor");
  // Has to come before the index and filter calls below, whose old values it keeps.
  TStateBack back(u"Motor");
  const bool byPlace = Target == u"Tquickreport140";
  if (byPlace) motor.SetIndexName(u"RAKTTH");
  // The text is set before the flag, so that switching the filter on does not first apply the
  // clerk's old text.
  motor.SetFilterText(u"SELEJT = 'True'");
  motor.SetFiltered(true);
  // Asked with the filter on, so empty means that no motor is scrapped, however many motors there
  // are. CheckTables is not used because its notice would speak of an empty motor table.
  if (Empty(motor)) {
    Notice(u"Nincs selejtezett motor az adatbázisban !!!", u"Figyelem:");
    return;
  }
  if (byPlace) {
    // Gives an empty text if no caption was ever set for the label, and that empty text is then
    // what is put back.
    const std::u16string old = Reports().LabelCaption(Target, u"QRLabel62");
    Reports().SetLabelCaption(Target, u"QRLabel62", u"/Raktári tárhely szerinti rendezettség/");
    struct TLabelBack {
      std::u16string_view Target;
      std::u16string Caption;
      // Runs before the destructor of back, since labelBack was declared later, and also when the
      // preview raises.
      ~TLabelBack() { Reports().SetLabelCaption(Target, u"QRLabel62", Caption); }
    } labelBack{Target, old};
    OpenTarget(Target);
    return;
  }
  OpenTarget(Target);
}

// FilterStart ends with the comparison and a blank, so that today's date only has to be joined on:
// for Tquickreport156 the filter is TERVKBEV > and the date. The comparison is strict, so a motor
// planned for today is not listed. There is no test for rows; the report is called even if nothing
// is planned.
void Planned(std::u16string_view Refresh, std::u16string_view Target,
             std::u16string_view FilterStart) {
  if (!Refresh.empty()) Data().tbl(Refresh).Refresh();
  TTdbTable& motor = Data().tbl(u"Motor");
  // Only the motor table is changed here, whichever table the command had refreshed, so only its
  // state is kept.
  TStateBack back(u"Motor");
  motor.SetFilterText(std::u16string(FilterStart) + q(TodayText()));
  motor.SetFiltered(true);
  OpenTarget(Target);
}

void InvoiceReport(std::u16string_view Target) {
  // The items and links regain their filters after the report, not only
  // the links.
  TStateBack back(kInvoiceItems);
  // Must stay behind the guard: built later, it would record 1 as the old value and leave the flag
  // set after the report.
  Data().v_qr150 = 1;
  Reports().Preview(Target);
}

// Looks in the directory recorded when the main window first showed, so a later change of the
// working directory does not matter. As long as v_prdir is empty, the path is relative and means
// the current directory.
void OpenManual(TForm1& Form) {
  const std::filesystem::path file = std::filesystem::path(Form.v_prdir) / u"Leírás.pdf";
  if (!std::filesystem::exists(file)) {
    Notice(u"Nem található a Leírás.pdf állomány !!!", u"Hiba történt:");
    return;
  }
  // A missing file ends in a notice above; a file that is there but does not open raises an
  // exception that carries its path.
  if (!tvl::os::ShellOpen(file.string()))
    throw std::runtime_error("The manual cannot be opened: " + file.string());
}

// The file is looked for first, so that without a log the window is not even fetched from the form
// registry. The notice allows for the ordinary case that no backup has been made yet.
void BackupLog(TForm1& Form, std::u16string_view Target) {
  if (!std::filesystem::exists(std::filesystem::path(Form.v_prdir) / u"M_Naplo.txt")) {
    Notice(
        u"Nem található az M_Naplo.txt nevű fájl (lehet, hogy nem történt még archiválási "
        u"művelet) !!!",
        u"Hiba történt:");
    return;
  }
  Forms().Form(Target).ShowModal();
}

QIcon PictureIcon(P Picture) {
  return QIcon(QPixmap::fromImage(GlyphImage(Picture)));
}

// Menu and tool bar both arrive here. Inside this function the parameter Notice hides the function
// of the same name, so message boxes are left to the helpers. Exceptions pass through to the
// caller, the silent abort of the quit question among them. The switch has no default, which lets
// a compiler warn when a new shape has no case.
void Run(TForm1& Form, S Shape, std::u16string_view Tables, std::u16string_view Target,
         std::u16string_view Notice) {
  switch (Shape) {
    // Not reached from the menu bar, as BuildMainMenu gives such rows no handler; the case keeps
    // the switch complete.
    case S::Menu:
      return;
    case S::Open:
      return OpenTarget(Target);
    // All the tables are refreshed before the window opens, so a failing refresh keeps it from
    // opening.
    case S::Refresh:
      for (std::u16string_view name : Split(Tables, u","))
        Data().tbl(name).Refresh();
      return OpenTarget(Target);
    case S::Check:
      if (CheckTables(Tables, Notice, true)) OpenTarget(Target);
      return;
    case S::CheckNoRefresh:
      if (CheckTables(Tables, Notice, false)) OpenTarget(Target);
      return;
    case S::CheckAll:
      if (CheckTables(Tables, Notice, true, true)) OpenTarget(Target);
      return;
    case S::DeleteAll:
    case S::DeleteMotors:
      return DeleteAll(Tables);
    case S::DeleteInvoices:
      return DeleteInvoices();
    case S::Scrapped:
      return Scrapped(Target);
    case S::Planned:
      return Planned(Tables, Target, Notice);
    // The row's notice is not passed on, so an empty invoice table answers with its text from
    // kEmptyNotices. The check comes before the report flag is set.
    case S::InvoiceReport:
      if (CheckTables(Tables, {}, true)) InvoiceReport(Target);
      return;
    case S::Manual:
      return OpenManual(Form);
    case S::Update:
      return RequestUpdate(Form.v_prdir);
    case S::BackupLog:
      return BackupLog(Form, Target);
    case S::Printer:
      // BuildMainMenu creates the dialog before it makes any click handler, so the pointer is set
      // by the time a click can come.
      Form.PrinterSetupDialog1->Execute();
      return;
    // The tool-bar button ends here as well, so both ways of quitting run through
    // Programvge1Click. Any answer but Yes leaves it by the silent abort, and the program goes on.
    case S::Quit:
      return Form.Programvge1Click(Form);
  }
}

}  // namespace

// Registering a class name again replaces its earlier preview.
void TReportRegistry::SetPreview(std::u16string_view ClassName, TPreview Preview) {
  FPreviews[std::u16string(ClassName)] = std::move(Preview);
}

// A name stored with an empty function counts as not registered, the same rule as in HasPreview.
// The name goes into the error text in the system code page, because exception texts are narrow
// strings.
void TReportRegistry::Preview(std::u16string_view ClassName) {
  const auto found = FPreviews.find(ClassName);
  if (found != FPreviews.end() && found->second) return found->second();
  throw std::logic_error("no report is registered for " + tvl::locale::ToSystemAnsi(ClassName));
}

bool TReportRegistry::HasPreview(std::u16string_view ClassName) const {
  const auto found = FPreviews.find(ClassName);
  return found != FPreviews.end() && found->second;
}

// The menu table uses both spellings, TQuickReport91 and Tquickreport105 for example, and
// starts_with minds upper and lower case, so each needs its own test.
bool IsReportClass(std::u16string_view ClassName) {
  return ClassName.starts_with(u"TQuickReport") || ClassName.starts_with(u"Tquickreport");
}

// Only stores the text, under class and label name joined by a dot, such as
// Tquickreport140.QRLabel62; no report object is touched. A second call for the same label
// overwrites the first.
void TReportRegistry::SetLabelCaption(std::u16string_view ClassName, std::u16string_view Label,
                                      std::u16string_view Caption) {
  FLabels[std::u16string(ClassName) + u"." + std::u16string(Label)] = Caption;
}

// An empty result can mean that no caption was set or that an empty one was; the caller cannot
// tell the two apart.
std::u16string TReportRegistry::LabelCaption(std::u16string_view ClassName,
                                             std::u16string_view Label) const {
  const auto found = FLabels.find(std::u16string(ClassName) + u"." + std::u16string(Label));
  return found == FLabels.end() ? std::u16string() : found->second;
}

// Drops every preview and label caption, then registers the lookup lists again. Previews
// registered from elsewhere are not restored, so whoever needs them has to call SetPreview after a
// reset.
void TReportRegistry::Reset() {
  FPreviews.clear();
  FLabels.clear();
  // The function keeps a copy of the list number, 91 giving TQuickReport91. Each preview builds a
  // new list and destroys it when Preview returns, so it takes up the table's index order of that
  // moment.
  for (const TLookupDesc& desc : LookupTables())
    SetPreview(u"TQuickReport" + tvl::db::IntToStr(desc.ListNumber),
               [number = desc.ListNumber] { MakeLookupList(number)->Preview(); });
}

TReportRegistry& Reports() {
  // Built at the first call. Reset runs on the local object; nothing called from here may use
  // Reports(), since that would enter the initialisation of the same static a second time.
  static TReportRegistry registry = [] {
    TReportRegistry made;
    made.Reset();
    return made;
  }();
  return registry;
}

// Creates the printer dialog, then the menu bar, then the tool bar on Form and stores the pointers
// there. The click handlers hold references to Form and to rows of the constant tables, so Form
// has to outlive them. Building touches no table of the data module; that begins with the first
// click.
void BuildMainMenu(TForm1& Form) {
  Form.PrinterSetupDialog1 = &Form.Create<TPrinterSetupDialog>(u"PrinterSetupDialog1");
  std::vector<TMenuRow> rows;
  std::vector<std::u16string> names, hints;
  // The room is reserved so that the strings never move while the loop adds more. A row may hold a
  // view of a string, and a growing vector would leave views of short strings pointing at freed
  // memory.
  names.reserve(std::size(kMenu));
  hints.reserve(std::size(kMenu));
  std::vector<std::u16string_view> path;
  int number = 0;
  for (const TCommand& command : kMenu) {
    // Cuts the path back to the row's parents before its own caption is added. After the level 3
    // row Törlés, the level 2 row Szállító leaves the two captions above it and becomes the third.
    path.resize(static_cast<size_t>(command.Level));
    path.push_back(command.Caption);
    std::u16string hint;
    if (!command.Hint.empty()) {
      // The part before the bar is the caption, the part after it the long hint for the status
      // bar.
      hint = std::u16string(command.Caption) + u"|" + std::u16string(command.Hint);
    } else {
      // An item's hint names its place in the menus.
      std::u16string text;
      // Starts at 1 to leave out the menu-bar caption. Felvétel under Gyártó in the first menu
      // gets the text "Törszadatok - Gyártó - Felvétel !".
      for (size_t i = 1; i < path.size(); ++i)
        text += (i > 1 ? u" - " : u"") + std::u16string(path[i]);
      hint = std::u16string(command.Caption) + u"|" + text + u" !";
    }
    hints.push_back(std::move(hint));
    // The counter moves only for rows that take a number: the first row is N1, the second N2, and
    // the quit row has its fixed name and uses none up.
    names.push_back(command.Shape == S::Quit ? std::u16string(u"Programvge1")
                                             : u"N" + tvl::db::IntToStr(++number));
    TNotifyEvent click;
    // The handler keeps references to the form and the table row instead of copies; the row lasts
    // for the whole run. For a submenu row click stays empty.
    if (command.Shape != S::Menu)
      click = [&Form, &command](TComponent&) {
        Run(Form, command.Shape, command.Tables, command.Target, command.Notice);
      };
    rows.push_back({command.Level, names.back(), command.Caption, hints.back(), std::move(click)});
  }
  Form.MainMenu1 = &Form.Create<TMainMenu>(u"MainMenu1");
  Form.MainMenu1->AddRows(rows);

  std::vector<TToolButtonRow> buttons;
  for (const TTool& tool : kTools) {
    TNotifyEvent click = [&Form, &tool](TComponent&) {
      Run(Form, tool.Shape, tool.Tables, tool.Target, {});
    };
    buttons.push_back(
        {tool.Name, tool.Caption, tool.Hint, std::move(click), tool.Shape == S::Quit});
    // An empty row closes the group, for example after SpeedButton3, the last of the three motor
    // buttons.
    if (tool.GroupEnds) buttons.push_back({});
  }
  Form.ToolBar1 = &Form.Create<TToolBar>(u"ToolBar1");
  Form.ToolBar1->SetCaptionColor(clNavy);
  Form.ToolBar1->AddButtons(buttons);
  // A second pass, because the buttons can be found by name only after AddButtons has made them.
  // The cast gives null for a widget that is not a QToolButton, and such a button is left without
  // an icon.
  for (const TTool& tool : kTools)
    if (tool.Picture != P::None)
      if (auto* button = qobject_cast<QToolButton*>(Form.ToolBar1->Button(tool.Name)->Handle())) {
        button->setIcon(PictureIcon(tool.Picture));
        button->setIconSize(QSize(20, 20));
      }
}

}  // namespace tvl::app
