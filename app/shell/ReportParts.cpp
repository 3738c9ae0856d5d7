#include "app/shell/ReportParts.h"

#include <algorithm>

#include "platform/dataset/SysUtils.h"

namespace tvl::app {

using namespace tvl::report;

const std::vector<TReportLine>& MotorGeneralLines() {
  static const std::vector<TReportLine> lines = {
      {{u"Gyártó:", u"GYART"}, {u"Gyári szám:", u"GYARSZ"}, {u"Típus szám:", u"TIPSZ"}},
      {{u"Szállító:", u"SZALL"},
       {u"Számla szám:", u"SZLASZ"},
       {u"Ár:", u"AR"},
       {u"Típus:", u"TIP"}},
      {{u"Fesz. típ.:", u"TFTIP"},
       {u"Fázis sz.:", u"FAZIS"},
       {u"Feszültség:", u"FESZ"},
       {u"Frekvencia:", u"FREKVENC"},
       {u"Pólus sz.:", u"POLUS"}},
      {{u"Telj. [Kw]:", u"TELJKW"}, {u"Telj. [Hp]:", u"TELJHP"}, {u"Fordulatszám:", u"FORDSZ"}},
      {{u"Névl. áramf.:", u"NEVLARAM"},
       {u"Ind. áramf.:", u"INDARAM"},
       {u"Véd. f.:", u"COSFI"},
       {u"Hatásfok:", u"HATF"}},
      {{u"Névl. nyomat.:", u"NNYOMAT"},
       {u"Ind.-i nyomat.:", u"INYOMAT"},
       {u"J:", u"J"},
       {u"Teng. átm.:", u"TENGD"},
       {u"Teng. m.:", u"TENGM"}},
      {{u"Kond. típ.:", u"KTIP"},
       {u"Kond. ért.:", u"KERT"},
       {u"Szig.-i oszt.:", u"SZIGOSZT"},
       {u"Véd.-i bes.:", u"VEDBES"},
       {u"Tömeg:", u"TOMEG"}},
      {{u"Egyéb -A:", u"ALTEA"}, {u"Egyéb -B:", u"ALTEB"}},
      {{u"Egyéb -C:", u"ALTEC"}, {u"Egyéb -D:", u"ALTED"}},
  };
  return lines;
}

const TReportLine& MotorStateLine() {
  static const TReportLine line = {{u"Üzemel:", u"UZEMEL"},
                                   {u"Raktári tárhely:", u"RAKTTH"},
                                   {u"Raktárban:", u"RAKTBAN"},
                                   {u"Állapot:", u"ALLAP"},
                                   {u"Hibás:", u"HIBAS"}};
  return line;
}

const std::vector<TReportLine>& MotorPlaceDateLines() {
  static const std::vector<TReportLine> lines = {
      {{u"Felsz.-i h. - Gy. egys.:", u"FHGYE"},
       {u"Felsz.-i h. - Üz.:", u"FHUZEM"},
       {u"Felsz.-i h. - Ber.:", u"FHBEREND"}},
      {{u"Utols. bevizsg.:", u"UTBEV"},
       {u"Terv. köv. bevizsg.:", u"TERVKBEV"},
       {u"Utols. karb.:", u"UTKARB"},
       {u"Terv. köv. karb.:", u"TERVKKARB"}},
  };
  return lines;
}

namespace {

// Room between a label's last letter and its value, millimetres.
constexpr double kLabelGap = 1;

}  // namespace

void TReportBandWriter::Line(const TReportLine& Pairs) {
  const double slot = FWidth / static_cast<double>(std::max<size_t>(Pairs.size(), 3));
  double left = 0;
  for (size_t i = 0; i < Pairs.size(); ++i) {
    const TReportPair& pair = Pairs[i];
    const double width =
        FStyle.StretchLast && Pairs.size() < 3 && i + 1 == Pairs.size() ? FWidth - left : slot;
    const TReportFont labelFont{kReportFontSize, true, false, false};
    // The label as wide as its text prints: its value starts behind the
    // label's last letter and has the rest of the slot.
    const double labelWidth = TextWidth(pair.Label, labelFont) + kLabelGap;
    auto& label = FBand.Add<TReportLabel>(
        Next(u"QRLabel"), TReportBounds{left, FTop, labelWidth, kReportLine}, pair.Label);
    label.Font = labelFont;
    auto& value = FBand.Add<TReportDBText>(
        Next(u"QRDBText"),
        TReportBounds{left + labelWidth, FTop, std::max(width - labelWidth - 1, 0.0), kReportLine},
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
