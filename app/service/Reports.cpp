/*
 * Turns a report number into a laid-out, printable report and hooks the list previews up to the
 * report registry. A static table gives each number its titles, layout and item heading; the
 * report's constructor picks the lines for that layout and writes them through a band writer that
 * keeps the running top position. Inspection and maintenance reports also get a sub-detail band
 * fed from a second data set. The reports keep pointers to the data sets they are given, so those
 * have to outlive them.
 */
#include "app/service/Reports.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/service/ResultKinds.h"
#include "app/service/ResultParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/MainMenu.h"
#include "app/shell/ReportParts.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app::service {

using namespace tvl::report;

namespace {

// Selects the branch of the constructor's switch. Inspection and Maintenance are the two layouts
// that set item columns, and so the two that need Items.
enum class TLayout { Inspection, Maintenance, Planned, Scrapped, Removal, Log };

// Remarks and ItemsRule are read only for layouts with item columns. The scrapped and removal
// lists print their remarks from ScrappedTail, although their entries say false here.
struct TServiceReportDesc {
  int Number;
  std::u16string_view Title;
  std::u16string_view Subtitle;
  TLayout Layout;
  bool Remarks;                   // the result's MEGJ under "Megjegyzés:"
  std::u16string_view ItemsRule;  // the heading of the items' separator
};

constexpr std::u16string_view kInspectionItems = u"- Vizsgálati tételek ";
constexpr std::u16string_view kMaintenanceItems = u"- Karbantartási tételek ";

// Numbers must stay unique: Find returns the first match, so a second entry with the same number
// would never be reached.
constexpr TServiceReportDesc kReports[] = {
    {165, u"Tárolt bevizsgálás adatai", {}, TLayout::Inspection, true, kInspectionItems},
    // As the template has it: the one-maintenance sheet heads its items
    // with the inspection's words.
    {125, u"Tárolt karbantartás adatai", {}, TLayout::Maintenance, true, kInspectionItems},
    {167, u"Bevizsgálás adatok listája", u"/Teljes lista/", TLayout::Inspection, true,
     kInspectionItems},
    {168, u"Bevizsgálás adatok listája", u"/Egyszerűsített lista/", TLayout::Inspection, false,
     kInspectionItems},
    {130, u"Karbantartás adatok listája", u"/Teljes lista/", TLayout::Maintenance, true,
     kMaintenanceItems},
    {129, u"Karbantartás adatok listája", u"/Egyszerűsített lista/", TLayout::Maintenance, false,
     kMaintenanceItems},
    {156, u"Tervezett bevizsgálások listája", {}, TLayout::Planned, false, {}},
    {118, u"Tervezett karbantartások listája", {}, TLayout::Planned, false, {}},
    {139, u"Selejtezett motorok listája", {}, TLayout::Scrapped, false, {}},
    // The subtitle is the caller's, set on QRLabel62 before each preview.
    {140, u"Selejtezett motorok listája - Eltávolítási lista", {}, TLayout::Removal, false, {}},
    {228, u"Selejtezési napló", {}, TLayout::Log, false, {}},
};

using TLine = TReportLine;

const TLine kScrappedNumber = {{u"Nyilvántartási szám:", u"NYSZAM"}, {u"Selejtezve:", u"SELEJT"}};
const TLine kLastDates = {{u"Utolsó bevizsgálás:", u"UTBEV"}, {u"Utolsó karbantartás:", u"UTKARB"}};
const std::vector<TLine> kPlace = {
    {{u"Felszerelési hely - Gyáregység:", u"FHGYE"}},
    {{u"Felszerelési hely - Üzem:", u"FHUZEM"}},
    {{u"Felszerelési hely - Berendezés:", u"FHBEREND"}},
};
const std::vector<TLine> kMechanical = {
    {{u"Építési forma:", u"EPFORMA"}, {u"Motor ház:", u"MOTHAZ"}},
    {{u"Ventillátor:", u"VENTIL"}, {u"Ventillátor fedél:", u"VENTFED"}},
    {{u"Kapocsdoboz:", u"KAPDOB"}, {u"Kapocsdoboz helyzete:", u"KAPDOBH"}},
};

const std::vector<TLine> kPlannedGeneral = {
    {{u"Gyártó:", u"GYART"}, {u"Gyári szám:", u"GYARSZ"}, {u"Típus szám:", u"TIPSZ"}},
    {{u"Telj. [Kw]:", u"TELJKW"},
     {u"Telj. [Hp]:", u"TELJHP"},
     {u"Fordulatszám:", u"FORDSZ"},
     {u"Típus:", u"TIP"}},
};
const std::vector<TLine> kLog = {
    {{u"Selejtezés dátuma:", u"SDAT"}},
    {{u"Feltétel-1:", u"FELTA"}, {u"Feltétel-2:", u"FELTB"}, {u"Feltétel-3:", u"FELTC"}},
    {{u"Egyedi selejtezés:", u"EGYEDI"}, {u"Sel.-ve [db]:", u"DB"}, {u"Ár:", u"AR"}},
    {{u"Export állomány:", u"EXPALL"}},
};

// Centred decides two things: the alignment of head and value, and whether ColumnBounds gives the
// column the fixed narrow width or a share of the rest.
struct TItemColumn {
  std::u16string_view Head, Field;
  bool Centred;
};
constexpr TItemColumn kInspectionColumns[] = {
    {u"Tétel sz.", u"TETSZ", true},
    {u"Vizsgálati művelet", u"MUVELET", false},
    {u"Művelet eredménye", u"MUVEREDM", false},
    {u"Osztályzat", u"OSZT", true},
};
constexpr TItemColumn kMaintenanceColumns[] = {
    {u"Tétel sz.", u"TETSZ", true},
    {u"Karbantartási művelet", u"MUVELET", false},
    {u"Művelet eredménye", u"MUVEREDM", false},
};

constexpr double kLine = kReportLine;
constexpr double kFontSize = kReportFontSize;

// The last pair of a short line takes the rest of it; rules are named as
// labels, as the templates do.
constexpr TReportLineStyle kServiceStyle{u"QRLabel"};

// Lays a band out from the top down, naming items as the templates do
// (QRLabel101, QRDBText102, ...), numbered from First so that no name of
// one band repeats in another.
class TBandWriter : public TReportBandWriter {
 public:
  TBandWriter(TReportBand& Band, TDataSet& Rows, double Width, int First)
      : TReportBandWriter(Band, Rows, Width, kServiceStyle, First) {}

  // Heads go into the detail band and values into the sub-detail band. They line up only because
  // both calls pass the same columns and both writers have the same width.
  void Heads(std::span<const TItemColumn> Columns) {
    for (size_t i = 0; i < Columns.size(); ++i) {
      auto& head =
          FBand.Add<TReportLabel>(Next(u"QRLabel"), ColumnBounds(Columns, i), Columns[i].Head);
      head.Font = {kFontSize, true, false, true};
      if (Columns[i].Centred) head.Alignment = TAlignment::taCenter;
    }
    // Moved once after the loop, since all the heads stand side by side on one line.
    FTop += kLine;
  }
  void Values(std::span<const TItemColumn> Columns) {
    for (size_t i = 0; i < Columns.size(); ++i) {
      // Bound to the writer's data set and a field name instead of a fixed text, so the same
      // control serves each item row.
      auto& value = FBand.Add<TReportDBText>(Next(u"QRDBText"), ColumnBounds(Columns, i), &FRows,
                                             Columns[i].Field);
      value.Font.Size = kFontSize;
      if (Columns[i].Centred) value.Alignment = TAlignment::taCenter;
    }
    FTop += kLine;
  }

 private:
  // Narrow number and grade columns, the texts share the rest.
  TReportBounds ColumnBounds(std::span<const TItemColumn> Columns, size_t Index) const {
    // With a width of 190, the four inspection columns have two narrow ones, so each text column
    // gets (190 - 44) / 2 = 73. The left edges are then 0, 22, 95 and 168, and the last column
    // ends at 190.
    constexpr double narrow = 22;
    size_t narrowCount = 0;
    for (const TItemColumn& column : Columns)
      narrowCount += column.Centred ? 1 : 0;
    // Needs at least one column that is not centred, or the divisor is zero.
    const double wide = (FWidth - narrow * static_cast<double>(narrowCount)) /
                        static_cast<double>(Columns.size() - narrowCount);
    double left = 0;
    for (size_t i = 0; i < Index; ++i)
      left += Columns[i].Centred ? narrow : wide;
    return {left, FTop, Columns[Index].Centred ? narrow : wide, kLine};
  }
};

class TServiceReport : public TReport {
 public:
  // The component name is the class name without its leading T, so report 167 is named
  // "quickreport167". Items may be null for layouts without item columns.
  TServiceReport(const TServiceReportDesc& Desc, TDataSet& Rows, TDataSet* Items)
      : TReport(ServiceReportClass(Desc.Number).substr(1)) {
    ReportTitle = Desc.Title;
    DataSet = &Rows;
    const double width = Page.Width - Page.LeftMargin - Page.RightMargin;
    // The removal list gets its subtitle label even though its table entry has no subtitle,
    // because the preview looks the label up by name and fills it in.
    const bool removal = Desc.Layout == TLayout::Removal;

    // The subtitle label runs from 12 to 18, so a header that carries one needs the height of 20
    // instead of 14.
    TReportBand& header = AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1",
                                  Desc.Subtitle.empty() && !removal ? 14 : 20);
    AddReportTitle(header, Desc.Title, width);
    if (!Desc.Subtitle.empty() || removal) {
      auto& subtitle = header.Add<TReportLabel>(removal ? u"QRLabel62" : u"QRLabelSubtitle",
                                                TReportBounds{0, 12, width, 6}, Desc.Subtitle);
      subtitle.Font = {10, true, true, false};
      subtitle.Alignment = TAlignment::taCenter;
    }

    // The height of 10 is provisional; it is replaced by the writer's height once the lines are
    // written.
    TReportBand& detail = AddBand(TReportBandType::rbDetail, u"DetailBand1", 10);
    TBandWriter writer(detail, Rows, width, 101);
    // Stays empty for layouts without items, and that emptiness is what skips both the item heads
    // and the sub-detail band below.
    std::span<const TItemColumn> columns;
    switch (Desc.Layout) {
      case TLayout::Inspection:
        writer.Line({{u"Nyilvántartási szám:", u"NYSZAM"},
                     {u"Vizsgálat dátuma:", u"VDAT"},
                     {u"Tervezett vizsgálat:", u"TERV"}});
        writer.Line({{u"Eredmény:", u"EREDM"},
                     {u"Osztályzat:", u"OSZT"},
                     {u"Karbantartás szükséges:", u"KARBSZ"}});
        columns = kInspectionColumns;
        break;
      case TLayout::Maintenance:
        writer.Line({{u"Nyilvántartási szám:", u"NYSZAM"},
                     {u"Karbantartás dátuma:", u"KDAT"},
                     {u"Tervezett vizsgálat:", u"TERV"}});
        writer.Line({{u"Eredmény:", u"EREDM"}});
        columns = kMaintenanceColumns;
        break;
      case TLayout::Planned:
        writer.Line({{u"Nyilvántartási szám:", u"NYSZAM"}});
        writer.Rule(u"Általános adatok");
        writer.Lines(kPlannedGeneral);
        writer.Rule(u"Egyéb adatok");
        writer.Lines(MotorPlaceDateLines());
        writer.Line(MotorStateLine());
        writer.Rule();
        break;
      case TLayout::Scrapped:
        writer.Line(kScrappedNumber);
        writer.Rule(u"Általános adatok");
        writer.Lines(MotorGeneralLines());
        writer.Rule();
        writer.Line(MotorStateLine());
        ScrappedTail(writer);
        break;
      case TLayout::Removal:
        // Storage and installation place first: the list is walked to
        // fetch the motors from their places.
        writer.Line(kScrappedNumber);
        writer.Rule();
        // Leaves out the first pair, which is printed on its own further down. The two iterators
        // come from separate calls, so MotorStateLine has to return a reference to one lasting
        // object, not a copy.
        writer.Line({MotorStateLine().begin() + 1, MotorStateLine().end()});
        writer.Lines(kPlace);
        writer.Rule();
        writer.Rule(u"Általános adatok");
        writer.Lines(MotorGeneralLines());
        writer.Rule();
        writer.Line({MotorStateLine().front()});
        ScrappedTail(writer);
        break;
      case TLayout::Log:
        writer.Lines(kLog);
        break;
    }
    if (!columns.empty()) {
      // Checked before the sub-detail band is built, because that band dereferences Items.
      if (Items == nullptr)
        throw std::invalid_argument("report " + std::to_string(Desc.Number) + " needs its items");
      if (Desc.Remarks) writer.Remarks(u"Megjegyzés:");
      writer.Rule(Desc.ItemsRule);
      // Written last in the detail band, so the heads stand directly above the item rows that
      // follow.
      writer.Heads(columns);
    }
    detail.Height = writer.Height();

    if (!columns.empty()) {
      TReportBand& band = AddBand(TReportBandType::rbSubDetail, u"SubDetailBand1", kLine);
      // The band walks Items instead of Rows, so Items must already be limited to the current
      // row's result when the band prints.
      band.DataSet = Items;
      // Numbering from 501 keeps these names apart from those of the detail band, which start at
      // 101.
      TBandWriter items(band, *Items, width, 501);
      items.Values(columns);
      band.Height = items.Height();
    }

    AddReportFooter(*this, width);
  }

 private:
  // Lines 14 to 25 of the scrapped motors.
  static void ScrappedTail(TBandWriter& Writer) {
    // This rule separates the tail from the state line that both callers write just before it, so
    // they add none themselves.
    Writer.Rule();
    Writer.Line(kLastDates);
    Writer.Rule();
    Writer.Lines(kPlace);
    Writer.Rule();
    Writer.Lines(kMechanical);
    Writer.Rule();
    Writer.Remarks(u"Megjegyzések:");
  }
};

// The reference points into the static table and stays valid for the whole run.
const TServiceReportDesc& Find(int Number) {
  for (const TServiceReportDesc& desc : kReports)
    if (desc.Number == Number) return desc;
  throw std::out_of_range("no service report " + std::to_string(Number));
}

}  // namespace

// Both the registry key and the source of the component name. The capitals differ for 228, so
// build the name here instead of spelling it out elsewhere.
std::u16string ServiceReportClass(int Number) {
  return (Number == 228 ? u"TQuickReport" : u"Tquickreport") + tvl::db::IntToStr(Number);
}

// Find runs first, so an unknown number raises before any layout starts. The caller owns the
// report, while the data sets stay the property of whoever passed them.
std::unique_ptr<TReport> MakeServiceReport(int Number, tvl::db::TDataSet& Rows,
                                           tvl::db::TDataSet* Items) {
  return std::make_unique<TServiceReport>(Find(Number), Rows, Items);
}

void RegisterServiceReports() {
  struct TList {
    int Number;
    std::u16string_view Rows;
    // Null for the motor lists, which print no items. Otherwise it is called when the preview
    // runs, not at registration.
    const TResultKind& (*Kind)();  // the results whose items the list prints
  };
  static constexpr TList kLists[] = {
      {167, u"Bevizsg", &InspectionResults},
      {168, u"Bevizsg", &InspectionResults},
      {130, u"Karbant", &MaintenanceResults},
      {129, u"Karbant", &MaintenanceResults},
      {156, u"Motor", nullptr},
      {118, u"Motor", nullptr},
      {139, u"Motor", nullptr},
      {140, u"Motor", nullptr},
  };
  // The entry is captured by copy, so the stored callback does not depend on the loop variable.
  for (const TList& list : kLists)
    Reports().SetPreview(ServiceReportClass(list.Number), [list] {
      // Fetched inside the callback, so registering does not itself need the data module.
      TDataModule2& data = *DataModule2();
      // Each result's items in the order of their numbers, read anew for
      // every result the list walks.
      std::optional<TItemsByNumber> items;
      if (list.Kind != nullptr) {
        // Tied to the data source of the same table the report walks, so that the items can follow
        // its current row.
        items.emplace(list.Kind(), data.dsr(list.Rows));
        items->Open();
      }
      // Declared after items and therefore destroyed before it, while the sub-detail band still
      // points to the item rows.
      auto report =
          MakeServiceReport(list.Number, data.tbl(list.Rows), items ? &items->Rows() : nullptr);
      // Found only in report 140; for the others the cast gives null and nothing is set. Reading
      // the caption here picks up what the caller set just before this preview.
      if (auto* label = dynamic_cast<TReportLabel*>(report->FindItem(u"QRLabel62")))
        label->SetCaption(Reports().LabelCaption(ServiceReportClass(list.Number), u"QRLabel62"));
      // The report and its items are destroyed when the callback returns, so the preview has to be
      // done with them by then.
      report->Preview();
    });
}

}  // namespace tvl::app::service
