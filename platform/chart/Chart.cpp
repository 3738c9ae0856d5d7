#include "platform/chart/Chart.h"

#include <QChart>
#include <QChartView>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;

TChartSeries::TChartSeries(TControl& AChart, std::u16string_view AName)
    : TComponent(&AChart, AName), FChart(dynamic_cast<TChart*>(&AChart)) {
  if (FChart == nullptr) throw EInvalidOperation("A series can only be made on a chart");
  // No redraw: the series is not whole yet, and draws nothing while empty.
  FChart->FSeries.push_back(this);
}

TChartSeries::~TChartSeries() {
  if (FChart == nullptr) return;
  auto& List = FChart->FSeries;
  List.erase(std::remove(List.begin(), List.end(), this), List.end());
  FChart->Changed();
}

void TChartSeries::Clear() {
  FPoints.clear();
  if (FChart != nullptr) FChart->Changed();
}

int TChartSeries::Add(double AValue, std::u16string_view ALabel, TColor AColor) {
  FPoints.push_back({AValue, std::u16string(ALabel), AColor});
  if (FChart != nullptr) FChart->Changed();
  return Count() - 1;
}

void TChartTitle::Clear() {
  FLines.clear();
  FChart.Changed();
}

void TChartTitle::Add(std::u16string_view Line) {
  FLines.emplace_back(Line);
  FChart.Changed();
}

namespace {

// The look shared by the control and the offscreen picture.
void Style(QChart& Chart) {
  Chart.setAnimationOptions(QChart::NoAnimation);
  Chart.setBackgroundBrush(Qt::white);
  Chart.setDropShadowEnabled(false);
  Chart.legend()->hide();
  QFont Font = Chart.titleFont();
  Font.setBold(true);
  Font.setUnderline(true);
  Font.setPointSize(std::max(Font.pointSize(), 10));
  Chart.setTitleFont(Font);
  Chart.setTitleBrush(Qt::black);
}

// Around the text of the chart pack's title box, on each side (the text
// document's own margin, and a pixel for rounding).
constexpr qreal kTitleBoxMargin = 5;

// The title's lines, each wider than Room broken at its blanks into lines
// that fit: the chart pack cuts a line too wide short with "...", and the
// end of a title names the measure shown. A single word wider than Room
// stays whole on its own line.
QStringList FitTitle(const std::vector<std::u16string>& Lines, const QFont& Font, qreal Room) {
  const QFontMetricsF Metrics(Font);
  // The chart pack measures a line by the box its letters fill.
  auto Wide = [&Metrics](const QString& Text) {
    return std::max(Metrics.horizontalAdvance(Text), Metrics.boundingRect(Text).width());
  };
  QStringList Fitted;
  for (const std::u16string& Line : Lines) {
    const QString Text = Q(Line);
    if (Wide(Text) <= Room) {
      Fitted << Text;
      continue;
    }
    QString Current;
    for (const QString& Word : Text.split(QChar(u' '), Qt::SkipEmptyParts)) {
      const QString Longer = Current.isEmpty() ? Word : Current + QChar(u' ') + Word;
      if (!Current.isEmpty() && Wide(Longer) > Room) {
        Fitted << Current;
        Current = Word;
      } else {
        Current = Longer;
      }
    }
    Fitted << Current;
  }
  return Fitted;
}

}  // namespace

TChart::TChart(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QChartView) {
  auto* View = detail::As<QChartView>(*this);
  View->setRenderHint(QPainter::Antialiasing);
  View->setRubberBand(QChartView::NoRubberBand);
  View->setInteractive(false);
  Changed();
}

TChart::~TChart() {
  for (TChartSeries* S : FSeries)
    S->FChart = nullptr;
}

void TChart::Draw(QChart& Chart, int Width) const {
  Style(Chart);
  // The title's room is the chart's width within its layout's and its own
  // margins, as the chart pack lays it out, less the margins of the text
  // box it draws the title in.
  const QMargins Margins = Chart.margins();
  qreal Left = 0, Top = 0, Right = 0, Bottom = 0;
  Chart.layout()->getContentsMargins(&Left, &Top, &Right, &Bottom);
  const qreal Room = Width - Margins.left() - Margins.right() - Left - Right - 2 * kTitleBoxMargin;
  QStringList Lines = FitTitle(FTitle.Lines(), Chart.titleFont(), Room);
  // The chart pack breaks a title's lines only as rich text.
  if (Lines.size() > 1)
    for (QString& Line : Lines)
      Line = Line.toHtmlEscaped();
  Chart.setTitle(Lines.join(QStringLiteral("<br>")));
  for (const TChartSeries* S : FSeries)
    S->Draw(Chart);
}

void TChart::Changed() {
  // The points are few (a pie of two, a bar per category): the Qt chart is
  // made anew rather than patched, so the picture can never drift from the
  // model. The view lets go of the chart it held without deleting it.
  auto* View = detail::As<QChartView>(*this);
  auto* Made = new QChart;
  Draw(*Made, View->width() - 2 * View->frameWidth());
  std::unique_ptr<QChart> Old(View->chart());
  View->setChart(Made);
}

QImage TChart::RenderToImage(int AWidth, int AHeight) const {
  QImage Image(std::max(AWidth, 1), std::max(AHeight, 1), QImage::Format_RGB32);
  Image.fill(Qt::white);
  QGraphicsScene Scene;
  auto* Made = new QChart;  // owned by the scene
  Draw(*Made, Image.width());
  Scene.addItem(Made);
  Made->setGeometry(0, 0, Image.width(), Image.height());
  Scene.setSceneRect(0, 0, Image.width(), Image.height());
  QPainter Painter(&Image);
  Painter.setRenderHint(QPainter::Antialiasing);
  Scene.render(&Painter, QRectF(0, 0, Image.width(), Image.height()), Scene.sceneRect());
  return Image;
}

}  // namespace tvl::ui
