/*
 * Shows the motors in one read-only grid and the stator and rotor coils in two more, with a column
 * menu for each grid. The static tables name the columns; MotorGridColumns() puts the motor ones
 * into the order of MotorListFields() and fills in missing titles, once per run. The constructor
 * then lays out the three groups from one table, binds each grid to its data source and passes its
 * columns to BuildColumnChooser. The motor count is written when the window shows and can also be
 * set from outside through SetCountLabel.
 */
#include "app/motors/MotorGrid.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/motors/MotorTopBar.h"
#include "app/shell/DataModel.h"

#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

// The motor grid's columns: the title where the grid shortens the list
// label of its field (empty: the label), the menu's caption where it differs
// from the title, the menu item, centring and a separator after the item.
constexpr TChooserColumn kMotorColumns[] = {
    {u"NYSZAM", {}, u"", u"Szllt1", false, true},
    {u"GYART", {}, u"", u"Gyrt1", false, false},
    {u"GYARSZ", {}, u"", u"Gyriszm1", false, false},
    {u"TIPSZ", {}, u"", u"pusszm1", false, false},
    {u"SZALL", {}, u"", u"Szllt2", false, false},
    {u"SZLASZ", {}, u"", u"Szmlaszm1", false, false},
    {u"AR", {}, u"", u"r1", true, false},
    {u"TIP", {}, u"", u"pus1", false, false},
    {u"TFTIP", {}, u"", u"Feszltsgtpus1", false, false},
    {u"FAZIS", {}, u"Fázis szám", u"Fzisszm1", true, false},
    {u"FESZ", {}, u"", u"Feszltsg1", true, false},
    {u"FREKVENC", {}, u"", u"Frekvencia1", true, false},
    {u"POLUS", u"Pólus sz.", u"Pólus szám", u"Plusszm1", true, false},
    {u"TELJKW", {}, u"", u"eljKw1", true, false},
    {u"TELJHP", {}, u"", u"eljHp1", true, false},
    {u"FORDSZ", u"Fordulatsz.", u"Fordulatszám", u"Fordulatszm1", true, false},
    {u"NEVLARAM", {}, u"Névl. áramfelvétel", u"Nvlramfelvtel1", true, false},
    {u"INDARAM", {}, u"Indítási áramfelvétel", u"Indtsiramfelvtel1", true, false},
    {u"COSFI", {}, u"Védelmi faktor", u"Vdelmifaktor1", true, false},
    {u"HATF", {}, u"", u"Hatsfok1", true, false},
    {u"NNYOMAT", u"Névl. nyomat.", u"Névleges nyomaték", u"Nvlegesnyomatk1", true, false},
    {u"INYOMAT", u"Ind. nyomat.", u"Indítási nyomaték", u"Indtsinyomatk1", true, false},
    {u"J", {}, u"", u"J1", true, false},
    {u"TENGD", {}, u"Tengely átmérő", u"engelytmr1", true, false},
    {u"TENGM", {}, u"Tengely magasság", u"engelymagassg1", true, false},
    {u"KTIP", {}, u"", u"Kondenztortpus1", false, false},
    {u"KERT", u"Kondenz. ért.", u"Kondenzátor érték", u"Kondenztorrtk1", true, false},
    {u"SZIGOSZT", u"Szig-i osztály", u"Szigetelési osztály", u"Szigetelsiosztly1", true, false},
    {u"VEDBES", u"Véd-i bes.", u"Védelmi besorolás", u"Vdelmibesorols1", true, false},
    {u"TOMEG", {}, u"", u"meg1", true, false},
    {u"ALTEA", {}, u"", u"ltadatokEA1", false, false},
    {u"ALTEB", {}, u"", u"ltadatokEB1", false, false},
    {u"ALTEC", {}, u"", u"ltadatokEC1", false, false},
    {u"ALTED", {}, u"", u"ltadatokED1", false, true},
    {u"EPFORMA", {}, u"", u"ptsiforma1", false, false},
    {u"MOTHAZ", {}, u"", u"Motorhz1", false, false},
    {u"FESTES", {}, u"", u"Fests1", false, false},
    {u"EPAJZS", {}, u"", u"Elspajzs1", false, false},
    {u"HPAJZS", {}, u"", u"Htspajzs1", false, false},
    {u"VENTIL", {}, u"", u"Ventilltor1", false, false},
    {u"VENTFED", {}, u"", u"Ventilltorfedl1", false, false},
    {u"KAPDOB", {}, u"", u"Kapocsdoboz1", false, false},
    {u"KAPDOBH", {}, u"", u"Kapocsdobozhelyzete1", false, false},
    {u"KAPDOBTSZ", {}, u"Kapocsdoboz tömsz.", u"Kapocsdoboztmsz1", false, false},
    {u"KIEGYENS", {}, u"", u"Kiegyenslyozs1", false, false},
    {u"MOTROGZ", {}, u"", u"Motorrgzts1", false, false},
    {u"MOTTALPPP", {}, u"", u"Motortalpperem1", false, false},
    {u"ECSAP", {}, u"", u"Elscsapgy1", false, false},
    {u"HCSAP", {}, u"", u"Htscsapgy1", false, false},
    {u"ESZIM", {}, u"", u"Elsszimering1", false, false},
    {u"HSZIM", {}, u"", u"Htsszimering1", false, false},
    {u"ETGYUR", {}, u"", u"Elstmtgyr1", false, false},
    {u"HTGYUR", {}, u"", u"Htstmtgyr1", false, false},
    {u"MECHEA", {}, u"", u"MechadatokEA1", false, false},
    {u"MECHEB", {}, u"", u"MechadatokEB1", false, false},
    {u"MECHEC", {}, u"", u"MechadatokEC1", false, false},
    {u"MECHED", {}, u"", u"MechadatokED1", false, true},
    {u"ALLANYAG", u"Állórész anyag", u"", u"llrszanyag1", false, false},
    {u"ALLVASM", u"Állórész vasmag", u"", u"llrszvasmag1", false, false},
    {u"LEMCSH", u"Lemezcs. h.", u"Lemezcs. hossz", u"Lemezcshossz1", true, false},
    {u"HORONYSZ", u"Horonysz.", u"Horonyszám", u"Horonyszm1", true, false},
    {u"ATEKRENDSZ", u"Állórész tekercs.-i rendsz.", u"Állór. tek.-i rendsz.", u"llrtekirendsz1",
     false, false},
    {u"ALLEA", {}, u"", u"llrszadatokEA1", false, false},
    {u"ALLEB", {}, u"", u"llrszadatokEB1", false, false},
    {u"ALLEC", {}, u"", u"llrszadatokEC1", false, false},
    {u"ALLED", {}, u"", u"llrszadatokED1", false, true},
    {u"FTIP", u"Forgórész típus", u"", u"Forgrsztpus1", false, false},
    {u"TANYAG", {}, u"", u"engelyanyaga1", false, false},
    {u"THOSSZ", u"Teng. hossz", u"Tengely hossz", u"engelyhossz1", true, false},
    {u"FKOMM", {}, u"", u"Kollektor1", false, false},
    {u"FCSUSZGY", {}, u"", u"Csszgyr1", false, false},
    {u"FSZENK", {}, u"", u"Sznkefe1", false, false},
    {u"FTEKRENDSZ", u"Forgór. tekercs.-i rendsz.", u"Forgór. tek.-i rendszer",
     u"Forgrtekirendszer1", false, false},
    {u"FORGREA", {}, u"", u"ForgrszadatokEA1", false, false},
    {u"FORGREB", {}, u"", u"ForgrszadatokEB1", false, false},
    {u"FORGREC", {}, u"", u"ForgrszadatokEC1", false, false},
    {u"FORGRED", {}, u"", u"ForgrszadatokED1", false, true},
    {u"VAKDKSZ", {}, u"Kapocsd. kiv.-ek száma", u"Kapocsdkivekszma1", true, false},
    {u"VAKDBEKM", u"Kapocsd. bekötési mód", u"Kapocsd. bek.-i mód", u"Kapocsdbekimd1", false,
     false},
    {u"BEKKTIP", {}, u"Bek. kábel típusa", u"Bekkbeltpusa1", false, false},
    {u"BEKKAZ", {}, u"Bek. kábel azonosítója", u"Bekkbelazonostja1", false, false},
    {u"INDMOD", {}, u"", u"Indtsimd1", false, false},
    {u"TERMVED", {}, u"", u"ermikusvdelem1", false, false},
    {u"BIZTOSIT", {}, u"", u"Biztostk1", false, false},
    {u"SZABTIP", u"Szab. egység típusa", u"Szab. egys. típusa", u"Szabegystpusa1", false, false},
    {u"SZABEGYS", {}, u"", u"Szablyzegysg1", false, false},
    {u"VILLEA", {}, u"", u"VillamosadatokEA1", false, false},
    {u"VILLEB", {}, u"", u"VillamosadatokEB1", false, false},
    {u"VILLEC", {}, u"", u"VillamosadatokEC1", false, false},
    {u"VILLED", {}, u"", u"VillamosadatokED1", false, true},
    {u"FHGYE", u"Felsz.-i hely - Gyáregys.", u"", u"FelszihelyGyregys1", false, false},
    {u"FHUZEM", {}, u"", u"Felszihelyzem1", false, false},
    {u"FHBEREND", u"Felsz.-i hely - Berend.", u"", u"FelszihelyBerendezs1", false, false},
    {u"UTBEV", u"Utolsó bevizsg.", u"Utolsó bevizsgálás", u"Utolsbevizsgls1", true, false},
    {u"TERVKBEV", u"Terv. k. bevizsg.", u"Terv. köv. bevizsgálás", u"ervkvbevizsgls1", true, false},
    {u"UTKARB", u"Utolsó karb.", u"Utolsó karbantartás", u"Utolskarbantarts1", true, false},
    {u"TERVKKARB", u"Terv. k. karb.", u"Terv. köv. karbantartás", u"ervkvkarbantarts1", true,
     false},
    {u"UZEMEL", {}, u"", u"zemel1", true, false},
    {u"RAKTTH", {}, u"", u"Raktritrhely1", false, false},
    {u"RAKTBAN", {}, u"", u"Raktrban1", true, false},
    {u"ALLAP", {}, u"", u"llapot1", true, false},
    {u"HIBAS", {}, u"", u"Hibs1", true, false},
    {u"EEA", {}, u"", u"EgybadatokEA1", false, false},
    {u"EEB", {}, u"", u"EgybadatokEB1", false, false},
    {u"EEC", {}, u"", u"EgybadatokEC1", false, false},
    {u"EED", {}, u"", u"EgybadatokED1", false, true},
    {u"TARDAT", {}, u"", u"rolsdtuma1", true, false},
    {u"FELVEV", {}, u"", u"Felvev1", false, false},
};

// The titles stay empty here and reach BuildColumnChooser that way, whereas MotorGridColumns()
// fills in the empty ones of the motor grid. Left-out trailing members are false: no centring, no
// separator.
constexpr TChooserColumn kStatorColumns[] = {
    {u"TEKMEGN", {}, u"", u"telszm1"},
    {u"MENETSZ", {}, u"", u"N1", true},
    {u"HUZTIP", {}, u"", u"Huzaltpus1"},
    {u"HUZATM", {}, u"", u"Huzaltmr1", true},
    {u"KOTES", {}, u"", u"Kts1"},
    {u"TEKSZ", {}, u"", u"ekeksz1", true},
    {u"TEKLSZ", {}, u"", u"eklbaksz1", true},
    {u"LEPESK", {}, u"", u"Lpskz1", true},
};

// The stator's eight fields in the same order, then ELTOL, which only a rotor coil has. Item names
// differ from the stator table's, with a 2 at the end where the stem is the same.
constexpr TChooserColumn kRotorColumns[] = {
    {u"TEKMEGN", {}, u"", u"Megnevezs1"},
    {u"MENETSZ", {}, u"", u"Menetszm1", true},
    {u"HUZTIP", {}, u"", u"Huzaltpus2"},
    {u"HUZATM", {}, u"", u"Huzaltmr2", true},
    {u"KOTES", {}, u"", u"Kts2"},
    {u"TEKSZ", {}, u"", u"ekeksz2", true},
    {u"TEKLSZ", {}, u"", u"eklbaksz2", true},
    {u"LEPESK", {}, u"", u"Lpskz2", true},
    {u"ELTOL", {}, u"", u"Eltols1", true},
};

// The tooltip background of the system, the first column's tint.
constexpr TColor kInfoTint = 0xE1FFFF;
// The part before the bar is the short hint and the part after it the long one, as in the other
// hints of the windows.
constexpr std::u16string_view kGridHint =
    u"Használja a jobb egér gombot|Oszlopok megjelenítéséhez és elrejtéséhez használja a jobb "
    u"egér gombot !";

}  // namespace

// The field list, not kMotorColumns, decides the order and the number of columns. A table row
// whose field is not listed is left out without notice, while a listed field without a row throws.
// A new motor field therefore needs a row in kMotorColumns before this window can be built.
std::span<const TChooserColumn> MotorGridColumns() {
  // Titles owns the texts taken from the list labels; the columns only refer to them, so both are
  // kept in one static object.
  struct TColumns {
    std::vector<std::u16string> Titles;
    std::vector<TChooserColumn> Columns;
  };
  static const TColumns columns = [] {
    TColumns made;
    // At most one title is added per listed field, and each needs its own table row, so this size
    // is enough. Without the reserve a growing vector would move its strings and break the titles
    // already handed to columns.
    made.Titles.reserve(std::size(kMotorColumns));
    for (const TFieldDesc* field : MotorListFields()) {
      // Looks the row up by comparing its Field member with the listed name; the scan is linear,
      // but runs only while the static is being made.
      const auto* own = std::ranges::find(kMotorColumns, field->Name, &TChooserColumn::Field);
      // An exception here leaves the static unmade, so the next call tries again and throws again
      // instead of returning a partial list.
      if (own == std::end(kMotorColumns))
        throw std::logic_error("the motor grid has no column of a listed field");
      // A copy, because the table is constant and the title may have to be filled in.
      TChooserColumn column = *own;
      // For example, POLUS keeps its own short title "Pólus sz.", while GYART has none and gets
      // the list label of its field.
      if (column.Title.empty()) {
        made.Titles.push_back(MotorListLabel(*field, {}, false));
        column.Title = made.Titles.back();
      }
      made.Columns.push_back(column);
    }
    // Returning by value does not disturb the titles: a moved vector hands over its storage, so
    // the strings stay at their addresses.
    return made;
  }();
  return columns.Columns;
}

// Builds the whole window in code: the top bar first, then the three grids from one table, so a
// change of layout is a change of numbers in that table. The count label stays unwritten until the
// window shows.
TForm111::TForm111() : TForm(u"Form111") {
  SetCaption(u" Motor adatok áttekintése - Táblázatos:");
  SetClientSize(1100, 720);
  TDataModule2& data = *DataModule2();
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1100, 48);
  // The returned label is kept because WriteCount and SetCountLabel write to it later. The first
  // callback opens the normal view TForm74, the second rewrites the count.
  FLabel2 = &BuildMotorTopBar(
      top,
      {u"Szűrés|Motor adatok szűrése !", u"Normál nézet", u"Normál nézet|Váltás normál nézetre !",
       u"Tárolt motor adatok száma"},
      [] { Forms().Form(u"TForm74").ShowModal(); }, [this] { WriteCount(); });

  // Top and Height place the group box. Width is not the width of the box; it is passed on to
  // BuildColumnChooser.
  struct TGridRow {
    std::u16string_view Group, Caption, Grid, Popup, Table;
    std::span<const TChooserColumn> Columns;
    int Top, Height, Width;
  };
  // The motor group ends at 52 + 360 = 412, and the coil groups start at 416 and end at 716,
  // inside the client height of 720.
  const TGridRow grids[] = {
      {u"GroupBox1", u" Motor adatok ", u"DBGrid1", u"PopupMenu1", u"Motor", MotorGridColumns(), 52,
       360, 110},
      {u"GroupBox2", u" Állórész adatok ", u"DBGrid2", u"PopupMenu2", u"Motor_Allr_tek",
       kStatorColumns, 416, 300, 100},
      {u"GroupBox3", u" Forgórész adatok ", u"DBGrid3", u"PopupMenu3", u"Motor_Fr_Tek",
       kRotorColumns, 416, 300, 100},
  };
  for (const TGridRow& row : grids) {
    auto& group = Create<TGroupBox>(row.Group);
    group.SetCaption(row.Caption);
    // The table name also selects the horizontal layout, so a renamed table has to be changed here
    // as well as in the rows above.
    const bool motor = row.Table == u"Motor";
    const bool rotor = row.Table == u"Motor_Fr_Tek";
    // The motor group spans 4 to 1096 of the 1100 pixels. Below it the stator takes 4 to 548 and
    // the rotor 552 to 1096, which leaves a gap of 4 between them.
    group.SetBounds(rotor ? 552 : 4, row.Top, motor ? 1092 : 544, row.Height);
    auto& grid = group.Create<TDBGrid>(row.Grid);
    // Leaves 6 pixels at the sides and the bottom and 20 above for the group's caption: in the
    // motor group the grid is 1080 wide and 334 high, ending at 354 of 360.
    grid.SetBounds(6, 20, group.Width() - 12, row.Height - 26);
    // Rows are only viewed here; changing a motor belongs to TForm15.
    grid.SetReadOnly(true);
    grid.SetHint(kGridHint);
    grid.SetDataSource(data.dsr(row.Table));
    // Comes before the tint below, since Column(0) should be the first column of the list passed
    // here; in both coil grids that is TEKMEGN.
    BuildColumnChooser(grid, row.Popup, row.Columns, row.Width, row.Table);
    grid.Column(0).SetColor(kInfoTint);
  }
  // Counted afresh at each show, because the filter or the motors may have changed while the
  // window was hidden.
  OnShow = [this](TComponent&) { WriteCount(); };
}

// Writes the number the caller gives without asking the table. This window has a single count
// label, so any other name is ignored; the overview window answers to more names.
void TForm111::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
}

// Takes the count from the motor table itself, so it covers the motors the table currently holds
// under its filter.
void TForm111::WriteCount() {
  FLabel2->SetCaption(tvl::db::IntToStr(DataModule2()->tbl(u"Motor").RecordCount()));
}

}  // namespace tvl::app
