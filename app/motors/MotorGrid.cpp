#include "app/motors/MotorGrid.h"

#include "app/motors/MotorTopBar.h"

#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

constexpr TChooserColumn kMotorColumns[] = {
    {u"NYSZAM", u"Nyilvántartási szám", u"", u"Szllt1", false, true},
    {u"GYART", u"Gyártó", u"", u"Gyrt1", false, false},
    {u"GYARSZ", u"Gyári szám", u"", u"Gyriszm1", false, false},
    {u"TIPSZ", u"Típus szám", u"", u"pusszm1", false, false},
    {u"SZALL", u"Szállító", u"", u"Szllt2", false, false},
    {u"SZLASZ", u"Számla szám", u"", u"Szmlaszm1", false, false},
    {u"AR", u"Ár", u"", u"r1", true, false},
    {u"TIP", u"Típus", u"", u"pus1", false, false},
    {u"TFTIP", u"Feszültség típus", u"", u"Feszltsgtpus1", false, false},
    {u"FAZIS", u"Fázis sz.", u"Fázis szám", u"Fzisszm1", true, false},
    {u"FESZ", u"Feszültség", u"", u"Feszltsg1", true, false},
    {u"FREKVENC", u"Frekvencia", u"", u"Frekvencia1", true, false},
    {u"POLUS", u"Pólus sz.", u"Pólus szám", u"Plusszm1", true, false},
    {u"TELJKW", u"Telj. [Kw]", u"", u"eljKw1", true, false},
    {u"TELJHP", u"Telj. [Hp]", u"", u"eljHp1", true, false},
    {u"FORDSZ", u"Fordulatsz.", u"Fordulatszám", u"Fordulatszm1", true, false},
    {u"NEVLARAM", u"Névl. áramf.", u"Névl. áramfelvétel", u"Nvlramfelvtel1", true, false},
    {u"INDARAM", u"Ind. áramf.", u"Indítási áramfelvétel", u"Indtsiramfelvtel1", true, false},
    {u"COSFI", u"Véd. f.", u"Védelmi faktor", u"Vdelmifaktor1", true, false},
    {u"HATF", u"Hatásfok", u"", u"Hatsfok1", true, false},
    {u"NNYOMAT", u"Névl. nyomat.", u"Névleges nyomaték", u"Nvlegesnyomatk1", true, false},
    {u"INYOMAT", u"Ind. nyomat.", u"Indítási nyomaték", u"Indtsinyomatk1", true, false},
    {u"J", u"J", u"", u"J1", true, false},
    {u"TENGD", u"Teng. átmérő", u"Tengely átmérő", u"engelytmr1", true, false},
    {u"TENGM", u"Teng. magass.", u"Tengely magasság", u"engelymagassg1", true, false},
    {u"KTIP", u"Kondenzátor típus", u"", u"Kondenztortpus1", false, false},
    {u"KERT", u"Kondenz. ért.", u"Kondenzátor érték", u"Kondenztorrtk1", true, false},
    {u"SZIGOSZT", u"Szig-i osztály", u"Szigetelési osztály", u"Szigetelsiosztly1", true, false},
    {u"VEDBES", u"Véd-i bes.", u"Védelmi besorolás", u"Vdelmibesorols1", true, false},
    {u"TOMEG", u"Tömeg", u"", u"meg1", true, false},
    {u"ALTEA", u"Ált. adatok - EA", u"", u"ltadatokEA1", false, false},
    {u"ALTEB", u"Ált. adatok - EB", u"", u"ltadatokEB1", false, false},
    {u"ALTEC", u"Ált. adatok - EC", u"", u"ltadatokEC1", false, false},
    {u"ALTED", u"Ált. adatok - ED", u"", u"ltadatokED1", false, true},
    {u"EPFORMA", u"Építési forma", u"", u"ptsiforma1", false, false},
    {u"MOTHAZ", u"Motor ház", u"", u"Motorhz1", false, false},
    {u"FESTES", u"Festés", u"", u"Fests1", false, false},
    {u"EPAJZS", u"Első pajzs", u"", u"Elspajzs1", false, false},
    {u"HPAJZS", u"Hátsó pajzs", u"", u"Htspajzs1", false, false},
    {u"VENTIL", u"Ventillátor", u"", u"Ventilltor1", false, false},
    {u"VENTFED", u"Ventillátor fedél", u"", u"Ventilltorfedl1", false, false},
    {u"KAPDOB", u"Kapocsdoboz", u"", u"Kapocsdoboz1", false, false},
    {u"KAPDOBH", u"Kapocsdoboz helyzete", u"", u"Kapocsdobozhelyzete1", false, false},
    {u"KAPDOBTSZ", u"Kapocsdoboz tömszelence", u"Kapocsdoboz tömsz.", u"Kapocsdoboztmsz1", false,
     false},
    {u"KIEGYENS", u"Kiegyensúlyozás", u"", u"Kiegyenslyozs1", false, false},
    {u"MOTROGZ", u"Motor rögzítés", u"", u"Motorrgzts1", false, false},
    {u"MOTTALPPP", u"Motor talp / perem", u"", u"Motortalpperem1", false, false},
    {u"ECSAP", u"Első csapágy", u"", u"Elscsapgy1", false, false},
    {u"HCSAP", u"Hátsó csapágy", u"", u"Htscsapgy1", false, false},
    {u"ESZIM", u"Első szimering", u"", u"Elsszimering1", false, false},
    {u"HSZIM", u"Hátsó szimering", u"", u"Htsszimering1", false, false},
    {u"ETGYUR", u"Első tömítőgyűrű", u"", u"Elstmtgyr1", false, false},
    {u"HTGYUR", u"Hátsó tömítőgyűrű", u"", u"Htstmtgyr1", false, false},
    {u"MECHEA", u"Mech. adatok - EA", u"", u"MechadatokEA1", false, false},
    {u"MECHEB", u"Mech. adatok - EB", u"", u"MechadatokEB1", false, false},
    {u"MECHEC", u"Mech. adatok - EC", u"", u"MechadatokEC1", false, false},
    {u"MECHED", u"Mech. adatok - ED", u"", u"MechadatokED1", false, true},
    {u"ALLANYAG", u"Állórész anyag", u"", u"llrszanyag1", false, false},
    {u"ALLVASM", u"Állórész vasmag", u"", u"llrszvasmag1", false, false},
    {u"LEMCSH", u"Lemezcs. h.", u"Lemezcs. hossz", u"Lemezcshossz1", true, false},
    {u"HORONYSZ", u"Horonysz.", u"Horonyszám", u"Horonyszm1", true, false},
    {u"ATEKRENDSZ", u"Állórész tekercs.-i rendsz.", u"Állór. tek.-i rendsz.", u"llrtekirendsz1",
     false, false},
    {u"ALLEA", u"Állórész adatok - EA", u"", u"llrszadatokEA1", false, false},
    {u"ALLEB", u"Állórész adatok - EB", u"", u"llrszadatokEB1", false, false},
    {u"ALLEC", u"Állórész adatok - EC", u"", u"llrszadatokEC1", false, false},
    {u"ALLED", u"Állórész adatok - ED", u"", u"llrszadatokED1", false, true},
    {u"FTIP", u"Forgórész típus", u"", u"Forgrsztpus1", false, false},
    {u"TANYAG", u"Tengely anyaga", u"", u"engelyanyaga1", false, false},
    {u"THOSSZ", u"Teng. hossz", u"Tengely hossz", u"engelyhossz1", true, false},
    {u"FKOMM", u"Kollektor", u"", u"Kollektor1", false, false},
    {u"FCSUSZGY", u"Csúszógyűrű", u"", u"Csszgyr1", false, false},
    {u"FSZENK", u"Szénkefe", u"", u"Sznkefe1", false, false},
    {u"FTEKRENDSZ", u"Forgór. tekercs.-i rendsz.", u"Forgór. tek.-i rendszer",
     u"Forgrtekirendszer1", false, false},
    {u"FORGREA", u"Forgórész adatok - EA", u"", u"ForgrszadatokEA1", false, false},
    {u"FORGREB", u"Forgórész adatok - EB", u"", u"ForgrszadatokEB1", false, false},
    {u"FORGREC", u"Forgórész adatok - EC", u"", u"ForgrszadatokEC1", false, false},
    {u"FORGRED", u"Forgórész adatok - ED", u"", u"ForgrszadatokED1", false, true},
    {u"VAKDKSZ", u"Kapocsd. kiv.-ek sz.", u"Kapocsd. kiv.-ek száma", u"Kapocsdkivekszma1", true,
     false},
    {u"VAKDBEKM", u"Kapocsd. bekötési mód", u"Kapocsd. bek.-i mód", u"Kapocsdbekimd1", false,
     false},
    {u"BEKKTIP", u"Bekötő kábel típusa", u"Bek. kábel típusa", u"Bekkbeltpusa1", false, false},
    {u"BEKKAZ", u"Bekötő kábel azonosítója", u"Bek. kábel azonosítója", u"Bekkbelazonostja1", false,
     false},
    {u"INDMOD", u"Indítási mód", u"", u"Indtsimd1", false, false},
    {u"TERMVED", u"Termikus védelem", u"", u"ermikusvdelem1", false, false},
    {u"BIZTOSIT", u"Biztosítók", u"", u"Biztostk1", false, false},
    {u"SZABTIP", u"Szab. egység típusa", u"Szab. egys. típusa", u"Szabegystpusa1", false, false},
    {u"SZABEGYS", u"Szabályzó egység", u"", u"Szablyzegysg1", false, false},
    {u"VILLEA", u"Villamos adatok - EA", u"", u"VillamosadatokEA1", false, false},
    {u"VILLEB", u"Villamos adatok - EB", u"", u"VillamosadatokEB1", false, false},
    {u"VILLEC", u"Villamos adatok - EC", u"", u"VillamosadatokEC1", false, false},
    {u"VILLED", u"Villamos adatok - ED", u"", u"VillamosadatokED1", false, true},
    {u"FHGYE", u"Felsz.-i hely - Gyáregys.", u"", u"FelszihelyGyregys1", false, false},
    {u"FHUZEM", u"Felsz.-i hely - Üzem", u"", u"Felszihelyzem1", false, false},
    {u"FHBEREND", u"Felsz.-i hely - Berend.", u"", u"FelszihelyBerendezs1", false, false},
    {u"UTBEV", u"Utolsó bevizsg.", u"Utolsó bevizsgálás", u"Utolsbevizsgls1", true, false},
    {u"TERVKBEV", u"Terv. k. bevizsg.", u"Terv. köv. bevizsgálás", u"ervkvbevizsgls1", true, false},
    {u"UTKARB", u"Utolsó karb.", u"Utolsó karbantartás", u"Utolskarbantarts1", true, false},
    {u"TERVKKARB", u"Terv. k. karb.", u"Terv. köv. karbantartás", u"ervkvkarbantarts1", true,
     false},
    {u"UZEMEL", u"Üzemel", u"", u"zemel1", true, false},
    {u"RAKTTH", u"Raktári tárhely", u"", u"Raktritrhely1", false, false},
    {u"RAKTBAN", u"Raktárban", u"", u"Raktrban1", true, false},
    {u"ALLAP", u"Állapot", u"", u"llapot1", true, false},
    {u"HIBAS", u"Hibás", u"", u"Hibs1", true, false},
    {u"EEA", u"Egyéb adatok - EA", u"", u"EgybadatokEA1", false, false},
    {u"EEB", u"Egyéb adatok - EB", u"", u"EgybadatokEB1", false, false},
    {u"EEC", u"Egyéb adatok - EC", u"", u"EgybadatokEC1", false, false},
    {u"EED", u"Egyéb adatok - ED", u"", u"EgybadatokED1", false, true},
    {u"TARDAT", u"Tárolás dátuma", u"", u"rolsdtuma1", true, false},
    {u"FELVEV", u"Felvevő", u"", u"Felvev1", false, false},
};

constexpr TChooserColumn kStatorColumns[] = {
    {u"TEKMEGN", u"Megnevezés", u"", u"telszm1"},
    {u"MENETSZ", u"Menetszám", u"", u"N1", true},
    {u"HUZTIP", u"Huzal típus", u"", u"Huzaltpus1"},
    {u"HUZATM", u"Huzal átmérő", u"", u"Huzaltmr1", true},
    {u"KOTES", u"Kötés", u"", u"Kts1"},
    {u"TEKSZ", u"Tek.-ek sz.", u"", u"ekeksz1", true},
    {u"TEKLSZ", u"Tek. lábak sz.", u"", u"eklbaksz1", true},
    {u"LEPESK", u"Lépésköz", u"", u"Lpskz1", true},
};

constexpr TChooserColumn kRotorColumns[] = {
    {u"TEKMEGN", u"Megnevezés", u"", u"Megnevezs1"},
    {u"MENETSZ", u"Menetszám", u"", u"Menetszm1", true},
    {u"HUZTIP", u"Huzal típus", u"", u"Huzaltpus2"},
    {u"HUZATM", u"Huzal átmérő", u"", u"Huzaltmr2", true},
    {u"KOTES", u"Kötés", u"", u"Kts2"},
    {u"TEKSZ", u"Tek.-ek sz.", u"", u"ekeksz2", true},
    {u"TEKLSZ", u"Tek. lábak sz.", u"", u"eklbaksz2", true},
    {u"LEPESK", u"Lépésköz", u"", u"Lpskz2", true},
    {u"ELTOL", u"Eltolás", u"", u"Eltols1", true},
};

// The tooltip background of the system, the first column's tint.
constexpr TColor kInfoTint = 0xE1FFFF;
constexpr std::u16string_view kGridHint =
    u"Használja a jobb egér gombot|Oszlopok megjelenítéséhez és elrejtéséhez használja a jobb "
    u"egér gombot !";

}  // namespace

std::span<const TChooserColumn> MotorGridColumns() {
  return kMotorColumns;
}

TForm111::TForm111() : TForm(u"Form111") {
  SetCaption(u" Motor adatok áttekintése - Táblázatos:");
  SetClientSize(1100, 720);
  TDataModule2& data = *DataModule2();
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1100, 48);
  FLabel2 = &BuildMotorTopBar(
      top,
      {u"Szűrés|Motor adatok szűrése !", u"Normál nézet", u"Normál nézet|Váltás normál nézetre !",
       u"Tárolt motor adatok száma"},
      [] { Forms().Form(u"TForm74").ShowModal(); }, [this] { WriteCount(); });

  struct TGridRow {
    std::u16string_view Group, Caption, Grid, Popup, Table;
    std::span<const TChooserColumn> Columns;
    int Top, Height, Width;
  };
  const TGridRow grids[] = {
      {u"GroupBox1", u" Motor adatok ", u"DBGrid1", u"PopupMenu1", u"Motor", kMotorColumns, 52, 360,
       110},
      {u"GroupBox2", u" Állórész adatok ", u"DBGrid2", u"PopupMenu2", u"Motor_Allr_tek",
       kStatorColumns, 416, 300, 100},
      {u"GroupBox3", u" Forgórész adatok ", u"DBGrid3", u"PopupMenu3", u"Motor_Fr_Tek",
       kRotorColumns, 416, 300, 100},
  };
  for (const TGridRow& row : grids) {
    auto& group = Create<TGroupBox>(row.Group);
    group.SetCaption(row.Caption);
    const bool motor = row.Table == u"Motor";
    const bool rotor = row.Table == u"Motor_Fr_Tek";
    group.SetBounds(rotor ? 552 : 4, row.Top, motor ? 1092 : 544, row.Height);
    auto& grid = group.Create<TDBGrid>(row.Grid);
    grid.SetBounds(6, 20, group.Width() - 12, row.Height - 26);
    grid.SetReadOnly(true);
    grid.SetHint(kGridHint);
    grid.SetDataSource(data.dsr(row.Table));
    BuildColumnChooser(grid, row.Popup, row.Columns, row.Width);
    grid.Column(0).SetColor(kInfoTint);
  }
  OnShow = [this](TComponent&) { WriteCount(); };
}

void TForm111::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
}

void TForm111::WriteCount() {
  FLabel2->SetCaption(tvl::db::IntToStr(DataModule2()->tbl(u"Motor").RecordCount()));
}

}  // namespace tvl::app
