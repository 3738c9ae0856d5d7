#include "app/motors/MotorPages.h"

#include <string>
#include <vector>

#include "app/motors/MotorTopBar.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

constexpr TMotorField kMotorFields[] = {
    {u"Általános adatok", u"Nyilvántartási szám", TMotorEntry::meEdit, u"Edit1", u"NYSZAM", 20, u"",
     TMotorCheck::mcRequired, u"A nyilvántartási szám megadása kötelező !!!"},
    {u"Általános adatok", u"Gyártó", TMotorEntry::meLookup, u"DBLookupComboBox1", u"GYART", 0,
     u"T_Gyarto.GYART", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Gyári szám", TMotorEntry::meEdit, u"Edit2", u"GYARSZ", 15, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Típus szám", TMotorEntry::meEdit, u"Edit3", u"TIPSZ", 15, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Szállító", TMotorEntry::meLookup, u"DBLookupComboBox2", u"SZALL", 0,
     u"Szall.SZALL", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Számla szám", TMotorEntry::meEdit, u"Edit4", u"SZLASZ", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Ár", TMotorEntry::meMask, u"MaskEdit1", u"AR", 0, u"9999999",
     TMotorCheck::mcDigits, u"Hibás az ár adat !!!"},
    {u"Általános adatok", u"Típus", TMotorEntry::meLookup, u"DBLookupComboBox3", u"TIP", 0,
     u"T_Mtip.TIP", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Feszültség típus", TMotorEntry::meCombo, u"ComboBox1", u"TFTIP", 12,
     u"Egyen|Váltó|Szabályozott|Egyéb", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Fázis sz.", TMotorEntry::meMask, u"MaskEdit2", u"FAZIS", 0, u"9",
     TMotorCheck::mcDigits, u"Hibás a fázis szám adat !!!"},
    {u"Általános adatok", u"Feszültség", TMotorEntry::meMask, u"MaskEdit3", u"FESZ", 0, u"9999",
     TMotorCheck::mcDigits, u"Hibás a feszültség adat !!!"},
    {u"Általános adatok", u"Frekvencia", TMotorEntry::meMask, u"MaskEdit4", u"FREKVENC", 0, u"9999",
     TMotorCheck::mcDigits, u"Hibás a frekvencia adat !!!"},
    {u"Általános adatok", u"Pólus szám", TMotorEntry::meMask, u"MaskEdit5", u"POLUS", 0, u"99",
     TMotorCheck::mcDigits, u"Hibás a pólus szám adat !!!"},
    {u"Általános adatok", u"Telj. [Kw]", TMotorEntry::meMask, u"MaskEdit6", u"TELJKW", 0,
     u"99999,99", TMotorCheck::mcDigitsComma, u"Hibás a teljesítmény adat !!!"},
    {u"Általános adatok", u"Telj. [Hp]", TMotorEntry::meMask, u"MaskEdit7", u"TELJHP", 0,
     u"99999,99", TMotorCheck::mcDigitsComma, u"Hibás a teljesítmény adat !!!"},
    {u"Általános adatok", u"Fordulatszám", TMotorEntry::meMask, u"MaskEdit8", u"FORDSZ", 0,
     u"99999", TMotorCheck::mcDigits, u"Hibás a fordulatszám adat !!!"},
    {u"Általános adatok", u"Névl. áramf.", TMotorEntry::meMask, u"MaskEdit9", u"NEVLARAM", 0,
     u"999,99", TMotorCheck::mcDigitsComma, u"Hibás a névleges áramfelvétel adat !!!"},
    {u"Általános adatok", u"Ind. áramf.", TMotorEntry::meMask, u"MaskEdit10", u"INDARAM", 0,
     u"999,99", TMotorCheck::mcDigitsComma, u"Hibás az indítási áramfelvétel adat !!!"},
    {u"Általános adatok", u"Véd. f.", TMotorEntry::meMask, u"MaskEdit11", u"COSFI", 0, u"9,99",
     TMotorCheck::mcDigitsComma, u"Hibás a védelmi faktor adat !!!"},
    {u"Általános adatok", u"Hatásfok", TMotorEntry::meMask, u"MaskEdit12", u"HATF", 0, u"999",
     TMotorCheck::mcDigits, u"Hibás a hatásfok adat !!!"},
    {u"Általános adatok", u"Névleges nyomaték", TMotorEntry::meMask, u"MaskEdit13", u"NNYOMAT", 0,
     u"99999999,99", TMotorCheck::mcDigitsComma, u"Hibás a névleges nyomaték adat !!!"},
    {u"Általános adatok", u"Indítási nyomaték", TMotorEntry::meMask, u"MaskEdit14", u"INYOMAT", 0,
     u"99999999,99", TMotorCheck::mcDigitsComma, u"Hibás az indítási nyomaték adat !!!"},
    {u"Általános adatok", u"J", TMotorEntry::meMask, u"MaskEdit15", u"J", 0, u"9,99999",
     TMotorCheck::mcDigitsComma, u"Hibás a J adat !!!"},
    {u"Általános adatok", u"Teng. átmérő", TMotorEntry::meMask, u"MaskEdit16", u"TENGD", 0, u"9999",
     TMotorCheck::mcDigits, u"Hibás a tengely átmérő adat !!!"},
    {u"Általános adatok", u"Teng. magass.", TMotorEntry::meMask, u"MaskEdit17", u"TENGM", 0,
     u"99999", TMotorCheck::mcDigits, u"Hibás a tengely magasság adat !!!"},
    {u"Általános adatok", u"Kondenzátor típus", TMotorEntry::meLookup, u"DBLookupComboBox4",
     u"KTIP", 0, u"T_Ktip.TIP", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Kondenz. érték", TMotorEntry::meMask, u"MaskEdit18", u"KERT", 0, u"999",
     TMotorCheck::mcDigits, u"Hibás a kondenzátor érték adat !!!"},
    {u"Általános adatok", u"Szigetelési osztály", TMotorEntry::meEdit, u"Edit5", u"SZIGOSZT", 10,
     u"", TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Védelm-i besorolás", TMotorEntry::meEdit, u"Edit6", u"VEDBES", 5, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Tömeg", TMotorEntry::meMask, u"MaskEdit19", u"TOMEG", 0, u"99999999",
     TMotorCheck::mcDigits, u"Hibás a tömeg adat !!!"},
    {u"Általános adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit7", u"ALTEA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit8", u"ALTEB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit9", u"ALTEC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Általános adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit10", u"ALTED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Építési forma", TMotorEntry::meLookup, u"DBLookupComboBox5",
     u"EPFORMA", 0, u"T_Epforma.EPFORMA", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Motor ház", TMotorEntry::meLookup, u"DBLookupComboBox6", u"MOTHAZ", 0,
     u"T_Mothaz.MOTHAZ", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Festés", TMotorEntry::meEdit, u"Edit11", u"FESTES", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Első pajzs", TMotorEntry::meEdit, u"Edit12", u"EPAJZS", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Hátsó pajzs", TMotorEntry::meEdit, u"Edit13", u"HPAJZS", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Ventillátor", TMotorEntry::meEdit, u"Edit14", u"VENTIL", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Ventillátor fedél", TMotorEntry::meEdit, u"Edit15", u"VENTFED", 25,
     u"", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Kapocsdoboz", TMotorEntry::meEdit, u"Edit16", u"KAPDOB", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Kapocsdoboz helyzete", TMotorEntry::meEdit, u"Edit17", u"KAPDOBH", 15,
     u"", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Kapocsdoboz tömszelence", TMotorEntry::meEdit, u"Edit18", u"KAPDOBTSZ",
     15, u"", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Kiegyensúlyozás", TMotorEntry::meEdit, u"Edit19", u"KIEGYENS", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Motor rögzítés", TMotorEntry::meEdit, u"Edit20", u"MOTROGZ", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Motor talp / perem", TMotorEntry::meEdit, u"Edit21", u"MOTTALPPP", 25,
     u"", TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Első csapágy", TMotorEntry::meEdit, u"Edit22", u"ECSAP", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Hátsó csapágy", TMotorEntry::meEdit, u"Edit23", u"HCSAP", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Első szimering", TMotorEntry::meEdit, u"Edit24", u"ESZIM", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Hátsó szimering", TMotorEntry::meEdit, u"Edit25", u"HSZIM", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Első tömítőgyűrű", TMotorEntry::meEdit, u"Edit26", u"ETGYUR", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Hátsó tömítőgyűrű", TMotorEntry::meEdit, u"Edit27", u"HTGYUR", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit28", u"MECHEA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit29", u"MECHEB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit30", u"MECHEC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Mechanikai adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit31", u"MECHED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Anyag", TMotorEntry::meEdit, u"Edit32", u"ALLANYAG", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Vasmag", TMotorEntry::meEdit, u"Edit33", u"ALLVASM", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Lemezcsomag hossz", TMotorEntry::meMask, u"MaskEdit20", u"LEMCSH", 0,
     u"999,99", TMotorCheck::mcDigitsComma, u"Hibás a lemezcsomag hossz adat !!!"},
    {u"Állórész adatok", u"Horonyszám", TMotorEntry::meMask, u"MaskEdit21", u"HORONYSZ", 0, u"999",
     TMotorCheck::mcDigits, u"Hibás a horonyszám adat !!!"},
    {u"Állórész adatok", u"Tekercselési rendszer", TMotorEntry::meLookup, u"DBLookupComboBox7",
     u"ATEKRENDSZ", 0, u"T_Atekrendsz.ATEKRENDSZ", TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit34", u"ALLEA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit35", u"ALLEB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit36", u"ALLEC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Állórész adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit37", u"ALLED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Típus", TMotorEntry::meLookup, u"DBLookupComboBox8", u"FTIP", 0,
     u"T_Ftip.FTIP", TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Tengely anyaga", TMotorEntry::meEdit, u"Edit41", u"TANYAG", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Tengely hossz", TMotorEntry::meMask, u"MaskEdit27", u"THOSSZ", 0,
     u"999,99", TMotorCheck::mcDigitsComma, u"Hibás a tengely hossz adat !!!"},
    {u"Forgórész adatok", u"Kollektor", TMotorEntry::meEdit, u"Edit42", u"FKOMM", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Csúszógyűrű", TMotorEntry::meEdit, u"Edit43", u"FCSUSZGY", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Szénkefe", TMotorEntry::meEdit, u"Edit44", u"FSZENK", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Tekercselési rendszer", TMotorEntry::meLookup, u"DBLookupComboBox9",
     u"FTEKRENDSZ", 0, u"T_Ftekrendsz.FTEKRENDSZ", TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit46", u"FORGREA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit47", u"FORGREB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit48", u"FORGREC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Forgórész adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit49", u"FORGRED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Kapocsd. kiv.-ek sz.", TMotorEntry::meMask, u"MaskEdit34", u"VAKDKSZ", 0,
     u"99", TMotorCheck::mcDigits, u"Hibás a kapocsdoboz kivezetések száma adat !!!"},
    {u"Villamos adatok", u"Kapocsdoboz bekötési mód", TMotorEntry::meEdit, u"Edit45", u"VAKDBEKM",
     20, u"", TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Bekötő kábel típusa", TMotorEntry::meEdit, u"Edit53", u"BEKKTIP", 20,
     u"", TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Bekötő kábel azonosítója", TMotorEntry::meEdit, u"Edit54", u"BEKKAZ", 20,
     u"", TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Indítási mód", TMotorEntry::meLookup, u"DBLookupComboBox10", u"INDMOD",
     0, u"T_Indmod.INDMOD", TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Termikus védelem", TMotorEntry::meEdit, u"Edit55", u"TERMVED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Biztosítók", TMotorEntry::meEdit, u"Edit56", u"BIZTOSIT", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Szabályzó egység típusa", TMotorEntry::meEdit, u"Edit57", u"SZABTIP", 20,
     u"", TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Szabályzó egység", TMotorEntry::meEdit, u"Edit58", u"SZABEGYS", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit59", u"VILLEA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit60", u"VILLEB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit61", u"VILLEC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Villamos adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit62", u"VILLED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Felsz.-i hely - Gyáregység", TMotorEntry::meEdit, u"Edit63", u"FHGYE", 20,
     u"", TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Felsz.-i hely - Üzem", TMotorEntry::meEdit, u"Edit64", u"FHUZEM", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Felsz.-i hely - Berendezés", TMotorEntry::meEdit, u"Edit65", u"FHBEREND",
     20, u"", TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Utolsó bevizsgálás", TMotorEntry::meMask, u"MaskEdit35", u"UTBEV", 0,
     u"9999.99.99", TMotorCheck::mcDate, u"Hibás az utolsó bevizsgálás dátuma adat !!!"},
    {u"Egyéb adatok", u"Terv. követk. bevizsgálás", TMotorEntry::meMask, u"MaskEdit36", u"TERVKBEV",
     0, u"9999.99.99", TMotorCheck::mcDate, u"Hibás a következő bevizsgálás dátuma adat !!!"},
    {u"Egyéb adatok", u"Utolsó karbantartás", TMotorEntry::meMask, u"MaskEdit37", u"UTKARB", 0,
     u"9999.99.99", TMotorCheck::mcDate, u"Hibás az utolsó karbantartás dátuma adat !!!"},
    {u"Egyéb adatok", u"Terv. követk. karbantartás", TMotorEntry::meMask, u"MaskEdit38",
     u"TERVKKARB", 0, u"9999.99.99", TMotorCheck::mcDate,
     u"Hibás a tervezett következő karbantartás dátuma adat !!!"},
    {u"Egyéb adatok", u"Üzemel", TMotorEntry::meCheck, u"CheckBox1", u"UZEMEL", 0, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Raktári tárhely", TMotorEntry::meEdit, u"Edit66", u"RAKTTH", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Raktárban", TMotorEntry::meCheck, u"CheckBox2", u"RAKTBAN", 0, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Állapot", TMotorEntry::meCombo, u"ComboBox2", u"ALLAP", 1,
     u"0|1|2|3|4|5|6|7|8|9", TMotorCheck::mcState,
     u"Hibás az állapot adat (csak 0 - 9 közé eső szám lehet) !!!"},
    {u"Egyéb adatok", u"Hibás", TMotorEntry::meCheck, u"CheckBox3", u"HIBAS", 0, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Egyéb - A", TMotorEntry::meEdit, u"Edit67", u"EEA", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Egyéb - B", TMotorEntry::meEdit, u"Edit68", u"EEB", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Egyéb - C", TMotorEntry::meEdit, u"Edit69", u"EEC", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Egyéb - D", TMotorEntry::meEdit, u"Edit70", u"EED", 20, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Tárolás dátuma", TMotorEntry::meMask, u"MaskEdit39", u"TARDAT", 0,
     u"9999.99.99", TMotorCheck::mcDateKeepBlank, u"Hibás a tárolás dátuma adat !!!"},
    {u"Egyéb adatok", u"Felvevő", TMotorEntry::meEdit, u"Edit71", u"FELVEV", 25, u"",
     TMotorCheck::mcNone, u""},
    {u"Egyéb adatok", u"Megjegyzések", TMotorEntry::meMemo, u"Memo1", u"MEGJ", 0, u"",
     TMotorCheck::mcNone, u""},
    {u"Fotó", u"", TMotorEntry::mePhoto, u"DBImage1", u"FOTO", 0, u"", TMotorCheck::mcNone, u""},
};

}  // namespace

std::span<const TMotorField> MotorFields() {
  return kMotorFields;
}

namespace {

struct TCoilEdit {
  std::u16string_view Caption, Field;
};

constexpr TCoilEdit kCoilEdits[] = {
    {u"Megnevezés", u"TEKMEGN"},    {u"Menetszám", u"MENETSZ"}, {u"Huzal típus", u"HUZTIP"},
    {u"Huzal átmérő", u"HUZATM"},   {u"Kötés", u"KOTES"},       {u"Tek.-ek sz.", u"TEKSZ"},
    {u"Tek. lábak sz.", u"TEKLSZ"}, {u"Lépésköz", u"LEPESK"},   {u"Eltolás", u"ELTOL"},
};

struct TCoilColumn {
  std::u16string_view Field, Title;
};

constexpr TCoilColumn kCoilColumns[] = {
    {u"TEKMEGN", u"Megnevezés"},    {u"MENETSZ", u"Menetszám"}, {u"HUZTIP", u"Huzal típus"},
    {u"HUZATM", u"Huzal átmérő"},   {u"KOTES", u"Kötés"},       {u"TEKSZ", u"Tekercsek száma"},
    {u"TEKLSZ", u"Tek. lábak sz."}, {u"LEPESK", u"Lépésköz"},   {u"ELTOL", u"Eltolás"},
};

constexpr std::u16string_view kCoilGroup = u" Tekercsek ";

TControlKind BoundKind(TMotorEntry Entry) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return TControlKind::ckDBCheckBox;
    case TMotorEntry::meMemo:
      return TControlKind::ckDBMemo;
    case TMotorEntry::mePhoto:
      return TControlKind::ckDBImage;
    default:
      return TControlKind::ckDBEdit;
  }
}

std::u16string ControlName(TMotorEntry Entry, int Index) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return u"DBCheckBox" + tvl::db::IntToStr(Index);
    case TMotorEntry::meMemo:
      return u"DBMemo" + tvl::db::IntToStr(Index);
    case TMotorEntry::mePhoto:
      return u"DBImage" + tvl::db::IntToStr(Index);
    default:
      return u"DBEdit" + tvl::db::IntToStr(Index);
  }
}

}  // namespace

TMotorPageSet::TMotorPageSet(TControl& Parent)
    : FBuilder(std::make_unique<TFormBuilder>(Parent, DataModule2()->dsr(u"Motor"),
                                              TFormLayout{150, 26, 22, 8, 16, 17, 4})) {
  Build();
}

TMotorPageSet::~TMotorPageSet() = default;

TControl* TMotorPageSet::Find(std::u16string_view Name) const {
  return FBuilder->Find(Name);
}

TControl* TMotorPageSet::FieldControl(std::u16string_view Field) const {
  for (TControl* control : FBuilder->Controls())
    if (auto* bound = dynamic_cast<TDataBound*>(control);
        bound != nullptr && bound->DataField() == Field &&
        bound->DataSource() == DataModule2()->dsr(u"Motor"))
      return control;
  return nullptr;
}

int TMotorPageSet::ActivePage() const {
  return FBuilder->Pages()->ActivePageIndex();
}

void TMotorPageSet::ShowPage(int Index) {
  FBuilder->Pages()->SetActivePageIndex(Index);
}

void TMotorPageSet::Build() {
  // The builder keeps views of the names, so they live as long as it does.
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> made;
    int edits = 0, checks = 0, memos = 0, images = 0;
    for (const TMotorField& field : MotorFields()) {
      const TControlKind kind = BoundKind(field.Entry);
      int& counter = kind == TControlKind::ckDBCheckBox ? checks
                     : kind == TControlKind::ckDBMemo   ? memos
                     : kind == TControlKind::ckDBImage  ? images
                                                        : edits;
      made.push_back(ControlName(field.Entry, ++counter));
    }
    for (int i = 0; i < 17; ++i)
      made.push_back(u"DBEdit" + tvl::db::IntToStr(++edits));
    return made;
  }();
  std::vector<TFormRow> rows;
  size_t n = 0;
  for (const TMotorField& field : MotorFields()) {
    const TControlKind kind = BoundKind(field.Entry);
    const int width = kind == TControlKind::ckDBMemo ? 420 : 200;
    rows.push_back({field.Page, u"", field.Caption, kind, names[n++], field.Field, width, u""});
  }
  for (bool stator : {true, false})
    for (const TCoilEdit& edit : kCoilEdits) {
      if (stator && edit.Field == u"ELTOL") continue;
      const std::u16string_view caption =
          !stator && edit.Field == u"HUZATM" ? std::u16string_view(u"Huzal átm.") : edit.Caption;
      rows.push_back({stator ? u"Állórész adatok" : u"Forgórész adatok", kCoilGroup, caption,
                      TControlKind::ckDBEdit, names[n++], edit.Field, 160, u""});
    }
  FBuilder->Build(rows);

  for (TControl* control : FBuilder->Controls()) {
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) edit->SetReadOnly(true);
    if (auto* memo = dynamic_cast<TDBMemo*>(control)) memo->SetReadOnly(true);
    if (auto* check = dynamic_cast<TDBCheckBox*>(control)) check->SetReadOnly(true);
    if (auto* image = dynamic_cast<TDBImage*>(control)) {
      image->SetReadOnly(true);
      FPhoto = image;
    }
    if (auto* memo = dynamic_cast<TDBMemo*>(control)) FRemarks = memo;
  }
  // The coil edits show the coil tables' current rows.
  const size_t motorRows = MotorFields().size();
  for (size_t i = motorRows; i < rows.size(); ++i) {
    const bool stator = i < motorRows + 8;
    auto& edit = FBuilder->Control<TDBEdit>(rows[i].Name);
    edit.SetDataSource(DataModule2()->dsr(stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek"));
    // Naming the field again binds it on the new source.
    edit.SetDataField(u"");
    edit.SetDataField(rows[i].Field);
  }
  BuildCoilGroup(true);
  BuildCoilGroup(false);
  BuildPhotoPage();
}

void TMotorPageSet::BuildCoilGroup(bool Stator) {
  // Beside the group of the coil edits, on the same page.
  const TControl* first = nullptr;
  for (TControl* control : FBuilder->Controls())
    if (auto* edit = dynamic_cast<TDBEdit*>(control);
        edit != nullptr && edit->DataField() == u"TEKMEGN" &&
        edit->DataSource() == DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek"))
      first = control;
  const TControl* box = first->Parent();
  TControl& page = *box->Parent();
  const int left = box->Left() + box->Width() + 12;
  auto& panel = page.Create<TPanel>(Stator ? u"Panel3" : u"Panel4");
  panel.SetBounds(left, box->Top(), 1200 - left, 330);
  auto& title = panel.Create<TLabel>(Stator ? u"Label77" : u"Label99");
  title.SetCaption(u"Tárolt tekercs adatok száma:");
  title.SetBounds(8, 10, 180, 18);
  TLabel*& count = Stator ? FLabel78 : FLabel100;
  count = &panel.Create<TLabel>(Stator ? u"Label78" : u"Label100");
  count->SetCaption(u"0");
  count->SetBounds(190, 10, 60, 18);
  tvl::db::TDataSource* source = DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek");
  auto& navigator = panel.Create<TDBNavigator>(Stator ? u"DBNavigator2" : u"DBNavigator3");
  navigator.SetBounds(260, 4, 120, 28);
  navigator.SetDataSource(source);
  using B = TNavigateBtn;
  navigator.SetVisibleButtons(TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast});
  navigator.SetHints(MotorNavigatorHints());
  auto& grid = panel.Create<TDBGrid>(Stator ? u"DBGrid1" : u"DBGrid2");
  grid.SetBounds(8, 38, panel.Width() - 16, 284);
  grid.SetReadOnly(true);
  grid.SetDataSource(source);
  for (const TCoilColumn& column : kCoilColumns)
    if (!Stator || column.Field != u"ELTOL") grid.AddColumn(column.Field, column.Title, 90);
}

void TMotorPageSet::BuildPhotoPage() {
  TControl& page = *FPhoto->Parent();
  struct TButtonRow {
    std::u16string_view Name, Caption, Hint;
  };
  const TButtonRow buttons[] = {
      {u"BitBtn11", u"Igazítás középre", u"Fotó igazítása a mező közepére !"},
      {u"BitBtn12", u"Kitöltés", u"Fotó kitöltése az egész mezőre !"},
  };
  int left = 8;
  TButton* made[2] = {};
  for (int i = 0; i < 2; ++i) {
    const TButtonRow& row = buttons[i];
    auto& button = page.Create<TBitBtn>(row.Name);
    button.SetCaption(row.Caption);
    button.SetHint(row.Hint);
    button.SetBounds(left, 8, 150, 28);
    left += 160;
    made[i] = &button;
  }
  made[0]->OnClick = [this](TComponent&) { FPhoto->SetCenter(!FPhoto->Center()); };
  made[1]->OnClick = [this](TComponent&) { FPhoto->SetStretch(!FPhoto->Stretch()); };
  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
}

}  // namespace tvl::app
