#include "platform/chart/Series.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QPieSeries>
#include <QPieSlice>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "platform/ui/UiInternal.h"

namespace tvl::ui {

using detail::Q;
using detail::ToQColor;

void TPieSeries::Draw(QChart& Chart) const {
  auto* Pie = new QPieSeries;
  for (int I = 0; I < Count(); ++I) {
    const TChartPoint& P = Point(I);
    // A slice is a share of the whole: a negative value counts by its size.
    const double Value = std::fabs(P.Value);
    // Qt would still stroke the edge of an empty slice.
    if (Value == 0) continue;
    QPieSlice* Slice = Pie->append(Q(P.Label), Value);
    Slice->setColor(ToQColor(P.Color));
    Slice->setBorderColor(ToQColor(P.Color));
    Slice->setLabelColor(Qt::black);
    Slice->setLabelVisible(true);
  }
  Chart.addSeries(Pie);
}

void TBarSeries::Draw(QChart& Chart) const {
  // Qt colours a bar set as a whole, so each point gets a set of its own,
  // stacked on the zeros of the other sets: one bar per category in the
  // point's colour.
  auto* Bars = new QStackedBarSeries;
  QStringList Categories;
  double Top = 0;
  double Bottom = 0;
  bool Whole = true;
  for (int I = 0; I < Count(); ++I) {
    const TChartPoint& P = Point(I);
    auto* Set = new QBarSet(Q(P.Label));
    for (int J = 0; J < I; ++J)
      *Set << 0.0;
    *Set << P.Value;
    for (int J = I + 1; J < Count(); ++J)
      *Set << 0.0;
    Set->setColor(ToQColor(P.Color));
    Set->setBorderColor(ToQColor(P.Color));
    Set->setLabelColor(Qt::black);
    Bars->append(Set);
    Categories << Q(P.Label);
    Top = std::max(Top, P.Value);
    Bottom = std::min(Bottom, P.Value);
    Whole = Whole && std::floor(P.Value) == P.Value;
  }
  Bars->setLabelsVisible(true);
  Bars->setLabelsFormat(QStringLiteral("@value"));
  Bars->setBarWidth(0.6);
  Chart.addSeries(Bars);

  auto* Labels = new QBarCategoryAxis;
  Labels->append(Categories);
  Chart.addAxis(Labels, Qt::AlignBottom);
  Bars->attachAxis(Labels);
  auto* Values = new QValueAxis;
  // The axis takes in 0 so that bar heights keep the values' proportions.
  Values->setRange(Bottom, Top > Bottom ? Top : Bottom + 1);
  Values->applyNiceNumbers();
  // Counts are whole numbers: an axis reading 0.2 ... 1 under them would
  // offer fractions of a record. Ticks then step by a whole number.
  const double Step = (Values->max() - Values->min()) / std::max(1, Values->tickCount() - 1);
  if (Whole && std::floor(Step) != Step) {
    const double WholeStep = std::max(1.0, std::ceil(Step));
    Values->setRange(std::floor(Values->min() / WholeStep) * WholeStep,
                     std::ceil(Values->max() / WholeStep) * WholeStep);
    Values->setTickType(QValueAxis::TicksDynamic);
    Values->setTickAnchor(0);
    Values->setTickInterval(WholeStep);
  }
  Values->setLabelFormat(QStringLiteral("%g"));
  Chart.addAxis(Values, Qt::AlignLeft);
  Bars->attachAxis(Values);
}

}  // namespace tvl::ui
