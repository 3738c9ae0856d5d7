// The members of the category windows: the 13 set-up windows and the 13
// result windows they show.
#include <span>

#include "app/statistics/StatisticsForms.h"

namespace tvl::app::statistics {

namespace {

using R = TRangeKind;

// Texts shared by the date windows; a change here shows in all of them, for invoices, tests,
// maintenance and motors alike.
constexpr std::u16string_view kDateCaption = u" Dátumkategóriák megadása:";
constexpr std::u16string_view kDateHint =
    u"Megadott dátum kategóriák szerinti statisztika elkészítése !";
// The 1 after the first semicolon keeps the separators in the edit's text, and the blank after the
// second stands for places not filled in. An untouched box thus reads as dots and blanks and trims
// to ".  .", the four characters that Filled compares with. A different mask needs a different
// limit there.
constexpr std::u16string_view kDateMask = u"####.##.##;1; ";
constexpr std::u16string_view kDateNothing = u"Nincs megadva dátum kategória !!!";
// Shown when just one end of a row is filled. There are no open ranges: "everything up to a date"
// has to be entered with an explicit lower date.
constexpr std::u16string_view kDateOneEnd =
    u"A dátum kategória alsó és felső értékét is meg kell adni !!!";
constexpr std::u16string_view kDateGreater =
    u"A dátum kategória alsó értéke nem lehet nagyobb mint a felső érték !!!";

constexpr std::u16string_view kAmountCaption = u" Összegkategóriák megadása:";
constexpr std::u16string_view kAmountHint =
    u"Megadott összegkategóriák szerinti statisztika elkészítése !";
// Up to nine digits, none of them required. The largest entry, 999999999, still fits the 32-bit
// integer that IntOf converts to.
constexpr std::u16string_view kAmountMask = u"999999999;1; ";
constexpr std::u16string_view kAmountNothing = u"Nincs megadva összeg kategória !!!";
constexpr std::u16string_view kAmountOneEnd =
    u"Az összeg kategória alsó és felso értékét is meg kell adni !!!";
constexpr std::u16string_view kAmountGreater =
    u"Az összeg kategória alsó értéke nem lehet nagyobb mint a felso érték !!!";

// One row makes one set-up window. The values are positional: window, result window, caption,
// hint, kind, mask, table, field, name of the count column, then the messages for nothing given,
// one end missing, lower above upper and a wrong character. Kind and mask belong together, because
// Filled, Greater and SetParam interpret the masked text by kind. The result window must have a
// row of its own in kResults.
constexpr TCategoryDesc kSetups[] = {
    {u"TForm181", u"TForm182", kDateCaption, kDateHint, R::Date, kDateMask, u"Szamla", u"SZLAKELET",
     u"CSZLAKELET", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm184", u"TForm185", kDateCaption, kDateHint, R::Date, kDateMask, u"Szamla", u"TKELET",
     u"CTKELET", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm186", u"TForm187", kDateCaption, kDateHint, R::Date, kDateMask, u"Szamla", u"FIZHI",
     u"CFIZHI", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm188", u"TForm189", kAmountCaption, kAmountHint, R::Amount, kAmountMask, u"Szamla",
     u"SUMNETT", u"CSNETT", kAmountNothing, kAmountOneEnd, kAmountGreater, u""},
    {u"TForm190", u"TForm191", kAmountCaption, kAmountHint, R::Amount, kAmountMask, u"Szamla",
     u"SUMAFA", u"CSAFA", kAmountNothing, kAmountOneEnd, kAmountGreater, u""},
    {u"TForm192", u"TForm193", kAmountCaption, kAmountHint, R::Amount, kAmountMask, u"Szamla",
     u"SUMBR", u"CSBR", kAmountNothing, kAmountOneEnd, kAmountGreater, u""},
    {u"TForm201", u"TForm202", kDateCaption, kDateHint, R::Date, kDateMask, u"Bevizsg", u"VDAT",
     u"CVDAT", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm205", u"TForm206", kDateCaption, kDateHint, R::Date, kDateMask, u"Karbant", u"KDAT",
     u"CKDAT", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm245", u"TForm246", kDateCaption, kDateHint, R::Date, kDateMask, u"Motor", u"UTBEV",
     u"CUTBEV", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm248", u"TForm249", kDateCaption, kDateHint, R::Date, kDateMask, u"Motor", u"UTKARB",
     u"CUTKARB", kDateNothing, kDateOneEnd, kDateGreater, u""},
    {u"TForm250", u"TForm251", u" Árkategóriák megadása:",
     u"Megadott árkategóriák szerinti statisztika elkészítése !", R::Price, u"#######;1; ",
     u"Motor", u"AR", u"CAR", u"Nincs megadva ár kategória !!!",
     u"Az árkategória alsó és felső értékét is meg kell adni !!!",
     u"Az árkategória alsó értéke nem lehet nagyobb mint a felső érték !!!",
     u"Hibás árkategória adat (csak numerikus karakterek lehetnek) !!!"},
    {u"TForm252", u"TForm253", u" Teljesítmény kategóriák megadása:",
     u"Megadott teljesítmény kategóriák szerinti statisztika elkészítése !", R::Decimal,
     u"#####,##;1; ", u"Motor", u"TELJKW", u"CTELJKW", u"Nincs megadva teljesítmény kategória !!!",
     u"A teljesítmény kategória alsó és felső értékét is meg kell adni !!!",
     u"A teljesítmény kategória alsó értéke nem lehet nagyobb mint a felső érték !!!",
     u"Hibás teljesítmény kategória adat (csak numerikus karakterek lehetnek) !!!"},
    {u"TForm254", u"TForm255", u" Névl. áramf. kategóriák megadása:",
     u"Megadott névl. áramf. kategóriák szerinti statisztika elkészítése !", R::Decimal,
     u"###,##;1; ", u"Motor", u"NEVLARAM", u"CNEVLARAM",
     u"Nincs megadva áramfelvétel kategória !!!",
     u"Az áramfelvétel kategória alsó és felső értékét is meg kell adni !!!",
     u"Az áramfelvétel kategória alsó értéke nem lehet nagyobb mint a felső érték !!!",
     u"Hibás áramfelvétel kategória adat (csak numerikus karakterek lehetnek) !!!"},
};

// ShowShare builds the titles of the amount views from the part before " szerinti", so that word
// has to stay in the title.
constexpr std::u16string_view kDatePie = u"Dátum kategória szerinti megoszlás /Előfordulás/";
constexpr std::u16string_view kAmountPie = u"Összeg kategória szerinti megoszlás /Előfordulás/";

// One row makes one result window. Its flag for amounts must agree with TotalsAmounts for the
// set-up window that opens it: true for the six over Szamla, false for the other seven. Set to
// true elsewhere, it would show amount columns the run never filled. In the invoice rows the chart
// caption is also a key: kChartOpeners in CategoryForms.cpp repeats it, and a caption changed in
// one place only would stop the chart's buttons from redrawing.
constexpr TCategoryResultDesc kResults[] = {
    {u"TForm182", u" Számla adatok megoszlása /Számla kelte dátumkategóriák szerint/:",
     u"Dátumkategóriák szerint tárolt számlák száma", u"Dátumkategória", u"Dátumkategória", true,
     u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Számla adatok megoszlása /dátum kategóriák szerint/ - Diagram: ",
     u"Számla kelte dátum kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm185", u" Számla adatok megoszlása /Teljesítés kelte dátumkategóriák szerint/:",
     u"Dátumkategóriák szerint tárolt számlák száma", u"Dátumkategória", u"Dátumkategória", true,
     u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Számla adatok megoszlása /dátum kategóriák szerint-TK/ - Diagram:",
     u"Teljesítés kelte dátum kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm187", u" Számla adatok megoszlása /Fizetési határidő dátumkategóriák szerint/:",
     u"Dátumkategóriák szerint tárolt számlák száma", u"Dátumkategória", u"Dátumkategória", true,
     u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Számla adatok megoszlása /dátum kategóriák szerint-FHI/ - Diagram:",
     u"Fizetési határidő dátum kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm189", u" Számla adatok megoszlása /Nettó végösszegkategóriák szerint/:",
     u"Összegkategóriák szerint tárolt számlák száma", u"Összegkategória", u"Összegkategória", true,
     u"Összeg kategória:", u"Összeg kat.", kAmountPie,
     u"Számla adatok megoszlása /összeg kategóriák szerint-NVÖ/ - Diagram:",
     u"Nettó végösszeg összegkategória szerinti megoszlás /Előfordulás/", u". összeg kat."},
    {u"TForm191", u" Számla adatok megoszlása /Áfa végösszegkategóriák szerint/:",
     u"Összegkategóriák szerint tárolt számlák száma", u"Összegkategória", u"Összegkategória", true,
     u"Összeg kategória:", u"Összeg kat.", kAmountPie,
     u"Számla adatok megoszlása /összeg kategóriák szerint-ÁVÖ/ - Diagram:",
     u"Áfa végösszeg összegkategória szerinti megoszlás /Előfordulás/", u". összeg kat."},
    {u"TForm193", u" Számla adatok megoszlása /Bruttó végösszegkategóriák szerint/:",
     u"Összegkategóriák szerint tárolt számlák száma", u"Összegkategória", u"Összegkategória", true,
     u"Összeg kategória:", u"Összeg kat.", kAmountPie,
     u"Számla adatok megoszlása /összeg kategóriák szerint-BVÖ/ - Diagram:",
     u"Bruttó végösszeg összegkategória szerinti megoszlás /Előfordulás/", u". összeg kat."},
    {u"TForm202", u" Bevizsgálás adatok megoszlása /Vizsg. dátuma szerint/:",
     u"Dátumkategóriák szerint tárolt vizsg.-ok száma", u"Vizsgálat dátuma - dátumkategória",
     u"Dátumkategória", false, u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Bevizsgálás adatok megoszlása /dátum kategóriák szerint/ - Diagram: ",
     u"Vizsgálat dátuma kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm206", u" Karbantartás adatok megoszlása /Karb. dátuma szerint/:",
     u"Dátumkategóriák szerint tárolt karb.-ok száma", u"Karbantartás dátuma - dátumkategória",
     u"Dátumkategória", false, u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Karbantartás adatok megoszlása /dátum kategóriák szerint/ - Diagram: ",
     u"Karbantartás dátuma kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm246", u" Motor adatok megoszlása /Utolsó bevizsgálás szerint/:",
     u"Dátumkategóriák sz. tárolt bevizsg.-ok száma", u"Utolsó bevizsgálás dátuma - dátumkategória",
     u"Dátumkategória", false, u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Motor adatok megoszlása /dátum kategóriák szerint/ - Diagram: ",
     u"Utolsó bevizsgálás dátuma kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm249", u" Motor adatok megoszlása /Utolsó karbantartás szerint/:",
     u"Dátumkategóriák sz. tárolt motorok száma", u"Utolsó karbantartás dátuma - dátumkategória",
     u"Dátumkategória", false, u"Dátum kategória:", u"Dátum kat.", kDatePie,
     u"Motor adatok megoszlása /dátum kategóriák szerint/ - Diagram: ",
     u"Utolsó karbantartás dátuma kategória szerinti megoszlás /Előfordulás/", u". dátum kat."},
    {u"TForm251", u" Motor adatok megoszlása /Árkategóriák szerint/:",
     u"Árkategóriák szerint tárolt motorok száma", u"Árkategória", u"Árkategória", false,
     u"Árkategória:", u"Árkat.", u"Árkategória szerinti megoszlás /Előfordulás/",
     u"Motor adatok megoszlása /árkategóriák szerint/ - Diagram: ",
     u"Árkategória szerinti megoszlás /Előfordulás/", u". Árkat."},
    {u"TForm253", u" Motor adatok megoszlása /Teljesítm. kategóriák szerint/:",
     u"Telj. kategóriák szerint tárolt motorok száma", u"Teljesítmény kategória",
     u"Teljesítmény kategória", false, u"Teljesítmény kategória:", u"Telj. kat.",
     u"Teljesítmény kategória szerinti megoszlás /Előfordulás/",
     u"Motor adatok megoszlása /telj. kategóriák szerint/ - Diagram: ",
     u"Teljesítmény kategória szerinti megoszlás /Előfordulás/", u". Telj. kat."},
    {u"TForm255", u" Motor adatok megoszlása /Névl. áramf. kategóriák szerint/:",
     u"Áramf. kategóriák szerint tárolt motorok száma", u"Névleges áramfelvétel kategória",
     u"Névl. áramf. kategória", false, u"Névl. áramf. kategória:", u"Névl. áramf. kat.",
     u"Névleges áramf. kategória szerinti megoszlás /Előfordulás/",
     u"Motor adatok megoszlása /Névl. áramf. kategóriák szerint/ - Diagram: ",
     u"Névleges áramf. kategória szerinti megoszlás /Előfordulás/", u". Névl. áramf. kat."},
};

}  // namespace

// The span looks at a constant array that lives as long as the program. The factories and the
// windows hold references to its rows, so it may not be replaced by a list built on the fly.
std::span<const TCategoryDesc> CategoryWindows() {
  return kSetups;
}

// As with the set-up rows, the result windows keep references to these, so the storage must stay
// constant and permanent.
std::span<const TCategoryResultDesc> CategoryResults() {
  return kResults;
}

// Decided by the table alone, since CategorySql sums columns of Szamla. The same answer steers the
// query's text and the fields AddCategoryRow reads and stores, so the two cannot drift apart.
bool TotalsAmounts(const TCategoryDesc& Desc) {
  return Desc.Table == u"Szamla";
}

// Builds the query for one range; the ends stay parameters, so the text is the same for all ranges
// of a window. For the first set-up row it selects SZLAKELET, COUNT(SZLAKELET) as CSZLAKELET and
// the three sums from Szamla, grouped by SZLAKELET. Table and field names are pasted in from the
// constant rows, while the user's entries reach the query only through SetParam.
std::u16string CategorySql(const TCategoryDesc& Desc) {
  const std::u16string field(Desc.Field);
  // The count gets the row's CountColumn as its alias, and AddCategoryRow looks the value up under
  // that name.
  std::u16string select =
      u"SELECT " + field + u", COUNT(" + field + u") as " + std::u16string(Desc.CountColumn);
  // SNETT, SAFA and SBR are the names AddCategoryRow reads for net, VAT and gross; rename them in
  // both places or not at all.
  if (TotalsAmounts(Desc))
    select += u", SUM(SUMNETT) as SNETT, SUM(SUMAFA) as SAFA, SUM(SUMBR) as SBR";
  // AddCategoryRow splits the text at CR LF into the query's lines. :Kezd must stay ahead of :Zar,
  // because SetParam addresses them by position. Both ends belong to the range, so with ranges 0 -
  // 100 and 100 - 200 a value of exactly 100 is counted in both categories.
  return select + u"\r\nFROM " + std::u16string(Desc.Table) + u"\r\nWHERE (" + field +
         u" >= :Kezd) AND (" + field + u" <= :Zar)\r\nGROUP BY " + field;
}

}  // namespace tvl::app::statistics
