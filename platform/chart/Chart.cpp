#include "platform/chart/Chart.h"

#include <QChart>
#include <QChartView>
#include <QFont>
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

void TChart::Draw(QChart& Chart) const {
  Style(Chart);
  QStringList Lines;
  for (const std::u16string& Line : FTitle.Lines())
    Lines << Q(Line);
  Chart.setTitle(Lines.join(QChar(u'\n')));
  for (const TChartSeries* S : FSeries)
    S->Draw(Chart);
}

void TChart::Changed() {
  // The points are few (a pie of two, a bar per category): the Qt chart is
  // made anew rather than patched, so the picture can never drift from the
  // model. The view lets go of the chart it held without deleting it.
  auto* View = detail::As<QChartView>(*this);
  auto* Made = new QChart;
  Draw(*Made);
  std::unique_ptr<QChart> Old(View->chart());
  View->setChart(Made);
}

QImage TChart::RenderToImage(int AWidth, int AHeight) const {
  QImage Image(std::max(AWidth, 1), std::max(AHeight, 1), QImage::Format_RGB32);
  Image.fill(Qt::white);
  QGraphicsScene Scene;
  auto* Made = new QChart;  // owned by the scene
  Draw(*Made);
  Scene.addItem(Made);
  Made->setGeometry(0, 0, Image.width(), Image.height());
  Scene.setSceneRect(0, 0, Image.width(), Image.height());
  QPainter Painter(&Image);
  Painter.setRenderHint(QPainter::Antialiasing);
  Scene.render(&Painter, QRectF(0, 0, Image.width(), Image.height()), Scene.sceneRect());
  return Image;
}

}  // namespace tvl::ui
