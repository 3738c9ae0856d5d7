/*
 * Builds the motor reports, one layout for each of seven pages, and registers the list previews.
 * Each layout has a sheet number and a list number; MakeMotorReport accepts either, and the two
 * differ only in report name and title. TMotorReport fills its detail band from the top down
 * through TSheetWriter, which keeps the running height, and the stator and rotor pages add a
 * second band for the coil rows. The field lines come from shared lists that are made on first
 * use.
 */
#include "app/motors/MotorSheets.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/MainMenu.h"
#include "app/shell/ReportParts.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app {

using namespace tvl::report;

namespace {

// Sheet number, list number and page title. The numbers must stay unique across both columns, as
// MakeMotorReport searches them together: 76 and 104 both lead to the mechanical page. The sheet
// number also selects the layout in TMotorReport, even for a list.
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

// The sections' lines: the fields of a data page in the windows' order,
// so many a line.
const std::vector<TLine>& Mechanical() {
  // Made once, at the first report that needs it, and then shared. The counts follow the field
  // order from EPFORMA on: three fields on the first line, two on the second, 23 on ten lines in
  // all, so a field inserted in that range shifts the ones behind it.
  static const auto lines = MotorLines(u"EPFORMA", {3, 2, 2, 3, 3, 2, 2, 2, 2, 2});
  return lines;
}
const std::vector<TLine>& Stator() {
  static const auto lines = MotorLines(u"ALLANYAG", {2, 3});
  return lines;
}
const std::vector<TLine>& Rotor() {
  static const auto lines = MotorLines(u"FTIP", {3, 2, 2});
  return lines;
}
const std::vector<TLine>& Electrical() {
  static const auto lines = MotorLines(u"VAKDKSZ", {3, 3, 2, 2, 2}, {u"BEKKTIP"});
  return lines;
}
const std::vector<TLine>& OtherRest() {
  static const auto lines = MotorLines(u"EEA", {2, 2});
  return lines;
}
const std::vector<TLine>& NumberAndStorage() {
  static const auto lines = [] {
    // Exactly two lines in a fixed order: callers take the registration number with front() and
    // the storage line with back().
    std::vector<TLine> made = MotorLines(u"NYSZAM", {1});
    made.push_back(MotorLines(u"TARDAT", {2}).front());
    return made;
  }();
  return lines;
}

// The coil columns' heads where the sheets shorten the data model's labels.
constexpr TFieldLabel kStatorHeads[] = {{u"MENETSZ", u"Menetsz."}, {u"HUZATM", u"Huzal átm."}};
constexpr TFieldLabel kRotorHeads[] = {{u"MENETSZ", u"Menetsz."},
                                       {u"HUZATM", u"Huz. átm."},
                                       {u"TEKLSZ", u"Tek. l. sz."},
                                       {u"LEPESK", u"Lépésk."}};

constexpr double kLine = kReportLine;
constexpr double kFontSize = kReportFontSize;

constexpr TReportLineStyle kSheetStyle{u"QRRule"};

// Lays the detail band out from the top down.
class TSheetWriter : public TReportBandWriter {
 public:
  TSheetWriter(TReportBand& Band, TDataSet& Motors, double Width)
      : TReportBandWriter(Band, Motors, Width, kSheetStyle) {}

  // Writes the title over the full width, moves down one line and closes with a rule, so the
  // caller's next line starts below it.
  void Section(std::u16string_view Title) {
    auto& title =
        FBand.Add<TReportLabel>(Next(u"QRLabel"), TReportBounds{0, FTop, FWidth, kLine}, Title);
    title.Font = {9, true, false, true};
    FTop += kLine;
    Rule();
  }
  void Photo() {
    Label(u"Fotó:");
    // The picture is 75 high and the step 76, which keeps a gap of 1 below it.
    FBand.Add<TReportDBImage>(u"QRDBImage1", TReportBounds{0, FTop, FWidth, 75}, &FRows, u"FOTO");
    FTop += 76;
  }
  void CoilHeads(std::span<const TFieldDesc* const> Columns, std::span<const TFieldLabel> Own) {
    Label(u"Tekercsek:");
    // Columns share the width equally, so there must be at least one. Nine columns on a width of
    // 180 are 20 each, and the third head starts at 40. The coil band in TMotorReport divides the
    // same width by the same count, which keeps the values under their heads.
    const double width = FWidth / static_cast<double>(Columns.size());
    for (size_t i = 0; i < Columns.size(); ++i) {
      auto& head = FBand.Add<TReportLabel>(
          Next(u"QRLabel"), TReportBounds{width * static_cast<double>(i), FTop, width, kLine},
          LabelOf(*Columns[i], Own));
      head.Font = {kFontSize, true, false, true};
    }
    FTop += kLine;
  }
};

class TMotorReport : public TReport {
 public:
  // The report is named after the number it was asked by, such as "Sheet75" or "List105". It keeps
  // a pointer to Motors, so the data set must outlive it.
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

    // The height of 10 is only a start; the real one is set once the writer has placed everything.
    TReportBand& detail = AddBand(TReportBandType::rbDetail, u"DetailBand1", 10);
    TSheetWriter writer(detail, Motors, width);
    // Every page opens with the number and the general data; the switch adds what is particular to
    // it.
    writer.Line(NumberAndStorage().front());
    writer.Section(u"Általános adatok");
    writer.Lines(MotorGeneralLines());
    TDataSet* coils = nullptr;
    std::span<const TFieldDesc* const> coilColumns;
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
        writer.Lines(Desc.SheetNumber == 76 ? Mechanical() : Electrical());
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
        writer.Lines(stator ? Stator() : Rotor());
        // CoilFields and CoilTableName take the rotor flag, hence the negation. The columns are
        // kept for the coil band, which is made after the switch.
        coilColumns = CoilFields(!stator);
        writer.CoilHeads(coilColumns, stator ? std::span<const TFieldLabel>(kStatorHeads)
                                             : std::span<const TFieldLabel>(kRotorHeads));
        coils = &DataModule2()->tbl(CoilTableName(!stator));
        break;
      }
      case 77:
        writer.Section(Desc.Page);
        writer.Lines(MotorPlaceDateLines());
        writer.Line(MotorStateLine());
        writer.Lines(OtherRest());
        writer.Rule();
        writer.Line(NumberAndStorage().back());
        writer.Rule();
        writer.Remarks(u"Megjegyzések:");
        break;
      // Of the pages in kReports, only the photo page, 79, arrives here.
      default:
        writer.Rule();
        writer.Line(MotorStateLine());
        writer.Rule();
        writer.Photo();
        break;
    }
    // Must follow the last call on the writer, or the lines added later would not be counted in
    // the band.
    detail.Height = writer.Height();

    // Set only for the stator and rotor pages. The band reads from the coil table while the report
    // itself runs on the motors.
    if (coils != nullptr) {
      TReportBand& band = AddBand(TReportBandType::rbSubDetail, u"SubDetailBand1", kLine);
      band.DataSet = coils;
      const double columnWidth = width / static_cast<double>(coilColumns.size());
      for (size_t i = 0; i < coilColumns.size(); ++i) {
        auto& value = band.Add<TReportDBText>(
            u"QRDBTextCoil" + tvl::db::IntToStr(static_cast<int>(i) + 1),
            TReportBounds{columnWidth * static_cast<double>(i), 0, columnWidth, kLine}, coils,
            coilColumns[i]->Name);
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

// Returns a new report that the caller owns, and throws for a number in neither column.
std::unique_ptr<TReport> MakeMotorReport(int Number, tvl::db::TDataSet& Motors) {
  for (const TMotorReportDesc& desc : kReports) {
    if (desc.SheetNumber == Number) return std::make_unique<TMotorReport>(desc, true, Motors);
    if (desc.ListNumber == Number) return std::make_unique<TMotorReport>(desc, false, Motors);
  }
  throw std::out_of_range("no motor report " + std::to_string(Number));
}

// Registers a preview for the list numbers alone, under names such as "Tquickreport105".
void RegisterMotorLists() {
  for (const TMotorReportDesc& desc : kReports)
    Reports().SetPreview(u"Tquickreport" + tvl::db::IntToStr(desc.ListNumber),
                         [number = desc.ListNumber] {
                           // The motor table is looked up when the preview is opened, not at
                           // registration, so the data module need not exist yet when the lists
                           // are registered. Each opening builds a new report.
                           auto report = MakeMotorReport(number, DataModule2()->tbl(u"Motor"));
                           report->Preview();
                         });
}

}  // namespace tvl::app
