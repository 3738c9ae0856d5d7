#include "platform/report/ReportLayout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/os/Clock.h"
#include "platform/ui/Graphics.h"

namespace tvl::report {

namespace {

// Text is measured at this resolution whatever the output; outputs draw each
// laid line as it is, so a coarser device never wraps differently.
constexpr double kMeasureDpi = 1200;
constexpr double kEpsilon = 1e-6;

QFont QtFont(const TReportFont& Font) {
  QFont F(QStringLiteral("DejaVu Sans"));
  F.setPointSizeF(Font.Size);
  F.setBold(Font.Bold);
  F.setItalic(Font.Italic);
  F.setUnderline(Font.Underline);
  return F;
}

// A paint device at the measuring resolution.
QImage& MeasureDevice() {
  static QImage Device = [] {
    QImage I(8, 8, QImage::Format_RGB32);
    const int DotsPerMeter = static_cast<int>(std::lround(kMeasureDpi / 0.0254));
    I.setDotsPerMeterX(DotsPerMeter);
    I.setDotsPerMeterY(DotsPerMeter);
    return I;
  }();
  return Device;
}

double MmOfDots(double Dots) {
  return Dots * 25.4 / kMeasureDpi;
}

double LineHeightOf(const TReportFont& Font) {
  return MmOfDots(QFontMetricsF(QtFont(Font), &MeasureDevice()).lineSpacing());
}

// Text wrapped at word boundaries (inside a word only when it is wider than
// the line) to WidthMm; every paragraph gives at least one line.
std::vector<std::u16string> WrapText(std::u16string_view Text, const TReportFont& Font,
                                     double WidthMm) {
  std::vector<std::u16string> Lines;
  QString All = QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
  All.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  All.replace(QChar(u'\r'), QChar(u'\n'));
  if (All.endsWith(QChar(u'\n'))) All.chop(1);
  if (All.isEmpty()) return Lines;
  const QFont F = QtFont(Font);
  const double WidthDots = std::max(1.0, WidthMm * kMeasureDpi / 25.4);
  for (const QString& Paragraph : All.split(QChar(u'\n'))) {
    if (Paragraph.isEmpty()) {
      Lines.emplace_back();
      continue;
    }
    QTextLayout Layout(Paragraph, F, &MeasureDevice());
    QTextOption Option;
    Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Layout.setTextOption(Option);
    Layout.beginLayout();
    for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
      Line.setLineWidth(WidthDots);
      QString Part = Paragraph.mid(Line.textStart(), Line.textLength());
      while (!Part.isEmpty() && Part.back().isSpace())
        Part.chop(1);
      Lines.push_back(Part.toStdU16String());
    }
    Layout.endLayout();
  }
  return Lines;
}

// Text on one line cut to WidthMm: what does not fit gives way to "…", so
// a long value ends inside its box instead of running over the next item
// or past the page's edge.
std::u16string FitLine(const std::u16string& Text, const TReportFont& Font, double WidthMm) {
  const QString Line = QString::fromStdU16String(Text);
  const QFontMetricsF Metrics(QtFont(Font), &MeasureDevice());
  const double WidthDots = std::max(0.0, WidthMm * kMeasureDpi / 25.4);
  if (Metrics.horizontalAdvance(Line) <= WidthDots) return Text;
  return Metrics.elidedText(Line, Qt::ElideRight, WidthDots).toStdU16String();
}

tvl::db::TField& FieldOf(const TReportDataItem& Item) {
  if (Item.DataSet() == nullptr)
    throw EReportError(u"Report item " + Item.Name() + u" has no data set");
  return Item.DataSet()->FieldByName(Item.DataField());
}

std::shared_ptr<const tvl::ui::TBitmap> PictureOf(const TReportDataItem& Item) {
  tvl::db::TField& Field = FieldOf(Item);
  auto* Blob = dynamic_cast<tvl::db::TBlobField*>(&Field);
  if (Blob == nullptr || Field.IsNull()) return nullptr;
  std::vector<uint8_t> Bytes = Blob->AsBytes();
  if (Bytes.empty()) return nullptr;
  std::istringstream Stream(std::string(Bytes.begin(), Bytes.end()));
  auto Picture = std::make_shared<tvl::ui::TBitmap>();
  try {
    Picture->LoadFromStream(Stream);
  } catch (const tvl::ui::EInvalidGraphic&) {
    return nullptr;  // a damaged photo prints as an empty picture
  }
  return Picture->Empty() ? nullptr : Picture;
}

// Walks a data set with First and Next. The data set's AfterScroll is passed
// on only for moves that land on a row: a plain walk would fire it once more
// for the Next that finds the end (and once for First on an empty set), and
// callers that filter detail tables per row rely on one call per row.
class TRowWalk {
 public:
  explicit TRowWalk(TDataSet& ADataSet) : FDataSet(ADataSet), FSaved(ADataSet.AfterScroll) {
    if (FSaved) {
      FDataSet.AfterScroll = [this](TDataSet& Sender) {
        if (!Sender.Eof()) FSaved(Sender);
      };
    }
  }
  ~TRowWalk() {
    if (FSaved) FDataSet.AfterScroll = std::move(FSaved);
  }
  TRowWalk(const TRowWalk&) = delete;
  TRowWalk& operator=(const TRowWalk&) = delete;

  bool First() {
    FDataSet.First();
    return !FDataSet.Eof();
  }
  bool Next() {
    FDataSet.Next();
    return !FDataSet.Eof();
  }

 private:
  TDataSet& FDataSet;
  tvl::db::TDataSetNotifyEvent FSaved;
};

// One printable piece of a band: an item, or one line of a memo. Top is
// relative to the band, after stretching.
struct TPiece {
  const TReportItem* Item;
  double Top;
  double Height;
  std::u16string Text;
  std::shared_ptr<const tvl::ui::TBitmap> Picture;
  double LineHeight;
};

class TBuilder {
 public:
  explicit TBuilder(const TReport& AReport) : FReport(AReport), FLayout(new TReportLayout) {
    FLayout->Page = AReport.Page;
    const double NowValue = tvl::os::Now();
    FDate = tvl::db::DateToStr(NowValue);
    FTime = tvl::db::TimeToStr(NowValue);
    for (const auto& Band : AReport.Bands()) {
      switch (Band->Type()) {
        case TReportBandType::rbPageHeader:
          FHeader = Band.get();
          break;
        case TReportBandType::rbDetail:
          FDetail = Band.get();
          break;
        case TReportBandType::rbSubDetail:
          FSubDetails.push_back(Band.get());
          break;
        case TReportBandType::rbPageFooter:
          FFooter = Band.get();
          break;
      }
    }
    const TReportPage& P = AReport.Page;
    FBottom = P.Length - P.BottomMargin - (FFooter ? FFooter->Height : 0);
    FFreshArea = FBottom - P.TopMargin - (FHeader ? FHeader->Height : 0);
  }

  std::unique_ptr<TReportLayout> Run() {
    bool Any = false;
    if (FReport.DataSet != nullptr) {
      TRowWalk Walk(*FReport.DataSet);
      for (bool Row = Walk.First(); Row; Row = Walk.Next()) {
        Any = true;
        PrintDetail();
      }
    } else {
      Any = true;
      PrintDetail();
    }
    if (!Any && FReport.PrintIfEmpty) StartPage();
    if (!FLayout->Pages.empty()) EndPage(true);
    return std::move(FLayout);
  }

 private:
  void PrintDetail() {
    if (FDetail) Place(*FDetail);
    for (const TReportBand* Sub : FSubDetails) {
      if (Sub->DataSet == nullptr) {
        Place(*Sub);
        continue;
      }
      TRowWalk Walk(*Sub->DataSet);
      for (bool Row = Walk.First(); Row; Row = Walk.Next())
        Place(*Sub);
    }
    // A report with a data set but no detail or sub-detail band still
    // makes its first page.
    if (FLayout->Pages.empty()) StartPage();
  }

  void StartPage() {
    FLayout->Pages.emplace_back();
    const TReportPage& P = FReport.Page;
    FY = P.TopMargin;
    if (FHeader && (FLayout->Pages.size() > 1 || FReport.FirstPageHeader)) {
      std::vector<TPiece> Pieces = PiecesOf(*FHeader);
      Commit(*FHeader, Pieces, 0, FHeader->Height, false);
      FY += FHeader->Height;
    }
    FFresh = true;
  }

  void EndPage(bool Last) {
    if (FFooter && (!Last || FReport.LastPageFooter)) {
      std::vector<TPiece> Pieces = PiecesOf(*FFooter);
      FY = FBottom;
      Commit(*FFooter, Pieces, 0, FFooter->Height, false);
    }
  }

  void NewPage() {
    EndPage(false);
    StartPage();
  }

  std::u16string SysText(const TReportSysData& Item) const {
    std::u16string Value;
    switch (Item.Data) {
      case TReportSysDataKind::sdDate:
        Value = FDate;
        break;
      case TReportSysDataKind::sdTime:
        Value = FTime;
        break;
      case TReportSysDataKind::sdDateTime:
        Value = FDate + u" " + FTime;
        break;
      case TReportSysDataKind::sdPageNumber:
        Value = tvl::db::IntToStr(static_cast<int64_t>(FLayout->Pages.size()));
        break;
    }
    return Item.Prefix + Value + Item.Suffix;
  }

  // The pieces of Band at the data sets' current rows, stretched.
  std::vector<TPiece> PiecesOf(const TReportBand& Band) {
    struct TStretch {
      double Bottom;  // of the memo's designed box
      double Extra;
    };
    std::vector<TStretch> Stretches;
    std::vector<TPiece> Pieces;
    for (const auto& Owned : Band.Items()) {
      const TReportItem& Item = *Owned;
      const TReportBounds& B = Item.Bounds;
      TPiece Piece{&Item, B.Top, B.Height, {}, nullptr, 0};
      switch (Item.Kind()) {
        case TReportItemKind::Label:
          Piece.Text =
              FitLine(static_cast<const TReportLabel&>(Item).Caption(), Item.Font, B.Width);
          break;
        case TReportItemKind::DBText:
          Piece.Text = FitLine(FieldOf(static_cast<const TReportDataItem&>(Item)).DisplayText(),
                               Item.Font, B.Width);
          break;
        case TReportItemKind::SysData:
          break;  // the page is known only when placed
        case TReportItemKind::Rule:
          Piece.Text = static_cast<const TReportRule&>(Item).Text();
          break;
        case TReportItemKind::DBImage:
          Piece.Picture = PictureOf(static_cast<const TReportDataItem&>(Item));
          break;
        case TReportItemKind::DBRichText: {
          const std::u16string Text =
              FieldOf(static_cast<const TReportDataItem&>(Item)).DisplayText();
          const double LineHeight = LineHeightOf(Item.Font);
          const std::vector<std::u16string> Lines = WrapText(Text, Item.Font, B.Width);
          for (size_t I = 0; I < Lines.size(); ++I) {
            Pieces.push_back({&Item, B.Top + static_cast<double>(I) * LineHeight, LineHeight,
                              Lines[I], nullptr, LineHeight});
          }
          Stretches.push_back(
              {B.Top + B.Height,
               std::max(0.0, static_cast<double>(Lines.size()) * LineHeight - B.Height)});
          continue;
        }
      }
      Pieces.push_back(std::move(Piece));
    }
    // What lies below a memo moves down by the memo's growth.
    for (TPiece& Piece : Pieces) {
      if (Piece.Item->Kind() == TReportItemKind::DBRichText) continue;
      double Shift = 0;
      for (const TStretch& S : Stretches)
        if (Piece.Top >= S.Bottom - kEpsilon) Shift = std::max(Shift, S.Extra);
      Piece.Top += Shift;
    }
    double Extra = 0;
    for (const TStretch& S : Stretches)
      Extra = std::max(Extra, S.Extra);
    FBandHeight = Band.Height + Extra;
    return Pieces;
  }

  // Lays a body band at FY, over as many pages as it needs.
  void Place(const TReportBand& Band) {
    std::vector<TPiece> Pieces = PiecesOf(Band);
    const double Height = FBandHeight;
    std::vector<bool> Done(Pieces.size(), false);
    double Offset = 0;
    bool Continued = false;
    if (FLayout->Pages.empty()) StartPage();
    for (;;) {
      double Rest = Height - Offset;
      bool Splittable = false;
      for (size_t I = 0; I < Pieces.size(); ++I) {
        if (Done[I]) continue;
        Rest = std::max(Rest, Pieces[I].Top + Pieces[I].Height - Offset);
        if (Pieces[I].Item->Kind() == TReportItemKind::DBRichText) Splittable = true;
      }
      const double Avail = FBottom - FY;
      if (Rest <= Avail + kEpsilon) {
        CommitRest(Band, Pieces, Done, Offset, Rest, Continued);
        return;
      }
      // Keep a band whole when a fresh page holds it.
      if (!FFresh && Rest <= FFreshArea + kEpsilon) {
        NewPage();
        continue;
      }
      if (!Splittable) {
        if (!FFresh) {
          NewPage();
          continue;
        }
        CommitRest(Band, Pieces, Done, Offset, Rest, Continued);  // taller than a page
        return;
      }
      std::vector<bool> Now(Pieces.size(), false);
      bool AnyFits = false;
      for (size_t I = 0; I < Pieces.size(); ++I) {
        if (Done[I]) continue;
        if (Pieces[I].Top + Pieces[I].Height - Offset <= Avail + kEpsilon) {
          Now[I] = true;
          AnyFits = true;
        }
      }
      if (!AnyFits) {
        if (!FFresh) {
          NewPage();
          continue;
        }
        for (size_t I = 0; I < Pieces.size(); ++I) {
          if (!Done[I]) {
            Now[I] = true;  // a single piece taller than a page
            break;
          }
        }
      }
      std::vector<TPiece> Part;
      for (size_t I = 0; I < Pieces.size(); ++I) {
        if (!Now[I]) continue;
        Part.push_back(Pieces[I]);
        Done[I] = true;
      }
      Commit(Band, Part, Offset, Avail, Continued);
      if (std::all_of(Done.begin(), Done.end(), [](bool D) { return D; })) {
        // What is left is the band's empty foot: the page ends here.
        FY += Avail;
        FFresh = false;
        return;
      }
      // Every piece left lies at or below the first of them, so the next
      // part starts there.
      double NextOffset = Height;
      for (size_t I = 0; I < Pieces.size(); ++I)
        if (!Done[I]) NextOffset = std::min(NextOffset, Pieces[I].Top);
      Offset = NextOffset;
      Continued = true;
      NewPage();
    }
  }

  void CommitRest(const TReportBand& Band, const std::vector<TPiece>& Pieces,
                  std::vector<bool>& Done, double Offset, double Rest, bool Continued) {
    std::vector<TPiece> Part;
    for (size_t I = 0; I < Pieces.size(); ++I)
      if (!Done[I]) Part.push_back(Pieces[I]);
    Commit(Band, Part, Offset, Rest, Continued);
    FY += Rest;
    FFresh = false;
  }

  // Puts Pieces on the current page at FY, moved up by Offset; the lines of
  // one memo become one laid item.
  void Commit(const TReportBand& Band, const std::vector<TPiece>& Pieces, double Offset,
              double Height, bool Continued) {
    const TReportPage& P = FReport.Page;
    TLaidBand Laid{&Band, FY, Height, Continued, {}};
    for (const TPiece& Piece : Pieces) {
      const TReportBounds& B = Piece.Item->Bounds;
      const double Top = FY + Piece.Top - Offset;
      const bool Memo = Piece.Item->Kind() == TReportItemKind::DBRichText;
      if (Memo && !Laid.Items.empty() && Laid.Items.back().Item == Piece.Item) {
        TLaidItem& Last = Laid.Items.back();
        Last.Lines.push_back(Piece.Text);
        Last.Rect.Height = Top + Piece.Height - Last.Rect.Top;
        continue;
      }
      TLaidItem Item{
          Piece.Item, {P.LeftMargin + B.Left, Top, B.Width, Piece.Height}, {}, 0, Piece.Picture};
      if (Piece.Item->Kind() == TReportItemKind::SysData) {
        Item.Lines.push_back(FitLine(SysText(static_cast<const TReportSysData&>(*Piece.Item)),
                                     Piece.Item->Font, B.Width));
      } else if (Piece.Item->Kind() != TReportItemKind::DBImage) {
        Item.Lines.push_back(Piece.Text);
      }
      Item.LineHeight = Memo ? Piece.LineHeight : Piece.Height;
      Laid.Items.push_back(std::move(Item));
    }
    FLayout->Pages.back().Bands.push_back(std::move(Laid));
  }

  const TReport& FReport;
  std::unique_ptr<TReportLayout> FLayout;
  const TReportBand* FHeader = nullptr;
  const TReportBand* FDetail = nullptr;
  const TReportBand* FFooter = nullptr;
  std::vector<const TReportBand*> FSubDetails;
  std::u16string FDate;
  std::u16string FTime;
  double FY = 0;          // where the next band goes
  double FBottom = 0;     // where the footer's space starts
  double FFreshArea = 0;  // room for body bands on a page after the first
  double FBandHeight = 0;
  bool FFresh = true;  // no body band on the page yet
};

Qt::Alignment QtAlignment(TAlignment Alignment) {
  switch (Alignment) {
    case TAlignment::taRightJustify:
      return Qt::AlignRight;
    case TAlignment::taCenter:
      return Qt::AlignHCenter;
    case TAlignment::taLeftJustify:
      break;
  }
  return Qt::AlignLeft;
}

// The heading as it is, then the run of characters drawn narrower or wider
// so that it ends at the item's right edge whatever the font's advance.
void PaintRule(QPainter& Painter, const TReportRule& Rule, const QRectF& Rect) {
  const QFontMetricsF Metrics(Painter.font(), Painter.device());
  const QString Heading = QString::fromStdU16String(Rule.Heading);
  const QString Text = QString::fromStdU16String(Rule.Text());
  const QString Run = Text.mid(Heading.size());
  const double HeadingWidth = Metrics.horizontalAdvance(Heading);
  const double Baseline = Rect.top() + Metrics.ascent();
  Painter.drawText(QPointF(Rect.left(), Baseline), Heading);
  const double RunWidth = Metrics.horizontalAdvance(Run);
  const double Room = Rect.width() - HeadingWidth;
  if (Run.isEmpty() || RunWidth <= 0 || Room <= 0) return;
  Painter.save();
  Painter.translate(Rect.left() + HeadingWidth, Baseline);
  Painter.scale(Room / RunWidth, 1);
  Painter.drawText(QPointF(0, 0), Run);
  Painter.restore();
}

}  // namespace

double TextWidth(std::u16string_view Text, const TReportFont& Font) {
  const QString Line = QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
  return MmOfDots(QFontMetricsF(QtFont(Font), &MeasureDevice()).horizontalAdvance(Line));
}

std::unique_ptr<TReportLayout> LayOut(const TReport& Report) {
  return TBuilder(Report).Run();
}

void PaintPage(QPainter& Painter, const TReportLayout& Layout, size_t Index, double DotsPerMm) {
  const TLaidPage& Page = Layout.Pages.at(Index);
  auto R = [DotsPerMm](double Left, double Top, double Width, double Height) {
    return QRectF(Left * DotsPerMm, Top * DotsPerMm, Width * DotsPerMm, Height * DotsPerMm);
  };
  Painter.setPen(Qt::black);
  for (const TLaidBand& Band : Page.Bands) {
    for (const TLaidItem& Item : Band.Items) {
      const TReportBounds& B = Item.Rect;
      if (Item.Picture) {
        const QImage& Image = Item.Picture->Image();
        QSizeF Size = QSizeF(Image.size()).scaled(B.Width, B.Height, Qt::KeepAspectRatio);
        if (Size.width() > Image.width() * 25.4 / 96 || Size.height() > Image.height() * 25.4 / 96)
          Size = QSizeF(Image.size()) * (25.4 / 96);  // no enlargement beyond 96 dpi
        const double Left = B.Left + (B.Width - Size.width()) / 2;
        const double Top = B.Top + (B.Height - Size.height()) / 2;
        Painter.drawImage(R(Left, Top, Size.width(), Size.height()), Image);
        continue;
      }
      if (Item.Lines.empty()) continue;
      Painter.setFont(QtFont(Item.Item->Font));
      if (Item.Item->Kind() == TReportItemKind::Rule) {
        PaintRule(Painter, static_cast<const TReportRule&>(*Item.Item),
                  R(B.Left, B.Top, B.Width, B.Height));
        continue;
      }
      const Qt::Alignment Align = QtAlignment(Item.Item->Alignment) | Qt::AlignTop;
      for (size_t I = 0; I < Item.Lines.size(); ++I) {
        const double Top = B.Top + static_cast<double>(I) * Item.LineHeight;
        Painter.drawText(R(B.Left, Top, B.Width, Item.LineHeight), Align | Qt::TextSingleLine,
                         QString::fromStdU16String(Item.Lines[I]));
      }
    }
  }
}

}  // namespace tvl::report
