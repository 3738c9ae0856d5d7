#include "app/shell/ReportParts.h"

#include <algorithm>
#include <stdexcept>

#include "app/shell/DataModel.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app {

using namespace tvl::report;

namespace {

// Where the sheets print a motor field under a shorter label than the
// windows show.
constexpr TFieldLabel kPrintLabels[] = {
    {u"TFTIP", u"Fesz. típ."},
    {u"POLUS", u"Pólus sz."},
    {u"NNYOMAT", u"Névl. nyomat."},
    {u"INYOMAT", u"Ind.-i nyomat."},
    {u"TENGD", u"Teng. átm."},
    {u"TENGM", u"Teng. m."},
    {u"KTIP", u"Kond. típ."},
    {u"KERT", u"Kond. ért."},
    {u"SZIGOSZT", u"Szig.-i oszt."},
    {u"VEDBES", u"Véd.-i bes."},
    {u"VENTFED", u"Vent. fedél"},
    {u"KAPDOBH", u"Kap. dob. helyz."},
    {u"KAPDOBTSZ", u"Kap. dob. tömsz."},
    {u"KIEGYENS", u"Kiegyensúly."},
    {u"MOTROGZ", u"Rögzítés"},
    {u"MOTTALPPP", u"Talp / Perem"},
    {u"ALLANYAG", u"Állórész anyaga"},
    {u"ALLVASM", u"Állórész vasmagja"},
    {u"LEMCSH", u"Lemezcs. hossz"},
    {u"ATEKRENDSZ", u"Tekercs.-i rendszer"},
    {u"FTEKRENDSZ", u"Tekercs.-i rendszer"},
    {u"VAKDBEKM", u"Kapocsd. bek.-i mód"},
    {u"BEKKAZ", u"Bek. kábel az."},
    {u"INDMOD", u"Ind.-i mód"},
    {u"TERMVED", u"Term. védelem"},
    {u"SZABTIP", u"Szab. egys. tip."},
    {u"SZABEGYS", u"Szab. egység"},
    {u"FHGYE", u"Felsz.-i h. - Gy. egys."},
    {u"FHUZEM", u"Felsz.-i h. - Üz."},
    {u"FHBEREND", u"Felsz.-i h. - Ber."},
    {u"UTBEV", u"Utols. bevizsg."},
    {u"TERVKBEV", u"Terv. köv. bevizsg."},
    {u"UTKARB", u"Utols. karb."},
    {u"TERVKKARB", u"Terv. köv. karb."},
};

const TTableDesc& MotorModel() {
  const TTableDesc* motor = FindTable(u"Motor");
  if (motor == nullptr) throw std::logic_error("the data model has no motor table");
  return *motor;
}

}  // namespace

std::u16string_view MotorPrintLabel(std::u16string_view Field) {
  // One label a field of the table, made once: the lines keep views of them.
  static const std::vector<std::u16string> labels = [] {
    static constexpr std::u16string_view kOther = u"Egyéb - ";
    std::vector<std::u16string> made;
    for (const TFieldDesc& field : MotorModel().Fields) {
      std::u16string label(LabelOf(field, kPrintLabels));
      if (label.starts_with(kOther) && label.size() == kOther.size() + 1)
        label.erase(kOther.size() - 1, 1);
      made.push_back(label + u":");
    }
    return made;
  }();
  const TTableDesc& motor = MotorModel();
  const TFieldDesc* field = motor.FindField(Field);
  if (field == nullptr) throw std::logic_error("no motor field to print");
  return labels[static_cast<size_t>(field - motor.Fields.data())];
}

std::vector<TReportLine> MotorLines(std::u16string_view First,
                                    std::initializer_list<size_t> Lengths,
                                    std::initializer_list<std::u16string_view> Skip) {
  const std::vector<const TFieldDesc*> shown = ShownFields(MotorModel());
  auto at = std::ranges::find(shown, First, &TFieldDesc::Name);
  std::vector<TReportLine> lines;
  for (size_t length : Lengths) {
    TReportLine& line = lines.emplace_back();
    while (line.size() < length) {
      if (at == shown.end()) throw std::logic_error("the printed lines run past the motor fields");
      const TFieldDesc& field = **at++;
      if (std::ranges::find(Skip, field.Name) == Skip.end())
        line.push_back({MotorPrintLabel(field.Name), field.Name});
    }
  }
  return lines;
}

const std::vector<TReportLine>& MotorGeneralLines() {
  static const std::vector<TReportLine> lines = MotorLines(u"GYART", {3, 4, 5, 3, 4, 5, 5, 2, 2});
  return lines;
}

const TReportLine& MotorStateLine() {
  static const TReportLine line = MotorLines(u"UZEMEL", {5}).front();
  return line;
}

const std::vector<TReportLine>& MotorPlaceDateLines() {
  static const std::vector<TReportLine> lines = MotorLines(u"FHGYE", {3, 4});
  return lines;
}

namespace {

// Room between a label's last letter and its value, millimetres.
constexpr double kLabelGap = 1;

}  // namespace

void TReportBandWriter::Line(const TReportLine& Pairs) {
  const TReportFont labelFont{kReportFontSize, true, false, false};
  // Each label as wide as its text prints, so its value starts behind the
  // label's last letter.
  std::vector<double> labelWidths;
  double labels = 0;
  for (const TReportPair& pair : Pairs) {
    labelWidths.push_back(TextWidth(pair.Label, labelFont) + kLabelGap);
    labels += labelWidths.back();
  }
  // Up to three pairs stand in columns of a third, aligned from line to
  // line. A line of more gives every value the same room: what its labels
  // leave, shared out, so that a long label does not starve its value.
  const size_t n = Pairs.size();
  const bool shared = n > 3;
  const double valueRoom = shared ? (FWidth - labels) / static_cast<double>(n) : 0;
  double left = 0;
  for (size_t i = 0; i < n; ++i) {
    const TReportPair& pair = Pairs[i];
    const double labelWidth = labelWidths[i];
    // Nothing follows the last value of a line: it has the rest.
    const double width =
        i + 1 == n ? FWidth - left : (shared ? labelWidth + valueRoom : FWidth / 3);
    auto& label = FBand.Add<TReportLabel>(
        Next(u"QRLabel"), TReportBounds{left, FTop, labelWidth, kReportLine}, pair.Label);
    label.Font = labelFont;
    // The value has the rest of its slot, short of a gap before the next
    // label; a longer one is cut at the slot's end.
    auto& value = FBand.Add<TReportDBText>(
        Next(u"QRDBText"),
        TReportBounds{left + labelWidth, FTop, std::max(width - labelWidth - kLabelGap, 0.0),
                      kReportLine},
        &FRows, pair.Field);
    value.Font.Size = kReportFontSize;
    left += width;
  }
  FTop += kReportLine;
}

void TReportBandWriter::Lines(const std::vector<TReportLine>& Block) {
  for (const TReportLine& line : Block)
    Line(line);
}

void TReportBandWriter::Rule(std::u16string_view Heading) {
  auto& rule = FBand.Add<TReportRule>(Next(FStyle.RulePrefix),
                                      TReportBounds{0, FTop, FWidth, kReportLine}, u'-', Heading);
  rule.Font.Size = kReportFontSize;
  rule.Font.Bold = !Heading.empty();
  FTop += kReportLine;
}

void TReportBandWriter::Remarks(std::u16string_view Caption) {
  Label(Caption);
  auto& memo = FBand.Add<TReportDBRichText>(
      u"QRDBRichText1", TReportBounds{0, FTop, FWidth, kReportLine}, &FRows, u"MEGJ");
  memo.Font.Size = kReportFontSize;
  FTop += kReportLine;
}

void TReportBandWriter::Label(std::u16string_view Text) {
  auto& label =
      FBand.Add<TReportLabel>(Next(u"QRLabel"), TReportBounds{0, FTop, FWidth, kReportLine}, Text);
  label.Font.Size = kReportFontSize;
  label.Font.Bold = true;
  FTop += kReportLine;
}

std::u16string TReportBandWriter::Next(std::u16string_view Prefix) {
  return std::u16string(Prefix) + tvl::db::IntToStr(++FCount);
}

void AddReportTitle(TReportBand& Header, std::u16string_view Title, double Width) {
  auto& caption = Header.Add<TReportLabel>(u"QRLabelTitle", TReportBounds{0, 2, Width, 9}, Title);
  caption.Font = {14, true, false, true};
  caption.Alignment = TAlignment::taCenter;
}

void AddReportFooter(TReport& Report, double Width) {
  TReportBand& footer = Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
  auto& printed = footer.Add<TReportSysData>(u"QRSysData1", TReportBounds{0, 3, 55, 5},
                                             TReportSysDataKind::sdDateTime);
  printed.Font = {8, true, true, false};
  auto& page = footer.Add<TReportSysData>(u"QRSysData2", TReportBounds{Width - 40, 3, 40, 5},
                                          TReportSysDataKind::sdPageNumber, u". oldal");
  page.Font = {8, true, true, false};
  page.Alignment = TAlignment::taRightJustify;
}

}  // namespace tvl::app
