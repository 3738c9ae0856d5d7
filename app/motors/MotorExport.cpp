#include "app/motors/MotorExport.h"

#include <iterator>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/ExportFlow.h"
#include "app/shell/ExportText.h"
#include "app/shell/FormRegistry.h"
#include "engine/core/dwTextUtils.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;

enum class TValueKind { Text, Whole, Decimal, YesNo };

struct TMotorValue {
  std::u16string_view Field;
  std::u16string_view Label;
  TValueKind Kind;
};

using enum TValueKind;

// clang-format off
const TMotorValue kMotorValues[] = {
    {u"NYSZAM", u"Nyilvántartási szám", Text}, {u"GYART", u"Gyártó", Text},
    {u"GYARSZ", u"Gyári szám", Text}, {u"TIPSZ", u"Típus szám", Text},
    {u"SZALL", u"Szállító", Text}, {u"SZLASZ", u"Számla szám", Text},
    {u"AR", u"Ár", Whole}, {u"TIP", u"Típus", Text},
    {u"TFTIP", u"Feszültség típus", Text}, {u"FAZIS", u"Fázis szám", Whole},
    {u"FESZ", u"Feszültség", Whole}, {u"FREKVENC", u"Frekvencia", Whole},
    {u"POLUS", u"Pólus szám", Whole}, {u"TELJKW", u"Teljesítmény [Kw]", Decimal},
    {u"TELJHP", u"Teljesítmény [Hp]", Decimal}, {u"FORDSZ", u"Fordulatszám", Whole},
    {u"NEVLARAM", u"Névleges áramfelvétel", Decimal}, {u"INDARAM", u"Indítási áramfelvétel", Decimal},
    {u"COSFI", u"Védelmi faktor", Decimal}, {u"HATF", u"Hatásfok", Whole},
    {u"NNYOMAT", u"Névleges nyomaték", Decimal}, {u"INYOMAT", u"Indítási nyomaték", Decimal},
    {u"J", u"J", Decimal}, {u"TENGD", u"Tengely átmérő", Whole},
    {u"TENGM", u"Tengely magasság", Whole}, {u"KTIP", u"Kondenzátor típus", Text},
    {u"KERT", u"Kondenzátor érték", Whole}, {u"SZIGOSZT", u"Szigetelési osztály", Text},
    {u"VEDBES", u"Védelmi besorolás", Text}, {u"TOMEG", u"Tömeg", Whole},
    {u"ALTEA", u"Egyéb - A", Text}, {u"ALTEB", u"Egyéb - B", Text},
    {u"ALTEC", u"Egyéb - C", Text}, {u"ALTED", u"Egyéb - D", Text},
    {u"EPFORMA", u"Építési forma", Text}, {u"MOTHAZ", u"Motor ház", Text},
    {u"FESTES", u"Festés", Text}, {u"EPAJZS", u"Első pajzs", Text},
    {u"HPAJZS", u"Hátsó pajzs", Text}, {u"VENTIL", u"Ventillátor", Text},
    {u"VENTFED", u"Ventillátor fedél", Text}, {u"KAPDOB", u"Kapocsdoboz", Text},
    {u"KAPDOBH", u"Kapocsdoboz helyzete", Text}, {u"KAPDOBTSZ", u"Kapocsdoboz tömszelence", Text},
    {u"KIEGYENS", u"Kiegyensúlyozás", Text}, {u"MOTROGZ", u"Motor rögzítés", Text},
    {u"MOTTALPPP", u"Motor talp / perem", Text}, {u"ECSAP", u"Első csapágy", Text},
    {u"HCSAP", u"Hátsó csapágy", Text}, {u"ESZIM", u"Első szimering", Text},
    {u"HSZIM", u"Hátsó szimering", Text}, {u"ETGYUR", u"Első tömítőgyűrű", Text},
    {u"HTGYUR", u"Hátsó tömítőgyűrű", Text}, {u"MECHEA", u"Egyéb - A", Text},
    {u"MECHEB", u"Egyéb - B", Text}, {u"MECHEC", u"Egyéb - C", Text},
    {u"MECHED", u"Egyéb - D", Text}, {u"ALLANYAG", u"Anyag", Text},
    {u"ALLVASM", u"Vasmag", Text}, {u"LEMCSH", u"Lemezcsomag hossz", Decimal},
    {u"HORONYSZ", u"Horonyszám", Whole}, {u"ATEKRENDSZ", u"Tekercselési rendszer", Text},
    {u"ALLEA", u"Egyéb - A", Text}, {u"ALLEB", u"Egyéb - B", Text},
    {u"ALLEC", u"Egyéb - C", Text}, {u"ALLED", u"Egyéb - D", Text},
    {u"FTIP", u"Típus", Text}, {u"TANYAG", u"Tengely anyaga", Text},
    {u"THOSSZ", u"Tengely hossz", Decimal}, {u"FKOMM", u"Kollektor", Text},
    {u"FCSUSZGY", u"Csúszógyűrű", Text}, {u"FSZENK", u"Szénkefe", Text},
    {u"FTEKRENDSZ", u"Tekercselési rendszer", Text}, {u"FORGREA", u"Egyéb - A", Text},
    {u"FORGREB", u"Egyéb - B", Text}, {u"FORGREC", u"Egyéb - C", Text},
    {u"FORGRED", u"Egyéb - D", Text}, {u"VAKDKSZ", u"Kapocsdoboz kiv.-ek sz.", Whole},
    {u"VAKDBEKM", u"Kapocsdoboz bek.-i mód", Text}, {u"BEKKTIP", u"Bekötő kábel típusa", Text},
    {u"BEKKAZ", u"Bekötő kábel azonosítója", Text}, {u"INDMOD", u"Indítási mód", Text},
    {u"TERMVED", u"Termikus védelem", Text}, {u"BIZTOSIT", u"Biztosítók", Text},
    {u"SZABTIP", u"Szabályzó egység típusa", Text}, {u"SZABEGYS", u"Szabályzó egység", Text},
    {u"VILLEA", u"Egyéb - A", Text}, {u"VILLEB", u"Egyéb - B", Text},
    {u"VILLEC", u"Egyéb - C", Text}, {u"VILLED", u"Egyéb - D", Text},
    {u"FHGYE", u"Felsz.-i hely - Gyáregys.", Text}, {u"FHUZEM", u"Felsz.-i hely - Üzem", Text},
    {u"FHBEREND", u"Felsz.-i hely - Berend.", Text}, {u"UTBEV", u"Utolsó bevizsgálás", Text},
    {u"TERVKBEV", u"Terv. követk. bevizsg.", Text}, {u"UTKARB", u"Utolsó karbantartás", Text},
    {u"TERVKKARB", u"Terv. követk. karbant.", Text}, {u"UZEMEL", u"Üzemel", YesNo},
    {u"RAKTTH", u"Raktári tárhely", Text}, {u"RAKTBAN", u"Raktárban", YesNo},
    {u"ALLAP", u"Állapot", Text}, {u"HIBAS", u"Hibás", YesNo},
    {u"EEA", u"Egyéb - A", Text}, {u"EEB", u"Egyéb - B", Text},
    {u"EEC", u"Egyéb - C", Text}, {u"EED", u"Egyéb - D", Text},
    {u"TARDAT", u"Tárolás dátuma", Text}, {u"FELVEV", u"Felvevő", Text},
};
// clang-format on
static_assert(std::size(kMotorValues) == 108);

// The TEXT block's sections of motor values: title and the values [First, End).
struct TSection {
  std::u16string_view Title;
  size_t First;
  size_t End;
};
const TSection kSections[] = {
    {u"- Általános adatok", 0, 34}, {u"- Mechanikai adatok", 34, 57},
    {u"- Állórész adatok", 57, 66}, {u"- Forgórész adatok", 66, 77},
    {u"- Villamos adatok", 77, 90}, {u"- Egyéb adatok", 90, 108},
};

const std::u16string_view kCoilFields[] = {u"TEKMEGN", u"MENETSZ", u"HUZTIP", u"HUZATM", u"KOTES",
                                           u"TEKSZ",   u"TEKLSZ",  u"LEPESK", u"ELTOL"};
constexpr size_t kStatorColumnCount = 8;
constexpr size_t kRotorColumnCount = 9;

constexpr std::u16string_view kStatorHeader =
    u"Nyilvántartási szám;Megnevezés;Menetszám;Huzal típus;Huzal átmérő;Kötés;Tek.-ek sz.;Tek. "
    u"lábak sz.;Lépésköz";
constexpr std::u16string_view kStatorColumnsHeader =
    u"Megnevezés            Menetszám  Huzal típus           Huzal átm.  Kötés                 "
    u"Tek.-ek sz.  Tek. lábak sz.  Lépésköz";

// A section line: the title padded to 25, ": " and the dashes.
std::u16string SectionLine(std::u16string_view Title, size_t Dashes = 44) {
  return PadRight(Title, 25) + u": " + std::u16string(Dashes, u'-');
}

std::u16string MotorValueText(const tvl::db::TField& Field, TValueKind Kind, bool ForText) {
  switch (Kind) {
    case Text:
      return Field.IsNull() ? std::u16string() : Field.AsString();
    case Whole:
      if (Field.IsNull()) return u"0";
      return tvl::db::IntToStr(static_cast<int64_t>(tdb::dwRoundHalfEven(Field.AsFloat())));
    case Decimal:
      return Field.IsNull() ? std::u16string(u"0") : FloatText(Field.AsFloat());
    case YesNo:
      if (ForText) return !Field.IsNull() && Field.AsBoolean() ? u"Igen" : u"Nem";
      if (Field.IsNull()) return {};
      return Field.AsBoolean() ? u"True" : u"False";
  }
  return {};
}

// A coil field's text: the wire diameter in the decimal form, empty when unset.
std::u16string CoilValueText(const tvl::db::TField& Field) {
  if (Field.IsNull()) return {};
  if (Field.FieldName() == u"HUZATM") return FloatText(Field.AsFloat());
  return Field.AsString();
}

std::vector<std::u16string> CoilValues(tvl::db::TDataSet& Coils, size_t Columns) {
  std::vector<std::u16string> values;
  for (size_t i = 0; i < Columns; ++i)
    values.push_back(CoilValueText(Coils.FieldByName(kCoilFields[i])));
  return values;
}

class TForm68 : public TExportForm {
 public:
  TForm68()
      : TExportForm(u"Form68", u" Motor adatok exportálása:",
                    {u"Label4", u"Label3", u"Label7", u"Label8"}) {
    OnShow = [this](TComponent&) { ResetWindow(); };
  }

 protected:
  tvl::db::TDataSet& Exported() override { return Table(u"Motor"); }

  void RefreshTables() override {
    Table(u"Motor").Refresh();
    Table(u"Motor_Allr_tek").Refresh();
    Table(u"Motor_Fr_Tek").Refresh();
  }

  void ExportCsv() override;
  void ExportText() override;

 private:
  static comp::TTdbTable& Table(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  // Writes the coil file Name of every row of the coil table.
  void WriteCoilFile(std::u16string_view Name, comp::TTdbTable& Coils, bool Rotor);
  void WriteBlock(TExportWriter& Writer, comp::TTdbTable& Motor);
};

// The coil tables follow the motor again however the CSV export ends.
class TDetachedCoils {
 public:
  TDetachedCoils() {
    DataModule2()->tbl(u"Motor_Allr_tek").SetMasterSource(nullptr);
    DataModule2()->tbl(u"Motor_Fr_Tek").SetMasterSource(nullptr);
  }
  ~TDetachedCoils() {
    TDataModule2& data = *DataModule2();
    for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
      try {
        data.tbl(name).SetMasterSource(data.dsr(u"Motor"));
        data.tbl(name).Refresh();
      } catch (...) {
        // A failing refresh leaves the link in place; the next read reports it.
      }
    }
  }
  TDetachedCoils(const TDetachedCoils&) = delete;
  TDetachedCoils& operator=(const TDetachedCoils&) = delete;
};

void TForm68::ExportCsv() {
  TDetachedCoils detached;
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  comp::TTdbTable& motor = Table(u"Motor");
  {
    TExportWriter writer{std::filesystem::path(fileName)};
    StartProgress(SelectedRows(motor));
    std::u16string line;
    for (const TMotorValue& value : kMotorValues) {
      line += value.Label;
      line += u';';
    }
    writer.WriteLine(line);
    for (motor.First(); !motor.Eof(); motor.Next()) {
      line.clear();
      for (const TMotorValue& value : kMotorValues) {
        line += MotorValueText(motor.FieldByName(value.Field), value.Kind, false);
        line += u';';
      }
      writer.WriteLine(line);
      Step();
    }
    writer.Close();
  }
  bool rotor = false;
  if (AskContinue(
          u"Motor adatok exportálása elkészült ! Kívánja exportálni az állórész tekercs adatokat "
          u"is ?")) {
    const std::u16string statorName = CompanionFileName(fileName, u"_Allr_Tek");
    SetFileName(statorName);
    if (MayWrite(statorName)) {
      WriteCoilFile(statorName, Table(u"Motor_Allr_tek"), false);
      rotor = AskContinue(
          u"Az állórész tekercs adatok exportálása elkészült ! Kívánja exportálni a forgórész "
          u"tekercs adatokat is ?");
    } else {
      rotor = AskContinue(u"Kívánja exportálni a forgórész tekercs adatokat is ?");
    }
  } else {
    rotor = AskContinue(u"Kívánja exportálni a forgórész tekercs adatokat is ?");
  }
  if (!rotor) return;
  const std::u16string rotorName = CompanionFileName(fileName, u"_Fr_Tek");
  SetFileName(rotorName);
  if (MayWrite(rotorName)) WriteCoilFile(rotorName, Table(u"Motor_Fr_Tek"), true);
}

void TForm68::WriteCoilFile(std::u16string_view Name, comp::TTdbTable& Coils, bool Rotor) {
  TExportWriter writer{std::filesystem::path(Name)};
  const int32_t rows = ShowTableState(Coils);
  StartProgress(rows);
  writer.WriteLine(Rotor ? std::u16string(kStatorHeader) + u";Eltolás"
                         : std::u16string(kStatorHeader));
  const size_t columns = Rotor ? kRotorColumnCount : kStatorColumnCount;
  // An empty table gets its header only, not a line of bare separators.
  for (Coils.First(); !Coils.Eof(); Coils.Next()) {
    std::u16string line = CoilValueText(Coils.FieldByName(u"NYSZAM"));
    for (const std::u16string& value : CoilValues(Coils, columns)) {
      line += u';';
      line += value;
    }
    writer.WriteLine(line);
    Step();
  }
  if (Rotor && rows == 0) ShowEmptyDone();
  writer.Close();
}

void TForm68::ExportText() {
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  comp::TTdbTable& motor = Table(u"Motor");
  TExportWriter writer{std::filesystem::path(fileName)};
  StartProgress(SelectedRows(motor));
  for (motor.First(); !motor.Eof(); motor.Next()) {
    WriteBlock(writer, motor);
    Step();
  }
  writer.Close();
}

void TForm68::WriteBlock(TExportWriter& Writer, comp::TTdbTable& Motor) {
  for (const TSection& section : kSections) {
    Writer.WriteLine(SectionLine(section.Title, section.First == 0 ? 45 : 44));
    for (size_t i = section.First; i < section.End; ++i) {
      const TMotorValue& value = kMotorValues[i];
      Writer.WriteLine(PadRight(value.Label, 25) + u": " +
                       MotorValueText(Motor.FieldByName(value.Field), value.Kind, true));
    }
  }
  Writer.WriteLine(SectionLine(u"- Megjegyzések"));
  for (const std::u16string& line :
       WrapLines(Motor.FieldByName(u"MEGJ").AsString(), kMotorNotesWidth))
    Writer.WriteLine(u"  " + line);
  const struct {
    std::u16string_view Title;
    std::u16string_view Table;
    size_t Columns;
  } lists[] = {{u"- Állórész tekercsek", u"Motor_Allr_tek", kStatorColumnCount},
               {u"- Forgórész tekercsek", u"Motor_Fr_Tek", kRotorColumnCount}};
  for (const auto& list : lists) {
    Writer.WriteLine(SectionLine(list.Title));
    Writer.WriteLine(list.Columns == kRotorColumnCount
                         ? std::u16string(kStatorColumnsHeader) + u"  Eltolás"
                         : std::u16string(kStatorColumnsHeader));
    // The coil table follows the motor; a motor without coils gets no line.
    comp::TTdbTable& coils = Table(list.Table);
    for (coils.First(); !coils.Eof(); coils.Next())
      Writer.WriteLine(MotorCoilLine(CoilValues(coils, list.Columns)));
  }
  Writer.WriteLine(std::u16string(135, u'='));
}

}  // namespace

std::u16string MotorCoilLine(std::span<const std::u16string> Values) {
  static constexpr size_t kStatorWidths[] = {22, 11, 22, 12, 22, 13, 16, 8};
  static constexpr size_t kRotorWidths[] = {22, 11, 22, 12, 22, 13, 16, 10, 7};
  const bool rotor = Values.size() == kRotorColumnCount;
  std::u16string line;
  for (size_t i = 0; i < Values.size() && i < kRotorColumnCount; ++i)
    line += PadRight(Values[i], rotor ? kRotorWidths[i] : kStatorWidths[i]);
  return line;
}

void RegisterMotorExport() {
  Forms().SetFactory(u"TForm68", []() -> TForm& { return Application().CreateForm<TForm68>(); });
}

}  // namespace tvl::app
