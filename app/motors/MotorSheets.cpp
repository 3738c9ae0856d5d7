#include "app/motors/MotorSheets.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/MainMenu.h"
#include "app/shell/ReportParts.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app {

using namespace tvl::report;

namespace {

constexpr TMotorReportDesc kReports[] = {
    {75, 105, u"Általános adatok"},
    {76, 104, u"Mechanikai adatok"},
    {81, 106, u"Állórész adatok"},
    {82, 107, u"Forgórész adatok"},
    {78, 108, u"Villamos adatok"},
    {77, 109, u"Egyéb adatok"},
    {79, 110, u"Fotó"},
};

using TLine = TReportLine;

const std::vector<TLine> kMechanical = {
    {{u"Építési forma:", u"EPFORMA"}, {u"Motor ház:", u"MOTHAZ"}, {u"Festés:", u"FESTES"}},
    {{u"Első pajzs:", u"EPAJZS"}, {u"Hátsó pajzs:", u"HPAJZS"}},
    {{u"Ventillátor:", u"VENTIL"}, {u"Vent. fedél:", u"VENTFED"}},
    {{u"Kapocsdoboz:", u"KAPDOB"},
     {u"Kap. dob. helyz.:", u"KAPDOBH"},
     {u"Kap. dob. tömsz.:", u"KAPDOBTSZ"}},
    {{u"Kiegyensúly.:", u"KIEGYENS"}, {u"Rögzítés:", u"MOTROGZ"}, {u"Talp / Perem:", u"MOTTALPPP"}},
    {{u"Első csapágy:", u"ECSAP"}, {u"Hátsó csapágy:", u"HCSAP"}},
    {{u"Első szimering:", u"ESZIM"}, {u"Hátsó szimering:", u"HSZIM"}},
    {{u"Első tömítőgyűrű:", u"ETGYUR"}, {u"Hátsó tömítőgyűrű:", u"HTGYUR"}},
    {{u"Egyéb -A:", u"MECHEA"}, {u"Egyéb -B:", u"MECHEB"}},
    {{u"Egyéb -C:", u"MECHEC"}, {u"Egyéb -D:", u"MECHED"}},
};

const std::vector<TLine> kStator = {
    {{u"Állórész anyaga:", u"ALLANYAG"}, {u"Állórész vasmagja:", u"ALLVASM"}},
    {{u"Lemezcs. hossz:", u"LEMCSH"},
     {u"Horonyszám:", u"HORONYSZ"},
     {u"Tekercs.-i rendszer:", u"ATEKRENDSZ"}},
};

const std::vector<TLine> kRotor = {
    {{u"Típus:", u"FTIP"}, {u"Tengely anyaga:", u"TANYAG"}, {u"Tengely hossz:", u"THOSSZ"}},
    {{u"Kollektor:", u"FKOMM"}, {u"Csúszógyűrű:", u"FCSUSZGY"}},
    {{u"Szénkefe:", u"FSZENK"}, {u"Tekercs.-i rendszer:", u"FTEKRENDSZ"}},
};

const std::vector<TLine> kElectrical = {
    {{u"Kapocsd. kiv.-ek sz.:", u"VAKDKSZ"},
     {u"Kapocsd. bek.-i mód:", u"VAKDBEKM"},
     {u"Bek. kábel az.:", u"BEKKAZ"}},
    {{u"Ind.-i mód:", u"INDMOD"}, {u"Term. védelem:", u"TERMVED"}, {u"Biztosítók:", u"BIZTOSIT"}},
    {{u"Szab. egys. tip.:", u"SZABTIP"}, {u"Szab. egység:", u"SZABEGYS"}},
    {{u"Egyéb -A:", u"VILLEA"}, {u"Egyéb -B:", u"VILLEB"}},
    {{u"Egyéb -C:", u"VILLEC"}, {u"Egyéb -D:", u"VILLED"}},
};

const std::vector<TLine> kOtherRest = {
    {{u"Egyéb -A:", u"EEA"}, {u"Egyéb -B:", u"EEB"}},
    {{u"Egyéb -C:", u"EEC"}, {u"Egyéb -D:", u"EED"}},
};

const TLine kStorage = {{u"Tárolás dátuma:", u"TARDAT"}, {u"Felvevő:", u"FELVEV"}};

struct TSheetCoilColumn {
  std::u16string_view Head, Field;
};

constexpr TSheetCoilColumn kStatorCoilColumns[] = {
    {u"Megnevezés", u"TEKMEGN"},    {u"Menetsz.", u"MENETSZ"}, {u"Huzal típus", u"HUZTIP"},
    {u"Huzal átm.", u"HUZATM"},     {u"Kötés", u"KOTES"},      {u"Tek.-ek sz.", u"TEKSZ"},
    {u"Tek. lábak sz.", u"TEKLSZ"}, {u"Lépésköz", u"LEPESK"},
};

constexpr TSheetCoilColumn kRotorCoilColumns[] = {
    {u"Megnevezés", u"TEKMEGN"}, {u"Menetsz.", u"MENETSZ"}, {u"Huzal típus", u"HUZTIP"},
    {u"Huz. átm.", u"HUZATM"},   {u"Kötés", u"KOTES"},      {u"Tek.-ek sz.", u"TEKSZ"},
    {u"Tek. l. sz.", u"TEKLSZ"}, {u"Lépésk.", u"LEPESK"},   {u"Eltolás", u"ELTOL"},
};

constexpr double kLine = kReportLine;
constexpr double kFontSize = kReportFontSize;

constexpr TReportLineStyle kSheetStyle{0.62, 1.8, false, u"QRRule"};

// Lays the detail band out from the top down.
class TSheetWriter : public TReportBandWriter {
 public:
  TSheetWriter(TReportBand& Band, TDataSet& Motors, double Width)
      : TReportBandWriter(Band, Motors, Width, kSheetStyle) {}

  void Section(std::u16string_view Title) {
    auto& title =
        FBand.Add<TReportLabel>(Next(u"QRLabel"), TReportBounds{0, FTop, FWidth, kLine}, Title);
    title.Font = {9, true, false, true};
    FTop += kLine;
    Rule();
  }
  void Photo() {
    Label(u"Fotó:");
    FBand.Add<TReportDBImage>(u"QRDBImage1", TReportBounds{0, FTop, FWidth, 75}, &FRows, u"FOTO");
    FTop += 76;
  }
  template <size_t N>
  void CoilHeads(const TSheetCoilColumn (&Columns)[N]) {
    Label(u"Tekercsek:");
    const double width = FWidth / static_cast<double>(N);
    for (size_t i = 0; i < N; ++i) {
      auto& head = FBand.Add<TReportLabel>(
          Next(u"QRLabel"), TReportBounds{width * static_cast<double>(i), FTop, width, kLine},
          Columns[i].Head);
      head.Font = {kFontSize, true, false, true};
    }
    FTop += kLine;
  }
};

class TMotorReport : public TReport {
 public:
  TMotorReport(const TMotorReportDesc& Desc, bool Sheet, TDataSet& Motors)
      : TReport((Sheet ? u"Sheet" : u"List") +
                tvl::db::IntToStr(Sheet ? Desc.SheetNumber : Desc.ListNumber)) {
    const std::u16string title =
        std::u16string(Sheet ? u"Tárolt motor adatai - " : u"Motor adatok listája - ") +
        std::u16string(Desc.Page);
    ReportTitle = title;
    DataSet = &Motors;
    const double width = Page.Width - Page.LeftMargin - Page.RightMargin;

    TReportBand& header = AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 14);
    AddReportTitle(header, title, width);

    TReportBand& detail = AddBand(TReportBandType::rbDetail, u"DetailBand1", 10);
    TSheetWriter writer(detail, Motors, width);
    writer.Line({{u"Nyilvántartási szám:", u"NYSZAM"}});
    writer.Section(u"Általános adatok");
    writer.Lines(MotorGeneralLines());
    TDataSet* coils = nullptr;
    switch (Desc.SheetNumber) {
      case 75:
        writer.Rule();
        writer.Line(MotorStateLine());
        writer.Rule();
        writer.Remarks(u"Megjegyzések:");
        writer.Rule();
        writer.Photo();
        break;
      case 76:
      case 78:
        writer.Section(Desc.Page);
        writer.Lines(Desc.SheetNumber == 76 ? kMechanical : kElectrical);
        writer.Rule();
        writer.Line(MotorStateLine());
        writer.Rule();
        writer.Remarks(u"Megjegyzések:");
        break;
      case 81:
      case 82: {
        const bool stator = Desc.SheetNumber == 81;
        writer.Rule();
        writer.Line(MotorStateLine());
        writer.Section(Desc.Page);
        writer.Lines(stator ? kStator : kRotor);
        if (stator)
          writer.CoilHeads(kStatorCoilColumns);
        else
          writer.CoilHeads(kRotorCoilColumns);
        coils = &DataModule2()->tbl(stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek");
        break;
      }
      case 77:
        writer.Section(Desc.Page);
        writer.Lines(MotorPlaceDateLines());
        writer.Line(MotorStateLine());
        writer.Lines(kOtherRest);
        writer.Rule();
        writer.Line(kStorage);
        writer.Rule();
        writer.Remarks(u"Megjegyzések:");
        break;
      default:
        writer.Rule();
        writer.Line(MotorStateLine());
        writer.Rule();
        writer.Photo();
        break;
    }
    detail.Height = writer.Height();

    if (coils != nullptr) {
      TReportBand& band = AddBand(TReportBandType::rbSubDetail, u"SubDetailBand1", kLine);
      band.DataSet = coils;
      const bool stator = Desc.SheetNumber == 81;
      const std::span<const TSheetCoilColumn> columns =
          stator ? std::span<const TSheetCoilColumn>(kStatorCoilColumns)
                 : std::span<const TSheetCoilColumn>(kRotorCoilColumns);
      const double columnWidth = width / static_cast<double>(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) {
        auto& value = band.Add<TReportDBText>(
            u"QRDBTextCoil" + tvl::db::IntToStr(static_cast<int>(i) + 1),
            TReportBounds{columnWidth * static_cast<double>(i), 0, columnWidth, kLine}, coils,
            columns[i].Field);
        value.Font.Size = kFontSize;
      }
    }

    AddReportFooter(*this, width);
  }
};

}  // namespace

std::span<const TMotorReportDesc> MotorReports() {
  return kReports;
}

std::unique_ptr<TReport> MakeMotorReport(int Number, tvl::db::TDataSet& Motors) {
  for (const TMotorReportDesc& desc : kReports) {
    if (desc.SheetNumber == Number) return std::make_unique<TMotorReport>(desc, true, Motors);
    if (desc.ListNumber == Number) return std::make_unique<TMotorReport>(desc, false, Motors);
  }
  throw std::out_of_range("no motor report " + std::to_string(Number));
}

void RegisterMotorLists() {
  for (const TMotorReportDesc& desc : kReports)
    Reports().SetPreview(u"Tquickreport" + tvl::db::IntToStr(desc.ListNumber),
                         [number = desc.ListNumber] {
                           auto report = MakeMotorReport(number, DataModule2()->tbl(u"Motor"));
                           report->Preview();
                         });
}

}  // namespace tvl::app
