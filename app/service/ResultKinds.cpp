/*
 * Describes the two kinds of result, inspection and maintenance, as constant records of table
 * names, field names, window classes and texts. The windows take all that differs between the
 * kinds from such a record, so one class can serve both. Two date tests for text typed by the
 * clerk complete it, the stricter building on the looser.
 */
#include "app/service/ResultKinds.h"

#include "platform/dataset/SysUtils.h"

namespace tvl::app::service {

// The record is built on the first call and lives until the program ends, so windows may keep a
// reference to it. Its values go by position, and as nearly all are strings, two in the wrong
// order would still compile.
const TResultKind& InspectionResults() {
  static const TResultKind kind{
      u"Bevizsg",
      u"Bevizsg_tet",
      u"Bevizsg_tet_tmp",
      u"T_Vizsgmuv",
      u"VDAT",
      u"NYSZPVD",
      u"UTBEV",
      true,
      u"Vizsgálat dátuma",
      u"Tervezett vizsgálat",
      u"Vizsgálati művelet",
      u"Vizsgálati tételek száma",
      u"Vizsgálati tétel rögzítése !",
      u"Vizsgálati tétel adatainak elvetése !",
      u"Vizsgálati tétel módosítása !",
      u"Vizsgálati tétel törlése !",
      u"Használja a jobb egérgombot|Vizsgálati tételek módosításához vagy törléséhez használja a "
      u"jobb egér gombot !",
      u"Vizsgálati tétel rögzítésénél a művelet megadása kötelező !!!",
      u"Nincsenek tárolt vizsgálati tétel adatok !!!",
      u"Biztosan törölhető a vizsgálati tétel ?",
      u"Üres a bevizsgálás adattábla !!!",
      u"TForm157",
      u" Bevizsgálási eredmények felvétele:",
      u"Nincs megadva, vagy hibás a vizsgálat dátuma !!!",
      u"Hibás a vizsgálat dátuma adat !!!",
      u"TForm159",
      u" Bevizsgálási eredmények módosítása:",
      u"TForm160",
      u"TForm161",
      u"Nincs megadva a vizsgálat dátuma !!!",
      u"Motor adatok módosítása:",
      u"Nincs megadva vagy hibás a vizsgálat dátuma !!!",
      u"Hibás a vizsgálat dátuma !!!",
      u"TForm162",
      u" Bevizsgálási eredmények törlése:",
  };
  return kind;
}

// Keeps the same order as the inspection record. A new member needs its value at the same place in
// both.
const TResultKind& MaintenanceResults() {
  static const TResultKind kind{
      u"Karbant",
      u"Karbant_tet",
      u"Karbant_tet_tmp",
      u"T_Karbmuv",
      u"KDAT",
      u"NYSZPKD",
      u"UTKARB",
      false,
      u"Karbantartás dátuma",
      u"Tervezett karbantartás",
      u"Karbantartási művelet",
      u"Karbantartási tételek száma",
      u"Karbantartási tétel rögzítése !",
      u"Karbantartási tétel adatainak elvetése !",
      u"Karbantartási tétel módosítása !",
      u"Karbantartási tétel törlése !",
      u"Használja a jobb egérgombot|Karbantartási tételek módosításához vagy törléséhez használja "
      u"a jobb egér gombot !",
      u"Karbantartási tétel rögzítésénél a művelet megadása kötelező !!!",
      u"Nincsenek tárolt karbantartási tétel adatok !!!",
      u"Biztosan törölhető a karbantartási tétel ?",
      u"Üres a karbantartás adattábla !!!",
      u"TForm119",
      u" Karbantartási eredmények felvétele:",
      u"Nincs megadva, vagy hibás a karbantartás dátuma !!!",
      u"Hibás a karbantartás dátuma adat !!!",
      u"TForm120",
      u" Karbantartási eredmények módosítása:",
      u"TForm121",
      u"TForm122",
      u"Nincs megadva a karbantartás dátuma !!!",
      u"Motor adatok keresése:",
      u"Nincs megadva vagy hibás a karbantartás dátuma !!!",
      u"Hibás a karbantartás dátuma !!!",
      u"TForm123",
      u" Karbantartási eredmények törlése:",
  };
  return kind;
}

// Looks at length and characters only: "2024.03.05" passes and so does a row of ten dots, but
// "2024.3.5" is too short.
bool DateCharsOnly(std::u16string_view Date) {
  if (Date.size() != 10) return false;
  for (char16_t c : Date)
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  return true;
}

bool IsDayOfCalendar(std::u16string_view Date) {
  // The character test comes first because it ensures ten characters, without which the positions
  // 4 and 7 might not exist. The dots there fix the order of the parts, so "05.03.2024" is
  // refused.
  if (!DateCharsOnly(Date) || Date[4] != u'.' || Date[7] != u'.') return false;
  tvl::db::TDateTime day = 0;
  // Only success matters; the converted day is dropped.
  return tvl::db::TryStrToDate(Date, day);
}

}  // namespace tvl::app::service
