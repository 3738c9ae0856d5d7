#include "app/service/ScrapCommon.h"

#include <cmath>
#include <iterator>

#include "app/service/ServiceWindow.h"
#include "app/shell/ExportText.h"
#include "app/shell/ShellUtils.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app::service {

using tvl::db::TDataSet;
using tvl::db::TField;
using tvl::db::TFieldType;

std::optional<int64_t> WholeOf(const TField& Field) {
  if (Field.IsNull()) return 0;
  const double value = std::nearbyint(Field.AsFloat());
  // 2^63 is the first double beyond the range; NaN fails both tests.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(value);
}

void AppendScrapLog(TDataSet& ScrapLog, const TScrapLogRow& Row) {
  ScrapLog.Append();
  try {
    ScrapLog.FieldByName(u"SDAT").SetAsString(TodayText());
    ScrapLog.FieldByName(u"FELTA").SetAsString(Row.FeltA);
    ScrapLog.FieldByName(u"FELTB").SetAsString(Row.FeltB);
    ScrapLog.FieldByName(u"FELTC").SetAsString(Row.FeltC);
    ScrapLog.FieldByName(u"EXPALL").SetAsString(Row.ExportFile);
    ScrapLog.FieldByName(u"DB").SetAsInteger(Row.Count);
    if (Row.Price) ScrapLog.FieldByName(u"AR").SetAsInteger(*Row.Price);
    if (Row.Individual) ScrapLog.FieldByName(u"EGYEDI").SetAsBoolean(*Row.Individual);
    ScrapLog.Post();
  } catch (...) {
    if (ScrapLog.State() != tvl::db::TDataSetState::dsBrowse) ScrapLog.Cancel();
    throw;
  }
}

void TKeptFilter::Replace(TDataSet& Table, std::u16string_view Filter) {
  FText = Table.Filter();
  FOn = Table.Filtered();
  Table.SetFilterText(Filter);
  Table.SetFiltered(true);
}

void TKeptFilter::Restore(TDataSet& Table) const {
  Table.SetFilterText(FText);
  Table.SetFiltered(FOn);
}

namespace {

enum class TLineKind : uint8_t { lkHeading, lkText, lkWhole, lkDecimal, lkBoolean, lkRemark };

struct TBlockLine {
  TLineKind Kind;
  std::u16string_view Label;  // unpadded
  std::u16string_view Field;
};

using enum TLineKind;

constexpr TBlockLine kMotorLines[] = {
    {lkHeading, u"- Általános adatok", {}},
    {lkText, u"Nyilvántartási szám", u"NYSZAM"},
    {lkText, u"Gyártó", u"GYART"},
    {lkText, u"Gyári szám", u"GYARSZ"},
    {lkText, u"Típus szám", u"TIPSZ"},
    {lkText, u"Szállító", u"SZALL"},
    {lkText, u"Számla szám", u"SZLASZ"},
    {lkWhole, u"Ár", u"AR"},
    {lkText, u"Típus", u"TIP"},
    {lkText, u"Feszültség típus", u"TFTIP"},
    {lkWhole, u"Fázis szám", u"FAZIS"},
    {lkWhole, u"Feszültség", u"FESZ"},
    {lkWhole, u"Frekvencia", u"FREKVENC"},
    {lkWhole, u"Pólus szám", u"POLUS"},
    {lkDecimal, u"Teljesítmény [Kw]", u"TELJKW"},
    {lkDecimal, u"Teljesítmény [Hp]", u"TELJHP"},
    {lkWhole, u"Fordulatszám", u"FORDSZ"},
    {lkDecimal, u"Névleges áramfelvétel", u"NEVLARAM"},
    {lkDecimal, u"Indítási áramfelvétel", u"INDARAM"},
    {lkDecimal, u"Védelmi faktor", u"COSFI"},
    {lkWhole, u"Hatásfok", u"HATF"},
    {lkDecimal, u"Névleges nyomaték", u"NNYOMAT"},
    {lkDecimal, u"Indítási nyomaték", u"INYOMAT"},
    {lkDecimal, u"J", u"J"},
    {lkWhole, u"Tengely átmérő", u"TENGD"},
    {lkWhole, u"Tengely magasság", u"TENGM"},
    {lkText, u"Kondenzátor típus", u"KTIP"},
    {lkWhole, u"Kondenzátor érték", u"KERT"},
    {lkText, u"Szigetelési osztály", u"SZIGOSZT"},
    {lkText, u"Védelmi besorolás", u"VEDBES"},
    {lkWhole, u"Tömeg", u"TOMEG"},
    {lkText, u"Egyéb - A", u"ALTEA"},
    {lkText, u"Egyéb - B", u"ALTEB"},
    {lkText, u"Egyéb - C", u"ALTEC"},
    {lkText, u"Egyéb - D", u"ALTED"},
    {lkHeading, u"- Mechanikai adatok", {}},
    {lkText, u"Építési forma", u"EPFORMA"},
    {lkText, u"Motor ház", u"MOTHAZ"},
    {lkText, u"Festés", u"FESTES"},
    {lkText, u"Első pajzs", u"EPAJZS"},
    {lkText, u"Hátsó pajzs", u"HPAJZS"},
    {lkText, u"Ventillátor", u"VENTIL"},
    {lkText, u"Ventillátor fedél", u"VENTFED"},
    {lkText, u"Kapocsdoboz", u"KAPDOB"},
    {lkText, u"Kapocsdoboz helyzete", u"KAPDOBH"},
    {lkText, u"Kapocsdoboz tömszelence", u"KAPDOBTSZ"},
    {lkText, u"Kiegyensúlyozás", u"KIEGYENS"},
    {lkText, u"Motor rögzítés", u"MOTROGZ"},
    {lkText, u"Motor talp / perem", u"MOTTALPPP"},
    {lkText, u"Első csapágy", u"ECSAP"},
    {lkText, u"Hátsó csapágy", u"HCSAP"},
    {lkText, u"Első szimering", u"ESZIM"},
    {lkText, u"Hátsó szimering", u"HSZIM"},
    {lkText, u"Első tömítőgyűrű", u"ETGYUR"},
    {lkText, u"Hátsó tömítőgyűrű", u"HTGYUR"},
    {lkText, u"Egyéb - A", u"MECHEA"},
    {lkText, u"Egyéb - B", u"MECHEB"},
    {lkText, u"Egyéb - C", u"MECHEC"},
    {lkText, u"Egyéb - D", u"MECHED"},
    {lkHeading, u"- Állórész adatok", {}},
    {lkText, u"Anyag", u"ALLANYAG"},
    {lkText, u"Vasmag", u"ALLVASM"},
    {lkDecimal, u"Lemezcsomag hossz", u"LEMCSH"},
    {lkWhole, u"Horonyszám", u"HORONYSZ"},
    {lkText, u"Tekercselési rendszer", u"ATEKRENDSZ"},
    {lkText, u"Egyéb - A", u"ALLEA"},
    {lkText, u"Egyéb - B", u"ALLEB"},
    {lkText, u"Egyéb - C", u"ALLEC"},
    {lkText, u"Egyéb - D", u"ALLED"},
    {lkHeading, u"- Forgórész adatok", {}},
    {lkText, u"Típus", u"FTIP"},
    {lkText, u"Tengely anyaga", u"TANYAG"},
    {lkDecimal, u"Tengely hossz", u"THOSSZ"},
    {lkText, u"Kollektor", u"FKOMM"},
    {lkText, u"Csúszógyűrű", u"FCSUSZGY"},
    {lkText, u"Szénkefe", u"FSZENK"},
    {lkText, u"Tekercselési rendszer", u"FTEKRENDSZ"},
    {lkText, u"Egyéb - A", u"FORGREA"},
    {lkText, u"Egyéb - B", u"FORGREB"},
    {lkText, u"Egyéb - C", u"FORGREC"},
    {lkText, u"Egyéb - D", u"FORGRED"},
    {lkHeading, u"- Villamos adatok", {}},
    {lkWhole, u"Kapocsdoboz kiv.-ek sz.", u"VAKDKSZ"},
    {lkText, u"Kapocsdoboz bek.-i mód", u"VAKDBEKM"},
    {lkText, u"Bekötő kábel típusa", u"BEKKTIP"},
    {lkText, u"Bekötő kábel azonosítója", u"BEKKAZ"},
    {lkText, u"Indítási mód", u"INDMOD"},
    {lkText, u"Termikus védelem", u"TERMVED"},
    {lkText, u"Biztosítók", u"BIZTOSIT"},
    {lkText, u"Szabályzó egység típusa", u"SZABTIP"},
    {lkText, u"Szabályzó egység", u"SZABEGYS"},
    {lkText, u"Egyéb - A", u"VILLEA"},
    {lkText, u"Egyéb - B", u"VILLEB"},
    {lkText, u"Egyéb - C", u"VILLEC"},
    {lkText, u"Egyéb - D", u"VILLED"},
    {lkHeading, u"- Egyéb adatok", {}},
    {lkText, u"Felsz.-i hely - Gyáregys.", u"FHGYE"},
    {lkText, u"Felsz.-i hely - Üzem", u"FHUZEM"},
    {lkText, u"Felsz.-i hely - Berend.", u"FHBEREND"},
    {lkText, u"Utolsó bevizsgálás", u"UTBEV"},
    {lkText, u"Terv. követk. bevizsg.", u"TERVKBEV"},
    {lkText, u"Utolsó karbantartás", u"UTKARB"},
    {lkText, u"Terv. követk. karbant.", u"TERVKKARB"},
    {lkBoolean, u"Üzemel", u"UZEMEL"},
    {lkText, u"Raktári tárhely", u"RAKTTH"},
    {lkBoolean, u"Raktárban", u"RAKTBAN"},
    {lkText, u"Állapot", u"ALLAP"},
    {lkBoolean, u"Hibás", u"HIBAS"},
    {lkText, u"Egyéb - A", u"EEA"},
    {lkText, u"Egyéb - B", u"EEB"},
    {lkText, u"Egyéb - C", u"EEC"},
    {lkText, u"Egyéb - D", u"EED"},
    {lkText, u"Tárolás dátuma", u"TARDAT"},
    {lkText, u"Felvevő", u"FELVEV"},
    {lkHeading, u"- Megjegyzések", {}},
    {lkRemark, {}, u"MEGJ"},
};

constexpr size_t kLabelWidth = 25;

constexpr std::u16string_view kStatorHeading = u"- Állórész tekercsek";
constexpr std::u16string_view kRotorHeading = u"- Forgórész tekercsek";
constexpr std::u16string_view kStatorColumns =
    u"Megnevezés            Menetszám  Huzal típus           Huzal átm.  Kötés                 "
    u"Tek.-ek sz.  Tek. lábak sz.  Lépésköz";
constexpr std::u16string_view kRotorColumns =
    u"Megnevezés            Menetszám  Huzal típus           Huzal átm.  Kötés                 "
    u"Tek.-ek sz.  Tek. lábak sz.  Lépésköz  Eltolás";

struct TCoilColumn {
  std::u16string_view Field;
  size_t Width;
};

constexpr TCoilColumn kStatorCoils[] = {{u"TEKMEGN", 22}, {u"MENETSZ", 11}, {u"HUZTIP", 22},
                                        {u"HUZATM", 12},  {u"KOTES", 22},   {u"TEKSZ", 13},
                                        {u"TEKLSZ", 16},  {u"LEPESK", 8}};
constexpr TCoilColumn kRotorCoils[] = {{u"TEKMEGN", 22}, {u"MENETSZ", 11}, {u"HUZTIP", 22},
                                       {u"HUZATM", 12},  {u"KOTES", 22},   {u"TEKSZ", 13},
                                       {u"TEKLSZ", 16},  {u"LEPESK", 10},  {u"ELTOL", 7}};

bool IsFloat(const TField& Field) {
  return Field.DataType() == TFieldType::ftFloat || Field.DataType() == TFieldType::ftCurrency;
}

std::u16string Heading(std::u16string_view Name, bool First) {
  return PadRight(Name, kLabelWidth) + u": " + std::u16string(First ? 45 : 44, u'-');
}

std::u16string WholeText(const TField& Field) {
  if (!IsFloat(Field)) return Field.IsNull() ? u"0" : tvl::db::IntToStr(Field.AsInteger());
  if (const std::optional<int64_t> whole = WholeOf(Field)) return tvl::db::IntToStr(*whole);
  return FloatText(std::nearbyint(Field.AsFloat()));
}

// A field's text in a coil row: a float in the decimal notation of the
// block, nothing without a value.
std::u16string CellText(const TField& Field) {
  if (Field.IsNull()) return {};
  return IsFloat(Field) ? FloatText(Field.AsFloat()) : Field.AsString();
}

// The remark's lines as a memo box holds them: broken at CR LF, LF or CR,
// a break at the very end opening no further line.
void WriteRemark(TExportWriter& Writer, const TField& Field) {
  const std::u16string text = Field.IsNull() ? std::u16string() : Field.AsString();
  if (text.empty()) {
    Writer.WriteLine();
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
      ++end;
    Writer.WriteLine(
        u"  " + std::u16string(TrimText(std::u16string_view(text).substr(start, end - start))));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
      ++end;
    start = end + 1;
  }
}

template <size_t N>
void WriteCoils(TExportWriter& Writer, TDataSet& Coils, const TCoilColumn (&Columns)[N],
                size_t BlankWidth) {
  Coils.First();
  if (Coils.Eof()) {
    Writer.WriteLine(std::u16string(BlankWidth, u' '));
    return;
  }
  std::u16string line;
  for (; !Coils.Eof(); Coils.Next()) {
    line.clear();
    for (const TCoilColumn& column : Columns)
      line += PadRight(CellText(Coils.FieldByName(column.Field)), column.Width);
    Writer.WriteLine(line);
  }
}

}  // namespace

void WriteScrapExportBlock(TExportWriter& Writer, TDataSet& Motor, TDataSet& Stator,
                           TDataSet& Rotor) {
  bool first = true;
  for (const TBlockLine& line : kMotorLines) {
    if (line.Kind == lkHeading) {
      Writer.WriteLine(Heading(line.Label, first));
      first = false;
      continue;
    }
    const TField& field = Motor.FieldByName(line.Field);
    if (line.Kind == lkRemark) {
      WriteRemark(Writer, field);
      continue;
    }
    std::u16string text = PadRight(line.Label, kLabelWidth) + u": ";
    switch (line.Kind) {
      case lkText:
        if (!field.IsNull()) text += field.AsString();
        break;
      case lkWhole:
        text += WholeText(field);
        break;
      case lkDecimal:
        text += field.IsNull() ? std::u16string(u"0") : FloatText(field.AsFloat());
        break;
      case lkBoolean:
        text += !field.IsNull() && field.AsBoolean() ? u"Igen" : u"Nem";
        break;
      default:
        break;
    }
    Writer.WriteLine(text);
  }
  Writer.WriteLine(Heading(kStatorHeading, false));
  Writer.WriteLine(kStatorColumns);
  WriteCoils(Writer, Stator, kStatorCoils, kStatorColumns.size());
  Writer.WriteLine(Heading(kRotorHeading, false));
  Writer.WriteLine(kRotorColumns);
  WriteCoils(Writer, Rotor, kRotorCoils, kRotorColumns.size());
  Writer.WriteLine(std::u16string(135, u'='));
}

}  // namespace tvl::app::service
