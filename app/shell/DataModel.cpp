/*
 * Holds the database layout as constant data and answers lookups on it. The field arrays and index
 * lists are tied together by the rows of kTables, which refer to them through spans, so tables
 * with the same layout share one array and the descriptions stay valid for the whole run. The
 * kinds of a table's fields and its index list decide which files it has, and DataFileNames
 * gathers and orders those of all tables. Masks, list positions and labels serve the windows
 * through ValueForm, ShownFields and the label functions. Nothing here changes at run time, so the
 * functions can be called in any order.
 */
#include "app/shell/DataModel.h"

#include <algorithm>
#include <iterator>

namespace tvl::app {
namespace {

using enum TDataKind;
using Name = std::u16string_view;

// The motor and coil tables keep their text fields at 20 characters, though
// some motor windows admit 25. Elsewhere a text field is at least as wide as
// the input limit of every window that writes it and as every field whose
// values a window copies into it (names taken over from the address book,
// a supplier's address copied into an invoice). Registration numbers of
// inspections and maintenance take 30 characters, as their number-change
// dialogs admit, and the keys of results that number and a ten-character
// date. Lookup values go into motor fields of 20 characters; the
// operations, which only the items take, get 40.

// The data pages of a motor, as its windows name them.
constexpr Name kMotorGroups[] = {u"Általános adatok",
                                 u"Mechanikai adatok",
                                 u"Állórész adatok",
                                 u"Forgórész adatok",
                                 u"Villamos adatok",
                                 u"Egyéb adatok",
                                 u"Fotó"};

// Each row gives name, kind, width, label, mask, list position, page and long label, in that
// order. The rows stand in stored order, which is not the listing order: FESTES is stored after
// KIEGYENS (45) but listed as 37, between MOTHAZ (36) and EPAJZS (38). The positions 1 to 110 each
// occur once, so a field inserted into the listing means renumbering those behind it. SELEJT has
// no position and no page, so the windows do not list it. Page numbers count from 1 into
// kMotorGroups.
constexpr TFieldDesc kMotorFields[] = {
    {u"NYSZAM", dkText, 20, u"Nyilvántartási szám", u"", 1, 1},
    {u"GYART", dkText, 20, u"Gyártó", u"", 2, 1},
    {u"GYARSZ", dkText, 20, u"Gyári szám", u"", 3, 1},
    {u"TIPSZ", dkText, 20, u"Típus szám", u"", 4, 1},
    {u"SZALL", dkText, 20, u"Szállító", u"", 5, 1},
    {u"SZLASZ", dkText, 20, u"Számla szám", u"", 6, 1},
    {u"AR", dkFloat, 0, u"Ár", u"9999999", 7, 1},
    {u"TIP", dkText, 20, u"Típus", u"", 8, 1},
    {u"TFTIP", dkText, 20, u"Feszültség típus", u"", 9, 1},
    {u"FAZIS", dkSmallInt, 0, u"Fázis sz.", u"9", 10, 1, u"Fázis szám"},
    {u"FESZ", dkSmallInt, 0, u"Feszültség", u"9999", 11, 1},
    {u"FREKVENC", dkSmallInt, 0, u"Frekvencia", u"9999", 12, 1},
    {u"POLUS", dkSmallInt, 0, u"Pólus szám", u"99", 13, 1},
    {u"TELJKW", dkFloat, 0, u"Telj. [Kw]", u"99999,99", 14, 1, u"Teljesítmény [Kw]"},
    {u"TELJHP", dkFloat, 0, u"Telj. [Hp]", u"99999,99", 15, 1, u"Teljesítmény [Hp]"},
    {u"FORDSZ", dkFloat, 0, u"Fordulatszám", u"99999", 16, 1},
    {u"NEVLARAM", dkFloat, 0, u"Névl. áramf.", u"999,99", 17, 1, u"Névleges áramfelvétel"},
    {u"INDARAM", dkFloat, 0, u"Ind. áramf.", u"999,99", 18, 1, u"Indítási áramfelvétel"},
    {u"COSFI", dkFloat, 0, u"Véd. f.", u"9,99", 19, 1, u"Védelmi faktor"},
    {u"HATF", dkSmallInt, 0, u"Hatásfok", u"999", 20, 1},
    {u"NNYOMAT", dkFloat, 0, u"Névleges nyomaték", u"99999999,99", 21, 1},
    {u"INYOMAT", dkFloat, 0, u"Indítási nyomaték", u"99999999,99", 22, 1},
    {u"J", dkFloat, 0, u"J", u"9,99999", 23, 1},
    {u"TENGD", dkFloat, 0, u"Teng. átmérő", u"9999", 24, 1, u"Tengely átmérő"},
    {u"TENGM", dkFloat, 0, u"Teng. magass.", u"99999", 25, 1, u"Tengely magasság"},
    {u"KTIP", dkText, 20, u"Kondenzátor típus", u"", 26, 1},
    {u"KERT", dkSmallInt, 0, u"Kondenz. érték", u"999", 27, 1, u"Kondenzátor érték"},
    {u"SZIGOSZT", dkText, 20, u"Szigetelési osztály", u"", 28, 1},
    {u"VEDBES", dkText, 20, u"Védelm-i besorolás", u"", 29, 1, u"Védelmi besorolás"},
    {u"TOMEG", dkFloat, 0, u"Tömeg", u"99999999", 30, 1},
    {u"ALTEA", dkText, 20, u"Egyéb - A", u"", 31, 1},
    {u"ALTEB", dkText, 20, u"Egyéb - B", u"", 32, 1},
    {u"ALTEC", dkText, 20, u"Egyéb - C", u"", 33, 1},
    {u"ALTED", dkText, 20, u"Egyéb - D", u"", 34, 1},
    {u"EPFORMA", dkText, 20, u"Építési forma", u"", 35, 2},
    {u"MOTHAZ", dkText, 20, u"Motor ház", u"", 36, 2},
    {u"EPAJZS", dkText, 20, u"Első pajzs", u"", 38, 2},
    {u"HPAJZS", dkText, 20, u"Hátsó pajzs", u"", 39, 2},
    {u"VENTIL", dkText, 20, u"Ventillátor", u"", 40, 2},
    {u"VENTFED", dkText, 20, u"Ventillátor fedél", u"", 41, 2},
    {u"KAPDOB", dkText, 20, u"Kapocsdoboz", u"", 42, 2},
    {u"KAPDOBH", dkText, 20, u"Kapocsdoboz helyzete", u"", 43, 2},
    {u"KAPDOBTSZ", dkText, 20, u"Kapocsdoboz tömszelence", u"", 44, 2},
    {u"KIEGYENS", dkText, 20, u"Kiegyensúlyozás", u"", 45, 2},
    {u"FESTES", dkText, 20, u"Festés", u"", 37, 2},
    {u"MOTROGZ", dkText, 20, u"Motor rögzítés", u"", 46, 2},
    {u"MOTTALPPP", dkText, 20, u"Motor talp / perem", u"", 47, 2},
    {u"ECSAP", dkText, 20, u"Első csapágy", u"", 48, 2},
    {u"HCSAP", dkText, 20, u"Hátsó csapágy", u"", 49, 2},
    {u"ESZIM", dkText, 20, u"Első szimering", u"", 50, 2},
    {u"HSZIM", dkText, 20, u"Hátsó szimering", u"", 51, 2},
    {u"ETGYUR", dkText, 20, u"Első tömítőgyűrű", u"", 52, 2},
    {u"HTGYUR", dkText, 20, u"Hátsó tömítőgyűrű", u"", 53, 2},
    {u"MECHEA", dkText, 20, u"Egyéb - A", u"", 54, 2},
    {u"MECHEB", dkText, 20, u"Egyéb - B", u"", 55, 2},
    {u"MECHEC", dkText, 20, u"Egyéb - C", u"", 56, 2},
    {u"MECHED", dkText, 20, u"Egyéb - D", u"", 57, 2},
    {u"ALLANYAG", dkText, 20, u"Anyag", u"", 58, 3},
    {u"ALLVASM", dkText, 20, u"Vasmag", u"", 59, 3},
    {u"LEMCSH", dkFloat, 0, u"Lemezcsomag hossz", u"999,99", 60, 3},
    {u"HORONYSZ", dkSmallInt, 0, u"Horonyszám", u"999", 61, 3},
    {u"ATEKRENDSZ", dkText, 20, u"Tekercselési rendszer", u"", 62, 3},
    {u"ALLEA", dkText, 20, u"Egyéb - A", u"", 63, 3},
    {u"ALLEB", dkText, 20, u"Egyéb - B", u"", 64, 3},
    {u"ALLEC", dkText, 20, u"Egyéb - C", u"", 65, 3},
    {u"ALLED", dkText, 20, u"Egyéb - D", u"", 66, 3},
    {u"TANYAG", dkText, 20, u"Tengely anyaga", u"", 68, 4},
    {u"THOSSZ", dkFloat, 0, u"Tengely hossz", u"999,99", 69, 4},
    {u"FTIP", dkText, 20, u"Típus", u"", 67, 4},
    {u"FKOMM", dkText, 20, u"Kollektor", u"", 70, 4},
    {u"FCSUSZGY", dkText, 20, u"Csúszógyűrű", u"", 71, 4},
    {u"FSZENK", dkText, 20, u"Szénkefe", u"", 72, 4},
    {u"FTEKRENDSZ", dkText, 20, u"Tekercselési rendszer", u"", 73, 4},
    {u"FORGREA", dkText, 20, u"Egyéb - A", u"", 74, 4},
    {u"FORGREB", dkText, 20, u"Egyéb - B", u"", 75, 4},
    {u"FORGREC", dkText, 20, u"Egyéb - C", u"", 76, 4},
    {u"FORGRED", dkText, 20, u"Egyéb - D", u"", 77, 4},
    {u"VAKDKSZ", dkSmallInt, 0, u"Kapocsd. kiv.-ek sz.", u"99", 78, 5},
    {u"VAKDBEKM", dkText, 20, u"Kapocsdoboz bekötési mód", u"", 79, 5},
    {u"BEKKTIP", dkText, 20, u"Bekötő kábel típusa", u"", 80, 5},
    {u"BEKKAZ", dkText, 20, u"Bekötő kábel azonosítója", u"", 81, 5},
    {u"INDMOD", dkText, 20, u"Indítási mód", u"", 82, 5},
    {u"TERMVED", dkText, 20, u"Termikus védelem", u"", 83, 5},
    {u"BIZTOSIT", dkText, 20, u"Biztosítók", u"", 84, 5},
    {u"SZABTIP", dkText, 20, u"Szabályzó egység típusa", u"", 85, 5},
    {u"SZABEGYS", dkText, 20, u"Szabályzó egység", u"", 86, 5},
    {u"VILLEA", dkText, 20, u"Egyéb - A", u"", 87, 5},
    {u"VILLEB", dkText, 20, u"Egyéb - B", u"", 88, 5},
    {u"VILLEC", dkText, 20, u"Egyéb - C", u"", 89, 5},
    {u"VILLED", dkText, 20, u"Egyéb - D", u"", 90, 5},
    {u"FHGYE", dkText, 20, u"Felsz.-i hely - Gyáregység", u"", 91, 6},
    {u"FHUZEM", dkText, 20, u"Felsz.-i hely - Üzem", u"", 92, 6},
    {u"FHBEREND", dkText, 20, u"Felsz.-i hely - Berendezés", u"", 93, 6},
    {u"UTBEV", dkText, 20, u"Utolsó bevizsgálás", u"9999.99.99", 94, 6},
    {u"TERVKBEV", dkText, 20, u"Terv. követk. bevizsgálás", u"9999.99.99", 95, 6},
    {u"UTKARB", dkText, 20, u"Utolsó karbantartás", u"9999.99.99", 96, 6},
    {u"TERVKKARB", dkText, 20, u"Terv. követk. karbantartás", u"9999.99.99", 97, 6},
    {u"UZEMEL", dkBoolean, 0, u"Üzemel", u"", 98, 6},
    {u"RAKTTH", dkText, 20, u"Raktári tárhely", u"", 99, 6},
    {u"RAKTBAN", dkBoolean, 0, u"Raktárban", u"", 100, 6},
    {u"FOTO", dkBlob, 0, u"", u"", 110, 7},
    {u"MEGJ", dkMemo, 0, u"Megjegyzések", u"", 109, 6},
    {u"ALLAP", dkText, 20, u"Állapot", u"", 101, 6},
    {u"HIBAS", dkBoolean, 0, u"Hibás", u"", 102, 6},
    {u"EEA", dkText, 20, u"Egyéb - A", u"", 103, 6},
    {u"EEB", dkText, 20, u"Egyéb - B", u"", 104, 6},
    {u"EEC", dkText, 20, u"Egyéb - C", u"", 105, 6},
    {u"EED", dkText, 20, u"Egyéb - D", u"", 106, 6},
    {u"TARDAT", dkText, 20, u"Tárolás dátuma", u"9999.99.99", 107, 6},
    {u"FELVEV", dkText, 20, u"Felvevő", u"", 108, 6},
    {u"SELEJT", dkBoolean, 0, u""},
};

// The coil fields the windows list: all but the motor's number. A stator
// coil has those of a rotor coil but the offset ELTOL, the last.
constexpr TFieldDesc kRotorCoilFields[] = {
    {u"NYSZAM", dkText, 20, u""},
    {u"TEKMEGN", dkText, 20, u"Megnevezés", u"", 1},
    {u"MENETSZ", dkSmallInt, 0, u"Menetszám", u"9999", 2},
    {u"HUZTIP", dkText, 20, u"Huzal típus", u"", 3},
    {u"HUZATM", dkFloat, 0, u"Huzal átmérő", u"99,99", 4},
    {u"KOTES", dkText, 20, u"Kötés", u"", 5},
    {u"TEKSZ", dkSmallInt, 0, u"Tek.-ek sz.", u"999", 6},
    {u"TEKLSZ", dkSmallInt, 0, u"Tek. lábak sz.", u"999", 7},
    {u"LEPESK", dkSmallInt, 0, u"Lépésköz", u"999", 8},
    {u"ELTOL", dkInteger, 0, u"Eltolás", u"999", 9},
};
// A view of the first nine of the ten rotor coil rows, not a copy. It cuts off whatever stands
// last, so a field appended after ELTOL would bring ELTOL into the stator tables; a field meant
// for both kinds of coil has to go before it.
constexpr std::span<const TFieldDesc> kStatorCoilFields =
    std::span(kRotorCoilFields).first(std::size(kRotorCoilFields) - 1);

// This and the next seven arrays describe lookup tables of one text field. The width of 20 matches
// the motor field that takes the value, so a chosen entry fits without being cut; widening one
// side alone would break that.
constexpr TFieldDesc kMotorTypeFields[] = {{u"TIP", dkText, 20, u""}};
constexpr TFieldDesc kFormFields[] = {{u"EPFORMA", dkText, 20, u""}};
constexpr TFieldDesc kHousingFields[] = {{u"MOTHAZ", dkText, 20, u""}};
constexpr TFieldDesc kRotorTypeFields[] = {{u"FTIP", dkText, 20, u""}};
constexpr TFieldDesc kRotorWindingFields[] = {{u"FTEKRENDSZ", dkText, 20, u""}};
constexpr TFieldDesc kStatorWindingFields[] = {{u"ATEKRENDSZ", dkText, 20, u""}};
// The field is called TIP as in the motor type table, so both tables can share kTipIndexes, while
// the motor stores the value under KTIP.
constexpr TFieldDesc kCapacitorTypeFields[] = {{u"TIP", dkText, 20, u""}};
constexpr TFieldDesc kStartingFields[] = {{u"INDMOD", dkText, 20, u""}};
// Serves both T_Karbmuv and T_Vizsgmuv. Its 40 characters equal the width of MUVELET in the item
// and work tables of inspections and maintenance, so the five arrays have to be widened together.
constexpr TFieldDesc kOperationFields[] = {{u"MUVELET", dkText, 40, u""}};

// None of these rows has a list position, so ShownFields returns an empty list for this table.
// LEIR is a memo, which gives both T_Gyarto and T_Gyarto_tmp a memo file of their own.
constexpr TFieldDesc kManufacturerFields[] = {
    {u"GYART", dkText, 40, u"Gyártó"}, {u"ORSZ", dkText, 20, u"Ország"},
    {u"CIM", dkText, 50, u"Cím"},      {u"TEL", dkText, 18, u"Telefon"},
    {u"FAX", dkText, 18, u"Fax"},      {u"UINT", dkText, 25, u"Ügyintéző"},
    {u"EMAIL", dkText, 30, u"E-mail"}, {u"WWW", dkText, 40, u"Internet"},
    {u"LEIR", dkMemo, 0, u"Leírás"},
};

// The first seven fields, SZALL to HAZSZ, recur in kInvoiceFields with the same names and widths,
// because an invoice keeps its own copy of them. Change a width in both arrays or a copied value
// may no longer fit.
constexpr TFieldDesc kSupplierFields[] = {
    {u"SZALL", dkText, 40, u"Szállító"},
    {u"ADOSZ", dkText, 13, u"Adószám"},
    {u"BANKSZLA", dkText, 26, u"Bankszámla szám"},
    {u"IRSZ", dkText, 4, u"Ir. szám"},
    {u"TELEP", dkText, 40, u"Település"},
    {u"UTCA", dkText, 25, u"Utca"},
    {u"HAZSZ", dkText, 10, u"Ház szám"},
    {u"TEL", dkText, 15, u"Telefon"},
    {u"FAX", dkText, 15, u"Fax"},
    {u"EMAIL", dkText, 30, u"E-mail"},
    {u"INTERNET", dkText, 40, u"Internet cím"},
};

// The copied supplier fields carry no label of their own here. The three dates are text of ten
// characters, enough for the form 9999.99.99, and the sums are 32-bit whole numbers, so they hold
// no fractions and end at 2147483647.
constexpr TFieldDesc kInvoiceFields[] = {
    {u"SZALL", dkText, 40, u"Szállító"},
    {u"ADOSZ", dkText, 13, u""},
    {u"BANKSZLA", dkText, 26, u""},
    {u"IRSZ", dkText, 4, u""},
    {u"TELEP", dkText, 40, u""},
    {u"UTCA", dkText, 25, u""},
    {u"HAZSZ", dkText, 10, u""},
    {u"SZLASZ", dkText, 20, u"Számla szám"},
    {u"SZLAKELET", dkText, 10, u"Számla kelte"},
    {u"TKELET", dkText, 10, u"Teljesítés kelte"},
    {u"FIZHI", dkText, 10, u"Fizetési határidő"},
    {u"FIZMOD", dkText, 20, u"Fizetési mód"},
    {u"RENDSZAM", dkText, 20, u"Rendelés szám"},
    {u"SZLEVSZ", dkText, 20, u"Szállítólevél szám"},
    {u"KERESKAZ", dkText, 15, u"Kereskedő azonosító"},
    {u"SUMNETT", dkInteger, 0, u"Nettó összesen"},
    {u"SUMAFA", dkInteger, 0, u"ÁFA összesen"},
    {u"SUMBR", dkInteger, 0, u"Bruttó összesen"},
};

// SZALL and SZLASZ repeat the invoice's fields at the same widths, and TETSZ numbers the item. No
// master link is set for this table in kTables, so it is not narrowed to the current invoice by
// the model; code that wants one invoice's items has to select them itself.
constexpr TFieldDesc kInvoiceItemFields[] = {
    {u"SZALL", dkText, 40, u""},
    {u"SZLASZ", dkText, 20, u""},
    {u"TETSZ", dkInteger, 0, u"Tétel szám"},
    {u"CIKKSZ", dkText, 15, u"Cikkszám"},
    {u"MEGNEV", dkText, 40, u"Megnevezés"},
    {u"MENNY", dkInteger, 0, u"Mennyiség"},
    {u"EGYSAR", dkInteger, 0, u"Egység ár"},
    {u"NETTAR", dkInteger, 0, u"Nettó ár"},
    {u"AFASZ", dkInteger, 0, u"ÁFA %"},
    {u"AFA", dkInteger, 0, u"ÁFA"},
    {u"BRAR", dkInteger, 0, u"Bruttó ár"},
    {u"MEGJ", dkText, 20, u"Megjegyzés"},
};

// The first three fields repeat those that name an invoice item, and TMOTOR has the 20 characters
// of the motor's NYSZAM. Like the invoice items, this table has no master link.
constexpr TFieldDesc kItemMotorFields[] = {
    {u"SZALL", dkText, 40, u""},
    {u"SZLASZ", dkText, 20, u""},
    {u"TETSZ", dkInteger, 0, u""},
    {u"TMOTOR", dkText, 20, u"Társított motor"},
};

// NYSZPVD is the joined key: up to 30 characters of NYSZAM and 10 of VDAT make its 40. The items
// are linked through it rather than through NYSZAM, since one number can have inspections on
// several dates.
constexpr TFieldDesc kInspectionFields[] = {
    {u"NYSZAM", dkText, 30, u"Nyilvántartási szám"},
    {u"VDAT", dkText, 10, u"Vizsgálat dátuma"},
    {u"NYSZPVD", dkText, 40, u""},
    {u"TTSZ", dkInteger, 0, u"Tételek sz."},
    {u"TERV", dkBoolean, 0, u"Tervezett vizsgálat"},
    {u"EREDM", dkText, 30, u"Eredmény"},
    {u"OSZT", dkText, 1, u"Osztályzat"},
    {u"KARBSZ", dkBoolean, 0, u"Karbantartás szükséges"},
    {u"MEGJ", dkMemo, 0, u"Megjegyzés"},
};

// NYSZPVD must keep the name and width it has in kInspectionFields, because the master link of
// Bevizsg_tet compares the two. NYSZAM and VDAT are repeated as well, which lets both tables use
// kInspectionIndexes.
constexpr TFieldDesc kInspectionItemFields[] = {
    {u"NYSZAM", dkText, 30, u""},
    {u"VDAT", dkText, 10, u""},
    {u"NYSZPVD", dkText, 40, u""},
    {u"TETSZ", dkInteger, 0, u""},
    {u"MUVELET", dkText, 40, u"Vizsgálati művelet"},
    {u"MUVEREDM", dkText, 25, u"Művelet eredménye"},
    {u"OSZT", dkText, 1, u"Osztályzat"},
};

// The items of an inspection being recorded, tagged in AZ. The print of an
// inspection copies its items here too, named by NYSZAM and VDAT, which the
// work rows leave empty.
constexpr TFieldDesc kInspectionWorkFields[] = {
    {u"AZ", dkInteger, 0, u""},     {u"TETSZ", dkInteger, 0, u""}, {u"MUVELET", dkText, 40, u""},
    {u"MUVEREDM", dkText, 25, u""}, {u"OSZT", dkText, 1, u""},     {u"NYSZAM", dkText, 30, u""},
    {u"VDAT", dkText, 10, u""},
};

// Built like the inspection table, with KDAT as the date and NYSZPKD as the joined key of 30 plus
// 10 characters. It has no OSZT field, and neither have its items.
constexpr TFieldDesc kMaintenanceFields[] = {
    {u"NYSZAM", dkText, 30, u""},
    {u"KDAT", dkText, 10, u"Karbantartás dátuma"},
    {u"NYSZPKD", dkText, 40, u""},
    {u"TTSZ", dkInteger, 0, u"Tételek sz."},
    {u"TERV", dkBoolean, 0, u"Tervezett karbantartás"},
    {u"EREDM", dkText, 30, u"Eredmény"},
    {u"MEGJ", dkMemo, 0, u"Megjegyzés"},
};

// NYSZPKD links each item to its row in Karbant and must match the field of that name there in
// width.
constexpr TFieldDesc kMaintenanceItemFields[] = {
    {u"NYSZAM", dkText, 30, u""},
    {u"KDAT", dkText, 10, u""},
    {u"NYSZPKD", dkText, 40, u""},
    {u"TETSZ", dkInteger, 0, u""},
    {u"MUVELET", dkText, 40, u"Karbantartási művelet"},
    {u"MUVEREDM", dkText, 25, u"Művelet eredménye"},
};

// As kInspectionWorkFields, for maintenance.
constexpr TFieldDesc kMaintenanceWorkFields[] = {
    {u"AZ", dkInteger, 0, u""},     {u"TETSZ", dkInteger, 0, u""}, {u"MUVELET", dkText, 40, u""},
    {u"MUVEREDM", dkText, 25, u""}, {u"NYSZAM", dkText, 30, u""},  {u"KDAT", dkText, 10, u""},
};

// The default index is on SDAT, a text date. Text sorts character by character, so dates come out
// in time order only when written year first with two-digit months and days: 2001.02.10 sorts
// before 2001.10.02.
constexpr TFieldDesc kScrapLogFields[] = {
    {u"SDAT", dkText, 10, u"Selejtezés dátuma"},
    {u"FELTA", dkText, 20, u"Feltétel-1"},
    {u"FELTB", dkText, 20, u"Feltétel-2"},
    {u"FELTC", dkText, 20, u"Feltétel-3"},
    {u"DB", dkInteger, 0, u"Selejtezve"},
    {u"AR", dkInteger, 0, u"Ár"},
    {u"EXPALL", dkText, 255, u"Export állomány"},  // a path
    {u"EGYEDI", dkBoolean, 0, u"Egyedi selejtezés"},
};

// NEV, IRSZ, TELEP, UTCA and HAZSZ are as wide as the matching supplier fields (40, 4, 40, 25 and
// 10), so an entry taken over from here fits there.
constexpr TFieldDesc kAddressFields[] = {
    {u"NEV", dkText, 40, u"Név"},      {u"TIP", dkText, 15, u"Típus"},
    {u"IRSZ", dkText, 4, u"Ir. szám"}, {u"TELEP", dkText, 40, u"Település"},
    {u"UTCA", dkText, 25, u"Utca"},    {u"HAZSZ", dkText, 10, u"Ház szám"},
    {u"TEL", dkText, 15, u"Telefon"},  {u"FAX", dkText, 15, u"Fax"},
    {u"EMAIL", dkText, 30, u"E-mail"}, {u"WWW", dkText, 40, u"Internet"},
};

// TELK goes into a telephone box of 15 characters as "(" TELK ") - ".
constexpr TFieldDesc kPostalCodeFields[] = {
    {u"IRSZ", dkText, 4, u"Ir. szám"},
    {u"TELEP", dkText, 40, u"Település"},
    {u"TELK", dkText, 10, u"Tel. körz."},
};

// SZOV: two ten-character dates joined by " - " at the longest.
constexpr TFieldDesc kStatisticsFields[] = {
    {u"SZUR", dkInteger, 0, u""}, {u"SZOV", dkText, 23, u""}, {u"TAR", dkInteger, 0, u""},
    {u"BAR", dkInteger, 0, u""},  {u"AR", dkInteger, 0, u""}, {u"ERT", dkInteger, 0, u""},
};

// One row stands for one work tag in use. TDataModule2 registers a tag by posting a row and
// releases it by deleting the rows with that number, and it finds them by reading the whole table,
// so no index is needed.
constexpr TFieldDesc kWorkTagFields[] = {{u"AZ", dkInteger, 0, u""}};

// An index is named after its key field, so every name in these lists must be a field of each
// table that uses the list. Names are kept ascending by character code, the order in which
// TableFileNames gives the index files. Adding one adds a file to every table sharing the list.
constexpr Name kMotorIndexes[] = {u"GYARSZ", u"NYSZAM", u"RAKTTH", u"TIPSZ"};
// Used for stator and rotor coils alike; NYSZAM is also the field through which both are linked to
// Motor.
constexpr Name kCoilIndexes[] = {u"NYSZAM", u"TEKMEGN"};
constexpr Name kTipIndexes[] = {u"TIP"};
constexpr Name kFormIndexes[] = {u"EPFORMA"};
constexpr Name kHousingIndexes[] = {u"MOTHAZ"};
constexpr Name kRotorTypeIndexes[] = {u"FTIP"};
constexpr Name kRotorWindingIndexes[] = {u"FTEKRENDSZ"};
constexpr Name kStatorWindingIndexes[] = {u"ATEKRENDSZ"};
constexpr Name kStartingIndexes[] = {u"INDMOD"};
constexpr Name kOperationIndexes[] = {u"MUVELET"};
constexpr Name kManufacturerIndexes[] = {u"GYART"};
constexpr Name kSupplierIndexes[] = {u"SZALL"};
constexpr Name kInvoiceIndexes[] = {u"RENDSZAM", u"SZALL", u"SZLASZ", u"SZLEVSZ"};
constexpr Name kInvoiceItemIndexes[] = {u"CIKKSZ", u"MEGNEV", u"SZALL", u"SZLASZ", u"TETSZ"};
constexpr Name kItemMotorIndexes[] = {u"SZLASZ", u"TETSZ", u"TMOTOR"};
// Shared by Bevizsg and Bevizsg_tet, which both have all three fields. NYSZPVD has to stay, as it
// is the default index of the items and the field of their master link.
constexpr Name kInspectionIndexes[] = {u"NYSZAM", u"NYSZPVD", u"VDAT"};
// Shared by Karbant and Karbant_tet. Unlike the inspection list it has no index on the date.
constexpr Name kMaintenanceIndexes[] = {u"NYSZAM", u"NYSZPKD"};
constexpr Name kScrapLogIndexes[] = {u"SDAT"};
constexpr Name kAddressIndexes[] = {u"NEV"};
constexpr Name kPostalCodeIndexes[] = {u"IRSZ", u"TELEP"};
constexpr Name kStatisticsIndexes[] = {u"SZOV"};
// An empty span, for the work tables without index files. Their default index must then be empty
// too, as there is nothing it could name.
constexpr std::span<const Name> kNone;

// Each row gives name, fields, indexes, default index, master table, master field and page names.
// The order is also the opening order, and the data module destroys its tables in reverse, so a
// master must stand above its details. For a detail, the default index is the master field itself,
// as with Bevizsg_tet and NYSZPVD. A default index must be in the table's index list. Most work
// tables reuse the fields of the table they serve, so a change to those fields reaches both.
constexpr TTableDesc kTables[] = {
    {u"AZ_tmp", kWorkTagFields, kNone, u"", u"", u""},
    {u"T_Atekrendsz", kStatorWindingFields, kStatorWindingIndexes, u"ATEKRENDSZ", u"", u""},
    {u"T_Epforma", kFormFields, kFormIndexes, u"EPFORMA", u"", u""},
    {u"T_Ftekrendsz", kRotorWindingFields, kRotorWindingIndexes, u"FTEKRENDSZ", u"", u""},
    {u"T_Ftip", kRotorTypeFields, kRotorTypeIndexes, u"FTIP", u"", u""},
    {u"T_Gyarto", kManufacturerFields, kManufacturerIndexes, u"GYART", u"", u""},
    {u"T_Gyarto_tmp", kManufacturerFields, kNone, u"", u"", u""},
    {u"T_Indmod", kStartingFields, kStartingIndexes, u"INDMOD", u"", u""},
    {u"T_Karbmuv", kOperationFields, kOperationIndexes, u"MUVELET", u"", u""},
    {u"T_Ktip", kCapacitorTypeFields, kTipIndexes, u"TIP", u"", u""},
    {u"T_Mothaz", kHousingFields, kHousingIndexes, u"MOTHAZ", u"", u""},
    {u"T_Mtip", kMotorTypeFields, kTipIndexes, u"TIP", u"", u""},
    {u"T_Vizsgmuv", kOperationFields, kOperationIndexes, u"MUVELET", u"", u""},
    {u"Bevizsg", kInspectionFields, kInspectionIndexes, u"NYSZAM", u"", u""},
    {u"Bevizsg_tet", kInspectionItemFields, kInspectionIndexes, u"NYSZPVD", u"Bevizsg", u"NYSZPVD"},
    {u"Bevizsg_tet_tmp", kInspectionWorkFields, kNone, u"", u"", u""},
    {u"Bevizsg_tmp", kInspectionFields, kNone, u"", u"", u""},
    {u"Karbant", kMaintenanceFields, kMaintenanceIndexes, u"NYSZAM", u"", u""},
    {u"Karbant_tet", kMaintenanceItemFields, kMaintenanceIndexes, u"NYSZPKD", u"Karbant",
     u"NYSZPKD"},
    {u"Karbant_tet_tmp", kMaintenanceWorkFields, kNone, u"", u"", u""},
    {u"Karbant_tmp", kMaintenanceFields, kNone, u"", u"", u""},
    {u"Motor", kMotorFields, kMotorIndexes, u"NYSZAM", u"", u"", kMotorGroups},
    {u"Motor_Allr_tek", kStatorCoilFields, kCoilIndexes, u"NYSZAM", u"Motor", u"NYSZAM"},
    {u"Motor_Allr_tek_tmp", kStatorCoilFields, kNone, u"", u"", u""},
    {u"Motor_Fr_Tek", kRotorCoilFields, kCoilIndexes, u"NYSZAM", u"Motor", u"NYSZAM"},
    {u"Motor_Fr_Tek_tmp", kRotorCoilFields, kNone, u"", u"", u""},
    {u"Motor_tmp", kMotorFields, kNone, u"", u"", u"", kMotorGroups},
    {u"Cimtar", kAddressFields, kAddressIndexes, u"NEV", u"", u""},
    {u"Cimtar_Tmp", kAddressFields, kNone, u"", u"", u""},
    {u"Irsz", kPostalCodeFields, kPostalCodeIndexes, u"IRSZ", u"", u""},
    {u"S_naplo", kScrapLogFields, kScrapLogIndexes, u"SDAT", u"", u""},
    {u"Stat_tmp", kStatisticsFields, kStatisticsIndexes, u"SZOV", u"", u""},
    {u"Szall_tmp", kSupplierFields, kNone, u"", u"", u""},
    {u"Szall", kSupplierFields, kSupplierIndexes, u"SZALL", u"", u""},
    {u"Szamla", kInvoiceFields, kInvoiceIndexes, u"SZLASZ", u"", u""},
    {u"Szamla_Tet", kInvoiceItemFields, kInvoiceItemIndexes, u"SZLASZ", u"", u""},
    {u"Szamla_Tet_Mtars", kItemMotorFields, kItemMotorIndexes, u"TETSZ", u"", u""},
    {u"Szamla_Tet_Mtars_tmp", kItemMotorFields, kNone, u"", u"", u""},
    {u"Szamla_Tet_Tmp", kInvoiceItemFields, kNone, u"", u"", u""},
};
// Stops the build when a row is added or lost by accident. It checks only the number; names, order
// and links are not covered. On a wanted change, also correct the counts of tables and files given
// in the header.
static_assert(std::size(kTables) == 39);

// Looks at the fields each time instead of at a stored flag, so the answer cannot drift from the
// field array.
bool HasKind(const TTableDesc& Table, TDataKind Kind) {
  return std::ranges::any_of(Table.Fields, [Kind](const TFieldDesc& F) { return F.Kind == Kind; });
}

// Table and field names are ASCII.
std::string Narrow(std::u16string_view Text) {
  // Turns each 16-bit unit into one char. That gives valid UTF-8 only for ASCII, so labels must
  // not pass through here: the á of a label would become the single byte E1.
  return {Text.begin(), Text.end()};
}

}  // namespace

// Decides whether the table has a .tdbm file. One memo field is enough, and further ones share the
// same file.
bool TTableDesc::HasMemo() const {
  return HasKind(*this, dkMemo);
}

// Decides whether the table has a .tdbb file. In this model that is so for Motor and Motor_tmp,
// through FOTO.
bool TTableDesc::HasBlob() const {
  return HasKind(*this, dkBlob);
}

// Pages count from 1 and the array from 0: page 7 of a motor reads Groups[6]. Testing for 0 first
// keeps the index from becoming -1. A table without page names gives an empty name for any number.
std::u16string_view TTableDesc::GroupName(uint8_t Group) const {
  return Group >= 1 && Group <= Groups.size() ? Groups[Group - 1] : std::u16string_view();
}

// The result points into the field array itself, so for the tables of this model it stays valid
// for the whole run and must not be freed.
const TFieldDesc* TTableDesc::FindField(std::u16string_view FieldName) const {
  for (const TFieldDesc& field : Fields)
    if (field.Name == FieldName) return &field;
  // An unknown name is no error here; the caller has to test the pointer before using it.
  return nullptr;
}

// The mask decides, not the storage kind: AR is a float, but its mask "9999999" makes it a whole
// number. A number field without a mask, such as SUMNETT, is treated as text.
TValueForm ValueForm(const TFieldDesc& Field) {
  if (Field.Kind == dkBoolean) return TValueForm::vfYesNo;
  // This test must come before the searches below. They find no foreign character in an empty mask
  // either, so every field without one would otherwise count as a whole number.
  if (Field.Format.empty()) return TValueForm::vfText;
  // Must precede the decimal test, which a mask of nines alone would pass as well. "9999" ends
  // here.
  if (Field.Format.find_first_not_of(u'9') == Name::npos) return TValueForm::vfWhole;
  // "99999,99" has a comma, so it fails the test above and passes this one. The dots in
  // "9999.99.99" fail both, which leaves a date as text.
  if (Field.Format.find_first_not_of(u"9,") == Name::npos) return TValueForm::vfDecimal;
  return TValueForm::vfText;
}

// Collects pointers, not copies, so the field array must outlive the result. For the rotor coils
// NYSZAM has position 0 and drops out, leaving nine fields.
std::vector<const TFieldDesc*> ShownFields(const TTableDesc& Table) {
  std::vector<const TFieldDesc*> shown;
  for (const TFieldDesc& field : Table.Fields)
    if (field.Shown > 0) shown.push_back(&field);
  // Sorts by the Shown number of the field each pointer refers to. This sort does not keep equal
  // elements in their former order, so two fields of one table with the same number could come out
  // either way round.
  std::ranges::sort(shown, {}, &TFieldDesc::Shown);
  return shown;
}

// The first entry for the field wins if Own names it twice. An entry with an empty label still
// counts and hides the model's label. The result refers to the text behind Own or Field, so that
// text must outlive it.
std::u16string_view LabelOf(const TFieldDesc& Field, std::span<const TFieldLabel> Own) {
  for (const TFieldLabel& own : Own)
    if (own.Field == Field.Name) return own.Label;
  return Field.Label;
}

std::u16string_view LongLabelOf(const TFieldDesc& Field, std::span<const TFieldLabel> Own) {
  const std::u16string_view label = LabelOf(Field, Own);
  // A label that differs from the model's can only have come from Own, and it is kept. Otherwise
  // the long form is taken where there is one: FAZIS gives "Fázis szám" instead of "Fázis sz.",
  // while GYART has none and keeps its label.
  return label == Field.Label && !Field.Long.empty() ? Field.Long : label;
}

std::span<const TTableDesc> DataModelTables() {
  return kTables;
}

// Compares exactly, so the mixed case in the table names matters: "Motor_Fr_Tek" is found and
// "Motor_Fr_tek" is not.
const TTableDesc* FindTable(std::u16string_view TableName) {
  for (const TTableDesc& table : kTables)
    if (table.Name == TableName) return &table;
  return nullptr;
}

// Motor, for example, yields seven names: Motor!GYARSZ.tdbi and three more index files, then
// Motor.tdbb, Motor.tdbm and Motor.tdbt. A work table without indexes, memo or blob yields just
// its .tdbt file.
std::vector<std::string> TableFileNames(const TTableDesc& Table) {
  const std::string base = Narrow(Table.Name);
  std::vector<std::string> names;
  for (Name index : Table.Indexes)
    names.push_back(base + "!" + Narrow(index) + ".tdbi");
  if (Table.HasBlob()) names.push_back(base + ".tdbb");
  if (Table.HasMemo()) names.push_back(base + ".tdbm");
  // Comes last and without a condition, since every table has this file. The whole list is
  // ascending by character code, because "!" sorts before "." and the endings follow as b, m, t.
  names.push_back(base + ".tdbt");
  return names;
}

std::vector<std::string> DataFileNames() {
  // Each inner list is a temporary that lives until its loop ends, so its strings can be moved out
  // instead of copied.
  std::vector<std::string> names;
  for (const TTableDesc& table : kTables)
    for (std::string& name : TableFileNames(table))
      names.push_back(std::move(name));
  // Sorting the whole list is needed because the order of kTables is not that of the file names:
  // Szall_tmp stands above Szall there, but "Szall.tdbt" sorts before "Szall_tmp.tdbt", as "."
  // comes before "_".
  std::ranges::sort(names);  // std::string compares unsigned character codes
  // The backup has always listed the work-tag table second.
  const auto tags = std::ranges::find(names, "AZ_tmp.tdbt");
  // After the sort AZ_tmp.tdbt stands first, ahead of Bevizsg!NYSZAM.tdbi; the block below swaps
  // these two in effect. Without such a name the list stays as sorted.
  if (tags != names.end()) {
    // The text has to be taken out before the erase, which destroys the element and makes the
    // iterator unusable.
    std::string moved = std::move(*tags);
    names.erase(tags);
    // The place is counted from a fresh begin(), as the old iterator is no longer valid. If the
    // moved name was the only one, the list is now empty and position 1 would lie past its end, so
    // it goes to 0.
    names.insert(names.begin() + (names.empty() ? 0 : 1), std::move(moved));
  }
  return names;
}

}  // namespace tvl::app
